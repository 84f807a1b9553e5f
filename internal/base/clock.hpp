#pragma once

#include <chrono>
#include <mutex>
#include <vector>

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

// A clock for tests: Now starts at `start` and moves only when Sleep or Advance is called;
// Sleep returns at once and records the duration asked for.
class FakeClock : public Clock {
 public:
  explicit FakeClock(SysNanos start = SysNanos(std::chrono::seconds(1'700'000'000)));
  SysNanos Now() const override;
  void Sleep(Nanos duration) override;
  void Advance(Nanos duration);
  std::vector<Nanos> sleeps() const;

 private:
  mutable std::mutex mu_;
  SysNanos now_;
  std::vector<Nanos> sleeps_;
};

}  // namespace plrai::base
