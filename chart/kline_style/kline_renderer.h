/*
 * Declares the family of main-chart painters: an abstract base with shared helpers and one final
 * class per way of drawing. Callers normally obtain one from create and then call drawKLine
 * through the base pointer. A renderer owns only its resolver and chart width; pen, style and
 * controller are borrowed references that must outlive it, and the pen is changed while drawing.
 */
#pragma once

#include <functional>
#include <memory>

#include <QPainter>
#include <QPen>
#include <QRectF>

#include "core/qix_bounds.h"
#include "core/qix_chart_style.h"
#include "visuals/qix_visual_scene.h"

namespace qix {

// A forward declaration is enough because the controller is only held and passed by reference
// here.
class QixChartController;

// Bar style of an absolute bar index, or nullptr.
using BarStyleResolver = std::function<const QixVisualBarStyle*(qint64 index, const KLineEntity& candle)>;

// Paints the visible candles of the main chart in one chart style.
class KLineRenderer
{
public:
    // Leaving the resolver out stores an empty function, which resolveColors treats as having no
    // per-bar styles.
    KLineRenderer(QPen& paint, const QixChartStyle& style, const QixChartController& controller, double chartWidth,
        BarStyleResolver resolver = {});
    // Virtual because create returns derived objects through a base pointer that deletes them.
    virtual ~KLineRenderer() = default;

    // The startIndex is the absolute bar index of candles[0]. It positions the span and, for
    // styles with per-bar colours, is what the resolver receives plus the offset of the candle.
    virtual void drawKLine(QPainter& canvas, const QRectF& rect, KLineSpan candles, const QixBounds& bounds,
        qint64 startIndex) = 0;

    // The renderer of a chart style; nullptr for the styles that have none.
    static std::unique_ptr<KLineRenderer> create(ChartStyle chartStyle, QPen& paint, const QixChartStyle& style,
        const QixChartController& controller, double chartWidth, BarStyleResolver resolver, double basePrice);

protected:
    // All three colours are filled in for every bar. The flags tell whether a style was found and
    // whether it named its own border colour, which the fallback colours alone would hide.
    struct BarColors
    {
        QColor body;
        QColor wick;
        QColor border;
        bool hasStyle = false;
        bool hasBorderColor = false;
    };
    BarColors resolveColors(qint64 index, const KLineEntity& candle) const;
    double centerX(qint64 startIndex, size_t i) const;

    QPen& m_paint;
    const QixChartStyle& m_style;
    const QixChartController& m_controller;
    // Bars and candles whose centre lies outside 0 to this width are skipped.
    double m_chartWidth;
    BarStyleResolver m_resolver;
};

class BarsRenderer final : public KLineRenderer
{
public:
    using KLineRenderer::KLineRenderer;
    void drawKLine(QPainter&, const QRectF&, KLineSpan, const QixBounds&, qint64) override;
};

class CandleRenderer final : public KLineRenderer
{
public:
    using KLineRenderer::KLineRenderer;
    void drawKLine(QPainter&, const QRectF&, KLineSpan, const QixBounds&, qint64) override;
};

class HollowCandleRenderer final : public KLineRenderer
{
public:
    using KLineRenderer::KLineRenderer;
    void drawKLine(QPainter&, const QRectF&, KLineSpan, const QixBounds&, qint64) override;
};

// Unlike the other candle styles, the body width varies from bar to bar.
class VolumeCandleRenderer final : public KLineRenderer
{
public:
    using KLineRenderer::KLineRenderer;
    void drawKLine(QPainter&, const QRectF&, KLineSpan, const QixBounds&, qint64) override;
};

class LineRenderer final : public KLineRenderer
{
public:
    using KLineRenderer::KLineRenderer;
    void drawKLine(QPainter&, const QRectF&, KLineSpan, const QixBounds&, qint64) override;
};

// Takes its colour from the chart style's baseColor.
class StepLineRenderer final : public KLineRenderer
{
public:
    using KLineRenderer::KLineRenderer;
    void drawKLine(QPainter&, const QRectF&, KLineSpan, const QixBounds&, qint64) override;
};

class AreaRenderer final : public KLineRenderer
{
public:
    using KLineRenderer::KLineRenderer;
    void drawKLine(QPainter&, const QRectF&, KLineSpan, const QixBounds&, qint64) override;
};

// Candles with any non-finite price are left out entirely.
class HlcAreaRenderer final : public KLineRenderer
{
public:
    using KLineRenderer::KLineRenderer;
    void drawKLine(QPainter&, const QRectF&, KLineSpan, const QixBounds&, qint64) override;
};

class BaselineRenderer final : public KLineRenderer
{
public:
    // Takes no resolver, so the base class gets an empty one and rising and falling colours come
    // from the chart style alone.
    BaselineRenderer(QPen& paint, const QixChartStyle& style, const QixChartController& controller, double chartWidth,
        double basePrice)
        : KLineRenderer(paint, style, controller, chartWidth)
        , basePrice(basePrice)
    {
    }
    void drawKLine(QPainter&, const QRectF&, KLineSpan, const QixBounds&, qint64) override;
    double basePrice;
};

// A colour with its alpha replaced by opacity p.
QColor withOpacity(QRgb color, double p);

} // namespace qix
