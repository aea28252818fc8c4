#pragma once

#include <algorithm>
#include <cstdlib>

#include <QImage>
#include <QList>
#include <QRect>

#include "e2e/xvfb_display.h"

// Controls of the home page's account tables, found in a screenshot of the main window.
namespace morvi::e2e::home_tables {

// The operate buttons of the positions table: dark (#222222) boxes about 22 px tall and 40 to 120 px
// wide in the lower half of the window, right of its middle. The table header and the active tab share
// the colour but are wider or taller.
inline QList<QRect> operateButtons(const QImage& image)
{
    const auto dark = [&](int x, int y) {
        const QRgb c = image.pixel(x, y);
        return std::abs(qRed(c) - 0x22) <= 2 && std::abs(qGreen(c) - 0x22) <= 2 && std::abs(qBlue(c) - 0x22) <= 2;
    };
    QList<QRect> out;
    const int w = image.width();
    for (int y = image.height() / 2; y < image.height() - 1; ++y) {
        for (int x = w / 2; x < w; ++x) {
            if (!dark(x, y) || (x > 0 && dark(x - 1, y)) || (y > 0 && dark(x, y - 1)))
                continue;
            int right = x;
            while (right + 1 < w && dark(right + 1, y))
                ++right;
            int bottom = y;
            while (bottom + 1 < image.height() && dark(x, bottom + 1))
                ++bottom;
            const QRect box(QPoint(x, y), QPoint(right, bottom));
            if (box.height() >= 18 && box.height() <= 26 && box.width() >= 40 && box.width() <= 120) {
                bool seen = false;
                for (const QRect& r : out)
                    seen = seen || r.intersects(box);
                if (!seen)
                    out.append(box);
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
