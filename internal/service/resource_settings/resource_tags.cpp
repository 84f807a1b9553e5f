// Reading RESOURCE_TAGS, and which of its tags a resource lacks.
#include "internal/service/resource_settings/resource_tags.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "internal/base/json_object.hpp"
#include "internal/base/strconv.hpp"
#include "internal/base/unicode.hpp"
#include "internal/base/utf8.hpp"

namespace plrai::service::resource_settings {
namespace {

constexpr size_t kMaxKeyCharacters = 128;
constexpr size_t kMaxValueCharacters = 256;

base::Error Invalid(std::string_view why) {
  return base::Error(
      fmt::format("{} {}; it takes a JSON object of text values, such as {{\"team\":\"risk\"}}",
                  kResourceTagsVariable, why));
}

// The characters in `text` when each is one SageMaker takes in a tag, else nothing.
std::optional<size_t> TagCharacters(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    char32_t rune = 0;
    const size_t length = base::DecodeUtf8(text, rune);
    if (length == 0) return std::nullopt;
    const char category = base::GeneralCategory(rune).front();
    const bool taken = category == 'L' || category == 'Z' || category == 'N' ||
                       (rune < 0x80 && std::string_view("_.:/=+-@").find(static_cast<char>(rune)) !=
                                           std::string_view::npos);
    if (!taken) return std::nullopt;
    text.remove_prefix(length);
    ++count;
  }
  return count;
}

bool StartsWithAws(std::string_view key) {
  return key.size() >= 4 && base::EqualFoldAscii(key.substr(0, 4), "aws:");
}

}  // namespace

base::Result<std::vector<client::Tag>> LoadResourceTags(
    const base::EnvLookup& env, const std::vector<std::string_view>& ownKeys) {
  const std::string text = base::EnvOrEmpty(env, kResourceTagsVariable);
  if (text.empty()) return std::vector<client::Tag>{};
  if (text.size() > kMaxResourceTagsText) {
    return base::Fail(Invalid(
        fmt::format("is {} bytes long, more than the {} read", text.size(), kMaxResourceTagsText)));
  }
  auto parsed = base::ParseJsonObject(text);
  if (!parsed) return base::Fail(Invalid(parsed.error().message()));
  if (parsed->size() > kMaxTagsPerResource) {
    return base::Fail(
        Invalid(fmt::format("has {} tags, more than the {} SageMaker keeps on a resource",
                            parsed->size(), kMaxTagsPerResource)));
  }
  std::vector<client::Tag> tags;
  for (const auto& [key, value] : parsed->items()) {
    // A key is shown cut short: it is the user's own text, but only its start helps find it.
    const std::string shown = base::Quote(key.substr(0, 64));
    const std::optional<size_t> keyLength = TagCharacters(key);
    if (!keyLength || *keyLength == 0 || *keyLength > kMaxKeyCharacters) {
      return base::Fail(Invalid(fmt::format(
          "has the key {}, but a key is 1 to {} letters, numbers, spaces and _ . : / = + - @",
          shown, kMaxKeyCharacters)));
    }
    if (StartsWithAws(key)) {
      return base::Fail(
          Invalid(fmt::format("has the key {}, but keys beginning aws: are AWS's own", shown)));
    }
    if (std::ranges::find(ownKeys, std::string_view(key)) != ownKeys.end()) {
      return base::Fail(Invalid(
          fmt::format("has the key {}, which this tool sets itself on what it makes", shown)));
    }
    if (!value.is_string()) {
      return base::Fail(Invalid(fmt::format(
          "gives {} a {} value, but every value must be a JSON string (quote numbers and "
          "booleans)",
          shown, value.type_name())));
    }
    const std::string& v = value.get_ref<const std::string&>();
    const std::optional<size_t> valueLength = TagCharacters(v);
    if (!valueLength || *valueLength > kMaxValueCharacters) {
      return base::Fail(Invalid(fmt::format(
          "gives {} a value SageMaker does not take: at most {} letters, numbers, spaces and "
          "_ . : / = + - @",
          shown, kMaxValueCharacters)));
    }
    tags.push_back(client::Tag{key, v});
  }
  return tags;
}

base::Result<std::vector<client::Tag>> WithResourceTags(std::vector<client::Tag> own,
                                                        const std::vector<client::Tag>& extra,
                                                        std::string_view resource) {
  if (own.size() + extra.size() > kMaxTagsPerResource) {
    return base::Fail(fmt::format(
        "{} would carry {} tags ({} of this tool's and {} of {}), more than the {} SageMaker "
        "keeps on a resource; set fewer in {}",
        resource, own.size() + extra.size(), own.size(), extra.size(), kResourceTagsVariable,
        kMaxTagsPerResource, kResourceTagsVariable));
  }
  own.insert(own.end(), extra.begin(), extra.end());
  return own;
}

TagChanges TagsToAdd(const std::vector<client::Tag>& existing,
                     const std::vector<client::Tag>& wanted) {
  TagChanges changes;
  for (const client::Tag& tag : wanted) {
    auto it = std::ranges::find(existing, tag.Key, &client::Tag::Key);
    if (it == existing.end()) {
      changes.added.push_back(tag);
    } else if (it->Value != tag.Value) {
      changes.changed.push_back(tag);
    }
  }
  return changes;
}

std::string TagKeys(const std::vector<client::Tag>& tags) {
  std::string keys;
  for (const client::Tag& tag : tags) {
    if (!keys.empty()) keys += ", ";
    keys += tag.Key;
  }
  return keys;
}

}  // namespace plrai::service::resource_settings
