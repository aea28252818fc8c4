#include <gtest/gtest.h>

#include "chart_widget_rig.h"
#include "widget/indicator_overlay.h"
#include "widget/quick_trade_panel.h"

using namespace qix;
using namespace qix::test;

// Candles, two panes, a trade line, a price alert, the crosshair menu open and the quick-trade panel.
TEST(ChartWidgetRender, DemoToPng)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base(240);
    p.indicators = {createIndicator("MA"), createIndicator("MACD"), createIndicator("RSI")};
    p.quickTradeEnabled = true;
    p.quickBuyPrice = 101.25;
    p.quickSellPrice = 101.2;
    p.symbolSuffix = "USDT";
    p.isFutures = true;
    p.showCrosshairActionButton = true;
    p.onCrosshairActionSelected = [](const QixCrosshairActionDetails&) {};
    p.onTradeLineTap = [](const QixTradeLineTapDetails&) {};
    p.onTradeLineRemoveRequested = [](const QixTradeLineRemoveDetails&) {};
    p.onTradeLineChanged = [](const QixTradeLineChangeDetails&) {};
    p.onPriceAlertLineChanged = [](const QixPriceAlertLineChangeDetails&) {};
    p.onPriceAlertLineRemoveRequested = [](const QixPriceAlertLineRemoveDetails&) {};
    QixTradeLine entry;
    entry.price = 100;
    entry.kind = QixTradeLineType::entry;
    entry.color = 0xFF38BDF8;
    QixTradeLine tp;
    tp.price = 106;
    tp.kind = QixTradeLineType::takeProfit;
    tp.color = 0xFF22C55E;
    tp.draggable = true;
    p.tradeLines = {entry, tp};
    p.priceAlertLines = {{"a1", 94}};
    rig.make(p, {1000, 640});
    ASSERT_NE(rig.chart->mapper(), nullptr);

    // Hover the alert line, then put the crosshair on the main pane and open the action menu.
    QTest::mouseMove(rig.chart, QPoint(300, int(rig.yOf(94))));
    rig.settle();
    QImage hover = rig.grab();
    savePng(hover, "chart_widget_alert_hover");
    const QPoint cross(400, int(rig.yOf(103)));
    QTest::mouseMove(rig.chart, cross);
    rig.settle();
    ASSERT_NE(rig.chart->crosshairActionButton(), nullptr);
    ASSERT_TRUE(rig.chart->crosshairActionButton()->isVisible());
    QTest::mouseClick(rig.chart->crosshairActionButton(), Qt::LeftButton);
    rig.settle();
    ASSERT_TRUE(rig.chart->isCrosshairActionMenuOpen());
    const QImage demo = rig.window.grab().toImage();
    savePng(demo, "chart_widget_demo");
    EXPECT_FALSE(demo.isNull());
}

TEST(ChartWidgetRender, LeftAxisToPng)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base(200);
    p.style.priceAxisAlignment = PriceAxisAlignment::left;
    p.indicators = {createIndicator("VOL")};
    QixTradeLine tp;
    tp.price = 104;
    tp.kind = QixTradeLineType::takeProfit;
    tp.color = 0xFF22C55E;
    tp.draggable = true;
    p.tradeLines = {tp};
    rig.make(p, {900, 500});
    rig.controller.showCrosshair(QPointF(400, 200), 150, 200);
    rig.settle();
    const QImage img = rig.grab();
    savePng(img, "chart_widget_left_axis");
    // The strip on the left holds the axis texts: it is not the plain background everywhere.
    const int axis = int(rig.chart->currentAxisWidth());
    EXPECT_GT(axis, 0);
    EXPECT_LT(countColor(img, 0xFF131722, QRect(0, 40, axis - 4, 300), 12), (axis - 4) * 300);
}

// In the free space right of the latest candle the crosshair keeps its bar and the time label runs on.
TEST(ChartWidgetRender, CrosshairPastTheLastCandle)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base(120);
    rig.make(p, {900, 500});
    const auto m = rig.chart->mapper();
    ASSERT_NE(m, nullptr);
    const double lastRight = m->indexToScreenX(120);
    const QPoint past(int(lastRight + 5.5 * rig.controller.candleWidth()), int(rig.yOf(p.data.last().close)));
    ASSERT_LT(past.x(), int(m->chartContentWidth()));
    QTest::mouseMove(rig.chart, past);
    rig.settle();
    ASSERT_TRUE(rig.controller.crosshairIndex());
    EXPECT_GT(*rig.controller.crosshairIndex(), 120);
    const QImage img = rig.grab();
    savePng(img, "chart_widget_crosshair_past_end");
    // The time label (a black box in the bottom strip) follows the pointer there.
    const int strip = int(m->chartContentHeight());
    EXPECT_GT(countColor(img, 0xFF000000, QRect(past.x() - 10, strip + 2, 20, 16), 0), 40);
}
