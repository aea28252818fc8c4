#pragma once

#include <algorithm>

#include <QImage>
#include <QPainter>
#include <QRegion>

namespace qix {

// Draws `image` at the origin over `region` in horizontal bands. Qt's raster engine hands the blend of an image
// 96 device rows or taller to its thread pool and waits for it, which wakes its threads for every such blend;
// bands of fewer rows blend on the painting thread, to the same pixels. Leaves the painter clipped to the last band.
inline void drawImageInBands(QPainter& p, const QImage& image, const QRegion& region, qreal devicePixelRatio)
{
    constexpr int kBandDeviceRows = 64;
    const int rows = std::max(1, int(kBandDeviceRows / std::max<qreal>(1, devicePixelRatio)));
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
