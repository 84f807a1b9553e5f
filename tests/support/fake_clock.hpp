#pragma once

#include <mutex>
#include <vector>

#include "internal/base/clock.hpp"
#include "internal/base/context.hpp"
#include "internal/base/error.hpp"

namespace plrai::testsupport {

// Now starts at `start` and moves only when Sleep or Advance is called. Sleep records the
// duration asked for and returns at once: with the context's error when the context is done at
// Now (Now unchanged) or its deadline comes by the sleep's end (Now moves to the deadline), else
// with success after moving Now by the duration.
class FakeClock : public base::Clock {
 public:
  explicit FakeClock(base::SysNanos start = base::SysNanos(std::chrono::seconds(1'700'000'000)));
  base::SysNanos Now() const override;
  [[nodiscard]] base::Status Sleep(const base::Context& ctx, base::Nanos duration) override;
  void Advance(base::Nanos duration);
  std::vector<base::Nanos> sleeps() const;

 private:
  mutable std::mutex mu_;
  base::SysNanos now_;
  std::vector<base::Nanos> sleeps_;
};

}  // namespace plrai::testsupport
