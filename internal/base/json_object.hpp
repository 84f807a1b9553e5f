#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "internal/base/error.hpp"

// A variable that holds a JSON object (MODEL_ENVIRONMENT, RESOURCE_TAGS), read the one way: each
// key once, since the parser keeps only the last value of a repeated key and the user would not
// see which one was taken.
namespace plrai::base {

// The object `text` holds. The error says why it is not one, as a phrase to follow the
// variable's name ("is not valid JSON (at byte 7)", "is not a JSON object", "names \"k\" more
// than once"), never quoting a value: values may be settings the CI log should not show.
[[nodiscard]] Result<nlohmann::json> ParseJsonObject(const std::string& text);

}  // namespace plrai::base
