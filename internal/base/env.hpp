#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace plrai::base {

// Reads one environment variable; an unset variable and one set to the empty text are both
// absent. Everything that reads the environment takes one of these, so tests pass a map.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The variable's value, or the empty text when it is unset (or empty).
std::string EnvOrEmpty(const EnvLookup& env, std::string_view name);

// The process environment, read at each call.
EnvLookup ProcessEnv();

// Exactly the variables in `values`.
EnvLookup MapEnv(std::map<std::string, std::string, std::less<>> values);

}  // namespace plrai::base
