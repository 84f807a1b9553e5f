#include "internal/aws/rest_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "internal/aws/answer_limits.hpp"
#include "internal/aws/api_error.hpp"
#include "internal/aws/json_rpc_client.hpp"
#include "internal/aws/redactor.hpp"
#include "internal/aws/sigv4.hpp"

namespace plrai::aws {
namespace {

class RestClientImpl : public RestClient {
 public:
  RestClientImpl(RestOptions options, base::Result<Endpoint> endpoint,
                 std::shared_ptr<http::Transport> transport,
                 std::shared_ptr<CredentialsProvider> credentials, base::Clock& clock,
                 RandomSource random)
      : options_(std::move(options)),
        endpoint_(std::move(endpoint)),
        transport_(std::move(transport)),
        credentials_(std::move(credentials)),
        clock_(clock),
        retryer_(options_.max_attempts, clock, std::move(random)) {}

  base::Result<RestAnswer> Call(const base::Context& ctx, std::string_view operation,
                                const RestRequest& request) override {
    if (!endpoint_) return base::Fail(endpoint_.error());
    RestAnswer answer;
    PLRAI_TRY(retryer_.Run(ctx, [&](int) -> AttemptResult {
      PLRAI_ASSIGN_OR_RETURN(answer, Attempt(ctx, operation, request));
      return {};
    }));
    return answer;
  }

 private:
  ErrorClass Classify(int status, std::string_view code) const {
    const auto& extra = options_.extra_throttling_codes;
    if (std::find(extra.begin(), extra.end(), code) != extra.end()) return ErrorClass::kThrottling;
    return ClassifyErrorResponse(status, code);
  }

  std::expected<RestAnswer, AttemptFailure> Attempt(const base::Context& ctx,
                                                    std::string_view operation,
                                                    const RestRequest& rest) {
    auto credentials = credentials_->Retrieve(ctx);
    if (!credentials) return std::unexpected(AttemptFailure{std::move(credentials).error()});
    const Redactor redact({credentials->session_token, credentials->secret_access_key});

    http::Request request;
    request.method = rest.method;
    request.url = endpoint_->url + rest.path;
    request.headers = rest.headers;
    request.headers.emplace_back("User-Agent", "plrai");
    request.body = rest.body;
    request.context = ctx;
    // Reading stops quietly after what the caller keeps; an error answer is short anyway.
    const size_t keep = std::min(options_.keep_body_bytes, kMaxAnswerBytes);
    request.body_limit = [keep](int) { return keep; };
    request.max_body_bytes = kMaxAnswerBytes;
    auto signed_ok = sigv4::SignRequest(
        request, *credentials, {endpoint_->signing_region, options_.signing_name}, clock_.Now());
    if (!signed_ok) {
      return std::unexpected(AttemptFailure{base::Error(
          redact(fmt::format("{} {}: endpoint {}: {}", options_.service_id, operation,
                             UrlForDisplay(endpoint_->url), signed_ok.error().message())))});
    }

    auto response = transport_->RoundTrip(request);
    if (!response || response->body_error) {
      base::Error cause = response ? *response->body_error : std::move(response).error();
      const bool timeout = cause.Is(base::ErrorKind::kTimeout);
      std::string prefix = fmt::format("{} {}: no answer from {}: ", options_.service_id, operation,
                                       UrlForDisplay(endpoint_->url));
      if (std::string redacted = redact(cause.message()); redacted != cause.message()) {
        cause = base::Error(std::move(redacted), cause.KindInChain());
      }
      base::Error error =
          base::Error::Wrap(std::move(prefix), std::move(cause), base::ErrorKind::kNoAnswer);
      return std::unexpected(AttemptFailure{std::move(error), ErrorClass::kTransient, timeout});
    }

    if (response->status >= 200 && response->status < 300) {
      return RestAnswer{response->status, std::move(response->headers),
                        redact(std::move(response->body)), response->truncated};
    }
    // REST-JSON services name the error as JSON 1.1 ones do: x-amzn-ErrorType, then the body.
    ApiError error = ParseJsonErrorResponse(options_.service_id, operation, *response);
    const ErrorClass error_class = Classify(error.status, error.code);
    return std::unexpected(
        AttemptFailure{RefusalError(std::move(error),
                                    {credentials->session_token, credentials->secret_access_key}),
                       error_class});
  }

  RestOptions options_;
  base::Result<Endpoint> endpoint_;
  std::shared_ptr<http::Transport> transport_;
  std::shared_ptr<CredentialsProvider> credentials_;
  base::Clock& clock_;
  Retryer retryer_;
};

}  // namespace

std::unique_ptr<RestClient> NewRestClient(RestOptions options, base::Result<Endpoint> endpoint,
                                          std::shared_ptr<http::Transport> transport,
                                          std::shared_ptr<CredentialsProvider> credentials,
                                          base::Clock& clock, RandomSource random) {
  return std::make_unique<RestClientImpl>(std::move(options), std::move(endpoint),
                                          std::move(transport), std::move(credentials), clock,
                                          std::move(random));
}

}  // namespace plrai::aws
