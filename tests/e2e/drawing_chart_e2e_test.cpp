#include <cstdlib>

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "e2e/app_process.h"
#include "e2e/fake_endpoints.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

// The chart style's base colour, which a new drawing takes.
constexpr QRgb kDrawingColor = 0xFFFF5714;

// Whether a pixel within 3 px of (x, y) has about the drawing's colour.
bool drawingColorNear(const QImage& image, int x, int y)
{
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const QPoint p(x + dx, y + dy);
            if (!image.rect().contains(p))
                continue;
            const QRgb c = image.pixel(p);
            if (std::abs(qRed(c) - qRed(kDrawingColor)) < 48 && std::abs(qGreen(c) - qGreen(kDrawingColor)) < 48
                && std::abs(qBlue(c) - qBlue(kDrawingColor)) < 48)
                return true;
        }
    return false;
}

// Whether a pixel within 6 px above or below (x, y) is of the drawing's orange, half covered or more: a level
// line between two pixel rows lights both at half strength.
bool drawingOrangeInColumn(const QImage& image, int x, int y)
{
    for (int dy = -6; dy <= 6; ++dy) {
        const QPoint p(x, y + dy);
        if (!image.rect().contains(p))
            continue;
        const QRgb c = image.pixel(p);
        if (qRed(c) > 110 && qRed(c) > qGreen(c) + 50 && qRed(c) > qBlue(c) + 70)
            return true;
    }
    return false;
}

} // namespace

// A trend line drawn on a chart window by two clicks through the window's own pointer handling shows in the
// chart saved afterwards, along the whole line.
TEST(DrawingChartE2E, TrendLineClickedOnAChartWindowShowsInTheSavedChart)
{
    RunningChartWindow window;
    ASSERT_TRUE((window.app.setEnv(QStringLiteral("MORVI_E2E_CHART_DRAW"), QStringLiteral("Trend Line;0.25,0.3;0.6,0.55")), window.open()));
    const QTemporaryDir& exports = window.exports;
    AppProcess& app = window.app;

    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][chart-draw] saved"), 30000)) << app.output().toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("[e2e][chart-draw] tool=Trend Line drawings=1")))
        << app.output().toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("saved before=true after=true"))) << app.output().toStdString();

    // Oldest first: the chart before the clicks, then after.
    const QFileInfoList files =
        QDir(exports.path()).entryInfoList({QStringLiteral("*.png")}, QDir::Files, QDir::Time | QDir::Reversed);
    ASSERT_EQ(files.size(), 2);
    const QImage before(files[0].filePath());
    const QImage after(files[1].filePath());
    ASSERT_FALSE(before.isNull());
    ASSERT_EQ(before.size(), after.size());

    const QPointF from(0.25 * after.width(), 0.3 * after.height());
    const QPointF to(0.6 * after.width(), 0.55 * after.height());
    for (double t : {0.1, 0.3, 0.5, 0.7, 0.9}) {
        const QPointF p = from + t * (to - from);
        EXPECT_FALSE(drawingColorNear(before, int(p.x()), int(p.y()))) << "before, along the line at " << t;
        EXPECT_TRUE(drawingColorNear(after, int(p.x()), int(p.y()))) << "after, along the line at " << t;
    }

    EXPECT_TRUE(app.stop()) << app.exitCode() << " " << int(app.exitStatus()) << app.output().toStdString();
}

// Many drawings on a chart window are painted in row bands on several threads: each of three dozen level trend
// lines, stacked from the top of the chart to the bottom, shows along its whole length in the chart saved
// afterwards. The chart puts a clicked price on its tick, so each line is looked for within 6 px above and below
// its clicks (the lines lie 13 px apart).
TEST(DrawingChartE2E, ManyTrendLinesShowAcrossTheWholeChart)
{
    constexpr int kLines = 36;
    auto top = [](int i) { return 0.08 + i * 0.02; };
    QStringList script;
    for (int i = 0; i < kLines; ++i)
        script << QStringLiteral("Trend Line;0.3,%1;0.8,%1").arg(top(i));
    RunningChartWindow window;
    ASSERT_TRUE((window.app.setEnv(QStringLiteral("MORVI_E2E_CHART_DRAW"), script.join('|')), window.open()));
    AppProcess& app = window.app;

    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][chart-draw] saved"), 30000)) << app.output().toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("[e2e][chart-draw] tool=Trend Line drawings=%1").arg(kLines)))
        << app.output().toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("saved before=true after=true"))) << app.output().toStdString();

    const QFileInfoList files =
        QDir(window.exports.path()).entryInfoList({QStringLiteral("*.png")}, QDir::Files, QDir::Time | QDir::Reversed);
    ASSERT_EQ(files.size(), 2);
    const QImage before(files[0].filePath());
    const QImage after(files[1].filePath());
    ASSERT_FALSE(after.isNull());
    ASSERT_EQ(before.size(), after.size());
    for (int i = 0; i < kLines; ++i) {
        const QPointF from(0.3 * after.width(), top(i) * after.height());
        const QPointF to(0.8 * after.width(), top(i) * after.height());
        // Five points along each: a price label may lie over one, and the crosshair's dashed line (the pointer
        // stays at the last click) over the last line; a lost band hides all.
        int shown = 0;
        int shownBefore = 0;
        for (double t : {0.1, 0.3, 0.5, 0.7, 0.9}) {
            const QPointF p = from + t * (to - from);
            shownBefore += drawingOrangeInColumn(before, int(p.x()), int(p.y()));
            shown += drawingOrangeInColumn(after, int(p.x()), int(p.y()));
        }
        EXPECT_LE(shownBefore, 1) << "line " << i;
        EXPECT_GE(shown, i + 1 == kLines ? 2 : 4) << "line " << i;
    }

    EXPECT_TRUE(app.stop()) << app.exitCode() << " " << int(app.exitStatus()) << app.output().toStdString();
}
