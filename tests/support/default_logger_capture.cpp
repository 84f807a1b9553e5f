#include "tests/support/default_logger_capture.hpp"

#include "internal/logging/default_logger.hpp"

namespace plrai::testsupport {

DefaultLoggerCapture::DefaultLoggerCapture() : previous_(logging::Default()) {
  logging::SetDefault(
      std::make_shared<const logging::Logger>(sink_, [] { return logging::Level::kInfo; }));
}

DefaultLoggerCapture::~DefaultLoggerCapture() { logging::SetDefault(previous_); }

}  // namespace plrai::testsupport
