#pragma once

#include <optional>

#include <QString>

#include <gtest/gtest.h>

#include "e2e/app_process.h"
#include "e2e/xvfb_display.h"

namespace morvi::e2e {

// The main window's title.
inline const QString kMainWindowTitle = QStringLiteral("^Morvi Direzi$");

// The first viewable window of the app whose title matches `title`, once one shows within `ms`; none when none does.
inline std::optional<XWindow> viewableWindow(const XvfbDisplay& display, const AppProcess& app, const QString& title,
                                             int ms)
{
    std::optional<XWindow> found;
    waitUntil(
        [&] {
            for (const QString& id : XWindow::search(display, app.pid(), title)) {
                XWindow w(&display, id);
                if (w.isViewable()) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        ms);
    return found;
}

// The main window of an app started on a display, once it shows and has the focus, with the login prompt a
// logged-out user meets at start closed (by a click beside it, as a user closes it). Without the focus (a bare
// server gives it to no one) the prompt would open in whichever window takes the focus first.
inline std::optional<XWindow> mainWindowPastLogin(AppProcess& app, const XvfbDisplay& display)
{
    auto window = XWindow::waitFor(display, app.pid(), kMainWindowTitle);
    if (!window) {
        ADD_FAILURE() << "no main window\n" << app.output().toStdString();
        return std::nullopt;
    }
    if (!app.waitUntil([&] { return window->activate() && window->isActive(); }, 10000)) {
        ADD_FAILURE() << "the main window does not take the focus";
        return std::nullopt;
    }
    if (!app.waitForOutput(QStringLiteral("[LoginDialog] shown"), 20000)) {
        ADD_FAILURE() << "no login prompt\n" << app.output().toStdString();
        return std::nullopt;
    }
    const QRect g = window->geometry();
    // The prompt's barrier covers the window; the footer's middle lies beside the prompt.
    if (!display.click(window->toScreen({g.width() / 2, g.height() - 6}))
        || !app.waitForOutput(QStringLiteral("[LoginDialog] closed"), 10000)) {
        ADD_FAILURE() << "the login prompt does not close\n" << app.output().toStdString();
        return std::nullopt;
    }
    return window;
}

// Signs in through the start-up dialog by keyboard as a user does (on a bare server a click on the e-mail field
// gives the focus), then waits until the dialog has closed. Call inside ASSERT_NO_FATAL_FAILURE.
inline void signInByKeyboard(AppProcess& app, const XvfbDisplay& display, const XWindow& window, const QString& email,
                             const QString& password)
{
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[LoginDialog] shown"), 60000)) << "no start-up sign-in dialog";
    if (!display.hasWindowManager()) {
        ASSERT_TRUE(display.click(window.toScreen(QPoint(664, 331))));
    }
    ASSERT_TRUE(display.type(email));
    ASSERT_TRUE(display.key(QStringLiteral("Tab")));
    ASSERT_TRUE(display.type(password));
    ASSERT_TRUE(display.key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[LoginDialog] closed"), 60000)) << "signed in and the dialog closed";
}

} // namespace morvi::e2e
