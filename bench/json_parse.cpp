// Parse time of one flat object by key count: it must grow linearly; and the writer's speed.
#include <cmath>
#include <string>

#include <benchmark/benchmark.h>

#include "global/json.h"

namespace {

// Builds flat JSON objects of n numeric members and times three things on them at 3,000, 30,000
// and 100,000 keys: parsing, looking up each key, and writing back to text. The key count goes to
// the linear complexity fit of each of these. A fourth benchmark writes 10,000 small nested maps
// and reports bytes per second instead. Input is prepared before each timed loop, so only the
// operation itself is measured.
std::string objectWithKeys(int n)
{
    std::string text = "{";
    for (int i = 0; i < n; ++i) {
        if (i)
            text += ',';
        // The ".25" makes each value a fraction: n = 2 gives {"key0":0.25,"key1":1.25}.
        text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ".25";
    }
    text += '}';
    return text;
}

void BM_ParseObjectKeys(benchmark::State& state)
{
    const std::string text = objectWithKeys(int(state.range(0)));
    for (auto _ : state) {
        auto parsed = morvi::parseJson(std::string_view(text));
        benchmark::DoNotOptimize(parsed);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseObjectKeys)->Arg(3'000)->Arg(30'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Reading every key back after the parse, as a decoder does.
void BM_LookUpEveryKey(benchmark::State& state)
{
    const int n = int(state.range(0));
    const morvi::Json parsed = *morvi::parseJson(objectWithKeys(n));
    // The key strings are built ahead, so their concatenation and allocation stay out of the
    // lookup time.
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i)
        keys.push_back("key" + std::to_string(i));
    for (auto _ : state) {
        double sum = 0;
        // Summing makes each lookup's result count, so the compiler can't drop one; three keys
        // give 0.25 + 1.25 + 2.25 = 3.75.
        for (const std::string& k : keys)
            sum += morvi::JsonRead::num(parsed, k);
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_LookUpEveryKey)->Arg(3'000)->Arg(30'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Writing it back out.
void BM_WriteObjectKeys(benchmark::State& state)
{
    const morvi::Json parsed = *morvi::parseJson(objectWithKeys(int(state.range(0))));
    for (auto _ : state) {
        std::string out = morvi::writeJson(parsed);
        benchmark::DoNotOptimize(out);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WriteObjectKeys)->Arg(3'000)->Arg(30'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Writing many small maps, as a chart scene's points are: texts, integers and fractions (compact, then indented).
void BM_WriteScenePoints(benchmark::State& state)
{
    morvi::JsonArray points;
    for (int i = 0; i < 10'000; ++i) {
        morvi::JsonObject anchor;
        anchor["type"] = "time";
        // Computed in 64 bits, since the values don't fit in 32; the last point gets 1700000000000
        // + 9999 * 900000 = 1708999100000.
        anchor["value"] = std::int64_t(1700000000000) + std::int64_t(i) * 900000;
        anchor["snap"] = "nearest";
        morvi::JsonObject point;
        point["anchor"] = std::move(anchor);
        point["value"] = 100 + 6 * std::sin(i / 4.0) + i / 7.0;
        point["color"] = "#FFEF4444";
        points.emplace_back(std::move(point));
    }
    const morvi::Json list = std::move(points);
    const int indent = int(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = morvi::writeJson(list, indent);
        // Counted from the real output, because the same list gives a different length for each
        // indent.
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(std::int64_t(bytes));
}
BENCHMARK(BM_WriteScenePoints)->Arg(-1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
