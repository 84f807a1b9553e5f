#include "tests/support/memory_sink.hpp"

#include <nlohmann/json.hpp>

namespace plrai::testsupport {

void MemorySink::Write(std::string_view record) {
  if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  std::lock_guard lock(mu_);
  records_.emplace_back(record);
}

std::vector<std::string> MemorySink::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::vector<std::string> Messages(const MemorySink& sink) {
  std::vector<std::string> messages;
  for (const std::string& record : sink.records()) {
    messages.push_back(nlohmann::json::parse(record)["msg"]);
  }
  return messages;
}

}  // namespace plrai::testsupport
