/*
 * Implements the window toolkit with plain Qt widgets, and a control channel that maps method
 * names onto operations on those windows. Creating a window yields a top-level view, recorded
 * under its id, and a controller that refers to it weakly. Options prepared through the channel
 * are kept until the next window is created, which consumes them. Closing is split in two: the
 * user's close is passed on as a request, and the view goes away once its controller destroys it.
 * Listeners hear viewsChanged when windows appear, are resized or are gone.
 */
#include "windowing/widgets/qt_window_toolkit.h"

#include <cmath>

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "common/i18n/translation.h"
#include "windowing/widgets/window_manager_fallback.h"

namespace morvi {

namespace {

// Rounds and limits to Qt's widget size range: 640.6 gives 641 and -5 gives 0. Infinity and NaN
// give the fallback, so an unbounded maximum becomes QWIDGETSIZE_MAX, Qt's value for no limit.
int toInt(double v, int fallback)
{
    if (!std::isfinite(v))
        return fallback;
    return static_cast<int>(std::lround(std::clamp(v, 0.0, double(QWIDGETSIZE_MAX))));
}

// Refers to the view through a QPointer, so calls made after the view is gone do nothing. The id
// is stored separately and can still be read then.
class QtNativeWindow final : public NativeWindowController
{
public:
    explicit QtNativeWindow(AppWindowView* view)
        : m_view(view)
        , m_viewId(view->viewId())
    {
    }
    qint64 viewId() const override { return m_viewId; }
    QSizeF contentSize() const override { return m_view ? QSizeF(m_view->size()) : QSizeF(); }
    void setTitle(const QString& title) override
    {
        if (m_view)
            m_view->setTitleText(title);
    }
    void setSize(QSizeF size) override
    {
        // A dimension that is not finite keeps its current value.
        if (m_view)
            m_view->resize(toInt(size.width(), m_view->width()), toInt(size.height(), m_view->height()));
    }
    void setConstraints(const WindowSizeConstraints& c) override
    {
        if (!m_view)
            return;
        m_view->setMinimumSize(toInt(c.minWidth, 0), toInt(c.minHeight, 0));
        m_view->setMaximumSize(toInt(c.maxWidth, QWIDGETSIZE_MAX), toInt(c.maxHeight, QWIDGETSIZE_MAX));
    }
    void activate() override
    {
        if (!m_view)
            return;
        // Raising has no visible effect on a hidden window, so it is shown first.
        if (!m_view->isVisible())
            m_view->show();
        m_view->raise();
        m_view->activateWindow();
    }
    void destroy() override
    {
        // The flag makes a second call harmless and lets closeEvent accept instead of asking
        // again. Deletion waits for the event loop, so destroy() may be called from one of the
        // view's own handlers; isDestroyed() reports true from here on.
        if (!m_view || m_view->destroying)
            return;
        m_view->destroying = true;
        m_view->hide();
        m_view->deleteLater();
    }
    bool isDestroyed() const override { return !m_view || m_view->destroying; }

private:
    QPointer<AppWindowView> m_view;
    qint64 m_viewId;
};

// For an area of 1920 by 1080 at the origin, QRect's centre is (959, 539); a size of 800 by 600
// then starts at (559, 239).
QRect centred(const QRect& area, const QSize& size)
{
    return QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size);
}

QScreen* currentScreen()
{
    // Prefers the screen under the pointer; screenAt finds none when the position lies outside all
    // screens.
    if (QScreen* s = QGuiApplication::screenAt(QCursor::pos()))
        return s;
    return QGuiApplication::primaryScreen();
}

} // namespace

AppWindowView::AppWindowView(qint64 viewId, bool dialog)
    : QWidget(nullptr, dialog ? Qt::Dialog : Qt::Window)
    , m_viewId(viewId)
{
    // Closing hides the view at most; deletion is left to the controller's destroy().
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(QStringLiteral("app_window_view_%1").arg(viewId));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xFF262626));
    setPalette(pal);
    setAutoFillBackground(true);
}

// Takes over the new content and disposes of the old. Passing the current content again changes
// nothing.
void AppWindowView::setContent(QWidget* content)
{
    if (m_content == content)
        return;
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        // Deferred, because the replacement may be triggered from a handler inside the old
        // content.
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        content->setParent(this);
        layout()->addWidget(content);
        content->show();
    }
}

void AppWindowView::setTitleText(const QString& title)
{
    // The untranslated text is kept, since it serves as the lookup key each time the language
    // changes.
    m_titleText = title;
    applyTitle();
}

void AppWindowView::applyTitle()
{
    // A text without a translation is shown as it is.
    setWindowTitle(TranslationHost::current().find(m_titleText).value_or(m_titleText));
}

void AppWindowView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        applyTitle();
    QWidget::changeEvent(event);
}

void AppWindowView::closeEvent(QCloseEvent* event)
{
    // Whoever holds the callback decides whether the window closes. The event is ignored before
    // the callback runs, so the window stays open unless that code destroys it. Without a
    // callback, or during destruction, the close goes through.
    if (!destroying && onCloseRequested) {
        event->ignore();
        onCloseRequested();
        return;
    }
    event->accept();
}

QtWindowToolkit::QtWindowToolkit(QWidget* mainWindow, QObject* parent)
    : PlatformWindowToolkit(parent)
{
    if (mainWindow)
        adoptMainWindow(mainWindow);
}

QtWindowToolkit::~QtWindowToolkit()
{
    // Windows still open are not deleted here. Their destroyed connections use this object as
    // context and end with it, so the map is not touched afterwards.
    for (auto& [id, w] : m_windows)
        if (w)
            w->removeEventFilter(this);
    if (m_main)
        m_main->removeEventFilter(this);
}

void QtWindowToolkit::adoptMainWindow(QWidget* mainWindow)
{
    // The previous main window must stop reporting its events here. Passing nullptr leaves the
    // toolkit without an implicit view.
    if (m_main)
        m_main->removeEventFilter(this);
    m_main = mainWindow;
    if (mainWindow)
        mainWindow->installEventFilter(this);
    emit viewsChanged();
}

std::unique_ptr<NativeWindowController> QtWindowToolkit::createRegularWindow(const NativeWindowSpec& spec,
                                                                             NativeWindowDelegate delegate)
{
    return create(spec, std::move(delegate), false);
}

std::unique_ptr<NativeWindowController> QtWindowToolkit::createDialogWindow(const NativeWindowSpec& spec,
                                                                            NativeWindowDelegate delegate)
{
    return create(spec, std::move(delegate), true);
}

// The order matters: flags and limits first, then size, then position, which depends on the size.
// Registration and the transient link follow, and the view is shown last.
std::unique_ptr<NativeWindowController> QtWindowToolkit::create(const NativeWindowSpec& spec,
                                                                NativeWindowDelegate delegate, bool dialog)
{
    const qint64 viewId = m_nextViewId++;
    auto* view = new AppWindowView(viewId, dialog);
    view->setTitleText(spec.title);
    if (spec.decorated && !*spec.decorated)
        view->setWindowFlag(Qt::FramelessWindowHint, true);
    // Used for this window alone, then cleared. These options decide about the frame after
    // spec.decorated did: without a showSystemTitleBar entry the system title bar counts as
    // wanted, and the frameless flag is removed again.
    if (m_nextChrome) {
        applyFrameOptions(view, *m_nextChrome, dialog);
        m_nextChrome.reset();
    }
    // Comes after the chrome options, so these limits replace a fixed or minimum size set there.
    if (spec.constraints) {
        const auto& c = *spec.constraints;
        view->setMinimumSize(toInt(c.minWidth, 0), toInt(c.minHeight, 0));
        view->setMaximumSize(toInt(c.maxWidth, QWIDGETSIZE_MAX), toInt(c.maxHeight, QWIDGETSIZE_MAX));
    }
    // resize() keeps within the limits set above; 1024 by 768 stands in for dimensions that are
    // not finite.
    view->resize(toInt(spec.preferredSize.width(), 1024), toInt(spec.preferredSize.height(), 768));

    QRect area;
    QWidget* spawnParent = nullptr;
    // A negative id, or a parent that has closed since it was prepared, leaves the area null, and
    // the window is centred on the current screen instead.
    if (m_nextSpawnParent && *m_nextSpawnParent >= 0) {
        if ((spawnParent = widgetForView(*m_nextSpawnParent)))
            area = spawnParent->frameGeometry();
    }
    if (area.isNull())
        if (QScreen* s = currentScreen())
            area = s->availableGeometry();
    // Cleared whether used or not, so the choice does not carry over to the following window.
    m_nextSpawnParent.reset();
    if (!area.isNull())
        view->move(centred(area, view->size()).topLeft());

    view->onCloseRequested = delegate.onCloseRequested;
    auto onDestroyed = delegate.onDestroyed;
    connect(view, &QObject::destroyed, this, [this, viewId, onDestroyed] {
        // Erased before the callback and the signal, so that code reacting to either no longer
        // finds the view in the toolkit.
        m_windows.erase(viewId);
        if (onDestroyed)
            onDestroyed();
        emit viewsChanged();
    });
    // Recorded before show(), because the Show event already emits viewsChanged through the filter
    // and listeners must find the new view by then.
    m_windows[viewId] = view;
    view->installEventFilter(this);
    // A dialog kept above its parent names it before it is mapped: a window manager reads the transient link
    // only then, and keeps the dialog above its parent from the start.
    if (dialog && spec.keepAboveParent && spawnParent && spawnParent->windowHandle()) {
        // Forces the native window into existence; before that windowHandle() is null and there is
        // nothing to link.
        view->createWinId();
        if (QWindow* handle = view->windowHandle())
            handle->setTransientParent(spawnParent->windowHandle());
    }
    view->show();
    emit viewsChanged();
    return std::make_unique<QtNativeWindow>(view);
}

std::vector<PlatformView> QtWindowToolkit::views() const
{
    std::vector<PlatformView> out;
    auto add = [&](qint64 id, const QWidget* w) {
        // Sizes are reported in device pixels: a widget of 800 by 600 at a ratio of 1.5 gives 1200
        // by 900.
        const double dpr = w->devicePixelRatioF();
        out.push_back({id, QSizeF(w->width() * dpr, w->height() * dpr)});
    };
    if (m_main)
        add(kImplicitViewId, m_main);
    for (const auto& [id, w] : m_windows)
        if (w)
            add(id, w);
    return out;
}

std::optional<qint64> QtWindowToolkit::implicitViewId() const
{
    if (m_main)
        return kImplicitViewId;
    return std::nullopt;
}

// Covers the main window as well, unlike windowView(), which knows just the windows created here
// and gives nullptr for other ids.
QWidget* QtWindowToolkit::widgetForView(qint64 viewId) const
{
    if (viewId == kImplicitViewId)
        return m_main;
    return windowView(viewId);
}

AppWindowView* QtWindowToolkit::windowView(qint64 viewId) const
{
    auto it = m_windows.find(viewId);
    return it == m_windows.end() ? nullptr : it->second.data();
}

bool QtWindowToolkit::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Show:
        // Observes without consuming: the event still goes on to the base class and the window.
        if (watched->isWidgetType())
            emit viewsChanged();
        break;
    default:
        break;
    }
    return PlatformWindowToolkit::eventFilter(watched, event);
}

void QtWindowToolkit::applyFrameOptions(QWidget* window, const QVariantMap& o, bool dialog)
{
    // Noted beforehand, as setWindowFlags hides a visible window and it has to be shown again.
    const bool visible = window->isVisible();
    Qt::WindowFlags flags = window->windowFlags();
    const bool linuxDialog = o.value(QStringLiteral("linuxUseDialogTypeHint")).toBool();
#ifdef Q_OS_LINUX
    const bool asDialog = dialog || linuxDialog;
#else
    Q_UNUSED(linuxDialog);
    const bool asDialog = dialog;
#endif
    // The type is a bit field in which Qt::Dialog contains the bit of Qt::Window, so the old type
    // must be cleared; setting Window on top of Dialog would leave a dialog.
    flags &= ~Qt::WindowType_Mask;
    flags |= asDialog ? Qt::Dialog : Qt::Window;
    // A missing option means the default: system title bar shown, size not fixed.
    const bool frameless = !o.value(QStringLiteral("showSystemTitleBar"), true).toBool();
    const bool fixed = o.value(QStringLiteral("fixedSize")).toBool();
    const bool noMax = fixed || o.value(QStringLiteral("disableMaximizeButton")).toBool();
    constexpr Qt::WindowFlags kFrameHints = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint | Qt::WindowFullscreenButtonHint;
    flags &= ~kFrameHints;
    if (frameless) {
        // Qt drops FramelessWindowHint again when customised buttons come with it: the frameless window's
        // buttons are the app's own.
        flags |= Qt::FramelessWindowHint;
    } else {
        flags &= ~Qt::FramelessWindowHint;
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
        // disableMaximizeButton alone removes the maximise button; fixedSize removes the minimise
        // button too.
        flags.setFlag(Qt::WindowMaximizeButtonHint, !noMax);
        flags.setFlag(Qt::WindowMinimizeButtonHint, !fixed);
    }
    // Qt adds hints of its own to the flags it is given; only a change of what was asked for re-applies them
    // (which re-creates a shown native window).
    const Qt::WindowFlags asked = Qt::WindowType_Mask | Qt::FramelessWindowHint
        | (frameless ? Qt::WindowFlags() : Qt::CustomizeWindowHint | Qt::WindowMinMaxButtonsHint);
    if ((flags & asked) != (window->windowFlags() & asked)) {
        window->setWindowFlags(flags);
        if (visible)
            window->show();
    }
    // A missing dimension falls back to the current one. With fixedSize and a preferredWidth of
    // 480, a window of 640 by 360 is fixed at 480 by 360.
    const int pw = o.value(QStringLiteral("preferredWidth"), window->width()).toInt();
    const int ph = o.value(QStringLiteral("preferredHeight"), window->height()).toInt();
    if (fixed && pw > 0 && ph > 0) {
        window->setFixedSize(pw, ph);
    } else if (o.contains(QStringLiteral("minWidth"))) {
        // An absent minHeight reads as 0, which sets no lower limit.
        window->setMinimumSize(o.value(QStringLiteral("minWidth")).toInt(), o.value(QStringLiteral("minHeight")).toInt());
    }
}

// ---- channel ----

QtWindowControlChannel::QtWindowControlChannel(QtWindowToolkit& toolkit)
    : m_toolkit(&toolkit)
{
}

QCoro::Task<ChannelReply> QtWindowControlChannel::invoke(QString method, QVariantMap arguments)
{
    // The work is done synchronously; the coroutine merely supplies the reply in the form the
    // channel interface expects.
    co_return call(method, arguments);
}

ChannelReply QtWindowControlChannel::call(const QString& method, const QVariantMap& a)
{
    if (!m_toolkit)
        return ChannelReply::notImplemented();
    // An absent key and an id without a window both give nullptr, so callers need a single test.
    auto view = [&](const char* key) -> QWidget* {
        return a.contains(QLatin1String(key)) ? m_toolkit->widgetForView(a.value(QLatin1String(key)).toLongLong())
                                              : nullptr;
    };
    auto gone = [] { return ChannelReply::error(QStringLiteral("UNAVAILABLE"), QStringLiteral("window is gone")); };
    // The name selects the target: "focusCurrentWindow" acts on the main window, while
    // "centerWindowOnCurrentScreen" does not contain "CurrentWindow" and needs targetViewId.
    const bool current = method.contains(QLatin1String("CurrentWindow"));
    QWidget* target = current ? m_toolkit->mainWindow() : view("targetViewId");

    // The prepare calls concern a window that does not exist yet, so they are handled before a
    // target is required.
    if (method == QLatin1String("prepareNextWindowChrome")) {
        m_toolkit->prepareNextChrome(a);
        return ChannelReply::ok();
    }
    if (method == QLatin1String("prepareNextWindowSpawnOnCurrentScreen")) {
        m_toolkit->prepareNextSpawnOnCurrentScreen();
        return ChannelReply::ok();
    }
    if (method == QLatin1String("prepareNextWindowSpawnOnParentByViewId")) {
        // Checked now so that the caller learns of a missing parent at once; create() looks it up
        // again, as it may close in between.
        if (!view("parentViewId"))
            return gone();
        m_toolkit->prepareNextSpawnOnParent(a.value(QStringLiteral("parentViewId")).toLongLong());
        return ChannelReply::ok();
    }
    if (method == QLatin1String("bindChildWindowToParentByViewId")) {
        QWidget* child = view("childViewId");
        QWidget* parent = view("parentViewId");
        if (!child || !parent)
            return gone();
        if (QWindow* cw = child->windowHandle())
            cw->setTransientParent(parent->windowHandle());
        return ChannelReply::ok();
    }
    if (method == QLatin1String("isCurrentWindowMaximized") || method == QLatin1String("isWindowMaximizedByViewId"))
        return target ? ChannelReply::ok(WindowManagerFallback::isMaximized(target)) : gone();

    // Everything below acts on the target. A call without one is answered with the error, even if
    // its name is unknown.
    if (!target)
        return gone();
    if (method == QLatin1String("focusCurrentWindow") || method == QLatin1String("activateWindowByViewId")) {
        WindowManagerFallback::showAgain(target);
        target->raise();
        target->activateWindow();
    } else if (method.startsWith(QLatin1String("maximize"))) {
        // Matching the prefix serves any name beginning this way. "unmaximize" begins differently
        // and reaches its own branch.
        WindowManagerFallback::maximize(target);
    } else if (method.startsWith(QLatin1String("unmaximize"))) {
        WindowManagerFallback::restore(target);
    } else if (method.startsWith(QLatin1String("minimize"))) {
        WindowManagerFallback::minimize(target);
    } else if (method == QLatin1String("startCurrentWindowDrag") || method == QLatin1String("startWindowDragByViewId")) {
        WindowManagerFallback::startMove(target, QPointF(a.value(QStringLiteral("globalX")).toDouble(),
                                                         a.value(QStringLiteral("globalY")).toDouble()));
    } else if (method == QLatin1String("centerWindowOnCurrentScreen")) {
        // The window's own screen comes first; the one under the pointer is the fallback.
        QScreen* s = target->screen() ? target->screen() : currentScreen();
        if (s)
            target->move(centred(s->availableGeometry(), target->frameGeometry().size()).topLeft());
    } else if (method == QLatin1String("centerWindowOnParentByViewId")) {
        QWidget* parent = view("parentViewId");
        if (!parent)
            return gone();
        // Uses the frame geometry of both windows, so title bars and borders count towards the
        // centring.
        target->move(centred(parent->frameGeometry(), target->frameGeometry().size()).topLeft());
    } else if (method == QLatin1String("configureWindowChromeByViewId")) {
        // Passing the present type keeps a dialog a dialog when its chrome is configured again.
        QtWindowToolkit::applyFrameOptions(target, a, target->windowType() == Qt::Dialog);
    } else {
        return ChannelReply::notImplemented();
    }
    return ChannelReply::ok();
}

} // namespace morvi
