#pragma once

#include <optional>
#include <string>

#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"

namespace plrai::aws {

// Temporary AWS credentials. The secret key and the session token are secrets: nothing in this
// tool writes them to a log, an error text or any other output.
struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;              // empty for long-term keys
  std::optional<base::SysNanos> expires;  // absent: they do not expire
};

// Hands out credentials for signing; abstract so the signing client can be tested without STS.
class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  // Fails when no credentials can be had; the error says why and is meant for the CI log.
  [[nodiscard]] virtual base::Result<Credentials> Retrieve(const base::Context& ctx) = 0;
};

}  // namespace plrai::aws
