#pragma once

#include <functional>

#include <QString>

#include <QCoro/QCoroTask>

namespace morvi {

// The offset of Bitget's clock per base URL (scheme://host[:port]): fresh for 120 s after a
// synchronisation, the midpoint of the time request as the local reading, 500 ms behind the
// estimate, one request in flight per base. A local clock set back before the last
// synchronisation forces a new one. Failures keep the last offset.
class BitgetTimeSync final
{
public:
    static constexpr qint64 kFreshMs = 120'000;
    static constexpr qint64 kSafetyBackoffMs = 500;

    static QCoro::Task<qint64> currentTimestampMs(QString baseUrl, bool forceRefresh = false);
    static qint64 currentTimestampMsCached(const QString& baseUrl);
    static QCoro::Task<void> ensureSynchronized(QString baseUrl, bool forceRefresh);
    // Forgets every offset (tests).
    static void reset();

private:
    static QCoro::Task<void> sync(QString key);
};

} // namespace morvi
