#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/aws/endpoints.hpp"
#include "internal/aws/retry.hpp"
#include "internal/base/env.hpp"
#include "internal/base/error.hpp"

namespace plrai::aws {

// Every mode retries as the standard mode does; the names are accepted so that a setting the
// AWS CLI takes next to this tool is not an error here.
enum class RetryMode { kStandard, kLegacy, kAdaptive };

// The settings of the shared AWS configuration this tool honours, resolved for one profile with
// the environment taking precedence over the files.
struct SharedConfig {
  std::string region;   // always the caller's; the files and AWS_REGION are not read
  std::string profile;  // the profile the settings came from
  // Configured endpoint URLs by service id ("SageMaker", "STS"), trailing "/" removed; a service
  // without one uses its default endpoint.
  std::map<std::string, std::string> endpoint_urls;
  // Of the default endpoints; a configured endpoint URL is used as it stands.
  EndpointVariant endpoint_variant;
  std::string ca_bundle;  // PEM file of trusted roots; empty: the system's
  // Where ca_bundle was set, for error texts: "AWS_CA_BUNDLE", "ca_bundle in profile ... line 3".
  std::string ca_bundle_origin;
  int max_attempts = kDefaultMaxAttempts;
  RetryMode retry_mode = RetryMode::kStandard;  // checked only: every mode retries as standard

  // The configured endpoint URL of `service_id`, or absent.
  std::optional<std::string> EndpointUrl(std::string_view service_id) const;
};

// Services whose endpoint settings are looked up; ids as the AWS service models spell them.
inline constexpr std::string_view kSagemakerServiceId = "SageMaker";
inline constexpr std::string_view kStsServiceId = "STS";
inline constexpr std::string_view kCloudWatchServiceId = "CloudWatch";
inline constexpr std::string_view kApplicationAutoScalingServiceId = "Application Auto Scaling";
inline constexpr std::string_view kSagemakerRuntimeServiceId = "SageMaker Runtime";

// Loads the shared configuration: AWS_CONFIG_FILE (default ~/.aws/config) and
// AWS_SHARED_CREDENTIALS_FILE (default ~/.aws/credentials), the profile from AWS_PROFILE, else
// AWS_DEFAULT_PROFILE, else "default", then AWS_ENDPOINT_URL_<SERVICE>, AWS_ENDPOINT_URL,
// AWS_IGNORE_CONFIGURED_ENDPOINT_URLS, AWS_USE_FIPS_ENDPOINT, AWS_USE_DUALSTACK_ENDPOINT,
// AWS_CA_BUNDLE, AWS_MAX_ATTEMPTS and AWS_RETRY_MODE over the profile's endpoint_url (and its
// services section), ignore_configured_endpoint_urls, use_fips_endpoint, use_dualstack_endpoint,
// ca_bundle, max_attempts and retry_mode. "true" in any case ignores the configured endpoint URLs
// and any other value does not, as with the AWS CLI; the FIPS and dual-stack settings take "true"
// or "false" in any case. Missing files are fine. Fails on a file that cannot be read (anything but
// a regular file of at most 1 MiB, the CA bundle's included) or parsed, on a profile named by the
// environment that neither file has, on a setting with a value the SDKs would reject, on an
// endpoint URL with user information, a query, a fragment, a space or a control character, or a
// path that would not be sent as it is signed (non-ASCII bytes; empty, "." or ".." segments), on a
// one-value setting that indented lines continue, and on dual-stack endpoints in a region whose
// partition has none. The text names the variable, or the key, profile, file and line; it quotes
// an environment variable's value (cut short) but never a value read from a file.
[[nodiscard]] base::Result<SharedConfig> LoadSharedConfig(std::string region,
                                                          const base::EnvLookup& env);

}  // namespace plrai::aws
