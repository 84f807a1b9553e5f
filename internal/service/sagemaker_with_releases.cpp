// The endpoint step reported to the release tracker, and the deployment service as start-up builds
// it: the AWS gateways, the tracker client when a token is set, and the options around the steps.
#include "internal/service/sagemaker_with_releases.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/grace_period.hpp"
#include "internal/base/rfc3339.hpp"
#include "internal/client/aws_session.hpp"
#include "internal/client/sagemaker_runtime.hpp"
#include "internal/entity/release_tracker.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/service/assembly/assembly.hpp"
#include "internal/service/dry_run.hpp"
#include "internal/service/newest_package.hpp"
#include "internal/service/release_tracker_helper.hpp"

namespace plrai::service {
namespace {

// What the RUNNING reports say about the version: only the package is known yet.
entity::Metadata RunningMetadata(const std::string& modelPackageArn) {
  return {{"model_package_arn", modelPackageArn}};
}

// What the final report and the component update say: the package and where it was deployed.
entity::Metadata DeployedMetadata(const SagemakerConfig& config,
                                  const std::string& modelPackageArn) {
  return {
      {"model_package_arn", modelPackageArn},
      {"aws_region", config.RegionName},
      {"endpoint_name", config.GetServingEndpointName()},
      {"endpoint_config_name", config.GetEndpointConfigName()},
  };
}

// The component as this tool registers it; the client sets its type.
entity::ComponentStatus Component(const std::string& releaseSlug, const SagemakerConfig& config,
                                  std::vector<entity::Version> currentVersions) {
  return entity::ComponentStatus{
      .Name = releaseSlug,
      .Slug = releaseSlug,
      .CurrentVersions = std::move(currentVersions),
      .Settings = {},
      .ProjectID = config.PLRProjectID,
      .Type = "",
  };
}

}  // namespace

base::Context FinalReportContext(const base::Context& ctx) {
  if (!ctx.Err()) return base::Context::Background();
  return base::Context::Background().WithDeadline(std::chrono::system_clock::now() +
                                                  kInterruptedReportBudget);
}

SagemakerWithReleasesImpl::SagemakerWithReleasesImpl(
    std::shared_ptr<Sagemaker> svc, std::shared_ptr<client::ReleaseTracker> rtClient,
    std::shared_ptr<client::Sagemaker> sagemakerClient, SagemakerConfig* config,
    base::EnvLookup env, base::Clock& clock)
    : ForwardingSagemaker(std::move(svc)),
      rtClient(std::move(rtClient)),
      sagemakerClient(std::move(sagemakerClient)),
      config(config),
      env_(std::move(env)),
      clock_(clock) {}

base::Status SagemakerWithReleasesImpl::UpsertEndpoint(const base::Context& ctx) {
  PLRAI_TRY(config->LoadFromEnvForUpsertEndpoint(env_));
  PLRAI_ASSIGN_OR_RETURN(const client::ModelPackageSummary newest,
                         PackageToDeploy(ctx, *sagemakerClient, env_, config->ModelName,
                                         config->GetModelNameWithSuffix(), config->DryRun));
  // Without both the release cannot be named or traced back to its package, so nothing is
  // reported.
  if (!newest.ModelPackageArn || newest.ModelPackageArn->empty()) {
    return base::Fail(fmt::format(
        "the newest approved model package of {} has no ModelPackageArn; nothing was deployed",
        config->ModelName));
  }
  if (!newest.ModelPackageVersion) {
    return base::Fail(fmt::format(
        "the newest approved model package {} of {} has no ModelPackageVersion; nothing was "
        "deployed",
        *newest.ModelPackageArn, config->ModelName));
  }

  if (outputs_) outputs_->Set("model_version", std::to_string(*newest.ModelPackageVersion));
  const TrackedRelease release{
      .releaseSlug =
          fmt::format("{}.{}-{}", config->RegionName, config->ModelName, config->DeployEnvironment),
      // One instant for every report of this run, so the tracker sees one release.
      .detectedAt = base::Instant::Utc(clock_.Now()),
      .versionName = genReleaseVersionName(*config, *newest.ModelPackageVersion),
      .modelPackageArn = *newest.ModelPackageArn,
  };
  if (config->DryRun) {
    DryRunReports(release);
    return inner().UpsertEndpoint(ctx);
  }
  {
    base::GracePeriod grace(ctx, kInterruptedRunningReportGrace);
    PLRAI_TRY(reportRunning(release, grace.ctx()));
  }
  base::Status errUpsertEndpoint = inner().UpsertEndpoint(ctx);
  if (ctx.Err()) {
    return reportOutcome(release, std::move(errUpsertEndpoint), FinalReportContext(ctx));
  }
  // An interrupt while the final report or the component update is under way (a tracker that
  // does not answer) ends them as it ends a RUNNING report, so the run ends before the CI
  // system kills it.
  base::GracePeriod grace(ctx, kInterruptedRunningReportGrace);
  return reportOutcome(release, std::move(errUpsertEndpoint), grace.ctx());
}

base::Status SagemakerWithReleasesImpl::RollbackEndpoint(const base::Context& ctx) {
  if (!rollback_) rollback_ = std::make_shared<RollbackPlanner>(sagemakerClient, config, env_);
  PLRAI_ASSIGN_OR_RETURN(const RollbackPlan plan, rollback_->Plan(ctx));
  // The version tag is the version name as the forward deployment reported it; a configuration
  // made by hand has none, and is reported under its own name.
  std::string versionName = plan.to;
  if (plan.toVersionTag) {
    versionName = *plan.toVersionTag;
  } else {
    logging::Default()->Warn(fmt::format(
        "endpoint configuration {} has no pelorin/version tag, so the release is reported with "
        "its name as the version",
        plan.to));
  }
  if (auto version = VersionOfTag(ScopeOf(*config), versionName)) {
    if (outputs_) outputs_->Set("model_version", std::to_string(*version));
  }
  const TrackedRelease release{
      .releaseSlug =
          fmt::format("{}.{}-{}", config->RegionName, config->ModelName, config->DeployEnvironment),
      .detectedAt = base::Instant::Utc(clock_.Now()),
      .versionName = std::move(versionName),
      .modelPackageArn = plan.modelPackageArn.value_or(""),
  };
  return reportAround(ctx, release, [&] { return inner().RollbackEndpoint(ctx); });
}

base::Status SagemakerWithReleasesImpl::reportAround(const base::Context& ctx,
                                                     const TrackedRelease& release,
                                                     const std::function<base::Status()>& step) {
  if (config->DryRun) {
    DryRunReports(release);
    return step();
  }
  {
    base::GracePeriod grace(ctx, kInterruptedRunningReportGrace);
    PLRAI_TRY(reportRunning(release, grace.ctx()));
  }
  base::Status result = step();
  if (ctx.Err()) return reportOutcome(release, std::move(result), FinalReportContext(ctx));
  base::GracePeriod grace(ctx, kInterruptedRunningReportGrace);
  return reportOutcome(release, std::move(result), grace.ctx());
}

void SagemakerWithReleasesImpl::DryRunReports(const TrackedRelease& release) {
  DryRunFact(outputs_.get(),
             fmt::format("the release tracker would be told of release {} of component {}: "
                         "RUNNING before the endpoint is touched, SUCCESS or FAILED after",
                         release.versionName, release.releaseSlug));
}

base::Status SagemakerWithReleasesImpl::report(const TrackedRelease& release,
                                               std::string_view releaseStatus,
                                               std::string_view releaseStepStatus,
                                               entity::Metadata metadata,
                                               const base::Context& trackerCtx) {
  return upsertRelease(*config, *rtClient, release.releaseSlug, release.detectedAt,
                       release.versionName, entity::ReleaseStatus(releaseStatus),
                       entity::ReleaseStepStatus(releaseStepStatus), std::move(metadata),
                       trackerCtx);
}

base::Status SagemakerWithReleasesImpl::reportRunning(const TrackedRelease& release,
                                                      const base::Context& trackerCtx) {
  auto running = report(release, entity::kReleaseStatusRunning, entity::kReleaseStepStatusRunning,
                        RunningMetadata(release.modelPackageArn), trackerCtx);
  if (running) return {};
  if (!client::IsComponentDoesNotExist(running.error())) {
    return base::Fail("error creating release. err: " + running.error().message());
  }
  if (auto created =
          rtClient->UpsertComponent(trackerCtx, Component(release.releaseSlug, *config, {}));
      !created) {
    return base::Fail("error creating component. err: " + created.error().message());
  }
  if (auto again = report(release, entity::kReleaseStatusRunning, entity::kReleaseStepStatusRunning,
                          RunningMetadata(release.modelPackageArn), trackerCtx);
      !again) {
    return base::Fail("inner: error creating release. err: " + again.error().message());
  }
  return {};
}

base::Status SagemakerWithReleasesImpl::reportOutcome(const TrackedRelease& release,
                                                      base::Status errUpsertEndpoint,
                                                      const base::Context& trackerCtx) {
  std::string_view releaseStatus = entity::kReleaseStatusSuccess;
  std::string_view releaseStepStatus = entity::kReleaseStepStatusSuccess;
  if (!errUpsertEndpoint) {
    logging::PlainLog("error upserting endpoint. " + errUpsertEndpoint.error().message());
    releaseStatus = entity::kReleaseStatusFailed;
    releaseStepStatus = entity::kReleaseStepStatusCanceled;
  }

  if (auto final = report(release, releaseStatus, releaseStepStatus,
                          DeployedMetadata(*config, release.modelPackageArn), trackerCtx);
      !final) {
    if (!errUpsertEndpoint) {
      logging::PlainLog("error upserting endpoint " + errUpsertEndpoint.error().message());
    }
    return base::Fail("after upsert endpoint: error creating release. err: " +
                      final.error().message());
  }
  if (!errUpsertEndpoint) return errUpsertEndpoint;

  entity::Version deployed{
      .Name = release.versionName,
      .SagemakerModelMetadata = DeployedMetadata(*config, release.modelPackageArn),
      .PipelineID = config->PLRPipelineID,
      .WorkflowID = config->PLRWorkflowID,
      .JobNumber = config->PLRBuildNumber,
      .DesiredReplicas = 1,
  };
  if (auto updated = rtClient->UpsertComponent(trackerCtx,
                                               Component(release.releaseSlug, *config, {deployed}));
      !updated) {
    return base::Fail("after upsert endpoint: error updating component. err: " +
                      updated.error().message());
  }
  return base::Ok();
}

base::Result<std::shared_ptr<Sagemaker>> NewSagemakerSVCWithReleases(
    const base::Context& ctx, SagemakerConfig* sagemakerCfg,
    std::shared_ptr<const logging::Logger> logger, base::EnvLookup env,
    std::shared_ptr<const base::Redactor> redact) {
  PLRAI_ASSIGN_OR_RETURN(sagemakerCfg->DryRun, LoadDryRun(env));
  // Each client keeps the other's secret out of what its peer sends back too.
  const std::string trackerToken = SagemakerConfig::GetReleaseTrackerToken(env);
  PLRAI_ASSIGN_OR_RETURN(
      client::AwsGateways gateways,
      client::NewAwsGateways(ctx, sagemakerCfg->RegionName, sagemakerCfg->RoleARN,
                             sagemakerCfg->WebIdentityToken, env,
                             sagemakerCfg->RoleSessionDurationSeconds, {trackerToken}));
  std::shared_ptr<const client::AwsSession> session = gateways.session;
  assembly::Parts parts{
      .sagemaker = std::move(gateways.sagemaker),
      .cloudwatch = std::move(gateways.cloudwatch),
      .autoscaling = std::move(gateways.autoscaling),
      .runtime = [session] { return client::NewSagemakerRuntime(*session); },
      .tracker = nullptr,
      .redact = std::move(redact),
  };
  if (SagemakerConfig::ShouldEnableReleases(env)) {
    client::HTTPClientConfig trackerCfg = client::NewReleaseTrackerClientConfig(
        SagemakerConfig::GetReleaseTrackerHost(env), trackerToken);
    parts.tracker = client::NewReleaseTrackerClient(
        fmt::format("Pelorin-Tarvik/{}", sagemakerCfg->CLIVersion), std::move(trackerCfg), *logger,
        {sagemakerCfg->WebIdentityToken});
  }
  return assembly::AssembleSteps(std::move(parts), sagemakerCfg, std::move(env));
}

}  // namespace plrai::service
