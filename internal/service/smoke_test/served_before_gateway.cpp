// The gateway that notes what the endpoint served before this run's first update or create.
#include "internal/service/smoke_test/served_before_gateway.hpp"

#include <fmt/format.h>

#include <utility>

#include "internal/client/endpoint_status.hpp"

namespace plrai::service::smoke_test {

ServedBeforeGateway::ServedBeforeGateway(std::shared_ptr<client::Sagemaker> inner)
    : inner_(std::move(inner)) {}

base::Status ServedBeforeGateway::UpdateEndoint(const base::Context& ctx,
                                                std::string_view endpointName,
                                                std::string_view endpointConfigName,
                                                const client::UpdateEndpointOptions& options) {
  // What served before the run is what the first update replaced.
  if (servedBefore_) return inner_->UpdateEndoint(ctx, endpointName, endpointConfigName, options);
  auto described = inner_->DescribeEndpoint(ctx, {std::string(endpointName)});
  if (!described) {
    if (ctx.Err()) return base::Fail(std::move(described).error());
    return base::Fail(base::Error::Wrap(
        fmt::format("could not learn which endpoint configuration endpoint {} serves, which a "
                    "failed smoke test would return to, so it was not updated: ",
                    endpointName),
        std::move(described).error()));
  }
  ServedBefore before{true, described->EndpointConfigName, described->EndpointStatus};
  // A failed endpoint serves nothing worth returning to.
  if (client::IsFinalEndpointStatus(described->EndpointStatus)) before.configuration.reset();
  servedBefore_ = std::move(before);
  return inner_->UpdateEndoint(ctx, endpointName, endpointConfigName, options);
}

base::Status ServedBeforeGateway::CreateEndpoint(const base::Context& ctx,
                                                 std::string_view endpointName,
                                                 std::string_view endpointConfigName) {
  if (!servedBefore_) servedBefore_ = ServedBefore{};
  return inner_->CreateEndpoint(ctx, endpointName, endpointConfigName);
}

base::Result<std::string> ServedBeforeGateway::CreateEndpointConfig(
    const base::Context& ctx, const client::CreateEndpointConfigInput& mci) {
  return inner_->CreateEndpointConfig(ctx, mci);
}
base::Result<std::string> ServedBeforeGateway::CreateModel(const base::Context& ctx,
                                                           const client::CreateModelInput& mi) {
  return inner_->CreateModel(ctx, mi);
}
base::Result<client::DescribeEndpointResult> ServedBeforeGateway::DescribeEndpoint(
    const base::Context& ctx, const client::DescribeEndpointInput& dei) {
  return inner_->DescribeEndpoint(ctx, dei);
}
base::Result<client::DescribeEndpointConfigResult> ServedBeforeGateway::DescribeEndpointConfig(
    const base::Context& ctx, const client::DescribeEndpointConfigInput& deci) {
  return inner_->DescribeEndpointConfig(ctx, deci);
}
base::Result<client::DescribeModelResult> ServedBeforeGateway::DescribeModel(
    const base::Context& ctx, const client::DescribeModelInput& dmi) {
  return inner_->DescribeModel(ctx, dmi);
}
base::Result<client::ListEndpointsPage> ServedBeforeGateway::ListEndpointsWithEndpointNameContains(
    const base::Context& ctx, std::string_view EndpointNameContains,
    const std::optional<std::string>& nextToken) {
  return inner_->ListEndpointsWithEndpointNameContains(ctx, EndpointNameContains, nextToken);
}
base::Result<std::vector<client::ModelPackageSummary>>
ServedBeforeGateway::ListModelPackagesSortedByLatestCreationTime(
    const base::Context& ctx, std::string_view modelPackageGroupName) {
  return inner_->ListModelPackagesSortedByLatestCreationTime(ctx, modelPackageGroupName);
}
base::Result<client::ModelPackagesPage> ServedBeforeGateway::ListModelPackages(
    const base::Context& ctx, std::string_view modelPackageGroupName,
    const std::optional<std::string>& nextToken) {
  return inner_->ListModelPackages(ctx, modelPackageGroupName, nextToken);
}
base::Result<client::ListEndpointConfigsPage> ServedBeforeGateway::ListEndpointConfigs(
    const base::Context& ctx, std::string_view nameContains,
    const std::optional<std::string>& nextToken) {
  return inner_->ListEndpointConfigs(ctx, nameContains, nextToken);
}
base::Result<client::ListTagsPage> ServedBeforeGateway::ListTags(
    const base::Context& ctx, std::string_view resourceArn,
    const std::optional<std::string>& nextToken) {
  return inner_->ListTags(ctx, resourceArn, nextToken);
}
base::Status ServedBeforeGateway::AddTags(const base::Context& ctx, std::string_view resourceArn,
                                          const std::vector<client::Tag>& tags) {
  return inner_->AddTags(ctx, resourceArn, tags);
}
base::Status ServedBeforeGateway::DeleteEndpointConfig(const base::Context& ctx,
                                                       std::string_view endpointConfigName) {
  return inner_->DeleteEndpointConfig(ctx, endpointConfigName);
}
base::Status ServedBeforeGateway::DeleteModel(const base::Context& ctx,
                                              std::string_view modelName) {
  return inner_->DeleteModel(ctx, modelName);
}

base::Status ServedBeforeGateway::DeleteEndpoint(const base::Context& ctx,
                                                 std::string_view endpointName) {
  return inner_->DeleteEndpoint(ctx, endpointName);
}

base::Result<std::string> ServedBeforeGateway::CreateInferenceComponent(
    const base::Context& ctx, const client::CreateInferenceComponentInput& input) {
  return inner_->CreateInferenceComponent(ctx, input);
}

base::Result<std::string> ServedBeforeGateway::UpdateInferenceComponent(
    const base::Context& ctx, const client::UpdateInferenceComponentInput& input) {
  return inner_->UpdateInferenceComponent(ctx, input);
}

base::Result<client::DescribeInferenceComponentResult>
ServedBeforeGateway::DescribeInferenceComponent(const base::Context& ctx,
                                                std::string_view inferenceComponentName) {
  return inner_->DescribeInferenceComponent(ctx, inferenceComponentName);
}

base::Status ServedBeforeGateway::DeleteInferenceComponent(
    const base::Context& ctx, std::string_view inferenceComponentName) {
  return inner_->DeleteInferenceComponent(ctx, inferenceComponentName);
}

base::Result<client::ListInferenceComponentsPage> ServedBeforeGateway::ListInferenceComponents(
    const base::Context& ctx, std::string_view endpointName,
    const std::optional<std::string>& nextToken) {
  return inner_->ListInferenceComponents(ctx, endpointName, nextToken);
}

}  // namespace plrai::service::smoke_test
