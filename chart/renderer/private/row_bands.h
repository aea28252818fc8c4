#pragma once

#include <functional>

#include <QPainter>
#include <QRectF>

namespace qix {

// Paints one horizontal band of an area: the painter is clipped to the band and draws on the same pixels as the
// caller's painter would; band is the band's part of the area, in the caller's painter coordinates.
using RowBandPaint = std::function<void(QPainter& band, const QRectF& bandArea)>;

// Splits the area into row bands of the painter's image and paints them on several threads at once, this one
// included; each later frame of the same image moves the band edges to where the last frame's work was. The band
// painters start with the caller's pen, brush, opacity, hints and composition, and the default font. Whatever they
// share must only be read. The engine restarts a pen's own dash pattern at a clip edge, so dashes are best drawn
// one by one. Returns false, having painted nothing, when the painter cannot be shared out (not an image of a
// plain 32-bit format, a transform beyond a translation, a clip that is not one rectangle, a single core, the
// threads busy with another caller's frame) or the area is too short.
bool paintInRowBands(QPainter& canvas, const QRectF& area, const RowBandPaint& paintBand);

} // namespace qix
