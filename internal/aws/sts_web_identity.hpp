#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

// STS AssumeRoleWithWebIdentity over the query protocol: the CI job's OIDC token is exchanged
// for temporary credentials of an IAM role. The request is sent unsigned, as the SDKs send it:
// the token is the proof of identity.
namespace plrai::aws {

// Supplies the OIDC token presented at each exchange.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  [[nodiscard]] virtual base::Result<std::string> GetIdentityToken() = 0;
};

struct AssumeRoleWithWebIdentityInput {
  std::string role_arn;
  std::string role_session_name;
  std::string web_identity_token;             // secret
  std::optional<int32_t> duration_seconds{};  // STS's default hour when unset
};

// The form body: Action, Version, RoleArn, RoleSessionName, WebIdentityToken, RFC 3986-encoded,
// then DurationSeconds when it is set.
std::string BuildAssumeRoleWithWebIdentityBody(const AssumeRoleWithWebIdentityInput& input);

// The credentials of a successful answer; fails when the XML lacks any of them.
[[nodiscard]] base::Result<Credentials> ParseAssumeRoleWithWebIdentityResponse(
    std::string_view xml);

// Code, message and request ID of an error answer (<ErrorResponse><Error>...).
ApiError ParseStsErrorResponse(std::string_view operation, const http::Response& response);

// "2015-08-30T12:36:00Z", with optional fraction and a Z or ±hh:mm offset. A time the
// nanosecond clock cannot hold (before 1677-09-21 or after 2262-04-11) fails like a malformed one.
[[nodiscard]] base::Result<base::SysNanos> ParseIso8601(std::string_view text);

class StsClient {
 public:
  // `endpoint` may be an error, returned by every call. Retries as the standard mode does, with
  // IDPCommunicationError (the identity provider did not answer STS) retried as transient.
  StsClient(base::Result<Endpoint> endpoint, std::shared_ptr<http::Transport> transport,
            int max_attempts, base::Clock& clock, RandomSource random = SystemRandomUnit);

  // Errors name STS, the operation, the status, the request ID, the code and the message, and
  // never contain the token. Credentials that have expired by `clock` when they arrive (the
  // machine's clock is off, most likely) are a failed exchange that is not retried.
  [[nodiscard]] base::Result<Credentials> AssumeRoleWithWebIdentity(
      const base::Context& ctx, const AssumeRoleWithWebIdentityInput& input);

 private:
  base::Result<Endpoint> endpoint_;
  std::shared_ptr<http::Transport> transport_;
  base::Clock& clock_;
  Retryer retryer_;
};

// Credentials of one role from exchanging the token of `tokens` with STS at each Retrieve.
class WebIdentityRoleProvider : public CredentialsProvider {
 public:
  // A set `duration_seconds` asks for credentials that last that long.
  WebIdentityRoleProvider(std::shared_ptr<StsClient> sts, std::string role_arn,
                          std::string role_session_name, std::shared_ptr<TokenSource> tokens,
                          std::optional<int32_t> duration_seconds = std::nullopt);

  // Errors begin "web identity role <arn>: " followed by the STS error.
  [[nodiscard]] base::Result<Credentials> Retrieve(const base::Context& ctx) override;

 private:
  std::shared_ptr<StsClient> sts_;
  std::string role_arn_;
  std::string role_session_name_;
  std::shared_ptr<TokenSource> tokens_;
  std::optional<int32_t> duration_seconds_;
};

}  // namespace plrai::aws
