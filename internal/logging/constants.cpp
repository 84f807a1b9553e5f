#include "internal/logging/constants.hpp"

namespace plrai::logging {

std::string LevelName(Level level) {
  int value = static_cast<int>(level);
  auto named = [](const char* name, int delta) {
    return delta == 0 ? std::string(name)
                      : std::string(name) + (delta > 0 ? "+" : "") + std::to_string(delta);
  };
  if (value < static_cast<int>(Level::kInfo)) return named("DEBUG", value - -4);
  if (value < static_cast<int>(Level::kWarn)) return named("INFO", value);
  if (value < static_cast<int>(Level::kError)) return named("WARN", value - 4);
  return named("ERROR", value - 8);
}

}  // namespace plrai::logging
