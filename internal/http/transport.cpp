#include "internal/http/transport.hpp"

#include "internal/base/strconv.hpp"

namespace plrai::http {

const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (base::EqualFoldAscii(key, name)) return &value;
  }
  return nullptr;
}

const std::string* Response::Header(std::string_view name) const {
  return FindHeader(headers, name);
}

}  // namespace plrai::http
