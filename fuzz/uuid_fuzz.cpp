// ParseUuid against the forms it documents, and ToString back to the same value.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "internal/base/uuid.hpp"

namespace {

using plrai::base::Uuid;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, with hyphens at 8, 13, 18 and 23 when `hyphens`.
std::optional<Uuid> Digits(std::string_view text, bool hyphens) {
  Uuid uuid;
  size_t byte = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int hi = Hex(text[i]);
    const int lo = i + 1 < text.size() ? Hex(text[i + 1]) : -1;
    if (hi < 0 || lo < 0 || byte >= 16) return std::nullopt;
    uuid.bytes[byte++] = static_cast<uint8_t>(hi * 16 + lo);
    ++i;
  }
  if (byte != 16) return std::nullopt;
  return uuid;
}

bool IsUrnPrefix(std::string_view text) {
  constexpr std::string_view kPrefix = "urn:uuid:";
  if (text.size() != kPrefix.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

std::optional<Uuid> Reference(std::string_view text) {
  if (text.size() == 32) return Digits(text, false);
  if (text.size() == 36) return Digits(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return Digits(text.substr(1, 36), true);
  }
  if (text.size() == 45 && IsUrnPrefix(text.substr(0, 9))) return Digits(text.substr(9), true);
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = plrai::base::ParseUuid(text);
  const auto expected = Reference(text);
  FUZZ_CHECK(parsed.has_value() == expected.has_value());
  if (!parsed) return 0;
  FUZZ_CHECK(*parsed == *expected);

  const std::string canonical = plrai::base::ToString(*parsed);
  FUZZ_CHECK(canonical.size() == 36);
  for (char c : canonical) FUZZ_CHECK(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  const auto again = plrai::base::ParseUuid(canonical);
  FUZZ_CHECK(again && *again == *parsed);
  return 0;
}
