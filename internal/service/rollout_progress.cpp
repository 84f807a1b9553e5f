#include "internal/service/rollout_progress.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace plrai::service {

std::optional<std::string> DeploymentPhase(const client::DescribeEndpointResult& described) {
  if (!described.PendingDeploymentSummary) return std::nullopt;
  std::string phase;
  for (const client::PendingProductionVariantSummary& variant :
       described.PendingDeploymentSummary->ProductionVariants) {
    if (variant.VariantStatus.empty()) continue;
    if (!phase.empty()) phase += "; ";
    phase += variant.VariantName + ":";
    bool first = true;
    for (const client::ProductionVariantStatus& status : variant.VariantStatus) {
      phase += first ? " " : ", ";
      first = false;
      phase += status.Status;
      if (status.StatusMessage && !status.StatusMessage->empty()) {
        phase += fmt::format(" ({})", *status.StatusMessage);
      }
    }
  }
  if (phase.empty()) return std::nullopt;
  return "deployment phase: " + phase;
}

std::optional<std::string> CredentialsLifetimeWarning(std::chrono::seconds expected,
                                                      std::chrono::seconds bound,
                                                      std::optional<int32_t> sessionSeconds) {
  const std::chrono::seconds lifetime =
      sessionSeconds ? std::chrono::seconds(*sessionSeconds) : kDefaultRoleSession;
  if (expected <= lifetime) return std::nullopt;
  const int64_t wanted =
      std::min<int64_t>(std::max(expected, bound).count(), kMaxRoleSessionSeconds);
  return fmt::format(
      "the update is expected to take {} minutes (its bakes, the termination wait and 10 minutes "
      "to provision), longer than the {} minutes the AWS credentials last{}; renewing them "
      "presents the CI job's OIDC token again, which has usually expired by then, so set "
      "ROLE_SESSION_DURATION_SECONDS to {} to cover the whole wait (at most {}, and the role's "
      "maximum session duration must allow it)",
      (expected.count() + 59) / 60, lifetime.count() / 60,
      sessionSeconds ? " (ROLE_SESSION_DURATION_SECONDS)" : "", wanted, kMaxRoleSessionSeconds);
}

std::string StrategyOnCreateLine(const DeploymentGuardrails& guardrails) {
  return fmt::format(
      "the endpoint is new, so there is no traffic to shift: deployment strategy {} applies "
      "from the next update",
      guardrails.Strategy ? StrategyName(*guardrails.Strategy) : "");
}

std::optional<base::Error> RenewalRefused(const base::Error& error, std::string_view endpointName,
                                          std::string_view lastStatus) {
  const base::ServiceRefusal* refusal = error.Refusal();
  if (refusal == nullptr || refusal->service != "STS") return std::nullopt;
  return error.WithMessage(fmt::format(
      "the AWS credentials could not be renewed while waiting for endpoint {} ({}): {}; the "
      "endpoint keeps changing on SageMaker's side, so check it in the console; to make the "
      "credentials last the whole wait, set ROLE_SESSION_DURATION_SECONDS (900 to {} seconds, "
      "within the role's maximum session duration)",
      endpointName, lastStatus, error.message(), kMaxRoleSessionSeconds));
}

base::Error RollbackFailedError(const client::DescribeEndpointResult& described,
                                std::string_view endpointName, std::string_view newConfig,
                                const std::optional<std::string>& oldConfig,
                                const DeploymentGuardrails* guardrails) {
  const std::string reason = described.FailureReason && !described.FailureReason->empty()
                                 ? fmt::format(" (FailureReason: {})", *described.FailureReason)
                                 : "";
  const std::string old = oldConfig ? fmt::format("endpoint configuration {}", *oldConfig)
                                    : std::string("its previous endpoint configuration");
  return base::Error(fmt::format(
      "endpoint {} is UpdateRollbackFailed: the update to endpoint configuration {} failed and "
      "SageMaker could not roll it back to {}{}{}; the endpoint needs another update before it "
      "is in service again: fix the cause in its logs (the CloudWatch log group "
      "/aws/sagemaker/Endpoints/{}), then run this step again, or set "
      "ENDPOINT_CONFIGURATION_NAME to {} to go back",
      endpointName, newConfig, old, reason, RollbackAlarmsText(guardrails), endpointName,
      oldConfig ? *oldConfig : std::string("the configuration that last worked")));
}

std::string RollbackAlarmsText(const DeploymentGuardrails* guardrails) {
  if (guardrails == nullptr || guardrails->RollbackAlarms.empty()) return "";
  return fmt::format("; rollback alarms configured: {}",
                     fmt::join(guardrails->RollbackAlarms, ", "));
}

}  // namespace plrai::service
