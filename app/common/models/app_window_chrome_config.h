#pragma once

#include <optional>

#include <QColor>
#include <QHashFunctions>

namespace morvi {

// Frame options and colours that travel with a secondary window.
struct AppWindowChromeConfig
{
    bool fixedSize = false;
    bool disableMaximizeButton = false;
    bool showSystemTitleBar = true;
    bool darkWindowTitleBar = false;  // always sent as false
    bool linuxUseDialogTypeHint = false;
    std::optional<QColor> titleBarColor;
    std::optional<QColor> backgroundColor;

    bool operator==(const AppWindowChromeConfig&) const = default;

    // The main window's chrome: every flag off.
    static AppWindowChromeConfig allFlagsOff();
};

size_t qHash(const AppWindowChromeConfig& config, size_t seed = 0) noexcept;

// The chrome a secondary window's title bars read, built from its config.
struct WindowChromeTheme
{
    std::optional<QColor> titleBarColor;
    bool customTitleBar = false;
    bool fixedSize = false;
    bool disableMaximizeButton = false;

    bool operator==(const WindowChromeTheme&) const = default;

    static WindowChromeTheme fromConfig(const AppWindowChromeConfig& config);
    // Colours blend; the flags come from `other` from t = 0.5 on.
    WindowChromeTheme lerp(const WindowChromeTheme& other, double t) const;
};

} // namespace morvi
