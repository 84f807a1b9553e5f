// The endpoint step's rollout settings end to end: the built binary against the emulator, with
// signatures and request shapes checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/fixtures/moto_process.hpp"
#include "tests/support/emulator_suite.hpp"
#include "tests/support/pipeline_env.hpp"
#include "tests/support/process.hpp"
#include "tests/support/records.hpp"

namespace plrai {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::Env;
using testsupport::Messages;
using testsupport::Record;
using testsupport::Records;
using namespace std::chrono_literals;

constexpr char kRegion[] = "eu-west-1";
constexpr char kRole[] = "arn:aws:iam::123456789012:role/deploy";
constexpr char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjaHVybiJ9.c2lnbmF0dXJl";
constexpr char kArn[] = "arn:aws:sagemaker:eu-west-1:123456789012:endpoint/churn-prod";
constexpr char kLink[] =
    "https://console.aws.amazon.com/sagemaker/home?region=eu-west-1#/endpoints/churn-prod";
constexpr char kNoTracking[] =
    "!!!not enabling release tracking as no PLR_RELEASE_INTEGRATION_TOKEN is found!!!";
constexpr char kFailed[] = "🔴 there was an error updating endpoint";
// The configuration the first pipeline creates the endpoint with, and the one it is updated to.
constexpr char kOldConfig[] = "churn-first-prod";
constexpr char kNewConfig[] = "churn-second-prod";

// One emulator per test process (CTest runs each case in its own). Each test starts with an
// endpoint the first pipeline created, and the second pipeline's model and configuration made.
class RolloutsTest : public testsupport::EmulatorSuite {
 protected:
  void SetUp() override {
    EmulatorSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(moto_->ExpectWebIdentityToken(kToken));
    ASSERT_TRUE(moto_->SeedModelPackages("churn", {"Approved"}, kRegion));
    const Env first = Pipeline("first");
    for (const char* step : {"cm", "cec", "ue"}) Succeed(step, first);
    const Env second = Pipeline("second");
    for (const char* step : {"cm", "cec"}) Succeed(step, second);
    requests_before_ = Log().size();
  }

  Env Pipeline(const std::string& suffix) const {
    return testsupport::PipelineEnv({.region = kRegion,
                                     .role = kRole,
                                     .oidc_token = kToken,
                                     .pipeline_id = "7f0c2a1e-5d4b-4c3a-9e8f-0a1b2c3d4e5f",
                                     .workflow_id = "0b6c7d8e-1111-4222-8333-944455556666",
                                     .build_number = "318",
                                     .project_id = "c0ffee00-aaaa-4bbb-8ccc-dddddddddddd",
                                     .instance_count = "2",
                                     .model_name_suffix = suffix,
                                     .aws_url = moto_->base_url()});
  }
  // The second pipeline's endpoint step with `more` set.
  Env Update(const Env& more) const {
    Env env = Pipeline("second");
    for (const auto& [k, v] : more) env[k] = v;
    return env;
  }

  static testsupport::ProcessResult Plrai(const std::string& step, const Env& env) {
    return testsupport::RunProcess(testsupport::ToolPath(), {"s", step}, env, 120s);
  }
  static std::vector<std::string> Succeed(const std::string& step, const Env& env) {
    auto run = Plrai(step, env);
    EXPECT_EQ(run.status, 0) << step << "\n" << run.out << run.err;
    return Messages(run.out);
  }

  static json Log() {
    auto log = moto_->Requests();
    EXPECT_TRUE(log) << log.error();
    return log ? *log : json::array();
  }
  // Requests of `operation` since SetUp, oldest first.
  std::vector<json> Sent(const std::string& operation) const {
    std::vector<json> out;
    const json log = Log();
    for (size_t i = requests_before_; i < log.size(); ++i) {
      if (log[i]["operation"] == operation) out.push_back(log[i]);
    }
    return out;
  }
  std::string UpdateBody() const {
    auto sent = Sent("UpdateEndpoint");
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? "" : sent.front()["body"].get<std::string>();
  }

  static void ScriptGuardedUpdate(const json& phases, const json& alarm) {
    auto done =
        moto_->Control("POST", "guarded-update",
                       {{"EndpointName", "churn-prod"}, {"Phases", phases}, {"AlarmName", alarm}});
    ASSERT_TRUE(done) << done.error();
  }

  size_t requests_before_ = 0;
};

TEST_F(RolloutsTest, UnsetRunSendsAndWritesExactlyWhatItAlwaysDid) {
  EXPECT_THAT(Succeed("ue", Update({})),
              ElementsAre(kNoTracking, std::string("Updating endpoint ARN: ") + kArn, "InService",
                          std::string("🚀 🏆 Endpoint is updated: ") + kArn, kLink));
  EXPECT_EQ(UpdateBody(), std::string(R"({"EndpointName":"churn-prod","EndpointConfigName":")") +
                              kNewConfig + R"("})");
  auto exchanges = Sent("AssumeRoleWithWebIdentity");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0]["body"].get<std::string>().rfind(
                "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%"
                "3A%3A123456789012%3Arole%2Fdeploy&RoleSessionName=assume-role&WebIdentityToken=",
                0),
            0u);
  EXPECT_THAT(exchanges[0]["body"].get<std::string>(), Not(HasSubstr("DurationSeconds")));
}

TEST_F(RolloutsTest, SessionDurationGoesOnEveryExchange) {
  Env env = Update({{"ROLE_SESSION_DURATION_SECONDS", "7200"}});
  Succeed("ue", env);
  auto exchanges = Sent("AssumeRoleWithWebIdentity");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0]["form"]["DurationSeconds"], "7200");
  EXPECT_EQ(exchanges[0]["status"], 200);
  // Every step exchanges with it, not only the endpoint step.
  Succeed("cm", Pipeline("second"));
  Succeed("cm", env);
  exchanges = Sent("AssumeRoleWithWebIdentity");
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_FALSE(exchanges[1]["form"].contains("DurationSeconds"));
  EXPECT_EQ(exchanges[2]["form"]["DurationSeconds"], "7200");
}

TEST_F(RolloutsTest, CanaryUpdateShowsItsPhases) {
  ScriptGuardedUpdate(
      json::array({{{"Status", "Creating"}},
                   {{"Status", "Baking"}, {"StatusMessage", "Baking for 600 seconds"}}}),
      nullptr);
  auto run = Plrai("ue", Update({{"ENDPOINT_DEPLOYMENT_STRATEGY", "canary"},
                                 {"ENDPOINT_TRAFFIC_STEP", "1"},
                                 {"ENDPOINT_WAIT_INTERVAL_SECONDS", "600"},
                                 {"ENDPOINT_ROLLBACK_ALARMS", "churn-5xx"}}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<Record> records = Records(run.out);
  ASSERT_GE(records.size(), 2u);
  // The warning comes once, before the update, and names the variable that helps.
  EXPECT_EQ(records[1].level, "WARN");
  EXPECT_THAT(records[1].msg, HasSubstr("up to 110 minutes, longer than the 60 minutes"));
  EXPECT_THAT(records[1].msg, HasSubstr("ROLE_SESSION_DURATION_SECONDS"));
  std::vector<std::string> rest;
  for (size_t i = 2; i < records.size(); ++i) rest.push_back(records[i].msg);
  EXPECT_THAT(rest,
              ElementsAre(std::string("Updating endpoint ARN: ") + kArn, "Updating",
                          "deployment phase: AllTraffic: Creating", "Updating",
                          "deployment phase: AllTraffic: Baking (Baking for 600 seconds)",
                          "InService", std::string("🚀 🏆 Endpoint is updated: ") + kArn, kLink));
  EXPECT_EQ(json::parse(UpdateBody()),
            json::parse(std::string(R"({"EndpointName":"churn-prod","EndpointConfigName":")") +
                        kNewConfig +
                        R"(","DeploymentConfig":{"BlueGreenUpdatePolicy":)"
                        R"({"TrafficRoutingConfiguration":{"Type":"CANARY",)"
                        R"("WaitIntervalInSeconds":600,"CanarySize":{"Type":"INSTANCE_COUNT",)"
                        R"("Value":1}}},"AutoRollbackConfiguration":{"Alarms":)"
                        R"([{"AlarmName":"churn-5xx"}]}}})"));
}

TEST_F(RolloutsTest, AlarmRollbackFailsNamingTheAlarms) {
  ScriptGuardedUpdate(json::array({{{"Status", "ActivatingTraffic"}}}), "churn-latency");
  auto run = Plrai("ue", Update({{"ENDPOINT_DEPLOYMENT_STRATEGY", "linear"},
                                 {"ENDPOINT_TRAFFIC_STEP", "20%"},
                                 {"ENDPOINT_ROLLBACK_ALARMS", "churn-5xx, churn-latency"},
                                 {"ROLE_SESSION_DURATION_SECONDS", "43200"}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(
      Messages(run.out),
      ElementsAre(
          kNoTracking, std::string("Updating endpoint ARN: ") + kArn, "Updating",
          "deployment phase: AllTraffic: ActivatingTraffic", "RollingBack", "InService", kFailed,
          kLink,
          std::string("error while running cli: endpoint churn-prod is InService on endpoint "
                      "configuration ") +
              kOldConfig + " instead of " + kNewConfig +
              ": SageMaker rolled the update back (FailureReason: Deployment was rolled back "
              "because CloudWatch alarm churn-latency went into ALARM state.); rollback alarms "
              "configured: churn-5xx, churn-latency; its logs are in the CloudWatch log group "
              "/aws/sagemaker/Endpoints/churn-prod"));
}

TEST_F(RolloutsTest, RetainedUpdateKeepsTheRunningCapacity) {
  // Retention alone writes the lines of any update.
  EXPECT_THAT(
      Succeed("ue", Update({{"ENDPOINT_RETAIN_VARIANT_PROPERTIES", "true"},
                            {"ENDPOINT_EXCLUDE_RETAINED_VARIANT_PROPERTIES", "DesiredWeight"}})),
      ElementsAre(kNoTracking, std::string("Updating endpoint ARN: ") + kArn, "InService",
                  std::string("🚀 🏆 Endpoint is updated: ") + kArn, kLink));
  EXPECT_EQ(UpdateBody(), std::string(R"({"EndpointName":"churn-prod","EndpointConfigName":")") +
                              kNewConfig +
                              R"(","RetainAllVariantProperties":true,)"
                              R"("ExcludeRetainedVariantProperties":)"
                              R"([{"VariantPropertyType":"DesiredWeight"}]})");
}

TEST_F(RolloutsTest, RefusedRenewalEndsTheWaitSayingHowToMakeCredentialsLast) {
  // Credentials of 20 s are renewed after 10 s, between the first status request and the second;
  // by then the OIDC token is refused, as an expired one is.
  ASSERT_TRUE(moto_->SetCredentialLifetime(20));
  ASSERT_TRUE(moto_->ScriptEndpointStatuses("churn-prod", {"Updating", "Updating", "InService"}));
  bool refused = false;
  auto run = testsupport::RunProcess(
      testsupport::ToolPath(), {"s", "ue"}, Update({}), 120s, [&](pid_t, const std::string& out) {
        if (!refused && out.find("Updating endpoint ARN") != std::string::npos) {
          refused = true;
          EXPECT_TRUE(moto_->ExpectWebIdentityToken("a-newer-token"));
        }
      });
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> messages = Messages(run.out);
  ASSERT_EQ(messages.size(), 6u) << run.out;
  EXPECT_THAT(std::vector<std::string>(messages.begin(), messages.end() - 1),
              ElementsAre(kNoTracking, std::string("Updating endpoint ARN: ") + kArn, "Updating",
                          kFailed, kLink));
  const std::string& error = messages.back();
  EXPECT_THAT(error, HasSubstr("error while running cli: the AWS credentials could not be renewed "
                               "while waiting for endpoint churn-prod (last status "
                               "\"Updating\"): could not renew the AWS credentials"));
  EXPECT_THAT(error, HasSubstr("InvalidIdentityToken: The web identity token that was passed"));
  EXPECT_THAT(error, HasSubstr("the endpoint keeps changing on SageMaker's side"));
  EXPECT_THAT(error, HasSubstr("set ROLE_SESSION_DURATION_SECONDS"));
  EXPECT_THAT(error, Not(HasSubstr(kToken)));
  EXPECT_EQ(Sent("DescribeEndpoint").size(), 1u);
}

TEST_F(RolloutsTest, BadSettingsFailBeforeAnyRequest) {
  struct Case {
    Env env;
    const char* error;
  };
  const Case cases[] = {
      {{{"ENDPOINT_DEPLOYMENT_STRATEGY", "blue-green"}},
       "error while running cli: ENDPOINT_DEPLOYMENT_STRATEGY is \"blue-green\", but it takes "
       "all-at-once, canary, linear or rolling"},
      {{{"ENDPOINT_DEPLOYMENT_STRATEGY", "rolling"},
        {"ENDPOINT_TRAFFIC_STEP", "2"},
        {"ENDPOINT_TERMINATION_WAIT_SECONDS", "60"}},
       "error while running cli: ENDPOINT_TERMINATION_WAIT_SECONDS is \"60\", but a rolling "
       "update ends the old instances batch by batch, so it applies only to all-at-once, canary "
       "and linear"},
      {{{"ENDPOINT_ROLLBACK_ALARMS", "churn-5xx"}},
       "error while running cli: ENDPOINT_ROLLBACK_ALARMS is \"churn-5xx\", but it applies only "
       "to a deployment strategy: set ENDPOINT_DEPLOYMENT_STRATEGY to all-at-once, canary, "
       "linear or rolling"},
      // One name a line is one name with line breaks, which SageMaker refuses.
      {{{"ENDPOINT_DEPLOYMENT_STRATEGY", "canary"},
        {"ENDPOINT_TRAFFIC_STEP", "10%"},
        {"ENDPOINT_ROLLBACK_ALARMS", "churn-5xx\nchurn-latency"}},
       "error while running cli: ENDPOINT_ROLLBACK_ALARMS names the alarm "
       "\"churn-5xx\\nchurn-latency\", but an alarm name has no control characters (a line "
       "break, a tab); separate the names with commas"},
      {{{"ENDPOINT_DEPLOYMENT_STRATEGY", "canary"},
        {"ENDPOINT_TRAFFIC_STEP", "10%"},
        {"ENDPOINT_ROLLBACK_ALARMS", "churn-5xx,churn-5xx"}},
       "error while running cli: ENDPOINT_ROLLBACK_ALARMS names the alarm \"churn-5xx\" twice, "
       "but it takes each alarm once"},
      {{{"ENDPOINT_EXCLUDE_RETAINED_VARIANT_PROPERTIES", "DesiredWeight"}},
       "error while running cli: ENDPOINT_EXCLUDE_RETAINED_VARIANT_PROPERTIES is "
       "\"DesiredWeight\", but it names the properties the new configuration sets despite "
       "retention, so it needs ENDPOINT_RETAIN_VARIANT_PROPERTIES=true"},
      {{{"ROLE_SESSION_DURATION_SECONDS", "600"}},
       "missing env vars: ROLE_SESSION_DURATION_SECONDS is \"600\", but it takes a whole number "
       "of seconds from 900 to 43200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto run = Plrai("ue", Update(c.env));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(Messages(run.out), ElementsAre(c.error));
  }
  EXPECT_EQ(Log().size(), requests_before_);
}

}  // namespace
}  // namespace plrai
