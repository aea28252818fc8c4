#pragma once

#include <optional>

#include <QString>

#include "core/kline_entity.h"

namespace morvi {

// Why a candle, ticker figure or book level was not taken.
enum class CandleFault
{
    None,
    NotFinite,     // NaN, infinite, unreadable or missing
    OutOfRange,    // a price at or below 0 or beyond what a chart can place
    BadOrder,      // high < max(open, close) or min(open, close) < low
    BadVolume,     // volume not finite or negative
    OffGrid,       // open time not on the interval's grid
    Future,        // opens more than one interval after the exchange's clock
};

const char* candleFaultName(CandleFault fault);

// The one rule every road of candles (socket, REST history, candles built from trades) passes.
namespace CandleRule {

// Prices outside this range are no prices: the smallest tick any exchange quotes is far above the
// floor and no instrument trades near the ceiling.
inline constexpr double kMinPrice = 1e-12;
inline constexpr double kMaxPrice = 1e15;

// Finite and inside [kMinPrice, kMaxPrice].
bool isPrice(double v);
// Finite and not negative (book quantities, volumes).
bool isQuantity(double v);

// Numbers and their order.
CandleFault checkValues(const qix::KLineEntity& k);
// Numbers, order and the open time on the grid of `interval` at `platform` (intervals without a fixed
// length, like the month, only need a time not before the epoch).
CandleFault check(const qix::KLineEntity& k, const QString& platform, const QString& interval);
// A candle that opens more than one interval after `serverNowMs`.
bool isFuture(qint64 openTime, const QString& interval, qint64 serverNowMs);

struct HistoryCleanResult
{
    int dropped = 0;     // rows that broke the rule or opened in the future
    int duplicates = 0;  // later rows of an open time already seen (the last one is kept)
    int overflow = 0;    // rows beyond the limit asked for
};

enum class GridCheck { On, Off };

// A history page as the chart may take it: bad and future rows dropped one by one (each counted on
// `road`), sorted and de-duplicated by open time, and cut to `limit` rows (0: no cut) keeping the
// newest, or the oldest when `keepOldest` (a page asked for from a start time). The grid is checked
// where the rows come straight from an exchange's answer; the layer above the exchange adapters
// (which have checked theirs) checks values and order only.
HistoryCleanResult cleanHistory(QList<qix::KLineEntity>& candles, const QString& platform, const QString& interval,
                                qint64 serverNowMs, int limit, bool keepOldest, const char* road,
                                GridCheck grid = GridCheck::On);

// The exchange's clock as this process knows it: the wall clock plus the measured offset of the
// platform's server time where one was measured.
qint64 serverNowMs(const QString& platform, bool futures);
// Where the measured offsets come from: set by the exchange code that measures them, before its
// first measurement. Nothing set: no offset.
using ServerOffsetSource = std::optional<qint64> (*)(const QString& platform, bool futures);
void setServerOffsetSource(ServerOffsetSource source);

} // namespace CandleRule

// Counts dropped values per road and writes at most one line per road every kWindowMs, naming how
// many were dropped since the last line and the latest fault. Safe from any thread.
class MarketDropLog final
{
public:
    static constexpr qint64 kWindowMs = 10'000;

    MarketDropLog() = delete;
    // `road` is a short tag ("socket", "rest", "trades", "ticker", "depth").
    static void note(const char* road, CandleFault fault, const QString& what);
    static quint64 total(const char* road);
    static void resetForTests();
};

} // namespace morvi
