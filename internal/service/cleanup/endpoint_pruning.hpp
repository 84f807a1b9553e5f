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

// Which configurations and models go are the core's rules too, shared with the deletion of the
// endpoint, which keeps none of its own.
using service::ConfigurationSelection;
using service::DeletedConfiguration;
using service::ListedConfiguration;
using service::ModelToDelete;
using service::SelectConfigurations;
using service::SelectModels;

}  // namespace plrai::service::cleanup
