#pragma once

#include <string_view>

namespace plrai::base {

// The general category of `rune` as its two-letter abbreviation ("Lu", "Mn", "Zs", "Cf", ...);
// unassigned code points, and values beyond U+10FFFF, are "Cn".
std::string_view GeneralCategory(char32_t rune);

// Whether `rune` stands for itself in quoted text: a letter, mark, number, punctuation or symbol
// (general categories L, M, N, P and S), or the ASCII space. Other spaces, separators, controls,
// format characters, private use, surrogates and unassigned code points are not.
bool IsPrintable(char32_t rune);

// The version of the Unicode character database the categories come from, such as "15.0.0".
std::string_view UnicodeVersion();

}  // namespace plrai::base
