// The endpoint step's autoscaling end to end: the built binary against the emulator, with
// signatures and request shapes (SageMaker's and Application Auto Scaling's) checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
using ::testing::Not;
using testsupport::Env;
using testsupport::kConsoleLink;
using testsupport::kEndpointArn;
using testsupport::kNoTracking;
using testsupport::kUpdateFailed;
using testsupport::With;
using namespace std::chrono_literals;

constexpr char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJzY2FsaW5nIn0.c2lnLXNjYWxpbmc";
constexpr char kOldConfig[] = "churn-first-prod";
constexpr char kNewConfig[] = "churn-second-prod";
constexpr char kResource[] = "endpoint/churn-prod/variant/AllTraffic";
constexpr char kTargetKey[] =
    R"("ServiceNamespace":"sagemaker","ResourceId":"endpoint/churn-prod/variant/AllTraffic",)"
    R"("ScalableDimension":"sagemaker:variant:DesiredInstanceCount")";
// The registration the first pipeline makes.
constexpr char kFirstRegistered[] =
    "Registered variant AllTraffic of endpoint churn-prod for autoscaling: 2 to 6 instances, "
    "tracking 12.5 invocations per instance per minute (policy churn-prod-invocations, scale-in "
    "cooldown 600 s, scale-out cooldown 30 s)";

// Each test starts with the endpoint the first pipeline created (ml.m5.large) with autoscaling,
// and the second pipeline's model and configuration made, of `SecondInstanceType()`.
class AutoscalingTest : public testsupport::PipelineSuite {
 protected:
  AutoscalingTest() : PipelineSuite(kToken) {}

  void SetUp() override {
    PipelineSuite::SetUp();
    if (HasFatalFailure()) return;
    const Env first = Pipeline("first", "ml.m5.large");
    for (const char* step : {"cm", "cec"}) Succeed(step, first);
    first_from_ = Log().size();
    first_ue_ = Succeed("ue", With(first, FirstScaling()));
    second_from_ = Log().size();
    for (const char* step : {"cm", "cec"}) Succeed(step, Pipeline("second", SecondInstanceType()));
    Mark();
  }

  virtual std::string SecondInstanceType() const { return "ml.m5.large"; }

  static Env FirstScaling() {
    return {{"ENDPOINT_AUTOSCALING_MIN_INSTANCES", "2"},
            {"ENDPOINT_AUTOSCALING_MAX_INSTANCES", "6"},
            {"ENDPOINT_AUTOSCALING_TARGET_INVOCATIONS", "12.5"},
            {"ENDPOINT_AUTOSCALING_SCALE_IN_COOLDOWN_SECONDS", "600"},
            {"ENDPOINT_AUTOSCALING_SCALE_OUT_COOLDOWN_SECONDS", "30"}};
  }
  static Env SecondScaling() {
    return {{"ENDPOINT_AUTOSCALING_MIN_INSTANCES", "1"},
            {"ENDPOINT_AUTOSCALING_MAX_INSTANCES", "3"}};
  }

  Env Pipeline(const std::string& suffix, const std::string& instanceType) const {
    testsupport::Pipeline pipeline = Build318();
    pipeline.instance_type = instanceType;
    pipeline.instance_count = "2";
    pipeline.model_name_suffix = suffix;
    return testsupport::PipelineEnv(pipeline);
  }
  // The second pipeline's endpoint step with `more` set.
  Env Update(const Env& more) const { return With(Pipeline("second", SecondInstanceType()), more); }

  size_t first_from_ = 0;
  size_t second_from_ = 0;
  std::vector<std::string> first_ue_;
};

TEST_F(AutoscalingTest, CreateRegistersTheTargetAndThePolicyOnceInService) {
  EXPECT_THAT(first_ue_,
              ElementsAre(kNoTracking, std::string("Creating endpoint ARN: ") + kEndpointArn,
                          "InService", std::string("🚀 🏆 Endpoint is updated: ") + kEndpointArn,
                          kConsoleLink, kFirstRegistered));
  // A new endpoint has no target to read; both requests follow the poll.
  EXPECT_THAT(Operations(first_from_, second_from_),
              ElementsAre("ListEndpoints 200", "CreateEndpoint 200", "DescribeEndpoint 200",
                          "RegisterScalableTarget 200", "PutScalingPolicy 200"));
  // The emulator checked both against botocore's model (a mismatch answers 400).
  EXPECT_THAT(Bodies("RegisterScalableTarget", first_from_),
              ElementsAre(std::string("{") + kTargetKey + R"(,"MinCapacity":2,"MaxCapacity":6})"));
  EXPECT_THAT(Bodies("PutScalingPolicy", first_from_),
              ElementsAre(std::string(R"({"PolicyName":"churn-prod-invocations",)") + kTargetKey +
                          R"(,"PolicyType":"TargetTrackingScaling",)"
                          R"("TargetTrackingScalingPolicyConfiguration":{"TargetValue":12.5,)"
                          R"("PredefinedMetricSpecification":{"PredefinedMetricType":)"
                          R"("SageMakerVariantInvocationsPerInstance"},"ScaleOutCooldown":30,)"
                          R"("ScaleInCooldown":600}})"));
  // Signed for the service, with the same credentials as SageMaker: one exchange in all.
  const json log = Log();
  int exchanges = 0;
  for (size_t i = first_from_; i < second_from_; ++i) {
    if (log[i]["operation"] == "AssumeRoleWithWebIdentity") ++exchanges;
    if (log[i]["service"] == "application-autoscaling") {
      EXPECT_EQ(log[i]["sigv4"]["service"], "application-autoscaling");
      EXPECT_EQ(log[i]["headers"]["x-amz-target"],
                "AnyScaleFrontendService." + log[i]["operation"].get<std::string>());
    }
  }
  EXPECT_EQ(exchanges, 1);
}

TEST_F(AutoscalingTest, UpdateKeepingTheInstanceTypeRetainsTheCountAndDeregistersNothing) {
  EXPECT_THAT(
      Succeed("ue", Update(SecondScaling())),
      ElementsAre(kNoTracking, std::string("Updating endpoint ARN: ") + kEndpointArn, "InService",
                  std::string("🚀 🏆 Endpoint is updated: ") + kEndpointArn, kConsoleLink,
                  "Registered variant AllTraffic of endpoint churn-prod for autoscaling: 1 to 3 "
                  "instances, tracking 70 invocations per instance per minute (policy "
                  "churn-prod-invocations, scale-in cooldown 300 s, scale-out cooldown 60 s)"));
  EXPECT_THAT(
      Operations(),
      ElementsAre("ListEndpoints 200", "DescribeScalableTargets 200", "DescribeEndpoint 200",
                  "DescribeEndpointConfig 200", "DescribeEndpointConfig 200", "UpdateEndpoint 200",
                  "DescribeEndpoint 200", "RegisterScalableTarget 200", "PutScalingPolicy 200"));
  EXPECT_THAT(Bodies("UpdateEndpoint"),
              ElementsAre(std::string(R"({"EndpointName":"churn-prod","EndpointConfigName":")") +
                          kNewConfig + R"(","RetainAllVariantProperties":true})"));
  // Saying false keeps the configuration's count, as without autoscaling.
  const size_t from = Log().size();
  Succeed("ue", Update(With(SecondScaling(), {{"ENDPOINT_RETAIN_VARIANT_PROPERTIES", "false"}})));
  EXPECT_THAT(Bodies("UpdateEndpoint", from),
              ElementsAre(std::string(R"({"EndpointName":"churn-prod","EndpointConfigName":")") +
                          kNewConfig + R"("})"));
}

// The job summary says what autoscaling the step left.
TEST_F(AutoscalingTest, TheSummaryShowsTheRegistration) {
  const std::string summary =
      ::testing::TempDir() + "/autoscaling-summary-" + std::to_string(getpid()) + ".md";
  const std::string output = summary + ".output";
  Succeed("ue", Update(With(SecondScaling(), {{"PLRAI_CI_OUTPUTS", "github"},
                                              {"GITHUB_OUTPUT", output},
                                              {"GITHUB_STEP_SUMMARY", summary}})));
  std::stringstream markdown;
  markdown << std::ifstream(summary).rdbuf();
  std::remove(summary.c_str());
  std::remove(output.c_str());
  EXPECT_THAT(markdown.str(),
              HasSubstr("| Autoscaling | 1 to 3 instances, tracking 70 invocations per instance "
                        "per minute |\n"));
}

TEST_F(AutoscalingTest, UnsetRunSendsAndWritesExactlyWhatItAlwaysDid) {
  EXPECT_THAT(
      Succeed("ue", Update({})),
      ElementsAre(kNoTracking, std::string("Updating endpoint ARN: ") + kEndpointArn, "InService",
                  std::string("🚀 🏆 Endpoint is updated: ") + kEndpointArn, kConsoleLink));
  EXPECT_THAT(Operations(),
              ElementsAre("ListEndpoints 200", "UpdateEndpoint 200", "DescribeEndpoint 200"));
  EXPECT_THAT(Bodies("UpdateEndpoint"),
              ElementsAre(std::string(R"({"EndpointName":"churn-prod","EndpointConfigName":")") +
                          kNewConfig + R"("})"));
}

TEST_F(AutoscalingTest, OffDeregistersTheTargetAfterTheUpdateAndALaterUpdateIsPlain) {
  const std::vector<std::string> messages =
      Succeed("ue", Update({{"ENDPOINT_AUTOSCALING", "off"}}));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), std::string("Deregistered scalable target ") + kResource +
                                 " with its scaling policy churn-prod-invocations, as "
                                 "ENDPOINT_AUTOSCALING=off asks");
  EXPECT_THAT(Operations(), ElementsAre("ListEndpoints 200", "DescribeScalableTargets 200",
                                        "DescribeEndpoint 200", "DescribeEndpointConfig 200",
                                        "DescribeEndpointConfig 200", "DescribeScalingPolicies 200",
                                        "DescribeScheduledActions 200", "UpdateEndpoint 200",
                                        "DescribeEndpoint 200", "DeregisterScalableTarget 200"));
  // The fleet goes back to the configuration's count, as the scaler goes.
  EXPECT_THAT(Bodies("UpdateEndpoint"),
              ElementsAre(std::string(R"({"EndpointName":"churn-prod","EndpointConfigName":")") +
                          kNewConfig + R"("})"));
  // With the target gone, a later run without the variables is refused nothing.
  Mark();
  Succeed("ue", Update({}));
  EXPECT_THAT(Operations(),
              ElementsAre("ListEndpoints 200", "UpdateEndpoint 200", "DescribeEndpoint 200"));
}

TEST_F(AutoscalingTest, RefusedRegistrationFailsTheStepSayingWhatIsLeft) {
  ASSERT_TRUE(moto_->Throttle("PutScalingPolicy", 1, "AccessDeniedException", 400,
                              "User is not authorized to perform: "
                              "application-autoscaling:PutScalingPolicy"));
  auto run = Plrai("ue", Update(SecondScaling()));
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string>& messages = run.messages;
  ASSERT_FALSE(messages.empty());
  EXPECT_THAT(messages.back(),
              HasSubstr("error while running cli: endpoint churn-prod is in service on endpoint "
                        "configuration churn-second-prod, but without the requested autoscaling: "
                        "putting scaling policy churn-prod-invocations failed: Application Auto "
                        "Scaling PutScalingPolicy failed: HTTP 400"));
  EXPECT_THAT(messages.back(), HasSubstr("AccessDeniedException: User is not authorized"));
  EXPECT_THAT(messages.back(), Not(HasSubstr(kToken)));
}

TEST_F(AutoscalingTest, BadValuesFailBeforeAnyRequest) {
  struct Case {
    Env env;
    const char* error;
  };
  const Case cases[] = {
      {{{"ENDPOINT_AUTOSCALING_MIN_INSTANCES", "2"}},
       "error while running cli: ENDPOINT_AUTOSCALING_MIN_INSTANCES is \"2\", but autoscaling "
       "takes both the lowest and the highest instance count: set "
       "ENDPOINT_AUTOSCALING_MAX_INSTANCES too"},
      {{{"ENDPOINT_AUTOSCALING_MIN_INSTANCES", "4"}, {"ENDPOINT_AUTOSCALING_MAX_INSTANCES", "3"}},
       "error while running cli: ENDPOINT_AUTOSCALING_MAX_INSTANCES is \"3\", but it takes a "
       "whole number of instances from 4 (ENDPOINT_AUTOSCALING_MIN_INSTANCES) to 1000"},
      {{{"ENDPOINT_AUTOSCALING_SCALE_IN_COOLDOWN_SECONDS", "60"}},
       "error while running cli: ENDPOINT_AUTOSCALING_SCALE_IN_COOLDOWN_SECONDS is \"60\", but it "
       "applies only to autoscaling: set ENDPOINT_AUTOSCALING_MIN_INSTANCES and "
       "ENDPOINT_AUTOSCALING_MAX_INSTANCES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto run = Plrai("ue", Update(c.env));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.messages, ElementsAre(c.error));
  }
  EXPECT_EQ(Log().size(), mark_);
}

// The second pipeline moves the endpoint to another instance type.
class InstanceTypeChangeTest : public AutoscalingTest {
 protected:
  std::string SecondInstanceType() const override { return "ml.c5.xlarge"; }
};

TEST_F(InstanceTypeChangeTest, DeregistersForTheUpdateAndRegistersAgainAfter) {
  const std::vector<std::string> messages = Succeed("ue", Update(SecondScaling()));
  ASSERT_EQ(messages.size(), 9u) << ::testing::PrintToString(messages);
  EXPECT_THAT(messages[1], HasSubstr("Endpoint churn-prod changes the instance type of variant "
                                     "AllTraffic from ml.m5.large to ml.c5.xlarge: SageMaker "
                                     "refuses that while the variant is registered"));
  EXPECT_THAT(messages[1], HasSubstr("; autoscaling is off from the deregistration until the "
                                     "update ends, for at most 90 minutes (the step's wait)"));
  EXPECT_THAT(messages[2], HasSubstr("Read scaling policy churn-prod-invocations "
                                     "(TargetTrackingScaling) of " +
                                     std::string(kResource)));
  EXPECT_EQ(messages[3], std::string("Deregistered scalable target ") + kResource +
                             " with its scaling policy churn-prod-invocations");
  EXPECT_EQ(messages[4], std::string("Updating endpoint ARN: ") + kEndpointArn);
  EXPECT_THAT(messages[8], HasSubstr("for autoscaling: 1 to 3 instances"));
  EXPECT_THAT(
      Operations(),
      ElementsAre("ListEndpoints 200", "DescribeScalableTargets 200", "DescribeEndpoint 200",
                  "DescribeEndpointConfig 200", "DescribeEndpointConfig 200",
                  "DescribeScalingPolicies 200", "DescribeScheduledActions 200",
                  "DeregisterScalableTarget 200", "UpdateEndpoint 200", "DescribeEndpoint 200",
                  "RegisterScalableTarget 200", "PutScalingPolicy 200"));
}

// The rollback command goes the way of every update: back to the old instance type, the variant
// is deregistered before the update and registered again once it serves the old configuration.
TEST_F(InstanceTypeChangeTest, ARollbackToTheOldInstanceTypeDeregistersAndRegistersAgain) {
  Succeed("ue", Update(SecondScaling()));
  Mark();
  const std::vector<std::string> messages =
      Succeed("re", Update(With(SecondScaling(), {{"ENDPOINT_ROLLBACK_TO", kOldConfig}})));
  ASSERT_GE(messages.size(), 5u) << ::testing::PrintToString(messages);
  EXPECT_EQ(messages[1],
            std::string("Rolling endpoint churn-prod back to endpoint configuration ") +
                kOldConfig + " (version 1) from endpoint configuration " + kNewConfig +
                " (version 1)");
  EXPECT_THAT(messages[2], HasSubstr("from ml.c5.xlarge to ml.m5.large: SageMaker refuses that "
                                     "while the variant is registered"));
  EXPECT_THAT(messages, Contains(std::string("Deregistered scalable target ") + kResource +
                                 " with its scaling policy churn-prod-invocations"));
  EXPECT_THAT(messages.back(), HasSubstr("for autoscaling: 1 to 3 instances"));
  const std::vector<std::string> operations = Operations();
  const auto at = [&](const char* operation) {
    return std::find(operations.begin(), operations.end(), operation) - operations.begin();
  };
  EXPECT_LT(at("DeregisterScalableTarget 200"), at("UpdateEndpoint 200"));
  EXPECT_LT(at("UpdateEndpoint 200"), at("RegisterScalableTarget 200"));
  EXPECT_EQ(operations.back(), "PutScalingPolicy 200");
  EXPECT_THAT(Bodies("UpdateEndpoint"),
              ElementsAre(std::string(R"({"EndpointName":"churn-prod","EndpointConfigName":")") +
                          kOldConfig + R"(","RetainAllVariantProperties":true})"));
}

// Deregistering deletes the target's scheduled actions too: each is read first and put back once
// the endpoint serves the new configuration, as the service answered it.
TEST_F(InstanceTypeChangeTest, ScheduledActionsArePutBackAsTheyWere) {
  const json action = {{"ScheduledActionName", "churn-prod-mornings"},
                       {"ResourceId", kResource},
                       {"Schedule", "cron(0 7 ? * MON-FRI *)"},
                       {"Timezone", "Europe/Dublin"},
                       {"ScalableTargetAction", {{"MinCapacity", 4}}}};
  auto seeded =
      moto_->Control("POST", "scheduled-actions",
                     {{"Region", Build318().region}, {"ScheduledActions", json::array({action})}});
  ASSERT_TRUE(seeded) << seeded.error();
  const std::vector<std::string> messages = Succeed("ue", Update(SecondScaling()));
  const std::string named = std::string("scheduled action churn-prod-mornings of ") + kResource;
  EXPECT_THAT(messages, Contains(HasSubstr("Read " + named)));
  EXPECT_THAT(messages, Contains("Put back " + named + " as it was"));
  const std::vector<std::string> put = Bodies("PutScheduledAction");
  ASSERT_EQ(put.size(), 1u);
  json expected = action;
  expected["ServiceNamespace"] = "sagemaker";
  expected["ScalableDimension"] = "sagemaker:variant:DesiredInstanceCount";
  EXPECT_EQ(json::parse(put[0]), expected);
  EXPECT_EQ(Operations().back(), "PutScheduledAction 200");
}

TEST_F(InstanceTypeChangeTest, RolledBackUpdatePutsTheOldRegistrationBack) {
  auto scripted = moto_->Control(
      "POST", "endpoint-statuses",
      {{"EndpointName", "churn-prod"},
       {"Statuses", json::array({{{"EndpointStatus", "InService"},
                                  {"EndpointConfigName", kOldConfig},
                                  {"FailureReason", "the new instances did not start"}}})}});
  ASSERT_TRUE(scripted) << scripted.error();
  auto run = Plrai("ue", Update(SecondScaling()));
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string>& messages = run.messages;
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages[messages.size() - 4], kUpdateFailed);
  EXPECT_EQ(messages[messages.size() - 2],
            std::string("Registered scalable target ") + kResource +
                " again as it was: 2 to 6 instances, with its scaling policy "
                "churn-prod-invocations");
  EXPECT_THAT(messages.back(), HasSubstr("SageMaker rolled the update back"));
  EXPECT_THAT(messages.back(), HasSubstr(std::string("; scalable target ") + kResource +
                                         " was registered again as it was, with its scaling policy "
                                         "churn-prod-invocations"));
  // What the first pipeline registered, sent back byte for byte but for the member order of
  // the policy as the service answered it.
  EXPECT_THAT(Bodies("RegisterScalableTarget"),
              ElementsAre(std::string("{") + kTargetKey + R"(,"MinCapacity":2,"MaxCapacity":6})"));
  const std::vector<std::string> policies = Bodies("PutScalingPolicy");
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_EQ(json::parse(policies[0]), json::parse(Bodies("PutScalingPolicy", first_from_)[0]));
  EXPECT_THAT(Operations().back(), "PutScalingPolicy 200");
}

TEST_F(InstanceTypeChangeTest, InterruptDuringTheUpdatePutsTheOldRegistrationBack) {
  ASSERT_TRUE(moto_->ScriptEndpointStatuses("churn-prod", {"Updating"}));
  auto run = Plrai("ue", Update(SecondScaling()), [](const std::string& out) {
    return out.find("Updating endpoint ARN") != std::string::npos;
  });
  EXPECT_EQ(run.status, 1);
  ASSERT_TRUE(run.after_signal);
  EXPECT_LT(*run.after_signal, 5s);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_THAT(run.messages.back(), HasSubstr("SIGTERM"));
  EXPECT_THAT(run.messages.back(),
              HasSubstr(std::string("; scalable target ") + kResource +
                        " was registered again as it was, with its scaling policy "
                        "churn-prod-invocations"));
  EXPECT_THAT(Bodies("RegisterScalableTarget"),
              ElementsAre(std::string("{") + kTargetKey + R"(,"MinCapacity":2,"MaxCapacity":6})"));
  EXPECT_EQ(Operations().back(), "PutScalingPolicy 200");
}

// The model of the new instance type fails its smoke test: the rollback changes the instance
// type back, so it goes the way of the update, and the endpoint ends on the old configuration
// with the registration it had before this run.
TEST_F(InstanceTypeChangeTest, FailedSmokeTestRollsBackWithTheOldRegistration) {
  const testsupport::TempFile payloadFile("autoscaling-smoke.json", R"({"instances": [[0.5]]})");
  const std::string& payload = payloadFile.path();
  auto queued = moto_->Control(
      "POST", "invocations",
      {{"Answers", json::array({{{"Status", 424},
                                 {"Code", "ModelError"},
                                 {"Message", "Received server error (500) from primary"}}})}});
  ASSERT_TRUE(queued) << queued.error();
  auto run = Plrai("ue", Update(With(SecondScaling(), {{"ENDPOINT_SMOKE_TEST_PAYLOAD", payload}})));
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_THAT(
      Operations(),
      ElementsAre(
          // The smoke test reads the configuration it will test before anything else.
          "DescribeEndpointConfig 200", "ListEndpoints 200", "DescribeScalableTargets 200",
          "DescribeEndpoint 200", "DescribeEndpointConfig 200", "DescribeEndpointConfig 200",
          "DescribeScalingPolicies 200", "DescribeScheduledActions 200",
          "DeregisterScalableTarget 200", "DescribeEndpoint 200", "UpdateEndpoint 200",
          "DescribeEndpoint 200", "RegisterScalableTarget 200", "PutScalingPolicy 200",
          "InvokeEndpoint 424",
          // The return: this run's registration down, the update back, the old one up.
          "DescribeScalableTargets 200", "DescribeEndpoint 200", "DescribeEndpointConfig 200",
          "DescribeEndpointConfig 200", "DescribeScalingPolicies 200",
          "DescribeScheduledActions 200", "DeregisterScalableTarget 200", "UpdateEndpoint 200",
          "DescribeEndpoint 200", "RegisterScalableTarget 200", "PutScalingPolicy 200"));
  const std::vector<std::string> updates = Bodies("UpdateEndpoint");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[1], std::string(R"({"EndpointName":"churn-prod","EndpointConfigName":")") +
                            kOldConfig + R"(","RetainAllVariantProperties":true})");
  // What the first pipeline registered is what is registered at the end.
  const std::vector<std::string> targets = Bodies("RegisterScalableTarget");
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[1], std::string("{") + kTargetKey + R"(,"MinCapacity":2,"MaxCapacity":6})");
  const std::vector<std::string> policies = Bodies("PutScalingPolicy");
  ASSERT_EQ(policies.size(), 2u);
  EXPECT_EQ(json::parse(policies[1]), json::parse(Bodies("PutScalingPolicy", first_from_)[0]));
  ASSERT_FALSE(run.messages.empty());
  EXPECT_THAT(run.messages,
              testing::Contains(std::string("Registered scalable target ") + kResource +
                                " again as it was before this run: 2 to 6 instances, with its "
                                "scaling policy churn-prod-invocations"));
  EXPECT_THAT(run.messages.back(),
              HasSubstr("so it was rolled back: it serves endpoint configuration "
                        "churn-first-prod again, which served before this run"));
}

TEST_F(InstanceTypeChangeTest, OffDeregistersBeforeTheUpdateAndRegistersNothing) {
  Succeed("ue", Update({{"ENDPOINT_AUTOSCALING", "OFF"}}));
  EXPECT_THAT(
      Operations(),
      ElementsAre("ListEndpoints 200", "DescribeScalableTargets 200", "DescribeEndpoint 200",
                  "DescribeEndpointConfig 200", "DescribeEndpointConfig 200",
                  "DescribeScalingPolicies 200", "DescribeScheduledActions 200",
                  "DeregisterScalableTarget 200", "UpdateEndpoint 200", "DescribeEndpoint 200"));
  auto run = Plrai(
      "ue", Update({{"ENDPOINT_AUTOSCALING", "off"}, {"ENDPOINT_AUTOSCALING_MAX_INSTANCES", "4"}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.messages,
              ElementsAre("error while running cli: ENDPOINT_AUTOSCALING is off, but "
                          "ENDPOINT_AUTOSCALING_MAX_INSTANCES is set too: off deregisters the "
                          "endpoint's scalable target, the other sets it up; unset one of them"));
}

// An operator suspended scale-in; the type change deregisters the target, and it comes back
// suspended as it was, with this run's capacity.
TEST_F(InstanceTypeChangeTest, ASuspendedScaleInStaysSuspendedAcrossTheTypeChange) {
  ASSERT_TRUE(moto_->Control("POST", "suspend-target",
                             {{"Region", "eu-west-1"},
                              {"ResourceId", kResource},
                              {"SuspendedState", {{"DynamicScalingInSuspended", true}}}}));
  Mark();
  Succeed("ue", Update(SecondScaling()));
  const std::vector<std::string> targets = Bodies("RegisterScalableTarget");
  ASSERT_EQ(targets.size(), 1u);
  const json registered = json::parse(targets[0]);
  EXPECT_EQ(registered["MinCapacity"], 1);
  EXPECT_EQ(registered["MaxCapacity"], 3);
  EXPECT_EQ(registered["SuspendedState"]["DynamicScalingInSuspended"], true);
  EXPECT_THAT(Operations(), testing::Contains("DeregisterScalableTarget 200"));
}

// A step-scaling policy beside this tool's comes back under a new ARN after the type change;
// the alarm that drives it is pointed at that ARN, the rest of it as it was.
TEST_F(InstanceTypeChangeTest, TheAlarmOfAStepScalingPolicyIsPointedAtItsNewArn) {
  const json policy = {{"Region", "eu-west-1"},
                       {"ResourceId", kResource},
                       {"PolicyName", "churn-prod-latency"},
                       {"AlarmName", "churn-latency-high"}};
  auto made = moto_->Control("POST", "step-scaling", policy);
  ASSERT_TRUE(made) << made.error();
  const std::string oldArn = (*made)["PolicyARN"];
  Mark();
  const std::vector<std::string> messages = Succeed("ue", Update(SecondScaling()));
  auto state = moto_->Control("POST", "step-scaling-state", policy);
  ASSERT_TRUE(state) << state.error();
  const std::string newArn = (*state)["PolicyARN"];
  EXPECT_NE(newArn, oldArn);
  EXPECT_EQ((*state)["AlarmActions"], json::array({newArn}));
  EXPECT_THAT(messages, testing::Contains("Pointed alarm churn-latency-high at scaling policy "
                                          "churn-prod-latency again, whose ARN is now " +
                                          newArn));
  EXPECT_THAT(
      Operations(),
      ElementsAre("ListEndpoints 200", "DescribeScalableTargets 200", "DescribeEndpoint 200",
                  "DescribeEndpointConfig 200", "DescribeEndpointConfig 200",
                  "DescribeScalingPolicies 200", "DescribeScheduledActions 200",
                  "DescribeAlarms 200", "DeregisterScalableTarget 200", "UpdateEndpoint 200",
                  "DescribeEndpoint 200", "RegisterScalableTarget 200", "PutScalingPolicy 200",
                  "PutScalingPolicy 200", "PutMetricAlarm 200"));
  // Checked against botocore's model by the emulator; everything but the action as it was.
  const std::vector<json> puts = Sent("PutMetricAlarm");
  ASSERT_EQ(puts.size(), 1u);
  const json& form = puts[0]["form"];
  EXPECT_EQ(form["AlarmActions.member.1"], newArn);
  EXPECT_EQ(form["MetricName"], "ModelLatency");
  EXPECT_EQ(form["Dimensions.member.1.Value"], "churn-prod");
  EXPECT_EQ(form["EvaluationPeriods"], "3");
}

// Without cloudwatch:PutMetricAlarm the registration still stands, and a warning says how to
// point the alarm by hand.
TEST_F(InstanceTypeChangeTest, AnAlarmThatCannotBePointedIsAWarning) {
  const json policy = {{"Region", "eu-west-1"},
                       {"ResourceId", kResource},
                       {"PolicyName", "churn-prod-latency"},
                       {"AlarmName", "churn-latency-high"}};
  ASSERT_TRUE(moto_->Control("POST", "step-scaling", policy));
  ASSERT_TRUE(moto_->Throttle("PutMetricAlarm", 1, "AccessDenied", 403,
                              "User is not authorized to perform: cloudwatch:PutMetricAlarm"));
  auto run = Plrai("ue", Update(SecondScaling()));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.lines, testing::Contains(testing::AllOf(
                             testing::StartsWith("WARN alarm churn-latency-high still names "),
                             HasSubstr("aws cloudwatch put-metric-alarm --cli-input-json '{"))));
}

TEST_F(InstanceTypeChangeTest, TargetOfAnEarlierRunIsLeftAloneAndNamedAsOurs) {
  // Without the variables the step does not touch the target the first pipeline registered, and
  // says whose it is and the two ways on.
  auto run = Plrai("ue", Update({}));
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string>& messages = run.messages;
  ASSERT_FALSE(messages.empty());
  EXPECT_THAT(messages.back(), HasSubstr("SageMaker UpdateEndpoint failed: HTTP 400"));
  EXPECT_THAT(messages.back(),
              HasSubstr(std::string("; variant AllTraffic of endpoint churn-prod is registered for "
                                    "autoscaling as scalable target ") +
                        kResource +
                        " (2 to 6 instances), which an earlier run of this tool registered (its "
                        "policy churn-prod-invocations), and which this step, without the "
                        "autoscaling variables, leaves alone: set "
                        "ENDPOINT_AUTOSCALING_MIN_INSTANCES and ENDPOINT_AUTOSCALING_MAX_INSTANCES "
                        "so that the step deregisters it for the update and registers it again "
                        "after, or set ENDPOINT_AUTOSCALING=off so that it deregisters it for "
                        "good"));
  EXPECT_THAT(Operations(),
              ElementsAre("ListEndpoints 200", "UpdateEndpoint 400", "DescribeScalableTargets 200",
                          "DescribeScalingPolicies 200"));
}

}  // namespace
}  // namespace plrai
