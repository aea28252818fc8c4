/*
 * Checks the rules that read, write, sort, merge and match order and position rows, without any
 * service. Most tests build rows from JSON text, pass them to one rule and compare selected
 * fields, often through a table of named cases. The merge tests go from joining two rows to the
 * per-exchange passes that use such joins over a whole list. Tests that compare translated labels
 * call useEnglish() first, because those labels depend on the current locale.
 */
#include "order_rows_fixtures.h"

#include <algorithm>
#include <cmath>

namespace morvi::order_test {
namespace {

using namespace OrderRowRules;

TEST(OrderRowsReading, NumbersAndNearEquality)
{
    // Text is read as a number with surrounding blanks ignored. Anything else falls back to 0, and
    // a boolean true is 0 as well, not 1.
    EXPECT_EQ(toDouble(Json("12.5")), 12.5);
    EXPECT_EQ(toDouble(Json(" 3 ")), 3.0);
    EXPECT_EQ(toDouble(Json("abc")), 0.0);
    EXPECT_EQ(toDouble(Json(true)), 0.0);
    EXPECT_EQ(toDouble(Json(nullptr)), 0.0);
    struct Case
    {
        double a, b;
        bool near;
    };
    // The tolerance grows with the size of the values: a gap of 0.00005 is near at 100, while a
    // gap of 0.00000002 is already too wide at 0. NaN is near nothing, itself included.
    const std::vector<Case> cases = {{100.0, 100.00005, true}, {100.0, 100.001, false}, {0.0, 5e-9, true},
                                     {0.0, 2e-8, false},      {NAN, NAN, false},        {-1.0, -1.0000005, true}};
    for (const auto& c : cases)
        EXPECT_EQ(isNearDouble(c.a, c.b), c.near) << c.a << " vs " << c.b;
}

// A text field holds the text's UTF-8; a key the row has keeps its place.
TEST(OrderRowsWriting, SetTextWritesUtf8InPlace)
{
    const struct
    {
        QString text;
        std::string utf8;
    } cases[] = {{"ByBit", "ByBit"}, {"", ""}, {QString::fromUtf8("账户 1"), "账户 1"}, {QString::fromUtf8("é"), "é"}};
    for (const auto& c : cases) {
        // The account starts as a number in the middle of the row, so the write has to change its
        // type without moving it. The platform is a new key and therefore goes to the end.
        Row row = R(R"({"symbol":"BTCUSDT","account":7,"qty":1})");
        setText(row, "account", c.text);
        setText(row, "platform", c.text);
        EXPECT_EQ(std::string(row.at("account").as_string()), c.utf8);
        EXPECT_EQ(std::string(row.at("platform").as_string()), c.utf8);
        std::vector<std::string> keys;
        for (const auto& kv : row)
            keys.emplace_back(kv.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "account", "qty", "platform"}));
    }
}

TEST(OrderRowsTime, ParseTimeToInt)
{
    struct Case
    {
        const char* name;
        Json v;
        std::int64_t expected;
    };
    // Numbers below 100000000000 count as seconds and are multiplied by 1000; from that limit on
    // they are taken as milliseconds. The fraction is cut before scaling, so 1700000000.9 gives
    // 1700000000000 and not 1700000000900. A negative number is returned unscaled, and unreadable
    // text gives 0.
    const std::vector<Case> cases = {
        {"millis", Json(1700000000000LL), 1700000000000LL},
        {"millis text", Json("1700000000000"), 1700000000000LL},
        {"seconds", Json(1700000000LL), 1700000000000LL},
        {"fraction truncated", Json(1700000000.9), 1700000000000LL},
        {"just below limit", Json(99999999999LL), 99999999999000LL},
        {"at limit", Json(100000000000LL), 100000000000LL},
        {"negative", Json(-5), -5},
        {"iso utc", Json("2023-11-14T22:13:20Z"), 1700000000000LL},
        {"iso utc millis", Json("2023-11-14T22:13:20.250Z"), 1700000000250LL},
        {"blank", Json("  "), 0},
        {"junk", Json("soon"), 0},
        {"null", Json(nullptr), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseTimeToInt(c.v), c.expected) << c.name;
    // An empty openTime still counts as the row's time and gives 0, whereas a null one is passed
    // over in favour of time, which is then scaled from seconds.
    EXPECT_EQ(resolveTimeValue(R(R"({"openTime":"","time":1700000000000})")), 0);
    EXPECT_EQ(resolveTimeValue(R(R"({"openTime":null,"time":1700000000})")), 1700000000000LL);
}

TEST(OrderRowsTime, SortIsStableAndNewestFirst)
{
    // Rows a and c share time 1 and must keep their input order behind b. Row d has no time and
    // sorts last.
    const Rows sorted = sortByTimeDesc(RS({R"({"id":"a","time":1})", R"({"id":"b","time":3})", R"({"id":"c","time":1})",
                                           R"({"id":"d"})"}));
    std::string ids;
    for (const auto& r : sorted)
        ids += S(text(r, "id"));
    EXPECT_EQ(ids, "bacd");
    // Case is ignored but blanks are not: "new" and "New" are dropped, while "NEW " stays along
    // with the filled row and the one without a status.
    const Rows kept = filterHistoryOrders(
        RS({R"({"status":"new"})", R"({"status":"NEW "})", R"({"status":"FILLED"})", R"({})", R"({"status":"New"})"}));
    EXPECT_EQ(kept.size(), 3u);
}

TEST(OrderRowsMerge, PreferRich)
{
    useEnglish();
    const Row local = R(R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"7","takeProfitPrice":105,"triggerPrice":90,"typeLabel":"Take profit limit","isAlgo":true})");
    // The blank id, both forms of zero and the false flag must not wipe what the local row holds.
    // The plain "Limit" label must not replace the more specific one either, but the status, which
    // only this row has, is taken over.
    const Row incoming = R(R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"","takeProfitPrice":0,"triggerPrice":"0","typeLabel":"Limit","isAlgo":false,"status":"NEW"})");
    const Row merged = mergeOrderRowsPreferRich(local, incoming);
    EXPECT_EQ(S(text(merged, "orderId")), "7");
    EXPECT_EQ(num(merged, "takeProfitPrice"), 105.0);
    // Neither input has tpTriggerPx; the merge fills it from the take-profit price it kept.
    EXPECT_EQ(num(merged, "tpTriggerPx"), 105.0);
    EXPECT_EQ(num(merged, "triggerPrice"), 90.0);
    EXPECT_EQ(S(text(merged, "typeLabel")), "Take profit limit");
    EXPECT_TRUE(isTrue(merged, "isAlgo"));
    EXPECT_EQ(S(text(merged, "status")), "NEW");

    // The callback can accept a cleared price. It returns true for the take-profit side here, so
    // the incoming 0 replaces 105.
    const Row clearedTp = mergeOrderRowsPreferRich(local, incoming, [](bool tp, const Row&) { return tp; });
    EXPECT_EQ(num(clearedTp, "takeProfitPrice"), 0.0);

    // A label other than the plain limit one does replace the held label.
    const Row otherLabel = mergeOrderRowsPreferRich(local, R(R"({"typeLabel":"Iceberg"})"));
    EXPECT_EQ(S(text(otherLabel, "typeLabel")), "Iceberg");

    // A local amend that brings a new client id but no exchange id is the exception to keeping
    // held ids: the old orderId "1" must go, since it belongs to the order being replaced.
    const Row amend = mergeOrderRowsPreferRich(
        R(R"({"platform":"Bitget","orderId":"1","clientOrderId":"old"})"),
        R(R"({"platform":"Bitget","__localOptimisticAmend":true,"__localNewClientOid":"new","clientOrderId":"new"})"));
    EXPECT_EQ(S(text(amend, "orderId")), "");
    EXPECT_EQ(S(text(amend, "clientOrderId")), "new");

    // An incoming id whose text is blank keeps the held one; any other value, a number or a flag
    // included, is written. Blanks outside ASCII count as blank too.
    struct IdCase
    {
        const char* incoming;
        const char* merged;
    };
    const std::vector<IdCase> ids = {
        {R"("")", "7"},            {R"("  \t\r\n")", "7"}, {R"("\u3000\u00a0")", "7"}, {R"(null)", "7"},
        {R"({})", "7"},            {R"([1])", "7"},        {R"(" 8 ")", " 8 "},        {R"("\u3000x")", "\u3000x"},
        {R"("\u00e9")", "\u00e9"}, {R"(0)", "0"},          {R"(false)", "false"},      {R"(2.5)", "2.5"},
    };
    for (const IdCase& c : ids) {
        const Row in = R(QStringLiteral(R"({"orderId":%1})").arg(QString::fromUtf8(c.incoming)).toStdString());
        const Row out = mergeOrderRowsPreferRich(R(R"({"orderId":"7"})"), in);
        EXPECT_EQ(S(text(out, "orderId")), c.merged) << c.incoming;
    }
}

TEST(OrderRowsMerge, DeduplicationPasses)
{
    const Rows one = RS({R"({"platform":"HTX","symbol":"X"})"});
    EXPECT_EQ(deduplicateHtxOrders(one).size(), 1u);

    // The third row has no id but agrees with the first in symbol, side, type, quantity and price,
    // and is two seconds later, so the two are merged. The result stays in the first row's place
    // with its id and the newer status. The Binance row is left alone although it has the same id.
    const Rows htx = deduplicateHtxOrders(RS({
        R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"1","side":"BUY","type":"LIMIT","qty":1,"price":100,"time":1700000000000})",
        R"({"platform":"Binance","symbol":"BTC-USDT","orderId":"1"})",
        R"({"platform":"HTX","symbol":"BTC-USDT","side":"BUY","type":"LIMIT","qty":1,"price":100,"time":1700000002000,"status":"x"})",
    }));
    ASSERT_EQ(htx.size(), 2u);
    EXPECT_EQ(S(text(htx[0], "status")), "x");
    EXPECT_EQ(S(text(htx[0], "orderId")), "1");

    // The ids match across the field names ordId and orderId, and the symbols match despite the
    // hyphen. The ByBit row with id 5 must survive, because this pass only joins OKX rows.
    const Rows okx = deduplicateOkxOrders(RS({
        R"({"platform":"OKX","symbol":"BTC-USDT","ordId":"5"})",
        R"({"platform":"ByBit","symbol":"BTC-USDT","orderId":"5"})",
        R"({"platform":"OKX","symbol":"BTCUSDT","orderId":"5","state":"live"})",
    }));
    ASSERT_EQ(okx.size(), 2u);
    EXPECT_EQ(S(text(okx[0], "state")), "live");
    EXPECT_EQ(S(platformOf(okx[1])), "BYBIT");

    // The optimistic row has no id and is paired with the exchange row by symbol, price and
    // quantity. Its marker must not survive the merge, or the confirmed order would still look
    // like a pending amend.
    const Rows bitget = deduplicateBitgetOrders(RS({
        R"({"platform":"Bitget","symbol":"BTCUSDT","__localOptimisticAmend":true,"price":100,"qty":1})",
        R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"9","price":100,"qty":1})",
    }));
    ASSERT_EQ(bitget.size(), 1u);
    EXPECT_FALSE(present(bitget[0], "__localOptimisticAmend"));
}

// The OKX pass finds candidates through an index; what it keeps must be what a scan of every kept row
// keeps, also when merges add ids to a kept row and algo legs share a group key.
TEST(OrderRowsMerge, OkxIndexedPassKeepsWhatAPlainScanKeeps)
{
    // The reference takes each row in input order and merges it into the first kept row with the
    // same identity. The merged row is written back, so ids it gains can match later rows.
    auto plainScan = [](Rows rows) {
        Rows kept;
        for (auto& row : rows) {
            auto hit = std::find_if(kept.begin(), kept.end(), [&](const Row& k) { return isSameOkxOrderIdentity(k, row); });
            if (hit != kept.end())
                *hit = mergeOrderRowsPreferRich(*hit, row);
            else
                kept.push_back(row);
        }
        return kept;
    };
    // A fixed seed makes every run produce the same rows. The unsigned arithmetic wraps by
    // definition, and the shift drops the low bits, which repeat quickly in this kind of
    // generator. Each call advances the state, so adding or moving a draw changes all rows after
    // it.
    std::uint32_t state = 7;
    auto next = [&](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Rows rows;
        for (int i = 0; i < 60; ++i) {
            Row r;
            r["platform"] = next(8) == 0 ? "Bybit" : "OKX";
            r["symbol"] = next(2) ? "BTC-USDT" : "ETH-USDT";
            // Ids come from small ranges, for instance 25 values over 60 rows, so collisions are
            // frequent. Rows may carry several ids or none, which lets one row link two others.
            if (next(2))
                r["ordId"] = std::to_string(next(25));
            if (next(3) == 0)
                r["clOrdId"] = "c" + std::to_string(next(25));
            if (next(5) == 0)
                r["algoId"] = "a" + std::to_string(next(10));
            if (next(6) == 0)
                r["clientOrderId"] = "qv_otsl_" + std::to_string(next(4)) + "_" + std::to_string(next(3));
            // A distinct state per row makes the comparison show which row was merged last, not
            // only how many were kept.
            r["state"] = "s" + std::to_string(i);
            rows.push_back(std::move(r));
        }
        const Rows fast = deduplicateOkxOrders(rows);
        const Rows reference = plainScan(rows);
        // Stops on a size mismatch, since the loop below indexes both lists with the same counter.
        ASSERT_EQ(fast.size(), reference.size());
        for (std::size_t i = 0; i < fast.size(); ++i)
            EXPECT_EQ(fast[i], reference[i]) << i;
    }
}

TEST(OrderRowsMerge, BinanceSpotTriggerGroups)
{
    const std::string plain = R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"p","type":"LIMIT"})";
    const std::string oldRow = R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1","type":"STOP_LOSS_LIMIT","side":"SELL","qty":1,"price":90,"time":1700000000000})";
    const std::string resubmit = R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"2","type":"STOP_LOSS_LIMIT","side":"SELL","qty":1,"price":90,"__preserveDuringTradeLineResubmit":true,"time":1700000001000})";
    // Both input orders must give the same answer: the row without the resubmit marker wins, even
    // though the marked one is a second newer. The survivor follows the plain limit order, even
    // when it came first in the input.
    for (const auto& order : {std::vector<std::string>{oldRow, resubmit}, std::vector<std::string>{resubmit, oldRow}}) {
        const Rows out = deduplicateBinanceSpotTriggerOpenOrders(RS({order[0], plain, order[1]}));
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(S(text(out[0], "orderId")), "p");
        EXPECT_EQ(S(text(out[1], "orderId")), "1");
    }
    // A locally submitted row without an exchange id fills the same slot as the exchange order,
    // and the single row left must carry its client id.
    const std::string optimistic = R"({"platform":"Binance","symbol":"BTCUSDT","clientOrderId":"c9","type":"STOP_LOSS_LIMIT","side":"SELL","qty":1,"price":90,"__localOptimisticSubmit":true,"time":1700000000000})";
    const Rows won = deduplicateBinanceSpotTriggerOpenOrders(RS({optimistic, oldRow}));
    ASSERT_EQ(won.size(), 1u);
    EXPECT_EQ(S(text(won[0], "clientOrderId")), "c9");

    // Two exchange orders that only share the slot stay two orders.
    const std::string twin = R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"3","type":"STOP_LOSS_LIMIT","side":"SELL","qty":1,"price":90})";
    // Ids 1 and 3 differ and neither row carries a local marker, so nothing allows them to be
    // joined.
    EXPECT_EQ(deduplicateBinanceSpotTriggerOpenOrders(RS({oldRow, twin})).size(), 2u);
}

TEST(OrderRowsPositions, SlotsAndMerge)
{
    struct Case
    {
        const char* name;
        std::string a, b;
        bool same;
    };
    // A slot is made of the symbol without separators, the direction and the product type. BOTH
    // matches LONG only on ByBit, and not when the row's own side says SELL. The margin type
    // separates slots only on HTX, where a missing one reads as cross; letter case and blanks in
    // it are ignored.
    const std::vector<Case> cases = {
        {"bybit one-way", R"({"platform":"ByBit","symbol":"BTCUSDT","positionSide":"BOTH"})",
         R"({"platform":"ByBit","symbol":"BTCUSDT","positionSide":"LONG"})", true},
        {"one-way elsewhere", R"({"platform":"OKX","symbol":"BTCUSDT","positionSide":"BOTH"})",
         R"({"platform":"OKX","symbol":"BTCUSDT","positionSide":"LONG"})", false},
        {"bybit both with sell side", R"({"platform":"ByBit","symbol":"BTCUSDT","positionSide":"BOTH","side":"SELL"})",
         R"({"platform":"ByBit","symbol":"BTCUSDT","positionSide":"LONG"})", false},
        {"product differs", R"({"symbol":"BTCUSDT","positionSide":"LONG","productType":"USDT-FUTURES"})",
         R"({"symbol":"BTCUSDT","positionSide":"LONG","productType":"COIN-FUTURES"})", false},
        {"side long text", R"({"symbol":"BTC-USDT","side":"LONG"})", R"({"symbol":"BTCUSDT","positionSide":"BUY"})", true},
        {"htx cross and isolated", R"({"platform":"HTX","symbol":"BTC-USDT","positionSide":"LONG","marginType":"CROSS"})",
         R"({"platform":"HTX","symbol":"BTC-USDT","positionSide":"LONG","marginType":"isolated"})", false},
        {"htx isolated twice", R"({"platform":"HTX","symbol":"BTC-USDT","positionSide":"LONG","marginType":"ISOLATED"})",
         R"({"platform":"HTX","symbol":"BTC-USDT","positionSide":"LONG","marginType":" isolated "})", true},
        {"htx row without margin is cross", R"({"platform":"HTX","symbol":"BTC-USDT","positionSide":"LONG"})",
         R"({"platform":"HTX","symbol":"BTC-USDT","positionSide":"LONG","marginType":"CROSS"})", true},
        {"one margin per symbol elsewhere", R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","marginType":"cross"})",
         R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","marginType":"isolated"})", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSameFuturesPositionSlot(R(c.a), R(c.b)), c.same) << c.name;

    const Row optimistic = R(R"({"platform":"ByBit","symbol":"BTCUSDT","positionSide":"LONG","side":"BUY","qty":1,"__optimisticPosition":true,"__optimisticPositionAt":1700000000000})");
    // The real row replaces the quantity and removes the optimistic marker. It has BOTH and no
    // side, so the direction is carried over from the optimistic row.
    const Row real = R(R"({"platform":"ByBit","symbol":"BTCUSDT","positionSide":"BOTH","qty":2,"openAvgPrice":100})");
    const Row merged = mergeFuturesPositionRowsPreferReal(optimistic, real);
    EXPECT_EQ(num(merged, "qty"), 2.0);
    EXPECT_FALSE(present(merged, "__optimisticPosition"));
    EXPECT_EQ(S(text(merged, "positionSide")), "LONG");
    EXPECT_EQ(S(text(merged, "side")), "BUY");
    // Here the real row states an opposite side, so the held LONG must not be copied onto it.
    const Row realSell = R(R"({"platform":"ByBit","symbol":"BTCUSDT","positionSide":"BOTH","side":"SELL","qty":2})");
    EXPECT_EQ(S(text(mergeFuturesPositionRowsPreferReal(optimistic, realSell), "positionSide")), "BOTH");

    // RS takes text, so the row is written back to JSON first. The same BOTH and LONG pair
    // collapses to one row on ByBit and stays two on OKX.
    EXPECT_EQ(deduplicateFuturesPositionRows(RS({S(QString::fromStdString(writeJson(real))), R"({"platform":"ByBit","symbol":"BTCUSDT","positionSide":"LONG","qty":2})"})).size(), 1u);
    EXPECT_EQ(deduplicateFuturesPositionRows(RS({R"({"platform":"OKX","symbol":"BTCUSDT","positionSide":"BOTH"})", R"({"platform":"OKX","symbol":"BTCUSDT","positionSide":"LONG"})"})).size(), 2u);

    // BOTH gives no direction, so the side is used in the key instead.
    EXPECT_EQ(S(resolvePositionAudioKey(R(R"({"symbol":"btc-usdt","positionSide":"BOTH","side":"sell","mode":"usdt"})"))),
              "BTCUSDT|SELL|USDT");
    // The account is trimmed, the symbol normalised and "sell" read as SHORT. In the same argument
    // "LONG" is not accepted and gives an empty key.
    EXPECT_EQ(S(resolveRecentFuturesPositionCloseKey(" acc ", "", "sell", "btc-usdt")), "acc|BTCUSDT|SHORT");
    EXPECT_EQ(S(resolveRecentFuturesPositionCloseKey("acc", "", "LONG", "BTCUSDT")), "");
}

TEST(OrderRowsEnrichment, SpotTradesTakeOrderMeta)
{
    useEnglish();
    // The price of 0 counts as missing, so trades that match this order get the average price of
    // 101.5 instead.
    const Rows history = RS({R"({"symbol":"BTC-USDT","orderId":"1","price":0,"avgPrice":101.5,"side":"BUY","type":"LIMIT","executedQty":"0.5"})"});
    const Rows open = RS({R"({"symbol":"btc/usdt","clientOrderId":"c2","orderId":"2","side":"BUY","type":"MARKET","typeLabel":"Mkt"})",
                          R"({"symbol":"BTCUSDT","orderId":"1","clientOrderId":"c1","side":"SELL"})"});
    // Each trade covers one path: filling blanks by order id, where "0" and "--" count as blank;
    // matching by client id while keeping its own side; no matching order; no symbol; and two type
    // labels. A trade without a match still gets a label from its own type, and a type without a
    // translation is shown as it is.
    const Rows trades = RS({
        R"({"symbol":"BTCUSDT","orderId":"1","price":"0","side":"--"})",
        R"({"symbol":"BTCUSDT","clientOrderId":"c1","side":"sell"})",
        R"({"symbol":"BTCUSDT","orderId":"404","type":"limit"})",
        R"({"symbol":"","orderId":"1"})",
        R"({"symbol":"BTCUSDT","orderId":"9","type":"TAKE_PROFIT_LIMIT"})",
        R"({"symbol":"BTCUSDT","orderId":"9","type":"STOP_MARKET"})",
    });
    const Rows out = enrichSpotTradeRowsWithOrderMeta(history, trades, open);
    ASSERT_EQ(out.size(), trades.size());
    EXPECT_EQ(num(out[0], "price"), 101.5);
    EXPECT_EQ(S(text(out[0], "side")), "SELL");  // the open order's value wins over the history row
    EXPECT_EQ(num(out[0], "qty"), 0.5);
    EXPECT_EQ(S(text(out[1], "side")), "sell");
    EXPECT_EQ(S(text(out[2], "typeLabel")), "Limit");
    EXPECT_EQ(out[3], trades[3]);
    EXPECT_EQ(S(text(out[4], "typeLabel")), "Limit Take Profit");
    EXPECT_EQ(S(text(out[5], "typeLabel")), "STOP_MARKET");

    // With no orders at all the trades come back untouched, so even the "limit" trade gets no
    // label.
    EXPECT_EQ(enrichSpotTradeRowsWithOrderMeta({}, trades, {}), trades);
}

TEST(OrderRowsCancel, ReplyReading)
{
    struct Case
    {
        std::string reply;
        bool confirmed;
    };
    // Only an explicit success confirms a cancel: true, 1 or the text "true" in any case with
    // blanks around it. A missing flag, an order id alone or another word such as "yes" does not.
    const std::vector<Case> cases = {{R"({})", false},
                                     {R"({"success":false})", false},
                                     {R"({"success":"0"})", false},
                                     {R"({"success":" False "})", false},
                                     {R"({"success":true})", true},
                                     {R"({"success":" TRUE "})", true},
                                     {R"({"success":1})", true},
                                     {R"({"orderId":"1"})", false},
                                     {R"({"success":"yes"})", false}};
    for (const auto& c : cases)
        EXPECT_EQ(isCancelReplyConfirmed(R(c.reply)), c.confirmed) << c.reply;
    // The id is also looked up inside a nested result, and a number is returned as text. For spot,
    // ordId is preferred over id.
    EXPECT_EQ(S(resolveFuturesCancelExchangeId(R(R"({"result":{"algoId":5}})"))), "5");
    EXPECT_EQ(S(resolveSpotCancelExchangeId(R(R"({"ordId":"o","id":"x"})"))), "o");

    // The explicit list flag is required; a group key of the right shape is not enough. Passing
    // true as the first argument rules the list cancel out.
    const Row listRow = R(R"({"binanceSpotOrderList":true,"groupKey":"binance:spot:list:123"})");
    EXPECT_TRUE(shouldCancelBinanceSpotOrderList(false, listRow, "BINANCE"));
    EXPECT_FALSE(shouldCancelBinanceSpotOrderList(true, listRow, "BINANCE"));
    EXPECT_FALSE(shouldCancelBinanceSpotOrderList(false, R(R"({"groupKey":"binance:spot:list:123"})"), "BINANCE"));
    // The base id comes from the client id without its "_tp" ending, or from the last part of the
    // group key.
    EXPECT_EQ(S(resolveBinanceSpotOrderListBaseGroupIdForCancel(R(R"({"clientOrderId":"grp_tp"})"))), "grp");
    EXPECT_EQ(S(resolveBinanceSpotOrderListBaseGroupIdForCancel(listRow)), "123");
}

TEST(OrderRowsCancel, CanceledTradeLineOverrideKeysUseTheDisplayLabel)
{
    useEnglish();
    // The label becomes part of the key, so the key changes with the locale and the label must be
    // built exactly as it is displayed.
    const QString label = formatTradeLineDisplayLabel(lookUpText("limit_order_label"), sideTagDisplayText("LONG"));
    EXPECT_EQ(S(label), "Limit order(Long)");
    // A reduce-only sell on Binance closes a long and is tagged LONG, while the same fields on HTX
    // give SHORT.
    EXPECT_EQ(S(resolveSideTagValue(R(R"({"platform":"Binance","side":"SELL","reduceOnly":true})"))), "LONG");
    EXPECT_EQ(S(resolveSideTagValue(R(R"({"platform":"HTX","side":"SELL","reduceOnly":true})"))), "SHORT");
    // The market is upper-cased, "usdt-futures" shortened to USDT and the symbol stripped of its
    // hyphen before the parts are joined. The call with an empty symbol gives an empty key.
    EXPECT_EQ(S(resolveCanceledTradeLineOverrideKey("acc", label, "limitOrder", "futures", "usdt-futures", "btc-usdt")),
              "acc::FUTURES::USDT::BTCUSDT::QixTradeLineType.limitOrder::Limit order(Long)");
    EXPECT_EQ(S(resolveCanceledTradeLineOverrideKey("acc", label, "limitOrder", "spot", "x", "")), "");
}

} // namespace
} // namespace morvi::order_test
