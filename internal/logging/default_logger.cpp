#include "internal/logging/default_logger.hpp"

#include <mutex>

namespace plrai::logging {
namespace {

std::mutex& DefaultMutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<const Logger>& DefaultSlot() {
  static std::shared_ptr<const Logger> logger =
      std::make_shared<const Logger>(StdoutSink(), [] { return Level::kInfo; });
  return logger;
}

}  // namespace

std::shared_ptr<const Logger> Default() {
  std::lock_guard lock(DefaultMutex());
  return DefaultSlot();
}

void SetDefault(std::shared_ptr<const Logger> logger) {
  std::lock_guard lock(DefaultMutex());
  DefaultSlot() = std::move(logger);
}

void PlainLog(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  Default()->Log(Level::kInfo, text);
}

}  // namespace plrai::logging
