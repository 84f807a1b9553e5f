// Whether a model or endpoint configuration that exists already is what this run would create,
// and the errors that say how it differs.
#include "internal/service/recovery/existing_resources.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include "internal/client/sagemaker_refusal.hpp"

namespace plrai::service::recovery {
namespace {

using client::ContainerDefinition;
using client::DescribeModelResult;
using client::ProductionVariant;

std::string Shown(const std::optional<std::string>& value) {
  if (!value) return "not set";
  if (value->empty()) return "\"\"";
  return *value;
}

std::string Shown(const std::optional<int32_t>& value) {
  return value ? fmt::format("{}", *value) : "not set";
}

// The shortest form that reads back as the same float, as the request sends it.
std::string Shown(const std::optional<float>& value) {
  return value ? fmt::format("{}", *value) : "not set";
}

std::string Shown(const std::optional<client::ProductionVariantServerlessConfig>& value) {
  if (!value) return "not set";
  std::string out = fmt::format("{{MemorySizeInMB {}, MaxConcurrency {}", value->MemorySizeInMB,
                                value->MaxConcurrency);
  if (value->ProvisionedConcurrency) {
    out += fmt::format(", ProvisionedConcurrency {}", *value->ProvisionedConcurrency);
  }
  return out + "}";
}

std::string Shown(const std::optional<client::DataCaptureConfig>& value) {
  if (!value) return "not set";
  std::vector<std::string> modes;
  for (const client::CaptureOption& option : value->CaptureOptions) {
    modes.push_back(option.CaptureMode);
  }
  return fmt::format(
      "{{EnableCapture {}, DestinationS3Uri {}, InitialSamplingPercentage {}, CaptureOptions "
      "[{}], KmsKeyId {}}}",
      value->EnableCapture ? (*value->EnableCapture ? "true" : "false") : "not set",
      value->DestinationS3Uri, value->InitialSamplingPercentage, fmt::join(modes, " "),
      Shown(value->KmsKeyId));
}

std::string Shown(const std::optional<client::AsyncInferenceConfig>& value) {
  if (!value) return "not set";
  const client::AsyncInferenceOutputConfig& output = value->OutputConfig;
  const std::optional<std::string> none;
  const auto& topics = output.NotificationConfig;
  return fmt::format(
      "{{S3OutputPath {}, S3FailurePath {}, SuccessTopic {}, ErrorTopic {}, "
      "MaxConcurrentInvocationsPerInstance {}, KmsKeyId {}}}",
      Shown(output.S3OutputPath), Shown(output.S3FailurePath),
      Shown(topics ? topics->SuccessTopic : none), Shown(topics ? topics->ErrorTopic : none),
      Shown(value->ClientConfig ? value->ClientConfig->MaxConcurrentInvocationsPerInstance
                                : std::optional<int32_t>()),
      Shown(output.KmsKeyId));
}

// The keys whose presence or value differ, never the values.
std::string EnvironmentDifference(const std::map<std::string, std::string>& existing,
                                  const std::map<std::string, std::string>& wanted) {
  std::vector<std::string> onlyExisting;
  std::vector<std::string> onlyWanted;
  std::vector<std::string> changed;
  for (const auto& [key, value] : existing) {
    auto it = wanted.find(key);
    if (it == wanted.end()) {
      onlyExisting.push_back(key);
    } else if (it->second != value) {
      changed.push_back(key);
    }
  }
  for (const auto& [key, value] : wanted) {
    if (!existing.contains(key)) onlyWanted.push_back(key);
  }
  std::vector<std::string> parts;
  if (!onlyExisting.empty()) {
    parts.push_back(fmt::format("only SageMaker's has {}", fmt::join(onlyExisting, ", ")));
  }
  if (!onlyWanted.empty()) {
    parts.push_back(fmt::format("only this run's has {}", fmt::join(onlyWanted, ", ")));
  }
  if (!changed.empty()) parts.push_back(fmt::format("{} differ", fmt::join(changed, ", ")));
  return fmt::format("{}", fmt::join(parts, "; "));
}

template <typename T>
void Compare(std::vector<std::string>& out, std::string_view field, const T& existing,
             const T& wanted) {
  if (existing != wanted) {
    out.push_back(fmt::format("{} {} (this run: {})", field, Shown(existing), Shown(wanted)));
  }
}

std::string Serves(const ContainerDefinition& c) {
  if (c.ModelPackageName) return "model package " + *c.ModelPackageName;
  if (c.Image) return "image " + *c.Image;
  return "a container without model package or image";
}

std::string ServesWithRole(const DescribeModelResult& model) {
  std::string serves;
  if (model.Containers.size() == 1 && !model.PrimaryContainer) {
    serves = Serves(model.Containers[0]);
  } else {
    std::vector<std::string> parts;
    if (model.PrimaryContainer) {
      parts.push_back(fmt::format("primary container ({})", Serves(*model.PrimaryContainer)));
    }
    if (!model.Containers.empty()) {
      std::vector<std::string> each;
      for (const ContainerDefinition& c : model.Containers) each.push_back(Serves(c));
      parts.push_back(fmt::format("containers ({})", fmt::join(each, ", ")));
    }
    serves = parts.empty() ? "no container" : fmt::format("{}", fmt::join(parts, " and "));
  }
  if (!model.ExecutionRoleArn) return serves + " without an execution role";
  return fmt::format("{} with execution role {}", serves, Shown(model.ExecutionRoleArn));
}

}  // namespace

bool IsAlreadyExisting(const base::Error& error, std::string_view resource) {
  return client::IsRefusalSaying(error, "ValidationException",
                                 fmt::format("Cannot create already existing {}", resource));
}

namespace {

// The ids of a VPC in one order, as SageMaker may answer them in another than they were sent.
std::optional<client::VpcConfig> Sorted(std::optional<client::VpcConfig> vpc) {
  if (vpc) {
    std::ranges::sort(vpc->SecurityGroupIds);
    std::ranges::sort(vpc->Subnets);
  }
  return vpc;
}

std::string VpcText(const std::optional<client::VpcConfig>& vpc) {
  if (!vpc) return "no VPC";
  return fmt::format("VPC subnets {} with security groups {}", fmt::join(vpc->Subnets, ","),
                     fmt::join(vpc->SecurityGroupIds, ","));
}

// What differs between the existing model's network and the wanted one, each with both sides.
std::vector<std::string> NetworkDifferences(const DescribeModelResult& existing,
                                            const ModelNetworkWanted& network) {
  std::vector<std::string> out;
  if (Sorted(existing.VpcConfig) != Sorted(network.vpc)) {
    out.push_back(fmt::format("runs in {} (this run: {})", VpcText(existing.VpcConfig),
                              VpcText(network.vpc)));
  }
  const bool isolated = existing.EnableNetworkIsolation.value_or(false);
  if (isolated != network.isolation.value_or(false)) {
    out.push_back(fmt::format("has network isolation {} (this run: {})", isolated ? "on" : "off",
                              isolated ? "off" : "on"));
  }
  return out;
}

}  // namespace

bool IsSameModel(const DescribeModelResult& existing, std::string_view packageArn,
                 std::string_view roleArn, const std::map<std::string, std::string>& environment,
                 const ModelNetworkWanted& network) {
  return !existing.PrimaryContainer && existing.Containers.size() == 1 &&
         existing.Containers[0].ModelPackageName == packageArn &&
         existing.Containers[0].Environment == environment &&
         existing.ExecutionRoleArn == roleArn && NetworkDifferences(existing, network).empty();
}

base::Error ExistingModelError(std::string_view modelName, const DescribeModelResult& existing,
                               std::string_view packageArn, std::string_view roleArn,
                               const std::map<std::string, std::string>& environment,
                               const ModelNetworkWanted& network) {
  // A model of the shape this run makes: only what differs is named.
  if (existing.Containers.size() == 1 && !existing.PrimaryContainer &&
      existing.Containers[0].ModelPackageName) {
    const ContainerDefinition& container = existing.Containers[0];
    std::vector<std::string> differs;
    if (*container.ModelPackageName != packageArn) {
      differs.push_back(fmt::format("serves model package {} (this run: model package {})",
                                    *container.ModelPackageName, packageArn));
    }
    if (existing.ExecutionRoleArn != roleArn) {
      differs.push_back(existing.ExecutionRoleArn
                            ? fmt::format("has execution role {} (this run: {})",
                                          *existing.ExecutionRoleArn, roleArn)
                            : fmt::format("has no execution role (this run: {})", roleArn));
    }
    if (container.Environment != environment) {
      differs.push_back(fmt::format("its container environment differs from MODEL_ENVIRONMENT ({})",
                                    EnvironmentDifference(container.Environment, environment)));
    }
    std::ranges::move(NetworkDifferences(existing, network), std::back_inserter(differs));
    if (!differs.empty()) {
      return base::Error(fmt::format(
          "model {} already exists ({}) but {}; set another MODEL_NAME_SUFFIX or delete the "
          "model",
          modelName, existing.ModelArn, fmt::join(differs, ", and ")));
    }
  }
  std::string environmentText;
  if (existing.Containers.size() == 1 && existing.Containers[0].Environment != environment) {
    environmentText =
        fmt::format(", and its container environment differs from MODEL_ENVIRONMENT ({})",
                    EnvironmentDifference(existing.Containers[0].Environment, environment));
  }
  return base::Error(fmt::format(
      "model {} already exists ({}) but serves {}, while this run would create it serving model "
      "package {} with execution role {}{}; set another MODEL_NAME_SUFFIX or delete the model",
      modelName, existing.ModelArn, ServesWithRole(existing), packageArn, roleArn,
      environmentText));
}

std::vector<std::string> EndpointConfigDifferences(
    const client::DescribeEndpointConfigResult& existing, const ProductionVariant& wanted) {
  std::vector<std::string> out;
  if (existing.ProductionVariants.size() != 1) {
    out.push_back(fmt::format("ProductionVariants {} variants (this run: 1 variant)",
                              existing.ProductionVariants.size()));
    return out;
  }
  const ProductionVariant& variant = existing.ProductionVariants[0];
  Compare(out, "VariantName", std::optional<std::string>(variant.VariantName),
          std::optional<std::string>(wanted.VariantName));
  Compare(out, "ModelName", variant.ModelName, wanted.ModelName);
  Compare(out, "InstanceType", variant.InstanceType, wanted.InstanceType);
  Compare(out, "InitialInstanceCount", variant.InitialInstanceCount, wanted.InitialInstanceCount);
  Compare(out, "InitialVariantWeight", variant.InitialVariantWeight, wanted.InitialVariantWeight);
  Compare(out, "ServerlessConfig", variant.ServerlessConfig, wanted.ServerlessConfig);
  Compare(out, "VolumeSizeInGB", variant.VolumeSizeInGB, wanted.VolumeSizeInGB);
  Compare(out, "ModelDataDownloadTimeoutInSeconds", variant.ModelDataDownloadTimeoutInSeconds,
          wanted.ModelDataDownloadTimeoutInSeconds);
  Compare(out, "ContainerStartupHealthCheckTimeoutInSeconds",
          variant.ContainerStartupHealthCheckTimeoutInSeconds,
          wanted.ContainerStartupHealthCheckTimeoutInSeconds);
  return out;
}

std::vector<std::string> EndpointConfigDifferences(
    const client::DescribeEndpointConfigResult& existing,
    const client::CreateEndpointConfigInput& wanted) {
  std::vector<std::string> out;
  if (!wanted.ProductionVariants.empty()) {
    out = EndpointConfigDifferences(existing, wanted.ProductionVariants.front());
  }
  Compare(out, "DataCaptureConfig", existing.DataCaptureConfig, wanted.DataCaptureConfig);
  Compare(out, "KmsKeyId", existing.KmsKeyId, wanted.KmsKeyId);
  Compare(out, "AsyncInferenceConfig", existing.AsyncInferenceConfig, wanted.AsyncInferenceConfig);
  return out;
}

base::Error ExistingEndpointConfigError(std::string_view endpointConfigName,
                                        const client::DescribeEndpointConfigResult& existing,
                                        const std::vector<std::string>& differences) {
  return base::Error(fmt::format(
      "endpoint configuration {} already exists ({}) but differs from the one this run would "
      "create: {}; set another MODEL_NAME_SUFFIX for the pipeline or delete the endpoint "
      "configuration",
      endpointConfigName, existing.EndpointConfigArn, fmt::join(differences, ", ")));
}

}  // namespace plrai::service::recovery
