#include "internal/base/rfc3339.hpp"

#include <fmt/format.h>

#include <ctime>

namespace plrai::base {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;

std::chrono::year_month_day CivilDate(const Instant& instant) {
  auto shown = instant.time + instant.offset;
  return std::chrono::year_month_day(floor<days>(shown));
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
  auto shown = instant.time + instant.offset;
  auto day = floor<days>(shown);
  std::chrono::year_month_day date(day);
  auto since_midnight = shown - day;
  auto secs = floor<seconds>(since_midnight);
  long long frac = (since_midnight - secs).count();
  std::chrono::hh_mm_ss<seconds> hms(secs);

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
