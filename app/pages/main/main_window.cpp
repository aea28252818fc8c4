#include "pages/main/main_window.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace morvi {

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("main_window"));
    setWindowTitle(QStringLiteral("Morvi Direzi"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MainWindow::showMainWindow()
{
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kInitialWidth, kInitialHeight);
    m_initialSize = size();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        move(avail.center() - QPoint(width() / 2, height() / 2));
    }
    showMaximized();
}

void MainWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0x12, 0x14, 0x18));
    if (!m_firstFrame) {
        m_firstFrame = true;
        // After this paint has reached the screen.
        QTimer::singleShot(0, this, [this] { emit firstFrameDrawn(); });
    }
}

} // namespace morvi
