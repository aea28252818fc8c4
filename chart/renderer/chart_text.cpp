#include "renderer/chart_text.h"

#include <cmath>
#include <unordered_map>

namespace qix {

namespace {
struct Entry
{
    QFont font;
    QFontMetricsF metrics;
};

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
    const QFontMetricsF& fm = metrics(pixelSize, weight);
    return QSizeF(fm.horizontalAdvance(text), fm.height());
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
