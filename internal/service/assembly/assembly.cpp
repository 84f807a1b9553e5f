// The order of the chain: which option wraps which, and why.
#include "internal/service/assembly/assembly.hpp"

#include <utility>

#include "internal/base/clock.hpp"
#include "internal/service/ci_outputs/ci_outputs.hpp"
#include "internal/service/cleanup/endpoint_pruning.hpp"
#include "internal/service/cleanup/sagemaker_with_pruning.hpp"
#include "internal/service/dry_run/read_only_gateways.hpp"
#include "internal/service/names_first.hpp"
#include "internal/service/rollout_alarms/rollback_alarms.hpp"
#include "internal/service/sagemaker_with_releases.hpp"
#include "internal/service/smoke_test/endpoint_smoke.hpp"
#include "internal/service/smoke_test/served_before_gateway.hpp"
#include "internal/service/smoke_test/smoke_test_settings.hpp"
#include "internal/service/step_outputs.hpp"

namespace plrai::service::assembly {

std::shared_ptr<logging::Sink> StdoutSinkFor(const base::EnvLookup& env) {
  auto settings = ci_outputs::LoadCiOutputs(env);
  if (settings && settings->kind == ci_outputs::CiOutputsSettings::Kind::kGithub) {
    return ci_outputs::GithubAnnotatingSink(logging::StdoutSink());
  }
  return logging::StdoutSink();
}

std::shared_ptr<Sagemaker> AssembleSteps(Parts parts, SagemakerConfig* config,
                                         base::EnvLookup env) {
  // A dry run's gateways first, under everything else: whatever link or option sends, it can
  // only read.
  if (config->DryRun) {
    parts.sagemaker = std::make_shared<dry_run::ReadOnlySagemaker>(std::move(parts.sagemaker));
    if (parts.cloudwatch) {
      parts.cloudwatch = std::make_shared<dry_run::ReadOnlyCloudWatch>(std::move(parts.cloudwatch));
    }
    if (parts.autoscaling) {
      parts.autoscaling =
          std::make_shared<dry_run::ReadOnlyAutoscaling>(std::move(parts.autoscaling));
    }
    parts.runtime = [] { return std::make_shared<dry_run::ReadOnlyRuntime>(); };
    if (parts.tracker) parts.tracker = std::make_shared<dry_run::ReadOnlyTracker>();
  }
  // The gateway of the endpoint step learns, with a smoke test, what served before its update,
  // so that a failed test knows where to return.
  std::shared_ptr<smoke_test::ServedBeforeGateway> servedBefore;
  if (smoke_test::SmokeTestRequested(env)) {
    servedBefore = std::make_shared<smoke_test::ServedBeforeGateway>(parts.sagemaker);
  }
  // The deletion over the plain gateways: it tests, tracks and cleans up nothing, and sends no
  // update, so no option acts around it but the CI outputs.
  auto deletion = std::make_shared<EndpointDeletion>(parts.sagemaker, parts.autoscaling, config,
                                                     env, base::RealClock());
  // Every update of the endpoint goes through one path, the smoke test's rollback too.
  std::shared_ptr<EndpointUpdates> updates =
      NewEndpointUpdates(std::move(parts.autoscaling), parts.sagemaker, parts.cloudwatch);
  if (servedBefore) updates->ExpectReturns();
  auto plain = std::make_shared<SagemakerImpl>(
      servedBefore ? std::shared_ptr<client::Sagemaker>(servedBefore) : parts.sagemaker, config,
      env, base::RealClock(), updates);
  auto outputs = std::make_shared<StepOutputs>();
  plain->SetStepOutputs(outputs);
  // The rollback's reads and choice, shared by the step and the links that report it.
  auto rollback = std::make_shared<RollbackPlanner>(parts.sagemaker, config, env);
  plain->SetRollbackPlanner(rollback);
  updates->SetStepOutputs(outputs);
  deletion->SetStepOutputs(outputs);
  plain->SetEndpointDeletion(deletion);
  // With a smoke test, the endpoint is not called updated before the test has passed.
  if (servedBefore) plain->DeferSuccessLines();
  std::shared_ptr<Sagemaker> svc = plain;

  // The smoke test right around the plain step: it judges the endpoint the step left in service,
  // and its rollback is part of the step's result, which the tracker and cleaning up then see.
  std::shared_ptr<smoke_test::SagemakerWithSmokeTestImpl> smokeTest;
  if (servedBefore) {
    smokeTest = std::make_shared<smoke_test::SagemakerWithSmokeTestImpl>(
        svc, servedBefore, parts.runtime(), updates, outputs, config, env);
    smokeTest->SetRollbackPlanner(rollback);
    svc = smokeTest;
  }
  // Release tracking around the tested step: the final report says whether the model passed.
  if (parts.tracker) {
    auto tracked = std::make_shared<SagemakerWithReleasesImpl>(
        std::move(svc), std::move(parts.tracker), parts.sagemaker, config, env);
    tracked->SetStepOutputs(outputs);
    tracked->SetRollbackPlanner(rollback);
    svc = std::move(tracked);
  }
  // Cleaning up after the tracked step's last report, and only after its success.
  if (cleanup::PruneRequested(env)) {
    svc = std::make_shared<cleanup::SagemakerWithPruningImpl>(std::move(svc), parts.sagemaker,
                                                              config, env);
  }
  // The alarm check before any SageMaker or tracker request: an alarm that does not exist is
  // refused before the tracker hears of the deployment.
  if (rollout_alarms::RollbackAlarmsRequested(env)) {
    svc = std::make_shared<rollout_alarms::SagemakerWithAlarmCheck>(
        std::move(svc), std::move(parts.cloudwatch), config, env);
  }
  // The smoke test's settings before everything else the step does, the alarm check included,
  // so that a bad payload file fails the step before any request; then its read of the
  // configuration the step deploys, so that one the test could never pass on (an asynchronous
  // one) is refused before the tracker hears of the deployment, and nothing is changed. Not
  // needed when the smoke test is the outermost link: it checks first itself.
  if (smokeTest && svc != smokeTest) {
    svc = std::make_shared<smoke_test::SmokeTestSettingsFirst>(std::move(svc), smokeTest);
  }
  // The derived names before every link that may send a request ahead of the step's stage (the
  // alarm check, the smoke test's read of the configuration), inside the CI outputs, which
  // report the refusal as a failed step.
  if (smokeTest || rollout_alarms::RollbackAlarmsRequested(env)) {
    svc = std::make_shared<SagemakerWithNamesFirst>(std::move(svc), config, env);
  }
  // The CI outputs outermost, so they see the step's whole result.
  if (ci_outputs::CiOutputsRequested(env)) {
    // Without the process's redactor, the secrets it would hide, and the token the gateways
    // were built with, which the record holds.
    std::shared_ptr<const base::Redactor> redact = std::move(parts.redact);
    if (!redact) {
      const std::string oidcToken = base::EnvOrEmpty(env, "PELORIN_OIDC_TOKEN");
      const std::string trackerToken = SagemakerConfig::GetReleaseTrackerToken(env);
      redact = std::make_shared<const base::Redactor>(
          std::vector<std::string_view>{config->WebIdentityToken, oidcToken, trackerToken});
    }
    svc = std::make_shared<ci_outputs::SagemakerWithCiOutputs>(std::move(svc), outputs, config, env,
                                                               std::move(redact));
  }
  return svc;
}

}  // namespace plrai::service::assembly
