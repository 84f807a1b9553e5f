#include "internal/aws/json_rpc_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "internal/aws/signed_attempts.hpp"
#include "internal/base/redactor.hpp"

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
        attempts_({options_.service_id, options_.signing_name, options_.max_attempts,
                   ParseJsonErrorResponse},
                  std::move(endpoint), std::move(transport), std::move(credentials), clock,
                  std::move(random)) {}

  base::Result<nlohmann::json> Call(const base::Context& ctx, std::string_view operation,
                                    std::string body) override {
    const UnsignedRequest request{
        "POST",
        "/",
        {
            {"Content-Type", "application/x-amz-json-1.1"},
            {"X-Amz-Target", fmt::format("{}.{}", options_.target_prefix, operation)},
        },
        body,
    };
    nlohmann::json answer;
    PLRAI_TRY(
        attempts_.Run(ctx, operation, request,
                      [&](http::Response& response, const base::Redactor& redact) -> AttemptResult {
                        PLRAI_ASSIGN_OR_RETURN(answer, ParseAnswer(operation, response, redact));
                        return {};
                      }));
    return answer;
  }

 private:
  // A 2xx answer's body: null when it is empty.
  std::expected<nlohmann::json, AttemptFailure> ParseAnswer(std::string_view operation,
                                                            const http::Response& response,
                                                            const base::Redactor& redact) const {
    if (response.body.empty()) return nlohmann::json();
    try {
      // A peer may echo the credentials in any member, and an answer's strings reach the log
      // lines (an ARN, a FailureReason), so they are redacted as error texts are.
      nlohmann::json parsed = nlohmann::json::parse(response.body);
      redact.RedactStrings(parsed);
      return parsed;
    } catch (const nlohmann::json::parse_error& e) {
      // Only where the parser stopped is told: its own text quotes the bytes it read last, which
      // for an answer cut short inside an echoed token are the token's start, a piece too short
      // to be redacted.
      return std::unexpected(AttemptFailure{base::Error(redact(
          fmt::format("{} {}: HTTP {} answer is not JSON: {}", options_.service_id, operation,
                      response.status, WhereParsingStopped(response.body, e.id, e.byte))))});
    } catch (const nlohmann::json::exception&) {
      // Well-formed, but with a number beyond what a double holds ("1e888"): as unreadable as
      // a body that is not JSON, and a failure of this answer rather than of the process.
      return std::unexpected(AttemptFailure{base::Error(
          fmt::format("{} {}: HTTP {} answer is not JSON this client can read: a number in it is "
                      "out of range",
                      options_.service_id, operation, response.status))});
    }
  }

  JsonRpcOptions options_;
  SignedAttempts attempts_;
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
