/*
 * Declares two indicator renderers, one for on-balance volume and one for volume bars, both
 * plugged into the chart through IndicatorRenderer. Each privately keeps a candle list, a cache
 * key and the series computed from it. Marking a renderer dirty invalidates only the key, so the
 * old series stay in place until they are recomputed. The series accessors compute nothing: they
 * hand out const references into that cache, so a caller sees whatever was computed last.
 */
#pragma once

#include <QColor>

#include "core/indicator_renderer.h"
#include "indicators/indicator_cache.h"
#include "indicators/indicator_math.h"

namespace qix {

// Each value is optional on its own, so an absent average can be told apart from an average of
// zero.
struct OBVPoint
{
    std::optional<double> obv;
    std::optional<double> ma;
    std::optional<double> ema;
};

// On-balance volume with optional simple and exponential averages of it.
class OBVRenderer final : public IndicatorRenderer
{
public:
    OBVRenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::obv; }
    double lineWidth = 1.2;
    // This QColor constructor ignores the alpha byte of the literal and makes the colour opaque,
    // so translucency has to be set separately.
    QColor obvColor = QColor(0xFF00BCD4);
    bool showMA = false;
    int maPeriod = 7;
    QColor maColor = QColor(0xFFFF9800);
    bool showEMA = false;
    int emaPeriod = 7;
    QColor emaColor = QColor(0xFF9C27B0);

    void updateData(const KLineList& candles) override;
    void markDirty() override { m_key.invalidate(); }
    std::optional<OBVPoint> valuesAt(int index);
    QList<IndicatorBadgeValue> paneBadges(const KLineList& candles, int index, bool visible, int decimals) override;
    std::optional<QixBounds> boundsForRange(int start, int count) override;
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;
    // The bar index is unnamed because the answer depends only on the height y within rect and
    // bounds, not on the bar under the cursor.
    std::optional<IndicatorCrosshairValue> crosshairValue(int, const QixBounds& bounds, const QRectF& rect,
        double y) override
    {
        return valueAtHeight(2, bounds, rect, y);
    }
    const indicators::Series& obvValues() const { return m_obv; }
    const indicators::Series& maValues() const { return m_ma; }
    const indicators::Series& emaValues() const { return m_ema; }

private:
    void ensureCache();
    void compute(const KLineList& candles, size_t from);
    std::optional<KLineList> m_candles;
    indicators::CandleCacheKey m_key;
    // Both cached periods start at -1, which differs from the default period of 7.
    int m_cachedMaPeriod = -1;
    int m_cachedEmaPeriod = -1;
    indicators::Series m_obv, m_ma, m_ema;
};

struct VolumeMAValue
{
    QString label;
    std::optional<double> value;
    QColor color;
};

// Volume bars coloured by direction, with simple averages of the volume.
class VolumeRenderer final : public IndicatorRenderer
{
public:
    VolumeRenderer(QColor upColor, QColor downColor);
    IndicatorRendererType type() const override { return IndicatorRendererType::volume; }
    QColor upColor;
    QColor downColor;
    double barWidthRatio = 0.6;
    double topPaddingRatio = 0.15;
    double lineWidth = 1.0;
    bool longFilled = true;
    bool shortFilled = true;
    QList<int> maPeriods = defaultMAPeriods();
    QList<QColor> maColors = defaultMAColors();

    static QList<int> defaultMAPeriods() { return {7, 14}; }
    static QList<QColor> defaultMAColors() { return {QColor(0xFFFF9800), QColor(0xFF2196F3)}; }
    // 1.50K, 2.35M, 3.20B, 13, 0.
    static QString formatVolumeValue(double value);

    void updateData(const KLineList& candles) override;
    void markDirty() override { m_key.invalidate(); }
    QList<VolumeMAValue> valuesAt(int index, const KLineList& candles);
    QList<IndicatorBadgeValue> paneBadges(const KLineList& candles, int index, bool visible, int decimals) override;
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;
    // The line must lie in 0 to size - 1 of the computed series; there is no range check, and a
    // negative value would turn into a huge index. The reference lasts only as long as m_series is
    // left unresized.
    const indicators::Series& maSeries(int line) const { return m_series[size_t(line)]; }

private:
    void ensureCache(const KLineList& candles);
    std::optional<KLineList> m_candles;
    indicators::CandleCacheKey m_key;
    QList<int> m_cachedPeriods;
    std::vector<indicators::Series> m_series;
    std::vector<double> m_volumes;
};

} // namespace qix
