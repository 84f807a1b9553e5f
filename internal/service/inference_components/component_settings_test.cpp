#include "internal/service/inference_components/component_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/client/sagemaker_impl.hpp"
#include "tests/support/model_check.hpp"

namespace plrai::service::inference_components {
namespace {

using ::testing::HasSubstr;
using Env = std::map<std::string, std::string, std::less<>>;

ComponentSettings Memory(int32_t mb, std::optional<double> cores = std::nullopt) {
  ComponentSettings settings;
  settings.memoryMb = mb;
  settings.cpuCores = cores;
  return settings;
}

TEST(ComponentSettingsTest, EndpointStepVariables) {
  struct Case {
    Env env;
    std::optional<ComponentSettings> settings;
    const char* error;  // a part of it, naming the variable
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, nullptr},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "128"}}, Memory(128), nullptr},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "4096"},
        {"INFERENCE_COMPONENT_CPU_CORES", "0.25"},
        {"INFERENCE_COMPONENT_ACCELERATORS", "2"},
        {"INFERENCE_COMPONENT_COPIES", "0"},
        {"INFERENCE_COMPONENT_ENDPOINT", "llm-shared-1"}},
       ComponentSettings{4096, 0.25, 2, 0, "llm-shared-1"},
       nullptr},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}, {"INFERENCE_COMPONENT_CPU_CORES", "2"}},
       Memory(1024, 2.0),
       nullptr},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "127"}},
       std::nullopt,
       "INFERENCE_COMPONENT_MEMORY_MB is \"127\", but it takes a whole number of MB from 128"},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "1 GB"}}, std::nullopt, "INFERENCE_COMPONENT_MEMORY_MB"},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}, {"INFERENCE_COMPONENT_CPU_CORES", "0.2"}},
       std::nullopt,
       "INFERENCE_COMPONENT_CPU_CORES is \"0.2\", but it takes a decimal"},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}, {"INFERENCE_COMPONENT_CPU_CORES", "1e3"}},
       std::nullopt,
       "INFERENCE_COMPONENT_CPU_CORES"},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}, {"INFERENCE_COMPONENT_CPU_CORES", ".5"}},
       std::nullopt,
       "INFERENCE_COMPONENT_CPU_CORES"},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}, {"INFERENCE_COMPONENT_ACCELERATORS", "0"}},
       std::nullopt,
       "INFERENCE_COMPONENT_ACCELERATORS is \"0\""},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}, {"INFERENCE_COMPONENT_COPIES", "-1"}},
       std::nullopt,
       "INFERENCE_COMPONENT_COPIES is \"-1\""},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}, {"INFERENCE_COMPONENT_ENDPOINT", "-shared"}},
       std::nullopt,
       "INFERENCE_COMPONENT_ENDPOINT is \"-shared\", but it takes an endpoint's"},
      {{{"INFERENCE_COMPONENT_COPIES", "2"}},
       std::nullopt,
       "INFERENCE_COMPONENT_COPIES is set without INFERENCE_COMPONENT_MEMORY_MB"},
      {{{"INFERENCE_COMPONENT_ENDPOINT", "shared"}},
       std::nullopt,
       "INFERENCE_COMPONENT_ENDPOINT is set without INFERENCE_COMPONENT_MEMORY_MB"},
      // The options the mode does not carry yet, each refused by its own name.
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}, {"ENDPOINT_DEPLOYMENT_STRATEGY", "rolling"}},
       std::nullopt,
       "ENDPOINT_DEPLOYMENT_STRATEGY is set with INFERENCE_COMPONENT_MEMORY_MB"},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}, {"ENDPOINT_AUTOSCALING_MAX_INSTANCES", "4"}},
       std::nullopt,
       "ENDPOINT_AUTOSCALING_MAX_INSTANCES is set with"},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}, {"ENDPOINT_SMOKE_TEST_PAYLOAD", "{}"}},
       std::nullopt,
       "ENDPOINT_SMOKE_TEST_PAYLOAD is set with"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    auto loaded = LoadComponentSettings(base::MapEnv(c.env));
    if (c.error != nullptr) {
      ASSERT_FALSE(loaded);
      EXPECT_THAT(loaded.error().message(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, c.settings);
  }
}

TEST(ComponentSettingsTest, ConfigurationStepVariables) {
  struct Case {
    Env env;
    bool serverless, async;
    std::optional<ComponentEndpointSettings> settings;
    const char* error;
  };
  const Env on = {{"INFERENCE_COMPONENT_MEMORY_MB", "1024"}};
  auto with = [&](Env more) {
    more.insert(on.begin(), on.end());
    return more;
  };
  const std::vector<Case> cases = {
      {{}, false, false, std::nullopt, nullptr},
      {{}, true, true, std::nullopt, nullptr},
      {on, false, false, ComponentEndpointSettings{}, nullptr},
      {with({{"ENDPOINT_MANAGED_SCALING_MIN_INSTANCES", "0"},
             {"ENDPOINT_MANAGED_SCALING_MAX_INSTANCES", "4"}}),
       false, false, ComponentEndpointSettings{ManagedScaling{0, 4}}, nullptr},
      {with({{"ENDPOINT_MANAGED_SCALING_MIN_INSTANCES", "2"},
             {"ENDPOINT_MANAGED_SCALING_MAX_INSTANCES", "2"}}),
       false, false, ComponentEndpointSettings{ManagedScaling{2, 2}}, nullptr},
      {with({{"ENDPOINT_MANAGED_SCALING_MIN_INSTANCES", "3"},
             {"ENDPOINT_MANAGED_SCALING_MAX_INSTANCES", "2"}}),
       false, false, std::nullopt, "ENDPOINT_MANAGED_SCALING_MIN_INSTANCES is 3, above"},
      {with({{"ENDPOINT_MANAGED_SCALING_MAX_INSTANCES", "2"}}), false, false, std::nullopt,
       "ENDPOINT_MANAGED_SCALING_MAX_INSTANCES is set without "
       "ENDPOINT_MANAGED_SCALING_MIN_INSTANCES"},
      {with({{"ENDPOINT_MANAGED_SCALING_MIN_INSTANCES", "1"},
             {"ENDPOINT_MANAGED_SCALING_MAX_INSTANCES", "0"}}),
       false, false, std::nullopt, "ENDPOINT_MANAGED_SCALING_MAX_INSTANCES is \"0\""},
      {{{"ENDPOINT_MANAGED_SCALING_MIN_INSTANCES", "1"},
        {"ENDPOINT_MANAGED_SCALING_MAX_INSTANCES", "2"}},
       false,
       false,
       std::nullopt,
       "and INFERENCE_COMPONENT_MEMORY_MB is not set"},
      {{{"INFERENCE_COMPONENT_MEMORY_MB", "64"}},
       false,
       false,
       std::nullopt,
       "INFERENCE_COMPONENT_MEMORY_MB is \"64\""},
      {on, true, false, std::nullopt,
       "INFERENCE_COMPONENT_MEMORY_MB and ENDPOINT_SERVERLESS_MEMORY_MB are both set"},
      {on, false, true, std::nullopt,
       "INFERENCE_COMPONENT_MEMORY_MB and ENDPOINT_ASYNC_OUTPUT_PATH are both set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env) + (c.serverless ? " serverless" : "") +
                 (c.async ? " async" : ""));
    auto loaded = LoadComponentEndpointSettings(base::MapEnv(c.env), c.serverless, c.async);
    if (c.error != nullptr) {
      ASSERT_FALSE(loaded);
      EXPECT_THAT(loaded.error().message(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, c.settings);
  }
}

TEST(ComponentSettingsTest, ComponentNames) {
  EXPECT_TRUE(CheckComponentName("churn-prod"));
  EXPECT_TRUE(CheckComponentName(std::string(63, 'a')));
  for (const std::string& bad :
       {std::string(64, 'a'), std::string("churn_prod"), std::string("churn-"), std::string()}) {
    SCOPED_TRACE(bad);
    auto checked = CheckComponentName(bad);
    ASSERT_FALSE(checked);
    EXPECT_THAT(checked.error().message(), HasSubstr("MODEL_NAME-DEPLOY_ENVIRONMENT"));
  }
}

// The bodies the mode sends, byte for byte and against botocore's model.
TEST(ComponentSettingsTest, RequestBodies) {
  client::CreateEndpointConfigInput config;
  config.EndpointConfigName = "churn-42-prod";
  client::ProductionVariant variant;
  variant.VariantName = "AllTraffic";
  variant.ModelName = "churn-42";
  variant.InitialInstanceCount = 1;
  variant.InstanceType = "ml.g5.xlarge";
  variant.InitialVariantWeight = 1.0f;
  config.ProductionVariants = {variant};
  config.Tags = {{"pelorin/version", "churn-prod-7"}};
  ApplyComponentEndpoint(ComponentEndpointSettings{ManagedScaling{1, 4}},
                         "arn:aws:iam::123456789012:role/deploy", config);
  auto configBody = client::SerializeCreateEndpointConfigInput(config);
  ASSERT_TRUE(configBody);
  EXPECT_EQ(*configBody,
            R"({"EndpointConfigName":"churn-42-prod","ProductionVariants":[{"VariantName":)"
            R"("AllTraffic","InitialInstanceCount":1,"InstanceType":"ml.g5.xlarge",)"
            R"("InitialVariantWeight":1,"ManagedInstanceScaling":{"Status":"ENABLED",)"
            R"("MinInstanceCount":1,"MaxInstanceCount":4}}],"Tags":[{"Key":"pelorin/version",)"
            R"("Value":"churn-prod-7"}],"ExecutionRoleArn":"arn:aws:iam::123456789012:role/)"
            R"(deploy"})");

  ComponentSettings full{4096, 0.5, 1, 2, std::nullopt};
  client::CreateInferenceComponentInput create;
  create.InferenceComponentName = "churn-prod";
  create.EndpointName = "churn-prod";
  create.VariantName = "AllTraffic";
  create.Spec = SpecOf(full, "churn-42");
  create.RuntimeConfig.CopyCount = full.copies;
  create.Tags = {{"team", "risk"}};
  const std::string createBody = client::SerializeCreateInferenceComponentInput(create);
  EXPECT_EQ(createBody,
            R"({"InferenceComponentName":"churn-prod","EndpointName":"churn-prod",)"
            R"("VariantName":"AllTraffic","Specification":{"ModelName":"churn-42",)"
            R"("ComputeResourceRequirements":{"NumberOfCpuCoresRequired":0.5,)"
            R"("NumberOfAcceleratorDevicesRequired":1,"MinMemoryRequiredInMb":4096}},)"
            R"("RuntimeConfig":{"CopyCount":2},"Tags":[{"Key":"team","Value":"risk"}]})");

  client::UpdateInferenceComponentInput update;
  update.InferenceComponentName = "churn-prod";
  update.Spec = SpecOf(Memory(128), "churn-43");
  update.RuntimeConfig = client::InferenceComponentRuntimeConfig{0};
  const std::string updateBody = client::SerializeUpdateInferenceComponentInput(update);
  EXPECT_EQ(updateBody,
            R"({"InferenceComponentName":"churn-prod","Specification":{"ModelName":"churn-43",)"
            R"("ComputeResourceRequirements":{"MinMemoryRequiredInMb":128}},)"
            R"("RuntimeConfig":{"CopyCount":0}})");

  EXPECT_EQ(testsupport::ModelErrors("sagemaker", {"CreateEndpointConfig " + *configBody,
                                                   "CreateInferenceComponent " + createBody,
                                                   "UpdateInferenceComponent " + updateBody}),
            "");
}

client::DescribeEndpointConfigResult Fleet(std::optional<std::string> model, const char* type,
                                           int32_t count,
                                           std::optional<ManagedScaling> scaling = std::nullopt) {
  client::ProductionVariant v;
  v.VariantName = "AllTraffic";
  v.ModelName = std::move(model);
  v.InstanceType = type;
  v.InitialInstanceCount = count;
  if (scaling) {
    v.ManagedInstanceScaling = client::ProductionVariantManagedInstanceScaling{
        "ENABLED", scaling->minInstances, scaling->maxInstances};
  }
  client::DescribeEndpointConfigResult config;
  config.ProductionVariants = {v};
  return config;
}

// Whether an endpoint of components is updated: only for another fleet, since the update
// replaces every instance with every copy on it.
TEST(ComponentSettingsTest, FleetDifferences) {
  struct Case {
    const char* name;
    client::DescribeEndpointConfigResult serving, wanted;
    std::vector<std::string> differences;
  };
  const std::vector<Case> cases = {
      {"alike", Fleet(std::nullopt, "ml.g5.xlarge", 1), Fleet(std::nullopt, "ml.g5.xlarge", 1), {}},
      {"another type and count",
       Fleet(std::nullopt, "ml.g5.xlarge", 1),
       Fleet(std::nullopt, "ml.g5.2xlarge", 2),
       {"instance type ml.g5.2xlarge, not ml.g5.xlarge", "instance count 2, not 1"}},
      {"managed scaling added",
       Fleet(std::nullopt, "ml.g5.xlarge", 1),
       Fleet(std::nullopt, "ml.g5.xlarge", 1, ManagedScaling{1, 3}),
       {"managed scaling 1 to 3, not no managed scaling"}},
      {"managed scaling alike",
       Fleet(std::nullopt, "ml.g5.xlarge", 1, ManagedScaling{1, 3}),
       Fleet(std::nullopt, "ml.g5.xlarge", 1, ManagedScaling{1, 3}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FleetDifferences(c.serving, c.wanted), c.differences);
  }
  EXPECT_EQ(ModelVariant(Fleet(std::nullopt, "ml.g5.xlarge", 1)), nullptr);
  const auto modelBacked = Fleet("churn-42", "ml.g5.xlarge", 1);
  ASSERT_NE(ModelVariant(modelBacked), nullptr);
  EXPECT_EQ(ModelVariant(modelBacked)->ModelName, "churn-42");
  EXPECT_EQ(FleetText(Fleet(std::nullopt, "ml.g5.xlarge", 2, ManagedScaling{1, 3})),
            "ml.g5.xlarge × 2, managed scaling 1 to 3");
}

}  // namespace
}  // namespace plrai::service::inference_components
