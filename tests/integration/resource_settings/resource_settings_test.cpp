// The settings production endpoints carry, end to end: the built binary's steps against the
// emulator, with signatures verified and every request checked against botocore's model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/fixtures/moto_process.hpp"
#include "tests/support/emulator_suite.hpp"
#include "tests/support/pipeline_env.hpp"
#include "tests/support/tool_run.hpp"

namespace plrai {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::Env;

constexpr char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJzZXR0aW5ncyJ9.c2lnLXNldHRpbmdz";

const Env kNetwork = {{"MODEL_VPC_SUBNETS", "subnet-0a1b2c3d,subnet-4e5f6a7b"},
                      {"MODEL_VPC_SECURITY_GROUPS", "sg-0123456789abcdef0"},
                      {"MODEL_NETWORK_ISOLATION", "true"}};

class ResourceSettingsTest : public testsupport::PipelineSuite {
 protected:
  ResourceSettingsTest() : PipelineSuite(kToken) {}
};

TEST_F(ResourceSettingsTest, ANetworkedModelAndALargeVariantThroughAllThreeSteps) {
  const Env env = PipelineOf(
      "big",
      testsupport::With(kNetwork, {
                                      {"ENDPOINT_VOLUME_SIZE_GB", "200"},
                                      {"ENDPOINT_MODEL_DOWNLOAD_TIMEOUT_SECONDS", "1800"},
                                      {"ENDPOINT_STARTUP_HEALTH_CHECK_TIMEOUT_SECONDS", "900"},
                                  }));
  for (const char* step : {"cm", "cec", "ue"}) Succeed(step, env);
  ASSERT_EQ(Bodies("CreateModel").size(), 1u);
  const json model = json::parse(Bodies("CreateModel")[0]);
  EXPECT_EQ(model["VpcConfig"], json::parse(R"({"SecurityGroupIds":["sg-0123456789abcdef0"],)"
                                            R"("Subnets":["subnet-0a1b2c3d","subnet-4e5f6a7b"]})"));
  EXPECT_EQ(model["EnableNetworkIsolation"], true);
  ASSERT_EQ(Bodies("CreateEndpointConfig").size(), 1u);
  const json variant = json::parse(Bodies("CreateEndpointConfig")[0])["ProductionVariants"][0];
  EXPECT_EQ(variant["VolumeSizeInGB"], 200);
  EXPECT_EQ(variant["ModelDataDownloadTimeoutInSeconds"], 1800);
  EXPECT_EQ(variant["ContainerStartupHealthCheckTimeoutInSeconds"], 900);

  // Run again as they are, both are reused; with isolation off the model is another.
  Mark();
  EXPECT_THAT(Succeed("cm", env), ElementsAre(HasSubstr("Model already existed with ARN: ")));
  EXPECT_THAT(Succeed("cec", env),
              ElementsAre(HasSubstr("Endpoint config already existed with ARN: ")));
  EXPECT_THAT(Fail("cm", testsupport::With(env, {{"MODEL_NETWORK_ISOLATION", "false"}})),
              HasSubstr("but has network isolation on (this run: off)"));
  EXPECT_THAT(Fail("cec", testsupport::With(env, {{"ENDPOINT_VOLUME_SIZE_GB", "100"}})),
              HasSubstr("VolumeSizeInGB 200 (this run: 100)"));
}

TEST_F(ResourceSettingsTest, ServerlessRefusesANetworkedModelBeforeAnyChange) {
  const Env serverless = {{"ENDPOINT_SERVERLESS_MEMORY_MB", "2048"},
                          {"ENDPOINT_SERVERLESS_MAX_CONCURRENCY", "5"},
                          {"ENDPOINT_INSTANCE_TYPE", ""},
                          {"ENDPOINT_INSTANCE_COUNT", ""}};
  // The model step sees the serverless variable where a pipeline sets it for every step.
  EXPECT_THAT(Fail("cm", PipelineOf("vpc", testsupport::With(kNetwork, serverless))),
              HasSubstr("MODEL_VPC_SUBNETS, MODEL_VPC_SECURITY_GROUPS and MODEL_NETWORK_ISOLATION "
                        "ask for a VPC and network isolation, which SageMaker's serverless "
                        "endpoints do not take"));
  EXPECT_THAT(Operations(), IsEmpty());
  // Where it does not, the configuration step reads the model.
  Succeed("cm", PipelineOf("vpc", kNetwork));
  Mark();
  EXPECT_EQ(Fail("cec", PipelineOf("vpc", serverless)),
            "error while running cli: model churn-vpc runs with a VPC and network isolation, "
            "which SageMaker's serverless endpoints do not take, and "
            "ENDPOINT_SERVERLESS_MEMORY_MB is set: make the model without MODEL_VPC_SUBNETS and "
            "MODEL_NETWORK_ISOLATION (the model step's variables), or unset "
            "ENDPOINT_SERVERLESS_MEMORY_MB for an instance-backed endpoint; no endpoint "
            "configuration was created");
  EXPECT_THAT(Sent("CreateEndpointConfig"), IsEmpty());
  EXPECT_THAT(Fail("cec", PipelineOf("vol", testsupport::With(
                                                serverless, {{"ENDPOINT_VOLUME_SIZE_GB", "30"}}))),
              HasSubstr("ENDPOINT_VOLUME_SIZE_GB is set for a serverless endpoint"));
}

// A registry group of its own, named or by its ARN: the package comes from it, and MODEL_NAME
// names every resource.
TEST_F(ResourceSettingsTest, APackageFromAnotherGroup) {
  auto seeded = moto_->SeedModelPackages("registry", {"Approved", "Approved", "Rejected"},
                                         testsupport::Pipeline().region);
  ASSERT_TRUE(seeded) << seeded.error();
  const std::string second = (*seeded)["ModelPackages"][1]["ModelPackageArn"];
  const std::string groupArn =
      "arn:aws:sagemaker:eu-west-1:123456789012:model-package-group/registry";
  for (const std::string& group : {std::string("registry"), groupArn}) {
    SCOPED_TRACE(group);
    Mark();
    const Env env =
        PipelineOf(group == groupArn ? "by-arn" : "by-name", {{"MODEL_PACKAGE_GROUP", group}});
    Succeed("cm", env);
    Succeed("cec", env);
    ASSERT_EQ(Bodies("CreateModel").size(), 1u);
    EXPECT_EQ(json::parse(Bodies("CreateModel")[0])["Containers"][0]["ModelPackageName"], second);
    EXPECT_THAT(Bodies("CreateEndpointConfig"),
                ElementsAre(HasSubstr(R"({"Key":"pelorin/version","Value":"churn-prod-2"})")));
    for (const std::string& body : Bodies("ListModelPackages")) {
      EXPECT_EQ(json::parse(body)["ModelPackageGroupName"], group);
    }
  }
  EXPECT_THAT(Fail("cm", PipelineOf("bad", {{"MODEL_PACKAGE_GROUP", "registry/"}})),
              HasSubstr("MODEL_PACKAGE_GROUP is \"registry/\", but it takes"));
}

// RESOURCE_TAGS on the model, the configuration and the endpoint: added to an endpoint once it
// is in service, changed and added on the next deployment, never removed; a value is never shown.
TEST_F(ResourceSettingsTest, ResourceTagsOnEveryResource) {
  const Env first =
      PipelineOf("first", {{"RESOURCE_TAGS", R"({"team":"risk","cost-centre":"cc-4711"})"}});
  Succeed("cm", first);
  Succeed("cec", first);
  EXPECT_THAT(Succeed("ue", first), ::testing::Contains("Tagged endpoint churn-prod: added "
                                                        "cost-centre, team"));
  ASSERT_EQ(Bodies("CreateModel").size(), 1u);
  EXPECT_EQ(
      json::parse(Bodies("CreateModel")[0])["Tags"],
      json::parse(R"([{"Key":"cost-centre","Value":"cc-4711"},{"Key":"team","Value":"risk"}])"));
  const json configTags = json::parse(Bodies("CreateEndpointConfig")[0])["Tags"];
  ASSERT_EQ(configTags.size(), 7u);
  EXPECT_EQ(configTags[4]["Key"], "pelorin/version");
  EXPECT_EQ(configTags[5], json::parse(R"({"Key":"cost-centre","Value":"cc-4711"})"));
  const std::vector<std::string> added = Bodies("AddTags");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(
      json::parse(added[0])["Tags"],
      json::parse(R"([{"Key":"cost-centre","Value":"cc-4711"},{"Key":"team","Value":"risk"}])"));
  // The endpoint is tagged only once it is in service.
  const std::vector<std::string> order = Operations();
  const auto addTags = std::find(order.begin(), order.end(), "AddTags 200");
  ASSERT_NE(addTags, order.end());
  EXPECT_EQ(*(addTags - 1), "DescribeEndpoint 200");

  Mark();
  const Env second =
      PipelineOf("second", {{"RESOURCE_TAGS", R"({"team":"fraud","owner":"ml-ops"})"}});
  Succeed("cm", second);
  Succeed("cec", second);
  EXPECT_THAT(Succeed("ue", second),
              ::testing::Contains("Tagged endpoint churn-prod: added owner; changed team"));
  EXPECT_THAT(Bodies("ListTags"), ElementsAre(HasSubstr("endpoint/churn-prod")));
  ASSERT_EQ(Bodies("AddTags").size(), 1u);
  EXPECT_EQ(json::parse(Bodies("AddTags")[0])["Tags"],
            json::parse(R"([{"Key":"owner","Value":"ml-ops"},{"Key":"team","Value":"fraud"}])"));

  // A re-run with another value is a conflict named by the key alone.
  Mark();
  const std::string conflict =
      Fail("cm", PipelineOf("second", {{"RESOURCE_TAGS", R"({"team":"secret-team"})"}}));
  EXPECT_THAT(conflict, HasSubstr("its tags differ from RESOURCE_TAGS (team)"));
  EXPECT_THAT(conflict, ::testing::Not(HasSubstr("secret-team")));
  EXPECT_THAT(Fail("cec", PipelineOf("second", {{"RESOURCE_TAGS", R"({"team":"secret-team"})"}})),
              HasSubstr("endpoint configuration churn-second-prod already exists"));
}

TEST_F(ResourceSettingsTest, RefusedTagsSendNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"aws:owner":"x"})", "has the key \"aws:owner\", but keys beginning aws: are AWS's own"},
      {R"({"pelorin/version":"x"})",
       "has the key \"pelorin/version\", which this tool sets itself on what it makes"},
      {R"({"team":"private value!"})", "gives \"team\" a value SageMaker does not take"},
      {R"({"team":7})", "gives \"team\" a number value"},
      {R"(["team"])", "is not a JSON object"},
  };
  for (const auto& [tags, error] : cases) {
    SCOPED_TRACE(tags);
    Mark();
    for (const char* step : {"cm", "cec", "ue"}) {
      const std::string last = Fail(step, PipelineOf("bad", {{"RESOURCE_TAGS", tags}}));
      EXPECT_THAT(last, HasSubstr(error)) << step;
      EXPECT_THAT(last, ::testing::Not(HasSubstr("private value"))) << step;
    }
    EXPECT_THAT(Operations(), IsEmpty());
  }
  // Also where a link of the endpoint step asks CloudWatch before the step's own checks.
  Mark();
  const Env guarded = {{"ENDPOINT_DEPLOYMENT_STRATEGY", "canary"},
                       {"ENDPOINT_TRAFFIC_STEP", "1"},
                       {"ENDPOINT_WAIT_INTERVAL_SECONDS", "600"},
                       {"ENDPOINT_ROLLBACK_ALARMS", "churn-5xx"}};
  EXPECT_THAT(Fail("ue", PipelineOf("bad", testsupport::With(guarded, {{"RESOURCE_TAGS", "[]"}}))),
              HasSubstr("RESOURCE_TAGS is not a JSON object"));
  EXPECT_THAT(
      Fail("ue", PipelineOf("bad", testsupport::With(guarded, {{"MODEL_PACKAGE_VERSION", "v1"}}))),
      HasSubstr("MODEL_PACKAGE_VERSION is \"v1\""));
  EXPECT_THAT(Operations(), IsEmpty());
}

}  // namespace
}  // namespace plrai
