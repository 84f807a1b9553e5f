#include "internal/aws/retry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tests/support/fake_clock.hpp"

namespace plrai::aws {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

struct ClassCase {
  int status;
  const char* code;
  ErrorClass expected;
};

TEST(RetryTest, ClassifiesByCodeBeforeStatus) {
  const ClassCase cases[] = {
      {400, "ThrottlingException", ErrorClass::kThrottling},  // how SageMaker throttles
      {400, "Throttling", ErrorClass::kThrottling},
      {400, "ThrottledException", ErrorClass::kThrottling},
      {400, "RequestThrottledException", ErrorClass::kThrottling},
      {400, "TooManyRequestsException", ErrorClass::kThrottling},
      {400, "ProvisionedThroughputExceededException", ErrorClass::kThrottling},
      {400, "TransactionInProgressException", ErrorClass::kThrottling},
      {400, "RequestLimitExceeded", ErrorClass::kThrottling},
      {400, "BandwidthLimitExceeded", ErrorClass::kThrottling},
      {400, "LimitExceededException", ErrorClass::kThrottling},
      {400, "RequestThrottled", ErrorClass::kThrottling},
      {503, "SlowDown", ErrorClass::kThrottling},
      {400, "PriorRequestNotComplete", ErrorClass::kThrottling},
      {400, "EC2ThrottledException", ErrorClass::kThrottling},
      {400, "RequestTimeout", ErrorClass::kTransient},
      {400, "RequestTimeoutException", ErrorClass::kTransient},
      {500, "InternalFailure", ErrorClass::kTransient},
      {502, "", ErrorClass::kTransient},
      {503, "ServiceUnavailable", ErrorClass::kTransient},
      {504, "", ErrorClass::kTransient},
      {400, "ValidationException", ErrorClass::kTerminal},
      {400, "ResourceLimitExceeded", ErrorClass::kTerminal},  // a quota, not throttling
      {403, "AccessDeniedException", ErrorClass::kTerminal},
      {429, "", ErrorClass::kTerminal},
      {501, "", ErrorClass::kTerminal},
      {400, "throttlingexception", ErrorClass::kTerminal},  // codes compare exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.code);
    EXPECT_EQ(ClassifyErrorResponse(c.status, c.code), c.expected);
  }
}

struct BackoffCase {
  int attempt;
  double random;
  base::Nanos expected;
};

TEST(RetryTest, BackoffIsRandomTimesCappedPowerOfTwo) {
  const BackoffCase cases[] = {
      {1, 0.0, 0s},    {1, 0.5, 1s},     {1, 0.999, 1998ms}, {2, 0.5, 2s},
      {3, 1.0, 8s},    {4, 0.25, 4s},    {5, 1.0, 20s},      {5, 0.5, 10s},
      {30, 0.75, 15s}, {1000, 1.0, 20s}, {2, -1.0, 0s},      {2, 7.0, 4s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.attempt) + " " + std::to_string(c.random));
    EXPECT_EQ(BackoffDelay(c.attempt, c.random), c.expected);
  }
}

TEST(RetryTest, QuotaPaysForRetriesAndIsRefundedOnSuccess) {
  RetryQuota quota;
  EXPECT_EQ(quota.Acquire(false), 5);
  EXPECT_EQ(quota.Acquire(true), 10);
  EXPECT_EQ(quota.available(), 485);
  quota.OnSuccess(10);
  EXPECT_EQ(quota.available(), 495);
  quota.OnSuccess(0);
  quota.OnSuccess(0);
  EXPECT_EQ(quota.available(), 497);
  for (int i = 0; i < 10; ++i) quota.OnSuccess(0);
  EXPECT_EQ(quota.available(), 500);  // never above the capacity
  while (quota.Acquire(false) != 0) {
  }
  EXPECT_EQ(quota.available(), 0);
  EXPECT_EQ(quota.Acquire(false), 0);
}

// Plays scripted attempt outcomes; the clock records the sleeps.
class RetryerTest : public ::testing::Test {
 protected:
  AttemptResult Fail(ErrorClass c, bool timeout = false) {
    return std::unexpected(
        AttemptFailure{base::Error("boom", base::ErrorKind::kTimeout), c, timeout});
  }

  base::Status Run(Retryer& retryer, std::vector<AttemptResult> outcomes) {
    calls_ = 0;
    return retryer.Run(base::Context::Background(), [&](int n) {
      EXPECT_EQ(n, calls_ + 1);
      return outcomes.at(static_cast<size_t>(calls_++));
    });
  }

  testsupport::FakeClock clock_;
  int calls_ = 0;
};

TEST_F(RetryerTest, ThrottlingIsAbsorbedWithJitteredWaits) {
  Retryer retryer(3, clock_, [] { return 0.5; });
  auto status = Run(retryer, {Fail(ErrorClass::kThrottling), Fail(ErrorClass::kTransient), {}});
  EXPECT_TRUE(status);
  EXPECT_EQ(calls_, 3);
  EXPECT_THAT(clock_.sleeps(), ElementsAre(1s, 2s));
  EXPECT_EQ(retryer.quota().available(), 495);  // 5 + 5 taken, the last 5 given back
}

TEST_F(RetryerTest, GivesUpAfterMaxAttemptsKeepingTheErrorKind) {
  Retryer retryer(3, clock_, [] { return 1.0; });
  auto status = Run(retryer, {Fail(ErrorClass::kThrottling),
                              Fail(ErrorClass::kThrottling),
                              Fail(ErrorClass::kThrottling),
                              {}});
  ASSERT_FALSE(status);
  EXPECT_EQ(calls_, 3);
  EXPECT_EQ(status.error().message(), "boom (gave up after 3 attempts)");
  EXPECT_TRUE(status.error().Is(base::ErrorKind::kTimeout));
  EXPECT_THAT(clock_.sleeps(), ElementsAre(2s, 4s));
}

TEST_F(RetryerTest, TerminalErrorIsNotRetried) {
  Retryer retryer(5, clock_);
  auto status = Run(retryer, {Fail(ErrorClass::kTransient), Fail(ErrorClass::kTerminal), {}});
  ASSERT_FALSE(status);
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(status.error().message(), "boom");
  EXPECT_EQ(clock_.sleeps().size(), 1u);
}

TEST_F(RetryerTest, OneAttemptMeansNoRetry) {
  Retryer retryer(1, clock_);
  auto status = Run(retryer, {Fail(ErrorClass::kThrottling), {}});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "boom");
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(RetryerTest, SpentQuotaStopsRetrying) {
  Retryer retryer(1000, clock_, [] { return 0.0; });
  int attempts = 0;
  auto status = retryer.Run(base::Context::Background(), [&](int) -> AttemptResult {
    ++attempts;
    return Fail(ErrorClass::kTransient, /*timeout=*/true);
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(attempts, 51);  // 500 tokens pay for 50 retries after time-outs
  EXPECT_THAT(status.error().message(), HasSubstr("retry quota used up after 51 attempts"));
}

TEST_F(RetryerTest, EndedContextStopsBeforeTheFirstAttempt) {
  Retryer retryer(3, clock_);
  base::Context ctx = base::Context::Background().WithCancel();
  ctx.Cancel();
  int attempts = 0;
  auto status = retryer.Run(ctx, [&](int) -> AttemptResult {
    ++attempts;
    return {};
  });
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(base::ErrorKind::kCanceled));
  EXPECT_EQ(attempts, 0);
}

}  // namespace
}  // namespace plrai::aws
