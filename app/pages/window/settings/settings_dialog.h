#pragma once

#include <functional>

#include <QString>

#include <QCoro/QCoroTask>

#include "windowing/models/app_window_open_request.h"

class QWidget;

namespace morvi {

// Opens the settings window.
class SettingsDialog final
{
public:
    SettingsDialog() = delete;

    static inline const QString kSingletonKey = QStringLiteral("settings_window_singleton");

    // Opens the settings window on a tab, or brings an open one on the same tab to the front.
    // An open one on another tab is closed first (its unsaved edits are lost).
    // Throws std::logic_error when the window manager is not registered.
    // An empty title takes the translated "settings".
    static QCoro::Task<void> openWindow(QString title = {}, int initialTabIndex = 0);
    static AppWindowOpenRequest buildOpenRequest(const QString& title, int initialTabIndex);

    // The argument "initialTabIndex" as text parsed as an integer; 0 when missing or not a number.
    static int parseTabIndex(const QVariant& value);

    // Asks the user for an image file; "" when cancelled. Replaceable for tests.
    using ImageFileChooser = std::function<QCoro::Task<QString>(QWidget* parent)>;
    static void setImageFileChooser(ImageFileChooser chooser);
    static QCoro::Task<QString> chooseImageFile(QWidget* parent);
};

} // namespace morvi
