#include "internal/aws/credentials_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/logging/json_logger.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/memory_sink.hpp"

namespace plrai::aws {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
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
    return Credentials{key, "secret-key-of-" + std::string(key),
                       "session-token-of-" + std::string(key), clock_.Now() + life};
  }
  base::Result<Credentials> Get() { return cache_.Retrieve(base::Context::Background()); }

  testsupport::FakeClock clock_;
  std::shared_ptr<ScriptedProvider> provider_ = std::make_shared<ScriptedProvider>();
  std::shared_ptr<testsupport::MemorySink> sink_ = std::make_shared<testsupport::MemorySink>();
  logging::Logger logger_{sink_, [] { return logging::Level::kInfo; }, &clock_};
  CredentialsCache cache_{provider_, clock_, CredentialsCache::kDefaultRefreshBefore, &logger_};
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

constexpr char kStsError[] =
    "web identity role arn:aws:iam::1:role/deploy: STS AssumeRoleWithWebIdentity failed: HTTP 400, "
    "request ID r-1, ExpiredTokenException: Token expired";

TEST_F(CredentialsCacheTest, FailedFirstExchangeIsNotCached) {
  provider_->script = {base::Fail("STS says no"), Lasting(1h, "ok")};
  auto first = Get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "could not get AWS credentials: STS says no");
  ASSERT_NE(first.error().cause(), nullptr);
  EXPECT_EQ(Get()->access_key_id, "ok");  // the next call asks again
  EXPECT_EQ(provider_->calls, 2);
}

struct RenewalCase {
  const char* name;
  base::Nanos left;  // of the first credentials when renewal is tried
  bool renewed;      // the provider's answer
  const char* key;   // the credentials handed out; nullptr: the error
};

// Renewal is tried 10 minutes before expiry; a failure only counts in the last minute.
TEST_F(CredentialsCacheTest, FailedRenewalKeepsCredentialsUntilTheLastMinute) {
  const RenewalCase cases[] = {
      {"advisory window, renewal fails", 9min, false, "first"},
      {"advisory window, renewal succeeds", 9min, true, "second"},
      {"just over a minute left, renewal fails", 61s, false, "first"},
      {"a minute left, renewal fails", 1min, false, nullptr},
      {"mandatory window, renewal succeeds", 30s, true, "second"},
      {"expired, renewal fails", -1min, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeClock clock;
    auto provider = std::make_shared<ScriptedProvider>();
    const base::SysNanos expiry = clock.Now() + 1h;
    provider->script = {Credentials{"first", "s1", "t1", expiry}};
    if (c.renewed) {
      provider->script.push_back(Credentials{"second", "s2", "t2", expiry + 1h});
    } else {
      provider->script.push_back(base::Fail(kStsError));
    }
    CredentialsCache cache(provider, clock, CredentialsCache::kDefaultRefreshBefore, &logger_);
    ASSERT_TRUE(cache.Retrieve(base::Context::Background()));
    clock.Advance(1h - c.left);
    auto got = cache.Retrieve(base::Context::Background());
    EXPECT_EQ(provider->calls, 2);
    if (c.key != nullptr) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->access_key_id, c.key);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              std::string("could not renew the AWS credentials, which expire at "
                          "2023-11-14T23:13:20Z: ") +
                  kStsError);
    ASSERT_NE(got.error().cause(), nullptr);
  }
}

TEST_F(CredentialsCacheTest, AfterAFailedRenewalEachCallTriesAgainAndOneWarningIsLogged) {
  provider_->script = {Lasting(1h, "first"), base::Fail(kStsError), base::Fail(kStsError),
                       Lasting(1h, "second")};
  EXPECT_TRUE(Get());
  clock_.Advance(51min);
  EXPECT_EQ(Get()->access_key_id, "first");
  clock_.Advance(1min);
  EXPECT_EQ(Get()->access_key_id, "first");
  clock_.Advance(1min);
  EXPECT_EQ(Get()->access_key_id, "second");
  EXPECT_EQ(provider_->calls, 4);

  const auto records = sink_->records();
  ASSERT_EQ(records.size(), 1u);
  const auto record = nlohmann::json::parse(records[0]);
  EXPECT_EQ(record["level"], "WARN");
  EXPECT_THAT(record["msg"].get<std::string>(), HasSubstr("could not renew the AWS credentials"));
  EXPECT_EQ(record["expires"], "2023-11-14T23:13:20Z");
  EXPECT_EQ(record["error"], kStsError);
  EXPECT_THAT(records[0], Not(HasSubstr("secret-key-of-first")));
  EXPECT_THAT(records[0], Not(HasSubstr("session-token-of-first")));
}

struct LifetimeCase {
  const char* name;
  base::Nanos life;
  base::Nanos renew_after;  // since they were issued
};

// Credentials issued already inside the 10-minute window are renewed after half their life,
// not at every call.
TEST_F(CredentialsCacheTest, ShortLivedCredentialsAreRenewedAfterHalfTheirLifetime) {
  const LifetimeCase cases[] = {
      {"an hour", 1h, 50min},
      {"15 minutes", 15min, 7min + 30s},
      {"5 minutes", 5min, 2min + 30s},
      {"90 seconds", 90s, 45s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::FakeClock clock;
    auto provider = std::make_shared<ScriptedProvider>();
    provider->script = {Credentials{"first", "s", "t", clock.Now() + c.life},
                        Credentials{"second", "s", "t", clock.Now() + 2 * c.life}};
    CredentialsCache cache(provider, clock, CredentialsCache::kDefaultRefreshBefore, &logger_);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(cache.Retrieve(base::Context::Background())->access_key_id, "first");
      clock.Advance((c.renew_after - 1s) / 5);
    }
    EXPECT_EQ(provider->calls, 1);
    clock.Advance(1s);
    EXPECT_EQ(cache.Retrieve(base::Context::Background())->access_key_id, "second");
    EXPECT_EQ(provider->calls, 2);
  }
}

}  // namespace
}  // namespace plrai::aws
