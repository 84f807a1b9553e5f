// plrai s rollback-endpoint end to end: an endpoint deployed twice, from two approved versions of
// a group that also holds a pending one, returned to the first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "internal/client/sagemaker.hpp"
#include "tests/fixtures/moto_process.hpp"
#include "tests/fixtures/release_tracker_server.hpp"
#include "tests/support/emulator_suite.hpp"
#include "tests/support/pipeline_env.hpp"
#include "tests/support/temp_file.hpp"
#include "tests/support/tool_run.hpp"

namespace plrai {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::Env;
using testsupport::kConsoleLink;
using testsupport::ToolRun;
using testsupport::With;
using namespace std::chrono_literals;

constexpr char kRegion[] = "eu-west-1";
constexpr char kRole[] = "arn:aws:iam::123456789012:role/deploy";
constexpr char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJyb2xsYmFjayJ9.c2lnLXJvbGxiYWNr";
constexpr char kTrackerToken[] = "plr-tok-71c0e4a9d25b38f6";
constexpr char kFirst[] = "churn-first-prod";
constexpr char kSecond[] = "churn-second-prod";
constexpr char kBackLine[] =
    "Rolling endpoint churn-prod back to endpoint configuration churn-first-prod (version 1) "
    "from endpoint configuration churn-second-prod (version 3)";

using testsupport::ReadWholeFile;

// Each test starts with the endpoint that the pipeline "first" deployed from version 1 and the
// pipeline "second" updated to version 3, a pending version 2 between them.
class RollbackTest : public testsupport::PipelineSuite {
 protected:
  RollbackTest() : PipelineSuite(kToken) { run_options_.secrets.push_back(kTrackerToken); }

  void SetUp() override {
    PipelineSuite::SetUp();
    if (HasFatalFailure()) return;
    first_package_ = package_arn_;
    for (const char* step : {"cm", "cec", "ue"}) {
      ToolRun run = Plrai(step, Pipeline("first"));
      ASSERT_EQ(run.status, 0) << "first, " << step << "\n" << run.out << run.err;
    }
    auto seeded = moto_->SeedModelPackages("churn", {"PendingManualApproval", "Approved"}, kRegion);
    ASSERT_TRUE(seeded) << seeded.error();
    ASSERT_EQ((*seeded)["ModelPackages"][1]["ModelPackageVersion"], 3);
    for (const char* step : {"cm", "cec", "ue"}) {
      ToolRun run = Plrai(step, Pipeline("second"));
      ASSERT_EQ(run.status, 0) << "second, " << step << "\n" << run.out << run.err;
    }
    Mark();
  }

  Env Pipeline(const std::string& suffix, const Env& more = {}) const {
    testsupport::Pipeline pipeline = Build318();
    pipeline.model_name_suffix = suffix;
    if (tracker_) {
      pipeline.tracker_token = kTrackerToken;
      pipeline.tracker_host = tracker_->BaseURL();
    }
    return With(testsupport::PipelineEnv(pipeline), more);
  }
  // The rollback job's variables: a pipeline of its own, with `more` set.
  Env Rollback(const Env& more = {}) const { return Pipeline("back", more); }

  std::unique_ptr<client::Sagemaker> Gateway() {
    const Env env = Rollback();
    auto gateway =
        client::NewSagemaker(ctx_, kRegion, kRole, kToken, base::MapEnv({env.begin(), env.end()}));
    EXPECT_TRUE(gateway) << gateway.error().message();
    return gateway ? std::move(*gateway) : nullptr;
  }
  std::string Serving() {
    auto gateway = Gateway();
    if (!gateway) return "";
    auto described = gateway->DescribeEndpoint(ctx_, {"churn-prod"});
    EXPECT_TRUE(described) << described.error().message();
    return described ? described->EndpointConfigName.value_or("") : "";
  }

  void StartTracker() {
    auto tracker = fixtures::ReleaseTrackerServer::Start();
    ASSERT_TRUE(tracker) << tracker.error();
    tracker_ = std::move(*tracker);
  }

  base::Context ctx_ = base::Context::Background();
  std::string first_package_;
  std::unique_ptr<fixtures::ReleaseTrackerServer> tracker_;
};

// Unnamed, the target is the newest older version's configuration; the line saying so comes
// before the update, and the poll ends as the endpoint step's does. Nothing is created or
// deleted, and the CI outputs name both configurations.
TEST_F(RollbackTest, WithoutATargetItReturnsToThePreviousVersionsConfiguration) {
  const testsupport::TempFile outputs("rollback-outputs.env", "");
  ToolRun run = Plrai("re", Rollback({{"PLRAI_CI_OUTPUTS", "dotenv:" + outputs.path()}}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(
      run.messages,
      ElementsAre(testsupport::kNoTracking, kBackLine,
                  std::string("Updating endpoint ARN: ") + testsupport::kEndpointArn, "InService",
                  std::string("🚀 🏆 Endpoint is updated: ") + testsupport::kEndpointArn,
                  kConsoleLink));
  EXPECT_THAT(
      Bodies("UpdateEndpoint"),
      ElementsAre(R"({"EndpointName":"churn-prod","EndpointConfigName":"churn-first-prod"})"));
  for (const std::string& op : Operations()) {
    EXPECT_FALSE(op.starts_with("Create") || op.starts_with("Delete")) << op;
  }
  EXPECT_EQ(Serving(), kFirst);
  EXPECT_EQ(ReadWholeFile(outputs.path()),
            std::string("PLRAI_ENDPOINT_NAME=churn-prod\nPLRAI_ENDPOINT_ARN=") +
                testsupport::kEndpointArn +
                "\nPLRAI_ENDPOINT_CONFIG_NAME=churn-first-prod\nPLRAI_CONSOLE_URL=" + kConsoleLink +
                "\nPLRAI_STATUS=succeeded\nPLRAI_ROLLED_BACK_FROM=churn-second-prod\n"
                "PLRAI_SERVING_ENDPOINT_CONFIG_NAME=churn-first-prod\nPLRAI_SMOKE_TEST=skipped\n");

  // Back on version 1 there is no older one left; the refusal's outputs say only that.
  const testsupport::TempFile refusedOutputs("rollback-refused-outputs.env", "");
  ToolRun again = Plrai("re", Rollback({{"PLRAI_CI_OUTPUTS", "dotenv:" + refusedOutputs.path()}}));
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.messages.back(),
              HasSubstr("no endpoint configuration to roll endpoint churn-prod back to from "
                        "churn-first-prod (version 1): considered, newest first: "
                        "churn-second-prod (version 3): not older than the version served, 1"));
  EXPECT_EQ(ReadWholeFile(refusedOutputs.path()), "PLRAI_STATUS=failed\n");
}

// A named configuration is taken as it is, one made by hand with a WARN saying so.
TEST_F(RollbackTest, ANamedTargetIsTakenAndAForeignOneWithAWarning) {
  ToolRun run = Plrai("re", Rollback({{"ENDPOINT_ROLLBACK_TO", kFirst}}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.messages, Contains(kBackLine));
  EXPECT_EQ(Serving(), kFirst);

  auto gateway = Gateway();
  ASSERT_NE(gateway, nullptr);
  client::CreateEndpointConfigInput hand;
  hand.EndpointConfigName = "churn-hand";
  hand.ProductionVariants = {
      client::ProductionVariant{"AllTraffic", "churn-second", 1, "ml.m5.large", 1.0f}};
  ASSERT_TRUE(gateway->CreateEndpointConfig(ctx_, hand));
  Mark();
  ToolRun foreign = Plrai("re", Rollback({{"ENDPOINT_ROLLBACK_TO", "churn-hand"}}));
  ASSERT_EQ(foreign.status, 0) << foreign.out << foreign.err;
  EXPECT_THAT(foreign.lines,
              Contains("WARN endpoint configuration churn-hand is not one of endpoint "
                       "churn-prod's own: it has no pelorin/version tag, so it was made by hand or "
                       "by another tool, not by this tool's endpoint-configuration step; "
                       "returning to it as ENDPOINT_ROLLBACK_TO names it"));
  EXPECT_THAT(foreign.messages,
              Contains("Rolling endpoint churn-prod back to endpoint configuration churn-hand (no "
                       "version) from endpoint configuration churn-first-prod (version 1)"));
  EXPECT_EQ(Serving(), "churn-hand");
}

// Each refusal ends with status 1 and its reason before UpdateEndpoint; a malformed target name
// before any request.
TEST_F(RollbackTest, RefusalsComeBeforeTheUpdate) {
  struct Case {
    const char* name;
    Env more;
    std::function<void()> prepare;
    const char* reason;
    bool anyRequest;
  };
  const Case cases[] = {
      {"the target is served already",
       {{"ENDPOINT_ROLLBACK_TO", kSecond}},
       nullptr,
       "endpoint churn-prod already serves endpoint configuration churn-second-prod",
       true},
      {"the target does not exist",
       {{"ENDPOINT_ROLLBACK_TO", "churn-gone-prod"}},
       nullptr,
       "endpoint configuration churn-gone-prod, which ENDPOINT_ROLLBACK_TO names, does not exist",
       true},
      {"the target's name is malformed",
       {{"ENDPOINT_ROLLBACK_TO", "churn_first"}},
       nullptr,
       "ENDPOINT_ROLLBACK_TO",
       false},
      {"no endpoint",
       {{"DEPLOY_ENVIRONMENT", "stage"}},
       nullptr,
       "endpoint churn-stage does not exist, so there is nothing to roll back; nothing was sent",
       true},
      {"an update under way",
       {},
       [] { ASSERT_TRUE(moto_->ScriptEndpointStatuses("churn-prod", {"Updating"})); },
       "endpoint churn-prod is Updating, not InService (a change of it is under way)",
       true},
      {"the only older candidate's model is gone",
       {},
       [this] {
         auto gateway = Gateway();
         ASSERT_NE(gateway, nullptr);
         ASSERT_TRUE(gateway->DeleteModel(ctx_, "churn-first"));
       },
       "no endpoint configuration to roll endpoint churn-prod back to from churn-second-prod "
       "(version 3): considered, newest first: churn-first-prod (version 1): model churn-first "
       "no longer exists; name one in ENDPOINT_ROLLBACK_TO, or deploy an older version again",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.prepare) {
      ASSERT_NO_FATAL_FAILURE(c.prepare());
    }
    Mark();
    ToolRun run = Plrai("re", Rollback(c.more));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    ASSERT_FALSE(run.messages.empty());
    EXPECT_THAT(run.messages.back(), HasSubstr(c.reason));
    EXPECT_THAT(Operations(), Not(Contains(HasSubstr("UpdateEndpoint"))));
    if (!c.anyRequest) {
      EXPECT_THAT(Operations(), IsEmpty());
    }
  }
}

// Tracked, the rollback is reported as an endpoint step is, with the version returned to, the
// package its model was made from and the configuration.
TEST_F(RollbackTest, ATrackedRollbackReportsTheVersionReturnedTo) {
  ASSERT_NO_FATAL_FAILURE(StartTracker());
  // A refusal is reported nowhere.
  ToolRun refused = Plrai("re", Rollback({{"ENDPOINT_ROLLBACK_TO", kSecond}}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(tracker_->Requests(), IsEmpty());

  ToolRun run = Plrai("re", Rollback());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> calls;
  std::vector<json> bodies;
  for (const auto& r : tracker_->Requests()) {
    calls.push_back(r.method + " " + r.target);
    bodies.push_back(json::parse(r.body));
  }
  ASSERT_THAT(calls, ElementsAre("PUT /release-agent/v1/release", "PUT /release-agent/v1/release",
                                 "PUT /release-agent/v1/component"));
  EXPECT_EQ(bodies[0]["status"], "RUNNING");
  EXPECT_EQ(bodies[0]["target_version"]["name"], "churn-prod-1");
  EXPECT_EQ(bodies[0]["target_version"]["metadata"], json({{"model_package_arn", first_package_}}));
  EXPECT_EQ(bodies[1]["status"], "SUCCESS");
  EXPECT_EQ(bodies[1]["detected_at"], bodies[0]["detected_at"]);
  const json deployed = {{"model_package_arn", first_package_},
                         {"aws_region", kRegion},
                         {"endpoint_name", "churn-prod"},
                         {"endpoint_config_name", kFirst}};
  EXPECT_EQ(bodies[1]["target_version"]["metadata"], deployed);
  EXPECT_EQ(bodies[2]["current_versions"][0]["name"], "churn-prod-1");
  EXPECT_EQ(bodies[2]["current_versions"][0]["metadata"], deployed);
}

// A failed smoke test after a rollback ends the step naming both configurations, with no second
// update.
TEST_F(RollbackTest, AFailedSmokeTestStartsNoSecondRollback) {
  const testsupport::TempFile payload("rollback-smoke.json", R"({"instances": [[0.5]]})");
  auto queued = moto_->Control(
      "POST", "invocations",
      {{"Answers",
        {{{"Status", 424}, {"Code", "ModelError"}, {"Message", "KeyError: 'tenure'"}}}}});
  ASSERT_TRUE(queued) << queued.error();
  ToolRun run = Plrai("re", Rollback({{"ENDPOINT_SMOKE_TEST_PAYLOAD", payload.path()}}));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  ASSERT_FALSE(run.messages.empty());
  EXPECT_THAT(run.messages.back(),
              HasSubstr("endpoint churn-prod failed the smoke test on endpoint configuration "
                        "churn-first-prod"));
  EXPECT_THAT(run.messages.back(),
              HasSubstr("to which it was rolled back from endpoint configuration "
                        "churn-second-prod; it serves churn-first-prod, and no second rollback "
                        "is started"));
  EXPECT_EQ(Bodies("UpdateEndpoint").size(), 1u);
  EXPECT_EQ(Serving(), kFirst);
}

// A target the test could never pass on is refused after the read of it, before the update.
TEST_F(RollbackTest, ATargetTheSmokeTestCannotReachIsRefusedBeforeTheUpdate) {
  for (const char* step : {"cm", "cec"}) {
    ToolRun run =
        Plrai(step, Pipeline("async", {{"ENDPOINT_ASYNC_OUTPUT_PATH", "s3://churn/out"}}));
    ASSERT_EQ(run.status, 0) << step << "\n" << run.out << run.err;
  }
  Mark();
  const testsupport::TempFile payload("rollback-smoke-async.json", R"({"instances": [[0.5]]})");
  ToolRun run = Plrai("re", Rollback({{"ENDPOINT_SMOKE_TEST_PAYLOAD", payload.path()},
                                      {"ENDPOINT_ROLLBACK_TO", "churn-async-prod"}}));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  ASSERT_FALSE(run.messages.empty());
  EXPECT_THAT(run.messages.back(),
              HasSubstr("endpoint configuration churn-async-prod is asynchronous"));
  EXPECT_THAT(run.messages.back(), HasSubstr("nothing was changed"));
  EXPECT_THAT(Bodies("UpdateEndpoint"), IsEmpty());
  EXPECT_EQ(Serving(), kSecond);
}

// An interrupt during the poll ends the run at once, saying that SageMaker carries on.
TEST_F(RollbackTest, AnInterruptDuringThePollEndsTheRun) {
  ASSERT_TRUE(moto_->ScriptEndpointStatuses("churn-prod", {"InService", "Updating"}));
  ToolRun run = Plrai("re", Rollback(), [](const std::string& out) {
    return out.find("\"msg\":\"Updating\"") != std::string::npos;
  });
  EXPECT_EQ(run.status, 1);
  ASSERT_TRUE(run.after_signal);
  EXPECT_LT(*run.after_signal, 5s);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_THAT(run.messages.back(), HasSubstr("SIGTERM"));
  EXPECT_THAT(run.messages.back(),
              HasSubstr("while polling endpoint churn-prod (last status \"Updating\"); the "
                        "endpoint keeps changing on SageMaker's side"));
  EXPECT_EQ(Bodies("UpdateEndpoint").size(), 1u);
}

// The rollout variables shape the update back as they shape the endpoint step's.
TEST_F(RollbackTest, TheUpdateBackTakesTheRolloutSettings) {
  ToolRun run = Plrai("re", Rollback({{"ENDPOINT_DEPLOYMENT_STRATEGY", "all-at-once"},
                                      {"ENDPOINT_WAIT_INTERVAL_SECONDS", "0"}}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> updates = Bodies("UpdateEndpoint");
  ASSERT_EQ(updates.size(), 1u);
  const json body = json::parse(updates[0]);
  EXPECT_EQ(body["EndpointConfigName"], kFirst);
  EXPECT_EQ(body["DeploymentConfig"]["BlueGreenUpdatePolicy"]["TrafficRoutingConfiguration"],
            json({{"Type", "ALL_AT_ONCE"}, {"WaitIntervalInSeconds", 0}}));
  EXPECT_EQ(Serving(), kFirst);
}

}  // namespace
}  // namespace plrai
