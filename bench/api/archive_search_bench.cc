// Archives and search against the command-line tools on the same trees, one run each:
//   ZIP of 10,000 files      vs  zip -r -q
//   TAR.GZ of 10,000 files   vs  tar czf
//   search of 100,000 entries vs find -iname
// Usage: api_archive_search_bench [work-dir]   (default: a new directory below /tmp)
// Prints the seconds of each side and the ratio ours/tool (below 1 means faster).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "api/archive.h"
#include "api/search_match.h"
#include "fileutils/protected_files.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vantry::api::ArchiveFormat;

double seconds(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// files spread over directories of 100, each a few KiB of compressible text.
void makeTree(const std::string& root, int files) {
  std::string content;
  for (int i = 0; i < 80; ++i) content += "line " + std::to_string(i) + " of some text file\n";
  for (int i = 0; i < files; ++i) {
    const std::string dir = root + "/d" + std::to_string(i / 100);
    if (i % 100 == 0) fs::create_directories(dir);
    std::ofstream(dir + "/file" + std::to_string(i) + (i % 7 == 0 ? "_report.txt" : ".txt"))
        << content;
  }
}

void report(const char* what, double ours, double tool) {
  std::printf("%-28s ours %8.3f s   tool %8.3f s   ratio %.2f\n", what, ours, tool, ours / tool);
}

void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // The trees go into the directory given, else into one removed at the end.
  std::optional<vantry::testing::TempDir> tmp;
  std::string work = argc > 1 ? argv[1] : "";
  if (work.empty()) work = tmp.emplace("vantry-bench").path();
  const std::string small = work + "/tree10k";
  const std::string big = work + "/tree100k";
  makeTree(small, 10000);
  makeTree(big, 99000);  // plus 990 directories: about 100,000 entries
  // As in the server, which always keeps its own files out of every walk.
  std::ofstream(work + "/vantry.db") << "database";
  if (vantry::Status s = vantry::ProtectedFiles::Process().Add(work + "/vantry.db"); !s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
  }

  const std::vector<vantry::api::ArchiveSource> sources = {{small, "/tree10k"}};
  const double zip_ours = seconds([&] {
    vantry::Status s = WriteArchive(ArchiveFormat::kZip, sources, nullptr, work + "/ours.zip");
    if (!s.ok()) std::fprintf(stderr, "%s\n", s.message().c_str());
  });
  const double zip_tool = seconds([&] { run("cd " + work + " && zip -r -q tool.zip tree10k"); });
  report("zip, 10,000 files", zip_ours, zip_tool);

  const double tgz_ours = seconds([&] {
    vantry::Status s = WriteArchive(ArchiveFormat::kTarGz, sources, nullptr, work + "/ours.tgz");
    if (!s.ok()) std::fprintf(stderr, "%s\n", s.message().c_str());
  });
  const double tgz_tool = seconds([&] { run("cd " + work + " && tar czf tool.tgz tree10k"); });
  report("tar.gz, 10,000 files", tgz_ours, tgz_tool);

  size_t found = 0;
  const vantry::api::SearchOptions options =
      vantry::api::ParseSearch("case:insensitive REPORT", nullptr);
  const double search_ours = seconds([&] {
    vantry::api::SearchWalk(big, "/", options, nullptr, [&](bool, const std::string&) {
      ++found;
      return true;
    });
  });
  const double search_tool =
      seconds([&] { run("find " + big + " -iname '*report*' > /dev/null"); });
  report("search, 100,000 entries", search_ours, search_tool);
  std::printf("(search found %zu entries)\n", found);

  return 0;
}
