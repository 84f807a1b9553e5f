#include "internal/base/context.hpp"

#include <gtest/gtest.h>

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
