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

}  // namespace plrai::base
