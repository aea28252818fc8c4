#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "e2e/app_process.h"
#include "e2e/fake_endpoints.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

// The history requests of the chart window's chart (the home board asks for its own charts too).
QList<test::FakeHttpServer::Request> hourlyBtcHistory(const FakeBinance& binance)
{
    QList<test::FakeHttpServer::Request> out;
    for (const auto& r : binance.requestsTo(QStringLiteral("/fapi/v1/klines")))
        if (r.query.queryItemValue(QStringLiteral("symbol")) == QLatin1String("BTCUSDT")
            && r.query.queryItemValue(QStringLiteral("interval")) == QLatin1String("1h"))
            out << r;
    return out;
}

QStringList pngsIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
}

} // namespace

// A chart link handed to the running app opens a chart window: its history is asked for at the
// exchange, its kline stream is subscribed, and the save-image command writes the chart as a PNG.
TEST(ChartWindowE2E, LinkOpensAChartWindowThatLoadsSubscribesAndExports)
{
    RunningChartWindow window;
    ASSERT_TRUE((window.app.setEnv(QStringLiteral("MORVI_RUN_CHART_COMMAND"), QStringLiteral("chart.image.save")), window.open()));
    FakeBackend& backend = window.backend;
    FakeBinance& binance = window.binance;
    const QTemporaryDir& exports = window.exports;
    AppProcess& app = window.app;

    ASSERT_TRUE(app.waitUntil([&] { return !hourlyBtcHistory(binance).isEmpty(); }, 20000))
        << app.output().toStdString();
    EXPECT_EQ(hourlyBtcHistory(binance).constFirst().query.queryItemValue(QStringLiteral("limit")),
              QStringLiteral("500"));

    ASSERT_TRUE(app.waitUntil([&] { return binance.subscribedStreams().contains(QStringLiteral("btcusdt@kline_1h")); },
                              20000))
        << binance.subscribedStreams().join(' ').toStdString() << "\n" << app.output().toStdString();

    ASSERT_TRUE(app.waitUntil([&] { return !pngsIn(exports.path()).isEmpty(); }, 20000)) << app.output().toStdString();
    const QStringList files = pngsIn(exports.path());
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("chart_BTCUSDT_"))) << files.first().toStdString();
    const QImage image(QDir(exports.path()).filePath(files.first()));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(image.height(), 100);
    // Opaque everywhere: the chart's background, never transparency.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255);
    EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 255);
    // Nothing half-written stays behind.
    EXPECT_TRUE(QDir(exports.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden).isEmpty());

    // The same link again focuses the open window: one history load, one subscription.
    ASSERT_TRUE(handLinkToRunningApp(app, backend, binance, kBtcHourlyChartLink));
    test::spinUntil([] { return false; }, 1500);
    EXPECT_EQ(hourlyBtcHistory(binance).size(), 1);
    EXPECT_EQ(pngsIn(exports.path()).size(), 1);

    EXPECT_TRUE(app.stop()) << app.exitCode() << " " << int(app.exitStatus()) << app.output().toStdString();
}
