#pragma once

#include <QColor>

#include "core/indicator_renderer.h"
#include "indicators/indicator_cache.h"

namespace qix {

struct MarketStructureSwing
{
    int index = 0;
    double price = 0;
    bool isHigh = false;
    QString label;
};

struct MarketStructureBreak
{
    int fromIndex = 0;
    int toIndex = 0;
    double price = 0;
    bool isBullish = false;
    bool isChoch = false;
};

struct MarketStructureResult
{
    QList<MarketStructureSwing> swings;
    QList<MarketStructureBreak> breaks;
};

// The running state of the calculation after one bar, from which an update of later bars resumes.
struct MarketStructureState
{
    int at = -1;
    int swingLength = 0;
    bool confirmByClose = true;
    std::optional<std::pair<double, int>> lastHigh, lastLow;
    std::optional<int> brokenHigh, brokenLow;
    int trend = 0;
    qsizetype swings = 0;
    qsizetype breaks = 0;
};

// Swing highs and lows (HH, LH, HL, LL) and breaks of the latest swing (BOS, CHOCH).
class MarketStructureRenderer final : public IndicatorRenderer
{
public:
    MarketStructureRenderer(QColor upColor, QColor downColor);
    IndicatorRendererType type() const override { return IndicatorRendererType::marketStructure; }
    int swingLength = 3;
    bool confirmByClose = true;
    bool showSwingLabels = true;
    QColor upColor;
    QColor downColor;

    void updateData(const KLineList& candles) override;
    void markDirty() override;
    MarketStructureResult calculate(const KLineList& candles) const;
    // Runs bars [from, n) over `result`, resuming from `state` when it holds bar from - 1; keeps in `state`
    // the state after the bar before the last.
    void calculate(const KLineList& candles, MarketStructureResult& result, MarketStructureState& state,
        int from) const;
    QList<IndicatorBadgeValue> mainBadges(const KLineList& candles, int index, bool visible, int decimals) override;
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;
    const MarketStructureResult& result() const { return m_result; }

private:
    void ensureCache();
    static quint64 dataSignature(const KLineList& candles);
    std::optional<KLineList> m_candles;
    quint64 m_cachedSignature = 0;
    int m_cachedSwingLength = -1;
    std::optional<bool> m_cachedConfirmByClose;
    MarketStructureResult m_result;
    MarketStructureState m_state;
    indicators::CandleCacheKey m_key;
};

} // namespace qix
