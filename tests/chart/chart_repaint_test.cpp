// What a live update repaints: the live candle, the current price and the countdown are painted again in their
// strips only, and the result is the picture a fresh chart paints.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QScreen>
#include <QTest>

#include "chart_widget_rig.h"
#include "widget/indicator_overlay.h"
#include "widget/private/chart_layers.h"
#include "widget/quick_trade_panel.h"

using namespace qix;
using namespace qix::test;

namespace {

QixChartWidgetParams liveParams(WidgetRig& rig)
{
    QixChartWidgetParams p = rig.base(200);
    p.indicators = {createIndicator("MA")};
    p.intervalLabel = "1m";
    return p;
}

// A live chart with its quick-trade pads, their prices a cent either side of the last close.
QixChartWidgetParams liveParamsWithPads(WidgetRig& rig)
{
    QixChartWidgetParams p = liveParams(rig);
    p.quickTradeEnabled = true;
    p.quickBuyPrice = p.data.last().close + 0.01;
    p.quickSellPrice = p.data.last().close - 0.01;
    return p;
}

// The last candle moves by `delta` and the current price follows it.
void moveLive(QixChartWidgetParams& p, double delta)
{
    KLineEntity& k = p.data.last();
    // A price as a feed gives it: its decimals, without the sum's rounding noise.
    k.close = std::round((k.close + delta) * 1e4) / 1e4;
    k.high = std::max(k.high, k.close);
    k.low = std::min(k.low, k.close);
    p.currentPrice = k.close;
}

// The same chart painted from scratch.
QImage freshPicture(const QixChartWidgetParams& p, WidgetRig& like)
{
    WidgetRig fresh;
    QixChartWidgetParams q = p;
    fresh.make(q);
    fresh.controller.setScale(like.controller.scrollOffset(), like.controller.candleWidth(),
        like.controller.priceAxisScale());
    fresh.settle();
    return fresh.grab();
}

// The box of the pixels where two pictures of one size differ, as text.
std::string differingBox(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return "size";
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    QRect box;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if (x.pixel(col, row) != y.pixel(col, row))
                box |= QRect(col, row, 1, 1);
    return QStringLiteral("%1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height()).toStdString();
}

// The union of the regions a widget paints.
struct PaintedRegions : QObject
{
    QRegion painted;
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(e)->region();
            ++paints;
        }
        return false;
    }
};

} // namespace

TEST(ChartRepaint, LiveCandleAndCountdownRepaintTheirStripsOnly)
{
    ScopedManualClock clock(1'700'000'000'000'000LL + 11'500'000);
    WidgetRig rig;
    rig.make(liveParams(rig));
    rig.grab();
    const int full = rig.chart->mainLayerPaints();
    const int partial = rig.chart->partialMainLayerPaints();

    // A small move of the live candle inside the visible price range: of its column, from the top of the plot to
    // the bottom, only the pixels it changes are shown again.
    ChartPlotLayer* plot = nullptr;
    for (QWidget* w : rig.chart->findChildren<QWidget*>())
        if (auto* layer = dynamic_cast<ChartPlotLayer*>(w))
            plot = layer;
    ASSERT_TRUE(plot);
    PaintedRegions shown;
    plot->installEventFilter(&shown);
    rig.update([](QixChartWidgetParams& p) { moveLive(p, 0.05); });
    plot->removeEventFilter(&shown);
    const QImage moved = rig.grab();
    EXPECT_EQ(rig.chart->partialMainLayerPaints(), partial + 1);
    EXPECT_EQ(rig.chart->mainLayerPaints(), full + 1) << "no full repaint";
    EXPECT_EQ(moved, freshPicture(rig.chart->params(), rig)) << "the strips make the fresh picture";
    const qsizetype n = rig.chart->params().data.size();
    const QRectF main = rig.chart->mapper()->mainRect();
    const QPoint columnTop(int(rig.chart->mapper()->candleCenterX(double(n - 1))), int(main.top()) + 1);
    EXPECT_FALSE(shown.painted.isEmpty());
    EXPECT_FALSE(shown.painted.contains(columnTop)) << "the column's unchanged top is shown again";

    // The countdown ticks: only its label.
    clock.clock.advanceMs(1000);
    const QImage ticked = rig.grab();
    EXPECT_EQ(rig.chart->partialMainLayerPaints(), partial + 2);
    EXPECT_EQ(rig.chart->mainLayerPaints(), full + 2);
    EXPECT_NE(ticked, moved) << "the countdown changed";
    EXPECT_EQ(ticked, freshPicture(rig.chart->params(), rig));

    // Nothing changed: nothing is painted again.
    rig.update([](QixChartWidgetParams&) {});
    rig.grab();
    EXPECT_EQ(rig.chart->mainLayerPaints(), full + 2);
}

// The strips of a live candle leave the axes beside the plot and the candles away from them alone: a run of moves,
// down to the time axis's ticks and up again, paints what a fresh chart paints in each style that draws candles, and
// the screen shows it.
TEST(ChartRepaint, LiveCandleStripsMakeTheFreshPictureInEachCandleStyle)
{
    // The line styles end in a dot on the live close.
    for (ChartStyle style : {ChartStyle::candles, ChartStyle::hollowCandles, ChartStyle::bars, ChartStyle::line,
             ChartStyle::area, ChartStyle::baseline}) {
        SCOPED_TRACE(int(style));
        ScopedManualClock clock;
        WidgetRig rig;
        QixChartWidgetParams p = liveParams(rig);
        p.style.chartStyle = style;
        rig.make(p);
        rig.grab();
        const int full = rig.chart->mainLayerPaints() - rig.chart->partialMainLayerPaints();
        const KLineList& data = rig.chart->params().data;
        double lowest = data.first().low;
        for (const KLineEntity& k : data)
            lowest = std::min(lowest, k.low);
        // Closes (on the price tick) up, down to just over the lowest low of the range (its bottom, over the
        // time axis's ticks) without widening it, and back.
        const auto onTick = [](double price) { return std::round(price * 100) / 100; };
        const auto screen = [&] {
            return rig.window.screen()->grabWindow(rig.window.winId()).toImage().convertToFormat(
                QImage::Format_RGB32);
        };
        const double start = data.last().close;
        const double bottom = onTick(lowest + 0.01);
        for (double close : {onTick(start + 0.3), onTick(start - 0.3), bottom, onTick(bottom + 0.4), start}) {
            SCOPED_TRACE(close);
            rig.update([close](QixChartWidgetParams& q) {
                KLineEntity& k = q.data.last();
                k.close = close;
                k.high = std::max(k.high, close);
                k.low = std::min(k.low, close);
                q.currentPrice = close;
            });
            rig.settle();
            const QImage fresh = freshPicture(rig.chart->params(), rig);
            EXPECT_EQ(screen(), fresh.convertToFormat(QImage::Format_RGB32)) << "what the screen shows";
            EXPECT_EQ(rig.grab(), fresh);
        }
        EXPECT_GT(rig.chart->partialMainLayerPaints(), 0);
        EXPECT_LE(rig.chart->mainLayerPaints() - rig.chart->partialMainLayerPaints(), full + 1)
            << "the moves inside the range are painted in strips";
    }
}

// A live update that changes no pixel of the plot (the volume, with no volume pane; a close within the same pixel
// and the same price text) shows nothing again; the next one that does is shown as a fresh chart paints it.
TEST(ChartRepaint, ALiveUpdateThatChangesNoPixelShowsNothingAgain)
{
    ScopedManualClock clock;
    WidgetRig rig;
    rig.make(liveParams(rig));
    rig.grab();
    const QImage before = rig.grab();
    const int shown = rig.chart->crosshairLayerPaints();
    rig.update([](QixChartWidgetParams& p) { p.data.last().volume += 5; });
    EXPECT_EQ(rig.chart->crosshairLayerPaints(), shown) << "no repaint for the volume";
    rig.update([](QixChartWidgetParams& p) { moveLive(p, 0.5); });
    EXPECT_GT(rig.chart->crosshairLayerPaints(), shown);
    const QImage moved = rig.grab();
    EXPECT_NE(moved, before);
    EXPECT_EQ(moved, freshPicture(rig.chart->params(), rig));
}

// The current-price line is a hairline on one pixel row: a move of the price within that row repaints its label
// but not the row across the plot, a move to another row repaints both rows; each shows what a fresh chart paints.
TEST(ChartRepaint, APriceMoveWithinThePriceLinesRowLeavesTheRowAlone)
{
    ScopedManualClock clock;
    WidgetRig rig;
    rig.make(liveParams(rig));
    rig.grab();
    ChartPlotLayer* plot = nullptr;
    for (QWidget* w : rig.chart->findChildren<QWidget*>())
        if (auto* layer = dynamic_cast<ChartPlotLayer*>(w))
            plot = layer;
    ASSERT_TRUE(plot);
    // The live candle reaches a few rows beyond its close both ways, so the moves below keep the price range.
    const double start = rig.chart->params().data.last().close;
    double perPixel = 1 / (rig.yOf(start) - rig.yOf(start + 1));
    rig.update([&](QixChartWidgetParams& q) {
        q.data.last().high = std::max(q.data.last().high, start + 8 * perPixel);
        q.data.last().low = std::min(q.data.last().low, start - 8 * perPixel);
    });
    rig.settle();
    perPixel = 1 / (rig.yOf(start) - rig.yOf(start + 1));
    double row = std::floor(rig.yOf(start)) - 2;
    const auto priceAt = [&](double y) { return start + (rig.yOf(start) - y) * perPixel; };
    // Prices on the tick: more decimals would widen the axis.
    const auto moveTo = [&](double price) {
        price = std::round(price * 100) / 100;
        rig.update([&](QixChartWidgetParams& q) { moveLive(q, price - q.data.last().close); });
        rig.settle();
    };
    // On the row first, with the label's text and place settled (the first move may refit the range).
    for (int i = 0; i < 2; ++i) {
        moveTo(priceAt(row + 0.2));
        row = std::floor(rig.yOf(rig.chart->params().currentPrice));
    }
    rig.grab();

    struct Step
    {
        const char* what;
        double y;
        bool rowRepainted;
    };
    const Step steps[] = {
        {"within the row", row + 0.4, false},
        {"three rows down", row + 3.2, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int lineY = int(std::floor(rig.yOf(rig.chart->params().currentPrice)));
        const int full = rig.chart->mainLayerPaints() - rig.chart->partialMainLayerPaints();
        PaintedRegions filter;
        plot->installEventFilter(&filter);
        moveTo(priceAt(step.y));
        plot->removeEventFilter(&filter);
        EXPECT_EQ(rig.chart->mainLayerPaints() - rig.chart->partialMainLayerPaints(), full) << "strips only";
        EXPECT_FALSE(filter.painted.isEmpty()) << "the label is repainted";
        EXPECT_EQ(filter.painted.contains(QPoint(10, lineY)), step.rowRepainted);
        EXPECT_EQ(rig.grab(), freshPicture(rig.chart->params(), rig));
    }
}

// The legend rows, the top bar and the quick-trade pads lie over the plot: each repaint of one repaints the plot
// under it. Nothing new repaints none of them; a new quick price only the opaque well of that pad's price, nothing
// beneath; a moved candle the legend and the top bar; and what they show follows the change.
TEST(ChartRepaint, OverlaysRepaintOnlyWhenWhatTheyShowChanged)
{
    ScopedManualClock clock;
    WidgetRig rig;
    QixChartWidgetParams p = liveParamsWithPads(rig);
    p.showSymbolInfo = true;
    p.showOhlc = true;
    rig.make(p);
    QuickTradePanel* pads = rig.chart->quickTradePanel();
    QWidget* legend = rig.chart->indicatorOverlay()->legendRows().value(0);
    QWidget* bar = rig.chart->topBarInfo();
    ChartPlotLayer* plot = nullptr;
    for (QWidget* w : rig.chart->findChildren<QWidget*>())
        if (auto* layer = dynamic_cast<ChartPlotLayer*>(w))
            plot = layer;
    ASSERT_TRUE(pads && pads->isVisible() && legend && bar && plot);
    rig.grab();
    const QRect buyWell = pads->buyPriceWell();
    ASSERT_FALSE(buyWell.isEmpty());

    struct Step
    {
        const char* what;
        std::function<void(QixChartWidgetParams&)> change;
        bool pads;
        bool legendAndBar;
    };
    const Step steps[] = {
        {"nothing", [](QixChartWidgetParams&) {}, false, false},
        {"a quick price", [](QixChartWidgetParams& q) { q.quickBuyPrice = *q.quickBuyPrice + 0.2; }, true, false},
        {"the live candle", [](QixChartWidgetParams& q) { moveLive(q, 0.3); }, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const QImage padsBefore = pads->grab().toImage();
        const QImage legendBefore = legend->grab().toImage();
        PaintedRegions legendPaints, barPaints, padPaints, wellPaints, plotPaints;
        QList<QWidget*> wells;
        for (QWidget* w : pads->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w != pads->amountField())
                wells << w;
        legend->installEventFilter(&legendPaints);
        bar->installEventFilter(&barPaints);
        pads->installEventFilter(&padPaints);
        plot->installEventFilter(&plotPaints);
        for (QWidget* w : wells)
            w->installEventFilter(&wellPaints);
        rig.update(step.change);
        legend->removeEventFilter(&legendPaints);
        bar->removeEventFilter(&barPaints);
        pads->removeEventFilter(&padPaints);
        plot->removeEventFilter(&plotPaints);
        for (QWidget* w : wells)
            w->removeEventFilter(&wellPaints);
        if (step.pads) {
            EXPECT_FALSE(wellPaints.painted.isEmpty());
            EXPECT_TRUE(padPaints.painted.isEmpty());
            EXPECT_TRUE(plotPaints.painted.isEmpty());
        }
        if (step.legendAndBar) {
            EXPECT_FALSE(legendPaints.painted.isEmpty());
            EXPECT_FALSE(barPaints.painted.isEmpty());
        } else {
            EXPECT_TRUE(barPaints.painted.isEmpty());
            EXPECT_TRUE(legendPaints.painted.isEmpty());
        }
        if (!step.pads && !step.legendAndBar) {
            EXPECT_TRUE(padPaints.painted.isEmpty());
            EXPECT_TRUE(wellPaints.painted.isEmpty());
        }
        // What they show follows the change (nothing stale kept).
        EXPECT_EQ(pads->grab().toImage() != padsBefore, step.pads);
        EXPECT_EQ(legend->grab().toImage() != legendBefore, step.legendAndBar);
    }
}

// A live candle whose texts keep their widths repaints only the legend values (within their text line) and the top
// bar's numbers that changed, with the plot under them; one that changes their widths repaints the whole legend row
// or bar. Either way the screen shows what a fresh chart paints.
TEST(ChartRepaint, LegendAndTopBarRepaintOnlyTheTextsThatChanged)
{
    ScopedManualClock clock;
    WidgetRig rig;
    QixChartWidgetParams p = liveParams(rig);
    p.showSymbolInfo = true;
    p.showOhlc = true;
    rig.make(p);
    QWidget* legend = rig.chart->indicatorOverlay()->legendRows().value(0);
    QWidget* bar = rig.chart->topBarInfo();
    ASSERT_TRUE(legend && bar);
    rig.grab();
    rig.settle();
    const auto screen = [&] {
        return rig.window.screen()->grabWindow(rig.window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    // The close against the live candle's open: the change's sign is wider as a plus than as a minus.
    const auto toOpen = [](double offset) {
        return [offset](QixChartWidgetParams& q) {
            KLineEntity& k = q.data.last();
            k.close = std::round((k.open + offset) * 100) / 100;
            k.high = std::max(k.high, k.close);
            k.low = std::min(k.low, k.close);
            q.currentPrice = k.close;
        };
    };
    struct Step
    {
        const char* what;
        std::function<void(QixChartWidgetParams&)> change;
        bool inPlace;
    };
    const Step steps[] = {
        {"over the open", toOpen(0.2), false},
        {"a move up", toOpen(0.55), true},
        {"and down", toOpen(0.34), true},
        {"under the open", toOpen(-0.2), false},
        {"a move down", toOpen(-0.61), true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        PaintedRegions legendPaints, barPaints;
        legend->installEventFilter(&legendPaints);
        bar->installEventFilter(&barPaints);
        rig.update(step.change);
        rig.settle();
        legend->removeEventFilter(&legendPaints);
        bar->removeEventFilter(&barPaints);
        EXPECT_FALSE(legendPaints.painted.isEmpty());
        EXPECT_FALSE(barPaints.painted.isEmpty());
        if (step.inPlace) {
            EXPECT_LT(legendPaints.painted.boundingRect().width(), legend->width());
            // Within the values' text line: the pads above the row are not reached.
            EXPECT_LT(legendPaints.painted.boundingRect().height(), legend->height());
            EXPECT_LT(barPaints.painted.boundingRect().width(), bar->width());
        } else {
            EXPECT_EQ(barPaints.painted, QRegion(bar->rect()));
        }
        EXPECT_EQ(screen(), freshPicture(rig.chart->params(), rig).convertToFormat(QImage::Format_RGB32));
    }
}

// The market data path hands a moved live candle over with a forced data refresh, which bumps the view: still only
// the strips, and the picture the same chart paints from scratch.
TEST(ChartRepaint, ALiveCandleHandedOverWithADataRefreshRepaintsItsStripsOnly)
{
    ScopedManualClock clock;
    WidgetRig rig;
    rig.make(liveParams(rig));
    rig.grab();
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const int full = rig.chart->mainLayerPaints();
        const int partial = rig.chart->partialMainLayerPaints();
        rig.update([i](QixChartWidgetParams& p) { moveLive(p, i % 2 ? 0.04 : -0.03); });
        rig.controller.requestDataRefresh(true);
        rig.settle();
        const QImage moved = rig.grab();
        EXPECT_EQ(rig.chart->partialMainLayerPaints(), partial + 1);
        EXPECT_EQ(rig.chart->mainLayerPaints(), full + 1) << "no full repaint";
        rig.chart->layoutNow(); // marks the candle layer dirty
        EXPECT_EQ(moved, rig.grab());
    }
}

// A strip's paint that comes before the chart lays out again and finds the trade lines changed as well renders the
// whole candle layer; the rest of the layer is painted too, so a removed line's label leaves the screen.
TEST(ChartRepaint, AStripPaintThatFindsMoreChangedIsFollowedByAFullPaint)
{
    ScopedManualClock clock;
    WidgetRig rig;
    QixChartWidgetParams p = liveParams(rig);
    for (const int at : {120, 160}) {
        QixTradeLine l;
        l.kind = QixTradeLineType::limitOrder;
        l.price = p.data[at].close;
        l.label = "Limit";
        l.color = 0xFFF59E0B;
        l.draggable = true;
        p.tradeLines << l;
    }
    rig.make(p);
    rig.grab();
    ChartPlotLayer* plot = nullptr;
    for (QWidget* w : rig.chart->findChildren<QWidget*>())
        if (auto* layer = dynamic_cast<ChartPlotLayer*>(w))
            plot = layer;
    ASSERT_TRUE(plot);
    const int removedY = int(rig.yOf(p.tradeLines.last().price));
    PaintedRegions filter;
    plot->installEventFilter(&filter);

    QixChartWidgetParams q = rig.chart->params();
    moveLive(q, 0.05);
    rig.chart->setParams(q);
    rig.chart->layoutNow(); // the live candle's strips are due
    q.tradeLines.removeLast();
    rig.chart->setParams(q);
    plot->repaint(QRect(plot->width() - 4, 0, 4, 4));
    rig.settle();
    const QRect removedRow(0, removedY - 10, plot->width(), 20);
    EXPECT_TRUE(QRegion(removedRow).subtracted(filter.painted).isEmpty()) << "the removed line's row stays stale";
    plot->removeEventFilter(&filter);
}

// A paint that comes before the strips were compared draws them: what they changed is shown, and nothing else of
// them, as when they are compared first.
TEST(ChartRepaint, StripsDrawnByAPaintBeforeTheirCompareShowWhatChanged)
{
    ScopedManualClock clock;
    WidgetRig rig;
    rig.make(liveParams(rig));
    rig.grab();
    rig.settle();
    ChartPlotLayer* plot = nullptr;
    for (QWidget* w : rig.chart->findChildren<QWidget*>())
        if (auto* layer = dynamic_cast<ChartPlotLayer*>(w))
            plot = layer;
    ASSERT_TRUE(plot);
    const int partial = rig.chart->partialMainLayerPaints();
    PaintedRegions shown;
    plot->installEventFilter(&shown);
    QixChartWidgetParams q = rig.chart->params();
    moveLive(q, 0.05);
    rig.chart->setParams(q);
    rig.chart->layoutNow(); // the live candle's strips are due
    const QRect corner(0, plot->height() - 4, 4, 4);
    plot->repaint(corner);
    rig.settle();
    plot->removeEventFilter(&shown);
    EXPECT_EQ(rig.chart->partialMainLayerPaints(), partial + 1) << "drawn once, by the paint";
    const QRectF main = rig.chart->mapper()->mainRect();
    const qsizetype n = q.data.size();
    EXPECT_FALSE(shown.painted.subtracted(QRegion(corner)).isEmpty()) << "what changed is shown";
    const QPoint columnTop(int(rig.chart->mapper()->candleCenterX(double(n - 1))), int(main.top()) + 1);
    EXPECT_FALSE(shown.painted.contains(columnTop)) << "the column's unchanged top is shown again";
    const QImage screen =
        rig.window.screen()->grabWindow(rig.window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(screen, freshPicture(rig.chart->params(), rig).convertToFormat(QImage::Format_RGB32));
}

TEST(ChartRepaint, ChangesBeyondTheLiveCandlePaintEverything)
{
    struct Case
    {
        const char* name;
        std::function<void(WidgetRig&)> change;
    };
    const Case cases[] = {
        {"the live candle widens the price range",
            [](WidgetRig& rig) { rig.update([](QixChartWidgetParams& p) { moveLive(p, 500); }); }},
        {"an older candle changes",
            [](WidgetRig& rig) { rig.update([](QixChartWidgetParams& p) { p.data[150].high += 0.01; }); }},
        {"a new candle", [](WidgetRig& rig) {
             rig.update([](QixChartWidgetParams& p) {
                 KLineEntity k = p.data.last();
                 k.timestamp += 60'000;
                 p.data << k;
             });
         }},
        {"a zoom", [](WidgetRig& rig) {
             rig.controller.setScale(rig.controller.scrollOffset(), rig.controller.candleWidth() + 2,
                 rig.controller.priceAxisScale());
             rig.settle();
         }},
        {"another style", [](WidgetRig& rig) {
             rig.update([](QixChartWidgetParams& p) {
                 p.style.upColor = 0xFF00FF00;
                 moveLive(p, 0.05);
             });
         }},
        {"a time formatter", [](WidgetRig& rig) {
             rig.update([](QixChartWidgetParams& p) {
                 p.style.timeAxisLabelFormatter = [](const QixTimeLabelContext& c) {
                     return QString::number(c.timestamp / 60'000 % 100);
                 };
                 moveLive(p, 0.05);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedManualClock clock;
        WidgetRig rig;
        rig.make(liveParams(rig));
        rig.grab();
        const int partial = rig.chart->partialMainLayerPaints();
        const int full = rig.chart->mainLayerPaints();
        c.change(rig);
        const QImage after = rig.grab();
        EXPECT_EQ(rig.chart->partialMainLayerPaints(), partial);
        EXPECT_EQ(rig.chart->mainLayerPaints(), full + 1);
        EXPECT_EQ(after, freshPicture(rig.chart->params(), rig));
    }
}

// Some indicators draw away from the live candle's column from what it holds: a profile's rows at the side of the
// plot follow every volume in view, a structure break runs from an old swing to the candle that broke it. A run of
// live moves (a volume burst, closes just inside the top and the bottom of the price range, back) paints what a
// fresh chart paints with each kind the chart offers; the kinds that draw only up to the live candle keep strips.
TEST(ChartRepaint, LiveMovesPaintTheFreshPictureWithEveryIndicatorKind)
{
    struct Case
    {
        const char* id;
        bool keepsStrips;
    };
    const Case cases[] = {
        {"MA", true},
        {"EMA", true},
        {"WMA", true},
        {"BOLL", true},
        {"DonChian", true},
        {"VWAP", true},
        {"SAR", true},
        {"SuperTrend", true},
        {"Volume Profile", false},
        {"Market Profile", false},
        {"Market Structure", false},
        // Panes: their charts are always drawn whole.
        {"VOL", false},
        {"MACD", false},
        {"RSI", false},
        {"KDJ", false},
        {"CCI", false},
        {"ATR", false},
        {"MFI", false},
        {"OBV", false},
    };
    const auto onTick = [](double price) { return std::round(price * 100) / 100; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ScopedManualClock clock;
        WidgetRig rig;
        QixChartWidgetParams p = rig.base(200);
        p.indicators = {createIndicator(c.id)};
        rig.make(p);
        rig.grab();
        const QixBounds bounds = rig.chart->mapper()->getVisiblePriceBounds();
        const double start = rig.chart->params().data.last().close;
        const double volume = rig.chart->params().data.last().volume;
        struct Move
        {
            double close;
            double volume;
        };
        // Inside the range the latest candles span, so that the price axis stays.
        const KLineList& data = rig.chart->params().data;
        double highest = bounds.min, lowest = bounds.max;
        for (qsizetype i = data.size() - 40; i < data.size(); ++i) {
            highest = std::max(highest, data[i].high);
            lowest = std::min(lowest, data[i].low);
        }
        const Move moves[] = {
            {start, volume * 40},
            {onTick(highest - 0.01), volume * 40},
            {onTick(lowest + 0.01), volume},
            {start, volume},
        };
        const int partial = rig.chart->partialMainLayerPaints();
        for (const Move& m : moves) {
            SCOPED_TRACE(m.close);
            rig.update([m](QixChartWidgetParams& q) {
                KLineEntity& k = q.data.last();
                k.close = m.close;
                k.high = std::max(k.open, k.close);
                k.low = std::min(k.open, k.close);
                k.volume = m.volume;
                q.currentPrice = k.close;
            });
            const QImage shown = rig.grab();
            const QImage fresh = freshPicture(rig.chart->params(), rig);
            EXPECT_EQ(shown, fresh) << "differs in " << differingBox(shown, fresh);
        }
        if (c.keepsStrips) {
            EXPECT_GT(rig.chart->partialMainLayerPaints(), partial) << "the live moves take strips";
        }
    }
}

// The open pads show at every chart size, with the legend under them.
TEST(ChartRepaint, QuickTradePadsShowOnChartsOfEverySize)
{
    for (const QSize size : {QSize(900, 560), QSize(470, 230), QSize(340, 180)}) {
        SCOPED_TRACE(size.width());
        WidgetRig rig;
        QixChartWidgetParams p = rig.base();
        p.quickTradeEnabled = true;
        p.indicators = {createIndicator("MA")};
        rig.make(p, size);
        rig.settle();
        ASSERT_TRUE(rig.chart->quickTradePanel());
        EXPECT_TRUE(rig.chart->quickTradePanel()->isVisible());
        EXPECT_GE(rig.chart->indicatorOverlay()->legendRows().value(0)->y(), 80);
    }
}

// The plot's repaints leave out what the quick-trade pads cover opaquely: a live candle whose price line crosses
// them, one that widens the price range and a new background repaint neither the field nor any opaque pixel of the
// pads, each in one paint of the plot, and the screen still shows what a fresh chart paints, the pads' translucent
// corners included.
TEST(ChartRepaint, PlotRepaintsUnderTheQuickTradePadsLeaveThemAlone)
{
    ScopedManualClock clock;
    WidgetRig rig;
    rig.make(liveParamsWithPads(rig));
    QuickTradePanel* pads = rig.chart->quickTradePanel();
    ChartPlotLayer* plot = nullptr;
    for (QWidget* w : rig.chart->findChildren<QWidget*>())
        if (auto* layer = dynamic_cast<ChartPlotLayer*>(w))
            plot = layer;
    QWidget* legend = rig.chart->indicatorOverlay()->legendRows().value(0);
    ASSERT_TRUE(pads && pads->isVisible() && plot && legend);
    rig.grab();
    rig.settle();
    ASSERT_TRUE(pads->opaqueRect().contains(pads->amountField()->geometry()));
    const auto priceAt = [&](double y) { return std::round(rig.chart->mapper()->screenYToPrice(y) * 100) / 100; };
    const double acrossPads = priceAt(pads->y() + pads->height() * 0.7);
    const double acrossCorners = priceAt(pads->y() + 1.5);
    // The amount field's caret blinks on its own: left out of the comparison.
    const QRect field(pads->amountField()->mapTo(&rig.window, QPoint()), pads->amountField()->size());
    const auto comparable = [field](QImage image) {
        image = image.convertToFormat(QImage::Format_RGB32);
        QPainter(&image).fillRect(field, Qt::black);
        return image;
    };
    const auto screen = [&] { return comparable(rig.window.screen()->grabWindow(rig.window.winId()).toImage()); };


    struct Step
    {
        const char* what;
        std::function<void(QixChartWidgetParams&)> change;
    };
    const Step steps[] = {
        {"the price line crosses the pads", [&](QixChartWidgetParams& q) { moveLive(q, acrossPads - q.data.last().close); }},
        {"a small move", [](QixChartWidgetParams& q) { moveLive(q, 0.04); }},
        {"the price line crosses the pads' corners",
            [&](QixChartWidgetParams& q) { moveLive(q, acrossCorners - q.data.last().close); }},
        {"the range widens", [](QixChartWidgetParams& q) { moveLive(q, 300); }},
        {"the candles move up under the pads", [](QixChartWidgetParams& q) { moveLive(q, -900); }},
        {"another background under their corners", [](QixChartWidgetParams& q) { q.style.backgroundColor = 0xFF2A3040; }},
        {"back inside", [&](QixChartWidgetParams& q) {
             q.data.last().high = q.data.last().close = acrossPads;
             q.currentPrice = acrossPads;
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        PaintedRegions padPaints, fieldPaints, plotPaints, legendPaints;
        pads->installEventFilter(&padPaints);
        pads->amountField()->installEventFilter(&fieldPaints);
        plot->installEventFilter(&plotPaints);
        legend->installEventFilter(&legendPaints);
        rig.update(step.change);
        rig.settle();
        pads->removeEventFilter(&padPaints);
        pads->amountField()->removeEventFilter(&fieldPaints);
        plot->removeEventFilter(&plotPaints);
        legend->removeEventFilter(&legendPaints);
        EXPECT_LE(plotPaints.paints, 1) << "the plot is shown again in more than one frame";
        EXPECT_TRUE(fieldPaints.painted.isEmpty());
        EXPECT_FALSE(padPaints.painted.intersects(pads->amountField()->geometry()));
        // A changed legend row reaches the pads' lower edge and repaints them there; the plot's repaints never reach
        // their opaque pixels.
        const QRegion byLegend = legendPaints.painted.translated(legend->pos() - pads->pos());
        EXPECT_FALSE(padPaints.painted.subtracted(byLegend).intersects(pads->opaqueRegion()));
        const QImage shown = screen();
        const QImage fresh = comparable(freshPicture(rig.chart->params(), rig));
        EXPECT_EQ(shown, fresh);
    }
}

// A focused amount field's caret blinks: each blink repaints the field alone, over the pads it paints under itself,
// neither the panel nor the plot beneath it.
TEST(ChartRepaint, TheAmountFieldsCaretRepaintsNothingBeneathIt)
{
    ScopedManualClock clock;
    WidgetRig rig;
    rig.make(liveParamsWithPads(rig));
    QuickTradePanel* pads = rig.chart->quickTradePanel();
    ChartPlotLayer* plot = nullptr;
    for (QWidget* w : rig.chart->findChildren<QWidget*>())
        if (auto* layer = dynamic_cast<ChartPlotLayer*>(w))
            plot = layer;
    ASSERT_TRUE(pads && pads->isVisible() && plot);
    rig.grab();
    rig.settle();
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(60);
    rig.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.window));
    QLineEdit* field = pads->amountField();
    field->setFocus();
    QApplication::processEvents();
    PaintedRegions padPaints, plotPaints, fieldPaints;
    pads->installEventFilter(&padPaints);
    plot->installEventFilter(&plotPaints);
    field->installEventFilter(&fieldPaints);
    QElapsedTimer waited;
    waited.start();
    while (fieldPaints.paints < 4 && waited.elapsed() < 10'000)
        QTest::qWait(10);
    pads->removeEventFilter(&padPaints);
    plot->removeEventFilter(&plotPaints);
    field->removeEventFilter(&fieldPaints);
    QApplication::setCursorFlashTime(flashTime);
    EXPECT_GE(fieldPaints.paints, 4) << "the caret blinks";
    EXPECT_FALSE(padPaints.painted.intersects(field->geometry()));
    EXPECT_TRUE(plotPaints.painted.isEmpty());
}

// While a dragged trade line holds the price range open, a live candle can make a new high (or low) inside it
// without moving the range: the highest (lowest) price mark leaves its old candle for the live one, and what is
// shown is what a full repaint paints.
TEST(ChartRepaint, ANewExtremeInsideADraggedRangeMovesItsPriceMark)
{
    for (const bool high : {true, false}) {
        SCOPED_TRACE(high ? "new high" : "new low");
        ScopedManualClock clock;
        WidgetRig rig;
        QixChartWidgetParams p = liveParams(rig);
        p.onTradeLineChanged = [](const QixTradeLineChangeDetails&) {};
        rig.make(p);
        const qint64 first = rig.chart->mapper()->calculateVisibleRange(rig.chart->plotWidth()).start;
        double top = -1e9, bottom = 1e9;
        for (qint64 i = first; i < p.data.size(); ++i) {
            top = std::max(top, p.data[i].high);
            bottom = std::min(bottom, p.data[i].low);
        }
        // The oldest shown candle holds the far side of the range, so a step of the view shrinks it there; the
        // old mark sits on a candle well away from the live one.
        KLineList& data = p.data;
        const qsizetype marked = data.size() - 30;
        if (high) {
            data[first].low = bottom - 4;
            data[marked].high = top + 1;
        } else {
            data[first].high = top + 4;
            data[marked].low = bottom - 1;
        }
        QixTradeLine line;
        line.kind = high ? QixTradeLineType::takeProfit : QixTradeLineType::stopLoss;
        line.price = data.last().close;
        line.draggable = true;
        p.tradeLines = {line};
        rig.update([&](QixChartWidgetParams& q) { q = p; });
        ChartPlotLayer* plot = nullptr;
        for (QWidget* w : rig.chart->findChildren<QWidget*>())
            if (auto* layer = dynamic_cast<ChartPlotLayer*>(w))
                plot = layer;
        ASSERT_TRUE(plot);

        // The line is dragged well beyond the side the new extreme comes to.
        ASSERT_TRUE(rig.chart->startTradeLineLabelDrag(0));
        const QRectF main = rig.chart->mapper()->mainRect();
        rig.chart->updateTradeLineLabelDrag(
            rig.chart->mapToGlobal(QPointF(300, high ? main.top() - 120 : main.bottom() + 120)));
        rig.settle();
        ASSERT_TRUE(rig.chart->dragPriceBoundsOverride());

        // The view steps on past the oldest shown candle; then the live one moves past the old extreme, inside
        // the dragged range.
        rig.controller.updatePan(int(rig.chart->params().data.size()), -3 * rig.controller.candleWidth());
        rig.settle();
        ASSERT_GT(rig.chart->mapper()->calculateVisibleRange(rig.chart->plotWidth()).start, first);
        rig.grab();
        const QixBounds bounds = rig.chart->mapper()->getVisiblePriceBounds();
        rig.update([&](QixChartWidgetParams& q) {
            KLineEntity& k = q.data.last();
            if (high)
                k.high = top + 2;
            else
                k.low = bottom - 2;
        });
        const QImage moved = rig.grab();
        ASSERT_EQ(rig.chart->mapper()->getVisiblePriceBounds(), bounds) << "the range stays";
        plot->markMainDirty();
        plot->update();
        rig.settle();
        const QImage full = rig.grab();
        EXPECT_EQ(moved, full) << differingBox(moved, full);
        rig.chart->endTradeLineLabelDrag();
    }
}
