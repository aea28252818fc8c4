#pragma once

#include <functional>

#include <QWidget>

namespace morvi {

// Wraps a chart area: a press inside gives it the keyboard focus, and while the focus is inside the
// space key goes no further (no button is pressed, nothing scrolls, no shortcut runs). A space
// key-down runs onSpace when one is given; repeats and releases run nothing.
class ChartSpaceKeyGuard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChartSpaceKeyGuard)
public:
    explicit ChartSpaceKeyGuard(QWidget* child, std::function<void()> onSpace = {}, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    // True when the event was a space key event and went no further.
    bool handleKeyEvent(QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void watch(QObject* object);

    QWidget* m_child = nullptr;
    std::function<void()> m_onSpace;
};

} // namespace morvi
