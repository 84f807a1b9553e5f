#include "internal/base/clock.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace plrai::base {
namespace {

class SystemClock : public Clock {
 public:
  SysNanos Now() const override {
    return std::chrono::time_point_cast<Nanos>(std::chrono::system_clock::now());
  }
  Status Sleep(const Context& ctx, Nanos duration) override {
    if (std::optional<Error> done = ctx.WaitFor(duration)) return Fail(std::move(*done));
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
  std::lock_guard lock(mu_);
  sleeps_.push_back(duration);
  if (std::optional<Error> done = ctx.ErrAt(now_)) return Fail(std::move(*done));
  const SysNanos end = now_ + std::max(duration, Nanos::zero());
  if (auto deadline = ctx.Deadline(); deadline && *deadline <= end) {
    now_ = std::chrono::time_point_cast<Nanos>(*deadline);
    return Fail(*ctx.ErrAt(now_));
  }
  now_ = end;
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
