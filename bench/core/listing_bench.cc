// GetListing of a directory of 10,000 entries, half of them small text files whose content the
// listing carries: the most frequent request of the product. Beside it, the floor: a C loop that
// makes the same system calls (stat and open of the directory, its records, a stat of each entry
// by name below the directory's descriptor, open, read and close of each text file) and keeps
// what they answer, with nothing else. Also the sort and the JSON form.
//
// The ratio of the two (BM_CLoop's time over BM_GetListing's) is what counts: the machine is
// shared, so run them interleaved,
//   core_listing_bench --benchmark_filter='GetListing|CLoop' --benchmark_repetitions=6
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// (one command line)
// and compare the medians. strace -c of one iteration of each shows the same calls.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/file.h"
#include "core/json.h"
#include "core/user.h"
#include "fileutils/dir.h"
#include "fileutils/fileutils.h"
#include "testing/temp_dir.h"

namespace vantry {
namespace {

constexpr int kEntries = 10000;

// The directory, made once per process and removed at exit.
class Fixture {
 public:
  Fixture() {
    (void)fileutils::MkdirAll(root_ + "/big", 0755);
    const std::string text(200, 'x');
    for (int i = 0; i < kEntries; ++i) {
      // Even entries: text files; odd ones: files of a registered non-text type and a few
      // directories, as a photo folder with notes would hold.
      std::string name = "entry-" + std::to_string(i);
      if (i % 2 == 0) {
        std::ofstream(root_ + "/big/" + name + ".txt") << text << i << '\n';
      } else if (i % 100 == 1) {
        (void)fileutils::MkdirAll(root_ + "/big/" + name, 0755);
      } else {
        std::ofstream(root_ + "/big/" + name + ".jpg") << "\xFF\xD8\xFF" << i;
      }
    }
    user_.Scope = root_;
    user_.FileSystem = std::make_shared<fileutils::Dir>(root_);
  }
  const User& user() const { return user_; }

 private:
  vantry::testing::TempDir dir_{"vantry-bench"};
  const std::string root_ = dir_.path();
  User user_;
};

const Fixture& fixture() {
  static Fixture f;
  return f;
}

File listed() {
  File f;
  if (!GetInfo("/big", fixture().user(), f).ok() || !f.GetListing(fixture().user()).ok()) {
    std::abort();
  }
  return f;
}

void BM_GetListing(benchmark::State& state) {
  const User& user = fixture().user();
  for (auto _ : state) {
    File f;
    Status s = GetInfo("/big", user, f);
    if (s.ok()) s = f.GetListing(user);
    if (!s.ok()) state.SkipWithError(s.message().c_str());
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_GetListing)->Unit(benchmark::kMillisecond);

// What the C loop keeps of an entry.
struct CEntry {
  char name[256];
  struct stat st;
  char* content;
  size_t content_len;
};

int hasTextName(const char* name) {
  const size_t n = std::strlen(name);
  return n > 4 && std::strcmp(name + n - 4, ".txt") == 0;
}

// The system calls of GetListing in plain C; answers the number of entries or -1.
long cListing(const char* dir_path, CEntry* entries, long max) {
  struct stat dir_st;
  if (stat(dir_path, &dir_st) != 0) return -1;
  const int dfd = open(dir_path, O_RDONLY | O_CLOEXEC);
  if (dfd < 0) return -1;
  if (lseek(dfd, 0, SEEK_SET) < 0) return -1;
  long count = 0;
  alignas(8) char buf[16384];
  for (;;) {
    const ssize_t n = getdents64(dfd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const struct dirent64* d = reinterpret_cast<const struct dirent64*>(buf + at);
      at += d->d_reclen;
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      if (count == max) break;
      CEntry* e = &entries[count];
      std::strcpy(e->name, d->d_name);
      if (fstatat(dfd, e->name, &e->st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      e->content = nullptr;
      e->content_len = 0;
      ++count;
    }
  }
  for (long i = 0; i < count; ++i) {
    CEntry* e = &entries[i];
    if (!S_ISREG(e->st.st_mode) || !hasTextName(e->name)) continue;
    const int fd = openat(dfd, e->name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    size_t room = static_cast<size_t>(e->st.st_size) + 1;
    if (room < 512) room = 512;
    e->content = static_cast<char*>(std::malloc(room));
    const ssize_t got = read(fd, e->content, room);
    e->content_len = got > 0 ? static_cast<size_t>(got) : 0;
    close(fd);
  }
  close(dfd);
  return count;
}

void BM_CLoop(benchmark::State& state) {
  const std::string dir = fixture().user().Scope + "/big";
  auto* entries = static_cast<CEntry*>(std::malloc(sizeof(CEntry) * (kEntries + 1)));
  for (auto _ : state) {
    const long n = cListing(dir.c_str(), entries, kEntries + 1);
    if (n != kEntries) state.SkipWithError("the C loop did not see every entry");
    for (long i = 0; i < n; ++i) std::free(entries[i].content);
    benchmark::DoNotOptimize(entries);
  }
  std::free(entries);
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CLoop)->Unit(benchmark::kMillisecond);

void BM_ApplySortByName(benchmark::State& state) {
  const File base = listed();
  File f;
  for (auto _ : state) {
    // Copying the records and freeing the last ones is not part of the sort.
    state.PauseTiming();
    f = base;
    f.Listing = std::make_shared<Listing>(*base.Listing);
    f.Listing->Sort = "name";
    f.Listing->Order = state.range(0) ? "desc" : "asc";
    state.ResumeTiming();
    f.ApplySort();
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ApplySortByName)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EncodeListing(benchmark::State& state) {
  File f = listed();
  f.Kind = "listing";
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::Encode(f);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeListing)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantry
