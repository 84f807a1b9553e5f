#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/utf8.hpp"

namespace plrai::testsupport {

// The length of the well-formed UTF-8 sequence at the start of `s` (the byte ranges of the
// Unicode standard's table of well-formed sequences), or 0; written apart from the code under
// test so that the two can be compared.
inline size_t WellFormedLength(std::string_view s, char32_t& rune) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t b0 = b(0);
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  size_t n = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  char32_t r = b0 & (0xFF >> (n + 1));
  for (size_t i = 1; i < n; ++i) r = (r << 6) | (b(i) & 0x3F);
  rune = r;
  return n;
}

// `text` with each byte that does not belong to a well-formed sequence replaced by U+FFFD.
inline std::string ReplaceInvalidBytes(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    char32_t rune = 0;
    size_t n = WellFormedLength(text, rune);
    if (n == 0) {
      base::AppendUtf8(out, 0xFFFD);
      n = 1;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

inline bool IsWellFormedUtf8(std::string_view text) {
  while (!text.empty()) {
    char32_t rune = 0;
    const size_t n = WellFormedLength(text, rune);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

}  // namespace plrai::testsupport
