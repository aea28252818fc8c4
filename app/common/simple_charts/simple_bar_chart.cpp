/*
 * Draws a list of signed numbers as rounded bars scaled to the largest magnitude among them. The
 * setters store their input and mark the cached picture stale; the next paintEvent() has
 * paintBars() draw it again into a pixmap and then copies that to the widget. A new size or pixel
 * ratio also makes the picture stale.
 */
#include "common/simple_charts/simple_bar_chart.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

namespace morvi {

SimpleBarChart::SimpleBarChart(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void SimpleBarChart::setValues(QList<double> values)
{
    if (values == m_values)
        return;
    m_values = std::move(values);
    m_frameValid = false;
    update();
}

void SimpleBarChart::setColors(QRgb positive, QRgb negative)
{
    m_positiveColor = positive;
    m_negativeColor = negative;
    m_frameValid = false;
    update();
}

void SimpleBarChart::setMaxBarWidth(double w)
{
    m_maxBarWidth = w;
    m_frameValid = false;
    update();
}

void SimpleBarChart::paintEvent(QPaintEvent*)
{
    // Drawn once into a pixmap and shown from it while nothing it is drawn from changes: a repaint of the
    // panel around the chart then costs one copy.
    const qreal dpr = devicePixelRatioF();
    // The pixmap is measured in device pixels: 100 x 40 at a ratio of 1.5 needs 150 x 60.
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (pixels.isEmpty())
        return;
    if (!m_frameValid || m_frame.size() != pixels || m_frame.devicePixelRatio() != dpr) {
        // A new pixmap is made only for a new size or ratio; otherwise the old one is cleared and
        // reused.
        if (m_frame.size() != pixels || m_frame.devicePixelRatio() != dpr) {
            m_frame = QPixmap(pixels);
            m_frame.setDevicePixelRatio(dpr);
        }
        m_frame.fill(Qt::transparent);
        QPainter fp(&m_frame);
        paintBars(fp);
        m_frameValid = true;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_frame);
}

void SimpleBarChart::paintBars(QPainter& p) const
{
    const double w = width();
    const double h = height();
    if (m_values.isEmpty() || w <= 0 || h <= 0)
        return;
    double maxAbs = 0;
    bool hasNegative = false;
    for (double v : m_values) {
        if (!std::isfinite(v))
            continue;
        maxAbs = std::max(maxAbs, std::abs(v));
        hasNegative = hasNegative || v < 0;
    }
    // With nothing but zeros or non-finite values there is no scale, and the division by maxAbs
    // below would fail.
    if (maxAbs == 0)
        return;
    // One negative value moves the baseline for all bars. At a height of 100 the longest bar is 92
    // from the bottom edge, or 42 either way from the middle.
    const double baseline = hasNegative ? h / 2 : h;
    const double full = hasNegative ? 0.42 * h : 0.92 * h;
    const double slot = w / m_values.size();
    // With a width of 200, 20 values get slots of 10 and bars of 5.8; 10 values would get 11.6,
    // held at the default maximum of 8.
    const double barWidth = std::min(std::max(0.58 * slot, 0.5), m_maxBarWidth);

    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < m_values.size(); ++i) {
        const double v = m_values[i];
        if (!std::isfinite(v))
            continue;
        const double left = i * slot + (slot - barWidth) / 2;
        const double length = full * std::abs(v) / maxAbs;
        const QRectF bar = v >= 0 ? QRectF(left, baseline - length, barWidth, length)
                                  : QRectF(left, baseline, barWidth, length);
        p.setBrush(QColor::fromRgba(v >= 0 ? m_positiveColor : m_negativeColor));
        p.drawRoundedRect(bar, 0.8, 0.8);
    }
}

} // namespace morvi
