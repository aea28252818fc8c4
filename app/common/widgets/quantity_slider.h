#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QWidget>

class QPainter;

namespace morvi {

// A drawn 0..100 percentage slider with diamond marks, a scale and a value bubble. It keeps no value:
// the owner passes the percentage in and receives new ones through onChange.
class QuantitySliderBar final : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        QList<int> ticks{0, 25, 50, 75, 100};
        std::optional<int> displayMin;
        std::optional<int> displayMax;
        QString suffix;
        bool mapTickLabels = false;
    };

    static constexpr double kThumbInset = 5.5;

    explicit QuantitySliderBar(QWidget* parent = nullptr);
    explicit QuantitySliderBar(Options options, QWidget* parent = nullptr);
    ~QuantitySliderBar() override;

    void setValue(double value);
    double value() const { return m_value; }
    void setActive(bool active);
    bool bubbleVisible() const { return m_active || m_hovering; }
    QString bubbleText() const;

    std::function<void(double)> onChange;
    std::function<void()> onStart;
    std::function<void()> onEnd;
    std::function<void()> onCancel;

    // The percentage a pointer at x reports in a box of the given width; none when nothing is reported.
    static std::optional<int> percentAt(double x, double width);
    // The mapped display value of a percentage, when both display limits are given.
    std::optional<int> mappedValue(double percent) const;
    QString tickLabel(int tick) const;

    static constexpr int kHeight = 38;
    QSize sizeHint() const override { return {200, kHeight}; }
    // The bubble's box in this widget's coordinates (it may reach above the widget); empty when hidden.
    QRect bubbleGeometry() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void report(double x);
    void syncBubble();
    void syncLabels();
    void cancelPress();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The x of a percentage on the track.
    double xOf(double percent) const;
    // Draws the scale labels in this widget's coordinates: those inside the box, or those reaching past it.
    void paintLabels(QPainter& p, bool overhanging) const;
    friend class SliderTickLabels;

    Options m_options;
    double m_value = 0;
    bool m_active = false;
    bool m_hovering = false;
    bool m_pressed = false;
    // Drawn over the window, so that it can stand above the slider's own box.
    QPointer<QWidget> m_bubble;
    // The scale labels that reach past the box's ends, centred on their ticks over the window.
    QPointer<QWidget> m_labels;
};

} // namespace morvi
