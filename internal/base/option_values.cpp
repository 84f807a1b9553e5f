// The options' values read one way: the words, numbers and lists, and how a refusal reads.
#include "internal/base/option_values.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "internal/base/strconv.hpp"

namespace plrai::base {
namespace {

char Folded(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c == '_' ? '-' : c;
}

}  // namespace

Error RefusedValue(std::string_view variable, std::string_view value, std::string_view accepted) {
  return Error(fmt::format("{} is {}, but {}", variable, Quote(value), accepted));
}

bool SameSpelling(std::string_view text, std::string_view word) {
  return std::ranges::equal(text, word, [](char a, char b) { return Folded(a) == Folded(b); });
}

Result<bool> ParseBoolean(std::string_view variable, std::string_view text) {
  if (SameSpelling(text, "true")) return true;
  if (SameSpelling(text, "false")) return false;
  return Fail(RefusedValue(variable, text, "it takes true or false"));
}

std::optional<int32_t> WholeNumberOf(std::string_view text) {
  // ParseInt alone would take a sign.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const Result<int64_t> value = ParseInt(text, 32);
  if (!value) return std::nullopt;
  return static_cast<int32_t>(*value);
}

std::string WholeNumberAccepted(int32_t min, int32_t max, std::string_view unit) {
  if (unit.empty()) return fmt::format("it takes a whole number from {} to {}", min, max);
  return fmt::format("it takes a whole number of {} from {} to {}", unit, min, max);
}

Result<int32_t> ParseWholeNumber(std::string_view variable, std::string_view text, int32_t min,
                                 int32_t max, std::string_view accepted) {
  const std::optional<int32_t> value = WholeNumberOf(text);
  if (!value || *value < min || *value > max) {
    return Fail(
        RefusedValue(variable, text, accepted.empty() ? WholeNumberAccepted(min, max) : accepted));
  }
  return *value;
}

Result<std::optional<int32_t>> LoadWholeNumber(const EnvLookup& env, std::string_view variable,
                                               int32_t min, int32_t max, std::string_view unit) {
  const std::string text = EnvOrEmpty(env, variable);
  if (text.empty()) return std::nullopt;
  PLRAI_ASSIGN_OR_RETURN(int32_t value, ParseWholeNumber(variable, text, min, max,
                                                         WholeNumberAccepted(min, max, unit)));
  return value;
}

Result<int32_t> ParseSeconds(std::string_view variable, std::string_view text, int32_t min,
                             int32_t max) {
  return ParseWholeNumber(variable, text, min, max, WholeNumberAccepted(min, max, "seconds"));
}

Result<std::vector<std::string>> ParseList(std::string_view variable, std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = Trim(text.substr(start, comma - start), " \t\r\n");
    if (item.empty()) {
      return Fail(
          RefusedValue(variable, text, "it takes a comma-separated list without empty items"));
    }
    items.emplace_back(item);
    if (comma == text.size()) return items;
    start = comma + 1;
  }
}

}  // namespace plrai::base
