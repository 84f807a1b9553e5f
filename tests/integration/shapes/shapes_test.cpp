// The configuration shapes end to end: the built binary's three steps against the emulator, with
// signatures verified and every request checked against botocore's model.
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
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Env;
using testsupport::kConsoleLink;
using testsupport::kEndpointArn;
using testsupport::kNoTracking;

constexpr char kRole[] = "arn:aws:iam::123456789012:role/deploy";
constexpr char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJzaGFwZXMifQ.c2lnLXNoYXBlcw";
constexpr char kPackageArn[] = "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/1";

const Env kServerless = {{"ENDPOINT_SERVERLESS_MEMORY_MB", "2048"},
                         {"ENDPOINT_SERVERLESS_MAX_CONCURRENCY", "5"},
                         {"ENDPOINT_INSTANCE_TYPE", ""},
                         {"ENDPOINT_INSTANCE_COUNT", ""}};

// One emulator for the suite, reset before each test, with one approved package of churn.
class ShapesTest : public testsupport::PipelineSuite {
 protected:
  ShapesTest() : PipelineSuite(kToken) {}

  // The bodies of `operation` since the last Mark, parsed.
  std::vector<json> ParsedBodies(const std::string& operation) const {
    std::vector<json> out;
    for (const std::string& body : Bodies(operation)) out.push_back(json::parse(body));
    return out;
  }
};

TEST_F(ShapesTest, ServerlessEndpointThroughAllThreeStepsThenAnUpdateToAnotherMemorySize) {
  Mark();
  const Env first = PipelineOf("first", kServerless);
  for (const char* step : {"cm", "cec"}) Succeed(step, first);
  auto configs = ParsedBodies("CreateEndpointConfig");
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0]["ProductionVariants"],
            json::parse(R"([{"VariantName":"AllTraffic","ModelName":"churn-first",)"
                        R"("InitialVariantWeight":1,"ServerlessConfig":{"MemorySizeInMB":2048,)"
                        R"("MaxConcurrency":5}}])"));
  // The tags and the version name are those of any configuration.
  EXPECT_EQ(configs[0]["Tags"].back(),
            json::parse(R"({"Key":"pelorin/version","Value":"churn-prod-1"})"));
  EXPECT_THAT(
      Succeed("ue", first),
      ElementsAre(kNoTracking, std::string("Creating endpoint ARN: ") + kEndpointArn, "InService",
                  std::string("🚀 🏆 Endpoint is updated: ") + kEndpointArn, kConsoleLink));

  Env second = PipelineOf("second", kServerless);
  second["ENDPOINT_SERVERLESS_MEMORY_MB"] = "4096";
  second["ENDPOINT_SERVERLESS_PROVISIONED_CONCURRENCY"] = "2";
  second["ENDPOINT_DEPLOYMENT_STRATEGY"] = "all-at-once";
  for (const char* step : {"cm", "cec"}) Succeed(step, second);
  Mark();
  auto updated = Succeed("ue", second);
  EXPECT_THAT(updated, Contains(std::string("Updating endpoint ARN: ") + kEndpointArn));
  EXPECT_THAT(updated, Contains(std::string("🚀 🏆 Endpoint is updated: ") + kEndpointArn));
  // The configuration it serves is read first: serverless already, so the update goes ahead.
  EXPECT_THAT(Operations(),
              ElementsAre("ListEndpoints 200", "DescribeEndpoint 200", "DescribeEndpointConfig 200",
                          "UpdateEndpoint 200", "DescribeEndpoint 200"));
}

TEST_F(ShapesTest, AnInstanceBackedEndpointIsNotUpdatedToServerless) {
  const Env first = PipelineOf("first");
  for (const char* step : {"cm", "cec", "ue"}) Succeed(step, first);
  const Env second = PipelineOf("second", kServerless);
  for (const char* step : {"cm", "cec"}) Succeed(step, second);
  Mark();
  EXPECT_THAT(Fail("ue", second),
              HasSubstr("endpoint churn-prod serves the instance-backed endpoint configuration "
                        "churn-first-prod, and SageMaker cannot update an instance-backed "
                        "endpoint to a serverless one (ENDPOINT_SERVERLESS_MEMORY_MB is set), so "
                        "the move needs a new endpoint"));
  EXPECT_THAT(Operations(), ElementsAre("ListEndpoints 200", "DescribeEndpoint 200",
                                        "DescribeEndpointConfig 200"));
}

TEST_F(ShapesTest, DataCaptureAndAsynchronousInferenceWithAKey) {
  Mark();
  const Env capturing = PipelineOf(
      "first", {{"ENDPOINT_DATA_CAPTURE_DESTINATION", "s3://churn-capture/prod"},
                {"ENDPOINT_DATA_CAPTURE_PERCENT", "20"},
                {"ENDPOINT_ASYNC_OUTPUT_PATH", "s3://churn-async/out"},
                {"ENDPOINT_ASYNC_FAILURE_PATH", "s3://churn-async/failed"},
                {"ENDPOINT_ASYNC_MAX_CONCURRENT_INVOCATIONS", "4"},
                {"ENDPOINT_ASYNC_SUCCESS_TOPIC", "arn:aws:sns:eu-west-1:123456789012:churn-done"},
                {"ENDPOINT_KMS_KEY_ID", "alias/churn"}});
  for (const char* step : {"cm", "cec"}) Succeed(step, capturing);
  auto configs = ParsedBodies("CreateEndpointConfig");
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0]["ProductionVariants"][0]["InstanceType"], "ml.m5.large");
  EXPECT_EQ(configs[0]["DataCaptureConfig"],
            json::parse(R"({"EnableCapture":true,"InitialSamplingPercentage":20,)"
                        R"("DestinationS3Uri":"s3://churn-capture/prod","KmsKeyId":"alias/churn",)"
                        R"("CaptureOptions":[{"CaptureMode":"Input"},{"CaptureMode":"Output"}]})"));
  EXPECT_EQ(configs[0]["KmsKeyId"], "alias/churn");
  EXPECT_EQ(configs[0]["AsyncInferenceConfig"],
            json::parse(R"({"ClientConfig":{"MaxConcurrentInvocationsPerInstance":4},)"
                        R"("OutputConfig":{"KmsKeyId":"alias/churn","S3OutputPath":)"
                        R"("s3://churn-async/out","NotificationConfig":{"SuccessTopic":)"
                        R"("arn:aws:sns:eu-west-1:123456789012:churn-done"},"S3FailurePath":)"
                        R"("s3://churn-async/failed"}})"));
  Succeed("ue", capturing);

  // Run again, the configuration SageMaker holds is this run's: its members read back the same.
  EXPECT_THAT(Succeed("cec", capturing),
              Contains(HasSubstr("Endpoint config already existed with ARN: ")));
  // A capture moved elsewhere is another configuration: nothing is overwritten.
  Env moved = capturing;
  moved["ENDPOINT_DATA_CAPTURE_DESTINATION"] = "s3://churn-capture/elsewhere";
  EXPECT_THAT(Fail("cec", moved),
              HasSubstr("differs from the one this run would create: DataCaptureConfig "
                        "{EnableCapture true, DestinationS3Uri s3://churn-capture/prod,"));
}

// Values SageMaker spells in capitals are taken in any case, and sent as SageMaker spells them.
TEST_F(ShapesTest, CapitalisedValuesAreSentAsSageMakerSpellsThem) {
  Mark();
  const Env capturing =
      PipelineOf("first", {{"ENDPOINT_DATA_CAPTURE_DESTINATION", "s3://churn-capture/prod"},
                           {"ENDPOINT_DATA_CAPTURE_MODE", "Input"}});
  for (const char* step : {"cm", "cec"}) Succeed(step, capturing);
  auto configs = ParsedBodies("CreateEndpointConfig");
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0]["DataCaptureConfig"]["CaptureOptions"],
            json::parse(R"([{"CaptureMode":"Input"}])"));
  Succeed("ue", capturing);
  Succeed("ue", testsupport::With(capturing, {{"ENDPOINT_DEPLOYMENT_STRATEGY", "LINEAR"},
                                              {"ENDPOINT_TRAFFIC_STEP", "50%"},
                                              {"ENDPOINT_WAIT_INTERVAL_SECONDS", "0"}}));
  auto updates = ParsedBodies("UpdateEndpoint");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["DeploymentConfig"]["BlueGreenUpdatePolicy"]["TrafficRoutingConfiguration"]
                   ["Type"],
            "LINEAR");
}

TEST_F(ShapesTest, ReRunsWithAnotherMemorySizeOrEnvironmentAreConflicts) {
  const Env run = PipelineOf("first", [] {
    Env env = kServerless;
    env["MODEL_ENVIRONMENT"] = R"({"LOG_LEVEL":"info","API_KEY":"k-3f9a1c"})";
    return env;
  }());
  Mark();
  for (const char* step : {"cm", "cec"}) Succeed(step, run);
  auto models = ParsedBodies("CreateModel");
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]["Containers"],
            json::parse(std::string(R"([{"Environment":{"API_KEY":"k-3f9a1c","LOG_LEVEL":"info"},)"
                                    R"("ModelPackageName":")") +
                        kPackageArn + R"("}])"));
  EXPECT_THAT(Succeed("cm", run), Contains(HasSubstr("Model already existed with ARN: ")));
  EXPECT_THAT(Succeed("cec", run),
              Contains(HasSubstr("Endpoint config already existed with ARN: ")));

  Env changed = run;
  changed["MODEL_ENVIRONMENT"] = R"({"LOG_LEVEL":"info","API_KEY":"k-77d0e2"})";
  const std::string model = Fail("cm", changed);
  EXPECT_THAT(model, HasSubstr("its container environment differs from MODEL_ENVIRONMENT (API_KEY "
                               "differ); set another MODEL_NAME_SUFFIX or delete the model"));
  EXPECT_THAT(model, Not(HasSubstr("k-")));

  changed["ENDPOINT_SERVERLESS_MEMORY_MB"] = "3072";
  EXPECT_THAT(Fail("cec", changed),
              HasSubstr("ServerlessConfig {MemorySizeInMB 2048, MaxConcurrency 5} (this run: "
                        "{MemorySizeInMB 3072, MaxConcurrency 5})"));
}

TEST_F(ShapesTest, RefusedSettingsSendNothing) {
  struct Case {
    const char* name;
    const char* step;
    Env env;
    const char* said;
  };
  Env withInstances = kServerless;
  withInstances["ENDPOINT_INSTANCE_TYPE"] = "ml.m5.large";
  Env capturing = kServerless;
  capturing["ENDPOINT_DATA_CAPTURE_DESTINATION"] = "s3://churn-capture";
  Env rolling = kServerless;
  rolling["ENDPOINT_DEPLOYMENT_STRATEGY"] = "rolling";
  rolling["ENDPOINT_TRAFFIC_STEP"] = "25%";
  const Case cases[] = {
      {"serverless with an instance type", "cec", withInstances,
       "ENDPOINT_INSTANCE_TYPE and ENDPOINT_INSTANCE_COUNT must not be set for a serverless "
       "endpoint"},
      {"serverless capturing", "cec", capturing,
       "ENDPOINT_SERVERLESS_MEMORY_MB and ENDPOINT_DATA_CAPTURE_DESTINATION are both set"},
      {"serverless rolled out batch by batch", "ue", rolling,
       "ENDPOINT_DEPLOYMENT_STRATEGY is rolling and ENDPOINT_SERVERLESS_MEMORY_MB is set"},
      {"an environment that is not JSON",
       "cm",
       {{"MODEL_ENVIRONMENT", "LOG_LEVEL=info"}},
       "MODEL_ENVIRONMENT is not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = RequestCount();
    EXPECT_THAT(Fail(c.step, PipelineOf("first", c.env)), HasSubstr(c.said));
    EXPECT_EQ(RequestCount(), before);
  }
}

TEST_F(ShapesTest, UnsetVariablesSendThePlainModelAndConfiguration) {
  Mark();
  for (const char* step : {"cm", "cec"}) Succeed(step, PipelineOf("first"));
  const json log = Log();
  std::vector<std::string> bodies;
  for (size_t i = mark_; i < log.size(); ++i) {
    if (log[i]["operation"] == "CreateModel" || log[i]["operation"] == "CreateEndpointConfig") {
      bodies.push_back(log[i]["body"]);
    }
  }
  EXPECT_THAT(
      bodies,
      ElementsAre(
          std::string(R"({"ModelName":"churn-first","Containers":[{"ModelPackageName":")") +
              kPackageArn + R"("}],"ExecutionRoleArn":")" + kRole + R"("})",
          R"({"EndpointConfigName":"churn-first-prod","ProductionVariants":[{"VariantName":)"
          R"("AllTraffic","ModelName":"churn-first","InitialInstanceCount":1,)"
          R"("InstanceType":"ml.m5.large","InitialVariantWeight":1}],"Tags":[{"Key":)"
          R"("pelorin/pipeline-id","Value":"7f0c2a1e-5d4b-4c3a-9e8f-0a1b2c3d4e5f"},{"Key":)"
          R"("pelorin/workflow-id","Value":"0b6c7d8e-1111-4222-8333-944455556666"},)"
          R"({"Key":"pelorin/job-number","Value":"318"},{"Key":"pelorin/project-id",)"
          R"("Value":"c0ffee00-aaaa-4bbb-8ccc-dddddddddddd"},{"Key":"pelorin/version",)"
          R"("Value":"churn-prod-1"}]})"));
}

}  // namespace
}  // namespace plrai
