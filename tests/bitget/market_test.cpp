/*
 * Checks Bitget market data from pure conversions up to live-style traffic. The plain tests feed
 * literals to the functions that pick a candle source, merge candles, normalise tickers and shape
 * socket messages. The fixture tests then drive the same rules through service() against the fake
 * exchange and inspect the requests and subscriptions it received. The market mode and the symbol
 * catalogues in config() steer what the service does, so a test sets them before the call that
 * depends on them. await takes a coroutine's result, while socket effects arrive later and are
 * polled with spinUntil.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "bitget/bitget_fixture.h"
#include "common/services/bitget/bitget_rest.h"
#include "common/services/market_data/depth_book_model.h"

using namespace morvi;
using namespace morvi::bitget;
using namespace morvi::test;

namespace {

// Builds epoch milliseconds in UTC, so the expected bucket starts do not shift with the time zone
// of the machine running the tests.
qint64 utc(int y, int m, int d, int h = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone::utc()).toMSecsSinceEpoch();
}

// The five prices and sizes share one type, so a swapped pair compiles silently; the order is
// open, high, low, close, volume.
qix::KLineEntity candle(qint64 t, double o, double h, double l, double c, double v)
{
    qix::KLineEntity k;
    k.timestamp = t;
    k.open = o;
    k.high = h;
    k.low = l;
    k.close = c;
    k.volume = v;
    return k;
}

} // namespace

TEST(BitgetCandles, IntervalsMapToTheirSourceAndBuckets)
{
    // An empty source means the interval is refused. Letter case matters: "1m" is a minute and
    // "1M" a month, and "1H", the exchange's own spelling, is not accepted as input.
    struct Case
    {
        const char* interval;
        std::optional<QString> source;
        // How many source candles one bucket may need. A month is given 31 daily candles, enough
        // for the longest one.
        int factor;
    } cases[] = {
        {"1m", QStringLiteral("1m"), 1}, {"1h", QStringLiteral("1H"), 1}, {"2h", QStringLiteral("1H"), 2},
        {"3d", QStringLiteral("1D"), 3}, {"1w", QStringLiteral("1D"), 7}, {"1M", QStringLiteral("1D"), 31},
        {"12h", QStringLiteral("12H"), 1}, {"8h", std::nullopt, 0},     {"1H", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto s = resolveCandleSource(QString::fromLatin1(c.interval));
        // Must stop the test on a mismatch, because the checks below dereference the expected
        // source whenever a result exists.
        ASSERT_EQ(s.has_value(), c.source.has_value()) << c.interval;
        if (s) {
            EXPECT_EQ(s->interval, *c.source) << c.interval;
            EXPECT_EQ(s->factor, c.factor) << c.interval;
        }
    }
    // 2026-03-01 is a Sunday: its week began on Monday 2026-02-23.
    EXPECT_EQ(aggregationBucket(utc(2026, 3, 1), QStringLiteral("1w")), utc(2026, 2, 23));
    // The Monday that opens a week is its own bucket start, so it is not pushed back to the week
    // before.
    EXPECT_EQ(aggregationBucket(utc(2026, 2, 23), QStringLiteral("1w")), utc(2026, 2, 23));
    EXPECT_EQ(aggregationBucket(utc(2026, 3, 17, 5), QStringLiteral("1M")), utc(2026, 3, 1));
    // 05:00 lies in the bucket from 04:00 to 06:00.
    EXPECT_EQ(aggregationBucket(utc(2026, 3, 17, 5), QStringLiteral("2h")), utc(2026, 3, 17, 4));
    // 259,200,000 ms is three days. Such buckets are whole multiples counted from the epoch, so
    // seven periods plus 5 ms falls back to exactly seven periods.
    EXPECT_EQ(aggregationBucket(259'200'000LL * 7 + 5, QStringLiteral("3d")), 259'200'000LL * 7);
    // Limits: 200 below 1, times the factor, at most 1000.
    EXPECT_EQ(candleRequestLimit(0, 1), 200);
    // A negative limit counts as the default of 200, and the factor is applied afterwards: 200 * 2
    // = 400.
    EXPECT_EQ(candleRequestLimit(-5, 2), 400);
    EXPECT_EQ(candleRequestLimit(500, 2), 1000);
    EXPECT_EQ(candleRequestLimit(600, 2), 1000);
    // 200 * 7 = 1400 is cut to 1000, so a weekly chart built from daily candles gets only about
    // 143 weeks in one request.
    EXPECT_EQ(candleRequestLimit(200, 7), 1000);
    EXPECT_EQ(candleRequestLimit(5000, 1), 1000);
}

TEST(BitgetCandles, RowsAreMergedPerBucketAndBadRowsRefused)
{
    const qint64 h = 3'600'000;
    // Given out of time order on purpose (01:00, 00:00, 02:00): open and close must follow the
    // timestamps, not the position in the list.
    const QList<qix::KLineEntity> hourly{candle(utc(2026, 1, 5, 1), 10, 12, 9, 11, 1),
                                         candle(utc(2026, 1, 5, 0), 8, 10, 7, 10, 2),
                                         candle(utc(2026, 1, 5, 2), 11, 15, 10, 14, 3)};
    const auto merged = aggregateCandles(hourly, QStringLiteral("2h"));
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].timestamp, utc(2026, 1, 5, 0));
    // The 00:00 bucket joins two candles: open 8 from 00:00, close 11 from 01:00, high max(10, 12)
    // = 12, low min(7, 9) = 7, volume 2 + 1 = 3.
    EXPECT_EQ(merged[0].open, 8);
    EXPECT_EQ(merged[0].close, 11);
    EXPECT_EQ(merged[0].high, 12);
    EXPECT_EQ(merged[0].low, 7);
    EXPECT_EQ(merged[0].volume, 3);
    // The 02:00 candle has no partner, yet its half-filled bucket is still returned.
    EXPECT_EQ(merged[1].timestamp, utc(2026, 1, 5, 0) + 2 * h);
    struct Row
    {
        // A row needs at least six elements, and a seventh does no harm. Numbers may come as text
        // or as plain JSON numbers, but a zero or unreadable time refuses the row.
        const char* json;
        bool taken;
    } rows[] = {
        {R"(["1767000000000","1","2","0.5","1.5","10","15"])", true},
        {R"([1767000000000,1,2,0.5,1.5,10])", true},
        {R"(["1767000000000","1","2","0.5","1.5"])", false},  // five elements
        {R"(["0","1","2","0.5","1.5","10"])", false},
        {R"(["abc","1","2","0.5","1.5","10"])", false},
        {R"(["1767000000000","1","2","0.5","NaN","10"])", false},  // a NaN is never drawn as 0
        {R"(["1767000000000","1","2","0.5","abc","10"])", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(mapCandleRow(*parse(QByteArray(r.json))).has_value(), r.taken) << r.json;
}

TEST(BitgetTickers, RowsAreNormalisedWithTheirPercentAndMode)
{
    struct Case
    {
        const char* raw;
        bool futures;
        const char* productType;
        const char* symbol;
        // Empty for spot. For futures the product type decides, and without one the symbol does:
        // BTCUSD gives COIN.
        const char* mode;
        // A change of 1 or less in size is read as a fraction, so 0.0123 becomes 1.23 and 1
        // becomes 100, while 2.5 is taken as a percentage already. A zero change gives way to
        // price24hPcnt, and with no change field the open price is used: (110 - 100) / 100 is 10
        // percent.
        double percent;
        // lastPrice wins over lastPr whenever it is present, even as 0; lastPr counts only when
        // lastPrice is absent.
        double last;
    } cases[] = {
        {R"({"symbol":"BTCUSDT","lastPr":"65000","change24h":"0.0123"})", false, "", "BTCUSDT", "", 1.23, 65000},
        {R"({"symbol":"BTCUSDT","lastPrice":"1","change24h":-0.5})", false, "", "BTCUSDT", "", -50, 1},
        {R"({"symbol":"BTCUSDT","change24h":"2.5"})", false, "", "BTCUSDT", "", 2.5, 0},
        {R"({"symbol":"BTCUSDT","change24h":1})", false, "", "BTCUSDT", "", 100, 0},
        {R"({"symbol":"BTCUSDT","change24h":0,"price24hPcnt":"0.02"})", false, "", "BTCUSDT", "", 2, 0},
        {R"({"symbol":"BTCUSDT","openPrice24h":"100","lastPr":"110"})", false, "", "BTCUSDT", "", 10, 110},
        {R"({"symbol":null,"instId":"ETH-USDT"})", false, "", "ETHUSDT", "", 0, 0},
        {R"({"symbol":"BTCUSDT","lastPrice":0,"lastPr":"65000"})", false, "", "BTCUSDT", "", 0, 0},
        {R"({"symbol":"ETHUSDT"})", true, "USDC-FUTURES", "ETHUSDT", "USDC", 0, 0},
        {R"({"symbol":"BTCUSD"})", true, "", "BTCUSD", "COIN", 0, 0},
        // The symbol is trimmed before the mode reads it; a number text with a unit is no number.
        {R"({"symbol":" btcusdt ","lastPr":"12.5 USDT","change24h":"1%"})", true, "", "BTCUSDT", "USDT", 0, 0},
    };
    for (const Case& c : cases) {
        const auto row = normalizeTicker(parse(QByteArray(c.raw))->get_object(), c.futures, QString::fromLatin1(c.productType));
        ASSERT_TRUE(row) << c.raw;
        EXPECT_EQ(JsonRead::str(*row, "symbol"), QString::fromLatin1(c.symbol)) << c.raw;
        EXPECT_EQ(JsonRead::str(*row, "mode"), QString::fromLatin1(c.mode)) << c.raw;
        // Scaling a fraction to a percentage is not exact in binary floating point, hence the
        // tolerance here and exact equality for the price.
        EXPECT_NEAR(JsonRead::num(*row, "priceChangePercent"), c.percent, 1e-9) << c.raw;
        EXPECT_EQ(JsonRead::num(*row, "lastPrice"), c.last) << c.raw;
    }
    // Without a symbol there is no row at all, unlike a missing price, which only reads as 0.
    EXPECT_FALSE(normalizeTicker(parse(QByteArray(R"({"lastPr":"1"})"))->get_object(), false));
    EXPECT_EQ(resolveProductType(QStringLiteral(" usdc "), {}), QStringLiteral("USDC-FUTURES"));
    // An unknown product type passes through as it is rather than being replaced by a default.
    EXPECT_EQ(resolveProductType(QStringLiteral("XYZ"), {}), QStringLiteral("XYZ"));
    EXPECT_EQ(resolveProductType({}, QStringLiteral("BTCUSD")), QStringLiteral("COIN-FUTURES"));
}

TEST(BitgetSockets, NeutralMessagesBecomeOpArgs)
{
    // The method's letter case does not matter, as SUBSCRIBE and unsubscribe both occur, and the
    // id is dropped in the exchange's form.
    const Json unsub = *parseJson(R"({"method":"unsubscribe","params":[{"topic":"kline"}],"id":7})");
    EXPECT_EQ(writeJson(normalizeWsPayload(unsub)), R"({"op":"unsubscribe","args":[{"topic":"kline"}]})");
    // With no parameters there is nothing to translate, so the message comes back unchanged, its
    // id included.
    const Json empty = *parseJson(R"({"method":"SUBSCRIBE","params":[],"id":8})");
    EXPECT_EQ(writeJson(normalizeWsPayload(empty)), writeJson(empty));
    QList<Json> args;
    for (int i = 0; i < 650; ++i)
        args << Json(i);
    // 650 arguments split into 300, 300 and 50. The checks at 300 and 301 pin the edge: a full
    // shard must not open an empty second one.
    const auto parts = chunks(args, kTickerShardSize);
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[2].size(), 50);
    EXPECT_EQ(chunks(args.mid(0, 300), kTickerShardSize).size(), 1);
    EXPECT_EQ(chunks(args.mid(0, 301), kTickerShardSize).size(), 2);
    // The first shard keeps the bare name; only later ones carry their index.
    EXPECT_EQ(shardKey(QStringLiteral("Bitget_market"), 0), QStringLiteral("Bitget_market"));
    EXPECT_EQ(shardKey(QStringLiteral("Bitget_market"), 2), QStringLiteral("Bitget_market_2"));
}

using BitgetMarket = BitgetFixture;

TEST_F(BitgetMarket, CandlesAreFetchedMergedAndCut)
{
    using Range = TradePlatformService::KlineRange;
    // A limit of 0 asks for the default, which is why 200 candles are expected.
    const auto hourly = await(service().fetchKline(QStringLiteral("BTC-USDT"), QStringLiteral("1h"), 0,
                                                   QStringLiteral("USDT"), QStringLiteral("Futures"), Range{}));
    ASSERT_EQ(hourly.size(), 200);
    auto q = fake.requestsTo(QStringLiteral("/api/v3/market/candles")).last().query;
    EXPECT_EQ(q.queryItemValue(QStringLiteral("symbol")), QStringLiteral("BTCUSDT"));
    EXPECT_EQ(q.queryItemValue(QStringLiteral("interval")), QStringLiteral("1H"));
    EXPECT_EQ(q.queryItemValue(QStringLiteral("category")), QStringLiteral("USDT-FUTURES"));
    EXPECT_EQ(q.queryItemValue(QStringLiteral("type")), QStringLiteral("market"));
    // is_sorted lets equal neighbours pass, so this shows the order of the candles, not that their
    // times are unique.
    EXPECT_TRUE(std::is_sorted(hourly.begin(), hourly.end(),
                               [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }));
    // The range holds the start first and the end second. Only the end is set, so the request must
    // carry endTime and no startTime.
    const auto twoHour = await(service().fetchKline(QStringLiteral("BTCUSDT"), QStringLiteral("2h"), 600, {},
                                                    QStringLiteral("Spot"), Range{std::nullopt, qint64(1767000000000)}));
    q = fake.requestsTo(QStringLiteral("/api/v3/market/candles")).last().query;
    EXPECT_EQ(q.queryItemValue(QStringLiteral("limit")), QStringLiteral("1000"));
    EXPECT_EQ(q.queryItemValue(QStringLiteral("category")), QStringLiteral("SPOT"));
    EXPECT_EQ(q.queryItemValue(QStringLiteral("endTime")), QStringLiteral("1767000000000"));
    EXPECT_FALSE(q.hasQueryItem(QStringLiteral("startTime")));
    // 600 * 2 is capped at 1000 hourly candles. They fill 500 two-hour buckets, or 501 when the
    // first and the last are each half filled.
    EXPECT_LE(twoHour.size(), 501);
    for (const auto& k : twoHour)
        EXPECT_EQ(k.timestamp % 7'200'000, 0);
    // An interval Bitget does not have is refused, never fetched as another.
    const int before = int(fake.requestsTo(QStringLiteral("/api/v3/market/candles")).size());
    EXPECT_THROW(await(service().fetchKline(QStringLiteral("BTCUSDT"), QStringLiteral("8h"), 10, {},
                                            QStringLiteral("Spot"), Range{})),
                 std::invalid_argument);
    // An unchanged request count shows that the refusal came before anything was sent.
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/market/candles")).size(), before);
    // A failed answer is an error, never an empty chart.
    fake.failWithStatus(QStringLiteral("/api/v3/market/candles"), 502);
    // A failed answer raises a different exception type than a bad interval, so callers can tell
    // the two apart.
    EXPECT_THROW(await(service().fetchKline(QStringLiteral("BTCUSDT"), QStringLiteral("1m"), 10, {},
                                            QStringLiteral("Spot"), Range{})),
                 std::runtime_error);
}

TEST_F(BitgetMarket, TheBookAndTheTickersAreRead)
{
    const auto book = await(service().getDepth(QStringLiteral("USDT"), QStringLiteral("btc-usdt"), QStringLiteral("Futures")));
    ASSERT_TRUE(book);
    // The book keeps the symbol as the caller spelled it.
    EXPECT_EQ(book->symbol, QStringLiteral("btc-usdt"));
    ASSERT_EQ(book->bids.size(), 2);
    // Best price first on both sides: bids fall and asks rise.
    EXPECT_GT(book->bids[0].price, book->bids[1].price);
    EXPECT_LT(book->asks[0].price, book->asks[1].price);
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/market/orderbook")).last().query.queryItemValue(QStringLiteral("limit")),
              QStringLiteral("100"));
    // Futures: USDT, USDC and COIN in turn; a failing type gives no rows, the others still count.
    config().marketMode().set(QStringLiteral("Futures"));
    // Gives USDC a row it would return if answered, so its absence from the result comes from the
    // failure and not from an empty list.
    fake.usdcTickers = {{"BTCUSDC", 1, 1, 1, 1, 1, 1}};
    fake.rest.enqueue(QStringLiteral("/api/v3/market/tickers"), FakeHttpServer::Reply::json(
                                                                   bitgetEnvelope(QStringLiteral("00000"), QStringLiteral("success"), R"([{"symbol":"BTCUSDT","lastPrice":"1"}])")));
    // The USDT reply queued above is used first, so this failure meets the USDC request, and COIN
    // gets the fake's usual answer. The test therefore relies on the product types being asked in
    // that order.
    fake.failWithStatus(QStringLiteral("/api/v3/market/tickers"), 500);
    const QList<Json> rows = await(service().getMarketPrice());
    QStringList seen;
    for (const Json& r : rows)
        seen << JsonRead::str(r, "symbol") + u'/' + JsonRead::str(r, "mode");
    EXPECT_EQ(seen, (QStringList{QStringLiteral("BTCUSDT/USDT"), QStringLiteral("BTCUSD/COIN")}));
    config().marketMode().set(QStringLiteral("Spot"));
    // The same call follows the market mode, which is read anew each time.
    EXPECT_EQ(await(service().getMarketPrice()).size(), fake.spotTickers.size());
}

TEST_F(BitgetMarket, SpotShardsTakeTheCataloguesBitgetRowsElseKeepWhatIsOpen)
{
    std::vector<Json> rows;
    for (int i = 0; i < 650; ++i)
        rows.push_back(*parseJson(QStringLiteral(R"({"platform":" Bitget ","type":"spot","symbol":"c%1usdt"})").arg(i).toUtf8()));
    // This row writes its platform in lower case, and only 650 arguments are expected for the 651
    // rows. Spaces around the name, as in the loop's rows, do not exclude a row.
    rows.push_back(*parseJson(R"({"platform":"bitget","type":"SPOT","symbol":"LOWERUSDT"})"));
    config().spotSymbolCatalog().assignAll(rows);
    await(service().connectMarketWs());
    EXPECT_EQ(service().spotShardKeys(),
              (QStringList{QStringLiteral("Bitget_market"), QStringLiteral("Bitget_market_1"), QStringLiteral("Bitget_market_2")}));
    const QList<Json> args = await(service().resolveSpotTickerArgs());
    ASSERT_EQ(args.size(), 650);
    // The catalogue's c0usdt is sent in upper case.
    EXPECT_EQ(writeJson(args.front()), R"({"instType":"spot","topic":"ticker","symbol":"C0USDT"})");
    // Only another exchange's rows and no market list: nothing to subscribe, the open shards stay.
    config().spotSymbolCatalog().assignAll({*parseJson(R"({"platform":"OKX","type":"SPOT","symbol":"BTCUSDT"})")});
    EXPECT_TRUE(await(service().resolveSpotTickerArgs()).isEmpty());
    // Connecting again with no arguments must leave the three open shards alone instead of closing
    // them.
    await(service().connectMarketWs());
    EXPECT_EQ(service().spotShardKeys().size(), 3);
    await(service().closeSpotWs());
}

TEST_F(BitgetMarket, TickerShardsSubscribeTheirOwnArgumentsAndMergeIntoOneStream)
{
    // No catalogue rows: the futures tickers of the three product types name the arguments.
    await(service().connectFuturesWs());
    // Shards are cut by argument count, not by product type: this single one also carries the
    // coin-margined BTCUSD awaited below.
    EXPECT_EQ(service().futuresShardKeys(), QStringList{QStringLiteral("Bitget_futures_usdt")});
    ASSERT_TRUE(spinUntil([&] {
        return fake.market.isSubscribed(QStringLiteral("ticker:BTCUSDT")) && fake.market.isSubscribed(QStringLiteral("ticker:BTCUSD"));
    }));
    int frames = 0;
    QObject::connect(service().futuresStream(), &WebSocketMessageStream::received, [&](const QByteArray&, bool) { ++frames; });
    fake.market.pushTickers({fake.usdtTickers.front()}, true);
    ASSERT_TRUE(spinUntil([&] { return frames > 0; }));
    // A reconnect subscribes again.
    const int subs = int(fake.market.subscriptions().size());
    fake.market.dropConnections();
    ASSERT_TRUE(spinUntil([&] { return int(fake.market.subscriptions().size()) > subs; }, 10000));
    await(service().closeFuturesWs());
    EXPECT_TRUE(service().futuresShardKeys().isEmpty());
    // The service forgets its keys at once, but the exchange side sees the sockets close a little
    // later, so this is polled.
    ASSERT_TRUE(spinUntil([&] { return fake.market.connectionCount() == 0; }));
}

TEST_F(BitgetMarket, KlineTradeAndBookMessagesNameTheMarket)
{
    config().marketMode().set(QStringLiteral("Futures"));
    // In futures mode the symbol picks the product type: ETHUSDC gives usdc-futures and BTCUSD
    // gives coin-futures. The interval is sent in the exchange's spelling.
    const Json k = service().buildKlineSubscribe(QStringLiteral("1h"), QStringLiteral("9"), QStringLiteral("ETHUSDC"));
    EXPECT_EQ(writeJson(k), R"({"method":"SUBSCRIBE","params":[{"instType":"usdc-futures","topic":"kline","symbol":"ETHUSDC","interval":"1H"}],"id":"9"})");
    const Json t = service().buildAggTradeSubscribe(QStringLiteral("9"), QStringLiteral("BTCUSD"));
    EXPECT_EQ(JsonRead::str(JsonRead::field(t, "params").as_array().front(), "instType"), QStringLiteral("coin-futures"));
    EXPECT_FALSE(JsonRead::has(JsonRead::field(t, "params").as_array().front(), "interval"));
    // An unsupported interval gives an empty message here, whereas fetchKline throws for it.
    EXPECT_TRUE(service().buildKlineSubscribe(QStringLiteral("8h"), QStringLiteral("9"), QStringLiteral("BTCUSDT")).as_object().empty());
    config().marketMode().set(QStringLiteral("Spot"));
    EXPECT_EQ(JsonRead::str(JsonRead::field(service().buildKlineSubscribe(QStringLiteral("2h"), {}, QStringLiteral("BTCUSDT")),
                                            "params").as_array().front(), "instType"),
              QStringLiteral("spot"));
    // The book goes on the kline socket, in Bitget's own form.
    bool connected = false;
    // The flag holds back both sends below until the socket has reported itself connected.
    await(service().connectFuturesKlineWs([&]() -> QCoro::Task<void> {
        connected = true;
        co_return;
    }));
    ASSERT_TRUE(spinUntil([&] { return connected; }));
    await(service().depthSubscribe(QStringLiteral("USDT"), QStringLiteral("btc-usdt"), QStringLiteral("Futures")));
    await(service().sendFuturesKline(service().buildKlineSubscribe(QStringLiteral("1m"), QStringLiteral("3"), QStringLiteral("BTCUSDT"))));
    // The depth request's btc-usdt must arrive as BTCUSDT, and both topics are expected side by
    // side.
    ASSERT_TRUE(spinUntil([&] {
        return fake.market.isSubscribed(QStringLiteral("books:BTCUSDT")) && fake.market.isSubscribed(QStringLiteral("kline:BTCUSDT:1m"));
    }));
    // The kline message was built in the neutral form, so no frame may still name a method once it
    // has reached the exchange.
    for (const auto& f : fake.market.received())
        EXPECT_FALSE(f.data.contains("\"method\"")) << f.data.toStdString();
    // Compared with the looked-up text, so the check holds in whichever language is active. The
    // date suffix is what turns a contract into a delivery one.
    EXPECT_EQ(service().buildContractTag(QStringLiteral("BTCUSDT")), lookUpText(QStringLiteral("perpetual")));
    EXPECT_EQ(service().buildContractTag(QStringLiteral("BTCUSD_250627")), lookUpText(QStringLiteral("delivery_label")));
}
