/*
 * Tests how editing a futures open order turns into exchange calls, and what the table is told
 * when something is refused or fails. Each test builds an order row and an edit intent, runs the
 * use case to its end, and compares the calls recorded by the service double with the events
 * recorded by a fake table. The fixture supplies the double, a fixed language and a clock moved by
 * hand, so new group ids and the delayed clearing of the pending row are predictable. Tests that
 * loop over cases empty the recorded calls before each one, because the double lives for the whole
 * test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/i18n/translation.h"
#include "common/trading/table_order_use_cases.h"
#include "common/trading/trade_line_interaction_coordinator.h"
#include "global/clock.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"
#include "trading/recording_trading_operations.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Expected messages are looked up by key, so the tests follow changes of wording. Call it only
// after SetUp has set the locale and registered the translations.
QString t(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

// The table's side of an open-order edit, recorded.
struct OpenOrdersTable
{
    QStringList events;
    // Returned as the row's order type whatever the row holds. Tests on the conditional rows whose
    // legs change in place, or whose pending row clears late, set it to 2.
    int tab = 0;
    // Read through the callback at the moment it is asked for, so a test can close the host after
    // the edit has returned.
    bool closed = false;
    // The callbacks hold a pointer to this object, so it must stay in place and outlive any
    // delayed call the use case has scheduled.
    FuturesOpenOrderModifyCallbacks callbacks()
    {
        FuturesOpenOrderModifyCallbacks c;
        c.resolveOrderType = [this](const JsonObject&) { return tab; };
        c.setPendingModify = [this](const JsonObject&, double price, double qty, double tp, double sl, bool tpc, bool slc,
                                    bool same) {
            // The last three digits are the TP changed, SL changed and same flags, written as 0 or
            // 1 without separators. An edit of the price alone to 96 gives
            // "pending:96:0.02:0:0:000".
            events << QStringLiteral("pending:%1:%2:%3:%4:%5%6%7").arg(price).arg(qty).arg(tp).arg(sl).arg(tpc).arg(slc).arg(same);
        };
        c.clearPendingModify = [this](const JsonObject&) { events << QStringLiteral("clear"); };
        c.updatePendingModifyIdentity = [this](const JsonObject&, const JsonObject& next) {
            events << QStringLiteral("identity:%1:%2").arg(OrderRowRules::text(next, "orderId"),
                                                          OrderRowRules::text(next, "status"));
        };
        c.isHostClosed = [this] { return closed; };
        c.showError = [this](QString message, std::optional<QString> title) -> QCoro::Task<void> {
            // A missing title becomes "-". Refusals made before any call carry no title, while
            // failures after the work has begun carry the "modify_failed" title, so the event text
            // tells the two stages apart.
            events << QStringLiteral("error:") + title.value_or(QStringLiteral("-")) + u'|' + message;
            co_return;
        };
        return c;
    }
};

// A valid long entry that tests copy and then alter. It has both an order id and a client id, and
// the double prefers the client id, so its cancel is recorded as "cancel:c901".
JsonObject binanceLimit()
{
    return JsonObject{{"accountKey", "Binance:id:1"}, {"platform", "Binance"}, {"symbol", "BTCUSDT"},
                      {"type", "LIMIT"},             {"side", "BUY"},        {"positionSide", "LONG"},
                      {"price", 95.0},               {"qty", 0.02},          {"orderId", "901"},
                      {"clientOrderId", "c901"},     {"timeInForce", "GTC"}};
}

class ModifyUseCases : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        Translation::ensureRegistered();
        Clock::setInstance(&clock);
        // The last price lies between the usual SL of 80 and TP of 130, so for this long order
        // neither leg would trigger at once.
        ops->prices["BTCUSDT"] = 100;
    }
    // The global clock points at a member of this fixture and must be reset before that member is
    // destroyed.
    void TearDown() override { Clock::setInstance(nullptr); }
    // Blocks until the edit is finished and returns its verdict. The use case object is gone after
    // this expression, but its delayed clear may still come, so the table must not go out of scope
    // before a test that moves the clock is done.
    bool modify(FuturesOpenOrderModifyIntent intent, OpenOrdersTable& table)
    {
        return test::await(FuturesOpenOrderModifyUseCase().execute(std::move(intent), table.callbacks()));
    }
    // New Binance group ids are built from this clock's time. Left untouched, it yields
    // "qv_otsl_1700000000000".
    ManualClock clock;
    RecordingOperationsScope ops;
};

} // namespace

TEST_F(ModifyUseCases, OpenOrderRefusalsSendNothing)
{
    // Each bad row differs from the valid one in a single field, so the expected message can be
    // traced to that field.
    JsonObject market = binanceLimit();
    market["type"] = "MARKET";
    JsonObject noAccount = binanceLimit();
    noAccount["accountKey"] = "";
    JsonObject noQty = binanceLimit();
    noQty["qty"] = 0;
    JsonObject stopWithoutTrigger = binanceLimit();
    // The row has neither a trigger nor a stop price, so there is nothing to send as the condition
    // even though the new price is valid.
    stopWithoutTrigger["type"] = "STOP_MARKET";
    const struct
    {
        const char* name;
        JsonObject row;
        std::optional<double> price;
        // An empty error marks the case that is no refusal: 95.000000001 differs from 95 by 1e-9,
        // below the 1e-8 tolerance, so the edit succeeds without doing anything.
        QString error;
    } cases[] = {
        {"no account", noAccount, 96.0, t("missing_account_symbol_platform_cannot_modify_order")},
        {"market row of the plain tab", market, 96.0, t("only_limit_orders_supported_modify")},
        {"no quantity", noQty, 96.0, t("invalid_price_or_quantity")},
        {"price not above 0", binanceLimit(), -1.0, t("invalid_price_or_quantity")},
        {"stop without trigger", stopWithoutTrigger, 96.0, t("missing_trigger_price_cannot_modify_conditional_order")},
        {"same price within 1e-8", binanceLimit(), 95.000000001, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ops->calls.clear();
        OpenOrdersTable table;
        FuturesOpenOrderModifyIntent intent{c.row, c.price};
        EXPECT_EQ(modify(intent, table), c.error.isEmpty());
        // Checks the full list, so not even the progress mask may appear for an edit that is
        // turned down or changes nothing.
        EXPECT_TRUE(ops->calls.isEmpty()) << ops->calls.join(u',').toStdString();
        EXPECT_EQ(table.events, c.error.isEmpty() ? QStringList() : QStringList{QStringLiteral("error:-|") + c.error});
    }
}

TEST_F(ModifyUseCases, EachExchangeTakesItsPath)
{
    JsonObject okx{{"accountKey", "OKX:id:2"}, {"platform", "OKX"}, {"symbol", "BTC-USDT-SWAP"}, {"type", "LIMIT"},
                   {"side", "BUY"}, {"price", 95.0}, {"qty", 1.0}, {"orderId", "o1"}, {"takeProfitPrice", 120.0}};
    JsonObject bitget{{"accountKey", "Bitget:id:3"}, {"platform", "Bitget"}, {"symbol", "BTCUSDT"}, {"type", "LIMIT"},
                      {"side", "SELL"}, {"price", 105.0}, {"qty", 0.5}, {"orderId", "b1"}, {"stopLossPrice", 120.0}};
    // Keeps the quantity 0.5, price 105 and SL 120 of the plain row. The rebuilt order therefore
    // repeats 0.5 and 105, with the trigger 104 set below.
    JsonObject bitgetPlan = bitget;
    bitgetPlan["isPlan"] = true;
    bitgetPlan["reduceOnly"] = true;
    bitgetPlan["triggerPrice"] = 104.0;
    const struct
    {
        const char* name;
        JsonObject row;
        // Filled by position: row, price, TP, SL, then two flags, the last of which asks for the
        // SL to be removed. An empty price means that side is left as it is.
        FuturesOpenOrderModifyIntent intent;
        // In the OKX lines "-" is a side left alone and 0 is a side to be cleared. A rebuild shows
        // as a cancel followed by a submit, whose id part is empty here because these requests
        // carry no client id.
        QStringList calls;
    } cases[] = {
        {"okx tp only: in place, only that side", okx, {okx, std::nullopt, 125.0},
         {QStringLiteral("okxTpSl:sl=-,tp=125")}},
        {"okx clear of a missing sl still counts", okx, {okx, std::nullopt, std::nullopt, std::nullopt, false, true},
         {QStringLiteral("okxTpSl:sl=0,tp=-")}},
        {"okx limit price: amended in place", okx, {okx, 96.0}, {QStringLiteral("modifyLimit:o1:96")}},
        {"okx price and tp: rebuilt", okx, {okx, 96.0, 125.0},
         {QStringLiteral("cancel:o1"), QStringLiteral("submit::1:96:-")}},
        {"bitget sl: in place", bitget, {bitget, std::nullopt, std::nullopt, 121.0},
         {QStringLiteral("bitgetTpSl:sl*=121,tp=0")}},
        {"bitget reduce-only plan losing its sl: rebuilt", bitgetPlan,
         {bitgetPlan, std::nullopt, std::nullopt, std::nullopt, false, true},
         {QStringLiteral("cancel:b1"), QStringLiteral("submit::0.5:105:104")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ops->calls.clear();
        OpenOrdersTable table;
        EXPECT_TRUE(modify(c.intent, table)) << table.events.join(u',').toStdString();
        EXPECT_EQ(ops->orderCalls(), c.calls);
        // The mask is checked on the full list, since the filtered one drops it: it must go up
        // before the first order call and come down after everything else.
        EXPECT_EQ(ops->calls.first(), QStringLiteral("mask"));
        EXPECT_TRUE(ops->calls.endsWith(QStringLiteral("unmask")));
        EXPECT_TRUE(ops->calls.contains(QStringLiteral("cue:open")));
    }
}

TEST_F(ModifyUseCases, BinanceRebuildPlacesTheRemainderThenItsLegsAfterEveryCheck)
{
    JsonObject row = binanceLimit();
    // With 0.02 ordered and 0.005 filled, 0.015 is left. Placing the full 0.02 again would buy the
    // filled part twice.
    row["executedQty"] = 0.005;
    row["groupKey"] = "qv_otsl_1700";
    // The TP leg's id is in upper case while the group key is in lower case. The leg is listed
    // with a working type so that the test can see whether the new TP takes it over.
    row["groupedOrders"] = JsonArray{JsonObject{{"clientAlgoId", "QV_OTSL_1700_TP"}, {"type", "TAKE_PROFIT_MARKET"},
                                                {"side", "SELL"}, {"reduceOnly", true}, {"workingType", "MARK_PRICE"}}};
    OpenOrdersTable table;
    ASSERT_TRUE(modify({row, 96.0, 130.0, 80.0}, table)) << table.events.join(u',').toStdString();
    // The remaining 0.015 is placed again with its legs, in a new group: no client id the exchange has seen
    // is sent again.
    EXPECT_EQ(ops->orderCalls(), (QStringList{QStringLiteral("cancel:c901"),
                                              QStringLiteral("submit:qv_otsl_1700000000000_main:0.015:96:-"),
                                              QStringLiteral("submit:qv_otsl_1700000000000_tp:0.015:-:130"),
                                              QStringLiteral("submit:qv_otsl_1700000000000_sl:0.015:-:80")}));
    ASSERT_EQ(ops->submitted.size(), 3u);
    // The main order buys to open a long, so the legs that close it must sell.
    EXPECT_EQ(ops->submitted[1].side, OrderSide::sell);
    // Taken over from the old TP leg on the row, since the intent says nothing about the working
    // type.
    EXPECT_EQ(JsonRead::asStr(ops->submitted[1].extra.at("workingType")), QStringLiteral("MARK_PRICE"));
    EXPECT_EQ(JsonRead::asStr(ops->submitted[2].extra.at("algoOrderType")), QStringLiteral("STOP_MARKET"));
    // The legs go out as orders of their own, so the main order must not carry a TP as well.
    EXPECT_FALSE(ops->submitted[0].extra.contains("tp_trigger_price"));

    // A leg that would fire at once (against the last price, else the row's price) or a quantity the symbol
    // refuses: nothing is cancelled.
    const struct
    {
        const char* name;
        // Runs after the defaults are restored, so each case spoils one thing only.
        std::function<void(RecordingTradingOperations&)> setUp;
        // For a long, an SL fires once the price is at or below it. With a last price of 100, an
        // SL of 101 would fire at once. An SL of 96 would be fine at 100, but fails in the second
        // case, where the reference is the row's own 95.
        double sl;
        QString error;
    } refusals[] = {
        {"sl above the price", [](RecordingTradingOperations&) {}, 101,
         lookUpTextWithParams(QStringLiteral("binance_trigger_would_immediately_execute"),
                              {{QStringLiteral("kind"), t("stop_loss_label")},
                               {QStringLiteral("referencePrice"), QStringLiteral("100.0000")},
                               {QStringLiteral("directionText"), t("binance_close_long_direction")},
                               {QStringLiteral("orderType"), QStringLiteral("STOP_MARKET")}})},
        {"no recent price, the row's price", [](RecordingTradingOperations& o) { o.prices.clear(); }, 96,
         lookUpTextWithParams(QStringLiteral("binance_trigger_would_immediately_execute"),
                              {{QStringLiteral("kind"), t("stop_loss_label")},
                               {QStringLiteral("referencePrice"), QStringLiteral("95.0000")},
                               {QStringLiteral("directionText"), t("binance_close_long_direction")},
                               {QStringLiteral("orderType"), QStringLiteral("STOP_MARKET")}})},
        {"quantity refused", [](RecordingTradingOperations& o) { o.quantityRefusal = QStringLiteral("too small"); }, 80,
         QStringLiteral("too small")},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        ops->calls.clear();
        // Needed for each case, because one of them empties the price map and would otherwise
        // change the reference price for those after it.
        ops->prices["BTCUSDT"] = 100;
        ops->quantityRefusal.reset();
        c.setUp(*ops);
        OpenOrdersTable refused;
        EXPECT_FALSE(modify({row, 96.0, 130.0, c.sl}, refused));
        // These checks must come before the cancel: once the old order is gone, a refused leg or
        // quantity would leave the user without it.
        EXPECT_TRUE(ops->calls.isEmpty()) << ops->calls.join(u',').toStdString();
        EXPECT_EQ(refused.events, QStringList{QStringLiteral("error:-|") + c.error});
    }
}

// After the group's cancel each leg is placed on its own: a refused or unanswered TP leg still lets the
// SL leg go; a refusal shows the exchange's message; a new order without a verdict is told as unknown,
// never as cancelled, and gets no legs beside it.
TEST_F(ModifyUseCases, BinanceRebuildPlacesEachLegOnItsOwnAndTellsUnknownsApart)
{
    const OrderResult ok = OrderResult::ok(QStringLiteral("TEST"), std::nullopt, QStringLiteral("ok"));
    // Differs from a refusal by its delivery state: the request may have reached the exchange, so
    // the order may exist although no answer came.
    const OrderResult unknown = OrderResult::fail(t("order_outcome_unknown"), QStringLiteral("TEST"),
                                                  QString::fromLatin1(OrderReason::outcomeUnknown))
                                    .withDelivery(OrderDelivery::unknown);
    const OrderResult refused = RecordingTradingOperations::failure(QStringLiteral("Order would immediately trigger."));
    const QString tp = t("take_profit_label");
    const struct
    {
        const char* name;
        // Answers for the submits in the order they are sent: new main order, TP leg, SL leg.
        std::vector<OrderResult> submits;
        // Three when only the TP leg goes wrong, as the SL is still sent. One when the main order
        // has no verdict, as no legs may follow it.
        int sent;
        QString said;
    } cases[] = {
        {"tp refused", {ok, refused, ok}, 3, QStringLiteral("Exception: Order would immediately trigger.")},
        {"tp unanswered", {ok, unknown, ok}, 3,
         QStringLiteral("Exception: ")
             + lookUpTextWithParams(QStringLiteral("trade_line_group_leg_unknown"), {{QStringLiteral("leg"), tp}})},
        {"new order unanswered", {unknown}, 1, QStringLiteral("Exception: ") + t("order_outcome_unknown_looking_up")},
    };
    JsonObject row = binanceLimit();
    row["groupKey"] = "qv_otsl_1700";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ops->calls.clear();
        ops->submitted.clear();
        // Answers are used oldest first, so one left over from an earlier case would be given to
        // this case's main order.
        ops->answers.clear();
        for (const OrderResult& r : c.submits)
            ops->answers["submit"].push_back(r);
        OpenOrdersTable table;
        // The edit counts as failed even when the main order and the SL were placed, because one
        // part of what was asked for is missing or uncertain.
        EXPECT_FALSE(modify({row, 96.0, 130.0, 80.0}, table));
        EXPECT_EQ(int(ops->submitted.size()), c.sent) << ops->calls.join(u',').toStdString();
        ASSERT_FALSE(table.events.isEmpty());
        EXPECT_EQ(table.events.last(), QStringLiteral("error:") + t("modify_failed") + u'|' + c.said);
        EXPECT_FALSE(c.said.contains(u'@')) << c.said.toStdString();
    }
}

TEST_F(ModifyUseCases, ACancelledOrderThatCouldNotBePlacedAgainShowsTheExchangesMessage)
{
    // Only the submit is made to fail. The cancel before it succeeds, so the old order is already
    // gone when the error arrives.
    ops->fail(QStringLiteral("submit"), QStringLiteral("Margin is insufficient."));
    OpenOrdersTable table;
    EXPECT_FALSE(modify({binanceLimit(), 96.0}, table));
    // The full order matters: the table's orders are refreshed even after a failure, because the
    // cancel has changed them, and the mask comes down last.
    EXPECT_EQ(ops->calls, (QStringList{QStringLiteral("mask"), QStringLiteral("cancel:c901"), QStringLiteral("submit::0.02:96:-"),
                                       QStringLiteral("refresh"), QStringLiteral("cue:error"), QStringLiteral("unmask")}));
    // The pending values are shown first and cleared before the error is reported, so the row does
    // not keep showing a price that was never placed.
    EXPECT_EQ(table.events, (QStringList{QStringLiteral("pending:96:0.02:0:0:000"), QStringLiteral("clear"),
                                         QStringLiteral("error:") + t("modify_failed")
                                             + QStringLiteral("|Exception: Margin is insufficient.")}));

    // A cancel that fails stops everything, Bybit's included: only the exchange's confirmation lets it go on.
    for (const char* platform : {"Binance", "Bybit"}) {
        SCOPED_TRACE(platform);
        ops->calls.clear();
        // Emptied so that the size check and index 0 below refer to this platform's cancel.
        ops->cancelled.clear();
        // The submit failure queued above is already used up, so this cancel failure is the only
        // one waiting.
        ops->fail(QStringLiteral("cancel"), QStringLiteral("Unknown order sent."));
        JsonObject row = binanceLimit();
        row["platform"] = platform;
        OpenOrdersTable failed;
        EXPECT_FALSE(modify({row, 96.0}, failed));
        EXPECT_EQ(ops->orderCalls(), QStringList{QStringLiteral("cancel:c901")});
        ASSERT_EQ(ops->cancelled.size(), 1u);
        // Only the Bybit row is handed to the cancel with this extra key. For Binance the key must
        // be absent.
        EXPECT_EQ(ops->cancelled[0].contains("strictCancelVerify"), QString::fromLatin1(platform) == QLatin1String("Bybit"));
        EXPECT_EQ(failed.events.last(),
                  QStringLiteral("error:") + t("modify_failed") + QStringLiteral("|Exception: Unknown order sent."));
    }
}

TEST_F(ModifyUseCases, BinanceConditionalLegsChangeInPlaceAndTheMainOrderStays)
{
    // A stop entry with a trigger of 97 that belongs to a group. Its TP and SL are separate
    // orders, so they can change while the entry stays.
    JsonObject stop = binanceLimit();
    stop["type"] = "STOP";
    stop["isAlgo"] = true;
    stop["stopPrice"] = 97.0;
    stop["takeProfitPrice"] = 130.0;
    stop["groupKey"] = "qv_otsl_1700";
    // The TP leg is not listed on the row: it is found among the account's orders of the same group only.
    ops->openOrders = {
        JsonObject{{"accountKey", "Binance:id:1"}, {"platform", "BINANCE"}, {"symbol", "BTCUSDT"},
                   {"clientAlgoId", "qv_otsl_1600_tp"}, {"type", "TAKE_PROFIT_MARKET"}, {"reduceOnly", true}},
        JsonObject{{"accountKey", "Binance:id:1"}, {"platform", "BINANCE"}, {"symbol", "BTCUSDT"},
                   {"clientAlgoId", "qv_otsl_1700_tp"}, {"type", "TAKE_PROFIT_MARKET"}, {"reduceOnly", true}},
    };
    OpenOrdersTable table;
    table.tab = 2;
    ASSERT_TRUE(modify({stop, std::nullopt, 135.0, 85.0}, table)) << table.events.join(u',').toStdString();
    // The TP exists and is modified under its own id. The SL does not, so it is submitted for the
    // full 0.02 with trigger 85. It joins the existing group 1700, unlike a rebuild, which starts
    // a new group.
    EXPECT_EQ(ops->orderCalls(), (QStringList{QStringLiteral("modifyTpSl:order:tp:qv_otsl_1700_tp:135"),
                                              QStringLiteral("submit:qv_otsl_1700_sl:0.02:-:85")}));
    // A refused TP change ends the edit before the SL.
    ops->calls.clear();
    ops->fail(QStringLiteral("modifyTpSl"), QStringLiteral("Order would immediately trigger."));
    OpenOrdersTable refusedTp;
    refusedTp.tab = 2;
    EXPECT_FALSE(modify({stop, std::nullopt, 135.0, 85.0}, refusedTp));
    // The SL submit seen in the first edit must be missing here, which shows that the edit stopped
    // at the refused TP.
    EXPECT_EQ(ops->orderCalls(), QStringList{QStringLiteral("modifyTpSl:order:tp:qv_otsl_1700_tp:135")});
    EXPECT_EQ(refusedTp.events.last(),
              QStringLiteral("error:") + t("modify_failed") + QStringLiteral("|Exception: Order would immediately trigger."));
    // Removing an SL the order does not have sends nothing for it.
    ops->calls.clear();
    // The double does not add submitted orders to this list, so the SL sent earlier cannot be
    // found either.
    ops->openOrders.clear();
    OpenOrdersTable removal;
    removal.tab = 2;
    // Removing something that is not there counts as success, not as an error.
    EXPECT_TRUE(modify({stop, std::nullopt, std::nullopt, std::nullopt, false, true}, removal));
    EXPECT_TRUE(ops->orderCalls().isEmpty()) << ops->calls.join(u',').toStdString();
}

TEST_F(ModifyUseCases, RebuildOfAConditionalRowClearsItsPendingRowOnTheClock)
{
    JsonObject stop = binanceLimit();
    stop["type"] = "STOP_MARKET";
    // The row holds three prices that could be mistaken for the trigger: 97, 130 and 80. Distinct
    // values make a wrong choice visible.
    stop["triggerPrice"] = 97.0;
    // The explicit trigger is sent, never a TP or SL price standing in for one.
    stop["takeProfitPrice"] = 130.0;
    stop["stopLossPrice"] = 80.0;
    for (const bool hostClosed : {false, true}) {
        SCOPED_TRACE(hostClosed);
        ops->calls.clear();
        OpenOrdersTable table;
        table.tab = 2;
        ASSERT_TRUE(modify({stop, 96.0}, table)) << table.events.join(u',').toStdString();
        const auto main = std::find_if(ops->submitted.begin(), ops->submitted.end(), [](const OrderRequest& r) {
            return r.clientOrderId.value_or(QString()).endsWith(QLatin1String("_main"));
        });
        ASSERT_NE(main, ops->submitted.end());
        EXPECT_EQ(main->triggerPrice, std::optional(97.0));
        // Closed only after the edit has succeeded, so the test covers a host that goes away while
        // the delayed clear is waiting.
        table.closed = hostClosed;
        // Stops one millisecond short of the delay to show that the pending row is not cleared
        // early. The next single step reaches the deadline exactly.
        clock.advance(FuturesOpenOrderModifyUseCase::kDelayedClearMs - 1);
        EXPECT_FALSE(table.events.contains(QStringLiteral("clear")));
        clock.advance(1);
        // An open host gets its clear, while a closed one must not be called again.
        EXPECT_EQ(table.events.contains(QStringLiteral("clear")), !hostClosed);
    }
}

TEST_F(ModifyUseCases, HtxRebuildGivesThePendingRowTheNewIdentityAndBinanceRebuildsTakeANewGroup)
{
    JsonObject htx{{"accountKey", "HTX:id:4"}, {"platform", "HTX"}, {"symbol", "BTC-USDT"}, {"type", "LIMIT"},
                   {"side", "BUY"}, {"price", 95.0}, {"qty", 2.0}, {"orderId", "h1"}};
    // The new order id sits in the reply's data as a string. It differs from the row's "h1", so
    // the identity event shows which of the two was used.
    OrderResult placed = OrderResult::ok(QStringLiteral("HTX"), Json(JsonObject{{"data", JsonObject{{"order_id_str", "h2"}}}}),
                                         QStringLiteral("h2"));
    // Serves the first edit only. The second one gets the double's default success, which has no
    // data and so no order id.
    ops->answers["submit"].push_back(placed);
    OpenOrdersTable table;
    ASSERT_TRUE(modify({htx, 96.0}, table));
    EXPECT_TRUE(table.events.contains(QStringLiteral("identity:h2:SUBMITTED")));
    // Tells the receiver of the request that the quantity of 2 is counted in contracts.
    EXPECT_TRUE(ops->submitted.back().extra.at("htxQuantityInContract").as_bool());
    // Without an order id in the reply the pending row still takes the new values.
    OpenOrdersTable noId;
    ASSERT_TRUE(modify({htx, 97.0}, noId));
    EXPECT_TRUE(noId.events.contains(QStringLiteral("identity::SUBMITTED")));

    JsonObject row = binanceLimit();
    row["groupKey"] = "qv_otsl_5";
    // Moves the clock so that the new group id can match neither the row's "qv_otsl_5" nor an id
    // from the clock's starting time.
    clock.setEpochMs(1'800'000'000'000);
    OpenOrdersTable binance;
    // The price is left out: on this plain limit row a new TP alone is enough to cause a rebuild.
    ASSERT_TRUE(modify({row, std::nullopt, 130.0}, binance));
    // The main order is followed by its TP leg, so it is second from the end. The HTX submits from
    // above are still at the front of the list.
    EXPECT_EQ(ops->submitted[ops->submitted.size() - 2].clientOrderId, QStringLiteral("qv_otsl_1800000000000_main"));
}

TEST_F(ModifyUseCases, AnOrderBeingChangedElsewhereIsRefused)
{
    // Taken from the same row that is edited below, so the lock held here and the one the use case
    // asks for cover the same identities.
    const QStringList ids = TradeLineOrderLocks::identitiesOf(TradeLineEntity(Json(binanceLimit())));
    // Plays the part of another editor that already holds the order. If the lock were not gained,
    // the rest would prove nothing.
    ASSERT_TRUE(TradeLineOrderLocks::tryAcquire(ids));
    OpenOrdersTable table;
    EXPECT_FALSE(modify({binanceLimit(), 96.0}, table));
    // The locks are reached through static calls and would outlive this test, blocking later edits
    // of the same order. The check above does not end the test when it fails, so this line is
    // still reached.
    TradeLineOrderLocks::release(ids);
    EXPECT_TRUE(ops->calls.isEmpty());
    EXPECT_EQ(table.events, QStringList{QStringLiteral("error:-|") + t("trade_line_order_busy")});
}
