#include "internal/base/clock.hpp"

#include <thread>

namespace plrai::base {
namespace {

class SystemClock : public Clock {
 public:
  SysNanos Now() const override {
    return std::chrono::time_point_cast<Nanos>(std::chrono::system_clock::now());
  }
  void Sleep(Nanos duration) override {
    if (duration > Nanos::zero()) std::this_thread::sleep_for(duration);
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

void FakeClock::Sleep(Nanos duration) {
  std::lock_guard lock(mu_);
  sleeps_.push_back(duration);
  now_ += duration;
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
