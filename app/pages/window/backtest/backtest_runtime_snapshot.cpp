/*
 * Turns the flat, string-keyed runtime state of a backtest into the figures of one symbol at the
 * current bar. buildSnapshot checks that the symbol has time and close series, picks the bar, and
 * then reads position and account values through the lenient readers, which replace missing or
 * malformed values with a fallback. A state without usable series yields the shared empty
 * snapshot, so callers get a complete value in each case.
 */
#include "pages/window/backtest/backtest_runtime_snapshot.h"

#include "blueprint_app/execution/backtest_runtime_figures.h"

#include <algorithm>
#include <cmath>

namespace morvi {

bool BlueprintBacktestRuntimeSnapshot::hasPosition() const { return std::abs(positionQty) > 1e-7; }

const BlueprintBacktestRuntimeSnapshot& BlueprintBacktestRuntimeSnapshot::empty()
{
    static const BlueprintBacktestRuntimeSnapshot e;
    return e;
}

namespace BacktestRuntimeFigures {

const Json& field(const JsonObject& state, std::string_view key)
{
    // Stands in for an absent key, so lookups can be chained into the readers without a null
    // check; the readers then return their fallback.
    static const Json n;
    const auto it = state.find(key);
    return it == state.end() ? n : it->value();
}

qint64 toInt(const Json& v, qint64 fallback)
{
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64())
        return qint64(v.get_uint64());
    // Fractions are cut toward zero (-2.7 gives -2), while NaN and infinity give the fallback.
    if (v.is_double())
        return std::isfinite(v.get_double()) ? qint64(std::trunc(v.get_double())) : fallback;
    if (v.is_string()) {
        bool ok = false;
        // The whole trimmed text must be an integer: " 42 " gives 42, but "12.5" gives the
        // fallback and is not truncated.
        const qint64 n = fromJsonString(v.get_string()).trimmed().toLongLong(&ok);
        return ok ? n : fallback;
    }
    return fallback;
}

double toDouble(const Json& v, double fallback)
{
    if (v.is_double())
        return v.get_double();
    if (v.is_int64())
        return double(v.get_int64());
    if (v.is_uint64())
        return double(v.get_uint64());
    if (v.is_string()) {
        bool ok = false;
        const double d = fromJsonString(v.get_string()).trimmed().toDouble(&ok);
        return ok ? d : fallback;
    }
    return fallback;
}

double equityBase(const JsonObject& state)
{
    // A missing or non-positive capital falls through to the next source, so the base is above
    // zero whichever one supplies it.
    const double initial = toDouble(field(state, "backtest.initialCapital"));
    if (initial > 0)
        return initial;
    const double base = toDouble(field(state, "stats.equityBase"));
    if (base > 0)
        return base;
    return 10000;
}

bool isSpot(const JsonObject& state)
{
    const Json& v = field(state, "context.marketType");
    return v.is_string() && fromJsonString(v.get_string()).trimmed().toLower() == u"spot";
}

double positionUnrealizedPnl(const JsonObject& state, const QString& symbolUpper, double price)
{
    // The symbol goes into the key as given, so it must already be in the upper case the state
    // uses; buildSnapshot sees to that.
    const std::string prefix = "position." + symbolUpper.toStdString();
    const double q = toDouble(field(state, prefix + ".qty"));
    const double a = toDouble(field(state, prefix + ".avgPrice"));
    if (q == 0 || std::abs(q) <= 1e-7 || a <= 0 || price <= 0)
        return 0;
    // Spot has no short side, so a negative quantity earns nothing there. Otherwise a short gains
    // as the price falls: quantity -2, average 100 and price 90 give (100 - 90) * 2 = 20.
    if (isSpot(state))
        return q < 0 ? 0 : (price - a) * std::abs(q);
    return q > 0 ? (price - a) * std::abs(q) : (a - price) * std::abs(q);
}

BlueprintBacktestRuntimeSnapshot buildSnapshot(const JsonObject& state, const QString& symbol)
{
    if (state.empty())
        return BlueprintBacktestRuntimeSnapshot::empty();
    const QString sym = symbol.trimmed().toUpper();
    if (sym.isEmpty())
        return BlueprintBacktestRuntimeSnapshot::empty();
    const std::string s = sym.toStdString();
    const Json& timesValue = field(state, "backtest.time." + s);
    const Json* closesValue = state.if_contains("backtest.close." + s);
    // The series key is read only when the close key is absent; a close value that is present but
    // no array gives the empty snapshot.
    if (!closesValue)
        closesValue = &field(state, "backtest.series." + s);
    if (!timesValue.is_array() || !closesValue->is_array())
        return BlueprintBacktestRuntimeSnapshot::empty();
    const JsonArray& times = timesValue.get_array();
    const JsonArray& closes = closesValue->get_array();
    // The series may differ in length; the shorter one bounds the index so that both reads stay in
    // range.
    const qint64 n = qint64(std::min(times.size(), closes.size()));
    if (n <= 0)
        return BlueprintBacktestRuntimeSnapshot::empty();
    // With 5 bars, an index of 9 gives bar 4 and -1 gives bar 0.
    const qint64 i = std::clamp<qint64>(toInt(field(state, "backtest.index"), n - 1), 0, n - 1);

    BlueprintBacktestRuntimeSnapshot out;
    out.timeMs = toInt(times[std::size_t(i)]);
    out.price = toDouble(closes[std::size_t(i)]);
    const std::string prefix = "position." + s;
    out.positionQty = toDouble(field(state, prefix + ".qty"));
    out.avgPrice = toDouble(field(state, prefix + ".avgPrice"));
    out.openTimeMs = toInt(field(state, prefix + ".openTimeMs"));
    out.realizedPnl = toDouble(field(state, "stats.realizedPnl"));
    out.unrealizedPnl = toDouble(field(state, "stats.unrealizedPnl"));
    out.totalFees = toDouble(field(state, "stats.totalFees"));
    const double base = equityBase(state);
    out.balance = base + out.realizedPnl;
    out.positionUnrealizedPnl = positionUnrealizedPnl(state, sym, out.price);
    out.positionSide = out.positionQty > 0 ? QStringLiteral("LONG")
                     : out.positionQty < 0 ? QStringLiteral("SHORT")
                                           : QStringLiteral("FLAT");
    const Json& equity = field(state, "stats.equity");
    // NaN marks a missing equity, so that a real equity of 0 still counts. Without one, equity is
    // rebuilt from base, realized and unrealized profit: a base of 10000 with 300 and -50 gives a
    // net of 250.
    const double e = equity.is_number() || equity.is_string() ? backtest_figures::toDouble(&equity, std::nan("")) : std::nan("");
    out.netPnl = (std::isfinite(e) ? e : base + out.realizedPnl + out.unrealizedPnl) - base;
    return out;
}

} // namespace BacktestRuntimeFigures

} // namespace morvi
