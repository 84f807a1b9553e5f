#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plrai::base {

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 (FIPS 180-4), for request signing. Our own rather than libcrypto's: the first use of
// libcrypto's digests sets up its provider machinery, which costs a run about 2 ms and 2 MB of
// resident memory for two dozen small hashes.
class Sha256 {
 public:
  Sha256();
  void Update(std::string_view data);
  void Update(const uint8_t* data, size_t size);
  // The digest of everything given so far; the object is spent afterwards.
  Sha256Digest Final();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes
};

Sha256Digest Sha256Of(std::string_view data);

// HMAC-SHA256 (RFC 2104) of `data` under `key`.
Sha256Digest HmacSha256(std::string_view key, std::string_view data);

}  // namespace plrai::base
