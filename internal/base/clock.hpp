#pragma once

#include <chrono>

namespace plrai::base {

using Nanos = std::chrono::nanoseconds;
using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// The seam for everything that reads the time or waits.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysNanos Now() const = 0;
  virtual void Sleep(Nanos duration) = 0;
};

// The system clock; Sleep blocks the calling thread.
Clock& RealClock();

}  // namespace plrai::base
