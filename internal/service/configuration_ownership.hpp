#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Which endpoint configurations this tool made for an endpoint. Every pipeline makes a model
// MODEL_NAME-suffix and a configuration MODEL_NAME-suffix-ENVIRONMENT tagged "pelorin/version" =
// ENDPOINT-<package version>: cleaning up deletes only such configurations, and a rollback returns
// only to one of them unless it is named.
namespace plrai::service {

// The tag whose value marks a configuration as made by this tool for an endpoint.
inline constexpr char kVersionTagKey[] = "pelorin/version";

// The names the rules compare with, from the endpoint stage's configuration.
struct EndpointScope {
  std::string modelName;          // MODEL_NAME
  std::string deployEnvironment;  // DEPLOY_ENVIRONMENT
  std::string endpointName;       // MODEL_NAME-DEPLOY_ENVIRONMENT
};

// MODEL_NAME-<non-empty suffix>-DEPLOY_ENVIRONMENT, exactly in case.
[[nodiscard]] bool IsOwnConfigurationName(const EndpointScope& scope, std::string_view name);
// ENDPOINT-<package version in decimal>, as the endpoint-configuration step tags it.
[[nodiscard]] bool IsOwnVersionTag(const EndpointScope& scope, std::string_view value);
// The package version of an own version tag; nothing for another's, or for digits beyond what a
// package version can be.
[[nodiscard]] std::optional<int64_t> VersionOfTag(const EndpointScope& scope,
                                                  std::string_view value);

}  // namespace plrai::service
