// The smoke test: one invocation after InService, and the return to the configuration that
// served before when it fails.
#include "internal/service/smoke_test/endpoint_smoke.hpp"

#include <fmt/format.h>

#include <utility>

#include "internal/base/strconv.hpp"
#include "internal/client/endpoint_status.hpp"
#include "internal/client/sagemaker_refusal.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/service/dry_run.hpp"
#include "internal/service/endpoint_poll.hpp"
#include "internal/service/option_rules.hpp"
#include "internal/service/rollback_target.hpp"
#include "internal/service/smoke_test/configuration_check.hpp"

namespace plrai::service::smoke_test {
namespace {

constexpr char kInService[] = "InService";

// How the smoke test of `endpointName` failed on `configName`, the start of each error after it.
std::string FailedTestText(std::string_view endpointName, std::string_view configName,
                           const SmokeTestVerdict& verdict, const StepOutputs* outputs) {
  return fmt::format("endpoint {} failed the smoke test on endpoint configuration {}{} ({})",
                     endpointName, configName, DeployedVersionText(outputs), verdict.result);
}

// The poll of the rollback after a failed smoke test. It waits as the endpoint step's poll does
// but ends otherwise, on purpose. Only the configuration that served before, in service (its
// name compared case aside), means the rollback is done, the one end that is no error here (the
// step fails all the same, after what must follow the return); in service on another one
// (SageMaker undoing the rollback) or in a final status, it failed. Its lines say that a rollback
// was under way, and a describe that fails for good says what is not known instead of passing the
// error on as the step's poll does. The rollback is unguarded, so there are no phases to report.
class RollbackPoll final : public EndpointPoll {
 public:
  // `failed` says how the smoke test failed on `configName`; `previous` is rolled back to;
  // `byHand` is the command that sends the rollback by hand.
  RollbackPoll(const base::Context& ctx, client::Sagemaker& gateway, base::Clock& clock,
               std::string endpointName, std::string endpointLink, std::string previous,
               std::string configName, std::string failed, std::string byHand)
      : EndpointPoll(ctx, gateway, clock, std::move(endpointName), std::move(endpointLink),
                     kMaxEndpointWait),
        previous_(std::move(previous)),
        configName_(std::move(configName)),
        failed_(std::move(failed)),
        byHand_(std::move(byHand)) {}

 private:
  std::optional<base::Status> OnAnswer(const client::DescribeEndpointResult& described) override {
    const std::string& status = described.EndpointStatus;
    const std::string servedNow = described.EndpointConfigName.value_or("");
    // Back on it: what the step then says is the smoke test's to word.
    if (status == kInService && base::EqualFoldAscii(servedNow, previous_)) {
      return base::Ok();
    }
    if (status == kInService || client::IsFinalEndpointStatus(status)) {
      return base::Fail(base::Error(fmt::format(
          "{}, and rolling it back to {} failed: the endpoint is {} on endpoint configuration "
          "{}{}; {}; to return by hand: {}",
          failed_, previous_, status, servedNow.empty() ? "(none named)" : servedNow,
          client::FailureReasonText(described), LogGroupHint(endpointName()), byHand_)));
    }
    return std::nullopt;
  }

  base::Error OnDescribeFailed(base::Error error) override {
    return base::Error(fmt::format(
        "{}; while it was being rolled back to {}, describing it failed, so what it serves is not "
        "known ({}): {}",
        failed_, previous_, LastStatus(), error.message()));
  }

  base::Error OnInterrupted(const base::Error& cause) override {
    return base::Error(
        fmt::format("{} while rolling endpoint {} back to endpoint configuration {} ({}), after "
                    "it failed the smoke test on {}: the rollback is under way on SageMaker's "
                    "side, so check it in the console",
                    cause.message(), endpointName(), previous_, LastStatus(), configName_),
        base::ErrorKind::kCanceled);
  }

  base::Error OnTimedOut() override {
    return base::Error(fmt::format(
        "{}, and its rollback to {} was not in service after {} minutes ({}); it may still serve "
        "{}, so check it in the console",
        failed_, previous_, kMaxEndpointWait.count(), LastStatus(), configName_));
  }

  const std::string previous_;
  const std::string configName_;
  const std::string failed_;
  const std::string byHand_;
};

}  // namespace

AfterFailedTest DecideAfterFailedTest(const std::optional<std::string>& servedBefore,
                                      std::string_view thisConfiguration, bool rollback) {
  if (!servedBefore) return AfterFailedTest::kNothingServed;
  if (base::EqualFoldAscii(*servedBefore, thisConfiguration)) {
    return AfterFailedTest::kSameServedBefore;
  }
  return rollback ? AfterFailedTest::kRollBack : AfterFailedTest::kRollbackOff;
}

SagemakerWithSmokeTestImpl::SagemakerWithSmokeTestImpl(
    std::shared_ptr<Sagemaker> svc, std::shared_ptr<ServedBeforeGateway> servedBefore,
    std::shared_ptr<client::SagemakerRuntime> runtimeClient,
    std::shared_ptr<EndpointUpdates> updates, std::shared_ptr<StepOutputs> outputs,
    SagemakerConfig* config, base::EnvLookup env, base::Clock& clock)
    : ForwardingSagemaker(std::move(svc)),
      gateway_(std::move(servedBefore)),
      runtimeClient_(std::move(runtimeClient)),
      updates_(std::move(updates)),
      outputs_(std::move(outputs)),
      config_(config),
      env_(std::move(env)),
      clock_(clock) {}

base::Status SagemakerWithSmokeTestImpl::LoadSettings() {
  if (!settings_) settings_ = LoadSmokeTestSettings(env_);
  if (!*settings_) return base::Fail(settings_->error());
  return {};
}

base::Status SagemakerWithSmokeTestImpl::Fail(const std::string& endpointName, base::Error error) {
  return FailEndpointStep(EndpointLink(config_->RegionName, endpointName), std::move(error));
}

base::Status SagemakerWithSmokeTestImpl::CheckBeforeStep(const base::Context& ctx) {
  if (!checked_) checked_ = CheckConfiguration(ctx);
  return *checked_;
}

base::Status SagemakerWithSmokeTestImpl::CheckConfiguration(const base::Context& ctx) {
  PLRAI_TRY(LoadSettings());
  // The name without loading the stage: with tracking this runs before the tracked step loads
  // it and reports RUNNING, so that a configuration the test could never pass on leaves no
  // release on the tracker.
  auto configName = config_->EndpointConfigNameFromEnv(env_);
  if (!configName) return {};
  return CheckConfigurationNamed(ctx, *configName);
}

base::Status SagemakerWithSmokeTestImpl::CheckConfigurationNamed(const base::Context& ctx,
                                                                 const std::string& configName) {
  auto described = LookAtEndpointConfig(ctx, gateway_->inner(), clock_, configName);
  // A dry configuration step made none: the endpoint step's dry run describes the one it would.
  if (!described && config_->DryRun && !ctx.Err() &&
      client::IsRefusalSaying(described.error(), "ValidationException",
                              "Could not find endpoint configuration")) {
    return {};
  }
  if (!described) {
    if (std::optional<base::Error> done = ctx.Err()) {
      return base::Fail(base::Error(
          fmt::format("{} while reading endpoint configuration {} for the smoke test; nothing "
                      "was changed",
                      done->message(), configName),
          base::ErrorKind::kCanceled));
    }
    return base::Fail(base::Error::Wrap(
        fmt::format("could not read endpoint configuration {}, to check that it can take the "
                    "smoke test, so nothing was changed: ",
                    configName),
        std::move(described).error()));
  }
  return CheckConfigurationTakesTheTest(configName, *described, **settings_);
}

void SagemakerWithSmokeTestImpl::DryRunSmokeTest(const std::string& endpointName,
                                                 const SmokeTestSettings& settings) {
  DryRunFact(outputs_.get(),
             fmt::format("a smoke test would send {} bytes ({}) to endpoint {} once it is in "
                         "service{}",
                         settings.payload.size(), settings.contentType, endpointName,
                         settings.rollback ? ", and a failure would update it back" : ""));
}

base::Status SagemakerWithSmokeTestImpl::UpsertEndpoint(const base::Context& ctx) {
  PLRAI_TRY(CheckBeforeStep(ctx));
  const SmokeTestSettings& settings = **settings_;
  PLRAI_TRY(inner().UpsertEndpoint(ctx));
  // The step has loaded its stage by now.
  const std::string endpointName = config_->GetModelNameWithEnv();
  const std::string configName = config_->GetEndpointConfigName();
  if (config_->DryRun) {
    DryRunSmokeTest(endpointName, settings);
    return {};
  }
  const ServedBefore before = gateway_->servedBefore().value_or(ServedBefore{});
  if (outputs_ && before.updated && before.configuration) {
    outputs_->Set("previous_endpoint_config_name", *before.configuration);
  }

  const auto [answer, took] = Invoke(ctx, endpointName, settings);
  if (std::optional<base::Error> done = ctx.Err()) {
    return Fail(endpointName,
                base::Error(fmt::format("{} while smoke testing endpoint {}: it serves endpoint "
                                        "configuration {}, untested, and no rollback was started",
                                        done->message(), endpointName, configName),
                            base::ErrorKind::kCanceled));
  }
  const SmokeTestVerdict verdict = JudgeSmokeTest(endpointName, answer, took, settings);
  logging::PlainLog(verdict.line);
  if (outputs_) outputs_->Set("smoke_test", verdict.passed ? "passed" : "failed");
  if (verdict.passed) {
    // Matching a long answer takes a few seconds at worst; a signal meanwhile ends the run once it
    // is judged, as one during the invocation does. After a failed test, RollBack sees it.
    if (std::optional<base::Error> done = ctx.Err()) {
      return Fail(endpointName,
                  base::Error(fmt::format("{} while smoke testing endpoint {}: it serves endpoint "
                                          "configuration {}, which passed the test",
                                          done->message(), endpointName, configName),
                              base::ErrorKind::kCanceled));
    }
    // Only now is the step a success, and the lines that say so come.
    const std::optional<std::string> arn =
        outputs_ ? outputs_->Get("endpoint_arn") : std::optional<std::string>();
    WriteEndpointUpdated(arn.value_or(endpointName),
                         EndpointLink(config_->RegionName, endpointName));
    return base::Ok();
  }

  const std::string failed = FailedTestText(endpointName, configName, verdict, outputs_.get());
  switch (DecideAfterFailedTest(before.configuration, configName, settings.rollback)) {
    case AfterFailedTest::kRollBack:
      return RollBack(ctx, endpointName, *before.configuration, verdict);
    case AfterFailedTest::kNothingServed:
      return Fail(
          endpointName,
          base::Error(fmt::format(
              "{}; it serves that new, failing configuration: {}, so there is no "
              "configuration to return to; {}",
              failed,
              !before.updated ? "this run created the endpoint"
                              : fmt::format("the endpoint was {} before this run", before.status),
              LogGroupHint(endpointName))));
    case AfterFailedTest::kSameServedBefore:
      return Fail(endpointName,
                  base::Error(fmt::format(
                      "{}; it serves that failing configuration, which it served before this run "
                      "too, so there is no other to return to; {}",
                      failed, LogGroupHint(endpointName))));
    case AfterFailedTest::kRollbackOff:
      return Fail(endpointName,
                  base::Error(fmt::format(
                      "{}; it serves that new, failing configuration, not rolled back to {} as "
                      "{}=false; {}",
                      failed, *before.configuration, kSmokeTestRollbackVariable,
                      LogGroupHint(endpointName))));
  }
  // Every decision returns above; should one ever fall through, the test still failed, and the
  // step must say so rather than end as a success.
  return Fail(endpointName, base::Error(fmt::format("{}; {}", failed, LogGroupHint(endpointName))));
}

base::Status SagemakerWithSmokeTestImpl::RollbackEndpoint(const base::Context& ctx) {
  PLRAI_TRY(LoadSettings());
  const SmokeTestSettings& settings = **settings_;
  if (rollback_) {
    PLRAI_ASSIGN_OR_RETURN(const RollbackPlan plan, rollback_->Plan(ctx));
    PLRAI_TRY(CheckConfigurationNamed(ctx, plan.to));
  }
  PLRAI_TRY(inner().RollbackEndpoint(ctx));
  // The rollback has made its target the configuration as used.
  const std::string endpointName = config_->GetModelNameWithEnv();
  if (config_->DryRun) {
    DryRunSmokeTest(endpointName, settings);
    return {};
  }
  const std::string configName = config_->GetEndpointConfigName();
  const std::string from = (outputs_ ? outputs_->Get("rolled_back_from") : std::nullopt)
                               .value_or("the one it served before");

  const auto [answer, took] = Invoke(ctx, endpointName, settings);
  if (std::optional<base::Error> done = ctx.Err()) {
    return Fail(endpointName,
                base::Error(fmt::format("{} while smoke testing endpoint {} after its rollback "
                                        "from endpoint configuration {}: it serves endpoint "
                                        "configuration {}, untested",
                                        done->message(), endpointName, from, configName),
                            base::ErrorKind::kCanceled));
  }
  const SmokeTestVerdict verdict = JudgeSmokeTest(endpointName, answer, took, settings);
  logging::PlainLog(verdict.line);
  if (outputs_) outputs_->Set("smoke_test", verdict.passed ? "passed" : "failed");
  if (verdict.passed) {
    const std::optional<std::string> arn =
        outputs_ ? outputs_->Get("endpoint_arn") : std::optional<std::string>();
    WriteEndpointUpdated(arn.value_or(endpointName),
                         EndpointLink(config_->RegionName, endpointName));
    return base::Ok();
  }
  // Going on to yet another configuration is a choice the test cannot make: the one rolled back
  // from may be the very one that was bad, or both may fail for a cause outside the models.
  return Fail(endpointName,
              base::Error(fmt::format(
                  "{}, to which it was rolled back from endpoint configuration {}; it serves {}, "
                  "and no second rollback is started: name another configuration in {}, or "
                  "deploy a version that passes; {}",
                  FailedTestText(endpointName, configName, verdict, outputs_.get()), from,
                  configName, kRollbackToVariable, LogGroupHint(endpointName))));
}

SagemakerWithSmokeTestImpl::Invocation SagemakerWithSmokeTestImpl::Invoke(
    const base::Context& ctx, const std::string& endpointName, const SmokeTestSettings& settings) {
  client::InvokeEndpointInput input{endpointName, settings.payload, settings.contentType,
                                    settings.accept};
  const base::SysNanos start = clock_.Now();
  auto answer = runtimeClient_->InvokeEndpoint(ctx, input);
  return {std::move(answer), clock_.Now() - start};
}

base::Status SagemakerWithSmokeTestImpl::RollBack(const base::Context& ctx,
                                                  const std::string& endpointName,
                                                  const std::string& previous,
                                                  const SmokeTestVerdict& verdict) {
  const std::string configName = config_->GetEndpointConfigName();
  if (std::optional<base::Error> done = ctx.Err()) {
    return Fail(endpointName,
                base::Error(fmt::format("{} after endpoint {} failed the smoke test ({}): it "
                                        "serves the new, failing endpoint configuration {}, and "
                                        "no rollback to {} was started",
                                        done->message(), endpointName, verdict.result, configName,
                                        previous),
                            base::ErrorKind::kCanceled));
  }
  logging::PlainLogf(
      "Rolling endpoint {} back to endpoint configuration {}, which served before this run",
      endpointName, previous);
  const std::string failed = FailedTestText(endpointName, configName, verdict, outputs_.get());
  const client::UpdateEndpointOptions options = RollbackOptions(config_->Guardrails);
  const std::string byHand = UpdateEndpointCommand(endpointName, previous, options);
  // Whether the update back was sent, and whether the endpoint serves `previous` again.
  bool sent = false;
  bool back = false;
  auto change = [&]() -> base::Status {
    sent = true;
    auto updated = gateway_->inner().UpdateEndoint(ctx, endpointName, previous, options);
    if (!updated) {
      if (std::optional<base::Error> done = ctx.Err()) {
        return Fail(
            endpointName,
            base::Error(fmt::format("{} while sending the rollback of endpoint {} to endpoint "
                                    "configuration {}: SageMaker may have received it, so the "
                                    "endpoint serves the failing configuration {} or is being "
                                    "rolled back; check it in the console",
                                    done->message(), endpointName, previous, configName),
                        base::ErrorKind::kCanceled));
      }
      return Fail(endpointName,
                  base::Error(fmt::format("{}, and rolling it back to {} failed: {}; it still "
                                          "serves the new, failing configuration {}; to return "
                                          "by hand: {}",
                                          failed, previous, updated.error().message(), configName,
                                          byHand)));
    }
    PLRAI_TRY(RollbackPoll(ctx, *gateway_, clock_, endpointName,
                           EndpointLink(config_->RegionName, endpointName), previous, configName,
                           failed, byHand)
                  .Run());
    back = true;
    return base::Ok();
  };
  // Through the path every update takes, so that what the update to this run's configuration
  // changed around it (an autoscaling registration) is put back as it was for `previous`.
  base::Status returned =
      updates_ ? updates_->Return(ctx, *config_, endpointName, previous, change) : change();
  if (back) {
    if (outputs_) {
      outputs_->Set("rolled_back", "true");
      outputs_->Set("serving_endpoint_config_name", previous);
    }
    return Fail(
        endpointName,
        // A re-run deploys the same configuration and meets the same answer, so the advice is
        // to fix first; a failed put-back of what the update changed says its own next step.
        base::Error(fmt::format("{}, so it was rolled back: it serves endpoint "
                                "configuration {} again, which served before this run{}; "
                                "{}{}",
                                failed, previous, returned ? "" : "; " + returned.error().message(),
                                LogGroupHint(endpointName),
                                returned ? ": fix what the test's answer and these logs show, "
                                           "then run this step again"
                                         : ""),
                    returned ? base::ErrorKind::kOther : returned.error().KindInChain()));
  }
  if (!sent && !returned) {
    // Refused before anything was sent back: the failing configuration serves on.
    return Fail(
        endpointName,
        base::Error(fmt::format("{}, and rolling it back to {} failed: {}; it still "
                                "serves the new, failing configuration {}; to return by "
                                "hand: {}",
                                failed, previous, returned.error().message(), configName, byHand),
                    returned.error().KindInChain()));
  }
  return returned;
}

SmokeTestSettingsFirst::SmokeTestSettingsFirst(
    std::shared_ptr<Sagemaker> outer, std::shared_ptr<SagemakerWithSmokeTestImpl> smokeTest)
    : ForwardingSagemaker(std::move(outer)), smokeTest_(std::move(smokeTest)) {}

base::Status SmokeTestSettingsFirst::UpsertEndpoint(const base::Context& ctx) {
  PLRAI_TRY(smokeTest_->CheckBeforeStep(ctx));
  return inner().UpsertEndpoint(ctx);
}

base::Status SmokeTestSettingsFirst::RollbackEndpoint(const base::Context& ctx) {
  PLRAI_TRY(smokeTest_->CheckSettings());
  return inner().RollbackEndpoint(ctx);
}

}  // namespace plrai::service::smoke_test
