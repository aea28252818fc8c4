/*
 * Checks which exchange call an OKX open order's TP/SL change ends in: the amend of an algo order,
 * or the amend of the order that has the legs attached. The fixture gives the service two
 * operations that record their arguments and report success, so a test reads from recorded what
 * would have been sent. The helper amend takes the OKX trade line from the service and waits for
 * its result. The record is cleared before each request, so the counts belong to that request
 * alone.
 */
#include "order/order_service_core_fixture.h"

#include "common/services/order/trade_line_exchange.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// The exchange calls of the OKX TP/SL commands, recorded.
struct OkxAmendCalls
{
    struct Call
    {
        QString way;  // "algo" or "attach"
        std::optional<QString> algoId;
        std::optional<QString> clientAlgoId;
        // Filled by the attach route; the algo route leaves it empty and fills the two ids
        // instead.
        OrderRow row;
        std::optional<double> tp;
        std::optional<double> sl;
    };
    std::vector<Call> calls;
};

class OkxOpenOrderTpSl : public OrderServiceFixture
{
protected:
    void SetUp() override
    {
        OrderServiceFixture::SetUp();
        okxKey = addAccount(QStringLiteral("OKX"), 1);
        binanceKey = addAccount(QStringLiteral("Binance"), 2);
        OrderService::PositionTpSlOps ops;
        ops.amendAlgo = [this](Json, std::optional<QString> algoId, std::optional<QString> clientAlgoId,
                               TradePlatformService* exchange, std::optional<double> sl, QString,
                               std::optional<double> tp) -> QCoro::Task<JsonObject> {
            // As the OKX helper answers another exchange's service.
            if (!exchange || exchange->platformName() != QLatin1String("OKX"))
                co_return JsonObject{{"success", false}, {"message", "OKX 服务类型不匹配"}};
            // Reached only after the platform check, so a refused call leaves no record. The
            // fields are set by position: Call holds tp before sl, while the parameters come with
            // sl first.
            recorded.calls.push_back({QStringLiteral("algo"), algoId, clientAlgoId, {}, tp, sl});
            co_return JsonObject{{"success", true}, {"algoId", "a-1"}};
        };
        ops.amendOpenOrder = [this](Json, OrderRow row, std::optional<double> sl, QString,
                                    std::optional<double> tp) -> QCoro::Task<JsonObject> {
            recorded.calls.push_back({QStringLiteral("attach"), {}, {}, row, tp, sl});
            co_return JsonObject{{"success", true}, {"orderId", "o-1"}};
        };
        service->setPositionTpSlOps(ops);
    }
    OrderResult amend(const QString& accountKey, OrderRow row, std::optional<double> sl, std::optional<double> tp)
    {
        TradeLineExchange* okx = service->tradeLineExchange(QStringLiteral("OKX"));
        const std::optional<OrderResult> r = await(
            okx->amendFuturesOpenOrderTpSl(accountKey, std::move(row), sl, QStringLiteral("BTC-USDT-SWAP"), tp));
        // A wait that brings no result becomes a default OrderResult, so the test does not read an
        // empty optional.
        return r.value_or(OrderResult());
    }

    QString okxKey;
    QString binanceKey;
    OkxAmendCalls recorded;
};

} // namespace

// The route of an OKX open order's TP/SL: its attached TP/SL by its own ids, or its algo order by the
// algo id (the client algo id only without one), the leg not changed kept at the order's price.
TEST_F(OkxOpenOrderTpSl, TheRouteFollowsTheRowsIdentities)
{
    struct Case
    {
        const char* name;
        JsonObject row;
        const char* way;  // none: refused
        const char* reason;
        std::optional<QString> algoId;
        std::optional<QString> clientAlgoId;
        std::optional<double> sentSl;
        const char* sentOrdId;
    };
    // The request changes TP alone, so a stop loss can only come from the row: slTriggerPx "90" is
    // sent along as 90.0, and algo rows without it send none. Order id 77 equal to algo id 77
    // means the row is the algo order itself, and isPlan sends a row there despite its own order
    // id 5. A row with attachAlgoOrds goes the attach way even with isAlgo set.
    const Case cases[] = {
        {"only an algo id", {{"symbol", "BTC-USDT-SWAP"}, {"algoId", "77"}, {"slTriggerPx", "90"}}, "algo", nullptr,
         QStringLiteral("77"), std::nullopt, 90.0, nullptr},
        {"only a client algo id", {{"symbol", "BTC-USDT-SWAP"}, {"algoClOrdId", "ca1"}}, "algo", nullptr, std::nullopt,
         QStringLiteral("ca1"), std::nullopt, nullptr},
        {"order id equal to the algo id", {{"symbol", "BTC-USDT-SWAP"}, {"orderId", "77"}, {"algoId", "77"},
                                           {"clientOrderId", "c"}, {"clientAlgoId", "c"}},
         "algo", nullptr, QStringLiteral("77"), std::nullopt, std::nullopt, nullptr},
        {"a plan row with an order id", {{"symbol", "BTC-USDT-SWAP"}, {"orderId", "5"}, {"algoId", "77"}, {"isPlan", true}},
         "algo", nullptr, QStringLiteral("77"), std::nullopt, std::nullopt, nullptr},
        {"a normal order with attached legs", {{"symbol", "BTC-USDT-SWAP"}, {"ordId", "5"}, {"algoId", "77"},
                                               {"isAlgo", true},
                                               {"attachAlgoOrds", JsonArray{JsonObject{{"attachAlgoId", "9"}}}}},
         "attach", nullptr, std::nullopt, std::nullopt, std::nullopt, "5"},
        {"a plain limit order", {{"symbol", "BTC-USDT-SWAP"}, {"orderId", "5"}, {"clientOrderId", "c5"}}, "attach",
         nullptr, std::nullopt, std::nullopt, std::nullopt, "5"},
        {"no identity", {{"symbol", "BTC-USDT-SWAP"}}, nullptr, "okx-open-order-tpsl-missing-identity", std::nullopt,
         std::nullopt, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded.calls.clear();
        const OrderResult r = amend(okxKey, c.row, std::nullopt, 120.0);
        if (!c.way) {
            EXPECT_FALSE(r.success);
            EXPECT_EQ(r.requestId, QString::fromLatin1(c.reason));
            // A row without any id is refused before either operation is called.
            EXPECT_TRUE(recorded.calls.empty());
            continue;
        }
        ASSERT_TRUE(r.success) << r.message.value_or(QString()).toStdString();
        // Must stop the case here, since front() on an empty vector is undefined.
        ASSERT_EQ(recorded.calls.size(), 1u);
        const OkxAmendCalls::Call& call = recorded.calls.front();
        EXPECT_EQ(call.way, QString::fromLatin1(c.way));
        EXPECT_EQ(call.tp, 120.0);
        if (call.way == QLatin1String("algo")) {
            EXPECT_EQ(call.algoId, c.algoId);
            EXPECT_EQ(call.clientAlgoId, c.clientAlgoId);
            EXPECT_EQ(call.sl, c.sentSl);
        } else {
            EXPECT_EQ(call.sl, std::nullopt) << "the attached amend sends the prices as given";
            // The row passed on carries ordId even when the id was given as orderId.
            EXPECT_EQ(JsonRead::str(Json(call.row), "ordId"), QString::fromLatin1(c.sentOrdId));
        }
    }

    // Another exchange's account is refused by the exchange call, with its message.
    recorded.calls.clear();
    // The trade line is OKX's but the account is Binance's, so the row passes the identity check
    // and amendAlgo turns it down. The requestId therefore differs from the one for a row without
    // ids, and the operation's message reaches the caller unchanged.
    const OrderResult foreign = amend(binanceKey, JsonObject{{"symbol", "BTCUSDT"}, {"algoId", "77"}}, 90.0, std::nullopt);
    EXPECT_FALSE(foreign.success);
    EXPECT_EQ(foreign.requestId, QStringLiteral("okx-open-order-tpsl-amend-failed"));
    EXPECT_EQ(foreign.message, QStringLiteral("OKX 服务类型不匹配"));
    EXPECT_TRUE(recorded.calls.empty());
}
