#pragma once

#include <mutex>
#include <vector>

#include "internal/base/clock.hpp"

namespace plrai::testsupport {

// Now starts at `start` and moves only when Sleep or Advance is called; Sleep returns at once
// and records the duration asked for.
class FakeClock : public base::Clock {
 public:
  explicit FakeClock(base::SysNanos start = base::SysNanos(std::chrono::seconds(1'700'000'000)));
  base::SysNanos Now() const override;
  void Sleep(base::Nanos duration) override;
  void Advance(base::Nanos duration);
  std::vector<base::Nanos> sleeps() const;

 private:
  mutable std::mutex mu_;
  base::SysNanos now_;
  std::vector<base::Nanos> sleeps_;
};

}  // namespace plrai::testsupport
