#pragma once

// Reading trade lines off a chart image: the label boxes the chart draws on each line.

#include <cstdlib>

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>

namespace morvi::e2e {

inline bool near(QRgb c, QRgb want, int tol = 36)
{
    return std::abs(qRed(c) - qRed(want)) <= tol && std::abs(qGreen(c) - qGreen(want)) <= tol
        && std::abs(qBlue(c) - qBlue(want)) <= tol;
}

// One drawn trade line: its row and the label box the chart puts on it (drag handle at its left, remove
// button at its right).
struct ShownLine
{
    int y = 0;
    QRect box;
    QPoint handle() const { return {box.left() + 16, y}; }
    QPoint removeButton() const { return {box.right() - 15, y}; }
};

// The label boxes of one line colour, top to bottom: runs of that colour at least 30 px wide starting right
// of the chart's left edge (the lines themselves start at it) and 10 px tall. Candle bodies are never that
// wide, so only labels count.
template <class Match>
inline QList<ShownLine> boxesOf(const QImage& image, Match match)
{
    QList<ShownLine> out;
    const int w = image.width();
    int y = 0;
    while (y < image.height()) {
        int left = -1;
        for (int x = 0, run = 0; x < w / 2 && left < 0; ++x) {
            run = match(image.pixel(x, y)) ? run + 1 : 0;
            if (run >= 30 && x - run + 1 >= 20)
                left = x - run + 1;
        }
        if (left < 0) {
            ++y;
            continue;
        }
        // Below its top row the box's left part holds no text or icon; an indicator line may cross it.
        const auto boxRow = [&](int row) {
            if (row >= image.height())
                return false;
            for (int dx : {8, 5, 2})
                if (match(image.pixel(left + dx, row)))
                    return true;
            return false;
        };
        int bottom = y;
        while (boxRow(bottom + 1) || boxRow(bottom + 2))
            bottom += boxRow(bottom + 1) ? 1 : 2;
        // Label boxes are about 18 px tall; the quick-trade buttons are taller.
        if (bottom - y + 1 >= 10 && bottom - y + 1 <= 26) {
            int right = left;
            while (right + 1 < w && match(image.pixel(right + 1, y + 1)))
                ++right;
            // The top rows lose a few pixels to the rounded corners.
            out.append({(y + bottom) / 2, QRect(QPoint(left - 3, y), QPoint(right + 3, bottom))});
        }
        y = bottom + 2;
    }
    return out;
}

inline QList<ShownLine> linesOf(const QImage& image, QRgb colour)
{
    return boxesOf(image, [colour](QRgb c) { return near(c, colour); });
}

// Limit-line boxes at full strength or dimmed (another group has the focus): orange over the dark chart.
inline QList<ShownLine> limitLinesOf(const QImage& image)
{
    return boxesOf(image, [](QRgb c) { return qRed(c) > 90 && qRed(c) > qGreen(c) + 25 && qGreen(c) > qBlue(c) + 25; });
}

// Trade-line colours of the dark theme, and the confirm button of the chart's dialogs.
inline constexpr QRgb kEntryLine = 0xFF38BDF8;
inline constexpr QRgb kTakeProfitLine = 0xFF22C55E;
inline constexpr QRgb kStopLossLine = 0xFFEF4444;
inline constexpr QRgb kLimitLine = 0xFFF59E0B;
inline constexpr QRgb kDialogConfirm = 0xFFFF560F;

} // namespace morvi::e2e
