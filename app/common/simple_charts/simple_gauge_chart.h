#pragma once

#include <QRgb>
#include <QString>
#include <QWidget>

namespace morvi {

// A ring gauge from 0 to 100, clockwise from the top, with the percentage in the middle.
class SimpleGaugeChart final : public QWidget
{
public:
    explicit SimpleGaugeChart(QWidget* parent = nullptr);

    void setValue(double value);
    void setColors(QRgb color, QRgb trackColor);
    void setStrokeWidth(double w);
    double value() const { return m_value; }
    // The unclamped value rounded, then "%"; "--%" for a value that is not a number.
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_value = 0;
    QRgb m_color = 0xFF5ECC89;
    QRgb m_trackColor = 0xFF303030;
    double m_strokeWidth = 7;
};

} // namespace morvi
