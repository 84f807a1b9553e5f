#pragma once

// The gateway's implementation, for the gateway and its tests: callers use sagemaker.hpp.
//
// Where it is written, one concern a file, so that a new member or operation has one place to go:
// - sagemaker_requests.cpp: the request bodies (the Serialize* below, and those the operations
//   share, sagemaker_requests.hpp);
// - sagemaker_answers.cpp: reading the members of the answers (sagemaker_answers.hpp);
// - endpoint_shape_members.cpp: the shape members that both carry (serverless, data capture,
//   asynchronous inference, the container's environment);
// - sagemaker_models.cpp: the operations on models, endpoint configurations and model packages;
// - sagemaker_endpoints.cpp: the operations on endpoints;
// - sagemaker_cleanup.cpp: the listings and deletes that cleaning up uses;
// - sagemaker_components.cpp: the operations on inference components;
// - sagemaker.cpp: building the gateway, and the gateways beside it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/aws/json_rpc_client.hpp"
#include "internal/aws/retry.hpp"
#include "internal/aws/shared_config.hpp"
#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/http/transport.hpp"

namespace plrai::client {

// The gateway over one SageMaker API client.
class SagemakerImpl : public Sagemaker {
 public:
  explicit SagemakerImpl(std::unique_ptr<aws::JsonRpcClient> client);

  [[nodiscard]] base::Status CreateEndpoint(const base::Context& ctx, std::string_view endpointName,
                                            std::string_view endpointConfigName) override;
  [[nodiscard]] base::Result<std::string> CreateEndpointConfig(
      const base::Context& ctx, const CreateEndpointConfigInput& mci) override;
  [[nodiscard]] base::Result<std::string> CreateModel(const base::Context& ctx,
                                                      const CreateModelInput& mi) override;
  [[nodiscard]] base::Result<DescribeEndpointResult> DescribeEndpoint(
      const base::Context& ctx, const DescribeEndpointInput& dei) override;
  [[nodiscard]] base::Result<DescribeEndpointConfigResult> DescribeEndpointConfig(
      const base::Context& ctx, const DescribeEndpointConfigInput& deci) override;
  [[nodiscard]] base::Result<DescribeModelResult> DescribeModel(
      const base::Context& ctx, const DescribeModelInput& dmi) override;
  [[nodiscard]] base::Result<ListEndpointsPage> ListEndpointsWithEndpointNameContains(
      const base::Context& ctx, std::string_view EndpointNameContains,
      const std::optional<std::string>& nextToken) override;
  [[nodiscard]] base::Result<std::vector<ModelPackageSummary>>
  ListModelPackagesSortedByLatestCreationTime(const base::Context& ctx,
                                              std::string_view modelPackageGroupName) override;
  [[nodiscard]] base::Result<ModelPackagesPage> ListModelPackages(
      const base::Context& ctx, std::string_view modelPackageGroupName,
      const std::optional<std::string>& nextToken) override;
  [[nodiscard]] base::Status UpdateEndoint(const base::Context& ctx, std::string_view endpointName,
                                           std::string_view endpointConfigName,
                                           const UpdateEndpointOptions& options) override;
  [[nodiscard]] base::Result<ListEndpointConfigsPage> ListEndpointConfigs(
      const base::Context& ctx, std::string_view nameContains,
      const std::optional<std::string>& nextToken) override;
  [[nodiscard]] base::Status AddTags(const base::Context& ctx, std::string_view resourceArn,
                                     const std::vector<Tag>& tags) override;
  [[nodiscard]] base::Result<ListTagsPage> ListTags(
      const base::Context& ctx, std::string_view resourceArn,
      const std::optional<std::string>& nextToken) override;
  [[nodiscard]] base::Status DeleteEndpointConfig(const base::Context& ctx,
                                                  std::string_view endpointConfigName) override;
  [[nodiscard]] base::Status DeleteModel(const base::Context& ctx,
                                         std::string_view modelName) override;
  [[nodiscard]] base::Status DeleteEndpoint(const base::Context& ctx,
                                            std::string_view endpointName) override;
  [[nodiscard]] base::Result<std::string> CreateInferenceComponent(
      const base::Context& ctx, const CreateInferenceComponentInput& input) override;
  [[nodiscard]] base::Result<std::string> UpdateInferenceComponent(
      const base::Context& ctx, const UpdateInferenceComponentInput& input) override;
  [[nodiscard]] base::Result<DescribeInferenceComponentResult> DescribeInferenceComponent(
      const base::Context& ctx, std::string_view inferenceComponentName) override;
  [[nodiscard]] base::Status DeleteInferenceComponent(
      const base::Context& ctx, std::string_view inferenceComponentName) override;
  [[nodiscard]] base::Result<ListInferenceComponentsPage> ListInferenceComponents(
      const base::Context& ctx, std::string_view endpointName,
      const std::optional<std::string>& nextToken) override;

 private:
  [[nodiscard]] base::Status SendEndpointNames(const base::Context& ctx, std::string_view operation,
                                               std::string_view name, std::string_view progress,
                                               std::string_view endpointName,
                                               std::string_view endpointConfigName);
  [[nodiscard]] base::Status SendEndpointBody(const base::Context& ctx, std::string_view operation,
                                              std::string_view name, std::string_view progress,
                                              std::string body);

  std::unique_ptr<aws::JsonRpcClient> client_;  // the SageMaker API client
};

// The request bodies, exactly as sent; pure, for tests.
[[nodiscard]] std::string SerializeCreateModelInput(const CreateModelInput& input);
[[nodiscard]] std::string SerializeAddTagsInput(std::string_view resourceArn,
                                                const std::vector<Tag>& tags);
[[nodiscard]] base::Result<std::string> SerializeCreateEndpointConfigInput(
    const CreateEndpointConfigInput& input);
[[nodiscard]] std::string SerializeCreateInferenceComponentInput(
    const CreateInferenceComponentInput& input);
[[nodiscard]] std::string SerializeUpdateInferenceComponentInput(
    const UpdateInferenceComponentInput& input);
// The two names first, then the options' members that are set, in the API's member order: with
// none set, the body CreateEndpoint sends.
[[nodiscard]] std::string SerializeUpdateEndpointInput(std::string_view endpointName,
                                                       std::string_view endpointConfigName,
                                                       const UpdateEndpointOptions& options);

// What NewSagemaker builds on; tests replace the environment, the network and the clock.
struct SagemakerDeps {
  base::EnvLookup env;
  // Built from the loaded configuration when unset.
  std::shared_ptr<http::Transport> transport;
  base::Clock* clock = nullptr;  // the real clock when unset
  aws::RandomSource random = aws::SystemRandomUnit;
  // DurationSeconds of every web-identity exchange; STS's default hour when unset.
  std::optional<int32_t> session_duration_seconds{};
  // Secrets besides the web-identity token to redact from SageMaker's answers.
  std::vector<std::string> alsoRedacted{};
};

// NewSagemaker over the given environment, network, clock and random source.
[[nodiscard]] base::Result<std::unique_ptr<Sagemaker>> NewSagemaker(
    const base::Context& ctx, std::string_view regionName, std::string_view roleARN,
    std::string_view webIdentityToken, SagemakerDeps deps);

// NewAwsGateways over the given environment, network, clock and random source.
[[nodiscard]] base::Result<AwsGateways> NewAwsGateways(const base::Context& ctx,
                                                       std::string_view regionName,
                                                       std::string_view roleARN,
                                                       std::string_view webIdentityToken,
                                                       SagemakerDeps deps);

}  // namespace plrai::client
