#include "internal/aws/query_client.hpp"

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

class QueryClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<QueryClient> Client() {
    return NewQueryClient({"CloudWatch", "2010-08-01", "monitoring", 3},
                          Endpoint{"https://monitoring.eu-west-1.amazonaws.com", "eu-west-1"},
                          transport_, std::make_shared<FixedCredentials>(), clock_,
                          [] { return 0.5; });
  }
  base::Result<std::string> Describe(QueryClient& client) {
    return client.Call(base::Context::Background(), "DescribeAlarms",
                       {{"AlarmNames.member.1", "churn 5xx/p99"}, {"MaxRecords", "100"}});
  }

  std::shared_ptr<testsupport::FakeTransport> transport_ =
      std::make_shared<testsupport::FakeTransport>();
  testsupport::FakeClock clock_;
};

TEST_F(QueryClientTest, PostsASignedFormAndHandsBackTheAnswer) {
  transport_->Push(testsupport::FakeTransport::Reply(200, "<DescribeAlarmsResponse/>"));
  auto client = Client();
  auto answer = Describe(*client);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "<DescribeAlarmsResponse/>");
  const auto requests = transport_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const http::Request& r = requests[0];
  EXPECT_EQ(r.url, "https://monitoring.eu-west-1.amazonaws.com/");
  EXPECT_EQ(r.body,
            "Action=DescribeAlarms&Version=2010-08-01&AlarmNames.member.1=churn%205xx%2Fp99&"
            "MaxRecords=100");
  EXPECT_EQ(r.max_body_bytes, kMaxAnswerBytes);
  EXPECT_EQ(*http::FindHeader(r.headers, "Content-Type"),
            "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_THAT(*http::FindHeader(r.headers, "Authorization"),
              StartsWith("AWS4-HMAC-SHA256 Credential=ASIAEXAMPLE/20231114/eu-west-1/monitoring/"
                         "aws4_request, SignedHeaders=content-type;host;x-amz-date;"
                         "x-amz-security-token, Signature="));
}

TEST_F(QueryClientTest, ErrorAnswersAreRefusalsRetriedByClassAndRedacted) {
  auto xml = [](const char* code, const std::string& message) {
    return "<ErrorResponse><Error><Type>Sender</Type><Code>" + std::string(code) +
           "</Code><Message>" + message + "</Message></Error><RequestId>r-7</RequestId>" +
           "</ErrorResponse>";
  };
  transport_->Push(testsupport::FakeTransport::Reply(400, xml("Throttling", "Rate exceeded")));
  transport_->Push(testsupport::FakeTransport::Reply(
      403, xml("AccessDenied", std::string("not authorized, token ") + kTestSessionToken)));
  auto client = Client();
  auto answer = Describe(*client);
  ASSERT_FALSE(answer);
  EXPECT_EQ(transport_->requests().size(), 2u);  // the throttling retried, the refusal not
  EXPECT_THAT(answer.error().message(),
              StartsWith("CloudWatch DescribeAlarms failed: HTTP 403, request ID r-7, "
                         "AccessDenied: not authorized, token [redacted]"));
  EXPECT_THAT(answer.error().message(), Not(HasSubstr(kTestSessionToken)));
  ASSERT_NE(answer.error().Refusal(), nullptr);
  EXPECT_EQ(answer.error().Refusal()->code, "AccessDenied");
  EXPECT_EQ(answer.error().Refusal()->status, 403);
}

}  // namespace
}  // namespace plrai::aws
