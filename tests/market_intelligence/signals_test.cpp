/*
 * Covers what happens to signals after they are made, and how prices are written. The history
 * store is fed snapshots and returns the signals it keeps for that symbol, timeframe and market
 * mode; the status selector merges such a history with the current snapshot into display rows. The
 * formatter is tested separately through its precision rule and its text. Times are offsets from
 * one constant passed in as the current time, so results do not depend on when the tests run.
 */
#include <gtest/gtest.h>

#include "common/market_intelligence/signals/market_insight_signal_history_store.h"
#include "common/market_intelligence/utils/market_insight_price_formatter.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

using State = MarketInsightSignalDisplayState;
constexpr qint64 kNow = 1'700'000'000'000;

// Without an id the type and trigger time form one, so two signals of the same type and time need
// explicit ids to be told apart. The default life of 2700000 ms is three 15-minute bars.
MarketInsightSignal signal(const char* type, qint64 triggered, double score, const char* id = nullptr, qint64 life = 2700000)
{
    MarketInsightSignal s;
    s.type = QString::fromLatin1(type);
    s.id = id ? QString::fromLatin1(id) : s.type + QString::number(triggered);
    s.score = score;
    s.triggeredAt = triggered;
    s.expiresAt = triggered + life;
    return s;
}

MarketInsightSnapshot snapshot(std::vector<MarketInsightSignal> list,
                               MarketInsightMarketMode mode = MarketInsightMarketMode::futures)
{
    MarketInsightSnapshot s;
    // The leading space and lower case are deliberate: the store has to cope with a symbol that is
    // not in its tidy form.
    s.symbol = QStringLiteral(" btcusdt");
    s.timeframe = QStringLiteral("15m");
    s.marketMode = mode;
    s.signals_ = std::move(list);
    return s;
}

TEST(MarketInsightSignalHistoryStore, KeepsTheLatestOfEachTypeWithinRetention)
{
    MarketInsightSignalHistoryStore store;
    const MarketInsightSnapshot a = snapshot({signal("marketRegime", kNow - 1000, 60), signal("liquiditySweep", kNow - 5000, 40),
                                              signal("cvdDivergence", kNow + 1, 90)});
    const auto first = store.record(a, kNow);
    // Recording the same snapshot twice must change nothing, since the same analysis can be
    // delivered again.
    EXPECT_EQ(first, store.record(a, kNow));
    ASSERT_EQ(first.size(), 2u);  // the future one is not recorded
    // Newest first: one second old comes before five seconds old.
    EXPECT_EQ(first[0].type, QStringLiteral("marketRegime"));

    // Same time: the higher score, then the id sorting last.
    auto kept = store.record(snapshot({signal("marketRegime", kNow - 1000, 70, "b"), signal("marketRegime", kNow - 1000, 70, "a")}), kNow);
    EXPECT_EQ(kept[0].id, QStringLiteral("b"));
    EXPECT_EQ(kept[0].score, 70);

    // Spot and futures apart; exactly 96 bars old is kept, a millisecond more is dropped with its target.
    MarketInsightSignalHistoryStore edge;
    // 96 bars of 900000 ms make 24 hours for a 15-minute chart.
    const qint64 cutoff = kNow - 96 * 900000;
    EXPECT_EQ(edge.record(snapshot({signal("marketRegime", cutoff, 50)}, MarketInsightMarketMode::spot), kNow).size(), 1u);
    // An empty futures snapshot returns only what futures has recorded, so the spot signal must
    // not appear.
    EXPECT_TRUE(edge.record(snapshot({}), kNow).empty());
    const MarketInsightSnapshot old = snapshot({signal("marketRegime", cutoff - 1, 50)});
    EXPECT_TRUE(edge.record(old, kNow).empty());
    EXPECT_FALSE(edge.hasTarget(old));
    // Dropping the futures target must leave the spot one in place, although symbol and timeframe
    // are equal.
    EXPECT_TRUE(edge.hasTarget(snapshot({}, MarketInsightMarketMode::spot)));
}

TEST(MarketInsightSignalHistoryStore, MonthlyAndMinuteChartsKeepTheirOwnHistory)
{
    MarketInsightSignalHistoryStore store;
    MarketInsightSnapshot minute = snapshot({signal("marketRegime", kNow - 1000, 60)});
    minute.timeframe = QStringLiteral("1m");
    MarketInsightSnapshot month = snapshot({signal("liquiditySweep", kNow - 2000, 40)});
    month.timeframe = QStringLiteral("1M");
    // A key that folded the timeframe's case would merge these two charts, and each would then
    // show the other's signals.
    EXPECT_NE(MarketInsightSignalHistoryStore::queryKey(minute), MarketInsightSignalHistoryStore::queryKey(month));
    ASSERT_EQ(store.record(minute, kNow).size(), 1u);
    const auto monthly = store.record(month, kNow);
    ASSERT_EQ(monthly.size(), 1u);
    EXPECT_EQ(monthly[0].type, QStringLiteral("liquiditySweep"));
    // Other letter case of the same minute chart is the same history.
    minute.timeframe = QStringLiteral(" 1m ");
    // With no signals passed in, the one returned below can only come from the store, and it has
    // survived the monthly recording.
    minute.signals_.clear();
    EXPECT_EQ(store.record(minute, kNow).size(), 1u);
}

TEST(MarketInsightSignalStatusSelector, RowsStatesAndMessages)
{
    MarketInsightSnapshot s = snapshot({signal("cvdDivergence", kNow - 10, 60)});
    s.modules.emplace_back(MarketInsightModule::derivatives,
                           MarketInsightModuleResult::insufficient(MarketInsightModule::derivatives,
                                                                   QStringLiteral("当前数据源暂无足够的 OI 与资金费率数据"), kNow));
    s.modules.emplace_back(MarketInsightModule::orderFlow, MarketInsightModuleResult::ready(MarketInsightModule::orderFlow, "x", 60, kNow));
    s.modules.emplace_back(MarketInsightModule::marketRegime,
                           MarketInsightModuleResult::ready(MarketInsightModule::marketRegime, "ranging", 10, kNow));
    // Triggered 2760000 ms ago with a life of 2700000 ms, so it ran out 60000 ms before kNow.
    const std::vector<MarketInsightSignal> recorded{signal("liquiditySweep", kNow - 2760000, 50)};  // expired a minute ago
    const auto rows = MarketInsightSignalStatusSelector::select(kNow, recorded, s);
    // There is a row for each displayed type whether or not it has a signal, in a fixed order that
    // the indexes below rely on.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].type, QStringLiteral("openInterestExpansion"));
    EXPECT_EQ(rows[0].state, State::unavailable);
    // An unavailable row shows the module's own message if there is a result; the last row,
    // without one, gets a general text.
    EXPECT_EQ(rows[0].message, QStringLiteral("当前数据源暂无足够的 OI 与资金费率数据"));
    EXPECT_EQ(rows[1].state, State::active);
    EXPECT_TRUE(rows[1].message.isEmpty());
    EXPECT_EQ(rows[2].state, State::notTriggered);
    EXPECT_EQ(rows[2].message, QStringLiteral("当前分析周期未触发"));
    // The recorded signal decides this row. It reads as expired and not as unavailable, even
    // though the snapshot holds no liquidity result.
    EXPECT_EQ(rows[3].state, State::expired);
    EXPECT_EQ(rows[3].message, QStringLiteral("最近一次信号已失效"));
    EXPECT_EQ(rows[4].state, State::unavailable);  // no liquidity result
    EXPECT_EQ(rows[4].message, QStringLiteral("当前数据不足，暂时无法计算"));

    MarketInsightSnapshot spot = snapshot({}, MarketInsightMarketMode::spot);
    spot.modules.emplace_back(MarketInsightModule::derivatives, MarketInsightModuleResult::unsupported(kNow));
    EXPECT_EQ(MarketInsightSignalStatusSelector::select(kNow, {}, spot)[0].message, QStringLiteral("现货模式不支持衍生品分析"));
}

TEST(MarketInsightPriceFormatter, PrecisionAndText)
{
    struct Case
    {
        double value;
        int expected;
    };
    // Below 1 the precision is the number of zeros after the point plus four: 0.05 has one zero
    // and gives 5, 0.00012345 has three and gives 7. By that rule 1e-15 would need 18, so the cap
    // of 12 applies. Zero and NaN keep the base of 2.
    for (const Case& c : {Case{0.05, 5}, Case{0.5, 4}, Case{0.0123456, 5}, Case{0.00012345, 7}, Case{123.4, 2}, Case{1e-15, 12},
                          Case{0, 2}, Case{std::nan(""), 2}})
        EXPECT_EQ(MarketInsightPriceFormatter::precisionForValue(12, 2, c.value), c.expected) << c.value;
    EXPECT_EQ(MarketInsightPriceFormatter::format(1200.5, 2), QStringLiteral("1,200.5"));
    EXPECT_EQ(MarketInsightPriceFormatter::format(-1200.5, 2), QStringLiteral("-1,200.5"));
    EXPECT_EQ(MarketInsightPriceFormatter::format(0.05, 2), QStringLiteral("0.05"));
    // The 2 is only a starting point; the value itself needs five places, so 0.0123456 is rounded
    // to 0.01235.
    EXPECT_EQ(MarketInsightPriceFormatter::format(0.0123456, 2), QStringLiteral("0.01235"));
    EXPECT_EQ(MarketInsightPriceFormatter::format(67000, 2), QStringLiteral("67,000"));
    // Here the four places are written out in full, where the calls above drop trailing zeros.
    EXPECT_EQ(MarketInsightPriceFormatter::format(0.5, 2, false, false), QStringLiteral("0.5000"));
    // Even at the cap of 12 places this rounds to nothing, and no "0.000000000000" may be left
    // over.
    EXPECT_EQ(MarketInsightPriceFormatter::format(1e-15, 2), QStringLiteral("0"));
    EXPECT_EQ(MarketInsightPriceFormatter::format(std::nullopt, 2), QStringLiteral("--"));
    // The largest need wins: 100 asks for 2 and 0.05 for 5, while NaN is passed over.
    EXPECT_EQ(MarketInsightPriceFormatter::precisionForValues({100, 0.05, std::nan("")}, 2), 5);
}

} // namespace
} // namespace morvi::test
