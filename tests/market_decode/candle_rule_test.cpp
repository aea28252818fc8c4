/*
 * Pins down which candles, ticker prices and book levels count as usable numbers, and what happens
 * to the rest. CandleRule::check is tried directly, then the same kinds of bad value are sent
 * through MarketFrameDecoder and through the cleaning of a history list. Rejected candles are
 * noted in MarketDropLog, whose totals are shared by the whole process, so the socket test
 * compares a total before and after a frame. The last test replaces the global clock and the Qt
 * message handler and must put both back.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QtGlobal>

#include "common/services/market_data/candle_rule.h"
#include "common/services/market_data/depth_book_model.h"
#include "common/services/market_data/market_message_decoder.h"
#include "global/clock.h"

using namespace morvi;

namespace {

constexpr qint64 kMinute = 60'000;
// Equals 1699999980000 ms, which is 13 minutes past a full hour. It therefore fits the 1m grid but
// not the 1h grid.
constexpr qint64 kT = 28'333'333 * kMinute;  // on every grid up to the minute
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Arguments run open, high, low, close. The defaults for volume and time are valid, so a case can
// break one rule while the rest of the candle stays acceptable.
qix::KLineEntity k(double o, double h, double l, double c, double v = 1, qint64 t = kT)
{
    return qix::KLineEntity{.open = o, .high = h, .low = l, .close = c, .volume = v, .timestamp = t};
}

TEST(CandleRule, NumbersOrderAndGrid)
{
    // The fault matters, not just the rejection: an infinite high must be NotFinite rather than
    // OutOfRange. The price limits lie between the tested values, so 1e12 passes while 1e100 and
    // the positive 1e-300 fail. For an OKX day, 57600000 ms plus the 8-hour shift is exactly
    // 86400000, one whole day; midnight UTC plus the shift leaves 8 hours over and is OffGrid. A
    // 1M candle has no fixed step, so kT + 7 is accepted.
    const struct
    {
        const char* name;
        qix::KLineEntity candle;
        const char* platform;
        const char* interval;
        CandleFault want;
    } cases[] = {
        {"ordinary", k(10, 12, 9, 11), "Binance", "1m", CandleFault::None},
        {"flat", k(5, 5, 5, 5, 0), "Binance", "1m", CandleFault::None},
        {"NaN open", k(kNaN, 12, 9, 11), "Binance", "1m", CandleFault::NotFinite},
        {"infinite high", k(10, kInf, 9, 11), "Binance", "1m", CandleFault::NotFinite},
        {"zero low", k(10, 12, 0, 11), "Binance", "1m", CandleFault::OutOfRange},
        {"negative close", k(10, 12, -1, -1), "Binance", "1m", CandleFault::OutOfRange},
        {"denormal-like 1e-300", k(1e-300, 1e-300, 1e-300, 1e-300), "Binance", "1m", CandleFault::OutOfRange},
        {"1e100", k(1e100, 1e100, 1e100, 1e100), "Binance", "1m", CandleFault::OutOfRange},
        {"1e12 is a price", k(1e12, 1e12, 1e12, 1e12), "Binance", "1m", CandleFault::None},
        {"high below close", k(10, 10.5, 9, 11), "Binance", "1m", CandleFault::BadOrder},
        {"low above open", k(10, 12, 10.5, 11), "Binance", "1m", CandleFault::BadOrder},
        {"high below low", k(10, 9, 11, 10), "Binance", "1m", CandleFault::BadOrder},
        {"negative volume", k(10, 12, 9, 11, -1), "Binance", "1m", CandleFault::BadVolume},
        {"NaN volume", k(10, 12, 9, 11, kNaN), "Binance", "1m", CandleFault::BadVolume},
        {"off the minute grid", k(10, 12, 9, 11, 1, kT + 1), "Binance", "1m", CandleFault::OffGrid},
        {"minute on an hour chart", k(10, 12, 9, 11, 1, kT + kMinute), "Binance", "1h", CandleFault::OffGrid},
        {"before the epoch", k(10, 12, 9, 11, 1, -kMinute), "Binance", "1m", CandleFault::OffGrid},
        {"month: any positive time", k(10, 12, 9, 11, 1, kT + 7), "Binance", "1M", CandleFault::None},
        // OKX days open at 16:00 UTC.
        {"OKX day at 16:00 UTC", k(10, 12, 9, 11, 1, 16 * 3'600'000LL), "OKX", "1d", CandleFault::None},
        {"OKX day at midnight UTC", k(10, 12, 9, 11, 1, 86'400'000LL), "OKX", "1d", CandleFault::OffGrid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CandleRule::check(c.candle, QString::fromLatin1(c.platform), QString::fromLatin1(c.interval)), c.want)
            << c.name;
    // With now at kT, a candle opening one interval ahead is tolerated and one opening two
    // intervals ahead is not.
    EXPECT_FALSE(CandleRule::isFuture(kT + kMinute, "1m", kT));
    EXPECT_TRUE(CandleRule::isFuture(kT + 2 * kMinute, "1m", kT));
}

// The same bad values on the socket: the candle is dropped and counted, never zero-filled.
TEST(CandleRule, SocketCandlesWithBadValuesAreDroppedAndCounted)
{
    // Volume is treated differently from the prices: when absent it is accepted, but when present
    // it must be readable and not negative. A missing or null close loses the candle.
    const struct
    {
        const char* name;
        const char* fields;  // o, h, l, c, v of a Binance kline event
        bool kept;
    } cases[] = {
        {"good", R"("o":"10","h":"12","l":"9","c":"11","v":"3")", true},
        {"NaN text", R"("o":"NaN","h":"12","l":"9","c":"11","v":"3")", false},
        {"Infinity text", R"("o":"10","h":"Infinity","l":"9","c":"11","v":"3")", false},
        {"word", R"("o":"10","h":"12","l":"abc","c":"11","v":"3")", false},
        {"null close", R"("o":"10","h":"12","l":"9","c":null,"v":"3")", false},
        {"missing close", R"("o":"10","h":"12","l":"9","v":"3")", false},
        {"negative price", R"("o":"-1","h":"12","l":"-1","c":"11","v":"3")", false},
        {"zero price", R"("o":"0","h":"12","l":"0","c":"11","v":"3")", false},
        {"1e-300", R"("o":"1e-300","h":"1e-300","l":"1e-300","c":"1e-300","v":"3")", false},
        {"1e100", R"("o":"1e100","h":"1e100","l":"1e100","c":"1e100","v":"3")", false},
        {"high below close", R"("o":"10","h":"10.5","l":"9","c":"11","v":"3")", false},
        {"negative volume", R"("o":"10","h":"12","l":"9","c":"11","v":"-5")", false},
        {"unreadable volume", R"("o":"10","h":"12","l":"9","c":"11","v":"x")", false},
        {"missing volume counts as none traded", R"("o":"10","h":"12","l":"9","c":"11")", true},
    };
    MarketFrameDecoder d;
    for (const auto& c : cases) {
        // The total is static and may already hold drops from earlier cases or tests, so the check
        // below is on the difference.
        const quint64 before = MarketDropLog::total("socket");
        // The first arg call fills %1 with the open time, the second puts the case's fields in
        // place of %2. A case can thus leave a field out altogether.
        const QByteArray frame = QStringLiteral(R"({"e":"kline","s":"BTCUSDT","k":{"t":%1,"i":"1m",%2,"x":false}})")
                                     .arg(kT)
                                     .arg(QString::fromLatin1(c.fields))
                                     .toUtf8();
        const auto m = d.decodeKlineSocketFrame(frame, true, MarketDecodeContext{QStringLiteral("Spot")});
        EXPECT_EQ(m.klines.size(), c.kept ? 1u : 0u) << c.name;
        EXPECT_EQ(MarketDropLog::total("socket"), before + (c.kept ? 0 : 1)) << c.name;
    }
}

TEST(CandleRule, HistoryIsSortedDeduplicatedAndCutWithoutLosingTheGoodRows)
{
    const qint64 now = kT + 10 * kMinute;
    // Deliberately out of order. The NaN row, the off-grid row and the row two years ahead make
    // the three drops; the two rows for kT + kMinute make the one duplicate, which is counted
    // apart from the drops.
    QList<qix::KLineEntity> rows{
        k(3, 4, 2, 3, 1, kT + 2 * kMinute), k(1, 2, 0.5, 1, 1, kT),
        k(9, 9, 9, 9, 1, kT + kMinute),     // a first answer for this minute
        k(2, 3, 1, 2, 1, kT + kMinute),     // the later one wins
        k(kNaN, 1, 1, 1, 1, kT + 3 * kMinute),
        k(5, 5, 5, 5, 1, kT + 4 * kMinute + 1),   // off the grid
        k(7, 7, 7, 7, 1, now + kMinute),          // the forming bar of the next minute is still fine
        k(8, 8, 8, 8, 1, now + 730LL * 86'400'000), // two years ahead
    };
    // Cleaning works on the list in place, so rows is read again below. The limit of 0 cuts
    // nothing here: all four good rows remain.
    const auto r = CandleRule::cleanHistory(rows, "Binance", "1m", now, 0, false, "test");
    EXPECT_EQ(r.dropped, 3);
    EXPECT_EQ(r.duplicates, 1);
    QList<qint64> times;
    for (const auto& c : rows)
        times << c.timestamp;
    EXPECT_EQ(times, (QList<qint64>{kT, kT + kMinute, kT + 2 * kMinute, now + kMinute}));
    // Close 2 comes from the later of the two rows for this minute; the earlier one would give 9.
    EXPECT_EQ(rows[1].close, 2);

    QList<qix::KLineEntity> many;
    for (int i = 0; i < 100; ++i)
        many << k(1, 1, 1, 1, 1, kT + i * kMinute);
    // Cleaning changes its argument, so a copy is cut here and the 100 original rows stay
    // available for the second call.
    QList<qix::KLineEntity> newest = many;
    // With a limit of 10, 90 of 100 rows overflow. The flag picks the end that survives: false
    // keeps the newest, minutes 90 to 99, and true keeps the oldest, minutes 0 to 9.
    EXPECT_EQ(CandleRule::cleanHistory(newest, "Binance", "1m", kT + 200 * kMinute, 10, false, "test").overflow, 90);
    EXPECT_EQ(newest.size(), 10);
    EXPECT_EQ(newest.first().timestamp, kT + 90 * kMinute);
    CandleRule::cleanHistory(many, "Binance", "1m", kT + 200 * kMinute, 10, true, "test");
    EXPECT_EQ(many.last().timestamp, kT + 9 * kMinute);
    // A huge answer trimmed keeps no room for the candles dropped.
    EXPECT_EQ(newest.capacity(), 10);
    EXPECT_EQ(many.capacity(), 10);
}

TEST(CandleRule, TickerPricesAndBookLevelsFollowTheSameNumberRule)
{
    MarketFrameDecoder d;
    // A bad price costs the ticker that field, not its place in the result: A is still returned,
    // without its three prices, and B is unaffected.
    const auto tickers = d.parseTickerPayloads(
        R"([{"e":"24hrTicker","s":"A","c":"-1","h":"1e100","l":"0","v":"1","q":"1"},
            {"e":"24hrTicker","s":"B","c":"2","h":"3","l":"1","v":"1","q":"1"}])",
        true, MarketDecodeContext{QStringLiteral("Spot")});
    ASSERT_EQ(tickers.size(), 2u);
    EXPECT_FALSE(tickers[0].lastPrice || tickers[0].highPrice || tickers[0].lowPrice);
    EXPECT_EQ(tickers[1].lastPrice, 2);

    // A level is lost if either number is unusable: prices 0 and -5 and quantity NaN go, leaving
    // the bid at 100. Quantity 0 is valid in an update because it means removal.
    const auto depth = d.parseDepthPayload(
        R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":1,"u":2,"b":[["100","1"],["0","1"],["-5","1"],["99","NaN"]],"a":[["1e308","1"],["101","0"]]})",
        true, MarketDecodeContext{QStringLiteral("Spot")});
    ASSERT_TRUE(depth);
    ASSERT_EQ(depth->bids.size(), 1u);
    EXPECT_EQ(depth->bids[0].price, 100);
    ASSERT_EQ(depth->asks.size(), 1u);  // a zero quantity still removes its level
    EXPECT_EQ(depth->asks[0].price, 101);

    // A socket message far deeper than any book is cut to the book's depth (best levels first, as sent).
    QStringList levels;
    // Bids run from 10000 down to 5001. The cut to 1000 keeps the first ones sent, 10000 to 9001,
    // so a sender's order decides what survives.
    for (int i = 0; i < 5000; ++i)
        levels << QStringLiteral(R"(["%1","1"])").arg(10'000 - i);
    const auto deep = d.parseDepthPayload(
        QStringLiteral(R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":1,"u":2,"b":[%1],"a":[]})").arg(levels.join(u',')).toUtf8(),
        true, MarketDecodeContext{QStringLiteral("Spot")});
    ASSERT_TRUE(deep);
    ASSERT_EQ(deep->bids.size(), 1000u);
    EXPECT_EQ(deep->bids.front().price, 10'000);

    QString error;
    // The bids arrive worst first, so the best bid must be found by price, not position. The 1e308
    // ask has to be gone before the best ask, 3, is taken.
    const auto book = depthBookFromBinanceResponse(R"({"lastUpdateId":1,"bids":[["1","1"],["2","1"]],"asks":[["1e308","1"],["3","1"],["4","1"]]})",
                                                   "BTCUSDT", &error);
    ASSERT_TRUE(book) << error.toStdString();
    const DepthBookModel best = book->bestLevels(1);
    ASSERT_EQ(best.bids.size(), 1u);
    EXPECT_EQ(best.bids[0].price, 2);
    ASSERT_EQ(best.asks.size(), 1u);
    EXPECT_EQ(best.asks[0].price, 3);
}

TEST(CandleRule, DropsAreLoggedAtMostOncePerWindowWithTheirCount)
{
    // Manual time makes the log window exact without waiting. The clock is a local object, so the
    // global pointer to it must be cleared before the test returns.
    ManualClock clock;
    Clock::setInstance(&clock);
    // A Qt message handler is a plain function pointer, so the lambda cannot capture; static
    // storage lets it reach the list. Static contents outlive one run of the test, hence the
    // clear.
    static QStringList lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (m.contains(QLatin1String("[MarketData][dropped] road=storm")))
            lines << m;
    });
    // The first note is logged at once with count=1. The other 499 are held back and reported with
    // the next note after the window, giving count=500, while the total reaches 501.
    for (int i = 0; i < 500; ++i)
        MarketDropLog::note("storm", CandleFault::NotFinite, QStringLiteral("x"));
    EXPECT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QLatin1String("count=1")));
    clock.advance(MarketDropLog::kWindowMs);
    MarketDropLog::note("storm", CandleFault::OutOfRange, QStringLiteral("y"));
    // Handler and clock are restored before the ASSERT below, which would leave the function early
    // on failure and skip any cleanup after it.
    qInstallMessageHandler(previous);
    Clock::setInstance(nullptr);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(QLatin1String("count=500"))) << lines[1].toStdString();
    EXPECT_EQ(MarketDropLog::total("storm"), 501u);
}

} // namespace
