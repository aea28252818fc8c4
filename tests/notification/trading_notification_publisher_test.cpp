/*
 * Checks the notifications that TradingNotificationPublisher makes from submitted orders,
 * open-order rows and closed positions. Its static functions take the fields or a JSON row, join
 * the non-empty parts into a body, build metadata and post to the centre that the fixture
 * registered, so each test reads the returned record or the centre's list. Texts are compared
 * whole, which fixes the order of the parts, the fallbacks and the number format. The later tests
 * add a symbol catalogue to show that quantities are still the ones given by the row or order.
 */
#include <limits>

#include "common/services/config_service.h"
#include "common/services/notification/trading_notification_publisher.h"
#include "notification_test_fixture.h"

using namespace morvi;
using morvi::test::NotificationCentreTest;

namespace {

// The middle dot with a blank on either side that joinParts puts between parts.
const QString dot = QStringLiteral(" \u00B7 ");

// The blanks around the platform and the lower-case symbol are deliberate: the body trims the
// platform, the metadata keeps it as given, and only the record's symbol field is turned to upper
// case.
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
    // The limit of 1000 goes by magnitude, so -2500.005 gets two decimals like a positive number.
    // Just below it, 999.123456789 keeps eight and becomes 999.12345679. 0.000000001 has nothing
    // left after eight decimals and gives "0", without a trailing point.
    const std::vector<std::pair<double, QString>> numbers = {
        {0.01, "0.01"},          {100, "100"},     {0.000123, "0.000123"}, {1234.5678, "1234.57"},
        {1000, "1000"},          {999.123456789, "999.12345679"},          {-2500.005, "-2500.01"},
        {0.000000001, "0"},
    };
    for (const auto& [value, text] : numbers)
        EXPECT_EQ(TradingNotificationPublisher::formatNumber(value), text) << value;
    // Parts are trimmed and blank ones dropped before joining, so no two separators stand side by
    // side.
    EXPECT_EQ(TradingNotificationPublisher::joinParts({" a ", "", "  ", "b"}), "a" + dot + "b");
}

TEST_F(NotificationCentreTest, SubmittedOrderTextMetadataAndType)
{
    auto order = futuresOrder(0.5);
    order.clientOrderId = QStringLiteral("cid-1");
    // A blank mode counts as not given: the metadata compared below has no "mode" key.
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
    // The caller's map is merged after the publisher's own keys, so "entry" stands last. The
    // quantity is a JSON number here, while the body has it as text with its unit.
    EXPECT_EQ(writeJson(record.metadata),
              R"({"type":"manual_open_order","notificationType":"openPosition","platform":" Binance ",)"
              R"("marketType":"futures","side":"sell","orderType":"market","quantity":0.5,"quantityUnit":"base",)"
              R"("reduceOnly":false,"clientOrderId":"cid-1","entry":"quick_trade"})");
    EXPECT_EQ(sound.played, QStringList{"sounds/open.wav"});
}

// Either reduceOnly or a true closeAll in the extras makes the order a close. The third case shows
// that the value of closeAll counts, not its presence. Type, title and the metadata's "type" have
// to switch together.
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
        // A source of blanks only is treated like an empty one and falls back to "Order".
        const auto record = TradingNotificationPublisher::notifyOrderSubmitted({}, JsonObject(), order, "  ");
        EXPECT_EQ(record.type, c.isClose ? AppNotificationType::closePosition : AppNotificationType::openPosition);
        EXPECT_EQ(record.title, c.isClose ? "Operation succeeded" : "Submit succeeded");
        EXPECT_EQ(record.source, "Order");
        EXPECT_EQ(record.metadata.at("type"), c.isClose ? "manual_close_order" : "manual_open_order");
    }
}

TEST_F(NotificationCentreTest, QuantityThatIsNotPositiveOrFiniteLeavesNoEmptyPart)
{
    // NaN compares false with everything, so a check for q <= 0 alone would let it through, and
    // infinity is positive; both need a check for finite values.
    for (double q : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        auto order = futuresOrder(q);
        // With the platform empty too, parts are missing at both ends of the body, and neither end
        // may keep a separator.
        order.platform.clear();
        order.marketType = SubmittedOrderFields::MarketType::spot;
        order.side = SubmittedOrderFields::Side::buy;
        const auto record = TradingNotificationPublisher::notifyOrderSubmitted({}, JsonObject(), order, {});
        EXPECT_EQ(record.body, "Spot" + dot + "btcusdt" + dot + "Buy") << q;
    }
}

TEST_F(NotificationCentreTest, OpenOrderRowsReadTheirFirstPresentFields)
{
    // This row has no "symbol" or "qty", so instId and size are used in their place. The body
    // keeps the row's spelling, the symbol field is in upper case.
    const Json row = {{"instId", "btc-usdt-swap"}, {"platform", "OKX"}, {"side", "buy"}, {"size", 3}};
    const auto added = TradingNotificationPublisher::notifyOpenOrderSubmitted(QStringLiteral("acc"), row, {});
    EXPECT_EQ(added.symbol, "BTC-USDT-SWAP");
    EXPECT_EQ(added.body, "OKX" + dot + "btc-usdt-swap" + dot + "buy" + dot + "3");
    EXPECT_EQ(added.title, "Submit succeeded");
    EXPECT_EQ(added.source, "Order");
    EXPECT_EQ(writeJson(added.metadata),
              R"({"type":"open_order_submitted","notificationType":"openPosition","entry":"open_order_state_add"})");

    // "symbol" wins over "rawSymbol" although it comes later in the row. The quantity is text and
    // stays as written: "0.10" keeps the zero that a number would lose.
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
    // One cue for each notice, in the order they were made: the added order uses the opening
    // sound, the cancelled one the closing sound.
    EXPECT_EQ(sound.played, (QStringList{"sounds/open.wav", "sounds/closing_positions.wav"}));
}

TEST_F(NotificationCentreTest, PositionCloseShowsPositionSideElseSide)
{
    PositionClosedFields fields;
    fields.platform = QStringLiteral("Bybit");
    fields.symbol = QStringLiteral("solusdt");
    // Both sides are set to different words to show which one the body takes: LONG from
    // positionSide. The metadata keeps both.
    fields.positionSide = QStringLiteral("LONG");
    fields.side = QStringLiteral("SELL");
    fields.quantity = 1234.567;
    fields.closeAll = true;
    fields.metadata = Json{{"entry", "futures_position_close"}};
    const auto record = TradingNotificationPublisher::notifyPositionClosed(fields);
    // 1000 or more: at most two decimals.
    EXPECT_EQ(record.body, "Bybit" + dot + "Futures" + dot + "solusdt" + dot + "LONG" + dot + "1234.57");
    EXPECT_EQ(record.title, "Operation succeeded");
    EXPECT_EQ(record.source, "Close order");
    EXPECT_EQ(record.type, AppNotificationType::closePosition);
    // The quantity is 1234.567 here, unrounded, although the body shows 1234.57.
    EXPECT_EQ(writeJson(record.metadata),
              R"({"type":"position_close","notificationType":"closePosition","platform":"Bybit","marketType":"futures",)"
              R"("side":"SELL","positionSide":"LONG","quantity":1234.567,"closeAll":true,"entry":"futures_position_close"})");

    // A blank position side counts as missing, so the body falls back to side and shows SELL; the
    // zero quantity leaves no part behind.
    fields.positionSide = QStringLiteral(" ");
    fields.quantity = 0;
    const auto noQuantity = TradingNotificationPublisher::notifyPositionClosed(fields);
    EXPECT_EQ(noQuantity.body, "Bybit" + dot + "Futures" + dot + "solusdt" + dot + "SELL");
}

} // namespace

namespace {

// extra is JSON text, parsed and dereferenced without a check, so each row below has to pass valid
// JSON.
Json catalogueRow(const char* platform, const char* symbol, const char* base, const char* quote, const char* extra)
{
    JsonObject o;
    o["platform"] = platform;
    o["symbol"] = symbol;
    o["base_asset"] = base;
    o["quote_asset"] = quote;
    o["extra"] = *parseJson(extra);
    return Json(std::move(o));
}

// A catalogue as each exchange describes its symbols: ticks, steps, places and contract sizes.
class NoticeNumbersTest : public NotificationCentreTest
{
protected:
    void SetUp() override
    {
        // Has to come first: the base SetUp resets the registry and would remove a ConfigService
        // registered before it.
        NotificationCentreTest::SetUp();
        config = &ServiceRegistry::instance().put(std::make_unique<ConfigService>());
        // Steps and contract sizes are there so that a conversion would show. The OKX BTC contract
        // is worth 0.01 BTC, so 3 contracts would turn into 0.03 if the catalogue were applied;
        // the test below expects "3".
        config->futuresSymbolCatalog().assignAll({
            catalogueRow("Binance", "BTCUSDT", "BTC", "USDT", R"({"tickSize":"0.10","stepSize":"0.001"})"),
            catalogueRow("Bybit", "ETHUSDT", "ETH", "USDT",
                         R"({"priceFilter":{"tickSize":"0.01"},"lotSizeFilter":{"qtyStep":"0.01"}})"),
            catalogueRow("OKX", "BTC-USDT-SWAP", "BTC", "USDT", R"({"tickSz":"0.1","lotSz":"0.01","ctVal":"0.01","ctValCcy":"BTC"})"),
            catalogueRow("OKX", "ETH-USDT-SWAP", "ETH", "USDT", R"({"tickSz":"0.01","lotSz":"1","ctVal":"0.1","ctValCcy":"ETH"})"),
            catalogueRow("Bitget", "SOLUSDT", "SOL", "USDT", R"({"pricePlace":"3","volumePlace":"1"})"),
            catalogueRow("HTX", "BTC-USDT", "BTC", "USDT", R"({"contract_size":0.001,"price_tick":0.1})"),
        });
        config->spotSymbolCatalog().assignAll({
            catalogueRow("Binance", "ETHUSDT", "ETH", "USDT", R"({"tickSize":"0.01","stepSize":"0.0001"})"),
        });
    }
    // Owned by the registry, valid until TearDown resets it.
    ConfigService* config = nullptr;
};

} // namespace

// Cancel and close notices name the row's own quantity text and the closed amount as a plain number.
TEST_F(NoticeNumbersTest, NoticesNameTheRowsQuantityAndTheClosedAmount)
{
    struct Case
    {
        const char* platform;
        const char* symbol;
        Json row;  // the open-order row as the exchange's mapper leaves it
        double closedQuantity;
        // The quantity as the cancel notice must show it; the close notice is compared with
        // formatNumber(closedQuantity) instead, and the two can differ.
        const char* quantityText;
    };
    // The Bybit row shows the difference: its text " 0.30 " is only trimmed to "0.30" in the
    // cancel notice, while the closed amount 0.1 + 0.2, which is 0.30000000000000004 as a double,
    // is rounded and gives "0.3".
    const Case cases[] = {
        {"Binance", "BTCUSDT", {{"positionSide", "LONG"}, {"qty", "0.003"}}, 0.003, "0.003"},
        // A Binance futures row's "qty" is its value in USDT: the base amount is its own quantity.
        {"Binance", "BTCUSDT", {{"positionSide", "LONG"}, {"qty", 298.5}, {"baseQty", 0.005}}, 0.005, "0.005"},
        {"Binance", "BTCUSDT", {{"positionSide", "LONG"}, {"qty", 310.44}, {"baseQty", "0.0052"}}, 0.0052, "0.0052"},
        {"Bybit", "ETHUSDT", {{"positionSide", "SHORT"}, {"qty", " 0.30 "}}, 0.1 + 0.2, "0.30"},
        {"OKX", "BTC-USDT-SWAP", {{"positionSide", "long"}, {"qty", 3}}, 3.0, "3"},  // contracts, as the row has them
        {"HTX", "BTC-USDT", {{"contractCode", "BTC-USDT"}, {"qty", 5}}, 5.0, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        // A copy, because the cases are const; the fields that every row shares are added to it
        // here.
        Json row = c.row;
        row.as_object()["platform"] = c.platform;
        row.as_object()["symbol"] = c.symbol;
        row.as_object()["side"] = "BUY";
        const auto cancelled = TradingNotificationPublisher::notifyOpenOrderCanceled(QStringLiteral("acc"), JsonObject(), row, {});
        // The row's "side" is what appears, also for rows that carry a positionSide; position
        // closes have it the other way round.
        EXPECT_EQ(cancelled.body, QString::fromLatin1(c.platform) + dot + c.symbol + dot + "BUY" + dot + c.quantityText);

        PositionClosedFields closed;
        closed.platform = QString::fromLatin1(c.platform);
        closed.symbol = QString::fromLatin1(c.symbol);
        closed.side = QStringLiteral("SELL");
        closed.quantity = c.closedQuantity;
        // The closed quantity is a plain number: 2 decimals from 1000 up, else 8, trailing zeros dropped.
        EXPECT_EQ(TradingNotificationPublisher::notifyPositionClosed(closed).body,
                  QString::fromLatin1(c.platform) + dot + "Futures" + dot + c.symbol + dot + "SELL" + dot +
                      TradingNotificationPublisher::formatNumber(c.closedQuantity));
    }

    // Submitted orders: the number, a blank and the quantity unit's name.
    const struct
    {
        const char* platform;
        const char* symbol;
        SubmittedOrderFields::MarketType market;
        double quantity;
        SubmittedOrderFields::QuantityUnit unit;
        // The expected end of the body. 302.46065999999996 is below 1000 and rounds to 302.46066
        // at eight decimals; 59618.300000000003 gets two, 59618.30, and then loses the zero.
        // XRPUSDT is not in the catalogue, so the text must not depend on finding the symbol
        // there.
        const char* text;
    } submitted[] = {
        {"Binance", "ETHUSDT", SubmittedOrderFields::MarketType::spot, 0.1 + 0.2, SubmittedOrderFields::QuantityUnit::base,
         "0.3 base"},
        {"Binance", "ETHUSDT", SubmittedOrderFields::MarketType::spot, 302.46065999999996,
         SubmittedOrderFields::QuantityUnit::quote, "302.46066 quote"},
        {"OKX", "BTC-USDT-SWAP", SubmittedOrderFields::MarketType::futures, 0.05, SubmittedOrderFields::QuantityUnit::base,
         "0.05 base"},
        {"Bybit", "XRPUSDT", SubmittedOrderFields::MarketType::futures, 59618.300000000003,
         SubmittedOrderFields::QuantityUnit::base, "59618.3 base"},
    };
    for (const auto& s : submitted) {
        SCOPED_TRACE(std::string(s.platform) + " " + s.text);
        SubmittedOrderFields order;
        order.platform = QString::fromLatin1(s.platform);
        order.symbol = QString::fromLatin1(s.symbol);
        order.marketType = s.market;
        order.quantity = s.quantity;
        order.quantityUnit = s.unit;
        const auto record = TradingNotificationPublisher::notifyOrderSubmitted({}, JsonObject(), order, {});
        // Only the end of the body is compared, since the parts before it are covered by other
        // tests. Including the separator makes sure the quantity is a complete part and not the
        // tail of a longer number.
        EXPECT_TRUE(record.body.endsWith(dot + s.text)) << record.body.toStdString();
    }
}

// The window's submit notice and the open-order notice of the exchange's event are each shown, also for one order.
TEST_F(NotificationCentreTest, SubmitAndOpenOrderNoticesAreEachShown)
{
    auto order = futuresOrder(0.5);
    // The same order id goes into both notices, so merging them by order would leave one record
    // and fail the count below.
    order.orderId = QStringLiteral("880001");
    EXPECT_FALSE(TradingNotificationPublisher::notifyOrderSubmitted({}, JsonObject(), order, {}).id.isEmpty());
    const Json row = {{"symbol", "BTCUSDT"}, {"platform", "Bybit"}, {"side", "Sell"}, {"qty", 0.5}, {"orderId", "880001"}};
    // An id in the returned record is taken as the sign that the notice was accepted; the list
    // size then confirms that both were kept.
    EXPECT_FALSE(TradingNotificationPublisher::notifyOpenOrderSubmitted({}, row, {}).id.isEmpty());
    EXPECT_EQ(service->records.size(), 2u);
}
