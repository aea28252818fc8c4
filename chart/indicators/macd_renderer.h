/*
 * Declares the MACD pane renderer and the point it reports for one candle. The public periods,
 * source and colours are settings, and ensureCache compares the first two kinds with the m_cached
 * members to see whether m_state still fits. Colours and the show flags take effect at the next
 * draw without a new calculation.
 */
#pragma once

#include <QColor>

#include "core/indicator_renderer.h"
#include "indicators/indicator_cache.h"
#include "indicators/indicator_math.h"

namespace qix {

using MACDInputSource = indicators::PriceSource;

struct MACDPoint
{
    std::optional<double> dif;
    std::optional<double> dea;
    // The histogram value, taken from hist in the state.
    std::optional<double> macd;
};

// DIF, DEA and their difference as a histogram, in a pane of its own.
class MACDRenderer final : public IndicatorRenderer
{
public:
    MACDRenderer(QColor upColor, QColor downColor);
    // "MACDInputSource.close" and so on.
    static QString sourceText(MACDInputSource s)
    {
        return QStringLiteral("MACDInputSource.") + indicators::priceSourceName(s);
    }
    IndicatorRendererType type() const override { return IndicatorRendererType::macd; }

    int shortPeriod = 12;
    int longPeriod = 26;
    int signalPeriod = 9;
    MACDInputSource inputSource = MACDInputSource::close;
    bool showDIF = true;
    bool showDEA = true;
    QColor difColor = QColor(0xFF2196F3);
    QColor deaColor = QColor(0xFFFF9800);
    QColor upColor;
    QColor downColor;

    void updateData(const KLineList& candles) override;
    // Leaves m_state in place; the next ensureCache does the work.
    void markDirty() override { m_key.invalidate(); }
    std::optional<MACDPoint> valuesAt(int index, const KLineList& candles);
    QList<IndicatorBadgeValue> paneBadges(const KLineList& candles, int index, bool visible, int decimals) override;
    std::optional<QixBounds> boundsForRange(int start, int count) override;
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;
    std::optional<IndicatorCrosshairValue> crosshairValue(int decimals, const QixBounds& bounds, const QRectF& rect,
        double y) override
    {
        // Converts the height under the crosshair through the pane's bounds, so it reads the axis
        // and not the series.
        return valueAtHeight(decimals, bounds, rect, y);
    }
    // Does not refresh, so it shows the state as of the last ensureCache.
    const indicators::MacdState& state() const { return m_state; }

private:
    void ensureCache();
    void compute(const KLineList& candles, indicators::MacdState& st, size_t from) const;
    std::optional<KLineList> m_candles;
    indicators::CandleCacheKey m_key;
    int m_cachedShort = -1;
    int m_cachedLong = -1;
    int m_cachedSignal = -1;
    // Empty until the first run, and an empty optional equals no source, so that run cannot be
    // taken for a cached one.
    std::optional<MACDInputSource> m_cachedSource;
    bool m_hadGaps = false;
    indicators::MacdState m_state;
};

} // namespace qix
