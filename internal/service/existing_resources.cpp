#include "internal/service/existing_resources.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <optional>

#include "internal/client/sagemaker_refusal.hpp"

namespace plrai::service {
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

bool IsSameModel(const DescribeModelResult& existing, std::string_view packageArn,
                 std::string_view roleArn) {
  return !existing.PrimaryContainer && existing.Containers.size() == 1 &&
         existing.Containers[0].ModelPackageName == packageArn &&
         existing.ExecutionRoleArn == roleArn;
}

base::Error ExistingModelError(std::string_view modelName, const DescribeModelResult& existing,
                               std::string_view packageArn, std::string_view roleArn) {
  return base::Error(fmt::format(
      "model {} already exists ({}) but serves {}, while this run would create it serving model "
      "package {} with execution role {}; set another MODEL_NAME_SUFFIX or delete the model",
      modelName, existing.ModelArn, ServesWithRole(existing), packageArn, roleArn));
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

}  // namespace plrai::service
