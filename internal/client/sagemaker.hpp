#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/autoscaling.hpp"
#include "internal/client/cloudwatch.hpp"

// The gateway to the SageMaker API: twenty-one narrow operations over our own AWS client, with
// credentials from exchanging the CI job's OIDC token for a role's (STS web identity).
namespace plrai::client {

// SageMaker's own request and answer shapes, named by their API fields and written in the API's
// member order. An unset optional member, or an empty list or map, is not sent.

struct ContainerDefinition {
  std::optional<std::string> Image{};
  std::optional<std::string> ModelPackageName{};
  // Sent before ModelPackageName, as the API orders them.
  std::map<std::string, std::string> Environment{};
};

struct Tag {
  std::string Key{};
  std::string Value{};
};

// The subnets and security groups of the VPC a model's containers run in.
struct VpcConfig {
  std::vector<std::string> SecurityGroupIds{};
  std::vector<std::string> Subnets{};
  bool operator==(const VpcConfig&) const = default;
};

struct CreateModelInput {
  std::string ModelName{};
  std::optional<ContainerDefinition> PrimaryContainer{};
  std::vector<ContainerDefinition> Containers{};
  std::optional<std::string> ExecutionRoleArn{};
  std::vector<Tag> Tags{};
  std::optional<client::VpcConfig> VpcConfig{};
  std::optional<bool> EnableNetworkIsolation{};
};

// A serverless variant has this instead of an instance type and count.
struct ProductionVariantServerlessConfig {
  int32_t MemorySizeInMB = 0;
  int32_t MaxConcurrency = 0;
  std::optional<int32_t> ProvisionedConcurrency{};
  bool operator==(const ProductionVariantServerlessConfig&) const = default;
};

// SageMaker adds and removes an inference-component endpoint's instances, between the two counts,
// as its components' copies need them.
struct ProductionVariantManagedInstanceScaling {
  std::optional<std::string> Status{};  // "ENABLED" or "DISABLED"
  std::optional<int32_t> MinInstanceCount{};
  std::optional<int32_t> MaxInstanceCount{};
  bool operator==(const ProductionVariantManagedInstanceScaling&) const = default;
};

// A variant without ModelName hosts inference components instead of a model.
struct ProductionVariant {
  std::string VariantName{};
  std::optional<std::string> ModelName{};
  std::optional<int32_t> InitialInstanceCount{};
  std::optional<std::string> InstanceType{};
  std::optional<float> InitialVariantWeight{};
  std::optional<ProductionVariantServerlessConfig> ServerlessConfig{};
  std::optional<int32_t> VolumeSizeInGB{};
  std::optional<int32_t> ModelDataDownloadTimeoutInSeconds{};
  std::optional<int32_t> ContainerStartupHealthCheckTimeoutInSeconds{};
  std::optional<ProductionVariantManagedInstanceScaling> ManagedInstanceScaling{};
};

struct CaptureOption {
  std::string CaptureMode{};  // "Input", "Output" or "InputAndOutput"
  bool operator==(const CaptureOption&) const = default;
};

struct DataCaptureConfig {
  std::optional<bool> EnableCapture{};
  int32_t InitialSamplingPercentage = 0;
  std::string DestinationS3Uri{};
  std::optional<std::string> KmsKeyId{};
  std::vector<CaptureOption> CaptureOptions{};
  bool operator==(const DataCaptureConfig&) const = default;
};

struct AsyncInferenceClientConfig {
  std::optional<int32_t> MaxConcurrentInvocationsPerInstance{};
  bool operator==(const AsyncInferenceClientConfig&) const = default;
};

struct AsyncInferenceNotificationConfig {
  std::optional<std::string> SuccessTopic{};
  std::optional<std::string> ErrorTopic{};
  bool operator==(const AsyncInferenceNotificationConfig&) const = default;
};

struct AsyncInferenceOutputConfig {
  std::optional<std::string> KmsKeyId{};
  std::optional<std::string> S3OutputPath{};
  std::optional<AsyncInferenceNotificationConfig> NotificationConfig{};
  std::optional<std::string> S3FailurePath{};
  bool operator==(const AsyncInferenceOutputConfig&) const = default;
};

struct AsyncInferenceConfig {
  std::optional<AsyncInferenceClientConfig> ClientConfig{};
  AsyncInferenceOutputConfig OutputConfig{};
  bool operator==(const AsyncInferenceConfig&) const = default;
};

// SageMaker Clarify's explainer in front of the model, the one kind of explainer there is. Only
// whether a configuration has one is read: this tool never creates one.
struct ExplainerConfig {
  bool operator==(const ExplainerConfig&) const = default;
};

struct CreateEndpointConfigInput {
  std::string EndpointConfigName{};
  std::vector<ProductionVariant> ProductionVariants{};
  std::vector<Tag> Tags{};
  // Sent in the API's order: DataCaptureConfig after the variants, the other two after the tags.
  std::optional<client::DataCaptureConfig> DataCaptureConfig{};
  std::optional<std::string> KmsKeyId{};
  std::optional<client::AsyncInferenceConfig> AsyncInferenceConfig{};
  // The role an endpoint of inference components pulls its components' images and artifacts
  // with; sent last, as the API orders it.
  std::optional<std::string> ExecutionRoleArn{};
};

struct DescribeEndpointInput {
  std::string EndpointName{};
};

// Either member may be missing from SageMaker's answer.
struct ModelPackageSummary {
  std::optional<std::string> ModelPackageGroupName{};
  std::optional<int32_t> ModelPackageVersion{};
  std::optional<std::string> ModelPackageArn{};
  std::optional<std::string> ModelPackageStatus{};
  std::optional<std::string> ModelApprovalStatus{};
};

struct EndpointSummary {
  std::string EndpointName{};
  std::string EndpointArn{};
  std::string EndpointStatus{};
};

// One page of ListEndpoints; NextToken is set when SageMaker has more.
struct ListEndpointsPage {
  std::vector<EndpointSummary> Endpoints{};
  std::optional<std::string> NextToken{};
};

struct DescribeModelInput {
  std::string ModelName{};
};

// The members of DescribeModel's answer that tell what a model serves.
struct DescribeModelResult {
  std::string ModelArn{};
  // Unset also when the answer holds an empty object, as for a model made of Containers alone.
  std::optional<ContainerDefinition> PrimaryContainer{};
  // Only Image, ModelPackageName and Environment are read.
  std::vector<ContainerDefinition> Containers{};
  std::optional<std::string> ExecutionRoleArn{};
  std::optional<client::VpcConfig> VpcConfig{};
  // Unset when the answer leaves it out, which SageMaker does for a model without isolation.
  std::optional<bool> EnableNetworkIsolation{};
};

struct DescribeEndpointConfigInput {
  std::string EndpointConfigName{};
};

// Each variant with the members CreateEndpointConfig sends, the configuration's members that it
// may send, and whether it has an explainer. A member the answer lacks, or holds empty, is unset.
struct DescribeEndpointConfigResult {
  std::string EndpointConfigArn{};
  std::vector<ProductionVariant> ProductionVariants{};
  std::optional<client::DataCaptureConfig> DataCaptureConfig{};
  std::optional<std::string> KmsKeyId{};
  std::optional<client::AsyncInferenceConfig> AsyncInferenceConfig{};
  std::optional<client::ExplainerConfig> ExplainerConfig{};
  std::optional<std::string> ExecutionRoleArn{};
};

// One phase a variant of a deployment under way is in: "Creating", "Updating",
// "ActivatingTraffic", "Baking", "Deleting", exactly as sent.
struct ProductionVariantStatus {
  std::string Status{};
  std::optional<std::string> StatusMessage{};
  bool operator==(const ProductionVariantStatus&) const = default;
};

struct PendingProductionVariantSummary {
  std::string VariantName{};
  std::vector<ProductionVariantStatus> VariantStatus{};
  bool operator==(const PendingProductionVariantSummary&) const = default;
};

// The configuration SageMaker is rolling the endpoint out to, while it does so.
struct PendingDeployment {
  std::string EndpointConfigName{};
  std::vector<PendingProductionVariantSummary> ProductionVariants{};
  bool operator==(const PendingDeployment&) const = default;
};

struct DescribeEndpointResult {
  std::string EndpointStatus{};  // exactly as SageMaker sends it: "Creating", "InService", ...
  std::string EndpointArn{};
  std::optional<std::string> EndpointConfigName{};
  std::optional<std::string> FailureReason{};  // sent by SageMaker when the endpoint failed
  // Set while a deployment is under way and SageMaker names its configuration.
  std::optional<PendingDeployment> PendingDeploymentSummary{};
};

// UpdateEndpoint's rollout members (DeploymentConfig and the variant-property retention).

struct CapacitySize {
  std::string Type{};  // "INSTANCE_COUNT" or "CAPACITY_PERCENT"
  int32_t Value = 0;
};

struct TrafficRoutingConfig {
  std::string Type{};  // "ALL_AT_ONCE", "CANARY" or "LINEAR"
  int32_t WaitIntervalInSeconds = 0;
  std::optional<CapacitySize> CanarySize{};
  std::optional<CapacitySize> LinearStepSize{};
};

struct BlueGreenUpdatePolicy {
  TrafficRoutingConfig TrafficRoutingConfiguration{};
  std::optional<int32_t> TerminationWaitInSeconds{};
  std::optional<int32_t> MaximumExecutionTimeoutInSeconds{};
};

struct RollingUpdatePolicy {
  CapacitySize MaximumBatchSize{};
  int32_t WaitIntervalInSeconds = 0;
  std::optional<int32_t> MaximumExecutionTimeoutInSeconds{};
  std::optional<CapacitySize> RollbackMaximumBatchSize{};
};

struct Alarm {
  std::string AlarmName{};
};

struct AutoRollbackConfig {
  std::vector<Alarm> Alarms{};
};

// At most one of the two policies is set.
struct DeploymentConfig {
  std::optional<client::BlueGreenUpdatePolicy> BlueGreenUpdatePolicy{};
  std::optional<client::RollingUpdatePolicy> RollingUpdatePolicy{};
  std::optional<AutoRollbackConfig> AutoRollbackConfiguration{};
};

struct VariantProperty {
  std::string VariantPropertyType{};  // "DesiredInstanceCount", "DesiredWeight", ...
};

// What UpdateEndpoint sends besides the two names; all unset sends the names alone.
struct UpdateEndpointOptions {
  std::optional<bool> RetainAllVariantProperties{};
  std::vector<VariantProperty> ExcludeRetainedVariantProperties{};
  std::optional<client::DeploymentConfig> DeploymentConfig{};
};

// One endpoint configuration as ListEndpointConfigs lists it.
struct EndpointConfigSummary {
  std::string EndpointConfigName{};
  std::string EndpointConfigArn{};  // empty when the answer has none
  // Seconds since the Unix epoch, as SageMaker sends it; unset when the answer has no number.
  std::optional<double> CreationTime{};
};

// One page of ListEndpointConfigs; NextToken is set when SageMaker has more. SageMaker filters
// after it cuts the page, so a page may be short, or empty, and still have a NextToken.
struct ListEndpointConfigsPage {
  std::vector<EndpointConfigSummary> EndpointConfigs{};
  std::optional<std::string> NextToken{};
};

// One page of ListModelPackages over every approval status; NextToken is set when SageMaker has
// more.
struct ModelPackagesPage {
  std::vector<ModelPackageSummary> ModelPackages{};
  std::optional<std::string> NextToken{};
};

// One page of a resource's tags.
struct ListTagsPage {
  std::vector<Tag> Tags{};
  std::optional<std::string> NextToken{};
};

// An inference component: one model hosted on an endpoint made for components, with the share of
// an instance each copy takes.

struct InferenceComponentComputeResourceRequirements {
  std::optional<double> NumberOfCpuCoresRequired{};
  std::optional<double> NumberOfAcceleratorDevicesRequired{};
  int32_t MinMemoryRequiredInMb = 0;
  bool operator==(const InferenceComponentComputeResourceRequirements&) const = default;
};

struct InferenceComponentSpec {
  std::optional<std::string> ModelName{};
  InferenceComponentComputeResourceRequirements ComputeResourceRequirements{};
  bool operator==(const InferenceComponentSpec&) const = default;
};

struct InferenceComponentRuntimeConfig {
  int32_t CopyCount = 0;
  bool operator==(const InferenceComponentRuntimeConfig&) const = default;
};

struct CreateInferenceComponentInput {
  std::string InferenceComponentName{};
  std::string EndpointName{};
  std::optional<std::string> VariantName{};
  InferenceComponentSpec Spec{};
  InferenceComponentRuntimeConfig RuntimeConfig{};
  std::vector<Tag> Tags{};
};

// A new model, new resources or another number of copies for a component; what is unset stays.
struct UpdateInferenceComponentInput {
  std::string InferenceComponentName{};
  std::optional<InferenceComponentSpec> Spec{};
  std::optional<InferenceComponentRuntimeConfig> RuntimeConfig{};
};

// The members of DescribeInferenceComponent's answer the steps read. A missing member is unset.
struct DescribeInferenceComponentResult {
  std::string InferenceComponentName{};
  std::string InferenceComponentArn{};
  std::string EndpointName{};
  std::optional<std::string> VariantName{};
  std::optional<std::string> FailureReason{};
  // Only ModelName and the compute resources are read.
  std::optional<InferenceComponentSpec> Spec{};
  std::optional<int32_t> DesiredCopyCount{};
  std::optional<int32_t> CurrentCopyCount{};
  // "Creating", "Updating", "InService", "Failed", "Deleting", exactly as sent; empty if absent.
  std::string InferenceComponentStatus{};
};

struct InferenceComponentSummary {
  std::string InferenceComponentName{};
  std::string InferenceComponentArn{};
  std::string EndpointName{};
  std::string InferenceComponentStatus{};  // empty when the answer has none
};

// One page of ListInferenceComponents; NextToken is set when SageMaker has more.
struct ListInferenceComponentsPage {
  std::vector<InferenceComponentSummary> InferenceComponents{};
  std::optional<std::string> NextToken{};
};

// Each operation sends exactly one SageMaker request. Errors of the AWS client (a SageMaker error
// answer, a failed credentials exchange, no answer) pass up unchanged; the gateway's own are the
// fixed "internal: ..." texts. On failure nothing is written.
class Sagemaker {
 public:
  virtual ~Sagemaker() = default;

  // Writes "Creating endpoint ARN: <arn>".
  [[nodiscard]] virtual base::Status CreateEndpoint(const base::Context& ctx,
                                                    std::string_view endpointName,
                                                    std::string_view endpointConfigName) = 0;
  // The new configuration's ARN.
  [[nodiscard]] virtual base::Result<std::string> CreateEndpointConfig(
      const base::Context& ctx, const CreateEndpointConfigInput& mci) = 0;
  // The new model's ARN.
  [[nodiscard]] virtual base::Result<std::string> CreateModel(const base::Context& ctx,
                                                              const CreateModelInput& mi) = 0;
  [[nodiscard]] virtual base::Result<DescribeEndpointResult> DescribeEndpoint(
      const base::Context& ctx, const DescribeEndpointInput& dei) = 0;
  [[nodiscard]] virtual base::Result<DescribeEndpointConfigResult> DescribeEndpointConfig(
      const base::Context& ctx, const DescribeEndpointConfigInput& deci) = 0;
  [[nodiscard]] virtual base::Result<DescribeModelResult> DescribeModel(
      const base::Context& ctx, const DescribeModelInput& dmi) = 0;
  // Endpoints whose name contains the text (a substring match done by SageMaker). The first page
  // is asked for with NameContains alone; pass a page's NextToken to get the next one. One page a
  // call: the walk over the pages is service::SagemakerImpl::EndpointExists.
  [[nodiscard]] virtual base::Result<ListEndpointsPage> ListEndpointsWithEndpointNameContains(
      const base::Context& ctx, std::string_view EndpointNameContains,
      const std::optional<std::string>& nextToken) = 0;
  // The approved packages of the group, newest first; SageMaker's first page only.
  [[nodiscard]] virtual base::Result<std::vector<ModelPackageSummary>>
  ListModelPackagesSortedByLatestCreationTime(const base::Context& ctx,
                                              std::string_view modelPackageGroupName) = 0;
  // The group's packages of every approval status, newest first, up to 100 a page. The first
  // page is asked for without a token; pass a page's NextToken to get the next one.
  [[nodiscard]] virtual base::Result<ModelPackagesPage> ListModelPackages(
      const base::Context& ctx, std::string_view modelPackageGroupName,
      const std::optional<std::string>& nextToken) = 0;
  // Writes "Updating endpoint ARN: <arn>". `options` adds the rollout members that are set.
  [[nodiscard]] virtual base::Status UpdateEndoint(const base::Context& ctx,
                                                   std::string_view endpointName,
                                                   std::string_view endpointConfigName,
                                                   const UpdateEndpointOptions& options) = 0;
  // Endpoint configurations whose name contains the text, newest first, up to 100 a page. The
  // first page is asked for without a token; pass a page's NextToken to get the next one.
  [[nodiscard]] virtual base::Result<ListEndpointConfigsPage> ListEndpointConfigs(
      const base::Context& ctx, std::string_view nameContains,
      const std::optional<std::string>& nextToken) = 0;
  // One page of the tags of the resource with this ARN.
  [[nodiscard]] virtual base::Result<ListTagsPage> ListTags(
      const base::Context& ctx, std::string_view resourceArn,
      const std::optional<std::string>& nextToken) = 0;
  // Adds `tags` to the resource with this ARN, replacing the values of keys it has; writes
  // nothing.
  [[nodiscard]] virtual base::Status AddTags(const base::Context& ctx, std::string_view resourceArn,
                                             const std::vector<Tag>& tags) = 0;
  // The three deletes write nothing; SageMaker's answer carries no members.
  [[nodiscard]] virtual base::Status DeleteEndpointConfig(const base::Context& ctx,
                                                          std::string_view endpointConfigName) = 0;
  [[nodiscard]] virtual base::Status DeleteModel(const base::Context& ctx,
                                                 std::string_view modelName) = 0;
  // Starts the deletion: the endpoint is Deleting until SageMaker no longer knows it.
  [[nodiscard]] virtual base::Status DeleteEndpoint(const base::Context& ctx,
                                                    std::string_view endpointName) = 0;
  // The new component's ARN; writes nothing.
  [[nodiscard]] virtual base::Result<std::string> CreateInferenceComponent(
      const base::Context& ctx, const CreateInferenceComponentInput& input) = 0;
  // The component's ARN; writes nothing.
  [[nodiscard]] virtual base::Result<std::string> UpdateInferenceComponent(
      const base::Context& ctx, const UpdateInferenceComponentInput& input) = 0;
  [[nodiscard]] virtual base::Result<DescribeInferenceComponentResult> DescribeInferenceComponent(
      const base::Context& ctx, std::string_view inferenceComponentName) = 0;
  // Writes nothing; SageMaker's answer carries no members.
  [[nodiscard]] virtual base::Status DeleteInferenceComponent(
      const base::Context& ctx, std::string_view inferenceComponentName) = 0;
  // The components of the endpoint named exactly `endpointName`, up to 100 a page. The first page
  // is asked for without a token; pass a page's NextToken to get the next one.
  [[nodiscard]] virtual base::Result<ListInferenceComponentsPage> ListInferenceComponents(
      const base::Context& ctx, std::string_view endpointName,
      const std::optional<std::string>& nextToken) = 0;
};

// Builds the gateway for `regionName` with credentials of `roleARN` from exchanging
// `webIdentityToken` (session name "assume-role"), from the shared AWS configuration as `env`
// gives it; sends no request. Fails only when that configuration cannot be loaded, with that
// error unchanged. The token is redacted from every text SageMaker sends back.
[[nodiscard]] base::Result<std::unique_ptr<Sagemaker>> NewSagemaker(
    const base::Context& ctx, std::string_view regionName, std::string_view roleARN,
    std::string_view webIdentityToken, base::EnvLookup env);
// As above; a set `sessionDurationSeconds` is sent as DurationSeconds at every exchange, and
// `alsoRedacted` (the release tracker's token) is redacted as the token is.
[[nodiscard]] base::Result<std::unique_ptr<Sagemaker>> NewSagemaker(
    const base::Context& ctx, std::string_view regionName, std::string_view roleARN,
    std::string_view webIdentityToken, base::EnvLookup env,
    std::optional<int32_t> sessionDurationSeconds, std::vector<std::string> alsoRedacted = {});

// The gateways of one run over one transport and one set of credentials, so that the token is
// exchanged once for all of them.
struct AwsSession;
struct AwsGateways {
  std::unique_ptr<Sagemaker> sagemaker;
  std::unique_ptr<CloudWatch> cloudwatch;
  std::unique_ptr<Autoscaling> autoscaling;
  // What they share, for a client built later (SageMaker Runtime's, aws_session.hpp).
  std::shared_ptr<const AwsSession> session;
};
// As NewSagemaker, with CloudWatch and Application Auto Scaling beside it.
[[nodiscard]] base::Result<AwsGateways> NewAwsGateways(
    const base::Context& ctx, std::string_view regionName, std::string_view roleARN,
    std::string_view webIdentityToken, base::EnvLookup env,
    std::optional<int32_t> sessionDurationSeconds, std::vector<std::string> alsoRedacted = {});

}  // namespace plrai::client
