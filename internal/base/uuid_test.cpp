#include "internal/base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace plrai::base {
namespace {

constexpr const char* kCanonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

struct ParseCase {
  std::string input;
  const char* canonical;  // null when the parse must fail
  const char* error;
};

TEST(UuidTest, Parse) {
  const ParseCase cases[] = {
      {kCanonical, kCanonical, nullptr},
      {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", kCanonical, nullptr},
      {"6Ba7b810-9dAd-11d1-80B4-00c04fd430C8", kCanonical, nullptr},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", kCanonical, nullptr},
      {"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", kCanonical, nullptr},
      {"URN:UUID:6BA7B810-9DAD-11D1-80B4-00C04FD430C8", kCanonical, nullptr},
      {"6ba7b8109dad11d180b400c04fd430c8", kCanonical, nullptr},
      {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000", nullptr},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", "ffffffff-ffff-ffff-ffff-ffffffffffff", nullptr},

      {"", nullptr, "invalid UUID length: 0"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", nullptr, "invalid UUID length: 35"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c80", nullptr, "invalid UUID length: 37"},
      {"6ba7b8109dad11d180b400c04fd430c", nullptr, "invalid UUID length: 31"},
      {" 6ba7b810-9dad-11d1-80b4-00c04fd430c8 ", nullptr, "invalid UUID format"},
      {"urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8", nullptr,
       R"(invalid urn prefix: "urn:uuix:")"},
      {"urn\tuuid\n6ba7b810-9dad-11d1-80b4-00c04fd430c8", nullptr,
       R"(invalid urn prefix: "urn\tuuid\n")"},
      {"urn:uuid:6ba7b810_9dad-11d1-80b4-00c04fd430c8", nullptr, "invalid UUID format"},
      {"(6ba7b810-9dad-11d1-80b4-00c04fd430c8)", nullptr, "invalid UUID format"},
      {"6ba7b8109-dad-11d1-80b4-00c04fd430c8", nullptr, "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b400-c04fd430c8", nullptr, "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", nullptr, "invalid UUID format"},
      {"6ba7b810-9dad-11d1-+0b4-00c04fd430c8", nullptr, "invalid UUID format"},
      {"6ba7b8109dad11d180b400c04fd430cZ", nullptr, "invalid UUID format"},
      {"6ba7b810-9dad11d180b400c04fd430c8", nullptr, "invalid UUID length: 33"},
      {std::string("6ba7b810-9dad-11d1-80b4-00c04fd430c\0", 36), nullptr, "invalid UUID format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = ParseUuid(c.input);
    if (c.canonical != nullptr) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
      EXPECT_EQ(ToString(*parsed), c.canonical);
    } else {
      ASSERT_FALSE(parsed.has_value()) << ToString(*parsed);
      EXPECT_EQ(parsed.error().message(), c.error);
    }
  }
}

TEST(UuidTest, ToStringPlacesEveryByte) {
  Uuid uuid{{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54,
             0x32, 0x10}};
  EXPECT_EQ(ToString(uuid), "01234567-89ab-cdef-fedc-ba9876543210");
  auto back = ParseUuid(ToString(uuid));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, uuid);
}

TEST(UuidTest, V4SetsVersionAndVariantOnly) {
  std::array<uint8_t, 16> ones;
  ones.fill(0xFF);
  EXPECT_EQ(ToString(UuidV4FromRandom(ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<uint8_t, 16> zeros{};
  EXPECT_EQ(ToString(UuidV4FromRandom(zeros)), "00000000-0000-4000-8000-000000000000");
}

TEST(UuidTest, NewRandomIsVersion4AndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto uuid = NewRandomUuid();
    ASSERT_TRUE(uuid.has_value()) << uuid.error().message();
    std::string text = ToString(*uuid);
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace plrai::base
