#include "internal/base/interrupt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <system_error>

namespace plrai::base {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr char kWake = 1;  // a signal came
constexpr char kStop = 0;  // the handler is going away

// A CI system that signals both the process group and the process delivers one cancellation
// twice within moments; only a signal this long after the first asks to stop at once.
constexpr int64_t kDuplicateWindowNanos = 1'000'000'000;

// Shared with the signal handler, so lock-free atomics only.
std::atomic<int> g_write_fd{-1};
std::atomic<int64_t> g_first_signal_at{0};  // monotonic nanoseconds; 0 until a signal came
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);

struct sigaction g_previous[std::size(kSignals)];

// clock_gettime is async-signal-safe.
int64_t MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

extern "C" void OnSignal(int signal) {
  const int saved_errno = errno;
  const int64_t now = MonotonicNanos();
  int64_t first = 0;
  if (!g_first_signal_at.compare_exchange_strong(first, now)) {
    if (now - first >= kDuplicateWindowNanos) _exit(1);
    errno = saved_errno;
    return;
  }
  g_signal.store(signal);
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const char byte = kWake;
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

Result<std::unique_ptr<InterruptHandler>> InterruptHandler::Install(Context ctx) {
  if (g_write_fd.load() >= 0) return Fail("interrupt handling is already installed");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return Fail(std::string("interrupt handling: pipe: ") + std::strerror(errno));
  }
  std::unique_ptr<InterruptHandler> handler;
  try {
    handler.reset(new InterruptHandler(std::move(ctx), fds[0], fds[1]));
  } catch (const std::system_error& e) {
    close(fds[0]);
    close(fds[1]);
    return Fail(std::string("interrupt handling: watcher thread: ") + e.what());
  }
  g_first_signal_at.store(0);
  g_signal.store(0);
  g_write_fd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Other threads' system calls resume; the step notices the cancellation through its context.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
      return Fail(std::string("interrupt handling: sigaction: ") + std::strerror(errno));
    }
  }
  return handler;
}

InterruptHandler::InterruptHandler(Context ctx, int read_fd, int write_fd)
    : ctx_(std::move(ctx)), read_fd_(read_fd), write_fd_(write_fd) {
  watcher_ = std::thread([this] { Watch(); });
}

InterruptHandler::~InterruptHandler() {
  if (g_write_fd.load() == write_fd_) {
    for (size_t i = 0; i < std::size(kSignals); ++i)
      sigaction(kSignals[i], &g_previous[i], nullptr);
    g_write_fd.store(-1);
  }
  const char byte = kStop;
  while (write(write_fd_, &byte, 1) < 0 && errno == EINTR) {
  }
  watcher_.join();
  close(read_fd_);
  close(write_fd_);
}

void InterruptHandler::Watch() {
  for (;;) {
    char byte;
    const ssize_t n = read(read_fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kStop) return;
    ctx_.Cancel("interrupted by " + SignalName(g_signal.load()));
  }
}

}  // namespace plrai::base
