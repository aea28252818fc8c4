// A bare Qt program that only shows a window: the baseline of the start-up benchmark.
#include <cstdio>

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {
class Window final : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), Qt::black);
        if (!m_done) {
            m_done = true;
            QTimer::singleShot(0, this, [] {
                std::printf("first-frame\n");
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
    }

private:
    bool m_done = false;
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Window w;
    w.resize(1330, 748);
    w.showMaximized();
    return QApplication::exec();
}
