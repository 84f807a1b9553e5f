#include "tests/support/records.hpp"

#include <nlohmann/json.hpp>

namespace plrai::testsupport {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<Record> Records(std::string_view text) {
  std::vector<Record> out;
  for (const std::string& line : Lines(text)) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object() && record.contains("msg") && record["msg"].is_string()) {
      const auto level = record.find("level");
      out.push_back({level != record.end() && level->is_string() ? level->get<std::string>() : "",
                     record["msg"].get<std::string>()});
    } else {
      out.push_back({"", "<not a record: " + line + ">"});
    }
  }
  return out;
}

std::vector<std::string> Messages(std::string_view text) {
  std::vector<std::string> out;
  for (Record& record : Records(text)) out.push_back(std::move(record.msg));
  return out;
}

}  // namespace plrai::testsupport
