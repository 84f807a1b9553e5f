#include "internal/client/sagemaker_answers.hpp"

#include "internal/client/endpoint_shape_members.hpp"

namespace plrai::client {

using nlohmann::json;

base::Result<std::string> RequiredString(const json& object, const char* key,
                                         std::string_view missing) {
  auto value = StringMember(object, key);
  if (!value) return base::Fail(std::string(missing));
  return *std::move(value);
}

ContainerDefinition ReadContainer(const json& item) {
  ContainerDefinition c;
  if (!item.is_object()) return c;
  c.Image = StringMember(item, "Image");
  c.ModelPackageName = StringMember(item, "ModelPackageName");
  c.Environment = ReadEnvironment(item);
  return c;
}

ProductionVariant ReadVariant(const json& item) {
  ProductionVariant v;
  if (!item.is_object()) return v;
  v.VariantName = StringMember(item, "VariantName").value_or("");
  v.ModelName = StringMember(item, "ModelName");
  v.InitialInstanceCount = Int32Member(item, "InitialInstanceCount");
  v.InstanceType = StringMember(item, "InstanceType");
  v.InitialVariantWeight = FloatMember(item, "InitialVariantWeight");
  v.ServerlessConfig = ReadServerlessConfig(item);
  v.VolumeSizeInGB = Int32Member(item, "VolumeSizeInGB");
  v.ModelDataDownloadTimeoutInSeconds = Int32Member(item, "ModelDataDownloadTimeoutInSeconds");
  v.ContainerStartupHealthCheckTimeoutInSeconds =
      Int32Member(item, "ContainerStartupHealthCheckTimeoutInSeconds");
  if (const json* scaling = ObjectMember(item, "ManagedInstanceScaling")) {
    v.ManagedInstanceScaling = ProductionVariantManagedInstanceScaling{
        StringMember(*scaling, "Status"), Int32Member(*scaling, "MinInstanceCount"),
        Int32Member(*scaling, "MaxInstanceCount")};
  }
  return v;
}

std::optional<PendingDeployment> ReadPendingDeployment(const json& out) {
  auto it = out.find("PendingDeploymentSummary");
  if (it == out.end() || !it->is_object()) return std::nullopt;
  auto configName = StringMember(*it, "EndpointConfigName");
  if (!configName) return std::nullopt;
  PendingDeployment pending{*std::move(configName), {}};
  if (const json* variants = ArrayMember(*it, "ProductionVariants")) {
    for (const json& item : *variants) {
      if (!item.is_object()) continue;
      PendingProductionVariantSummary variant{StringMember(item, "VariantName").value_or(""), {}};
      if (const json* phases = ArrayMember(item, "VariantStatus")) {
        for (const json& phase : *phases) {
          if (!phase.is_object()) continue;
          auto status = StringMember(phase, "Status");
          if (!status) continue;
          variant.VariantStatus.push_back(
              ProductionVariantStatus{*std::move(status), StringMember(phase, "StatusMessage")});
        }
      }
      pending.ProductionVariants.push_back(std::move(variant));
    }
  }
  return pending;
}

}  // namespace plrai::client
