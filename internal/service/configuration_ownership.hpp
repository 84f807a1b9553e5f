#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which endpoint configurations this tool made for an endpoint. Every pipeline makes a model
// MODEL_NAME-suffix and a configuration MODEL_NAME-suffix-ENVIRONMENT tagged "pelorin/version" =
// ENDPOINT-<package version>: cleaning up and the deletion of the endpoint delete only such
// configurations and the models they were made with, and a rollback returns only to one of them
// unless it is named.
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

// One listed configuration and what is known of it.
struct ListedConfiguration {
  std::string name;
  std::optional<double> creationTime;     // seconds since the epoch
  std::optional<std::string> versionTag;  // the "pelorin/version" value, when read and present
};

// Indices into the listing.
struct ConfigurationSelection {
  std::vector<size_t> kept;     // the endpoint's configurations that stay, newest first
  std::vector<size_t> deleted;  // the endpoint's configurations to delete, oldest first
};

// The endpoint's configurations are those with its name, its version tag and a creation time;
// the `keep` newest of them stay, and so does any named in `protectedNames` (the one the endpoint
// serves or is being moved to), whatever its age, compared without regard to case. Everything
// else in the listing is neither kept nor deleted.
[[nodiscard]] ConfigurationSelection SelectConfigurations(
    const EndpointScope& scope, const std::vector<ListedConfiguration>& listing, int keep,
    const std::vector<std::string>& protectedNames);

// A configuration deleted (or, in a dry run, to be deleted) and the models its variants name.
struct DeletedConfiguration {
  std::string name;
  std::vector<std::string> models;
};

// One model to delete and the configuration it was made with.
struct ModelToDelete {
  std::string model;
  std::string configuration;
  bool operator==(const ModelToDelete&) const = default;
};

// The models of `deleted` that go too, in order and each once: a model M only when its
// configuration is named M-DEPLOY_ENVIRONMENT (the pair the tool makes), no name in `remaining`
// begins with "M-" (every configuration the tool makes for M, in any environment, is named so)
// and no staying configuration uses it (`inUse`); names compare without regard to case.
[[nodiscard]] std::vector<ModelToDelete> SelectModels(
    const EndpointScope& scope, const std::vector<DeletedConfiguration>& deleted,
    const std::vector<std::string>& remaining, const std::vector<std::string>& inUse);

}  // namespace plrai::service
