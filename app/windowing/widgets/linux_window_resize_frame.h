#pragma once

#include <QPointer>
#include <QWidget>

namespace morvi {

// Around a view's content. When enabled and the window draws its own frame and may be
// resized, a thin border lets the pointer start a system resize; otherwise the child
// is shown unchanged.
class LinuxWindowResizeFrame final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kBorder = 4;

    LinuxWindowResizeFrame(bool enabled, QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }
    bool isEnabledFrame() const { return m_enabled; }
    // Whether the border is active now (frameless and resizable window).
    bool bordersActive() const;
    static bool enabledOnThisPlatform();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Edges edgesAt(QPoint pos) const;
    void updateMargins();

    bool m_enabled;
    QWidget* m_child;
    QPointer<QWidget> m_watched;
};

} // namespace morvi
