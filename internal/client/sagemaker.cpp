#include "internal/client/sagemaker.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

#include "internal/aws/endpoints.hpp"
#include "internal/aws/query_client.hpp"
#include "internal/aws/shared_config.hpp"
#include "internal/base/json_writer.hpp"
#include "internal/client/autoscaling.hpp"
#include "internal/client/aws_session.hpp"
#include "internal/client/cloudwatch.hpp"
#include "internal/client/endpoint_shape_members.hpp"
#include "internal/client/redacting_rpc_client.hpp"
#include "internal/client/sagemaker_impl.hpp"
#include "internal/logging/default_logger.hpp"

namespace plrai::client {
namespace {

using base::JsonWriter;
using nlohmann::json;

void OptionalString(JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
  if (v) w.Key(key).String(*v);
}

void WriteTags(JsonWriter& w, const std::vector<Tag>& tags) {
  if (tags.empty()) return;
  w.Key("Tags").BeginArray();
  for (const Tag& tag : tags) {
    w.BeginObject().Key("Key").String(tag.Key).Key("Value").String(tag.Value).EndObject();
  }
  w.EndArray();
}

void WriteContainer(JsonWriter& w, const ContainerDefinition& c) {
  w.BeginObject();
  OptionalString(w, "Image", c.Image);
  if (!c.Environment.empty()) WriteEnvironment(w, c.Environment);
  OptionalString(w, "ModelPackageName", c.ModelPackageName);
  w.EndObject();
}

// A float32 in the shortest form that reads back as the same float: 1 for 1.0f, 0.1 for 0.1f.
base::Result<std::string> FloatText(float value) {
  if (!std::isfinite(value)) {
    return base::Fail(fmt::format("internal: InitialVariantWeight {} is not a finite number",
                                  static_cast<double>(value)));
  }
  return fmt::format("{}", value);
}

std::optional<std::string> StringMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int32_t> Int32Member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<int64_t>();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

// A JSON number as a float32; nullopt when it is none or out of float range.
std::optional<float> FloatMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const auto value = it->get<double>();
  if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
    return std::nullopt;
  }
  return static_cast<float>(value);
}

const json* ArrayMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return nullptr;
  return &*it;
}

// What a described container serves; a list entry that is not an object stays in the list, so
// the number of containers is as SageMaker sent it.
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
  return v;
}

// Sends `body` as `operation` and hands the answer to `read` when it is a JSON object; any other
// answer is "internal: <name> output is nil", `name` being the operation as the gateway's own
// errors spell it.
template <typename Read>
auto CallForObject(aws::JsonRpcClient& client, const base::Context& ctx, std::string_view operation,
                   std::string_view name, std::string body, Read&& read)
    -> std::invoke_result_t<Read, const json&> {
  PLRAI_ASSIGN_OR_RETURN(const json answer, client.Call(ctx, operation, std::move(body)));
  if (!answer.is_object()) return base::Fail(fmt::format("internal: {} output is nil", name));
  return read(answer);
}

// A string member the answer must hold, else the gateway's fixed `missing` text.
base::Result<std::string> RequiredString(const json& object, const char* key,
                                         std::string_view missing) {
  auto value = StringMember(object, key);
  if (!value) return base::Fail(std::string(missing));
  return *std::move(value);
}

// The deployment under way, when the answer names its configuration; entries that are not
// objects, or phases without a status, are left out.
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

std::string NameBody(std::string_view key, std::string_view name) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject().Key(key).String(name).EndObject();
  return w.Take();
}

std::string EndpointNamesBody(std::string_view endpoint_name, std::string_view config_name) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject()
      .Key("EndpointName")
      .String(endpoint_name)
      .Key("EndpointConfigName")
      .String(config_name)
      .EndObject();
  return w.Take();
}

void WriteCapacity(JsonWriter& w, std::string_view key, const CapacitySize& size) {
  w.Key(key).BeginObject().Key("Type").String(size.Type).Key("Value").Int(size.Value).EndObject();
}

void OptionalInt(JsonWriter& w, std::string_view key, const std::optional<int32_t>& v) {
  if (v) w.Key(key).Int(*v);
}

void WriteDeploymentConfig(JsonWriter& w, const DeploymentConfig& config) {
  w.Key("DeploymentConfig").BeginObject();
  if (const auto& blueGreen = config.BlueGreenUpdatePolicy) {
    const TrafficRoutingConfig& routing = blueGreen->TrafficRoutingConfiguration;
    w.Key("BlueGreenUpdatePolicy").BeginObject().Key("TrafficRoutingConfiguration").BeginObject();
    w.Key("Type")
        .String(routing.Type)
        .Key("WaitIntervalInSeconds")
        .Int(routing.WaitIntervalInSeconds);
    if (routing.CanarySize) WriteCapacity(w, "CanarySize", *routing.CanarySize);
    if (routing.LinearStepSize) WriteCapacity(w, "LinearStepSize", *routing.LinearStepSize);
    w.EndObject();
    OptionalInt(w, "TerminationWaitInSeconds", blueGreen->TerminationWaitInSeconds);
    OptionalInt(w, "MaximumExecutionTimeoutInSeconds", blueGreen->MaximumExecutionTimeoutInSeconds);
    w.EndObject();
  }
  if (const auto& rolling = config.RollingUpdatePolicy) {
    w.Key("RollingUpdatePolicy").BeginObject();
    WriteCapacity(w, "MaximumBatchSize", rolling->MaximumBatchSize);
    w.Key("WaitIntervalInSeconds").Int(rolling->WaitIntervalInSeconds);
    OptionalInt(w, "MaximumExecutionTimeoutInSeconds", rolling->MaximumExecutionTimeoutInSeconds);
    if (rolling->RollbackMaximumBatchSize) {
      WriteCapacity(w, "RollbackMaximumBatchSize", *rolling->RollbackMaximumBatchSize);
    }
    w.EndObject();
  }
  if (const auto& rollback = config.AutoRollbackConfiguration) {
    w.Key("AutoRollbackConfiguration").BeginObject().Key("Alarms").BeginArray();
    for (const Alarm& alarm : rollback->Alarms) {
      w.BeginObject().Key("AlarmName").String(alarm.AlarmName).EndObject();
    }
    w.EndArray().EndObject();
  }
  w.EndObject();
}

}  // namespace

std::string SerializeUpdateEndpointInput(std::string_view endpointName,
                                         std::string_view endpointConfigName,
                                         const UpdateEndpointOptions& options) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject()
      .Key("EndpointName")
      .String(endpointName)
      .Key("EndpointConfigName")
      .String(endpointConfigName);
  if (options.RetainAllVariantProperties) {
    w.Key("RetainAllVariantProperties").Bool(*options.RetainAllVariantProperties);
  }
  if (!options.ExcludeRetainedVariantProperties.empty()) {
    w.Key("ExcludeRetainedVariantProperties").BeginArray();
    for (const VariantProperty& property : options.ExcludeRetainedVariantProperties) {
      w.BeginObject().Key("VariantPropertyType").String(property.VariantPropertyType).EndObject();
    }
    w.EndArray();
  }
  if (options.DeploymentConfig) WriteDeploymentConfig(w, *options.DeploymentConfig);
  w.EndObject();
  return w.Take();
}

std::string SerializeCreateModelInput(const CreateModelInput& input) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject().Key("ModelName").String(input.ModelName);
  if (input.PrimaryContainer) {
    w.Key("PrimaryContainer");
    WriteContainer(w, *input.PrimaryContainer);
  }
  if (!input.Containers.empty()) {
    w.Key("Containers").BeginArray();
    for (const ContainerDefinition& c : input.Containers) WriteContainer(w, c);
    w.EndArray();
  }
  OptionalString(w, "ExecutionRoleArn", input.ExecutionRoleArn);
  WriteTags(w, input.Tags);
  w.EndObject();
  return w.Take();
}

base::Result<std::string> SerializeCreateEndpointConfigInput(
    const CreateEndpointConfigInput& input) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject().Key("EndpointConfigName").String(input.EndpointConfigName);
  w.Key("ProductionVariants").BeginArray();
  for (const ProductionVariant& v : input.ProductionVariants) {
    w.BeginObject().Key("VariantName").String(v.VariantName);
    OptionalString(w, "ModelName", v.ModelName);
    if (v.InitialInstanceCount) w.Key("InitialInstanceCount").Int(*v.InitialInstanceCount);
    OptionalString(w, "InstanceType", v.InstanceType);
    if (v.InitialVariantWeight) {
      PLRAI_ASSIGN_OR_RETURN(const std::string weight, FloatText(*v.InitialVariantWeight));
      w.Key("InitialVariantWeight").Raw(weight);
    }
    if (v.ServerlessConfig) WriteServerlessConfig(w, *v.ServerlessConfig);
    w.EndObject();
  }
  w.EndArray();
  if (input.DataCaptureConfig) WriteDataCaptureConfig(w, *input.DataCaptureConfig);
  WriteTags(w, input.Tags);
  OptionalString(w, "KmsKeyId", input.KmsKeyId);
  if (input.AsyncInferenceConfig) WriteAsyncInferenceConfig(w, *input.AsyncInferenceConfig);
  w.EndObject();
  return w.Take();
}

SagemakerImpl::SagemakerImpl(std::unique_ptr<aws::JsonRpcClient> client)
    : client_(std::move(client)) {}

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
  return CallForObject(
      *client_, ctx, "ListModelPackages", "ListModelPackages", w.Take(),
      [](const json& out) -> base::Result<std::vector<ModelPackageSummary>> {
        std::vector<ModelPackageSummary> summaries;
        if (const json* list = ArrayMember(out, "ModelPackageSummaryList")) {
          for (const json& item : *list) {
            if (!item.is_object()) continue;
            summaries.push_back(ModelPackageSummary{StringMember(item, "ModelPackageGroupName"),
                                                    Int32Member(item, "ModelPackageVersion"),
                                                    StringMember(item, "ModelPackageArn"),
                                                    StringMember(item, "ModelPackageStatus"),
                                                    StringMember(item, "ModelApprovalStatus")});
          }
        }
        return summaries;
      });
}

base::Result<ListEndpointsPage> SagemakerImpl::ListEndpointsWithEndpointNameContains(
    const base::Context& ctx, std::string_view EndpointNameContains,
    const std::optional<std::string>& nextToken) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject();
  if (nextToken) w.Key("NextToken").String(*nextToken);
  w.Key("NameContains").String(EndpointNameContains).EndObject();
  return CallForObject(*client_, ctx, "ListEndpoints", "ListEndpoints", w.Take(),
                       [](const json& out) -> base::Result<ListEndpointsPage> {
                         ListEndpointsPage page;
                         if (const json* list = ArrayMember(out, "Endpoints")) {
                           for (const json& item : *list) {
                             if (!item.is_object()) continue;
                             page.Endpoints.push_back(EndpointSummary{
                                 StringMember(item, "EndpointName").value_or(""),
                                 StringMember(item, "EndpointArn").value_or(""),
                                 StringMember(item, "EndpointStatus").value_or("")});
                           }
                         }
                         page.NextToken = StringMember(out, "NextToken");
                         if (page.NextToken && page.NextToken->empty()) page.NextToken.reset();
                         return page;
                       });
}

// CreateEndpoint and UpdateEndpoint send the same two names and answer with the endpoint's ARN;
// `name` is the operation as the gateway's own errors spell it.
base::Status SagemakerImpl::SendEndpointNames(const base::Context& ctx, std::string_view operation,
                                              std::string_view name, std::string_view progress,
                                              std::string_view endpointName,
                                              std::string_view endpointConfigName) {
  return SendEndpointBody(ctx, operation, name, progress,
                          EndpointNamesBody(endpointName, endpointConfigName));
}

base::Status SagemakerImpl::SendEndpointBody(const base::Context& ctx, std::string_view operation,
                                             std::string_view name, std::string_view progress,
                                             std::string body) {
  PLRAI_ASSIGN_OR_RETURN(
      const std::string arn,
      CallForObject(*client_, ctx, operation, name, std::move(body), [&](const json& out) {
        return RequiredString(out, "EndpointArn",
                              fmt::format("internal: {} answer has no EndpointArn", name));
      }));
  logging::PlainLogf("{} endpoint ARN: {}", progress, arn);
  return {};
}

base::Status SagemakerImpl::UpdateEndoint(const base::Context& ctx, std::string_view endpointName,
                                          std::string_view endpointConfigName,
                                          const UpdateEndpointOptions& options) {
  return SendEndpointBody(ctx, "UpdateEndpoint", "UpdateEndoint", "Updating",
                          SerializeUpdateEndpointInput(endpointName, endpointConfigName, options));
}

base::Status SagemakerImpl::CreateEndpoint(const base::Context& ctx, std::string_view endpointName,
                                           std::string_view endpointConfigName) {
  return SendEndpointNames(ctx, "CreateEndpoint", "CreateEndpoint", "Creating", endpointName,
                           endpointConfigName);
}

base::Result<DescribeEndpointResult> SagemakerImpl::DescribeEndpoint(
    const base::Context& ctx, const DescribeEndpointInput& dei) {
  return CallForObject(
      *client_, ctx, "DescribeEndpoint", "DescribeEndpoint",
      NameBody("EndpointName", dei.EndpointName),
      [](const json& out) -> base::Result<DescribeEndpointResult> {
        PLRAI_ASSIGN_OR_RETURN(
            std::string arn,
            RequiredString(out, "EndpointArn",
                           "internal: DescribeEndpoint nil endrointARN was returned"));
        return DescribeEndpointResult{StringMember(out, "EndpointStatus").value_or(""),
                                      std::move(arn), StringMember(out, "EndpointConfigName"),
                                      StringMember(out, "FailureReason"),
                                      ReadPendingDeployment(out)};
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
        return result;
      });
}

base::Result<std::unique_ptr<Sagemaker>> NewSagemaker(const base::Context& ctx,
                                                      std::string_view regionName,
                                                      std::string_view roleARN,
                                                      std::string_view webIdentityToken,
                                                      base::EnvLookup env) {
  return NewSagemaker(ctx, regionName, roleARN, webIdentityToken, std::move(env), std::nullopt);
}

base::Result<std::unique_ptr<Sagemaker>> NewSagemaker(
    const base::Context& ctx, std::string_view regionName, std::string_view roleARN,
    std::string_view webIdentityToken, base::EnvLookup env,
    std::optional<int32_t> sessionDurationSeconds, std::vector<std::string> alsoRedacted) {
  return NewSagemaker(ctx, regionName, roleARN, webIdentityToken,
                      SagemakerDeps{std::move(env), nullptr, nullptr, aws::SystemRandomUnit,
                                    sessionDurationSeconds, std::move(alsoRedacted)});
}

base::Result<std::unique_ptr<Sagemaker>> NewSagemaker(const base::Context&,
                                                      std::string_view regionName,
                                                      std::string_view roleARN,
                                                      std::string_view webIdentityToken,
                                                      SagemakerDeps deps) {
  PLRAI_ASSIGN_OR_RETURN(AwsSession session,
                         NewAwsSession(regionName, roleARN, webIdentityToken, std::move(deps)));
  return NewSagemaker(session);
}

base::Result<AwsGateways> NewAwsGateways(const base::Context& ctx, std::string_view regionName,
                                         std::string_view roleARN,
                                         std::string_view webIdentityToken, base::EnvLookup env,
                                         std::optional<int32_t> sessionDurationSeconds,
                                         std::vector<std::string> alsoRedacted) {
  return NewAwsGateways(ctx, regionName, roleARN, webIdentityToken,
                        SagemakerDeps{std::move(env), nullptr, nullptr, aws::SystemRandomUnit,
                                      sessionDurationSeconds, std::move(alsoRedacted)});
}

base::Result<AwsGateways> NewAwsGateways(const base::Context&, std::string_view regionName,
                                         std::string_view roleARN,
                                         std::string_view webIdentityToken, SagemakerDeps deps) {
  PLRAI_ASSIGN_OR_RETURN(AwsSession built,
                         NewAwsSession(regionName, roleARN, webIdentityToken, std::move(deps)));
  auto session = std::make_shared<const AwsSession>(std::move(built));
  // CloudWatch over the same transport and credentials; it sends nothing until asked.
  // Application Auto Scaling the same way; building it sends nothing.
  auto scaling = aws::NewJsonRpcClient(
      aws::JsonRpcOptions{std::string(aws::kApplicationAutoScalingServiceId),
                          "AnyScaleFrontendService", "application-autoscaling",
                          session->config.max_attempts},
      aws::ResolveApplicationAutoScalingEndpoint(
          session->config.region,
          session->config.EndpointUrl(aws::kApplicationAutoScalingServiceId),
          session->config.endpoint_variant),
      session->transport, session->credentials, *session->clock, session->random);
  auto monitoring = aws::NewQueryClient(
      aws::QueryOptions{std::string(aws::kCloudWatchServiceId), "2010-08-01", "monitoring",
                        session->config.max_attempts},
      aws::ResolveCloudWatchEndpoint(session->config.region,
                                     session->config.EndpointUrl(aws::kCloudWatchServiceId),
                                     session->config.endpoint_variant),
      session->transport, session->credentials, *session->clock, session->random);
  AwsGateways gateways;
  gateways.sagemaker = NewSagemaker(*session);
  gateways.autoscaling =
      NewAutoscalingOver(WithSecretsRedacted(std::move(scaling), session->secrets));
  gateways.cloudwatch = NewCloudWatch(std::move(monitoring), session->secrets);
  gateways.session = session;
  return gateways;
}

namespace {

// A JSON number that is finite; SageMaker sends timestamps as seconds since the epoch.
std::optional<double> NumberMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const auto value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A page's token; an empty one ends the listing as a missing one does.
std::optional<std::string> NextTokenMember(const json& out) {
  auto token = StringMember(out, "NextToken");
  if (token && token->empty()) token.reset();
  return token;
}

}  // namespace

base::Result<ListEndpointConfigsPage> SagemakerImpl::ListEndpointConfigs(
    const base::Context& ctx, std::string_view nameContains,
    const std::optional<std::string>& nextToken) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject().Key("SortBy").String("CreationTime").Key("SortOrder").String("Descending");
  if (nextToken) w.Key("NextToken").String(*nextToken);
  w.Key("MaxResults").Int(100).Key("NameContains").String(nameContains).EndObject();
  return CallForObject(
      *client_, ctx, "ListEndpointConfigs", "ListEndpointConfigs", w.Take(),
      [](const json& out) -> base::Result<ListEndpointConfigsPage> {
        ListEndpointConfigsPage page;
        if (const json* list = ArrayMember(out, "EndpointConfigs")) {
          for (const json& item : *list) {
            if (!item.is_object()) continue;
            auto name = StringMember(item, "EndpointConfigName");
            if (!name || name->empty()) continue;  // nothing to act on
            page.EndpointConfigs.push_back(EndpointConfigSummary{
                *std::move(name), StringMember(item, "EndpointConfigArn").value_or(""),
                NumberMember(item, "CreationTime")});
          }
        }
        page.NextToken = NextTokenMember(out);
        return page;
      });
}

base::Result<ListTagsPage> SagemakerImpl::ListTags(const base::Context& ctx,
                                                   std::string_view resourceArn,
                                                   const std::optional<std::string>& nextToken) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject().Key("ResourceArn").String(resourceArn);
  if (nextToken) w.Key("NextToken").String(*nextToken);
  w.EndObject();
  return CallForObject(
      *client_, ctx, "ListTags", "ListTags", w.Take(),
      [](const json& out) -> base::Result<ListTagsPage> {
        ListTagsPage page;
        if (const json* list = ArrayMember(out, "Tags")) {
          for (const json& item : *list) {
            if (!item.is_object()) continue;
            auto key = StringMember(item, "Key");
            if (!key) continue;
            page.Tags.push_back(Tag{*std::move(key), StringMember(item, "Value").value_or("")});
          }
        }
        page.NextToken = NextTokenMember(out);
        return page;
      });
}

// The delete operations answer with no members, and SageMaker may send no body at all, so any
// successful answer will do.
base::Status SagemakerImpl::DeleteEndpointConfig(const base::Context& ctx,
                                                 std::string_view endpointConfigName) {
  PLRAI_TRY(client_->Call(ctx, "DeleteEndpointConfig",
                          NameBody("EndpointConfigName", endpointConfigName)));
  return {};
}

base::Status SagemakerImpl::DeleteModel(const base::Context& ctx, std::string_view modelName) {
  PLRAI_TRY(client_->Call(ctx, "DeleteModel", NameBody("ModelName", modelName)));
  return {};
}

}  // namespace plrai::client
