#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plrai::base {

// Decodes the UTF-8 character at the start of `s` into `rune` and returns its length in bytes,
// or 0 when the first byte does not begin a valid character (stray continuation, overlong form,
// surrogate, beyond U+10FFFF, cut short). Callers replace such a byte on its own and go on.
size_t DecodeUtf8(std::string_view s, char32_t& rune);

// Appends `rune` (at most U+10FFFF, not a surrogate) encoded as UTF-8.
void AppendUtf8(std::string& out, char32_t rune);

}  // namespace plrai::base
