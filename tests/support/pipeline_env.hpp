#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace plrai::testsupport {

using Env = std::map<std::string, std::string>;

// HOME, with the shared AWS configuration and credentials files pointed at names that do not
// exist in it, so that no file of the machine's user is read.
inline Env WithoutSharedAwsFiles(const std::string& home = ::testing::TempDir()) {
  return {{"HOME", home},
          {"AWS_CONFIG_FILE", home + "/no-such-config"},
          {"AWS_SHARED_CREDENTIALS_FILE", home + "/no-such-credentials"}};
}

// The variables the tool needs to start at all, and no shared AWS files: enough for a run to get
// as far as the checks of its command.
inline Env StartUpEnv() {
  Env env = WithoutSharedAwsFiles();
  env.insert({{"REGION_NAME", "eu-west-1"},
              {"MODEL_NAME", "churn"},
              {"SAGEMAKER_EXECUTION_ROLE_ARN", "arn:aws:iam::123456789012:role/deploy"},
              {"PELORIN_OIDC_TOKEN", "oidc-token-value"},
              {"PELORIN_PIPELINE_ID", "5b1f6c3e-0000-4000-8000-000000000001"}});
  return env;
}

// The variables a CI job gives the three steps; each suite sets the values it checks.
struct Pipeline {
  std::string region = "eu-west-1";
  std::string model = "churn";
  std::string role = "arn:aws:iam::123456789012:role/deploy";
  std::string oidc_token;
  std::string pipeline_id;
  std::string workflow_id;
  std::string build_number = "42";
  std::string project_id;
  std::string deploy_environment = "prod";
  std::string instance_type = "ml.m5.large";
  std::string instance_count = "1";
  std::optional<std::string> model_name_suffix{};  // MODEL_NAME_SUFFIX, when set
  std::optional<std::string> tracker_token{};      // PLR_RELEASE_INTEGRATION_TOKEN, when set
  std::optional<std::string> tracker_host{};       // RELEASE_TRACKER_HOST, when set
  std::string aws_url;                             // AWS_ENDPOINT_URL: STS and SageMaker
  std::string home = ::testing::TempDir();
};

// The whole environment of a run of a step against loopback peers: the pipeline's variables,
// no shared AWS files, and no proxy for 127.0.0.1.
inline Env PipelineEnv(const Pipeline& p) {
  Env env = WithoutSharedAwsFiles(p.home);
  env.insert({{"REGION_NAME", p.region},
              {"MODEL_NAME", p.model},
              {"SAGEMAKER_EXECUTION_ROLE_ARN", p.role},
              {"PELORIN_OIDC_TOKEN", p.oidc_token},
              {"PELORIN_PIPELINE_ID", p.pipeline_id},
              {"PELORIN_WORKFLOW_ID", p.workflow_id},
              {"PELORIN_BUILD_NUM", p.build_number},
              {"PELORIN_PROJECT_ID", p.project_id},
              {"DEPLOY_ENVIRONMENT", p.deploy_environment},
              {"ENDPOINT_INSTANCE_TYPE", p.instance_type},
              {"ENDPOINT_INSTANCE_COUNT", p.instance_count},
              {"AWS_ENDPOINT_URL", p.aws_url},
              {"NO_PROXY", "127.0.0.1,localhost"}});
  if (p.model_name_suffix) env["MODEL_NAME_SUFFIX"] = *p.model_name_suffix;
  if (p.tracker_token) env["PLR_RELEASE_INTEGRATION_TOKEN"] = *p.tracker_token;
  if (p.tracker_host) env["RELEASE_TRACKER_HOST"] = *p.tracker_host;
  return env;
}

// `env` with the variables of `more` set over it.
inline Env With(Env env, const Env& more) {
  for (const auto& [name, value] : more) env[name] = value;
  return env;
}

// Build 318 of the churn project's pipeline, the run most end-to-end suites make, against the
// AWS peer at `aws_url`; each suite adds what it varies (a suffix, an instance count).
inline Pipeline Build318(std::string oidc_token, std::string aws_url) {
  return {.oidc_token = std::move(oidc_token),
          .pipeline_id = "7f0c2a1e-5d4b-4c3a-9e8f-0a1b2c3d4e5f",
          .workflow_id = "0b6c7d8e-1111-4222-8333-944455556666",
          .build_number = "318",
          .project_id = "c0ffee00-aaaa-4bbb-8ccc-dddddddddddd",
          .aws_url = std::move(aws_url)};
}

// What the endpoint step writes about churn-prod, the endpoint of Pipeline's region, model and
// environment.
inline constexpr char kEndpointArn[] =
    "arn:aws:sagemaker:eu-west-1:123456789012:endpoint/churn-prod";
inline constexpr char kConsoleLink[] =
    "https://console.aws.amazon.com/sagemaker/home?region=eu-west-1#/endpoints/churn-prod";
inline constexpr char kNoTracking[] =
    "!!!not enabling release tracking as no PLR_RELEASE_INTEGRATION_TOKEN is found!!!";
inline constexpr char kUpdateFailed[] = "🔴 there was an error updating endpoint";

}  // namespace plrai::testsupport
