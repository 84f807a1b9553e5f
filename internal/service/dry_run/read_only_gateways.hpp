#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/client/autoscaling.hpp"
#include "internal/client/cloudwatch.hpp"
#include "internal/client/release_tracker_client.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/client/sagemaker_runtime.hpp"

// The gateways of a dry run: every read passes through to the real gateway, every write is refused
// without a byte sent. The steps stop short of their writes themselves; this is what makes sure
// that no option, present or future, sends one by mistake.
namespace plrai::service::dry_run {

// The error of a write refused: "<service> <operation> was not sent: PLRAI_DRY_RUN is true, and
// a dry run sends only reads".
[[nodiscard]] base::Error WriteRefused(std::string_view service, std::string_view operation);

class ReadOnlySagemaker final : public client::Sagemaker {
 public:
  explicit ReadOnlySagemaker(std::shared_ptr<client::Sagemaker> inner) : inner_(std::move(inner)) {}

  base::Status CreateEndpoint(const base::Context& ctx, std::string_view endpointName,
                              std::string_view endpointConfigName) override;
  base::Result<std::string> CreateEndpointConfig(
      const base::Context& ctx, const client::CreateEndpointConfigInput& mci) override;
  base::Result<std::string> CreateModel(const base::Context& ctx,
                                        const client::CreateModelInput& mi) override;
  base::Result<client::DescribeEndpointResult> DescribeEndpoint(
      const base::Context& ctx, const client::DescribeEndpointInput& dei) override;
  base::Result<client::DescribeEndpointConfigResult> DescribeEndpointConfig(
      const base::Context& ctx, const client::DescribeEndpointConfigInput& deci) override;
  base::Result<client::DescribeModelResult> DescribeModel(
      const base::Context& ctx, const client::DescribeModelInput& dmi) override;
  base::Result<client::ListEndpointsPage> ListEndpointsWithEndpointNameContains(
      const base::Context& ctx, std::string_view EndpointNameContains,
      const std::optional<std::string>& nextToken) override;
  base::Result<std::vector<client::ModelPackageSummary>>
  ListModelPackagesSortedByLatestCreationTime(const base::Context& ctx,
                                              std::string_view modelPackageGroupName) override;
  base::Result<client::ModelPackagesPage> ListModelPackages(
      const base::Context& ctx, std::string_view modelPackageGroupName,
      const std::optional<std::string>& nextToken) override;
  base::Status UpdateEndoint(const base::Context& ctx, std::string_view endpointName,
                             std::string_view endpointConfigName,
                             const client::UpdateEndpointOptions& options) override;
  base::Result<client::ListEndpointConfigsPage> ListEndpointConfigs(
      const base::Context& ctx, std::string_view nameContains,
      const std::optional<std::string>& nextToken) override;
  base::Result<client::ListTagsPage> ListTags(const base::Context& ctx,
                                              std::string_view resourceArn,
                                              const std::optional<std::string>& nextToken) override;
  base::Status AddTags(const base::Context& ctx, std::string_view resourceArn,
                       const std::vector<client::Tag>& tags) override;
  base::Status DeleteEndpointConfig(const base::Context& ctx,
                                    std::string_view endpointConfigName) override;
  base::Status DeleteModel(const base::Context& ctx, std::string_view modelName) override;
  base::Status DeleteEndpoint(const base::Context& ctx, std::string_view endpointName) override;
  base::Result<std::string> CreateInferenceComponent(
      const base::Context& ctx, const client::CreateInferenceComponentInput& input) override;
  base::Result<std::string> UpdateInferenceComponent(
      const base::Context& ctx, const client::UpdateInferenceComponentInput& input) override;
  base::Result<client::DescribeInferenceComponentResult> DescribeInferenceComponent(
      const base::Context& ctx, std::string_view inferenceComponentName) override;
  base::Status DeleteInferenceComponent(const base::Context& ctx,
                                        std::string_view inferenceComponentName) override;
  base::Result<client::ListInferenceComponentsPage> ListInferenceComponents(
      const base::Context& ctx, std::string_view endpointName,
      const std::optional<std::string>& nextToken) override;

 private:
  std::shared_ptr<client::Sagemaker> inner_;
};

class ReadOnlyAutoscaling final : public client::Autoscaling {
 public:
  explicit ReadOnlyAutoscaling(std::shared_ptr<client::Autoscaling> inner)
      : inner_(std::move(inner)) {}

  base::Result<std::optional<client::ScalableTarget>> DescribeScalableTarget(
      const base::Context& ctx, std::string_view resourceId) override;
  base::Result<std::vector<client::ScalingPolicy>> DescribeScalingPolicies(
      const base::Context& ctx, std::string_view resourceId) override;
  base::Result<std::vector<client::ScheduledAction>> DescribeScheduledActions(
      const base::Context& ctx, std::string_view resourceId) override;
  base::Status PutScheduledAction(const base::Context& ctx,
                                  const client::ScheduledAction& action) override;
  base::Status RegisterScalableTarget(const base::Context& ctx,
                                      const client::ScalableTarget& target) override;
  base::Result<std::string> PutScalingPolicy(const base::Context& ctx,
                                             const client::ScalingPolicy& policy) override;
  base::Status DeregisterScalableTarget(const base::Context& ctx,
                                        std::string_view resourceId) override;

 private:
  std::shared_ptr<client::Autoscaling> inner_;
};

class ReadOnlyCloudWatch final : public client::CloudWatch {
 public:
  explicit ReadOnlyCloudWatch(std::shared_ptr<client::CloudWatch> inner)
      : inner_(std::move(inner)) {}

  base::Result<std::vector<client::AlarmSummary>> DescribeAlarms(
      const base::Context& ctx, const std::vector<std::string>& alarmNames) override;
  base::Result<std::vector<client::MetricAlarm>> DescribeAlarmsWithActionPrefix(
      const base::Context& ctx, std::string_view actionPrefix) override;
  base::Status PutMetricAlarm(const base::Context& ctx, const client::MetricAlarm& alarm) override;

 private:
  std::shared_ptr<client::CloudWatch> inner_;
};

// InvokeEndpoint runs the model, and its answer may be billed or change what the model serves
// next: a dry run never sends it.
class ReadOnlyRuntime final : public client::SagemakerRuntime {
 public:
  base::Result<client::InvokeEndpointOutput> InvokeEndpoint(
      const base::Context& ctx, const client::InvokeEndpointInput& input) override;
};

// The tracker has no reads: a dry run reports nothing.
class ReadOnlyTracker final : public client::ReleaseTracker {
 public:
  base::Status UpsertComponent(const base::Context& ctx,
                               entity::ComponentStatus component) override;
  base::Status UpsertRelease(const base::Context& ctx, entity::Release release) override;
};

}  // namespace plrai::service::dry_run
