#pragma once

#include <chrono>
#include <string>

#include "internal/base/clock.hpp"

namespace plrai::base {

// A point in time with the zone offset it is shown in.
struct Instant {
  SysNanos time;
  std::chrono::seconds offset{0};

  static Instant Utc(SysNanos time) { return Instant{time, std::chrono::seconds(0)}; }
  // The offset of the process's local time zone (TZ) at `time`.
  static Instant Local(SysNanos time);
  bool operator==(const Instant&) const = default;
};

// RFC 3339 with up to nine fraction digits, trailing zeros (and a bare point) removed, then "Z"
// for a zero offset or ±hh:mm: 2026-12-20T03:04:05.5Z, 2026-12-20T04:04:05+01:00.
std::string FormatRfc3339Nano(const Instant& instant);
void AppendRfc3339Nano(std::string& out, const Instant& instant);

// The wire format only carries four-digit years. Nanosecond instants span 1677 to 2262, so
// this holds for every instant today; it guards the encoders should the range ever widen.
bool HasFourDigitYear(const Instant& instant);

}  // namespace plrai::base
