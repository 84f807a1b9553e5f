#include "internal/base/clock.hpp"

#include <algorithm>

namespace plrai::base {
namespace {

class SystemClock : public Clock {
 public:
  SysNanos Now() const override {
    return std::chrono::time_point_cast<Nanos>(std::chrono::system_clock::now());
  }
  Status Sleep(const Context& ctx, Nanos duration) override {
    if (auto err = ctx.WaitFor(std::max(duration, Nanos::zero()))) return Fail(std::move(*err));
    return {};
  }
};

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

FakeClock::FakeClock(SysNanos start) : now_(start) {}

SysNanos FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

Status FakeClock::Sleep(const Context& ctx, Nanos duration) {
  SysNanos now;
  {
    std::lock_guard lock(mu_);
    sleeps_.push_back(duration);
    now_ += duration;
    now = now_;
  }
  if (auto err = ctx.ErrAt(std::chrono::time_point_cast<Context::TimePoint::duration>(now))) {
    return Fail(std::move(*err));
  }
  return {};
}

void FakeClock::Advance(Nanos duration) {
  std::lock_guard lock(mu_);
  now_ += duration;
}

std::vector<Nanos> FakeClock::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

}  // namespace plrai::base
