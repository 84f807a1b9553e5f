#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/base/rfc3339.hpp"
#include "internal/client/release_tracker_client.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/entity/release_tracker.hpp"
#include "internal/logging/json_logger.hpp"
#include "internal/service/endpoint_rollback.hpp"
#include "internal/service/forwarding_sagemaker.hpp"
#include "internal/service/sagemaker.hpp"
#include "internal/service/sagemaker_config.hpp"
#include "internal/service/step_outputs.hpp"

// Release tracking around the endpoint step, with the bounds on its reports when a run is
// interrupted, and the deployment service as start-up builds it.
namespace plrai::service {

// How long the final report of an interrupted deployment may take in all: a CI system gives a
// cancelled job a few seconds before it kills it.
inline constexpr std::chrono::seconds kInterruptedReportBudget{5};
// A RUNNING report under way when the run is interrupted gets a second less: it is ended by a
// cancellation, which a transfer notices within about a second.
inline constexpr std::chrono::seconds kInterruptedRunningReportGrace =
    kInterruptedReportBudget - std::chrono::seconds(1);

// The context of the final release report: a fresh empty one, with a deadline
// kInterruptedReportBudget from now when `ctx`, the deployment's, has been cancelled.
[[nodiscard]] base::Context FinalReportContext(const base::Context& ctx);

// The deployment steps with the endpoint step reported to the release tracker: a RUNNING release
// before the endpoint is created or updated (creating the component the first time the tracker
// does not know it), SUCCESS or FAILED after it, and the deployed version as the component's
// current version after a success. The other steps are the plain ones, unchanged.
class SagemakerWithReleasesImpl : public ForwardingSagemaker {
 public:
  // `svc` runs over `sagemakerClient` and `config`; `config` and `clock` must outlive this.
  // The endpoint stage is read through `env`.
  SagemakerWithReleasesImpl(std::shared_ptr<Sagemaker> svc,
                            std::shared_ptr<client::ReleaseTracker> rtClient,
                            std::shared_ptr<client::Sagemaker> sagemakerClient,
                            SagemakerConfig* config, base::EnvLookup env,
                            base::Clock& clock = base::RealClock());

  // SageMaker gets `ctx`; every tracker call gets a fresh empty context, so an interrupted
  // endpoint step is still reported as FAILED, within kInterruptedReportBudget once `ctx` was
  // cancelled (attempts and waits together); a report or component update under way when `ctx`
  // is cancelled ends kInterruptedRunningReportGrace later. The endpoint step's error is returned
  // unless a report after it fails, whose error then takes its place.
  [[nodiscard]] base::Status UpsertEndpoint(const base::Context& ctx) override;
  // Reported as UpsertEndpoint is, with the version of the configuration returned to (its
  // "pelorin/version" tag) and the package its model was made from. Refusals come before any
  // report.
  [[nodiscard]] base::Status RollbackEndpoint(const base::Context& ctx) override;

  // The plan the rollback step shares, so that both name one target; without one it makes its
  // own.
  void SetRollbackPlanner(std::shared_ptr<RollbackPlanner> planner) {
    rollback_ = std::move(planner);
  }

  // Where the version reported goes for the CI outputs (step_outputs.hpp); nothing without it.
  void SetStepOutputs(std::shared_ptr<StepOutputs> outputs) { outputs_ = std::move(outputs); }

 private:
  // What every report of one run names: the component, the one detection instant, the version
  // and the package it came from.
  struct TrackedRelease {
    std::string releaseSlug;
    base::Instant detectedAt;
    std::string versionName;
    std::string modelPackageArn;
  };
  [[nodiscard]] base::Status report(const TrackedRelease& release, std::string_view releaseStatus,
                                    std::string_view releaseStepStatus, entity::Metadata metadata,
                                    const base::Context& trackerCtx = base::Context::Background());
  // The RUNNING release, creating the component first when the tracker does not know it; the
  // tracker gets `trackerCtx`.
  [[nodiscard]] base::Status reportRunning(const TrackedRelease& release,
                                           const base::Context& trackerCtx);
  // SUCCESS or FAILED after the endpoint step, then the deployed version on a success; both get
  // `trackerCtx`.
  [[nodiscard]] base::Status reportOutcome(const TrackedRelease& release,
                                           base::Status errUpsertEndpoint,
                                           const base::Context& trackerCtx);
  // A dry run's stand-in for the reports: the fact of what would be reported, nothing sent.
  void DryRunReports(const TrackedRelease& release);
  // The reports around `step`, the endpoint step or the rollback, under the interrupt bounds.
  [[nodiscard]] base::Status reportAround(const base::Context& ctx, const TrackedRelease& release,
                                          const std::function<base::Status()>& step);

  std::shared_ptr<client::ReleaseTracker> rtClient;
  std::shared_ptr<client::Sagemaker> sagemakerClient;
  SagemakerConfig* config;
  base::EnvLookup env_;
  base::Clock& clock_;
  std::shared_ptr<StepOutputs> outputs_;
  std::shared_ptr<RollbackPlanner> rollback_;
};

// Builds the deployment service once at start-up: the SageMaker gateway for the record's region,
// role and token (no request is sent) and the plain steps over it, wrapped in the tracked
// deployment when PLR_RELEASE_INTEGRATION_TOKEN is set now. Fails only when the gateway cannot
// be built. `sagemakerCfg` has been through the base stage and stays owned by the caller for the
// life of the process; the tracker client logs its retries through `logger`. `env` is what the
// shared AWS configuration, the tracker settings and every later configuration stage read.
// The options `env` turns on wrap the steps as assembly/assembly.hpp puts them together; what
// they write for the CI goes through `redact`, the redactor of `logger`'s lines.
[[nodiscard]] base::Result<std::shared_ptr<Sagemaker>> NewSagemakerSVCWithReleases(
    const base::Context& ctx, SagemakerConfig* sagemakerCfg,
    std::shared_ptr<const logging::Logger> logger, base::EnvLookup env,
    std::shared_ptr<const base::Redactor> redact);

}  // namespace plrai::service
