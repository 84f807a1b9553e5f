#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/logging/json_logger.hpp"
#include "tests/support/memory_sink.hpp"

namespace plrai::testsupport {

// Installs a default logger at INFO that keeps its records in memory, and puts the previous
// default back when it goes.
class DefaultLoggerCapture {
 public:
  DefaultLoggerCapture();
  ~DefaultLoggerCapture();
  DefaultLoggerCapture(const DefaultLoggerCapture&) = delete;
  DefaultLoggerCapture& operator=(const DefaultLoggerCapture&) = delete;

  MemorySink& sink() const { return *sink_; }
  std::vector<std::string> records() const { return sink_->records(); }
  std::vector<std::string> Messages() const { return testsupport::Messages(*sink_); }

 private:
  std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
  std::shared_ptr<const logging::Logger> previous_;
};

}  // namespace plrai::testsupport
