#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/env.hpp"
#include "internal/base/error.hpp"

// The kinds of value the options' variables take, read the same way by every option: booleans,
// enumerations, whole numbers in a range and comma-separated lists. A value is taken as it is
// written: blanks around it, a sign or a decimal point make it a value the variable does not
// take, while case does not matter where the value is a word. A refused value reads
// `<VARIABLE> is <value as Quote writes it>, but <what is accepted>`, the accepted part given by
// the option where it knows better than "a whole number from 1 to 100".
namespace plrai::base {

// The error for a value the variable does not take: `accepted` says what it does take
// ("it takes true or false").
Error RefusedValue(std::string_view variable, std::string_view value, std::string_view accepted);

// True when `text` spells `word` as the options compare words: in any ASCII case, with "_" and
// "-" alike, so that SageMaker's own spelling (ALL_AT_ONCE) is taken for all-at-once.
bool SameSpelling(std::string_view text, std::string_view word);

// true or false, in any case.
[[nodiscard]] Result<bool> ParseBoolean(std::string_view variable, std::string_view text);

// One word an enumeration takes and the value it stands for (often the value as SageMaker spells
// it, or an enumerator that the request is built from).
template <typename T>
struct Spelling {
  std::string_view word;
  T value;
};

// The value of the first of `spellings` that `text` spells (SameSpelling); refused with
// `accepted` ("it takes input, output or both") when none does.
template <typename Spellings>
[[nodiscard]] auto ParseEnumeration(std::string_view variable, std::string_view text,
                                    const Spellings& spellings, std::string_view accepted)
    -> Result<decltype(std::begin(spellings)->value)> {
  for (const auto& spelling : spellings) {
    if (SameSpelling(text, spelling.word)) return spelling.value;
  }
  return Fail(RefusedValue(variable, text, accepted));
}

// ASCII decimal digits and nothing else (no sign, no blanks; leading zeros are fine) that fit in
// 32 bits; nullopt otherwise. For a value that holds a number among other text ("25%").
std::optional<int32_t> WholeNumberOf(std::string_view text);

// "it takes a whole number from 1 to 100", or "... a whole number of seconds ..." with a unit.
std::string WholeNumberAccepted(int32_t min, int32_t max, std::string_view unit = {});

// A whole number (WholeNumberOf) from `min` to `max`, refused with `accepted`, or with
// WholeNumberAccepted(min, max) when it is empty.
[[nodiscard]] Result<int32_t> ParseWholeNumber(std::string_view variable, std::string_view text,
                                               int32_t min, int32_t max,
                                               std::string_view accepted = {});

// The whole number `variable` holds in `env` (ParseWholeNumber, refused with
// WholeNumberAccepted(min, max, unit)); nothing when it is unset or empty.
[[nodiscard]] Result<std::optional<int32_t>> LoadWholeNumber(const EnvLookup& env,
                                                             std::string_view variable, int32_t min,
                                                             int32_t max,
                                                             std::string_view unit = {});

// A duration: a whole number of seconds from `min` to `max`.
[[nodiscard]] Result<int32_t> ParseSeconds(std::string_view variable, std::string_view text,
                                           int32_t min, int32_t max);

// The comma-separated items of `text`, each without the blanks (space, tab, CR, LF) around it. An
// empty item ("a,,b", "a,", or blanks only) is refused, since it is a slip rather than a choice.
[[nodiscard]] Result<std::vector<std::string>> ParseList(std::string_view variable,
                                                         std::string_view text);

}  // namespace plrai::base
