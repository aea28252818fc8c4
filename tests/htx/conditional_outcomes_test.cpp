// HTX conditional orders (swap trigger and TP/SL, spot stop-limit) through the order service and
// the real adapters against the fake HTX, under each way a write can go: answered, refused, lost
// before or after the exchange placed it, or never answered. What the fake holds and what the trader
// is shown must agree, and nothing is ever placed twice.
#include "htx_order_service_fixture.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// The trade sockets stay as the fixture sets them up, so each test decides how a write goes by
// queuing a fault on the fake before it submits.
class HtxConditionalOutcomes : public HtxOrderServiceFixture
{
protected:
    // Waits until the account's refresh has ended, so the checks after a call see the rows it
    // left. The futures flag picks the swap or the spot side, and the bypass keeps the global
    // limiter out of refreshes that follow each other at once.
    void refresh(bool futures)
    {
        OrderRefreshOptions options;
        options.bypassGlobalLimiter = true;
        await(orders().refreshOrdersForAccount(account(), false, futures, options));
    }
};

// A reduce-only market stop that sells 2 contracts; the extra flag makes the quantity count
// contracts, not coins. It sets no limit price, and callers pass a trigger below the 43000
// reference.
OrderRequest swapConditional(bool tpsl, double trigger, const QString& clientId)
{
    OrderRequest r;
    r.platform = QStringLiteral("HTX");
    r.symbol = QStringLiteral("BTCUSDT");
    r.marketType = OrderMarketType::futures;
    r.side = OrderSide::sell;
    r.type = OrderTypeKind::marketStopLoss;
    r.quantity = 2;
    r.reduceOnly = true;
    r.triggerPrice = trigger;
    r.referencePrice = 43000;
    r.clientOrderId = clientId;
    r.extra["htxQuantityInContract"] = true;
    // Both kinds share the same order type and side; only these two extras turn the plain trigger
    // order into a TP/SL order.
    if (tpsl) {
        r.extra["htxOrderKind"] = "TPSL";
        r.extra["tpsl_order_type"] = "sl";
    }
    return r;
}

// What the trader is shown, kept apart from what the exchange holds: a write whose answer was lost
// can still be shown as placed once a look-up finds it.
enum class Outcome { shownPlaced, refused, shownUnknown };

} // namespace

// Each row sends one order and compares two things: how much the fake's ledger grew, and the
// result and pending row the trader gets.
TEST_F(HtxConditionalOutcomes, SwapTriggerAndTpSlOrdersAreLookedUpInTheirOwnLists)
{
    using F = FakeHtx::TradeFault;
    struct Case
    {
        const char* name;
        bool tpsl;
        // Empty means that no fault is queued and the write is answered normally.
        std::optional<F> fault;
        int placed;
        Outcome shown;
    };
    // To the sender, a drop before placing and a drop after it look alike, as neither brings an
    // answer. Only the look-up separates them, which is why one ends unknown and the other as
    // placed.
    const Case cases[] = {
        {"trigger answered", false, std::nullopt, 1, Outcome::shownPlaced},
        {"trigger refused", false, F::refuse, 0, Outcome::refused},
        {"trigger dropped before placing", false, F::dropUnplaced, 0, Outcome::shownUnknown},
        {"trigger dropped after placing", false, F::closeBeforeAck, 1, Outcome::shownPlaced},
        {"trigger never answered", false, F::silent, 1, Outcome::shownPlaced},
        {"tpsl answered", true, std::nullopt, 1, Outcome::shownPlaced},
        {"tpsl refused", true, F::refuse, 0, Outcome::refused},
        {"tpsl dropped before placing", true, F::dropUnplaced, 0, Outcome::shownUnknown},
        {"tpsl dropped after placing", true, F::closeBeforeAck, 1, Outcome::shownPlaced},
        {"tpsl never answered", true, F::silent, 1, Outcome::shownPlaced},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clientId = QStringLiteral("3100000000000") + QString::number(++n);
        // Each row gets its own trigger, so its order can be told apart in the ledger: the third
        // row uses 41030 with client id 31000000000003. The id line above has already raised n.
        const double trigger = 41000 + 10 * n;
        // The ledger keeps the orders of earlier rows, so only entries from this index on belong
        // to this one.
        const auto before = fake.ledger().size();
        if (c.fault)
            fake.queueTradeFault(*c.fault);
        const OrderResult r = submitStepping(swapConditional(c.tpsl, trigger, clientId));
        int placed = 0;
        for (qsizetype i = before; i < fake.ledger().size(); ++i)
            placed += fake.ledger()[i].triggerPrice == trigger ? 1 : 0;
        EXPECT_EQ(placed, c.placed);
        // The count above sees only entries with this row's trigger; this one takes in every new
        // entry, so a duplicate with another trigger fails too.
        EXPECT_EQ(int(fake.ledger().size() - before), c.placed) << "nothing placed twice";
        switch (c.shown) {
        case Outcome::shownPlaced:
            EXPECT_TRUE(r.success) << r.message.value_or("").toStdString();
            EXPECT_FALSE(pendingRow(clientId, true));
            break;
        case Outcome::refused:
            EXPECT_FALSE(r.success);
            // A refusal is a definite answer, so it must leave neither an unknown delivery nor a
            // pending row.
            EXPECT_NE(r.delivery, OrderDelivery::unknown);
            EXPECT_FALSE(pendingRow(clientId, true));
            break;
        case Outcome::shownUnknown: {
            EXPECT_FALSE(r.success);
            EXPECT_EQ(r.requestId, QStringLiteral("order-outcome-unknown"));
            const auto row = pendingRow(clientId, true);
            ASSERT_TRUE(row);
            EXPECT_EQ(OrderRowRules::text(*row, "statusLabel"), lookUpText("order_outcome_unknown_check_exchange_label"));
            // Both lists of that kind answer without it, but an HTX write carries no expiry: nothing
            // proves it was not placed, so it stays unknown and is looked up again at each refresh.
            const auto asked = fake.requestsTo(c.tpsl ? "/linear-swap-api/v1/swap_cross_tpsl_openorders"
                                                      : "/linear-swap-api/v1/swap_cross_trigger_openorders")
                                   .size();
            refresh(true);
            EXPECT_TRUE(pendingRow(clientId, true));
            EXPECT_TRUE(orders().pendingOutcomeClientIds().contains(clientId));
            // The count was taken after the submission's own look-ups, so a rise can only come
            // from the refresh: the row was asked about again, not just left standing.
            EXPECT_GT(fake.requestsTo(c.tpsl ? "/linear-swap-api/v1/swap_cross_tpsl_openorders"
                                             : "/linear-swap-api/v1/swap_cross_trigger_openorders")
                          .size(),
                      asked);
            break;
        }
        }
    }
}

// The rows cover one stop-limit buy under each fault; the part after the loop follows a single
// unplaced order through look-ups that are blind, then garbled, then readable.
TEST_F(HtxConditionalOutcomes, SpotStopLimitOrdersAreLookedUpAndAnUnseenKindStaysUnknown)
{
    using F = FakeHtx::SpotTradeFault;
    struct Case
    {
        const char* name;
        std::optional<F> fault;
        int placed;
        Outcome shown;
    };
    const Case cases[] = {
        {"answered", std::nullopt, 1, Outcome::shownPlaced},
        {"refused", F::refuse, 0, Outcome::refused},
        {"dropped before placing", F::dropUnplaced, 0, Outcome::shownUnknown},
        {"dropped after placing", F::closeBeforeAck, 1, Outcome::shownPlaced},
        {"answered too late", F::slow, 1, Outcome::shownPlaced},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clientId = QStringLiteral("3200000000000") + QString::number(++n);
        OrderRequest r;
        r.platform = QStringLiteral("HTX");
        r.symbol = QStringLiteral("BTCUSDT");
        r.marketType = OrderMarketType::spot;
        r.side = OrderSide::buy;
        r.type = OrderTypeKind::limitStopLoss;
        r.quantity = 0.01;
        // The limit lies 100 above the trigger, and both move with n: the first row has 44001 and
        // 43901.
        r.price = 44000 + n;
        r.triggerPrice = 43900 + n;
        r.referencePrice = 43000;
        r.clientOrderId = clientId;
        const auto before = fake.spotLedger().size();
        const auto algoAsked = fake.requestsTo("/v2/algo-orders/specific").size();
        if (c.fault)
            fake.queueSpotTradeFault(*c.fault);
        const OrderResult result = submitStepping(r);
        // Replies still held back are let go only after the result is in, so the success expected
        // of the late row cannot rest on its answer. The ledger checks come afterwards and would
        // catch an order added by the late reply.
        fake.releaseSpotReplies();
        EXPECT_EQ(int(fake.spotLedger().size() - before), c.placed);
        // At most one, not exactly one: a write dropped before placing counts as no submission.
        EXPECT_LE(fake.spotSubmissionsOf(clientId), 1);
        if (c.shown == Outcome::shownPlaced) {
            EXPECT_TRUE(result.success) << result.message.value_or("").toStdString();
        } else if (c.shown == Outcome::refused) {
            EXPECT_FALSE(result.success);
            EXPECT_NE(result.delivery, OrderDelivery::unknown);
        } else {
            EXPECT_EQ(result.requestId, QStringLiteral("order-outcome-unknown"));
            ASSERT_TRUE(pendingRow(clientId, false));
        }
        if (c.shown == Outcome::shownUnknown) {
            EXPECT_GT(fake.requestsTo("/v2/algo-orders/specific").size(), algoAsked) << "the algo orders are asked too";
        }
    }

    // A look-up that cannot see the kind (the algo endpoint is not served) keeps it unknown past the
    // window and through refreshes: never dropped as not placed, never sent again.
    const QString clientId = QStringLiteral("32000000000099");
    OrderRequest r;
    r.platform = QStringLiteral("HTX");
    r.symbol = QStringLiteral("BTCUSDT");
    r.marketType = OrderMarketType::spot;
    r.side = OrderSide::buy;
    r.type = OrderTypeKind::limitStopLoss;
    r.quantity = 0.01;
    r.price = 44100;
    r.triggerPrice = 44050;
    r.referencePrice = 43000;
    r.clientOrderId = clientId;
    // Switched off before the order is sent, so the look-up made during the submission is already
    // blind to this kind.
    fake.algoOrdersServed = false;
    fake.queueSpotTradeFault(F::dropUnplaced);
    EXPECT_EQ(submitStepping(r).requestId, QStringLiteral("order-outcome-unknown"));
    for (int i = 0; i < 2; ++i) {
        refresh(false);
        const auto row = pendingRow(clientId, false);
        ASSERT_TRUE(row);
        EXPECT_EQ(OrderRowRules::text(*row, "statusLabel"), lookUpText("order_outcome_unknown_check_exchange_label"));
    }
    // The same request with the same client id, this time with no new fault queued: a second write
    // would get through and raise the submission count checked next.
    EXPECT_EQ(submitStepping(r).requestId, QStringLiteral("order-outcome-unknown"));
    EXPECT_EQ(fake.spotSubmissionsOf(clientId), 0);

    // An algo answer that is not one: a failed look-up, not "not placed".
    fake.algoOrdersServed = true;
    fake.algoOrdersGarbage = true;
    refresh(false);
    EXPECT_TRUE(pendingRow(clientId, false));
    fake.algoOrdersGarbage = false;
    // With readable answers again, the order is missing from both lists, yet the row must stay.
    refresh(false);
    EXPECT_TRUE(pendingRow(clientId, false)) << "both lists answered without it, but nothing proves it was not placed";
    EXPECT_EQ(fake.spotSubmissionsOf(clientId), 0);
}
