// OKX request signing: a typical swap limit order (prehash of timestamp, method, path and body), the
// same with writing the body first, and a signed GET's path with its query.
#include <benchmark/benchmark.h>

#include "common/services/okx/okx_rest.h"
#include "global/json.h"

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

} // namespace

BENCHMARK_MAIN();
