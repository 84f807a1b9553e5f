#include "internal/base/rfc3339.hpp"

#include <fmt/format.h>

#include <ctime>

namespace plrai::base {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;

// The instant as shown, in whole seconds, and the nanoseconds past that second. Counted in
// seconds because the nanosecond count cannot hold the start of the first day it spans
// (1677-09-21T00:00:00) nor an offset added to its last instants.
std::chrono::sys_seconds ShownSeconds(const Instant& instant, long long& frac) {
  constexpr long long kPerSecond = 1'000'000'000;
  const long long count = instant.time.time_since_epoch().count();
  long long whole = count / kPerSecond;
  frac = count % kPerSecond;
  if (frac < 0) {
    frac += kPerSecond;
    --whole;
  }
  return std::chrono::sys_seconds(seconds(whole) + instant.offset);
}

std::chrono::year_month_day CivilDate(const Instant& instant) {
  long long frac = 0;
  return std::chrono::year_month_day(floor<days>(ShownSeconds(instant, frac)));
}

}  // namespace

Instant Instant::Local(SysNanos time) {
  std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(floor<seconds>(time)));
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return Utc(time);
  return Instant{time, seconds(tm.tm_gmtoff)};
}

void AppendRfc3339Nano(std::string& out, const Instant& instant) {
  long long frac = 0;
  const std::chrono::sys_seconds shown = ShownSeconds(instant, frac);
  const auto day = floor<days>(shown);
  std::chrono::year_month_day date(day);
  std::chrono::hh_mm_ss<seconds> hms(shown - day);

  int year = static_cast<int>(date.year());
  if (year < 0) {
    fmt::format_to(std::back_inserter(out), "-{:04d}", -year);
  } else {
    fmt::format_to(std::back_inserter(out), "{:04d}", year);
  }
  fmt::format_to(std::back_inserter(out), "-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}",
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                 hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (frac != 0) {
    std::string digits = fmt::format("{:09d}", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  long long off = instant.offset.count();
  if (off == 0) {
    out += 'Z';
  } else {
    // Whole minutes decide the sign, so an offset of a few seconds is +00:00, never the
    // "unknown offset" form -00:00.
    long long minutes = off / 60;
    char sign = minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    fmt::format_to(std::back_inserter(out), "{}{:02d}:{:02d}", sign, minutes / 60, minutes % 60);
  }
}

std::string FormatRfc3339Nano(const Instant& instant) {
  std::string out;
  AppendRfc3339Nano(out, instant);
  return out;
}

bool HasFourDigitYear(const Instant& instant) {
  int year = static_cast<int>(CivilDate(instant).year());
  return year >= 0 && year <= 9999;
}

}  // namespace plrai::base
