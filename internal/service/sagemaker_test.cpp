// Tests of the plain deployment steps over a fake gateway and clock: the requests they send, the
// reuse of what a run made already, the poll and each way it ends, and the console links.
#include "internal/service/sagemaker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/aws/api_error.hpp"
#include "internal/base/env.hpp"
#include "internal/client/autoscaling.hpp"
#include "internal/client/sagemaker_impl.hpp"
#include "internal/logging/default_logger.hpp"
#include "tests/support/default_logger_capture.hpp"
#include "tests/support/fake_clock.hpp"

namespace plrai::service {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Env = std::map<std::string, std::string, std::less<>>;
using namespace std::chrono_literals;

// A gateway that records every call as one line and answers from scripts.
class FakeGateway : public client::Sagemaker {
 public:
  std::vector<std::string> calls;
  base::Result<std::vector<client::ModelPackageSummary>> packages =
      std::vector<client::ModelPackageSummary>{
          {"churn", 7, "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7",
           "Completed", "Approved"}};
  std::optional<client::CreateModelInput> model;
  std::optional<client::CreateEndpointConfigInput> config;
  base::Result<std::string> create_answer = std::string("arn:created");
  // One page per ListEndpoints call, in order; past the end, an empty last page.
  std::vector<client::ListEndpointsPage> pages;
  base::Status upsert_answer;
  // One answer per DescribeEndpoint call; the last one repeats.
  std::vector<base::Result<client::DescribeEndpointResult>> described;
  // Called with the 1-based call number; false: the request fails with the context's error, as
  // one abandoned in flight does.
  std::function<bool(int)> on_describe;
  base::Result<client::DescribeModelResult> described_model = base::Fail("no model script");
  base::Result<client::DescribeEndpointConfigResult> described_config =
      base::Fail("no configuration script");
  // Answers of DescribeEndpointConfig by name, before `described_config`.
  std::map<std::string, client::DescribeEndpointConfigResult> configs;
  // Answers of DescribeModel by name, before `described_model`.
  std::map<std::string, client::DescribeModelResult> models;
  // One page per paged ListModelPackages call, in order; past the end, an empty last page.
  std::vector<client::ModelPackagesPage> packagePages;
  base::Status add_tags_answer;

  base::Status CreateEndpoint(const base::Context&, std::string_view endpointName,
                              std::string_view endpointConfigName) override {
    calls.push_back(fmt::format("CreateEndpoint {} {}", endpointName, endpointConfigName));
    return upsert_answer;
  }
  base::Result<std::string> CreateEndpointConfig(
      const base::Context&, const client::CreateEndpointConfigInput& mci) override {
    calls.push_back("CreateEndpointConfig " + mci.EndpointConfigName);
    config = mci;
    return create_answer;
  }
  base::Result<std::string> CreateModel(const base::Context&,
                                        const client::CreateModelInput& mi) override {
    calls.push_back("CreateModel " + mi.ModelName);
    model = mi;
    return create_answer;
  }
  base::Result<client::DescribeEndpointResult> DescribeEndpoint(
      const base::Context& ctx, const client::DescribeEndpointInput& dei) override {
    calls.push_back("DescribeEndpoint " + dei.EndpointName);
    const int n = ++describes_;
    if (on_describe && !on_describe(n)) return base::Fail(*ctx.Err());
    if (described.empty()) return base::Fail("no script");
    return described[std::min<size_t>(n - 1, described.size() - 1)];
  }
  base::Result<client::DescribeEndpointConfigResult> DescribeEndpointConfig(
      const base::Context&, const client::DescribeEndpointConfigInput& deci) override {
    calls.push_back("DescribeEndpointConfig " + deci.EndpointConfigName);
    if (auto it = configs.find(deci.EndpointConfigName); it != configs.end()) return it->second;
    return described_config;
  }
  base::Result<client::DescribeModelResult> DescribeModel(
      const base::Context&, const client::DescribeModelInput& dmi) override {
    calls.push_back("DescribeModel " + dmi.ModelName);
    if (auto it = models.find(dmi.ModelName); it != models.end()) return it->second;
    return described_model;
  }
  base::Result<client::ListEndpointsPage> ListEndpointsWithEndpointNameContains(
      const base::Context& ctx, std::string_view EndpointNameContains,
      const std::optional<std::string>& nextToken) override {
    calls.push_back(
        fmt::format("ListEndpoints {} {}", EndpointNameContains, nextToken.value_or("-")));
    if (auto err = ctx.Err()) return base::Fail(*err);
    if (lists_ >= pages.size()) return client::ListEndpointsPage{};
    return pages[lists_++];
  }
  base::Result<std::vector<client::ModelPackageSummary>>
  ListModelPackagesSortedByLatestCreationTime(const base::Context&,
                                              std::string_view modelPackageGroupName) override {
    calls.push_back(fmt::format("ListModelPackages {}", modelPackageGroupName));
    return packages;
  }
  base::Result<client::ModelPackagesPage> ListModelPackages(
      const base::Context&, std::string_view modelPackageGroupName,
      const std::optional<std::string>& nextToken) override {
    calls.push_back(
        fmt::format("ListModelPackages {} {}", modelPackageGroupName, nextToken.value_or("-")));
    if (packageLists_ >= packagePages.size()) return client::ModelPackagesPage{};
    return packagePages[packageLists_++];
  }
  base::Status UpdateEndoint(const base::Context&, std::string_view endpointName,
                             std::string_view endpointConfigName,
                             const client::UpdateEndpointOptions& options) override {
    calls.push_back(fmt::format("UpdateEndpoint {} {}", endpointName, endpointConfigName));
    update_body = client::SerializeUpdateEndpointInput(endpointName, endpointConfigName, options);
    return upsert_answer;
  }
  std::string update_body;  // of the last UpdateEndpoint
  // The plain steps never clean up.
  base::Result<client::ListEndpointConfigsPage> ListEndpointConfigs(
      const base::Context&, std::string_view nameContains,
      const std::optional<std::string>&) override {
    calls.push_back(fmt::format("ListEndpointConfigs {}", nameContains));
    return base::Fail("not expected");
  }
  base::Result<client::ListTagsPage> ListTags(const base::Context&, std::string_view arn,
                                              const std::optional<std::string>&) override {
    calls.push_back(fmt::format("ListTags {}", arn));
    return base::Fail("not expected");
  }
  base::Status AddTags(const base::Context&, std::string_view arn,
                       const std::vector<client::Tag>& tags) override {
    std::string keys;
    for (const client::Tag& tag : tags) keys += " " + tag.Key + "=" + tag.Value;
    calls.push_back(fmt::format("AddTags {}{}", arn, keys));
    return add_tags_answer;
  }
  base::Status DeleteEndpointConfig(const base::Context&, std::string_view name) override {
    calls.push_back(fmt::format("DeleteEndpointConfig {}", name));
    return base::Fail("not expected");
  }
  base::Status DeleteModel(const base::Context&, std::string_view name) override {
    calls.push_back(fmt::format("DeleteModel {}", name));
    return base::Fail("not expected");
  }
  base::Status DeleteEndpoint(const base::Context&, std::string_view name) override {
    calls.push_back(fmt::format("DeleteEndpoint {}", name));
    return base::Fail("not expected");
  }
  base::Result<std::string> CreateInferenceComponent(
      const base::Context&, const client::CreateInferenceComponentInput& input) override {
    calls.push_back("CreateInferenceComponent " + input.InferenceComponentName);
    return base::Fail("not expected");
  }
  base::Result<std::string> UpdateInferenceComponent(
      const base::Context&, const client::UpdateInferenceComponentInput& input) override {
    calls.push_back("UpdateInferenceComponent " + input.InferenceComponentName);
    return base::Fail("not expected");
  }
  base::Result<client::DescribeInferenceComponentResult> DescribeInferenceComponent(
      const base::Context&, std::string_view name) override {
    calls.push_back("DescribeInferenceComponent " + std::string(name));
    return base::Fail("not expected");
  }
  base::Status DeleteInferenceComponent(const base::Context&, std::string_view name) override {
    calls.push_back("DeleteInferenceComponent " + std::string(name));
    return base::Fail("not expected");
  }
  base::Result<client::ListInferenceComponentsPage> ListInferenceComponents(
      const base::Context&, std::string_view name, const std::optional<std::string>&) override {
    calls.push_back("ListInferenceComponents " + std::string(name));
    return base::Fail("not expected");
  }

 private:
  int describes_ = 0;
  size_t lists_ = 0;
  size_t packageLists_ = 0;
};

client::DescribeEndpointResult Status(std::string status,
                                      std::optional<std::string> config = "churn-42-prod",
                                      std::optional<std::string> reason = std::nullopt) {
  return client::DescribeEndpointResult{
      std::move(status), "arn:aws:sagemaker:eu-west-1:123456789012:endpoint/churn-prod",
      std::move(config), std::move(reason)};
}

// The steps over a fake gateway and a fake clock, with the base stage as start-up leaves it and
// the stage variables of `env_`; captures the progress messages.
class SagemakerStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.ModelName = "churn";
    config_.RegionName = "eu-west-1";
    config_.RoleARN = "arn:aws:iam::123456789012:role/deploy";
    config_.WebIdentityToken = "oidc-token";
    config_.PLRPipelineID = "42";
    config_.ModelNameSuffix = "42";
  }

  SagemakerImpl Steps(testsupport::FakeClock* clock = nullptr) {
    return SagemakerImpl(gateway_, &config_, base::MapEnv(env_),
                         clock != nullptr ? *clock : clock_);
  }
  std::vector<std::string> Messages() const { return plain_->Messages(); }
  // Forgets the messages so far.
  void ClearMessages() {
    plain_.reset();
    plain_ = std::make_unique<testsupport::DefaultLoggerCapture>();
  }

  Env env_ = {{"DEPLOY_ENVIRONMENT", "prod"},       {"ENDPOINT_INSTANCE_TYPE", "ml.m5.large"},
              {"ENDPOINT_INSTANCE_COUNT", "2"},     {"PELORIN_PROJECT_ID", "project-1"},
              {"PELORIN_BUILD_NUM", "17"},          {"PELORIN_WORKFLOW_ID", "workflow-1"},
              {"PLR_RELEASE_INTEGRATION_TOKEN", ""}};
  std::shared_ptr<FakeGateway> gateway_ = std::make_shared<FakeGateway>();
  SagemakerConfig config_;
  testsupport::FakeClock clock_;
  const base::Context ctx_ = base::Context::Background();

 private:
  std::unique_ptr<testsupport::DefaultLoggerCapture> plain_ =
      std::make_unique<testsupport::DefaultLoggerCapture>();
};

TEST_F(SagemakerStepsTest, CreateModelFromTheNewestApprovedPackage) {
  gateway_->packages =
      std::vector<client::ModelPackageSummary>{{"churn", 9, "arn:pkg/9", std::nullopt, "Approved"},
                                               {"churn", 8, "arn:pkg/8", std::nullopt, "Approved"}};
  gateway_->create_answer = std::string("arn:aws:sagemaker:eu-west-1:123456789012:model/churn-42");
  ASSERT_TRUE(Steps().CreateModel(ctx_));
  EXPECT_THAT(gateway_->calls, ElementsAre("ListModelPackages churn", "CreateModel churn-42"));
  ASSERT_TRUE(gateway_->model);
  EXPECT_EQ(client::SerializeCreateModelInput(*gateway_->model),
            R"({"ModelName":"churn-42","Containers":[{"ModelPackageName":"arn:pkg/9"}],)"
            R"("ExecutionRoleArn":"arn:aws:iam::123456789012:role/deploy"})");
  EXPECT_THAT(
      Messages(),
      ElementsAre(
          "Created model with ARN: arn:aws:sagemaker:eu-west-1:123456789012:model/churn-42"));
}

TEST_F(SagemakerStepsTest, CreateEndpointConfigTagsInOrder) {
  struct Case {
    const char* name;
    Env ids;  // the three CI identifiers this step reads itself
    std::vector<client::Tag> tags;
  };
  const Case cases[] = {
      {"all set",
       {{"PELORIN_WORKFLOW_ID", "workflow-1"},
        {"PELORIN_BUILD_NUM", "17"},
        {"PELORIN_PROJECT_ID", "project-1"}},
       {{"pelorin/pipeline-id", "42"},
        {"pelorin/workflow-id", "workflow-1"},
        {"pelorin/job-number", "17"},
        {"pelorin/project-id", "project-1"},
        {"pelorin/version", "churn-prod-7"}}},
      {"none set",
       {},
       {{"pelorin/pipeline-id", "42"},
        {"pelorin/workflow-id", ""},
        {"pelorin/job-number", ""},
        {"pelorin/project-id", ""},
        {"pelorin/version", "churn-prod-7"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<FakeGateway>();
    env_ = {{"DEPLOY_ENVIRONMENT", "prod"},
            {"ENDPOINT_INSTANCE_TYPE", "ml.m5.large"},
            {"ENDPOINT_INSTANCE_COUNT", "2"}};
    env_.insert(c.ids.begin(), c.ids.end());
    gateway_->create_answer = std::string("arn:ec");
    ASSERT_TRUE(Steps().CreateEndpointConfig(ctx_));
    EXPECT_THAT(gateway_->calls,
                ElementsAre("ListModelPackages churn", "CreateEndpointConfig churn-42-prod"));
    ASSERT_TRUE(gateway_->config);
    const client::CreateEndpointConfigInput& mci = *gateway_->config;
    ASSERT_EQ(mci.Tags.size(), c.tags.size());
    for (size_t i = 0; i < c.tags.size(); ++i) {
      EXPECT_EQ(mci.Tags[i].Key, c.tags[i].Key);
      EXPECT_EQ(mci.Tags[i].Value, c.tags[i].Value);
    }
    client::CreateEndpointConfigInput untagged = mci;
    untagged.Tags.clear();
    EXPECT_EQ(
        client::SerializeCreateEndpointConfigInput(untagged).value(),
        R"({"EndpointConfigName":"churn-42-prod","ProductionVariants":[{"VariantName":"AllTraffic",)"
        R"("ModelName":"churn-42","InitialInstanceCount":2,"InstanceType":"ml.m5.large",)"
        R"("InitialVariantWeight":1}]})");
  }
  EXPECT_THAT(Messages(), ElementsAre("Created endpoint config ARN: arn:ec",
                                      "Created endpoint config ARN: arn:ec"));
}

// S3 bucket names run from 3 to 63 characters: the configuration step sends a path in a bucket of
// either length as it was given, and refuses one a character shorter or longer before any
// request.
TEST_F(SagemakerStepsTest, S3PathsOfTheShortestAndLongestBucketsAreSentAsGiven) {
  const std::string longest = "s3://" + std::string(63, 'b');
  const std::string tooLong = "s3://" + std::string(64, 'b');
  struct Case {
    const char* variable;
    std::string value;
    const char* member;  // nullptr: refused
  };
  const Case cases[] = {
      {"ENDPOINT_DATA_CAPTURE_DESTINATION", "s3://abc/x", "DestinationS3Uri"},
      {"ENDPOINT_DATA_CAPTURE_DESTINATION", longest + "/x", "DestinationS3Uri"},
      {"ENDPOINT_ASYNC_OUTPUT_PATH", "s3://abc", "S3OutputPath"},
      {"ENDPOINT_ASYNC_OUTPUT_PATH", longest, "S3OutputPath"},
      {"ENDPOINT_DATA_CAPTURE_DESTINATION", "s3://ab/x", nullptr},
      {"ENDPOINT_ASYNC_OUTPUT_PATH", tooLong, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    gateway_ = std::make_shared<FakeGateway>();
    Env env = env_;
    env[c.variable] = c.value;
    auto status =
        SagemakerImpl(gateway_, &config_, base::MapEnv(env), clock_).CreateEndpointConfig(ctx_);
    if (c.member == nullptr) {
      ASSERT_FALSE(status);
      EXPECT_THAT(status.error().message(),
                  HasSubstr(std::string(c.variable) + " is \"" + c.value + "\""));
      EXPECT_THAT(gateway_->calls, IsEmpty());
      continue;
    }
    ASSERT_TRUE(status) << status.error().message();
    ASSERT_TRUE(gateway_->config);
    auto body = client::SerializeCreateEndpointConfigInput(*gateway_->config);
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_THAT(*body, HasSubstr(fmt::format(R"("{}":"{}")", c.member, c.value)));
  }
}

TEST_F(SagemakerStepsTest, PackageAndStageProblemsCreateNothing) {
  using Packages = base::Result<std::vector<client::ModelPackageSummary>>;
  struct Case {
    const char* name;
    bool endpoint_config;  // CreateEndpointConfig, else CreateModel
    Packages packages;
    Env env_changes;
    const char* error;
    std::vector<std::string> calls;
  };
  const Packages none = std::vector<client::ModelPackageSummary>{};
  const Packages no_arn = std::vector<client::ModelPackageSummary>{
      {"churn", 3, std::nullopt, std::nullopt, "Approved"}};
  const Packages no_version = std::vector<client::ModelPackageSummary>{
      {"churn", std::nullopt, "arn:pkg/3", std::nullopt, "Approved"}};
  const Packages denied = base::Fail("AccessDeniedException: not allowed");
  const Case cases[] = {
      {"model: empty group",
       false,
       none,
       {},
       "no model packages found for churn",
       {"ListModelPackages churn"}},
      {"model: list error unchanged",
       false,
       denied,
       {},
       "AccessDeniedException: not allowed",
       {"ListModelPackages churn"}},
      {"model: newest without ARN",
       false,
       no_arn,
       {},
       "the newest approved model package of group churn has no ModelPackageArn in SageMaker's "
       "answer, so no model was created",
       {"ListModelPackages churn"}},
      {"config: empty group",
       true,
       none,
       {},
       "no model packages found for churn",
       {"ListModelPackages churn"}},
      {"config: newest without version",
       true,
       no_version,
       {},
       "the newest approved model package of group churn has no ModelPackageVersion in "
       "SageMaker's answer, so the version tag cannot be formed and no endpoint configuration was "
       "created",
       {"ListModelPackages churn"}},
      {"config: stage error first",
       true,
       none,
       {{"ENDPOINT_INSTANCE_TYPE", ""}},
       "missing env var ENDPOINT_INSTANCE_TYPE",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<FakeGateway>();
    gateway_->packages = c.packages;
    Env saved = env_;
    for (const auto& [name, value] : c.env_changes) env_[name] = value;
    SagemakerImpl steps = Steps();
    auto status = c.endpoint_config ? steps.CreateEndpointConfig(ctx_) : steps.CreateModel(ctx_);
    env_ = saved;
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
    EXPECT_THAT(gateway_->calls, ElementsAreArray(c.calls));
  }
  // A failed create is passed up unchanged, without a progress message.
  gateway_ = std::make_shared<FakeGateway>();
  gateway_->create_answer = base::Fail("AccessDeniedException: not allowed");
  auto status = Steps().CreateModel(ctx_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "AccessDeniedException: not allowed");
  EXPECT_THAT(Messages(), IsEmpty());
}

// SageMaker's error answer as the gateway passes it up.
base::Error SagemakerError(const char* operation, std::string message) {
  return aws::RefusalError(
      aws::ApiError{"SageMaker", operation, 400, "r-1", "ValidationException", std::move(message)},
      {});
}

TEST_F(SagemakerStepsTest, RefusedCreateReusesOnlyWhatThisRunWouldCreate) {
  constexpr char kPackage[] = "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7";
  constexpr char kModelArn[] = "arn:aws:sagemaker:eu-west-1:123456789012:model/churn-42";
  constexpr char kConfigArn[] =
      "arn:aws:sagemaker:eu-west-1:123456789012:endpoint-config/churn-42-prod";
  const base::Error model_exists = SagemakerError(
      "CreateModel", "Cannot create already existing model \"" + std::string(kModelArn) + "\".");
  const base::Error config_exists = SagemakerError("CreateEndpointConfig",
                                                   "Cannot create already existing endpoint "
                                                   "configuration \"" +
                                                       std::string(kConfigArn) + "\".");
  const base::Error other = SagemakerError("CreateModel", "Could not find model package.");
  client::ContainerDefinition container;
  container.ModelPackageName = kPackage;
  const client::DescribeModelResult same_model{
      kModelArn, std::nullopt, {container}, config_.RoleARN};
  client::DescribeModelResult older_model = same_model;
  older_model.Containers[0].ModelPackageName = "arn:pkg/6";
  const client::ProductionVariant variant{"AllTraffic", "churn-42", 2, "ml.m5.large", 1.0f};
  const client::DescribeEndpointConfigResult same_config{kConfigArn, {variant}};
  client::DescribeEndpointConfigResult smaller_config = same_config;
  smaller_config.ProductionVariants[0].InitialInstanceCount = 1;
  // Alike but for a shape member: the container's environment, a capture.
  client::DescribeModelResult configured_model = same_model;
  configured_model.Containers[0].Environment = {{"LOG_LEVEL", "debug"}};
  client::DescribeEndpointConfigResult capturing_config = same_config;
  capturing_config.DataCaptureConfig =
      client::DataCaptureConfig{true, 100, "s3://churn-capture", std::nullopt, {{"Input"}}};

  struct Case {
    const char* name;
    bool endpoint_config;  // CreateEndpointConfig, else CreateModel
    base::Error create_error;
    base::Result<client::DescribeModelResult> model;
    base::Result<client::DescribeEndpointConfigResult> config;
    const char* error;                   // nullptr: success
    std::vector<std::string> described;  // the describe calls
    std::vector<std::string> messages;
  };
  const base::Error describe_error("SageMaker DescribeModel failed: HTTP 400, AccessDenied");
  // Every attempt's answer lost: a proxy's 500 after SageMaker carried the request out.
  const base::Error model_lost = aws::RefusalError(
      aws::ApiError{"SageMaker", "CreateModel", 500, "r-1", "", "gave up after 3 attempts"}, {});
  const base::Error config_lost =
      aws::RefusalError(aws::ApiError{"SageMaker", "CreateEndpointConfig", 500, "r-1", "",
                                      "gave up after 3 attempts"},
                        {});
  const base::Error not_found = SagemakerError("DescribeModel", "Could not find model \"x\".");
  const Case cases[] = {
      {"model: every answer lost, and the model is there",
       false,
       model_lost,
       same_model,
       base::Fail("unused"),
       nullptr,
       {"DescribeModel churn-42"},
       {std::string("CreateModel's answer was lost on every attempt, but the model was created: ") +
        kModelArn}},
      {"model: every answer lost, and no model",
       false,
       model_lost,
       base::Fail(not_found),
       base::Fail("unused"),
       model_lost.message().c_str(),
       {"DescribeModel churn-42"},
       {}},
      {"model: every answer lost, and another model of the name",
       false,
       model_lost,
       older_model,
       base::Fail("unused"),
       model_lost.message().c_str(),
       {"DescribeModel churn-42"},
       {}},
      {"model: every answer lost, and a model of the name with an environment",
       false,
       model_lost,
       configured_model,
       base::Fail("unused"),
       model_lost.message().c_str(),
       {"DescribeModel churn-42"},
       {}},
      {"config: every answer lost, and a capturing configuration of the name",
       true,
       config_lost,
       base::Fail("unused"),
       capturing_config,
       config_lost.message().c_str(),
       {"DescribeEndpointConfig churn-42-prod"},
       {}},
      {"config: every answer lost, and the configuration is there",
       true,
       config_lost,
       base::Fail("unused"),
       same_config,
       nullptr,
       {"DescribeEndpointConfig churn-42-prod"},
       {std::string("CreateEndpointConfig's answer was lost on every attempt, but the endpoint "
                    "configuration was created: ") +
        kConfigArn}},
      {"config: every answer lost, and another configuration of the name",
       true,
       config_lost,
       base::Fail("unused"),
       smaller_config,
       config_lost.message().c_str(),
       {"DescribeEndpointConfig churn-42-prod"},
       {}},
      {"model: the same",
       false,
       model_exists,
       same_model,
       base::Fail("unused"),
       nullptr,
       {"DescribeModel churn-42"},
       {std::string("Model already existed with ARN: ") + kModelArn}},
      {"model: another package",
       false,
       model_exists,
       older_model,
       base::Fail("unused"),
       "model churn-42 already exists",
       {"DescribeModel churn-42"},
       {}},
      {"model: describe fails",
       false,
       model_exists,
       base::Fail(describe_error),
       base::Fail("unused"),
       describe_error.message().c_str(),
       {"DescribeModel churn-42"},
       {}},
      {"model: another refusal",
       false,
       other,
       same_model,
       base::Fail("unused"),
       other.message().c_str(),
       {},
       {}},
      {"model: a configuration's refusal",
       false,
       config_exists,
       same_model,
       base::Fail("unused"),
       config_exists.message().c_str(),
       {},
       {}},
      {"config: the same",
       true,
       config_exists,
       base::Fail("unused"),
       same_config,
       nullptr,
       {"DescribeEndpointConfig churn-42-prod"},
       {std::string("Endpoint config already existed with ARN: ") + kConfigArn}},
      {"config: fewer instances",
       true,
       config_exists,
       base::Fail("unused"),
       smaller_config,
       "endpoint configuration churn-42-prod already exists",
       {"DescribeEndpointConfig churn-42-prod"},
       {}},
      {"config: describe fails",
       true,
       config_exists,
       base::Fail("unused"),
       base::Fail(describe_error),
       describe_error.message().c_str(),
       {"DescribeEndpointConfig churn-42-prod"},
       {}},
      {"config: a model's refusal",
       true,
       model_exists,
       base::Fail("unused"),
       same_config,
       model_exists.message().c_str(),
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<FakeGateway>();
    gateway_->create_answer = base::Fail(c.create_error);
    gateway_->described_model = c.model;
    gateway_->described_config = c.config;
    ClearMessages();
    SagemakerImpl steps = Steps();
    auto status = c.endpoint_config ? steps.CreateEndpointConfig(ctx_) : steps.CreateModel(ctx_);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_THAT(status.error().message(), ::testing::StartsWith(c.error));
    }
    std::vector<std::string> calls = {
        "ListModelPackages churn",
        c.endpoint_config ? "CreateEndpointConfig churn-42-prod" : "CreateModel churn-42"};
    calls.insert(calls.end(), c.described.begin(), c.described.end());
    EXPECT_THAT(gateway_->calls, ElementsAreArray(calls));
    EXPECT_THAT(Messages(), ElementsAreArray(c.messages));
  }
}

TEST_F(SagemakerStepsTest, ReuseWantsWhatTheShapeVariablesAskFor) {
  env_["MODEL_ENVIRONMENT"] = R"({"LOG_LEVEL":"debug"})";
  env_["ENDPOINT_SERVERLESS_MEMORY_MB"] = "2048";
  env_["ENDPOINT_SERVERLESS_MAX_CONCURRENCY"] = "5";
  env_.erase("ENDPOINT_INSTANCE_TYPE");
  env_.erase("ENDPOINT_INSTANCE_COUNT");
  client::ContainerDefinition container;
  container.ModelPackageName = "arn:aws:sagemaker:eu-west-1:123456789012:model-package/churn/7";
  container.Environment = {{"LOG_LEVEL", "debug"}};
  gateway_->described_model =
      client::DescribeModelResult{"arn:model", std::nullopt, {container}, config_.RoleARN};
  client::ProductionVariant variant{"AllTraffic", "churn-42", std::nullopt, std::nullopt, 1.0f};
  variant.ServerlessConfig = client::ProductionVariantServerlessConfig{2048, 5};
  gateway_->described_config = client::DescribeEndpointConfigResult{"arn:config", {variant}};
  // Every answer lost, then a re-run refused as existing: both find this run's resource.
  gateway_->create_answer = base::Fail(aws::RefusalError(
      aws::ApiError{"SageMaker", "CreateModel", 500, "r-1", "", "gave up after 3 attempts"}, {}));
  ASSERT_TRUE(Steps().CreateModel(ctx_));
  gateway_->create_answer = base::Fail(SagemakerError(
      "CreateEndpointConfig", "Cannot create already existing endpoint configuration \"x\"."));
  ASSERT_TRUE(Steps().CreateEndpointConfig(ctx_));
  EXPECT_THAT(Messages(),
              ElementsAre("CreateModel's answer was lost on every attempt, but the model was "
                          "created: arn:model",
                          "Endpoint config already existed with ARN: arn:config"));
}

client::ListEndpointsPage Page(std::vector<std::string> names,
                               std::optional<std::string> next = std::nullopt) {
  client::ListEndpointsPage page;
  for (auto& name : names) page.Endpoints.push_back({name, "arn:" + name, "InService"});
  page.NextToken = std::move(next);
  return page;
}

TEST_F(SagemakerStepsTest, UpdatesOnlyAnEndpointOfExactlyThatName) {
  struct Case {
    const char* name;
    std::vector<client::ListEndpointsPage> pages;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"none", {}, {"ListEndpoints churn-prod -", "CreateEndpoint churn-prod churn-42-prod"}},
      {"only a longer neighbour",
       {Page({"churn-prod-old", "old-churn-prod"})},
       {"ListEndpoints churn-prod -", "CreateEndpoint churn-prod churn-42-prod"}},
      {"exact among neighbours",
       {Page({"churn-prod-old", "churn-prod"})},
       {"ListEndpoints churn-prod -", "UpdateEndpoint churn-prod churn-42-prod"}},
      {"the same name in other case",
       {Page({"churn-prod-old", "Churn-Prod"})},
       {"ListEndpoints churn-prod -", "UpdateEndpoint churn-prod churn-42-prod"}},
      {"exact on the second page",
       {Page({"churn-prod-1", "churn-prod-2"}, "t1"), Page({"churn-prod"}, "t2")},
       {"ListEndpoints churn-prod -", "ListEndpoints churn-prod t1",
        "UpdateEndpoint churn-prod churn-42-prod"}},
      {"neighbours on every page",
       {Page({"churn-prod-1"}, "t1"), Page({"churn-prod-2"})},
       {"ListEndpoints churn-prod -", "ListEndpoints churn-prod t1",
        "CreateEndpoint churn-prod churn-42-prod"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<FakeGateway>();
    gateway_->pages = c.pages;
    gateway_->described = {Status("InService")};
    ASSERT_TRUE(Steps().UpsertEndpoint(ctx_));
    std::vector<std::string> want = c.calls;
    want.push_back("DescribeEndpoint churn-prod");
    EXPECT_THAT(gateway_->calls, ElementsAreArray(want));
  }
}

TEST_F(SagemakerStepsTest, UpsertStopsBeforePolling) {
  // ENDPOINT_CONFIGURATION_NAME redirects the endpoint; a failed update is not polled.
  env_["ENDPOINT_CONFIGURATION_NAME"] = "churn-hotfix";
  gateway_->pages = {Page({"churn-prod"})};
  gateway_->upsert_answer = base::Fail("ValidationException: Could not find endpoint");
  auto status = Steps().UpsertEndpoint(ctx_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "ValidationException: Could not find endpoint");
  EXPECT_THAT(gateway_->calls,
              ElementsAre("ListEndpoints churn-prod -", "UpdateEndpoint churn-prod churn-hotfix"));

  // A missing stage variable sends nothing.
  gateway_ = std::make_shared<FakeGateway>();
  env_.erase("PELORIN_BUILD_NUM");
  status = Steps().UpsertEndpoint(ctx_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "missing env var PELORIN_BUILD_NUM");
  EXPECT_THAT(gateway_->calls, IsEmpty());

  // A listing that never ends is cut off.
  gateway_ = std::make_shared<FakeGateway>();
  env_["PELORIN_BUILD_NUM"] = "17";
  for (int i = 0; i < kMaxEndpointPages + 5; ++i)
    gateway_->pages.push_back(Page({"churn-prod-x"}, "t"));
  status = Steps().UpsertEndpoint(ctx_);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(),
              HasSubstr("more than 100 pages of endpoints whose name contains churn-prod"));
  EXPECT_EQ(gateway_->calls.size(), static_cast<size_t>(kMaxEndpointPages));
}

constexpr char kLink[] =
    "https://console.aws.amazon.com/sagemaker/home?region=eu-west-1#/endpoints/churn-prod";
constexpr char kLogs[] =
    "its logs are in the CloudWatch log group /aws/sagemaker/Endpoints/churn-prod";

TEST_F(SagemakerStepsTest, PollEndsOnlyInServiceOnItsConfigurationOrInAFinalState) {
  using Answer = base::Result<client::DescribeEndpointResult>;
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    const char* error;  // nullptr: success
    std::vector<std::string> messages;
  };
  const std::string updated =
      "🚀 🏆 Endpoint is updated: arn:aws:sagemaker:eu-west-1:123456789012:endpoint/churn-prod";
  const std::string failed = "🔴 there was an error updating endpoint";
  const std::string reason =
      "The primary container for production variant AllTraffic did not pass the ping health check.";
  const Case cases[] = {
      {"in service at once", {Status("InService")}, nullptr, {"InService", updated, kLink}},
      {"every other status keeps polling",
       {Status("Creating"), Status("Updating"), Status("SystemUpdating"), Status("RollingBack"),
        Status(""), Status("Warming"), Status("InService")},
       nullptr,
       {"Creating", "Updating", "SystemUpdating", "RollingBack", "", "Warming", "InService",
        updated, kLink}},
      {"in service without a configuration name",
       {Status("InService", std::nullopt)},
       nullptr,
       {"InService", updated, kLink}},
      {"failed with its reason",
       {Status("Creating"), Status("Failed", "churn-42-prod", reason)},
       "endpoint churn-prod is Failed (FailureReason: The primary container for production variant "
       "AllTraffic did not pass the ping health check.); it serves no traffic; its logs are in the "
       "CloudWatch log group /aws/sagemaker/Endpoints/churn-prod: fix the cause they show, then "
       "delete the endpoint (aws sagemaker delete-endpoint --endpoint-name churn-prod) and run "
       "this step again to create it",
       {"Creating", "Failed", failed, kLink}},
      {"failed with an empty reason",
       {Status("Failed", "churn-42-prod", "")},
       "endpoint churn-prod is Failed; it serves no traffic; its logs are in the CloudWatch log "
       "group /aws/sagemaker/Endpoints/churn-prod: fix the cause they show, then delete the "
       "endpoint (aws sagemaker delete-endpoint --endpoint-name churn-prod) and run this step "
       "again to create it",
       {"Failed", failed, kLink}},
      {"rollback failed",
       {Status("Updating", "churn-41-prod"),
        Status("UpdateRollbackFailed", "churn-42-prod", "Unable to provision capacity.")},
       "endpoint churn-prod is UpdateRollbackFailed: the update to endpoint configuration "
       "churn-42-prod failed and SageMaker could not roll it back to endpoint configuration "
       "churn-41-prod (FailureReason: Unable to provision capacity.); the endpoint needs another "
       "update before it is in service again: fix the cause in its logs (the CloudWatch log group "
       "/aws/sagemaker/Endpoints/churn-prod), then run this step again, or set "
       "ENDPOINT_CONFIGURATION_NAME to churn-41-prod to go back",
       {"Updating", "UpdateRollbackFailed", failed, kLink}},
      {"rollback failed with no earlier configuration seen",
       {Status("UpdateRollbackFailed")},
       "endpoint churn-prod is UpdateRollbackFailed: the update to endpoint configuration "
       "churn-42-prod failed and SageMaker could not roll it back to its previous endpoint "
       "configuration; the endpoint needs another update before it is in service again: fix the "
       "cause in its logs (the CloudWatch log group /aws/sagemaker/Endpoints/churn-prod), then "
       "run this step again, or set ENDPOINT_CONFIGURATION_NAME to the configuration that last "
       "worked to go back",
       {"UpdateRollbackFailed", failed, kLink}},
      {"out of service",
       {Status("OutOfService")},
       "endpoint churn-prod is OutOfService; it serves no traffic; its logs are in the CloudWatch "
       "log group /aws/sagemaker/Endpoints/churn-prod: fix the cause they show, then delete the "
       "endpoint (aws sagemaker delete-endpoint --endpoint-name churn-prod) and run this step "
       "again to create it",
       {"OutOfService", failed, kLink}},
      {"deleting",
       {Status("Deleting")},
       "endpoint churn-prod is Deleting; it serves no traffic; run this step again once the "
       "deletion ends to create it again",
       {"Deleting", failed, kLink}},
      {"rolled back to the old configuration",
       {Status("Updating"), Status("InService", "churn-41-prod", reason)},
       "endpoint churn-prod is InService on endpoint configuration churn-41-prod instead of "
       "churn-42-prod: SageMaker rolled the update back (FailureReason: The primary container for "
       "production variant AllTraffic did not pass the ping health check.); it serves "
       "churn-41-prod as before this run; its logs are in the CloudWatch log group "
       "/aws/sagemaker/Endpoints/churn-prod: fix the cause they show, then run this step again",
       {"Updating", "InService", failed, kLink}},
      {"describe error unchanged",
       {Status("Creating"), base::Fail("ValidationException: Could not find endpoint")},
       "ValidationException: Could not find endpoint",
       {"Creating", failed, kLink}},
      {"case matters",
       {Status("inservice"), Status("InService")},
       nullptr,
       {"inservice", "InService", updated, kLink}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<FakeGateway>();
    gateway_->described = c.answers;
    ClearMessages();
    testsupport::FakeClock clock;
    config_.DeployEnvironment = "prod";
    SagemakerImpl steps = Steps(&clock);
    auto status = steps.PollEndpointToBeInService(ctx_);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    }
    EXPECT_THAT(Messages(), ElementsAreArray(c.messages));
    // One request per pass and exactly 15 s between two.
    const size_t passes = std::count_if(gateway_->calls.begin(), gateway_->calls.end(),
                                        [](auto& s) { return s == "DescribeEndpoint churn-prod"; });
    EXPECT_EQ(passes, gateway_->calls.size());
    EXPECT_EQ(clock.sleeps(), std::vector<base::Nanos>(passes - 1, 15s));
  }
}

TEST_F(SagemakerStepsTest, PollGivesUpAfterNinetyMinutes) {
  gateway_->described = {Status("Creating")};
  config_.DeployEnvironment = "prod";
  auto status = Steps().PollEndpointToBeInService(ctx_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "endpoint churn-prod was not in service on endpoint configuration churn-42-prod "
            "after 90 minutes of polling (last status \"Creating\"); it serves no traffic yet; "
            "the step stopped waiting, but SageMaker goes on: " +
                std::string(kLogs) +
                "; follow it in the console, and run this step again to wait for it once more");
  EXPECT_EQ(clock_.sleeps().size(), 360u);
  EXPECT_EQ(gateway_->calls.size(), 361u);
  auto messages = Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(messages.end() - 2, messages.end()),
              ElementsAre("🔴 there was an error updating endpoint", kLink));
}

// The time-out of an update names what serves meanwhile, and the version the step deploys where
// it has read it (the release tracking does).
// RESOURCE_TAGS are added once the endpoint is in service on this run's configuration, before
// the step is called a success; a failed AddTags fails the step and says how to add them.
TEST_F(SagemakerStepsTest, EndpointTagsAreAddedInServiceBeforeTheSuccessLines) {
  env_["RESOURCE_TAGS"] = R"({"team":"risk"})";
  gateway_->described = {Status("Creating"), Status("InService")};
  ASSERT_TRUE(Steps().UpsertEndpoint(ctx_));
  const std::string arn = "arn:aws:sagemaker:eu-west-1:123456789012:endpoint/churn-prod";
  EXPECT_THAT(gateway_->calls,
              ElementsAre("ListEndpoints churn-prod -", "CreateEndpoint churn-prod churn-42-prod",
                          "DescribeEndpoint churn-prod", "DescribeEndpoint churn-prod",
                          "AddTags " + arn + " team=risk"));
  auto messages = Messages();
  const auto tagged = std::ranges::find(messages, "Tagged endpoint churn-prod: added team");
  ASSERT_NE(tagged, messages.end());
  EXPECT_THAT(*(tagged + 1), ::testing::StartsWith("🚀 🏆 Endpoint is updated: "));

  gateway_ = std::make_shared<FakeGateway>();
  gateway_->described = {Status("InService")};
  gateway_->add_tags_answer = base::Fail("AccessDeniedException: not authorized");
  ClearMessages();
  auto failed = Steps().UpsertEndpoint(ctx_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "endpoint churn-prod is in service, but adding the tags of RESOURCE_TAGS (team) to it "
            "failed, so it lacks them: add them with aws sagemaker add-tags --resource-arn " +
                arn + "; AccessDeniedException: not authorized");
  EXPECT_THAT(Messages(), Not(Contains(::testing::HasSubstr("Endpoint is updated"))));
}

TEST_F(SagemakerStepsTest, TimeOutOfAnUpdateNamesWhatServesAndTheVersionUnderWay) {
  gateway_->pages = {Page({"churn-prod"})};
  gateway_->described = {Status("Updating", "churn-41-prod")};
  auto outputs = std::make_shared<StepOutputs>();
  outputs->Set("model_version", "7");
  SagemakerImpl steps = Steps();
  steps.SetStepOutputs(outputs);
  auto status = steps.UpsertEndpoint(ctx_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "endpoint churn-prod was not in service on endpoint configuration churn-42-prod of "
            "model package version 7 after 90 minutes of polling (last status \"Updating\"); it "
            "serves endpoint configuration churn-41-prod as before this run; the step stopped "
            "waiting, but SageMaker goes on: " +
                std::string(kLogs) +
                "; follow it in the console, and run this step again to wait for it once more");
  EXPECT_EQ(outputs->Get("serving_endpoint_config_name"), "churn-41-prod");
}

TEST_F(SagemakerStepsTest, InterruptNamesTheCauseTheEndpointAndItsLastStatus) {
  struct Case {
    const char* name;
    int cancel_at_describe;  // 0: before the step starts
    bool in_flight;          // that describe request fails with the context's error
    std::vector<std::string> calls;
    const char* error;
  };
  const Case cases[] = {
      {"while looking the endpoint up",
       0,
       false,
       {"ListEndpoints churn-prod -"},
       "interrupted by SIGTERM while looking up endpoint churn-prod (no status seen yet); the "
       "endpoint keeps changing on SageMaker's side, so check it in the console"},
      {"during the wait",
       2,
       false,
       {"ListEndpoints churn-prod -", "CreateEndpoint churn-prod churn-42-prod",
        "DescribeEndpoint churn-prod", "DescribeEndpoint churn-prod"},
       "interrupted by SIGTERM while polling endpoint churn-prod (last status \"Updating\"); the "
       "endpoint keeps changing on SageMaker's side, so check it in the console"},
      {"during a status request",
       2,
       true,
       {"ListEndpoints churn-prod -", "CreateEndpoint churn-prod churn-42-prod",
        "DescribeEndpoint churn-prod", "DescribeEndpoint churn-prod"},
       "interrupted by SIGTERM while polling endpoint churn-prod (last status \"Creating\"); the "
       "endpoint keeps changing on SageMaker's side, so check it in the console"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<FakeGateway>();
    gateway_->described = {Status("Creating"), Status("Updating")};
    base::Context ctx = base::Context::Background().WithCancel();
    if (c.cancel_at_describe == 0) ctx.Cancel("interrupted by SIGTERM");
    gateway_->on_describe = [&](int n) {
      if (n != c.cancel_at_describe) return true;
      ctx.Cancel("interrupted by SIGTERM");
      return !c.in_flight;
    };
    testsupport::FakeClock clock;
    auto status = Steps(&clock).UpsertEndpoint(ctx);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
    EXPECT_TRUE(status.error().Is(base::ErrorKind::kCanceled));
    EXPECT_THAT(gateway_->calls, ElementsAreArray(c.calls));
    EXPECT_LE(clock.sleeps().size(), 2u);
  }
}

client::DescribeEndpointResult Phase(std::string status, std::string phase,
                                     std::optional<std::string> message = std::nullopt) {
  client::DescribeEndpointResult described = Status(std::move(status));
  described.PendingDeploymentSummary = client::PendingDeployment{
      "churn-42-prod", {{"AllTraffic", {{std::move(phase), std::move(message)}}}}};
  return described;
}

constexpr char kNoTracking[] =
    "!!!not enabling release tracking as no PLR_RELEASE_INTEGRATION_TOKEN is found!!!";
constexpr char kUpdated[] =
    "🚀 🏆 Endpoint is updated: arn:aws:sagemaker:eu-west-1:123456789012:endpoint/churn-prod";
constexpr char kFailed[] = "🔴 there was an error updating endpoint";

TEST_F(SagemakerStepsTest, GuardedUpdateWarnsOnceSendsItsPolicyAndShowsEachPhaseChange) {
  const std::vector<base::Result<client::DescribeEndpointResult>> rollout = {
      Phase("Updating", "Creating"),
      Phase("Updating", "Creating"),
      Phase("Updating", "ActivatingTraffic", "Shifting 10% of traffic"),
      Phase("Updating", "Baking", "Waiting 600 seconds"),
      Status("InService"),
  };
  env_["ENDPOINT_DEPLOYMENT_STRATEGY"] = "canary";
  env_["ENDPOINT_TRAFFIC_STEP"] = "10%";
  env_["ENDPOINT_WAIT_INTERVAL_SECONDS"] = "1800";
  gateway_->pages = {Page({"churn-prod"})};
  gateway_->described = rollout;
  ASSERT_TRUE(Steps().UpsertEndpoint(ctx_));
  constexpr char kPlan[] =
      "deployment plan: strategy canary, canary of 10 % of the fleet, bake 1800 s after each "
      "step, old fleet ended at once after the shift, no maximum, no rollback alarms, variant "
      "properties from the new configuration, waiting at most 150 minutes";
  EXPECT_THAT(
      Messages(),
      ElementsAre(kNoTracking, kPlan,
                  "the update is expected to take 70 minutes (its bakes, the termination wait and "
                  "10 minutes to provision), longer than the 60 minutes the AWS credentials last; "
                  "renewing them presents the CI job's OIDC token again, which has usually "
                  "expired by then, so set ROLE_SESSION_DURATION_SECONDS to 9000 to cover the "
                  "whole wait (at most 43200, and the role's maximum session duration must allow "
                  "it)",
                  "Updating", "deployment phase: AllTraffic: Creating", "Updating", "Updating",
                  "deployment phase: AllTraffic: ActivatingTraffic (Shifting 10% of traffic)",
                  "Updating", "deployment phase: AllTraffic: Baking (Waiting 600 seconds)",
                  "InService", kUpdated, kLink));
  EXPECT_EQ(gateway_->update_body,
            R"({"EndpointName":"churn-prod","EndpointConfigName":"churn-42-prod",)"
            R"("DeploymentConfig":{"BlueGreenUpdatePolicy":{"TrafficRoutingConfiguration":)"
            R"({"Type":"CANARY","WaitIntervalInSeconds":1800,"CanarySize":)"
            R"({"Type":"CAPACITY_PERCENT","Value":10}}}}})");

  // Credentials that outlast the wait: no warning.
  gateway_ = std::make_shared<FakeGateway>();
  gateway_->pages = {Page({"churn-prod"})};
  gateway_->described = {Status("InService")};
  config_.RoleSessionDurationSeconds = 43200;
  ClearMessages();
  ASSERT_TRUE(Steps().UpsertEndpoint(ctx_));
  EXPECT_THAT(Messages(), ElementsAre(kNoTracking, kPlan, "InService", kUpdated, kLink));

  // Without a strategy, the same answers give the lines an update always gave.
  for (const char* name : {"ENDPOINT_DEPLOYMENT_STRATEGY", "ENDPOINT_TRAFFIC_STEP",
                           "ENDPOINT_WAIT_INTERVAL_SECONDS"}) {
    env_.erase(name);
  }
  config_.RoleSessionDurationSeconds.reset();
  gateway_ = std::make_shared<FakeGateway>();
  gateway_->pages = {Page({"churn-prod"})};
  gateway_->described = rollout;
  ClearMessages();
  ASSERT_TRUE(Steps().UpsertEndpoint(ctx_));
  EXPECT_THAT(Messages(), ElementsAre(kNoTracking, "Updating", "Updating", "Updating", "Updating",
                                      "InService", kUpdated, kLink));
  EXPECT_EQ(gateway_->update_body,
            R"({"EndpointName":"churn-prod","EndpointConfigName":"churn-42-prod"})");
}

TEST_F(SagemakerStepsTest, StrategyAppliesFromTheNextUpdateOnCreate) {
  env_["ENDPOINT_DEPLOYMENT_STRATEGY"] = "linear";
  env_["ENDPOINT_TRAFFIC_STEP"] = "20%";
  gateway_->described = {Phase("Creating", "Creating"), Status("InService")};
  ASSERT_TRUE(Steps().UpsertEndpoint(ctx_));
  EXPECT_THAT(gateway_->calls,
              ElementsAre("ListEndpoints churn-prod -", "CreateEndpoint churn-prod churn-42-prod",
                          "DescribeEndpoint churn-prod", "DescribeEndpoint churn-prod"));
  EXPECT_THAT(Messages(),
              ElementsAre(kNoTracking,
                          "the endpoint is new, so there is no traffic to shift: deployment "
                          "strategy linear applies from the next update",
                          "Creating", "InService", kUpdated, kLink));
}

TEST_F(SagemakerStepsTest, BadRolloutVariableSendsNothing) {
  env_["ENDPOINT_DEPLOYMENT_STRATEGY"] = "rolling";
  auto status = Steps().UpsertEndpoint(ctx_);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), HasSubstr("ENDPOINT_TRAFFIC_STEP is not set"));
  EXPECT_THAT(gateway_->calls, IsEmpty());
  EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(SagemakerStepsTest, AlarmRollbackNamesTheAlarmsAndSageMakersReason) {
  env_["ENDPOINT_DEPLOYMENT_STRATEGY"] = "all-at-once";
  env_["ENDPOINT_ROLLBACK_ALARMS"] = "churn-5xx, churn-latency";
  env_["ENDPOINT_MAX_EXECUTION_TIMEOUT_SECONDS"] = "3600";
  config_.RoleSessionDurationSeconds = 7200;
  gateway_->pages = {Page({"churn-prod"})};
  const std::string reason =
      "Deployment was rolled back because CloudWatch alarm churn-5xx went into ALARM state.";
  gateway_->described = {Phase("Updating", "Baking"), Status("RollingBack"),
                         Status("InService", "churn-41-prod", reason)};
  auto status = Steps().UpsertEndpoint(ctx_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "endpoint churn-prod is InService on endpoint configuration churn-41-prod instead of "
            "churn-42-prod: SageMaker rolled the update back (FailureReason: " +
                reason +
                "); rollback alarms configured: churn-5xx, churn-latency; it serves churn-41-prod "
                "as before this run; " +
                kLogs + ": fix the cause they show, then run this step again");
  EXPECT_THAT(Messages(), ElementsAre(kNoTracking, ::testing::StartsWith("deployment plan: "),
                                      "Updating", "deployment phase: AllTraffic: Baking",
                                      "RollingBack", "InService", kFailed, kLink));
}

TEST_F(SagemakerStepsTest, RefusedRenewalEndsTheWaitSayingHowToMakeCredentialsLast) {
  const base::Error refused = base::Error::Wrap(
      "could not renew the AWS credentials, which expire at 2026-12-20T20:00:00Z: ",
      aws::RefusalError({"STS", "AssumeRoleWithWebIdentity", 400, "r-1", "InvalidIdentityToken",
                         "The web identity token that was passed could not be validated"},
                        {}));
  for (const bool guarded : {false, true}) {
    SCOPED_TRACE(guarded ? "guarded" : "unguarded");
    if (guarded) {
      env_["ENDPOINT_DEPLOYMENT_STRATEGY"] = "all-at-once";
      config_.RoleSessionDurationSeconds = 43200;
    }
    gateway_ = std::make_shared<FakeGateway>();
    gateway_->pages = {Page({"churn-prod"})};
    gateway_->described = {Status("Updating"), base::Fail(refused)};
    ClearMessages();
    auto status = Steps().UpsertEndpoint(ctx_);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message(),
                HasSubstr("the AWS credentials could not be renewed while waiting for endpoint "
                          "churn-prod (last status \"Updating\"): could not renew the AWS "
                          "credentials"));
    EXPECT_THAT(status.error().message(), HasSubstr("InvalidIdentityToken: The web identity"));
    EXPECT_THAT(status.error().message(), HasSubstr("keeps changing on SageMaker's side"));
    EXPECT_THAT(status.error().message(), HasSubstr("set ROLE_SESSION_DURATION_SECONDS"));
    if (guarded) {
      EXPECT_THAT(Messages(), ElementsAre(kNoTracking, ::testing::StartsWith("deployment plan: "),
                                          "Updating", kFailed, kLink));
    } else {
      EXPECT_THAT(Messages(), ElementsAre(kNoTracking, "Updating", kFailed, kLink));
    }
  }
}

TEST_F(SagemakerStepsTest, GuardedPollWaitsAsLongAsTheStrategysPhases) {
  env_["ENDPOINT_DEPLOYMENT_STRATEGY"] = "linear";
  env_["ENDPOINT_TRAFFIC_STEP"] = "10%";
  env_["ENDPOINT_WAIT_INTERVAL_SECONDS"] = "600";
  gateway_->pages = {Page({"churn-prod"})};
  gateway_->described = {Status("Updating", "churn-41-prod")};
  auto status = Steps().UpsertEndpoint(ctx_);
  ASSERT_FALSE(status);
  // 90 minutes and ten steps of 600 s.
  EXPECT_EQ(status.error().message(),
            "endpoint churn-prod was not in service on endpoint configuration churn-42-prod "
            "after 190 minutes of polling (last status \"Updating\"); it serves endpoint "
            "configuration churn-41-prod as before this run; the step stopped waiting, but "
            "SageMaker goes on: " +
                std::string(kLogs) +
                "; follow it in the console, and run this step again to wait for it once more");
  EXPECT_EQ(clock_.sleeps().size(), 190u * 4);
}

TEST(ConsoleLinkTest, HostOfTheRegionsPartition) {
  const std::pair<const char*, const char*> cases[] = {
      {"eu-west-1",
       "https://console.aws.amazon.com/sagemaker/home?region=eu-west-1#/endpoints/m-prod"},
      {"cn-north-1",
       "https://console.amazonaws.cn/sagemaker/home?region=cn-north-1#/endpoints/m-prod"},
      {"us-gov-west-1",
       "https://console.amazonaws-us-gov.com/sagemaker/home?region=us-gov-west-1#/endpoints/"
       "m-prod"},
  };
  for (const auto& [region, link] : cases) {
    SCOPED_TRACE(region);
    EXPECT_EQ(EndpointLink(region, "m-prod"), link);
  }
}

base::Error DescribeRefusal(int status, const char* code, const char* message) {
  return aws::RefusalError(
      aws::ApiError{"SageMaker", "DescribeEndpoint", status, "r-2", code, message}, {});
}

client::DescribeEndpointResult Pending(std::string status, std::string config,
                                       std::string pending) {
  client::DescribeEndpointResult d = Status(std::move(status), std::move(config));
  d.PendingDeploymentSummary = client::PendingDeployment{std::move(pending), {}};
  return d;
}

TEST_F(SagemakerStepsTest, ARefusedUpsertFollowsAnEndpointAlreadyDoingWhatWasAsked) {
  using Answer = base::Result<client::DescribeEndpointResult>;
  const std::string arn = "arn:aws:sagemaker:eu-west-1:123456789012:endpoint/churn-prod";
  const base::Error exists =
      SagemakerError("CreateEndpoint", "Cannot create already existing endpoint \"" + arn + "\".");
  const base::Error in_progress =
      SagemakerError("UpdateEndpoint", "Cannot update in-progress endpoint \"" + arn + "\".");
  const std::string updated = "🚀 🏆 Endpoint is updated: " + arn;
  auto lost = [](const char* operation) {
    return aws::RefusalError(aws::ApiError{"SageMaker", operation, 500, "r-1", "", ""}, {});
  };
  const Answer throttled = base::Fail(DescribeRefusal(400, "ThrottlingException", "Rate exceeded"));
  // The n-th look of a run of failures, 15 s after the one before.
  auto look_warning = [](int n) {
    return fmt::format(
        "⚠️ describing endpoint churn-prod failed ({}; 5 minutes of failures in a row end the "
        "look), looking again in 15 s: SageMaker DescribeEndpoint failed: HTTP 400, request ID "
        "r-2, ThrottlingException: Rate exceeded",
        n == 1 ? std::string("1 failure in a row")
               : fmt::format("{} failures in a row over {} s", n, 15 * (n - 1)));
  };
  std::vector<std::string> five_minutes_of_looks;
  for (int n = 1; n <= 20; ++n) five_minutes_of_looks.push_back(look_warning(n));
  struct Case {
    const char* name;
    bool listed;  // the endpoint is found, so it is updated
    base::Error refusal;
    std::vector<Answer> described;
    const char* error;  // nullptr: success
    std::vector<std::string> messages;
    size_t describes;
  };
  const Case cases[] = {
      {"lost create answer",
       false,
       exists,
       {Status("Creating"), Status("Creating"), Status("InService")},
       nullptr,
       {"Endpoint already existed with ARN: " + arn, "Creating", "InService", updated, kLink},
       3},
      {"lost update answer, or a job run again",
       true,
       in_progress,
       {Pending("Updating", "churn-41-prod", "churn-42-prod"), Status("InService")},
       nullptr,
       {"Endpoint update to churn-42-prod was already under way: " + arn, "InService", updated,
        kLink},
       2},
      {"another update under way",
       true,
       in_progress,
       {Pending("Updating", "churn-41-prod", "churn-40-prod")},
       "endpoint churn-prod is already being updated to endpoint configuration churn-40-prod (it "
       "is \"Updating\" on endpoint configuration churn-41-prod), so SageMaker refused this run's "
       "update to churn-42-prod; wait for that update to end and run the step again, or stop it "
       "first",
       {},
       1},
      {"created on another configuration",
       false,
       exists,
       {Status("InService", "churn-41-prod")},
       "endpoint churn-prod already exists but not as this run would create it: it is "
       "\"InService\" on endpoint configuration churn-41-prod, while this run's endpoint "
       "configuration is churn-42-prod; run the step again to update it, or delete the endpoint "
       "if it failed",
       {},
       1},
      {"the describe after the refusal fails",
       false,
       exists,
       {base::Fail(DescribeRefusal(400, "AccessDeniedException", "no"))},
       "SageMaker CreateEndpoint failed: HTTP 400, request ID r-1, ValidationException: Cannot "
       "create already existing endpoint \"arn:aws:sagemaker:eu-west-1:123456789012:endpoint/"
       "churn-prod\".; describing the endpoint to see what it is doing failed: SageMaker "
       "DescribeEndpoint failed: HTTP 400, request ID r-2, AccessDeniedException: no",
       {},
       1},
      {"our update done before the look",
       true,
       in_progress,
       {Status("InService")},
       nullptr,
       {"Endpoint update to churn-42-prod was already done: " + arn, "InService", updated, kLink},
       2},
      {"create: every answer lost, being created with ours",
       false,
       lost("CreateEndpoint"),
       {Status("Creating"), Status("InService")},
       nullptr,
       {"CreateEndpoint's answer was lost on every attempt, but the endpoint is \"Creating\" "
        "with churn-42-prod: " +
            arn,
        "InService", updated, kLink},
       2},
      {"update: every answer lost, rolling ours out",
       true,
       lost("UpdateEndpoint"),
       {Pending("Updating", "churn-41-prod", "churn-42-prod"), Status("InService")},
       nullptr,
       {"UpdateEndpoint's answer was lost on every attempt, but the endpoint is \"Updating\" "
        "with churn-42-prod: " +
            arn,
        "InService", updated, kLink},
       2},
      {"update: every answer lost, and nothing changed",
       true,
       lost("UpdateEndpoint"),
       {Status("InService", "churn-41-prod")},
       "SageMaker UpdateEndpoint failed: HTTP 500, request ID r-1, no error code",
       {},
       1},
      {"update: every answer lost, and another configuration rolls out",
       true,
       lost("UpdateEndpoint"),
       {Pending("Updating", "churn-42-prod", "churn-40-prod")},
       "SageMaker UpdateEndpoint failed: HTTP 500, request ID r-1, no error code",
       {},
       1},
      {"create: every answer lost, and it failed",
       false,
       lost("CreateEndpoint"),
       {Status("Failed")},
       "SageMaker CreateEndpoint failed: HTTP 500, request ID r-1, no error code",
       {},
       1},
      {"the look rides out two throttled describes",
       false,
       exists,
       {throttled, throttled, Status("InService")},
       nullptr,
       {look_warning(1), look_warning(2), "Endpoint already existed with ARN: " + arn, "InService",
        updated, kLink},
       4},
      {"the look that fails five minutes after the first ends it",
       false,
       lost("CreateEndpoint"),
       {throttled},
       "SageMaker CreateEndpoint failed: HTTP 500, request ID r-1, no error code; describing the "
       "endpoint to see whether SageMaker carried the request out failed: SageMaker "
       "DescribeEndpoint failed: HTTP 400, request ID r-2, ThrottlingException: Rate exceeded",
       five_minutes_of_looks,
       21},
      {"another refusal is not looked into",
       true,
       SagemakerError("UpdateEndpoint", "Could not find endpoint configuration \"x\"."),
       {Status("InService")},
       "SageMaker UpdateEndpoint failed: HTTP 400, request ID r-1, ValidationException: Could not "
       "find endpoint configuration \"x\".",
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<FakeGateway>();
    if (c.listed) gateway_->pages = {Page({"churn-prod"})};
    gateway_->upsert_answer = base::Fail(c.refusal);
    gateway_->described = c.described;
    ClearMessages();
    testsupport::FakeClock clock;
    auto status = Steps(&clock).UpsertEndpoint(ctx_);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    }
    // The endpoint stage says first that tracking is off.
    std::vector<std::string> messages = {
        "!!!not enabling release tracking as no PLR_RELEASE_INTEGRATION_TOKEN is found!!!"};
    messages.insert(messages.end(), c.messages.begin(), c.messages.end());
    EXPECT_THAT(Messages(), ElementsAreArray(messages));
    std::vector<std::string> want = {
        "ListEndpoints churn-prod -",
        std::string(c.listed ? "UpdateEndpoint" : "CreateEndpoint") + " churn-prod churn-42-prod"};
    for (size_t i = 0; i < c.describes; ++i) want.push_back("DescribeEndpoint churn-prod");
    EXPECT_THAT(gateway_->calls, ElementsAreArray(want));
  }
}

// Application Auto Scaling as the endpoint step sees it: one registered target with a policy and
// a scheduled action of the user's. Each call is recorded with whether its context was still
// live, and one whose context has ended fails with its error, as a request would.
class FakeScaling : public client::Autoscaling {
 public:
  std::vector<std::string> calls;
  std::optional<client::ScalableTarget> target = client::ScalableTarget{
      "endpoint/churn-prod/variant/AllTraffic", 2, 6, std::nullopt, std::nullopt};
  std::vector<client::ScalingPolicy> policies = {
      {"nightly-step", "endpoint/churn-prod/variant/AllTraffic", "StepScaling",
       "StepScalingPolicyConfiguration", R"({"AdjustmentType":"ChangeInCapacity"})"}};
  std::vector<client::ScheduledAction> actions = {
      {"weekend", "endpoint/churn-prod/variant/AllTraffic", "\"cron(0 0 ? * SAT *)\""}};

  base::Result<std::optional<client::ScalableTarget>> DescribeScalableTarget(
      const base::Context& ctx, std::string_view) override {
    PLRAI_TRY(Called(ctx, "DescribeScalableTargets"));
    return target;
  }
  base::Result<std::vector<client::ScalingPolicy>> DescribeScalingPolicies(
      const base::Context& ctx, std::string_view) override {
    PLRAI_TRY(Called(ctx, "DescribeScalingPolicies"));
    return policies;
  }
  base::Result<std::vector<client::ScheduledAction>> DescribeScheduledActions(
      const base::Context& ctx, std::string_view) override {
    PLRAI_TRY(Called(ctx, "DescribeScheduledActions"));
    return actions;
  }
  base::Status PutScheduledAction(const base::Context& ctx,
                                  const client::ScheduledAction& action) override {
    return Called(ctx, "PutScheduledAction " + action.ScheduledActionName);
  }
  base::Status RegisterScalableTarget(const base::Context& ctx,
                                      const client::ScalableTarget& registered) override {
    PLRAI_TRY(Called(
        ctx, "RegisterScalableTarget " + client::SerializeRegisterScalableTarget(registered)));
    target = registered;
    return {};
  }
  base::Result<std::string> PutScalingPolicy(const base::Context& ctx,
                                             const client::ScalingPolicy& policy) override {
    PLRAI_TRY(Called(ctx, "PutScalingPolicy " + policy.PolicyName));
    return std::string();
  }
  base::Status DeregisterScalableTarget(const base::Context& ctx, std::string_view) override {
    PLRAI_TRY(Called(ctx, "DeregisterScalableTarget"));
    target.reset();
    return {};
  }

 private:
  base::Status Called(const base::Context& ctx, const std::string& call) {
    const std::optional<base::Error> ended = ctx.Err();
    calls.push_back(call + (ended ? " (context ended)" : ""));
    if (ended) return base::Fail(*ended);
    return {};
  }
};

// An update that changes the instance type deregisters the variant's target first; once the
// endpoint is in service it is registered again. A cancel that comes just then (the job stopped
// as the poll sees InService) must not leave it deregistered: the registration and the user's
// policy and scheduled action put back go on, briefly, after the interrupt.
TEST_F(SagemakerStepsTest, ACancelAtInServiceStillRegistersTheTargetDeregisteredForTheUpdate) {
  env_["ENDPOINT_AUTOSCALING_MIN_INSTANCES"] = "2";
  env_["ENDPOINT_AUTOSCALING_MAX_INSTANCES"] = "6";
  gateway_->pages = {Page({"churn-prod"})};
  auto config = [](const char* instanceType) {
    return client::DescribeEndpointConfigResult{
        "arn:config", {{"AllTraffic", "churn-42", 2, instanceType, 1.0f}}};
  };
  gateway_->configs = {{"churn-41-prod", config("ml.m5.large")},
                       {"churn-42-prod", config("ml.c5.xlarge")}};
  // The first describe compares the configurations, the second is the poll's.
  gateway_->described = {Status("InService", "churn-41-prod"), Status("InService")};
  base::Context ctx = base::Context::Background().WithCancel();
  gateway_->on_describe = [&](int n) {
    if (n == 2) ctx.Cancel("interrupted by SIGTERM");
    return true;
  };
  auto scaling = std::make_shared<FakeScaling>();
  SagemakerImpl steps(gateway_, &config_, base::MapEnv(env_), clock_,
                      NewEndpointUpdates(scaling, gateway_));
  auto status = steps.UpsertEndpoint(ctx);
  EXPECT_TRUE(status) << status.error().message();
  EXPECT_THAT(
      scaling->calls,
      ElementsAre("DescribeScalableTargets", "DescribeScalingPolicies", "DescribeScheduledActions",
                  "DeregisterScalableTarget",
                  R"(RegisterScalableTarget {"ServiceNamespace":"sagemaker","ResourceId":)"
                  R"("endpoint/churn-prod/variant/AllTraffic","ScalableDimension":)"
                  R"("sagemaker:variant:DesiredInstanceCount","MinCapacity":2,"MaxCapacity":6})",
                  "PutScalingPolicy churn-prod-invocations", "PutScalingPolicy nightly-step",
                  "PutScheduledAction weekend"));
  EXPECT_TRUE(scaling->target);
}

// SageMaker goes on deploying while DescribeEndpoint is throttled or down, so the endpoint step
// rides out an outage of up to five minutes, timed from its first failure on the step's clock.
TEST_F(SagemakerStepsTest, PollRidesOutDescribeOutagesOfUpToFiveMinutes) {
  using Answer = base::Result<client::DescribeEndpointResult>;
  const Answer throttled = base::Fail(DescribeRefusal(400, "ThrottlingException", "Rate exceeded"));
  const Answer bare500 = base::Fail(DescribeRefusal(500, "", ""));
  const Answer denied = base::Fail(DescribeRefusal(400, "AccessDeniedException", "no"));
  constexpr char kThrottled[] =
      "SageMaker DescribeEndpoint failed: HTTP 400, request ID r-2, ThrottlingException: Rate "
      "exceeded";
  constexpr char k500[] =
      "SageMaker DescribeEndpoint failed: HTTP 500, request ID r-2, no error code";
  // The warning of the n-th failure in a row, `s` seconds after the first.
  auto warning = [](int n, long s, const char* error) {
    return fmt::format(
        "⚠️ describing the endpoint failed ({}; 5 minutes of failures in a row end the poll), "
        "polling on: {}",
        n == 1 ? std::string("1 failure in a row")
               : fmt::format("{} failures in a row over {} s", n, s),
        error);
  };
  // `n` throttled describes in a row, 15 s apart, and their warnings.
  auto outage = [&](int n) { return std::vector<Answer>(n, throttled); };
  auto warnings = [&](int n) {
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i) lines.push_back(warning(i, 15 * (i - 1), kThrottled));
    return lines;
  };
  auto concat = [](std::vector<std::vector<Answer>> parts) {
    std::vector<Answer> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  auto lines = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    const char* error;  // nullptr: success
    std::vector<std::string> messages;
    base::Nanos describe_takes{0};  // each describe, on the step's clock
    int cancel_at_describe = 0;     // that describe fails as an interrupted request; 0: none
  };
  const Case cases[] = {
      {"a short outage",
       {Status("Creating"), throttled, bare500, Status("InService")},
       nullptr,
       {"Creating", warning(1, 0, kThrottled), warning(2, 15, k500), "InService", kUpdated, kLink}},
      {"4 min 45 s of failures ridden out",
       concat({{Status("Creating")}, outage(20), {Status("InService")}}), nullptr,
       lines({{"Creating"}, warnings(20), {"InService", kUpdated, kLink}})},
      {"an answer in between starts the run and its time again",
       concat({outage(19), {Status("Creating")}, outage(19), {Status("InService")}}), nullptr,
       lines({warnings(19), {"Creating"}, warnings(19), {"InService", kUpdated, kLink}})},
      {"the failure five minutes after the first ends the step",
       concat({{Status("Creating")}, outage(21)}),
       "describing endpoint churn-prod failed 21 times in a row over 300 s (the poll ends after 5 "
       "minutes of failures in a row); the last failure: SageMaker DescribeEndpoint failed: HTTP "
       "400, request ID r-2, ThrottlingException: Rate exceeded",
       lines({{"Creating"}, warnings(20), {kFailed, kLink}})},
      {"failures are timed, not counted: each takes 110 s of attempts",
       concat({{Status("Creating")}, outage(4)}),
       "describing endpoint churn-prod failed 4 times in a row over 375 s (the poll ends after 5 "
       "minutes of failures in a row); the last failure: SageMaker DescribeEndpoint failed: HTTP "
       "400, request ID r-2, ThrottlingException: Rate exceeded",
       {"Creating", warning(1, 0, kThrottled), warning(2, 125, kThrottled),
        warning(3, 250, kThrottled), kFailed, kLink},
       110s},
      {"any other failure ends it at once",
       {throttled, denied},
       "SageMaker DescribeEndpoint failed: HTTP 400, request ID r-2, AccessDeniedException: no",
       {warning(1, 0, kThrottled), kFailed, kLink}},
      {"an interrupt during an outage ends it at once", concat({{Status("Creating")}, outage(3)}),
       "interrupted by SIGTERM while polling endpoint churn-prod (last status \"Creating\"); the "
       "endpoint keeps changing on SageMaker's side, so check it in the console",
       lines({{"Creating"}, warnings(2), {kFailed, kLink}}), 0s, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<FakeGateway>();
    gateway_->described = c.answers;
    testsupport::FakeClock clock;
    base::Context ctx = base::Context::Background().WithCancel();
    gateway_->on_describe = [&](int n) {
      clock.Advance(c.describe_takes);
      if (n != c.cancel_at_describe) return true;
      ctx.Cancel("interrupted by SIGTERM");
      return false;
    };
    ClearMessages();
    auto status = Steps(&clock).UpsertEndpoint(ctx);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
    }
    EXPECT_THAT(Messages(), ElementsAreArray(lines({{kNoTracking}, c.messages})));
    // A failed describe is followed by the same 15 s wait as a status.
    const auto describes = std::ranges::count(gateway_->calls, "DescribeEndpoint churn-prod");
    EXPECT_EQ(clock.sleeps(), std::vector<base::Nanos>(describes - 1, 15s));
  }
}

// The poll's bound holds through describe failures: now and then, or an outage under way when
// the 90 minutes are up, which ends the poll then as a time-out rather than five minutes on.
TEST_F(SagemakerStepsTest, PollBoundHoldsThroughDescribeFailures) {
  const base::Result<client::DescribeEndpointResult> throttled =
      base::Fail(DescribeRefusal(400, "ThrottlingException", "Rate exceeded"));
  struct Case {
    const char* name;
    std::vector<base::Result<client::DescribeEndpointResult>> answers;  // the last repeats
  };
  Case now_and_then{"every other describe fails", {}};
  for (int i = 0; i < 400; ++i)
    now_and_then.answers.push_back(i % 2 ? throttled : Status("Creating"));
  Case outage{"an outage from the 88th minute on", {}};
  for (int i = 0; i < 352; ++i) outage.answers.push_back(Status("Creating"));
  outage.answers.push_back(throttled);
  config_.DeployEnvironment = "prod";
  for (const Case& c : {now_and_then, outage}) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<FakeGateway>();
    gateway_->described = c.answers;
    testsupport::FakeClock clock;
    auto status = Steps(&clock).PollEndpointToBeInService(ctx_);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(),
              "endpoint churn-prod was not in service on endpoint configuration churn-42-prod "
              "after 90 minutes of polling (last status \"Creating\"); it serves no traffic "
              "yet; the step stopped waiting, but SageMaker goes on: " +
                  std::string(kLogs) +
                  "; follow it in the console, and run this step again to wait for it once more");
    EXPECT_EQ(gateway_->calls.size(), 361u);
  }
}

}  // namespace
}  // namespace plrai::service
