#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/aws/query_client.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"

// The gateway to CloudWatch: the one read the endpoint step makes of the alarms it hands
// SageMaker for rollback.
namespace plrai::client {

// One alarm as DescribeAlarms lists it.
struct AlarmSummary {
  std::string AlarmName{};
  bool Composite = false;
  std::string StateValue{};  // "OK", "ALARM", "INSUFFICIENT_DATA", exactly as sent
  bool operator==(const AlarmSummary&) const = default;
};

class CloudWatch {
 public:
  virtual ~CloudWatch() = default;
  // The alarms of these names, metric and composite alike (at most 100 names, so one page);
  // a name that does not exist is simply not in the list. Errors of the AWS client pass up
  // unchanged, with the process's secrets redacted; an answer that is not XML is an error.
  [[nodiscard]] virtual base::Result<std::vector<AlarmSummary>> DescribeAlarms(
      const base::Context& ctx, const std::vector<std::string>& alarmNames) = 0;
};

// The form parameters of DescribeAlarms for these names; pure, for tests.
std::vector<std::pair<std::string, std::string>> DescribeAlarmsParameters(
    const std::vector<std::string>& alarmNames);

// The alarms of a DescribeAlarms answer; pure, for tests.
[[nodiscard]] base::Result<std::vector<AlarmSummary>> ParseDescribeAlarmsResponse(
    std::string_view xml);

// The gateway over `client`; `secrets` are redacted from every error text.
std::unique_ptr<CloudWatch> NewCloudWatch(std::unique_ptr<aws::QueryClient> client,
                                          std::vector<std::string> secrets);

}  // namespace plrai::client
