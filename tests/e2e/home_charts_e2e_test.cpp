/*
 * Runs the app against a fake backend and a fake Binance and judges its first start purely by the
 * traffic the fakes record. Both fakes must be up and their endpoints handed to the app before it
 * starts. The test then polls the recorded history requests, checks their parameters, and does the
 * same for the stream subscriptions.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>

#include "e2e/app_process.h"
#include "e2e/fake_endpoints.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

const QStringList kSymbols{"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"};

// Repeated requests for one symbol collapse into one entry, so the size counts distinct symbols; a
// request with no symbol would add an empty string.
QSet<QString> klineSymbols(const FakeBinance& binance, const QString& path)
{
    QSet<QString> out;
    for (const auto& r : binance.requestsTo(path))
        out.insert(r.query.queryItemValue(QStringLiteral("symbol")));
    return out;
}

} // namespace

// A first start (futures mode) opens four 15-minute USDT futures charts: each loads its history from the
// futures candle endpoint and subscribes its kline stream on the futures market socket.
TEST(HomeChartsE2E, FirstStartLoadsAndSubscribesTheFourDefaultCharts)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    AppProcess app;
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();

    const QString futuresKlines = QStringLiteral("/fapi/v1/klines");
    // At least four rather than exactly four: a fifth symbol ends the wait too and then fails the
    // set comparison below.
    ASSERT_TRUE(app.waitUntil([&] { return klineSymbols(binance, futuresKlines).size() >= 4; }, 20000))
        << app.output().toStdString();
    EXPECT_EQ(klineSymbols(binance, futuresKlines), QSet<QString>(kSymbols.begin(), kSymbols.end()));
    for (const auto& r : binance.requestsTo(futuresKlines)) {
        EXPECT_EQ(r.query.queryItemValue(QStringLiteral("interval")), "15m");
        EXPECT_EQ(r.query.queryItemValue(QStringLiteral("limit")), "500");
        // Without an end time Binance returns the most recent candles.
        EXPECT_FALSE(r.query.hasQueryItem(QStringLiteral("endTime")));
    }
    EXPECT_TRUE(binance.requestsTo(QStringLiteral("/api/v3/klines")).isEmpty());

    // Stream names carry the symbol in lower case: BTCUSDT is looked for as btcusdt@kline_15m.
    const auto subscribed = [&] {
        const QStringList streams = binance.subscribedStreams();
        return std::all_of(kSymbols.begin(), kSymbols.end(), [&](const QString& s) {
            return streams.contains(s.toLower() + QStringLiteral("@kline_15m"));
        });
    };
    ASSERT_TRUE(app.waitUntil(subscribed, 20000)) << binance.subscribedStreams().join(' ').toStdString() << "\n"
                                                  << app.output().toStdString();
    // One subscription per chart, on the futures socket.
    for (const QString& s : binance.subscribedStreams()) {
        // Other kinds of stream are passed over; a candle stream at another interval, such as
        // btcusdt@kline_1m, fails.
        if (s.contains(QLatin1String("@kline_"))) {
            EXPECT_TRUE(s.endsWith(QLatin1String("@kline_15m"))) << s.toStdString();
        }
    }
    EXPECT_TRUE(binance.marketPaths().contains(QStringLiteral("/market/ws"))) << binance.marketPaths().join(' ').toStdString();
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
