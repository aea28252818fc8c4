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

} // namespace

// A trend line drawn on a chart window by two clicks through the window's own pointer handling shows in the
// chart saved afterwards, along the whole line.
TEST(DrawingChartE2E, TrendLineClickedOnAChartWindowShowsInTheSavedChart)
{
    RunningChartWindow window;
    ASSERT_TRUE(window.open(QStringLiteral("MORVI_E2E_CHART_DRAW"), QStringLiteral("Trend Line;0.25,0.3;0.6,0.55")));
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
