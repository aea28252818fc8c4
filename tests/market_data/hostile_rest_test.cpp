// REST market data as a hostile exchange answers it: bad values, future candles, shuffled and
// repeated rows, far more rows or levels than asked for.
#include <QDateTime>

#include "common/services/market_data/candle_rule.h"
#include "common/services/market_data/depth_book_model.h"
#include "support/binance_fixture.h"

using namespace morvi;
using namespace morvi::test;

namespace {

constexpr qint64 kMinute = 60'000;

class HostileRest : public BinanceFixture
{
protected:
    // An aligned open time `minutesAgo` minutes before the fake server's clock as the case first asked:
    // rows and the expectations about them agree even when a minute turns while the case runs.
    qint64 openTime(int minutesAgo) const
    {
        if (m_minute < 0)
            m_minute = fake.serverTimeMs() / kMinute;
        return (m_minute - minutesAgo) * kMinute;
    }
    mutable qint64 m_minute = -1;
    static QByteArray row(qint64 t, const char* o = "\"10\"", const char* h = "\"12\"", const char* l = "\"9\"",
                          const char* c = "\"11\"", const char* v = "\"3\"")
    {
        return QStringLiteral("[%1,%2,%3,%4,%5,%6,%7,\"0\",1,\"0\",\"0\",\"0\"]")
            .arg(t)
            .arg(QLatin1String(o), QLatin1String(h), QLatin1String(l), QLatin1String(c), QLatin1String(v))
            .arg(t + kMinute - 1)
            .toUtf8();
    }
    void answer(const QList<QByteArray>& rows)
    {
        fake.rest.enqueue(QStringLiteral("/api/v3/klines"),
                          FakeHttpServer::Reply::json("[" + rows.join(',') + "]"));
    }
    BinanceService::KlineResult fetch(int limit)
    {
        return await(service().fetchKlineResult("BTCUSDT", "1m", limit, "", "Spot"));
    }
};

} // namespace

TEST_F(HostileRest, EachBadRowDropsOnlyItselfNeverAZero)
{
    const struct
    {
        const char* name;
        QByteArray row;
    } bad[] = {
        {"NaN", row(0, "\"NaN\"")},
        {"Infinity", row(0, "\"10\"", "\"Infinity\"")},
        {"text", row(0, "\"10\"", "\"12\"", "\"abc\"")},
        {"null close", row(0, "\"10\"", "\"12\"", "\"9\"", "null")},
        {"null volume", row(0, "\"10\"", "\"12\"", "\"9\"", "\"11\"", "null")},
        {"negative", row(0, "\"-1\"", "\"12\"", "\"-1\"")},
        {"zero", row(0, "\"0\"", "\"12\"", "\"0\"")},
        {"1e-300", row(0, "\"1e-300\"", "\"1e-300\"", "\"1e-300\"", "\"1e-300\"")},
        {"high below close", row(0, "\"10\"", "\"10.5\"")},
        {"open time as text", QByteArray("[\"1000\",\"1\",\"2\",\"0.5\",\"1\",\"3\"]")},
        {"not a row", QByteArray("{\"o\":1}")},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        QList<QByteArray> rows;
        for (int i = 0; i < 10; ++i)
            rows << (i == 4 ? QByteArray(b.row).replace("[0,", QStringLiteral("[%1,").arg(openTime(10 - i)).toUtf8())
                            : row(openTime(10 - i)));
        answer(rows);
        const auto r = fetch(10);
        ASSERT_TRUE(r.ok) << r.reason.toStdString();
        EXPECT_EQ(r.candles.size(), 9);
        for (const qix::KLineEntity& k : r.candles)
            EXPECT_EQ(CandleRule::check(k, "Binance", "1m"), CandleFault::None);
    }
    // Only bad rows: a failure, not an empty chart.
    answer({row(openTime(1), "\"NaN\"")});
    EXPECT_FALSE(fetch(10).ok);
}

TEST_F(HostileRest, HistoryIsTheExchangesOrderWithoutFutureCandles)
{
    // Five candles two years ahead, a repeated minute, rows out of order.
    QList<QByteArray> rows;
    for (int i = 0; i < 20; ++i)
        rows << row(openTime(i + 1));
    rows << row(openTime(5), "\"10\"", "\"20\"", "\"9\"", "\"19\"");  // the later answer for that minute
    for (int i = 0; i < 5; ++i)
        rows << row(openTime(-730 * 24 * 60 - i), "\"107639\"", "\"107639\"", "\"107639\"", "\"107639\"");
    answer(rows);
    const auto r = fetch(500);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.candles.size(), 20);
    for (int i = 1; i < r.candles.size(); ++i)
        EXPECT_LT(r.candles[i - 1].timestamp, r.candles[i].timestamp);
    EXPECT_EQ(r.candles.last().timestamp, openTime(1));
    EXPECT_EQ(r.candles[15].close, 19);  // openTime(5): the later row won
    for (const qix::KLineEntity& k : r.candles)
        EXPECT_NE(k.close, 107639);
}

TEST_F(HostileRest, OversizedAnswersAreCutToWhatWasAskedFor)
{
    QList<QByteArray> rows;
    rows.reserve(100'000);
    for (int i = 100'000; i >= 1; --i)
        rows << row(openTime(i));
    answer(rows);
    const auto r = fetch(500);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.candles.size(), 500);
    EXPECT_EQ(r.candles.last().timestamp, openTime(1));  // the newest rows, as a page without a start asks
    EXPECT_TRUE(log.contains(QStringLiteral("[MarketData][oversized] road=rest asked=500 dropped=99500")));

    QStringList bids, asks;
    for (int i = 0; i < 50'000; ++i) {
        bids << QStringLiteral(R"(["%1","1"])").arg(50'000 - i);
        asks << QStringLiteral(R"(["%1","1"])").arg(50'001 + i);
    }
    asks.prepend(QStringLiteral(R"(["1e308","1"])"));
    fake.rest.enqueue(QStringLiteral("/api/v3/depth"),
                      FakeHttpServer::Reply::json(QStringLiteral(R"({"lastUpdateId":7,"bids":[%1],"asks":[%2]})")
                                                      .arg(bids.join(u','), asks.join(u','))
                                                      .toUtf8()));
    const auto book = await(service().getDepth("USDT", "BTCUSDT", "Spot"));
    ASSERT_TRUE(book);
    ASSERT_EQ(book->bids.size(), 100u);
    ASSERT_EQ(book->asks.size(), 100u);
    EXPECT_EQ(book->bids.front().price, 50'000);
    EXPECT_EQ(book->asks.front().price, 50'001);
    EXPECT_EQ(book->asks.back().price, 50'100);
}
