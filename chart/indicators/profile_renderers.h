#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QRawFont>

#include "core/indicator_renderer.h"

namespace qix {

enum class VolumeProfileGraphStyle { bars, area, barsAndArea };
enum class VolumeProfileHeightMode { fullChart, priceScale };
enum class MarketProfileTpoStyle { letters, blocks };
enum class MarketProfileHeightMode { fullChart, priceScale };

// "VolumeProfileGraphStyle.bars" and the like: the type name, a dot and the member name.
QString toString(VolumeProfileGraphStyle v);
QString toString(VolumeProfileHeightMode v);
QString toString(MarketProfileTpoStyle v);
QString toString(MarketProfileHeightMode v);

struct VolumeProfileBin
{
    double low = 0;
    double high = 0;
    double volume = 0;
    double upVolume = 0;
    double downVolume = 0;
};

struct VolumeProfileSnapshot
{
    QList<VolumeProfileBin> bins;
    int valueAreaLowIndex = 0;
    int valueAreaHighIndex = 0;
    double maxVolume = 0;
};

// Rows grown from the point of control towards the larger neighbour (ties downwards) until `target` is covered.
std::pair<int, int> profileValueArea(const QList<double>& totals, int poc, double target);

// Volume of the visible candles spread over price rows, drawn beside the candles.
class VolumeProfileRenderer final : public IndicatorRenderer
{
public:
    VolumeProfileRenderer(QColor upColor, QColor downColor);
    IndicatorRendererType type() const override { return IndicatorRendererType::volumeProfile; }
    int rows = 100;
    double valueAreaPercent = 0.7;
    double maxWidthRatio = 0.28;
    double barHeightRatio = 0.72;
    QColor upColor;
    QColor downColor;
    QColor areaColor = QColor(0xFF38BDF8);
    QColor valueAreaColor = QColor::fromRgba(0x1838BDF8);
    double opacity = 0.46;
    VolumeProfileGraphStyle graphStyle = VolumeProfileGraphStyle::bars;
    VolumeProfileHeightMode heightMode = VolumeProfileHeightMode::fullChart;
    bool showValueArea = false;
    bool splitBullBear = true;
    bool alignRight = true;

    std::optional<VolumeProfileSnapshot> buildProfile(KLineSpan candles) const;
    // Width of the profile in a chart of this width.
    double profileWidth(double chartWidth) const;
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;
};

struct MarketProfileCell
{
    int periodIndex = 0;
    QString letter;
    bool bullish = true;
};

struct MarketProfileBin
{
    double low = 0;
    double high = 0;
    QList<MarketProfileCell> cells;
};

struct MarketProfileSnapshot
{
    QList<MarketProfileBin> bins;
    int valueAreaLowIndex = 0;
    int valueAreaHighIndex = 0;
};

// Time-price-opportunity profile of the visible candles: one lettered cell per period and row it traded through.
class MarketProfileRenderer final : public IndicatorRenderer
{
public:
    MarketProfileRenderer(QColor upColor, QColor downColor);
    IndicatorRendererType type() const override { return IndicatorRendererType::marketProfile; }
    int rows = 32;
    int periodSize = 1;
    double valueAreaPercent = 0.7;
    double maxWidthRatio = 0.32;
    double cellSize = 12;
    QColor upColor;
    QColor downColor;
    QColor cellColor = QColor(0xFFCBD5E1);
    QColor valueAreaColor = QColor::fromRgba(0x1F818CF8);
    double opacity = 0.88;
    MarketProfileTpoStyle tpoStyle = MarketProfileTpoStyle::letters;
    MarketProfileHeightMode heightMode = MarketProfileHeightMode::fullChart;
    bool showValueArea = false;
    bool splitBullBear = true;
    bool alignRight = true;

    static QColor letterColor(int periodIndex);
    std::optional<MarketProfileSnapshot> buildProfile(KLineSpan candles) const;
    double profileWidth(double chartWidth) const;
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override;

private:
    // The letters A to Z shaped once per font and pixel size: glyphs, advances and line metrics.
    struct LetterGlyphs
    {
        QRawFont font;
        quint32 glyph[26] = {};
        double advance[26] = {};
        double ascent = 0;
        double height = 0;
    };
    const LetterGlyphs& letterGlyphs(const QFont& font, double pixelSize);
    // A lettered cell painted once: the square in its period's colour at the opacity, the letter over it.
    const QImage& letterTile(const QFont& font, double side, int letter, double alpha, qreal dpr);
    QHash<QString, LetterGlyphs> m_glyphs;
    QHash<QString, QImage> m_tiles;
};

} // namespace qix
