#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

namespace qix {

inline QPainterPath roundedPath(const QRectF& rect, double radius)
{
    QPainterPath p;
    p.addRoundedRect(rect, radius, radius);
    return p;
}

// Inner shadow without blur inside a rounded box: the part of the box not covered by the box moved by `offset`
// and shrunk by `spread` is filled. An offset of (0, -w) gives a line of width w inside the bottom edge.
inline void paintInsetShadow(QPainter& canvas, const QRectF& rect, double radius, const QColor& color, QPointF offset,
    double spread = 0)
{
    if (color.alpha() == 0 || rect.isEmpty())
        return;
    const QPainterPath box = roundedPath(rect, radius);
    const QRectF inner = rect.translated(offset).adjusted(spread, spread, -spread, -spread);
    const QPainterPath hole = roundedPath(inner, std::max(0.0, radius - spread));
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.fillPath(box.subtracted(hole), color);
    canvas.restore();
}

inline QColor withOpacity(QRgb rgb, double opacity)
{
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

} // namespace qix
