#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"
#include "internal/service/deployment_guardrails.hpp"

// What the endpoint step says while an update rolls out and when its wait ends early: the
// phases of a deployment under way, the credentials' lifetime against the wait, a renewal STS
// refused and the alarms behind a rollback.
namespace plrai::service {

// The phase of the deployment under way, "AllTraffic: Baking (<StatusMessage>)", one part per
// variant joined by "; "; nullopt when the answer carries no phase.
std::optional<std::string> DeploymentPhase(const client::DescribeEndpointResult& described);

// The warning written before an update expected to take longer (`expected`) than the
// credentials last (`sessionSeconds`, or STS's default hour); it asks for enough to cover the
// poll's wait (`bound`). nullopt when they last long enough.
std::optional<std::string> CredentialsLifetimeWarning(std::chrono::seconds expected,
                                                      std::chrono::seconds bound,
                                                      std::optional<int32_t> sessionSeconds);

// The line written before creating an endpoint with a strategy set.
std::string StrategyOnCreateLine(const DeploymentGuardrails& guardrails);

// When `error` is STS refusing to renew the credentials during the wait: the error to end it
// with, keeping STS's reason and refusal, saying that the endpoint keeps changing on SageMaker's
// side and how to make the credentials last. nullopt for any other error.
std::optional<base::Error> RenewalRefused(const base::Error& error, std::string_view endpointName,
                                          std::string_view lastStatus);

// The error of an endpoint left UpdateRollbackFailed: SageMaker could not bring back
// `oldConfig` (unknown when no answer named it) after the update to `newConfig` failed. It gives
// SageMaker's reason, the rollback alarms of a guarded update (`guardrails`, or null) and what to
// do next: the endpoint takes no traffic change until it is updated again.
base::Error RollbackFailedError(const client::DescribeEndpointResult& described,
                                std::string_view endpointName, std::string_view newConfig,
                                const std::optional<std::string>& oldConfig,
                                const DeploymentGuardrails* guardrails);

// "; rollback alarms configured: a, b" for an update with alarms; empty otherwise.
std::string RollbackAlarmsText(const DeploymentGuardrails* guardrails);

}  // namespace plrai::service
