// The steps' outputs for the CI end to end: the built binary against the emulator, each step
// with PLRAI_CI_OUTPUTS set, and the files it wrote read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/moto_process.hpp"
#include "tests/support/emulator_suite.hpp"
#include "tests/support/pipeline_env.hpp"
#include "tests/support/records.hpp"
#include "tests/support/temp_file.hpp"

namespace plrai {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::Env;
using testsupport::kConsoleLink;
using testsupport::kEndpointArn;

// Its signature ends in 40 lower-case letters and digits, so that pieces of it make names
// SageMaker takes (and keeps in its ARNs, which are lower-case).
constexpr char kToken[] =
    "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJjaS1vdXRwdXRzIn0.c2lnbmF0dXJl"
    "0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a";

// Each character that must not start a line or slip past a check, in one value: U+0085 (next
// line), U+2028 and U+2029 (line and paragraph separators), then blanks and format characters,
// which an output value keeps.
constexpr char kUnicode[] = "\u0085a\u2028b\u2029c\u00a0d\u3000e\u200bf\ufeffg\u202eh";
// The same as an output value holds it.
constexpr char kUnicodeInOneLine[] = " a b c\u00a0d\u3000e\u200bf\ufeffg\u202eh";

// No 16-character piece of the token anywhere in `text`.
void ExpectNoPieceOfTheToken(const std::string& text, const std::string& where) {
  const std::string token = kToken;
  for (size_t i = 0; i + 16 <= token.size(); ++i) {
    EXPECT_EQ(text.find(token.substr(i, 16)), std::string::npos)
        << where << " shows the token's characters " << i << " to " << i + 15 << ":\n"
        << text;
  }
}

using testsupport::ReadWholeFile;

class CiOutputsTest : public testsupport::PipelineSuite {
 protected:
  CiOutputsTest() : PipelineSuite(kToken) {}

  void SetUp() override {
    PipelineSuite::SetUp();
    if (HasFatalFailure()) return;
    dir_ =
        testsupport::OwnTempPath(std::string("ci_outputs_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    PipelineSuite::TearDown();
  }

  Env Pipeline(const Env& more = {}) const {
    return testsupport::With(
        testsupport::PipelineEnv({.oidc_token = kToken,
                                  .pipeline_id = "p1",
                                  .workflow_id = "0b6c7d8e-1111-4222-8333-944455556666",
                                  .project_id = "c0ffee00-aaaa-4bbb-8ccc-dddddddddddd",
                                  .model_name_suffix = "first",
                                  .aws_url = moto_->base_url()}),
        more);
  }
  // A GitHub step: fresh output and summary files, as the runner gives each step.
  Env Github(const std::string& step, const Env& more = {}) const {
    Env env = Pipeline(more);
    env["PLRAI_CI_OUTPUTS"] = "github";
    env["GITHUB_OUTPUT"] = dir_ + "/" + step + ".output";
    env["GITHUB_STEP_SUMMARY"] = dir_ + "/" + step + ".summary";
    return env;
  }
  std::string dir_;
};

TEST_F(CiOutputsTest, GithubOutputsAndSummaryAfterEachStepAndAFailedOne) {
  struct Case {
    const char* step;
    Env more;
    int status;
    std::string output;
    std::vector<std::string> summary;  // parts, in order
  };
  const Case cases[] = {
      {"cm",
       {},
       0,
       "model_name=churn-first\nmodel_package_arn=" + package_arn_ + "\n",
       {"### `plrai s cm` succeeded", "| Subject | model churn\\-first from model package ",
        "| Result | ✅ succeeded |", "| Duration | "}},
      {"cec",
       {},
       0,
       "endpoint_config_name=churn-first-prod\n",
       {"### `plrai s cec` succeeded",
        "| Subject | endpoint configuration churn\\-first\\-prod |"}},
      {"ue",
       {{"ENDPOINT_DEPLOYMENT_STRATEGY", "canary"}, {"ENDPOINT_TRAFFIC_STEP", "10%"}},
       0,
       std::string("endpoint_name=churn-prod\nendpoint_arn=") + kEndpointArn +
           "\nendpoint_config_name=churn-first-prod\nconsole_url=" + kConsoleLink +
           "\nstatus=succeeded\nserving_endpoint_config_name=churn-first-prod\nrolled_back=false\n"
           "smoke_test=skipped\n",
       {"### `plrai s ue` succeeded",
        "| Subject | endpoint churn\\-prod on configuration churn\\-first\\-prod |",
        "| Strategy | canary, step 10 % of the fleet |",
        std::string("| Console | <") + kConsoleLink}},
      {"ue",
       {{"ENDPOINT_CONFIGURATION_NAME", "churn-missing-prod"}},
       1,
       std::string("endpoint_name=churn-prod\nendpoint_config_name=churn-missing-prod\n"
                   "console_url=") +
           kConsoleLink + "\nstatus=failed\nrolled_back=false\nsmoke_test=skipped\n",
       {"### `plrai s ue` failed", "| Result | ❌ failed |",
        "| Error | SageMaker UpdateEndpoint failed: HTTP 400"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + std::to_string(n));
    const std::string name = std::string(c.step) + std::to_string(n++);
    const Env env = Github(name, c.more);
    auto run = Plrai(c.step, env);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(ReadWholeFile(env.at("GITHUB_OUTPUT")), c.output);
    // A failed step, and only a failed one, shows its error on the run's page.
    const bool errorCommand = run.out.find("\n::error title=plrai s " + std::string(c.step) +
                                           " failed::") != std::string::npos;
    EXPECT_EQ(errorCommand, c.status != 0) << run.out;
    const std::string summary = ReadWholeFile(env.at("GITHUB_STEP_SUMMARY"));
    size_t at = 0;
    for (const std::string& part : c.summary) {
      const size_t found = summary.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\nin\n" << summary;
      if (found != std::string::npos) at = found + part.size();
    }
    EXPECT_THAT(summary, Not(HasSubstr(kToken)));
    // The log lines are those of a run without the outputs.
    for (const std::string& message : run.messages) {
      EXPECT_THAT(message, Not(HasSubstr("GITHUB_OUTPUT")));
    }
  }
}

// Values that end a line for some readers (U+0085, U+2028, U+2029) are blanked in every file,
// byte for byte, and written escaped in the log line; blanks and format characters stay as they
// are. The configuration name is refused before any request, and the step's outputs still name it.
TEST_F(CiOutputsTest, UnicodeLineBreaksInAValueAreBlankedInEveryFile) {
  const std::string name = std::string("churn-first-prod") + kUnicode;
  const std::string shown = std::string("churn-first-prod") + kUnicodeInOneLine;
  const size_t before = RequestCount();
  const Env github = Github("ue", {{"ENDPOINT_CONFIGURATION_NAME", name}});
  auto run = Plrai("ue", github);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(ReadWholeFile(github.at("GITHUB_OUTPUT")),
            "endpoint_name=churn-prod\nendpoint_config_name=" + shown + "\nconsole_url=" +
                kConsoleLink + "\nstatus=failed\nrolled_back=false\nsmoke_test=skipped\n");
  const std::string summary = ReadWholeFile(github.at("GITHUB_STEP_SUMMARY"));
  EXPECT_THAT(summary,
              HasSubstr("| Subject | endpoint churn\\-prod on configuration churn\\-first\\-"
                        "prod a b c\u00a0d\u3000e\u200bf\ufeffg\u202eh |\n"));
  // The error quotes the name with its characters escaped, U+0085 as the six characters \u0085.
  EXPECT_THAT(summary,
              HasSubstr(R"(| Error | the endpoint configuration name "churn\-first\-)"
                        R"(prod\\u0085a\\u2028b\\u2029c\\u00a0d\\u3000e\\u200bf\\ufeffg\\u202eh")"
                        R"( holds )"));
  const std::vector<testsupport::Record> records = testsupport::Records(run.out);
  ASSERT_FALSE(records.empty());
  EXPECT_THAT(records.back().msg,
              StartsWith(R"(error while running cli: the endpoint configuration name )"
                         R"("churn-first-prod\u0085a\u2028b\u2029c\u00a0d\u3000e\u200bf\ufeffg)"
                         R"(\u202eh" holds )"));

  const std::string dotenv = dir_ + "/deploy.env";
  auto again = Plrai("ue", Pipeline({{"ENDPOINT_CONFIGURATION_NAME", name},
                                     {"PLRAI_CI_OUTPUTS", "dotenv:" + dotenv}}));
  EXPECT_EQ(again.status, 1) << again.out << again.err;
  EXPECT_EQ(ReadWholeFile(dotenv), "PLRAI_ENDPOINT_NAME=churn-prod\nPLRAI_ENDPOINT_CONFIG_NAME=" +
                                       shown + "\nPLRAI_CONSOLE_URL=" + kConsoleLink +
                                       "\nPLRAI_STATUS=failed\n"
                                       "PLRAI_ROLLED_BACK=false\nPLRAI_SMOKE_TEST=skipped\n");
  EXPECT_EQ(RequestCount(), before);
  for (const std::string& text : {ReadWholeFile(github.at("GITHUB_OUTPUT")), summary,
                                  ReadWholeFile(dotenv), run.out, run.err, again.out, again.err}) {
    for (const char* raw : {"\u0085", "\u2028", "\u2029"}) EXPECT_THAT(text, Not(HasSubstr(raw)));
  }
}

// A peer's text with the same characters, SageMaker's reason for a failed endpoint: the log line
// carries it whole, each line break as a JSON escape; the summary's error cell on one line.
TEST_F(CiOutputsTest, UnicodeLineBreaksInAFailureReasonStayOnTheirLine) {
  for (const char* step : {"cm", "cec"}) {
    auto run = Plrai(step, Pipeline());
    ASSERT_EQ(run.status, 0) << step << "\n" << run.out << run.err;
  }
  ASSERT_TRUE(moto_->ScriptEndpointStatuses("churn-prod", {"Failed"},
                                            std::string("container exited") + kUnicode));
  const Env env = Github("ue");
  auto run = Plrai("ue", env);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  // The record's bytes: the line breaks escaped, the other characters as they are.
  EXPECT_THAT(run.out, HasSubstr("(FailureReason: container exited\\u0085a\\u2028b\\u2029c\u00a0d"
                                 "\u3000e\u200bf\ufeffg\u202eh)"));
  for (const char* raw : {"\u0085", "\u2028", "\u2029"}) {
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(raw)));
  }
  const std::vector<testsupport::Record> records = testsupport::Records(run.out);
  ASSERT_FALSE(records.empty());
  EXPECT_THAT(records.back().msg,
              HasSubstr(std::string("(FailureReason: container exited") + kUnicode + ")"));
  const std::string summary = ReadWholeFile(env.at("GITHUB_STEP_SUMMARY"));
  EXPECT_THAT(summary, HasSubstr("\\(FailureReason: container exited a b c\u00a0d\u3000e\u200bf"
                                 "\ufeffg\u202eh\\); it serves no traffic; "));
  for (const char* raw : {"\u0085", "\u2028", "\u2029"}) {
    EXPECT_THAT(summary, Not(HasSubstr(raw)));
  }
}

// Pieces of the token in the variables that make the names, and so in every value, subject and
// log line that names them: each hidden as the AWS layer hides one in its errors. The token is
// split across two variables, each holding one half of its last 40 characters. (The endpoint step
// fails here: it reads its endpoint back from SageMaker's answers, which carry the names
// redacted.)
TEST_F(CiOutputsTest, PiecesOfTheTokenAreHiddenInEveryOutput) {
  const std::string token = kToken;
  const std::string first = token.substr(token.size() - 40, 20);
  const std::string last = token.substr(token.size() - 20);
  const Env more = {{"MODEL_NAME_SUFFIX", first},
                    {"DEPLOY_ENVIRONMENT", last},
                    {"ENDPOINT_CONFIGURATION_NAME", "missing-" + last}};
  struct Case {
    const char* step;
    int status;
    std::string output;
  };
  const std::string endpointOutputs =
      "endpoint_name=churn-[redacted]\nendpoint_config_name=missing-[redacted]\n"
      "console_url=https://console.aws.amazon.com/sagemaker/home?region=eu-west-1#/endpoints/"
      "churn-[redacted]\nstatus=failed\nrolled_back=false\nsmoke_test=skipped\n";
  const Case cases[] = {
      {"cm", 0, "model_name=churn-[redacted]\nmodel_package_arn=" + package_arn_ + "\n"},
      {"cec", 0, "endpoint_config_name=churn-[redacted]-[redacted]\n"},
      // A configuration that does not exist: SageMaker's refusal names it.
      {"ue", 1, endpointOutputs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const Env env = Github(std::string("pieces-") + c.step, more);
    auto run = Plrai(c.step, env);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(ReadWholeFile(env.at("GITHUB_OUTPUT")), c.output);
    // A failed step, and only a failed one, shows its error on the run's page.
    const bool errorCommand = run.out.find("\n::error title=plrai s " + std::string(c.step) +
                                           " failed::") != std::string::npos;
    EXPECT_EQ(errorCommand, c.status != 0) << run.out;
    const std::string summary = ReadWholeFile(env.at("GITHUB_STEP_SUMMARY"));
    EXPECT_THAT(summary, HasSubstr("\\[redacted\\]"));
    ExpectNoPieceOfTheToken(summary, "the summary");
    ExpectNoPieceOfTheToken(run.out, "standard output");
    ExpectNoPieceOfTheToken(run.err, "standard error");
    EXPECT_THAT(run.out, HasSubstr("[redacted]"));
  }
  const std::string dotenv = dir_ + "/pieces.env";
  auto run =
      Plrai("ue", Pipeline(testsupport::With(more, {{"PLRAI_CI_OUTPUTS", "dotenv:" + dotenv}})));
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(ReadWholeFile(dotenv),
            "PLRAI_ENDPOINT_NAME=churn-[redacted]\nPLRAI_ENDPOINT_CONFIG_NAME=missing-[redacted]\n"
            "PLRAI_CONSOLE_URL=https://console.aws.amazon.com/sagemaker/home?region=eu-west-1#/"
            "endpoints/churn-[redacted]\nPLRAI_STATUS=failed\nPLRAI_ROLLED_BACK=false\n"
            "PLRAI_SMOKE_TEST=skipped\n");
  ExpectNoPieceOfTheToken(run.out + run.err, "the dotenv run's output");
}

TEST_F(CiOutputsTest, DotenvFileForGitlab) {
  for (const char* step : {"cm", "cec", "ue"}) {
    auto run = Plrai(step, Pipeline({{"PLRAI_CI_OUTPUTS", "dotenv:" + dir_ + "/deploy.env"}}));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  // cec and ue both write the configuration's name: it stands once, as ue wrote it.
  EXPECT_EQ(ReadWholeFile(dir_ + "/deploy.env"),
            "PLRAI_MODEL_NAME=churn-first\nPLRAI_MODEL_PACKAGE_ARN=" + package_arn_ +
                "\nPLRAI_ENDPOINT_NAME=churn-prod\n"
                "PLRAI_ENDPOINT_ARN=" +
                kEndpointArn +
                "\nPLRAI_ENDPOINT_CONFIG_NAME=churn-first-prod\nPLRAI_CONSOLE_URL=" + kConsoleLink +
                "\nPLRAI_STATUS=succeeded\n"
                "PLRAI_SERVING_ENDPOINT_CONFIG_NAME=churn-first-prod\nPLRAI_ROLLED_BACK=false\n"
                "PLRAI_SMOKE_TEST=skipped\n");
}

TEST_F(CiOutputsTest, AFileThatCannotBeWrittenIsAWarningOnly) {
  auto unset = Plrai("cm", Pipeline());
  ASSERT_EQ(unset.status, 0) << unset.out;
  Env env = Github("cm", {{"MODEL_NAME_SUFFIX", "second"}});
  env["GITHUB_OUTPUT"] = dir_;  // a directory
  auto run = Plrai("cm", env);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<testsupport::Record> records = testsupport::Records(run.out);
  ASSERT_GE(records.size(), 2u);
  const testsupport::Record& warning = records[records.size() - 2];
  EXPECT_EQ(warning.level, "WARN");
  EXPECT_THAT(warning.msg,
              StartsWith("could not write the step outputs (GITHUB_OUTPUT) to \"" + dir_ + "\": "));
  EXPECT_THAT(warning.msg, HasSubstr("the step's result stands as it is"));
  // GitHub shows it on the run's page too: the ::warning command after the record.
  EXPECT_EQ(testsupport::Lines(run.out).back(), "::warning::" + warning.msg);
  // The summary is written all the same.
  EXPECT_THAT(ReadWholeFile(env.at("GITHUB_STEP_SUMMARY")), HasSubstr("`plrai s cm` succeeded"));
}

TEST_F(CiOutputsTest, OtherValuesAreRefusedBeforeAnyRequest) {
  const size_t before = RequestCount();
  for (const char* step : {"cm", "cec", "ue"}) {
    SCOPED_TRACE(step);
    auto run = Plrai(step, Pipeline({{"PLRAI_CI_OUTPUTS", "gitlab"}}));
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.messages,
                ElementsAre("error while running cli: PLRAI_CI_OUTPUTS is \"gitlab\", but it takes "
                            "github or dotenv:<path of the file to write>"));
  }
  EXPECT_EQ(RequestCount(), before);
  EXPECT_THAT(std::filesystem::is_empty(dir_), true);
}

}  // namespace
}  // namespace plrai
