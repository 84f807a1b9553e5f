#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "internal/base/error.hpp"

namespace plrai::base {

// A key for a value carried by a Context. Two keys match only when both the tag type and the
// text are equal, so a key of another type with the same text finds nothing.
struct ContextKey {
  std::type_index type;
  std::string text;

  template <typename Tag>
  static ContextKey Of(std::string text) {
    return ContextKey{std::type_index(typeid(Tag)), std::move(text)};
  }
  bool operator==(const ContextKey&) const = default;
};

// The request context handed to every outward call: values, an optional deadline and an
// optional cancellation. Copies are cheap and share the cancellation state.
class Context {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // An empty context: no values, no deadline, never cancelled.
  static Context Background();

  Context WithValue(ContextKey key, std::any value) const;
  // The earlier of this context's deadline and `deadline` applies.
  Context WithDeadline(TimePoint deadline) const;
  // A child that is cancelled when the returned context's Cancel() is called (or its parent's).
  Context WithCancel() const;
  // Cancels this context and every context derived from it after WithCancel. With a cause,
  // Err() reports that text (kind kCanceled) instead of "context canceled"; the first
  // cancellation's cause stays.
  void Cancel() const;
  void Cancel(std::string cause) const;

  // The value stored under `key`, or nullptr. The newest value under a key wins.
  const std::any* Value(const ContextKey& key) const;
  std::optional<TimePoint> Deadline() const { return deadline_; }

  // Absent while the context is live; "context canceled" (kCanceled) or
  // "context deadline exceeded" (kDeadlineExceeded) once it has finished at `now`.
  std::optional<Error> ErrAt(TimePoint now) const;
  std::optional<Error> Err() const { return ErrAt(std::chrono::system_clock::now()); }

  // Blocks the calling thread for `duration`, or less when the context finishes first: a
  // cancellation, from any thread, wakes it at once, and a deadline inside the wait ends it at
  // the deadline. Returns the context's error when the context finished.
  std::optional<Error> WaitFor(std::chrono::nanoseconds duration) const;

 private:
  struct Entry {
    ContextKey key;
    std::any value;
  };
  struct CancelState {
    std::atomic<bool> canceled{false};
    mutable std::mutex mu;
    std::optional<std::string> cause;  // written once, under mu, before `canceled` is set
    std::shared_ptr<const CancelState> parent;
  };
  void CancelWith(std::optional<std::string> cause) const;

  std::shared_ptr<const std::vector<Entry>> values_;
  std::optional<TimePoint> deadline_;
  std::shared_ptr<CancelState> cancel_;
};

}  // namespace plrai::base
