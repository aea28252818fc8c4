#pragma once

#include <cmath>

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

namespace morvi::simple_chart {

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center };

inline constexpr QRgb kSecondaryText = 0xFFB2B2B2;
inline constexpr QRgb kTooltipFill = 0xFF222222;
inline constexpr QRgb kTrack = 0xFF4B4C4E;
inline constexpr QRgb kBullish = 0xFF5ECC89;
inline constexpr QRgb kBearish = 0xFFED201D;
inline constexpr QRgb kPlaceholder = 0xFF808080;

QFont chartFont(int pixelSize, int weight = QFont::Normal);
QColor withOpacity(QRgb rgb, double opacity);
double textWidth(const QString& text, const QFont& font);
// The height and ascent of a line in a font, as its metrics give them (kept per font).
struct LineMetrics
{
    double height = 0;
    double ascent = 0;
};
LineMetrics lineMetrics(const QFont& font);

// One line of text; the anchor is its top-left corner, moved by the alignment.
void paintText(QPainter& p, const QString& text, QPointF anchor, QColor color, const QFont& font,
               HAlign h = HAlign::Left, VAlign v = VAlign::Top);
// Fills a rectangle snapped to whole pixels, in runs of a few rows: the raster engine hands a fill of many
// rows to its thread pool, which costs more than the fill itself for the small shapes of these charts.
void fillPixelRect(QPainter& p, const QRectF& rect, const QColor& color);
// A hair line of the grid (0.8 px wide in `color`), drawn on whole pixels as 1 px at 80 % of the colour's opacity.
void paintHairLine(QPainter& p, QPointF from, QPointF to, QColor color);
// A 0.8 px line of 4 px dashes every 7 px from x0 to x1 at y.
// The dashes of a line from x0 to x1; only those that reach between `from` and `to` are drawn (a part drawn again
// leaves the others out, each dash in its place).
void paintDashedLine(QPainter& p, double x0, double x1, double y, QColor color, double from = -INFINITY,
                     double to = INFINITY);
// White semibold text in a rounded box; the anchor is the box's top-left corner, moved by the alignment,
// then kept inside the device across.
void paintBadge(QPainter& p, const QString& text, QPointF anchor, HAlign h, VAlign v);

// A line of a tooltip: its text, colour, font and line height (a multiple of the font size).
struct TooltipLine
{
    QString text;
    QColor color;
    QFont font;
    double lineHeight = 1.4;
};
// Lays the lines in a box beside `point` (flipped left near the right edge, kept 4 px inside the chart).
void paintTooltip(QPainter& p, const QList<TooltipLine>& lines, QPointF point, QSizeF chart, double wrapWidth);

} // namespace morvi::simple_chart
