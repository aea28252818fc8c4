/*
 * Computes candles from a hash of symbol, interval and bar number, so no history has to be stored.
 * syntheticKlinePage() settles the range of open times, level() gives each bar a log price and
 * syntheticOnTick() rounds the results. The newest bar is shared with the caller through
 * `running`.
 */
#include "support/synthetic_klines.h"

#include <algorithm>
#include <cmath>

#include <QHash>

namespace morvi::test {

namespace {

quint64 mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A number in [-1, 1] for one key.
double unit(quint64 seed, quint64 salt, qint64 index)
{
    // The top 53 bits fit a double exactly; scaling by 2 / 2^53 and subtracting 1 gives a value
    // from -1 up to just below 1.
    return double(mix(seed ^ mix(salt ^ quint64(index))) >> 11) * (2.0 / 9007199254740992.0) - 1;
}

// The log price of bar n: octaves of smoothed noise, each twice as long and about 1.4 times as high as the one
// below, which walks like a random walk of about 0.3 % a bar without depending on any other bar.
double level(quint64 seed, qint64 n)
{
    constexpr int kOctaves = 14;
    double out = 0;
    for (int k = 0; k < kOctaves; ++k) {
        const qint64 span = qint64(1) << k;
        // Division truncates towards zero, so negative bars need their own floor: for span 4, bar
        // -1 gives knot -1 and f = 0.75.
        const qint64 knot = n >= 0 ? n / span : (n - span + 1) / span;
        const double f = double(n - knot * span) / double(span);
        const double a = unit(seed, quint64(k), knot);
        const double b = unit(seed, quint64(k), knot + 1);
        out += (a + (b - a) * f) * 0.002 * std::sqrt(double(span));
    }
    return out;
}

qint64 floorTo(qint64 t, qint64 step)
{
    // The second modulo keeps the remainder from going negative: t = -1 with step 60 gives -60,
    // not 0.
    return t - ((t % step) + step) % step;
}

} // namespace

double syntheticOnTick(double price)
{
    if (!(price > 0) || !std::isfinite(price))
        return price;
    const double tick = std::pow(10.0, std::floor(std::log10(price)) - 5);
    return std::max(tick, std::round(price / tick) * tick);
}

QList<FakeCandle> syntheticKlinePage(const QString& symbol, const QString& interval, qint64 len, double price,
                                     qint64 nowMs, int limit, std::optional<qint64> startTime,
                                     std::optional<qint64> endTime, FakeCandle& running)
{
    QList<FakeCandle> out;
    if (len <= 0 || !(price > 0) || limit < 1)
        return out;
    const qint64 newest = floorTo(nowMs, len);
    qint64 upper = newest;
    if (endTime)
        upper = std::min(upper, floorTo(*endTime, len));
    qint64 first = upper - qint64(limit - 1) * len;
    qint64 last = upper;
    if (startTime) {
        // A start between two opens is rounded up: 61 s on one-minute bars begins at 120 s.
        first = floorTo(*startTime + len - 1, len);
        last = std::min(upper, first + qint64(limit - 1) * len);
    }
    if (first > last)
        return out;
    const quint64 seed = mix(qHash(symbol + u'@' + interval));
    const double anchor = level(seed, newest / len);
    // Subtracting the newest bar's level makes the exponent 0 there, so the curve ends at `price`.
    auto closeAt = [&](qint64 n) { return syntheticOnTick(price * std::exp(level(seed, n) - anchor)); };
    out.reserve(qsizetype((last - first) / len + 1));
    for (qint64 t = first; t <= last; t += len) {
        const qint64 n = t / len;
        const double close = t == newest ? price : closeAt(n);
        // Opening at the previous bar's close joins neighbours without a gap.
        double open = closeAt(n - 1);
        double high = syntheticOnTick(std::max(open, close) * (1 + (unit(seed, 101, n) + 1) * 0.0015));
        double low = syntheticOnTick(std::min(open, close) * (1 - (unit(seed, 102, n) + 1) * 0.0015));
        double volume = (unit(seed, 103, n) + 1) * 50;
        if (t == newest) {
            if (running.openTime == t) {
                open = running.open;
                // Keeps the extremes already reached by the running candle and widens them to
                // `price`.
                high = std::max(running.high, price);
                low = std::min(running.low, price);
                volume = running.volume;
            }
            running = FakeCandle{t, open, high, low, price, volume};
        }
        out.push_back(FakeCandle{t, open, high, low, close, volume});
    }
    return out;
}

} // namespace morvi::test
