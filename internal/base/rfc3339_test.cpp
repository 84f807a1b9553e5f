#include "internal/base/rfc3339.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace plrai::base {
namespace {

using namespace std::chrono;

SysNanos At(int y, unsigned m, unsigned d, int hh, int mm, int ss, long long ns) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss) +
         nanoseconds(ns);
}

TEST(Rfc3339Test, Formats) {
  struct Case {
    Instant instant;
    const char* want;
  };
  const Case cases[] = {
      {Instant::Utc(At(2026, 12, 20, 3, 4, 5, 0)), "2026-12-20T03:04:05Z"},
      {Instant::Utc(At(2026, 12, 20, 3, 4, 5, 500'000'000)), "2026-12-20T03:04:05.5Z"},
      {Instant::Utc(At(2026, 12, 20, 3, 4, 5, 1)), "2026-12-20T03:04:05.000000001Z"},
      {Instant::Utc(At(2026, 12, 20, 3, 4, 5, 123'456'780)), "2026-12-20T03:04:05.12345678Z"},
      {Instant{At(2026, 12, 20, 3, 4, 5, 0), hours(1)}, "2026-12-20T04:04:05+01:00"},
      {Instant{At(2026, 1, 1, 2, 0, 0, 0), -(hours(5) + minutes(30))}, "2025-12-31T20:30:00-05:30"},
      {Instant::Utc(At(1969, 12, 31, 23, 59, 59, 999'000'000)), "1969-12-31T23:59:59.999Z"},
      {Instant{At(1900, 1, 1, 0, 0, 30, 0), -seconds(30)}, "1900-01-01T00:00:00+00:00"},
      {Instant::Utc(At(1700, 3, 4, 0, 0, 0, 0)), "1700-03-04T00:00:00Z"},
      {Instant::Utc(At(2262, 4, 11, 23, 47, 16, 854'775'807)), "2262-04-11T23:47:16.854775807Z"},
      // The first day of the nanosecond clock begins before its first instant, and an offset
      // added to its last instants leaves it.
      {Instant::Utc(SysNanos::min()), "1677-09-21T00:12:43.145224192Z"},
      {Instant{SysNanos::max(), hours(2)}, "2262-04-12T01:47:16.854775807+02:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatRfc3339Nano(c.instant), c.want);
  }
}

TEST(Rfc3339Test, LocalUsesTheZoneOffset) {
  const char* old = std::getenv("TZ");
  std::string saved = old != nullptr ? old : "";
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  Instant local = Instant::Local(At(2026, 12, 20, 3, 4, 5, 0));
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(FormatRfc3339Nano(local), "2026-12-20T08:34:05+05:30");
}

}  // namespace
}  // namespace plrai::base
