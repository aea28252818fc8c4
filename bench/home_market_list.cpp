// Home market list under a ticker feed: 2,500 rows, one ticker batch per second. Each iteration
// merges a batch into the market list, lets the list filter, sort and update its model, and
// repaints the visible rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include <QApplication>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/market/stream_service.h"
#include "global/service_registry.h"
#include "pages/home/market_list/market_price_widget.h"
#include "pages/home/market_list/market_row_list_view.h"
#include "pages/home/market_list/market_rows_model.h"

using namespace morvi;

namespace {

constexpr int kRows = 2500;

struct Board
{
    std::unique_ptr<MarketPriceWidget> widget;
    std::vector<SymbolTickerPayload> batch;
    std::mt19937 random{7};
};

Board& board()
{
    static Board b = [] {
        Translation::ensureRegistered();
        auto& reg = ServiceRegistry::instance();
        auto& config = reg.put(std::make_unique<ConfigService>());
        config.marketMode().set(QStringLiteral("Spot"));
        auto& stream = reg.put(std::make_unique<StreamService>());
        std::vector<SymbolModel> rows;
        rows.reserve(kRows);
        const char* quotes[] = {"USDT", "BTC", "ETH", "USDC"};
        for (int i = 0; i < kRows; ++i) {
            SymbolModel m;
            const QString base = QStringLiteral("C%1").arg(i);
            const QString quote = QString::fromLatin1(quotes[i % 4]);
            m.symbol = base + quote;
            m.prefix = base;
            m.suffix = quote;
            m.latestPrice = 1.0 + i;
            m.priceChangePercent = (i % 21) - 10.0;
            m.quoteVolume = 1000.0 * (kRows - i);
            rows.push_back(std::move(m));
        }
        stream.setMarketData(std::move(rows));
        Board out;
        out.widget = std::make_unique<MarketPriceWidget>();
        out.widget->resize(300, 900);
        out.widget->show();
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        config.symbolNavList().set({QStringLiteral("USDT"), QStringLiteral("BTC"), QStringLiteral("ETH")});
        for (int i = 0; i < kRows; ++i) {
            SymbolTickerPayload t;
            t.symbol = stream.marketData()[std::size_t(i)].symbol;
            out.batch.push_back(t);
        }
        return out;
    }();
    return b;
}

void moveBatch(Board& b, bool pricesOnly)
{
    std::uniform_real_distribution<double> jitter(0.995, 1.005);
    for (std::size_t i = 0; i < b.batch.size(); ++i) {
        SymbolTickerPayload& t = b.batch[i];
        t.lastPrice = (1.0 + double(i)) * jitter(b.random);
        t.priceChangePercent = pricesOnly ? (double(i % 21) - 10.0) : (jitter(b.random) - 1.0) * 1000;
    }
}

// Unsorted list: only prices move, the rows stay where they are and only cells update.
void BM_TickerBatchPricesOnly(benchmark::State& state)
{
    Board& b = board();
    MarketPriceWidget& w = *b.widget;
    while (w.state().sortOrder != MarketPriceWidget::SortOrder::none)
        w.toggleSort(MarketPriceWidget::SortField::price);
    int resets = 0;
    const QMetaObject::Connection counter =
        QObject::connect(w.rowsModel(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    for (auto _ : state) {
        moveBatch(b, true);
        find<StreamService>().upsertMarketTickers(b.batch);
        w.listView()->viewport()->repaint();
    }
    QObject::disconnect(counter);
    state.counters["model_resets"] = double(resets);
    state.counters["rows_shown"] = double(w.rowsModel()->rowCount());
}
BENCHMARK(BM_TickerBatchPricesOnly)->Unit(benchmark::kMillisecond);

// Sorted by 24h change while every change moves: the rows are re-ordered, never rebuilt.
void BM_TickerBatchSortedByChange(benchmark::State& state)
{
    Board& b = board();
    MarketPriceWidget& w = *b.widget;
    w.toggleSortFromContextMenu(MarketPriceWidget::SortField::change);
    int resets = 0;
    const QMetaObject::Connection counter =
        QObject::connect(w.rowsModel(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    for (auto _ : state) {
        moveBatch(b, false);
        find<StreamService>().upsertMarketTickers(b.batch);
        w.listView()->viewport()->repaint();
    }
    QObject::disconnect(counter);
    state.counters["model_resets"] = double(resets);
}
BENCHMARK(BM_TickerBatchSortedByChange)->Unit(benchmark::kMillisecond);

// The list's own share of a batch: filter, sort and model update, then the repaint.
void BM_FilterSortRepaint(benchmark::State& state)
{
    Board& b = board();
    MarketPriceWidget& w = *b.widget;
    w.toggleSortFromContextMenu(MarketPriceWidget::SortField::volume);
    for (auto _ : state) {
        w.rowsModel()->setRows(w.currentDataList());
        w.listView()->viewport()->repaint();
    }
}
BENCHMARK(BM_FilterSortRepaint)->Unit(benchmark::kMillisecond);

// The repaint of the visible rows alone.
void BM_RepaintVisibleRows(benchmark::State& state)
{
    Board& b = board();
    for (auto _ : state)
        b.widget->listView()->viewport()->repaint();
}
BENCHMARK(BM_RepaintVisibleRows)->Unit(benchmark::kMillisecond);

// Filter, sort and model update without painting.
void BM_FilterSortModel(benchmark::State& state)
{
    Board& b = board();
    MarketPriceWidget& w = *b.widget;
    for (auto _ : state)
        w.rowsModel()->setRows(w.currentDataList());
}
BENCHMARK(BM_FilterSortModel)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    board().widget.reset();
    ServiceRegistry::instance().reset();
    return 0;
}
