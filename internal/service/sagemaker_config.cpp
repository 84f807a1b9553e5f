#include "internal/service/sagemaker_config.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "internal/base/strconv.hpp"
#include "internal/logging/default_logger.hpp"

namespace plrai::service {
namespace {

// Unset and empty are the same to every stage.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

base::Result<std::string> mustEnv(const std::string& name) {
  std::string value = Env(name.c_str());
  if (value.empty()) return base::Fail(fmt::format("missing env var {}", name));
  return value;
}

base::Status SagemakerConfig::LoadFromEnv() {
  PLRAI_ASSIGN_OR_RETURN(RegionName, mustEnv("REGION_NAME"));
  PLRAI_ASSIGN_OR_RETURN(ModelName, mustEnv("MODEL_NAME"));
  PLRAI_ASSIGN_OR_RETURN(RoleARN, mustEnv("SAGEMAKER_EXECUTION_ROLE_ARN"));
  PLRAI_ASSIGN_OR_RETURN(WebIdentityToken, mustEnv("PELORIN_OIDC_TOKEN"));
  PLRAI_ASSIGN_OR_RETURN(PLRPipelineID, mustEnv("PELORIN_PIPELINE_ID"));
  ModelNameSuffix = Env("MODEL_NAME_SUFFIX");
  if (ModelNameSuffix.empty()) ModelNameSuffix = PLRPipelineID;
  return {};
}

base::Status SagemakerConfig::LoadFromEnvForCreateEndpointConfiguration() {
  PLRAI_ASSIGN_OR_RETURN(DeployEnvironment, mustEnv("DEPLOY_ENVIRONMENT"));
  PLRAI_ASSIGN_OR_RETURN(EndpointInstanceType, mustEnv("ENDPOINT_INSTANCE_TYPE"));
  // Parsed at 32 bits so a count beyond the range is an error instead of wrapping around.
  PLRAI_ASSIGN_OR_RETURN(int64_t count, base::ParseInt(Env("ENDPOINT_INSTANCE_COUNT"), 32));
  if (count == 0) return base::Fail("missing env var ENDPOINT_INSTANCE_COUNT");
  EndpointInstanceCount = static_cast<int32_t>(count);
  return {};
}

base::Status SagemakerConfig::LoadFromEnvForUpsertEndpoint() {
  PLRAI_ASSIGN_OR_RETURN(DeployEnvironment, mustEnv("DEPLOY_ENVIRONMENT"));
  EndpointConfigurationName = Env("ENDPOINT_CONFIGURATION_NAME");
  PLRAI_ASSIGN_OR_RETURN(PLRProjectID, mustEnv("PELORIN_PROJECT_ID"));
  PLRAI_ASSIGN_OR_RETURN(PLRBuildNumber, mustEnv("PELORIN_BUILD_NUM"));
  PLRAI_ASSIGN_OR_RETURN(PLRWorkflowID, mustEnv("PELORIN_WORKFLOW_ID"));
  ReleaseTrackerHost = GetReleaseTrackerHost();
  ReleaseTrackerToken = Env("PLR_RELEASE_INTEGRATION_TOKEN");
  EnableReleases = !ReleaseTrackerToken.empty();
  if (!EnableReleases) {
    logging::PlainLog(
        "!!!not enabling release tracking as no PLR_RELEASE_INTEGRATION_TOKEN is found!!!");
  }
  return {};
}

std::string SagemakerConfig::GetModelNameWithEnv() const {
  return fmt::format("{}-{}", ModelName, DeployEnvironment);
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

std::string SagemakerConfig::GetReleaseTrackerHost() {
  std::string host = Env("RELEASE_TRACKER_HOST");
  return host.empty() ? std::string(kDefaultReleaseTrackerHost) : host;
}

std::string SagemakerConfig::GetReleaseTrackerToken() {
  return Env("PLR_RELEASE_INTEGRATION_TOKEN");
}

bool SagemakerConfig::ShouldEnableReleases() { return !GetReleaseTrackerToken().empty(); }

std::string genReleaseVersionName(SagemakerConfig s, int32_t modelPackageVersion) {
  return fmt::format("{}-{}", s.GetModelNameWithEnv(), modelPackageVersion);
}

}  // namespace plrai::service
