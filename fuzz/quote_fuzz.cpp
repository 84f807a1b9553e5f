// Quote, as error texts quote inputs: what it writes reads back to the same bytes, and shows no
// character that does not print.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "internal/base/strconv.hpp"
#include "internal/base/unicode.hpp"
#include "internal/base/utf8.hpp"

namespace {

using plrai::base::AppendUtf8;

std::optional<uint32_t> HexDigits(std::string_view text, size_t& pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;  // Quote writes lower-case hex
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  pos += count;
  return value;
}

// Reads quoted text back; fails the run on anything Quote must not write.
std::string Unquote(std::string_view quoted) {
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  size_t pos = 0;
  while (pos < body.size()) {
    const char c = body[pos];
    if (c == '\\') {
      FUZZ_CHECK(pos + 1 < body.size());
      const char e = body[pos + 1];
      pos += 2;
      constexpr std::string_view kNamed = "\"\\abfnrtv";
      constexpr std::string_view kBytes = "\"\\\a\b\f\n\r\t\v";
      if (const size_t named = kNamed.find(e); named != std::string_view::npos) {
        out += kBytes[named];
      } else if (e == 'x') {
        const auto byte = HexDigits(body, pos, 2);
        FUZZ_CHECK(byte.has_value());
        out += static_cast<char>(*byte);
      } else if (e == 'u' || e == 'U') {
        const auto rune = HexDigits(body, pos, e == 'u' ? 4 : 8);
        FUZZ_CHECK(rune.has_value());
        FUZZ_CHECK(*rune >= 0x80 && *rune <= 0x10FFFF && (*rune < 0xD800 || *rune > 0xDFFF));
        FUZZ_CHECK(e == 'u' ? *rune <= 0xFFFF : *rune > 0xFFFF);
        FUZZ_CHECK(!plrai::base::IsPrintable(*rune));
        AppendUtf8(out, *rune);
      } else {
        FUZZ_CHECK(false && "unknown escape");
      }
      continue;
    }
    // Everything else stands for itself and prints.
    FUZZ_CHECK(c != '"');
    char32_t rune = 0;
    const size_t n = plrai::fuzz::WellFormedLength(body.substr(pos), rune);
    FUZZ_CHECK(n > 0);
    FUZZ_CHECK(plrai::base::IsPrintable(rune));
    out.append(body.substr(pos, n));
    pos += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string quoted = plrai::base::Quote(text);
  FUZZ_CHECK(Unquote(quoted) == text);
  return 0;
}
