#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/base/error.hpp"

namespace plrai::aws {

// One section of an AWS shared configuration or credentials file. Keys are lower-cased, as the
// AWS CLI reads them; values are trimmed. A value continued on indented lines holds them joined
// by "\n". A key written with an empty value followed by indented "key = value" lines (the CLI's
// "s3 =\n  max_concurrent_requests = 10") is kept in `nested`.
struct IniSection {
  std::map<std::string, std::string> values;
  std::map<std::string, std::map<std::string, std::string>> nested;
  // The line each key of `values` and `nested` was last set on, so that an error about a value
  // can point at it without quoting it.
  std::map<std::string, size_t> lines;
  std::map<std::string, std::map<std::string, size_t>> nested_lines;
};

struct IniFile {
  // By the name between the brackets, trimmed and with each run of blanks inside it made one
  // space, so "[profile  ci]" is "profile ci", as the AWS CLI splits it into words.
  std::map<std::string, IniSection> sections;
};

// Parses the INI dialect of the AWS shared files: "[section]" headers, "key = value" or
// "key: value" pairs, full-line comments starting with # or ;, indented continuation lines.
// A section repeated later adds to the earlier one. Errors name `file_name` and the line number
// but never quote the line, since a credentials file holds secret keys.
[[nodiscard]] base::Result<IniFile> ParseIni(std::string_view text, std::string_view file_name);

}  // namespace plrai::aws
