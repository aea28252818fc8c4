#include <gtest/gtest.h>

#include <QDateTime>

#include "blueprint_runtime/runtime_test_support.h"
#include "e2e/backtest_tree.h"
#include "e2e/fake_endpoints.h"
#include "support/fake_backend.h"
#include "support/fake_exchange.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeExchange;
using test::FakeVenue;

using BlueprintSceneE2E = TreeBacktestCase;

// The real app backtests, from the resource tree, the hand strategy with chart nodes added over candles fetched
// from the fake exchange: the plot gains one point per bar, the level one item, and each filled long entry its
// order marker (shape, connector and label).
TEST_F(BlueprintSceneE2E, TheBacktestDrawsPlotsLevelsAndOrderMarkers)
{
    Translation::ensureRegistered();
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeExchange binance(FakeVenue::Binance);
    ASSERT_TRUE(binance.start());
    // Closed minute bars ending a few minutes before the start, inside the tree's backtest range.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 t0 = now / test::kMinute * test::kMinute - 45 * test::kMinute;
    QList<test::FakeCandle> candles;
    const auto bars = test::handCandles();
    for (std::size_t i = 0; i < bars.size(); ++i)
        candles.push_back({t0 + qint64(i) * test::kMinute, bars[i].open, bars[i].high, bars[i].low, bars[i].close, 1.0, true});
    binance.setRestCandles("BTCUSDT", "1m", candles);

    test::GraphBuilder g = test::handStrategyGraph();
    g.node("plot", "chart.plots", R"({"color":"#FF22C55E"})")
        .node("level", "chart.levels", R"({"label":"Close","startBarsAgo":10})")
        .node("entryPlot", "chart.entry_plot", R"({"shape":"arrow_right_sharp"})");
    g.data("c1", "px", "value", "plot", "value")
        .data("c2", "px", "value", "level", "value")
        .data("c3", "entryPlot", "plotRef", "long", "plot");

    AppProcess app;
    app.useBackend(backend);
    app.setEndpoints(endpointsOf(binance));
    app.useDisplay(display());
    ASSERT_TRUE(writeBlueprintPackage(app,
                                      withRunSettings(g.doc(), QStringLiteral("chart_strategy"), QStringLiteral("Chart Strategy"),
                                                      QStringLiteral("BTCUSDT"), QStringLiteral("1m"),
                                                      {{"initialCapital", 10000.0}, {"leverage", 1.0}}),
                                      test::kT0));
    ASSERT_TRUE(app.start());
    const QString failed = startBacktestFromTree(app, display(), QStringLiteral("scene-backtest"));
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString() << "\n" << app.output().toStdString();
    ASSERT_TRUE(waitForBacktestEnd(app, 60000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("scene-backtest-no-run")).toStdString() << "\n"
        << app.output().toStdString();
    const QString out = app.output();
    EXPECT_TRUE(out.contains(QStringLiteral("[backtest][done] bars=40 fills=8"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[backtest][scene] layer=plots nodes=1 entries=40"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[backtest][scene] layer=levels nodes=1 entries=1"))) << out.toStdString();
    // The two long entries of the hand table (bars 12 and 20).
    EXPECT_TRUE(out.contains(QStringLiteral("[backtest][scene] layer=orderPlots nodes=2 entries=6"))) << out.toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
