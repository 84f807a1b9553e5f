#include "cmd/main/command_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "internal/base/strconv.hpp"

namespace plrai::cli {
namespace {

constexpr char kHelpUsage[] = "Shows a list of commands or help for one command";

bool Names(const Command& command, const std::string& word) {
  return command.name == word ||
         std::find(command.aliases.begin(), command.aliases.end(), word) != command.aliases.end();
}

std::string NameList(const Command& command) {
  std::string names = command.name;
  for (const auto& alias : command.aliases) names += ", " + alias;
  return names;
}

void WriteCommandList(std::ostream& out, const std::vector<Command>& commands) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& command : commands) rows.emplace_back(NameList(command), command.usage);
  rows.emplace_back("help, h", kHelpUsage);
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  out << "COMMANDS:\n";
  for (const auto& [names, usage] : rows) {
    out << fmt::format("   {:<{}}  {}\n", names, width, usage);
  }
}

void WriteAppHelp(std::ostream& out, const App& app) {
  out << "NAME:\n   " << app.name << " - " << app.usage << "\n\n";
  out << "USAGE:\n   " << app.name << " [global options] command [command options]\n\n";
  WriteCommandList(out, app.commands);
  out << "\nGLOBAL OPTIONS:\n   --help, -h  show help\n";
}

void WriteCommandHelp(std::ostream& out, const App& app, const std::vector<std::string>& path,
                      const Command& command) {
  std::string full = app.name;
  for (const auto& part : path) full += " " + part;
  out << "NAME:\n   " << full << " - " << command.usage << "\n\n";
  if (command.subcommands.empty()) {
    out << "USAGE:\n   " << full << " [command options]\n\n";
    out << "OPTIONS:\n   --help, -h  show help\n";
    return;
  }
  out << "USAGE:\n   " << full << " command [command options]\n\n";
  WriteCommandList(out, command.subcommands);
  out << "\nOPTIONS:\n   --help, -h  show help\n";
}

bool IsHelpWord(const std::string& word) { return word == "help" || word == "h"; }

// A boolean option's value: true, false, 1 or 0, in any case.
std::optional<bool> ParseBool(std::string_view text) {
  const std::string lower = base::AsciiLower(text);
  if (lower == "true" || lower == "1") return true;
  if (lower == "false" || lower == "0") return false;
  return std::nullopt;
}

// Reads every option at the front of `args` from `pos`, leaving `pos` at the first plain word,
// and only then says whether help was asked for: "-h --bogus" is an undefined option and
// "--help=false" asks for nothing. The error is the first bad option's usage message.
[[nodiscard]] base::Result<bool> ReadOptions(const std::vector<std::string>& args, size_t& pos) {
  bool help = false;
  while (pos < args.size()) {
    const std::string& arg = args[pos];
    if (arg == "--") {
      ++pos;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;
    ++pos;
    const std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
    const size_t equals = body.find('=');
    const std::string name = body.substr(0, equals);
    if (name != "h" && name != "help") {
      return std::unexpected(base::Error(fmt::format("flag provided but not defined: -{}", name)));
    }
    if (equals == std::string::npos) {
      help = true;
      continue;
    }
    const std::string value = body.substr(equals + 1);
    std::optional<bool> parsed = ParseBool(value);
    if (!parsed) {
      return std::unexpected(base::Error(
          fmt::format("invalid boolean value {} for -{}: parse error", base::Quote(value), name)));
    }
    help = *parsed;
  }
  return help;
}

struct Level {
  const std::vector<Command>* commands;
  std::vector<std::string> path;  // command names from the top
  const Command* command;         // nullptr at the top
};

void WriteLevelHelp(std::ostream& out, const App& app, const Level& level) {
  if (level.command == nullptr) {
    WriteAppHelp(out, app);
  } else {
    WriteCommandHelp(out, app, level.path, *level.command);
  }
}

RunResult UsageError(std::ostream& out, const App& app, const Level& level,
                     const base::Error& error) {
  out << "Incorrect Usage: " << error.message() << "\n\n";
  WriteLevelHelp(out, app, level);
  return RunResult{RunResult::Outcome::kFailed, error};
}

RunResult NoHelpTopic(std::ostream& err, const std::string& word) {
  err << fmt::format("No help topic for '{}'\n", word);
  return RunResult{RunResult::Outcome::kNoHelpTopic, std::nullopt};
}

const Command* Find(const std::vector<Command>& commands, const std::string& word) {
  for (const auto& command : commands) {
    if (Names(command, word)) return &command;
  }
  return nullptr;
}

// "help [options] [topic]" at a level, `pos` just after the help word. Its options are read as
// at any level; then it shows the level's help, or the named child's. The help command is listed
// among the commands, so "help help" is the level's help too; after a leaf command any topic is
// ignored.
RunResult Help(std::ostream& out, std::ostream& err, const App& app, const Level& level,
               const std::vector<std::string>& args, size_t pos) {
  auto help = ReadOptions(args, pos);
  if (!help) return UsageError(out, app, level, help.error());
  const bool leaf = level.command != nullptr && level.command->subcommands.empty();
  if (*help || leaf || pos >= args.size() || IsHelpWord(args[pos])) {
    WriteLevelHelp(out, app, level);
    return {};
  }
  const Command* topic = Find(*level.commands, args[pos]);
  if (topic == nullptr) return NoHelpTopic(err, args[pos]);
  std::vector<std::string> path = level.path;
  path.push_back(topic->name);
  WriteCommandHelp(out, app, path, *topic);
  return {};
}

}  // namespace

RunResult Run(const App& app, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err) {
  Level level{&app.commands, {}, nullptr};
  size_t pos = 0;
  while (true) {
    auto help = ReadOptions(args, pos);
    if (!help) return UsageError(out, app, level, help.error());
    if (*help) {
      WriteLevelHelp(out, app, level);
      return {};
    }
    if (level.command != nullptr && level.command->subcommands.empty()) {
      if (pos < args.size() && IsHelpWord(args[pos])) {
        return Help(out, err, app, level, args, pos + 1);
      }
      if (auto status = level.command->action(); !status) {
        return RunResult{RunResult::Outcome::kFailed, status.error()};
      }
      return {};
    }
    if (pos >= args.size()) {
      WriteLevelHelp(out, app, level);
      return {};
    }
    const std::string& word = args[pos++];
    if (IsHelpWord(word)) return Help(out, err, app, level, args, pos);
    const Command* next = Find(*level.commands, word);
    if (next == nullptr) return NoHelpTopic(err, word);
    level.path.push_back(next->name);
    level.command = next;
    level.commands = &next->subcommands;
  }
}

}  // namespace plrai::cli
