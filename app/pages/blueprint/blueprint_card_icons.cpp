#include "pages/blueprint/blueprint_card_icons.h"

#include <cmath>

#include <QFile>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPaintDevice>
#include <QPainter>
#include <QSvgRenderer>

#include "common/widgets/private/svg_asset_cache.h"

namespace morvi {

QString blueprintCategoryIcon(BlueprintNodeCategory category)
{
    switch (category) {
    case BlueprintNodeCategory::market: return QStringLiteral("assets/svg/bluePrintsMarket.svg");
    case BlueprintNodeCategory::indicator: return QStringLiteral("assets/svg/bluePrintsIndex.svg");
    case BlueprintNodeCategory::chart: return QStringLiteral("assets/svg/chart_icon.svg");
    case BlueprintNodeCategory::signal: return QStringLiteral("assets/svg/signal.svg");
    case BlueprintNodeCategory::logic: return QStringLiteral("assets/svg/bluePrintsLogic.svg");
    case BlueprintNodeCategory::risk: return QStringLiteral("assets/svg/bluePrintsRisk.svg");
    case BlueprintNodeCategory::order:
    case BlueprintNodeCategory::function: return QStringLiteral("assets/svg/bluePrintsOrder.svg");
    case BlueprintNodeCategory::tool: return QStringLiteral("assets/svg/bluePrintsTools.svg");
    case BlueprintNodeCategory::state: return QStringLiteral("assets/svg/bluePrintsOrderStatus.svg");
    case BlueprintNodeCategory::event: return QStringLiteral("assets/svg/bluePrintsOrderEvent.svg");
    }
    return {};
}

namespace {

// The icon drawn in one colour at a size in device pixels; a null image when the asset does not render. Cards are
// painted on the canvas's drawing threads as well, so the pictures made are shared under a lock.
QImage tintedIcon(const QString& asset, QRgb color, QSize pixels)
{
    static QMutex lock;
    static QHash<QString, QImage> made;
    const QString key = asset + u'|' + QString::number(color, 16) + u'|' + QString::number(pixels.width()) + u'x'
                        + QString::number(pixels.height());
    const QMutexLocker locked(&lock);
    if (const auto it = made.constFind(key); it != made.cend())
        return *it;
    // Every zoom step asks for a size of its own: the pictures of sizes no longer shown go at some point.
    if (made.size() >= 512)
        made.clear();
    QImage image;
    QFile file(SvgAssetCache::resourcePath(asset));
    QSvgRenderer renderer(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    if (renderer.isValid() && !pixels.isEmpty()) {
        image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), QColor::fromRgba(color));
    }
    made.insert(key, image);
    return image;
}

} // namespace

void paintBlueprintCardIcon(QPainter& painter, const QString& asset, const QRectF& box)
{
    if (asset.isEmpty() || box.isEmpty())
        return;
    // Device pixels of the box at the painter's scale (the canvas zoom and the screen's ratio).
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal scale = std::sqrt(std::abs(painter.worldTransform().determinant())) * dpr;
    const QSize pixels = (box.size() * scale).toSize().expandedTo(QSize(1, 1));
    const QImage shadow = tintedIcon(asset, 0xFF000000, pixels);
    const QImage icon = tintedIcon(asset, 0xFFFFFFFF, pixels);
    if (icon.isNull())
        return;
    const qreal opacity = painter.opacity();
    painter.setOpacity(opacity * 0.4);
    painter.drawImage(box.translated(0, 1), shadow);
    painter.setOpacity(opacity);
    painter.drawImage(box, icon);
}

} // namespace morvi
