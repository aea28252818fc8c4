#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "blueprint_core/services/file_codec.h"
#include "blueprint_runtime/runtime_test_support.h"
#include "e2e/app_process.h"
#include "e2e/fake_endpoints.h"
#include "support/fake_backend.h"
#include "support/fake_exchange.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeExchange;
using test::FakeVenue;

// The real app replays the hand strategy with chart nodes added over candles fetched from the fake
// exchange: the plot gains one point per bar, the level one item, and each filled long entry its
// order marker (shape, connector and label).
TEST(BlueprintSceneE2E, TheBacktestDrawsPlotsLevelsAndOrderMarkers)
{
    Translation::ensureRegistered();
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeExchange binance(FakeVenue::Binance);
    ASSERT_TRUE(binance.start());
    QList<test::FakeCandle> candles;
    const auto bars = test::handCandles();
    for (std::size_t i = 0; i < bars.size(); ++i)
        candles.push_back({test::kT0 + qint64(i) * test::kMinute, bars[i].open, bars[i].high, bars[i].low, bars[i].close, 1.0, true});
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
    const QString package = QDir(app.programDir()).filePath(QStringLiteral("chart_strategy.json"));
    {
        QFile f(package);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(BlueprintFileCodecService().encodePackage(g.doc(), true, test::kT0));
    }
    app.setEnv(QStringLiteral("MORVI_E2E_BLUEPRINT_BACKTEST"), package + QStringLiteral("|BTCUSDT|1m"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][blueprint-backtest][done]"), 30000)) << app.output().toStdString();
    const QString out = app.output();
    EXPECT_TRUE(out.contains(QStringLiteral("[e2e][blueprint-backtest][done] bars=40 fills=8"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[e2e][blueprint-backtest][scene] layer=plots nodes=1 entries=40")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[e2e][blueprint-backtest][scene] layer=levels nodes=1 entries=1")))
        << out.toStdString();
    // The two long entries of the hand table (bars 12 and 20).
    EXPECT_TRUE(out.contains(QStringLiteral("[e2e][blueprint-backtest][scene] layer=orderPlots nodes=2 entries=6")))
        << out.toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
