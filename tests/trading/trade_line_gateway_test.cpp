/*
 * Checks how the order-service gateway turns the removal of one spot TP or SL leg into a change
 * request to an exchange. A recording exchange is registered with a real OrderService under the
 * platform key it reports, the gateway works through the registered service, and the tests read
 * back which stop-loss and take-profit values arrived. For Binance both legs are named, for OKX
 * and Bybit just the cleared one.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/order/trade_line_exchange.h"
#include "common/services/order_service.h"
#include "common/trading/trade_line_mutation_gateway.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"

using namespace morvi;

namespace {

// An exchange's trade-line changes, recording the spot TP/SL it is asked for.
class RecordingSpotTpSlLines final : public TradeLineExchange
{
public:
    explicit RecordingSpotTpSlLines(QString key = QStringLiteral("BINANCE")) : m_key(std::move(key)) {}
    QString platformKey() const override { return m_key; }
    QCoro::Task<std::optional<OrderResult>> modifyTpSl(TradeLineTpSlChange) override { co_return std::nullopt; }
    QCoro::Task<std::optional<OrderResult>> clearTpSl(TradeLineTpSlChange) override { co_return std::nullopt; }
    QCoro::Task<std::optional<OrderResult>> modifyLimit(TradeLineLimitModifyContext) override { co_return std::nullopt; }
    QCoro::Task<std::optional<OrderResult>> updateSpotOpenOrderTpSl(QString, OrderRow row, QString symbol,
                                                                    std::optional<double> sl,
                                                                    std::optional<double> tp) override
    {
        // -1 records a value that was not given and keeps it apart from 0, the value that clears a
        // leg. An empty sl with tp 0 is stored as -1 and 0.
        asked.push_back({sl.value_or(-1), tp.value_or(-1), symbol, JsonRead::str(Json(row), "orderId")});
        co_return OrderResult::ok(QStringLiteral("BINANCE"), std::nullopt, QStringLiteral("1"));
    }
    QCoro::Task<std::optional<OrderResult>> clearSpotOpenOrderTpSlLeg(QString, bool, OrderRow, QString) override
    {
        // Getting here means the gateway asked for a single leg to be cleared without passing on
        // the price of the other, so the test fails even though the call itself just returns no
        // result.
        ADD_FAILURE() << "the remaining leg's price comes from the row handed in";
        co_return std::nullopt;
    }
    struct Asked
    {
        double sl, tp;
        QString symbol, orderId;
    };
    std::vector<Asked> asked;
    QString m_key;
};

} // namespace

// Clearing one leg of a Binance spot order keeps the other leg at the price the row shows; a row
// without a stop loss sends 0 for it.
TEST(TradeLineGateway, ClearingOneBinanceSpotLegKeepsTheOtherAtTheRowsPrice)
{
    Translation::ensureRegistered();
    auto& orders = ServiceRegistry::instance().put(std::make_unique<OrderService>(), false);
    auto lines = std::make_unique<RecordingSpotTpSlLines>();
    // Ownership moves to the service in the next step; this pointer stays usable for as long as
    // the service keeps the exchange.
    RecordingSpotTpSlLines* rec = lines.get();
    orders.registerTradeLineExchange(std::move(lines));
    OrderServiceTradeLineMutationGateway gateway;
    struct Case
    {
        const char* row;
        bool clearTp;
        double sl, tp;
    };
    // With 95 and 110 in the row, clearing the take profit sends 95 and 0, clearing the stop loss
    // 0 and 110. The last two rows hold the price as text, which must still be read as the number
    // 110.
    const Case cases[] = {
        {R"({"platform":"BINANCE","orderId":"9","stopLossPrice":95,"takeProfitPrice":110})", true, 95, 0},
        {R"({"platform":"BINANCE","orderId":"9","stopLossPrice":95,"takeProfitPrice":110})", false, 0, 110},
        {R"({"platform":"BINANCE","orderId":"9","takeProfitPrice":"110"})", true, 0, 0},
        {R"({"platform":"BINANCE","orderId":"9","takeProfitPrice":"110"})", false, 0, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // One recorder serves the four cases, so earlier requests are dropped to keep the count at
        // one per removal.
        rec->asked.clear();
        const Json row = *parseJson(c.row);
        const OrderResult r = morvi::test::await(
            gateway.clearBinanceSpotOpenOrderTpSl(QStringLiteral("Binance:id:1"), c.clearTp, TradeLineEntity(row),
                                                  QStringLiteral("BTCUSDT")));
        EXPECT_TRUE(r.success);
        ASSERT_EQ(rec->asked.size(), 1u);
        EXPECT_DOUBLE_EQ(rec->asked[0].sl, c.sl);
        EXPECT_DOUBLE_EQ(rec->asked[0].tp, c.tp);
        EXPECT_EQ(rec->asked[0].symbol, QStringLiteral("BTCUSDT"));
        EXPECT_EQ(rec->asked[0].orderId, QStringLiteral("9"));
    }
    ServiceRegistry::instance().remove<OrderService>(QString(), true);
}

// A TP or SL line of an OKX or Bybit spot order removed from the chart goes to that exchange's spot TP/SL
// change with the cleared leg alone; the other is not named, so the order keeps it.
TEST(TradeLineGateway, RemovingAnOkxOrBybitSpotLegGoesToTheSpotTpSlChange)
{
    Translation::ensureRegistered();
    auto& orders = ServiceRegistry::instance().put(std::make_unique<OrderService>(), false);
    struct Case
    {
        const char* platform;
        bool clearTp;
        double sl, tp;  // -1: not given
    };
    const Case cases[] = {
        {"OKX", true, -1, 0},
        {"OKX", false, 0, -1},
        {"BYBIT", true, -1, 0},
        {"BYBIT", false, 0, -1},
    };
    OrderServiceTradeLineMutationGateway gateway;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + (c.clearTp ? " tp" : " sl"));
        // Each pass registers a new recorder, also for a platform that already has one, so the
        // expectations hold only if the latest registration for a key is the one asked.
        auto lines = std::make_unique<RecordingSpotTpSlLines>(QString::fromLatin1(c.platform));
        RecordingSpotTpSlLines* rec = lines.get();
        orders.registerTradeLineExchange(std::move(lines));
        JsonObject row{{"platform", c.platform}, {"orderId", "9"}, {"stopLossPrice", 95}, {"takeProfitPrice", 110}};
        // The account key is a bare k in each case, so the platform in the row is what names the
        // exchange.
        const OrderResult r = morvi::test::await(gateway.clearSpotOpenOrderTpSl(
            QStringLiteral("k"), c.clearTp, TradeLineEntity(Json(row)), QStringLiteral("BTCUSDT")));
        EXPECT_TRUE(r.success);
        ASSERT_EQ(rec->asked.size(), 1u);
        // The row does hold 95 and 110, yet the leg that stays must arrive as not given: clearing
        // the take profit records -1 and 0, where Binance would get 95 and 0.
        EXPECT_DOUBLE_EQ(rec->asked[0].sl, c.sl);
        EXPECT_DOUBLE_EQ(rec->asked[0].tp, c.tp);
        EXPECT_EQ(rec->asked[0].orderId, QStringLiteral("9"));
    }
    ServiceRegistry::instance().remove<OrderService>(QString(), true);
}
