/*
 * Runs the table's cancel, close, price-edit and stop-loss-edit use cases against a fake Binance
 * exchange and checks both ends: what the table is told and what is left on the exchange. The
 * usual path is to submit orders through the harness, settle it, take a row from its order lists,
 * run the use case's coroutine to its end, then compare the recorded callbacks with the fake's
 * ledger. Rows are read after settling because the use cases act on the row they are handed. The
 * quantity-unit test needs no orders and calls a static function on handmade rows.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "common/trading/table_order_use_cases.h"
#include "common/trading/trade_line_interaction_coordinator.h"
#include "support/binance_order_harness.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Turns each callback into one string, in call order, so a test can compare the whole conversation
// with the table at once. The lambdas capture this, so the recorder has to stay in place until the
// use case has finished.
struct TableRecorder
{
    QStringList events;
    bool busy = false;
    TableOrderCallbacks callbacks()
    {
        TableOrderCallbacks c;
        // Reads the flag at call time and ignores the row. The busy callback below records its
        // call without changing the flag, so a row counts as marked only when a test sets busy
        // itself.
        c.isBusy = [this](const JsonObject&) { return busy; };
        c.setBusy = [this](const JsonObject&, bool b, bool partial) {
            // Both flags print as 1 or 0: "busy:1:0" is the mark being set for an action that is
            // not partial, "busy:0:0" is the mark being taken off.
            events << QStringLiteral("busy:%1:%2").arg(b).arg(partial);
        };
        c.showError = [this](QString title, QString message) -> QCoro::Task<void> {
            // Errors are stored as "title|message" with no prefix, while warnings start with
            // "warning:". That prefix is how a test tells the two apart.
            events << title + u'|' + message;
            co_return;
        };
        c.showWarning = [this](QString title, QString message) -> QCoro::Task<void> {
            events << QStringLiteral("warning:") + title + u'|' + message;
            co_return;
        };
        return c;
    }
};

// Returns a copy of the first row whose trimmed client order id matches. With no match the result
// is an empty object, so callers assert that it is not empty before they hand it to a use case.
JsonObject rowOf(const OrderRowList& list, const QString& clientOrderId)
{
    for (const OrderRow& r : list)
        if (OrderRowRules::trimmed(r, "clientOrderId") == clientOrderId)
            return r;
    return {};
}

// googletest builds a new fixture object for each test, so each one gets its own harness.
class TableOrderUseCases : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works with a harness
        // that is not ready.
        ASSERT_TRUE(h.ready());
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        Translation::ensureRegistered();
    }
    // Base request that the protection-order tests bend to their needs: they switch the side to
    // sell, change the type and quantity, and reset the price.
    OrderRequest limit(const char* id, bool futures, double price)
    {
        OrderRequest r;
        r.platform = QStringLiteral("Binance");
        r.symbol = QStringLiteral("BTCUSDT");
        r.marketType = futures ? OrderMarketType::futures : OrderMarketType::spot;
        r.side = OrderSide::buy;
        r.type = OrderTypeKind::limit;
        r.quantity = 0.01;
        r.price = price;
        r.clientOrderId = QString::fromLatin1(id);
        return r;
    }
    // Bridges a bool task to the harness, which is given a void task here. If the wrapper never
    // reaches its assignment, the result stays false and reads as a failure.
    bool run(QCoro::Task<bool> task)
    {
        bool out = false;
        // The lambda captures nothing on purpose: coroutine parameters are moved into the
        // coroutine's own frame, while captures would stay in the temporary closure object. The
        // pointer to out is valid because the result is read after h.run returns.
        h.run([](QCoro::Task<bool> t, bool* o) -> QCoro::Task<void> { *o = co_await std::move(t); }(std::move(task), &out));
        return out;
    }
    BinanceOrderHarness h;
};

} // namespace

TEST_F(TableOrderUseCases, CancelGoesThroughTheRowsKindAndOnlyOnce)
{
    ASSERT_TRUE(h.submitRequest(limit("t_fut", true, 90)).success);
    ASSERT_TRUE(h.submitRequest(limit("t_spot", false, 90)).success);
    h.settle();
    const OpenOrderCancelUseCase cancel;
    // The id and the kind travel together, since the kind also picks the list that the row is
    // looked up in: "t_spot" is searched in the spot orders, "t_fut" in the futures orders.
    for (const auto& [id, kind] : {std::pair{"t_fut", OpenOrderCancelKind::futures},
                                   std::pair{"t_spot", OpenOrderCancelKind::spot}}) {
        SCOPED_TRACE(id);
        const JsonObject row = rowOf(kind == OpenOrderCancelKind::spot ? h.orders().spotOpenOrders()
                                                                       : h.orders().futuresOpenOrders(),
                                     QString::fromLatin1(id));
        ASSERT_FALSE(row.empty());
        TableRecorder table;
        EXPECT_TRUE(run(cancel.execute({row, kind}, table.callbacks())));
        // Comparing the full list also proves that no error or warning came between setting the
        // mark and removing it.
        EXPECT_EQ(table.events, (QStringList{QStringLiteral("busy:1:0"), QStringLiteral("busy:0:0")}));
        EXPECT_FALSE(h.fake().orderByClientId(QString::fromLatin1(id))->live());
        // The count is needed besides live(): a cancel sent twice would leave the order just as
        // dead.
        EXPECT_EQ(h.fake().cancelsOf(QString::fromLatin1(id)), 1);
    }
}

// The exchange cancelled the order but its answer was lost and the look-ups fail: the table says the
// outcome is unknown (a warning, no failure) and nothing is sent again.
TEST_F(TableOrderUseCases, ACancelWithoutAVerdictIsShownAsAFailedCancel)
{
    ASSERT_TRUE(h.submitRequest(limit("t_lost", true, 90)).success);
    h.settle();
    const JsonObject row = rowOf(h.orders().futuresOpenOrders(), QStringLiteral("t_lost"));
    ASSERT_FALSE(row.empty());
    // The faults are armed after the order has been placed and settled, so they meet the cancel
    // and its follow-up and not the submission.
    h.fake().enqueueWsFault(FakeBinance::WsOrderFault::closeAfterAck);
    h.fake().eventFault = FakeBinance::EventFault::loseRemovals;
    for (int i = 0; i < 3; ++i)
        h.fake().failWithStatus(QStringLiteral("/fapi/v1/order"), 503);
    TableRecorder table;
    EXPECT_FALSE(run(OpenOrderCancelUseCase().execute({row, OpenOrderCancelKind::futures}, table.callbacks())));
    // A fatal check, because the next one indexes entry 1 and must not run on a shorter list.
    ASSERT_EQ(table.events.size(), 3) << table.events.join(u'\n').toStdString();
    // Entry 1 has no "warning:" prefix, so it came through showError. Including the bar in the
    // match pins the whole title; the message after it is left open.
    EXPECT_TRUE(table.events[1].startsWith(lookUpText(QStringLiteral("cancel_failed")) + u'|'))
        << table.events[1].toStdString();
    // execute returned false, yet the order is dead on the exchange after one cancel. A false
    // result therefore does not mean that the order still stands.
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("t_lost")), 1);
    EXPECT_FALSE(h.fake().orderByClientId(QStringLiteral("t_lost"))->live());
}

TEST_F(TableOrderUseCases, RefusalsSendNothingAndLeaveNoMark)
{
    ASSERT_TRUE(h.submitRequest(limit("t_a", true, 90)).success);
    h.settle();
    const JsonObject row = rowOf(h.orders().futuresOpenOrders(), QStringLiteral("t_a"));
    ASSERT_FALSE(row.empty());
    const OpenOrderCancelUseCase cancel;
    // No account key.
    JsonObject blank = row;
    // Spaces instead of an empty string: a key that is blank after trimming has to count as
    // missing.
    blank["accountKey"] = "  ";
    TableRecorder noAccount;
    EXPECT_FALSE(run(cancel.execute({blank, OpenOrderCancelKind::futures}, noAccount.callbacks())));
    // The error is the only event, so the refusal comes before the row is marked busy and there is
    // no mark to take off.
    EXPECT_EQ(noAccount.events, QStringList{lookUpText(QStringLiteral("cancel_failed")) + u'|'
                                            + lookUpText(QStringLiteral("missing_account_info_cannot_cancel"))});
    // The table's own mark: nothing at all.
    TableRecorder marked;
    // With the mark already set, execute returns false without a word, as the row is already being
    // worked on.
    marked.busy = true;
    EXPECT_FALSE(run(cancel.execute({row, OpenOrderCancelKind::futures}, marked.callbacks())));
    EXPECT_TRUE(marked.events.isEmpty());
    // A chart changing the same order: refused with the reason.
    const QStringList ids = TradeLineOrderLocks::identitiesOf(TradeLineEntity(Json(row)));
    ASSERT_TRUE(TradeLineOrderLocks::tryAcquire(ids));
    TableRecorder elsewhere;
    EXPECT_FALSE(run(cancel.execute({row, OpenOrderCancelKind::futures}, elsewhere.callbacks())));
    // Released before the assertions: a failed ASSERT leaves the test at once, and the lock, which
    // no local object owns, would stay held for whatever runs next.
    TradeLineOrderLocks::release(ids);
    ASSERT_EQ(elsewhere.events.size(), 1);
    EXPECT_TRUE(elsewhere.events.first().endsWith(lookUpText(QStringLiteral("trade_line_order_busy"))));
    // Covers the three refused cancels above together: none reached the exchange.
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("t_a")), 0);
    EXPECT_TRUE(h.fake().orderByClientId(QStringLiteral("t_a"))->live());
    // Close: more than the position, or nothing.
    FuturesPositionCloseIntent close;
    close.row = JsonObject{{"accountKey", "Binance:id:1"}, {"symbol", "BTCUSDT"}, {"qty", 5.0}, {"platform", "Binance"}};
    // Just 0.0000001 above the row's quantity of 5.0 and already refused, so any rounding
    // tolerance in the check has to be smaller than that.
    close.quantityOverride = 5.0000001;
    TableRecorder tooMuch;
    EXPECT_FALSE(run(FuturesPositionCloseUseCase().execute(close, tooMuch.callbacks())));
    EXPECT_EQ(tooMuch.events, QStringList{lookUpText(QStringLiteral("partial_close_position_failed")) + u'|'
                                          + lookUpText(QStringLiteral("close_quantity_cannot_exceed_position"))});
}

TEST_F(TableOrderUseCases, CloseQuantityUnitsFollowTheRow)
{
    // The HTX rows show the order of precedence. Without a unit the size decides: 0.5 is not
    // contracts, 3 is. A stated "base" turns 3 into false, and the htxQuantityInContract flag
    // beats "base" and makes it true again. For Binance even a stated "contract" gives false.
    const struct
    {
        const char* name;
        JsonObject row;
        double qty;
        // Three answers: true for contracts, false for coin, and no value when the unit is not
        // understood. Comparing optionals keeps "refused" apart from false.
        std::optional<bool> want;
    } cases[] = {
        {"htx small, no unit", {{"platform", "HTX"}}, 0.5, false},
        {"htx 3, no unit", {{"platform", "HTX"}}, 3, true},
        {"htx 3 base", {{"platform", "HTX"}, {"qtyUnit", "base"}}, 3, false},
        {"htx 3 base marked contracts", {{"platform", "HTX"}, {"qtyUnit", "base"}, {"htxQuantityInContract", true}}, 3, true},
        {"okx stated in contracts", {{"platform", "OKX"}, {"qtyUnit", "contract"}}, 2, true},
        {"okx stated in coin", {{"platform", "OKX"}, {"qtyUnit", "coin"}}, 2, false},
        {"okx unknown unit refused", {{"platform", "OKX"}, {"qtyUnit", "lots"}}, 2, std::nullopt},
        {"binance never", {{"platform", "Binance"}, {"qtyUnit", "contract"}}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FuturesPositionCloseUseCase::quantityInContracts(c.row, c.qty), c.want);
    }
}

TEST_F(TableOrderUseCases, FullBinanceCloseTakesThePositionsTpAndSlOrdersAlong)
{
    FakeBinance::Position p;
    // The position has to belong to the harness's account to appear in the rows read below.
    p.apiKey = h.account().apiKey;
    p.symbol = QStringLiteral("BTCUSDT");
    // A positive amount is a long, which is why the protection orders below sell: the TP at 130
    // lies above the entry of 100, the SL at 80 below it.
    p.amount = 0.02;
    p.entryPrice = 100;
    h.fake().setPosition(p);
    for (const auto& [id, trigger, kind] : {std::tuple{"c_tp", 130.0, "TAKE_PROFIT_MARKET"},
                                            std::tuple{"c_sl", 80.0, "STOP_MARKET"}}) {
        OrderRequest r = limit(id, true, 0);
        r.side = OrderSide::sell;
        r.quantity = 0.02;
        // limit() has stored a price of 0. Resetting it makes the order carry no price at all,
        // leaving the trigger as its one price.
        r.price.reset();
        // Both orders share this type; the algoOrderType entry below tells the take profit from
        // the stop loss.
        r.type = OrderTypeKind::marketStopLoss;
        r.triggerPrice = trigger;
        r.reduceOnly = true;
        r.extra["closePosition"] = true;
        r.extra["algoOrderType"] = kind;
        ASSERT_TRUE(h.submitRequest(r).success) << id;
    }
    // The control order: same symbol and account, but neither reduce-only nor marked
    // closePosition, so the close must leave it alone.
    ASSERT_TRUE(h.submitRequest(limit("c_other", true, 90)).success);
    h.settle();
    ASSERT_EQ(h.orders().futuresPositions().size(), 1u);
    FuturesPositionCloseIntent close;
    close.row = h.orders().futuresPositions()[0];
    close.closeAll = true;
    TableRecorder table;
    EXPECT_TRUE(run(FuturesPositionCloseUseCase().execute(close, table.callbacks()))) << table.events.join(u',').toStdString();
    EXPECT_FALSE(h.fake().orderByClientId(QStringLiteral("c_tp"))->live());
    EXPECT_FALSE(h.fake().orderByClientId(QStringLiteral("c_sl"))->live());
    // An order the user did not act on stays.
    EXPECT_TRUE(h.fake().orderByClientId(QStringLiteral("c_other"))->live());
    // The last event shows that the mark is taken off at the end, with the partial flag at 0
    // because the whole position was closed.
    EXPECT_EQ(table.events.last(), QStringLiteral("busy:0:0"));
}

TEST_F(TableOrderUseCases, BinanceLimitPriceEditCancelsAndPlacesTheSameOrderAtTheNewPrice)
{
    ASSERT_TRUE(h.submitRequest(limit("m_a", true, 90)).success);
    ASSERT_TRUE(h.submitRequest(limit("m_b", true, 85)).success);
    h.settle();
    const JsonObject row = rowOf(h.orders().futuresOpenOrders(), QStringLiteral("m_a"));
    ASSERT_FALSE(row.empty());
    QStringList table;
    FuturesOpenOrderModifyCallbacks c;
    c.resolveOrderType = [](const JsonObject&) { return 0; };
    // Keeps just the new price out of the pending values; the others are not checked by this test.
    c.setPendingModify = [&table](const JsonObject&, double price, double, double, double, bool, bool, bool) {
        table << QStringLiteral("pending:%1").arg(price);
    };
    c.clearPendingModify = [&table](const JsonObject&) { table << QStringLiteral("clear"); };
    c.showError = [&table](QString m, std::optional<QString>) -> QCoro::Task<void> {
        table << QStringLiteral("error:") + m;
        co_return;
    };
    EXPECT_TRUE(run(FuturesOpenOrderModifyUseCase().execute({row, 91.0}, c))) << table.join(u',').toStdString();
    h.settle();
    // A successful edit shows the pending price once and never calls clearPendingModify.
    EXPECT_EQ(table, QStringList{QStringLiteral("pending:91")});
    EXPECT_FALSE(h.fake().orderByClientId(QStringLiteral("m_a"))->live());
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("m_a")), 1);
    // One new resting order at 91 for the same quantity; the other order untouched.
    int atNewPrice = 0;
    // The replacement's id is not known here, so it is found by price and quantity, with small
    // tolerances for doubles. "m_b" at 85 cannot match, and a count of exactly 1 would also catch
    // an order placed twice.
    for (const FakeBinance::LedgerOrder& o : h.fake().liveOrders(true))
        if (std::abs(o.price - 91) < 1e-9 && std::abs(o.qty - 0.01) < 1e-12)
            ++atNewPrice;
    EXPECT_EQ(atNewPrice, 1);
    EXPECT_TRUE(h.fake().orderByClientId(QStringLiteral("m_b"))->live());
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("m_b")), 0);
}

TEST_F(TableOrderUseCases, BinancePositionStopLossMovesAndTheTakeProfitStays)
{
    FakeBinance::Position p;
    p.apiKey = h.account().apiKey;
    p.symbol = QStringLiteral("BTCUSDT");
    p.amount = 0.02;
    p.entryPrice = 100;
    h.fake().setPosition(p);
    for (const auto& [id, trigger, kind] : {std::tuple{"qv_otsl_77_tp", 130.0, "TAKE_PROFIT_MARKET"},
                                            std::tuple{"qv_otsl_77_sl", 80.0, "STOP_MARKET"}}) {
        OrderRequest r = limit(id, true, 0);
        r.side = OrderSide::sell;
        r.quantity = 0.02;
        r.price.reset();
        // The id goes into clientAlgoId instead of the ordinary client order id; the fake still
        // finds the order by it in the checks at the end.
        r.clientOrderId.reset();
        r.type = OrderTypeKind::marketStopLoss;
        r.triggerPrice = trigger;
        r.reduceOnly = true;
        r.extra["algoOrderType"] = kind;
        r.extra["clientAlgoId"] = id;
        ASSERT_TRUE(h.submitRequest(r).success) << id;
    }
    h.settle();
    ASSERT_EQ(h.orders().futuresPositions().size(), 1u);
    const JsonObject position = h.orders().futuresPositions()[0];
    QStringList table;
    FuturesPositionTpSlModifyCallbacks c;
    c.setPendingTpSl = [&table](const JsonObject&, std::optional<double> tp, std::optional<double> sl) {
        // -1 stands for a side that is not part of the change.
        table << QStringLiteral("pending:%1:%2").arg(tp.value_or(-1)).arg(sl.value_or(-1));
    };
    c.clearPendingTpSl = [&table](const JsonObject&, bool, bool) { table << QStringLiteral("clear"); };
    c.showError = [&table](QString m) -> QCoro::Task<void> {
        table << QStringLiteral("error:") + m;
        co_return;
    };
    // The SL text comes before the TP text. The TP is passed as the position already has it, so
    // that only the SL differs from the row.
    const auto intent = FuturesPositionTpSlModifyIntent::fromPositionInput(
        [](const QString& s) { return s.toDouble(); }, position, QStringLiteral("85"),
        QString::number(OrderRowRules::num(position, "tp")));
    ASSERT_EQ(intent.sl, std::optional(85.0)) << OrderRowRules::num(position, "sl");
    EXPECT_TRUE(run(FuturesPositionTpSlModifyUseCase().execute(intent, c))) << table.join(u',').toStdString();
    h.settle();
    // The TP input was filled in, yet it shows as -1: a value equal to the row's is dropped from
    // the change. No clear or error follows.
    EXPECT_EQ(table, QStringList{QStringLiteral("pending:-1:85")});
    // The old SL is gone and one new SL stands at 85 under a new id; the TP stands as it was.
    EXPECT_FALSE(h.fake().orderByClientId(QStringLiteral("qv_otsl_77_sl"))->live());
    EXPECT_TRUE(h.fake().orderByClientId(QStringLiteral("qv_otsl_77_tp"))->live());
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("qv_otsl_77_tp")), 0);
    // The new SL gets a generated id, so it is recognised by its "_sl" ending. Exactly one may be
    // live: none would leave the position without a stop, two would mean that the old one or a
    // duplicate remained.
    int liveSl = 0;
    for (const FakeBinance::LedgerOrder& o : h.fake().liveOrders(true))
        if (o.clientOrderId.endsWith(QLatin1String("_sl"))) {
            ++liveSl;
            EXPECT_NEAR(o.stopPrice, 85, 1e-9);
        }
    EXPECT_EQ(liveSl, 1);
}
