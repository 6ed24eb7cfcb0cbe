/*
 * Parses schedule texts into bit sets, finds the next matching second in local time, and starts
 * jobs when their time comes. CronSchedule::Parse makes one set of bits per field, and Next
 * searches them from the month down to the second. Cron keeps each job with its next due time
 * under mu_; its thread starts what is due, then blocks on cv_ until the earliest time left, and
 * Add or Stop wake it sooner. Time is read and waited for through the Clock passed in.
 */
#include "core/cron.h"

#include <ctime>
#include <exception>
#include <sstream>

#include "base/log.h"

namespace vantry {
namespace {

struct Bounds {
  int min, max;
  const char* const* names;  // index = value - min, or null
};

constexpr const char* kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

Status specError(std::string_view spec, std::string_view why) {
  return Status(std::make_error_code(std::errc::invalid_argument),
                "invalid schedule \"" + std::string(spec) + "\": " + std::string(why));
}

// Reads a name of the field, in upper or lower case, or else a plain decimal number. A name gives
// its index plus min, so "Feb" is 1 + 1 = 2. *out is written only on success, and checking the
// range is left to the caller.
bool parseNumber(std::string_view s, const Bounds& b, int* out) {
  if (s.empty()) return false;
  if (b.names != nullptr) {
    for (int i = 0; i <= b.max - b.min; ++i) {
      std::string_view name = b.names[i];
      if (s.size() == name.size()) {
        bool eq = true;
        for (size_t k = 0; k < s.size(); ++k) {
          char c = s[k];
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          if (c != name[k]) eq = false;
        }
        if (eq) {
          *out = b.min + i;
          return true;
        }
      }
    }
  }
  int v = 0;
  for (char c : s) {
    // The limit is tested before each digit is added, so v ends at 10009 at most and cannot
    // overflow however long the text is.
    if (c < '0' || c > '9' || v > 1000) return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// Parses one field into bits; *star is set when the field is "*" or "?".
Status parseField(std::string_view spec, std::string_view field, const Bounds& b, uint64_t* bits,
                  bool* star) {
  *bits = 0;
  *star = false;
  size_t start = 0;
  // An empty field and the empty part after a trailing comma still get a pass, so that parseNumber
  // refuses them.
  while (start <= field.size()) {
    const size_t comma = field.find(',', start);
    std::string_view part = field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    start = comma == std::string_view::npos ? field.size() + 1 : comma + 1;

    int step = 1;
    const size_t slash = part.find('/');
    std::string_view range = part.substr(0, slash);
    if (slash != std::string_view::npos) {
      if (!parseNumber(part.substr(slash + 1), Bounds{0, 0, nullptr}, &step) || step <= 0) {
        return specError(spec, "bad step in \"" + std::string(part) + "\"");
      }
    }
    int lo, hi;
    if (range == "*" || range == "?") {
      lo = b.min;
      hi = b.max;
      if (slash == std::string_view::npos) *star = true;
    } else {
      const size_t dash = range.find('-');
      if (!parseNumber(range.substr(0, dash), b, &lo)) {
        return specError(spec, "bad value in \"" + std::string(part) + "\"");
      }
      if (dash != std::string_view::npos) {
        if (!parseNumber(range.substr(dash + 1), b, &hi)) {
          return specError(spec, "bad value in \"" + std::string(part) + "\"");
        }
      } else {
        hi = slash != std::string_view::npos ? b.max : lo;  // "a/n" runs to the end
      }
    }
    // Must come before the shifts below, which need v to stay under 64. It also refuses ranges
    // that wrap round, such as "fri-mon" (5 to 1).
    if (lo < b.min || hi > b.max || lo > hi) {
      return specError(spec, "value out of range in \"" + std::string(part) + "\"");
    }
    for (int v = lo; v <= hi; v += step) *bits |= uint64_t{1} << v;
  }
  return {};
}

bool has(uint64_t bits, int v) { return (bits >> v) & 1u; }

struct tm localTm(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  return tm;
}

// mktime carries values beyond their range over, which Next relies on: month 12 becomes January of
// the following year, and 32 January becomes 1 February. tm_isdst = -1 leaves it to the library
// whether summer time applies.
int64_t localMidnight(int year, int mon, int mday) {
  struct tm tm {};
  tm.tm_year = year;
  tm.tm_mon = mon;
  tm.tm_mday = mday;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

class RealClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::system_clock::now(); }
  void Wait(Mutex* mu, CondVar* cv, TimePoint deadline) REQUIRES(mu) override {
    // Wake at least every minute so that a change of the wall clock is noticed.
    const TimePoint now = Now();
    const TimePoint cap = now + std::chrono::minutes(1);
    (void)cv->WaitFor(mu, (deadline < cap ? deadline : cap) - now);
  }
};

}  // namespace

Result<CronSchedule> CronSchedule::Parse(std::string_view spec) {
  std::string_view s = spec;
  std::string expanded;
  if (!s.empty() && s.front() == '@') {
    if (s == "@yearly" || s == "@annually") {
      expanded = "0 0 0 1 1 *";
    } else if (s == "@monthly") {
      expanded = "0 0 0 1 * *";
    } else if (s == "@weekly") {
      expanded = "0 0 0 * * 0";
    } else if (s == "@daily" || s == "@midnight") {
      expanded = "0 0 0 * * *";
    } else if (s == "@hourly") {
      expanded = "0 0 * * * *";
    } else {
      return specError(spec, "unknown descriptor");
    }
    s = expanded;
  }
  std::vector<std::string> fields;
  std::istringstream in{std::string(s)};
  for (std::string f; in >> f;) fields.push_back(f);
  if (fields.size() != 6) {
    return specError(spec, "expected exactly 6 fields, found " + std::to_string(fields.size()));
  }
  // The casts below lose nothing, because parseField refuses values outside the bounds it is given
  // and the highest bit of each field fits its member. star is kept for the two day fields only.
  CronSchedule c;
  uint64_t bits;
  bool star;
  Status st;
  if (!(st = parseField(spec, fields[0], Bounds{0, 59, nullptr}, &bits, &star)).ok()) return st;
  c.seconds_ = bits;
  if (!(st = parseField(spec, fields[1], Bounds{0, 59, nullptr}, &bits, &star)).ok()) return st;
  c.minutes_ = bits;
  if (!(st = parseField(spec, fields[2], Bounds{0, 23, nullptr}, &bits, &star)).ok()) return st;
  c.hours_ = static_cast<uint32_t>(bits);
  if (!(st = parseField(spec, fields[3], Bounds{1, 31, nullptr}, &bits, &star)).ok()) return st;
  c.days_ = static_cast<uint32_t>(bits);
  c.any_day_ = star;
  if (!(st = parseField(spec, fields[4], Bounds{1, 12, kMonthNames}, &bits, &star)).ok()) return st;
  c.months_ = static_cast<uint16_t>(bits);
  if (!(st = parseField(spec, fields[5], Bounds{0, 6, kDayNames}, &bits, &star)).ok()) return st;
  c.weekdays_ = static_cast<uint8_t>(bits);
  c.any_weekday_ = star;
  return c;
}

TimePoint CronSchedule::Next(TimePoint after) const {
  using std::chrono::seconds;
  int64_t t = std::chrono::duration_cast<seconds>(after.time_since_epoch()).count();
  // The cast cuts toward zero, so -0.5 s becomes 0, which is later than after; stepping back gives
  // -1, and the increment then makes 0 the first candidate.
  if (std::chrono::system_clock::time_point(seconds(t)) > after) --t;  // floor before 1970
  ++t;
  const int64_t limit = t + int64_t{5} * 366 * 86400;
  // Each mismatch moves t on and starts over with the month, since a jump can cross into a larger
  // unit. With "0 0 * * * *" and t at 10:20:31 the minute fails, so t moves by 29 s to 10:21:00
  // and then by 60 s at a time to 11:00:00. A date that never comes, such as 31 February, runs
  // into the limit.
  while (t < limit) {
    const struct tm tm = localTm(t);
    if (!has(months_, tm.tm_mon + 1)) {
      t = localMidnight(tm.tm_year, tm.tm_mon + 1, 1);
      continue;
    }
    const bool day_ok = has(days_, tm.tm_mday);
    const bool weekday_ok = has(weekdays_, tm.tm_wday);
    // As in classic cron: with both day fields restricted, either may match.
    const bool day_match =
        (any_day_ || any_weekday_) ? (day_ok && weekday_ok) : (day_ok || weekday_ok);
    if (!day_match) {
      t = localMidnight(tm.tm_year, tm.tm_mon, tm.tm_mday + 1);
      continue;
    }
    if (!has(hours_, tm.tm_hour)) {
      // From 10:20:30 this adds 3600 - 1200 - 30 = 2370 s, which leads to 11:00:00.
      t += 3600 - tm.tm_min * 60 - tm.tm_sec;
      continue;
    }
    if (!has(minutes_, tm.tm_min)) {
      t += 60 - tm.tm_sec;
      continue;
    }
    if (!has(seconds_, tm.tm_sec)) {
      ++t;
      continue;
    }
    return TimePoint(seconds(t));
  }
  return TimePoint::max();
}

std::shared_ptr<Clock> SystemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
  return clock;
}

Cron::Cron(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

Cron::~Cron() { Stop(); }

Status Cron::Add(std::string_view spec, std::function<void()> job) {
  Result<CronSchedule> schedule = CronSchedule::Parse(spec);
  if (!schedule.ok()) return schedule.status();
  {
    MutexLock lock(&mu_);
    entries_.push_back(Entry{*schedule, std::move(job), schedule->Next(clock_->Now())});
  }
  // The loop may be blocked until a time later than the new job's, so it has to look at the
  // entries again.
  cv_.SignalAll();
  return {};
}

void Cron::Start() {
  MutexLock lock(&mu_);
  // Neither started_ nor stop_ is ever reset, so a scheduler that was stopped cannot be started
  // again.
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { loop(); });
}

void Cron::Stop() {
  {
    MutexLock lock(&mu_);
    stop_ = true;
  }
  cv_.SignalAll();
  // The lock is released before the join, as the loop needs it to return from Wait and see stop_.
  // A second call, such as the destructor's after an explicit Stop, finds nothing to join.
  if (thread_.joinable()) thread_.join();
}

void Cron::loop() {
  MutexLock lock(&mu_);
  while (!stop_) {
    const TimePoint now = clock_->Now();
    TimePoint earliest = TimePoint::max();
    for (Entry& e : entries_) {
      if (e.next <= now) {
        // A copy, since the entry needs the job for later runs and the detached thread may outlive
        // this Cron. Whatever the job refers to must live until its run ends.
        std::function<void()> job = e.job;
        // Each run in a thread of its own: a slow job never delays the others.
        std::thread([job = std::move(job)] {
          // An exception that left the thread's function would end the whole process.
          try {
            job();
          } catch (const std::exception& ex) {
            Log(std::string("cron: job failed: ") + ex.what());
          } catch (...) {
            Log("cron: job failed");
          }
        }).detach();
        // Counted from now and not from the missed time, so several missed runs become one: an
        // hourly job due at 10:00 and first seen at 13:30 runs once and is next due at 14:00.
        e.next = e.schedule.Next(now);
      }
      if (e.next < earliest) earliest = e.next;
    }
    if (stop_) break;
    clock_->Wait(&mu_, &cv_, earliest);
  }
}

}  // namespace vantry
