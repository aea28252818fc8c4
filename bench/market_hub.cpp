// Market list and chart delivery paths of the market data hub.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "common/services/market/stream_service.h"
#include "common/services/market/web_socket_stream_service.h"

using namespace morvi;

namespace {

std::vector<SymbolModel> rows(int n)
{
    std::vector<SymbolModel> out;
    for (int i = 0; i < n; ++i)
        out.push_back(SymbolModel{.symbol = QStringLiteral("SYM%1USDT").arg(i), .prefix = QStringLiteral("SYM%1").arg(i),
                                  .suffix = QStringLiteral("USDT")});
    return out;
}

// A full 2,000-symbol ticker array merged into the list: one notification per merge.
void BM_TickerArrayMerge(benchmark::State& state)
{
    StreamService list;
    list.setMarketData(rows(2000));
    std::vector<SymbolTickerPayload> tickers;
    for (int i = 0; i < 2000; ++i)
        tickers.push_back(SymbolTickerPayload{.symbol = QStringLiteral("SYM%1USDT").arg(i), .highPrice = 2.0 + i,
                                              .lastPrice = 1.0 + i});
    int notifications = 0;
    list.marketData().listen(&list, [&](const auto&) { ++notifications; });
    for (auto _ : state)
        list.upsertMarketTickers(tickers);
    state.counters["notifications_per_merge"] = double(notifications) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_TickerArrayMerge);

// The live candle of a full chart window replaced from the newest end.
void BM_LiveCandleMerge(benchmark::State& state)
{
    QList<KLineEntity> list;
    for (int i = 0; i < 1500; ++i)
        list << KLineEntity{.open = 1, .high = 2, .low = 0.5, .close = 1.5, .volume = 1, .timestamp = qint64(i) * 60'000};
    KLineEntity live = list.last();
    for (auto _ : state) {
        live.close += 0.01;
        benchmark::DoNotOptimize(WebSocketStreamService::mergeKline(list, live));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveCandleMerge);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
