/*
 * Measures and paints the text, lines, badges and tooltips of the charts. Text widths and line
 * metrics are stored per thread under a FontId, so a repeated text or font costs a lookup instead
 * of a new measurement; paintText places its text from both stores, while the badge and the
 * tooltip measure afresh. Hair lines go through fillPixelRect, which rounds to whole pixels.
 * Functions that set a pen, brush or font leave it set on the caller's painter.
 */
#include "common/simple_charts/simple_chart_paint.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QHash>
#include <QPainterPath>

namespace morvi::simple_chart {

QFont chartFont(int pixelSize, int weight)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

QColor withOpacity(QRgb rgb, double opacity)
{
    // fromRgba keeps the alpha byte, which QColor's plain QRgb constructor would drop, so the
    // opacity scales the colour's own alpha: 0.5 at opacity 0.5 gives 0.25.
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(float(std::clamp(c.alphaF() * opacity, 0.0, 1.0)));
    return c;
}

namespace {

// What of a font decides the advance of a text (cheaper to read and compare than its key).
struct FontId
{
    QStringList families;
    QString styleName;
    qreal pointSize;
    int pixelSize;
    int weight;
    int style;
    int stretch;
    int styleHint;
    int styleStrategy;
    int hinting;
    int capitalization;
    int letterSpacingType;
    qreal letterSpacing;
    qreal wordSpacing;
    bool kerning;
    bool fixedPitch;

    explicit FontId(const QFont& f)
        : families(f.families())
        , styleName(f.styleName())
        , pointSize(f.pointSizeF())
        , pixelSize(f.pixelSize())
        , weight(f.weight())
        , style(f.style())
        , stretch(f.stretch())
        , styleHint(f.styleHint())
        , styleStrategy(f.styleStrategy())
        , hinting(f.hintingPreference())
        , capitalization(f.capitalization())
        , letterSpacingType(f.letterSpacingType())
        , letterSpacing(f.letterSpacing())
        , wordSpacing(f.wordSpacing())
        , kerning(f.kerning())
        , fixedPitch(f.fixedPitch())
    {
    }
    // Compares every field above, so fonts that differ in one of them get separate entries in both
    // stores.
    bool operator==(const FontId&) const = default;
};

} // namespace

double textWidth(const QString& text, const QFont& font)
{
    // The charts and labels measure the same few texts in the same few fonts again and again: each is shaped
    // once and its advance kept (the store is emptied when it grows large).
    struct Measured
    {
        FontId font;
        QHash<QString, double> widths;
    };
    thread_local std::vector<Measured> store;
    // Counts the texts of all fonts together, so the limit bounds the whole store and not each
    // font's table.
    thread_local qsizetype kept = 0;
    constexpr qsizetype kMaxKept = 4096;
    const FontId id(font);
    auto it = std::find_if(store.begin(), store.end(), [&](const Measured& m) { return m.font == id; });
    if (it != store.end())
        if (const auto found = it->widths.constFind(text); found != it->widths.constEnd())
            return *found;
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    if (kept >= kMaxKept) {
        // Clearing invalidates `it`, which may point at this font's entry; setting it back to
        // end() makes the branch below add a new one.
        store.clear();
        kept = 0;
        it = store.end();
    }
    if (it == store.end()) {
        store.push_back({id, {}});
        it = store.end() - 1;
    }
    ++kept;
    it->widths.insert(text, width);
    return width;
}

LineMetrics lineMetrics(const QFont& font)
{
    // Reading a font's metrics looks its engine up each time; the charts ask about the same few fonts.
    thread_local std::vector<std::pair<FontId, LineMetrics>> store;
    constexpr std::size_t kMaxKept = 64;
    const FontId id(font);
    for (const auto& [kept, metrics] : store)
        if (kept == id)
            return metrics;
    const QFontMetricsF fm(font);
    const LineMetrics metrics{fm.height(), fm.ascent()};
    if (store.size() >= kMaxKept)
        store.clear();
    // Callers get the metrics by value, so emptying the store at 64 fonts leaves no dangling
    // reference behind.
    store.emplace_back(id, metrics);
    return metrics;
}

void paintText(QPainter& p, const QString& text, QPointF anchor, QColor color, const QFont& font, HAlign h, VAlign v)
{
    if (text.isEmpty())
        return;
    const LineMetrics fm = lineMetrics(font);
    const double w = textWidth(text, font);
    const double height = fm.height;
    double x = anchor.x();
    double y = anchor.y();
    if (h == HAlign::Right)
        x -= w;
    else if (h == HAlign::Center)
        x -= w / 2;
    if (v == VAlign::Center)
        y -= height / 2;
    p.setFont(font);
    p.setPen(color);
    // drawText takes the baseline, not the top, hence the ascent: centred on y = 100 with height
    // 20 and ascent 15, the top is 90 and the baseline 105.
    p.drawText(QPointF(x, y + fm.ascent), text);
}

void fillPixelRect(QPainter& p, const QRectF& rect, const QColor& color)
{
    const QRectF r = rect.normalized();
    const int left = int(std::lround(r.left()));
    // Edges are rounded rather than the width, so rectangles that share an edge round it alike. A
    // positive width keeps at least one pixel: 10.2 to 10.4 rounds to 10 and 10, and becomes 10 to
    // 11. A zero width stays empty and draws nothing.
    const int right = std::max(left + (r.width() > 0 ? 1 : 0), int(std::lround(r.right())));
    const int top = int(std::lround(r.top()));
    const int bottom = std::max(top + (r.height() > 0 ? 1 : 0), int(std::lround(r.bottom())));
    if (right <= left || bottom <= top)
        return;
    constexpr int kRun = 64;
    // The last run takes what is left: 150 rows are filled as 64, 64 and 22.
    for (int y = top; y < bottom; y += kRun)
        p.fillRect(QRect(left, y, right - left, std::min(kRun, bottom - y)), color);
}

void paintHairLine(QPainter& p, QPointF from, QPointF to, QColor color)
{
    color.setAlphaF(color.alphaF() * 0.8f);
    // Only exactly equal x values make a vertical line; otherwise the line is horizontal at
    // from.y(), and to.y() is not read.
    if (from.x() == to.x()) {
        // Flooring before adding 1 gives whole edges, so the rounding in fillPixelRect cannot
        // shift or widen the line: x = 12.7 fills column 12.
        const double x = std::floor(from.x());
        fillPixelRect(p, QRectF(QPointF(x, std::min(from.y(), to.y())), QPointF(x + 1, std::max(from.y(), to.y()))),
                      color);
        return;
    }
    const double y = std::floor(from.y());
    fillPixelRect(p, QRectF(QPointF(std::min(from.x(), to.x()), y), QPointF(std::max(from.x(), to.x()), y + 1)), color);
}

void paintDashedLine(QPainter& p, double x0, double x1, double y, QColor color, double from, double to)
{
    p.setPen(QPen(color, 0.8));
    // Counting starts at x0 even when only a part is wanted, which keeps the dashes in phase
    // between partial repaints. From 0 to 16 they cover 0-4, 7-11 and 14-16, the last one cut at
    // x1.
    for (double x = x0; x < x1; x += 7.0) {
        const double end = std::min(x + 4.0, x1);
        // The pen's square caps reach past the dash's ends.
        if (end + 1 < from || x - 1 > to)
            continue;
        p.drawLine(QPointF(x, y), QPointF(end, y));
    }
}

void paintBadge(QPainter& p, const QString& text, QPointF anchor, HAlign h, VAlign v)
{
    const QFont font = chartFont(12, QFont::DemiBold);
    const QFontMetricsF fm(font);
    // The extra 10 and 4 are padding of 5 px on each side and 2 px above and below, matched by the
    // offsets of the text at the end.
    const QSizeF box(fm.horizontalAdvance(text) + 10, fm.height() + 4);
    double x = anchor.x();
    double y = anchor.y();
    if (h == HAlign::Right)
        x -= box.width();
    else if (h == HAlign::Center)
        x -= box.width() / 2;
    if (v == VAlign::Center)
        y -= box.height() / 2;
    // A badge wider than the room beside the plot stays whole inside the chart.
    x = std::clamp(x, 0.0, std::max(0.0, p.device()->width() - box.width()));
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(kTrack, 0.96));
    p.drawRoundedRect(QRectF(QPointF(x, y), box), 3, 3);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QPointF(x + 5, y + 2 + fm.ascent()), text);
}

void paintTooltip(QPainter& p, const QList<TooltipLine>& lines, QPointF point, QSizeF chart, double wrapWidth)
{
    if (lines.isEmpty())
        return;
    double textW = 0;
    double textH = 0;
    for (const TooltipLine& line : lines) {
        // Widths are capped at wrapWidth, the same limit the text is elided to below, so a long
        // line cannot run out of the box.
        textW = std::max(textW, std::min(wrapWidth, QFontMetricsF(line.font).horizontalAdvance(line.text)));
        textH += line.font.pixelSize() * line.lineHeight;
    }
    const QSizeF box(textW + 16, textH + 12);
    double left = point.x() + 10;
    // With the point at 280, a box 60 wide and a chart 300 wide, 290 + 60 passes 296, so the box
    // flips to 280 - 60 - 10 = 210.
    if (left + box.width() > chart.width() - 4)
        left = point.x() - box.width() - 10;
    // The inner max keeps the upper bound from falling below 4, which std::clamp requires; a box
    // too large for the chart starts at 4 and overruns the far side.
    left = std::clamp(left, 4.0, std::max(4.0, chart.width() - box.width() - 4));
    const double top = std::clamp(point.y() - box.height() / 2, 4.0, std::max(4.0, chart.height() - box.height() - 4));
    p.setPen(QPen(QColor::fromRgba(kTrack), 1));
    p.setBrush(withOpacity(kTooltipFill, 0.96));
    p.drawRoundedRect(QRectF(QPointF(left, top), box), 4, 4);
    double y = top + 6;
    for (const TooltipLine& line : lines) {
        const QFontMetricsF fm(line.font);
        // Must stay the same formula as in the height sum above, or the lines would drift out of
        // the box. The text is centred in this height.
        const double lh = line.font.pixelSize() * line.lineHeight;
        p.setFont(line.font);
        p.setPen(line.color);
        const QString shown = fm.elidedText(line.text, Qt::ElideRight, wrapWidth);
        p.drawText(QPointF(left + 8, y + (lh - fm.height()) / 2 + fm.ascent()), shown);
        y += lh;
    }
}

} // namespace morvi::simple_chart
