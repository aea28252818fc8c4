/*
 * Renders whole charts into images and judges them by pixel colours. A test fills the fields of a
 * ChartRig, calls layout and then render; layout has to come after the fields are set, since the
 * mapper used for probing positions reflects them. Positions are taken from that mapper rather
 * than fixed by hand, and colours are counted in rectangles with a tolerance for antialiasing. The
 * crosshair is a separate layer that depends on a snapshot left by the base render. Several images
 * are also saved as PNG files for viewing.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "chart_render.h"
#include "core/chart_clock.h"
#include "core/drawing_interfaces.h"
#include "fake_indicators.h"
#include "visuals/qix_visual_controller.h"

using namespace qix;
using test::ChartRig;

namespace {

// Expected body colours of rising and falling candles under the default style. If the style's
// defaults change, these have to follow.
constexpr QRgb kUp = 0xFF34CE81;
constexpr QRgb kDown = 0xFFE02D2D;

// Turns off the grid and the current price mark, whose pixels could cover a probed spot or break
// up a run of line pixels.
QixChartStyle quietStyle()
{
    QixChartStyle s;
    s.showGrid = false;
    s.showCurrentPrice = false;
    return s;
}

// Candle i with a body tall enough to probe.
std::optional<int> probeableCandle(const ChartRig& rig, bool rising, int from = 5)
{
    for (int i = from; i < 80; ++i) {
        const auto& c = rig.candles[i];
        const double h = std::fabs(rig.mapper->priceToScreenY(c.open) - rig.mapper->priceToScreenY(c.close));
        if (h >= 6 && (c.close > c.open) == rising)
            return i;
    }
    return std::nullopt;
}

// Valid only while the view starts at bar 0 and no left axis shifts the bars: with bars of 8
// pixels, bar 10 has its centre at x = 84.
QPoint bodyCentre(const ChartRig& rig, int i)
{
    const auto& c = rig.candles[i];
    return QPoint(int((i + 0.5) * rig.controller.candleWidth()), int(rig.mapper->priceToScreenY((c.open + c.close) / 2)));
}

TEST(PainterRender, CandleBodiesAtBarCentres)
{
    ChartRig rig;
    rig.candles = test::makeCandles(120);
    rig.style = quietStyle();
    rig.layout();
    const QImage image = rig.render();
    test::savePng(image, "style_candles");
    const auto up = probeableCandle(rig, true);
    const auto down = probeableCandle(rig, false);
    ASSERT_TRUE(up && down);
    EXPECT_TRUE(test::sameColor(image.pixel(bodyCentre(rig, *up)), kUp));
    EXPECT_TRUE(test::sameColor(image.pixel(bodyCentre(rig, *down)), kDown));
    // Between two bars only the background shows.
    const QPoint gap(int((*up + 1) * 8), bodyCentre(rig, *up).y());
    EXPECT_FALSE(test::sameColor(image.pixel(gap), kUp));
}

TEST(PainterRender, HollowAgainstFilledBodies)
{
    ChartRig rig;
    rig.candles = test::makeCandles(120);
    rig.style = quietStyle();
    rig.style.chartStyle = ChartStyle::hollowCandles;
    rig.layout();
    const QImage image = rig.render();
    test::savePng(image, "style_hollow_candles");
    const auto up = probeableCandle(rig, true);
    const auto down = probeableCandle(rig, false);
    ASSERT_TRUE(up && down);
    const QPoint upCentre = bodyCentre(rig, *up);
    EXPECT_TRUE(test::sameColor(image.pixel(upCentre), test::kBackground)); // hollow inside
    // The probe is two pixels wide because the outline falls between whole pixels and antialiasing
    // may spread it over both.
    EXPECT_GT(test::countColor(image, kUp, QRect(upCentre.x() - 3, upCentre.y(), 2, 1)), 0); // its outline at x - 2.4
    EXPECT_TRUE(test::sameColor(image.pixel(bodyCentre(rig, *down)), kDown)); // filled
}

TEST(PainterRender, AllStylesToPngAndPlaceholder)
{
    // One fixed instant for every render: the countdown label must not tick between styles.
    ManualChartClock clock;
    // The instance is global and points at a local clock, so it must be reset before this function
    // ends. The loop below uses only EXPECT checks, which do not return early and so cannot skip
    // the reset.
    ChartClock::setInstance(&clock);
    // The plain line has to come before the line with markers, because its image is kept for the
    // comparison in a later pass.
    const ChartStyle styles[] = {ChartStyle::bars, ChartStyle::volumeCandles, ChartStyle::line, ChartStyle::lineWithMarkers,
        ChartStyle::stepLine, ChartStyle::area, ChartStyle::hlcArea, ChartStyle::baseline, ChartStyle::renko};
    QImage line;
    for (ChartStyle s : styles) {
        ChartRig rig;
        rig.candles = test::makeCandles(120);
        rig.style.chartStyle = s;
        // Renko shows a placeholder, and the check below wants no candle colours at all, so the
        // current price mark is left out for it.
        rig.style.showCurrentPrice = s != ChartStyle::renko;
        rig.layout();
        const QImage image = rig.render();
        test::savePng(image, "style_" + chartStyleName(s));
        // The area stops at 740 by 580, so axis labels in the candle colours are not counted.
        const int candlePixels = test::countColor(image, kUp, QRect(0, 0, 740, 580)) + test::countColor(image, kDown, QRect(0, 0, 740, 580));
        if (s == ChartStyle::renko) {
            EXPECT_EQ(test::countColor(image, kUp, QRect(0, 0, 740, 560), 2), 0);
            // The placeholder text sits in the middle of the main pane.
            int bright = 0;
            // The window is centred on x = 370 and y = 290, the middle of the 740 by 580 pane.
            // Brightness is tested instead of a colour, since antialiased text has many shades.
            for (int y = 270; y < 310; ++y)
                for (int x = 250; x < 490; ++x)
                    bright += qGray(image.pixel(x, y)) > 120 ? 1 : 0;
            EXPECT_GT(bright, 50);
        } else if (s == ChartStyle::bars || s == ChartStyle::volumeCandles) {
            EXPECT_GT(candlePixels, 500) << chartStyleName(s).toStdString();
        }
        if (s == ChartStyle::line)
            line = image;
        if (s == ChartStyle::lineWithMarkers) {
            // The whole images must match, labels included, which works only because the clock
            // stands still.
            EXPECT_EQ(image, line);
        }
    }
    ChartClock::setInstance(nullptr);
}

// Two inputs where a line could vanish: closes that are all equal, so the path has no height, and
// a single candle, so there is no second point to connect to.
TEST(PainterRender, LineStylesDrawFlatSeriesAndSingleCandle)
{
    for (ChartStyle s : {ChartStyle::line, ChartStyle::stepLine}) {
        ChartRig flat;
        flat.style = quietStyle();
        flat.style.chartStyle = s;
        flat.style.showPriceAxis = false;
        flat.style.showTimeAxis = false;
        for (int i = 0; i < 50; ++i)
            flat.candles.push_back({100, 101, 99, 100, 1, i * 60'000LL});
        flat.layout();
        const QImage image = flat.render();
        const QRgb color = s == ChartStyle::line ? 0xFFFF5714 : flat.style.baseColor;
        const int y = int(flat.mapper->priceToScreenY(100));
        Q_UNUSED(color);
        // Fifty bars of 8 pixels span 400. Three rows are searched because the line may fall to
        // either side of the rounded y.
        EXPECT_GT(test::countOrange(image, QRect(0, y - 1, 400, 3)), 300) << chartStyleName(s).toStdString();

        ChartRig single;
        single.style = flat.style;
        single.candles = test::makeCandles(1);
        single.layout();
        const QImage one = single.render();
        test::savePng(one, "single_candle_" + chartStyleName(s));
        // The single point must leave a visible mark near the first bar, which lies within the
        // first 40 columns.
        EXPECT_GT(test::countOrange(one, QRect(0, 0, 40, 580)), 10) << chartStyleName(s).toStdString();
    }
}

// A scale of 6 shrinks the price range to a sixth, so the candles reach far past the main pane and
// only clipping keeps them out of the pane below.
TEST(PainterRender, NothingOutsideTheMainRectangle)
{
    ChartRig rig;
    rig.candles = test::makeCandles(120);
    rig.style = quietStyle();
    rig.indicators = {test::paneIndicator(120)};
    rig.controller.setPriceAxisScale(6); // candles overflow the main pane
    rig.layout();
    const QImage image = rig.render();
    test::savePng(image, "overflow_clipped");
    const QRectF main = rig.mapper->mainRect();
    // Starts a row below the pane's edge, where a fractional boundary may still share a pixel.
    const QRect below(0, int(main.bottom()) + 1, 740, int(rig.height - main.bottom()) - 1);
    EXPECT_EQ(test::countColor(image, kUp, below, 2) + test::countColor(image, kDown, below, 2), 0);
    // Guards the check before it: a render without candles would pass that one for the wrong
    // reason.
    EXPECT_GT(test::countColor(image, kUp, main.toRect(), 2), 0);
}

TEST(PainterRender, MaximisedPaneHidesCandles)
{
    ChartRig rig;
    rig.candles = test::makeCandles(120);
    rig.indicators = {test::paneIndicator(80, true, true)};
    // The line sits at the last close, so its price is in range and its absence comes from the
    // maximised pane, not from its position. The count covers the whole image, axis labels
    // included.
    rig.tradeLines = {{rig.candles.last().close, QixTradeLineType::entry, "e", "g", 0xFF38BDF8}};
    rig.layout();
    const QImage image = rig.render();
    test::savePng(image, "maximised_pane");
    EXPECT_EQ(test::countColor(image, kUp, image.rect(), 2) + test::countColor(image, kDown, image.rect(), 2), 0);
    EXPECT_EQ(test::countColor(image, 0xFF38BDF8, image.rect(), 2), 0);
}

TEST(PainterRender, TradeLineDashPatterns)
{
    struct Case
    {
        QixTradeLineStrokeStyle style;
        int on;
        int off;
    } cases[] = {{QixTradeLineStrokeStyle::dashed, 6, 4}, {QixTradeLineStrokeStyle::solid, 740, 0}};
    for (const Case& k : cases) {
        ChartRig rig;
        rig.candles = test::makeCandles(120);
        rig.style = quietStyle();
        rig.style.showPriceAxis = false;
        // Scale 0.5 doubles the visible price range, which brings a price 30 above the close into
        // view while keeping it away from candle pixels.
        const double price = rig.candles[60].close + 30; // above the candles
        rig.controller.setPriceAxisScale(0.5);
        rig.tradeLines = {{price, QixTradeLineType::limitOrder, "l", "g", 0xFFF59E0B, k.style, true}};
        rig.layout();
        const QImage image = rig.render();
        if (k.style == QixTradeLineStrokeStyle::dashed)
            test::savePng(image, "trade_line_dashed");
        const int y = int(std::floor(rig.mapper->priceToScreenY(price)));
        // Find the row the 1 px line landed on.
        int row = -1;
        for (int dy = -1; dy <= 1 && row < 0; ++dy) {
            if (test::countColor(image, 0xFFF59E0B, QRect(0, y + dy, 740, 1), 40) > 100)
                row = y + dy;
        }
        ASSERT_GE(row, 0);
        // Lengths of alternating lit and dark stretches along the row. The first pixel only sets
        // the state, because the length is still 0 there, and the last stretch is added after the
        // loop as no change ends it.
        QList<int> runs;
        bool on = false;
        int len = 0;
        for (int x = 0; x < 740; ++x) {
            const bool lit = test::sameColor(image.pixel(x, row), 0xFFF59E0B, 60);
            if (lit != on && len > 0) {
                runs.push_back(len);
                len = 0;
            }
            on = lit;
            ++len;
        }
        runs.push_back(len);
        if (k.style == QixTradeLineStrokeStyle::solid) {
            EXPECT_EQ(runs.size(), 1);
            continue;
        }
        ASSERT_GT(runs.size(), 20);
        // Even entries are dashes and odd ones gaps, as the line starts lit at the left edge. The
        // first pair is skipped, and a difference of 1 is allowed for antialiased ends.
        for (int i = 2; i < 20; ++i)
            EXPECT_NEAR(runs[i], i % 2 == 0 ? k.on : k.off, 1) << i;
    }
}

TEST(PainterRender, CrosshairLayerUsesSnapshot)
{
    ChartRig rig;
    rig.candles = test::makeCandles(120);
    rig.indicators = {test::volumeIndicator(100)};
    rig.layout();
    // This base render has to come first: it leaves the snapshot, stored per controller, that the
    // crosshair layer reads. The volume pane in the rig is what gives the snapshot a volume
    // maximum.
    QImage image = rig.render();
    ASSERT_TRUE(Painter::crosshairSnapshotFor(&rig.controller));
    EXPECT_TRUE(Painter::crosshairSnapshotFor(&rig.controller)->volumeMax);

    // Without a crosshair index the layer draws nothing.
    QImage blank(800, 600, QImage::Format_ARGB32_Premultiplied);
    blank.fill(test::kBackground);
    {
        // The scope ends the painter before the image is read.
        QPainter p(&blank);
        Painter(rig.inputs(true)).paint(p, {740, 600});
    }
    EXPECT_EQ(test::countColor(blank, test::kBackground, blank.rect(), 0), 800 * 600);

    // x = 300 lies in bar 37, since 300 / 8 = 37.5, so the position and the index passed here
    // agree.
    rig.controller.showCrosshair({300, 200}, 37, int(rig.candles.size()));
    image = rig.render(true);
    test::savePng(image, "crosshair");
    EXPECT_GT(test::countColor(image, 0xFF000000, QRect(740, 180, 60, 40), 0), 100); // price label box
    EXPECT_GT(test::countColor(image, 0xFF000000, QRect(250, 580, 100, 20), 0), 100); // time label box
    int lit = 0; // the dashed vertical line
    // The line is dashed, so only a part of the 570 rows is lit; 150 is enough to tell it from
    // stray bright pixels.
    for (int y = 0; y < 570; ++y)
        lit += qGray(image.pixel(300, y)) > 120 ? 1 : 0;
    EXPECT_GT(lit, 150);
}

// Drawing that either throws while painting or fills a 20 by 20 square in a colour the chart does
// not otherwise use. The square's corner comes from the mapping at index 10 and price 100.
class ThrowingDrawing final : public DrawingObject
{
public:
    explicit ThrowingDrawing(bool fail)
        : m_fail(fail)
    {
    }
    void paint(QPainter& canvas, const DrawingPointMapping& map) override
    {
        if (m_fail)
            throw std::runtime_error("broken drawing");
        canvas.fillRect(QRectF(map(10, 100), QSizeF(20, 20)), QColor(0xFFFF00FF));
    }
    DrawingObjectPtr copyWith(double, double, double, double) const override { return nullptr; }
    double startIndex() const override { return 10; }
    double startPrice() const override { return 100; }

private:
    bool m_fail;
};

// Puts the failing drawing first, so the good one is reached only if the exception is caught per
// drawing and not around the whole list.
class Drawings final : public DrawingController
{
public:
    QList<std::shared_ptr<DrawingObject>> objects() const override
    {
        return {std::make_shared<ThrowingDrawing>(true), std::make_shared<ThrowingDrawing>(false)};
    }
};

TEST(PainterRender, FailingDrawingDoesNotStopTheOthers)
{
    ChartRig rig;
    rig.candles = test::makeCandles(120);
    rig.layout();
    Drawings drawings;
    PainterInputs in = rig.inputs();
    // The inputs hold a plain pointer, so the controller has to stay alive until painting is done.
    in.drawingController = &drawings;
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(test::kBackground);
    QPainter p(&image);
    Painter(in).paint(p, {740, 600});
    p.end();
    // The square has 400 pixels; asking for 100 leaves room for clipping or for something drawn
    // over it.
    EXPECT_GT(test::countColor(image, 0xFFFF00FF, image.rect(), 0), 100);
}

// Feeds broken prices, times and sizes through the chart styles and limits the time of each
// render. Loops that step through a price or time range can run almost without end when the step
// is zero or the range is huge, so the limit matters as much as not crashing.
TEST(PainterRender, BadCandlesPaintInBoundedTime)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        KLineList candles;
    };
    KLineList withNan = test::makeCandles(200);
    // The bad bars cover a bar with no usable value, a single infinite high, a single infinite low
    // and, in the last bar, a NaN close, which is the one a current price is taken from.
    withNan[10] = {nan, nan, nan, nan, nan, withNan[10].timestamp};
    withNan[11].high = inf;
    withNan[12].low = -inf;
    withNan[199].close = nan;
    // Spacing of 0 gives 200 equal timestamps, the next list has times far beyond ordinary dates
    // at 1 ms apart, and the one after runs backwards.
    KLineList zeroTimes = test::makeCandles(200, 0, 0);
    KLineList absurd = test::makeCandles(200, 9'000'000'000'000'000LL, 1);
    KLineList backwards = test::makeCandles(200, 1'700'000'000'000LL, -60'000);
    KLineList flat;
    for (int i = 0; i < 100; ++i)
        flat.push_back({5, 5, 5, 5, 0, i * 60'000LL});
    KLineList huge = test::makeCandles(50, 1'700'000'000'000LL, 60'000, 1e300);
    const Case cases[] = {{"nan_inf", withNan}, {"zero_times", zeroTimes}, {"absurd_times", absurd},
        {"backwards", backwards}, {"empty", {}}, {"single", test::makeCandles(1)}, {"flat", flat}, {"huge", huge}};
    for (const Case& k : cases) {
        // Walks the enumeration by number from 0 to baseline, so a style whose value is above
        // baseline's is not covered here.
        for (int s = 0; s <= int(ChartStyle::baseline); ++s) {
            ChartRig rig;
            rig.candles = k.candles;
            rig.style.chartStyle = ChartStyle(s);
            rig.indicators = {test::volumeIndicator()};
            // One trade line has no valid price and the other lies far outside the range, so
            // neither may upset the bounds or the dash drawing.
            rig.tradeLines = {{nan, QixTradeLineType::entry}, {1e15, QixTradeLineType::limitOrder, {}, {}, 0xFFF59E0B,
                QixTradeLineStrokeStyle::dotted}};
            rig.layout();
            // Index 3 is passed even for the empty list and the single candle, so the crosshair
            // also meets an index with no candle behind it.
            rig.controller.showCrosshair({100, 100}, 3, int(k.candles.size()));
            QElapsedTimer timer;
            // Started after layout, so the limit applies to the render alone.
            timer.start();
            const QImage image = rig.render(true);
            EXPECT_LT(timer.elapsed(), 1000) << k.name;
            if (s == int(ChartStyle::candles))
                test::savePng(image, QString("bad_input_") + k.name);
        }
    }
}

TEST(PainterRender, BackgroundImageModes)
{
    QImage tile(40, 30, QImage::Format_ARGB32_Premultiplied);
    tile.fill(0xFF2040FF);
    struct Case
    {
        ChartBackgroundImageMode mode;
        double opacity;
        // Opacity 0 must draw nothing, and 3, above the valid range, must act as fully opaque,
        // since the colour is matched within 2.
        bool expectPicture;
    } cases[] = {{ChartBackgroundImageMode::stretch, 0, false}, {ChartBackgroundImageMode::stretch, 3, true},
        {ChartBackgroundImageMode::tile, 1, true}, {ChartBackgroundImageMode::original, 1, true}};
    for (const Case& k : cases) {
        ChartRig rig;
        rig.background = tile;
        rig.style.chartBackgroundImageMode = k.mode;
        rig.style.chartBackgroundImageOpacity = k.opacity;
        rig.style.chartBackgroundImagePosition = ChartBackgroundImagePosition::topLeft;
        rig.layout();
        const QImage image = rig.render();
        // The near probe covers exactly one 40 by 30 picture at the top left. The far one tells
        // tiling, which repeats there, from the original size, which does not reach it.
        const int corner = test::countColor(image, 0xFF2040FF, QRect(0, 0, 40, 30), 2);
        const int far = test::countColor(image, 0xFF2040FF, QRect(600, 400, 40, 30), 2);
        EXPECT_EQ(corner > 0, k.expectPicture);
        if (k.mode == ChartBackgroundImageMode::original) {
            EXPECT_EQ(far, 0);
        }
        if (k.mode == ChartBackgroundImageMode::tile) {
            EXPECT_GT(far, 0);
        }
    }
}

TEST(PainterRender, ShouldRepaint)
{
    ChartRig rig;
    rig.candles = test::makeCandles(10);
    rig.layout();
    Painter a(rig.inputs());
    Painter b(rig.inputs());
    // Two painters built from the same unchanged rig must count as equal, or the chart would be
    // redrawn without need.
    EXPECT_FALSE(b.shouldRepaint(a));
    PainterInputs moved = rig.inputs();
    moved.tradeLines = {{5, QixTradeLineType::entry}};
    EXPECT_TRUE(Painter(moved).shouldRepaint(a));
    PainterInputs other = rig.inputs();
    // The list is built again by the same kind of call, and still a new list has to count as a
    // change.
    other.candles = test::makeCandles(10);
    EXPECT_TRUE(Painter(other).shouldRepaint(a));
}

} // namespace
