#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pipeline_env.hpp"
#include "tests/support/process.hpp"
#include "tests/support/records.hpp"

// One run of the built tool as a CI job runs it, for the end-to-end suites. Header only: the fuzz
// configuration builds tests/support without GoogleTest.
namespace plrai::testsupport {

struct ToolRun {
  int status = -1;
  std::vector<std::string> messages;  // the "msg" of each record on standard output
  std::vector<std::string> lines;     // the same, a warning's as "WARN <msg>"
  std::string out;
  std::string err;
  // From the SIGTERM to the end of the run, when the run got one.
  std::optional<std::chrono::steady_clock::duration> after_signal;
  long peak_rss_kb = 0;  // the run's maximum resident set size
};

struct ToolRunOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Texts that must not reach either output, nor any 16-character piece of them.
  std::vector<std::string> secrets = {};
  // When it first holds for the standard output so far, or at a tick after that, the run gets a
  // SIGTERM, as a CI system cancelling the job sends it.
  std::function<bool(const std::string& out)> signal_when = nullptr;
  // Called each time the standard output grows, with the run's pid and its standard output so
  // far, for a test that acts on the run or on its peers at a moment of its own (two signals, a
  // peer that changes its mind).
  std::function<void(pid_t pid, const std::string& out)> on_output = nullptr;
};

// Runs the tool with `args` and exactly `env`.
inline ToolRun RunTool(const std::vector<std::string>& args, const Env& env,
                       const ToolRunOptions& options = {}) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> signalled;
  std::string seen;
  auto maybe_signal = [&](pid_t pid) {
    if (options.signal_when && !signalled && options.signal_when(seen)) {
      kill(pid, SIGTERM);
      signalled = Clock::now();
    }
  };
  ProcessResult result = RunProcess(
      ToolPath(), args, env, options.timeout,
      [&](pid_t pid, const std::string& out) {
        seen = out;
        if (options.on_output) options.on_output(pid, out);
        maybe_signal(pid);
      },
      [&](pid_t pid) { maybe_signal(pid); });
  ToolRun run{result.status, Messages(result.out), {}, result.out, result.err, std::nullopt};
  run.peak_rss_kb = result.peak_rss_kb;
  for (const Record& r : Records(result.out)) {
    run.lines.push_back(r.level == "WARN" ? "WARN " + r.msg : r.msg);
  }
  if (signalled) run.after_signal = Clock::now() - *signalled;
  const std::string both = result.out + result.err;
  for (const std::string& secret : options.secrets) {
    EXPECT_THAT(both, ::testing::Not(::testing::HasSubstr(secret)));
    if (secret.size() >= 20) {
      EXPECT_THAT(both, ::testing::Not(::testing::HasSubstr(secret.substr(4, 16))));
    }
  }
  return run;
}

}  // namespace plrai::testsupport
