#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fixtures/release_tracker_server.hpp"
#include "tests/support/emulator_suite.hpp"
#include "tests/support/pipeline_env.hpp"
#include "tests/support/temp_file.hpp"
#include "tests/support/tool_run.hpp"

namespace plrai {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::Env;
using testsupport::ToolRun;
using testsupport::With;

constexpr char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJkcnktcnVuIn0.c2lnLWRyeS1ydW4";
constexpr char kTrackerToken[] = "plr-tok-5e0b7d1c93a24f86";

// The operations that change something: none of them may leave a dry run.
bool IsWrite(std::string_view operation) {
  for (std::string_view verb : {"Create", "Update", "Delete", "Register", "Deregister", "Put",
                                "AddTags", "InvokeEndpoint"}) {
    if (operation.starts_with(verb)) return true;
  }
  return false;
}

std::string FileText(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

std::vector<std::string> Facts(const std::vector<std::string>& messages) {
  std::vector<std::string> facts;
  for (const std::string& m : messages) {
    if (m.starts_with("dry run: ")) facts.push_back(m);
  }
  return facts;
}

class DryRunTest : public testsupport::PipelineSuite {
 protected:
  DryRunTest() : PipelineSuite(kToken) { run_options_.secrets.push_back(kTrackerToken); }

  // The pipeline `id` to prod, with `more` set over it.
  Env Pipeline(const std::string& id, const Env& more = {}) const {
    Env env = testsupport::PipelineEnv({.oidc_token = kToken,
                                        .pipeline_id = id,
                                        .workflow_id = "8d7a4c52-3f0e-4d7e-9b1a-2c5e6f708192",
                                        .project_id = "0c1d2e3f-4a5b-4c6d-8e7f-901234567890",
                                        .aws_url = moto_->base_url()});
    return With(env, more);
  }
  static Env Dry(Env env) { return With(std::move(env), {{"PLRAI_DRY_RUN", "true"}}); }

  // Runs the dry step, which must succeed sending no write; its facts.
  std::vector<std::string> DrySucceeds(const std::string& step, const Env& env) {
    Mark();
    ToolRun run = Plrai(step, Dry(env));
    EXPECT_EQ(run.status, 0) << step << "\n" << run.out << run.err;
    ExpectNoWrite(step);
    return Facts(run.messages);
  }
  void ExpectNoWrite(const std::string& step) const {
    for (const std::string& operation : Operations()) {
      EXPECT_FALSE(IsWrite(operation)) << step << " sent " << operation;
    }
  }
  void Deploy(const Env& env) {
    for (const char* step : {"cm", "cec", "ue"}) {
      ToolRun run = Plrai(step, env);
      ASSERT_EQ(run.status, 0) << step << "\n" << run.out << run.err;
    }
  }
};

TEST_F(DryRunTest, FirstDeploymentTakesWhatEachDryStepWouldMakeAsMadeThenTheRealRunDoesIt) {
  const Env env = Pipeline("p1");
  EXPECT_THAT(DrySucceeds("cm", env),
              ElementsAre("dry run: model package version 1 of group churn: " + package_arn_,
                          "dry run: would create model churn-p1 with execution role "
                          "arn:aws:iam::123456789012:role/deploy"));
  const std::vector<std::string> cec = DrySucceeds("cec", env);
  EXPECT_THAT(cec, Contains("dry run: would create endpoint configuration churn-p1-prod for "
                            "model package version 1"));
  EXPECT_THAT(cec, Contains("dry run: variant AllTraffic: ml.m5.large x1, serving model "
                            "churn-p1, which does not exist yet (the model step makes it)"));
  EXPECT_THAT(cec, Contains(AllOf(StartsWith("dry run: tags: pelorin/pipeline-id=p1, "),
                                  HasSubstr("pelorin/version=churn-prod-1"))));
  EXPECT_THAT(DrySucceeds("ue", env),
              ElementsAre("dry run: would create endpoint churn-prod on endpoint configuration "
                          "churn-p1-prod (v1, ml.m5.large x1), which the configuration step "
                          "makes"));

  // The real runs do what the dry ones said, and a dry run after them finds it made.
  Deploy(env);
  EXPECT_THAT(DrySucceeds("cm", env),
              Contains(StartsWith("dry run: model churn-p1 exists as this run would create it "
                                  "and would be reused: arn:aws:sagemaker:")));
  EXPECT_THAT(DrySucceeds("cec", env),
              Contains(StartsWith("dry run: endpoint configuration churn-p1-prod exists as this "
                                  "run would create it and would be reused: ")));
}

TEST_F(DryRunTest, UpdateNamesWhatServesWhatWouldAndEveryOptionsPart) {
  const testsupport::TempFile payload("dry-run-payload.json", R"({"x":1})");
  const Env scaled = {{"ENDPOINT_AUTOSCALING_MIN_INSTANCES", "1"},
                      {"ENDPOINT_AUTOSCALING_MAX_INSTANCES", "3"}};
  ASSERT_NO_FATAL_FAILURE(Deploy(Pipeline("p1", scaled)));
  auto seeded = moto_->SeedModelPackages("churn", {"Approved"}, "eu-west-1");
  ASSERT_TRUE(seeded) << seeded.error();

  const Env second = Pipeline("p2", With(scaled, {{"ENDPOINT_INSTANCE_TYPE", "ml.m5.xlarge"},
                                                  {"ENDPOINT_INSTANCE_COUNT", "2"},
                                                  {"ENDPOINT_KEEP_CONFIGURATIONS", "1"},
                                                  {"ENDPOINT_SMOKE_TEST_PAYLOAD", payload.path()},
                                                  {"ENDPOINT_DEPLOYMENT_STRATEGY", "all-at-once"},
                                                  {"ENDPOINT_WAIT_INTERVAL_SECONDS", "60"},
                                                  {"RESOURCE_TAGS", R"({"team":"private-risk"})"},
                                                  {"MODEL_PACKAGE_VERSION", "2"}}));
  DrySucceeds("cm", second);
  const std::vector<std::string> cec = DrySucceeds("cec", second);
  EXPECT_THAT(cec, Contains(AllOf(StartsWith("dry run: tags: pelorin/pipeline-id="),
                                  HasSubstr("pelorin/version=churn-prod-2, and RESOURCE_TAGS "
                                            "team"))));
  const std::vector<std::string> facts = DrySucceeds("ue", second);
  EXPECT_THAT(facts, Contains("dry run: once the endpoint is in service, the tags of "
                              "RESOURCE_TAGS it lacks would be added (team)"));
  // A tag's value may be private: no dry line shows it.
  for (const std::string& line : cec) EXPECT_THAT(line, Not(HasSubstr("private-risk")));
  for (const std::string& line : facts) EXPECT_THAT(line, Not(HasSubstr("private-risk")));
  EXPECT_THAT(facts, Contains("dry run: would update endpoint churn-prod, InService on "
                              "churn-p1-prod (v1, ml.m5.large x1)"));
  EXPECT_THAT(facts, Contains("dry run: would deploy endpoint configuration churn-p2-prod (v2, "
                              "ml.m5.xlarge x2), which the configuration step makes"));
  EXPECT_THAT(facts, Contains(StartsWith("dry run: deployment plan: strategy all-at-once")));
  EXPECT_THAT(facts, Contains(StartsWith("dry run: autoscaling: the instance type changes from "
                                         "ml.m5.large to ml.m5.xlarge, which SageMaker refuses "
                                         "while the variant is registered")));
  EXPECT_THAT(facts, Contains(StartsWith("dry run: autoscaling: once the endpoint is in service, "
                                         "variant AllTraffic would be registered for 1 to 3")));
  EXPECT_THAT(facts, Contains("dry run: a smoke test would send 7 bytes (application/json) to "
                              "endpoint churn-prod once it is in service, and a failure would "
                              "update it back"));
  EXPECT_THAT(facts, Contains(StartsWith("dry run: cleaning up would keep the endpoint's 1 newest "
                                         "configurations")));

  // The real run then does it: the variant is deregistered for the type change, and in the end
  // the endpoint serves the new configuration.
  Mark();
  ASSERT_NO_FATAL_FAILURE(Deploy(second));
  EXPECT_THAT(Operations(), Contains("DeregisterScalableTarget 200"));
  EXPECT_THAT(Operations(), Contains("InvokeEndpoint 200"));
  EXPECT_THAT(Operations(), Contains("DeleteEndpointConfig 200"));
  // The tags go on once the endpoint is in service on the new configuration, before the smoke
  // test and before the variant is registered again; the update went the one way every update
  // goes, around the autoscaling registration.
  const std::vector<std::string> order = Operations();
  auto at = [&](const std::string& op) { return std::find(order.begin(), order.end(), op); };
  ASSERT_NE(at("AddTags 200"), order.end());
  EXPECT_LT(at("DeregisterScalableTarget 200"), at("UpdateEndpoint 200"));
  EXPECT_LT(at("UpdateEndpoint 200"), at("AddTags 200"));
  EXPECT_LT(at("AddTags 200"), at("InvokeEndpoint 200"));
  EXPECT_THAT(Bodies("CreateModel"), ElementsAre(HasSubstr("model-package/churn/2")));
}

TEST_F(DryRunTest, TrackedGuardedUpdateReportsNothingAndSumsItsPlanUpForTheCi) {
  ASSERT_NO_FATAL_FAILURE(Deploy(Pipeline("p1")));
  auto seeded = moto_->SeedModelPackages("churn", {"Approved"}, "eu-west-1");
  ASSERT_TRUE(seeded) << seeded.error();
  auto tracker = fixtures::ReleaseTrackerServer::Start();
  ASSERT_TRUE(tracker) << tracker.error();
  const testsupport::TempFile output("dry-run-github-output", "");
  const testsupport::TempFile summary("dry-run-github-summary", "");
  // Tracking wants the pipeline identifier to be a UUID; the suffix keeps the names short.
  const Env second = Pipeline("6ba7b810-9dad-11d1-80b4-00c04fd43002",
                              {{"MODEL_NAME_SUFFIX", "p2"},
                               {"PLR_RELEASE_INTEGRATION_TOKEN", kTrackerToken},
                               {"RELEASE_TRACKER_HOST", (*tracker)->BaseURL()},
                               {"ENDPOINT_DEPLOYMENT_STRATEGY", "canary"},
                               {"ENDPOINT_TRAFFIC_STEP", "1"},
                               {"ENDPOINT_WAIT_INTERVAL_SECONDS", "600"},
                               {"PLRAI_CI_OUTPUTS", "github"},
                               {"GITHUB_OUTPUT", output.path()},
                               {"GITHUB_STEP_SUMMARY", summary.path()}});
  const std::vector<std::string> facts = DrySucceeds("ue", second);
  EXPECT_THAT((*tracker)->Requests(), IsEmpty());
  EXPECT_THAT(facts, Contains("dry run: the release tracker would be told of release "
                              "churn-prod-2 of component eu-west-1.churn-prod: RUNNING before the "
                              "endpoint is touched, SUCCESS or FAILED after"));
  EXPECT_THAT(FileText(output.path()),
              HasSubstr("\nplan=update churn-prod: churn-p1-prod (v1, ml.m5.large x1) -> "
                        "churn-p2-prod (v2, ml.m5.large x1), canary, step 1 instance, at most "
                        "110 minutes\n"));
  EXPECT_THAT(FileText(output.path()), HasSubstr("\ndry_run=true\n"));
  // A table of their own, each fact a row, escaped as every summary cell is.
  const std::string markdown = FileText(summary.path());
  EXPECT_THAT(markdown, HasSubstr("\n| Dry run: what the real run would do |\n|---|\n| the "
                                  "release tracker would be told of release churn\\-prod\\-2 "));
  EXPECT_THAT(markdown, HasSubstr("\n| would update endpoint churn\\-prod, InService on "
                                  "churn\\-p1\\-prod \\(v1, ml\\.m5\\.large x1\\) |\n"));
}

TEST_F(DryRunTest, RollbackNamesWhereItWouldReturnAndSendsNoUpdate) {
  ASSERT_NO_FATAL_FAILURE(Deploy(Pipeline("p1")));
  auto seeded = moto_->SeedModelPackages("churn", {"Approved"}, "eu-west-1");
  ASSERT_TRUE(seeded) << seeded.error();
  ASSERT_NO_FATAL_FAILURE(Deploy(Pipeline("p2")));
  EXPECT_THAT(DrySucceeds("re", Pipeline("p3")),
              ElementsAre("dry run: would update endpoint churn-prod from endpoint configuration "
                          "churn-p2-prod back to churn-p1-prod"));
  // The real rollback then goes there.
  Mark();
  ToolRun run = Plrai("re", Pipeline("p3"));
  EXPECT_EQ(run.status, 0) << run.out;
  const std::vector<std::string> updates = Bodies("UpdateEndpoint");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_THAT(updates[0], HasSubstr(R"("EndpointConfigName":"churn-p1-prod")"));
}

TEST_F(DryRunTest, ChecksOfTheRealRunFailTheDryOneBeforeAnyWrite) {
  ASSERT_NO_FATAL_FAILURE(Deploy(Pipeline("p1")));
  struct Case {
    const char* name;
    const char* step;
    Env env;
    const char* error;
  };
  const Case cases[] = {
      {"serverless move", "ue",
       Pipeline("p2", {{"ENDPOINT_INSTANCE_TYPE", ""},
                       {"ENDPOINT_INSTANCE_COUNT", ""},
                       {"ENDPOINT_SERVERLESS_MEMORY_MB", "2048"},
                       {"ENDPOINT_SERVERLESS_MAX_CONCURRENCY", "10"}}),
       "SageMaker cannot update an instance-backed endpoint to a serverless one"},
      {"model made differently by an earlier run", "cm",
       Pipeline("p1", {{"MODEL_ENVIRONMENT", R"({"MODE":"fast"})"}}), "model churn-p1"},
      {"configuration made differently by an earlier run", "cec",
       Pipeline("p1", {{"ENDPOINT_INSTANCE_COUNT", "3"}}), "churn-p1-prod"},
      {"configuration named that does not exist", "ue",
       Pipeline("p2", {{"ENDPOINT_CONFIGURATION_NAME", "churn-by-hand"}}),
       "endpoint configuration churn-by-hand (ENDPOINT_CONFIGURATION_NAME) does not exist"},
      {"name too long", "cm", Pipeline(std::string(70, 'p')), "MODEL_NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mark();
    ToolRun run = Plrai(c.step, Dry(c.env));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    ASSERT_FALSE(run.messages.empty());
    EXPECT_THAT(run.messages.back(), HasSubstr(c.error));
    ExpectNoWrite(c.step);
  }
}

TEST_F(DryRunTest, ValueItDoesNotTakeIsRefusedBeforeAnyRequest) {
  for (const char* value : {"yes", "1", " true"}) {
    SCOPED_TRACE(value);
    const size_t before = RequestCount();
    ToolRun run = Plrai("cm", With(Pipeline("p1"), {{"PLRAI_DRY_RUN", value}}));
    EXPECT_EQ(run.status, 1);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_THAT(run.messages.back(), HasSubstr(std::string("PLRAI_DRY_RUN is \"") + value +
                                               "\", but it takes true or false"));
    EXPECT_EQ(RequestCount(), before);
  }
  // Any case of false is the real run.
  ToolRun run = Plrai("cm", With(Pipeline("p1"), {{"PLRAI_DRY_RUN", "False"}}));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.messages, Contains(StartsWith("Created model with ARN: ")));
  EXPECT_THAT(Facts(run.messages), IsEmpty());
}

TEST_F(DryRunTest, ReadTheRoleMayNotSendEndsTheRunNamingTheAction) {
  ASSERT_TRUE(moto_->Throttle("ListModelPackages", 1, "AccessDeniedException", 400,
                              "User is not authorized to perform: sagemaker:ListModelPackages"));
  Mark();
  ToolRun run = Plrai("cm", Dry(Pipeline("p1")));
  EXPECT_EQ(run.status, 1);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_THAT(run.messages.back(),
              AllOf(HasSubstr("ListModelPackages failed"), HasSubstr("AccessDeniedException")));
  ExpectNoWrite("cm");
  EXPECT_THAT(Facts(run.messages), IsEmpty());
}

}  // namespace
}  // namespace plrai
