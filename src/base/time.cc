#include "base/time.h"

#include <cstdio>
#include <ctime>
#include <limits>

namespace vantry {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

bool readDigits(std::string_view s, size_t pos, size_t n, int64_t* v) {
  if (pos + n > s.size()) return false;
  int64_t r = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    r = r * 10 + (s[i] - '0');
  }
  *v = r;
  return true;
}

}  // namespace

// Howard Hinnant's civil-date algorithms, valid over the whole int64 day range used here.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = y + (*month <= 2);
}

int32_t LocalOffsetAt(int64_t unix_seconds) {
  // time_t may be narrower than 64 bits on some targets: clamp instead of wrapping.
  if (unix_seconds > std::numeric_limits<time_t>::max()) unix_seconds = std::numeric_limits<time_t>::max();
  if (unix_seconds < std::numeric_limits<time_t>::min()) unix_seconds = std::numeric_limits<time_t>::min();
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

Time Time::Now() { return FromSystem(std::chrono::system_clock::now()); }

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  const int64_t s = floorDiv(ns, 1000000000);
  return FromUnix(s, static_cast<int32_t>(ns - s * 1000000000));
}

Time Time::FromUnix(int64_t seconds, int32_t nanoseconds) {
  return Time(seconds, nanoseconds, LocalOffsetAt(seconds));
}

Time Time::FromUnixUTC(int64_t seconds, int32_t nanoseconds) { return Time(seconds, nanoseconds, 0); }

Time Time::Local() const {
  if (IsZero()) return *this;  // the zero time stays UTC, so it keeps its one written form
  return Time(seconds_, nanos_, LocalOffsetAt(seconds_));
}

Time Time::In(int32_t offset_seconds) const { return Time(seconds_, nanos_, offset_seconds); }

Time Time::Add(std::chrono::nanoseconds d) const {
  const int64_t total = static_cast<int64_t>(nanos_) + d.count() % 1000000000;
  int64_t s = seconds_ + d.count() / 1000000000 + floorDiv(total, 1000000000);
  int64_t n = total - floorDiv(total, 1000000000) * 1000000000;
  return Time(s, static_cast<int32_t>(n), offset_);
}

namespace {

// Writes v in decimal, at least width digits (zeros in front), at p; answers the end.
char* putDigits(char* p, uint64_t v, int width) {
  if (width == 2 && v < 100) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
  }
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) *p++ = '0';
  while (n > 0) *p++ = buf[--n];
  return p;
}

}  // namespace

void Time::AppendRFC3339(std::string& out) const {
  const int64_t local = seconds_ + offset_;
  const int64_t days = floorDiv(local, kSecondsPerDay);
  const int64_t secs = local - days * kSecondsPerDay;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  // Written into a buffer and appended once: a listing writes a time for every entry.
  char buf[64];
  char* p = buf;
  if (year < 0) {
    *p++ = '-';
    year = -year;
  }
  p = putDigits(p, static_cast<uint64_t>(year), 4);
  *p++ = '-';
  p = putDigits(p, month, 2);
  *p++ = '-';
  p = putDigits(p, day, 2);
  *p++ = 'T';
  p = putDigits(p, static_cast<uint64_t>(secs / 3600), 2);
  *p++ = ':';
  p = putDigits(p, static_cast<uint64_t>(secs / 60 % 60), 2);
  *p++ = ':';
  p = putDigits(p, static_cast<uint64_t>(secs % 60), 2);
  if (nanos_ != 0) {
    *p++ = '.';
    char* frac = p;
    p = putDigits(p, static_cast<uint64_t>(nanos_), 9);
    while (p > frac && p[-1] == '0') --p;
  }
  if (offset_ == 0) {
    *p++ = 'Z';
  } else {
    int32_t off = offset_ / 60;  // whole minutes, as the form allows
    *p++ = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    p = putDigits(p, static_cast<uint64_t>(off / 60), 2);
    *p++ = ':';
    p = putDigits(p, static_cast<uint64_t>(off % 60), 2);
  }
  out.append(buf, static_cast<size_t>(p - buf));
}

std::string Time::FormatRFC3339() const {
  std::string out;
  AppendRFC3339(out);
  return out;
}

Result<Time> Time::ParseRFC3339(std::string_view s) {
  auto fail = [&] { return Status(std::make_error_code(std::errc::invalid_argument),
                                  "cannot parse \"" + std::string(s) + "\" as an RFC 3339 time"); };
  int64_t year, month, day, hour, minute, second;
  if (!readDigits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !readDigits(s, 5, 2, &month) ||
      s[7] != '-' || !readDigits(s, 8, 2, &day) || (s[10] != 'T' && s[10] != 't') ||
      !readDigits(s, 11, 2, &hour) || s[13] != ':' || !readDigits(s, 14, 2, &minute) ||
      s[16] != ':' || !readDigits(s, 17, 2, &second)) {
    return fail();
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, static_cast<unsigned>(month)) ||
      hour > 23 || minute > 59 || second > 59) {
    return fail();
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return fail();
    for (size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int64_t oh, om;
    if (!readDigits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !readDigits(s, pos + 4, 2, &om) || oh > 23 || om > 59) {
      return fail();
    }
    offset = (oh * 60 + om) * 60;
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return fail();
  }
  if (pos != s.size()) return fail();
  const int64_t local = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
                            kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return Time(local - offset, static_cast<int32_t>(nanos), static_cast<int32_t>(offset));
}

namespace {
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

// Calendar arithmetic of our own: time_t is 32 bits on some targets.
std::string FormatHTTPDate(int64_t seconds) {
  const int64_t days = floorDiv(seconds, kSecondsPerDay);
  const int64_t rest = seconds - days * kSecondsPerDay;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  const int64_t weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02d:%02d:%02d GMT", kDayNames[weekday], day,
                kMonthNames[month - 1], static_cast<long long>(year), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return buf;
}

std::optional<int64_t> ParseHTTPDate(std::string_view text) {
  // The preferred form, then the two obsolete ones clients may still send.
  static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                           "%a %b %d %H:%M:%S %Y"};
  const std::string s(text);
  for (const char* form : kForms) {
    std::tm tm{};
    const char* end = ::strptime(s.c_str(), form, &tm);
    if (end == nullptr || *end != '\0') continue;
    const int64_t days = DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                       static_cast<unsigned>(tm.tm_mday));
    return days * kSecondsPerDay + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  }
  return std::nullopt;
}

}  // namespace vantry
