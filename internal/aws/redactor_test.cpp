#include "internal/aws/redactor.hpp"

#include <gtest/gtest.h>

#include <string>

#include "internal/aws/credentials_testing.hpp"
#include "internal/aws/sigv4.hpp"

namespace plrai::aws {
namespace {

struct RedactCase {
  const char* name;
  const char* text;
  const char* redacted;
};

TEST(RedactTest, ReplacesEachSecretPlainOrPercentEncoded) {
  const RedactCase cases[] = {
      {"plain, twice", "a tok+/= b tok+/=", "a [redacted] b [redacted]"},
      {"percent-encoded as in a form", "WebIdentityToken=tok%2B%2F%3D&x=1",
       "WebIdentityToken=[redacted]&x=1"},
      {"second secret", "key wJalr/KEY", "key [redacted]"},
      {"none", "nothing here", "nothing here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Redact(c.text, {"tok+/=", "wJalr/KEY", ""}), c.redacted);
  }
}

struct PieceCase {
  const char* name;
  std::string text;
  std::string redacted;
};

TEST(RedactTest, ReplacesEveryLongPieceOfASecret) {
  const std::string secret = kTestSessionToken;
  const std::string encoded = sigv4::UriEncode(secret, false);
  const PieceCase cases[] = {
      {"its first 24 characters", "a " + secret.substr(0, 24) + " b", "a [redacted] b"},
      {"16 from the middle", std::string("a").append(secret, 17, 16).append("b"), "a[redacted]b"},
      {"15 are not enough", "a " + secret.substr(17, 15), "a " + secret.substr(17, 15)},
      {"two pieces side by side", secret.substr(30, 20) + secret.substr(0, 20), "[redacted]"},
      {"a piece, percent-encoded", "t=" + encoded.substr(0, 30) + "&", "t=[redacted]&"},
      {"next to a character of the secret that is not part of the piece",
       std::string("I").append(secret, 0, 18).append("!"), "I[redacted]!"},
      {"a whole secret shorter than a piece", "a short b", "a [redacted] b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Redact(c.text, {secret, "short"}), c.redacted);
  }
}

}  // namespace
}  // namespace plrai::aws
