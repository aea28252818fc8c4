/*
 * Holds one constant table of interval names per exchange and the two lookups over them. Both
 * lookups scan from the top and return the first match: codeOf skips entries that are not
 * requestable, intervalOf accepts them. The accessor functions hand out one shared, read-only
 * table each.
 */
#include "common/services/exchange_kit/interval_table.h"


namespace morvi::exchange_kit {

namespace {

// The result only borrows the characters, so the lookups wrap it in a QString before returning it.
QLatin1StringView latin1(std::string_view s)
{
    return QLatin1StringView(s.data(), qsizetype(s.size()));
}

// 8h is a bar these exchanges send but the chart never asks them for.
constexpr IntervalCode kBybit[] = {
    {"1m", "1"},    {"3m", "3"},    {"5m", "5"},          {"15m", "15"}, {"30m", "30"}, {"1h", "60"},
    {"2h", "120"},  {"4h", "240"},  {"6h", "360"},        {"8h", "480", false},         {"12h", "720"},
    {"1d", "D"},    {"3d", "3D"},   {"1w", "W"},          {"1M", "M"},
};

constexpr IntervalCode kOkx[] = {
    {"1m", "1m"},  {"3m", "3m"},  {"5m", "5m"},  {"15m", "15m"}, {"30m", "30m"},        {"1h", "1H"},
    {"2h", "2H"},  {"4h", "4H"},  {"6h", "6H"},  {"8h", "8H", false},  {"12h", "12H"}, {"1d", "1D"},
    {"3d", "3D"},  {"1w", "1W"},  {"1M", "1M"},
};

// Several codes may share an interval here, but at most one of them is requestable. So
// codeOf("1h") gives "1H", while intervalOf gives "1h" for both "1H" and "1h". A second
// requestable entry for an interval would never be used, since the first one wins.
constexpr IntervalCode kBitget[] = {
    {"1m", "1m"},   {"3m", "3m"},   {"5m", "5m"},   {"15m", "15m"}, {"15m", "15", false}, {"30m", "30m"},
    {"1h", "1H"},   {"1h", "1h", false},   {"2h", "2H"},   {"2h", "2h", false},   {"4h", "4H"},
    {"4h", "4h", false},   {"6h", "6H"},   {"6h", "6h", false},   {"8h", "8H", false},   {"8h", "8h", false},
    {"12h", "12H"}, {"12h", "12h", false}, {"1d", "1D"},   {"1d", "1d", false},   {"3d", "3D"},
    {"3d", "3d", false},   {"1w", "1W"},   {"1w", "1w", false},   {"1M", "1M"},
};

constexpr IntervalCode kHtx[] = {
    {"1m", "1min"},  {"3m", "3min"},  {"5m", "5min"},  {"15m", "15min"},        {"30m", "30min"},
    {"1h", "60min"}, {"2h", "2hour"}, {"4h", "4hour"}, {"6h", "6hour"},         {"8h", "8hour", false},
    {"12h", "12hour"}, {"1d", "1day"}, {"3d", "3day"}, {"1w", "1week"},         {"1M", "1mon"},
};

} // namespace

std::optional<QString> IntervalTable::codeOf(QStringView interval) const
{
    for (const IntervalCode& c : m_codes)
        if (c.requestable && interval == latin1(c.interval))
            return QString(latin1(c.code));
    return std::nullopt;
}

std::optional<QString> IntervalTable::intervalOf(std::string_view code) const
{
    // The comparison must stay case-sensitive: in three of the tables "1m" is a minute and "1M" a
    // month.
    for (const IntervalCode& c : m_codes)
        if (c.code == code)
            return QString(latin1(c.interval));
    return std::nullopt;
}

const IntervalTable& bybitIntervals()
{
    // Static storage keeps the returned reference valid after the call, and the span inside points
    // at an array that also lives for the whole program.
    static constexpr IntervalTable table{kBybit};
    return table;
}

const IntervalTable& okxIntervals()
{
    static constexpr IntervalTable table{kOkx};
    return table;
}

const IntervalTable& bitgetIntervals()
{
    static constexpr IntervalTable table{kBitget};
    return table;
}

const IntervalTable& htxIntervals()
{
    static constexpr IntervalTable table{kHtx};
    return table;
}

} // namespace morvi::exchange_kit
