#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "e2e/app_process.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"
#include "support/fake_exchange.h"

namespace morvi::e2e {

// Points the app at the fake Binance: the fake's endpoint file in the app's data folder, named
// through MORVI_ENDPOINTS_FILE for this app only.
inline bool useFakeBinanceEndpoints(AppProcess& app, const test::FakeBinance& binance)
{
    const QString path = QDir(app.folders()->appDataDir()).filePath(QStringLiteral("binance-endpoints.json"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(binance.endpointsJson());
    f.close();
    app.setEnv(QStringLiteral("MORVI_ENDPOINTS_FILE"), path);
    return true;
}

// The endpoint overrides that point the app at one fake exchange, for AppProcess::setEndpoints.
inline QJsonObject endpointsOf(const test::FakeExchange& fake)
{
    return QJsonDocument::fromJson(test::FakeExchange::endpointsFile({&fake})).object();
}

// The hourly BTCUSDT futures chart link the chart window cases open.
inline const QString kBtcHourlyChartLink = QStringLiteral(
    "morvi-crypto://chart?symbol=BTCUSDT&prefix=BTC&suffix=USDT&type=Futures&interval=1h");

// Starts a second instance on the running app's folders with a deep link and waits for it to hand the
// link over and leave.
inline bool handLinkToRunningApp(const AppProcess& running, test::FakeBackend& backend,
                                 const test::FakeBinance& binance, const QString& link)
{
    AppProcess second(running.folders());
    second.useBackend(backend);
    return useFakeBinanceEndpoints(second, binance) && second.start({link}) && second.waitForExit();
}

// The app against a fake backend and Binance, with "Save as image" answered by a temporary folder, and the
// hourly BTCUSDT chart link handed to it once it shows its first frame.
struct RunningChartWindow
{
    test::FakeBackend backend;
    test::FakeBinance binance;
    QTemporaryDir exports;
    AppProcess app;

    // Starts the app with one more variable set, waits for its first frame and hands it the chart link.
    ::testing::AssertionResult open(const QString& name, const QString& value)
    {
        if (!backend.listen() || !binance.start() || !exports.isValid())
            return ::testing::AssertionFailure() << "fakes or export folder not ready";
        app.useBackend(backend);
        if (!useFakeBinanceEndpoints(app, binance))
            return ::testing::AssertionFailure() << "endpoints file not written";
        app.setEnv(QStringLiteral("MORVI_PICK_FOLDER"), exports.path());
        app.setEnv(name, value);
        if (!app.start() || !app.waitForFirstFrame())
            return ::testing::AssertionFailure() << "no first frame\n" << app.output().toStdString();
        if (!handLinkToRunningApp(app, backend, binance, kBtcHourlyChartLink))
            return ::testing::AssertionFailure() << "link not handed over";
        return ::testing::AssertionSuccess();
    }
};

} // namespace morvi::e2e
