#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "global/clock.h"
#include "support/qstring_printer.h"

using namespace morvi;
namespace R = OrderRowRules;

namespace {

// The order service's cue and protection memory on the manual clock.
class TradeLineCueMemory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        Clock::setInstance(&clock);
        svc = std::make_unique<OrderService>();
    }
    void TearDown() override
    {
        svc.reset();
        Clock::setInstance(nullptr);
    }
    JsonObject order(double price, qint64 updateTime) const
    {
        JsonObject r = parseJson(R"({"platform":"BINANCE","symbol":"BTCUSDT","orderId":"7","clientOrderId":"c7",
                                     "side":"BUY","type":"LIMIT"})")
                           ->as_object();
        R::setText(r, "accountKey", key);
        for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
            r[k] = price;
        r["updateTime"] = updateTime;
        return r;
    }

    ManualClock clock{1'800'000'000'000};
    std::unique_ptr<OrderService> svc;
    const QString key = QStringLiteral("Binance:id:1");
};

} // namespace

// An amended price corrects every row of the order for 120000 ms, whatever time the row carries.
TEST_F(TradeLineCueMemory, AmendedPriceProtectsStaleRowsForItsWindow)
{
    const qint64 t0 = clock.epochMs();
    struct Case
    {
        const char* name;
        qint64 after;       // ms after the amend when the row arrives
        qint64 rowUpdated;  // the row's updateTime relative to the amend
        bool localAmend;
        double shown;
    };
    const Case cases[] = {
        {"stale snapshot a minute later", 60'000, -5'000, false, 100},
        {"exact at the window's end", 120'000, -5'000, false, 100},
        {"past the window", 121'000, -5'000, false, 99.5},
        {"a row stamped after the amend", 10'000, 5'000, false, 100},
        {"our own optimistic row", 10'000, 5'000, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.setEpochMs(t0);
        svc->rememberRecentAmendedOpenOrderPrice(key, order(99.5, t0 - 5'000), 100);
        clock.setEpochMs(t0 + c.after);
        JsonObject incoming = order(99.5, t0 + c.rowUpdated);
        if (c.localAmend)
            incoming["__localOptimisticAmend"] = true;
        const JsonObject out = svc->lists().applyRecentAmendedOpenOrderPriceIfNeeded(key, incoming, svc->futuresOpenOrders());
        for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
            EXPECT_DOUBLE_EQ(R::num(out, k), c.shown) << k;
        // Rows of other lists are plain copies.
        EXPECT_DOUBLE_EQ(R::num(svc->lists().applyRecentAmendedOpenOrderPriceIfNeeded(key, incoming, svc->futuresPositions()), "price"),
                         99.5);
        svc->clearRecentAmendedOpenOrderPriceCue(key, incoming);
    }
}

// Our own row, written a millisecond after the amend was remembered, is later merged with a list read
// before the amend: the time the merge keeps is ours, not the exchange's, so the amended price holds.
TEST_F(TradeLineCueMemory, AStaleListMergedOverOurOwnAmendedRowKeepsTheAmendedPrice)
{
    const qint64 t0 = clock.epochMs();
    svc->rememberRecentAmendedOpenOrderPrice(key, order(99.5, t0 - 5'000), 100);
    clock.setEpochMs(t0 + 1);
    JsonObject mine = order(100, t0 + 1);
    mine["__localOptimisticAmend"] = true;
    svc->lists().upsertOrderByAccount(svc->mutableFuturesOpenOrders(), key, mine);
    clock.setEpochMs(t0 + 2'000);
    JsonObject stale = order(99.5, 0);
    stale.erase("updateTime");
    stale["uTime"] = t0 - 5'000;
    svc->lists().mergeRecentWsOpenOrdersByAccount(svc->mutableFuturesOpenOrders(), key, {stale});
    auto priceHeld = [&] {
        const OrderRows rows = svc->lists().currentAccountOrders(svc->futuresOpenOrders(), key);
        return rows.size() == 1 ? R::num(rows.front(), "price") : -1.0;
    };
    EXPECT_DOUBLE_EQ(priceHeld(), 100);
    // A later row is corrected all the same while the amend is young.
    clock.setEpochMs(t0 + 3'000);
    svc->lists().mergeRecentWsOpenOrdersByAccount(svc->mutableFuturesOpenOrders(), key, {order(99.5, t0 + 2'500)});
    EXPECT_DOUBLE_EQ(priceHeld(), 100);
}

// The amend cue is young for 30000 ms; its price protection lasts longer.
TEST_F(TradeLineCueMemory, AmendCueIsYoungForThirtySeconds)
{
    const qint64 t0 = clock.epochMs();
    const JsonObject row = order(99.5, t0);
    svc->rememberRecentAmendedOpenOrderPrice(key, row, 100);
    svc->rememberRecentAmendedOpenOrderPrice(key, row, 0);  // never remembered
    clock.setEpochMs(t0 + 30'000);
    EXPECT_TRUE(svc->lists().hasRecentPendingOpenOrderCue(key, row));
    clock.setEpochMs(t0 + 31'000);
    EXPECT_FALSE(svc->lists().hasRecentPendingOpenOrderCue(key, row));
    EXPECT_DOUBLE_EQ(R::num(svc->lists().applyRecentAmendedOpenOrderPriceIfNeeded(key, order(99.5, t0 - 1), svc->spotOpenOrders()),
                            "price"),
                     100);
}

// A TP cleared locally: a snapshot that still shows it is written with no TP, attached entries too,
// and the merge does not bring the old TP back.
TEST_F(TradeLineCueMemory, ClearedTakeProfitStaysClearedAgainstStaleRows)
{
    const qint64 t0 = clock.epochMs();
    JsonObject row = order(100, t0 - 1000);
    row["takeProfitPrice"] = 105;
    row["attachAlgoOrds"] = *parseJson(R"([{"tpTriggerPx":"105","tpOrdPx":"-1","slTriggerPx":"90"}])");
    svc->lists().rememberPendingOrderTpSlCue(key, true, row, 0);
    clock.setEpochMs(t0 + 60'000);
    const JsonObject out = svc->lists().applyRecentAmendedOpenOrderPriceIfNeeded(key, row, svc->futuresOpenOrders());
    EXPECT_DOUBLE_EQ(R::resolveInlineTakeProfitPrice(out), 0);
    EXPECT_DOUBLE_EQ(R::resolveInlineStopLossPrice(out), 90);
    const auto& entry = out.at("attachAlgoOrds").as_array().front().as_object();
    EXPECT_DOUBLE_EQ(R::num(entry, "tpTriggerPx"), 0);
    EXPECT_TRUE(svc->lists().hasRecentOrderTpSlClearProtection(true, out));
    EXPECT_FALSE(svc->lists().hasRecentOrderTpSlClearProtection(false, out));
    clock.setEpochMs(t0 + 121'000);
    EXPECT_DOUBLE_EQ(R::resolveInlineTakeProfitPrice(svc->lists().applyRecentAmendedOpenOrderPriceIfNeeded(key, row, svc->futuresOpenOrders())),
                     105);
}
