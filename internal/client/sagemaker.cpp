// Building the SageMaker gateway and the gateways beside it; its operations are in the other
// sagemaker_*.cpp files (sagemaker_impl.hpp says which).

#include "internal/client/sagemaker.hpp"

#include <memory>
#include <utility>

#include "internal/aws/endpoints.hpp"
#include "internal/aws/query_client.hpp"
#include "internal/aws/shared_config.hpp"
#include "internal/client/autoscaling.hpp"
#include "internal/client/aws_session.hpp"
#include "internal/client/cloudwatch.hpp"
#include "internal/client/redacting_rpc_client.hpp"
#include "internal/client/sagemaker_impl.hpp"

namespace plrai::client {

SagemakerImpl::SagemakerImpl(std::unique_ptr<aws::JsonRpcClient> client)
    : client_(std::move(client)) {}

base::Result<std::unique_ptr<Sagemaker>> NewSagemaker(const base::Context& ctx,
                                                      std::string_view regionName,
                                                      std::string_view roleARN,
                                                      std::string_view webIdentityToken,
                                                      base::EnvLookup env) {
  return NewSagemaker(ctx, regionName, roleARN, webIdentityToken, std::move(env), std::nullopt);
}

base::Result<std::unique_ptr<Sagemaker>> NewSagemaker(
    const base::Context& ctx, std::string_view regionName, std::string_view roleARN,
    std::string_view webIdentityToken, base::EnvLookup env,
    std::optional<int32_t> sessionDurationSeconds, std::vector<std::string> alsoRedacted) {
  return NewSagemaker(ctx, regionName, roleARN, webIdentityToken,
                      SagemakerDeps{std::move(env), nullptr, nullptr, aws::SystemRandomUnit,
                                    sessionDurationSeconds, std::move(alsoRedacted)});
}

base::Result<std::unique_ptr<Sagemaker>> NewSagemaker(const base::Context&,
                                                      std::string_view regionName,
                                                      std::string_view roleARN,
                                                      std::string_view webIdentityToken,
                                                      SagemakerDeps deps) {
  PLRAI_ASSIGN_OR_RETURN(AwsSession session,
                         NewAwsSession(regionName, roleARN, webIdentityToken, std::move(deps)));
  return NewSagemaker(session);
}

base::Result<AwsGateways> NewAwsGateways(const base::Context& ctx, std::string_view regionName,
                                         std::string_view roleARN,
                                         std::string_view webIdentityToken, base::EnvLookup env,
                                         std::optional<int32_t> sessionDurationSeconds,
                                         std::vector<std::string> alsoRedacted) {
  return NewAwsGateways(ctx, regionName, roleARN, webIdentityToken,
                        SagemakerDeps{std::move(env), nullptr, nullptr, aws::SystemRandomUnit,
                                      sessionDurationSeconds, std::move(alsoRedacted)});
}

base::Result<AwsGateways> NewAwsGateways(const base::Context&, std::string_view regionName,
                                         std::string_view roleARN,
                                         std::string_view webIdentityToken, SagemakerDeps deps) {
  PLRAI_ASSIGN_OR_RETURN(AwsSession built,
                         NewAwsSession(regionName, roleARN, webIdentityToken, std::move(deps)));
  auto session = std::make_shared<const AwsSession>(std::move(built));
  // CloudWatch over the same transport and credentials; it sends nothing until asked.
  // Application Auto Scaling the same way; building it sends nothing.
  auto scaling = aws::NewJsonRpcClient(
      aws::JsonRpcOptions{std::string(aws::kApplicationAutoScalingServiceId),
                          "AnyScaleFrontendService", "application-autoscaling",
                          session->config.max_attempts},
      aws::ResolveApplicationAutoScalingEndpoint(
          session->config.region,
          session->config.EndpointUrl(aws::kApplicationAutoScalingServiceId),
          session->config.endpoint_variant),
      session->transport, session->credentials, *session->clock, session->random);
  auto monitoring = aws::NewQueryClient(
      aws::QueryOptions{std::string(aws::kCloudWatchServiceId), "2010-08-01", "monitoring",
                        session->config.max_attempts},
      aws::ResolveCloudWatchEndpoint(session->config.region,
                                     session->config.EndpointUrl(aws::kCloudWatchServiceId),
                                     session->config.endpoint_variant),
      session->transport, session->credentials, *session->clock, session->random);
  AwsGateways gateways;
  gateways.sagemaker = NewSagemaker(*session);
  gateways.autoscaling =
      NewAutoscalingOver(WithSecretsRedacted(std::move(scaling), session->secrets));
  gateways.cloudwatch = NewCloudWatch(std::move(monitoring), session->secrets);
  gateways.session = session;
  return gateways;
}

}  // namespace plrai::client
