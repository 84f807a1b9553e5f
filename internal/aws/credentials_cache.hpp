#pragma once

#include <memory>
#include <optional>

#include "internal/aws/credentials.hpp"
#include "internal/base/clock.hpp"

namespace plrai::aws {

// Keeps the credentials of `provider` and asks it again only when they are about to expire.
// Nothing is asked at construction: the first Retrieve does. Used from one thread, like the
// rest of the tool, so it takes no lock. An endpoint can take more than the
// hour that web-identity credentials last to come up, so polling it lives through renewals.
class CredentialsCache : public CredentialsProvider {
 public:
  // Renew this long before the credentials expire, so that no request is signed with credentials
  // that run out on the way.
  static constexpr base::Nanos kDefaultRefreshBefore = std::chrono::minutes(10);

  CredentialsCache(std::shared_ptr<CredentialsProvider> provider, base::Clock& clock,
                   base::Nanos refresh_before = kDefaultRefreshBefore);

  // The cached credentials while they are valid for longer than the refresh window; otherwise
  // the provider's. A failed first exchange reads "could not get AWS credentials: <cause>", a
  // failed renewal "could not renew the AWS credentials, which expire at <time>: <cause>"; the
  // cause is kept. A failure leaves nothing cached, so the next call asks again.
  base::Result<Credentials> Retrieve(const base::Context& ctx) override;

 private:
  std::shared_ptr<CredentialsProvider> provider_;
  base::Clock& clock_;
  base::Nanos refresh_before_;
  std::optional<Credentials> cached_;
  std::optional<base::SysNanos> last_expiry_;  // of the credentials last handed out
};

}  // namespace plrai::aws
