#include <cmath>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/templates.h"
#include "e2e/app_process.h"
#include "e2e/fake_endpoints.h"
#include "support/fake_backend.h"
#include "support/fake_exchange.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeExchange;
using test::FakeVenue;

// The real app runs the grid template over 1,500 quarter-hour candles of the fake exchange with the app's
// indicators and its chart: every bar after the first goes through the typed pass (no fall-back is logged), the
// run trades and draws its plots, fill, levels, table and order markers, and its completion line tells the speed.
TEST(BlueprintTypedBacktestE2E, TheGridTemplateRunsTypedWithItsSceneAndTellsItsSpeed)
{
    Translation::ensureRegistered();
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeExchange binance(FakeVenue::Binance);
    ASSERT_TRUE(binance.start());
    constexpr qint64 kT0 = 1699999200000;  // a quarter-hour boundary
    constexpr qint64 kQuarter = 15 * 60000;
    constexpr int kBars = 1500;
    QList<test::FakeCandle> candles;
    double prev = 100;
    for (int i = 0; i < kBars; ++i) {
        const double close = std::round((100 + 6 * std::sin(i / 4.0) + 1.5 * std::sin(i * 1.7)) * 100) / 100;
        candles.push_back({kT0 + qint64(i) * kQuarter, prev, std::max(prev, close) + 0.4, std::min(prev, close) - 0.4, close,
                           10.0, true});
        prev = close;
    }
    binance.setRestCandles("BTCUSDT", "15m", candles);

    const auto doc = BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_demo_grid_trading"), kT0);
    ASSERT_TRUE(doc.has_value());
    AppProcess app;
    app.useBackend(backend);
    app.setEndpoints(endpointsOf(binance));
    const QString package = QDir(app.programDir()).filePath(QStringLiteral("grid_template.json"));
    {
        QFile f(package);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(BlueprintFileCodecService().encodePackage(*doc, true, kT0));
    }
    app.setEnv(QStringLiteral("MORVI_E2E_BLUEPRINT_BACKTEST"), package + QStringLiteral("|BTCUSDT|15m"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][blueprint-backtest][done]"), 60000)) << app.output().toStdString();
    const QString out = app.output();
    EXPECT_FALSE(out.contains(QStringLiteral("through the full pass"))) << out.toStdString();
    const QRegularExpression completed(
        QStringLiteral("\\[BlueprintBacktest\\] completed: (\\d+) bars, elapsed (\\d+) ms, speed (\\d+) bars/s, typed bars (\\d+)"));
    const auto m = completed.match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), kBars);
    EXPECT_EQ(m.captured(4).toInt(), kBars - 1) << "only the first bar goes through the full pass";
    EXPECT_GT(m.captured(3).toLongLong(), 0);
    const QRegularExpression done(QStringLiteral("\\[e2e\\]\\[blueprint-backtest\\]\\[done\\] bars=(\\d+) fills=(\\d+)"));
    const auto d = done.match(out);
    ASSERT_TRUE(d.hasMatch()) << out.toStdString();
    EXPECT_EQ(d.captured(1).toInt(), kBars);
    EXPECT_GE(d.captured(2).toInt(), 20) << "the swings should make the grid trade";
    for (const char* layer : {"plots", "fill", "levels", "tables", "orderPlots"})
        EXPECT_TRUE(out.contains(QStringLiteral("[e2e][blueprint-backtest][scene] layer=%1 ").arg(QLatin1String(layer))))
            << layer << "\n" << out.toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
