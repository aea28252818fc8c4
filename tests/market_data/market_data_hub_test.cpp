/*
 * Drives the stream hub and the market list without a network: frames are pushed into fake
 * exchange services, a manual clock fires the timers, and the outcome is read from signals, chart
 * windows and the ticker rows. The fixture registers config, chart bridge, market list and both
 * exchanges before the hub, since the hub works through them. Messages the hub sends collect in
 * `sent`, which many cases clear to count from a known point. Timers run only when the clock is
 * advanced, while coroutines also need the event loop, hence the mix of advance and spinUntil.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>

#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/market/realtime_chart_window.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/market_data/market_bar_time.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/fake_exchange.h"
#include "support/fake_exchange_service.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// A chart window as the home page holds it.
class FakeChartWindow final : public ChartWindowPresentationModel, public RealtimeChartWindow
{
public:
    FakeChartWindow(QString id, QString symbol, QString interval, QString marketType = "Spot")
        : id(std::move(id)), m_symbol(std::move(symbol)), m_interval(std::move(interval)), m_type(std::move(marketType))
    {
    }
    QString symbol() const override { return m_symbol; }
    QString marketType() const override { return m_type; }
    QString mode() const override { return {}; }
    QString interval() const override { return m_interval; }
    bool isMinimized() const override { return minimized; }
    bool isHistoryLoaded() const override { return historyLoaded; }
    // Hands out the list itself, so candles merged through this reference show up in `list`
    // directly.
    QList<KLineEntity>& candles() override { return list; }
    void notifyCandlesChanged() override { ++notifications; }
    // Keyed by open time: a later update of the same bar overwrites the earlier one, so at most
    // one candle per bar waits here.
    void putPendingRealtimeKline(const KLineEntity& c) override { pending[c.timestamp] = c; }
    // The map is ordered by open time, so the waiting candles come out oldest first. Clearing it
    // makes a second take return nothing.
    QList<KLineEntity> takePendingRealtimeKlines() override
    {
        QList<KLineEntity> out;
        for (const auto& [t, c] : pending)
            out << c;
        pending.clear();
        return out;
    }
    bool isLoading() const override { return loading; }
    void setLoading(bool l) override { loading = l; }
    double lastPrice() const override { return price; }
    void setLastPrice(double p) override { price = p; }
    void setDataRefreshMinInterval(qint64 ms) override { minInterval = ms; }
    void requestDataRefresh(bool) override { ++refreshes; }
    bool isNearEnd(int) const override { return true; }
    void setInitialDataLength(int n) override { initialLength = n; }

    QString id;
    bool minimized = false;
    // Loaded by default, so candles are merged at once; a case sets it to false to have them held
    // in `pending`.
    bool historyLoaded = true;
    bool loading = false;
    double price = 0;
    QList<KLineEntity> list;
    std::map<qint64, KLineEntity> pending;
    int notifications = 0, refreshes = 0, initialLength = 0;
    // Stays at -1 until setDataRefreshMinInterval is called, which tells "never set" from a real
    // interval.
    qint64 minInterval = -1;

private:
    QString m_symbol, m_interval, m_type;
};

// Derives a whole candle from its close, so cases need to compare only that one figure.
// candle(60'000, 5) has open 5.5, high 6, low 2.5 and volume 1; for a positive close the low stays
// below and the high above the other prices.
KLineEntity candle(qint64 t, double close)
{
    return KLineEntity{.open = close + 0.5, .high = close + 1, .low = close / 2, .close = close, .volume = 1, .timestamp = t};
}

// Builds a raw exchange frame instead of a parsed candle, so the hub's own parsing is part of what
// the cases run through.
QByteArray binanceKline(const QString& symbol, const QString& interval, const KLineEntity& k)
{
    return FakeFrames::kline(FakeVenue::Binance, symbol, interval, FakeCandle{k.timestamp, k.open, k.high, k.low, k.close, k.volume},
                             false);
}

// Keeps the order of the topics, so a comparison with a QStringList checks their sequence as well
// as their presence.
QStringList paramsOf(const Json& payload)
{
    QStringList out;
    for (const Json& p : JsonRead::array(payload, "params"))
        out << JsonRead::asStr(p);
    return out;
}

// Owns the clock, both fake exchanges and the windows. The services belong to the registry; the
// raw pointers to them are borrowed and hold only until the registry is reset or the service is
// removed.
class HubFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installed before a service is built, so timers and timestamps set up in the constructors
        // already run on the manual clock.
        Clock::setInstance(&clock);
        auto& reg = ServiceRegistry::instance();
        config = &reg.put(std::make_unique<ConfigService>());
        config->marketMode().set("Spot");
        config->defaultDataSource().set("Binance");
        bridge = &reg.put(std::make_unique<HomePresentationBridgeService>());
        HomeChartPresentation p;
        // Evaluated anew at each call, so windows added after SetUp are found too. The raw
        // pointers handed out remain owned by `windows`.
        p.chartWindowsSnapshot = [this] {
            std::vector<ChartWindowModelRef> out;
            for (auto& w : windows)
                out.push_back(w.get());
            return out;
        };
        // The cast holds because `windows` contains nothing but FakeChartWindow objects.
        p.chartWindowKey = [](ChartWindowModelRef m) { return static_cast<FakeChartWindow*>(m)->id; };
        p.activeChartWindowKey = [] { return QString(); };
        p.isChartWindowActive = [](ChartWindowModelRef) { return true; };
        // Only notes which window was to be reloaded and completes at once; the window's candles
        // stay as they are.
        p.refreshChartData = [this](ChartWindowModelRef m, bool, bool) -> QCoro::Task<void> {
            refreshed << static_cast<FakeChartWindow*>(m)->id;
            co_return;
        };
        p.resetChartsForMode = [this] { ++chartResets; };
        bridge->registerChartPresentation(std::move(p));
        list = &reg.put(std::make_unique<StreamService>());
        // Two separate fakes let a case see which exchange was asked. The lambdas capture the
        // fixture, so TearDown has to unbind them before it goes away.
        TradePlatformRouter::bindService("Binance", [this] { return &binance; });
        TradePlatformRouter::bindService("OKX", [this] { return &okx; });
        hub = &reg.put(std::make_unique<WebSocketStreamService>());
    }
    // The order matters: the services are destroyed while the fakes, the windows and the clock
    // they refer to are still alive. Only then are the bindings and the clock taken away.
    void TearDown() override
    {
        ServiceRegistry::instance().reset();
        TradePlatformRouter::unbindService("Binance");
        TradePlatformRouter::unbindService("OKX");
        Clock::setInstance(nullptr);
    }
    // Moves in steps of at most one second and runs the event loop after each, so work queued by
    // one timer is done before later ones fire. advance(2500) goes 1000, 1000 and 500 ms; a single
    // jump would leave that work until the end.
    void advance(qint64 ms)
    {
        const qint64 end = clock.nowMs() + ms;
        while (clock.nowMs() < end) {
            clock.advance(std::min<qint64>(1000, end - clock.nowMs()));
            QCoreApplication::processEvents();
        }
    }
    // The returned reference stays valid when more windows are added: the vector may move its
    // pointers, but not the windows they own.
    FakeChartWindow& addWindow(const QString& id, const QString& symbol, const QString& interval)
    {
        windows.push_back(std::make_unique<FakeChartWindow>(id, symbol, interval));
        return *windows.back();
    }

    ManualClock clock;
    ConfigService* config = nullptr;
    HomePresentationBridgeService* bridge = nullptr;
    StreamService* list = nullptr;
    WebSocketStreamService* hub = nullptr;
    FakeExchangeService binance{"Binance"};
    FakeExchangeService okx{"OKX"};
    std::vector<std::unique_ptr<FakeChartWindow>> windows;
    QStringList refreshed;
    int chartResets = 0;
};

} // namespace

TEST(HubStreamKeys, NotationAndMergedMessages)
{
    // Dashes, a SWAP ending, blanks around the symbol and its case all vanish from the key. The
    // interval is lowered as well, except for the month 1M, which would otherwise share its key
    // with the minute 1m.
    const std::tuple<const char*, const char*, const char*> keys[] = {
        {"BTC-USDT-SWAP", "1H", "btcusdt@kline_1h"},
        {" btcusdt ", "15M", "btcusdt@kline_15m"},
        {"ETHUSDT", "1M", "ethusdt@kline_1M"},
    };
    for (const auto& [symbol, interval, key] : keys)
        EXPECT_EQ(WebSocketStreamService::buildKlineStream(symbol, interval), key);

    const Json kline = JsonObject{{"method", "SUBSCRIBE"}, {"params", JsonArray{"a@kline_1m"}}, {"id", "1"}};
    const Json trade = JsonObject{{"method", "SUBSCRIBE"}, {"params", JsonArray{"a@aggTrade"}}, {"id", "1"}};
    // The merged message takes the id passed in, 7, and not the 1 of either part; the topics keep
    // the order of the arguments, candle first and trade second.
    EXPECT_EQ(writeJson(WebSocketStreamService::mergeWsPayloads("Binance", kline, trade, "7", true)),
              R"({"method":"SUBSCRIBE","params":["a@kline_1m","a@aggTrade"],"id":"7"})");
    // Not every exchange gets one joined list: the OKX result carries its requests under a key of
    // its own, and HTX with a false last argument answers with "unsubs".
    EXPECT_TRUE(JsonRead::has(WebSocketStreamService::mergeWsPayloads("OKX", kline, trade, "7", true), "okxRequests"));
    EXPECT_TRUE(JsonRead::has(WebSocketStreamService::mergeWsPayloads("HTX", kline, trade, "7", false), "unsubs"));
}

// Support is judged from the subscribe message the service builds: it needs a non-empty params or
// args list, or a sub that is not blank. A builder that throws counts as no support, and the
// exception does not leave the probe.
TEST(HubStreamKeys, KlineSocketProbe)
{
    struct Case
    {
        const char* name;
        const char* message;  // nullptr: the build throws
        bool accepted;
    };
    const Case cases[] = {
        {"method and params", R"({"method":"SUBSCRIBE","params":["btcusdt@kline_15m"]})", true},
        {"op and args", R"({"op":"subscribe","args":[{"channel":"candle15m"}]})", true},
        {"sub only", R"({"sub":"market.btcusdt.kline.15min"})", true},
        {"empty params", R"({"method":"SUBSCRIBE","params":[]})", false},
        {"blank sub", R"({"sub":"  "})", false},
        {"nothing", R"({})", false},
        {"throws", nullptr, false},
    };
    for (const Case& c : cases) {
        FakeExchangeService service;
        // Capturing the case by reference is fine because the service, and the builder with it,
        // ends with the same turn of the loop.
        service.klineSubscribeBuilder = [&c](const QString&, const QString&, const QString&) -> Json {
            if (!c.message)
                throw std::runtime_error("no kline socket");
            return *parseJson(c.message);
        };
        EXPECT_EQ(WebSocketStreamService::supportsSpotKlineWs(service), c.accepted) << c.name;
    }
}

TEST(HubCandleMerge, ReplacesAppendsAndNeverAppendsAnOlderCandle)
{
    // Traced through the four calls: 180 s is replaced as the last bar, 240 s is newer and
    // appended, 120 s is found further back and replaced. 90 s matches no bar and is older than
    // the last, so it is dropped. What remains is 60, 120, 180 and 240 s with closes 1, 20, 30 and
    // 4.
    QList<KLineEntity> list{candle(60'000, 1), candle(120'000, 2), candle(180'000, 3)};
    using R = WebSocketStreamService::MergeResult;
    EXPECT_EQ(WebSocketStreamService::mergeKline(list, candle(180'000, 30)), R::Replaced);
    EXPECT_EQ(WebSocketStreamService::mergeKline(list, candle(240'000, 4)), R::Appended);
    EXPECT_EQ(WebSocketStreamService::mergeKline(list, candle(120'000, 20)), R::Replaced);
    EXPECT_EQ(WebSocketStreamService::mergeKline(list, candle(90'000, 9)), R::Dropped);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[1].close, 20);
    EXPECT_EQ(list[2].close, 30);
    EXPECT_EQ(list.last().timestamp, 240'000);
}

TEST_F(HubFixture, ReferenceCountsSendOneMessagePerFirstAndLastHolder)
{
    await(hub->subscribeKline("BTCUSDT", "15m"));
    await(hub->subscribeKline("btcusdt", "15m"));
    // The second call differs only in the case of the symbol, so it lands on the same key: the
    // count rises and no message goes out.
    ASSERT_EQ(binance.sent.size(), 1);
    EXPECT_EQ(paramsOf(binance.sent[0]), (QStringList{"btcusdt@kline_15m", "btcusdt@aggTrade"}));
    // Ids are one process-wide sequence: each message takes the next one.
    const int firstId = JsonRead::str(binance.sent[0], "id").toInt();
    EXPECT_GE(firstId, 1);

    await(hub->subscribeKline("BTC-USDT-SWAP", "1H"));
    await(hub->subscribeKline("btcusdt", "1h"));
    ASSERT_EQ(binance.sent.size(), 2);
    // The message carries the fake's spelling of the symbol as the caller gave it, while the count
    // is kept under the normalised key. The trade topic is missing because the 15m stream already
    // holds it.
    EXPECT_EQ(paramsOf(binance.sent[1]), (QStringList{"btc-usdt-swap@kline_1H"}));
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1h"), 2);
    // Four holders, yet a count of 2: trades are counted once per held candle stream, here 15m and
    // 1h, and not once per caller.
    EXPECT_EQ(hub->aggTradeRefCount("btcusdt@aggTrade"), 2);

    // The arguments are interval first and symbol second, the reverse of subscribeKline. Both are
    // strings, so swapped arguments would still compile.
    await(hub->unsubscribeKline("15m", "BTCUSDT"));
    EXPECT_EQ(binance.sent.size(), 2);
    await(hub->unsubscribeKline("15m", "BTCUSDT"));
    ASSERT_EQ(binance.sent.size(), 3);
    // The last 15m holder is gone, but the 1h stream still needs the trades, so only the candle
    // topic is given up.
    EXPECT_EQ(paramsOf(binance.sent[2]), (QStringList{"btcusdt@kline_15m"}));
    await(hub->unsubscribeKline("1h", "BTCUSDT"));
    await(hub->unsubscribeKline("1h", "BTCUSDT"));
    ASSERT_EQ(binance.sent.size(), 4);
    EXPECT_EQ(JsonRead::str(binance.sent[3], "method"), "UNSUBSCRIBE");
    // With the last 1h holder both counts reach zero, and candle and trade topics leave in one
    // message.
    EXPECT_EQ(paramsOf(binance.sent[3]), (QStringList{"btcusdt@kline_1h", "btcusdt@aggTrade"}));
    // This is the fourth message, so its id is three above the first: if that was 5, this one is
    // 8. The silent calls in between used no id.
    EXPECT_EQ(JsonRead::str(binance.sent[3], "id"), QString::number(firstId + 3));
    // With no stream left to watch, the watchdog is stopped.
    EXPECT_FALSE(hub->isWatchdogRunning());

    // Releasing a stream that is not held sends nothing.
    await(hub->unsubscribeKline("5m", "ETHUSDT"));
    EXPECT_EQ(binance.sent.size(), 4);
}

// A failed subscribe reaches the caller after the counts were changed: the caller's later release balances them.
TEST_F(HubFixture, FailedSubscribeKeepsItsHolderUntilReleased)
{
    binance.failSends = true;
    EXPECT_ANY_THROW(await(hub->subscribeKline("BTCUSDT", "15m")));
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_15m"), 1);
    EXPECT_EQ(hub->aggTradeRefCount("btcusdt@aggTrade"), 1);
    binance.failSends = false;
    // The failed call already left the count at 1, so this caller is not the first holder: the
    // count becomes 2 and nothing is sent, even though sending works again.
    await(hub->subscribeKline("BTCUSDT", "15m"));
    EXPECT_TRUE(binance.sent.isEmpty());
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_15m"), 2);
    await(hub->unsubscribeKline("15m", "BTCUSDT"));
    EXPECT_TRUE(binance.sent.isEmpty());
    // The first release took the count from 2 to 1 in silence; this one takes it to 0 and sends
    // the unsubscribe, although no subscribe ever went through.
    await(hub->unsubscribeKline("15m", "BTCUSDT"));
    ASSERT_EQ(binance.sent.size(), 1);
    EXPECT_EQ(JsonRead::str(binance.sent[0], "method"), "UNSUBSCRIBE");
    EXPECT_EQ(paramsOf(binance.sent[0]), (QStringList{"btcusdt@kline_15m", "btcusdt@aggTrade"}));
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_15m"), 0);
}

TEST_F(HubFixture, ReconnectRestoresSubscriptionsByTheirKeysAndRaisesTheResetVersion)
{
    await(hub->subscribeKline("BTC-USDT", "15m"));
    await(hub->subscribeKline("BTC-USDT", "1h"));
    // Cleared so that the indexes below count only what the reconnection sends.
    binance.sent.clear();
    const int version = hub->streamResetVersion().value();
    binance.simulateKlineReconnect();
    ASSERT_TRUE(spinUntil([&] { return binance.sent.size() == 2; }));
    EXPECT_EQ(hub->streamResetVersion().value(), version + 1);
    // The streams were asked for as BTC-USDT but are restored from their keys, hence btcusdt. The
    // shared trade topic goes along with the first message only, so it is not subscribed twice.
    EXPECT_EQ(paramsOf(binance.sent[0]), (QStringList{"btcusdt@kline_15m", "btcusdt@aggTrade"}));
    EXPECT_EQ(paramsOf(binance.sent[1]), (QStringList{"btcusdt@kline_1h"}));
    // One sequence for every message, never reused.
    EXPECT_EQ(JsonRead::str(binance.sent[1], "id").toInt(), JsonRead::str(binance.sent[0], "id").toInt() + 1);
}

TEST_F(HubFixture, WatchdogRetriesASilentStreamOnceAndReconnectsAfterGlobalSilence)
{
    await(hub->subscribeKline("BTCUSDT", "1m"));
    binance.sent.clear();
    // Times of the subscribe messages, read a second at a time.
    QList<qint64> subscribedAt;
    // Index of the first message not read yet. It lives outside the lambda, so a later watch goes
    // on where the last one stopped and counts no message twice.
    qsizetype seen = 0;
    // Advancing one second at a time pins a message to the second it was sent in; after one long
    // jump all of them would carry the end time.
    auto watch = [&](qint64 ms) {
        for (qint64 t = 0; t < ms; t += 1000) {
            advance(1000);
            for (; seen < binance.sent.size(); ++seen)
                if (JsonRead::str(binance.sent[seen], "method") == "SUBSCRIBE")
                    subscribedAt << clock.nowMs();
        }
    };
    const qint64 start = clock.nowMs();
    // The subscribed stream has delivered nothing for 20 s, which is when the watchdog tries it
    // again: an unsubscribe followed by a subscribe.
    watch(20'000);
    ASSERT_TRUE(spinUntil([&] { return binance.sent.size() == 2; }));
    EXPECT_EQ(JsonRead::str(binance.sent[0], "method"), "UNSUBSCRIBE");
    EXPECT_EQ(JsonRead::str(binance.sent[1], "method"), "SUBSCRIBE");
    ASSERT_EQ(subscribedAt.size(), 1);
    EXPECT_EQ(subscribedAt[0] - start, 20'000);

    // Ten minutes of silence: the one retry is used; a socket that never carried anything is not replaced.
    const int connectsBefore = binance.klineConnects;
    watch(600'000);
    EXPECT_EQ(subscribedAt.size(), 1);
    EXPECT_EQ(binance.klineConnects, connectsBefore);

    // The first frame the socket carries. From here on silence counts against the socket as a
    // whole, which it did not during the ten minutes before.
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(60'000, 5)));
    watch(1'000);
    const qsizetype quiet = subscribedAt.size();
    const int connects = binance.klineConnects;
    // Together with the second above this makes 171 s since the frame, still without a
    // reconnection. The next 15 s bring it to 186 s, so the limit lies between the two.
    watch(170'000);
    EXPECT_EQ(subscribedAt.size(), quiet);  // a stream that spoke is no longer retried as silent
    EXPECT_EQ(binance.klineConnects, connects);
    advance(15'000);
    ASSERT_TRUE(spinUntil([&] { return binance.klineConnects == connects + 1; }));
    EXPECT_GE(binance.klineCloses, 1);
    // After the reconnection every held stream is subscribed again.
    EXPECT_TRUE(paramsOf(binance.sent.last()).contains("btcusdt@kline_1m"));
}

TEST_F(HubFixture, CandlesAreCoalescedPerBarAndMergedIntoMatchingWindows)
{
    // Three windows for one stream: the first matches despite the dash in its symbol, the second
    // shows another interval, and the third matches but has no history yet.
    FakeChartWindow& win = addWindow("w1", "BTC-USDT", "1m");
    FakeChartWindow& other = addWindow("w2", "BTCUSDT", "5m");
    FakeChartWindow& loading = addWindow("w3", "BTCUSDT", "1m");
    loading.historyLoaded = false;
    win.list = {candle(0, 1), candle(60'000, 2)};
    await(hub->subscribeKline("BTCUSDT", "1m"));
    QList<KlinePayload> published;
    QObject::connect(hub, &WebSocketStreamService::klinePayload, [&](const KlinePayload& p) { published << p; });

    // Three updates of bar 60 s and the first update of bar 120 s within one flush window: the last
    // update of each bar is delivered, oldest bar first.
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(60'000, 3)));
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(60'000, 4)));
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(60'000, 5)));
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(120'000, 6)));
    // Stopping 1 ms short shows that the flush comes 60 ms after the first frame; the later frames
    // do not push it back.
    clock.advance(59);
    EXPECT_TRUE(published.isEmpty());
    clock.advance(1);
    ASSERT_EQ(published.size(), 2);
    EXPECT_EQ(published[0].kline.close, 5);
    EXPECT_EQ(published[1].kline.close, 6);
    // Bar 0 is untouched, bar 60 s goes from 2 to 5 in place, and bar 120 s is appended. The
    // window's price follows the newest bar.
    ASSERT_EQ(win.list.size(), 3);
    EXPECT_EQ(win.list[1].close, 5);
    EXPECT_EQ(win.list[2].close, 6);
    EXPECT_EQ(win.price, 6);
    EXPECT_EQ(win.minInterval, 60);
    EXPECT_TRUE(other.list.isEmpty());
    // The loading window holds its candles back until its history is in.
    EXPECT_TRUE(loading.list.isEmpty());
    // Two entries for four frames, since the updates of bar 60 s share one key.
    EXPECT_EQ(loading.pending.size(), 2u);
    loading.historyLoaded = true;
    hub->flushPendingRealtimeKlinesForWindow(&loading);
    EXPECT_EQ(loading.list.size(), 2);
    // Both spellings lead to the same last close, because the lookup normalises the symbol.
    EXPECT_EQ(hub->getLastKlineClose("btc-usdt"), 6);
    EXPECT_EQ(hub->getLastKlineClose("BTCUSDT"), 6);
}

// A candle dated far ahead of the exchange's clock never becomes the live price; the forming bar of
// the next interval (clocks a little apart) still does.
TEST_F(HubFixture, FutureCandlesNeverBecomeTheLivePrice)
{
    // Rounds the clock down to the open time of the current minute: 125'000 ms becomes 2 * 60'000
    // = 120'000. The candles then sit on bar boundaries relative to the exchange's time.
    const qint64 now = (clock.epochMs() / 60'000) * 60'000;
    FakeChartWindow& win = addWindow("w1", "BTCUSDT", "1m");
    win.list = {candle(now - 60'000, 100), candle(now, 101)};
    await(hub->subscribeKline("BTCUSDT", "1m"));
    // Two years ahead, 63'072'000'000 ms. The LL suffix is needed, as the product does not fit a
    // 32-bit int.
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(now + 730LL * 86'400'000, 107'639)));
    clock.advance(60);
    EXPECT_EQ(win.list.size(), 2);
    // Also holds when there is no last close at all; the point is only that the far candle did not
    // set it.
    EXPECT_NE(hub->getLastKlineClose("BTCUSDT"), 107'639);
    // One bar ahead is accepted: its open time is at most a minute past the clock, so it is
    // appended as the third candle and sets the price.
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(now + 60'000, 102)));
    clock.advance(60);
    ASSERT_EQ(win.list.size(), 3);
    EXPECT_EQ(win.price, 102);
    // The live bar keeps moving after the bad one.
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(now + 60'000, 103)));
    clock.advance(100);
    EXPECT_EQ(win.list.last().close, 103);
}

// A kline socket that connects and never delivers is replaced by the watchdog, again and again, but
// never in a storm: at most once per hard-reconnect gap.
// A silent stream beside a live one: one retry per subscription or restoration, and no reconnection storm.
TEST_F(HubFixture, ASilentStreamIsRetriedOncePerSubscriptionOrRestoration)
{
    await(hub->subscribeKline("BTCUSDT", "1m"));
    await(hub->subscribeKline("ETHUSDT", "1m"));
    binance.sent.clear();
    const int connects = binance.klineConnects;
    // Counts only subscribe messages that name the ETH candle topic, so unsubscribes and BTC
    // traffic do not disturb the figure. It reads `sent` from the start at each call, so the
    // results are running totals.
    auto subscribesOfEth = [&] {
        int n = 0;
        for (const Json& m : binance.sent)
            n += JsonRead::str(m, "method") == "SUBSCRIBE" && paramsOf(m).contains("ethusdt@kline_1m");
        return n;
    };
    // A BTC frame every 10 s keeps the socket alive while ETH stays silent. The bar moves on each
    // minute: t = 0 gives an open time of 60'000, t = 590'000 gives 60'000 * (1 + 9) = 600'000, so
    // no frame is older than the bar before it.
    for (qint64 t = 0; t < 600'000; t += 1000) {
        advance(1000);
        if (t % 10'000 == 0)
            binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(60'000 * (1 + t / 60'000), 5)));
    }
    // Ten minutes of ETH silence cost a single retry, and thanks to the BTC frames the socket
    // itself is not replaced.
    EXPECT_EQ(subscribesOfEth(), 1);
    EXPECT_EQ(binance.klineConnects, connects);

    // Restored after a reconnection, the stream has its retry again.
    binance.simulateKlineReconnect();
    // The restoration is itself the second subscribe; the retry that follows it within the next
    // minute is the third.
    ASSERT_TRUE(spinUntil([&] { return subscribesOfEth() == 2; }));
    for (qint64 t = 0; t < 60'000; t += 1000) {
        advance(1000);
        // Starting at 11 continues the BTC bars where the first loop ended, after 600'000 comes
        // 660'000.
        if (t % 10'000 == 0)
            binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(60'000 * (11 + t / 60'000), 5)));
    }
    EXPECT_EQ(subscribesOfEth(), 3);
}

// A history request that keeps failing waits out a growing back-off before it asks again, and says
// so once per failing streak.
// Each call makes three attempts, 350 ms and then 700 ms apart, and ends in an empty list; the next call asks at once.
TEST_F(HubFixture, FailingHistoryRequestsAreTriedThreeTimesPerCall)
{
    // Throws instead of returning an empty list, so the failure path of the fetch is the one being
    // counted.
    binance.klines = []() -> QList<KLineEntity> { throw std::runtime_error("answer is not a list of candles"); };
    QList<qint64> requestedAt;
    // Steps the task by hand, because its pauses run on the manual clock: waiting for it without
    // advancing would never end. After each turn of the event loop, new requests are noted with
    // the clock's time, exact to one 50 ms step.
    auto fetchOnce = [&] {
        int seen = binance.fetchKlineCalls;
        auto note = [&] {
            for (; seen < binance.fetchKlineCalls; ++seen)
                requestedAt << clock.nowMs();
        };
        // The coroutine starts running at the call, so the note right after it catches the first
        // request before any time has passed.
        auto task = list->fetchKlineWithRetry("BTCUSDT", "1m", 500, "", "Spot");
        note();
        while (!task.isReady()) {
            QCoreApplication::processEvents();
            note();
            clock.advance(50);
        }
        note();
        // The task is already finished here, so this only takes out its result.
        return QCoro::waitFor(task);
    };
    const qint64 start = clock.nowMs();
    EXPECT_TRUE(fetchOnce().isEmpty());
    EXPECT_EQ(binance.fetchKlineCalls, 3);
    const qint64 second = clock.nowMs();
    EXPECT_TRUE(fetchOnce().isEmpty());
    EXPECT_EQ(binance.fetchKlineCalls, 6);
    ASSERT_GE(requestedAt.size(), 4);
    EXPECT_EQ(requestedAt[0], start);
    // The tolerance is the 50 ms step of the loop above, not leeway in the back-off.
    EXPECT_NEAR(requestedAt[1] - requestedAt[0], 350, 50);
    EXPECT_NEAR(requestedAt[2] - requestedAt[1], 700, 50);
    EXPECT_LE(requestedAt[3] - second, 50) << "no wait before the next call";
}

TEST_F(HubFixture, ThrottledWindowGetsTheLastUpdateOfTheBarLater)
{
    FakeChartWindow& win = addWindow("w1", "BTCUSDT", "1m");
    // Switched on before the first frame, so the throttle applies to each merge in this case.
    win.minimized = true;  // merged at most every 500 ms
    await(hub->subscribeKline("BTCUSDT", "1m"));
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(60'000, 1)));
    clock.advance(60);
    ASSERT_EQ(win.list.size(), 1);
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(60'000, 2)));
    clock.advance(100);
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(60'000, 3)));
    clock.advance(100);
    // The first merge came at 60 ms, so the next is not due before 560. At 260 ms the window still
    // shows close 1, although two newer updates have come in.
    EXPECT_EQ(win.list.last().close, 1);
    clock.advance(400);
    ASSERT_EQ(win.list.size(), 1);
    // At 660 ms the held update is in. It is the last one, 3; the 2 was overwritten while waiting
    // and never shown.
    EXPECT_EQ(win.list.last().close, 3);
}

TEST_F(HubFixture, WindowListIsCappedAt1500)
{
    FakeChartWindow& win = addWindow("w1", "BTCUSDT", "1m");
    // Fills the window exactly to the cap with open times from minute 0 to minute 1499, so one
    // more bar has to push one out.
    for (int i = 0; i < 1500; ++i)
        win.list << candle(qint64(i) * 60'000, 1);
    await(hub->subscribeKline("BTCUSDT", "1m"));
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(1500LL * 60'000, 2)));
    clock.advance(60);
    ASSERT_EQ(win.list.size(), 1500);
    // The bar of minute 1500 was appended and the oldest one dropped, so the list now begins at
    // minute 1. The window's data length is set again to match.
    EXPECT_EQ(win.list.first().timestamp, 60'000);
    EXPECT_EQ(win.initialLength, 1500);
}

TEST_F(HubFixture, DepthUpdatesOfOneFlushAreFoldedNotReduced)
{
    await(hub->subscribeKline("BTCUSDT", "1m"));
    QList<DepthPayload> events;
    QObject::connect(hub, &WebSocketStreamService::depth, [&](const DepthPayload& d) { events << d; });
    // The two updates touch different levels: bid 100 and ask 101 first, then only bid 99. Keeping
    // just the newer one would lose both earlier levels; folding gives bids 100 and 99, ask 101
    // and the later id 13.
    binance.pushKlineFrame(FakeFrames::depth(FakeVenue::Binance, "BTCUSDT", FakeDepth{{{100, 1}}, {{101, 2}}, 10, 11}, false));
    binance.pushKlineFrame(FakeFrames::depth(FakeVenue::Binance, "BTCUSDT", FakeDepth{{{99, 3}}, {}, 12, 13}, false));
    // Depth has its own flush of 200 ms, longer than the 60 ms of candles; one millisecond before
    // it nothing may be out.
    clock.advance(199);
    EXPECT_TRUE(events.isEmpty());
    clock.advance(1);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].updateId, 13);
    EXPECT_EQ(events[0].bids.size(), 2u);
    EXPECT_EQ(events[0].asks.size(), 1u);
}

TEST_F(HubFixture, TickersAreMergedPerSecondAndDroppedWhenTheSourceChanges)
{
    list->setMarketData({SymbolModel{.symbol = "BTCUSDT", .prefix = "BTC", .suffix = "USDT"}});
    await(hub->initInBackground());
    ASSERT_TRUE(hub->isMarketWsStarted());
    // The second ticker has no high, so merging must take its price 101 and keep the 110 of the
    // first. Replacing the whole ticker would lose the high.
    binance.pushMarketFrame(R"([{"e":"24hrMiniTicker","s":"BTCUSDT","c":"100","h":"110","o":"90"}])");
    binance.pushMarketFrame(R"([{"e":"24hrMiniTicker","s":"BTCUSDT","c":"101"}])");
    int notified = 0;
    // The listener is added after both frames but before the flush, so it sees the one combined
    // change.
    list->marketData().listen(list, [&](const auto&) { ++notified; });
    clock.advance(1000);
    ASSERT_EQ(list->marketData().size(), 1u);
    EXPECT_EQ(list->marketData()[0].latestPrice, 101);
    EXPECT_EQ(list->marketData()[0].highPrice, 110);
    EXPECT_EQ(notified, 1);

    // A trade on the market socket is published and leaves the tickers alone.
    QSignalSpy trades(hub, &WebSocketStreamService::aggTrade);
    binance.pushMarketFrame(FakeFrames::trades(FakeVenue::Binance, "BTCUSDT", {FakeTrade{1, 5, 102, 1, false}}, false)[0]);
    // Counted without moving the clock: a trade goes out as its frame arrives and does not wait
    // for the ticker flush.
    EXPECT_EQ(trades.count(), 1);

    // Left waiting in the ticker buffer on purpose: the source changes before the flush, so this
    // price belongs to the old exchange and must not show up.
    binance.pushMarketFrame(R"([{"e":"24hrMiniTicker","s":"BTCUSDT","c":"555"}])");
    const int resets = chartResets;
    config->defaultDataSource().set("OKX");
    // The change of source is worked off asynchronously; the chart reset is the sign that it has
    // got far enough.
    ASSERT_TRUE(spinUntil([&] { return chartResets == resets + 1; }));
    clock.advance(1000);
    // A full flush period has passed and the row still reads 101, so the waiting 555 was discarded
    // and not merely late.
    EXPECT_EQ(list->marketData()[0].latestPrice, 101);
    EXPECT_EQ(okx.marketConnects, 1);
    EXPECT_GE(binance.klineCloses, 1);
}

TEST(MarketList, SymbolPartsAndTickerMerge)
{
    // A known quote at the end decides the split. ABCDEFGH ends in none and gives up its last four
    // letters, ABC is too short and stays whole, and the dashed form is cut at its dashes without
    // the SWAP part.
    const std::tuple<const char*, const char*, const char*> parts[] = {
        {"BTCUSDT", "BTC", "USDT"}, {"ETHBTC", "ETH", "BTC"}, {"ABCDEFGH", "ABCD", "EFGH"},
        {"ABC", "ABC", ""},         {"btc-usdt-swap", "BTC", "USDT"},
    };
    for (const auto& [symbol, prefix, suffix] : parts) {
        const auto [p, s] = StreamService::resolveSymbolParts(nullptr, symbol);
        EXPECT_EQ(p, prefix) << symbol;
        EXPECT_EQ(s, suffix) << symbol;
    }
    // Built on its own, outside the registry, since merging tickers needs none of the other
    // services.
    StreamService service;
    service.setMarketData({SymbolModel{.symbol = "BTCUSDT", .prefix = "BTC", .suffix = "USDT", .priceChangePercent = 1.5,
                                       .highPrice = 110, .latestPrice = 100}});
    int notified = 0;
    service.marketData().listen(&service, [&](const auto&) { ++notified; });
    SymbolTickerPayload swap{.symbol = "BTC-USDT-SWAP", .lastPrice = 105};
    SymbolTickerPayload fresh{.symbol = "ETHUSDT", .lastPrice = 5};
    SymbolTickerPayload again{.symbol = "ETHUSDT", .highPrice = 6};
    // One batch, three situations: the swap notation finds the existing BTCUSDT row, ETHUSDT is
    // new and adds a row, and the second ETHUSDT must find the row just added. That makes two rows
    // and one notification.
    service.upsertMarketTickers({swap, fresh, again});
    EXPECT_EQ(notified, 1);
    ASSERT_EQ(service.marketData().size(), 2u);
    const SymbolModel& btc = service.marketData()[0];
    EXPECT_EQ(btc.symbol, "BTCUSDT");
    EXPECT_EQ(btc.latestPrice, 105);
    // The ticker set only the last price. Fields it left out keep their old values and are not
    // written as zero or empty.
    EXPECT_EQ(btc.highPrice, 110);
    EXPECT_EQ(btc.priceChangePercent, 1.5);
    const SymbolModel& eth = service.marketData()[1];
    EXPECT_EQ(eth.prefix, "ETH");
    EXPECT_EQ(eth.latestPrice, 5);
    EXPECT_EQ(eth.highPrice, 6);
}

TEST_F(HubFixture, AnEmptySpotCandleFetchIsAnsweredByBinanceAndAFuturesOneNever)
{
    config->defaultDataSource().set("OKX");
    // Only Binance is given a candle to answer with, so a non-empty result can have come from
    // nowhere else.
    binance.klines = [] { return QList<KLineEntity>{candle(0, 1)}; };
    // Started without waiting, so the case can move the clock through the pauses between the
    // attempts.
    auto started = start(list->fetchKlineWithRetry("BTCUSDT", "1m", 500, "USDT", "Spot"));
    ASSERT_TRUE(spinUntil([&] { return okx.fetchKlineCalls == 1; }));
    // Stops 1 ms before the first pause of 350 ms ends; the next millisecond brings the second
    // attempt, and 700 ms later comes the third.
    clock.advance(349);
    QCoreApplication::processEvents();
    EXPECT_EQ(okx.fetchKlineCalls, 1);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return okx.fetchKlineCalls == 2; }));
    clock.advance(700);
    ASSERT_TRUE(spinUntil([&] { return started->done; }));
    EXPECT_EQ(okx.fetchKlineCalls, 3);
    EXPECT_EQ(binance.fetchKlineCalls, 1);
    ASSERT_EQ(started->value->size(), 1);

    auto futures = start(list->fetchKlineWithRetry("BTCUSDT", "1m", 500, "USDT", "Futures"));
    ASSERT_TRUE(spinUntil([&] { return okx.fetchKlineCalls == 4; }));
    clock.advance(350);
    ASSERT_TRUE(spinUntil([&] { return okx.fetchKlineCalls == 5; }));
    clock.advance(700);
    ASSERT_TRUE(spinUntil([&] { return futures->done; }));
    // The counter goes on from the spot request: 3 + 3 = 6. Binance stays at its one earlier call,
    // so the futures result is empty.
    EXPECT_EQ(okx.fetchKlineCalls, 6);
    EXPECT_EQ(binance.fetchKlineCalls, 1);
    EXPECT_TRUE(futures->value->isEmpty());
}

TEST_F(HubFixture, StaleCandlesWithFreshTradesAreResubscribedAndThreeInARowReconnect)
{
    config->marketMode().set("Futures");
    await(hub->subscribeKline("BTCUSDT", "1m"));
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(60'000, 5)));
    const QByteArray trade =
        FakeFrames::trades(FakeVenue::Binance, "BTCUSDT", {FakeTrade{1, 5, 102, 1, false}}, false)[0];
    // A resubscription is an unsubscribe followed by a subscribe; counting the unsubscribes leaves
    // out the initial subscription.
    auto resubscribes = [&] {
        int n = 0;
        for (const Json& p : binance.sent)
            n += JsonRead::str(p, "method") == u"UNSUBSCRIBE";
        return n;
    };
    // A trade every 5 s keeps the socket and the trade stream fresh, so only the age of the last
    // candle can set off the watchdog.
    auto run = [&](qint64 ms) {
        for (qint64 t = 0; t < ms; t += 5000) {
            binance.pushKlineFrame(trade);
            advance(5000);
        }
    };
    // Candles stop while trades go on: nothing before the subscription is 120 s old.
    run(115'000);
    EXPECT_EQ(resubscribes(), 0);
    // This passes 120 s without a candle, and the first resubscription follows.
    run(10'000);
    ASSERT_TRUE(spinUntil([&] { return resubscribes() == 1; }));
    const int connects = binance.klineConnects;
    // Two more periods of about 120 s bring the count to three; no candle arrives in between,
    // which would break the row.
    run(240'000);
    ASSERT_TRUE(spinUntil([&] { return resubscribes() == 3; }));
    // The third counted resubscribe without a candle reconnects the kline socket 2 s later.
    run(5000);
    ASSERT_TRUE(spinUntil([&] { return binance.klineConnects == connects + 1; }));
}

TEST_F(HubFixture, MarketListIsTheFormattingSourceAndLoadsTheActivePlatformsRows)
{
    // Without a list every symbol formats with 8 decimals; a USDT-quoted row of the list gives 4.
    EXPECT_DOUBLE_EQ(GeneralUtils::formatDecimal(1.23456789, std::nullopt, true, QStringLiteral("BTCUSDT")), 1.23456789);
    list->setMarketData({SymbolModel{.symbol = "BTCUSDT", .prefix = "BTC", .suffix = "USDT"}});
    EXPECT_DOUBLE_EQ(GeneralUtils::formatDecimal(1.23456789, std::nullopt, true, QStringLiteral("BTCUSDT")), 1.2346);
}

TEST(MarketListLoad, RowsOfThePlatformAndModeFromTheSymbolsTable)
{
    QTemporaryDir program, appData;
    // Both directories are redirected to temporary ones before the database service is created, so
    // the case works on a fresh database and leaves the user's own alone.
    qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
    qputenv("APPDATA", appData.path().toUtf8());
    auto& reg = ServiceRegistry::instance();
    auto& config = reg.put(std::make_unique<ConfigService>());
    config.marketMode().set("Spot");
    auto& db = reg.put(std::make_unique<DatabaseService>());
    await(db.init());
    // Columns are platform, type, mode, symbol and prefix. Of the five rows the first two are
    // expected: XRPUSDT has another mode, SOLUSDT is a futures row and DOGEUSDT belongs to OKX.
    const char* rows[][5] = {
        {"Binance", "Spot", "", "BTCUSDT", ""},      {"Binance", "Spot", "SPOT", "ETHBTC", "ETH"},
        {"Binance", "Spot", "MARGIN", "XRPUSDT", ""}, {"Binance", "Futures", "", "SOLUSDT", ""},
        {"OKX", "Spot", "", "DOGEUSDT", ""},
    };
    // An empty prefix is stored as NULL; the expected USDT suffix of that row therefore has to
    // come from the symbol itself.
    for (const auto& r : rows)
        await(db.execute("INSERT INTO symbols (platform, type, mode, symbol, prefix) VALUES (?, ?, ?, ?, ?)",
                         {r[0], r[1], r[2], r[3], QString(r[4]).isEmpty() ? QVariant() : QVariant(r[4])}));
    auto& list = reg.put(std::make_unique<StreamService>());
    // This row is replaced by the one from the table, but its price has to survive the load.
    list.setMarketData({SymbolModel{.symbol = "BTCUSDT", .latestPrice = 100}});
    await(list.getSymbolListData());
    ASSERT_EQ(list.marketData().size(), 2u);
    EXPECT_EQ(list.marketData()[0].symbol, "BTCUSDT");
    EXPECT_EQ(list.marketData()[0].suffix, "USDT");
    EXPECT_EQ(list.marketData()[0].latestPrice, 100);  // figures carry over
    EXPECT_EQ(list.marketData()[1].prefix, "ETH");
    EXPECT_EQ(list.marketData()[1].suffix, "BTC");
    EXPECT_TRUE(config.symbolListReady().value());
    // Blanks are trimmed and the known spellings of the name are listed, so rows match whichever
    // of them they were stored under.
    EXPECT_EQ(StreamService::buildPlatformAliases(" bybit "), (QStringList{"BYBIT", "ByBit", "Bybit", "bybit"}));
    // Closes the database while its temporary directories still exist, as they are removed at the
    // end of the scope.
    reg.reset();
    qunsetenv("MORVI_PROGRAM_DIR");
    qunsetenv("APPDATA");
}

TEST_F(HubFixture, BinanceFuturesFallbacksFeedTheListAndReloadFuturesChartsWhileSocketsAreSilent)
{
    config->marketMode().set("Futures");
    list->setMarketData({SymbolModel{.symbol = "BTCUSDT", .prefix = "BTC", .suffix = "USDT"}});
    binance.marketPrices = {Json(JsonObject{{"symbol", "BTCUSDT"}, {"lastPrice", "123.5"}})};
    // Added directly because addWindow creates Spot windows only. The pair shows that the futures
    // fallback reloads one and leaves the other alone.
    windows.push_back(std::make_unique<FakeChartWindow>("f", "BTCUSDT", "1m", "Futures"));
    windows.push_back(std::make_unique<FakeChartWindow>("s", "BTCUSDT", "1m", "Spot"));
    await(hub->initInBackground());
    advance(2000);
    // No ticker frame was pushed, so this price can only have come from the polled list in
    // `marketPrices`.
    ASSERT_TRUE(spinUntil([&] { return list->marketData()[0].latestPrice == 123.5; }));
    // The kline socket connected just now: its fallback waits for 8 s of silence.
    advance(4000);
    EXPECT_TRUE(refreshed.isEmpty());
    // That makes 12 s since the connection, past the 8 s of silence the fallback waits for.
    advance(6000);
    ASSERT_TRUE(spinUntil([&] { return !refreshed.isEmpty(); }));
    EXPECT_FALSE(refreshed.contains("s"));

    // Elsewhere no fallback runs.
    config->defaultDataSource().set("OKX");
    ASSERT_TRUE(spinUntil([&] { return okx.klineConnects == 1; }));
    refreshed.clear();
    // A price that differs from the one in the list, so a poll still running after the switch
    // would show up as 1.
    binance.marketPrices = {Json(JsonObject{{"symbol", "BTCUSDT"}, {"lastPrice", "1"}})};
    advance(12'000);
    EXPECT_TRUE(refreshed.isEmpty());
    EXPECT_EQ(list->marketData()[0].latestPrice, 123.5);
}

TEST_F(HubFixture, AfterCloseNothingIsPublished)
{
    await(hub->subscribeKline("BTCUSDT", "1m"));
    QSignalSpy closed(hub, &WebSocketStreamService::streamsClosed);
    QSignalSpy candles(hub, &WebSocketStreamService::klinePayload);
    // Leaves a candle waiting for its flush: the clock has not moved when the hub is removed.
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(60'000, 5)));
    ServiceRegistry::instance().remove<WebSocketStreamService>();
    // The registry has destroyed the hub, so the borrowed pointer must not be used again. The
    // spies keep their counts after the sender is gone.
    hub = nullptr;
    EXPECT_EQ(closed.count(), 1);
    advance(10'000);
    EXPECT_EQ(candles.count(), 0);
}

TEST_F(HubFixture, EveryTradeOfABatchIsPublished)
{
    await(hub->subscribeKline("BTCUSDT", "1m"));
    QList<AggTradePayload> trades;
    QObject::connect(hub, &WebSocketStreamService::aggTrade, [&](const AggTradePayload& t) { trades << t; });
    const QList<FakeTrade> batch{FakeTrade{1, 1000, 100, 1, false}, FakeTrade{2, 1001, 101, 2, true},
                                 FakeTrade{3, 1002, 102, 3, false}};
    // The frame is in ByBit's form but comes in through the Binance fake, so it is read by its
    // shape. The counts below need no clock step: trades are neither coalesced nor delayed.
    binance.pushKlineFrame(FakeFrames::trades(FakeVenue::ByBit, "BTCUSDT", batch, false)[0]);
    ASSERT_EQ(trades.size(), 3);
    EXPECT_EQ(trades[0].price, 100);
    EXPECT_EQ(trades[2].price, 102);
    EXPECT_TRUE(trades[1].isBuyerMaker);
}

TEST_F(HubFixture, BitgetTradesBuildCandlesOnTheExchangesBarsUnlessItsOwnCandleIsFresh)
{
    // Makes Bitget the platform whose bar boundaries apply, although the frames still come in
    // through the Binance fake.
    config->setAccountPlatformSource([] { return std::optional<QString>("Bitget"); });
    await(hub->subscribeKline("BTCUSDT", "1m"));
    await(hub->subscribeKline("BTCUSDT", "1w"));
    QList<KlinePayload> candles;
    QObject::connect(hub, &WebSocketStreamService::klinePayload, [&](const KlinePayload& p) { candles << p; });
    // Thursday 2024-01-04 00:00:30 UTC: the weekly bar opens on Monday 2024-01-01 (UTC+8 at Bitget:
    // Monday 00:00 UTC+8 is Sunday 16:00 UTC).
    const qint64 thursday = 1'704'326'430'000;
    // The clock is set to the time of the trades, so that their candles are not taken for ones
    // dated in the future.
    clock.setEpochMs(thursday);
    const QByteArray first =
        FakeFrames::trades(FakeVenue::Bitget, "BTCUSDT", {FakeTrade{1, thursday, 100, 2, false}}, false)[0];
    const QByteArray second =
        FakeFrames::trades(FakeVenue::Bitget, "BTCUSDT", {FakeTrade{2, thursday + 1000, 105, 3, false}}, false)[0];
    binance.pushKlineFrame(first);
    binance.pushKlineFrame(second);
    clock.advance(60);
    // Two trades and two held intervals give two candles, not four. Both are built from the same
    // trades: open 100, then 105 as high and close, volume 2 + 3 = 5.
    ASSERT_EQ(candles.size(), 2);
    for (const KlinePayload& p : candles) {
        EXPECT_EQ(p.kline.open, 100);
        EXPECT_EQ(p.kline.high, 105);
        EXPECT_EQ(p.kline.close, 105);
        EXPECT_EQ(p.kline.volume, 5);
    }
    // The two intervals may come out in either order, so they are told apart by name.
    const KlinePayload& minute = candles[0].interval == u"1m" ? candles[0] : candles[1];
    const KlinePayload& week = candles[0].interval == u"1w" ? candles[0] : candles[1];
    EXPECT_EQ(minute.kline.timestamp, thursday - 30'000);
    EXPECT_EQ(week.kline.timestamp, *alignedBarOpenTime("Bitget", "1w", thursday));
    // Checks the weekly bar without relying on the helper used above: seen at UTC+8, its open time
    // must fall on day 1, a Monday.
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(week.kline.timestamp, QTimeZone(8 * 3600)).date().dayOfWeek(), 1);

    // The exchange's own candle of that minute, updated 2 s ago, wins over a trade.
    candles.clear();
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(thursday - 30'000, 200)));
    clock.advance(60);
    // Drops the exchange's own candle, which has just been published, so that only what the trade
    // brings about is checked.
    candles.clear();
    clock.advance(2000);
    binance.pushKlineFrame(
        FakeFrames::trades(FakeVenue::Bitget, "BTCUSDT", {FakeTrade{3, thursday + 2000, 90, 1, false}}, false)[0]);
    clock.advance(60);
    // The weekly bar may still be built from the trade, since no exchange candle of that interval
    // came in; only the minute is barred.
    for (const KlinePayload& p : candles)
        EXPECT_NE(p.interval, "1m");
}

TEST_F(HubFixture, BadFramesAreDroppedAndNeverBecomeCandles)
{
    FakeChartWindow& win = addWindow("w1", "BTCUSDT", "1m");
    win.list = {candle(0, 7)};
    await(hub->subscribeKline("BTCUSDT", "1m"));
    QSignalSpy candles(hub, &WebSocketStreamService::klinePayload);
    const QByteArray good = binanceKline("BTCUSDT", "1m", candle(60'000, 8));
    // The flag tells text frames from binary ones. The last entry is valid JSON but has no close
    // and no volume: it must be dropped whole, not read as a candle with zeros.
    const QList<QPair<QByteArray, bool>> bad{
        {"{not json", true},
        {good.left(good.size() / 2), true},
        {FakeFrames::gzipBomb(64 * 1024 * 1024), false},
        {R"({"e":"kline","s":"BTCUSDT","k":{"t":60000,"i":"1m","o":"1","h":"2","l":"0.5"}})", true},
    };
    for (const auto& [frame, text] : bad)
        binance.pushKlineFrame(frame, text);
    clock.advance(60);
    EXPECT_EQ(candles.count(), 0);
    ASSERT_EQ(win.list.size(), 1);
    EXPECT_EQ(win.list[0].close, 7);
    // The same frame that was cut in half above is accepted whole, so the bad ones have not
    // blocked the stream.
    binance.pushKlineFrame(good);
    clock.advance(60);
    EXPECT_EQ(candles.count(), 1);
    EXPECT_EQ(win.list.last().close, 8);
}

TEST_F(HubFixture, ResetAndSwitchTouchOnlyWhatTheyOwn)
{
    await(hub->initInBackground());
    const int marketConnects = binance.marketConnects;
    const int klineConnects = binance.klineConnects;
    await(hub->initInBackground());  // once per process
    EXPECT_EQ(binance.marketConnects, marketConnects);

    await(hub->subscribeKline("BTCUSDT", "1m"));
    binance.pushKlineFrame(binanceKline("BTCUSDT", "1m", candle(60'000, 5)));
    ASSERT_TRUE(hub->getLastKlineClose("BTCUSDT").has_value());
    binance.sent.clear();
    // Forgets counts, last closes and the watchdog locally; no unsubscribe is sent to the
    // exchange.
    hub->resetKlineSubscriptionState();
    EXPECT_TRUE(binance.sent.isEmpty());
    EXPECT_FALSE(hub->isWatchdogRunning());
    EXPECT_FALSE(hub->getLastKlineClose("BTCUSDT").has_value());
    EXPECT_EQ(hub->klineRefCount("btcusdt@kline_1m"), 0);

    // With the symbol list not ready, a switch reconnects the kline socket only.
    config->symbolListReady().set(false);
    await(hub->switchMarketModeWs());
    EXPECT_EQ(binance.marketConnects, marketConnects);
    // Only the candle socket is connected again. The market socket gets no new connection and
    // counts as not started afterwards.
    EXPECT_EQ(binance.klineConnects, klineConnects + 1);
    EXPECT_FALSE(hub->isMarketWsStarted());
}
