// The command line: any list of words ends in help, an action, an unknown-command message or a
// usage error, runs at most one action, and writes what it says it does where it says it does.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/main/command_tree.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using plrai::cli::Command;
using plrai::cli::RunResult;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plrai::fuzz::Input input(data, size);
  const bool action_fails = input.Byte() % 2 == 1;
  std::vector<std::string> args;
  while (!input.empty()) args.emplace_back(input.Until('\0'));

  int actions = 0;
  auto action = [&] {
    ++actions;
    if (action_fails) return plrai::base::Status(plrai::base::Fail("the step failed"));
    return plrai::base::Status();
  };
  Command group{"sagemaker", {"s"}, "plrai sagemaker", nullptr, {}};
  group.subcommands = {
      Command{"create-model", {"cm"}, "plrai s cm", action, {}},
      Command{"create-endpoint-configuration", {"cec"}, "plrai s cec", action, {}},
      Command{"upsert-endpoint", {"ue"}, "plrai s ue", action, {}},
  };
  const plrai::cli::App app{"plrai", "A CLI used to facilitate sagemaker deployments", {group}};

  std::ostringstream out, err;
  const RunResult result = plrai::cli::Run(app, args, out, err);
  FUZZ_CHECK(actions <= 1);
  switch (result.outcome) {
    case RunResult::Outcome::kDone:
      FUZZ_CHECK(!result.error.has_value());
      FUZZ_CHECK(actions == 0 ? !out.str().empty() : !action_fails);
      FUZZ_CHECK(err.str().empty());
      break;
    case RunResult::Outcome::kNoHelpTopic:
      FUZZ_CHECK(actions == 0);
      FUZZ_CHECK(err.str().starts_with("No help topic for '"));
      break;
    case RunResult::Outcome::kFailed:
      FUZZ_CHECK(result.error.has_value() && !result.error->message().empty());
      if (actions == 1) {
        FUZZ_CHECK(action_fails && result.error->message() == "the step failed");
      }
      break;
  }
  return 0;
}
