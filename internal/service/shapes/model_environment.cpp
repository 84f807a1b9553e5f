// Reading MODEL_ENVIRONMENT and checking it against SageMaker's limits.
#include "internal/service/shapes/model_environment.hpp"

#include <fmt/format.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/base/json_object.hpp"
#include "internal/base/strconv.hpp"

namespace plrai::service::shapes {
namespace {

using nlohmann::json;

constexpr char kVar[] = "MODEL_ENVIRONMENT";
constexpr size_t kMaxEntries = 100;
constexpr size_t kMaxKeyOrValueBytes = 1024;
constexpr size_t kMaxTotalBytes = 32 * 1024;

bool IsKey(std::string_view key) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (key.empty() || !letter(key.front())) return false;
  for (char c : key) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

base::Error Invalid(std::string_view why) {
  return base::Error(fmt::format(
      "{} {}; it takes a JSON object of text values, such as {{\"LOG_LEVEL\":\"info\"}}", kVar,
      why));
}

// The entries of the parsed object, each within SageMaker's limits.
base::Result<std::map<std::string, std::string>> Entries(const json& object) {
  if (object.size() > kMaxEntries) {
    return base::Fail(Invalid(
        fmt::format("has {} entries, more than SageMaker's {}", object.size(), kMaxEntries)));
  }
  std::map<std::string, std::string> out;
  size_t total = 0;
  for (const auto& [key, value] : object.items()) {
    if (!IsKey(key) || key.size() > kMaxKeyOrValueBytes) {
      return base::Fail(Invalid(fmt::format(
          "has the key {}, but keys are a letter or _ followed by letters, digits and _, at most "
          "{} bytes",
          base::Quote(key.substr(0, 64)), kMaxKeyOrValueBytes)));
    }
    if (!value.is_string()) {
      return base::Fail(Invalid(fmt::format(
          "gives {} a {} value, but every value must be a JSON string (quote numbers and "
          "booleans)",
          key, value.type_name())));
    }
    const std::string& v = value.get_ref<const std::string&>();
    if (v.size() > kMaxKeyOrValueBytes) {
      return base::Fail(
          Invalid(fmt::format("gives {} a value of {} bytes, more than SageMaker's {}", key,
                              v.size(), kMaxKeyOrValueBytes)));
    }
    total += key.size() + v.size();
    out.emplace(key, v);
  }
  if (total > kMaxTotalBytes) {
    return base::Fail(
        Invalid(fmt::format("holds {} bytes of keys and values, more than the {} SageMaker takes",
                            total, kMaxTotalBytes)));
  }
  return out;
}

}  // namespace

base::Result<std::map<std::string, std::string>> LoadModelEnvironment(const base::EnvLookup& env) {
  const std::string text = base::EnvOrEmpty(env, kVar);
  if (text.empty()) return std::map<std::string, std::string>{};
  if (text.size() > kMaxModelEnvironmentText) {
    return base::Fail(Invalid(fmt::format("is {} bytes long, more than the {} read", text.size(),
                                          kMaxModelEnvironmentText)));
  }
  auto parsed = base::ParseJsonObject(text);
  if (!parsed) return base::Fail(Invalid(parsed.error().message()));
  return Entries(*parsed);
}

}  // namespace plrai::service::shapes
