#include "internal/base/context.hpp"

namespace plrai::base {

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
  if (cancel_) cancel_->canceled.store(true);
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

}  // namespace plrai::base
