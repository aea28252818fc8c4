#pragma once

#include <cstdlib>
#include <optional>

#include <QImage>
#include <QRect>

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

} // namespace morvi::e2e
