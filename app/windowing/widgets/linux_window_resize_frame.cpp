#include "windowing/widgets/linux_window_resize_frame.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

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
    if (w == this || !w->windowFlags().testFlag(Qt::FramelessWindowHint))
        return false;
    return w->minimumSize() != w->maximumSize() && !w->isMaximized();
}

void LinuxWindowResizeFrame::updateMargins()
{
    const int m = bordersActive() ? kBorder : 0;
    layout()->setContentsMargins(m, m, m, m);
}

bool LinuxWindowResizeFrame::event(QEvent* e)
{
    if (e->type() == QEvent::Show || e->type() == QEvent::ParentChange || e->type() == QEvent::Resize)
        updateMargins();
    return QWidget::event(e);
}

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
        if (QWindow* w = window()->windowHandle())
            w->startSystemResize(edges);
        return;
    }
    QWidget::mousePressEvent(e);
}

void LinuxWindowResizeFrame::mouseMoveEvent(QMouseEvent* e)
{
    const Qt::Edges edges = edgesAt(e->position().toPoint());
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
    const QColor bg = m_child ? m_child->palette().color(QPalette::Window) : QColor(0xFF262626);
    p.fillRect(rect(), bg);
}

} // namespace morvi
