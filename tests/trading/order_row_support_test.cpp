/*
 * Checks the helpers that read order rows, given as JSON objects, into protection kinds, prices,
 * texts and colours, and those that cancel or amend protective orders. The fixture supplies a
 * manual clock and recorded trading operations: a case fills ops->openOrders, awaits a helper and
 * compares the calls it left behind. The recorded calls add up within a case, so they are cleared
 * before a later step compares them again. The helpers that only read a row are mostly driven by
 * tables, with the row's name or input printed on failure.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/trading/futures_open_order_modify_support.h"
#include "common/trading/futures_order_display_support.h"
#include "common/trading/futures_trade_protection_support.h"
#include "common/trading/spot_open_order_display_support.h"
#include "common/trading/trade_line_rule_support.h"
#include "global/clock.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"
#include "trading/recording_trading_operations.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Expected texts are looked up by key, so the cases don't repeat the wording.
QString t(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

class OrderRowSupport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fixed locale keeps the looked-up texts the same on each run.
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        Translation::ensureRegistered();
        Clock::setInstance(&clock);
    }
    // Takes the clock out of the global slot before the fixture, which owns it, is destroyed.
    void TearDown() override { Clock::setInstance(nullptr); }
    ManualClock clock;
    RecordingOperationsScope ops;
};

} // namespace

TEST_F(OrderRowSupport, ProtectiveKindsSidesAndGroups)
{
    using P = FuturesTradeProtectionSupport;
    // A row may be neither kind: with prices of 5 and 4 it describes both legs, so no single one
    // can be named. A price of 0 counts as absent, which makes 5 with 0 a take profit.
    const struct
    {
        const char* name;
        JsonObject row;
        bool tp;
        bool sl;
    } kinds[] = {
        {"stop type wins over plan", {{"type", "STOP_MARKET"}, {"planType", "PROFIT_LOSS"}}, false, true},
        {"profit-loss plan with a _tp id is neither", {{"planType", "PROFIT_LOSS"}, {"clientAlgoId", "x_tp"}}, false, false},
        {"only a TP price", {{"takeProfitPrice", 5}, {"stopLossPrice", 0}}, true, false},
        {"both prices", {{"takeProfitPrice", 5}, {"stopLossPrice", 4}}, false, false},
        {"plan named by its kind", {{"planType", "loss_plan"}}, false, true},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(P::isBinanceTpAlgoOrder(k.row), k.tp);
        EXPECT_EQ(P::isBinanceSlAlgoOrder(k.row), k.sl);
    }
    // The expected key is the side that opens the position: LONG gives BUY even when the order
    // itself sells, and short gives SELL. Empty, BOTH and NET say nothing about direction, so the
    // order's own side is used, in upper case. With both empty the key is empty as well.
    const struct
    {
        const char* positionSide;
        const char* side;
        const char* key;
    } sides[] = {{"", "BUY", "BUY"}, {"BOTH", "SELL", "SELL"}, {"LONG", "SELL", "BUY"}, {"short", "BUY", "SELL"},
                 {"NET", "sell", "SELL"}, {"", "", ""}};
    for (const auto& s : sides)
        EXPECT_EQ(P::resolvePositionKeySide(QString::fromLatin1(s.positionSide), QString::fromLatin1(s.side)),
                  QString::fromLatin1(s.key))
            << s.positionSide << "/" << s.side;
    // The group id is the stop-loss client id without its _sl ending.
    EXPECT_EQ(P::resolveBinanceTpSlGroupId(QStringLiteral("qv_otsl_9_sl"), QStringLiteral("manual_tp")), QStringLiteral("qv_otsl_9"));
    // With no ids at all the group id is made from the current time, so the clock is set to a
    // known value first.
    clock.setEpochMs(1'750'000'000'000);
    EXPECT_EQ(P::resolveBinanceTpSlGroupId({}, {}), QStringLiteral("qv_otsl_1750000000000"));
    // The algo id wins over the client id and is trimmed, so " 5 " becomes algo:5.
    EXPECT_EQ(P::resolveAlgoOrderIdentity({{"algoId", " 5 "}, {"clientAlgoId", "c"}}), QStringLiteral("algo:5"));
    // An empty clientAlgoId is passed over, and orderId ranks before clientOrderId although it
    // stands later in the row.
    EXPECT_EQ(P::resolveAlgoOrderIdentity({{"clientAlgoId", ""}, {"clientOrderId", "c"}, {"orderId", "7"}}),
              QStringLiteral("order:7"));
}

TEST_F(OrderRowSupport, ProtectiveCancelsForgiveOnlyWhatIsGone)
{
    using P = FuturesTradeProtectionSupport;
    // This leg closes a LONG, so its own side is SELL while the calls below pass the position's
    // side, BUY.
    const JsonObject leg{{"accountKey", "A"}, {"platform", "BINANCE"}, {"symbol", "BTCUSDT"}, {"reduceOnly", true},
                         {"positionSide", "LONG"}, {"side", "SELL"}, {"type", "STOP_MARKET"}, {"algoId", "s1"},
                         {"clientAlgoId", "qv_otsl_3_sl"}};
    // Searched by kind: the SL leg is cancelled once, not again as its own group sibling.
    ops->openOrders = {leg};
    // The symbol is passed in lower case and must still match the leg's BTCUSDT.
    test::await(P::cancelBinancePositionTpSlOrders(QStringLiteral("A"), true, false, QStringLiteral("LONG"),
                                                   QStringLiteral("BUY"), {}, {}, true, QStringLiteral("btcusdt"), {}, {}));
    EXPECT_EQ(ops->orderCalls(), QStringList{QStringLiteral("cancel:qv_otsl_3_sl")});
    ASSERT_EQ(ops->cancelled.size(), 1u);
    EXPECT_TRUE(ops->cancelled[0].at("disableGroupedCancel").as_bool());

    // Two legs known only by their client ids are both cancelled.
    ops->calls.clear();
    ops->cancelled.clear();
    ops->openOrders.clear();
    // The open-order list is empty, so the two client ids passed in are all there is to go by. The
    // take profit is expected to be cancelled first.
    test::await(P::cancelBinancePositionTpSlOrders(QStringLiteral("A"), true, true, QStringLiteral("LONG"),
                                                   QStringLiteral("BUY"), {}, QStringLiteral("qv_otsl_4_sl"), false,
                                                   QStringLiteral("BTCUSDT"), {}, QStringLiteral("qv_otsl_4_tp")));
    EXPECT_EQ(ops->orderCalls(),
              (QStringList{QStringLiteral("cancel:qv_otsl_4_tp"), QStringLiteral("cancel:qv_otsl_4_sl")}));

    // A failed cancel of an order the account no longer shows is skipped, strict or not.
    ops->calls.clear();
    ops->openOrders.clear();
    // The cancel is made to fail here and again below. In this step openOrders is empty, so s1
    // counts as gone and the error is swallowed; below, the leg is back in the list and the error
    // has to come through.
    ops->fail(QStringLiteral("cancel"), QStringLiteral("Unknown order"));
    EXPECT_NO_THROW(test::await(P::cancelBinancePositionTpSlOrders(QStringLiteral("A"), true, false, QStringLiteral("LONG"),
                                                                   QStringLiteral("BUY"), QStringLiteral("s1"), {}, true,
                                                                   QStringLiteral("BTCUSDT"), {}, {})));
    // Still open: strict raises the exchange's message.
    ops->openOrders = {leg};
    ops->fail(QStringLiteral("cancel"), QStringLiteral("Busy"));
    try {
        test::await(P::cancelBinancePositionTpSlOrders(QStringLiteral("A"), true, false, QStringLiteral("LONG"),
                                                       QStringLiteral("BUY"), QStringLiteral("s1"), {}, true,
                                                       QStringLiteral("BTCUSDT"), {}, {}));
        // Reached only when nothing was thrown; the failure is recorded and the case goes on.
        ADD_FAILURE() << "no error";
    } catch (const TradingUseCaseError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Busy"));
    }
    // The generic cancel: strict with nothing to cancel raises its text; without strict nothing happens.
    ops->openOrders.clear();
    // This call and the next differ only in the last argument, left at its default here and true
    // below.
    EXPECT_NO_THROW(test::await(P::cancelPositionTpSlOrdersGeneric(QStringLiteral("A"), true, true, QStringLiteral("HTX"),
                                                                   QStringLiteral("LONG"), QStringLiteral("BUY"),
                                                                   QStringLiteral("BTCUSDT"))));
    try {
        test::await(P::cancelPositionTpSlOrdersGeneric(QStringLiteral("A"), true, true, QStringLiteral("HTX"),
                                                       QStringLiteral("LONG"), QStringLiteral("BUY"),
                                                       QStringLiteral("BTCUSDT"), true));
        ADD_FAILURE() << "no error";
    } catch (const TradingUseCaseError& e) {
        EXPECT_EQ(e.message(), t("cancel_original_tpsl_order_failed"));
    }
}

TEST_F(OrderRowSupport, OkxAmendTakesTheFirstWithAnIdAndCancelsItsDuplicates)
{
    using P = FuturesTradeProtectionSupport;
    // The rows differ only in algoId, so the second is a duplicate of the same take profit.
    auto tp = [](const char* algoId) {
        return JsonObject{{"accountKey", "A"}, {"platform", "OKX"}, {"symbol", "BTCUSDT"}, {"reduceOnly", true},
                          {"side", "SELL"}, {"positionSide", "LONG"}, {"type", "TAKE_PROFIT"}, {"algoId", algoId}};
    };
    ops->openOrders = {tp("t1"), tp("t2")};
    // The seventh argument is the take-profit price. With -1 the helper answers false without a
    // single recorded call; with 140 it goes ahead.
    EXPECT_FALSE(test::await(P::amendOkxPositionTpSlOrderIfPossible(QStringLiteral("A"), {}, {}, true, QStringLiteral("LONG"),
                                                                    QStringLiteral("BUY"), -1, QStringLiteral("BTCUSDT"))));
    EXPECT_TRUE(ops->calls.isEmpty());
    EXPECT_TRUE(test::await(P::amendOkxPositionTpSlOrderIfPossible(QStringLiteral("A"), {}, {}, true, QStringLiteral("LONG"),
                                                                   QStringLiteral("BUY"), 140, QStringLiteral("BTCUSDT"))));
    // t1 gets the new price and t2 is cancelled after it, which leaves one take profit for the
    // position.
    EXPECT_EQ(ops->orderCalls(), (QStringList{QStringLiteral("okxAmend:t1/-:sl=-,tp=140"), QStringLiteral("cancel:t2")}));
}

TEST_F(OrderRowSupport, OpenOrderPricesKindsAndSourceRows)
{
    using S = FuturesOpenOrderModifySupport;
    // The text "0" counts as no price, so the search moves on to tpTriggerPx and reads 123.5 from
    // its text.
    EXPECT_EQ(S::resolveTakeProfitPrice({{"takeProfitPrice", "0"}, {"tpTriggerPx", "123.5"}}), 123.5);
    // Attached orders are searched in turn: the first holds only a zero, so the second supplies 77
    // from its order price.
    EXPECT_EQ(S::resolveStopLossPrice({{"attachAlgoOrds", JsonArray{JsonObject{{"slTriggerPx", "0"}}, JsonObject{{"slOrdPx", 77}}}}}), 77);
    // With both a take profit and a stop loss, neither can stand for the one trigger price, so the
    // answer is 0.
    EXPECT_EQ(S::resolveTriggerPrice({{"takeProfitPrice", 5}, {"stopLossPrice", 4}}), 0);
    // Empty text and 0 are both skipped until triggerPx gives 9. The spot helper of the same name
    // stops at the first key present.
    EXPECT_EQ(S::resolveExplicitTriggerPrice({{"stopPrice", ""}, {"triggerPrice", 0}, {"triggerPx", "9"}}), 9);
    // The type ranks above the label: STOP_MARKET stays a market stop although its label says
    // Limit. With both empty a market stop is assumed.
    const struct
    {
        const char* type;
        const char* label;
        OrderTypeKind kind;
    } kinds[] = {{"STOP", "Limit", OrderTypeKind::limitStopLoss},
                 {"STOP_MARKET", "Limit", OrderTypeKind::marketStopLoss},
                 {"STOP_LIMIT", "", OrderTypeKind::limitStopLoss},
                 {"", "", OrderTypeKind::marketStopLoss}};
    for (const auto& k : kinds)
        EXPECT_EQ(S::resolveOrderTypeKind(true, QString::fromLatin1(k.type), {{"typeLabel", k.label}}), k.kind) << k.type;
    // With false as the first argument, even a STOP type is read as a plain limit order.
    EXPECT_EQ(S::resolveOrderTypeKind(false, QStringLiteral("STOP"), {}), OrderTypeKind::limit);
    // Reference price: the row's own, a recent market price, its order price, the fallback.
    EXPECT_EQ(S::resolveReferencePrice({{"symbol", "BTCUSDT"}, {"price", 95}}, 90), 95);
    // Setting a market price moves the answer for the same row from 95 to 101. ETHUSDT has neither
    // that nor an order price, so it gets the fallback of 90.
    ops->prices["BTCUSDT"] = 101;
    EXPECT_EQ(S::resolveReferencePrice({{"symbol", "BTCUSDT"}, {"price", 95}}, 90), 101);
    EXPECT_EQ(S::resolveReferencePrice({{"symbol", "ETHUSDT"}}, 90), 90);

    ops->openOrders = {JsonObject{{"accountKey", "A"}, {"symbol", "BTCUSDT"}, {"orderId", "7"},
                                  {"attachAlgoOrds", JsonArray{JsonObject{{"tpTriggerPx", "130"}}}}, {"instId", "BTC-USDT-SWAP"}}};
    // The row being modified finds its source through pendingSourceOrderId 7, not through its own
    // id pending-1. The result carries the source's id, while the blank pendingSourceClientOrderId
    // leaves clientOrderId at "mine".
    const JsonObject source = S::resolveSourceRow({{"accountKey", "A"}, {"symbol", "BTCUSDT"}, {"isPendingModify", true},
                                                   {"orderId", "pending-1"}, {"pendingSourceOrderId", "7"},
                                                   {"pendingSourceClientOrderId", " "}, {"clientOrderId", "mine"},
                                                   {"attachAlgoOrds", JsonArray{}}});
    EXPECT_EQ(JsonRead::asStr(source.at("orderId")), QStringLiteral("7"));
    EXPECT_EQ(JsonRead::asStr(source.at("clientOrderId")), QStringLiteral("mine"));
    // The row's empty array doesn't hide the attached order of the open order, and instId is
    // filled in from there too.
    EXPECT_EQ(source.at("attachAlgoOrds").as_array().size(), 1u);
    EXPECT_EQ(JsonRead::asStr(source.at("instId")), QStringLiteral("BTC-USDT-SWAP"));
    // Account and symbol match the open order, but without an id they don't identify it.
    EXPECT_FALSE(S::findRawOpenOrderByIdentity({{"accountKey", "A"}, {"symbol", "BTCUSDT"}}));
}

TEST_F(OrderRowSupport, BinanceLegRules)
{
    using S = FuturesOpenOrderModifySupport;
    // For a stop loss, a buy close needs its trigger above the price of 100 and a sell close below
    // it. A trigger 0.000000005 above is still refused and one 0.00000002 above is accepted, so
    // the tolerance lies between them.
    const struct
    {
        const char* name;
        OrderSide closeSide;
        double trigger;
        bool refused;
    } stops[] = {
        {"buy close, above by less than the tolerance", OrderSide::buy, 100.000000005, true},
        {"buy close, above by more", OrderSide::buy, 100.00000002, false},
        {"sell close, below", OrderSide::sell, 99, false},
        {"sell close, at the price", OrderSide::sell, 100, true},
    };
    // The returned optional holds a value when the trigger is refused, so has_value() is compared
    // with `refused`.
    for (const auto& s : stops)
        EXPECT_EQ(S::validateBinanceProtectiveTrigger(QStringLiteral("STOP_MARKET"), false, s.closeSide, 100, s.trigger)
                      .has_value(),
                  s.refused)
            << s.name;
    // A take profit turns the rule round: a sell close at 99 lies below 100 and is refused.
    EXPECT_TRUE(S::validateBinanceProtectiveTrigger(QStringLiteral("TAKE_PROFIT_MARKET"), true, OrderSide::sell, 100, 99));
    // The same numbers pass for LIMIT, as the rule covers protective types only.
    EXPECT_FALSE(S::validateBinanceProtectiveTrigger(QStringLiteral("LIMIT"), true, OrderSide::sell, 100, 99));
    // Case and the trailing space don't matter, so "TRUE " is true. "yes" gives no value, which is
    // different from false.
    EXPECT_EQ(S::resolveBinancePriceProtect(nullptr, {{"priceProtect", "TRUE "}}), std::optional(true));
    EXPECT_EQ(S::resolveBinancePriceProtect(nullptr, {{"priceProtect", "yes"}}), std::nullopt);
    EXPECT_EQ(S::resolveBinanceWorkingType(nullptr, {{"triggerPriceType", "Mark"}}), QStringLiteral("MARK_PRICE"));
    // Closing is the opposite of the order's BUY, so the answer is SELL.
    EXPECT_EQ(S::resolveBinanceTpSlCloseSide({{"side", "BUY"}}), OrderSide::sell);
    // A reduce-only order in the group already closes the position, so its BUY is taken as it
    // stands instead of being reversed.
    EXPECT_EQ(S::resolveBinanceTpSlCloseSide({{"side", "BUY"}, {"groupedOrders", JsonArray{JsonObject{{"reduceOnly", true}, {"side", "BUY"}}}}}),
              OrderSide::buy);
}

TEST_F(OrderRowSupport, SpotDisplay)
{
    using D = SpotOpenOrderDisplaySupport;
    // The rows call t() while they are built, so the table has to stay inside the case, where
    // SetUp() has already set the locale. Text and colour are checked separately: an unrecognised
    // status such as Binance's UNTRIGGERED is shown raw but still gets a colour.
    const struct
    {
        const char* name;
        JsonObject row;
        QString text;
        quint32 colour;
    } statuses[] = {
        {"new", {{"status", "NEW"}}, t("waiting_match_label"), D::kWaitingBlue},
        {"nothing", {}, QStringLiteral("--"), D::kNeutralGrey},
        {"bybit untriggered", {{"platform", "Bybit"}, {"status", "UNTRIGGERED"}}, t("waiting_match_label"), D::kWaitingBlue},
        {"other untriggered", {{"platform", "Binance"}, {"status", "UNTRIGGERED"}}, QStringLiteral("UNTRIGGERED"), D::kDoneGreen},
        {"okx cancelled", {{"platform", "OKX"}, {"statusLabel", t("canceled_label").toStdString()}}, t("revoked_label"), D::kFailedRed},
        {"binance cancelled", {{"platform", "Binance"}, {"statusLabel", t("canceled_label").toStdString()}}, t("canceled_label"), D::kFailedRed},
        {"partly filled is green", {{"status", "PARTIALLY_FILLED"}}, QStringLiteral("PARTIALLY_FILLED"), D::kDoneGreen},
    };
    // The same cancelled label turns into the revoked label for OKX and is kept for Binance; both
    // are red.
    for (const auto& s : statuses) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(D::resolveStatusText(s.row), s.text);
        EXPECT_EQ(D::resolveStatusColor(s.row), s.colour);
    }
    // The first present trigger key decides, also when it is empty.
    EXPECT_EQ(D::resolveExplicitTriggerPrice({{"triggerPrice", ""}, {"stopPrice", 12}}), 0);
    // stopPrice ranks before triggerPx, so 12 wins over 13.
    EXPECT_EQ(D::resolveExplicitTriggerPrice({{"stopPrice", 12}, {"triggerPx", 13}}), 12);
    EXPECT_EQ(D::resolveExplicitTriggerPrice({}), 0);
    // A market buy stated in the quote currency: qty 50 is an amount of USDT and baseQty 0.001 is
    // the BTC it stands for.
    const JsonObject marketBuy{{"side", "BUY"}, {"quoteAsset", "USDT"}, {"tradeQuoteCcy", "usdt"}, {"price", 0},
                               {"qty", 50}, {"baseQty", 0.001}, {"baseAsset", "BTC"}};
    EXPECT_TRUE(D::isQuoteSizedOrder(marketBuy));
    // The displayed quantity is the base amount 0.001, not the 50, and the asset on the next line
    // has to go with it.
    EXPECT_EQ(D::resolveDisplayOrderQuantity(marketBuy), 0.001);
    EXPECT_EQ(D::resolveDisplayOrderQuantityAsset(marketBuy), QStringLiteral("BTC"));
    JsonObject sell = marketBuy;
    // Changing only the side makes qty a base quantity, although tradeQuoteCcy still names the
    // quote currency.
    sell["side"] = "SELL";
    EXPECT_FALSE(D::isQuoteSizedOrder(sell));
    // An explicit quote_ccy target outranks the side, so this sell is quote-sized again.
    sell["tgtCcy"] = "quote_ccy";
    EXPECT_TRUE(D::isQuoteSizedOrder(sell));
    // A take-profit price alone doesn't make a row editable. Binance also needs an order list, so
    // the lone order is refused, and Bybit allows the main order but not its TP leg. The OKX row
    // has no such price and is accepted by its order id.
    const struct
    {
        const char* name;
        JsonObject row;
        bool editable;
    } edits[] = {
        {"bybit TP leg", {{"platform", "Bybit"}, {"isTpSl", true}, {"parentOrderId", "1"}, {"takeProfitPrice", 5}}, false},
        {"bybit main with a TP", {{"platform", "Bybit"}, {"takeProfitPrice", 5}}, true},
        {"binance list with a TP", {{"platform", "Binance"}, {"orderListId", "3"}, {"takeProfitPrice", 5}}, true},
        {"binance lone order", {{"platform", "Binance"}, {"takeProfitPrice", 5}}, false},
        {"bitget plan", {{"platform", "Bitget"}, {"isPlan", true}}, false},
        {"okx by its order id", {{"platform", "OKX"}, {"ordId", "9"}}, true},
        {"htx", {{"platform", "HTX"}, {"takeProfitPrice", 5}}, false},
    };
    for (const auto& e : edits)
        EXPECT_EQ(D::canModifyTpSl(e.row), e.editable) << e.name;
    // The platform is given in lower case, yet the message must name it as HTX.
    EXPECT_TRUE(D::resolveTpSlUnsupportedMessage(JsonObject{{"platform", "htx"}}).contains(QLatin1String("HTX")))
        << D::resolveTpSlUnsupportedMessage(JsonObject{{"platform", "htx"}}).toStdString();
    // A platform without a message of its own gets the general text.
    EXPECT_EQ(D::resolveTpSlUnsupportedMessage({{"platform", "Kraken"}}), t("current_platform_spot_open_order_tpsl_modify_unsupported"));
    // A limit order priced at 0 falls back to its average price of 101.5; a market order shows 0
    // although it has one.
    EXPECT_EQ(TradeLineRuleSupport::resolveSpotDisplayOrderPrice({{"type", "LIMIT"}, {"price", 0}, {"avgPrice", 101.5}}), 101.5);
    EXPECT_EQ(TradeLineRuleSupport::resolveSpotDisplayOrderPrice({{"type", "MARKET"}, {"avgPrice", 101.5}}), 0);
}

TEST_F(OrderRowSupport, FuturesDisplay)
{
    using D = FuturesOrderDisplaySupport;
    // The expected values are percentages. Binance divides profit by margin: 12 / 240 is 5 %.
    // Without a stated unit the size decides for profitRate and roe: 0.034 becomes 3.4 while 12.5
    // stays. A stated unit ends the guessing, so a fraction of 2 is 200. The "--" row falls
    // through to -30 / 600, which is -5, and a profit with nothing to divide by gives 0.
    const struct
    {
        const char* name;
        JsonObject row;
        double ratio;
    } ratios[] = {
        {"binance by margin", {{"platform", "Binance"}, {"realizedPnl", 12}, {"unrealizedPnl", 0}, {"margin", 240}}, 5},
        {"fraction", {{"platform", "Bybit"}, {"profitRate", 0.034}}, 3.4},
        {"percent by size", {{"platform", "Bybit"}, {"roe", 12.5}}, 12.5},
        {"pnlRatio as it stands", {{"platform", "Bybit"}, {"pnlRatio", 0.5}}, 0.5},
        {"stated percent is never multiplied", {{"platform", "Bitget"}, {"profitRate", 0.5}, {"pnlRatioUnit", "percent"}}, 0.5},
        {"stated fraction", {{"platform", "Bitget"}, {"roe", 2}, {"pnlRatioUnit", "fraction"}}, 200},
        {"skip --", {{"platform", "Bybit"}, {"profitRate", "--"}, {"realizedPnl", -30}, {"openNotional", 600}}, -5},
        {"nothing", {{"platform", "OKX"}, {"realizedPnl", -30}}, 0},
    };
    // Compared with a small tolerance, since products such as 0.034 * 100 need not be exact in
    // floating point.
    for (const auto& r : ratios)
        EXPECT_NEAR(D::resolvePositionHistoryPnlRatio(r.row), r.ratio, 1e-9) << r.name;
    // The same qty of 100 is a quote amount for Binance and a base amount for OKX further down,
    // where it arrives as text.
    const JsonObject binance = D::normalizeHistoryOrderDisplayRow({{"platform", "Binance"}, {"qty", 100}, {"time", 5}});
    // Three keys go in and 30 come out, so adding a key to the normalised row or dropping one
    // changes this count.
    EXPECT_EQ(binance.size(), 30u);
    // as_double() throws on a number stored as an integer, so this also checks that the integer
    // 100 was converted. The time stays an integer.
    EXPECT_EQ(binance.at("quoteQty").as_double(), 100);
    EXPECT_EQ(binance.at("baseQty").as_double(), 0);
    EXPECT_TRUE(binance.at("time").is_int64());
    const JsonObject okx = D::normalizeHistoryOrderDisplayRow({{"platform", "OKX"}, {"qty", "100"}});
    EXPECT_EQ(okx.at("quoteQty").as_double(), 0);
    EXPECT_EQ(okx.at("baseQty").as_double(), 100);
    // History follows the spot rule: cancelled reads as revoked for OKX, and HTX keeps the label.
    EXPECT_EQ(D::resolveHistoryStatusText({{"platform", "OKX"}}, t("canceled_label")), t("revoked_label"));
    EXPECT_EQ(D::resolveHistoryStatusText({{"platform", "HTX"}}, t("canceled_label")), t("canceled_label"));
    // A PROFIT_LOSS plan without a type counts as a market order; the explicit LIMIT on the next
    // line rules that out.
    EXPECT_TRUE(D::isMarketTpSlConditionalOrder({{"platform", "Bitget"}, {"planType", "PROFIT_LOSS"}}));
    EXPECT_FALSE(D::isMarketTpSlConditionalOrder({{"platform", "Bitget"}, {"planType", "PROFIT_LOSS"}, {"type", "LIMIT"}}));
    // A stop-market order needs a sign that it protects a position: reduceOnly here, or a client
    // id ending in _sl as on the next line.
    EXPECT_TRUE(D::isMarketTpSlConditionalOrder({{"platform", "Bybit"}, {"type", "STOP_MARKET"}, {"reduceOnly", true}}));
    EXPECT_TRUE(D::isMarketTpSlConditionalOrder({{"platform", "Binance"}, {"type", "STOP_MARKET"}, {"clientAlgoId", "x_sl"}}));
    // A stop-market order that opens or adds is a stop, not a position's stop loss.
    EXPECT_FALSE(D::isMarketTpSlConditionalOrder({{"platform", "Bybit"}, {"type", "STOP_MARKET"}}));
    // The text "false" has to be read as a value; the mere presence of closePosition must not
    // count.
    EXPECT_FALSE(D::isMarketTpSlConditionalOrder({{"platform", "Binance"}, {"type", "STOP_MARKET"}, {"closePosition", "false"}}));
    // A limit order that carries a take-profit price is still a limit order, not a market one.
    EXPECT_FALSE(D::isMarketTpSlConditionalOrder({{"platform", "Bybit"}, {"type", "LIMIT"}, {"takeProfitPrice", 5}}));
    // The platform name is matched in lower case as well.
    EXPECT_TRUE(D::shouldDisableConditionalInlineTpSlEdit({{"platform", "htx"}}));
}
