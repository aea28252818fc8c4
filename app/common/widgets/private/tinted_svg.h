#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace morvi {

// Paints a bundled SVG asset ("assets/svg/close.svg") into `box`, every drawn pixel in `color`, sharp at the
// device's pixel ratio. An asset that is missing or does not read paints nothing.
void drawTintedSvg(QPainter& p, const QString& name, const QRectF& box, const QColor& color);

} // namespace morvi
