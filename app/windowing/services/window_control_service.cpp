/*
 * Turns window operations into named calls with an argument map and sends them through one
 * process-wide channel pointer. The operation methods build the map and end in callVoid or
 * callBool, which look up the channel when they are called, await the reply and translate its
 * status. With no channel installed, a fallback object answers notImplemented, so void operations
 * finish quietly and boolean queries give false. toggleWindowMaximized is the one method that
 * awaits two calls in a row, a query and then the opposite operation.
 */
#include "windowing/services/window_control_service.h"

#include <cmath>

namespace morvi {

namespace {

class NullWindowControlChannel final : public WindowControlChannel
{
public:
    QCoro::Task<ChannelReply> invoke(QString, QVariantMap) override { co_return ChannelReply::notImplemented(); }
};

NullWindowControlChannel g_nullChannel;
// The installer must keep the object alive while it is set here and while calls on it are pending,
// since channel() hands out this raw pointer.
WindowControlChannel* g_channel = nullptr;

// Halves away from zero.
int roundHint(double v)
{
    // The hints travel as whole numbers: 640.5 becomes 641 and 640.4 becomes 640.
    return static_cast<int>(std::lround(v));
}

} // namespace

QVariantMap WindowFrameOptions::toArguments() const
{
    QVariantMap m;
    m.insert(QStringLiteral("fixedSize"), chrome.fixedSize);
    m.insert(QStringLiteral("disableMaximizeButton"), chrome.disableMaximizeButton);
    m.insert(QStringLiteral("showSystemTitleBar"), chrome.showSystemTitleBar);
    // A constant, not taken from chrome, so each options map carries false for this key.
    m.insert(QStringLiteral("darkWindowTitleBar"), false);
    m.insert(QStringLiteral("linuxUseDialogTypeHint"), chrome.linuxUseDialogTypeHint);
    m.insert(QStringLiteral("preferredWidth"), roundHint(preferredSize.width()));
    m.insert(QStringLiteral("preferredHeight"), roundHint(preferredSize.height()));
    // Without a minimum size both keys are left out, which lets a receiver tell "no minimum" from
    // a minimum of 0.
    if (minSize) {
        m.insert(QStringLiteral("minWidth"), roundHint(minSize->width()));
        m.insert(QStringLiteral("minHeight"), roundHint(minSize->height()));
    }
    return m;
}

void WindowControlService::setChannel(WindowControlChannel* channel)
{
    g_channel = channel;
}

WindowControlChannel* WindowControlService::channel()
{
    // The result is never null, so callVoid and callBool can invoke it unchecked.
    return g_channel ? g_channel : &g_nullChannel;
}

// The parameters are taken by value so that they live in the coroutine frame; references to a
// caller's temporaries could dangle once the coroutine suspends.
QCoro::Task<void> WindowControlService::callVoid(QString method, QVariantMap arguments)
{
    const ChannelReply r = co_await channel()->invoke(std::move(method), std::move(arguments));
    // The coroutine stores the exception, so a ChannelError surfaces where the returned task is
    // awaited, not at the call that created it.
    if (r.status == ChannelReply::Status::platformError && r.errorCode != QLatin1String("UNAVAILABLE"))
        throw ChannelError(r.errorCode, r.errorMessage);
}

QCoro::Task<bool> WindowControlService::callBool(QString method, QVariantMap arguments)
{
    const ChannelReply r = co_await channel()->invoke(std::move(method), std::move(arguments));
    if (r.status == ChannelReply::Status::platformError) {
        if (r.errorCode == QLatin1String("UNAVAILABLE"))
            co_return false;
        throw ChannelError(r.errorCode, r.errorMessage);
    }
    // A reply that succeeds without a value also counts as false. Other values go through
    // QVariant's conversion, so the number 1 gives true and the string "false" gives false.
    if (r.status == ChannelReply::Status::notImplemented || !r.value.isValid() || r.value.isNull())
        co_return false;
    co_return r.value.toBool();
}

namespace {
QVariantMap target(qint64 viewId)
{
    return {{QStringLiteral("targetViewId"), viewId}};
}
} // namespace

QCoro::Task<void> WindowControlService::focusCurrentWindow()
{
    // There is no co_await here: callVoid's task is passed on as it is, so its completion and its
    // exception reach the caller directly. The other single-call operations work the same way.
    return callVoid(QStringLiteral("focusCurrentWindow"));
}

QCoro::Task<bool> WindowControlService::isCurrentWindowMaximized()
{
    return callBool(QStringLiteral("isCurrentWindowMaximized"));
}

QCoro::Task<bool> WindowControlService::isWindowMaximizedByViewId(qint64 id)
{
    return callBool(QStringLiteral("isWindowMaximizedByViewId"), target(id));
}

QCoro::Task<bool> WindowControlService::isWindowMaximized(std::optional<qint64> viewId)
{
    return viewId ? isWindowMaximizedByViewId(*viewId) : isCurrentWindowMaximized();
}

QCoro::Task<bool> WindowControlService::toggleWindowMaximized(std::optional<qint64> viewId)
{
    // The state is read once and picks the branch. With view 7 maximised the query gives true,
    // unmaximizeWindowByViewId(7) runs and the result is true. A query that the channel does not
    // support also gives false, so the toggle then asks to maximise.
    const bool wasMaximized = co_await isWindowMaximized(viewId);
    // One named task per branch: GCC 12 mishandles a co_await inside a conditional expression.
    if (wasMaximized && viewId) {
        QCoro::Task<void> op = unmaximizeWindowByViewId(*viewId);
        co_await std::move(op);
    } else if (wasMaximized) {
        QCoro::Task<void> op = unmaximizeCurrentWindow();
        co_await std::move(op);
    } else if (viewId) {
        QCoro::Task<void> op = maximizeWindowByViewId(*viewId);
        co_await std::move(op);
    } else {
        QCoro::Task<void> op = maximizeCurrentWindow();
        co_await std::move(op);
    }
    // The state is not queried again after the operation: true means that a restore was requested,
    // even if the channel did not carry it out.
    co_return wasMaximized;
}

QCoro::Task<void> WindowControlService::maximizeCurrentWindow()
{
    return callVoid(QStringLiteral("maximizeCurrentWindow"));
}

QCoro::Task<void> WindowControlService::maximizeWindowByViewId(qint64 id)
{
    return callVoid(QStringLiteral("maximizeWindowByViewId"), target(id));
}

QCoro::Task<void> WindowControlService::unmaximizeCurrentWindow()
{
    return callVoid(QStringLiteral("unmaximizeCurrentWindow"));
}

QCoro::Task<void> WindowControlService::unmaximizeWindowByViewId(qint64 id)
{
    return callVoid(QStringLiteral("unmaximizeWindowByViewId"), target(id));
}

QCoro::Task<void> WindowControlService::minimizeCurrentWindow()
{
    return callVoid(QStringLiteral("minimizeCurrentWindow"));
}

QCoro::Task<void> WindowControlService::minimizeWindowByViewId(qint64 id)
{
    return callVoid(QStringLiteral("minimizeWindowByViewId"), target(id));
}

QCoro::Task<void> WindowControlService::startCurrentWindowDrag(double x, double y)
{
    return callVoid(QStringLiteral("startCurrentWindowDrag"), {{QStringLiteral("globalX"), x}, {QStringLiteral("globalY"), y}});
}

QCoro::Task<void> WindowControlService::startWindowDragByViewId(qint64 id, double x, double y)
{
    QVariantMap m = target(id);
    m.insert(QStringLiteral("globalX"), x);
    m.insert(QStringLiteral("globalY"), y);
    return callVoid(QStringLiteral("startWindowDragByViewId"), m);
}

QCoro::Task<void> WindowControlService::activateWindowByViewId(qint64 id)
{
    return callVoid(QStringLiteral("activateWindowByViewId"), target(id));
}

QCoro::Task<void> WindowControlService::centerWindowOnCurrentScreen(qint64 id)
{
    return callVoid(QStringLiteral("centerWindowOnCurrentScreen"), target(id));
}

QCoro::Task<void> WindowControlService::centerWindowOnParentByViewId(qint64 id, qint64 parentViewId)
{
    QVariantMap m = target(id);
    m.insert(QStringLiteral("parentViewId"), parentViewId);
    return callVoid(QStringLiteral("centerWindowOnParentByViewId"), m);
}

QCoro::Task<void> WindowControlService::bindChildWindowToParentByViewId(qint64 childViewId, qint64 parentViewId)
{
    // The window being bound goes under childViewId here, not targetViewId, so target() cannot
    // supply the map.
    return callVoid(QStringLiteral("bindChildWindowToParentByViewId"),
                    {{QStringLiteral("childViewId"), childViewId}, {QStringLiteral("parentViewId"), parentViewId}});
}

QCoro::Task<void> WindowControlService::configureWindowChromeByViewId(qint64 id, WindowFrameOptions options)
{
    QVariantMap m = options.toArguments();
    // toArguments() does not write this key, so the insert adds to the options and replaces none
    // of them.
    m.insert(QStringLiteral("targetViewId"), id);
    return callVoid(QStringLiteral("configureWindowChromeByViewId"), m);
}

QCoro::Task<void> WindowControlService::prepareNextWindowChrome(WindowFrameOptions options)
{
    // The same option map as in configureWindowChromeByViewId, but without targetViewId: nothing
    // in the message ties it to an existing window.
    return callVoid(QStringLiteral("prepareNextWindowChrome"), options.toArguments());
}

QCoro::Task<void> WindowControlService::prepareNextWindowSpawnOnCurrentScreen()
{
    return callVoid(QStringLiteral("prepareNextWindowSpawnOnCurrentScreen"));
}

QCoro::Task<void> WindowControlService::prepareNextWindowSpawnOnParentByViewId(qint64 parentViewId)
{
    return callVoid(QStringLiteral("prepareNextWindowSpawnOnParentByViewId"),
                    {{QStringLiteral("parentViewId"), parentViewId}});
}

QCoro::Task<void> WindowFocusService::focusCurrentWindow()
{
    return WindowControlService::focusCurrentWindow();
}

} // namespace morvi
