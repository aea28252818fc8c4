// Bitget: signing a typical order request (prehash of millisecond timestamp, method, path and body),
// the same with writing the body first, a signed GET's path with its query, and a private order
// event applied to an account that holds 5,000 open order rows.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "common/services/bitget/bitget_account_rows.h"
#include "common/services/bitget/bitget_rest.h"
#include "common/services/bitget/bitget_service.h"
#include "common/services/order_service.h"
#include "global/json.h"
#include "global/service_registry.h"

using namespace morvi;

namespace {

const QByteArray kSecret = "6b1d2c3e4f5a69788796a5b4c3d2e1f0aa55bb66cc77dd88ee99ff00";
const QByteArray kTimestamp = "1766880657715";
const QByteArray kOrderPath = "/api/v3/trade/place-order";
const QByteArray kOrderBody =
    R"({"symbol":"BTCUSDT","category":"USDT-FUTURES","qty":"0.015","side":"buy","orderType":"limit","timeInForce":"gtc",)"
    R"("marginMode":"crossed","price":"43250.1","reduceOnly":"no","clientOid":"mv17668806577151234567",)"
    R"("tpslMode":"partial","takeProfit":"45000","tpTriggerBy":"market","tpOrderType":"market"})";

void BM_SignOrderRequest(benchmark::State& state)
{
    char out[44];
    for (auto _ : state) {
        bitget::signRequestUtf8(kTimestamp, "POST", kOrderPath, kOrderBody, kSecret, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignOrderRequest);

void BM_WriteAndSignOrderRequest(benchmark::State& state)
{
    const Json value = *bitget::parse(kOrderBody);
    char out[44];
    for (auto _ : state) {
        const QByteArray text = writeJsonBytes(value);
        bitget::signRequestUtf8(kTimestamp, "POST", kOrderPath, text, kSecret, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAndSignOrderRequest);

void BM_SignGetWithQuery(benchmark::State& state)
{
    const bitget::QueryParams query{{"category", "USDT-FUTURES"}, {"limit", "100"}, {"startTime", "1766275857715"},
                                    {"endTime", "1766880657715"}};
    char out[44];
    for (auto _ : state) {
        const QByteArray path = bitget::buildRequestPath("/api/v3/trade/history-orders", query).toLatin1();
        bitget::signRequestUtf8(kTimestamp, "GET", path, QByteArray(), kSecret, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignGetWithQuery);

QByteArray orderEvent(int i, const char* status)
{
    return QStringLiteral(R"({"action":"snapshot","arg":{"instType":"UTA","topic":"order"},"data":[{"category":"USDT-FUTURES","symbol":"BTCUSDT","orderId":"%1","clientOid":"c%1","side":"buy","orderType":"limit","qty":"0.01","price":"%2","orderStatus":"%3","createdTime":"1766880657715"}],"ts":1766880657715})")
        .arg(i)
        .arg(40000 + i % 1000)
        .arg(QLatin1String(status))
        .toUtf8();
}

// The Bitget part of an order event: decode the frame and map its row.
void BM_DecodeAndMapOrderEvent(benchmark::State& state)
{
    const QByteArray frame = orderEvent(1234, "live");
    for (auto _ : state) {
        const auto v = bitget::decodeWsPayload(frame, true);
        const auto& item = v.as_object().at("data").as_array().front().as_object();
        benchmark::DoNotOptimize(bitget::mapFuturesOrder(item, false, QStringLiteral("USDT-FUTURES")));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndMapOrderEvent);

// One order event applied to an account with 5,000 open rows: decode, map and upsert (the order
// changes in place; the other rows are not copied).
void BM_ApplyOrderEventTo5000Rows(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "bench_bitget";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    auto& reg = ServiceRegistry::instance();
    OrderService& orders = reg.put(std::make_unique<OrderService>());
    const QString account = QStringLiteral("id:7");
    OrderRows rows;
    for (int i = 0; i < 5000; ++i)
        rows.push_back(JsonObject{{"platform", "Bitget"}, {"accountKey", "id:7"}, {"symbol", "BTCUSDT"},
                                  {"orderId", std::to_string(i)}, {"clientOrderId", "c" + std::to_string(i)},
                                  {"status", "LIVE"}, {"qty", 0.01}, {"price", 40000 + i % 1000}, {"side", "BUY"},
                                  {"time", std::int64_t(1766880657715) - i}});
    orders.wsReplaceByAccount(orders.mutableFuturesOpenOrders(), account, rows);
    std::vector<bitget::bj::value> events;
    for (int i = 0; i < 64; ++i)
        events.push_back(*bitget::parse(orderEvent(i * 37 % 5000, "partially_filled")));
    size_t k = 0;
    // The first event after the snapshot indexes the account's rows.
    BitgetService::applyUserEvent(orders, account, events[k++], true);
    QCoreApplication::sendPostedEvents();
    for (auto _ : state) {
        BitgetService::applyUserEvent(orders, account, events[k++ % events.size()], true);
        // The runtime events it published reach their listeners on the next turn.
        QCoreApplication::sendPostedEvents();
        benchmark::DoNotOptimize(orders.futuresOpenOrders().accountRows(account).size());
    }
    state.SetItemsProcessed(state.iterations());
    reg.reset();
}
BENCHMARK(BM_ApplyOrderEventTo5000Rows)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
