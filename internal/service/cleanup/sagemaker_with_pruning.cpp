// Cleaning up after a successful endpoint step: the listings, the look at the endpoint before
// each delete, the deletes and the lines that report them.
#include "internal/service/cleanup/sagemaker_with_pruning.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/rfc3339.hpp"
#include "internal/base/strconv.hpp"
#include "internal/client/sagemaker_refusal.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/service/dry_run.hpp"

namespace plrai::service::cleanup {
namespace {

// Seconds since the epoch as RFC 3339 in UTC, to the millisecond SageMaker keeps.
std::string CreationText(const std::optional<double>& seconds) {
  if (!seconds) return "at an unknown time";
  const double millis = std::round(*seconds * 1000.0);
  // Far outside the clock's range only a broken answer can be; show the number as sent.
  if (!(std::fabs(millis) < 9.0e15)) return fmt::format("at {} s after the epoch", *seconds);
  const base::SysNanos time{std::chrono::milliseconds(static_cast<int64_t>(millis))};
  return base::FormatRfc3339Nano(base::Instant::Utc(time));
}

void Warn(const std::string& message) { logging::Default()->Warn(message); }

// SageMaker's refusal to delete what is no longer there, as when two runs clean up at once.
bool IsAlreadyGone(const base::Error& error, std::string_view noun) {
  return client::IsRefusalSaying(error, "ValidationException",
                                 fmt::format("Could not find {}", noun));
}

// The models the configurations that stay use: users[i] is a configuration that uses models[i].
struct ModelsInUse {
  std::vector<std::string> models;
  std::vector<std::string> users;
};

// One run of cleaning up; every request goes through here so that an interrupt stops it.
class Pruner {
 public:
  Pruner(const base::Context& ctx, client::Sagemaker& gateway, const SagemakerConfig& config,
         const PruneSettings& settings)
      : ctx_(ctx),
        gateway_(gateway),
        config_(config),
        settings_(settings),
        scope_{config.ModelName, config.DeployEnvironment, config.GetModelNameWithEnv()} {}

  void Run() {
    if (std::optional<base::Error> done = ctx_.Err()) {
      Warn(
          fmt::format("not cleaning up endpoint {}: the run was interrupted ({}) after the "
                      "endpoint was in service; nothing was deleted",
                      scope_.endpointName, done->message()));
      return;
    }
    std::optional<std::vector<std::string>> served = ServedConfigurations();
    if (!served) return;
    served_ = std::move(*served);
    std::vector<ListedConfiguration> listing;
    const std::optional<bool> complete = ReadListing(listing);
    if (!complete) return;
    const ConfigurationSelection selection =
        SelectConfigurations(scope_, listing, *settings_.keep, served_);

    std::vector<DeletedConfiguration> deleted;
    std::vector<bool> gone(listing.size(), false);
    for (size_t i : selection.deleted) {
      const Outcome outcome = DeleteConfiguration(listing[i], deleted);
      if (outcome == Outcome::kStop) return;
      gone[i] = outcome == Outcome::kDeleted;
    }
    if (!deleted.empty()) {
      if (!*complete) {
        Warn(
            fmt::format("no model is deleted: not every endpoint configuration whose name "
                        "contains {} was listed, so one could still use it",
                        NameContains()));
      } else {
        if (!settings_.dryRun && !LookBeforeDeleting()) return;
        PruneModels(listing, selection, gone, deleted, served_);
      }
    }
    std::vector<std::string> kept;
    for (size_t i : selection.kept) kept.push_back(listing[i].name);
    kept.insert(kept.end(), keptSince_.begin(), keptSince_.end());
    Summary(kept, *complete);
  }

 private:
  enum class Outcome { kKept, kDeleted, kStop };

  std::string NameContains() const { return config_.ModelName + "-"; }

  // The configurations whose name contains MODEL_NAME-, with the version tags of those named as
  // the endpoint's: whether the listing is complete, or nothing when interrupted.
  std::optional<bool> ReadListing(std::vector<ListedConfiguration>& listing) {
    std::vector<client::EndpointConfigSummary> listed;
    const bool complete = ListConfigurations(listed);
    if (Interrupted("while listing endpoint configurations")) return std::nullopt;
    for (const client::EndpointConfigSummary& summary : listed) {
      listing.push_back(
          ListedConfiguration{summary.EndpointConfigName, summary.CreationTime, std::nullopt});
      if (!IsOwnConfigurationName(scope_, summary.EndpointConfigName)) continue;
      listing.back().versionTag = VersionTag(summary);
      if (Interrupted("while reading tags")) return std::nullopt;
    }
    return complete;
  }

  // Deletes `c` (names it, in a dry run) after learning its models, which go into `deleted`;
  // kKept when it stays after all, kStop when nothing more may be deleted.
  Outcome DeleteConfiguration(const ListedConfiguration& c,
                              std::vector<DeletedConfiguration>& deleted) {
    if (Interrupted("while deleting endpoint configurations")) return Outcome::kStop;
    auto described = gateway_.DescribeEndpointConfig(ctx_, {c.name});
    if (!described) {
      Warn(
          fmt::format("could not describe endpoint configuration {} to learn its models, so it "
                      "is kept: {}",
                      c.name, described.error().message()));
      return Outcome::kKept;
    }
    DeletedConfiguration done{c.name, {}};
    for (const client::ProductionVariant& v : described->ProductionVariants) {
      if (v.ModelName) done.models.push_back(*v.ModelName);
    }
    std::string_view verb = settings_.dryRun ? "Would delete" : "Deleted";
    if (!settings_.dryRun) {
      if (Interrupted("while deleting endpoint configurations")) return Outcome::kStop;
      if (!LookBeforeDeleting()) return Outcome::kStop;
      if (IsServed(c.name)) {
        logging::PlainLogf("Kept endpoint configuration {}: endpoint {} has moved to it since",
                           c.name, scope_.endpointName);
        keptSince_.push_back(c.name);
        return Outcome::kKept;
      }
      if (auto status = gateway_.DeleteEndpointConfig(ctx_, c.name); !status) {
        if (!IsAlreadyGone(status.error(), "endpoint configuration")) {
          Warn(
              fmt::format("could not delete endpoint configuration {}, so it and its models "
                          "are kept: {}",
                          c.name, status.error().message()));
          return Outcome::kKept;
        }
        verb = "Someone else already deleted";
      }
    }
    logging::PlainLogf("{} endpoint configuration {} (created {})", verb, c.name,
                       CreationText(c.creationTime));
    ++configurationsDeleted_;
    deleted.push_back(std::move(done));
    return Outcome::kDeleted;
  }

  bool Interrupted(std::string_view when) {
    std::optional<base::Error> done = ctx_.Err();
    if (!done) return false;
    Warn(fmt::format("cleaning up endpoint {} stopped {}: {}; nothing more is deleted",
                     scope_.endpointName, when, done->message()));
    return true;
  }

  // This run's configuration, the one the endpoint is on and the one it is being moved to, if
  // any: none of them is deleted. Nothing when the endpoint cannot be described.
  std::optional<std::vector<std::string>> ServedConfigurations() {
    std::vector<std::string> served{config_.GetEndpointConfigName()};
    auto described = gateway_.DescribeEndpoint(ctx_, {scope_.endpointName});
    if (!described) {
      Warn(
          fmt::format("not cleaning up endpoint {}: describing it failed, so the configuration "
                      "it serves is not known; nothing was deleted: {}",
                      scope_.endpointName, described.error().message()));
      return std::nullopt;
    }
    if (described->EndpointConfigName) served.push_back(*described->EndpointConfigName);
    if (const auto& pending = described->PendingDeploymentSummary) {
      if (!base::EqualFoldAscii(pending->EndpointConfigName, config_.GetEndpointConfigName())) {
        Warn(AnotherUpdateText(pending->EndpointConfigName, "nothing was deleted"));
        return std::nullopt;
      }
      served.push_back(pending->EndpointConfigName);
    }
    return served;
  }

  // True when `name` is among the configurations the endpoint was last seen on or moving to.
  bool IsServed(std::string_view name) const {
    return std::ranges::any_of(served_,
                               [&](const std::string& s) { return base::EqualFoldAscii(s, name); });
  }

  // Another update of the endpoint (another pipeline, a person) may start at any moment after
  // this run's success, perhaps to one of the configurations about to be deleted; so the endpoint
  // is described again right before each delete. What it is on or moving to then stays, with the
  // models it uses. While it moves to another configuration than this run's, nothing more is
  // deleted: which of the older ones that deployment will still need (to roll back to, say) is
  // not known. False, after a warning, when deleting must stop.
  bool LookBeforeDeleting() {
    auto described = gateway_.DescribeEndpoint(ctx_, {scope_.endpointName});
    if (!described) {
      Warn(
          fmt::format("cleaning up endpoint {} stopped: describing it before a delete failed, so "
                      "the configuration it serves is not known; nothing more is deleted: {}",
                      scope_.endpointName, described.error().message()));
      return false;
    }
    if (described->EndpointConfigName && !IsServed(*described->EndpointConfigName)) {
      served_.push_back(*described->EndpointConfigName);
    }
    const auto& pending = described->PendingDeploymentSummary;
    if (!pending) return true;
    if (!IsServed(pending->EndpointConfigName)) served_.push_back(pending->EndpointConfigName);
    if (base::EqualFoldAscii(pending->EndpointConfigName, config_.GetEndpointConfigName())) {
      return true;
    }
    Warn(AnotherUpdateText(pending->EndpointConfigName, "nothing more is deleted"));
    return false;
  }

  std::string AnotherUpdateText(std::string_view pending, std::string_view outcome) const {
    return fmt::format(
        "not cleaning up endpoint {}: it is being updated to endpoint configuration {}, not to "
        "this run's {}, so another deployment is under way and may need the older "
        "configurations; {}",
        scope_.endpointName, pending, config_.GetEndpointConfigName(), outcome);
  }

  // Every page, newest first, up to the bound; false when the listing stopped early.
  bool ListConfigurations(std::vector<client::EndpointConfigSummary>& listed) {
    std::optional<std::string> nextToken;
    for (int page = 0; page < kMaxPruneListPages; ++page) {
      if (ctx_.Err()) return false;
      auto got = gateway_.ListEndpointConfigs(ctx_, NameContains(), nextToken);
      if (!got) {
        Warn(
            fmt::format("listing endpoint configurations whose name contains {} failed after {} "
                        "pages; only those listed are cleaned up: {}",
                        NameContains(), page, got.error().message()));
        return false;
      }
      for (client::EndpointConfigSummary& summary : got->EndpointConfigs) {
        listed.push_back(std::move(summary));
      }
      if (!got->NextToken) return true;
      nextToken = std::move(got->NextToken);
    }
    Warn(
        fmt::format("SageMaker listed more than {} pages of endpoint configurations whose name "
                    "contains {}; the older ones are left for a later run",
                    kMaxPruneListPages, NameContains()));
    return false;
  }

  // The value of the version tag; nothing when it is missing or cannot be read, and then the
  // configuration is not taken for one of the endpoint's.
  std::optional<std::string> VersionTag(const client::EndpointConfigSummary& summary) {
    if (summary.EndpointConfigArn.empty()) return std::nullopt;
    std::optional<std::string> nextToken;
    for (int page = 0; page < kMaxPruneTagPages; ++page) {
      if (ctx_.Err()) return std::nullopt;
      auto got = gateway_.ListTags(ctx_, summary.EndpointConfigArn, nextToken);
      if (!got) {
        Warn(fmt::format("could not read the tags of endpoint configuration {}, so it is kept: {}",
                         summary.EndpointConfigName, got.error().message()));
        return std::nullopt;
      }
      for (const client::Tag& tag : got->Tags) {
        if (tag.Key == kVersionTagKey) return tag.Value;
      }
      if (!got->NextToken) return std::nullopt;
      nextToken = std::move(got->NextToken);
    }
    Warn(fmt::format("endpoint configuration {} has more than {} pages of tags, so it is kept",
                     summary.EndpointConfigName, kMaxPruneTagPages));
    return std::nullopt;
  }

  // Deletes (names, in a dry run) the models of the deleted configurations that no remaining
  // configuration uses, `gone[i]` telling whether listing[i] was deleted.
  void PruneModels(const std::vector<ListedConfiguration>& listing,
                   const ConfigurationSelection& selection, const std::vector<bool>& gone,
                   const std::vector<DeletedConfiguration>& deleted,
                   const std::vector<std::string>& served) {
    std::vector<std::string> remaining;
    for (size_t i = 0; i < listing.size(); ++i) {
      if (!gone[i]) remaining.push_back(listing[i].name);
    }
    const std::vector<ModelToDelete> candidates = SelectModels(scope_, deleted, remaining, {});
    if (candidates.empty()) return;

    // The models the endpoint's staying configurations use are kept, whatever their names.
    std::vector<std::string> staying = served;
    for (size_t i : selection.kept) staying.push_back(listing[i].name);
    const std::optional<ModelsInUse> inUse = ModelsUsedBy(staying);
    if (!inUse) return;
    const std::vector<ModelToDelete> models =
        SelectModels(scope_, deleted, remaining, inUse->models);
    ReportKeptModels(candidates, models, *inUse);
    DeleteModels(listing, models);
  }

  // The models `staying` use, each configuration described once; nothing, after a warning,
  // when one cannot be described (then no model is deleted) or the run is interrupted.
  std::optional<ModelsInUse> ModelsUsedBy(const std::vector<std::string>& staying) {
    ModelsInUse inUse;
    std::vector<std::string> described;
    for (const std::string& name : staying) {
      bool seen = false;
      for (const std::string& d : described) seen = seen || base::EqualFoldAscii(d, name);
      if (seen) continue;
      described.push_back(name);
      if (Interrupted("while deleting models")) return std::nullopt;
      auto got = gateway_.DescribeEndpointConfig(ctx_, {name});
      if (!got) {
        Warn(
            fmt::format("no model is deleted: could not describe endpoint configuration {}, "
                        "which stays, to learn the models it uses: {}",
                        name, got.error().message()));
        return std::nullopt;
      }
      for (const client::ProductionVariant& v : got->ProductionVariants) {
        if (!v.ModelName) continue;
        inUse.models.push_back(*v.ModelName);
        inUse.users.push_back(name);
      }
    }
    return inUse;
  }

  // A line for each of `candidates` that stays because a configuration that stays uses it.
  static void ReportKeptModels(const std::vector<ModelToDelete>& candidates,
                               const std::vector<ModelToDelete>& models, const ModelsInUse& inUse) {
    for (const ModelToDelete& candidate : candidates) {
      const bool going = std::ranges::any_of(
          models, [&](const ModelToDelete& m) { return m.model == candidate.model; });
      const auto user = std::ranges::find(inUse.models, candidate.model);
      if (going || user == inUse.models.end()) continue;
      logging::PlainLogf(
          "Kept model {} (of endpoint configuration {}): endpoint configuration {}, "
          "which stays, still uses it",
          candidate.model, candidate.configuration,
          inUse.users[static_cast<size_t>(user - inUse.models.begin())]);
    }
  }

  void DeleteModels(const std::vector<ListedConfiguration>& listing,
                    const std::vector<ModelToDelete>& models) {
    for (const ModelToDelete& m : models) {
      const auto it = std::find_if(listing.begin(), listing.end(),
                                   [&](const auto& c) { return c.name == m.configuration; });
      const std::string created =
          CreationText(it != listing.end() ? it->creationTime : std::nullopt);
      std::string_view verb = settings_.dryRun ? "Would delete" : "Deleted";
      if (!settings_.dryRun) {
        if (Interrupted("while deleting models")) return;
        if (auto status = gateway_.DeleteModel(ctx_, m.model); !status) {
          if (!IsAlreadyGone(status.error(), "model")) {
            Warn(fmt::format("could not delete model {}: {}", m.model, status.error().message()));
            continue;
          }
          verb = "Someone else already deleted";
        }
      }
      logging::PlainLogf("{} model {} (of endpoint configuration {}, created {})", verb, m.model,
                         m.configuration, created);
      ++modelsDeleted_;
    }
  }

  void Summary(const std::vector<std::string>& kept, bool complete) {
    const auto plural = [](int n, std::string_view one, std::string_view many) {
      return fmt::format("{} {}", n, n == 1 ? one : many);
    };
    const std::string configurations =
        plural(configurationsDeleted_, "endpoint configuration", "endpoint configurations");
    const std::string models = plural(modelsDeleted_, "model", "models");
    // After a listing cut short, "kept 0" would read as if the endpoint had no configurations.
    std::string keptText =
        kept.empty()
            ? std::string(complete ? "none of its configurations" : "none of those listed")
            : fmt::format("{} of {} ({})", kept.size(),
                          complete ? "its configurations" : "those listed", fmt::join(kept, ", "));
    const std::string incomplete =
        complete ? ""
                 : fmt::format(
                       "; the listing of endpoint configurations whose name contains {} "
                       "was incomplete (see the warning above), so what it missed is "
                       "left for the next run",
                       NameContains());
    if (settings_.dryRun) {
      logging::PlainLogf(
          "Dry run ({}=true): endpoint {} keeps {}, and {} and {} would be deleted; nothing was "
          "deleted{}",
          kPruneDryRunVariable, scope_.endpointName, keptText, configurations, models, incomplete);
      return;
    }
    logging::PlainLogf("Cleaned up endpoint {}: kept {}, deleted {} and {}{}", scope_.endpointName,
                       keptText, configurations, models, incomplete);
  }

  const base::Context& ctx_;
  client::Sagemaker& gateway_;
  const SagemakerConfig& config_;
  const PruneSettings& settings_;
  const PruneScope scope_;
  // The configurations that stay whatever their age: this run's and those the endpoint was seen
  // on or moving to.
  std::vector<std::string> served_;
  // Chosen for deletion, then kept as the endpoint moved to them.
  std::vector<std::string> keptSince_;
  int configurationsDeleted_ = 0;
  int modelsDeleted_ = 0;
};

}  // namespace

void PruneEndpoint(const base::Context& ctx, client::Sagemaker& sagemakerClient,
                   const SagemakerConfig& config, const PruneSettings& settings) {
  if (!settings.keep) return;
  Pruner(ctx, sagemakerClient, config, settings).Run();
}

SagemakerWithPruningImpl::SagemakerWithPruningImpl(
    std::shared_ptr<Sagemaker> svc, std::shared_ptr<client::Sagemaker> sagemakerClient,
    SagemakerConfig* config, base::EnvLookup env)
    : ForwardingSagemaker(std::move(svc)),
      sagemakerClient_(std::move(sagemakerClient)),
      config_(config),
      env_(std::move(env)) {}

base::Status SagemakerWithPruningImpl::UpsertEndpoint(const base::Context& ctx) {
  PLRAI_ASSIGN_OR_RETURN(PruneSettings settings, LoadPruneSettings(env_));
  PLRAI_TRY(inner().UpsertEndpoint(ctx));
  // A dry run names what cleaning up would delete as the endpoint stands now, before this run's
  // configuration serves it.
  if (config_->DryRun && settings.keep) {
    DryRunFact(nullptr, fmt::format("cleaning up would keep the endpoint's {} newest "
                                    "configurations; what it would delete as the endpoint stands "
                                    "now follows (the real run counts its own configuration "
                                    "among them, so it may delete one more)",
                                    *settings.keep));
    settings.dryRun = true;
  }
  PruneEndpoint(ctx, *sagemakerClient_, *config_, settings);
  return {};
}

}  // namespace plrai::service::cleanup
