// The production variant's volume and start-up timeouts, read from the configuration step's
// variables.
#include "internal/service/resource_settings/variant_settings.hpp"

#include <fmt/format.h>

#include <string>

#include "internal/base/option_values.hpp"

namespace plrai::service::resource_settings {
namespace {

base::Result<std::optional<int32_t>> LoadNumber(const base::EnvLookup& env, const char* variable,
                                                int32_t min, int32_t max, std::string_view unit) {
  const std::string text = base::EnvOrEmpty(env, variable);
  if (text.empty()) return std::nullopt;
  PLRAI_ASSIGN_OR_RETURN(
      int32_t value,
      base::ParseWholeNumber(variable, text, min, max, base::WholeNumberAccepted(min, max, unit)));
  return value;
}

}  // namespace

base::Result<VariantSettings> LoadVariantSettings(const base::EnvLookup& env, bool serverless) {
  VariantSettings settings;
  PLRAI_ASSIGN_OR_RETURN(settings.volumeSizeGb, LoadNumber(env, kVolumeSizeVariable, 1, 512, "GB"));
  PLRAI_ASSIGN_OR_RETURN(settings.modelDownloadTimeoutSeconds,
                         LoadNumber(env, kModelDownloadTimeoutVariable, 60, 3600, "seconds"));
  PLRAI_ASSIGN_OR_RETURN(settings.startupHealthCheckTimeoutSeconds,
                         LoadNumber(env, kStartupHealthCheckTimeoutVariable, 60, 3600, "seconds"));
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
