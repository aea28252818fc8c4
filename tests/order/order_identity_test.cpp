/*
 * Pins down when two order rows count as one order and which text keys a row yields. The rows are
 * JSON that R turns into Row values; they go straight into the rule functions, with no service or
 * exchange taking part. The tests build up from the key made of a row's ids and the exchange named
 * by its platform text, through matches by id, to looser matches by terms and time, and then to
 * group, cue and lifecycle keys. The last test combines the matches by looking incoming rows up in
 * a stored list.
 */
#include "common/services/order/order_row_exchange.h"
#include "order_rows_fixtures.h"

namespace morvi::order_test {
namespace {

using namespace OrderRowRules;

// The key is the upper-cased symbol, a bar and the first id the row's exchange accepts. An empty
// id falls through: the OKX row with orderId "" also passes over planId P7, which counts for
// Bitget, and ends on BTCUSDT|C1. With nothing usable the key is the bare symbol.
TEST(OrderIdentity, OrderKeyForms)
{
    struct Case
    {
        const char* name;
        std::string row;
        std::string key;
        bool identified;  // the key carries an id or a group: identifiedOrderKey gives it, else nothing
    };
    // A single space is an id here, giving "BTCUSDT| ", while isSameBybitOrderIdentity refuses a
    // blank one. The group: prefix keeps a group g1 from reading like an order id g1.
    const std::vector<Case> cases = {
        {"order id first", R"({"platform":"Binance","symbol":"btcusdt","orderId":123456,"clientOrderId":"c1"})",
         "BTCUSDT|123456", true},
        {"bitget plan id", R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"","planId":"P7"})", "BTCUSDT|P7", true},
        {"padded platform name", R"({"platform":" bitget ","symbol":"BTCUSDT","planId":"P7"})", "BTCUSDT|P7", true},
        {"plan id ignored off bitget", R"({"platform":"OKX","symbol":"BTCUSDT","orderId":"","planId":"P7","clientOrderId":"C1"})",
         "BTCUSDT|C1", true},
        {"blank id is an id here", R"({"platform":"Binance","symbol":"BTCUSDT","orderId":" "})", "BTCUSDT| ", true},
        {"bybit link id", R"({"platform":"ByBit","symbol":"BTCUSDT","orderLinkId":"L1"})", "BTCUSDT|L1", true},
        {"link id ignored off bybit", R"({"platform":"OKX","symbol":"BTCUSDT","orderLinkId":"L1"})", "BTCUSDT", false},
        {"okx group", R"({"platform":"OKX","symbol":"BTC-USDT","groupKey":"g1"})", "BTC-USDT|group:g1", true},
        {"group ignored off okx", R"({"platform":"Binance","symbol":"BTCUSDT","groupKey":"g1"})", "BTCUSDT", false},
        {"no id", R"({"platform":"Binance","symbol":"BTCUSDT"})", "BTCUSDT", false},
    };
    for (const auto& c : cases) {
        const Row row = R(c.row);
        EXPECT_EQ(S(resolveOrderKey(row)), c.key) << c.name;
        EXPECT_EQ(orderKeyHasIdentity(row), c.identified) << c.name;
        // Where the key is only the symbol, this function gives empty text, so that unrelated rows
        // of one symbol do not share an identified key.
        EXPECT_EQ(S(identifiedOrderKey(row)), c.identified ? c.key : "") << c.name;
    }
}

// The exchange a row's platform text names: blanks and letter case aside, the way isPlatform reads it,
// a text that is not plain ASCII the slow way.
TEST(OrderIdentity, PlatformTextFindsItsExchange)
{
    struct Case
    {
        const char* name;
        std::string row;
        const char* key;  // nullptr: no exchange
    };
    const std::vector<Case> cases = {
        {"as written", R"({"platform":"BINANCE"})", "BINANCE"},
        {"mixed case", R"({"platform":"ByBit"})", "BYBIT"},
        {"blanks around", R"({"platform":" \tokx\n"})", "OKX"},
        {"short name last", R"({"platform":"htx"})", "HTX"},
        {"longer than a key", R"({"platform":"BITGETX"})", nullptr},
        {"prefix of a key", R"({"platform":"BINANC"})", nullptr},
        {"blank inside", R"({"platform":"BIN ANCE"})", nullptr},
        {"longer than any key", R"({"platform":"BINANCEBINANCEBINANCE"})", nullptr},
        {"upper-cases to a key", R"({"platform":"b\u0131nance"})", "BINANCE"},
        {"wide letters", R"({"platform":"\uff28\uff34\uff38"})", nullptr},
        {"empty", R"({"platform":""})", nullptr},
        {"not a text", R"({"platform":7})", nullptr},
        {"no platform", R"({"symbol":"BTCUSDT"})", nullptr},
    };
    for (const auto& c : cases) {
        const Row row = R(c.row);
        const OrderRowExchange* exchange = orderRowExchangeOf(row);
        // Stops the test when an exchange is found for a row that names none; going on would
        // compare its key with a null pointer.
        ASSERT_EQ(exchange != nullptr, c.key != nullptr) << c.name;
        if (!exchange)
            continue;
        EXPECT_EQ(exchange->platformKey(), c.key) << c.name;
        EXPECT_TRUE(isPlatform(row, exchange->platformKey())) << c.name;
        // Compares addresses: both lookups have to return the same object, not merely an equal
        // one.
        EXPECT_EQ(orderRowExchange(platformOf(row)), exchange) << c.name;
    }
}

TEST(OrderIdentity, RowsWithoutIdsNeverMatch)
{
    const Row a = R(R"({"platform":"Binance","symbol":"BTCUSDT","price":100})");
    const Row b = R(R"({"platform":"Binance","symbol":"BTCUSDT","price":90})");
    // Both rows resolve to BTCUSDT, though one has price 100 and the other 90. Comparing resolved
    // keys alone would merge them, so the two checks below must also ask whether the key carries
    // an id.
    EXPECT_EQ(resolveOrderKey(a), resolveOrderKey(b));
    EXPECT_FALSE(sameOrderKey(a, b));
    EXPECT_FALSE(isSameOrder(a, b));
    const Row c = R(R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1"})");
    EXPECT_TRUE(sameOrderKey(c, R(R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1","status":"FILLED"})")));
}

TEST(OrderIdentity, PerExchangeTests)
{
    using Test = bool (*)(const Row&, const Row&);
    struct Case
    {
        const char* name;
        Test test;
        std::string a, b;
        bool same;
    };
    // Each exchange compares symbols by its own rule: ByBit takes BTC-USDT and BTCUSDT as one, OKX
    // even BTC-USDT-SWAP and BTCUSDT, while HTX ignores letter case but refuses BTC-USDT against
    // BTCUSDT although both have order id 1. An OKX group joins the algo rows a1 and a2, but not
    // the plain orders 1 and 2. For Bitget, instId can take the place of symbol.
    const std::vector<Case> cases = {
        {"bybit id across keys", isSameBybitOrderIdentity, R"({"platform":"ByBit","symbol":"BTCUSDT","orderId":"A1"})",
         R"({"platform":"ByBit","symbol":"BTCUSDT","orderLinkId":"A1"})", true},
        {"bybit nothing shared", isSameBybitOrderIdentity, R"({"platform":"ByBit","symbol":"BTCUSDT","orderId":"A1"})",
         R"({"platform":"ByBit","symbol":"BTCUSDT","orderLinkId":"L9"})", false},
        {"bybit dashed symbol", isSameBybitOrderIdentity, R"({"platform":"ByBit","symbol":"BTC-USDT","orderId":"A1"})",
         R"({"platform":"ByBit","symbol":"BTCUSDT","orderId":"A1"})", true},
        {"bybit blank is no token", isSameBybitOrderIdentity, R"({"platform":"ByBit","symbol":"BTCUSDT","orderId":" "})",
         R"({"platform":"ByBit","symbol":"BTCUSDT","orderId":" "})", false},
        {"bybit other platform", isSameBybitOrderIdentity, R"({"platform":"OKX","symbol":"BTCUSDT","orderId":"A1"})",
         R"({"platform":"ByBit","symbol":"BTCUSDT","orderId":"A1"})", false},
        {"bitget new client id alias", isSameBitgetOrderIdentity,
         R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"1","__localNewClientOid":"n2"})",
         R"({"platform":"Bitget","instId":"BTCUSDT","clientOid":"n2"})", true},
        {"okx oco legs, one algo", isSameOkxOrderIdentity,
         R"({"platform":"OKX","symbol":"BTC-USDT-SWAP","algoId":"a1","groupKey":"g"})",
         R"({"platform":"OKX","symbol":"BTCUSDT","algoId":"a2","groupKey":"g"})", true},
        {"okx plain rows same group", isSameOkxOrderIdentity, R"({"platform":"OKX","symbol":"BTCUSDT","orderId":"1","groupKey":"g"})",
         R"({"platform":"OKX","symbol":"BTCUSDT","orderId":"2","groupKey":"g"})", false},
        {"htx shared client id", isSameHtxOrderIdentity,
         R"({"platform":"HTX","symbol":"btc-usdt","orderId":"1","clientOrderId":"c"})",
         R"({"platform":"HTX","symbol":"BTC-USDT","clientOrderId":"c"})", true},
        {"htx symbols not normalised", isSameHtxOrderIdentity, R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"1"})",
         R"({"platform":"HTX","symbol":"BTCUSDT","orderId":"1"})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.test(R(c.a), R(c.b)), c.same) << c.name;
        // Sameness has no direction; this catches a function that reads an alias from its first
        // argument only.
        EXPECT_EQ(c.test(R(c.b), R(c.a)), c.same) << c.name << " (swapped)";
    }
}

// Compares the terms of two rows when one has an order id and the other a client id, so the ids
// cannot be set against each other. A side, type, price or time that only one row gives does not
// count against a match.
TEST(OrderIdentity, HtxWeakSignatureWindowAndIds)
{
    const std::string a = R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"1","side":"buy","type":"limit","qty":1,"price":100,"time":1700000000000})";
    struct Case
    {
        const char* name;
        std::string b;
        bool same;
    };
    // The times 1700000003000 and 1700000000000 are 3000 ms apart and still match; 4000 ms do not.
    // Price 0 reads as not given and passes against 100, whereas 101 is a real difference. An
    // absent isAlgo counts as false, so it differs from true.
    const std::vector<Case> cases = {
        {"2 s apart", R"({"platform":"HTX","symbol":"BTC-USDT","clientOrderId":"c","side":"BUY","type":"LIMIT","qty":1,"price":100,"time":1700000002000})", true},
        {"3 s apart", R"({"platform":"HTX","symbol":"BTC-USDT","clientOrderId":"c","side":"BUY","qty":1,"time":1700000003000})", true},
        {"4 s apart", R"({"platform":"HTX","symbol":"BTC-USDT","clientOrderId":"c","side":"BUY","type":"LIMIT","qty":1,"price":100,"time":1700000004000})", false},
        {"price 0 does not count", R"({"platform":"HTX","symbol":"BTC-USDT","clientOrderId":"c","qty":1,"price":0})", true},
        {"other price", R"({"platform":"HTX","symbol":"BTC-USDT","clientOrderId":"c","qty":1,"price":101})", false},
        {"other order id", R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"2","qty":1,"price":100})", false},
        {"other side", R"({"platform":"HTX","symbol":"BTC-USDT","side":"sell","qty":1})", false},
        {"algo flag differs", R"({"platform":"HTX","symbol":"BTC-USDT","isAlgo":true,"qty":1})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSameHtxOrderByWeakSignature(R(a), R(c.b)), c.same) << c.name;
    // Both rows carry both ids and no side, quantity, price or time. The weak match answers no
    // even though the ids agree; matching by id belongs to isSameHtxOrderIdentity.
    const Row full1 = R(R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"1","clientOrderId":"c"})");
    const Row full2 = R(R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"1","clientOrderId":"c"})");
    EXPECT_FALSE(isSameHtxOrderByWeakSignature(full1, full2));
}

TEST(OrderIdentity, BitgetAmendSlotWindow)
{
    // The local row has no id, so a match can come only from the amend flag and the terms. With
    // the flag on neither row the answer is no, even for equal ids and prices, which confines this
    // loose match to local amends.
    const std::string local = R"({"platform":"Bitget","symbol":"BTCUSDT","__localOptimisticAmend":true,"side":"buy","type":"limit","price":100,"qty":1,"time":1700000000000})";
    struct Case
    {
        const char* name;
        std::string a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"59 s apart", local, R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"9","side":"BUY","type":"LIMIT","price":100,"qty":1,"time":1700000059000})", true},
        {"61 s apart", local, R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"9","side":"BUY","type":"LIMIT","price":100,"qty":1,"time":1700000061000})", false},
        {"other price", local, R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"9","price":101,"qty":1})", false},
        {"close flag differs", local, R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"9","reduceOnly":true})", false},
        {"neither flagged", R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"1","price":100})",
         R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"1","price":100})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSameBitgetOptimisticAmendSlot(R(c.a), R(c.b)), c.same) << c.name;
}

TEST(OrderIdentity, GroupKeysAndCancelPriority)
{
    struct Case
    {
        const char* name;
        std::string row;
        std::string futures, spot;
    };
    // A group key is the id without its leg: qv_otsl_1700_tp loses _tp and myOCO_12 loses _12,
    // while abc_12 has no OCO mark and yields nothing. Spot keys come out in lower case. A spot id
    // without a leg suffix does not end the search: qv_spot_tpsl_9 is passed over and orderLinkId
    // supplies qv_spot_tpsl_8.
    const std::vector<Case> cases = {
        {"explicit group", R"({"groupKey":"G","clientOrderId":"qv_otsl_1_tp"})", "G", ""},
        {"otsl leg", R"({"clientAlgoId":"qv_otsl_1700_tp"})", "qv_otsl_1700", ""},
        {"otsl via client order id", R"({"clientAlgoId":"","clientOrderId":"qv_otsl_1700_main"})", "qv_otsl_1700", ""},
        {"oco tail digits", R"({"clientOrderId":"myOCO_12"})", "myOCO", ""},
        {"plain id", R"({"clientOrderId":"abc_12"})", "", ""},
        {"spot tpsl main", R"({"clientOrderId":"QV_SPOT_TPSL_9_main"})", "", "qv_spot_tpsl_9"},
        {"spot tpsl without suffix goes on", R"({"clientOrderId":"qv_spot_tpsl_9","orderLinkId":"qv_spot_tpsl_8_sl"})", "",
         "qv_spot_tpsl_8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S(resolveOrderGroupKey(R(c.row))), c.futures) << c.name;
        EXPECT_EQ(S(resolveSpotOrderGroupKey(R(c.row))), c.spot) << c.name;
    }
    // Protective orders go first, and within each kind the given order holds: entry, tp, x, sl
    // becomes tp, sl, entry, x. The sl row has no type and is placed by its clientAlgoId.
    const Rows sorted = sortByCancelPriority(RS({R"({"orderId":"entry","type":"LIMIT"})", R"({"orderId":"tp","type":"TAKE_PROFIT_MARKET"})",
                                                 R"({"orderId":"x","type":"LIMIT"})", R"({"clientAlgoId":"sl"})"}));
    std::vector<std::string> order;
    for (const auto& r : sorted)
        order.push_back(S(firstNonEmptyTrimmed(r, {"orderId", "clientAlgoId"})));
    EXPECT_EQ(order, (std::vector<std::string>{"tp", "sl", "entry", "x"}));
}

TEST(OrderIdentity, LifecycleAndAudioKeys)
{
    const Row a = R(R"({"platform":"okx","symbol":"btc-usdt","orderId":"9","clientOrderId":"10","side":"buy","type":"limit"})");
    EXPECT_EQ(S(resolveOpenOrderAudioKey("acc", a)), "acc::OKX::BTCUSDT::10|9::BUY::LIMIT");
    // Each id gets a key of its own, so a row that knows only one of them still meets this one:
    // row b has just ordId 9 and an undashed symbol, yet shares the first key.
    const QStringList keys = resolveOpenOrderLifecycleKeys("acc", a);
    EXPECT_EQ(keys, (QStringList{"acc::OKX::BTCUSDT::oid::9::BUY::LIMIT", "acc::OKX::BTCUSDT::cid::10::BUY::LIMIT"}));
    const Row b = R(R"({"platform":"OKX","symbol":"BTCUSDT","ordId":"9","side":"BUY","type":"LIMIT"})");
    EXPECT_TRUE(resolveOpenOrderLifecycleKeys("acc", b).contains(keys.first()));
    EXPECT_TRUE(resolveOpenOrderLifecycleKeys("acc", R(R"({"platform":"OKX","orderId":"9"})")).isEmpty());
    EXPECT_TRUE(resolveOpenOrderLifecycleKeys("", a).isEmpty());
    const Row grouped = R(R"({"platform":"OKX","symbol":"BTCUSDT","groupKey":"g","side":"BUY","type":"LIMIT"})");
    EXPECT_EQ(resolveOpenOrderLifecycleKeys("acc", grouped), QStringList{"acc::OKX::BTCUSDT::gk::g::BUY::LIMIT"});
    // BOTH gives no direction, so the key uses side SELL instead. The true argument selects TP.
    // Without a symbol there is no cue key, even for a LONG position.
    EXPECT_EQ(S(resolvePendingPositionTpSlCueKey("acc", true, R(R"({"symbol":"BTCUSDT","positionSide":"BOTH","side":"SELL"})"))),
              "acc::BTCUSDT|SELL|::TP");
    EXPECT_EQ(S(resolvePendingPositionTpSlCueKey("acc", true, R(R"({"positionSide":"LONG"})"))), "");
    // Protected keys: the lifecycle keys with the leg, then the leg's cue key; without a symbol the cue key alone.
    EXPECT_EQ(resolveProtectedOrderTpSlKeys("acc", false, a),
              (QStringList{"acc::OKX::BTCUSDT::oid::9::BUY::LIMIT::SL", "acc::OKX::BTCUSDT::cid::10::BUY::LIMIT::SL",
                           "acc::OKX::BTCUSDT::10|9::BUY::LIMIT::SL"}));
    // The empty symbol keeps its place, hence the four colons between BINANCE and 9.
    EXPECT_EQ(resolveProtectedOrderTpSlKeys("acc", true, R(R"({"platform":"Binance","orderId":"9","side":"sell","type":"stop_market"})")),
              QStringList{"acc::BINANCE::::9::SELL::STOP_MARKET::TP"});
}

} // namespace
} // namespace morvi::order_test

namespace morvi::order_test {
namespace {

using namespace OrderRowRules;

TEST(OrderIdentity, StoredRowOfAnOrder)
{
    const Rows stored = RS({
        R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1"})",
        R"({"platform":"Binance","symbol":"BTCUSDT","clientOrderId":"c2"})",
        R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"3","clientOrderId":"h3"})",
        R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"4","__localOptimisticAmend":true,"price":100,"qty":1})",
        R"({"platform":"Binance","symbol":"ETHUSDT"})",
    });
    struct Case
    {
        const char* name;
        std::string incoming;
        std::optional<std::size_t> index;
    };
    // Order id 9 is stored nowhere, so the second case is found by client id c2, but c2 on ETHUSDT
    // is another order. The Bitget row has id 5 against the stored 4 and matches through the
    // stored amend flag with equal price and quantity. The last stored row equals the id-less
    // ETHUSDT one and is still not found.
    const std::vector<Case> cases = {
        {"order key", R"({"platform":"Binance","symbol":"btcusdt","orderId":"1"})", 0},
        {"client id gains an order id", R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"9","clientOrderId":"c2"})", 1},
        {"client id on another symbol", R"({"platform":"Binance","symbol":"ETHUSDT","clientOrderId":"c2"})", std::nullopt},
        {"htx client id", R"({"platform":"HTX","symbol":"BTC-USDT","clientOrderId":"h3"})", 2},
        {"bitget amend slot", R"({"platform":"Bitget","symbol":"BTCUSDT","orderId":"5","price":100,"qty":1})", 3},
        {"no ids never match", R"({"platform":"Binance","symbol":"ETHUSDT"})", std::nullopt},
        {"other exchange id", R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"2"})", std::nullopt},
    };
    // Built once for all lookups; find takes the list again, which is const here, so index and
    // rows stay in step.
    const OrderRowIndex index(stored);
    for (const auto& c : cases) {
        EXPECT_EQ(findSameOrder(stored, R(c.incoming)), c.index) << c.name;
        EXPECT_EQ(index.find(stored, R(c.incoming)), c.index) << c.name << " (index)";
    }
}

} // namespace
} // namespace morvi::order_test
