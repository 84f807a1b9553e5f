#include "internal/aws/json_rpc_client.hpp"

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

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class JsonRpcClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<JsonRpcClient> Client(base::Result<Endpoint> endpoint = Endpoint{
                                            "https://api.sagemaker.eu-west-1.amazonaws.com",
                                            "eu-west-1"}) {
    return NewJsonRpcClient({"SageMaker", "SageMaker", "sagemaker", 3}, std::move(endpoint),
                            transport_, credentials_, clock_, [] { return 0.5; });
  }
  base::Result<nlohmann::json> Describe(JsonRpcClient& client) {
    return client.Call(base::Context::Background(), "DescribeEndpoint",
                       R"({"EndpointName":"churn-prod"})");
  }

  std::shared_ptr<testsupport::FakeTransport> transport_ =
      std::make_shared<testsupport::FakeTransport>();
  std::shared_ptr<FixedCredentials> credentials_ = std::make_shared<FixedCredentials>();
  testsupport::FakeClock clock_;
};

TEST_F(JsonRpcClientTest, PostsASignedJson11Request) {
  transport_->Push(testsupport::FakeTransport::Reply(200, R"({"EndpointStatus":"InService"})"));
  auto client = Client();
  auto answer = Describe(*client);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ((*answer)["EndpointStatus"], "InService");

  const auto requests = transport_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const http::Request& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "https://api.sagemaker.eu-west-1.amazonaws.com/");
  EXPECT_EQ(r.body, R"({"EndpointName":"churn-prod"})");
  EXPECT_EQ(r.max_body_bytes, kMaxAnswerBytes);
  EXPECT_EQ(*http::FindHeader(r.headers, "Content-Type"), "application/x-amz-json-1.1");
  EXPECT_EQ(*http::FindHeader(r.headers, "X-Amz-Target"), "SageMaker.DescribeEndpoint");
  EXPECT_EQ(*http::FindHeader(r.headers, "Host"), "api.sagemaker.eu-west-1.amazonaws.com");
  EXPECT_EQ(*http::FindHeader(r.headers, "X-Amz-Security-Token"), kTestSessionToken);
  EXPECT_THAT(*http::FindHeader(r.headers, "Authorization"),
              StartsWith("AWS4-HMAC-SHA256 Credential=ASIAEXAMPLE/20231114/eu-west-1/sagemaker/"
                         "aws4_request, SignedHeaders=content-type;host;x-amz-date;"
                         "x-amz-security-token;x-amz-target, Signature="));
}

TEST_F(JsonRpcClientTest, EmptyAnswerIsNull) {
  transport_->Push(testsupport::FakeTransport::Reply(200, ""));
  auto client = Client();
  auto answer = Describe(*client);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
}

// A number a double cannot hold is an unreadable answer, not an escaping exception.
TEST_F(JsonRpcClientTest, ANumberOutOfRangeIsAnUnreadableAnswer) {
  transport_->Push(
      testsupport::FakeTransport::Reply(200, R"({"EndpointStatus":"InService","n":1e888})"));
  auto client = Client();
  auto answer = Describe(*client);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "SageMaker DescribeEndpoint: HTTP 200 answer is not JSON this client can read: a "
            "number in it is out of range");
}

struct ParseCase {
  const char* name;
  http::Headers headers;
  const char* body;
  const char* code;
  const char* message;
  const char* request_id;
};

TEST(JsonErrorTest, CodeMessageAndRequestId) {
  const ParseCase cases[] = {
      {"header wins over body",
       {{"X-Amzn-ErrorType", "ValidationException:http://internal.amazon.com/coral/"},
        {"x-amzn-RequestId", "rid-1"}},
       R"({"__type":"Other","message":"Could not find endpoint"})",
       "ValidationException",
       "Could not find endpoint",
       "rid-1"},
      {"__type with namespace",
       {},
       R"({"__type":"com.amazonaws.sagemaker#ResourceNotFound","Message":"no such model"})",
       "ResourceNotFound",
       "no such model",
       ""},
      {"code before __type",
       {},
       R"({"code":"ThrottlingException","__type":"X","message":"slow"})",
       "ThrottlingException",
       "slow",
       ""},
      {"namespace and suffix",
       {},
       R"({"__type":"aws.protocoltests#FooError:http://x/y"})",
       "FooError",
       "",
       ""},
      {"not JSON", {{"x-amz-request-id", "rid-2"}}, "<html>Bad Gateway</html>", "", "", "rid-2"},
      {"empty body", {}, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ApiError error = ParseJsonErrorResponse(
        "SageMaker", "CreateModel", testsupport::FakeTransport::Reply(400, c.body, c.headers));
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.request_id, c.request_id);
  }
}

TEST(JsonErrorTest, CodesKeepOnlyTheCharactersAwsUses) {
  const std::pair<const char*, const char*> cases[] = {
      {"ValidationException:http://internal.amazon.com/coral/", "ValidationException"},
      {"com.amazonaws.sagemaker#ResourceNotFound", "ResourceNotFound"},
      {"aws.protocol_tests#Foo_Error.V2", "Foo_Error.V2"},
      {" ThrottlingException\t", "ThrottlingException"},
      {"Throttling Exception", "Throttling"},
      {"Bad\r\n{\"level\":\"ERROR\"}", "Bad"},
      {"IQoJb3JpZ2luX2VjEJr//////////w", "IQoJb3JpZ2luX2VjEJr"},
      {"\"quoted\"", ""},
      {"Caf\u00e9Exception", "Caf"},
      {"", ""},
  };
  for (const auto& [raw, code] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(CleanErrorCode(raw), code);
  }
}

TEST(JsonErrorTest, DescribeNamesEverythingACiLogNeeds) {
  EXPECT_EQ(DescribeApiError({"SageMaker", "UpdateEndpoint", 400, "rid", "ValidationException",
                              "Could not find endpoint \"x\"."}),
            "SageMaker UpdateEndpoint failed: HTTP 400, request ID rid, ValidationException: "
            "Could not find endpoint \"x\".");
  EXPECT_EQ(DescribeApiError({"SageMaker", "CreateModel", 502, "", "", ""}),
            "SageMaker CreateModel failed: HTTP 502, no error code");
}

struct RetryCase {
  const char* name;
  std::vector<testsupport::FakeTransport::Answer> answers;
  size_t requests;
  std::vector<base::Nanos> sleeps;
  const char* error;  // nullptr: success
};

TEST_F(JsonRpcClientTest, RetriesByCodeAndStatus) {
  const auto throttled = testsupport::FakeTransport::Reply(
      400, R"({"__type":"ThrottlingException","message":"Rate exceeded"})",
      {{"x-amzn-RequestId", "rid-t"}});
  const auto validation = testsupport::FakeTransport::Reply(
      400, R"({"__type":"ValidationException","message":"Could not find endpoint"})",
      {{"x-amzn-RequestId", "rid-v"}});
  const auto unavailable = testsupport::FakeTransport::Reply(503, "");
  const auto ok = testsupport::FakeTransport::Reply(200, "{}");
  http::Response cut = ok;
  cut.body_error = base::Error("request time limit reached", base::ErrorKind::kTimeout);
  http::Response huge = ok;
  huge.too_large = true;
  huge.body_error = base::Error("the answer's body is larger than the 4194304 bytes accepted");
  const RetryCase cases[] = {
      {"answer over the size limit is final",
       {huge, ok},
       1,
       {},
       "SageMaker DescribeEndpoint: HTTP 200 answer from "
       "https://api.sagemaker.eu-west-1.amazonaws.com: the answer's body is larger than the "
       "4194304 bytes accepted"},
      {"throttling on HTTP 400 is absorbed", {throttled, throttled, ok}, 3, {1s, 2s}, nullptr},
      {"503 then success", {unavailable, ok}, 2, {1s}, nullptr},
      {"no answer then success", {base::Fail("connection refused"), ok}, 2, {1s}, nullptr},
      {"body cut short then success", {cut, ok}, 2, {1s}, nullptr},
      {"validation error is final",
       {validation, ok},
       1,
       {},
       "SageMaker DescribeEndpoint failed: HTTP 400, request ID rid-v, ValidationException: "
       "Could not find endpoint"},
      {"throttled until attempts run out",
       {throttled},
       3,
       {1s, 2s},
       "SageMaker DescribeEndpoint failed: HTTP 400, request ID rid-t, ThrottlingException: Rate "
       "exceeded (gave up after 3 attempts)"},
      {"certificate that fails verification is final",
       {base::Fail(base::Error("SSL certificate problem: certificate has expired; renew it",
                               base::ErrorKind::kTlsVerification)),
        ok},
       1,
       {},
       "SageMaker DescribeEndpoint: cannot verify the TLS connection to "
       "https://api.sagemaker.eu-west-1.amazonaws.com: SSL certificate problem: certificate has "
       "expired; renew it"},
      {"no answer until attempts run out",
       {base::Fail(base::Error("Timeout was reached", base::ErrorKind::kTimeout))},
       3,
       {1s, 2s},
       "SageMaker DescribeEndpoint: no answer from https://api.sagemaker.eu-west-1.amazonaws.com: "
       "Timeout was reached (gave up after 3 attempts)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport_ = std::make_shared<testsupport::FakeTransport>();
    for (const auto& a : c.answers) transport_->Push(a);
    testsupport::FakeClock clock;
    auto client =
        NewJsonRpcClient({"SageMaker", "SageMaker", "sagemaker", 3},
                         Endpoint{"https://api.sagemaker.eu-west-1.amazonaws.com", "eu-west-1"},
                         transport_, credentials_, clock, [] { return 0.5; });
    auto answer = Describe(*client);
    EXPECT_EQ(transport_->requests().size(), c.requests);
    EXPECT_EQ(clock.sleeps(), c.sleeps);
    if (c.error == nullptr) {
      EXPECT_TRUE(answer) << answer.error().message();
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message(), c.error);
    }
  }
}

TEST_F(JsonRpcClientTest, EachAttemptIsSignedAfresh) {
  transport_->Push(testsupport::FakeTransport::Reply(500, ""));
  transport_->Push(testsupport::FakeTransport::Reply(200, "{}"));
  auto client = NewJsonRpcClient({"SageMaker", "SageMaker", "sagemaker", 3},
                                 Endpoint{"http://127.0.0.1:5000", "us-east-1"}, transport_,
                                 credentials_, clock_, [] { return 1.0; });
  ASSERT_TRUE(Describe(*client));
  const auto requests = transport_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(*http::FindHeader(requests[0].headers, "X-Amz-Date"), "20231114T221320Z");
  EXPECT_EQ(*http::FindHeader(requests[1].headers, "X-Amz-Date"), "20231114T221322Z");
  EXPECT_EQ(*http::FindHeader(requests[1].headers, "Host"), "127.0.0.1:5000");
  EXPECT_EQ(std::count_if(requests[1].headers.begin(), requests[1].headers.end(),
                          [](const auto& h) { return h.first == "Authorization"; }),
            1);
  EXPECT_EQ(credentials_->calls, 2);
}

TEST_F(JsonRpcClientTest, ErrorsNameTheEndpointWithoutUserInformationQueryOrFragment) {
  transport_->Push(base::Fail("connection refused"));
  auto client = NewJsonRpcClient({"SageMaker", "SageMaker", "sagemaker", 1},
                                 Endpoint{"https://ci:pw-1234@proxy:8443/aws?sig=x#f", "eu-west-1"},
                                 transport_, credentials_, clock_, [] { return 0.5; });
  auto answer = Describe(*client);
  ASSERT_FALSE(answer);
  EXPECT_EQ(
      answer.error().message(),
      "SageMaker DescribeEndpoint: no answer from https://proxy:8443/aws: connection refused");
}

// The request as a misconfigured proxy or endpoint might echo it: every header on its line.
std::string EchoOf(const http::Request& request) {
  std::string out;
  for (const auto& [name, value] : request.headers) out += name + ": " + value + "\n";
  return out + request.body;
}

struct EchoCase {
  const char* name;
  testsupport::FakeTransport::Handler answer;
  const char* error;
};

TEST_F(JsonRpcClientTest, EchoedSessionTokenNeverReachesTheErrorText) {
  const EchoCase cases[] = {
      {"in the message of an error answer",
       [](const http::Request& r) -> testsupport::FakeTransport::Answer {
         return testsupport::FakeTransport::Reply(
             400, nlohmann::json{{"__type", "ValidationException"}, {"message", EchoOf(r)}}.dump());
       },
       "SageMaker DescribeEndpoint failed: HTTP 400, ValidationException: Content-Type: "},
      // nlohmann quotes the string it was reading when it failed: here from the token's header.
      {"in the parser's snippet of a broken answer",
       [](const http::Request& r) -> testsupport::FakeTransport::Answer {
         const std::string echo = EchoOf(r);
         return testsupport::FakeTransport::Reply(
             200, "{\"echo\": \"" + echo.substr(echo.find("X-Amz-Sec")));
       },
       "SageMaker DescribeEndpoint: HTTP 200 answer is not JSON: "},
      {"in an answer cut short inside the token",
       [](const http::Request& r) -> testsupport::FakeTransport::Answer {
         const std::string echo = EchoOf(r);
         const size_t start = echo.find("X-Amz-Sec");
         return testsupport::FakeTransport::Reply(
             200, "{\"echo\": \"" + echo.substr(start, echo.find(kTestSessionToken) + 30 - start));
       },
       "SageMaker DescribeEndpoint: HTTP 200 answer is not JSON: "},
      {"24 characters of it in the message",
       [](const http::Request&) -> testsupport::FakeTransport::Answer {
         return testsupport::FakeTransport::Reply(
             400,
             nlohmann::json{{"__type", "ValidationException"},
                            {"message", "bad token " + std::string(kTestSessionToken, 24) + "."}}
                 .dump());
       },
       "SageMaker DescribeEndpoint failed: HTTP 400, ValidationException: bad token [redacted]."},
      {"a piece of its middle in the message",
       [](const http::Request&) -> testsupport::FakeTransport::Answer {
         return testsupport::FakeTransport::Reply(
             400, nlohmann::json{{"__type", "ValidationException"},
                                 {"message", std::string(kTestSessionToken).substr(22, 20)}}
                      .dump());
       },
       "SageMaker DescribeEndpoint failed: HTTP 400, ValidationException: [redacted]"},
      {"30 characters of it as the error type",
       [](const http::Request&) -> testsupport::FakeTransport::Answer {
         return testsupport::FakeTransport::Reply(
             400, "{}", {{"x-amzn-ErrorType", std::string(kTestSessionToken, 30)}});
       },
       "SageMaker DescribeEndpoint failed: HTTP 400, [redacted]"},
      {"a piece of the secret key in the message",
       [](const http::Request&) -> testsupport::FakeTransport::Answer {
         return testsupport::FakeTransport::Reply(
             400, nlohmann::json{{"__type", "AccessDeniedException"},
                                 {"message", "key " + std::string(kTestSecretKey, 20)}}
                      .dump());
       },
       "SageMaker DescribeEndpoint failed: HTTP 400, AccessDeniedException: key [redacted]"},
      {"in a transport failure",
       [](const http::Request& r) -> testsupport::FakeTransport::Answer {
         return base::Fail(base::Error("proxy said: " + EchoOf(r), base::ErrorKind::kTimeout));
       },
       "SageMaker DescribeEndpoint: no answer from https://api.sagemaker.eu-west-1.amazonaws.com: "
       "proxy said: "},
  };
  const std::string token_start = std::string(kTestSessionToken).substr(0, 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport_ = std::make_shared<testsupport::FakeTransport>();
    transport_->Push(c.answer);
    auto client =
        NewJsonRpcClient({"SageMaker", "SageMaker", "sagemaker", 1},
                         Endpoint{"https://api.sagemaker.eu-west-1.amazonaws.com", "eu-west-1"},
                         transport_, credentials_, clock_, [] { return 0.5; });
    auto answer = Describe(*client);
    ASSERT_FALSE(answer);
    const std::string& text = answer.error().message();
    EXPECT_THAT(text, HasSubstr(c.error));
    EXPECT_THAT(text, Not(HasSubstr(token_start)));
    EXPECT_THAT(text, Not(HasSubstr("wEaCWV1")));  // the token's middle, in case it was cut
    EXPECT_THAT(text, Not(HasSubstr(std::string(kTestSecretKey, 16))));
    for (const base::Error* e = &answer.error(); e != nullptr; e = e->cause()) {
      EXPECT_THAT(e->message(), Not(HasSubstr(token_start)));
    }
    // The answer's fields, which callers decide on, are redacted as the text is.
    if (const base::ServiceRefusal* refusal = answer.error().Refusal()) {
      for (const std::string& field : {refusal->code, refusal->message, refusal->request_id}) {
        EXPECT_THAT(field, Not(HasSubstr(token_start)));
        EXPECT_THAT(field, Not(HasSubstr(std::string(kTestSecretKey, 16))));
      }
    }
  }
}

TEST_F(JsonRpcClientTest, ErrorAnswerIsCarriedAsDataThroughRetries) {
  for (int i = 0; i < 3; ++i) {
    transport_->Push(testsupport::FakeTransport::Reply(
        503, nlohmann::json{{"__type", "ServiceUnavailable"}, {"message", "busy"}}.dump(),
        {{"x-amzn-RequestId", "req-9"}}));
  }
  auto client =
      NewJsonRpcClient({"SageMaker", "SageMaker", "sagemaker", 3},
                       Endpoint{"https://api.sagemaker.eu-west-1.amazonaws.com", "eu-west-1"},
                       transport_, credentials_, clock_, [] { return 0.5; });
  auto answer = Describe(*client);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().message(), HasSubstr("(gave up after 3 attempts)"));
  const base::ServiceRefusal* refusal = answer.error().Refusal();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->service, "SageMaker");
  EXPECT_EQ(refusal->operation, "DescribeEndpoint");
  EXPECT_EQ(refusal->status, 503);
  EXPECT_EQ(refusal->request_id, "req-9");
  EXPECT_EQ(refusal->code, "ServiceUnavailable");
  EXPECT_EQ(refusal->message, "busy");
}

TEST_F(JsonRpcClientTest, RedactedTransportFailureKeepsItsKind) {
  transport_->Push([](const http::Request& r) -> testsupport::FakeTransport::Answer {
    return base::Fail(base::Error("proxy said: " + EchoOf(r), base::ErrorKind::kTimeout));
  });
  auto client = NewJsonRpcClient({"SageMaker", "SageMaker", "sagemaker", 1},
                                 Endpoint{"http://127.0.0.1:5000", "us-east-1"}, transport_,
                                 credentials_, clock_, [] { return 0.5; });
  auto answer = Describe(*client);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(base::ErrorKind::kTimeout));
  // Marked as a request whose fate is unknown, for callers that ride such failures out.
  EXPECT_TRUE(answer.error().Is(base::ErrorKind::kNoAnswer));
  EXPECT_THAT(answer.error().message(), HasSubstr("X-Amz-Security-Token: [redacted]"));
}

TEST_F(JsonRpcClientTest, UnverifiedConnectionIsNoLostAnswer) {
  transport_->Push(base::Fail(base::Error("SSL certificate problem: self-signed certificate",
                                          base::ErrorKind::kTlsVerification)));
  auto answer = Describe(*Client());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Is(base::ErrorKind::kTlsVerification));
  // Nothing reached SageMaker, so callers that ride out lost answers must not wait for this one.
  EXPECT_FALSE(answer.error().Is(base::ErrorKind::kNoAnswer));
}

// Where the parser stopped, and nothing of what it read.
TEST_F(JsonRpcClientTest, ABrokenAnswerIsToldByWhereItBreaks) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a": tru)", "parse error 101 at line 1, column 10"},
      {"{\n  \"a\": 1,\n  x}", "parse error 101 at line 3, column 3"},
      {R"({"echo": "IQoJb3)", "parse error 101 at line 1, column 17"},
      {"[1,2", "parse error 101 at line 1, column 5"},  // the end counts as a byte read
  };
  for (const auto& [body, where] : cases) {
    SCOPED_TRACE(body);
    transport_ = std::make_shared<testsupport::FakeTransport>();
    transport_->Push(testsupport::FakeTransport::Reply(200, body));
    auto answer = Describe(*Client());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              std::string("SageMaker DescribeEndpoint: HTTP 200 answer is not JSON: ") + where);
  }
}

TEST_F(JsonRpcClientTest, CredentialAndEndpointErrorsPassUnchangedAndSendNothing) {
  credentials_->error = "could not get AWS credentials: STS says no";
  auto client = Client();
  auto no_credentials = Describe(*client);
  ASSERT_FALSE(no_credentials);
  EXPECT_EQ(no_credentials.error().message(), "could not get AWS credentials: STS says no");

  auto no_endpoint = Describe(*Client(base::Fail("AWS endpoint: no region was configured")));
  ASSERT_FALSE(no_endpoint);
  EXPECT_EQ(no_endpoint.error().message(), "AWS endpoint: no region was configured");
  EXPECT_TRUE(transport_->requests().empty());
  EXPECT_EQ(credentials_->calls, 1);
}

}  // namespace
}  // namespace plrai::aws
