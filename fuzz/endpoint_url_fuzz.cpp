// Endpoint URLs, as the configuration, the AWS client and the HTTP layer read them: each split
// gives sound parts, and no text shown for a URL carries the password of its user information.
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "internal/aws/endpoints.hpp"
#include "internal/aws/shared_config.hpp"
#include "internal/base/env.hpp"
#include "internal/http/url.hpp"

namespace {

using namespace plrai;

bool HasSpaceOrControl(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return true;
  }
  return false;
}

// The password of the user information, when it is one that could be told apart in a text: at
// least six letters or digits that occur nowhere else in the URL or the region.
std::optional<std::string> DistinctPassword(std::string_view url, std::string_view region) {
  const auto span = http::FindUserInfo(url);
  if (!span) return std::nullopt;
  const std::string_view user_info = url.substr(span->begin, span->at - span->begin);
  const size_t colon = user_info.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view password = user_info.substr(colon + 1);
  if (password.size() < 6) return std::nullopt;
  for (const char c : password) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return std::nullopt;
  }
  const size_t first = url.find(password);
  if (url.find(password, first + 1) != std::string_view::npos) return std::nullopt;
  if (region.find(password) != std::string_view::npos) return std::nullopt;
  return std::string(password);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const std::string_view region = input.Until('\n');
  const std::string url(input.Rest());
  const std::optional<std::string> password = DistinctPassword(url, region);
  const auto hidden = [&](std::string_view text) {
    return !password || !fuzz::Contains(text, *password);
  };

  const std::string display = aws::UrlForDisplay(url);
  FUZZ_CHECK(hidden(display));

  if (const auto parts = aws::SplitUrl(url)) {
    FUZZ_CHECK(parts->scheme == "http" || parts->scheme == "https");
    FUZZ_CHECK(!parts->authority.empty());
    FUZZ_CHECK(parts->authority.find('@') == std::string::npos);
    FUZZ_CHECK(parts->path.starts_with('/'));
    FUZZ_CHECK(parts->path.find_first_of("?#") == std::string::npos);
    FUZZ_CHECK(hidden(parts->authority) && hidden(parts->path));
  } else {
    FUZZ_CHECK(hidden(parts.error().message()));
  }

  if (const auto parsed = http::ParseUrl(url)) {
    FUZZ_CHECK(parsed->scheme == "http" || parsed->scheme == "https");
    FUZZ_CHECK(!parsed->host.empty() && !HasSpaceOrControl(parsed->host));
    FUZZ_CHECK(parsed->port >= 0 && parsed->port <= 65535);
    FUZZ_CHECK(parsed->path.starts_with('/'));
    FUZZ_CHECK(!HasSpaceOrControl(url));
  } else {
    FUZZ_CHECK(hidden(parsed.error().message()));
  }

  for (const auto& endpoint : {aws::ResolveSagemakerEndpoint(region, url),
                               aws::ResolveStsEndpoint(region, std::nullopt)}) {
    if (endpoint) {
      FUZZ_CHECK(!endpoint->signing_region.empty());
    } else {
      FUZZ_CHECK(hidden(endpoint.error().message()));
    }
  }

  // The same URL as an environment override: accepted, it is what will be sent; refused, the
  // error shows neither the password nor a control character.
  const base::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_ENDPOINT_URL_SAGEMAKER" && !url.empty()) return url;
    if (name == "AWS_CONFIG_FILE" || name == "AWS_SHARED_CREDENTIALS_FILE") {
      return "/nonexistent/plrai-fuzz";
    }
    return std::nullopt;
  };
  if (const auto config = aws::LoadSharedConfig("eu-west-1", env); config) {
    if (const auto configured = config->EndpointUrl(aws::kSagemakerServiceId)) {
      FUZZ_CHECK(!HasSpaceOrControl(*configured));
      FUZZ_CHECK(aws::SplitUrl(*configured).has_value());
    }
  } else {
    FUZZ_CHECK(hidden(config.error().message()));
    for (const char c : config.error().message()) FUZZ_CHECK(static_cast<uint8_t>(c) >= 0x20);
  }
  return 0;
}
