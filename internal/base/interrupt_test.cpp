#include "internal/base/interrupt.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace plrai::base {
namespace {

using namespace std::chrono_literals;

TEST(InterruptHandlerTest, FirstSignalCancelsTheContextNamingIt) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(SignalName(signal));
    Context ctx = Context::Background().WithCancel();
    auto handler = InterruptHandler::Install(ctx);
    ASSERT_TRUE(handler) << handler.error().message();
    EXPECT_FALSE(ctx.Err().has_value());

    const auto start = std::chrono::steady_clock::now();
    std::thread raiser([signal] {
      std::this_thread::sleep_for(50ms);
      std::raise(signal);
    });
    // The wait ends as soon as the signal lands, not after the minute asked for.
    auto err = ctx.WaitFor(60s);
    raiser.join();
    ASSERT_TRUE(err.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(err->message(), "interrupted by " + SignalName(signal));
    EXPECT_TRUE(err->Is(ErrorKind::kCanceled));
    // The context keeps naming the signal that arrived.
    ASSERT_TRUE(ctx.Err().has_value());
    EXPECT_EQ(ctx.Err()->message(), "interrupted by " + SignalName(signal));
  }
}

TEST(InterruptHandlerTest, OnlyOneAtATime) {
  auto first = InterruptHandler::Install(Context::Background().WithCancel());
  ASSERT_TRUE(first);
  EXPECT_FALSE(InterruptHandler::Install(Context::Background().WithCancel()));
  first->reset();
  EXPECT_TRUE(InterruptHandler::Install(Context::Background().WithCancel()));
}

TEST(InterruptHandlerDeathTest, ASignalDeliveredTwiceAtOnceIsOneCancellation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Context ctx = Context::Background().WithCancel();
        auto handler = InterruptHandler::Install(ctx);
        if (!handler) std::_Exit(2);
        std::raise(SIGTERM);
        std::raise(SIGTERM);
        if (!ctx.WaitFor(10s)) std::_Exit(3);
        std::raise(SIGINT);
        std::_Exit(5);
      },
      ::testing::ExitedWithCode(5), "");
}

// A CI system that signals the process group and then the process may take a few hundred
// milliseconds between the two; that is still the one cancellation, not a request to stop now.
// A second signal a second or more after the first ends the process at once with status 1.
TEST(InterruptHandlerDeathTest, ASecondSignalWithinASecondIsTheSameCancellationAndLaterEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::chrono::milliseconds between;
    int status;  // 6: the process went on after the second signal
  };
  for (const Case c : {Case{400ms, 6}, Case{1100ms, 1}}) {
    SCOPED_TRACE(c.between.count());
    EXPECT_EXIT(
        {
          Context ctx = Context::Background().WithCancel();
          auto handler = InterruptHandler::Install(ctx);
          if (!handler) std::_Exit(2);
          std::raise(SIGTERM);
          if (!ctx.WaitFor(10s)) std::_Exit(3);
          std::this_thread::sleep_for(c.between);
          std::raise(SIGINT);
          std::_Exit(6);
        },
        ::testing::ExitedWithCode(c.status), "");
  }
}

}  // namespace
}  // namespace plrai::base
