#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"

// Learning, as the endpoint step replaces it, which configuration a failed smoke test returns to.
namespace plrai::service::smoke_test {

// What the endpoint served before this run changed it, as ServedBeforeGateway learnt it.
struct ServedBefore {
  bool updated = false;  // the run updated the endpoint; false: it created it
  // The configuration to return to: none when the endpoint was in a failed state.
  std::optional<std::string> configuration;
  std::string status;
};

// The SageMaker gateway of the endpoint step with one DescribeEndpoint before its UpdateEndpoint,
// so the configuration that served before is known at the moment it is replaced. A describe
// that fails stops the update: a failed smoke test could not be rolled back, so the error says
// nothing was changed. Every other call is forwarded unchanged.
class ServedBeforeGateway : public client::Sagemaker {
 public:
  explicit ServedBeforeGateway(std::shared_ptr<client::Sagemaker> inner);

  // What was learnt at the first UpdateEndpoint or CreateEndpoint; absent before either.
  const std::optional<ServedBefore>& servedBefore() const { return servedBefore_; }
  // The gateway underneath, for requests that are not to be looked into (the rollback).
  client::Sagemaker& inner() { return *inner_; }

  [[nodiscard]] base::Status CreateEndpoint(const base::Context& ctx, std::string_view endpointName,
                                            std::string_view endpointConfigName) override;
  [[nodiscard]] base::Result<std::string> CreateEndpointConfig(
      const base::Context& ctx, const client::CreateEndpointConfigInput& mci) override;
  [[nodiscard]] base::Result<std::string> CreateModel(const base::Context& ctx,
                                                      const client::CreateModelInput& mi) override;
  [[nodiscard]] base::Result<client::DescribeEndpointResult> DescribeEndpoint(
      const base::Context& ctx, const client::DescribeEndpointInput& dei) override;
  [[nodiscard]] base::Result<client::DescribeEndpointConfigResult> DescribeEndpointConfig(
      const base::Context& ctx, const client::DescribeEndpointConfigInput& deci) override;
  [[nodiscard]] base::Result<client::DescribeModelResult> DescribeModel(
      const base::Context& ctx, const client::DescribeModelInput& dmi) override;
  [[nodiscard]] base::Result<client::ListEndpointsPage> ListEndpointsWithEndpointNameContains(
      const base::Context& ctx, std::string_view EndpointNameContains,
      const std::optional<std::string>& nextToken) override;
  [[nodiscard]] base::Result<std::vector<client::ModelPackageSummary>>
  ListModelPackagesSortedByLatestCreationTime(const base::Context& ctx,
                                              std::string_view modelPackageGroupName) override;
  [[nodiscard]] base::Result<client::ModelPackagesPage> ListModelPackages(
      const base::Context& ctx, std::string_view modelPackageGroupName,
      const std::optional<std::string>& nextToken) override;
  [[nodiscard]] base::Status UpdateEndoint(const base::Context& ctx, std::string_view endpointName,
                                           std::string_view endpointConfigName,
                                           const client::UpdateEndpointOptions& options) override;
  [[nodiscard]] base::Result<client::ListEndpointConfigsPage> ListEndpointConfigs(
      const base::Context& ctx, std::string_view nameContains,
      const std::optional<std::string>& nextToken) override;
  [[nodiscard]] base::Status AddTags(const base::Context& ctx, std::string_view resourceArn,
                                     const std::vector<client::Tag>& tags) override;
  [[nodiscard]] base::Result<client::ListTagsPage> ListTags(
      const base::Context& ctx, std::string_view resourceArn,
      const std::optional<std::string>& nextToken) override;
  [[nodiscard]] base::Status DeleteEndpointConfig(const base::Context& ctx,
                                                  std::string_view endpointConfigName) override;
  [[nodiscard]] base::Status DeleteModel(const base::Context& ctx,
                                         std::string_view modelName) override;
  [[nodiscard]] base::Status DeleteEndpoint(const base::Context& ctx,
                                            std::string_view endpointName) override;
  [[nodiscard]] base::Result<std::string> CreateInferenceComponent(
      const base::Context& ctx, const client::CreateInferenceComponentInput& input) override;
  [[nodiscard]] base::Result<std::string> UpdateInferenceComponent(
      const base::Context& ctx, const client::UpdateInferenceComponentInput& input) override;
  [[nodiscard]] base::Result<client::DescribeInferenceComponentResult> DescribeInferenceComponent(
      const base::Context& ctx, std::string_view inferenceComponentName) override;
  [[nodiscard]] base::Status DeleteInferenceComponent(
      const base::Context& ctx, std::string_view inferenceComponentName) override;
  [[nodiscard]] base::Result<client::ListInferenceComponentsPage> ListInferenceComponents(
      const base::Context& ctx, std::string_view endpointName,
      const std::optional<std::string>& nextToken) override;

 private:
  std::shared_ptr<client::Sagemaker> inner_;
  std::optional<ServedBefore> servedBefore_;
};

}  // namespace plrai::service::smoke_test
