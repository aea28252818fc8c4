#include "core/indicator_renderer.h"

#include <algorithm>

namespace qix {

std::optional<IndicatorCrosshairValue> IndicatorRenderer::crosshairValue(int decimals, const QixBounds& bounds,
    const QRectF& rect, double y)
{
    if (!(rect.height() > 0))
        return std::nullopt;
    const double ratio = std::clamp((y - rect.top()) / rect.height(), 0.0, 1.0);
    const double value = bounds.max - ratio * (bounds.max - bounds.min);
    return IndicatorCrosshairValue{QString::number(value, 'f', std::clamp(decimals, 0, 12))};
}

IndicatorInstance IndicatorInstance::fromRenderer(std::shared_ptr<IndicatorRenderer> renderer, QString name, QString badge)
{
    IndicatorInstance instance;
    instance.paneHeight = renderer ? renderer->paneHeight() : 0;
    instance.renderer = std::move(renderer);
    instance.name = std::move(name);
    instance.badge = std::move(badge);
    return instance;
}

} // namespace qix
