#pragma once

#include <optional>
#include <utility>

#include <QImage>
#include <QRect>

namespace morvi::e2e {

// The backtest window seen from its picture.
inline bool isAccent(QRgb c) { return qRed(c) > 200 && qGreen(c) > 60 && qGreen(c) < 140 && qBlue(c) < 80; }

// The progress bar of the window's tool bar: the longest run of its accent-coloured or dark grey track in the
// row of the playback controls (title bar 34, then the middle of the tool bar's first row of 46).
inline std::optional<std::pair<int, int>> progressTrackAt(const QImage& screen, const QRect& window, int y)
{
    auto isTrack = [](QRgb c) {
        return isAccent(c) || (qAbs(qRed(c) - 0x4A) <= 8 && qAbs(qGreen(c) - 0x4A) <= 8 && qAbs(qBlue(c) - 0x4A) <= 8);
    };
    int best = -1, bestLen = 0, start = -1, gap = 0;
    for (int x = window.left(); x <= window.right() + 1; ++x) {
        const bool on = x <= window.right() && x < screen.width() && isTrack(screen.pixel(x, y));
        if (on) {
            if (start < 0)
                start = x;
            gap = 0;
        } else if (start >= 0 && ++gap > 3) {
            const int len = x - gap - start;
            if (len > bestLen) {
                bestLen = len;
                best = start;
            }
            start = -1;
            gap = 0;
        }
    }
    if (bestLen < 100)
        return std::nullopt;
    return std::pair{best, best + bestLen};
}

inline std::optional<std::pair<int, int>> progressTrack(const QImage& screen, const QRect& window, int* row = nullptr)
{
    for (int y = window.top() + 34 + 12; y <= window.top() + 34 + 34; ++y)
        if (auto t = progressTrackAt(screen, window, y)) {
            if (row)
                *row = y;
            return t;
        }
    return std::nullopt;
}

} // namespace morvi::e2e
