#include "common/services/market_data/market_bar_time.h"

#include <QStringView>

namespace morvi {

namespace {

constexpr qint64 kMinute = 60'000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;
constexpr qint64 kFirstMonday = 4 * kDay;  // 1970-01-05 00:00

qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Hours ahead of UTC of the exchange's candle clock for bars of `length`.
bool sameText(QStringView a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

qint64 clockOffset(const QString& platform, qint64 length)
{
    // Compared without building a lower-cased copy: this runs once per decoded candle.
    const QStringView p = QStringView(platform).trimmed();
    const bool htx = sameText(p, "htx");
    const bool asiaClock = htx || sameText(p, "okx") || sameText(p, "bitget");
    if (!asiaClock)
        return 0;
    // HTX only shifts day and week bars; OKX and Bitget from six hours on.
    const qint64 from = htx ? kDay : 6 * kHour;
    return length >= from ? 8 * kHour : 0;
}

} // namespace

qint64 intervalMilliseconds(const QString& interval)
{
    // As ChartIntervalKey::normalize (trimmed; lower case except "1M"), without its copies.
    const QStringView k = QStringView(interval).trimmed();
    if (k == QLatin1String("1M"))
        return 0;
    static const std::pair<const char*, qint64> table[] = {
        {"1m", kMinute},      {"3m", 3 * kMinute}, {"5m", 5 * kMinute}, {"15m", 15 * kMinute}, {"30m", 30 * kMinute},
        {"1h", kHour},        {"2h", 2 * kHour},   {"4h", 4 * kHour},   {"6h", 6 * kHour},      {"8h", 8 * kHour},
        {"12h", 12 * kHour},  {"1d", kDay},        {"3d", 3 * kDay},    {"1w", 7 * kDay},
    };
    for (const auto& [name, ms] : table)
        if (sameText(k, name))
            return ms;
    return 0;
}

BarGrid barGrid(const QString& platform, const QString& interval)
{
    BarGrid g;
    g.length = intervalMilliseconds(interval);
    if (g.length <= 0)
        return {};
    g.offset = clockOffset(platform, g.length);
    g.anchor = g.length == 7 * kDay ? kFirstMonday : 0;
    return g;
}

std::optional<qint64> BarGrid::openTime(qint64 timeMs) const
{
    if (length <= 0)
        return std::nullopt;
    const qint64 local = timeMs + offset;
    return anchor + floorDiv(local - anchor, length) * length - offset;
}

std::optional<qint64> alignedBarOpenTime(const QString& platform, const QString& interval, qint64 timeMs)
{
    return barGrid(platform, interval).openTime(timeMs);
}

} // namespace morvi
