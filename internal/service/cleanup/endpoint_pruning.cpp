// The rules of cleaning up: the settings, which configurations are the endpoint's own, and which
// of them and of their models go.
#include "internal/service/cleanup/endpoint_pruning.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "internal/base/option_values.hpp"
#include "internal/base/strconv.hpp"

namespace plrai::service::cleanup {
namespace {

bool StartsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         base::EqualFoldAscii(text.substr(0, prefix.size()), prefix);
}

bool ContainsFold(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return base::EqualFoldAscii(n, name); });
}

}  // namespace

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

ConfigurationSelection SelectConfigurations(const PruneScope& scope,
                                            const std::vector<ListedConfiguration>& listing,
                                            int keep,
                                            const std::vector<std::string>& protectedNames) {
  std::vector<size_t> own;
  for (size_t i = 0; i < listing.size(); ++i) {
    const ListedConfiguration& c = listing[i];
    if (IsOwnConfigurationName(scope, c.name) && c.creationTime && c.versionTag &&
        IsOwnVersionTag(scope, *c.versionTag)) {
      own.push_back(i);
    }
  }
  // Newest first; equal times keep the listing's order.
  std::stable_sort(own.begin(), own.end(), [&](size_t a, size_t b) {
    return *listing[a].creationTime > *listing[b].creationTime;
  });
  ConfigurationSelection selection;
  for (size_t rank = 0; rank < own.size(); ++rank) {
    const size_t i = own[rank];
    if (rank < static_cast<size_t>(std::max(keep, 0)) ||
        ContainsFold(protectedNames, listing[i].name)) {
      selection.kept.push_back(i);
    } else {
      selection.deleted.push_back(i);
    }
  }
  std::reverse(selection.deleted.begin(), selection.deleted.end());
  return selection;
}

std::vector<ModelToDelete> SelectModels(const PruneScope& scope,
                                        const std::vector<DeletedConfiguration>& deleted,
                                        const std::vector<std::string>& remaining,
                                        const std::vector<std::string>& inUse) {
  std::vector<ModelToDelete> models;
  for (const DeletedConfiguration& configuration : deleted) {
    for (const std::string& model : configuration.models) {
      if (model.empty() || configuration.name != model + "-" + scope.deployEnvironment) continue;
      const std::string prefix = model + "-";
      const bool named = std::any_of(remaining.begin(), remaining.end(), [&](const std::string& r) {
        return StartsWithFold(r, prefix);
      });
      const bool seen = std::any_of(models.begin(), models.end(), [&](const ModelToDelete& m) {
        return base::EqualFoldAscii(m.model, model);
      });
      if (named || seen || ContainsFold(inUse, model)) continue;
      models.push_back(ModelToDelete{model, configuration.name});
    }
  }
  return models;
}

}  // namespace plrai::service::cleanup
