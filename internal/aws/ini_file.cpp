#include "internal/aws/ini_file.hpp"

#include <fmt/format.h>

#include <optional>

#include "internal/base/strconv.hpp"

namespace plrai::aws {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// Blanks, and the carriage return of a file with CRLF line ends.
std::string_view Trim(std::string_view s) { return base::Trim(s, " \t\f\v\r"); }

bool IsComment(std::string_view trimmed) {
  return !trimmed.empty() && (trimmed.front() == '#' || trimmed.front() == ';');
}

// Splits "key = value" or "key: value" at the first delimiter; absent when there is none or
// the key is empty.
std::optional<std::pair<std::string, std::string>> SplitPair(std::string_view line) {
  const size_t at = line.find_first_of("=:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view key = Trim(line.substr(0, at));
  if (key.empty()) return std::nullopt;
  return std::pair{base::AsciiLower(key), std::string(Trim(line.substr(at + 1)))};
}

// "profile \t ci" -> "profile ci".
std::string JoinWords(std::string_view name) { return base::CollapseBlanks(name, " \t\f\v"); }

}  // namespace

base::Result<IniFile> ParseIni(std::string_view text, std::string_view file_name) {
  IniFile file;
  IniSection* section = nullptr;
  std::string* current_value = nullptr;  // the key the next indented line continues
  std::string current_key;
  bool current_is_nested = false;
  size_t line_number = 0;

  auto fail = [&](std::string_view what) {
    return base::Fail(fmt::format("{} line {}: {}", file_name, line_number, what));
  };

  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;

    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || IsComment(trimmed)) continue;

    if (IsBlank(line.front()) && current_value != nullptr) {
      if (current_is_nested) {
        auto pair = SplitPair(trimmed);
        if (!pair) return fail("an indented line under an empty value must read \"key = value\"");
        section->nested_lines[current_key][pair->first] = line_number;
        section->nested[current_key][pair->first] = std::move(pair->second);
      } else {
        current_value->append("\n").append(trimmed);
      }
      continue;
    }

    if (trimmed.front() == '[') {
      const size_t close = trimmed.rfind(']');
      if (close == std::string_view::npos) return fail("a section header needs a closing \"]\"");
      const std::string_view rest = Trim(trimmed.substr(close + 1));
      if (!rest.empty() && !IsComment(rest)) return fail("text after a section header");
      const std::string_view name = Trim(trimmed.substr(1, close - 1));
      if (name.empty()) return fail("a section header needs a name");
      section = &file.sections[JoinWords(name)];
      current_value = nullptr;
      continue;
    }

    auto pair = SplitPair(trimmed);
    if (!pair) return fail("expected a \"[section]\" header or a \"key = value\" line");
    if (section == nullptr) return fail("a \"key = value\" line before the first section header");
    current_key = pair->first;
    current_is_nested = pair->second.empty();
    if (current_is_nested) section->nested[current_key];
    section->lines[current_key] = line_number;
    current_value = &(section->values[current_key] = std::move(pair->second));
  }
  return file;
}

}  // namespace plrai::aws
