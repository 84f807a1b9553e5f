// ParseInt against std::from_chars, for every width from 8 to 64 bits.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "internal/base/strconv.hpp"

namespace {

// What ParseInt must return: an optional sign, then ASCII digits only, within the width.
std::optional<int64_t> Reference(std::string_view text, int bits, bool& out_of_range) {
  out_of_range = false;
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a leading '-' but not '+'.
  std::string signed_digits(negative ? 1 : 0, '-');
  signed_digits.append(digits);
  int64_t value = 0;
  const auto [end, ec] =
      std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  const int64_t max = static_cast<int64_t>((uint64_t{1} << (bits - 1)) - 1);
  const int64_t min = -max - 1;
  if (ec == std::errc::result_out_of_range || value < min || value > max) {
    out_of_range = true;
    return std::nullopt;
  }
  FUZZ_CHECK(ec == std::errc() && end == signed_digits.data() + signed_digits.size());
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plrai::fuzz::Input input(data, size);
  const int bits = 8 + input.Byte() % 57;
  const std::string_view text = input.Rest();

  const auto parsed = plrai::base::ParseInt(text, bits);
  bool out_of_range = false;
  const auto expected = Reference(text, bits, out_of_range);
  FUZZ_CHECK(parsed.has_value() == expected.has_value());
  if (parsed) {
    FUZZ_CHECK(*parsed == *expected);
  } else {
    // The error names the input as quoted text and says which way it failed.
    const std::string& message = parsed.error().message();
    FUZZ_CHECK(message.starts_with("ParseInt: parsing " + plrai::base::Quote(text) + ": "));
    FUZZ_CHECK(message.ends_with(out_of_range ? "value out of range" : "invalid syntax"));
  }
  return 0;
}
