#pragma once

#include <algorithm>
#include <cmath>

#include <QImage>
#include <QPainter>
#include <QRegion>

namespace qix {

// Draws `image` at the origin over `region` in horizontal bands. Qt's raster engine hands the blend of an image
// 96 device rows or taller to its thread pool and waits for it, which wakes its threads for every such blend;
// bands of fewer rows blend on the painting thread, to the same pixels. At a whole-number scale each rectangle of
// the region is blended on its own, without a clip (a clip of many rectangles makes the engine blend span by span),
// and the painter's clip is left as it was; otherwise the painter is left clipped to the last band.
inline void drawImageInBands(QPainter& p, const QImage& image, const QRegion& region, qreal devicePixelRatio)
{
    constexpr int kBandDeviceRows = 64;
    const int rows = std::max(1, int(kBandDeviceRows / std::max<qreal>(1, devicePixelRatio)));
    const int scale = int(std::lround(devicePixelRatio));
    if (scale >= 1 && std::abs(devicePixelRatio - scale) < 1e-9 && image.devicePixelRatio() == devicePixelRatio
        && !p.hasClipping() && p.transform().type() <= QTransform::TxTranslate) {
        const QRect inside(QPoint(), image.size() / scale);
        for (const QRect& r : region) {
            const QRect part = r.intersected(inside);
            for (int y = part.top(); y <= part.bottom(); y += rows) {
                const QRect piece(part.left(), y, part.width(), std::min(rows, part.bottom() + 1 - y));
                p.drawImage(piece, image, QRect(piece.topLeft() * scale, piece.size() * scale));
            }
        }
        return;
    }
    const QRect bounds = region.boundingRect();
    for (int y = bounds.top(); y <= bounds.bottom(); y += rows) {
        const QRegion band = region.intersected(QRect(bounds.left(), y, bounds.width(), rows));
        if (band.isEmpty())
            continue;
        p.setClipRegion(band);
        p.drawImage(0, 0, image);
    }
}

} // namespace qix
