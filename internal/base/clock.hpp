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
  // Waits `duration`, or returns the context's error as soon as the context is done (at once
  // when it already is): a cancellation wakes the wait, a deadline inside it ends it there.
  [[nodiscard]] virtual Status Sleep(const Context& ctx, Nanos duration) = 0;
};

// The system clock; Sleep blocks the calling thread.
Clock& RealClock();

}  // namespace plrai::base
