// HTX request signing (signature version 2): the text of a signed GET with its parameters, its
// HMAC-SHA256 and Base64, the whole signed query as sent, and a socket auth message; and one swap
// order push applied to an account with 5,000 open orders; an open-order snapshot de-duplicated.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "common/services/htx/htx_rest.h"
#include "common/services/htx/htx_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "global/json.h"
#include "global/service_registry.h"

using namespace morvi;

namespace {

const QString kKey = QStringLiteral("e2xxxxxx-99xxxxxx-84xxxxxx-7xxxx");
const QString kSecret = QStringLiteral("b0xxxxxx-c6xxxxxx-94xxxxxx-dxxxx");
const QString kTimestamp = QStringLiteral("2026-12-28T00:10:57");

htx::Params orderQuery()
{
    htx::Params p;
    p[QStringLiteral("order-id")] = QStringLiteral("1234567890");
    p[QStringLiteral("symbol")] = QStringLiteral("btcusdt");
    return p;
}

// The signature of a ready text: HMAC-SHA256 and Base64.
void BM_SignText(benchmark::State& state)
{
    const QByteArray text = htx::textToSign("GET", QStringLiteral("api.huobi.pro"), QStringLiteral("/v1/order/orders"),
                                            htx::signedParams(kKey, kTimestamp, orderQuery()));
    const QByteArray secret = kSecret.toUtf8();
    char out[44];
    for (auto _ : state) {
        htx::signText(text, secret, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignText);

// Parameters sorted and encoded, the text built and signed.
void BM_SignGet(benchmark::State& state)
{
    const htx::Params query = orderQuery();
    const QString host = QStringLiteral("api.huobi.pro");
    const QString path = QStringLiteral("/v1/order/orders");
    for (auto _ : state) {
        const htx::Params p = htx::signedParams(kKey, kTimestamp, query);
        QString sig = htx::buildSignature(host, "GET", p, path, kSecret);
        benchmark::DoNotOptimize(sig);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignGet);

// The whole query as a signed GET sends it (the path of every signed call).
void BM_SignedQueryAsSent(benchmark::State& state)
{
    const htx::Params query = orderQuery();
    const QString host = QStringLiteral("api.huobi.pro");
    const QString path = QStringLiteral("/v1/order/orders");
    const QByteArray secret = kSecret.toUtf8();
    for (auto _ : state) {
        QByteArray sent = htx::signedQuery(kKey, kTimestamp, query, "GET", host, path, secret);
        benchmark::DoNotOptimize(sent);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignedQueryAsSent);

void BM_SwapSocketAuthMessage(benchmark::State& state)
{
    for (auto _ : state) {
        Json m = htx::swapWsAuthMessage(kKey, kSecret, QStringLiteral("api.hbdm.com"),
                                        QStringLiteral("/linear-swap-trade"), kTimestamp);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwapSocketAuthMessage);

} // namespace

// A swap order push (an order changing its price, then the next push) on an account with 5,000
// open orders: the order's row changes in place.
void BM_SwapOrderPushOn5000Rows(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "bench_htx";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    auto& reg = ServiceRegistry::instance();
    OrderService& orders = reg.put(std::make_unique<OrderService>());
    HtxService& htxService = reg.put(std::make_unique<HtxService>());
    const QString account = QStringLiteral("HTX:id:1");
    OrderRows rows;
    for (int i = 0; i < 5000; ++i) {
        OrderRow r;
        r["platform"] = "HTX";
        OrderRowRules::setText(r, "accountKey", account);
        r["symbol"] = "BTC-USDT";
        r["orderId"] = std::to_string(100000 + i);
        r["clientOrderId"] = std::to_string(500000 + i);
        r["side"] = i % 2 ? "BUY" : "SELL";
        r["type"] = "LIMIT";
        r["price"] = 40000.0 + i;
        r["qty"] = 3.0;
        r["status"] = "3";
        r["time"] = std::int64_t(1767000000000) - i;
        rows.push_back(std::move(r));
    }
    // Set straight into the list: the snapshot's de-duplication is measured on its own below.
    orders.mutableFuturesOpenOrders().assignAll(std::move(rows));
    int n = 0;
    auto push = [&] {
        const QByteArray frame =
            QStringLiteral(R"({"op":"notify","topic":"orders_cross.btc-usdt","ts":1767000000000,"contract_code":"BTC-USDT","volume":3,)"
                           R"("price":%1,"order_price_type":"limit","direction":"buy","offset":"open","status":3,"lever_rate":10,)"
                           R"("order_id":102500,"order_id_str":"102500","client_order_id":502500,"created_at":1767000000000,)"
                           R"("trade_volume":0,"trade_avg_price":0,"margin_mode":"cross"})")
                .arg(42500 + n++ % 7)
                .toUtf8();
        htxService.handleUserWsEvent(account, frame, true, true);
        // The runtime events published meanwhile reach their listeners on the next turn.
        QCoreApplication::sendPostedEvents();
    };
    // The first push after the snapshot indexes the account's rows.
    push();
    for (auto _ : state)
        push();
    state.SetItemsProcessed(state.iterations());
    reg.reset();
}
BENCHMARK(BM_SwapOrderPushOn5000Rows)->Unit(benchmark::kMicrosecond);

// An open-order snapshot of one symbol de-duplicated: exchange rows (every third without a client id),
// each tenth listed again by a later list, and a few local rows without an exchange id yet.
void BM_DeduplicateHtxSnapshot(benchmark::State& state)
{
    const int n = int(state.range(0));
    OrderRows rows;
    rows.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        OrderRow r;
        r["platform"] = "HTX";
        r["symbol"] = "BTC-USDT";
        const int id = i % 10 == 9 ? i - 5 : i;
        if (i % 100 != 50)
            r["orderId"] = std::to_string(100000 + id);
        if (id % 3 != 0)
            r["clientOrderId"] = std::to_string(500000 + id);
        r["side"] = id % 2 ? "BUY" : "SELL";
        r["type"] = "LIMIT";
        r["price"] = 40000.0 + id;
        r["qty"] = 3.0;
        r["time"] = std::int64_t(1767000000000) - id;
        rows.push_back(std::move(r));
    }
    for (auto _ : state) {
        OrderRows out = OrderRowRules::deduplicateHtxOrders(rows);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DeduplicateHtxSnapshot)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
