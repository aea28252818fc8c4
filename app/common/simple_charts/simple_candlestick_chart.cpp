/*
 * Draws a zoomable candlestick chart with price zones, markers, a current price line, axis labels
 * and a crosshair with a tooltip. setParams() compares the new chart with the old one and asks for
 * no repaint, a repaint of a few rectangles or a full one; paintEvent() then draws those parts.
 * Both sides work from the same pieces: rangeOver() for the price axis, layoutFor() for the
 * positions and timeText() for the cached time labels. The rectangles worked out in changedPart()
 * must therefore cover whatever paintEvent() draws differently, so a change to sizes or offsets in
 * one has to be matched in the other.
 */
#include "common/simple_charts/simple_candlestick_chart.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QDateTime>
#include <QFontMetricsF>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include "common/i18n/translation.h"
#include "common/simple_charts/simple_chart_paint.h"

namespace morvi {

using namespace simple_chart;

SimpleCandlestickChart::SimpleCandlestickChart(QWidget* parent)
    : SimpleZoomableChart(parent)
{
}

namespace {

// Formatters are told apart by their type only: the charts here give capture-free ones.
bool sameChart(const SimpleCandlestickChartParams& a, const SimpleCandlestickChartParams& b)
{
    return a.candles == b.candles && a.zones == b.zones && a.markers == b.markers && a.currentPrice == b.currentPrice
           && a.currentPriceLabel == b.currentPriceLabel && bool(a.priceFormatter) == bool(b.priceFormatter)
           && (!a.priceFormatter || a.priceFormatter.target_type() == b.priceFormatter.target_type())
           && a.minVisiblePoints == b.minVisiblePoints && a.rightSpaceRatio == b.rightSpaceRatio && a.padding == b.padding;
}

// Whether two charts share what a part drawn again leaves as it is: the candle count, zones, markers, formatter
// and layout settings.
bool samePartsAround(const SimpleCandlestickChartParams& before, const SimpleCandlestickChartParams& now)
{
    // The current price, its label and the contents of the candles are left out on purpose: those
    // are the differences changedPart() can turn into rectangles. The equal candle count matters
    // as well, since changedPart() walks both lists with one index.
    return before.candles.size() == now.candles.size() && before.zones == now.zones && before.markers == now.markers
        && bool(before.priceFormatter) == bool(now.priceFormatter)
        && (!now.priceFormatter || before.priceFormatter.target_type() == now.priceFormatter.target_type())
        && before.minVisiblePoints == now.minVisiblePoints && before.rightSpaceRatio == now.rightSpaceRatio
        && before.padding == now.padding;
}

// Where the labels right of the plot stand: the zones' (in order) and last the current price's, each 7 above
// its line. Each is a text line `lineHeight` high from its top.
struct SideLabelPlaces
{
    std::vector<double> tops;
    bool priceLabel = false;  // the last one is the current price's
    double lineHeight = 0;
};

// Repeats the placement rules of the side labels in paintEvent(): the same order, the same
// conditions and the same offset of 7. If one is changed without the other, a partial repaint can
// leave bits of an old label behind. With no labels at all the line height stays 0.
SideLabelPlaces sideLabelPlaces(const SimpleCandlestickChartParams& params, const SimpleChartRange& range, const QRectF& plot)
{
    SideLabelPlaces out;
    std::vector<double> wanted;
    for (const SimplePriceZone& z : params.zones) {
        if (!std::isfinite(z.lower) || !std::isfinite(z.upper))
            continue;
        const double y1 = range.toY(z.lower, plot.top(), plot.bottom());
        if (!z.label.isEmpty() && std::isfinite(y1))
            wanted.push_back(y1 - 7);
    }
    if (std::isfinite(params.currentPrice) && !params.currentPriceLabel.isEmpty()) {
        const double priceY = range.toY(params.currentPrice, plot.top(), plot.bottom());
        if (std::isfinite(priceY)) {
            wanted.push_back(priceY - 7);
            out.priceLabel = true;
        }
    }
    if (!wanted.empty()) {
        out.lineHeight = std::max(lineMetrics(chartFont(12, QFont::DemiBold)).height, lineMetrics(chartFont(12)).height);
        out.tops = std::move(wanted);
    }
    return out;
}

} // namespace

void SimpleCandlestickChart::setParams(SimpleCandlestickChartParams params)
{
    // The same chart again leaves the frame shown as it is.
    if (sameChart(m_params, params))
        return;
    // The old frame is read only when the new chart may differ from it in part.
    const bool mayBePart = !hoverPosition() && samePartsAround(m_params, params);
    // Has to be taken before m_params is exchanged below, because frame() reads the candles, zones
    // and price from there.
    const Frame was = mayBePart ? frame() : Frame{};
    // Time texts made for the old list are kept for the candles that stay (a new candle list mostly
    // repeats the last one's times, often all of them in their places).
    const auto sameTimes = [](const QList<SimpleCandle>& a, const QList<SimpleCandle>& b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i].timestamp != b[i].timestamp)
                return false;
        return true;
    };
    // Finished texts by candle time, so that a list shifted by one candle can reuse nearly all of
    // them instead of formatting and measuring again.
    QHash<qint64, TimeText> made;
    // With the same times in the same places the cache is right as it is, and both loops below are
    // skipped.
    const bool keepTexts = m_timeTexts.size() == m_params.candles.size() && sameTimes(m_params.candles, params.candles);
    // A negative width marks a text not made yet, so there is nothing to keep. Candles without a
    // time are passed over too: their text is their number in the list, which may differ in the
    // new list.
    for (int i = 0; !keepTexts && i < m_timeTexts.size() && i < m_params.candles.size(); ++i)
        if (m_timeTexts[i].width >= 0 && m_params.candles[i].timestamp)
            made.insert(*m_params.candles[i].timestamp, m_timeTexts[i]);
    SimpleCandlestickChartParams before = std::exchange(m_params, std::move(params));
    if (!keepTexts) {
        // Starts again with one blank entry per new candle; times found in the old list are filled
        // in below and the others are made when first needed.
        m_timeTexts = QList<TimeText>(m_params.candles.size());
        if (!made.isEmpty())
            for (int i = 0; i < m_params.candles.size(); ++i)
                if (const std::optional<qint64>& t = m_params.candles[i].timestamp)
                    if (const auto it = made.constFind(*t); it != made.cend())
                        m_timeTexts[i] = *it;
    }
    setMinVisiblePoints(m_params.minVisiblePoints);
    // A live candle moving on the same axes is shown again only where it and the current price are drawn.
    const std::optional<QList<QRect>> changed = mayBePart ? changedPart(before, was) : std::nullopt;
    // No value means the whole widget has to be drawn. An empty list is different: it means
    // nothing visible has changed, and the loop below then asks for nothing. Parts still waiting
    // are dropped for a full repaint, as it covers them.
    if (!changed) {
        m_parts.clear();
        update();
        return;
    }
    // Parts are added to those already waiting, since several charts may be set before one paint
    // event arrives. paintEvent() takes them all at once.
    for (const QRect& r : *changed) {
        m_parts.push_back(r);
        update(r);
    }
}

// Gathers what decides the geometry: the visible candles, the price range over them and the range
// over the whole list. The ranges stay empty when no candle is visible, and also when none in
// question is finite.
SimpleCandlestickChart::Frame SimpleCandlestickChart::frame() const
{
    Frame f;
    f.visible = viewport().rangeFor(int(m_params.candles.size()));
    if (!f.visible.isEmpty()) {
        f.range = rangeOver(f.visible.start, f.visible.end);
        f.fullRange = rangeOver(0, int(m_params.candles.size()) - 1);
    }
    return f;
}

// Returns the rectangles in which the new chart may differ from the old one, or no value when the
// axes, the visible candles or any candle time differ and everything must be drawn. Call it after
// m_params holds the new chart, with `before` and `was` taken from the old one.
std::optional<QList<QRect>> SimpleCandlestickChart::changedPart(const SimpleCandlestickChartParams& before, const Frame& was) const
{
    const SimpleCandlestickChartParams& now = m_params;
    const Frame is = frame();
    // The plot's padding is read from the whole list's range: with it, the size and the visible candles the same,
    // so is the geometry.
    if (!was.range || !is.range || !(*was.range == *is.range) || !was.fullRange || !is.fullRange
        || !(*was.fullRange == *is.fullRange) || was.visible.start != is.visible.start || was.visible.end != is.visible.end)
        return std::nullopt;
    const Layout layout = layoutFor(is.visible.count());
    // The time labels are read from the candles' times.
    for (qsizetype i = 0; i < now.candles.size(); ++i)
        if (before.candles[i].timestamp != now.candles[i].timestamp)
            return std::nullopt;
    const QRectF plot = layout.plot;
    const QRect plotPixels = plot.toAlignedRect();
    // Few rectangles, each drawn once: the changed candles' columns as one, the old and new price line as one
    // band, and the labels right of the plot.
    QList<QRect> out;
    // A candle's wick and body lie within its slot's bar width of its centre.
    const double half = std::max(2.0, std::min(8.0, 0.58 * layout.slot)) / 2 + 2;
    // One rectangle for all changed columns: uniting them also takes in unchanged candles between
    // two changed ones, which are simply drawn again.
    QRect columns;
    for (int i = is.visible.start; i <= is.visible.end; ++i) {
        if (before.candles[i] == now.candles[i])
            continue;
        // candleX() counts from the first visible candle, while i is a place in the whole list,
        // hence the subtraction.
        const double x = layout.candleX(i - is.visible.start);
        columns |= QRectF(QPointF(x - half, plot.top()), QPointF(x + half, plot.bottom())).toAlignedRect().intersected(plotPixels);
    }
    // Cuts a rectangle to the widget and drops it when nothing is left, so the callers below may
    // pass empty ones.
    const auto add = [&](const QRect& r) {
        if (const QRect shown = r.intersected(rect()); !shown.isEmpty())
            out.push_back(shown);
    };
    // Two NaN prices count as unmoved; compared with == alone they would always look different. A
    // changed label text counts as a move too, because its place must be drawn again.
    const bool priceMoved = !(before.currentPrice == now.currentPrice
                              || (std::isnan(before.currentPrice) && std::isnan(now.currentPrice)))
        || before.currentPriceLabel != now.currentPriceLabel;
    if (priceMoved) {
        const SimpleChartRange& range = *is.range;
        QRect band;
        // Takes in both the old line, which must be wiped, and the new one. The margins of 1 and 2
        // leave room for line thickness and smoothing. A non-finite price has no line and adds
        // nothing.
        for (double price : {before.currentPrice, now.currentPrice}) {
            const double y = range.toY(price, plot.top(), plot.bottom());
            if (std::isfinite(price) && std::isfinite(y))
                band |= QRectF(QPointF(plot.left() - 1, y - 2), QPointF(plot.right() + 1, y + 2)).toAlignedRect();
        }
        // When the zones' labels stay, only the price's label is shown again, where it was and where it is.
        const QRect side(QPoint(int(std::floor(plot.right())), 0), QPoint(width() - 1, height() - 1));
        // The band stops one pixel before the label strip, so the two never overlap: if the strip
        // starts at 300, the band ends at 299.
        band = band.intersected(QRect(QPoint(0, 0), QPoint(side.left() - 1, height() - 1)));
        const SideLabelPlaces was = sideLabelPlaces(before, range, plot);
        const SideLabelPlaces is = sideLabelPlaces(now, range, plot);
        QRect labels = side;
        // Drops the last entry when it belongs to the current price, leaving the tops of the zone
        // labels to compare.
        const auto zoneTops = [](const SideLabelPlaces& places) {
            return std::vector<double>(places.tops.begin(), places.tops.end() - (places.priceLabel ? 1 : 0));
        };
        if (zoneTops(was) == zoneTops(is)) {
            labels = QRect();
            for (const SideLabelPlaces* places : {&was, &is})
                if (places->priceLabel)
                    labels |= QRectF(QPointF(side.left(), places->tops.back() - 2),
                                     QPointF(side.right() + 1, places->tops.back() + places->lineHeight + 2))
                                  .toAlignedRect()
                                  .intersected(side);
        }
        // Overlaps are left out of the band, so no pixel is drawn twice.
        if (!columns.isEmpty() && band.intersects(columns)) {
            // The columns span the full height of the plot, so they already cover the band where
            // the two cross. With a band from 40 to 299 and columns from 100 to 109, the pieces
            // added are 40 to 99 and 110 to 299; QRect's right edge is inclusive, hence the steps
            // of one.
            add(QRect(band.topLeft(), QPoint(columns.left() - 1, band.bottom())));
            add(QRect(QPoint(columns.right() + 1, band.top()), band.bottomRight()));
        } else {
            add(band);
        }
        add(labels);
    }
    add(columns);
    return out;
}

QString SimpleCandlestickChart::formatPrice(double price) const
{
    if (m_params.priceFormatter)
        return m_params.priceFormatter(price);
    return QString::number(price, 'f', 2);
}

QString SimpleCandlestickChart::formatTime(int index) const
{
    // Shown in local time. An index outside the list, or a candle without a time, falls through to
    // its number counted from 1: index 4 gives "#5".
    if (index >= 0 && index < m_params.candles.size() && m_params.candles[index].timestamp)
        return QDateTime::fromMSecsSinceEpoch(*m_params.candles[index].timestamp).toString(QStringLiteral("MM-dd HH:mm"));
    return u'#' + QString::number(index + 1);
}

// Makes and measures a label on first use and keeps it. The index must lie within the candle list.
// The reference points into m_timeTexts, so it must not be held across setParams(), which may
// replace that list.
const SimpleCandlestickChart::TimeText& SimpleCandlestickChart::timeText(int index) const
{
    if (m_timeTexts.size() != m_params.candles.size())
        m_timeTexts = QList<TimeText>(m_params.candles.size());
    TimeText& entry = m_timeTexts[index];
    if (entry.width < 0) {
        entry.text = formatTime(index);
        entry.width = textWidth(entry.text, chartFont(12));
    }
    return entry;
}

// Price range over the candles from start to end, both included, widened to hold the zones and the
// current price. The indices are not checked, so callers must pass places that exist in the list.
std::optional<SimpleChartRange> SimpleCandlestickChart::rangeOver(int start, int end) const
{
    // Starting from the infinities lets the first finite candle set both bounds.
    double lowest = INFINITY;
    double highest = -INFINITY;
    bool anyCandle = false;
    for (int i = start; i <= end; ++i) {
        const SimpleCandle& c = m_params.candles[i];
        if (!c.isFinite())
            continue;
        anyCandle = true;
        // All four prices are compared rather than trusting low and high, so a candle whose open
        // or close lies outside them still fits the axis.
        lowest = std::min({lowest, c.low, c.high, c.open, c.close});
        highest = std::max({highest, c.high, c.low, c.open, c.close});
    }
    // Checked before zones and price are added: these widen a range but do not make one on their
    // own. Without this return the bounds would still be infinite.
    if (!anyCandle)
        return std::nullopt;
    for (const SimplePriceZone& z : m_params.zones) {
        if (std::isfinite(z.lower) && std::isfinite(z.upper)) {
            lowest = std::min(lowest, z.lower);
            highest = std::max(highest, z.upper);
        }
    }
    if (std::isfinite(m_params.currentPrice)) {
        lowest = std::min(lowest, m_params.currentPrice);
        highest = std::max(highest, m_params.currentPrice);
    }
    return SimpleChartRange::fromBounds(lowest, highest, 0.12);
}

std::optional<SimpleChartRange> SimpleCandlestickChart::visibleRange() const
{
    const SimpleChartVisibleRange visible = viewport().rangeFor(int(m_params.candles.size()));
    if (visible.isEmpty())
        return std::nullopt;
    return rangeOver(visible.start, visible.end);
}

QMarginsF SimpleCandlestickChart::effectivePadding() const
{
    QMarginsF padding = m_params.padding;
    if (m_params.candles.isEmpty())
        return padding;
    // Uses the whole list, not the visible part, so the left margin does not change while the
    // chart is scrolled or zoomed. This is why Frame carries fullRange as well.
    const std::optional<SimpleChartRange> range = rangeOver(0, int(m_params.candles.size()) - 1);
    if (!range)
        return padding;
    const QFont font = chartFont(12);
    double widest = 0;
    for (int i = 0; i <= 4; ++i)
        widest = std::max(widest, textWidth(formatPrice(range->max - i * range->span() / 4), font));
    // Labels end 8 left of the plot, so a widest text of 52 needs a margin of 62 and keeps 2 to
    // spare. A larger margin set by the caller stays.
    padding.setLeft(std::max(padding.left(), widest + 10));
    return padding;
}

QRectF SimpleCandlestickChart::plotRect() const
{
    const QMarginsF pad = effectivePadding();
    const double left = pad.left();
    const double top = pad.top();
    // Never less than the left edge: in a widget narrower than its margins the plot gets a width
    // of 0, and paintEvent() then draws nothing.
    const double right = std::max(left, width() - pad.right());
    const double bottom = std::max(top, height() - pad.bottom());
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

SimpleCandlestickChart::Layout SimpleCandlestickChart::layoutFor(int n) const
{
    Layout l;
    l.plot = plotRect();
    l.count = n;
    l.rightSpaceRatio = m_params.rightSpaceRatio;
    l.dataRight = l.plot.right() - l.plot.width() * m_params.rightSpaceRatio;
    if (n > 0) {
        if (m_params.rightSpaceRatio <= 0)
            l.slot = l.plot.width() / n;
        else {
            const double usable = std::max(0.0, l.dataRight - l.plot.left());
            // Half a slot less than n, so that the centre of the last candle falls exactly on
            // dataRight. For a plot from 0 to 500 with a right space of 0.24, dataRight is 380;
            // ten candles get slots of 380 / 9.5 = 40, and the last centre is 9.5 * 40 = 380.
            l.slot = n == 1 ? usable : usable / (n - 0.5);
        }
    }
    return l;
}

// Centre of a candle, with i counted from the first visible one. A single candle with right space
// is placed at dataRight directly, as the general formula would put it in the middle of its slot.
double SimpleCandlestickChart::Layout::candleX(int i) const
{
    if (rightSpaceRatio > 0 && count == 1)
        return dataRight;
    return plot.left() + slot * (i + 0.5);
}

void SimpleCandlestickChart::paintEvent(QPaintEvent* event)
{
    const SimpleChartVisibleRange visible = viewport().rangeFor(int(m_params.candles.size()));
    const Layout layout = layoutFor(visible.count());
    const QRectF plot = layout.plot;
    // The parts set to be shown again, when they are all that is asked for now.
    QList<QRect> parts = std::exchange(m_parts, {});
    if (!parts.isEmpty()) {
        // If the event covers anything beyond the waiting parts, for example because the window
        // was uncovered, the parts alone would leave holes. They are then given up for the
        // rectangle of the whole event.
        QRegion rest = event->region();
        for (const QRect& r : parts)
            rest -= r;
        if (!rest.isEmpty())
            parts.clear();
    }
    if (parts.isEmpty())
        parts = {event->rect()};
    if (visible.isEmpty() || width() <= 0 || height() <= 0 || !(plot.width() > 0) || !(plot.height() > 0))
        return;
    const std::optional<SimpleChartRange> maybeRange = rangeOver(visible.start, visible.end);
    if (!maybeRange)
        return;
    const SimpleChartRange range = *maybeRange;
    const int n = visible.count();
    const double slot = layout.slot;
    const double right = layout.dataRight;
    auto candleX = [&](int i) { return layout.candleX(i); };
    auto y = [&](double price) { return range.toY(price, plot.top(), plot.bottom()); };

    const QFont font = chartFont(12);
    const QColor gridColor = withOpacity(0xFFFFFFFF, 0.3);

    // Time labels.
    double widest = 0;
    for (int i = 0; i < n; ++i)
        widest = std::max(widest, timeText(visible.start + i).width);
    // One slot is taken off, roughly the half slots at the two ends where no candle centre lies.
    const double available = std::max(0.0, right - plot.left() - slot);
    int timeCount = 0;
    if (n > 0 && available > 0) {
        // At most five labels, and fewer when they would crowd. With a widest text of 70 and 400
        // available, two labels need 152, which fits, and floor(400 / 117) + 1 gives 4. With less
        // than 152 one label is left.
        timeCount = std::min(n, 5);
        if (timeCount != 1 && available < 2 * widest + 12)
            timeCount = 1;
        else
            timeCount = std::min(timeCount, int(std::floor(available / (1.5 * widest + 12))) + 1);
    }

    // Zones. Their labels and the current price's stand right of the plot, each 7 px above its line.
    const QFont zoneFont = chartFont(12, QFont::DemiBold);
    // Holds pointers into m_params and to the two fonts of this call, so texts and fonts are not
    // copied. Entries must not outlive the paint event.
    struct SideLabel
    {
        const QString* text;
        QRgb color;
        const QFont* font;
    };
    // Collected once before the parts are drawn. The tops run parallel to the labels, so an entry
    // added to one list needs its partner in the other. Order and conditions follow
    // sideLabelPlaces().
    std::vector<SideLabel> sideLabels;
    std::vector<double> sideTops;
    for (const SimplePriceZone& z : m_params.zones) {
        if (!std::isfinite(z.lower) || !std::isfinite(z.upper))
            continue;
        const double y1 = y(z.lower);
        if (!z.label.isEmpty() && std::isfinite(y1)) {
            sideLabels.push_back({&z.label, z.lineColor, &zoneFont});
            sideTops.push_back(y1 - 7);
        }
    }
    const bool priceShown = std::isfinite(m_params.currentPrice);
    const double priceY = priceShown ? y(m_params.currentPrice) : 0;
    if (priceShown && !m_params.currentPriceLabel.isEmpty() && std::isfinite(priceY)) {
        sideLabels.push_back({&m_params.currentPriceLabel, kSecondaryText, &font});
        sideTops.push_back(priceY - 7);
    }
    std::vector<double> tops;
    double lineHeight = 0;
    if (!sideLabels.empty()) {
        lineHeight = std::max(lineMetrics(zoneFont).height, lineMetrics(font).height);
        tops = sideTops;
    }
    // Between 2 and 8 wide: a slot of 10 gives 5.8, a slot of 20 is held at 8. changedPart() uses
    // the same formula for its columns, so change both together.
    const double bodyWidth = std::max(2.0, std::min(8.0, 0.58 * slot));
    const QRect clip = plot.toAlignedRect();

    QPainter p(this);
    // Each part is drawn under its own rectangular clip, the whole frame under the widget's: thin antialiased
    // lines come out the same either way. What lies wholly outside a part is left out.
    for (const QRect& part : parts) {
        const QRectF dirty(part);
        p.setClipRect(part);
        p.setRenderHint(QPainter::Antialiasing, true);

        // Grid.
        for (int i = 0; i <= 4; ++i) {
            const double gy = plot.top() + i * plot.height() / 4;
            // The grid is drawn whole for each part and the clip trims it, which keeps its lines
            // the same as in a full repaint.
            paintHairLine(p, QPointF(plot.left(), gy), QPointF(plot.right(), gy), gridColor);
        }
        for (int i = 0; i <= 5; ++i) {
            const double gx = plot.left() + i * plot.width() / 5;
            paintHairLine(p, QPointF(gx, plot.top()), QPointF(gx, plot.bottom()), gridColor);
        }

        // Price labels, ending 8 left of the plot.
        for (int i = 0; i <= 4 && dirty.left() < plot.left() - 6; ++i) {
            // Five values from the top down, in step with the grid lines: for a range from 70 to
            // 110 they are 110, 100, 90, 80 and 70.
            const double value = range.max - range.span() * i / 4;
            paintText(p, formatPrice(value), QPointF(plot.left() - 8, plot.top() + i * plot.height() / 4),
                      QColor::fromRgba(kSecondaryText), font, HAlign::Right, VAlign::Center);
        }

        // Time labels, 7 below the plot.
        for (int k = 0; k < timeCount && dirty.bottom() >= plot.bottom() + 5; ++k) {
            // Spreads the labels evenly over the candles, first and last included: 4 labels over
            // 50 candles land on 0, 16, 33 and 49. A single label takes the last candle, which
            // also avoids dividing by 0.
            const int i = timeCount == 1 ? n - 1 : int(std::lround(double(k) * (n - 1) / (timeCount - 1)));
            // The outer labels are aligned inwards so they don't stick out past the ends. The test
            // for the last comes first, so a single label is aligned right.
            const HAlign align = k == timeCount - 1 ? HAlign::Right : (k == 0 ? HAlign::Left : HAlign::Center);
            paintText(p, timeText(visible.start + i).text, QPointF(candleX(i), plot.bottom() + 7),
                      QColor::fromRgba(kSecondaryText), font, align);
        }

        for (const SimplePriceZone& z : m_params.zones) {
            if (!std::isfinite(z.lower) || !std::isfinite(z.upper))
                continue;
            const double y0 = y(z.upper);
            const double y1 = y(z.lower);
            if (!(std::max(y0, y1) + 2 >= dirty.top() && std::min(y0, y1) - 2 <= dirty.bottom()))
                continue;
            fillPixelRect(p, QRectF(QPointF(plot.left(), y0), QPointF(plot.right(), y1)), QColor::fromRgba(z.fillColor));
            paintDashedLine(p, plot.left(), plot.right(), y1, QColor::fromRgba(z.lineColor), dirty.left(), dirty.right());
        }

        // From here to restore() drawing is held inside both the part and the plot. The side
        // labels and the crosshair's badges lie outside the plot and so must come after restore().
        p.save();
        p.setClipRect(plot, Qt::IntersectClip);
        // Candles: whole-pixel rectangles without anti-aliasing, crisp and on the painter's fast path.
        p.setRenderHint(QPainter::Antialiasing, false);
        for (int i = 0; i < n; ++i) {
            const SimpleCandle& c = m_params.candles[visible.start + i];
            if (!c.isFinite())
                continue;
            const double x = candleX(i);
            if (x + bodyWidth / 2 + 2 < dirty.left() || x - bodyWidth / 2 - 2 > dirty.right())
                continue;
            const QColor color = QColor::fromRgba(c.close >= c.open ? kBullish : kBearish);
            const int wickX = int(std::floor(x));
            const int wickTop = int(std::floor(y(c.high)));
            const int wickBottom = int(std::ceil(y(c.low)));
            // At least one pixel high, so a candle whose high equals its low still shows. Cutting
            // the rectangle to the plot by hand keeps it on whole pixels.
            fillPixelRect(p, QRect(wickX, wickTop, 1, std::max(1, wickBottom - wickTop)).intersected(clip), color);
            const double top = std::min(y(c.open), y(c.close));
            // Higher prices have smaller y, so the smaller y is the top. The added 1 gives a body
            // to a candle that closes where it opened: at 80.3 it runs from 80 to 81.
            const double bottom = std::max(y(c.open), y(c.close)) + 1;
            const int left = int(std::lround(x - bodyWidth / 2));
            const int bodyTop = int(std::lround(top));
            p.fillRect(QRect(left, bodyTop, int(std::lround(bodyWidth)), std::max(1, int(std::lround(bottom)) - bodyTop))
                           .intersected(clip),
                       color);
        }
        p.setRenderHint(QPainter::Antialiasing, true);
        // Current price.
        if (priceShown && priceY + 2 >= dirty.top() && priceY - 2 <= dirty.bottom())
            paintDashedLine(p, plot.left(), plot.right(), priceY, QColor::fromRgba(kPlaceholder), dirty.left(),
                            dirty.right());
        // Markers.
        for (const SimpleChartMarker& m : m_params.markers) {
            // Marker indices refer to the whole list, so those outside the visible candles are
            // skipped here and the others are shifted to the visible count below.
            if (m.index < visible.start || m.index > visible.end || !std::isfinite(m.price))
                continue;
            const int i = std::clamp(m.index - visible.start, 0, n - 1);
            const QPointF pt(candleX(i), y(m.price));
            // The triangle and the dot lie within 9 of the marker's point.
            if (!QRectF(pt - QPointF(9, 9), QSizeF(18, 18)).intersects(dirty))
                continue;
            const QColor color = QColor::fromRgba(m.color);
            // y grows downwards, so adding 8 makes the tip point down. The dot drawn next covers
            // most of the base, leaving the tip to show the direction.
            const double apex = m.pointsDown ? pt.y() + 8 : pt.y() - 8;
            const QPointF triangle[3] = {QPointF(pt.x(), apex), QPointF(pt.x() - 6, pt.y()), QPointF(pt.x() + 6, pt.y())};
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawPolygon(triangle, 3);
            p.drawEllipse(pt, 5.5, 5.5);
            p.setBrush(QColor::fromRgba(kTooltipFill));
            p.drawEllipse(pt, 2.0, 2.0);
        }
        p.restore();

        // The side labels start 8 right of the plot.
        if (dirty.right() >= plot.right() + 6)
            for (std::size_t i = 0; i < sideLabels.size(); ++i)
                if (tops[i] - 2 <= dirty.bottom() && tops[i] + lineHeight + 2 >= dirty.top())
                    paintText(p, *sideLabels[i].text, QPointF(plot.right() + 8, tops[i]),
                              QColor::fromRgba(sideLabels[i].color), *sideLabels[i].font);

        if (hoverPosition())
            paintCrosshair(p, layout, range, visible);
    }
}

// Draws the lines, the two badges and the tooltip for the pointer. It reads hoverPosition()
// without a check, so call it only while there is one, as paintEvent() does.
void SimpleCandlestickChart::paintCrosshair(QPainter& p, const Layout& layout, const SimpleChartRange& range,
                                            SimpleChartVisibleRange visible) const
{
    const QRectF plot = layout.plot;
    const QPointF hover = *hoverPosition();
    // The space right of the last candle's centre has no candle to point at, so no crosshair is
    // shown there.
    if (!plot.contains(hover) || hover.x() > layout.dataRight)
        return;
    const int n = visible.count();
    const double slot = layout.slot;
    if (!(slot > 0))
        return;
    // The reverse of candleX(), rounded to the nearest candle. With the plot starting at 60 and
    // slots of 40, a pointer at 190 gives 130 / 40 - 0.5 = 2.75, so candle 3, whose centre is 200.
    // The clamp keeps positions at the edges within the visible candles.
    const int index = std::clamp(int(std::lround((hover.x() - plot.left()) / slot - 0.5)), 0, n - 1);
    const double x = layout.candleX(index);
    // The vertical line snaps to a candle, but the horizontal one follows the pointer, so the
    // price badge shows the price at that height and not one of the candle's own.
    const double y = std::clamp(hover.y(), plot.top(), plot.bottom());

    const QColor lineColor = withOpacity(kSecondaryText, 0.78);
    paintHairLine(p, QPointF(x, plot.top()), QPointF(x, plot.bottom()), lineColor);
    paintHairLine(p, QPointF(plot.left(), y), QPointF(plot.right(), y), lineColor);

    paintBadge(p, formatPrice(range.valueAt(y, plot.top(), plot.bottom())), QPointF(plot.left() - 5, y), HAlign::Right,
               VAlign::Center);
    const QString time = timeText(visible.start + index).text;
    paintBadge(p, time, QPointF(x, plot.bottom() + 5), HAlign::Center, VAlign::Top);

    const SimpleCandle& c = m_params.candles[visible.start + index];
    // A candle without usable prices keeps its crosshair and badges and only goes without the
    // tooltip.
    if (!c.isFinite())
        return;
    const QFont font = chartFont(12);
    const QColor white(Qt::white);
    const QList<TooltipLine> lines{
        {time, white, font, 1.4},
        {lookUpText(QStringLiteral("simple_chart_open")) + u' ' + formatPrice(c.open) + QStringLiteral("  ")
             + lookUpText(QStringLiteral("simple_chart_high")) + u' ' + formatPrice(c.high),
         white, font, 1.4},
        {lookUpText(QStringLiteral("simple_chart_low")) + u' ' + formatPrice(c.low) + QStringLiteral("  ")
             + lookUpText(QStringLiteral("simple_chart_close")) + u' ' + formatPrice(c.close),
         white, font, 1.4},
    };
    // The tooltip gets the size of the widget, not of the plot, together with the point it belongs
    // to, and is drawn last so that it lies above the lines and badges.
    paintTooltip(p, lines, QPointF(x, y), QSizeF(size()), 230);
}

} // namespace morvi
