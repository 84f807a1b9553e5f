#include "internal/aws/retry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "internal/base/random.hpp"

namespace plrai::aws {
namespace {

constexpr std::string_view kThrottlingCodes[] = {
    "Throttling",
    "ThrottlingException",
    "ThrottledException",
    "RequestThrottledException",
    "TooManyRequestsException",
    "ProvisionedThroughputExceededException",
    "TransactionInProgressException",
    "RequestLimitExceeded",
    "BandwidthLimitExceeded",
    "LimitExceededException",
    "RequestThrottled",
    "SlowDown",
    "PriorRequestNotComplete",
    "EC2ThrottledException",
};

constexpr std::string_view kTransientCodes[] = {"RequestTimeout", "RequestTimeoutException"};

constexpr int kTransientStatuses[] = {500, 502, 503, 504};

template <typename List, typename T>
bool Contains(const List& list, const T& value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

base::Error WithAttempts(const base::Error& error, int attempts, std::string_view why) {
  return error.WithMessage(fmt::format("{} ({} after {} attempt{})", error.message(), why, attempts,
                                       attempts == 1 ? "" : "s"));
}

}  // namespace

bool IsThrottlingCode(std::string_view code) { return Contains(kThrottlingCodes, code); }
bool IsTransientCode(std::string_view code) { return Contains(kTransientCodes, code); }

ErrorClass ClassifyErrorResponse(int status, std::string_view code) {
  if (IsThrottlingCode(code)) return ErrorClass::kThrottling;
  if (IsTransientCode(code) || Contains(kTransientStatuses, status)) return ErrorClass::kTransient;
  return ErrorClass::kTerminal;
}

base::Nanos BackoffDelay(int attempt, double random_unit) {
  const double ceiling_seconds =
      attempt >= 5 ? 20.0 : std::min(20.0, std::ldexp(1.0, std::max(attempt, 0)));
  const double unit = std::clamp(random_unit, 0.0, 1.0);
  return base::Nanos(static_cast<int64_t>(std::llround(unit * ceiling_seconds * 1e9)));
}

int RetryQuota::Acquire(bool timeout) {
  const int cost = timeout ? kTimeoutCost : kRetryCost;
  if (available_ < cost) return 0;
  available_ -= cost;
  return cost;
}

void RetryQuota::OnSuccess(int last_cost) {
  available_ = std::min(kCapacity, available_ + (last_cost > 0 ? last_cost : kNoRetryIncrement));
}

double SystemRandomUnit() {
  auto value = base::RandomUnit();
  return value ? *value : 1.0;
}

Retryer::Retryer(int max_attempts, base::Clock& clock, RandomSource random)
    : max_attempts_(std::max(1, max_attempts)), clock_(clock), random_(std::move(random)) {}

base::Status Retryer::Run(const base::Context& ctx,
                          const std::function<AttemptResult(int)>& attempt) {
  int last_cost = 0;
  for (int n = 1;; ++n) {
    if (auto err = ctx.Err()) return base::Fail(std::move(*err));
    AttemptResult result = attempt(n);
    if (result) {
      quota_.OnSuccess(last_cost);
      return {};
    }
    AttemptFailure& failure = result.error();
    if (failure.error_class == ErrorClass::kTerminal) return base::Fail(std::move(failure.error));
    if (n >= max_attempts_) {
      return base::Fail(n == 1 ? std::move(failure.error)
                               : WithAttempts(failure.error, n, "gave up"));
    }
    last_cost = quota_.Acquire(failure.timeout);
    if (last_cost == 0) {
      return base::Fail(WithAttempts(failure.error, n, "retry quota used up"));
    }
    if (auto err = ctx.Err()) return base::Fail(std::move(*err));
    PLRAI_TRY(clock_.Sleep(ctx, BackoffDelay(n, random_())));
  }
}

}  // namespace plrai::aws
