#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QSizeF>
#include <QString>

namespace morvi {

// One view of the process: a top-level window and the id the toolkit gave it.
struct PlatformView
{
    qint64 viewId = 0;
    QSizeF physicalSize;  // device pixels
};

// Size constraints of a native window's content, logical pixels.
struct WindowSizeConstraints
{
    double minWidth = 0;
    double minHeight = 0;
    double maxWidth = std::numeric_limits<double>::infinity();
    double maxHeight = std::numeric_limits<double>::infinity();
    bool operator==(const WindowSizeConstraints&) const = default;
    static WindowSizeConstraints tight(QSizeF s) { return {s.width(), s.height(), s.width(), s.height()}; }
};

struct NativeWindowSpec
{
    QSizeF preferredSize;
    std::optional<WindowSizeConstraints> constraints;
    QString title;
    // Absent: do not pass the option at all.
    std::optional<bool> decorated;
    // A dialog kept above the window it opened over (named to the window manager as its transient parent).
    // Other dialogs are not tied to it: a window raised over them shows its own warnings uncovered.
    bool keepAboveParent = false;
};

// Told when the system asks to close the window and when it has been destroyed.
struct NativeWindowDelegate
{
    std::function<void()> onCloseRequested;
    std::function<void()> onDestroyed;
};

// One native top-level window created by the toolkit.
class NativeWindowController
{
public:
    virtual ~NativeWindowController() = default;
    virtual qint64 viewId() const = 0;
    virtual QSizeF contentSize() const = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual void setSize(QSizeF size) = 0;
    virtual void setConstraints(const WindowSizeConstraints& constraints) = 0;
    virtual void activate() = 0;
    // Asks for destruction; the delegate's onDestroyed follows when it is done.
    virtual void destroy() = 0;
    virtual bool isDestroyed() const = 0;
};

// The multi-window facility of the UI toolkit. Creating a window may throw
// (std::exception); a toolkit without the "decorated" option says so in the text.
class PlatformWindowToolkit : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::unique_ptr<NativeWindowController> createRegularWindow(const NativeWindowSpec& spec,
                                                                        NativeWindowDelegate delegate)
        = 0;
    virtual std::unique_ptr<NativeWindowController> createDialogWindow(const NativeWindowSpec& spec,
                                                                       NativeWindowDelegate delegate)
        = 0;
    // Current views in the toolkit's order.
    virtual std::vector<PlatformView> views() const = 0;
    // The view the process started with (the main window), when there is one.
    virtual std::optional<qint64> implicitViewId() const = 0;

signals:
    // Views appeared, went away or changed size.
    void viewsChanged();
};

} // namespace morvi
