#include "internal/aws/rest_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "internal/aws/answer_limits.hpp"
#include "internal/aws/credentials_testing.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_transport.hpp"

namespace plrai::aws {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::FakeTransport;

class RestClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<RestClient> Client() {
    return NewRestClient(
        {"SageMaker Runtime", "sagemaker", 3, 16, {"ModelNotReadyException"}},
        Endpoint{"https://runtime.sagemaker.eu-west-1.amazonaws.com/base", "eu-west-1"}, transport_,
        std::make_shared<FixedCredentials>(), clock_, [] { return 0.5; });
  }
  base::Result<RestAnswer> Invoke(RestClient& client) {
    return client.Call(base::Context::Background(), "InvokeEndpoint",
                       {"POST",
                        "/endpoints/churn-prod/invocations",
                        {{"Content-Type", "text/csv"}, {"Accept", "application/json"}},
                        "1,2,3\n"});
  }
  static http::Response Error(int status, const std::string& code) {
    return FakeTransport::Reply(status, R"({"Message":"said )" + code + R"("})",
                                {{"x-amzn-ErrorType", code + ":http://internal.amazon.com/"}});
  }

  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  testsupport::FakeClock clock_;
};

TEST_F(RestClientTest, PostsTheRawBodySignedForTheSigningName) {
  transport_->Push(FakeTransport::Reply(200,
                                        std::string("{\"echo\":\"") + kTestSessionToken + "\"}",
                                        {{"Content-Type", "application/json"}}));
  auto client = Client();
  auto answer = Invoke(*client);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->status, 200);
  EXPECT_THAT(answer->body, Not(HasSubstr("session=token")));

  const auto requests = transport_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const http::Request& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url,
            "https://runtime.sagemaker.eu-west-1.amazonaws.com/base/endpoints/churn-prod/"
            "invocations");
  EXPECT_EQ(r.body, "1,2,3\n");
  EXPECT_EQ(r.max_body_bytes, kMaxAnswerBytes);
  ASSERT_TRUE(r.body_limit);
  EXPECT_EQ(r.body_limit(200), 16u);
  EXPECT_EQ(http::FindHeader(r.headers, "X-Amz-Target"), nullptr);
  EXPECT_THAT(*http::FindHeader(r.headers, "Authorization"),
              StartsWith("AWS4-HMAC-SHA256 Credential=ASIAEXAMPLE/20231114/eu-west-1/sagemaker/"
                         "aws4_request, SignedHeaders=accept;content-type;host;x-amz-date;"
                         "x-amz-security-token, Signature="));
}

struct RestRetryCase {
  int status;
  const char* code;
  size_t attempts;  // of at most 3
};

TEST_F(RestClientTest, RetriesThrottlingServerFaultsAndAColdStartButNotAModelError) {
  const RestRetryCase cases[] = {
      {424, "ModelError", 1},
      {400, "ValidationError", 1},
      {429, "ModelNotReadyException", 3},
      {400, "ThrottlingException", 3},
      {500, "InternalFailure", 3},
      {503, "ServiceUnavailable", 3},
  };
  for (const RestRetryCase& c : cases) {
    SCOPED_TRACE(c.code);
    transport_ = std::make_shared<FakeTransport>();
    transport_->Push(Error(c.status, c.code));
    auto client = Client();
    auto answer = Invoke(*client);
    ASSERT_FALSE(answer);
    EXPECT_EQ(transport_->requests().size(), c.attempts);
    const base::ServiceRefusal* refusal = answer.error().Refusal();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->status, c.status);
    EXPECT_EQ(refusal->code, c.code);
    EXPECT_EQ(refusal->message, std::string("said ") + c.code);
    EXPECT_THAT(answer.error().message(),
                HasSubstr(std::string("SageMaker Runtime InvokeEndpoint failed: HTTP ")));
  }
}

TEST_F(RestClientTest, NoAnswerIsRetriedAndKeepsItsKind) {
  transport_->Push(base::Result<http::Response>(base::Fail(
      base::Error("Operation timed out after 60000 milliseconds", base::ErrorKind::kTimeout))));
  auto client = Client();
  auto answer = Invoke(*client);
  ASSERT_FALSE(answer);
  EXPECT_EQ(transport_->requests().size(), 3u);
  EXPECT_TRUE(answer.error().Is(base::ErrorKind::kNoAnswer));
  EXPECT_TRUE(answer.error().Is(base::ErrorKind::kTimeout));
  EXPECT_THAT(answer.error().message(),
              StartsWith("SageMaker Runtime InvokeEndpoint: no answer from "
                         "https://runtime.sagemaker.eu-west-1.amazonaws.com/base: "));
}

TEST_F(RestClientTest, AnAnswerCutAtTheLimitSaysSo) {
  http::Response cut = FakeTransport::Reply(200, "0123456789abcdef");
  cut.truncated = true;
  transport_->Push(cut);
  auto client = Client();
  auto answer = Invoke(*client);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_TRUE(answer->truncated);
  EXPECT_EQ(answer->body, "0123456789abcdef");
}

}  // namespace
}  // namespace plrai::aws
