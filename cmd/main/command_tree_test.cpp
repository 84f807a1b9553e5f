#include "cmd/main/command_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace plrai::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class CommandTreeTest : public ::testing::Test {
 protected:
  App MakeApp() {
    auto act = [this](const char* name) {
      return [this, name]() -> base::Status {
        ran_.push_back(name);
        if (fail_) return base::Fail("boom");
        return {};
      };
    };
    Command group{"sagemaker", {"s"}, "plrai sagemaker", nullptr, {}};
    group.subcommands = {
        Command{"create-model", {"cm"}, "plrai s cm", act("CreateModel"), {}},
        Command{"create-endpoint-configuration",
                {"cec"},
                "plrai s cec",
                act("CreateEndpointConfig"),
                {}},
        Command{"upsert-endpoint", {"ue"}, "plrai s ue", act("UpsertEndpoint"), {}},
    };
    return App{"plrai", "A CLI used to facilitate sagemaker deployments", {group}};
  }

  RunResult RunArgs(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    ran_.clear();
    return cli::Run(MakeApp(), args, out_, err_);
  }

  std::ostringstream out_;
  std::ostringstream err_;
  std::vector<std::string> ran_;
  bool fail_ = false;
};

struct DispatchCase {
  std::vector<std::string> args;
  RunResult::Outcome outcome;
  const char* action;  // the operation that ran, or nullptr
  const char* out;     // a text help must contain, or nullptr for no output
  const char* err;     // the exact error-stream text, or nullptr for none
};

TEST_F(CommandTreeTest, Dispatch) {
  using O = RunResult::Outcome;
  const DispatchCase cases[] = {
      {{}, O::kDone, nullptr, "A CLI used to facilitate sagemaker deployments", nullptr},
      {{"help"}, O::kDone, nullptr, "sagemaker, s", nullptr},
      {{"h"}, O::kDone, nullptr, "sagemaker, s", nullptr},
      {{"-h"}, O::kDone, nullptr, "sagemaker, s", nullptr},
      {{"--help"}, O::kDone, nullptr, "sagemaker, s", nullptr},
      {{"s"}, O::kDone, nullptr, "create-endpoint-configuration, cec", nullptr},
      {{"sagemaker", "--help"}, O::kDone, nullptr, "upsert-endpoint, ue", nullptr},
      {{"s", "h"}, O::kDone, nullptr, "create-model, cm", nullptr},
      {{"help", "s"}, O::kDone, nullptr, "plrai sagemaker", nullptr},
      {{"s", "help", "cm"}, O::kDone, nullptr, "plrai s cm", nullptr},
      {{"help", "help"}, O::kDone, nullptr, "sagemaker, s", nullptr},
      {{"s", "h", "h"}, O::kDone, nullptr, "create-model, cm", nullptr},
      {{"s", "cm", "-h"}, O::kDone, nullptr, "plrai s cm", nullptr},
      {{"s", "ue", "help"}, O::kDone, nullptr, "plrai s ue", nullptr},
      {{"s", "cm"}, O::kDone, "CreateModel", nullptr, nullptr},
      {{"sagemaker", "create-model"}, O::kDone, "CreateModel", nullptr, nullptr},
      {{"s", "cec"}, O::kDone, "CreateEndpointConfig", nullptr, nullptr},
      {{"sagemaker", "create-endpoint-configuration"},
       O::kDone,
       "CreateEndpointConfig",
       nullptr,
       nullptr},
      {{"s", "ue"}, O::kDone, "UpsertEndpoint", nullptr, nullptr},
      {{"sagemaker", "upsert-endpoint"}, O::kDone, "UpsertEndpoint", nullptr, nullptr},
      {{"s", "cm", "extra", "words", "-h"}, O::kDone, "CreateModel", nullptr, nullptr},
      {{"deploy"}, O::kNoHelpTopic, nullptr, nullptr, "No help topic for 'deploy'\n"},
      {{"s", "delete"}, O::kNoHelpTopic, nullptr, nullptr, "No help topic for 'delete'\n"},
      {{"help", "nope"}, O::kNoHelpTopic, nullptr, nullptr, "No help topic for 'nope'\n"},
      {{"CM"}, O::kNoHelpTopic, nullptr, nullptr, "No help topic for 'CM'\n"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    RunResult result = RunArgs(c.args);
    EXPECT_EQ(result.outcome, c.outcome);
    if (c.action != nullptr) {
      EXPECT_EQ(ran_, std::vector<std::string>{c.action});
    } else {
      EXPECT_TRUE(ran_.empty());
    }
    if (c.out != nullptr) {
      EXPECT_THAT(out_.str(), HasSubstr(c.out));
    } else {
      EXPECT_EQ(out_.str(), "");
    }
    EXPECT_EQ(err_.str(), c.err != nullptr ? c.err : "");
  }
}

TEST_F(CommandTreeTest, UndefinedOptionShowsUsageAndFails) {
  const std::vector<std::string> lines[] = {{"--bogus"}, {"s", "-x=1"}, {"s", "cm", "--dry-run"}};
  const char* names[] = {"-bogus", "-x", "-dry-run"};
  for (size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(names[i]);
    RunResult result = RunArgs(lines[i]);
    ASSERT_EQ(result.outcome, RunResult::Outcome::kFailed);
    EXPECT_EQ(result.error->message(), std::string("flag provided but not defined: ") + names[i]);
    EXPECT_THAT(out_.str(),
                StartsWith(std::string("Incorrect Usage: flag provided but not defined: ") +
                           names[i] + "\n\nNAME:"));
    EXPECT_TRUE(ran_.empty());
    EXPECT_EQ(err_.str(), "");
  }
}

// Options after a help word are read like options anywhere, and every option of a level is read
// before help is acted on: a bad option beside -h fails, --help=false asks for nothing.
TEST_F(CommandTreeTest, OptionsAreReadInFullBeforeActing) {
  using O = RunResult::Outcome;
  struct Case {
    std::vector<std::string> args;
    RunResult::Outcome outcome;
    const char* action;  // the operation that ran, or nullptr
    const char* error;   // the usage message of a failure, or nullptr
    const char* out;     // a text the help shown must contain, or nullptr for no output
  };
  const Case cases[] = {
      // After "help"/"h", at every level.
      {{"help", "-h"}, O::kDone, nullptr, nullptr, "sagemaker, s"},
      {{"h", "--help"}, O::kDone, nullptr, nullptr, "sagemaker, s"},
      {{"s", "h", "--help"}, O::kDone, nullptr, nullptr, "create-model, cm"},
      {{"s", "help", "-h", "cm"}, O::kDone, nullptr, nullptr, "create-model, cm"},
      {{"help", "--help=false", "s"}, O::kDone, nullptr, nullptr, "plrai sagemaker"},
      {{"s", "cm", "help", "-h"}, O::kDone, nullptr, nullptr, "plrai s cm"},
      {{"help", "--bogus"},
       O::kFailed,
       nullptr,
       "flag provided but not defined: -bogus",
       "sagemaker, s"},
      {{"s", "h", "-x"},
       O::kFailed,
       nullptr,
       "flag provided but not defined: -x",
       "create-model, cm"},
      {{"s", "cm", "h", "--dry-run"},
       O::kFailed,
       nullptr,
       "flag provided but not defined: -dry-run",
       "plrai s cm"},
      // Help beside a bad option is not shown.
      {{"-h", "--bogus"},
       O::kFailed,
       nullptr,
       "flag provided but not defined: -bogus",
       "sagemaker, s"},
      {{"--bogus", "-h"},
       O::kFailed,
       nullptr,
       "flag provided but not defined: -bogus",
       "sagemaker, s"},
      {{"s", "--help", "-x=1"},
       O::kFailed,
       nullptr,
       "flag provided but not defined: -x",
       "create-model, cm"},
      {{"s", "cm", "-h", "--dry-run"},
       O::kFailed,
       nullptr,
       "flag provided but not defined: -dry-run",
       "plrai s cm"},
      // The help option's value is a boolean.
      {{"s", "cm", "--help=false"}, O::kDone, "CreateModel", nullptr, nullptr},
      {{"s", "cm", "-h=0"}, O::kDone, "CreateModel", nullptr, nullptr},
      {{"--help=False", "s", "-h=fALSE", "ue"}, O::kDone, "UpsertEndpoint", nullptr, nullptr},
      {{"s", "cec", "--help=true", "--help=false"},
       O::kDone,
       "CreateEndpointConfig",
       nullptr,
       nullptr},
      {{"s", "cm", "-h=TRUE"}, O::kDone, nullptr, nullptr, "plrai s cm"},
      {{"s", "--help=1"}, O::kDone, nullptr, nullptr, "create-model, cm"},
      {{"s", "cm", "--help=false", "-h"}, O::kDone, nullptr, nullptr, "plrai s cm"},
      {{"s", "cm", "--help=yes"},
       O::kFailed,
       nullptr,
       "invalid boolean value \"yes\" for -help: parse error",
       "plrai s cm"},
      {{"-h="},
       O::kFailed,
       nullptr,
       "invalid boolean value \"\" for -h: parse error",
       "sagemaker, s"},
      {{"s", "cm", "-h=t"},
       O::kFailed,
       nullptr,
       "invalid boolean value \"t\" for -h: parse error",
       "plrai s cm"},
      {{"s", "cm", "--help=01"},
       O::kFailed,
       nullptr,
       "invalid boolean value \"01\" for -help: parse error",
       "plrai s cm"},
      {{"help", "-h=true\u2009"},
       O::kFailed,
       nullptr,
       "invalid boolean value \"true\\u2009\" for -h: parse error",
       "sagemaker, s"},
      {{"s", "cm", "--help=no", "--bogus"},
       O::kFailed,
       nullptr,
       "invalid boolean value \"no\" for -help: parse error",
       "plrai s cm"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    RunResult result = RunArgs(c.args);
    EXPECT_EQ(result.outcome, c.outcome);
    if (c.action != nullptr) {
      EXPECT_EQ(ran_, std::vector<std::string>{c.action});
    } else {
      EXPECT_TRUE(ran_.empty());
    }
    if (c.error != nullptr) {
      ASSERT_TRUE(result.error.has_value());
      EXPECT_EQ(result.error->message(), c.error);
      EXPECT_THAT(out_.str(), StartsWith(std::string("Incorrect Usage: ") + c.error + "\n\nNAME:"));
    } else {
      EXPECT_FALSE(result.error.has_value());
    }
    if (c.out != nullptr) {
      EXPECT_THAT(out_.str(), HasSubstr(c.out));
    } else {
      EXPECT_EQ(out_.str(), "");
    }
    EXPECT_EQ(err_.str(), "");
  }
}

TEST_F(CommandTreeTest, ActionErrorComesBackUnchanged) {
  fail_ = true;
  RunResult result = RunArgs({"s", "ue"});
  ASSERT_EQ(result.outcome, RunResult::Outcome::kFailed);
  EXPECT_EQ(result.error->message(), "boom");
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace plrai::cli
