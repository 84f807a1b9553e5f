// Waiting for an endpoint to settle, as the endpoint step and the smoke test's rollback both do,
// and the texts their ends share: the log group, the last status, a failed step's lines.
#include "internal/service/endpoint_poll.hpp"

#include <fmt/format.h>

#include <utility>

#include "internal/base/strconv.hpp"
#include "internal/logging/default_logger.hpp"
#include "internal/service/recovery/endpoint_recovery.hpp"
#include "internal/service/sagemaker.hpp"

namespace plrai::service {

std::string LogGroupHint(std::string_view endpointName) {
  return fmt::format("its logs are in the CloudWatch log group /aws/sagemaker/Endpoints/{}",
                     endpointName);
}

std::string LastStatusText(const std::optional<std::string>& status) {
  if (!status) return "no status seen yet";
  return "last status " + base::Quote(*status);
}

void WriteEndpointUpdated(std::string_view endpointArn, std::string_view endpointLink) {
  logging::PlainLogf("🚀 🏆 Endpoint is updated: {}", endpointArn);
  logging::PlainLog(endpointLink);
}

base::Error InterruptedWhile(const base::Error& cause, std::string_view doing,
                             std::string_view what, std::string_view lastStatus,
                             std::string_view changing) {
  return base::Error(fmt::format("{} while {} {} ({}); {} keeps changing on SageMaker's side, so "
                                 "check it in the console",
                                 cause.message(), doing, what, lastStatus, changing),
                     base::ErrorKind::kCanceled);
}

base::Status FailEndpointStep(std::string_view endpointLink, base::Error error) {
  logging::PlainLog("🔴 there was an error updating endpoint");
  logging::PlainLog(endpointLink);
  return base::Fail(std::move(error));
}

StatusPoll::StatusPoll(const base::Context& ctx, base::Clock& clock, std::string_view kind,
                       std::string name, std::string link, std::chrono::seconds maxWait)
    : ctx_(ctx),
      clock_(clock),
      kind_(kind),
      name_(std::move(name)),
      link_(std::move(link)),
      maxWait_(maxWait),
      start_(clock.Now()) {}

base::Status StatusPoll::Run() {
  for (;;) {
    auto status = Describe();
    std::optional<base::Status> end;
    if (status) {
      transientFailures_ = {};
      logging::PlainLog(*status);
      lastStatus_ = *status;
      end = OnStatus();
    } else {
      end = OnFailure(std::move(status).error());
    }
    if (end) return *end ? *std::move(end) : End(std::move(*end).error());
    if (clock_.Now() - start_ >= maxWait_) return End(OnTimedOut());
    if (base::Status slept = clock_.Sleep(ctx_, kEndpointPollInterval); !slept) {
      return End(OnInterrupted(slept.error()));
    }
  }
}

std::optional<base::Status> StatusPoll::OnRefused(const base::Error&) { return std::nullopt; }

base::Status StatusPoll::End(base::Error error) {
  return FailEndpointStep(link_, std::move(error));
}

std::optional<base::Status> StatusPoll::OnFailure(base::Error error) {
  if (std::optional<base::Error> done = ctx_.Err()) return base::Fail(OnInterrupted(*done));
  if (std::optional<base::Status> end = OnRefused(error)) return end;
  const base::SysNanos now = clock_.Now();
  if (recovery::RideOutDescribeFailure(error, now, transientFailures_, kind_)) {
    return std::nullopt;
  }
  if (recovery::IsTransientDescribeFailure(error)) {
    error = recovery::DescribeOutageError(name_, std::move(error), transientFailures_, now, kind_);
  }
  return base::Fail(OnDescribeFailed(std::move(error)));
}

EndpointPoll::EndpointPoll(const base::Context& ctx, client::Sagemaker& gateway, base::Clock& clock,
                           std::string endpointName, std::string endpointLink,
                           std::chrono::seconds maxWait)
    : StatusPoll(ctx, clock, "endpoint", std::move(endpointName), std::move(endpointLink), maxWait),
      gateway_(gateway) {}

base::Result<std::string> EndpointPoll::Describe() {
  client::DescribeEndpointInput dei;
  dei.EndpointName = name();
  PLRAI_ASSIGN_OR_RETURN(described_, gateway_.DescribeEndpoint(ctx(), dei));
  return described_->EndpointStatus;
}

}  // namespace plrai::service
