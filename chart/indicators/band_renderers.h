/*
 * Declares a shared base that owns the candles, the cached bands and their key, and two final
 * renderers that plug in a formula. The base asks paramsChanged before it reuses the cache and
 * calls rememberParams after rebuilding it. Parameters are plain public fields, so a change is
 * noticed by that comparison and not by a setter.
 */
#pragma once

#include <QColor>

#include "core/indicator_renderer.h"
#include "indicators/indicator_cache.h"
#include "indicators/indicator_math.h"

namespace qix {

struct BandValue
{
    QString label;
    // Empty where the band has no value at the bar; badges then show "--".
    std::optional<double> value;
    QColor color;
};
using BollValue = BandValue;
using DonchianValue = BandValue;

// Upper, middle and lower line over the candles; Bollinger and Donchian differ in the series and the fill.
class BandRenderer : public IndicatorRenderer
{
public:
    QColor upperColor;
    QColor middleColor;
    QColor lowerColor;
    double lineWidth;

    void updateData(const KLineList& candles) override;
    // Drops only the key; the old bands stay in place until the next cache check.
    void markDirty() override { m_key.invalidate(); }
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;
    QList<IndicatorBadgeValue> mainBadges(const KLineList& candles, int index, bool visible, int decimals) override;
    QList<BandValue> valuesAt(int index);
    // Returns the bands as last computed, without checking the cache first.
    const indicators::Bands& bands() const { return m_bands; }

protected:
    BandRenderer(QString fullName, QColor upper, QColor middle, QColor lower, double width);
    // Also called with a slice of the list for tail updates, so a bar's result may depend only on
    // itself and the lookback() bars before it.
    virtual indicators::Bands compute(const KLineList& candles) const = 0;
    virtual bool paramsChanged() const = 0;
    virtual void rememberParams() = 0;
    virtual std::optional<QColor> fillColor() const { return std::nullopt; }
    // Bars before a bar that its values depend on.
    virtual int lookback() const = 0;
    // The candle prices the bands read.
    virtual unsigned priceFields() const = 0;

private:
    void ensureCache();
    indicators::Bands computeFinite(const KLineList& candles) const;
    std::optional<KLineList> m_candles;
    indicators::CandleCacheKey m_key;
    indicators::Bands m_bands;
    bool m_hadGaps = false;
};

class BollRenderer final : public BandRenderer
{
public:
    BollRenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::boll; }
    int period = 20;
    double stdMultiplier = 2.0;
    QColor bandFillColor = QColor::fromRgba(0x0CFF5814);

protected:
    indicators::Bands compute(const KLineList& candles) const override;
    bool paramsChanged() const override;
    void rememberParams() override;
    std::optional<QColor> fillColor() const override { return bandFillColor; }
    // A period below 1 counts as 20 here, giving 19; a period of 1 gives 0.
    int lookback() const override { return (period < 1 ? 20 : std::min(period, indicators::kMaxPeriod)) - 1; }
    unsigned priceFields() const override { return indicators::closePrice; }

private:
    int m_cachedPeriod = -1;
    double m_cachedMultiplier = indicators::kNone;
};

class DonChianRenderer final : public BandRenderer
{
public:
    DonChianRenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::donchian; }
    int period = 20;

protected:
    indicators::Bands compute(const KLineList& candles) const override;
    bool paramsChanged() const override { return period != m_cachedPeriod; }
    void rememberParams() override { m_cachedPeriod = period; }
    // Here a period below 1 counts as 1, so nothing before the bar is needed.
    int lookback() const override { return std::clamp(period, 1, indicators::kMaxPeriod) - 1; }
    unsigned priceFields() const override { return indicators::highPrice | indicators::lowPrice; }

private:
    // Differs from the default period, so the first check reports a change.
    int m_cachedPeriod = -1;
};

} // namespace qix
