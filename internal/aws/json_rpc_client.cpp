#include "internal/aws/json_rpc_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "internal/aws/answer_limits.hpp"
#include "internal/aws/redactor.hpp"
#include "internal/aws/sigv4.hpp"

namespace plrai::aws {
namespace {

const std::string* FindString(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// "parse error 101 at line 2, column 7": `byte`, the parser's count of the bytes it read, as a
// line and a column of `body`.
std::string WhereParsingStopped(std::string_view body, int id, size_t byte) {
  const std::string_view read = body.substr(0, std::min(byte, body.size()));
  const size_t line_start = read.rfind('\n') + 1;  // 0 when there is no line break
  return fmt::format("parse error {} at line {}, column {}", id,
                     std::count(read.begin(), read.end(), '\n') + 1,
                     std::max(byte, line_start) - line_start);
}

class JsonRpcClientImpl : public JsonRpcClient {
 public:
  JsonRpcClientImpl(JsonRpcOptions options, base::Result<Endpoint> endpoint,
                    std::shared_ptr<http::Transport> transport,
                    std::shared_ptr<CredentialsProvider> credentials, base::Clock& clock,
                    RandomSource random)
      : options_(std::move(options)),
        endpoint_(std::move(endpoint)),
        transport_(std::move(transport)),
        credentials_(std::move(credentials)),
        clock_(clock),
        retryer_(options_.max_attempts, clock, std::move(random)) {}

  base::Result<nlohmann::json> Call(const base::Context& ctx, std::string_view operation,
                                    std::string body) override {
    if (!endpoint_) return base::Fail(endpoint_.error());
    nlohmann::json answer;
    PLRAI_TRY(retryer_.Run(ctx, [&](int) -> AttemptResult {
      PLRAI_ASSIGN_OR_RETURN(answer, Attempt(ctx, operation, body));
      return {};
    }));
    return answer;
  }

 private:
  using AttemptAnswer = std::expected<nlohmann::json, AttemptFailure>;

  AttemptAnswer Attempt(const base::Context& ctx, std::string_view operation,
                        const std::string& body) {
    auto credentials = credentials_->Retrieve(ctx);
    if (!credentials) return std::unexpected(AttemptFailure{std::move(credentials).error()});
    // An endpoint or proxy that echoes the request could put the session token (sent as
    // X-Amz-Security-Token) into any text below; the secret key is redacted too, though it is
    // never sent.
    const Redactor redact({credentials->session_token, credentials->secret_access_key});

    http::Request request = NewRequest(ctx, operation, body);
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
      return std::unexpected(NoAnswer(operation, std::move(cause), redact));
    }
    if (response->status >= 200 && response->status < 300) {
      return ParseAnswer(operation, *response, redact);
    }
    ApiError error = ParseJsonErrorResponse(options_.service_id, operation, *response);
    const ErrorClass error_class = ClassifyErrorResponse(error.status, error.code);
    return std::unexpected(
        AttemptFailure{RefusalError(std::move(error),
                                    {credentials->session_token, credentials->secret_access_key}),
                       error_class});
  }

  // The request of one attempt, before it is signed.
  http::Request NewRequest(const base::Context& ctx, std::string_view operation,
                           const std::string& body) const {
    http::Request request;
    request.method = "POST";
    request.url = endpoint_->url + "/";
    request.headers = {
        {"Content-Type", "application/x-amz-json-1.1"},
        {"X-Amz-Target", fmt::format("{}.{}", options_.target_prefix, operation)},
        {"User-Agent", "plrai"},
    };
    request.body = body;
    request.context = ctx;
    request.max_body_bytes = kMaxAnswerBytes;
    return request;
  }

  AttemptFailure NoAnswer(std::string_view operation, base::Error cause,
                          const Redactor& redact) const {
    const bool timeout = cause.Is(base::ErrorKind::kTimeout);
    std::string prefix = fmt::format("{} {}: no answer from {}: ", options_.service_id, operation,
                                     UrlForDisplay(endpoint_->url));
    // A cause whose text has to change is replaced by one with the redacted text and the kind it
    // answers to, so callers can still tell a timeout or a cancellation.
    if (std::string redacted = redact(cause.message()); redacted != cause.message()) {
      cause = base::Error(std::move(redacted), cause.KindInChain());
    }
    base::Error error =
        base::Error::Wrap(std::move(prefix), std::move(cause), base::ErrorKind::kNoAnswer);
    return AttemptFailure{std::move(error), ErrorClass::kTransient, timeout};
  }

  // A 2xx answer's body: null when it is empty.
  AttemptAnswer ParseAnswer(std::string_view operation, const http::Response& response,
                            const Redactor& redact) const {
    if (response.body.empty()) return nlohmann::json();
    try {
      return nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::parse_error& e) {
      // Only where the parser stopped is told: its own text quotes the bytes it read last, which
      // for an answer cut short inside an echoed token are the token's start, a piece too short
      // to be redacted.
      return std::unexpected(AttemptFailure{base::Error(redact(
          fmt::format("{} {}: HTTP {} answer is not JSON: {}", options_.service_id, operation,
                      response.status, WhereParsingStopped(response.body, e.id, e.byte))))});
    }
  }

  JsonRpcOptions options_;
  base::Result<Endpoint> endpoint_;
  std::shared_ptr<http::Transport> transport_;
  std::shared_ptr<CredentialsProvider> credentials_;
  base::Clock& clock_;
  Retryer retryer_;
};

}  // namespace

ApiError ParseJsonErrorResponse(std::string_view service, std::string_view operation,
                                const http::Response& response) {
  ApiError error = RefusalOf(service, operation, response);
  nlohmann::json body;
  try {
    if (!response.body.empty()) body = nlohmann::json::parse(response.body);
  } catch (const nlohmann::json::exception&) {
    body = nullptr;  // a proxy's HTML page, say: the status is all there is
  }
  if (const std::string* type = response.Header("x-amzn-ErrorType"); type && !type->empty()) {
    error.code = CleanErrorCode(*type);
  } else if (const std::string* code = FindString(body, "code")) {
    error.code = CleanErrorCode(*code);
  } else if (const std::string* type2 = FindString(body, "__type")) {
    error.code = CleanErrorCode(*type2);
  }
  if (const std::string* message = FindString(body, "message")) {
    error.message = *message;
  } else if (const std::string* message2 = FindString(body, "Message")) {
    error.message = *message2;
  }
  return error;
}

std::unique_ptr<JsonRpcClient> NewJsonRpcClient(JsonRpcOptions options,
                                                base::Result<Endpoint> endpoint,
                                                std::shared_ptr<http::Transport> transport,
                                                std::shared_ptr<CredentialsProvider> credentials,
                                                base::Clock& clock, RandomSource random) {
  return std::make_unique<JsonRpcClientImpl>(std::move(options), std::move(endpoint),
                                             std::move(transport), std::move(credentials), clock,
                                             std::move(random));
}

}  // namespace plrai::aws
