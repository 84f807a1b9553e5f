#pragma once

#include <chrono>

#include "internal/base/context.hpp"
#include "internal/base/error.hpp"

namespace plrai::base {

using Nanos = std::chrono::nanoseconds;
using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// The seam for everything that reads the time or waits.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysNanos Now() const = 0;
  // Waits `duration`, or less when `ctx` ends first: then the context's error.
  [[nodiscard]] virtual Status Sleep(const Context& ctx, Nanos duration) = 0;
};

// The system clock; Sleep blocks the calling thread and wakes at once when the context is
// cancelled.
Clock& RealClock();

}  // namespace plrai::base
