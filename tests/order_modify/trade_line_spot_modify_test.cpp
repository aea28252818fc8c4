#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "global/clock.h"
#include "support/async_wait.h"
#include "support/binance_order_harness.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;
namespace R = OrderRowRules;

namespace {

// Binance spot orders of the harness account, changed through the order service's trade-line entries.
class TradeLineSpotModify : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready());
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    }
    OrderRequest spotLimit(const char* id, OrderSide side, double price, double qty) const
    {
        OrderRequest r;
        r.platform = QStringLiteral("Binance");
        r.symbol = QStringLiteral("BTCUSDT");
        r.marketType = OrderMarketType::spot;
        r.side = side;
        r.type = OrderTypeKind::limit;
        r.quantity = qty;
        r.price = price;
        r.clientOrderId = QString::fromLatin1(id);
        return r;
    }
    // An OTOCO list of `group`: its working order "<group>_main" buys 0.02 at 95, TP 110, SL 90.
    OrderRequest otocoList(const char* group) const
    {
        OrderRequest r = spotLimit((std::string(group) + "_main").c_str(), OrderSide::buy, 95, 0.02);
        r.extra["binanceSpotOrderListType"] = "OTOCO";
        r.extra["binanceSpotOrderListGroupId"] = group;
        r.extra["tp_trigger_price"] = 110.0;
        r.extra["sl_trigger_price"] = 90.0;
        return r;
    }
    std::optional<OrderRow> spotRow(const QString& clientOrderId) const
    {
        for (const OrderRow& r : h.orders().spotOpenOrders())
            if (R::trimmed(r, "clientOrderId") == clientOrderId)
                return r;
        return std::nullopt;
    }
    // Resting orders, the pending legs of a list included.
    QList<FakeBinance::LedgerOrder> liveSpot() const
    {
        QList<FakeBinance::LedgerOrder> out;
        for (const auto& o : h.fake().ledger())
            if (!o.futures && (o.live() || o.status == QLatin1String("PENDING_NEW")) && !o.apiKey.startsWith(QLatin1String("archived:")))
                out.append(o);
        return out;
    }
    QString key() const { return h.account().accountKey; }

    mutable BinanceOrderHarness h;
};

} // namespace

// A plain spot limit order moves with one cancel-replace (STOP_ON_FAILURE); when the exchange
// cancels it but refuses the new one, the message says the order is gone.
TEST_F(TradeLineSpotModify, LimitOrderMovesByCancelReplace)
{
    ASSERT_TRUE(h.submitRequest(spotLimit("s_a", OrderSide::buy, 95, 0.01)).success);
    h.settle();
    std::optional<OrderRow> row = spotRow(QStringLiteral("s_a"));
    ASSERT_TRUE(row);
    ASSERT_TRUE(h.connectTradingSocket(false));
    OrderResult r = h.run(h.orders().modifyLimitOrderPriceByAccountKeyImpl(key(), false, *row, 96));
    ASSERT_TRUE(r.success) << r.message.value_or(QString()).toStdString();
    ASSERT_EQ(liveSpot().size(), 1);
    EXPECT_DOUBLE_EQ(liveSpot().first().price, 96);
    EXPECT_DOUBLE_EQ(liveSpot().first().qty, 0.01);
    // The new order carries the cancelled one's client id.
    EXPECT_FALSE(h.fake().orderByClientId(QStringLiteral("s_a~replaced"))->live());
    EXPECT_EQ(liveSpot().first().clientOrderId, QStringLiteral("s_a"));
    // (A trading socket that could not even be reached takes the cancel and re-submit instead: the same
    // one order at the new price.)
    h.settle();
    EXPECT_TRUE(h.violations().isEmpty()) << h.violations().join(u'\n').toStdString();

    // Cancelled, the new order refused.
    std::optional<OrderRow> moved;
    for (const OrderRow& row : h.orders().spotOpenOrders())
        if (R::text(row, "orderId") == QString::number(liveSpot().first().orderId))
            moved = row;
    ASSERT_TRUE(moved);
    h.fake().failNextReplaceNewOrder = true;
    ASSERT_TRUE(h.connectTradingSocket(false));
    r = h.run(h.orders().modifyLimitOrderPriceByAccountKeyImpl(key(), false, *moved, 97));
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(liveSpot().isEmpty());
    EXPECT_FALSE(r.message.value_or(QString()).isEmpty());
    h.settle();
    EXPECT_TRUE(h.violations().isEmpty()) << h.violations().join(u'\n').toStdString();
}

// An order list's TP, SL or price: the list is cancelled whole and placed again for the working
// order's remaining quantity, with the other leg kept; checks refuse before the cancel.
TEST_F(TradeLineSpotModify, OrderListIsReplacedWholeWithTheOtherLegKept)
{
    ASSERT_TRUE(h.submitRequest(otocoList("qv_otsl_7")).success);
    h.settle();
    std::optional<OrderRow> working = spotRow(QStringLiteral("qv_otsl_7_main"));
    ASSERT_TRUE(working);
    // A price that rounds to nothing is refused before the cancel.
    OrderResult out = h.run(h.orders().modifyLimitOrderPriceByAccountKeyImpl(key(), false, *working, 0));
    EXPECT_EQ(out.requestId, QStringLiteral("price-invalid"));
    EXPECT_EQ(liveSpot().size(), 3);

    out = h.run(h.orders().modifyTpSlPriceByAccountKeyImpl(key(), false, false, true, *working, 112));
    ASSERT_TRUE(out.success) << out.message.value_or(QString()).toStdString();
    const auto now = liveSpot();
    ASSERT_EQ(now.size(), 3);
    QList<double> legs;
    for (const auto& o : now) {
        EXPECT_NE(o.listClientOrderId, QStringLiteral("qv_otsl_7_list"));
        EXPECT_TRUE(o.listClientOrderId.startsWith(QLatin1String("qv_otsl_7_"))) << o.listClientOrderId.toStdString();
        EXPECT_DOUBLE_EQ(o.qty, 0.02);
        if (o.stopPrice > 0)
            legs << o.stopPrice;
        else
            EXPECT_DOUBLE_EQ(o.price, 95);
    }
    std::sort(legs.begin(), legs.end());
    EXPECT_EQ(legs, (QList<double>{90, 112}));
    h.settle();
    EXPECT_TRUE(h.violations().isEmpty()) << h.violations().join(u'\n').toStdString();

    // Moving the working price keeps both legs.
    working.reset();
    for (const OrderRow& row : h.orders().spotOpenOrders())
        if (R::trimmed(row, "clientOrderId").endsWith(QLatin1String("_main")))
            working = row;
    ASSERT_TRUE(working);
    ASSERT_TRUE(h.connectTradingSocket(false));
    out = h.run(h.orders().modifyLimitOrderPriceByAccountKeyImpl(key(), false, *working, 94));
    ASSERT_TRUE(out.success) << out.message.value_or(QString()).toStdString();
    legs.clear();
    for (const auto& o : liveSpot())
        (o.stopPrice > 0 ? legs : legs) << (o.stopPrice > 0 ? o.stopPrice : -o.price);
    std::sort(legs.begin(), legs.end());
    EXPECT_EQ(legs, (QList<double>{-94, 90, 112}));
}

// A list whose working order filled after its row was read: the cancel ends its legs, and no new list
// is placed for a quantity that is no longer there.
TEST_F(TradeLineSpotModify, AListWhoseWorkingOrderFilledIsNotPlacedAgain)
{
    ASSERT_TRUE(h.submitRequest(otocoList("qv_otsl_8")).success);
    h.settle();
    const std::optional<OrderRow> working = spotRow(QStringLiteral("qv_otsl_8_main"));
    ASSERT_TRUE(working);
    const auto listsBefore = h.fake().requestsTo(QStringLiteral("/api/v3/orderList/otoco")).size();
    ASSERT_TRUE(h.fake().fill(QStringLiteral("qv_otsl_8_main")));
    const OrderResult out = h.run(h.orders().modifyTpSlPriceByAccountKeyImpl(key(), false, false, true, *working, 112));
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.requestId, QStringLiteral("trade-line-filled-not-replaced"));
    EXPECT_EQ(h.fake().requestsTo(QStringLiteral("/api/v3/orderList/otoco")).size(), listsBefore);
    for (const auto& o : h.fake().ledger())
        EXPECT_FALSE(!o.futures && o.live() && o.side == QLatin1String("BUY")) << o.clientOrderId.toStdString();
    h.settle();
}

// A spot trigger order whose cancel answers "unknown order": the drag waits for another order of the
// line (200 ms x3, then 350 ms, at most 8 look-ups) and retries once against it; it never takes
// another live order that only has the same size and price.
TEST_F(TradeLineSpotModify, TriggerOrderUnknownToTheExchangeWaitsForItsLine)
{
    struct Case
    {
        const char* name;
        qint64 appearsAfterMs;  // < 0: never
        double appearsAt;       // trigger of the order that appears
        bool carriesTheLine;    // the appearing row carries the dragged line's group
        bool success;
        int newPlacements;
    };
    const Case cases[] = {
        {"the order of the line appears already at the target", 400, 97, true, true, 0},
        {"the order of the line appears elsewhere: one retry against it", 400, 96, true, true, 1},
        {"nothing appears", -1, 0, true, false, 0},
        {"only a foreign order of the same slot appears", 400, 96, false, false, 0},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cid = QStringLiteral("t_old_%1").arg(round);
        const QString other = QStringLiteral("t_new_%1").arg(round);
        ++round;
        FakeBinance::LedgerOrder o;
        o.apiKey = h.account().apiKey;
        o.symbol = QStringLiteral("BTCUSDT");
        o.side = QStringLiteral("SELL");
        o.type = QStringLiteral("STOP_LOSS_LIMIT");
        o.clientOrderId = cid;
        o.price = 94 - round;  // its own slot per case
        o.stopPrice = 95;
        o.qty = 0.01;
        h.fake().seedOrder(o);
        h.settle();
        const std::optional<OrderRow> row = spotRow(cid);
        ASSERT_TRUE(row);
        // The exchange no longer knows it.
        h.fake().forgetOrder(cid);
        std::optional<OrderRow> appeared;
        if (c.appearsAfterMs >= 0) {
            FakeBinance::LedgerOrder n = o;
            n.clientOrderId = other;
            n.stopPrice = c.appearsAt;
            h.fake().seedOrder(n);
            OrderRow shown = *row;
            shown["orderId"] = h.fake().orderByClientId(other)->orderId;
            R::setText(shown, "clientOrderId", other);
            shown["stopPrice"] = c.appearsAt;
            if (c.carriesTheLine)
                R::setText(shown, "groupKey", cid);
            appeared = shown;
        }
        const auto timer = appeared ? Clock::singleShot(c.appearsAfterMs, nullptr, [this, shown = *appeared] {
            h.orders().lists().upsertOrderByAccount(h.orders().mutableSpotOpenOrders(), key(), shown);
        })
                                    : TimerHandle();
        const int placedBefore = int(h.fake().requestsTo(QStringLiteral("/api/v3/order")).size());
        const int wsBefore = int(liveSpot().size());
        const qint64 startedAt = h.clock().nowMs();
        const OrderResult r = h.run(h.orders().modifyLimitOrderPriceByAccountKeyImpl(key(), false, *row, 97));
        EXPECT_EQ(r.success, c.success) << r.message.value_or(QString()).toStdString();
        EXPECT_LE(h.clock().nowMs() - startedAt, 2350 + 8000 * 3) << "bounded waits";
        if (!c.success) {
            EXPECT_TRUE(r.message.value_or(QString()).contains(QLatin1String("nknown"))
                        || R::text(r.raw ? r.raw->as_object() : JsonObject(), "code") == QLatin1String("-2011"))
                << r.message.value_or(QString()).toStdString();
            // The dragged row is back at its old trigger, no longer marked.
            const std::optional<OrderRow> restored = spotRow(cid);
            ASSERT_TRUE(restored);
            EXPECT_DOUBLE_EQ(R::num(*restored, "stopPrice"), 95);
            EXPECT_FALSE(R::isTrue(*restored, "__preserveDuringTradeLineResubmit"));
        }
        if (c.appearsAfterMs >= 0 && !c.carriesTheLine) {
            EXPECT_TRUE(h.fake().orderByClientId(other)->live()) << "a foreign order is never touched";
            EXPECT_EQ(h.fake().cancelsOf(other), 0);
        }
        EXPECT_EQ(int(liveSpot().size()) - wsBefore, 0) << "one order for one order";
        (void)placedBefore;
        if (c.newPlacements == 1) {
            EXPECT_FALSE(h.fake().orderByClientId(other)->live());
            bool atTarget = false;
            for (const auto& l : liveSpot())
                atTarget = atTarget || (std::abs(l.stopPrice - 97) < 1e-9 && std::abs(l.price - o.price) < 1e-9);
            EXPECT_TRUE(atTarget);
        }
        // Leave the next case a clean ledger.
        for (const auto& l : liveSpot())
            h.fake().cancelOnExchange(l.clientOrderId);
        h.settle();
    }
}
