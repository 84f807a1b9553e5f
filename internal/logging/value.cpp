#include "internal/logging/value.hpp"

#include "internal/base/json_writer.hpp"
#include "internal/logging/constants.hpp"

namespace plrai::logging {
namespace {

using base::JsonEscape;

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

void AppendError(std::string& out, const std::string& reason) {
  base::AppendJsonString(out, "!ERROR:" + reason, JsonEscape::kLog);
}

}  // namespace

std::vector<Attr> ArgsToAttrs(const std::vector<Value>& args) {
  std::vector<Attr> attrs;
  size_t i = 0;
  while (i < args.size()) {
    const std::string* name = args[i].Text();
    if (name == nullptr) {
      attrs.push_back(Attr{kBadKey, args[i]});
      i += 1;
    } else if (i + 1 == args.size()) {
      attrs.push_back(Attr{kBadKey, args[i]});
      i += 1;
    } else {
      attrs.push_back(Attr{*name, args[i + 1]});
      i += 2;
    }
  }
  return attrs;
}

void AppendValue(std::string& out, const Value& value) {
  std::visit(
      Overloaded{
          [&](std::monostate) { out += "null"; },
          [&](const std::string& text) { base::AppendJsonString(out, text, JsonEscape::kLog); },
          [&](int64_t n) { out += std::to_string(n); },
          [&](uint64_t n) { out += std::to_string(n); },
          [&](double f) {
            if (auto text = base::FormatJsonFloat(f)) {
              out += *text;
            } else {
              AppendError(out, std::string("json: unsupported value: ") +
                                   (f != f ? "NaN" : (f > 0 ? "+Inf" : "-Inf")));
            }
          },
          [&](bool flag) { out += flag ? "true" : "false"; },
          [&](std::chrono::nanoseconds d) { out += std::to_string(d.count()); },
          [&](const base::Instant& instant) {
            out += '"';
            base::AppendRfc3339Nano(out, instant);
            out += '"';
          },
          [&](const base::Error& error) {
            base::AppendJsonString(out, error.message(), JsonEscape::kLog);
          },
          [&](const nlohmann::json& document) {
            std::string encoded;
            if (auto status = base::AppendJsonValue(encoded, document, JsonEscape::kLog); !status) {
              AppendError(out, status.error().message());
            } else {
              out += encoded;
            }
          },
      },
      value.kind());
}

bool AppendAttr(std::string& out, const Attr& attr) {
  if (attr.key.empty() && attr.value.IsEmpty()) return false;
  base::AppendJsonString(out, attr.key, JsonEscape::kLog);
  out += ':';
  AppendValue(out, attr.value);
  return true;
}

}  // namespace plrai::logging
