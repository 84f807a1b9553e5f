#pragma once

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "internal/logging/json_logger.hpp"

namespace plrai::logging {

// The process-wide default logger: JSON on standard output at INFO and above until start-up
// installs its own with SetDefault.
std::shared_ptr<const Logger> Default();
void SetDefault(std::shared_ptr<const Logger> logger);

// The plain line logger for progress and fatal messages: each line becomes one INFO record of
// the default logger whose message is the text with one trailing newline removed.
void PlainLog(std::string_view text);

template <typename... Args>
void PlainLogf(fmt::format_string<Args...> format, Args&&... args) {
  PlainLog(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace plrai::logging
