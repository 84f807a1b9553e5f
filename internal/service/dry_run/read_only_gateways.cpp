// The gateways of a dry run: reads pass, writes are refused before anything is sent.
#include "internal/service/dry_run/read_only_gateways.hpp"

#include <fmt/format.h>

#include "internal/service/dry_run.hpp"

namespace plrai::service::dry_run {

base::Error WriteRefused(std::string_view service, std::string_view operation) {
  return base::Error(fmt::format("{} {} was not sent: {} is true, and a dry run sends only reads",
                                 service, operation, kDryRunVariable));
}

namespace {
constexpr char kSagemaker[] = "SageMaker";
constexpr char kAutoscaling[] = "Application Auto Scaling";
}  // namespace

base::Status ReadOnlySagemaker::CreateEndpoint(const base::Context&, std::string_view,
                                               std::string_view) {
  return base::Fail(WriteRefused(kSagemaker, "CreateEndpoint"));
}
base::Result<std::string> ReadOnlySagemaker::CreateEndpointConfig(
    const base::Context&, const client::CreateEndpointConfigInput&) {
  return base::Fail(WriteRefused(kSagemaker, "CreateEndpointConfig"));
}
base::Result<std::string> ReadOnlySagemaker::CreateModel(const base::Context&,
                                                         const client::CreateModelInput&) {
  return base::Fail(WriteRefused(kSagemaker, "CreateModel"));
}
base::Result<client::DescribeEndpointResult> ReadOnlySagemaker::DescribeEndpoint(
    const base::Context& ctx, const client::DescribeEndpointInput& dei) {
  return inner_->DescribeEndpoint(ctx, dei);
}
base::Result<client::DescribeEndpointConfigResult> ReadOnlySagemaker::DescribeEndpointConfig(
    const base::Context& ctx, const client::DescribeEndpointConfigInput& deci) {
  return inner_->DescribeEndpointConfig(ctx, deci);
}
base::Result<client::DescribeModelResult> ReadOnlySagemaker::DescribeModel(
    const base::Context& ctx, const client::DescribeModelInput& dmi) {
  return inner_->DescribeModel(ctx, dmi);
}
base::Result<client::ListEndpointsPage> ReadOnlySagemaker::ListEndpointsWithEndpointNameContains(
    const base::Context& ctx, std::string_view EndpointNameContains,
    const std::optional<std::string>& nextToken) {
  return inner_->ListEndpointsWithEndpointNameContains(ctx, EndpointNameContains, nextToken);
}
base::Result<std::vector<client::ModelPackageSummary>>
ReadOnlySagemaker::ListModelPackagesSortedByLatestCreationTime(
    const base::Context& ctx, std::string_view modelPackageGroupName) {
  return inner_->ListModelPackagesSortedByLatestCreationTime(ctx, modelPackageGroupName);
}
base::Result<client::ModelPackagesPage> ReadOnlySagemaker::ListModelPackages(
    const base::Context& ctx, std::string_view modelPackageGroupName,
    const std::optional<std::string>& nextToken) {
  return inner_->ListModelPackages(ctx, modelPackageGroupName, nextToken);
}
base::Status ReadOnlySagemaker::UpdateEndoint(const base::Context&, std::string_view,
                                              std::string_view,
                                              const client::UpdateEndpointOptions&) {
  return base::Fail(WriteRefused(kSagemaker, "UpdateEndpoint"));
}
base::Result<client::ListEndpointConfigsPage> ReadOnlySagemaker::ListEndpointConfigs(
    const base::Context& ctx, std::string_view nameContains,
    const std::optional<std::string>& nextToken) {
  return inner_->ListEndpointConfigs(ctx, nameContains, nextToken);
}
base::Result<client::ListTagsPage> ReadOnlySagemaker::ListTags(
    const base::Context& ctx, std::string_view resourceArn,
    const std::optional<std::string>& nextToken) {
  return inner_->ListTags(ctx, resourceArn, nextToken);
}
base::Status ReadOnlySagemaker::AddTags(const base::Context&, std::string_view,
                                        const std::vector<client::Tag>&) {
  return base::Fail(WriteRefused(kSagemaker, "AddTags"));
}
base::Status ReadOnlySagemaker::DeleteEndpointConfig(const base::Context&, std::string_view) {
  return base::Fail(WriteRefused(kSagemaker, "DeleteEndpointConfig"));
}
base::Status ReadOnlySagemaker::DeleteModel(const base::Context&, std::string_view) {
  return base::Fail(WriteRefused(kSagemaker, "DeleteModel"));
}
base::Status ReadOnlySagemaker::DeleteEndpoint(const base::Context&, std::string_view) {
  return base::Fail(WriteRefused(kSagemaker, "DeleteEndpoint"));
}
base::Result<std::string> ReadOnlySagemaker::CreateInferenceComponent(
    const base::Context&, const client::CreateInferenceComponentInput&) {
  return base::Fail(WriteRefused(kSagemaker, "CreateInferenceComponent"));
}
base::Result<std::string> ReadOnlySagemaker::UpdateInferenceComponent(
    const base::Context&, const client::UpdateInferenceComponentInput&) {
  return base::Fail(WriteRefused(kSagemaker, "UpdateInferenceComponent"));
}
base::Result<client::DescribeInferenceComponentResult>
ReadOnlySagemaker::DescribeInferenceComponent(const base::Context& ctx,
                                              std::string_view inferenceComponentName) {
  return inner_->DescribeInferenceComponent(ctx, inferenceComponentName);
}
base::Status ReadOnlySagemaker::DeleteInferenceComponent(const base::Context&, std::string_view) {
  return base::Fail(WriteRefused(kSagemaker, "DeleteInferenceComponent"));
}
base::Result<client::ListInferenceComponentsPage> ReadOnlySagemaker::ListInferenceComponents(
    const base::Context& ctx, std::string_view endpointName,
    const std::optional<std::string>& nextToken) {
  return inner_->ListInferenceComponents(ctx, endpointName, nextToken);
}

base::Result<std::optional<client::ScalableTarget>> ReadOnlyAutoscaling::DescribeScalableTarget(
    const base::Context& ctx, std::string_view resourceId) {
  return inner_->DescribeScalableTarget(ctx, resourceId);
}
base::Result<std::vector<client::ScalingPolicy>> ReadOnlyAutoscaling::DescribeScalingPolicies(
    const base::Context& ctx, std::string_view resourceId) {
  return inner_->DescribeScalingPolicies(ctx, resourceId);
}
base::Result<std::vector<client::ScheduledAction>> ReadOnlyAutoscaling::DescribeScheduledActions(
    const base::Context& ctx, std::string_view resourceId) {
  return inner_->DescribeScheduledActions(ctx, resourceId);
}
base::Status ReadOnlyAutoscaling::PutScheduledAction(const base::Context&,
                                                     const client::ScheduledAction&) {
  return base::Fail(WriteRefused(kAutoscaling, "PutScheduledAction"));
}
base::Status ReadOnlyAutoscaling::RegisterScalableTarget(const base::Context&,
                                                         const client::ScalableTarget&) {
  return base::Fail(WriteRefused(kAutoscaling, "RegisterScalableTarget"));
}
base::Result<std::string> ReadOnlyAutoscaling::PutScalingPolicy(const base::Context&,
                                                                const client::ScalingPolicy&) {
  return base::Fail(WriteRefused(kAutoscaling, "PutScalingPolicy"));
}
base::Status ReadOnlyAutoscaling::DeregisterScalableTarget(const base::Context&, std::string_view) {
  return base::Fail(WriteRefused(kAutoscaling, "DeregisterScalableTarget"));
}

base::Result<std::vector<client::AlarmSummary>> ReadOnlyCloudWatch::DescribeAlarms(
    const base::Context& ctx, const std::vector<std::string>& alarmNames) {
  return inner_->DescribeAlarms(ctx, alarmNames);
}
base::Result<std::vector<client::MetricAlarm>> ReadOnlyCloudWatch::DescribeAlarmsWithActionPrefix(
    const base::Context& ctx, std::string_view actionPrefix) {
  return inner_->DescribeAlarmsWithActionPrefix(ctx, actionPrefix);
}
base::Status ReadOnlyCloudWatch::PutMetricAlarm(const base::Context&, const client::MetricAlarm&) {
  return base::Fail(WriteRefused("CloudWatch", "PutMetricAlarm"));
}

base::Result<client::InvokeEndpointOutput> ReadOnlyRuntime::InvokeEndpoint(
    const base::Context&, const client::InvokeEndpointInput&) {
  return base::Fail(WriteRefused(client::kSagemakerRuntimeService, "InvokeEndpoint"));
}

base::Status ReadOnlyTracker::UpsertComponent(const base::Context&, entity::ComponentStatus) {
  return base::Fail(WriteRefused("the release tracker", "PUT /release-agent/v1/component"));
}
base::Status ReadOnlyTracker::UpsertRelease(const base::Context&, entity::Release) {
  return base::Fail(WriteRefused("the release tracker", "PUT /release-agent/v1/release"));
}

}  // namespace plrai::service::dry_run
