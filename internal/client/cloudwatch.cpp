#include "internal/client/cloudwatch.hpp"

#include <fmt/format.h>

#include <pugixml.hpp>
#include <string_view>
#include <utility>

#include "internal/aws/api_error.hpp"

namespace plrai::client {
namespace {

constexpr char kOperation[] = "DescribeAlarms";

void AddAlarms(const pugi::xml_node& list, bool composite, std::vector<AlarmSummary>& out) {
  for (const pugi::xml_node& member : list.children("member")) {
    AlarmSummary alarm{member.child("AlarmName").text().as_string(), composite,
                       member.child("StateValue").text().as_string()};
    if (!alarm.AlarmName.empty()) out.push_back(std::move(alarm));
  }
}

class CloudWatchImpl : public CloudWatch {
 public:
  CloudWatchImpl(std::unique_ptr<aws::QueryClient> client, std::vector<std::string> secrets)
      : client_(std::move(client)), secrets_(std::move(secrets)) {}

  base::Result<std::vector<AlarmSummary>> DescribeAlarms(
      const base::Context& ctx, const std::vector<std::string>& alarmNames) override {
    std::vector<std::string_view> views(secrets_.begin(), secrets_.end());
    const aws::Redactor redact(views);
    auto answer = client_->Call(ctx, kOperation, DescribeAlarmsParameters(alarmNames));
    if (!answer) return base::Fail(redact(answer.error()));
    auto alarms = ParseDescribeAlarmsResponse(*answer);
    if (!alarms) return base::Fail(redact(alarms.error()));
    return alarms;
  }

 private:
  std::unique_ptr<aws::QueryClient> client_;
  std::vector<std::string> secrets_;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> DescribeAlarmsParameters(
    const std::vector<std::string>& alarmNames) {
  std::vector<std::pair<std::string, std::string>> parameters;
  for (size_t i = 0; i < alarmNames.size(); ++i) {
    parameters.emplace_back(fmt::format("AlarmNames.member.{}", i + 1), alarmNames[i]);
  }
  // Without AlarmTypes CloudWatch lists metric alarms only, and a composite alarm would look
  // missing.
  parameters.emplace_back("AlarmTypes.member.1", "CompositeAlarm");
  parameters.emplace_back("AlarmTypes.member.2", "MetricAlarm");
  parameters.emplace_back("MaxRecords", "100");
  return parameters;
}

base::Result<std::vector<AlarmSummary>> ParseDescribeAlarmsResponse(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  const pugi::xml_node result = doc.child("DescribeAlarmsResponse").child("DescribeAlarmsResult");
  if (!parsed || !result) {
    return base::Fail(fmt::format("CloudWatch {} answer is not a DescribeAlarmsResponse{}",
                                  kOperation,
                                  parsed ? "" : fmt::format(": {}", parsed.description())));
  }
  std::vector<AlarmSummary> alarms;
  AddAlarms(result.child("MetricAlarms"), false, alarms);
  AddAlarms(result.child("CompositeAlarms"), true, alarms);
  return alarms;
}

std::unique_ptr<CloudWatch> NewCloudWatch(std::unique_ptr<aws::QueryClient> client,
                                          std::vector<std::string> secrets) {
  return std::make_unique<CloudWatchImpl>(std::move(client), std::move(secrets));
}

}  // namespace plrai::client
