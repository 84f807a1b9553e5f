#include "internal/aws/sts_web_identity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "internal/aws/answer_limits.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_transport.hpp"

namespace plrai::aws {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr char kToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjaSJ9.c2ln+/=";
constexpr char kRole[] = "arn:aws:iam::123456789012:role/deploy";

std::string SuccessXml(const std::string& expiration = "2026-01-02T03:04:05Z") {
  return R"(<AssumeRoleWithWebIdentityResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <AssumeRoleWithWebIdentityResult>
    <SubjectFromWebIdentityToken>ci</SubjectFromWebIdentityToken>
    <Credentials>
      <AccessKeyId>ASIAEXAMPLE</AccessKeyId>
      <SecretAccessKey>secret/key</SecretAccessKey>
      <SessionToken>session-token</SessionToken>
      <Expiration>)" +
         expiration + R"(</Expiration>
    </Credentials>
  </AssumeRoleWithWebIdentityResult>
  <ResponseMetadata><RequestId>req-1</RequestId></ResponseMetadata>
</AssumeRoleWithWebIdentityResponse>)";
}

std::string ErrorXml(const std::string& code, const std::string& message) {
  return R"(<ErrorResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <Error><Type>Sender</Type><Code>)" +
         code + "</Code><Message>" + message + R"(</Message></Error>
  <RequestId>req-err</RequestId>
</ErrorResponse>)";
}

base::SysNanos Utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return base::SysNanos(std::chrono::sys_days(std::chrono::year(y) / m / d) +
                        std::chrono::hours(hh) + std::chrono::minutes(mm) +
                        std::chrono::seconds(ss));
}

class StsTest : public ::testing::Test {
 protected:
  StsClient Client(int max_attempts = 3) {
    return StsClient(Endpoint{"https://sts.eu-west-1.amazonaws.com", "eu-west-1"}, transport_,
                     max_attempts, clock_, [] { return 0.5; });
  }
  base::Result<Credentials> Exchange(StsClient& sts) {
    return sts.AssumeRoleWithWebIdentity(base::Context::Background(),
                                         {kRole, "assume-role", kToken});
  }

  std::shared_ptr<testsupport::FakeTransport> transport_ =
      std::make_shared<testsupport::FakeTransport>();
  testsupport::FakeClock clock_;
};

TEST_F(StsTest, SendsAnUnsignedFormPostAndReadsTheCredentials) {
  transport_->Push(testsupport::FakeTransport::Reply(200, SuccessXml()));
  StsClient sts = Client();
  auto credentials = Exchange(sts);
  ASSERT_TRUE(credentials) << credentials.error().message();
  EXPECT_EQ(credentials->access_key_id, "ASIAEXAMPLE");
  EXPECT_EQ(credentials->secret_access_key, "secret/key");
  EXPECT_EQ(credentials->session_token, "session-token");
  EXPECT_EQ(credentials->expires, Utc(2026, 1, 2, 3, 4, 5));

  const auto requests = transport_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, "https://sts.eu-west-1.amazonaws.com/");
  EXPECT_EQ(requests[0].max_body_bytes, kMaxAnswerBytes);
  EXPECT_EQ(requests[0].body,
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15"
            "&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Fdeploy"
            "&RoleSessionName=assume-role"
            "&WebIdentityToken=eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjaSJ9.c2ln%2B%2F%3D");
  EXPECT_EQ(*http::FindHeader(requests[0].headers, "Content-Type"),
            "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(http::FindHeader(requests[0].headers, "Authorization"), nullptr);
  EXPECT_EQ(http::FindHeader(requests[0].headers, "X-Amz-Security-Token"), nullptr);
}

struct ErrorCase {
  const char* name;
  std::vector<testsupport::FakeTransport::Answer> answers;
  size_t requests;
  const char* error;  // nullptr: success
};

TEST_F(StsTest, ErrorAnswersAndRetries) {
  const auto invalid = testsupport::FakeTransport::Reply(
      400, ErrorXml("InvalidIdentityToken", "Incorrect token audience"),
      {{"x-amzn-RequestId", "hdr-id"}});
  const auto idp =
      testsupport::FakeTransport::Reply(400, ErrorXml("IDPCommunicationError", "IdP down"));
  const auto throttled =
      testsupport::FakeTransport::Reply(400, ErrorXml("Throttling", "Rate exceeded"));
  const auto expired =
      testsupport::FakeTransport::Reply(400, ErrorXml("ExpiredTokenException", "Token expired"));
  const auto ok = testsupport::FakeTransport::Reply(200, SuccessXml());
  http::Response huge = ok;
  huge.too_large = true;
  huge.body_error = base::Error("the answer's body is larger than the 4194304 bytes accepted");
  const ErrorCase cases[] = {
      {"answer over the size limit is final",
       {huge, ok},
       1,
       "STS AssumeRoleWithWebIdentity: HTTP 200 answer from https://sts.eu-west-1.amazonaws.com: "
       "the answer's body is larger than the 4194304 bytes accepted"},
      {"invalid token is final",
       {invalid, ok},
       1,
       "STS AssumeRoleWithWebIdentity failed: HTTP 400, request ID hdr-id, InvalidIdentityToken: "
       "Incorrect token audience"},
      {"expired token is final",
       {expired, ok},
       1,
       "STS AssumeRoleWithWebIdentity failed: HTTP 400, request ID req-err, "
       "ExpiredTokenException: Token expired"},
      {"IdP communication error is retried", {idp, idp, ok}, 3, nullptr},
      {"throttling is retried", {throttled, ok}, 2, nullptr},
      {"IdP errors until attempts run out",
       {idp},
       3,
       "IDPCommunicationError: IdP down (gave up after 3 attempts)"},
      {"no answer is retried", {base::Fail("connection refused"), ok}, 2, nullptr},
      {"HTML from a proxy",
       {testsupport::FakeTransport::Reply(403, "<html><body>denied</body>")},
       1,
       "STS AssumeRoleWithWebIdentity failed: HTTP 403, no error code"},
      {"success without a session token",
       {testsupport::FakeTransport::Reply(
           200,
           "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
           "<AccessKeyId>A</AccessKeyId><SecretAccessKey>S</SecretAccessKey>"
           "<Expiration>2026-01-02T03:04:05Z</Expiration></Credentials>"
           "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>")},
       1,
       "answer lacks AccessKeyId, SecretAccessKey, SessionToken or Expiration"},
      {"Expiration beyond the clock's range",
       {testsupport::FakeTransport::Reply(200, SuccessXml("9999-12-31T23:59:59Z"))},
       1,
       "STS AssumeRoleWithWebIdentity answer: Expiration: time 9999-12-31T23:59:59Z is not an "
       "ISO 8601 UTC time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport_ = std::make_shared<testsupport::FakeTransport>();
    for (const auto& a : c.answers) transport_->Push(a);
    StsClient sts = Client();
    auto credentials = Exchange(sts);
    EXPECT_EQ(transport_->requests().size(), c.requests);
    if (c.error == nullptr) {
      EXPECT_TRUE(credentials) << credentials.error().message();
    } else {
      ASSERT_FALSE(credentials);
      EXPECT_THAT(credentials.error().message(), HasSubstr(c.error));
    }
  }
}

// As when the machine's clock runs hours ahead: STS's answer is fine, our clock is not.
TEST_F(StsTest, CredentialsExpiredOnArrivalAreAFailedExchange) {
  const std::pair<const char*, const char*> cases[] = {
      {"2023-11-14T22:13:20Z",
       "STS AssumeRoleWithWebIdentity answer: the credentials expire at 2023-11-14T22:13:20Z, "
       "which has already passed by this machine's clock (2023-11-14T22:13:20Z); check that the "
       "machine's clock is right"},
      {"2023-11-14T20:00:00.5-01:00",
       "the credentials expire at 2023-11-14T21:00:00.5Z, which has already passed by this "
       "machine's clock (2023-11-14T22:13:20Z)"},
      {"2023-11-14T22:13:21Z", nullptr},  // a second left: usable
  };
  ASSERT_EQ(clock_.Now(), Utc(2023, 11, 14, 22, 13, 20));
  for (const auto& [expiration, error] : cases) {
    SCOPED_TRACE(expiration);
    transport_ = std::make_shared<testsupport::FakeTransport>();
    transport_->Push(testsupport::FakeTransport::Reply(200, SuccessXml(expiration)));
    StsClient sts = Client();
    auto credentials = Exchange(sts);
    EXPECT_EQ(transport_->requests().size(), 1u);  // asking again would not help
    if (error == nullptr) {
      EXPECT_TRUE(credentials) << credentials.error().message();
    } else {
      ASSERT_FALSE(credentials);
      EXPECT_THAT(credentials.error().message(), HasSubstr(error));
    }
  }
}

TEST_F(StsTest, TokenNeverReachesTheErrorText) {
  // A misconfigured endpoint that echoes the request back, in the message and in a failure.
  transport_->Push([](const http::Request& request) -> testsupport::FakeTransport::Answer {
    return testsupport::FakeTransport::Reply(
        400, ErrorXml("InvalidParameterValue", "got " + request.body));
  });
  StsClient sts = Client(1);
  auto echoed = Exchange(sts);
  ASSERT_FALSE(echoed);
  EXPECT_THAT(echoed.error().message(), Not(HasSubstr("eyJhbGciOiJSUzI1NiJ9")));
  EXPECT_THAT(echoed.error().message(), HasSubstr("[redacted]"));

  transport_ = std::make_shared<testsupport::FakeTransport>();
  transport_->Push(base::Fail(std::string("connection reset after ") + kToken));
  StsClient sts2 = Client(1);
  auto failed = Exchange(sts2);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), Not(HasSubstr(kToken)));

  // Only the start of it, in the message.
  transport_ = std::make_shared<testsupport::FakeTransport>();
  transport_->Push(testsupport::FakeTransport::Reply(
      400, ErrorXml("InvalidIdentityToken",
                    "No OpenIDConnect provider for " + std::string(kToken).substr(0, 25) + "...")));
  StsClient sts3 = Client(1);
  auto partial = Exchange(sts3);
  ASSERT_FALSE(partial);
  EXPECT_THAT(partial.error().message(),
              HasSubstr("InvalidIdentityToken: No OpenIDConnect provider for [redacted]..."));
}

// A 200 answer that the parser refuses can still quote the request, in the Expiration it could
// not read, say.
TEST_F(StsTest, TokenNeverReachesTheTextOfAnAnswerThatCannotBeRead) {
  struct Case {
    const char* name;
    std::function<std::string(const http::Request&)> expiration;
    const char* shown;  // what the error says of it
  };
  const Case cases[] = {
      {"the token", [](const http::Request&) { return std::string(kToken); }, "time [redacted] is"},
      {"the form body, token percent-encoded", [](const http::Request& r) { return r.body; },
       "&WebIdentityToken=[redacted] is"},
      {"the token's start", [](const http::Request&) { return std::string(kToken).substr(0, 20); },
       "time [redacted] is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_ = std::make_shared<testsupport::FakeTransport>();
    transport_->Push([&c](const http::Request& request) -> testsupport::FakeTransport::Answer {
      return testsupport::FakeTransport::Reply(200, SuccessXml(c.expiration(request)));
    });
    StsClient sts = Client(1);
    auto unread = Exchange(sts);
    ASSERT_FALSE(unread);
    EXPECT_THAT(unread.error().message(), HasSubstr(c.shown));
    EXPECT_THAT(unread.error().message(), Not(HasSubstr("eyJhbGciOiJSUzI1NiJ9")));
  }
}

TEST_F(StsTest, NoAnswerNamesTheEndpointWithoutUserInformationQueryOrFragment) {
  transport_->Push(base::Fail("connection refused"));
  StsClient sts(Endpoint{"https://ci:pw-1234@proxy:8443/sts?sig=x#f", "eu-west-1"}, transport_, 1,
                clock_, [] { return 0.5; });
  auto failed = Exchange(sts);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "STS AssumeRoleWithWebIdentity: no answer from https://proxy:8443/sts: connection "
            "refused");
}

class CountingTokens : public TokenSource {
 public:
  base::Result<std::string> GetIdentityToken() override {
    ++calls;
    return std::string(kToken);
  }
  int calls = 0;
};

TEST_F(StsTest, ProviderPresentsTheTokenAtEveryExchangeAndNamesTheRole) {
  transport_->Push(testsupport::FakeTransport::Reply(200, SuccessXml()));
  transport_->Push(
      testsupport::FakeTransport::Reply(400, ErrorXml("ExpiredTokenException", "Token expired")));
  auto tokens = std::make_shared<CountingTokens>();
  WebIdentityRoleProvider provider(std::make_shared<StsClient>(Client()), kRole, "assume-role",
                                   tokens);
  EXPECT_TRUE(provider.Retrieve(base::Context::Background()));
  auto second = provider.Retrieve(base::Context::Background());
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().message(), HasSubstr(std::string("web identity role ") + kRole +
                                                  ": STS AssumeRoleWithWebIdentity"));
  EXPECT_EQ(tokens->calls, 2);
  for (const auto& request : transport_->requests()) {
    EXPECT_THAT(request.body, HasSubstr("RoleSessionName=assume-role&WebIdentityToken=eyJhbG"));
  }
}

TEST_F(StsTest, ProviderAsksForTheSessionDurationWhenGiven) {
  for (const std::optional<int32_t> duration : {std::optional<int32_t>(), std::optional(43200)}) {
    transport_ = std::make_shared<testsupport::FakeTransport>();
    transport_->Push(testsupport::FakeTransport::Reply(200, SuccessXml()));
    WebIdentityRoleProvider provider(std::make_shared<StsClient>(Client()), kRole, "assume-role",
                                     std::make_shared<CountingTokens>(), duration);
    ASSERT_TRUE(provider.Retrieve(base::Context::Background()));
    ASSERT_EQ(transport_->requests().size(), 1u);
    const std::string body = transport_->requests()[0].body;
    // The form ends with the token unless a duration is asked for; then with the duration.
    if (duration) {
      EXPECT_TRUE(body.ends_with("&DurationSeconds=43200")) << body;
    } else {
      EXPECT_EQ(body.find("DurationSeconds"), std::string::npos) << body;
      EXPECT_THAT(body, HasSubstr("&WebIdentityToken="));
    }
  }
}

struct TimeCase {
  const char* text;
  std::optional<base::SysNanos> expected;
};

TEST(Iso8601Test, ParsesTheTimesStsSends) {
  const TimeCase cases[] = {
      {"2026-01-02T03:04:05Z", Utc(2026, 1, 2, 3, 4, 5)},
      {"2026-01-02T03:04:05.250Z", Utc(2026, 1, 2, 3, 4, 5) + 250ms},
      {"2026-01-02T05:04:05+02:00", Utc(2026, 1, 2, 3, 4, 5)},
      {"2026-01-01T23:04:05-04:00", Utc(2026, 1, 2, 3, 4, 5)},
      {"2024-02-29T00:00:00Z", Utc(2024, 2, 29, 0, 0, 0)},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-01-02 03:04:05Z", std::nullopt},
      {"2026-01-02T03:04:05", std::nullopt},
      {"2026-01-02T24:00:00Z", std::nullopt},
      {"2026-01-02T03:04:05.Z", std::nullopt},
      {"2026-01-02T03:04:05Zjunk", std::nullopt},
      {"", std::nullopt},
      // The nanosecond clock's first and last instants, and the times just outside them.
      {"1677-09-21T00:12:43.145224192Z", base::SysNanos::min()},
      {"1677-09-21T00:12:43.145224191Z", std::nullopt},
      {"1677-09-21T00:12:42Z", std::nullopt},
      {"2262-04-11T23:47:16.854775807Z", base::SysNanos::max()},
      {"2262-04-11T23:47:16.854775808Z", std::nullopt},
      {"2262-04-12T00:47:16.854775807+01:00", base::SysNanos::max()},
      {"2262-04-11T23:47:16.854775807-00:01", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"0000-01-01T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseIso8601(c.text);
    EXPECT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed && c.expected) {
      EXPECT_EQ(*parsed, *c.expected);
    }
  }
}

}  // namespace
}  // namespace plrai::aws
