/*
 * Checks alignedBarOpenTime against a table of known bar openings. ISO texts become UTC
 * milliseconds, and a moment inside a bar must map to the moment that bar opened. Cases differ by
 * exchange because some bars start at 00:00 UTC and others at 00:00 UTC+8.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "common/services/market_data/market_bar_time.h"

using namespace morvi;

namespace {

qint64 utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch(); }

TEST(BarTime, AlignsToExchangeBoundaries)
{
    struct Case
    {
        const char* platform;
        const char* interval;
        const char* at;
        const char* open;
    };
    // Bitget's 3d grid counts from 1970-01-01 00:00 UTC+8, so a bar opens 64 hours into the UTC
    // epoch. 2026-12-27 is day 20814, a multiple of 3, hence the opening at 16:00 UTC the day
    // before.
    const Case cases[] = {
        {"Binance", "1w", "2026-12-27T10:00:00Z", "2026-12-21T00:00:00Z"},   // Sunday -> Monday before
        {"Binance", "1w", "2026-12-28T00:00:00Z", "2026-12-28T00:00:00Z"},   // Monday itself
        {"Bybit", "1d", "2026-12-27T23:59:59Z", "2026-12-27T00:00:00Z"},
        {"Bitget", "1d", "2026-12-27T15:59:00Z", "2026-12-26T16:00:00Z"},    // 00:00 UTC+8
        {"Bitget", "1w", "2026-12-27T17:00:00Z", "2026-12-27T16:00:00Z"},    // Monday 00:00 UTC+8
        {"Bitget", "3d", "1970-01-03T16:00:00Z", "1970-01-03T16:00:00Z"},
        {"OKX", "6h", "2026-12-27T01:00:00Z", "2026-12-26T22:00:00Z"},
        {"Bitget", "15m", "2026-12-27T10:14:59Z", "2026-12-27T10:00:00Z"},
        {"HTX", "4h", "2026-12-27T05:00:00Z", "2026-12-27T04:00:00Z"},
        {"bitget", "3d", "2026-12-27T10:00:00Z", "2026-12-26T16:00:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.interval + " " + c.at);
        EXPECT_EQ(alignedBarOpenTime(QString::fromLatin1(c.platform), QString::fromLatin1(c.interval), utc(c.at)),
                  utc(c.open));
    }
    // A calendar month and a 7-minute interval both yield no open time.
    EXPECT_FALSE(alignedBarOpenTime(QStringLiteral("Bitget"), QStringLiteral("1M"), utc("2026-12-27T10:00:00Z")));
    EXPECT_FALSE(alignedBarOpenTime(QStringLiteral("Bitget"), QStringLiteral("7m"), 1));
}

} // namespace
