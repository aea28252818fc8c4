// The depth window's work per 200 ms flush: a book taking 2,000 delta levels per second (400 per flush,
// folded together and merged into its 300 best levels a side), the cumulative points, the chart paint and
// the ten-row lists.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "common/components/depth_chart.h"
#include "common/services/market_data/depth_book_model.h"
#include "common/services/market_data/depth_point.h"
#include "common/utils/number_format_utils.h"

using namespace morvi;

namespace {

DepthBookModel bigBook()
{
    DepthBookModel book;
    book.symbol = QStringLiteral("BTCUSDT");
    book.lastUpdateId = 1;
    for (int i = 0; i < 1000; ++i) {
        book.bids.push_back({30000.0 - i * 0.5, 1.0 + i % 7});
        book.asks.push_back({30000.5 + i * 0.5, 1.0 + i % 5});
    }
    return book;
}

// 400 changed levels in 20 messages of 20, in order.
std::vector<DepthPayload> burst(std::int64_t& id, int round)
{
    std::vector<DepthPayload> out;
    for (int m = 0; m < 20; ++m) {
        DepthPayload p;
        p.symbol = QStringLiteral("BTCUSDT");
        p.updateId = ++id;
        p.firstSequence = id;
        p.prevSequence = id - 1;
        for (int k = 0; k < 10; ++k) {
            const int level = (round * 37 + m * 11 + k * 53) % 1000;
            p.bids.push_back({30000.0 - level * 0.5, (k + round) % 4 == 0 ? 0.0 : 2.0 + k});
            p.asks.push_back({30000.5 + level * 0.5, (k + m) % 5 == 0 ? 0.0 : 1.5 + k});
        }
        out.push_back(std::move(p));
    }
    return out;
}

void BM_DepthFlush(benchmark::State& state)
{
    DepthBookModel book = bigBook();
    std::int64_t id = 1;
    DepthChartWidget chart;
    chart.resize(486, DepthChartWidget::kHeaderHeight + 190);
    QImage canvas(chart.size(), QImage::Format_ARGB32_Premultiplied);
    int round = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<DepthPayload> messages = burst(id, round++);
        state.ResumeTiming();
        // The updates that wait for one flush are folded together, then merged into the book.
        DepthPayload pending = messages.front();
        for (std::size_t i = 1; i < messages.size(); ++i)
            pending = mergeDepthPayloads(pending, messages[i]);
        book = book.applyDelta(pending);
        const std::vector<DepthPoint> bids = buildDepthPoints(book.bids, true);
        const std::vector<DepthPoint> asks = buildDepthPoints(book.asks, false);
        chart.setPoints(bids, asks);
        chart.render(&canvas);
        QStringList cells;
        for (std::size_t i = 0; i < std::min<std::size_t>(10, bids.size()); ++i)
            cells << QString::number(bids[i].price, 'g', QLocale::FloatingPointShortest)
                  << NumberFormatUtils::formatCompact(bids[i].qty) << NumberFormatUtils::formatCompact(bids[i].cumulativeQty);
        rows += std::size_t(cells.size());
        benchmark::DoNotOptimize(cells);
    }
    state.counters["levels_per_side"] = double(book.bids.size());
    state.SetItemsProcessed(state.iterations() * 400);
}
BENCHMARK(BM_DepthFlush)->Unit(benchmark::kMillisecond);

// One delta level into a full side.
void BM_DepthApplyOneLevel(benchmark::State& state)
{
    DepthBookModel book = bigBook().applyDelta(DepthPayload{});
    std::int64_t id = 1;
    int i = 0;
    for (auto _ : state) {
        DepthPayload p;
        p.symbol = QStringLiteral("BTCUSDT");
        p.updateId = ++id;
        p.bids.push_back({30000.0 - (i++ % 300) * 0.5, 3.0});
        book = book.applyDelta(p);
        benchmark::DoNotOptimize(book);
    }
}
BENCHMARK(BM_DepthApplyOneLevel);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
