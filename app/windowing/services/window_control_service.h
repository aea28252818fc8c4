#pragma once

#include <optional>

#include <QSizeF>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include "common/models/app_window_chrome_config.h"
#include "windowing/services/window_control_channel.h"

namespace morvi {

// Frame options and size hints sent with a window.
struct WindowFrameOptions
{
    AppWindowChromeConfig chrome;
    QSizeF preferredSize;
    std::optional<QSizeF> minSize;

    QVariantMap toArguments() const;
};

// The window-control channel, one operation per method. Addresses windows by view id;
// the "CurrentWindow" operations act on the main window. A channel without the method
// or a gone window ("UNAVAILABLE") completes normally (boolean queries answer false);
// other platform errors throw ChannelError.
class WindowControlService
{
public:
    static constexpr const char* kChannelName = "qix_view/window_control";

    // Installs the channel (not owned); nullptr restores the default, which serves nothing.
    static void setChannel(WindowControlChannel* channel);
    static WindowControlChannel* channel();

    static QCoro::Task<void> focusCurrentWindow();
    static QCoro::Task<bool> isCurrentWindowMaximized();
    static QCoro::Task<bool> isWindowMaximizedByViewId(qint64 targetViewId);
    static QCoro::Task<void> maximizeCurrentWindow();
    static QCoro::Task<void> maximizeWindowByViewId(qint64 targetViewId);
    static QCoro::Task<void> unmaximizeCurrentWindow();
    static QCoro::Task<void> unmaximizeWindowByViewId(qint64 targetViewId);
    // The window of the view id, or the main window without one.
    static QCoro::Task<bool> isWindowMaximized(std::optional<qint64> viewId);
    // Restores that window when it is maximised, else maximises it; answers whether it was maximised.
    static QCoro::Task<bool> toggleWindowMaximized(std::optional<qint64> viewId);
    static QCoro::Task<void> minimizeCurrentWindow();
    static QCoro::Task<void> minimizeWindowByViewId(qint64 targetViewId);
    static QCoro::Task<void> startCurrentWindowDrag(double globalX, double globalY);
    static QCoro::Task<void> startWindowDragByViewId(qint64 targetViewId, double globalX, double globalY);
    static QCoro::Task<void> activateWindowByViewId(qint64 targetViewId);
    static QCoro::Task<void> centerWindowOnCurrentScreen(qint64 targetViewId);
    static QCoro::Task<void> centerWindowOnParentByViewId(qint64 targetViewId, qint64 parentViewId);
    static QCoro::Task<void> bindChildWindowToParentByViewId(qint64 childViewId, qint64 parentViewId);
    static QCoro::Task<void> configureWindowChromeByViewId(qint64 targetViewId, WindowFrameOptions options);
    static QCoro::Task<void> prepareNextWindowChrome(WindowFrameOptions options);
    static QCoro::Task<void> prepareNextWindowSpawnOnCurrentScreen();
    static QCoro::Task<void> prepareNextWindowSpawnOnParentByViewId(qint64 parentViewId);

    static QCoro::Task<void> callVoid(QString method, QVariantMap arguments = {});
    static QCoro::Task<bool> callBool(QString method, QVariantMap arguments = {});
};

// Focusing the main window.
class WindowFocusService
{
public:
    static QCoro::Task<void> focusCurrentWindow();
};

} // namespace morvi
