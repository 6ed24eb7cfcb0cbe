/*
 * Checks cron specs and the scheduler that runs them. The schedule tests parse a spec and compare
 * Next with an expected instant, under a time zone set for that test. The scheduler tests hand
 * Cron a fake clock, advance it by hand and poll counters that the jobs bump, since jobs run
 * outside the test's own flow of control. ScopedTZ changes the environment of the whole process,
 * so a test sets it up before it makes a Cron.
 */
#include "core/cron.h"

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/time.h"

namespace vantry {
namespace {

// Sets TZ for one test and puts it back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library take up the new TZ; the destructor does the same after restoring it.
    tzset();
  }
  ~ScopedTZ() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which is not the same as set to "".
  std::optional<std::string> old_;
};

TimePoint at(const char* rfc3339) {
  Result<Time> t = Time::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  // Adds the fraction separately, so that 10:59:59.9 keeps its last 0.9 s.
  return TimePoint(std::chrono::seconds(t->Unix())) + std::chrono::nanoseconds(t->Nanosecond());
}

// Next returns TimePoint::max() when no time will ever match. offset is in seconds east of UTC and
// affects just the printed form, not the instant.
std::string format(TimePoint tp, int offset = 0) {
  if (tp == TimePoint::max()) return "never";
  return Time::FromSystem(tp).In(offset).FormatRFC3339();
}

TEST(CronScheduleTest, RefusesBadSpecs) {
  // Six fields are required, seconds first, so five or seven fail. Weekdays end at 6, so 7 is
  // refused, as are a zero step, a backward range and an empty list item.
  const char* bad[] = {"",           "* * * * *",     "* * * * * * *", "60 * * * * *",
                       "* 60 * * * *", "* * 24 * * *", "* * * 0 * *",   "* * * 32 * *",
                       "* * * * 13 *", "* * * * * 7",  "*/0 * * * * *", "5-1 * * * * *",
                       "a * * * * *",  "@reboot",      "@every 1h",     "1,,2 * * * * *"};
  for (const char* spec : bad) {
    SCOPED_TRACE(spec);
    EXPECT_FALSE(CronSchedule::Parse(spec).ok());
  }
}

TEST(CronScheduleTest, NextTimesInUTC) {
  ScopedTZ tz("UTC");
  struct Case {
    const char* spec;
    const char* after;
    const char* want;
  };
  // "5/20" in the minutes means 5, 25 and 45, so after 08:46 comes 09:05. "1-5/2" means Monday,
  // Wednesday and Friday. With both day fields restricted one match is enough: Monday the 8th
  // comes before the 1st of February. 29 February makes the search cross into the next year, and
  // 30 February must end it rather than loop.
  const Case cases[] = {
      {"@hourly", "2024-01-01T10:20:30Z", "2024-01-01T11:00:00Z"},
      {"@hourly", "2024-01-01T10:59:59.9Z", "2024-01-01T11:00:00Z"},
      {"@hourly", "2024-01-01T11:00:00Z", "2024-01-01T12:00:00Z"},  // strictly after
      {"@daily", "2024-12-31T23:00:00Z", "2025-01-01T00:00:00Z"},
      {"@weekly", "2024-01-01T10:00:00Z", "2024-01-07T00:00:00Z"},
      {"@monthly", "2024-01-31T10:00:00Z", "2024-02-01T00:00:00Z"},
      {"@yearly", "2024-06-01T00:00:00Z", "2025-01-01T00:00:00Z"},
      {"*/15 * * * * *", "2024-01-01T10:20:30Z", "2024-01-01T10:20:45Z"},
      {"30 20 10 * * *", "2024-01-01T10:20:30Z", "2024-01-02T10:20:30Z"},
      {"0 0 0 29 2 *", "2023-03-01T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"0 0 12 * * SUN", "2024-01-01T10:00:00Z", "2024-01-07T12:00:00Z"},
      {"0 0 0 1 JAN-MAR MON", "2024-01-01T10:00:00Z", "2024-01-08T00:00:00Z"},  // either day field
      {"0 0 0 ? * 1-5/2", "2024-01-01T10:00:00Z", "2024-01-03T00:00:00Z"},
      {"0 5,10 8-9 * * *", "2024-01-01T08:07:00Z", "2024-01-01T08:10:00Z"},
      {"0 5/20 * * * *", "2024-01-01T08:46:00Z", "2024-01-01T09:05:00Z"},
      {"0 30 14 21 12 *", "2024-12-21T14:30:00Z", "2025-12-21T14:30:00Z"},  // yearly publication
      {"0 0 0 30 2 *", "2024-01-01T00:00:00Z", "never"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + " after " + c.after);
    Result<CronSchedule> s = CronSchedule::Parse(c.spec);
    ASSERT_TRUE(s.ok()) << s.status().message();
    EXPECT_EQ(format(s->Next(at(c.after))), c.want);
  }
}

TEST(CronScheduleTest, FollowsLocalTimeAcrossDaylightSaving) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no tzdata";
  ScopedTZ tz("Europe/Berlin");
  // 2024-03-31: 02:00 local does not exist (clocks go from 02:00 to 03:00).
  Result<CronSchedule> hourly = CronSchedule::Parse("@hourly");
  ASSERT_TRUE(hourly.ok());
  // Half an hour of real time: 00:30Z to 01:00Z, which local clocks show as 03:00.
  EXPECT_EQ(format(hourly->Next(at("2024-03-31T01:30:00+01:00")), 7200), "2024-03-31T03:00:00+02:00");
  Result<CronSchedule> at230 = CronSchedule::Parse("0 30 2 * * *");
  ASSERT_TRUE(at230.ok());
  // 02:30 does not occur on 31 March, so that day is skipped rather than run at 03:30.
  EXPECT_EQ(format(at230->Next(at("2024-03-31T00:00:00+01:00")), 7200), "2024-04-01T02:30:00+02:00");
  Result<CronSchedule> noon = CronSchedule::Parse("0 0 12 * * *");
  ASSERT_TRUE(noon.ok());
  // 13 hours after midnight, because the clocks go back in between; adding 12 would give 11:00.
  EXPECT_EQ(format(noon->Next(at("2024-10-27T00:00:00+02:00")), 3600), "2024-10-27T12:00:00+01:00");
}

// Time that moves only through Advance. now_ is atomic because the scheduler may read it while the
// test changes it.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start) : now_(start.time_since_epoch().count()) {}
  TimePoint Now() override { return TimePoint(TimePoint::duration(now_.load())); }
  // Ignores the deadline and wakes after about a millisecond. The caller must then look at Now
  // again, which is why Advance has no need to signal anyone.
  void Wait(Mutex* mu, CondVar* cv, TimePoint) REQUIRES(mu) override {
    (void)cv->WaitFor(mu, std::chrono::milliseconds(1));
  }
  void Advance(std::chrono::seconds d) {
    now_ += std::chrono::duration_cast<TimePoint::duration>(d).count();
  }

 private:
  std::atomic<TimePoint::duration::rep> now_;
};

// Polls for roughly two seconds at least before giving up, and returns as soon as the condition
// holds.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

TEST(CronTest, RunsDueJobsAddedBeforeAndAfterStart) {
  ScopedTZ tz("UTC");
  auto clock = std::make_shared<FakeClock>(at("2024-01-01T10:59:58Z"));
  Cron cron(clock);
  std::atomic<int> hourly{0}, later{0};
  ASSERT_TRUE(cron.Add("@hourly", [&] { ++hourly; }).ok());
  EXPECT_FALSE(cron.Add("not a spec", [] {}).ok());
  cron.Start();
  ASSERT_TRUE(cron.Add("0 1 11 * * *", [&] { ++later; }).ok());

  clock->Advance(std::chrono::seconds(1));  // 10:59:59: nothing due
  // There is no event to wait for when nothing should happen, so this leaves time for a number of
  // 1 ms wake-ups.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(hourly.load(), 0);
  clock->Advance(std::chrono::seconds(1));  // 11:00:00
  EXPECT_TRUE(eventually([&] { return hourly.load() == 1; }));
  clock->Advance(std::chrono::seconds(60));  // 11:01:00
  EXPECT_TRUE(eventually([&] { return later.load() == 1; }));
  EXPECT_EQ(hourly.load(), 1);
  // Now 12:01:00: the 12:00 run is a minute overdue and still happens, once.
  clock->Advance(std::chrono::seconds(3600));
  EXPECT_TRUE(eventually([&] { return hourly.load() == 2; }));
}

TEST(CronTest, AThrowingJobIsLoggedAndTheSchedulerGoesOn) {
  ScopedTZ tz("UTC");
  std::atomic<int> logged{0};
  SetLogSink([&](std::string_view line) {
    if (line.find("boom") != std::string_view::npos) ++logged;
  });
  auto clock = std::make_shared<FakeClock>(at("2024-01-01T00:00:00Z"));
  std::atomic<int> runs{0};
  {
    // The inner block ends the Cron before the log sink is put back.
    Cron cron(clock);
    ASSERT_TRUE(cron.Add("* * * * * *", [&] {
      ++runs;
      throw std::runtime_error("boom");
    }).ok());
    cron.Start();
    clock->Advance(std::chrono::seconds(1));
    // Waits for both counters, since the log line comes after the throw and so after the increment
    // of runs.
    EXPECT_TRUE(eventually([&] { return runs.load() == 1 && logged.load() == 1; }));
    // The second run shows that the job kept its place in the schedule after throwing.
    clock->Advance(std::chrono::seconds(1));
    EXPECT_TRUE(eventually([&] { return runs.load() == 2 && logged.load() == 2; }));
  }
  // The sink refers to the local counter logged, so it must not stay installed after this test.
  SetLogSink(StdoutLogSink());
}

}  // namespace
}  // namespace vantry
