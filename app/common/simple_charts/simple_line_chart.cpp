#include "common/simple_charts/simple_line_chart.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include "common/simple_charts/simple_chart_paint.h"

namespace morvi {

using namespace simple_chart;

namespace {

double pointX(const QRectF& plot, int i, int n)
{
    return plot.left() + plot.width() * (n == 1 ? 0.5 : double(i) / double(n - 1));
}

std::optional<QString> firstText(const SimpleValueFormatter& a, const SimpleValueFormatter& b, double v)
{
    if (a)
        if (std::optional<QString> t = a(v))
            return t;
    if (b)
        if (std::optional<QString> t = b(v))
            return t;
    return std::nullopt;
}

std::optional<SimpleChartRange> rangeOfSeries(const QList<SimpleLineSeries>& series, std::optional<double> minY,
                                              std::optional<double> maxY)
{
    std::optional<SimpleChartRange> finite;
    for (const SimpleLineSeries& s : series) {
        const std::optional<SimpleChartRange> r = SimpleChartRange::ofFinite(s.values);
        if (!r)
            continue;
        if (!finite)
            finite = r;
        else
            finite = SimpleChartRange{std::min(finite->min, r->min), std::max(finite->max, r->max)};
    }
    if (!finite)
        return std::nullopt;
    double min = minY && std::isfinite(*minY) ? *minY : finite->min;
    double max = maxY && std::isfinite(*maxY) ? *maxY : finite->max;
    if (!(min < max))
        return SimpleChartRange::fromBounds(min, max, 0);
    return SimpleChartRange{min, max};
}

bool sameFormatter(const SimpleValueFormatter& a, const SimpleValueFormatter& b)
{
    return bool(a) == bool(b) && a.target_type() == b.target_type();
}

// What a frame is drawn from. Formatters are told apart by their type only: the charts here
// give capture-free ones, so the same type formats the same.
bool sameFrame(const SimpleLineChartParams& a, const SimpleLineChartParams& b)
{
    return a.series == b.series && a.bands == b.bands && a.minY == b.minY && a.maxY == b.maxY && a.xLabels == b.xLabels
           && a.pointLabels == b.pointLabels && a.valueLabel == b.valueLabel && a.showLabels == b.showLabels
           && a.showGrid == b.showGrid && a.minVisiblePoints == b.minVisiblePoints
           && sameFormatter(a.yLabelFormatter, b.yLabelFormatter) && sameFormatter(a.valueFormatter, b.valueFormatter);
}

} // namespace

SimpleLineChart::SimpleLineChart(QWidget* parent)
    : SimpleZoomableChart(parent)
{
}

void SimpleLineChart::setParams(SimpleLineChartParams params)
{
    // The same data again leaves the frame shown as it is.
    if (sameFrame(m_params, params)) {
        m_params = std::move(params);
        setMinVisiblePoints(m_params.minVisiblePoints);
        return;
    }
    const bool partial = m_frameValid && m_params.minVisiblePoints == params.minVisiblePoints
        && m_frame.devicePixelRatio() == std::round(m_frame.devicePixelRatio());
    // The old layout is mostly the one the last paint kept.
    Layout was = partial ? layout() : Layout{};
    SimpleLineChartParams before = std::exchange(m_params, std::move(params));
    m_layout.reset();
    setMinVisiblePoints(m_params.minVisiblePoints);
    const std::optional<QRect> changed = partial ? changedPart(before, was) : std::nullopt;
    if (changed && changed->isEmpty())
        return;
    if (!changed) {
        m_frameValid = false;
        m_frameStale = QRect();
        update();
        return;
    }
    // Only the part that differs is drawn and shown again, so what is under the chart is painted only there too.
    // The hover's dots and tooltip read the values: with a hover the whole chart is shown again.
    m_frameStale |= *changed;
    if (hoverPosition())
        update();
    else
        update(*changed);
}

const SimpleLineChart::Layout& SimpleLineChart::layout() const
{
    if (m_layout && m_layoutSize == size() && m_layoutViewport == viewport())
        return *m_layout;
    Layout out;
    const QMarginsF pad = effectivePadding();
    out.plot = QRectF(QPointF(pad.left(), pad.top()), QPointF(std::max(pad.left(), width() - pad.right()),
                                                              std::max(pad.top(), height() - pad.bottom())));
    out.series = visibleSeries();
    out.range = valueRange(out.series);
    out.bands = visibleBands();
    out.xLabels = visibleXLabels();
    m_layout = std::move(out);
    m_layoutSize = size();
    m_layoutViewport = viewport();
    return *m_layout;
}

void SimpleLineChart::changeEvent(QEvent* event)
{
    // The labels' widths set the padding.
    if (event->type() == QEvent::FontChange) {
        m_layout.reset();
        m_frameValid = false;
        update();
    }
    SimpleZoomableChart::changeEvent(event);
}

std::optional<QRect> SimpleLineChart::changedPart(const SimpleLineChartParams& before, const Layout& was) const
{
    const SimpleLineChartParams& now = m_params;
    if (!(before.valueLabel == now.valueLabel && before.showLabels == now.showLabels && before.showGrid == now.showGrid
          && sameFormatter(before.yLabelFormatter, now.yLabelFormatter) && sameFormatter(before.valueFormatter, now.valueFormatter)
          && before.series.size() == now.series.size()))
        return std::nullopt;
    const Layout is = layout();
    if (is.plot != was.plot || !(is.range == was.range) || is.xLabels != was.xLabels || !(m_frameViewport == viewport()))
        return std::nullopt;
    const QRectF plot = is.plot;
    // The left edge of what differs: from the point before a series' first changed one (its segment moves), and
    // from the start of the first band that differs.
    double left = plot.right() + 1;
    double pen = 0;
    for (qsizetype i = 0; i < is.series.size(); ++i) {
        const SimpleLineSeries& a = was.series[i];
        const SimpleLineSeries& b = is.series[i];
        if (a.color != b.color || a.strokeWidth != b.strokeWidth || a.values.size() != b.values.size())
            return std::nullopt;
        pen = std::max(pen, b.strokeWidth);
        const int n = int(b.values.size());
        int k = 0;
        while (k < n && (a.values[k] == b.values[k] || (std::isnan(a.values[k]) && std::isnan(b.values[k]))))
            ++k;
        if (k < n)
            left = std::min(left, pointX(plot, std::max(k - 1, 0), n));
    }
    const qsizetype common = std::min(was.bands.size(), is.bands.size());
    qsizetype j = 0;
    while (j < common && was.bands[j] == is.bands[j])
        ++j;
    auto bandLeft = [&](const SimplePlotBand& b) {
        return plot.left() + plot.width() * (std::isfinite(b.start) ? std::clamp(b.start, 0.0, 1.0) : 0.0);
    };
    if (j < was.bands.size())
        left = std::min(left, bandLeft(was.bands[j]));
    if (j < is.bands.size())
        left = std::min(left, bandLeft(is.bands[j]));
    if (left > plot.right())
        return QRect();
    // Square caps, antialiasing and the grid's hairlines reach a little past the points and the plot.
    const double reach = std::ceil(pen) + 2;
    return QRectF(QPointF(left - reach, plot.top() - reach), QPointF(plot.right() + reach, plot.bottom() + reach))
        .toAlignedRect()
        .intersected(rect());
}

int SimpleLineChart::totalPoints() const
{
    return m_params.series.isEmpty() ? 0 : int(m_params.series.first().values.size());
}

QMarginsF SimpleLineChart::effectivePadding() const
{
    if (!m_params.showLabels)
        return QMarginsF(2, 2, 2, 2);
    QMarginsF padding(48, 8, 8, 24);
    if (m_params.yLabelFormatter) {
        if (const std::optional<SimpleChartRange> range = rangeOfSeries(m_params.series, m_params.minY, m_params.maxY)) {
            const QFont font = chartFont(12);
            double widest = 0;
            for (int i = 0; i <= 4; ++i) {
                const double v = range->max - i * range->span() / 4;
                widest = std::max(widest, textWidth(m_params.yLabelFormatter(v).value_or(QString()), font));
            }
            padding.setLeft(std::max(48.0, widest + 10));
        }
    }
    return padding;
}

QRectF SimpleLineChart::plotRect() const
{
    return layout().plot;
}

QList<SimpleLineSeries> SimpleLineChart::visibleSeries() const
{
    QList<SimpleLineSeries> out;
    out.reserve(m_params.series.size());
    for (const SimpleLineSeries& s : m_params.series) {
        const SimpleChartVisibleRange r = viewport().rangeFor(int(s.values.size()));
        SimpleLineSeries cut;
        cut.color = s.color;
        cut.strokeWidth = s.strokeWidth;
        cut.label = s.label;
        if (!r.isEmpty())
            cut.values = s.values.mid(r.start, r.count());
        out.push_back(std::move(cut));
    }
    return out;
}

QStringList SimpleLineChart::visiblePointLabels() const
{
    const int total = totalPoints();
    if (m_params.pointLabels.isEmpty() || total == 0)
        return {};
    const SimpleChartVisibleRange r = viewport().rangeFor(total);
    if (r.isEmpty() || r.start >= m_params.pointLabels.size())
        return {};
    const int end = std::min(r.end, int(m_params.pointLabels.size()) - 1);
    return m_params.pointLabels.mid(r.start, end - r.start + 1);
}

QStringList SimpleLineChart::visibleXLabels() const
{
    const QStringList visible = visiblePointLabels();
    if (visible.isEmpty())
        return m_params.xLabels;
    const int m = int(visible.size());
    const int count = std::min(m, 5);
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.push_back(count == 1 ? visible.last() : visible[int(std::lround(double(m - 1) * i / (count - 1)))]);
    return out;
}

QList<SimplePlotBand> SimpleLineChart::visibleBands() const
{
    const int total = totalPoints();
    if (m_params.bands.isEmpty() || total < 2)
        return m_params.bands;
    const SimpleChartVisibleRange r = viewport().rangeFor(total);
    const double a0 = double(r.start) / (total - 1);
    const double a1 = double(r.end) / (total - 1);
    const double span = std::max(a1 - a0, 0.000001);
    QList<SimplePlotBand> out;
    for (const SimplePlotBand& b : m_params.bands) {
        if (!(b.end >= a0 && b.start <= a1))
            continue;
        SimplePlotBand cut = b;
        cut.start = std::clamp((b.start - a0) / span, 0.0, 1.0);
        cut.end = std::clamp((b.end - a0) / span, 0.0, 1.0);
        cut.top = 0.0;
        cut.bottom = 1.0;
        out.push_back(cut);
    }
    return out;
}

std::optional<SimpleChartRange> SimpleLineChart::valueRange(const QList<SimpleLineSeries>& series) const
{
    return rangeOfSeries(series, m_params.minY, m_params.maxY);
}

void SimpleLineChart::paintEvent(QPaintEvent*)
{
    const Layout& frame = layout();
    const QRectF plot = frame.plot;
    if (!(plot.width() > 0) || !(plot.height() > 0))
        return;
    const QList<SimpleLineSeries>& series = frame.series;
    if (!frame.range)
        return;
    const SimpleChartRange range = *frame.range;

    // The frame is drawn once into a pixmap and shown from it while nothing it is drawn from changes:
    // a hover move or a repaint of the panel around the chart then costs one copy.
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (!m_frameValid || m_frame.size() != pixels || m_frame.devicePixelRatio() != dpr || !(m_frameViewport == viewport())) {
        if (m_frame.size() != pixels || m_frame.devicePixelRatio() != dpr) {
            m_frame = QPixmap(pixels);
            m_frame.setDevicePixelRatio(dpr);
        }
        m_frame.fill(Qt::transparent);
        QPainter fp(&m_frame);
        fp.setRenderHint(QPainter::Antialiasing, true);
        paintFrame(fp, plot, range, series);
        m_frameViewport = viewport();
        m_frameValid = true;
        m_frameStale = QRect();
    } else if (!m_frameStale.isEmpty()) {
        // The stale part is drawn again in an image of the frame's size, with what does not reach into it left
        // out, and copied over the frame: drawn as in the whole frame, its pixels are those of the whole frame.
        if (m_scratch.size() != pixels)
            m_scratch = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_scratch.setDevicePixelRatio(dpr);
        {
            // Only the stale part is copied: only it is cleared.
            QPainter sp(&m_scratch);
            sp.setCompositionMode(QPainter::CompositionMode_Source);
            sp.fillRect(m_frameStale, Qt::transparent);
            sp.setCompositionMode(QPainter::CompositionMode_SourceOver);
            sp.setRenderHint(QPainter::Antialiasing, true);
            const QRectF stale(m_frameStale);
            paintFrame(sp, plot, range, series, &stale);
        }
        QPainter fp(&m_frame);
        fp.setCompositionMode(QPainter::CompositionMode_Source);
        fp.drawImage(m_frameStale, m_scratch, QRectF(QPointF(m_frameStale.topLeft()) * dpr, QSizeF(m_frameStale.size()) * dpr));
        m_frameStale = QRect();
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_frame);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (hoverPosition())
        paintHover(p, plot, range, series, visiblePointLabels());
}

void SimpleLineChart::paintFrame(QPainter& p, const QRectF& plot, const SimpleChartRange& range,
                                 const QList<SimpleLineSeries>& series, const QRectF* part) const
{
    // Drawing a part again: the value labels end 8 left of the plot, the time labels start 8 below it.
    const bool valueLabels = !part || part->left() < plot.left() - 4;
    const bool timeLabels = !part || part->bottom() > plot.bottom() + 6;
    auto y = [&](double v) { return range.toY(v, plot.top(), plot.bottom()); };

    const Layout& frame = layout();
    for (const SimplePlotBand& b : frame.bands) {
        auto frac = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
        const double x0 = plot.left() + plot.width() * frac(b.start);
        const double x1 = plot.left() + plot.width() * frac(b.end);
        const double y0 = plot.top() + plot.height() * frac(b.top);
        const double y1 = plot.top() + plot.height() * frac(b.bottom);
        const QRectF box = QRectF(QPointF(x0, y0), QPointF(x1, y1)).normalized();
        if (!part || box.adjusted(-1, -1, 1, 1).intersects(*part))
            fillPixelRect(p, box, QColor::fromRgba(b.color));
    }

    if (m_params.showGrid) {
        const QColor gridColor = withOpacity(0xFFFFFFFF, 0.3);
        for (int i = 0; i <= 4; ++i) {
            const double gy = plot.top() + i * plot.height() / 4;
            paintHairLine(p, QPointF(plot.left(), gy), QPointF(plot.right(), gy), gridColor);
        }
        for (int i = 0; i <= 6; ++i) {
            const double gx = plot.left() + i * plot.width() / 6;
            paintHairLine(p, QPointF(gx, plot.top()), QPointF(gx, plot.bottom()), gridColor);
        }
    }

    if (m_params.showLabels) {
        const QFont font = chartFont(12);
        const QColor color = QColor::fromRgba(kSecondaryText);
        for (int i = 0; valueLabels && i <= 4; ++i) {
            const double v = range.max - range.span() * i / 4;
            std::optional<QString> text = m_params.yLabelFormatter ? m_params.yLabelFormatter(v) : std::nullopt;
            paintText(p, text.value_or(QString::number(v, 'f', 0)), QPointF(plot.left() - 8, plot.top() + i * plot.height() / 4),
                      color, font, HAlign::Right, VAlign::Center);
        }
        const QStringList& labels = frame.xLabels;
        const int count = int(labels.size());
        for (int i = 0; timeLabels && i < count; ++i) {
            const HAlign align = count == 1 ? HAlign::Center
                                 : i == 0    ? HAlign::Left
                                 : i == count - 1 ? HAlign::Right
                                                  : HAlign::Center;
            paintText(p, labels[i], QPointF(pointX(plot, i, count), plot.bottom() + 8), color, font, align);
        }
    }

    p.save();
    p.setClipRect(plot);
    for (const SimpleLineSeries& s : series) {
        const int n = int(s.values.size());
        // Each stretch of finite values as its segments; a finite value alone between gaps (or the only one) as a dot.
        QList<QLineF> segments;
        QList<int> stretchEnds;
        QList<QPointF> lonePoints;
        segments.reserve(n);
        int runLength = 0;
        QPointF last;
        for (int i = 0; i <= n; ++i) {
            const bool finite = i < n && std::isfinite(s.values[i]);
            if (!finite) {
                if (runLength == 1)
                    lonePoints.push_back(last);
                else if (runLength > 1)
                    stretchEnds.push_back(int(segments.size()));
                runLength = 0;
                continue;
            }
            const QPointF pt(pointX(plot, i, n), y(s.values[i]));
            if (runLength > 0)
                segments.push_back(QLineF(last, pt));
            last = pt;
            ++runLength;
        }
        if (segments.isEmpty() && lonePoints.isEmpty())
            continue;
        QPen pen(QColor::fromRgba(s.color), s.strokeWidth);
        p.setBrush(Qt::NoBrush);
        if (qAlpha(s.color) == 255) {
            // An opaque line as separate segments with square ends: the raster engine draws these straight, at a
            // fraction of what stroking a path costs, and the ends overlapping at each point close the joins.
            pen.setCapStyle(Qt::SquareCap);
            p.setPen(pen);
            if (!part) {
                p.drawLines(segments.constData(), int(segments.size()));
            } else {
                // The raster engine strokes lines in batches of 16, overlaps within one blended once: the batches
                // with a segment reaching into the part are drawn, each as it is in the whole frame.
                constexpr qsizetype kBatch = 16;
                const double reach = s.strokeWidth + 2;
                for (qsizetype a = 0; a < segments.size(); a += kBatch) {
                    const qsizetype count = std::min(kBatch, segments.size() - a);
                    for (qsizetype k = a; k < a + count; ++k) {
                        const QRectF box = QRectF(segments[k].p1(), segments[k].p2()).normalized();
                        if (box.adjusted(-reach, -reach, reach, reach).intersects(*part)) {
                            p.drawLines(segments.constData() + a, int(count));
                            break;
                        }
                    }
                }
            }
        } else {
            // A translucent line would darken where segments overlap: each stretch is stroked as one path, in runs
            // of a few points (the stroke of one long path costs several times more than those of its runs);
            // round caps close the seams where the runs meet, and at these widths a bevel join looks as a round
            // one does at a fraction of its cost.
            constexpr int kRunPoints = 16;
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::BevelJoin);
            p.setPen(pen);
            int first = 0;
            for (const int end : stretchEnds) {
                for (int a = first; a < end; a += kRunPoints) {
                    QPainterPath run(segments[a].p1());
                    for (int k = a; k < std::min(end, a + kRunPoints); ++k)
                        run.lineTo(segments[k].p2());
                    p.drawPath(run);
                }
                first = end;
            }
        }
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        for (const QPointF& pt : lonePoints)
            p.drawPoint(pt);
    }
    p.restore();
}

void SimpleLineChart::paintHover(QPainter& p, const QRectF& plot, const SimpleChartRange& range,
                                 const QList<SimpleLineSeries>& series, const QStringList& pointLabels) const
{
    const QPointF hover = *hoverPosition();
    if (!plot.contains(hover) || series.isEmpty() || series.first().values.isEmpty())
        return;
    const int n = int(series.first().values.size());
    const double t = std::clamp((hover.x() - plot.left()) / plot.width(), 0.0, 1.0);
    const int index = n == 1 ? 0 : int(std::lround(t * (n - 1)));
    const double x = pointX(plot, index, n);

    struct HoverPoint
    {
        QPointF point;
        QRgb color;
        double value;
    };
    QList<HoverPoint> points;
    for (const SimpleLineSeries& s : series) {
        if (index < s.values.size() && std::isfinite(s.values[index]))
            points.push_back({QPointF(x, range.toY(s.values[index], plot.top(), plot.bottom())), s.color, s.values[index]});
    }
    if (points.isEmpty())
        return;

    paintHairLine(p, QPointF(x, plot.top()), QPointF(x, plot.bottom()), withOpacity(kSecondaryText, 0.72));
    for (const HoverPoint& hp : points) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(hp.color));
        p.drawEllipse(hp.point, 3.0, 3.0);
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(hp.point, 4.5, 4.5);
    }

    QList<TooltipLine> lines;
    if (index < pointLabels.size() && !pointLabels[index].isEmpty())
        lines.push_back({pointLabels[index], QColor::fromRgba(kSecondaryText), chartFont(11), 1.35});
    const QFont rowFont = chartFont(12, QFont::DemiBold);
    for (int k = 0; k < points.size(); ++k) {
        const double v = points[k].value;
        const QString valueText =
            firstText(m_params.valueFormatter, m_params.yLabelFormatter, v).value_or(QString::number(v, 'f', 2));
        const QString name =
            points.size() == 1 ? m_params.valueLabel : m_params.valueLabel + u' ' + QString::number(k + 1);
        lines.push_back({name + QStringLiteral(": ") + valueText, QColor::fromRgba(points[k].color), rowFont, 1.4});
    }
    paintTooltip(p, lines, points.first().point, QSizeF(size()), 170);
}

} // namespace morvi
