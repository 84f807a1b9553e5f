// The names checked before every other link of the chain.
#include "internal/service/names_first.hpp"

#include <utility>

#include "internal/service/package_choice/package_choice.hpp"
#include "internal/service/package_choice/package_group.hpp"
#include "internal/service/resource_settings/resource_tags.hpp"

namespace plrai::service {
namespace {

base::Status CheckEndpointStepValues(const base::EnvLookup& env, const std::string& modelName) {
  PLRAI_TRY(resource_settings::LoadResourceTags(env, SagemakerImpl::OwnTagKeys()));
  PLRAI_ASSIGN_OR_RETURN(const package_choice::PackageGroup group,
                         package_choice::LoadPackageGroup(env, modelName));
  PLRAI_TRY(package_choice::LoadPackageChoice(env, group));
  return {};
}

}  // namespace

SagemakerWithNamesFirst::SagemakerWithNamesFirst(std::shared_ptr<Sagemaker> svc,
                                                 const SagemakerConfig* config, base::EnvLookup env)
    : ForwardingSagemaker(std::move(svc)), config_(config), env_(std::move(env)) {}

base::Status SagemakerWithNamesFirst::CreateEndpointConfig(const base::Context& ctx) {
  PLRAI_TRY(config_->CheckNamesOf(NamesOf::kCreateEndpointConfiguration, env_));
  return inner().CreateEndpointConfig(ctx);
}

base::Status SagemakerWithNamesFirst::CreateModel(const base::Context& ctx) {
  PLRAI_TRY(config_->CheckNamesOf(NamesOf::kCreateModel, env_));
  return inner().CreateModel(ctx);
}

base::Status SagemakerWithNamesFirst::UpsertEndpoint(const base::Context& ctx) {
  PLRAI_TRY(config_->CheckNamesOf(NamesOf::kUpsertEndpoint, env_));
  PLRAI_TRY(CheckEndpointStepValues(env_, config_->ModelName));
  return inner().UpsertEndpoint(ctx);
}

base::Status SagemakerWithNamesFirst::RollbackEndpoint(const base::Context& ctx) {
  PLRAI_TRY(config_->CheckNamesOf(NamesOf::kUpsertEndpoint, env_));
  return inner().RollbackEndpoint(ctx);
}

}  // namespace plrai::service
