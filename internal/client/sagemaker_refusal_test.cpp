#include "internal/client/sagemaker_refusal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "internal/aws/api_error.hpp"

namespace plrai::client {
namespace {

base::Error Refused(const char* code, std::string message) {
  return aws::RefusalError(
      aws::ApiError{"SageMaker", "DeleteModel", 400, "r-1", code, std::move(message)}, {});
}

TEST(SagemakerRefusalTest, APhraseMatchesOnlyAsAWholeAtTheStartOfTheMessage) {
  struct Case {
    const char* name;
    base::Error error;
    const char* phrase;
    bool matches;
  };
  const Case cases[] = {
      {"quoted name after it", Refused("ValidationException", R"(Could not find model "arn:m".)"),
       "Could not find model", true},
      {"the whole message", Refused("ValidationException", "Could not find model"),
       "Could not find model", true},
      {"a full stop", Refused("ValidationException", "Could not find model."),
       "Could not find model", true},
      {"a colon", Refused("ValidationException", "Could not find model: arn:m"),
       "Could not find model", true},
      {"a longer word", Refused("ValidationException", R"(Could not find models "x".)"),
       "Could not find model", false},
      {"a longer noun", Refused("ValidationException", R"(Could not find model package "x".)"),
       "Could not find model", false},
      {"the longer noun itself",
       Refused("ValidationException", R"(Could not find endpoint configuration "x".)"),
       "Could not find endpoint configuration", true},
      {"a hyphenated word", Refused("ValidationException", "Could not find model-x"),
       "Could not find model", false},
      {"another code", Refused("ResourceNotFound", R"(Could not find model "x".)"),
       "Could not find model", false},
      {"not at the start", Refused("ValidationException", R"(We could not find model "x".)"),
       "Could not find model", false},
      {"the text alone", base::Error(R"(ValidationException: Could not find model "x".)"),
       "Could not find model", false},
      {"wrapped",
       base::Error::Wrap("retry: ", Refused("ValidationException", "Could not find model")),
       "Could not find model", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsRefusalSaying(c.error, "ValidationException", c.phrase), c.matches);
  }
}

}  // namespace
}  // namespace plrai::client
