#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/base/error.hpp"

namespace plrai::aws {

// Pieces of a secret this long or longer are redacted wherever they appear.
inline constexpr size_t kMinSecretPiece = 16;

// `text` with each non-empty secret, as written or percent-encoded as a form body carries it,
// replaced by "[redacted]": every occurrence of the whole value, and every piece of it of
// kMinSecretPiece characters or more, so that an answer or a failure that echoes the request,
// or part of it, cannot carry a token or key into a log. Adjacent pieces become one mark.
std::string Redact(std::string text, std::initializer_list<std::string_view> secrets);

// Redact for secrets known once and applied to many texts: the pieces are worked out when it is
// made, so each text costs one pass over it.
class Redactor {
 public:
  explicit Redactor(const std::vector<std::string_view>& secrets);
  [[nodiscard]] std::string operator()(std::string text) const;
  // The error with its text and its refusal's fields redacted; kind and cause are kept (a
  // cause's own text is not written once it is wrapped).
  [[nodiscard]] base::Error operator()(const base::Error& error) const;

 private:
  std::vector<std::string> short_forms_;  // found whole
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view piece) const { return std::hash<std::string_view>{}(piece); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> windows_;
};

}  // namespace plrai::aws
