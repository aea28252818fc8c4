/*
 * Declares the renderers for the K, D and J pane and for panes with one line, where ATR and CCI
 * fill in the hooks of a common base. Parameters and colours are plain public fields that can be
 * set at any time. Each renderer holds its candles, the computed values and a key describing what
 * these were computed from, and the private ensureCache() brings the three into agreement on
 * demand.
 */
#pragma once

#include <QColor>

#include "core/indicator_renderer.h"
#include "indicators/indicator_cache.h"
#include "indicators/indicator_math.h"

namespace qix {

// Values of one bar; each is empty on its own when its series has nothing there.
struct KDJPoint
{
    std::optional<double> k;
    std::optional<double> d;
    std::optional<double> j;
};

// Stochastic K, D and J in a pane that always takes in 0 to 100.
class KDJRenderer final : public IndicatorRenderer
{
public:
    KDJRenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::kdj; }
    // The period and both smoothing lengths are compared with their cached copies on the next use,
    // so changing them needs no markDirty().
    int period = 9;
    int ma1 = 3;
    int ma2 = 3;
    // Visibility affects badges, bounds and drawing, but all three series are computed regardless,
    // so toggling a line costs no recalculation.
    bool showK = true;
    bool showD = true;
    bool showJ = true;
    // QColor built from a plain number ignores the alpha byte, so these are opaque whatever the
    // top byte says.
    QColor kColor = QColor(0xFFFFEB3B);
    QColor dColor = QColor(0xFF00BCD4);
    QColor jColor = QColor(0xFFFF9800);
    double lineWidth = 1.2;

    void updateData(const KLineList& candles) override;
    // Drops only the key; the old values stay readable through series() until the next refresh.
    void markDirty() override { m_key.invalidate(); }
    std::optional<KDJPoint> valuesAt(int index);
    QList<IndicatorBadgeValue> paneBadges(const KLineList& candles, int index, bool visible, int decimals) override;
    std::optional<QixBounds> boundsForRange(int start, int count) override;
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;
    // Uses two decimals like the badges and ignores the chart precision.
    std::optional<IndicatorCrosshairValue> crosshairValue(int, const QixBounds& bounds, const QRectF& rect,
        double y) override
    {
        return valueAtHeight(2, bounds, rect, y);
    }
    // Returns the cache as it stands without refreshing it, so call updateData() first. The
    // reference shows later updates too.
    const indicators::Kdj& series() const { return m_values; }

private:
    void ensureCache();
    indicators::Kdj compute(const KLineList& candles) const;
    // Empty until the first updateData(); draw() then falls back to the visible candles.
    std::optional<KLineList> m_candles;
    indicators::CandleCacheKey m_key;
    // The -1 values differ from the default parameters, so the first refresh computes everything.
    int m_cachedPeriod = -1;
    int m_cachedMa1 = -1;
    int m_cachedMa2 = -1;
    // Set by a full calculation that met non-finite candles. While it is true every refresh is a
    // full one, until a calculation finds all candles finite.
    bool m_hadGaps = false;
    indicators::Kdj m_values;
};

// One line in its own pane; ATR and CCI differ in the series and the number formats.
class SingleLinePaneRenderer : public IndicatorRenderer
{
public:
    // Has no default here; the constructor sets it from the subclass's choice.
    int period;
    double lineWidth = 1.2;
    QColor lineColor = QColor(0xFFFF9800);

    void updateData(const KLineList& candles) override;
    void markDirty() override { m_key.invalidate(); }
    QList<IndicatorBadgeValue> paneBadges(const KLineList& candles, int index, bool visible, int decimals) override;
    std::optional<QixBounds> boundsForRange(int start, int count) override;
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;
    const indicators::Series& values() const { return m_values; }

protected:
    SingleLinePaneRenderer(QString fullName, int defaultPeriod);
    // Must return one value per candle passed in. The list may have had its gaps removed, so
    // positions in it need not be chart indexes.
    virtual indicators::Series compute(const KLineList& candles) const = 0;
    // Fraction digits of the badge for the given chart precision.
    virtual int badgeDecimals(int decimals) const = 0;
    // Colour of the dash badge when a bar has no value; an empty result leaves the badge without a
    // colour of its own.
    virtual std::optional<QColor> missingColor(const QColor& lineBadge) const = 0;
    // Brings `values` up to date from bar `from` on, when only those bars changed; false: compute everything.
    virtual bool updateTail(const KLineList& candles, indicators::Series& values, size_t from) const = 0;

private:
    // Forces full recalculation for as long as the last full run found gaps.
    bool m_hadGaps = false;
    void ensureCache();
    indicators::Series computeFinite(const KLineList& candles) const;
    std::optional<KLineList> m_candles;
    indicators::CandleCacheKey m_key;
    int m_cachedPeriod = -1;
    indicators::Series m_values;
};

// ATR is shown with the chart's own precision in both badge and crosshair, and its dash badge has
// no colour.
class ATRRenderer final : public SingleLinePaneRenderer
{
public:
    ATRRenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::atr; }
    std::optional<IndicatorCrosshairValue> crosshairValue(int decimals, const QixBounds& bounds, const QRectF& rect,
        double y) override
    {
        return valueAtHeight(decimals, bounds, rect, y);
    }

protected:
    indicators::Series compute(const KLineList& candles) const override;
    int badgeDecimals(int decimals) const override { return decimals; }
    std::optional<QColor> missingColor(const QColor&) const override { return std::nullopt; }
    bool updateTail(const KLineList& candles, indicators::Series& values, size_t from) const override;
};

// CCI is shown with two decimals whatever the chart precision, and its dash badge keeps the line's
// badge colour.
class CCIRenderer final : public SingleLinePaneRenderer
{
public:
    CCIRenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::cci; }
    std::optional<IndicatorCrosshairValue> crosshairValue(int, const QixBounds& bounds, const QRectF& rect,
        double y) override
    {
        return valueAtHeight(2, bounds, rect, y);
    }

protected:
    indicators::Series compute(const KLineList& candles) const override;
    int badgeDecimals(int) const override { return 2; }
    std::optional<QColor> missingColor(const QColor& lineBadge) const override { return lineBadge; }
    bool updateTail(const KLineList& candles, indicators::Series& values, size_t from) const override;
};

} // namespace qix
