#pragma once

#include <optional>

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace morvi {

// SVG assets ("assets/svg/star.svg") drawn into painted rows, rendered once per size and colour.
class MarketIcons final
{
public:
    MarketIcons() = delete;
    static QImage image(const QString& name, qreal size, std::optional<QColor> color, qreal dpr);
    // Draws the icon centred in box, `size` high.
    static void draw(QPainter& p, const QString& name, const QRectF& box, qreal size,
                     std::optional<QColor> color = std::nullopt);
};

} // namespace morvi
