// A model's VPC and network isolation, read from the model step's variables.
#include "internal/service/resource_settings/model_network.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/option_values.hpp"

namespace plrai::service::resource_settings {
namespace {

constexpr char kServerlessVariable[] = "ENDPOINT_SERVERLESS_MEMORY_MB";

// An id as EC2 writes it: `prefix` and lower-case letters and digits, at most 32 characters as
// SageMaker takes them.
bool IsId(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix) || id.size() == prefix.size() || id.size() > 32) return false;
  return std::ranges::all_of(id.substr(prefix.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

base::Result<std::vector<std::string>> LoadIds(const base::EnvLookup& env, const char* variable,
                                               std::string_view prefix, size_t most,
                                               std::string_view what) {
  const std::string text = base::EnvOrEmpty(env, variable);
  PLRAI_ASSIGN_OR_RETURN(std::vector<std::string> ids, base::ParseList(variable, text));
  const std::string accepted = fmt::format(
      "it takes 1 to {} {} ids ({}…), separated by commas, each once", most, what, prefix);
  if (ids.size() > most) return base::Fail(base::RefusedValue(variable, text, accepted));
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!IsId(ids[i], prefix) ||
        std::find(ids.begin(), ids.begin() + i, ids[i]) != ids.begin() + i) {
      return base::Fail(base::RefusedValue(variable, text, accepted));
    }
  }
  return ids;
}

}  // namespace

std::string ServerlessExclusions(const std::optional<client::VpcConfig>& vpc,
                                 const std::optional<bool>& isolation) {
  if (vpc && isolation == true) return "a VPC and network isolation";
  if (vpc) return "a VPC";
  if (isolation == true) return "network isolation";
  return "";
}

base::Result<ModelNetwork> LoadModelNetwork(const base::EnvLookup& env) {
  ModelNetwork network;
  const bool subnets = !base::EnvOrEmpty(env, kSubnetsVariable).empty();
  const bool groups = !base::EnvOrEmpty(env, kSecurityGroupsVariable).empty();
  if (subnets != groups) {
    return base::Fail(fmt::format(
        "{} is set but {} is not: a model's VPC needs both its subnets and its security groups",
        subnets ? kSubnetsVariable : kSecurityGroupsVariable,
        subnets ? kSecurityGroupsVariable : kSubnetsVariable));
  }
  if (subnets) {
    client::VpcConfig vpc;
    PLRAI_ASSIGN_OR_RETURN(vpc.Subnets,
                           LoadIds(env, kSubnetsVariable, "subnet-", kMaxSubnets, "subnet"));
    PLRAI_ASSIGN_OR_RETURN(vpc.SecurityGroupIds, LoadIds(env, kSecurityGroupsVariable, "sg-",
                                                         kMaxSecurityGroups, "security group"));
    network.vpc = std::move(vpc);
  }
  if (const std::string text = base::EnvOrEmpty(env, kNetworkIsolationVariable); !text.empty()) {
    PLRAI_ASSIGN_OR_RETURN(network.isolation, base::ParseBoolean(kNetworkIsolationVariable, text));
  }
  if (const std::string excluded = ServerlessExclusions(network.vpc, network.isolation);
      !excluded.empty() && !base::EnvOrEmpty(env, kServerlessVariable).empty()) {
    std::vector<std::string_view> asking;
    if (network.vpc) asking = {kSubnetsVariable, kSecurityGroupsVariable};
    if (network.isolation == true) asking.push_back(kNetworkIsolationVariable);
    const std::string names =
        asking.size() == 1
            ? std::string(asking[0])
            : fmt::format("{} and {}",
                          fmt::join(std::vector(asking.begin(), asking.end() - 1), ", "),
                          asking.back());
    return base::Fail(fmt::format(
        "{} {} for {}, which SageMaker's serverless endpoints do not take, and {} is set: unset "
        "{} for a serverless endpoint, or {} for an instance-backed one",
        names, asking.size() == 1 ? "asks" : "ask", excluded, kServerlessVariable,
        asking.size() == 1 ? "it" : "them", kServerlessVariable));
  }
  return network;
}

void ApplyModelNetwork(const ModelNetwork& network, client::CreateModelInput& model) {
  model.VpcConfig = network.vpc;
  model.EnableNetworkIsolation = network.isolation;
}

}  // namespace plrai::service::resource_settings
