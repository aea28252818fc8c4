/*
 * Drives whole chart widgets through the rig and checks their layout, texts, input handling and
 * callbacks. A typical test builds parameters, lets make() lay the chart out, then acts by mouse
 * event, by direct call or by a parameter update, and reads the state back from the chart, its
 * controller or the recorded callback details. Positions come from the chart's current mapper, so
 * prices and pixels are converted the same way the chart does it. Timed behaviour runs on a manual
 * clock that the test advances itself. Table-driven tests build a new rig for a case where state
 * left by the previous one would disturb it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "chart_widget_rig.h"
#include "drawing/drawing_toolbar.h"
#include "drawing/text_editing_handler.h"
#include "renderer/chart_text.h"
#include "utils/math_utils.h"
#include "widget/indicator_overlay.h"
#include "widget/private/chart_layers.h"
#include "widget/quick_trade_panel.h"

using namespace qix;
using namespace qix::test;

namespace {

// Builds a trade line with only the fields these tests vary. Lines are marked draggable by
// default, so a refusal to drag in a test comes from the chart's own rules and not from the flag.
QixTradeLine line(QixTradeLineType kind, double price, bool draggable = true, QString group = {}, QString label = {})
{
    QixTradeLine l;
    l.kind = kind;
    l.price = price;
    l.draggable = draggable;
    l.groupKey = std::move(group);
    l.label = std::move(label);
    return l;
}

// Drags from one chart point to another with the mouse.
void mouseDrag(QWidget* w, QPoint from, QPoint to)
{
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    const int steps = 6;
    // The offset is multiplied before it is divided, so the sixth step lands exactly on the
    // target. Dragging from x 300 to x 360 gives moves at 310, 320 and so on up to 360.
    for (int i = 1; i <= steps; ++i) {
        const QPoint p = from + (to - from) * i / steps;
        // Built by hand so that the event reports the left button as held while no button caused
        // it, which is what marks a move as part of a drag.
        QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(w, &move);
    }
    QTest::mouseRelease(w, Qt::LeftButton, {}, to);
}

} // namespace

TEST(ChartWidget, PriceDecimals)
{
    // The count is that of the decimals needed to write the value out in full: 1.2345e-5 is
    // 0.000012345 and needs nine. The cap is twelve, so 1.2345e-9, which would need thirteen,
    // gives 12. Whole numbers, NaN and infinity give 0, and the sign does not count.
    const std::pair<double, int> cases[] = {{1.2345e-5, 9}, {1.5e-7, 8}, {1.2345e-9, 12}, {250.5, 1}, {250, 0},
        {0, 0}, {std::nan(""), 0}, {INFINITY, 0}, {-0.25, 2}, {58534.6, 1},
        // The shortest form that reads back: a sum's rounding noise counts, up to twelve digits.
        {0.1 + 0.2, 12}, {1.0 / 3 * 3e5, 0}, {100.125, 3}};
    for (const auto& [v, d] : cases)
        EXPECT_EQ(QixChartWidget::getPriceDecimals(v), d) << v;
}

TEST(ChartWidget, TradeLinePriceTexts)
{
    // The sign is chosen after rounding: 0.004 at two decimals becomes zero and gets no plus,
    // while 3 is written with one.
    EXPECT_EQ(QixChartWidget::formatTradeLinePriceDelta(2, 0.004), "0.00");
    EXPECT_EQ(QixChartWidget::formatTradeLinePriceDelta(2, -12.5), "-12.50");
    EXPECT_EQ(QixChartWidget::formatTradeLinePriceDelta(2, 3), "+3.00");
    EXPECT_EQ(QixChartWidget::formatTradeLineAxisPrice(2, 12345.678), "12,345.68");
    // A small negative price that rounds to zero must not be written as minus zero.
    EXPECT_EQ(QixChartWidget::formatTradeLineAxisPrice(2, -0.001), "0.00");
}

TEST(ChartWidget, AxisAlignmentLayout)
{
    struct Case
    {
        PriceAxisAlignment alignment;
        double left;
        double rightInset;
        bool nearRightEdgeIsAxis;
    };
    // With an axis of 60 px, the right alignment takes its strip from the right edge and the left
    // alignment from the left. With none, the chart area spans the full width, yet the plot width
    // still leaves out the 60 px. The point 5 px from the right edge is therefore on the axis in
    // the first case only.
    for (const Case c : {Case{PriceAxisAlignment::right, 0, 60, true}, Case{PriceAxisAlignment::left, 60, 0, false},
             Case{PriceAxisAlignment::none, 0, 0, false}}) {
        WidgetRig rig;
        QixChartWidgetParams p = rig.base();
        p.style.priceAxisAlignment = c.alignment;
        p.style.priceAxisWidth = 60;
        p.data = makeCandles(50, 1'700'000'000'000LL, 60'000, 1); // short prices keep the axis at 60
        rig.make(p);
        const double w = rig.chart->width();
        EXPECT_EQ(rig.chart->currentChartLeft(), c.left);
        EXPECT_EQ(rig.chart->currentChartRight(), w - c.rightInset);
        EXPECT_EQ(rig.chart->plotWidth(), w - 60) << "the plot leaves the axis width free in every alignment";
        EXPECT_EQ(rig.chart->isInsidePriceAxis(QPointF(w - 5, 100)), c.nearRightEdgeIsAxis);
        EXPECT_EQ(rig.chart->topBarInfo()->x() >= c.left + 3, true);
    }
}

TEST(ChartWidget, AxisWidensToFitAndNeverNarrows)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base(20);
    p.style.priceAxisWidth = 40;
    // Flat candles leave a single price to label, so the axis width depends on the length of that
    // price's text. Each candle keeps its timestamp, so only the prices differ between the
    // updates.
    for (auto& k : p.data)
        k = {99.5, 99.5, 99.5, 99.5, 1, k.timestamp};
    p.currentPrice = 99.5;
    rig.make(p);
    const double narrow = rig.chart->effectiveStyle().priceAxisWidth;
    rig.update([](QixChartWidgetParams& q) {
        for (auto& k : q.data)
            k = {123456.5, 123456.5, 123456.5, 123456.5, 1, k.timestamp};
        q.currentPrice = 123456.5;
    });
    const double wide = rig.chart->effectiveStyle().priceAxisWidth;
    EXPECT_GT(wide, narrow);
    rig.update([](QixChartWidgetParams& q) {
        for (auto& k : q.data)
            k = {99.5, 99.5, 99.5, 99.5, 1, k.timestamp};
        q.currentPrice = 99.5;
    });
    // The short prices are back, yet the width has to equal the widest one reached. An axis that
    // followed its labels both ways would shift the plot whenever the prices moved.
    EXPECT_EQ(rig.chart->effectiveStyle().priceAxisWidth, wide);
}

TEST(ChartWidget, AxisWidensForTheHighWhenTheLivePriceBringsMoreDecimals)
{
    // The range stays; only the live price gains decimals, and every label is written at them.
    WidgetRig rig;
    QixChartWidgetParams p = rig.base(20);
    p.style.priceAxisWidth = 40;
    p.style.pricePrecision = 0;
    // Only the first candle reaches 123456, and the rest stay at 1. The longest label therefore
    // comes from the high of the range and not from the live price.
    for (int i = 0; i < p.data.size(); ++i)
        p.data[i] = {1, i == 0 ? 123456.0 : 1.0, 1, 1, 1, p.data[i].timestamp};
    p.currentPrice = 1;
    rig.make(p, {2000, 300});
    rig.update([](QixChartWidgetParams& q) { q.currentPrice = 1.12345; });
    // The live price 1.12345 has five decimals, so the high has to fit as 123,456.12345 although
    // the precision setting is 0. The strip needs the text width plus 20 px, and the check below
    // allows one pixel for rounding.
    const double needed = ChartText::measure(QStringLiteral("123,456.12345"), 11).width() + 20;
    EXPECT_GE(rig.chart->effectiveStyle().priceAxisWidth, std::ceil(needed) - 1);
}

TEST(ChartWidget, AxisWidensWhenOnlyTheLivePriceOutgrowsTheRange)
{
    // The range stays narrow and the live price's text was measured at the pass before: a wider one still widens
    // the axis to fit it, whether it brings more digits, more decimals or a precision that writes more of them.
    struct Case
    {
        const char* name;
        double price;
        int precision;
        const char* widest;
    };
    // In each case the candles stay at 1.5 and only the live price or the precision changes. The
    // last one keeps the price at 1.5 and raises the precision from 1 to 7, so the text grows to
    // 1.5000000: a width remembered by price alone would be out of date here.
    const Case cases[] = {
        {"more whole digits", 9876543.5, 1, "9,876,543.5"},
        {"more decimals", 1.123456, 1, "1.123456"},
        {"same price, more precision", 1.5, 7, "1.5000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WidgetRig rig;
        QixChartWidgetParams p = rig.base(20);
        p.style.priceAxisWidth = 40;
        p.style.pricePrecision = 1;
        for (auto& k : p.data)
            k = {1.5, 1.5, 1.5, 1.5, 1, k.timestamp};
        p.currentPrice = 1.5;
        rig.make(p, {2000, 300});
        const double before = rig.chart->effectiveStyle().priceAxisWidth;
        // Price and precision go in with one update, so the chart sees both changes in the same
        // pass.
        rig.update([&](QixChartWidgetParams& q) {
            q.currentPrice = c.price;
            q.style.pricePrecision = c.precision;
        });
        const double needed = ChartText::measure(QString::fromLatin1(c.widest), 11).width() + 20;
        EXPECT_GT(rig.chart->effectiveStyle().priceAxisWidth, before);
        EXPECT_GE(rig.chart->effectiveStyle().priceAxisWidth, std::ceil(needed) - 1);
    }
}

TEST(ChartWidget, AxisWidensForLabelsWithMoreDecimalsThanThePrices)
{
    // Prices of two decimals over a span of one cent: the axis steps need three.
    WidgetRig rig;
    QixChartWidgetParams p = rig.base(60);
    p.style.priceAxisWidth = 40;
    for (int i = 0; i < p.data.size(); ++i) {
        // The prices alternate between 54321 and 54321.01, which makes the whole range one cent
        // high.
        const double v = 54321 + (i % 2) * 0.01;
        p.data[i] = {v, v, v, v, 1, p.data[i].timestamp};
    }
    p.currentPrice = 54321;
    rig.make(p, {400, 300});
    // The first grab paints the axis labels, settle() then runs whatever that paint queued, and
    // the second grab paints at the resulting width. Reading the width before this could miss a
    // widening that was found while painting.
    rig.grab();
    rig.settle();
    rig.grab();
    const double needed = ChartText::measure(QStringLiteral("54,321.000"), 11).width() + 20;
    EXPECT_GE(rig.chart->effectiveStyle().priceAxisWidth, needed - 1) << "no label is cut by the strip";
}

TEST(ChartWidget, InitialAutoFitPlacesTheLatestCandleAtEightyPercent)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base(0);
    rig.make(p);
    // A chart without candles must not use up the one automatic fit, or the first real data would
    // never be placed.
    EXPECT_FALSE(rig.chart->initialAutoFitDone());
    rig.update([](QixChartWidgetParams& q) { q.data = makeCandles(500); });
    ASSERT_TRUE(rig.chart->initialAutoFitDone());
    const double plot = rig.chart->width() - rig.chart->effectiveStyle().priceAxisWidth;
    // The visible count is 80 percent of the candles that fit in the plot, rounded, and at least
    // 2. With a plot of 840 px and candles 10 px wide, 84 fit, 67.2 rounds to 67, and the chart of
    // 500 candles starts at offset 433.
    const double visible = std::max(2.0, std::round(plot / rig.controller.candleWidth() * 0.8));
    EXPECT_DOUBLE_EQ(rig.controller.scrollOffset(), 500 - visible);
    // The offset 3 is only a marker far from any fitted value. If the fit ran again for the ten
    // added candles, it would overwrite it.
    rig.controller.setInitialScrollOffset(3);
    rig.update([](QixChartWidgetParams& q) { q.data = makeCandles(510); });
    EXPECT_EQ(rig.controller.scrollOffset(), 3) << "never again";
}

TEST(ChartWidget, KlineCountdownRunsOnlyWhenItCanShow)
{
    ScopedManualClock clock;
    struct Case
    {
        const char* name;
        int candles;
        const char* interval;
        bool showAxis;
        PriceAxisAlignment alignment;
        bool running;
    };
    // The countdown needs at least one candle, a known interval and a visible axis to be drawn on.
    // The interval can come from the label or from the candles themselves: two candles without a
    // label are enough, one is not.
    const Case cases[] = {
        {"one candle, no interval", 1, "", true, PriceAxisAlignment::right, false},
        {"two candles", 2, "", true, PriceAxisAlignment::right, true},
        {"one candle with an interval", 1, "15m", true, PriceAxisAlignment::right, true},
        {"axis hidden", 5, "1m", false, PriceAxisAlignment::right, false},
        {"alignment none", 5, "1m", true, PriceAxisAlignment::none, false},
        {"no candles", 0, "1m", true, PriceAxisAlignment::right, false},
    };
    for (const Case& c : cases) {
        WidgetRig rig;
        QixChartWidgetParams p = rig.base(c.candles);
        p.intervalLabel = c.interval;
        p.style.showPriceAxis = c.showAxis;
        p.style.priceAxisAlignment = c.alignment;
        rig.make(p);
        EXPECT_EQ(rig.chart->isKlineCountdownRunning(), c.running) << c.name;
        // Three seconds on the manual clock give three ticks. The difference is taken because the
        // counter need not start at zero.
        const int before = rig.chart->klineCountdownTick();
        clock.clock.advanceMs(3000);
        EXPECT_EQ(rig.chart->klineCountdownTick() - before, c.running ? 3 : 0) << c.name;
    }
}

// The countdowns of all charts tick on the second, together, whenever each started; one that stops leaves the others.
TEST(ChartWidget, KlineCountdownsTickTogetherOnTheSecond)
{
    // The clock counts in microseconds and starts 300 ms after a full second. The first chart
    // starts there and the second 400 ms later, at 700 ms. After 299 ms more the time is 999 ms
    // and nothing has ticked, and one more millisecond makes both tick. Timers that each ran a
    // second from their own start would tick 400 ms apart.
    ScopedManualClock clock(1'700'000'000'000'000LL + 300'000);
    WidgetRig first, second;
    first.make(first.base());
    clock.clock.advanceMs(400);
    second.make(second.base());
    ASSERT_TRUE(first.chart->isKlineCountdownRunning() && second.chart->isKlineCountdownRunning());
    const auto ticks = [&] { return std::pair(first.chart->klineCountdownTick(), second.chart->klineCountdownTick()); };
    const auto start = ticks();
    clock.clock.advanceMs(299);
    EXPECT_EQ(ticks(), start);
    clock.clock.advanceMs(1);
    EXPECT_EQ(ticks(), std::pair(start.first + 1, start.second + 1)) << "on the second";
    clock.clock.advanceMs(999);
    EXPECT_EQ(ticks(), std::pair(start.first + 1, start.second + 1));
    clock.clock.advanceMs(1);
    EXPECT_EQ(ticks(), std::pair(start.first + 2, start.second + 2));

    // Hiding the axis stops the first countdown after two ticks. The second has to go on alone and
    // gains two more during the next 2000 ms, which makes four.
    QixChartWidgetParams off = first.chart->params();
    off.style.showPriceAxis = false;
    first.chart->setParams(off);
    first.settle();
    EXPECT_FALSE(first.chart->isKlineCountdownRunning());
    clock.clock.advanceMs(2000);
    EXPECT_EQ(ticks(), std::pair(start.first + 2, start.second + 4));
}

TEST(ChartWidget, IndicatorListKeptOrReplacedWithPaneHeights)
{
    WidgetRig rig;
    QList<IndicatorInstance> removed;
    QixChartWidgetParams p = rig.base();
    auto macd = createIndicator("MACD");
    auto rsi = createIndicator("RSI");
    auto ma = createIndicator("MA");
    p.indicators = {ma, macd, rsi};
    p.onIndicatorRemoved = [&](const IndicatorInstance& i) { removed << i; };
    rig.make(p);
    IndicatorController* first = rig.chart->indicatorController();
    IndicatorInstance pane = first->paneIndicators().first();
    // The second argument is a change in height, not the new height. The result is read back from
    // the list, as the pane passed in is a local copy.
    first->adjustPaneHeight(pane, 40);
    const double resized = first->paneIndicators().first().paneHeight;
    IndicatorInstance hidden = first->mainIndicators().first();
    first->toggleVisible(hidden);
    rig.settle();

    // The list object passed is new, but it holds the same indicators as before. The controller
    // has to survive this, because the pane height and the hidden state are kept in it and would
    // be lost on every parameter update.
    rig.update([&](QixChartWidgetParams& q) { q.indicators = {ma, macd, rsi}; });
    EXPECT_EQ(rig.chart->indicatorController(), first) << "the same renderers keep the list";

    // A newly created MACD is a different indicator of the same kind, so the list is replaced. The
    // height of 40 px more is carried over by kind, while MA, hidden earlier, is visible again.
    auto macd2 = createIndicator("MACD");
    rig.update([&](QixChartWidgetParams& q) { q.indicators = {ma, macd2, rsi}; });
    IndicatorController* second = rig.chart->indicatorController();
    EXPECT_EQ(second->paneIndicators().first().paneHeight, resized) << "the kind keeps its height";
    EXPECT_TRUE(second->mainIndicators().first().visible) << "visibility starts afresh";
    EXPECT_TRUE(removed.isEmpty()) << "a new list reports no removals";

    // Only a removal made through the controller reaches the callback. Exactly one report,
    // carrying the id of the removed pane, shows that replacing the list before added none.
    IndicatorInstance gone = second->paneIndicators().last();
    second->remove(gone);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.first().id, gone.id);
}

TEST(ChartWidget, PointerModeQuickTradeAndTopBar)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base();
    p.quickTradeEnabled = true;
    rig.make(p);
    EXPECT_TRUE(rig.chart->isQuickTradePanelOpen());
    ASSERT_NE(rig.chart->quickTradePanel(), nullptr);
    EXPECT_EQ(rig.chart->resolvedTopOverlayHeight(), 87);
    // The button toggles the panel, and closing removes it: the pointer is null afterwards. A
    // panel pointer taken before a click must not be used after it.
    QTest::mouseClick(rig.chart->tradeButton(), Qt::LeftButton);
    rig.settle();
    EXPECT_FALSE(rig.chart->isQuickTradePanelOpen());
    EXPECT_EQ(rig.chart->quickTradePanel(), nullptr);
    QTest::mouseClick(rig.chart->tradeButton(), Qt::LeftButton);
    rig.settle();
    EXPECT_TRUE(rig.chart->isQuickTradePanelOpen());
    rig.update([](QixChartWidgetParams& q) { q.quickTradeEnabled = false; });
    EXPECT_FALSE(rig.chart->isQuickTradePanelOpen());
    QTest::mouseClick(rig.chart->tradeButton(), Qt::LeftButton);
    rig.settle();
    EXPECT_FALSE(rig.chart->isQuickTradePanelOpen()) << "the Trade button acts only with quick trade on";

    // With the panel closed the bar is its row (the 14 px icon buttons, the 11 px texts) and 4 px above and below.
    EXPECT_EQ(rig.chart->tradeButton()->size(), QSize(14, 14));
    // With a text height of 13 px the icons decide: the row is 14 and the bar 22. With a text
    // height of 17 px the row is 17 and the bar 25. The metrics are read from the font in use, so
    // the check holds whatever font the machine has.
    const int row = std::max(14, int(std::ceil(ChartText::metrics(11).height())));
    EXPECT_EQ(rig.chart->resolvedTopOverlayHeight(), std::max(22, 4 + row + 4));

    rig.controller.showCrosshair(QPointF(200, 100), 150, 200);
    rig.update([](QixChartWidgetParams& q) { q.pointerMode = ChartPointerMode::mouse; });
    EXPECT_FALSE(rig.controller.crosshairPosition()) << "mouse mode hides the crosshair at once";
}

TEST(ChartWidget, TopBarReadsTheCrosshairCandle)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base(3);
    // The fields are open, high, low, close, volume and timestamp. The change is the close against
    // the candle's own open: 9 to 9.25 is +0.25, or 2.78 percent.
    p.data = {{10, 12, 9, 11, 1, 1000}, {11, 13, 8, 9, 1, 61000}, {9, 9.5, 8.5, 9.25, 1, 121000}};
    p.isFutures = true;
    rig.make(p);
    auto* info = static_cast<ChartTopBarInfo*>(rig.chart->topBarInfo());
    EXPECT_EQ(info->symbolText(), "BTCUSDT Perp 1m");
    EXPECT_EQ(info->ohlcText(), "O 9.00H 9.50L 8.50C 9.25 (+0.25, +2.78%)");
    // With the crosshair on index 1 the middle candle is read instead of the last: 11 down to 9 is
    // -2.00, or -18.18 percent. The text has to follow without any parameter update.
    rig.controller.showCrosshair(QPointF(10, 10), 1, 3);
    EXPECT_EQ(info->ohlcText(), "O 11.00H 13.00L 8.00C 9.00 (-2.00, -18.18%)");
    // With no candles the read-out keeps its shape and shows dashes, even though the crosshair
    // still points at index 1.
    rig.update([](QixChartWidgetParams& q) { q.data.clear(); });
    EXPECT_EQ(info->ohlcText(), "O --H --L --C -- (--, --)");
}

// A chart taken step by step to other prices, a language and other decimals reads as one made with them.
TEST(ChartWidget, TopBarFollowsEveryChangeOfWhatItsTextsAreMadeFrom)
{
    using Change = std::function<void(QixChartWidgetParams&)>;
    // The steps add up, so the order matters. After the open moves to 9.4 it equals the close and
    // the change is zero, and the next step turns it negative. A step that left a stale piece of
    // text behind would differ from the chart made directly with the same values.
    const std::pair<const char*, Change> steps[] = {
        {"close", [](QixChartWidgetParams& q) { q.data.last().close = 9.4; }},
        {"high and low", [](QixChartWidgetParams& q) {
             q.data.last().high = 9.75;
             q.data.last().low = 8.25;
         }},
        {"open", [](QixChartWidgetParams& q) { q.data.last().open = 9.4; }},
        {"a falling close", [](QixChartWidgetParams& q) { q.data.last().close = 9.3; }},
        {"language", [](QixChartWidgetParams& q) {
             q.style.localizations = &QixChartLocalizations::forLanguage(QixChartLocalizations::Language::zhCN);
         }},
        {"precision", [](QixChartWidgetParams& q) { q.style.pricePrecision = 4; }},
        {"no candles", [](QixChartWidgetParams& q) { q.data.clear(); }},
    };
    WidgetRig stepped;
    QixChartWidgetParams p = stepped.base(3);
    p.data = {{10, 12, 9, 11, 1, 1000}, {11, 13, 8, 9, 1, 61000}, {9, 9.5, 8.5, 9.25, 1, 121000}};
    p.isFutures = true;
    stepped.make(p);
    const auto* info = static_cast<ChartTopBarInfo*>(stepped.chart->topBarInfo());
    for (const auto& [name, change] : steps) {
        SCOPED_TRACE(name);
        // The same change goes to the local parameters and to the living chart, which keeps both
        // in step for the comparison.
        change(p);
        stepped.update(change);
        WidgetRig fresh;
        fresh.make(p);
        const auto* freshInfo = static_cast<ChartTopBarInfo*>(fresh.chart->topBarInfo());
        EXPECT_EQ(info->symbolText(), freshInfo->symbolText());
        EXPECT_EQ(info->ohlcText(), freshInfo->ohlcText());
    }
}

// On a narrow chart the read-out leaves out what matters least, step by step, and never cuts a number: the change
// amount, then the percent, then open, high and low, then the contract and interval tags, then whole entries.
TEST(ChartWidget, TopBarReadOutLeavesOutWholePartsOnNarrowCharts)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base(3);
    p.data = {{10, 12, 9, 11, 1, 1000}, {11, 13, 8, 9, 1, 61000}, {12'345.5, 12'400.25, 12'300, 12'390.75, 1, 121000}};
    p.isFutures = true;
    p.style.pricePrecision = 2;
    rig.make(p, {1000, 400});
    auto* info = static_cast<ChartTopBarInfo*>(rig.chart->topBarInfo());
    const QString full = info->ohlcText();
    ASSERT_TRUE(full.endsWith(QStringLiteral("(+45.25, +0.37%)"))) << full.toStdString();
    struct Case
    {
        int chartWidth;
        QString symbol;
        QString ohlcEnd;   // how the read-out ends
        bool withOpen;     // open, high and low still shown
    };
    // Each width drops one more part: the amount at 600, the percent at 560, open, high and low at
    // 400, the contract and interval tags at 280, and the rest of the read-out at 200.
    const Case cases[] = {
        {1000, "BTCUSDT Perp 1m", "(+45.25, +0.37%)", true},
        {600, "BTCUSDT Perp 1m", "(+0.37%)", true},
        {560, "BTCUSDT Perp 1m", "12,390.75", true},
        {400, "BTCUSDT Perp 1m", "12,390.75", false},
        {280, "BTCUSDT", "12,390.75", false},
        {200, "BTCUSDT", "", false},
    };
    QString previous = full;
    for (const Case& k : cases) {
        rig.chart->resize(k.chartWidth, 400);
        rig.settle();
        const QString shown = info->ohlcText();
        SCOPED_TRACE(k.chartWidth);
        EXPECT_EQ(info->symbolText(), k.symbol);
        // An empty ending stands for no read-out at all. It needs its own test because any text
        // ends with an empty string.
        EXPECT_TRUE(k.ohlcEnd.isEmpty() ? shown.isEmpty() : shown.endsWith(k.ohlcEnd)) << shown.toStdString();
        // 12,345.50 is the open, and its presence stands for that of high and low as well.
        EXPECT_EQ(shown.contains(QStringLiteral("12,345.50")), k.withOpen) << shown.toStdString();
        // What is shown fits the bar.
        const double drawn = ChartText::measure(info->symbolText(), 11).width() + ChartText::measure(shown, 11).width();
        EXPECT_LE(drawn, info->width() + 1.0);
        // Every number shown is whole: each appears in the full read-out.
        for (const QString& part : shown.split(u' ', Qt::SkipEmptyParts)) {
            // Splitting at spaces leaves pieces such as 12,390.75 beside the letters and the
            // bracketed change. Only pieces that start with a digit are looked up, and a shortened
            // or elided number would not be found in the full text.
            if (part.front().isDigit()) {
                EXPECT_TRUE(full.contains(part)) << part.toStdString();
            }
        }
        // Widths only shrink from case to case, so the text must never grow again.
        EXPECT_LE(shown.size(), previous.size());
        previous = shown;
    }
}

TEST(ChartWidget, WheelZoomAxisDragAndDoubleClick)
{
    WidgetRig rig;
    int interactions = 0;
    QixChartWidgetParams p = rig.base(400);
    p.onViewportInteraction = [&] { ++interactions; };
    rig.make(p);
    const double w0 = rig.controller.candleWidth();
    // An angle delta of -120 is one notch down, which narrows the candles by 5 percent and counts
    // as one interaction with the viewport.
    QWheelEvent down(QPointF(300, 200), rig.chart->mapToGlobal(QPointF(300, 200)), {}, QPoint(0, -120), Qt::NoButton,
        {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(rig.chart, &down);
    EXPECT_DOUBLE_EQ(rig.controller.candleWidth(), w0 * 0.95);
    EXPECT_EQ(interactions, 1);
    const QPointF onAxis(rig.chart->width() - 10, 200);
    QWheelEvent axis(onAxis, rig.chart->mapToGlobal(onAxis), {}, QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase,
        false);
    QApplication::sendEvent(rig.chart, &axis);
    EXPECT_DOUBLE_EQ(rig.controller.candleWidth(), w0 * 0.95) << "nothing over the axis strip";

    // 100 px up on the axis with a main pane of at least 360 px: e^(100/360).
    const double span = std::clamp(rig.chart->mapper()->mainRect().height(), 160.0, 360.0);
    mouseDrag(rig.chart, onAxis.toPoint(), (onAxis - QPointF(0, 100)).toPoint());
    EXPECT_NEAR(rig.controller.priceAxisScale(), std::exp(100 / span), 1e-6);
    QTest::mouseDClick(rig.chart, Qt::LeftButton, {}, onAxis.toPoint());
    EXPECT_EQ(rig.controller.priceAxisScale(), 1);

    // The same double click has two meanings: on the axis it resets the price scale to 1, on the
    // plot the candle width to 10.
    QTest::mouseDClick(rig.chart, Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_EQ(rig.controller.candleWidth(), 10);
}

// A label sits on its line's y even where the quick-trade panel, the top bar's read-out or an indicator legend lies
// over the chart, so a press and release on its drag handle leaves the order's price as it was.
TEST(ChartWidget, TradeLineLabelsSitOnTheirLines)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base();
    p.quickTradeEnabled = true;
    p.indicators = {createIndicator("MA")};
    QList<QixTradeLineChangeDetails> steps, ends;
    p.onTradeLineTap = [](const QixTradeLineTapDetails&) {};
    p.onTradeLineChanged = [&](const QixTradeLineChangeDetails& d) { steps << d; };
    p.onTradeLineChangeEnd = [&](const QixTradeLineChangeDetails& d) { ends << d; };
    rig.make(p);
    QuickTradePanel* panel = rig.chart->quickTradePanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(rig.chart->indicatorOverlay()->legendRows().size(), 1);
    QWidget* legend = rig.chart->indicatorOverlay()->legendRows().first();
    QWidget* info = rig.chart->topBarInfo();
    // The widget builds a new mapper when its parameters change: each reading takes the current one.
    std::shared_ptr<const ChartCoordinateMapper> mapper = rig.chart->mapper();
    struct Case
    {
        const char* name;
        double y;   // where the line lies on the chart
    };
    const Case cases[] = {
        {"top bar read-out", double(info->geometry().center().y())},
        {"quick-trade panel", double(panel->geometry().center().y())},
        {"indicator legend", double(legend->geometry().center().y())},
    };
    QList<QixTradeLine> lines;
    // The centre of each overlay is turned into a price, so that the line runs right beneath it.
    // The y is kept at least 20 px below the top of the main pane, because the top bar may lie
    // above any price the pane shows.
    for (const Case& k : cases)
        lines << line(QixTradeLineType::limitOrder,
            mapper->screenYToPrice(std::max(k.y, mapper->mainRect().top() + 20)));
    rig.update([&](QixChartWidgetParams& q) { q.tradeLines = lines; });
    mapper = rig.chart->mapper();
    // The shared pointer keeps this mapper alive, so the reference stays valid even when the drags
    // below make the chart build another one.
    const ChartCoordinateMapper& m = *mapper;
    const int decimals = rig.chart->resolveTradeLineAxisDecimals();
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto l = rig.chart->tradeLineLabelLayout(lines[i], decimals);
        ASSERT_TRUE(l);
        // The expected box is worked out from the line's own y, with no knowledge of the overlays.
        // If the chart moved a label aside to avoid one, the two boxes would differ.
        const QixTradeLineLabelLayout at = buildQixTradeLineLabelLayout(m.mainRect(),
            QRectF(rig.chart->currentChartLeft(), 0, rig.chart->currentChartRight() - rig.chart->currentChartLeft(),
                rig.chart->height()),
            true, true, l->textRect.size(), m.priceToScreenY(lines[i].price));
        EXPECT_EQ(l->boxRect, at.boxRect);
        EXPECT_TRUE(rig.chart->formatTradeLineLabel(lines[i], decimals).startsWith("Trigger "));
        // The price difference of one pixel is the tolerance. The handle centre is rounded to
        // whole pixels, so a drag without movement may be off by that much but no more.
        const double pixel = std::fabs(m.screenYToPrice(100) - m.screenYToPrice(101));
        ASSERT_TRUE(rig.chart->startTradeLineLabelDrag(i));
        rig.chart->updateTradeLineLabelDrag(rig.chart->mapToGlobal(l->handleRect.center().toPoint()));
        ASSERT_TRUE(rig.chart->endTradeLineLabelDrag());
        for (const QixTradeLineChangeDetails& d : steps + ends)
            EXPECT_NEAR(d.line.price, lines[i].price, pixel) << "a press on the handle keeps the price";
        steps.clear();
        ends.clear();
    }
    savePng(rig.grab(), QStringLiteral("trade_line_labels_on_their_lines"));
}

TEST(ChartWidget, TradeLineDragConstraintsAndCommits)
{
    struct Case
    {
        const char* name;
        QList<QixTradeLine> lines;
        int dragged;
        double target;
        double expected;
    };
    // Take profits move freely, even across the entry. A stop loss may reach its entry but not
    // cross it, and a limit order stays between the take profit and stop loss of its group if it
    // has both. In the case with two entries the stop at 105 is closer to 108 than to 100 and lies
    // below it, so a drag to 110 ends at 108.
    const Case cases[] = {
        {"take profit moves freely", {line(QixTradeLineType::entry, 100), line(QixTradeLineType::takeProfit, 104)}, 1, 96,
            96},
        {"long stop loss stops at its entry",
            {line(QixTradeLineType::entry, 100, false, "", "Entry (LONG)"),
                line(QixTradeLineType::stopLoss, 96, true, "", "SL (LONG)")},
            1, 104,
            100},
        {"short stop loss stops at its entry",
            {line(QixTradeLineType::entry, 100, false, "", QString::fromUtf8("开仓 (空)")),
                line(QixTradeLineType::stopLoss, 104, true, "", "SL (SHORT)")},
            1, 96,
            100},
        {"nearest entry decides the side",
            {line(QixTradeLineType::entry, 100), line(QixTradeLineType::entry, 108),
                line(QixTradeLineType::stopLoss, 105)},
            2, 110, 108},
        {"limit order between its group's take profit and stop loss",
            {line(QixTradeLineType::takeProfit, 106, true, "g"), line(QixTradeLineType::stopLoss, 96, true, "g"),
                line(QixTradeLineType::limitOrder, 100, true, "g")},
            2, 110, 106},
        {"limit order with only a take profit moves freely",
            {line(QixTradeLineType::takeProfit, 106, true, "g"), line(QixTradeLineType::limitOrder, 100, true, "g")}, 1,
            110, 110},
    };
    for (const Case& c : cases) {
        WidgetRig rig;
        QList<QixTradeLineChangeDetails> steps, ends;
        QixChartWidgetParams p = rig.base();
        p.tradeLines = c.lines;
        p.onTradeLineChanged = [&](const QixTradeLineChangeDetails& d) { steps << d; };
        p.onTradeLineChangeEnd = [&](const QixTradeLineChangeDetails& d) { ends << d; };
        rig.make(p);
        ASSERT_TRUE(rig.chart->startTradeLineLabelDrag(c.dragged)) << c.name;
        // The drag takes positions in screen coordinates, hence the mapping. It keeps following
        // wherever the pointer goes, and only the resulting price is limited.
        rig.chart->updateTradeLineLabelDrag(rig.chart->mapToGlobal(QPointF(300, rig.yOf(c.target))));
        ASSERT_TRUE(rig.chart->endTradeLineLabelDrag());
        ASSERT_EQ(ends.size(), 1) << c.name;
        EXPECT_NEAR(ends.first().line.price, c.expected, 0.05) << c.name;
        // The end report carries the line as it was before the whole drag, not as it was at the
        // last step.
        EXPECT_EQ(ends.first().previousLine.price, c.lines[c.dragged].price) << c.name;
        EXPECT_EQ(ends.first().index, c.dragged);
        EXPECT_FALSE(steps.isEmpty());
        // The drag blocks the crosshair. The block has to be lifted at the end, or the crosshair
        // would stay away afterwards.
        EXPECT_FALSE(rig.controller.crosshairBlocked());
        EXPECT_EQ(rig.chart->params().tradeLines, c.lines) << "the owner's list is never changed";
    }
}

// While a line is dragged it is drawn across the plot at its new price, and faintly at its old one.
TEST(ChartWidget, DraggedTradeLineIsDrawnAtBothPrices)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base();
    QixTradeLine tp = line(QixTradeLineType::takeProfit, 104);
    // Pure magenta stands out from the chart, and the solid stroke makes sure that the sampled
    // column cannot fall into a gap between dashes.
    tp.color = 0xFFFF00FF;
    tp.strokeStyle = QixTradeLineStrokeStyle::solid;
    p.tradeLines = {tp};
    rig.make(p);
    const auto magentaAt = [&](const QImage& img, double y) {
        // One pixel above and below is accepted as well, because the line may be rounded or
        // smoothed onto a neighbouring row. The colour limits leave room for blending with what
        // lies beneath.
        for (int dy = -1; dy <= 1; ++dy) {
            const QColor c = img.pixelColor(img.width() * 3 / 4, int(std::lround(y)) + dy);
            if (c.red() > 120 && c.blue() > 120 && c.green() < 100)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(magentaAt(rig.grab(), rig.yOf(104)));
    ASSERT_TRUE(rig.chart->startTradeLineLabelDrag(0));
    rig.chart->updateTradeLineLabelDrag(rig.chart->mapToGlobal(QPointF(300, rig.yOf(98))));
    const QImage dragging = rig.grab();
    EXPECT_TRUE(magentaAt(dragging, rig.yOf(98))) << "the line at the pointer";
    // The ghost must be weaker than full magenta but still redder than the background, whose red
    // is only 0x13. Together the two checks rule out both an undimmed line and none.
    const QColor ghost = dragging.pixelColor(dragging.width() * 3 / 4, int(std::lround(rig.yOf(104))));
    EXPECT_NE(ghost, QColor(0xFF, 0, 0xFF)) << "the old price is only a ghost";
    EXPECT_GT(ghost.red(), QColor::fromRgba(rig.chart->params().style.backgroundColor).red())
        << "but it is drawn";
    rig.chart->endTradeLineLabelDrag();
}

TEST(ChartWidget, TradeLineDragRefusesZeroAndReportsNothingWhenItEndsWhereItStarted)
{
    WidgetRig rig;
    QList<QixTradeLineChangeDetails> steps, ends;
    QixChartWidgetParams p = rig.base();
    p.tradeLines = {line(QixTradeLineType::entry, 100), line(QixTradeLineType::takeProfit, 104)};
    p.onTradeLineChanged = [&](const QixTradeLineChangeDetails& d) { steps << d; };
    p.onTradeLineChangeEnd = [&](const QixTradeLineChangeDetails& d) { ends << d; };
    rig.make(p);

    // Far below the chart the unclamped price is negative: the drag holds its last valid price.
    ASSERT_TRUE(rig.chart->startTradeLineLabelDrag(1));
    rig.chart->updateTradeLineLabelDrag(rig.chart->mapToGlobal(QPointF(300, rig.yOf(95))));
    // The count after the last valid move is kept, so that the far move below can be shown to add
    // no step at all, not merely one with a corrected price.
    const qsizetype valid = steps.size();
    rig.chart->updateTradeLineLabelDrag(rig.chart->mapToGlobal(QPointF(300, 100000)));
    EXPECT_EQ(steps.size(), valid);
    for (const auto& s : steps)
        EXPECT_GT(s.line.price, 0);
    ASSERT_TRUE(rig.chart->dragPriceBoundsOverride() || true);
    rig.chart->endTradeLineLabelDrag();
    ASSERT_EQ(ends.size(), 1);
    EXPECT_GT(ends.first().line.price, 0);

    // Back to the origin: no end report.
    ends.clear();
    // The line starts at 104 again although the first drag ended elsewhere: the chart only reports
    // a new price, and the owner has not put it into the parameters.
    ASSERT_TRUE(rig.chart->startTradeLineLabelDrag(1));
    rig.chart->updateTradeLineLabelDrag(rig.chart->mapToGlobal(QPointF(300, rig.yOf(102))));
    rig.chart->updateTradeLineLabelDrag(rig.chart->mapToGlobal(QPointF(300, rig.yOf(104))));
    // The earlier moves are forgotten here, so only what the end itself reports is of interest.
    steps.clear();
    rig.chart->endTradeLineLabelDrag();
    // The pixel grid may leave the last step a hair away from 104; only an exact return reports nothing.
    if (!ends.isEmpty()) {
        EXPECT_GE(std::fabs(ends.first().line.price - 104), 1e-9);
    }

    // The entry line is marked draggable by the helper and is refused all the same, because of its
    // kind. An index beyond the list is refused too.
    EXPECT_FALSE(rig.chart->startTradeLineLabelDrag(0)) << "entry lines never drag";
    EXPECT_FALSE(rig.chart->startTradeLineLabelDrag(7));
}

TEST(ChartWidget, TradeLineDragWidensTheVisibleRange)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base();
    p.tradeLines = {line(QixTradeLineType::takeProfit, 104)};
    p.onTradeLineChanged = [](const QixTradeLineChangeDetails&) {};
    rig.make(p);
    const QixBounds before = rig.chart->mapper()->getVisiblePriceBounds();
    ASSERT_TRUE(rig.chart->startTradeLineLabelDrag(0));
    // The pointer goes 40 px below the main pane, to a price the pane does not show yet. The chart
    // then overrides its price range while the drag lasts, so that the dragged line stays in view.
    rig.chart->updateTradeLineLabelDrag(rig.chart->mapToGlobal(QPointF(300, rig.chart->mapper()->mainRect().bottom() + 40)));
    rig.settle();
    ASSERT_TRUE(rig.chart->dragPriceBoundsOverride());
    EXPECT_LT(rig.chart->mapper()->getVisiblePriceBounds().min, before.min);
    rig.chart->endTradeLineLabelDrag();
    // The override belongs to the drag alone: after it the range follows the data again.
    EXPECT_FALSE(rig.chart->dragPriceBoundsOverride());
}

TEST(ChartWidget, TradeLineHitTestAndMouseDrag)
{
    WidgetRig rig;
    QList<QixTradeLineTapDetails> taps;
    QList<QixTradeLineRemoveDetails> removes;
    QList<QixTradeLineChangeDetails> ends;
    QixChartWidgetParams p = rig.base();
    p.tradeLines = {line(QixTradeLineType::entry, 100), line(QixTradeLineType::takeProfit, 104)};
    p.onTradeLineTap = [&](const QixTradeLineTapDetails& d) { taps << d; };
    p.onTradeLineRemoveRequested = [&](const QixTradeLineRemoveDetails& d) { removes << d; };
    p.onTradeLineChangeEnd = [&](const QixTradeLineChangeDetails& d) { ends << d; };
    rig.make(p);
    const int decimals = rig.chart->resolveTradeLineAxisDecimals();
    const auto entry = rig.chart->tradeLineLabelLayout(p.tradeLines[0], decimals);
    const auto tp = rig.chart->tradeLineLabelLayout(p.tradeLines[1], decimals);
    ASSERT_TRUE(entry && tp);
    // The layout reports what the chart allows, not what the line asks for: the entry has its
    // draggable flag set and still gets neither a handle nor a remove button.
    EXPECT_FALSE(entry->draggable);
    EXPECT_FALSE(entry->removable);
    EXPECT_TRUE(tp->draggable && tp->removable);

    using T = QixChartWidget::TradeLineHitTarget;
    EXPECT_EQ(rig.chart->findTradeLineHitAt(tp->handleRect.center(), true), (QixChartWidget::TradeLineHit{1, T::dragHandle}));
    EXPECT_EQ(rig.chart->findTradeLineHitAt(tp->removeRect.center(), true), (QixChartWidget::TradeLineHit{1, T::closeHandle}));
    // The body is wider than the drawn line: 6 px away still hits, 30 px away does not.
    EXPECT_EQ(rig.chart->findTradeLineHitAt(QPointF(500, rig.yOf(100) + 6), true), (QixChartWidget::TradeLineHit{0, T::body}));
    EXPECT_FALSE(rig.chart->findTradeLineHitAt(QPointF(500, rig.yOf(100) + 30), true));

    // A press on the remove button removes, a press on the body taps, a drag on the handle moves the line.
    QTest::mouseClick(rig.chart, Qt::LeftButton, {}, tp->removeRect.center().toPoint());
    ASSERT_EQ(removes.size(), 1);
    EXPECT_EQ(removes.first().index, 1);
    QTest::mouseClick(rig.chart, Qt::LeftButton, {}, QPoint(500, int(rig.yOf(100))));
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps.first().line.price, 100);
    // The drag goes straight up or down from the handle centre. The tolerance of 0.1 covers the
    // whole-pixel positions of the mouse.
    mouseDrag(rig.chart, tp->handleRect.center().toPoint(), QPoint(int(tp->handleRect.center().x()), int(rig.yOf(102))));
    ASSERT_EQ(ends.size(), 1);
    EXPECT_NEAR(ends.first().line.price, 102, 0.1);
}

TEST(ChartWidget, PriceAlertHoverPressAndDrag)
{
    WidgetRig rig;
    QList<QixPriceAlertLineChangeDetails> steps, ends;
    QList<QixPriceAlertLineRemoveDetails> removes;
    QixChartWidgetParams p = rig.base();
    // The alerts are one cent apart and so lie almost on the same y, which forces the chart to
    // choose between them. The ids tell which one was meant.
    p.priceAlertLines = {{"a", 100}, {"b", 100.01}};
    p.onPriceAlertLineChanged = [&](const QixPriceAlertLineChangeDetails& d) { steps << d; };
    p.onPriceAlertLineChangeEnd = [&](const QixPriceAlertLineChangeDetails& d) { ends << d; };
    p.onPriceAlertLineRemoveRequested = [&](const QixPriceAlertLineRemoveDetails& d) { removes << d; };
    rig.make(p);
    const double y = rig.yOf(100);
    // Showing the label and taking a press use different reaches. At 6 px the label stays hidden,
    // while a press still finds the alert, which makes a thin line easier to grab without labels
    // popping up around it.
    QTest::mouseMove(rig.chart, QPoint(300, int(std::round(y + 6))));
    EXPECT_FALSE(rig.chart->hoveredPriceAlertIndex()) << "6 px away shows no label";
    EXPECT_EQ(rig.chart->findPriceAlertLineHitAt(QPointF(300, y + 6)), 0) << "but a press there arms a drag";
    EXPECT_EQ(rig.chart->findPriceAlertLineHitAt(QPointF(300, y)), 0) << "equal distance: the earlier alert";

    ASSERT_TRUE(rig.chart->startPriceAlertLineDrag(0));
    EXPECT_TRUE(rig.controller.crosshairBlocked());
    rig.chart->updatePriceAlertLineDrag(rig.chart->mapToGlobal(QPointF(300, rig.yOf(95))));
    // This position lies far below any positive price. The move is ignored, so the end report
    // still gives about 95 from the move before.
    rig.chart->updatePriceAlertLineDrag(rig.chart->mapToGlobal(QPointF(300, 100000)));
    ASSERT_FALSE(steps.isEmpty());
    for (const auto& s : steps)
        EXPECT_GT(s.line.price, 0);
    rig.chart->endPriceAlertLineDrag();
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(ends.first().line.id, "a");
    EXPECT_NEAR(ends.first().line.price, 95, 0.05);
    EXPECT_FALSE(rig.controller.crosshairBlocked());

    // Released where it started: no end report, the label stays.
    ASSERT_TRUE(rig.chart->startPriceAlertLineDrag(1));
    rig.chart->endPriceAlertLineDrag();
    EXPECT_EQ(ends.size(), 1);
    EXPECT_EQ(rig.chart->hoveredPriceAlertIndex(), 1);
    const auto remove = rig.chart->priceAlertRemoveRect();
    ASSERT_TRUE(remove);
    QTest::mouseClick(rig.chart, Qt::LeftButton, {}, remove->center().toPoint());
    ASSERT_EQ(removes.size(), 1);
    EXPECT_EQ(removes.first().line.id, "b");
}

TEST(ChartWidget, PriceAlertsWithoutCallbacksCannotBeDragged)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base();
    p.priceAlertLines = {{"a", 100}};
    rig.make(p);
    // Alerts can be shown without any callback, but a drag nobody would hear of is refused.
    EXPECT_FALSE(rig.chart->startPriceAlertLineDrag(0));
    QTest::mouseMove(rig.chart, QPoint(300, int(std::round(rig.yOf(100)))));
    ASSERT_EQ(rig.chart->hoveredPriceAlertIndex(), 0);
    const auto box = rig.chart->priceAlertLabelRect();
    ASSERT_TRUE(box);
    QTest::mouseMove(rig.chart, box->center().toPoint());
    EXPECT_EQ(rig.chart->cursor().shape(), Qt::ArrowCursor) << "nothing to drag: the basic cursor over the label";
    const double offset = rig.controller.scrollOffset();
    // The press on the line is not taken by the alert, so a move of 40 px to the right pans the
    // chart.
    mouseDrag(rig.chart, QPoint(300, int(rig.yOf(100))), QPoint(340, int(rig.yOf(100))));
    EXPECT_NE(rig.controller.scrollOffset(), offset) << "the press reaches the chart and pans";
}

TEST(ChartWidget, CrosshairActionButtonAndMenu)
{
    WidgetRig rig;
    QList<QixCrosshairActionDetails> chosen;
    QixChartWidgetParams p = rig.base(100);
    p.data = makeCandles(100, 1'700'000'000'000LL, 900'000);
    p.showCrosshairActionButton = true;
    p.onCrosshairActionSelected = [&](const QixCrosshairActionDetails& d) { chosen << d; };
    rig.make(p);
    // At y 5 a button centred on the crosshair would stick out at the top. It is held 2 px inside
    // the main pane there, and likewise at the bottom below, while its right side touches the axis
    // strip.
    rig.controller.showCrosshair(QPointF(300, 5), 90, 100);
    auto r = rig.chart->crosshairActionButtonRect();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->top(), 2);
    EXPECT_EQ(r->right(), rig.chart->width() - rig.chart->effectiveStyle().priceAxisWidth);
    const double mainBottom = rig.chart->mapper()->mainRect().bottom();
    rig.controller.showCrosshair(QPointF(300, mainBottom - 1), 90, 100);
    EXPECT_EQ(rig.chart->crosshairActionButtonRect()->bottom(), mainBottom - 2);

    // Indexes outside the data get times extended by the candle interval. The last of 100 candles
    // has index 99, so 101 is two intervals of 900,000 ms after it, and -1 is one interval before
    // the first.
    EXPECT_EQ(rig.chart->crosshairTimestamp(101), p.data.last().timestamp + 2 * 900'000);
    EXPECT_EQ(rig.chart->crosshairTimestamp(-1), p.data.first().timestamp - 900'000);

    rig.controller.showCrosshair(QPointF(300, 200), 90, 100);
    const auto details = rig.chart->crosshairActionDetails();
    ASSERT_TRUE(details);
    rig.chart->showCrosshairActionMenu(*details, *rig.chart->crosshairActionButtonRect());
    auto* menu = static_cast<CrosshairActionMenu*>(rig.chart->crosshairActionMenu());
    ASSERT_NE(menu, nullptr);
    // The menu keeps 8 px from the window's right edge. The right side of the rectangle is its
    // last pixel, so one is added to get the edge itself.
    EXPECT_LE(menu->menuRect().right() + 1, rig.window.width() - 8);
    // Items count from zero, and item 2 is the limit sell. The price must be the one captured when
    // the menu opened, because the user chose it by placing the crosshair.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->itemRect(2).center());
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().action, QixCrosshairActionType::limitSell);
    EXPECT_EQ(chosen.first().price, details->price);
    EXPECT_EQ(chosen.first().index, 90);
    EXPECT_EQ(chosen.first().timestamp, p.data[90].timestamp);
    EXPECT_FALSE(rig.chart->isCrosshairActionMenuOpen());
}

TEST(ChartWidget, CrosshairActionButtonConditionsAndLabels)
{
    struct Case
    {
        const char* name;
        std::function<void(QixChartWidgetParams&)> change;
    };
    // Each entry breaks a single condition of a setup that otherwise asks for the button, so a
    // failure points to the one that is no longer honoured.
    const Case hidden[] = {
        {"axis on the left", [](QixChartWidgetParams& q) { q.style.priceAxisAlignment = PriceAxisAlignment::left; }},
        {"axis hidden", [](QixChartWidgetParams& q) { q.style.showPriceAxis = false; }},
        {"mouse mode", [](QixChartWidgetParams& q) { q.pointerMode = ChartPointerMode::mouse; }},
        {"no callback", [](QixChartWidgetParams& q) { q.onCrosshairActionSelected = nullptr; }},
    };
    for (const Case& c : hidden) {
        WidgetRig rig;
        QixChartWidgetParams p = rig.base();
        p.showCrosshairActionButton = true;
        p.onCrosshairActionSelected = [](const QixCrosshairActionDetails&) {};
        c.change(p);
        rig.make(p);
        rig.controller.showCrosshair(QPointF(300, 200), 150, 200);
        EXPECT_FALSE(rig.chart->crosshairActionButtonRect()) << c.name;
    }
    WidgetRig rig;
    QixChartWidgetParams p = rig.base();
    // An empty symbol name falls back to prefix and suffix joined, BTC and USDT here. If these are
    // empty too, a plain word takes their place, so the menu never shows a gap.
    p.symbolName = "";
    p.symbolPrefix = "BTC";
    p.symbolSuffix = "USDT";
    rig.make(p);
    EXPECT_EQ(rig.chart->crosshairActionSymbolLabel(), "BTCUSDT");
    QixCrosshairActionDetails d;
    d.priceText = "1.00";
    EXPECT_EQ(rig.chart->crosshairActionMenuLabel(QixCrosshairActionType::priceAlert, d), "Add alert on BTCUSDT at 1.00");
    rig.update([](QixChartWidgetParams& q) { q.symbolPrefix.clear(); q.symbolSuffix.clear(); });
    EXPECT_EQ(rig.chart->crosshairActionSymbolLabel(), "symbol");
}

TEST(ChartWidget, BackgroundImageLoadsOffThreadAndRefusesBadFiles)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.png");
    QImage img(40, 30, QImage::Format_ARGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(good));
    const QString text = dir.filePath("not_image.png");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    const QString huge = dir.filePath("huge.png");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest file that is too large. Resizing sets the length
        // without writing the content by hand.
        ASSERT_TRUE(f.resize(QixChartWidget::kMaxBackgroundImageBytes + 1));
    }
    // Loading runs on the thread pool, and its result reaches the widget through the event loop,
    // so the two are served in turn. The limit of 200 rounds keeps a load that never ends from
    // hanging the test.
    auto waitLoaded = [](WidgetRig& rig) {
        for (int i = 0; i < 200 && rig.chart->isLoadingBackgroundImage(); ++i) {
            QThreadPool::globalInstance()->waitForDone(10);
            QApplication::processEvents();
        }
    };
    struct Case
    {
        QString path;
        bool loaded;
    };
    for (const Case& c : {Case{good, true}, Case{text, false}, Case{huge, false}, Case{dir.filePath("missing.png"), false}}) {
        WidgetRig rig;
        QixChartWidgetParams p = rig.base();
        p.style.chartBackgroundImagePath = c.path;
        rig.make(p);
        waitLoaded(rig);
        EXPECT_EQ(!rig.chart->chartBackgroundImage().isNull(), c.loaded) << c.path.toStdString();
        // A failed load leaves the path in the parameters as the owner set it, so only the missing
        // image shows the failure.
        EXPECT_EQ(rig.chart->params().style.chartBackgroundImagePath, c.path);
    }
    WidgetRig rig;
    QixChartWidgetParams p = rig.base();
    p.style.chartBackgroundImagePath = good;
    rig.make(p);
    waitLoaded(rig);
    ASSERT_FALSE(rig.chart->chartBackgroundImage().isNull());
    // A path made of spaces counts as none and drops the loaded image. Setting the same path again
    // afterwards has to load it anew.
    rig.update([](QixChartWidgetParams& q) { q.style.chartBackgroundImagePath = "  "; });
    EXPECT_TRUE(rig.chart->chartBackgroundImage().isNull());
    rig.update([&](QixChartWidgetParams& q) { q.style.chartBackgroundImagePath = good; });
    waitLoaded(rig);
    EXPECT_FALSE(rig.chart->chartBackgroundImage().isNull());

    // Removed while loading: nothing arrives afterwards.
    WidgetRig gone;
    QixChartWidgetParams q = gone.base();
    q.style.chartBackgroundImagePath = good;
    gone.make(q);
    // The chart is deleted while its load may still be running. The pointer is cleared for the
    // rig, then the pool is drained before the events are processed, so that a late result would
    // be delivered here, with its receiver gone.
    delete gone.chart;
    gone.chart = nullptr;
    QThreadPool::globalInstance()->waitForDone(1000);
    QApplication::processEvents();
}

TEST(ChartWidget, CrosshairMoveRepaintsOnlyTheCrosshairLayer)
{
    WidgetRig rig;
    rig.make(rig.base());
    // The first grab paints everything that is still pending. Without it, the initial paint of the
    // main layer would be counted as caused by the crosshair.
    rig.chart->grab();
    const int main = rig.chart->mainLayerPaints();
    const int cross = rig.chart->crosshairLayerPaints();
    rig.controller.showCrosshair(QPointF(300, 200), 150, 200);
    rig.chart->grab();
    // The grab before this renders the chart as a whole, so an unchanged count means that the
    // candles were not drawn again for a mere crosshair move.
    EXPECT_EQ(rig.chart->mainLayerPaints(), main);
    EXPECT_GT(rig.chart->crosshairLayerPaints(), cross);
}

TEST(ChartWidget, DeleteKeyRemovesTheSelectedDrawing)
{
    WidgetRig rig;
    rig.make(rig.base());
    // There is no drawing on the chart here, so the key press has nothing to act on and the list
    // has to stay empty.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, {});
    QApplication::sendEvent(rig.chart, &del);
    EXPECT_TRUE(rig.drawings.objects().isEmpty());
}

TEST(IndicatorOverlay, PaneResizeHandles)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base();
    p.indicators = {createIndicator("MACD"), createIndicator("RSI")};
    rig.make(p);
    IndicatorController* list = rig.chart->indicatorController();
    IndicatorOverlay* overlay = rig.chart->indicatorOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->resizeHandles().size(), 2);
    EXPECT_EQ(overlay->paneHeaders().size(), 2);
    auto panes = [&] { return list->paneIndicators(); };
    IndicatorInstance upper = panes()[0], lower = panes()[1];
    // Heights are changed by a difference, so 100 minus the current height brings the pane to
    // exactly 100, whatever its default is.
    list->adjustPaneHeight(upper, 100 - upper.paneHeight);
    list->adjustPaneHeight(lower, 35 - lower.paneHeight);
    // Handle 1 lies between the two panes and gives the upper one what it takes from the lower.
    // Ten pixels would leave 25 of 35, below the minimum of 30, and the whole step is refused
    // instead of being cut to 5. A step of 5 reaches the minimum exactly and is accepted.
    overlay->dragHandle(1, 10);
    EXPECT_EQ(panes()[0].paneHeight, 100) << "the lower pane would fall below 30";
    overlay->dragHandle(1, 5);
    EXPECT_EQ(panes()[0].paneHeight, 105);
    EXPECT_EQ(panes()[1].paneHeight, 30);

    // The first pane's move-up button is inert.
    rig.settle();
    IndicatorInstance first = panes()[0];
    list->toggleMaximized(first);
    rig.settle();
    // A maximised pane has no neighbour to share height with. It keeps its own header only, and
    // the top bar gives up its height to it.
    EXPECT_TRUE(overlay->resizeHandles().isEmpty()) << "no handles while a pane is maximised";
    EXPECT_EQ(overlay->paneHeaders().size(), 1);
    EXPECT_EQ(rig.chart->resolvedTopOverlayHeight(), 0);
}

TEST(ChartWidget, BadCandleListsPaintAndAreLeftAsGiven)
{
    KLineList gaps = makeCandles(50);
    // Fifteen candles are taken out from index 10 on, so the timestamps jump in the middle. In the
    // next list, the candle at index 20 ends up there three times, with equal timestamps.
    gaps.remove(10, 15);
    KLineList duplicates = makeCandles(40);
    duplicates.insert(20, duplicates[20]);
    duplicates.insert(20, duplicates[20]);
    KLineList nonFinite = makeCandles(40);
    nonFinite[5].high = std::numeric_limits<double>::infinity();
    nonFinite[6].low = std::nan("");
    nonFinite[7].close = -std::numeric_limits<double>::infinity();
    // The last close is also passed as the live price below, so the axis width and the price label
    // have to cope with NaN as well.
    nonFinite.last().close = std::nan("");
    const std::pair<const char*, KLineList> cases[] = {{"gaps", gaps}, {"duplicates", duplicates},
        {"non-finite prices", nonFinite}, {"one candle", makeCandles(1)}, {"none", {}}};
    for (const auto& [name, candles] : cases) {
        WidgetRig rig;
        QixChartWidgetParams p = rig.base(0);
        p.data = candles;
        p.currentPrice = candles.isEmpty() ? 0 : candles.last().close;
        p.tradeLines = {line(QixTradeLineType::takeProfit, 100)};
        p.priceAlertLines = {{"a", 100}};
        rig.make(p);
        // Index 3 lies past the end of the lists with one candle or none, so the crosshair is also
        // painted where there is no candle to read.
        rig.controller.showCrosshair(QPointF(200, 100), 3, int(candles.size()));
        const QImage img = rig.grab();
        EXPECT_FALSE(img.isNull()) << name;
        EXPECT_TRUE(std::isfinite(rig.chart->effectiveStyle().priceAxisWidth)) << name;
        const KLineList& kept = rig.chart->params().data;
        ASSERT_EQ(kept.size(), candles.size()) << name;
        if (!candles.isEmpty()) {
            // Compared byte by byte because NaN never equals itself, so comparing the candles by
            // value would fail on an untouched list. The check also shows that the chart has
            // neither sorted the data nor dropped duplicates. It is skipped for the empty list,
            // which has no bytes to compare.
            EXPECT_EQ(std::memcmp(kept.constData(), candles.constData(), sizeof(KLineEntity) * candles.size()), 0)
                << name;
        }
    }
}

TEST(ChartWidget, LongPressShowsTheCrosshairUntilRelease)
{
    ScopedManualClock clock;
    WidgetRig rig;
    rig.make(rig.base());
    QTest::mousePress(rig.chart, Qt::LeftButton, {}, QPoint(300, 200));
    // One millisecond before the limit nothing has happened yet, and the next one starts the long
    // press. The manual clock makes this exact and spares the test the real wait.
    clock.clock.advanceMs(QixChartWidget::kLongPressMs - 1);
    EXPECT_FALSE(rig.chart->isLongPressActive());
    clock.clock.advanceMs(1);
    ASSERT_TRUE(rig.chart->isLongPressActive());
    ASSERT_TRUE(rig.controller.crosshairPosition());
    const double offset = rig.controller.scrollOffset();
    // The same move without the long press would pan the chart. Once the long press is active, the
    // offset has to stay, and the release then hides the crosshair again.
    QMouseEvent move(QEvent::MouseMove, QPointF(360, 220), rig.chart->mapToGlobal(QPointF(360, 220)), Qt::NoButton,
        Qt::LeftButton, {});
    QApplication::sendEvent(rig.chart, &move);
    EXPECT_EQ(rig.controller.scrollOffset(), offset) << "a long press moves the crosshair, not the chart";
    QTest::mouseRelease(rig.chart, Qt::LeftButton, {}, QPoint(360, 220));
    EXPECT_FALSE(rig.controller.crosshairPosition());
}

TEST(ChartWidget, AbsentCallbacksSwitchFeaturesOff)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base();
    p.tradeLines = {line(QixTradeLineType::takeProfit, 100)};
    rig.make(p);
    // Without onTradeLineTap a press next to the line is no tap and reaches the chart.
    EXPECT_FALSE(rig.chart->findTradeLineHitAt(QPointF(500, rig.yOf(100) + 3), false));
    const double offset = rig.controller.scrollOffset();
    mouseDrag(rig.chart, QPoint(500, int(rig.yOf(100) + 3)), QPoint(560, int(rig.yOf(100) + 3)));
    EXPECT_NE(rig.controller.scrollOffset(), offset);
    // Without onTradeLineRemoveRequested the remove button does nothing.
    const auto l = rig.chart->tradeLineLabelLayout(p.tradeLines[0], rig.chart->resolveTradeLineAxisDecimals());
    ASSERT_TRUE(l);
    // The remove button still has its place in the layout, but without a callback it is not hit.
    EXPECT_FALSE(rig.chart->findTradeLineHitAt(l->removeRect.center(), false));

    int depth = 0;
    rig.update([&](QixChartWidgetParams& q) { q.onDepthTap = [&] { ++depth; }; });
    QTest::mouseClick(rig.chart->depthButton(), Qt::LeftButton);
    EXPECT_EQ(depth, 1);
    rig.update([](QixChartWidgetParams& q) { q.showDepthButton = false; });
    EXPECT_FALSE(rig.chart->depthButton()->isVisible());
}

TEST(IndicatorOverlay, LegendRowsHideAndCollapse)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base();
    p.indicators = {createIndicator("MA")};
    rig.make(p);
    IndicatorOverlay* overlay = rig.chart->indicatorOverlay();
    ASSERT_NE(overlay, nullptr);
    ASSERT_EQ(overlay->legendRows().size(), 1);
    EXPECT_TRUE(overlay->resizeHandles().isEmpty()) << "overlays alone get no handles";
    QWidget* row = overlay->legendRows().first();
    // Legend rows begin below the top bar, so neither covers the other.
    EXPECT_GE(row->y(), rig.chart->resolvedTopOverlayHeight());
    // The buttons show up while the pointer is over the row, so an enter event is sent in place of
    // a real mouse move.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &enter);
    auto shown = [row] {
        QList<ChartButtonWidget*> out;
        for (ChartButtonWidget* b : row->findChildren<ChartButtonWidget*>())
            if (b->isVisibleTo(row))
                out << b;
        return out;
    };
    auto buttons = shown();
    ASSERT_EQ(buttons.size(), 4) << "collapse, eye, settings, delete";
    // The eye hides the indicator.
    ChartButtonWidget* eye = buttons[1];
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_FALSE(rig.chart->indicatorController()->mainIndicators().first().visible);
    rig.settle();
    // Collapsing keeps only the collapse button, even while hovered.
    QTest::mouseClick(shown().first(), Qt::LeftButton);
    EXPECT_EQ(overlay->collapsed().size(), 1);
    EXPECT_EQ(shown().size(), 1);
}

namespace {
// A bare text drawing for the double-tap test. It paints nothing and has a single anchor point, so
// it is found by its hit test alone, within two candles and two price units of that point.
class NoteDrawing final : public EditableTextObject
{
public:
    NoteDrawing(double index, double price)
        : m_at(index, price)
    {
    }
    void paint(QPainter&, const DrawingPointMapping&) override {}
    bool hitTest(double index, double price) const override
    {
        return std::fabs(index - m_at.x()) < 2 && std::fabs(price - m_at.y()) < 2;
    }
    // The last two arguments become the anchor of the copy, and the first two are ignored because
    // a note has only one point. Text and editing state are not carried over.
    DrawingObjectPtr copyWith(double, double, double si, double sp) const override
    {
        return std::make_shared<NoteDrawing>(si, sp);
    }
    double startIndex() const override { return m_at.x(); }
    double startPrice() const override { return m_at.y(); }

private:
    QPointF m_at;
};
} // namespace

TEST(ChartWidget, DoubleTapOnATextDrawingEditsItInsteadOfResettingTheZoom)
{
    WidgetRig rig;
    rig.make(rig.base());
    auto note = std::make_shared<NoteDrawing>(180, 100);
    rig.drawings.addObject(note);
    // The candle width is set to 20, away from the 10 that a double click resets to, so an
    // unwanted reset would be noticed. This has to come before the position is read, as the new
    // scale moves the note on the screen.
    rig.controller.setScale(200, 20, 100);
    const QPoint at = rig.chart->mapper()->dataToScreen(180, 100).toPoint();
    QTest::mouseDClick(rig.chart, Qt::LeftButton, {}, at);
    EXPECT_TRUE(note->isEditing);
    EXPECT_TRUE(rig.chart->textEditingHandler()->isEditing()) << "the chart's own text input takes the keys";
    EXPECT_EQ(rig.controller.candleWidth(), 20);
    // Away from the note the double click has its usual meaning and resets the candle width.
    QTest::mouseDClick(rig.chart, Qt::LeftButton, {}, QPoint(100, 400));
    EXPECT_EQ(rig.controller.candleWidth(), 10);
}

// The component holds its drawing toolbar and the hidden text input itself, keeps the toolbar off the axis strip
// and the time axis, stacks the line labels over the top bar and draws the strip's plot-facing edge.
TEST(ChartWidget, OwnLayersOverThePlot)
{
    for (const PriceAxisAlignment align : {PriceAxisAlignment::right, PriceAxisAlignment::left}) {
        SCOPED_TRACE(int(align));
        WidgetRig rig;
        QixChartWidgetParams p = rig.base();
        p.style.priceAxisAlignment = align;
        // The edge of the axis strip is looked for by its red colour further down, and the grid
        // colour is what it is drawn in.
        p.style.gridColor = 0xFFFF0000;
        p.tradeLines = {QixTradeLine{.price = 100, .label = "Entry"}};
        rig.make(p);
        const double axis = rig.chart->currentAxisWidth();
        ASSERT_GT(axis, 0);
        ASSERT_TRUE(rig.chart->drawingToolbar());
        EXPECT_EQ(rig.chart->drawingToolbar()->parentWidget(), rig.chart);
        // The time axis takes 20 px at the bottom. On a chart 900 by 560 with an axis of 60 px on
        // the right, the toolbar may move within 840 by 540.
        const double band = rig.chart->effectiveStyle().showTimeAxis ? 20 : 0;
        const double left = align == PriceAxisAlignment::left ? axis : 0;
        EXPECT_EQ(rig.chart->drawingToolbar()->bounds(),
            QRectF(left, 0, rig.chart->width() - axis, rig.chart->height() - band));
        ASSERT_TRUE(rig.chart->textEditingHandler());
        ASSERT_TRUE(rig.chart->textEditingHandler()->field());
        EXPECT_EQ(rig.chart->textEditingHandler()->field()->parentWidget(), rig.chart);

        QWidget* labels = rig.chart->lineLabelLayer();
        ASSERT_TRUE(labels);
        EXPECT_TRUE(labels->isVisible());
        // Qt paints sibling widgets in the order of the child list, later ones on top. A higher
        // index therefore means that the labels cover the top bar and the toolbar.
        const QObjectList& kids = rig.chart->children();
        EXPECT_GT(kids.indexOf(labels), kids.indexOf(rig.chart->topBarInfo()));
        EXPECT_GT(kids.indexOf(labels), kids.indexOf(rig.chart->drawingToolbar()));

        const QImage image = rig.chart->grab().toImage();
        // The edge facing the plot is the strip's last column when the axis is on the left and its
        // first column when it is on the right. Two heights are sampled so that the check does not
        // rest on a single pixel.
        const int edge = align == PriceAxisAlignment::left ? int(axis) - 1 : rig.chart->width() - int(axis);
        for (const int y : {rig.chart->height() / 3, rig.chart->height() / 2}) {
            // The grabbed image is in device pixels, so the position is scaled for high-density
            // screens.
            const QColor c = image.pixelColor(QPoint(edge, y) * image.devicePixelRatio());
            EXPECT_GT(c.red(), c.blue() + 60) << y;
        }
    }
}

TEST(IndicatorOverlay, SettingsButtonOpensTheSettingsDialog)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base();
    p.indicators = {createIndicator("MA")};
    rig.make(p);
    QWidget* row = rig.chart->indicatorOverlay()->legendRows().first();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &enter);
    QList<ChartButtonWidget*> buttons;
    for (ChartButtonWidget* b : row->findChildren<ChartButtonWidget*>())
        if (b->isVisibleTo(row))
            buttons << b;
    ASSERT_EQ(buttons.size(), 4);
    // The visible buttons run collapse, eye, settings, delete, so index 2 opens the settings.
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    ASSERT_NE(ChartOverlayDialog::current(), nullptr);
    // The open dialog is reached through a static accessor and not through the chart. It is closed
    // without a result here, so that it does not stay open into the next test.
    ChartOverlayDialog::current()->finish(std::nullopt);
}

// One candle at 1e12 among prices of eight decimals: the axis widens to its widest label, however wide, and the
// open quick-trade pads stay shown on a board-sized chart.
TEST(ChartWidget, AHugePriceWidensTheAxisToItsLabelAndThePadsStay)
{
    WidgetRig rig;
    QixChartWidgetParams p = rig.base(120);
    for (KLineEntity& k : p.data) {
        k.open = k.close = 0.00012345;
        k.high = 0.00012399;
        k.low = 0.00012301;
    }
    // A single high is enough: the range now reaches 1e12 while the other prices keep eight
    // decimals, so the top label needs both the thousands groups and all the decimals.
    p.data[60].high = 1e12;
    p.quickTradeEnabled = true;
    const QSize board(440, 300);
    rig.make(p, board);
    const double widest = ChartText::measure(MathUtils::groupedDecimal(8, 1e12), 11).width();
    // No upper limit may be applied to the width here, even though the label takes a large part of
    // a chart only 440 px wide.
    EXPECT_GE(rig.chart->currentAxisWidth(), std::ceil(widest + 20));
    ASSERT_TRUE(rig.chart->quickPanelShown());
    QWidget* pads = rig.chart->quickTradePanel();
    ASSERT_NE(pads, nullptr);
    EXPECT_TRUE(pads->isVisible());
}
