#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/utf8_oracle.hpp"

// Shared by the fuzz targets: a failed property aborts, so that libFuzzer keeps the input and the
// corpus replay test fails on it.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

// The same, showing the text the property was about.
#define FUZZ_CHECK_TEXT(condition, text)                                                           \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      const std::string fuzz_text_(text);                                                          \
      std::fprintf(stderr, "%s:%d: property failed: %s\non: %s\n", __FILE__, __LINE__, #condition, \
                   fuzz_text_.c_str());                                                            \
      std::abort();                                                                                \
    }                                                                                              \
  } while (false)

namespace plrai::fuzz {

// Cuts one fuzz input into the pieces a target needs, so that every byte sequence is some case.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, or 0 once the input is used up.
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // The text up to the next `separator` (which is dropped), or the rest.
  std::string_view Until(char separator) {
    const size_t end = rest_.find(separator);
    std::string_view piece = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return piece;
  }

  std::string_view Rest() {
    std::string_view piece = rest_;
    rest_ = {};
    return piece;
  }

  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The independent UTF-8 oracle the properties compare with.
using testsupport::IsWellFormedUtf8;
using testsupport::ReplaceInvalidBytes;
using testsupport::WellFormedLength;

inline bool Contains(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

}  // namespace plrai::fuzz
