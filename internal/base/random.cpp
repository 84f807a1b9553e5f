#include "internal/base/random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace plrai::base {

Status FillRandom(std::span<uint8_t> out) {
  if (out.size() > static_cast<size_t>(INT_MAX)) return Fail("random source: request too large");
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    char reason[256] = "unknown reason";
    if (unsigned long code = ERR_get_error(); code != 0) {
      ERR_error_string_n(code, reason, sizeof reason);
    }
    return Fail(std::string("random source failed: ") + reason);
  }
  return {};
}

Result<double> RandomUnit() {
  uint8_t bytes[8];
  PLRAI_TRY(FillRandom(bytes));
  uint64_t bits = 0;
  for (uint8_t b : bytes) bits = (bits << 8) | b;
  // 53 random bits give every double in [0, 1) with that spacing.
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

}  // namespace plrai::base
