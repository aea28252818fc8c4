/*
 * Checks how chart, ticker and order-book requests become Bybit queries and socket topics, and how
 * the answers are read back. The rule tests call the mapping functions directly on JSON literals,
 * while the fixture tests go through service() to a fake exchange and then inspect the requests
 * and subscriptions it recorded. Market mode and the symbol catalogues are shared state set
 * through config(), so each must be written before the call that reads it. Scripted failures are
 * queued on the fake first and are used up one request at a time. The batch test moves a manual
 * clock by hand, so a coroutine that pauses on it is started without being awaited.
 */
#include "bybit_fixture.h"

#include "common/services/market_data/depth_book_model.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::bybit;

namespace {

QString jsonText(const Json& v)
{
    return QString::fromStdString(writeJson(v));
}

// value() throws when a literal does not parse, so a mistyped test input fails there instead of
// passing as an empty document.
bj::value js(const char* text)
{
    return parse(QByteArray(text)).value();
}

// Carries only platform, type and symbol, the fields the catalogue filter is tested on. Padding
// and letter case go in unchanged, because the callers use them to test trimming and matching.
Json catalogueRow(const QString& platform, const QString& type, const QString& symbol)
{
    bj::object o;
    o["platform"] = platform.toStdString();
    o["type"] = type.toStdString();
    o["symbol"] = symbol.toStdString();
    return Json(std::move(o));
}

class BybitMarket : public BybitFixture
{
};

} // namespace

TEST(BybitMarketRules, CategoriesIntervalsAndRows)
{
    struct Cat
    {
        const char* contractType;
        const char* symbol;
        const char* mode;
        const char* category;
    };
    // Spot mode wins over everything. Otherwise a contract type decides against the symbol (COIN
    // with BTCUSDT is inverse, USDC with ETHUSD is linear), and only an empty type lets the
    // symbol's ending choose: btcusd is inverse, BTCUSDT linear. Both inputs may be padded and in
    // lower case.
    const Cat cats[] = {
        {"USDT", "BTCUSDT", "Spot", "spot"},      {"COIN", "BTCUSDT", "Futures", "inverse"},
        {"", " btcusd ", "Futures", "inverse"},   {"", "BTCUSDT", "Futures", "linear"},
        {"USDC", "ETHUSD", "Futures", "linear"},  {" usdt ", "BTCUSD", "Futures", "linear"},
    };
    for (const Cat& c : cats)
        EXPECT_EQ(resolveKlineCategory(c.contractType, c.symbol, c.mode), QString::fromLatin1(c.category)) << c.symbol;

    // Minutes and hours become a count of minutes, so 4h is 240, while days and longer become
    // letters. Letter case carries meaning here: 1m is one minute and 1M is one month.
    const std::pair<const char*, const char*> codes[] = {
        {"1m", "1"},   {"3m", "3"},   {"5m", "5"},   {"15m", "15"}, {"30m", "30"}, {"1h", "60"},  {"2h", "120"},
        {"4h", "240"}, {"6h", "360"}, {"12h", "720"}, {"1d", "D"},  {"3d", "3D"},  {"1w", "W"},   {"1M", "M"},
    };
    for (auto [interval, code] : codes)
        EXPECT_EQ(resolveInterval(interval), std::optional<QString>(code)) << interval;
    // Bybit has no 8-hour or 1-second candles: refused, never another interval.
    for (const char* unknown : {"8h", "1s", "", "1H", "60"})
        EXPECT_EQ(resolveInterval(unknown), std::nullopt) << unknown;

    // The row is positional: start time, open, high, low, close, volume. The values are all
    // different, so a swapped index shows up: 1.75 must be the close and 300, not 450, the volume.
    const auto row = mapKlineRow(js(R"(["1700000000000","1.5","2","1","1.75","300","450"])"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->timestamp, 1700000000000);
    EXPECT_EQ(row->open, 1.5);
    EXPECT_EQ(row->close, 1.75);
    EXPECT_EQ(row->volume, 300);
    // Refused in turn: a row of five values, which has no volume; a start time of 0; an open that
    // is no number; and an object where an array is expected.
    for (const char* bad : {R"(["1700000000000","1","2","1","1.5"])", R"(["0","1","2","1","1.5","3"])",
                            R"(["1700000000000","x","2","1","1.5","3"])", R"({"t":1})"})
        EXPECT_FALSE(mapKlineRow(js(bad))) << bad;
}

TEST(BybitMarketRules, TickersAndSocketMessages)
{
    struct Pct
    {
        const char* raw;
        double percent;
    };
    // The fraction is scaled by 100, so 0.0125 reads 1.25. A fraction of 0 is worked out again
    // from the prices, (55 - 50) / 50 * 100 = 10, unless the previous price is 0, which must give
    // 0 and not a division by zero.
    const Pct pcts[] = {
        {R"({"price24hPcnt":"0.0125"})", 1.25},
        {R"({"price24hPcnt":"0","prevPrice24h":"50","lastPrice":"55"})", 10},
        {R"({"price24hPcnt":"0","prevPrice24h":"0","lastPrice":"55"})", 0},
    };
    for (const Pct& p : pcts)
        EXPECT_DOUBLE_EQ(resolveTickerPercent(js(p.raw).get_object()), p.percent) << p.raw;
    // The mode comes from the category first and then from the symbol's ending. Spot has none, and
    // a linear symbol ending in neither USDT nor USDC, such as BTCPERP, gets an empty mode rather
    // than a guessed one.
    EXPECT_EQ(resolveTickerMode("spot", "BTCUSDT"), QString());
    EXPECT_EQ(resolveTickerMode("linear", "BTCUSDT"), "USDT");
    EXPECT_EQ(resolveTickerMode("linear", "BTCPERP"), QString());
    EXPECT_EQ(resolveTickerMode("linear", "ETHUSDC"), "USDC");
    EXPECT_EQ(resolveTickerMode("inverse", "BTCUSD"), "COIN");
    // A symbol that is blank after trimming makes the whole ticker unusable, so nothing is
    // returned.
    EXPECT_FALSE(normalizeTicker(js(R"({"symbol":"  "})").get_object(), "spot"));
    const auto t = normalizeTicker(
        js(R"({"symbol":" btcusdt ","lastPrice":"100","highPrice":"110","lowPrice":"90","price24hPcnt":"-0.02","volume24h":"5","turnover24h":"500"})")
            .get_object(),
        "linear");
    ASSERT_TRUE(t);
    EXPECT_EQ(jsonText(*t), R"({"symbol":"BTCUSDT","mode":"USDT","priceChangePercent":-2.0,"highPrice":110.0,"lowPrice":90.0,"volume":5.0,"quoteVolume":500.0,"lastPrice":100.0})");

    struct Norm
    {
        const char* in;
        const char* out;
    };
    // The app's method, params and id become op, args and req_id, with the operation in lower case
    // and a numeric id 7 sent as the text "7". Without an id no req_id is written. A message with
    // empty params, or one already in Bybit's form, passes through unchanged.
    const Norm norms[] = {
        {R"({"method":"subscribe","params":["kline.60.BTCUSDT"],"id":7})", R"({"op":"subscribe","args":["kline.60.BTCUSDT"],"req_id":"7"})"},
        {R"({"method":"Unsubscribe","params":["publicTrade.BTCUSDT"],"id":"x"})", R"({"op":"unsubscribe","args":["publicTrade.BTCUSDT"],"req_id":"x"})"},
        {R"({"method":"SUBSCRIBE","params":["orderbook.50.BTCUSDT"]})", R"({"op":"subscribe","args":["orderbook.50.BTCUSDT"]})"},
        {R"({"method":"SUBSCRIBE","params":[]})", R"({"method":"SUBSCRIBE","params":[]})"},
        {R"({"op":"subscribe","args":["tickers.BTCUSDT"]})", R"({"op":"subscribe","args":["tickers.BTCUSDT"]})"},
    };
    for (const Norm& n : norms)
        EXPECT_EQ(jsonText(normalizeWsPayload(js(n.in))), QString::fromLatin1(n.out)) << n.in;

    QStringList topics;
    for (int i = 0; i < 23; ++i)
        topics << QStringLiteral("tickers.S%1USDT").arg(i);
    // 23 topics in batches of 10 split into 10, 10 and 3, in their original order.
    const QList<QStringList> batches = topicBatches(topics, 10);
    ASSERT_EQ(batches.size(), 3);
    EXPECT_EQ(batches[2].size(), 3);
    EXPECT_EQ(batches[0].first(), "tickers.S0USDT");

    // Two rows must drop out: the platform is matched with its letter case, so "bybit" is skipped,
    // and FUTURES is another type. The last ETHUSDT repeats the first row once that is trimmed and
    // upper-cased, and the result keeps the earlier position.
    const std::vector<Json> rows{catalogueRow("ByBit", "SPOT", " ethusdt "), catalogueRow(" ByBit ", "spot", "BTCUSDT"),
                                 catalogueRow("bybit", "SPOT", "XRPUSDT"), catalogueRow("ByBit", "FUTURES", "SOLUSDT"),
                                 catalogueRow("ByBit", "SPOT", "ETHUSDT")};
    EXPECT_EQ(catalogueSymbols(rows, "SPOT"), (QStringList{"ETHUSDT", "BTCUSDT"}));
}

// The builders return the app's own method/params form; the rewriting into Bybit's form happens
// later, on sending. Symbols are trimmed and upper-cased already here, and the interval is
// translated, so 1h appears as 60.
TEST_F(BybitMarket, SubscriptionBuilders)
{
    auto& s = service();
    EXPECT_EQ(jsonText(s.buildKlineSubscribe("1h", "7", " btcusdt ")),
              R"({"method":"SUBSCRIBE","params":["kline.60.BTCUSDT"],"id":"7"})");
    EXPECT_EQ(jsonText(s.buildKlineUnsubscribe("1M", "8", "BTCUSDT")),
              R"({"method":"UNSUBSCRIBE","params":["kline.M.BTCUSDT"],"id":"8"})");
    EXPECT_EQ(jsonText(s.buildAggTradeSubscribe("9", "SOLUSDT")),
              R"({"method":"SUBSCRIBE","params":["publicTrade.SOLUSDT"],"id":"9"})");
    // An unknown interval or a symbol outside the alphabet never becomes a topic.
    EXPECT_EQ(jsonText(s.buildKlineSubscribe("8h", "1", "BTCUSDT")), "{}");
    EXPECT_EQ(jsonText(s.buildAggTradeSubscribe("1", "BTC\",\"x")), "{}");
}

TEST_F(BybitMarket, CandlesAskBybitsFormAndComeBackOldestFirst)
{
    const QList<qix::KLineEntity> candles =
        await(service().fetchKline("btcusdt", "1d", 0, "", "Futures", {}));
    // A limit of 0 with no range asks for the default of 200 candles, which the query below must
    // show as well.
    ASSERT_EQ(candles.size(), 200);
    EXPECT_TRUE(std::is_sorted(candles.begin(), candles.end(),
                               [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }));
    const auto requests = fake.requestsTo("/v5/market/kline");
    ASSERT_EQ(requests.size(), 1);
    const QUrlQuery& q = requests[0].query;
    EXPECT_EQ(q.queryItemValue("category"), "linear");
    EXPECT_EQ(q.queryItemValue("symbol"), "BTCUSDT");
    EXPECT_EQ(q.queryItemValue("interval"), "D");
    EXPECT_EQ(q.queryItemValue("limit"), "200");
    // No range was given, so no start may be sent: the newest candles are wanted.
    EXPECT_FALSE(q.hasQueryItem("start"));

    const qint64 end = QDateTime::currentMSecsSinceEpoch();
    const auto spot = await(service().fetchKline("ETHUSDT", "1w", 5, "", "Spot", {std::nullopt, end}));
    EXPECT_EQ(spot.size(), 5);
    // last() is the request just made, since the fake keeps requests in the order they arrived.
    // The end bound must reach the exchange as the same millisecond value.
    EXPECT_EQ(fake.requestsTo("/v5/market/kline").last().query.queryItemValue("category"), "spot");
    EXPECT_EQ(fake.requestsTo("/v5/market/kline").last().query.queryItemValue("end"), QString::number(end));

    // No candles is an empty answer.
    fake.symbolsWithoutCandles << "XRPUSDT";
    EXPECT_TRUE(await(service().fetchKline("XRPUSDT", "1m", 10, "", "Futures", {})).isEmpty());
}

TEST_F(BybitMarket, FailedOrRefusedCandleQueriesAreErrors)
{
    // Counted beforehand so that the refused 8h request can be shown to have added nothing.
    const int before = int(fake.requestsTo("/v5/market/kline").size());
    // An 8-hour chart is refused before anything is sent.
    EXPECT_THROW(await(service().fetchKline("BTCUSDT", "8h", 10, "", "Futures", {})), std::invalid_argument);
    EXPECT_EQ(fake.requestsTo("/v5/market/kline").size(), before);
    // A refusal, a server error and a non-JSON page never read as "no candles".
    fake.failWithCode("/v5/market/kline", 10001, "params error");
    EXPECT_ANY_THROW(await(service().fetchKline("BTCUSDT", "1h", 10, "", "Futures", {})));
    fake.failWithStatus("/v5/market/kline", 502);
    EXPECT_ANY_THROW(await(service().fetchKline("BTCUSDT", "1h", 10, "", "Futures", {})));
    fake.answerNonJson("/v5/market/kline");
    EXPECT_ANY_THROW(await(service().fetchKline("BTCUSDT", "1h", 10, "", "Futures", {})));
    // Each scripted failure served one request, so this query meets a working exchange and proves
    // that earlier errors leave nothing behind in the service.
    EXPECT_EQ(await(service().fetchKline("BTCUSDT", "1h", 10, "", "Futures", {})).size(), 10);
}

TEST_F(BybitMarket, OrderBookAndTickers)
{
    const auto book = await(service().getDepth("USDT", "BTCUSDT", "Futures"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->symbol, "BTCUSDT");
    EXPECT_EQ(book->lastUpdateId, 18521288);
    ASSERT_EQ(book->bids.size(), 2u);
    // Best prices come first: bids fall from the first level on and asks rise.
    EXPECT_GT(book->bids[0].price, book->bids[1].price);
    EXPECT_LT(book->asks[0].price, book->asks[1].price);
    const auto q = fake.requestsTo("/v5/market/orderbook").last().query;
    EXPECT_EQ(q.queryItemValue("limit"), "100");
    EXPECT_EQ(q.queryItemValue("category"), "linear");
    fake.failWithCode("/v5/market/orderbook", 10001, "params error");
    // Unlike a candle query, a refused order book does not throw; the caller gets an empty result
    // and has to test for it.
    EXPECT_FALSE(await(service().getDepth("USDT", "BTCUSDT", "Futures")));

    config().marketMode().set("Futures");
    QList<Json> rows = await(service().getMarketPrice());
    // Futures mode merges two categories, the linear rows first and the inverse row after them,
    // which is why the coin contract is looked for at index 2.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(JsonRead::str(rows[0], "mode"), "USDT");
    EXPECT_EQ(JsonRead::str(rows[2], "symbol"), "BTCUSD");
    EXPECT_EQ(JsonRead::str(rows[2], "mode"), "COIN");
    // 43010 against 42010: ×100 of Bybit's fraction.
    EXPECT_NEAR(JsonRead::num(rows[0], "priceChangePercent"), (43010.0 - 42010) / 42010 * 100, 1e-4);
    // A failed category contributes nothing; the other still arrives.
    fake.failWithStatus("/v5/market/tickers", 500);
    rows = await(service().getMarketPrice());
    // The one scripted 500 was used up by the linear request, so its two rows are missing while
    // the inverse request that followed was answered.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(JsonRead::str(rows[0], "symbol"), "BTCUSD");

    config().marketMode().set("Spot");
    rows = await(service().getMarketPrice());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(JsonRead::str(rows[0], "mode"), QString());
}

TEST_F(BybitMarket, SocketsCarryTheirTopics)
{
    auto& s = service();
    config().marketMode().set("Futures");
    await(s.connectKlineWs({}));
    await(s.connectFuturesKlineWs({}));
    ASSERT_TRUE(spinUntil([&] { return fake.market.connectionCount() == 2; }));
    EXPECT_EQ(fake.market.acceptedPaths(), (QStringList{"/v5/public/spot", "/v5/public/linear"}));
    // The sending method picks the socket: sendFuturesKline writes to the linear one and sendKline
    // to the spot one. For order books the mode argument picks it.
    await(s.sendFuturesKline(s.buildKlineSubscribe("1h", "1", "BTCUSDT")));
    await(s.sendKline(s.buildAggTradeSubscribe("2", "ETHUSDT")));
    await(s.depthSubscribe("USDT", "BTCUSDT", "Futures"));
    await(s.depthSubscribe("USDT", "ETHUSDT", "Spot"));
    ASSERT_TRUE(spinUntil([&] { return fake.market.activeTopics().size() == 4; }));
    const std::set<QString> expected{"kline.60.BTCUSDT", "publicTrade.ETHUSDT", "orderbook.50.BTCUSDT",
                                     "orderbook.50.ETHUSDT"};
    // Topics arrive over two independent sockets, so their order is not fixed and a set is
    // compared.
    EXPECT_EQ(fake.market.activeTopics(), expected);
    // Bybit's own form went out, with the id as req_id.
    // Order books of each mode travel on that mode's kline socket.
    for (const auto& ev : fake.market.subscriptions()) {
        if (ev.topics.value(0) == "kline.60.BTCUSDT") {
            EXPECT_EQ(QString::fromUtf8(ev.raw), R"({"op":"subscribe","args":["kline.60.BTCUSDT"],"req_id":"1"})");
        }
        if (ev.topics.value(0) == "orderbook.50.ETHUSDT") {
            EXPECT_EQ(ev.path, "/v5/public/spot");
        }
        if (ev.topics.value(0) == "orderbook.50.BTCUSDT") {
            EXPECT_EQ(QString::fromUtf8(ev.raw), R"({"op":"subscribe","args":["orderbook.50.BTCUSDT"]})");
        }
    }

    // Every futures chart symbol of coin mode selects the inverse stream.
    config().futuresChartSymbols().set({{{"mode", "COIN"}}, {{"mode", " coin "}}});
    EXPECT_EQ(s.resolveFuturesPublicWsKey(true), "futures_kline_coin_ws");
    // A single symbol of another mode is enough to fall back to the USDT stream. The flag only
    // chooses between the kline key and the plain key, and an empty list counts as USDT too.
    config().futuresChartSymbols().set({{{"mode", "COIN"}}, {{"mode", "USDT"}}});
    EXPECT_EQ(s.resolveFuturesPublicWsKey(false), "futures_usdt_ws");
    config().futuresChartSymbols().set({});
    EXPECT_EQ(s.resolveFuturesPublicWsKey(true), "futures_kline_usdt_ws");
}

TEST_F(BybitMarket, TickerSubscriptionsGoInBatchesEightyMsApart)
{
    ManualClock& clock = manualClock();
    std::vector<Json> rows;
    for (int i = 0; i < 23; ++i)
        rows.push_back(catalogueRow("ByBit", "SPOT", QStringLiteral("S%1USDT").arg(i)));
    config().spotSymbolCatalog().assignAll(rows);
    auto& s = service();
    // The connect runs the subscription, which waits on the manual clock: not awaited here.
    [](BybitService& svc) -> QCoro::Task<void> { co_await svc.connectMarketWs(); }(s);
    auto batches = [&] { return fake.market.subscriptions().size(); };
    ASSERT_TRUE(spinUntil([&] { return batches() == 1; }));
    EXPECT_EQ(fake.market.subscriptions()[0].topics.size(), 10);
    EXPECT_EQ(fake.market.subscriptions()[0].topics.first(), "tickers.S0USDT");
    // The next batch waits for the 80 ms pause on the clock.
    clock.advance(79);
    // Turns the event loop once at 79 ms, so that a batch released too early would have the chance
    // to show itself before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(batches(), 1u);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return batches() == 2; }));
    clock.advance(80);
    ASSERT_TRUE(spinUntil([&] { return batches() == 3; }));
    EXPECT_EQ(fake.market.subscriptions()[2].topics.size(), 3);

    // Futures: batches of 50; symbols from the linear and inverse tickers when the catalogue has none.
    QStringList topics;
    for (int i = 0; i < 120; ++i)
        topics << QStringLiteral("tickers.F%1USDT").arg(i);
    // Cleared so that the batch counts below start at zero again and the earlier ticker batches
    // are not counted in.
    fake.market.clearLogs();
    await(s.connectFuturesKlineWs({}));
    ASSERT_TRUE(spinUntil([&] { return fake.market.connectionCount() == 2; }));
    // The flag is shared and handed over as a parameter: the lambda object is gone when its
    // statement ends, while the coroutine is still paused, so it must not depend on captures.
    auto done = std::make_shared<bool>(false);
    [](BybitService& svc, QStringList t, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        co_await svc.sendTopicBatches(BybitService::kFuturesKlineWsKey, t);
        *flag = true;
    }(s, topics, done);
    ASSERT_TRUE(spinUntil([&] { return batches() == 1; }));
    // The first 50 topics go out at once and the coroutine then waits. 120 topics need three
    // batches, 50, 50 and 20, with two pauses of 80 ms between them.
    EXPECT_FALSE(*done);
    clock.advance(80);
    ASSERT_TRUE(spinUntil([&] { return batches() == 2; }));
    clock.advance(80);
    ASSERT_TRUE(spinUntil([&] { return *done && batches() == 3; }));
    EXPECT_EQ(fake.market.subscriptions()[0].topics.size(), 50);
    EXPECT_EQ(fake.market.subscriptions()[2].topics.size(), 20);

    config().futuresSymbolCatalog().assignAll({});
    EXPECT_EQ(await(s.resolveFuturesSymbols()), (QStringList{"BTCUSDT", "ETHUSDT", "BTCUSD"}));
}
