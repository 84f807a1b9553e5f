#include "internal/base/clock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "tests/support/fake_clock.hpp"

namespace plrai::base {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

struct RealSleepCase {
  const char* name;
  // Makes the context the sleep gets, and what happens to it 50 ms into the sleep.
  std::function<Context()> make;
  std::function<void(const Context&)> during;
  Nanos duration;
  std::optional<ErrorKind> error;
};

// A cancellation from another thread ends a long wait at once; so does a deadline at its time.
TEST(RealClockTest, SleepEndsWhenTheContextIsDone) {
  const auto now = [] { return std::chrono::system_clock::now(); };
  Context parent = Context::Background().WithCancel();
  const RealSleepCase cases[] = {
      {"short sleep runs its course", [] { return Context::Background(); }, nullptr, 20ms,
       std::nullopt},
      {"canceled before",
       [] {
         Context ctx = Context::Background().WithCancel();
         ctx.Cancel();
         return ctx;
       },
       nullptr, 30s, ErrorKind::kCanceled},
      {"canceled during", [] { return Context::Background().WithCancel(); },
       [](const Context& ctx) { ctx.Cancel(); }, 30s, ErrorKind::kCanceled},
      {"parent canceled during", [&parent] { return parent.WithCancel(); },
       [&parent](const Context&) { parent.Cancel(); }, 30s, ErrorKind::kCanceled},
      {"deadline inside the sleep",
       [&now] { return Context::Background().WithDeadline(now() + 100ms); }, nullptr, 30s,
       ErrorKind::kDeadlineExceeded},
      {"deadline already passed", [&now] { return Context::Background().WithDeadline(now()); },
       nullptr, 30s, ErrorKind::kDeadlineExceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Context ctx = c.make();
    std::thread other;
    if (c.during) {
      other = std::thread([&] {
        std::this_thread::sleep_for(50ms);
        c.during(ctx);
      });
    }
    const auto start = std::chrono::steady_clock::now();
    Status slept = RealClock().Sleep(ctx, c.duration);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (other.joinable()) other.join();
    if (c.error) {
      ASSERT_FALSE(slept.has_value());
      EXPECT_TRUE(slept.error().Is(*c.error)) << slept.error().message();
      // Far below the 30 s asked for: the wait was woken, not run out.
      EXPECT_LT(elapsed, 10s);
    } else {
      EXPECT_TRUE(slept.has_value()) << slept.error().message();
      EXPECT_GE(elapsed, c.duration);
    }
  }
}

TEST(FakeClockTest, SleepRecordsAndMovesNowUnlessTheContextIsDone) {
  testsupport::FakeClock clock;
  const SysNanos start = clock.Now();
  ASSERT_TRUE(clock.Sleep(Context::Background(), 2s).has_value());
  EXPECT_EQ(clock.Now(), start + 2s);

  Context canceled = Context::Background().WithCancel();
  canceled.Cancel();
  Status slept = clock.Sleep(canceled, 4s);
  ASSERT_FALSE(slept.has_value());
  EXPECT_TRUE(slept.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(clock.Now(), start + 2s);

  Context timed = Context::Background().WithDeadline(start + 3s);
  slept = clock.Sleep(timed, 6s);
  ASSERT_FALSE(slept.has_value());
  EXPECT_TRUE(slept.error().Is(ErrorKind::kDeadlineExceeded));
  EXPECT_EQ(clock.Now(), start + 3s);

  EXPECT_THAT(clock.sleeps(), ElementsAre(2s, 4s, 6s));
}

}  // namespace
}  // namespace plrai::base
