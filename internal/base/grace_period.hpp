#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/base/context.hpp"

namespace plrai::base {

// A context for work that must go on after a cancellation, but not for long: it carries none of
// `parent`'s values and is not cancelled with it, but is cancelled `grace` after `parent` is (at
// once when `parent` is already finished and `grace` is zero). A watcher thread waits for that;
// the destructor stops it and leaves the context as it is. Until `parent` ends, the context
// never ends on its own.
class GracePeriod {
 public:
  GracePeriod(const Context& parent, std::chrono::nanoseconds grace);
  ~GracePeriod();
  GracePeriod(const GracePeriod&) = delete;
  GracePeriod& operator=(const GracePeriod&) = delete;

  const Context& ctx() const { return ctx_; }

 private:
  void Watch(std::chrono::nanoseconds grace);

  Context watch_;  // ends with the parent, or when this goes
  Context stop_;   // ends when this goes, so that copies of ctx_ are left as they are
  Context ctx_;
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace plrai::base
