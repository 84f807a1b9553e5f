#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.hpp"
#include "internal/base/error.hpp"
#include "internal/client/http_client.hpp"
#include "internal/entity/release_tracker.hpp"
#include "internal/http/transport.hpp"
#include "internal/logging/json_logger.hpp"

namespace plrai::client {

// The text of the error UpsertRelease returns when the tracker answers 400: the component must
// be created before its releases can be recorded.
inline constexpr std::string_view ErrComponentDoesNotExist = "COMPONENT_DOES_NOT_EXIST";

// That error: the text ErrComponentDoesNotExist, carrying the tracker's 400 answer as a refusal
// whose code is ErrComponentDoesNotExist.
[[nodiscard]] base::Error ComponentDoesNotExistError();
// True for the error above, recognised by the refusal it carries rather than by its text.
[[nodiscard]] bool IsComponentDoesNotExist(const base::Error& error);

// The release tracker's API; abstract so the tracked deployment can be tested with a fake.
class ReleaseTracker {
 public:
  virtual ~ReleaseTracker() = default;
  // Creates or updates the component; every non-2xx answer is an error.
  [[nodiscard]] virtual base::Status UpsertComponent(const base::Context& ctx,
                                                     entity::ComponentStatus component) = 0;
  // Records the release. A 409 conflict counts as success; a 400 fails with the text
  // ErrComponentDoesNotExist.
  [[nodiscard]] virtual base::Status UpsertRelease(const base::Context& ctx,
                                                   entity::Release release) = 0;
};

// What one request to the tracker gave back. `body` is set only for a 2xx answer; `status` is 0
// when no answer came.
struct TrackerAnswer {
  std::string body{};
  int status = 0;
  std::optional<base::Error> error{};
};

class ReleaseTrackerImpl : public ReleaseTracker {
 public:
  // Produces a request body, or the encoder's error.
  using BodyEncoder = std::function<base::Result<std::string>()>;

  // `context_logger` replaces the process's context logger, for tests; it must outlive this.
  // The token, and each of `alsoRedacted` (the CI job's OIDC token), are redacted from every
  // error text, as the AWS client redacts its credentials, whatever the tracker echoes.
  ReleaseTrackerImpl(HTTPClientConfig cfg, std::shared_ptr<HTTPClient> http_client,
                     std::string release_agent_version,
                     const logging::Logger* context_logger = nullptr,
                     std::vector<std::string> alsoRedacted = {});

  [[nodiscard]] base::Status UpsertComponent(const base::Context& ctx,
                                             entity::ComponentStatus component) override;
  [[nodiscard]] base::Status UpsertRelease(const base::Context& ctx,
                                           entity::Release release) override;

  // `path` is appended to the base URL as text; `body` may be empty for a request without one.
  // The X-Request-Id is the context's "correlation_id" when that is non-empty text, else a new
  // random UUID; the retry layer sends it unchanged on every attempt. The request carries `ctx`,
  // so a deadline of it cuts an attempt short.
  [[nodiscard]] base::Result<http::Request> newHTTPRequest(const base::Context& ctx,
                                                           std::string_view method,
                                                           std::string_view path,
                                                           const BodyEncoder& body) const;
  // Sends `request`; a non-2xx answer becomes the error unmarshalAPIError makes of it. Every
  // error's text has the secrets redacted.
  [[nodiscard]] TrackerAnswer Do(const base::Context& ctx, http::Request request) const;

  const HTTPClientConfig& cfg() const { return cfg_; }
  const std::shared_ptr<HTTPClient>& http_client() const { return http_client_; }

 private:
  // Do without the redaction.
  [[nodiscard]] TrackerAnswer Send(const base::Context& ctx, http::Request request) const;

  HTTPClientConfig cfg_;
  std::shared_ptr<HTTPClient> http_client_;
  std::string release_agent_version_;
  const logging::Logger* context_logger_;
  std::vector<std::string> secrets_;  // the token and the others to redact
};

// The error of a non-2xx answer: `{StatusCode:409 Error:message}` from the answer's "error"
// member (its key matched without regard to case), or the decoder's own error for a body that
// is not such an object, e.g. "unexpected end of JSON input" for an empty one.
base::Error unmarshalAPIError(std::string_view body, int status);

// The tracker client over the process-wide HTTP client (newHTTPClient with `cfg` and `logger`,
// which only the first call builds); this tracker still sends to its own cfg's URL and token.
// `alsoRedacted` as for ReleaseTrackerImpl.
std::unique_ptr<ReleaseTracker> NewReleaseTrackerClient(std::string release_agent_version,
                                                        HTTPClientConfig cfg,
                                                        logging::Logger logger,
                                                        std::vector<std::string> alsoRedacted = {});

}  // namespace plrai::client
