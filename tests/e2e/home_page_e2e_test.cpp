#include <gtest/gtest.h>

#include <optional>

#include <QRect>
#include <QRegularExpression>

#include "e2e/app_process.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeHttpServer;

namespace {

// The last arrangement the board reported.
struct Arrangement
{
    int boardWidth = 0;
    int boardHeight = 0;
    int charts = 0;
    QStringList symbols;
    QList<QRect> rects;
};

std::optional<Arrangement> lastArrangement(const QString& out)
{
    static const QRegularExpression line(
        QStringLiteral(R"(\[ChartBoard\]\[arrange\] mode=\w+ board=(\d+)x(\d+) charts=(\d+)([^\n]*))"));
    static const QRegularExpression placed(QStringLiteral(R"((\S+)@(-?\d+),(-?\d+),(\d+)x(\d+))"));
    std::optional<Arrangement> last;
    for (auto it = line.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        Arrangement a{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), {}, {}};
        for (auto p = placed.globalMatch(m.captured(4)); p.hasNext();) {
            const QRegularExpressionMatch r = p.next();
            a.symbols << r.captured(1);
            a.rects << QRect(r.captured(2).toInt(), r.captured(3).toInt(), r.captured(4).toInt(), r.captured(5).toInt());
        }
        last = a;
    }
    return last;
}

// The home tab of a first start: its two columns, and the four default charts arranged in a grid
// inside the chart board, as the app reports them.
TEST(HomePageE2E, FirstStartLaysOutTheColumnsAndArrangesTheDefaultChartsInsideTheBoard)
{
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

    // The board takes the right column's width (of the page's last size); the last arrangement
    // is made for it.
    QRegularExpressionMatch layout;
    ASSERT_TRUE(app.waitUntil([&] {
        static const QRegularExpression re(
            QStringLiteral(R"(\[HomePage\]\[layout\] width=(\d+) height=(\d+) left=(\d+) board=(\d+))"));
        for (auto it = re.globalMatch(app.output()); it.hasNext();)
            layout = it.next();
        const auto a = lastArrangement(app.output());
        return layout.hasMatch() && a && a->charts == 4
            && a->boardWidth == layout.captured(1).toInt() - layout.captured(3).toInt() - 1;
    })) << app.output().toStdString();
    // The window leaves the page room for the 300-pixel market column.
    EXPECT_EQ(layout.captured(3).toInt(), 300);
    EXPECT_NEAR(layout.captured(4).toDouble(), 0.8 * (layout.captured(2).toInt() - 1), 1.0);
    const Arrangement a = *lastArrangement(app.output());
    EXPECT_EQ(a.symbols, (QStringList{QStringLiteral("BTCUSDT"), QStringLiteral("ETHUSDT"), QStringLiteral("SOLUSDT"),
                                      QStringLiteral("XRPUSDT")}));
    const QRect board(0, 0, a.boardWidth, a.boardHeight);
    for (int i = 0; i < a.rects.size(); ++i) {
        SCOPED_TRACE(a.symbols.value(i).toStdString());
        EXPECT_TRUE(board.contains(a.rects[i])) << a.rects[i].x() << "," << a.rects[i].y();
    }
    // Two columns of two.
    ASSERT_EQ(a.rects.size(), 4);
    EXPECT_EQ(a.rects[0].x(), 8);
    EXPECT_EQ(a.rects[1].x(), 8);
    EXPECT_GT(a.rects[2].x(), a.rects[0].right());
    EXPECT_EQ(a.rects[2].x(), a.rects[3].x());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

} // namespace
