#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/base/error.hpp"

namespace plrai::cli {

struct Command {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;  // the one-line description shown in help
  // Leaf commands act; a group holds subcommands and shows its help when run alone.
  std::function<base::Status()> action;
  std::vector<Command> subcommands;
};

struct App {
  std::string name;
  std::string usage;
  std::vector<Command> commands;
};

// How a command line ended.
struct RunResult {
  enum class Outcome {
    kDone,         // help shown or the action succeeded: exit 0
    kNoHelpTopic,  // a word that names no command: exit 3
    kFailed,       // an undefined option or a failed action: `error` says which
  };
  Outcome outcome = Outcome::kDone;
  std::optional<base::Error> error;
};

// Runs `args` (without the program name) against the tree. Help and usage texts go to `out`;
// "No help topic for 'x'" goes to `err`. Options are read before the first plain word of each
// level and after a "help" or "h" word, as "-name", "--name" or "-name=value"; "--" ends them.
// The only option is the boolean -h/--help, whose value is true, false, 1 or 0 in any case. All
// options of a level are read before help is shown, so an undefined or malformed one fails even
// beside -h. Plain words after a leaf command are ignored, except "help" or "h" right after it.
[[nodiscard]] RunResult Run(const App& app, const std::vector<std::string>& args, std::ostream& out,
                            std::ostream& err);

}  // namespace plrai::cli
