// The rules that tell the endpoint's own configurations from the others, and which of them and of
// their models go.
#include "internal/service/configuration_ownership.hpp"

#include <algorithm>

#include "internal/base/strconv.hpp"

namespace plrai::service {
namespace {

bool StartsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         base::EqualFoldAscii(text.substr(0, prefix.size()), prefix);
}

bool ContainsFold(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return base::EqualFoldAscii(n, name); });
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsOwnConfigurationName(const EndpointScope& scope, std::string_view name) {
  const std::string prefix = scope.modelName + "-";
  const std::string suffix = "-" + scope.deployEnvironment;
  return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

bool IsOwnVersionTag(const EndpointScope& scope, std::string_view value) {
  const std::string prefix = scope.endpointName + "-";
  return value.starts_with(prefix) && AllDigits(value.substr(prefix.size()));
}

std::optional<int64_t> VersionOfTag(const EndpointScope& scope, std::string_view value) {
  if (!IsOwnVersionTag(scope, value)) return std::nullopt;
  // Package versions are 32-bit in SageMaker's model.
  auto version = base::ParseInt(value.substr(scope.endpointName.size() + 1), 32);
  if (!version) return std::nullopt;
  return *version;
}

ConfigurationSelection SelectConfigurations(const EndpointScope& scope,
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

std::vector<ModelToDelete> SelectModels(const EndpointScope& scope,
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

}  // namespace plrai::service
