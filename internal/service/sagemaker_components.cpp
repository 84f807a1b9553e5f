// The endpoint step with inference components: the endpoint is the fleet the components share,
// written only when this run's instances differ from it, and the model goes on it as the
// component MODEL_NAME-DEPLOY_ENVIRONMENT, which is created or updated and then polled.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/strconv.hpp"
#include "internal/client/passing_failure.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/service/endpoint_poll.hpp"
#include "internal/service/inference_components/component_settings.hpp"
#include "internal/service/recovery/look_again.hpp"
#include "internal/service/resource_settings/endpoint_tags.hpp"
#include "internal/service/resource_settings/resource_tags.hpp"
#include "internal/service/sagemaker.hpp"

namespace plrai::service {

using inference_components::ComponentSettings;
using inference_components::kEndpointVariable;
using inference_components::kMemoryVariable;

namespace {

constexpr char kInService[] = "InService";

base::Error ComponentInterrupted(const base::Error& cause, std::string_view doing,
                                 std::string_view what, std::string_view lastStatus) {
  return InterruptedWhile(cause, doing, what, lastStatus, "it");
}

std::string ComponentLogHint(std::string_view componentName) {
  return fmt::format(
      "its logs are in the CloudWatch log group /aws/sagemaker/InferenceComponents/{}",
      componentName);
}

// What to do about an endpoint that serves a model itself, which takes no components.
std::string ModelBackedError(std::string_view endpointName, bool shared,
                             const std::string& configName, const client::ProductionVariant& v) {
  const std::string head = fmt::format(
      "endpoint {} serves model {} directly (variant {} of endpoint configuration {}), and an "
      "inference component needs an endpoint made for components ({} is set): ",
      endpointName, v.ModelName.value_or(""), v.VariantName, configName, kMemoryVariable);
  if (shared) {
    return head +
           fmt::format("name another endpoint in {}; nothing was changed", kEndpointVariable);
  }
  return head + fmt::format(
                    "delete it (plrai s de) or use another DEPLOY_ENVIRONMENT, or unset {} to "
                    "deploy the model as its variant; nothing was changed",
                    kMemoryVariable);
}

// The component step's poll: success once the component is in service on this run's model.
class ComponentPoll final : public StatusPoll {
 public:
  ComponentPoll(const base::Context& ctx, client::Sagemaker& gateway, base::Clock& clock,
                std::string componentName, std::string endpointName, std::string modelName,
                std::string link, std::chrono::seconds maxWait)
      : StatusPoll(ctx, clock, "inference component", std::move(componentName), std::move(link),
                   maxWait),
        gateway_(gateway),
        endpointName_(std::move(endpointName)),
        modelName_(std::move(modelName)) {}

 private:
  base::Result<std::string> Describe() override {
    PLRAI_ASSIGN_OR_RETURN(described_, gateway_.DescribeInferenceComponent(ctx(), name()));
    return described_->InferenceComponentStatus;
  }

  std::optional<base::Status> OnStatus() override {
    const client::DescribeInferenceComponentResult& d = *described_;
    const std::string reason =
        d.FailureReason ? fmt::format(" (FailureReason: {})", *d.FailureReason) : "";
    if (d.InferenceComponentStatus == kInService) {
      const std::optional<std::string> serving = d.Spec ? d.Spec->ModelName : std::nullopt;
      // A failed update of a component is rolled back to the model it served before.
      if (serving && *serving != modelName_) {
        return base::Fail(fmt::format(
            "inference component {} on endpoint {} is InService on model {} instead of {}: "
            "SageMaker rolled the update back{}; it serves {} as before this run; {}: fix the "
            "cause they show, then run this step again",
            name(), endpointName_, *serving, modelName_, reason, *serving,
            ComponentLogHint(name())));
      }
      logging::PlainLogf("🚀 🏆 Inference component is updated: {}", d.InferenceComponentArn);
      logging::PlainLog(link());
      return base::Ok();
    }
    if (d.InferenceComponentStatus == "Failed") {
      return base::Fail(fmt::format(
          "inference component {} on endpoint {} is Failed{}; it serves no traffic; {}: fix the "
          "cause they show, then run this step again",
          name(), endpointName_, reason, ComponentLogHint(name())));
    }
    if (d.InferenceComponentStatus == "Deleting") {
      return base::Fail(fmt::format(
          "inference component {} on endpoint {} is being deleted; run this step again once the "
          "deletion ends to create it again",
          name(), endpointName_));
    }
    return std::nullopt;
  }

  base::Error OnDescribeFailed(base::Error error) override { return error; }

  base::Error OnInterrupted(const base::Error& cause) override {
    return ComponentInterrupted(cause, "polling", "inference component " + name(), LastStatus());
  }

  base::Error OnTimedOut() override {
    return base::Error(fmt::format(
        "inference component {} on endpoint {} was not in service on model {} after {} minutes "
        "of polling ({}); the step stopped waiting, but SageMaker goes on: {}; follow it in the "
        "console, and run this step again to wait for it once more",
        name(), endpointName_, modelName_,
        std::chrono::ceil<std::chrono::minutes>(maxWait()).count(), LastStatus(),
        ComponentLogHint(name())));
  }

  client::Sagemaker& gateway_;
  const std::string endpointName_;
  const std::string modelName_;
  std::optional<client::DescribeInferenceComponentResult> described_;
};

}  // namespace

base::Status SagemakerImpl::UpsertComponentEndpoint(const base::Context& ctx,
                                                    std::vector<client::Tag> resourceTags) {
  const ComponentSettings& settings = *config_->Components;
  const std::string componentName = config_->GetModelNameWithEnv();
  const bool shared = settings.sharedEndpoint.has_value();
  const std::string endpointName = shared ? *settings.sharedEndpoint : componentName;
  const std::string modelName = config_->GetModelNameWithSuffix();
  auto interrupted = [&](base::Error error, std::string_view doing,
                         std::string_view what) -> base::Error {
    if (std::optional<base::Error> done = ctx.Err()) {
      return ComponentInterrupted(*done, doing, what, LastStatusText(std::nullopt));
    }
    return error;
  };
  const std::string endpointWhat = "endpoint " + endpointName;

  auto found = EndpointExists(ctx, endpointName);
  if (!found) return base::Fail(interrupted(std::move(found).error(), "looking up", endpointWhat));
  const bool exists = found->has_value();

  std::string variantName;
  if (exists) {
    // The endpoint's serving configuration tells whether it takes components and which variant
    // they go on.
    auto described = sagemakerClient_->DescribeEndpoint(ctx, {endpointName});
    if (!described) {
      return base::Fail(interrupted(std::move(described).error(), "describing", endpointWhat));
    }
    if (!described->EndpointConfigName) {
      return base::Fail(fmt::format(
          "SageMaker's description of endpoint {} names no endpoint configuration, so whether it "
          "takes inference components is not known; nothing was changed",
          endpointName));
    }
    const std::string servingName = *described->EndpointConfigName;
    auto serving = sagemakerClient_->DescribeEndpointConfig(ctx, {servingName});
    if (!serving) {
      return base::Fail(
          interrupted(std::move(serving).error(), "describing the configuration of", endpointWhat));
    }
    if (const client::ProductionVariant* model = inference_components::ModelVariant(*serving)) {
      return base::Fail(ModelBackedError(endpointName, shared, servingName, *model));
    }
    if (serving->ProductionVariants.empty()) {
      return base::Fail(fmt::format(
          "endpoint configuration {} of endpoint {} has no variant to put the component on; "
          "nothing was changed",
          servingName, endpointName));
    }
    variantName = serving->ProductionVariants.front().VariantName;
    if (shared) {
      logging::PlainLogf(
          "Endpoint {} ({}) is shared: the component goes onto its variant {}, and the endpoint "
          "itself is left as it is, on endpoint configuration {}",
          endpointName, kEndpointVariable, variantName, servingName);
    }
  } else if (shared) {
    return base::Fail(fmt::format(
        "endpoint {} ({}) does not exist, and this step never creates a shared endpoint: create "
        "it with the pipeline that owns it first, or unset {} to deploy onto "
        "MODEL_NAME-DEPLOY_ENVIRONMENT",
        endpointName, kEndpointVariable, kEndpointVariable));
  }
  if (!shared) {
    PLRAI_ASSIGN_OR_RETURN(std::string onto,
                           PrepareComponentEndpoint(ctx, endpointName, exists, resourceTags));
    if (!onto.empty()) variantName = std::move(onto);
  }

  client::InferenceComponentSpec spec = inference_components::SpecOf(settings, modelName);
  const std::string componentWhat = "inference component " + componentName;
  logging::PlainLogf("Inference component {} on endpoint {}: model {}, {} {} of {} MB each",
                     componentName, endpointName, modelName, settings.copies,
                     settings.copies == 1 ? "copy" : "copies", settings.memoryMb);
  auto existing = sagemakerClient_->DescribeInferenceComponent(ctx, componentName);
  const std::optional<std::string> wantedModel = spec.ModelName;
  // A change of this run's model already under way (an earlier run that stopped waiting, or one
  // running beside this one) is waited for rather than sent again, which SageMaker refuses.
  if (existing && existing->EndpointName == endpointName &&
      (existing->InferenceComponentStatus == "Creating" ||
       existing->InferenceComponentStatus == "Updating") &&
      existing->Spec && existing->Spec->ModelName == wantedModel) {
    logging::PlainLogf(
        "Inference component {} is already {} to model {}, as an earlier run asked: waiting for "
        "it",
        componentName, existing->InferenceComponentStatus, *wantedModel);
    if (outputs_) {
      outputs_->Set("inference_component_name", componentName);
      outputs_->Set("inference_component_arn", existing->InferenceComponentArn);
    }
    return PollComponentToBeInService(ctx, componentName, endpointName);
  }
  // After a request whose every answer was lost, the component shows whether SageMaker took it.
  auto tookIt = [&](const base::Error& failed) -> std::optional<std::string> {
    if (ctx.Err() || !client::IsPassingFailure(failed)) return std::nullopt;
    auto seen = recovery::LookAgain(ctx, clock_, "describing " + componentWhat, [&] {
      return sagemakerClient_->DescribeInferenceComponent(ctx, componentName);
    });
    if (!seen || seen->EndpointName != endpointName || !seen->Spec ||
        seen->Spec->ModelName != wantedModel) {
      return std::nullopt;
    }
    logging::PlainLogf(
        "The answers to the request for inference component {} were lost on every attempt, but "
        "SageMaker took it: {}",
        componentName, seen->InferenceComponentArn);
    return seen->InferenceComponentArn;
  };
  base::Result<std::string> arn = base::Fail("");
  if (existing) {
    if (existing->EndpointName != endpointName) {
      return base::Fail(fmt::format(
          "inference component {} already exists on endpoint {}, not {}; SageMaker does not move "
          "a component between endpoints: delete it (aws sagemaker delete-inference-component "
          "--inference-component-name {}) or use another DEPLOY_ENVIRONMENT; nothing was changed",
          componentName, existing->EndpointName, endpointName, componentName));
    }
    client::UpdateInferenceComponentInput update;
    update.InferenceComponentName = componentName;
    update.Spec = std::move(spec);
    update.RuntimeConfig = client::InferenceComponentRuntimeConfig{settings.copies};
    arn = sagemakerClient_->UpdateInferenceComponent(ctx, update);
    if (!arn) {
      if (std::optional<std::string> took = tookIt(arn.error())) {
        arn = *std::move(took);
      } else {
        return base::Fail(interrupted(std::move(arn).error(), "updating", componentWhat));
      }
    } else {
      logging::PlainLogf("Updating inference component ARN: {}", *arn);
    }
  } else if (inference_components::IsMissingComponent(existing.error())) {
    client::CreateInferenceComponentInput create;
    create.InferenceComponentName = componentName;
    create.EndpointName = endpointName;
    if (!variantName.empty()) create.VariantName = variantName;
    create.Spec = std::move(spec);
    create.RuntimeConfig = client::InferenceComponentRuntimeConfig{settings.copies};
    create.Tags = std::move(resourceTags);
    arn = sagemakerClient_->CreateInferenceComponent(ctx, create);
    if (!arn) {
      if (std::optional<std::string> took = tookIt(arn.error())) {
        arn = *std::move(took);
      } else {
        return base::Fail(interrupted(std::move(arn).error(), "creating", componentWhat));
      }
    } else {
      logging::PlainLogf("Creating inference component ARN: {}", *arn);
    }
  } else {
    return base::Fail(interrupted(std::move(existing).error(), "looking up", componentWhat));
  }
  if (outputs_) {
    outputs_->Set("inference_component_name", componentName);
    outputs_->Set("inference_component_arn", *arn);
  }
  return PollComponentToBeInService(ctx, componentName, endpointName);
}

base::Result<std::string> SagemakerImpl::PrepareComponentEndpoint(
    const base::Context& ctx, const std::string& endpointName, bool exists,
    std::vector<client::Tag> resourceTags) {
  const std::string configName = config_->GetEndpointConfigName();
  auto wanted = sagemakerClient_->DescribeEndpointConfig(ctx, {configName});
  if (!wanted) {
    if (std::optional<base::Error> done = ctx.Err()) {
      return base::Fail(ComponentInterrupted(*done, "describing",
                                             "endpoint configuration " + configName,
                                             LastStatusText(std::nullopt)));
    }
    return base::Fail(std::move(wanted).error());
  }
  if (const client::ProductionVariant* model = inference_components::ModelVariant(*wanted)) {
    return base::Fail(fmt::format(
        "endpoint configuration {} names model {} in its variant {}, but {} is set, which deploys "
        "the model as an inference component onto an endpoint without one: make the "
        "configuration with {} set too (plrai s cec), or unset it here; nothing was changed",
        configName, model->ModelName.value_or(""), model->VariantName, kMemoryVariable,
        kMemoryVariable));
  }
  const std::string variant =
      wanted->ProductionVariants.empty() ? "" : wanted->ProductionVariants.front().VariantName;
  if (exists) {
    auto described = sagemakerClient_->DescribeEndpoint(ctx, {endpointName});
    if (!described) return base::Fail(std::move(described).error());
    const std::string servingName = described->EndpointConfigName.value_or("");
    PLRAI_ASSIGN_OR_RETURN(const client::DescribeEndpointConfigResult serving,
                           sagemakerClient_->DescribeEndpointConfig(ctx, {servingName}));
    const std::vector<std::string> differences =
        inference_components::FleetDifferences(serving, *wanted);
    if (differences.empty()) {
      // An update replaces every instance, and with them every component's copies.
      logging::PlainLogf(
          "Endpoint {} already runs the instances endpoint configuration {} sets ({}); it is "
          "left as it is, on endpoint configuration {}, and only the component is deployed",
          endpointName, configName, inference_components::FleetText(*wanted), servingName);
      return std::string();
    }
    logging::PlainLogf(
        "Updating endpoint {} to endpoint configuration {}, as this run's instances differ: {}",
        endpointName, configName, fmt::join(differences, "; "));
  }
  if (!resourceTags.empty()) {
    resource_settings::EndpointTagPlan plan{std::move(resourceTags), {}};
    if (exists) {
      auto arn = EndpointExists(ctx, endpointName);
      if (arn && *arn) {
        PLRAI_ASSIGN_OR_RETURN(plan.existing,
                               resource_settings::ReadTags(ctx, *sagemakerClient_, **arn));
        PLRAI_TRY(resource_settings::CheckTagRoom(plan, endpointName));
      }
    }
    endpointTags_ = std::move(plan);
  }
  base::Status sent = exists ? SendUpdate(ctx, endpointName, configName)
                             : sagemakerClient_->CreateEndpoint(ctx, endpointName, configName);
  if (!sent) {
    if (std::optional<base::Error> done = ctx.Err()) {
      return base::Fail(ComponentInterrupted(*done, exists ? "updating" : "creating",
                                             "endpoint " + endpointName,
                                             LastStatusText(std::nullopt)));
    }
    return base::Fail(std::move(sent).error());
  }
  PLRAI_TRY(PollEndpointToBeInService(ctx));
  return variant;
}

base::Status SagemakerImpl::PollComponentToBeInService(const base::Context& ctx,
                                                       const std::string& componentName,
                                                       const std::string& endpointName) {
  ComponentPoll poll(ctx, *sagemakerClient_, clock_, componentName, endpointName,
                     config_->GetModelNameWithSuffix(),
                     EndpointLink(config_->RegionName, endpointName), kMaxEndpointWait);
  return poll.Run();
}

}  // namespace plrai::service
