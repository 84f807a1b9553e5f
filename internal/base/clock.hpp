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
  // Waits `duration`, or returns the context's error as soon as the context is done (at once
  // when it already is): a cancellation wakes the wait, a deadline inside it ends it there.
  [[nodiscard]] virtual Status Sleep(const Context& ctx, Nanos duration) = 0;
};

// The system clock; Sleep blocks the calling thread.
Clock& RealClock();

// A clock for tests: Now starts at `start` and moves only when Sleep or Advance is called.
// Sleep records the duration asked for and returns at once: with the context's error when the
// context is done at Now (Now unchanged) or its deadline comes by the sleep's end (Now moves
// to the deadline), else with success after moving Now by the duration.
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
