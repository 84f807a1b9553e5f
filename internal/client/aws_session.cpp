#include "internal/client/aws_session.hpp"

#include <chrono>
#include <utility>

#include "internal/aws/credentials_cache.hpp"
#include "internal/aws/endpoints.hpp"
#include "internal/aws/json_rpc_client.hpp"
#include "internal/aws/sts_web_identity.hpp"
#include "internal/client/redacting_rpc_client.hpp"
#include "internal/http/curl_transport.hpp"

namespace plrai::client {
namespace {

constexpr char kRoleSessionName[] = "assume-role";

// The token source of the web-identity exchange: every exchange presents the token read from the
// configuration at start-up.
class identityToken : public aws::TokenSource {
 public:
  explicit identityToken(std::string token) : token_(std::move(token)) {}
  [[nodiscard]] base::Result<std::string> GetIdentityToken() override { return token_; }

 private:
  std::string token_;
};

}  // namespace

// Each attempt of an AWS request may take 10 s to connect (TCP and TLS) and 30 s in all, so a
// dead network fails a step within about two minutes of retries instead of hanging the pipeline.
// SageMaker's control-plane calls answer in well under a second.
http::TransportOptions AwsTransportOptions(const aws::SharedConfig& config) {
  http::TransportOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.request_timeout = std::chrono::seconds(30);
  options.proxy_from_environment = true;
  options.ca_bundle = config.ca_bundle;
  // A failed verification names the setting to change; with the system's roots, the one that
  // would bring a private authority's.
  options.ca_bundle_setting = config.ca_bundle.empty()
                                  ? "AWS_CA_BUNDLE (or the profile's ca_bundle)"
                                  : config.ca_bundle_origin;
  options.http1_only = true;
  options.accept_gzip = true;
  options.reuse_connections = true;
  return options;
}

base::Result<AwsSession> NewAwsSession(std::string_view regionName, std::string_view roleARN,
                                       std::string_view webIdentityToken, SagemakerDeps deps) {
  AwsSession session;
  // 1. The shared configuration, with the region overridden.
  PLRAI_ASSIGN_OR_RETURN(session.config, aws::LoadSharedConfig(std::string(regionName), deps.env));
  session.clock = deps.clock != nullptr ? deps.clock : &base::RealClock();
  session.random = deps.random;
  // One transport for STS and SageMaker, so each keeps its kept-alive connection.
  session.ownTransport = deps.transport == nullptr;
  session.transport =
      deps.transport ? deps.transport : http::NewCurlTransport(AwsTransportOptions(session.config));

  // 2. STS from the configuration as loaded.
  auto sts = std::make_shared<aws::StsClient>(
      aws::ResolveStsEndpoint(session.config.region, session.config.EndpointUrl(aws::kStsServiceId),
                              session.config.endpoint_variant),
      session.transport, session.config.max_attempts, *session.clock, session.random);
  // 3. The web-identity provider presenting the configured token at every exchange.
  auto provider = std::make_shared<aws::WebIdentityRoleProvider>(
      std::move(sts), std::string(roleARN), kRoleSessionName,
      std::make_shared<identityToken>(std::string(webIdentityToken)),
      deps.session_duration_seconds);
  // 4. The cache in front of it: the first signed request triggers the exchange.
  session.credentials =
      std::make_shared<aws::CredentialsCache>(std::move(provider), *session.clock);
  session.secrets = std::move(deps.alsoRedacted);
  session.secrets.emplace_back(webIdentityToken);
  return session;
}

std::unique_ptr<Sagemaker> NewSagemaker(const AwsSession& session) {
  // 5. The SageMaker client over the session's credentials cache.
  auto client = aws::NewJsonRpcClient(
      aws::JsonRpcOptions{std::string(aws::kSagemakerServiceId), "SageMaker", "sagemaker",
                          session.config.max_attempts},
      aws::ResolveSagemakerEndpoint(session.config.region,
                                    session.config.EndpointUrl(aws::kSagemakerServiceId),
                                    session.config.endpoint_variant),
      session.transport, session.credentials, *session.clock, session.random);
  // 6. The process's other secrets kept out of whatever SageMaker sends back.
  client = WithSecretsRedacted(std::move(client), session.secrets);
  return std::make_unique<SagemakerImpl>(std::move(client));
}

}  // namespace plrai::client
