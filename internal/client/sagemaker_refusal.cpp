#include "internal/client/sagemaker_refusal.hpp"

namespace plrai::client {
namespace {

bool IsWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool IsRefusalSaying(const base::Error& error, std::string_view code, std::string_view phrase) {
  const base::ServiceRefusal* refusal = error.Refusal();
  if (refusal == nullptr || refusal->code != code) return false;
  const std::string_view message = refusal->message;
  if (!message.starts_with(phrase)) return false;
  const std::string_view rest = message.substr(phrase.size());
  if (rest.empty()) return true;
  if (IsWordCharacter(rest.front())) return false;
  return !(rest.front() == ' ' && rest.size() > 1 && rest[1] >= 'a' && rest[1] <= 'z');
}

}  // namespace plrai::client
