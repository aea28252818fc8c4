/*
 * Turns engine results into what the dashboard shows: numbers as strings, machine words as text
 * keys and colours, and Chinese engine sentences as translatable texts. The word tables share one
 * lookup helper, which answers an absent or unknown word with the table's fallback. Sentences and
 * signal reasons are matched by exact text, prefix or regular expression and become an
 * InsightText, whose text() does the lookup. A message or signal type that nothing matches is
 * passed through as plain text, so rewording an engine sentence drops its translation here.
 */
#include "pages/market_intelligence/widgets/market_insight_presenter.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QRegularExpression>

#include "common/market_intelligence/utils/market_insight_price_formatter.h"
#include "common/utils/number_format_utils.h"

namespace morvi {

namespace {

using Row = std::pair<const char*, const char*>;

// Returns the first exact, case-sensitive match, so "TrendingUp" does not find "trendingUp". An
// empty optional skips the scan and gives the fallback, the same as an unknown word. Rows are read
// as Latin-1 and must stay within it.
QString pick(const std::optional<QString>& word, std::initializer_list<Row> rows, const char* fallback)
{
    if (word)
        for (const Row& r : rows)
            if (*word == QLatin1String(r.first))
                return QString::fromLatin1(r.second);
    return QString::fromLatin1(fallback);
}

// False for an absent value as well as for NaN and infinities. Callers test it first in an ||
// chain, which is what makes the following *value legal.
bool finite(std::optional<double> v)
{
    return v && std::isfinite(*v);
}

struct MessageRow
{
    const char16_t* message;
    const char* key;
    const char* count;  // nullptr: no parameter
};

// The engines' and the worker's fixed sentences, character for character.
constexpr MessageRow kMessages[] = {
    {u"流动性分析至少需要 30 根K线", "market_insight_liquidity_minimum_candles", "30"},
    {u"成交量分布至少需要 20 个数据点", "market_insight_volume_minimum_points", "20"},
    {u"价格区间不足，无法计算成交量分布", "market_insight_price_range_insufficient", nullptr},
    {u"订单流分析需要逐笔成交数据", "market_insight_order_flow_requires_trades", nullptr},
    {u"现货模式不支持衍生品分析", "market_insight_spot_derivatives_unsupported", nullptr},
    {u"当前数据源暂无足够的 OI 与资金费率数据", "market_insight_derivatives_insufficient", nullptr},
    {u"暂无可聚合的市场洞察结果", "market_insight_overview_no_results", nullptr},
    {u"最近一次信号已失效", "market_insight_recent_signal_expired", nullptr},
    {u"当前数据不足，暂时无法计算", "market_insight_cannot_calculate", nullptr},
    {u"行情数据异常，无法计算", "market_insight_data_unusable", nullptr},
    {u"当前分析周期未触发", "market_insight_current_period_not_triggered", nullptr},
    // Worker and coordinator failures.
    {u"市场洞察后台线程启动超时", "market_insight_worker_start_timeout", nullptr},
    {u"市场洞察分析失败", "market_insight_analysis_failed", nullptr},
    {u"市场洞察后台线程尚未就绪", "market_insight_worker_not_ready", nullptr},
    {u"市场洞察后台线程已关闭", "market_insight_worker_closed", nullptr},
    {u"市场洞察后台线程已意外退出", "market_insight_worker_exited", nullptr},
    {u"未获取到可分析的K线数据", "market_insight_no_history_candles", nullptr},
};

// The full-width colon belongs to the prefix: what follows it is the error detail, handed on as a
// parameter.
constexpr char16_t kWorkerErrorPrefix[] = u"市场洞察后台线程异常：";

} // namespace

// The lookup runs at each call, so a kept InsightText follows a language change in its key.
// Parameter values are inserted as they were stored.
QString InsightText::text() const
{
    if (isPlain)
        return plain;
    return params.isEmpty() ? lookUpText(key) : lookUpTextWithParams(key, params);
}

// Gives "--" for an absent, non-finite or rejected value; the finite test must come first because
// isFigure receives the dereferenced optional.
QString MarketInsightPresenter::number(std::optional<double> value, int digits)
{
    if (!finite(value) || !NumberFormatUtils::isFigure(*value))
        return QStringLiteral("--");
    return MarketInsightPriceFormatter::format(value, digits);
}

QString MarketInsightPresenter::compactNumber(std::optional<double> value)
{
    if (!finite(value) || !NumberFormatUtils::isFigure(*value))
        return QStringLiteral("--");
    return NumberFormatUtils::formatCompact(value);
}

// The value is taken as already in percent and is not multiplied: 1.234 gives "+1.23%", -0.5 gives
// "-0.50%" and 0 gives "0.00%".
QString MarketInsightPresenter::signedPercent(std::optional<double> value)
{
    if (!finite(value) || !NumberFormatUtils::isFigure(*value))
        return QStringLiteral("--");
    const double v = *value;
    return (v > 0 ? QStringLiteral("+") : QString()) + QString::number(v, 'f', 2) + QLatin1Char('%');
}

// Tells how long a run of bars lasts: 10 bars of "15m" are 150 minutes, shown as "2h 30m", and 10
// bars of "4h" are 2400 minutes, shown as "1d 16h". The day form drops leftover minutes. A
// timeframe that can't be parsed gives a candle count instead.
QString MarketInsightPresenter::duration(int bars, const QString& timeframe)
{
    if (bars < 1)
        return QStringLiteral("--");
    // The timeframe's count and unit, kept for the last one read: a panel asks again for the same one.
    struct Parsed
    {
        QString timeframe;
        bool matched = false;
        qint64 count = 1;
        QChar unit;
    };
    // One slot per thread, so no lock is needed. A timeframe that failed to match is remembered
    // too, which spares running the expression on it again.
    thread_local std::optional<Parsed> last;
    if (!last || last->timeframe != timeframe) {
        static const QRegularExpression pattern(QStringLiteral("^(\\d+)([mMhHdDwW])$"));
        const QRegularExpressionMatch m = pattern.match(timeframe.trimmed());
        Parsed p{timeframe, m.hasMatch()};
        if (p.matched) {
            bool ok = false;
            // A run of digits too long for qint64 makes ok false, and the count falls back to 1.
            p.count = m.captured(1).toLongLong(&ok);
            if (!ok)
                p.count = 1;
            // Case matters for M alone: "1M" is a month and "1m" a minute, whereas "4H" and "4h"
            // both become h.
            p.unit = m.captured(2).at(0) == u'M' ? u'M' : m.captured(2).toLower().at(0);
        }
        last = std::move(p);
    }
    if (!last->matched)
        return lookUpTextWithParams(QStringLiteral("market_insight_candle_count"),
                                    {{QStringLiteral("count"), QString::number(bars)}});
    qint64 k = last->count;
    const QChar unit = last->unit;
    qint64 unitMinutes = 1;
    if (unit == QLatin1Char('M'))
        unitMinutes = 43200;  // a month of 30 days; "m" is the minute
    else if (unit == QLatin1Char('h'))
        unitMinutes = 60;
    else if (unit == QLatin1Char('d'))
        unitMinutes = 1440;
    else if (unit == QLatin1Char('w'))
        unitMinutes = 10080;
    // Within a century of minutes, so a huge count cannot overflow.
    constexpr qint64 longest = 100LL * 366 * 1440;
    // The limit is the factor at which the product passes 52,704,000 minutes. For 1000 bars of
    // "99w" it is 52704000 / 10080000 + 1 = 6, so 99 becomes 6. The + 1 keeps the limit at 1 or
    // more when bars times the unit alone exceeds the span. This must come before the
    // multiplication below.
    k = std::clamp<qint64>(k, 0, longest / (qint64(bars) * unitMinutes) + 1);
    const qint64 minutes = qint64(bars) * k * unitMinutes;
    const qint64 days = minutes / 1440;
    const qint64 hours = minutes / 60;
    if (days >= 1)
        return QStringLiteral("%1d %2h").arg(days).arg(hours - 24 * days);
    if (hours == 0)
        return QStringLiteral("%1m").arg(minutes);
    return QStringLiteral("%1h %2m").arg(hours).arg(minutes - 60 * hours);
}

// Tries the regime sentence, then the fixed table, then the worker prefix, and otherwise returns
// the trimmed message as plain text. A blank message gives an empty plain text, without any
// lookup.
InsightText MarketInsightPresenter::moduleMessageText(const QString& message)
{
    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty())
        return InsightText::ofPlain(QString());
    // Kept out of the table because its candle count varies: "Market Regime 至少需要 50 根K线" gives
    // count "50". The pattern isn't anchored, so it also matches inside a longer message, and the
    // words around it are then not shown.
    static const QRegularExpression regimeMinimum(QStringLiteral("Market Regime 至少需要 (\\d+) 根K线"));
    if (const QRegularExpressionMatch m = regimeMinimum.match(trimmed); m.hasMatch()) {
        const QString count = m.captured(1).isEmpty() ? QStringLiteral("0") : m.captured(1);
        return InsightText::ofKey(QStringLiteral("market_insight_regime_minimum_candles"), {{QStringLiteral("count"), count}});
    }
    for (const MessageRow& row : kMessages) {
        if (trimmed != QString::fromUtf16(row.message))
            continue;
        TextParams params;
        // The count is a literal in the table, so it has to change together with the number inside
        // the sentence.
        if (row.count)
            params.append({QStringLiteral("count"), QString::fromLatin1(row.count)});
        return InsightText::ofKey(QString::fromLatin1(row.key), params);
    }
    const QString prefix = QString::fromUtf16(kWorkerErrorPrefix);
    if (trimmed.startsWith(prefix))
        return InsightText::ofKey(QStringLiteral("market_insight_worker_error"),
                                  {{QStringLiteral("error"), trimmed.mid(prefix.size()).trimmed()}});
    return InsightText::ofPlain(trimmed);
}

// Unlike the other state words, a missing regime reads as unknown rather than as no data.
// signalReasonText relies on this when a reason names no regime.
QString MarketInsightPresenter::regimeKey(const std::optional<QString>& w)
{
    return pick(w,
                {{"trendingUp", "market_insight_trending_up"},
                 {"trendingDown", "market_insight_trending_down"},
                 {"ranging", "market_insight_ranging"},
                 {"highVolatility", "market_insight_high_volatility"},
                 {"compression", "market_insight_volatility_compression"}},
                "market_insight_unknown");
}

QString MarketInsightPresenter::trendStrengthKey(const std::optional<QString>& w)
{
    return pick(w,
                {{"veryStrong", "market_insight_very_strong_trend"},
                 {"strong", "market_insight_strong_trend"},
                 {"moderate", "market_insight_moderate_trend"},
                 {"weak", "market_insight_weak_trend"}},
                "no_data");
}

// Two of its texts are shared with regimeKey, but the words differ: "high" here against
// "highVolatility" there, "compressed" against "compression".
QString MarketInsightPresenter::volatilityKey(const std::optional<QString>& w)
{
    return pick(w,
                {{"high", "market_insight_high_volatility"},
                 {"compressed", "market_insight_volatility_compression"},
                 {"normal", "market_insight_normal_volatility"}},
                "no_data");
}

// Takes the same words as liquiditySweepKey but leads to the "_after" texts. The word "none" is a
// result of its own, distinct from a missing word.
QString MarketInsightPresenter::sweepKey(const std::optional<QString>& w)
{
    return pick(w,
                {{"buySide", "market_insight_buy_side_sweep_after"},
                 {"sellSide", "market_insight_sell_side_sweep_after"},
                 {"none", "market_insight_no_liquidity_sweep"}},
                "no_data");
}

QString MarketInsightPresenter::liquiditySweepKey(const std::optional<QString>& w)
{
    return pick(w,
                {{"buySide", "market_insight_buy_side_liquidity_sweep"},
                 {"sellSide", "market_insight_sell_side_liquidity_sweep"},
                 {"none", "market_insight_no_liquidity_sweep"}},
                "no_data");
}

QString MarketInsightPresenter::fundingKey(const std::optional<QString>& w)
{
    return pick(w,
                {{"normal", "market_insight_normal"},
                 {"longCrowded", "market_insight_long_crowded"},
                 {"shortCrowded", "market_insight_short_crowded"},
                 {"positive", "market_insight_positive_funding"},
                 {"negative", "market_insight_negative_funding"},
                 {"notAvailable", "market_insight_unavailable"}},
                "no_data");
}

QString MarketInsightPresenter::openInterestStateKey(const std::optional<QString>& w)
{
    return pick(w,
                {{"newLongs", "market_insight_new_longs"},
                 {"newShorts", "market_insight_new_shorts"},
                 {"shortCovering", "market_insight_short_covering"},
                 {"longUnwinding", "market_insight_long_unwinding"},
                 {"neutral", "market_insight_no_significant_change"}},
                "no_data");
}

QString MarketInsightPresenter::biasKey(const std::optional<QString>& w)
{
    return pick(w,
                {{"long", "market_insight_bullish_bias"},
                 {"short", "market_insight_bearish_bias"},
                 {"neutral", "market_insight_neutral"}},
                "no_data");
}

QString MarketInsightPresenter::deltaStateKey(const std::optional<QString>& w)
{
    return pick(w,
                {{"positive", "market_insight_positive"},
                 {"negative", "market_insight_negative"},
                 {"neutral", "market_insight_neutral"}},
                "no_data");
}

QString MarketInsightPresenter::orderFlowDivergenceKey(const std::optional<QString>& w)
{
    return pick(w,
                {{"bullish", "market_insight_bullish_divergence"},
                 {"bearish", "market_insight_bearish_divergence"},
                 {"none", "market_insight_no_clear_divergence"}},
                "no_data");
}

// Has no row for a price away from both nodes, so a word besides these two shows as no data.
QString MarketInsightPresenter::volumeNodeKey(const std::optional<QString>& w)
{
    return pick(w, {{"nearLVN", "market_insight_near_lvn"}, {"nearHVN", "market_insight_near_hvn"}}, "no_data");
}

QString MarketInsightPresenter::priceLocationKey(const std::optional<QString>& w)
{
    return pick(w,
                {{"aboveValueArea", "market_insight_above_value_area"},
                 {"belowValueArea", "market_insight_below_value_area"},
                 {"insideValueArea", "market_insight_inside_value_area"}},
                "no_data");
}

// Repeats the five words of regimeKey, so a new regime has to be added in both places; until then
// it gets the neutral colour.
QRgb MarketInsightPresenter::regimeColor(const std::optional<QString>& w)
{
    if (!w)
        return InsightPalette::neutral;
    if (*w == u"trendingUp")
        return InsightPalette::bullish;
    if (*w == u"trendingDown")
        return InsightPalette::bearish;
    if (*w == u"ranging")
        return InsightPalette::ranging;
    if (*w == u"highVolatility")
        return InsightPalette::highVolatility;
    if (*w == u"compression")
        return InsightPalette::compression;
    return InsightPalette::neutral;
}

// Groups the states by side: "shortCovering" shares the bullish colour with "newLongs", and
// "longUnwinding" the bearish one with "newShorts". Other and missing words are neutral.
QRgb MarketInsightPresenter::openInterestStateColor(const std::optional<QString>& w)
{
    if (w && (*w == u"newLongs" || *w == u"shortCovering"))
        return InsightPalette::bullish;
    if (w && (*w == u"newShorts" || *w == u"longUnwinding"))
        return InsightPalette::bearish;
    return InsightPalette::neutral;
}

QString MarketInsightPresenter::signalDirectionKey(MarketInsightSignalDirection d)
{
    switch (d) {
    case MarketInsightSignalDirection::long_: return QStringLiteral("market_insight_buy_signal");
    case MarketInsightSignalDirection::short_: return QStringLiteral("market_insight_sell_signal");
    default: return QStringLiteral("market_insight_neutral_signal");
    }
}

QString MarketInsightPresenter::signalStrengthKey(MarketInsightSignalStrength s)
{
    switch (s) {
    case MarketInsightSignalStrength::strong: return QStringLiteral("market_insight_strong");
    case MarketInsightSignalStrength::medium: return QStringLiteral("market_insight_medium");
    default: return QStringLiteral("market_insight_weak");
    }
}

QString MarketInsightPresenter::signalBiasKey(MarketInsightSignalDirection d)
{
    switch (d) {
    case MarketInsightSignalDirection::long_: return QStringLiteral("market_insight_bullish_bias");
    case MarketInsightSignalDirection::short_: return QStringLiteral("market_insight_bearish_bias");
    default: return QStringLiteral("market_insight_neutral");
    }
}

QString MarketInsightPresenter::signalNameKey(const QString& type)
{
    return pick(type,
                {{"marketRegime", "market_insight_trend_signal"},
                 {"liquiditySweep", "market_insight_liquidity_sweep_signal"},
                 {"structureReclaim", "market_insight_structure_reclaim_signal"},
                 {"cvdDivergence", "market_insight_cvd_divergence_signal"},
                 {"openInterestExpansion", "market_insight_oi_expansion_signal"}},
                "market_insight_market_signal");
}

// The rows name the same types as signalNameKey. Keep both tables in step, or a signal gets a
// specific name with the general bolt icon.
QString MarketInsightPresenter::signalIcon(const QString& type)
{
    return pick(type,
                {{"marketRegime", "assets/svg/insight_trending_up.svg"},
                 {"liquiditySweep", "assets/svg/insight_water_drop.svg"},
                 {"structureReclaim", "assets/svg/insight_replay.svg"},
                 {"cvdDivergence", "assets/svg/insight_show_chart.svg"},
                 {"openInterestExpansion", "assets/svg/insight_add_circle.svg"}},
                "assets/svg/insight_bolt.svg");
}

// Picks the sentence by signal type and fills its parameters from the reason text or the signal's
// fields. State words are looked up here already, so a kept result has to be built again after a
// language change.
InsightText MarketInsightPresenter::signalReasonText(const MarketInsightSignal& signal)
{
    const QString& reason = signal.reason;
    const QString& type = signal.type;
    if (type == u"marketRegime") {
        // Captures up to the first comma, full-width or ASCII: "Market Regime=ranging, x" gives
        // "ranging". Without a match the empty optional makes the state read as unknown.
        static const QRegularExpression re(QStringLiteral("Market Regime=([^，,]+)"));
        const QRegularExpressionMatch m = re.match(reason);
        const std::optional<QString> state = m.hasMatch() ? std::optional<QString>(m.captured(1).trimmed()) : std::nullopt;
        return InsightText::ofKey(QStringLiteral("market_insight_signal_reason_regime"),
                                  {{QStringLiteral("state"), regime(state)}});
    }
    if (type == u"liquiditySweep") {
        // The sweep word must come first in the reason, before any space. An empty reason yields
        // an empty word, which shows as no data.
        const QString first = reason.trimmed().split(QLatin1Char(' ')).value(0);
        return InsightText::ofKey(QStringLiteral("market_insight_signal_reason_liquidity_sweep"),
                                  {{QStringLiteral("sweep"), liquiditySweep(first)}});
    }
    if (type == u"structureReclaim")
        return InsightText::ofKey(QStringLiteral("market_insight_signal_reason_structure_reclaim"),
                                  {{QStringLiteral("direction"), lookUpText(signalBiasKey(signal.direction))}});
    // A two-way choice: a direction other than long_ gives the bearish text.
    if (type == u"cvdDivergence")
        return InsightText::ofKey(
            QStringLiteral("market_insight_signal_reason_cvd_divergence"),
            {{QStringLiteral("divergence"),
              lookUpText(signal.direction == MarketInsightSignalDirection::long_
                             ? QStringLiteral("market_insight_bullish_divergence")
                             : QStringLiteral("market_insight_bearish_divergence"))}});
    if (type == u"openInterestExpansion") {
        // The number stays text, with its sign but without the percent sign: "OI 变化
        // +3.25%，状态=newLongs" gives "+3.25" and "newLongs".
        static const QRegularExpression re(QStringLiteral("OI 变化 ([+\\-\\d.]+)%，状态=([A-Za-z]+)"));
        const QRegularExpressionMatch m = re.match(reason);
        // Without a match the change is the signal's score with two decimals, which gets no plus
        // sign, and the state is no data.
        return InsightText::ofKey(
            QStringLiteral("market_insight_signal_reason_oi"),
            {{QStringLiteral("change"), m.hasMatch() ? m.captured(1) : QString::number(signal.score, 'f', 2)},
             {QStringLiteral("state"), m.hasMatch() ? openInterestState(m.captured(2)) : lookUpText(QStringLiteral("no_data"))}});
    }
    if (type == u"fundingCrowding") {
        static const QRegularExpression re(QStringLiteral("资金费率 ([+\\-\\d.]+)%，状态=([A-Za-z]+)"));
        const QRegularExpressionMatch m = re.match(reason);
        // A failed match shows "--" for the rate; the score does not stand in for it as it does
        // for open interest.
        return InsightText::ofKey(
            QStringLiteral("market_insight_signal_reason_funding"),
            {{QStringLiteral("rate"), m.hasMatch() ? m.captured(1) : QStringLiteral("--")},
             {QStringLiteral("state"), m.hasMatch() ? funding(m.captured(2)) : lookUpText(QStringLiteral("no_data"))}});
    }
    return InsightText::ofPlain(reason);
}

} // namespace morvi
