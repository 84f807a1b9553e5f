#include "internal/base/uuid.hpp"

#include <fmt/format.h>

#include "internal/base/random.hpp"
#include "internal/base/strconv.hpp"

namespace plrai::base {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Where each byte's two hex digits start in the canonical 36-character text.
constexpr size_t kCanonicalOffsets[16] = {0,  2,  4,  6,  9,  11, 14, 16,
                                          19, 21, 24, 26, 28, 30, 32, 34};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HexByte(std::string_view text, size_t at, uint8_t& out) {
  int hi = HexValue(text[at]);
  int lo = HexValue(text[at + 1]);
  if (hi < 0 || lo < 0) return false;
  out = static_cast<uint8_t>((hi << 4) | lo);
  return true;
}

Error FormatError() { return Error("invalid UUID format"); }

}  // namespace

Result<Uuid> ParseUuid(std::string_view text) {
  Uuid uuid;
  switch (text.size()) {
    case 36:
      break;
    case 36 + 2:
      if (text.front() != '{' || text.back() != '}') return std::unexpected(FormatError());
      text = text.substr(1, 36);
      break;
    case 36 + kUrnPrefix.size():
      if (!EqualFoldAscii(text.substr(0, kUrnPrefix.size()), kUrnPrefix)) {
        return Fail("invalid urn prefix: " + Quote(text.substr(0, kUrnPrefix.size())));
      }
      text.remove_prefix(kUrnPrefix.size());
      break;
    case 32:
      for (size_t i = 0; i < uuid.bytes.size(); ++i) {
        if (!HexByte(text, 2 * i, uuid.bytes[i])) return std::unexpected(FormatError());
      }
      return uuid;
    default:
      return Fail(fmt::format("invalid UUID length: {}", text.size()));
  }
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::unexpected(FormatError());
  }
  for (size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (!HexByte(text, kCanonicalOffsets[i], uuid.bytes[i])) return std::unexpected(FormatError());
  }
  return uuid;
}

std::string ToString(const Uuid& uuid) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out(36, '-');
  for (size_t i = 0; i < uuid.bytes.size(); ++i) {
    out[kCanonicalOffsets[i]] = kHex[uuid.bytes[i] >> 4];
    out[kCanonicalOffsets[i] + 1] = kHex[uuid.bytes[i] & 0xF];
  }
  return out;
}

Uuid UuidV4FromRandom(std::array<uint8_t, 16> random) {
  random[6] = static_cast<uint8_t>((random[6] & 0x0F) | 0x40);  // version 4
  random[8] = static_cast<uint8_t>((random[8] & 0x3F) | 0x80);  // variant 10xx
  return Uuid{random};
}

Result<Uuid> NewRandomUuid() {
  std::array<uint8_t, 16> random{};
  PLRAI_TRY(FillRandom(random));
  return UuidV4FromRandom(random);
}

}  // namespace plrai::base
