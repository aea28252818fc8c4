#pragma once

#include <functional>
#include <memory>

#include <QPainter>
#include <QRectF>

namespace qix {

// Paints one horizontal band of an area: the painter is clipped to the band and draws on the same pixels as the
// caller's painter would; band is the band's part of the area, in the caller's painter coordinates.
using RowBandPaint = std::function<void(QPainter& band, const QRectF& bandArea)>;

// A frame's area painted in row bands of the painter's image on several threads at once, the calling one
// included; each later frame of the same image moves the band edges to where the last frame's work was. The band
// painters start with the caller's pen, brush, opacity, hints and composition, and the default font. Whatever they
// share must only be read. The engine restarts a pen's own dash pattern at a clip edge, so dashes are best drawn
// one by one.
//
// start() hands the bands to the helper threads at once, which paint them on layers of their own while the caller
// goes on painting what lies under them; finish() lays those layers on the canvas in their rows, paints the bands
// no helper has taken straight onto it, and returns when all are on. Between the two the caller must not paint
// over the area. start() returns false, having started nothing, when the painter cannot be shared out (not an
// image of a plain 32-bit format, a transform beyond a translation, a clip that is not one rectangle, a single
// core, the threads busy with another caller's frame) or the area is too short.
class RowBandFrame
{
public:
    RowBandFrame();
    ~RowBandFrame();
    RowBandFrame(const RowBandFrame&) = delete;
    RowBandFrame& operator=(const RowBandFrame&) = delete;

    bool start(QPainter& canvas, const QRectF& area, RowBandPaint paintBand);
    void finish();
    bool started() const { return bool(m_shared); }

private:
    struct Shared;
    std::unique_ptr<Shared> m_shared;
};

// start() and finish() at once: false, having painted nothing, where start() refuses.
bool paintInRowBands(QPainter& canvas, const QRectF& area, const RowBandPaint& paintBand);

} // namespace qix
