#include "internal/client/http_client.hpp"

#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/base/random.hpp"
#include "internal/base/strconv.hpp"
#include "internal/http/curl_transport.hpp"
#include "internal/http/url.hpp"

namespace plrai::client {
namespace {

using namespace std::chrono_literals;

// "PUT" reads "Put" in the outer client's errors.
std::string OperationName(std::string_view method) {
  std::string op = base::AsciiLower(method);
  if (!op.empty()) op[0] = method[0];
  return op;
}

}  // namespace

HTTPClientConfig NewReleaseTrackerClientConfig(std::string base_url, std::string token) {
  return HTTPClientConfig{
      .BaseURL = std::move(base_url),
      .Token = std::move(token),
      .RetryWaitMin = 2s,
      .RetryWaitMax = 200ms,
  };
}

http::TransportOptions ReleaseTrackerTransportOptions() {
  http::TransportOptions options;
  options.connect_timeout = kReleaseTrackerConnectTimeout;
  options.request_timeout = kReleaseTrackerAttemptTimeout;
  options.proxy_from_environment = false;
  options.http1_only = true;
  options.accept_gzip = true;
  // Every request asks the server to close its connection, so nothing is worth keeping.
  options.reuse_connections = false;
  return options;
}

RetryDecision ShouldRetryCall(const base::Context& ctx, const http::Response* response,
                              const base::Error* transport_error, base::SysNanos now) {
  if (transport_error != nullptr) {
    return RetryDecision{.retry = transport_error->Is(base::ErrorKind::kTimeout),
                         .cause = *transport_error};
  }
  if (std::optional<base::Error> done = ctx.ErrAt(now)) {
    return RetryDecision{.retry = done->Is(base::ErrorKind::kDeadlineExceeded),
                         .cause = std::move(done)};
  }
  const int status = response != nullptr ? response->status : 0;
  const std::string status_text = response != nullptr ? response->status_text : "";
  if (status == 429) return RetryDecision{.retry = true, .cause = std::nullopt};
  if (status == 0 || (status >= 500 && status != 501)) {
    return RetryDecision{
        .retry = true,
        .cause = base::Error(fmt::format("unexpected http status code {}", status_text))};
  }
  return RetryDecision{.retry = false, .cause = std::nullopt};
}

base::Nanos LinearJitterBackoff(base::Nanos min, base::Nanos max, int attempt, double unit) {
  const int64_t factor = static_cast<int64_t>(attempt) + 1;
  if (max <= min) return min * factor;
  const auto spread = static_cast<double>((max - min).count()) * unit;
  return (min + base::Nanos(static_cast<int64_t>(spread))) * factor;
}

std::string RedactURL(std::string_view url) {
  const std::optional<http::UserInfoSpan> user_info = http::FindUserInfo(url);
  if (!user_info) return std::string(url);
  // The whole of it: a token given as the user name ("https://TOKEN@host") is as secret as a
  // password.
  return fmt::format("{}xxxxx{}", url.substr(0, user_info->begin), url.substr(user_info->at));
}

HTTPClient::HTTPClient(std::shared_ptr<http::Transport> transport, base::Clock& clock,
                       logging::LeveledLogger logger, Settings settings)
    : transport_(std::move(transport)),
      clock_(&clock),
      logger_(std::move(logger)),
      settings_(settings) {}

base::Result<http::Response> HTTPClient::Do(const base::Context& ctx, http::Request request) const {
  const std::string op = OperationName(request.method);
  const std::string url = RedactURL(request.url);
  auto response = RoundTripWithRetries(ctx, std::move(request));
  if (!response) {
    return std::unexpected(base::Error::Wrap(fmt::format("{} {}: ", op, base::Quote(url)),
                                             std::move(response).error()));
  }
  return response;
}

void HTTPClient::LogDrainError(const http::Response& response) const {
  if (response.body_error) {
    logger_.Error("error reading response body", {"error", *response.body_error});
  }
}

void HTTPClient::LimitDrainedAnswers(const base::Context& ctx, http::Request& request) const {
  // Whether an answer will be thrown away is known from the status alone once the headers are in:
  // the decision for a status does not depend on the body.
  auto caller_limit = std::move(request.body_limit);
  request.body_limit = [this, &ctx, caller_limit](int status) -> size_t {
    http::Response probe;
    probe.status = status;
    RetryDecision decision = ShouldRetryCall(ctx, &probe, nullptr, clock_->Now());
    if (decision.retry || decision.cause) return kRetryDrainLimit;
    return caller_limit ? caller_limit(status) : std::numeric_limits<size_t>::max();
  };
}

base::Status HTTPClient::WaitToRetry(const base::Context& ctx, const http::Request& request,
                                     const std::string& url, const http::Response* response, int i,
                                     int remaining) const {
  if (response) LogDrainError(*response);
  double unit = 0;
  if (settings_.retry_wait_max > settings_.retry_wait_min) unit = base::RandomUnit().value_or(0);
  const base::Nanos wait =
      LinearJitterBackoff(settings_.retry_wait_min, settings_.retry_wait_max, i, unit);
  std::string description = fmt::format("{} {}", request.method, url);
  if (response) description = fmt::format("{} (status: {})", description, response->status);
  logger_.Debug("retrying request",
                {"request", description, "timeout", wait, "remaining", remaining});

  // A cancellation ends the wait at once, a deadline inside it at the deadline (the clock's
  // Sleep waits on the context).
  PLRAI_TRY(clock_->Sleep(ctx, wait));
  if (std::optional<base::Error> done = ctx.ErrAt(clock_->Now())) {
    return std::unexpected(std::move(*done));
  }
  return {};
}

base::Result<http::Response> HTTPClient::RoundTripWithRetries(const base::Context& ctx,
                                                              http::Request request) const {
  const std::string url = RedactURL(request.url);
  logger_.Debug("performing request", {"method", request.method, "url", url});
  LimitDrainedAnswers(ctx, request);

  std::optional<http::Response> response;
  std::optional<base::Error> transport_error;
  RetryDecision decision;
  int i = 0;  // attempts so far, less one
  for (;; ++i) {
    response.reset();
    transport_error.reset();
    if (auto sent = transport_->RoundTrip(request)) {
      response = std::move(sent).value();
    } else {
      transport_error = std::move(sent).error();
    }
    decision = ShouldRetryCall(ctx, response ? &*response : nullptr,
                               transport_error ? &*transport_error : nullptr, clock_->Now());
    if (transport_error) {
      logger_.Error("request failed",
                    {"error", *transport_error, "method", request.method, "url", url});
    }
    if (!decision.retry) break;
    const int remaining = settings_.retry_max - i;
    if (remaining < 1) break;
    PLRAI_TRY(WaitToRetry(ctx, request, url, response ? &*response : nullptr, i, remaining));
  }

  if (!transport_error && !decision.cause && !decision.retry) return std::move(*response);

  // The last answer's head was read and its connection closed by the transport; a failed read
  // is logged only before a wait, so giving up adds no record of its own.
  std::optional<base::Error> cause = std::move(decision.cause);
  if (!cause) cause = std::move(transport_error);
  std::string text = fmt::format("{} {} giving up after {} attempt(s)", request.method, url, i + 1);
  if (!cause) return std::unexpected(base::Error(std::move(text)));
  return std::unexpected(base::Error::Wrap(text + ": ", std::move(*cause)));
}

std::shared_ptr<HTTPClient> newHTTPClient(const HTTPClientConfig& cfg, logging::Logger logger) {
  static std::once_flag once;
  static std::shared_ptr<HTTPClient> client;
  std::call_once(once, [&] {
    std::shared_ptr<http::Transport> transport =
        http::NewCurlTransport(ReleaseTrackerTransportOptions());
    client = std::make_shared<HTTPClient>(std::move(transport), base::RealClock(),
                                          logging::LeveledLogger(std::move(logger)),
                                          HTTPClient::Settings{.retry_max = kReleaseTrackerRetryMax,
                                                               .retry_wait_min = cfg.RetryWaitMin,
                                                               .retry_wait_max = cfg.RetryWaitMax});
  });
  return client;
}

}  // namespace plrai::client
