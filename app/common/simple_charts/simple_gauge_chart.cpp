/*
 * Paints a ring whose arc follows a stored value, with the rounded percentage in its centre. The
 * setters store their input and request a repaint, and paintEvent works everything out again from
 * those fields and the widget's size.
 */
#include "common/simple_charts/simple_gauge_chart.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "common/simple_charts/simple_chart_paint.h"

namespace morvi {

SimpleGaugeChart::SimpleGaugeChart(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void SimpleGaugeChart::setValue(double value)
{
    // NaN never equals itself, so setting NaN repeatedly repaints each time.
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void SimpleGaugeChart::setColors(QRgb color, QRgb trackColor)
{
    m_color = color;
    m_trackColor = trackColor;
    update();
}

void SimpleGaugeChart::setStrokeWidth(double w)
{
    m_strokeWidth = w;
    update();
}

QString SimpleGaugeChart::text() const
{
    if (!std::isfinite(m_value))
        return QStringLiteral("--%");
    const double rounded = std::round(m_value);
    // Replaces a negative zero, so -0.4 reads "0%" and not "-0%".
    return QString::number(rounded == 0 ? 0.0 : rounded, 'f', 0) + u'%';
}

void SimpleGaugeChart::paintEvent(QPaintEvent*)
{
    // The pen is centred on the outline, so taking off one stroke width keeps the ring inside the
    // widget.
    const double diameter = std::min(width(), height()) - m_strokeWidth;
    if (!(diameter > 0))
        return;
    // Only the arc is clamped: 130 fills the ring while the text says "130%".
    const double clamped = std::isfinite(m_value) ? std::clamp(m_value, 0.0, 100.0) : 0.0;
    const QRectF ring(width() / 2.0 - diameter / 2, height() / 2.0 - diameter / 2, diameter, diameter);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(QColor::fromRgba(m_trackColor), m_strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    // At zero the round cap would still leave a dot. For 25 the sweep is -1440 sixteenths, a
    // quarter turn clockwise.
    if (clamped > 0) {
        pen.setColor(QColor::fromRgba(m_color));
        p.setPen(pen);
        // Qt angles run counter-clockwise from 3 o'clock in sixteenths of a degree.
        p.drawArc(ring, 90 * 16, -int(std::lround(clamped / 100.0 * 360.0 * 16)));
    }
    simple_chart::paintText(p, text(), QPointF(width() / 2.0, height() / 2.0), Qt::white,
                            simple_chart::chartFont(16, QFont::DemiBold), simple_chart::HAlign::Center,
                            simple_chart::VAlign::Center);
}

} // namespace morvi
