// Bybit request signing: the order body of a typical limit order, and a signed GET's query.
#include <benchmark/benchmark.h>

#include "common/services/bybit/bybit_rest.h"
#include "global/json.h"

using namespace morvi;

namespace {

const QByteArray kKey = "BYBITKEY123456789A";
const QByteArray kSecret = "9xFz3TqLmP0bYv7WcR2sNd8KeJh4UaGo5iQp";
const QByteArray kTimestamp = "1766800000000";
const QByteArray kOrderBody =
    R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","orderType":"Limit","qty":"0.015","price":"43250.1",)"
    R"("timeInForce":"GTC","positionIdx":0,"reduceOnly":false,"orderLinkId":"mdz-9f3c2a71b4-1"})";

void BM_SignOrderBody(benchmark::State& state)
{
    char out[64];
    for (auto _ : state) {
        bybit::signRequestUtf8(kKey, kOrderBody, kSecret, kTimestamp, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignOrderBody);

// What a signed POST does before sending: write the body map, then sign that text.
void BM_WriteAndSignOrderBody(benchmark::State& state)
{
    boost::json::object body;
    body["category"] = "linear";
    body["symbol"] = "BTCUSDT";
    body["side"] = "Buy";
    body["orderType"] = "Limit";
    body["qty"] = "0.015";
    body["price"] = "43250.1";
    body["timeInForce"] = "GTC";
    body["positionIdx"] = 0;
    body["reduceOnly"] = false;
    body["orderLinkId"] = "mdz-9f3c2a71b4-1";
    const Json value(body);
    char out[64];
    for (auto _ : state) {
        const QByteArray text = writeJsonBytes(value);
        bybit::signRequestUtf8(kKey, text, kSecret, kTimestamp, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAndSignOrderBody);

void BM_BuildAndSignGetQuery(benchmark::State& state)
{
    const bybit::QueryParams params{{"category", "linear"}, {"settleCoin", "USDT"}, {"limit", "50"},
                                    {"orderLinkId", "mdz-9f3c2a71b4-1"}};
    const QString key = QString::fromLatin1(kKey);
    const QString secret = QString::fromLatin1(kSecret);
    const QString ts = QString::fromLatin1(kTimestamp);
    for (auto _ : state) {
        const QString query = bybit::buildSortedQueryString(params);
        benchmark::DoNotOptimize(bybit::signRequest(key, query, secret, ts));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildAndSignGetQuery);

} // namespace

BENCHMARK_MAIN();
