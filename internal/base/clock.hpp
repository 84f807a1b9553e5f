#pragma once

#include <chrono>
#include <mutex>
#include <vector>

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

// A clock for tests: Now starts at `start` and moves only when Sleep or Advance is called;
// Sleep returns at once, records the duration asked for, and then reports the context's error
// if it has ended (its deadline read on this clock).
class FakeClock : public Clock {
 public:
  explicit FakeClock(SysNanos start = SysNanos(std::chrono::seconds(1'700'000'000)));
  SysNanos Now() const override;
  [[nodiscard]] Status Sleep(const Context& ctx, Nanos duration) override;
  void Advance(Nanos duration);
  std::vector<Nanos> sleeps() const;

 private:
  mutable std::mutex mu_;
  SysNanos now_;
  std::vector<Nanos> sleeps_;
};

}  // namespace plrai::base
