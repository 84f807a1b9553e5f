// The settings of cleaning up.
#include "internal/service/cleanup/endpoint_pruning.hpp"

#include <fmt/format.h>

#include "internal/base/option_values.hpp"
#include "internal/base/strconv.hpp"

namespace plrai::service::cleanup {

bool PruneRequested(const base::EnvLookup& env) {
  return !base::EnvOrEmpty(env, kKeepConfigurationsVariable).empty() ||
         !base::EnvOrEmpty(env, kPruneDryRunVariable).empty();
}

base::Result<PruneSettings> LoadPruneSettings(const base::EnvLookup& env) {
  PruneSettings settings;
  const std::string keep = base::EnvOrEmpty(env, kKeepConfigurationsVariable);
  if (!keep.empty()) {
    PLRAI_ASSIGN_OR_RETURN(
        settings.keep,
        base::ParseWholeNumber(kKeepConfigurationsVariable, keep, 1, kMaxKeepConfigurations,
                               fmt::format("it takes a whole number from 1 to {} (how many of the "
                                           "endpoint's newest configurations to keep)",
                                           kMaxKeepConfigurations)));
  }
  if (const std::string dryRun = base::EnvOrEmpty(env, kPruneDryRunVariable); !dryRun.empty()) {
    PLRAI_ASSIGN_OR_RETURN(settings.dryRun, base::ParseBoolean(kPruneDryRunVariable, dryRun));
  }
  if (settings.dryRun && !settings.keep) {
    return base::Fail(fmt::format("{}=true needs {}: set how many configurations to keep",
                                  kPruneDryRunVariable, kKeepConfigurationsVariable));
  }
  return settings;
}

}  // namespace plrai::service::cleanup
