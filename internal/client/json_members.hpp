#pragma once

// One member of the JSON that SageMaker and Application Auto Scaling speak: read from an answer's
// object, or written into a request when it is set. Every gateway over the JSON protocol reads
// and writes its members through these, so a member absent, of another type or out of range is
// handled alike everywhere.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/json_writer.hpp"

namespace plrai::client {

// Each reads the member `key` of an answer's object; what is missing, of another type or out of
// range is unset.
std::optional<std::string> StringMember(const nlohmann::json& object, const char* key);
std::optional<int32_t> Int32Member(const nlohmann::json& object, const char* key);
// A JSON number as a float32; nullopt when it is none or out of float range.
std::optional<float> FloatMember(const nlohmann::json& object, const char* key);
// A JSON number that is finite; SageMaker sends timestamps as seconds since the epoch.
std::optional<double> NumberMember(const nlohmann::json& object, const char* key);
// The member when it is an array, else nullptr.
const nlohmann::json* ArrayMember(const nlohmann::json& object, const char* key);
// The member when it is an object, else nullptr.
const nlohmann::json* ObjectMember(const nlohmann::json& object, const char* key);
// A string member; the empty text counts as unset.
std::optional<std::string> ReadNonEmptyString(const nlohmann::json& object, const char* key);
// A page's token; an empty one ends the listing as a missing one does.
std::optional<std::string> NextTokenMember(const nlohmann::json& out);

// Each writes `key` and its value when the value is set, and nothing otherwise.
void OptionalString(base::JsonWriter& w, std::string_view key, const std::optional<std::string>& v);
void OptionalInt(base::JsonWriter& w, std::string_view key, const std::optional<int32_t>& v);

}  // namespace plrai::client
