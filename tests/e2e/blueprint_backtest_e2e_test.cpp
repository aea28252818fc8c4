#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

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

using BlueprintBacktestE2E = TreeBacktestCase;

// The hand strategy's package in the data folder, its Backtest picked in the home page's resource tree: the real
// app fetches the scripted candles through its own kline path, runs the package bar by bar and logs one line per
// fill at the run's end; the lines match the hand-computed table.
TEST_F(BlueprintBacktestE2E, ThePackageRunOverFetchedCandlesFillsAsTheHandTableSays)
{
    Translation::ensureRegistered();
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeExchange binance(FakeVenue::Binance);
    ASSERT_TRUE(binance.start());
    // Closed minute bars ending a few minutes before the start, inside the tree's backtest range (the days up to
    // the end of today).
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 t0 = now / test::kMinute * test::kMinute - 45 * test::kMinute;
    QList<test::FakeCandle> candles;
    const auto bars = test::handCandles();
    for (std::size_t i = 0; i < bars.size(); ++i)
        candles.push_back({t0 + qint64(i) * test::kMinute, bars[i].open, bars[i].high, bars[i].low, bars[i].close, 1.0, true});
    binance.setRestCandles("BTCUSDT", "1m", candles);

    AppProcess app;
    app.useBackend(backend);
    app.setEndpoints(endpointsOf(binance));
    app.useDisplay(display());
    // The hand table's capital and leverage in the package's own settings.
    ASSERT_TRUE(writeBlueprintPackage(
        app,
        withRunSettings(test::handStrategyGraph().doc(), QStringLiteral("hand_strategy"), QStringLiteral("Hand Strategy"),
                        QStringLiteral("BTCUSDT"), QStringLiteral("1m"), {{"initialCapital", 10000.0}, {"leverage", 1.0}}),
        test::kT0));
    ASSERT_TRUE(app.start());
    const QString failed = startBacktestFromTree(app, display(), QStringLiteral("hand-backtest"));
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString() << "\n" << app.output().toStdString();
    ASSERT_TRUE(waitForBacktestEnd(app, 60000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("hand-backtest-no-run")).toStdString() << "\n"
        << app.output().toStdString();

    static const QRegularExpression re(
        QStringLiteral("\\[backtest\\]\\[fill\\] bar=(\\d+) source=(\\S+) side=(\\S+) qty=(\\S+) price=(\\S+) fee=(\\S+) pnl=(\\S+)"));
    std::vector<test::ExpectedFill> filled;
    for (const auto& e : test::kHandFills)
        if (QLatin1String(e.status).startsWith(u"FILLED"))
            filled.push_back(e);
    auto it = re.globalMatch(app.output());
    std::size_t n = 0;
    while (it.hasNext()) {
        const auto m = it.next();
        ASSERT_LT(n, filled.size()) << m.captured(0).toStdString();
        const test::ExpectedFill& e = filled[n++];
        EXPECT_EQ(m.captured(1).toInt(), e.bar);
        EXPECT_EQ(m.captured(2), QLatin1String(e.source));
        EXPECT_EQ(m.captured(3), QLatin1String(e.side));
        auto near = [](double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); };
        EXPECT_TRUE(near(m.captured(4).toDouble(), e.qty)) << m.captured(0).toStdString();
        EXPECT_TRUE(near(m.captured(5).toDouble(), e.fillPrice)) << m.captured(0).toStdString();
        EXPECT_TRUE(near(m.captured(6).toDouble(), e.fee)) << m.captured(0).toStdString();
        EXPECT_TRUE(near(m.captured(7).toDouble(), e.realizedPnl)) << m.captured(0).toStdString();
    }
    EXPECT_EQ(n, filled.size()) << app.output().toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("[backtest][done] bars=40 fills=8"))) << app.output().toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
