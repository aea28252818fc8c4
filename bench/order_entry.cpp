// The order entry window's controller work per live trade of its symbol (500 trades per second).
#include <benchmark/benchmark.h>

#include <QApplication>

#include "common/i18n/translation.h"
#include "common/services/market_data/market_payloads.h"
#include "pages/window/create_order/create_order_controller.h"
#include "pages/window/create_order/create_order_page.h"

using namespace morvi;

namespace {

// Setup happens once, ahead of the loop, so only the per-trade work is timed; each iteration hands
// the controller one trade.
void run(benchmark::State& state, const QString& type, const QString& orderType, bool withPage)
{
    Translation::ensureRegistered();
    CreateOrderController c;
    CreateOrderData d;
    d.symbol = QStringLiteral("BTCUSDT");
    d.type = type;
    d.prefix = QStringLiteral("BTC");
    d.suffix = QStringLiteral("USDT");
    d.currentPrice = 30000;
    c.setOrderData(d);
    c.setOrderType(orderType);
    // Declared after the controller, so it is destroyed first: the page is given a raw pointer to
    // c.
    std::unique_ptr<CreateOrderPage> page;
    if (withPage)
        page = std::make_unique<CreateOrderPage>(&c, QStringLiteral("Order"), QString(), [] {});
    AggTradePayload trade;
    trade.symbol = QStringLiteral("BTCUSDT");
    int i = 0;
    for (auto _ : state) {
        // Prices climb in steps of 0.1 from 30000 to 30004.9, then drop back at i = 50, so
        // consecutive trades never repeat a price.
        trade.price = 30000 + (i % 50) * 0.1;
        // The increment sits here, after the price has used i; trade 0 is buyer-maker, trade 1 is
        // not, and so on.
        trade.isBuyerMaker = (i++ % 2) == 0;
        c.handleAggTrade(trade);
        // Events the trade queued are delivered inside the timing, so the page's deferred work
        // counts and cannot pile up across iterations.
        if (withPage)
            QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TradeFuturesController(benchmark::State& state)
{
    run(state, QStringLiteral("Futures"), QStringLiteral("MARKET"), false);
}
BENCHMARK(BM_TradeFuturesController)->Unit(benchmark::kMicrosecond);

void BM_TradeSpotLimitController(benchmark::State& state)
{
    // The window-filled limit price follows each trade.
    run(state, QStringLiteral("Spot"), QStringLiteral("LIMIT"), false);
}
BENCHMARK(BM_TradeSpotLimitController)->Unit(benchmark::kMicrosecond);

// Same inputs as BM_TradeFuturesController, so the difference between the two is the page's share.
void BM_TradeFuturesWithPage(benchmark::State& state)
{
    run(state, QStringLiteral("Futures"), QStringLiteral("MARKET"), true);
}
BENCHMARK(BM_TradeFuturesWithPage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Must precede QApplication, which picks its platform plugin on construction; offscreen needs
    // no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
