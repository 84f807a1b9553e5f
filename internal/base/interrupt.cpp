#include "internal/base/interrupt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

namespace plrai::base {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr char kWake = 1;  // a signal came
constexpr char kStop = 0;  // the handler is going away

// Shared with the signal handler, so lock-free atomics only.
std::atomic<int> g_write_fd{-1};
std::atomic<int> g_count{0};
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction g_previous[std::size(kSignals)];

extern "C" void OnSignal(int signal) {
  if (g_count.fetch_add(1) > 0) _exit(1);
  const int saved_errno = errno;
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
  g_count.store(0);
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

std::optional<std::string> InterruptHandler::Signal() const {
  const int signal = g_signal.load();
  if (signal == 0) return std::nullopt;
  return SignalName(signal);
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
