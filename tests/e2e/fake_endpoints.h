#pragma once

#include <optional>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/quote_board.h"
#include "e2e/xvfb_display.h"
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

// Starts the app, its backend and endpoints set, on `display` and returns its main window past the login prompt;
// none, with the failure added, when it does not get there.
inline std::optional<XWindow> startPastLogin(AppProcess& app, const XvfbDisplay& display)
{
    app.useDisplay(display);
    if (!app.start()) {
        ADD_FAILURE() << "the app did not start\n" << app.output().toStdString();
        return std::nullopt;
    }
    if (!app.waitForFirstFrame()) {
        ADD_FAILURE() << "no first frame\n" << app.output().toStdString();
        return std::nullopt;
    }
    return mainWindowPastLogin(app, display);
}

// The same against the backend and the fake Binance.
inline std::optional<XWindow> startPastLogin(AppProcess& app, const test::FakeBackend& backend,
                                             const test::FakeBinance& binance, const XvfbDisplay& display)
{
    app.useBackend(backend);
    if (!useFakeBinanceEndpoints(app, binance)) {
        ADD_FAILURE() << "the endpoints file is not written";
        return std::nullopt;
    }
    return startPastLogin(app, display);
}

// The same against the backend and one fake exchange.
inline std::optional<XWindow> startPastLogin(AppProcess& app, const test::FakeBackend& backend,
                                             const test::FakeExchange& exchange, const XvfbDisplay& display)
{
    app.useBackend(backend);
    app.setEndpoints(endpointsOf(exchange));
    return startPastLogin(app, display);
}

// The BTCUSDT history requests at the chart windows' interval (the home board asks for its own charts too).
inline QList<test::FakeHttpServer::Request> btcChartHistory(const test::FakeBinance& binance)
{
    QList<test::FakeHttpServer::Request> out;
    for (const auto& r : binance.requestsTo(QStringLiteral("/fapi/v1/klines")))
        if (r.query.queryItemValue(QStringLiteral("symbol")) == QLatin1String("BTCUSDT")
            && r.query.queryItemValue(QStringLiteral("interval")) == QLatin1String("15m"))
            out << r;
    return out;
}

// The app against a fake backend and Binance on a private display, with "Save as image" answered by a
// temporary folder, and the BTCUSDT chart window opened from the quote board once the main window shows.
struct RunningChartWindow
{
    test::FakeBackend backend;
    test::FakeBinance binance;
    QTemporaryDir exports;
    AppProcess app;
    std::optional<XWindow> mainWindow;
    // Sign in through the start-up prompt rather than close it.
    bool signIn = false;
    // The BTCUSDT history requests at the chart's interval before the chart window opened (the home board's).
    qsizetype historyBefore = 0;
    std::optional<XWindow> chartWindow;

    // Starts the app, waits for its main window past the login prompt (or signed in through it) and opens the
    // chart window from the quote board.
    ::testing::AssertionResult open(const XvfbDisplay& display)
    {
        if (!backend.listen() || !binance.start() || !exports.isValid())
            return ::testing::AssertionFailure() << "fakes or export folder not ready";
        app.useBackend(backend);
        if (!useFakeBinanceEndpoints(app, binance))
            return ::testing::AssertionFailure() << "endpoints file not written";
        app.setEnv(QStringLiteral("MORVI_PICK_FOLDER"), exports.path());
        app.useDisplay(display);
        if (!app.start() || !app.waitForFirstFrame())
            return ::testing::AssertionFailure() << "no first frame\n" << app.output().toStdString();
        if (signIn) {
            mainWindow = XWindow::waitFor(display, app.pid(), kMainWindowTitle);
            if (!mainWindow)
                return ::testing::AssertionFailure() << "no main window";
            if (display.hasWindowManager())
                mainWindow->activate();
            signInByKeyboard(app, display, *mainWindow, backend.userEmail, backend.userPassword);
            if (::testing::Test::HasFatalFailure())
                return ::testing::AssertionFailure() << "not signed in";
        } else if (!(mainWindow = mainWindowPastLogin(app, display))) {
            return ::testing::AssertionFailure() << "main window not ready";
        }
        // The home board's own BTCUSDT chart has asked for its history.
        app.waitUntil([&] { return !btcChartHistory(binance).isEmpty(); }, 20000);
        historyBefore = btcChartHistory(binance).size();
        chartWindow = openChartFromQuoteBoard(app, display, *mainWindow);
        if (!chartWindow)
            return ::testing::AssertionFailure() << "no chart window from the quote board";
        return ::testing::AssertionSuccess();
    }

    // On a display: the chart window once it shows, has the focus and its chart has asked for its history.
    std::optional<XWindow> openWindow(const XvfbDisplay& display)
    {
        const ::testing::AssertionResult opened = open(display);
        if (!opened) {
            ADD_FAILURE() << opened.message();
            return std::nullopt;
        }
        const std::optional<XWindow> window = chartWindow;
        const bool ready =
            app.waitUntil([&] { return btcChartHistory(binance).size() > historyBefore && window->isActive(); }, 20000);
        if (!ready) {
            ADD_FAILURE() << "the chart window did not load or take the focus\n" << app.output().toStdString();
            return std::nullopt;
        }
        return window;
    }
};

} // namespace morvi::e2e
