/*
 * Renders SVG assets into images, optionally in a single colour, and paints them centred in a box.
 * Drawing asks for an image at the paint device's pixel ratio, and results are kept for the life
 * of the process under name, size, colour and ratio.
 */
#include "pages/home/market_list/market_icons.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "common/widgets/private/svg_asset_cache.h"

namespace morvi {

QImage MarketIcons::image(const QString& name, qreal size, std::optional<QColor> color, qreal dpr)
{
    // Images (not pixmaps) so that the cache has no tie to the window system.
    static auto* cache = new QHash<QString, QImage>;
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(name)
                            .arg(size)
                            .arg(color ? color->rgba() : 0u)
                            .arg(dpr);
    if (auto it = cache->constFind(key); it != cache->constEnd())
        return *it;
    QImage out;
    QFile f(SvgAssetCache::resourcePath(name));
    if (f.open(QIODevice::ReadOnly)) {
        QSvgRenderer r(f.readAll());
        if (r.isValid()) {
            const QSizeF def = r.defaultSize().isEmpty() ? QSizeF(size, size) : QSizeF(r.defaultSize());
            // The size sets the height and the width follows the asset's proportions: a 24 by 12
            // asset at size 16 becomes 32 wide.
            const qreal w = size * def.width() / def.height();
            QImage img(QSizeF(w * dpr, size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            {
                QPainter ip(&img);
                ip.setRenderHint(QPainter::Antialiasing);
                r.render(&ip);
                if (color) {
                    // SourceIn keeps the alpha already drawn and replaces the colour, so the shape
                    // and its smooth edges survive.
                    ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
                    ip.fillRect(img.rect(), *color);
                }
            }
            img.setDevicePixelRatio(dpr);
            out = img;
        }
    }
    // A failed load is stored as a null image too, so repeated paints do not open the file again;
    // draw skips such an image.
    cache->insert(key, out);
    return out;
}

void MarketIcons::draw(QPainter& p, const QString& name, const QRectF& box, qreal size, std::optional<QColor> color)
{
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QImage img = image(name, size, color, dpr);
    if (img.isNull())
        return;
    const QSizeF logical = QSizeF(img.size()) / dpr;
    p.drawImage(QPointF(box.center().x() - logical.width() / 2, box.center().y() - logical.height() / 2), img);
}

} // namespace morvi
