#include "internal/client/redacting_rpc_client.hpp"

#include <string_view>
#include <utility>

#include "internal/aws/redactor.hpp"

namespace plrai::client {
namespace {

// Every string of `value`, keys included, redacted in place.
void RedactStrings(nlohmann::json& value, const aws::Redactor& redact) {
  if (value.is_string()) {
    value = redact(value.get<std::string>());
  } else if (value.is_array()) {
    for (nlohmann::json& item : value) RedactStrings(item, redact);
  } else if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto& [key, item] : value.items()) {
      RedactStrings(item, redact);
      out[redact(key)] = std::move(item);
    }
    value = std::move(out);
  }
}

class RedactingJsonRpcClient : public aws::JsonRpcClient {
 public:
  RedactingJsonRpcClient(std::unique_ptr<aws::JsonRpcClient> inner, aws::Redactor redact)
      : inner_(std::move(inner)), redact_(std::move(redact)) {}

  base::Result<nlohmann::json> Call(const base::Context& ctx, std::string_view operation,
                                    std::string body) override {
    auto answer = inner_->Call(ctx, operation, std::move(body));
    if (!answer) return base::Fail(redact_(answer.error()));
    RedactStrings(*answer, redact_);
    return answer;
  }

 private:
  std::unique_ptr<aws::JsonRpcClient> inner_;
  aws::Redactor redact_;
};

}  // namespace

std::unique_ptr<aws::JsonRpcClient> WithSecretsRedacted(std::unique_ptr<aws::JsonRpcClient> inner,
                                                        const std::vector<std::string>& secrets) {
  std::vector<std::string_view> pieces;
  for (const std::string& secret : secrets) {
    if (!secret.empty()) pieces.push_back(secret);
  }
  if (pieces.empty()) return inner;
  return std::make_unique<RedactingJsonRpcClient>(std::move(inner), aws::Redactor(pieces));
}

}  // namespace plrai::client
