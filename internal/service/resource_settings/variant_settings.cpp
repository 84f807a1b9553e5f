// The production variant's volume and start-up timeouts, read from the configuration step's
// variables.
#include "internal/service/resource_settings/variant_settings.hpp"

#include <fmt/format.h>

#include <string>

#include "internal/base/option_values.hpp"

namespace plrai::service::resource_settings {

base::Result<VariantSettings> LoadVariantSettings(const base::EnvLookup& env, bool serverless) {
  VariantSettings settings;
  PLRAI_ASSIGN_OR_RETURN(settings.volumeSizeGb,
                         base::LoadWholeNumber(env, kVolumeSizeVariable, 1, 512, "GB"));
  PLRAI_ASSIGN_OR_RETURN(
      settings.modelDownloadTimeoutSeconds,
      base::LoadWholeNumber(env, kModelDownloadTimeoutVariable, 60, 3600, "seconds"));
  PLRAI_ASSIGN_OR_RETURN(
      settings.startupHealthCheckTimeoutSeconds,
      base::LoadWholeNumber(env, kStartupHealthCheckTimeoutVariable, 60, 3600, "seconds"));
  if (serverless && settings.volumeSizeGb) {
    return base::Fail(fmt::format(
        "{} is set for a serverless endpoint (ENDPOINT_SERVERLESS_MEMORY_MB is set), whose "
        "variant has no volume of its own: unset {}, or ENDPOINT_SERVERLESS_MEMORY_MB for an "
        "instance-backed endpoint",
        kVolumeSizeVariable, kVolumeSizeVariable));
  }
  return settings;
}

void ApplyVariantSettings(const VariantSettings& settings, client::ProductionVariant& variant) {
  variant.VolumeSizeInGB = settings.volumeSizeGb;
  variant.ModelDataDownloadTimeoutInSeconds = settings.modelDownloadTimeoutSeconds;
  variant.ContainerStartupHealthCheckTimeoutInSeconds = settings.startupHealthCheckTimeoutSeconds;
}

}  // namespace plrai::service::resource_settings
