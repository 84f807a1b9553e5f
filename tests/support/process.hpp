#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace plrai::testsupport {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  long peak_rss_kb = 0;  // the child's maximum resident set size
};

// Runs `path` with `args` and exactly the environment `env` (nothing inherited), collecting both
// output streams; a child still running after `timeout` is killed.
ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// As above; `on_output` is called each time standard output grows, with the child's pid and all
// of its standard output so far, so a test can signal the child at a chosen moment. `on_tick`,
// when given, is called with the pid at least every 20 ms until the child closes its output,
// before it is reaped, so a test can signal it when something outside happens.
ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds timeout,
                         const std::function<void(pid_t pid, const std::string& out)>& on_output,
                         const std::function<void(pid_t pid)>& on_tick = nullptr);

// The path of the built tool, from PLRAI_BINARY (set by CTest).
std::string ToolPath();

}  // namespace plrai::testsupport
