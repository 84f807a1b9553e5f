#pragma once

#include <optional>
#include <string>

#include "internal/client/sagemaker.hpp"
#include "internal/service/deployment_guardrails.hpp"

// What the endpoint step says while an update rolls out and when its wait ends early: the
// phases of a deployment under way and the alarms behind a rollback.
namespace plrai::service {

// The phase of the deployment under way, "AllTraffic: Baking (<StatusMessage>)", one part per
// variant joined by "; "; nullopt when the answer carries no phase.
std::optional<std::string> DeploymentPhase(const client::DescribeEndpointResult& described);

// The line written before creating an endpoint with a strategy set.
std::string StrategyOnCreateLine(const DeploymentGuardrails& guardrails);

// "; rollback alarms configured: a, b" for an update with alarms; empty otherwise.
std::string RollbackAlarmsText(const DeploymentGuardrails* guardrails);

}  // namespace plrai::service
