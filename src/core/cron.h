// Cron: the scheduler of the hourly share cleaner and of scheduled publications.
//
// A schedule is "@hourly" (also "@daily"/"@midnight", "@weekly", "@monthly", "@yearly"/
// "@annually") or six fields, "second minute hour day-of-month month day-of-week", each "*",
// "?", a number or name, a range "a-b", a list "a,b" and an optional step "/n". Times are the
// server's local time. The scheduler runs in a thread of its own and starts each due job in a
// further thread; a job that throws is logged and the scheduler goes on. Jobs may be added
// before or after Start, from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"

namespace vantry {

using TimePoint = std::chrono::system_clock::time_point;

class CronSchedule {
 public:
  // Fails with a message quoting the schedule text on anything it does not understand.
  static Result<CronSchedule> Parse(std::string_view spec);

  // The first instant strictly after `after` (whole seconds) that the schedule names, in local
  // time; TimePoint::max() when none comes within five years.
  TimePoint Next(TimePoint after) const;

 private:
  uint64_t seconds_ = 0;
  uint64_t minutes_ = 0;
  uint32_t hours_ = 0;
  uint32_t days_ = 0;    // bits 1..31
  uint16_t months_ = 0;  // bits 1..12
  uint8_t weekdays_ = 0; // bits 0..6, Sunday is 0
  bool any_day_ = false;
  bool any_weekday_ = false;
};

// The time source of the scheduler, replaceable so that tests never wait for real time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Blocks on cv (mu held, and released while it blocks) until deadline or a signal; may
  // return early.
  virtual void Wait(Mutex* mu, CondVar* cv, TimePoint deadline) REQUIRES(mu) = 0;
};

std::shared_ptr<Clock> SystemClock();

class Cron {
 public:
  explicit Cron(std::shared_ptr<Clock> clock = SystemClock());
  // Stops the scheduler thread; jobs already started run on.
  ~Cron();
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  // Adds job under spec; an invalid spec is refused and nothing is added.
  Status Add(std::string_view spec, std::function<void()> job) EXCLUDES(mu_);
  // Starts the scheduler thread (once; later calls do nothing).
  void Start() EXCLUDES(mu_);
  void Stop() EXCLUDES(mu_);

 private:
  struct Entry {
    CronSchedule schedule;
    std::function<void()> job;
    TimePoint next;
  };
  void loop() EXCLUDES(mu_);

  std::shared_ptr<Clock> clock_;
  Mutex mu_;
  CondVar cv_;  // a job was added, or the scheduler is to stop
  std::vector<Entry> entries_ GUARDED_BY(mu_);
  bool started_ GUARDED_BY(mu_) = false;
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread thread_;  // started under mu_; joined by Stop
};

}  // namespace vantry
