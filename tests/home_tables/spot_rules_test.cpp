/*
 * Pins down how raw spot orders, trades and balances, in the JSON shapes of several exchanges,
 * become the rows and texts of the home tables. Inputs are literal rows parsed by the fixture's
 * helpers, passed through one builder, merger or filter, and read back by field with str and num.
 * The order tests cover grouping of take-profit and stop-loss legs, display rows and edit rules;
 * the board test then checks values kept pending, moving the fixture's clock by hand. Trade tests
 * run with and without a matching order, since an order can fill what a trade lacks. Expected
 * labels are looked up by text key rather than spelled out, so they follow the language texts.
 */
#include <gtest/gtest.h>

#include "common/services/htx/htx_spot_rows.h"
#include "common/trading/home_tables/home_table_edits.h"
#include "common/trading/home_tables/spot_open_order_rules.h"
#include "common/trading/home_tables/spot_trade_rows.h"
#include "home_tables/home_tables_support.h"

namespace morvi::test {
namespace {

using namespace home_tables;

// The grouping here rests on client order ids alone: legs share a stem and differ in the ending
// tp, main or sl. Both spellings of the stem must give the same merged row.
TEST_F(HomeTablesTest, OrderEntryTpSlLegsMergeIntoOneRowAndCountOnce)
{
    for (const char* stem : {"qv_spot_tpsl_AB12", "qvspottpslAB12"}) {
        const std::string s(stem);
        // rfind with start 0 can match only at the very beginning, so this is a prefix test. The
        // first stem yields ids like qv_spot_tpsl_AB12_tp, the second qvspottpslAB12tp with no
        // separator.
        const bool compact = s.rfind("qvspottpsl", 0) == 0;
        auto id = [&](const char* leg) { return s + (compact ? "" : "_") + leg; };
        auto make = [&](const std::string& cid, const char* type, const char* price, const char* extra) {
            return share(row(("{\"platform\":\"BINANCE\",\"accountKey\":\"k\",\"symbol\":\"BTCUSDT\",\"side\":\"BUY\","
                              "\"clientOrderId\":\"" + cid + "\",\"type\":\"" + type + "\",\"price\":\"" + price + "\"" + extra + "}").c_str()));
        };
        // The main leg is deliberately not first, so order id 1 in the result shows that the leg
        // is picked by its id ending and not by its position. The last row has list id -1 and no
        // shared stem, so it must come through as a row of its own.
        const Rows rows{make(id("tp"), "TAKE_PROFIT", "120", ",\"orderId\":\"2\""),
                        make(id("main"), "LIMIT", "100", ",\"orderId\":\"1\""),
                        make(id("sl"), "STOP_LOSS", "90", ",\"orderId\":\"3\""),
                        ref(R"({"platform":"BINANCE","accountKey":"k","symbol":"ETHUSDT","orderId":"9","orderListId":-1,"type":"LIMIT"})")};
        const Rows merged = mergeSpotOpenOrdersForUi(rows);
        // Fatal on mismatch, because the checks below dereference the first two rows.
        ASSERT_EQ(merged.size(), 2u) << stem;
        const Row& m = *merged[0];
        EXPECT_EQ(str(m, "orderId"), QStringLiteral("1"));
        // These legs carry no separate trigger field, so their own price becomes the trigger: 120
        // from the tp leg and 90 from the sl leg.
        EXPECT_EQ(num(m, "takeProfitPrice"), 120);
        EXPECT_EQ(num(m, "tp"), 120);
        EXPECT_EQ(num(m, "stopLossPrice"), 90);
        // The key is the stem in lower case without the leg ending, so qv_spot_tpsl_AB12_main
        // belongs to qv_spot_tpsl_ab12.
        EXPECT_EQ(str(m, "groupKey"), QString::fromStdString(toLower(s)));
        // The main order is included in this number: main, tp and sl make 3. The display count
        // below is a different measure, where the whole group is 1 and the ETHUSDT order adds 1,
        // giving 2.
        EXPECT_EQ(num(m, "groupedOrderCount"), 3);
        EXPECT_EQ(str(m, "typeLabel"), lookUpText(QStringLiteral("limit_entrust_label")));
        EXPECT_EQ(str(*merged[1], "orderId"), QStringLiteral("9"));
        EXPECT_EQ(countSpotOpenOrdersForDisplay(rows), 2) << stem;
    }
}

// Without telling client ids, legs are told apart by comparing them with the parent order. The
// side matters: a buy takes profit above its price, a sell below it.
TEST_F(HomeTablesTest, BinanceOrderListLegsByPrice)
{
    // Against the parent's price of 100, the sell at 120 is the take profit. The stop leg reports
    // its stopPrice of 90, not its limit price of 89. The last leg has price 0 and must not
    // overwrite either value.
    const Rows buy{
        ref(R"({"platform":"BINANCE","orderId":"1","orderListId":7,"side":"BUY","type":"LIMIT","price":"100","workingTime":1})"),
        ref(R"({"platform":"BINANCE","orderId":"2","orderListId":7,"side":"SELL","type":"LIMIT_MAKER","price":"120","workingTime":-1})"),
        ref(R"({"platform":"BINANCE","orderId":"3","orderListId":7,"side":"SELL","type":"STOP_LOSS_LIMIT","price":"89","stopPrice":"90","workingTime":-1})"),
        ref(R"({"platform":"BINANCE","orderId":"4","orderListId":7,"side":"SELL","type":"LIMIT_MAKER","price":"0","workingTime":-1})")};
    const Rows merged = mergeSpotOpenOrdersForUi(buy);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(str(*merged[0], "groupKey"), QStringLiteral("binance:spot:list:7"));
    EXPECT_EQ(num(*merged[0], "takeProfitPrice"), 120);
    EXPECT_EQ(num(*merged[0], "stopLossPrice"), 90);

    // The mirrored case, grouped by listClientOrderId instead of a numeric list id. For the sell
    // at 100, the buy at 80 is the take profit, and the buy at exactly 100 falls on the stop-loss
    // side.
    const Rows sell{
        ref(R"({"platform":"BINANCE","orderId":"1","listClientOrderId":"L","side":"SELL","type":"LIMIT","price":"100"})"),
        ref(R"({"platform":"BINANCE","orderId":"2","listClientOrderId":"L","side":"BUY","type":"LIMIT","price":"80","workingTime":-1})"),
        ref(R"({"platform":"BINANCE","orderId":"3","listClientOrderId":"L","side":"BUY","type":"LIMIT","price":"100","workingTime":-1})")};
    // Copies the row, so the checks do not depend on the returned list outliving this statement.
    const Row m = *mergeSpotOpenOrdersForUi(sell)[0];
    EXPECT_EQ(num(m, "takeProfitPrice"), 80);
    EXPECT_EQ(num(m, "stopLossPrice"), 100);
}

TEST_F(HomeTablesTest, GroupingEdges)
{
    // No group at all: the same list, unchanged.
    const Rows plain{ref(R"({"orderId":"1","orderListId":-1})"), ref(R"({"orderId":"2","orderListId":"0"})")};
    // A list id of -1 or the text "0" means no list; if either were taken as real, unrelated
    // orders would collapse into one row.
    EXPECT_EQ(mergeSpotOpenOrdersForUi(plain), plain);
    EXPECT_EQ(countSpotOpenOrdersForDisplay(plain), 2);
    // An upstream group key of another form shows once but counts per row.
    const Rows upstream{ref(R"({"groupKey":"g1","symbol":"A","time":1})"), ref(R"({"groupKey":"g1","symbol":"A","time":2})")};
    // Merged size and display count differ here, 1 against 2, so neither can stand in for the
    // other.
    EXPECT_EQ(mergeSpotOpenOrdersForUi(upstream).size(), 1u);
    EXPECT_EQ(countSpotOpenOrdersForDisplay(upstream), 2);
    // A TP/SL prefix without leg ending counts alone even with a list id.
    EXPECT_EQ(resolveSpotTpSlGroupKeyForCount(row(R"({"clientOrderId":"qv_spot_tpsl_x","orderListId":5})")), "");
    // Bybit parents; the same field elsewhere is ignored.
    EXPECT_EQ(resolveSpotUiGroupKey(row(R"({"platform":"bybit","parentOrderLinkId":" LinkA "})")), "bybit:plink:linka");
    EXPECT_EQ(resolveSpotUiGroupKey(row(R"({"platform":"OKX","parentOrderLinkId":"LinkA"})")), "");
    // All legs negative working time and no main id: the first that is not a TP/SL type leads.
    const Row stop = row(R"({"orderId":"1","type":"STOP_LOSS","workingTime":-1})");
    const Row limit = row(R"({"orderId":"2","type":"LIMIT","workingTime":-1})");
    // The stop leg is passed first, so getting order 2 shows that type outweighs position. The
    // legs are passed by address and must stay alive during the call.
    const Row merged = buildMergedSpotTpSlOpenOrder("g", {&stop, &limit});
    EXPECT_EQ(str(merged, "orderId"), QStringLiteral("2"));
}

TEST_F(HomeTablesTest, DisplayRowOfExchangeShapes)
{
    // The short side "b" must widen to BUY, while the order type keeps the exchange's own
    // spelling.
    const Row bybit = buildSpotOpenOrderRow(row(R"({"platform":"BYBIT","accountKey":"k","symbol":"BTCUSDT","side":"b",
        "orderType":"Market","price":"0","qty":"0.5","orderLinkId":"L1","updateTime":"1700000000000","time":0})"));
    EXPECT_EQ(str(bybit, "side"), QStringLiteral("BUY"));
    EXPECT_EQ(str(bybit, "type"), QStringLiteral("Market"));
    EXPECT_EQ(str(bybit, "clientOrderId"), QStringLiteral("L1"));
    // A time of 0 counts as absent, so updateTime is used, and its text is turned into a number.
    EXPECT_EQ(num(bybit, "time"), 1700000000000.0);
    EXPECT_EQ(str(bybit, "baseAsset"), QStringLiteral("BTC"));
    EXPECT_EQ(str(bybit, "quoteAsset"), QStringLiteral("USDT"));
    // With a price of 0 there is no value to work out, even though the quantity is 0.5; the text
    // is a placeholder rather than a zero amount.
    EXPECT_EQ(buildSpotOrderValueText(bybit), QStringLiteral("--"));

    // OKX uses its own short field names: px feeds price and tickSz feeds okxTickSz, while ordId
    // stays readable under its own name. The dash goes from the symbol, yet the quote asset USDC
    // is still found for the value text, 2000 x 1.
    const Row okx = buildSpotOpenOrderRow(row(R"({"platform":"OKX","symbol":"ETH-USDC","side":"sell","ordType":"limit",
        "px":"2000","sz":"1","size":"1","ordId":"o1","tickSz":"0.01","typeLabel":" "})"));
    EXPECT_EQ(str(okx, "symbol"), QStringLiteral("ETHUSDC"));
    EXPECT_EQ(num(okx, "price"), 2000);
    EXPECT_EQ(str(okx, "ordId"), QStringLiteral("o1"));
    EXPECT_EQ(str(okx, "okxTickSz"), QStringLiteral("0.01"));
    EXPECT_EQ(buildSpotOrderValueText(okx), QStringLiteral("2,000.0000 USDC"));

    const Row stopLimit = buildSpotOpenOrderRow(row(R"({"platform":"BITGET","symbol":"BTCUSDT","type":"STOP_LOSS_LIMIT","price":"10","typeLabel":""})"));
    EXPECT_EQ(str(stopLimit, "typeLabel"), lookUpText(QStringLiteral("limit_stop_loss_label_compact")));
    // Both trigger prices on a plain LIMIT order change its label to the combined one, so the
    // label does not follow the type alone.
    const Row both = buildSpotOpenOrderRow(row(R"({"platform":"HTX","symbol":"btcusdt","type":"LIMIT","takeProfitPrice":"5","stopLossPrice":"4"})"));
    EXPECT_EQ(str(both, "typeLabel"), lookUpText(QStringLiteral("limit_take_profit_stop_loss_label")));
    // The row had no time at all, which must show as a placeholder and not as a date computed from
    // 0.
    EXPECT_EQ(formatSpotOrderTime(get(both, "time")), QStringLiteral("--"));
}

TEST_F(HomeTablesTest, SpotTpSlEditingValues)
{
    // Remaining is ordered minus filled, 2 - 0.5 = 1.5. The filled part may come as executedQty or
    // filledQty, and an overfill (2 - 3 = -1) also falls back to the full 2, so the result is not
    // negative.
    EXPECT_EQ(resolveSpotOpenOrderRemainingQty(row(R"({"qty":2,"executedQty":0.5})")), 1.5);
    // Nothing left over gives the whole order quantity.
    EXPECT_EQ(resolveSpotOpenOrderRemainingQty(row(R"({"qty":2,"executedQty":2})")), 2);
    EXPECT_EQ(resolveSpotOpenOrderRemainingQty(row(R"({"qty":2,"filledQty":3})")), 2);
    EXPECT_EQ(resolveSpotOpenOrderRemainingQty(row(R"({"qty":0})")), 0);

    // These rows name no type, so the kind follows from which prices exist: both give a limit stop
    // loss, only a trigger a market stop loss, only a price a limit, and neither a market order.
    EXPECT_EQ(resolveSpotOpenOrderTypeKindForModify(row(R"({"price":5,"stopPrice":4})")), OrderTypeKind::limitStopLoss);
    EXPECT_EQ(resolveSpotOpenOrderTypeKindForModify(row(R"({"stopPrice":4})")), OrderTypeKind::marketStopLoss);
    EXPECT_EQ(resolveSpotOpenOrderTypeKindForModify(row(R"({"price":5})")), OrderTypeKind::limit);
    EXPECT_EQ(resolveSpotOpenOrderTypeKindForModify(row(R"({})")), OrderTypeKind::market);
    // The first present trigger field decides, also when it is 0.
    EXPECT_EQ(resolveSpotExplicitTriggerPrice(row(R"({"triggerPrice":0,"stopPrice":100})")), 0);
    // Unlike 0, null counts as not present, so the search moves on to triggerPrice and stops there
    // before reaching stopPrice.
    EXPECT_EQ(resolveSpotExplicitTriggerPrice(row(R"({"explicitTriggerPrice":null,"triggerPrice":"7","stopPrice":100})")), 7);
    EXPECT_EQ(resolveSpotExplicitTriggerPrice(row(R"({"triggerPx":"3"})")), 3);

    const QString a = buildSpotOpenOrderTpSlKey(
        row(R"({"accountKey":"k","symbol":"btc-usdt","side":" buy","type":"limit","planType":"Tp","price":null,"orderPx":25,"qty":"2"})"), {});
    // Symbol, side and type are normalised so that spellings of one order share a key, but
    // planType keeps its case. A null price gives way to orderPx, and numbers get eight decimals
    // so that "2" and 2.0 read the same.
    EXPECT_EQ(a, QStringLiteral("k|BTCUSDT|BUY|LIMIT|Tp|p:25.00000000|q:2.00000000"));
    // A price of 0 is present, so orderPx 25 is not consulted. Zero and missing numbers are
    // written as a bare 0, without decimals.
    EXPECT_EQ(buildSpotOpenOrderTpSlKey(row(R"({"accountKey":"k","symbol":"X","price":0,"orderPx":25})"), {}),
              QStringLiteral("k|X|||"
                             "|p:0|q:0"));

    // On Binance a take-profit price is not enough: the order must also belong to a real order
    // list, so 4 passes and -1 does not.
    EXPECT_TRUE(canModifySpotTpSl(row(R"({"platform":"BINANCE","orderListId":4,"takeProfitPrice":5})")));
    EXPECT_FALSE(canModifySpotTpSl(row(R"({"platform":"BINANCE","orderListId":-1,"takeProfitPrice":5})")));
    // This row's client id has the ending of a leg, and it is refused although it carries a
    // take-profit price; so is the HTX row.
    EXPECT_FALSE(canModifySpotTpSl(row(R"({"platform":"BYBIT","takeProfitPrice":5,"clientOrderId":"x_tp"})")));
    EXPECT_FALSE(canModifySpotTpSl(row(R"({"platform":"HTX","takeProfitPrice":5,"orderId":"1"})")));
    EXPECT_EQ(resolveSpotTpSlUnsupportedMessage(row(R"({"platform":"htx"})")),
              lookUpTextWithParams(QStringLiteral("spot_open_order_tpsl_modify_unsupported"),
                                   {{QStringLiteral("platform"), QStringLiteral("HTX")}}));
}

// The board holds an edited trigger price until the exchange's order list catches up. Each phase
// below tests one way a held value ends, and its time limit counts from the latest setPendingTpSl.
TEST_F(HomeTablesTest, SpotPendingTpSlReconcilesOnTheClock)
{
    SpotOpenOrderBoard board;
    const JsonObject order = row(R"({"accountKey":"k","symbol":"BTCUSDT","side":"BUY","type":"LIMIT","price":"100","qty":"1","takeProfitPrice":"0"})");
    JsonObject confirmed = order;
    // Only the take-profit price differs from the original, so the board must still recognise the
    // same order and see its pending value confirmed.
    confirmed["takeProfitPrice"] = 120;
    board.setPendingTpSl(order, 120.0, std::nullopt);
    // The second argument is the value to show when nothing is pending; here the pending 120 wins
    // over 0.
    EXPECT_EQ(board.displayTp(order, 0), 120);
    // Confirmed but younger than 4000 ms: kept.
    clock().advance(3999);
    board.reconcile({share(confirmed)});
    EXPECT_TRUE(board.pendingTp(order));
    // Reaches exactly 4000 ms, which is already enough to drop a confirmed value.
    clock().advance(1);
    board.reconcile({share(confirmed)});
    EXPECT_FALSE(board.pendingTp(order));

    // The order is gone: dropped more than 1500 ms after it was set.
    board.setPendingTpSl(order, std::nullopt, 90.0);
    // This limit is exclusive, unlike the one above: at exactly 1500 ms the value stays, and one
    // more millisecond drops it.
    clock().advance(1500);
    board.reconcile({});
    EXPECT_TRUE(board.pendingSl(order));
    clock().advance(1);
    board.reconcile({});
    EXPECT_FALSE(board.pendingSl(order));

    // Never confirmed: not read after 15000 ms even before any reconcile.
    board.setPendingTpSl(order, 130.0, std::nullopt);
    clock().advance(15001);
    // The expired 130 is ignored and the fallback 7 comes back, but reading does not delete: the
    // entry remains stored, so hasPending is still true until a reconcile removes it.
    EXPECT_EQ(board.displayTp(order, 7), 7);
    EXPECT_TRUE(board.hasPending());
    // The listed order still has a take profit of 0, so the entry can only go because of its age,
    // not by confirmation.
    board.scheduleReconcile({share(order)});
    // Runs the frame on which the scheduled reconcile does its work; the check has to come after
    // it.
    clock().runFrame();
    EXPECT_FALSE(board.hasPending());
}

// One trade as JSON and the fee text expected from it. The name becomes part of the test's name,
// so it must be unique in the suite and use only letters, digits and underscores.
struct FeeCase
{
    const char* name;
    const char* trade;
    const char* text;
};

// The base fixture takes no parameters, so the parameter interface is mixed in to make it usable
// with TEST_P.
class TradeFeeTest : public HomeTablesTest, public ::testing::WithParamInterface<FeeCase>
{
};

TEST_P(TradeFeeTest, ReadsEveryFeeForm)
{
    // No order is passed, so the fee text can come only from the trade's own fields.
    const Row trade = buildSpotTradeRow(row(GetParam().trade), nullptr);
    EXPECT_EQ(buildSpotTradeFeeText(trade), QString::fromUtf8(GetParam().text));
}

// The sign is dropped, assets are upper-cased and amounts get eight decimals: "-0.5" USDT reads
// 0.50000000 USDT. Text without digits is passed over, so "none" yields to filled-fees 0.7. A coin
// named only inside a fees object is not shown, while one at the top level is.
INSTANTIATE_TEST_SUITE_P(
    FiveExchanges, TradeFeeTest,
    ::testing::Values(FeeCase{"binance_commission", R"({"commission":"0.00010000","commissionAsset":"bnb"})", "0.00010000 BNB"},
                      FeeCase{"okx_negative", R"({"fee":"-0.5","feeCcy":"USDT"})", "0.50000000 USDT"},
                      FeeCase{"text_with_asset", R"({"fee":"0.25 USDT","feeAsset":"USDT"})", "0.25000000 USDT"},
                      FeeCase{"bybit_exec_fee_number", R"({"execFee":0.001,"feeCurrency":"BTC"})", "0.00100000 BTC"},
                      FeeCase{"bitget_fee_detail_list", R"({"feeDetail":[{"feeCoin":"USDT","amount":"-0.02"}],"feeCoin":"USDT"})", "0.02000000 USDT"},
                      FeeCase{"map_amount", R"({"fees":{"coin":"X","amount":3}})", "3.00000000"},
                      FeeCase{"htx_text_without_digits_skipped", R"({"fee":"none","filled-fees":"0.7","fee-currency":"ht"})", "0.70000000 HT"},
                      FeeCase{"nothing", R"({"symbol":"BTCUSDT"})", "--"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomeTablesTest, TradesTakeWhatTheyLackFromTheirOrder)
{
    const Rows history{ref(R"({"accountKey":"k","symbol":"BTC-USDT","orderId":"7","price":"100","type":"LIMIT","time":10,"typeLabel":"History"})")};
    const Rows open{ref(R"({"accountKey":"k","symbol":"btc_usdt","orderId":"7","price":"101","type":"LIMIT","time":10,"typeLabel":"Open"})"),
                    ref(R"({"accountKey":"","symbol":"BTCUSDT","orderId":"8","price":"5"})")};
    // Order 7 is in both lists with the same time, and the open one wins, as price 101 and label
    // Open show below. The three spellings BTC-USDT, btc_usdt and BTC/USDT must all meet in one
    // lookup key.
    const SpotTradeOrderLookup lookup(history, open);
    // A trade price of 0 counts as missing and is filled from the order, which gives the quote
    // amount 101 x 2 = 202.
    const Row withOrder = buildSpotTradeRow(row(R"({"accountKey":"k","symbol":"BTC/USDT","orderId":"7","price":0,"qty":"2","side":"buy"})"),
                                            lookup.find(row(R"({"accountKey":"k","symbol":"BTC/USDT","orderId":"7"})")));
    EXPECT_EQ(num(withOrder, "price"), 101);
    EXPECT_EQ(str(withOrder, "typeLabel"), QStringLiteral("Open"));
    EXPECT_EQ(buildSpotTradeQuoteText(withOrder), QStringLiteral("202.00000000 USDT"));
    EXPECT_EQ(lookup.find(row(R"({"accountKey":"","symbol":"BTCUSDT","orderId":"8"})")), nullptr);

    // With no order to draw on, the price stays 0 and the label comes from the trade's own type.
    const Row alone = buildSpotTradeRow(row(R"({"symbol":"ETHUSDT","price":"0","qty":"1","type":"MARKET"})"), nullptr);
    EXPECT_EQ(num(alone, "price"), 0);
    EXPECT_EQ(str(alone, "typeLabel"), lookUpText(QStringLiteral("market_entrust_label")));
    // A negative quantity is shown without its sign, and the missing quote amount is derived from
    // the result: 3 x 2 = 6.
    const Row product = buildSpotTradeRow(row(R"({"symbol":"ETHUSDT","price":"3","qty":"-2"})"), nullptr);
    EXPECT_EQ(num(product, "qty"), 2);
    EXPECT_EQ(num(product, "quoteQty"), 6);
    EXPECT_EQ(buildSpotTradeQtyText(product), QStringLiteral("2.00000000 ETH"));
}

// Holds a raw exchange answer and the key of the label text it should lead to.
struct TradeTypeCase
{
    const char* name;
    const char* matchResult;  // one item of an HTX match-results answer
    const char* labelKey;
};

class TradeTypeLabelTest : public HomeTablesTest, public ::testing::WithParamInterface<TradeTypeCase>
{
};

// A match result names its order's type but no label; its fill price must not make a market fill a limit.
TEST_P(TradeTypeLabelTest, FollowsTheTypeNotTheFillPrice)
{
    const auto raw = boost::json::parse(GetParam().matchResult).as_object();
    // Runs the real HTX mapping first, so the test covers both steps: the mapper has to hand on a
    // type that the row builder can then turn into a label.
    const std::optional<Json> mapped = htx::mapSpotTradeRow(raw);
    // Stops here if the mapper returned nothing or a non-object, since the next step dereferences
    // the result.
    ASSERT_TRUE(mapped && mapped->is_object());
    const Row trade = buildSpotTradeRow(mapped->as_object(), nullptr);
    EXPECT_EQ(str(trade, "typeLabel"), lookUpText(QString::fromLatin1(GetParam().labelKey)));
    // The fill price has to survive for market fills as well; only its influence on the label is
    // unwanted.
    EXPECT_EQ(num(trade, "price"), 60200.1);
}

// The fill price is the same in all three, so the type text is what must separate buy-market and
// sell-market from buy-limit.
INSTANTIATE_TEST_SUITE_P(
    HtxMatchResults, TradeTypeLabelTest,
    ::testing::Values(
        TradeTypeCase{"buy_market",
                      R"({"symbol":"btcusdt","fee-currency":"btc","source":"spot-api","price":"60200.1","created-at":1767000000000,"role":"taker","order-id":3301,"match-id":4401,"trade-id":5501,"filled-amount":"0.004","filled-fees":"0.000008","filled-points":"0.0","fee-deduct-currency":"","fee-deduct-state":"done","id":6601,"type":"buy-market"})",
                      "market_entrust_label"},
        TradeTypeCase{"sell_market",
                      R"({"symbol":"btcusdt","fee-currency":"usdt","source":"spot-api","price":"60200.1","created-at":1767000000000,"role":"taker","order-id":3302,"match-id":4402,"trade-id":5502,"filled-amount":"0.004","filled-fees":"0.48","fee-deduct-state":"done","id":6602,"type":"sell-market"})",
                      "market_entrust_label"},
        TradeTypeCase{"buy_limit",
                      R"({"symbol":"btcusdt","fee-currency":"btc","source":"spot-api","price":"60200.1","created-at":1767000000000,"role":"maker","order-id":3303,"match-id":4403,"trade-id":5503,"filled-amount":"0.004","filled-fees":"0.000008","fee-deduct-state":"done","id":6603,"type":"buy-limit"})",
                      "limit_entrust_label"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomeTablesTest, AssetRowsSumSortAndFilter)
{
    // The two spellings of USDT have to add up, 5 + 5 = 10, and ETH with amount 0 must vanish,
    // leaving three rows.
    const JsonObject account = row(R"({"id":"7","platform":" Binance ","name":"Main","balance":[
        {"asset":"usdt","amount":"5"},{"asset":"BTC","amount":1},{"asset":"USDT","amount":"5"},{"asset":"USDC","amount":10},
        {"asset":"ETH","amount":0}]})");
    const Rows rows = resolveSpotAssetRows(account);
    ASSERT_EQ(rows.size(), 3u);
    // USDC and USDT both stand at 10, and USDC leads although USDT came first in the input, so
    // ties do not keep input order. BTC with 1 comes after both.
    EXPECT_EQ(str(*rows[0], "asset"), QStringLiteral("USDC"));
    EXPECT_EQ(str(*rows[1], "asset"), QStringLiteral("USDT"));
    EXPECT_EQ(num(*rows[1], "amount"), 10);
    EXPECT_EQ(str(*rows[0], "accountKey"), QStringLiteral("id:7"));
    EXPECT_EQ(str(*rows[0], "account"), QStringLiteral("Main"));
    // The keyword ignores case and is also tried on the account name: "UsD" keeps two assets,
    // while "main" keeps all three rows.
    EXPECT_EQ(filterSpotAssetRowsByKeyword(rows, QStringLiteral("UsD")).size(), 2u);
    EXPECT_EQ(filterSpotAssetRowsByKeyword(rows, QStringLiteral("main")).size(), 3u);
    EXPECT_TRUE(resolveSpotAssetRows(row(R"({"name":"x","balance":[]})")).empty());
    EXPECT_TRUE(resolveSpotAssetRows(std::nullopt).empty());
}

TEST_F(HomeTablesTest, ListFiltersKeepTheLoginAccountAndKeyword)
{
    HomeListFilter f;
    // The stored account lets rows without an accountKey be matched: the first row below names
    // only platform and account, and must resolve to id:7 despite the lower-case platform.
    f.storedAccounts = {row(R"({"id":"7","platform":"BINANCE","name":"Main"})")};
    const Rows rows{ref(R"({"platform":"binance","account":"Main","symbol":"BTCUSDT"})"),
                    ref(R"({"accountKey":"id:7","symbol":"ETHUSDT"})"), ref(R"({"accountKey":"id:8","symbol":"ETHUSDT"})")};
    // Without a login account nothing is shown, rather than the rows of every account.
    EXPECT_TRUE(applyFilters(rows, f).empty());
    f.loginAccountKey = QStringLiteral("id:7");
    EXPECT_EQ(applyFilters(rows, f).size(), 2u);
    f.keyword = QStringLiteral(" eth ");
    // The keyword is trimmed and matched without regard to case. It narrows the account's two rows
    // to one; the ETHUSDT row of id:8 stays out although it matches the keyword.
    EXPECT_EQ(applyFilters(rows, f).size(), 1u);
}

TEST_F(HomeTablesTest, InputNumbersAreWholeTextsOfTheLocale)
{
    // Blanks around the number are allowed, but the rest must parse as a whole: a grouping comma,
    // trailing letters or a non-finite value rejects the input instead of giving a partial number
    // such as 12.
    EXPECT_EQ(parseInputDouble(QStringLiteral(" 1.5 ")), 1.5);
    EXPECT_FALSE(parseInputDouble(QStringLiteral("1,234")));
    EXPECT_FALSE(parseInputDouble(QStringLiteral("12abc")));
    EXPECT_FALSE(parseInputDouble(QStringLiteral("inf")));
    EXPECT_FALSE(parseInputDouble(QString()));
}

TEST_F(HomeTablesTest, SymbolPrefixSuffix)
{
    struct Case
    {
        const char* symbol;
        const char* prefix;
        const char* suffix;
    };
    // ETHBTC splits before its quote asset, but USDT alone is not split into nothing plus a quote.
    // With no known quote, the seven letters of ABCDEFG are cut after the third, while the four of
    // PEPE stay whole.
    for (const Case& c : {Case{"ETHBTC", "ETH", "BTC"}, Case{"USDT", "USDT", ""}, Case{"ABCDEFG", "ABC", "DEFG"},
                          Case{"PEPE", "PEPE", ""}}) {
        const SymbolParts p = resolveSymbolPrefixSuffix(QString::fromLatin1(c.symbol));
        EXPECT_EQ(p.prefix, QString::fromLatin1(c.prefix)) << c.symbol;
        EXPECT_EQ(p.suffix, QString::fromLatin1(c.suffix)) << c.symbol;
    }
    // A boolean is not read as 1, and text that is no number gives 0, so callers cannot tell bad
    // input from a real zero.
    EXPECT_EQ(asNum(Json(true)), 0);
    EXPECT_EQ(asNum(Json("5.5")), 5.5);
    EXPECT_EQ(asNum(Json("x")), 0);
}

} // namespace
} // namespace morvi::test
