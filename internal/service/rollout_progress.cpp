#include "internal/service/rollout_progress.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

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

std::string StrategyOnCreateLine(const DeploymentGuardrails& guardrails) {
  return fmt::format(
      "the endpoint is new, so there is no traffic to shift: deployment strategy {} applies "
      "from the next update",
      guardrails.Strategy ? StrategyName(*guardrails.Strategy) : "");
}

std::string RollbackAlarmsText(const DeploymentGuardrails* guardrails) {
  if (guardrails == nullptr || guardrails->RollbackAlarms.empty()) return "";
  return fmt::format("; rollback alarms configured: {}",
                     fmt::join(guardrails->RollbackAlarms, ", "));
}

}  // namespace plrai::service
