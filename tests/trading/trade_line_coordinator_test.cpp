/*
 * Checks which order-side call follows when a trade line is removed from the chart, and how a
 * reply or an error text becomes what the chart shows. Rows go into a real OrderService, the
 * coordinator builds lines from them, and a removal ends in a gateway that writes down what it was
 * asked and returns a canned answer. The recorded calls carry over between the steps of a test, so
 * they are cleared by hand before a further removal, while remove() clears the events itself.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/services/order_service.h"
#include "common/trading/trade_line_interaction_coordinator.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"

using namespace morvi;
using Kind = qix::QixTradeLineType;

namespace {

// Records what reaches the order side; answers with the given result.
class RecordingGateway final : public TradeLineMutationGateway
{
public:
    // One text per call, in order of arrival, with the telling arguments built in: cancelling spot
    // order 1 gives cancel:1:0, where the last 0 is isFutures printed as a number.
    QStringList calls;
    std::vector<Json> rows;
    OrderResult answer = OrderResult::ok(QStringLiteral("BYBIT"), std::nullopt, QStringLiteral("1"));

    QCoro::Task<OrderResult> cancelOpenOrder(QString, bool isFutures, TradeLineEntity order) override
    {
        calls << QStringLiteral("cancel:%1:%2").arg(order.orderId()).arg(isFutures);
        rows.push_back(order.toMutableMap());
        co_return answer;
    }
    QCoro::Task<OrderResult> modifyLimitOrderPrice(QString, bool, TradeLineEntity order, double price) override
    {
        calls << QStringLiteral("modify:%1:%2").arg(order.orderId()).arg(price);
        co_return answer;
    }
    QCoro::Task<OrderResult> modifyTpSlPrice(bool, bool tp, TradeLineResolvedTarget target, double price) override
    {
        calls << QStringLiteral("modify-%1:%2:%3").arg(tp ? "tp" : "sl", target.debugType()).arg(price);
        co_return answer;
    }
    QCoro::Task<OrderResult> clearTpSlPrice(bool, bool tp, TradeLineResolvedTarget target) override
    {
        // The target's debugType() goes into the text, so a leg cleared on a position can be told
        // from one cleared on another sort of target.
        calls << QStringLiteral("clear-%1:%2").arg(tp ? "tp" : "sl", target.debugType());
        co_return answer;
    }
    QCoro::Task<OrderResult> clearBinanceSpotOpenOrderTpSl(QString, bool tp, TradeLineEntity, QString) override
    {
        // A prefix of its own keeps this route apart from the general spot clear: a Bybit order
        // sent this way would fail the comparison with spot-clear-tp.
        calls << QStringLiteral("binance-spot-clear-%1").arg(tp ? "tp" : "sl");
        co_return answer;
    }
    QCoro::Task<OrderResult> clearSpotOpenOrderTpSl(QString, bool tp, TradeLineEntity, QString) override
    {
        calls << QStringLiteral("spot-clear-%1").arg(tp ? "tp" : "sl");
        co_return answer;
    }
};

OrderRow bybitRow(const char* id, std::initializer_list<std::pair<const char*, Json>> extra)
{
    OrderRow r{{"accountKey", "Bybit:id:1"}, {"platform", "Bybit"}, {"symbol", "BTCUSDT"}, {"side", "Buy"},
               {"orderId", id}, {"orderLinkId", std::string("l") + id}, {"price", 100.0}, {"time", 1}};
    // Extras are assigned last, so they replace a default of the same name as well as add fields:
    // platform HTX turns the row into an HTX one while its account key stays Bybit:id:1.
    for (const auto& [k, v] : extra)
        r[k] = v;
    return r;
}

// The real order service holding the rows of one logged-in Bybit account; the coordinator over a
// recording gateway.
class TradeLineCoordinatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        records = {Json(JsonObject{{"id", 1}, {"platform", "Bybit"}, {"status", 1}})};
        // The lambda reads records through this, so the service must not outlive the fixture;
        // TearDown empties the registry while the members still exist.
        orders->setAccountSource({.records = [this] { return records; }});
    }
    void TearDown() override { ServiceRegistry::instance().reset(); }

    // Removes one line and waits for the task to end, so the returned calls are complete. The line
    // is handed over as a list of one, which makes 0 its valid index.
    QStringList remove(const QString& marketType, const qix::QixTradeLine& line)
    {
        events.clear();
        TradeLineInteractionCallbacks c;
        c.showError = [this](QString t) -> QCoro::Task<void> {
            events << QStringLiteral("error:") + t;
            co_return;
        };
        c.removeLocalLine = [this](int) { events << QStringLiteral("remove-local"); };
        const TradeLineInteractionContext context{QStringLiteral("BTCUSDT"), marketType, std::nullopt,
                                                  QStringLiteral("home")};
        test::await(coordinator.removeTradeLine(context, {line}, {0, line}, c));
        return gateway.calls;
    }

    OrderService* orders = nullptr;
    QList<Json> records;
    // Declared before the use case and the coordinator, which are built on it in turn; members are
    // constructed in this order and destroyed in reverse.
    RecordingGateway gateway;
    TradeLineMutationUseCase useCase{gateway};
    TradeLineInteractionCoordinator coordinator{&useCase};
    QStringList events;
};

qix::QixTradeLine lineOf(const QList<qix::QixTradeLine>& lines, Kind kind)
{
    for (const auto& l : lines)
        if (l.kind == kind)
            return l;
    // A missing line is recorded as a failure without stopping the test; the default line returned
    // then goes through the caller's next steps.
    ADD_FAILURE() << "no line of kind " << int(kind);
    return {};
}

} // namespace

TEST_F(TradeLineCoordinatorTest, RemovingATpLineNeverCancelsTheEntryOrderThatCarriesIt)
{
    // A Bybit spot order's TP is cleared as a leg; where no leg clear exists the removal is refused.
    const struct
    {
        const char* platform;
        QStringList calls;
        bool refused;
    } cases[] = {
        {"Bybit", {QStringLiteral("spot-clear-tp")}, false},
        {"HTX", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        gateway.calls.clear();
        orders->lists().replaceByAccount(orders->mutableSpotOpenOrders(), QStringLiteral("Bybit:id:1"),
                                 {bybitRow("1", {{"takeProfitPrice", 120.0}, {"platform", c.platform}})});
        const TradeLineQuery spot{QStringLiteral("BTCUSDT"), QStringLiteral("Spot"), std::nullopt};
        const auto lines = coordinator.buildLines(spot);
        // One order gives two lines here, its limit line at 100 and the take profit at 120. Both
        // stand for order 1, so the kind of the line has to decide what is removed.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(remove(QStringLiteral("Spot"), lineOf(lines, Kind::takeProfit)), c.calls);
        const QStringList refusal{QStringLiteral("error:") + lookUpText(QStringLiteral("not_found_modifiable_tp_sl_order"))};
        // An accepted removal leaves no events; a refused one leaves just the error and no
        // remove-local, so the line stays on the chart.
        EXPECT_EQ(events, c.refused ? refusal : QStringList());
        // The order's own limit line does cancel it.
        gateway.calls.clear();
        EXPECT_EQ(remove(QStringLiteral("Spot"), lineOf(lines, Kind::limitOrder)), QStringList{QStringLiteral("cancel:1:0")});
    }
}

TEST_F(TradeLineCoordinatorTest, RemovingALineCancelsOrClearsWhatItStandsFor)
{
    // A Bybit spot TP leg is its own order: cancelled alone, without its group.
    orders->lists().replaceByAccount(orders->mutableSpotOpenOrders(), QStringLiteral("Bybit:id:1"),
                             {bybitRow("2", {{"isTpSl", true}, {"takeProfitPrice", 130.0}, {"price", 0}})});
    const auto spotLines = coordinator.buildLines({QStringLiteral("BTCUSDT"), QStringLiteral("Spot"), std::nullopt});
    EXPECT_EQ(remove(QStringLiteral("Spot"), lineOf(spotLines, Kind::takeProfit)),
              QStringList{QStringLiteral("cancel:2:0")});
    // A Bybit futures position's SL line clears that leg only.
    gateway.calls.clear();
    OrderRow position = bybitRow("", {{"positionSide", "LONG"}, {"entryPrice", 100.0}, {"stopLossPrice", 90.0}});
    orders->lists().replaceByAccount(orders->mutableFuturesPositions(), QStringLiteral("Bybit:id:1"), {position});
    const auto futuresLines = coordinator.buildLines({QStringLiteral("BTCUSDT"), QStringLiteral("FUTURES"), std::nullopt});
    EXPECT_EQ(remove(QStringLiteral("FUTURES"), lineOf(futuresLines, Kind::stopLoss)),
              QStringList{QStringLiteral("clear-sl:position")});
    // A line with nothing behind it only leaves the chart.
    gateway.calls.clear();
    // Changing the kind and group of a real line gives one that no row answers to, as this test
    // puts nothing into the futures open orders.
    qix::QixTradeLine stray = lineOf(futuresLines, Kind::stopLoss);
    stray.kind = Kind::limitOrder;
    stray.groupKey = QStringLiteral("group:none");
    EXPECT_TRUE(remove(QStringLiteral("FUTURES"), stray).isEmpty());
    EXPECT_EQ(events, QStringList{QStringLiteral("remove-local")});
}

TEST_F(TradeLineCoordinatorTest, FailuresAreShownWithoutTheExceptionPrefixAndCommittedPricesComeFromTheReply)
{
    EXPECT_EQ(TradeLineInteractionCoordinator::displayError(QStringLiteral("Exception: boom")), QStringLiteral("boom"));
    const struct
    {
        const char* name;
        std::optional<Json> raw;
        double want;
    } cases[] = {
        {"number", Json(JsonObject{{"__localNewPrice", 101.25}}), 101.25},
        {"text", Json(JsonObject{{"__localNewPrice", " 101.5 "}}), 101.5},
        {"zero", Json(JsonObject{{"__localNewPrice", 0}}), 101.26},
        {"not a number", Json(JsonObject{{"__localNewPrice", "x"}}), 101.26},
        {"missing", std::nullopt, 101.26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OrderResult r = OrderResult::ok(QStringLiteral("BINANCE"), c.raw, QStringLiteral("1"));
        // 101.26 is the fallback price. A usable __localNewPrice wins over it, even as text with
        // blanks around it; zero, unreadable text and a missing reply body give 101.26 back.
        EXPECT_DOUBLE_EQ(TradeLineInteractionCoordinator::resolveCommittedTradeLinePrice(r, 101.26), c.want);
    }
}
