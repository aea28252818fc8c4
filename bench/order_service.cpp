// The order service's row work: a snapshot replacement, one upsert, one socket event and a
// merge of REST rows with recent socket rows, over 1 to 5,000 rows spread across 1 or 10 accounts
// (the merge also with 16 or every row changed);
// and the trade-line changes' share: the cue memory in a replacement, its keys, the spot trigger
// collapse and a drag's local writes.
#include <chrono>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "common/services/binance/binance_trade_lines.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "global/clock.h"
#include "global/thread_pools.h"

using namespace morvi;

namespace {

constexpr qint64 kEpoch = 1'766'800'000'000;

QString accountKey(int i)
{
    return QStringLiteral("Binance:id:%1").arg(i + 1);
}

OrderRow orderRow(int account, int i, qint64 time)
{
    OrderRow r;
    r["platform"] = "Binance";
    OrderRowRules::setText(r, "accountKey", accountKey(account));
    OrderRowRules::setText(r, "symbol", QStringLiteral("SYM%1USDT").arg(i % 400));
    OrderRowRules::setText(r, "orderId", QStringLiteral("%1-%2").arg(account).arg(i));
    OrderRowRules::setText(r, "clientOrderId", QStringLiteral("c%1-%2").arg(account).arg(i));
    r["side"] = i % 2 ? "BUY" : "SELL";
    r["type"] = "LIMIT";
    r["price"] = 100.0 + i;
    r["qty"] = 1.0;
    r["status"] = "NEW";
    r["time"] = time - i;
    return r;
}

struct World
{
    ManualClock clock{kEpoch};
    std::unique_ptr<OrderService> svc;
    std::vector<OrderRows> perAccount;

    World(int rows, int accounts)
    {
        Clock::setInstance(&clock);
        svc = std::make_unique<OrderService>();
        // The stored accounts, as the app has them: the service reads their platform.
        svc->setAccountSource({.records =
                                   [accounts] {
                                       QList<Json> out;
                                       for (int a = 0; a < accounts; ++a)
                                           out << Json(JsonObject{{"id", a + 1}, {"platform", "Binance"}, {"status", 1}});
                                       return out;
                                   },
                               .currentLoggedIn = {},
                               .withCredentials = {}});
        perAccount.resize(accounts);
        for (int i = 0; i < rows; ++i)
            perAccount[i % accounts].push_back(orderRow(i % accounts, i, clock.epochMs()));
        for (int a = 0; a < accounts; ++a)
            svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), accountKey(a), perAccount[a]);
    }
    ~World()
    {
        svc.reset();
        Clock::setInstance(nullptr);
    }
};

void Args(benchmark::internal::Benchmark* b)
{
    for (int accounts : {1, 10})
        for (int rows : {1, 50, 500, 5000})
            b->Args({rows, accounts});
}

void BM_SnapshotReplacement(benchmark::State& state)
{
    World w(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
        w.svc->lists().replaceByAccount(w.svc->mutableFuturesOpenOrders(), accountKey(0), w.perAccount[0]);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SnapshotReplacement)->Apply(Args)->Unit(benchmark::kMicrosecond);

void BM_UpsertOneOrder(benchmark::State& state)
{
    World w(int(state.range(0)), int(state.range(1)));
    OrderRow update = w.perAccount[0].back();
    update["status"] = "PARTIALLY_FILLED";
    for (auto _ : state)
        w.svc->lists().upsertOrderByAccount(w.svc->mutableFuturesOpenOrders(), accountKey(0), update);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UpsertOneOrder)->Apply(Args)->Unit(benchmark::kMicrosecond);

void BM_SocketEventApplied(benchmark::State& state)
{
    World w(int(state.range(0)), int(state.range(1)));
    int n = 0;
    for (auto _ : state) {
        // A new order arrives and the previous one is reported gone, so the list size holds.
        OrderRow fresh = orderRow(0, 1'000'000 + n, w.clock.epochMs());
        w.svc->wsUpsertOrderByAccount(w.svc->mutableFuturesOpenOrders(), accountKey(0), fresh);
        w.svc->lists().removeOrderByAccount(w.svc->mutableFuturesOpenOrders(), accountKey(0), fresh);
        ++n;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SocketEventApplied)->Apply(Args)->Unit(benchmark::kMicrosecond);

void BM_MergeRestWithRecentSocketRows(benchmark::State& state)
{
    World w(int(state.range(0)), int(state.range(1)));
    OrderRows rest = w.perAccount[0];
    for (auto& r : rest)
        r["status"] = "PARTIALLY_FILLED";
    for (auto _ : state) {
        // The snapshot is handed over as the refresh built it: its copy is not the merge's cost.
        state.PauseTiming();
        // The rows the last merge dropped are freed off this thread: the merge is timed as the UI
        // thread pays it, with that release done before.
        ThreadPools::background().waitForDone();
        OrderRows snapshot = rest;
        state.ResumeTiming();
        w.svc->lists().mergeRecentWsOpenOrdersByAccount(w.svc->mutableFuturesOpenOrders(), accountKey(0), std::move(snapshot));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergeRestWithRecentSocketRows)->Apply(Args)->Unit(benchmark::kMicrosecond);

// The same merge where each snapshot changes rows the socket wrote (their status and filled quantity
// swing between two values, as fills come in): 16 rows or every row of one account.
void BM_MergeRestChangingRows(benchmark::State& state)
{
    const int rows = int(state.range(0));
    World w(rows, 1);
    const std::size_t changed = state.range(1) < 0 ? std::size_t(rows) : std::size_t(state.range(1));
    OrderRows snapshots[2] = {w.perAccount[0], w.perAccount[0]};
    for (std::size_t i = 0; i < changed && i < snapshots[0].size(); ++i) {
        snapshots[0][i]["status"] = "PARTIALLY_FILLED";
        snapshots[0][i]["executedQty"] = 0.25;
        snapshots[1][i]["status"] = "PARTIALLY_FILLED";
        snapshots[1][i]["executedQty"] = 0.5;
    }
    std::size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ThreadPools::background().waitForDone();
        OrderRows snapshot = snapshots[n++ % 2];
        state.ResumeTiming();
        w.svc->lists().mergeRecentWsOpenOrdersByAccount(w.svc->mutableFuturesOpenOrders(), accountKey(0), std::move(snapshot));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergeRestChangingRows)
    ->ArgsProduct({{50, 500, 5000}, {16, -1}})
    ->Unit(benchmark::kMicrosecond);

// --- trade-line changes ---

// A snapshot replacement of 5,000 rows with 0 or 100 protection and 100 cue entries in the memory
// (for orders the snapshot shows as they were set, so the cost is the memory's, not corrections').
void BM_ReplacementWithCueMemory(benchmark::State& state)
{
    World w(5000, 1);
    const int entries = int(state.range(0));
    for (int i = 0; i < entries; ++i) {
        const OrderRow& r = w.perAccount[0][std::size_t(i * 37)];
        w.svc->lists().rememberPendingOrderTpSlCue(accountKey(0), i % 2 == 0, r, 0);
        w.svc->rememberRecentAmendedOpenOrderPrice(accountKey(0), r, OrderRowRules::num(r, "price"));
    }
    for (auto _ : state)
        w.svc->lists().replaceByAccount(w.svc->mutableFuturesOpenOrders(), accountKey(0), w.perAccount[0]);
}
BENCHMARK(BM_ReplacementWithCueMemory)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

// The memory's share of a replacement, measured side by side (one replacement without memory, one with
// 100 protection and 100 cue entries, in turn) so that both see the same machine load: "extra_percent".
void BM_CueMemoryShareOfReplacement(benchmark::State& state)
{
    World plain(5000, 1);
    World held(5000, 1);
    for (int i = 0; i < 100; ++i) {
        const OrderRow& r = held.perAccount[0][std::size_t(i * 37)];
        held.svc->lists().rememberPendingOrderTpSlCue(accountKey(0), i % 2 == 0, r, 0);
        held.svc->rememberRecentAmendedOpenOrderPrice(accountKey(0), r, OrderRowRules::num(r, "price"));
    }
    using Steady = std::chrono::steady_clock;
    Steady::duration without{};
    Steady::duration with{};
    for (auto _ : state) {
        const auto a = Steady::now();
        plain.svc->lists().replaceByAccount(plain.svc->mutableFuturesOpenOrders(), accountKey(0), plain.perAccount[0]);
        const auto b = Steady::now();
        held.svc->lists().replaceByAccount(held.svc->mutableFuturesOpenOrders(), accountKey(0), held.perAccount[0]);
        const auto c = Steady::now();
        without += b - a;
        with += c - b;
    }
    state.counters["extra_percent"] = without.count() > 0 ? 100.0 * (double(with.count()) / double(without.count()) - 1) : 0;
}
BENCHMARK(BM_CueMemoryShareOfReplacement)->Unit(benchmark::kMillisecond);

// The identity keys of the cue and protection memory, one kind per run, per row: 0 the audio key,
// 1 an order TP/SL cue key, 2 the lifecycle keys, 3 the protected TP/SL keys of one leg.
void BM_MemoryKeysPerRow(benchmark::State& state)
{
    World w(5000, 1);
    const OrderRows& rows = w.perAccount[0];
    const QString key = accountKey(0);
    const int kind = int(state.range(0));
    for (auto _ : state)
        for (const OrderRow& r : rows) {
            switch (kind) {
            case 0: benchmark::DoNotOptimize(OrderRowRules::resolveOpenOrderAudioKey(key, r)); break;
            case 1: benchmark::DoNotOptimize(OrderRowRules::resolvePendingOrderTpSlCueKey(key, true, r)); break;
            case 2: benchmark::DoNotOptimize(OrderRowRules::resolveOpenOrderLifecycleKeys(key, r)); break;
            default: benchmark::DoNotOptimize(OrderRowRules::resolveProtectedOrderTpSlKeys(key, false, r)); break;
            }
        }
    state.SetItemsProcessed(state.iterations() * std::int64_t(rows.size()));
}
BENCHMARK(BM_MemoryKeysPerRow)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

OrderRow spotTriggerRow(int i, qint64 time)
{
    OrderRow r = orderRow(0, i, time);
    r["type"] = "STOP_LOSS_LIMIT";
    r["side"] = "SELL";
    r["stopPrice"] = 90.0 + i;
    r["price"] = 89.0 + i;
    r["qty"] = 0.01 + i * 1e-6;
    return r;
}

// The collapse of one Binance spot trigger line's rows among 5,000 spot rows of the account.
void BM_SpotTriggerCollapse(benchmark::State& state)
{
    World w(0, 1);
    OrderRows rows;
    for (int i = 0; i < 5000; ++i)
        rows.push_back(spotTriggerRow(i, w.clock.epochMs()));
    OrderRow dragged = rows.front();
    OrderRow fresh = dragged;
    OrderRowRules::setText(fresh, "orderId", QStringLiteral("new-1"));
    OrderRowRules::setText(fresh, "clientOrderId", QStringLiteral("new-c1"));
    OrderRowRules::setText(fresh, "groupKey", OrderRowRules::trimmed(dragged, "clientOrderId"));
    fresh["__localOptimisticAmend"] = true;
    rows.push_back(fresh);
    w.svc->lists().replaceByAccount(w.svc->mutableSpotOpenOrders(), accountKey(0), rows);
    QSet<QString> tokens = OrderRowRules::resolveBinanceSpotTriggerIdentityTokens(dragged);
    tokens.unite(OrderRowRules::resolveBinanceSpotTriggerIdentityTokens(fresh));
    const auto& binance = static_cast<const BinanceTradeLines&>(*w.svc->tradeLineExchange(QStringLiteral("BINANCE")));
    // Finding the slot's rows and the one that stays; the list write after it is the list's own cost.
    for (auto _ : state)
        benchmark::DoNotOptimize(binance.resolveBinanceSpotTriggerCollapseLosers(accountKey(0), fresh, tokens,
                                                                                QStringLiteral("SYM0USDT")));
}
BENCHMARK(BM_SpotTriggerCollapse)->Unit(benchmark::kMicrosecond);

// A TP/SL drag's local writes after the exchange accepted it, over 5,000 futures stop orders: the old
// order's removal once its cancel is confirmed, the replacement row under its own new client id, the
// cue and the optimistic TP/SL. Each drag moves another order, as a user's drags over time do.
void BM_DragLocalWrites(benchmark::State& state)
{
    World w(5000, 1);
    OrderRows stops = w.perAccount[0];
    for (std::size_t i = 0; i < stops.size(); ++i) {
        stops[i]["type"] = "STOP_MARKET";
        stops[i]["reduceOnly"] = true;
        stops[i]["stopPrice"] = 90.0 + double(i % 50) * 0.1;
    }
    w.svc->lists().replaceByAccount(w.svc->mutableFuturesOpenOrders(), accountKey(0), stops);
    auto& binance = static_cast<BinanceTradeLines&>(*w.svc->tradeLineExchange(QStringLiteral("BINANCE")));
    std::size_t n = 0;
    for (auto _ : state) {
        const OrderRow& old = stops[n % stops.size()];
        ++n;
        const double price = 80.0 + double(n % 50) * 0.1;
        const QString clientId = QStringLiteral("qv_tpsl_drag_%1_sl").arg(n);
        const OrderResult submit = OrderResult::ok(
            QStringLiteral("Binance"),
            Json(JsonObject{{"algoId", std::int64_t(900000 + n)}, {"clientAlgoId", clientId.toStdString()}}), {});
        w.svc->lists().removeOrderByAccount(w.svc->mutableFuturesOpenOrders(), accountKey(0), old);
        const OrderRow local = binance.applyBinanceTpSlReplacementOrderLocal(accountKey(0), clientId, OrderSide::sell,
                                                                             false, {}, price, 0.01, old, submit,
                                                                             OrderRowRules::text(old, "symbol"));
        w.svc->lists().rememberPendingOrderTpSlCue(accountKey(0), false, local, price);
    }
    state.counters["rows"] = double(w.svc->futuresOpenOrders().size());
}
BENCHMARK(BM_DragLocalWrites)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
