/*
 * Checks the pure rules behind dragging an order line on a trade chart: small JSON rows, as an
 * exchange or the local order list would hold them, go into free functions and the returned value
 * is compared. Nothing is sent, so each test stands alone except for the translation tables and
 * locale, which are process-wide and set by the tests that read translated words. The rules follow
 * a drag through its steps: whether a failed amend may become cancel and re-submit, which side, id
 * and price the new order takes, and which rows are the same order. Most tests walk a table whose
 * name field identifies the failing case.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/binance/binance_row_rules.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "support/qstring_printer.h"

using namespace morvi;
namespace TL = TradeLineModifyRules;
namespace R = OrderRowRules;

namespace {

// Each value keeps the JSON type it is written with, which several rules depend on: true and
// "true", or 0 and a missing key, can give different results. A key given twice ends with the
// later value.
JsonObject row(std::initializer_list<std::pair<const char*, Json>> kv)
{
    JsonObject o;
    for (const auto& [k, v] : kv)
        o[k] = v;
    return o;
}

// The delivery is set after the result is built, so a case can pair any reply and message with any
// delivery. A raw of nullopt stands for a failure with no reply to read.
OrderResult failed(std::optional<Json> raw, QString message, OrderDelivery delivery)
{
    OrderResult r = OrderResult::fail(message, QStringLiteral("Binance"), QStringLiteral("x"), std::move(raw));
    r.delivery = delivery;
    return r;
}

} // namespace

// Whether a failed amend may be replaced by cancel and re-submit: never when it may have been applied.
TEST(TradeLineModifyRules, AmendFallbackOnlyForSocketFailuresOrAnUnknownMethod)
{
    // The socket failure words come from the text tables.
    Translation::ensureRegistered();
    // These replies share status 400 wherever they have one, so the status alone cannot decide:
    // code -1000 permits the fallback while -2013, an order that does not exist, refuses it.
    const Json unknownMethod = *parseJson(R"({"status":400,"error":{"code":-1000,"msg":"Unknown method."}})");
    const Json unsupported = *parseJson(R"({"status":400,"error":{"code":-1,"msg":"This feature is UNSUPPORTED here"}})");
    const Json invalidRequest = *parseJson(R"({"status":400,"error":{"code":-1102,"msg":"Invalid request"}})");
    const Json unknownOrder = *parseJson(R"({"status":400,"error":{"code":-2013,"msg":"Order does not exist."}})");
    // Holds the word "unsupported" but neither an error nor a status, and must still refuse: the
    // word counts in the error reply above, not in a bare msg.
    const Json noErrorNoStatus = *parseJson(R"({"msg":"socket closed, unsupported"})");
    struct Case
    {
        const char* name;
        std::optional<Json> raw;
        const char* message;
        OrderDelivery delivery;
        bool fallback;
    };
    // Delivery alone does not settle the answer. Both notSent and unknown appear with true and
    // with false, and there the message decides: a missing identifier or a zero price refuses
    // although nothing was sent, and a time-out refuses while a connection reset falls back.
    const Case cases[] = {
        {"unknown method", unknownMethod, "", OrderDelivery::answered, true},
        {"unsupported in any case", unsupported, "", OrderDelivery::answered, true},
        {"a request the socket does not take", invalidRequest, "", OrderDelivery::answered, true},
        {"unknown order", unknownOrder, "", OrderDelivery::answered, false},
        {"a reply without error or status", noErrorNoStatus, "", OrderDelivery::answered, false},
        {"never sent, empty message", std::nullopt, "", OrderDelivery::notSent, true},
        {"never sent, no order identifier", std::nullopt, "Missing order identifier", OrderDelivery::notSent, false},
        {"never sent, price or quantity 0", std::nullopt, "Invalid price or quantity", OrderDelivery::notSent, false},
        {"dropped after sending", std::nullopt, "The order WS closed before the exchange replied", OrderDelivery::unknown, false},
        {"time-out after sending", std::nullopt, "Order response timed out (8 s)", OrderDelivery::unknown, false},
        {"connection lost, any case", std::nullopt, "Connection reset by peer", OrderDelivery::unknown, true},
        {"empty message without a reply", std::nullopt, "", OrderDelivery::unknown, true},
        {"websocket text without a map", std::nullopt, "WebSocket error", OrderDelivery::answered, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TL::shouldFallbackToGenericLimitModify(failed(c.raw, QString::fromUtf8(c.message), c.delivery)), c.fallback)
            << c.name;
    // The two socket texts of the current language, whichever table is loaded.
    for (const char* key : {"order_ws_url_not_configured_keyword", "order_ws_stream_not_established_keyword"})
        EXPECT_TRUE(TL::shouldFallbackToGenericLimitModify(
            failed(std::nullopt, QStringLiteral("[Binance] ") + lookUpText(QString::fromLatin1(key)), OrderDelivery::notSent)))
            << key;
    // A success never falls back, even with no raw reply and no message, although an empty message
    // on a failure does.
    EXPECT_FALSE(TL::shouldFallbackToGenericLimitModify(OrderResult::ok(QStringLiteral("Binance"), std::nullopt, {})));
}

TEST(TradeLineModifyRules, ImmediateTriggerTableCountsEqualityAsImmediate)
{
    struct Case
    {
        bool tp;
        OrderSide close;
        double newPrice;
        bool immediate;
    };
    const double ref = 100;
    // A sell take-profit or a buy stop fires once the market is at or above its price, a buy
    // take-profit or a sell stop once it is at or below. With the reference at 100, a sell
    // take-profit at 99 has already been passed and fires at once, while one at 100.1 still waits.
    // Equality counts as reached in all four combinations.
    const Case cases[] = {
        {true, OrderSide::sell, 100, true},   {true, OrderSide::sell, 100.1, false}, {true, OrderSide::sell, 99, true},
        {true, OrderSide::buy, 100, true},    {true, OrderSide::buy, 99.9, false},   {false, OrderSide::sell, 100, true},
        {false, OrderSide::sell, 99.9, false}, {false, OrderSide::buy, 100, true},   {false, OrderSide::buy, 100.1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TL::wouldBinanceTpSlTriggerImmediately(c.close, c.tp, ref, c.newPrice), c.immediate)
            << c.tp << " " << int(c.close) << " " << c.newPrice;
    EXPECT_FALSE(TL::wouldBinanceTpSlTriggerImmediately(OrderSide::sell, true, 0, 50));
}

TEST(TradeLineModifyRules, ProtectiveOrderFieldsAndClientIds)
{
    const JsonObject position = row({{"positionSide", "SHORT"}, {"slClientAlgoId", "pos_sl"}});
    // The closing side is the opposite of the position's, so SHORT or SELL gives buy. Without a
    // position the order's own side is taken unreversed, since a protective order already closes;
    // spaces and case are ignored. With neither, the answer is sell.
    EXPECT_EQ(TL::resolveBinanceTpSlCloseSide(position, row({})), OrderSide::buy);
    EXPECT_EQ(TL::resolveBinanceTpSlCloseSide(std::nullopt, row({{"side", " sell "}})), OrderSide::sell);
    EXPECT_EQ(TL::resolveBinanceTpSlCloseSide(row({{"side", "SELL"}}), row({})), OrderSide::buy);
    EXPECT_EQ(TL::resolveBinanceTpSlCloseSide(std::nullopt, row({})), OrderSide::sell);
    EXPECT_EQ(TL::resolveBinanceTpSlWorkingType(row({{"triggerPriceType", "mark"}})), "MARK_PRICE");
    // An empty working type counts as absent and gives the contract price, whereas "mark" under
    // the other key above is turned into the exchange's own spelling.
    EXPECT_EQ(TL::resolveBinanceTpSlWorkingType(row({{"workingType", ""}})), "CONTRACT_PRICE");
    // The replaced order's id is never sent again (the exchange refuses a duplicate).
    EXPECT_EQ(TL::resolveBinanceTpSlClientId(false, position, row({{"clientAlgoId", " old_sl "}}), 5), "qv_tpsl_drag_5_sl");
    // The id is made from the number passed in and the leg, true giving "_tp". The same number and
    // leg give the same id again, so a caller has to pass a fresh number for each new order.
    EXPECT_EQ(TL::resolveBinanceTpSlClientId(true, position, row({}), 1700000000123), "qv_tpsl_drag_1700000000123_tp");
    EXPECT_TRUE(TL::hasBinanceAlgoIdentity(row({{"algoId", "9"}})));
    // An algo flag with an ordinary orderId is not enough; the row needs an id of the algo kind.
    EXPECT_FALSE(TL::hasBinanceAlgoIdentity(row({{"isAlgo", "true"}, {"orderId", "9"}})));
    // A reply nesting the order under "data" as a one-element list.
    const Json nested = *parseJson(R"({"data":[{"algoId":77,"orderId":78}]})");
    // The row is found inside the list under "data", and algoId 77 stays apart from orderId 78.
    // The text reader turns the number into "77".
    EXPECT_EQ(R::text(TL::extractBinanceTpSlSubmitResultRow(nested), "algoId"), "77");
    const Json spot = *parseJson(R"({"result":{"newOrderResponse":{"orderId":5},"cancelResult":"SUCCESS"}})");
    // With false the reader goes down to newOrderResponse, the new order itself. With true it
    // stops one level higher, at the object that also holds cancelResult.
    EXPECT_EQ(R::text(TL::extractBinanceWsModifyResultRow(spot, false), "orderId"), "5");
    EXPECT_TRUE(R::present(TL::extractBinanceWsModifyResultRow(spot, true), "cancelResult"));
}

TEST(TradeLineModifyRules, BindingSideAndGenericTpSlPredicates)
{
    // With positionSide BOTH the side must be worked out: a reduce-only SELL closes a long, so the
    // key is LONG, while a plain SELL opens a short.
    EXPECT_EQ(binance::tpSlBindingSideKey(
                  row({{"platform", "BINANCE"}, {"positionSide", "BOTH"}, {"side", "SELL"}, {"reduceOnly", true}})),
              "LONG");
    // Only a boolean true marks reduce-only here. The text "true" does not, so the SELL is read as
    // opening and the key is SHORT.
    EXPECT_EQ(binance::tpSlBindingSideKey(
                  row({{"platform", "BINANCE"}, {"positionSide", "BOTH"}, {"side", "SELL"}, {"reduceOnly", "true"}})),
              "SHORT");
    // The reversal for reduce-only belongs to Binance rows; the same fields under another platform
    // keep the side as it stands.
    EXPECT_EQ(binance::tpSlBindingSideKey(
                  row({{"platform", "OKX"}, {"positionSide", "BOTH"}, {"side", "SELL"}, {"reduceOnly", true}})),
              "SHORT");
    // The type outranks the prices: the row carries both a take-profit and a stop-loss price, yet
    // STOP_MARKET makes it a stop-loss only.
    const JsonObject both = row({{"type", "STOP_MARKET"}, {"takeProfitPrice", 110}, {"stopLossPrice", 90}});
    EXPECT_TRUE(TL::isGenericStopLossOrder(both));
    EXPECT_FALSE(TL::isGenericTakeProfitOrder(both));
    EXPECT_TRUE(TL::isGenericTakeProfitOrder(row({{"type", "TAKE_PROFIT_MARKET"}})));
}

TEST(TradeLineModifyRules, OpenOrderReadersTypeKindsAndExtras)
{
    Translation::ensureRegistered();
    // Fixes the language to English, that of the "Stop Limit" label read below.
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    // A triggerPrice that is present wins even at 0; stopPrice is read only when the key is
    // missing, as in the next check.
    EXPECT_DOUBLE_EQ(TL::resolveSpotExplicitTriggerPrice(row({{"triggerPrice", 0}, {"stopPrice", 95}})), 0);
    EXPECT_DOUBLE_EQ(TL::resolveSpotExplicitTriggerPrice(row({{"stopPrice", "95"}})), 95);
    struct Kind
    {
        bool conditional;
        const char* type;
        JsonObject row;
        OrderTypeKind kind;
    };
    // A conditional order is a limit kind when its label says so or its price is above 0, and a
    // market kind otherwise. A price of 0 is final: orderPx 5 beside it does not turn the order
    // into a limit. A take-profit with a price shares the limitStopLoss kind, and a row that is
    // not conditional is a plain limit whatever its type says.
    const Kind kinds[] = {
        {true, "STOP", row({{"typeLabel", "Stop Limit"}}), OrderTypeKind::limitStopLoss},
        {true, "STOP_MARKET", row({}), OrderTypeKind::marketStopLoss},
        {true, "STOP", row({{"price", 0}}), OrderTypeKind::marketStopLoss},
        {true, "TAKE_PROFIT", row({{"price", 101}}), OrderTypeKind::limitStopLoss},
        {true, "STOP", row({{"price", 0}, {"orderPx", 5}}), OrderTypeKind::marketStopLoss},
        {false, "STOP_MARKET", row({}), OrderTypeKind::limit},
    };
    for (const Kind& k : kinds)
        EXPECT_EQ(TL::resolveTypeKind(k.conditional, QString::fromLatin1(k.type), k.row), k.kind) << k.type;
    // Remaining quantity: what is left of the order, never the whole of a partly filled one.
    EXPECT_DOUBLE_EQ(TL::remainingQuantity(row({{"qty", 1}, {"executedQty", 0.4}})), 0.6);
    // A zero executedQty does not hide a fill reported under another key: 1 less filledQty 0.3
    // leaves 0.7.
    EXPECT_DOUBLE_EQ(TL::remainingQuantity(row({{"qty", 1}, {"executedQty", 0}, {"filledQty", 0.3}})), 0.7);
    // baseQty comes before qty, so the answer is 0.5 and not 50.
    EXPECT_DOUBLE_EQ(TL::remainingQuantity(row({{"baseQty", 0.5}, {"qty", 50}})), 0.5);
    // A wholly filled order leaves 0, which must not be taken as "unknown" and replaced by the
    // full quantity.
    EXPECT_DOUBLE_EQ(TL::remainingQuantity(row({{"qty", 1}, {"executedQty", 1}})), 0);
    // Trigger main orders and their extras.
    const JsonObject trigger = row({{"platform", "Binance "}, {"type", "STOP_LOSS_LIMIT"}, {"stopPrice", 95},
                                    {"orderListId", -1}, {"clientAlgoId", "cid_1"}, {"clientOrderId", "x"}});
    // The platform matches despite its trailing space and mixed case, and orderListId -1 is
    // Binance's way of saying the order belongs to no list. The two copies below each change one
    // field, a real list id or a futures mode, and lose the match.
    EXPECT_TRUE(binance::isSpotTriggerMainOrder(trigger));
    JsonObject inList = trigger;
    inList["orderListId"] = 123;
    EXPECT_FALSE(binance::isSpotTriggerMainOrder(inList));
    JsonObject futures = trigger;
    futures["mode"] = "USDT";
    EXPECT_FALSE(binance::isSpotTriggerMainOrder(futures));
    // clientAlgoId comes before clientOrderId, so the key is "cid_1" and not "x".
    EXPECT_EQ(TL::resolveBinanceSpotTriggerMainGroupKey(trigger), "cid_1");
    const JsonObject extra = TL::buildLimitOrderModifyExtra(false, trigger, QStringLiteral("Binance"), {});
    EXPECT_EQ(R::text(extra, "algoOrderType"), "STOP_LOSS_LIMIT");
    // The new order gets new exchange ids, so the old group key travels with the request as the
    // link to the dragged line.
    EXPECT_EQ(R::text(extra, "preserveTradeLineGroupKey"), "cid_1");
    EXPECT_TRUE(R::isTrue(extra, "skipOptimisticOpenOrderSubmit"));
    // Whole-object equality shows that a futures limit passes on the position side and nothing
    // else; the row's stopLossPrice 90 is not copied here.
    EXPECT_EQ(TL::buildLimitOrderModifyExtra(true, row({{"stopLossPrice", 90}}), QStringLiteral("Binance"), "LONG"),
              (JsonObject{{"positionSide", "LONG"}}));
}

TEST(TradeLineModifyRules, SpotOrderListIdsAndLegPrices)
{
    EXPECT_EQ(TL::resolveBinanceSpotOrderListBaseGroupId(row({{"listClientOrderId", "qv_otsl_1_list"}})), "qv_otsl_1");
    EXPECT_EQ(TL::resolveBinanceSpotOrderListBaseGroupId(row({{"clientOrderId", "qv_otsl_1_main"}})), "qv_otsl_1");
    // Without any id the result is a fixed name, so all such rows share one group id.
    EXPECT_EQ(TL::resolveBinanceSpotOrderListBaseGroupId(row({})), "qv_binance_spot_order_list");
    const JsonObject working = row({{"orderId", 1}, {"clientOrderId", "g_main"}, {"symbol", "BTCUSDT"}, {"side", "BUY"},
                                    {"type", "LIMIT"}, {"price", 100}});
    // The working order is itself among the members and must not be taken for a leg. The
    // take-profit comes from the LIMIT_MAKER's price, 110, and the stop-loss from stopPrice 90,
    // not from the limit price 89.
    const std::vector<JsonObject> buyMembers{
        working, row({{"orderId", 2}, {"symbol", "BTCUSDT"}, {"type", "LIMIT_MAKER"}, {"price", 110}}),
        row({{"orderId", 3}, {"symbol", "BTCUSDT"}, {"type", "STOP_LOSS_LIMIT"}, {"stopPrice", 90}, {"price", 89}})};
    EXPECT_DOUBLE_EQ(TL::resolveBinanceSpotOrderListTakeProfitPrice(buyMembers, working, true), 110);
    EXPECT_DOUBLE_EQ(TL::resolveBinanceSpotOrderListStopLossPrice(buyMembers, working, true), 90);
    // For a selling working order the legs swap sides of the price, so the take-profit at 90 lies
    // below the entry at 100.
    JsonObject sell = working;
    sell["side"] = "SELL";
    const std::vector<JsonObject> sellMembers{sell, row({{"orderId", 2}, {"symbol", "BTCUSDT"}, {"type", "LIMIT_MAKER"}, {"price", 90}})};
    EXPECT_DOUBLE_EQ(TL::resolveBinanceSpotOrderListTakeProfitPrice(sellMembers, sell, true), 90);
    EXPECT_TRUE(binance::isSpotOrderListMember(row({{"orderListId", 7}})));
    EXPECT_FALSE(binance::isSpotOrderListMember(row({{"orderListId", -1}})));
}

// Rows of one trade-line slot: a row with its own exchange ids joins only by an id or group, so a
// collapse or a retry never takes another live order of the same size and price for the dragged one.
TEST(TradeLineModifyRules, SlotTokensJoinOnlyRowsThatAreOneOrder)
{
    // The rows differ only in what is passed in, so they all fall in the same slot and any
    // difference in the result comes from the ids.
    const auto trigger = [](std::initializer_list<std::pair<const char*, Json>> ids) {
        JsonObject r = row({{"platform", "BINANCE"}, {"symbol", "BTCUSDT"}, {"side", "SELL"}, {"type", "STOP_LOSS_LIMIT"},
                            {"qty", "0.01"}, {"price", 61000}, {"stopPrice", 61500}});
        for (const auto& [k, v] : ids)
            r[k] = v;
        return r;
    };
    const JsonObject dragged = trigger({{"orderId", 11}, {"clientOrderId", "a"}});
    const QString slot = R::resolveBinanceSpotTriggerSlotToken(dragged);
    // Quantity and price are written with twelve decimals, so the text "0.01" and a number 0.01
    // give the same token. The limit price 61000 is part of it but the trigger 61500 is not, so
    // dragging the trigger leaves the order in its slot.
    EXPECT_EQ(slot, "binance-spot-trigger-slot:BTCUSDT:SELL:STOP_LOSS_LIMIT:0.010000000000:61000.000000000000");
    QSet<QString> tokens = R::resolveBinanceSpotTriggerIdentityTokens(dragged);
    struct Case
    {
        const char* name;
        JsonObject candidate;
        bool joins;
    };
    // The last row joins because its group "a" is the dragged order's client id, although its
    // orderId is 12. The row above has the same size and price but no shared id, and stays out.
    const Case cases[] = {
        {"the dragged order itself", trigger({{"orderId", 11}}), true},
        {"a local row without exchange ids", trigger({}), true},
        {"another live order of the same slot", trigger({{"orderId", 12}, {"clientOrderId", "b"}}), false},
        {"another order carrying the line's group", trigger({{"orderId", 12}, {"groupKey", "a"}}), true},
    };
    for (const Case& c : cases) {
        // The slot test accepts all four rows, the foreign order included, so it cannot be used
        // alone; the join rule in the next check is what tells them apart.
        EXPECT_TRUE(R::isSameBinanceSpotTriggerTradeLineSlot(c.candidate, tokens, QStringLiteral("BTCUSDT"))) << c.name;
        EXPECT_EQ(TL::mayJoinBinanceSpotTriggerSlot(c.candidate, tokens), c.joins) << c.name;
    }
    // Scores: the local optimistic row wins, the preserved copy of the old order loses most.
    JsonObject optimistic = trigger({{"orderId", 20}});
    optimistic["__localOptimisticAmend"] = true;
    JsonObject preserved = trigger({{"orderId", 11}});
    preserved["__preserveDuringTradeLineResubmit"] = true;
    const JsonObject exchangeRow = trigger({{"orderId", 20}, {"clientOrderId", "n"}});
    // The second argument is the row the candidates are compared with. The optimistic and exchange
    // rows both have orderId 20, so the local mark is what puts the first ahead.
    EXPECT_GT(TL::scoreBinanceSpotTriggerTradeLineWinner(optimistic, optimistic),
              TL::scoreBinanceSpotTriggerTradeLineWinner(exchangeRow, optimistic));
    EXPECT_GT(TL::scoreBinanceSpotTriggerTradeLineWinner(exchangeRow, optimistic),
              TL::scoreBinanceSpotTriggerTradeLineWinner(preserved, optimistic));
    // Unknown-order failures and the retry's nearness.
    EXPECT_TRUE(binance::isSpotUnknownOrderCancelFailure(
        OrderResult::fail(QStringLiteral("Unknown Order Sent."), QStringLiteral("Binance"), {})));
    // Either sign is enough: here the message is empty and code -2011 in the reply decides, while
    // above there is only the message.
    EXPECT_TRUE(binance::isSpotUnknownOrderCancelFailure(
        OrderResult::fail({}, QStringLiteral("Binance"), {}, *parseJson(R"({"code":-2011})"))));
    EXPECT_FALSE(binance::isSpotUnknownOrderCancelFailure(
        OrderResult::fail(QStringLiteral("Too many requests"), QStringLiteral("Binance"), {})));
    // A gap of 0.00005 counts as the same price and one of 0.01 does not, so rounding noise does
    // not cause another retry.
    EXPECT_TRUE(binance::isSpotTriggerRetryPriceNear(96, 96.00005));
    EXPECT_FALSE(binance::isSpotTriggerRetryPriceNear(96, 96.01));
}

TEST(TradeLineModifyRules, ClearedLegZeroesTheAttachedEntries)
{
    JsonObject r = *parseJson(R"({"attachAlgoOrds":[{"tpTriggerPx":"105","tpOrdPx":"-1","tpOrdKind":"condition","slTriggerPx":"90"},"x",{"slOrdPx":"89"}]})")
                        ->if_object();
    // True selects the take-profit leg. Its prices are set to 0 rather than removed, the order
    // kind and the stop-loss fields stay, an entry that is not an object is passed over, and an
    // entry without take-profit fields gains none.
    TL::clearProtectedTpSlAttachFields(r, true);
    const auto& list = r["attachAlgoOrds"].as_array();
    EXPECT_EQ(R::num(list[0].as_object(), "tpTriggerPx"), 0);
    EXPECT_EQ(R::text(list[0].as_object(), "tpOrdKind"), "condition");
    EXPECT_EQ(R::text(list[0].as_object(), "slTriggerPx"), "90");
    EXPECT_TRUE(list[1].is_string());
    EXPECT_FALSE(list[2].as_object().contains("tpTriggerPx"));
}

// Every adapter's way of saying a cancel has no verdict is read as one.
TEST(TradeLineModifyRules, CancelOutcomeUnknownMarksOfEveryAdapter)
{
    struct Case
    {
        const char* name;
        OrderResult cancel;
        bool unknown;
    };
    const auto failed = [](JsonObject raw) {
        return OrderResult::fail(QStringLiteral("x"), QStringLiteral("P"), QStringLiteral("cancel-failed"), Json(std::move(raw)));
    };
    // The mark may sit on the result itself or inside the raw reply under either of two keys. Its
    // value matters, not its presence: outcomeUnknown false is a plain refusal, as is success
    // false without a mark.
    const Case cases[] = {
        {"delivery unknown", failed({}).withDelivery(OrderDelivery::unknown), true},
        {"__delivery mark", failed({{"success", false}, {"__delivery", "unknown"}}), true},
        {"outcomeUnknown mark", failed({{"success", false}, {"outcomeUnknown", true}}), true},
        {"plain refusal", failed({{"success", false}, {"message", "refused"}}), false},
        {"outcomeUnknown false", failed({{"success", false}, {"outcomeUnknown", false}}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TL::isCancelOutcomeUnknown(c.cancel), c.unknown) << c.name;
}
