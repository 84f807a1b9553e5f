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

base::Status FailEndpointStep(std::string_view endpointLink, base::Error error) {
  logging::PlainLog("🔴 there was an error updating endpoint");
  logging::PlainLog(endpointLink);
  return base::Fail(std::move(error));
}

EndpointPoll::EndpointPoll(const base::Context& ctx, client::Sagemaker& gateway, base::Clock& clock,
                           std::string endpointName, std::string endpointLink,
                           std::chrono::seconds maxWait)
    : ctx_(ctx),
      gateway_(gateway),
      clock_(clock),
      endpointName_(std::move(endpointName)),
      endpointLink_(std::move(endpointLink)),
      maxWait_(maxWait),
      start_(clock.Now()) {}

base::Status EndpointPoll::Run() {
  for (;;) {
    client::DescribeEndpointInput dei;
    dei.EndpointName = endpointName_;
    auto described = gateway_.DescribeEndpoint(ctx_, dei);
    std::optional<base::Status> end;
    if (described) {
      transientFailures_ = {};
      logging::PlainLog(described->EndpointStatus);
      lastStatus_ = described->EndpointStatus;
      end = OnAnswer(*described);
    } else {
      end = OnFailure(std::move(described).error());
    }
    if (end) return *end ? *std::move(end) : End(std::move(*end).error());
    if (clock_.Now() - start_ >= maxWait_) return End(OnTimedOut());
    if (base::Status slept = clock_.Sleep(ctx_, kEndpointPollInterval); !slept) {
      return End(OnInterrupted(slept.error()));
    }
  }
}

std::optional<base::Status> EndpointPoll::OnRefused(const base::Error&) { return std::nullopt; }

base::Status EndpointPoll::End(base::Error error) {
  return FailEndpointStep(endpointLink_, std::move(error));
}

std::optional<base::Status> EndpointPoll::OnFailure(base::Error error) {
  if (std::optional<base::Error> done = ctx_.Err()) return base::Fail(OnInterrupted(*done));
  if (std::optional<base::Status> end = OnRefused(error)) return end;
  const base::SysNanos now = clock_.Now();
  if (recovery::RideOutDescribeFailure(error, now, transientFailures_)) return std::nullopt;
  if (recovery::IsTransientDescribeFailure(error)) {
    error = recovery::DescribeOutageError(endpointName_, std::move(error), transientFailures_, now);
  }
  return base::Fail(OnDescribeFailed(std::move(error)));
}

}  // namespace plrai::service
