// Deleting an endpoint and what this tool made for it: the confirmation, the two waits, the
// deletes in their order and the lines that report them.
#include "internal/service/endpoint_deletion.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

#include "internal/base/option_values.hpp"
#include "internal/base/rfc3339.hpp"
#include "internal/base/strconv.hpp"
#include "internal/client/endpoint_status.hpp"
#include "internal/client/sagemaker_refusal.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/service/autoscaling/endpoint_autoscaling.hpp"
#include "internal/service/dry_run.hpp"
#include "internal/service/endpoint_poll.hpp"
#include "internal/service/sagemaker.hpp"

namespace plrai::service {
namespace {

constexpr char kDryRunPrefix[] = "dry run: ";

// SageMaker's refusal to describe or delete what it no longer knows.
bool IsGone(const base::Error& error, std::string_view noun) {
  return client::IsRefusalSaying(error, "ValidationException",
                                 fmt::format("Could not find {}", noun));
}

// Application Auto Scaling's refusal to deregister a target that is no longer registered.
bool IsTargetGone(const base::Error& error) {
  const base::ServiceRefusal* refusal = error.Refusal();
  return refusal != nullptr && refusal->code == "ObjectNotFoundException";
}

// The statuses an endpoint leaves by itself; SageMaker refuses to delete it meanwhile.
bool IsChanging(std::string_view status) {
  return status == "Creating" || status == "Updating" || status == "SystemUpdating" ||
         status == "RollingBack";
}

// Seconds since the epoch as RFC 3339 in UTC, to the millisecond SageMaker keeps.
std::string CreationText(const std::optional<double>& seconds) {
  if (!seconds) return "at an unknown time";
  const double millis = std::round(*seconds * 1000.0);
  if (!(std::fabs(millis) < 9.0e15)) return fmt::format("at {} s after the epoch", *seconds);
  const base::SysNanos time{std::chrono::milliseconds(static_cast<int64_t>(millis))};
  return base::FormatRfc3339Nano(base::Instant::Utc(time));
}

// "no models", or "2 models (churn-a, churn-b)".
std::string Named(std::string_view one, std::string_view many,
                  const std::vector<std::string>& names) {
  if (names.empty()) return fmt::format("no {}", many);
  return fmt::format("{} {} ({})", names.size(), names.size() == 1 ? one : many,
                     fmt::join(names, ", "));
}

// "a", "a and b", "a, b and c".
std::string JoinAnd(const std::vector<std::string>& parts) {
  if (parts.empty()) return "";
  if (parts.size() == 1) return parts[0];
  return fmt::format("{} and {}",
                     fmt::join(std::vector<std::string>(parts.begin(), parts.end() - 1), ", "),
                     parts.back());
}

std::string CapacityText(const client::ScalableTarget& target) {
  if (!target.MinCapacity || !target.MaxCapacity) return "";
  return fmt::format(" ({} to {} instances)", *target.MinCapacity, *target.MaxCapacity);
}

base::Status FailDeletion(std::string_view endpointLink, base::Error error) {
  logging::PlainLog("🔴 there was an error deleting endpoint");
  logging::PlainLog(endpointLink);
  return base::Fail(std::move(error));
}

// The wait before the delete: until the endpoint has settled, is found Deleting or is not known
// at all. With `once`, the first answer ends it, whatever the status (a dry run waits for
// nothing).
class SettleWait : public EndpointPoll {
 public:
  enum class Found { kSettled, kDeleting, kGone };

  SettleWait(const base::Context& ctx, client::Sagemaker& gateway, base::Clock& clock,
             std::string endpointName, std::string endpointLink, bool once)
      : EndpointPoll(ctx, gateway, clock, std::move(endpointName), std::move(endpointLink),
                     std::chrono::duration_cast<std::chrono::seconds>(kMaxEndpointWait)),
        once_(once) {}

  Found found = Found::kGone;
  std::optional<client::DescribeEndpointResult> described;

 protected:
  std::optional<base::Status> OnAnswer(const client::DescribeEndpointResult& d) override {
    described = d;
    if (d.EndpointStatus == "Deleting") {
      found = Found::kDeleting;
      return base::Ok();
    }
    found = Found::kSettled;
    if (once_ || !IsChanging(d.EndpointStatus)) return base::Ok();
    if (!announced_) {
      logging::PlainLogf("Endpoint {} is {}: waiting for it to settle before deleting it",
                         endpointName(), d.EndpointStatus);
      announced_ = true;
    }
    return std::nullopt;
  }
  std::optional<base::Status> OnRefused(const base::Error& error) override {
    if (!IsGone(error, "endpoint")) return std::nullopt;
    found = Found::kGone;
    return base::Ok();
  }
  base::Error OnDescribeFailed(base::Error error) override {
    return base::Error::Wrap(
        fmt::format("could not describe endpoint {} before deleting it, so nothing was deleted: ",
                    endpointName()),
        std::move(error));
  }
  base::Error OnInterrupted(const base::Error& cause) override {
    return base::Error(fmt::format("{} while waiting for endpoint {} to settle before deleting it "
                                   "({}); nothing was deleted",
                                   cause.message(), endpointName(), LastStatus()),
                       base::ErrorKind::kCanceled);
  }
  base::Error OnTimedOut() override {
    return base::Error(fmt::format(
        "endpoint {} was still changing after {} minutes ({}), so nothing was deleted; run the "
        "job again once it has settled",
        endpointName(), std::chrono::duration_cast<std::chrono::minutes>(maxWait()).count(),
        LastStatus()));
  }
  base::Status End(base::Error error) override {
    return FailDeletion(endpointLink(), std::move(error));
  }

 private:
  const bool once_;
  bool announced_ = false;
};

// The wait after the delete: Deleting until SageMaker no longer knows the endpoint. Any other
// status means the deletion failed.
class GoneWait : public EndpointPoll {
 public:
  GoneWait(const base::Context& ctx, client::Sagemaker& gateway, base::Clock& clock,
           std::string endpointName, std::string endpointLink)
      : EndpointPoll(ctx, gateway, clock, std::move(endpointName), std::move(endpointLink),
                     std::chrono::duration_cast<std::chrono::seconds>(kMaxEndpointDeletionWait)) {}

 protected:
  std::optional<base::Status> OnAnswer(const client::DescribeEndpointResult& d) override {
    if (d.EndpointStatus == "Deleting") return std::nullopt;
    return base::Fail(fmt::format(
        "endpoint {} is {} after its deletion was asked for{}, so its endpoint configurations "
        "and models were not deleted; {}",
        endpointName(), base::Quote(d.EndpointStatus), client::FailureReasonText(d),
        LogGroupHint(endpointName())));
  }
  std::optional<base::Status> OnRefused(const base::Error& error) override {
    if (!IsGone(error, "endpoint")) return std::nullopt;
    return base::Ok();
  }
  base::Error OnDescribeFailed(base::Error error) override {
    return base::Error::Wrap(
        fmt::format("could not describe endpoint {} while it was being deleted, so its endpoint "
                    "configurations and models were not deleted; run the job again to finish: ",
                    endpointName()),
        std::move(error));
  }
  base::Error OnInterrupted(const base::Error& cause) override {
    return base::Error(
        fmt::format("{} while endpoint {} was being deleted ({}); SageMaker goes on deleting it, "
                    "and its endpoint configurations and models were not deleted: run the job "
                    "again to finish",
                    cause.message(), endpointName(), LastStatus()),
        base::ErrorKind::kCanceled);
  }
  base::Error OnTimedOut() override {
    return base::Error(fmt::format(
        "endpoint {} was still being deleted after {} minutes ({}), so its endpoint "
        "configurations and models were not deleted; run the job again to finish",
        endpointName(), std::chrono::duration_cast<std::chrono::minutes>(maxWait()).count(),
        LastStatus()));
  }
  base::Status End(base::Error error) override {
    return FailDeletion(endpointLink(), std::move(error));
  }
};

// Waits for an inference component to be gone. SageMaker refuses to delete an endpoint that
// still has components, so they go first.
class ComponentGoneWait : public StatusPoll {
 public:
  ComponentGoneWait(const base::Context& ctx, client::Sagemaker& gateway, base::Clock& clock,
                    std::string componentName, std::string endpointLink)
      : StatusPoll(ctx, clock, "inference component", std::move(componentName),
                   std::move(endpointLink),
                   std::chrono::duration_cast<std::chrono::seconds>(kMaxEndpointDeletionWait)),
        gateway_(gateway) {}

 protected:
  base::Result<std::string> Describe() override {
    PLRAI_ASSIGN_OR_RETURN(const client::DescribeInferenceComponentResult described,
                           gateway_.DescribeInferenceComponent(ctx(), name()));
    status_ = described.InferenceComponentStatus;
    return status_;
  }
  std::optional<base::Status> OnStatus() override {
    if (status_ == "Deleting") return std::nullopt;
    return base::Fail(fmt::format(
        "inference component {} is {} after its deletion was asked for, so its endpoint was not "
        "deleted; run the job again to finish",
        name(), base::Quote(status_)));
  }
  std::optional<base::Status> OnRefused(const base::Error& error) override {
    if (!IsGone(error, "inference component")) return std::nullopt;
    return base::Ok();
  }
  base::Error OnDescribeFailed(base::Error error) override {
    return base::Error::Wrap(
        fmt::format("could not describe inference component {} while it was being deleted, so "
                    "its endpoint was not deleted; run the job again to finish: ",
                    name()),
        std::move(error));
  }
  base::Error OnInterrupted(const base::Error& cause) override {
    return base::Error(
        fmt::format("{} while inference component {} was being deleted ({}); SageMaker goes on "
                    "deleting it: run the job again to finish",
                    cause.message(), name(), LastStatus()),
        base::ErrorKind::kCanceled);
  }
  base::Error OnTimedOut() override {
    return base::Error(fmt::format(
        "inference component {} was still being deleted after {} minutes ({}); run the job "
        "again to finish",
        name(), std::chrono::duration_cast<std::chrono::minutes>(maxWait()).count(), LastStatus()));
  }
  base::Status End(base::Error error) override { return FailDeletion(link(), std::move(error)); }

 private:
  client::Sagemaker& gateway_;
  std::string status_;
};

// Pages of an endpoint's inference components read, 100 each.
constexpr int kMaxComponentPages = 20;

// One deletion; every request goes through here, so that an interrupt stops it before the next.
class Deleter {
 public:
  Deleter(const base::Context& ctx, client::Sagemaker& gateway, client::Autoscaling* scaling,
          const SagemakerConfig& config, base::Clock& clock, const DeletionSettings& settings)
      : ctx_(ctx),
        gateway_(gateway),
        scaling_(scaling),
        config_(config),
        clock_(clock),
        settings_(settings),
        scope_{config.ModelName, config.DeployEnvironment, settings.endpointName},
        link_(EndpointLink(config.RegionName, settings.endpointName)) {}

  DeletionReport report;

  base::Status Run() {
    const std::string& name = settings_.endpointName;
    if (settings_.sharedEndpoint) return RunShared();
    SettleWait settle(ctx_, gateway_, clock_, name, link_, settings_.dryRun);
    PLRAI_TRY(settle.Run());
    const std::optional<std::string> served =
        settle.described ? settle.described->EndpointConfigName : std::nullopt;
    switch (settle.found) {
      case SettleWait::Found::kGone:
        logging::PlainLogf("{}endpoint {} does not exist; nothing to delete", Prefix(), name);
        PLRAI_TRY(Deregister(Variants(std::nullopt)));
        break;
      case SettleWait::Found::kDeleting: {
        PLRAI_ASSIGN_OR_RETURN(const std::vector<std::string> variants, Variants(served));
        PLRAI_TRY(Deregister(variants));
        if (settings_.dryRun) {
          logging::PlainLogf("dry run: endpoint {} is being deleted already", name);
        } else {
          logging::PlainLogf(
              "Endpoint {} is being deleted already: waiting until SageMaker no longer knows it",
              name);
          PLRAI_TRY(GoneWait(ctx_, gateway_, clock_, name, link_).Run());
          logging::PlainLogf("Endpoint {} is deleted", name);
        }
        report.endpoint = DeletionReport::Endpoint::kDeleted;
        break;
      }
      case SettleWait::Found::kSettled:
        PLRAI_TRY(DeleteSettled(*settle.described, served));
        break;
    }
    LeftBehind(served);
    const std::string summary = DeletionSummary(name, report, settings_.dryRun);
    logging::PlainLog(summary);
    if (errors_.empty()) return base::Ok();
    return base::Fail(
        fmt::format("deleting what endpoint {} left behind did not finish: {}; run "
                    "the job again to finish",
                    name, fmt::join(errors_, "; ")));
  }

 private:
  std::string_view Prefix() const { return settings_.dryRun ? kDryRunPrefix : ""; }

  // What this run has deleted so far, for an error that stops it.
  std::string SoFar() const {
    std::vector<std::string> done;
    if (!report.targets.empty()) {
      done.push_back("deregistered " +
                     Named("scalable target", "scalable targets", report.targets));
    }
    if (report.endpoint == DeletionReport::Endpoint::kDeleted && !settings_.dryRun) {
      done.push_back("deleted endpoint " + settings_.endpointName);
    }
    if (!report.configurations.empty()) {
      done.push_back("deleted " + Named("endpoint configuration", "endpoint configurations",
                                        report.configurations));
    }
    if (report.models.empty() && done.empty()) return "nothing was deleted";
    if (!report.models.empty())
      done.push_back("deleted " + Named("model", "models", report.models));
    return "this run " + JoinAnd(done) + " before it";
  }

  std::optional<base::Error> Interrupted(std::string_view doing) const {
    std::optional<base::Error> done = ctx_.Err();
    if (!done) return std::nullopt;
    return base::Error(fmt::format("{} before {} of endpoint {}; {}; run the job again to finish",
                                   done->message(), doing, settings_.endpointName, SoFar()),
                       base::ErrorKind::kCanceled);
  }

  // The names of the variants of configuration `served`, whose scalable targets go first; the
  // variant this tool's configurations have when it is not known.
  base::Result<std::vector<std::string>> Variants(const std::optional<std::string>& served) {
    std::vector<std::string> variants;
    if (served) {
      if (std::optional<base::Error> done = Interrupted("reading the variants")) {
        return base::Fail(*std::move(done));
      }
      auto described = gateway_.DescribeEndpointConfig(ctx_, {*served});
      if (!described && !IsGone(described.error(), "endpoint configuration")) {
        return base::Fail(base::Error::Wrap(
            fmt::format("could not describe endpoint configuration {} to learn the variants of "
                        "endpoint {}, so nothing was deleted: ",
                        *served, settings_.endpointName),
            std::move(described).error()));
      }
      if (described) {
        for (const client::ProductionVariant& v : described->ProductionVariants) {
          if (!v.VariantName.empty()) variants.push_back(v.VariantName);
        }
      }
    }
    if (variants.empty()) variants.emplace_back(autoscaling::kScaledVariantName);
    return variants;
  }

  // Deregisters the scalable target of each variant that has one; deregistering takes its
  // policies and scheduled actions with it, and SageMaker would leave the target behind.
  base::Status Deregister(const base::Result<std::vector<std::string>>& variants) {
    if (!variants) return base::Fail(variants.error());
    if (!scaling_) return base::Ok();
    for (const std::string& variant : *variants) {
      const std::string resourceId =
          fmt::format("endpoint/{}/variant/{}", settings_.endpointName, variant);
      if (std::optional<base::Error> done = Interrupted("deregistering scalable targets")) {
        return base::Fail(*std::move(done));
      }
      auto target = scaling_->DescribeScalableTarget(ctx_, resourceId);
      if (!target) {
        return base::Fail(base::Error::Wrap(
            fmt::format("could not read the scalable target {}; {}: ", resourceId, SoFar()),
            std::move(target).error()));
      }
      if (!*target) continue;
      const std::string capacity = CapacityText(**target);
      if (settings_.dryRun) {
        logging::PlainLogf(
            "dry run: would deregister scalable target {}{}, and its scaling policies and "
            "scheduled actions with it",
            resourceId, capacity);
      } else {
        if (std::optional<base::Error> done = Interrupted("deregistering scalable targets")) {
          return base::Fail(*std::move(done));
        }
        if (base::Status gone = scaling_->DeregisterScalableTarget(ctx_, resourceId);
            !gone && !IsTargetGone(gone.error())) {
          return base::Fail(base::Error::Wrap(
              fmt::format("could not deregister the scalable target {}; {}: ", resourceId, SoFar()),
              std::move(gone).error()));
        }
        logging::PlainLogf(
            "Deregistered scalable target {}{}; its scaling policies and scheduled actions went "
            "with it",
            resourceId, capacity);
      }
      report.targets.push_back(resourceId);
    }
    return base::Ok();
  }

  // With a shared endpoint only the pipeline's component goes, then what the tool made for it.
  base::Status RunShared() {
    const std::string& name = settings_.endpointName;
    auto component = gateway_.DescribeInferenceComponent(ctx_, name);
    if (!component && !IsGone(component.error(), "inference component")) {
      return FailDeletion(
          link_, base::Error::Wrap(fmt::format("could not describe inference component {}: ", name),
                                   std::move(component).error()));
    }
    if (!component) {
      logging::PlainLogf(
          "{}inference component {} does not exist; nothing to delete on endpoint {}", Prefix(),
          name, *settings_.sharedEndpoint);
    } else if (component->EndpointName != *settings_.sharedEndpoint) {
      return FailDeletion(link_, base::Error(fmt::format(
                                     "inference component {} is on endpoint {}, not on {} "
                                     "(INFERENCE_COMPONENT_ENDPOINT); nothing was deleted",
                                     name, component->EndpointName, *settings_.sharedEndpoint)));
    } else {
      PLRAI_TRY(DeleteComponent(name, *settings_.sharedEndpoint));
    }
    LeftBehind(std::nullopt);
    const std::string summary =
        DeletionSummary(name, report, settings_.dryRun, settings_.sharedEndpoint);
    logging::PlainLog(summary);
    if (errors_.empty()) return base::Ok();
    return base::Fail(
        fmt::format("deleting what {} left behind did not finish: {}; run the job "
                    "again to finish",
                    name, fmt::join(errors_, "; ")));
  }

  // Deletes the component `component` of `endpoint` (names it, in a dry run) and waits until
  // SageMaker no longer knows it.
  base::Status DeleteComponent(const std::string& component, const std::string& endpoint) {
    if (settings_.dryRun) {
      logging::PlainLogf("dry run: would delete inference component {} of endpoint {}", component,
                         endpoint);
      report.components.push_back(component);
      return base::Ok();
    }
    if (std::optional<base::Error> done = Interrupted("deleting inference components")) {
      return base::Fail(*std::move(done));
    }
    if (base::Status deleted = gateway_.DeleteInferenceComponent(ctx_, component);
        !deleted && !IsGone(deleted.error(), "inference component")) {
      return FailDeletion(
          link_,
          base::Error::Wrap(
              fmt::format("could not delete inference component {}; {}: ", component, SoFar()),
              std::move(deleted).error()));
    }
    logging::PlainLogf("Deleting inference component {} of endpoint {}", component, endpoint);
    PLRAI_TRY(ComponentGoneWait(ctx_, gateway_, clock_, component, link_).Run());
    report.components.push_back(component);
    return base::Ok();
  }

  // Every component of the endpoint, first, since SageMaker refuses to delete an endpoint that
  // has any; every page up to kMaxComponentPages.
  base::Status DeleteComponents() {
    const std::string& name = settings_.endpointName;
    std::vector<std::string> components;
    std::optional<std::string> nextToken;
    for (int page = 0;; ++page) {
      if (page == kMaxComponentPages) {
        return FailDeletion(
            link_, base::Error(fmt::format("SageMaker listed more than {} pages of inference "
                                           "components of endpoint {}; nothing was deleted",
                                           kMaxComponentPages, name)));
      }
      auto listed = gateway_.ListInferenceComponents(ctx_, name, nextToken);
      if (!listed) {
        return FailDeletion(
            link_,
            base::Error::Wrap(
                fmt::format("could not list the inference components of endpoint {}: ", name),
                std::move(listed).error()));
      }
      for (const client::InferenceComponentSummary& c : listed->InferenceComponents) {
        if (c.EndpointName.empty() || c.EndpointName == name) {
          components.push_back(c.InferenceComponentName);
        }
      }
      if (!listed->NextToken || listed->NextToken->empty()) break;
      nextToken = std::move(listed->NextToken);
    }
    for (const std::string& component : components) PLRAI_TRY(DeleteComponent(component, name));
    return base::Ok();
  }

  base::Status DeleteSettled(const client::DescribeEndpointResult& described,
                             const std::optional<std::string>& served) {
    const std::string& name = settings_.endpointName;
    PLRAI_TRY(DeleteComponents());
    PLRAI_ASSIGN_OR_RETURN(const std::vector<std::string> variants, Variants(served));
    PLRAI_TRY(Deregister(variants));
    const std::string what = fmt::format("{}, on endpoint configuration {}",
                                         described.EndpointStatus, served.value_or("(none named)"));
    report.endpoint = DeletionReport::Endpoint::kDeleted;
    if (settings_.dryRun) {
      if (IsChanging(described.EndpointStatus)) {
        logging::PlainLogf("dry run: endpoint {} is {}: the deletion would wait for it to settle",
                           name, described.EndpointStatus);
      }
      logging::PlainLogf("dry run: would delete endpoint {} ({})", name, what);
      return base::Ok();
    }
    if (std::optional<base::Error> done = Interrupted("deleting the endpoint")) {
      report.endpoint = DeletionReport::Endpoint::kAbsent;
      return base::Fail(*std::move(done));
    }
    if (base::Status deleted = gateway_.DeleteEndpoint(ctx_, name); !deleted) {
      if (!IsGone(deleted.error(), "endpoint")) {
        report.endpoint = DeletionReport::Endpoint::kAbsent;
        return FailDeletion(
            link_,
            base::Error::Wrap(fmt::format("could not delete endpoint {}; {}: ", name, SoFar()),
                              std::move(deleted).error()));
      }
      // Another run deleted it between the look and the delete.
      logging::PlainLogf("Someone else already deleted endpoint {}", name);
      return base::Ok();
    }
    logging::PlainLogf("Deleting endpoint {} ({})", name, what);
    PLRAI_TRY(GoneWait(ctx_, gateway_, clock_, name, link_).Run());
    logging::PlainLogf("Endpoint {} is deleted", name);
    return base::Ok();
  }

  // The configurations whose name contains MODEL_NAME-, every page up to the bound; false when
  // the listing stopped early, with the reason in errors_.
  bool ListConfigurations(std::vector<client::EndpointConfigSummary>& listed) {
    const std::string contains = config_.ModelName + "-";
    std::optional<std::string> nextToken;
    for (int page = 0; page < kMaxDeletionListPages; ++page) {
      if (std::optional<base::Error> done = Interrupted("listing endpoint configurations")) {
        errors_.push_back(done->message());
        return false;
      }
      auto got = gateway_.ListEndpointConfigs(ctx_, contains, nextToken);
      if (!got) {
        errors_.push_back(fmt::format(
            "listing the endpoint configurations whose name contains {} failed after {} pages: {}",
            contains, page, got.error().message()));
        return false;
      }
      for (client::EndpointConfigSummary& summary : got->EndpointConfigs) {
        listed.push_back(std::move(summary));
      }
      if (!got->NextToken) return true;
      nextToken = std::move(got->NextToken);
    }
    errors_.push_back(
        fmt::format("SageMaker listed more than {} pages of endpoint configurations whose name "
                    "contains {}, so the older ones are left for the next run",
                    kMaxDeletionListPages, contains));
    return false;
  }

  // The version tag of `summary`; nothing when it has none, an error when it cannot be read.
  base::Result<std::optional<std::string>> VersionTag(
      const client::EndpointConfigSummary& summary) {
    if (summary.EndpointConfigArn.empty()) return std::nullopt;
    std::optional<std::string> nextToken;
    for (int page = 0; page < kMaxDeletionTagPages; ++page) {
      auto got = gateway_.ListTags(ctx_, summary.EndpointConfigArn, nextToken);
      if (!got) return base::Fail(got.error());
      for (const client::Tag& tag : got->Tags) {
        if (tag.Key == kVersionTagKey) return tag.Value;
      }
      if (!got->NextToken) return std::nullopt;
      nextToken = std::move(got->NextToken);
    }
    return base::Fail(fmt::format("it has more than {} pages of tags", kMaxDeletionTagPages));
  }

  // Why a configuration named as the endpoint's is not taken for one this tool made for it.
  std::string WhyNotOwn(const ListedConfiguration& c) const {
    if (!c.versionTag) return fmt::format("it has no {} tag", kVersionTagKey);
    if (!IsOwnVersionTag(scope_, *c.versionTag)) {
      return fmt::format("its {} tag is {}, not {}-<package version>", kVersionTagKey,
                         base::Quote(*c.versionTag), settings_.endpointName);
    }
    return "SageMaker gave no creation time for it";
  }

  void Keep(std::string what) {
    logging::PlainLogf("{} {}", settings_.dryRun ? "dry run: would keep" : "Kept", what);
    report.kept.push_back(std::move(what));
  }

  // The endpoint's configurations and their models, once the endpoint is gone: every one the
  // ownership rules take for this tool's for the endpoint goes, with the models no remaining
  // configuration names or uses.
  void LeftBehind(const std::optional<std::string>& served) {
    std::vector<client::EndpointConfigSummary> listed;
    const bool complete = ListConfigurations(listed);
    std::vector<ListedConfiguration> listing;
    std::vector<bool> unreadable;
    for (const client::EndpointConfigSummary& summary : listed) {
      listing.push_back(
          ListedConfiguration{summary.EndpointConfigName, summary.CreationTime, std::nullopt});
      unreadable.push_back(false);
      if (!IsOwnConfigurationName(scope_, summary.EndpointConfigName)) continue;
      if (std::optional<base::Error> done = Interrupted("reading tags")) {
        errors_.push_back(done->message());
        return;
      }
      auto tag = VersionTag(summary);
      if (!tag) {
        errors_.push_back(fmt::format("could not read the tags of endpoint configuration {}: {}",
                                      summary.EndpointConfigName, tag.error().message()));
        unreadable.back() = true;
        continue;
      }
      listing.back().versionTag = *std::move(tag);
    }
    const ConfigurationSelection selection = SelectConfigurations(scope_, listing, 0, {});
    auto selected = [&](size_t i) {
      return std::ranges::find(selection.deleted, i) != selection.deleted.end();
    };
    std::vector<std::string> keptConfigurations;
    for (size_t i = 0; i < listing.size(); ++i) {
      if (!IsOwnConfigurationName(scope_, listing[i].name) || selected(i) || unreadable[i]) {
        continue;
      }
      Keep(
          fmt::format("endpoint configuration {}: {}, so this tool did not make it for endpoint {}",
                      listing[i].name, WhyNotOwn(listing[i]), settings_.endpointName));
      keptConfigurations.push_back(listing[i].name);
    }
    const bool servedIsOwn = served && std::ranges::any_of(selection.deleted, [&](size_t i) {
                               return base::EqualFoldAscii(listing[i].name, *served);
                             });
    const bool servedNamed = served && std::ranges::any_of(keptConfigurations, [&](auto& k) {
                               return base::EqualFoldAscii(k, *served);
                             });
    if (served && !servedIsOwn && !servedNamed) {
      Keep(
          fmt::format("endpoint configuration {}: endpoint {} served it, but this tool did not "
                      "make it for the endpoint",
                      *served, settings_.endpointName));
      keptConfigurations.push_back(*served);
    }

    std::vector<DeletedConfiguration> deleted;
    std::vector<bool> gone(listing.size(), false);
    for (size_t i : selection.deleted) {
      if (std::optional<base::Error> done = Interrupted("deleting endpoint configurations")) {
        errors_.push_back(done->message());
        return;
      }
      gone[i] = DeleteConfiguration(listing[i], deleted);
    }
    if (deleted.empty()) return;
    if (!complete) {
      errors_.push_back(
          "no model was deleted, since not every endpoint configuration was listed and one could "
          "still use it");
      return;
    }
    std::vector<std::string> remaining;
    for (size_t i = 0; i < listing.size(); ++i) {
      if (!gone[i]) remaining.push_back(listing[i].name);
    }
    DeleteModels(deleted, remaining, keptConfigurations, listing);
  }

  // Deletes `c` (names it, in a dry run) after learning its models; true when it is gone.
  bool DeleteConfiguration(const ListedConfiguration& c,
                           std::vector<DeletedConfiguration>& deleted) {
    auto described = gateway_.DescribeEndpointConfig(ctx_, {c.name});
    DeletedConfiguration done{c.name, {}};
    if (!described) {
      if (!IsGone(described.error(), "endpoint configuration")) {
        errors_.push_back(fmt::format(
            "could not describe endpoint configuration {} to learn its models, so it is kept: {}",
            c.name, described.error().message()));
        return false;
      }
      // Gone before its models could be read: the one model the tool makes with it is
      // MODEL_NAME-suffix, which the model rules still judge, so that no retry leaves it behind.
      done.models.push_back(c.name.substr(0, c.name.size() - config_.DeployEnvironment.size() - 1));
    } else {
      for (const client::ProductionVariant& v : described->ProductionVariants) {
        if (v.ModelName) done.models.push_back(*v.ModelName);
      }
    }
    std::string_view verb = settings_.dryRun ? "dry run: would delete" : "Deleted";
    if (!described) {
      verb = "Someone else already deleted";
    } else if (!settings_.dryRun) {
      if (base::Status status = gateway_.DeleteEndpointConfig(ctx_, c.name); !status) {
        if (!IsGone(status.error(), "endpoint configuration")) {
          errors_.push_back(fmt::format("could not delete endpoint configuration {}: {}", c.name,
                                        status.error().message()));
          return false;
        }
        verb = "Someone else already deleted";
      }
    }
    logging::PlainLogf("{} endpoint configuration {} (created {})", verb, c.name,
                       CreationText(c.creationTime));
    report.configurations.push_back(c.name);
    deleted.push_back(std::move(done));
    return true;
  }

  void DeleteModels(const std::vector<DeletedConfiguration>& deleted,
                    const std::vector<std::string>& remaining,
                    const std::vector<std::string>& keptConfigurations,
                    const std::vector<ListedConfiguration>& listing) {
    // The models the configurations that stay use, each described once.
    std::vector<std::string> inUse;
    std::vector<std::string> users;
    for (const std::string& name : keptConfigurations) {
      if (std::optional<base::Error> done = Interrupted("deleting models")) {
        errors_.push_back(done->message());
        return;
      }
      auto got = gateway_.DescribeEndpointConfig(ctx_, {name});
      if (!got) {
        if (IsGone(got.error(), "endpoint configuration")) continue;
        errors_.push_back(fmt::format(
            "no model was deleted: could not describe endpoint configuration {}, which stays, to "
            "learn the models it uses: {}",
            name, got.error().message()));
        return;
      }
      for (const client::ProductionVariant& v : got->ProductionVariants) {
        if (!v.ModelName) continue;
        inUse.push_back(*v.ModelName);
        users.push_back(name);
      }
    }
    const std::vector<ModelToDelete> named = SelectModels(scope_, deleted, {}, {});
    const std::vector<ModelToDelete> unnamed = SelectModels(scope_, deleted, remaining, {});
    const std::vector<ModelToDelete> models = SelectModels(scope_, deleted, remaining, inUse);
    auto in = [](const std::vector<ModelToDelete>& list, const ModelToDelete& m) {
      return std::ranges::any_of(list, [&](const ModelToDelete& o) { return o.model == m.model; });
    };
    for (const ModelToDelete& m : named) {
      if (in(models, m)) continue;
      if (!in(unnamed, m)) {
        const auto other = std::ranges::find_if(remaining, [&](const std::string& r) {
          return r.size() > m.model.size() &&
                 base::EqualFoldAscii(std::string_view(r).substr(0, m.model.size() + 1),
                                      m.model + "-");
        });
        Keep(fmt::format(
            "model {} (of endpoint configuration {}): endpoint configuration {}, "
            "which stays, is named after it",
            m.model, m.configuration, other != remaining.end() ? *other : std::string("?")));
        continue;
      }
      const auto user = std::ranges::find(inUse, m.model);
      Keep(fmt::format(
          "model {} (of endpoint configuration {}): endpoint configuration {}, which stays, still "
          "uses it",
          m.model, m.configuration,
          user != inUse.end() ? users[static_cast<size_t>(user - inUse.begin())] : "?"));
    }
    for (const ModelToDelete& m : models) {
      const auto it = std::ranges::find_if(
          listing, [&](const ListedConfiguration& c) { return c.name == m.configuration; });
      const std::string created =
          CreationText(it != listing.end() ? it->creationTime : std::nullopt);
      std::string_view verb = settings_.dryRun ? "dry run: would delete" : "Deleted";
      if (!settings_.dryRun) {
        if (std::optional<base::Error> done = Interrupted("deleting models")) {
          errors_.push_back(done->message());
          return;
        }
        if (base::Status status = gateway_.DeleteModel(ctx_, m.model); !status) {
          if (!IsGone(status.error(), "model")) {
            errors_.push_back(
                fmt::format("could not delete model {}: {}", m.model, status.error().message()));
            continue;
          }
          verb = "Someone else already deleted";
        }
      }
      logging::PlainLogf("{} model {} (of endpoint configuration {}, created {})", verb, m.model,
                         m.configuration, created);
      report.models.push_back(m.model);
    }
  }

  const base::Context& ctx_;
  client::Sagemaker& gateway_;
  client::Autoscaling* scaling_;
  const SagemakerConfig& config_;
  base::Clock& clock_;
  const DeletionSettings& settings_;
  const EndpointScope scope_;
  const std::string link_;
  std::vector<std::string> errors_;
};

}  // namespace

base::Result<DeletionSettings> LoadDeletionSettings(SagemakerConfig& config,
                                                    const base::EnvLookup& env) {
  const std::string environment = base::EnvOrEmpty(env, "DEPLOY_ENVIRONMENT");
  if (environment.empty()) return base::Fail("missing env var DEPLOY_ENVIRONMENT");
  config.DeployEnvironment = environment;
  DeletionSettings settings{config.GetModelNameWithEnv(), false, std::nullopt};
  if (std::string shared = base::EnvOrEmpty(env, "INFERENCE_COMPONENT_ENDPOINT"); !shared.empty()) {
    settings.sharedEndpoint = std::move(shared);
  }
  PLRAI_ASSIGN_OR_RETURN(settings.dryRun, LoadDryRun(env));
  const std::string confirm = base::EnvOrEmpty(env, kDeleteConfirmVariable);
  if (confirm.empty()) {
    return base::Fail(fmt::format(
        "{} is not set: set it to {} to delete endpoint {} and the endpoint configurations and "
        "models this tool made for it; nothing was sent",
        kDeleteConfirmVariable, settings.endpointName, settings.endpointName));
  }
  if (confirm != settings.endpointName) {
    return base::Fail(fmt::format(
        "{} is {}, but the endpoint to delete is {} (MODEL_NAME-DEPLOY_ENVIRONMENT), which it "
        "must name exactly; nothing was sent",
        kDeleteConfirmVariable, base::Quote(confirm), settings.endpointName));
  }
  return settings;
}

std::string DeletionSummary(std::string_view endpointName, const DeletionReport& report,
                            bool dryRun, const std::optional<std::string>& sharedEndpoint) {
  const bool deleted = report.endpoint == DeletionReport::Endpoint::kDeleted;
  std::vector<std::string> parts;
  if (!report.components.empty()) {
    parts.push_back(Named("inference component", "inference components", report.components));
  }
  if (!report.targets.empty()) {
    parts.push_back(Named("scalable target", "scalable targets", report.targets));
  }
  parts.push_back(
      Named("endpoint configuration", "endpoint configurations", report.configurations));
  parts.push_back(Named("model", "models", report.models));
  const std::string kept =
      report.kept.empty() ? "nothing" : fmt::format("{}", fmt::join(report.kept, "; "));
  if (sharedEndpoint) {
    return fmt::format("{}endpoint {} is shared and {}: {} {}; {} {}", dryRun ? "dry run: " : "",
                       *sharedEndpoint, dryRun ? "would stay" : "stays",
                       dryRun ? "would delete" : "deleted", JoinAnd(parts),
                       dryRun ? "would keep" : "kept", kept);
  }
  if (dryRun) {
    return fmt::format(
        "dry run: endpoint {} {}: would delete {}; would keep {}; nothing was deleted",
        endpointName, deleted ? "would be deleted" : "does not exist", JoinAnd(parts), kept);
  }
  return fmt::format("Endpoint {} {}: deleted {}; kept {}", endpointName,
                     deleted ? "is deleted" : "did not exist", JoinAnd(parts), kept);
}

EndpointDeletion::EndpointDeletion(std::shared_ptr<client::Sagemaker> gateway,
                                   std::shared_ptr<client::Autoscaling> scaling,
                                   SagemakerConfig* config, base::EnvLookup env, base::Clock& clock)
    : gateway_(std::move(gateway)),
      scaling_(std::move(scaling)),
      config_(config),
      env_(std::move(env)),
      clock_(clock) {}

base::Status EndpointDeletion::Run(const base::Context& ctx) {
  PLRAI_ASSIGN_OR_RETURN(const DeletionSettings settings, LoadDeletionSettings(*config_, env_));
  Deleter deleter(ctx, *gateway_, scaling_.get(), *config_, clock_, settings);
  base::Status result = deleter.Run();
  if (outputs_) {
    const DeletionReport& r = deleter.report;
    const bool deleted = r.endpoint == DeletionReport::Endpoint::kDeleted;
    outputs_->Set("deleted_endpoint", settings.sharedEndpoint ? "shared, kept"
                                      : settings.dryRun
                                          ? (deleted ? "would be deleted" : "does not exist")
                                          : (deleted ? "deleted" : "did not exist"));
    if (!r.components.empty()) {
      outputs_->Set("deleted_inference_components",
                    fmt::format("{}", fmt::join(r.components, ",")));
    }
    outputs_->Set("deregistered_scalable_targets", fmt::format("{}", fmt::join(r.targets, ",")));
    outputs_->Set("deleted_endpoint_configs", fmt::format("{}", fmt::join(r.configurations, ",")));
    outputs_->Set("deleted_models", fmt::format("{}", fmt::join(r.models, ",")));
    outputs_->Set("kept", fmt::format("{}", fmt::join(r.kept, "; ")));
    outputs_->Set("dry_run", settings.dryRun ? "true" : "false");
    outputs_->Set("deletion_summary", DeletionSummary(settings.endpointName, r, settings.dryRun,
                                                      settings.sharedEndpoint));
  }
  return result;
}

}  // namespace plrai::service
