// Indicator computation: full series over 2,000, 100k and 1M candles beside a TA-Lib-style reference doing the same
// work (baseline/...), the forming-candle update, a crosshair move over 1,500 candles with all nineteen indicators
// on, and one market profile frame over 1,500 visible candles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>

#include <malloc.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "core/candle_edits.h"
#include "indicators/indicator_factory.h"
#include "indicators/profile_renderers.h"
#include "indicators_baseline.h"

namespace {

using namespace qix;

const char* const kIds[] = {"MA", "EMA", "WMA", "BOLL", "DonChian", "VWAP", "SuperTrend", "SAR", "MACD", "RSI",
    "MFI", "KDJ", "ATR", "CCI", "OBV", "VOL", "Market Structure", "VPVR", "TPO"};

KLineList candles(int n)
{
    KLineList out;
    out.reserve(n);
    unsigned s = 12345;
    double close = 100;
    for (int i = 0; i < n; ++i) {
        s = s * 1103515245u + 12345u;
        const double r = double((s >> 8) & 0xFFFF) / 65535.0;
        const double open = close;
        close = std::max(1.0, open + (r - 0.5));
        out.push_back({open, std::max(open, close) + r * 0.3, std::min(open, close) - r * 0.2, close,
            100 + 900 * r, 1'700'000'000'000LL + i * 60'000LL});
    }
    return out;
}

const KLineList& data(int n)
{
    static std::map<int, KLineList> cache;
    auto it = cache.find(n);
    if (it == cache.end())
        it = cache.emplace(n, candles(n)).first;
    return it->second;
}

// Profiles build from the visible candles on each draw; the others compute on updateData.
void touch(IndicatorRenderer& r, const KLineList& c)
{
    if (r.type() == IndicatorRendererType::volumeProfile || r.type() == IndicatorRendererType::marketProfile) {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        const qsizetype n = std::min<qsizetype>(c.size(), 1500);
        r.draw(p, QRectF(0, 0, 800, 600), KLineSpan(c.constData() + c.size() - n, size_t(n)), {200, 0},
            int(c.size() - n), 0.5, double(c.size() - n));
    } else {
        r.updateData(c);
    }
}

void fullCompute(benchmark::State& state, const char* id)
{
    const KLineList& c = data(int(state.range(0)));
    for (auto _ : state) {
        auto r = createIndicator(id);
        touch(*r, c);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void formingUpdate(benchmark::State& state, const char* id)
{
    KLineList c = data(int(state.range(0)));
    auto r = createIndicator(id);
    touch(*r, c);
    int tick = 0;
    KLineList previous;
    for (auto _ : state) {
        // The chart hands over a new list; copying it, or freeing the old one, is not the renderer's work.
        state.PauseTiming();
        previous = c;
        KLineEntity last = c.constLast();
        last.close += (++tick % 2) ? 0.01 : -0.01;
        last.volume += 1;
        // As the candle model writes it: the edit says only the last candle changed.
        editCandles(c, c.size() - 1, [&](KLineList& l) { l.last() = last; });
        state.ResumeTiming();
        touch(*r, c);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// One forming-candle hand-over to every renderer of a chart, the profiles aside (they draw from the visible
// candles): the per-renderer cost plus what they share, such as seeing that no older candle changed.
void formingAll(benchmark::State& state)
{
    KLineList c = data(int(state.range(0)));
    std::vector<std::shared_ptr<IndicatorRenderer>> all;
    for (const char* id : kIds) {
        if (std::string(id) != "VPVR" && std::string(id) != "TPO") {
            all.push_back(createIndicator(id));
            all.back()->updateData(c);
        }
    }
    int tick = 0;
    KLineList previous;
    for (auto _ : state) {
        state.PauseTiming();
        previous = c;
        KLineEntity last = c.constLast();
        last.close += (++tick % 2) ? 0.01 : -0.01;
        last.volume += 1;
        // As the candle model writes it: the edit says only the last candle changed.
        editCandles(c, c.size() - 1, [&](KLineList& l) { l.last() = last; });
        state.ResumeTiming();
        for (auto& r : all)
            r->updateData(c);
        benchmark::ClobberMemory();
    }
}

void crosshairMove(benchmark::State& state)
{
    const KLineList& c = data(1500);
    std::vector<std::shared_ptr<IndicatorRenderer>> all;
    for (const char* id : kIds) {
        all.push_back(createIndicator(id));
        touch(*all.back(), c);
    }
    int index = 0;
    for (auto _ : state) {
        index = (index + 7) % 1500;
        for (auto& r : all) {
            auto b = r->isMainChart() ? r->mainBadges(c, index, true, 2) : r->paneBadges(c, index, true, 2);
            benchmark::DoNotOptimize(b);
        }
    }
}

using Baseline = void (*)(const KLineList&);

void baselineCompute(benchmark::State& state, Baseline run)
{
    const KLineList& c = data(int(state.range(0)));
    for (auto _ : state) {
        run(c);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The renderers with a reference of the same work; Market Structure and the two profiles have none.
Baseline baselineFor(const std::string& id)
{
    const std::pair<const char*, Baseline> table[] = {{"MA", baseline::ma}, {"EMA", baseline::emaSet},
        {"WMA", baseline::wmaSet}, {"BOLL", baseline::boll}, {"DonChian", baseline::donchian},
        {"VWAP", baseline::vwap}, {"SuperTrend", baseline::superTrend}, {"SAR", baseline::sarSet},
        {"MACD", baseline::macd}, {"RSI", baseline::rsiSet}, {"MFI", baseline::mfiSet}, {"KDJ", baseline::kdj},
        {"ATR", baseline::atrSet}, {"CCI", baseline::cciSet}, {"OBV", baseline::obvSet}, {"VOL", baseline::volume}};
    for (const auto& [key, run] : table) {
        if (id == key)
            return run;
    }
    return nullptr;
}

// One frame of the market profile in letters over 1,500 visible candles, on a chart-sized canvas.
void tpoFrame(benchmark::State& state)
{
    const KLineList& c = data(2000);
    auto r = createIndicator("TPO");
    static_cast<MarketProfileRenderer&>(*r).periodSize = int(state.range(0));
    if (state.range(1))
        static_cast<MarketProfileRenderer&>(*r).tpoStyle = MarketProfileTpoStyle::blocks;
    QImage image(1600, 900, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    const qsizetype n = 1500;
    const KLineSpan visible(c.constData() + c.size() - n, size_t(n));
    const QRectF rect(0, 0, 1540, 860);
    for (auto _ : state) {
        r->draw(p, rect, visible, {130, 70}, int(c.size() - n), 1, double(c.size() - n));
        benchmark::ClobberMemory();
    }
}

int registerAll()
{
    for (const char* id : kIds) {
        benchmark::RegisterBenchmark((std::string("full/") + id).c_str(), fullCompute, id)
            ->Arg(2000)
            ->Arg(100'000)
            ->Arg(1'000'000)
            ->Unit(benchmark::kMicrosecond);
        if (const Baseline run = baselineFor(id)) {
            benchmark::RegisterBenchmark((std::string("baseline/") + id).c_str(), baselineCompute, run)
                ->Arg(2000)
                ->Arg(100'000)
                ->Arg(1'000'000)
                ->Unit(benchmark::kMicrosecond);
        }
        // Fixed counts: each step copies the candle list outside the timing (more steps at 2,000 candles, where a
        // step is short and the first ones run cold).
        benchmark::RegisterBenchmark((std::string("forming/") + id).c_str(), formingUpdate, id)
            ->Arg(2000)
            ->Iterations(2000)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("forming/") + id).c_str(), formingUpdate, id)
            ->Arg(1'000'000)
            ->Iterations(100)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("forming/all17", formingAll)->Arg(2000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("forming/all17", formingAll)
        ->Arg(1'000'000)
        ->Iterations(100)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("crosshair/all19_1500", crosshairMove)->Unit(benchmark::kMicrosecond);
    // Period sizes 1 (a cell per candle) and 30, in letters and in blocks.
    benchmark::RegisterBenchmark("paint/TPO_1500", tpoFrame)
        ->ArgsProduct({{1, 30}, {0, 1}})
        ->ArgNames({"period", "blocks"})
        ->Unit(benchmark::kMicrosecond);
    return 0;
}

const int registered = registerAll();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Large series stay on the heap once freed instead of going back to the system, for the renderers and the
    // references alike: otherwise every full compute of a million candles pays page faults for fresh pages.
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
