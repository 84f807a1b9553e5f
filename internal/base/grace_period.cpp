#include "internal/base/grace_period.hpp"

#include <optional>

namespace plrai::base {

GracePeriod::GracePeriod(const Context& parent, std::chrono::nanoseconds grace)
    : watch_(parent.WithCancel()),
      stop_(Context::Background().WithCancel()),
      ctx_(Context::Background().WithCancel()) {
  watcher_ = std::thread([this, grace] { Watch(grace); });
}

GracePeriod::~GracePeriod() {
  stopping_.store(true);
  watch_.Cancel();
  stop_.Cancel();
  watcher_.join();
}

void GracePeriod::Watch(std::chrono::nanoseconds grace) {
  // A parent's deadline ends it as a cancellation does.
  while (!watch_.WaitFor(std::chrono::hours(1))) {
  }
  if (stopping_.load()) return;
  // Woken early only when this goes.
  if (stop_.WaitFor(grace)) return;
  ctx_.Cancel("the time allowed after the interrupt ran out");
}

}  // namespace plrai::base
