// HTX request signing (signature version 2): the text of a signed GET with its parameters, its
// HMAC-SHA256 and Base64, the whole signed query as sent, and a socket auth message.
#include <benchmark/benchmark.h>

#include "common/services/htx/htx_rest.h"
#include "global/json.h"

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

BENCHMARK_MAIN();
