// Allowed with 50 rules: it runs once per listing entry and once per search result.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/user.h"

namespace vantry {
namespace {

// 50 rules, alternating prefixes and expressions, none matching the probed paths, so every call
// visits all of them: the worst case.
User fiftyRules() {
  User u;
  std::vector<std::shared_ptr<Rule>> rules;
  for (int i = 0; i < 50; ++i) {
    auto r = std::make_shared<Rule>();
    r->Allow = i % 3 == 0;
    if (i % 2 == 0) {
      r->Path = "/private/area" + std::to_string(i);
      r->Regexp = std::make_shared<Regexp>("");
    } else {
      r->Regex = true;
      r->Regexp = std::make_shared<Regexp>("\\.secret" + std::to_string(i) + "$");
    }
    rules.push_back(std::move(r));
  }
  u.Rules = std::move(rules);
  return u;
}

void BM_Allowed50RulesNoMatch(benchmark::State& state) {
  const User u = fiftyRules();
  const std::string path = "/home/projects/report-2024/notes.txt";
  for (auto _ : state) benchmark::DoNotOptimize(u.Allowed(path));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Allowed50RulesNoMatch);

void BM_Allowed50RulesLastMatches(benchmark::State& state) {
  const User u = fiftyRules();
  const std::string path = "/x/file.secret49";  // the last rule decides at once
  for (auto _ : state) benchmark::DoNotOptimize(u.Allowed(path));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Allowed50RulesLastMatches);

void BM_Allowed50RulesThreads(benchmark::State& state) {
  // Shared rules, as with the default user when authentication is off.
  static const User u = fiftyRules();
  const std::string path = "/home/projects/report-2024/notes.txt";
  for (auto _ : state) benchmark::DoNotOptimize(u.Allowed(path));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Allowed50RulesThreads)->Threads(4);

}  // namespace
}  // namespace vantry
