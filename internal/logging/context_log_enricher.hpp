#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/context.hpp"
#include "internal/logging/value.hpp"

namespace plrai::logging {

using Attributes = std::map<std::string, Value>;

// The type of the context key under which a request context carries its attribute bag; a key
// of any other type with the same text does not find it.
struct LogAttrContextType {};

// Log attributes that travel with a request context.
struct LoggingAttributes {
  std::mutex mu;
  Attributes attributes;
};

base::ContextKey LogDataContextKey();

// A child of `ctx` that carries a new bag holding `attributes`.
base::Context WithLoggingAttributes(const base::Context& ctx, Attributes attributes = {});

// Copies `attributes` into the bag of `ctx` under its mutex (a name already present takes the
// new value). Without a bag in `ctx` the entries go into a throw-away bag, seen by no one.
void AddContextAttributes(const base::Context& ctx, const Attributes& attributes);

// The bag's entries, or an empty map when `ctx` carries no bag.
Attributes GetAttributes(const base::Context& ctx);

// The bag's entries as name, value, name, value, ...
std::vector<Value> GetAttributesAsArrayOfKeyVal(const base::Context& ctx);

}  // namespace plrai::logging
