// The inference-component variables, checked against SageMaker's ranges before any request, and
// the request members and decisions that follow from them.
#include "internal/service/inference_components/component_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>

#include "internal/base/option_values.hpp"
#include "internal/base/strconv.hpp"

namespace plrai::service::inference_components {
namespace {

// The endpoint step's variables of the mode besides the one that turns it on.
constexpr const char* kStepVariables[] = {kCpuCoresVariable, kAcceleratorsVariable, kCopiesVariable,
                                          kEndpointVariable};

// Options whose requests do not fit a component yet: each names what it would change.
struct NotYetCarried {
  const char* variable;
  const char* why;
};
constexpr NotYetCarried kNotYetCarried[] = {
    {"ENDPOINT_DEPLOYMENT_STRATEGY",
     "a guarded update of an endpoint's configuration does not apply to a component, whose own "
     "rolling update this tool does not send yet"},
    {"ENDPOINT_AUTOSCALING_MIN_INSTANCES",
     "autoscaling registers the endpoint's variant, while a component scales by its copies, "
     "which this tool does not register yet"},
    {"ENDPOINT_AUTOSCALING_MAX_INSTANCES",
     "autoscaling registers the endpoint's variant, while a component scales by its copies, "
     "which this tool does not register yet"},
    {"ENDPOINT_AUTOSCALING_TARGET_INVOCATIONS",
     "autoscaling registers the endpoint's variant, while a component scales by its copies, "
     "which this tool does not register yet"},
    {"ENDPOINT_AUTOSCALING", "the endpoint's variant of components is not registered for scaling"},
    {"ENDPOINT_SMOKE_TEST_PAYLOAD",
     "the smoke test invokes the endpoint without naming the component, which an endpoint of "
     "components refuses"},
};

// A decimal as SageMaker's float members take it: digits, at most one point inside them, no
// sign, exponent or blanks.
std::optional<double> DecimalOf(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  const size_t point = text.find('.');
  const bool plain = std::all_of(text.begin(), text.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (!plain || text.front() == '.' || text.back() == '.' ||
      (point != std::string_view::npos && text.find('.', point + 1) != std::string_view::npos)) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// SageMaker's pattern of component and endpoint names: letters and digits, hyphens only inside.
bool IsSageMakerName(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(name.front()) || !alnum(name.back())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return alnum(c) || c == '-'; });
}

base::Result<std::optional<ManagedScaling>> LoadManagedScaling(const base::EnvLookup& env) {
  constexpr int32_t kMaxCount = 1000000;
  PLRAI_ASSIGN_OR_RETURN(
      std::optional<int32_t> min,
      base::LoadWholeNumber(env, kManagedMinVariable, 0, kMaxCount, "instances"));
  PLRAI_ASSIGN_OR_RETURN(
      std::optional<int32_t> max,
      base::LoadWholeNumber(env, kManagedMaxVariable, 1, kMaxCount, "instances"));
  if (!min && !max) return std::nullopt;
  if (!min || !max) {
    return base::Fail(fmt::format("{} is set without {}: set both, or neither",
                                  min ? kManagedMinVariable : kManagedMaxVariable,
                                  min ? kManagedMaxVariable : kManagedMinVariable));
  }
  if (*min > *max) {
    return base::Fail(fmt::format("{} is {}, above {} ({}): the minimum may not exceed the maximum",
                                  kManagedMinVariable, *min, kManagedMaxVariable, *max));
  }
  return ManagedScaling{*min, *max};
}

std::string ScalingText(const std::optional<client::ProductionVariantManagedInstanceScaling>& s) {
  if (!s || s->Status.value_or("ENABLED") != "ENABLED") return "no managed scaling";
  return fmt::format("managed scaling {} to {}", s->MinInstanceCount.value_or(0),
                     s->MaxInstanceCount.value_or(0));
}

const client::ProductionVariant* FirstVariant(const client::DescribeEndpointConfigResult& config) {
  return config.ProductionVariants.empty() ? nullptr : &config.ProductionVariants.front();
}

}  // namespace

bool ComponentsRequested(const base::EnvLookup& env) {
  return !base::EnvOrEmpty(env, kMemoryVariable).empty();
}

base::Result<std::optional<ComponentEndpointSettings>> LoadComponentEndpointSettings(
    const base::EnvLookup& env, bool serverless, bool async) {
  PLRAI_ASSIGN_OR_RETURN(std::optional<ManagedScaling> scaling, LoadManagedScaling(env));
  if (!ComponentsRequested(env)) {
    if (scaling) {
      return base::Fail(fmt::format(
          "{} and {} scale an endpoint of inference components, and {} is not set: set it to "
          "deploy the model as a component, or unset both",
          kManagedMinVariable, kManagedMaxVariable, kMemoryVariable));
    }
    return std::nullopt;
  }
  // The memory is the endpoint step's to send, but a bad value is better refused before the
  // configuration is made.
  PLRAI_TRY(base::LoadWholeNumber(env, kMemoryVariable, 128, INT32_MAX, "MB"));
  if (serverless || async) {
    const char* other = serverless ? "ENDPOINT_SERVERLESS_MEMORY_MB" : "ENDPOINT_ASYNC_OUTPUT_PATH";
    return base::Fail(fmt::format(
        "{} and {} are both set, but SageMaker hosts inference components only on endpoints of "
        "instances that answer in real time: unset {}, or {} to deploy the model as the "
        "endpoint's variant",
        kMemoryVariable, other, other, kMemoryVariable));
  }
  return ComponentEndpointSettings{scaling};
}

base::Result<std::optional<ComponentSettings>> LoadComponentSettings(const base::EnvLookup& env) {
  if (!ComponentsRequested(env)) {
    for (const char* variable : kStepVariables) {
      if (!base::EnvOrEmpty(env, variable).empty()) {
        return base::Fail(fmt::format(
            "{} is set without {}, which turns inference components on: set {} to deploy the "
            "model as a component, or unset {}",
            variable, kMemoryVariable, kMemoryVariable, variable));
      }
    }
    return std::nullopt;
  }
  ComponentSettings settings;
  PLRAI_ASSIGN_OR_RETURN(std::optional<int32_t> memory,
                         base::LoadWholeNumber(env, kMemoryVariable, 128, INT32_MAX, "MB"));
  settings.memoryMb = *memory;
  if (const std::string cores = base::EnvOrEmpty(env, kCpuCoresVariable); !cores.empty()) {
    const std::optional<double> value = DecimalOf(cores);
    if (!value || *value < 0.25) {
      return base::Fail(base::RefusedValue(kCpuCoresVariable, cores,
                                           "it takes a decimal number of cores of at least 0.25 "
                                           "(0.5, 2)"));
    }
    settings.cpuCores = value;
  }
  PLRAI_ASSIGN_OR_RETURN(settings.accelerators,
                         base::LoadWholeNumber(env, kAcceleratorsVariable, 1, 1024, "devices"));
  PLRAI_ASSIGN_OR_RETURN(std::optional<int32_t> copies,
                         base::LoadWholeNumber(env, kCopiesVariable, 0, 1000000, "copies"));
  settings.copies = copies.value_or(1);
  if (const std::string shared = base::EnvOrEmpty(env, kEndpointVariable); !shared.empty()) {
    if (!IsSageMakerName(shared)) {
      return base::Fail(base::RefusedValue(
          kEndpointVariable, shared,
          "it takes an endpoint's name: up to 63 letters, digits and hyphens, starting and "
          "ending with a letter or digit"));
    }
    settings.sharedEndpoint = shared;
  }
  for (const NotYetCarried& option : kNotYetCarried) {
    if (!base::EnvOrEmpty(env, option.variable).empty()) {
      return base::Fail(fmt::format(
          "{} is set with {} (inference components), where it is not supported yet: {}; unset {}, "
          "or {} to deploy the model as the endpoint's variant",
          option.variable, kMemoryVariable, option.why, option.variable, kMemoryVariable));
    }
  }
  return settings;
}

base::Status CheckComponentName(std::string_view name) {
  if (IsSageMakerName(name)) return {};
  return base::Fail(fmt::format(
      "the inference component's name {} (MODEL_NAME-DEPLOY_ENVIRONMENT) is not one SageMaker "
      "takes: up to 63 letters, digits and hyphens, starting and ending with a letter or digit",
      base::Quote(name)));
}

void ApplyComponentEndpoint(const ComponentEndpointSettings& settings,
                            std::string_view executionRoleArn,
                            client::CreateEndpointConfigInput& request) {
  for (client::ProductionVariant& variant : request.ProductionVariants) {
    variant.ModelName.reset();
    if (settings.managedScaling) {
      variant.ManagedInstanceScaling = client::ProductionVariantManagedInstanceScaling{
          "ENABLED", settings.managedScaling->minInstances, settings.managedScaling->maxInstances};
    }
  }
  request.ExecutionRoleArn = std::string(executionRoleArn);
}

client::InferenceComponentSpec SpecOf(const ComponentSettings& settings,
                                      std::string_view modelName) {
  client::InferenceComponentSpec spec;
  spec.ModelName = std::string(modelName);
  spec.ComputeResourceRequirements.MinMemoryRequiredInMb = settings.memoryMb;
  spec.ComputeResourceRequirements.NumberOfCpuCoresRequired = settings.cpuCores;
  if (settings.accelerators) {
    spec.ComputeResourceRequirements.NumberOfAcceleratorDevicesRequired = *settings.accelerators;
  }
  return spec;
}

const client::ProductionVariant* ModelVariant(const client::DescribeEndpointConfigResult& config) {
  for (const client::ProductionVariant& variant : config.ProductionVariants) {
    if (variant.ModelName && !variant.ModelName->empty()) return &variant;
  }
  return nullptr;
}

std::vector<std::string> FleetDifferences(const client::DescribeEndpointConfigResult& serving,
                                          const client::DescribeEndpointConfigResult& wanted) {
  const client::ProductionVariant* now = FirstVariant(serving);
  const client::ProductionVariant* next = FirstVariant(wanted);
  if (now == nullptr || next == nullptr) return {"the variant"};
  std::vector<std::string> differences;
  if (now->InstanceType != next->InstanceType) {
    differences.push_back(fmt::format("instance type {}, not {}", next->InstanceType.value_or("-"),
                                      now->InstanceType.value_or("-")));
  }
  if (now->InitialInstanceCount != next->InitialInstanceCount) {
    differences.push_back(fmt::format("instance count {}, not {}",
                                      next->InitialInstanceCount.value_or(0),
                                      now->InitialInstanceCount.value_or(0)));
  }
  if (ScalingText(now->ManagedInstanceScaling) != ScalingText(next->ManagedInstanceScaling)) {
    differences.push_back(fmt::format("{}, not {}", ScalingText(next->ManagedInstanceScaling),
                                      ScalingText(now->ManagedInstanceScaling)));
  }
  return differences;
}

std::string FleetText(const client::DescribeEndpointConfigResult& config) {
  const client::ProductionVariant* variant = FirstVariant(config);
  if (variant == nullptr) return "no variant";
  std::string text = fmt::format("{} × {}", variant->InstanceType.value_or("-"),
                                 variant->InitialInstanceCount.value_or(0));
  if (variant->ManagedInstanceScaling) {
    text += ", " + ScalingText(variant->ManagedInstanceScaling);
  }
  return text;
}

bool IsMissingComponent(const base::Error& error) {
  return error.message().find("Could not find inference component") != std::string::npos;
}

}  // namespace plrai::service::inference_components
