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

}  // namespace plrai::base
