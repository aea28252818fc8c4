// The home order tables under one account's load: 5,000 futures open orders, 2,000 positions and 200
// pending edits, with one socket event changing one row; and 10,000 spot trades with their orders.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "common/i18n/translation.h"
#include "common/trading/home_tables/account_rows_source.h"
#include "common/trading/home_tables/futures_open_order_board.h"
#include "common/trading/home_tables/futures_open_order_rules.h"
#include "common/trading/home_tables/spot_trade_rows.h"
#include "global/clock.h"

namespace {

using namespace morvi;
using namespace morvi::home_tables;

const char* const kSymbols[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT", "DOGEUSDT", "ADAUSDT", "BNBUSDT", "LTCUSDT",
                                "LINKUSDT", "DOTUSDT", "AVAXUSDT", "TRXUSDT", "ATOMUSDT", "NEARUSDT", "APTUSDT",
                                "ARBUSDT", "OPUSDT", "SUIUSDT", "FILUSDT", "ETCUSDT"};
constexpr int kSymbolCount = int(std::size(kSymbols));

Row futuresOrder(int i)
{
    Row r;
    r["platform"] = "BINANCE";
    r["accountKey"] = "id:1";
    r["account"] = "Main";
    r["accountName"] = "Main";
    r["symbol"] = kSymbols[i % kSymbolCount];
    r["side"] = i % 2 ? "BUY" : "SELL";
    r["positionSide"] = "BOTH";
    r["time"] = std::int64_t(1'760'000'000'000LL - i * 1000LL);
    r["updateTime"] = std::int64_t(1'760'000'000'000LL - i * 1000LL);
    r["qty"] = std::to_string(0.001 * (1 + i % 50));
    r["executedQty"] = "0";
    r["status"] = "NEW";
    r["timeInForce"] = "GTC";
    r["marginType"] = "cross";
    r["isPerpetual"] = true;
    const int kind = i % 10;
    if (kind < 6) {
        r["type"] = "LIMIT";
        r["orderId"] = std::to_string(100000 + i);
        r["clientOrderId"] = "web_" + std::to_string(i);
        r["price"] = std::to_string(1000 + i);
        r["typeLabel"] = "Limit";
    } else if (kind < 8) {
        r["type"] = kind == 6 ? "STOP_MARKET" : "TAKE_PROFIT_MARKET";
        r["isAlgo"] = true;
        r["reduceOnly"] = true;
        r["algoId"] = std::to_string(500000 + i);
        r["clientAlgoId"] = "algo_" + std::to_string(i);
        r["stopPrice"] = std::to_string(900 + i);
        r["typeLabel"] = kind == 6 ? "Stop market" : "Take profit market";
    } else {
        // Order lists placed with TP and SL: a limit opening order and its two legs.
        const int group = i / 10;
        const bool main = kind == 8;
        r["symbol"] = kSymbols[(group * 10 + 8) % kSymbolCount];  // an order list is on one symbol
        r["type"] = main ? "LIMIT" : "STOP_MARKET";
        r["orderId"] = std::to_string(700000 + i);
        r["clientOrderId"] = "qv_otsl_" + std::to_string(group) + (main ? "_main" : "_sl");
        r["price"] = std::to_string(1000 + i);
        r["stopPrice"] = main ? "0" : std::to_string(800 + i);
        r["reduceOnly"] = !main;
    }
    return r;
}

Row position(int i)
{
    Row r;
    r["platform"] = "BINANCE";
    r["accountKey"] = "id:1";
    r["account"] = "Main";
    r["symbol"] = kSymbols[i % kSymbolCount];
    r["positionSide"] = i % 2 ? "LONG" : "SHORT";
    r["qty"] = std::to_string(0.01 * (1 + i % 9));
    r["entryPrice"] = std::to_string(100 + i);
    return r;
}

struct Load
{
    Load()
    {
        Translation::ensureRegistered();
        Clock::setInstance(&clock);
        HomeListFilter filter;
        filter.loginAccountKey = QStringLiteral("id:1");
        board.setListFilter(filter);
        for (int i = 0; i < 5000; ++i)
            orders.push_back(share(futuresOrder(i)));
        for (int i = 0; i < 2000; ++i)
            positions.push_back(share(position(i)));
        // 200 pending price edits on limit orders.
        for (int i = 0, n = 0; n < 200; i += 10, ++n) {
            FuturesOpenOrderBoard::PendingEdit e;
            e.price = 2000 + i;
            e.qty = 0.001;
            board.setPendingModify(*orders[std::size_t(i)], e);
        }
        board.assemble(orders);
    }
    // One socket event: one order row replaced by its updated copy.
    void event(int n)
    {
        const std::size_t i = std::size_t((n * 7919) % 5000);
        Row updated = *orders[i];
        updated["updateTime"] = std::int64_t(1'760'000'000'000LL + n);
        updated["executedQty"] = std::to_string(0.0001 * (n % 7));
        orders[i] = share(std::move(updated));
    }
    ManualClock clock{1'760'000'000'000};
    FuturesOpenOrderBoard board;
    RowMapCache tableRows{&buildFuturesOpenOrderTableRow};
    Rows orders;
    Rows positions;
};

Load& load()
{
    static Load l;
    return l;
}

// The open-order table's build and every tab count, for one event.
void BM_FuturesOpenOrderEvent(benchmark::State& state)
{
    Load& l = load();
    int n = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        l.event(++n);
        // The table: assembly, the selected sub-tab's rows, its table rows.
        const auto assembly = l.board.assemble(l.orders, true);
        const Rows tab = assembly->rowsOfTab(marketLimitTab);
        const Rows table = l.tableRows.map(tab);
        // The counts: the open-order count reuses the table's run; sub-tab and position counts.
        const int openOrders = l.board.assemble(l.orders, true)->total();
        const int subTabs = assembly->countOfTab(0) + assembly->countOfTab(1) + assembly->countOfTab(2);
        HomeListFilter filter = l.board.listFilter();
        const int positionsCount = int(applyFilters(l.positions, filter).size());
        shown += table.size() + std::size_t(openOrders + subTabs + positionsCount);
    }
    benchmark::DoNotOptimize(shown);
    state.counters["rows"] = double(l.orders.size());
    state.counters["runs_per_event"] = benchmark::Counter(double(l.board.runCount()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FuturesOpenOrderEvent)->Unit(benchmark::kMillisecond);

// The rows read from the order service's list of the account: one changed row, one copy.
void BM_AccountRowsSource(benchmark::State& state)
{
    Load& l = load();
    OrderRowList list;
    OrderRows rows;
    for (const auto& r : l.orders)
        rows.push_back(*r);
    list.replaceAccount(QStringLiteral("id:1"), std::move(rows));
    AccountRowsSource source(list);
    source.rowsOf(QStringLiteral("id:1"));
    std::vector<OrderRowList::RowId> ids;
    const auto range = list.accountRows(QStringLiteral("id:1"));
    for (auto it = range.begin(); it != range.end(); ++it)
        ids.push_back(it.id());
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++n;
        const OrderRowList::RowId id = ids[std::size_t((n * 7919) % ids.size())];
        OrderRow changed = *list.row(id);
        changed["executedQty"] = std::to_string(n);
        list.replaceRow(id, std::move(changed));
        state.ResumeTiming();
        benchmark::DoNotOptimize(source.rowsOf(QStringLiteral("id:1")));
    }
    state.counters["copies_per_event"] = benchmark::Counter(double(source.copies() - 5000), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AccountRowsSource)->Unit(benchmark::kMillisecond);

// The reconcile each build schedules after its frame, after one event.
void BM_FuturesPendingReconcile(benchmark::State& state)
{
    Load& l = load();
    int n = 200000;
    for (auto _ : state) {
        state.PauseTiming();
        l.event(++n);
        state.ResumeTiming();
        l.board.reconcile(l.orders);
    }
    state.counters["pending"] = double(l.board.pendingKeys().size());
}
BENCHMARK(BM_FuturesPendingReconcile)->Unit(benchmark::kMillisecond);

// 10,000 trades, each completed from its order (5,000 history orders and 1,000 open orders).
struct TradeLoad
{
    TradeLoad()
    {
        for (int i = 0; i < 6000; ++i) {
            Row o;
            o["accountKey"] = "id:1";
            o["symbol"] = kSymbols[i % kSymbolCount];
            o["orderId"] = std::to_string(i);
            o["type"] = i % 3 ? "LIMIT" : "MARKET";
            o["typeLabel"] = i % 3 ? "Limit" : "Market";
            o["price"] = std::to_string(100 + i);
            o["executedQty"] = "1";
            o["time"] = std::int64_t(1'760'000'000'000LL + i);
            (i < 5000 ? history : open).push_back(share(std::move(o)));
        }
        for (int i = 0; i < 10000; ++i)
            trades.push_back(share(trade(i)));
    }
    static Row trade(int i)
    {
        Row t;
        t["platform"] = "BINANCE";
        t["account"] = "Main";
        t["accountKey"] = "id:1";
        t["symbol"] = kSymbols[(i / 2) % kSymbolCount];
        t["orderId"] = std::to_string(i / 2 % 6000);
        t["tradeId"] = std::int64_t(i);
        t["side"] = i % 2 ? "BUY" : "SELL";
        t["price"] = i % 4 ? std::to_string(100 + i) : std::string("0");
        t["qty"] = "0.5";
        t["commission"] = "0.0001";
        t["commissionAsset"] = "BNB";
        t["time"] = std::int64_t(1'760'000'000'000LL + i);
        return t;
    }
    Rows history;
    Rows open;
    Rows trades;
};

// The trade table after one trade event: each trade finds its order through the look-up (built again
// only when the order lists change), and a trade whose order row is the same object keeps its row.
void BM_SpotTradeTableEvent(benchmark::State& state)
{
    TradeLoad l;
    SpotTradeRowCache cache;
    cache.build(l.trades, l.history, l.open);
    int n = 0;
    std::size_t shown = 0;
    for (auto _ : state) {
        ++n;
        l.trades[std::size_t(n % 10000)] = share(TradeLoad::trade(n));
        shown += cache.build(l.trades, l.history, l.open).size();
    }
    benchmark::DoNotOptimize(shown);
}
BENCHMARK(BM_SpotTradeTableEvent)->Unit(benchmark::kMillisecond);

// The first build: every trade row made from nothing.
void BM_SpotTradeTableFirstBuild(benchmark::State& state)
{
    TradeLoad l;
    std::size_t shown = 0;
    for (auto _ : state) {
        const SpotTradeOrderLookup lookup(l.history, l.open);
        shown += buildSpotTradeRows(l.trades, lookup).size();
    }
    benchmark::DoNotOptimize(shown);
}
BENCHMARK(BM_SpotTradeTableFirstBuild)->Unit(benchmark::kMillisecond);

// An event that adds an order (the one added before goes again): the table's list and its table rows.
void BM_FuturesOpenOrderNewOrder(benchmark::State& state)
{
    Load& l = load();
    int n = 0;
    const int runs = l.board.runCount();
    for (auto _ : state) {
        Row added = futuresOrder(n % 5000);
        const std::string id = "new_" + std::to_string(++n);
        // An order of its own: its ids (and an order list's stem) are new.
        for (const char* key : {"orderId", "clientOrderId", "algoId", "clientAlgoId"})
            if (added.contains(key))
                added[key] = key == std::string_view("clientOrderId") && startsWith(text(added, key), "qv_otsl_")
                    ? "qv_otsl_" + id + (endsWith(text(added, key), "_main") ? "_main" : "_sl")
                    : id;
        added["time"] = std::int64_t(1'760'000'000'000LL - (n % 5000) * 1000LL + 500);
        l.orders.push_back(share(std::move(added)));
        const auto assembly = l.board.assemble(l.orders, true);
        benchmark::DoNotOptimize(l.tableRows.map(assembly->rowsOfTab(marketLimitTab)));
        state.PauseTiming();
        l.orders.pop_back();
        state.ResumeTiming();
    }
    state.counters["runs_per_event"] = benchmark::Counter(double(l.board.runCount() - runs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FuturesOpenOrderNewOrder)->Unit(benchmark::kMillisecond);

} // namespace


namespace {
// Phases of one event, to see where the time goes.
void BM_PhaseAssemble(benchmark::State& state)
{
    Load& l = load();
    int n = 100000;
    for (auto _ : state) {
        l.event(++n);
        benchmark::DoNotOptimize(l.board.assemble(l.orders, true));
    }
}
BENCHMARK(BM_PhaseAssemble)->Unit(benchmark::kMillisecond);

void BM_PhaseTableRows(benchmark::State& state)
{
    Load& l = load();
    const auto assembly = l.board.assemble(l.orders, true);
    for (auto _ : state) {
        const Rows tab = assembly->rowsOfTab(marketLimitTab);
        benchmark::DoNotOptimize(l.tableRows.map(tab));
    }
}
BENCHMARK(BM_PhaseTableRows)->Unit(benchmark::kMillisecond);

void BM_PhasePositionsCount(benchmark::State& state)
{
    Load& l = load();
    for (auto _ : state)
        benchmark::DoNotOptimize(applyFilters(l.positions, l.board.listFilter()).size());
}
BENCHMARK(BM_PhasePositionsCount)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
