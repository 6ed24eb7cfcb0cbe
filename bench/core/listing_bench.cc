// GetListing of a directory of 10,000 entries, half of them small text files whose content the
// listing carries: the most frequent request of the product. Also the sort and the JSON form.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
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
