#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/aws/api_error.hpp"
#include "internal/aws/credentials.hpp"
#include "internal/aws/endpoints.hpp"
#include "internal/aws/retry.hpp"
#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/http/transport.hpp"

namespace plrai::base {
class Redactor;
}  // namespace plrai::base

namespace plrai::aws {

// What the signed attempts of one service need to know of it beyond its endpoint.
struct SignedService {
  std::string service_id;    // for error texts: "SageMaker"
  std::string signing_name;  // "sagemaker"
  int max_attempts = kDefaultMaxAttempts;
  // Code, message and request ID of an error answer, as the protocol writes them.
  ApiError (*parse_error)(std::string_view service, std::string_view operation,
                          const http::Response& response) = nullptr;
  // Codes the service answers when it asks the caller to wait and try again, besides the
  // standard throttling codes.
  std::vector<std::string> extra_throttling_codes{};
};

// One request as a protocol writes it. The attempts add the endpoint's URL, the User-Agent
// (after these headers), the context, the answer cap of kMaxAnswerBytes and the signature.
struct UnsignedRequest {
  std::string method;
  std::string path;  // below the endpoint's URL, encoded: "/"
  http::Headers headers;
  std::string_view body;  // read while SignedAttempts::Run runs
  // As http::Request::body_limit; unset: the whole answer is kept, up to the cap.
  std::function<size_t(int status)> body_limit{};
};

// The attempts of the signed requests of one client: each one retrieves the credentials, is signed
// afresh and sent through the transport; its failure is classified and retried by the client's
// Retryer, whose quota all the client's calls share. An endpoint or proxy that echoes the request
// could put the session token into any text, so every failure (and whatever the protocol reads
// from an answer through the Redactor it is given) has the session token and the secret key
// redacted.
class SignedAttempts {
 public:
  // Reads a 2xx answer into the caller's result, or fails the attempt (an answer that does not
  // parse, say). Secrets it puts into a text go through `redact`.
  using ReadAnswer =
      std::function<AttemptResult(http::Response& response, const base::Redactor& redact)>;

  // `endpoint` may be an error (no region, say); each call then fails with it and sends nothing.
  SignedAttempts(SignedService service, base::Result<Endpoint> endpoint,
                 std::shared_ptr<http::Transport> transport,
                 std::shared_ptr<CredentialsProvider> credentials, base::Clock& clock,
                 RandomSource random);

  // Sends `request` as `operation` until an answer is read or retrying ends. Failures: the
  // credentials could not be had (the provider's error, unchanged), no answer came after retrying
  // (the transport's error kept as the cause, kind kNoAnswer; kTlsVerification, at the first
  // attempt, when the connection failed verification), the service refused (an error
  // carrying the refusal, with DescribeApiError's text), or `read_answer`'s failure.
  [[nodiscard]] base::Status Run(const base::Context& ctx, std::string_view operation,
                                 const UnsignedRequest& request, const ReadAnswer& read_answer);

 private:
  AttemptResult Attempt(const base::Context& ctx, std::string_view operation,
                        const UnsignedRequest& request, const ReadAnswer& read_answer);
  http::Request NewRequest(const base::Context& ctx, const UnsignedRequest& request) const;
  AttemptFailure NoAnswer(std::string_view operation, base::Error cause,
                          const base::Redactor& redact) const;
  ErrorClass Classify(int status, std::string_view code) const;

  SignedService service_;
  base::Result<Endpoint> endpoint_;
  std::shared_ptr<http::Transport> transport_;
  std::shared_ptr<CredentialsProvider> credentials_;
  base::Clock& clock_;
  Retryer retryer_;
};

}  // namespace plrai::aws
