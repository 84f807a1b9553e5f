#include "internal/aws/credentials_cache.hpp"

#include <fmt/format.h>

#include <utility>

#include "internal/base/rfc3339.hpp"

namespace plrai::aws {

CredentialsCache::CredentialsCache(std::shared_ptr<CredentialsProvider> provider,
                                   base::Clock& clock, base::Nanos refresh_before)
    : provider_(std::move(provider)), clock_(clock), refresh_before_(refresh_before) {}

base::Result<Credentials> CredentialsCache::Retrieve(const base::Context& ctx) {
  if (cached_ && (!cached_->expires || clock_.Now() < *cached_->expires - refresh_before_)) {
    return *cached_;
  }
  auto fresh = provider_->Retrieve(ctx);
  if (!fresh) {
    cached_.reset();
    if (last_expiry_) {
      return base::Fail(
          base::Error::Wrap(fmt::format("could not renew the AWS credentials, which expire at {}: ",
                                        base::FormatRfc3339Nano(base::Instant::Utc(*last_expiry_))),
                            std::move(fresh).error()));
    }
    return base::Fail(
        base::Error::Wrap("could not get AWS credentials: ", std::move(fresh).error()));
  }
  cached_ = std::move(*fresh);
  last_expiry_ = cached_->expires;
  return *cached_;
}

}  // namespace plrai::aws
