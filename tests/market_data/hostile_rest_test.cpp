// REST market data as a hostile exchange answers it: bad values, shuffled and repeated rows, far
// more levels than asked for.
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

TEST_F(HostileRest, BadValuesReadAsZeroAndABadRowFailsTheWholeAnswer)
{
    // A price or volume that is absent or no number reads as 0; every other value is kept as sent.
    const struct
    {
        const char* name;
        QByteArray row;
        double open, high, low, close, volume;
    } values[] = {
        {"NaN", row(0, "\"NaN\""), 0, 12, 9, 11, 3},
        {"Infinity", row(0, "\"10\"", "\"Infinity\""), 10, 0, 9, 11, 3},
        {"text", row(0, "\"10\"", "\"12\"", "\"abc\""), 10, 12, 0, 11, 3},
        {"null close", row(0, "\"10\"", "\"12\"", "\"9\"", "null"), 10, 12, 9, 0, 3},
        {"null volume", row(0, "\"10\"", "\"12\"", "\"9\"", "\"11\"", "null"), 10, 12, 9, 11, 0},
        {"negative", row(0, "\"-1\"", "\"12\"", "\"-1\""), -1, 12, -1, 11, 3},
        {"high below close", row(0, "\"10\"", "\"10.5\""), 10, 10.5, 9, 11, 3},
    };
    for (const auto& b : values) {
        SCOPED_TRACE(b.name);
        QList<QByteArray> rows;
        for (int i = 0; i < 10; ++i)
            rows << (i == 4 ? QByteArray(b.row).replace("[0,", QStringLiteral("[%1,").arg(openTime(10 - i)).toUtf8())
                            : row(openTime(10 - i)));
        answer(rows);
        const auto r = fetch(10);
        ASSERT_TRUE(r.ok) << r.reason.toStdString();
        ASSERT_EQ(r.candles.size(), 10);
        const qix::KLineEntity& k = r.candles[4];
        EXPECT_EQ(k.timestamp, openTime(6));
        EXPECT_EQ(k.open, b.open);
        EXPECT_EQ(k.high, b.high);
        EXPECT_EQ(k.low, b.low);
        EXPECT_EQ(k.close, b.close);
        EXPECT_EQ(k.volume, b.volume);
    }
    // A row that is no list, or whose open time is no integer: the whole answer fails, no candle is kept.
    const struct
    {
        const char* name;
        QByteArray row;
    } broken[] = {
        {"open time as text", QByteArray("[\"1000\",\"1\",\"2\",\"0.5\",\"1\",\"3\"]")},
        {"not a row", QByteArray("{\"o\":1}")},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        answer({row(openTime(2)), b.row, row(openTime(1))});
        const auto r = fetch(10);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.candles.isEmpty());
    }
}

TEST_F(HostileRest, CandlesComeInTheOrderOfTheAnswer)
{
    // Rows out of order and a repeated minute are read as sent: the chart's own merge orders them.
    const QList<int> minutesAgo{3, 1, 2, 2};
    QList<QByteArray> rows;
    for (int i = 0; i < minutesAgo.size(); ++i)
        rows << row(openTime(minutesAgo[i]), "\"10\"", "\"20\"", "\"9\"", QByteArray::number(11 + i).prepend('"').append('"').constData());
    answer(rows);
    const auto r = fetch(500);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.candles.size(), minutesAgo.size());
    for (int i = 0; i < minutesAgo.size(); ++i) {
        EXPECT_EQ(r.candles[i].timestamp, openTime(minutesAgo[i]));
        EXPECT_EQ(r.candles[i].close, 11 + i);
    }
}

TEST_F(HostileRest, OversizedBooksAreCutToWhatWasAskedFor)
{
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
