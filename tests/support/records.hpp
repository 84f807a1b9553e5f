#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plrai::testsupport {

// The lines of a process's output, without their '\n'; a last line without one counts too.
std::vector<std::string> Lines(std::string_view text);

// The "msg" of each line that is a JSON log record, in order; a line that is not one comes out
// as "<not a record: LINE>", so that it shows in a comparison instead of vanishing.
std::vector<std::string> Messages(std::string_view text);

}  // namespace plrai::testsupport
