#pragma once

#include <functional>

#include <QColor>
#include <QPointer>
#include <QWidget>

#include "common/models/app_window_chrome_config.h"
#include "windowing/models/app_window_entry.h"

namespace morvi {

class AppWindowSceneScope;

// What a secondary window shows around its scene: the window's own theme (dark, with
// the chrome theme its title bars read), background, title and locale, the shortcut
// host, then the scene scope holding the page.
class AppWindowSecondarySceneShell final : public QWidget
{
    Q_OBJECT
public:
    static constexpr QRgb kDefaultBackground = 0xFF262626;

    // Wraps the scope in the window's shortcut host (global scope, the window's entry as
    // command argument "windowEntry", autofocus). Installed by the shortcut layer.
    using ShortcutHostWrapper = std::function<QWidget*(QWidget* child, AppWindowSecondarySceneShell* shell)>;
    static void setShortcutHostWrapper(ShortcutHostWrapper wrapper);

    // Takes the page (may be nullptr: an empty box).
    AppWindowSecondarySceneShell(const AppWindowEntry& entry, QWidget* page, QWidget* parent = nullptr);

    const AppWindowEntry& entry() const;
    void setEntry(const AppWindowEntry& entry);
    AppWindowSceneScope* scope() const { return m_scope; }
    QWidget* page() const;
    const WindowChromeTheme& chromeTheme() const { return m_theme; }
    QColor backgroundColor() const { return m_background; }

    // The chrome theme of the secondary window `widget` lives in, or nullptr.
    static const WindowChromeTheme* chromeThemeFor(const QWidget* widget);

private:
    void applyEntry();

    AppWindowSceneScope* m_scope = nullptr;
    WindowChromeTheme m_theme;
    QColor m_background;
};

} // namespace morvi
