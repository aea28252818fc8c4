#include "renderer/chart_text.h"

#include <cmath>
#include <unordered_map>

#include <QGlyphRun>
#include <QHash>
#include <QTextLayout>

namespace qix {

namespace {
struct Entry
{
    QFont font;
    QFontMetricsF metrics;
    // Advances of texts measured before: a frame measures the same axis labels and read-outs again and again.
    QHash<QString, double> widths;
    // And the shaped glyphs of texts drawn before, their positions from the start of the baseline.
    QHash<QString, QList<QGlyphRun>> glyphs;
};

constexpr qsizetype kMaxRememberedWidths = 4096;
constexpr qsizetype kMaxRememberedGlyphs = 1024;

Entry& entry(double pixelSize, int weight)
{
    // Fonts are not shared between threads: the chart's drawings may paint on several.
    thread_local std::unordered_map<int, Entry> entries;
    const int size = std::max(1, int(std::lround(pixelSize)));
    const int key = size * 2000 + weight;
    auto it = entries.find(key);
    if (it == entries.end()) {
        QFont f;
        f.setPixelSize(size);
        f.setWeight(QFont::Weight(weight));
        it = entries.emplace(key, Entry{f, QFontMetricsF(f), {}, {}}).first;
    }
    return it->second;
}

// The glyphs one line of `text` is shaped into, as drawing the text shapes it.
QList<QGlyphRun> shape(const QFont& font, const QString& text)
{
    QTextLayout layout(text, font);
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return {};
    QList<QGlyphRun> runs = line.glyphRuns();
    const double ascent = line.ascent();
    for (QGlyphRun& run : runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF& at : positions)
            at.ry() -= ascent;
        run.setPositions(positions);
    }
    return runs;
}

const QList<QGlyphRun>& glyphsOf(Entry& e, const QString& text)
{
    auto it = e.glyphs.constFind(text);
    if (it == e.glyphs.cend()) {
        if (e.glyphs.size() >= kMaxRememberedGlyphs)
            e.glyphs.clear();
        it = e.glyphs.insert(text, shape(e.font, text));
    }
    return *it;
}
} // namespace

const QFont& ChartText::font(double pixelSize, int weight)
{
    return entry(pixelSize, weight).font;
}

const QFontMetricsF& ChartText::metrics(double pixelSize, int weight)
{
    return entry(pixelSize, weight).metrics;
}

QSizeF ChartText::measure(const QString& text, double pixelSize, int weight)
{
    Entry& e = entry(pixelSize, weight);
    auto it = e.widths.constFind(text);
    if (it == e.widths.cend()) {
        if (e.widths.size() >= kMaxRememberedWidths)
            e.widths.clear();
        it = e.widths.insert(text, e.metrics.horizontalAdvance(text));
    }
    return QSizeF(*it, e.metrics.height());
}

void ChartText::draw(QPainter& canvas, QPointF topLeft, const QString& text, const QColor& color, double pixelSize,
    int weight)
{
    const Entry& e = entry(pixelSize, weight);
    drawOnBaseline(canvas, QPointF(topLeft.x(), topLeft.y() + e.metrics.ascent()), text, color, pixelSize, weight);
}

void ChartText::drawOnBaseline(QPainter& canvas, QPointF baseline, const QString& text, const QColor& color,
    double pixelSize, int weight)
{
    Entry& e = entry(pixelSize, weight);
    canvas.setFont(e.font);
    canvas.setPen(color);
    if (text.isEmpty())
        return;
    // Under a scale the glyphs are placed in other steps than drawText places them.
    if (canvas.transform().type() > QTransform::TxTranslate) {
        canvas.drawText(baseline, text);
        return;
    }
    for (const QGlyphRun& run : glyphsOf(e, text))
        canvas.drawGlyphRun(baseline, run);
}

} // namespace qix
