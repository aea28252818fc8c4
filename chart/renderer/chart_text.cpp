#include "renderer/chart_text.h"

#include <cmath>
#include <unordered_map>

#include <QHash>

namespace qix {

namespace {
struct Entry
{
    QFont font;
    QFontMetricsF metrics;
    // Advances of texts measured before: a frame measures the same axis labels and read-outs again and again.
    QHash<QString, double> widths;
};

constexpr qsizetype kMaxRememberedWidths = 4096;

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
        it = entries.emplace(key, Entry{f, QFontMetricsF(f)}).first;
    }
    return it->second;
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
    canvas.setFont(e.font);
    canvas.setPen(color);
    canvas.drawText(QPointF(topLeft.x(), topLeft.y() + e.metrics.ascent()), text);
}

} // namespace qix
