#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.hpp"

namespace plrai::base {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  bool operator==(const Uuid&) const = default;
};

// Accepts the canonical 36-character form in either letter case, the same in braces, the same
// after a "urn:uuid:" prefix in any letter case, and 32 hex digits without hyphens. Errors read
// "invalid UUID length: 35", `invalid urn prefix: "urn:uuix:"` or "invalid UUID format".
[[nodiscard]] Result<Uuid> ParseUuid(std::string_view text);

// Canonical lower-case text: 8-4-4-4-12 hex digits.
std::string ToString(const Uuid& uuid);

// A version 4 (random) UUID with the RFC 4122 variant; fails when the random source does.
[[nodiscard]] Result<Uuid> NewRandomUuid();

// `random` with the version and variant bits of a version 4 UUID set; the rest kept.
Uuid UuidV4FromRandom(std::array<uint8_t, 16> random);

}  // namespace plrai::base
