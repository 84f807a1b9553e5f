#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.hpp"
#include "internal/base/error.hpp"

namespace plrai::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of header `name` in `headers`, compared without case, or nullptr.
const std::string* FindHeader(const Headers& headers, std::string_view name);

// The body size a request accepts unless it says otherwise; CurlTransport enforces whichever a
// request carries. The clients above set their own, one home per layer: kMaxAnswerBytes in
// internal/aws/answer_limits.hpp for AWS answers, kReleaseTrackerMaxBodyBytes (and the
// kRetryDrainLimit of a retried answer) in internal/client/http_client.hpp for the tracker's.
inline constexpr size_t kDefaultMaxBodyBytes = size_t{1} << 20;

struct Request {
  std::string method;  // "POST", "PUT", ...
  std::string url;
  Headers headers;  // sent in this order, names as written
  std::string body;
  // Called once the status line and headers are in, with the status code: how many body bytes
  // to keep. Reading stops quietly at that many bytes (the answer is then `truncated`), unless
  // `max_body_bytes` is reached first. Unset: keep the whole body.
  std::function<size_t(int status)> body_limit;
  // When it ends (cancelled, or past its deadline), the transfer is abandoned within about a
  // second and RoundTrip returns the context's error.
  base::Context context = base::Context::Background();
  // The longest answer body accepted, counted after decompression, so that neither an endless
  // body nor a small gzip body that unpacks to gigabytes can exhaust memory. Reading stops at
  // the limit; the answer then carries a `body_error` and is `too_large`.
  size_t max_body_bytes = kDefaultMaxBodyBytes;
};

struct Response {
  int status = 0;
  // Code and reason phrase as the server sent them, "503 Service Unavailable"; the final answer's
  // after any 1xx interim ones, as are the headers.
  std::string status_text;
  Headers headers;         // as received; look names up with Header(), which ignores case
  std::string body;        // decoded when the server compressed it
  bool truncated = false;  // body_limit stopped the read
  bool too_large = false;  // the body went past max_body_bytes; body_error says so
  // Set when the headers arrived but reading the body failed (for instance the request's time
  // limit ran out mid-body, or the body was too large). The caller decides what that means; the
  // answer is still returned.
  //
  // A status line whose code is below 100 ("000") is refused by libcurl before its headers are
  // read: it gives status 0, status_text "000", no headers or body, and a body_error.
  std::optional<base::Error> body_error;

  // The first value of header `name` (case-insensitive), or nullptr.
  const std::string* Header(std::string_view name) const;
};

struct TransportOptions {
  std::chrono::milliseconds connect_timeout{5000};  // TCP connect and TLS handshake
  std::chrono::milliseconds request_timeout{5000};  // one attempt, from connecting to the last byte
  // false: never use a proxy, whatever HTTPS_PROXY and friends say.
  // true: honour HTTPS_PROXY/https_proxy, http_proxy, ALL_PROXY/all_proxy and NO_PROXY/no_proxy
  // as curl does; HTTP_PROXY in capitals is ignored, since CGI servers set it from a request's
  // "Proxy:" header.
  bool proxy_from_environment = false;
  std::string ca_bundle;  // PEM file of trusted roots; empty: the system's
  // For the error of a failed verification: the setting that named ca_bundle ("AWS_CA_BUNDLE"),
  // or, with the system's roots, the one that could name a bundle. Empty: there is none.
  std::string ca_bundle_setting;
  bool http1_only = true;
  bool accept_gzip = true;  // offer gzip and undo it transparently
  bool reuse_connections = true;
};

// Sends one request and waits for the whole answer. A failure to get an answer at all
// (refused, name look-up, TLS, time-out before the headers) is an error; a time-out carries
// ErrorKind::kTimeout and a certificate or CA bundle that fails verification
// ErrorKind::kTlsVerification (its text then says what to change), so retry policies can tell
// them apart.
class Transport {
 public:
  virtual ~Transport() = default;
  [[nodiscard]] virtual base::Result<Response> RoundTrip(const Request& request) = 0;
};

}  // namespace plrai::http
