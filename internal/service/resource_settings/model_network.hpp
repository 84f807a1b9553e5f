#pragma once

#include <optional>

#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"

// Where a model's containers may reach: the VPC they run in (MODEL_VPC_SUBNETS and
// MODEL_VPC_SECURITY_GROUPS) and whether they may reach the network at all
// (MODEL_NETWORK_ISOLATION). Set on the model by the model step; SageMaker's serverless endpoints
// take neither.
namespace plrai::service::resource_settings {

inline constexpr char kSubnetsVariable[] = "MODEL_VPC_SUBNETS";
inline constexpr char kSecurityGroupsVariable[] = "MODEL_VPC_SECURITY_GROUPS";
inline constexpr char kNetworkIsolationVariable[] = "MODEL_NETWORK_ISOLATION";
inline constexpr size_t kMaxSubnets = 16;
inline constexpr size_t kMaxSecurityGroups = 5;

struct ModelNetwork {
  std::optional<client::VpcConfig> vpc;
  std::optional<bool> isolation;  // as the variable says, false included
  bool operator==(const ModelNetwork&) const = default;
};

// Both VPC variables or neither: comma-separated subnet-… ids (1 to 16) and sg-… ids (1 to 5),
// each once; MODEL_NETWORK_ISOLATION true or false. With ENDPOINT_SERVERLESS_MEMORY_MB in `env`
// a VPC or isolation is refused, naming both variables. Errors name the variable.
[[nodiscard]] base::Result<ModelNetwork> LoadModelNetwork(const base::EnvLookup& env);

// The members of the set settings on `model`.
void ApplyModelNetwork(const ModelNetwork& network, client::CreateModelInput& model);

// What of `network` a serverless endpoint cannot serve: an empty text when nothing.
[[nodiscard]] std::string ServerlessExclusions(const std::optional<client::VpcConfig>& vpc,
                                               const std::optional<bool>& isolation);

}  // namespace plrai::service::resource_settings
