#pragma once

#include <cmath>
#include <memory>

#include <QDir>
#include <QImage>
#include <QString>

#include "core/chart_clock.h"
#include "core/kline_entity.h"

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace qix::test {

// Candles `intervalMs` apart from `startMs`, closes following a gentle wave around `base`.
inline KLineList makeCandles(int count, qint64 startMs = 1'700'000'000'000LL, qint64 intervalMs = 60'000,
    double base = 100)
{
    KLineList out;
    out.reserve(count);
    double prev = base;
    for (int i = 0; i < count; ++i) {
        const double close = std::round((base + 10 * std::sin(i * 0.15) + 3 * std::sin(i * 0.9)) * 100) / 100;
        const double open = prev;
        out.push_back({open, std::max(open, close) + 1.5, std::min(open, close) - 1.5, close,
            std::round(1000 + 800 * std::fabs(std::sin(i * 0.3))), startMs + i * intervalMs});
        prev = close;
    }
    return out;
}

inline QString outputDir(const QString& sub)
{
    // Set by the test main when the environment does not.
    const QString dir = qEnvironmentVariable("MORVI_TEST_OUTPUT") + '/' + sub;
    QDir().mkpath(dir);
    return dir;
}

// Installs a manual chart clock for the life of a test.
class ScopedManualClock
{
public:
    explicit ScopedManualClock(qint64 epochMicros = 1'700'000'000'000'000LL)
        : clock(epochMicros)
    {
        ChartClock::setInstance(&clock);
    }
    ~ScopedManualClock() { ChartClock::setInstance(nullptr); }
    ManualChartClock clock;
};

} // namespace qix::test
