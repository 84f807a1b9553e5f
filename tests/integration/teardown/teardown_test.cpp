// plrai s delete-endpoint end to end: a preview endpoint churn-pr7 deployed by two pipelines,
// autoscaled, beside a configuration of another environment and one made by hand, deleted with
// what this tool made for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/client/sagemaker.hpp"
#include "tests/fixtures/moto_process.hpp"
#include "tests/support/emulator_suite.hpp"
#include "tests/support/pipeline_env.hpp"
#include "tests/support/temp_file.hpp"
#include "tests/support/tool_run.hpp"

namespace plrai {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::Env;
using testsupport::ToolRun;
using testsupport::With;

constexpr char kRegion[] = "eu-west-1";
constexpr char kRole[] = "arn:aws:iam::123456789012:role/deploy";
constexpr char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ0ZWFyZG93biJ9.c2lnLXRlYXJkb3du";
constexpr char kEndpoint[] = "churn-pr7";
constexpr char kHandMade[] = "churn-hand-pr7";
constexpr char kKeptHandMade[] =
    "endpoint configuration churn-hand-pr7: it has no pelorin/version tag, so this tool did not "
    "make it for endpoint churn-pr7";
constexpr char kKeptModelA[] =
    "model churn-a (of endpoint configuration churn-a-pr7): endpoint configuration churn-a-stage, "
    "which stays, is named after it";

using testsupport::ReadWholeFile;

class TeardownTest : public testsupport::PipelineSuite {
 protected:
  TeardownTest() : PipelineSuite(kToken) {}

  // Pipeline a deployed churn-pr7 and made a configuration for stage too; pipeline b updated
  // churn-pr7 with autoscaling; a configuration made by hand uses a's model.
  void SetUp() override {
    PipelineSuite::SetUp();
    if (HasFatalFailure()) return;
    for (const char* step : {"cm", "cec", "ue"}) Succeed(step, Pipeline("a"));
    Succeed("cec", Pipeline("a", "stage"));
    for (const char* step : {"cm", "cec"}) Succeed(step, Pipeline("b"));
    Succeed("ue", With(Pipeline("b"), {{"ENDPOINT_AUTOSCALING_MIN_INSTANCES", "1"},
                                       {"ENDPOINT_AUTOSCALING_MAX_INSTANCES", "3"}}));
    auto gateway = Gateway();
    ASSERT_NE(gateway, nullptr);
    client::CreateEndpointConfigInput hand;
    hand.EndpointConfigName = kHandMade;
    hand.ProductionVariants = {
        client::ProductionVariant{"AllTraffic", "churn-a", 1, "ml.m5.large", 1.0f}};
    auto made = gateway->CreateEndpointConfig(ctx_, hand);
    ASSERT_TRUE(made) << made.error().message();
    Mark();
  }

  Env Pipeline(const std::string& suffix, const std::string& environment = "pr7") const {
    testsupport::Pipeline pipeline = Build318();
    pipeline.model_name_suffix = suffix;
    pipeline.deploy_environment = environment;
    return testsupport::PipelineEnv(pipeline);
  }
  // The stop job: a pipeline of its own, confirming the endpoint, with `more` set.
  Env Stop(const Env& more = {}) const {
    return With(With(Pipeline("stop"), {{"ENDPOINT_DELETE_CONFIRM", kEndpoint}}), more);
  }

  std::unique_ptr<client::Sagemaker> Gateway() {
    const Env env = Pipeline("a");
    auto gateway =
        client::NewSagemaker(ctx_, kRegion, kRole, kToken, base::MapEnv({env.begin(), env.end()}));
    EXPECT_TRUE(gateway) << gateway.error().message();
    return gateway ? std::move(*gateway) : nullptr;
  }
  // The endpoint configurations and models whose name begins with churn-, as SageMaker holds
  // them now.
  std::vector<std::string> Configurations() {
    std::vector<std::string> names;
    auto gateway = Gateway();
    if (!gateway) return names;
    auto page = gateway->ListEndpointConfigs(ctx_, "churn-", std::nullopt);
    EXPECT_TRUE(page) << page.error().message();
    if (page) {
      for (const auto& c : page->EndpointConfigs) names.push_back(c.EndpointConfigName);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  bool ModelExists(const std::string& name) {
    auto gateway = Gateway();
    return gateway && gateway->DescribeModel(ctx_, {name}).has_value();
  }
  bool EndpointExists() {
    auto gateway = Gateway();
    return gateway && gateway->DescribeEndpoint(ctx_, {kEndpoint}).has_value();
  }

  base::Context ctx_ = base::Context::Background();
};

// Without the endpoint's exact name in the confirmation nothing at all is sent, not even the
// credentials exchange.
TEST_F(TeardownTest, WithoutTheConfirmationNothingIsSent) {
  struct Case {
    const char* name;
    Env more;
    const char* error;
    // PLRAI_DRY_RUN is read as the tool starts, before any command.
    const char* lead = "error while running cli: ";
  };
  const Case cases[] = {
      {"unset",
       {{"ENDPOINT_DELETE_CONFIRM", ""}},
       "ENDPOINT_DELETE_CONFIRM is not set: set it to churn-pr7 to delete endpoint churn-pr7 and "
       "the endpoint configurations and models this tool made for it; nothing was sent"},
      {"another environment's endpoint",
       {{"ENDPOINT_DELETE_CONFIRM", "churn-prod"}},
       "ENDPOINT_DELETE_CONFIRM is \"churn-prod\", but the endpoint to delete is churn-pr7 "
       "(MODEL_NAME-DEPLOY_ENVIRONMENT), which it must name exactly; nothing was sent"},
      {"another case",
       {{"ENDPOINT_DELETE_CONFIRM", "Churn-pr7"}},
       "ENDPOINT_DELETE_CONFIRM is \"Churn-pr7\", but the endpoint to delete is churn-pr7 "
       "(MODEL_NAME-DEPLOY_ENVIRONMENT), which it must name exactly; nothing was sent"},
      {"a blank after it",
       {{"ENDPOINT_DELETE_CONFIRM", "churn-pr7 "}},
       "ENDPOINT_DELETE_CONFIRM is \"churn-pr7 \", but the endpoint to delete is churn-pr7 "
       "(MODEL_NAME-DEPLOY_ENVIRONMENT), which it must name exactly; nothing was sent"},
      {"a dry run that is neither true nor false",
       {{"PLRAI_DRY_RUN", "yes"}},
       "PLRAI_DRY_RUN is \"yes\", but it takes true or false",
       "error before running cli: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = RequestCount();
    ToolRun run = Plrai("de", Stop(c.more));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.messages, ElementsAre(std::string(c.lead) + c.error));
    EXPECT_EQ(RequestCount(), before);
  }
  EXPECT_TRUE(EndpointExists());
}

// The target goes first, then the endpoint, then every configuration the tool made for it and
// the models nothing else names or uses; the hand-made configuration, the stage one and the model
// they need stay, each named. The same job run again finds nothing more to do and succeeds.
TEST_F(TeardownTest, DeletesTheEndpointAndWhatTheToolMadeForItThenFindsItGone) {
  const testsupport::TempFile outputs("teardown-outputs.env", "");
  ToolRun run = Plrai("de", Stop({{"PLRAI_CI_OUTPUTS", "dotenv:" + outputs.path()}}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string summary =
      std::string(
          "Endpoint churn-pr7 is deleted: deleted 1 scalable target "
          "(endpoint/churn-pr7/variant/AllTraffic), 2 endpoint configurations (churn-a-pr7, "
          "churn-b-pr7) and 1 model (churn-b); kept ") +
      kKeptHandMade + "; " + kKeptModelA;
  EXPECT_THAT(run.messages,
              ElementsAre("InService",
                          "Deregistered scalable target endpoint/churn-pr7/variant/AllTraffic (1 "
                          "to 3 instances); its scaling policies and scheduled actions went with "
                          "it",
                          "Deleting endpoint churn-pr7 (InService, on endpoint configuration "
                          "churn-b-pr7)",
                          "Endpoint churn-pr7 is deleted", std::string("Kept ") + kKeptHandMade,
                          HasSubstr("Deleted endpoint configuration churn-a-pr7 (created "),
                          HasSubstr("Deleted endpoint configuration churn-b-pr7 (created "),
                          std::string("Kept ") + kKeptModelA,
                          HasSubstr("Deleted model churn-b (of endpoint configuration "
                                    "churn-b-pr7, created "),
                          summary));
  EXPECT_THAT(Operations(), ElementsAre("DescribeEndpoint 200", "ListInferenceComponents 200",
                                        "DescribeEndpointConfig 200", "DescribeScalableTargets 200",
                                        "DeregisterScalableTarget 200", "DeleteEndpoint 200",
                                        "DescribeEndpoint 400", "ListEndpointConfigs 200",
                                        "ListTags 200", "ListTags 200", "ListTags 200",
                                        "DescribeEndpointConfig 200", "DeleteEndpointConfig 200",
                                        "DescribeEndpointConfig 200", "DeleteEndpointConfig 200",
                                        "DescribeEndpointConfig 200", "DeleteModel 200"));
  EXPECT_FALSE(EndpointExists());
  EXPECT_THAT(Configurations(), ElementsAre("churn-a-stage", kHandMade));
  EXPECT_TRUE(ModelExists("churn-a"));
  EXPECT_FALSE(ModelExists("churn-b"));
  EXPECT_EQ(ReadWholeFile(outputs.path()),
            "PLRAI_ENDPOINT_NAME=churn-pr7\nPLRAI_STATUS=succeeded\nPLRAI_DRY_RUN=false\n"
            "PLRAI_DELETED_ENDPOINT=deleted\n"
            "PLRAI_DEREGISTERED_SCALABLE_TARGETS=endpoint/churn-pr7/variant/AllTraffic\n"
            "PLRAI_DELETED_ENDPOINT_CONFIGS=churn-a-pr7,churn-b-pr7\n"
            "PLRAI_DELETED_MODELS=churn-b\nPLRAI_KEPT=" +
                std::string(kKeptHandMade) + "; " + kKeptModelA + "\n");

  // A retried stop job: the first attempt did the work.
  Mark();
  ToolRun again = Plrai("de", Stop());
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_THAT(again.messages,
              ElementsAre("endpoint churn-pr7 does not exist; nothing to delete",
                          std::string("Kept ") + kKeptHandMade,
                          std::string("Endpoint churn-pr7 did not exist: deleted no endpoint "
                                      "configurations and no models; kept ") +
                              kKeptHandMade));
  for (const std::string& op : Operations()) {
    EXPECT_FALSE(op.starts_with("Delete") || op.starts_with("Deregister")) << op;
  }
}

// An endpoint being updated is waited for, as the endpoint step's poll waits, and deleted once
// it has settled.
TEST_F(TeardownTest, AnEndpointBeingUpdatedIsDeletedOnceItHasSettled) {
  ASSERT_TRUE(moto_->ScriptEndpointStatuses(kEndpoint, {"Updating", "InService"}));
  ToolRun run = Plrai("de", Stop());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.messages,
              testing::IsSupersetOf(
                  {std::string("Endpoint churn-pr7 is Updating: waiting for it to settle before "
                               "deleting it"),
                   std::string("Updating"), std::string("InService"),
                   std::string("Endpoint churn-pr7 is deleted")}));
  const std::vector<std::string> ops = Operations();
  ASSERT_GE(ops.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(ops.begin(), ops.begin() + 2),
              ElementsAre("DescribeEndpoint 200", "DescribeEndpoint 200"));
  EXPECT_FALSE(EndpointExists());
}

// A dry run reads what the real one reads, names what it would delete and deletes nothing.
TEST_F(TeardownTest, ADryRunNamesWhatItWouldDeleteAndDeletesNothing) {
  ToolRun run = Plrai("de", Stop({{"PLRAI_DRY_RUN", "TRUE"}}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(
      run.messages,
      ElementsAre("InService",
                  "dry run: would deregister scalable target "
                  "endpoint/churn-pr7/variant/AllTraffic (1 to 3 instances), and its scaling "
                  "policies and scheduled actions with it",
                  "dry run: would delete endpoint churn-pr7 (InService, on endpoint configuration "
                  "churn-b-pr7)",
                  std::string("dry run: would keep ") + kKeptHandMade,
                  HasSubstr("dry run: would delete endpoint configuration churn-a-pr7 (created "),
                  HasSubstr("dry run: would delete endpoint configuration churn-b-pr7 (created "),
                  std::string("dry run: would keep ") + kKeptModelA,
                  HasSubstr("dry run: would delete model churn-b (of endpoint configuration "
                            "churn-b-pr7"),
                  std::string("dry run: endpoint churn-pr7 would be deleted: would delete 1 "
                              "scalable target (endpoint/churn-pr7/variant/AllTraffic), 2 "
                              "endpoint configurations (churn-a-pr7, churn-b-pr7) and 1 model "
                              "(churn-b); would keep ") +
                      kKeptHandMade + "; " + kKeptModelA + "; nothing was deleted"));
  for (const std::string& op : Operations()) {
    EXPECT_TRUE(op.starts_with("Describe") || op.starts_with("List")) << op;
  }
  EXPECT_TRUE(EndpointExists());
  EXPECT_THAT(Configurations(), Contains("churn-a-pr7"));
}

}  // namespace
}  // namespace plrai
