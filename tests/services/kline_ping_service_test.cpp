/*
 * Checks how KlinePingService measures latency, first through its static helpers for keys,
 * payloads and answers, then live over a fake WebSocket server and, for HTX, a fake HTTP server.
 * The fixture registers the config and socket services; a test then opens sockets under the keys
 * the probe looks up, sets the server's handler and calls startProbe(). That order matters because
 * the first ping goes out without a call to sendPing(). The outcome is read from latencyMs, which
 * is empty while there is no measurement.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/kline_ping_service.h"
#include "common/services/web_socket_service.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/fake_exchange.h"
#include "support/fake_http_server.h"
#include "support/fake_ws_server.h"
#include "support/http_client_setup.h"

using namespace morvi;
using namespace morvi::test;
using Frame = FakeWsServer::Frame;

namespace {

using FakeFrames::gzip;

class PingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ws.listen());
        auto& reg = ServiceRegistry::instance();
        config = &reg.put(std::make_unique<ConfigService>());
        sockets = &reg.put(std::make_unique<WebSocketService>());
        putDirectHttpService();
    }
    void TearDown() override
    {
        ServiceRegistry::instance().reset();
        Clock::setInstance(nullptr);
        // Set only when useHtxRest() ran. The variable has to go before reload(), or the platform
        // table would be read from the temporary file again and leak into the next test.
        if (m_endpoints) {
            qunsetenv("MORVI_ENDPOINTS_FILE");
            TradePlatform::reload();
        }
    }
    // HTX's REST calls go to rest until the case ends.
    void useHtxRest(const FakeHttpServer& rest)
    {
        // The directory is a member so that the file lasts until TearDown. An ASSERT in this
        // helper leaves only the helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        m_endpoints = std::make_unique<QTemporaryDir>();
        QFile f(m_endpoints->filePath("endpoints.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("{\"HTX\":{\"spot_http\":\"" + rest.baseUrl() + "\"}}").toUtf8());
        // Closing writes out the buffered text, so reload() below finds the complete file.
        f.close();
        qputenv("MORVI_ENDPOINTS_FILE", f.fileName().toUtf8());
        TradePlatform::reload();
    }
    // Each key gets its own client connection, but they all end at the same fake server, so
    // ws.received() counts the frames of every socket together.
    void open(const QString& key)
    {
        sockets->connectTo(key, QUrl(ws.url()));
        ASSERT_TRUE(spinUntil([&] { return sockets->isConnected(key); }));
    }
    KlinePingService& startProbe()
    {
        auto& probe = ServiceRegistry::instance().put(std::make_unique<KlinePingService>());
        await(probe.init());
        return probe;
    }

    FakeWsServer ws;
    ConfigService* config = nullptr;
    WebSocketService* sockets = nullptr;

private:
    std::unique_ptr<QTemporaryDir> m_endpoints;
};

} // namespace

TEST(LatencyProbe, AnswersThatMatch)
{
    struct Case
    {
        PingMode mode;
        const char* pending;
        QByteArray data;
        bool isText;
        bool matches;
    };
    const Case cases[] = {
        {PingMode::binanceList, "7", R"({"result":[],"id":"7"})", true, true},
        {PingMode::binanceList, "7", R"({"result":[],"id":7})", true, true},
        {PingMode::binanceList, "7", R"({"result":[],"id":"6"})", true, false},
        {PingMode::binanceList, "7", R"({"e":"kline"})", true, false},
        {PingMode::binanceList, "7", R"({"result":null,"\u0069d":"7"})", true, true},
        {PingMode::bybitJson, "12", R"({"op":"\u0050ONG"})", true, true},
        {PingMode::bybitJson, "12", R"({"topic":"kline.1.BTCUSDT","data":[{"start":12}]})", true, false},
        {PingMode::bybitJson, "12", R"({"op":"pong"})", true, true},
        {PingMode::bybitJson, "12", R"({"success":true,"ret_msg":"pong","req_id":"12"})", true, true},
        {PingMode::bybitJson, "12", R"({"success":true,"ret_msg":"pong","req_id":"11"})", true, false},
        {PingMode::bitgetText, "1", "pong", true, true},
        {PingMode::okxText, "1", "  PONG \n", true, true},
        {PingMode::okxText, "1", R"({"arg":{"channel":"tickers"},"data":[{"instId":"PONG-USDT"}]})", true, false},
        {PingMode::bitgetText, "1", "ping-pong", true, false},
        {PingMode::binanceList, "3", gzip(R"({"id":"3","result":null})"), false, true},
        {PingMode::binanceList, "3", QByteArray("\xff\xfe{", 3), false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KlinePingService::matchPong(c.mode, c.pending, c.data, c.isText), c.matches)
            << KlinePingService::pingModeName(c.mode).toStdString() << " " << c.data.toStdString();
}

TEST(LatencyProbe, ConnectionKeysAndPayloads)
{
    // The key uses the platform's known spelling whatever the input's case or spaces, so okx gives
    // OKX. HTX has no kline key here, since its latency is timed over HTTP.
    EXPECT_EQ(KlinePingService::resolveKlineWsKey("Binance", "Futures"), QString("binance_futures_kline_usdt"));
    EXPECT_EQ(KlinePingService::resolveKlineWsKey(" ByBit ", "Spot"), QString("ByBit_kline"));
    EXPECT_EQ(KlinePingService::resolveKlineWsKey("okx", "Futures"), QString("OKX_futures_kline_usdt"));
    EXPECT_EQ(KlinePingService::resolveKlineWsKey("HTX", "Futures"), std::nullopt);
    EXPECT_EQ(writeJson(KlinePingService::buildPingPayload(PingMode::binanceList, "7")),
              R"({"id":"7","method":"LIST_SUBSCRIPTIONS"})");
    EXPECT_EQ(writeJson(KlinePingService::buildPingPayload(PingMode::bybitJson, "12")), R"({"op":"ping","req_id":"12"})");
    EXPECT_EQ(KlinePingService::buildPingPayload(PingMode::okxText, "1"), Json("ping"));
    EXPECT_EQ(KlinePingService::resolvePingMode("Bybit"), PingMode::binanceList);  // exact names only
}

TEST_F(PingFixture, MeasuresOnTheFuturesKlineSocketAndIgnoresOtherIds)
{
    ManualClock clock;
    Clock::setInstance(&clock);
    open("binance_futures_kline_usdt");
    bool answerRight = false;
    // The handler holds answerRight by reference, so flipping the flag later changes the replies
    // without a new handler. Until then it sends id 0, which no ping of this test uses.
    ws.setHandler([&](const Frame& f) -> QList<Frame> {
        const auto j = parseJson(f.data);
        const std::string id = j ? JsonRead::str(*j, "id").toStdString() : "";
        if (!answerRight)
            return {Frame{QByteArray(R"({"result":[],"id":"0"})"), true}};
        return {Frame{QByteArray("{\"result\":[],\"id\":\"") + QByteArray::fromStdString(id) + "\"}", true}};
    });
    auto& probe = startProbe();
    ASSERT_TRUE(spinUntil([&] { return ws.received().size() == 1; }));
    EXPECT_EQ(ws.received()[0].data, R"({"id":"1","method":"LIST_SUBSCRIPTIONS"})");
    // The condition is never true, so this only runs the event loop for 100 ms and lets the wrong
    // answer arrive.
    spinUntil([] { return false; }, 100);
    EXPECT_FALSE(probe.latencyMs.value().has_value());  // a wrong id is market data, not the answer

    answerRight = true;
    probe.sendPing();  // the first is still pending: nothing is sent
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(ws.received().size(), 1);
    clock.advance(5000);  // the pending ping times out
    EXPECT_FALSE(probe.latencyMs.value().has_value());
    probe.sendPing();
    // Manual time moves 42 ms after the ping and then stands still, so the real time the reply
    // takes does not count and the result is exact.
    clock.advance(42);
    ASSERT_TRUE(spinUntil([&] { return probe.latencyMs.value().has_value(); }));
    EXPECT_EQ(probe.latencyMs.value(), 42);
    // The id went from 1 to 2, so the call refused while a ping was pending did not use one up.
    EXPECT_EQ(ws.received().last().data, R"({"id":"2","method":"LIST_SUBSCRIPTIONS"})");
}

TEST_F(PingFixture, SwitchingMarketModeResetsAndPingsTheNewSocketAtOnce)
{
    open("binance_futures_kline_usdt");
    open("binance_kline");
    ws.setHandler([](const Frame& f) -> QList<Frame> {
        const auto j = parseJson(f.data);
        return {Frame{QByteArray("{\"id\":\"") + JsonRead::str(*j, "id").toUtf8() + "\"}", true}};
    });
    auto& probe = startProbe();
    ASSERT_TRUE(spinUntil([&] { return probe.latencyMs.value().has_value(); }));
    config->marketMode().set(QStringLiteral("Spot"));
    // Read with no event loop run in between: the old value must vanish within set() itself, not
    // when the new answer comes. The two frames counted at the end are one ping per market.
    EXPECT_FALSE(probe.latencyMs.value().has_value());
    ASSERT_TRUE(spinUntil([&] { return probe.latencyMs.value().has_value(); }));
    EXPECT_EQ(ws.received().size(), 2);
}

TEST_F(PingFixture, ClosedSocketGivesNoLatencyAndSendsNothing)
{
    auto& probe = startProbe();  // no connection under the key
    EXPECT_FALSE(probe.latencyMs.value().has_value());
    spinUntil([] { return false; }, 50);
    EXPECT_TRUE(ws.received().isEmpty());
}

TEST_F(PingFixture, HtxTimesTheServerTimeEndpointOnlyOnSuccess)
{
    FakeHttpServer rest;
    ASSERT_TRUE(rest.listen());
    ASSERT_NO_FATAL_FAILURE(useHtxRest(rest));
    rest.enqueue("/v1/common/timestamp", FakeHttpServer::Reply::json(R"({"status":"ok","data":1})"));
    rest.enqueue("/v1/common/timestamp", FakeHttpServer::Reply::withStatus(502));

    config->defaultDataSource().set(QStringLiteral("HTX"));
    auto& probe = startProbe();
    ASSERT_TRUE(spinUntil([&] { return probe.latencyMs.value().has_value(); }));
    probe.sendPing();
    ASSERT_TRUE(spinUntil([&] { return rest.requests().size() == 2; }));
    // The server has seen the request, but its 502 may still be on the way, so this waits for the
    // earlier value to be cleared.
    EXPECT_TRUE(spinUntil([&] { return !probe.latencyMs.value().has_value(); }));
}

TEST_F(PingFixture, HtxAnswerAfterSwitchingAwayLeavesTheNewPingAlone)
{
    FakeHttpServer rest;
    ASSERT_TRUE(rest.listen());
    ASSERT_NO_FATAL_FAILURE(useHtxRest(rest));
    auto slow = FakeHttpServer::Reply::json(R"({"status":"ok","data":1})");
    // The 150 ms leave time to switch to Binance while the HTX request is open, and the 400 ms
    // spin further down outlasts them.
    slow.delayMs = 150;
    rest.enqueue("/v1/common/timestamp", slow);
    open("binance_futures_kline_usdt");
    ws.setHandler([](const Frame&) -> QList<Frame> { return {}; });  // the Binance ping stays unanswered

    config->defaultDataSource().set(QStringLiteral("HTX"));
    auto& probe = startProbe();
    ASSERT_TRUE(spinUntil([&] { return rest.requests().size() == 1; }));
    config->defaultDataSource().set(QStringLiteral("Binance"));
    ASSERT_TRUE(spinUntil([&] { return ws.received().size() == 1; }));
    spinUntil([] { return false; }, 400);  // the HTX answer arrives meanwhile
    EXPECT_FALSE(probe.latencyMs.value().has_value());
    // If the late HTX answer had ended the Binance ping, this call would send a second frame and
    // the count would be 2.
    probe.sendPing();  // the Binance ping is still pending
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(ws.received().size(), 1);
}
