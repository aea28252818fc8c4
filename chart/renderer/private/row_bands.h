#pragma once

#include <functional>

#include <QPainter>
#include <QRectF>

namespace qix {

// Paints one horizontal band of an area: the painter is clipped to the band and draws on the same pixels as the
// caller's painter would; band is the band's part of the area, in the caller's painter coordinates.
using RowBandPaint = std::function<void(QPainter& band, const QRectF& bandArea)>;

// Splits the area into row bands of the painter's image and paints them on several threads at once, this one
// included. The band painters start with the caller's pen, brush, font, opacity, hints and composition. Returns
// false, having painted nothing, when the painter cannot be shared out (not an image of a plain 32-bit format, a
// transform beyond a translation, a clip that is not one rectangle, a single core) or the area is too short.
bool paintInRowBands(QPainter& canvas, const QRectF& area, const RowBandPaint& paintBand);

} // namespace qix
