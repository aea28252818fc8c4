#pragma once

#include <memory>
#include <optional>

#include <QRectF>
#include <QString>
#include <QStringList>

#include "core/qix_bounds.h"

class QPainter;

namespace qix {

// Renderer kinds the chart engine tells apart.
enum class IndicatorRendererType {
    generic,
    volume,
    ma,
    boll,
    donchian,
    sar,
    superTrend,
    marketStructure,
    rsi,
    obv,
    mfi,
    macd,
    kdj,
    cci,
    atr
};

struct IndicatorCrosshairValue
{
    QString text;
};

// Base of every indicator renderer.
class IndicatorRenderer
{
public:
    virtual ~IndicatorRenderer() = default;

    virtual IndicatorRendererType type() const { return IndicatorRendererType::generic; }
    // True for indicators drawn over the candles.
    virtual bool isMainChart() const = 0;
    virtual double paneHeight() const { return isMainChart() ? 0 : 80; }
    virtual QStringList paneBadges() const { return {}; }
    virtual void updateData(const KLineList& candles) { Q_UNUSED(candles); }
    virtual std::optional<QixBounds> computeBounds(KLineSpan visible) = 0;
    virtual std::optional<QixBounds> boundsForRange(int start, int count)
    {
        Q_UNUSED(start);
        Q_UNUSED(count);
        return std::nullopt;
    }
    virtual void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) = 0;
    virtual std::optional<IndicatorCrosshairValue> crosshairValue(int decimals, const QixBounds& bounds,
        const QRectF& rect, double y);
};

// One indicator of a chart.
struct IndicatorInstance
{
    std::shared_ptr<IndicatorRenderer> renderer;
    QString name;
    QString badge;
    bool visible = true;
    bool maximized = false;
    double paneHeight = 80;

    bool isMainChart() const { return renderer && renderer->isMainChart(); }
    bool isVolume() const { return renderer && renderer->type() == IndicatorRendererType::volume; }
    static IndicatorInstance fromRenderer(std::shared_ptr<IndicatorRenderer> renderer, QString name = {},
        QString badge = {});
};

} // namespace qix
