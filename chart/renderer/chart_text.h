#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QString>

namespace qix {

// Fonts and text measurement shared by every painter of the process.
class ChartText
{
public:
    static const QFont& font(double pixelSize, int weight = 400);
    static const QFontMetricsF& metrics(double pixelSize, int weight = 400);
    static QSizeF measure(const QString& text, double pixelSize, int weight = 400);
    // Draws with the text's top-left corner at `topLeft`.
    static void draw(QPainter& canvas, QPointF topLeft, const QString& text, const QColor& color, double pixelSize,
        int weight = 400);
    // Draws with the start of the text's baseline at `baseline`. Both draw the pixels QPainter::drawText draws, from
    // glyphs shaped once for each text (under a scale, through drawText); numbers, in a font whose digits and signs
    // shape into their own glyphs side by side, are laid out from each character's glyph without shaping.
    static void drawOnBaseline(QPainter& canvas, QPointF baseline, const QString& text, const QColor& color,
        double pixelSize, int weight = 400);
};

} // namespace qix
