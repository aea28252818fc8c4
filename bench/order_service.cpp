// The order service's row work: a snapshot replacement, one upsert, one socket event and a
// merge of REST rows with recent socket rows, over 1 to 5,000 rows spread across 1 or 10 accounts.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "global/clock.h"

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
        perAccount.resize(accounts);
        for (int i = 0; i < rows; ++i)
            perAccount[i % accounts].push_back(orderRow(i % accounts, i, clock.epochMs()));
        for (int a = 0; a < accounts; ++a)
            svc->replaceByAccount(svc->futuresOpenOrders, accountKey(a), perAccount[a]);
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
        w.svc->replaceByAccount(w.svc->futuresOpenOrders, accountKey(0), w.perAccount[0]);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SnapshotReplacement)->Apply(Args)->Unit(benchmark::kMicrosecond);

void BM_UpsertOneOrder(benchmark::State& state)
{
    World w(int(state.range(0)), int(state.range(1)));
    OrderRow update = w.perAccount[0].back();
    update["status"] = "PARTIALLY_FILLED";
    for (auto _ : state)
        w.svc->upsertOrderByAccount(w.svc->futuresOpenOrders, accountKey(0), update);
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
        w.svc->wsUpsertOrderByAccount(w.svc->futuresOpenOrders, accountKey(0), fresh);
        w.svc->removeOrderByAccount(w.svc->futuresOpenOrders, accountKey(0), fresh);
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
    for (auto _ : state)
        w.svc->mergeRecentWsOpenOrdersByAccount(w.svc->futuresOpenOrders, accountKey(0), rest);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergeRestWithRecentSocketRows)->Apply(Args)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
