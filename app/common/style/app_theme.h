#pragma once

#include <optional>

#include <QColor>
#include <QFont>
#include <QPalette>

#include "common/models/app_window_chrome_config.h"

class QApplication;

namespace morvi {

// Colours shared by the windows.
struct AppColors
{
    // Background of the chart panels (home board, chart window): (48, 48, 48) at 30 %.
    static QColor chartBackground() { return QColor(48, 48, 48, qRound(0.3 * 255)); }
    static constexpr QRgb kPageBackground = 0xFF262626;
    static constexpr QRgb kText = 0xFFB2B2B2;
    static constexpr QRgb kSeed = 0xFFFF5714;
};

// The one dark theme of every window.
struct QixViewTheme
{
    QPalette palette;
    QFont font;
    QColor bodyTextColor;
    QColor displayTextColor;
    QColor primary;
    QColor surface;
    QColor scaffoldBackground;
    std::optional<WindowChromeTheme> chrome;  // secondary windows attach theirs
};

QixViewTheme buildQixViewTheme(std::optional<WindowChromeTheme> chromeTheme = std::nullopt);

// Installs the theme on the application: palette, style and a pixel-sized font, so the text
// keeps its size whatever the system's text-size setting.
void applyQixViewTheme(QApplication& app, const QixViewTheme& theme = buildQixViewTheme());

} // namespace morvi
