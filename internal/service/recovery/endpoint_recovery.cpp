// Judging an endpoint request that was refused or lost its answer by a look at the endpoint, and
// riding out the poll's describe outages.
#include "internal/service/recovery/endpoint_recovery.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "internal/base/strconv.hpp"
#include "internal/client/endpoint_status.hpp"
#include "internal/client/passing_failure.hpp"
#include "internal/client/sagemaker_refusal.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/service/recovery/existing_resources.hpp"
#include "internal/service/recovery/look_again.hpp"

namespace plrai::service::recovery {
namespace {

std::string ConfigText(const std::optional<std::string>& name) {
  return name ? "endpoint configuration " + *name : "no endpoint configuration";
}

std::string PendingText(const client::DescribeEndpointResult& described) {
  if (!described.PendingDeploymentSummary) return "";
  return ", rolling out endpoint configuration " +
         described.PendingDeploymentSummary->EndpointConfigName;
}

bool IsOn(const client::DescribeEndpointResult& described, std::string_view endpointConfigName) {
  return described.EndpointConfigName == endpointConfigName;
}

bool IsRollingOut(const client::DescribeEndpointResult& described,
                  std::string_view endpointConfigName) {
  return described.PendingDeploymentSummary &&
         described.PendingDeploymentSummary->EndpointConfigName == endpointConfigName;
}

base::Status JudgeRefusedCreate(const client::DescribeEndpointResult& described,
                                std::string_view endpointName,
                                std::string_view endpointConfigName) {
  if ((IsOn(described, endpointConfigName) || IsRollingOut(described, endpointConfigName)) &&
      !client::IsFinalEndpointStatus(described.EndpointStatus)) {
    logging::PlainLogf("Endpoint already existed with ARN: {}", described.EndpointArn);
    return {};
  }
  return base::Fail(fmt::format(
      "endpoint {} already exists but not as this run would create it: it is {} on {}{}{}, while "
      "this run's endpoint configuration is {}; run the step again to update it, or delete the "
      "endpoint if it failed",
      endpointName, base::Quote(described.EndpointStatus), ConfigText(described.EndpointConfigName),
      PendingText(described), client::FailureReasonText(described), endpointConfigName));
}

base::Status JudgeRefusedUpdate(const base::Error& refusal,
                                const client::DescribeEndpointResult& described,
                                std::string_view endpointName,
                                std::string_view endpointConfigName) {
  if (const auto& pending = described.PendingDeploymentSummary) {
    if (pending->EndpointConfigName == endpointConfigName) {
      logging::PlainLogf("Endpoint update to {} was already under way: {}", endpointConfigName,
                         described.EndpointArn);
      return {};
    }
    return base::Fail(fmt::format(
        "endpoint {} is already being updated to endpoint configuration {} (it is {} on {}), so "
        "SageMaker refused this run's update to {}; wait for that update to end and run the step "
        "again, or stop it first",
        endpointName, pending->EndpointConfigName, base::Quote(described.EndpointStatus),
        ConfigText(described.EndpointConfigName), endpointConfigName));
  }
  // A job cancelled while the endpoint was being created, run again: it lists the endpoint and
  // updates it, which SageMaker refuses until the creation is done.
  if (described.EndpointStatus == "Creating" && IsOn(described, endpointConfigName)) {
    logging::PlainLogf("Endpoint creation with {} was already under way: {}", endpointConfigName,
                       described.EndpointArn);
    return {};
  }
  // The update under way at the refusal was ours (or brought the endpoint to this run's
  // configuration all the same) and ended before the look.
  if (described.EndpointStatus == "InService" && IsOn(described, endpointConfigName)) {
    logging::PlainLogf("Endpoint update to {} was already done: {}", endpointConfigName,
                       described.EndpointArn);
    return {};
  }
  return base::Fail(refusal);
}

std::string LookWhat(std::string_view endpointName) {
  return fmt::format("describing endpoint {}", endpointName);
}

}  // namespace

bool IsUpdateInProgress(const base::Error& error) {
  return client::IsRefusalSaying(error, "ValidationException",
                                 "Cannot update in-progress endpoint");
}

base::Status JudgeRefusedEndpointRequest(bool updating, const base::Error& refusal,
                                         const client::DescribeEndpointResult& described,
                                         std::string_view endpointName,
                                         std::string_view endpointConfigName) {
  return updating ? JudgeRefusedUpdate(refusal, described, endpointName, endpointConfigName)
                  : JudgeRefusedCreate(described, endpointName, endpointConfigName);
}

base::Status JudgeLostEndpointAnswer(bool updating, const base::Error& lost,
                                     const client::DescribeEndpointResult& described,
                                     std::string_view endpointConfigName) {
  // While anything rolls out, the configuration it rolls out is what the endpoint will be on.
  const bool ours = described.PendingDeploymentSummary ? IsRollingOut(described, endpointConfigName)
                                                       : IsOn(described, endpointConfigName);
  if (!ours || client::IsFinalEndpointStatus(described.EndpointStatus)) return base::Fail(lost);
  logging::PlainLogf("{}'s answer was lost on every attempt, but the endpoint is {} with {}: {}",
                     updating ? "UpdateEndpoint" : "CreateEndpoint",
                     base::Quote(described.EndpointStatus), endpointConfigName,
                     described.EndpointArn);
  return {};
}

base::Status RecoverRefusedEndpointRequest(const base::Context& ctx,
                                           client::Sagemaker& sagemakerClient, base::Clock& clock,
                                           bool updating, base::Error refusal,
                                           std::string_view endpointName,
                                           std::string_view endpointConfigName) {
  const bool recognised =
      updating ? IsUpdateInProgress(refusal) : IsAlreadyExisting(refusal, "endpoint");
  const bool lost = !recognised && client::IsPassingFailure(refusal);
  if (!recognised && !lost) return base::Fail(std::move(refusal));
  client::DescribeEndpointInput dei;
  dei.EndpointName = std::string(endpointName);
  auto described = LookAgain(ctx, clock, LookWhat(endpointName),
                             [&] { return sagemakerClient.DescribeEndpoint(ctx, dei); });
  if (!described) {
    return base::Fail(base::Error::Wrap(
        refusal.message() + (lost ? "; describing the endpoint to see whether SageMaker carried "
                                    "the request out failed: "
                                  : "; describing the endpoint to see what it is doing failed: "),
        std::move(described).error()));
  }
  if (lost) return JudgeLostEndpointAnswer(updating, refusal, *described, endpointConfigName);
  return JudgeRefusedEndpointRequest(updating, refusal, *described, endpointName,
                                     endpointConfigName);
}

bool IsTransientDescribeFailure(const base::Error& error) {
  return client::IsPassingFailure(error);
}

bool RideOutDescribeFailure(const base::Error& error, base::SysNanos now, FailureRun& run,
                            std::string_view kind) {
  if (!IsTransientDescribeFailure(error)) return false;
  if (!CountPassingFailure(error, now, kTransientDescribeOutageEnd, run)) return false;
  logging::PlainLogf("⚠️ describing the {} failed ({}), polling on: {}", kind,
                     FailureRunText(run, now, kTransientDescribeOutageEnd, "the poll"),
                     error.message());
  return true;
}

base::Error DescribeOutageError(std::string_view endpointName, base::Error last,
                                const FailureRun& run, base::SysNanos now, std::string_view noun) {
  const base::ErrorKind kind = last.KindInChain();
  return base::Error::Wrap(
      fmt::format("describing {} {} failed {} times in a row over {} s (the poll ends after "
                  "{} minutes of failures in a row); the last failure: ",
                  noun, endpointName, run.failures, FailureRunSeconds(run, now),
                  kTransientDescribeOutageEnd.count()),
      std::move(last), kind);
}

}  // namespace plrai::service::recovery
