/*
 * Checks which notifications are recorded when rows of the futures-position and open-order lists
 * change through svc->lists(). A test seeds a list under an account key, clears or counts the
 * notifications, changes the list again and compares the count. AppNotificationService::to()
 * outlives a single step, so notes from seeding must be cleared before the step under test.
 */
#include "order_rows_service_fixture.h"

#include "common/services/notification/app_notification_service.h"

namespace morvi::order_test {
namespace {

using namespace OrderRowRules;

class OrderCuesTest : public OrderServiceRowsTest
{
protected:
    // The base SetUp runs first and these accounts are appended, because tests below overwrite
    // records[1] by position. Clearing the notifications comes last, so each test starts from
    // zero.
    void SetUp() override
    {
        OrderServiceRowsTest::SetUp();
        records.push_back(R(R"({"id":4,"platform":"Bitget","name":"bg","status":1})"));
        records.push_back(R(R"({"id":5,"platform":"OKX","name":"okx","status":1})"));
        records.push_back(R(R"({"id":6,"platform":"HTX","name":"off","status":0,"isDefault":0})"));
        AppNotificationService::to().records.clear();
    }
    std::vector<AppNotificationRecord> notes() const
    {
        // This local name hides the fixture's account list, which is also called records.
        const auto& records = AppNotificationService::to().records;
        return {records.begin(), records.end()};
    }
    // These keys must match the accounts added in SetUp: platform "Bitget" with id 4 gives
    // "Bitget:id:4".
    const QString G = QStringLiteral("Bitget:id:4");
    const QString O = QStringLiteral("OKX:id:5");
    const QString Off = QStringLiteral("HTX:id:6");
};

TEST_F(OrderCuesTest, PositionCloseAnnouncesTheFirstShrunkPosition)
{
    const std::string two = R"({"platform":"Bitget","symbol":"BTCUSDT","positionSide":"LONG","qty":2})";
    const std::string eth = R"({"platform":"Bitget","symbol":"ETHUSDT","positionSide":"LONG","qty":3})";
    // The first load only adds positions; nothing has shrunk yet, so no note is expected.
    svc->lists().replaceByAccount(svc->mutableFuturesPositions(), G, {row(G, two), row(G, eth)});
    ASSERT_TRUE(notes().empty());
    // Both positions shrink in one replacement, BTC from 2 to 0.5 and ETH from 3 to 1. Only the
    // first is announced, with the closed amount 2 - 0.5 = 1.5.
    svc->lists().replaceByAccount(svc->mutableFuturesPositions(), G,
                          {row(G, R"({"platform":"Bitget","symbol":"BTCUSDT","positionSide":"LONG","qty":0.5})"),
                           row(G, R"({"platform":"Bitget","symbol":"ETHUSDT","positionSide":"LONG","qty":1})")});
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0].type, AppNotificationType::closePosition);
    EXPECT_TRUE(notes()[0].body.contains("1.5")) << S(notes()[0].body);
    EXPECT_TRUE(notes()[0].body.contains("BTCUSDT"));

    // A drop below 1e-8 says nothing; Binance positions never announce.
    svc->lists().replaceByAccount(svc->mutableFuturesPositions(), G,
                          {row(G, R"({"platform":"Bitget","symbol":"BTCUSDT","positionSide":"LONG","qty":0.499999999995})")});
    // Loading a Binance position and then emptying that account must leave the count alone.
    svc->lists().replaceByAccount(svc->mutableFuturesPositions(), A, {row(A, R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","qty":2})")});
    svc->lists().replaceByAccount(svc->mutableFuturesPositions(), A, {});
    EXPECT_EQ(notes().size(), 2u);  // the ETH position closed with the first of these
}

TEST_F(OrderCuesTest, NewOpenOrdersPerExchangeAndAccount)
{
    struct Case
    {
        const char* name;
        QString key;
        bool futures;
        std::string order;
        bool announced;
    };
    const std::vector<Case> cases = {
        {"okx spot", O, false, R"({"platform":"OKX","symbol":"BTC-USDT","ordId":"1","side":"buy"})", true},
        {"okx futures", O, true, R"({"platform":"OKX","symbol":"BTC-USDT-SWAP","ordId":"2","side":"buy"})", false},
        {"binance", A, true, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"3"})", false},
        {"htx reduce-only", H, true, R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"4","reduceOnly":true})", false},
        {"inactive account", Off, true, R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"5"})", false},
    };
    // The account's status matters to these cases, so HTX id 2 is made active before any order is
    // upserted.
    records[1] = R(R"({"id":2,"platform":"HTX","name":"htx","status":1})");
    for (const auto& c : cases) {
        // The lists keep their orders between cases, so each case has its own order id and only
        // the notes are reset.
        AppNotificationService::to().records.clear();
        OrderRowList& list = c.futures ? svc->mutableFuturesOpenOrders() : svc->mutableSpotOpenOrders();
        svc->lists().upsertOrderByAccount(list, c.key, row(c.key, c.order));
        EXPECT_EQ(notes().size(), c.announced ? 1u : 0u) << c.name;
        // An update of the same order is never announced again.
        svc->lists().upsertOrderByAccount(list, c.key, row(c.key, c.order));
        EXPECT_EQ(notes().size(), c.announced ? 1u : 0u) << c.name;
    }
}

TEST_F(OrderCuesTest, CancelAnnouncedOnlyWhenNotCancelledHere)
{
    records[1] = R(R"({"id":2,"platform":"HTX","name":"htx","status":1})");
    const Row order = row(H, R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"7","status":"CANCELED"})");
    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), H, {order});
    // Seeding may itself leave notes; only those from the removal should count.
    AppNotificationService::to().records.clear();
    svc->lists().removeOrderByAccount(svc->mutableFuturesOpenOrders(), H, order);
    EXPECT_EQ(notes().size(), 1u);

    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), H, {row(H, R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"8","status":"CANCELED"})")});
    // The local cancel has to be remembered before the row is removed, since the removal is what
    // decides whether to announce. Order 7 above skipped this step and produced one note.
    svc->lists().rememberRecentLocalOpenOrderCancel(H, row(H, R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"8","status":"CANCELED"})"));
    AppNotificationService::to().records.clear();
    svc->lists().removeOrderByAccount(svc->mutableFuturesOpenOrders(), H, row(H, R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"8","status":"CANCELED"})"));
    EXPECT_TRUE(notes().empty());
}

} // namespace
} // namespace morvi::order_test
