// The rules of a rollback's target: the endpoint it starts from, the configuration it returns to,
// and the lines that say why no other was taken.
#include "internal/service/rollback_target.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "internal/base/strconv.hpp"

namespace plrai::service {
namespace {

// Statuses of a change SageMaker is carrying out, which an update would be refused during.
bool IsChangeUnderWay(std::string_view status) {
  return status == "Creating" || status == "Updating" || status == "SystemUpdating" ||
         status == "RollingBack" || status == "UpdateRollbackFailed" || status == "Deleting";
}

// At most kMaxRollbackReasonLines lines, the last saying how many more there were.
std::vector<std::string> CapLines(std::vector<std::string> lines) {
  if (lines.size() <= kMaxRollbackReasonLines) return lines;
  const size_t more = lines.size() - (kMaxRollbackReasonLines - 1);
  lines.resize(kMaxRollbackReasonLines - 1);
  lines.push_back(fmt::format("... and {} more", more));
  return lines;
}

std::string ReasonsText(const std::vector<std::string>& lines) {
  return fmt::format("{}", fmt::join(CapLines(lines), "; "));
}

RollbackChoice Refused(std::string refusal) {
  return RollbackChoice{RollbackChoice::Kind::kRefused, 0, std::move(refusal)};
}

std::string ModelsText(const std::vector<std::string>& models) {
  return fmt::format("{} {} no longer {}", models.size() == 1 ? "model" : "models",
                     fmt::join(models, ", "), models.size() == 1 ? "exists" : "exist");
}

// Whose a configuration that is not the endpoint's own seems to be, from its name and tag.
std::string WhoseText(const EndpointScope& scope, const RollbackCandidate& target) {
  if (!target.versionTag) {
    return fmt::format(
        "it has no {} tag, so it was made by hand or by another tool, not by this tool's "
        "endpoint-configuration step",
        kVersionTagKey);
  }
  const std::string& tag = *target.versionTag;
  if (IsOwnVersionTag(scope, tag)) {
    return fmt::format(
        "it carries this endpoint's version tag {} but its name is not {}-<suffix>-{}, so it was "
        "not made by this tool's endpoint-configuration step",
        tag, scope.modelName, scope.deployEnvironment);
  }
  const size_t dash = tag.rfind('-');
  if (dash != std::string::npos && dash > 0 && dash + 1 < tag.size() &&
      std::all_of(tag.begin() + static_cast<std::ptrdiff_t>(dash) + 1, tag.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    return fmt::format("its version tag {} says this tool made it for endpoint {}", tag,
                       tag.substr(0, dash));
  }
  return fmt::format("its {} tag {} is not one this tool writes", kVersionTagKey, tag);
}

}  // namespace

base::Status CheckEndpointForRollback(std::string_view endpointName,
                                      const client::DescribeEndpointResult& described) {
  const std::string& status = described.EndpointStatus;
  if (status != "InService") {
    return base::Fail(fmt::format(
        "endpoint {} is {}, not InService{}: a rollback starts only from an endpoint in service, "
        "so nothing was sent; run it again once the endpoint is InService",
        endpointName, status.empty() ? "(no status)" : status,
        IsChangeUnderWay(status) ? " (a change of it is under way)" : ""));
  }
  if (described.PendingDeploymentSummary) {
    return base::Fail(fmt::format(
        "endpoint {} is being updated to endpoint configuration {}: a rollback starts only from "
        "an endpoint with no deployment under way, so nothing was sent; run it again once that "
        "deployment has ended",
        endpointName, described.PendingDeploymentSummary->EndpointConfigName));
  }
  if (!described.EndpointConfigName || described.EndpointConfigName->empty()) {
    return base::Fail(fmt::format(
        "SageMaker's answer for endpoint {} names no endpoint configuration, so what it would be "
        "rolled back from is not known; nothing was sent",
        endpointName));
  }
  return base::Ok();
}

std::string RollbackVersionText(const EndpointScope& scope,
                                const std::optional<std::string>& versionTag) {
  const std::optional<int64_t> version =
      versionTag ? VersionOfTag(scope, *versionTag) : std::nullopt;
  return version ? fmt::format("version {}", *version) : "no version";
}

RollbackChoice ChooseRollbackTarget(const EndpointScope& scope, const RollbackCandidate& served,
                                    const std::vector<RollbackCandidate>& listing) {
  // The endpoint's own by name, newest first; one without a creation time last, as its age is
  // not known.
  std::vector<size_t> own;
  for (size_t i = 0; i < listing.size(); ++i) {
    if (IsOwnConfigurationName(scope, listing[i].name) &&
        !base::EqualFoldAscii(listing[i].name, served.name)) {
      own.push_back(i);
    }
  }
  std::stable_sort(own.begin(), own.end(), [&](size_t a, size_t b) {
    const auto& x = listing[a].creationTime;
    const auto& y = listing[b].creationTime;
    return x && (!y || *x > *y);
  });

  const std::optional<int64_t> servedVersion =
      served.versionTag ? VersionOfTag(scope, *served.versionTag) : std::nullopt;
  std::vector<std::string> reasons;
  if (!servedVersion) {
    for (size_t i : own) {
      const RollbackCandidate& c = listing[i];
      if (c.versionTag && VersionOfTag(scope, *c.versionTag)) {
        reasons.push_back(fmt::format("{} ({})", c.name, RollbackVersionText(scope, c.versionTag)));
      }
    }
    return Refused(fmt::format(
        "endpoint {} serves endpoint configuration {}, which has no version tag of this endpoint "
        "({}={}-<version>), so there is no version to go back from: name the configuration to "
        "return to in {}; {}",
        scope.endpointName, served.name, kVersionTagKey, scope.endpointName, kRollbackToVariable,
        reasons.empty()
            ? std::string("no configuration of the endpoint with a version was found")
            : "its configurations with a version, newest first: " + ReasonsText(reasons)));
  }

  for (size_t i : own) {
    const RollbackCandidate& c = listing[i];
    const std::optional<int64_t> version =
        c.versionTag ? VersionOfTag(scope, *c.versionTag) : std::nullopt;
    if (!version) {
      reasons.push_back(c.versionTag ? fmt::format("{}: its version tag {} is not this endpoint's",
                                                   c.name, *c.versionTag)
                                     : fmt::format("{}: no {} tag", c.name, kVersionTagKey));
      continue;
    }
    if (!c.creationTime) {
      reasons.push_back(fmt::format("{} (version {}): SageMaker's listing gives no creation time",
                                    c.name, *version));
      continue;
    }
    if (*version >= *servedVersion) {
      reasons.push_back(fmt::format("{} (version {}): not older than the version served, {}",
                                    c.name, *version, *servedVersion));
      continue;
    }
    if (!c.missingModels) return RollbackChoice{RollbackChoice::Kind::kCheckModels, i, ""};
    if (!c.missingModels->empty()) {
      reasons.push_back(
          fmt::format("{} (version {}): {}", c.name, *version, ModelsText(*c.missingModels)));
      continue;
    }
    return RollbackChoice{RollbackChoice::Kind::kTarget, i, ""};
  }
  return Refused(fmt::format(
      "no endpoint configuration to roll endpoint {} back to from {} (version {}): {}; name one "
      "in {}, or deploy an older version again",
      scope.endpointName, served.name, *servedVersion,
      reasons.empty()
          ? std::string("no other configuration of the endpoint was found (cleaning up keeps "
                        "only ENDPOINT_KEEP_CONFIGURATIONS of them)")
          : "considered, newest first: " + ReasonsText(reasons),
      kRollbackToVariable));
}

base::Result<std::optional<std::string>> CheckNamedRollbackTarget(const EndpointScope& scope,
                                                                  std::string_view servedName,
                                                                  const RollbackCandidate& target) {
  if (base::EqualFoldAscii(target.name, servedName)) {
    return base::Fail(fmt::format(
        "endpoint {} already serves endpoint configuration {}, which {} names, so there is "
        "nothing to roll back; nothing was sent",
        scope.endpointName, servedName, kRollbackToVariable));
  }
  if (target.missingModels && !target.missingModels->empty()) {
    return base::Fail(fmt::format(
        "endpoint configuration {}, which {} names, cannot serve: its {}; nothing was sent",
        target.name, kRollbackToVariable, ModelsText(*target.missingModels)));
  }
  const bool own = IsOwnConfigurationName(scope, target.name) && target.versionTag &&
                   IsOwnVersionTag(scope, *target.versionTag);
  if (own) return std::optional<std::string>();
  return std::optional<std::string>(fmt::format(
      "endpoint configuration {} is not one of endpoint {}'s own: {}; returning to it as {} names "
      "it",
      target.name, scope.endpointName, WhoseText(scope, target), kRollbackToVariable));
}

}  // namespace plrai::service
