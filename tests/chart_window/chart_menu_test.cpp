/*
 * Checks the chart's context menu and the indicator table behind it. The first tests cover the
 * price shown in the order and alert rows, which comes from the last right click or else from the
 * live price. The next build the standalone and home menus as plain lists of rows, compare ids,
 * icons and order, and call the tap handlers directly without showing a menu. The last ones cover
 * the toggling of indicators by class, which the volume row depends on.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/components/chart_indicator_options.h"
#include "common/components/chart_menu.h"
#include "common/i18n/translation.h"
#include "common/trading/chart_window_model.h"
#include "indicators/moving_average_renderer.h"
#include "indicators/profile_renderers.h"
#include "indicators/volume_renderers.h"

using namespace morvi;
using qix::QixCrosshairActionDetails;
using qix::QixCrosshairActionType;

namespace {

// Resolves with a fresh controller that holds no right-click details, so the result comes from the
// live price alone.
QixCrosshairActionDetails resolve(double live, int precision)
{
    Translation::ensureRegistered();
    qix::QixChartController controller;
    qix::QixChartStyle style;
    style.pricePrecision = precision;
    return ChartContextMenuService::resolveActionDetailsForController(controller, style, QixCrosshairActionType::limitBuy,
                                                                      live);
}

// Returns the first row with that id, or null. The pointer leads into the list passed in, so it is
// good only while that list lives unchanged.
const ContextMenuItem* findRow(const QList<ContextMenuItem>& rows, const QString& id)
{
    for (const ContextMenuItem& r : rows)
        if (r.id == id)
            return &r;
    return nullptr;
}

TEST(ChartMenuPrices, FallbackPriceIsWrittenAtTheStylePrecisionOrItsOwnDecimals)
{
    struct Case
    {
        double live;
        int precision;
        QString label;
    };
    // The style's precision is a minimum: 1.5 at 4 is padded to 1.5000, while 0.0012345 at 2 keeps
    // its seven decimals so that a small price does not read as zero. Decimals stop at 12, so
    // 1e-13 has nothing left to show and falls back to 0.00. NaN and infinity are written as zero.
    const Case cases[] = {
        {12345.6, 2, "Limit Buy 12,345.60"},
        {0.0012345, 2, "Limit Buy 0.0012345"},
        {1.5, 4, "Limit Buy 1.5000"},
        {0, 2, "Limit Buy 0.00"},
        {std::nan(""), 2, "Limit Buy 0.00"},
        {INFINITY, 2, "Limit Buy 0.00"},
        {1.5, 15, "Limit Buy 1.500000000000"},  // at most 12 decimals
        {1e-13, 2, "Limit Buy 0.00"},
        {std::nextafter(58534.6, 0.0), 2, "Limit Buy 58,534.60"},  // a price with binary noise: no noise digits
    };
    for (const Case& c : cases) {
        const QixCrosshairActionDetails d = resolve(c.live, c.precision);
        EXPECT_EQ(ChartContextMenuService::priceRowLabel(QixCrosshairActionType::limitBuy, d), c.label)
            << c.live << " precision " << c.precision;
        // The limit applies to the number of decimals handed on with the details as well as to the
        // label.
        EXPECT_LE(d.priceDecimals, 12);
    }
}

TEST(ChartMenuPrices, ReusesTheRightClickDetailsOnlyAtThatPointAndWhenPriced)
{
    qix::QixChartController controller;
    qix::QixChartStyle style;
    QixCrosshairActionDetails stored;
    stored.price = 101.25;
    stored.priceDecimals = 2;
    stored.priceText = "101.25";
    stored.index = 7;
    controller.setContextMenuActionDetails(stored, QPointF(300, 200));
    struct Case
    {
        std::optional<QPointF> at;
        double wantPrice;
    };
    // The stored click is at (300, 200). A point 3 px across and 2 px down from it still counts as
    // the same place; one 5 px across does not and gets the live price of 50.
    const Case cases[] = {
        {QPointF(300, 200), 101.25},
        {QPointF(303, 202), 101.25},  // within 4 px
        {QPointF(305, 200), 50},      // farther: the live price
        {std::nullopt, 101.25},       // keyboard commands pass no position
    };
    for (const Case& c : cases) {
        const QixCrosshairActionDetails d = ChartContextMenuService::resolveActionDetailsForController(
            controller, style, QixCrosshairActionType::limitSell, 50, c.at);
        EXPECT_EQ(d.price, c.wantPrice);
        // The price may come from the stored click, but the action is the one asked for.
        EXPECT_EQ(d.action, QixCrosshairActionType::limitSell);
    }
    // Details without a price are of no use even at the exact point, so the live price takes over.
    stored.price = 0;
    controller.setContextMenuActionDetails(stored, QPointF(300, 200));
    EXPECT_EQ(ChartContextMenuService::resolveActionDetailsForController(controller, style,
                                                                         QixCrosshairActionType::priceAlert, 50,
                                                                         QPointF(300, 200))
                  .price,
              50);
}

TEST(ChartMenuRows, StandaloneMenuHasEveryRowInOrder)
{
    Translation::ensureRegistered();
    Rx<double> live(12345.6);
    ChartIndicatorList indicators;
    // The list holds a volume profile from the start, to show later that it is not taken for the
    // plain volume indicator.
    indicators.add(std::make_shared<qix::VolumeProfileRenderer>(0xFF00FF00, 0xFFFF0000));
    StandaloneChartMenuArgs args;
    args.livePrice = &live;
    args.indicators = &indicators;
    args.interval = "1h";
    args.klineStyle = qix::ChartStyle::hollowCandles;
    args.showGrid = true;
    args.showTradeLines = false;
    StandaloneChartMenuActions actions;
    QStringList opened;
    // Two intervals are reported open, while only 1h is the current one, so open and current can
    // be told apart below.
    actions.isIntervalOpen = [](const QString& i) { return i == "1h" || i == "4h"; };
    actions.onOpenIntervalInNewWindow = [&](const QString& i) { opened << i; };
    const QList<ContextMenuItem> rows = ChartContextMenuService::buildStandaloneRows(args, actions);
    QStringList ids;
    // Dividers are written as "-", so that one comparison covers the rows, their order and the
    // places of the dividers.
    for (const ContextMenuItem& r : rows)
        ids << (r.isDivider ? QStringLiteral("-") : r.id);
    EXPECT_EQ(ids, (QStringList{"new_order", "limit_buy", "limit_sell", "-", "market_depth", "market_insights",
                                "price_alert", "mount_blueprint", "check_trading", "indicators", "-", "chart_style",
                                "time", "-", "refresh", "grid", "volume", "order_line", "-", "zoom", "shrink",
                                "move_beginning", "-", "save_image", "settings"}));
    EXPECT_EQ(findRow(rows, "limit_buy")->label, "Limit Buy 12,345.60");
    EXPECT_EQ(findRow(rows, "price_alert")->label, "Price Alert 12,345.60");
    EXPECT_TRUE(findRow(rows, "grid")->icon.endsWith("checked.svg"));
    // The leading slash makes this match the whole file name of the unchecked icon.
    EXPECT_TRUE(findRow(rows, "order_line")->icon.endsWith("/check.svg"));
    // A volume profile is not the volume indicator.
    EXPECT_TRUE(findRow(rows, "volume")->icon.endsWith("/check.svg"));

    const ContextMenuItem* styles = findRow(rows, "chart_style");
    ASSERT_EQ(styles->children.size(), 10);
    EXPECT_EQ(styles->children[2].id, "style_ChartStyle.hollowCandles");
    const ContextMenuItem* time = findRow(rows, "time");
    ASSERT_EQ(time->children.size(), 15);
    for (const ContextMenuItem& i : time->children) {
        // An open interval shows a dot and no new-window button; the others have it the other way
        // round. The check mark follows the current interval alone, so 4h has a dot but no check.
        const bool open = i.id == "interval_1h" || i.id == "interval_4h";
        EXPECT_EQ(i.trailingDot.has_value(), open) << i.id.toStdString();
        EXPECT_EQ(!i.hoverTrailing.isEmpty(), !open) << i.id.toStdString();
        EXPECT_EQ(i.icon.endsWith("checked.svg"), i.id == "interval_1h") << i.id.toStdString();
    }
    // "1M" is the month, not the minute.
    EXPECT_EQ(time->children[0].id, "interval_1m");
    EXPECT_EQ(time->children[14].id, "interval_1M");
    // Taps the hover button, not the row itself. The callback must receive "1M" with its case
    // kept, or the minute chart would open.
    time->children[14].onHoverTrailingTap();
    EXPECT_EQ(opened, QStringList{"1M"});

    // The volume row toggles the volume indicator in the list.
    findRow(rows, "volume")->onTap();
    // The profile and the newly added volume indicator.
    EXPECT_EQ(indicators.size(), 2u);
    // The same row, built before the first tap, now removes the indicator, so its handler must
    // look at the list at the time of the tap.
    findRow(rows, "volume")->onTap();
    EXPECT_EQ(indicators.size(), 1u);
}

TEST(ChartMenuRows, WithoutOpenTestOnlyTheCurrentIntervalIsOpenAndNothingOffersANewWindow)
{
    StandaloneChartMenuArgs args;
    args.interval = "15m";
    // Rows must also build with no live price, no indicator list and no callbacks set.
    const QList<ContextMenuItem> rows = ChartContextMenuService::buildStandaloneRows(args, {});
    for (const ContextMenuItem& i : findRow(rows, "time")->children) {
        EXPECT_EQ(i.trailingDot.has_value(), i.id == "interval_15m");
        if (i.trailingDot)
            EXPECT_EQ(*i.trailingDot, 0xFFFF5714u);  // the orange open-interval dot
        EXPECT_TRUE(i.trailing.isEmpty());
        EXPECT_TRUE(i.hoverTrailing.isEmpty());
    }
}

TEST(ChartMenuRows, HomeMenuPutsItsDividerAfterRefreshAndActsOnTheModel)
{
    Translation::ensureRegistered();
    ChartWindowModelArgs margs;
    margs.symbol = "BTCUSDT";
    margs.prefix = "BTC";
    margs.suffix = "USDT";
    margs.marketType = "Spot";
    margs.interval = "1h";
    ChartWindowModel model(margs);
    // Gives the menu its fallback price, which shows below as 1.50 with two decimals.
    model.lastPriceRx().set(1.5);
    QStringList selected;
    HomeChartMenuCallbacks cb;
    cb.selectInterval = [&](ChartWindowModel*, const QString& i) { selected << i; };
    const QList<ContextMenuItem> rows = ChartContextMenuService::buildHomeRows(&model, QPoint(10, 10), cb);
    QStringList ids;
    for (const ContextMenuItem& r : rows)
        ids << (r.isDivider ? QStringLiteral("-") : r.id);
    const qsizetype refresh = ids.indexOf("refresh");
    // indexOf gives -1 for a missing row and 0 for the first, and either would make the read
    // before it run out of the list, so the test stops here.
    ASSERT_GT(refresh, 0);
    // This is where the two menus differ: the standalone one has a divider between the time row
    // and refresh.
    EXPECT_EQ(ids[refresh - 1], "time");
    EXPECT_EQ(ids[refresh + 1], "-");
    EXPECT_EQ(findRow(rows, "limit_buy")->label, "Limit Buy 1.50");
    const bool grid = model.chartStyle().showGrid;
    findRow(rows, "grid")->onTap();
    EXPECT_NE(model.chartStyle().showGrid, grid);
    findRow(rows, "chart_style")->children[0].onTap();
    // The style is held twice, as the model's own observable and in the style used for drawing,
    // each with its own enum type. One tap must change both.
    EXPECT_EQ(model.klineStyle().value(), morvi::ChartStyle::bars);
    EXPECT_EQ(model.chartStyle().chartStyle, qix::ChartStyle::bars);
    findRow(rows, "time")->children[7].onTap();
    // Row 7 of the time submenu is 4h. The home menu passes the choice to the callback and leaves
    // the switch to it.
    EXPECT_EQ(selected, QStringList{"4h"});
    model.dispose();
}

TEST(ChartIndicatorToggle, AddsRemovesAndMatchesTheExactClass)
{
    ChartIndicatorList list;
    list.add(std::make_shared<qix::MARenderer>());
    list.add(std::make_shared<qix::MARenderer>());
    list.add(std::make_shared<qix::VolumeProfileRenderer>(0xFF00FF00, 0xFFFF0000));
    int notified = 0;
    QObject::connect(list.notifier(), &RxNotifier::changed, [&] { ++notified; });
    // An option can be found by its id or by the type of its renderer; the two lookups here use
    // one each.
    const ChartIndicatorOption& ma = *findChartIndicatorOption(QStringLiteral("MA"));
    const ChartIndicatorOption& volume = *findChartIndicatorOption(std::type_index(typeid(qix::VolumeRenderer)));
    toggleChartIndicatorByList(list, ma);  // both moving averages go at once
    EXPECT_EQ(list.size(), 1u);
    toggleChartIndicatorByList(list, volume);  // the profile does not count as volume
    // The volume option sees only the profile, which is another class, so it adds a renderer where
    // a looser match would have removed one.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(dynamic_cast<qix::VolumeRenderer*>(list[1].get()), nullptr);
    toggleChartIndicatorByList(list, ma);
    // A renderer that is added goes to the end of the list, so the new moving average sits at
    // index 2.
    EXPECT_NE(dynamic_cast<qix::MARenderer*>(list[2].get()), nullptr);
    // One notification per toggle, even for the first, which removed two renderers at once.
    EXPECT_EQ(notified, 3);
    // Every option the table lists can be made.
    for (const ChartIndicatorOption& o : chartIndicatorOptions()) {
        // Starts empty for each option, so the toggle has to add. The result must match the option
        // that made it, or a second toggle could not remove it.
        ChartIndicatorList one;
        toggleChartIndicatorByList(one, o);
        ASSERT_EQ(one.size(), 1u) << o.id.toStdString();
        EXPECT_TRUE(o.matches(one[0].get())) << o.id.toStdString();
    }
}

TEST(ChartIndicatorToggle, CategoriesHoldTheirOptionsInTableOrder)
{
    const auto& groups = indicatorsCategoryGroups();
    // Stops on a wrong count because the checks below index all three groups.
    ASSERT_EQ(groups.size(), 3u);
    auto ids = [](const IndicatorsCategoryGroup& g) {
        QStringList out;
        for (const auto& o : g.options)
            out << o.id;
        return out;
    };
    // The whole list is compared in order, so a new, moved or renamed option has to be entered
    // here as well.
    EXPECT_EQ(ids(groups[0]), (QStringList{"MA", "BOLL", "EMA", "SuperTrend", "Market Structure", "SAR", "DonChian",
                                          "VWAP", "WMA"}));
    EXPECT_EQ(ids(groups[1]), (QStringList{"MACD", "RSI", "ATR", "CCI", "KDJ", "MFI"}));
    EXPECT_EQ(ids(groups[2]), (QStringList{"Volume", "Volume Profile", "Market Profile", "OBV"}));
}

} // namespace
