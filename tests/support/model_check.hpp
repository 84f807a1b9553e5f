#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.hpp"

// Request bodies checked against botocore's input shapes with the emulator's own checker, for
// the unit tests of what the gateways send. Header only, as tool_run.hpp; the including test
// target defines PLRAI_SOURCE_DIR, where the checker's module lives.
namespace plrai::testsupport {

// Each of `calls`, a line "<operation> <JSON body>", against the input shape of its operation in
// `service`'s model: one line per call that breaks the model, nothing when all pass.
inline std::string ModelErrors(std::string_view service, const std::vector<std::string>& calls) {
  // The process id keeps two entries that run side by side from sharing the file.
  const std::string file =
      ::testing::TempDir() + "/model_check_" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream out(file);
    for (const std::string& call : calls) out << call << "\n";
  }
  const char* path = std::getenv("PATH");
  const std::string script =
      "import json, sys\n"
      "sys.path.insert(0, sys.argv[1])\n"
      "from moto_fixture import ShapeChecker\n"
      "checker = ShapeChecker()\n"
      "for line in open(sys.argv[2]):\n"
      "    operation, body = line.split(' ', 1)\n"
      "    errors = checker.check_json(operation, json.loads(body), sys.argv[3])\n"
      "    if errors: print(line.strip(), errors)\n";
  auto run = RunProcess(
      "/usr/bin/env",
      {"python3", "-c", script, std::string(PLRAI_SOURCE_DIR) + "/tests/fixtures", file,
       std::string(service)},
      {{"PATH", path != nullptr ? path : "/usr/bin:/bin"}, {"HOME", ::testing::TempDir()}},
      std::chrono::seconds(60));
  if (run.status != 0) return "the check did not run: " + run.err;
  return run.out;
}

// The same for `bodies` that are all inputs of `operation`.
inline std::string ModelErrors(std::string_view service, std::string_view operation,
                               const std::vector<std::string>& bodies) {
  std::vector<std::string> calls;
  for (const std::string& body : bodies) calls.push_back(std::string(operation) + " " + body);
  return ModelErrors(service, calls);
}

}  // namespace plrai::testsupport
