#pragma once

#include <cstdint>
#include <span>

#include "internal/base/error.hpp"

namespace plrai::base {

// Fills `out` from the operating system's cryptographic random source. A failing source is an
// error, never a silently weaker value.
[[nodiscard]] Status FillRandom(std::span<uint8_t> out);

// A uniformly distributed value in [0, 1) from the same source.
[[nodiscard]] Result<double> RandomUnit();

}  // namespace plrai::base
