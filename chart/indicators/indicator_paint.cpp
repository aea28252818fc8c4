#include "indicators/indicator_paint.h"

#include <algorithm>
#include <optional>

#include <QPainter>

#include "utils/math_utils.h"

namespace qix::indicators {

namespace {

// The line segments of a polyline that can reach a pixel of the clip: a live strip repaints a few pixels, and
// stroking a whole line for them costs as much as the full frame. A segment left out lies farther than the pen's
// reach from every clip rectangle, so the pixels inside the clip come out the same. Null when every segment counts
// or the path has curves.
std::optional<QPainterPath> clippedPolyline(const QPainterPath& path, const QRegion& clip, double reach)
{
    if (clip.isEmpty())
        return QPainterPath();
    const QRectF bounds = path.controlPointRect().adjusted(-reach, -reach, reach, reach);
    if (QRectF(clip.boundingRect()).contains(bounds))
        return std::nullopt;
    const auto reaches = [&](QPointF a, QPointF b) {
        const QRectF box = QRectF(a, b).normalized().adjusted(-reach, -reach, reach, reach);
        for (const QRect& r : clip)
            if (box.intersects(QRectF(r)))
                return true;
        return false;
    };
    // The segments beside one that reaches the clip are kept too: a thin pen shades a segment by the segment
    // before it and by whether it starts or ends the line, so the one that reaches the clip keeps the neighbours it
    // has in the whole line.
    const int count = path.elementCount();
    const auto point = [&](int i) { return QPointF(path.elementAt(i).x, path.elementAt(i).y); };
    // Whether element i is a line-to that reaches the clip.
    const auto reached = [&](int i) { return path.elementAt(i).isLineTo() && reaches(point(i - 1), point(i)); };
    QPainterPath out;
    bool down = false;
    int kept = 0;
    int segments = 0;
    bool before = false;
    bool now = false;
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isCurveTo() || (i + 1 < count && path.elementAt(i + 1).isCurveTo()))
            return std::nullopt;
        const bool next = i + 1 < count && reached(i + 1);
        if (e.isLineTo()) {
            ++segments;
            if (now || before || next) {
                if (!down)
                    out.moveTo(point(i - 1));
                out.lineTo(point(i));
                down = true;
                ++kept;
            } else {
                down = false;
            }
        } else {
            down = false;
        }
        before = now;
        now = next;
    }
    if (kept == segments)
        return std::nullopt;
    return out;
}

} // namespace

namespace {

QPen linePen(const QColor& color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// How far from a segment a pen of this width can shade a pixel: half the width, and its antialiasing, with room to
// spare.
double penReach(double width)
{
    return width / 2 + 2;
}

// Whether the painter's clip can leave segments out (see clippedPolyline).
bool cullsSegments(const QPainter& canvas)
{
    return canvas.hasClipping() && canvas.transform().type() <= QTransform::TxTranslate;
}

} // namespace

void strokePath(QPainter& canvas, const PenPath& path, const QColor& color, double width)
{
    if (path.points() == 0)
        return;
    std::optional<QPainterPath> part;
    if (cullsSegments(canvas))
        part = clippedPolyline(path.path(), canvas.clipRegion(), penReach(width));
    if (part && part->isEmpty())
        return;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setPen(linePen(color, width));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawPath(part ? *part : path.path());
    canvas.restore();
}

LineStrokes::LineStrokes(QPainter& canvas, const QRectF& clip)
    : m_canvas(canvas)
{
    canvas.save();
    canvas.setClipRect(clip, Qt::IntersectClip);
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setBrush(Qt::NoBrush);
    m_cull = cullsSegments(canvas);
    if (m_cull)
        m_clip = canvas.clipRegion();
}

LineStrokes::~LineStrokes()
{
    m_canvas.restore();
}

void LineStrokes::stroke(const PenPath& path, const QColor& color, double width)
{
    if (path.points() == 0)
        return;
    std::optional<QPainterPath> part;
    if (m_cull)
        part = clippedPolyline(path.path(), m_clip, penReach(width));
    if (part && part->isEmpty())
        return;
    m_canvas.setPen(linePen(color, width));
    m_canvas.drawPath(part ? *part : path.path());
}

QString priceValue(double value, int decimals)
{
    return MathUtils::formatPrice(std::clamp(decimals, 0, 10), value);
}

double roundedLike(double value, double price)
{
    if (!std::isfinite(value))
        return value;
    return QString::number(value, 'f', MathUtils::decimalPlacesForValue(price)).toDouble();
}

std::optional<double> roundedAt(std::optional<double> value, const KLineList& candles, qsizetype index,
    PriceSource source)
{
    if (!value || index < 0 || index >= candles.size())
        return value;
    return roundedLike(*value, priceOf(candles[index], source));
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
    LineStrokes strokes(canvas, rect);
    for (qsizetype i = 0; i < lines.size(); ++i)
        strokes.stroke(paths[i], lines[i].color, width);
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
