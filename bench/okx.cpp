// OKX request signing: a typical swap limit order (prehash of timestamp, method, path and body), the
// same with writing the body first, and a signed GET's path with its query; and one private "orders"
// push applied to an account that holds 5,000 open orders.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "common/services/okx/okx_rest.h"
#include "common/services/okx/okx_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "global/clock.h"
#include "global/json.h"
#include "global/service_registry.h"

using namespace morvi;

namespace {

const QByteArray kSecret = "22582BD0CFF14C41EDBF1AB98506286D";
const QByteArray kTimestamp = "2026-12-28T00:10:57.715Z";
const QByteArray kOrderPath = "/api/v5/trade/order";
const QByteArray kOrderBody =
    R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"limit","px":"43250.1","sz":"15",)"
    R"("clOrdId":"qv1766880657715000001","posSide":"long","attachAlgoOrds":[{"attachAlgoClOrdId":"qv1766880657715000001att",)"
    R"("tpTriggerPx":"45000","tpOrdPx":"-1","slTriggerPx":"42000","slOrdPx":"-1"}]})";

void BM_SignOrderRequest(benchmark::State& state)
{
    char out[44];
    for (auto _ : state) {
        okx::signRequestUtf8(kTimestamp, "POST", kOrderPath, kOrderBody, kSecret, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignOrderRequest);

void BM_WriteAndSignOrderRequest(benchmark::State& state)
{
    const auto parsed = okx::parse(kOrderBody);
    const Json value = *parsed;
    char out[44];
    for (auto _ : state) {
        const QByteArray text = writeJsonBytes(value);
        okx::signRequestUtf8(kTimestamp, "POST", kOrderPath, text, kSecret, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAndSignOrderRequest);

void BM_SignGetWithQuery(benchmark::State& state)
{
    const okx::QueryParams query{{"instType", "SWAP"}, {"after", "1766880657715"}, {"limit", "100"}};
    char out[44];
    for (auto _ : state) {
        const QByteArray path = "/api/v5/trade/orders-history?" + okx::buildSortedQueryString(query).toLatin1();
        okx::signRequestUtf8(kTimestamp, "GET", path, QByteArray(), kSecret, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignGetWithQuery);

OrderRows largeOkxAccount(const QString& account, int count)
{
    OrderRows rows;
    for (int i = 0; i < count; ++i) {
        OrderRow r;
        r["platform"] = "OKX";
        OrderRowRules::setText(r, "accountKey", account);
        OrderRowRules::setText(r, "symbol", QStringLiteral("SYM%1-USDT-SWAP").arg(i % 400));
        OrderRowRules::setText(r, "orderId", QString::number(100000 + i));
        OrderRowRules::setText(r, "clientOrderId", QStringLiteral("c%1").arg(i));
        r["side"] = "BUY";
        r["type"] = "LIMIT";
        r["price"] = 100.0 + i;
        r["qty"] = 1.0;
        r["status"] = "LIVE";
        rows.push_back(std::move(r));
    }
    return rows;
}

// A new order goes live and the next push reports it filled: the list size holds.
void pushLiveThenFilled(OkxService& okxService, const QString& account, int n)
{
    const QByteArray id = QByteArray::number(900000 + n);
    const QByteArray live = R"({"arg":{"channel":"orders","instType":"SWAP"},"data":[{"instType":"SWAP","instId":"BTC-USDT-SWAP","ordId":")"
        + id + R"(","clOrdId":"b)" + id + R"(","side":"buy","ordType":"limit","px":"40000","sz":"5","accFillSz":"0","state":"live","posSide":"net","cTime":"1766800000000","uTime":"1766800000000"}]})";
    okxService.handleUserWsEvent(account, live, true, true);
    QByteArray filled = live;
    filled.replace(R"("state":"live")", R"("state":"filled")");
    okxService.handleUserWsEvent(account, filled, true, true);
    // The runtime events published meanwhile reach their listeners on the next turn.
    QCoreApplication::sendPostedEvents();
}

// Two order events (a new order goes live, then fills) on an account with 5,000 open rows: each
// changes its one row in place. The account's identity index is built by the first event after a
// snapshot (measured below), so one push runs before the timing.
void BM_OrderPushOnLargeAccount(benchmark::State& state)
{
    ManualClock clock{1'766'800'000'000};
    Clock::setInstance(&clock);
    auto& registry = ServiceRegistry::instance();
    OrderService& orders = registry.put(std::make_unique<OrderService>());
    OkxService& okxService = registry.put(std::make_unique<OkxService>());
    const QString account = QStringLiteral("OKX:id:1");
    orders.lists().replaceByAccount(orders.mutableFuturesOpenOrders(), account, largeOkxAccount(account, int(state.range(0))));
    int n = 0;
    pushLiveThenFilled(okxService, account, n++);
    for (auto _ : state)
        pushLiveThenFilled(okxService, account, n++);
    state.SetItemsProcessed(state.iterations() * 2);
    registry.reset();
    Clock::setInstance(nullptr);
}
BENCHMARK(BM_OrderPushOnLargeAccount)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The first push after a REST snapshot replaced the account's 5,000 rows, which indexes them.
void BM_FirstOrderPushAfterSnapshot(benchmark::State& state)
{
    ManualClock clock{1'766'800'000'000};
    Clock::setInstance(&clock);
    auto& registry = ServiceRegistry::instance();
    OrderService& orders = registry.put(std::make_unique<OrderService>());
    OkxService& okxService = registry.put(std::make_unique<OkxService>());
    const QString account = QStringLiteral("OKX:id:1");
    const OrderRows rows = largeOkxAccount(account, int(state.range(0)));
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        orders.lists().replaceByAccount(orders.mutableFuturesOpenOrders(), account, rows);
        state.ResumeTiming();
        pushLiveThenFilled(okxService, account, n++);
    }
    state.SetItemsProcessed(state.iterations());
    registry.reset();
    Clock::setInstance(nullptr);
}
BENCHMARK(BM_FirstOrderPushAfterSnapshot)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
