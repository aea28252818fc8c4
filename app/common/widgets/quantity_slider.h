#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QWidget>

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

    void setValue(double value);
    double value() const { return m_value; }
    void setActive(bool active);
    bool bubbleVisible() const { return m_active || m_hovering; }
    QString bubbleText() const;

    std::function<void(double)> onChange;
    std::function<void()> onStart;
    std::function<void()> onEnd;

    // The percentage a pointer at x reports in a box of the given width; none when nothing is reported.
    static std::optional<int> percentAt(double x, double width);
    // The mapped display value of a percentage, when both display limits are given.
    std::optional<int> mappedValue(double percent) const;
    QString tickLabel(int tick) const;

    QSize sizeHint() const override { return {200, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void report(double x);

    Options m_options;
    double m_value = 0;
    bool m_active = false;
    bool m_hovering = false;
    bool m_pressed = false;
};

} // namespace morvi
