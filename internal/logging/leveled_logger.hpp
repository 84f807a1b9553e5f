#pragma once

#include <string_view>
#include <vector>

#include "internal/logging/json_logger.hpp"

namespace plrai::logging {

// The logging seam of the retrying HTTP client. Its Error writes WARN: a failed attempt that
// may still be retried is a warning, not a failure of the run.
class LeveledLogger {
 public:
  explicit LeveledLogger(Logger logger) : logger_(std::move(logger)) {}

  void Error(std::string_view message, const std::vector<Value>& attributes = {}) const {
    logger_.Log(Level::kWarn, message, attributes);
  }
  void Warn(std::string_view message, const std::vector<Value>& attributes = {}) const {
    logger_.Log(Level::kWarn, message, attributes);
  }
  void Info(std::string_view message, const std::vector<Value>& attributes = {}) const {
    logger_.Log(Level::kInfo, message, attributes);
  }
  void Debug(std::string_view message, const std::vector<Value>& attributes = {}) const {
    logger_.Log(Level::kDebug, message, attributes);
  }

 private:
  Logger logger_;
};

}  // namespace plrai::logging
