#pragma once

#include <QList>
#include <QPixmap>
#include <QRgb>
#include <QWidget>

class QPainter;

namespace morvi {

// Vertical bars of signed values: from the bottom edge, or from a middle baseline when any value
// is negative. Non-finite values leave their slot empty.
class SimpleBarChart final : public QWidget
{
public:
    explicit SimpleBarChart(QWidget* parent = nullptr);

    void setValues(QList<double> values);
    void setColors(QRgb positive, QRgb negative);
    void setMaxBarWidth(double w);
    const QList<double>& values() const { return m_values; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintBars(QPainter& p) const;

    QList<double> m_values;
    QRgb m_positiveColor = 0xFF5ECC89;
    QRgb m_negativeColor = 0xFFED201D;
    double m_maxBarWidth = 8;
    // The bars last drawn, kept until the values, the colours, the bar width or the size change.
    QPixmap m_frame;
    bool m_frameValid = false;
};

} // namespace morvi
