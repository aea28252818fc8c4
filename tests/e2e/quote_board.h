#pragma once

// Opening a chart window as a trader does: the quote board tab of the main window, the pair typed into its
// search box, the first card picked and Ctrl+Shift+K.
#include <optional>

#include <QPoint>
#include <QString>

#include <gtest/gtest.h>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/e2e_wait.h"
#include "e2e/xvfb_display.h"

namespace morvi::e2e {

// The shell: 42-high app bar, 48-wide left bar (and its 1 px line) with 48-high tab buttons 5 apart; the quote
// board is the third tab. Its own bar (5 px padding around a 30-high search box, 250 wide, 15 in from the left)
// and, 5 below, the first card of the grid (120 high).
namespace quote_board {
constexpr int kAppBarHeight = 42;
constexpr int kContentLeft = 49;
constexpr QPoint kTab{24, kAppBarHeight + 2 * 53 + 24};
constexpr QPoint kSearch{kContentLeft + 15 + 125, kAppBarHeight + 5 + 15};
constexpr QPoint kFirstCard{kContentLeft + 50, kAppBarHeight + 40 + 5 + 60};
} // namespace quote_board

// Opens the chart window of `symbol` from the quote board of the main window (at the app's market mode and its
// default interval) and gives it back once it shows; none (with a failure added) when it does not.
inline std::optional<XWindow> openChartFromQuoteBoard(AppProcess& app, const XvfbDisplay& display,
                                                      const XWindow& mainWindow, const QString& symbol = QStringLiteral("BTCUSDT"))
{
    using namespace quote_board;
    if (display.hasWindowManager())
        mainWindow.activate();
    if (!display.click(mainWindow.toScreen(kTab))) {
        ADD_FAILURE() << "no click on the quote board tab";
        return std::nullopt;
    }
    // The filter narrows the cards to the pair, the one with the largest turnover first.
    display.click(mainWindow.toScreen(kSearch));
    display.key(QStringLiteral("ctrl+a"));
    display.type(symbol);
    std::optional<XWindow> chart;
    // The cards come with the market list: until the window shows, a press on the first card makes it the
    // keyboard's target and the keys open its chart.
    for (int attempt = 0; attempt < 15 && !chart; ++attempt) {
        display.click(mainWindow.toScreen(kFirstCard));
        display.key(QStringLiteral("ctrl+shift+k"));
        chart = XWindow::waitFor(display, app.pid(), symbol, 2000);
    }
    const bool opened = chart.has_value();
    if (!opened) {
        ADD_FAILURE() << "no chart window from the quote board\n"
                      << XvfbDisplay::save(display.screenshot(), QStringLiteral("quote-board")).toStdString() << "\n"
                      << app.output().right(3000).toStdString();
        return std::nullopt;
    }
    return chart;
}

} // namespace morvi::e2e
