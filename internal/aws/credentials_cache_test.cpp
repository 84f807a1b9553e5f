#include "internal/aws/credentials_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

namespace plrai::aws {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Hands out scripted results and counts the calls.
class ScriptedProvider : public CredentialsProvider {
 public:
  base::Result<Credentials> Retrieve(const base::Context&) override {
    ++calls;
    auto next = script.front();
    if (script.size() > 1) script.pop_front();
    return next;
  }
  std::deque<base::Result<Credentials>> script;
  int calls = 0;
};

class CredentialsCacheTest : public ::testing::Test {
 protected:
  Credentials Lasting(base::Nanos life, const char* key) {
    return Credentials{key, "secret", "token", clock_.Now() + life};
  }
  base::Result<Credentials> Get() { return cache_.Retrieve(base::Context::Background()); }

  base::FakeClock clock_;
  std::shared_ptr<ScriptedProvider> provider_ = std::make_shared<ScriptedProvider>();
  CredentialsCache cache_{provider_, clock_};
};

TEST_F(CredentialsCacheTest, ExchangesOnFirstUseAndRenewsTenMinutesBeforeExpiry) {
  provider_->script = {Lasting(1h, "first"), Lasting(2h, "second")};  // both from now
  EXPECT_EQ(provider_->calls, 0);                                     // nothing at construction

  EXPECT_EQ(Get()->access_key_id, "first");
  clock_.Advance(49min);
  EXPECT_EQ(Get()->access_key_id, "first");
  EXPECT_EQ(provider_->calls, 1);

  clock_.Advance(1min);  // 10 minutes left
  EXPECT_EQ(Get()->access_key_id, "second");
  EXPECT_EQ(provider_->calls, 2);
  clock_.Advance(30min);
  EXPECT_EQ(Get()->access_key_id, "second");
  EXPECT_EQ(provider_->calls, 2);
}

TEST_F(CredentialsCacheTest, CredentialsWithoutExpiryAreKept) {
  provider_->script = {Credentials{"static", "secret", "", std::nullopt}};
  EXPECT_TRUE(Get());
  clock_.Advance(24h * 365);
  EXPECT_EQ(Get()->access_key_id, "static");
  EXPECT_EQ(provider_->calls, 1);
}

TEST_F(CredentialsCacheTest, FailuresSayWhetherGettingOrRenewingFailed) {
  provider_->script = {base::Fail("STS says no"), Lasting(1h, "ok"),
                       base::Fail("ExpiredTokenException: Token expired")};
  auto first = Get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "could not get AWS credentials: STS says no");
  ASSERT_NE(first.error().cause(), nullptr);

  EXPECT_TRUE(Get());  // a failure is not cached: the next call asks again
  clock_.Advance(55min);
  auto renewal = Get();
  ASSERT_FALSE(renewal);
  EXPECT_THAT(
      renewal.error().message(),
      HasSubstr("could not renew the AWS credentials, which expire at 2023-11-14T23:13:20Z: "
                "ExpiredTokenException: Token expired"));
  EXPECT_EQ(provider_->calls, 3);
}

}  // namespace
}  // namespace plrai::aws
