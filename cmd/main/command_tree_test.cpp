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

TEST_F(CommandTreeTest, ActionErrorComesBackUnchanged) {
  fail_ = true;
  RunResult result = RunArgs({"s", "ue"});
  ASSERT_EQ(result.outcome, RunResult::Outcome::kFailed);
  EXPECT_EQ(result.error->message(), "boom");
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace plrai::cli
