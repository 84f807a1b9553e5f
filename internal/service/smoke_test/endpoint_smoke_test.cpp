// Tests of the smoke test after the endpoint step: the configuration it reads first, when it rolls
// back, the rollback and its poll, describe failures, interrupts and a refused rollback.
#include "internal/service/smoke_test/endpoint_smoke.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/base/env.hpp"
#include "internal/client/sagemaker_impl.hpp"
#include "internal/service/smoke_test/smoke_test_testing.hpp"
#include "tests/support/default_logger_capture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/sagemaker_gateway_stub.hpp"
#include "tests/support/temp_file.hpp"

namespace plrai::service::smoke_test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using Env = std::map<std::string, std::string, std::less<>>;
using namespace std::chrono_literals;

TEST(SmokeTestDecisionTest, RollbackOnlyWithAnotherConfigurationThatServed) {
  struct Case {
    std::optional<std::string> servedBefore;
    bool rollback;
    AfterFailedTest decision;
  };
  const Case cases[] = {
      {"churn-p3-prod", true, AfterFailedTest::kRollBack},
      {"churn-p3-prod", false, AfterFailedTest::kRollbackOff},
      {std::nullopt, true, AfterFailedTest::kNothingServed},
      {std::nullopt, false, AfterFailedTest::kNothingServed},
      {"Churn-P4-Prod", true, AfterFailedTest::kSameServedBefore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.servedBefore.value_or("-"));
    EXPECT_EQ(DecideAfterFailedTest(c.servedBefore, "churn-p4-prod", c.rollback), c.decision);
  }
}

client::DescribeEndpointResult Described(const std::string& status, const std::string& config,
                                         std::optional<std::string> reason = std::nullopt) {
  return client::DescribeEndpointResult{status, "arn:endpoint", config, std::move(reason),
                                        std::nullopt};
}

client::DescribeEndpointConfigResult RealTime() {
  client::DescribeEndpointConfigResult config;
  config.EndpointConfigArn = "arn:endpoint-config";
  config.ProductionVariants = {{.VariantName = "AllTraffic",
                                .ModelName = "churn-p4",
                                .InitialInstanceCount = 1,
                                .InstanceType = "ml.m5.large"}};
  return config;
}

// Answers DescribeEndpoint and DescribeEndpointConfig from scripts whose last entry repeats (a
// real-time configuration unless told otherwise); records the calls.
class SmokeGateway : public testsupport::SagemakerGatewayStub {
 public:
  std::vector<std::string> calls;
  std::deque<base::Result<client::DescribeEndpointResult>> describes;
  std::deque<base::Result<client::DescribeEndpointConfigResult>> configs = {RealTime()};
  std::function<void()> onDescribeConfig;
  std::function<void()> onRollback;
  std::optional<base::Error> rollbackError;

  base::Result<client::DescribeEndpointConfigResult> DescribeEndpointConfig(
      const base::Context&, const client::DescribeEndpointConfigInput& input) override {
    calls.push_back("DescribeEndpointConfig " + input.EndpointConfigName);
    if (onDescribeConfig) onDescribeConfig();
    auto next = configs.front();
    if (configs.size() > 1) configs.pop_front();
    return next;
  }

  base::Status CreateEndpoint(const base::Context&, std::string_view,
                              std::string_view config) override {
    calls.push_back("CreateEndpoint " + std::string(config));
    return {};
  }
  base::Result<client::DescribeEndpointResult> DescribeEndpoint(
      const base::Context&, const client::DescribeEndpointInput&) override {
    calls.push_back("DescribeEndpoint");
    auto next = describes.front();
    if (describes.size() > 1) describes.pop_front();
    return next;
  }
  base::Status UpdateEndoint(const base::Context&, std::string_view name, std::string_view config,
                             const client::UpdateEndpointOptions& options) override {
    calls.push_back("UpdateEndpoint " +
                    client::SerializeUpdateEndpointInput(name, config, options));
    if (config == "churn-p4-prod") return {};
    if (onRollback) onRollback();
    if (rollbackError) return base::Fail(*rollbackError);
    return {};
  }
};

// The endpoint step as far as the smoke test sees it: an update (or a create) through the
// gateway it was given, then success.
class FakeStep : public Sagemaker {
 public:
  FakeStep(client::Sagemaker& gateway, bool create) : gateway_(gateway), create_(create) {}
  base::Status CreateEndpointConfig(const base::Context&) override { return {}; }
  base::Status CreateModel(const base::Context&) override { return {}; }
  base::Status PollEndpointToBeInService(const base::Context&) override { return {}; }
  base::Status UpsertEndpoint(const base::Context& ctx) override {
    if (create_) return gateway_.CreateEndpoint(ctx, "churn-prod", "churn-p4-prod");
    return gateway_.UpdateEndoint(ctx, "churn-prod", "churn-p4-prod", {});
  }
  base::Status RollbackEndpoint(const base::Context& ctx) override {
    return gateway_.UpdateEndoint(ctx, "churn-prod", "churn-p2-prod", {});
  }
  base::Status DeleteEndpoint(const base::Context& ctx) override {
    return gateway_.DeleteEndpoint(ctx, "churn-prod");
  }

 private:
  client::Sagemaker& gateway_;
  bool create_;
};

// A link between the check at the front of the chain and the smoke test, as the tracked step
// is: notes in `calls` that it ran.
class OuterLink : public ForwardingSagemaker {
 public:
  OuterLink(std::shared_ptr<Sagemaker> inner, std::vector<std::string>& calls)
      : ForwardingSagemaker(std::move(inner)), calls_(calls) {}
  base::Status UpsertEndpoint(const base::Context& ctx) override {
    calls_.push_back("outer link");
    return ForwardingSagemaker::UpsertEndpoint(ctx);
  }

 private:
  std::vector<std::string>& calls_;
};

class FakeRuntime : public client::SagemakerRuntime {
 public:
  base::Result<client::InvokeEndpointOutput> answer = client::InvokeEndpointOutput{200, "{}"};
  std::function<void()> during;
  std::vector<client::InvokeEndpointInput> inputs;
  testsupport::FakeClock* clock = nullptr;

  base::Result<client::InvokeEndpointOutput> InvokeEndpoint(
      const base::Context&, const client::InvokeEndpointInput& input) override {
    inputs.push_back(input);
    if (clock != nullptr) clock->Advance(420ms);
    if (during) during();
    return answer;
  }
};

class SmokeTestStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.ModelName = "churn";
    config_.RegionName = "eu-west-1";
    config_.ModelNameSuffix = "p4";
    config_.DeployEnvironment = "prod";
    runtime_->clock = &clock_;
  }
  // `behindAnOuterLink`: as the assembly puts the smoke test under the tracked step, with the
  // check at the front of the chain.
  base::Status Run(Env env, bool create = false, bool behindAnOuterLink = false) {
    const testsupport::TempFile payload("smoke-step.json", "[1,2]");
    env["ENDPOINT_SMOKE_TEST_PAYLOAD"] = payload.path();
    env.emplace("DEPLOY_ENVIRONMENT", "prod");
    auto servedBefore = std::make_shared<ServedBeforeGateway>(gateway_);
    auto step = std::make_shared<FakeStep>(*servedBefore, create);
    auto svc = std::make_shared<SagemakerWithSmokeTestImpl>(
        step, servedBefore, runtime_, nullptr, outputs_, &config_, base::MapEnv(env), clock_);
    if (!behindAnOuterLink) return svc->UpsertEndpoint(ctx_);
    SmokeTestSettingsFirst first(std::make_shared<OuterLink>(svc, gateway_->calls), svc);
    return first.UpsertEndpoint(ctx_);
  }

  SagemakerConfig config_;
  // What the step learnt, as the endpoint step's poll keeps it.
  std::shared_ptr<StepOutputs> outputs_ = [] {
    auto outputs = std::make_shared<StepOutputs>();
    outputs->Set("endpoint_arn", "arn:aws:sagemaker:eu-west-1:123456789012:endpoint/churn-prod");
    return outputs;
  }();
  std::shared_ptr<SmokeGateway> gateway_ = std::make_shared<SmokeGateway>();
  std::shared_ptr<FakeRuntime> runtime_ = std::make_shared<FakeRuntime>();
  testsupport::FakeClock clock_;
  base::Context ctx_ = base::Context::Background().WithCancel();
  testsupport::DefaultLoggerCapture log_;
};

constexpr char kReadConfig[] = "DescribeEndpointConfig churn-p4-prod";
constexpr char kUpdate[] =
    R"(UpdateEndpoint {"EndpointName":"churn-prod","EndpointConfigName":"churn-p4-prod"})";
constexpr char kRollback[] =
    R"(UpdateEndpoint {"EndpointName":"churn-prod","EndpointConfigName":"churn-p3-prod"})";

// A configuration the test could never pass on, or one that cannot be read, stops the step
// before anything is changed; a describe that fails for a passing reason is tried again.
TEST_F(SmokeTestStepTest, ConfigurationIsReadBeforeAnythingChanges) {
  const auto noAnswer = base::Fail(
      base::Error("SageMaker DescribeEndpointConfig: no answer", base::ErrorKind::kNoAnswer));
  client::DescribeEndpointConfigResult asynchronous = RealTime();
  asynchronous.AsyncInferenceConfig =
      client::AsyncInferenceConfig{.OutputConfig = {.S3OutputPath = "s3://churn-async/out"}};
  struct Case {
    const char* name;
    Env env;
    std::vector<base::Result<client::DescribeEndpointConfigResult>> configs;
    bool interrupt;  // during the first describe
    std::vector<std::string> calls;
    size_t sleeps;
    const char* error;  // the start of the error; nullptr: the test runs and passes
  };
  const Case cases[] = {
      {"real-time",
       {},
       {RealTime()},
       false,
       {kReadConfig, "DescribeEndpoint", kUpdate},
       0,
       nullptr},
      {"asynchronous",
       {},
       {asynchronous},
       false,
       {kReadConfig},
       0,
       "ENDPOINT_SMOKE_TEST_PAYLOAD is set, but endpoint configuration churn-p4-prod is "
       "asynchronous"},
      {"no answer twice, then real-time",
       {},
       {noAnswer, noAnswer, RealTime()},
       false,
       {kReadConfig, kReadConfig, kReadConfig, "DescribeEndpoint", kUpdate},
       2,
       nullptr},
      // A look rides out five minutes of failures, a describe every 15 s.
      {"no answer for five minutes",
       {},
       {noAnswer},
       false,
       std::vector<std::string>(21, kReadConfig),
       20,
       "could not read endpoint configuration churn-p4-prod, to check that it can take the smoke "
       "test, so nothing was changed: SageMaker DescribeEndpointConfig: no answer"},
      {"refused",
       {},
       {base::Fail(base::Error("AccessDeniedException: not authorized"))},
       false,
       {kReadConfig},
       0,
       "could not read endpoint configuration churn-p4-prod, to check that it can take the smoke "
       "test, so nothing was changed: AccessDeniedException: not authorized"},
      {"interrupted",
       {},
       {noAnswer},
       true,
       {kReadConfig},
       0,
       "interrupted by SIGTERM while reading endpoint configuration churn-p4-prod for the smoke "
       "test; nothing was changed"},
      // The step itself then fails on the variable before it sends anything.
      {"without DEPLOY_ENVIRONMENT",
       {{"DEPLOY_ENVIRONMENT", ""}},
       {asynchronous},
       false,
       {"DescribeEndpoint", kUpdate},
       0,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx_ = base::Context::Background().WithCancel();
    gateway_ = std::make_shared<SmokeGateway>();
    gateway_->describes = {Described("InService", "churn-p3-prod")};
    gateway_->configs = {c.configs.begin(), c.configs.end()};
    if (c.interrupt) gateway_->onDescribeConfig = [&] { ctx_.Cancel("interrupted by SIGTERM"); };
    const size_t slept = clock_.sleeps().size();
    const size_t invoked = runtime_->inputs.size();
    auto status = Run(c.env);
    EXPECT_EQ(gateway_->calls, c.calls);
    EXPECT_EQ(clock_.sleeps().size() - slept, c.sleeps);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().message();
      EXPECT_EQ(runtime_->inputs.size(), invoked + 1);
      continue;
    }
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message(), StartsWith(c.error));
    EXPECT_EQ(status.error().Is(base::ErrorKind::kCanceled), c.interrupt);
    EXPECT_EQ(runtime_->inputs.size(), invoked);
  }
}

// Under the tracked step the check comes before that link runs at all, so that nothing reaches
// the tracker for a configuration the test could never pass on; the smoke test does not read the
// configuration a second time.
TEST_F(SmokeTestStepTest, CheckAtTheFrontComesBeforeTheOuterLinkAndOnlyOnce) {
  gateway_->describes = {Described("InService", "churn-p3-prod")};
  ASSERT_TRUE(Run({}, false, true));
  EXPECT_THAT(gateway_->calls, ElementsAre(kReadConfig, "outer link", "DescribeEndpoint", kUpdate));

  gateway_ = std::make_shared<SmokeGateway>();
  client::DescribeEndpointConfigResult asynchronous = RealTime();
  asynchronous.AsyncInferenceConfig =
      client::AsyncInferenceConfig{.OutputConfig = {.S3OutputPath = "s3://churn-async/out"}};
  gateway_->configs = {asynchronous};
  auto refused = Run({}, false, true);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("is asynchronous"));
  EXPECT_THAT(gateway_->calls, ElementsAre(kReadConfig));
}

TEST_F(SmokeTestStepTest, PassedTestSendsThePayloadOnceAndChangesNothing) {
  gateway_->describes = {Described("InService", "churn-p3-prod")};
  ASSERT_TRUE(Run({{"ENDPOINT_SMOKE_TEST_ACCEPT", "text/csv"}}));
  EXPECT_THAT(gateway_->calls, ElementsAre(kReadConfig, "DescribeEndpoint", kUpdate));
  ASSERT_EQ(runtime_->inputs.size(), 1u);
  EXPECT_EQ(runtime_->inputs[0].EndpointName, "churn-prod");
  EXPECT_EQ(runtime_->inputs[0].Body, "[1,2]");
  EXPECT_EQ(runtime_->inputs[0].ContentType, "application/json");
  EXPECT_EQ(runtime_->inputs[0].Accept, "text/csv");
  // Only a passed test calls the endpoint updated, after its own line.
  EXPECT_THAT(
      log_.Messages(),
      ElementsAre("Smoke test passed: endpoint churn-prod answered HTTP 200 in 0.420 s: {}",
                  "🚀 🏆 Endpoint is updated: "
                  "arn:aws:sagemaker:eu-west-1:123456789012:endpoint/churn-prod",
                  "https://console.aws.amazon.com/sagemaker/home?region=eu-west-1#/endpoints/"
                  "churn-prod"));
}

struct RollbackCase {
  const char* name;
  std::vector<base::Result<client::DescribeEndpointResult>> describes;  // from the update on
  std::vector<std::string> calls;
  size_t sleeps;
  const char* error;
};

TEST_F(SmokeTestStepTest, FailedTestAfterAnUpdateIsRolledBackAndPolled) {
  const auto transient =
      base::Fail(base::Error("SageMaker DescribeEndpoint: no answer", base::ErrorKind::kNoAnswer));
  const RollbackCase cases[] = {
      {"back in service on the old configuration",
       {Described("InService", "churn-p3-prod"), Described("Updating", "churn-p4-prod"),
        Described("Updating", "churn-p4-prod"), Described("InService", "churn-p3-prod")},
       {kReadConfig, "DescribeEndpoint", kUpdate, kRollback, "DescribeEndpoint", "DescribeEndpoint",
        "DescribeEndpoint"},
       2,
       "endpoint churn-prod failed the smoke test on endpoint configuration churn-p4-prod (HTTP "
       "424 in 0.420 s: ModelError: boom), so it was rolled back: it serves endpoint "
       "configuration churn-p3-prod again, which served before this run; its logs are in the "
       "CloudWatch log group /aws/sagemaker/Endpoints/churn-prod: fix what the test's answer and "
       "these logs show, then run this step again"},
      {"a describe outage ridden out",
       {Described("InService", "churn-p3-prod"), transient,
        Described("InService", "churn-p3-prod")},
       {kReadConfig, "DescribeEndpoint", kUpdate, kRollback, "DescribeEndpoint",
        "DescribeEndpoint"},
       1,
       "so it was rolled back: it serves endpoint configuration churn-p3-prod again"},
      {"the rollback fails",
       {Described("InService", "churn-p3-prod"),
        Described("Failed", "churn-p3-prod", "the ping health check failed")},
       {kReadConfig, "DescribeEndpoint", kUpdate, kRollback, "DescribeEndpoint"},
       0,
       "and rolling it back to churn-p3-prod failed: the endpoint is Failed on endpoint "
       "configuration churn-p3-prod (FailureReason: the ping health check failed)"},
      {"SageMaker fails to roll the failed rollback back",
       {Described("InService", "churn-p3-prod"),
        Described("UpdateRollbackFailed", "churn-p4-prod", "could not restore churn-p4-prod")},
       {kReadConfig, "DescribeEndpoint", kUpdate, kRollback, "DescribeEndpoint"},
       0,
       "and rolling it back to churn-p3-prod failed: the endpoint is UpdateRollbackFailed on "
       "endpoint configuration churn-p4-prod (FailureReason: could not restore churn-p4-prod)"},
      {"SageMaker rolls the rollback back",
       {Described("InService", "churn-p3-prod"), Described("InService", "churn-p4-prod")},
       {kReadConfig, "DescribeEndpoint", kUpdate, kRollback, "DescribeEndpoint"},
       0,
       "and rolling it back to churn-p3-prod failed: the endpoint is InService on endpoint "
       "configuration churn-p4-prod"},
      {"never in service again",
       {Described("InService", "churn-p3-prod"), Described("Updating", "churn-p4-prod")},
       {},
       360,
       "and its rollback to churn-p3-prod was not in service after 90 minutes (last status "
       "\"Updating\"); it may still serve churn-p4-prod"},
  };
  for (const RollbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<SmokeGateway>();
    gateway_->describes = {c.describes.begin(), c.describes.end()};
    const size_t slept = clock_.sleeps().size();
    runtime_->answer = base::Fail(RuntimeRefusal(424, "ModelError", "boom"));
    auto status = Run({});
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message(), HasSubstr(c.error));
    if (!c.calls.empty()) {
      EXPECT_EQ(gateway_->calls, c.calls);
    }
    EXPECT_EQ(clock_.sleeps().size() - slept, c.sleeps);
    for (base::Nanos sleep : clock_.sleeps()) EXPECT_EQ(sleep, kEndpointPollInterval);
  }
}

TEST_F(SmokeTestStepTest, NoRollbackWithoutAnotherConfigurationThatServed) {
  struct Case {
    const char* name;
    bool create;
    Env env;
    base::Result<client::DescribeEndpointResult> before;
    const char* error;
  };
  const Case cases[] = {
      {"created by this run",
       true,
       {},
       Described("InService", "-"),
       "it serves that new, failing configuration: this run created the endpoint, so there is "
       "no configuration to return to"},
      {"failed before this run",
       false,
       {},
       Described("Failed", "churn-p3-prod"),
       "it serves that new, failing configuration: the endpoint was Failed before this run"},
      {"rollback off",
       false,
       {{"ENDPOINT_SMOKE_TEST_ROLLBACK", "false"}},
       Described("InService", "churn-p3-prod"),
       "it serves that new, failing configuration, not rolled back to churn-p3-prod as "
       "ENDPOINT_SMOKE_TEST_ROLLBACK=false"},
      {"run again",
       false,
       {},
       Described("InService", "churn-p4-prod"),
       "which it served before this run too"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_ = std::make_shared<SmokeGateway>();
    gateway_->describes = {c.before};
    runtime_->answer = client::InvokeEndpointOutput{200, "nope"};
    Env env = c.env;
    env["ENDPOINT_SMOKE_TEST_EXPECT"] = "yes";
    auto status = Run(env, c.create);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message(),
                AllOf(StartsWith("endpoint churn-prod failed the smoke test on endpoint "
                                 "configuration churn-p4-prod (HTTP 200 in 0.420 s, an answer "
                                 "that does not match"),
                      HasSubstr(c.error)));
    for (const std::string& call : gateway_->calls) {
      EXPECT_THAT(call, Not(HasSubstr("churn-p3-prod")));
    }
  }
}

TEST_F(SmokeTestStepTest, DescribeFailureBeforeTheUpdateChangesNothing) {
  gateway_->describes = {base::Fail(base::Error("AccessDeniedException: not authorized"))};
  auto status = Run({});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "could not learn which endpoint configuration endpoint churn-prod serves, which a "
            "failed smoke test would return to, so it was not updated: AccessDeniedException: "
            "not authorized");
  EXPECT_THAT(gateway_->calls, ElementsAre(kReadConfig, "DescribeEndpoint"));
  EXPECT_THAT(runtime_->inputs, IsEmpty());
}

TEST_F(SmokeTestStepTest, InterruptsStartNoRollbackAndReportOneUnderWay) {
  gateway_->describes = {Described("InService", "churn-p3-prod")};
  runtime_->answer = base::Fail(RuntimeRefusal(424, "ModelError", "boom"));
  runtime_->during = [&] { ctx_.Cancel("interrupted by SIGTERM"); };
  auto during = Run({});
  ASSERT_FALSE(during);
  EXPECT_TRUE(during.error().Is(base::ErrorKind::kCanceled));
  EXPECT_THAT(during.error().message(),
              StartsWith("interrupted by SIGTERM while smoke testing endpoint churn-prod: it "
                         "serves endpoint configuration churn-p4-prod, untested, and no rollback "
                         "was started"));
  EXPECT_THAT(gateway_->calls, ElementsAre(kReadConfig, "DescribeEndpoint", kUpdate));

  ctx_ = base::Context::Background().WithCancel();
  runtime_->during = nullptr;
  gateway_ = std::make_shared<SmokeGateway>();
  gateway_->describes = {Described("InService", "churn-p3-prod"),
                         Described("Updating", "churn-p4-prod")};
  gateway_->onRollback = [&] { ctx_.Cancel("interrupted by SIGTERM"); };
  auto rolling = Run({});
  ASSERT_FALSE(rolling);
  EXPECT_TRUE(rolling.error().Is(base::ErrorKind::kCanceled));
  EXPECT_THAT(rolling.error().message(),
              HasSubstr("while rolling endpoint churn-prod back to endpoint configuration "
                        "churn-p3-prod"));
  EXPECT_THAT(rolling.error().message(), HasSubstr("the rollback is under way"));

  ctx_ = base::Context::Background().WithCancel();
  gateway_ = std::make_shared<SmokeGateway>();
  gateway_->describes = {Described("InService", "churn-p3-prod")};
  gateway_->onRollback = [&] { ctx_.Cancel("interrupted by SIGTERM"); };
  gateway_->rollbackError = base::Error("context canceled", base::ErrorKind::kCanceled);
  auto sending = Run({});
  ASSERT_FALSE(sending);
  EXPECT_THAT(sending.error().message(),
              StartsWith("interrupted by SIGTERM while sending the rollback of endpoint "
                         "churn-prod to endpoint configuration churn-p3-prod: SageMaker may have "
                         "received it"));
}

TEST_F(SmokeTestStepTest, RefusedRollbackSaysTheNewConfigurationStillServes) {
  gateway_->describes = {Described("InService", "churn-p3-prod")};
  gateway_->rollbackError = base::Error("AccessDeniedException: not authorized");
  runtime_->answer = base::Fail(RuntimeRefusal(424, "ModelError", "boom"));
  auto status = Run({});
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(),
              HasSubstr("and rolling it back to churn-p3-prod failed: AccessDeniedException: not "
                        "authorized; it still serves the new, failing configuration "
                        "churn-p4-prod; to return by hand: aws sagemaker update-endpoint "
                        "--endpoint-name churn-prod --endpoint-config-name churn-p3-prod"));
  EXPECT_THAT(gateway_->calls, ElementsAre(kReadConfig, "DescribeEndpoint", kUpdate, kRollback));
}

}  // namespace
}  // namespace plrai::service::smoke_test
