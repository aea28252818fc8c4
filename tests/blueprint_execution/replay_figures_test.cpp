// Replays through the editor checked against figures worked out by hand and against each other.

#include "execution_fixture.h"

#include <cmath>

#include "blueprint_runtime/runtime_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

void expectNear(double actual, double expected, const char* what)
{
    EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::abs(expected))) << what;
}

// Candle pages cut from a fixed list of one-minute candles, as the exchange would answer them.
BacktestKlineLoader::PageFetcher fixedPages(std::vector<Candle> bars, std::shared_ptr<int> requests)
{
    return [bars, requests](QString, QString, int limit, QString, QString, TradePlatformService::KlineRange range)
               -> QCoro::Task<QList<qix::KLineEntity>> {
        ++*requests;
        QList<qix::KLineEntity> out;
        for (std::size_t i = 0; i < bars.size() && out.size() < limit; ++i) {
            const qint64 t = kT0 + qint64(i) * kMinute;
            if ((range.startTime && t < *range.startTime) || (range.endTime && t > *range.endTime))
                continue;
            out.append({bars[i].open, bars[i].high, bars[i].low, bars[i].close, 1.0, t});
        }
        co_return out;
    };
}

} // namespace

// The 40-candle strategy worked out by hand (runtime_test_support.h): the editor's replay gives the same trades,
// fees and figures, as order records and as the summary.
TEST_F(ExecutionCase, TheReplayOfTheHandWorkedStrategyEqualsItsTable)
{
    BlueprintDocument doc = handStrategyGraph().doc();
    JsonObject meta = doc.metadata();
    meta["leverage"] = 1.0;
    meta["initialCapital"] = 10000.0;
    BlueprintDocument::Changes c;
    c.metadata = meta;
    doc = doc.copyWith(std::move(c));
    editor->workspace().documents.add(doc);
    editor->openBlueprintTab(doc.id());
    auto requests = std::make_shared<int>(0);
    editor->setBacktestKlinePageFetcher(fixedPages(handCandles(), requests));

    runReplay(kT0, kT0 + 39 * kMinute);
    EXPECT_EQ(*requests, 1);
    ASSERT_EQ(editor->backtestOrderRecords.size(), 4u) << logLines().join(u'\n').toStdString();

    // Newest first: the four trades of the table, each completed with both fees.
    struct Trade
    {
        const char* side;
        double qty, entry, exit, fee, net;
        int openBar, closeBar;
    };
    const double q4 = 9.954981580099505;
    const Trade trades[] = {
        {"SELL", q4, 100.2, 95.5, 0.19949783086519 + 0.19014014817990, 46.39877544742258, 32, 34},
        {"BUY", 8, 124, 122.2, 0.1984 + 0.19552, -14.79392, 21, 23},
        {"BUY", 8, 125.5, 130.52, 0.2008 + 0.208832, 39.750368, 13, 15},
        {"SELL", 10, 99, 100.98, 0.198 + 0.20196, -20.19996, 5, 6},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const BlueprintOrderRecord& r = editor->backtestOrderRecords[i];
        EXPECT_EQ(r.side, QLatin1String(trades[i].side));
        expectNear(std::abs(r.qty), trades[i].qty, "qty");
        expectNear(r.openPrice, trades[i].entry, "entry");
        expectNear(r.closePrice, trades[i].exit, "exit");
        expectNear(r.fee, trades[i].fee, "fee");
        expectNear(r.realizedPnl, trades[i].net, "net");
        EXPECT_EQ(r.timeMs, kT0 + trades[i].openBar * kMinute);
        EXPECT_EQ(r.closeTimeMs, kT0 + trades[i].closeBar * kMinute);
        EXPECT_EQ(r.marketType, QStringLiteral("futures"));
    }

    const BlueprintBacktestSummary s = editor->backtestSummary.value();
    expectNear(s.netProfit, 51.155263447422605, "net profit");
    // The replay marks open positions to each close: its drawdown reaches at least the settled equity's deepest
    // point, 10000 - 20.40076 under the peak 10000.
    EXPECT_GE(s.maxDrawdownPct, 0.2040076 - 1e-9);
    EXPECT_EQ(s.closedTradeCount, 4);
    EXPECT_EQ(s.winRatePct, 50);
    double fees = 0;
    for (const ExpectedFill& e : kHandFills)
        fees += e.fee;
    expectNear(s.totalFees, fees, "total fees");
    const JsonObject& state = editor->backtestRuntimeStates().value(doc.id()).json;
    expectNear(JsonRead::num(Json(state), "stats.equity"), 10051.155263447423, "equity");
    EXPECT_TRUE(logHas(QStringLiteral("blueprint_backtest_total_elapsed_stats_log"),
                       {{QStringLiteral("stage"), BlueprintController::text(QStringLiteral("blueprint_backtest_stage_label"))},
                        {QStringLiteral("elapsed"), QString()},
                        {QStringLiteral("orderCount"), QStringLiteral("4")},
                        {QStringLiteral("tradeCount"), QStringLiteral("4")}})
                || logCount(QStringLiteral("order records 4, closed trades 4")) == 1)
        << logLines().join(u'\n').toStdString();
}

// Every shipped template over the fake's candles: the summary agrees with its own records. Net profit is the
// records' realised profit plus the open records' profit at the last close; record fees add up to the total
// fees; the closed trades are the wins and losses.
TEST_F(ExecutionCase, EveryTemplatesSummaryAgreesWithItsRecords)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 end = now - now % 900'000 - 1;
    const qint64 start = end + 1 - 5 * 86'400'000;
    // Swings of a few percent a day, so that every template trades.
    fake.klineBasePrice = [](const QString&, int barsBack) {
        return 30000 + 900 * std::sin(barsBack / 9.0) + 400 * std::sin(barsBack / 2.3);
    };
    int tradingTemplates = 0;
    for (const BlueprintTemplate& t : BlueprintTemplateLibrary::builtIns()) {
        SCOPED_TRACE(t.id.toStdString());
        const BlueprintDocument doc = *await(editor->createBlueprint(t.id, t));
        runReplay(start, end, QStringLiteral("BTCUSDT"));
        const JsonObject& state = editor->backtestRuntimeStates().value(doc.id()).json;
        ASSERT_TRUE(state.contains("stats.equity")) << logLines().join(u'\n').toStdString();
        const BlueprintBacktestSummary s = editor->backtestSummary.value();
        const JsonArray& closes = state.at("backtest.close.BTCUSDT").as_array();
        const double last = closes.back().to_number<double>();
        double realized = 0;
        double unrealized = 0;
        double fees = 0;
        for (const BlueprintOrderRecord& r : editor->backtestOrderRecords.items()) {
            fees += r.fee;
            if (!r.isOpen()) {
                realized += r.realizedPnl;
                continue;
            }
            const double entry = r.openPrice > 0 ? r.openPrice : r.price;
            unrealized += (r.side == u"BUY" ? last - entry : entry - last) * std::abs(r.qty) - r.fee;
        }
        EXPECT_NEAR(s.netProfit, realized + unrealized, 1e-6 * std::max(1.0, std::abs(s.netProfit)));
        EXPECT_NEAR(s.totalFees, fees, 1e-6 * std::max(1.0, fees));
        EXPECT_EQ(s.closedTradeCount, int(std::llround(JsonRead::num(Json(state), "stats.winTrades")
                                                       + JsonRead::num(Json(state), "stats.lossTrades"))));
        tradingTemplates += editor->backtestOrderRecords.isEmpty() ? 0 : 1;
    }
    EXPECT_GE(tradingTemplates, 3);
}
