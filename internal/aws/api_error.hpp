#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/base/error.hpp"
#include "internal/http/transport.hpp"

namespace plrai::aws {

// An error answer of an AWS service, with what a CI log needs to say what to fix: the service
// and operation ("SageMaker", "CreateEndpoint"), the status, the request ID (empty when the
// service sent none), the cleaned code ("ValidationException"; empty when none could be read)
// and the message.
using ApiError = base::ServiceRefusal;

// "SageMaker CreateEndpoint failed: HTTP 400, request ID 1d2e..., ValidationException: Could
// not find endpoint configuration \"x\"." Parts the service did not send are left out.
std::string DescribeApiError(const ApiError& error);

// An error code as the service wrote it, reduced to its name: cut at the first ":", keep what
// follows a "#" ("aws.sagemaker#ValidationException:http://..." -> "ValidationException"), and
// end it at the first character that no AWS error code holds (anything but letters, digits,
// "." and "_"), so that an answer cannot put spaces, quotes or line breaks into a log.
std::string CleanErrorCode(std::string_view raw);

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

// The error of a refused request: DescribeApiError's text with `secrets` redacted (as Redact
// does), carrying the refusal with the same secrets redacted from each of its fields.
base::Error RefusalError(ApiError refusal, std::initializer_list<std::string_view> secrets);

// The request ID AWS put in the answer's x-amzn-RequestId (or x-amz-request-id) header.
std::string RequestIdOf(const http::Response& response);

// The refusal of an error answer as far as its status and headers tell it; each protocol reads the
// code and the message from the body.
ApiError RefusalOf(std::string_view service, std::string_view operation,
                   const http::Response& response);

}  // namespace plrai::aws
