#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/base/redactor.hpp"
#include "internal/service/autoscaling/autoscaling_settings.hpp"
#include "internal/service/derived_names.hpp"
#include "internal/service/inference_components/component_settings.hpp"
#include "internal/service/resource_settings/variant_settings.hpp"
#include "internal/service/rollout/deployment_guardrails.hpp"
#include "internal/service/shapes/endpoint_shape.hpp"

// The variables the tool is configured by, the record they are loaded into and the names of the
// model, the endpoint configuration and the endpoint that follow from them.
namespace plrai::service {

// The release tracker used when RELEASE_TRACKER_HOST is unset or empty.
inline constexpr char kDefaultReleaseTrackerHost[] = "https://release-tracker.pelorin.io/";

// The tool's whole configuration, read from the environment in three stages. Start-up runs
// LoadFromEnv; each deployment step runs the stage it needs, in place, on the one shared record.
// Every stage reads through the lookup it is given: the process environment in the tool.
struct SagemakerConfig {
  std::string ModelName;
  std::string RegionName;
  std::string RoleARN;
  std::string WebIdentityToken;
  std::string ModelNameSuffix;
  std::string PLRPipelineID;
  std::string DeployEnvironment;
  std::string EndpointInstanceType;
  int32_t EndpointInstanceCount = 0;
  std::string EndpointConfigurationName;
  std::string PLRProjectID;
  std::string PLRBuildNumber;
  std::string PLRWorkflowID;
  std::string ReleaseTrackerHost;
  std::string ReleaseTrackerToken;
  bool EnableReleases = false;
  std::string CLIVersion;
  // ROLE_SESSION_DURATION_SECONDS (base stage): how long the role's credentials last.
  std::optional<int32_t> RoleSessionDurationSeconds;
  // The rollout variables of the endpoint stage; all defaults when none is set.
  rollout::DeploymentGuardrails Guardrails;
  // The serverless, data capture, asynchronous and KMS variables, loaded by the
  // endpoint-configuration stage and, for the checks of an update, by the endpoint stage.
  shapes::EndpointShape Shape;
  // The variant's volume and start-up timeouts (endpoint-configuration stage).
  resource_settings::VariantSettings Variant;
  // The autoscaling variables of the endpoint stage; unset when none is set. When set, updates
  // retain the variants' properties unless ENDPOINT_RETAIN_VARIANT_PROPERTIES says otherwise.
  std::optional<autoscaling::AutoscalingSettings> Autoscaling;
  // ENDPOINT_AUTOSCALING=off (endpoint stage): the endpoint's scalable target is deregistered
  // after the update.
  bool AutoscalingOff = false;
  // PLRAI_DRY_RUN, read at start-up: the steps send only reads and say what they would change.
  bool DryRun = false;
  // INFERENCE_COMPONENT_MEMORY_MB and the managed scaling (endpoint-configuration stage); unset
  // when the model is the endpoint's variant.
  std::optional<inference_components::ComponentEndpointSettings> ComponentEndpoint;
  // The inference component variables (endpoint stage); unset with the mode off.
  std::optional<inference_components::ComponentSettings> Components;

  // Each stage stops at the first missing or malformed variable and returns that error; the
  // fields read before it keep their values. The endpoint-configuration and endpoint stages run
  // on the base stage's record and check the derived names (CheckNamesOf) once they have read
  // DEPLOY_ENVIRONMENT, before the variables after it.
  [[nodiscard]] base::Status LoadFromEnv(const base::EnvLookup& env);
  [[nodiscard]] base::Status LoadFromEnvForCreateEndpointConfiguration(const base::EnvLookup& env);
  [[nodiscard]] base::Status LoadFromEnvForUpsertEndpoint(const base::EnvLookup& env);

  // The rest of the endpoint-configuration stage when the variant is serverless.
  [[nodiscard]] base::Status LoadServerlessVariant(const base::EnvLookup& env);

  // The names `step` can form, checked as CheckDerivedNames says (derived_names.hpp): MODEL_NAME
  // and the suffix from the base stage's record, DEPLOY_ENVIRONMENT and
  // ENDPOINT_CONFIGURATION_NAME from `env`. The endpoint-configuration and endpoint stages run it
  // once they have read DEPLOY_ENVIRONMENT, the model step before its first request, and a link
  // that sends a request before the endpoint stage runs (the alarm check) before that request.
  [[nodiscard]] base::Status CheckNamesOf(NamesOf step, const base::EnvLookup& env) const;

  // The endpoint: MODEL_NAME-DEPLOY_ENVIRONMENT.
  std::string GetModelNameWithEnv() const;
  // The endpoint the endpoint stage deploys onto: the shared one INFERENCE_COMPONENT_ENDPOINT
  // names, when a component goes there, else GetModelNameWithEnv.
  std::string GetServingEndpointName() const;
  // The model: MODEL_NAME-suffix.
  std::string GetModelNameWithSuffix() const;
  // The endpoint configuration as created: MODEL_NAME-suffix-DEPLOY_ENVIRONMENT.
  std::string GetSuffixedModelNameWithEnv() const;
  // The endpoint configuration the endpoint uses: ENDPOINT_CONFIGURATION_NAME when set.
  std::string GetEndpointConfigName() const;
  // The same before the endpoint stage is loaded, from the base stage and `env`, for a check
  // that must come before the step's first request; "missing env var DEPLOY_ENVIRONMENT" as the
  // stage says it.
  [[nodiscard]] base::Result<std::string> EndpointConfigNameFromEnv(
      const base::EnvLookup& env) const;

  // These read the environment on every call and never the record: the service is built
  // before the endpoint stage fills the matching fields.
  static std::string GetReleaseTrackerHost(const base::EnvLookup& env);
  static std::string GetReleaseTrackerToken(const base::EnvLookup& env);
  static bool ShouldEnableReleases(const base::EnvLookup& env);
};

// The redactor every text the process writes goes through (its log lines, its help texts, the CI
// outputs): it hides the secrets `env` holds, the CI job's OIDC token (PELORIN_OIDC_TOKEN) and
// the release tracker's token (PLR_RELEASE_INTEGRATION_TOKEN), whole and in pieces of
// base::kMinSecretPiece characters or more. Start-up makes it once, before the first line.
[[nodiscard]] std::shared_ptr<const base::Redactor> NewSecretsRedactor(const base::EnvLookup& env);

// The variable's value, or "missing env var NAME" when it is unset or empty.
[[nodiscard]] base::Result<std::string> mustEnv(const base::EnvLookup& env,
                                                const std::string& name);

// The version name: the endpoint name and the package version, joined by a hyphen.
std::string genReleaseVersionName(SagemakerConfig s, int32_t modelPackageVersion);

}  // namespace plrai::service
