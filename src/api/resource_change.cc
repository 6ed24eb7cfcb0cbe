// The change side of "/api/resource": uploads and saves, new directories, moves and copies,
// deletions, each wrapped in its command hooks, and publication through the site generator.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/routes.h"
#include "api/search_match.h"
#include "base/log.h"
#include "core/context.h"
#include "core/user.h"
#include "core/vantry.h"
#include "fileutils/file.h"
#include "fileutils/file_system.h"
#include "fileutils/fileutils.h"
#include "fileutils/write_file.h"
#include "http/url.h"

namespace vantry::api {

namespace {

constexpr mode_t kNewPerm = 0776;

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Modification time in nanoseconds and size, both in hexadecimal, in quotes.
std::string etag(const fileutils::FileInfo& info) {
  const int64_t ns = info.mtime_sec * 1000000000 + info.mtime_nsec;
  return "\"" + hex(static_cast<uint64_t>(ns)) + hex(static_cast<uint64_t>(info.size)) + "\"";
}

// A NUL names nothing in the file system; the hooks must not see such a path cut short at it.
bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

Status runHooks(Context& ctx, std::string_view event, std::string_view path,
                std::string_view destination) {
  return ctx.Vantry->Runner(event, path, destination, *ctx.User);
}

// What a scheduled publication writes goes nowhere: the request that scheduled it is long over.
class DiscardWriter : public ResponseWriter {
 public:
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Status Write(std::string_view) override {
    if (status_ == 0) status_ = 200;
    return {};
  }
  int status() const override { return status_; }

 private:
  int status_ = 0;
};

// The publication of a saved file: its hooks around the generator's Publish.
HandlerResult resourcePublish(Context& ctx, ResponseWriter& w, Request& r) {
  const std::string real_path = ctx.User->RealPath(r.path);
  if (Status s = runHooks(ctx, "before_publish", real_path, ""); !s.ok()) return {500, s};
  HandlerResult published = ctx.Vantry->StaticGen->Publish(ctx, w, r);
  if (!published.error.ok()) return published;
  if (Status s = runHooks(ctx, "after_publish", real_path, ""); !s.ok()) return {500, s};
  return published;
}

// "YYYY-MM-DDTHH:MM", a real date and time; fills the cron fields.
struct ScheduleTime {
  int year, month, day, hour, minute;
};

Result<ScheduleTime> parseSchedule(std::string_view text) {
  const Status bad = Status::Error("parsing time \"" + std::string(text) +
                                   "\" as \"2006-01-02T15:04\": cannot parse");
  if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':') {
    return bad;
  }
  auto number = [&](size_t at, size_t len, int* out) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    *out = v;
    return true;
  };
  ScheduleTime t{};
  if (!number(0, 4, &t.year) || !number(5, 2, &t.month) || !number(8, 2, &t.day) ||
      !number(11, 2, &t.hour) || !number(14, 2, &t.minute)) {
    return bad;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12) return Status::Error("parsing time: month out of range");
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  const int days = kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
  if (t.day < 1 || t.day > days) return Status::Error("parsing time: day out of range");
  if (t.hour > 23) return Status::Error("parsing time: hour out of range");
  if (t.minute > 59) return Status::Error("parsing time: minute out of range");
  return t;
}

std::string twoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Reads "Publish" and "Schedule": publishes now, or adds a yearly job for that local date and
// time. Status 0: neither was asked for.
HandlerResult resourcePublishSchedule(Context& ctx, ResponseWriter& w, Request& r) {
  const bool now = r.Header("Publish") == "true";
  const std::string schedule = r.Header("Schedule");
  if (!now && schedule.empty()) return {0, {}};
  if (!ctx.User->AllowPublish) return {403, {}};
  if (now) return resourcePublish(ctx, w, r);
  Result<ScheduleTime> t = parseSchedule(schedule);
  if (!t.ok()) return {500, t.status()};
  const std::string spec = "00 " + twoDigits(t->minute) + " " + twoDigits(t->hour) + " " +
                           twoDigits(t->day) + " " + twoDigits(t->month) + " *";
  // The job keeps the account as read for this request and the path, nothing of the request.
  Vantry* vantry = ctx.Vantry;
  std::shared_ptr<const User> user = ctx.User;
  std::string path = r.path;
  (void)vantry->Cron->Add(spec, [vantry, user, path] {
    Context job;
    job.Vantry = vantry;
    job.User = user;
    Request req;
    req.method = "PUT";
    req.path = path;
    DiscardWriter discard;
    HandlerResult result = resourcePublish(job, discard, req);
    if (!result.error.ok()) Log(result.error.message());
  });
  return {200, {}};
}

// Reads the rest of the request body and throws it away when the handler ends, however it ends.
class BodyDrain {
 public:
  explicit BodyDrain(Request& r) : r_(r) {}
  BodyDrain(const BodyDrain&) = delete;
  BodyDrain& operator=(const BodyDrain&) = delete;
  ~BodyDrain() { (void)r_.Drain(); }

 private:
  Request& r_;
};

// Streams the body into the file in a bounded buffer, so an upload of any size costs the same
// memory.
Status copyBody(Request& r, fileutils::FileHandle& file) {
  std::vector<char> buf(256 * 1024);
  for (;;) {
    Result<size_t> n = r.Read(buf.data(), buf.size());
    if (!n.ok()) return n.status();
    if (*n == 0) return {};
    if (Status s = file.Write(buf.data(), *n); !s.ok()) return s;
  }
}

HandlerResult resourcePostPutHandler(Context& ctx, ResponseWriter& w, Request& r, bool put) {
  const User& user = *ctx.User;
  if ((!put && !user.AllowNew) || (put && !user.AllowEdit)) return {403, {}};
  BodyDrain drain(r);
  const fileutils::FileSystem& fs = *user.FileSystem;

  if (!r.path.empty() && r.path.back() == '/') {
    if (put) return {405, {}};
    Status s = fs.Mkdir(r.path, kNewPerm);
    return {http::ErrorToHTTP(s, false), s};
  }
  if (!put && r.Header("Action") != "override") {
    if (fs.Stat(r.path).ok()) {
      return {409, Status::Error("There is already a file on that path")};
    }
  }
  if (Status s = runHooks(ctx, "before_upload", r.path, ""); !s.ok()) return {500, s};

  // A body cut off half-way leaves the old file (or none), not a part of the new one.
  Result<fileutils::FileInfo> info = fileutils::WriteFile(
      fs, r.path, kNewPerm, [&r](fileutils::FileHandle& file) { return copyBody(r, file); });
  if (!info.ok()) return {http::ErrorToHTTP(info.status(), false), info.status()};

  if (ctx.Vantry->StaticGen) {
    HandlerResult published = resourcePublishSchedule(ctx, w, r);
    if (published.status != 0) return published;
  }
  w.headers().Set("ETag", etag(*info));
  if (Status s = runHooks(ctx, "after_upload", r.path, ""); !s.ok()) return {500, s};
  return {200, {}};
}

bool hasRules(const User& user) { return user.Rules && !user.Rules->empty(); }

// Whether the entry at a virtual path holds, however deep, an entry that the account's rules
// refuse: moving or removing it would move or destroy what the account may not see. Accounts
// without rules pay no walk.
bool holdsRefused(const User& user, const std::string& virtual_path) {
  if (!hasRules(user)) return false;
  const std::string path = fileutils::SlashClean(virtual_path);
  bool found = false;
  SearchWalk(
      user.RealPath(path), path, SearchOptions{},
      [&user](const std::string& entry) { return !user.Allowed(entry); },
      [&found](bool, const std::string&) {
        found = true;
        return false;  // one is enough
      });
  return found;
}

// A move never replaces an existing directory: the operating system would swap an empty one
// for the source without a word (and refuse a file onto one with "is a directory"), so the
// client learns of the conflict instead. The look-up goes through the account's file system, so
// it answers nothing about places outside the scope. A path moved onto itself stays a no-op.
Status renameNoDirReplace(const User& user, const std::string& src, const std::string& dst) {
  Result<fileutils::FileInfo> target = user.FileSystem->Stat(dst);
  if (target.ok() && target->is_dir() && fileutils::SlashClean(src) != dst) {
    return Status::FromErrno(EEXIST, "rename", dst);
  }
  return user.FileSystem->Rename(src, dst);
}

}  // namespace

HandlerResult resourcePutHandler(Context& ctx, ResponseWriter& w, Request& r) {
  if (hasNul(r.path)) return {404, Status::FromErrno(ENOENT, "open", r.path)};
  const std::string real_path = ctx.User->RealPath(r.path);
  if (Status s = runHooks(ctx, "before_save", real_path, ""); !s.ok()) {
    (void)r.Drain();
    return {500, s};
  }
  HandlerResult result = resourcePostPutHandler(ctx, w, r, /*put=*/true);
  if (result.status == 200) {
    if (Status s = runHooks(ctx, "after_save", real_path, ""); !s.ok()) return {500, s};
  }
  return result;
}

HandlerResult resourcePostHandler(Context& ctx, ResponseWriter& w, Request& r) {
  if (hasNul(r.path)) return {404, Status::FromErrno(ENOENT, "open", r.path)};
  return resourcePostPutHandler(ctx, w, r, /*put=*/false);
}

HandlerResult resourceDeleteHandler(Context& ctx, ResponseWriter&, Request& r) {
  const User& user = *ctx.User;
  if (r.path == "/" || !user.AllowEdit) return {403, {}};
  if (hasNul(r.path)) return {404, Status::FromErrno(ENOENT, "remove", r.path)};
  if (holdsRefused(user, r.path)) return {403, {}};
  if (Status s = runHooks(ctx, "before_delete", r.path, ""); !s.ok()) return {500, s};
  if (Status s = user.FileSystem->RemoveAll(r.path); !s.ok())
    return {http::ErrorToHTTP(s, true), s};
  if (Status s = runHooks(ctx, "after_delete", r.path, ""); !s.ok()) return {500, s};
  return {200, {}};
}

HandlerResult resourcePatchHandler(Context& ctx, ResponseWriter&, Request& r) {
  const User& user = *ctx.User;
  if (!user.AllowEdit) return {403, {}};
  const std::string raw = r.Header("Destination");
  std::optional<std::string> decoded = http::PercentDecode(raw, /*plus_is_space=*/true);
  if (!decoded) return {500, Status::Error("invalid URL escape in Destination: " + raw)};
  const std::string dst = fileutils::SlashClean(*decoded);
  const std::string& src = r.path;
  if (dst == "/" || src == "/") return {403, {}};
  if (hasNul(src) || hasNul(dst)) return {410, Status::FromErrno(ENOENT, "rename", dst)};
  if (!user.Allowed(dst)) return {403, {}};

  const bool copy = r.Header("Action") == "copy";
  if (!copy && holdsRefused(user, src)) return {403, {}};
  // A copy leaves out what the rules refuse, where it is and where it would go: it shows nothing
  // hidden and writes over nothing hidden.
  fileutils::CopyFilter keep;
  if (copy && hasRules(user)) {
    keep = [&user, &src, &dst](const std::string& rel) {
      return user.Allowed(fileutils::JoinPath(src, rel)) &&
             user.Allowed(fileutils::JoinPath(dst, rel));
    };
  }
  const std::string before = copy ? "before_copy" : "before_rename";
  const std::string after = copy ? "after_copy" : "after_rename";
  if (Status s = runHooks(ctx, before, src, dst); !s.ok()) return {500, s};
  Status done = copy ? user.FileSystem->Copy(src, dst, keep) : renameNoDirReplace(user, src, dst);
  // The after-hooks learn of failed copies and renames too.
  if (Status s = runHooks(ctx, after, src, dst); !s.ok()) return {500, s};
  return {http::ErrorToHTTP(done, true), done};
}

}  // namespace vantry::api
