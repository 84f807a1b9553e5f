#include "internal/base/sha256.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

namespace plrai::base {
namespace {

std::string Hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

TEST(Sha256Test, PublishedVectors) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [input, digest] : cases) {
    SCOPED_TRACE(input.substr(0, 20));
    EXPECT_EQ(Hex(Sha256Of(input)), digest);
  }
}

// Every length around the block and padding boundaries, fed whole and in two pieces, agrees
// with libcrypto.
TEST(Sha256Test, AgreesWithLibcryptoAtEveryBoundary) {
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 7 + 3));
  for (size_t size = 0; size <= data.size(); ++size) {
    SCOPED_TRACE(size);
    const std::string_view input(data.data(), size);
    Sha256Digest want;
    unsigned int n = 0;
    EVP_Digest(input.data(), input.size(), want.data(), &n, EVP_sha256(), nullptr);
    EXPECT_EQ(Sha256Of(input), want);
    Sha256 split;
    split.Update(input.substr(0, size / 3));
    split.Update(input.substr(size / 3));
    EXPECT_EQ(split.Final(), want);

    const std::string key(size % 100, 'k');
    Sha256Digest mac;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac.data(), &n);
    EXPECT_EQ(HmacSha256(key, input), mac);
  }
}

TEST(HmacSha256Test, Rfc4231Vectors) {
  const struct {
    std::string key;
    std::string data;
    const char* mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(Hex(HmacSha256(c.key, c.data)), c.mac);
  }
}

}  // namespace
}  // namespace plrai::base
