#include "execution_fixture.h"

#include <cmath>

using namespace morvi;
using namespace morvi::test;

namespace {

constexpr qint64 k15m = 900'000;

} // namespace

// A backtest of a shipped template over three days of 15-minute candles from the fake Binance: it compiles,
// pages the candles, replays, leaves its records and figures, and writes the stage lines. A second run reads the
// cache and asks the exchange nothing.
TEST_F(ExecutionCase, ATemplateBacktestRunsThroughTheFakeAndTheSecondRunReadsTheCache)
{
    const BlueprintDocument doc = createFromTemplate(QStringLiteral("tpl_simple_trend_trading"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 end = now - now % k15m - 1;
    const qint64 start = end + 1 - 3 * 86'400'000;
    runReplay(start, end, QStringLiteral("BTCUSDT"));

    EXPECT_FALSE(editor->isBacktestRunning.value());
    EXPECT_TRUE(logCount(QStringLiteral("compile completed")) == 1) << logLines().join(u'\n').toStdString();
    EXPECT_EQ(logCount(QStringLiteral("[Data] Fetch range klines")), 1) << logLines().join(u'\n').toStdString();
    EXPECT_EQ(logCount(QStringLiteral("Replay completed: 288 bars")), 1) << logLines().join(u'\n').toStdString();
    EXPECT_EQ(logCount(QStringLiteral("Backtest total elapsed")), 1);
    const int firstRequests = klineRequests();
    EXPECT_GE(firstRequests, 1);
    // The cache file is written on the cache's own thread.
    editor->backtestKlineCache().waitForDisk();
    ASSERT_EQ(cacheFiles().size(), 1);
    const QString key = BacktestKlineCache::buildKey(end, QStringLiteral("15m"), QStringLiteral("Futures"),
                                                     QStringLiteral("USDT"), start, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(cacheFiles().front(), BacktestKlineCache::fileNameForKey(key));

    const JsonObject& state = editor->backtestRuntimeStates().value(doc.id()).json;
    ASSERT_TRUE(state.contains("backtest.close.BTCUSDT"));
    EXPECT_EQ(state.at("backtest.close.BTCUSDT").as_array().size(), 288u);

    // The figures agree with the records.
    const BlueprintBacktestSummary s = editor->backtestSummary.value();
    double fees = 0;
    for (const BlueprintOrderRecord& r : editor->backtestOrderRecords.items())
        fees += r.fee;
    EXPECT_NEAR(fees, s.totalFees, 1e-6);

    runReplay(start, end, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(klineRequests(), firstRequests) << "the second run reads the cache";
    EXPECT_EQ(logCount(QStringLiteral("[Data] Cache hit")), 1) << logLines().join(u'\n').toStdString();
}

// A quick launch runs the symbol of the blueprint's last run again, not its document's first symbol.
TEST_F(ExecutionCase, TheLastRunsSymbolIsTheOneAQuickLaunchTakes)
{
    const BlueprintDocument doc = createFromTemplate(QStringLiteral("tpl_simple_trend_trading"));
    EXPECT_EQ(editor->backtestChartSymbolFor(doc.id()), QString()) << "no run yet: the launch's default";
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 end = now - now % k15m - 1;
    runReplay(end + 1 - 86'400'000, end, QStringLiteral("ETHUSDT"));
    EXPECT_EQ(editor->backtestChartSymbolFor(doc.id()), QStringLiteral("ETHUSDT"));
}

// A traced debug replay of the same template leaves frames (at most 1,200, each with its snapshot) and its own
// stage lines; its flag is down afterwards.
TEST_F(ExecutionCase, ADebugReplayRecordsFramesUnderItsOwnStage)
{
    const BlueprintDocument doc = createFromTemplate(QStringLiteral("tpl_simple_trend_trading"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 end = now - now % k15m - 1;
    const qint64 start = end + 1 - 20 * 86'400'000;
    runReplay(start, end, QStringLiteral("BTCUSDT"), true);
    EXPECT_FALSE(editor->isDebugReplayRunning.value());
    EXPECT_TRUE(editor->debugReplayStatusText.value().isEmpty());
    EXPECT_EQ(logCount(QStringLiteral("Start Debug Replay")), 1) << logLines().join(u'\n').toStdString();
    EXPECT_EQ(logCount(QStringLiteral("Debug Replay completed: 1920 bars")), 1) << logLines().join(u'\n').toStdString();
    EXPECT_EQ(logCount(QStringLiteral("Debug total elapsed")), 1);
    const auto frames = editor->backtestDebugFrames(doc.id());
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames.size(), 1200u);
    EXPECT_TRUE(frames.back().runtimeSnapshot.contains("stats"));
    for (std::size_t i = 1; i < frames.size(); ++i)
        ASSERT_LE(frames[i - 1].barIndex, frames[i].barIndex);
    EXPECT_EQ(editor->backtestRuntimeStateBlueprintId.value(), doc.id());
}
