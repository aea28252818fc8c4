#pragma once

#include <cstdlib>
#include <optional>

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include "e2e/app_process.h"
#include "e2e/xvfb_display.h"

namespace morvi::e2e {

// The app's context menu opened between two pictures: the rows where at least 150 pixels turned to the menu's grey
// fill (0x2E to 0x38, top to bottom), wherever it opened beside the pointer (below it, or above it where the
// window's foot leaves no room). Its first entry is 36 px high below a 5 px padding.
inline std::optional<QRect> openedContextMenu(const QImage& before, const QImage& after, const QRect& area)
{
    const auto isFill = [](QRgb c) {
        return qRed(c) >= 0x2A && qRed(c) <= 0x3C && std::abs(qRed(c) - qGreen(c)) <= 3 && std::abs(qRed(c) - qBlue(c)) <= 3;
    };
    const auto same = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6 && std::abs(qBlue(a) - qBlue(b)) <= 6;
    };
    std::optional<QRect> box;
    for (int y = std::max(0, area.top()); y <= std::min(after.height() - 1, area.bottom()); ++y) {
        int left = -1, right = -1, count = 0;
        for (int x = std::max(0, area.left()); x <= std::min(after.width() - 1, area.right()); ++x) {
            const QRgb c = after.pixel(x, y);
            if (!isFill(c) || same(c, before.pixel(x, y)))
                continue;
            ++count;
            if (left < 0)
                left = x;
            right = x;
        }
        if (count >= 150)
            box = box ? box->united(QRect(left, y, right - left + 1, 1)) : QRect(left, y, right - left + 1, 1);
    }
    return box;
}

inline QPoint firstContextMenuEntry(const QRect& menu) { return {menu.left() + 60, menu.top() + 5 + 18}; }

// The middle of row `n` below the blueprint root of the home page's resource tree (0: the "Local" folder), found in
// the left panel's lower half under its orange "Add" and "Create", in window coordinates; none, with the failure
// added and the picture saved as `<name>-no-create` or `<name>-no-rows`, when the tree does not show it.
inline std::optional<QPoint> resourceTreeRow(const QImage& home, int n, const QString& name)
{
    const QRect panel(50, home.height() / 2, 285, home.height() / 2 - 30);
    const auto orange = image::bandsOf(home, QRect(panel.center().x(), panel.top(), panel.width() / 2, panel.height()),
                                       [](QRgb c) { return image::near(c, 0xFFFF5714, 60); });
    if (orange.size() < 2) {
        ADD_FAILURE() << XvfbDisplay::save(home, name + QStringLiteral("-no-create")).toStdString();
        return std::nullopt;
    }
    const QRect below(panel.left() + 80, orange[1].second + 4, panel.width() - 80, panel.bottom() - orange[1].second - 4);
    const auto rows = image::bandsOf(home, below, [](QRgb c) { return qRed(c) > 150 && qGreen(c) > 150 && qBlue(c) > 150; });
    if (int(rows.size()) <= n) {
        ADD_FAILURE() << XvfbDisplay::save(home, name + QStringLiteral("-no-rows")).toStdString();
        return std::nullopt;
    }
    return QPoint(panel.left() + 150, (rows[n].first + rows[n].second) / 2);
}

// Right-clicks `at` and waits for the context menu it opens on the window, taken again once the picture is steady
// (the menu whole); none, with the failure added and the screen saved as `<name>-no-menu`, when none opens.
inline std::optional<QRect> contextMenuAt(AppProcess& app, const XvfbDisplay& display, const XWindow& window, QPoint at,
                                          const QString& name)
{
    const QImage beforeMenu = display.screenshot();
    if (!display.click(at, 3)) {
        ADD_FAILURE() << "no right click";
        return std::nullopt;
    }
    const QRect menuArea(window.toScreen({0, 0}), window.geometry().size());
    std::optional<QRect> menu;
    if (!app.waitUntil(
            [&] {
                menu = openedContextMenu(beforeMenu, display.screenshot(), menuArea);
                return menu && menu->height() > 150;
            },
            10000)) {
        ADD_FAILURE() << XvfbDisplay::save(display.screenshot(), name + QStringLiteral("-no-menu")).toStdString();
        return std::nullopt;
    }
    window.grabSettled();
    menu = openedContextMenu(beforeMenu, display.screenshot(), menuArea);
    if (!menu)
        ADD_FAILURE() << "the menu is gone once the picture is steady";
    return menu;
}

} // namespace morvi::e2e
