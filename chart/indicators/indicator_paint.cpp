#include "indicators/indicator_paint.h"

#include <algorithm>

#include <QPainter>

#include "utils/math_utils.h"

namespace qix::indicators {

void strokePath(QPainter& canvas, const PenPath& path, const QColor& color, double width)
{
    if (path.points() == 0)
        return;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    canvas.setPen(pen);
    canvas.setBrush(Qt::NoBrush);
    canvas.drawPath(path.path());
    canvas.restore();
}

QString groupedValue(double value, int decimals)
{
    return MathUtils::groupedDecimal(std::clamp(decimals, 0, 10), value);
}

QString plainValue(double value, int decimals)
{
    return QString::number(value, 'f', std::clamp(decimals, 0, 10));
}

} // namespace qix::indicators

namespace qix::indicators {

void drawPaneLines(QPainter& canvas, const QRectF& rect, size_t visibleCount, const QixBounds& bounds, int start,
    double candleWidth, double scrollOffset, bool whole, const QList<PaneLine>& lines, double width)
{
    if (visibleCount == 0 || lines.isEmpty())
        return;
    const ValueMapper map(rect, bounds, true);
    if (!map.usable())
        return;
    QList<PenPath> paths(lines.size());
    for (size_t j = 0; j < visibleCount; ++j) {
        const qsizetype a = start + qsizetype(j);
        const qsizetype read = whole ? a : qsizetype(j);
        bool inside = false;
        for (const PaneLine& l : lines)
            inside = inside || (read >= 0 && read < qsizetype(l.series->size()));
        if (!inside)
            continue;
        const double x = barX(rect, double(a), scrollOffset, candleWidth);
        if (outsideMargin(rect, x, candleWidth)) {
            for (PenPath& p : paths)
                p.lift();
            continue;
        }
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const auto v = valueOf(*lines[i].series, read);
            if (v)
                paths[i].add(x, map.y(*v));
            else
                paths[i].lift();
        }
    }
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    for (qsizetype i = 0; i < lines.size(); ++i)
        strokePath(canvas, paths[i], lines[i].color, width);
    canvas.restore();
}

std::optional<QixBounds> rangeOf(const QList<const Series*>& series, int start, int count, qsizetype length)
{
    const qsizetype begin = std::clamp<qsizetype>(start, 0, length);
    const qsizetype end = std::clamp<qsizetype>(qsizetype(start) + count, 0, length);
    if (begin >= end)
        return std::nullopt;
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    for (const Series* s : series) {
        for (qsizetype i = begin; i < end && i < qsizetype(s->size()); ++i) {
            const double v = (*s)[size_t(i)];
            if (!has(v))
                continue;
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
    }
    if (!has(hi) || !has(lo))
        return std::nullopt;
    return QixBounds{hi, lo};
}

} // namespace qix::indicators
