#include "tests/support/python_oracle.hpp"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace plrai::testsupport {

std::optional<PythonRun> RunPython(std::string_view script, std::string_view input) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/plrai-py-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return std::nullopt;
  const std::string script_path = dir + "/oracle.py";
  const std::string input_path = dir + "/input.json";
  std::ofstream(script_path) << script;
  std::ofstream(input_path) << input;
  FILE* pipe = popen(("python3 " + script_path + " " + input_path + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[4096];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  std::remove(script_path.c_str());
  std::remove(input_path.c_str());
  rmdir(dir.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 77 ||
      WEXITSTATUS(status) == 127) {
    return std::nullopt;
  }
  return PythonRun{.status = WEXITSTATUS(status), .out = std::move(out)};
}

}  // namespace plrai::testsupport
