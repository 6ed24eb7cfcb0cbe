// Time: an instant with the zone offset it is shown in, as records carry it.
//
// The default value is the zero time, the first instant of year 1 in UTC, which stands for "no
// time" (a share link that never expires). Times are written and read as RFC 3339 texts with as
// many fractional-second digits as needed ("2024-05-01T10:00:00.5+02:00"). Values are plain data,
// safe to copy between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace vantry {

class Time {
 public:
  Time() = default;  // the zero time

  // The current instant, in the server's local zone.
  static Time Now();
  // Seconds (and nanoseconds) since 1970-01-01T00:00:00Z, in the local zone or in UTC.
  static Time FromUnix(int64_t seconds, int32_t nanoseconds = 0);
  static Time FromUnixUTC(int64_t seconds, int32_t nanoseconds = 0);
  static Time FromSystem(std::chrono::system_clock::time_point tp);  // local zone
  // Parses an RFC 3339 date and time; fails with a message naming the text.
  static Result<Time> ParseRFC3339(std::string_view text);

  int64_t Unix() const { return seconds_; }
  int32_t Nanosecond() const { return nanos_; }
  int32_t Offset() const { return offset_; }  // seconds east of UTC
  bool IsZero() const { return seconds_ == kZeroUnix && nanos_ == 0; }

  Time Local() const;
  Time UTC() const { return In(0); }
  Time In(int32_t offset_seconds) const;
  Time Add(std::chrono::nanoseconds d) const;

  // Compare instants, whatever the zones.
  bool Before(const Time& o) const { return seconds_ < o.seconds_ || (seconds_ == o.seconds_ && nanos_ < o.nanos_); }
  bool After(const Time& o) const { return o.Before(*this); }
  bool Equal(const Time& o) const { return seconds_ == o.seconds_ && nanos_ == o.nanos_; }
  // Same instant and same zone.
  bool operator==(const Time& o) const = default;

  // RFC 3339 with the needed fraction digits (up to nine) and "Z" or "+hh:mm".
  std::string FormatRFC3339() const;
  // The same, appended to out.
  void AppendRFC3339(std::string& out) const;

  // Unix seconds of 0001-01-01T00:00:00Z.
  static constexpr int64_t kZeroUnix = -62135596800;

 private:
  Time(int64_t s, int32_t n, int32_t off) : seconds_(s), nanos_(n), offset_(off) {}

  int64_t seconds_ = kZeroUnix;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
};

// The local zone's offset from UTC, in seconds, at the given Unix time.
int32_t LocalOffsetAt(int64_t unix_seconds);

// A time (seconds since 1970, UTC) as an HTTP date, "Wed, 27 Dec 2017 16:19:50 GMT", with
// calendar arithmetic of its own, so that it holds beyond 2038 where time_t has 32 bits.
std::string FormatHTTPDate(int64_t seconds);
// An HTTP date in the preferred form or in one of the two obsolete ones that clients may still
// send ("Wednesday, 27-Dec-17 16:19:50 GMT", "Wed Dec 27 16:19:50 2017"); nullopt for anything
// else.
std::optional<int64_t> ParseHTTPDate(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day);

}  // namespace vantry
