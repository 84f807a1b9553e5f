#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/pipeline_env.hpp"
#include "tests/support/records.hpp"
#include "tests/support/tool_run.hpp"

namespace plrai {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::Env;
using testsupport::Lines;
using testsupport::StartUpEnv;

// Runs the tool; no run may show the token it was given.
testsupport::ToolRun Plrai(const std::vector<std::string>& args, const Env& env = StartUpEnv()) {
  return testsupport::RunTool(args, env, {.secrets = {"oidc-token-value"}});
}

// The one record a fatal exit writes: INFO on standard output, time, level and msg only.
void ExpectFatalRecord(const std::string& line, const std::string& msg) {
  auto record = nlohmann::json::parse(line);
  EXPECT_EQ(record.size(), 3u) << line;
  EXPECT_THAT(line, StartsWith("{\"time\":\""));
  EXPECT_EQ(record["level"], "INFO");
  EXPECT_EQ(record["msg"], msg);
}

TEST(CliTest, HelpGoesToStandardOutputWithStatusZero) {
  const std::vector<std::string> lines[] = {{},
                                            {"help"},
                                            {"h"},
                                            {"-h"},
                                            {"--help"},
                                            {"s"},
                                            {"sagemaker", "-h"},
                                            {"s", "help", "ue"},
                                            {"s", "cm", "--help"}};
  for (const auto& args : lines) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0] + (args.size() > 1 ? " " + args[1] : ""));
    auto run = Plrai(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("NAME:"));
    EXPECT_EQ(run.err, "");
  }
  EXPECT_THAT(Plrai({}).out, HasSubstr("A CLI used to facilitate sagemaker deployments"));
}

TEST(CliTest, UnknownCommandIsOnePlainLineWithStatusThree) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"deploy"}, "No help topic for 'deploy'\n"},
      {{"s", "describe-endpoint"}, "No help topic for 'describe-endpoint'\n"},
      {{"sagemaker", "CM"}, "No help topic for 'CM'\n"},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(want);
    auto run = Plrai(args);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, want);
    EXPECT_EQ(run.out, "");
  }
}

TEST(CliTest, UndefinedOptionPrintsUsageThenFails) {
  auto run = Plrai({"s", "--bogus"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, StartsWith("Incorrect Usage: flag provided but not defined: -bogus\n\n"));
  auto lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  ExpectFatalRecord(lines.back(), "error while running cli: flag provided but not defined: -bogus");
}

TEST(CliTest, OptionsBesideHelpAreReadInFull) {
  const std::vector<std::string> helps[] = {{"help", "-h"}, {"s", "h", "--help"}};
  for (const auto& args : helps) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto run = Plrai(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("NAME:"));
    EXPECT_EQ(run.err, "");
  }
  const std::pair<std::vector<std::string>, const char*> failures[] = {
      {{"-h", "--bogus"}, "flag provided but not defined: -bogus"},
      {{"help", "--bogus"}, "flag provided but not defined: -bogus"},
      {{"s", "cm", "--help=maybe"}, "invalid boolean value \"maybe\" for -help: parse error"},
  };
  for (const auto& [args, message] : failures) {
    SCOPED_TRACE(message);
    auto run = Plrai(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, StartsWith(std::string("Incorrect Usage: ") + message + "\n\n"));
    auto lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    ExpectFatalRecord(lines.back(), std::string("error while running cli: ") + message);
  }
  // --help=false asks for no help: the command runs (and fails here without its variables).
  Env env = StartUpEnv();
  env["DEPLOY_ENVIRONMENT"] = "";
  auto run = Plrai({"s", "cec", "--help=false"}, env);
  EXPECT_EQ(run.status, 1);
  auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  ExpectFatalRecord(lines[0], "error while running cli: missing env var DEPLOY_ENVIRONMENT");
}

TEST(CliTest, InvisibleCharactersInQuotedValuesAreEscaped) {
  Env env = StartUpEnv();
  env["DEPLOY_ENVIRONMENT"] = "prod";
  env["ENDPOINT_INSTANCE_TYPE"] = "ml.m5.large";
  const std::pair<const char*, const char*> cases[] = {
      {"2\u2009", R"(ParseInt: parsing "2\u2009": invalid syntax)"},
      {"\u20602", R"(ParseInt: parsing "\u20602": invalid syntax)"},
      {"2\u3000", R"(ParseInt: parsing "2\u3000": invalid syntax)"},
      {"\U000e00322", R"(ParseInt: parsing "\U000e00322": invalid syntax)"},
  };
  for (const auto& [count, message] : cases) {
    SCOPED_TRACE(message);
    env["ENDPOINT_INSTANCE_COUNT"] = count;
    auto run = Plrai({"s", "cec"}, env);
    EXPECT_EQ(run.status, 1);
    auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    ExpectFatalRecord(lines[0], std::string("error while running cli: ") + message);
  }
}

TEST(CliTest, MissingBaseVariableEndsStartUpBeforeAnyHelp) {
  struct Case {
    const char* drop;
    const char* msg;
  };
  const Case cases[] = {
      {"REGION_NAME", "missing env vars: missing env var REGION_NAME"},
      {"MODEL_NAME", "missing env vars: missing env var MODEL_NAME"},
      {"PELORIN_OIDC_TOKEN", "missing env vars: missing env var PELORIN_OIDC_TOKEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drop);
    Env env = StartUpEnv();
    env[c.drop] = "";
    auto run = Plrai({"--help"}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    ExpectFatalRecord(lines[0], c.msg);
  }
  // With both missing only the first is named.
  Env env = StartUpEnv();
  env.erase("REGION_NAME");
  env.erase("MODEL_NAME");
  ExpectFatalRecord(Lines(Plrai({}, env).out).at(0),
                    "missing env vars: missing env var REGION_NAME");
}

TEST(CliTest, BrokenAwsConfigurationEndsStartUp) {
  Env env = StartUpEnv();
  env["AWS_PROFILE"] = "no-such-profile";
  auto run = Plrai({"--help"}, env);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  auto record = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(record["level"], "INFO");
  EXPECT_THAT(record["msg"].get<std::string>(), StartsWith("error before running cli: "));
  EXPECT_THAT(record["msg"].get<std::string>(), HasSubstr("no-such-profile"));
}

TEST(CliTest, FailedOperationIsAnInfoRecordOnStandardOutput) {
  for (const char* command : {"cm", "cec", "ue"}) {
    SCOPED_TRACE(command);
    auto run = Plrai({"s", command, "ignored-word"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    auto lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    auto record = nlohmann::json::parse(lines.back());
    EXPECT_EQ(record["level"], "INFO");
    EXPECT_THAT(record["msg"].get<std::string>(), StartsWith("error while running cli: "));
  }
}

// The rollback and the deletion are listed and helped like the other commands, and both names
// of each run it: the first need of either is DEPLOY_ENVIRONMENT (the deletion reads it before
// its confirmation), and that refusal comes before any request.
TEST(CliTest, TheRollbackAndDeleteCommandsHaveHelpAndBothNames) {
  const std::pair<const char*, const char*> commands[] = {{"re", "rollback-endpoint"},
                                                          {"de", "delete-endpoint"}};
  auto list = Plrai({"s", "-h"});
  EXPECT_EQ(list.status, 0);
  for (const auto& [shortName, longName] : commands) {
    SCOPED_TRACE(longName);
    EXPECT_THAT(list.out, HasSubstr(std::string(longName) + ", " + shortName));
    EXPECT_THAT(list.out, HasSubstr(std::string("plrai s ") + shortName + "\n"));
    auto help = Plrai({"s", shortName, "help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("NAME:"));
    EXPECT_THAT(help.out, HasSubstr(std::string("plrai s ") + shortName));
    for (const char* name : {shortName, longName}) {
      SCOPED_TRACE(name);
      auto run = Plrai({"s", name});
      EXPECT_EQ(run.status, 1);
      auto lines = Lines(run.out);
      ASSERT_EQ(lines.size(), 1u) << run.out;
      ExpectFatalRecord(lines[0], "error while running cli: missing env var DEPLOY_ENVIRONMENT");
    }
  }
}

TEST(CliTest, StageErrorsNameTheMissingVariable) {
  struct Case {
    const char* command;
    const char* msg;
  };
  const Case cases[] = {
      {"cec", "error while running cli: missing env var DEPLOY_ENVIRONMENT"},
      {"ue", "error while running cli: missing env var DEPLOY_ENVIRONMENT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto run = Plrai({"s", c.command});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    ExpectFatalRecord(lines[0], c.msg);
  }
  Env env = StartUpEnv();
  env["DEPLOY_ENVIRONMENT"] = "prod";
  env["ENDPOINT_INSTANCE_TYPE"] = "ml.m5.large";
  env["ENDPOINT_INSTANCE_COUNT"] = "2.0";
  ExpectFatalRecord(Lines(Plrai({"s", "cec"}, env).out).at(0),
                    "error while running cli: ParseInt: parsing \"2.0\": invalid syntax");
  env["ENDPOINT_INSTANCE_COUNT"] = "0";
  ExpectFatalRecord(Lines(Plrai({"s", "create-endpoint-configuration"}, env).out).at(0),
                    "error while running cli: missing env var ENDPOINT_INSTANCE_COUNT");
}

TEST(CliTest, NoSecretInAnyOutput) {
  Env env = StartUpEnv();
  env["PLR_RELEASE_INTEGRATION_TOKEN"] = "tracker-token-value";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"s", "cm"}, {"s", "ue"}, {"--x"}}) {
    auto run = Plrai(args, env);
    EXPECT_THAT(run.out + run.err, ::testing::Not(HasSubstr("oidc-token-value")));
    EXPECT_THAT(run.out + run.err, ::testing::Not(HasSubstr("tracker-token-value")));
  }
}

}  // namespace
}  // namespace plrai
