/*
 * Carries out moving, resizing, maximising and minimising for a top-level window, by the window
 * manager where it can and by direct geometry changes where it can't. Maximise and minimise choose
 * the way by windowManagerRuns(), while a move or resize first asks the native window and starts a
 * PointerFollow when that refuses. What was done here without a window manager is noted in dynamic
 * properties on the window itself, so isMaximized(), restore() and showAgain() read from the
 * window which way back applies.
 */
#include "windowing/widgets/window_manager_fallback.h"

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#if defined(MORVI_HAS_XCB) && QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <cstdlib>
#endif

namespace morvi::WindowManagerFallback {

namespace {

constexpr const char* kOwnMaximized = "morviOwnMaximized";
// Meaningful only while the own-maximised flag is true: restore() clears the flag but leaves the
// old rectangle behind.
constexpr const char* kNormalGeometry = "morviNormalGeometry";
constexpr const char* kOwnMinimized = "morviOwnMinimized";

// Hands each pointer position to `follow` while the button that started the gesture is held.
class PointerFollow final : public QObject
{
public:
    using Follow = std::function<void(QWidget* window, QPointF global)>;

    // Must be created with new: it has no parent and ends itself with deleteLater(). The filter
    // sits on the application because the pointer can be over any widget during the gesture.
    PointerFollow(QWidget* window, Follow follow)
        : m_window(window)
        , m_follow(std::move(follow))
    {
        qApp->installEventFilter(this);
        // Where the pointer is now: the moves that started the gesture may have been merged into one.
        if (QGuiApplication::mouseButtons() & Qt::LeftButton)
            m_follow(window, QCursor::pos());
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The window died during the gesture. Deleting this object also takes its filter off the
        // application.
        if (!m_window) {
            deleteLater();
            return false;
        }
        if (event->type() == QEvent::MouseMove) {
            auto* e = static_cast<QMouseEvent*>(event);
            // The release may have gone elsewhere, so a move without the left button ends the
            // gesture too.
            if (!(e->buttons() & Qt::LeftButton)) {
                finish();
                return false;
            }
            m_follow(m_window, e->globalPosition());
        } else if (event->type() == QEvent::MouseButtonRelease) {
            finish();
        }
        return false;
    }

private:
    void finish()
    {
        // Deletion waits for the event loop; without this, moves arriving before it would still
        // shift the window.
        qApp->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> m_window;
    Follow m_follow;
};

// The window's geometry with its pressed edges moved by the pointer's travel, within its size limits.
QRect resizedGeometry(const QWidget* window, const QRect& origin, Qt::Edges edges, QPoint d)
{
    // QRect's right() is left + width - 1, hence the ones below. With left 100, right 499 and a
    // minimum width of 200, dragging the left edge by 250 gives 350, clamped to 499 + 1 - 200 =
    // 300: exactly 200 wide, and the right edge has not moved.
    const QSize least = window->minimumSize().expandedTo(QSize(1, 1));
    const QSize most = window->maximumSize();
    int left = origin.left(), top = origin.top(), right = origin.right(), bottom = origin.bottom();
    if (edges & Qt::LeftEdge)
        left = std::clamp(left + d.x(), right + 1 - most.width(), right + 1 - least.width());
    if (edges & Qt::RightEdge)
        right = std::clamp(right + d.x(), left - 1 + least.width(), left - 1 + most.width());
    if (edges & Qt::TopEdge)
        top = std::clamp(top + d.y(), bottom + 1 - most.height(), bottom + 1 - least.height());
    if (edges & Qt::BottomEdge)
        bottom = std::clamp(bottom + d.y(), top - 1 + least.height(), top - 1 + most.height());
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QRect availableArea(const QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

bool windowManagerRuns()
{
#if defined(MORVI_HAS_XCB) && QT_CONFIG(xcb)
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    // Without a connection to ask, a window manager is assumed, as on the other platforms.
    if (!c)
        return true;
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    static constexpr char kName[] = "_NET_SUPPORTING_WM_CHECK";
    // The 1 asks for the atom only if it already exists. If no client has ever named it, the reply
    // is XCB_ATOM_NONE and no window manager can have set the property.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof(kName) - 1, kName), nullptr);
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        std::free(atom);
        return false;
    }
    xcb_get_property_reply_t* prop = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    // A property that isn't set still gets a reply, with a value length of 0.
    const bool runs = prop && xcb_get_property_value_length(prop) > 0;
    std::free(prop);
    std::free(atom);
    return runs;
#else
    return true;
#endif
}

bool isMaximized(const QWidget* window)
{
    if (window->property(kOwnMaximized).toBool())
        return true;
    return windowManagerRuns() && window->isMaximized();
}

void maximize(QWidget* window)
{
    if (windowManagerRuns()) {
        window->showMaximized();
        return;
    }
    // A second call would save the filled area as the normal geometry, and restore() would then
    // change nothing.
    if (window->property(kOwnMaximized).toBool())
        return;
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return;
    window->setProperty(kNormalGeometry, window->geometry());
    // Set before the geometry changes, since setGeometry() can deliver a resize at once and a
    // handler that asks isMaximized() then gets the new state. restore() keeps the same order.
    window->setProperty(kOwnMaximized, true);
    window->setGeometry(area);
}

void restore(QWidget* window)
{
    if (window->property(kOwnMaximized).toBool()) {
        window->setProperty(kOwnMaximized, false);
        window->setGeometry(window->property(kNormalGeometry).toRect());
        return;
    }
    window->showNormal();
}

void minimize(QWidget* window)
{
    if (windowManagerRuns()) {
        window->showMinimized();
        return;
    }
    // No one to give the window back: it is unmapped until the app activates it again.
    window->setProperty(kOwnMinimized, true);
    window->hide();
}

void showAgain(QWidget* window)
{
    if (window->property(kOwnMinimized).toBool()) {
        window->setProperty(kOwnMinimized, false);
        window->show();
    } else if (window->isMinimized()) {
        window->showNormal();
    } else if (!window->isVisible()) {
        window->show();
    }
}

void startMove(QWidget* window, QPointF globalPress)
{
    // Moving it would leave the flag true on a window that no longer fills the area.
    if (window->property(kOwnMaximized).toBool())
        return;
    if (QWindow* handle = window->windowHandle(); handle && handle->startSystemMove())
        return;
    const QPoint origin = window->pos();
    // Each position is counted from the press, not from the last move, so merged moves and
    // rounding add no drift. Window at 300, press at 500, pointer at 530: the window goes to 330.
    new PointerFollow(window, [origin, globalPress](QWidget* w, QPointF global) {
        w->move(origin + (global - globalPress).toPoint());
    });
}

void startResize(QWidget* window, Qt::Edges edges, QPointF globalPress)
{
    if (!edges || window->property(kOwnMaximized).toBool())
        return;
    if (QWindow* handle = window->windowHandle(); handle && handle->startSystemResize(edges))
        return;
    const QRect origin = window->geometry();
    new PointerFollow(window, [origin, edges, globalPress](QWidget* w, QPointF global) {
        const QRect next = resizedGeometry(w, origin, edges, (global - globalPress).toPoint());
        // Once a size limit is reached the pointer can travel on without changing the rectangle.
        if (next != w->geometry())
            w->setGeometry(next);
    });
}

} // namespace morvi::WindowManagerFallback
