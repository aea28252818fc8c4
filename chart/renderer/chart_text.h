#pragma once

#include <cmath>
#include <optional>

#include <QFont>
#include <QFontMetricsF>
#include <QList>
#include <QPainter>
#include <QRegion>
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

// Where two rows of texts, laid out one after another from x, differ: the strips (with the reach of glyphs past their
// advances) of the items `same` tells apart, when every item keeps its text's width and its gap after (and so every
// item its place); nullopt when one does not.
template <typename Item, typename Same, typename Text, typename Gap>
std::optional<QRegion> changedTextStrips(const QList<Item>& before, const QList<Item>& after, double x, int height,
    double pixelSize, Same same, Text text, Gap gapAfter)
{
    if (before.size() != after.size())
        return std::nullopt;
    const double reach = std::ceil(ChartText::metrics(pixelSize).height() / 2);
    QRegion out;
    for (qsizetype i = 0; i < after.size(); ++i) {
        const Item& a = before[i];
        const Item& b = after[i];
        const double w = ChartText::measure(text(b), pixelSize).width();
        if (gapAfter(a) != gapAfter(b) || ChartText::measure(text(a), pixelSize).width() != w)
            return std::nullopt;
        if (!same(a, b))
            out += QRectF(x - reach, 0, w + 2 * reach, height).toAlignedRect();
        x += w + gapAfter(b);
    }
    return out;
}

} // namespace qix
