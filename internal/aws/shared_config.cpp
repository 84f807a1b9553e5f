#include "internal/aws/shared_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "internal/aws/ini_file.hpp"
#include "internal/base/file.hpp"
#include "internal/base/strconv.hpp"
#include "internal/base/unicode.hpp"
#include "internal/http/url.hpp"

namespace plrai::aws {
namespace {

constexpr std::string_view kPrefix = "AWS shared configuration: ";
constexpr std::string_view kServiceIds[] = {kSagemakerServiceId, kStsServiceId,
                                            kCloudWatchServiceId, kApplicationAutoScalingServiceId,
                                            kSagemakerRuntimeServiceId};

base::Error ConfigError(std::string text) { return base::Error(std::string(kPrefix) + text); }

// "SageMaker" -> "SAGEMAKER" for AWS_ENDPOINT_URL_<SERVICE>, "sagemaker" in a services section.
std::string ServiceKey(std::string_view service_id, bool upper) {
  std::string out;
  for (char c : service_id) {
    if (c == ' ' || c == '-') {
      out.push_back('_');
    } else {
      const auto u = static_cast<unsigned char>(c);
      out.push_back(static_cast<char>(upper ? std::toupper(u) : std::tolower(u)));
    }
  }
  return out;
}

std::string ExpandHome(std::string path, const std::optional<std::string>& home) {
  if (home && (path == "~" || path.starts_with("~/"))) path.replace(0, 1, *home);
  return path;
}

// Far beyond any real configuration file or CA bundle; a path that names something larger, or
// something that is not a regular file (a FIFO, /dev/zero), is a mistake to report, not read.
constexpr size_t kMaxFileBytes = size_t{1} << 20;

// The file's text; empty when it does not exist.
base::Result<std::string> ReadOptionalFile(const std::string& path) {
  auto text = base::ReadRegularFile(path, kMaxFileBytes);
  if (!text) {
    return base::Fail(ConfigError(fmt::format("cannot read {}: {}", path, text.error().message())));
  }
  return std::move(*text).value_or(std::string());
}

base::Result<IniFile> LoadIni(const std::optional<std::string>& path) {
  if (!path) return IniFile{};
  PLRAI_ASSIGN_OR_RETURN(std::string text, ReadOptionalFile(*path));
  auto parsed = ParseIni(text, *path);
  if (!parsed) return base::Fail(ConfigError(parsed.error().message()));
  return parsed;
}

// A value and where it was read, for error texts. Those never quote a value read from a file:
// the credentials file holds secret keys, and an indented line below a setting continues its
// value, so a key indented by mistake would become part of it.
struct Setting {
  std::string value;
  std::string origin;  // "AWS_MAX_ATTEMPTS", "max_attempts in profile \"ci\" of <file> line 3"
  bool from_file = false;
};

// An environment variable's value for an error text: quoted, and cut short.
std::string ShowEnvValue(std::string_view value) {
  constexpr size_t kMax = 64;
  if (value.size() <= kMax) return base::Quote(value);
  return base::Quote(value.substr(0, kMax)) + "...";
}

// The setting is not what it must be: `expected` says what that is.
base::Error Invalid(const Setting& s, std::string_view expected) {
  if (s.from_file) return ConfigError(fmt::format("{}: expected {}", s.origin, expected));
  return ConfigError(
      fmt::format("{} is {}, expected {}", s.origin, ShowEnvValue(s.value), expected));
}

// As Invalid, but a URL holding an "@" is not quoted: with a mistyped scheme
// ("http//user:password@host") a password sits where no URL parser finds user information.
base::Error InvalidUrl(const Setting& s, std::string_view expected) {
  if (!s.from_file && s.value.contains('@')) {
    return ConfigError(fmt::format("{}: expected {} (the value is not shown: it holds an \"@\")",
                                   s.origin, expected));
  }
  return Invalid(s, expected);
}

// Settings that take one value must not run on over indented lines.
base::Status CheckOneLine(const Setting& s, std::string_view expected) {
  if (s.from_file && s.value.find('\n') != std::string::npos) {
    return base::Fail(ConfigError(
        fmt::format("{}: expected {} on one line, but indented lines below it continue the value",
                    s.origin, expected)));
  }
  return {};
}

class Profile {
 public:
  // `where` names the section: "profile \"ci\" of <file>".
  void Add(const IniSection& section, std::string_view where) {
    for (const auto& [key, value] : section.values) {
      auto line = section.lines.find(key);
      settings_[key] = Setting{value,
                               line == section.lines.end()
                                   ? fmt::format("{} in {}", key, where)
                                   : fmt::format("{} in {} line {}", key, where, line->second),
                               true};
    }
  }
  const Setting* Get(std::string_view key) const {
    auto it = settings_.find(std::string(key));
    return it == settings_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Setting> settings_;
};

// The environment variable `name`, else the profile's `key`, with the place it came from.
std::optional<Setting> Lookup(const base::EnvLookup& env, std::string_view name,
                              const Profile& profile, std::string_view key) {
  if (auto value = env(name)) return Setting{std::move(*value), std::string(name), false};
  if (const Setting* s = profile.Get(key)) return *s;
  return std::nullopt;
}

// Why requests to an endpoint with this path (trailing "/" removed) would be signed for another
// path than the one sent, or nothing. libcurl drops "." and ".." segments ("/x/../" goes out as
// "/") and percent-encodes bytes above 0x7F, while an empty segment ("//") is sent as it is but
// left out when AWS and botocore sign.
std::optional<std::string_view> UnsignablePath(std::string_view path) {
  if (std::ranges::any_of(path, [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
    return "path must be ASCII (percent-encode other characters)";
  }
  for (size_t at = 0; at < path.size();) {
    const size_t end = std::min(path.find('/', at + 1), path.size());
    const std::string_view segment = path.substr(at + 1, end - at - 1);
    if (segment.empty() || segment == "." || segment == "..") {
      return "path must not contain empty, \".\" or \"..\" segments";
    }
    at = end;
  }
  return std::nullopt;
}

// The URL with trailing "/" removed. Only scheme, host, port and path are taken: user
// information would put a password into every error text that names the endpoint, and neither a
// query nor a fragment has a meaning for an API endpoint.
base::Result<std::string> CheckEndpointUrl(const Setting& s) {
  constexpr std::string_view kExpected = "an http:// or https:// URL with a host";
  PLRAI_TRY(CheckOneLine(s, kExpected));
  auto bad = [&](std::string_view what) {
    return base::Fail(ConfigError(fmt::format("{}: the endpoint URL {}", s.origin, what)));
  };
  std::string url = s.value;
  // Blanks and invisible characters of any script too: libcurl would take U+00A0 or U+200B in
  // the host for an international name and connect to whatever that maps to.
  if (base::FindRefused(url, base::IsBlankOrInvisible) != std::string::npos) {
    return bad("contains a blank, a control or invisible character, or a byte that is not UTF-8");
  }
  // Found as libcurl finds it, so also behind a mistyped scheme ("https:/user:pw@host").
  if (http::FindUserInfo(url)) {
    return bad("must not contain user information (\"user:password@\" before the host)");
  }
  if (url.contains('?')) return bad("must not contain a query (\"?...\")");
  if (url.contains('#')) return bad("must not contain a fragment (\"#...\")");
  const std::string lower = base::AsciiLower(url);
  const size_t scheme_end = lower.starts_with("https://")  ? 8
                            : lower.starts_with("http://") ? 7
                                                           : 0;
  // "http://:8080" names a port but no host.
  if (scheme_end == 0 || url.size() == scheme_end || url[scheme_end] == '/' ||
      url[scheme_end] == ':') {
    return base::Fail(InvalidUrl(s, kExpected));
  }
  while (url.ends_with('/')) url.pop_back();
  const size_t path = url.find('/', scheme_end);
  if (path != std::string::npos) {
    if (auto why = UnsignablePath(std::string_view(url).substr(path))) return bad(*why);
  }
  return url;
}

// The shared files' paths: AWS_CONFIG_FILE and AWS_SHARED_CREDENTIALS_FILE, else under ~/.aws;
// absent without either the variable or a home directory.
struct SharedFiles {
  std::optional<std::string> config_path;
  std::optional<std::string> credentials_path;
  IniFile config;
  IniFile credentials;
};

base::Result<SharedFiles> LoadSharedFiles(const base::EnvLookup& env,
                                          const std::optional<std::string>& home) {
  auto file_path = [&](std::string_view variable,
                       std::string_view default_name) -> std::optional<std::string> {
    if (auto path = env(variable)) return ExpandHome(std::move(*path), home);
    if (!home) return std::nullopt;
    return fmt::format("{}/.aws/{}", *home, default_name);
  };
  SharedFiles files;
  files.config_path = file_path("AWS_CONFIG_FILE", "config");
  files.credentials_path = file_path("AWS_SHARED_CREDENTIALS_FILE", "credentials");
  PLRAI_ASSIGN_OR_RETURN(files.config, LoadIni(files.config_path));
  PLRAI_ASSIGN_OR_RETURN(files.credentials, LoadIni(files.credentials_path));
  return files;
}

// The profile from AWS_PROFILE, else AWS_DEFAULT_PROFILE, else "default", with its settings. The
// config file names profiles "[profile x]" (and "[default]"); the credentials file "[x]", and its
// values win, as with the AWS CLI. A profile named by the environment must be in one of them.
base::Result<Profile> ChooseProfile(const base::EnvLookup& env, const SharedFiles& files,
                                    std::string& name) {
  std::optional<std::string> variable;
  if (auto p = env("AWS_PROFILE")) {
    name = std::move(*p);
    variable = "AWS_PROFILE";
  } else if (auto p = env("AWS_DEFAULT_PROFILE")) {
    name = std::move(*p);
    variable = "AWS_DEFAULT_PROFILE";
  } else {
    name = "default";
  }

  Profile profile;
  bool found = false;
  auto add = [&](const IniFile& file, const std::string& section_name,
                 const std::optional<std::string>& path) {
    auto it = file.sections.find(section_name);
    if (it == file.sections.end()) return;
    found = true;
    profile.Add(it->second, fmt::format("profile {} of {}", base::Quote(name), *path));
  };
  if (name == "default") add(files.config, "default", files.config_path);
  add(files.config, "profile " + name, files.config_path);
  add(files.credentials, name, files.credentials_path);
  if (found || !variable) return profile;

  std::string searched;
  for (const auto& path : {files.config_path, files.credentials_path}) {
    if (!path) continue;
    if (!searched.empty()) searched += " or ";
    searched += *path;
  }
  return base::Fail(
      ConfigError(fmt::format("profile {} named by {} is not in {}", base::Quote(name), *variable,
                              searched.empty() ? "any shared file" : searched)));
}

// The profile's "services = name" points at a "[services name]" section of the config file whose
// per-service endpoint_url comes before the profile's own. Null when there is none.
base::Result<const IniSection*> ServicesSection(const Profile& profile, const SharedFiles& files) {
  const Setting* name = profile.Get("services");
  if (name == nullptr) return nullptr;
  PLRAI_TRY(CheckOneLine(*name, "the name of a [services ...] section"));
  auto section = files.config.sections.find("services " + name->value);
  if (section == files.config.sections.end()) return nullptr;
  return &section->second;
}

// The services section's endpoint_url for the service, if it has a non-empty one.
std::optional<Setting> ServicesEndpointUrl(const IniSection& services, const Profile& profile,
                                           const SharedFiles& files, std::string_view service_id) {
  auto nested = services.nested.find(ServiceKey(service_id, false));
  if (nested == services.nested.end()) return std::nullopt;
  auto url = nested->second.find("endpoint_url");
  if (url == nested->second.end() || url->second.empty()) return std::nullopt;
  std::string origin = fmt::format("endpoint_url of {} in services {} of {}", service_id,
                                   base::Quote(profile.Get("services")->value), *files.config_path);
  if (auto lines = services.nested_lines.find(nested->first);
      lines != services.nested_lines.end()) {
    if (auto line = lines->second.find("endpoint_url"); line != lines->second.end()) {
      origin += fmt::format(" line {}", line->second);
    }
  }
  return Setting{url->second, std::move(origin), true};
}

// The endpoint URL of one service, first found of: AWS_ENDPOINT_URL_<SERVICE>, AWS_ENDPOINT_URL,
// the services section, the profile's endpoint_url.
std::optional<Setting> EndpointUrlSetting(const base::EnvLookup& env, const Profile& profile,
                                          const SharedFiles& files, const IniSection* services,
                                          std::string_view service_id) {
  const std::string variable = "AWS_ENDPOINT_URL_" + ServiceKey(service_id, true);
  if (auto v = env(variable)) return Setting{std::move(*v), variable};
  if (auto g = env("AWS_ENDPOINT_URL")) return Setting{std::move(*g), "AWS_ENDPOINT_URL"};
  if (services != nullptr) {
    if (auto url = ServicesEndpointUrl(*services, profile, files, service_id)) return url;
  }
  if (const Setting* s = profile.Get("endpoint_url"); s != nullptr && !s->value.empty()) return *s;
  return std::nullopt;
}

// The checked endpoint URL of each service that has one, unless the configured endpoint URLs are
// ignored.
base::Result<std::map<std::string, std::string>> EndpointUrls(const base::EnvLookup& env,
                                                              const Profile& profile,
                                                              const SharedFiles& files) {
  std::map<std::string, std::string> urls;
  if (auto s = Lookup(env, "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", profile,
                      "ignore_configured_endpoint_urls")) {
    PLRAI_TRY(CheckOneLine(*s, "true or false"));
    // As the AWS CLI reads it: "true" in any case, and any other value is false.
    if (base::AsciiLower(s->value) == "true") return urls;
  }
  PLRAI_ASSIGN_OR_RETURN(const IniSection* services, ServicesSection(profile, files));
  for (std::string_view id : kServiceIds) {
    std::optional<Setting> url = EndpointUrlSetting(env, profile, files, services, id);
    if (!url) continue;
    PLRAI_ASSIGN_OR_RETURN(std::string checked, CheckEndpointUrl(*url));
    urls.emplace(std::string(id), std::move(checked));
  }
  return urls;
}

// The CA bundle of AWS_CA_BUNDLE or ca_bundle, home expanded, and the setting that named it; it
// must be a readable regular file of at most kMaxFileBytes. The path is empty when neither is
// set: the system's roots.
base::Result<Setting> CaBundle(const base::EnvLookup& env, const Profile& profile,
                               const std::optional<std::string>& home) {
  auto s = Lookup(env, "AWS_CA_BUNDLE", profile, "ca_bundle");
  if (!s || s->value.empty()) return Setting{};
  PLRAI_TRY(CheckOneLine(*s, "the path of a PEM file"));
  std::string path = ExpandHome(s->value, home);
  // Read here, where a bad path can be reported with its setting; libcurl reads it again.
  auto text = base::ReadRegularFile(path, kMaxFileBytes);
  if (text && *text) return Setting{std::move(path), s->origin, s->from_file};
  const std::string reason = text ? std::strerror(ENOENT) : text.error().message();
  if (s->from_file) {
    return base::Fail(
        ConfigError(fmt::format("{}: cannot read the CA bundle it names: {}", s->origin, reason)));
  }
  return base::Fail(ConfigError(
      fmt::format("{}: cannot read the CA bundle {}: {}", s->origin, ShowEnvValue(path), reason)));
}

// "true" or "false" in any case; false when unset. A FIPS setting that is ignored without a word
// would send a FIPS-only team to the ordinary endpoints, so anything else is an error.
base::Result<bool> ReadBoolean(const std::optional<Setting>& s) {
  if (!s || s->value.empty()) return false;
  constexpr std::string_view kExpected = "true or false";
  PLRAI_TRY(CheckOneLine(*s, kExpected));
  const std::string value = base::AsciiLower(s->value);
  if (value != "true" && value != "false") return base::Fail(Invalid(*s, kExpected));
  return value == "true";
}

// Which default endpoints to use. Dual-stack endpoints in a partition that has none are refused
// here, as botocore refuses them when it builds a client, rather than at the first request.
base::Result<EndpointVariant> ReadEndpointVariant(const base::EnvLookup& env,
                                                  const Profile& profile, std::string_view region) {
  const auto fips = Lookup(env, "AWS_USE_FIPS_ENDPOINT", profile, "use_fips_endpoint");
  const auto dual_stack =
      Lookup(env, "AWS_USE_DUALSTACK_ENDPOINT", profile, "use_dualstack_endpoint");
  EndpointVariant variant;
  PLRAI_ASSIGN_OR_RETURN(variant.fips, ReadBoolean(fips));
  PLRAI_ASSIGN_OR_RETURN(variant.dual_stack, ReadBoolean(dual_stack));
  if (!HasEndpointVariant(region, variant)) {
    return base::Fail(ConfigError(
        fmt::format("{} is true, but partition {} of region {} has no dual-stack endpoints",
                    dual_stack->origin, PartitionName(region), base::Quote(region))));
  }
  return variant;
}

base::Result<int> MaxAttempts(const base::EnvLookup& env, const Profile& profile) {
  auto s = Lookup(env, "AWS_MAX_ATTEMPTS", profile, "max_attempts");
  if (!s || s->value.empty()) return kDefaultMaxAttempts;
  constexpr std::string_view kExpected = "a whole number of 1 or more";
  PLRAI_TRY(CheckOneLine(*s, kExpected));
  auto n = base::ParseInt(s->value, 32);
  if (!n || *n < 1) return base::Fail(Invalid(*s, kExpected));
  return static_cast<int>(*n);
}

// Checked so that a value the AWS CLI rejects is rejected here too; the retry layer retries
// every mode as the standard mode does.
base::Result<RetryMode> ReadRetryMode(const base::EnvLookup& env, const Profile& profile) {
  auto s = Lookup(env, "AWS_RETRY_MODE", profile, "retry_mode");
  if (!s || s->value.empty()) return RetryMode::kStandard;
  constexpr std::string_view kExpected = "standard, legacy or adaptive";
  PLRAI_TRY(CheckOneLine(*s, kExpected));
  const std::string mode = base::AsciiLower(s->value);
  if (mode == "standard") return RetryMode::kStandard;
  if (mode == "legacy") return RetryMode::kLegacy;
  if (mode == "adaptive") return RetryMode::kAdaptive;
  return base::Fail(Invalid(*s, kExpected));
}

}  // namespace

std::optional<std::string> SharedConfig::EndpointUrl(std::string_view service_id) const {
  auto it = endpoint_urls.find(std::string(service_id));
  if (it == endpoint_urls.end()) return std::nullopt;
  return it->second;
}

base::Result<SharedConfig> LoadSharedConfig(std::string region, const base::EnvLookup& env) {
  SharedConfig config;
  config.region = std::move(region);
  const std::optional<std::string> home = env("HOME");
  PLRAI_ASSIGN_OR_RETURN(const SharedFiles files, LoadSharedFiles(env, home));
  PLRAI_ASSIGN_OR_RETURN(const Profile profile, ChooseProfile(env, files, config.profile));
  PLRAI_ASSIGN_OR_RETURN(config.endpoint_urls, EndpointUrls(env, profile, files));
  PLRAI_ASSIGN_OR_RETURN(config.endpoint_variant, ReadEndpointVariant(env, profile, config.region));
  PLRAI_ASSIGN_OR_RETURN(Setting ca_bundle, CaBundle(env, profile, home));
  config.ca_bundle = std::move(ca_bundle.value);
  config.ca_bundle_origin = std::move(ca_bundle.origin);
  PLRAI_ASSIGN_OR_RETURN(config.max_attempts, MaxAttempts(env, profile));
  PLRAI_ASSIGN_OR_RETURN(config.retry_mode, ReadRetryMode(env, profile));
  return config;
}

}  // namespace plrai::aws
