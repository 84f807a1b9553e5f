#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>

#include "internal/base/rfc3339.hpp"
#include "internal/client/sagemaker_impl.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/logging/json_logger.hpp"
#include "tests/fixtures/release_tracker_server.hpp"
#include "tests/support/default_logger_capture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_transport.hpp"
#include "tests/support/memory_sink.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_file.hpp"

namespace plrai::client {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

// Records each call and answers from a script.
class FakeJsonRpc : public aws::JsonRpcClient {
 public:
  struct Sent {
    std::string operation;
    std::string body;
  };
  base::Result<json> Call(const base::Context&, std::string_view operation,
                          std::string body) override {
    calls.push_back({std::string(operation), std::move(body)});
    auto next = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return next;
  }
  std::vector<Sent> calls;
  std::deque<base::Result<json>> answers{json::object()};
};

// A result's error alone, so that operations of different results fit one table.
template <typename T>
base::Status Drop(base::Result<T> result) {
  if (!result) return base::Fail(std::move(result).error());
  return {};
}

// Captures the progress messages the gateway writes.
class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = logging::Default();
    logging::SetDefault(
        std::make_shared<const logging::Logger>(sink_, [] { return logging::Level::kInfo; }));
  }
  void TearDown() override { logging::SetDefault(previous_); }

  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& record : sink_->records()) out.push_back(json::parse(record)["msg"]);
    return out;
  }

  SagemakerImpl Gateway(std::deque<base::Result<json>> answers) {
    auto fake = std::make_unique<FakeJsonRpc>();
    fake->answers = std::move(answers);
    fake_ = fake.get();
    return SagemakerImpl(std::move(fake));
  }

  const base::Context ctx_ = base::Context::Background();
  FakeJsonRpc* fake_ = nullptr;
  std::shared_ptr<testsupport::MemorySink> sink_ = std::make_shared<testsupport::MemorySink>();
  std::shared_ptr<const logging::Logger> previous_;
};

CreateModelInput ModelInput() {
  CreateModelInput mi;
  mi.ModelName = "churn-4f2a";
  mi.ExecutionRoleArn = "arn:aws:iam::123456789012:role/deploy";
  ContainerDefinition container;
  container.ModelPackageName = "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7";
  mi.Containers = {container};
  return mi;
}

CreateEndpointConfigInput ConfigInput() {
  CreateEndpointConfigInput mci;
  mci.EndpointConfigName = "churn-prod-4f2a";
  mci.ProductionVariants = {ProductionVariant{"AllTraffic", "churn-4f2a", 2, "ml.m5.large", 1.0f}};
  mci.Tags = {{"pelorin/pipeline-id", "4f2a"}, {"pelorin/version", "churn-v7<&>"}};
  return mci;
}

struct BodyCase {
  const char* name;
  std::function<base::Status(Sagemaker&)> call;
  const char* operation;
  const char* body;
};

TEST_F(GatewayTest, EachOperationSendsExactlyTheDocumentedFields) {
  const json arns = {{"ModelArn", "m"}, {"EndpointConfigArn", "c"}, {"EndpointArn", "e"}};
  const BodyCase cases[] = {
      {"CreateModel", [&](Sagemaker& s) { return Drop(s.CreateModel(ctx_, ModelInput())); },
       "CreateModel",
       R"({"ModelName":"churn-4f2a","Containers":[{"ModelPackageName":"arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7"}],"ExecutionRoleArn":"arn:aws:iam::123456789012:role/deploy"})"},
      {"CreateEndpointConfig",
       [&](Sagemaker& s) { return Drop(s.CreateEndpointConfig(ctx_, ConfigInput())); },
       "CreateEndpointConfig",
       R"({"EndpointConfigName":"churn-prod-4f2a","ProductionVariants":[{"VariantName":"AllTraffic","ModelName":"churn-4f2a","InitialInstanceCount":2,"InstanceType":"ml.m5.large","InitialVariantWeight":1}],"Tags":[{"Key":"pelorin/pipeline-id","Value":"4f2a"},{"Key":"pelorin/version","Value":"churn-v7\u003c\u0026\u003e"}]})"},
      {"ListModelPackagesSortedByLatestCreationTime",
       [&](Sagemaker& s) {
         return Drop(s.ListModelPackagesSortedByLatestCreationTime(ctx_, "churn"));
       },
       "ListModelPackages",
       R"({"ModelApprovalStatus":"Approved","ModelPackageGroupName":"churn","SortBy":"CreationTime","SortOrder":"Descending"})"},
      {"ListModelPackages, first page",
       [&](Sagemaker& s) { return Drop(s.ListModelPackages(ctx_, "churn", std::nullopt)); },
       "ListModelPackages",
       R"({"MaxResults":100,"ModelPackageGroupName":"churn","SortBy":"CreationTime","SortOrder":"Descending"})"},
      {"ListModelPackages, next page",
       [&](Sagemaker& s) { return Drop(s.ListModelPackages(ctx_, "churn", "tok==")); },
       "ListModelPackages",
       R"({"MaxResults":100,"ModelPackageGroupName":"churn","NextToken":"tok==","SortBy":"CreationTime","SortOrder":"Descending"})"},
      {"ListEndpointsWithEndpointNameContains, first page",
       [&](Sagemaker& s) {
         return Drop(s.ListEndpointsWithEndpointNameContains(ctx_, "churn-prod", std::nullopt));
       },
       "ListEndpoints", R"({"NameContains":"churn-prod"})"},
      {"ListEndpointsWithEndpointNameContains, next page",
       [&](Sagemaker& s) {
         return Drop(s.ListEndpointsWithEndpointNameContains(ctx_, "churn-prod", "tok=="));
       },
       "ListEndpoints", R"({"NextToken":"tok==","NameContains":"churn-prod"})"},
      {"UpdateEndoint",
       [&](Sagemaker& s) { return s.UpdateEndoint(ctx_, "churn-prod", "churn-prod-4f2a", {}); },
       "UpdateEndpoint", R"({"EndpointName":"churn-prod","EndpointConfigName":"churn-prod-4f2a"})"},
      {"CreateEndpoint",
       [&](Sagemaker& s) { return s.CreateEndpoint(ctx_, "churn-prod", "churn-prod-4f2a"); },
       "CreateEndpoint", R"({"EndpointName":"churn-prod","EndpointConfigName":"churn-prod-4f2a"})"},
      {"CreateModel in a VPC, isolated",
       [&](Sagemaker& s) {
         CreateModelInput mi = ModelInput();
         mi.Tags = {{"team", "risk"}};
         mi.VpcConfig = VpcConfig{{"sg-1"}, {"subnet-a", "subnet-b"}};
         mi.EnableNetworkIsolation = true;
         return Drop(s.CreateModel(ctx_, mi));
       },
       "CreateModel",
       R"({"ModelName":"churn-4f2a","Containers":[{"ModelPackageName":"arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7"}],"ExecutionRoleArn":"arn:aws:iam::123456789012:role/deploy","Tags":[{"Key":"team","Value":"risk"}],"VpcConfig":{"SecurityGroupIds":["sg-1"],"Subnets":["subnet-a","subnet-b"]},"EnableNetworkIsolation":true})"},
      {"CreateEndpointConfig with the variant's volume and timeouts",
       [&](Sagemaker& s) {
         CreateEndpointConfigInput mci = ConfigInput();
         mci.Tags.clear();
         mci.ProductionVariants[0].VolumeSizeInGB = 64;
         mci.ProductionVariants[0].ModelDataDownloadTimeoutInSeconds = 1800;
         mci.ProductionVariants[0].ContainerStartupHealthCheckTimeoutInSeconds = 600;
         return Drop(s.CreateEndpointConfig(ctx_, mci));
       },
       "CreateEndpointConfig",
       R"({"EndpointConfigName":"churn-prod-4f2a","ProductionVariants":[{"VariantName":"AllTraffic","ModelName":"churn-4f2a","InitialInstanceCount":2,"InstanceType":"ml.m5.large","InitialVariantWeight":1,"VolumeSizeInGB":64,"ModelDataDownloadTimeoutInSeconds":1800,"ContainerStartupHealthCheckTimeoutInSeconds":600}]})"},
      {"AddTags",
       [&](Sagemaker& s) {
         return s.AddTags(ctx_, "arn:aws:sagemaker:eu-west-1:123456789012:endpoint/churn-prod",
                          {{"team", "risk"}, {"cost-centre", "4711"}});
       },
       "AddTags",
       R"({"ResourceArn":"arn:aws:sagemaker:eu-west-1:123456789012:endpoint/churn-prod","Tags":[{"Key":"team","Value":"risk"},{"Key":"cost-centre","Value":"4711"}]})"},
      {"DescribeEndpoint",
       [&](Sagemaker& s) { return Drop(s.DescribeEndpoint(ctx_, {"churn-prod"})); },
       "DescribeEndpoint", R"({"EndpointName":"churn-prod"})"},
      {"DescribeModel", [&](Sagemaker& s) { return Drop(s.DescribeModel(ctx_, {"churn-4f2a"})); },
       "DescribeModel", R"({"ModelName":"churn-4f2a"})"},
      {"DescribeEndpointConfig",
       [&](Sagemaker& s) { return Drop(s.DescribeEndpointConfig(ctx_, {"churn-prod-4f2a"})); },
       "DescribeEndpointConfig", R"({"EndpointConfigName":"churn-prod-4f2a"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SagemakerImpl gateway = Gateway({arns});
    auto status = c.call(gateway);
    ASSERT_TRUE(status) << status.error().message();
    ASSERT_EQ(fake_->calls.size(), 1u);
    EXPECT_EQ(fake_->calls[0].operation, c.operation);
    EXPECT_EQ(fake_->calls[0].body, c.body);
  }
}

TEST(SagemakerRecordsTest, WeightsAreFloat32InShortestFormAndMustBeFinite) {
  CreateEndpointConfigInput mci;
  mci.EndpointConfigName = "c";
  mci.ProductionVariants = {ProductionVariant{"A", std::nullopt, std::nullopt, std::nullopt, 0.1f},
                            ProductionVariant{"B"}};
  EXPECT_EQ(
      *SerializeCreateEndpointConfigInput(mci),
      R"({"EndpointConfigName":"c","ProductionVariants":[{"VariantName":"A","InitialVariantWeight":0.1},{"VariantName":"B"}]})");
  mci.ProductionVariants[0].InitialVariantWeight = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(SerializeCreateEndpointConfigInput(mci));
}

TEST_F(GatewayTest, HandsBackTheValuesCallersRead) {
  SagemakerImpl gateway = Gateway({
      json{{"ModelArn", "arn:model"}},
      json{{"EndpointConfigArn", "arn:config"}},
      json::parse(R"({"ModelPackageSummaryList":[
        {"ModelPackageArn":"arn:pkg/8","ModelPackageVersion":8,"ModelApprovalStatus":"Approved",
         "CreationTime":1700000000.5},
        {"ModelPackageGroupName":"churn"}]})"),
      json::parse(R"({"Endpoints":[
        {"EndpointName":"churn-prod","EndpointArn":"arn:e1","EndpointStatus":"InService"},
        {"EndpointName":"old-churn-prod","EndpointArn":"arn:e2","EndpointStatus":"Failed"}],
        "NextToken":"page2"})"),
      json::parse(R"({"EndpointArn":"arn:e1","EndpointStatus":"UpdateRollbackFailed",
        "EndpointConfigName":"churn-prod-4f2a","FailureReason":"Image not found"})"),
      json::parse(R"({"EndpointArn":"arn:e1","EndpointStatus":"Creating"})"),
      json::parse(R"({"EndpointArn":"arn:e1","EndpointStatus":"Updating",
        "EndpointConfigName":"churn-prod-old",
        "PendingDeploymentSummary":{"EndpointConfigName":"churn-prod-new","StartTime":1.5,
          "ProductionVariants":[
            {"VariantName":"AllTraffic","VariantStatus":[
              {"Status":"Baking","StatusMessage":"Baking for 600 s","StartTime":2.5},
              {"StatusMessage":"a phase without its status"}, 7]},
            "not a variant"]}})"),
      json::parse(R"({"EndpointArn":"arn:e1","EndpointStatus":"Updating",
        "PendingDeploymentSummary":{"ProductionVariants":[]}})"),
      json::parse(R"({"ModelPackageSummaryList":[]})"),
  });
  EXPECT_EQ(*gateway.CreateModel(ctx_, ModelInput()), "arn:model");
  EXPECT_EQ(*gateway.CreateEndpointConfig(ctx_, ConfigInput()), "arn:config");

  auto packages = gateway.ListModelPackagesSortedByLatestCreationTime(ctx_, "churn");
  ASSERT_TRUE(packages);
  ASSERT_EQ(packages->size(), 2u);
  EXPECT_EQ((*packages)[0].ModelPackageArn, "arn:pkg/8");
  EXPECT_EQ((*packages)[0].ModelPackageVersion, 8);
  EXPECT_EQ((*packages)[1].ModelPackageArn, std::nullopt);
  EXPECT_EQ((*packages)[1].ModelPackageVersion, std::nullopt);

  auto page = gateway.ListEndpointsWithEndpointNameContains(ctx_, "churn-prod", std::nullopt);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->Endpoints.size(), 2u);
  EXPECT_EQ(page->Endpoints[1].EndpointName, "old-churn-prod");
  EXPECT_EQ(page->NextToken, "page2");

  auto failed = gateway.DescribeEndpoint(ctx_, {"churn-prod"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->EndpointStatus, "UpdateRollbackFailed");
  EXPECT_EQ(failed->EndpointArn, "arn:e1");
  EXPECT_EQ(failed->EndpointConfigName, "churn-prod-4f2a");
  EXPECT_EQ(failed->FailureReason, "Image not found");
  auto creating = gateway.DescribeEndpoint(ctx_, {"churn-prod"});
  ASSERT_TRUE(creating);
  EXPECT_EQ(creating->FailureReason, std::nullopt);
  EXPECT_EQ(creating->PendingDeploymentSummary, std::nullopt);
  // A deployment under way: its configuration and each variant's phases with a status.
  auto updating = gateway.DescribeEndpoint(ctx_, {"churn-prod"});
  ASSERT_TRUE(updating);
  ASSERT_TRUE(updating->PendingDeploymentSummary);
  EXPECT_EQ(updating->PendingDeploymentSummary->EndpointConfigName, "churn-prod-new");
  ASSERT_EQ(updating->PendingDeploymentSummary->ProductionVariants.size(), 1u);
  const auto& variant = updating->PendingDeploymentSummary->ProductionVariants[0];
  EXPECT_EQ(variant.VariantName, "AllTraffic");
  ASSERT_EQ(variant.VariantStatus.size(), 1u);
  EXPECT_EQ(variant.VariantStatus[0].Status, "Baking");
  EXPECT_EQ(variant.VariantStatus[0].StatusMessage, "Baking for 600 s");
  // Without the configuration's name there is nothing to tell a caller.
  auto unnamed = gateway.DescribeEndpoint(ctx_, {"churn-prod"});
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->PendingDeploymentSummary, std::nullopt);

  auto none = gateway.ListModelPackagesSortedByLatestCreationTime(ctx_, "churn");
  ASSERT_TRUE(none);  // an empty list is the caller's to judge
  EXPECT_THAT(*none, IsEmpty());
  EXPECT_THAT(Messages(), IsEmpty());
}

// The describe answers as SageMaker sends them, with members we do not read left in.
TEST_F(GatewayTest, DescribesReadWhatAModelServesAndTheVariants) {
  SagemakerImpl gateway = Gateway({
      json::parse(R"({"ModelName":"churn-4f2a","PrimaryContainer":{},"VpcConfig":{},
        "Containers":[{"ModelPackageName":"arn:pkg/7","Environment":{}}],
        "ExecutionRoleArn":"arn:role","CreationTime":1700000000.5,
        "ModelArn":"arn:model","EnableNetworkIsolation":false})"),
      json::parse(R"({"ModelArn":"arn:model","PrimaryContainer":{"Image":"repo/img:1",
        "Mode":"SingleModel"},"Containers":[{"Image":"a"},"not a container"]})"),
      json::parse(R"({"EndpointConfigName":"churn-prod-4f2a","EndpointConfigArn":"arn:config",
        "ProductionVariants":[{"VariantName":"AllTraffic","ModelName":"churn-4f2a",
          "InitialInstanceCount":2,"InstanceType":"ml.m5.large","InitialVariantWeight":1.0,
          "VolumeSizeInGB":4},
         {"VariantName":"Odd","InitialInstanceCount":4294967296,"InitialVariantWeight":1e40},
         7],
        "DataCaptureConfig":{},"CreationTime":1700000000.5})"),
  });
  auto plain = gateway.DescribeModel(ctx_, {"churn-4f2a"});
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->ModelArn, "arn:model");
  EXPECT_EQ(plain->PrimaryContainer, std::nullopt);  // the empty object means none
  ASSERT_EQ(plain->Containers.size(), 1u);
  EXPECT_EQ(plain->Containers[0].ModelPackageName, "arn:pkg/7");
  EXPECT_EQ(plain->Containers[0].Image, std::nullopt);
  EXPECT_EQ(plain->ExecutionRoleArn, "arn:role");

  auto hand_made = gateway.DescribeModel(ctx_, {"churn-4f2a"});
  ASSERT_TRUE(hand_made) << hand_made.error().message();
  ASSERT_TRUE(hand_made->PrimaryContainer.has_value());
  EXPECT_EQ(hand_made->PrimaryContainer->Image, "repo/img:1");
  ASSERT_EQ(hand_made->Containers.size(), 2u);  // an unreadable entry still counts
  EXPECT_EQ(hand_made->Containers[1].Image, std::nullopt);
  EXPECT_EQ(hand_made->ExecutionRoleArn, std::nullopt);

  auto config = gateway.DescribeEndpointConfig(ctx_, {"churn-prod-4f2a"});
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->EndpointConfigArn, "arn:config");
  ASSERT_EQ(config->ProductionVariants.size(), 3u);
  const ProductionVariant& first = config->ProductionVariants[0];
  EXPECT_EQ(first.VariantName, "AllTraffic");
  EXPECT_EQ(first.ModelName, "churn-4f2a");
  EXPECT_EQ(first.InitialInstanceCount, 2);
  EXPECT_EQ(first.InstanceType, "ml.m5.large");
  EXPECT_EQ(first.InitialVariantWeight, 1.0f);
  // Values no int32 or float can hold are not read as some other value.
  EXPECT_EQ(config->ProductionVariants[1].InitialInstanceCount, std::nullopt);
  EXPECT_EQ(config->ProductionVariants[1].InitialVariantWeight, std::nullopt);
  EXPECT_EQ(config->ProductionVariants[2].VariantName, "");
  EXPECT_THAT(Messages(), IsEmpty());
}

struct FailureCase {
  const char* name;
  json answer;
  std::function<base::Status(Sagemaker&)> call;
  const char* error;
};

TEST_F(GatewayTest, OwnErrorsAreFixedTextsAndWriteNothing) {
  auto model = [&](Sagemaker& s) { return Drop(s.CreateModel(ctx_, ModelInput())); };
  auto config = [&](Sagemaker& s) { return Drop(s.CreateEndpointConfig(ctx_, ConfigInput())); };
  auto packages = [&](Sagemaker& s) {
    return Drop(s.ListModelPackagesSortedByLatestCreationTime(ctx_, "g"));
  };
  auto endpoints = [&](Sagemaker& s) {
    return Drop(s.ListEndpointsWithEndpointNameContains(ctx_, "e", std::nullopt));
  };
  auto update = [&](Sagemaker& s) { return s.UpdateEndoint(ctx_, "e", "c", {}); };
  auto create = [&](Sagemaker& s) { return s.CreateEndpoint(ctx_, "e", "c"); };
  auto describe = [&](Sagemaker& s) { return Drop(s.DescribeEndpoint(ctx_, {"e"})); };
  auto model_info = [&](Sagemaker& s) { return Drop(s.DescribeModel(ctx_, {"m"})); };
  auto config_info = [&](Sagemaker& s) { return Drop(s.DescribeEndpointConfig(ctx_, {"c"})); };
  const json status_only = {{"EndpointStatus", "InService"}};
  const FailureCase cases[] = {
      {"CreateModel nil", nullptr, model, "internal: CreateModel output is nil"},
      {"CreateModel no ARN", json::object(), model,
       "internal: CreateModel nil model ARN was returned"},
      {"CreateEndpointConfig nil", nullptr, config, "internal: CreateEndpointConfig output is nil"},
      {"CreateEndpointConfig no ARN",
       {{"EndpointConfigArn", nullptr}},
       config,
       "internal: CreateEndpointConfig nil endoint config ARN was returned"},
      {"ListModelPackages nil", nullptr, packages, "internal: ListModelPackages output is nil"},
      {"ListEndpoints nil", json::array(), endpoints, "internal: ListEndpoints output is nil"},
      {"UpdateEndoint nil", nullptr, update, "internal: UpdateEndoint output is nil"},
      {"UpdateEndoint no ARN", json::object(), update,
       "internal: UpdateEndoint answer has no EndpointArn"},
      {"CreateEndpoint nil", nullptr, create, "internal: CreateEndpoint output is nil"},
      {"CreateEndpoint no ARN", json::object(), create,
       "internal: CreateEndpoint answer has no EndpointArn"},
      {"DescribeEndpoint nil", nullptr, describe, "internal: DescribeEndpoint output is nil"},
      {"DescribeEndpoint status without ARN", status_only, describe,
       "internal: DescribeEndpoint nil endrointARN was returned"},
      {"DescribeModel nil", nullptr, model_info, "internal: DescribeModel output is nil"},
      {"DescribeModel no ARN",
       {{"ModelName", "m"}, {"ExecutionRoleArn", "r"}},
       model_info,
       "internal: DescribeModel nil model ARN was returned"},
      {"DescribeEndpointConfig nil", "text", config_info,
       "internal: DescribeEndpointConfig output is nil"},
      {"DescribeEndpointConfig no ARN",
       {{"EndpointConfigName", "c"}, {"ProductionVariants", json::array()}},
       config_info,
       "internal: DescribeEndpointConfig nil endpoint config ARN was returned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SagemakerImpl gateway = Gateway({c.answer});
    auto status = c.call(gateway);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
    EXPECT_EQ(status.error().cause(), nullptr);
  }
  EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(GatewayTest, ClientErrorsPassUpUnchanged) {
  const base::Error cause(
      "SageMaker UpdateEndpoint failed: HTTP 400, request ID r, "
      "ValidationException: Could not find endpoint \"churn-prod\".",
      base::ErrorKind::kTimeout);
  SagemakerImpl gateway = Gateway({base::Fail(cause)});
  auto update = gateway.UpdateEndoint(ctx_, "churn-prod", "c", {});
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().message(), cause.message());
  EXPECT_TRUE(update.error().Is(base::ErrorKind::kTimeout));
  auto model = gateway.CreateModel(ctx_, ModelInput());
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().message(), cause.message());
  EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(GatewayTest, EndpointChangesWriteTheirArn) {
  SagemakerImpl gateway =
      Gateway({json{{"EndpointArn", "arn:aws:sagemaker:eu-west-1:1:endpoint/a"}},
               json{{"EndpointArn", "arn:aws:sagemaker:eu-west-1:1:endpoint/b"}}});
  ASSERT_TRUE(gateway.CreateEndpoint(ctx_, "a", "c"));
  ASSERT_TRUE(gateway.UpdateEndoint(ctx_, "b", "c", {}));
  EXPECT_THAT(Messages(),
              ElementsAre("Creating endpoint ARN: arn:aws:sagemaker:eu-west-1:1:endpoint/a",
                          "Updating endpoint ARN: arn:aws:sagemaker:eu-west-1:1:endpoint/b"));
}

constexpr char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJyZXBvIn0.c2lnbmF0dXJl";
constexpr char kRole[] = "arn:aws:iam::123456789012:role/deploy";

std::string StsAnswer(base::SysNanos expires) {
  return R"(<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>
<AccessKeyId>ASIAFROMSTS</AccessKeyId><SecretAccessKey>sts-secret</SecretAccessKey>
<SessionToken>sts-session</SessionToken><Expiration>)" +
         base::FormatRfc3339Nano(base::Instant::Utc(expires)) +
         "</Expiration></Credentials></AssumeRoleWithWebIdentityResult>"
         "</AssumeRoleWithWebIdentityResponse>";
}

// NewSagemaker over a fake network: the environment points both services at one address.
class NewSagemakerTest : public ::testing::Test {
 protected:
  base::Result<std::unique_ptr<Sagemaker>> Build(std::map<std::string, std::string> env) {
    env.emplace("AWS_CONFIG_FILE", "/nonexistent/config");
    env.emplace("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials");
    return NewSagemaker(ctx_, "eu-west-1", kRole, kToken,
                        SagemakerDeps{base::MapEnv({env.begin(), env.end()}), transport_, &clock_,
                                      [] { return 0.0; }});
  }
  // Answers STS by its form body and SageMaker by its target.
  void Serve() {
    transport_->Push([this](const http::Request& r) -> testsupport::FakeTransport::Answer {
      if (http::FindHeader(r.headers, "X-Amz-Target") == nullptr) {
        if (sts_error) return testsupport::FakeTransport::Reply(400, *sts_error);
        return testsupport::FakeTransport::Reply(200, StsAnswer(clock_.Now() + 1h));
      }
      return testsupport::FakeTransport::Reply(
          200, R"({"EndpointArn":"arn:e","EndpointStatus":"Creating"})");
    });
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> out;
    for (const auto& r : transport_->requests()) {
      const std::string* target = http::FindHeader(r.headers, "X-Amz-Target");
      out.push_back(target ? *target : "STS " + r.url);
    }
    return out;
  }

  const base::Context ctx_ = base::Context::Background();
  std::shared_ptr<testsupport::FakeTransport> transport_ =
      std::make_shared<testsupport::FakeTransport>();
  testsupport::FakeClock clock_;
  std::optional<std::string> sts_error;
};

TEST_F(NewSagemakerTest, ConfigurationErrorIsReturnedUnchanged) {
  auto gateway = Build({{"AWS_PROFILE", "missing"}});
  ASSERT_FALSE(gateway);
  EXPECT_THAT(gateway.error().message(),
              HasSubstr("AWS shared configuration: profile \"missing\" named by AWS_PROFILE"));
}

TEST_F(NewSagemakerTest, ExchangesTheTokenOnFirstUseOnlyAndSignsWithTheRolesCredentials) {
  Serve();
  auto gateway = Build({{"AWS_ENDPOINT_URL", "http://127.0.0.1:4566/"}});
  ASSERT_TRUE(gateway) << gateway.error().message();
  EXPECT_TRUE(transport_->requests().empty());  // nothing sent while building

  ASSERT_TRUE((*gateway)->DescribeEndpoint(ctx_, {"e"}));
  ASSERT_TRUE((*gateway)->DescribeEndpoint(ctx_, {"e"}));
  EXPECT_THAT(Kinds(), ElementsAre("STS http://127.0.0.1:4566/", "SageMaker.DescribeEndpoint",
                                   "SageMaker.DescribeEndpoint"));
  const auto requests = transport_->requests();
  EXPECT_THAT(requests[0].body, HasSubstr("RoleSessionName=assume-role&WebIdentityToken=eyJ"));
  EXPECT_THAT(*http::FindHeader(requests[1].headers, "Authorization"),
              HasSubstr("Credential=ASIAFROMSTS/20231114/eu-west-1/sagemaker/aws4_request"));
  EXPECT_EQ(*http::FindHeader(requests[1].headers, "X-Amz-Security-Token"), "sts-session");

  // 50 minutes on, 10 before the hour-long credentials run out, the same token goes to STS again.
  clock_.Advance(50min);
  ASSERT_TRUE((*gateway)->DescribeEndpoint(ctx_, {"e"}));
  ASSERT_TRUE((*gateway)->DescribeEndpoint(ctx_, {"e"}));
  const auto after = transport_->requests();
  ASSERT_EQ(after.size(), 6u);
  EXPECT_EQ(http::FindHeader(after[3].headers, "X-Amz-Target"), nullptr);
  EXPECT_EQ(after[3].body, requests[0].body);
}

struct VariantCase {
  const char* name;
  std::map<std::string, std::string> env;
  const char* sts;
  const char* sagemaker;
};

TEST_F(NewSagemakerTest, FipsAndDualStackSettingsChooseTheDefaultEndpoints) {
  const VariantCase cases[] = {
      {"FIPS",
       {{"AWS_USE_FIPS_ENDPOINT", "true"}},
       "https://sts-fips.eu-west-1.amazonaws.com/",
       "https://api-fips.sagemaker.eu-west-1.amazonaws.com/"},
      {"FIPS and dual-stack",
       {{"AWS_USE_FIPS_ENDPOINT", "true"}, {"AWS_USE_DUALSTACK_ENDPOINT", "true"}},
       "https://sts-fips.eu-west-1.api.aws/",
       "https://api.sagemaker-fips.eu-west-1.api.aws/"},
      {"a configured URL stands as it is",
       {{"AWS_USE_FIPS_ENDPOINT", "true"}, {"AWS_ENDPOINT_URL_STS", "http://sts.local"}},
       "http://sts.local/",
       "https://api-fips.sagemaker.eu-west-1.amazonaws.com/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport_ = std::make_shared<testsupport::FakeTransport>();
    Serve();
    auto gateway = Build(c.env);
    ASSERT_TRUE(gateway) << gateway.error().message();
    ASSERT_TRUE((*gateway)->DescribeEndpoint(ctx_, {"e"}));
    const auto requests = transport_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, c.sts);
    EXPECT_EQ(requests[1].url, c.sagemaker);
  }
}

TEST_F(NewSagemakerTest, FailedExchangeIsTheOperationsErrorWithoutTheToken) {
  sts_error = R"(<ErrorResponse><Error><Code>InvalidIdentityToken</Code>
<Message>Incorrect token audience</Message></Error><RequestId>rid</RequestId></ErrorResponse>)";
  Serve();
  auto gateway = Build({{"AWS_ENDPOINT_URL_STS", "http://sts.local"},
                        {"AWS_ENDPOINT_URL_SAGEMAKER", "http://sm.local"}});
  ASSERT_TRUE(gateway);
  auto status = (*gateway)->CreateEndpoint(ctx_, "e", "c");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            std::string("could not get AWS credentials: web identity role ") + kRole +
                ": STS AssumeRoleWithWebIdentity failed: HTTP 400, request ID rid, "
                "InvalidIdentityToken: Incorrect token audience");
  EXPECT_THAT(Kinds(), ElementsAre("STS http://sts.local/"));
}

struct SilentPeerCase {
  const char* name;
  std::map<std::string, std::string> env;
  bool sts_silent;  // else SageMaker is
  std::vector<std::string> kinds;
};

// A peer that never answers costs each attempt its whole time limit, so the number of attempts is
// what bounds a step against a dead network: three unless AWS_MAX_ATTEMPTS says otherwise (the
// end-to-end tests of such peers run with one, so that they take 30 s and not 90).
TEST_F(NewSagemakerTest, PeerThatNeverAnswersGetsThreeAttemptsUnlessConfigured) {
  const std::string sts = "STS http://127.0.0.1:4566/";
  const std::string describe = "SageMaker.DescribeEndpoint";
  const SilentPeerCase cases[] = {
      {"STS, by default", {}, true, {sts, sts, sts}},
      {"STS, AWS_MAX_ATTEMPTS=1", {{"AWS_MAX_ATTEMPTS", "1"}}, true, {sts}},
      {"SageMaker, by default", {}, false, {sts, describe, describe, describe}},
      {"SageMaker, AWS_MAX_ATTEMPTS=1", {{"AWS_MAX_ATTEMPTS", "1"}}, false, {sts, describe}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport_ = std::make_shared<testsupport::FakeTransport>();
    transport_->Push([&](const http::Request& r) -> testsupport::FakeTransport::Answer {
      const bool to_sts = http::FindHeader(r.headers, "X-Amz-Target") == nullptr;
      if (to_sts == c.sts_silent) {
        return base::Fail(base::Error("Timeout was reached", base::ErrorKind::kTimeout));
      }
      if (to_sts) return testsupport::FakeTransport::Reply(200, StsAnswer(clock_.Now() + 1h));
      return testsupport::FakeTransport::Reply(200, R"({"EndpointStatus":"InService"})");
    });
    auto env = c.env;
    env.emplace("AWS_ENDPOINT_URL", "http://127.0.0.1:4566/");
    auto gateway = Build(env);
    ASSERT_TRUE(gateway) << gateway.error().message();
    auto described = (*gateway)->DescribeEndpoint(ctx_, {"e"});
    ASSERT_FALSE(described);
    EXPECT_THAT(described.error().message(), HasSubstr("Timeout was reached"));
    EXPECT_EQ(Kinds(), c.kinds);
  }
}

// The gateway's own transport, seen from a loopback server: STS and SageMaker share one kept-alive
// connection, the proxy settings of the process apply, and AWS_CA_BUNDLE is the trust store.
// (The 30 s limit of an attempt is the faults test's, against a peer that never answers.)
class AwsTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = fixtures::ReleaseTrackerServer::Start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    // libcurl reads the proxy settings from the process itself.
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"}) {
      process_env_.Unset(name);
    }
  }

  base::Status CreateEndpoint(const std::string& endpoint_url, const std::string& ca_bundle = "") {
    std::map<std::string, std::string, std::less<>> env = {
        {"AWS_CONFIG_FILE", "/nonexistent/config"},
        {"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials"},
        {"AWS_ENDPOINT_URL", endpoint_url},
        {"AWS_MAX_ATTEMPTS", "1"}};
    if (!ca_bundle.empty()) env["AWS_CA_BUNDLE"] = ca_bundle;
    auto gateway = NewSagemaker(ctx_, "eu-west-1", kRole, kToken, base::MapEnv(env));
    if (!gateway) return std::unexpected(gateway.error());
    return (*gateway)->CreateEndpoint(ctx_, "churn-prod", "churn-prod-7");
  }
  void ScriptExchangeAndCreation() {
    server_->Script(
        {{.body = StsAnswer(base::SysNanos(std::chrono::seconds(4'000'000'000))),
          .content_type = "text/xml"},
         {.body = R"({"EndpointArn":"arn:e"})", .content_type = "application/x-amz-json-1.1"}});
  }

  const base::Context ctx_ = base::Context::Background();
  std::unique_ptr<fixtures::ReleaseTrackerServer> server_;
  testsupport::ScopedEnv process_env_;
  testsupport::DefaultLoggerCapture plain_;  // the step's messages
};

TEST_F(AwsTransportTest, ExchangeAndOperationShareOneKeptAliveConnection) {
  ScriptExchangeAndCreation();
  ASSERT_TRUE(CreateEndpoint(server_->BaseURL()));
  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[1].Header("X-Amz-Target"), "SageMaker.CreateEndpoint");
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
  EXPECT_EQ(requests[1].Header("Connection"), std::nullopt);
}

TEST_F(AwsTransportTest, ProxyOfTheProcessEnvironmentIsUsed) {
  process_env_.Set("http_proxy", server_->BaseURL());
  ScriptExchangeAndCreation();
  ASSERT_TRUE(CreateEndpoint("http://sagemaker.proxied.invalid"));
  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  // A proxy is sent the whole URL.
  EXPECT_EQ(requests[0].target, "http://sagemaker.proxied.invalid/");
  EXPECT_EQ(requests[1].target, "http://sagemaker.proxied.invalid/");
}

TEST_F(AwsTransportTest, CaBundleIsTheTrustStore) {
  const testsupport::TempFile bundleFile("not-a-ca-bundle.pem", "not a certificate\n");
  const std::string& bundle = bundleFile.path();
  // Over https to a server that speaks plain HTTP: with the system's roots the handshake fails;
  // with a bundle that holds no certificate, loading the bundle does first.
  const std::string url = "https://127.0.0.1:" + std::to_string(server_->port());
  auto with_system_roots = CreateEndpoint(url);
  auto with_bundle = CreateEndpoint(url, bundle);
  ASSERT_FALSE(with_system_roots);
  ASSERT_FALSE(with_bundle);
  EXPECT_NE(with_system_roots.error().message(), with_bundle.error().message());
  EXPECT_THAT(with_bundle.error().message(), HasSubstr("certificate file: " + bundle));
}

// The operations that clean up after a deployment, each body exactly as the service model's
// input shape has it (the emulator checks them too).
TEST_F(GatewayTest, CleaningUpOperationsSendTheirFieldsAndReadTheirAnswers) {
  const std::string arn = "arn:aws:sagemaker:eu-west-1:123456789012:endpoint-config/churn-p1-prod";
  SagemakerImpl gateway = Gateway({
      json::parse(R"({"EndpointConfigs":[
        {"EndpointConfigName":"churn-p2-prod","EndpointConfigArn":"arn:p2",
         "CreationTime":1797760802.25},
        {"EndpointConfigName":"churn-p1-prod","CreationTime":"2026-12-20"},
        {"EndpointConfigArn":"arn:nameless"}, "not an entry"],
        "NextToken":"tok/2=="})"),
      json::parse(R"({"EndpointConfigs":[],"NextToken":""})"),
      json::parse(R"({"Tags":[{"Key":"pelorin/version","Value":"churn-prod-7"},{"Key":"k"},
        {"Value":"keyless"}, 3],"NextToken":"t2"})"),
      json::object(),
      nullptr,  // a delete's empty answer
      json::object(),
  });
  auto first = gateway.ListEndpointConfigs(ctx_, "churn-", std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->EndpointConfigs.size(), 2u);
  EXPECT_EQ(first->EndpointConfigs[0].EndpointConfigName, "churn-p2-prod");
  EXPECT_EQ(first->EndpointConfigs[0].EndpointConfigArn, "arn:p2");
  EXPECT_EQ(first->EndpointConfigs[0].CreationTime, 1797760802.25);
  EXPECT_EQ(first->EndpointConfigs[1].EndpointConfigArn, "");
  EXPECT_EQ(first->EndpointConfigs[1].CreationTime, std::nullopt);
  EXPECT_EQ(first->NextToken, "tok/2==");
  auto last = gateway.ListEndpointConfigs(ctx_, "churn-", "tok/2==");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->NextToken, std::nullopt);

  auto tags = gateway.ListTags(ctx_, arn, std::nullopt);
  ASSERT_TRUE(tags) << tags.error().message();
  ASSERT_EQ(tags->Tags.size(), 2u);
  EXPECT_EQ(tags->Tags[0].Value, "churn-prod-7");
  EXPECT_EQ(tags->Tags[1].Key, "k");
  EXPECT_EQ(tags->Tags[1].Value, "");
  EXPECT_EQ(tags->NextToken, "t2");
  auto more = gateway.ListTags(ctx_, arn, "t2");
  ASSERT_TRUE(more);
  EXPECT_THAT(more->Tags, IsEmpty());

  EXPECT_TRUE(gateway.DeleteEndpointConfig(ctx_, "churn-p1-prod"));
  EXPECT_TRUE(gateway.DeleteModel(ctx_, "churn-p1"));

  std::vector<std::string> sent;
  for (const auto& call : fake_->calls) sent.push_back(call.operation + " " + call.body);
  EXPECT_THAT(
      sent,
      ElementsAre(
          R"(ListEndpointConfigs {"SortBy":"CreationTime","SortOrder":"Descending","MaxResults":100,"NameContains":"churn-"})",
          R"(ListEndpointConfigs {"SortBy":"CreationTime","SortOrder":"Descending","NextToken":"tok/2==","MaxResults":100,"NameContains":"churn-"})",
          "ListTags {\"ResourceArn\":\"" + arn + "\"}",
          "ListTags {\"ResourceArn\":\"" + arn + "\",\"NextToken\":\"t2\"}",
          R"(DeleteEndpointConfig {"EndpointConfigName":"churn-p1-prod"})",
          R"(DeleteModel {"ModelName":"churn-p1"})"));

  SagemakerImpl broken = Gateway({json::array()});
  auto nil = broken.ListEndpointConfigs(ctx_, "churn-", std::nullopt);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().message(), "internal: ListEndpointConfigs output is nil");
  EXPECT_EQ(broken.ListTags(ctx_, arn, std::nullopt).error().message(),
            "internal: ListTags output is nil");
  const base::Error refusal("SageMaker DeleteModel failed: HTTP 400, AccessDeniedException: no");
  SagemakerImpl refused = Gateway({base::Fail(refusal)});
  auto deleted = refused.DeleteModel(ctx_, "churn-p1");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), refusal.message());
  EXPECT_THAT(Messages(), IsEmpty());
}

}  // namespace
}  // namespace plrai::client
