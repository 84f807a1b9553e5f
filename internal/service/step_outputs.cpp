// The results a step keeps for its report.
#include "internal/service/step_outputs.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace plrai::service {

void StepOutputs::Set(std::string key, std::string value) {
  auto it = std::ranges::find(values_, key, &std::pair<std::string, std::string>::first);
  if (it != values_.end()) {
    it->second = std::move(value);
  } else {
    values_.emplace_back(std::move(key), std::move(value));
  }
}

std::optional<std::string> StepOutputs::Get(std::string_view key) const {
  auto it = std::ranges::find(values_, key, &std::pair<std::string, std::string>::first);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string DeployedVersionText(const StepOutputs* outputs) {
  if (outputs == nullptr) return "";
  const std::optional<std::string> version = outputs->Get("model_version");
  return version ? " of model package version " + *version : "";
}

}  // namespace plrai::service
