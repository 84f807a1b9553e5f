// The shared AWS config and credentials files: the INI parser on its own, then the whole load
// with the fuzzed texts as the two files. No error text quotes what a file holds.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "internal/aws/ini_file.hpp"
#include "internal/aws/shared_config.hpp"
#include "internal/base/env.hpp"

namespace {

using namespace plrai;

// Seeds put this where a secret key goes; a file's values never reach an error text.
constexpr std::string_view kSecret = "SECRETkeyWJALRXUTNFEMI";

// A scratch directory for this process's two files, removed at exit.
const std::string& ScratchDir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/plrai-fuzz-config-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    return pattern;
  }();
  static const bool cleanup_registered = [] {
    std::atexit([] {
      unlink((ScratchDir() + "/config").c_str());
      unlink((ScratchDir() + "/credentials").c_str());
      rmdir(ScratchDir().c_str());
    });
    return true;
  }();
  (void)cleanup_registered;
  return dir;
}

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  FUZZ_CHECK(out.good());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.Byte();
  const std::string_view profile = input.Until('\n');
  const std::string_view max_attempts = input.Until('\n');
  const std::string_view config_text = input.Until('\0');
  const std::string_view credentials_text = input.Rest();
  const bool secret_in_env =
      fuzz::Contains(profile, kSecret) || fuzz::Contains(max_attempts, kSecret);

  for (std::string_view text : {config_text, credentials_text}) {
    const auto parsed = aws::ParseIni(text, "/home/ci/.aws/config");
    if (!parsed) {
      FUZZ_CHECK(!fuzz::Contains(parsed.error().message(), kSecret));
      FUZZ_CHECK(fuzz::Contains(parsed.error().message(), "/home/ci/.aws/config"));
      continue;
    }
    for (const auto& [name, section] : parsed->sections) {
      for (const auto& [key, value] : section.values) {
        for (const char c : key) FUZZ_CHECK(c < 'A' || c > 'Z');  // keys are lower-cased
        FUZZ_CHECK(section.lines.contains(key));
      }
    }
  }

  const std::string& dir = ScratchDir();
  WriteFile(dir + "/config", config_text);
  WriteFile(dir + "/credentials", credentials_text);
  const base::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "AWS_CONFIG_FILE") return dir + "/config";
    if (name == "AWS_SHARED_CREDENTIALS_FILE") return dir + "/credentials";
    if (name == "HOME") return dir;
    if (name == "AWS_PROFILE" && (flags & 1) != 0 && !profile.empty()) return std::string(profile);
    if (name == "AWS_MAX_ATTEMPTS" && (flags & 2) != 0 && !max_attempts.empty()) {
      return std::string(max_attempts);
    }
    return std::nullopt;
  };
  const auto config = aws::LoadSharedConfig("eu-west-1", env);
  if (!config) {
    if (!secret_in_env) FUZZ_CHECK(!fuzz::Contains(config.error().message(), kSecret));
    return 0;
  }
  FUZZ_CHECK(config->region == "eu-west-1");
  FUZZ_CHECK(config->max_attempts >= 1);
  for (const auto& [service, url] : config->endpoint_urls) {
    FUZZ_CHECK(service == aws::kSagemakerServiceId || service == aws::kStsServiceId ||
               service == aws::kCloudWatchServiceId ||
               service == aws::kApplicationAutoScalingServiceId ||
               service == aws::kSagemakerRuntimeServiceId);
    FUZZ_CHECK(!url.ends_with('/'));
  }
  return 0;
}
