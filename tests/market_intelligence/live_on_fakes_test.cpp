/*
 * Runs the live coordinator on the app's real services against a local fake of each exchange, one
 * after the other. Each round points the endpoints at the fake, fills the service registry and
 * binds BTCUSDT futures. It then waits for a first analysis, a second one with futures data and a
 * third caused by a candle pushed through the fake's socket. Registry, router and endpoint
 * settings are shared by the whole process, so each round takes them down again before the next
 * one starts.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/market_intelligence/live/market_insight_live_coordinator.h"
#include "common/market_intelligence/services/market_intelligence_service.h"
#include "common/models/trade_platform.h"
#include "common/services/binance/binance_service.h"
#include "common/services/bitget/bitget_service.h"
#include "common/services/bybit/bybit_service.h"
#include "common/services/config_service.h"
#include "common/services/htx/htx_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/okx/okx_service.h"
#include "common/services/web_socket_service.h"
#include "global/service_registry.h"
#include "market_intelligence/venue_fakes.h"
#include "support/async_wait.h"
#include "support/http_client_setup.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

using Status = MarketInsightLiveStatus;

// Registers the service of one exchange and binds it in the router under the platform's name. The
// strings must agree with the names unbound at the end of each round.
void putExchangeService(FakeVenue venue)
{
    auto& reg = ServiceRegistry::instance();
    switch (venue) {
    case FakeVenue::Binance:
        reg.put(std::make_unique<BinanceService>());
        TradePlatformRouter::bindService<BinanceService>(QStringLiteral("Binance"));
        break;
    case FakeVenue::ByBit:
        reg.put(std::make_unique<BybitService>());
        TradePlatformRouter::bindService<BybitService>(QStringLiteral("ByBit"));
        break;
    case FakeVenue::OKX:
        reg.put(std::make_unique<OkxService>());
        TradePlatformRouter::bindService<OkxService>(QStringLiteral("OKX"));
        break;
    case FakeVenue::Bitget:
        reg.put(std::make_unique<BitgetService>());
        TradePlatformRouter::bindService<BitgetService>(QStringLiteral("Bitget"));
        break;
    case FakeVenue::HTX:
        reg.put(std::make_unique<HtxService>());
        TradePlatformRouter::bindService<HtxService>(QStringLiteral("HTX"));
        break;
    }
}

// The app's own services against each exchange's fake: candle history through the stream service, live data
// through the market data hub, open interest, funding and recent trades through the providers and the exchange
// catalogue, and the analysis on the real worker of the market-intelligence service.
TEST(MarketInsightOnFakes, EveryExchangeGivesAFullLiveSnapshot)
{
    Translation::ensureRegistered();
    for (FakeVenue venue : allVenues()) {
        // Owns the running fake for the whole round; the market pointer taken further down points
        // into it.
        const VenueFake v = startVenue(venue);
        ASSERT_TRUE(v.rest);
        SCOPED_TRACE(v.name.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(v.installEndpoints(dir.filePath(QStringLiteral("endpoints.json"))));
        // Reloaded after the endpoints are installed, so that the services created below start
        // with the addresses of the fake. The same call at the end of the round follows the
        // removal of the setting.
        TradePlatform::reload();
        auto& reg = ServiceRegistry::instance();
        auto& config = reg.put(std::make_unique<ConfigService>());
        // The data source name is what the two providers read to choose their exchange, so it has
        // to match the fake just started.
        config.defaultDataSource().set(v.name);
        config.marketMode().set(QStringLiteral("Futures"));
        auto& sockets = reg.put(std::make_unique<WebSocketService>());
        // Reports no proxy, so a proxy set in the machine's environment cannot lead the sockets
        // away from the local fake.
        sockets.setEnvProxyReader([] { return std::nullopt; });
        putDirectHttpService();
        putExchangeService(venue);
        // The registry owns these services; the references are good only until reg.reset() at the
        // end of the round.
        auto& streams = reg.put(std::make_unique<StreamService>());
        auto& hub = reg.put(std::make_unique<WebSocketStreamService>());
        auto& insight = reg.put(std::make_unique<MarketIntelligenceService>());
        // Creating the service starts no worker. The count becomes 1 with the first analysis and
        // is checked again after the bind.
        EXPECT_EQ(insight.client().spawnCount(), 0);

        auto exchange = [&config] { return config.defaultDataSource().value(); };
        {
            // The source and the coordinator live in an inner block because they point to the
            // stream service, the hub and the analysis service. They must be gone before the
            // registry is reset.
            ExistingMarketInsightLiveDataSource source(
                &streams, &hub,
                std::make_unique<ExistingMarketInsightDerivativeProvider>(
                    exchange, ExistingMarketInsightDerivativeProvider::catalogueBaseUrl(),
                    ExistingMarketInsightDerivativeProvider::httpServiceGet()),
                std::make_unique<ExistingMarketInsightTradeProvider>(exchange,
                                                                     ExistingMarketInsightDerivativeProvider::catalogueBaseUrl(),
                                                                     ExistingMarketInsightDerivativeProvider::httpServiceGet()));
            MarketInsightLiveCoordinator coordinator(
                [&insight](MarketInsightRequest r) { return insight.analyze(std::move(r)); }, &source);
            std::vector<MarketInsightLiveUpdate> updates;
            QObject::connect(&coordinator, &MarketInsightLiveCoordinator::update,
                             [&](const MarketInsightLiveUpdate& u) { updates.push_back(u); });
            // Counts ready updates alone, so loading and error updates cannot be taken for a
            // finished analysis.
            auto readyCount = [&] {
                return std::count_if(updates.begin(), updates.end(), [](const auto& u) { return u.status == Status::ready; });
            };
            const auto bound = startVoid(coordinator.bind(
                {QStringLiteral("BTCUSDT"), QStringLiteral("15m"), MarketInsightMarketMode::futures, QStringLiteral("USDT")}));
            ASSERT_TRUE(spinUntil([&] { return bound->done; }, 30000));
            // At least the loading update and the ready one.
            ASSERT_GE(updates.size(), 2u);
            ASSERT_EQ(updates.back().status, Status::ready) << updates.back().message.value_or(QString()).toStdString();
            EXPECT_EQ(insight.client().spawnCount(), 1);
            // The futures data arrives after the first analysis; the second analysis has it.
            ASSERT_TRUE(spinUntil([&] { return readyCount() >= 2; }, 30000));
            // A reference into the updates vector, which a new update may reallocate. It is used
            // only up to the next spinUntil, since no events are processed before that.
            const MarketInsightSnapshot& s = *updates.back().snapshot;
            EXPECT_EQ(s.symbol, QStringLiteral("BTCUSDT"));
            EXPECT_EQ(s.marketMode, MarketInsightMarketMode::futures);
            ASSERT_EQ(s.modules.size(), 6u);
            // Five of the six modules must be ready on every exchange. The sixth, derivatives,
            // depends on the exchange and is checked on its own below.
            for (MarketInsightModule m : {MarketInsightModule::marketRegime, MarketInsightModule::liquidity,
                                          MarketInsightModule::orderFlow, MarketInsightModule::volumeProfile,
                                          MarketInsightModule::overview}) {
                const MarketInsightModuleResult* r = s.module(m);
                ASSERT_TRUE(r);
                EXPECT_EQ(r->status, MarketInsightModuleStatus::ready) << nameOf(m).toStdString() << " " << r->message.toStdString();
            }
            const MarketInsightModuleResult* d = s.module(MarketInsightModule::derivatives);
            if (venue == FakeVenue::Bitget) {
                // One current sample per call: a series only after the next refresh.
                EXPECT_EQ(d->message, QStringLiteral("当前数据源暂无足够的 OI 与资金费率数据"));
            } else {
                EXPECT_EQ(d->status, MarketInsightModuleStatus::ready) << d->message.toStdString();
                EXPECT_NE(d->labels.value("fundingState"), QStringLiteral("notAvailable"));
            }
            const QString bias = s.module(MarketInsightModule::overview)->labels.value("marketBias");
            EXPECT_TRUE(bias == u"long" || bias == u"short" || bias == u"neutral") << bias.toStdString();
            // Signal ids begin with mode, symbol and interval, and the scores may not rise from
            // one signal to the next; equal scores are allowed.
            for (std::size_t i = 0; i < s.signals_.size(); ++i) {
                EXPECT_TRUE(s.signals_[i].id.startsWith(QStringLiteral("futures|BTCUSDT|15m|")));
                if (i) {
                    EXPECT_GE(s.signals_[i - 1].score, s.signals_[i].score);
                }
            }
            // The service keeps its latest snapshot under mode, symbol and interval. Equal
            // generatedAt values show it is the one the coordinator emitted.
            EXPECT_EQ(insight.latestSnapshots().value().value(QStringLiteral("futures|BTCUSDT|15m")).generatedAt,
                      updates.back().snapshot->generatedAt);

            // A live candle through the hub's socket starts another analysis.
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            FakeExchange* market = nullptr;
            // static_cast checks nothing at run time, so each case has to name the type that
            // belongs to the venue started above.
            switch (venue) {
            case FakeVenue::Binance: market = &static_cast<FakeBinance*>(v.holder.get())->market; break;
            case FakeVenue::ByBit: market = &static_cast<FakeBybit*>(v.holder.get())->market; break;
            case FakeVenue::OKX: market = &static_cast<FakeOkx*>(v.holder.get())->market; break;
            case FakeVenue::Bitget: market = &static_cast<FakeBitget*>(v.holder.get())->market; break;
            case FakeVenue::HTX: market = &static_cast<FakeHtx*>(v.holder.get())->market; break;
            }
            // Waits for a subscription first, as a candle pushed with nobody subscribed would
            // reach no one.
            ASSERT_TRUE(spinUntil([&] { return !market->subscriptions().isEmpty(); }, 20000));
            const auto readyBefore = readyCount();
            // Rounds down to the start of the current 15 minute bar, 900000 ms long: a time of
            // 2000000 has a remainder of 200000 and gives 1800000.
            const qint64 bar = now - now % 900000;
            ASSERT_TRUE(spinUntil(
                [&] {
                    // The same bar is pushed again at each poll, so one sent before its topic is
                    // active does no harm. A later ready update is not enough, because trades or
                    // depth can cause one too; the close of 125 proves that this candle was
                    // analysed.
                    market->pushKline(QStringLiteral("BTCUSDT"), QStringLiteral("15m"), FakeCandle{bar, 100, 130, 90, 125, 50}, true);
                    return readyCount() > readyBefore && updates.back().snapshot->module(MarketInsightModule::marketRegime)
                                                                 ->metrics.value("close") == 125;
                },
                20000))
                << [&] {
                       // Evaluated only when the wait fails, to show which topics the fake had
                       // active at that moment.
                       const std::set<QString> topics = market->activeTopics();
                       return QStringList(topics.begin(), topics.end()).join(u' ').toStdString();
                   }();
            // Awaited while the source and the services behind it still exist.
            await(coordinator.dispose());
        }
        reg.reset();
        // All five names are unbound whichever one was bound, so no binding outlives the service
        // it led to.
        for (const char* name : {"Binance", "ByBit", "OKX", "Bitget", "HTX"})
            TradePlatformRouter::unbindService(QString::fromLatin1(name));
        // Without this the next reload would still look for the endpoints file of this round,
        // which goes away with its temporary directory.
        qunsetenv("MORVI_ENDPOINTS_FILE");
        TradePlatform::reload();
    }
}

} // namespace
} // namespace morvi::test
