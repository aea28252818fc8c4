#include "windowing/widgets/window_edge_resizer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "windowing/widgets/window_manager_fallback.h"

namespace morvi {

WindowEdgeResizer::WindowEdgeResizer(QWidget* window)
    : QObject(window)
    , m_window(window)
{
    qApp->installEventFilter(this);
}

WindowEdgeResizer* WindowEdgeResizer::attach(QWidget* window)
{
    return new WindowEdgeResizer(window);
}

Qt::Edges WindowEdgeResizer::edgesAt(QPointF global) const
{
    Qt::Edges edges;
    QWidget* w = m_window;
    if (!w || !w->isVisible() || w->isFullScreen() || WindowManagerFallback::isMaximized(w)
        || w->minimumSize() == w->maximumSize())
        return edges;
    const QPointF p = global - QPointF(w->geometry().topLeft());
    if (p.x() < 0 || p.y() < 0 || p.x() >= w->width() || p.y() >= w->height())
        return edges;
    if (p.x() < kBorder)
        edges |= Qt::LeftEdge;
    if (p.x() >= w->width() - kBorder)
        edges |= Qt::RightEdge;
    if (p.y() < kBorder)
        edges |= Qt::TopEdge;
    if (p.y() >= w->height() - kBorder)
        edges |= Qt::BottomEdge;
    return edges;
}

void WindowEdgeResizer::showCursorFor(Qt::Edges edges)
{
    if (edges == m_cursorEdges)
        return;
    if (m_cursorEdges)
        QApplication::restoreOverrideCursor();
    m_cursorEdges = edges;
    if (!edges)
        return;
    const bool lt = (edges & Qt::LeftEdge) && (edges & Qt::TopEdge);
    const bool rb = (edges & Qt::RightEdge) && (edges & Qt::BottomEdge);
    const bool rt = (edges & Qt::RightEdge) && (edges & Qt::TopEdge);
    const bool lb = (edges & Qt::LeftEdge) && (edges & Qt::BottomEdge);
    Qt::CursorShape shape = Qt::SizeVerCursor;
    if (lt || rb)
        shape = Qt::SizeFDiagCursor;
    else if (rt || lb)
        shape = Qt::SizeBDiagCursor;
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        shape = Qt::SizeHorCursor;
    QApplication::setOverrideCursor(shape);
}

bool WindowEdgeResizer::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Leave && watched == m_window) {
        showCursorFor({});
        return false;
    }
    if ((type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonDblClick
            && type != QEvent::MouseButtonRelease)
        || !m_window || !watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != m_window)
        return false;
    auto* e = static_cast<QMouseEvent*>(event);
    // A window manager that took the resize over keeps its release: a new press starts afresh.
    if (m_resizing && (type == QEvent::MouseButtonPress || !(e->buttons() & Qt::LeftButton)))
        m_resizing = type == QEvent::MouseButtonRelease;
    if (m_resizing) {
        // The rest of a press that started a resize belongs to it: a button under the pointer's end never takes
        // the release for a click (the close button lies in the top-right corner).
        if (type == QEvent::MouseButtonRelease && !(e->buttons() & Qt::LeftButton))
            m_resizing = false;
        return true;
    }
    const Qt::Edges edges = edgesAt(e->globalPosition());
    if (type == QEvent::MouseMove) {
        showCursorFor(e->buttons() == Qt::NoButton ? edges : m_cursorEdges);
        return false;
    }
    if (!edges || e->button() != Qt::LeftButton || type == QEvent::MouseButtonRelease)
        return false;
    if (type == QEvent::MouseButtonPress) {
        m_resizing = true;
        WindowManagerFallback::startResize(m_window, edges, e->globalPosition());
    }
    // Neither the press nor a double click at the edge reaches the widget under it (no move, no maximise).
    return true;
}

} // namespace morvi
