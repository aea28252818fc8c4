#pragma once

#include <QColor>

#include "core/indicator_renderer.h"
#include "indicators/indicator_cache.h"
#include "indicators/indicator_math.h"

namespace qix {

struct OscillatorValue
{
    QString label;
    std::optional<double> value;
    QColor color;
};
using RSIValue = OscillatorValue;
using MFIValue = OscillatorValue;

// Lines of several periods between 0 and 100 in a pane of their own; RSI and MFI differ in the series.
class OscillatorRenderer : public IndicatorRenderer
{
public:
    QList<int> periods;
    QList<QColor> colors;
    QList<bool> enabled;
    double lineWidth = 1.2;

    void updateData(const KLineList& candles) override;
    void markDirty() override { m_key.invalidate(); }
    QList<OscillatorValue> valuesAt(int index);
    QList<IndicatorBadgeValue> paneBadges(const KLineList& candles, int index, bool visible, int decimals) override;
    std::optional<QixBounds> computeBounds(KLineSpan) override { return QixBounds{100, 0}; }
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;
    std::optional<IndicatorCrosshairValue> crosshairValue(int, const QixBounds& bounds, const QRectF& rect,
        double y) override
    {
        return valueAtHeight(2, bounds, rect, y);
    }
    const indicators::Series& series(int line) const { return m_series[size_t(line)]; }

    static QList<QColor> defaultColors();
    static QList<bool> defaultEnabled();

protected:
    OscillatorRenderer(QString fullName, QList<int> defaultPeriods, bool volumeSignature);
    // Recomputes line `line` from bar `from` on (0: everything).
    virtual void compute(const KLineList& candles, int line, size_t from) = 0;
    virtual void resizeState(size_t) {}
    // Work shared by all lines, done once before they are computed.
    virtual void prepare(const KLineList&) {}
    // The same over every candle, answering whether all are finite; when not, what it prepared is not used.
    virtual bool prepareWhole(const KLineList& candles)
    {
        if (!indicators::allFinite(candles))
            return false;
        prepare(candles);
        return true;
    }
    // Whether candles with a non-finite price are left out of the series.
    virtual bool dropsBrokenCandles() const { return true; }
    // The candle prices the lines read.
    virtual unsigned priceFields() const { return indicators::allPrices; }
    std::vector<indicators::Series> m_series;

private:
    void ensureCache();
    bool m_volumeSignature;
    std::optional<KLineList> m_candles;
    indicators::CandleCacheKey m_key;
    QList<int> m_cachedPeriods;
    bool m_hadGaps = false;
};

class RSIRenderer final : public OscillatorRenderer
{
public:
    RSIRenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::rsi; }
    static QList<int> defaultPeriods() { return {6, 12, 24}; }

protected:
    void compute(const KLineList& candles, int line, size_t from) override;
    void resizeState(size_t n) override { m_state.resize(n); }
    // Every period reads the closes: taken out of the candles once for a whole computation.
    void prepare(const KLineList& candles) override
    {
        m_closes = indicators::prices(candles, indicators::PriceSource::close);
    }
    bool prepareWhole(const KLineList& candles) override;
    unsigned priceFields() const override { return indicators::closePrice; }

private:
    std::vector<indicators::RsiState> m_state;
    std::vector<double> m_closes;
};

class MFIRenderer final : public OscillatorRenderer
{
public:
    MFIRenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::mfi; }
    static QList<int> defaultPeriods() { return {7, 14, 21}; }

protected:
    void compute(const KLineList& candles, int line, size_t from) override;
    void prepare(const KLineList& candles) override { m_flows = indicators::moneyFlows(candles); }
    // A broken price only gives its bar and the next one no flow.
    bool dropsBrokenCandles() const override { return false; }
    bool prepareWhole(const KLineList& candles) override
    {
        bool finite = false;
        m_flows = indicators::moneyFlows(candles, &finite);
        return finite;
    }

private:
    indicators::MoneyFlows m_flows;
};

} // namespace qix
