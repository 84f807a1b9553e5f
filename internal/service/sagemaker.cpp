// The plain deployment steps over the SageMaker gateway: the model, the endpoint configuration,
// and the endpoint created or updated, then polled until it serves this run's configuration.
#include "internal/service/sagemaker.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "internal/base/strconv.hpp"
#include "internal/client/console_host.hpp"
#include "internal/client/endpoint_status.hpp"
#include "internal/client/passing_failure.hpp"
#include "internal/client/sagemaker_refusal.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/service/autoscaling/endpoint_autoscaling.hpp"
#include "internal/service/configuration_ownership.hpp"
#include "internal/service/dry_run.hpp"
#include "internal/service/endpoint_poll.hpp"
#include "internal/service/inference_components/component_settings.hpp"
#include "internal/service/newest_package.hpp"
#include "internal/service/option_rules.hpp"
#include "internal/service/package_choice/package_choice.hpp"
#include "internal/service/recovery/endpoint_recovery.hpp"
#include "internal/service/recovery/existing_resources.hpp"
#include "internal/service/recovery/look_again.hpp"
#include "internal/service/resource_settings/endpoint_tags.hpp"
#include "internal/service/resource_settings/model_network.hpp"
#include "internal/service/resource_settings/resource_tags.hpp"
#include "internal/service/resource_settings/variant_settings.hpp"
#include "internal/service/rollout/credentials_lifetime.hpp"
#include "internal/service/rollout/deployment_plan.hpp"
#include "internal/service/rollout/rollout_progress.hpp"
#include "internal/service/shapes/endpoint_shape.hpp"
#include "internal/service/shapes/model_environment.hpp"

namespace plrai::service {

using recovery::EndpointConfigDifferences;
using recovery::ExistingEndpointConfigError;
using recovery::ExistingModelError;
using recovery::IsAlreadyExisting;
using recovery::IsSameModel;
using recovery::LookAgain;
using recovery::ModelNetworkWanted;
using recovery::RecoverRefusedEndpointRequest;
using rollout::CredentialsLifetimeWarning;
using rollout::DeploymentGuardrails;
using rollout::DeploymentPhase;
using rollout::DeploymentPlanLine;
using rollout::DeploymentPlanWarnings;
using rollout::EndpointWaitBound;
using rollout::ExpectedUpdateDuration;
using rollout::RenewalRefused;
using rollout::RollbackAlarmsText;
using rollout::RollbackFailedError;
using rollout::StrategyOnCreateLine;
using rollout::UpdateEndpointOptionsOf;

namespace {

constexpr char kInService[] = "InService";

// An interrupted run's error: what stopped it, and that SageMaker carries on regardless.
base::Error Interrupted(const base::Error& cause, std::string_view doing,
                        std::string_view endpointName, std::string_view lastStatus) {
  return InterruptedWhile(cause, doing, fmt::format("endpoint {}", endpointName), lastStatus,
                          "the endpoint");
}

// Writes the deployment's phase when it differs from the last one written, and keeps it, with
// when it began, for the step's report.
void ReportPhaseChange(const client::DescribeEndpointResult& described,
                       std::optional<std::string>& lastPhase, StepOutputs* outputs,
                       base::SysNanos now) {
  std::optional<std::string> phase = DeploymentPhase(described);
  if (!phase || phase == lastPhase) return;
  logging::PlainLog(*phase);
  if (outputs != nullptr) {
    constexpr std::string_view kLead = "deployment phase: ";
    outputs->AddPhase(phase->starts_with(kLead) ? phase->substr(kLead.size()) : *phase, now);
  }
  lastPhase = std::move(phase);
}

// The error of an endpoint the poll found in a final status other than InService. Such an
// endpoint takes no requests, whatever configuration it names, and what helps next depends on
// why: someone is deleting it, or it failed and stays so until it is deleted.
std::string FinalStatusError(const client::DescribeEndpointResult& described,
                             std::string_view endpointName) {
  const std::string& status = described.EndpointStatus;
  const std::string head = fmt::format("endpoint {} is {}{}; it serves no traffic; ", endpointName,
                                       status, client::FailureReasonText(described));
  if (status == "Deleting") {
    return head + "run this step again once the deletion ends to create it again";
  }
  return head + fmt::format(
                    "{}: fix the cause they show, then delete the endpoint (aws sagemaker "
                    "delete-endpoint --endpoint-name {}) and run this step again to create it",
                    LogGroupHint(endpointName), endpointName);
}

bool IsNotFound(const base::Error& error, std::string_view noun) {
  return client::IsRefusalSaying(error, "ValidationException",
                                 fmt::format("Could not find {}", noun));
}

// The members a configuration sends besides its variant's type and count, one text each.
std::vector<std::string> OtherMembersText(const client::ProductionVariant& variant,
                                          const client::CreateEndpointConfigInput& mci) {
  std::vector<std::string> texts;
  if (variant.VolumeSizeInGB) texts.push_back(fmt::format("volume {} GB", *variant.VolumeSizeInGB));
  if (variant.ModelDataDownloadTimeoutInSeconds) {
    texts.push_back(
        fmt::format("model download timeout {} s", *variant.ModelDataDownloadTimeoutInSeconds));
  }
  if (variant.ContainerStartupHealthCheckTimeoutInSeconds) {
    texts.push_back(fmt::format("startup health check timeout {} s",
                                *variant.ContainerStartupHealthCheckTimeoutInSeconds));
  }
  if (mci.DataCaptureConfig) {
    texts.push_back(fmt::format("data capture of {} % of the requests to {}",
                                mci.DataCaptureConfig->InitialSamplingPercentage,
                                mci.DataCaptureConfig->DestinationS3Uri));
  }
  if (mci.AsyncInferenceConfig) {
    texts.push_back(fmt::format(
        "asynchronous inference, answers to {}",
        mci.AsyncInferenceConfig->OutputConfig.S3OutputPath.value_or("the default path")));
  }
  if (mci.KmsKeyId) texts.push_back(fmt::format("KMS key {}", *mci.KmsKeyId));
  return texts;
}

std::string TagsText(const std::vector<client::Tag>& tags) {
  std::string text;
  for (const client::Tag& tag : tags) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{}={}", tag.Key, tag.Value);
  }
  return text;
}

// The configuration the configuration step makes from `config`, without its tags.
client::CreateEndpointConfigInput EndpointConfigRequest(const SagemakerConfig& config) {
  client::CreateEndpointConfigInput mci;
  mci.EndpointConfigName = config.GetSuffixedModelNameWithEnv();
  client::ProductionVariant variant;
  variant.VariantName = "AllTraffic";
  variant.ModelName = config.GetModelNameWithSuffix();
  variant.InitialInstanceCount = config.EndpointInstanceCount;
  variant.InitialVariantWeight = 1.0f;
  variant.InstanceType = config.EndpointInstanceType;
  resource_settings::ApplyVariantSettings(config.Variant, variant);
  mci.ProductionVariants.push_back(std::move(variant));
  shapes::ApplyEndpointShape(config.Shape, mci);
  if (config.ComponentEndpoint) {
    inference_components::ApplyComponentEndpoint(*config.ComponentEndpoint, config.RoleARN, mci);
  }
  return mci;
}

// The endpoint step's poll: success once the endpoint is in service on this run's configuration.
class DeploymentPoll final : public EndpointPoll {
 public:
  // `guarded`: the settings of the guarded update polled. `outputs`: where the endpoint's ARN
  // goes, when kept.
  DeploymentPoll(const base::Context& ctx, client::Sagemaker& gateway, base::Clock& clock,
                 std::string endpointName, std::string endpointConfigName, std::string endpointLink,
                 std::optional<DeploymentGuardrails> guarded, std::chrono::seconds maxWait,
                 StepOutputs* outputs, bool deferSuccessLines)
      : EndpointPoll(ctx, gateway, clock, std::move(endpointName), std::move(endpointLink),
                     maxWait),
        clock_(clock),
        endpointConfigName_(std::move(endpointConfigName)),
        guarded_(std::move(guarded)),
        outputs_(outputs),
        deferSuccessLines_(deferSuccessLines) {}

  // What must be done once the endpoint is in service on this run's configuration, before the
  // step is called a success: given the endpoint's ARN.
  void OnInService(std::function<base::Status(const std::string&)> then) {
    inService_ = std::move(then);
  }

 private:
  std::optional<base::Status> OnAnswer(const client::DescribeEndpointResult& described) override {
    lastSeen_ = described;
    if (outputs_ != nullptr && !described.EndpointArn.empty()) {
      outputs_->Set("endpoint_arn", described.EndpointArn);
    }
    const std::string& status = described.EndpointStatus;
    if (described.EndpointConfigName && *described.EndpointConfigName != endpointConfigName_) {
      previousConfig_ = described.EndpointConfigName;
      if (outputs_ != nullptr) outputs_->Set("previous_endpoint_config_name", *previousConfig_);
    }
    // What the endpoint serves as the step last saw it.
    if (outputs_ != nullptr && described.EndpointConfigName) {
      outputs_->Set("serving_endpoint_config_name", *described.EndpointConfigName);
    }
    const DeploymentGuardrails* guarded = guarded_ ? &*guarded_ : nullptr;
    if (guarded != nullptr) ReportPhaseChange(described, lastPhase_, outputs_, clock_.Now());
    // The end of a guarded rollout, for its timeline.
    auto ended = [&](std::string ending) {
      if (guarded != nullptr && outputs_ != nullptr) outputs_->EndPhases(clock_.Now(), ending);
    };

    if (status == kInService) {
      // A failed update is rolled back to the old configuration, which is InService again.
      if (described.EndpointConfigName && *described.EndpointConfigName != endpointConfigName_) {
        if (outputs_ != nullptr) outputs_->Set("rolled_back", "true");
        ended("rolled back");
        // The update will fail the same way until its cause is fixed, so the advice says that
        // before it says to run again.
        return base::Fail(base::Error(fmt::format(
            "endpoint {} is InService on endpoint configuration {} instead of {}{}: SageMaker "
            "rolled the update back{}{}; it serves {} as before this run; {}: fix the cause they "
            "show, then run this step again",
            endpointName(), *described.EndpointConfigName, endpointConfigName_,
            DeployedVersionText(outputs_), client::FailureReasonText(described),
            RollbackAlarmsText(guarded), *described.EndpointConfigName,
            LogGroupHint(endpointName()))));
      }
      ended("in service");
      if (inService_) {
        if (base::Status done = inService_(described.EndpointArn); !done) return done;
      }
      if (deferSuccessLines_) {
        // What follows decides whether the step succeeds: the lines that say so wait for it.
        logging::PlainLogf(
            "Endpoint {} is in service on endpoint configuration {}; smoke testing it before "
            "calling it updated",
            endpointName(), endpointConfigName_);
      } else {
        WriteEndpointUpdated(described.EndpointArn, endpointLink());
      }
      return base::Ok();
    }
    if (status == "UpdateRollbackFailed") {
      ended(status);
      return base::Fail(RollbackFailedError(described, endpointName(), endpointConfigName_,
                                            previousConfig_, guarded));
    }
    if (client::IsFinalEndpointStatus(status)) {
      ended(status);
      return base::Fail(base::Error(FinalStatusError(described, endpointName())));
    }
    return std::nullopt;
  }

  base::Error OnDescribeFailed(base::Error error) override {
    if (auto refused = RenewalRefused(error, endpointName(), LastStatus())) {
      return *std::move(refused);
    }
    return error;
  }

  base::Error OnInterrupted(const base::Error& cause) override {
    return Interrupted(cause, "polling", endpointName(), LastStatus());
  }

  // SageMaker goes on with a create or update the step stopped waiting for, and a run of the step
  // again finds it under way and waits for it.
  base::Error OnTimedOut() override {
    return base::Error(fmt::format(
        "endpoint {} was not in service on endpoint configuration {}{} after {} minutes of "
        "polling ({}); {}; the step stopped waiting, but SageMaker goes on: {}; follow it in the "
        "console, and run this step again to wait for it once more",
        endpointName(), endpointConfigName_, DeployedVersionText(outputs_),
        std::chrono::ceil<std::chrono::minutes>(maxWait()).count(), LastStatus(), ServingText(),
        LogGroupHint(endpointName())));
  }

  // What the endpoint served at the last answer, for an end that is not an answer.
  std::string ServingText() const {
    if (!lastSeen_) return "what it serves is not known, as no describe was answered";
    if (lastSeen_->EndpointStatus == "Creating") return "it serves no traffic yet";
    if (!lastSeen_->EndpointConfigName) return "the configuration it serves was not named";
    if (*lastSeen_->EndpointConfigName == endpointConfigName_) {
      return "it is on that configuration, not yet in service";
    }
    return fmt::format("it serves endpoint configuration {} as before this run",
                       *lastSeen_->EndpointConfigName);
  }

  base::Clock& clock_;
  const std::string endpointConfigName_;
  const std::optional<DeploymentGuardrails> guarded_;
  StepOutputs* const outputs_;
  const bool deferSuccessLines_;
  std::optional<std::string> lastPhase_;
  // The configuration the endpoint served before this run's, as the answers name it.
  std::optional<std::string> previousConfig_;
  std::optional<client::DescribeEndpointResult> lastSeen_;
  std::function<base::Status(const std::string&)> inService_;
};

// A create whose retries all ended without an answer, or with a passing failure: SageMaker may
// have carried it out and only the answers were lost (a proxy's 500, a reset connection).
bool LostAnswer(const base::Context& ctx, const base::Error& error) {
  return !ctx.Err() && client::IsPassingFailure(error);
}

}  // namespace

std::string_view ConsoleHost(std::string_view region) { return client::ConsoleHost(region); }

std::string EndpointLink(std::string_view region, std::string_view endpointName) {
  return fmt::format("https://{}/sagemaker/home?region={}#/endpoints/{}", ConsoleHost(region),
                     region, endpointName);
}

SagemakerImpl::SagemakerImpl(std::shared_ptr<client::Sagemaker> sagemakerClient,
                             SagemakerConfig* config, base::EnvLookup env, base::Clock& clock,
                             std::shared_ptr<EndpointUpdates> updates)
    : sagemakerClient_(std::move(sagemakerClient)),
      config_(config),
      env_(std::move(env)),
      clock_(clock),
      updates_(std::move(updates)) {}

base::Result<client::ModelPackageSummary> SagemakerImpl::PackageForModel(
    const base::Context& ctx, const package_choice::PackageGroup& group) {
  PLRAI_ASSIGN_OR_RETURN(const auto choice, package_choice::LoadPackageChoice(env_, group));
  if (!choice) {
    auto newest = NewestApprovedPackage(ctx, *sagemakerClient_, group.ref);
    if (!newest) {
      return base::Fail(package_choice::WithRegistryAccessHint(group, std::move(newest).error()));
    }
    return newest;
  }
  std::string endpointName;
  if (choice->kind == package_choice::PackageChoice::Kind::kPrevious) {
    // The model step does not otherwise read the environment, so it names the endpoint itself.
    const std::string deployEnvironment = base::EnvOrEmpty(env_, "DEPLOY_ENVIRONMENT");
    if (deployEnvironment.empty()) {
      return base::Fail(fmt::format(
          "{} is previous, which goes back from the version endpoint MODEL_NAME-DEPLOY_ENVIRONMENT "
          "serves: missing env var DEPLOY_ENVIRONMENT",
          package_choice::kPackageVersionVariable));
    }
    endpointName = fmt::format("{}-{}", config_->ModelName, deployEnvironment);
    // Run again, the step keeps the version it chose the first time, though the endpoint may
    // serve it by now.
    const std::string modelName = config_->GetModelNameWithSuffix();
    PLRAI_ASSIGN_OR_RETURN(
        std::optional<client::ModelPackageSummary> made,
        package_choice::PackageOfModelIfMade(ctx, *sagemakerClient_, modelName, group));
    if (made) {
      logging::PlainLogf(
          "Deploying model package version {} of group {}, which model {} serves, made by an "
          "earlier run of this step ({} is previous): {}",
          *made->ModelPackageVersion, group.ref, modelName, package_choice::kPackageVersionVariable,
          *made->ModelPackageArn);
      return *std::move(made);
    }
  }
  PLRAI_ASSIGN_OR_RETURN(
      package_choice::ChosenPackage chosen,
      package_choice::ChoosePackage(ctx, *sagemakerClient_, *choice, group, endpointName));
  logging::PlainLog(chosen.reason);
  return std::move(chosen.package);
}

base::Status SagemakerImpl::CreateModel(const base::Context& ctx) {
  PLRAI_TRY(config_->CheckNamesOf(NamesOf::kCreateModel, env_));
  PLRAI_ASSIGN_OR_RETURN(const auto environment, shapes::LoadModelEnvironment(env_));
  PLRAI_ASSIGN_OR_RETURN(const resource_settings::ModelNetwork network,
                         resource_settings::LoadModelNetwork(env_));
  PLRAI_ASSIGN_OR_RETURN(std::vector<client::Tag> resourceTags,
                         resource_settings::LoadResourceTags(env_, OwnTagKeys()));
  PLRAI_ASSIGN_OR_RETURN(const package_choice::PackageGroup group,
                         package_choice::LoadPackageGroup(env_, config_->ModelName));
  PLRAI_ASSIGN_OR_RETURN(const client::ModelPackageSummary newest, PackageForModel(ctx, group));
  if (!newest.ModelPackageArn || newest.ModelPackageArn->empty()) {
    return base::Fail(fmt::format(
        "the newest approved model package of group {} has no ModelPackageArn in SageMaker's "
        "answer, so no model was created",
        group.ref));
  }

  if (outputs_) outputs_->Set("model_package_arn", *newest.ModelPackageArn);

  client::CreateModelInput mi;
  mi.ModelName = config_->GetModelNameWithSuffix();
  mi.ExecutionRoleArn = config_->RoleARN;
  client::ContainerDefinition container;
  container.ModelPackageName = *newest.ModelPackageArn;
  container.Environment = environment;
  mi.Containers.push_back(std::move(container));
  resource_settings::ApplyModelNetwork(network, mi);
  mi.Tags = std::move(resourceTags);
  if (config_->DryRun) return DryCreateModel(ctx, mi, newest, group);
  auto modelARN = sagemakerClient_->CreateModel(ctx, mi);
  if (modelARN) {
    logging::PlainLogf("Created model with ARN: {}", *modelARN);
    return {};
  }
  // SageMaker reads the package of a group in another account when it creates the model.
  return ReuseExistingModel(
      ctx, mi, *newest.ModelPackageArn,
      package_choice::WithRegistryAccessHint(group, std::move(modelARN).error()));
}

base::Status SagemakerImpl::CreateEndpointConfig(const base::Context& ctx) {
  PLRAI_TRY(config_->LoadFromEnvForCreateEndpointConfiguration(env_));
  PLRAI_ASSIGN_OR_RETURN(const std::vector<client::Tag> resourceTags,
                         resource_settings::LoadResourceTags(env_, OwnTagKeys()));
  if (config_->Shape.Serverless) PLRAI_TRY(CheckModelServesServerless(ctx));
  PLRAI_ASSIGN_OR_RETURN(const client::ModelPackageSummary newest,
                         PackageToDeploy(ctx, *sagemakerClient_, env_, config_->ModelName,
                                         config_->GetModelNameWithSuffix(), config_->DryRun));
  if (!newest.ModelPackageVersion) {
    return base::Fail(fmt::format(
        "the newest approved model package of group {} has no ModelPackageVersion in "
        "SageMaker's answer, so the version tag cannot be formed and no endpoint configuration "
        "was created",
        config_->ModelName));
  }

  client::CreateEndpointConfigInput mci = EndpointConfigRequest(*config_);
  // Only the endpoint stage loads the workflow, job and project identifiers, so this step reads
  // them itself; one the CI system does not set is tagged with the empty text.
  mci.Tags = {
      {"pelorin/pipeline-id", config_->PLRPipelineID},
      {"pelorin/workflow-id", base::EnvOrEmpty(env_, "PELORIN_WORKFLOW_ID")},
      {"pelorin/job-number", base::EnvOrEmpty(env_, "PELORIN_BUILD_NUM")},
      {"pelorin/project-id", base::EnvOrEmpty(env_, "PELORIN_PROJECT_ID")},
      {"pelorin/version", genReleaseVersionName(*config_, *newest.ModelPackageVersion)},
  };
  PLRAI_ASSIGN_OR_RETURN(mci.Tags, resource_settings::WithResourceTags(
                                       std::move(mci.Tags), resourceTags,
                                       "endpoint configuration " + mci.EndpointConfigName));
  if (config_->DryRun) {
    return DryCreateEndpointConfig(ctx, mci, resourceTags, *newest.ModelPackageVersion);
  }
  auto endpointConfigARN = sagemakerClient_->CreateEndpointConfig(ctx, mci);
  if (endpointConfigARN) {
    logging::PlainLogf("Created endpoint config ARN: {}", *endpointConfigARN);
    return {};
  }
  return ReuseExistingEndpointConfig(ctx, mci, resourceTags, std::move(endpointConfigARN).error());
}

base::Status SagemakerImpl::CheckModelServesServerless(const base::Context& ctx) {
  const std::string modelName = config_->GetModelNameWithSuffix();
  auto model = sagemakerClient_->DescribeModel(ctx, {modelName});
  // A model that cannot be read is left to CreateEndpointConfig, which names it as SageMaker
  // does; only a model known to run in a VPC or isolated is refused here.
  if (!model) {
    if (ctx.Err()) return base::Fail(std::move(model).error());
    return {};
  }
  const std::string excluded =
      resource_settings::ServerlessExclusions(model->VpcConfig, model->EnableNetworkIsolation);
  if (excluded.empty()) return {};
  return base::Fail(fmt::format(
      "model {} runs with {}, which SageMaker's serverless endpoints do not take, and "
      "ENDPOINT_SERVERLESS_MEMORY_MB is set: make the model without {} and {} (the model step's "
      "variables), or unset ENDPOINT_SERVERLESS_MEMORY_MB for an instance-backed endpoint; no "
      "endpoint configuration was created",
      modelName, excluded, resource_settings::kSubnetsVariable,
      resource_settings::kNetworkIsolationVariable));
}

base::Status SagemakerImpl::ReuseExistingModel(const base::Context& ctx,
                                               const client::CreateModelInput& mi,
                                               const std::string& packageArn, base::Error failed) {
  const std::map<std::string, std::string>& environment = mi.Containers.front().Environment;
  const ModelNetworkWanted network{mi.VpcConfig, mi.EnableNetworkIsolation};
  if (LostAnswer(ctx, failed)) {
    auto existing = LookAgain(ctx, clock_, "describing model " + mi.ModelName,
                              [&] { return sagemakerClient_->DescribeModel(ctx, {mi.ModelName}); });
    if (!existing || !IsSameModel(*existing, packageArn, config_->RoleARN, environment, network)) {
      return base::Fail(std::move(failed));
    }
    logging::PlainLogf(
        "CreateModel's answer was lost on every attempt, but the model was created: {}",
        existing->ModelArn);
    return {};
  }
  // A re-run, or our retry of a create whose answer was lost, finds the model made already.
  if (!IsAlreadyExisting(failed, "model")) return base::Fail(std::move(failed));
  PLRAI_ASSIGN_OR_RETURN(const client::DescribeModelResult existing,
                         sagemakerClient_->DescribeModel(ctx, {mi.ModelName}));
  if (!IsSameModel(existing, packageArn, config_->RoleARN, environment, network)) {
    return base::Fail(ExistingModelError(mi.ModelName, existing, packageArn, config_->RoleARN,
                                         environment, network));
  }
  PLRAI_TRY(CheckExistingTags(ctx, "model " + mi.ModelName, existing.ModelArn, mi.Tags,
                              "delete the model"));
  logging::PlainLogf("Model already existed with ARN: {}", existing.ModelArn);
  return base::Ok();
}

base::Status SagemakerImpl::CheckExistingTags(const base::Context& ctx, const std::string& what,
                                              const std::string& arn,
                                              const std::vector<client::Tag>& wanted,
                                              std::string_view otherwise) {
  if (wanted.empty()) return {};
  PLRAI_ASSIGN_OR_RETURN(const std::vector<client::Tag> existing,
                         resource_settings::ReadTags(ctx, *sagemakerClient_, arn));
  const resource_settings::TagChanges changes = resource_settings::TagsToAdd(existing, wanted);
  if (changes.empty()) return {};
  std::vector<client::Tag> differing = changes.added;
  differing.insert(differing.end(), changes.changed.begin(), changes.changed.end());
  return base::Fail(fmt::format(
      "{} already exists ({}) but its tags differ from {} ({}); set another MODEL_NAME_SUFFIX or "
      "{}",
      what, arn, resource_settings::kResourceTagsVariable, resource_settings::TagKeys(differing),
      otherwise));
}

base::Status SagemakerImpl::ReuseExistingEndpointConfig(
    const base::Context& ctx, const client::CreateEndpointConfigInput& mci,
    const std::vector<client::Tag>& resourceTags, base::Error failed) {
  if (LostAnswer(ctx, failed)) {
    auto existing = LookAgain(
        ctx, clock_, "describing endpoint configuration " + mci.EndpointConfigName,
        [&] { return sagemakerClient_->DescribeEndpointConfig(ctx, {mci.EndpointConfigName}); });
    if (!existing || !EndpointConfigDifferences(*existing, mci).empty()) {
      return base::Fail(std::move(failed));
    }
    logging::PlainLogf(
        "CreateEndpointConfig's answer was lost on every attempt, but the endpoint configuration "
        "was created: {}",
        existing->EndpointConfigArn);
    return {};
  }
  // This tool's tags are not compared: the version tag may name a newer package than the model
  // serves. Those of RESOURCE_TAGS are.
  if (!IsAlreadyExisting(failed, "endpoint configuration")) {
    return base::Fail(std::move(failed));
  }
  PLRAI_ASSIGN_OR_RETURN(const client::DescribeEndpointConfigResult existing,
                         sagemakerClient_->DescribeEndpointConfig(ctx, {mci.EndpointConfigName}));
  const std::vector<std::string> differences = EndpointConfigDifferences(existing, mci);
  if (!differences.empty()) {
    return base::Fail(ExistingEndpointConfigError(mci.EndpointConfigName, existing, differences));
  }
  PLRAI_TRY(CheckExistingTags(ctx, "endpoint configuration " + mci.EndpointConfigName,
                              existing.EndpointConfigArn, resourceTags,
                              "delete the endpoint configuration"));
  logging::PlainLogf("Endpoint config already existed with ARN: {}", existing.EndpointConfigArn);
  return base::Ok();
}

base::Result<std::optional<std::string>> SagemakerImpl::EndpointExists(
    const base::Context& ctx, const std::string& endpointName) {
  std::optional<std::string> nextToken;
  for (int page = 0; page < kMaxEndpointPages; ++page) {
    PLRAI_ASSIGN_OR_RETURN(
        const client::ListEndpointsPage endpointsList,
        sagemakerClient_->ListEndpointsWithEndpointNameContains(ctx, endpointName, nextToken));
    // SageMaker keeps endpoint names unique regardless of case ("Churn-prod" blocks creating
    // "churn-prod"), so an endpoint that differs only in case is the one to update.
    for (const client::EndpointSummary& endpoint : endpointsList.Endpoints) {
      if (base::EqualFoldAscii(endpoint.EndpointName, endpointName)) return endpoint.EndpointArn;
    }
    if (!endpointsList.NextToken) return std::nullopt;
    nextToken = endpointsList.NextToken;
  }
  return base::Fail(fmt::format(
      "SageMaker listed more than {} pages of endpoints whose name contains {} without one "
      "named exactly so; remove unused endpoints or choose another DEPLOY_ENVIRONMENT",
      kMaxEndpointPages, endpointName));
}

base::Status SagemakerImpl::UpsertEndpoint(const base::Context& ctx) {
  PLRAI_TRY(config_->LoadFromEnvForUpsertEndpoint(env_));
  PLRAI_ASSIGN_OR_RETURN(std::vector<client::Tag> resourceTags,
                         resource_settings::LoadResourceTags(env_, OwnTagKeys()));
  endpointTags_.reset();
  if (config_->Components) {
    // The component path has no dry end of its own yet: refused rather than let its first
    // write be refused half-way, or a plan be written that is not the component's.
    if (config_->DryRun) {
      return base::Fail(
          "PLRAI_DRY_RUN=true does not preview an endpoint step with inference components "
          "(INFERENCE_COMPONENT_MEMORY_MB is set) yet; nothing was changed: preview the model and "
          "configuration steps, and unset PLRAI_DRY_RUN for this one");
    }
    return UpsertComponentEndpoint(ctx, std::move(resourceTags));
  }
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
  auto found = EndpointExists(ctx, endpointName);
  if (!found) return base::Fail(interrupted(std::move(found).error(), "looking up"));
  const std::optional<bool> exists = found->has_value();
  if (!resourceTags.empty()) {
    resource_settings::EndpointTagPlan plan{std::move(resourceTags), {}};
    // The tags an endpoint has stay through its update: the ones to add must fit beside them.
    if (*exists) {
      auto existing = resource_settings::ReadTags(ctx, *sagemakerClient_, **found);
      if (!existing)
        return base::Fail(interrupted(std::move(existing).error(), "reading the tags of"));
      plan.existing = *std::move(existing);
      PLRAI_TRY(resource_settings::CheckTagRoom(plan, endpointName));
    }
    endpointTags_ = std::move(plan);
  }
  if (!*exists && config_->Guardrails.Guarded()) {
    logging::PlainLog(StrategyOnCreateLine(config_->Guardrails));
  }
  if (*exists && config_->Shape.Serverless) {
    if (base::Status movable =
            CheckServerlessMove(ctx, *sagemakerClient_, clock_, endpointName, endpointConfigName);
        !movable) {
      return base::Fail(interrupted(std::move(movable).error(), "checking"));
    }
  }
  if (config_->DryRun) return DryUpsertEndpoint(ctx, *exists, endpointName, endpointConfigName);
  auto deploy = [&]() -> base::Status {
    base::Status sent =
        *exists ? SendUpdate(ctx, endpointName, endpointConfigName)
                : sagemakerClient_->CreateEndpoint(ctx, endpointName, endpointConfigName);
    // A refusal may mean that SageMaker is already doing what was asked (an answer lost, a job
    // run again): then the poll follows as after an accepted request.
    if (!sent && !ctx.Err()) {
      sent =
          RecoverRefusedEndpointRequest(ctx, *sagemakerClient_, clock_, *exists,
                                        std::move(sent).error(), endpointName, endpointConfigName);
    }
    if (!sent) {
      return base::Fail(interrupted(std::move(sent).error(), *exists ? "updating" : "creating"));
    }
    return PollEndpointToBeInService(ctx);
  };
  if (!updates_) return deploy();
  return updates_->Run(ctx, *config_, *exists, endpointName, endpointConfigName, deploy);
}

base::Status SagemakerImpl::DryCreateModel(const base::Context& ctx,
                                           const client::CreateModelInput& mi,
                                           const client::ModelPackageSummary& package,
                                           const package_choice::PackageGroup& group) {
  StepOutputs* outputs = outputs_.get();
  const std::string& packageArn = *package.ModelPackageArn;
  const std::string version = package.ModelPackageVersion
                                  ? std::to_string(*package.ModelPackageVersion)
                                  : std::string("without a number");
  DryRunFact(outputs, fmt::format("model package version {} of group {}: {}", version, group.ref,
                                  packageArn));
  auto existing = sagemakerClient_->DescribeModel(ctx, {mi.ModelName});
  if (!existing) {
    if (!IsNotFound(existing.error(), "model")) return base::Fail(std::move(existing).error());
    DryRunFact(outputs, fmt::format("would create model {} with execution role {}", mi.ModelName,
                                    config_->RoleARN));
    if (outputs_) {
      outputs_->Set("plan", fmt::format("create model {} from model package version {} of {}",
                                        mi.ModelName, version, group.ref));
    }
    return base::Ok();
  }
  // What the real run finds when its CreateModel is refused as already existing.
  const ModelNetworkWanted network{mi.VpcConfig, mi.EnableNetworkIsolation};
  const std::map<std::string, std::string>& environment = mi.Containers.front().Environment;
  if (!IsSameModel(*existing, packageArn, config_->RoleARN, environment, network)) {
    return base::Fail(ExistingModelError(mi.ModelName, *existing, packageArn, config_->RoleARN,
                                         environment, network));
  }
  PLRAI_TRY(CheckExistingTags(ctx, "model " + mi.ModelName, existing->ModelArn, mi.Tags,
                              "delete the model"));
  DryRunFact(outputs, fmt::format("model {} exists as this run would create it and would be "
                                  "reused: {}",
                                  mi.ModelName, existing->ModelArn));
  if (outputs_) {
    outputs_->Set("plan", fmt::format("reuse model {} (model package version {} of {})",
                                      mi.ModelName, version, group.ref));
  }
  return base::Ok();
}

base::Status SagemakerImpl::DryCreateEndpointConfig(const base::Context& ctx,
                                                    const client::CreateEndpointConfigInput& mci,
                                                    const std::vector<client::Tag>& resourceTags,
                                                    int32_t version) {
  StepOutputs* outputs = outputs_.get();
  const client::ProductionVariant& variant = mci.ProductionVariants.front();
  const std::string shape = fmt::format("v{}, {}", version, VariantText(variant));
  auto existing = sagemakerClient_->DescribeEndpointConfig(ctx, {mci.EndpointConfigName});
  if (existing) {
    // What the real run finds when its CreateEndpointConfig is refused as already existing.
    const std::vector<std::string> differences = EndpointConfigDifferences(*existing, mci);
    if (!differences.empty()) {
      return base::Fail(
          ExistingEndpointConfigError(mci.EndpointConfigName, *existing, differences));
    }
    PLRAI_TRY(CheckExistingTags(ctx, "endpoint configuration " + mci.EndpointConfigName,
                                existing->EndpointConfigArn, resourceTags,
                                "delete the endpoint configuration"));
    DryRunFact(outputs, fmt::format("endpoint configuration {} exists as this run would create "
                                    "it and would be reused: {}",
                                    mci.EndpointConfigName, existing->EndpointConfigArn));
    if (outputs_) {
      outputs_->Set("plan", fmt::format("reuse endpoint configuration {} ({})",
                                        mci.EndpointConfigName, shape));
    }
    return base::Ok();
  }
  if (!IsNotFound(existing.error(), "endpoint configuration")) {
    return base::Fail(std::move(existing).error());
  }
  const std::string modelName = variant.ModelName.value_or("");
  std::string modelText = "model " + modelName;
  // A dry model step made no model: what it would have made is taken as made.
  if (auto model = sagemakerClient_->DescribeModel(ctx, {modelName}); !model) {
    if (!IsNotFound(model.error(), "model")) return base::Fail(std::move(model).error());
    modelText += ", which does not exist yet (the model step makes it)";
  }
  DryRunFact(outputs, fmt::format("would create endpoint configuration {} for model package "
                                  "version {}",
                                  mci.EndpointConfigName, version));
  DryRunFact(outputs, fmt::format("variant {}: {}, serving {}", variant.VariantName,
                                  VariantText(variant), modelText));
  for (const std::string& member : OtherMembersText(variant, mci)) DryRunFact(outputs, member);
  // This tool's own tags with their values; those of RESOURCE_TAGS by key, as their values may
  // be private.
  const std::vector<client::Tag> own(
      mci.Tags.begin(), mci.Tags.end() - static_cast<std::ptrdiff_t>(resourceTags.size()));
  DryRunFact(outputs,
             "tags: " + TagsText(own) +
                 (resourceTags.empty()
                      ? std::string()
                      : fmt::format(", and {} {}", resource_settings::kResourceTagsVariable,
                                    resource_settings::TagKeys(resourceTags))));
  if (outputs_) {
    outputs_->Set("plan", fmt::format("create endpoint configuration {} ({})",
                                      mci.EndpointConfigName, shape));
  }
  return base::Ok();
}

base::Result<SagemakerImpl::PlannedConfig> SagemakerImpl::DescribedConfig(
    const base::Context& ctx, const std::string& endpointConfigName) {
  PlannedConfig planned;
  PLRAI_ASSIGN_OR_RETURN(planned.described,
                         sagemakerClient_->DescribeEndpointConfig(ctx, {endpointConfigName}));
  planned.exists = true;
  if (!planned.described.EndpointConfigArn.empty()) {
    PLRAI_ASSIGN_OR_RETURN(
        const std::vector<client::Tag> tags,
        resource_settings::ReadTags(ctx, *sagemakerClient_, planned.described.EndpointConfigArn));
    for (const client::Tag& tag : tags) {
      if (tag.Key == kVersionTagKey) planned.version = VersionOfTag(ScopeOf(*config_), tag.Value);
    }
  }
  return planned;
}

base::Result<SagemakerImpl::PlannedConfig> SagemakerImpl::ConfigToDeploy(
    const base::Context& ctx, const std::string& endpointConfigName) {
  auto described = DescribedConfig(ctx, endpointConfigName);
  if (described || !IsNotFound(described.error(), "endpoint configuration")) return described;
  if (endpointConfigName != config_->GetSuffixedModelNameWithEnv()) {
    return base::Fail(fmt::format(
        "endpoint configuration {} (ENDPOINT_CONFIGURATION_NAME) does not exist, so SageMaker "
        "would refuse the endpoint step: create it, or unset ENDPOINT_CONFIGURATION_NAME to deploy "
        "the one the configuration step makes",
        endpointConfigName));
  }
  // A dry configuration step made none: this is the one it would make from the same variables.
  SagemakerConfig planned = *config_;
  if (base::Status loaded = planned.LoadFromEnvForCreateEndpointConfiguration(env_); !loaded) {
    return base::Fail(base::Error::Wrap(
        fmt::format("endpoint configuration {} does not exist yet, and the configuration step's "
                    "variables do not describe it: ",
                    endpointConfigName),
        std::move(loaded).error()));
  }
  PLRAI_ASSIGN_OR_RETURN(const client::ModelPackageSummary package,
                         PackageToDeploy(ctx, *sagemakerClient_, env_, config_->ModelName,
                                         config_->GetModelNameWithSuffix(), true));
  const client::CreateEndpointConfigInput mci = EndpointConfigRequest(planned);
  PlannedConfig made;
  made.described.ProductionVariants = mci.ProductionVariants;
  made.described.DataCaptureConfig = mci.DataCaptureConfig;
  made.described.KmsKeyId = mci.KmsKeyId;
  made.described.AsyncInferenceConfig = mci.AsyncInferenceConfig;
  made.version = package.ModelPackageVersion;
  return made;
}

namespace {

// "churn-7-prod (v7, ml.m5.large x2)", with what is known of it.
std::string PlannedConfigText(std::string_view name, const std::optional<int64_t>& version,
                              const client::DescribeEndpointConfigResult& described) {
  std::vector<std::string> parts;
  if (version) parts.push_back(fmt::format("v{}", *version));
  if (!described.ProductionVariants.empty()) {
    parts.push_back(VariantText(described.ProductionVariants.front()));
  }
  if (parts.empty()) return std::string(name);
  std::string text = fmt::format("{} (", name);
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
  return text + ")";
}

}  // namespace

base::Status SagemakerImpl::DryUpsertEndpoint(const base::Context& ctx, bool exists,
                                              const std::string& endpointName,
                                              const std::string& endpointConfigName) {
  StepOutputs* outputs = outputs_.get();
  PLRAI_ASSIGN_OR_RETURN(const PlannedConfig next, ConfigToDeploy(ctx, endpointConfigName));
  const std::string nextText = PlannedConfigText(endpointConfigName, next.version, next.described);
  const std::string madeText = next.exists ? "" : ", which the configuration step makes";
  std::string plan;
  std::optional<PlannedConfig> current;
  if (!exists) {
    DryRunFact(outputs, fmt::format("would create endpoint {} on endpoint configuration {}{}",
                                    endpointName, nextText, madeText));
    plan = fmt::format("create {}: {}", endpointName, nextText);
  } else {
    PLRAI_ASSIGN_OR_RETURN(const client::DescribeEndpointResult endpoint,
                           sagemakerClient_->DescribeEndpoint(ctx, {endpointName}));
    std::string nowText = "a configuration SageMaker does not name";
    if (endpoint.EndpointConfigName) {
      PLRAI_ASSIGN_OR_RETURN(current, DescribedConfig(ctx, *endpoint.EndpointConfigName));
      nowText =
          PlannedConfigText(*endpoint.EndpointConfigName, current->version, current->described);
    }
    DryRunFact(outputs, fmt::format("would update endpoint {}, {} on {}", endpointName,
                                    endpoint.EndpointStatus, nowText));
    DryRunFact(outputs,
               fmt::format("would deploy endpoint configuration {}{}", nextText, madeText));
    plan = fmt::format("update {}: {} -> {}", endpointName, nowText, nextText);
    const DeploymentGuardrails& guardrails = config_->Guardrails;
    if (guardrails.Guarded()) {
      const std::chrono::seconds bound = EndpointWaitBound(guardrails, kMaxEndpointWait);
      DryRunFact(outputs, DeploymentPlanLine(guardrails, bound));
      if (std::optional<std::string> strategy = RolloutStrategyText(guardrails)) {
        plan += ", " + *strategy;
      }
      plan += fmt::format(", at most {} minutes",
                          std::chrono::ceil<std::chrono::minutes>(bound).count());
    }
  }
  if (config_->Autoscaling) {
    const autoscaling::AutoscalingSettings& scaling = *config_->Autoscaling;
    if (current) {
      if (auto change =
              autoscaling::VariantInstanceTypeChange(current->described, next.described)) {
        DryRunFact(outputs,
                   fmt::format("autoscaling: the instance type changes from {} to {}, which "
                               "SageMaker refuses while the variant is registered, so its "
                               "scalable target would be deregistered before the update; {}",
                               change->from, change->to,
                               UnscaledWindowText(config_->Guardrails, kMaxEndpointWait)));
      }
    }
    DryRunFact(outputs,
               fmt::format("autoscaling: once the endpoint is in service, variant AllTraffic would "
                           "be registered for {} to {} instances, tracking {} invocations per "
                           "instance per minute",
                           scaling.MinInstances, scaling.MaxInstances,
                           autoscaling::TargetInvocationsText(scaling.TargetInvocations)));
  } else if (config_->AutoscalingOff && exists) {
    DryRunFact(outputs,
               "autoscaling: the scalable target of variant AllTraffic would be deregistered, if "
               "one is registered");
  }
  if (endpointTags_) {
    const resource_settings::TagChanges changes =
        resource_settings::TagsToAdd(endpointTags_->existing, endpointTags_->wanted);
    if (!changes.empty()) {
      std::vector<client::Tag> adding = changes.added;
      adding.insert(adding.end(), changes.changed.begin(), changes.changed.end());
      DryRunFact(outputs, fmt::format("once the endpoint is in service, the tags of {} it lacks "
                                      "would be added ({})",
                                      resource_settings::kResourceTagsVariable,
                                      resource_settings::TagKeys(adding)));
    }
    endpointTags_.reset();
  }
  if (outputs_) outputs_->Set("plan", plan);
  return base::Ok();
}

const std::vector<std::string_view>& SagemakerImpl::OwnTagKeys() {
  static const std::vector<std::string_view> keys = {"pelorin/pipeline-id", "pelorin/workflow-id",
                                                     "pelorin/job-number", "pelorin/project-id",
                                                     "pelorin/version"};
  return keys;
}

base::Status SagemakerImpl::RollbackEndpoint(const base::Context& ctx) {
  if (!rollback_) rollback_ = std::make_shared<RollbackPlanner>(sagemakerClient_, config_, env_);
  PLRAI_ASSIGN_OR_RETURN(const RollbackPlan plan, rollback_->Plan(ctx));
  logging::PlainLog(RollbackLine(ScopeOf(*config_), plan));
  if (outputs_) {
    outputs_->Set("rolled_back_from", plan.from);
    outputs_->Set("rollback_endpoint_config_name", plan.to);
  }
  if (config_->DryRun) {
    DryRunFact(outputs_.get(), fmt::format("would update endpoint {} from endpoint configuration "
                                           "{} back to {}",
                                           plan.endpointName, plan.from, plan.to));
    std::string summary =
        fmt::format("roll back {}: {} -> {}", plan.endpointName, plan.from, plan.to);
    if (config_->Guardrails.Guarded()) {
      const std::chrono::seconds bound = EndpointWaitBound(config_->Guardrails, kMaxEndpointWait);
      DryRunFact(outputs_.get(), DeploymentPlanLine(config_->Guardrails, bound));
      if (std::optional<std::string> strategy = RolloutStrategyText(config_->Guardrails)) {
        summary += ", " + *strategy;
      }
    }
    if (outputs_) outputs_->Set("plan", summary);
    return base::Ok();
  }
  auto deploy = [&]() -> base::Status {
    if (base::Status sent = SendUpdate(ctx, plan.endpointName, plan.to); !sent) {
      if (std::optional<base::Error> done = ctx.Err()) {
        return base::Fail(
            Interrupted(*done, "rolling back", plan.endpointName, LastStatusText(std::nullopt)));
      }
      return sent;
    }
    return PollEndpointToBeInService(ctx);
  };
  if (!updates_) return deploy();
  return updates_->Run(ctx, *config_, true, plan.endpointName, plan.to, deploy);
}

base::Status SagemakerImpl::DeleteEndpoint(const base::Context& ctx) {
  if (!deletion_) {
    deletion_ =
        std::make_shared<EndpointDeletion>(sagemakerClient_, nullptr, config_, env_, clock_);
  }
  return deletion_->Run(ctx);
}

base::Status SagemakerImpl::SendUpdate(const base::Context& ctx, const std::string& endpointName,
                                       const std::string& endpointConfigName) {
  const DeploymentGuardrails& guardrails = config_->Guardrails;
  guardedUpdate_.reset();
  if (guardrails.Guarded()) {
    const std::chrono::seconds bound = EndpointWaitBound(guardrails, kMaxEndpointWait);
    logging::PlainLog(DeploymentPlanLine(guardrails, bound));
    for (const std::string& warning : DeploymentPlanWarnings(guardrails)) {
      logging::Default()->Warn(warning);
    }
    if (auto warning = CredentialsLifetimeWarning(ExpectedUpdateDuration(guardrails), bound,
                                                  config_->RoleSessionDurationSeconds)) {
      logging::Default()->Warn(*warning);
    }
    guardedUpdate_ = guardrails;
  }
  return sagemakerClient_->UpdateEndoint(ctx, endpointName, endpointConfigName,
                                         UpdateEndpointOptionsOf(guardrails));
}

base::Status SagemakerImpl::PollEndpointToBeInService(const base::Context& ctx) {
  // A guarded update waits as long as its phases may take, and reports them as they change.
  std::optional<DeploymentGuardrails> guarded = std::exchange(guardedUpdate_, std::nullopt);
  const std::chrono::seconds maxWait =
      guarded ? EndpointWaitBound(*guarded, kMaxEndpointWait) : kMaxEndpointWait;
  const std::string endpointName = config_->GetModelNameWithEnv();
  DeploymentPoll poll(ctx, *sagemakerClient_, clock_, endpointName,
                      config_->GetEndpointConfigName(),
                      EndpointLink(config_->RegionName, endpointName), std::move(guarded), maxWait,
                      outputs_.get(), deferSuccessLines_);
  if (std::optional<resource_settings::EndpointTagPlan> tags =
          std::exchange(endpointTags_, std::nullopt)) {
    poll.OnInService([this, &ctx, endpointName, tags = *std::move(tags)](const std::string& arn) {
      return resource_settings::AddEndpointTags(ctx, *sagemakerClient_, endpointName, arn, tags);
    });
  }
  return poll.Run();
}

std::shared_ptr<Sagemaker> NewSagemakerSVC(const base::Context&, SagemakerConfig* sagemakerCfg,
                                           std::shared_ptr<client::Sagemaker> sagemakerClient,
                                           base::EnvLookup env,
                                           std::shared_ptr<client::Autoscaling> autoscaling) {
  std::shared_ptr<EndpointUpdates> updates;
  if (autoscaling) updates = NewEndpointUpdates(std::move(autoscaling), sagemakerClient);
  return std::make_shared<SagemakerImpl>(std::move(sagemakerClient), sagemakerCfg, std::move(env),
                                         base::RealClock(), std::move(updates));
}

}  // namespace plrai::service
