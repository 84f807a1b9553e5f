#include "internal/logging/context_log_enricher.hpp"

#include "internal/logging/constants.hpp"

namespace plrai::logging {
namespace {

std::shared_ptr<LoggingAttributes> BagOf(const base::Context& ctx) {
  const std::any* value = ctx.Value(LogDataContextKey());
  if (value == nullptr) return nullptr;
  if (auto bag = std::any_cast<std::shared_ptr<LoggingAttributes>>(value)) return *bag;
  return nullptr;
}

}  // namespace

base::ContextKey LogDataContextKey() {
  return base::ContextKey::Of<LogAttrContextType>(kLogDataContextKey);
}

base::Context WithLoggingAttributes(const base::Context& ctx, Attributes attributes) {
  auto bag = std::make_shared<LoggingAttributes>();
  bag->attributes = std::move(attributes);
  return ctx.WithValue(LogDataContextKey(), bag);
}

void AddContextAttributes(const base::Context& ctx, const Attributes& attributes) {
  auto bag = BagOf(ctx);
  if (!bag) bag = std::make_shared<LoggingAttributes>();
  std::lock_guard lock(bag->mu);
  for (const auto& [name, value] : attributes) bag->attributes.insert_or_assign(name, value);
}

Attributes GetAttributes(const base::Context& ctx) {
  auto bag = BagOf(ctx);
  if (!bag) return {};
  // Readers take the mutex too: a bag may be shared by contexts used on several threads.
  std::lock_guard lock(bag->mu);
  return bag->attributes;
}

std::vector<Value> GetAttributesAsArrayOfKeyVal(const base::Context& ctx) {
  std::vector<Value> list;
  auto bag = BagOf(ctx);
  if (!bag) return list;
  std::lock_guard lock(bag->mu);
  for (const auto& [name, value] : bag->attributes) {
    list.emplace_back(name);
    list.push_back(value);
  }
  return list;
}

}  // namespace plrai::logging
