/*
 * Turns loaded candle series into the flat key-value seed that a replay starts from.
 * buildPreparedData drops incomplete series, intersects the bar times of the rest, cuts that list
 * to the replay window and then writes the price, volume and time columns of each symbol, all with
 * the window's length. Row i of such a column therefore means the same moment for every symbol.
 * The other functions work out inputs for such a run: the symbols named by a document's metadata,
 * and bar counts for an interval or a time range.
 */
#include "blueprint_app/execution/backtest_data_preparation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "blueprint_core/models/json_text.h"

namespace morvi::backtest_preparation {

namespace {

boost::json::string js(const QString& s)
{
    const QByteArray u = s.toUtf8();
    return boost::json::string(u.constData(), std::size_t(u.size()));
}

std::string key(const char* prefix, const QString& symbol)
{
    return std::string(prefix) + symbol.toStdString();
}

// Rows are used as indices without a check, so each must lie inside `values`.
JsonArray doublesAt(const std::vector<double>& values, const std::vector<std::size_t>& rows)
{
    JsonArray out;
    out.reserve(rows.size());
    for (std::size_t i : rows)
        out.emplace_back(values[i]);
    return out;
}

} // namespace

QStringList collectSymbols(const BlueprintDocument& document)
{
    const JsonObject& m = document.metadata();
    std::vector<const Json*> values;
    values.push_back(m.if_contains("symbol"));
    if (const Json* e = m.if_contains("execution")) {
        if (!e->is_object())
            throw std::runtime_error("metadata \"execution\" is not a map");
        values.push_back(e->get_object().if_contains("symbol"));
    }
    if (const Json* d = m.if_contains("defaultSymbols")) {
        if (!d->is_array())
            throw std::runtime_error("metadata \"defaultSymbols\" is not a list");
        for (const Json& v : d->get_array())
            values.push_back(&v);
    }
    QStringList out;
    // Null pointers stand for absent keys. The first occurrence fixes the position, so " btcusdt "
    // under "symbol" followed by "BTCUSDT" in the defaults yields one entry, at the front.
    for (const Json* v : values) {
        if (!v || v->is_null())
            continue;
        const QString s = blueprintTextForm(*v).trimmed().toUpper();
        if (!s.isEmpty() && !out.contains(s))
            out << s;
    }
    if (out.isEmpty())
        out << QStringLiteral("BTCUSDT");
    return out;
}

int resolveDefaultBars(const QString& interval)
{
    const qint64 ms = backtest_series::intervalToMilliseconds(interval);
    if (ms == 0)
        return 365;
    // One year of bars, rounded up: an interval of 86,400,000 ms gives 365 and one of 604,800,000
    // ms gives 53 (52.14 rounded up). Very short intervals stop at 600,000 bars, very long ones at
    // 10.
    return int(std::clamp<qint64>((kYearMs + ms - 1) / ms, 10, 600'000));
}

int resolveBarsByRange(qint64 endTime, qint64 startTime, const QString& interval)
{
    const qint64 ms = backtest_series::intervalToMilliseconds(interval);
    if (ms == 0)
        return resolveDefaultBars(interval);
    // The two times may come in either order, and equal times still count as one interval.
    const qint64 span = std::max<qint64>(std::abs(endTime - startTime), ms);
    // The extra bar covers both ends of the range: 3,600,000 ms at 60,000 ms per bar is 60 steps,
    // hence 61 bars.
    return int(std::clamp<qint64>((span + ms - 1) / ms + 1, 10, 600'000));
}

std::optional<PreparedBacktestData> buildPreparedData(std::vector<LoadedSymbol> symbols, const BacktestSeedSettings& settings,
                                                      bool rangeMode, qint64 requestedStart, int targetBars,
                                                      qint64 requestedEnd)
{
    // This has to come first: the front symbol that is left becomes the primary one, and an
    // incomplete series would otherwise shrink the common times.
    std::erase_if(symbols, [](const LoadedSymbol& s) { return !s.series.isComplete(); });
    if (symbols.empty())
        return std::nullopt;
    // Bar times every symbol has, oldest first.
    std::vector<qint64> common = symbols.front().series.timeline;
    for (std::size_t s = 1; s < symbols.size(); ++s) {
        const std::vector<qint64>& t = symbols[s].series.timeline;
        std::vector<qint64> kept;
        kept.reserve(std::min(common.size(), t.size()));
        // Needs both lists ascending, and gives an ascending result, which the searches below rely
        // on.
        std::set_intersection(common.begin(), common.end(), t.begin(), t.end(), std::back_inserter(kept));
        common.swap(kept);
    }
    // A bar opening after the chosen end is not replayed, whatever the source handed back.
    if (rangeMode && requestedEnd > 0)
        common.erase(std::upper_bound(common.begin(), common.end(), requestedEnd), common.end());
    const qint64 L = qint64(common.size());
    if (L < kMinCommonBars)
        return std::nullopt;
    qint64 o = 0;
    if (rangeMode) {
        // The first common bar at or after the requested start; if all bars are older, there is
        // nothing to replay.
        const auto it = std::lower_bound(common.begin(), common.end(), requestedStart);
        if (it == common.end())
            return std::nullopt;
        o = qint64(it - common.begin());
    } else {
        // With 1000 common bars and a target of 300 the window starts at 700; a target above 1000
        // takes all of them.
        o = std::max<qint64>(L - targetBars, 0);
    }
    // A target of zero or less would start past the last bar. The clamp then leaves one bar, which
    // the minimum below refuses.
    o = std::clamp<qint64>(o, 0, L - 1);
    const qint64 replayBars = L - o;
    if (replayBars < kMinReplayBars)
        return std::nullopt;
    const std::vector<qint64> window(common.begin() + o, common.end());

    PreparedBacktestData out;
    JsonObject& seed = out.runtimeSeed;
    const QString primary = symbols.front().symbol;
    seed["backtest.enabled"] = true;
    seed["backtest.index"] = 0;
    seed["backtest.startIndex"] = 0;
    seed["backtest.interval"] = js(settings.interval);
    seed["backtest.primarySymbol"] = js(primary);
    seed["context.symbol"] = js(primary);
    seed["context.interval"] = js(settings.interval);
    seed["context.marketType"] = settings.futures ? "futures" : "spot";
    if (settings.futures && !settings.contractMode.trimmed().isEmpty())
        seed["context.contractMode"] = js(settings.contractMode.trimmed());
    seed["backtest.initialCapital"] = settings.initialCapital;
    // Spot ignores the leverage setting and runs at 1.
    seed["backtest.leverage"] = settings.futures ? settings.leverage : 1.0;
    seed["risk.orderDirectionMode"] = settings.reverseDirection ? "reverse" : "normal";
    seed["risk.reverseOrderDirection"] = settings.reverseDirection;
    seed["risk.allowReverse"] = settings.reverseDirection;
    for (const char* k : {"stats.equityBase", "stats.equity", "stats.equityPeak", "stats.marginBalance"})
        seed[k] = settings.initialCapital;
    for (const char* k : {"stats.realizedPnl", "stats.maxDrawdownPct", "stats.winTrades", "stats.lossTrades", "stats.totalFees"})
        seed[k] = 0.0;
    seed["stats.liquidated"] = false;
    seed["backtest.equityCurve"] = JsonArray{};
    for (const LoadedSymbol& s : symbols) {
        // The rows of this symbol at the window's times.
        std::vector<std::size_t> rows;
        rows.reserve(window.size());
        const std::vector<qint64>& t = s.series.timeline;
        // One forward walk is enough because both time lists ascend. Each window time is also in
        // `t`, so j stops on its exact match and stays in range: times 10, 20, 30, 40 with window
        // 20, 40 give rows 1 and 3.
        std::size_t j = 0;
        for (qint64 time : window) {
            while (j < t.size() && t[j] < time)
                ++j;
            rows.push_back(j);
        }
        const QString& sym = s.symbol;
        seed[key("backtest.open.", sym)] = doublesAt(s.series.opens, rows);
        seed[key("backtest.high.", sym)] = doublesAt(s.series.highs, rows);
        seed[key("backtest.low.", sym)] = doublesAt(s.series.lows, rows);
        JsonArray closes = doublesAt(s.series.closes, rows);
        // The closes are stored under two keys. The copy must be made before the next line moves
        // the array away.
        seed[key("backtest.series.", sym)] = closes;
        seed[key("backtest.close.", sym)] = std::move(closes);
        seed[key("backtest.volume.", sym)] = doublesAt(s.series.volumes, rows);
        JsonArray times;
        times.reserve(window.size());
        for (qint64 time : window)
            times.emplace_back(std::int64_t(time));
        seed[key("backtest.time.", sym)] = std::move(times);
        // Open interest is not cut to the window: it keeps its own timestamps, stored next to the
        // values. A timeframe lacking either list gets no key.
        for (const auto& [tf, oi] : s.openInterest) {
            if (oi.values.empty() || oi.timestamps.empty())
                continue;
            JsonArray series;
            JsonArray stamps;
            for (double v : oi.values)
                series.emplace_back(v);
            for (qint64 ts : oi.timestamps)
                stamps.emplace_back(std::int64_t(ts));
            JsonObject entry;
            entry["series"] = std::move(series);
            entry["time"] = std::move(stamps);
            entry["sourceTimeframe"] = js(oi.period);
            seed[key("backtest.openInterest.", sym) + "." + tf.toStdString()] = std::move(entry);
        }
        ++out.symbolCount;
        (s.fromCache ? out.cacheHitCount : out.networkFetchCount) += 1;
    }
    out.timeline = window;
    out.replayBars = replayBars;
    // The columns already begin at the first replayed bar, so the start is 0 here and in the seed.
    out.startIndex = 0;
    return out;
}

} // namespace morvi::backtest_preparation
