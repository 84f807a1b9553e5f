#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "internal/aws/api_error.hpp"
#include "internal/base/env.hpp"
#include "internal/service/sagemaker.hpp"
#include "tests/support/default_logger_capture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/sagemaker_gateway_stub.hpp"

namespace plrai::service {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Env = std::map<std::string, std::string, std::less<>>;
using Described = base::Result<client::DescribeInferenceComponentResult>;

client::DescribeInferenceComponentResult Component(std::string status,
                                                   std::string model = "churn-42") {
  client::DescribeInferenceComponentResult d;
  d.InferenceComponentName = "churn-prod";
  d.InferenceComponentArn =
      "arn:aws:sagemaker:eu-west-1:123456789012:inference-component/churn-prod";
  d.EndpointName = "churn-prod";
  d.Spec = client::InferenceComponentSpec{std::move(model), {}};
  d.InferenceComponentStatus = std::move(status);
  return d;
}

client::DescribeEndpointConfigResult Config(std::optional<std::string> model) {
  client::DescribeEndpointConfigResult config;
  client::ProductionVariant v;
  v.VariantName = "AllTraffic";
  v.ModelName = std::move(model);
  v.InstanceType = "ml.g5.xlarge";
  v.InitialInstanceCount = 1;
  config.ProductionVariants = {v};
  return config;
}

// An endpoint of components that serves churn-41-prod, on the instances this run asks for too,
// and the component churn-prod on it, whose describes after the update are scripted.
class ComponentGateway : public testsupport::SagemakerGatewayStub {
 public:
  std::vector<std::string> calls;
  std::deque<Described> described;  // after the look before the update; the last repeats
  std::map<std::string, client::DescribeEndpointConfigResult> configs = {
      {"churn-41-prod", Config(std::nullopt)}, {"churn-42-prod", Config(std::nullopt)}};
  std::function<void()> onDescribe;
  // The look before the update, and the update's answer; `takes` says whether SageMaker carries
  // out an update whose answer is lost.
  Described before = Component("InService", "churn-41");
  base::Result<std::string> updateAnswer = Component("Updating").InferenceComponentArn;
  bool takes = true;
  // The look before answers `before`; later describes answer `described` once the update went
  // through, or at once with `settles` (a change already under way), else `before` again.
  bool settles = false;

  base::Error Unexpected(const std::string& operation) override {
    calls.push_back(operation + " (not expected)");
    return base::Error(operation + " is not expected");
  }
  base::Result<client::ListEndpointsPage> ListEndpointsWithEndpointNameContains(
      const base::Context&, std::string_view, const std::optional<std::string>&) override {
    return client::ListEndpointsPage{{{"churn-prod", "arn:endpoint", "InService"}}, std::nullopt};
  }
  base::Result<client::DescribeEndpointResult> DescribeEndpoint(
      const base::Context&, const client::DescribeEndpointInput&) override {
    return client::DescribeEndpointResult{"InService", "arn:endpoint", "churn-41-prod",
                                          std::nullopt, std::nullopt};
  }
  base::Result<client::DescribeEndpointConfigResult> DescribeEndpointConfig(
      const base::Context&, const client::DescribeEndpointConfigInput& in) override {
    return configs.at(in.EndpointConfigName);
  }
  base::Result<client::DescribeInferenceComponentResult> DescribeInferenceComponent(
      const base::Context&, std::string_view) override {
    calls.push_back("DescribeInferenceComponent");
    if (describes_++ == 0 || (!updated_ && !settles)) return before;
    if (onDescribe) onDescribe();
    Described next = described.front();
    if (described.size() > 1) described.pop_front();
    return next;
  }
  base::Result<std::string> UpdateInferenceComponent(
      const base::Context&, const client::UpdateInferenceComponentInput& in) override {
    calls.push_back("UpdateInferenceComponent " + in.Spec->ModelName.value_or(""));
    updated_ = updateAnswer.has_value() || takes;
    return updateAnswer;
  }

 private:
  bool updated_ = false;
  int describes_ = 0;
};

base::Error Throttled() {
  return aws::RefusalError(aws::ApiError{"SageMaker", "DescribeInferenceComponent", 400, "r-2",
                                         "ThrottlingException", "Rate exceeded"},
                           {});
}

class ComponentStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.ModelName = "churn";
    config_.RegionName = "eu-west-1";
    config_.RoleARN = "arn:aws:iam::123456789012:role/deploy";
    config_.PLRPipelineID = "42";
    config_.ModelNameSuffix = "42";
  }
  base::Status Upsert(const base::Context& ctx, base::Clock* clock = nullptr) {
    SagemakerImpl steps(gateway_, &config_, base::MapEnv(env_), clock != nullptr ? *clock : clock_);
    return steps.UpsertEndpoint(ctx);
  }

  Env env_ = {{"DEPLOY_ENVIRONMENT", "prod"},
              {"PELORIN_PROJECT_ID", "project-1"},
              {"PELORIN_BUILD_NUM", "17"},
              {"PELORIN_WORKFLOW_ID", "workflow-1"},
              {"INFERENCE_COMPONENT_MEMORY_MB", "512"}};
  std::shared_ptr<ComponentGateway> gateway_ = std::make_shared<ComponentGateway>();
  SagemakerConfig config_;
  testsupport::FakeClock clock_;
  testsupport::DefaultLoggerCapture lines_;
};

// The component's poll: the endpoint poll's pace, bound, outage ride-out and ends, over
// DescribeInferenceComponent.
TEST_F(ComponentStepTest, PollOfTheComponent) {
  struct Case {
    const char* name;
    std::vector<Described> answers;
    size_t sleeps;
    const char* error;  // a part of it; none for success
  };
  const Described updating = Component("Updating");
  const Described throttled = base::Fail(Throttled());
  const std::vector<Case> cases = {
      {"in service at once", {Component("InService")}, 0, nullptr},
      {"updating, then in service", {updating, updating, Component("InService")}, 2, nullptr},
      {"a short outage is ridden out",
       {updating, throttled, throttled, Component("InService")},
       3,
       nullptr},
      {"failed, with its reason",
       {updating,
        [] {
          auto d = Component("Failed");
          d.FailureReason = "CUDA out of memory";
          return Described(d);
        }()},
       1,
       "inference component churn-prod on endpoint churn-prod is Failed (FailureReason: CUDA out "
       "of memory); it serves no traffic"},
      {"rolled back to the model before",
       {updating, Component("InService", "churn-41")},
       1,
       "is InService on model churn-41 instead of churn-42: SageMaker rolled the update back"},
      {"a refusal ends it",
       {base::Fail(base::Error("AccessDeniedException: no"))},
       0,
       "AccessDeniedException: no"},
      {"a poll that takes too long",
       {updating},
       360,
       "inference component churn-prod on endpoint churn-prod was not in service on model "
       "churn-42 after 90 minutes of polling (last status \"Updating\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<ComponentGateway>();
    gateway_->described.assign(c.answers.begin(), c.answers.end());
    testsupport::FakeClock clock;
    base::Status status = Upsert(base::Context::Background(), &clock);
    EXPECT_THAT(gateway_->calls, Contains("UpdateInferenceComponent churn-42"));
    EXPECT_EQ(clock.sleeps().size(), c.sleeps);
    for (base::Nanos slept : clock.sleeps()) EXPECT_EQ(slept, 15s);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_THAT(status.error().message(), HasSubstr(c.error));
    }
  }
}

TEST_F(ComponentStepTest, AnInterruptNamesTheComponentAndItsLastStatus) {
  gateway_->described = {Component("Updating")};
  base::Context ctx = base::Context::Background().WithCancel();
  int describes = 0;
  gateway_->onDescribe = [&] {
    if (++describes == 2) ctx.Cancel("interrupted by SIGTERM");
  };
  base::Status status = Upsert(ctx);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(base::ErrorKind::kCanceled));
  EXPECT_THAT(status.error().message(),
              HasSubstr("interrupted by SIGTERM while polling inference component churn-prod "
                        "(last status \"Updating\"); it keeps changing on SageMaker's side"));
}

// A re-run finds what an earlier one asked for under way, or a request whose answers were lost
// went through: the step waits for it instead of failing or asking again.
TEST_F(ComponentStepTest, ReRunsAndLostAnswers) {
  const base::Error lost =
      aws::RefusalError(aws::ApiError{"SageMaker", "UpdateInferenceComponent", 500, "r-3",
                                      "InternalFailure", "try again"},
                        {});
  struct Case {
    const char* name;
    std::function<void(ComponentGateway&)> script;
    std::vector<std::string> calls;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"this run's model already under way",
       [](ComponentGateway& g) {
         g.before = Component("Updating");
         g.settles = true;
       },
       {"DescribeInferenceComponent", "DescribeInferenceComponent"},
       nullptr},
      {"another model under way is sent as usual, and SageMaker's refusal ends the step",
       [](ComponentGateway& g) {
         g.before = Component("Updating", "churn-40");
         g.updateAnswer = base::Fail(base::Error("ValidationException: in-progress"));
         g.takes = false;
       },
       {"DescribeInferenceComponent", "UpdateInferenceComponent churn-42"},
       "ValidationException: in-progress"},
      {"an update whose answers were lost but which went through",
       [&](ComponentGateway& g) { g.updateAnswer = base::Fail(lost); },
       {"DescribeInferenceComponent", "UpdateInferenceComponent churn-42",
        "DescribeInferenceComponent", "DescribeInferenceComponent"},
       nullptr},
      {"an update whose answers were lost and which did not",
       [&](ComponentGateway& g) {
         g.updateAnswer = base::Fail(lost);
         g.takes = false;
       },
       {"DescribeInferenceComponent", "UpdateInferenceComponent churn-42",
        "DescribeInferenceComponent"},
       "InternalFailure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<ComponentGateway>();
    gateway_->described = {Component("InService")};
    c.script(*gateway_);
    base::Status status = Upsert(base::Context::Background());
    EXPECT_EQ(gateway_->calls, c.calls);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_THAT(status.error().message(), HasSubstr(c.error));
    }
  }
}

// The endpoint is written only when its instances must change, and never when it serves a model.
TEST_F(ComponentStepTest, TheEndpointIsLeftAloneOrRefused) {
  gateway_->described = {Component("InService")};
  ASSERT_TRUE(Upsert(base::Context::Background()));
  EXPECT_THAT(gateway_->calls,
              ElementsAre("DescribeInferenceComponent", "UpdateInferenceComponent churn-42",
                          "DescribeInferenceComponent"));

  gateway_ = std::make_shared<ComponentGateway>();
  gateway_->configs["churn-41-prod"] = Config("churn-41");
  base::Status refused = Upsert(base::Context::Background());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(),
              HasSubstr("endpoint churn-prod serves model churn-41 directly"));
  EXPECT_TRUE(gateway_->calls.empty());
}

}  // namespace
}  // namespace plrai::service
