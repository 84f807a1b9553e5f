#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/moto_process.hpp"
#include "tests/fixtures/release_tracker_server.hpp"
#include "tests/support/emulator_suite.hpp"
#include "tests/support/pipeline_env.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/records.hpp"
#include "tests/support/tool_run.hpp"

namespace plrai {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::Env;
using testsupport::Messages;
using testsupport::ToolRun;

constexpr char kTrackerToken[] = "plr-tok-3f9c2a7e51d04b6f";
constexpr char kOidcToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ0cmFja2VkIn0.c2lnLXRyYWNrZWQ";
constexpr char kPipeline[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr char kWorkflow[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kProject[] = "a3bb189e-8bf9-3888-9912-ace4e6543002";
constexpr char kReleasePath[] = "/release-agent/v1/release";
constexpr char kComponentPath[] = "/release-agent/v1/component";
constexpr char kSlug[] = "eu-west-1.churn-prod";

// The bodies the tracker must receive, written out here rather than produced by the encoder so
// a fault anywhere on the way shows.
std::string VersionJson(const std::string& version, const std::string& metadata) {
  return R"({"name":")" + version + R"(","metadata":)" + metadata + R"(,"pipeline_id":")" +
         kPipeline + R"(","workflow_id":")" + kWorkflow +
         R"(","job_number":42,"desired_replicas":1})";
}
std::string RunningMetadata(const std::string& arn) {
  return R"({"model_package_arn":")" + arn + R"("})";
}
std::string DeployedMetadata(const std::string& arn, const std::string& config = "churn-7c1-prod") {
  return R"({"aws_region":"eu-west-1","endpoint_config_name":")" + config +
         R"(","endpoint_name":"churn-prod","model_package_arn":")" + arn + R"("})";
}
std::string ReleaseJson(const std::string& status, const std::string& step,
                        const std::string& version, const std::string& metadata,
                        const std::string& detectedAt) {
  return std::string(R"({"component_slug":")") + kSlug +
         R"(","type":"DEPLOYMENT","target_version":)" + VersionJson(version, metadata) +
         R"(,"detected_at":")" + detectedAt + R"(","command_id":null,"status":")" + status +
         R"(","steps":[{"number":0,"type":"WAIT_FOR_AVAILABILITY","status":")" + step +
         R"(","config":{},"started_at":")" + detectedAt + R"("}],"failure_reason":""})";
}
std::string ComponentJson(const std::string& versions) {
  return std::string(R"({"slug":")") + kSlug + R"(","name":")" + kSlug + R"(","project_id":")" +
         kProject + R"(","current_versions":[)" + versions +
         R"(],"settings":{"restore_version_enabled":false,"restart_component_enabled":false,)"
         R"("scale_component_enabled":false,"delete_canary_enabled":false,)"
         R"("cancel_release_enabled":false,"promote_release_enabled":false,)"
         R"("retry_release_enabled":false},"type":"SAGEMAKER_MODEL"})";
}

// The seconds since the epoch of an RFC 3339 UTC instant, or -1 when it is not one.
long long UtcSeconds(const std::string& text) {
  static const std::regex kForm(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d{1,9})?Z)");
  std::smatch m;
  if (!std::regex_match(text, m, kForm)) return -1;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  return static_cast<long long>(timegm(&tm));
}

// One emulator and one tracker for the binary; every test starts from both reset, with a model
// and an endpoint configuration in place for the newest of two approved packages.
class TrackedIntegrationTest : public testsupport::EmulatorSuite {
 protected:
  void SetUp() override {
    EmulatorSuite::SetUp();
    if (HasFatalFailure()) return;
    auto tracker = fixtures::ReleaseTrackerServer::Start();
    ASSERT_TRUE(tracker) << tracker.error();
    tracker_ = std::move(*tracker);
    auto seeded =
        moto_->SeedModelPackages("churn", {"Approved", "Rejected", "Approved"}, "eu-west-1");
    ASSERT_TRUE(seeded) << seeded.error();
    arn_ = (*seeded)["ModelPackages"][2]["ModelPackageArn"];
    version_ = "churn-prod-" +
               std::to_string((*seeded)["ModelPackages"][2]["ModelPackageVersion"].get<int>());
  }

  Env TrackedEnv() const {
    return testsupport::PipelineEnv({.oidc_token = kOidcToken,
                                     .pipeline_id = kPipeline,
                                     .workflow_id = kWorkflow,
                                     .project_id = kProject,
                                     .model_name_suffix = "7c1",
                                     .tracker_token = kTrackerToken,
                                     .tracker_host = tracker_->BaseURL(),
                                     .aws_url = moto_->base_url()});
  }

  // The model and the endpoint configuration for the newest package, made with tracking on:
  // neither step reports anything.
  void Prepare() {
    for (const char* step : {"cm", "cec"}) {
      auto run = Plrai({"s", step}, TrackedEnv());
      ASSERT_EQ(run.status, 0) << step << ": " << run.out;
    }
    ASSERT_THAT(TrackerCalls(), IsEmpty());
  }

  // Runs the tool; no output of any run may hold a token.
  static ToolRun Plrai(const std::vector<std::string>& args, const Env& env,
                       testsupport::ToolRunOptions options = {
                           .timeout = std::chrono::seconds(120)}) {
    options.secrets = {kTrackerToken, kOidcToken};
    return testsupport::RunTool(args, env, options);
  }

  // The tracker requests as "PUT path" lines, and the SageMaker operations the emulator saw.
  std::vector<std::string> TrackerCalls() const {
    std::vector<std::string> out;
    for (const auto& r : tracker_->Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  static std::vector<std::string> SagemakerCalls() {
    std::vector<std::string> out;
    auto log = moto_->Requests();
    EXPECT_TRUE(log) << log.error();
    if (!log) return out;
    for (const auto& r : *log) {
      if (r["service"] == "sagemaker") out.push_back(r["operation"]);
    }
    return out;
  }
  // The detection time of the run, from its first release report.
  std::string DetectedAt() const {
    for (const auto& r : tracker_->Requests()) {
      if (r.target != kReleasePath) continue;
      auto body = json::parse(r.body, nullptr, false);
      if (body.is_object() && body["detected_at"].is_string()) return body["detected_at"];
    }
    return "";
  }
  std::vector<std::string> Bodies() const {
    std::vector<std::string> out;
    for (const auto& r : tracker_->Requests()) out.push_back(r.body);
    return out;
  }

  std::unique_ptr<fixtures::ReleaseTrackerServer> tracker_;
  std::string arn_;
  std::string version_;
};

fixtures::ScriptedAnswer Answer(int status, std::string body = "{}") {
  return fixtures::ScriptedAnswer{.status = status, .body = std::move(body)};
}

TEST_F(TrackedIntegrationTest, RefusedReleaseAfterTheComponentWasCreatedEndsTheRunBeforeSageMaker) {
  tracker_->Script({Answer(400, R"({"error":"no such component"})"), Answer(200),
                    Answer(400, R"({"error":"still no such component"})")});
  auto run = Plrai({"s", "ue"}, TrackedEnv());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.messages.back(),
            "error while running cli: inner: error creating release. err: "
            "COMPONENT_DOES_NOT_EXIST");
  EXPECT_THAT(TrackerCalls(),
              ElementsAre("PUT /release-agent/v1/release", "PUT /release-agent/v1/component",
                          "PUT /release-agent/v1/release"));
  const std::string at = DetectedAt();
  const std::string running =
      ReleaseJson("RUNNING", "RUNNING", version_, RunningMetadata(arn_), at);
  EXPECT_THAT(Bodies(), ElementsAre(running, ComponentJson(""), running));
  EXPECT_THAT(SagemakerCalls(), ElementsAre("ListModelPackages"));
}

TEST_F(TrackedIntegrationTest, FailuresBeforeTheEndpointStepSendNothingToSageMaker) {
  struct Case {
    const char* name;
    std::vector<fixtures::ScriptedAnswer> script;
    bool tracker_down;
    std::string error;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"component creation refused",
       {Answer(400), Answer(403, R"({"error":"project not allowed"})")},
       false,
       "error creating component. err: {StatusCode:403 Error:project not allowed}",
       {"PUT /release-agent/v1/release", "PUT /release-agent/v1/component"}},
      {"release refused",
       {Answer(422, R"({"error":"bad version"})")},
       false,
       "error creating release. err: {StatusCode:422 Error:bad version}",
       {"PUT /release-agent/v1/release"}},
      {"tracker down", {}, true, "error creating release. err: HTTP client error: ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    tracker_->Script(c.script);
    Env env = TrackedEnv();
    if (c.tracker_down) {
      env["RELEASE_TRACKER_HOST"] =
          "http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort());
    }
    auto run = Plrai({"s", "ue"}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.messages.back(), ::testing::StartsWith("error while running cli: " + c.error));
    EXPECT_THAT(TrackerCalls(), ElementsAreArray(c.calls));
    EXPECT_THAT(SagemakerCalls(), ElementsAre("ListModelPackages"));
  }
}

const char* const kEndpointOperations[] = {"ListModelPackages", "ListEndpoints", "CreateEndpoint",
                                           "DescribeEndpoint"};

std::vector<std::string> After(std::vector<std::string> calls, size_t skip) {
  return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(skip, calls.size())), calls.end()};
}

TEST_F(TrackedIntegrationTest, FirstTrackedRunCreatesTheComponentOnceAndRecordsTheVersion) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const size_t prepared = SagemakerCalls().size();
  tracker_->Script({Answer(400, R"({"error":"component not found"})")});
  Env env = TrackedEnv();
  env["LOG_LEVEL"] = "debug";  // the most the tool ever writes must still hold no token
  const auto before = std::chrono::system_clock::now();
  auto run = Plrai({"s", "ue"}, env);
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  EXPECT_THAT(After(SagemakerCalls(), prepared), ElementsAreArray(kEndpointOperations));
  EXPECT_THAT(TrackerCalls(),
              ElementsAre("PUT /release-agent/v1/release", "PUT /release-agent/v1/component",
                          "PUT /release-agent/v1/release", "PUT /release-agent/v1/release",
                          "PUT /release-agent/v1/component"));
  const std::string at = DetectedAt();
  const long long seconds = UtcSeconds(at);
  EXPECT_GE(seconds,
            std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count())
      << at;
  EXPECT_LE(seconds,
            std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count())
      << at;
  const std::string running =
      ReleaseJson("RUNNING", "RUNNING", version_, RunningMetadata(arn_), at);
  EXPECT_THAT(Bodies(),
              ElementsAre(running, ComponentJson(""), running,
                          ReleaseJson("SUCCESS", "SUCCESS", version_, DeployedMetadata(arn_), at),
                          ComponentJson(VersionJson(version_, DeployedMetadata(arn_)))));

  std::vector<std::string> ids;
  for (const auto& r : tracker_->Requests()) {
    EXPECT_EQ(r.HeaderCount("Authorization"), 1u);
    EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kTrackerToken);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("User-Agent"),
              std::string("Pelorin-AWS-Sagemaker-Varnel/Pelorin-Tarvik/") + PLRAI_VERSION);
    EXPECT_EQ(r.Header("Connection"), "close");
    ids.push_back(r.Header("X-Request-Id").value_or(""));
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  for (const auto& id : ids) EXPECT_EQ(id.size(), 36u) << id;

  const auto& messages = run.messages;
  EXPECT_THAT(messages, Not(::testing::Contains(HasSubstr("!!!not enabling release tracking"))));
  EXPECT_THAT(messages, ::testing::Contains(HasSubstr("Endpoint is updated: ")));
  EXPECT_THAT(messages, ::testing::Contains("returning from upsert compoment, 200"));
}

TEST_F(TrackedIntegrationTest, ReportsAfterTheEndpointStep) {
  struct Case {
    const char* name;
    std::vector<fixtures::ScriptedAnswer> script;
    int status;
    std::string last;  // the last message on standard output
    std::vector<std::string> calls;
    const char* err;  // a message the context logger must write, if any
  };
  const std::string release = kReleasePath;
  const std::string component = kComponentPath;
  const Case cases[] = {
      {"final report refused",
       {Answer(200), Answer(401, R"({"error":"token revoked"})")},
       1,
       "error while running cli: after upsert endpoint: error creating release. err: "
       "{StatusCode:401 Error:token revoked}",
       {"PUT " + release, "PUT " + release},
       nullptr},
      {"final report in conflict",
       {Answer(200), Answer(409, R"({"error":"release exists"})")},
       0,
       "returning from upsert compoment, 200",
       {"PUT " + release, "PUT " + release, "PUT " + component},
       "Unable to upsert release due to http 409 conflict with error "
       "{StatusCode:409 Error:release exists}"},
      {"component update refused",
       {Answer(200), Answer(200), Answer(403, R"({"error":"read only"})")},
       1,
       "error while running cli: after upsert endpoint: error updating component. err: "
       "{StatusCode:403 Error:read only}",
       {"PUT " + release, "PUT " + release, "PUT " + component},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    tracker_->Script(c.script);
    auto run = Plrai({"s", "ue"}, TrackedEnv());
    EXPECT_EQ(run.status, c.status);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back(), c.last);
    EXPECT_THAT(TrackerCalls(), ElementsAreArray(c.calls));
    EXPECT_EQ(Bodies().at(1),
              ReleaseJson("SUCCESS", "SUCCESS", version_, DeployedMetadata(arn_), DetectedAt()));
    EXPECT_THAT(SagemakerCalls(), ::testing::Contains("DescribeEndpoint"));  // in service
    if (c.err != nullptr) {
      EXPECT_THAT(Messages(run.err), ::testing::Contains(c.err));
    }
  }
}

TEST_F(TrackedIntegrationTest, FailedEndpointStepIsReportedAndItsErrorReturned) {
  struct Case {
    const char* name;
    std::vector<fixtures::ScriptedAnswer> script;
    bool final_report_fails;
  };
  const Case cases[] = {
      {"final report accepted", {Answer(200)}, false},
      {"final report refused", {Answer(200), Answer(401, R"({"error":"token revoked"})")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_TRUE(moto_->Throttle("CreateEndpoint", 1, "ValidationException", 400,
                                "Endpoint capacity exhausted"));
    tracker_->Script(c.script);
    auto run = Plrai({"s", "ue"}, TrackedEnv());
    EXPECT_EQ(run.status, 1);
    const auto& messages = run.messages;
    auto failed = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
      return m.starts_with("error upserting endpoint. ");
    });
    ASSERT_NE(failed, messages.end()) << run.out;
    const std::string endpointError =
        failed->substr(std::string("error upserting endpoint. ").size());
    EXPECT_THAT(endpointError, HasSubstr("Endpoint capacity exhausted"));
    EXPECT_THAT(TrackerCalls(),
                ElementsAre("PUT /release-agent/v1/release", "PUT /release-agent/v1/release"));
    EXPECT_EQ(Bodies().at(1),
              ReleaseJson("FAILED", "CANCELED", version_, DeployedMetadata(arn_), DetectedAt()));
    if (c.final_report_fails) {
      EXPECT_THAT(messages, ::testing::Contains("error upserting endpoint " + endpointError));
      EXPECT_EQ(messages.back(),
                "error while running cli: after upsert endpoint: error creating release. err: "
                "{StatusCode:401 Error:token revoked}");
    } else {
      EXPECT_EQ(messages.back(), "error while running cli: " + endpointError);
    }
  }
}

TEST_F(TrackedIntegrationTest, InterruptedPollIsReportedAsFailedAndEndsWithStatusOne) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_TRUE(moto_->ScriptEndpointStatuses("churn-prod", {"Creating"}));
  const auto start = std::chrono::steady_clock::now();
  auto run = Plrai({"s", "ue"}, TrackedEnv(),
                   {.timeout = std::chrono::seconds(60), .signal_when = [](const std::string& out) {
                      return out.find(R"("msg":"Creating")") != std::string::npos;
                    }});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(run.after_signal) << run.out;
  EXPECT_EQ(run.status, 1);
  EXPECT_LT(elapsed, std::chrono::seconds(12));  // woke from the 15 s wait, did not finish it
  EXPECT_THAT(TrackerCalls(),
              ElementsAre("PUT /release-agent/v1/release", "PUT /release-agent/v1/release"));
  EXPECT_EQ(Bodies().at(1),
            ReleaseJson("FAILED", "CANCELED", version_, DeployedMetadata(arn_), DetectedAt()));
  const auto& messages = run.messages;
  EXPECT_THAT(messages.back(), ::testing::StartsWith("error while running cli: "));
  EXPECT_THAT(messages.back(), HasSubstr("SIGTERM"));
}

TEST_F(TrackedIntegrationTest, SecondSignalEndsTheRunWhileTheFinalReportWaits) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_TRUE(moto_->ScriptEndpointStatuses("churn-prod", {"Creating"}));
  fixtures::ScriptedAnswer slow = Answer(200);
  slow.header_delay = std::chrono::seconds(30);
  tracker_->Script({Answer(200), slow});
  int signals = 0;
  std::chrono::steady_clock::time_point first;
  std::chrono::steady_clock::time_point second;
  auto on_output = [&](pid_t pid, const std::string& out) {
    if (signals == 0 && out.find(R"("msg":"Creating")") != std::string::npos) {
      kill(pid, SIGINT);
      first = std::chrono::steady_clock::now();
      ++signals;
    } else if (signals == 1 && out.find("error upserting endpoint. ") != std::string::npos) {
      // The final report follows that line; signal again once the tracker holds it.
      for (int i = 0; i < 200 && tracker_->Requests().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      // A signal within a second of the first counts as the same one delivered twice.
      std::this_thread::sleep_until(first + std::chrono::milliseconds(1200));
      kill(pid, SIGINT);
      second = std::chrono::steady_clock::now();
      ++signals;
    }
  };
  auto run = Plrai({"s", "ue"}, TrackedEnv(),
                   {.timeout = std::chrono::seconds(60), .on_output = on_output});
  ASSERT_EQ(signals, 2) << run.out;
  EXPECT_EQ(tracker_->Requests().size(), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - second, std::chrono::seconds(5));
  EXPECT_EQ(run.status, 1);
}

TEST_F(TrackedIntegrationTest, WithoutTheTokenNothingIsReported) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  Env env = TrackedEnv();
  env.erase("PLR_RELEASE_INTEGRATION_TOKEN");
  auto run = Plrai({"s", "ue"}, env);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(TrackerCalls(), IsEmpty());
  const auto& messages = run.messages;
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "!!!not enabling release tracking as no PLR_RELEASE_INTEGRATION_TOKEN is "
                       "found!!!"),
            1);
}

}  // namespace
}  // namespace plrai
