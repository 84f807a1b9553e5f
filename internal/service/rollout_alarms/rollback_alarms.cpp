// The check of the rollback alarms in CloudWatch, and the option that runs it before the
// endpoint step.
#include "internal/service/rollout_alarms/rollback_alarms.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "internal/base/strconv.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/service/option_rules.hpp"

namespace plrai::service::rollout_alarms {
namespace {

std::string QuotedList(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += base::Quote(name);
  }
  return out;
}

bool IsAccessDenied(const base::Error& error) {
  const base::ServiceRefusal* refusal = error.Refusal();
  if (refusal == nullptr) return false;
  return refusal->status == 403 || refusal->code == "AccessDenied" ||
         refusal->code == "AccessDeniedException";
}

}  // namespace

base::Status CheckRollbackAlarms(const base::Context& ctx, client::CloudWatch& cloudwatch,
                                 const std::vector<std::string>& alarms, std::string_view region) {
  auto listed = cloudwatch.DescribeAlarms(ctx, alarms);
  if (!listed) {
    if (std::optional<base::Error> done = ctx.Err()) {
      return base::Fail(base::Error(
          fmt::format("{} while checking the rollback alarms; nothing was sent to SageMaker",
                      done->message()),
          base::ErrorKind::kCanceled));
    }
    if (IsAccessDenied(listed.error())) {
      logging::Default()->Warn(fmt::format(
          "could not check the rollback alarms {}: the role is not allowed "
          "cloudwatch:DescribeAlarms ({}); the update goes on unchecked, so grant it to have "
          "alarm names that do not exist refused before the update",
          QuotedList(alarms), listed.error().message()));
    } else {
      logging::Default()->Warn(
          fmt::format("could not check the rollback alarms {}: {}; the update goes on unchecked",
                      QuotedList(alarms), listed.error().message()));
    }
    return {};
  }
  std::vector<std::string> missing;
  for (const std::string& name : alarms) {
    auto found = std::ranges::find(*listed, name, &client::AlarmSummary::AlarmName);
    if (found == listed->end()) {
      missing.push_back(name);
    } else if (found->StateValue == "ALARM") {
      logging::Default()->Warn(fmt::format(
          "rollback alarm {} is in ALARM state already, so SageMaker will roll the update back "
          "at its first bake unless the alarm recovers first",
          base::Quote(name)));
    }
  }
  if (missing.empty()) return {};
  return base::Fail(fmt::format(
      "ENDPOINT_ROLLBACK_ALARMS names {} {} that CloudWatch does not have in region {}, so "
      "SageMaker could never roll the update back on {}; check the names (they are "
      "case-sensitive and separated by commas) and the region; nothing was sent to SageMaker",
      missing.size() == 1 ? "an alarm" : "alarms", QuotedList(missing), region,
      missing.size() == 1 ? "it" : "them"));
}

bool RollbackAlarmsRequested(const base::EnvLookup& env) {
  return !base::EnvOrEmpty(env, "ENDPOINT_ROLLBACK_ALARMS").empty();
}

SagemakerWithAlarmCheck::SagemakerWithAlarmCheck(std::shared_ptr<Sagemaker> svc,
                                                 std::shared_ptr<client::CloudWatch> cloudwatch,
                                                 const SagemakerConfig* config, base::EnvLookup env)
    : ForwardingSagemaker(std::move(svc)),
      cloudwatch_(std::move(cloudwatch)),
      config_(config),
      env_(std::move(env)) {}

base::Status SagemakerWithAlarmCheck::CheckAlarms(const base::Context& ctx) {
  auto alarms = LoadRollbackAlarms(env_);
  if (alarms && !alarms->empty()) {
    PLRAI_TRY(CheckRollbackAlarms(ctx, *cloudwatch_, *alarms, config_->RegionName));
  }
  return base::Ok();
}

base::Status SagemakerWithAlarmCheck::UpsertEndpoint(const base::Context& ctx) {
  PLRAI_TRY(CheckAlarms(ctx));
  return inner().UpsertEndpoint(ctx);
}

base::Status SagemakerWithAlarmCheck::RollbackEndpoint(const base::Context& ctx) {
  PLRAI_TRY(CheckAlarms(ctx));
  return inner().RollbackEndpoint(ctx);
}

}  // namespace plrai::service::rollout_alarms
