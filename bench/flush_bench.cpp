// Flushing a text stream of N short lines: the line-end conversion, the
// size query, the ANSI conversion and the one write. The time per line must
// not grow with N.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "numtext.h"
#include "textstream.h"

namespace {

WString PathIn(const std::filesystem::path& path) {
  const std::string bytes = path.string();
  return WString(bytes.begin(), bytes.end());  // an ASCII temporary path
}

// Touches more memory than the caches hold, so that what was read before is
// out of them.
void EvictCaches() {
  static std::vector<char> scratch(256 << 20, 1);
  for (std::size_t i = 0; i < scratch.size(); i += 64) scratch[i] = static_cast<char>(scratch[i] + 1);
  benchmark::DoNotOptimize(scratch.data());
}

// `cold`: the text is out of the caches when the flush starts, as in the
// listing tool, where the folder's records stream through the caches while
// the text is appended. Otherwise a small text is still cache-hot from the
// appends and a large one is not, which measures the caches, not the flush.
void FlushLines(benchmark::State& state, bool cold) {
  const auto lines = static_cast<std::uint32_t>(state.range(0));
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("lister-flush-bench-" + std::to_string(lines) + ".txt");
  const WString name = PathIn(file);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    state.PauseTiming();
    Ravik::TextStream stream;
    if (stream.Open(name) != Ravik::ResultOk) state.SkipWithError("cannot open the output file");
    for (std::uint32_t i = 1; i <= lines; ++i)
      stream.Append(Ravik::NumberToText(i)).Append(TEXT(". IMG_20260714_183012.jpg\n"));
    if (cold) EvictCaches();
    state.ResumeTiming();
    const Ravik::StreamResult result = stream.Flush();
    state.PauseTiming();
    if (result != Ravik::ResultOk) state.SkipWithError("flush failed");
    stream.Close();
    state.ResumeTiming();
  }
  std::filesystem::remove(file);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * lines);
  state.counters["ns_per_line"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * lines,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_FlushLines(benchmark::State& state) {
  FlushLines(state, false);
}
void BM_FlushLinesCold(benchmark::State& state) {
  FlushLines(state, true);
}

BENCHMARK(BM_FlushLines)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushLinesCold)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
