#pragma once

#include <optional>

#include <QPoint>
#include <QRgb>
#include <QString>

#include <gtest/gtest.h>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/plain_account_setup.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"

// The journeys that start the app with a stored account, sign in through the start-up dialog over the home board
// and trade from the first chart's quick-trade panel.
namespace morvi::e2e {

inline bool isBuyBlue(QRgb c)
{
    return qBlue(c) > qRed(c) + 60 && qBlue(c) > 150;
}

inline bool isLoginOrange(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 180 && qBlue(c) + 80 < qRed(c);
}

// Points of the main window's own layout on the screen: the start-up sign-in dialog's fields and button, and the
// Buy surface of the first home board chart's quick-trade panel.
struct HomeBoardPoints
{
    QPoint email;
    QPoint password;
    QPoint login;
    QPoint buy;
};

// The colour of the screen at `p`.
inline QRgb screenPixel(const XvfbDisplay& display, QPoint p)
{
    return display.screenshot().pixel(p);
}

// Waits for the app's window with the start-up sign-in dialog over the home board, signs in by clicking its fields
// and typing as a user would, and waits until the backend has had the login and the dialog has closed. The
// screen is saved as `<name>-1-start` and `<name>-2-signed-in`. Call inside ASSERT_NO_FATAL_FAILURE.
inline void signInOverHomeBoard(AppProcess& app, const XvfbDisplay& display, const test::FakeBackend& backend,
                                const QString& name, std::optional<XWindow>& window, HomeBoardPoints& points)
{
    window = XWindow::waitFor(display, app.pid(), QStringLiteral("."));
    ASSERT_TRUE(window);
    points = {window->toScreen(QPoint(664, 331)), window->toScreen(QPoint(664, 399)), window->toScreen(QPoint(560, 468)),
              window->toScreen(QPoint(413, 193))};
    const QPoint login = points.login;
    const QPoint buy = points.buy;
    const bool dialogShown = waitUntil(
        [&] { return isLoginOrange(screenPixel(display, login)) && isBuyBlue(screenPixel(display, buy)); }, 60000);
    XvfbDisplay::save(display.screenshot(), name + QStringLiteral("-1-start"));
    ASSERT_TRUE(dialogShown) << "the start-up sign-in dialog over the home board";

    ASSERT_TRUE(display.click(points.email));
    ASSERT_TRUE(display.type(backend.userEmail));
    ASSERT_TRUE(display.click(points.password));
    ASSERT_TRUE(display.type(backend.userPassword));
    ASSERT_TRUE(display.click(login));
    const bool signedIn = waitUntil(
        [&] {
            return !backend.requestsTo(QStringLiteral("/api/auth/login")).isEmpty()
                && !isLoginOrange(screenPixel(display, login));
        },
        60000);
    XvfbDisplay::save(display.screenshot(), name + QStringLiteral("-2-signed-in"));
    ASSERT_TRUE(signedIn) << "signed in and the dialog closed";
}

// Opens the order window from the home chart (a click on it, then Ctrl+N), types a limit buy of 0.01 at `price` by
// keys and sends it with Return; the screen is saved as `<name>-1-typed` before. Call inside ASSERT_NO_FATAL_FAILURE.
inline void sendLimitBuyFromOrderWindow(AppProcess& app, const XvfbDisplay& display, const XWindow& window, double price,
                                        const QString& name)
{
    ASSERT_TRUE(display.click(window.toScreen(QPoint(600, 300))));
    ASSERT_TRUE(display.key(QStringLiteral("ctrl+n")));
    ASSERT_TRUE(waitUntil([&] { return app.output().contains(QStringLiteral("[CreateOrder] content shown")); }, 20000))
        << app.output().toStdString();
    const std::optional<XWindow> form = viewableWindow(display, app, QStringLiteral("^Order$"), 20000);
    ASSERT_TRUE(form);
    // "Limit" brings the price field: the next keys wait until the form shows it (a slow build of the app would
    // otherwise send them to a form that is still being rebuilt).
    const QImage market = form->grabSettled();
    ASSERT_TRUE(display.key(QStringLiteral("Down")));
    ASSERT_TRUE(waitUntil([&] { return image::differingShare(market, form->grab(), market.rect()) > 0.002; }, 20000));
    form->grabSettled();
    ASSERT_TRUE(display.key(QStringLiteral("Tab")));
    ASSERT_TRUE(display.key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display.type(QString::number(price, 'f', 1)));
    form->grabSettled();
    ASSERT_TRUE(display
                    .run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                                                     QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Up"),
                                                     QStringLiteral("shift+Tab")})
                    .ok());
    form->grabSettled();
    ASSERT_TRUE(display.type(QStringLiteral("0.01")));
    form->grabSettled();
    XvfbDisplay::save(display.screenshot(), name + QStringLiteral("-1-typed"));
    ASSERT_TRUE(display.key(QStringLiteral("Return")));
}

} // namespace morvi::e2e
