#pragma once

#include <cstdint>
#include <optional>

#include "internal/base/env.hpp"
#include "internal/base/error.hpp"
#include "internal/client/sagemaker.hpp"

// The production variant's storage and start-up bounds: ENDPOINT_VOLUME_SIZE_GB,
// ENDPOINT_MODEL_DOWNLOAD_TIMEOUT_SECONDS and ENDPOINT_STARTUP_HEALTH_CHECK_TIMEOUT_SECONDS, for
// large models whose download or loading takes longer than SageMaker's defaults allow.
namespace plrai::service::resource_settings {

inline constexpr char kVolumeSizeVariable[] = "ENDPOINT_VOLUME_SIZE_GB";
inline constexpr char kModelDownloadTimeoutVariable[] = "ENDPOINT_MODEL_DOWNLOAD_TIMEOUT_SECONDS";
inline constexpr char kStartupHealthCheckTimeoutVariable[] =
    "ENDPOINT_STARTUP_HEALTH_CHECK_TIMEOUT_SECONDS";

struct VariantSettings {
  std::optional<int32_t> volumeSizeGb;
  std::optional<int32_t> modelDownloadTimeoutSeconds;
  std::optional<int32_t> startupHealthCheckTimeoutSeconds;
  bool operator==(const VariantSettings&) const = default;
};

// The volume from 1 to 512 GB, each timeout from 60 to 3600 seconds; the volume is refused for a
// serverless variant (`serverless`), which has no volume of its own. Errors name the variable.
[[nodiscard]] base::Result<VariantSettings> LoadVariantSettings(const base::EnvLookup& env,
                                                                bool serverless);

// The members of the set settings on `variant`.
void ApplyVariantSettings(const VariantSettings& settings, client::ProductionVariant& variant);

}  // namespace plrai::service::resource_settings
