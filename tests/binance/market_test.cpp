/*
 * Checks the market data side of the service against the fake exchange: subscription messages, the
 * ticker and kline sockets, candles, order books, tickers and contract labels. Socket tests
 * connect first, then subscribe, wait until the fake has seen the change, and compare its lists of
 * paths and streams. REST tests read the recorded request to see which endpoint and query were
 * chosen, then queue odd or failing replies to see which are tolerated and which become failures.
 */
#include <QSignalSpy>

#include "support/binance_fixture.h"
#include "common/services/market_data/depth_book_model.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::binance;

namespace {

// Compares messages as text, which also pins the order of their members.
QString jsonText(const Json& v)
{
    return QString::fromStdString(writeJson(v));
}

class BinanceMarket : public BinanceFixture
{
};

} // namespace

// The symbol is lower-cased in the stream name but the interval keeps its case, because 1M (a
// month) and 1m (a minute) are different streams. Input that fails the check gives an empty object
// in place of a message.
TEST_F(BinanceMarket, SubscriptionMessages)
{
    auto& s = service();
    struct Case
    {
        Json message;
        const char* text;
    };
    const Case cases[] = {
        {s.buildKlineSubscribe("1h", "7", "BTCUSDT"), R"({"method":"SUBSCRIBE","params":["btcusdt@kline_1h"],"id":"7"})"},
        {s.buildKlineUnsubscribe("1M", "8", "ETHUSDT"), R"({"method":"UNSUBSCRIBE","params":["ethusdt@kline_1M"],"id":"8"})"},
        {s.buildAggTradeSubscribe("9", "SOLUSDT"), R"({"method":"SUBSCRIBE","params":["solusdt@aggTrade"],"id":"9"})"},
        {s.buildAggTradeUnsubscribe("10", "SOLUSDT"), R"({"method":"UNSUBSCRIBE","params":["solusdt@aggTrade"],"id":"10"})"},
        // Symbols and intervals outside their alphabets never reach a message.
        {s.buildKlineSubscribe("1h", "1", "BTC\",\"x"), "{}"},
        {s.buildKlineSubscribe("1h/x", "1", "BTCUSDT"), "{}"},
        {s.buildAggTradeSubscribe("1", "a b"), "{}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonText(c.message), QString::fromLatin1(c.text));
}

TEST_F(BinanceMarket, SocketsOpenSubscribeAndDeliver)
{
    auto& s = service();
    await(s.connectMarketWs());
    await(s.connectFuturesWs());
    // The callback counts by reference, so this must stay in scope for as long as the callback can
    // run.
    int connectedCalls = 0;
    await(s.connectKlineWs([&]() -> QCoro::Task<void> {
        ++connectedCalls;
        co_return;
    }));
    await(s.connectFuturesKlineWs({}));
    ASSERT_TRUE(spinUntil([&] { return fake.marketPaths().size() == 4; }));
    EXPECT_EQ(fake.marketPaths(), (QStringList{"/market/stream?streams=!ticker@arr", "/market/ws", "/ws",
                                               "/ws/!miniTicker@arr"}));
    EXPECT_EQ(connectedCalls, 1);
    // The spy below needs a real stream object, so a missing one ends the test here.
    ASSERT_TRUE(s.kLineStream() && s.futuresKlineStream() && s.marketStream() && s.futuresStream());

    // The spy has to exist before the candle is pushed, as signals sent earlier are not recorded.
    QSignalSpy klineFrames(s.kLineStream(), &WebSocketMessageStream::received);
    await(s.sendKline(s.buildKlineSubscribe("1m", "1", "BTCUSDT")));
    await(s.sendFuturesKline(s.buildAggTradeSubscribe("2", "ETHUSDT")));
    // Depth ids come from each socket's own sequence; the market mode alone picks the socket.
    await(s.depthSubscribe("USDT", "BTCUSDT", "Spot"));
    await(s.depthSubscribe("COIN", "ETHUSDT", "Futures"));
    // The ticker sockets name their streams in the address.
    const QStringList expected{"!miniTicker@arr", "!ticker@arr", "btcusdt@depth", "btcusdt@kline_1m", "ethusdt@aggTrade",
                               "ethusdt@depth"};
    // Subscriptions reach the fake asynchronously, so the whole set is polled until it matches.
    // Two entries come from socket addresses, the other four from messages.
    ASSERT_TRUE(spinUntil([&] { return fake.subscribedStreams() == expected; })) << fake.subscribedStreams().join(u' ').toStdString();
    QStringList depthIds;
    for (const auto& ev : fake.market.subscriptions())
        if (ev.topics.value(0).endsWith(QLatin1String("@depth")))
            depthIds << ev.path + u' ' + JsonRead::str(*parseJson(ev.raw), "id");
    // Both depth ids are 1, although messages with the handmade ids "1" and "2" went out on these
    // sockets before: those do not advance the sequence.
    EXPECT_EQ(depthIds, (QStringList{"/ws 1", "/market/ws 1"}));

    fake.market.pushKline("BTCUSDT", "1m", FakeCandle{1'700'000'000'000, 1, 2, 0.5, 1.5, 10, false});
    // Other frames, such as subscription replies, can arrive on the same stream, so it is enough
    // that one of them is a kline event.
    EXPECT_TRUE(spinUntil([&] {
        return std::any_of(klineFrames.begin(), klineFrames.end(),
                           [](const QList<QVariant>& f) { return f.at(0).toByteArray().contains("\"e\":\"kline\""); });
    }));

    await(s.depthUnsubscribe("USDT", "BTCUSDT", "Spot"));
    // Waiting here, before the sockets close, ties the stream's disappearance to the unsubscribe
    // message and not to a closed connection.
    ASSERT_TRUE(spinUntil([&] { return !fake.subscribedStreams().contains("btcusdt@depth"); }));
    await(s.closeSpotWs());
    await(s.closeKlineWs());
    EXPECT_EQ(s.marketStream(), nullptr);
    EXPECT_EQ(s.kLineStream(), nullptr);
    // The fake lists open connections only, so closing the two spot sockets leaves the two futures
    // ones.
    ASSERT_TRUE(spinUntil([&] { return fake.marketPaths().size() == 2; }));
    // Nothing is sent on a socket that does not exist.
    await(s.sendKline(s.buildKlineSubscribe("1m", "3", "XRPUSDT")));
}

TEST_F(BinanceMarket, CandlesLimitPagingAndParsing)
{
    struct Case
    {
        const char* mode;
        int limit;
        const char* path;
        const char* sent;
    };
    // The limit is clamped to the range of each market: 5000 becomes 1500 for futures and 1000 for
    // spot, and 0 is raised to 1.
    for (const Case& c : {Case{"Futures", 5000, "/fapi/v1/klines", "1500"}, Case{"Spot", 5000, "/api/v3/klines", "1000"},
                          Case{"Spot", 0, "/api/v3/klines", "1"}}) {
        const auto candles = await(service().fetchKline("BTCUSDT", "1m", c.limit, "USDT", c.mode, {}));
        const auto req = fake.requestsTo(QString::fromLatin1(c.path)).last();
        EXPECT_EQ(req.query.queryItemValue("limit"), QString::fromLatin1(c.sent)) << c.mode;
        EXPECT_EQ(candles.size(), QString::fromLatin1(c.sent).toInt());
    }
    // Paging: the window goes out as given and the candles come back ascending.
    const qint64 end = (fake.serverTimeMs() / 60'000 - 100) * 60'000;
    // The braces hold the start and end of the window. The end is a whole minute 100 minutes back,
    // so a 1m candle opens exactly there and there are later candles for the next page.
    const auto page = await(service().fetchKline("BTCUSDT", "1m", 10, "USDT", "Futures", {std::nullopt, end}));
    ASSERT_EQ(page.size(), 10);
    EXPECT_EQ(page.last().timestamp, end);
    EXPECT_TRUE(std::is_sorted(page.begin(), page.end(), [](auto& a, auto& b) { return a.timestamp < b.timestamp; }));
    EXPECT_EQ(fake.requestsTo("/fapi/v1/klines").last().query.queryItemValue("endTime"), QString::number(end));
    const auto next = await(service().fetchKline("BTCUSDT", "1m", 5, "USDT", "Spot", {end, std::nullopt}));
    // The start is inclusive: the page that begins at this time repeats the candle the previous
    // page ended with.
    EXPECT_EQ(next.first().timestamp, end);

    const QString path = QStringLiteral("/api/v3/klines");
    // A queued reply replaces the fake's generated candles for one request. This row has no volume
    // column, which reads as 0.
    fake.rest.enqueue(path, FakeHttpServer::Reply::json(R"([[60000,"1.5","2","1","1.75"]])"));
    const auto one = await(service().fetchKline("BTCUSDT", "1m", 1, "", "Spot", {}));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0], (qix::KLineEntity{.open = 1.5, .high = 2, .low = 1, .close = 1.75, .volume = 0, .timestamp = 60000}));
    // Read by position as the exchange sends them: a null volume or an unreadable value is 0, the order is kept.
    fake.rest.enqueue(path, FakeHttpServer::Reply::json(R"([[120000,"2","3","1","2",null],[60000,"1","x","1","1","4"],[60000,"1","1","1","1","5"]])"));
    // The rows go in as 120000, 60000, 60000 and come out the same way: parsing neither sorts nor
    // removes duplicates, so a caller that needs either has to do it.
    const auto rows = await(service().fetchKline("BTCUSDT", "1m", 3, "", "Spot", {}));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].timestamp, 120000);
    EXPECT_EQ(rows[0].volume, 0);
    EXPECT_EQ(rows[1].high, 0);
    EXPECT_EQ(rows[2].volume, 5);

    // Failures are failures, not an empty chart.
    struct Bad
    {
        const char* what;
        std::function<void()> script;
    };
    // An unreadable price cell reads as 0, but an open time sent as text or a row that is not a
    // list fails the whole answer, good rows included.
    const Bad bad[] = {
        {"open time as text", [&] { fake.rest.enqueue(path, FakeHttpServer::Reply::json(R"([["1000","1","2","0","1","3"]])")); }},
        {"a row that is not a list", [&] { fake.rest.enqueue(path, FakeHttpServer::Reply::json(R"([[1000,"1","2","0","1","3"],5])")); }},
        {"not a list", [&] { fake.rest.enqueue(path, FakeHttpServer::Reply::json(R"({"code":-1121,"msg":"Invalid symbol."})")); }},
        {"http 500", [&] { fake.failWithStatus(path, 500); }},
        {"not json", [&] { fake.answerNonJson(path); }},
    };
    for (const Bad& b : bad) {
        b.script();
        // This form reports a failure through ok and reason, while fetchKline throws for the same
        // kind of answer.
        const auto r = await(service().fetchKlineResult("BTCUSDT", "1m", 1, "", "Spot"));
        EXPECT_FALSE(r.ok) << b.what;
        EXPECT_FALSE(r.reason.isEmpty()) << b.what;
    }
    fake.answerEmpty(path);
    EXPECT_THROW(await(service().fetchKline("BTCUSDT", "1m", 1, "", "Spot", {})), std::runtime_error);
    // An unsafe symbol is refused before any request.
    const int before = int(fake.requestsTo(path).size());
    // Unchecked, the "&" in this symbol would add a second interval parameter to the query.
    EXPECT_FALSE(await(service().fetchKlineResult("BTC&interval=1s", "1m", 1, "", "Spot")).ok);
    EXPECT_EQ(fake.requestsTo(path).size(), before);
}

TEST_F(BinanceMarket, OrderBooksPerMarket)
{
    struct Case
    {
        const char* mode;
        const char* contract;
        const char* path;
    };
    // The mode picks spot or futures, and for futures the contract then picks the USDT or the COIN
    // endpoint. Each case has its own path, so one request per path is right without clearing the
    // log.
    for (const Case& c : {Case{"Spot", "USDT", "/api/v3/depth"}, Case{"Futures", "USDT", "/fapi/v1/depth"},
                          Case{"Futures", "COIN", "/dapi/v1/depth"}}) {
        const auto book = await(service().getDepth(c.contract, "BTCUSDT", c.mode));
        ASSERT_TRUE(book) << c.path;
        const auto req = fake.requestsTo(QString::fromLatin1(c.path));
        ASSERT_EQ(req.size(), 1) << c.path;
        EXPECT_EQ(req[0].query.queryItemValue("limit"), QStringLiteral("100"));
        EXPECT_EQ(book->lastUpdateId, 1027024);
        // Must hold before the levels are indexed. Best prices come first: bids fall and asks
        // rise.
        ASSERT_EQ(book->bids.size(), 2u);
        EXPECT_GT(book->bids[0].price, book->bids[1].price);
        EXPECT_LT(book->asks[0].price, book->asks[1].price);
    }
    const QString path = QStringLiteral("/api/v3/depth");
    // One level that is not a price and quantity pair makes the whole book unusable, so the call
    // returns no value and not a partly filled book.
    fake.rest.enqueue(path, FakeHttpServer::Reply::json(R"({"lastUpdateId":1,"bids":[5],"asks":[]})"));
    EXPECT_FALSE(await(service().getDepth("USDT", "BTCUSDT", "Spot")));
    fake.failWithStatus(path, 429);
    EXPECT_FALSE(await(service().getDepth("USDT", "BTCUSDT", "Spot")));
    EXPECT_FALSE(await(service().getDepth("USDT", "BTC USDT", "Spot")));
}

TEST_F(BinanceMarket, Tickers)
{
    const auto futures = await(service().getMarketPriceFuturesUsdt());
    QStringList rows;
    for (const Json& r : futures)
        rows << JsonRead::str(r, "symbol") + u'/' + JsonRead::str(r, "mode");
    // The mode added to each futures row follows the quote currency of its symbol, so ETHUSDC gets
    // USDC. Spot rows get no mode.
    EXPECT_EQ(rows, (QStringList{"BTCUSDT/USDT", "ETHUSDC/USDC"}));
    EXPECT_EQ(JsonRead::str(futures[0], "lastPrice"), QStringLiteral("43000.5"));

    const auto spot = await(service().getMarketPriceSpot());
    ASSERT_EQ(spot.size(), 2);
    EXPECT_FALSE(JsonRead::has(spot[0], "mode"));
    config().marketMode().set(QStringLiteral("Spot"));
    EXPECT_EQ(await(service().getMarketPrice()).size(), 2);

    fake.failWithStatus(QStringLiteral("/fapi/v1/ticker/24hr"), 500);
    // The list has no room for an error, so a failed request shows only as an empty list and a log
    // line.
    EXPECT_TRUE(await(service().getMarketPriceFutures()).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Binance futures ticker error: ")));
}

TEST_F(BinanceMarket, ContractLabels)
{
    auto& clock = manualClock();
    // The labels depend on today's date, so it is fixed in the second quarter of 2025. 250627 then
    // falls in the current quarter, 250926 in the next, and 251226 is later than both and gets the
    // plain delivery label.
    clock.setEpochMs(QDateTime(QDate(2025, 5, 10), QTime(12, 0)).toMSecsSinceEpoch());
    struct Case
    {
        const char* symbol;
        const char* label;
    };
    // A symbol without a suffix is perpetual. A suffix that is neither PERP nor a date is shown as
    // it is, as with ABC.
    const Case cases[] = {
        {"BTCUSDT", "Perp"},
        {"BTCUSD_PERP", "Perp"},
        {"BTCUSD_250627", "Current Quarter0627"},
        {"BTCUSD_250926", "Next Quarter0926"},
        {"BTCUSD_251226", "Delivery1226"},
        {"BTCUSD_ABC", "ABC"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(service().buildContractTag(QString::fromLatin1(c.symbol)), QString::fromUtf8(c.label)) << c.symbol;
}
