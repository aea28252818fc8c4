/*
 * Checks which exchange calls a TP or SL edit on a position or spot order row turns into, with a
 * recorder in place of the exchange. A test puts a sample row into an intent, runPosition or
 * runSpot executes it with the callbacks of a PendingTable, and the test then compares the table's
 * events with the calls held by ops. Answers, open orders and prices that a test sets in ops steer
 * the use case into its failure paths. Because ops lives for the whole test, steps that run one
 * after another clear the calls first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/i18n/translation.h"
#include "common/trading/table_order_use_cases.h"
#include "global/clock.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"
#include "trading/recording_trading_operations.h"

using namespace morvi;
using namespace morvi::test;

namespace {

QString t(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

// Text that is not a number gives 0, and so does blank text. The intent therefore cannot tell
// "clear this" from a typo by the parsed value and has to look at the text itself.
double parse(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0;
}

// Writes the callbacks of either use case into one ordered list, where "-" stands for an absent
// price. The callbacks capture this, so the table must outlive the run.
struct PendingTable
{
    QStringList events;
    FuturesPositionTpSlModifyCallbacks position()
    {
        FuturesPositionTpSlModifyCallbacks c;
        c.setPendingTpSl = [this](const JsonObject&, std::optional<double> tp, std::optional<double> sl) {
            events << QStringLiteral("pending:tp=%1,sl=%2").arg(num(tp), num(sl));
        };
        // The digits are the TP flag and then the SL flag: "clear:01" drops the pending SL alone,
        // "clear:10" the pending TP alone.
        c.clearPendingTpSl = [this](const JsonObject&, bool tp, bool sl) { events << QStringLiteral("clear:%1%2").arg(tp).arg(sl); };
        c.showError = [this](QString message) -> QCoro::Task<void> {
            events << QStringLiteral("error:") + message;
            co_return;
        };
        return c;
    }
    SpotOpenOrderTpSlModifyCallbacks spot()
    {
        SpotOpenOrderTpSlModifyCallbacks c;
        c.resolveAccount = [](const QString& key) -> std::optional<OrderAccount> {
            // "gone" is the key a test uses to get a row whose account cannot be found.
            if (key.isEmpty() || key == QLatin1String("gone"))
                return std::nullopt;
            // Every key that resolves gives a Bitget account, so the BINANCE, BYBIT and OKX in the
            // spot calls expected below cannot come from here.
            return OrderAccount{QStringLiteral("Bitget"), QStringLiteral("k"), QStringLiteral("s"), {}, key};
        };
        c.setPendingTpSl = [this](const JsonObject&, std::optional<double> tp, std::optional<double> sl) {
            events << QStringLiteral("pending:tp=%1,sl=%2").arg(num(tp), num(sl));
        };
        c.clearPendingTpSl = [this](const JsonObject&, bool tp, bool sl) { events << QStringLiteral("clear:%1%2").arg(tp).arg(sl); };
        // Exists for spot orders only. The tests expect it as the last event of a successful edit
        // in place.
        c.syncTradeLineOverrides = [this](const TradeLineEntity&, std::optional<double> tp, std::optional<double> sl) {
            events << QStringLiteral("lines:tp=%1,sl=%2").arg(num(tp), num(sl));
        };
        // A plain function here, whereas the position callback of the same name is a coroutine.
        c.showError = [this](QString message) { events << QStringLiteral("error:") + message; };
        return c;
    }
};

// A long of 0.02 at a current price of 100, protected at 130 and 80. It names no TP or SL order;
// tests that need the ids add them.
JsonObject position(const char* platform)
{
    return JsonObject{{"accountKey", "A:id:1"}, {"platform", platform}, {"symbol", "BTCUSDT"}, {"side", "BUY"},
                      {"positionSide", "LONG"}, {"qty", 0.02}, {"tp", 130.0}, {"sl", 80.0}, {"currentPrice", 100.0}};
}

// A partly filled buy: 0.02 ordered and 0.005 executed leaves 0.015, the amount expected when the
// order is placed again. It has a TP at 130 and no SL.
JsonObject spotOrder(const char* platform)
{
    return JsonObject{{"accountKey", "S:id:1"}, {"platform", platform}, {"symbol", "BTCUSDT"}, {"side", "BUY"},
                      {"price", 95.0}, {"qty", 0.02}, {"executedQty", 0.005}, {"orderId", "s1"},
                      {"takeProfitPrice", 130.0}, {"orderListId", "77"}};
}

class TpSlUseCases : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        Translation::ensureRegistered();
        // Installs the fixture's own clock for the whole process, so that ids built from the time,
        // such as qv_otsl_1700000000000_sl, are predictable.
        Clock::setInstance(&clock);
    }
    // The installed clock is a member of this fixture and dies with it, so the global pointer has
    // to be reset before that.
    void TearDown() override { Clock::setInstance(nullptr); }
    bool runPosition(FuturesPositionTpSlModifyIntent intent, PendingTable& table)
    {
        // The use case is a temporary that lives until the end of this statement, so its task has
        // to be awaited to the end within it.
        return test::await(FuturesPositionTpSlModifyUseCase().execute(std::move(intent), table.position()));
    }
    bool runSpot(SpotOpenOrderTpSlModifyIntent intent, PendingTable& table)
    {
        return test::await(SpotOpenOrderTpSlModifyUseCase().execute(std::move(intent), table.spot()));
    }
    ManualClock clock;
    RecordingOperationsScope ops;
};

} // namespace

TEST_F(TpSlUseCases, PositionInputsAndRefusals)
{
    const JsonObject row = position("Binance");
    // SL text first, TP text second. The blank TP asks for removal, and the SL of 80 stays in the
    // intent although the row already has it; unchanged values are dropped later, by the use case.
    const auto blankTp = FuturesPositionTpSlModifyIntent::fromPositionInput(parse, row, QStringLiteral("80"), QStringLiteral(" "));
    EXPECT_TRUE(blankTp.clearTp);
    EXPECT_FALSE(blankTp.clearSl);
    EXPECT_EQ(blankTp.sl, std::optional(80.0));
    // A negative number and a word give neither a price nor a removal, so a typo cannot take the
    // protection off.
    const auto junk = FuturesPositionTpSlModifyIntent::fromPositionInput(parse, row, QStringLiteral("-3"), QStringLiteral("abc"));
    EXPECT_FALSE(junk.tp || junk.sl || junk.clearTp || junk.clearSl);

    JsonObject nanQty = row;
    // NaN compares false with everything, so a simple test for qty <= 0 would let it through; it
    // has to be refused explicitly.
    nanQty["qty"] = "nan";
    JsonObject noSymbol = row;
    noSymbol["symbol"] = "";
    for (const JsonObject& bad : {nanQty, noSymbol}) {
        PendingTable table;
        // The intent's fields are the row, the TP, the SL, the flag to clear the TP and the flag
        // to clear the SL; those left out are not part of the change.
        EXPECT_FALSE(runPosition({bad, 140.0}, table));
        EXPECT_EQ(table.events, QStringList{QStringLiteral("error:") + t("missing_account_symbol_quantity_cannot_set_tp_sl")});
    }
    // The same TP within 1e-8: nothing shown, nothing sent.
    PendingTable same;
    // The TP differs from the row's by 0.000000001, which is under the limit. An edit that changes
    // nothing still counts as a success.
    EXPECT_TRUE(runPosition({row, 130.000000001}, same));
    EXPECT_TRUE(same.events.isEmpty());
    EXPECT_TRUE(ops->calls.isEmpty());
}

TEST_F(TpSlUseCases, PositionPathsPerExchange)
{
    JsonObject okx = position("OKX");
    okx["tpAlgoId"] = "a77";
    JsonObject htx = position("HTX");
    // With the position side blank, the order must carry no positionSide entry, and the closing
    // side still has to come out as sell for this long.
    htx["positionSide"] = "";
    // In the expected calls 0 removes a side and "-" leaves it out: Bybit gets both removals in
    // one update, while the OKX amendment names the TP alone. Bitget gets one call per side. HTX
    // gets a new order, written as id, quantity, price and trigger.
    const struct
    {
        const char* name;
        FuturesPositionTpSlModifyIntent intent;
        QStringList calls;
    } cases[] = {
        {"bybit clears both in one update", {position("Bybit"), std::nullopt, std::nullopt, true, true},
         {QStringLiteral("positionTpSl:sl=0,tp=0,cat=-")}},
        {"okx amends the algo order the row names", {okx, 140.0}, {QStringLiteral("okxAmend:a77/-:sl=-,tp=140")}},
        {"bitget moves and clears like a dragged line", {position("Bitget"), 140.0, std::nullopt, false, true},
         {QStringLiteral("modifyTpSl:position:tp:?:140"), QStringLiteral("clearTpSl:position:sl:?")}},
        {"htx places a TPSL order", {htx, std::nullopt, 85.0}, {QStringLiteral("submit:qv_otsl_1700000000000_sl:0.02:-:85")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ops->calls.clear();
        // Emptied for each case, so after the loop it holds what the last case submitted. The
        // checks below rely on the HTX case staying last.
        ops->submitted.clear();
        PendingTable table;
        EXPECT_TRUE(runPosition(c.intent, table)) << table.events.join(u',').toStdString();
        EXPECT_EQ(ops->orderCalls(), c.calls);
        // Looked up in calls because orderCalls() leaves the sound cues out.
        EXPECT_TRUE(ops->calls.contains(QStringLiteral("cue:open")));
    }
    ASSERT_EQ(ops->submitted.size(), 1u);
    EXPECT_TRUE(ops->submitted[0].extra.at("htxQuantityInContract").as_bool());
    EXPECT_EQ(JsonRead::asStr(ops->submitted[0].extra.at("htxOrderKind")), QStringLiteral("TPSL"));
    EXPECT_FALSE(ops->submitted[0].extra.contains("positionSide"));
    EXPECT_EQ(ops->submitted[0].side, OrderSide::sell);
}

TEST_F(TpSlUseCases, OkxNeverTouchesTheOtherSidesProtection)
{
    // The long has no TP order of its own; the short's must stay as it is.
    ops->openOrders = {JsonObject{{"accountKey", "A:id:1"}, {"platform", "OKX"}, {"symbol", "BTCUSDT"}, {"side", "BUY"},
                                  {"positionSide", "SHORT"}, {"reduceOnly", true}, {"algoId", "short-tp"},
                                  {"takeProfitPrice", 70.0}}};
    PendingTable table;
    EXPECT_TRUE(runPosition({position("OKX"), 140.0}, table)) << table.events.join(u',').toStdString();
    // A submission in place of an amendment shows that the short's order was not taken for the
    // long's.
    EXPECT_EQ(ops->orderCalls(), (QStringList{QStringLiteral("submit:qv_otsl_1700000000000_tp:0.02:-:140")}));
    EXPECT_TRUE(ops->submitted[0].extra.at("okxQuantityInContract").as_bool());
}

TEST_F(TpSlUseCases, BinanceReplacesUnderNewIdsAndShowsARefusedLeg)
{
    JsonObject row = position("Binance");
    // The TP has an algo id and a client id, the SL just an algo id. The cancels below use the
    // client id where there is one, "qv_otsl_42_tp", and otherwise the algo id, "s1".
    row["tpAlgoId"] = "t1";
    row["tpClientAlgoId"] = "qv_otsl_42_tp";
    row["slAlgoId"] = "s1";
    PendingTable table;
    ASSERT_TRUE(runPosition({row, 140.0, 85.0}, table)) << table.events.join(u',').toStdString();
    // Both cancels come before both submissions, and within each pair the TP goes first.
    EXPECT_EQ(ops->orderCalls(), (QStringList{QStringLiteral("cancel:qv_otsl_42_tp"), QStringLiteral("cancel:s1"),
                                              QStringLiteral("submit:qv_otsl_1700000000000_tp:0.02:-:140"),
                                              QStringLiteral("submit:qv_otsl_1700000000000_sl:0.02:-:85")}));
    EXPECT_TRUE(ops->calls.contains(QStringLiteral("protect:sl=85,tp=140")));
    EXPECT_EQ(table.events, QStringList{QStringLiteral("pending:tp=140,sl=85")});

    // The old SL went, the new one was refused: the exchange's message.
    ops->calls.clear();
    ops->fail(QStringLiteral("submit"), QStringLiteral("Order would immediately trigger."));
    PendingTable lost;
    EXPECT_FALSE(runPosition({row, std::nullopt, 85.0}, lost));
    // Only the changed side is replaced; the TP order is neither cancelled nor placed again.
    EXPECT_EQ(ops->orderCalls(),
              (QStringList{QStringLiteral("cancel:s1"), QStringLiteral("submit:qv_otsl_1700000000000_sl:0.02:-:85")}));
    // The pending SL is shown first, then taken back when the order is refused, and the error
    // comes last. The exchange's text is kept behind "Exception: ".
    EXPECT_EQ(lost.events, (QStringList{QStringLiteral("pending:tp=-,sl=85"), QStringLiteral("clear:01"),
                                        QStringLiteral("error:Exception: Order would immediately trigger.")}));

    // Both legs replaced, the new TP refused: the new SL still goes.
    ops->calls.clear();
    // Drops answers left from the step before, so that the refusal set next is the only one. It
    // falls on the TP, which is submitted first.
    ops->answers.clear();
    ops->fail(QStringLiteral("submit"), QStringLiteral("Order would immediately trigger."));
    PendingTable oneLost;
    // One refused side makes the whole edit return false, even though the new SL was submitted.
    EXPECT_FALSE(runPosition({row, 140.0, 85.0}, oneLost));
    EXPECT_EQ(ops->orderCalls(), (QStringList{QStringLiteral("cancel:qv_otsl_42_tp"), QStringLiteral("cancel:s1"),
                                              QStringLiteral("submit:qv_otsl_1700000000000_tp:0.02:-:140"),
                                              QStringLiteral("submit:qv_otsl_1700000000000_sl:0.02:-:85")}));
    EXPECT_EQ(oneLost.events.last(), QStringLiteral("error:Exception: Order would immediately trigger."));

    // A cancel that fails while the order still shows ends the change before anything is placed.
    ops->calls.clear();
    // Lists "s1" as still open, so the failed cancel cannot be read as an order that was already
    // gone.
    ops->openOrders = {JsonObject{{"accountKey", "A:id:1"}, {"platform", "BINANCE"}, {"symbol", "BTCUSDT"}, {"algoId", "s1"}}};
    ops->fail(QStringLiteral("cancel"), QStringLiteral("busy"));
    PendingTable stuck;
    EXPECT_FALSE(runPosition({row, std::nullopt, 85.0}, stuck));
    // No submission follows, since a new SL beside the old one would leave the position with two.
    EXPECT_EQ(ops->orderCalls(), QStringList{QStringLiteral("cancel:s1")});
    EXPECT_EQ(stuck.events.last(), QStringLiteral("error:Exception: busy"));

    // A new SL that would fire at the current price is refused before the old one is cancelled.
    ops->calls.clear();
    // The long's stop fires when the price is at or below its trigger. With the price at 100, a
    // stop at 101 would fire at once.
    ops->prices["BTCUSDT"] = 100;
    PendingTable early;
    EXPECT_FALSE(runPosition({row, std::nullopt, 101.0}, early));
    // An empty list means the old SL was not cancelled, so the position keeps its protection.
    EXPECT_TRUE(ops->calls.isEmpty());
}

TEST_F(TpSlUseCases, SpotRefusalsAndWhatEachEditorIsSent)
{
    JsonObject htx = spotOrder("HTX");
    JsonObject longSide = spotOrder("Binance");
    // LONG is a position side; a spot order needs BUY or SELL.
    longSide["side"] = "LONG";
    JsonObject filled = spotOrder("Binance");
    filled["executedQty"] = 0.02;
    // A quantity of 0 with 0.02 executed leaves no positive remainder to protect.
    filled["qty"] = 0;
    JsonObject noAccount = spotOrder("Binance");
    noAccount["accountKey"] = "gone";
    const struct
    {
        const char* name;
        JsonObject row;
        QString error;
    } refusals[] = {
        {"htx never", htx, lookUpTextWithParams(QStringLiteral("spot_open_order_tpsl_modify_unsupported"),
                                                {{QStringLiteral("platform"), QStringLiteral("HTX")}})},
        {"side LONG", longSide, t("missing_account_symbol_or_side_cannot_modify_tpsl")},
        {"nothing left", filled, t("invalid_remaining_qty_cannot_modify_tpsl")},
        {"account gone", noAccount, t("account_not_found_cannot_modify_tpsl")},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        PendingTable table;
        // Each row gets the same valid TP of 140, so the refusal has to come from the row. No
        // pending price is shown before the error.
        EXPECT_FALSE(runSpot({c.row, 140.0}, table));
        EXPECT_EQ(table.events, QStringList{QStringLiteral("error:") + c.error});
    }
    EXPECT_TRUE(ops->calls.isEmpty());
    // Clearing an SL the order does not have is no change.
    PendingTable none;
    EXPECT_TRUE(runSpot({spotOrder("Binance"), std::nullopt, std::nullopt, false, true}, none));
    EXPECT_TRUE(ops->calls.isEmpty());

    JsonObject okx = spotOrder("OKX");
    JsonObject bybit = spotOrder("Bybit");
    // Lower case with a trailing space still has to be accepted as BUY, unlike the LONG refused
    // above.
    bybit["side"] = "buy ";
    // Binance and Bybit get both sides, with the untouched one filled in from the row: the Bybit
    // edit changes just the SL to 85, and the row's TP of 130 goes along. OKX gets the changed
    // side alone, so its SL stays "-".
    const struct
    {
        const char* name;
        SpotOpenOrderTpSlModifyIntent intent;
        QString call;
    } editors[] = {
        {"binance gets both, the missing sl as 0", {spotOrder("Binance"), 140.0}, QStringLiteral("spotTpSl:BINANCE:sl=0,tp=140")},
        {"bybit gets both", {bybit, std::nullopt, 85.0}, QStringLiteral("spotTpSl:BYBIT:sl=85,tp=130")},
        {"okx gets the changed side, a removal as 0", {okx, std::nullopt, std::nullopt, true}, QStringLiteral("spotTpSl:OKX:sl=-,tp=0")},
    };
    for (const auto& c : editors) {
        SCOPED_TRACE(c.name);
        ops->calls.clear();
        PendingTable table;
        EXPECT_TRUE(runSpot(c.intent, table)) << table.events.join(u',').toStdString();
        EXPECT_EQ(ops->orderCalls(), QStringList{c.call});
        // Two events, the pending prices and then the trade lines: a successful edit does not
        // clear the pending display.
        EXPECT_EQ(table.events.size(), 2);
        EXPECT_TRUE(table.events.last().startsWith(QLatin1String("lines:")));
    }
    // A failed edit drops the pending display and plays the error cue.
    ops->calls.clear();
    ops->fail(QStringLiteral("spotTpSl"), QString());
    PendingTable failed;
    EXPECT_FALSE(runSpot({spotOrder("Binance"), 140.0}, failed));
    // Only the TP was changed, so only its pending value is dropped, and that happens before the
    // error is shown. The trade lines are not touched.
    EXPECT_EQ(failed.events, (QStringList{QStringLiteral("pending:tp=140,sl=-"), QStringLiteral("clear:10"),
                                          QStringLiteral("error:Exception: ") + t("modify_spot_open_order_tpsl_failed")}));
    EXPECT_TRUE(ops->calls.contains(QStringLiteral("cue:error")));
}

TEST_F(TpSlUseCases, BitgetSpotInPlaceOrPlacedAgainButNeverAsAMarketOrder)
{
    JsonObject row = spotOrder("Bitget");
    row.erase("orderListId");
    PendingTable inPlace;
    ASSERT_TRUE(runSpot({row, 140.0}, inPlace));
    // The order holds no SL, so moving its TP works in place, with the missing side sent as 0.
    EXPECT_EQ(ops->orderCalls(), QStringList{QStringLiteral("spotTpSl:BITGET:sl=0,tp=140")});

    // Removing the SL of an order holding a TP: cancelled and placed again for the remainder, TP only.
    row["stopLossPrice"] = 80.0;
    ops->calls.clear();
    PendingTable again;
    ASSERT_TRUE(runSpot({row, std::nullopt, std::nullopt, false, true}, again)) << again.events.join(u',').toStdString();
    // The cancel goes first, so the two orders never stand side by side. The new one covers 0.02 -
    // 0.005 = 0.015 at the old price of 95.
    EXPECT_EQ(ops->orderCalls(), (QStringList{QStringLiteral("cancelSpot:s1"), QStringLiteral("submitSpot:0.015:95")}));
    // Unlike the edit in place, placing the order again shows no pending prices, so there are none
    // to clear if it fails.
    EXPECT_TRUE(again.events.isEmpty());
    // The list of submissions is not emptied in this test, so the latest one is read with back().
    EXPECT_TRUE(ops->submitted.back().extra.contains("tp_trigger_price"));
    EXPECT_FALSE(ops->submitted.back().extra.contains("sl_trigger_price"));

    // Placed again but refused: the exchange's message.
    ops->calls.clear();
    ops->fail(QStringLiteral("submitSpot"), QStringLiteral("Insufficient balance"));
    PendingTable lost;
    EXPECT_FALSE(runSpot({row, std::nullopt, std::nullopt, false, true}, lost));
    // The old order is already cancelled when the new one is refused, so the spot orders are
    // loaded again to stop the table showing a row that is gone.
    EXPECT_TRUE(ops->calls.contains(QStringLiteral("refreshSpot")));
    EXPECT_EQ(lost.events, QStringList{QStringLiteral("error:Exception: Insufficient balance")});

    // Placed again without a verdict: the new order may stand, so it is told as unknown, not as lost.
    ops->calls.clear();
    // A failure whose delivery is unknown: the request may have reached the exchange, which sets
    // it apart from the plain refusal above.
    ops->answers["submitSpot"].push_back(OrderResult::fail(t("order_outcome_unknown"), QStringLiteral("TEST"),
                                                           QString::fromLatin1(OrderReason::outcomeUnknown))
                                             .withDelivery(OrderDelivery::unknown));
    PendingTable unanswered;
    EXPECT_FALSE(runSpot({row, std::nullopt, std::nullopt, false, true}, unanswered));
    EXPECT_TRUE(ops->calls.contains(QStringLiteral("refreshSpot")));
    // The text handed in is replaced by one saying that the order is being looked up, whereas a
    // plain refusal passes the exchange's own words through.
    EXPECT_EQ(unanswered.events, QStringList{QStringLiteral("error:Exception: ") + t("order_outcome_unknown_looking_up")});

    // With neither a price nor a trigger it would come back as a market order: refused before the cancel.
    JsonObject market = row;
    // The row has no trigger field either, so a price of 0 leaves nothing to place the order at.
    market["price"] = 0;
    ops->calls.clear();
    PendingTable refused;
    EXPECT_FALSE(runSpot({market, 140.0}, refused));
    // Refusing after the cancel would be too late, as the order could not be put back. The empty
    // list shows that the check comes first.
    EXPECT_TRUE(ops->calls.isEmpty());
    EXPECT_EQ(refused.events, QStringList{QStringLiteral("error:") + t("spot_order_without_price_cannot_rebuild")});
}
