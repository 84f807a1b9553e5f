#include "internal/aws/ini_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace plrai::aws {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(IniFileTest, ReadsTheDialectOfTheAwsFiles) {
  auto file = ParseIni(
      "# a comment\n"
      "; another\n"
      "[default]\r\n"
      "Region = eu-west-1\r\n"
      "  ; indented comment\n"
      "output=json\n"
      "\n"
      "[profile ci]   # trailing comment\n"
      "endpoint_url: http://localhost:5000\n"
      "s3 =\n"
      "  max_concurrent_requests = 10\n"
      "  addressing_style=path\n"
      "role_arn = arn:aws:iam::1:role/a=b\n"
      "description = first\n"
      "  second\n"
      "[ services \t local ]\n"
      "sagemaker =\n"
      "\tendpoint_url = http://127.0.0.1:1\n"
      "[default]\n"
      "max_attempts = 5\n",
      "config");
  ASSERT_TRUE(file) << file.error().message();
  const auto& d = file->sections.at("default");
  EXPECT_EQ(d.values.at("region"), "eu-west-1");  // keys lower-cased, CR dropped
  EXPECT_EQ(d.values.at("output"), "json");
  EXPECT_EQ(d.values.at("max_attempts"), "5");  // a repeated section adds to the first
  const auto& ci = file->sections.at("profile ci");
  EXPECT_EQ(ci.values.at("endpoint_url"), "http://localhost:5000");
  EXPECT_EQ(ci.values.at("role_arn"), "arn:aws:iam::1:role/a=b");  // split at the first "="
  EXPECT_EQ(ci.values.at("s3"), "");
  EXPECT_EQ(ci.nested.at("s3").at("max_concurrent_requests"), "10");
  EXPECT_EQ(ci.nested.at("s3").at("addressing_style"), "path");
  EXPECT_EQ(ci.values.at("description"), "first\nsecond");
  // Blanks inside a header are one space, as the AWS CLI splits it into words.
  EXPECT_EQ(file->sections.at("services local").nested.at("sagemaker").at("endpoint_url"),
            "http://127.0.0.1:1");
}

struct BadCase {
  const char* text;
  const char* error;
};

TEST(IniFileTest, ErrorsNameFileAndLineButNeverQuoteTheLine) {
  const BadCase cases[] = {
      {"aws_secret_access_key = SECRETVALUE\n", "creds line 1: a \"key = value\" line before"},
      {"[default]\naws_secret_access_key SECRETVALUE\n", "creds line 2: expected a \"[section]\""},
      {"[default\nSECRETVALUE=1\n", "creds line 1: a section header needs a closing"},
      {"[]\n", "creds line 1: a section header needs a name"},
      {"[default] SECRETVALUE\n", "creds line 1: text after a section header"},
      {"[default]\ns3 =\n  SECRETVALUE\n", "creds line 3: an indented line under an empty value"},
      {"[default]\n= SECRETVALUE\n", "creds line 2: expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto file = ParseIni(c.text, "creds");
    ASSERT_FALSE(file);
    EXPECT_THAT(file.error().message(), HasSubstr(c.error));
    EXPECT_THAT(file.error().message(), Not(HasSubstr("SECRETVALUE")));
  }
}

}  // namespace
}  // namespace plrai::aws
