// The names checked before every other link of the chain.
#include "internal/service/names_first.hpp"

#include <utility>

namespace plrai::service {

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
  return inner().UpsertEndpoint(ctx);
}

base::Status SagemakerWithNamesFirst::RollbackEndpoint(const base::Context& ctx) {
  PLRAI_TRY(config_->CheckNamesOf(NamesOf::kUpsertEndpoint, env_));
  return inner().RollbackEndpoint(ctx);
}

}  // namespace plrai::service
