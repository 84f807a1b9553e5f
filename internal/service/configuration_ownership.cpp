// The rules that tell the endpoint's own configurations from the others.
#include "internal/service/configuration_ownership.hpp"

#include <algorithm>

#include "internal/base/strconv.hpp"

namespace plrai::service {
namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsOwnConfigurationName(const EndpointScope& scope, std::string_view name) {
  const std::string prefix = scope.modelName + "-";
  const std::string suffix = "-" + scope.deployEnvironment;
  return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

bool IsOwnVersionTag(const EndpointScope& scope, std::string_view value) {
  const std::string prefix = scope.endpointName + "-";
  return value.starts_with(prefix) && AllDigits(value.substr(prefix.size()));
}

std::optional<int64_t> VersionOfTag(const EndpointScope& scope, std::string_view value) {
  if (!IsOwnVersionTag(scope, value)) return std::nullopt;
  // Package versions are 32-bit in SageMaker's model.
  auto version = base::ParseInt(value.substr(scope.endpointName.size() + 1), 32);
  if (!version) return std::nullopt;
  return *version;
}

}  // namespace plrai::service
