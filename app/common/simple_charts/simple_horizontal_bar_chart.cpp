#include "common/simple_charts/simple_horizontal_bar_chart.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

namespace morvi {

namespace {

bool sameValues(const QList<double>& a, const QList<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

SimpleHorizontalBarChart::SimpleHorizontalBarChart(QWidget* parent)
    : QWidget(parent)
    , m_controller(this, [this] { update(); })
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_controller.setValue(1.0);
}

void SimpleHorizontalBarChart::setValues(QList<double> values)
{
    if (!m_hasValues) {
        m_hasValues = true;
        m_fromValues = values;
        m_toValues = std::move(values);
        m_controller.setValue(1.0);
        update();
        return;
    }
    if (sameValues(values, m_toValues))
        return;
    m_fromValues = shownValues();
    m_toValues = std::move(values);
    m_controller.setDurationMs(m_durationMs);
    m_controller.start();
    update();
}

void SimpleHorizontalBarChart::setHighlightedIndices(QSet<int> indices)
{
    m_highlighted = std::move(indices);
    update();
}

void SimpleHorizontalBarChart::setColors(QRgb color, QRgb highlightColor)
{
    m_color = color;
    m_highlightColor = highlightColor;
    update();
}

QList<double> SimpleHorizontalBarChart::shownValues() const
{
    const double t = m_controller.value();
    // At rest the rows are the new values alone: rows that shrank away are gone.
    if (t >= 1.0) {
        QList<double> out;
        out.reserve(m_toValues.size());
        for (double v : m_toValues)
            out.push_back(finiteOrZero(v));
        return out;
    }
    return interpolatedValues(easeOutCubic(t));
}

QList<double> SimpleHorizontalBarChart::interpolatedValues(double progress) const
{
    const qsizetype n = std::max(m_fromValues.size(), m_toValues.size());
    QList<double> out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const double from = i < m_fromValues.size() ? finiteOrZero(m_fromValues[i]) : 0.0;
        const double to = i < m_toValues.size() ? finiteOrZero(m_toValues[i]) : 0.0;
        out.push_back(from + (to - from) * progress);
    }
    return out;
}

void SimpleHorizontalBarChart::paintEvent(QPaintEvent*)
{
    const QList<double> values = shownValues();
    const double w = width();
    const double h = height();
    if (values.isEmpty() || w <= 0 || h <= 0)
        return;
    double max = 0;
    for (double v : values)
        max = std::max(max, v);
    if (!(max > 0))
        return;
    const double rowHeight = h / values.size();
    const double thickness = std::max(1.0, 0.62 * rowHeight);
    QPainter p(this);
    for (int i = 0; i < values.size(); ++i) {
        const double length = std::max(0.0, values[i]) / max * w;
        if (!(length > 0))
            continue;
        p.fillRect(QRectF(0, i * rowHeight + (rowHeight - thickness) / 2, length, thickness),
                   QColor::fromRgba(m_highlighted.contains(i) ? m_highlightColor : m_color));
    }
}

} // namespace morvi
