/*
 * Reads numbers, flags and lists out of loosely typed JSON, and spaces the labels of a timeline.
 * Single values report failure through a fallback or NaN, and the list readers use exactly that
 * signal to drop bad elements.
 */
#include "blueprint_app/debug_replay/debug_replay_values.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace morvi {

namespace DebugReplayValues {

qint64 toInt(const Json& value, qint64 fallback)
{
    if (value.is_int64())
        return value.get_int64();
    // A value too large for a signed integer becomes the largest one instead of wrapping to a
    // negative.
    if (value.is_uint64())
        return qint64(std::min<std::uint64_t>(value.get_uint64(), std::uint64_t(std::numeric_limits<qint64>::max())));
    if (value.is_double()) {
        const double d = value.get_double();
        // The bound lies just under the 64-bit limit of about 9.22e18, since casting a double
        // outside the range is undefined.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
            return fallback;
        return qint64(std::trunc(d));
    }
    if (value.is_string()) {
        bool ok = false;
        // The whole text must be an integer: "12.5" gives the fallback, while the number 12.5
        // gives 12.
        const qint64 v = fromJsonString(value.get_string()).trimmed().toLongLong(&ok);
        return ok ? v : fallback;
    }
    return fallback;
}

std::vector<qint64> toIntList(const Json& value)
{
    std::vector<qint64> out;
    if (!value.is_array())
        return out;
    const JsonArray& a = value.get_array();
    out.reserve(a.size());
    for (const Json& e : a) {
        // The list 3, "x", -2, "7" gives 3 and 7.
        const qint64 v = toInt(e, -1);
        if (v >= 0)
            out.push_back(v);
    }
    return out;
}

double toDouble(const Json& value)
{
    // Read by kind in place: whole series go through here on every state revision.
    switch (value.kind()) {
    case boost::json::kind::double_:
        return value.get_double();
    case boost::json::kind::int64:
        return double(value.get_int64());
    case boost::json::kind::uint64:
        return double(value.get_uint64());
    default:
        break;
    }
    if (value.is_string()) {
        bool ok = false;
        const double v = fromJsonString(value.get_string()).trimmed().toDouble(&ok);
        return ok ? v : std::numeric_limits<double>::quiet_NaN();
    }
    return std::numeric_limits<double>::quiet_NaN();
}

std::vector<double> toDoubleList(const Json& value)
{
    std::vector<double> out;
    if (!value.is_array())
        return out;
    const JsonArray& a = value.get_array();
    out.reserve(a.size());
    for (const Json& e : a) {
        const double v = toDouble(e);
        // Dropped elements leave no gap, so positions in the result may not match those in the
        // source.
        if (std::isfinite(v))
            out.push_back(v);
    }
    return out;
}

bool isTruthy(const Json& value)
{
    if (value.is_bool())
        return value.get_bool();
    if (value.is_number())
        return value.to_number<double>() != 0;
    if (value.is_string()) {
        const QString t = fromJsonString(value.get_string()).trimmed().toLower();
        return t == u"true" || t == u"1";
    }
    return false;
}

} // namespace DebugReplayValues

std::vector<int> debugTimelineTickIndexes(int n)
{
    if (n < 1)
        return {};
    if (n == 1)
        return {0};
    // Nine steps at most span the timeline. For 100 bars the step is 11 and gives 0, 11, up to 99;
    // for 20 bars it is 3 and gives 0, 3, up to 18, and then 19.
    const int step = std::clamp(int(std::ceil(double(n - 1) / 9.0)), 1, n - 1);
    // The set sorts the ticks and merges the last bar with a step that lands on it.
    std::set<int> ticks{0, n - 1};
    for (int i = 0; i <= n - 1; i += step)
        ticks.insert(i);
    return {ticks.begin(), ticks.end()};
}

} // namespace morvi
