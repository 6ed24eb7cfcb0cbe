// Encoding and decoding speed of the JSON codec on listing-sized documents: 10,000 records, half
// of them carrying a small text content, as a directory listing does.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "core/user.h"

namespace vantry::json {
namespace {

struct Entry {
  std::string Name;
  int64_t Size = 0;
  std::string URL;
  Time ModTime;
  uint32_t Mode = 0;
  bool IsDir = false;
  std::string Content;
  // Pairs the members with their JSON keys for the codec. Content alone carries kOmitEmpty, so the
  // odd records, which leave it empty, come out without a "content" key.
  static constexpr auto JsonFields() {
    return std::tuple{MakeField("Name", "name", &Entry::Name), MakeField("Size", "size", &Entry::Size),
                      MakeField("URL", "url", &Entry::URL), MakeField("ModTime", "modified", &Entry::ModTime),
                      MakeField("Mode", "mode", &Entry::Mode), MakeField("IsDir", "isDir", &Entry::IsDir),
                      MakeField("Content", "content", &Entry::Content, kOmitEmpty)};
  }
};

std::vector<Entry> entries() {
  std::vector<Entry> out(10000);
  for (size_t i = 0; i < out.size(); ++i) {
    Entry& e = out[i];
    e.Name = "file-" + std::to_string(i) + ".txt";
    e.Size = 512;
    e.URL = "/files/dir/" + e.Name;
    e.ModTime = Time::FromUnixUTC(1700000000 + static_cast<int64_t>(i), 123000000);
    e.Mode = 0644;
    // A filled content is 418 bytes: 400 plain characters, then 18 that include newlines and
    // quotes, which JSON requires to be escaped, so the codec meets long plain runs as well as
    // escapes.
    if (i % 2 == 0) e.Content = std::string(400, 'x') + "\n<tag> & \"quoted\"\n";
  }
  return out;
}

void BM_EncodeListing(benchmark::State& state) {
  const std::vector<Entry> list = entries();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = Encode(list);
    // Summed pass by pass, so the total goes to SetBytesProcessed without a factor for the
    // iterations.
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EncodeListing)->Unit(benchmark::kMillisecond);

void BM_DecodeListing(benchmark::State& state) {
  // Built before the loop, so the encoding stays out of the decoding time.
  const std::string text = Encode(entries());
  for (auto _ : state) {
    // A fresh vector per pass keeps Decode from reusing the storage of the last result.
    std::vector<Entry> back;
    benchmark::DoNotOptimize(Decode(text, back));
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_DecodeListing)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantry::json
