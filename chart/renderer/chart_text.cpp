#include "renderer/chart_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>

#include <QGlyphRun>
#include <QHash>
#include <QTextLayout>

namespace qix {

namespace {
// The characters of numbers, prices, percentages and times.
constexpr char16_t kNumberChars[] = u"0123456789.,+-%() :";
constexpr int kNumberCharCount = int(std::size(kNumberChars)) - 1;

int numberCharIndex(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    for (int i = 10; i < kNumberCharCount; ++i)
        if (kNumberChars[i] == u)
            return i;
    return -1;
}

// Texts made of the number characters laid out glyph by glyph: each character's glyph and advance, as shaping
// gives them. Usable only for a font where shaping the pairs and some longer numbers gave exactly those glyphs at
// exactly those places (no kerning, ligature or contextual form among them).
struct NumberGlyphs
{
    bool usable = false;
    QGlyphRun run; // font and flags of the runs, without glyphs
    double y = 0;
    std::array<quint32, kNumberCharCount> glyph{};
    std::array<double, kNumberCharCount> advance{};
};

struct Entry
{
    QFont font;
    QFontMetricsF metrics;
    // Advances of texts measured before: a frame measures the same axis labels and read-outs again and again.
    QHash<QString, double> widths;
    // And the shaped glyphs of texts drawn before, their positions from the start of the baseline.
    QHash<QString, QList<QGlyphRun>> glyphs;
    // Texts drawn under a scale, shaped once, with their ascent.
    QHash<QString, std::pair<std::shared_ptr<QTextLayout>, double>> scaled;
    std::optional<NumberGlyphs> numbers;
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

bool isNumberText(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return numberCharIndex(c) >= 0; });
}

// The glyphs of a number text from the characters' glyphs and advances.
QList<QGlyphRun> numberGlyphs(const NumberGlyphs& n, const QString& text)
{
    QList<quint32> indexes;
    QList<QPointF> positions;
    indexes.reserve(text.size());
    positions.reserve(text.size());
    double x = 0;
    for (QChar c : text) {
        const int i = numberCharIndex(c);
        indexes << n.glyph[i];
        positions << QPointF(x, n.y);
        x += n.advance[i];
    }
    QGlyphRun run = n.run;
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    return {run};
}

double numberWidth(const NumberGlyphs& n, const QString& text)
{
    double w = 0;
    for (QChar c : text)
        w += n.advance[numberCharIndex(c)];
    return w;
}

bool sameGlyphs(const QList<QGlyphRun>& a, const QList<QGlyphRun>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].glyphIndexes() != b[i].glyphIndexes() || a[i].positions() != b[i].positions()
            || a[i].rawFont() != b[i].rawFont() || a[i].flags() != b[i].flags())
            return false;
    return true;
}

// One text in which every ordered pair of the number characters stands side by side once: shaped once, it shows
// any kerning or form that a pair of them takes.
QString everyPair()
{
    // A de Bruijn sequence of order two over the characters.
    QString out;
    std::array<int, kNumberCharCount * 2> a{};
    const auto visit = [&](auto& self, int t, int p) -> void {
        if (t > 2) {
            if (2 % p == 0)
                for (int i = 1; i <= p; ++i)
                    out += QChar(kNumberChars[a[i]]);
            return;
        }
        a[t] = a[t - p];
        self(self, t + 1, p);
        for (int j = a[t - p] + 1; j < kNumberCharCount; ++j) {
            a[t] = j;
            self(self, t + 1, t);
        }
    };
    visit(visit, 1, 1);
    return out + out.front();
}

// Finds whether the number characters of this font can be laid out one by one, by comparing with what shaping
// makes of every pair of them and of some longer numbers.
NumberGlyphs checkNumberGlyphs(const Entry& e)
{
    NumberGlyphs n;
    for (int i = 0; i < kNumberCharCount; ++i) {
        const QString one(QChar(kNumberChars[i]));
        const QList<QGlyphRun> runs = shape(e.font, one);
        if (runs.size() != 1 || runs[0].glyphIndexes().size() != 1 || runs[0].positions().size() != 1
            || runs[0].positions()[0].x() != 0)
            return {};
        if (i == 0) {
            n.run = runs[0];
            n.run.setGlyphIndexes({});
            n.run.setPositions({});
            n.y = runs[0].positions()[0].y();
        } else if (runs[0].rawFont() != n.run.rawFont() || runs[0].flags() != n.run.flags()
            || runs[0].positions()[0].y() != n.y) {
            return {};
        }
        n.glyph[i] = runs[0].glyphIndexes()[0];
        n.advance[i] = e.metrics.horizontalAdvance(one);
    }
    QStringList samples{everyPair()};
    samples << QStringLiteral("-1,234,567.8901") << QStringLiteral("(+12.34%)") << QStringLiteral("+0.05 (-1.2%)")
            << QStringLiteral("12:34:56") << QStringLiteral("1:2 3-4 5+6 7,8 9.0") << QStringLiteral("100%)")
            << QStringLiteral("(1)(2) -(3)");
    for (const QString& text : samples) {
        if (!sameGlyphs(shape(e.font, text), numberGlyphs(n, text))
            || e.metrics.horizontalAdvance(text) != numberWidth(n, text))
            return {};
    }
    n.usable = true;
    return n;
}

const NumberGlyphs* numbersOf(Entry& e, const QString& text)
{
    if (!isNumberText(text))
        return nullptr;
    if (!e.numbers)
        e.numbers = checkNumberGlyphs(e);
    return e.numbers->usable ? &*e.numbers : nullptr;
}

constexpr qsizetype kMaxRememberedLayouts = 256;

// The text laid out as drawText lays it out, and the ascent above its baseline; null for a text that does not lie
// on one line flush left, or holds a tab.
const std::pair<std::shared_ptr<QTextLayout>, double>& scaledLayoutOf(Entry& e, const QString& text)
{
    auto it = e.scaled.constFind(text);
    if (it == e.scaled.cend()) {
        if (e.scaled.size() >= kMaxRememberedLayouts)
            e.scaled.clear();
        auto layout = std::make_shared<QTextLayout>(text, e.font);
        layout->setCacheEnabled(true);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout->setTextOption(option);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        layout->endLayout();
        double ascent = 0;
        if (line.isValid() && line.textLength() == text.size() && !text.contains(QLatin1Char('\t'))
            && line.position() == QPointF() && line.naturalTextRect().left() == 0)
            ascent = line.ascent();
        else
            layout.reset();
        it = e.scaled.insert(text, {std::move(layout), ascent});
    }
    return *it;
}

// A coordinate the text engine holds without rounding (it keeps 64ths of a pixel).
bool onFixedGrid(double v)
{
    return std::isfinite(v) && std::abs(v) < 1e6 && v * 64 == std::floor(v * 64);
}

const QList<QGlyphRun>& glyphsOf(Entry& e, const QString& text)
{
    auto it = e.glyphs.constFind(text);
    if (it == e.glyphs.cend()) {
        if (e.glyphs.size() >= kMaxRememberedGlyphs)
            e.glyphs.clear();
        const NumberGlyphs* n = numbersOf(e, text);
        it = e.glyphs.insert(text, n ? numberGlyphs(*n, text) : shape(e.font, text));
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
        const NumberGlyphs* n = numbersOf(e, text);
        it = e.widths.insert(text, n ? numberWidth(*n, text) : e.metrics.horizontalAdvance(text));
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
        // drawText shapes the text at each call: a left-to-right line at a point the engine keeps exactly is drawn
        // from its layout, shaped once, as drawText would draw it there; a number, from its characters' glyphs,
        // which are the glyphs and places of that layout.
        if (onFixedGrid(baseline.x()) && onFixedGrid(baseline.y())) {
            if (numbersOf(e, text)) {
                for (const QGlyphRun& run : glyphsOf(e, text))
                    canvas.drawGlyphRun(baseline, run);
                return;
            }
            if (const auto& [layout, ascent] = scaledLayoutOf(e, text); layout && !text.isRightToLeft()) {
                layout->draw(&canvas, QPointF(baseline.x(), baseline.y() - ascent));
                return;
            }
        }
        canvas.drawText(baseline, text);
        return;
    }
    for (const QGlyphRun& run : glyphsOf(e, text))
        canvas.drawGlyphRun(baseline, run);
}

} // namespace qix
