#include <mutex>

#include <gtest/gtest.h>

#include <QPainterPath>
#include <QPicture>
#include <QThread>

#include "chart_render.h"
#include "renderer/chart_text.h"
#include "renderer/private/row_bands.h"

using namespace qix;

namespace {

// Antialiased lines across every band edge, a translucent fill, a dashed curve and text: what drawings paint.
void scene(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        p.setPen(QPen(QColor::fromHsv(i * 9, 200, 250), 1 + i % 3));
        p.drawLine(QPointF(3.3 + i * 17, 2.7), QPointF(700.1 - i * 11, 597.6));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 140, 250, 90));
    p.drawEllipse(QPointF(360.5, 300.25), 250, 210);
    p.setPen(QPen(QColor(250, 200, 40), 1.5));
    p.setBrush(Qt::NoBrush);
    QPainterPath curve(QPointF(10, 580));
    curve.cubicTo(QPointF(200, -200), QPointF(500, 900), QPointF(730, 20));
    p.drawPath(curve);
    // Dashes as the drawings make them, each its own short line (the engine's own dash pens restart at a clip edge).
    p.setPen(QPen(QColor(240, 240, 240), 1));
    for (double s = 0; s < 700; s += 10)
        p.drawLine(QPointF(20 + s, 590 - s * 0.8), QPointF(25 + s, 590 - (s + 5) * 0.8));
    for (int i = 0; i < 12; ++i)
        ChartText::draw(p, QPointF(20 + i * 50, 40 + i * 45), QStringLiteral("1.618 (%1)").arg(i), Qt::white, 11);
}

QImage base(QSize size, double ratio)
{
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(0xFF131722);
    return image;
}

// Painted in bands on several threads, a frame looks as it does painted on this one, for the translations and pixel
// ratios the chart paints with.
TEST(RowBands, PaintTheSamePixelsAsOneThread)
{
    const struct
    {
        const char* name;
        double ratio;
        QPointF shift;
        QRectF area;
    } cases[] = {
        {"plain", 1, {0, 0}, {0, 0, 740, 600}},
        {"axis on the left", 1, {60, 0}, {0, 0, 740, 560}},
        {"part of the height, fractional edges", 1, {0, 0}, {0, 33.5, 740, 481.25}},
        {"double pixels", 2, {60, 0}, {0, 0, 740, 600}},
        {"one and a half", 1.5, {0, 0}, {0, 0, 740, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage expected = base(QSize(800, 600), c.ratio);
        {
            QPainter p(&expected);
            p.translate(c.shift);
            p.setClipRect(c.area);
            scene(p);
        }
        QImage banded = base(QSize(800, 600), c.ratio);
        std::mutex mutex;
        QList<QRectF> bands;
        bool split = false;
        {
            QPainter p(&banded);
            p.translate(c.shift);
            p.setClipRect(c.area);
            split = paintInRowBands(p, c.area, [&](QPainter& band, const QRectF& rows) {
                {
                    std::lock_guard lock(mutex);
                    bands << rows;
                }
                scene(band);
            });
        }
        if (QThread::idealThreadCount() < 2) {
            EXPECT_FALSE(split);
            continue;
        }
        ASSERT_TRUE(split);
        // Which threads take the bands is the scheduler's choice (one may take them all on a busy machine).
        EXPECT_GT(bands.size(), 1);
        // The bands cover the area from top to bottom, one after another.
        std::sort(bands.begin(), bands.end(), [](const QRectF& a, const QRectF& b) { return a.top() < b.top(); });
        EXPECT_DOUBLE_EQ(bands.first().top(), c.area.top());
        EXPECT_DOUBLE_EQ(bands.last().bottom(), c.area.bottom());
        for (qsizetype i = 1; i < bands.size(); ++i)
            EXPECT_DOUBLE_EQ(bands[i].top(), bands[i - 1].bottom());
        EXPECT_LE(test::blockDifference(expected, banded), test::kBandSeamTolerance);
    }
}

// A frame repeated while its drawings crowd one part moves the band edges there, and still paints every row once.
TEST(RowBands, LaterFramesFollowWhereTheWorkIs)
{
    if (QThread::idealThreadCount() < 2)
        GTEST_SKIP() << "one core: nothing is split";
    QImage image = base(QSize(600, 800), 1);
    QList<QRectF> last;
    for (int frame = 0; frame < 4; ++frame) {
        QList<QRectF> bands;
        std::mutex mutex;
        QPainter p(&image);
        ASSERT_TRUE(paintInRowBands(p, QRectF(0, 0, 600, 800), [&](QPainter& band, const QRectF& rows) {
            {
                std::lock_guard lock(mutex);
                bands << rows;
            }
            // All the work in the top eighth.
            band.setRenderHint(QPainter::Antialiasing);
            band.setPen(QPen(Qt::white, 1));
            for (int i = 0; i < 400 && rows.top() < 100; ++i)
                band.drawLine(QPointF(0, i % 100 + 0.5), QPointF(600, (i * 7) % 100 + 0.3));
        }));
        std::sort(bands.begin(), bands.end(), [](const QRectF& a, const QRectF& b) { return a.top() < b.top(); });
        EXPECT_DOUBLE_EQ(bands.first().top(), 0);
        EXPECT_DOUBLE_EQ(bands.last().bottom(), 800);
        last = bands;
    }
    // More than one band now shares the crowded rows.
    EXPECT_LT(last[1].top(), 100);
}

// What cannot be shared out is left to the caller, with nothing painted.
TEST(RowBands, RefusesWhatItCannotSplit)
{
    bool called = false;
    const RowBandPaint paint = [&](QPainter&, const QRectF&) { called = true; };
    QImage image = base(QSize(400, 400), 1);
    {
        QPainter p(&image);
        p.rotate(10);
        EXPECT_FALSE(paintInRowBands(p, QRectF(0, 0, 400, 400), paint));
    }
    {
        QPainter p(&image);
        p.setClipRegion(QRegion(0, 0, 100, 100) + QRegion(200, 200, 100, 100));
        EXPECT_FALSE(paintInRowBands(p, QRectF(0, 0, 400, 400), paint));
    }
    {
        QPainter p(&image);
        EXPECT_FALSE(paintInRowBands(p, QRectF(0, 0, 400, 30), paint)); // too short to split
    }
    {
        QImage gray(400, 400, QImage::Format_Grayscale8);
        QPainter p(&gray);
        EXPECT_FALSE(paintInRowBands(p, QRectF(0, 0, 400, 400), paint));
    }
    QPicture picture;
    {
        QPainter p(&picture);
        EXPECT_FALSE(paintInRowBands(p, QRectF(0, 0, 400, 400), paint));
    }
    EXPECT_FALSE(called);
}

} // namespace
