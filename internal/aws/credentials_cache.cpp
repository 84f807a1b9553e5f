#include "internal/aws/credentials_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "internal/base/rfc3339.hpp"
#include "internal/logging/context_logger.hpp"

namespace plrai::aws {

CredentialsCache::CredentialsCache(std::shared_ptr<CredentialsProvider> provider,
                                   base::Clock& clock, base::Nanos refresh_before,
                                   const logging::Logger* logger)
    : provider_(std::move(provider)),
      clock_(clock),
      refresh_before_(refresh_before),
      logger_(logger) {}

base::Result<Credentials> CredentialsCache::Retrieve(const base::Context& ctx) {
  const base::SysNanos now = clock_.Now();
  if (cached_ && (!cached_->expires || now < renew_at_)) return *cached_;

  auto fresh = provider_->Retrieve(ctx);
  if (fresh) {
    cached_ = std::move(*fresh);
    warned_ = false;
    if (cached_->expires) {
      const base::Nanos lifetime = std::max(base::Nanos(0), *cached_->expires - now);
      renew_at_ = *cached_->expires - std::min(refresh_before_, lifetime / 2);
    }
    return *cached_;
  }
  if (!cached_) {
    return base::Fail(
        base::Error::Wrap("could not get AWS credentials: ", std::move(fresh).error()));
  }
  const std::string expiry = base::FormatRfc3339Nano(base::Instant::Utc(*cached_->expires));
  if (now < *cached_->expires - kMandatoryRefreshBefore) {
    if (!warned_) {
      warned_ = true;
      const logging::Logger& logger = logger_ != nullptr ? *logger_ : logging::ContextLoggerBase();
      logger.Warn(
          "could not renew the AWS credentials; the current ones stay in use until a minute "
          "before they expire, and renewal is tried again at each request",
          {"expires", expiry, "error", fresh.error().message()});
    }
    return *cached_;
  }
  return base::Fail(base::Error::Wrap(
      fmt::format("could not renew the AWS credentials, which expire at {}: ", expiry),
      std::move(fresh).error()));
}

}  // namespace plrai::aws
