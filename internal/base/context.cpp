#include "internal/base/context.hpp"

#include <algorithm>
#include <condition_variable>

namespace plrai::base {
namespace {

// Every waiting context sleeps on this one condition, and every cancellation wakes them all to
// look at their own state: cancellations are rare, and a context keeps no list of its children.
struct Waiters {
  std::mutex mu;
  std::condition_variable cv;
};

Waiters& AllWaiters() {
  static Waiters waiters;
  return waiters;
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

void Context::Cancel() const { CancelWith(std::nullopt); }

void Context::Cancel(std::string cause) const { CancelWith(std::move(cause)); }

void Context::CancelWith(std::optional<std::string> cause) const {
  if (!cancel_) return;
  Waiters& waiters = AllWaiters();
  {
    std::lock_guard wait_lock(waiters.mu);
    std::lock_guard lock(cancel_->mu);
    if (cancel_->canceled.load()) return;
    cancel_->cause = std::move(cause);
    cancel_->canceled.store(true);
  }
  waiters.cv.notify_all();
}

std::optional<Error> Context::WaitFor(std::chrono::nanoseconds duration) const {
  const auto start = std::chrono::steady_clock::now();
  auto until = start + duration;
  bool cut_by_deadline = false;
  if (deadline_) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        *deadline_ - std::chrono::system_clock::now());
    if (left < duration) {
      until = start + left;
      cut_by_deadline = true;
    }
  }
  Waiters& waiters = AllWaiters();
  std::unique_lock lock(waiters.mu);
  std::optional<Error> err;
  if (waiters.cv.wait_until(lock, until, [&] { return (err = Err()).has_value(); })) return err;
  // The steady and the system clock may disagree by a hair; the deadline has been reached.
  if (cut_by_deadline) return ErrAt(std::max(std::chrono::system_clock::now(), *deadline_));
  return std::nullopt;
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
    if (s->canceled.load()) {
      std::lock_guard lock(s->mu);
      return Error(s->cause.value_or("context canceled"), ErrorKind::kCanceled);
    }
  }
  if (deadline_ && now >= *deadline_) {
    return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded);
  }
  return std::nullopt;
}

}  // namespace plrai::base
