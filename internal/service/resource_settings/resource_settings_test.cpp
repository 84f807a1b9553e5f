#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/client/sagemaker_impl.hpp"
#include "internal/service/resource_settings/endpoint_tags.hpp"
#include "internal/service/resource_settings/model_network.hpp"
#include "internal/service/resource_settings/resource_tags.hpp"
#include "internal/service/resource_settings/variant_settings.hpp"
#include "tests/support/model_check.hpp"

namespace plrai::service::resource_settings {
namespace {

using ::testing::HasSubstr;
using Env = std::map<std::string, std::string, std::less<>>;

client::CreateModelInput Model() {
  client::CreateModelInput model;
  model.ModelName = "churn-42";
  model.ExecutionRoleArn = "arn:aws:iam::123456789012:role/deploy";
  client::ContainerDefinition container;
  container.ModelPackageName = "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7";
  model.Containers = {container};
  return model;
}

constexpr char kModelHead[] =
    R"({"ModelName":"churn-42","Containers":[{"ModelPackageName":"arn:aws:sagemaker:eu-west-1:)"
    R"(123456789012:model-package/churn/7"}],"ExecutionRoleArn":"arn:aws:iam::123456789012:)"
    R"(role/deploy")";

TEST(ModelNetworkTest, SettingsGiveTheseCreateModelBodies) {
  struct Case {
    Env env;
    std::string members;  // after the execution role
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"MODEL_VPC_SUBNETS", "subnet-0a1b2c, subnet-3d4e5f"},
        {"MODEL_VPC_SECURITY_GROUPS", "sg-0123456789abcdef0"}},
       R"(,"VpcConfig":{"SecurityGroupIds":["sg-0123456789abcdef0"],)"
       R"("Subnets":["subnet-0a1b2c","subnet-3d4e5f"]})"},
      {{{"MODEL_NETWORK_ISOLATION", "TRUE"}}, R"(,"EnableNetworkIsolation":true)"},
      {{{"MODEL_NETWORK_ISOLATION", "false"}}, R"(,"EnableNetworkIsolation":false)"},
      // Isolation off is no exclusion of a serverless endpoint.
      {{{"MODEL_NETWORK_ISOLATION", "false"}, {"ENDPOINT_SERVERLESS_MEMORY_MB", "2048"}},
       R"(,"EnableNetworkIsolation":false)"},
  };
  std::vector<std::string> bodies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    auto network = LoadModelNetwork(base::MapEnv(c.env));
    ASSERT_TRUE(network) << network.error().message();
    client::CreateModelInput model = Model();
    ApplyModelNetwork(*network, model);
    const std::string body = client::SerializeCreateModelInput(model);
    EXPECT_EQ(body, kModelHead + c.members + "}");
    bodies.push_back(body);
  }
  EXPECT_EQ(testsupport::ModelErrors("sagemaker", "CreateModel", bodies), "");
}

TEST(VariantSettingsTest, SettingsGiveTheseVariantMembers) {
  const Env env = {{"ENDPOINT_VOLUME_SIZE_GB", "512"},
                   {"ENDPOINT_MODEL_DOWNLOAD_TIMEOUT_SECONDS", "60"},
                   {"ENDPOINT_STARTUP_HEALTH_CHECK_TIMEOUT_SECONDS", "3600"}};
  auto settings = LoadVariantSettings(base::MapEnv(env), false);
  ASSERT_TRUE(settings) << settings.error().message();
  client::CreateEndpointConfigInput config;
  config.EndpointConfigName = "churn-42-prod";
  client::ProductionVariant variant{"AllTraffic", "churn-42", 1, "ml.g5.2xlarge", 1.0f};
  ApplyVariantSettings(*settings, variant);
  config.ProductionVariants = {variant};
  auto body = client::SerializeCreateEndpointConfigInput(config);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, R"({"EndpointConfigName":"churn-42-prod","ProductionVariants":[{"VariantName":)"
                   R"("AllTraffic","ModelName":"churn-42","InitialInstanceCount":1,"InstanceType":)"
                   R"("ml.g5.2xlarge","InitialVariantWeight":1,"VolumeSizeInGB":512,)"
                   R"("ModelDataDownloadTimeoutInSeconds":60,)"
                   R"("ContainerStartupHealthCheckTimeoutInSeconds":3600}]})");
  EXPECT_EQ(testsupport::ModelErrors("sagemaker", "CreateEndpointConfig", {*body}), "");

  auto unset = LoadVariantSettings(base::MapEnv(Env{}), true);
  ASSERT_TRUE(unset);
  EXPECT_EQ(*unset, VariantSettings{});
}

TEST(ResourceSettingsTest, BadValuesAndRefusedCombinationsNameTheVariables) {
  struct Case {
    const char* name;
    Env env;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"subnets alone",
       {{"MODEL_VPC_SUBNETS", "subnet-1"}},
       "MODEL_VPC_SUBNETS is set but MODEL_VPC_SECURITY_GROUPS is not"},
      {"groups alone",
       {{"MODEL_VPC_SECURITY_GROUPS", "sg-1"}},
       "MODEL_VPC_SECURITY_GROUPS is set but MODEL_VPC_SUBNETS is not"},
      {"a group in place of a subnet",
       {{"MODEL_VPC_SUBNETS", "sg-1"}, {"MODEL_VPC_SECURITY_GROUPS", "sg-1"}},
       "MODEL_VPC_SUBNETS is \"sg-1\", but it takes 1 to 16 subnet ids (subnet-…)"},
      {"an empty item",
       {{"MODEL_VPC_SUBNETS", "subnet-1,,subnet-2"}, {"MODEL_VPC_SECURITY_GROUPS", "sg-1"}},
       "MODEL_VPC_SUBNETS"},
      {"a repeated id",
       {{"MODEL_VPC_SUBNETS", "subnet-1"}, {"MODEL_VPC_SECURITY_GROUPS", "sg-1,sg-1"}},
       "MODEL_VPC_SECURITY_GROUPS is \"sg-1,sg-1\", but it takes 1 to 5 security group ids"},
      {"six groups",
       {{"MODEL_VPC_SUBNETS", "subnet-1"},
        {"MODEL_VPC_SECURITY_GROUPS", "sg-1,sg-2,sg-3,sg-4,sg-5,sg-6"}},
       "but it takes 1 to 5 security group ids"},
      {"capitals",
       {{"MODEL_VPC_SUBNETS", "subnet-ABC"}, {"MODEL_VPC_SECURITY_GROUPS", "sg-1"}},
       "MODEL_VPC_SUBNETS is \"subnet-ABC\""},
      {"isolation not a boolean",
       {{"MODEL_NETWORK_ISOLATION", "yes"}},
       "MODEL_NETWORK_ISOLATION is \"yes\""},
      {"a VPC with serverless",
       {{"MODEL_VPC_SUBNETS", "subnet-1"},
        {"MODEL_VPC_SECURITY_GROUPS", "sg-1"},
        {"ENDPOINT_SERVERLESS_MEMORY_MB", "2048"}},
       "MODEL_VPC_SUBNETS and MODEL_VPC_SECURITY_GROUPS ask for a VPC, which SageMaker's "
       "serverless endpoints do not take, and ENDPOINT_SERVERLESS_MEMORY_MB is set: unset them "
       "for a serverless endpoint"},
      {"isolation with serverless",
       {{"MODEL_NETWORK_ISOLATION", "true"}, {"ENDPOINT_SERVERLESS_MEMORY_MB", "2048"}},
       "MODEL_NETWORK_ISOLATION asks for network isolation, which SageMaker's serverless "
       "endpoints do not take, and ENDPOINT_SERVERLESS_MEMORY_MB is set: unset it for a "
       "serverless endpoint, or ENDPOINT_SERVERLESS_MEMORY_MB for an instance-backed one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto network = LoadModelNetwork(base::MapEnv(c.env));
    ASSERT_FALSE(network);
    EXPECT_THAT(network.error().message(), HasSubstr(c.error));
  }

  const std::vector<Case> variantCases = {
      {"no volume",
       {{"ENDPOINT_VOLUME_SIZE_GB", "0"}},
       "ENDPOINT_VOLUME_SIZE_GB is \"0\", but it takes a whole number of GB from 1 to 512"},
      {"a volume too large", {{"ENDPOINT_VOLUME_SIZE_GB", "513"}}, "from 1 to 512"},
      {"a download too quick",
       {{"ENDPOINT_MODEL_DOWNLOAD_TIMEOUT_SECONDS", "59"}},
       "ENDPOINT_MODEL_DOWNLOAD_TIMEOUT_SECONDS is \"59\", but it takes a whole number of seconds "
       "from 60 to 3600"},
      {"a start-up in minutes",
       {{"ENDPOINT_STARTUP_HEALTH_CHECK_TIMEOUT_SECONDS", "10m"}},
       "ENDPOINT_STARTUP_HEALTH_CHECK_TIMEOUT_SECONDS is \"10m\""},
  };
  for (const Case& c : variantCases) {
    SCOPED_TRACE(c.name);
    auto settings = LoadVariantSettings(base::MapEnv(c.env), false);
    ASSERT_FALSE(settings);
    EXPECT_THAT(settings.error().message(), HasSubstr(c.error));
  }
  auto serverless = LoadVariantSettings(base::MapEnv({{"ENDPOINT_VOLUME_SIZE_GB", "30"}}), true);
  ASSERT_FALSE(serverless);
  EXPECT_THAT(serverless.error().message(),
              HasSubstr("ENDPOINT_VOLUME_SIZE_GB is set for a serverless endpoint"));
}

TEST(ResourceTagsTest, KeysAndValuesAsSageMakerTakesThem) {
  const std::vector<std::string_view> own = {"pelorin/version"};
  auto load = [&](const std::string& text) {
    return LoadResourceTags(base::MapEnv({{"RESOURCE_TAGS", text}}), own);
  };
  // Letters and numbers of any script, spaces, and the marks SageMaker lists.
  auto taken = load(R"({"Équipe":"données ünd 数据","a b_.:/=+-@":"","k":"v"})");
  ASSERT_TRUE(taken) << taken.error().message();
  ASSERT_EQ(taken->size(), 3u);
  EXPECT_EQ((*taken)[0].Key, "a b_.:/=+-@");  // in the byte order of the keys

  const std::string longest(128, 'k');
  EXPECT_TRUE(load("{\"" + longest + "\":\"" + std::string(256, 'v') + "\"}"));
  struct Case {
    std::string text;
    const char* error;
  };
  std::string fiftyOne = "{";
  for (int i = 0; i < 51; ++i) fiftyOne += (i ? "," : "") + fmt::format("\"k{}\":\"v\"", i);
  fiftyOne += "}";
  const std::vector<Case> cases = {
      {"{\"" + longest + "k\":\"v\"}", "but a key is 1 to 128 letters"},
      {R"({"":"v"})", "has the key \"\", but a key is 1 to 128"},
      {"{\"k\":\"" + std::string(257, 'v') + "\"}", "gives \"k\" a value SageMaker does not take"},
      {R"({"k":"a;b"})", "gives \"k\" a value SageMaker does not take"},
      {R"({"AWS:cost":"v"})", "keys beginning aws: are AWS's own"},
      {R"({"k":"v","k":"w"})", "names \"k\" more than once"},
      {fiftyOne, "has 51 tags, more than the 50 SageMaker keeps on a resource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto refused = load(c.text);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr(c.error));
  }
  // With the tool's own tags, a configuration holds at most 50.
  std::vector<client::Tag> own5(5, client::Tag{"pelorin/x", ""});
  std::vector<client::Tag> extra(46, client::Tag{"k", "v"});
  auto over = WithResourceTags(own5, extra, "endpoint configuration churn-42-prod");
  ASSERT_FALSE(over);
  EXPECT_THAT(over.error().message(),
              HasSubstr("endpoint configuration churn-42-prod would carry 51 tags (5 of this "
                        "tool's and 46 of RESOURCE_TAGS)"));
  extra.pop_back();
  EXPECT_TRUE(WithResourceTags(own5, extra, "endpoint configuration churn-42-prod"));
}

TEST(ResourceTagsTest, OnlyMissingAndChangedTagsAreAddedAndTheyMustFit) {
  const std::vector<client::Tag> existing = {{"team", "risk"}, {"keep", "me"}, {"owner", "a"}};
  const TagChanges changes = TagsToAdd(existing, {{"team", "risk"}, {"owner", "b"}, {"new", "x"}});
  EXPECT_EQ(TagKeys(changes.added), "new");
  EXPECT_EQ(TagKeys(changes.changed), "owner");
  std::vector<client::Tag> full;
  for (int i = 0; i < 49; ++i) full.push_back({fmt::format("t{}", i), ""});
  EXPECT_TRUE(CheckTagRoom({{{"t0", "changed"}, {"one", "more"}}, full}, "churn-prod"));
  auto over = CheckTagRoom({{{"one", "more"}, {"two", "more"}}, full}, "churn-prod");
  ASSERT_FALSE(over);
  EXPECT_THAT(over.error().message(),
              HasSubstr("endpoint churn-prod has 49 tags, and the 2 of RESOURCE_TAGS it lacks "
                        "would make 51"));
}

}  // namespace
}  // namespace plrai::service::resource_settings
