/*
 * Registers two public REST paths, open interest history and funding rates, whose rows are
 * computed on request from the sample time and openInterestOffset, with no stored series. The same
 * time gives the same value again, so overlapping pages agree. Sample times sit on period
 * boundaries counted from the epoch, and the server clock decides which one is the newest.
 */
#include "support/fake_binance.h"

#include <QStringList>
#include <QUrlQuery>

namespace morvi::test {

namespace {

// Splits a period into its number and unit letter, so "5m" gives 300000. Empty text or another
// unit gives 0, which the caller refuses as a bad step.
qint64 periodMs(const QString& period)
{
    const qint64 n = period.left(period.size() - 1).toLongLong();
    switch (period.isEmpty() ? u' ' : period.back().unicode()) {
    case 'm': return n * 60'000;
    case 'h': return n * 3'600'000;
    case 'd': return n * 86'400'000;
    default: return 0;
    }
}

} // namespace

void FakeBinance::installDerivativeRoutes()
{
    rest.route(QStringLiteral("/futures/data/openInterestHist"), [this](const Request& r) {
        const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
        const qint64 step = periodMs(r.query.queryItemValue(QStringLiteral("period")));
        const int limit = r.query.queryItemValue(QStringLiteral("limit")).toInt();
        if (symbol.isEmpty() || step <= 0 || limit < 1 || limit > 500)
            return Reply::json(R"({"code":-1130,"msg":"Invalid data sent for a parameter."})", 400);
        QStringList rows;
        if (knownSymbols.contains(symbol)) {
            const qint64 now = serverTimeMs();
            qint64 last = now - now % step;
            qint64 first = last - step * (limit - 1);
            bool ok = false;
            if (const qint64 end = r.query.queryItemValue(QStringLiteral("endTime")).toLongLong(&ok); ok) {
                last = std::min(last, end - end % step);
                first = last - step * (limit - 1);
            }
            // A start time takes over the window: it is rounded up to the next boundary and counts
            // limit samples from there. With a 300000 step, 610000 becomes 900000, while 600000
            // stays. A start past the last sample leaves the list empty.
            if (const qint64 start = r.query.queryItemValue(QStringLiteral("startTime")).toLongLong(&ok); ok) {
                first = start + (step - start % step) % step;
                last = std::min(last, first + step * (limit - 1));
            }
            for (qint64 t = first; t <= last; t += step) {
                const double oi = 1000 + double((t / 60'000) % 500) + openInterestOffset;
                rows << QStringLiteral("{\"symbol\":\"%1\",\"sumOpenInterest\":\"%2\",\"sumOpenInterestValue\":\"%3\","
                                       "\"timestamp\":%4}")
                            .arg(symbol)
                            .arg(oi, 0, 'f', 3)
                            .arg(oi * 100, 0, 'f', 2)
                            .arg(t);
            }
        }
        return Reply::json(u'[' + rows.join(u',').toUtf8() + u']');
    });
    rest.route(QStringLiteral("/fapi/v1/fundingRate"), [this](const Request& r) {
        const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
        // A missing limit reads as 0 and is raised to 1, so one rate comes back.
        const int limit = std::clamp(r.query.queryItemValue(QStringLiteral("limit")).toInt(), 1, 1000);
        QStringList rows;
        if (knownSymbols.contains(symbol)) {
            constexpr qint64 step = 8 * 3'600'000;
            const qint64 now = serverTimeMs();
            const qint64 last = now - now % step;
            // The sign alternates with the number of the eight-hour slot, so neighbouring rates
            // differ.
            for (qint64 t = last - step * (limit - 1); t <= last; t += step)
                rows << QStringLiteral("{\"symbol\":\"%1\",\"fundingTime\":%2,\"fundingRate\":\"%3\"}")
                            .arg(symbol)
                            .arg(t)
                            .arg((t / step) % 2 ? QStringLiteral("0.00010000") : QStringLiteral("-0.00005000"));
        }
        return Reply::json(u'[' + rows.join(u',').toUtf8() + u']');
    });
}

} // namespace morvi::test
