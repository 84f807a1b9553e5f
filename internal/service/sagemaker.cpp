#include "internal/service/sagemaker.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "internal/base/strconv.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/service/endpoint_recovery.hpp"
#include "internal/service/existing_resources.hpp"
#include "internal/service/newest_package.hpp"
#include "internal/service/rollout_progress.hpp"

namespace plrai::service {
namespace {

constexpr char kInService[] = "InService";
constexpr char kFailureMessage[] = "🔴 there was an error updating endpoint";

std::string LogGroupHint(std::string_view endpointName) {
  return fmt::format("its logs are in the CloudWatch log group /aws/sagemaker/Endpoints/{}",
                     endpointName);
}

std::string LastStatusText(const std::optional<std::string>& status) {
  if (!status) return "no status seen yet";
  return "last status " + base::Quote(*status);
}

// An interrupted run's error: what stopped it, and that SageMaker carries on regardless.
base::Error Interrupted(const base::Error& cause, std::string_view doing,
                        std::string_view endpointName, std::string_view lastStatus) {
  return base::Error(
      fmt::format("{} while {} endpoint {} ({}); the endpoint keeps changing on SageMaker's side, "
                  "so check it in the console",
                  cause.message(), doing, endpointName, lastStatus),
      base::ErrorKind::kCanceled);
}

// Writes the deployment's phase when it differs from the last one written.
void ReportPhaseChange(const client::DescribeEndpointResult& described,
                       std::optional<std::string>& lastPhase) {
  std::optional<std::string> phase = DeploymentPhase(described);
  if (!phase || phase == lastPhase) return;
  logging::PlainLog(*phase);
  lastPhase = std::move(phase);
}

}  // namespace

std::string_view ConsoleHost(std::string_view region) {
  if (region.starts_with("cn-")) return "console.amazonaws.cn";
  if (region.starts_with("us-gov-")) return "console.amazonaws-us-gov.com";
  return "console.aws.amazon.com";
}

std::string EndpointLink(std::string_view region, std::string_view endpointName) {
  return fmt::format("https://{}/sagemaker/home?region={}#/endpoints/{}", ConsoleHost(region),
                     region, endpointName);
}

SagemakerImpl::SagemakerImpl(std::shared_ptr<client::Sagemaker> sagemakerClient,
                             SagemakerConfig* config, base::EnvLookup env, base::Clock& clock,
                             std::shared_ptr<EndpointAutoscaling> autoscaling)
    : sagemakerClient_(std::move(sagemakerClient)),
      config_(config),
      env_(std::move(env)),
      clock_(clock),
      autoscaling_(std::move(autoscaling)) {}

base::Status SagemakerImpl::CreateModel(const base::Context& ctx) {
  PLRAI_ASSIGN_OR_RETURN(const client::ModelPackageSummary newest,
                         NewestApprovedPackage(ctx, *sagemakerClient_, config_->ModelName));
  if (!newest.ModelPackageArn || newest.ModelPackageArn->empty()) {
    return base::Fail(fmt::format(
        "the newest approved model package of group {} has no ModelPackageArn in SageMaker's "
        "answer, so no model was created",
        config_->ModelName));
  }

  client::CreateModelInput mi;
  mi.ModelName = config_->GetModelNameWithSuffix();
  mi.ExecutionRoleArn = config_->RoleARN;
  client::ContainerDefinition container;
  container.ModelPackageName = *newest.ModelPackageArn;
  mi.Containers.push_back(std::move(container));
  auto modelARN = sagemakerClient_->CreateModel(ctx, mi);
  if (modelARN) {
    logging::PlainLogf("Created model with ARN: {}", *modelARN);
    return {};
  }
  // A re-run, or our retry of a create whose answer was lost, finds the model made already.
  if (!IsAlreadyExisting(modelARN.error(), "model")) return base::Fail(std::move(modelARN).error());
  PLRAI_ASSIGN_OR_RETURN(const client::DescribeModelResult existing,
                         sagemakerClient_->DescribeModel(ctx, {mi.ModelName}));
  if (!IsSameModel(existing, *newest.ModelPackageArn, config_->RoleARN)) {
    return base::Fail(
        ExistingModelError(mi.ModelName, existing, *newest.ModelPackageArn, config_->RoleARN));
  }
  logging::PlainLogf("Model already existed with ARN: {}", existing.ModelArn);
  return {};
}

base::Status SagemakerImpl::CreateEndpointConfig(const base::Context& ctx) {
  PLRAI_TRY(config_->LoadFromEnvForCreateEndpointConfiguration(env_));
  PLRAI_ASSIGN_OR_RETURN(const client::ModelPackageSummary newest,
                         NewestApprovedPackage(ctx, *sagemakerClient_, config_->ModelName));
  if (!newest.ModelPackageVersion) {
    return base::Fail(fmt::format(
        "the newest approved model package of group {} has no ModelPackageVersion in "
        "SageMaker's answer, so the version tag cannot be formed and no endpoint configuration "
        "was created",
        config_->ModelName));
  }

  client::CreateEndpointConfigInput mci;
  mci.EndpointConfigName = config_->GetSuffixedModelNameWithEnv();
  client::ProductionVariant variant;
  variant.VariantName = "AllTraffic";
  variant.ModelName = config_->GetModelNameWithSuffix();
  variant.InitialInstanceCount = config_->EndpointInstanceCount;
  variant.InitialVariantWeight = 1.0f;
  variant.InstanceType = config_->EndpointInstanceType;
  mci.ProductionVariants.push_back(std::move(variant));
  // Only the endpoint stage loads the workflow, job and project identifiers, so this step reads
  // them itself; one the CI system does not set is tagged with the empty text.
  mci.Tags = {
      {"pelorin/pipeline-id", config_->PLRPipelineID},
      {"pelorin/workflow-id", base::EnvOrEmpty(env_, "PELORIN_WORKFLOW_ID")},
      {"pelorin/job-number", base::EnvOrEmpty(env_, "PELORIN_BUILD_NUM")},
      {"pelorin/project-id", base::EnvOrEmpty(env_, "PELORIN_PROJECT_ID")},
      {"pelorin/version", genReleaseVersionName(*config_, *newest.ModelPackageVersion)},
  };
  auto endpointConfigARN = sagemakerClient_->CreateEndpointConfig(ctx, mci);
  if (endpointConfigARN) {
    logging::PlainLogf("Created endpoint config ARN: {}", *endpointConfigARN);
    return {};
  }
  // Tags are not compared: the version tag may name a newer package than the model serves.
  if (!IsAlreadyExisting(endpointConfigARN.error(), "endpoint configuration")) {
    return base::Fail(std::move(endpointConfigARN).error());
  }
  PLRAI_ASSIGN_OR_RETURN(const client::DescribeEndpointConfigResult existing,
                         sagemakerClient_->DescribeEndpointConfig(ctx, {mci.EndpointConfigName}));
  const std::vector<std::string> differences =
      EndpointConfigDifferences(existing, mci.ProductionVariants.front());
  if (!differences.empty()) {
    return base::Fail(ExistingEndpointConfigError(mci.EndpointConfigName, existing, differences));
  }
  logging::PlainLogf("Endpoint config already existed with ARN: {}", existing.EndpointConfigArn);
  return {};
}

base::Result<bool> SagemakerImpl::EndpointExists(const base::Context& ctx,
                                                 const std::string& endpointName) {
  std::optional<std::string> nextToken;
  for (int page = 0; page < kMaxEndpointPages; ++page) {
    PLRAI_ASSIGN_OR_RETURN(
        const client::ListEndpointsPage endpointsList,
        sagemakerClient_->ListEndpointsWithEndpointNameContains(ctx, endpointName, nextToken));
    // SageMaker keeps endpoint names unique regardless of case ("Churn-prod" blocks creating
    // "churn-prod"), so an endpoint that differs only in case is the one to update.
    for (const client::EndpointSummary& endpoint : endpointsList.Endpoints) {
      if (base::EqualFoldAscii(endpoint.EndpointName, endpointName)) return true;
    }
    if (!endpointsList.NextToken) return false;
    nextToken = endpointsList.NextToken;
  }
  return base::Fail(fmt::format(
      "SageMaker listed more than {} pages of endpoints whose name contains {} without one "
      "named exactly so; remove unused endpoints or choose another DEPLOY_ENVIRONMENT",
      kMaxEndpointPages, endpointName));
}

base::Status SagemakerImpl::UpsertEndpoint(const base::Context& ctx) {
  PLRAI_TRY(config_->LoadFromEnvForUpsertEndpoint(env_));
  const std::string endpointName = config_->GetModelNameWithEnv();
  const std::string endpointConfigName = config_->GetEndpointConfigName();
  // An interrupt before the first status answer: nothing is known of the endpoint yet.
  auto interrupted = [&](base::Error error, std::string_view doing) -> base::Error {
    if (std::optional<base::Error> done = ctx.Err()) {
      return Interrupted(*done, doing, endpointName, LastStatusText(std::nullopt));
    }
    return error;
  };

  // SageMaker filters by substring, so "churn-prod" also lists "churn-prod-old".
  auto exists = EndpointExists(ctx, endpointName);
  if (!exists) return base::Fail(interrupted(std::move(exists).error(), "looking up"));
  if (!*exists && config_->Guardrails.Guarded()) {
    logging::PlainLog(StrategyOnCreateLine(config_->Guardrails));
  }
  auto deploy = [&]() -> base::Status {
    base::Status sent =
        *exists ? SendUpdate(ctx, endpointName, endpointConfigName)
                : sagemakerClient_->CreateEndpoint(ctx, endpointName, endpointConfigName);
    // A refusal may mean that SageMaker is already doing what was asked (an answer lost, a job
    // run again): then the poll follows as after an accepted request.
    if (!sent && !ctx.Err()) {
      sent = RecoverRefusedEndpointRequest(ctx, *sagemakerClient_, *exists, std::move(sent).error(),
                                           endpointName, endpointConfigName);
    }
    if (!sent) {
      return base::Fail(interrupted(std::move(sent).error(), *exists ? "updating" : "creating"));
    }
    return PollEndpointToBeInService(ctx);
  };
  if (!autoscaling_) return deploy();
  return autoscaling_->Around(ctx, config_->Autoscaling, *exists, endpointName, endpointConfigName,
                              deploy);
}

base::Status SagemakerImpl::SendUpdate(const base::Context& ctx, const std::string& endpointName,
                                       const std::string& endpointConfigName) {
  const DeploymentGuardrails& guardrails = config_->Guardrails;
  guardedUpdate_.reset();
  if (guardrails.Guarded()) {
    if (auto warning = CredentialsLifetimeWarning(EndpointWaitBound(guardrails, kMaxEndpointWait),
                                                  config_->RoleSessionDurationSeconds)) {
      logging::Default()->Warn(*warning);
    }
    guardedUpdate_ = guardrails;
  }
  return sagemakerClient_->UpdateEndoint(ctx, endpointName, endpointConfigName,
                                         UpdateEndpointOptionsOf(guardrails));
}

base::Status SagemakerImpl::PollEndpointToBeInService(const base::Context& ctx) {
  const std::string endpointName = config_->GetModelNameWithEnv();
  const std::string endpointConfigName = config_->GetEndpointConfigName();
  const std::string endpointLink = EndpointLink(config_->RegionName, endpointName);
  auto fail = [&](base::Error error) -> base::Status {
    logging::PlainLog(kFailureMessage);
    logging::PlainLog(endpointLink);
    return base::Fail(std::move(error));
  };

  // A guarded update waits as long as its phases may take, and reports them as they change.
  const std::optional<DeploymentGuardrails> guarded = std::exchange(guardedUpdate_, std::nullopt);
  const std::chrono::seconds maxWait =
      guarded ? EndpointWaitBound(*guarded, kMaxEndpointWait) : kMaxEndpointWait;
  std::optional<std::string> lastPhase;

  const base::SysNanos start = clock_.Now();
  std::optional<std::string> lastStatus;
  // The bound, then the wait before the next describe.
  auto beforeNextDescribe = [&]() -> base::Status {
    if (clock_.Now() - start >= maxWait) {
      return base::Fail(base::Error(
          fmt::format("endpoint {} was not in service after {} minutes of polling ({}); {}",
                      endpointName, std::chrono::ceil<std::chrono::minutes>(maxWait).count(),
                      LastStatusText(lastStatus), LogGroupHint(endpointName))));
    }
    if (base::Status slept = clock_.Sleep(ctx, kEndpointPollInterval); !slept) {
      return base::Fail(
          Interrupted(slept.error(), "polling", endpointName, LastStatusText(lastStatus)));
    }
    return {};
  };
  int transientFailures = 0;  // in a row
  for (;;) {
    client::DescribeEndpointInput dei;
    dei.EndpointName = endpointName;
    auto described = sagemakerClient_->DescribeEndpoint(ctx, dei);
    if (!described) {
      if (std::optional<base::Error> done = ctx.Err()) {
        return fail(Interrupted(*done, "polling", endpointName, LastStatusText(lastStatus)));
      }
      if (!RideOutDescribeFailure(described.error(), transientFailures)) {
        if (auto refused =
                RenewalRefused(described.error(), endpointName, LastStatusText(lastStatus))) {
          return fail(*std::move(refused));
        }
        return fail(std::move(described).error());
      }
      if (base::Status next = beforeNextDescribe(); !next) return fail(std::move(next).error());
      continue;
    }
    transientFailures = 0;
    const std::string& status = described->EndpointStatus;
    logging::PlainLog(status);
    lastStatus = status;
    if (guarded) ReportPhaseChange(*described, lastPhase);

    if (status == kInService) {
      // A failed update is rolled back to the old configuration, which is InService again.
      if (described->EndpointConfigName && *described->EndpointConfigName != endpointConfigName) {
        return fail(base::Error(fmt::format(
            "endpoint {} is InService on endpoint configuration {} instead of {}: SageMaker "
            "rolled the update back{}{}; {}",
            endpointName, *described->EndpointConfigName, endpointConfigName,
            FailureReasonText(*described), RollbackAlarmsText(guarded ? &*guarded : nullptr),
            LogGroupHint(endpointName))));
      }
      logging::PlainLogf("🚀 🏆 Endpoint is updated: {}", described->EndpointArn);
      logging::PlainLog(endpointLink);
      return {};
    }
    if (IsFinalEndpointStatus(status)) {
      return fail(
          base::Error(fmt::format("endpoint {} is {}{}; {}", endpointName, status,
                                  FailureReasonText(*described), LogGroupHint(endpointName))));
    }
    if (base::Status next = beforeNextDescribe(); !next) return fail(std::move(next).error());
  }
}

std::shared_ptr<Sagemaker> NewSagemakerSVC(const base::Context&, SagemakerConfig* sagemakerCfg,
                                           std::shared_ptr<client::Sagemaker> sagemakerClient,
                                           base::EnvLookup env,
                                           std::shared_ptr<client::Autoscaling> autoscaling) {
  std::shared_ptr<EndpointAutoscaling> scaling;
  if (autoscaling) {
    scaling = std::make_shared<EndpointAutoscaling>(std::move(autoscaling), sagemakerClient);
  }
  return std::make_shared<SagemakerImpl>(std::move(sagemakerClient), sagemakerCfg, std::move(env),
                                         base::RealClock(), std::move(scaling));
}

}  // namespace plrai::service
