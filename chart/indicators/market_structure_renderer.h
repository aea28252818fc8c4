#pragma once

#include <QColor>

#include "core/indicator_renderer.h"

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
};

} // namespace qix
