#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include "common/simple_charts/intelligence_animated_progress_bar.h"
#include "common/simple_charts/simple_bar_chart.h"
#include "common/simple_charts/simple_chart_animation.h"
#include "common/simple_charts/simple_chart_paint.h"
#include "common/simple_charts/simple_gauge_chart.h"
#include "common/simple_charts/simple_horizontal_bar_chart.h"
#include "global/clock.h"
#include "simple_charts/simple_chart_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr QRgb kGreen = 0xFF5ECC89;
constexpr QRgb kRed = 0xFFED201D;
constexpr QRgb kBlue = 0xFF32A5E4;
constexpr QRgb kOrange = 0xFFFF5714;

// Installs a manual clock for the animated charts.
class ManualClockScope
{
public:
    ManualClockScope() { Clock::setInstance(&clock); }
    ~ManualClockScope() { Clock::setInstance(nullptr); }
    ManualClock clock;
};

TEST(SimpleBarChart, BarHeightsFromTheBaseline)
{
    SimpleBarChart chart;
    // Only positive values: bars stand on the bottom edge, the largest at 92 % of the height; 8 px wide.
    chart.setValues({1, 2, 4});
    QImage image = renderChart(chart, QSize(300, 100), QStringLiteral("bar_positive"));
    EXPECT_TRUE(colorNear(pixelAt(image, {250, 100 - 91}), kGreen, 4));
    EXPECT_TRUE(isBlack(pixelAt(image, {250, 100 - 93})));
    EXPECT_TRUE(colorNear(pixelAt(image, {150, 100 - 45}), kGreen, 4));
    EXPECT_TRUE(isBlack(pixelAt(image, {150, 100 - 47})));
    EXPECT_TRUE(colorNear(pixelAt(image, {50 + 3.5, 95}), kGreen, 4));
    EXPECT_TRUE(isBlack(pixelAt(image, {50 + 4.5, 95})));

    // One negative value: the baseline moves to the middle and the largest bar reaches 42 %.
    chart.setValues({2, -4, 1});
    image = renderChart(chart, QSize(300, 100), QStringLiteral("bar_signed"));
    EXPECT_TRUE(colorNear(pixelAt(image, {150, 50 + 41}), kRed, 4));
    EXPECT_TRUE(isBlack(pixelAt(image, {150, 50 + 43})));
    EXPECT_TRUE(isBlack(pixelAt(image, {150, 48})));
    EXPECT_TRUE(colorNear(pixelAt(image, {50, 50 - 20}), kGreen, 4));
    EXPECT_TRUE(isBlack(pixelAt(image, {50, 50 - 22})));
    EXPECT_TRUE(isBlack(pixelAt(image, {50, 52})));

    // A value that is not finite leaves its slot empty and does not count for the scale.
    chart.setValues({kNaN, 4, std::numeric_limits<double>::infinity()});
    image = renderChart(chart, QSize(300, 100), QStringLiteral("bar_non_finite"));
    EXPECT_TRUE(colorNear(pixelAt(image, {150, 100 - 91}), kGreen, 4));
    EXPECT_TRUE(isBlack(pixelAt(image, {50, 99})));
    EXPECT_TRUE(isBlack(pixelAt(image, {250, 99})));

    // 200 values in 100 px: half-pixel bars, still drawn.
    QList<double> many(200, 1.0);
    chart.setValues(many);
    image = renderChart(chart, QSize(100, 50), QStringLiteral("bar_many"));
    EXPECT_FALSE(allBlack(image));

    for (const QList<double>& nothing : {QList<double>{}, QList<double>{0, 0, 0}, QList<double>{kNaN}}) {
        chart.setValues(nothing);
        EXPECT_TRUE(allBlack(renderChart(chart, QSize(300, 100), QStringLiteral("bar_nothing"))));
    }
}

TEST(SimpleHorizontalBarChart, RowsHighlightsAndGlide)
{
    ManualClockScope clockScope;
    SimpleHorizontalBarChart chart;
    chart.setValues({1, 4, 2});
    chart.setHighlightedIndices({1});
    EXPECT_FALSE(chart.isAnimating()) << "the first values show at once";
    QImage image = renderChart(chart, QSize(200, 90), QStringLiteral("hbar"));
    // Rows of 30 px, bars 18.6 px thick, the largest across the whole width.
    EXPECT_TRUE(colorNear(pixelAt(image, {190, 45}), kOrange, 4));
    EXPECT_TRUE(isBlack(pixelAt(image, {190, 34})));
    EXPECT_TRUE(colorNear(pixelAt(image, {45, 15}), kBlue, 4));
    EXPECT_TRUE(isBlack(pixelAt(image, {55, 15})));
    EXPECT_TRUE(colorNear(pixelAt(image, {95, 75}), kBlue, 4));
    EXPECT_TRUE(isBlack(pixelAt(image, {105, 75})));

    // The same values again start nothing.
    chart.setValues({1, 4, 2});
    EXPECT_FALSE(chart.isAnimating());

    // New values of another length glide over 260 ms on an ease-out curve; the missing row grows from 0.
    chart.setValues({4, 1, 2, 2});
    EXPECT_TRUE(chart.isAnimating());
    EXPECT_EQ(chart.shownValues(), (QList<double>{1, 4, 2, 0}));
    clockScope.clock.advance(130);
    const double eased = 1 - 0.5 * 0.5 * 0.5;
    QList<double> mid = chart.shownValues();
    ASSERT_EQ(mid.size(), 4);
    EXPECT_NEAR(mid[0], 1 + 3 * eased, 1e-9);
    EXPECT_NEAR(mid[1], 4 - 3 * eased, 1e-9);
    EXPECT_NEAR(mid[3], 2 * eased, 1e-9);

    // A change in the middle continues from where the bars are; a shorter list shrinks the last row to 0.
    chart.setValues({4, 1, 2});
    EXPECT_NEAR(chart.shownValues()[0], 1 + 3 * eased, 1e-9);
    EXPECT_NEAR(chart.shownValues()[3], 2 * eased, 1e-9);
    clockScope.clock.advance(300);
    EXPECT_FALSE(chart.isAnimating());
    // At rest only the new rows remain.
    EXPECT_EQ(chart.shownValues(), (QList<double>{4, 1, 2}));
    image = renderChart(chart, QSize(200, 90), QStringLiteral("hbar_after"));
    EXPECT_TRUE(colorNear(pixelAt(image, {190, 15}), kBlue, 4));
    EXPECT_TRUE(colorNear(pixelAt(image, {45, 45}), kOrange, 4));
    EXPECT_TRUE(isBlack(pixelAt(image, {55, 45})));

    chart.setValues({0, 0});
    clockScope.clock.advance(300);
    EXPECT_TRUE(allBlack(renderChart(chart, QSize(200, 90), QStringLiteral("hbar_zero"))));
    chart.setValues({kNaN, 2});
    clockScope.clock.advance(300);
    image = renderChart(chart, QSize(200, 90), QStringLiteral("hbar_nan"));
    EXPECT_TRUE(isBlack(pixelAt(image, {5, 22})));
    EXPECT_TRUE(colorNear(pixelAt(image, {190, 67}), kOrange, 4));
}

TEST(SimpleHorizontalBarChart, NewValuesOnTheSamePixelsStayAtRest)
{
    struct Case
    {
        const char* name;
        QList<double> values;
        bool animates;
    };
    // From {1, 4, 2} in 200 x 90: bars of 50, 200 and 100 px.
    const Case cases[] = {
        {"a hair longer", {1, 4.001, 2}, false},
        {"all scaled alike", {2, 8, 4}, false},
        {"half a pixel more", {1.01, 4, 2}, true},
        {"a row longer", {1, 4, 2.2}, true},
        {"another row count", {1, 4, 2, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClockScope clockScope;
        SimpleHorizontalBarChart chart;
        chart.resize(200, 90);
        chart.setValues({1, 4, 2});
        chart.setHighlightedIndices({1});
        const QImage before = renderChart(chart, QSize(200, 90), QStringLiteral("hbar_rest_before"));
        chart.setValues(c.values);
        EXPECT_EQ(chart.isAnimating(), c.animates);
        clockScope.clock.advance(300);
        EXPECT_EQ(chart.shownValues(), c.values);
        const QImage after = renderChart(chart, QSize(200, 90), QStringLiteral("hbar_rest_after"));
        EXPECT_EQ(after == before, !c.animates);
    }
}

// What a shown chart has on screen during a glide is, at each frame (on the clock's grid of the glide rate), what a chart
// at rest draws for the values of that frame or of an earlier one whose bars lie less than two pixels from those of
// now; at the end, the new values. A glide that only creeps a pixel is shown at its end alone.
TEST(SimpleHorizontalBarChart, GlideFramesShowWhatTheValuesDraw)
{
    ManualClockScope clockScope;
    const QSize size(200, 90);
    const auto fresh = [&](const QList<double>& values) {
        SimpleHorizontalBarChart chart;
        chart.setValues(values);
        chart.setHighlightedIndices({1});
        return renderChart(chart, size, QStringLiteral("hbar_frame_fresh"));
    };
    // The right end of each of four rows' bars (-1: none).
    const auto rowEnds = [&](const QImage& image) {
        QList<int> ends;
        for (int row = 0; row < 4; ++row) {
            const int y = int(size.height() * (row + 0.5) / 4);
            int end = -1;
            for (int x = 0; x < size.width(); ++x)
                if (!isBlack(image.pixel(x, y)))
                    end = x;
            ends.push_back(end);
        }
        return ends;
    };
    SimpleHorizontalBarChart chart;
    chart.resize(size);
    chart.setValues({1, 4, 2, 0});
    chart.setHighlightedIndices({1});
    // On black, as the pictures it is held against.
    QPalette black = chart.palette();
    black.setColor(QPalette::Window, Qt::black);
    chart.setPalette(black);
    chart.setAutoFillBackground(true);
    PaintRegion painted;
    chart.installEventFilter(&painted);
    chart.show();
    const auto onScreen = [&] {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter(&image).drawPixmap(0, 0, chart.screen()->grabWindow(chart.winId()));
        return image;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return onScreen() == fresh({1, 4, 2, 0}); }));

    struct Case
    {
        const char* name;
        QList<double> target;
        int minPaints;
        int maxPaints;
    };
    const Case cases[] = {
        {"a long glide", {3, 1, 2.5, 1}, 3, 9},
        {"a bar a pixel longer", {3, 1.02, 2.5, 1}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QImage> frames = {onScreen()};
        const int paints = painted.paints;
        chart.setValues(c.target);
        ASSERT_TRUE(chart.isAnimating());
        // A grid frame less than half a frame before the end gives way to the end.
        constexpr qint64 kFrameMs = 1000 / kGlideFrameRate;
        const qint64 end = clockScope.clock.nowMs() + 260;
        while (chart.isAnimating()) {
            clockScope.clock.advance(1);
            const qint64 at = clockScope.clock.nowMs();
            if (at % kFrameMs != 0 || 2 * (end - at) < kFrameMs || !chart.isAnimating())
                continue;
            const QImage now = fresh(chart.shownValues());
            frames.push_back(now);
            // This frame's paint, if any, is shown; the picture shown is then one of the frames so far.
            QCoreApplication::sendPostedEvents();
            const QImage shown = onScreen();
            EXPECT_TRUE(frames.contains(shown)) << "at " << clockScope.clock.nowMs();
            const QList<int> shownEnds = rowEnds(shown);
            const QList<int> nowEnds = rowEnds(now);
            for (int row = 0; row < 4; ++row)
                EXPECT_LE(std::abs(shownEnds[row] - nowEnds[row]), 1) << "row " << row << " at " << clockScope.clock.nowMs();
        }
        EXPECT_EQ(chart.shownValues(), c.target);
        EXPECT_TRUE(QTest::qWaitFor([&] { return onScreen() == fresh(c.target); }));
        EXPECT_GE(painted.paints - paints, c.minPaints);
        EXPECT_LE(painted.paints - paints, c.maxPaints);
    }
}

// With a backdrop the chart paints the colour under it itself and says it paints all its pixels: drawn alone it
// shows what a chart without one shows on that colour, glide frames included.
TEST(SimpleHorizontalBarChart, BackdropShowsWhatIsUnderIt)
{
    ManualClockScope clockScope;
    const QColor under = QColor::fromRgba(0xFF2A2B2C);
    const auto glide = [&](SimpleHorizontalBarChart& chart) {
        chart.resize(200, 90);
        chart.setValues({1, 4, 2});
        chart.setValues({4, 1, 3});
        clockScope.clock.advance(64);
    };
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, under);
    host.setPalette(pal);
    auto* plain = new SimpleHorizontalBarChart(&host);
    plain->move(10, 10);
    glide(*plain);
    EXPECT_FALSE(plain->testAttribute(Qt::WA_OpaquePaintEvent));
    const QImage onHost = renderChart(host, QSize(220, 110), QStringLiteral("hbar_on_host")).copy(10, 10, 200, 90);

    SimpleHorizontalBarChart chart;
    chart.setBackdrop([&] { return std::optional<QColor>(under); });
    glide(chart);
    EXPECT_TRUE(chart.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(renderChart(chart, QSize(200, 90), QStringLiteral("hbar_backdrop")), onHost);
}

// With a frame test the controller wakes only for the frames that draw something new, at their own times, and at
// the end, which a frame after which nothing new comes shows at once; without one, at every frame.
TEST(SimpleChartAnimation, WakesOnlyForFramesThatDrawSomethingNew)
{
    struct Case
    {
        const char* name;
        SimpleChartAnimation::FrameTest test;
        QList<qint64> wakes;  // ms from the start
        int frameRate = 60;
        qint64 durationMs = 160;
        qint64 startAtMs = 0;
    };
    // 160 ms at 16 ms a frame.
    const Case cases[] = {
        {"no frame test", {}, {16, 32, 48, 64, 80, 96, 112, 128, 144, 160}},
        {"every frame new", [](double, double) { return true; }, {16, 32, 48, 64, 80, 96, 112, 128, 144, 160}},
        {"nothing new before the end", [](double, double) { return false; }, {160}},
        {"new only from the middle on", [](double drawn, double next) { return drawn < 0.5 && next >= 0.5; }, {80}},
        {"new a quarter on", [](double drawn, double next) { return next - drawn >= 0.25; }, {48, 96, 144}},
        // At 30 a second, 33 ms apart; one due less than half a frame before the end gives way to the end.
        {"30 frames a second", {}, {33, 66, 99, 132, 165, 198, 231, 260}, 30, 260},
        {"30 a second, new from the middle on", [](double drawn, double next) { return drawn < 0.5 && next >= 0.5; },
         {132}, 30, 260},
        {"30 a second, a frame just before the end", {}, {33, 66, 99, 140}, 30, 140},
        // A glide started later takes the frames of one already running, and its own end.
        {"started 10 ms after another", {}, {23, 56, 100}, 30, 100, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClockScope clockScope;
        QObject context;
        QList<qint64> wakes;
        clockScope.clock.advance(c.startAtMs);
        const qint64 start = clockScope.clock.nowMs();
        SimpleChartAnimation animation(&context, [&] { wakes.push_back(clockScope.clock.nowMs() - start); });
        animation.setDurationMs(c.durationMs);
        animation.setFrameRate(c.frameRate);
        animation.setFrameTest(c.test);
        animation.start();
        for (int i = 0; i < 40; ++i)
            clockScope.clock.advance(8);
        EXPECT_EQ(wakes, c.wakes);
        EXPECT_FALSE(animation.isRunning());
        EXPECT_EQ(animation.value(), 1.0);
    }
}

// On the system clock the frames a frame test lets through come on the one reused timer: the glide ends at 1, and
// a stop or a new start leaves no frame of the old glide behind.
TEST(SimpleChartAnimation, SystemClockGlideEndsAndStops)
{
    QObject context;
    int ticks = 0;
    SimpleChartAnimation animation(&context, [&] { ++ticks; });
    animation.setDurationMs(120);
    animation.setFrameTest([](double drawn, double next) { return drawn < 0.5 && next >= 0.5; });
    animation.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !animation.isRunning(); }, 5000));
    EXPECT_EQ(animation.value(), 1.0);
    EXPECT_EQ(ticks, 1) << "the middle frame, which shows the end";

    animation.setDurationMs(60'000);
    animation.start();
    animation.stop();
    const int stoppedAt = ticks;
    const double stoppedValue = animation.value();
    animation.setDurationMs(40);
    animation.setFrameTest([](double, double) { return false; });
    animation.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !animation.isRunning(); }, 5000));
    EXPECT_EQ(ticks, stoppedAt + 1) << "only the new glide's end";
    EXPECT_LT(stoppedValue, 1.0);
}

// A kept width is that of its own text in its own font: fonts that differ only in what changes an advance are
// measured apart, and a text measured again gets the width measured first.
TEST(SimpleChartText, KeptWidthsAndLinesAreThoseOfTheirOwnFont)
{
    const auto font = [](auto change) {
        QFont f = simple_chart::chartFont(12);
        change(f);
        return f;
    };
    const QFont fonts[] = {
        simple_chart::chartFont(12),
        simple_chart::chartFont(11),
        simple_chart::chartFont(12, QFont::DemiBold),
        font([](QFont& f) { f.setLetterSpacing(QFont::AbsoluteSpacing, 2); }),
        font([](QFont& f) { f.setWordSpacing(3); }),
        font([](QFont& f) { f.setCapitalization(QFont::AllUppercase); }),
        font([](QFont& f) { f.setItalic(true); }),
        font([](QFont& f) { f.setStretch(QFont::Condensed); }),
        font([](QFont& f) { f.setPointSizeF(15); }),
    };
    const QString texts[] = {QStringLiteral("42,318.5"), QStringLiteral("Delta flow up"), QString()};
    for (int round = 0; round < 2; ++round)
        for (const QFont& f : fonts) {
            for (const QString& t : texts)
                EXPECT_EQ(simple_chart::textWidth(t, f), QFontMetricsF(f).horizontalAdvance(t))
                    << qPrintable(f.toString()) << " " << qPrintable(t) << " round " << round;
            const simple_chart::LineMetrics line = simple_chart::lineMetrics(f);
            EXPECT_EQ(line.height, QFontMetricsF(f).height()) << qPrintable(f.toString()) << " round " << round;
            EXPECT_EQ(line.ascent, QFontMetricsF(f).ascent()) << qPrintable(f.toString()) << " round " << round;
        }
}

// The pixel of the ring at an angle clockwise from 12 o'clock.
QPointF ringPoint(QSize size, double strokeWidth, double degrees)
{
    const double r = (std::min(size.width(), size.height()) - strokeWidth) / 2;
    const double a = degrees * std::numbers::pi / 180;
    return {size.width() / 2.0 + r * std::sin(a), size.height() / 2.0 - r * std::cos(a)};
}

TEST(SimpleGaugeChart, ArcAngleAndText)
{
    constexpr QRgb kTrack = 0xFF303030;
    const QSize size(120, 100);
    SimpleGaugeChart gauge;
    struct Case
    {
        double value;
        QString text;
        double lastColoredDegree;  // below 0: no value arc
    };
    const Case cases[] = {
        {25, QStringLiteral("25%"), 90},
        {62.4, QStringLiteral("62%"), 224},
        {0, QStringLiteral("0%"), -1},
        {100, QStringLiteral("100%"), 360},
        {120, QStringLiteral("120%"), 360},
        {-5, QStringLiteral("-5%"), -1},
        {kNaN, QStringLiteral("--%"), -1},
    };
    for (const Case& c : cases) {
        gauge.setValue(c.value);
        EXPECT_EQ(gauge.text(), c.text);
        const QImage image = renderChart(gauge, size, QStringLiteral("gauge_") + QString::number(c.value));
        for (double deg = 10; deg < 360; deg += 20) {
            // Round caps reach half the stroke past the arc's ends: keep clear of them.
            const double capDegrees = 3.5 / 46.5 * 180 / std::numbers::pi + 2;
            if (c.lastColoredDegree >= 0 && std::abs(deg - c.lastColoredDegree) < capDegrees)
                continue;
            if (c.lastColoredDegree >= 0 && std::abs(deg) < capDegrees)
                continue;
            const QRgb expected = deg < c.lastColoredDegree ? kGreen : kTrack;
            EXPECT_TRUE(colorNear(pixelAt(image, ringPoint(size, 7, deg)), expected, 6))
                << "value " << c.value << " at " << deg << " degrees";
        }
        bool text = false;
        for (int y = 44; y < 56 && !text; ++y)
            for (int x = 40; x < 80 && !text; ++x)
                text = colorNear(image.pixel(x, y), 0xFFFFFFFF, 30);
        EXPECT_TRUE(text) << "white text in the middle for " << c.value;
    }
    gauge.setValue(-0.3);
    EXPECT_EQ(gauge.text(), QStringLiteral("0%"));
    gauge.setValue(1e20);
    EXPECT_EQ(gauge.text(), QStringLiteral("100000000000000000000%"));
    gauge.setValue(50);
    EXPECT_TRUE(allBlack(renderChart(gauge, QSize(7, 40), QStringLiteral("gauge_tiny"))));
}

TEST(IntelligenceAnimatedProgressBar, GlidesWithOvershootOver760Ms)
{
    ManualClockScope clockScope;
    ManualClock& clock = clockScope.clock;
    IntelligenceAnimatedProgressBar bar;
    bar.setColor(kGreen);
    bar.setSemanticsLabel(QStringLiteral("Intensity"));
    bar.setValue(40);
    EXPECT_DOUBLE_EQ(bar.fillFraction(), 0.0) << "the first value glides from 0";
    clock.advance(760);
    EXPECT_DOUBLE_EQ(bar.fillFraction(), 0.4);
    EXPECT_DOUBLE_EQ(bar.controllerValue(), 1.0);
    EXPECT_EQ(bar.percentText(), QStringLiteral("40%"));
    EXPECT_EQ(bar.accessibleDescription(), QStringLiteral("40%"));

    // 40 -> 60: out to 62.8 % in the first 78 % of the time, back to 60 % by 760 ms.
    bar.setValue(60);
    clock.advance(380);
    const double t = 380.0 / 760.0 / 0.78;
    EXPECT_NEAR(bar.fillFraction(), 0.4 + 0.228 * (1 - std::pow(1 - t, 3)), 1e-9);
    QImage image = renderChart(bar, QSize(200, 5), QStringLiteral("progress_380ms"));
    const double fillAt380 = bar.fillFraction() * 200;
    EXPECT_TRUE(colorNear(pixelAt(image, {fillAt380 - 20, 2}), kGreen, 30)) << "filled";
    EXPECT_TRUE(colorNear(pixelAt(image, {fillAt380 + 15, 2}), 0xFF4B4C4E, 6)) << "track";
    // The white strip at the fill's end pulses halfway through the glide.
    EXPECT_GT(qRed(pixelAt(image, {fillAt380 - 3, 2})), qRed(kGreen) + 40);
    clock.advance(213);  // 593 ms: the peak
    EXPECT_NEAR(bar.fillFraction(), 0.628, 1e-4);
    clock.advance(167);
    EXPECT_DOUBLE_EQ(bar.fillFraction(), 0.6);
    image = renderChart(bar, QSize(200, 5), QStringLiteral("progress_rest"));
    EXPECT_TRUE(colorNear(pixelAt(image, {100, 2}), kGreen, 30));
    // A faint glow past the fill's end at rest, gone 7 px further.
    EXPECT_GT(qGreen(pixelAt(image, {121, 2})), qGreen(0xFF4B4C4E) + 10);
    EXPECT_TRUE(colorNear(pixelAt(image, {129, 2}), 0xFF4B4C4E, 6));
    EXPECT_TRUE(colorNear(pixelAt(image, {160, 2}), 0xFF4B4C4E, 6));

    // 60 -> 40 dips to 37.2 %.
    bar.setValue(40);
    clock.advance(593);
    EXPECT_NEAR(bar.fillFraction(), 0.372, 1e-4);
    clock.advance(200);
    EXPECT_DOUBLE_EQ(bar.fillFraction(), 0.4);

    // Less than 0.01 points jumps at once, without a pulse; the same value does nothing.
    bar.setValue(40.005);
    EXPECT_DOUBLE_EQ(bar.fillFraction(), 0.40005);
    EXPECT_DOUBLE_EQ(bar.controllerValue(), 1.0);
    // A live value shown as the same percentage starts no glide; one shown otherwise does.
    bar.setValue(40.4);
    EXPECT_DOUBLE_EQ(bar.controllerValue(), 1.0);
    EXPECT_DOUBLE_EQ(bar.fillFraction(), 0.404);
    EXPECT_EQ(bar.percentText(), QStringLiteral("40%"));
    bar.setValue(40.6);
    EXPECT_LT(bar.controllerValue(), 1.0);
    EXPECT_EQ(bar.accessibleDescription(), QStringLiteral("41%"));
    bar.setValue(40.7);  // mid-glide, the same 41 %: the glide ends there
    clock.advance(760);
    EXPECT_DOUBLE_EQ(bar.fillFraction(), 0.407);

    // 0 -> 100: the overshoot is capped and clamped at the full width, and it stays full for the second stage.
    bar.setValue(100);
    clock.advance(593);
    EXPECT_NEAR(bar.fillFraction(), 1.0, 1e-4);
    clock.advance(100);
    EXPECT_DOUBLE_EQ(bar.fillFraction(), 1.0);
    clock.advance(100);
    bar.setValue(100);
    EXPECT_DOUBLE_EQ(bar.controllerValue(), 1.0);
    EXPECT_EQ(bar.percentText(), QStringLiteral("100%"));

    // A value that is not a number empties the bar.
    bar.setValue(kNaN);
    EXPECT_EQ(bar.percentText(), QStringLiteral("0%"));
    clock.advance(800);
    EXPECT_DOUBLE_EQ(bar.fillFraction(), 0.0);
    bar.setValue(kNaN);
    EXPECT_DOUBLE_EQ(bar.controllerValue(), 1.0);
    bar.setValue(150);
    EXPECT_EQ(bar.percentText(), QStringLiteral("100%"));
}

} // namespace
