// A writer killed at random moments must leave a file that opens, passes the consistency check and
// holds every transaction it reported as committed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "db/db.h"
#include "db/test_util.h"

namespace vantry::db {
namespace {

using testing::TempDir;

// The child: commits transaction after transaction and writes each finished number to the pipe.
[[noreturn]] void commitForever(const std::string& path, int out, uint64_t first) {
  Result<std::unique_ptr<DB>> db = DB::Open(path, 0600);
  if (!db.ok()) _exit(2);
  std::mt19937 rng(static_cast<unsigned>(first));
  for (uint64_t n = first;; ++n) {
    Status s = db.value()->Update([&](Tx& tx) -> Status {
      Result<Bucket*> b = tx.CreateBucketIfNotExists("log");
      if (!b.ok()) return b.status();
      // Some large values and some deletes, so commits split, merge and reuse pages.
      std::string value(rng() % 8 == 0 ? 9000 : 50 + rng() % 200, char('a' + n % 26));
      if (Status st = b.value()->Put("n" + std::to_string(n), value); !st.ok()) return st;
      Result<Bucket*> scratch = tx.CreateBucketIfNotExists("scratch");
      if (!scratch.ok()) return scratch.status();
      for (int i = 0; i < 5; ++i) {
        const std::string k = "s" + std::to_string(rng() % 300);
        Status st = rng() % 2 ? scratch.value()->Put(k, std::string(rng() % 500, 'x'))
                              : scratch.value()->Delete(k);
        if (!st.ok()) return st;
      }
      return Status();
    });
    if (!s.ok()) _exit(3);
    const std::string line = std::to_string(n) + "\n";
    if (::write(out, line.data(), line.size()) < 0) _exit(4);
  }
}

TEST(CrashTest, KilledWriterLosesNoCommittedTransaction) {
  TempDir dir;
  const std::string path = dir.File("crash.db");
  std::mt19937 rng(99);
  uint64_t next = 0;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      commitForever(path, fds[1], next);
    }
    ::close(fds[1]);
    ::usleep(20000 + rng() % 60000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);
    std::string logged;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) logged.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);

    Result<std::unique_ptr<DB>> db = DB::Open(path, 0600);
    ASSERT_TRUE(db.ok()) << db.status().message();
    Status check = db.value()->View([](Tx& tx) { return tx.Check(); });
    ASSERT_TRUE(check.ok()) << check.message();
    uint64_t last = next;
    ASSERT_TRUE(db.value()
                    ->View([&](Tx& tx) -> Status {
                      Bucket* b = tx.GetBucket("log");
                      size_t pos = 0;
                      while (pos < logged.size()) {
                        const size_t end = logged.find('\n', pos);
                        if (end == std::string::npos) break;  // cut mid-line by the kill
                        const std::string num = logged.substr(pos, end - pos);
                        EXPECT_TRUE(b != nullptr && b->Get("n" + num).has_value())
                            << "committed transaction " << num << " is missing";
                        last = std::stoull(num) + 1;
                        pos = end + 1;
                      }
                      return Status();
                    })
                    .ok());
    // The next child goes on after the last number that may have reached the file.
    next = last + 1;
  }
}

}  // namespace
}  // namespace vantry::db
