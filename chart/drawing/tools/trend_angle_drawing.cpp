/*
 * Draws a two-point line with a dotted horizontal guide, a second guide along the line, a dashed
 * arc between them and a label in degrees, all set out from the start point. Painting converts
 * both data points to pixels and takes the angle from those, so the same data reads differently at
 * another zoom. Hit testing stays in data units.
 */
#include "drawing/tools/trend_angle_drawing.h"

#include <cmath>
#include <numbers>

#include <QPainter>

#include "core/chart_coordinate_mapper.h"
#include "renderer/chart_text.h"

namespace qix::drawing {

namespace {

constexpr double kReference = 50;
constexpr double kArcRadius = 50;
constexpr double kLabelDistance = 55;

// Dashes of 0.02 rad every 0.12 rad from angle 0 to `sweep` (screen convention, y down).
void drawDashedArc(QPainter& canvas, QPointF centre, double radius, double sweep)
{
    const double total = std::abs(sweep);
    if (total < 0.001)
        return;
    const double sign = sweep < 0 ? -1 : 1;
    for (double s = 0; s < total; s += 0.12) {
        // The last dash is cut at the end of the arc: a total of 0.25 gives dashes 0 to 0.02, 0.12
        // to 0.14 and 0.24 to 0.25.
        const double e = std::min(s + 0.02, total);
        const QPointF p0 = centre + radius * QPointF(std::cos(sign * s), std::sin(sign * s));
        const QPointF p1 = centre + radius * QPointF(std::cos(sign * e), std::sin(sign * e));
        canvas.drawLine(p0, p1);
    }
}

} // namespace

TrendAngleObject::TrendAngleObject(double index, double price, MapperPtr mapper)
    : TwoPointDrawing(index, price, std::move(mapper))
{
}

double TrendAngleObject::screenAngle(QPointF a, QPointF b)
{
    // Screen y grows downward, so its difference is negated: a = (0, 0), b = (10, -10) gives pi/4,
    // labelled 45.0. A line running downward gets a negative angle.
    return std::atan2(-(b.y() - a.y()), b.x() - a.x());
}

QString TrendAngleObject::angleLabel(double theta)
{
    return QString::number(180 * theta / std::numbers::pi, 'f', 1) + QChar(0x00B0);
}

void TrendAngleObject::paint(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    // The margin leaves room for the guides, arc and label, which reach beyond the two bars
    // themselves.
    if (offCanvasHorizontally(canvas, mapper(), {m_start.index, m_end.index}, 110))
        return;
    const QPointF a = screen(m_start, &toScreen);
    const QPointF b = screen(m_end, &toScreen);
    QPen linePen(QColor::fromRgba(color()), strokeWidth());
    linePen.setCapStyle(Qt::RoundCap);
    QPen guidePen(withOpacity(color(), 0.7), 1);
    guidePen.setCapStyle(Qt::RoundCap);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(linePen);
    switch (lineStyle()) {
    case LineStyle::solid:
        if (distance(a, b) > 0.001)
            strokeLine(canvas, a, b);
        break;
    case LineStyle::dashed:
        drawDashedLine(canvas, a, b, 5, 10);
        break;
    case LineStyle::dotted:
        drawDashedLine(canvas, a, b, 1, 5);
        break;
    }
    canvas.setPen(guidePen);
    drawDashedLine(canvas, a, a + QPointF(kReference, 0), 1, 4);
    const double theta = screenAngle(a, b);
    drawDashedLine(canvas, a, a + kReference * QPointF(std::cos(theta), -std::sin(theta)), 1, 4);
    if (std::abs(b.x() - a.x()) > 0.1 || std::abs(b.y() - a.y()) > 0.1) {
        // The arc helper measures with y down, hence the negated angle.
        drawDashedArc(canvas, a, kArcRadius, -theta);
        // Half the angle puts the label's top-left corner on the bisector, 5 px outside the arc:
        // at 90 degrees the offset is about (38.9, -38.9).
        const QPointF at = a + kLabelDistance * QPointF(std::cos(theta / 2), -std::sin(theta / 2));
        drawLabelText(canvas, at, angleLabel(theta), QColor::fromRgba(color()), 12);
    }
    canvas.restore();
    if (isSelected() || isHovered())
        paintSelection(canvas, toScreen);
}

void TrendAngleObject::paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen)
{
    paintHandle(canvas, screen(m_start, &toScreen), color());
    paintHandle(canvas, screen(m_end, &toScreen), color());
}

bool TrendAngleObject::hitTest(double index, double price) const
{
    return onDataSegment(mapper(), {index, price}, m_start, m_end, 0.8, 0.03, 0.0001, 0.02);
}

DrawingObjectPtr TrendAngleObject::copyWith(double endIndex, double endPrice, double startIndex,
    double startPrice) const
{
    auto copy = std::make_shared<TrendAngleObject>(startIndex, startPrice, mapper());
    copy->setEnd({endIndex, endPrice});
    return copy;
}

} // namespace qix::drawing
