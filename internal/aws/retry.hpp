#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"

// The AWS SDKs' "standard" retry mode: which failures are retried, how long to wait, and the
// client-wide quota that stops retry storms when a service is down.
namespace plrai::aws {

// Attempts of one request, the first included, unless the configuration says otherwise.
inline constexpr int kDefaultMaxAttempts = 3;

// What the caller should do about a failed attempt.
enum class ErrorClass {
  // The service asks the caller to slow down (SageMaker says so with HTTP 400 and a code):
  // wait with back-off and send the same request again.
  kThrottling,
  // A server fault or a lost answer that may not happen again (HTTP 500/502/503/504, request
  // time-outs, no answer at all): wait with back-off and send the same request again.
  kTransient,
  // The request is wrong, forbidden or refers to something missing: sending it again gives the
  // same answer, so report it to the person running the pipeline.
  kTerminal,
};

bool IsThrottlingCode(std::string_view code);
bool IsTransientCode(std::string_view code);

// The class of an error answer: by its code first, since AWS services answer throttling with
// 400; then by the status.
ErrorClass ClassifyErrorResponse(int status, std::string_view code);

inline constexpr base::Nanos kMaxBackoff = std::chrono::seconds(20);

// The wait before the attempt after attempt number `attempt` (1-based) failed:
// random_unit × min(2^attempt, 20) seconds, random_unit drawn uniformly from [0, 1).
base::Nanos BackoffDelay(int attempt, double random_unit);

// Tokens shared by every request of one client. A retry costs 5 (10 after a time-out); a success
// gives back what its last retry cost, or 1 when it needed none, up to the capacity. When the
// quota cannot pay for a retry, the failure is returned instead.
class RetryQuota {
 public:
  static constexpr int kCapacity = 500;
  static constexpr int kRetryCost = 5;
  static constexpr int kTimeoutCost = 10;
  static constexpr int kNoRetryIncrement = 1;

  // The tokens taken for one retry, or 0 when the quota cannot pay for it.
  int Acquire(bool timeout);
  // `last_cost`: what the succeeding request's last retry took (0: it was not retried).
  void OnSuccess(int last_cost);
  int available() const { return available_; }

 private:
  int available_ = kCapacity;
};

// A uniform value in [0, 1) for the back-off jitter.
using RandomSource = std::function<double()>;
// The operating system's random source; 1 (the longest wait) if it fails.
double SystemRandomUnit();

struct AttemptFailure {
  base::Error error;
  ErrorClass error_class = ErrorClass::kTerminal;
  bool timeout = false;  // costs the quota more
};
using AttemptResult = std::expected<void, AttemptFailure>;

// Runs attempts of one request with the standard mode's back-off and quota; the sleeps go through
// the clock. One Retryer belongs to one client, whose requests share its quota.
class Retryer {
 public:
  Retryer(int max_attempts, base::Clock& clock, RandomSource random = SystemRandomUnit);

  // Calls `attempt(n)` for n = 1, 2, ... until it succeeds, fails with a terminal error, the
  // attempts or the quota run out, or the context ends (checked before each attempt and wait).
  // The error of the last attempt is returned; when retrying ran out the text says after how
  // many attempts, and keeps the error's kind.
  [[nodiscard]] base::Status Run(const base::Context& ctx,
                                 const std::function<AttemptResult(int)>& attempt);

  int max_attempts() const { return max_attempts_; }
  const RetryQuota& quota() const { return quota_; }

 private:
  int max_attempts_;
  base::Clock& clock_;
  RandomSource random_;
  RetryQuota quota_;
};

}  // namespace plrai::aws
