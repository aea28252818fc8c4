#include <cmath>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include "blueprint_core/services/templates.h"
#include "e2e/backtest_tree.h"
#include "e2e/fake_endpoints.h"
#include "support/fake_backend.h"
#include "support/fake_exchange.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeExchange;
using test::FakeVenue;

using BlueprintTypedBacktestE2E = TreeBacktestCase;

// The real app backtests, from the resource tree, the grid template over 1,500 quarter-hour candles of the fake
// exchange with the app's indicators and its chart: the bars go through the typed pass (no fall-back is logged),
// the run trades and draws its plots, fill, levels, table and order markers, and its completion line tells the speed.
TEST_F(BlueprintTypedBacktestE2E, TheGridTemplateRunsTypedWithItsSceneAndTellsItsSpeed)
{
    Translation::ensureRegistered();
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeExchange binance(FakeVenue::Binance);
    ASSERT_TRUE(binance.start());
    constexpr qint64 kQuarter = 15 * 60000;
    constexpr int kBars = 1500;
    // Closed bars ending before the start, inside the tree's backtest range (the month up to the end of today).
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() / kQuarter * kQuarter - (kBars + 2) * kQuarter;
    QList<test::FakeCandle> candles;
    double prev = 100;
    for (int i = 0; i < kBars; ++i) {
        const double close = std::round((100 + 6 * std::sin(i / 4.0) + 1.5 * std::sin(i * 1.7)) * 100) / 100;
        candles.push_back({t0 + qint64(i) * kQuarter, prev, std::max(prev, close) + 0.4, std::min(prev, close) - 0.4, close,
                           10.0, true});
        prev = close;
    }
    binance.setRestCandles("BTCUSDT", "15m", candles);

    const auto doc = BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_demo_grid_trading"), t0);
    ASSERT_TRUE(doc.has_value());
    AppProcess app;
    app.useBackend(backend);
    app.setEndpoints(endpointsOf(binance));
    app.useDisplay(display());
    ASSERT_TRUE(writeBlueprintPackage(app,
                                      withRunSettings(*doc, QStringLiteral("grid_typed"), QStringLiteral("Grid Typed"),
                                                      QStringLiteral("BTCUSDT"), QStringLiteral("15m")),
                                      t0));
    ASSERT_TRUE(app.start());
    const QString failed = startBacktestFromTree(app, display(), QStringLiteral("typed-backtest"));
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString() << "\n" << app.output().toStdString();
    ASSERT_TRUE(waitForBacktestEnd(app, 120000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("typed-backtest-no-run")).toStdString() << "\n"
        << app.output().toStdString();
    const QString out = app.output();
    EXPECT_FALSE(out.contains(QStringLiteral("through the full pass"))) << out.toStdString();
    const QRegularExpression completed(
        QStringLiteral("\\[BlueprintExecution\\]\\[INFO\\] [^\\n]* completed: (\\d+) bars, elapsed (\\d+) ms, speed ([\\d.]+) bars/s"));
    const auto m = completed.match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), kBars);
    EXPECT_GT(m.captured(3).toDouble(), 0);
    const QRegularExpression done(QStringLiteral("\\[backtest\\]\\[done\\] bars=(\\d+) fills=(\\d+)"));
    const auto d = done.match(out);
    ASSERT_TRUE(d.hasMatch()) << out.toStdString();
    EXPECT_EQ(d.captured(1).toInt(), kBars);
    EXPECT_GE(d.captured(2).toInt(), 20) << "the swings should make the grid trade";
    for (const char* layer : {"plots", "fill", "levels", "tables", "orderPlots"})
        EXPECT_TRUE(out.contains(QStringLiteral("[backtest][scene] layer=%1 ").arg(QLatin1String(layer))))
            << layer << "\n" << out.toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
