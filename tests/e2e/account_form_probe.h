#pragma once

#include <optional>

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"

// What the add-account journeys find on the window by its pixels: the "Add" of the account row, the
// form's text fields, its accent buttons and the green "Finish".
namespace morvi::e2e::account_form {

// Starts the app (its backend and endpoints already set) on the display with its secrets kept in a file of its
// runtime folder, and returns its main window past the login prompt.
inline std::optional<XWindow> startWithFileSecrets(AppProcess& app, const XvfbDisplay& display)
{
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE"), QStringLiteral("file"));
    app.setEnv(QStringLiteral("MORVI_SECRET_STORE_DIR"), QDir(app.folders()->runtimeDir()).filePath(QStringLiteral("secure")));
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

// The "Add" of the Account row: the first text in the house accent colour in the lower part of the market panel
// (left of the board, which starts 352 px from the window's left edge); the Blueprint row's "Create" lies below it.
inline std::optional<QPoint> addButtonOf(const XWindow& window)
{
    const QImage picture = window.grab();
    int left = picture.width(), top = picture.height(), right = -1, bottom = -1;
    for (int y = picture.height() / 3; y < picture.height() - 40 && (right < 0 || y <= top + 20); ++y)
        for (int x = 150; x < 352; ++x) {
            const QRgb c = picture.pixel(x, y);
            if (qRed(c) > 200 && qGreen(c) > 60 && qGreen(c) < 140 && qBlue(c) < 80) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    if (right < 0 || bottom - top > 20) {
        ADD_FAILURE() << "no Add in " << XvfbDisplay::save(picture, QStringLiteral("no-add")).toStdString();
        return std::nullopt;
    }
    return QRect(QPoint(left, top), QPoint(right, bottom)).center();
}

// "Add" pressed by a logged-out user asks for the login first: signs in through that prompt by keyboard (its
// e-mail field has the focus) and waits for the add-account dialog. Call inside ASSERT_NO_FATAL_FAILURE.
inline void signInThroughAdd(AppProcess& app, const XvfbDisplay& display, const XWindow& window, QPoint add,
                             const test::FakeBackend& backend, const QString& name)
{
    ASSERT_TRUE(display.click(window.toScreen(add)));
    ASSERT_TRUE(app.waitUntil([&] { return app.output().count(QStringLiteral("[LoginDialog] shown")) == 2; }, 10000))
        << app.output().toStdString();
    XvfbDisplay::save(window.grab(), name + QStringLiteral("-login"));
    ASSERT_TRUE(display.type(backend.userEmail));
    ASSERT_TRUE(display.key(QStringLiteral("Tab")));
    ASSERT_TRUE(display.type(backend.userPassword));
    ASSERT_TRUE(display.key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[AccountAddDialog] shown"), 15000))
        << XvfbDisplay::save(window.grab(), name + QStringLiteral("-no-add-dialog")).toStdString() << app.output().toStdString();
}

// The window's settled picture once the add-account dialog shows over its middle (the home picture, taken before
// "Add", has none of it there).
inline QImage dialogOverTheMiddle(AppProcess& app, const XWindow& window, const QImage& home, const QString& name)
{
    const QRect g = window.geometry();
    const QRect middle(g.width() / 2 - 150, g.height() / 2 - 100, 300, 200);
    QImage shown;
    EXPECT_TRUE(app.waitUntil(
        [&] {
            shown = window.grab();
            return image::differingShare(home, shown, middle, 8) > 0.3;
        },
        5000));
    XvfbDisplay::save(shown, name + QStringLiteral("-add-account"));
    return window.grabSettled();
}

// The bounding box of the pixels in the area that pass the test (empty when none does).
template <typename Test>
QRect boxOf(const QImage& picture, const QRect& area, Test test)
{
    int left = -1, top = -1, right = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(picture.pixel(x, y))) {
                left = left < 0 ? x : std::min(left, x);
                right = std::max(right, x);
                top = top < 0 ? y : top;
                bottom = y;
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The longest run along one row of the area of pixels that pass the test: a button's face, not scattered marks.
template <typename Test>
QRect longestRunOf(const QImage& picture, const QRect& area, Test test)
{
    QRect best;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int start = -1;
        for (int x = area.left(); x <= area.right() + 1; ++x) {
            const bool in = x <= area.right() && test(picture.pixel(x, y));
            if (in && start < 0)
                start = x;
            if (!in && start >= 0) {
                if (x - start > best.width())
                    best = QRect(start, y, x - start, 1);
                start = -1;
            }
        }
    }
    return best;
}

inline bool isAccent(QRgb c)
{
    return qRed(c) > 230 && qGreen(c) > 60 && qGreen(c) < 110 && qBlue(c) < 50;
}

// The text fields of the form down the column x: runs of the fields' dark fill at least 20 px high on the dialog's
// body, top to bottom.
inline QList<QPoint> fieldsDown(const QImage& picture, int x)
{
    QList<QPoint> out;
    int start = -1;
    for (int y = 0; y <= picture.height(); ++y) {
        const bool field = y < picture.height() && (picture.pixel(x, y) & 0xFFFFFF) == 0x1E1E1E;
        if (field && start < 0)
            start = y;
        if (!field && start >= 0) {
            // Framed by a one-pixel border on the body, or on the shaded panel of the key inputs.
            const auto isBody = [&](int row) {
                if (row < 0 || row >= picture.height())
                    return false;
                const QRgb c = picture.pixel(x, row) & 0xFFFFFF;
                return c == 0x303030 || c == 0x383838;
            };
            const bool onBody = isBody(start - 2) && isBody(y + 1);
            if (y - start >= 20 && onBody)
                out << QPoint(x, (start + y) / 2);
            start = -1;
        }
    }
    return out;
}

// The form's fields once the window shows at least `least` of them (the app logs the dialog as shown before it
// is drawn); `shown` is the settled picture they were read from.
inline QList<QPoint> fieldsOnceDrawn(const XWindow& window, int least, QImage& shown)
{
    QList<QPoint> fields;
    e2e::waitUntil(
        [&] {
            shown = window.grabSettled();
            fields = fieldsDown(shown, window.geometry().width() / 2);
            return fields.size() >= least;
        },
        10000);
    return fields;
}

// Clicks a text field of the form and types into it once the field shows its focus ring (its left border in the
// accent colour).
inline bool typeIntoField(AppProcess& app, const XvfbDisplay& display, const XWindow& window, QPoint field,
                          const QString& text)
{
    if (!display.click(window.toScreen(field)))
        return false;
    const QRect border(field.x() - 260, field.y(), 150, 1);
    if (!app.waitUntil([&] { return boxOf(window.grab(), border, isAccent).isValid(); }, 5000)) {
        ADD_FAILURE() << "no focus ring in " << XvfbDisplay::save(window.grab(), QStringLiteral("no-focus")).toStdString();
        return false;
    }
    return display.type(text);
}

// With the form typed in: clicks "Verify", the accent button under its last field. Call inside
// ASSERT_NO_FATAL_FAILURE.
inline void clickVerify(const XvfbDisplay& display, const XWindow& window, QPoint lastField, const QString& name)
{
    const QImage typed = window.grabSettled();
    XvfbDisplay::save(typed, name + QStringLiteral("-typed"));
    const QRect verify = boxOf(typed, QRect(lastField.x(), lastField.y() + 16, 1, 60), isAccent);
    ASSERT_FALSE(verify.isEmpty()) << XvfbDisplay::save(typed, name + QStringLiteral("-no-verify")).toStdString();
    ASSERT_TRUE(display.click(window.toScreen(verify.center())));
    // Off the verification dialog that opens over it: a hovered "Finish" is drawn in a lighter green.
    ASSERT_TRUE(display.moveTo(window.toScreen(QPoint(8, window.geometry().height() - 8))));
}

// With the form typed in: "Verify" under its last field, the green "Finish" once the key is checked, then
// "Confirm", the accent button at the form's lower right. Call inside ASSERT_NO_FATAL_FAILURE.
inline void verifyAndConfirmForm(AppProcess& app, const XvfbDisplay& display, const XWindow& window, QPoint lastField,
                                 const QString& name)
{
    const QRect g = window.geometry();
    ASSERT_NO_FATAL_FAILURE(clickVerify(display, window, lastField, name));
    QImage verified;
    QRect finish;
    const auto isGreen = [](QRgb c) { return (c & 0xFFFFFF) == 0x5ECC89; };
    ASSERT_TRUE(app.waitUntil(
        [&] {
            verified = window.grab();
            finish = longestRunOf(verified, QRect(0, g.height() / 3, g.width(), g.height() * 2 / 3 - 1), isGreen);
            return finish.width() > 150;
        },
        20000))
        << XvfbDisplay::save(verified, name + QStringLiteral("-not-verified")).toStdString() << app.output().toStdString();
    XvfbDisplay::save(window.grabSettled(), name + QStringLiteral("-verified"));
    const QPoint finishEdge(finish.left() + 6, finish.center().y());
    ASSERT_TRUE(display.click(window.toScreen(finishEdge)));
    QImage back;
    QRect confirm;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            back = window.grab();
            // A filled button, not the accent underline of a tab below the dialog: accent also 12 px further down.
            const QRect area(g.width() / 2, lastField.y() + 80, g.width() / 4, g.height() - lastField.y() - 81 - 12);
            confirm = QRect();
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (isAccent(back.pixel(x, y)) && isAccent(back.pixel(x, y + 12)))
                        confirm |= QRect(x, y, 1, 13);
            return confirm.width() > 40 && !isGreen(back.pixel(finishEdge));
        },
        5000))
        << XvfbDisplay::save(back, name + QStringLiteral("-no-confirm")).toStdString();
    ASSERT_TRUE(display.click(window.toScreen(confirm.center())));
}

// Waits until the account with this platform and remark is stored with its key. Call inside
// ASSERT_NO_FATAL_FAILURE.
inline void waitForStoredAccount(AppProcess& app, const XWindow& window, const QString& platform, const QString& remark,
                                 const QString& name)
{
    const QString stored = QStringLiteral(
                               "SELECT count(*) FROM api_accounts WHERE platform = '%1' AND name = '%2' AND api_key_cipher <> ''")
                               .arg(platform, remark);
    ASSERT_TRUE(app.waitUntil([&] { return app.queryValue(stored).toInt() == 1; }, 20000))
        << XvfbDisplay::save(window.grab(), name + QStringLiteral("-not-stored")).toStdString() << app.output().toStdString();
}

// Waits until the resource tree under "Add" differs from the home picture where "No accounts" stood: the added
// account is listed. Call inside ASSERT_NO_FATAL_FAILURE.
inline void waitForListedAccount(AppProcess& app, const XWindow& window, const QImage& home, QPoint add, const QString& name)
{
    QImage listed;
    const QRect tree(60, add.y() + 10, 290, 40);
    ASSERT_TRUE(app.waitUntil(
        [&] {
            listed = window.grab();
            return image::differingShare(home, listed, tree, 12) > 0.03;
        },
        10000))
        << XvfbDisplay::save(listed, name + QStringLiteral("-not-listed")).toStdString();
    XvfbDisplay::save(window.grabSettled(), name + QStringLiteral("-listed"));
}

} // namespace morvi::e2e::account_form
