#include "internal/client/cloudwatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace plrai::client {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(CloudWatchTest, AsksForMetricAndCompositeAlarmsByName) {
  using Parameters = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(DescribeAlarmsParameters({"churn-5xx", "churn-latency"}),
            (Parameters{{"AlarmNames.member.1", "churn-5xx"},
                        {"AlarmNames.member.2", "churn-latency"},
                        {"AlarmTypes.member.1", "CompositeAlarm"},
                        {"AlarmTypes.member.2", "MetricAlarm"},
                        {"MaxRecords", "100"}}));
}

TEST(CloudWatchTest, ReadsBothKindsOfAlarmFromTheAnswer) {
  constexpr char kAnswer[] =
      R"(<DescribeAlarmsResponse xmlns="http://monitoring.amazonaws.com/doc/2010-08-01/">
  <DescribeAlarmsResult>
    <MetricAlarms>
      <member><AlarmName>churn-5xx</AlarmName><StateValue>ALARM</StateValue></member>
      <member><StateValue>OK</StateValue></member>
    </MetricAlarms>
    <CompositeAlarms>
      <member><AlarmName>churn-any</AlarmName><StateValue>OK</StateValue></member>
    </CompositeAlarms>
  </DescribeAlarmsResult>
  <ResponseMetadata><RequestId>r-1</RequestId></ResponseMetadata>
</DescribeAlarmsResponse>)";
  auto alarms = ParseDescribeAlarmsResponse(kAnswer);
  ASSERT_TRUE(alarms) << alarms.error().message();
  EXPECT_THAT(*alarms, ElementsAre(AlarmSummary{"churn-5xx", false, "ALARM"},
                                   AlarmSummary{"churn-any", true, "OK"}));

  auto none = ParseDescribeAlarmsResponse(
      "<DescribeAlarmsResponse><DescribeAlarmsResult/></DescribeAlarmsResponse>");
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
  for (const char* bad : {"", "<html>proxy</html>", "<DescribeAlarmsResponse><unclosed>"}) {
    SCOPED_TRACE(bad);
    auto parsed = ParseDescribeAlarmsResponse(bad);
    ASSERT_FALSE(parsed);
    EXPECT_THAT(parsed.error().message(),
                HasSubstr("CloudWatch DescribeAlarms answer is not a DescribeAlarmsResponse"));
  }
}

}  // namespace
}  // namespace plrai::client
