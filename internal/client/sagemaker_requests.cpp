#include "internal/client/sagemaker_requests.hpp"

#include <fmt/format.h>

#include <cmath>

#include "internal/base/json_writer.hpp"
#include "internal/client/endpoint_shape_members.hpp"
#include "internal/client/json_members.hpp"
#include "internal/client/sagemaker_impl.hpp"

namespace plrai::client {
namespace {

using base::JsonWriter;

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

void WriteCapacity(JsonWriter& w, std::string_view key, const CapacitySize& size) {
  w.Key(key).BeginObject().Key("Type").String(size.Type).Key("Value").Int(size.Value).EndObject();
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

// A decimal in the shortest form that reads back as the same double: 0.5, 2.
void WriteNumber(JsonWriter& w, std::string_view key, double value) {
  w.Key(key).Raw(fmt::format("{}", value));
}

void WriteSpec(JsonWriter& w, const InferenceComponentSpec& spec) {
  w.Key(kComponentSpecMember).BeginObject();
  OptionalString(w, "ModelName", spec.ModelName);
  const InferenceComponentComputeResourceRequirements& need = spec.ComputeResourceRequirements;
  w.Key("ComputeResourceRequirements").BeginObject();
  if (need.NumberOfCpuCoresRequired) {
    WriteNumber(w, "NumberOfCpuCoresRequired", *need.NumberOfCpuCoresRequired);
  }
  if (need.NumberOfAcceleratorDevicesRequired) {
    WriteNumber(w, "NumberOfAcceleratorDevicesRequired", *need.NumberOfAcceleratorDevicesRequired);
  }
  w.Key("MinMemoryRequiredInMb").Int(need.MinMemoryRequiredInMb).EndObject();
  w.EndObject();
}

void WriteRuntimeConfig(JsonWriter& w, const InferenceComponentRuntimeConfig& config) {
  w.Key("RuntimeConfig").BeginObject().Key("CopyCount").Int(config.CopyCount).EndObject();
}

}  // namespace

std::string SerializeCreateInferenceComponentInput(const CreateInferenceComponentInput& input) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject()
      .Key("InferenceComponentName")
      .String(input.InferenceComponentName)
      .Key("EndpointName")
      .String(input.EndpointName);
  OptionalString(w, "VariantName", input.VariantName);
  WriteSpec(w, input.Spec);
  WriteRuntimeConfig(w, input.RuntimeConfig);
  WriteTags(w, input.Tags);
  w.EndObject();
  return w.Take();
}

std::string SerializeUpdateInferenceComponentInput(const UpdateInferenceComponentInput& input) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject().Key("InferenceComponentName").String(input.InferenceComponentName);
  if (input.Spec) WriteSpec(w, *input.Spec);
  if (input.RuntimeConfig) WriteRuntimeConfig(w, *input.RuntimeConfig);
  w.EndObject();
  return w.Take();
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
  if (input.VpcConfig) {
    w.Key("VpcConfig").BeginObject().Key("SecurityGroupIds").BeginArray();
    for (const std::string& id : input.VpcConfig->SecurityGroupIds) w.String(id);
    w.EndArray().Key("Subnets").BeginArray();
    for (const std::string& id : input.VpcConfig->Subnets) w.String(id);
    w.EndArray().EndObject();
  }
  if (input.EnableNetworkIsolation) {
    w.Key("EnableNetworkIsolation").Bool(*input.EnableNetworkIsolation);
  }
  w.EndObject();
  return w.Take();
}

std::string SerializeAddTagsInput(std::string_view resourceArn, const std::vector<Tag>& tags) {
  JsonWriter w(base::JsonEscape::kHtmlSafe);
  w.BeginObject().Key("ResourceArn").String(resourceArn);
  WriteTags(w, tags);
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
    if (v.VolumeSizeInGB) w.Key("VolumeSizeInGB").Int(*v.VolumeSizeInGB);
    if (v.ModelDataDownloadTimeoutInSeconds) {
      w.Key("ModelDataDownloadTimeoutInSeconds").Int(*v.ModelDataDownloadTimeoutInSeconds);
    }
    if (v.ContainerStartupHealthCheckTimeoutInSeconds) {
      w.Key("ContainerStartupHealthCheckTimeoutInSeconds")
          .Int(*v.ContainerStartupHealthCheckTimeoutInSeconds);
    }
    if (const auto& scaling = v.ManagedInstanceScaling) {
      w.Key("ManagedInstanceScaling").BeginObject();
      OptionalString(w, "Status", scaling->Status);
      OptionalInt(w, "MinInstanceCount", scaling->MinInstanceCount);
      OptionalInt(w, "MaxInstanceCount", scaling->MaxInstanceCount);
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndArray();
  if (input.DataCaptureConfig) WriteDataCaptureConfig(w, *input.DataCaptureConfig);
  WriteTags(w, input.Tags);
  OptionalString(w, "KmsKeyId", input.KmsKeyId);
  if (input.AsyncInferenceConfig) WriteAsyncInferenceConfig(w, *input.AsyncInferenceConfig);
  OptionalString(w, "ExecutionRoleArn", input.ExecutionRoleArn);
  w.EndObject();
  return w.Take();
}

}  // namespace plrai::client
