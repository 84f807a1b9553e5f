// Inference components end to end: the built binary's steps against the emulator, with
// signatures verified and every request checked against botocore's model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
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

constexpr char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjb21wb25lbnRzIn0.c2lnLWNvbXBvbmVudHM";
constexpr char kRole[] = "arn:aws:iam::123456789012:role/deploy";

const Env kComponent = {{"INFERENCE_COMPONENT_MEMORY_MB", "1024"},
                        {"INFERENCE_COMPONENT_COPIES", "2"}};

// The requests that change something on SageMaker's side.
const char* const kWrites[] = {"CreateEndpoint",           "UpdateEndpoint",
                               "CreateInferenceComponent", "UpdateInferenceComponent",
                               "DeleteEndpoint",           "AddTags"};

class InferenceComponentsTest : public testsupport::PipelineSuite {
 protected:
  InferenceComponentsTest() : PipelineSuite(kToken) {}

  void SetUp() override {
    PipelineSuite::SetUp();
    if (HasFatalFailure()) return;
    // Done at the first describe, so that only the test that waits for real waits.
    ASSERT_TRUE(moto_->Control("POST", "component-lifecycle", {{"Describes", 0}}));
  }

  Env Pipeline(const std::string& suffix, const Env& more = kComponent) const {
    testsupport::Pipeline pipeline = Build318();
    pipeline.model_name_suffix = suffix;
    return testsupport::With(testsupport::PipelineEnv(pipeline), more);
  }

  std::string Fail(const std::string& step, const Env& env) const {
    auto run = Plrai(step, env);
    EXPECT_EQ(run.status, 1) << step << "\n" << run.out << run.err;
    return run.messages.empty() ? "" : run.messages.back();
  }

  void Deploy(const Env& env) {
    for (const char* step : {"cm", "cec", "ue"}) Succeed(step, env);
  }

  std::vector<std::string> Writes() const {
    std::vector<std::string> out;
    for (const std::string& op : Operations()) {
      for (const char* write : kWrites) {
        if (op.starts_with(std::string(write) + " ")) out.push_back(op);
      }
    }
    return out;
  }
};

TEST_F(InferenceComponentsTest, FirstDeploymentThenTheComponentAloneThenNewInstances) {
  // The component's creation is under way for one describe: the poll waits 15 s for real.
  ASSERT_TRUE(moto_->Control("POST", "component-lifecycle", {{"Describes", 1}}));
  Succeed("cm", Pipeline("p1"));
  Succeed("cec", Pipeline("p1"));
  const std::vector<std::string> first = Succeed("ue", Pipeline("p1"));
  ASSERT_EQ(Bodies("CreateEndpointConfig").size(), 1u);
  const json config = json::parse(Bodies("CreateEndpointConfig")[0]);
  EXPECT_EQ(config["ExecutionRoleArn"], kRole);
  EXPECT_EQ(config["ProductionVariants"][0],
            json::parse(R"({"VariantName":"AllTraffic","InitialInstanceCount":1,)"
                        R"("InstanceType":"ml.m5.large","InitialVariantWeight":1})"));
  EXPECT_THAT(Bodies("CreateInferenceComponent"),
              ElementsAre(R"({"InferenceComponentName":"churn-prod","EndpointName":"churn-prod",)"
                          R"("VariantName":"AllTraffic","Specification":{"ModelName":"churn-p1",)"
                          R"("ComputeResourceRequirements":{"MinMemoryRequiredInMb":1024}},)"
                          R"("RuntimeConfig":{"CopyCount":2}})"));
  EXPECT_THAT(Writes(), ElementsAre("CreateEndpoint 200", "CreateInferenceComponent 200"));
  // One look before the create, then the poll's two.
  EXPECT_EQ(Sent("DescribeInferenceComponent").size(), 3u);
  EXPECT_THAT(first, Contains("Creating inference component ARN: arn:aws:sagemaker:eu-west-1:"
                              "123456789012:inference-component/churn-prod"));
  EXPECT_THAT(first, Contains("Creating"));
  EXPECT_THAT(first, Contains("🚀 🏆 Inference component is updated: arn:aws:sagemaker:eu-west-1:"
                              "123456789012:inference-component/churn-prod"));

  // The next pipeline on the same instances: the endpoint is left alone.
  ASSERT_TRUE(moto_->Control("POST", "component-lifecycle", {{"Describes", 0}}));
  Mark();
  Succeed("cm", Pipeline("p2"));
  Succeed("cec", Pipeline("p2"));
  EXPECT_THAT(Succeed("ue", Pipeline("p2")),
              Contains("Endpoint churn-prod already runs the instances endpoint configuration "
                       "churn-p2-prod sets (ml.m5.large × 1); it is left as it is, on endpoint "
                       "configuration churn-p1-prod, and only the component is deployed"));
  EXPECT_THAT(Writes(), ElementsAre("UpdateInferenceComponent 200"));
  EXPECT_THAT(Bodies("UpdateInferenceComponent"),
              ElementsAre(R"({"InferenceComponentName":"churn-prod","Specification":)"
                          R"({"ModelName":"churn-p2","ComputeResourceRequirements":)"
                          R"({"MinMemoryRequiredInMb":1024}},"RuntimeConfig":{"CopyCount":2}})"));

  // Another instance type replaces the fleet first.
  Mark();
  Env bigger = Pipeline("p3");
  bigger["ENDPOINT_INSTANCE_TYPE"] = "ml.g4dn.xlarge";
  Deploy(bigger);
  EXPECT_THAT(Writes(), ElementsAre("UpdateEndpoint 200", "UpdateInferenceComponent 200"));
  EXPECT_THAT(Bodies("UpdateEndpoint"),
              ElementsAre(R"({"EndpointName":"churn-prod","EndpointConfigName":"churn-p3-prod"})"));
}

// A dry run of the endpoint step has no component plan yet: it is refused before it changes
// anything, while the model and configuration steps preview as they do without components.
TEST_F(InferenceComponentsTest, ADryEndpointStepIsRefusedAndChangesNothing) {
  const Env dry = Pipeline("dry", testsupport::With(kComponent, {{"PLRAI_DRY_RUN", "true"}}));
  Succeed("cm", dry);
  Succeed("cec", dry);
  EXPECT_THAT(Fail("ue", dry), HasSubstr("PLRAI_DRY_RUN=true does not preview an endpoint step "
                                         "with inference components"));
  EXPECT_THAT(Writes(), IsEmpty());
  EXPECT_THAT(Sent("CreateModel"), IsEmpty());
  EXPECT_THAT(Sent("CreateEndpointConfig"), IsEmpty());
}

TEST_F(InferenceComponentsTest, AComponentOnASharedEndpointNeverWritesIt) {
  Deploy(Pipeline("p1"));
  Mark();
  // Another team's model, on the endpoint the first pipeline made.
  Env fraud = Pipeline(
      "f1", testsupport::With(kComponent, {{"INFERENCE_COMPONENT_ENDPOINT", "churn-prod"}}));
  fraud["MODEL_NAME"] = "fraud";
  auto seeded = moto_->SeedModelPackages("fraud", {"Approved"}, testsupport::Pipeline().region);
  ASSERT_TRUE(seeded) << seeded.error();
  Succeed("cm", fraud);
  Mark();
  EXPECT_THAT(Succeed("ue", fraud),
              Contains("Endpoint churn-prod (INFERENCE_COMPONENT_ENDPOINT) is shared: the "
                       "component goes onto its variant AllTraffic, and the endpoint itself is "
                       "left as it is, on endpoint configuration churn-p1-prod"));
  EXPECT_THAT(Writes(), ElementsAre("CreateInferenceComponent 200"));
  EXPECT_THAT(Bodies("CreateInferenceComponent"),
              ElementsAre(HasSubstr(R"({"InferenceComponentName":"fraud-prod",)"
                                    R"("EndpointName":"churn-prod","VariantName":"AllTraffic")")));
  // A shared endpoint that is not there is never made.
  Mark();
  fraud["INFERENCE_COMPONENT_ENDPOINT"] = "nowhere";
  EXPECT_THAT(Fail("ue", fraud), HasSubstr("endpoint nowhere (INFERENCE_COMPONENT_ENDPOINT) does "
                                           "not exist, and this step never creates a shared "
                                           "endpoint"));
  EXPECT_THAT(Writes(), IsEmpty());
}

TEST_F(InferenceComponentsTest, AnEndpointServingAModelIsRefusedBeforeAnyWrite) {
  Deploy(Pipeline("p1", {}));
  Mark();
  Succeed("cm", Pipeline("p2"));
  Succeed("cec", Pipeline("p2"));
  EXPECT_EQ(Fail("ue", Pipeline("p2")),
            "error while running cli: endpoint churn-prod serves model churn-p1 directly (variant "
            "AllTraffic of endpoint configuration churn-p1-prod), and an inference component "
            "needs an endpoint made for components (INFERENCE_COMPONENT_MEMORY_MB is set): "
            "delete it (plrai s de) or use another DEPLOY_ENVIRONMENT, or unset "
            "INFERENCE_COMPONENT_MEMORY_MB to deploy the model as its variant; nothing was "
            "changed");
  EXPECT_THAT(Writes(), IsEmpty());
  // The emulator refuses it too, as SageMaker does, should a request get that far.
  EXPECT_THAT(Sent("CreateInferenceComponent"), IsEmpty());
}

TEST_F(InferenceComponentsTest, AFailedComponentEndsTheStepWithItsReason) {
  Succeed("cm", Pipeline("p1"));
  Succeed("cec", Pipeline("p1"));
  ASSERT_TRUE(moto_->Control("POST", "component-lifecycle",
                             {{"Describes", 0}, {"FailureReason", "CUDA out of memory"}}));
  EXPECT_THAT(Fail("ue", Pipeline("p1")),
              HasSubstr("inference component churn-prod on endpoint churn-prod is Failed "
                        "(FailureReason: CUDA out of memory); it serves no traffic; its logs are "
                        "in the CloudWatch log group /aws/sagemaker/InferenceComponents/"
                        "churn-prod"));
}

TEST_F(InferenceComponentsTest, ARolledBackComponentUpdateIsAFailure) {
  Deploy(Pipeline("p1"));
  Succeed("cm", Pipeline("p2"));
  Succeed("cec", Pipeline("p2"));
  ASSERT_TRUE(moto_->Control("POST", "component-lifecycle",
                             {{"Describes", 0}, {"FailureReason", "health check failed"}}));
  EXPECT_THAT(Fail("ue", Pipeline("p2")),
              HasSubstr("is InService on model churn-p1 instead of churn-p2: SageMaker rolled the "
                        "update back (FailureReason: health check failed)"));
}

TEST_F(InferenceComponentsTest, BadValuesAndRefusedCombinationsSendNothing) {
  struct Case {
    const char* step;
    Env more;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"cec", {{"INFERENCE_COMPONENT_MEMORY_MB", "64"}}, "INFERENCE_COMPONENT_MEMORY_MB is \"64\""},
      {"cec",
       {{"INFERENCE_COMPONENT_MEMORY_MB", "1024"},
        {"ENDPOINT_SERVERLESS_MEMORY_MB", "2048"},
        {"ENDPOINT_SERVERLESS_MAX_CONCURRENCY", "5"},
        {"ENDPOINT_INSTANCE_TYPE", ""},
        {"ENDPOINT_INSTANCE_COUNT", ""}},
       "INFERENCE_COMPONENT_MEMORY_MB and ENDPOINT_SERVERLESS_MEMORY_MB are both set"},
      {"cec",
       {{"ENDPOINT_MANAGED_SCALING_MIN_INSTANCES", "1"},
        {"ENDPOINT_MANAGED_SCALING_MAX_INSTANCES", "2"}},
       "and INFERENCE_COMPONENT_MEMORY_MB is not set"},
      {"ue",
       {{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}, {"INFERENCE_COMPONENT_CPU_CORES", "0.1"}},
       "INFERENCE_COMPONENT_CPU_CORES is \"0.1\""},
      {"ue",
       {{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}, {"ENDPOINT_DEPLOYMENT_STRATEGY", "rolling"}},
       "ENDPOINT_DEPLOYMENT_STRATEGY is set with INFERENCE_COMPONENT_MEMORY_MB"},
      {"re",
       {{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}},
       "rolling back a component is not supported yet"},
      {"ue",
       {{"INFERENCE_COMPONENT_COPIES", "3"}},
       "INFERENCE_COMPONENT_COPIES is set without INFERENCE_COMPONENT_MEMORY_MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.error);
    Mark();
    EXPECT_THAT(Fail(c.step, Pipeline("bad", c.more)), HasSubstr(c.error));
    EXPECT_THAT(Operations(), IsEmpty());
  }
}

TEST_F(InferenceComponentsTest, CiOutputsNameTheComponent) {
  Succeed("cm", Pipeline("p1"));
  Succeed("cec", Pipeline("p1"));
  const std::string output =
      ::testing::TempDir() + "/components_" + std::to_string(getpid()) + ".output";
  Env env = Pipeline("p1");
  env["PLRAI_CI_OUTPUTS"] = "github";
  env["GITHUB_OUTPUT"] = output;
  Succeed("ue", env);
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("inference_component_name=churn-prod\n"
                                    "inference_component_arn=arn:aws:sagemaker:eu-west-1:"
                                    "123456789012:inference-component/churn-prod\n"));

  // On a shared endpoint the outputs name that endpoint, where the component serves.
  Env fraud =
      Pipeline("f1", testsupport::With(kComponent, {{"INFERENCE_COMPONENT_ENDPOINT", "churn-prod"},
                                                    {"MODEL_NAME", "fraud"},
                                                    {"PLRAI_CI_OUTPUTS", "github"},
                                                    {"GITHUB_OUTPUT", output + ".shared"}}));
  auto seeded = moto_->SeedModelPackages("fraud", {"Approved"}, testsupport::Pipeline().region);
  ASSERT_TRUE(seeded) << seeded.error();
  Succeed("cm", fraud);
  Succeed("ue", fraud);
  const std::string shared = testsupport::ReadWholeFile(output + ".shared");
  EXPECT_THAT(shared, HasSubstr("endpoint_name=churn-prod\n"));
  EXPECT_THAT(shared, HasSubstr("console_url=https://console.aws.amazon.com/sagemaker/home?"
                                "region=eu-west-1#/endpoints/churn-prod\n"));
  EXPECT_THAT(shared, HasSubstr("inference_component_name=fraud-prod\n"));
}

// Tearing down: an endpoint's components go first (SageMaker keeps an endpoint that has any),
// then the endpoint, then what the tool made for it; a pipeline on a shared endpoint removes its
// component alone and leaves the endpoint to its owner.
TEST_F(InferenceComponentsTest, TeardownDeletesTheComponentsFirstAndNeverASharedEndpoint) {
  Deploy(Pipeline("p1"));
  Env fraud =
      Pipeline("f1", testsupport::With(kComponent, {{"INFERENCE_COMPONENT_ENDPOINT", "churn-prod"},
                                                    {"MODEL_NAME", "fraud"}}));
  auto seeded = moto_->SeedModelPackages("fraud", {"Approved"}, testsupport::Pipeline().region);
  ASSERT_TRUE(seeded) << seeded.error();
  Succeed("cm", fraud);
  Succeed("ue", fraud);

  Mark();
  fraud["ENDPOINT_DELETE_CONFIRM"] = "fraud-prod";
  EXPECT_THAT(Succeed("de", fraud),
              Contains(HasSubstr("endpoint churn-prod is shared and stays: deleted 1 inference "
                                 "component (fraud-prod)")));
  EXPECT_THAT(Writes(), ElementsAre());
  EXPECT_THAT(Bodies("DeleteInferenceComponent"),
              ElementsAre(R"({"InferenceComponentName":"fraud-prod"})"));
  EXPECT_THAT(Sent("DeleteEndpoint"), IsEmpty());

  Mark();
  Env own = Pipeline("p1");
  own["ENDPOINT_DELETE_CONFIRM"] = "churn-prod";
  Succeed("de", own);
  const std::vector<std::string> order = Operations();
  auto at = [&](const std::string& op) {
    return std::find_if(order.begin(), order.end(),
                        [&](const std::string& o) { return o.starts_with(op + " "); });
  };
  ASSERT_NE(at("DeleteInferenceComponent"), order.end());
  ASSERT_NE(at("DeleteEndpoint"), order.end());
  EXPECT_LT(at("DeleteInferenceComponent"), at("DeleteEndpoint"));
  EXPECT_THAT(Bodies("DeleteInferenceComponent"),
              ElementsAre(R"({"InferenceComponentName":"churn-prod"})"));
}

}  // namespace
}  // namespace plrai
