#include "internal/client/sagemaker_runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "internal/base/rfc3339.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_transport.hpp"

namespace plrai::client {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::FakeTransport;
using namespace std::chrono_literals;

constexpr char kRuntimeRole[] = "arn:aws:iam::123456789012:role/deploy";
constexpr char kRuntimeToken[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjaHVybiJ9.c2lnbmF0dXJl";
constexpr char kTrackerToken[] = "plr-tracker-3f9a1c7e5b2d4a6f8e0c";

// The gateway and the runtime client over one session, on a fake network that answers STS,
// SageMaker and SageMaker Runtime.
class SagemakerRuntimeTest : public ::testing::Test {
 protected:
  AwsSession Session(std::map<std::string, std::string> env) {
    env.emplace("AWS_CONFIG_FILE", "/nonexistent/config");
    env.emplace("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials");
    auto session = NewAwsSession("eu-west-1", kRuntimeRole, kRuntimeToken,
                                 SagemakerDeps{base::MapEnv({env.begin(), env.end()}),
                                               transport_,
                                               &clock_,
                                               [] { return 0.0; },
                                               std::nullopt,
                                               {kTrackerToken}});
    EXPECT_TRUE(session) << session.error().message();
    return *std::move(session);
  }
  void Serve(int status, std::string body, std::string errorType = "") {
    transport_->Push([=, this](const http::Request& r) -> FakeTransport::Answer {
      if (r.url.find("/endpoints/") != std::string::npos) {
        http::Headers headers{{"Content-Type", "application/json"}};
        if (!errorType.empty()) headers.emplace_back("x-amzn-ErrorType", errorType);
        return FakeTransport::Reply(status, body, headers);
      }
      if (http::FindHeader(r.headers, "X-Amz-Target") != nullptr) {
        return FakeTransport::Reply(200, R"({"EndpointArn":"arn:e","EndpointStatus":"InService"})");
      }
      return FakeTransport::Reply(
          200,
          "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
          "<AccessKeyId>ASIAFROMSTS</AccessKeyId><SecretAccessKey>sts-secret</SecretAccessKey>"
          "<SessionToken>sts-session</SessionToken><Expiration>" +
              base::FormatRfc3339Nano(base::Instant::Utc(clock_.Now() + 1h)) +
              "</Expiration></Credentials></AssumeRoleWithWebIdentityResult>"
              "</AssumeRoleWithWebIdentityResponse>");
    });
  }
  std::vector<std::string> Urls() const {
    std::vector<std::string> out;
    for (const auto& r : transport_->requests()) out.push_back(r.url);
    return out;
  }

  const base::Context ctx_ = base::Context::Background();
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  testsupport::FakeClock clock_;
  const InvokeEndpointInput input_{"churn-prod", "[1]", "application/json", "text/csv"};
};

TEST_F(SagemakerRuntimeTest, SharesTheSessionsCredentialsAndRedactsItsSecrets) {
  Serve(200, std::string(R"({"echo":")") + kRuntimeToken + R"(","t":")" + kTrackerToken + "\"}");
  AwsSession session = Session({{"AWS_ENDPOINT_URL", "http://127.0.0.1:4566"}});
  auto gateway = NewSagemaker(session);
  auto runtime = NewSagemakerRuntime(session);
  ASSERT_TRUE(gateway->DescribeEndpoint(ctx_, {"churn-prod"}));
  auto answer = runtime->InvokeEndpoint(ctx_, input_);
  ASSERT_TRUE(answer) << answer.error().message();
  // One exchange of the OIDC token serves both.
  EXPECT_THAT(Urls(), ElementsAre("http://127.0.0.1:4566/", "http://127.0.0.1:4566/",
                                  "http://127.0.0.1:4566/endpoints/churn-prod/invocations"));
  EXPECT_EQ(answer->Status, 200);
  EXPECT_EQ(answer->ContentType, "application/json");
  EXPECT_THAT(answer->Body, Not(HasSubstr(kRuntimeToken)));
  EXPECT_THAT(answer->Body, Not(HasSubstr(kTrackerToken)));
  const http::Request invoked = transport_->requests()[2];
  EXPECT_EQ(*http::FindHeader(invoked.headers, "Accept"), "text/csv");
  EXPECT_THAT(*http::FindHeader(invoked.headers, "Authorization"),
              HasSubstr("Credential=ASIAFROMSTS/20231114/eu-west-1/sagemaker/aws4_request"));
}

TEST_F(SagemakerRuntimeTest, EndpointIsResolvedAsTheOthersAre) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* url;
  };
  const Case cases[] = {
      {"default", {}, "https://runtime.sagemaker.eu-west-1.amazonaws.com/endpoints/e/invocations"},
      {"FIPS",
       {{"AWS_USE_FIPS_ENDPOINT", "true"}},
       "https://runtime-fips.sagemaker.eu-west-1.amazonaws.com/endpoints/e/invocations"},
      {"its own override first",
       {{"AWS_ENDPOINT_URL", "http://all.local"},
        {"AWS_ENDPOINT_URL_SAGEMAKER_RUNTIME", "http://runtime.local:9000/p"}},
       "http://runtime.local:9000/p/endpoints/e/invocations"},
      {"the general override",
       {{"AWS_ENDPOINT_URL", "http://all.local"}},
       "http://all.local/endpoints/e/invocations"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_ = std::make_shared<FakeTransport>();
    Serve(200, "{}");
    auto runtime = NewSagemakerRuntime(Session(c.env));
    ASSERT_TRUE(runtime->InvokeEndpoint(ctx_, {"e", "{}", "application/json", std::nullopt}));
    EXPECT_EQ(Urls().back(), c.url);
    EXPECT_EQ(http::FindHeader(transport_->requests().back().headers, "Accept"), nullptr);
  }
}

TEST_F(SagemakerRuntimeTest, ModelErrorIsARefusalWithoutTheTokens) {
  Serve(424,
        std::string(R"({"Message":"Received client error (400) with message \")") + kRuntimeToken +
            R"(\"","OriginalStatusCode":400})",
        "ModelError:http://internal.amazon.com/coral/com.amazon.sagemaker/");
  AwsSession session = Session({{"AWS_ENDPOINT_URL", "http://127.0.0.1:4566"}});
  auto runtime = NewSagemakerRuntime(session);
  auto answer = runtime->InvokeEndpoint(ctx_, input_);
  ASSERT_FALSE(answer);
  const base::ServiceRefusal* refusal = answer.error().Refusal();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->service, kSagemakerRuntimeService);
  EXPECT_EQ(refusal->status, 424);
  EXPECT_EQ(refusal->code, "ModelError");
  EXPECT_EQ(transport_->requests().size(), 2u);  // the exchange, and one attempt
  EXPECT_THAT(refusal->message, Not(HasSubstr(kRuntimeToken)));
  EXPECT_THAT(answer.error().message(), Not(HasSubstr(kRuntimeToken)));
}

}  // namespace
}  // namespace plrai::client
