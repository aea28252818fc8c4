/*
 * Drives the market intelligence controller through the service registry, first with a stub data
 * source and then with its real pipeline against fake exchanges. The tests put services into the
 * registry, put the controller last, change observable values or emit coordinator updates by hand,
 * and read the outcome from the controller's state. The stub counts history requests, and that
 * count stands for the number of binds. Work that finishes later is awaited with spinUntil, while
 * a result expected not to happen gets a fixed 50 ms of events before the count is read again. The
 * registry is shared by the whole process, so each test has to leave it empty for the next one.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "common/i18n/translation.h"
#include "common/market_intelligence/live/market_insight_live_data_source.h"
#include "common/market_intelligence/services/market_intelligence_service.h"
#include "common/models/trade_platform.h"
#include "common/services/binance/binance_service.h"
#include "common/services/bybit/bybit_service.h"
#include "common/services/config_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/okx/okx_service.h"
#include "common/services/web_socket_service.h"
#include "global/service_registry.h"
#include "market_intelligence/venue_fakes.h"
#include "pages/market_intelligence/market_intelligence_controller.h"
#include "support/async_wait.h"
#include "support/http_client_setup.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

// Builds one market list row. A null pointer leaves that field as the model's default constructor
// made it, so a test can describe a row without a prefix, for instance.
SymbolModel row(const char* symbol, const char* prefix, const char* suffix, const char* mode = "USDT")
{
    SymbolModel m;
    m.symbol = QString::fromLatin1(symbol);
    if (prefix)
        m.prefix = QString::fromLatin1(prefix);
    if (suffix)
        m.suffix = QString::fromLatin1(suffix);
    if (mode)
        m.mode = QString::fromLatin1(mode);
    return m;
}

// A data source that gives no history, so every bind ends in the coordinator's error; it counts the binds.
class CountingSource final : public MarketInsightLiveDataSource
{
public:
    // Each finished bind asks for history once, which is why the tests can wait on exact values
    // such as 1, 2 and 3.
    int historyCalls = 0;
    // Timeframes as they arrive here, after the controller has normalised them; the state may
    // still hold another spelling.
    QStringList timeframes;
    // Empty when the last bind passed no contract mode, which a test can tell apart from an empty
    // string.
    std::optional<QString> lastContractMode;
    QCoro::Task<void> subscribe(QString, QString) override { co_return; }
    QCoro::Task<void> unsubscribe(QString, QString) override { co_return; }
    QCoro::Task<QList<qix::KLineEntity>> fetchHistory(std::optional<QString> contractMode, int, MarketInsightMarketMode,
                                                     QString, QString timeframe) override
    {
        ++historyCalls;
        timeframes << timeframe;
        lastContractMode = contractMode;
        co_return {};
    }
    QCoro::Task<std::vector<AggTradePayload>> fetchRecentTrades(std::optional<QString>, int, MarketInsightMarketMode,
                                                                QString) override
    {
        co_return {};
    }
    QCoro::Task<std::vector<MarketInsightDerivativePoint>> fetchDerivatives(std::optional<QString>, int,
                                                                           MarketInsightMarketMode, QString,
                                                                           QString) override
    {
        co_return {};
    }
};

// Gives each test registered translations and, through TearDown, an empty registry, so no
// controller or service of one test is found by the next.
class ControllerTest : public ::testing::Test
{
protected:
    void SetUp() override { Translation::ensureRegistered(); }
    void TearDown() override { ServiceRegistry::instance().reset(); }

    // Market list, market data hub and analysis service; the controller's source counts binds.
    MarketIntelligenceController& putController(std::unique_ptr<MarketIntelligenceController> c, CountingSource*& source,
                                                const QString& tag = {})
    {
        auto& reg = ServiceRegistry::instance();
        // Services a test has already put stay in place; the web socket service stands for the
        // whole group of three.
        if (!reg.isRegistered<WebSocketService>()) {
            // The reader reports no proxy, so the proxy settings of the machine running the tests
            // play no part.
            reg.put(std::make_unique<WebSocketService>()).setEnvProxyReader([] { return std::nullopt; });
            reg.put(std::make_unique<WebSocketStreamService>());
            reg.put(std::make_unique<MarketIntelligenceService>());
        }
        // The factory has to be set before the controller is registered, because registration is
        // what starts the first bind and asks for a source.
        c->setDataSourceFactory([&source] {
            auto s = std::make_unique<CountingSource>();
            // The unique_ptr goes to the caller of the factory and the test keeps a plain pointer
            // to look at. The lambda holds a reference to the test's own variable, so it may run
            // only while that variable exists, and a later call replaces the pointer.
            source = s.get();
            return s;
        });
        return reg.put(std::move(c), false, tag);
    }
};

// Uses controllers that are never registered, so nothing binds and the values come from the
// constructor and the static helpers alone.
TEST_F(ControllerTest, ConstructionNormalisesTheInitialSelection)
{
    MarketIntelligenceController plain;
    EXPECT_EQ(plain.state().selectedSymbol.value(), QStringLiteral("BTCUSDT"));
    EXPECT_EQ(plain.state().selectedTimeframe.value(), QStringLiteral("15m"));
    // The symbol is trimmed, upper-cased and loses its slash and the "-swap" ending; a timeframe
    // of blanks falls back to the default.
    MarketIntelligenceController slashed(QStringLiteral(" eth/usdt-swap "), QStringLiteral("  "));
    EXPECT_EQ(slashed.state().selectedSymbol.value(), QStringLiteral("ETHUSDT"));
    EXPECT_EQ(slashed.state().selectedTimeframe.value(), QStringLiteral("15m"));
    EXPECT_EQ(MarketIntelligenceController::normalizeTimeframe(QStringLiteral(" 1H ")), QStringLiteral("1h"));
    // Case matters for this one: "1M" is a month and "1m" a minute, so lower-casing it as is done
    // for "1H" would change the query.
    EXPECT_EQ(MarketIntelligenceController::normalizeTimeframe(QStringLiteral("1M")), QStringLiteral("1M"));
    EXPECT_EQ(MarketIntelligenceController::buildSymbolLabel(row("btc_usdt", " btc", "usdt ")), QStringLiteral("BTCUSDT"));
    // With no prefix there is no pair to join, and the label agrees with the normalised symbol:
    // "eth-usdt-swap" gives ETHUSDT.
    EXPECT_EQ(MarketIntelligenceController::buildSymbolLabel(row("eth-usdt-swap", nullptr, "USDT")), QStringLiteral("ETHUSDT"));
}

// Follows one selection through an empty list, a list that lacks it, a list that has it and a list
// that drops it, then sets a strict controller against the last of these lists.
TEST_F(ControllerTest, TheSelectionFollowsTheMarketList)
{
    auto& reg = ServiceRegistry::instance();
    auto& streams = reg.put(std::make_unique<StreamService>());
    // No coordinator here (no hub): only the selection rules.
    {
        auto& c = reg.put(std::make_unique<MarketIntelligenceController>(QStringLiteral("doge/usdt")), false, QStringLiteral("a"));
        // An empty list keeps a non-empty selection and ignores every choice.
        EXPECT_EQ(c.state().selectedSymbol.value(), QStringLiteral("DOGEUSDT"));
        c.selectSymbol(QStringLiteral("ETHUSDT"));
        EXPECT_EQ(c.state().selectedSymbol.value(), QStringLiteral("DOGEUSDT"));
        // ETHUSDT is listed twice and DOGEUSDT not at all, so this one list tests both the removal
        // of duplicates and the move of a lost selection.
        streams.setMarketData({row("ETHUSDT", "ETH", "USDT"), row("BTCUSDT", "BTC", "USDT"), row("ETHUSDT", "ETH", "USDT")});
        // Not strict: a selection the list lacks moves to BTCUSDT (once the list's change is done).
        EXPECT_TRUE(spinUntil([&] { return c.state().selectedSymbol.value() == u"BTCUSDT"; }));
        // Options keep the order of the list, and the second ETHUSDT row adds nothing.
        EXPECT_EQ(c.symbolOptions(), (QStringList{QStringLiteral("ETHUSDT"), QStringLiteral("BTCUSDT")}));
        c.selectSymbol(QStringLiteral("ETHUSDT"));
        EXPECT_EQ(c.state().selectedSymbol.value(), QStringLiteral("ETHUSDT"));
        // The list has no DOGEUSDT, so the choice is dropped and the earlier one stands.
        c.selectSymbol(QStringLiteral("DOGEUSDT"));
        EXPECT_EQ(c.state().selectedSymbol.value(), QStringLiteral("ETHUSDT"));
        // A list without BTCUSDT moves a lost selection to its first option.
        streams.setMarketData({row("SOLUSDT", "SOL", "USDT"), row("XRPUSDT", "XRP", "USDT")});
        EXPECT_TRUE(spinUntil([&] { return c.state().selectedSymbol.value() == u"SOLUSDT"; }));
    }
    // A window's controller keeps its symbol even when the list lacks it.
    auto& strict = reg.put(std::make_unique<MarketIntelligenceController>(QStringLiteral("PEPEUSDT"), QStringLiteral("1H"), true),
                           false, QStringLiteral("b"));
    EXPECT_EQ(strict.state().selectedSymbol.value(), QStringLiteral("PEPEUSDT"));
    // The state keeps the timeframe as it was written; normalising to "1h" happens for the query,
    // not for what the user sees.
    EXPECT_EQ(strict.state().selectedTimeframe.value(), QStringLiteral("1H"));
}

// Follows the bind count from 1 to 4. A bind is due when the query key changes or the kline socket
// reconnects, and the steps in between show changes that must leave the count alone.
TEST_F(ControllerTest, BindsOnceperQueryKeyAndReportsTheCoordinatorsError)
{
    auto& reg = ServiceRegistry::instance();
    auto& config = reg.put(std::make_unique<ConfigService>());
    // Set before the controller exists, since the first bind already takes the leading part of its
    // key from this mode.
    config.marketMode().set(QStringLiteral("Futures"));
    auto& streams = reg.put(std::make_unique<StreamService>());
    streams.setMarketData({row("BTCUSDT", "BTC", "USDT", "USDT-M"), row("ETHUSDT", "ETH", "USDT", "USDT-M")});
    CountingSource* source = nullptr;
    auto& c = putController(std::make_unique<MarketIntelligenceController>(), source);
    ASSERT_TRUE(source);
    // The count rises while the bind is still running, so the end of loading is awaited too; the
    // error checked below is not there before that.
    ASSERT_TRUE(spinUntil([&] { return source->historyCalls == 1 && !c.state().isLoading.value(); }));
    // The key joins market mode, symbol, normalised timeframe and contract mode, the last taken
    // from the mode of the symbol's row.
    EXPECT_EQ(c.boundQueryKey(), QStringLiteral("futures|BTCUSDT|15m|USDT-M"));
    EXPECT_EQ(source->lastContractMode, QStringLiteral("USDT-M"));
    // No history: the error is shown, loading ended, nothing published.
    EXPECT_EQ(c.state().errorMessage.value(), QStringLiteral("未获取到可分析的K线数据"));
    EXPECT_FALSE(c.state().snapshot.value());
    EXPECT_TRUE(c.state().signals_.value().empty());

    c.selectTimeframe(QStringLiteral("1H"));
    ASSERT_TRUE(spinUntil([&] { return source->historyCalls == 2; }));
    // The query gets "1h" while the state still shows the "1H" that was chosen.
    EXPECT_EQ(source->timeframes.last(), QStringLiteral("1h"));
    EXPECT_EQ(c.state().selectedTimeframe.value(), QStringLiteral("1H"));
    // "1h" is the same query: no bind.
    c.selectTimeframe(QStringLiteral("1h"));
    // A bind that must not happen cannot be waited for, so events run for 50 ms to give a wrong
    // one the time to show up.
    detail::waitForEvents(50);
    EXPECT_EQ(source->historyCalls, 2);
    // A reconnected kline socket reloads the same query.
    // A data-source or market switch alone (the hub's reset counter) is not watched.
    auto& hub = find<WebSocketStreamService>();
    // The counter has to take a new value, since setting the old one again might notify nobody and
    // the check would prove nothing.
    hub.streamResetVersion().set(hub.streamResetVersion().value() + 1);
    detail::waitForEvents(50);
    EXPECT_EQ(source->historyCalls, 2);
    hub.klineReconnectVersion().set(hub.klineReconnectVersion().value() + 1);
    ASSERT_TRUE(spinUntil([&] { return source->historyCalls == 3; }));
    // Spot passes no contract mode; the market mode reaches the query with the next bind.
    config.marketMode().set(QStringLiteral("Spot"));
    c.selectSymbol(QStringLiteral("ETHUSDT"));
    ASSERT_TRUE(spinUntil([&] { return source->historyCalls == 4; }));
    // Both changes arrive in one key: "spot" from the mode, ETHUSDT from the choice, the timeframe
    // kept, and nothing after the last bar.
    EXPECT_EQ(c.boundQueryKey(), QStringLiteral("spot|ETHUSDT|1h|"));
    // The ETHUSDT row does carry "USDT-M", so the empty value comes from the spot mode and not
    // from the row.
    EXPECT_FALSE(source->lastContractMode);

    // Closed: a stray update changes nothing.
    reg.remove<MarketIntelligenceController>({}, true);
    // From here on neither c nor source may be used, as both belonged to the controller that was
    // removed.
    EXPECT_FALSE(reg.isRegistered<MarketIntelligenceController>());
}

// Emits coordinator updates by hand to check what each status does to the state: ready fills it,
// an error without a snapshot leaves the data, and loading empties it.
TEST_F(ControllerTest, ALiveUpdateLoadingClearsThenReadyPublishesSignalsFirst)
{
    auto& reg = ServiceRegistry::instance();
    reg.put(std::make_unique<StreamService>()).setMarketData({row("BTCUSDT", "BTC", "USDT")});
    CountingSource* source = nullptr;
    auto& c = putController(std::make_unique<MarketIntelligenceController>(), source);
    // The controller's own bind must be over first. Its error would otherwise arrive later and
    // overwrite the state that the hand-made updates set.
    ASSERT_TRUE(spinUntil([&] { return source && source->historyCalls == 1 && !c.state().isLoading.value(); }));
    MarketInsightSnapshot s;
    s.symbol = QStringLiteral("BTCUSDT");
    s.timeframe = QStringLiteral("15m");
    s.generatedAt = QDateTime::currentMSecsSinceEpoch();
    MarketInsightSignal sig;
    sig.id = QStringLiteral("spot|BTCUSDT|15m|marketRegime|1");
    sig.type = QStringLiteral("marketRegime");
    sig.triggeredAt = s.generatedAt;
    // One hour (3600000 ms) after the trigger, so the signal is still valid for as long as the
    // test runs.
    sig.expiresAt = s.generatedAt + 3600000;
    s.signals_ = {sig};
    // Whoever reads the snapshot finds its signals in place.
    std::size_t signalsSeenWithSnapshot = 99;
    // The handler runs inside the snapshot's change and records what a reader would find at that
    // very moment. A count of 0 would mean the signals were set too late, and the starting 99
    // would mean there was no notification.
    QObject::connect(c.state().snapshot.notifier(), &RxNotifier::changed, &c, [&] {
        // Clearing the snapshot notifies as well; without this check a clear would overwrite the
        // recorded count.
        if (c.state().snapshot.value())
            signalsSeenWithSnapshot = c.state().signals_.value().size();
    });
    MarketInsightLiveCoordinator* coordinator = c.liveCoordinator();
    ASSERT_TRUE(coordinator);
    // Sender and receiver share this thread, so the state is already up to date on the next line
    // and no spinning is needed.
    emit coordinator->update({MarketInsightLiveStatus::ready, s, std::nullopt});
    ASSERT_TRUE(c.state().snapshot.value());
    EXPECT_EQ(signalsSeenWithSnapshot, 1u);
    EXPECT_FALSE(c.state().errorMessage.value());
    // An error without a snapshot keeps the last good one and shows the message.
    emit coordinator->update({MarketInsightLiveStatus::error, std::nullopt, QStringLiteral("市场洞察后台线程已意外退出")});
    EXPECT_TRUE(c.state().snapshot.value());
    EXPECT_EQ(c.state().errorMessage.value(), QStringLiteral("市场洞察后台线程已意外退出"));
    // Unlike the error before it, loading drops the last good snapshot together with its signals
    // and the message.
    emit coordinator->update({MarketInsightLiveStatus::loading, std::nullopt, std::nullopt});
    EXPECT_TRUE(c.state().isLoading.value());
    EXPECT_FALSE(c.state().snapshot.value());
    EXPECT_TRUE(c.state().signals_.value().empty());
    EXPECT_FALSE(c.state().errorMessage.value());
}

// Two steps are needed for each venue: the registry gets the service object, and the router learns
// which platform name leads to that service type. A venue without a case here registers nothing.
void putExchange(FakeVenue venue)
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
    default: break;
    }
}

// The controller's own pipeline against each exchange's fake: candles, trades, book, open interest and funding
// reach the state as a snapshot with every module ready.
TEST_F(ControllerTest, FillsFromTheExchangeFakes)
{
    // Each round builds a full set of services for one venue and takes it down again, because the
    // endpoints, the registry and the router bindings are global.
    for (FakeVenue venue : {FakeVenue::Binance, FakeVenue::ByBit, FakeVenue::OKX}) {
        const VenueFake v = startVenue(venue);
        ASSERT_TRUE(v.rest);
        SCOPED_TRACE(v.name.toStdString());
        QTemporaryDir dir;
        // The endpoints file has to be in place before the reload below, and the reload before the
        // services are made, so that they talk to the fake and not to the real exchange.
        ASSERT_TRUE(v.installEndpoints(dir.filePath(QStringLiteral("endpoints.json"))));
        TradePlatform::reload();
        auto& reg = ServiceRegistry::instance();
        auto& config = reg.put(std::make_unique<ConfigService>());
        config.defaultDataSource().set(v.name);
        // Open interest, funding and trades come from the current account's exchange.
        config.setAccountPlatformSource([name = v.name] { return std::optional<QString>(name); });
        // Open interest and funding exist for futures only; in spot mode the derivatives module
        // would have nothing to become ready from.
        config.marketMode().set(QStringLiteral("Futures"));
        reg.put(std::make_unique<WebSocketService>()).setEnvProxyReader([] { return std::nullopt; });
        putDirectHttpService();
        putExchange(venue);
        reg.put(std::make_unique<StreamService>())
            .setMarketData({row("BTCUSDT", "BTC", "USDT"), row("ETHUSDT", "ETH", "USDT")});
        reg.put(std::make_unique<WebSocketStreamService>());
        reg.put(std::make_unique<MarketIntelligenceService>());
        // Comes last, because registering the controller starts its bind and the services it looks
        // up must be there by then.
        auto& c = reg.put(std::make_unique<MarketIntelligenceController>(), false, QStringLiteral("market_insights_window_w1"));
        auto allReady = [&] {
            const auto& s = c.state().snapshot.value();
            if (!s || s->symbol != u"BTCUSDT")
                return false;
            // An unready derivatives result is passed over in this loop and judged below, where a
            // missing entry counts as not ready too; the loop alone would not notice that it is
            // missing.
            for (const auto& [m, r] : s->modules)
                if (!r.isReady() && m != MarketInsightModule::derivatives)
                    return false;
            const MarketInsightModuleResult* d = s->module(MarketInsightModule::derivatives);
            return d && d->isReady();
        };
        // The wait may take up to 40 seconds, and on failure the controller's own error text is
        // printed with the venue's name from the trace.
        ASSERT_TRUE(spinUntil(allReady, 40000)) << c.state().errorMessage.value().value_or(QString()).toStdString();
        // A ready module does not show where its data came from; the fake's request log does, one
        // path at a time.
        EXPECT_FALSE(v.rest->requestsTo(v.openInterestPath).isEmpty());
        EXPECT_FALSE(v.rest->requestsTo(v.fundingPath).isEmpty());
        EXPECT_FALSE(v.rest->requestsTo(v.futuresTradesPath).isEmpty());
        EXPECT_EQ(c.state().snapshot.value()->marketMode, MarketInsightMarketMode::futures);

        // Another symbol loads again and fills.
        c.selectSymbol(QStringLiteral("ETHUSDT"));
        // Waits on the symbol inside the snapshot. The selected symbol changes at once and would
        // say nothing about the new data.
        ASSERT_TRUE(spinUntil([&] { return c.state().snapshot.value() && c.state().snapshot.value()->symbol == u"ETHUSDT"; },
                              40000));
        // Closing the dashboard stops its analyses.
        reg.remove<MarketIntelligenceController>(QStringLiteral("market_insights_window_w1"), true);
        // Running analyses have to end before the registry is reset, since the reset removes the
        // service they belong to.
        ASSERT_TRUE(spinUntil([&] { return find<MarketIntelligenceService>().loadingKeys().value().isEmpty(); }));
        reg.reset();
        // All three names are unbound whichever venue was used, so the router keeps no name for a
        // service that the reset has removed.
        for (const char* name : {"Binance", "ByBit", "OKX"})
            TradePlatformRouter::unbindService(QString::fromLatin1(name));
        // The variable must be gone before the last reload; otherwise the platforms would keep
        // pointing at a file in the temporary directory, which is deleted at the end of this
        // round.
        qunsetenv("MORVI_ENDPOINTS_FILE");
        TradePlatform::reload();
    }
}

} // namespace
} // namespace morvi::test
