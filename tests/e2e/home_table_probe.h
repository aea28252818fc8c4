#pragma once

#include <algorithm>
#include <cstdlib>

#include <QImage>
#include <QList>
#include <QRect>

#include "e2e/xvfb_display.h"

// Controls of the home page's account tables, found in a screenshot of the main window.
namespace morvi::e2e::home_tables {

// The operate buttons of the positions table: boxes about 22 px tall and 40 to 130 px wide in the lower half of
// the window, right of its middle, drawn in the row's own fill and told by their outline: a straight grey
// (#4C4C4C) top edge over a matching bottom edge.
inline QList<QRect> operateButtons(const QImage& image)
{
    const auto edge = [&](int x, int y) {
        const QRgb c = image.pixel(x, y);
        return std::abs(qRed(c) - 0x4C) <= 10 && std::abs(qGreen(c) - qRed(c)) <= 3 && std::abs(qBlue(c) - qRed(c)) <= 3;
    };
    // A run of edge pixels starting at (x, y), as long as it is.
    const auto runFrom = [&](int x, int y) {
        int right = x;
        while (right + 1 < image.width() && edge(right + 1, y))
            ++right;
        return right;
    };
    QList<QRect> out;
    const int w = image.width();
    for (int y = image.height() / 2; y < image.height() - 1; ++y) {
        for (int x = w / 2; x < w; ++x) {
            if (!edge(x, y) || (x > 0 && edge(x - 1, y)))
                continue;
            const int right = runFrom(x, y);
            const int length = right - x + 1;
            if (length >= 30 && length <= 122) {
                for (int d = 18; d <= 24 && y + d < image.height(); ++d) {
                    if (!edge(x, y + d) || (x > 0 && edge(x - 1, y + d)) || std::abs(runFrom(x, y + d) - right) > 2)
                        continue;
                    const QRect box(QPoint(x - 4, y), QPoint(right + 4, y + d));
                    bool seen = false;
                    for (const QRect& r : out)
                        seen = seen || r.intersects(box);
                    if (!seen)
                        out.append(box);
                    break;
                }
            }
            x = right;
        }
    }
    std::sort(out.begin(), out.end(), [](const QRect& a, const QRect& b) {
        return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
    });
    return out;
}

// The tabs of the bar above the table: the light titles in the band of the active tab (#222222, 28 px tall),
// left of the search box.
inline QList<QRect> tabTitles(const QImage& image, const QRect& firstButton)
{
    // The active tab: the first dark box 28 px tall above the table's first row, in the left half of the pane.
    const auto dark = [&](int x, int y) {
        const QRgb c = image.pixel(x, y);
        return std::abs(qRed(c) - 0x22) <= 2 && std::abs(qGreen(c) - 0x22) <= 2 && std::abs(qBlue(c) - 0x22) <= 2;
    };
    for (int y = firstButton.top() - 40; y > firstButton.top() - 120 && y > 0; --y) {
        for (int x = 0; x < image.width() / 2; ++x) {
            if (!dark(x, y))
                continue;
            int bottom = y;
            while (bottom + 1 < image.height() && dark(x, bottom + 1))
                ++bottom;
            int top = y;
            while (top > 0 && dark(x, top - 1))
                --top;
            if (bottom - top + 1 >= 24 && bottom - top + 1 <= 30) {
                // Up to the search box at the right end (at most 180 wide, 15 from the edge).
                const QRect band(x, top, image.width() - 200 - x, bottom - top + 1);
                return image::lightBoxesInFirstBand(image, band, 110, 14);
            }
        }
    }
    return {};
}

// The cancel buttons of the open-order table: #303030 boxes 22 px tall, 40 to 90 px wide, right of the middle.
inline QList<QRect> cancelButtons(const QImage& image)
{
    QList<QRect> out;
    const auto fill = [&](int x, int y) {
        const QRgb c = image.pixel(x, y);
        return std::abs(qRed(c) - 0x30) <= 2 && std::abs(qGreen(c) - 0x30) <= 2 && std::abs(qBlue(c) - 0x30) <= 2;
    };
    for (int y = image.height() / 2; y < image.height() - 1; ++y)
        for (int x = image.width() / 2; x < image.width(); ++x) {
            if (!fill(x, y) || fill(x, y - 1) || fill(x - 1, y))
                continue;
            int right = x;
            while (right + 1 < image.width() && fill(right + 1, y))
                ++right;
            int bottom = y;
            while (bottom + 1 < image.height() && fill(x + 2, bottom + 1))
                ++bottom;
            const QRect box(QPoint(x, y), QPoint(right, bottom));
            bool seen = false;
            for (const QRect& r : out)
                seen = seen || r.intersects(box.adjusted(-2, -2, 2, 2));
            if (!seen && box.width() >= 40 && box.width() <= 90 && box.height() >= 16 && box.height() <= 24)
                out.append(box);
            x = right;
        }
    return out;
}

} // namespace morvi::e2e::home_tables
