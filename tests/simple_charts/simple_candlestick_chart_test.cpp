/*
 * Draws candlestick charts into images and reads single pixels back, comparing them with positions
 * computed from the chart's own layout and price range. Most charts start from one set of ten
 * candles, changed where a test needs it. The path is the same in most tests: setParams, then
 * layoutFor and visibleRange for the expected geometry, then renderChart and a look at the pixels.
 * Mouse and wheel tests send events straight to the widget and read its viewport. The last two
 * tests show the chart in a window and watch its paint events, to see when and where it is drawn
 * again.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include "common/i18n/translation.h"
#include "common/simple_charts/simple_candlestick_chart.h"
#include "common/simple_charts/simple_chart_paint.h"
#include "simple_charts/simple_chart_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// The chart's colours for rising and falling candles, written as alpha, red, green and blue.
constexpr QRgb kGreen = 0xFF5ECC89;
constexpr QRgb kRed = 0xFFED201D;
constexpr QRgb kSecondaryTextGrey = 0xFFB2B2B2;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ten candles, even ones rising 100 -> 104, odd ones falling 104 -> 100, wicks 98 .. 106.
SimpleCandlestickChartParams tenCandles()
{
    // A candle is given as open, high, low, close and an optional time. Without times the chart
    // labels candles by their number. The current price of 102 lies within the wicks, so it does
    // not widen the price range.
    SimpleCandlestickChartParams params;
    for (int i = 0; i < 10; ++i) {
        const bool up = i % 2 == 0;
        params.candles.push_back({up ? 100.0 : 104.0, 106.0, 98.0, up ? 104.0 : 100.0, std::nullopt});
    }
    params.currentPrice = 102;
    params.currentPriceLabel = QStringLiteral("102.00");
    return params;
}

TEST(SimpleCandlestickChart, CandleBodiesAndWicksAtTheirPrices)
{
    SimpleCandlestickChart chart;
    chart.setParams(tenCandles());
    chart.resize(600, 300);

    // Plot 58..420 x 8..272; a fifth of it stays empty right of the newest candle.
    const SimpleCandlestickChart::Layout layout = chart.layoutFor(10);
    // The 600 x 300 widget less its padding: 600 - 180 = 420 on the right and 300 - 28 = 272 at
    // the bottom.
    EXPECT_EQ(layout.plot, QRectF(QPointF(58, 8), QPointF(420, 272)));
    // The plot is 420 - 58 = 362 wide, and a fifth of it is 72.4, so the newest candle's centre
    // lies at 347.6. Ten centres have nine slots between them, and half a slot stays free left of
    // the first: 289.6 / 9.5 gives slots of about 30.5 px.
    EXPECT_NEAR(layout.dataRight, 420 - 362 * 0.2, 1e-9);
    EXPECT_NEAR(layout.candleX(9), layout.dataRight, 1e-9);
    EXPECT_NEAR(layout.slot, (layout.dataRight - 58) / 9.5, 1e-9);
    const SimpleChartRange range = *chart.visibleRange();
    // The wicks span 98 to 106, which is 8, and 12 percent of that is added at either end: 97.04
    // to 106.96.
    EXPECT_NEAR(range.min, 98 - 8 * 0.12, 1e-9);
    EXPECT_NEAR(range.max, 106 + 8 * 0.12, 1e-9);

    const QImage image = renderChart(chart, QSize(600, 300), QStringLiteral("candlestick"));
    // Turns a price into a pixel row of the plot; higher prices have smaller rows. The samples
    // below are taken at 102.5 and 101, clear of the current-price line at 102.
    auto y = [&](double price) { return range.toY(price, 8, 272); };
    for (int i = 0; i < 10; ++i) {
        const QRgb color = i % 2 == 0 ? kGreen : kRed;
        const double x = layout.candleX(i);
        // Body: 8 px wide between open and close.
        EXPECT_TRUE(colorNear(pixelAt(image, {x, y(102.5)}), color, 6)) << "body of candle " << i;
        EXPECT_TRUE(colorNear(pixelAt(image, {x - 3, y(101)}), color, 6)) << "body of candle " << i;
        // The body reaches 4 px to either side of its centre, so 6 px away the candle's colour
        // must be gone.
        EXPECT_FALSE(hasColorNear(image, {x + 6, y(102.5)}, color, 0)) << "beside candle " << i;
        // Wick: 1 px up to the high and down to the low, nothing beyond.
        EXPECT_TRUE(hasColorNear(image, {x, y(105.5)}, color)) << "upper wick of candle " << i;
        EXPECT_TRUE(hasColorNear(image, {x, y(98.5)}, color)) << "lower wick of candle " << i;
        EXPECT_FALSE(hasColorNear(image, {x - 3, y(105.5)}, color, 0)) << "wick width of candle " << i;
        EXPECT_FALSE(hasColorNear(image, {x, y(106) - 4}, color, 0)) << "above the high of candle " << i;
    }
    // Nothing right of the newest candle but grid and the current-price line.
    EXPECT_FALSE(hasColorNear(image, {layout.dataRight + 20, y(102.5)}, kGreen, 2));
}

// Three reasons to draw nothing at all, not even a grid or the current price: no candles, no
// candle with finite prices, and no room for a plot.
TEST(SimpleCandlestickChart, NothingDrawnWithoutDrawableCandles)
{
    SimpleCandlestickChart chart;
    SimpleCandlestickChartParams params = tenCandles();
    params.candles.clear();
    chart.setParams(params);
    EXPECT_EQ(chart.effectivePadding(), QMarginsF(58, 8, 180, 28));
    EXPECT_TRUE(allBlack(renderChart(chart, QSize(300, 200), QStringLiteral("candlestick_empty"))));

    params.candles = {{kNaN, 1, 0, 1, std::nullopt}, {1, kNaN, 0, 1, std::nullopt}};
    chart.setParams(params);
    // The range is an empty optional here, so a caller has to test it before reading it. The tests
    // that dereference it directly have drawable candles.
    EXPECT_FALSE(chart.visibleRange());
    EXPECT_TRUE(allBlack(renderChart(chart, QSize(300, 200), QStringLiteral("candlestick_non_finite"))));

    chart.setParams(tenCandles());
    // The padding alone takes 58 + 180 = 238 px in width and 8 + 28 = 36 in height, more than the
    // 230 x 30 given.
    EXPECT_TRUE(allBlack(renderChart(chart, QSize(230, 30), QStringLiteral("candlestick_no_plot"))));
}

TEST(SimpleCandlestickChart, NonFiniteCandleAndPriceAreSkipped)
{
    SimpleCandlestickChart chart;
    SimpleCandlestickChartParams params = tenCandles();
    params.candles[4] = {kNaN, 106, 98, 104, std::nullopt};
    params.candles[5] = {104, 1e9, 98, 100, std::nullopt};
    // Replaces the 1e9 of the line above, so candle 5 has an infinite high and is left out as a
    // whole. Had it counted, the range would have no finite upper end.
    params.candles[5].high = std::numeric_limits<double>::infinity();
    params.currentPrice = kNaN;
    chart.setParams(params);
    const SimpleChartRange range = *chart.visibleRange();
    // The same limits as for ten sound candles: the skipped ones and the NaN price leave no trace
    // in the range.
    EXPECT_NEAR(range.min, 97.04, 1e-9);
    EXPECT_NEAR(range.max, 106.96, 1e-9);
    const QImage image = renderChart(chart, QSize(600, 300), QStringLiteral("candlestick_skipped"));
    // Skipped candles keep their slots. The layout is still that of ten, and candle 6 is found at
    // its usual place beside two gaps.
    const SimpleCandlestickChart::Layout layout = chart.layoutFor(10);
    const double yMid = range.toY(102.5, 8, 272);
    EXPECT_FALSE(hasColorNear(image, {layout.candleX(4), yMid}, kGreen, 2));
    EXPECT_FALSE(hasColorNear(image, {layout.candleX(5), yMid}, kRed, 2));
    EXPECT_TRUE(colorNear(pixelAt(image, {layout.candleX(6), yMid}), kGreen, 6));
}

TEST(SimpleCandlestickChart, FlatPricesZonesAndMarkers)
{
    SimpleCandlestickChart chart;
    SimpleCandlestickChartParams params;
    for (int i = 0; i < 3; ++i)
        params.candles.push_back({50, 50, 50, 50, std::nullopt});
    params.currentPrice = 50;
    chart.setParams(params);
    const SimpleChartRange flat = *chart.visibleRange();
    // Equal prices give a span of zero, which cannot be scaled to the plot's height. The range is
    // opened by 0.005 on either side, which puts 50 in the middle, at row (8 + 272) / 2 = 140. A
    // candle that closes where it opened counts as rising and is green.
    EXPECT_NEAR(flat.min, 49.995, 1e-9);
    EXPECT_NEAR(flat.max, 50.005, 1e-9);
    QImage image = renderChart(chart, QSize(600, 300), QStringLiteral("candlestick_flat"));
    SimpleCandlestickChart::Layout layout = chart.layoutFor(3);
    // A 1 px body in the middle of the plot.
    EXPECT_TRUE(hasColorNear(image, {layout.candleX(1), 140.5}, kGreen, 1, 10));
    EXPECT_FALSE(hasColorNear(image, {layout.candleX(1), 136}, kGreen, 0, 10));

    // A zone far above widens the range to its upper bound; a marker sits on its candle.
    params = tenCandles();
    params.zones = {{200, 220, 0xFF32A5E4, 0xFFFEBC2E, QStringLiteral("Zone")}};
    // The second marker names candle -1, which does not exist, and the chart has to draw the rest
    // in spite of it.
    params.markers = {{7, 106, 0xFFFF5714, false}, {-1, 100, 0xFFFF5714, false}};
    chart.setParams(params);
    const SimpleChartRange range = *chart.visibleRange();
    // The span now runs from the lowest wick at 98 to the zone's upper edge at 220, so 12 percent
    // of 122 is added: 234.64.
    EXPECT_NEAR(range.max, 220 + 122 * 0.12, 1e-9);
    image = renderChart(chart, QSize(600, 300), QStringLiteral("candlestick_zone_marker"));
    // Taken again because the chart now has ten candles instead of three, which moves each centre.
    layout = chart.layoutFor(10);
    auto y = [&](double price) { return range.toY(price, 8, 272); };
    EXPECT_TRUE(colorNear(pixelAt(image, {200, y(210)}), 0xFF32A5E4, 40));
    EXPECT_TRUE(colorNear(pixelAt(image, {layout.candleX(7) + 4, y(106)}), 0xFFFF5714, 10));  // outer dot
    EXPECT_TRUE(colorNear(pixelAt(image, {layout.candleX(7), y(106) - 6.5}), 0xFFFF5714, 10));  // triangle above
    EXPECT_TRUE(colorNear(pixelAt(image, {layout.candleX(7), y(106)}), 0xFF222222, 10));  // inner dot
}

// The rows where a colour appears right of the plot.
static std::pair<int, int> rowsOfColour(const QImage& image, int fromX, QRgb colour)
{
    // Both stay at -1 when no pixel matches, so a caller has to check the first before using the
    // pair. One match is enough for a row, hence the break. Rows without a match between first and
    // last are not noticed.
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = fromX; x < image.width(); ++x)
            if (colorNear(image.pixel(x, y), colour, 30)) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return {first, last};
}

TEST(SimpleCandlestickChart, ZoneAndPriceLabelsStandSevenPixelsAboveTheirLines)
{
    SimpleCandlestickChart chart;
    SimpleCandlestickChartParams params = tenCandles();
    // The zone's lower edge a hair above the current price: each label still stands at its own line.
    params.zones = {{102.1, 103, 0x1AED201D, 0xFFED201D, QStringLiteral("Sell-side 102 - 103")}};
    params.currentPrice = 102;
    params.currentPriceLabel = QStringLiteral("Price  102.00");
    chart.setParams(params);
    const QImage image = renderChart(chart, QSize(600, 300), QStringLiteral("candlestick_side_labels"));
    const SimpleChartRange range = *chart.visibleRange();
    const QRectF plot = chart.layoutFor(10).plot;
    // Starting right of the plot keeps the lines and candles inside it out of the search.
    const int fromX = int(plot.right()) + 4;
    // The height depends on the font of the machine, so it is measured instead of written down as
    // a number.
    const int lineHeight = QFontMetrics(simple_chart::chartFont(12, QFont::DemiBold)).height();
    const struct
    {
        const char* name;
        QRgb colour;
        double price;
    } labels[] = {{"zone", 0xFFED201D, 102.1}, {"price", kSecondaryTextGrey, 102}};
    for (const auto& l : labels) {
        const auto rows = rowsOfColour(image, fromX, l.colour);
        const double top = range.toY(l.price, plot.top(), plot.bottom()) - 7;
        ASSERT_GE(rows.first, 0) << l.name;
        // Rounding outwards allows for text that begins or ends within a pixel row.
        EXPECT_GE(rows.first, std::floor(top)) << l.name;
        EXPECT_LE(rows.second, std::ceil(top + lineHeight)) << l.name;
    }
}

TEST(SimpleCandlestickChart, HoverCrosshairAndWheelZoom)
{
    Translation::ensureRegistered();
    SimpleCandlestickChart chart;
    SimpleCandlestickChartParams params = tenCandles();
    // Repeats the first ten candles three more times, which makes 40 with the same price range.
    for (int i = 0; i < 30; ++i)
        params.candles.push_back(params.candles[i % 10]);
    chart.setParams(params);
    chart.resize(600, 300);
    const SimpleCandlestickChart::Layout layout = chart.layoutFor(40);
    // The pointer is 1 px beside the centre of candle 10, while the checks below are measured from
    // the centre itself, as the crosshair snaps to the candle.
    hoverAt(chart, {layout.candleX(10) + 1, 100});
    const QImage image = renderChart(chart, QSize(600, 300), QStringLiteral("candlestick_hover"));
    // The tooltip box right of the crosshair and the time badge "#11" under the plot.
    EXPECT_TRUE(colorNear(pixelAt(image, {layout.candleX(10) + 14, 100}), 0xFF222222, 12));
    EXPECT_TRUE(colorNear(pixelAt(image, {layout.candleX(10), 272 + 7}), 0xFF4B4C4E, 16));
    // Right of the newest candle's centre there is no crosshair.
    hoverAt(chart, {layout.dataRight + 10, 100});
    const QImage none = renderChart(chart, QSize(600, 300), QStringLiteral("candlestick_hover_none"));
    EXPECT_FALSE(colorNear(pixelAt(none, {layout.dataRight + 24, 100}), 0xFF222222, 12));

    // A price badge wider than the room left of the plot stays whole inside the chart.
    SimpleCandlestickChart wide;
    SimpleCandlestickChartParams wideParams = tenCandles();
    // The formatter makes prices such as "102000.00 USDT", too long for the usual 58 px on the
    // left, so the chart has to start its plot further right.
    wideParams.priceFormatter = [](double v) { return QString::number(v * 1000, 'f', 2) + QStringLiteral(" USDT"); };
    wide.setParams(wideParams);
    wide.resize(600, 300);
    const QRectF widePlot = wide.plotRect();
    EXPECT_GT(widePlot.left(), 58);
    hoverAt(wide, {widePlot.left() + 40, 150});
    const QImage badge = renderChart(wide, QSize(600, 300), QStringLiteral("candlestick_wide_badge"));
    EXPECT_TRUE(colorNear(pixelAt(badge, {1, 150}), 0xFF4B4C4E, 16));

    // A wheel step up over the plot zooms in about the pointer, a step down zooms out.
    const QPointF at(58 + 362 * 0.5, 100);
    QWheelEvent up(at, chart.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                   false);
    QApplication::sendEvent(&chart, &up);
    // An accepted event is not passed on, so a scrolling parent does not move along with the zoom.
    EXPECT_TRUE(up.isAccepted());
    // One wheel step of 120 shrinks the span to 0.82 of the data. The remaining 0.18 is split
    // evenly about the middle, which gives 0.09 to 0.91.
    EXPECT_NEAR(chart.viewport().start, 0.09, 1e-12);
    EXPECT_NEAR(chart.viewport().end, 0.91, 1e-12);
    QWheelEvent down(at, chart.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(&chart, &down);
    EXPECT_EQ(chart.viewport(), SimpleChartViewport::full());  // 0.82 x 1.22 is past the whole data
    // Outside the plot the wheel is left to the parent.
    QWheelEvent outside(QPointF(10, 100), chart.mapToGlobal(QPointF(10, 100)), QPoint(), QPoint(0, 120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
    const SimpleChartViewport before = chart.viewport();
    QApplication::sendEvent(&chart, &outside);
    EXPECT_EQ(chart.viewport(), before);
}

// Qt tells the button that caused an event from the buttons held after it: a move has no causing
// button but the left one held, and a release is the reverse. The event is delivered before the
// call returns, so its effect can be checked at once.
void mouse(QWidget& w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w.mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

TEST(SimpleCandlestickChart, DragPansOnlyAZoomedView)
{
    SimpleCandlestickChart chart;
    SimpleCandlestickChartParams params = tenCandles();
    for (int i = 0; i < 30; ++i)
        params.candles.push_back(params.candles[i % 10]);
    chart.setParams(params);
    chart.resize(600, 300);
    const double plotWidth = 362;
    // A full drag of press, one move and release. The move is a single jump, so the pan has to
    // come from the distance to the press, not from the number of events.
    auto drag = [&](QPointF from, double dx) {
        mouse(chart, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        mouse(chart, QEvent::MouseMove, from + QPointF(dx, 0), Qt::NoButton, Qt::LeftButton);
        mouse(chart, QEvent::MouseButtonRelease, from + QPointF(dx, 0), Qt::LeftButton, Qt::NoButton);
    };
    drag({200, 100}, 50);
    EXPECT_EQ(chart.viewport(), SimpleChartViewport::full()) << "a fully zoomed-out chart does not pan";

    const QPointF at(58 + plotWidth * 0.5, 100);
    QWheelEvent up(at, chart.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                   false);
    QApplication::sendEvent(&chart, &up);
    const SimpleChartViewport zoomed = chart.viewport();
    // Dragging right by a tenth of the plot brings older candles in by a tenth of the span.
    drag({200, 100}, plotWidth / 10);
    EXPECT_FALSE(chart.isDragging());
    // A tenth of the visible span of 0.82 is 0.082, which takes the start from 0.09 to 0.008. That
    // is still above 0, so the edge of the data does not cut the pan short.
    EXPECT_NEAR(chart.viewport().start, zoomed.start - 0.082, 1e-9);
    // Panning moves both ends together and leaves the zoom as it was.
    EXPECT_NEAR(chart.viewport().end - chart.viewport().start, 0.82, 1e-12);
    // A drag that starts outside the plot does nothing.
    const SimpleChartViewport before = chart.viewport();
    // The press at x = 20 lies left of the plot, which begins at 58. The move ends inside the
    // plot, but it is the press that decides.
    drag({20, 100}, 100);
    EXPECT_EQ(chart.viewport(), before);
}

TEST(SimpleCandlestickChart, TimeTexts)
{
    SimpleCandlestickChart chart;
    SimpleCandlestickChartParams params = tenCandles();
    // The time is built from local date and time and shown in local time, so the expected text
    // holds in any time zone.
    params.candles[2].timestamp = QDateTime(QDate(2026, 3, 7), QTime(9, 5)).toMSecsSinceEpoch();
    chart.setParams(params);
    EXPECT_EQ(chart.formatTime(2), QStringLiteral("03-07 09:05"));
    // A candle without a time is named by its number counted from one, so index 0 becomes "#1".
    EXPECT_EQ(chart.formatTime(0), QStringLiteral("#1"));
    EXPECT_EQ(chart.formatTime(9), QStringLiteral("#10"));
}

// The time texts made for one candle list serve the next where its candles keep their times: each list's axis is
// that of a chart given it first.
TEST(SimpleCandlestickChart, KeptTimeTextsFollowTheCandles)
{
    const qint64 start = QDateTime(QDate(2026, 3, 7), QTime(9, 0)).toMSecsSinceEpoch();
    // Ten candles a quarter of an hour apart. first shifts them by whole candles: 0 runs from
    // 09:00 to 11:15, 1 from 09:15 to 11:30. lastClose changes a price without touching any time.
    const auto timed = [&](int first, double lastClose) {
        SimpleCandlestickChartParams params = tenCandles();
        for (int i = 0; i < 10; ++i)
            params.candles[i].timestamp = start + (first + i) * 15 * 60'000LL;
        params.candles[9].close = lastClose;
        return params;
    };
    const QSize size(420, 200);
    // A chart that has seen no other candles holds no texts from before, so its image is the
    // reference for each step.
    const auto fresh = [&](const SimpleCandlestickChartParams& params) {
        SimpleCandlestickChart chart;
        chart.setParams(params);
        return renderChart(chart, size, QStringLiteral("candle_times_fresh"));
    };
    struct Step
    {
        const char* name;
        SimpleCandlestickChartParams params;
    };
    const Step steps[] = {
        {"the last candle moves", timed(0, 101)},
        {"one candle on", timed(1, 101)},
        {"times without the last", [&] {
             SimpleCandlestickChartParams p = timed(1, 101);
             p.candles[9].timestamp.reset();
             return p;
         }()},
        {"times back", timed(0, 103)},
    };
    // One chart goes through the steps in turn, so each starts from the texts the former left
    // behind. The order is part of the test: times stay, shift by one, lose the last and come
    // back.
    SimpleCandlestickChart chart;
    chart.setParams(timed(0, 100));
    ASSERT_EQ(renderChart(chart, size, QStringLiteral("candle_times")), fresh(timed(0, 100)));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        chart.setParams(step.params);
        EXPECT_EQ(renderChart(chart, size, QStringLiteral("candle_times")), fresh(step.params));
    }
}

// Counts the paint events a widget gets.
class PaintCounter final : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the widget. True would swallow it, and the chart would not
        // be painted.
        return false;
    }
};

// Waits until more paints have been counted than the number given in after, for at most five
// seconds, and says whether that happened. The counter is passed by reference and after by value,
// so a caller may pass the current count and wait for the next paint.
bool waitForPaint(const PaintCounter& counter, int after)
{
    QElapsedTimer timer;
    timer.start();
    while (counter.paints <= after && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return counter.paints > after;
}

} // namespace

TEST(SimpleCandlestickChart, TheSameChartAgainDrawsNoFrame)
{
    SimpleCandlestickChart chart;
    chart.setParams(tenCandles());
    const QImage before = renderChart(chart, QSize(400, 200), QStringLiteral("candles_same_before"));
    PaintCounter counter;
    chart.installEventFilter(&counter);
    chart.show();
    ASSERT_TRUE(waitForPaint(counter, 0));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();  // the showing's own frames are done
    // The baseline is taken after the window has settled, otherwise a late frame from showing it
    // would be counted against setParams.
    const int shown = counter.paints;
    // A newly built but equal set of parameters: the chart has to compare contents, not objects.
    chart.setParams(tenCandles());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, shown) << "the same candles, zones and price ask for no frame";
    EXPECT_EQ(renderChart(chart, QSize(400, 200), QStringLiteral("candles_same_after")), before);
    SimpleCandlestickChartParams moved = tenCandles();
    moved.currentPrice = 103;
    chart.setParams(moved);
    EXPECT_TRUE(waitForPaint(counter, counter.paints)) << "a new current price is drawn";
}

// A live candle or the current price moving on the same axes shows only their part again; what it shows again
// covers every pixel that differs, and the shown chart then equals one drawn whole.
TEST(SimpleCandlestickChart, ShowsAgainOnlyThePartThatChanged)
{
    SimpleCandlestickChartParams base = tenCandles();
    base.zones = {SimplePriceZone{99, 100, 0x3332A5E4, 0xFF32A5E4, QStringLiteral("Support")}};
    // Each step is the base with one change, not the former step with one more. Going from the
    // first step to the second therefore also takes the last candle's close back from 101.5 to
    // 100, and the repainted part has to cover both places.
    const auto with = [&](auto change) {
        SimpleCandlestickChartParams p = base;
        change(p);
        return p;
    };
    const QSize size(500, 240);
    const auto fresh = [&](const SimpleCandlestickChartParams& params) {
        SimpleCandlestickChart chart;
        chart.setParams(params);
        return renderChart(chart, size, QStringLiteral("candles_part_fresh"));
    };
    struct Step
    {
        const char* name;
        SimpleCandlestickChartParams params;
        bool whole;  // the whole chart is shown again
    };
    const Step steps[] = {
        {"the live candle closes higher", with([](auto& p) { p.candles.last().close = 101.5; }), false},
        {"the current price and its label move", with([](auto& p) {
             p.currentPrice = 99.5;
             p.currentPriceLabel = QStringLiteral("99.50");
         }), false},
        {"a candle in the middle and the price", with([](auto& p) {
             p.candles[4].close = 103;
             p.currentPrice = 103;
             p.currentPriceLabel = QStringLiteral("103.00");
         }), false},
        {"back to the first chart", base, false},
        {"a new high widens the range", with([](auto& p) { p.candles.last().high = 109; }), true},
        {"another zone", with([](auto& p) { p.zones.first().upper = 101; }), true},
    };
    SimpleCandlestickChart chart;
    // This chart stays on screen through all the steps, while fresh draws new charts for
    // comparison.
    chart.setParams(base);
    chart.resize(size);
    PaintRegion painted;
    chart.installEventFilter(&painted);
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    // The first painting covers the whole widget, so it has to be over before the steps are
    // measured.
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted.paints > 0; }));
    const SimpleCandlestickChartParams* shown = &base;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const QImage before = fresh(*shown);
        const QImage after = fresh(step.params);
        // Emptied before each step, so that it collects what this change alone causes to be
        // painted.
        painted.region = QRegion();
        const int paints = painted.paints;
        chart.setParams(step.params);
        // Remembered as the starting point of the next step. The pointer refers to an element of
        // the steps array, which outlives the loop.
        shown = &step.params;
        ASSERT_TRUE(QTest::qWaitFor([&] { return painted.paints > paints; }));
        // A change that leaves the axes alone may not repaint the whole widget. A high of 109
        // moves the upper limit to 109 + 11 * 0.12 = 110.32, which shifts every price, so there
        // the whole chart is expected.
        EXPECT_EQ(painted.region.boundingRect() == chart.rect(), step.whole);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y)) {
                    ASSERT_TRUE(painted.region.contains(QPoint(x, y))) << x << "," << y;
                }
        // The grabbed window shows old pixels beside the newly painted part, while grab() draws
        // the widget anew in full. Both are brought to one format so that the comparison is about
        // their pixels.
        const QImage onScreen = chart.screen()->grabWindow(chart.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(onScreen, chart.grab().toImage().convertToFormat(QImage::Format_RGB32));
    }
}
