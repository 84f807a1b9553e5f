#include "internal/client/autoscaling.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/aws/json_rpc_client.hpp"
#include "tests/support/model_check.hpp"

namespace plrai::client {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kResource[] = "endpoint/churn-prod/variant/AllTraffic";
constexpr char kKey[] =
    R"("ServiceNamespace":"sagemaker","ResourceId":"endpoint/churn-prod/variant/AllTraffic",)"
    R"("ScalableDimension":"sagemaker:variant:DesiredInstanceCount")";

// Records each call and answers from a script, the last answer repeating.
class FakeJsonRpc : public aws::JsonRpcClient {
 public:
  base::Result<json> Call(const base::Context&, std::string_view operation,
                          std::string body) override {
    calls.push_back(std::string(operation) + " " + body);
    auto next = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return next;
  }
  std::vector<std::string> calls;
  std::deque<base::Result<json>> answers{json::object()};
};

class AutoscalingGatewayTest : public ::testing::Test {
 protected:
  Autoscaling& Gateway(std::deque<base::Result<json>> answers) {
    auto fake = std::make_unique<FakeJsonRpc>();
    fake->answers = std::move(answers);
    fake_ = fake.get();
    gateway_ = NewAutoscalingOver(std::move(fake));
    return *gateway_;
  }
  const base::Context ctx_ = base::Context::Background();
  FakeJsonRpc* fake_ = nullptr;
  std::unique_ptr<Autoscaling> gateway_;
};

TEST_F(AutoscalingGatewayTest, RequestBodiesAreExactAndMatchTheModel) {
  Autoscaling& gateway = Gateway({json::object()});
  ASSERT_TRUE(gateway.DescribeScalableTarget(ctx_, kResource));
  ASSERT_TRUE(gateway.DescribeScalingPolicies(ctx_, kResource));
  ASSERT_TRUE(gateway.RegisterScalableTarget(ctx_, {kResource, 1, 4, std::nullopt, std::nullopt}));
  ASSERT_TRUE(gateway.RegisterScalableTarget(
      ctx_, {kResource, 2, 8, "arn:aws:iam::123456789012:role/scaler",
             R"({"DynamicScalingInSuspended":true})"}));
  ASSERT_TRUE(gateway.PutScalingPolicy(
      ctx_, {"churn-prod-steps", kResource, "StepScaling", "StepScalingPolicyConfiguration",
             R"({"AdjustmentType":"ChangeInCapacity","Cooldown":60})"}));
  ASSERT_TRUE(gateway.DescribeScheduledActions(ctx_, kResource));
  ASSERT_TRUE(gateway.PutScheduledAction(
      ctx_, {"churn-prod-mornings", kResource, R"x("cron(0 7 * * ? *)")x", R"("Europe/Berlin")",
             "1767225600", std::nullopt, R"({"MinCapacity":4})"}));
  ASSERT_TRUE(gateway.DeregisterScalableTarget(ctx_, kResource));
  const std::string key = kKey;
  EXPECT_THAT(
      fake_->calls,
      ElementsAre(
          R"(DescribeScalableTargets {"ServiceNamespace":"sagemaker","ResourceIds":)"
          R"(["endpoint/churn-prod/variant/AllTraffic"],"ScalableDimension":)"
          R"("sagemaker:variant:DesiredInstanceCount"})",
          "DescribeScalingPolicies {" + key + R"(,"MaxResults":50})",
          "RegisterScalableTarget {" + key + R"(,"MinCapacity":1,"MaxCapacity":4})",
          "RegisterScalableTarget {" + key +
              R"(,"MinCapacity":2,"MaxCapacity":8,"RoleARN":"arn:aws:iam::123456789012:role/)"
              R"(scaler","SuspendedState":{"DynamicScalingInSuspended":true}})",
          R"(PutScalingPolicy {"PolicyName":"churn-prod-steps",)" + key +
              R"(,"PolicyType":"StepScaling","StepScalingPolicyConfiguration":)"
              R"({"AdjustmentType":"ChangeInCapacity","Cooldown":60}})",
          "DescribeScheduledActions {" + key + R"(,"MaxResults":50})",
          R"x(PutScheduledAction {"ServiceNamespace":"sagemaker","Schedule":"cron(0 7 * * ? *)",)x"
          R"("Timezone":"Europe/Berlin","ScheduledActionName":"churn-prod-mornings",)"
          R"("ResourceId":"endpoint/churn-prod/variant/AllTraffic","ScalableDimension":)"
          R"("sagemaker:variant:DesiredInstanceCount","StartTime":1767225600,)"
          R"("ScalableTargetAction":{"MinCapacity":4}})",
          "DeregisterScalableTarget {" + key + "}"));
  EXPECT_EQ(testsupport::ModelErrors("application-autoscaling", fake_->calls), "");
}

TEST_F(AutoscalingGatewayTest, DescribedTargetIsTheOneOfTheResource) {
  struct Case {
    const char* name;
    json answer;
    bool found;
  };
  const json target = {{"ServiceNamespace", "sagemaker"},
                       {"ResourceId", kResource},
                       {"ScalableDimension", "sagemaker:variant:DesiredInstanceCount"},
                       {"MinCapacity", 1},
                       {"MaxCapacity", 4},
                       {"SuspendedState", {{"ScheduledScalingSuspended", false}}}};
  json other = target;
  other["ResourceId"] = "endpoint/churn-prod-old/variant/AllTraffic";
  const Case cases[] = {
      {"none registered", {{"ScalableTargets", json::array()}, {"NextToken", nullptr}}, false},
      {"no list", json::object(), false},
      {"another resource only", {{"ScalableTargets", {other}}}, false},
      {"the resource among others", {{"ScalableTargets", {other, target}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Gateway({c.answer}).DescribeScalableTarget(ctx_, kResource);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->has_value(), c.found);
    if (!c.found) continue;
    EXPECT_EQ((*got)->MinCapacity, 1);
    EXPECT_EQ((*got)->MaxCapacity, 4);
    EXPECT_EQ((*got)->SuspendedState, R"({"ScheduledScalingSuspended":false})");
  }
  auto nil = Gateway({json()}).DescribeScalableTarget(ctx_, kResource);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().message(), "internal: DescribeScalableTargets output is nil");
}

TEST_F(AutoscalingGatewayTest, PoliciesAreReadOverEveryPageUpToTheBound) {
  auto page = [](const char* name, std::optional<std::string> token) {
    json p = {{"ScalingPolicies",
               {{{"PolicyName", name},
                 {"ResourceId", kResource},
                 {"PolicyType", "TargetTrackingScaling"},
                 {"PolicyARN", "arn:aws:autoscaling:eu-west-1:123456789012:scalingPolicy:x"},
                 {"TargetTrackingScalingPolicyConfiguration", {{"TargetValue", 70.0}}},
                 {"Alarms", json::array()}}}}};
    if (token) p["NextToken"] = *token;
    return p;
  };
  auto got =
      Gateway({page("a", "t1"), page("b", std::nullopt)}).DescribeScalingPolicies(ctx_, kResource);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[1].PolicyName, "b");
  EXPECT_EQ((*got)[1].ConfigurationMember, "TargetTrackingScalingPolicyConfiguration");
  EXPECT_EQ((*got)[1].Configuration, R"({"TargetValue":70.0})");
  EXPECT_THAT(fake_->calls[1], HasSubstr(R"("MaxResults":50,"NextToken":"t1"})"));

  // A service that always has another page is not followed for ever.
  auto endless = Gateway({page("a", "again")}).DescribeScalingPolicies(ctx_, kResource);
  ASSERT_FALSE(endless);
  EXPECT_THAT(endless.error().message(), HasSubstr("more than 4 pages of scaling policies"));
  EXPECT_EQ(fake_->calls.size(), static_cast<size_t>(kMaxScalingPolicyPages));
}

TEST_F(AutoscalingGatewayTest, ScheduledActionsAreReadAsSentWithoutNulls) {
  const json answer = {{"ScheduledActions",
                        {{{"ScheduledActionName", "churn-prod-mornings"},
                          {"ResourceId", kResource},
                          {"Schedule", "cron(0 7 * * ? *)"},
                          {"Timezone", nullptr},
                          {"StartTime", 1767225600.5},
                          {"ScalableTargetAction", {{"MinCapacity", 4}, {"MaxCapacity", 8}}},
                          {"CreationTime", 1767225000}}}},
                       {"NextToken", nullptr}};
  auto got = Gateway({answer}).DescribeScheduledActions(ctx_, kResource);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(SerializePutScheduledAction((*got)[0]),
            R"x({"ServiceNamespace":"sagemaker","Schedule":"cron(0 7 * * ? *)",)x"
            R"("ScheduledActionName":"churn-prod-mornings","ResourceId":)"
            R"("endpoint/churn-prod/variant/AllTraffic","ScalableDimension":)"
            R"("sagemaker:variant:DesiredInstanceCount","StartTime":1767225600.5,)"
            R"("ScalableTargetAction":{"MaxCapacity":8,"MinCapacity":4}})");
}

TEST_F(AutoscalingGatewayTest, ErrorsPassUpUnchanged) {
  auto refused = Gateway({base::Fail("Application Auto Scaling DeregisterScalableTarget failed")})
                     .DeregisterScalableTarget(ctx_, kResource);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Application Auto Scaling DeregisterScalableTarget failed");
}

}  // namespace
}  // namespace plrai::client
