#include "internal/base/error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace plrai::base {
namespace {

TEST(ErrorTest, WrapKeepsTheCauseAndJoinsTheText) {
  const Error cause("connection refused", ErrorKind::kTimeout);
  const Error wrapped = Error::Wrap("Put \"u\": ", cause);
  EXPECT_EQ(wrapped.message(), "Put \"u\": connection refused");
  EXPECT_EQ(wrapped.kind(), ErrorKind::kOther);
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->message(), "connection refused");
  EXPECT_EQ(wrapped.cause()->cause(), nullptr);
  // Wrapping by text keeps no cause.
  EXPECT_EQ(Error("x: " + cause.message()).cause(), nullptr);
}

TEST(ErrorTest, ARefusalTravelsWithTheErrorButNotWithItsText) {
  const Error refused =
      Error("SageMaker UpdateEndpoint failed: HTTP 400, ValidationException: busy")
          .WithRefusal({.service = "SageMaker",
                        .operation = "UpdateEndpoint",
                        .status = 400,
                        .request_id = "r-1",
                        .code = "ValidationException",
                        .message = "busy"});
  ASSERT_NE(refused.Refusal(), nullptr);
  EXPECT_EQ(refused.Refusal()->code, "ValidationException");
  // Wrapped, it is found on the cause; given another text, it stays with the kind.
  const Error wrapped = Error::Wrap("upsert: ", refused);
  ASSERT_NE(wrapped.Refusal(), nullptr);
  EXPECT_EQ(wrapped.Refusal()->message, "busy");
  const Error retold = Error("late", ErrorKind::kTimeout)
                           .WithRefusal({.status = 503, .code = "ServiceUnavailable"})
                           .WithMessage("late (gave up after 3 attempts)");
  EXPECT_EQ(retold.message(), "late (gave up after 3 attempts)");
  EXPECT_EQ(retold.kind(), ErrorKind::kTimeout);
  ASSERT_NE(retold.Refusal(), nullptr);
  EXPECT_EQ(retold.Refusal()->status, 503);
  // The same words made into text alone carry nothing to decide on.
  EXPECT_EQ(Error("x: " + refused.message()).Refusal(), nullptr);
}

TEST(ErrorTest, KindsAlongTheChain) {
  struct Case {
    const char* name;
    Error error;
    ErrorKind first;
    std::vector<ErrorKind> present;
  };
  const Error timeout("slow", ErrorKind::kTimeout);
  const Case cases[] = {
      {"plain", Error("x"), ErrorKind::kOther, {}},
      {"own kind", timeout, ErrorKind::kTimeout, {ErrorKind::kTimeout}},
      {"two wraps deep",
       Error::Wrap("a: ", Error::Wrap("b: ", timeout)),
       ErrorKind::kTimeout,
       {ErrorKind::kTimeout}},
      {"canceled at the root",
       Error::Wrap("a: ", Error::Wrap("b: ", Error("stop", ErrorKind::kCanceled))),
       ErrorKind::kCanceled,
       {ErrorKind::kCanceled}},
      {"text wrap loses the kind", Error("w: " + timeout.message()), ErrorKind::kOther, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.KindInChain(), c.first);
    for (ErrorKind kind :
         {ErrorKind::kTimeout, ErrorKind::kCanceled, ErrorKind::kDeadlineExceeded}) {
      const bool present = std::find(c.present.begin(), c.present.end(), kind) != c.present.end();
      EXPECT_EQ(c.error.Is(kind), present) << static_cast<int>(kind);
    }
  }
}

TEST(ErrorTest, FailAndTryPassTheErrorUp) {
  auto inner = []() -> Result<int> { return Fail(Error("inner", ErrorKind::kCanceled)); };
  auto outer = [&]() -> Status {
    PLRAI_TRY(inner());
    return {};
  };
  const Status status = outer();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "inner");
  EXPECT_TRUE(status.error().Is(ErrorKind::kCanceled));
}

}  // namespace
}  // namespace plrai::base
