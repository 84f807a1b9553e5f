#include "tests/support/fake_clock.hpp"

namespace plrai::testsupport {

FakeClock::FakeClock(base::SysNanos start) : now_(start) {}

base::SysNanos FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeClock::Sleep(base::Nanos duration) {
  std::lock_guard lock(mu_);
  sleeps_.push_back(duration);
  now_ += duration;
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
