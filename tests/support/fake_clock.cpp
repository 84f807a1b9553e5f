#include "tests/support/fake_clock.hpp"

namespace plrai::testsupport {

FakeClock::FakeClock(base::SysNanos start) : now_(start) {}

base::SysNanos FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

base::Status FakeClock::Sleep(const base::Context& ctx, base::Nanos duration) {
  base::SysNanos now;
  {
    std::lock_guard lock(mu_);
    sleeps_.push_back(duration);
    now_ += duration;
    now = now_;
  }
  using TimePoint = base::Context::TimePoint;
  if (auto err = ctx.ErrAt(std::chrono::time_point_cast<TimePoint::duration>(now))) {
    return base::Fail(std::move(*err));
  }
  return {};
}

void FakeClock::Advance(base::Nanos duration) {
  std::lock_guard lock(mu_);
  now_ += duration;
}

std::vector<base::Nanos> FakeClock::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

}  // namespace plrai::testsupport
