// Tests of the rollback alarm check: its one request, what comes of each answer, and an interrupt.
#include "internal/service/rollout_alarms/rollback_alarms.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/names_first.hpp"
#include "tests/support/default_logger_capture.hpp"
#include "tests/support/records.hpp"

namespace plrai::service::rollout_alarms {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class FakeCloudWatch : public client::CloudWatch {
 public:
  base::Result<std::vector<client::AlarmSummary>> DescribeAlarms(
      const base::Context&, const std::vector<std::string>& alarmNames) override {
    asked.push_back(alarmNames);
    return answer;
  }
  base::Result<std::vector<client::MetricAlarm>> DescribeAlarmsWithActionPrefix(
      const base::Context&, std::string_view) override {
    ADD_FAILURE() << "the alarm check reads alarms by name only";
    return std::vector<client::MetricAlarm>{};
  }
  base::Status PutMetricAlarm(const base::Context&, const client::MetricAlarm&) override {
    ADD_FAILURE() << "the alarm check writes no alarm";
    return {};
  }
  base::Result<std::vector<client::AlarmSummary>> answer;
  std::vector<std::vector<std::string>> asked;
};

base::Error Refused(int status, const char* code) {
  return base::Error("CloudWatch DescribeAlarms failed: HTTP 403, AccessDenied: not authorized")
      .WithRefusal({"CloudWatch", "DescribeAlarms", status, "r-1", code, "not authorized"});
}

TEST(RollbackAlarmsTest, OneRequestAndWhatComesOfItsAnswer) {
  struct Case {
    const char* name;
    base::Result<std::vector<client::AlarmSummary>> answer;
    const char* error;                  // nullptr: the check passes
    std::vector<std::string> warnings;  // parts of each WARN line, in order
  };
  const std::vector<std::string> alarms = {"churn-5xx", "churn-latency"};
  const Case cases[] = {
      {"both there, metric and composite",
       std::vector<client::AlarmSummary>{{"churn-latency", true, "OK"},
                                         {"churn-5xx", false, "INSUFFICIENT_DATA"}},
       nullptr,
       {}},
      {"one already in alarm",
       std::vector<client::AlarmSummary>{{"churn-5xx", false, "ALARM"},
                                         {"churn-latency", false, "OK"}},
       nullptr,
       {"rollback alarm \"churn-5xx\" is in ALARM state already"}},
      // CloudWatch's names are case-sensitive: "Churn-5xx" is another alarm.
      {"one missing",
       std::vector<client::AlarmSummary>{{"Churn-5xx", false, "OK"},
                                         {"churn-latency", false, "OK"}},
       "ENDPOINT_ROLLBACK_ALARMS names an alarm \"churn-5xx\" that CloudWatch does not have in "
       "region eu-west-1, so SageMaker could never roll the update back on it; check the names "
       "(they are case-sensitive and separated by commas) and the region; nothing was sent to "
       "SageMaker",
       {}},
      {"both missing",
       std::vector<client::AlarmSummary>{},
       "ENDPOINT_ROLLBACK_ALARMS names alarms \"churn-5xx\", \"churn-latency\" that CloudWatch "
       "does not have in region eu-west-1, so SageMaker could never roll the update back on them",
       {}},
      {"access denied",
       base::Fail(Refused(400, "AccessDenied")),
       nullptr,
       {"could not check the rollback alarms \"churn-5xx\", \"churn-latency\": the role is not "
        "allowed cloudwatch:DescribeAlarms (CloudWatch DescribeAlarms failed"}},
      {"access denied by status",
       base::Fail(Refused(403, "Forbidden")),
       nullptr,
       {"cloudwatch:DescribeAlarms"}},
      {"no answer",
       base::Fail(base::Error("CloudWatch DescribeAlarms: no answer from x")),
       nullptr,
       {"could not check the rollback alarms \"churn-5xx\", \"churn-latency\": CloudWatch "
        "DescribeAlarms: no answer from x; the update goes on unchecked"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::DefaultLoggerCapture capture;
    FakeCloudWatch cloudwatch;
    cloudwatch.answer = c.answer;
    auto checked =
        CheckRollbackAlarms(base::Context::Background(), cloudwatch, alarms, "eu-west-1");
    EXPECT_THAT(cloudwatch.asked, ElementsAre(alarms));
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_THAT(checked.error().message(), HasSubstr(c.error));
    }
    std::string lines;
    for (const std::string& record : capture.records()) lines += record + "\n";
    const std::vector<testsupport::Record> records = testsupport::Records(lines);
    ASSERT_EQ(records.size(), c.warnings.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].level, "WARN");
      EXPECT_THAT(records[i].msg, HasSubstr(c.warnings[i]));
    }
  }
}

TEST(RollbackAlarmsTest, AnInterruptedCheckFailsAndSendsNothingMore) {
  FakeCloudWatch cloudwatch;
  cloudwatch.answer = base::Fail(base::Error("canceled", base::ErrorKind::kCanceled));
  base::Context ctx = base::Context::Background().WithCancel();
  ctx.Cancel("interrupted by SIGTERM");
  auto checked = CheckRollbackAlarms(ctx, cloudwatch, {"churn-5xx"}, "eu-west-1");
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().Is(base::ErrorKind::kCanceled));
  EXPECT_THAT(checked.error().message(), HasSubstr("while checking the rollback alarms"));
}

// The endpoint step behind the check, which records that it ran.
class RecordingSteps : public Sagemaker {
 public:
  base::Status CreateEndpointConfig(const base::Context&) override { return {}; }
  base::Status CreateModel(const base::Context&) override { return {}; }
  base::Status PollEndpointToBeInService(const base::Context&) override { return {}; }
  base::Status UpsertEndpoint(const base::Context&) override {
    ++upserts;
    return {};
  }
  base::Status RollbackEndpoint(const base::Context&) override {
    ++rollbacks;
    return {};
  }
  base::Status DeleteEndpoint(const base::Context&) override { return {}; }
  int upserts = 0;
  int rollbacks = 0;
};

// DescribeAlarms is the first request of the endpoint step when alarms are named, sent before
// the endpoint stage loads: a name SageMaker would refuse fails the step before it, at the link
// ahead of the check.
TEST(RollbackAlarmsTest, NamesSageMakerWouldRefuseStopTheStepBeforeTheCheck) {
  SagemakerConfig config;
  config.ModelName = "churn";
  config.ModelNameSuffix = "42";
  config.RegionName = "eu-west-1";
  for (const char* environment : {"prod_eu", "prod"}) {
    SCOPED_TRACE(environment);
    auto cloudwatch = std::make_shared<FakeCloudWatch>();
    cloudwatch->answer = std::vector<client::AlarmSummary>{{"churn-5xx", false, "OK"}};
    auto steps = std::make_shared<RecordingSteps>();
    const base::EnvLookup env = base::MapEnv({{"ENDPOINT_DEPLOYMENT_STRATEGY", "all-at-once"},
                                              {"ENDPOINT_ROLLBACK_ALARMS", "churn-5xx"},
                                              {"DEPLOY_ENVIRONMENT", environment}});
    SagemakerWithNamesFirst checked(
        std::make_shared<SagemakerWithAlarmCheck>(steps, cloudwatch, &config, env), &config, env);
    auto upserted = checked.UpsertEndpoint(base::Context::Background());
    if (std::string_view(environment) == "prod") {
      EXPECT_TRUE(upserted) << upserted.error().message();
      EXPECT_THAT(cloudwatch->asked, ElementsAre(ElementsAre("churn-5xx")));
      EXPECT_EQ(steps->upserts, 1);
      continue;
    }
    ASSERT_FALSE(upserted);
    EXPECT_THAT(upserted.error().message(),
                HasSubstr("the endpoint configuration name \"churn-42-prod_eu\" holds \"_\""));
    EXPECT_THAT(cloudwatch->asked, IsEmpty());
    EXPECT_EQ(steps->upserts, 0);
  }
}

}  // namespace
}  // namespace plrai::service::rollout_alarms
