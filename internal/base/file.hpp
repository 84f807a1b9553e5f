#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "internal/base/error.hpp"

namespace plrai::base {

// The contents of the regular file at `path` (symbolic links followed), or absent when nothing
// exists there or a component of the path is not a directory. Anything else the path names (a
// directory, a FIFO, a device, a socket) is refused before it is opened, so that reading never
// blocks on a FIFO without a writer or runs on for ever on /dev/zero; the open does not block
// either. A file longer than `max_bytes` is refused, as is one whose read fails (/proc/self/mem).
// Error texts give the reason only ("not a regular file but a FIFO"); callers name the file.
[[nodiscard]] Result<std::optional<std::string>> ReadRegularFile(const std::string& path,
                                                                 size_t max_bytes);

}  // namespace plrai::base
