#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/binance/binance_rest.h"

namespace morvi {

class HttpRequestError;

// Server-time offset per Binance REST base key ("spot_http", "futures_usdt_http"), shared by every
// signed caller of the process. Fresh for 120 s while the wall clock agrees with the monotonic one;
// one measurement per base key at a time; every timestamp is backed off by 3000 ms.
class BinanceTimeSync
{
public:
    static constexpr qint64 kFreshMs = 120000;
    static constexpr qint64 kClockDriftMs = 500;
    static constexpr qint64 kSafetyBackoffMs = 3000;
    static constexpr qint64 kAheadPenaltyMs = 3000;

    static QCoro::Task<void> ensureSynchronized(QString baseKey, bool forceRefresh = false);
    static QCoro::Task<qint64> currentTimestampMs(QString baseKey);
    static qint64 currentTimestampMsCached(const QString& baseKey);

    static bool isTimestampError(const binance::bj::value& value);
    static bool isTimestampError(const HttpRequestError& error);
    // Drops the sync marks of the base key; an "ahead of the server" rejection also lowers the offset.
    static void recordTimestampError(const QString& baseKey, const binance::bj::value& value);
    static void recordTimestampError(const QString& baseKey, const HttpRequestError& error);

    // State inspection and reset (tests, tools).
    static std::optional<qint64> offsetMs(const QString& baseKey);
    static void resetForTests();

private:
    static QCoro::Task<void> sync(QString baseKey);
};

} // namespace morvi
