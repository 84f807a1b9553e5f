#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/aws/credentials.hpp"
#include "internal/aws/endpoints.hpp"
#include "internal/aws/retry.hpp"
#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/http/transport.hpp"

namespace plrai::aws {

// One request of a REST service that carries its payload as the raw body (SageMaker Runtime's
// InvokeEndpoint), rather than as a JSON 1.1 document.
struct RestRequest {
  std::string method;     // "POST"
  std::string path;       // below the endpoint's URL, encoded: "/endpoints/churn-prod/invocations"
  http::Headers headers;  // the operation's own (Content-Type, Accept); signing adds the rest
  std::string body;
};

// A successful (2xx) answer. Only the first RestOptions::keep_body_bytes of the body are read;
// `truncated` says the rest was left unread.
struct RestAnswer {
  int status = 0;
  http::Headers headers;
  std::string body;
  bool truncated = false;
};

struct RestOptions {
  std::string service_id;    // for error texts: "SageMaker Runtime"
  std::string signing_name;  // "sagemaker"
  int max_attempts = kDefaultMaxAttempts;
  size_t keep_body_bytes = size_t{1} << 20;
  // Codes the service answers when it asks the caller to wait and try again, besides the
  // standard throttling codes (SageMaker Runtime's ModelNotReadyException while a serverless
  // endpoint starts).
  std::vector<std::string> extra_throttling_codes{};
};

// Abstract so a client can be tested with a fake that records the requests it is given.
class RestClient {
 public:
  virtual ~RestClient() = default;
  // Sends `request` as `operation`, retried as the JSON 1.1 client retries (throttling,
  // transient failures, no answer), and returns the answer. Failures: the credentials could not
  // be had (the provider's error, unchanged), no answer came after retrying (the transport's
  // error kept as the cause, kind kNoAnswer), or the service answered with an error (an error
  // carrying the refusal, with DescribeApiError's text). No text holds the session token or the
  // secret key.
  [[nodiscard]] virtual base::Result<RestAnswer> Call(const base::Context& ctx,
                                                      std::string_view operation,
                                                      const RestRequest& request) = 0;
};

// `endpoint` may be an error (no region, say); each call then fails with it and sends nothing.
std::unique_ptr<RestClient> NewRestClient(RestOptions options, base::Result<Endpoint> endpoint,
                                          std::shared_ptr<http::Transport> transport,
                                          std::shared_ptr<CredentialsProvider> credentials,
                                          base::Clock& clock,
                                          RandomSource random = SystemRandomUnit);

}  // namespace plrai::aws
