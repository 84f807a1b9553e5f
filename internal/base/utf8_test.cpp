#include "internal/base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plrai::base {
namespace {

TEST(Utf8Test, Decode) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t length;
    char32_t rune;
  };
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"ascii", "a", 1, U'a'},
      {"NUL", std::string(1, '\0'), 1, 0},
      {"two bytes", "\xC3\xA9", 2, U'\u00E9'},
      {"smallest two-byte", "\xC2\x80", 2, 0x80},
      {"three bytes", "\xE2\x82\xAC", 3, U'\u20AC'},
      {"four bytes", "\xF0\x9F\x98\x80", 4, U'\U0001F600'},
      {"largest", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"only the first character", "ab", 1, U'a'},
      {"stray continuation", "\x80", 0, 0},
      {"overlong two-byte", "\xC0\xAF", 0, 0},
      {"overlong three-byte", "\xE0\x80\xAF", 0, 0},
      {"overlong four-byte", "\xF0\x80\x80\xAF", 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"F5 lead", "\xF5\x80\x80\x80", 0, 0},
      {"cut short", "\xE2\x82", 0, 0},
      {"bad continuation", "\xC3\x28", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char32_t rune = 0;
    EXPECT_EQ(DecodeUtf8(c.bytes, rune), c.length);
    if (c.length > 0) {
      EXPECT_EQ(rune, c.rune);
    }
  }
}

TEST(Utf8Test, EncodeReadsBack) {
  for (char32_t rune : {U'\0', U'a', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000',
                        U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    SCOPED_TRACE(static_cast<uint32_t>(rune));
    std::string out = "x";
    AppendUtf8(out, rune);
    char32_t back = 0;
    ASSERT_EQ(DecodeUtf8(std::string_view(out).substr(1), back), out.size() - 1);
    EXPECT_EQ(back, rune);
  }
  std::string euro;
  AppendUtf8(euro, U'\u20AC');
  EXPECT_EQ(euro, "\xE2\x82\xAC");
}

}  // namespace
}  // namespace plrai::base
