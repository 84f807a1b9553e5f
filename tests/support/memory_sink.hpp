#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logging/json_logger.hpp"

namespace plrai::testsupport {

// Keeps log records in memory.
class MemorySink : public logging::Sink {
 public:
  void Write(std::string_view record) override;
  std::vector<std::string> records() const;  // each without its trailing newline

 private:
  mutable std::mutex mu_;
  std::vector<std::string> records_;
};

// The "msg" of each record, in order.
std::vector<std::string> Messages(const MemorySink& sink);

}  // namespace plrai::testsupport
