// The smoke test after the endpoint step end to end: the built binary against the emulator, with
// signatures and request shapes checked, and the release tracker for tracked runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/moto_process.hpp"
#include "tests/fixtures/release_tracker_server.hpp"
#include "tests/support/emulator_suite.hpp"
#include "tests/support/pipeline_env.hpp"
#include "tests/support/temp_file.hpp"
#include "tests/support/tool_run.hpp"

namespace plrai {
namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::Env;
using testsupport::kConsoleLink;
using testsupport::kEndpointArn;
using testsupport::kNoTracking;
using testsupport::kUpdateFailed;
using testsupport::ToolRun;
using testsupport::With;
using namespace std::chrono_literals;

constexpr char kRegion[] = "eu-west-1";
constexpr char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjaHVybiJ9.c2lnbmF0dXJl";
constexpr char kTrackerToken[] = "plr-tracker-3f9a1c7e5b2d4a6f8e0c";
constexpr char kOldConfig[] = "churn-first-prod";
constexpr char kPayload[] = R"({"instances": [[0.5, 1.25, "gold"]]})";

// Each test starts with an endpoint the first pipeline created, and the second pipeline's model
// and configuration made; the payload file is written.
class SmokeTest : public testsupport::PipelineSuite {
 protected:
  SmokeTest() : PipelineSuite(kToken) { run_options_.secrets.push_back(kTrackerToken); }

  void SetUp() override {
    PipelineSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(DeployFirstPrepareSecond(Pipeline("first"), Pipeline("second")));
    payloadFile_ = std::make_unique<testsupport::TempFile>("smoke-payload.json", kPayload);
    payload_ = payloadFile_->path();
  }

  // The pipeline `suffix`'s variables, tracked once the test started a tracker, with `more` set
  // over them.
  Env Pipeline(const std::string& suffix, const Env& more = {}) const {
    testsupport::Pipeline pipeline = Build318();
    pipeline.model_name_suffix = suffix;
    if (tracker_) {
      pipeline.tracker_token = kTrackerToken;
      pipeline.tracker_host = tracker_->BaseURL();
    }
    return With(testsupport::PipelineEnv(pipeline), more);
  }
  // The second pipeline's endpoint step with the payload and `more` set.
  Env Update(const Env& more = {}) const {
    return Pipeline("second", With({{"ENDPOINT_SMOKE_TEST_PAYLOAD", payload_}}, more));
  }

  static void QueueAnswers(const json& answers) {
    auto done = moto_->Control("POST", "invocations", {{"Answers", answers}});
    ASSERT_TRUE(done) << done.error();
  }
  static void ScriptStatuses(const json& statuses) {
    auto done = moto_->Control("POST", "endpoint-statuses",
                               {{"EndpointName", "churn-prod"}, {"Statuses", statuses}});
    ASSERT_TRUE(done) << done.error();
  }
  void StartTracker() {
    auto tracker = fixtures::ReleaseTrackerServer::Start();
    ASSERT_TRUE(tracker) << tracker.error();
    tracker_ = std::move(*tracker);
  }
  // The status of each release report the tracker got.
  std::vector<std::string> ReleaseStatuses() const {
    std::vector<std::string> out;
    for (const fixtures::RecordedRequest& r : tracker_->Requests()) {
      if (r.target.find("/release-agent/v1/release") == std::string::npos) continue;
      out.push_back(json::parse(r.body).value("status", ""));
    }
    return out;
  }

  std::unique_ptr<testsupport::TempFile> payloadFile_;
  std::string payload_;
  std::unique_ptr<fixtures::ReleaseTrackerServer> tracker_;
};

TEST_F(SmokeTest, PassingTestSendsOneSignedInvocationAndWritesItsLine) {
  QueueAnswers({{{"Body", R"({"predictions": [{"label": "churn", "score": 0.93}]})"}}});
  ToolRun run = Plrai("ue", Update({{"ENDPOINT_SMOKE_TEST_ACCEPT", "application/json"},
                                    {"ENDPOINT_SMOKE_TEST_EXPECT", R"("label":\s*"churn")"}}));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(
      run.messages,
      ElementsAre(kNoTracking, std::string("Updating endpoint ARN: ") + kEndpointArn, "InService",
                  "Endpoint churn-prod is in service on endpoint configuration churn-second-prod; "
                  "smoke testing it before calling it updated",
                  MatchesRegex("Smoke test passed: endpoint churn-prod answered HTTP 200 "
                               "in [0-9]+\\.[0-9]{3} s: \\{\"predictions\".*"),
                  std::string("🚀 🏆 Endpoint is updated: ") + kEndpointArn, kConsoleLink));
  // The configuration is read first, to know that it can take the test.
  EXPECT_THAT(Operations(),
              ElementsAre("DescribeEndpointConfig 200", "ListEndpoints 200", "DescribeEndpoint 200",
                          "UpdateEndpoint 200", "DescribeEndpoint 200", "InvokeEndpoint 200"));
  auto invoked = Sent("InvokeEndpoint");
  ASSERT_EQ(invoked.size(), 1u);
  const json& r = invoked[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/endpoints/churn-prod/invocations");
  EXPECT_EQ(r["query"], "");
  EXPECT_EQ(r["body"], kPayload);
  EXPECT_EQ(r["headers"]["content-type"], "application/json");
  EXPECT_EQ(r["headers"]["accept"], "application/json");
  EXPECT_EQ(r["answered_by"], "fixture");  // the signature passed moto's check
  EXPECT_EQ(r["sigv4"]["service"], "sagemaker");
  EXPECT_EQ(r["sigv4"]["region"], kRegion);
  EXPECT_THAT(r["sigv4"]["signed_headers"].get<std::vector<std::string>>(),
              AllOf(Contains("host"), Contains("content-type"), Contains("accept"),
                    Contains("x-amz-date")));
}

// A model that cannot answer, after an update: the endpoint goes back to the configuration that
// served before, the tracked release ends FAILED and nothing is cleaned up. The rollback keeps
// the variant properties as the update did, without the update's guardrails.
TEST_F(SmokeTest, ModelErrorAfterAnUpdateRollsBackToTheConfigurationThatServedBefore) {
  StartTracker();
  Mark();
  QueueAnswers({{{"Status", 424},
                 {"Code", "ModelError"},
                 {"Message",
                  "Received server error (500) from primary with message \"KeyError: "
                  "'tenure'\"."}}});
  const testsupport::TempFile outputs("smoke-rollback-outputs.env", "");
  ToolRun run = Plrai("ue", Update({{"ENDPOINT_DEPLOYMENT_STRATEGY", "all-at-once"},
                                    {"ENDPOINT_WAIT_INTERVAL_SECONDS", "0"},
                                    {"ENDPOINT_RETAIN_VARIANT_PROPERTIES", "true"},
                                    {"ENDPOINT_KEEP_CONFIGURATIONS", "1"},
                                    {"PLRAI_CI_OUTPUTS", "dotenv:" + outputs.path()}}));
  EXPECT_EQ(run.status, 1) << run.out;
  // A later job reads that the endpoint went back, to what, and why.
  std::stringstream written;
  written << std::ifstream(outputs.path()).rdbuf();
  EXPECT_THAT(written.str(),
              AllOf(HasSubstr("PLRAI_ENDPOINT_CONFIG_NAME=churn-second-prod\n"),
                    HasSubstr("PLRAI_SERVING_ENDPOINT_CONFIG_NAME=churn-first-prod\n"),
                    HasSubstr("PLRAI_PREVIOUS_ENDPOINT_CONFIG_NAME=churn-first-prod\n"),
                    HasSubstr("PLRAI_ROLLED_BACK=true\n"), HasSubstr("PLRAI_MODEL_VERSION=1\n"),
                    HasSubstr("PLRAI_SMOKE_TEST=failed\n")));
  auto updates = Sent("UpdateEndpoint");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_THAT(updates[0]["body"].get<std::string>(), HasSubstr("DeploymentConfig"));
  EXPECT_EQ(updates[1]["body"],
            std::string(R"({"EndpointName":"churn-prod","EndpointConfigName":")") + kOldConfig +
                R"(","RetainAllVariantProperties":true})");
  EXPECT_THAT(run.messages,
              Contains(MatchesRegex("Smoke test failed: endpoint churn-prod answered HTTP 424 in "
                                    ".* s: ModelError: Received server error \\(500\\).*")));
  EXPECT_THAT(run.messages, Contains("Rolling endpoint churn-prod back to endpoint configuration "
                                     "churn-first-prod, which served before this run"));
  EXPECT_THAT(run.messages,
              Contains(AllOf(StartsWith("error upserting endpoint. endpoint churn-prod "
                                        "failed the smoke test on endpoint "
                                        "configuration churn-second-prod of model package "
                                        "version 1 (HTTP 424"),
                             HasSubstr("so it was rolled back: it serves endpoint "
                                       "configuration churn-first-prod again"))));
  // A failed test never calls the endpoint updated.
  EXPECT_THAT(run.messages, Not(Contains(HasSubstr("Endpoint is updated"))));
  EXPECT_THAT(ReleaseStatuses(), ElementsAre("RUNNING", "FAILED"));
  EXPECT_EQ(Sent("InvokeEndpoint").size(), 1u);         // a ModelError is not retried
  EXPECT_THAT(Sent("ListEndpointConfigs"), IsEmpty());  // nor is anything cleaned up
}

struct NoRollbackCase {
  const char* name;
  Env more;
  json answers;
  const char* says;
  size_t invocations;
};

// Failures that leave the new configuration serving: nothing to return to, or rollback off.
TEST_F(SmokeTest, FailuresWithoutRollbackSayTheNewConfigurationServes) {
  const NoRollbackCase cases[] = {
      {"answer not matching",
       {{"ENDPOINT_SMOKE_TEST_EXPECT", "^\\{\"predictions\""},
        {"ENDPOINT_SMOKE_TEST_ROLLBACK", "FALSE"}},
       {{{"Body", R"({"error": "model not loaded"})"}}},
       "that does not match ENDPOINT_SMOKE_TEST_EXPECT \"^\\\\{\\\"predictions\\\"\": {\"error\"",
       1},
      {"server faults retried, then given up",
       {{"ENDPOINT_SMOKE_TEST_ROLLBACK", "false"}},
       {{{"Status", 500}, {"Code", "InternalFailure"}, {"Message", "An exception occurred"}},
        {{"Status", 500}, {"Code", "InternalFailure"}, {"Message", "An exception occurred"}},
        {{"Status", 500}, {"Code", "InternalFailure"}, {"Message", "An exception occurred"}}},
       "(HTTP 500 in",
       3},
  };
  for (const NoRollbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mark();
    QueueAnswers(c.answers);
    ToolRun run = Plrai("ue", Update(c.more));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(Sent("UpdateEndpoint").size(), 1u);
    EXPECT_EQ(Sent("InvokeEndpoint").size(), c.invocations);
    EXPECT_THAT(run.messages, Contains(kUpdateFailed));
    EXPECT_THAT(run.messages,
                Contains(AllOf(StartsWith("error while running cli: endpoint churn-prod failed the "
                                          "smoke test on endpoint configuration churn-second-prod"),
                               HasSubstr(c.says),
                               HasSubstr("it serves that new, failing configuration, not rolled "
                                         "back to churn-first-prod as "
                                         "ENDPOINT_SMOKE_TEST_ROLLBACK=false"))))
        << run.out;
    // The next case updates from the second configuration back to itself.
    ASSERT_EQ(Plrai("ue", Pipeline("first")).status, 0);
  }
}

TEST_F(SmokeTest, FailureAfterACreateLeavesTheNewEndpointServing) {
  const Env staging{{"DEPLOY_ENVIRONMENT", "staging"}};
  ASSERT_EQ(Plrai("cec", Pipeline("second", staging)).status, 0);
  Mark();
  QueueAnswers({{{"Status", 424}, {"Code", "ModelError"}, {"Message", "no artifact"}}});
  ToolRun run = Plrai("ue", Update(staging));
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_THAT(Operations(),
              ElementsAre("DescribeEndpointConfig 200", "ListEndpoints 200", "CreateEndpoint 200",
                          "DescribeEndpoint 200", "InvokeEndpoint 424"));
  EXPECT_THAT(run.messages,
              Contains(AllOf(StartsWith("error while running cli: endpoint churn-staging failed "
                                        "the smoke test on endpoint configuration "
                                        "churn-second-staging (HTTP 424 in"),
                             HasSubstr("it serves that new, failing configuration: this run "
                                       "created the endpoint, so there is no configuration to "
                                       "return to"))));
}

TEST_F(SmokeTest, RollbackThatFailsSaysWhatServesNow) {
  // Before the update, after it, and after the rollback.
  ScriptStatuses(
      {"InService",
       "InService",
       {{"EndpointStatus", "Failed"},
        {"FailureReason", "The primary container did not pass the ping health check."}}});
  QueueAnswers({{{"Status", 424}, {"Code", "ModelError"}, {"Message", "boom"}}});
  ToolRun run = Plrai("ue", Update());
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(Sent("UpdateEndpoint").size(), 2u);
  EXPECT_THAT(run.messages,
              Contains(AllOf(HasSubstr("and rolling it back to churn-first-prod failed: the "
                                       "endpoint is Failed on endpoint configuration "
                                       "churn-first-prod (FailureReason: The primary container"),
                             HasSubstr("churn-second-prod"))));
}

// A signal during the test ends the run at once, and no rollback is started; one during the
// rollback's poll says the rollback is under way.
TEST_F(SmokeTest, SignalsDuringTheTestOrTheRollbackEndTheRunAtOnce) {
  QueueAnswers({{{"Body", "{}"}, {"DelaySeconds", 30}}});
  // Signalled once the emulator holds the invocation, so the slow answer is the one under way.
  ToolRun during = Plrai("ue", Update(), [&](const std::string& out) {
    return out.find("smoke testing it") != std::string::npos && !Sent("InvokeEndpoint").empty();
  });
  EXPECT_EQ(during.status, 1) << during.out;
  ASSERT_TRUE(during.after_signal);
  EXPECT_LT(*during.after_signal, 3s);
  EXPECT_EQ(Sent("UpdateEndpoint").size(), 1u);
  EXPECT_THAT(during.messages,
              Contains(StartsWith("error while running cli: interrupted by SIGTERM while smoke "
                                  "testing endpoint churn-prod: it serves endpoint configuration "
                                  "churn-second-prod, untested, and no rollback was started")));

  ASSERT_EQ(Plrai("ue", Pipeline("first")).status, 0);
  Mark();
  ScriptStatuses({"InService", "InService", "Updating"});
  QueueAnswers({{{"Status", 424}, {"Code", "ModelError"}, {"Message", "boom"}}});
  ToolRun rollingBack = Plrai("ue", Update(), [](const std::string& out) {
    return out.find("\"msg\":\"Updating\"") != std::string::npos;
  });
  EXPECT_EQ(rollingBack.status, 1) << rollingBack.out;
  ASSERT_TRUE(rollingBack.after_signal);
  EXPECT_LT(*rollingBack.after_signal, 3s);
  EXPECT_EQ(Sent("UpdateEndpoint").size(), 2u);
  EXPECT_THAT(rollingBack.messages,
              Contains(AllOf(StartsWith("error while running cli: interrupted by SIGTERM while "
                                        "rolling endpoint churn-prod back to endpoint "
                                        "configuration churn-first-prod"),
                             HasSubstr("the rollback is under way on SageMaker's side"))));
}

// A configuration the test could never pass on is refused after the one request that reads it,
// before the endpoint is changed and, tracked, before the tracker hears of the deployment. What
// SageMaker says the configuration is decides: the endpoint step here has none of the
// configuration step's shape variables.
TEST_F(SmokeTest, AConfigurationTheTestCannotReachIsRefusedBeforeAnyChange) {
  const std::string large = ::testing::TempDir() + "/smoke-large-for-serverless.json";
  std::ofstream(large) << std::string((size_t{4} << 20) + 1, ' ');
  struct Case {
    const char* suffix;
    Env shape;  // the configuration step's
    std::string payload;
    std::string error;
  };
  const Case cases[] = {
      {"async",
       {{"ENDPOINT_ASYNC_OUTPUT_PATH", "s3://churn-async/out"}},
       payload_,
       "ENDPOINT_SMOKE_TEST_PAYLOAD is set, but endpoint configuration churn-async-prod is "
       "asynchronous (its AsyncInferenceConfig comes from ENDPOINT_ASYNC_OUTPUT_PATH when plrai "
       "s cec creates it), and SageMaker answers an asynchronous endpoint only through "
       "InvokeEndpointAsync, with the input in S3, never through the InvokeEndpoint the smoke "
       "test sends: unset the ENDPOINT_SMOKE_TEST_* variables for an asynchronous endpoint, or "
       "deploy a real-time configuration, created without ENDPOINT_ASYNC_OUTPUT_PATH; nothing "
       "was changed"},
      {"lean",
       {{"ENDPOINT_SERVERLESS_MEMORY_MB", "2048"},
        {"ENDPOINT_SERVERLESS_MAX_CONCURRENCY", "5"},
        {"ENDPOINT_INSTANCE_TYPE", ""},
        {"ENDPOINT_INSTANCE_COUNT", ""}},
       large,
       "ENDPOINT_SMOKE_TEST_PAYLOAD names " + large +
           ", of 4194305 bytes, but endpoint configuration churn-lean-prod is serverless (its "
           "ServerlessConfig comes from ENDPOINT_SERVERLESS_MEMORY_MB when plrai s cec creates "
           "it), and SageMaker refuses a request body over 4194304 bytes (4 MiB) to a serverless "
           "endpoint: send a smaller payload, or deploy an instance-backed configuration; "
           "nothing was changed"},
  };
  for (const Case& c : cases) {
    for (const char* step : {"cm", "cec"}) {
      ASSERT_EQ(Plrai(step, Pipeline(c.suffix, c.shape)).status, 0) << c.suffix << " " << step;
    }
  }
  for (const bool tracked : {false, true}) {
    if (tracked) {
      ASSERT_NO_FATAL_FAILURE(StartTracker());
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.suffix) + (tracked ? ", tracked" : ""));
      Mark();
      ToolRun run = Plrai("ue", Pipeline(c.suffix, {{"ENDPOINT_SMOKE_TEST_PAYLOAD", c.payload}}));
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_THAT(run.messages, ElementsAre("error while running cli: " + c.error));
      // Nothing but the read: the endpoint was left as the first pipeline made it.
      EXPECT_THAT(Operations(), ElementsAre("DescribeEndpointConfig 200"));
      if (tracked) {
        EXPECT_THAT(tracker_->Requests(), IsEmpty());
      }
    }
  }
}

// Every bad setting ends the step before any request, tracked or not, naming the variable.
TEST_F(SmokeTest, BadSettingsFailBeforeAnyRequest) {
  StartTracker();
  const std::string fifo = testsupport::OwnTempPath("smoke-fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const testsupport::TempFile largeFile("smoke-large.bin", std::string((size_t{6} << 20) + 1, 'x'));
  const std::string& large = largeFile.path();
  struct Case {
    Env env;
    const char* says;
  };
  const Case cases[] = {
      {{{"ENDPOINT_SMOKE_TEST_PAYLOAD", fifo}}, "not a regular file but a FIFO"},
      {{{"ENDPOINT_SMOKE_TEST_PAYLOAD", large}}, "ENDPOINT_SMOKE_TEST_PAYLOAD must name a regular"},
      {{{"ENDPOINT_SMOKE_TEST_PAYLOAD", testsupport::OwnTempPath("no-such-payload.json")}},
       "does not exist"},
      {{{"ENDPOINT_SMOKE_TEST_EXPECT", "ok"}},
       "ENDPOINT_SMOKE_TEST_EXPECT needs ENDPOINT_SMOKE_TEST_PAYLOAD"},
      {{{"ENDPOINT_SMOKE_TEST_PAYLOAD", payload_}, {"ENDPOINT_SMOKE_TEST_EXPECT", "(a)\\1"}},
       "RE2 has no back-references"},
      {{{"ENDPOINT_SMOKE_TEST_PAYLOAD", payload_},
        {"ENDPOINT_SMOKE_TEST_EXPECT", R"re((?=.*"label")(?=.*"score"))re"}},
       "RE2 refuses \"(?=.*\\\"label\\\")(?=.*\\\"score\\\")\": invalid perl operator: "
       "\"(?=\"; RE2 has no look-ahead"},
      {{{"ENDPOINT_SMOKE_TEST_PAYLOAD", payload_}, {"ENDPOINT_SMOKE_TEST_EXPECT", ".{500}"}},
       "pattern too large - compile failed"},
      {{{"ENDPOINT_SMOKE_TEST_PAYLOAD", payload_}, {"ENDPOINT_SMOKE_TEST_ROLLBACK", "yes"}},
       "ENDPOINT_SMOKE_TEST_ROLLBACK is \"yes\", but it takes true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Mark();
    Env env = Pipeline("second", c.env);
    ToolRun run = Plrai("ue", env);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_THAT(run.messages,
                Contains(AllOf(StartsWith("error while running cli: "), HasSubstr(c.says))));
    EXPECT_THAT(Operations(), IsEmpty());
    EXPECT_THAT(tracker_->Requests(), IsEmpty());
    EXPECT_EQ(run.err, "");  // RE2 reports its refusals to the tool, never on its own
  }
  unlink(fifo.c_str());
}

// What the tool reads of an answer at most.
constexpr size_t kLargestAnswer = size_t{1} << 20;
// About the largest program of byte classes that the expression's memory budget lets through: a
// chain whose states RE2's DFA cannot cache over random a and b, so that its NFA steps every
// instruction at each byte, the slowest match there is.
constexpr char kWorstExpect[] = "a[ab]{482}[ab]{482}c";

// `size` bytes of a and b at random, ending with what kWorstExpect matches when `matching`.
std::string CoinFlips(size_t size, bool matching) {
  const std::string end = matching ? "a" + std::string(964, 'b') + "c" : "";
  std::mt19937 random(11);
  std::string body;
  while (body.size() + end.size() < size) body += (random() & 1) != 0 ? 'a' : 'b';
  return body + end;
}

// The worst expressions accepted, and the shapes that took the former engine minutes as RE2
// accepts them, over the largest answer: each run ends with its verdict, a match at the very end
// found, well within the bound that guards against a hang, and RE2 writes nothing of its own.
TEST_F(SmokeTest, WorstAcceptedExpressionsOverTheLargestAnswerEndWithTheirVerdict) {
  std::string labels;
  while (labels.size() < kLargestAnswer) labels += R"({"label": "churn", "id": 12345}, )";
  labels.resize(kLargestAnswer);
  struct Case {
    const char* name;
    std::string expect;
    std::string body;
    bool passes;
  };
  const Case cases[] = {
      {"worst, matching at the end", kWorstExpect, CoinFlips(kLargestAnswer, true), true},
      {"worst, not matching", kWorstExpect, CoinFlips(kLargestAnswer, false), false},
      {"nested repetitions", "(a|aa)*(a*)*b", std::string(kLargestAnswer, 'a'), false},
      {"two fields in either order", R"re("label".*"score"|"score".*"label")re", labels, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.body.size(), kLargestAnswer);
    Mark();
    QueueAnswers({{{"Body", c.body}}});
    const auto start = std::chrono::steady_clock::now();
    ToolRun run = Plrai("ue", Update({{"ENDPOINT_SMOKE_TEST_EXPECT", c.expect},
                                      {"ENDPOINT_SMOKE_TEST_ROLLBACK", "false"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(run.status, c.passes ? 0 : 1) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.messages,
                Contains(StartsWith(c.passes ? "Smoke test passed: endpoint churn-prod answered "
                                               "HTTP 200"
                                             : "Smoke test failed: endpoint churn-prod answered "
                                               "HTTP 200")));
    if (!c.passes) {
      EXPECT_THAT(run.messages,
                  Contains(HasSubstr("an answer that does not match ENDPOINT_SMOKE_TEST_EXPECT")));
    }
    // The next case updates from the first configuration again.
    ASSERT_EQ(Plrai("ue", Pipeline("first")).status, 0);
  }
}

// A SIGTERM while the worst expression is matched against the largest answer ends the run within
// seconds, once the answer is judged (or at once, when it comes before the answer is in), with
// status 1 and no rollback, although the test passes.
TEST_F(SmokeTest, SignalWhileALongAnswerIsMatchedEndsTheRunPromptly) {
  QueueAnswers({{{"Body", CoinFlips(kLargestAnswer, true)}}});
  std::optional<std::chrono::steady_clock::time_point> answered;
  ToolRun run =
      Plrai("ue", Update({{"ENDPOINT_SMOKE_TEST_EXPECT", kWorstExpect}}), [&](const std::string&) {
        const auto now = std::chrono::steady_clock::now();
        if (!answered && !Sent("InvokeEndpoint").empty()) answered = now;
        // Long enough for the answer to arrive, well before it is judged.
        return answered && now - *answered > 300ms;
      });
  EXPECT_EQ(run.status, 1) << run.out;
  ASSERT_TRUE(run.after_signal);
  EXPECT_LT(*run.after_signal, 10s);
  EXPECT_THAT(run.messages,
              Contains(StartsWith("error while running cli: interrupted by SIGTERM while smoke "
                                  "testing endpoint churn-prod: it serves endpoint configuration "
                                  "churn-second-prod, ")));
  EXPECT_EQ(Sent("UpdateEndpoint").size(), 1u);
}

}  // namespace
}  // namespace plrai
