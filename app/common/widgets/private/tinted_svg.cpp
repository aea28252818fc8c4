/*
 * Renders an SVG into an off-screen image at device resolution, recolours it and draws it at the
 * box's corner.
 */
#include "common/widgets/private/tinted_svg.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "common/widgets/private/svg_asset_cache.h"

namespace morvi {

void drawTintedSvg(QPainter& p, const QString& name, const QRectF& box, const QColor& color)
{
    QFile f(SvgAssetCache::resourcePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return;
    QSvgRenderer r(f.readAll());
    if (!r.isValid())
        return;
    const qreal dpr = p.device()->devicePixelRatioF();
    // A 16x16 box at ratio 2 needs 32x32 pixels.
    QImage img((box.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter ip(&img);
        ip.setRenderHint(QPainter::Antialiasing);
        r.render(&ip);
        // SourceIn keeps the alpha already drawn and replaces the colour, so smooth edges survive.
        ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
        ip.fillRect(img.rect(), color);
    }
    // Set after painting, so the fill above worked in raw pixels; the image now draws at its
    // logical size.
    img.setDevicePixelRatio(dpr);
    p.drawImage(box.topLeft(), img);
}

} // namespace morvi
