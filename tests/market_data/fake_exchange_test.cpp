/*
 * Checks the fake exchange that other tests can use in place of a real one, by connecting the real
 * socket service to it. A test starts a fake for one venue, opens a socket, subscribes if needed,
 * has the fake push data and looks at the frames that arrived. Both ends run on the event loop, so
 * a result is waited for by spinning until a condition holds. Faults are set per connection and
 * shape what the fake sends on it.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "common/services/web_socket_service.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/fake_exchange.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// The two lists grow together: text[i] tells whether frames[i] came as a text or a binary frame.
struct Received
{
    QList<QByteArray> frames;
    QList<bool> text;
};

class FakeExchangeFixture : public ::testing::Test
{
protected:
    void SetUp() override { sockets = &ServiceRegistry::instance().put(std::make_unique<WebSocketService>()); }
    // Destroys the sockets while received still exists, because their handlers write into it.
    void TearDown() override { ServiceRegistry::instance().reset(); }
    // Connects, starts recording and returns the record of this key, which goes on filling while
    // the event loop runs.
    Received& open(FakeExchange& fake, const QString& key, const QString& url)
    {
        await(sockets->connect(key, url));
        EXPECT_TRUE(sockets->isConnected(key));
        // A std::map does not move its elements when keys are added, so the reference held by the
        // handler stays valid when a test opens a second socket.
        Received& r = received[key];
        QObject::connect(sockets->stream(key), &WebSocketMessageStream::received,
                         [&r](const QByteArray& d, bool t) {
                             r.frames << d;
                             r.text << t;
                         });
        // The client may be connected before the fake has counted the connection, and a push made
        // too early would reach nobody.
        EXPECT_TRUE(spinUntil([&] { return fake.connectionCount() > 0; }));
        return r;
    }
    WebSocketService* sockets = nullptr;
    std::map<QString, Received> received;
};


} // namespace

TEST_F(FakeExchangeFixture, EachVenueSubscribesAndPushesOnlyWhatWasAskedFor)
{
    struct Case
    {
        FakeVenue venue;
        const char* path;
        const char* subscribe;
        const char* topic;
        const char* frameMarker;
    };
    // The topic is the fake's own name for a subscription, built from the request: OKX joins
    // channel and instrument to "candle1m:BTC-USDT", Bitget joins topic, symbol and interval. HTX
    // has no marker because its frames are compressed.
    const Case cases[] = {
        {FakeVenue::Binance, "/ws", R"({"method":"SUBSCRIBE","params":["btcusdt@kline_1m"],"id":1})",
         "btcusdt@kline_1m", "\"e\":\"kline\""},
        {FakeVenue::ByBit, "/v5/public/spot", R"({"op":"subscribe","args":["kline.1.BTCUSDT"],"req_id":"1"})",
         "kline.1.BTCUSDT", "\"topic\":\"kline.1.BTCUSDT\""},
        {FakeVenue::OKX, "/ws/v5/business", R"({"op":"subscribe","args":[{"channel":"candle1m","instId":"BTC-USDT"}]})",
         "candle1m:BTC-USDT", "\"channel\":\"candle1m\""},
        {FakeVenue::Bitget, "/v3/ws/public",
         R"({"op":"subscribe","args":[{"instType":"spot","topic":"kline","symbol":"BTCUSDT","interval":"1m"}]})",
         "kline:BTCUSDT:1m", "\"topic\":\"kline\""},
        {FakeVenue::HTX, "/ws", R"({"sub":"market.btcusdt.kline.1min","id":"1"})", "market.btcusdt.kline.1min",
         ""},
    };
    for (const Case& c : cases) {
        FakeExchange fake(c.venue);
        ASSERT_TRUE(fake.start());
        const QString key = FakeFrames::venueName(c.venue) + "_kline";
        Received& r = open(fake, key, fake.wsBase() + c.path);
        // From the same "BTCUSDT" and "1m" the topic must come out in each venue's spelling, for
        // example "BTC-USDT" for OKX and "btcusdt" with "1min" for HTX.
        EXPECT_EQ(FakeFrames::klineTopic(c.venue, "BTCUSDT", "1m", false), c.topic);
        // Nothing arrives before the subscription.
        fake.pushKline("ETHUSDT", "1m", FakeCandle{60'000, 1, 2, 0.5, 1.5, 10});
        await(sockets->send(key, *parseJson(std::string_view(c.subscribe))));
        // The request travels over the socket, so the push has to wait until the fake has recorded
        // it.
        ASSERT_TRUE(spinUntil([&] { return fake.isSubscribed(c.topic); })) << c.topic;
        ASSERT_EQ(fake.subscriptions().size(), 1);
        EXPECT_TRUE(fake.subscriptions().first().subscribe);
        // Discards what came before, such as a reply to the subscription, so that the wait below
        // is for the candle.
        r.frames.clear();
        fake.pushKline("BTCUSDT", "1m", FakeCandle{60'000, 1, 2, 0.5, 1.5, 10});
        ASSERT_TRUE(spinUntil([&] { return !r.frames.isEmpty(); })) << c.topic;
        if (c.venue == FakeVenue::HTX) {
            // HTX sends gzip data in binary frames; the two bytes compared below are the gzip
            // signature.
            EXPECT_FALSE(r.text.last());
            EXPECT_EQ(r.frames.last().left(2), QByteArray("\x1f\x8b"));
        } else {
            EXPECT_TRUE(r.frames.last().contains(c.frameMarker)) << r.frames.last().toStdString();
        }
        EXPECT_FALSE(r.frames.last().contains("ETHUSDT"));
        await(sockets->close(key));
    }
}

TEST_F(FakeExchangeFixture, BinanceCombinedTickerStreamAndRestAnswers)
{
    FakeExchange fake(FakeVenue::Binance);
    ASSERT_TRUE(fake.start());
    Received& spot = open(fake, "binance_market", fake.wsBase() + "/ws/!miniTicker@arr");
    Received& futures = open(fake, "binance_futures_usdt", fake.wsBase() + "/market/stream?streams=!ticker@arr");
    // The last argument picks the market: false goes to the spot socket, true to the futures one.
    // Each must end up with exactly one frame.
    fake.pushTickers({FakeTicker{"BTCUSDT", 101, 100, 102, 99, 5, 500}}, false);
    fake.pushTickers({FakeTicker{"BTCUSDT", 101, 100, 102, 99, 5, 500}}, true);
    ASSERT_TRUE(spinUntil([&] { return spot.frames.size() == 1 && futures.frames.size() == 1; }));
    EXPECT_TRUE(spot.frames[0].startsWith("[{\"e\":\"24hrMiniTicker\""));
    // The combined stream wraps the array in an object that names the stream, while the spot frame
    // is the bare array.
    EXPECT_TRUE(futures.frames[0].startsWith("{\"stream\":\"!ticker@arr\",\"data\":[{\"e\":\"24hrTicker\""));
    const auto overrides = fake.endpointOverrides();
    EXPECT_TRUE(overrides.contains({"spot_ws", fake.wsBase() + "/ws/!miniTicker@arr"}));
    EXPECT_TRUE(overrides.contains({"spot_http", fake.httpBase()}));
}

TEST_F(FakeExchangeFixture, ScriptedFaultsPerConnection)
{
    FakeExchange fake(FakeVenue::ByBit);
    ASSERT_TRUE(fake.start());
    Received& r = open(fake, "ByBit_kline", fake.wsBase() + "/v5/public/spot");
    await(sockets->send("ByBit_kline", *parseJson(std::string_view(R"({"op":"subscribe","args":["publicTrade.BTCUSDT"]})"))));
    // Waits for the reply to the subscription too, so that after the clear below the counts are of
    // later frames alone.
    ASSERT_TRUE(spinUntil([&] { return fake.isSubscribed("publicTrade.BTCUSDT") && r.frames.size() == 1; }));
    EXPECT_TRUE(r.frames[0].contains("\"op\":\"subscribe\""));
    r.frames.clear();
    const int id = fake.connections().begin()->first;
    // The number n becomes the trade id, and the assertions use it to tell frames apart.
    auto trade = [&](qint64 n) { fake.pushTrades("BTCUSDT", {FakeTrade{n, 1000 + n, 100, 1, false}}); };

    FakeExchange::Faults f;
    f.duplicate = true;
    fake.setFaults(id, f);
    trade(1);
    ASSERT_TRUE(spinUntil([&] { return r.frames.size() == 2; }));
    EXPECT_EQ(r.frames[0], r.frames[1]);

    r.frames.clear();
    // Resets the previous fault, so that each step tests its own.
    f = {};
    f.outOfOrder = true;
    fake.setFaults(id, f);
    // Trade 2 is held back until trade 3 has been sent, so one push alone would deliver nothing to
    // wait for.
    trade(2);
    trade(3);
    ASSERT_TRUE(spinUntil([&] { return r.frames.size() == 2; }));
    EXPECT_TRUE(r.frames[0].contains("\"i\":\"3\""));
    EXPECT_TRUE(r.frames[1].contains("\"i\":\"2\""));

    r.frames.clear();
    f = {};
    f.truncated = true;
    fake.setFaults(id, f);
    trade(4);
    f = {};
    // Trade 4 was cut short and trade 5 is garbled. Both still arrive as frames, but neither
    // parses as JSON.
    f.malformed = true;
    fake.setFaults(id, f);
    trade(5);
    ASSERT_TRUE(spinUntil([&] { return r.frames.size() == 2; }));
    EXPECT_FALSE(parseJson(r.frames[0]).has_value());
    EXPECT_FALSE(parseJson(r.frames[1]).has_value());

    r.frames.clear();
    f = {};
    f.silent = true;
    f.withholdPong = true;
    fake.setFaults(id, f);
    trade(6);
    await(sockets->send("ByBit_kline", *parseJson(std::string_view(R"({"op":"ping","req_id":"7"})"))));
    QCoreApplication::processEvents();
    // This wait is meant to run out: neither the trade nor an answer to the ping may arrive.
    EXPECT_FALSE(spinUntil([&] { return !r.frames.isEmpty(); }, 200));

    fake.setFaults(id, {});
    await(sockets->send("ByBit_kline", *parseJson(std::string_view(R"({"op":"ping","req_id":"8"})"))));
    ASSERT_TRUE(spinUntil([&] { return r.frames.size() == 1; }));
    // The first frame after the faults are lifted is the pong, so trade 6 was dropped and not
    // merely delayed.
    EXPECT_TRUE(r.frames[0].contains("\"ret_msg\":\"pong\""));

    // Dropped and refused connections.
    fake.setRefusing(true);
    // Refusal is switched on first, so that a new attempt to connect cannot raise the count again.
    fake.dropConnections();
    ASSERT_TRUE(spinUntil([&] { return !sockets->isConnected("ByBit_kline"); }));
    EXPECT_EQ(fake.connectionCount(), 0);
}

TEST_F(FakeExchangeFixture, HtxServerPingIsAnsweredAndTheGzipBombIsSmallOnTheWire)
{
    FakeExchange fake(FakeVenue::HTX);
    ASSERT_TRUE(fake.start());
    open(fake, "HTX_market", fake.wsBase() + "/ws");
    fake.sendServerPing(1712345678901);
    // The test sends no pong itself; the client side answers while the loop spins.
    EXPECT_TRUE(spinUntil([&] { return fake.pongsReceived() == 1; }));
    const QByteArray bomb = FakeFrames::gzipBomb(16 * 1024 * 1024);
    // 16 MiB against a limit of 64 KiB means a compression of more than 256 to 1.
    EXPECT_LT(bomb.size(), 64 * 1024);
}
