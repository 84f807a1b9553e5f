// The tool's configuration read from the environment, stage by stage, and the names of the model,
// the endpoint configuration and the endpoint derived from it.
#include "internal/service/sagemaker_config.hpp"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "internal/base/strconv.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/service/option_rules.hpp"

namespace plrai::service {

// Unset and empty are the same to every stage.
base::Result<std::string> mustEnv(const base::EnvLookup& env, const std::string& name) {
  std::string value = base::EnvOrEmpty(env, name);
  if (value.empty()) return base::Fail(fmt::format("missing env var {}", name));
  return value;
}

base::Status SagemakerConfig::LoadFromEnv(const base::EnvLookup& env) {
  PLRAI_ASSIGN_OR_RETURN(RegionName, mustEnv(env, "REGION_NAME"));
  PLRAI_ASSIGN_OR_RETURN(ModelName, mustEnv(env, "MODEL_NAME"));
  PLRAI_ASSIGN_OR_RETURN(RoleARN, mustEnv(env, "SAGEMAKER_EXECUTION_ROLE_ARN"));
  PLRAI_ASSIGN_OR_RETURN(WebIdentityToken, mustEnv(env, "PELORIN_OIDC_TOKEN"));
  PLRAI_ASSIGN_OR_RETURN(PLRPipelineID, mustEnv(env, "PELORIN_PIPELINE_ID"));
  ModelNameSuffix = base::EnvOrEmpty(env, "MODEL_NAME_SUFFIX");
  if (ModelNameSuffix.empty()) ModelNameSuffix = PLRPipelineID;
  PLRAI_ASSIGN_OR_RETURN(RoleSessionDurationSeconds, rollout::LoadRoleSessionDuration(env));
  return {};
}

base::Status SagemakerConfig::LoadFromEnvForCreateEndpointConfiguration(
    const base::EnvLookup& env) {
  PLRAI_ASSIGN_OR_RETURN(DeployEnvironment, mustEnv(env, "DEPLOY_ENVIRONMENT"));
  PLRAI_TRY(CheckNamesOf(NamesOf::kCreateEndpointConfiguration, env));
  PLRAI_ASSIGN_OR_RETURN(Shape, shapes::LoadEndpointShape(env));
  PLRAI_ASSIGN_OR_RETURN(Variant,
                         resource_settings::LoadVariantSettings(env, Shape.Serverless.has_value()));
  PLRAI_ASSIGN_OR_RETURN(ComponentEndpoint,
                         inference_components::LoadComponentEndpointSettings(
                             env, Shape.Serverless.has_value(), Shape.Async.has_value()));
  if (Shape.Serverless) return LoadServerlessVariant(env);
  PLRAI_ASSIGN_OR_RETURN(EndpointInstanceType, mustEnv(env, "ENDPOINT_INSTANCE_TYPE"));
  // Parsed at 32 bits so a count beyond the range is an error instead of wrapping around.
  PLRAI_ASSIGN_OR_RETURN(int64_t count,
                         base::ParseInt(base::EnvOrEmpty(env, "ENDPOINT_INSTANCE_COUNT"), 32));
  if (count == 0) return base::Fail("missing env var ENDPOINT_INSTANCE_COUNT");
  EndpointInstanceCount = static_cast<int32_t>(count);
  return {};
}

// SageMaker sizes a serverless variant by memory and concurrency; an instance type or count set
// as well would leave it unclear which endpoint was meant.
base::Status SagemakerConfig::LoadServerlessVariant(const base::EnvLookup& env) {
  // The rollout is the endpoint step's, but refusing it here saves creating a configuration
  // that step could not roll out.
  PLRAI_TRY(CheckShapeWithRollout(Shape, base::EnvOrEmpty(env, "ENDPOINT_DEPLOYMENT_STRATEGY")));
  if (!base::EnvOrEmpty(env, "ENDPOINT_INSTANCE_TYPE").empty() ||
      !base::EnvOrEmpty(env, "ENDPOINT_INSTANCE_COUNT").empty()) {
    return base::Fail(
        "ENDPOINT_INSTANCE_TYPE and ENDPOINT_INSTANCE_COUNT must not be set for a serverless "
        "endpoint (ENDPOINT_SERVERLESS_MEMORY_MB is set): unset ENDPOINT_INSTANCE_TYPE and "
        "ENDPOINT_INSTANCE_COUNT, or unset ENDPOINT_SERVERLESS_MEMORY_MB for an instance-backed "
        "endpoint");
  }
  EndpointInstanceType.clear();
  EndpointInstanceCount = 0;
  return {};
}

base::Status SagemakerConfig::LoadFromEnvForUpsertEndpoint(const base::EnvLookup& env) {
  PLRAI_ASSIGN_OR_RETURN(DeployEnvironment, mustEnv(env, "DEPLOY_ENVIRONMENT"));
  EndpointConfigurationName = base::EnvOrEmpty(env, "ENDPOINT_CONFIGURATION_NAME");
  PLRAI_TRY(CheckNamesOf(NamesOf::kUpsertEndpoint, env));
  PLRAI_ASSIGN_OR_RETURN(PLRProjectID, mustEnv(env, "PELORIN_PROJECT_ID"));
  PLRAI_ASSIGN_OR_RETURN(PLRBuildNumber, mustEnv(env, "PELORIN_BUILD_NUM"));
  PLRAI_ASSIGN_OR_RETURN(PLRWorkflowID, mustEnv(env, "PELORIN_WORKFLOW_ID"));
  // Before the rollout and autoscaling variables, which the mode refuses as a whole rather than
  // as half-made settings.
  PLRAI_ASSIGN_OR_RETURN(Components, inference_components::LoadComponentSettings(env));
  if (Components) PLRAI_TRY(inference_components::CheckComponentName(GetModelNameWithEnv()));
  PLRAI_ASSIGN_OR_RETURN(Guardrails, rollout::LoadDeploymentGuardrails(env));
  PLRAI_ASSIGN_OR_RETURN(Shape, shapes::LoadEndpointShape(env));
  PLRAI_TRY(CheckShapeWithRollout(Shape, Guardrails.Strategy));
  // Off first: with it, another autoscaling variable is a leftover, not a half-made setting.
  PLRAI_ASSIGN_OR_RETURN(AutoscalingOff, autoscaling::LoadAutoscalingOff(env));
  PLRAI_ASSIGN_OR_RETURN(Autoscaling, autoscaling::LoadAutoscalingSettings(env));
  RetainVariantPropertiesWhenAutoscaled(Autoscaling, env, Guardrails);
  PLRAI_TRY(CheckAutoscalingWithShape(Autoscaling, Shape));
  ReleaseTrackerHost = GetReleaseTrackerHost(env);
  ReleaseTrackerToken = base::EnvOrEmpty(env, "PLR_RELEASE_INTEGRATION_TOKEN");
  EnableReleases = !ReleaseTrackerToken.empty();
  if (!EnableReleases) {
    logging::PlainLog(
        "!!!not enabling release tracking as no PLR_RELEASE_INTEGRATION_TOKEN is found!!!");
  }
  return base::Ok();
}

base::Status SagemakerConfig::CheckNamesOf(NamesOf step, const base::EnvLookup& env) const {
  const std::string deployEnvironment = base::EnvOrEmpty(env, "DEPLOY_ENVIRONMENT");
  const std::string endpointConfigurationName =
      base::EnvOrEmpty(env, "ENDPOINT_CONFIGURATION_NAME");
  return CheckDerivedNames(
      step, {.modelName = ModelName,
             .suffix = ModelNameSuffix,
             .suffixIsPipelineId = base::EnvOrEmpty(env, "MODEL_NAME_SUFFIX").empty(),
             .deployEnvironment = deployEnvironment,
             .endpointConfigurationName = endpointConfigurationName});
}

std::string SagemakerConfig::GetModelNameWithEnv() const {
  return fmt::format("{}-{}", ModelName, DeployEnvironment);
}

std::string SagemakerConfig::GetServingEndpointName() const {
  if (Components && Components->sharedEndpoint) return *Components->sharedEndpoint;
  return GetModelNameWithEnv();
}

std::string SagemakerConfig::GetModelNameWithSuffix() const {
  return fmt::format("{}-{}", ModelName, ModelNameSuffix);
}

std::string SagemakerConfig::GetSuffixedModelNameWithEnv() const {
  return fmt::format("{}-{}-{}", ModelName, ModelNameSuffix, DeployEnvironment);
}

std::string SagemakerConfig::GetEndpointConfigName() const {
  return EndpointConfigurationName.empty() ? GetSuffixedModelNameWithEnv()
                                           : EndpointConfigurationName;
}

base::Result<std::string> SagemakerConfig::EndpointConfigNameFromEnv(
    const base::EnvLookup& env) const {
  // Loading the stage itself would write its line about release tracking a second time.
  SagemakerConfig staged = *this;
  PLRAI_ASSIGN_OR_RETURN(staged.DeployEnvironment, mustEnv(env, "DEPLOY_ENVIRONMENT"));
  staged.EndpointConfigurationName = base::EnvOrEmpty(env, "ENDPOINT_CONFIGURATION_NAME");
  return staged.GetEndpointConfigName();
}

std::string SagemakerConfig::GetReleaseTrackerHost(const base::EnvLookup& env) {
  std::string host = base::EnvOrEmpty(env, "RELEASE_TRACKER_HOST");
  return host.empty() ? std::string(kDefaultReleaseTrackerHost) : host;
}

std::string SagemakerConfig::GetReleaseTrackerToken(const base::EnvLookup& env) {
  return base::EnvOrEmpty(env, "PLR_RELEASE_INTEGRATION_TOKEN");
}

bool SagemakerConfig::ShouldEnableReleases(const base::EnvLookup& env) {
  return !GetReleaseTrackerToken(env).empty();
}

std::shared_ptr<const base::Redactor> NewSecretsRedactor(const base::EnvLookup& env) {
  const std::string oidcToken = base::EnvOrEmpty(env, "PELORIN_OIDC_TOKEN");
  const std::string trackerToken = SagemakerConfig::GetReleaseTrackerToken(env);
  return std::make_shared<const base::Redactor>(
      std::vector<std::string_view>{oidcToken, trackerToken});
}

std::string genReleaseVersionName(SagemakerConfig s, int32_t modelPackageVersion) {
  return fmt::format("{}-{}", s.GetModelNameWithEnv(), modelPackageVersion);
}

}  // namespace plrai::service
