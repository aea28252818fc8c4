#include <limits>

#include "common/services/notification/trading_notification_publisher.h"
#include "notification_test_fixture.h"

using namespace morvi;
using morvi::test::NotificationCentreTest;

namespace {

const QString dot = QStringLiteral(" \u00B7 ");

SubmittedOrderFields futuresOrder(double quantity)
{
    SubmittedOrderFields order;
    order.platform = QStringLiteral(" Binance ");
    order.symbol = QStringLiteral("btcusdt");
    order.marketType = SubmittedOrderFields::MarketType::futures;
    order.side = SubmittedOrderFields::Side::sell;
    order.orderType = QStringLiteral("market");
    order.quantity = quantity;
    return order;
}

TEST(TradingNumbers, FormatAndJoin)
{
    const std::vector<std::pair<double, QString>> numbers = {
        {0.01, "0.01"},          {100, "100"},     {0.000123, "0.000123"}, {1234.5678, "1234.57"},
        {1000, "1000"},          {999.123456789, "999.12345679"},          {-2500.005, "-2500.01"},
        {0.000000001, "0"},
    };
    for (const auto& [value, text] : numbers)
        EXPECT_EQ(TradingNotificationPublisher::formatNumber(value), text) << value;
    EXPECT_EQ(TradingNotificationPublisher::joinParts({" a ", "", "  ", "b"}), "a" + dot + "b");
}

TEST_F(NotificationCentreTest, SubmittedOrderTextMetadataAndType)
{
    auto order = futuresOrder(0.5);
    order.clientOrderId = QStringLiteral("cid-1");
    order.mode = QStringLiteral("  ");
    const auto record = TradingNotificationPublisher::notifyOrderSubmitted(
        QStringLiteral("acc"), Json{{"entry", "quick_trade"}}, order, QStringLiteral("market_order_execution"));
    EXPECT_EQ(record.type, AppNotificationType::openPosition);
    EXPECT_EQ(record.level, AppNotificationLevel::success);
    EXPECT_EQ(record.title, "Submit succeeded");
    EXPECT_EQ(record.body, "Binance" + dot + "Futures" + dot + "btcusdt" + dot + "Sell" + dot + "0.5 base");
    EXPECT_EQ(record.summary, record.body);
    EXPECT_EQ(record.symbol, "BTCUSDT");
    EXPECT_EQ(record.accountKey, "acc");
    EXPECT_EQ(record.source, "market_order_execution");
    EXPECT_EQ(writeJson(record.metadata),
              R"({"type":"manual_open_order","notificationType":"openPosition","platform":" Binance ",)"
              R"("marketType":"futures","side":"sell","orderType":"market","quantity":0.5,"quantityUnit":"base",)"
              R"("reduceOnly":false,"clientOrderId":"cid-1","entry":"quick_trade"})");
    EXPECT_EQ(sound.played, QStringList{"sounds/open.wav"});
}

TEST_F(NotificationCentreTest, SubmittedCloseOrders)
{
    struct Case
    {
        bool reduceOnly;
        Json extras;
        bool isClose;
    };
    const std::vector<Case> cases = {
        {true, JsonObject(), true},
        {false, Json{{"closeAll", true}}, true},
        {false, Json{{"closeAll", false}}, false},
        {false, JsonObject(), false},
    };
    for (const Case& c : cases) {
        auto order = futuresOrder(1);
        order.reduceOnly = c.reduceOnly;
        order.extras = c.extras;
        const auto record = TradingNotificationPublisher::notifyOrderSubmitted({}, JsonObject(), order, "  ");
        EXPECT_EQ(record.type, c.isClose ? AppNotificationType::closePosition : AppNotificationType::openPosition);
        EXPECT_EQ(record.title, c.isClose ? "Operation succeeded" : "Submit succeeded");
        EXPECT_EQ(record.source, "Order");
        EXPECT_EQ(record.metadata.at("type"), c.isClose ? "manual_close_order" : "manual_open_order");
    }
}

TEST_F(NotificationCentreTest, QuantityThatIsNotPositiveOrFiniteLeavesNoEmptyPart)
{
    for (double q : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        auto order = futuresOrder(q);
        order.platform.clear();
        order.marketType = SubmittedOrderFields::MarketType::spot;
        order.side = SubmittedOrderFields::Side::buy;
        const auto record = TradingNotificationPublisher::notifyOrderSubmitted({}, JsonObject(), order, {});
        EXPECT_EQ(record.body, "Spot" + dot + "btcusdt" + dot + "Buy") << q;
    }
}

TEST_F(NotificationCentreTest, OpenOrderRowsReadTheirFirstPresentFields)
{
    const Json row = {{"instId", "btc-usdt-swap"}, {"platform", "OKX"}, {"side", "buy"}, {"size", 3}};
    const auto added = TradingNotificationPublisher::notifyOpenOrderSubmitted(QStringLiteral("acc"), row, {});
    EXPECT_EQ(added.symbol, "BTC-USDT-SWAP");
    EXPECT_EQ(added.body, "OKX" + dot + "btc-usdt-swap" + dot + "buy" + dot + "3");
    EXPECT_EQ(added.title, "Submit succeeded");
    EXPECT_EQ(added.source, "Order");
    EXPECT_EQ(writeJson(added.metadata),
              R"({"type":"open_order_submitted","notificationType":"openPosition","entry":"open_order_state_add"})");

    const Json symbolFirst = {{"rawSymbol", "x"}, {"symbol", " ethusdt "}, {"qty", "0.10"}};
    const auto canceled = TradingNotificationPublisher::notifyOpenOrderCanceled(
        QStringLiteral("acc"), Json{{"entry", "trade_line_cancel"}, {"type", "custom"}}, symbolFirst, {});
    EXPECT_EQ(canceled.type, AppNotificationType::closePosition);
    EXPECT_EQ(canceled.symbol, "ETHUSDT");
    EXPECT_EQ(canceled.body, "ethusdt" + dot + "0.10");
    EXPECT_EQ(canceled.title, "Cancel order");
    EXPECT_EQ(canceled.source, "Cancel order");
    EXPECT_EQ(canceled.metadata.at("type"), "custom");  // the caller's map wins
    EXPECT_EQ(canceled.metadata.at("entry"), "trade_line_cancel");
    EXPECT_EQ(sound.played, (QStringList{"sounds/open.wav", "sounds/closing_positions.wav"}));
}

TEST_F(NotificationCentreTest, PositionCloseShowsPositionSideElseSide)
{
    PositionClosedFields fields;
    fields.platform = QStringLiteral("Bybit");
    fields.symbol = QStringLiteral("solusdt");
    fields.positionSide = QStringLiteral("LONG");
    fields.side = QStringLiteral("SELL");
    fields.quantity = 1234.567;
    fields.closeAll = true;
    fields.metadata = Json{{"entry", "futures_position_close"}};
    const auto record = TradingNotificationPublisher::notifyPositionClosed(fields);
    EXPECT_EQ(record.body, "Bybit" + dot + "Futures" + dot + "solusdt" + dot + "LONG" + dot + "1234.57");
    EXPECT_EQ(record.title, "Operation succeeded");
    EXPECT_EQ(record.source, "Close order");
    EXPECT_EQ(record.type, AppNotificationType::closePosition);
    EXPECT_EQ(writeJson(record.metadata),
              R"({"type":"position_close","notificationType":"closePosition","platform":"Bybit","marketType":"futures",)"
              R"("side":"SELL","positionSide":"LONG","quantity":1234.567,"closeAll":true,"entry":"futures_position_close"})");

    fields.positionSide = QStringLiteral(" ");
    fields.quantity = 0;
    const auto noQuantity = TradingNotificationPublisher::notifyPositionClosed(fields);
    EXPECT_EQ(noQuantity.body, "Bybit" + dot + "Futures" + dot + "solusdt" + dot + "SELL");
}

} // namespace
