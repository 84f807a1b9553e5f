#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace plrai::base {

// What a caller can do about an error. Most errors are kOther: report and give up.
enum class ErrorKind {
  kOther,
  kTimeout,           // a time limit ran out; the operation may succeed when tried again
  kCanceled,          // the request context was cancelled; do not retry
  kDeadlineExceeded,  // the request context's deadline passed
  kNoAnswer,          // a request was sent but no answer came back (a reset, a time-out): it
                      // may or may not have been carried out
  kTlsVerification,   // the TLS peer or the trusted roots failed verification before anything
                      // was sent; a retry fails the same way, so fix the setting the text names
};

// What a remote service answered when it refused a request, as data, so that callers decide on
// the service's own fields rather than on the text made from them. Fields the service did not
// send are empty (0 for the status). Secrets are already redacted from every field.
struct ServiceRefusal {
  std::string service{};    // "SageMaker", "STS"
  std::string operation{};  // "CreateEndpoint"
  int status = 0;           // the HTTP status
  std::string request_id{};
  std::string code{};  // "ValidationException"
  std::string message{};
};

// An error value: the whole text for the person reading the CI log, an optional kind, and,
// when made with Wrap, the cause it was built around so callers can still recognise it. An error
// made from a service's refusal also carries that refusal (WithRefusal).
class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther);

  // The message is `prefix` followed by the cause's message; the cause is kept.
  static Error Wrap(std::string prefix, Error cause, ErrorKind kind = ErrorKind::kOther);

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }
  // True when this error or any cause in its chain has `kind`.
  bool Is(ErrorKind kind) const;
  // The first kind other than kOther along the chain, this error first; kOther when none.
  ErrorKind KindInChain() const;

  // This error carrying `refusal`; the text stays as it is.
  Error WithRefusal(ServiceRefusal refusal) &&;
  // The same error with another text: kind, cause and refusal are kept.
  Error WithMessage(std::string message) const;
  // The refusal carried by this error or the nearest cause that has one; null when none does.
  const ServiceRefusal* Refusal() const;

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ServiceRefusal> refusal_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Success, spelled out: where a long function ends in success, or success is one end among
// errors, `return Ok();` says so where `return {};` would leave it to the reader.
inline Status Ok() { return {}; }

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace plrai::base

// Returns the error of a failed Status or Result from the enclosing function.
#define PLRAI_TRY(expr)                                             \
  do {                                                              \
    if (auto plrai_try_result_ = (expr); !plrai_try_result_) {      \
      return std::unexpected(std::move(plrai_try_result_).error()); \
    }                                                               \
  } while (false)

#define PLRAI_CONCAT_INNER_(a, b) a##b
#define PLRAI_CONCAT_(a, b) PLRAI_CONCAT_INNER_(a, b)
// Sets `lhs`, a declaration or an existing variable, from a successful Result, or returns its
// error from the enclosing function.
#define PLRAI_ASSIGN_OR_RETURN(lhs, expr) \
  PLRAI_ASSIGN_OR_RETURN_IMPL_(PLRAI_CONCAT_(plrai_result_, __LINE__), lhs, expr)
#define PLRAI_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)        \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
