/*
 * Declares a base renderer that holds the line settings, the candles and the cached series, and
 * three final subclasses that plug their formula in through compute. The settings lists are public
 * and go by position: entry i of each belongs to line i. Callers hand over candles with
 * updateData, then read them back as values, badges or a drawing. Changed periods or sources need
 * no extra call, because the cache compares them with those it was computed from.
 */
#pragma once

#include <QColor>
#include <QList>

#include "core/indicator_renderer.h"
#include "indicators/indicator_cache.h"
#include "indicators/indicator_math.h"

namespace qix {

using MAInputSource = indicators::PriceSource;
using EMAInputSource = indicators::PriceSource;
using WMAInputSource = indicators::PriceSource;

// One line at one bar: label is the period in brackets, such as (7), and value is empty when there
// is nothing to show.
struct MAValue
{
    QString label;
    std::optional<double> value;
    QColor color;
};

// Up to ten moving-average lines over the candles; MA, EMA and WMA differ only in the formula and defaults.
class MovingAverageRenderer : public IndicatorRenderer
{
public:
    // A period of 0 or less keeps its slot but is not drawn. An empty list is replaced by the
    // renderer's defaults.
    QList<int> periods;
    QList<QColor> colors;
    QList<bool> enabled;
    QList<indicators::PriceSource> sources;
    double lineWidth = 1.2;

    void updateData(const KLineList& candles) override;
    // Touches only the key; the work waits until the next updateData, draw or valuesAt.
    void markDirty() override { m_key.invalidate(); }
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;
    QList<IndicatorBadgeValue> mainBadges(const KLineList& candles, int index, bool visible, int decimals) override;
    // Lines that are off are left out, so a position in the result is not a line number.
    QList<MAValue> valuesAt(int index);
    // The cached series of line i (for tests and the benchmark).
    const indicators::Series& series(int line) const { return m_series[size_t(line)]; }

protected:
    // Takes flags and sources from MARenderer's defaults, whichever subclass is built.
    MovingAverageRenderer(QString fullName, QList<int> defaultPeriods);
    // x comes from finite candles only, so it holds no gaps.
    virtual void compute(const std::vector<double>& x, int period, indicators::Series& out, size_t from) const = 0;
    // May rewrite the public lists above, so references into them should not be held across a
    // call.
    void normalize();

private:
    void ensureCache();
    QList<int> m_defaultPeriods;
    std::optional<KLineList> m_candles;
    indicators::CandleCacheKey m_key;
    // The settings behind m_series; any difference from the public lists forces a whole
    // computation.
    QList<int> m_cachedPeriods;
    QList<indicators::PriceSource> m_cachedSources;
    // One series per period, including lines that are off.
    std::vector<indicators::Series> m_series;
    indicators::PriceColumns m_prices;
    // True when the last run left candles out. While it is set, ensureCache starts at bar 0
    // without asking the key.
    bool m_hadGaps = false;
};

class MARenderer final : public MovingAverageRenderer
{
public:
    MARenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::ma; }
    static QList<int> defaultPeriods();
    static QList<QColor> defaultColors();
    static QList<bool> defaultEnabled();
    static QList<MAInputSource> defaultSources();
    // "MAInputSource.close" and so on.
    static QString sourceText(MAInputSource s) { return QStringLiteral("MAInputSource.") + indicators::priceSourceName(s); }

protected:
    void compute(const std::vector<double>& x, int period, indicators::Series& out, size_t from) const override;
};

class EMARenderer final : public MovingAverageRenderer
{
public:
    EMARenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::ema; }
    static QList<int> defaultPeriods();
    static QList<QColor> defaultColors() { return MARenderer::defaultColors(); }
    static QList<bool> defaultEnabled() { return MARenderer::defaultEnabled(); }
    static QList<EMAInputSource> defaultSources() { return MARenderer::defaultSources(); }
    static QString sourceText(EMAInputSource s)
    {
        return QStringLiteral("EMAInputSource.") + indicators::priceSourceName(s);
    }

protected:
    void compute(const std::vector<double>& x, int period, indicators::Series& out, size_t from) const override;
};

class WMARenderer final : public MovingAverageRenderer
{
public:
    WMARenderer();
    IndicatorRendererType type() const override { return IndicatorRendererType::wma; }
    // Shares EMA's periods, so WMA also starts with 7, 25 and 99.
    static QList<int> defaultPeriods() { return EMARenderer::defaultPeriods(); }
    static QList<QColor> defaultColors() { return MARenderer::defaultColors(); }
    static QList<bool> defaultEnabled() { return MARenderer::defaultEnabled(); }
    static QList<WMAInputSource> defaultSources() { return MARenderer::defaultSources(); }
    static QString sourceText(WMAInputSource s)
    {
        return QStringLiteral("WMAInputSource.") + indicators::priceSourceName(s);
    }

protected:
    void compute(const std::vector<double>& x, int period, indicators::Series& out, size_t from) const override;
};

// The ten line colours shared by several renderers.
QList<QColor> materialLineColors();

} // namespace qix
