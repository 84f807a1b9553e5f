#include "internal/logging/json_slogger.hpp"

#include <cctype>

namespace plrai::logging {

LogLevel::LogLevel(std::string_view name) {
  name_.reserve(name.size());
  for (char c : name) name_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

Level LogLevel::level() const {
  if (name_ == "debug") return Level::kDebug;
  if (name_ == "info" || name_ == "information") return Level::kInfo;
  if (name_ == "warn" || name_ == "warning") return Level::kWarn;
  if (name_ == "error") return Level::kError;
  return Level::kInfo;
}

Logger NewJSONSLogger(std::string_view level, std::shared_ptr<Sink> sink,
                      const base::Clock* clock) {
  auto source = std::make_shared<LogLevel>(level);
  return Logger(
      std::move(sink), [source] { return source->level(); }, clock);
}

}  // namespace plrai::logging
