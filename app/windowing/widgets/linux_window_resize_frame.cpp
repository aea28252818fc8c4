/*
 * Leaves a thin strip free around its child in frameless, resizable windows and turns presses
 * there into a window resize. The layout margins create the strip: where the child does not reach,
 * the mouse events arrive at the frame itself. An event filter on the top-level window keeps the
 * margins in step with its state.
 */
#include "windowing/widgets/linux_window_resize_frame.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>

#include "windowing/widgets/window_manager_fallback.h"

namespace morvi {

LinuxWindowResizeFrame::LinuxWindowResizeFrame(bool enabled, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_enabled(enabled)
    , m_child(child)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    // Without tracking, moves arrive just while a button is held, and the cursor would not change
    // on hover.
    setMouseTracking(enabled);
}

bool LinuxWindowResizeFrame::enabledOnThisPlatform()
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

bool LinuxWindowResizeFrame::bordersActive() const
{
    if (!m_enabled)
        return false;
    const QWidget* w = window();
    // A frame that is itself the top-level window has no window around it to resize.
    if (w == this || !w->windowFlags().testFlag(Qt::FramelessWindowHint))
        return false;
    // Equal minimum and maximum sizes mean a fixed window. Maximised and full-screen windows get
    // no border either, so their content reaches the screen edge.
    return w->minimumSize() != w->maximumSize() && !WindowManagerFallback::isMaximized(w) && !w->isFullScreen();
}

void LinuxWindowResizeFrame::updateMargins()
{
    const int m = bordersActive() ? kBorder : 0;
    layout()->setContentsMargins(m, m, m, m);
}

bool LinuxWindowResizeFrame::event(QEvent* e)
{
    if (e->type() == QEvent::Show || e->type() == QEvent::ParentChange || e->type() == QEvent::Resize) {
        // The window's state changes (maximised, restored) reach the window, not this frame.
        QWidget* w = window();
        // The frame may be moved to another window, so the filter follows it: it leaves the old
        // window, if that still exists, and joins the new one.
        if (w != m_watched) {
            if (m_watched)
                m_watched->removeEventFilter(this);
            m_watched = w != this ? w : nullptr;
            if (m_watched)
                m_watched->installEventFilter(this);
        }
        updateMargins();
    }
    return QWidget::event(e);
}

bool LinuxWindowResizeFrame::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_watched && (e->type() == QEvent::WindowStateChange || e->type() == QEvent::Resize))
        updateMargins();
    return QWidget::eventFilter(watched, e);
}

// With a width of 800 and a border of 4, x from 0 to 3 is the left edge and x from 796 to 799 the
// right. Near a corner two edges combine: (799, 2) gives right and top.
Qt::Edges LinuxWindowResizeFrame::edgesAt(QPoint p) const
{
    Qt::Edges edges;
    if (!bordersActive())
        return edges;
    if (p.x() < kBorder)
        edges |= Qt::LeftEdge;
    if (p.x() >= width() - kBorder)
        edges |= Qt::RightEdge;
    if (p.y() < kBorder)
        edges |= Qt::TopEdge;
    if (p.y() >= height() - kBorder)
        edges |= Qt::BottomEdge;
    return edges;
}

void LinuxWindowResizeFrame::mousePressEvent(QMouseEvent* e)
{
    const Qt::Edges edges = edgesAt(e->position().toPoint());
    if (edges && e->button() == Qt::LeftButton) {
        // The press ends here and is not passed to the base class, as the resize takes over the
        // pointer.
        WindowManagerFallback::startResize(window(), edges, e->globalPosition());
        return;
    }
    QWidget::mousePressEvent(e);
}

void LinuxWindowResizeFrame::mouseMoveEvent(QMouseEvent* e)
{
    const Qt::Edges edges = edgesAt(e->position().toPoint());
    // Corners are tested before single edges; in the other order the single-edge tests would catch
    // them and the diagonal cursors would never show.
    if ((edges & (Qt::LeftEdge | Qt::TopEdge)) == (Qt::LeftEdge | Qt::TopEdge)
        || (edges & (Qt::RightEdge | Qt::BottomEdge)) == (Qt::RightEdge | Qt::BottomEdge))
        setCursor(Qt::SizeFDiagCursor);
    else if ((edges & (Qt::RightEdge | Qt::TopEdge)) == (Qt::RightEdge | Qt::TopEdge)
             || (edges & (Qt::LeftEdge | Qt::BottomEdge)) == (Qt::LeftEdge | Qt::BottomEdge))
        setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        setCursor(Qt::SizeHorCursor);
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(e);
}

void LinuxWindowResizeFrame::paintEvent(QPaintEvent*)
{
    if (!bordersActive())
        return;
    QPainter p(this);
    // The strip takes the child's window colour, so it looks like part of the content.
    const QColor bg = m_child ? m_child->palette().color(QPalette::Window) : QColor(0xFF262626);
    p.fillRect(rect(), bg);
}

} // namespace morvi
