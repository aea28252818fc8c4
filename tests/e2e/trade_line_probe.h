#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <optional>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QFile>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>

#include <gtest/gtest.h>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/quote_board.h"

namespace morvi::e2e {

// Finds the trade lines a chart draws in a picture of its window, by the colours of their label boxes.

inline bool nearColour(QRgb c, QRgb want, int tol = 36)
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
QList<ShownLine> boxesOf(const QImage& image, Match match)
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
        // Below its top row the box's left part holds no text or icon; an indicator line may cross it, and a
        // candle of a like colour may stand right under it: a row of the box is mostly box colour there.
        const auto boxRow = [&](int row) {
            if (row >= image.height())
                return false;
            int hits = 0;
            for (int dx = 0; dx < 10; ++dx)
                hits += match(image.pixel(left + dx, row)) ? 1 : 0;
            return hits >= 6;
        };
        int bottom = y;
        while (boxRow(bottom + 1) || boxRow(bottom + 2))
            bottom += boxRow(bottom + 1) ? 1 : 2;
        // Label boxes are about 18 px tall; the quick-trade buttons are taller.
        if (bottom - y + 1 >= 10 && bottom - y + 1 <= 26) {
            // The right edge: the box colour with gaps no wider than a glyph, read on each inner row and the
            // median taken, so that the line's own dashes crossing a row of a box moved off its line (or a candle
            // of a like colour beside it) do not stretch the box.
            QList<int> rights;
            for (int row = std::min(y + 2, bottom); row <= std::max(y + 2, bottom - 2) && row <= bottom; ++row) {
                int right = left;
                for (int x = left; x < std::min(w, left + 400); ++x) {
                    if (match(image.pixel(x, row)))
                        right = x;
                    else if (x - right > 12)
                        break;
                }
                rights.append(right);
            }
            std::sort(rights.begin(), rights.end());
            const int right = rights.at(rights.size() / 2);
            // The top row is the box's soft edge, where candles behind it may break the run: the run found there
            // can start anywhere along the box. The next two rows are solid box colour left of the text; the box
            // starts where that colour ends.
            for (int r = y + 1; r <= std::min(y + 2, bottom - 1); ++r) {
                if (!match(image.pixel(left, r)))
                    continue;
                int edge = left;
                while (edge > 20 && match(image.pixel(edge - 1, r)))
                    --edge;
                left = std::min(left, edge + 3);
            }
            // The top rows lose a few pixels to the rounded corners.
            out.append({(y + bottom) / 2, QRect(QPoint(left - 3, y), QPoint(right + 3, bottom))});
        }
        y = bottom + 2;
    }
    return out;
}

inline QList<ShownLine> linesOf(const QImage& image, QRgb colour)
{
    return boxesOf(image, [colour](QRgb c) { return nearColour(c, colour); });
}

// Limit-line boxes at full strength or dimmed (another group has the focus): orange over the dark chart.
inline QList<ShownLine> limitLinesOf(const QImage& image)
{
    return boxesOf(image, [](QRgb c) { return qRed(c) > 90 && qRed(c) > qGreen(c) + 25 && qGreen(c) > qBlue(c) + 25; });
}

// Label colours of the line kinds, and the accent of the confirm button.
inline constexpr QRgb kEntry = 0xFF38BDF8;
inline constexpr QRgb kTakeProfit = 0xFF22C55E;
inline constexpr QRgb kStopLoss = 0xFFEF4444;
inline constexpr QRgb kLimit = 0xFFF59E0B;
inline constexpr QRgb kConfirm = 0xFFFF560F;


// A wait condition: grabs `window` into `shot` and holds when `ready(shot)` holds and every line box stands on
// the row it stood on in the grab before (the price scale has settled, so a drag lands where the picture says).
template <class Ready>
std::function<bool()> steadyLines(const XWindow& window, QImage& shot, Ready ready)
{
    auto before = std::make_shared<QList<int>>();
    return [&window, &shot, ready, before] {
        shot = window.grab();
        QList<int> rows;
        for (const QRgb colour : {kEntry, kTakeProfit, kStopLoss})
            for (const ShownLine& l : linesOf(shot, colour))
                rows << l.y;
        for (const ShownLine& l : limitLinesOf(shot))
            rows << l.y;
        const bool steady = rows == std::exchange(*before, rows);
        return steady && ready(shot);
    };
}

// Waits until a grab of the chart window holds `ready(shot)`; the last grab is kept in `shot` and saved under
// `name`. Call inside ASSERT_NO_FATAL_FAILURE.
template <class Ready>
void waitForLinesShown(AppProcess& app, const XWindow& window, QImage& shot, const QString& name, Ready ready)
{
    const bool shown = app.waitUntil(
        [&] {
            shot = window.grab();
            return ready(shot);
        },
        40000);
    const QString saved = XvfbDisplay::save(shot, name);
    ASSERT_TRUE(shown) << "in " << saved.toStdString() << "\n" << app.output().right(6000).toStdString();
}

// Two limit lines shown, the upper one below the row `above` and above the row `below`, within the wait: a dragged
// line rests at its new price, still above the other line. The last grab is saved under `name` when it does not.
inline ::testing::AssertionResult upperLimitLineRestsBetween(AppProcess& app, const XWindow& window, int above, int below,
                                                             const QString& name)
{
    if (app.waitUntil(
            [&] {
                const QList<ShownLine> now = limitLinesOf(window.grab());
                return now.size() == 2 && now.first().y > above + 4 && now.first().y < below - 4;
            },
            15000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << XvfbDisplay::save(window.grab(), name).toStdString();
}

// The two limit lines of `shot`, the upper one well above the other. Call inside ASSERT_NO_FATAL_FAILURE; the shot
// is saved under `name` when it does not hold two.
inline void twoLimitLines(const QImage& shot, const QString& name, ShownLine& top, ShownLine& bottom)
{
    const QList<ShownLine> lines = limitLinesOf(shot);
    ASSERT_EQ(lines.size(), 2) << XvfbDisplay::save(shot, name).toStdString();
    top = lines.first();
    bottom = lines.last();
    ASSERT_LT(top.y + 10, bottom.y);
}

// One take-profit line shown below the row `above` within the wait: a dragged TP line rests where it was dropped.
// The last grab is saved under `name` when it does not.
inline ::testing::AssertionResult takeProfitLineRestsBelow(AppProcess& app, const XWindow& window, int above,
                                                           const QString& name)
{
    if (app.waitUntil(
            [&] {
                const QList<ShownLine> tps = linesOf(window.grab(), kTakeProfit);
                return tps.size() == 1 && tps.first().y > above + 4;
            },
            15000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << XvfbDisplay::save(window.grab(), name).toStdString();
}

// The row of `price` on a chart where line a stands at price pa and line b at pb.
inline int yOfPrice(const ShownLine& a, double pa, const ShownLine& b, double pb, double price)
{
    return int(std::lround(a.y + (b.y - a.y) * (price - pa) / (pb - pa)));
}

// Presses at `from`, moves to `to` and holds the button until `shown(grab)` has a line on the pointer's row, so the
// release ends a drag the chart has taken (a busy chart may pass over the last motion: the pointer moves again,
// still held). False when the line never got there.
template <class Shown>
bool dragUntilDrawn(AppProcess& app, const XvfbDisplay& display, const XWindow& window, QPoint from, QPoint to,
                    Shown shown)
{
    if (!display.moveTo(from) || !display.press(1))
        return false;
    for (int i = 1; i <= 15; ++i)
        display.moveTo(from + (to - from) * i / 15);
    const int row = to.y() - window.toScreen({0, 0}).y();
    int nudge = 0;
    const bool drawn = app.waitUntil(
        [&] {
            for (const ShownLine& l : shown(window.grab()))
                if (std::abs(l.y - row) <= 3)
                    return true;
            display.moveTo(to + QPoint(0, nudge++ % 2));
            return false;
        },
        15000);
    return display.release(1) && drawn;
}

inline QList<ShownLine> stopLossLines(const QImage& shot)
{
    return linesOf(shot, kStopLoss);
}

inline QList<ShownLine> takeProfitLines(const QImage& shot)
{
    return linesOf(shot, kTakeProfit);
}

// Turns the trade lines on in the config file the next start reads (they are off by default).
inline bool showTradeLinesOnNextStart(const AppProcess& app)
{
    QFile config(app.configPath());
    if (!config.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = config.readAll();
    config.close();
    if (!text.contains("show_trade_lines = false"))
        return false;
    text.replace("show_trade_lines = false", "show_trade_lines = true");
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return config.write(text) == text.size();
}

// Starts the app once in empty folders and lets `store` write into them (an account, trade lines on), then
// starts it on `display` and opens the BTCUSDT chart from the quote board: `window` is the chart window of `app`.
// `prepare` points each start at the fakes.
inline void startWithChartWindow(const std::function<void(AppProcess&)>& prepare,
                                 const std::function<bool(const AppProcess&)>& store, const XvfbDisplay& display, std::optional<AppProcess>& app, std::optional<XWindow>& window)
{
    AppProcess first;
    prepare(first);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
    ASSERT_TRUE(first.stop()) << first.output().toStdString();
    ASSERT_TRUE(store(first));
    app.emplace(first.folders());
    prepare(*app);
    app->useDisplay(display);
    ASSERT_TRUE(app->start());
    ASSERT_TRUE(app->waitForFirstFrame()) << app->output().toStdString();
    const std::optional<XWindow> mainWindow = mainWindowPastLogin(*app, display);
    ASSERT_TRUE(mainWindow);
    window = openChartFromQuoteBoard(*app, display, *mainWindow);
    ASSERT_TRUE(window);
}

} // namespace morvi::e2e
