// Market list and chart delivery paths of the market data hub.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "common/services/config_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/fake_exchange.h"
#include "support/fake_exchange_service.h"

using namespace morvi;

namespace {

// Times how market data reaches the list and the chart, first in single services and then through
// the whole hub. The single-service benchmarks merge tickers into a StreamService and a live
// candle into a chart window. The others set up a HubRig, push prebuilt fake exchange frames into
// its service and advance its manual clock so that timed flushes come due without real waiting.
// Listeners count notifications to show how often the list tells its watchers about a change.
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
    // The list already holds the same 2,000 symbols as the tickers, so the merge meets existing
    // rows.
    list.setMarketData(rows(2000));
    std::vector<SymbolTickerPayload> tickers;
    for (int i = 0; i < 2000; ++i)
        tickers.push_back(SymbolTickerPayload{.symbol = QStringLiteral("SYM%1USDT").arg(i), .highPrice = 2.0 + i,
                                              .lastPrice = 1.0 + i});
    int notifications = 0;
    list.marketData().listen(&list, [&](const auto&) { ++notifications; });
    for (auto _ : state)
        list.upsertMarketTickers(tickers);
    // Divided after the loop, when the iteration count is final; 1 means one notification per
    // merge.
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
    // The copy keeps the last candle's timestamp, 1499 * 60,000 ms, so it stands for the same
    // candle and only its close moves. The merged result is not stored back, so each iteration
    // starts from the same 1,500 candles.
    KLineEntity live = list.last();
    for (auto _ : state) {
        live.close += 0.01;
        benchmark::DoNotOptimize(WebSocketStreamService::mergeKline(list, live));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveCandleMerge);

// The hub with a fake Binance service on in-process streams, time on a manual clock.
struct HubRig
{
    HubRig()
    {
        // The manual clock goes in before any service is created, so none of them starts out on
        // another clock.
        Clock::setInstance(&clock);
        auto& reg = ServiceRegistry::instance();
        // The registry owns the services; the rig keeps plain pointers, which are valid until the
        // destructor resets the registry.
        config = &reg.put(std::make_unique<ConfigService>());
        config->marketMode().set("Spot");
        list = &reg.put(std::make_unique<StreamService>());
        // The lambda captures this rig and hands out the address of its member, so the rig must
        // stay where it is until the binding is removed.
        TradePlatformRouter::bindService("Binance", [this] { return &service; });
        hub = &reg.put(std::make_unique<WebSocketStreamService>());
        test::await(hub->subscribeKline("BTCUSDT", "1m"));
        test::await(hub->initInBackground());
    }
    ~HubRig()
    {
        // The services go first, while the fake exchange and the clock they may still use are
        // alive: members are destroyed only after this body. The binding and the clock pointer are
        // then cleared, so neither outlives the rig it points into.
        ServiceRegistry::instance().reset();
        TradePlatformRouter::unbindService("Binance");
        Clock::setInstance(nullptr);
    }
    ManualClock clock;
    test::FakeExchangeService service{"Binance"};
    ConfigService* config = nullptr;
    StreamService* list = nullptr;
    WebSocketStreamService* hub = nullptr;
};

using test::FakeFrames::kline;
using test::FakeVenue;

// Decode and dispatch of kline-socket frames: candles (flushed every 60 ms), trade bursts, depth deltas.
void BM_HubKlineSocketFrames(benchmark::State& state)
{
    HubRig rig;
    // 0 is candles, 1 trades, and any other value depth; the second argument picks the venue.
    const int kind = int(state.range(0));
    const FakeVenue venue = FakeVenue(state.range(1));
    QList<QByteArray> frames;
    // The 64 frames are built ahead and used in turn, so making them is not timed. Their contents
    // vary with i, so neighbouring frames are not identical.
    for (int i = 0; i < 64; ++i) {
        if (kind == 0)
            frames << kline(venue, "BTCUSDT", "1m", test::FakeCandle{60'000, 1, 2, 0.5, 1.0 + i, 10}, false);
        else if (kind == 1)
            frames << test::FakeFrames::trades(venue, "BTCUSDT", {test::FakeTrade{i, 1000 + i, 100.0 + i, 1, i % 2 == 1}},
                                               false)
                          .first();
        else
            frames << test::FakeFrames::depth(venue, "BTCUSDT", test::FakeDepth{{{100.0 - i, 1}}, {{101.0 + i, 2}}, i, i + 1},
                                              false);
    }
    // HTX sends its frames as gzipped binary, so its runs include the inflate and are pushed with
    // text set to false.
    if (venue == FakeVenue::HTX)
        for (QByteArray& f : frames)
            f = test::FakeFrames::gzip(f);
    const bool text = venue != FakeVenue::HTX;
    std::size_t i = 0;
    for (auto _ : state) {
        rig.service.pushKlineFrame(frames[qsizetype(i++ % 64)], text);
        // i has already been incremented, so the clock moves after pushes 256, 512 and so on. Each
        // 200 ms step is longer than the 60 ms candle flush, which spreads the cost of a flush
        // over 256 frames.
        if (i % 256 == 0)
            rig.clock.advance(200);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::string(kind == 0 ? "kline " : kind == 1 ? "trade " : "depth ")
                   + test::FakeFrames::venueName(venue).toStdString());
}
// Three kinds by five venues, 15 runs.
BENCHMARK(BM_HubKlineSocketFrames)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4}});

// A 2,000-symbol ticker array on the market socket, merged into the list at the 1 s flush.
void BM_HubTickerArrayFlush(benchmark::State& state)
{
    HubRig rig;
    rig.list->setMarketData(rows(2000));
    QList<test::FakeTicker> tickers;
    for (int i = 0; i < 2000; ++i)
        tickers << test::FakeTicker{QStringLiteral("SYM%1USDT").arg(i), 1.0 + i, 1, 2.0 + i, 0.5, 10, 100};
    // Built once before the loop; all 2,000 tickers are expected in the first frame of the
    // returned list.
    const QByteArray frame = test::FakeFrames::tickers(FakeVenue::Binance, tickers, false).first();
    int notifications = 0;
    rig.list->marketData().listen(rig.list, [&](const auto&) { ++notifications; });
    for (auto _ : state) {
        rig.service.pushMarketFrame(frame);
        // A full second on the manual clock brings the list flush due in each iteration, so
        // decoding and merging are timed together.
        rig.clock.advance(1000);
    }
    state.counters["notifications_per_flush"] = double(notifications) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_HubTickerArrayFlush);

} // namespace

int main(int argc, char** argv)
{
    // The application object has to exist before the rigs are built, since Qt's event handling
    // depends on it; hence a main of its own instead of the benchmark macro.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
