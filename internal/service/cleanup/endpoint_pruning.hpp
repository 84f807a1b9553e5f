#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/service/configuration_ownership.hpp"

// Which of an endpoint's old configurations and models a successful deployment deletes. Every
// pipeline makes a model MODEL_NAME-suffix and a configuration MODEL_NAME-suffix-ENVIRONMENT
// tagged "pelorin/version" = ENDPOINT-<package version>; these rules pick, from a listing of
// configurations, the ones beyond the newest N that this tool made for this endpoint, and the
// models no configuration is left to use. They send nothing: the endpoint step lists, asks and
// deletes around them.
namespace plrai::service::cleanup {

inline constexpr char kKeepConfigurationsVariable[] = "ENDPOINT_KEEP_CONFIGURATIONS";
inline constexpr char kPruneDryRunVariable[] = "ENDPOINT_PRUNE_DRY_RUN";
inline constexpr int kMaxKeepConfigurations = 100;
// The ownership rules are the core's, shared with the rollback.
using service::IsOwnConfigurationName;
using service::IsOwnVersionTag;
using service::kVersionTagKey;
using PruneScope = service::EndpointScope;

// What the endpoint stage reads for cleaning up. Without `keep` nothing is listed or deleted.
struct PruneSettings {
  std::optional<int> keep;
  bool dryRun = false;
  bool operator==(const PruneSettings&) const = default;
};

// ENDPOINT_KEEP_CONFIGURATIONS, a whole number from 1 to 100, and ENDPOINT_PRUNE_DRY_RUN, true
// or false, which needs the first; unset and empty are the same. The error names the variable.
[[nodiscard]] base::Result<PruneSettings> LoadPruneSettings(const base::EnvLookup& env);

// True when either variable is set, so the endpoint step has cleaning up to check.
[[nodiscard]] bool PruneRequested(const base::EnvLookup& env);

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
    const PruneScope& scope, const std::vector<ListedConfiguration>& listing, int keep,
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
    const PruneScope& scope, const std::vector<DeletedConfiguration>& deleted,
    const std::vector<std::string>& remaining, const std::vector<std::string>& inUse);

}  // namespace plrai::service::cleanup
