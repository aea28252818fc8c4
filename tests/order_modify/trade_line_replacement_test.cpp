// A dragged order that an exchange moves by cancelling it and placing it again: the new order is the
// old one at the dropped price, still reduce-only and still carrying its take-profit and stop-loss,
// whichever way the exchange's rows write those flags. (OKX and Bitget futures limits are amended in
// place, and OKX spot triggers and Binance spot order lists are placed again by their own paths, each
// tested with its exchange.)
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/order/order_platform_adapter.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// An exchange that confirms every cancel and takes every order, recording them. Looked up by client id
// after a cancel, it shows the order with `executed` filled (none: the look-up fails).
class RecordingExchange final : public OrderPlatformAdapter
{
public:
    explicit RecordingExchange(QString platform) : m_platform(std::move(platform)) {}
    QString platform() const override { return m_platform; }
    QCoro::Task<OrderResult> submitOrder(OrderAccount, OrderRequest request) override
    {
        placed.append(request);
        co_return OrderResult::ok(m_platform, Json(JsonObject{{"orderId", "2"}}), QStringLiteral("2"));
    }
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount, JsonObject row, TradePlatformService*) override
    {
        cancelled.append(row);
        co_return JsonObject{{"success", true}, {"message", "ok"}};
    }
    QCoro::Task<OrderLookupResult> lookupOrderByClientId(OrderAccount, OrderMarketType, QString, QString) override
    {
        OrderLookupResult r;
        r.state = executed ? OrderLookupResult::State::found : OrderLookupResult::State::failed;
        if (executed && !cancelled.isEmpty())
            r.order = JsonObject{{"status", "CANCELED"}, {"executedQty", *executed},
                                 {"origQty", OrderRowRules::firstPositive(cancelled.back(), {"origQty", "qty"})}};
        co_return r;
    }
    std::optional<double> executed = 0.0;
    QList<OrderRequest> placed;
    QList<JsonObject> cancelled;

private:
    QString m_platform;
};

double extraNumber(const OrderRequest& r, const char* key)
{
    const Json* v = r.extra.if_contains(key);
    return v ? JsonRead::asNum(*v, 0) : 0;
}

} // namespace

TEST(TradeLineReplacement, AReplacedOrderKeepsReduceOnlyAndItsTpSl)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* name;
        const char* platform;
        bool futures;
        JsonObject row;  // as the exchange's rows carry the order
        bool reduceOnly;
        double tp;
        double sl;
    };
    const auto futuresLimit = [](const char* platform, Json reduceOnly) {
        return JsonObject{{"platform", platform}, {"symbol", "BTCUSDT"}, {"type", "LIMIT"},        {"side", "SELL"},
                          {"price", 41000},       {"origQty", 0.5},      {"orderId", "1"},         {"clientOrderId", "c1"},
                          {"reduceOnly", reduceOnly}, {"takeProfitPrice", 39000}, {"stopLossPrice", 42000}};
    };
    std::vector<Case> cases = {
        {"Bybit futures limit", "ByBit", true, futuresLimit("ByBit", true), true, 39000, 42000},
        {"Bybit futures limit, flag as text", "ByBit", true, futuresLimit("ByBit", "true"), true, 39000, 42000},
        {"Bybit futures limit, flag as YES", "ByBit", true, futuresLimit("ByBit", "YES"), true, 39000, 42000},
        {"Bybit futures limit, not reduce-only", "ByBit", true, futuresLimit("ByBit", false), false, 39000, 42000},
    };
    // An HTX swap limit that closes (its volume in contracts).
    JsonObject htx{{"platform", "HTX"}, {"symbol", "BTCUSDT"}, {"type", "LIMIT"}, {"side", "SELL"},
                   {"price", 41000},   {"qty", 2},          {"orderId", "1"},  {"clientOrderId", "11"},
                   {"offset", "close"}, {"reduceOnly", true},  {"takeProfitPrice", 39000}, {"stopLossPrice", 42000}};
    cases.push_back({"HTX swap limit that closes", "HTX", true, htx, true, 39000, 42000});
    // A Bitget spot plan order with its preset TP/SL.
    JsonObject plan{{"platform", "Bitget"}, {"symbol", "BTCUSDT"}, {"type", "LIMIT"}, {"side", "BUY"},
                    {"price", 41000},       {"triggerPrice", 40900}, {"origQty", 0.5}, {"orderId", "1"},
                    {"clientOrderId", "c1"}, {"isPlan", true}, {"planType", "normal_plan"},
                    {"takeProfitPrice", 45000}, {"stopLossPrice", 39000}};
    cases.push_back({"Bitget spot plan order", "Bitget", false, plan, false, 45000, 39000});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceRegistry::instance().reset();
        auto& orders = ServiceRegistry::instance().put(std::make_unique<OrderService>());
        auto exchange = std::make_shared<RecordingExchange>(QString::fromLatin1(c.platform));
        orders.registerAdapter(exchange, c.futures ? OrderMarketType::futures : OrderMarketType::spot);
        const Json record(JsonObject{{"id", 1}, {"platform", c.platform}, {"name", "main"}, {"status", 1},
                                     {"apiKey", "k"}, {"apiSecret", "s"}, {"apiPassphrase", "p"}});
        orders.setAccountSource({.records = [record] { return QList<Json>{record}; }, .currentLoggedIn = {}, .withCredentials = {}});
        const QString accountKey = QString::fromLatin1(c.platform) + QStringLiteral(":id:1");
        JsonObject row = c.row;
        row["accountKey"] = boost::json::string(accountKey.toStdString());
        const double dropped = c.futures ? 40500 : 40800;
        const OrderResult r = await(orders.modifyLimitOrderPriceByAccountKeyImpl(accountKey, c.futures, row, dropped));
        ASSERT_EQ(exchange->placed.size(), 1) << r.message.value_or(QString()).toStdString();
        ASSERT_EQ(exchange->cancelled.size(), 1) << "the old order cancelled first";
        const OrderRequest& placed = exchange->placed.front();
        if (c.futures) {
            EXPECT_EQ(placed.isReduceOnly(), c.reduceOnly);
        }
        EXPECT_DOUBLE_EQ(extraNumber(placed, "tp_trigger_price"), c.tp);
        EXPECT_DOUBLE_EQ(extraNumber(placed, "sl_trigger_price"), c.sl);
    }
    ServiceRegistry::instance().reset();
}

// A limit order filled in part before its cancel: what the exchange says is left is placed again; when
// neither the cancel's answer nor the look-up says how much filled, nothing is placed and the trader is told.
TEST(TradeLineReplacement, AReplacementNeverGuessesItsSize)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* name;
        std::optional<double> executed;  // what the look-up after the cancel shows filled (none: it fails)
        std::optional<double> placed;     // the new order's quantity (none: nothing placed)
        bool withClientId = true;         // without one the fill cannot be looked up: nothing is cancelled
    };
    const std::vector<Case> cases{
        {"nothing filled", 0.0, 0.5},
        {"filled in part", 0.2, 0.3},
        {"filled in whole", 0.5, std::nullopt},
        {"filled amount unknown", std::nullopt, std::nullopt},
        {"no client id to look it up by", 0.0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceRegistry::instance().reset();
        auto& orders = ServiceRegistry::instance().put(std::make_unique<OrderService>());
        auto exchange = std::make_shared<RecordingExchange>(QStringLiteral("ByBit"));
        exchange->executed = c.executed;
        orders.registerAdapter(exchange, OrderMarketType::futures);
        const Json record(JsonObject{{"id", 1}, {"platform", "ByBit"}, {"name", "main"}, {"status", 1},
                                     {"apiKey", "k"}, {"apiSecret", "s"}});
        orders.setAccountSource({.records = [record] { return QList<Json>{record}; }, .currentLoggedIn = {}, .withCredentials = {}});
        const QString accountKey = QStringLiteral("ByBit:id:1");
        // The row as last read: nothing filled yet.
        JsonObject row{{"platform", "ByBit"}, {"symbol", "BTCUSDT"}, {"type", "LIMIT"}, {"side", "BUY"},
                       {"price", 41000},     {"origQty", 0.5},      {"orderId", "1"},   {"clientOrderId", "c1"},
                       {"accountKey", accountKey.toStdString()}};
        if (!c.withClientId)
            row.erase("clientOrderId");
        const OrderResult r = await(orders.modifyLimitOrderPriceByAccountKeyImpl(accountKey, true, row, 40500));
        ASSERT_EQ(exchange->cancelled.size(), c.withClientId ? 1 : 0);
        ASSERT_EQ(exchange->placed.size(), c.placed ? 1 : 0);
        if (c.placed) {
            EXPECT_TRUE(r.success);
            EXPECT_DOUBLE_EQ(exchange->placed.front().quantity, *c.placed);
            continue;
        }
        EXPECT_FALSE(r.success);
        EXPECT_NE(r.delivery, OrderDelivery::unknown);
        if (!c.withClientId) {
            EXPECT_EQ(r.requestId.value_or(""), "trade-line-client-id-missing");
        } else if (!c.executed) {
            EXPECT_EQ(r.message.value_or(""), lookUpTextWithParams("trade_line_left_unknown_not_replaced", {{"platform", "Bybit"}}));
        }
    }
    ServiceRegistry::instance().reset();
}
