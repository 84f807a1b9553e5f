#pragma once

#include <string>

namespace plrai::logging {

// A record is written when its level is at least the logger's minimum.
enum class Level : int {
  kDebug = -4,
  kInfo = 0,
  kWarn = 4,
  kError = 8,
};

// "DEBUG", "INFO", "WARN", "ERROR"; a level between two names is the lower name and the
// distance from it ("INFO+2"), one below DEBUG is "DEBUG-1".
std::string LevelName(Level level);

inline constexpr char kBadKey[] = "!BADKEY";
inline constexpr char kLogDataContextKey[] = "log-data-ctx";

}  // namespace plrai::logging
