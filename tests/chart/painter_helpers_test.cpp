/*
 * Checks the painter's helpers without drawing a chart: number texts, decimals, axis and grid
 * layout, dash paths, countdowns, trade line states and price mark positions. Many are static and
 * are fed tables of inputs; the others go through a painter made by makePainter. Axis decimals and
 * dash paths live in caches shared by all painters in the process, so tests on them compare with
 * an earlier size or clear an entry instead of assuming an empty start. The last test does draw,
 * and compares text made from kept glyphs with Qt's own, pixel for pixel.
 */
#include <gtest/gtest.h>

#include "chart_test_support.h"
#include "core/qix_chart_controller.h"
#include "renderer/painter.h"
#include "renderer/chart_text.h"

using namespace qix;

namespace {

// A width of 740 is the 800-pixel canvas less a 60-pixel price axis. The painter keeps working
// with the controller it is pointed at, so the controller must live at least as long as the
// painter.
Painter makePainter(QixChartController* c, KLineList candles = {}, QixChartStyle style = {})
{
    PainterInputs in;
    in.controller = c;
    in.candles = std::move(candles);
    in.width = 740;
    in.height = 600;
    in.style = std::make_shared<const QixChartStyle>(std::move(style));
    return Painter(std::move(in));
}

TEST(PainterHelpers, VolumeText)
{
    struct Case
    {
        double v;
        const char* expected;
    } cases[] = {{2500000, "2.50M"}, {1234, "1.23K"}, {999, "999"}, {999.6, "1000"}, {0, "0"}, {3.2e9, "3.20B"},
        {-42.4, "-42"}, {1.25e6, "1.25M"}};
    for (const Case& k : cases)
        EXPECT_EQ(Painter::formatVolume(k.v), QString::fromLatin1(k.expected)) << k.v;
}

TEST(PainterHelpers, PriceDecimals)
{
    struct Case
    {
        double price;
        // Exactly 0 counts as no decimals, while a whole number such as 100.0 counts as one.
        int expected;
    } cases[] = {{0, 0}, {0.00012, 5}, {100.0, 1}, {1.5e-7, 4}, {1e-7, 0}, {65000.25, 2}, {1e21, 0}};
    for (const Case& k : cases)
        EXPECT_EQ(Painter::getPriceDecimals(k.price), k.expected) << k.price;
    // The style's precision is a minimum: 100.0 needs less than 2, so 2 stays. A value with 18
    // decimals is cut at 12, or at the limit given as the third argument.
    EXPECT_EQ(Painter::resolvePriceDecimals(2, 100.0), 2);
    EXPECT_EQ(Painter::resolvePriceDecimals(2, 0.000123456789123456), 12);
    EXPECT_EQ(Painter::resolvePriceDecimals(2, 0.000123456789123456, 8), 8);
    // A small negative value that rounds to zero must lose its sign, or the axis would read -0.00.
    EXPECT_EQ(Painter::formatAxisPrice(2, -0.001), "0.00");
    EXPECT_EQ(Painter::formatAxisPrice(2, -1234.5), "-1,234.50");
}

TEST(PainterHelpers, NiceStepsAndStepDecimals)
{
    struct Case
    {
        double raw;
        // Steps are 1, 2, 2.5 or 5 times a power of ten, and the largest one not above the input
        // wins: 3.7 gives 2.5 and 220 gives 200. Zero and negative inputs have no such step and
        // fall back to 1, so later divisions stay valid.
        double step;
    } cases[] = {{12.5, 10}, {0, 1}, {-3, 1}, {3.7, 2.5}, {0.07, 0.05}, {220, 200}, {1, 1}, {9.99, 5}};
    for (const Case& k : cases)
        EXPECT_NEAR(Painter::niceStepFloor(k.raw), k.step, 1e-12) << k.raw;
    EXPECT_EQ(Painter::decimalsForStep(0.05), 2);
    EXPECT_EQ(Painter::decimalsForStep(0.25), 1);
    EXPECT_EQ(Painter::decimalsForStep(5), 0);
    // A step of 0 has no magnitude to work from and gives 0; a tiny one stops at 12, the same
    // limit as for prices.
    EXPECT_EQ(Painter::decimalsForStep(0), 0);
    EXPECT_EQ(Painter::decimalsForStep(1e-30), 12);
}

// The count is remembered per controller and only grows, which keeps the axis from changing width
// as prices move. After 3 has been asked for, a request for 2 still gives 3.
TEST(PainterHelpers, StableDecimalsGrowUntilCleared)
{
    QixChartController c;
    Painter p = makePainter(&c);
    EXPECT_EQ(p.getStableAxisDecimals(2), 2);
    EXPECT_EQ(p.getStableAxisDecimals(3), 3);
    EXPECT_EQ(p.getStableAxisDecimals(2), 3);
    EXPECT_EQ(p.getStableAxisDecimals(40), 12);
    // Clearing is what lets the count fall again; the same painter then starts over at 2.
    Painter::clearAxisDecimalsCache(&c);
    EXPECT_EQ(p.getStableAxisDecimals(2), 2);
    EXPECT_EQ(p.resolveMainAxisDecimals({110, 90}), 2);
    // A span of 0.001 needs finer labels than 2 decimals, so the count rises to 4, and the NaN
    // bounds after it must leave that count alone.
    EXPECT_EQ(p.resolveMainAxisDecimals({0.011, 0.01}), 4);
    EXPECT_EQ(p.resolveMainAxisDecimals({std::nan(""), 0}), 4); // never falls
}

TEST(PainterHelpers, AxisDecimalsCacheIsBoundedAndWeak)
{
    // Each controller dies at the end of its pass, so the loop leaves more dead owners behind than
    // the cache may hold.
    for (int i = 0; i < Painter::kMaxAxisDecimalsEntries + 50; ++i) {
        auto c = std::make_unique<QixChartController>();
        makePainter(c.get()).getStableAxisDecimals(5);
    }
    EXPECT_LE(Painter::axisDecimalsCacheSize(), Painter::kMaxAxisDecimalsEntries);
    // A controller that takes a dead one's place starts from its own decimals.
    for (int i = 0; i < 20; ++i) {
        // The allocator may hand out the same address again. A cache keyed by the bare address
        // would then return the 9 stored at the end of the previous pass instead of 2.
        auto c = std::make_unique<QixChartController>();
        EXPECT_EQ(makePainter(c.get()).getStableAxisDecimals(2), 2);
        makePainter(c.get()).getStableAxisDecimals(9);
    }
}

TEST(PainterHelpers, DashPaths)
{
    // With dash 4 and gap 3 on a length of 10, the dashes are 0 to 4 and 7 to 10. Each one is a
    // move and a line, which makes four path elements.
    const QPainterPath p = Painter::buildDashPath(10, 4, 3);
    ASSERT_EQ(p.elementCount(), 4);
    EXPECT_DOUBLE_EQ(p.elementAt(3).x, 10); // second dash cut at the end: 7..10
    EXPECT_EQ(Painter::dashPathFor(0, 4, 3).elementCount(), 0);
    EXPECT_EQ(Painter::buildDashPath(10, 0, 0).elementCount(), 0); // no endless loop
    const int before = Painter::dashPathCacheSize();
    // Lengths that differ by less than a visible amount must share one entry, or a resize by
    // fractions of a pixel would fill the cache. At most one is added, since an earlier test may
    // have stored it already.
    Painter::dashPathFor(100.02, 4, 3);
    Painter::dashPathFor(100.04, 4, 3);
    EXPECT_LE(Painter::dashPathCacheSize(), before + 1);
    // Steps of 0.1 give distinct lengths, more of them than the cache may keep.
    for (int i = 0; i < Painter::kMaxDashPaths + 100; ++i)
        Painter::dashPathFor(10 + i * 0.1, 4, 3);
    EXPECT_LE(Painter::dashPathCacheSize(), Painter::kMaxDashPaths);
}

TEST(PainterHelpers, CountdownAndIntervals)
{
    // 3725 seconds are 1 h, 2 min and 5 s. Hours are left out when zero, days get a prefix, and a
    // time already past shows 00:00 and not a negative value.
    EXPECT_EQ(Painter::formatKlineCountdown(3725'000), "01:02:05");
    EXPECT_EQ(Painter::formatKlineCountdown(125'000), "02:05");
    EXPECT_EQ(Painter::formatKlineCountdown(90061'000), "1d 01:01:01");
    EXPECT_EQ(Painter::formatKlineCountdown(-5), "00:00");
    struct Case
    {
        const char* label;
        // Case and position both matter: 1M is a month of 30 days, while M1 is one minute. A unit
        // may stand before or after the number and a space is allowed. Years and unknown texts
        // give no value.
        std::optional<qint64> ms;
    } cases[] = {{"15m", 900000}, {"1M", 2592000000LL}, {"m15", 900000}, {"1 h", 3600000}, {"abc", std::nullopt},
        {"", std::nullopt}, {"2w", 1209600000LL}, {"M1", 60000}, {"3mon", 7776000000LL}, {"1y", std::nullopt}};
    for (const Case& k : cases)
        EXPECT_EQ(Painter::parseKlineIntervalMilliseconds(k.label), k.ms) << k.label;

    // The manual clock holds time still, so the exact texts below cannot change while the test
    // runs.
    test::ScopedManualClock time;
    QixChartController c;
    const qint64 now = time.clock.epochMillis();
    // Last candle opened 55 s ago with 1-minute spacing: 5 s left.
    KLineList candles = test::makeCandles(3, now - 55'000 - 120'000, 60'000);
    EXPECT_EQ(makePainter(&c, candles).resolveKlineCountdownText(), "00:05");
    // Past its close: the next boundary after now.
    candles = test::makeCandles(3, now - 150'000 - 120'000, 60'000);
    EXPECT_EQ(makePainter(&c, candles).resolveKlineCountdownText(), "00:30");
    QixChartStyle off;
    off.showKlineCountdown = false;
    EXPECT_FALSE(makePainter(&c, candles, off).resolveKlineCountdownText());
    // One candle has no neighbour to take the spacing from, so the interval label supplies it: 60
    // s less the 10 s elapsed leaves 50.
    PainterInputs single;
    single.controller = &c;
    single.candles = test::makeCandles(1, now - 10'000);
    single.intervalLabel = "1m";
    EXPECT_EQ(Painter(single).resolveKlineCountdownText(), "00:50");
}

TEST(PainterHelpers, PriceAxisLayout)
{
    QixChartController c;
    Painter p = makePainter(&c);
    const PriceAxisLayout l = p.layoutYAxisLabels(QRectF(0, 0, 740, 400), {200, 100});
    // The range of 100 over 400 pixels is labelled every 10. Two decimals remain although such a
    // step needs none.
    EXPECT_DOUBLE_EQ(l.step, 10);
    EXPECT_EQ(l.decimals, 2);
    ASSERT_FALSE(l.labels.isEmpty());
    for (const PriceAxisLabel& label : l.labels) {
        // The remainder must be near 0, not near 10, so this also fails for a value a hair below a
        // multiple of the step, such as 109.999999.
        EXPECT_NEAR(std::fmod(label.value, 10), 0, 1e-9);
        // Labels start 10 pixels to the right of the plot's edge at 740.
        EXPECT_DOUBLE_EQ(label.topLeft.x(), 750);
    }
    // The extreme values sit exactly on the margins and are dropped; the inner ones are kept.
    EXPECT_EQ(l.labels.first().text, "190.00");
    EXPECT_EQ(l.labels.last().text, "110.00");
    EXPECT_GE(l.width, 60);

    // Equal bounds have no span to divide and a pane of height 0 has no room, so neither may loop
    // or divide by zero; the axis keeps its minimum width of 60.
    EXPECT_EQ(p.layoutYAxisLabels(QRectF(0, 0, 740, 400), {100, 100}).labels.size(), 0);
    EXPECT_DOUBLE_EQ(p.layoutYAxisLabels(QRectF(0, 0, 740, 0), {1, 0}).width, 60);
    // Absurd bounds stay within the label cap.
    EXPECT_LE(p.layoutYAxisLabels(QRectF(0, 0, 740, 400), {1e15, -1e15}).labels.size(), 201);
    // The span of these bounds overflows to infinity, so no step can be found and the list stays
    // empty.
    EXPECT_EQ(p.layoutYAxisLabels(QRectF(0, 0, 740, 400), {1e308, -1e308}).labels.size(), 0);
}

TEST(PainterHelpers, GridAndValueAxis)
{
    // Three lines cut the height of 200 into four parts of 50. The vertical lines use the same 50,
    // counted leftwards from 176, which is half of 8 in from the right edge at 180.
    const auto [ys, xs] = Painter::gridLines(200, 180, 3, 8);
    EXPECT_EQ(ys, QList<double>({50, 100, 150}));
    EXPECT_EQ(xs, QList<double>({26, 76, 126, 176}));
    EXPECT_EQ(Painter::gridLines(200, 180, 0, 8).second.first(), 0);
    const QList<QString> two{"a", "b"};
    const auto labels = Painter::layoutValueAxis(QRectF(0, 0, 10, 60), two, {0, 1}, 12);
    ASSERT_EQ(labels.size(), 2);
    // Both texts stay whole inside the 60-pixel area, so the lower one starts at 60 - 12 = 48.
    EXPECT_DOUBLE_EQ(labels[0].top, 0);
    EXPECT_DOUBLE_EQ(labels[1].top, 48);
}

TEST(PainterHelpers, ActiveTradeLinesAndOpacity)
{
    QixChartController c;
    PainterInputs in;
    in.controller = &c;
    QixTradeLine tp{105, QixTradeLineType::takeProfit, "tp", "g", 0xFF22C55E};
    QixTradeLine hidden = tp;
    hidden.visible = false;
    QixTradeLine nan = tp;
    nan.price = std::nan("");
    // The hidden line and the one with a NaN price must drop out. The dragged line yields two
    // states: the original, faded at its old price, and a preview at 107.
    in.tradeLines = {tp, hidden, nan};
    in.draggingTradeLineIndex = 0;
    in.draggingTradeLineOrigin = tp;
    in.draggingTradeLinePreviewPrice = 107;
    const auto states = Painter(in).activeTradeLines();
    ASSERT_EQ(states.size(), 2);
    EXPECT_TRUE(states[0].isDragOrigin);
    EXPECT_DOUBLE_EQ(states[0].opacityFactor, 0.22);
    EXPECT_TRUE(states[1].isDragPreview);
    EXPECT_DOUBLE_EQ(states[1].line.price, 107);
    // Opacity multiplies the alpha already in the colour: 128 * 0.5 = 64. A NaN factor leaves the
    // alpha as it was.
    EXPECT_EQ(Painter::applyOpacity(0x80FFFFFF, 0.5).alpha(), 64);
    EXPECT_EQ(Painter::applyOpacity(0x80FFFFFF, std::nan("")).alpha(), 128);
    EXPECT_EQ(Painter::tradeLineDashPattern(QixTradeLineStrokeStyle::dotted), std::make_pair(1.4, 4.0));
}

} // namespace

TEST(PainterHelpers, PriceMarkTextStaysRightOfItsCandle)
{
    const QRectF main(0, 0, 300, 200);
    // At x = 250 the text would span 274 to 334, past the pane's right edge at 300, and must still
    // start at 274.
    const QSizeF text(60, 14);
    // Near the right edge too: the clip cuts it there, it never flips to the left.
    for (const double x : {100.0, 250.0, 40.0})
        EXPECT_DOUBLE_EQ(Painter::priceMarkTextRect(main, x, 10, text).left(), x + 24) << x;
}

// A price mark's text is centred on its row and kept inside the pane, whatever lies over the pane's top.
TEST(PainterHelpers, PriceMarkTextStaysInsideThePane)
{
    const QRectF main(0, 0, 300, 200);
    struct Case
    {
        const char* name;
        double y;
        double top;
    };
    // A text of height 14 starts 7 above its row: 40 gives 33. Row 3 would give -4 and is held at
    // 0; row 199 would give 192 and end at 206, so it is held at 200 - 14 = 186.
    const Case cases[] = {
        {"near the top", 3, 0},
        {"centred on its row", 40, 33},
        {"at the bottom", 199, 186},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Painter::priceMarkTextTop(main, c.y, 14), c.top) << c.name;
}

// Prices read with at least the style's precision and more when the value has them.
TEST(PainterHelpers, FormatPriceKeepsTheValuesDecimals)
{
    QixChartStyle style;
    EXPECT_EQ(style.formatPrice(59618.3), QStringLiteral("59,618.30"));
    EXPECT_EQ(style.formatPrice(0.00012345), QStringLiteral("0.00012345"));
    // The extra arguments fix the precision at 0 decimals, so here the value's own decimal is not
    // kept.
    EXPECT_EQ(style.formatPrice(59618.3, 0, true), QStringLiteral("59,618"));
}

// Texts drawn from their kept glyphs come out as QPainter::drawText draws them, at fractional positions, under a
// scale, in other weights and scripts, numbers laid out glyph by glyph among them, and again once the glyphs are
// kept; numbers measure as the font measures them.
TEST(ChartTextDrawing, KeptGlyphsDrawWhatDrawTextDraws)
{
    struct Case
    {
        QString text;
        double size;
        int weight;
        QPointF at;
        double scale;
    };
    // Fractional positions and scales matter because glyphs are antialiased: a shift of a fraction
    // of a pixel changes the result. The line break, the tab and the empty text cover input that
    // has no ordinary glyph to keep.
    const Case cases[] = {
        {"59,603.90", 11, 400, {3, 14}, 1},
        {"59,603.90", 11, 400, {3.37, 14.61}, 1},
        {"+1.25%  H 2,153.27", 11, 400, {10.5, 20.25}, 1},
        {"0.00001234", 13, 600, {0.2, 30.9}, 1},
        {"-1,234.5 (+0.12%)", 11, 400, {1.1, 16.7}, 1},
        {"12:34 (7)", 12, 700, {6.75, 19.5}, 1},
        {"0", 9, 400, {0.6, 12}, 1},
        {"90", 22, 300, {12.3, 40}, 0.83},
        {"25,803.", 13, 400, {1.7, 38.4}, 0.71},
        {"90", 22, 300, {12.25, 40}, 0.83},
        {"25,803.", 13, 400, {1.5, 38.375}, 0.71},
        {"59,513.", 13, 400, {0, 40.953125}, 0.9127},
        {"--", 22, 300, {37.015625, 44}, 0.64},
        {"开 高 低 收", 12, 400, {5.5, 22.5}, 1.37},
        {"12\n34", 13, 400, {1.5, 30}, 0.8},
        {"1\t2", 13, 400, {1.5, 30}, 0.8},
        {"开 高 低 收 成交量", 12, 400, {5.5, 22.5}, 1},
        {"Mở Cao Thấp Đóng", 11, 400, {2.25, 18}, 1},
        {"", 11, 400, {0, 10}, 1},
    };
    // Draws one case onto a fresh image, by either route, with the same transform, colour and
    // font. The translucent pen makes a glyph drawn twice, or an overlap, show up as a different
    // pixel.
    const auto picture = [](const Case& c, bool kept) {
        QImage image(160, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0x13, 0x17, 0x22));
        QPainter p(&image);
        p.translate(4.5, 0);
        p.scale(c.scale, c.scale);
        if (kept) {
            ChartText::drawOnBaseline(p, c.at, c.text, QColor(0xFF, 0xFF, 0xFF, 230), c.size, c.weight);
        } else {
            p.setFont(ChartText::font(c.size, c.weight));
            p.setPen(QColor(0xFF, 0xFF, 0xFF, 230));
            p.drawText(c.at, c.text);
        }
        return image;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QImage direct = picture(c, false);
        // The first call may have to create the glyphs and the second finds them kept, so both the
        // filling and the reuse are held to the same reference.
        EXPECT_EQ(picture(c, true), direct);
        EXPECT_EQ(picture(c, true), direct) << "from the kept glyphs";
    }
    // Numbers measure as the font measures them.
    for (const QString& text : {QStringLiteral("59,603.90"), QStringLiteral("-0.0042"), QStringLiteral("(+1.25%)"),
             QStringLiteral("23:59 1"), QStringLiteral("1.5x")})
        for (const auto& [size, weight] : {std::pair(11.0, 400), std::pair(13.0, 600), std::pair(10.0, 700)})
            EXPECT_EQ(ChartText::measure(text, size, weight).width(),
                QFontMetricsF(ChartText::font(size, weight)).horizontalAdvance(text))
                << text.toStdString() << " " << size << " " << weight;
    // The top-left form sits the text's ascent above the baseline.
    QImage a(120, 30, QImage::Format_ARGB32_Premultiplied), b(120, 30, QImage::Format_ARGB32_Premultiplied);
    a.fill(Qt::black);
    b.fill(Qt::black);
    QPainter pa(&a), pb(&b);
    // The weight is left at its default in both routes, so the defaults of draw and font have to
    // agree for the images to match.
    ChartText::draw(pa, QPointF(2.5, 3.25), "O 92.40", Qt::white, 11);
    pb.setFont(ChartText::font(11));
    pb.setPen(Qt::white);
    pb.drawText(QPointF(2.5, 3.25 + ChartText::metrics(11).ascent()), "O 92.40");
    EXPECT_EQ(a, b);
}
