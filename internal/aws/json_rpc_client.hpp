#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/aws/api_error.hpp"
#include "internal/aws/credentials.hpp"
#include "internal/aws/endpoints.hpp"
#include "internal/aws/retry.hpp"
#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/http/transport.hpp"

namespace plrai::aws {

// A client of one AWS JSON 1.1 service; abstract so the SageMaker gateway can be tested with a
// fake that records the bodies it is given.
class JsonRpcClient {
 public:
  virtual ~JsonRpcClient() = default;
  // Sends `body`, a JSON object, as `operation` and returns the parsed answer (null for an empty
  // body). Failures: the credentials could not be had (the provider's error, unchanged), no
  // answer came after retrying (the transport's error kept as the cause), or the service
  // answered with an error (DescribeApiError's text). No error text holds the session token or
  // the secret key, even when the answer echoes the request.
  [[nodiscard]] virtual base::Result<nlohmann::json> Call(const base::Context& ctx,
                                                          std::string_view operation,
                                                          std::string body) = 0;
};

struct JsonRpcOptions {
  std::string service_id;     // for error texts: "SageMaker"
  std::string target_prefix;  // X-Amz-Target is "<prefix>.<operation>": "SageMaker"
  std::string signing_name;   // "sagemaker"
  int max_attempts = kDefaultMaxAttempts;
};

// The pieces of one JSON 1.1 answer that the client reads; pure, for tests.
ApiError ParseJsonErrorResponse(std::string_view service, std::string_view operation,
                                const http::Response& response);

// `endpoint` may be an error (no region, say); each call then fails with it and sends nothing.
// The transport may be shared with other clients; requests are retried by the client's own
// Retryer, up to the options' max_attempts, with the sleeps through `clock`.
std::unique_ptr<JsonRpcClient> NewJsonRpcClient(JsonRpcOptions options,
                                                base::Result<Endpoint> endpoint,
                                                std::shared_ptr<http::Transport> transport,
                                                std::shared_ptr<CredentialsProvider> credentials,
                                                base::Clock& clock,
                                                RandomSource random = SystemRandomUnit);

}  // namespace plrai::aws
