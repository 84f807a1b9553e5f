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

// `text` with each "$T" replaced by the tracker's token, parsed.
nlohmann::json WithToken(std::string text) {
  for (size_t at = text.find("$T"); at != std::string::npos; at = text.find("$T", at)) {
    text.replace(at, 2, kTracker);
  }
  return nlohmann::json::parse(text);
}

TEST(RedactingRpcClientTest, EveryStringOfAnAnswerIsRedactedWhereverItSits) {
  struct Case {
    const char* name;
    const char* answer;    // "$T" stands for the tracker's token
    const char* redacted;  // what the caller is given
  };
  const Case cases[] = {
      {"a member", R"({"FailureReason":"token $T"})", R"({"FailureReason":"token [redacted]"})"},
      // The phase lines print the variants' status messages, which sit in arrays.
      {"in an array of objects",
       R"({"ProductionVariants":[{"VariantStatus":[{"StatusMessage":"env $T"}]}]})",
       R"({"ProductionVariants":[{"VariantStatus":[{"StatusMessage":"env [redacted]"}]}]})"},
      {"in an array of strings", R"({"Names":["a","$T"]})", R"({"Names":["a","[redacted]"]})"},
      {"a bare array", R"(["$T"])", R"(["[redacted]"])"},
      {"a key", R"({"Tags":{"$T":"v"}})", R"({"Tags":{"[redacted]":"v"}})"},
      {"a key in an array", R"({"L":[{"k$T":1}]})", R"({"L":[{"k[redacted]":1}]})"},
      {"other values stay", R"({"N":1.5,"B":true,"Z":null,"E":[],"O":{}})",
       R"({"N":1.5,"B":true,"Z":null,"E":[],"O":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = Through(WithToken(c.answer));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, nlohmann::json::parse(c.redacted));
  }
}

}  // namespace
}  // namespace plrai::client
