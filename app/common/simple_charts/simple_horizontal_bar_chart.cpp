#include "common/simple_charts/simple_horizontal_bar_chart.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QPaintEvent>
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

// The bars drawn for the values in a w x h widget, one per row (empty where nothing is drawn).
QList<QRectF> barRects(const QList<double>& values, double w, double h)
{
    QList<QRectF> out;
    if (values.isEmpty() || w <= 0 || h <= 0)
        return out;
    double max = 0;
    for (double v : values)
        max = std::max(max, v);
    if (!(max > 0))
        return out;
    const double rowHeight = h / values.size();
    const double thickness = std::max(1.0, 0.62 * rowHeight);
    out.reserve(values.size());
    for (int i = 0; i < values.size(); ++i) {
        const double length = std::max(0.0, values[i]) / max * w;
        out.push_back(length > 0 ? QRectF(0, i * rowHeight + (rowHeight - thickness) / 2, length, thickness) : QRectF());
    }
    return out;
}

// The device pixels a plain (not antialiased) fill of each bar covers at the given scale.
QList<QRect> pixelsOf(const QList<QRectF>& bars, double scale)
{
    QList<QRect> out;
    out.reserve(bars.size());
    for (const QRectF& r : bars) {
        if (r.isNull()) {
            out.push_back(QRect());
            continue;
        }
        const int x1 = qRound(r.left() * scale);
        const int y1 = qRound(r.top() * scale);
        const int x2 = qRound(r.right() * scale);
        const int y2 = qRound(r.bottom() * scale);
        out.push_back(QRect(x1, y1, x2 - x1, y2 - y1));
    }
    return out;
}

QList<QRect> barPixels(const QList<double>& values, double w, double h, double scale)
{
    return pixelsOf(barRects(values, w, h), scale);
}

// What barPixels gives for the values shown at eased progress p from `from` to `to` (at rest: `to` alone), into
// `out`, reusing its storage: the glide's frames ask this many times.
void shownPixels(const QList<double>& from, const QList<double>& to, bool atRest, double p, double w, double h,
                 double scale, QList<QRect>& out)
{
    out.clear();
    const qsizetype n = atRest ? to.size() : std::max(from.size(), to.size());
    const auto valueAt = [&](qsizetype i) {
        const double b = i < to.size() ? finiteOrZero(to[i]) : 0.0;
        if (atRest)
            return b;
        const double a = i < from.size() ? finiteOrZero(from[i]) : 0.0;
        return a + (b - a) * p;
    };
    if (n == 0 || w <= 0 || h <= 0)
        return;
    double max = 0;
    for (qsizetype i = 0; i < n; ++i)
        max = std::max(max, valueAt(i));
    if (!(max > 0))
        return;
    const double rowHeight = h / n;
    const double thickness = std::max(1.0, 0.62 * rowHeight);
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const double length = std::max(0.0, valueAt(i)) / max * w;
        if (!(length > 0)) {
            out.push_back(QRect());
            continue;
        }
        const double top = i * rowHeight + (rowHeight - thickness) / 2;
        const int x1 = qRound(0.0 * scale);
        const int y1 = qRound(top * scale);
        const int x2 = qRound((0.0 + length) * scale);
        const int y2 = qRound((top + thickness) * scale);
        out.push_back(QRect(x1, y1, x2 - x1, y2 - y1));
    }
}

// Whether some bar's edge lies `step` device pixels or more from where it is drawn; a bar that comes or goes, or
// another number of rows, always counts.
bool movesBy(const QList<QRect>& drawn, const QList<QRect>& next, int step)
{
    if (drawn.size() != next.size())
        return true;
    for (qsizetype i = 0; i < next.size(); ++i) {
        const QRect& a = drawn[i];
        const QRect& b = next[i];
        if (a == b)
            continue;
        if (a.isNull() || b.isNull())
            return true;
        if (std::abs(a.left() - b.left()) >= step || std::abs(a.right() - b.right()) >= step
            || std::abs(a.top() - b.top()) >= step || std::abs(a.bottom() - b.bottom()) >= step)
            return true;
    }
    return false;
}

} // namespace

SimpleHorizontalBarChart::SimpleHorizontalBarChart(QWidget* parent)
    : QWidget(parent)
    , m_controller(this, [this] { onFrame(); })
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_controller.setFrameRate(kGlideFrameRate);
    m_controller.setValue(1.0);
    // A glide wakes only for the frames that move a bar by two pixels or more from the frame shown (a bar creeping
    // a pixel at a time shows every other step), and at its end.
    m_controller.setFrameTest([this, drawnAt = -1.0, drawnGlide = quint64(0), drawnSize = QSize(),
                               drawnPixels = QList<QRect>()](double drawn, double next) mutable {
        if (!m_painted)
            return true;
        // One look ahead asks about many frames from the same drawn one.
        if (drawn != drawnAt || drawnGlide != m_glide || drawnSize != size()) {
            drawnAt = drawn;
            drawnGlide = m_glide;
            drawnSize = size();
            pixelsAt(drawn, m_paintedScale, drawnPixels);
        }
        pixelsAt(next, m_paintedScale, m_scratch);
        return movesBy(drawnPixels, m_scratch, int(std::lround(2 * m_paintedScale)));
    });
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
    // At rest, new values that cover the very pixels shown are kept without a frame drawn or an animation
    // (at whole device pixel ratios, where the bars' pixels are known exactly).
    const double scale = devicePixelRatioF();
    if (!m_controller.isRunning() && values.size() == m_toValues.size() && scale == std::round(scale)
        && barPixels(values, width(), height(), scale) == barPixels(m_toValues, width(), height(), scale)) {
        m_toValues = std::move(values);
        return;
    }
    m_fromValues = shownValues();
    m_toValues = std::move(values);
    ++m_glide;
    m_controller.setDurationMs(m_durationMs);
    m_controller.start();
    onFrame();
}

void SimpleHorizontalBarChart::setBackdrop(std::function<std::optional<QColor>()> backdrop)
{
    m_backdrop = std::move(backdrop);
    m_backdropColor = m_backdrop ? m_backdrop() : std::nullopt;
    setAttribute(Qt::WA_OpaquePaintEvent, m_backdropColor.has_value());
    update();
}

void SimpleHorizontalBarChart::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange && m_backdrop) {
        m_backdropColor = m_backdrop();
        setAttribute(Qt::WA_OpaquePaintEvent, m_backdropColor.has_value());
        update();
    }
    QWidget::changeEvent(event);
}

void SimpleHorizontalBarChart::setHighlightedIndices(QSet<int> indices)
{
    if (indices == m_highlighted)
        return;
    m_highlighted = std::move(indices);
    update();
}

void SimpleHorizontalBarChart::setColors(QRgb color, QRgb highlightColor)
{
    m_color = color;
    m_highlightColor = highlightColor;
    update();
}

void SimpleHorizontalBarChart::onFrame()
{
    // Only the bars whose pixels change are drawn again; a frame that covers the pixels already drawn is not drawn.
    // The scale of the pixels last drawn: a new scale repaints the whole chart anyway.
    const double scale = m_paintedScale;
    if (!m_painted) {
        update();
        return;
    }
    pixelsAt(m_controller.value(), scale, m_scratch);
    const QList<QRect>& next = m_scratch;
    if (next.size() != m_painted->size()) {
        update();
        return;
    }
    QRect changed;
    for (qsizetype i = 0; i < next.size(); ++i)
        if (next[i] != (*m_painted)[i])
            changed |= next[i] | (*m_painted)[i];
    if (changed.isEmpty())
        return;
    // Device pixels back to the widget's, rounded outwards.
    const int s = int(scale);
    const int left = changed.left() / s;
    const int top = changed.top() / s;
    update(QRect(QPoint(left, top), QPoint((changed.right() + s) / s, (changed.bottom() + s) / s)));
}

void SimpleHorizontalBarChart::pixelsAt(double t, double scale, QList<QRect>& out) const
{
    shownPixels(m_fromValues, m_toValues, t >= 1.0, t >= 1.0 ? 1.0 : easeOutCubic(t), width(), height(), scale, out);
}

QList<double> SimpleHorizontalBarChart::shownValues() const
{
    return valuesAt(m_controller.value());
}

QList<double> SimpleHorizontalBarChart::valuesAt(double t) const
{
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

void SimpleHorizontalBarChart::paintEvent(QPaintEvent* event)
{
    const QList<QRectF> bars = barRects(shownValues(), width(), height());
    const double scale = devicePixelRatioF();
    m_paintedScale = scale;
    if (scale == std::round(scale))
        m_painted = pixelsOf(bars, scale);
    else
        m_painted.reset();
    if (bars.isEmpty() && !m_backdropColor)
        return;
    QPainter p(this);
    const QRect dirty = event->rect();
    if (m_backdropColor)
        p.fillRect(dirty, *m_backdropColor);
    // A glide frame shows a few rows again: the bars outside them are left out (the clip would drop them).
    const QRectF reach = QRectF(dirty).adjusted(-1, -1, 1, 1);
    for (int i = 0; i < bars.size(); ++i)
        if (!bars[i].isNull() && bars[i].intersects(reach))
            p.fillRect(bars[i], QColor::fromRgba(m_highlighted.contains(i) ? m_highlightColor : m_color));
}

} // namespace morvi
