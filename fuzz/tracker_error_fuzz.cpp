// The release tracker's error-body decoder against nlohmann-json on the same bytes: the same
// verdict on whether the body is JSON, and the same "error" and "StatusCode" values.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "internal/client/api_error_decoder.hpp"

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The decoder takes what Go-style decoders take where nlohmann-json is stricter or reads less:
// a byte of invalid UTF-8 in a string reads as U+FFFD, and so does a lone surrogate escape; a
// number beyond a double ("1e999") is valid JSON; a NUL byte does not end the input. The text
// nlohmann-json is given has all four rewritten so that only the grammar is compared, each in a
// way that keeps the text valid or invalid as it was; `rewritten` says whether a string's value
// may differ. Long runs of digits are cut (exponents to two digits, others to twenty): that
// keeps every number valid or invalid, and integer or not, as it was.
std::string ForNlohmann(std::string_view body, bool& rewritten) {
  const std::string replaced = plrai::fuzz::ReplaceInvalidBytes(body);
  rewritten = replaced != body;
  std::string text;
  bool in_string = false;
  bool in_exponent = false;
  size_t digits = 0;
  for (size_t i = 0; i < replaced.size(); ++i) {
    const char c = replaced[i];
    if (in_string) {
      text += c;
      if (c == '"') {
        in_string = false;
      } else if (c == '\\' && i + 1 < replaced.size()) {
        std::string_view escape = std::string_view(replaced).substr(i + 1, 5);
        if (escape.size() == 5 && escape[0] == 'u' && IsHex(escape[1]) && IsHex(escape[2]) &&
            IsHex(escape[3]) && IsHex(escape[4]) && (escape[1] == 'd' || escape[1] == 'D') &&
            std::string_view("89abcdefABCDEF").find(escape[2]) != std::string_view::npos) {
          text += "u0041";
          i += 5;
          rewritten = true;
        } else {
          text += replaced[++i];
        }
      }
      continue;
    }
    if (c >= '0' && c <= '9') {
      if (++digits > (in_exponent ? 2 : 20)) continue;
    } else {
      digits = 0;
      if (c == 'e' || c == 'E') {
        in_exponent = true;
      } else if (c != '+' && c != '-') {
        in_exponent = false;
      }
    }
    in_string = c == '"';
    // NUL ends nlohmann-json's input; 0x01 is as invalid as NUL wherever it stands.
    text += c == '\0' ? '\x01' : c;
  }
  return text;
}

bool FoldEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The member whose key matches `name` without case, when exactly one key does.
const nlohmann::json* OnlyMember(const nlohmann::json& object, std::string_view name,
                                 bool& ambiguous) {
  const nlohmann::json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!FoldEquals(it.key(), name)) continue;
    if (found != nullptr) ambiguous = true;
    found = &it.value();
  }
  return found;
}

bool FitsInt64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  }
  return value.is_number_integer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto decoded = plrai::client::DecodeAPIError(body);
  const bool mismatch = !decoded && decoded.error().message().starts_with("json: cannot unmarshal");
  if (!decoded && decoded.error().message() == "exceeded max depth") return 0;

  bool rewritten = false;
  const std::string text = ForNlohmann(body, rewritten);
  // nlohmann-json skips a byte order mark; a JSON decoder of the tracker's kind does not.
  if (text.starts_with("\xEF\xBB\xBF")) return 0;
  const nlohmann::json reference = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  const bool valid = !reference.is_discarded();
  FUZZ_CHECK(valid == (decoded.has_value() || mismatch));
  if (!valid) return 0;

  // What the decoder must make of a valid body.
  bool expect_mismatch = !reference.is_object() && !reference.is_null();
  bool ambiguous = false;
  std::string expected_error;
  int64_t expected_status = 0;
  if (reference.is_object()) {
    if (const nlohmann::json* error = OnlyMember(reference, "error", ambiguous)) {
      if (error->is_string()) {
        expected_error = error->get<std::string>();
      } else if (!error->is_null()) {
        expect_mismatch = true;
      }
    }
    if (const nlohmann::json* status = OnlyMember(reference, "StatusCode", ambiguous)) {
      if (FitsInt64(*status)) {
        expected_status = status->get<int64_t>();
      } else if (!status->is_null()) {
        expect_mismatch = true;
      }
    }
  }
  if (ambiguous) return 0;  // which of several keys wins depends on their order
  FUZZ_CHECK(mismatch == expect_mismatch);
  if (decoded) {
    FUZZ_CHECK(decoded->StatusCode == expected_status);
    if (!rewritten) FUZZ_CHECK(decoded->Error == expected_error);
  }
  return 0;
}
