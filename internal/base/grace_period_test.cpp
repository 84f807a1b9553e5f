#include "internal/base/grace_period.hpp"

#include <gtest/gtest.h>

namespace plrai::base {
namespace {

using namespace std::chrono_literals;

TEST(GracePeriodTest, EndsOnlyTheGraceAfterTheParent) {
  const ContextKey key = ContextKey::Of<GracePeriod>("caller");
  Context parent = Context::Background().WithValue(key, 1).WithCancel();
  GracePeriod grace(parent, 200ms);
  EXPECT_EQ(grace.ctx().Value(key), nullptr);
  EXPECT_FALSE(grace.ctx().WaitFor(50ms).has_value());  // the parent is live

  const auto cancelled = std::chrono::steady_clock::now();
  parent.Cancel("interrupted by SIGTERM");
  EXPECT_FALSE(grace.ctx().Err().has_value());  // not with the parent
  auto err = grace.ctx().WaitFor(10s);
  const auto waited = std::chrono::steady_clock::now() - cancelled;
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Is(ErrorKind::kCanceled));
  EXPECT_EQ(err->message(), "the time allowed after the interrupt ran out");
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, 5s);
}

TEST(GracePeriodTest, AnAlreadyCancelledParentStartsTheGraceAtOnce) {
  Context parent = Context::Background().WithCancel();
  parent.Cancel();
  GracePeriod grace(parent, 0ns);
  EXPECT_TRUE(grace.ctx().WaitFor(10s).has_value());
}

TEST(GracePeriodTest, GoingAwayStopsTheWatcherWhateverTheParentDoes) {
  Context parent = Context::Background().WithCancel();
  const auto start = std::chrono::steady_clock::now();
  Context kept = Context::Background();
  {
    GracePeriod live(parent, 1h);
    kept = live.ctx();
  }
  parent.Cancel();
  Context kept_counting = Context::Background();
  {
    GracePeriod counting(parent, 1h);
    kept_counting = counting.ctx();
    // Long enough for the watcher to be counting the grace down when this goes.
    EXPECT_FALSE(counting.ctx().WaitFor(50ms).has_value());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(kept.Err().has_value());  // a copy handed to a call is not ended afterwards
  // Nor when it goes while the grace is counting down.
  EXPECT_FALSE(kept_counting.Err().has_value());
}

}  // namespace
}  // namespace plrai::base
