/*
 * Checks HTX market data from the pure mapping rules (contract codes, periods, candle and ticker
 * rows) up to the service calls over REST and the sockets. The REST cases await a call and then
 * read the fake's last request, so both the answer and the query that went out are pinned; the
 * socket cases compare the topics the fake received, in their order. The market mode lives in the
 * config service and is shared by the topic builders and the price query, so a case sets it before
 * it uses them. The catalogues in the same config decide which detail topics a market socket
 * subscribes to.
 */
#include "htx_fixture.h"

#include "common/i18n/translation.h"
#include "common/services/market_data/depth_book_model.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::htx;

namespace {

// The whole row or message is compared as text, so key order and number form count too: a change
// of 10.0 to 10 or a swapped pair of keys fails a case.
QString jsonText(const Json& v)
{
    return QString::fromStdString(writeJson(v));
}

// The literal must be valid JSON, since the value is taken without a check. Where a caller reads
// an object straight from the result, the temporary lives to the end of that full expression, so a
// reference into it must not be kept longer.
bj::value js(const char* text)
{
    return parse(QByteArray(text)).value();
}

// The mode key is written even when none is given, as an empty text. That is what a row without a
// mode means in the subscription case further down.
Json catalogueRow(const QString& symbol, const QString& mode = {})
{
    bj::object o;
    o["platform"] = "HTX";
    o["symbol"] = symbol.toStdString();
    o["mode"] = mode.toStdString();
    return Json(std::move(o));
}

class HtxMarket : public HtxFixture
{
};

} // namespace

TEST(HtxMarketRules, ContractCodesPeriodsAndCandleRows)
{
    Translation::ensureRegistered();
    struct Code
    {
        const char* symbol;
        bool linear;
        const char* code;
    };
    // Blanks are trimmed and letters raised before the quote asset is split off. The linear flag
    // matters for a plain USD symbol: BTCUSD stays as it is for a linear request and becomes
    // BTC-USD otherwise. USDT alone has no base in front of the quote, so it gets no dash.
    for (const Code& c : {Code{" btcusdt ", true, "BTC-USDT"}, Code{"BTC-USDT", false, "BTC-USDT"},
                          Code{"ethusdc", false, "ETH-USDC"}, Code{"BTCUSD", true, "BTCUSD"},
                          Code{"BTCUSD", false, "BTC-USD"}, Code{"", false, ""}, Code{"USDT", true, "USDT"}})
        EXPECT_EQ(resolveContractCode(c.symbol, c.linear), QString::fromLatin1(c.code)) << c.symbol;
    // A named contract type decides before the symbol does, in either letter case: "usdt" makes
    // ETHUSD linear. With an empty type the symbol's own quote decides.
    EXPECT_TRUE(isLinearRequest("", "ETHUSDT"));
    EXPECT_FALSE(isLinearRequest("COIN", "ETHUSD"));
    EXPECT_TRUE(isLinearRequest("usdt", "ETHUSD"));

    const std::pair<const char*, const char*> periods[] = {
        {"1m", "1min"},  {"3m", "3min"},   {"5m", "5min"},   {"15m", "15min"}, {"30m", "30min"},
        {"1h", "60min"}, {"2h", "2hour"},  {"4h", "4hour"},  {"6h", "6hour"},  {"12h", "12hour"},
        {"1d", "1day"},  {"3d", "3day"},   {"1w", "1week"},  {"1M", "1mon"},
    };
    // Intervals are matched with their case: "1m" is a minute and "1M" a month, so folding the
    // case would mix them up. That is also why "1H" is refused below while "1h" is known.
    for (auto [interval, period] : periods)
        EXPECT_EQ(resolvePeriod(interval), std::optional<QString>(period)) << interval;
    // No 8-hour candles at HTX: refused, never fetched as 15min.
    for (const char* unknown : {"8h", "1s", "", "1H"})
        EXPECT_EQ(resolvePeriod(unknown), std::nullopt) << unknown;

    struct Row
    {
        const char* row;
        qint64 time;  // 0: dropped
    };
    // An id is in seconds and is scaled, 1700000000 to 1700000000000, while a ts is in
    // milliseconds already and stays. Prices may come as numbers or as text. A row without a time,
    // or with time 0, gives no candle.
    for (const Row& r : {Row{R"({"id":1700000000,"open":1.5,"high":2,"low":1,"close":1.75,"amount":3,"vol":450})", 1700000000000},
                         Row{R"({"ts":1700000000123,"open":"1","high":"2","low":"1","close":"1.5","vol":"4"})", 1700000000123},
                         Row{R"({"open":1,"high":2,"low":1,"close":1.5})", 0},
                         Row{R"({"id":0,"open":1,"high":2,"low":1,"close":1.5})", 0}}) {
        const auto k = mapKlineRow(js(r.row).get_object());
        EXPECT_EQ(k.has_value(), r.time != 0) << r.row;
        if (k) {
            EXPECT_EQ(k->timestamp, r.time) << r.row;
        }
    }
    const auto k = mapKlineRow(js(R"({"id":1700000000,"open":1.5,"high":2,"low":1,"close":1.75,"amount":3,"vol":450})").get_object());
    EXPECT_EQ(k->open, 1.5);
    EXPECT_EQ(k->volume, 3);  // the base amount, not the quote volume
}

TEST(HtxMarketRules, TickerRows)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* raw;
        bool swap, linear;
        const char* row;
    };
    // The quote volume has three sources. The first row takes trade_turnover, 550, over vol, 5000;
    // the coin swap has no turnover and gets amount times close, 2 * 100 = 200, not its vol of 40;
    // spot takes vol, 30. The change is (110 - 100) / 100 = 10 percent and (10 - 8) / 8 = 25
    // percent, and an open of 0 gives 0 instead of a division by it.
    const Case cases[] = {
        {R"({"contract_code":"BTC-USDT","close":"110","open":"100","high":"120","low":"90","amount":"5","vol":"5000","trade_turnover":"550"})",
         true, true,
         R"({"symbol":"BTCUSDT","mode":"USDT","priceChangePercent":10.0,"highPrice":120.0,"lowPrice":90.0,"volume":5.0,"quoteVolume":550.0,"lastPrice":110.0})"},
        {R"({"contract_code":"BTC-USD","close":100,"open":0,"high":1,"low":1,"amount":2,"vol":40})", true, false,
         R"({"symbol":"BTCUSD","mode":"COIN","priceChangePercent":0.0,"highPrice":1.0,"lowPrice":1.0,"volume":2.0,"quoteVolume":200.0,"lastPrice":100.0})"},
        {R"({"symbol":"btcusdt","close":10,"open":8,"high":11,"low":7,"amount":3,"vol":30})", false, false,
         R"({"symbol":"BTCUSDT","mode":"","priceChangePercent":25.0,"highPrice":11.0,"lowPrice":7.0,"volume":3.0,"quoteVolume":30.0,"lastPrice":10.0})"},
    };
    for (const Case& c : cases) {
        const auto row = normalizeTicker(js(c.raw).get_object(), c.swap, c.linear);
        ASSERT_TRUE(row) << c.raw;
        EXPECT_EQ(jsonText(*row), QString::fromLatin1(c.row));
    }
    EXPECT_FALSE(normalizeTicker(js(R"({"symbol":" ","close":1})").get_object(), false, false));
}

TEST_F(HtxMarket, TopicMessagesFollowTheMarketMode)
{
    auto& s = service();
    // The builders take no mode argument but read it from the config at the time of the call, so
    // the same symbol gives a dashed contract code here and a lower-case spot symbol after the
    // switch below.
    config().marketMode().set("Futures");
    EXPECT_EQ(jsonText(s.buildKlineSubscribe("1h", "7", "BTCUSDT")), R"({"sub":"market.BTC-USDT.kline.60min","id":"7"})");
    EXPECT_EQ(jsonText(s.buildAggTradeUnsubscribe("1", "ETHUSD")), R"({"unsub":"market.ETH-USD.trade.detail","id":"1"})");
    // An unknown interval or a symbol outside the alphabet never becomes a topic.
    EXPECT_EQ(jsonText(s.buildKlineSubscribe("8h", "1", "BTCUSDT")), "{}");
    EXPECT_EQ(jsonText(s.buildAggTradeSubscribe("1", "BTC\",\"x")), "{}");
    config().marketMode().set("Spot");
    EXPECT_EQ(jsonText(s.buildKlineSubscribe("1h", "7", "BTCUSDT")), R"({"sub":"market.btcusdt.kline.60min","id":"7"})");
    EXPECT_EQ(jsonText(s.buildKlineUnsubscribe("1M", "8", "BTC-USDT")), R"({"unsub":"market.btcusdt.kline.1mon","id":"8"})");
    // Dated delivery contracts carry "_".
    EXPECT_EQ(s.getContractTagText("BTCUSDT"), std::optional<QString>(lookUpText("perpetual")));
    EXPECT_EQ(s.getContractTagText("BTC-USDT_250328"), std::optional<QString>(lookUpText("delivery_label")));
}

TEST_F(HtxMarket, CandlesComeFromTheFamilyPathOldestFirst)
{
    struct Case
    {
        const char* symbol;
        const char* contractType;
        const char* mode;
        const char* path;
        const char* key;
        const char* value;
    };
    // Spot is asked by a lower-case "symbol", swaps by a dashed "contract_code". Within Futures
    // the contract type picks the family: COIN goes to the coin-margined path, and an empty type
    // with a USDT symbol to the linear one.
    const Case cases[] = {
        {"BTCUSDT", "", "Spot", "/market/history/kline", "symbol", "btcusdt"},
        {"ETHUSDT", "", "Futures", "/linear-swap-ex/market/history/kline", "contract_code", "ETH-USDT"},
        {"ETHUSD", "COIN", "Futures", "/swap-ex/market/history/kline", "contract_code", "ETH-USD"},
    };
    for (const Case& c : cases) {
        // A limit of 0 stands for the default of 200 candles, and an empty range sends no "from"
        // at all.
        const QList<qix::KLineEntity> candles = await(service().fetchKline(c.symbol, "1d", 0, c.contractType, c.mode, {}));
        ASSERT_EQ(candles.size(), 200) << c.path;
        EXPECT_TRUE(std::is_sorted(candles.begin(), candles.end(),
                                   [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }));
        EXPECT_EQ(candles.last().timestamp % 1000, 0);
        const auto q = fake.requestsTo(c.path).last().query;
        EXPECT_EQ(q.queryItemValue(c.key), c.value);
        EXPECT_EQ(q.queryItemValue("period"), "1day");
        EXPECT_EQ(q.queryItemValue("size"), "200");
        EXPECT_FALSE(q.hasQueryItem("from"));
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The clock is read once, so the expected bounds come from the same value as the request. The
    // extra 123 ms shows that the start is cut to whole seconds, as the integer division by 1000
    // does in the expectation.
    await(service().fetchKline("BTCUSDT", "1h", 5, "", "Spot", {now - 3'600'000 * 10 + 123, now}));
    const auto q = fake.requestsTo("/market/history/kline").last().query;
    EXPECT_EQ(q.queryItemValue("size"), "5");
    EXPECT_EQ(q.queryItemValue("from"), QString::number((now - 3'600'000 * 10 + 123) / 1000));
    EXPECT_EQ(q.queryItemValue("to"), QString::number(now / 1000));
}

TEST_F(HtxMarket, RefusedOrFailedCandleQueries)
{
    const auto count = [&] { return fake.requestsTo("/linear-swap-ex/market/history/kline").size(); };
    EXPECT_THROW(await(service().fetchKline("BTCUSDT", "8h", 10, "", "Futures", {})), std::invalid_argument);
    EXPECT_THROW(await(service().fetchKline(" ", "1h", 10, "", "Futures", {})), std::invalid_argument);
    // The unknown interval and the blank symbol must fail before anything goes out. The count is
    // taken here because the queries below do reach the path.
    EXPECT_EQ(count(), 0);
    // A refusal, a server error and a silent "error" never read as "no candles".
    fake.rest.enqueue("/linear-swap-ex/market/history/kline",
                   FakeHttpServer::Reply::json(R"({"status":"error","err_code":1014,"err_msg":"bad"})"));
    EXPECT_ANY_THROW(await(service().fetchKline("BTCUSDT", "1h", 10, "", "Futures", {})));
    fake.failWithStatus("/linear-swap-ex/market/history/kline", 502);
    EXPECT_ANY_THROW(await(service().fetchKline("BTCUSDT", "1h", 10, "", "Futures", {})));
    // Each fault above answers one request, so this third query gets the fake's normal reply and
    // the ten candles asked for. It also shows that a failure leaves nothing behind that would
    // block the next query.
    EXPECT_EQ(await(service().fetchKline("BTCUSDT", "1h", 10, "", "Futures", {})).size(), 10);
}

TEST_F(HtxMarket, OrderBookAndTickers)
{
    const auto book = await(service().getDepth("USDT", "BTCUSDT", "Futures"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->symbol, "BTCUSDT");
    ASSERT_EQ(book->bids.size(), 2u);
    // Best prices come first on both sides: bids fall from the top, asks rise. Code that takes
    // element 0 as the best price relies on this order.
    EXPECT_GT(book->bids[0].price, book->bids[1].price);
    EXPECT_LT(book->asks[0].price, book->asks[1].price);
    const auto q = fake.requestsTo("/linear-swap-ex/market/depth").last().query;
    EXPECT_EQ(q.queryItemValue("type"), "step0");
    EXPECT_EQ(q.queryItemValue("contract_code"), "BTC-USDT");
    EXPECT_TRUE(await(service().getDepth("", "btcusdt", "Spot")));
    EXPECT_EQ(fake.requestsTo("/market/depth").last().query.queryItemValue("symbol"), "btcusdt");
    fake.failWithErrCode("/market/depth", "invalid-parameter", "invalid symbol");
    // A refused depth query gives an empty result instead of throwing, unlike the candle queries,
    // so a caller has to test the value.
    EXPECT_FALSE(await(service().getDepth("", "btcusdt", "Spot")));

    config().marketMode().set("Futures");
    QList<Json> rows = await(service().getMarketPrice());
    // In Futures mode the linear rows come first and the coin-margined row last; the indexes below
    // depend on that order.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(JsonRead::str(rows[0], "symbol"), "BTCUSDT");
    EXPECT_EQ(JsonRead::str(rows[0], "mode"), "USDT");
    EXPECT_EQ(JsonRead::str(rows[2], "symbol"), "BTCUSD");
    EXPECT_EQ(JsonRead::str(rows[2], "mode"), "COIN");
    EXPECT_NEAR(JsonRead::num(rows[0], "priceChangePercent"), (43010.0 - 42010) / 42010 * 100, 1e-6);
    EXPECT_EQ(JsonRead::num(rows[0], "quoteVolume"), 12903000);
    // One family failing leaves the other.
    fake.failWithStatus("/linear-swap-ex/market/detail/batch_merged", 500);
    rows = await(service().getMarketPrice());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(JsonRead::str(rows[0], "mode"), "COIN");
    config().marketMode().set("Spot");
    rows = await(service().getMarketPrice());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(JsonRead::str(rows[1], "symbol"), "ETHUSDT");
}

TEST_F(HtxMarket, SocketsTakeTopicsAndAnswerPings)
{
    auto& s = service();
    config().marketMode().set("Futures");
    await(s.connectFuturesKlineWs({}));
    // The fake sees the connection on its own turn of the event loop, so its side is waited for
    // before its log is read.
    ASSERT_TRUE(spinUntil([&] { return fake.market.connectionCount() == 1; }));
    EXPECT_EQ(fake.market.acceptedPaths(), QStringList{"/linear-swap-ws"});
    // A "subs" list sends each element, never the wrapper.
    bj::object combined;
    bj::array subs;
    subs.emplace_back(s.buildKlineSubscribe("15m", "1", "BTCUSDT"));
    subs.emplace_back(s.buildAggTradeSubscribe("2", "BTCUSDT"));
    combined["subs"] = std::move(subs);
    await(s.sendFuturesKline(Json(combined)));
    await(s.depthSubscribe("USDT", "btcusdt", "Futures"));
    // Three frames: two out of the combined list and one from the depth call, whose lower-case
    // symbol still gives the dashed topic and an upper-case id.
    ASSERT_TRUE(spinUntil([&] { return fake.market.subscriptions().size() == 3; }));
    QStringList topics;
    for (const auto& ev : fake.market.subscriptions())
        topics += ev.topics;
    EXPECT_EQ(topics, (QStringList{"market.BTC-USDT.kline.15min", "market.BTC-USDT.trade.detail",
                                   "market.BTC-USDT.depth.step0"}));
    EXPECT_NE(fake.market.subscriptions().last().raw.indexOf("depth_sub_BTCUSDT"), -1);
    // The gzip {"ping": n} gets {"pong": n}.
    fake.market.sendServerPing(1767582245000);
    ASSERT_TRUE(spinUntil([&] { return fake.market.pongsReceived() == 1; }));
    await(s.closeFuturesKlineWs());
    EXPECT_FALSE(s.futuresKlineStream());
}

TEST_F(HtxMarket, DetailTopicsGoInBurstsOfFortyEightyMsApart)
{
    ManualClock& clock = manualClock();
    std::vector<Json> rows;
    // 81 symbols make two full bursts of 40 and a last one of 1, so both a full and a partial
    // burst are covered.
    for (int i = 0; i < 81; ++i)
        rows.push_back(catalogueRow(QStringLiteral("S%1USDT").arg(i)));
    rows.push_back(catalogueRow(" s0usdt "));  // once only
    config().spotSymbolCatalog().assignAll(rows);
    await(service().connectMarketWs());
    auto sent = [&] { return fake.market.subscriptions().size(); };
    ASSERT_TRUE(spinUntil([&] { return sent() == 40; }));
    EXPECT_EQ(fake.market.subscriptions()[0].topics.first(), "market.s0usdt.detail");
    EXPECT_NE(fake.market.subscriptions()[0].raw.indexOf("\"htx_market_0\""), -1);
    clock.advance(79);
    // One ms before the pause ends the event loop gets a turn, so that a burst sent too early
    // would be seen by the count below.
    QCoreApplication::processEvents();
    EXPECT_EQ(sent(), 40u);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return sent() == 80; }));
    clock.advance(80);
    ASSERT_TRUE(spinUntil([&] { return sent() == 81; }));
    // The number in the message id runs on across the bursts, from 0 to 80, instead of starting
    // again with each one.
    EXPECT_NE(fake.market.subscriptions()[80].raw.indexOf("\"htx_market_80\""), -1);

    // Coin-margined swaps are not subscribed; a row without a mode is.
    fake.market.clearLogs();
    // The logs were cleared, so the count starts from zero again. The mode " coin " is still known
    // as coin-margined despite its blanks and lower case, which leaves three of the four rows.
    config().futuresSymbolCatalog().assignAll({catalogueRow("BTCUSD", " coin "), catalogueRow("ETHUSDT", "USDT"),
                                               catalogueRow("SOLUSDC", "USDC"), catalogueRow("XRPUSDT")});
    await(service().connectFuturesWs());
    ASSERT_TRUE(spinUntil([&] { return sent() == 3; }));
    QStringList topics;
    for (const auto& ev : fake.market.subscriptions())
        topics += ev.topics;
    EXPECT_EQ(topics, (QStringList{"market.ETH-USDT.detail", "market.SOL-USDC.detail", "market.XRP-USDT.detail"}));
}
