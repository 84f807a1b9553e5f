#include "tests/support/fake_clock.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace plrai::testsupport {

FakeClock::FakeClock(base::SysNanos start) : now_(start) {}

base::SysNanos FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

base::Status FakeClock::Sleep(const base::Context& ctx, base::Nanos duration) {
  std::lock_guard lock(mu_);
  sleeps_.push_back(duration);
  if (std::optional<base::Error> done = ctx.ErrAt(now_)) return base::Fail(std::move(*done));
  const base::SysNanos end = now_ + std::max(duration, base::Nanos::zero());
  if (auto deadline = ctx.Deadline(); deadline && *deadline <= end) {
    now_ = std::chrono::time_point_cast<base::Nanos>(*deadline);
    return base::Fail(*ctx.ErrAt(now_));
  }
  now_ = end;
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
