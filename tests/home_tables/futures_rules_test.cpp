/*
 * Feeds open futures orders, written as JSON text, to the rules that pick a row's sub-tab, keys,
 * quantity text and labels, and to the board that turns live rows into the displayed list. The
 * first half is mostly tables of cases, where one body runs per row and the case name becomes the
 * test name. The second half drives a FuturesOpenOrderBoard through assemble() and keeps the same
 * board across calls, because remembered places, reused runs and pending edits depend on what it
 * was given before. Incremental results are checked against a second board that is forced into
 * whole runs. Pending edits also need the manual clock: a reconcile is scheduled first and takes
 * effect when the frame is run.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "common/services/binance/binance_account_queries.h"
#include "common/services/bybit/bybit_account_rows.h"
#include "common/trading/futures_order_display_support.h"
#include "common/trading/home_tables/account_rows_source.h"
#include "common/trading/home_tables/futures_open_order_board.h"
#include "common/trading/home_tables/futures_open_order_rules.h"
#include "home_tables/home_tables_support.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

using namespace home_tables;

// One row and the sub-tab it belongs to. In these cases 0 takes ordinary orders, 1 take-profit and
// stop-loss rows, and 2 conditional or plan orders, with the exchange deciding the borderline
// ones.
struct TabCase
{
    // Used as the suffix of the generated test name, so it has to be unique within the suite and
    // made of letters, digits and underscores.
    const char* name;
    // JSON text, parsed when the test runs. The type of a value matters as well as its content: a
    // flag given as "true" in quotes is not the same input as the boolean.
    const char* row;
    int tab;
};

// HomeTablesTest already is a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class FuturesOpenOrderTypeTest : public HomeTablesTest, public ::testing::WithParamInterface<TabCase>
{
};

// The case name is streamed too, so a failure shows which exchange shape broke next to the two tab
// numbers.
TEST_P(FuturesOpenOrderTypeTest, PutsTheRowIntoItsSubTab)
{
    EXPECT_EQ(resolveFuturesOpenOrderType(row(GetParam().row)), GetParam().tab) << GetParam().name;
}

// The pairs mark the borders. A Binance reduceOnly of true gives 1, while the text "true" is
// ignored and gives 2; a trailing stop stays in 2 even when it reduces. A group with a LIMIT
// member goes to 0 whatever its first type is. An explicit OKX tab wins when it reads as a valid
// whole number: "1" overrides a trigger order, while 3 and "x1" fall back to the other fields.
// Bitget plan types are compared without spaces or case. A pending tab of 2 is kept, but 5 is out
// of range and the type decides.
INSTANTIATE_TEST_SUITE_P(
    FiveExchanges, FuturesOpenOrderTypeTest,
    ::testing::Values(
        TabCase{"binance_limit", R"({"platform":"BINANCE","type":"LIMIT","orderId":1,"price":"50000"})", 0},
        TabCase{"binance_algo_tp_close_position",
                R"({"platform":"binance","type":"TAKE_PROFIT_MARKET","isAlgo":true,"closePosition":true,"stopPrice":"70000"})", 2},
        TabCase{"binance_tp_reduce_only", R"({"platform":"BINANCE","type":"TAKE_PROFIT_MARKET","isAlgo":false,"reduceOnly":true})", 1},
        TabCase{"binance_tp_no_flags", R"({"platform":"BINANCE","type":"TAKE_PROFIT_MARKET"})", 2},
        TabCase{"binance_limit_plan", R"({"platform":"BINANCE","type":"LIMIT","isPlan":true})", 2},
        TabCase{"binance_reduce_only_text_flag_ignored", R"({"platform":"BINANCE","type":"STOP_MARKET","reduceOnly":"true"})", 2},
        TabCase{"binance_trailing", R"({"platform":"BINANCE","type":"TRAILING_STOP_MARKET","reduceOnly":true})", 2},
        TabCase{"binance_group_with_limit_member",
                R"({"platform":"BINANCE","type":"TAKE_PROFIT_MARKET","groupedOrders":[{"type":"LIMIT"},{"type":"TAKE_PROFIT_MARKET"},{"type":"STOP_MARKET"}]})", 0},
        TabCase{"binance_group_of_legs_only",
                R"({"platform":"BINANCE","type":"TAKE_PROFIT_MARKET","reduceOnly":true,"groupedOrders":[{"type":"TAKE_PROFIT_MARKET"},{"type":"STOP_MARKET"}]})", 1},
        TabCase{"bybit_plain", R"({"platform":"BYBIT","type":"Limit","orderLinkId":"x"})", 0},
        TabCase{"bybit_partial_tp_reduce", R"({"platform":"BYBIT","isPlan":true,"planType":"PartialTakeProfit","reduceOnly":true})", 1},
        TabCase{"bybit_partial_tp_open", R"({"platform":"BYBIT","isPlan":true,"planType":"PartialTakeProfit"})", 2},
        TabCase{"bybit_plan_other", R"({"platform":"BYBIT","isPlan":true,"planType":"Conditional"})", 2},
        TabCase{"okx_explicit_text_1", R"({"platform":"OKX","okxOpenOrderTypeTab":"1","type":"limit","algoOrdType":"trigger"})", 1},
        TabCase{"okx_explicit_3_ignored", R"({"platform":"OKX","okxOpenOrderTypeTab":3,"algoId":"A","algoOrdType":"trigger"})", 2},
        TabCase{"okx_explicit_not_whole_ignored", R"({"platform":"OKX","okxOpenOrderTypeTab":"x1","type":"limit"})", 0},
        TabCase{"okx_conditional_algo", R"({"platform":"OKX","algoId":"A1","algoOrdType":"conditional"})", 1},
        TabCase{"okx_trigger_algo", R"({"platform":"OKX","algoId":"A1","algoOrdType":"trigger"})", 2},
        TabCase{"okx_ordinary", R"({"platform":"OKX","ordId":"7","type":"limit","typeLabel":"Limit order"})", 0},
        TabCase{"okx_tp_label_current_language", R"({"platform":"OKX","type":"limit","typeLabel":"Take profit"})", 1},
        TabCase{"okx_tp_label_other_language", R"({"platform":"OKX","type":"limit","typeLabel":"止盈"})", 0},
        TabCase{"okx_algo_unknown_token", R"({"platform":"OKX","algoClOrdId":"c1","algoOrdType":"zzz"})", 2},
        TabCase{"bitget_ptp_spaces", R"({"platform":"BITGET","isPlan":true,"planType":"  PtP "})", 1},
        TabCase{"bitget_ptp_no_flags", R"({"platform":"BITGET","planType":"ptp"})", 0},
        TabCase{"bitget_raw_track", R"({"platform":"BITGET","isAlgo":true,"planType":"x","rawPlanType":"track_plan"})", 2},
        TabCase{"bitget_tpsl_reduce", R"({"platform":"BITGET","isPlan":true,"type":"STOP_MARKET","reduceOnly":true})", 1},
        TabCase{"htx_plain_never_tpsl", R"({"platform":"HTX","isTpSl":true,"stopPrice":"10","takeProfitPrice":12})", 0},
        TabCase{"htx_trigger_with_tpsl", R"({"platform":"HTX","isAlgo":true,"algoSubType":"TRIGGER","takeProfitPrice":"70000"})", 2},
        TabCase{"htx_tpsl", R"({"platform":"HTX","isAlgo":true,"algoSubType":"TPSL","tpsl_order_type":"tp"})", 1},
        TabCase{"htx_history_tab", R"({"platform":"HTX","htxHistoryTypeTab":2})", 2},
        TabCase{"other_stop_market", R"({"platform":"GATE","type":"STOP_MARKET"})", 1},
        TabCase{"other_limit", R"({"platform":"GATE","type":"LIMIT"})", 0},
        TabCase{"pending_keeps_tab", R"({"platform":"BINANCE","type":"LIMIT","isPendingModify":true,"pendingOpenOrderTypeTab":2})", 2},
        TabCase{"pending_tab_out_of_range", R"({"platform":"BINANCE","type":"LIMIT","isPendingModify":true,"pendingOpenOrderTypeTab":5})", 0},
        TabCase{"stop_price_text_zero", R"({"platform":"GATE","type":"X","isAlgo":true,"stopPrice":"0.0"})", 0},
        TabCase{"client_algo_id_upper_tp", R"({"platform":"GATE","type":"X","clientAlgoId":"ABC_TP"})", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of okx_tp_label_other_language above: the same label gives tab 0 under the
// fixture's language and tab 1 once the language is Chinese.
TEST_F(HomeTablesTest, KeywordsFollowTheCurrentLanguage)
{
    const JsonObject okx = row(R"({"platform":"OKX","type":"limit","typeLabel":"止盈"})");
    // The locale lives in the shared TranslationHost and is read when the rule runs, so it has to
    // be switched before the call but may be switched after the row was built.
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("zh"), QStringLiteral("CN")});
    EXPECT_EQ(resolveFuturesOpenOrderType(okx), 1);
}

// A row and its two keys. They are built by different rules and may differ for the same row, so a
// change to one must not be assumed to carry over to the other.
struct KeyCase
{
    const char* name;
    const char* row;
    // The key that pending edits are stored under. Empty when the row has no account, so such a
    // row has no identity of its own.
    const char* logical;
    // The key that ties a cancel request to its row. It is built even without an account, which
    // leaves an empty first part as in "|BTCUSDT|orderId:5".
    const char* cancel;
};

class FuturesKeyTest : public HomeTablesTest, public ::testing::WithParamInterface<KeyCase>
{
};

// Both keys are taken from the same parsed row, so a difference between them comes from the rules
// and not from the input.
TEST_P(FuturesKeyTest, NamesOneOrder)
{
    const JsonObject r = row(GetParam().row);
    EXPECT_EQ(resolveLogicalKey(r), QString::fromUtf8(GetParam().logical));
    EXPECT_EQ(buildFuturesCancelKey(r), QString::fromUtf8(GetParam().cancel));
}

// Parts are joined as account, symbol, then an id, with the symbol trimmed and put in upper case:
// " btcusdt " becomes BTCUSDT. For an algo row the logical key takes algoId A9 where the cancel
// key takes orderId 55. A row with ordId alone gets a composite logical key of side, position
// side, type, flags and stop price, while its cancel key ends at the symbol. The stop price is
// written with eight decimals, so 0.5 becomes 0.50000000, and a missing one is 0. A
// pendingModifyKey replaces the logical key but leaves the cancel key on the placeholder id.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FuturesKeyTest,
    ::testing::Values(
        KeyCase{"order_id", R"({"accountKey":"k1","symbol":" btcusdt ","orderId":123,"isAlgo":false})",
                "k1|BTCUSDT|orderId:123", "k1|BTCUSDT|orderId:123"},
        KeyCase{"algo_prefers_algo_id_cancel_prefers_order", R"({"accountKey":"k1","symbol":"ETHUSDT","isAlgo":true,"algoId":"A9","orderId":55})",
                "k1|ETHUSDT|algoId:A9", "k1|ETHUSDT|orderId:55"},
        KeyCase{"okx_ord_id_only", R"({"accountKey":"k","symbol":"BTC-USDT-SWAP","ordId":"77","side":"buy","positionSide":"long","type":"limit"})",
                "k|BTC-USDT-SWAP|BUY|LONG|LIMIT|r:false|a:false|sp:0", "k|BTC-USDT-SWAP"},
        KeyCase{"composite_stop_price", R"({"accountKey":"acc","symbol":"BTCUSDT","side":"SELL","positionSide":"SHORT","type":"STOP_MARKET","reduceOnly":true,"stopPrice":0.5})",
                "acc|BTCUSDT|SELL|SHORT|STOP_MARKET|r:true|a:false|sp:0.50000000", "acc|BTCUSDT"},
        KeyCase{"group", R"({"accountKey":"k","symbol":"BTCUSDT","groupKey":"qv_otsl_1","orderId":"5"})",
                "k|BTCUSDT|group:qv_otsl_1", "k|BTCUSDT|group:qv_otsl_1"},
        KeyCase{"pending_key_wins", R"({"accountKey":"k","symbol":"BTCUSDT","pendingModifyKey":"k|BTCUSDT|orderId:9","orderId":"pending_modify_1"})",
                "k|BTCUSDT|orderId:9", "k|BTCUSDT|orderId:pending_modify_1"},
        KeyCase{"no_account", R"({"symbol":"BTCUSDT","orderId":"5"})", "", "|BTCUSDT|orderId:5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers what the single keys leave out: exchange spellings of the ids, and a pending row matched
// to the live order it came from.
TEST_F(HomeTablesTest, AliasesAndIdentityAcrossFieldNames)
{
    // ordId and clOrdId do not enter the cancel key itself, as okx_ord_id_only above shows, so the
    // aliases are what lets such a row be found by either id.
    const JsonObject okx = row(R"({"accountKey":"k","symbol":"BTCUSDT","ordId":"77","clOrdId":"c"})");
    EXPECT_TRUE(resolveCancelKeyAliases(okx).contains(QStringLiteral("k|BTCUSDT|orderId:77")));
    EXPECT_TRUE(resolveCancelKeyAliases(okx).contains(QStringLiteral("k|BTCUSDT|clientOrderId:c")));
    // Without an account there are no aliases at all, even though the cancel key is still built;
    // an order id alone could belong to anyone's order.
    EXPECT_TRUE(resolveCancelKeyAliases(row(R"({"symbol":"BTCUSDT","orderId":"1"})")).isEmpty());

    // The live row spells its symbol BTC-USDT-SWAP and the pending one BTCUSDT, and the pending
    // row's own id is a placeholder. They still match, because pendingSourceOrderId 9 equals the
    // live orderId.
    const JsonObject live = row(R"({"accountKey":"k","symbol":"BTC-USDT-SWAP","orderId":"9"})");
    const JsonObject pending = row(R"({"accountKey":"k","symbol":"BTCUSDT","orderId":"pending_modify_1","pendingSourceOrderId":"9"})");
    // Same symbol and same source id, but another account: ids are compared within one account.
    const JsonObject otherAccount = row(R"({"accountKey":"k2","symbol":"BTCUSDT","pendingSourceOrderId":"9"})");
    EXPECT_TRUE(isSameOpenOrderIdentityForDisplay(live, pending));
    EXPECT_FALSE(isSameOpenOrderIdentityForDisplay(live, otherAccount));
}

// A pending row carries placeholder ids, while the table needs the ids the exchange knows, or a
// cancel pressed on the row would name an order that does not exist there.
TEST_F(HomeTablesTest, TableRowOfAPendingRowCarriesTheOrdersOwnIds)
{
    const JsonObject pending = row(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT",
        "orderId":"pending_modify_17","clientOrderId":"pending_modify_17","isPendingModify":true,
        "pendingModifyKey":"k|BTCUSDT|orderId:42","pendingSourceOrderId":"42","pendingSourceClientOrderId":"web_1"})");
    // The source ids take the place of the placeholders: pending_modify_17 becomes 42 as order id
    // and web_1 as client id.
    const JsonObject table = buildFuturesOpenOrderTableRow(pending);
    EXPECT_EQ(str(table, "orderId"), QStringLiteral("42"));
    EXPECT_EQ(str(table, "clientOrderId"), QStringLiteral("web_1"));
    // Built straight from the pending row, this key would end in orderId:pending_modify_17. Going
    // through the table row makes it agree with the logical key.
    EXPECT_EQ(buildFuturesCancelKey(table), QStringLiteral("k|BTCUSDT|orderId:42"));
    EXPECT_EQ(resolveLogicalKey(table), QStringLiteral("k|BTCUSDT|orderId:42"));
}

// One row, the two switches of the quote quantity text and the text expected for them.
struct QuoteCase
{
    const char* name;
    const char* row;
    // True values the filled part, from executedQty and avgPrice; false values the order as
    // placed.
    bool executed;
    // True shows "--" when there is no usable price; false falls back to the bare quantity.
    bool strict;
    const char* text;
};

class QuoteQtyTest : public HomeTablesTest, public ::testing::WithParamInterface<QuoteCase>
{
};

// The text is compared whole, so the four decimals, the space and the currency are part of the
// contract.
TEST_P(QuoteQtyTest, ShowsTheQuoteQuantity)
{
    EXPECT_EQ(buildOpenOrderQuoteQtyText(row(GetParam().row), GetParam().executed, GetParam().strict),
              QString::fromUtf8(GetParam().text));
}

// The text is quantity times price, then the currency. A marginCoin is put in upper case and gives
// 2 x 10 = "20.0000 USDT" even for symbol X; otherwise the currency comes from the symbol, so
// BTCUSD_PERP filled 2 at 3 gives "6.0000 USD". An order as placed ignores its average: quantity 2
// with avgPrice 50 and stopPrice 100 gives 200, not 100. A price of 0 or an empty text counts as
// no price, hence "--" for the unfilled market order in strict mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteQtyTest,
    ::testing::Values(QuoteCase{"raw_qty_without_price", R"({"qty":"3","symbol":"BTCUSDT"})", false, false, "3.0000 USDT"},
                      QuoteCase{"strict_without_price", R"({"qty":"3","symbol":"BTCUSDT"})", false, true, "--"},
                      QuoteCase{"margin_coin_upper", R"({"qty":2,"price":10,"marginCoin":"usdt","symbol":"X"})", false, false, "20.0000 USDT"},
                      QuoteCase{"usdc_symbol", R"({"baseQty":1,"price":"5","symbol":"ETHUSDC"})", false, false, "5.0000 USDC"},
                      QuoteCase{"executed_avg_price", R"({"executedQty":2,"avgPrice":3,"symbol":"BTCUSD_PERP"})", true, false, "6.0000 USD"},
                      QuoteCase{"unfilled_order_ignores_its_average", R"({"qty":2,"avgPrice":50,"stopPrice":100,"symbol":"BTCUSDT"})", false, true, "200.0000 USDT"},
                      QuoteCase{"market_order_not_filled", R"({"qty":0.05,"price":0,"avgPrice":"","symbol":"BTCUSDT"})", false, true, "--"}),
    [](const auto& info) { return std::string(info.param.name); });

// The label functions return translation keys, not translated text, so these expectations hold in
// any language.
TEST_F(HomeTablesTest, UnifiedLabels)
{
    EXPECT_EQ(resolveUnifiedConditionalOrderTypeLabel(row(R"({"platform":"OKX","type":"STOP_MARKET"})")),
              QStringLiteral("market_stop_loss_label_compact"));
    // A price of 0 means the order has no limit price, so a plain TAKE_PROFIT reads as a market
    // one here.
    EXPECT_EQ(resolveUnifiedConditionalOrderTypeLabel(row(R"({"platform":"OKX","type":"TAKE_PROFIT","price":0})")),
              QStringLiteral("market_take_profit_label_compact"));
    // Bybit gets the combined take-profit and stop-loss label where OKX gets one for the single
    // leg, so the platform has to be on the row.
    EXPECT_EQ(resolveUnifiedConditionalOrderTypeLabel(row(R"({"platform":"BYBIT","type":"TAKE_PROFIT"})")),
              QStringLiteral("market_take_profit_stop_loss_label"));
    // The row an order of unknown outcome shows: a stop-market entry, and a closing stop.
    const Row pendingStop = row(R"({"platform":"BINANCE","type":"STOP_MARKET","side":"BUY","stopPrice":61000,"qty":305,
                                    "baseQty":0.005,"clientOrderId":"c1","status":"UNKNOWN","__outcomeUnknown":true,"isAlgo":true})");
    // A stop price alone does not make the order a TP/SL: this BUY has no flag saying that it
    // closes something.
    EXPECT_FALSE(isMarketTpSlConditionalOrder(pendingStop));
    EXPECT_EQ(resolveUnifiedConditionalOrderTypeLabel(pendingStop), QStringLiteral("market_stop_loss_label_compact"));
    // A copy, so that the entry order and the closing one differ in just the two fields set below.
    Row pendingClose = pendingStop;
    pendingClose["reduceOnly"] = true;
    pendingClose["stopLossPrice"] = 61000;
    EXPECT_TRUE(isMarketTpSlConditionalOrder(pendingClose));
    EXPECT_EQ(resolveUnifiedTpSlStatusLabel(row(R"({"status":"NEW"})")), QStringLiteral("waiting_execution_label"));
    // The status wins over the label that came with the row: "Done" is dropped for the key that
    // belongs to TRIGGERED.
    EXPECT_EQ(resolveUnifiedTpSlStatusLabel(row(R"({"status":"TRIGGERED","statusLabel":"Done"})")),
              QStringLiteral("triggered_label"));
}

// Conditional rows as the exchanges list them, through the app's own row mapping: a stop-market order that
// opens or adds reads as a stop, only a leg that closes the position as a market TP/SL.
struct StopLabelCase
{
    const char* name;
    // Chooses the row mapping as well as the rules: BINANCE goes through the Binance algo mapping,
    // any other value through the Bybit one.
    const char* platform;
    // The order as the exchange sends it, before mapping, so a field the mapping loses makes the
    // case fail.
    const char* raw;
    bool marketTpSl;
    const char* label;
    // Defaults to the conditional tab; a case sets it just where its order belongs elsewhere.
    int tab = 2;
};

class StopMarketLabelTest : public HomeTablesTest, public ::testing::WithParamInterface<StopLabelCase>
{
};

// Runs the mapping and the rules together, since the rules can only tell an entry from a closing
// order if the mapping hands on the closing flags.
TEST_P(StopMarketLabelTest, LabelsTheOrderByWhatItDoes)
{
    const StopLabelCase& c = GetParam();
    const boost::json::object raw = boost::json::parse(c.raw).as_object();
    // The comparison goes through string_view because platform is a plain char pointer, and ==
    // between two of those would compare addresses.
    Row mapped = std::string_view(c.platform) == "BINANCE" ? binance::mapFuturesAlgoOpenOrder(raw)
                                                           : bybit::mapFuturesOrder(raw, QStringLiteral("linear"), false);
    // The rules branch on the platform field, so it has to be on the mapped row before the first
    // of them is called.
    mapped["platform"] = c.platform;
    EXPECT_EQ(resolveFuturesOpenOrderType(mapped), c.tab) << c.name;
    EXPECT_EQ(isMarketTpSlConditionalOrder(mapped), c.marketTpSl) << c.name;
    // The same question is answered by a second helper used for display. Both must agree, or one
    // order would read differently in two places.
    EXPECT_EQ(FuturesOrderDisplaySupport::isMarketTpSlConditionalOrder(mapped), c.marketTpSl) << c.name;
    EXPECT_EQ(resolveUnifiedConditionalOrderTypeLabel(mapped), QString::fromLatin1(c.label)) << c.name;
    // Every market stop shows the market price in the price column, one that opens a position too.
    EXPECT_EQ(isMarketTriggerConditionalOrder(mapped), QString::fromLatin1(c.label).startsWith(QLatin1String("market_")))
        << c.name;
}

// On Binance the same STOP_MARKET order reads as a stop when neither closing flag is set and as a
// market TP/SL when reduceOnly or closePosition is true; closePosition comes with quantity "0", so
// the quantity cannot be the test. A STOP with price 61100 gets the limit label, because a real
// price makes it a limit order once triggered. The tabs do not follow the label: the closing
// Binance orders stay in tab 2, while the closing Bybit order goes to tab 1.
INSTANTIATE_TEST_SUITE_P(
    BinanceAndBybit, StopMarketLabelTest,
    ::testing::Values(
        StopLabelCase{"binance_stop_market_entry", "BINANCE",
                      R"({"algoId":11,"clientAlgoId":"m1","algoType":"CONDITIONAL","orderType":"STOP_MARKET","symbol":"BTCUSDT",
                          "side":"BUY","positionSide":"BOTH","quantity":"0.005","algoStatus":"NEW","triggerPrice":"61000",
                          "price":"0","workingType":"CONTRACT_PRICE","reduceOnly":false,"closePosition":false,
                          "createTime":1700000000000})",
                      false, "market_stop_loss_label_compact"},
        StopLabelCase{"binance_stop_market_reduce_only", "BINANCE",
                      R"({"algoId":12,"clientAlgoId":"m2","algoType":"CONDITIONAL","orderType":"STOP_MARKET","symbol":"BTCUSDT",
                          "side":"SELL","positionSide":"BOTH","quantity":"0.005","algoStatus":"NEW","triggerPrice":"55000",
                          "price":"0","reduceOnly":true,"closePosition":false,"createTime":1700000000000})",
                      true, "market_take_profit_stop_loss_label"},
        StopLabelCase{"binance_stop_market_close_position", "BINANCE",
                      R"({"algoId":13,"clientAlgoId":"m3","algoType":"CONDITIONAL","orderType":"STOP_MARKET","symbol":"BTCUSDT",
                          "side":"SELL","positionSide":"BOTH","quantity":"0","algoStatus":"NEW","triggerPrice":"55000",
                          "reduceOnly":false,"closePosition":true,"createTime":1700000000000})",
                      true, "market_take_profit_stop_loss_label"},
        StopLabelCase{"binance_stop_limit_entry", "BINANCE",
                      R"({"algoId":14,"clientAlgoId":"m4","algoType":"CONDITIONAL","orderType":"STOP","symbol":"BTCUSDT",
                          "side":"BUY","quantity":"0.005","algoStatus":"NEW","triggerPrice":"61000","price":"61100",
                          "reduceOnly":false,"closePosition":false,"createTime":1700000000000})",
                      false, "limit_stop_loss_label_compact"},
        StopLabelCase{"bybit_stop_market_entry", "BYBIT",
                      R"({"orderId":"b1","orderLinkId":"l1","symbol":"BTCUSDT","side":"Buy","orderType":"Market","price":"0",
                          "qty":"0.01","triggerPrice":"61000","triggerDirection":1,"stopOrderType":"Stop","orderStatus":"Untriggered",
                          "reduceOnly":false,"closeOnTrigger":false,"positionIdx":0,"takeProfit":"","stopLoss":"",
                          "createdTime":"1700000000000"})",
                      false, "market_stop_loss_label_compact"},
        StopLabelCase{"bybit_stop_market_closing", "BYBIT",
                      R"({"orderId":"b2","orderLinkId":"l2","symbol":"BTCUSDT","side":"Sell","orderType":"Market","price":"0",
                          "qty":"0.01","triggerPrice":"55000","triggerDirection":2,"stopOrderType":"Stop","orderStatus":"Untriggered",
                          "reduceOnly":true,"closeOnTrigger":true,"positionIdx":0,"createdTime":"1700000000000"})",
                      true, "market_take_profit_stop_loss_label", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- assembly ----

class AssemblyTest : public HomeTablesTest
{
protected:
    // Limits the board to account k, so rows of another account in the tests below are dropped by
    // the filter and not by the sorting or grouping.
    void SetUp() override
    {
        // This override replaces the base version, so the shared setup has to be called by hand,
        // and before the board is used.
        HomeTablesTest::SetUp();
        HomeListFilter f;
        f.loginAccountKey = QStringLiteral("k");
        board.setListFilter(f);
    }
    // Reduces a list to its order ids in display order, so that a failure prints a short list
    // instead of whole rows.
    QStringList ids(const Rows& rows)
    {
        QStringList out;
        for (const auto& r : rows)
            out << str(*r, "orderId");
        return out;
    }
    // gtest builds a new fixture object for each test, so remembered places and pending edits do
    // not leak from one test to the next.
    FuturesOpenOrderBoard board;
};

// Row c comes first although its time is text. Rows a and b share time 1000 and the tie is broken
// by the row's own fields, BTCUSDT before ETHUSDT, against the input order. Row d has no time and
// goes last. Row x has the largest time but belongs to another account and is gone.
TEST_F(AssemblyTest, NewestFirstWithATotalTieOrderAndSecondsTimes)
{
    const Rows rows{ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"ETHUSDT","side":"BUY","type":"LIMIT","orderId":"a","time":1000})"),
                    ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","side":"BUY","type":"LIMIT","orderId":"b","time":1000})"),
                    ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","side":"BUY","type":"LIMIT","orderId":"c","time":"1700000000"})"),
                    ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","side":"BUY","type":"LIMIT","orderId":"d"})"),
                    ref(R"({"platform":"BINANCE","accountKey":"other","symbol":"BTCUSDT","type":"LIMIT","orderId":"x","time":9e12})")};
    EXPECT_EQ(ids(board.assemble(rows)->rows), (QStringList{"c", "b", "a", "d"}));
}

// The first run places rows by time and the board remembers those places; later runs put known
// rows where they were. Otherwise an order would jump under the user's pointer whenever an update
// changed its time.
TEST_F(AssemblyTest, RowsStayWhereTheUserSawThemAndReturnAfterAnEmptyRun)
{
    Rows rows{ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","orderId":"1","time":3000})"),
              ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","orderId":"2","time":2000})")};
    EXPECT_EQ(ids(board.assemble(rows)->rows), (QStringList{"1", "2"}));
    // Order 2 was updated: it moves to the top of the time order but keeps its place.
    rows[1] = ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","orderId":"2","time":5000})");
    EXPECT_EQ(ids(board.assemble(rows)->rows), (QStringList{"1", "2"}));
    // A new order goes on top; an empty run keeps the remembered places.
    rows.push_back(ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","orderId":"3","time":9000})"));
    EXPECT_EQ(ids(board.assemble(rows)->rows), (QStringList{"3", "1", "2"}));
    // The list may be empty for a moment, for example between two loads, so an empty result must
    // not be read as all orders being gone for good.
    EXPECT_TRUE(board.assemble({})->rows.empty());
    EXPECT_EQ(board.displayOrder().size(), 3);
    EXPECT_EQ(ids(board.assemble(rows)->rows), (QStringList{"3", "1", "2"}));
}

// Exchanges give no fixed order of rows, so the result may depend on the remembered places and the
// rows themselves but not on where a row stood in the input.
TEST_F(AssemblyTest, DisplayOrderDoesNotDependOnInputOrder)
{
    const Rows first{ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","orderId":"1","time":4000})"),
                     ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","orderId":"2","time":3000})")};
    board.assemble(first);
    // New rows without a remembered place mixed with remembered ones, in two input orders.
    const Rows a{first[1], ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","orderId":"n1","time":3500})"),
                 first[0], ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","orderId":"n2","time":100})")};
    // The same four row objects, fully reversed.
    const Rows b{a[3], a[2], a[1], a[0]};
    // The second board needs the same filter and the same first run, because the remembered places
    // are part of what decides the order. Without that history the two lists could differ for a
    // good reason.
    FuturesOpenOrderBoard other;
    other.setListFilter(board.listFilter());
    other.assemble(first);
    EXPECT_EQ(ids(board.assemble(a)->rows), ids(other.assemble(b)->rows));
}

// The ids qv_otsl_77_main, _tp and _sl share the stem qv_otsl_77, so the three BTCUSDT rows become
// one. The fourth row has the very same client id as the main order but another symbol, and stays
// apart.
TEST_F(AssemblyTest, BinanceGroupsByClientIdStemWithinAccountAndSymbol)
{
    const Rows rows{
        ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","side":"buy","orderId":"1","clientOrderId":"qv_otsl_77_main","price":"50000","time":3000})"),
        ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"TAKE_PROFIT_MARKET","side":"SELL","isAlgo":true,"reduceOnly":true,"algoId":"2","clientAlgoId":"qv_otsl_77_tp","stopPrice":"60000","time":2999})"),
        ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"STOP_MARKET","side":"SELL","isAlgo":true,"reduceOnly":true,"algoId":"3","clientAlgoId":"qv_otsl_77_sl","stopPrice":"45000","time":2998})"),
        ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"ETHUSDT","type":"LIMIT","side":"BUY","orderId":"4","clientOrderId":"qv_otsl_77_main","time":1000})")};
    const auto assembly = board.assemble(rows);
    ASSERT_EQ(assembly->rows.size(), 2u);
    const Row& group = *assembly->rows[0];
    EXPECT_EQ(str(group, "orderId"), QStringLiteral("1"));
    // The input says "buy": the group row carries the side in upper case.
    EXPECT_EQ(str(group, "side"), QStringLiteral("BUY"));
    // Counts all members, the main order included, so a row that stands alone has 1 and not 0.
    EXPECT_EQ(num(group, "groupedOrderCount"), 3);
    // The legs' own stopPrice values move up to the main order: 60000 from the _tp leg and 45000
    // from the _sl leg.
    EXPECT_EQ(num(group, "takeProfitPrice"), 60000);
    EXPECT_EQ(num(group, "stopLossPrice"), 45000);
    EXPECT_EQ(str(group, "typeLabel"), lookUpText(QStringLiteral("limit_take_profit_stop_loss_label")));
    // tabs runs parallel to rows. The group sits in tab 0 because one of its members is a LIMIT
    // order, although the legs alone would not.
    EXPECT_EQ(assembly->tabs[0], 0);
    // The same stem on another symbol is its own group.
    EXPECT_EQ(num(*assembly->rows[1], "groupedOrderCount"), 1);
    EXPECT_EQ(str(*assembly->rows[1], "symbol"), QStringLiteral("ETHUSDT"));
}

// The first row looks like the main order, with strategySubId 1 and the later time, but it has no
// side. The group row is therefore taken from b. The group key is the client id without its last
// part, so OTOCO_9_1 and OTOCO_9_2 both give OTOCO_9.
TEST_F(AssemblyTest, PrimaryNeedsASide)
{
    const Rows rows{
        ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"STOP_MARKET","strategySubId":1,"clientAlgoId":"OTOCO_9_1","algoId":"a","time":5})"),
        ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","side":"SELL","clientAlgoId":"OTOCO_9_2","orderId":"b","time":4})")};
    const auto assembly = board.assemble(rows);
    ASSERT_EQ(assembly->rows.size(), 1u);
    EXPECT_EQ(str(*assembly->rows[0], "orderId"), QStringLiteral("b"));
    EXPECT_EQ(str(*assembly->rows[0], "groupKey"), QStringLiteral("OTOCO_9"));
}

TEST_F(AssemblyTest, HtxTpSlAttachesOnlyThroughRelatedIds)
{
    // The third row fits p1 by side and quantity, long and 1, but its relatedOrderId names p2,
    // which is short with 5. The related id has to win over the resemblance.
    const Rows rows{
        ref(R"({"platform":"HTX","accountKey":"k","symbol":"BTC-USDT","type":"limit","orderId":"p1","positionSide":"long","qty":1,"time":3000})"),
        ref(R"({"platform":"HTX","accountKey":"k","symbol":"BTC-USDT","type":"limit","orderId":"p2","positionSide":"short","qty":5,"time":2000})"),
        ref(R"({"platform":"HTX","accountKey":"k","symbol":"BTC-USDT","isAlgo":true,"isTpSl":true,"algoSubType":"TPSL","takeProfitPrice":70000,"relatedOrderId":"p2","positionSide":"long","qty":1,"htxInternalTpSlRow":true,"time":1000})"),
        ref(R"({"platform":"HTX","accountKey":"k","symbol":"BTC-USDT","isAlgo":true,"isTpSl":true,"algoSubType":"TPSL","stopLossPrice":100,"positionSide":"long","qty":1,"htxInternalTpSlRow":true,"time":900})")};
    const auto assembly = board.assemble(rows);
    // The attached TP/SL row goes; the one that names no order stays a row of its own.
    ASSERT_EQ(assembly->rows.size(), 3u);
    // The rows left over keep the time order: 3000, 2000, and then 900 for the unattached stop
    // loss.
    EXPECT_EQ(str(*assembly->rows[0], "orderId"), QStringLiteral("p1"));
    EXPECT_EQ(str(*assembly->rows[1], "orderId"), QStringLiteral("p2"));
    EXPECT_EQ(num(*assembly->rows[1], "takeProfitPrice"), 70000);
    // No related id: the nearest quantity is not taken as its primary.
    EXPECT_EQ(num(*assembly->rows[0], "stopLossPrice"), 0);
    // The unattached row must stay visible with its own price; dropped, a live stop loss would be
    // missing from the list.
    EXPECT_EQ(num(*assembly->rows[2], "stopLossPrice"), 100);
    // p2 now shows a take profit, but it is still an ordinary order, so tab 1 holds just the
    // unattached row.
    EXPECT_EQ(assembly->rowsOfTab(1).size(), 1u);
}

// An OKX oco order is one algo order with two triggers. It is shown as two rows in the TP/SL tab,
// and the tab's count has to match what the table shows.
TEST_F(AssemblyTest, OkxTpSlRowsSplitIntoLegsAndCountTwice)
{
    const Rows rows{
        ref(R"({"platform":"OKX","accountKey":"k","symbol":"BTC-USDT-SWAP","algoId":"A","algoOrdType":"oco","okxOpenOrderTypeTab":1,"tpTriggerPx":"70000","slTriggerPx":"50000","time":2})"),
        ref(R"({"platform":"OKX","accountKey":"k","symbol":"BTC-USDT-SWAP","ordId":"o","orderId":"o","type":"limit","price":"60000","attachAlgoOrds":[{"tpTriggerPx":"70000","slTriggerPx":"50000"}],"time":1})")};
    const auto assembly = board.assemble(rows);
    const Rows legs = assembly->rowsOfTab(1);
    ASSERT_EQ(legs.size(), 2u);
    // The key of a leg is the algo id plus its side, which keeps the two rows apart although they
    // share one order.
    EXPECT_EQ(str(*legs[0], "okxTpSlSplitKey"), QStringLiteral("A_tp"));
    EXPECT_EQ(str(*legs[1], "okxTpSlSplitKey"), QStringLiteral("A_sl"));
    // Each leg gets its own trigger as stopPrice, so the _sl leg shows slTriggerPx 50000 and not
    // the 70000 of its sibling.
    EXPECT_EQ(num(*legs[1], "stopPrice"), 50000);
    EXPECT_EQ(str(*legs[0], "typeLabel"), QStringLiteral("MarketTake profit"));
    EXPECT_EQ(assembly->countOfTab(1), 2);
    // An ordinary order with attached triggers is not split: it stays one row in tab 0 and adds
    // nothing to the count of tab 1.
    EXPECT_EQ(assembly->rowsOfTab(0).size(), 1u);
    // Both legs share one cancel key, so one spinner covers them.
    EXPECT_EQ(buildFuturesCancelKey(buildFuturesOpenOrderTableRow(*legs[0])),
              buildFuturesCancelKey(buildFuturesOpenOrderTableRow(*legs[1])));
}

// runCount() counts whole runs. The table and the tab counter ask for the same list, so a second
// call with the same row objects must be answered from the last run.
TEST_F(AssemblyTest, TheCountReusesTheTablesRun)
{
    Rows rows;
    for (int i = 0; i < 50; ++i)
        rows.push_back(share(row(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT"})")));
    board.assemble(rows);
    board.assemble(rows);
    EXPECT_EQ(board.runCount(), 1);
    // The second argument switches the list filter off. That is another question to the board, so
    // the filtered result may not be reused even though the rows are the same.
    board.assemble(rows, false);
    EXPECT_EQ(board.runCount(), 2);
    // Replacing one row object out of 50 is enough to make the last result stale.
    rows[3] = ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"ETHUSDT","type":"LIMIT"})");
    board.assemble(rows, false);
    EXPECT_EQ(board.runCount(), 3);
}

// The board detects changes by comparing row objects, so the source must hand out the same object
// for a row that did not change and a new one for a row that did.
TEST_F(HomeTablesTest, AccountRowsKeepTheirObjectsUntilTheListChangesThem)
{
    OrderRowList list;
    list.replaceAccount(QStringLiteral("k"), {row(R"({"accountKey":"k","orderId":"1","time":2})"),
                                              row(R"({"accountKey":"k","orderId":"2","time":1})")});
    AccountRowsSource source(list);
    const Rows first = source.rowsOf(QStringLiteral("k"));
    ASSERT_EQ(first.size(), 2u);
    const auto range = list.accountRows(QStringLiteral("k"));
    // The row id of order 2, taken from the list's own range, is what addresses a single row for
    // replacement.
    const OrderRowList::RowId second = std::next(range.begin()).id();
    list.replaceRow(second, row(R"({"accountKey":"k","orderId":"2","time":1,"price":5})"));
    const Rows next = source.rowsOf(QStringLiteral("k"));
    // This compares the objects, not their content: order 1 was not touched, so its object has to
    // be the one handed out before.
    EXPECT_EQ(next[0], first[0]);
    EXPECT_NE(next[1], first[1]);
    EXPECT_EQ(num(*next[1], "price"), 5);
    list.replaceAccount(QStringLiteral("k"), {row(R"({"accountKey":"k","orderId":"1","time":2})")});
    const Rows replaced = source.rowsOf(QStringLiteral("k"));
    ASSERT_EQ(replaced.size(), 1u);
    // The content is the same as in first[0], yet the object is new, because replaceAccount swaps
    // all rows of the account.
    EXPECT_NE(replaced[0], first[0]);
    EXPECT_TRUE(source.rowsOf(QStringLiteral("other")).empty());
}

// The board may patch a single changed row instead of assembling everything again. Each change is
// applied to a patching board and to one forced to start over, and the two results must be equal.
TEST_F(AssemblyTest, AChangedRowInPlaceGivesWhatAWholeRunGives)
{
    Rows rows;
    // Six single orders with times 100 down to 95 take the indexes 0 to 5. The group's main order
    // follows at index 6 and its stop leg at 7, which is what the index table below relies on.
    for (int i = 0; i < 6; ++i)
        rows.push_back(share(row(("{\"platform\":\"BINANCE\",\"accountKey\":\"k\",\"symbol\":\"BTCUSDT\",\"type\":\"LIMIT\","
                                  "\"orderId\":\"" + std::to_string(i) + "\",\"price\":\"1\",\"qty\":\"1\",\"time\":" + std::to_string(100 - i) + "}").c_str())));
    rows.push_back(ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","side":"BUY","clientOrderId":"qv_otsl_5_main","orderId":"g1","time":50})"));
    rows.push_back(ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"STOP_MARKET","side":"SELL","reduceOnly":true,"clientOrderId":"qv_otsl_5_sl","orderId":"g2","stopPrice":"1","time":49})"));
    FuturesOpenOrderBoard whole;
    whole.setListFilter(board.listFilter());
    // Both boards need this first run: it gives one of them a result to patch and gives both the
    // same remembered places.
    board.assemble(rows);
    whole.assemble(rows);
    // Executed quantity (in place), a new type (another sub-tab, a whole run), a group member, a new time.
    const char* changes[] = {
        R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","orderId":"2","price":"1","qty":"1","executedQty":"0.5","time":98})",
        R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"STOP_MARKET","reduceOnly":true,"orderId":"3","price":"1","qty":"1","time":97})",
        R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"STOP_MARKET","side":"SELL","reduceOnly":true,"clientOrderId":"qv_otsl_5_sl","orderId":"g2","stopPrice":"2","time":49})",
        R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","orderId":"5","price":"1","qty":"1","time":500})"};
    // The row that each change replaces, in the same order as changes: orders 2 and 3, the stop
    // leg of the group, then order 5.
    const std::size_t at[] = {2, 3, 7, 5};
    for (int c = 0; c < 4; ++c) {
        // The change arrives as a new row object; the other rows keep theirs, which is how the
        // board can tell what changed.
        rows[at[c]] = ref(changes[c]);
        const int runs = board.runCount();
        const auto fast = board.assemble(rows);
        // Setting the filter again, even to the same value, throws away the last result but not
        // the remembered places, so the next assemble() starts over.
        whole.setListFilter(whole.listFilter());  // a whole run
        const auto full = whole.assemble(rows);
        EXPECT_EQ(ids(fast->rows), ids(full->rows)) << c;
        EXPECT_EQ(fast->tabs, full->tabs) << c;
        // Equal ids and tabs are not enough: the rows are compared field by field, so a patched
        // row that kept an old value is caught.
        for (std::size_t i = 0; i < fast->rows.size(); ++i)
            EXPECT_EQ(*fast->rows[i], *full->rows[i]) << c << " row " << i;
        // Just the first change is required to be patched in place, since executedQty moves
        // neither the time, the tab nor the group. The others may take either way as long as the
        // result is right.
        if (c == 0) {
            EXPECT_EQ(board.runCount(), runs) << "in place";
        }
    }
}

// Orders coming and going, one or a few per event, among groups, algo orders, another account's rows, equal
// times and pending edits: the list after each event is what a whole run gives.
TEST_F(AssemblyTest, OrdersAddedAndRemovedGiveWhatAWholeRunGives)
{
    // The seed is fixed so that a failing step can be run again with the same events.
    std::mt19937 random(7);
    int serial = 0;
    // Remembers the symbol of each group number. Groups form within one symbol, so a leg with a
    // symbol of its own drawing would not join its main order.
    std::map<int, std::string> groupSymbols;
    // Builds a row with fresh ids. Kind 1 is a reduce-only algo stop, 2 the main order of a group,
    // 3 a leg, 4 a plain order of the account the filter drops, 5 a plain HTX order, and 0 a plain
    // Binance order.
    auto make = [&](int kind) {
        const int id = ++serial;
        Row r;
        r["platform"] = kind == 5 ? "HTX" : "BINANCE";
        r["accountKey"] = kind == 4 ? "other" : "k";
        r["symbol"] = random() % 2 ? "BTCUSDT" : "ETHUSDT";
        r["side"] = random() % 2 ? "BUY" : "SELL";
        r["time"] = std::int64_t(1000 + random() % 40);  // equal times happen
        r["qty"] = "1";
        if (kind == 1) {
            r["type"] = "STOP_MARKET";
            r["isAlgo"] = true;
            r["reduceOnly"] = true;
            r["algoId"] = "a" + std::to_string(id);
            r["clientAlgoId"] = "ca" + std::to_string(id);
            r["stopPrice"] = std::to_string(90 + id % 7);
        } else if (kind == 2 || kind == 3) {
            // A group's main order, or a leg of an earlier group (on its symbol).
            const int group = kind == 2 ? id : std::max(1, id - 1 - int(random() % 3));
            // A main order founds the group of its own id; a leg picks one of the three ids before
            // its own, so id 10 picks 9, 8 or 7. try_emplace keeps the symbol that came first, and
            // the next line copies it to the row. A picked id may belong to no main order, which
            // gives groups made of legs alone.
            auto [it, added] = groupSymbols.try_emplace(group, r["symbol"].as_string().c_str());
            r["symbol"] = it->second;
            r["type"] = kind == 2 ? "LIMIT" : "STOP_MARKET";
            r["orderId"] = "g" + std::to_string(id);
            r["clientOrderId"] = "qv_otsl_" + std::to_string(group) + (kind == 2 ? "_main" : "_sl");
            r["price"] = "100";
        } else {
            r["type"] = "LIMIT";
            r["orderId"] = "o" + std::to_string(id);
            r["clientOrderId"] = "c" + std::to_string(id);
            r["price"] = std::to_string(100 + id);
        }
        return share(std::move(r));
    };
    Rows rows;
    for (int i = 0; i < 30; ++i)
        rows.push_back(make(int(random() % 6)));
    FuturesOpenOrderBoard whole;
    whole.setListFilter(board.listFilter());
    board.assemble(rows);
    whole.assemble(rows);
    // Taken after the first run, so the limit at the end counts just the runs caused by the
    // events.
    const int runsBefore = board.runCount();
    for (int step = 0; step < 400; ++step) {
        // Out of ten draws, four insert, four remove, one replaces a row by an unrelated one, and
        // one sets or clears a pending edit.
        const int op = int(random() % 10);
        // Modulo by zero is undefined, so an empty list gets index 0; that index is then not used,
        // because a short list takes the insert branch.
        const std::size_t at = rows.empty() ? 0 : random() % rows.size();
        // Fewer than three rows forces an insert, so the branches below have a row to work on.
        if (op < 4 || rows.size() < 3) {
            // The + 1 lets the new row land behind the last one as well.
            rows.insert(rows.begin() + std::ptrdiff_t(random() % (rows.size() + 1)), make(int(random() % 6)));
        } else if (op < 8) {
            rows.erase(rows.begin() + std::ptrdiff_t(at));
        } else if (op == 8) {
            rows[at] = make(int(random() % 6));
        } else {
            // A pending edit of a shown row, or its end.
            FuturesOpenOrderBoard::PendingEdit e;
            e.price = 500;
            e.qty = 1;
            // Both boards must get the same edit, or their lists would rightly differ. Clearing a
            // row that has no edit is part of the mix, and since the clock stands still here, no
            // edit runs out between steps.
            if (random() % 2) {
                board.setPendingModify(*rows[at], e);
                whole.setPendingModify(*rows[at], e);
            } else {
                board.clearPendingModify(*rows[at]);
                whole.clearPendingModify(*rows[at]);
            }
        }
        const auto fast = board.assemble(rows);
        whole.setListFilter(whole.listFilter());  // a whole run
        const auto full = whole.assemble(rows);
        // ASSERT and not EXPECT: the next events build on this state, so going on after a
        // difference would just repeat it. Equal ids also mean equal length, which the indexing
        // below needs.
        ASSERT_EQ(ids(fast->rows), ids(full->rows)) << "step " << step;
        ASSERT_EQ(fast->tabs, full->tabs) << "step " << step;
        for (std::size_t i = 0; i < fast->rows.size(); ++i)
            ASSERT_EQ(*fast->rows[i], *full->rows[i]) << "step " << step << " row " << i;
        // The visible list can agree while the remembered places have drifted apart, and that
        // would show up some events later. Equal sizes together with the lookup of each key prove
        // that both maps hold the same keys.
        ASSERT_EQ(board.displayOrder().size(), whole.displayOrder().size()) << "step " << step;
        for (const auto& [key, place] : whole.displayOrder()) {
            const auto it = board.displayOrder().find(key);
            ASSERT_TRUE(it != board.displayOrder().end()) << "step " << step;
            ASSERT_EQ(it->second.position, place.position) << "step " << step;
        }
    }
    // Most events changed the list without a whole run.
    EXPECT_LT(board.runCount() - runsBefore, 200);
}

// ---- pending edits ----

class PendingTest : public AssemblyTest
{
protected:
    // The order that the pending edits start from, at price 100. Its logical key is
    // k|BTCUSDT|orderId:A.
    static constexpr const char* kOld =
        R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","side":"BUY","orderId":"A","clientOrderId":"ca","price":"100","qty":"1","time":1000})";
    // Quantity 1 equals that of kOld, so the price is the one difference. inPlace says that the
    // exchange amends the order and keeps its ids.
    FuturesOpenOrderBoard::PendingEdit priceEdit(double price, bool inPlace = false)
    {
        FuturesOpenOrderBoard::PendingEdit e;
        e.price = price;
        e.qty = 1;
        e.allowSameIdentityApply = inPlace;
        return e;
    }
    // One round as the app sees it: a reconcile is scheduled, the list is assembled, then the
    // frame runs. The returned rows are from before that frame. When a reconcile drops an entry,
    // hasPending() is false at once, but the rows still show it, which is why tests call this
    // twice to see the live row.
    Rows shown(const Rows& live)
    {
        board.scheduleReconcile(live);
        const auto assembly = board.assemble(live);
        clock().runFrame();
        return assembly->rows;
    }
};

TEST_F(PendingTest, CancelAndResubmitShowsOneRowInTheOldPlaceUntilTheNewOrderCarriesTheChange)
{
    // A bystander, older than the edited order, that shows whether the edited row keeps its place
    // above it.
    const RowRef other = ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","orderId":"Z","price":"1","qty":"1","time":500})");
    const RowRef old = ref(kOld);
    EXPECT_EQ(shown({old, other}).size(), 2u);
    // From here on the row for order A is drawn from the edit, with price 101, while the exchange
    // still lists 100.
    board.setPendingModify(*old, priceEdit(101));
    // Still the old order: the pending row stands in its place.
    Rows rows = shown({old, other});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(strictFlag(*rows[0], "isPendingModify"));
    EXPECT_EQ(num(*rows[0], "price"), 101);
    // The exchange answered with the new order's ids.
    board.updatePendingModifyIdentity(*old, row(R"({"orderId":"B","clientOrderId":"cb","price":101})"));
    const RowRef fresh = ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","side":"BUY","orderId":"B","clientOrderId":"cb","price":"100.5","qty":"1","time":9000})");
    // The old order and the new one are both live for a moment, so three live rows have to give
    // two. The new order is at 100.5 and not at 101, so the edit does not count as applied yet.
    rows = shown({old, fresh, other});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(strictFlag(*rows[0], "isPendingModify"));
    EXPECT_TRUE(board.hasPending());
    // The new order with the new price: the live row takes over the place.
    const RowRef done = ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","side":"BUY","orderId":"B","clientOrderId":"cb","price":"101","qty":"1","time":9000})");
    // This round's frame removes the entry; the next call is the one whose rows show the live
    // order.
    rows = shown({done, other});
    EXPECT_FALSE(board.hasPending());
    rows = shown({done, other});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(str(*rows[0], "orderId"), QStringLiteral("B"));
}

// When an edit cancels and places again, a row that still has id A is the old order, even if its
// price happens to be 101, so it does not prove the edit went through. For an amend in place the
// same row is the proof.
TEST_F(PendingTest, SameIdsCountAsAppliedOnlyForAnAmendInPlace)
{
    const RowRef old = ref(kOld);
    const RowRef moved = ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","side":"BUY","orderId":"A","clientOrderId":"ca","price":"101","qty":"1","time":1000})");
    board.setPendingModify(*old, priceEdit(101));
    shown({moved});
    EXPECT_TRUE(board.hasPending());
    // Setting an edit for the same order replaces the entry that was there. If both were kept,
    // hasPending() could not turn false below.
    board.setPendingModify(*old, priceEdit(101, true));
    shown({moved});
    EXPECT_FALSE(board.hasPending());
}

TEST_F(PendingTest, ALiveOrderWithItsOwnIdIsNeverHiddenBehindAPendingRow)
{
    const RowRef old = ref(kOld);
    board.setPendingModify(*old, priceEdit(101));
    // Same symbol, side and type as the edited order, but with an id of its own. Hiding it would
    // make a real order vanish from the list.
    const RowRef neighbour = ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","side":"BUY","orderId":"N","price":"90","qty":"1","time":800})");
    const Rows rows = shown({neighbour});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(str(*rows[1], "orderId"), QStringLiteral("N"));
    // A row without ids in the same slot is the same order still unconfirmed.
    const RowRef anonymous = ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","side":"BUY","price":"90","qty":"1","time":800})");
    EXPECT_EQ(shown({anonymous}).size(), 1u);
}

// The order placed again under ids the entry never learnt, at the new price, before its new TP comes through:
// one row, the pending one.
TEST_F(PendingTest, AnOrderPlacedAgainWithoutItsNewTpYetShowsOnce)
{
    const RowRef old = ref(kOld);
    FuturesOpenOrderBoard::PendingEdit e = priceEdit(101);
    e.takeProfitPrice = 120;
    // Marks the take profit as part of the edit, so a live row at price 101 without a take profit
    // of 120 does not complete it.
    e.tpChanged = true;
    board.setPendingModify(*old, e);
    const RowRef again = ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","side":"BUY","orderId":"C","price":"101","qty":"1","time":9000})");
    Rows rows = shown({again});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(strictFlag(*rows[0], "isPendingModify"));
    EXPECT_TRUE(board.hasPending());
    // With the TP through, the live row takes over.
    const RowRef done = ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"BTCUSDT","type":"LIMIT","side":"BUY","orderId":"C","price":"101","qty":"1","takeProfitPrice":"120","time":9000})");
    shown({done});
    EXPECT_FALSE(board.hasPending());
    rows = shown({done});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(str(*rows[0], "orderId"), QStringLiteral("C"));
}

// The limit is inclusive: at 20000 ms the edit still shows, and one millisecond later it does not.
// assemble() and pendingEntry() check the age themselves, so an old edit stops showing even if no
// reconcile comes.
TEST_F(PendingTest, ExpiresAfterTwentySecondsEvenBeforeAReconcile)
{
    const RowRef old = ref(kOld);
    board.setPendingModify(*old, priceEdit(101));
    clock().advance(20000);
    EXPECT_TRUE(strictFlag(*board.assemble({old})->rows[0], "isPendingModify"));
    clock().advance(1);
    EXPECT_FALSE(strictFlag(*board.assemble({old})->rows[0], "isPendingModify"));
    EXPECT_FALSE(board.pendingEntry(resolveLogicalKey(*old)));
    // The entry has run out but is still stored: hasPending() looks at what is stored, and the
    // reconcile in the next round removes it.
    EXPECT_TRUE(board.hasPending());
    shown({old});
    EXPECT_FALSE(board.hasPending());
}

// The two waits add up to 30000 ms, past the 20000 ms limit, so the entry can only be alive at the
// end because the identity update started its time again.
TEST_F(PendingTest, IdentityUpdateKeepsTheKeyAndRestartsTheLifetime)
{
    const RowRef old = ref(kOld);
    board.setPendingModify(*old, priceEdit(101));
    clock().advance(15000);
    board.updatePendingModifyIdentity(*old, row(R"({"orderId":"B"})"));
    // The order is now known as B, but the entry stays under the key of A, since callers go on
    // asking with the row they edited.
    EXPECT_EQ(board.pendingKeys(), QStringList{QStringLiteral("k|BTCUSDT|orderId:A")});
    clock().advance(15000);
    EXPECT_TRUE(board.pendingEntry(QStringLiteral("k|BTCUSDT|orderId:A")));
}

// An exchange that replaces an order reports the old one as removed. That must not end the edit,
// while a plain removal must, or the list would keep showing an order that is gone.
TEST_F(PendingTest, RemovedEventsDropTheEntryUnlessPartOfAReplacement)
{
    const RowRef old = ref(kOld);
    board.setPendingModify(*old, priceEdit(101));
    board.setCanceling(*old, true);
    // A copy, because the row object is shared and the flag must not reach the plain removal
    // further down.
    JsonObject replacement = *old;
    replacement["suppressTradeLineCancelOverride"] = true;
    board.clearPendingByRemovedEvent(replacement);
    EXPECT_TRUE(board.hasPending());
    EXPECT_TRUE(board.isCanceling(*old));
    board.clearPendingByRemovedEvent(*old);
    // The same event ends the canceling mark too, so the row's cancel state does not outlive the
    // order.
    EXPECT_FALSE(board.hasPending());
    EXPECT_FALSE(board.isCanceling(*old));
}

TEST_F(PendingTest, ConditionalLegsFollowTheirChangeFlags)
{
    const char* cond = R"({"platform":"BYBIT","accountKey":"k","symbol":"BTCUSDT","isPlan":true,"planType":"Conditional","side":"BUY","orderLinkId":"L","stopPrice":"100","price":"100","qty":"1","takeProfitPrice":"120","time":1})";
    const RowRef live = ref(cond);
    // No takeProfitPrice together with tpChanged set means that the take profit is to be removed,
    // which is not the same as leaving it alone.
    FuturesOpenOrderBoard::PendingEdit clearTp;
    clearTp.price = 100;
    clearTp.qty = 1;
    clearTp.tpChanged = true;
    // The live row keeps its orderLinkId L throughout, so without this the edit could not count as
    // applied whatever its legs say.
    clearTp.allowSameIdentityApply = true;
    board.setPendingModify(*live, clearTp);
    // Still reports its TP: the clear is not applied.
    shown({live});
    // The live row still reports 120, so the removal has not come through.
    EXPECT_TRUE(board.hasPending());
    // An unchanged SL leg that the live row lacks passes the lenient rule.
    FuturesOpenOrderBoard::PendingEdit keepSl = clearTp;
    // With tpChanged false and no change marked for the stop loss, the legs are carried along and
    // not asked for, so the stop loss of 90 that the live row lacks does not hold the edit back.
    keepSl.tpChanged = false;
    keepSl.takeProfitPrice = 120;
    keepSl.stopLossPrice = 90;
    board.setPendingModify(*live, keepSl);
    shown({live});
    EXPECT_FALSE(board.hasPending());
}

// With 0 as second argument the result is 0.0 whatever price is passed. With 30 a given price
// comes back as it is, so the text "25.5" stays text, and a null pointer gives -1.0.
TEST_F(PendingTest, PendingOrderPriceOfAChangedLeg)
{
    const Json text("25.5");
    EXPECT_EQ(FuturesOpenOrderBoard::resolvePendingTpSlOrderPrice(&text, 0), Json(0.0));
    EXPECT_EQ(FuturesOpenOrderBoard::resolvePendingTpSlOrderPrice(&text, 30), Json("25.5"));
    EXPECT_EQ(FuturesOpenOrderBoard::resolvePendingTpSlOrderPrice(nullptr, 30), Json(-1.0));
}

// The edited row belongs to account other, and the board filters for k. With the filter on, the
// edit adds no row; with it off, the same entry shows as pending, so the filter hides the edit
// without deleting it.
TEST_F(PendingTest, AFilteredOutPendingRowNeitherShowsNorHides)
{
    const RowRef old = ref(R"({"platform":"BINANCE","accountKey":"other","symbol":"BTCUSDT","type":"LIMIT","orderId":"A","price":"1","qty":"1"})");
    board.setPendingModify(*old, priceEdit(2));
    EXPECT_TRUE(board.assemble({old})->rows.empty());
    EXPECT_TRUE(strictFlag(*board.assemble({old}, false)->rows[0], "isPendingModify"));
}

} // namespace
} // namespace morvi::test
