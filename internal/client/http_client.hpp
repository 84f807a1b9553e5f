#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/http/transport.hpp"
#include "internal/logging/json_logger.hpp"
#include "internal/logging/leveled_logger.hpp"

namespace plrai::client {

// How to reach the release tracker. Copied by value.
struct HTTPClientConfig {
  std::string BaseURL;  // request paths are appended to it as text
  std::string Token;    // sent as a bearer token
  base::Nanos RetryWaitMin{0};
  base::Nanos RetryWaitMax{0};
};

// The tracker configuration with the retry waits every deployment uses: 2 s, growing by 2 s per
// attempt (the maximum sits below the minimum, so no random spread is added).
HTTPClientConfig NewReleaseTrackerClientConfig(std::string base_url, std::string token);

// Each attempt, from connecting to the last byte of the answer, and the connect and TLS
// handshake on their own.
inline constexpr std::chrono::seconds kReleaseTrackerAttemptTimeout{5};
inline constexpr std::chrono::seconds kReleaseTrackerConnectTimeout{5};
// Retries after the first attempt.
inline constexpr int kReleaseTrackerRetryMax = 3;
// The tracker's answer-size caps, which the transport enforces per request: a retried answer is
// read only this far (the request's body_limit) before it is thrown away...
inline constexpr size_t kRetryDrainLimit = 4096;
// ...and any answer at most this far (its max_body_bytes), after decompression: success bodies
// are not used and error bodies are short, so anything longer is a body-read error.
inline constexpr size_t kReleaseTrackerMaxBodyBytes = size_t{1} << 20;

// The transport settings of the tracker client: per-attempt and connect limits, no proxy
// whatever the environment says, HTTP/1.1 only, gzip answers undone, no connection kept.
http::TransportOptions ReleaseTrackerTransportOptions();

struct RetryDecision {
  bool retry = false;
  // Kept as the cause of the give-up error; absent for answers that carry no failure (429).
  std::optional<base::Error> cause;
};

// Whether one attempt is worth repeating. `response` is absent when `transport_error` is set.
// Time-outs and 429/5xx answers (but 501) are retried; a refused connection, a failed name
// look-up or a certificate error will not improve by trying again. `now` decides whether the
// context's deadline has passed.
RetryDecision ShouldRetryCall(const base::Context& ctx, const http::Response* response,
                              const base::Error* transport_error, base::SysNanos now);

// The wait before retry number `attempt` + 1 (attempt counted from 0): `min` × (attempt + 1)
// when `max` is not above `min`, else spread by `unit` in [0, 1) between them first.
base::Nanos LinearJitterBackoff(base::Nanos min, base::Nanos max, int attempt, double unit);

// `url` with its whole user information, user name and password alike, replaced by "xxxxx",
// for logs and errors; a URL without a scheme ("ci:pw@host:8080/x") is masked as well.
std::string RedactURL(std::string_view url);

// The release tracker's HTTP client: a retry layer over one transport.
class HTTPClient {
 public:
  struct Settings {
    int retry_max = kReleaseTrackerRetryMax;
    base::Nanos retry_wait_min{0};
    base::Nanos retry_wait_max{0};
  };

  // `clock` must outlive the client; it paces the waits between attempts.
  HTTPClient(std::shared_ptr<http::Transport> transport, base::Clock& clock,
             logging::LeveledLogger logger, Settings settings);

  // Sends `request` with up to `retry_max` retries. Returns the answer for any status that is
  // not retried (below 500 but 429, and 501), with a possible `body_error` the caller must
  // check. Every failure reads `Put "URL": <method> <URL> giving up after N attempt(s): cause`,
  // or the context's error when it finishes during a wait, again behind `Put "URL": `.
  [[nodiscard]] base::Result<http::Response> Do(const base::Context& ctx,
                                                http::Request request) const;

  const Settings& settings() const { return settings_; }

 private:
  [[nodiscard]] base::Result<http::Response> RoundTripWithRetries(const base::Context& ctx,
                                                                  http::Request request) const;
  // The transport has read a retried answer only up to kRetryDrainLimit; a failure of that read
  // is logged before the wait that follows.
  void LogDrainError(const http::Response& response) const;
  // `request` reading an answer the retry layer will throw away only up to kRetryDrainLimit.
  void LimitDrainedAnswers(const base::Context& ctx, http::Request& request) const;
  // The back-off before attempt `i` + 2: its log line, then the sleep; the context's error when it
  // ends the wait.
  [[nodiscard]] base::Status WaitToRetry(const base::Context& ctx, const http::Request& request,
                                         const std::string& url, const http::Response* response,
                                         int i, int remaining) const;

  std::shared_ptr<http::Transport> transport_;
  base::Clock* clock_;
  logging::LeveledLogger logger_;
  Settings settings_;
};

// The process-wide tracker client over libcurl, built on the first call; every later call
// returns that client and ignores its arguments, so the first settings and logger win.
std::shared_ptr<HTTPClient> newHTTPClient(const HTTPClientConfig& cfg, logging::Logger logger);

}  // namespace plrai::client
