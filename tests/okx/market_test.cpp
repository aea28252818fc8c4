/*
 * Checks OKX market data on two levels. The OkxMarketRules tests hand plain values to the mapping
 * functions for ids, bars, candles, tickers and catalogue rows, while the OkxMarket tests run the
 * service against a fake exchange. Those set the market mode or symbol catalogue in config(),
 * await a service call, and then compare both its result and the request or subscription the fake
 * recorded. Mode and catalogue steer what the service sends, so they are set before the call that
 * depends on them.
 */
#include "okx_fixture.h"

#include "common/services/market_data/depth_book_model.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::okx;

namespace {

// Comparing as text pins the member order and the number format (10.0, not 10) along with the
// values.
QString jsonText(const Json& v)
{
    return QString::fromStdString(writeJson(v));
}

// The text must be valid JSON, because the parse result is unwrapped unchecked; the bad rows below
// are therefore well-formed JSON with unusable contents.
bj::value js(const char* text)
{
    return parse(QByteArray(text)).value();
}

// Blanks and letter case go in unchanged, so a test can see how the lookup treats them. A mode
// left out is stored as an empty string, not omitted.
Json catalogueRow(const QString& platform, const QString& type, const QString& symbol, const QString& mode = {})
{
    bj::object o;
    o["platform"] = platform.toStdString();
    o["type"] = type.toStdString();
    o["symbol"] = symbol.toStdString();
    o["mode"] = mode.toStdString();
    return Json(std::move(o));
}

class OkxMarket : public OkxFixture
{
};

} // namespace

TEST(OkxMarketRules, InstrumentIdsBarsAndCandleRows)
{
    struct Id
    {
        const char* symbol;
        const char* contractType;
        const char* mode;
        const char* instId;
    };
    // A symbol that already ends in -SWAP keeps it even in Spot mode; otherwise the mode decides,
    // so ETHUSDC gives ETH-USDC or ETH-USDC-SWAP. The symbol's own quote wins over the contract
    // type: BTCUSD with "USDT" stays BTC-USD-SWAP. A bare USDT has no base to split off and stays
    // whole, and blanks give an empty id.
    const Id ids[] = {
        {" btc-usdt ", "", "Futures", "BTC-USDT-SWAP"}, {"BTC-USDT-SWAP", "", "Spot", "BTC-USDT-SWAP"},
        {"BTC-USDT-SWAP", "USDT", "Futures", "BTC-USDT-SWAP"}, {"ETHUSDC", "", "Spot", "ETH-USDC"},
        {"ETHUSDC", "", "Futures", "ETH-USDC-SWAP"},    {"BTCUSD", "USDT", "Futures", "BTC-USD-SWAP"},
        {"BTCFDUSD", "", "Spot", "BTC-FDUSD"},           {"ETHBTC", "", "Spot", "ETH-BTC"},
        {"USDT", "", "Spot", "USDT"},                    {"  ", "", "Spot", ""},
    };
    for (const Id& c : ids)
        EXPECT_EQ(resolveMarketInstId(c.symbol, c.contractType, c.mode), QString::fromLatin1(c.instId)) << c.symbol;

    // Case carries meaning: 1m is a minute and 1M a month, so the lookup must not fold case. That
    // is also why "1H", the exchange's own spelling, is refused as input below.
    const std::pair<const char*, const char*> bars[] = {
        {"1m", "1m"}, {"3m", "3m"}, {"5m", "5m"}, {"15m", "15m"}, {"30m", "30m"}, {"1h", "1H"}, {"2h", "2H"},
        {"4h", "4H"}, {"6h", "6H"}, {"12h", "12H"}, {"1d", "1D"}, {"3d", "3D"}, {"1w", "1W"}, {"1M", "1M"},
    };
    for (auto [interval, bar] : bars)
        EXPECT_EQ(resolveBar(interval), std::optional<QString>(bar)) << interval;
    // OKX has no 8-hour candles: refused, never fetched as 15m.
    for (const char* unknown : {"8h", "1s", "", "1H"})
        EXPECT_EQ(resolveBar(unknown), std::nullopt) << unknown;

    // Volume comes from the sixth field (300), not from the 450s after it.
    const auto row = mapCandleRow(js(R"(["1700000000000","1.5","2","1","1.75","300","450","450","1"])"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->timestamp, 1700000000000);
    EXPECT_EQ(row->open, 1.5);
    EXPECT_EQ(row->high, 2);
    EXPECT_EQ(row->low, 1);
    EXPECT_EQ(row->close, 1.75);
    EXPECT_EQ(row->volume, 300);
    // One defect each: no volume field, a zero timestamp, a price that is not a number, an object
    // instead of an array. Each must give no row, not a candle filled with zeros.
    for (const char* bad : {R"(["1700000000000","1","2","1","1.5"])", R"(["0","1","2","1","1.5","3"])",
                            R"(["1700000000000","x","2","1","1.5","3"])", R"({"ts":1})"})
        EXPECT_FALSE(mapCandleRow(js(bad))) << bad;
}

TEST(OkxMarketRules, TickerRowsAndCatalogue)
{
    struct Case
    {
        const char* raw;
        const char* type;
        const char* row;
    };
    // The change is (last - open) / open * 100, so (110 - 100) / 100 * 100 = 10. A zero open, or
    // none as in the spot row, gives 0 instead of a division by zero. In the second swap the quote
    // volume is 2 * 100 = 200; its vol24h of 500 is not used.
    const Case cases[] = {
        // Swap: base volume volCcy24h, quote from volCcyQuote24h.
        {R"({"instId":"BTC-USDT-SWAP","last":"110","open24h":"100","high24h":"120","low24h":"90","vol24h":"500","volCcy24h":"5","volCcyQuote24h":"550"})",
         "SWAP",
         R"({"symbol":"BTCUSDT","mode":"USDT","priceChangePercent":10.0,"highPrice":120.0,"lowPrice":90.0,"volume":5.0,"quoteVolume":550.0,"lastPrice":110.0})"},
        // Swap without volCcyQuote24h: base volume × last. Open 0: no change.
        {R"({"instId":"BTC-USD-SWAP","last":"100","open24h":"0","high24h":"1","low24h":"1","vol24h":"500","volCcy24h":"2"})",
         "SWAP",
         R"({"symbol":"BTCUSD","mode":"COIN","priceChangePercent":0.0,"highPrice":1.0,"lowPrice":1.0,"volume":2.0,"quoteVolume":200.0,"lastPrice":100.0})"},
        // Spot: base vol24h, quote volCcy24h, no mode.
        {R"({"instId":"eth-usdc","last":"10","high24h":"11","low24h":"9","vol24h":"3","volCcy24h":"30"})", "SPOT",
         R"({"symbol":"ETHUSDC","mode":"","priceChangePercent":0.0,"highPrice":11.0,"lowPrice":9.0,"volume":3.0,"quoteVolume":30.0,"lastPrice":10.0})"},
    };
    for (const Case& c : cases) {
        const auto row = normalizeTicker(js(c.raw).get_object(), c.type);
        ASSERT_TRUE(row) << c.raw;
        EXPECT_EQ(jsonText(*row), QString::fromLatin1(c.row));
    }
    // A blank instrument id gives no row, even beside a usable price.
    EXPECT_FALSE(normalizeTicker(js(R"({"instId":" ","last":"1"})").get_object(), "SPOT"));
    EXPECT_EQ(resolveTickerMode("ETH-USDC-SWAP"), "USDC");

    const std::vector<Json> rows{catalogueRow("OKX", " spot ", "ethusdt"), catalogueRow(" OKX ", "SPOT", "BTCUSDT"),
                                 catalogueRow("okx", "SPOT", "XRPUSDT"),    catalogueRow("OKX", "FUTURES", "SOLUSDT"),
                                 catalogueRow("ByBit", "SPOT", "DOGEUSDT"), catalogueRow("OKX", "SPOT", "ETH-USDT")};
    // Platform and type are trimmed, but only the type ignores case: " spot " counts and "okx"
    // does not. ETH-USDT resolves to the same id as ethusdt and appears once, at the place of its
    // first row.
    EXPECT_EQ(catalogueInstIds(rows, "SPOT", "Spot"), (QStringList{"ETH-USDT", "BTC-USDT"}));
    EXPECT_EQ(catalogueInstIds(rows, "FUTURES", "Futures"), QStringList{"SOL-USDT-SWAP"});
}

TEST_F(OkxMarket, ChannelMessagesFollowTheMarketMode)
{
    auto& s = service();
    config().marketMode().set("Futures");
    // The "7" leaves no trace in the message: the bar and the instrument alone name the channel.
    EXPECT_EQ(jsonText(s.buildKlineSubscribe("1h", "7", " btcusdt ")),
              R"({"op":"subscribe","args":[{"channel":"candle1H","instId":"BTC-USDT-SWAP"}]})");
    EXPECT_EQ(jsonText(s.buildAggTradeUnsubscribe("1", "BTCUSD")),
              R"({"op":"unsubscribe","args":[{"channel":"trades","instId":"BTC-USD-SWAP"}]})");
    // An unknown interval or an id outside the alphabet never becomes a channel.
    EXPECT_EQ(jsonText(s.buildKlineSubscribe("8h", "1", "BTCUSDT")), "{}");
    EXPECT_EQ(jsonText(s.buildAggTradeSubscribe("1", "BTC\",\"x")), "{}");
    // The same service object follows the change, so the mode has to be read for each message and
    // not kept from construction.
    config().marketMode().set("Spot");
    EXPECT_EQ(jsonText(s.buildKlineSubscribe("1M", "7", "BTCUSDT")),
              R"({"op":"subscribe","args":[{"channel":"candle1M","instId":"BTC-USDT"}]})");
}

TEST_F(OkxMarket, CandlesAskHistoryCandlesAndComeBackOldestFirst)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A limit of 0 stands for the default of 200, seen both in the candle count and in the
    // request.
    const QList<qix::KLineEntity> candles = await(service().fetchKline("btcusdt", "1d", 0, "", "Futures", {}));
    ASSERT_EQ(candles.size(), 200);
    EXPECT_TRUE(std::is_sorted(candles.begin(), candles.end(),
                               [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }));
    // Looks up the newest request on each call, so it must run after the fetch it checks; at least
    // one request must have been recorded.
    auto last = [&] { return fake.requestsTo("/api/v5/market/history-candles").last().query; };
    EXPECT_EQ(last().queryItemValue("instId"), "BTC-USDT-SWAP");
    EXPECT_EQ(last().queryItemValue("bar"), "1D");
    EXPECT_EQ(last().queryItemValue("limit"), "200");
    EXPECT_FALSE(last().hasQueryItem("after"));
    EXPECT_FALSE(last().hasQueryItem("before"));

    struct Case
    {
        int limit;
        std::optional<qint64> start, end;
        const char* limitText;
        bool after, before;
    };
    // 1000 passes unchanged, -3 falls back to 200 as 0 does, and an end of 0 counts as no end. The
    // last range reaches back 3'600'000 ms * 10, ten hours, and sends both bounds along with its
    // limit of 5.
    const Case cases[] = {
        {1000, std::nullopt, std::nullopt, "1000", false, false},
        {-3, std::nullopt, qint64(0), "200", false, false},
        {5, now - 3'600'000 * 10, now, "5", true, true},
    };
    for (const Case& c : cases) {
        await(service().fetchKline("ETHUSDT", "1h", c.limit, "", "Spot", {c.start, c.end}));
        EXPECT_EQ(last().queryItemValue("instId"), "ETH-USDT");
        EXPECT_EQ(last().queryItemValue("limit"), c.limitText);
        EXPECT_EQ(last().hasQueryItem("after"), c.after);
        EXPECT_EQ(last().hasQueryItem("before"), c.before);
        // after is the end of the range, before its start.
        if (c.after) {
            EXPECT_EQ(last().queryItemValue("after"), QString::number(*c.end));
        }
        if (c.before) {
            EXPECT_EQ(last().queryItemValue("before"), QString::number(*c.start));
        }
    }
}

TEST_F(OkxMarket, RefusedOrFailedCandleQueries)
{
    const auto count = [&] { return fake.requestsTo("/api/v5/market/history-candles").size(); };
    // An 8-hour chart is refused before anything is sent; an empty symbol is no candles, no request.
    EXPECT_THROW(await(service().fetchKline("BTCUSDT", "8h", 10, "", "Futures", {})), std::invalid_argument);
    EXPECT_TRUE(await(service().fetchKline(" ", "1h", 10, "", "Futures", {})).isEmpty());
    // Covers both calls above: neither the refused interval nor the blank symbol reached the
    // exchange.
    EXPECT_EQ(count(), 0);
    // A refusal and a server error never read as "no candles".
    fake.failWithCode("/api/v5/market/history-candles", "51000", "Parameter bar error");
    EXPECT_ANY_THROW(await(service().fetchKline("BTCUSDT", "1h", 10, "", "Futures", {})));
    fake.failWithStatus("/api/v5/market/history-candles", 502);
    EXPECT_ANY_THROW(await(service().fetchKline("BTCUSDT", "1h", 10, "", "Futures", {})));
    // Each fault is spent on one request, so the same query now succeeds with the ten candles
    // asked for; the failures leave nothing behind that blocks it.
    EXPECT_EQ(await(service().fetchKline("BTCUSDT", "1h", 10, "", "Futures", {})).size(), 10);
}

TEST_F(OkxMarket, OrderBookAndTickers)
{
    // The mode is an argument here, whereas getMarketPrice below takes it from config().
    const auto book = await(service().getDepth("USDT", "BTCUSDT", "Futures"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->symbol, "BTCUSDT");
    ASSERT_EQ(book->bids.size(), 2u);
    // Best price first on both sides: bids fall and asks rise.
    EXPECT_GT(book->bids[0].price, book->bids[1].price);
    EXPECT_LT(book->asks[0].price, book->asks[1].price);
    const auto q = fake.requestsTo("/api/v5/market/books").last().query;
    EXPECT_EQ(q.queryItemValue("sz"), "100");
    EXPECT_EQ(q.queryItemValue("instId"), "BTC-USDT-SWAP");
    fake.failWithCode("/api/v5/market/books", "51001", "Instrument ID does not exist");
    // Unlike a candle query, a refused book is an empty optional and not an exception, the same
    // result as for an empty symbol.
    EXPECT_FALSE(await(service().getDepth("USDT", "BTCUSDT", "Futures")));
    EXPECT_FALSE(await(service().getDepth("USDT", "", "Futures")));

    config().marketMode().set("Futures");
    QList<Json> rows = await(service().getMarketPrice());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(fake.requestsTo("/api/v5/market/tickers").last().query.queryItemValue("instType"), "SWAP");
    EXPECT_EQ(JsonRead::str(rows[0], "mode"), "USDT");
    EXPECT_EQ(JsonRead::str(rows[1], "symbol"), "BTCUSD");
    EXPECT_EQ(JsonRead::str(rows[1], "mode"), "COIN");
    // The change is computed from last and open: 1000 / 42010 * 100, about 2.38 percent.
    EXPECT_NEAR(JsonRead::num(rows[0], "priceChangePercent"), (43010.0 - 42010) / 42010 * 100, 1e-6);
    config().marketMode().set("Spot");
    rows = await(service().getMarketPrice());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(fake.requestsTo("/api/v5/market/tickers").last().query.queryItemValue("instType"), "SPOT");
    fake.failWithStatus("/api/v5/market/tickers", 500);
    // A server error gives an empty list here, so callers cannot tell it from a market without
    // tickers.
    EXPECT_TRUE(await(service().getMarketPrice()).isEmpty());
}

TEST_F(OkxMarket, SocketsCarryTheirChannels)
{
    auto& s = service();
    config().marketMode().set("Futures");
    // Must be in place before the connect, which subscribes the tickers of the catalogue's
    // instruments: SOLUSDT becomes tickers:SOL-USDT-SWAP.
    config().futuresSymbolCatalog().assignAll({catalogueRow("OKX", "FUTURES", "SOLUSDT", "USDT")});
    await(s.connectFuturesKlineWs({}));
    await(s.connectFuturesWs());
    ASSERT_TRUE(spinUntil([&] { return fake.market.connectionCount() == 2; }));
    EXPECT_EQ(fake.market.acceptedPaths(), (QStringList{"/ws/v5/business", "/ws/v5/public"}));
    // Wait for the connect's own ticker subscription before clearing the logs; arriving later, it
    // would be counted among the three expected below.
    ASSERT_TRUE(spinUntil([&] { return fake.market.isSubscribed("tickers:SOL-USDT-SWAP"); }));
    fake.market.clearLogs();
    // A combined request: the candle on the kline socket, then the trades on the ticker socket.
    bj::object combined;
    bj::array requests;
    requests.emplace_back(s.buildKlineSubscribe("15m", "1", "BTCUSDT"));
    requests.emplace_back(s.buildAggTradeSubscribe("2", "BTCUSDT"));
    // An entry that is no message is skipped without stopping the others: two messages and the
    // depth request make three subscriptions.
    requests.emplace_back("not a message");
    combined["okxRequests"] = std::move(requests);
    await(s.sendFuturesKline(Json(combined)));
    await(s.depthSubscribe("USDT", "BTCUSDT", "Futures"));
    ASSERT_TRUE(spinUntil([&] { return fake.market.subscriptions().size() == 3; }));
    // Per socket in the order sent (two sockets may arrive in either order).
    std::map<QString, QStringList> byPath;
    for (const auto& ev : fake.market.subscriptions())
        byPath[ev.path] += ev.topics;
    // The order book shares the candle socket, after the candle because it was sent later.
    EXPECT_EQ(byPath["/ws/v5/business"], (QStringList{"candle15m:BTC-USDT-SWAP", "books:BTC-USDT-SWAP"}));
    EXPECT_EQ(byPath["/ws/v5/public"], QStringList{"trades:BTC-USDT-SWAP"});
    // A list without messages sends nothing.
    bj::object empty;
    empty["okxRequests"] = bj::array{1, "x"};
    await(s.sendFuturesKline(Json(empty)));
    await(s.closeFuturesWs());
    await(s.closeFuturesKlineWs());
    EXPECT_FALSE(s.futuresStream());
    // Still the three from before: the list without messages and the two closes added none.
    EXPECT_EQ(fake.market.subscriptions().size(), 3);
}

TEST_F(OkxMarket, TickerSubscriptionsGoInSlicesOfTwentyHundredMsApart)
{
    // Time moves only through advance(), which makes the pause between slices exact to the
    // millisecond.
    ManualClock& clock = manualClock();
    std::vector<Json> rows;
    // i % 44 makes the last of the 45 rows repeat S0USDT.
    for (int i = 0; i < 45; ++i)
        rows.push_back(catalogueRow("OKX", "SPOT", QStringLiteral("S%1USDT").arg(i % 44)));
    config().spotSymbolCatalog().assignAll(rows);
    // Shared and passed as an argument, not captured: the lambda object dies at the end of its
    // statement, while parameters stay in the coroutine's frame.
    auto done = std::make_shared<bool>(false);
    // The connect runs the subscription, which waits on the manual clock: not awaited here.
    [](OkxService& svc, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        co_await svc.connectMarketWs();
        *flag = true;
    }(service(), done);
    auto slices = [&] { return fake.market.subscriptions().size(); };
    // The first slice goes out without any pause; the clock has not moved yet.
    ASSERT_TRUE(spinUntil([&] { return slices() == 1; }));
    EXPECT_EQ(fake.market.subscriptions()[0].topics.size(), 20);
    EXPECT_EQ(fake.market.subscriptions()[0].topics.first(), "tickers:S0-USDT");
    // One millisecond short of the pause. Processing events gives a slice sent too early the
    // chance to show up.
    clock.advance(99);
    QCoreApplication::processEvents();
    EXPECT_EQ(slices(), 1u);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return slices() == 2; }));
    // The second slice is out, but the connect is still waiting to send the last one.
    EXPECT_FALSE(*done);
    clock.advance(100);
    // 44 distinct symbols (one repeated): 20, 20 and 4, and the connect completes after the last.
    ASSERT_TRUE(spinUntil([&] { return *done && slices() == 3; }));
    // 44 - 20 - 20 = 4; it would be 5 if the repeated symbol were kept.
    EXPECT_EQ(fake.market.subscriptions()[2].topics.size(), 4);

    // No OKX rows in the catalogue: the instruments come from the ticker list of the market.
    config().spotSymbolCatalog().assignAll({catalogueRow("ByBit", "SPOT", "BTCUSDT")});
    EXPECT_EQ(await(service().resolveSpotInstIds()), (QStringList{"BTC-USDT", "ETH-USDT"}));
    // An empty catalogue falls back in the same way as one without OKX rows.
    config().futuresSymbolCatalog().assignAll({});
    EXPECT_EQ(await(service().resolveFuturesInstIds()), (QStringList{"BTC-USDT-SWAP", "BTC-USD-SWAP"}));
}
