#include "internal/base/context.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace plrai::base {
namespace {

// Every cancellation wakes every waiter, which then checks its own context: cancellations are
// rare, and one lock keeps a wake-up from slipping between a waiter's check and its wait.
std::mutex& WaitMutex() {
  static std::mutex mu;
  return mu;
}

std::condition_variable& WaitCondition() {
  static std::condition_variable cv;
  return cv;
}

}  // namespace

Context Context::Background() { return Context(); }

Context Context::WithValue(ContextKey key, std::any value) const {
  auto values = values_ ? std::make_shared<std::vector<Entry>>(*values_)
                        : std::make_shared<std::vector<Entry>>();
  values->push_back(Entry{std::move(key), std::move(value)});
  Context child = *this;
  child.values_ = std::move(values);
  return child;
}

Context Context::WithDeadline(TimePoint deadline) const {
  Context child = *this;
  if (!child.deadline_ || deadline < *child.deadline_) child.deadline_ = deadline;
  return child;
}

Context Context::WithCancel() const {
  Context child = *this;
  child.cancel_ = std::make_shared<CancelState>();
  child.cancel_->parent = cancel_;
  return child;
}

void Context::Cancel() const {
  if (!cancel_) return;
  {
    std::lock_guard lock(WaitMutex());
    cancel_->canceled.store(true);
  }
  WaitCondition().notify_all();
}

const std::any* Context::Value(const ContextKey& key) const {
  if (!values_) return nullptr;
  for (auto it = values_->rbegin(); it != values_->rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::optional<Error> Context::ErrAt(TimePoint now) const {
  for (const CancelState* s = cancel_.get(); s != nullptr; s = s->parent.get()) {
    if (s->canceled.load()) return Error("context canceled", ErrorKind::kCanceled);
  }
  if (deadline_ && now >= *deadline_) {
    return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded);
  }
  return std::nullopt;
}

std::optional<Error> Context::WaitFor(std::chrono::nanoseconds duration) const {
  using std::chrono::steady_clock;
  const steady_clock::time_point end =
      steady_clock::now() + std::max(duration, std::chrono::nanoseconds::zero());
  std::unique_lock lock(WaitMutex());
  for (;;) {
    if (std::optional<Error> done = Err()) return done;
    const steady_clock::time_point now = steady_clock::now();
    if (now >= end) return std::nullopt;
    steady_clock::time_point until = end;
    // The deadline is a system-clock time, re-read on every wake-up; the wait itself is timed
    // on the steady clock.
    if (deadline_) {
      until = std::min(until, now + std::chrono::duration_cast<steady_clock::duration>(
                                        *deadline_ - std::chrono::system_clock::now()));
    }
    WaitCondition().wait_until(lock, until);
  }
}

}  // namespace plrai::base
