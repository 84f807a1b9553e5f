#include "internal/base/error.hpp"

namespace plrai::base {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error Error::Wrap(std::string prefix, Error cause, ErrorKind kind) {
  Error wrapped(std::move(prefix) + cause.message(), kind);
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

ErrorKind Error::KindInChain() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ != ErrorKind::kOther) return e->kind_;
  }
  return ErrorKind::kOther;
}

Error Error::WithRefusal(ServiceRefusal refusal) && {
  refusal_ = std::make_shared<const ServiceRefusal>(std::move(refusal));
  return std::move(*this);
}

Error Error::WithMessage(std::string message) const {
  Error copy = *this;
  copy.message_ = std::move(message);
  return copy;
}

const ServiceRefusal* Error::Refusal() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->refusal_) return e->refusal_.get();
  }
  return nullptr;
}

}  // namespace plrai::base
