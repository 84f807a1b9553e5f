#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"

// The model and endpoint-configuration names repeat whenever a step runs again in the same
// pipeline, so a create can be refused because an earlier run (or an attempt of this one whose
// answer was lost) made the resource. It is reused only when it is provably what this run would
// create; nothing is deleted or overwritten.
namespace plrai::service::recovery {

// True when `error` carries SageMaker's refusal of a create because the resource exists: a
// ValidationException whose message begins "Cannot create already existing <resource>".
// `resource` is "model", "endpoint configuration" or "endpoint".
[[nodiscard]] bool IsAlreadyExisting(const base::Error& error, std::string_view resource);

// Where the model this run would create runs: its VPC and network isolation, unset when not set.
struct ModelNetworkWanted {
  std::optional<client::VpcConfig> vpc;
  std::optional<bool> isolation;
};

// The described model is the one this run would create: exactly one container, serving
// `packageArn` with `environment`, no primary container, `roleArn` as its execution role, and
// the VPC (the same subnets and security groups, in any order) and isolation of `network` (an
// unset isolation is off on either side).
[[nodiscard]] bool IsSameModel(const client::DescribeModelResult& existing,
                               std::string_view packageArn, std::string_view roleArn,
                               const std::map<std::string, std::string>& environment = {},
                               const ModelNetworkWanted& network = {});

// The error of a model that exists but is not the one this run would create: what it serves,
// what this run wanted, and how to go on. A different container environment is told by its keys
// alone: the values may be settings the CI log should not show.
[[nodiscard]] base::Error ExistingModelError(
    std::string_view modelName, const client::DescribeModelResult& existing,
    std::string_view packageArn, std::string_view roleArn,
    const std::map<std::string, std::string>& environment = {},
    const ModelNetworkWanted& network = {});

// How the described configuration differs from one with the single variant `wanted`, one entry
// per field with both values ("InitialInstanceCount 1 (this run: 2)"); empty when it is the
// same. Tags are not compared.
[[nodiscard]] std::vector<std::string> EndpointConfigDifferences(
    const client::DescribeEndpointConfigResult& existing, const client::ProductionVariant& wanted);

// As above for the whole configuration `wanted`: its variant, and the serverless, data capture,
// KMS key and asynchronous members.
[[nodiscard]] std::vector<std::string> EndpointConfigDifferences(
    const client::DescribeEndpointConfigResult& existing,
    const client::CreateEndpointConfigInput& wanted);

// The error of a configuration that exists with the `differences` above.
[[nodiscard]] base::Error ExistingEndpointConfigError(
    std::string_view endpointConfigName, const client::DescribeEndpointConfigResult& existing,
    const std::vector<std::string>& differences);

}  // namespace plrai::service::recovery
