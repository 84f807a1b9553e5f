#pragma once

#include <memory>
#include <string>
#include <thread>

#include "internal/base/context.hpp"

namespace plrai::base {

// How a CI system's cancellation (SIGINT or SIGTERM) reaches the running step. While an
// InterruptHandler lives, the first of these signals cancels `ctx` with the cause
// "interrupted by SIGTERM" (or SIGINT): the step's sleeps wake at once, a request in flight is
// abandoned, and the step returns that error through the usual fatal exit. A second signal ends
// the process at once with status 1, for a job that will not wait; one within a second of the
// first is the same cancellation delivered twice (to the process group and to the process) and
// changes nothing.
//
// The signal handler only records the signal and writes one byte to a pipe (both safe in a
// handler); a watcher thread reads the pipe and cancels the context, which takes locks. One
// handler at a time per process; the previous dispositions come back when it is destroyed.
class InterruptHandler {
 public:
  // Fails when the pipe, the thread or the handlers cannot be set up.
  [[nodiscard]] static Result<std::unique_ptr<InterruptHandler>> Install(Context ctx);
  ~InterruptHandler();
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

 private:
  InterruptHandler(Context ctx, int read_fd, int write_fd);
  void Watch();

  Context ctx_;
  int read_fd_;
  int write_fd_;
  std::thread watcher_;
};

// "SIGINT", "SIGTERM", or "signal N" for another number.
std::string SignalName(int signal);

}  // namespace plrai::base
