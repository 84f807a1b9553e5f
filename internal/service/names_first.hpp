#pragma once

#include <memory>

#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/service/forwarding_sagemaker.hpp"
#include "internal/service/sagemaker.hpp"
#include "internal/service/sagemaker_config.hpp"

// The derived names checked at the front of the chain, before any link sends a request: some
// options ask CloudWatch or SageMaker before the step loads its stage (which checks them too),
// and a name SageMaker would refuse is to fail the step before anything is sent. The endpoint
// step's other values that its links read only later (RESOURCE_TAGS, and MODEL_PACKAGE_GROUP and
// MODEL_PACKAGE_VERSION for the release's version) are checked here too, for the same reason.
namespace plrai::service {

class SagemakerWithNamesFirst : public ForwardingSagemaker {
 public:
  // `config` has been through the base stage and must outlive this.
  SagemakerWithNamesFirst(std::shared_ptr<Sagemaker> svc, const SagemakerConfig* config,
                          base::EnvLookup env);

  [[nodiscard]] base::Status CreateEndpointConfig(const base::Context& ctx) override;
  [[nodiscard]] base::Status CreateModel(const base::Context& ctx) override;
  [[nodiscard]] base::Status UpsertEndpoint(const base::Context& ctx) override;
  // The endpoint's name; the configuration it returns to is named by ENDPOINT_ROLLBACK_TO, checked
  // by the rollback before its first request, or chosen among those SageMaker holds.
  [[nodiscard]] base::Status RollbackEndpoint(const base::Context& ctx) override;

 private:
  const SagemakerConfig* config_;
  base::EnvLookup env_;
};

}  // namespace plrai::service
