#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/aws/api_error.hpp"
#include "internal/aws/credentials.hpp"
#include "internal/aws/endpoints.hpp"
#include "internal/aws/retry.hpp"
#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/http/transport.hpp"

namespace plrai::aws {

// A client of one AWS service over the query protocol: a signed form body, an XML answer.
// Abstract so the gateways above it can be tested with a fake that records the forms.
class QueryClient {
 public:
  virtual ~QueryClient() = default;
  // Sends Action=<operation>&Version=<version> followed by `parameters` (names as the service
  // model serialises them, "AlarmNames.member.1", values not yet encoded) and returns the answer
  // body of a 2xx answer, unparsed. Failures as JsonRpcClient::Call: the credentials could not be
  // had, no answer came after retrying, or the service refused (DescribeApiError's text, the
  // refusal attached); no text holds the session token or the secret key.
  [[nodiscard]] virtual base::Result<std::string> Call(
      const base::Context& ctx, std::string_view operation,
      const std::vector<std::pair<std::string, std::string>>& parameters) = 0;
};

struct QueryOptions {
  std::string service_id;    // for error texts: "CloudWatch"
  std::string api_version;   // "2010-08-01"
  std::string signing_name;  // "monitoring"
  int max_attempts = kDefaultMaxAttempts;
};

// The form body, each name and value RFC 3986-encoded; pure, for tests.
std::string BuildQueryBody(std::string_view operation, std::string_view api_version,
                           const std::vector<std::pair<std::string, std::string>>& parameters);

// Code, message and request ID of a query-protocol error answer (<ErrorResponse><Error>...),
// as far as the body is XML; the status alone otherwise.
ApiError ParseQueryErrorResponse(std::string_view service, std::string_view operation,
                                 const http::Response& response);

// `endpoint` may be an error; each call then fails with it and sends nothing. Retries and
// sleeps as NewJsonRpcClient's client does.
std::unique_ptr<QueryClient> NewQueryClient(QueryOptions options, base::Result<Endpoint> endpoint,
                                            std::shared_ptr<http::Transport> transport,
                                            std::shared_ptr<CredentialsProvider> credentials,
                                            base::Clock& clock,
                                            RandomSource random = SystemRandomUnit);

}  // namespace plrai::aws
