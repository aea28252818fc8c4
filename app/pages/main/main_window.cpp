/*
 * Provides the frameless top-level window that holds the main content and reports when its first
 * frame has been drawn. The first paint posts a private event to the window, and handling that
 * event emits firstFrameDrawn(), so listeners run after the paint and not inside it.
 */
#include "pages/main/main_window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "global/startup_marks.h"
#include "windowing/widgets/window_edge_resizer.h"

namespace morvi {

namespace {
const QEvent::Type kFrameShownEvent = QEvent::Type(QEvent::registerEventType());
} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("main_window"));
    setWindowTitle(QStringLiteral("Morvi Direzi"));
    // Qt no longer clears the background, so paintEvent() has to fill the whole window.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // No system frame: the window's own edges and corners resize it.
    WindowEdgeResizer::attach(this);
}

void MainWindow::showMainWindow()
{
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kInitialWidth, kInitialHeight);
    // Recorded before maximizing, which would replace it. Size and position set here are also what
    // the window returns to when restored.
    m_initialSize = size();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        move(avail.center() - QPoint(width() / 2, height() / 2));
    }
    showMaximized();
}

void MainWindow::setContent(QWidget* content)
{
    if (!layout()) {
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
    }
    // The old content is destroyed first, so never pass the widget that is already set. On the
    // first call the pointer is expected to be null, which delete accepts.
    delete m_content;
    m_content = content;
    layout()->addWidget(content);
}

void MainWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF262626));
    if (!m_firstFrame) {
        // Set before posting, so later paints do not send the event again.
        m_firstFrame = true;
        StartupMarks::mark("first-paint");
        // After this paint has reached the screen, ahead of the work queued behind it.
        QCoreApplication::postEvent(this, new QEvent(kFrameShownEvent), Qt::HighEventPriority);
    }
}

bool MainWindow::event(QEvent* event)
{
    if (event->type() == kFrameShownEvent) {
        emit firstFrameDrawn();
        return true;
    }
    return QWidget::event(event);
}

} // namespace morvi
