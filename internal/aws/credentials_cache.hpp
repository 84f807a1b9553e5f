#pragma once

#include <memory>
#include <optional>

#include "internal/aws/credentials.hpp"
#include "internal/base/clock.hpp"
#include "internal/logging/json_logger.hpp"

namespace plrai::aws {

// Keeps the credentials of `provider` and asks it again only when they are about to expire.
// Nothing is asked at construction: the first Retrieve does. Used from one thread, like the
// rest of the tool, so it takes no lock. An endpoint can take more than the
// hour that web-identity credentials last to come up, so polling it lives through renewals.
class CredentialsCache : public CredentialsProvider {
 public:
  // Renewal is tried this long before the credentials expire, or after half their lifetime when
  // that is later, so that credentials issued already inside this window (a short session, a
  // clock running ahead) are not exchanged again at every call.
  static constexpr base::Nanos kDefaultRefreshBefore = std::chrono::minutes(10);
  // Until this long before they expire, a failed renewal keeps the credentials in use; after it
  // none is signed with them, so that no request carries credentials that run out on the way.
  static constexpr base::Nanos kMandatoryRefreshBefore = std::chrono::minutes(1);

  // `logger` gets the warning of a failed renewal; the context logger when null.
  CredentialsCache(std::shared_ptr<CredentialsProvider> provider, base::Clock& clock,
                   base::Nanos refresh_before = kDefaultRefreshBefore,
                   const logging::Logger* logger = nullptr);

  // The cached credentials until renewal is due; then the provider's. When renewal fails while
  // more than kMandatoryRefreshBefore is left, the cached ones are returned, a warning naming
  // their expiry and the cause (never a secret) is logged once for them, and the next call tries
  // again. A failed first exchange reads "could not get AWS credentials: <cause>"; a failed
  // renewal with less left, or after they expired, "could not renew the AWS credentials, which
  // expire at <time>: <cause>". The cause is kept.
  [[nodiscard]] base::Result<Credentials> Retrieve(const base::Context& ctx) override;

 private:
  std::shared_ptr<CredentialsProvider> provider_;
  base::Clock& clock_;
  base::Nanos refresh_before_;
  const logging::Logger* logger_;
  std::optional<Credentials> cached_;
  base::SysNanos renew_at_{};  // of the cached credentials, when they expire
  bool warned_ = false;        // about a failed renewal of the cached credentials
};

}  // namespace plrai::aws
