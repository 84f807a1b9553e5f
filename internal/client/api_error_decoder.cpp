#include "internal/client/api_error_decoder.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>

#include "internal/base/strconv.hpp"
#include "internal/base/utf8.hpp"

namespace plrai::client {
namespace {

// Deeper nesting than this is refused rather than walked.
constexpr size_t kMaxJsonDepth = 10000;

base::Error UnexpectedEnd() { return base::Error("unexpected end of JSON input"); }

// A byte as syntax errors show it: 'x', with escapes for quotes and characters that do not print.
// A byte above 0x7F is shown as the character of that code point.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  std::string utf8;
  base::AppendUtf8(utf8, c);
  const std::string quoted = base::Quote(utf8);
  return fmt::format("'{}'", std::string_view(quoted).substr(1, quoted.size() - 2));
}

base::Error InvalidCharacter(unsigned char c, std::string_view where) {
  return base::Error(fmt::format("invalid character {} {}", QuoteChar(c), where));
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Length of the valid UTF-8 character at the start of `s`, or 0.
size_t Utf8Length(std::string_view s) {
  char32_t rune = 0;
  return base::DecodeUtf8(s, rune);
}

// The kind of a JSON value as type-mismatch errors name it.
enum class JsonKind { kNull, kBool, kNumber, kString, kArray, kObject };

std::string_view KindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::kNull:
      return "null";
    case JsonKind::kBool:
      return "bool";
    case JsonKind::kNumber:
      return "number";
    case JsonKind::kString:
      return "string";
    case JsonKind::kArray:
      return "array";
    case JsonKind::kObject:
      return "object";
  }
  return "value";
}

// A strict JSON reader for the tracker's error answers. The whole input is checked before any
// field is filled, so a syntax error anywhere wins over a type mismatch.
class JsonReader {
 public:
  explicit JsonReader(std::string_view in) : in_(in) {}

  // Leaves the reader at the start again.
  base::Status CheckValid() {
    std::vector<Frame> stack;
    pos_ = 0;
    bool want_value = true;
    while (true) {
      SkipSpace();
      if (want_value) {
        PLRAI_TRY(StartValue(stack, want_value));
        continue;
      }
      if (stack.empty()) {
        if (!AtEnd()) return std::unexpected(InvalidCharacter(Byte(), "after top-level value"));
        pos_ = 0;
        return {};
      }
      PLRAI_TRY(AfterElement(stack, want_value));
    }
  }

  // The following readers assume CheckValid passed.
  JsonKind PeekKind() {
    SkipSpace();
    switch (in_[pos_]) {
      case 'n':
        return JsonKind::kNull;
      case 't':
      case 'f':
        return JsonKind::kBool;
      case '"':
        return JsonKind::kString;
      case '[':
        return JsonKind::kArray;
      case '{':
        return JsonKind::kObject;
      default:
        return JsonKind::kNumber;
    }
  }

  // Visits the members of the top-level object in order.
  template <typename Visit>
  void Members(Visit visit) {
    SkipSpace();
    ++pos_;  // '{'
    SkipSpace();
    if (in_[pos_] == '}') return;
    while (true) {
      SkipSpace();
      std::string key = DecodeString();
      SkipSpace();
      ++pos_;  // ':'
      visit(key);
      SkipSpace();
      if (in_[pos_++] == '}') return;
    }
  }

  std::string DecodeString() {
    SkipSpace();
    std::string out;
    ++pos_;  // opening quote
    while (in_[pos_] != '"') {
      const char c = in_[pos_];
      if (c == '\\') {
        const char e = in_[pos_ + 1];
        pos_ += 2;
        switch (e) {
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u':
            AppendEscapedRune(out);
            break;
          default:
            out += e;
            break;  // " \ /
        }
        continue;
      }
      const size_t n = Utf8Length(in_.substr(pos_));
      if (n == 0) {
        base::AppendUtf8(out, 0xFFFD);
        ++pos_;
      } else {
        out.append(in_.substr(pos_, n));
        pos_ += n;
      }
    }
    ++pos_;
    return out;
  }

  std::string_view NumberText() {
    SkipSpace();
    const size_t start = pos_;
    while (pos_ < in_.size() && (IsDigit(in_[pos_]) || in_[pos_] == '-' || in_[pos_] == '+' ||
                                 in_[pos_] == '.' || in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
    }
    return in_.substr(start, pos_ - start);
  }

  void SkipValue() {
    SkipSpace();
    const char c = in_[pos_];
    if (c == '"') {
      DecodeString();
    } else if (c == '{' || c == '[') {
      size_t depth = 0;
      do {
        const char d = in_[pos_];
        if (d == '"') {
          DecodeString();
          continue;
        }
        if (d == '{' || d == '[') ++depth;
        if (d == '}' || d == ']') --depth;
        ++pos_;
      } while (depth > 0);
    } else if (c == 't' || c == 'n') {
      pos_ += 4;
    } else if (c == 'f') {
      pos_ += 5;
    } else {
      NumberText();
    }
  }

 private:
  enum class Frame { kObject, kArray };

  // At a value: a scalar is read whole, and so is an empty container; any other container is
  // opened, with an object's first key read. `want_value` says whether a value comes next.
  base::Status StartValue(std::vector<Frame>& stack, bool& want_value) {
    if (AtEnd()) return std::unexpected(UnexpectedEnd());
    const char c = in_[pos_];
    if (c != '{' && c != '[') {
      PLRAI_TRY(Scalar());
      want_value = false;
      return {};
    }
    if (stack.size() >= kMaxJsonDepth) return base::Fail("exceeded max depth");
    ++pos_;
    SkipSpace();
    if (AtEnd()) return std::unexpected(UnexpectedEnd());
    if (in_[pos_] == (c == '{' ? '}' : ']')) {
      ++pos_;
      want_value = false;
      return {};
    }
    if (c == '[') {
      stack.push_back(Frame::kArray);
      return {};
    }
    stack.push_back(Frame::kObject);
    return ObjectKey();
  }

  // After an element of the innermost container: a comma, with an object's next key, or the
  // container's end.
  base::Status AfterElement(std::vector<Frame>& stack, bool& want_value) {
    if (AtEnd()) return std::unexpected(UnexpectedEnd());
    const char c = in_[pos_];
    const bool in_object = stack.back() == Frame::kObject;
    if (c == ',') {
      ++pos_;
      want_value = true;
      if (!in_object) return {};
      SkipSpace();
      return ObjectKey();
    }
    if (c == (in_object ? '}' : ']')) {
      ++pos_;
      stack.pop_back();
      return {};
    }
    return std::unexpected(InvalidCharacter(
        Byte(), in_object ? "after object key:value pair" : "after array element"));
  }

  bool AtEnd() const { return pos_ >= in_.size(); }
  unsigned char Byte() const { return static_cast<unsigned char>(in_[pos_]); }
  void SkipSpace() {
    while (pos_ < in_.size() && IsJsonSpace(in_[pos_])) ++pos_;
  }

  base::Status ObjectKey() {
    if (AtEnd()) return std::unexpected(UnexpectedEnd());
    if (in_[pos_] != '"') {
      return std::unexpected(
          InvalidCharacter(Byte(), "looking for beginning of object key string"));
    }
    PLRAI_TRY(String());
    SkipSpace();
    if (AtEnd()) return std::unexpected(UnexpectedEnd());
    if (in_[pos_] != ':') return std::unexpected(InvalidCharacter(Byte(), "after object key"));
    ++pos_;
    return {};
  }

  base::Status Scalar() {
    const char c = in_[pos_];
    if (c == '"') return String();
    if (c == '-' || IsDigit(c)) return Number();
    if (c == 't') return Literal("true");
    if (c == 'f') return Literal("false");
    if (c == 'n') return Literal("null");
    return std::unexpected(InvalidCharacter(Byte(), "looking for beginning of value"));
  }

  base::Status String() {
    ++pos_;
    while (true) {
      if (AtEnd()) return std::unexpected(UnexpectedEnd());
      const unsigned char c = Byte();
      ++pos_;
      if (c == '"') return {};
      if (c < 0x20) return std::unexpected(InvalidCharacter(c, "in string literal"));
      if (c != '\\') continue;
      if (AtEnd()) return std::unexpected(UnexpectedEnd());
      const char e = in_[pos_++];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (AtEnd()) return std::unexpected(UnexpectedEnd());
          if (!IsHex(in_[pos_])) {
            return std::unexpected(InvalidCharacter(Byte(), "in \\u hexadecimal character escape"));
          }
          ++pos_;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return std::unexpected(
            InvalidCharacter(static_cast<unsigned char>(e), "in string escape code"));
      }
    }
  }

  base::Status Number() {
    auto digits = [&] {
      while (!AtEnd() && IsDigit(in_[pos_])) ++pos_;
    };
    if (in_[pos_] == '-') {
      ++pos_;
      if (AtEnd()) return std::unexpected(UnexpectedEnd());
      if (!IsDigit(in_[pos_]))
        return std::unexpected(InvalidCharacter(Byte(), "in numeric literal"));
    }
    if (in_[pos_] == '0') {
      ++pos_;
    } else {
      digits();
    }
    if (!AtEnd() && in_[pos_] == '.') {
      ++pos_;
      if (AtEnd()) return std::unexpected(UnexpectedEnd());
      if (!IsDigit(in_[pos_])) {
        return std::unexpected(InvalidCharacter(Byte(), "after decimal point in numeric literal"));
      }
      digits();
    }
    if (!AtEnd() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (!AtEnd() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (AtEnd()) return std::unexpected(UnexpectedEnd());
      if (!IsDigit(in_[pos_])) {
        return std::unexpected(InvalidCharacter(Byte(), "in exponent of numeric literal"));
      }
      digits();
    }
    return {};
  }

  base::Status Literal(std::string_view word) {
    ++pos_;
    for (size_t i = 1; i < word.size(); ++i) {
      if (AtEnd()) return std::unexpected(UnexpectedEnd());
      if (in_[pos_] != word[i]) {
        return std::unexpected(
            InvalidCharacter(Byte(), fmt::format("in literal {} (expecting '{}')", word, word[i])));
      }
      ++pos_;
    }
    return {};
  }

  // After "\u": the code point, a surrogate pair joined, a lone surrogate as U+FFFD.
  void AppendEscapedRune(std::string& out) {
    auto hex4 = [&](size_t at) {
      char32_t r = 0;
      for (const char c : in_.substr(at, 4)) {
        const int digit =
            IsDigit(c) ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        r = r * 16 + static_cast<char32_t>(digit);
      }
      return r;
    };
    char32_t r = hex4(pos_);
    pos_ += 4;
    if (r >= 0xD800 && r < 0xDC00 && pos_ + 6 <= in_.size() && in_[pos_] == '\\' &&
        in_[pos_ + 1] == 'u' && IsHex(in_[pos_ + 2]) && IsHex(in_[pos_ + 3]) &&
        IsHex(in_[pos_ + 4]) && IsHex(in_[pos_ + 5])) {
      const char32_t low = hex4(pos_ + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        pos_ += 6;
        base::AppendUtf8(out, 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00));
        return;
      }
    }
    if (r >= 0xD800 && r < 0xE000) r = 0xFFFD;
    base::AppendUtf8(out, r);
  }

  std::string_view in_;
  size_t pos_ = 0;
};

base::Error TypeMismatch(std::string_view value, std::string_view field, std::string_view type) {
  return base::Error(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", value, field, type));
}

}  // namespace

base::Result<APIError> DecodeAPIError(std::string_view body) {
  JsonReader reader(body);
  PLRAI_TRY(reader.CheckValid());
  APIError record;
  const JsonKind top = reader.PeekKind();
  if (top == JsonKind::kNull) return record;
  if (top != JsonKind::kObject) {
    return std::unexpected(base::Error(
        fmt::format("json: cannot unmarshal {} into value of type APIError", KindName(top))));
  }
  std::optional<base::Error> mismatch;
  reader.Members([&](const std::string& key) {
    const JsonKind kind = reader.PeekKind();
    if (base::EqualFoldAscii(key, "error")) {
      if (kind == JsonKind::kString) {
        record.Error = reader.DecodeString();
        return;
      }
      if (kind != JsonKind::kNull && !mismatch) {
        mismatch = TypeMismatch(KindName(kind), "error", "string");
      }
    } else if (base::EqualFoldAscii(key, "StatusCode")) {
      if (kind == JsonKind::kNumber) {
        const std::string_view text = reader.NumberText();
        if (auto n = base::ParseInt(text, 64)) {
          record.StatusCode = *n;
        } else if (!mismatch) {
          mismatch = TypeMismatch(fmt::format("number {}", text), "StatusCode", "int64");
        }
        return;
      }
      if (kind != JsonKind::kNull && !mismatch) {
        mismatch = TypeMismatch(KindName(kind), "StatusCode", "int64");
      }
    }
    reader.SkipValue();
  });
  if (mismatch) return std::unexpected(std::move(*mismatch));
  return record;
}

}  // namespace plrai::client
