#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

// Files of the calling test process's own in the tests' temporary folder. CTest runs each case as
// a process of its own, side by side with the other cases of its executable, and the tests of the
// other build and of other worktrees share that folder: under a fixed name, one process would
// read a file that another has just truncated to write it again.
namespace plrai::testsupport {

// "<TempDir>/plrai-<process id>-<name>": a path no other process running now uses.
inline std::string OwnTempPath(std::string_view name) {
  std::string dir = ::testing::TempDir();
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  return dir + "plrai-" + std::to_string(getpid()) + "-" + std::string(name);
}

// The whole of the file at `path`, as bytes; empty when it cannot be read. For the files a test
// had the tool write (CI outputs, summaries).
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A regular file at OwnTempPath(name) holding `contents`, removed when this goes.
class TempFile {
 public:
  TempFile(std::string_view name, std::string_view contents) : path_(OwnTempPath(name)) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.close();
    EXPECT_TRUE(out) << "could not write " << path_;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace plrai::testsupport
