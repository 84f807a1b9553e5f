#include "internal/base/context.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "internal/base/clock.hpp"
#include "tests/support/fake_clock.hpp"

namespace plrai::base {
namespace {

struct TagA {};
struct TagB {};

TEST(ContextTest, ValuesMatchTypeAndText) {
  Context ctx = Context::Background().WithValue(ContextKey::Of<TagA>("k"), 1);
  EXPECT_EQ(std::any_cast<int>(*ctx.Value(ContextKey::Of<TagA>("k"))), 1);
  EXPECT_EQ(ctx.Value(ContextKey::Of<TagB>("k")), nullptr);
  EXPECT_EQ(ctx.Value(ContextKey::Of<TagA>("other")), nullptr);
  Context newer = ctx.WithValue(ContextKey::Of<TagA>("k"), 2);
  EXPECT_EQ(std::any_cast<int>(*newer.Value(ContextKey::Of<TagA>("k"))), 2);
  EXPECT_EQ(std::any_cast<int>(*ctx.Value(ContextKey::Of<TagA>("k"))), 1);
  EXPECT_EQ(Context::Background().Value(ContextKey::Of<TagA>("k")), nullptr);
}

TEST(ContextTest, DeadlineAndCancellation) {
  auto now = std::chrono::system_clock::now();
  Context background = Context::Background();
  EXPECT_FALSE(background.ErrAt(now).has_value());

  Context timed = background.WithDeadline(now + std::chrono::seconds(5));
  EXPECT_FALSE(timed.ErrAt(now).has_value());
  auto expired = timed.ErrAt(now + std::chrono::seconds(5));
  ASSERT_TRUE(expired.has_value());
  EXPECT_EQ(expired->message(), "context deadline exceeded");
  EXPECT_TRUE(expired->Is(ErrorKind::kDeadlineExceeded));
  // A later deadline never extends an earlier one.
  EXPECT_EQ(timed.WithDeadline(now + std::chrono::hours(1)).Deadline(), timed.Deadline());

  Context parent = background.WithCancel();
  Context child = parent.WithCancel();
  parent.Cancel();
  auto canceled = child.ErrAt(now);
  ASSERT_TRUE(canceled.has_value());
  EXPECT_EQ(canceled->message(), "context canceled");
  EXPECT_TRUE(canceled->Is(ErrorKind::kCanceled));
  EXPECT_FALSE(background.ErrAt(now).has_value());
}

TEST(ContextTest, CancelWithCauseKeepsTheFirstCause) {
  Context ctx = Context::Background().WithCancel();
  Context child = ctx.WithCancel();
  ctx.Cancel("interrupted by SIGTERM");
  ctx.Cancel("interrupted by SIGINT");
  for (const Context& c : {ctx, child}) {
    auto err = c.Err();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(), "interrupted by SIGTERM");
    EXPECT_TRUE(err->Is(ErrorKind::kCanceled));
  }
  // Background cannot be cancelled.
  Context::Background().Cancel("x");
  EXPECT_FALSE(Context::Background().Err().has_value());
}

TEST(ContextTest, WaitForEndsEarlyOnlyWhenTheContextEnds) {
  using namespace std::chrono_literals;
  EXPECT_FALSE(Context::Background().WaitFor(20ms).has_value());
  EXPECT_FALSE(Context::Background().WaitFor(-1s).has_value());

  auto start = std::chrono::steady_clock::now();
  Context timed = Context::Background().WithDeadline(std::chrono::system_clock::now() + 30ms);
  auto err = timed.WaitFor(60s);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Is(ErrorKind::kDeadlineExceeded));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // A cancellation from another thread wakes a wait on a child at once.
  Context parent = Context::Background().WithCancel();
  Context child = parent.WithCancel().WithValue(ContextKey::Of<TagA>("k"), 1);
  start = std::chrono::steady_clock::now();
  std::thread canceler([parent] {
    std::this_thread::sleep_for(30ms);
    parent.Cancel("stop");
  });
  err = child.WaitFor(60s);
  canceler.join();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "stop");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ClockTest, SleepsReportTheEndedContext) {
  testsupport::FakeClock clock;
  const SysNanos start = clock.Now();
  EXPECT_TRUE(clock.Sleep(Context::Background(), std::chrono::seconds(15)));
  Context canceled = Context::Background().WithCancel();
  canceled.Cancel();
  auto slept = clock.Sleep(canceled, std::chrono::seconds(15));
  ASSERT_FALSE(slept);
  EXPECT_TRUE(slept.error().Is(ErrorKind::kCanceled));
  // The deadline is read on the fake clock.
  Context timed = Context::Background().WithDeadline(
      std::chrono::time_point_cast<Context::TimePoint::duration>(start + std::chrono::seconds(25)));
  EXPECT_TRUE(clock.Sleep(timed, std::chrono::seconds(5)));
  EXPECT_FALSE(clock.Sleep(timed, std::chrono::seconds(5)));
  EXPECT_EQ(clock.sleeps().size(), 4u);

  Context live = Context::Background().WithCancel();
  std::thread canceler([live] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    live.Cancel();
  });
  const auto real_start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RealClock().Sleep(live, std::chrono::seconds(60)));
  canceler.join();
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(10));
}

TEST(ErrorTest, WrapKeepsTheCause) {
  Error cause("connect: connection refused", ErrorKind::kTimeout);
  Error wrapped = Error::Wrap("HTTP client error: ", cause);
  EXPECT_EQ(wrapped.message(), "HTTP client error: connect: connection refused");
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->message(), "connect: connection refused");
  EXPECT_TRUE(wrapped.Is(ErrorKind::kTimeout));
  Error by_text("prefix: " + cause.message());
  EXPECT_EQ(by_text.cause(), nullptr);
  EXPECT_FALSE(by_text.Is(ErrorKind::kTimeout));
}

}  // namespace
}  // namespace plrai::base
