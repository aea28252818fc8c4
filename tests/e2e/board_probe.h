#pragma once

// Where the home board's charts stand, read from the app's "[ChartBoard][arrange]" lines.

#include <QMap>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QString>

namespace morvi::e2e {

// The board's charts as its last arrangement put them (symbol -> rectangle on the board), and their count.
inline QMap<QString, QRect> lastArrangement(const QString& output, int* count = nullptr)
{
    static const QRegularExpression line(QStringLiteral("\\[ChartBoard\\]\\[arrange\\] mode=\\S+ board=\\S+ charts=(\\d+)([^\\n]*)"));
    static const QRegularExpression chart(QStringLiteral("(\\w+)@(\\d+),(\\d+),(\\d+)x(\\d+)"));
    QMap<QString, QRect> out;
    QRegularExpressionMatch last;
    for (auto it = line.globalMatch(output); it.hasNext();)
        last = it.next();
    if (!last.hasMatch())
        return out;
    if (count)
        *count = last.captured(1).toInt();
    for (auto it = chart.globalMatch(last.captured(2)); it.hasNext();) {
        const auto m = it.next();
        out.insert(m.captured(1), QRect(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                                        m.captured(5).toInt()));
    }
    return out;
}

// The board's top-left corner in the main window: right of the left bar (48) and the market column (300 and its
// 2 px divider), below the app bar and the board's tool bar.
constexpr QPoint kBoardOrigin(350, 80);

// A header button of a board chart in main-window coordinates, counted from the right (0: close, 1: new window).
inline QPoint headerButton(const QRect& chart, int fromRight)
{
    return kBoardOrigin + QPoint(chart.right() - 20 - 25 * fromRight, chart.top() + 15);
}

} // namespace morvi::e2e
