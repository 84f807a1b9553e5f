#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plrai::testsupport {

struct PythonRun {
  int status = -1;  // python3's exit status
  std::string out;  // standard output and standard error together
};

// Runs `script` with python3 (the first on PATH), with `input` in a file whose path is its first
// argument, as the tests that compare with a reference implementation (botocore) do. Absent when
// python3 is missing, or when the script exits with 77 to say a module it needs is.
std::optional<PythonRun> RunPython(std::string_view script, std::string_view input);

}  // namespace plrai::testsupport
