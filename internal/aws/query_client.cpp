#include "internal/aws/query_client.hpp"

#include <fmt/format.h>

#include <pugixml.hpp>
#include <utility>

#include "internal/aws/answer_limits.hpp"
#include "internal/aws/sigv4.hpp"

namespace plrai::aws {
namespace {

class QueryClientImpl : public QueryClient {
 public:
  QueryClientImpl(QueryOptions options, base::Result<Endpoint> endpoint,
                  std::shared_ptr<http::Transport> transport,
                  std::shared_ptr<CredentialsProvider> credentials, base::Clock& clock,
                  RandomSource random)
      : options_(std::move(options)),
        endpoint_(std::move(endpoint)),
        transport_(std::move(transport)),
        credentials_(std::move(credentials)),
        clock_(clock),
        retryer_(options_.max_attempts, clock, std::move(random)) {}

  base::Result<std::string> Call(
      const base::Context& ctx, std::string_view operation,
      const std::vector<std::pair<std::string, std::string>>& parameters) override {
    if (!endpoint_) return base::Fail(endpoint_.error());
    const std::string body = BuildQueryBody(operation, options_.api_version, parameters);
    std::string answer;
    PLRAI_TRY(retryer_.Run(ctx, [&](int) -> AttemptResult {
      PLRAI_ASSIGN_OR_RETURN(answer, Attempt(ctx, operation, body));
      return {};
    }));
    return answer;
  }

 private:
  std::expected<std::string, AttemptFailure> Attempt(const base::Context& ctx,
                                                     std::string_view operation,
                                                     const std::string& body) {
    auto credentials = credentials_->Retrieve(ctx);
    if (!credentials) return std::unexpected(AttemptFailure{std::move(credentials).error()});
    // A peer that echoes the request could put the session token into any text below.
    auto redact = [&](std::string text) {
      return Redact(std::move(text), {credentials->session_token, credentials->secret_access_key});
    };

    http::Request request;
    request.method = "POST";
    request.url = endpoint_->url + "/";
    request.headers = {
        {"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
        {"User-Agent", "plrai"},
    };
    request.body = body;
    request.context = ctx;
    request.max_body_bytes = kMaxAnswerBytes;
    auto signed_ok = sigv4::SignRequest(
        request, *credentials, {endpoint_->signing_region, options_.signing_name}, clock_.Now());
    if (!signed_ok) {
      return std::unexpected(AttemptFailure{base::Error(
          redact(fmt::format("{} {}: endpoint {}: {}", options_.service_id, operation,
                             UrlForDisplay(endpoint_->url), signed_ok.error().message())))});
    }

    auto response = transport_->RoundTrip(request);
    if (response && response->too_large) {
      // The same answer would come again: not worth a retry.
      return std::unexpected(AttemptFailure{base::Error(fmt::format(
          "{} {}: HTTP {} answer from {}: {}", options_.service_id, operation, response->status,
          UrlForDisplay(endpoint_->url), response->body_error->message()))});
    }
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
    if (response->status >= 200 && response->status < 300) return std::move(response->body);

    ApiError error = ParseQueryErrorResponse(options_.service_id, operation, *response);
    const ErrorClass error_class = ClassifyErrorResponse(error.status, error.code);
    return std::unexpected(
        AttemptFailure{RefusalError(std::move(error),
                                    {credentials->session_token, credentials->secret_access_key}),
                       error_class});
  }

  QueryOptions options_;
  base::Result<Endpoint> endpoint_;
  std::shared_ptr<http::Transport> transport_;
  std::shared_ptr<CredentialsProvider> credentials_;
  base::Clock& clock_;
  Retryer retryer_;
};

}  // namespace

std::string BuildQueryBody(std::string_view operation, std::string_view api_version,
                           const std::vector<std::pair<std::string, std::string>>& parameters) {
  std::string body = fmt::format("Action={}&Version={}", sigv4::UriEncode(operation, false),
                                 sigv4::UriEncode(api_version, false));
  for (const auto& [name, value] : parameters) {
    body += fmt::format("&{}={}", sigv4::UriEncode(name, false), sigv4::UriEncode(value, false));
  }
  return body;
}

ApiError ParseQueryErrorResponse(std::string_view service, std::string_view operation,
                                 const http::Response& response) {
  ApiError error;
  error.service = std::string(service);
  error.operation = std::string(operation);
  error.status = response.status;
  error.request_id = RequestIdOf(response);
  pugi::xml_document doc;
  if (doc.load_buffer(response.body.data(), response.body.size())) {
    const pugi::xml_node node = doc.select_node("//Error").node();
    error.code = CleanErrorCode(node.child("Code").text().as_string());
    error.message = node.child("Message").text().as_string();
    if (error.request_id.empty()) {
      error.request_id = doc.select_node("//RequestId").node().text().as_string();
    }
  }
  return error;
}

std::unique_ptr<QueryClient> NewQueryClient(QueryOptions options, base::Result<Endpoint> endpoint,
                                            std::shared_ptr<http::Transport> transport,
                                            std::shared_ptr<CredentialsProvider> credentials,
                                            base::Clock& clock, RandomSource random) {
  return std::make_unique<QueryClientImpl>(std::move(options), std::move(endpoint),
                                           std::move(transport), std::move(credentials), clock,
                                           std::move(random));
}

}  // namespace plrai::aws
