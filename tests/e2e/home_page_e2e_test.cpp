/*
 * Runs the app against a fake backend and fake exchange server, then checks the geometry it
 * reports in two tagged output lines. Regular expressions pull the numbers out of the text; no
 * pixels are read. The waits for the first frame and both tags come first, because both matches
 * work on a single copy of the output.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "e2e/app_process.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeHttpServer;

namespace {

// The home tab of a first start: its two columns and the chart board's arrangement, as the app
// reports them.
TEST(HomePageE2E, FirstStartLaysOutTheColumnsAndArrangesTheBoardInsideIt)
{
    // Declared before the app so that both servers outlive it, even when an ASSERT returns early.
    FakeBackend backend;
    FakeHttpServer exchanges;
    ASSERT_TRUE(backend.listen());
    ASSERT_TRUE(exchanges.listen());
    AppProcess app;
    app.useBackend(backend);
    app.useExchanges(exchanges);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[HomePage][layout]"))) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[ChartBoard][arrange]"))) << app.output().toStdString();

    const QString out = app.output();
    const QRegularExpressionMatch layout =
        QRegularExpression(QStringLiteral(R"(\[HomePage\]\[layout\] width=(\d+) height=(\d+) left=(\d+) board=(\d+))"))
            .match(out);
    ASSERT_TRUE(layout.hasMatch()) << out.toStdString();
    // The 1330-wide window leaves the page room for the 300-pixel market column.
    EXPECT_EQ(layout.captured(3).toInt(), 300);
    // A reported height of 901 gives 0.8 * 900 = 720, so 719 to 721 pass.
    EXPECT_NEAR(layout.captured(4).toDouble(), 0.8 * (layout.captured(2).toInt() - 1), 1.0);

    const QRegularExpressionMatch arrange = QRegularExpression(
        QStringLiteral(R"(\[ChartBoard\]\[arrange\] mode=grid board=(\d+)x(\d+) charts=(\d+)([^\n]*))")).match(out);
    ASSERT_TRUE(arrange.hasMatch()) << out.toStdString();
    const int boardW = arrange.captured(1).toInt();
    const int boardH = arrange.captured(2).toInt();
    EXPECT_GT(boardW, 0);
    EXPECT_GT(boardH, 0);
    // A placement reads name@x,y,WxH. The optional minus lets a chart beyond the left or top edge
    // match, so the bounds checks fail under its name.
    const QRegularExpression placed(QStringLiteral(R"((\S+)@(-?\d+),(-?\d+),(\d+)x(\d+))"));
    int count = 0;
    for (auto it = placed.globalMatch(arrange.captured(4)); it.hasNext(); ++count) {
        const QRegularExpressionMatch m = it.next();
        SCOPED_TRACE(m.captured(1).toStdString());
        EXPECT_GE(m.captured(2).toInt(), 0);
        EXPECT_GE(m.captured(3).toInt(), 0);
        EXPECT_LE(m.captured(2).toInt() + m.captured(4).toInt(), boardW);
        EXPECT_LE(m.captured(3).toInt() + m.captured(5).toInt(), boardH);
    }
    // The loop skips entries the pattern can't read; this comparison with the reported total
    // exposes them.
    EXPECT_EQ(count, arrange.captured(3).toInt());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

} // namespace
