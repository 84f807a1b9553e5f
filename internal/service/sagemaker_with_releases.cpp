#include "internal/service/sagemaker_with_releases.hpp"

#include "internal/client/sagemaker.hpp"

namespace plrai::service {

base::Result<std::shared_ptr<Sagemaker>> NewSagemakerSVCWithReleases(
    const base::Context& ctx, SagemakerConfig* sagemakerCfg, std::shared_ptr<const logging::Logger>,
    base::EnvLookup env) {
  auto gateway = client::NewSagemaker(ctx, sagemakerCfg->RegionName, sagemakerCfg->RoleARN,
                                      sagemakerCfg->WebIdentityToken, env);
  if (!gateway) return std::unexpected(std::move(gateway).error());
  return NewSagemakerSVC(ctx, sagemakerCfg, std::move(*gateway), std::move(env));
}

}  // namespace plrai::service
