#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/cloudwatch.hpp"
#include "internal/service/forwarding_sagemaker.hpp"
#include "internal/service/sagemaker.hpp"
#include "internal/service/sagemaker_config.hpp"

// The rollback alarms checked in CloudWatch before a guarded update is sent: SageMaker accepts
// the name of an alarm that does not exist, and then the guard can never fire.
namespace plrai::service::rollout_alarms {

// One DescribeAlarms request for `alarms`. An alarm CloudWatch does not list fails the check,
// naming it and `region`; one in ALARM state already, a refused request (the role may lack
// cloudwatch:DescribeAlarms) or any other failed one is a warning on the standard log, and the
// check passes. Only an interrupt fails it otherwise.
[[nodiscard]] base::Status CheckRollbackAlarms(const base::Context& ctx,
                                               client::CloudWatch& cloudwatch,
                                               const std::vector<std::string>& alarms,
                                               std::string_view region);

// True when ENDPOINT_ROLLBACK_ALARMS is set, so that there are alarms to check; without it every
// request and line stays as it is.
[[nodiscard]] bool RollbackAlarmsRequested(const base::EnvLookup& env);

// The deployment steps with the check before the endpoint step, when the rollout settings in
// `env` name rollback alarms; so it comes before any SageMaker or tracker request. The derived
// names are checked before it (names_first.hpp, ahead of it in the chain), so that a name
// SageMaker would refuse fails the step before any request; settings that do not load are left
// to the endpoint step to report. The other steps are forwarded.
class SagemakerWithAlarmCheck : public ForwardingSagemaker {
 public:
  SagemakerWithAlarmCheck(std::shared_ptr<Sagemaker> svc,
                          std::shared_ptr<client::CloudWatch> cloudwatch,
                          const SagemakerConfig* config, base::EnvLookup env);

  [[nodiscard]] base::Status UpsertEndpoint(const base::Context& ctx) override;
  // A rollback sends the same rollout settings, so its alarms are checked the same way.
  [[nodiscard]] base::Status RollbackEndpoint(const base::Context& ctx) override;

 private:
  [[nodiscard]] base::Status CheckAlarms(const base::Context& ctx);

  std::shared_ptr<client::CloudWatch> cloudwatch_;
  const SagemakerConfig* config_;
  base::EnvLookup env_;
};

}  // namespace plrai::service::rollout_alarms
