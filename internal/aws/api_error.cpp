#include "internal/aws/api_error.hpp"

#include <fmt/format.h>

#include "internal/aws/sigv4.hpp"
#include "internal/base/strconv.hpp"

namespace plrai::aws {

std::string DescribeApiError(const ApiError& error) {
  std::string out =
      fmt::format("{} {} failed: HTTP {}", error.service, error.operation, error.status);
  if (!error.request_id.empty()) out += fmt::format(", request ID {}", error.request_id);
  out += ", ";
  out += error.code.empty() ? "no error code" : error.code;
  if (!error.message.empty()) out += ": " + error.message;
  return out;
}

std::string CleanErrorCode(std::string_view raw) {
  raw = raw.substr(0, raw.find(':'));
  if (const size_t hash = raw.rfind('#'); hash != std::string_view::npos) {
    raw.remove_prefix(hash + 1);
  }
  raw = base::Trim(raw, " \t");
  return std::string(raw);
}

std::string Redact(std::string text, std::initializer_list<std::string_view> secrets) {
  constexpr std::string_view kMark = "[redacted]";
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    // As sent in a form body too, where "+/=" are percent-encoded.
    for (const std::string& form : {std::string(secret), sigv4::UriEncode(secret, false)}) {
      for (size_t at = text.find(form); at != std::string::npos;
           at = text.find(form, at + kMark.size())) {
        text.replace(at, form.size(), kMark);
      }
    }
  }
  return text;
}

std::string RequestIdOf(const http::Response& response) {
  if (const std::string* id = response.Header("x-amzn-RequestId")) return *id;
  if (const std::string* id = response.Header("x-amz-request-id")) return *id;
  return {};
}

}  // namespace plrai::aws
