#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plrai::testsupport {

// The lines of a process's output, without their '\n'; a last line without one counts too.
std::vector<std::string> Lines(std::string_view text);

// A JSON log record's "level" and "msg".
struct Record {
  std::string level;
  std::string msg;
};

// Each line as a log record, in order; a line that is not one comes out with no level and the
// message "<not a record: LINE>", so that it shows in a comparison instead of vanishing.
std::vector<Record> Records(std::string_view text);

// The "msg" of each record of Records(text).
std::vector<std::string> Messages(std::string_view text);

}  // namespace plrai::testsupport
