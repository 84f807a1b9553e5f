#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/aws/credentials.hpp"
#include "internal/aws/retry.hpp"
#include "internal/aws/shared_config.hpp"
#include "internal/base/clock.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker_impl.hpp"
#include "internal/http/transport.hpp"

namespace plrai::client {

// What every AWS client of one run shares: the loaded configuration, one transport (so each
// service keeps its kept-alive connection), and one credentials cache, so the CI job's OIDC
// token, which lasts minutes, is exchanged once and renewed in one place for all of them.
struct AwsSession {
  aws::SharedConfig config;
  base::Clock* clock = nullptr;
  aws::RandomSource random = aws::SystemRandomUnit;
  std::shared_ptr<http::Transport> transport;
  // True when `transport` was built here from the configuration, so a client that needs other
  // time limits may build its own alike; false when the caller supplied it (tests).
  bool ownTransport = false;
  std::shared_ptr<aws::CredentialsProvider> credentials;
  // The secrets besides the client's own credentials that no answer may carry into a log: the
  // web-identity token and the caller's others.
  std::vector<std::string> secrets;
};

// The session for `regionName` with credentials of `roleARN` from exchanging `webIdentityToken`;
// sends no request. Fails only when the shared configuration cannot be loaded, with that error
// unchanged.
[[nodiscard]] base::Result<AwsSession> NewAwsSession(std::string_view regionName,
                                                     std::string_view roleARN,
                                                     std::string_view webIdentityToken,
                                                     SagemakerDeps deps);

// Each AWS request attempt may take 10 s to connect (TCP and TLS) and 30 s in all.
http::TransportOptions AwsTransportOptions(const aws::SharedConfig& config);

// The SageMaker gateway over the session.
[[nodiscard]] std::unique_ptr<Sagemaker> NewSagemaker(const AwsSession& session);

}  // namespace plrai::client
