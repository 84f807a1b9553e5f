#pragma once

#include <memory>

#include "internal/base/context.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/logging/logger.hpp"
#include "internal/service/sagemaker.hpp"
#include "internal/service/sagemaker_config.hpp"

namespace plrai::service {

// Builds the deployment service once at start-up: the SageMaker gateway for the record's region,
// role and token (no request is sent), failing only when the shared AWS configuration cannot be
// loaded. `sagemakerCfg` has been through the base stage and stays owned by the caller for the
// life of the process. `env` is what the shared AWS configuration and every later configuration
// stage read.
[[nodiscard]] base::Result<std::shared_ptr<Sagemaker>> NewSagemakerSVCWithReleases(
    const base::Context& ctx, SagemakerConfig* sagemakerCfg,
    std::shared_ptr<const logging::Logger> logger, base::EnvLookup env);

}  // namespace plrai::service
