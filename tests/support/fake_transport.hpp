#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/http/transport.hpp"

namespace plrai::testsupport {

// Records every request and answers from a script, in order; when the
// script runs out it repeats the last answer (or fails if there was none).
class FakeTransport : public http::Transport {
 public:
  using Answer = base::Result<http::Response>;
  using Handler = std::function<Answer(const http::Request&)>;

  void Push(Answer answer) {
    std::lock_guard lock(mu_);
    script_.push_back([answer](const http::Request&) { return answer; });
  }
  void Push(Handler handler) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(handler));
  }

  [[nodiscard]] base::Result<http::Response> RoundTrip(const http::Request& request) override {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    if (script_.empty()) return base::Fail("fake transport: no answer scripted");
    Handler handler = script_.front();
    if (script_.size() > 1) script_.pop_front();
    return handler(request);
  }

  std::vector<http::Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  static http::Response Reply(int status, std::string body, http::Headers headers = {}) {
    http::Response response;
    response.status = status;
    response.status_text = std::to_string(status);
    response.headers = std::move(headers);
    response.body = std::move(body);
    return response;
  }

 private:
  mutable std::mutex mu_;
  std::deque<Handler> script_;
  std::vector<http::Request> requests_;
};

}  // namespace plrai::testsupport
