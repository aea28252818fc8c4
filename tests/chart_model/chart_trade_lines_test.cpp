#include <QSignalSpy>

#include "chart_model_fixture.h"
#include "common/services/bridges/trading_snapshot_bridge_service.h"
#include "common/trading/chart_trade_line_source.h"

namespace morvi::test {
namespace {

using qix::QixTradeLine;
using qix::QixTradeLineType;

// Every debug line written while it lives.
class DebugLines
{
public:
    DebugLines() { s_lines.clear(); m_previous = qInstallMessageHandler(&DebugLines::handler); }
    ~DebugLines() { qInstallMessageHandler(m_previous); }
    bool contains(const QString& part) const
    {
        return std::any_of(s_lines.begin(), s_lines.end(), [&](const QString& l) { return l.contains(part); });
    }
    static inline QStringList s_lines;

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg) { s_lines.append(msg); }
    QtMessageHandler m_previous = nullptr;
};

QixTradeLine line(QixTradeLineType kind, double price, const QString& group, const QString& label = {})
{
    QixTradeLine l;
    l.kind = kind;
    l.price = price;
    l.groupKey = group;
    l.label = label.isEmpty() ? group : label;
    l.draggable = kind != QixTradeLineType::entry;
    return l;
}

// Trade lines from a settable snapshot; records what the chart hands over.
class FakeTradeLineSource final : public ChartTradeLineSource
{
public:
    QList<QixTradeLine> lines;
    bool suppress = false;
    std::optional<TradeLineEntity> openOrder;
    struct Commit
    {
        TradeLineInteractionContext context;
        QList<QixTradeLine> lines;
        qix::QixTradeLineChangeDetails details;
        std::optional<QixTradeLine> previous;
    };
    std::vector<Commit> commits;
    std::vector<qix::QixTradeLineRemoveDetails> removes;
    TradeLineInteractionCallbacks lastCallbacks;

    QList<QixTradeLine> buildLines(const TradeLineQuery&) override { return lines; }
    std::optional<TradeLineEntity> resolveOpenOrder(const QixTradeLine&, const TradeLineQuery&) override
    {
        return openOrder;
    }
    bool shouldSuppressPendingOverride(const QixTradeLine&, const TradeLineQuery&) override { return suppress; }
    QCoro::Task<void> commitTradeLine(TradeLineInteractionContext context, QList<QixTradeLine> current,
                                      qix::QixTradeLineChangeDetails details, std::optional<QixTradeLine> previous,
                                      TradeLineInteractionCallbacks callbacks) override
    {
        commits.push_back({context, current, details, previous});
        lastCallbacks = std::move(callbacks);
        co_return;
    }
    QCoro::Task<void> removeTradeLine(TradeLineInteractionContext, QList<QixTradeLine>,
                                      qix::QixTradeLineRemoveDetails details,
                                      TradeLineInteractionCallbacks callbacks) override
    {
        removes.push_back(details);
        lastCallbacks = std::move(callbacks);
        co_return;
    }
};

class ChartTradeLinesTest : public ChartModelTest
{
protected:
    void SetUp() override
    {
        ChartModelTest::SetUp();
        auto owned = std::make_unique<FakeTradeLineSource>();
        source = owned.get();
        ServiceRegistry::instance().put<ChartTradeLineSource>(std::move(owned));
        snapshots = &ServiceRegistry::instance().put<TradingSnapshotBridgeService>(
            std::make_unique<TradingSnapshotBridgeService>([this] {
                TradingSnapshotSources sources;
                sources.futures = {&futuresRows};
                sources.spot = {&spotRows};
                return sources;
            }));
        source->lines = {line(QixTradeLineType::entry, 100, "pos"), line(QixTradeLineType::takeProfit, 120, "pos"),
                         line(QixTradeLineType::limitOrder, 90, "ord")};
    }

    // A change of the futures or spot order rows.
    void snapshotChanged() { emit futuresRows.changed(); }

    static std::vector<double> prices(const QList<QixTradeLine>& lines)
    {
        std::vector<double> out;
        for (const auto& l : lines)
            out.push_back(l.price);
        return out;
    }

    FakeTradeLineSource* source = nullptr;
    RxNotifier futuresRows;
    RxNotifier spotRows;
    TradingSnapshotBridgeService* snapshots = nullptr;
};

TEST_F(ChartTradeLinesTest, LinesAreBuiltAtOnceAndFollowTheSnapshotOfTheirMarket)
{
    auto m = makeModel();
    EXPECT_EQ(prices(m->tradeLines().value()), (std::vector<double>{100, 120, 90}));

    source->lines.removeLast();
    emit spotRows.changed();
    EXPECT_EQ(m->tradeLines().value().size(), 3) << "the spot counter does not rebuild a futures chart";
    snapshotChanged();
    EXPECT_EQ(m->tradeLines().value().size(), 2);

    // Lines that differ only in opacity are the same lines: no notification.
    QSignalSpy spy(m->tradeLines().notifier(), &RxNotifier::changed);
    for (auto& l : source->lines)
        l.opacity = 0.4;
    snapshotChanged();
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(ChartTradeLinesTest, TappingALineDimsTheOtherGroupsUntilItsGroupDisappears)
{
    auto m = makeModel();
    m->handleTradeLineTap({m->tradeLines().value()[0]});
    std::vector<double> opacity;
    for (const auto& l : m->displayTradeLines())
        opacity.push_back(l.opacity);
    EXPECT_EQ(opacity, (std::vector<double>{1.0, 1.0, 0.4}));
    EXPECT_EQ(m->tradeLines().value()[2].opacity, 1.0) << "dimming is never stored";

    // Only one group left: nothing is dimmed, and once "pos" is gone the focus ends.
    source->lines = {line(QixTradeLineType::entry, 100, "pos")};
    snapshotChanged();
    EXPECT_EQ(m->displayTradeLines()[0].opacity, 1.0);
    EXPECT_TRUE(m->focusedTradeLineKey().value().has_value());
    source->lines = {line(QixTradeLineType::limitOrder, 90, "ord")};
    snapshotChanged();
    EXPECT_FALSE(m->focusedTradeLineKey().value().has_value());
}

TEST_F(ChartTradeLinesTest, ADraggedLineSurvivesRebuildsAndReturningToItsStartForgetsIt)
{
    auto m = makeModel();
    const QixTradeLine start = m->tradeLines().value()[2];
    m->updateTradeLine({2, start, start.copyWith(85.0)});
    EXPECT_EQ(m->tradeLines().value()[2].price, 90) << "the chart paints the drag itself";

    // A rebuild during the drag keeps the dragged line at the drag price.
    source->lines.append(line(QixTradeLineType::stopLoss, 70, "pos"));
    snapshotChanged();
    EXPECT_EQ(prices(m->tradeLines().value()), (std::vector<double>{100, 120, 85, 70}));

    m->updateTradeLine({2, start, start.copyWith(90.0)});
    EXPECT_TRUE(m->dragOverlayStore().isEmpty());
    EXPECT_EQ(prices(m->tradeLines().value()), (std::vector<double>{100, 120, 90, 70}));

    // Indices outside the list are ignored.
    m->updateTradeLine({7, start, start.copyWith(80.0)});
    m->updateTradeLine({-1, start, start.copyWith(80.0)});
    EXPECT_TRUE(m->dragOverlayStore().isEmpty());
}

// The press on a line's remove button reads a price a little off the line's and leaves a drag overlay; the order is
// cancelled before the removal ends. Once it ends, the line leaves the chart without waiting for another change.
TEST_F(ChartTradeLinesTest, ALineCancelledFromItsRemoveButtonLeavesTheChartWhenTheRemovalEnds)
{
    auto m = makeModel();
    const QixTradeLine start = m->tradeLines().value()[2];
    m->updateTradeLine({2, start, start.copyWith(90.12)});
    QCoro::waitFor(m->removeTradeLine({2, start}));
    source->lines.removeLast();
    snapshotChanged();
    ASSERT_TRUE(source->lastCallbacks.clearDragStartLine);
    source->lastCallbacks.clearDragStartLine(2);
    EXPECT_EQ(prices(m->tradeLines().value()), (std::vector<double>{100, 120}));
}

TEST_F(ChartTradeLinesTest, ACommittedPriceShowsUntilConfirmedOrTimedOut)
{
    struct Case
    {
        const char* name;
        bool snapshotConfirms;
        qint64 firstCheckMs;
        double priceAtFirstCheck;
        qint64 secondCheckMs;
        double priceAtSecondCheck;
    };
    // Confirmed at 1 s: the override lasts until 5 s of agreement (6 s). Never confirmed: 12 s after the commit.
    const std::vector<Case> cases = {
        {"confirmed", true, 5999, 85, 6000, 85},
        {"never confirmed", false, 11999, 85, 12000, 90},
    };
    for (const auto& c : cases) {
        source->lines = {line(QixTradeLineType::limitOrder, 90, "ord")};
        auto m = makeModel();
        const QixTradeLine start = m->tradeLines().value()[0];
        const qint64 t0 = clock.nowMs();
        QCoro::waitFor(m->commitTradeLine({0, start, start.copyWith(85.0)}));
        EXPECT_EQ(m->tradeLines().value()[0].price, 85) << c.name;

        clock.advance(1000);
        if (c.snapshotConfirms)
            source->lines = {line(QixTradeLineType::limitOrder, 85, "ord")};
        snapshotChanged();
        EXPECT_EQ(m->tradeLines().value()[0].price, 85) << c.name;

        clock.advance(c.firstCheckMs - (clock.nowMs() - t0));
        snapshotChanged();
        EXPECT_EQ(m->tradeLines().value()[0].price, c.priceAtFirstCheck) << c.name;
        clock.advance(c.secondCheckMs - (clock.nowMs() - t0));
        snapshotChanged();
        EXPECT_EQ(m->tradeLines().value()[0].price, c.priceAtSecondCheck) << c.name;
        EXPECT_TRUE(m->pendingOverrideStore().isEmpty()) << c.name;
        if (c.snapshotConfirms) {
            // The snapshot moving back after the override ended shows the snapshot.
            source->lines = {line(QixTradeLineType::limitOrder, 90, "ord")};
            snapshotChanged();
            EXPECT_EQ(m->tradeLines().value()[0].price, 90) << c.name;
        }
    }
}

TEST_F(ChartTradeLinesTest, DimmedLinesReachTheTradingDomainAtFullOpacity)
{
    auto m = makeModel();
    m->handleTradeLineTap({m->tradeLines().value()[0]});
    const QixTradeLine dimmed = m->displayTradeLines()[2];
    ASSERT_NEAR(dimmed.opacity, 0.4, 1e-9);

    QCoro::waitFor(m->commitTradeLine({2, dimmed, dimmed.copyWith(80.0)}));
    ASSERT_EQ(source->commits.size(), 1u);
    const auto& commit = source->commits[0];
    EXPECT_EQ(commit.details.line.opacity, 1.0);
    ASSERT_TRUE(commit.previous.has_value());
    EXPECT_EQ(commit.previous->opacity, 1.0);
    EXPECT_EQ(commit.context.source, QStringLiteral("home"));
    EXPECT_EQ(commit.lines[2].price, 80) << "the coordinator sees the line at its new price";
    EXPECT_EQ(m->pendingOverrideStore().overrideFor(TradeLineFacade::lineKey(dimmed))->opacity, 1.0);

    QCoro::waitFor(m->removeTradeLine({1, m->displayTradeLines()[1]}));
    ASSERT_EQ(source->removes.size(), 1u);
    EXPECT_EQ(source->removes[0].line.opacity, 1.0);
}

TEST_F(ChartTradeLinesTest, RemovingALineWithoutAnOrderTakesItOffTheChartOnly)
{
    auto m = makeModel();
    QCoro::waitFor(m->removeTradeLine({1, m->tradeLines().value()[1]}));
    source->lastCallbacks.removeLocalLine(1);
    EXPECT_EQ(prices(m->tradeLines().value()), (std::vector<double>{100, 90}));
    source->lastCallbacks.removeLocalLine(5);  // outside: nothing
    EXPECT_EQ(m->tradeLines().value().size(), 2);
    snapshotChanged();
    EXPECT_EQ(prices(m->tradeLines().value()), (std::vector<double>{100, 120, 90})) << "it comes back on a rebuild";
}

TEST_F(ChartTradeLinesTest, CallbacksShowMaskAndDialogsAndStopAfterDispose)
{
    auto m = makeModel();
    const QixTradeLine start = m->tradeLines().value()[2];
    QCoro::waitFor(m->commitTradeLine({2, start, start.copyWith(80.0)}));
    auto cb = source->lastCallbacks;

    cb.showLoading(QStringLiteral("modifying_order"));
    cb.hideLoading();
    EXPECT_EQ(masks, (std::vector<QString>{lookUpText("modifying_order"), "<hide>"}));

    QCoro::waitFor(cb.showError(QStringLiteral("modify_order_failed")));
    EXPECT_TRUE(alerts.empty()) << "no navigation context, no dialog";
    QObject context;
    dialogContext = &context;
    QCoro::waitFor(cb.showError(QStringLiteral("modify_order_failed")));
    QCoro::waitFor(cb.showWarning(QStringLiteral("okx_futures_tpsl_trigger_price_drag_modify_unsupported")));
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].kind, ChartAlertKind::error);
    EXPECT_EQ(alerts[0].title, lookUpText("operation_failed"));
    EXPECT_EQ(alerts[0].message, lookUpText("modify_order_failed"));
    EXPECT_EQ(alerts[1].kind, ChartAlertKind::warning);
    EXPECT_EQ(alerts[1].title, lookUpText("warning_title"));

    // A failed commit clears the override and re-syncs: the line snaps back.
    cb.clearPendingOverride(start);
    cb.syncLines();
    EXPECT_EQ(m->tradeLines().value()[2].price, 90);

    m->dispose();
    cb.rememberPendingOverride(start, start.copyWith(70.0));
    cb.syncLines();
    EXPECT_TRUE(m->pendingOverrideStore().isEmpty());
}

TEST_F(ChartTradeLinesTest, AStandaloneWindowKeepsItsLinesDialogsAndAlertsToItself)
{
    QObject page;
    QObject* windowPage = nullptr;
    std::vector<QString> cards;
    auto hooks = ChartWindowModel::hooks();
    hooks.showLoadingIn = [&](QObject* context, const QString& text) -> QObject* {
        cards.push_back(text);
        return context;
    };
    hooks.hideLoadingIn = [&](QObject*) { cards.push_back(QStringLiteral("<hide>")); };
    ChartWindowModel::setHooks(hooks);
    auto args = btcFutures();
    args.windowContext = [&] { return windowPage; };
    auto m = makeModel(args);
    EXPECT_EQ(m->pendingOverrideStore().scope(), QStringLiteral("window"));

    DebugLines debug;
    const QixTradeLine start = m->tradeLines().value()[2];
    QCoro::waitFor(m->commitTradeLine({2, start, start.copyWith(80.0)}));
    ASSERT_EQ(source->commits.size(), 1u);
    EXPECT_EQ(source->commits[0].context.source, QStringLiteral("window"));
    EXPECT_TRUE(debug.contains("[TradeLine][commit][window][start] lineIndex=2"));
    auto cb = source->lastCallbacks;

    // Without its page nothing shows; with it, one card of its own and the dialogs, never the main window's.
    QObject mainWindow;
    dialogContext = &mainWindow;
    cb.showLoading(QStringLiteral("modifying_order"));
    QCoro::waitFor(cb.showError(QStringLiteral("modify_order_failed")));
    EXPECT_TRUE(cards.empty());
    EXPECT_TRUE(alerts.empty());
    windowPage = &page;
    cb.showLoading(QStringLiteral("modifying_order"));
    cb.showLoading(QStringLiteral("modifying_order"));
    cb.hideLoading();
    QCoro::waitFor(cb.showError(QStringLiteral("modify_order_failed")));
    EXPECT_EQ(cards, (std::vector<QString>{lookUpText("modifying_order"), "<hide>"}));
    EXPECT_TRUE(masks.empty()) << "no full-screen mask";
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].context, &page);

    m->setLastPrice(95);
    m->registerPriceAlert(&page, std::nullopt, 100);
    m->setLastPrice(105);
    QList<AppNotificationRecord> fired;
    for (const auto& r : notifications->records.items())
        if (r.type == AppNotificationType::priceAlert)
            fired.append(r);
    ASSERT_EQ(fired.size(), 1);
    EXPECT_EQ(fired[0].source, lookUpText("chart_window_notification_source"));
}

TEST_F(ChartTradeLinesTest, SpotTakeProfitEditsOverrideTheOrdersLine)
{
    source->lines = {line(QixTradeLineType::limitOrder, 90, "o1"), line(QixTradeLineType::takeProfit, 120, "o1"),
                     line(QixTradeLineType::stopLoss, 80, "o1")};
    const TradeLineEntity row(Json(JsonObject{{"accountKey", "BINANCE:1"}, {"symbol", "BTCUSDT"}, {"orderId", "7"}}));
    source->openOrder = row;
    auto args = btcFutures(std::nullopt);
    args.marketType = QStringLiteral("Spot");
    auto m = makeModel(args);
    ASSERT_EQ(m->tradeLines().value().size(), 3);

    m->syncPendingSpotOpenOrderTradeLineOverrides(row, 130.0, 0.0);
    EXPECT_EQ(prices(m->tradeLines().value()), (std::vector<double>{90, 130})) << "a stop-loss at 0 hides its line";

    // Another order's row changes nothing.
    const TradeLineEntity other(Json(JsonObject{{"accountKey", "BINANCE:1"}, {"symbol", "BTCUSDT"}, {"orderId", "8"}}));
    m->syncPendingSpotOpenOrderTradeLineOverrides(other, 150.0, std::nullopt);
    EXPECT_EQ(prices(m->tradeLines().value()), (std::vector<double>{90, 130}));
    m->syncPendingSpotOpenOrderTradeLineOverrides(row, std::nullopt, std::nullopt);
    EXPECT_EQ(prices(m->tradeLines().value()), (std::vector<double>{90, 130}));
}

TEST_F(ChartTradeLinesTest, OverrideOfACancelledOrderIsDropped)
{
    source->lines = {line(QixTradeLineType::limitOrder, 90, "ord")};
    auto m = makeModel();
    const QixTradeLine start = m->tradeLines().value()[0];
    QCoro::waitFor(m->commitTradeLine({0, start, start.copyWith(85.0)}));
    source->lines.clear();
    snapshotChanged();
    EXPECT_EQ(prices(m->tradeLines().value()), (std::vector<double>{85})) << "the pending line stays while re-placed";
    source->suppress = true;
    DebugLines log;
    snapshotChanged();
    EXPECT_TRUE(m->tradeLines().value().isEmpty());
    EXPECT_TRUE(m->pendingOverrideStore().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("[TradeLine][override][drop-after-cancel][")))
        << DebugLines::s_lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" line=limitOrder(")));
}

TEST(ChartTradeLineStoresTest, DragOverlayFollowsItsLineKeyAcrossReorders)
{
    TradeLineDragOverlayStore store;
    const QixTradeLine order = line(QixTradeLineType::limitOrder, 90, "ord");
    EXPECT_FALSE(store.remember(-1, order.copyWith(80.0), order));
    ASSERT_TRUE(store.remember(2, order.copyWith(80.0), order));
    // Later start lines of the same index are ignored until it is cleared.
    EXPECT_TRUE(store.remember(2, order.copyWith(81.0), order.copyWith(50.0)));

    struct Case
    {
        const char* name;
        QList<QixTradeLine> lines;
        std::vector<double> expected;
    };
    const QixTradeLine entry = line(QixTradeLineType::entry, 100, "pos");
    const std::vector<Case> cases = {
        {"at its index", {entry, entry, order}, {100, 100, 81}},
        {"moved to the front", {order, entry, entry}, {81, 100, 100}},
        {"gone from the snapshot", {entry}, {100, 81}},
    };
    for (const auto& c : cases) {
        std::vector<double> got;
        for (const auto& l : store.apply(c.lines))
            got.push_back(l.price);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(ChartTradeLineFacadeTest, KeysAndComparison)
{
    QixTradeLine a = line(QixTradeLineType::stopLoss, 1.5, " g1 ", "SL");
    EXPECT_EQ(TradeLineFacade::lineKey(a), QStringLiteral("QixTradeLineType.stopLoss|g1"));
    EXPECT_EQ(TradeLineFacade::resolveFocusGroupKey(a), QStringLiteral("g1"));
    a.groupKey.clear();
    EXPECT_EQ(TradeLineFacade::lineKey(a), QStringLiteral("QixTradeLineType.stopLoss|SL"));
    EXPECT_EQ(TradeLineFacade::resolveFocusGroupKey(a), QStringLiteral("stopLoss|SL|1.50000000"));
    a.label = QStringLiteral("  ");
    EXPECT_EQ(TradeLineFacade::lineKey(a), QStringLiteral("QixTradeLineType.stopLoss|"));

    QixTradeLine b = a;
    b.opacity = 0.4;
    EXPECT_TRUE(TradeLineFacade::equalsLines({a}, {b}));
    b.visible = false;
    EXPECT_FALSE(TradeLineFacade::equalsLines({a}, {b}));
}

} // namespace
} // namespace morvi::test
