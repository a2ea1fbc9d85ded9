// Flushing a text stream of N short lines: the line-end conversion, the
// size query, the ANSI conversion and the one write. The time per line must
// not grow with N.
//
// Two measurements:
// - BM_FlushLines: one stream, flushed right after its lines were appended.
//   A small text is then still in the fastest caches and a large one is not,
//   so the time per line also shows where the text lies, not only the work.
// - BM_FlushLinesSameMemory: the same million lines every time, in streams of
//   N lines each (100 streams of 10,000, 10 of 100,000, one of 1,000,000),
//   so every size works on the same amount of memory and only the size of
//   each flush changes. Work that grew faster than the text would show here.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ravik/numtext.h"
#include "ravik/textstream.h"

namespace {

constexpr std::uint32_t kAllLines = 1000000;

WString PathIn(const std::filesystem::path& path) {
  const std::string bytes = path.string();
  return WString(bytes.begin(), bytes.end());  // an ASCII temporary path
}

std::filesystem::path OutputFile(std::uint32_t lines, std::uint32_t index) {
  return std::filesystem::temp_directory_path() /
         ("lister-flush-bench-" + std::to_string(lines) + "-" + std::to_string(index) + ".txt");
}

// Flushes `streams` streams of `lines` lines each per iteration.
void FlushLines(benchmark::State& state, std::uint32_t streams) {
  const auto lines = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    state.PauseTiming();
    std::vector<std::unique_ptr<Ravik::TextStream>> texts;
    for (std::uint32_t s = 0; s < streams; ++s) {
      auto text = std::make_unique<Ravik::TextStream>();
      if (text->Open(PathIn(OutputFile(lines, s))) != Ravik::ResultOk)
        state.SkipWithError("cannot open an output file");
      for (std::uint32_t i = 1; i <= lines; ++i)
        text->Append(Ravik::NumberToText(i)).Append(TEXT(". IMG_20260714_183012.jpg\n"));
      texts.push_back(std::move(text));
    }
    state.ResumeTiming();
    for (auto& text : texts)
      if (text->Flush() != Ravik::ResultOk) state.SkipWithError("flush failed");
    state.PauseTiming();
    texts.clear();  // closes the files
    state.ResumeTiming();
  }
  for (std::uint32_t s = 0; s < streams; ++s) std::filesystem::remove(OutputFile(lines, s));
  const double flushed = static_cast<double>(state.iterations()) * lines * streams;
  state.SetItemsProcessed(static_cast<std::int64_t>(flushed));
  state.counters["ns_per_line"] = benchmark::Counter(
      flushed, benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_FlushLines(benchmark::State& state) {
  FlushLines(state, 1);
}
void BM_FlushLinesSameMemory(benchmark::State& state) {
  FlushLines(state, kAllLines / static_cast<std::uint32_t>(state.range(0)));
}

BENCHMARK(BM_FlushLines)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlushLinesSameMemory)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
