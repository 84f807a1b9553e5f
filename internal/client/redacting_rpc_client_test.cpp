#include "internal/client/redacting_rpc_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "internal/aws/api_error.hpp"

namespace plrai::client {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kOidc[] = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjaSJ9.c2lnbmF0dXJlLXBhcnQ";
constexpr char kTracker[] = "plr_live_2f9c81d04e6b7a35";

// Answers every call with what it was given.
class ScriptedRpc : public aws::JsonRpcClient {
 public:
  explicit ScriptedRpc(base::Result<nlohmann::json> answer) : answer_(std::move(answer)) {}
  base::Result<nlohmann::json> Call(const base::Context&, std::string_view, std::string) override {
    return answer_;
  }

 private:
  base::Result<nlohmann::json> answer_;
};

base::Result<nlohmann::json> Through(base::Result<nlohmann::json> answer) {
  auto client =
      WithSecretsRedacted(std::make_unique<ScriptedRpc>(std::move(answer)), {kOidc, kTracker, ""});
  return client->Call(base::Context::Background(), "DescribeEndpoint", "{}");
}

TEST(RedactingRpcClientTest, SecretsLeaveNeitherErrorsNorAnswers) {
  // A FailureReason that quotes what the container was started with, the token's middle only.
  const std::string piece = std::string(kOidc).substr(10, 24);
  auto answer = Through(nlohmann::json{
      {"EndpointStatus", "Failed"},
      {"FailureReason", "container env had PLR token " + std::string(kTracker) + " and " + piece},
      {"ProductionVariants", {{{"VariantName", "AllTraffic"}}}}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["FailureReason"], "container env had PLR token [redacted] and [redacted]");
  EXPECT_EQ((*answer)["EndpointStatus"], "Failed");
  EXPECT_EQ((*answer)["ProductionVariants"][0]["VariantName"], "AllTraffic");

  // An error answer: the text, and the refusal callers match on, are both cleaned; the kind stays.
  auto refused = Through(base::Fail(
      aws::RefusalError({"SageMaker", "DescribeEndpoint", 400, "r-1", "ValidationException",
                         "bad header Authorization: Bearer " + std::string(kTracker)},
                        {})));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), Not(HasSubstr(kTracker)));
  EXPECT_THAT(refused.error().message(), HasSubstr("Bearer [redacted]"));
  ASSERT_NE(refused.error().Refusal(), nullptr);
  EXPECT_EQ(refused.error().Refusal()->message, "bad header Authorization: Bearer [redacted]");
  EXPECT_EQ(refused.error().Refusal()->code, "ValidationException");

  auto lost = Through(base::Fail(base::Error::Wrap(
      "SageMaker DescribeEndpoint: no answer from x: ",
      base::Error(std::string("proxy echoed ") + kOidc), base::ErrorKind::kNoAnswer)));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message(),
            "SageMaker DescribeEndpoint: no answer from x: proxy echoed [redacted]");
  EXPECT_TRUE(lost.error().Is(base::ErrorKind::kNoAnswer));
}

}  // namespace
}  // namespace plrai::client
