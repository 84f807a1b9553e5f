#include "internal/aws/signed_attempts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "internal/aws/answer_limits.hpp"
#include "internal/aws/sigv4.hpp"
#include "internal/base/redactor.hpp"

namespace plrai::aws {

SignedAttempts::SignedAttempts(SignedService service, base::Result<Endpoint> endpoint,
                               std::shared_ptr<http::Transport> transport,
                               std::shared_ptr<CredentialsProvider> credentials, base::Clock& clock,
                               RandomSource random)
    : service_(std::move(service)),
      endpoint_(std::move(endpoint)),
      transport_(std::move(transport)),
      credentials_(std::move(credentials)),
      clock_(clock),
      retryer_(service_.max_attempts, clock, std::move(random)) {}

base::Status SignedAttempts::Run(const base::Context& ctx, std::string_view operation,
                                 const UnsignedRequest& request, const ReadAnswer& read_answer) {
  if (!endpoint_) return base::Fail(endpoint_.error());
  return retryer_.Run(ctx, [&](int) { return Attempt(ctx, operation, request, read_answer); });
}

AttemptResult SignedAttempts::Attempt(const base::Context& ctx, std::string_view operation,
                                      const UnsignedRequest& unsigned_request,
                                      const ReadAnswer& read_answer) {
  auto credentials = credentials_->Retrieve(ctx);
  if (!credentials) return std::unexpected(AttemptFailure{std::move(credentials).error()});
  // The session token is sent as X-Amz-Security-Token; the secret key is redacted too, though it
  // is never sent.
  const base::Redactor redact({credentials->session_token, credentials->secret_access_key});

  http::Request request = NewRequest(ctx, unsigned_request);
  auto signed_ok = sigv4::SignRequest(
      request, *credentials, {endpoint_->signing_region, service_.signing_name}, clock_.Now());
  if (!signed_ok) {
    return std::unexpected(AttemptFailure{base::Error(
        redact(fmt::format("{} {}: endpoint {}: {}", service_.service_id, operation,
                           UrlForDisplay(endpoint_->url), signed_ok.error().message())))});
  }

  auto response = transport_->RoundTrip(request);
  if (response && response->too_large) {
    // The same answer would come again: not worth a retry.
    return std::unexpected(AttemptFailure{base::Error(fmt::format(
        "{} {}: HTTP {} answer from {}: {}", service_.service_id, operation, response->status,
        UrlForDisplay(endpoint_->url), response->body_error->message()))});
  }
  if (!response || response->body_error) {
    base::Error cause = response ? *response->body_error : std::move(response).error();
    return std::unexpected(NoAnswer(operation, std::move(cause), redact));
  }
  if (response->status >= 200 && response->status < 300) return read_answer(*response, redact);

  ApiError error = service_.parse_error(service_.service_id, operation, *response);
  const ErrorClass error_class = Classify(error.status, error.code);
  return std::unexpected(AttemptFailure{
      RefusalError(std::move(error), {credentials->session_token, credentials->secret_access_key}),
      error_class});
}

// The request of one attempt, before it is signed.
http::Request SignedAttempts::NewRequest(const base::Context& ctx,
                                         const UnsignedRequest& unsigned_request) const {
  http::Request request;
  request.method = unsigned_request.method;
  request.url = endpoint_->url + unsigned_request.path;
  request.headers = unsigned_request.headers;
  request.headers.emplace_back("User-Agent", "plrai");
  request.body = unsigned_request.body;
  request.context = ctx;
  request.body_limit = unsigned_request.body_limit;
  request.max_body_bytes = kMaxAnswerBytes;
  return request;
}

AttemptFailure SignedAttempts::NoAnswer(std::string_view operation, base::Error cause,
                                        const base::Redactor& redact) const {
  const bool timeout = cause.Is(base::ErrorKind::kTimeout);
  const bool unverified = cause.Is(base::ErrorKind::kTlsVerification);
  // A cause whose text has to change is replaced by one with the redacted text and the kind it
  // answers to, so callers can still tell a timeout or a cancellation.
  if (std::string redacted = redact(cause.message()); redacted != cause.message()) {
    cause = base::Error(std::move(redacted), cause.KindInChain());
  }
  const std::string url = UrlForDisplay(endpoint_->url);
  if (unverified) {
    // Nothing was sent, and the next handshake would fail the same way: reported at once, and
    // never taken for a lost answer that a re-run might find carried out.
    return AttemptFailure{
        base::Error::Wrap(fmt::format("{} {}: cannot verify the TLS connection to {}: ",
                                      service_.service_id, operation, url),
                          std::move(cause), base::ErrorKind::kTlsVerification),
        ErrorClass::kTerminal};
  }
  base::Error error = base::Error::Wrap(
      fmt::format("{} {}: no answer from {}: ", service_.service_id, operation, url),
      std::move(cause), base::ErrorKind::kNoAnswer);
  return AttemptFailure{std::move(error), ErrorClass::kTransient, timeout};
}

ErrorClass SignedAttempts::Classify(int status, std::string_view code) const {
  const auto& extra = service_.extra_throttling_codes;
  if (std::find(extra.begin(), extra.end(), code) != extra.end()) return ErrorClass::kThrottling;
  return ClassifyErrorResponse(status, code);
}

}  // namespace plrai::aws
