#pragma once

#include <optional>

#include <gtest/gtest.h>

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>

#include "e2e/app_process.h"
#include "e2e/xvfb_display.h"

// What the add-account journeys find on the window by its pixels: the "Add" of the account row, the
// form's text fields, its accent buttons and the green "Finish".
namespace morvi::e2e::account_form {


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
            // Framed by a one-pixel border on the body.
            const auto isBody = [&](int row) {
                return row >= 0 && row < picture.height() && (picture.pixel(x, row) & 0xFFFFFF) == 0x303030;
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

// With the form typed in: "Verify" under its last field, the green "Finish" once the key is checked, then
// "Confirm", the accent button at the form's lower right. Call inside ASSERT_NO_FATAL_FAILURE.
inline void verifyAndConfirmForm(AppProcess& app, const XvfbDisplay& display, const XWindow& window, QPoint lastField,
                                 const QString& name)
{
    const QRect g = window.geometry();
    const QImage typed = window.grabSettled();
    XvfbDisplay::save(typed, name + QStringLiteral("-typed"));
    const QRect verify = boxOf(typed, QRect(lastField.x(), lastField.y() + 16, 1, 60), isAccent);
    ASSERT_FALSE(verify.isEmpty()) << XvfbDisplay::save(typed, name + QStringLiteral("-no-verify")).toStdString();
    ASSERT_TRUE(display.click(window.toScreen(verify.center())));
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

} // namespace morvi::e2e::account_form
