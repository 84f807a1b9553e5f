// The gateway's operations on models, endpoint configurations and model packages.

#include <nlohmann/json.hpp>
#include <utility>

#include "internal/base/json_writer.hpp"
#include "internal/client/endpoint_shape_members.hpp"
#include "internal/client/sagemaker_answers.hpp"
#include "internal/client/sagemaker_impl.hpp"
#include "internal/client/sagemaker_requests.hpp"

namespace plrai::client {

using base::JsonWriter;
using nlohmann::json;

namespace {

std::vector<ModelPackageSummary> ReadModelPackageSummaries(const json& out) {
  std::vector<ModelPackageSummary> summaries;
  if (const json* list = ArrayMember(out, "ModelPackageSummaryList")) {
    for (const json& item : *list) {
      if (!item.is_object()) continue;
      summaries.push_back(ModelPackageSummary{
          StringMember(item, "ModelPackageGroupName"), Int32Member(item, "ModelPackageVersion"),
          StringMember(item, "ModelPackageArn"), StringMember(item, "ModelPackageStatus"),
          StringMember(item, "ModelApprovalStatus")});
    }
  }
  return summaries;
}

}  // namespace

base::Result<std::string> SagemakerImpl::CreateModel(const base::Context& ctx,
                                                     const CreateModelInput& mi) {
  return CallForObject(*client_, ctx, "CreateModel", "CreateModel", SerializeCreateModelInput(mi),
                       [](const json& out) {
                         return RequiredString(out, "ModelArn",
                                               "internal: CreateModel nil model ARN was returned");
                       });
}

base::Result<std::string> SagemakerImpl::CreateEndpointConfig(
    const base::Context& ctx, const CreateEndpointConfigInput& mci) {
  PLRAI_ASSIGN_OR_RETURN(std::string body, SerializeCreateEndpointConfigInput(mci));
  return CallForObject(*client_, ctx, "CreateEndpointConfig", "CreateEndpointConfig",
                       std::move(body), [](const json& out) {
                         return RequiredString(
                             out, "EndpointConfigArn",
                             "internal: CreateEndpointConfig nil endoint config ARN was returned");
                       });
}

base::Result<std::vector<ModelPackageSummary>>
SagemakerImpl::ListModelPackagesSortedByLatestCreationTime(const base::Context& ctx,
                                                           std::string_view modelPackageGroupName) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject()
      .Key("ModelApprovalStatus")
      .String("Approved")
      .Key("ModelPackageGroupName")
      .String(modelPackageGroupName)
      .Key("SortBy")
      .String("CreationTime")
      .Key("SortOrder")
      .String("Descending")
      .EndObject();
  return CallForObject(*client_, ctx, "ListModelPackages", "ListModelPackages", w.Take(),
                       [](const json& out) -> base::Result<std::vector<ModelPackageSummary>> {
                         return ReadModelPackageSummaries(out);
                       });
}

base::Result<ModelPackagesPage> SagemakerImpl::ListModelPackages(
    const base::Context& ctx, std::string_view modelPackageGroupName,
    const std::optional<std::string>& nextToken) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject()
      .Key("MaxResults")
      .Int(100)
      .Key("ModelPackageGroupName")
      .String(modelPackageGroupName);
  if (nextToken) w.Key("NextToken").String(*nextToken);
  w.Key("SortBy").String("CreationTime").Key("SortOrder").String("Descending").EndObject();
  return CallForObject(
      *client_, ctx, "ListModelPackages", "ListModelPackages", w.Take(),
      [](const json& out) -> base::Result<ModelPackagesPage> {
        return ModelPackagesPage{ReadModelPackageSummaries(out), NextTokenMember(out)};
      });
}

base::Result<DescribeModelResult> SagemakerImpl::DescribeModel(const base::Context& ctx,
                                                               const DescribeModelInput& dmi) {
  return CallForObject(
      *client_, ctx, "DescribeModel", "DescribeModel", NameBody("ModelName", dmi.ModelName),
      [](const json& out) -> base::Result<DescribeModelResult> {
        DescribeModelResult result;
        PLRAI_ASSIGN_OR_RETURN(
            result.ModelArn,
            RequiredString(out, "ModelArn", "internal: DescribeModel nil model ARN was returned"));
        if (auto it = out.find("PrimaryContainer");
            it != out.end() && it->is_object() && !it->empty()) {
          result.PrimaryContainer = ReadContainer(*it);
        }
        if (const json* list = ArrayMember(out, "Containers")) {
          for (const json& item : *list) result.Containers.push_back(ReadContainer(item));
        }
        result.ExecutionRoleArn = StringMember(out, "ExecutionRoleArn");
        if (auto it = out.find("VpcConfig"); it != out.end() && it->is_object()) {
          VpcConfig vpc;
          auto strings = [&](const char* member, std::vector<std::string>& into) {
            if (const json* list = ArrayMember(*it, member)) {
              for (const json& id : *list) {
                if (id.is_string()) into.push_back(id.get<std::string>());
              }
            }
          };
          strings("SecurityGroupIds", vpc.SecurityGroupIds);
          strings("Subnets", vpc.Subnets);
          // An empty object is no VPC: the emulator answers one for every model.
          if (!vpc.SecurityGroupIds.empty() || !vpc.Subnets.empty()) {
            result.VpcConfig = std::move(vpc);
          }
        }
        if (auto it = out.find("EnableNetworkIsolation"); it != out.end() && it->is_boolean()) {
          result.EnableNetworkIsolation = it->get<bool>();
        }
        return result;
      });
}

base::Result<DescribeEndpointConfigResult> SagemakerImpl::DescribeEndpointConfig(
    const base::Context& ctx, const DescribeEndpointConfigInput& deci) {
  return CallForObject(
      *client_, ctx, "DescribeEndpointConfig", "DescribeEndpointConfig",
      NameBody("EndpointConfigName", deci.EndpointConfigName),
      [](const json& out) -> base::Result<DescribeEndpointConfigResult> {
        DescribeEndpointConfigResult result;
        PLRAI_ASSIGN_OR_RETURN(
            result.EndpointConfigArn,
            RequiredString(
                out, "EndpointConfigArn",
                "internal: DescribeEndpointConfig nil endpoint config ARN was returned"));
        if (const json* list = ArrayMember(out, "ProductionVariants")) {
          for (const json& item : *list) result.ProductionVariants.push_back(ReadVariant(item));
        }
        result.DataCaptureConfig = ReadDataCaptureConfig(out);
        result.KmsKeyId = ReadNonEmptyString(out, "KmsKeyId");
        result.AsyncInferenceConfig = ReadAsyncInferenceConfig(out);
        result.ExplainerConfig = ReadExplainerConfig(out);
        result.ExecutionRoleArn = ReadNonEmptyString(out, "ExecutionRoleArn");
        return result;
      });
}

}  // namespace plrai::client
