/*
 * Declares the VWAP, SuperTrend and SAR overlays, which share one pattern. Settings are public
 * fields that may be changed at any time, and the m_cached members remember which settings the
 * stored result was made with. updateData brings in candles, the private ensureCache compares and
 * recomputes, and draw and the badge methods read the result. The plain accessors return the last
 * computed result without refreshing it.
 */
#pragma once

#include <QColor>

#include "core/indicator_renderer.h"
#include "indicators/indicator_cache.h"
#include "indicators/indicator_math.h"

namespace qix {

struct VWAPValue
{
    QString label;
    // Empty when the candle has no average; the badge then shows "--".
    std::optional<double> value;
    QColor color;
};

// Volume-weighted average price over a moving window of candles.
class VWAPRenderer final : public IndicatorRenderer
{
public:
    VWAPRenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::vwap; }
    int period = 14;
    QColor color = QColor(0xFFFF9800);
    double lineWidth = 1.2;

    void updateData(const KLineList& candles) override;
    // Drops only the key. The old values stay readable until the next ensureCache replaces them.
    void markDirty() override { m_key.invalidate(); }
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;
    QList<IndicatorBadgeValue> mainBadges(const KLineList& candles, int index, bool visible, int decimals) override;
    // Uses the candles of the last updateData, unlike valueAt in the two classes below, which
    // takes its own.
    QList<VWAPValue> valuesAt(int index);
    const indicators::Series& values() const { return m_values; }

private:
    void ensureCache();
    std::optional<KLineList> m_candles;
    indicators::CandleCacheKey m_key;
    // Differs from the default period, so the first ensureCache runs in full.
    int m_cachedPeriod = -1;
    // Set when the last full run met values that are not finite. While it is set, the next run
    // starts from candle 0 rather than from the tail.
    bool m_hadGaps = false;
    indicators::Series m_values;
};

// The ATR trailing band, below the price in an up-trend and above it in a down-trend.
class SuperTrendRenderer final : public IndicatorRenderer
{
public:
    SuperTrendRenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::superTrend; }
    int period = 10;
    double multiplier = 3.0;
    QColor upColor = QColor(0xFF4CAF50);
    QColor downColor = QColor(0xFFF44336);
    bool showUpFill = true;
    bool showDownFill = true;
    // fromRgba keeps the alpha byte, here 0x22 or 34 of 255, about 13 percent. The plain QColor
    // constructor used for the line colours ignores alpha and would give an opaque fill over the
    // candles.
    QColor upFillColor = QColor::fromRgba(0x224CAF50);
    QColor downFillColor = QColor::fromRgba(0x22F44336);
    double lineWidth = 1.2;

    void updateData(const KLineList& candles) override;
    void markDirty() override { m_key.invalidate(); }
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;
    QList<IndicatorBadgeValue> mainBadges(const KLineList& candles, int index, bool visible, int decimals) override;
    // Stores the given candles through updateData, so it also changes what draw shows next.
    std::optional<double> valueAt(int index, const KLineList& candles);
    // Its line and trendUp are parallel, with one entry per candle.
    const indicators::SuperTrendResult& result() const { return m_result; }

private:
    void ensureCache();
    std::optional<KLineList> m_candles;
    indicators::CandleCacheKey m_key;
    int m_cachedPeriod = -1;
    double m_cachedMultiplier = indicators::kNone;
    bool m_hadGaps = false;
    indicators::SuperTrendResult m_result;
};

// Wilder's parabolic stop-and-reverse, one dot per candle.
class SARRenderer final : public IndicatorRenderer
{
public:
    SARRenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::sar; }
    double step = 0.02;
    double maxStep = 0.2;
    QColor color = QColor(0xFFFF9800);
    // A radius in painter units, independent of the candle width.
    double dotRadius = 2.5;

    void updateData(const KLineList& candles) override;
    void markDirty() override { m_key.invalidate(); }
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;
    QList<IndicatorBadgeValue> mainBadges(const KLineList& candles, int index, bool visible, int decimals) override;
    std::optional<double> valueAt(int index, const KLineList& candles);
    const indicators::Series& values() const { return m_values; }

private:
    void ensureCache();
    std::optional<KLineList> m_candles;
    indicators::CandleCacheKey m_key;
    double m_cachedStep = indicators::kNone;
    double m_cachedMaxStep = indicators::kNone;
    bool m_hadGaps = false;
    indicators::Series m_values;
    // Resume state for the tail route. Its own values are moved into m_values after a run, so read
    // the series there and not here.
    indicators::SarResult m_sar;
};

// Shortest text that reads back as the same double, always with a fraction part ("3.0", "2.5").
QString shortestDecimal(double value);

} // namespace qix
