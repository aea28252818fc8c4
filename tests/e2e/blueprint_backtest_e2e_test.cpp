#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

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

// The real app fetches the scripted candles through its own kline path, runs the package bar by bar
// and writes one line per fill; the lines match the hand-computed table.
TEST(BlueprintBacktestE2E, ThePackageRunOverFetchedCandlesFillsAsTheHandTableSays)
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

    AppProcess app;
    app.useBackend(backend);
    app.setEndpoints(endpointsOf(binance));
    const QString package = QDir(app.programDir()).filePath(QStringLiteral("hand_strategy.json"));
    {
        QFile f(package);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(BlueprintFileCodecService().encodePackage(test::handStrategyGraph().doc(), true, test::kT0));
    }
    app.setEnv(QStringLiteral("MORVI_E2E_BLUEPRINT_BACKTEST"), package + QStringLiteral("|BTCUSDT|1m"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][blueprint-backtest][done]"), 30000)) << app.output().toStdString();

    static const QRegularExpression re(QStringLiteral(
        "\\[e2e\\]\\[blueprint-backtest\\]\\[fill\\] bar=(\\d+) source=(\\S+) side=(\\S+) qty=(\\S+) price=(\\S+) fee=(\\S+) pnl=(\\S+)"));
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
    EXPECT_TRUE(app.output().contains(QStringLiteral("[e2e][blueprint-backtest][done] bars=40 fills=8")));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
