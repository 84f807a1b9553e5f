#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plrai::testsupport {

// Changes process environment variables (for libraries that read them themselves, such as
// libcurl's proxy settings) and puts every one back, in reverse order, when it goes.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void Save(const std::string& name);

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace plrai::testsupport
