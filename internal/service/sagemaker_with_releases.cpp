#include "internal/service/sagemaker_with_releases.hpp"

#include "internal/client/sagemaker.hpp"

namespace plrai::service {
namespace {

// Stands in for the deployment steps until they are built over the gateway. It loads each
// step's configuration stage first, so a missing variable is reported as the real step will.
class UnavailableSagemaker : public Sagemaker {
 public:
  UnavailableSagemaker(std::shared_ptr<client::Sagemaker> gateway, SagemakerConfig* config,
                       base::EnvLookup env)
      : gateway_(std::move(gateway)), config_(config), env_(std::move(env)) {}

  base::Status CreateEndpointConfig(const base::Context&) override {
    PLRAI_TRY(config_->LoadFromEnvForCreateEndpointConfiguration(env_));
    return Unavailable("create-endpoint-configuration");
  }
  base::Status CreateModel(const base::Context&) override { return Unavailable("create-model"); }
  base::Status PollEndpointToBeInService(const base::Context&) override {
    return Unavailable("endpoint polling");
  }
  base::Status UpsertEndpoint(const base::Context&) override {
    PLRAI_TRY(config_->LoadFromEnvForUpsertEndpoint(env_));
    return Unavailable("upsert-endpoint");
  }

 private:
  static base::Status Unavailable(const char* what) {
    return base::Fail(std::string(what) + " is not available yet in this build");
  }

  std::shared_ptr<client::Sagemaker> gateway_;
  SagemakerConfig* config_;
  base::EnvLookup env_;
};

}  // namespace

base::Result<std::shared_ptr<Sagemaker>> NewSagemakerSVCWithReleases(
    const base::Context& ctx, SagemakerConfig* sagemakerCfg, std::shared_ptr<const logging::Logger>,
    base::EnvLookup env) {
  auto gateway = client::NewSagemaker(ctx, sagemakerCfg->RegionName, sagemakerCfg->RoleARN,
                                      sagemakerCfg->WebIdentityToken, env);
  if (!gateway) return std::unexpected(std::move(gateway).error());
  return std::make_shared<UnavailableSagemaker>(std::move(*gateway), sagemakerCfg, std::move(env));
}

}  // namespace plrai::service
