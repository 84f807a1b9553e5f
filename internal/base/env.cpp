#include "internal/base/env.hpp"

#include <cstdlib>
#include <memory>
#include <utility>

namespace plrai::base {

std::string EnvOrEmpty(const EnvLookup& env, std::string_view name) {
  return env(name).value_or(std::string());
}

EnvLookup ProcessEnv() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
}

EnvLookup MapEnv(std::map<std::string, std::string, std::less<>> values) {
  auto shared =
      std::make_shared<const std::map<std::string, std::string, std::less<>>>(std::move(values));
  return [shared](std::string_view name) -> std::optional<std::string> {
    auto it = shared->find(name);
    if (it == shared->end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

}  // namespace plrai::base
