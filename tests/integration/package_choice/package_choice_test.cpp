#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/fixtures/moto_process.hpp"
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
using testsupport::ToolRun;

constexpr char kRegion[] = "eu-west-1";
constexpr char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjaG9pY2UifQ.c2lnbmF0dXJl";
constexpr char kArn[] = "arn:aws:sagemaker:eu-west-1:123456789012:";

// Versions 1, 2 and 4 approved, 3 pending, as a registry holds them after a review turned one down.
class PackageChoiceTest : public testsupport::PipelineSuite {
 protected:
  PackageChoiceTest() : PipelineSuite(kToken, Packages::kNone) {}

  void SetUp() override {
    PipelineSuite::SetUp();
    if (HasFatalFailure()) return;
    auto seeded = moto_->SeedModelPackages(
        "churn", {"Approved", "Approved", "PendingManualApproval", "Approved"}, kRegion);
    ASSERT_TRUE(seeded) << seeded.error();
    for (const json& package : (*seeded)["ModelPackages"]) {
      arns_.push_back(package["ModelPackageArn"]);
    }
  }

  Env PipelineEnv(const std::string& suffix) const {
    testsupport::Pipeline pipeline = Build318();
    pipeline.model_name_suffix = suffix;
    return testsupport::PipelineEnv(pipeline);
  }

  // The CreateModel body of the model churn-<suffix> serving `package`.
  static std::string ModelBody(const std::string& suffix, const std::string& package) {
    return R"({"ModelName":"churn-)" + suffix + R"(","Containers":[{"ModelPackageName":")" +
           package + R"("}],"ExecutionRoleArn":"arn:aws:iam::123456789012:role/deploy"})";
  }

  std::vector<std::string> arns_;  // by version, from 1
};

TEST_F(PackageChoiceTest, AVersionByNumberGoesThroughEveryStep) {
  Env env = PipelineEnv("v2");
  env["MODEL_PACKAGE_VERSION"] = "2";
  EXPECT_THAT(Succeed("cm", env),
              ElementsAre("Deploying model package version 2 of group churn, which "
                          "MODEL_PACKAGE_VERSION names (the newest approved version is 4): " +
                              arns_[1],
                          std::string("Created model with ARN: ") + kArn + "model/churn-v2"));
  EXPECT_THAT(Bodies("CreateModel"), ElementsAre(ModelBody("v2", arns_[1])));
  Succeed("cec", env);
  // The version tag follows the model, not the newest approved package.
  EXPECT_THAT(Bodies("CreateEndpointConfig"),
              ElementsAre(HasSubstr(R"({"Key":"pelorin/version","Value":"churn-prod-2"})")));
  EXPECT_THAT(Bodies("DescribeModel"), ElementsAre(R"({"ModelName":"churn-v2"})"));
  Succeed("ue", env);
  EXPECT_THAT(Bodies("CreateEndpoint"),
              ElementsAre(R"({"EndpointName":"churn-prod","EndpointConfigName":"churn-v2-prod"})"));
}

TEST_F(PackageChoiceTest, PreviousGoesBackFromTheServedVersion) {
  for (const char* step : {"cm", "cec", "ue"}) Succeed(step, PipelineEnv("v4"));
  Mark();
  Env back = PipelineEnv("back");
  back["MODEL_PACKAGE_VERSION"] = "previous";
  // Version 3 is pending, so the way back from 4 is 2.
  EXPECT_THAT(Succeed("cm", back),
              Contains("Deploying model package version 2 of group churn, the newest approved "
                       "version older than version 4, which endpoint churn-prod serves "
                       "(MODEL_PACKAGE_VERSION is previous): " +
                       arns_[1]));
  EXPECT_THAT(Bodies("CreateModel"), ElementsAre(ModelBody("back", arns_[1])));
  EXPECT_THAT(Bodies("DescribeEndpoint"), ElementsAre(R"({"EndpointName":"churn-prod"})"));
  Succeed("cec", back);
  Succeed("ue", back);
  EXPECT_THAT(Bodies("CreateEndpointConfig"),
              ElementsAre(HasSubstr(R"({"Key":"pelorin/version","Value":"churn-prod-2"})")));
  EXPECT_THAT(
      Bodies("UpdateEndpoint"),
      ElementsAre(R"({"EndpointName":"churn-prod","EndpointConfigName":"churn-back-prod"})"));

  // Steps run again after the endpoint moved on keep the version the model step chose.
  Mark();
  EXPECT_THAT(
      Succeed("cm", back),
      ElementsAre("Deploying model package version 2 of group churn, which model "
                  "churn-back serves, made by an earlier run of this step "
                  "(MODEL_PACKAGE_VERSION is previous): " +
                      arns_[1],
                  std::string("Model already existed with ARN: ") + kArn + "model/churn-back"));
  ToolRun again = Plrai("cec", back);
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_THAT(Sent("ListModelPackages"), IsEmpty());
}

TEST_F(PackageChoiceTest, RefusedChoicesCreateNothing) {
  struct Case {
    const char* name;
    std::string value;
    std::string error;
    bool sends;  // whether it asks SageMaker anything before refusing
  };
  const std::string arnOfOther = std::string(kArn) + "model-package/other/1";
  const std::vector<Case> cases = {
      {"pending", "3",
       "MODEL_PACKAGE_VERSION is 3, but version 3 of group churn is PendingManualApproval, not "
       "Approved: approve it in the model registry or choose an approved version (its newest "
       "approved version is 4); no model was created",
       true},
      {"missing", "9",
       "MODEL_PACKAGE_VERSION is 9, but group churn has no version 9 (its newest approved version "
       "is 4); no model was created",
       true},
      {"no endpoint to go back from", "previous",
       "MODEL_PACKAGE_VERSION is previous, but endpoint churn-prod does not exist, so it serves no "
       "version to go back from; name the version to deploy instead; no model was created",
       true},
      {"malformed", "v2", "MODEL_PACKAGE_VERSION is \"v2\", but it takes a version number", false},
      {"another group's ARN", arnOfOther, "but that is a package of group other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mark();
    Env env = PipelineEnv("refused");
    env["MODEL_PACKAGE_VERSION"] = c.value;
    ToolRun run = Plrai("cm", env);
    EXPECT_EQ(run.status, 1);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_THAT(run.messages.back(), HasSubstr(c.error));
    EXPECT_THAT(Sent("CreateModel"), IsEmpty());
    if (!c.sends) {
      EXPECT_THAT(Operations(), IsEmpty());
    }
  }
}

TEST_F(PackageChoiceTest, AnArnOfTheGroupIsTakenAsItsVersion) {
  Env env = PipelineEnv("arn");
  env["MODEL_PACKAGE_VERSION"] = arns_[0];
  EXPECT_THAT(Succeed("cm", env), Contains(HasSubstr("Deploying model package version 1 of group "
                                                     "churn, which MODEL_PACKAGE_VERSION names")));
  EXPECT_THAT(Bodies("CreateModel"), ElementsAre(ModelBody("arn", arns_[0])));
}

// Going back with the options a production pipeline sets together: tags, cleaning up and the
// CI outputs, then the rollback command. Each keeps to its own part: the chosen version is what
// is tagged, reported and kept, and the rollback returns over it.
TEST_F(PackageChoiceTest, GoingBackWithTheOptionsAPipelineSetsTogether) {
  const std::string dotenv = ::testing::TempDir() + "/choice-" + std::to_string(getpid()) + ".env";
  const Env options = {{"RESOURCE_TAGS", R"({"team":"risk"})"},
                       {"ENDPOINT_KEEP_CONFIGURATIONS", "2"},
                       {"PLRAI_CI_OUTPUTS", "dotenv:" + dotenv}};
  for (const std::string suffix : {"one", "two"}) {
    Env env = testsupport::With(PipelineEnv(suffix), options);
    env["MODEL_PACKAGE_VERSION"] = suffix == "one" ? "2" : "4";
    for (const char* step : {"cm", "cec", "ue"}) Succeed(step, env);
  }
  Mark();
  const Env back = testsupport::With(
      PipelineEnv("back"), testsupport::With(options, {{"MODEL_PACKAGE_VERSION", "previous"}}));
  EXPECT_THAT(Succeed("cm", back),
              Contains(HasSubstr("the newest approved version older than version 4")));
  Succeed("cec", back);
  // The endpoint has the tag from the runs before: nothing to add.
  EXPECT_THAT(Succeed("ue", back), Not(Contains(HasSubstr("Tagged endpoint"))));
  EXPECT_THAT(Sent("AddTags"), IsEmpty());
  EXPECT_THAT(
      Bodies("CreateEndpointConfig"),
      ElementsAre(HasSubstr(
          R"({"Key":"pelorin/version","Value":"churn-prod-2"},{"Key":"team","Value":"risk"})")));
  // Cleaning up keeps the two newest: this run's (version 2) and the one before (version 4).
  EXPECT_THAT(Bodies("DeleteEndpointConfig"),
              ElementsAre(R"({"EndpointConfigName":"churn-one-prod"})"));
  const std::string written = testsupport::ReadWholeFile(dotenv);
  EXPECT_THAT(written, HasSubstr("PLRAI_ENDPOINT_CONFIG_NAME=churn-back-prod\n"));
  EXPECT_THAT(written, HasSubstr("PLRAI_STATUS=succeeded\n"));

  // The rollback command goes back only to an older version than the one served, and version 2
  // is the oldest left; naming the configuration of version 4 undoes the way back.
  Mark();
  ToolRun refused = Plrai("re", testsupport::With(PipelineEnv("back"), options));
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.messages.back(),
              HasSubstr("churn-two-prod (version 4): not older than the version served, 2"));
  ToolRun rollback = Plrai(
      "re",
      testsupport::With(PipelineEnv("back"),
                        testsupport::With(options, {{"ENDPOINT_ROLLBACK_TO", "churn-two-prod"}})));
  ASSERT_EQ(rollback.status, 0) << rollback.out << rollback.err;
  EXPECT_THAT(rollback.messages,
              Contains(HasSubstr("Rolling endpoint churn-prod back to endpoint configuration "
                                 "churn-two-prod (version 4) from endpoint configuration "
                                 "churn-back-prod (version 2)")));
  EXPECT_THAT(Sent("DeleteEndpointConfig"), IsEmpty());
  EXPECT_THAT(Sent("AddTags"), IsEmpty());
}

}  // namespace
}  // namespace plrai
