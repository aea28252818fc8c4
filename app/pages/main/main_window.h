#pragma once

#include <functional>

#include <QWidget>

namespace morvi {

// The frameless main window; the app bar acts as its title bar.
class MainWindow final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinWidth = 800;
    static constexpr int kMinHeight = 600;
    static constexpr int kInitialWidth = 1330;
    static constexpr int kInitialHeight = 748;

    explicit MainWindow(QWidget* parent = nullptr);

    // Minimum size, initial size, centre on the screen, maximise, show: in that order.
    void showMainWindow();

    // Geometry the window had before it was maximised.
    QSize initialSize() const { return m_initialSize; }

    // The application shown in the window (handed over), filling it.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

signals:
    void firstFrameDrawn();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool m_firstFrame = false;
    QWidget* m_content = nullptr;
    QSize m_initialSize;
};

} // namespace morvi
