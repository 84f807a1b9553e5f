// Reading a variable's JSON object, each of its keys once.
#include "internal/base/json_object.hpp"

#include <fmt/format.h>

#include <set>

#include "internal/base/strconv.hpp"

namespace plrai::base {

using nlohmann::json;

Result<json> ParseJsonObject(const std::string& text) {
  std::set<std::string> seen;
  std::string repeated;
  json parsed;
  try {
    parsed = json::parse(text, [&](int depth, json::parse_event_t event, json& value) {
      if (event == json::parse_event_t::key && depth == 1 && repeated.empty() &&
          !seen.insert(value.get<std::string>()).second) {
        repeated = value.get<std::string>();
      }
      return true;
    });
  } catch (const json::exception& e) {
    // The parser's own text quotes what it read, which may be a value.
    const auto* parse = dynamic_cast<const json::parse_error*>(&e);
    return Fail(parse != nullptr ? fmt::format("is not valid JSON (at byte {})", parse->byte)
                                 : std::string("is not valid JSON"));
  }
  if (!parsed.is_object()) return Fail("is not a JSON object");
  if (!repeated.empty()) {
    return Fail(fmt::format("names {} more than once", Quote(repeated.substr(0, 64))));
  }
  return parsed;
}

}  // namespace plrai::base
