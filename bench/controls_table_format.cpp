// Data table with 5,000 rows (sort, page, repaint) and formatDecimal over a 3,000-symbol market list.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "common/utils/general_utils.h"
#include "common/widgets/app_table.h"

using namespace morvi;

namespace {

// Builds rows in a scrambled but repeatable order. For 5000 rows the multipliers share no factor
// with their moduli, so symbols and prices are all distinct, while qty has 97 values and side two,
// which gives sorts many ties. Row 1 gets SYM2919 and price 1000 + 4659 * 0.37 = 2723.83. The int
// products limit n to about 20,000 rows.
AppTableRows makeRows(int n)
{
    auto rows = std::make_shared<std::vector<Json>>();
    rows->reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        rows->push_back(Json{{"id", i},
                             {"symbol", "SYM" + std::to_string((i * 7919) % n)},
                             {"price", 1000.0 + ((i * 104729) % 10007) * 0.37},
                             {"qty", (i % 97) * 0.5},
                             {"side", i % 2 ? "Long" : "Short"}});
    }
    return rows;
}

// The keys must match those written by makeRows(); its id has no column.
QList<AppTableColumn> columns()
{
    return {{.title = QStringLiteral("Symbol"), .key = QStringLiteral("symbol"), .width = 120, .sortable = true},
            {.title = QStringLiteral("Price"), .key = QStringLiteral("price"), .width = 120, .sortable = true},
            {.title = QStringLiteral("Quantity"), .key = QStringLiteral("qty"), .width = 100, .sortable = true},
            {.title = QStringLiteral("Side"), .key = QStringLiteral("side"), .width = 80, .sortable = true}};
}

void BM_TableSort5000(benchmark::State& state)
{
    AppTable table({.columns = columns(), .rows = makeRows(5000)});
    table.resize(800, 600);
    int column = 0;
    for (auto _ : state) {
        // Walks through the four columns, so the reported time is an average over text and number
        // sorts, with and without ties.
        table.toggleSort(column);
        column = (column + 1) % 4;
        benchmark::DoNotOptimize(table.visibleRows().data());
    }
}
BENCHMARK(BM_TableSort5000)->Unit(benchmark::kMillisecond);

void BM_TablePage5000(benchmark::State& state)
{
    AppTable table({.columns = columns(), .rows = makeRows(5000), .paginated = true, .pageSize = 20});
    table.resize(800, 600);
    table.toggleSort(1);
    for (auto _ : state) {
        // With 250 pages, 249 passes go forward one page each, and the next walks all the way
        // back. A pass thus averages about two page changes.
        if (table.nextEnabled())
            table.goToNextPage();
        else
            while (table.previousEnabled())
                table.goToPreviousPage();
        benchmark::DoNotOptimize(table.visibleRows().data());
    }
}
BENCHMARK(BM_TablePage5000)->Unit(benchmark::kMicrosecond);

void BM_TableUpdate5000(benchmark::State& state)
{
    auto rows = makeRows(5000);
    AppTable table({.columns = columns(), .rows = rows});
    table.resize(800, 600);
    table.toggleSort(1);
    table.selectPageRow(10);
    for (auto _ : state) {
        // Hands over the same shared row vector each time, with a sort and a selection in place.
        // The column list is built anew on each pass and is part of the time.
        table.setConfig({.columns = columns(), .rows = rows});
        benchmark::DoNotOptimize(table.selectedRowIndex());
    }
}
BENCHMARK(BM_TableUpdate5000)->Unit(benchmark::kMillisecond);

void BM_TableRepaint5000(benchmark::State& state)
{
    AppTable table({.columns = columns(), .rows = makeRows(5000)});
    table.resize(800, 600);
    table.toggleSort(1);
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    int offset = 0;
    for (auto _ : state) {
        table.setVerticalOffset(offset);
        // 997 shares no factor with 160000, so the offsets 0, 997, 1994 and so on stay below
        // 160000 and do not repeat until all have been used.
        offset = (offset + 997) % 160000;
        table.render(&image);
    }
}
BENCHMARK(BM_TableRepaint5000)->Unit(benchmark::kMillisecond);

void BM_FormatDecimalMarketList3000(benchmark::State& state)
{
    VectorMarketListSource list;
    std::vector<VectorMarketListSource::Row> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back({QStringLiteral("SYM%1USDT").arg(i), i % 3 ? QStringLiteral("USDT") : QStringLiteral("BTC")});
    list.setRows(rows);
    // Registers a pointer to a local object, so it has to be cleared before this function returns.
    GeneralUtils::setMarketListSource(&list);
    std::vector<QString> symbols;
    for (int i = 0; i < 3000; ++i)
        symbols.push_back(QStringLiteral("SYM%1USDT").arg((i * 2903) % 3000));
    std::size_t k = 0;
    double sum = 0;
    for (auto _ : state) {
        sum += GeneralUtils::formatDecimal(1.23456789 + k, std::nullopt, true, symbols[k]);
        k = (k + 1) % symbols.size();
    }
    // Every result went into the sum; using it here keeps the compiler from dropping the calls.
    benchmark::DoNotOptimize(sum);
    GeneralUtils::setMarketListSource(nullptr);
}
BENCHMARK(BM_FormatDecimalMarketList3000);

void BM_FormatDecimalText(benchmark::State& state)
{
    double v = 0.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GeneralUtils::formatDecimalText(v, 4));
        // Gives each call a new value: 0.5, 1.87, 3.24. The numbers grow with the run, and so does
        // their text.
        v += 1.37;
    }
}
BENCHMARK(BM_FormatDecimalText);

} // namespace

int main(int argc, char** argv)
{
    // Set before QApplication reads it, and without a check, so it overrides any platform set
    // outside.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
