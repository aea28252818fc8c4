/*
 * Draws an order book's depth as two stepped areas, bids running left from the centre and asks
 * running right, under a header with each side's total. New points are stored with the number of
 * decimals they need, and a repaint is requested; painting derives the geometry afresh from the
 * stored points and the current size. Mouse moves only record a position in the chart area's
 * coordinates, and the next paint finds the nearest level and draws its tip. Both sides must be
 * ordered from the centre outwards with running totals, since the last point's cumulative quantity
 * is taken as the side's total.
 */
#include "common/components/depth_chart.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "common/i18n/translation.h"
#include "common/utils/number_format_utils.h"

namespace morvi {

namespace {

const QColor kBid = QColor::fromRgba(0xFF19C37D);
const QColor kAsk = QColor::fromRgba(0xFFFF4D4F);
const QColor kText = QColor::fromRgba(0xFFB2B2B2);
const QColor kGrid = QColor::fromRgba(0xFF4B4C4E);
const QColor kOrange = QColor::fromRgba(0xFFFF5714);

// Takes the colour by value, so the shared constants keep their own opacity; a runs from 0 to 1.
QColor alpha(QColor c, double a)
{
    c.setAlphaF(a);
    return c;
}

} // namespace

// Spaces levels evenly by index, not by price, with index 0 at the centre and the last at the
// outer edge. With a plot 400 wide starting at 0 and 5 bids, index 1 gives f = 0.25 and x = 200 -
// 50 = 150. maxCum must be above zero, which layoutFor ensures.
QPointF DepthChartLayout::pointAt(bool bids, int index, int count, double cumulative) const
{
    const double cx = plot.center().x();
    const double half = plot.width() / 2;
    // One level sits at the centre.
    const double f = count > 1 ? double(index) / (count - 1) : 0.0;
    const double x = bids ? cx - f * half : cx + f * half;
    const double y = plot.bottom() - std::clamp(cumulative / maxCum, 0.0, 1.0) * plot.height();
    return {x, y};
}

namespace {

// Scans every point, so the result doesn't depend on the order of the levels.
std::optional<std::pair<double, double>> priceRange(const std::vector<DepthPoint>& side)
{
    if (side.empty())
        return std::nullopt;
    double low = side.front().price, high = side.front().price;
    for (const DepthPoint& p : side) {
        low = std::min(low, p.price);
        high = std::max(high, p.price);
    }
    return std::pair{low, high};
}

} // namespace

// Maps an axis position to a price: -1 is the lowest bid, 0 the mid price, 1 the highest ask. With
// bids from 90 to 100 and asks from 102 to 112, t = 0 gives 101, t = -0.5 gives 95 and t = 1 gives
// 112.
std::optional<double> DepthChartLayout::priceAtTick(double t, const std::vector<DepthPoint>& bids,
                                                    const std::vector<DepthPoint>& asks)
{
    const std::optional<std::pair<double, double>> bid = priceRange(bids);
    const std::optional<std::pair<double, double>> ask = priceRange(asks);
    // The mid needs both sides, while the other positions need only their own, so a one-sided book
    // still gets prices on half of its axis.
    if (t == 0) {
        if (!bid || !ask)
            return std::nullopt;
        return (bid->second + ask->first) / 2;
    }
    // Spread linearly over the side's price range.
    if (t < 0)
        return bid ? std::optional(bid->second - std::abs(t) * (bid->second - bid->first)) : std::nullopt;
    return ask ? std::optional(ask->first + t * (ask->second - ask->first)) : std::nullopt;
}

DepthChartWidget::DepthChartWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("depth_chart"));
    // Without tracking, Qt sends move events only while a button is held, and the hover tip would
    // not follow the pointer.
    setMouseTracking(true);
    setFixedHeight(kHeaderHeight + m_chartHeight);
}

QString DepthChartWidget::sideName(bool bids)
{
    return lookUpText(bids ? QStringLiteral("Bids") : QStringLiteral("Asks"));
}

void DepthChartWidget::changeEvent(QEvent* event)
{
    // Side names are looked up during painting, so a repaint is enough to show the new language.
    if (event->type() == QEvent::LanguageChange)
        update();
    QWidget::changeEvent(event);
}

// Counts the decimals a value needs, capped at maxDecimals. Zero, NaN and infinity count as 0, as
// does a value for which decimalsOfStep finds no answer.
int DepthChartWidget::decimalPlacesForValue(int maxDecimals, double value)
{
    if (!std::isfinite(value) || value == 0)
        return 0;
    // The shortest text that reads back as the value: 59618.3, not 59618.300000000003.
    return std::clamp(NumberFormatUtils::decimalsOfStep(std::abs(value)).value_or(0), 0, maxDecimals);
}

// Picks decimals that show about four significant digits: 0.05 has a floored logarithm of -2 and
// gets 5, 250 gets 1, and 12345 would get -1 and is raised to 0. The check for a positive value
// also keeps log10 within its domain.
int DepthChartWidget::decimalsForSignificantDigits(double value)
{
    if (!std::isfinite(value) || !(value > 0))
        return 0;
    return std::clamp(3 - int(std::floor(std::log10(value))), 0, 8);
}

// The decimals argument matters only below 1000; larger values always get two decimals and a
// suffix, so 1234567 becomes 1.23M.
QString DepthChartWidget::formatQty(double v, int decimals)
{
    if (v >= 1e9)
        return QString::number(v / 1e9, 'f', 2) + u'B';
    if (v >= 1e6)
        return QString::number(v / 1e6, 'f', 2) + u'M';
    if (v >= 1e3)
        return QString::number(v / 1e3, 'f', 2) + u'K';
    return QString::number(v, 'f', std::clamp(decimals, 0, 8));
}

QString DepthChartWidget::formatPrice(std::optional<double> price) const
{
    return price ? NumberFormatUtils::formatAtDecimals(*price, m_priceDecimals) : QStringLiteral("--");
}

QString DepthChartWidget::priceLabelAt(double t) const
{
    return formatPrice(DepthChartLayout::priceAtTick(t, m_bids, m_asks));
}

void DepthChartWidget::setChartHeight(int height)
{
    m_chartHeight = height;
    setFixedHeight(kHeaderHeight + height);
    update();
}

// Replaces both sides and widens the label precision to suit them. As each precision is the
// maximum of its old and new value, labels don't lose digits from one update to the next.
void DepthChartWidget::setPoints(const std::vector<DepthPoint>& bids, const std::vector<DepthPoint>& asks)
{
    m_bids = bids;
    m_asks = asks;
    // Decimals only grow while the chart lives.
    int price = 2;
    // Precision is sampled from at most the 120 levels nearest the centre on each side, and starts
    // from a floor of two decimals.
    for (std::size_t i = 0; i < std::min<std::size_t>(120, bids.size()); ++i)
        price = std::max(price, decimalPlacesForValue(12, bids[i].price));
    for (std::size_t i = 0; i < std::min<std::size_t>(120, asks.size()); ++i)
        price = std::max(price, decimalPlacesForValue(12, asks[i].price));
    m_priceDecimals = std::max(m_priceDecimals, price);
    const double total = std::max(bids.empty() ? 0 : bids.back().cumulativeQty, asks.empty() ? 0 : asks.back().cumulativeQty);
    // The larger side total sets the axis precision: 250 asks for 1 decimal and is raised to 2,
    // while 0.05 asks for 5 and keeps them.
    m_axisQtyDecimals = std::max(m_axisQtyDecimals, std::clamp(decimalsForSignificantDigits(total), 2, 8));
    std::vector<double> qs;
    for (std::size_t i = 0; i < std::min<std::size_t>(120, bids.size()); ++i)
        if (bids[i].qty > 0)
            qs.push_back(bids[i].qty);
    for (std::size_t i = 0; i < std::min<std::size_t>(120, asks.size()); ++i)
        if (asks[i].qty > 0)
            qs.push_back(asks[i].qty);
    // Without a positive quantity to sample, the tip uses the axis precision.
    int tip = m_axisQtyDecimals;
    if (!qs.empty()) {
        std::sort(qs.begin(), qs.end());
        // Takes the quantity a fifth of the way up the sorted list, so a few tiny orders don't set
        // the precision. Ten quantities give index 2, the third smallest; a single one gives index
        // 0.
        const std::size_t at = std::min(qs.size() - 1, std::size_t(std::floor(qs.size() * 0.2)));
        // Never coarser than the axis and never above 8 decimals. If the sampled quantity is
        // 0.0125 and the axis uses 2, the tip gets 4.
        tip = std::clamp(std::max(std::min(decimalPlacesForValue(8, qs[at]), m_axisQtyDecimals + 6), m_axisQtyDecimals), 0, 8);
    }
    m_tipQtyDecimals = std::max(m_tipQtyDecimals, tip);
    update();
}

// Both sides share one maximum, so their heights can be compared directly. An area smaller than
// the padding gives an empty plot, which the callers test for before drawing or placing labels.
DepthChartLayout DepthChartWidget::layoutFor(QSizeF area) const
{
    DepthChartLayout l;
    l.plot = QRectF(m_padding.left(), m_padding.top(), std::max(0.0, area.width() - m_padding.left() - m_padding.right()),
                    std::max(0.0, area.height() - m_padding.top() - m_padding.bottom()));
    double maxCum = 0;
    for (const auto* side : {&m_bids, &m_asks})
        for (const DepthPoint& p : *side)
            maxCum = std::max(maxCum, p.cumulativeQty);
    // An empty book gets 1, since pointAt and the quantity axis divide by this value.
    l.maxCum = maxCum > 0 ? maxCum : 1;
    return l;
}

void DepthChartWidget::mouseMoveEvent(QMouseEvent* event)
{
    // Subtracts the same offset by which paintEvent translates the painter, so the position
    // compares directly with plot coordinates.
    m_hover = event->position() - QPointF(2, kHeaderHeight);
    update();
}

void DepthChartWidget::leaveEvent(QEvent*)
{
    m_hover.reset();
    update();
}

void DepthChartWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Header: side names and totals.
    const double bidTotal = m_bids.empty() ? 0 : m_bids.back().cumulativeQty;
    const double askTotal = m_asks.empty() ? 0 : m_asks.back().cumulativeQty;
    const double half = width() / 2.0;
    QFont f = font();
    for (int side = 0; side < 2; ++side) {
        const QColor c = side == 0 ? kBid : kAsk;
        const double x = 15 + side * half;
        f.setPixelSize(13);
        f.setWeight(QFont::Medium);
        p.setFont(f);
        p.setPen(c);
        const QString name = sideName(side == 0);
        // drawText with a point expects the baseline, so the ascent is added to the wanted top
        // edge.
        p.drawText(QPointF(x, 15 + p.fontMetrics().ascent()), name);
        // Must be measured before the font shrinks to 12 px, because the badge is placed after the
        // name as drawn at 13 px.
        const double nameW = p.fontMetrics().horizontalAdvance(name);
        f.setPixelSize(12);
        f.setWeight(QFont::Normal);
        p.setFont(f);
        const QString total = NumberFormatUtils::formatCompact(side == 0 ? bidTotal : askTotal);
        const QRectF badge(x + nameW + 6, 13, p.fontMetrics().horizontalAdvance(total) + 12, p.fontMetrics().height() + 4);
        QPainterPath path;
        path.addRoundedRect(badge, 3, 3);
        p.fillPath(path, alpha(c, 0.15));
        p.setPen(c);
        p.drawPath(path);
        p.setPen(side == 0 ? QColor::fromRgba(0xFFA7E4B5) : QColor::fromRgba(0xFFF0A7A8));
        p.drawText(badge, Qt::AlignCenter, total);
    }
    const QRectF area(2, kHeaderHeight, width() - 4, m_chartHeight);
    p.save();
    // paintChart works from an origin of (0, 0), the same system in which the hover position is
    // stored.
    p.translate(area.topLeft());
    paintChart(p, QRectF(QPointF(0, 0), area.size()));
    p.restore();
}

QFont DepthChartWidget::axisFont() const
{
    QFont f = font();
    f.setPixelSize(10);
    return f;
}

// Computes the boxes without painting, using the same layout and axis font as paintChart, so the
// texts fit their boxes and line up with the ticks.
std::vector<DepthChartWidget::AxisLabel> DepthChartWidget::priceAxisLabels(QSizeF area) const
{
    std::vector<AxisLabel> placed;
    const DepthChartLayout l = layoutFor(area);
    const QRectF& plot = l.plot;
    if (plot.width() <= 0 || plot.height() <= 0)
        return placed;
    const QFontMetricsF fm(axisFont());
    const double ticks[] = {-1, -2.0 / 3, -1.0 / 3, 0, 1.0 / 3, 2.0 / 3, 1};
    for (const double t : ticks) {
        const QString text = priceLabelAt(t);
        const double x = plot.center().x() + t * plot.width() / 2;
        const double tw = fm.horizontalAdvance(text);
        // The first starts at its tick, the last ends at it, the others are centred.
        double lx = t == -1 ? x : (t == 1 ? x - tw : x - tw / 2);
        // Keeps the label inside the area. The inner max stops the upper bound from falling below
        // the lower one when the text is wider than the area, which std::clamp does not allow.
        lx = std::clamp(lx, 0.0, std::max(0.0, area.width() - tw));
        const double top = std::clamp(plot.bottom() + 6, 0.0, std::max(0.0, area.height() - fm.height()));
        placed.push_back({QRectF(lx, top, tw, fm.height()), text});
    }
    return placed;
}

// Paints back to front: grid, centre line, the two sides, axes, the mid price label and finally
// the hover tip, which must cover the rest.
void DepthChartWidget::paintChart(QPainter& p, QRectF area)
{
    const DepthChartLayout l = layoutFor(area.size());
    const QRectF& plot = l.plot;
    if (plot.width() <= 0 || plot.height() <= 0)
        return;
    // Stays set until the axes are drawn; the quantity labels take their metrics from the painter,
    // while the mid label is measured through its own font.
    p.setFont(axisFont());
    // Grid.
    QPen dash(kGrid, 1, Qt::CustomDashLine);
    dash.setDashPattern({5, 4});
    // A square cap would lengthen each dash and eat into the gaps.
    dash.setCapStyle(Qt::FlatCap);
    p.setPen(dash);
    std::optional<double> lastGridY;
    for (double frac : {1.0, 5.0 / 6, 2.0 / 3, 0.5, 1.0 / 3, 1.0 / 6, 0.0}) {
        const double y = plot.bottom() - frac * plot.height();
        // A line too close to the one above it is not drawn again.
        if (lastGridY && std::abs(y - *lastGridY) < 0.5)
            continue;
        lastGridY = y;
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    auto fmtPrice = [this](std::optional<double> v) { return formatPrice(v); };
    // Empty when either side has no levels; the label then reads "--" and the hover tip uses
    // another reference price.
    const std::optional<double> mid = DepthChartLayout::priceAtTick(0, m_bids, m_asks);
    // Mid label box.
    QFont lf = font();
    lf.setPixelSize(12);
    lf.setWeight(QFont::DemiBold);
    const QString midText = fmtPrice(mid);
    const QFontMetricsF lm(lf);
    // The extra 16 and 8 are padding of 8 px left and right and 4 px above and below; the text
    // origin further down relies on the same figures.
    const double bw = lm.horizontalAdvance(midText) + 16, bh = lm.height() + 8;
    const double bx = std::clamp(plot.center().x() - bw / 2, plot.left(), std::max(plot.left(), plot.right() - bw));
    // Sits 6 px above the plot if there is room. With a box 22 high, a plot top of 40 gives 12,
    // while a top of 20 gives -8 and is held at 0.
    const double by = std::clamp(plot.top() - bh - 6, 0.0, plot.top());
    p.setPen(QPen(kOrange, 1));
    p.drawLine(QPointF(plot.center().x(), plot.bottom()), QPointF(plot.center().x(), by + bh + 2));
    // Sides.
    for (int side = 0; side < 2; ++side) {
        const bool bids = side == 0;
        const std::vector<DepthPoint>& pts = bids ? m_bids : m_asks;
        const int n = int(pts.size());
        // A single level makes no step to draw, though the hover code below still finds it.
        if (n < 2)
            continue;
        QPainterPath line;
        QPointF prev = l.pointAt(bids, 0, n, pts[0].cumulativeQty);
        line.moveTo(prev);
        for (int i = 1; i < n; ++i) {
            const QPointF at = l.pointAt(bids, i, n, pts[std::size_t(i)].cumulativeQty);
            // Moves sideways at the previous height before rising, so the total changes only at a
            // level's own position and is not interpolated between levels.
            line.lineTo(at.x(), prev.y());
            line.lineTo(at);
            prev = at;
        }
        // The fill is a copy, so the stroked line stays open and doesn't trace the baseline or the
        // outer edge.
        QPainterPath fill = line;
        fill.lineTo(prev.x(), plot.bottom());
        fill.lineTo(l.pointAt(bids, 0, n, 0).x(), plot.bottom());
        fill.closeSubpath();
        const QColor c = bids ? kBid : kAsk;
        const QRectF box = fill.boundingRect();
        // Runs from the outer bottom corner to the top middle of the shape, so the colour fades
        // out towards the outer foot of each side.
        QLinearGradient g(bids ? box.bottomLeft() : box.bottomRight(), QPointF(box.center().x(), box.top()));
        g.setColorAt(0, alpha(c, 0));
        g.setColorAt(1, alpha(c, 0.33));
        p.save();
        p.setClipRect(plot);
        p.fillPath(fill, g);
        p.setPen(QPen(c, 1));
        p.drawPath(line);
        p.restore();
    }
    // Quantity axis.
    p.setPen(QPen(kGrid, 1));
    p.drawLine(plot.topLeft(), plot.bottomLeft());
    for (double v : {l.maxCum, l.maxCum * 2 / 3, l.maxCum / 3, 0.0}) {
        const double y = plot.bottom() - std::clamp(v / l.maxCum, 0.0, 1.0) * plot.height();
        p.setPen(QPen(kGrid, 1));
        p.drawLine(QPointF(plot.left() - 4, y), QPointF(plot.left(), y));
        const QString t = formatQty(v, m_axisQtyDecimals);
        const double tw = p.fontMetrics().horizontalAdvance(t);
        const double th = p.fontMetrics().height();
        p.setPen(kText);
        // Right-aligned to end 8 px left of the axis, but never starting left of the area.
        // Vertically the text is centred on its tick and shifted inwards at the ends.
        p.drawText(QPointF(std::max(0.0, plot.left() - 8 - tw),
                           std::clamp(y - th / 2, 0.0, area.height() - th) + p.fontMetrics().ascent()),
                   t);
    }
    // Price axis: seven ticks, each naming the level drawn at its position.
    p.setPen(QPen(kGrid, 1));
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    for (const double t : {-1.0, -2.0 / 3, -1.0 / 3, 0.0, 1.0 / 3, 2.0 / 3, 1.0}) {
        const double x = plot.center().x() + t * plot.width() / 2;
        p.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 4));
    }
    p.setPen(kText);
    for (const AxisLabel& label : priceAxisLabels(area.size()))
        p.drawText(QPointF(label.box.left(), label.box.top() + p.fontMetrics().ascent()), label.text);
    // Mid label.
    QPainterPath box;
    box.addRoundedRect(QRectF(bx, by, bw, bh), 2, 2);
    QPainterPath tri;
    const double bc = bx + bw / 2;
    tri.moveTo(bc - 7, by + bh);
    tri.lineTo(bc + 7, by + bh);
    tri.lineTo(bc, by + bh + 8);
    tri.closeSubpath();
    // Shadows under the box (elevation 6) and its pointer (elevation 4).
    auto shadow = [&p](const QPainterPath& path, double elevation, double opacity) {
        const int layers = int(elevation);
        for (int i = layers; i >= 1; --i) {
            QPainterPathStroker spread;
            spread.setWidth(2.0 * i);
            spread.setJoinStyle(Qt::RoundJoin);
            const QPainterPath grown = (spread.createStroke(path) + path).translated(0, elevation / 2);
            p.fillPath(grown, QColor(0, 0, 0, int(255 * opacity / layers)));
        }
    };
    shadow(box, 6, 0.35);
    shadow(tri, 4, 0.30);
    p.fillPath(box, alpha(kOrange, 0.4));
    p.setPen(QPen(kOrange, 1));
    p.drawPath(box);
    p.fillPath(tri, kOrange);
    // The text: a soft shadow 2 px lower, a dark outline, then white.
    const QPointF origin(bx + 8, by + 4 + lm.ascent());
    QFont shadowFont = lf;
    shadowFont.setWeight(QFont::Medium);
    p.setFont(shadowFont);
    p.setPen(QColor(0, 0, 0, 26));
    p.drawText(origin + QPointF(0, 2), midText);
    QFont outlineFont = lf;
    outlineFont.setWeight(QFont::Bold);
    QPainterPath outline;
    outline.addText(origin, outlineFont, midText);
    p.strokePath(outline, QPen(QColor(0, 0, 0, 166), 1));
    p.setFont(lf);
    p.setPen(Qt::white);
    p.drawText(origin, midText);
    // Hover.
    if (m_hover && plot.contains(*m_hover)) {
        // The centre line itself counts as the bid side.
        const bool bids = m_hover->x() <= plot.center().x();
        const std::vector<DepthPoint>& pts = bids ? m_bids : m_asks;
        const int n = int(pts.size());
        if (n == 0)
            return;
        int best = 0;
        double bestDist = 1e300;
        for (int i = 0; i < n; ++i) {
            // Only the horizontal distance matters, so the cumulative quantity is passed as 0. On
            // a tie the strict comparison below keeps the level nearer the centre.
            const double d = std::abs(l.pointAt(bids, i, n, 0).x() - m_hover->x());
            if (d < bestDist) {
                bestDist = d;
                best = i;
            }
        }
        const DepthPoint& pt = pts[std::size_t(best)];
        const QPointF at = l.pointAt(bids, best, n, pt.cumulativeQty);
        const QColor c = bids ? kBid : kAsk;
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(at, 4.2, 4.2);
        p.setBrush(alpha(c, 0.18));
        p.drawEllipse(at, 6.8, 6.8);
        // Without a mid price the level is compared with itself, so the tip shows a difference of
        // zero. With a mid of 101, a bid at 95 gives -6 and -5.94 %.
        const double ref = mid.value_or(pt.price);
        const double diff = pt.price - ref;
        const double pct = ref != 0 ? diff / ref * 100 : 0;
        // Only the plus sign is added by hand, since negative numbers bring their own. The lone
        // percent sign after %4 isn't followed by a digit, so it stays as text.
        const QString tip = QStringLiteral("Δ  %1%2  (%3%4%)\nP  %5\nQ  %6")
                                .arg(diff >= 0 ? QStringLiteral("+") : QString(), QString::number(diff, 'f', m_priceDecimals),
                                     pct >= 0 ? QStringLiteral("+") : QString(), QString::number(pct, 'f', 2),
                                     fmtPrice(pt.price), formatQty(pt.qty, m_tipQtyDecimals));
        QFont tf = font();
        tf.setPixelSize(11);
        p.setFont(tf);
        // Flags of 0 let the line breaks count, so all three lines are measured; the final
        // drawText uses the same flags and size.
        const QRectF tr = p.fontMetrics().boundingRect(QRect(0, 0, 400, 200), 0, tip);
        const double w = tr.width() + 16, h = tr.height() + 16;
        const double x = std::clamp(at.x() - w / 2, plot.left(), std::max(plot.left(), plot.right() - w));
        // Prefers 10 px above the level but stays inside the plot: with the level at 30, a tip 50
        // high and a plot top of 20, y is raised from -30 to 20 and the tip covers the dot.
        const double y = std::clamp(at.y() - h - 10, plot.top(), std::max(plot.top(), plot.bottom() - h));
        QPainterPath tb;
        tb.addRoundedRect(QRectF(x, y, w, h), 8, 8);
        p.fillPath(tb, QColor::fromRgba(0xFF1B1F26));
        p.setPen(QPen(alpha(kGrid, 0.9), 1));
        // Clears the brush left from the halo, which would otherwise tint the tip's background
        // when the border is drawn.
        p.setBrush(Qt::NoBrush);
        p.drawPath(tb);
        p.setPen(QColor::fromRgba(0xFFE6EAF2));
        p.drawText(QRectF(x + 8, y + 8, tr.width(), tr.height()), 0, tip);
    }
}

} // namespace morvi
