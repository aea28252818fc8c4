/*
 * Paints a box between two data points with arrows across it and a label giving the price change,
 * percent, bars and duration. paint maps the points to a normalized pixel box, takes the colour
 * from the sign of the change, and measures the label text before labelBox can place it in the
 * main pane. Hit-testing stays in data coordinates and needs no mapper.
 */
#include "drawing/tools/measure_drawing.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPainterPath>
#include <QStringList>

#include "core/chart_coordinate_mapper.h"
#include "renderer/chart_text.h"
#include "utils/math_utils.h"

namespace qix::drawing {

namespace {

constexpr double kFontSize = 12;
// Multiplied by the font size: 12 * 1.4 gives 16.8 pixels a line, so 33.6 for the two label lines.
constexpr double kLineHeight = 1.4;

// The angle is the direction the tip points in, with y growing downwards, so -pi/2 points up. Both
// wings go back 6 pixels at 30 degrees: for a tip at (100,50) and angle 0 they start near
// (94.8,53) and (94.8,47).
void arrowHead(QPainter& canvas, QPointF p, double angle)
{
    constexpr double wing = std::numbers::pi / 6;
    canvas.drawLine(p - 6 * QPointF(std::cos(angle - wing), std::sin(angle - wing)), p);
    canvas.drawLine(p, p - 6 * QPointF(std::cos(angle + wing), std::sin(angle + wing)));
}

} // namespace

MeasureObject::MeasureObject(double index, double price, MapperPtr mapper)
    : TwoPointDrawing(index, price, std::move(mapper))
{
}

// The sign is dropped and leftover seconds are cut off, so 59,999 ms gives "0m". 95,400,000 ms
// splits into 1 day, 9,000,000 / 3,600,000 = 2 hours and 1,800,000 / 60,000 = 30 minutes.
QString MeasureObject::formatDuration(qint64 ms)
{
    const qint64 a = ms < 0 ? -ms : ms;
    const qint64 days = a / 86'400'000;
    const qint64 hours = a % 86'400'000 / 3'600'000;
    const qint64 minutes = a % 3'600'000 / 60'000;
    QStringList parts;
    if (days)
        parts << QString::number(days) + 'd';
    if (hours)
        parts << QString::number(hours) + 'h';
    if (minutes)
        parts << QString::number(minutes) + 'm';
    return parts.isEmpty() ? QStringLiteral("0m") : parts.join(' ');
}

QString MeasureObject::labelText() const
{
    const int precision = mapper() ? mapper()->style().pricePrecision : 2;
    const double roundedBars = std::round(bars()); // halves away from zero
    // The lookup gets the count without its sign, while the label keeps it: -2.5 bars shows as -3
    // and asks for the duration of 3.
    const qint64 duration = mapper() ? mapper()->getDurationForIndexCount(qint64(std::abs(roundedBars))) : 0;
    return MathUtils::groupedDecimal(precision, change()) + " (" + QString::number(percent(), 'f', 2) + "%)\n"
        + QString::number(qint64(roundedBars)) + " bars, " + formatDuration(duration);
}

QRectF MeasureObject::labelBox(QRectF r, QRectF m, QSizeF text)
{
    // y is the top of the text, and the box starts 6 pixels above it, leaving a gap of 2 to the
    // measured box. With its bottom at 300, text 33.6 high and the pane ending at 350, 308 + 33.6
    // + 12 = 353.6 does not fit. The label then goes above: for a top at 200 it spans 152.4 to
    // 198.
    double y = r.bottom() + 8;
    if (y + text.height() + 12 > m.bottom())
        y = r.top() - text.height() - 8;
    QRectF box(r.center().x() - text.width() / 2 - 8, y - 6, text.width() + 16, text.height() + 12);
    // The left and top edges are checked first, so a label larger than the pane keeps its
    // beginning in view.
    if (box.left() < m.left())
        box.moveLeft(m.left());
    else if (box.right() > m.right())
        box.moveRight(m.right());
    if (box.top() < m.top())
        box.moveTop(m.top());
    else if (box.bottom() > m.bottom())
        box.moveBottom(m.bottom());
    return box;
}

void MeasureObject::paint(QPainter& canvas, const DrawingPointMapping&)
{
    if (!mapper())
        return;
    // Normalized because the second point may lie left of or above the first; arrows and label
    // placement rely on ordered edges.
    const QRectF r = QRectF(screen(m_start), screen(m_end)).normalized();
    // An unchanged price takes the fall colour.
    const QColor c = QColor::fromRgba(change() > 0 ? riseColor : fallColor);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    fillVisibleRect(canvas, r, withOpacity(c.rgba(), 0.1));
    canvas.setPen(QPen(c, 1));
    const QPointF centre = r.center();
    canvas.drawLine(QPointF(r.left(), centre.y()), QPointF(r.right(), centre.y()));
    canvas.drawLine(QPointF(centre.x(), r.top()), QPointF(centre.x(), r.bottom()));
    canvas.setPen(QPen(c, 1.5));
    arrowHead(canvas, QPointF(r.left(), centre.y()), std::numbers::pi);
    arrowHead(canvas, QPointF(r.right(), centre.y()), 0);
    arrowHead(canvas, QPointF(centre.x(), r.top()), -std::numbers::pi / 2);
    arrowHead(canvas, QPointF(centre.x(), r.bottom()), std::numbers::pi / 2);

    const QStringList lines = labelText().split('\n');
    const QFontMetricsF& fm = ChartText::metrics(kFontSize);
    double width = 0;
    // The qualified name is needed because the member labelText() hides the free function.
    for (const QString& line : lines)
        width = std::max(width, drawing::labelText(line, kFontSize).size.width());
    const double lineHeight = kFontSize * kLineHeight;
    const QSizeF text(width, lineHeight * lines.size());
    const QRectF box = labelBox(r, mapper()->mainRect(), text);
    QPainterPath bg;
    bg.addRoundedRect(box, 4, 4);
    canvas.fillPath(bg, withOpacity(labelColor, 0.8));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The 6 and the 8 below repeat the padding built into labelBox and must change with it.
        // The last term centres the font height within the line height.
        const double top = box.top() + 6 + i * lineHeight + (lineHeight - fm.height()) / 2;
        drawLabelText(canvas, QPointF(box.left() + 8, top), lines[i], c, kFontSize);
    }
    canvas.restore();
}

// The whole area counts, borders included, with no pixel tolerance; min and max make it
// independent of the direction measured.
bool MeasureObject::hitTest(double index, double price) const
{
    return index >= std::min(m_start.index, m_end.index) && index <= std::max(m_start.index, m_end.index)
        && price >= std::min(m_start.price, m_end.price) && price <= std::max(m_start.price, m_end.price);
}

DrawingObjectPtr MeasureObject::copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const
{
    auto copy = std::make_shared<MeasureObject>(startIndex, startPrice, mapper());
    copy->setEnd({endIndex, endPrice});
    return copy;
}

} // namespace qix::drawing
