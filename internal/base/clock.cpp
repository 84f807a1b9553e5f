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

}  // namespace plrai::base
