/*
 * Checks how MarketInsightPresenter turns analysis output into display material: Chinese sentences
 * and state words become translation keys, numbers and bar counts become short strings, and states
 * become colours. The expectations sit mostly in tables that a loop walks, so a new sentence or
 * word is covered by adding a row. Mapping to a key is only half of the check: the sentence, word
 * and reason loops also resolve the key and require a real English text behind it. That makes the
 * results depend on the translation tables and the current locale, which the fixture sets before
 * each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/i18n/translation.h"
#include "common/market_intelligence/engines/market_insight_engine.h"
#include "common/market_intelligence/worker/market_insight_isolate_client.h"
#include "pages/market_intelligence/widgets/market_insight_presenter.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

using P = MarketInsightPresenter;

// GoogleTest builds a new fixture and runs SetUp for each TEST_F, so the tests can run alone or in
// any order.
class PresenterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        // The expected texts below are English, so the locale is fixed here instead of being left
        // to whatever the process used before.
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    }
};

// Every fixed sentence the engines, the signal-row selector, the worker and the coordinator write, with the key it
// becomes. A sentence the presenter passes through as it came would show Chinese in every language.
TEST_F(PresenterTest, EveryEngineAndWorkerSentenceBecomesItsKey)
{
    // One sentence and what it must turn into; key and count are Latin-1 literals, message is
    // UTF-16 because it holds Chinese.
    struct Row
    {
        QString message;
        const char* key;
        // The expected first parameter as text, or nullptr for a sentence without a number, in
        // which case the parameters are not checked.
        const char* count;
    };
    // The literal rows pin the exact wording, while the rows that call a function follow that
    // function's wording when it changes. The two regime rows, 50 and 120, show that this count is
    // read out of the sentence, and the second also shows that surrounding spaces are ignored.
    const Row rows[] = {
        {QStringLiteral("Market Regime 至少需要 50 根K线"), "market_insight_regime_minimum_candles", "50"},
        {QStringLiteral("  Market Regime 至少需要 120 根K线 "), "market_insight_regime_minimum_candles", "120"},
        {QStringLiteral("流动性分析至少需要 30 根K线"), "market_insight_liquidity_minimum_candles", "30"},
        {QStringLiteral("成交量分布至少需要 20 个数据点"), "market_insight_volume_minimum_points", "20"},
        {QStringLiteral("价格区间不足，无法计算成交量分布"), "market_insight_price_range_insufficient", nullptr},
        {QStringLiteral("订单流分析需要逐笔成交数据"), "market_insight_order_flow_requires_trades", nullptr},
        {QStringLiteral("现货模式不支持衍生品分析"), "market_insight_spot_derivatives_unsupported", nullptr},
        {QStringLiteral("当前数据源暂无足够的 OI 与资金费率数据"), "market_insight_derivatives_insufficient", nullptr},
        {QStringLiteral("暂无可聚合的市场洞察结果"), "market_insight_overview_no_results", nullptr},
        {QStringLiteral("最近一次信号已失效"), "market_insight_recent_signal_expired", nullptr},
        {QStringLiteral("当前数据不足，暂时无法计算"), "market_insight_cannot_calculate", nullptr},
        {QStringLiteral("当前分析周期未触发"), "market_insight_current_period_not_triggered", nullptr},
        {unusableDataMessage(), "market_insight_data_unusable", nullptr},
        {market_insight_text::startTimedOut(), "market_insight_worker_start_timeout", nullptr},
        {market_insight_text::analysisFailed(), "market_insight_analysis_failed", nullptr},
        {market_insight_text::workerNotReady(), "market_insight_worker_not_ready", nullptr},
        {market_insight_text::workerClosed(), "market_insight_worker_closed", nullptr},
        {market_insight_text::workerExited(), "market_insight_worker_exited", nullptr},
        {QStringLiteral("未获取到可分析的K线数据"), "market_insight_no_history_candles", nullptr},
    };
    for (const Row& r : rows) {
        // All rows share the same expectation lines, so the trace is what tells which sentence
        // failed.
        SCOPED_TRACE(r.message.toStdString());
        const InsightText t = P::moduleMessageText(r.message);
        EXPECT_FALSE(t.isPlain);
        EXPECT_EQ(t.key, QString::fromLatin1(r.key));
        if (r.count) {
            // This has to be an ASSERT: with an empty list the index on the next line would be out
            // of range. A failure here leaves the test, so later rows are not run.
            ASSERT_EQ(t.params.size(), 1);
            EXPECT_EQ(t.params[0].second, QString::fromLatin1(r.count));
        }
        // Each key has an English text without Chinese characters.
        const QString shown = t.text();
        // A text equal to its own key is taken as a sign that the translation was not found.
        EXPECT_NE(shown, t.key);
        // U+4E00 to U+9FFF is the CJK Unified Ideographs block, so one Chinese character left over
        // from the source sentence fails the row.
        for (QChar c : shown)
            EXPECT_FALSE(c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) << shown.toStdString();
    }
    // The worker error is a fixed prefix followed by free detail, so it cannot be matched as a
    // whole sentence; the detail must survive behind the translated prefix.
    const InsightText worker = P::moduleMessageText(market_insight_text::workerError() + QStringLiteral("bad_alloc"));
    EXPECT_EQ(worker.key, QStringLiteral("market_insight_worker_error"));
    EXPECT_EQ(worker.text(), QStringLiteral("Analysis worker error: bad_alloc"));
    // moduleMessage gives the finished string in one step, with the 50 from the sentence already
    // filled in.
    EXPECT_EQ(P::moduleMessage(QStringLiteral("Market Regime 至少需要 50 根K线")),
              QStringLiteral("Market Regime requires at least 50 candles"));
}

// Text that matches no known sentence must reach the user unchanged, because a wrong key would
// replace real information with an unrelated sentence.
TEST_F(PresenterTest, OtherMessagesPassThroughAsPlainText)
{
    // QString compares null and empty as equal, so this accepts either form for blank input.
    EXPECT_EQ(P::moduleMessage(QStringLiteral("  ")), QString());
    // One character off a known sentence.
    const InsightText near = P::moduleMessageText(QStringLiteral("流动性分析至少需要 31 根K线"));
    // The liquidity sentence is known only with its own count of 30, unlike the regime sentence,
    // whose count may vary; 31 therefore stays plain and keeps its Chinese wording.
    EXPECT_TRUE(near.isPlain);
    EXPECT_EQ(near.text(), QStringLiteral("流动性分析至少需要 31 根K线"));
    // A backend text that happens to be a key is shown as it is, never looked up.
    EXPECT_EQ(P::moduleMessage(QStringLiteral("no_data")), QStringLiteral("no_data"));
    // Markup is neither escaped nor stripped at this step, so the characters arrive exactly as
    // they came.
    EXPECT_EQ(P::moduleMessage(QStringLiteral("<b>down</b>")), QStringLiteral("<b>down</b>"));
}

// Each presenter function has its own vocabulary, and the same word can lead to different keys:
// "neutral" means no significant change for open interest but plain neutral for bias.
TEST_F(PresenterTest, WordsBecomeKeysWithTheirFallbacks)
{
    using Fn = QString (*)(const std::optional<QString>&);
    // Fn is an ordinary function pointer, so a presenter function fits in the table only while it
    // is static and takes a const std::optional<QString>&.
    struct Case
    {
        Fn fn;
        const char* word;
        const char* key;
    };
    // Besides the known words, the table fixes the fallbacks: an empty regime gives
    // market_insight_unknown, while an unknown or empty word elsewhere gives no_data. Matching is
    // case-sensitive, so "Strong" is not "strong". For funding, "notAvailable" is a known word
    // with its own key and differs from an empty one.
    const Case cases[] = {
        {P::regimeKey, "trendingUp", "market_insight_trending_up"},
        {P::regimeKey, "trendingDown", "market_insight_trending_down"},
        {P::regimeKey, "ranging", "market_insight_ranging"},
        {P::regimeKey, "highVolatility", "market_insight_high_volatility"},
        {P::regimeKey, "compression", "market_insight_volatility_compression"},
        {P::regimeKey, "unknown", "market_insight_unknown"},
        {P::regimeKey, "", "market_insight_unknown"},
        {P::trendStrengthKey, "veryStrong", "market_insight_very_strong_trend"},
        {P::trendStrengthKey, "strong", "market_insight_strong_trend"},
        {P::trendStrengthKey, "moderate", "market_insight_moderate_trend"},
        {P::trendStrengthKey, "weak", "market_insight_weak_trend"},
        {P::trendStrengthKey, "Strong", "no_data"},
        {P::volatilityKey, "high", "market_insight_high_volatility"},
        {P::volatilityKey, "compressed", "market_insight_volatility_compression"},
        {P::volatilityKey, "normal", "market_insight_normal_volatility"},
        {P::sweepKey, "buySide", "market_insight_buy_side_sweep_after"},
        {P::sweepKey, "sellSide", "market_insight_sell_side_sweep_after"},
        {P::sweepKey, "none", "market_insight_no_liquidity_sweep"},
        {P::liquiditySweepKey, "buySide", "market_insight_buy_side_liquidity_sweep"},
        {P::liquiditySweepKey, "sellSide", "market_insight_sell_side_liquidity_sweep"},
        {P::liquiditySweepKey, "none", "market_insight_no_liquidity_sweep"},
        {P::liquiditySweepKey, "x", "no_data"},
        {P::fundingKey, "normal", "market_insight_normal"},
        {P::fundingKey, "longCrowded", "market_insight_long_crowded"},
        {P::fundingKey, "shortCrowded", "market_insight_short_crowded"},
        {P::fundingKey, "positive", "market_insight_positive_funding"},
        {P::fundingKey, "negative", "market_insight_negative_funding"},
        {P::fundingKey, "notAvailable", "market_insight_unavailable"},
        {P::fundingKey, "", "no_data"},
        {P::openInterestStateKey, "newLongs", "market_insight_new_longs"},
        {P::openInterestStateKey, "newShorts", "market_insight_new_shorts"},
        {P::openInterestStateKey, "shortCovering", "market_insight_short_covering"},
        {P::openInterestStateKey, "longUnwinding", "market_insight_long_unwinding"},
        {P::openInterestStateKey, "neutral", "market_insight_no_significant_change"},
        {P::biasKey, "long", "market_insight_bullish_bias"},
        {P::biasKey, "short", "market_insight_bearish_bias"},
        {P::biasKey, "neutral", "market_insight_neutral"},
        {P::deltaStateKey, "positive", "market_insight_positive"},
        {P::deltaStateKey, "negative", "market_insight_negative"},
        {P::deltaStateKey, "neutral", "market_insight_neutral"},
        {P::orderFlowDivergenceKey, "bullish", "market_insight_bullish_divergence"},
        {P::orderFlowDivergenceKey, "bearish", "market_insight_bearish_divergence"},
        {P::orderFlowDivergenceKey, "none", "market_insight_no_clear_divergence"},
        {P::volumeNodeKey, "nearLVN", "market_insight_near_lvn"},
        {P::volumeNodeKey, "nearHVN", "market_insight_near_hvn"},
        {P::volumeNodeKey, "inside", "no_data"},
        {P::priceLocationKey, "aboveValueArea", "market_insight_above_value_area"},
        {P::priceLocationKey, "belowValueArea", "market_insight_below_value_area"},
        {P::priceLocationKey, "insideValueArea", "market_insight_inside_value_area"},
    };
    for (const Case& c : cases) {
        // The string becomes an optional that holds a value, so rows with "" test a present but
        // empty word, not an absent one.
        EXPECT_EQ(c.fn(QString::fromLatin1(c.word)), QString::fromLatin1(c.key)) << c.word;
        // Every key the presenter hands out has an English text.
        EXPECT_NE(lookUpText(QString::fromLatin1(c.key)), QString::fromLatin1(c.key)) << c.key;
    }
    // The absent value needs its own checks, since the table can only hold strings; it takes the
    // same fallback as an empty word for regimes and no_data for bias.
    EXPECT_EQ(P::regimeKey(std::nullopt), QStringLiteral("market_insight_unknown"));
    EXPECT_EQ(P::biasKey(std::nullopt), QStringLiteral("no_data"));
}

// QRgb is laid out as 0xAARRGGBB, so the leading FF in each value means fully opaque.
TEST_F(PresenterTest, ColoursOfRegimesAndOpenInterest)
{
    // The unknown word and the empty one share one grey, so a regime without a known state still
    // gets a visible colour.
    const std::pair<const char*, QRgb> regimes[] = {{"trendingUp", 0xFF5ECC89},   {"trendingDown", 0xFFED201D},
                                                    {"ranging", 0xFFFEBC2E},      {"highVolatility", 0xFF32A5E4},
                                                    {"compression", 0xFF8085FF},  {"unknown", 0xFFB2B2B2},
                                                    {"", 0xFFB2B2B2}};
    for (const auto& [word, colour] : regimes)
        EXPECT_EQ(P::regimeColor(QString::fromLatin1(word)), colour) << word;
    EXPECT_EQ(P::regimeColor(std::nullopt), 0xFFB2B2B2u);
    // The states are coloured in pairs: newLongs and shortCovering take the green of trendingUp,
    // newShorts and longUnwinding the red of trendingDown. Neutral and unknown words share the
    // grey.
    const std::pair<const char*, QRgb> oi[] = {{"newLongs", 0xFF5ECC89},  {"shortCovering", 0xFF5ECC89},
                                               {"newShorts", 0xFFED201D}, {"longUnwinding", 0xFFED201D},
                                               {"neutral", 0xFFB2B2B2},   {"other", 0xFFB2B2B2}};
    for (const auto& [word, colour] : oi)
        EXPECT_EQ(P::openInterestStateColor(QString::fromLatin1(word)), colour) << word;
}

TEST_F(PresenterTest, NumbersPercentsAndDurations)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zero carries no sign, while values above it get an explicit plus.
    EXPECT_EQ(P::signedPercent(0), QStringLiteral("0.00%"));
    // Two decimals are kept, so -1.234 is shown as -1.23%.
    EXPECT_EQ(P::signedPercent(-1.234), QStringLiteral("-1.23%"));
    EXPECT_EQ(P::signedPercent(2), QStringLiteral("+2.00%"));
    EXPECT_EQ(P::signedPercent(1.5), QStringLiteral("+1.50%"));
    // NaN and an absent value look the same to the user, instead of a printed "nan%".
    EXPECT_EQ(P::signedPercent(nan), QStringLiteral("--"));
    EXPECT_EQ(P::signedPercent(std::nullopt), QStringLiteral("--"));
    EXPECT_EQ(P::number(nan), QStringLiteral("--"));
    EXPECT_EQ(P::number(std::numeric_limits<double>::infinity()), QStringLiteral("--"));
    // Thousands are grouped and the fraction is not padded, in contrast to the fixed two decimals
    // of signedPercent.
    EXPECT_EQ(P::number(64250.5), QStringLiteral("64,250.5"));
    EXPECT_EQ(P::compactNumber(std::nullopt), QStringLiteral("--"));
    // 1380 / 1000 = 1.38, followed by the K suffix.
    EXPECT_EQ(P::compactNumber(1380), QStringLiteral("1.38K"));
    // Far outside any market: missing, like non-finite ones.
    EXPECT_EQ(P::compactNumber(1e308), QStringLiteral("--"));
    // 1e308 is finite, so a test for NaN and infinity alone would let it through and print
    // hundreds of digits.
    EXPECT_EQ(P::number(1e308), QStringLiteral("--"));
    EXPECT_EQ(P::signedPercent(1e308), QStringLiteral("--"));
    EXPECT_EQ(P::signedPercent(-1e308), QStringLiteral("--"));
    // The bound applies to the magnitude, on the negative side too, and 1e20 already lies beyond
    // it.
    EXPECT_EQ(P::number(-1e20), QStringLiteral("--"));
    // Bars times timeframe, shown in the two largest units: 4 x 15m = 60 minutes gives "1h 0m",
    // and 100 x 1H = 100 hours gives "4d 4h". Case matters for M: 5 x 1M counts 30 days a month
    // and gives 150d, while 5 x 1m is five minutes. Spaces around the timeframe are ignored, an
    // unreadable one falls back to the bar count, and zero or negative bars give "--".
    const std::tuple<int, const char*, const char*> durations[] = {
        {0, "15m", "--"},       {-2, "15m", "--"},       {3, "15m", "45m"},      {4, "15m", "1h 0m"},
        {96, "15m", "1d 0h"},   {100, "1H", "4d 4h"},    {5, "1M", "150d 0h"},   {5, "1m", "5m"},        {7, "2x", "7 candles"},
        {7, "", "7 candles"},   {2, "1w", "14d 0h"},     {3, " 4h ", "12h 0m"},
    };
    for (const auto& [bars, tf, text] : durations)
        EXPECT_EQ(P::duration(bars, QString::fromLatin1(tf)), QString::fromLatin1(text)) << bars << " " << tf;
}

TEST_F(PresenterTest, SignalNamesIconsAndReasons)
{
    // The default score is only a filler; a row passes its own when the score is expected to show
    // up in the text.
    auto signal = [](const char* type, MarketInsightSignalDirection d, const QString& reason, double score = 72.4) {
        MarketInsightSignal s;
        s.type = QString::fromLatin1(type);
        s.direction = d;
        s.reason = reason;
        s.score = score;
        return s;
    };
    using D = MarketInsightSignalDirection;
    // The reasons as the signal aggregator writes them.
    struct Case
    {
        // The whole signal is kept, not just its reason, because the type selects the key and the
        // score can stand in for a number the reason lacks.
        MarketInsightSignal signal;
        const char* key;
        // With nullptr the wording is left open, and the row only requires the right key and a
        // translation without Chinese characters.
        const char* text;
    };
    // State words are picked out of the reason and translated in turn: "OI 变化 +1.25%，状态=newLongs"
    // yields +1.25% and "Longs Building". When the reason holds neither part, as in "增长" with
    // score 3.5, the score is printed as 3.50% without a sign and the state becomes "No data". A
    // regime reason without a known word reads "Unknown".
    const Case cases[] = {
        {signal("marketRegime", D::long_, QStringLiteral("Market Regime=trendingUp，ADX与均线结构同向")),
         "market_insight_signal_reason_regime", "Uptrend · ADX/MA aligned"},
        {signal("marketRegime", D::long_, QStringLiteral("趋势")), "market_insight_signal_reason_regime",
         "Unknown · ADX/MA aligned"},
        {signal("liquiditySweep", D::long_, QStringLiteral("sellSide 流动性发生清扫")),
         "market_insight_signal_reason_liquidity_sweep", nullptr},
        {signal("structureReclaim", D::short_, QStringLiteral("价格重新收回清扫结构，方向=short")),
         "market_insight_signal_reason_structure_reclaim", nullptr},
        {signal("cvdDivergence", D::long_, QStringLiteral("价格与 CVD 出现 bullish 背离")),
         "market_insight_signal_reason_cvd_divergence", nullptr},
        {signal("openInterestExpansion", D::long_, QStringLiteral("OI 变化 +1.25%，状态=newLongs")),
         "market_insight_signal_reason_oi", "OI +1.25% · Longs Building"},
        {signal("openInterestExpansion", D::long_, QStringLiteral("增长"), 3.5), "market_insight_signal_reason_oi",
         "OI 3.50% · No data"},
        {signal("fundingCrowding", D::short_, QStringLiteral("资金费率 0.0150%，状态=longCrowded")),
         "market_insight_signal_reason_funding", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal.reason.toStdString());
        const InsightText t = P::signalReasonText(c.signal);
        EXPECT_EQ(t.key, QString::fromLatin1(c.key));
        EXPECT_NE(t.text(), t.key);
        if (c.text) {
            // The expected texts contain a middle dot, which takes two bytes in UTF-8, so
            // fromLatin1 would turn it into two characters and the comparison would fail.
            EXPECT_EQ(t.text(), QString::fromUtf8(c.text));
        }
        for (QChar ch : t.text())
            EXPECT_FALSE(ch.unicode() >= 0x4E00 && ch.unicode() <= 0x9FFF) << t.text().toStdString();
    }
    // A type without a reason template keeps its reason as plain text, so custom rules can still
    // explain themselves.
    EXPECT_TRUE(P::signalReasonText(signal("custom", D::neutral, QStringLiteral("rule hit"))).isPlain);
    // fundingCrowding has its own reason sentence but no name of its own here: it takes the
    // general signal name and the bolt icon, whereas cvdDivergence has a specific name.
    EXPECT_EQ(P::signalNameKey(QStringLiteral("fundingCrowding")), QStringLiteral("market_insight_market_signal"));
    EXPECT_EQ(P::signalIcon(QStringLiteral("fundingCrowding")), QStringLiteral("assets/svg/insight_bolt.svg"));
    EXPECT_EQ(P::signalNameKey(QStringLiteral("cvdDivergence")), QStringLiteral("market_insight_cvd_divergence_signal"));
    EXPECT_EQ(P::signalDirectionKey(D::short_), QStringLiteral("market_insight_sell_signal"));
    EXPECT_EQ(P::signalStrengthKey(MarketInsightSignalStrength::medium), QStringLiteral("market_insight_medium"));
}

} // namespace
} // namespace morvi::test
