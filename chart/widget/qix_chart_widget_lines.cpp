// Trade lines, price-alert lines and the crosshair action button of the chart component.
#include <algorithm>
#include <cmath>

#include <QEnterEvent>
#include <QMouseEvent>

#include "renderer/chart_text.h"
#include "utils/math_utils.h"
#include "widget/chart_controls.h"
#include "widget/indicator_overlay.h"
#include "widget/private/chart_layers.h"
#include "widget/qix_chart_widget.h"
#include "widget/quick_trade_panel.h"

namespace qix {

namespace {
// Smallest price difference that counts as a move. Smaller ones are treated as rounding noise and
// neither reported nor stored.
constexpr double kMinStep = 1e-9;

// Grows a rectangle on all four sides, to give small handles a more forgiving hit area.
QRectF inflate(const QRectF& r, double by)
{
    return r.adjusted(-by, -by, by, by);
}

// Squared distance; enough for comparing which centre is nearer, and it spares the square root.
double dist2(QPointF a, QPointF b)
{
    const QPointF d = a - b;
    return d.x() * d.x() + d.y() * d.y();
}
} // namespace

// ---- texts and decimals ----

int QixChartWidget::resolveTradeLineAxisDecimals() const
{
    // Starts from the larger of the style's precision, never under 2, and the decimals needed by
    // the live price and by the data's low and high.
    const int p = std::max(m_style.pricePrecision, 2);
    int a = getPriceDecimals(m_p.currentPrice);
    if (m_priceAxisMinLow)
        a = std::max(a, getPriceDecimals(*m_priceAxisMinLow));
    if (m_priceAxisMaxHigh)
        a = std::max(a, getPriceDecimals(*m_priceAxisMaxHigh));
    int result = std::max(p, a);
    if (m_mapper) {
        const QixBounds b = m_mapper->getVisiblePriceBounds();
        const double span = b.max - b.min;
        // Zooming in adds decimals so that prices a quarter of the visible span apart stay
        // distinct. A span of 0.002 gives 0.0005, whose negative log10 is about 3.3, so 4
        // decimals; a span of 400 gives -2, clamped to 0. The test keeps a zero, negative or
        // endless span away from the logarithm.
        if (span > 0 && std::isfinite(span))
            result = std::max(result, std::clamp(int(std::ceil(-std::log10(span / 4))), 0, 12));
    }
    // The style or the data may ask for more, so the limit of 12 is applied once more to the final
    // result.
    return std::min(result, 12);
}

QString QixChartWidget::formatTradeLineAxisPrice(int decimals, double value)
{
    // NaN and infinities become a placeholder, so callers can pass any value without testing it.
    if (!std::isfinite(value))
        return QStringLiteral("--");
    // A value that would round to zero is made exactly zero, so it cannot show a minus sign. With
    // 2 decimals the limit is 0.005, so -0.004 is printed as plain zero.
    if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals))
        value = 0;
    return MathUtils::groupedDecimal(decimals, value);
}

// Formats the magnitude and puts the sign in front by hand, so that gains carry a plus.
QString QixChartWidget::formatTradeLinePriceDelta(int decimals, double delta)
{
    // Rounding to zero comes before the sign is chosen; otherwise a change of 0.004 at 2 decimals
    // would read as a signed zero.
    if (std::fabs(delta) < 0.5 * std::pow(10.0, -decimals))
        delta = 0;
    const QString magnitude = MathUtils::groupedDecimal(decimals, std::fabs(delta));
    if (delta > 0)
        return '+' + magnitude;
    if (delta < 0)
        return '-' + magnitude;
    return magnitude;
}

QString QixChartWidget::formatTradeLineLabel(const QixTradeLine& line, int decimals) const
{
    return line.displayLabelPrefixWith(m_style.texts()) + ' ' + formatTradeLineAxisPrice(decimals, line.price);
}

// ---- display entries and layout ----

QList<QixChartWidget::TradeLineDisplayEntry> QixChartWidget::tradeLineDisplayEntries() const
{
    QList<TradeLineDisplayEntry> out;
    if (!m_p.showTradeLines)
        return out;
    for (int i = 0; i < m_p.tradeLines.size(); ++i) {
        const QixTradeLine& line = m_p.tradeLines[i];
        // The index alone is not enough: price and origin must be set as well, since both are
        // dereferenced below.
        if (m_tlDragIndex && *m_tlDragIndex == i && m_tlDragPrice && m_tlDragOrigin) {
            // The faded original goes in first and the moving copy after it, so the copy lies
            // later in the list and tradeLineLabelAt(), which walks backwards, meets it first.
            out.push_back({i, *m_tlDragOrigin, 0.22, false});
            out.push_back({i, line.copyWith(*m_tlDragPrice), 1.0, true});
        } else
            out.push_back({i, line, 1.0, true});
    }
    return out;
}

QList<QixPriceAlertLine> QixChartWidget::priceAlertLineDisplayLines() const
{
    QList<QixPriceAlertLine> out = m_p.priceAlertLines;
    // The size check matters because the list can be replaced by a shorter one while a drag is
    // still held.
    if (m_paDragIndex && m_paDragPrice && *m_paDragIndex < out.size())
        out[*m_paDragIndex] = out[*m_paDragIndex].copyWith(*m_paDragPrice);
    return out;
}

bool QixChartWidget::isTradeLineWithinVisibleBounds(const QixTradeLine& line) const
{
    if (!line.visible || !std::isfinite(line.price) || !m_mapper)
        return false;
    const QixBounds b = m_mapper->getVisiblePriceBounds();
    // Both ends count as inside, so a line exactly on the edge of the range is still shown. A line
    // dragged beyond the base range passes because the range has been widened for it.
    return line.price >= b.min && line.price <= b.max;
}

// Measures the label text and hands its size, the line's y and the chart's area to the shared
// layout builder, so hit tests and callers work with the same rectangles.
std::optional<QixTradeLineLabelLayout> QixChartWidget::tradeLineLabelLayout(const QixTradeLine& line,
    int decimals) const
{
    const double left = currentChartLeft(), right = currentChartRight();
    if (!isTradeLineWithinVisibleBounds(line) || !m_mapper || !(left < right))
        return std::nullopt;
    const QString text = formatTradeLineLabel(line, decimals);
    const QSizeF size = ChartText::measure(text, 11);
    // An entry line marks a position already taken, so both handle flags are false for it, even if
    // the line is marked draggable; beginTradeLineDrag() refuses it too.
    const bool entry = line.kind == QixTradeLineType::entry;
    const QRectF area(left, 0, right - left, height());
    return buildQixTradeLineLabelLayout(m_mapper->mainRect(), area, !entry, !entry && line.draggable, size,
        m_mapper->priceToScreenY(line.price));
}

std::optional<QixTradeLineLabelLayout> QixChartWidget::tradeLineLabelAt(QPointF p) const
{
    if (!m_mapper || !m_p.showTradeLines)
        return std::nullopt;
    const int decimals = resolveTradeLineAxisDecimals();
    const QList<TradeLineDisplayEntry> entries = tradeLineDisplayEntries();
    // Walks from last to first, so where labels overlap the later entry wins.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!it->interactive)
            continue;
        if (const auto l = tradeLineLabelLayout(it->line, decimals); l && l->boxRect.contains(p))
            return l;
    }
    return std::nullopt;
}

// ---- trade-line hit test and hover ----

std::optional<QixChartWidget::TradeLineHit> QixChartWidget::findTradeLineHitAt(QPointF p, bool removable) const
{
    if (!m_mapper || !m_p.showTradeLines)
        return std::nullopt;
    const QRectF main = m_mapper->mainRect();
    // Allows 10 pixels above and below the plot and the full widget width, so enlarged handle
    // areas near an edge are not cut off before they are tested.
    if (p.y() < main.top() - 10 || p.y() > main.bottom() + 10 || p.x() < 0 || p.x() > width())
        return std::nullopt;
    const int decimals = resolveTradeLineAxisDecimals();
    const double left = currentChartLeft(), right = currentChartRight();
    std::optional<TradeLineHit> best;
    // Lower is better: handles are offered with 0, the label box and the line itself with 1.
    int bestPriority = 99;
    double bestDist = 0;
    auto offer = [&](const QRectF& r, int index, TradeLineHitTarget target, int priority) {
        if (!r.contains(p))
            return;
        const double d = dist2(p, r.center());
        // Priority decides first, then the nearer centre. A handle therefore beats the body of a
        // line lying over it, however close that body's centre is. On an exact tie the first one
        // offered stays.
        if (!best || priority < bestPriority || (priority == bestPriority && d < bestDist)) {
            best = TradeLineHit{index, target};
            bestPriority = priority;
            bestDist = d;
        }
    };
    for (const TradeLineDisplayEntry& e : tradeLineDisplayEntries()) {
        if (!e.interactive)
            continue;
        const std::optional<QixTradeLineLabelLayout> l = tradeLineLabelLayout(e.line, decimals);
        if (!l)
            continue;
        if (l->draggable)
            offer(inflate(l->handleRect, 4), e.index, TradeLineHitTarget::dragHandle, 0);
        if (removable && l->removable)
            offer(inflate(l->removeRect, 4), e.index, TradeLineHitTarget::closeHandle, 0);
        // Bodies take part only when someone listens for taps; otherwise they would swallow
        // presses meant for the chart beneath.
        if (m_p.onTradeLineTap) {
            offer(inflate(l->boxRect, 4), e.index, TradeLineHitTarget::body, 1);
            if (left < right) {
                const double y = m_mapper->priceToScreenY(e.line.price);
                // The line is hittable 8 pixels to each side, cut at the plot's edges. The strips
                // share one horizontal centre, so for uncut strips of lines at y 100 and 110 a
                // press at 106 picks the second: 4 pixels away against 6.
                const double top = std::max(main.top(), y - 8), bottom = std::min(main.bottom(), y + 8);
                offer(QRectF(QPointF(left, top), QPointF(right, bottom)), e.index, TradeLineHitTarget::body, 1);
            }
        }
    }
    return best;
}

void QixChartWidget::updateHoveredTradeLine(QPointF p, bool forceClear)
{
    // Close handles count as hover targets only if removal has a handler, the same condition the
    // press uses, so what lights up is what would respond.
    const std::optional<TradeLineHit> hit
        = forceClear ? std::nullopt : findTradeLineHitAt(p, bool(m_p.onTradeLineRemoveRequested));
    const std::optional<int> index = hit ? std::optional<int>(hit->index) : std::nullopt;
    const std::optional<TradeLineHitTarget> target = hit ? std::optional(hit->target) : std::nullopt;
    // Mouse moves come in quickly; the plot is repainted only if the line or the part under the
    // pointer has changed.
    if (index == m_tlHoverIndex && target == m_tlHoverTarget)
        return;
    m_tlHoverIndex = index;
    m_tlHoverTarget = target;
    m_plot->update();
}

// Forgets hover, arming and drag without reporting anything. It neither repaints nor unblocks the
// crosshair, so a caller that may interrupt a drag has to do both, as
// handleTradeLineRemoveRequested() does.
void QixChartWidget::clearTradeLineInteractionState()
{
    m_tlHoverIndex.reset();
    m_tlHoverTarget.reset();
    m_tlArmedIndex.reset();
    m_tlDragIndex.reset();
    m_tlDragPrice.reset();
    m_tlDragOrigin.reset();
    m_dragBoundsOverride.reset();
}

bool QixChartWidget::handleTradeLinePointerDown(const ChartPointerEvent& e)
{
    // The button test is for the mouse only; other pointers pass whatever their buttons say. Any
    // press that does not grab a line also disarms, so an earlier press cannot start a drag later.
    if (e.isMouse && !(e.buttons & Qt::LeftButton)) {
        m_tlArmedIndex.reset();
        return false;
    }
    const std::optional<TradeLineHit> hit = findTradeLineHitAt(e.localPosition, bool(m_p.onTradeLineRemoveRequested));
    if (!hit) {
        m_tlArmedIndex.reset();
        return false;
    }
    // Removal happens on the press itself and returns before the tap callback, so closing a line
    // is not reported as a tap too.
    if (hit->target == TradeLineHitTarget::closeHandle) {
        handleTradeLineRemoveRequested(hit->index);
        return true;
    }
    // Only the drag handle arms a drag. A press on the body is used up as a tap, and moving on
    // from there does not drag the line.
    m_tlArmedIndex = hit->target == TradeLineHitTarget::dragHandle ? std::optional<int>(hit->index) : std::nullopt;
    if (m_p.onTradeLineTap && hit->index < m_p.tradeLines.size())
        m_p.onTradeLineTap({m_p.tradeLines[hit->index]});
    // A press may arrive without a hover before it, as with touch, so the pressed part is
    // highlighted here.
    if (m_tlHoverIndex != hit->index || m_tlHoverTarget != hit->target) {
        m_tlHoverIndex = hit->index;
        m_tlHoverTarget = hit->target;
        m_plot->update();
    }
    return true;
}

void QixChartWidget::handleTradeLineTapAtIndex(int index)
{
    if (index >= 0 && index < m_p.tradeLines.size() && m_p.onTradeLineTap)
        m_p.onTradeLineTap({m_p.tradeLines[index]});
}

// Asks for a removal but does not remove: the line stays in the params until a new set without it
// is given.
void QixChartWidget::handleTradeLineRemoveRequested(int index)
{
    if (index < 0 || index >= m_p.tradeLines.size())
        return;
    // State goes first, because once the list shrinks the held indices would name other lines. The
    // crosshair is released as well, since a drag that gets dropped here never reaches its normal
    // end.
    clearTradeLineInteractionState();
    if (m_p.controller)
        m_p.controller->setCrosshairBlocked(false);
    requestRedraw();
    if (m_p.onTradeLineRemoveRequested)
        m_p.onTradeLineRemoveRequested({index, m_p.tradeLines[index]});
}

// ---- trade-line drags ----

std::optional<QixBounds> QixChartWidget::buildDragPriceBoundsOverride(double price) const
{
    if (!m_mapper || !std::isfinite(price))
        return std::nullopt;
    const QixBounds base = m_mapper->getBaseVisiblePriceBounds();
    // Once the price is back within the base range the result is empty again, so the chart returns
    // to its normal scale.
    if (price >= base.min && price <= base.max)
        return std::nullopt;
    const double hi = std::max(base.max, price), lo = std::min(base.min, price);
    // Room of 8 percent is added only on the side that was passed. Base 100 to 200 and price 210
    // give a span of 110 and a margin of 8.8, so the range becomes 100 to 218.8.
    const double margin = (hi - lo) * 0.08;
    // QixBounds takes the maximum first, then the minimum.
    return QixBounds{price > base.max ? hi + margin : hi, price < base.min ? lo - margin : lo};
}

// Reads the side from the label's wording, in Chinese or English and in any letter case. Short is
// tested first, so a label with both words counts as short; a label with neither gives an empty
// string, which callers take as unknown.
QString QixChartWidget::resolveTradeLineSideToken(const QixTradeLine& line)
{
    const QString t = line.label.trimmed().toUpper();
    if (t.contains(QString::fromUtf8("空")) || t.contains(QLatin1String("SHORT")))
        return QStringLiteral("SHORT");
    if (t.contains(QString::fromUtf8("多")) || t.contains(QLatin1String("LONG")))
        return QStringLiteral("LONG");
    return {};
}

// Keeps a stop loss on the losing side of its entry, and a limit order between the take-profit and
// stop-loss lines of its group. Other kinds move freely.
double QixChartWidget::constrainDraggedTradeLinePrice(int index, double price) const
{
    if (index < 0 || index >= m_p.tradeLines.size())
        return price;
    const QixTradeLine& line = m_p.tradeLines[index];
    const QString group = line.groupKey.trimmed();
    if (line.kind == QixTradeLineType::stopLoss) {
        const QString side = resolveTradeLineSideToken(line);
        QList<double> entries;
        for (int i = 0; i < m_p.tradeLines.size(); ++i) {
            const QixTradeLine& o = m_p.tradeLines[i];
            if (i == index || !o.visible || !std::isfinite(o.price) || o.kind != QixTradeLineType::entry)
                continue;
            // A group key, if the stop has one, decides alone. Without it entries are matched by
            // the side in their labels, and a stop whose side is unknown accepts every entry.
            if (!group.isEmpty() ? o.groupKey.trimmed() == group
                                 : (side.isEmpty() || resolveTradeLineSideToken(o) == side))
                entries << o.price;
        }
        if (entries.isEmpty())
            return price;
        double reference = entries.first();
        // Of several matching entries the one nearest the stop's given price counts. That price,
        // not the dragged one, is used so the reference does not jump to another entry during the
        // drag.
        for (double e : entries)
            if (std::fabs(e - line.price) < std::fabs(reference - line.price))
                reference = e;
        // With no side in the label, the stop's present place tells it: at or above the entry
        // means short.
        const bool isShort = side == QLatin1String("SHORT") || (side.isEmpty() && line.price >= reference);
        // A short's stop may not go below the entry, a long's not above it. For a long with its
        // entry at 100, a drag to 103 stops at 100, while 97 is accepted.
        return isShort ? std::max(price, reference) : std::min(price, reference);
    }
    // Without a group key there is no telling which lines belong to the order, so it is not
    // limited.
    if (line.kind == QixTradeLineType::limitOrder && !group.isEmpty()) {
        QList<double> tps, sls;
        for (int i = 0; i < m_p.tradeLines.size(); ++i) {
            const QixTradeLine& o = m_p.tradeLines[i];
            if (i == index || !o.visible || !std::isfinite(o.price) || o.groupKey.trimmed() != group)
                continue;
            if (o.kind == QixTradeLineType::takeProfit)
                tps << o.price;
            else if (o.kind == QixTradeLineType::stopLoss)
                sls << o.price;
        }
        // Needs at least one line of each kind; with only one side known there is no range to hold
        // the order in. It also guarantees that the minimum and maximum below exist.
        if (tps.isEmpty() || sls.isEmpty())
            return price;
        QList<double> all = tps + sls;
        const auto [lo, hi] = std::minmax_element(all.begin(), all.end());
        // With take profits at 110 and 120 and a stop at 95, a drag to 125 gives 120 and one to 90
        // gives 95.
        return std::clamp(price, *lo, *hi);
    }
    return price;
}

// Shared start of label drags and plot gestures. All refusals come before the first field is set,
// so a false result leaves no half-started drag.
bool QixChartWidget::beginTradeLineDrag(int index)
{
    if (index < 0 || index >= m_p.tradeLines.size() || !m_p.tradeLines[index].draggable)
        return false;
    const QixTradeLine& line = m_p.tradeLines[index];
    if (line.kind == QixTradeLineType::entry || !std::isfinite(line.price))
        return false;
    m_tlDragIndex = index;
    m_tlDragPrice = line.price;
    m_dragBoundsOverride = buildDragPriceBoundsOverride(line.price);
    m_tlDragOrigin = line;
    m_tlHoverIndex = index;
    m_tlHoverTarget = TradeLineHitTarget::dragHandle;
    // The crosshair would otherwise follow the same pointer movement. endTradeLineLabelDrag()
    // lifts the block, so each successful start needs its end.
    if (m_p.controller)
        m_p.controller->setCrosshairBlocked(true);
    markMainDirty();
    m_plot->update();
    return true;
}

// Moves the drag to a height in the widget, in this order: convert, constrain, store, widen the
// range if needed, repaint, report.
bool QixChartWidget::stepTradeLineDrag(double localY)
{
    if (!m_tlDragIndex || !m_mapper || *m_tlDragIndex >= m_p.tradeLines.size())
        return false;
    const int index = *m_tlDragIndex;
    // The line as last reported, not as it was at the start, so each callback describes one step.
    // Moving 100, 101, 103 reports 100 to 101 and then 101 to 103, while the end reports 100 to
    // 103.
    const QixTradeLine current = m_p.tradeLines[index].copyWith(m_tlDragPrice.value_or(m_p.tradeLines[index].price));
    // The unclamped conversion lets the pointer pull the line past the visible range, which is
    // what makes the range grow.
    const double next = constrainDraggedTradeLinePrice(index, m_mapper->screenYToPriceUnclamped(localY));
    // A line is never moved to zero, below it, or to a non-number.
    if (!std::isfinite(next) || next <= 0 || std::fabs(next - current.price) < kMinStep)
        return true;
    m_tlDragPrice = next;
    const std::optional<QixBounds> override = buildDragPriceBoundsOverride(next);
    // The dragged line is drawn by the crosshair layer; candles repaint only when the price range has to grow.
    if (override != m_dragBoundsOverride) {
        m_dragBoundsOverride = override;
        markMainDirty();
        requestRedraw();
    }
    m_plot->update();
    if (m_p.onTradeLineChanged)
        m_p.onTradeLineChanged({index, current, current.copyWith(next)});
    return true;
}

bool QixChartWidget::startTradeLineLabelDrag(int index)
{
    return beginTradeLineDrag(index);
}

bool QixChartWidget::updateTradeLineLabelDrag(QPointF globalPosition)
{
    const std::optional<QPointF> local = globalToOverlayLocal(globalPosition);
    if (!local)
        return false;
    return stepTradeLineDrag(local->y());
}

// Ends the drag, whether or not the line has moved, and releases the crosshair.
bool QixChartWidget::endTradeLineLabelDrag()
{
    if (!m_tlDragIndex)
        return false;
    const int index = *m_tlDragIndex;
    // Compares with the price at the start, so a line dragged away and back to where it was
    // reports no final change. The callback runs while the drag fields are still set.
    if (m_tlDragOrigin && m_tlDragPrice && std::fabs(*m_tlDragPrice - m_tlDragOrigin->price) >= kMinStep
        && m_p.onTradeLineChangeEnd)
        m_p.onTradeLineChangeEnd({index, *m_tlDragOrigin, m_tlDragOrigin->copyWith(*m_tlDragPrice)});
    m_tlDragIndex.reset();
    m_tlDragPrice.reset();
    m_dragBoundsOverride.reset();
    m_tlDragOrigin.reset();
    // Only the hovered part is dropped; the line stays hovered until the next pointer move tests
    // again.
    m_tlHoverTarget.reset();
    if (m_p.controller)
        m_p.controller->setCrosshairBlocked(false);
    markMainDirty();
    requestRedraw();
    return true;
}

bool QixChartWidget::handleTradeLineScaleStart(const ChartScaleStartDetails& d)
{
    if (!m_p.showTradeLines)
        return false;
    // The armed line comes first because the gesture is recognised after some movement, when the
    // pointer may already have left the handle. The hit test is the fallback for a gesture without
    // an armed press.
    std::optional<int> candidate = m_tlArmedIndex;
    if (!candidate)
        if (auto hit = findTradeLineHitAt(d.localFocalPoint, false); hit && hit->target == TradeLineHitTarget::dragHandle)
            candidate = hit->index;
    // Taken once, whether or not the drag starts, so a refused drag is not tried again by a later
    // gesture.
    m_tlArmedIndex.reset();
    if (!candidate)
        return false;
    return beginTradeLineDrag(*candidate);
}

bool QixChartWidget::handleTradeLineScaleUpdate(const ChartScaleUpdateDetails& d)
{
    if (!m_tlDragIndex)
        return false;
    // The step's result is ignored on purpose: while a drag is held the gesture stays with it and
    // must not scroll the chart.
    stepTradeLineDrag(d.localFocalPoint.y());
    return true;
}

bool QixChartWidget::handleTradeLineScaleEnd()
{
    if (!m_tlDragIndex) {
        // A press that never became a drag has to be disarmed here, or the next gesture would move
        // that line from wherever it begins.
        m_tlArmedIndex.reset();
        return false;
    }
    endTradeLineLabelDrag();
    m_tlArmedIndex.reset();
    return true;
}

// ---- price alerts ----

bool QixChartWidget::canDragPriceAlertLines() const
{
    return bool(m_p.onPriceAlertLineChanged) || bool(m_p.onPriceAlertLineChangeEnd);
}

// Resets the fields only; repainting and releasing the crosshair are left to the caller.
void QixChartWidget::clearPriceAlertLineInteractionState()
{
    m_paHoverIndex.reset();
    m_paArmedIndex.reset();
    m_paDragIndex.reset();
    m_paDragPrice.reset();
    m_paDragOrigin.reset();
}

bool QixChartWidget::isPriceAlertLineWithinVisibleBounds(const QixPriceAlertLine& line) const
{
    if (!m_mapper || !std::isfinite(line.price))
        return false;
    const QixBounds b = m_mapper->getVisiblePriceBounds();
    return line.price >= b.min && line.price <= b.max;
}

// Finds the visible alert line nearest in height, within 8 pixels. The index fits the params' list
// because the display list keeps its order.
std::optional<int> QixChartWidget::findPriceAlertLineHitAt(QPointF p) const
{
    if (m_p.priceAlertLines.isEmpty() || !m_mapper)
        return std::nullopt;
    const QRectF main = m_mapper->mainRect();
    if (p.x() < currentChartLeft() || p.x() > currentChartRight() || p.y() < main.top() - 10
        || p.y() > main.bottom() + 10)
        return std::nullopt;
    std::optional<int> best;
    // Slightly above 8 so that a line exactly 8 pixels away still passes the strict comparison.
    // With lines at y 100 and 106, a press at 104 picks the second, 2 pixels away against 4; at
    // equal distance the earlier one stays.
    double bestDist = 8.000001;
    const QList<QixPriceAlertLine> lines = priceAlertLineDisplayLines();
    for (int i = 0; i < lines.size(); ++i) {
        if (!isPriceAlertLineWithinVisibleBounds(lines[i]))
            continue;
        const double d = std::fabs(m_mapper->priceToScreenY(lines[i].price) - p.y());
        if (d <= 8 && d < bestDist) {
            best = i;
            bestDist = d;
        }
    }
    return best;
}

void QixChartWidget::updateHoveredPriceAlertLine(QPointF p, bool forceClear)
{
    std::optional<int> next;
    // While dragging, the hover stays on the dragged line, even when the pointer crosses another
    // alert or leaves the chart.
    if (m_paDragIndex)
        next = m_paDragIndex;
    else if (!forceClear && !m_p.priceAlertLines.isEmpty() && m_mapper && p.x() >= currentChartLeft()
        && p.x() <= currentChartRight()) {
        // Hovering reaches 5 pixels, less than the 8 of a press, so labels do not pop up too
        // eagerly while presses stay forgiving.
        double bestDist = 5.000001;
        const QList<QixPriceAlertLine> lines = priceAlertLineDisplayLines();
        for (int i = 0; i < lines.size(); ++i) {
            if (!isPriceAlertLineWithinVisibleBounds(lines[i]))
                continue;
            const double d = std::fabs(m_mapper->priceToScreenY(lines[i].price) - p.y());
            if (d <= 5 && d < bestDist) {
                next = i;
                bestDist = d;
            }
        }
        // The label row belongs to the hovered alert too.
        if (!next && m_paHoverIndex)
            if (auto r = priceAlertLabelRect(); r && r->contains(p))
                next = m_paHoverIndex;
    }
    if (next == m_paHoverIndex)
        return;
    m_paHoverIndex = next;
    m_plot->update();
}

// Centres the hovered alert's label on its line, across the middle of the chart. With the line at
// y 300 in a chart from x 0 to 800 and a text 50 wide, the box is 84 wide and 22 high, from 358,
// 289 to 442, 311.
std::optional<QRectF> QixChartWidget::priceAlertLabelRect() const
{
    if (!m_mapper || !m_paHoverIndex || m_p.priceAlertLines.isEmpty())
        return std::nullopt;
    const QList<QixPriceAlertLine> lines = priceAlertLineDisplayLines();
    // The hovered index may be older than the current list, so it is checked before use.
    if (*m_paHoverIndex >= lines.size() || *m_paHoverIndex >= m_p.priceAlertLines.size())
        return std::nullopt;
    const QixPriceAlertLine& line = lines[*m_paHoverIndex];
    const QRectF main = m_mapper->mainRect();
    const double left = currentChartLeft(), right = currentChartRight();
    if (!(right > left) || !(main.height() > 0) || !isPriceAlertLineWithinVisibleBounds(line))
        return std::nullopt;
    const double y = m_mapper->priceToScreenY(line.price);
    // The 24 pixel row is kept within the plot: with the bottom at 400 and the line at 398 it
    // starts at 376 instead of 386. The inner maximum keeps the upper limit from falling below the
    // lower one in a very low plot, which std::clamp does not allow.
    const double top = std::clamp(y - 12, main.top(), std::max(main.top(), main.bottom() - 24));
    const QString text = formatTradeLineAxisPrice(resolveTradeLineAxisDecimals(), line.price);
    const double maxW = std::max(80.0, right - left - 16);
    // The added widths are the padding, the gap and the 18 pixel remove button that
    // priceAlertRemoveRect() places at the right end; change them together.
    const double w = std::min(maxW, ChartText::measure(text, 11, 600).width() + 8 + 4 + 18 + 4);
    return QRectF((left + right) / 2 - w / 2, top + 1, w, 22);
}

std::optional<QRectF> QixChartWidget::priceAlertRemoveRect() const
{
    const std::optional<QRectF> box = priceAlertLabelRect();
    if (!box)
        return std::nullopt;
    // Measured from the label's right edge: a box ending at 442 with its top at 289 gives a button
    // from 420, 291, 18 pixels square.
    return QRectF(box->right() - 4 - 18, box->top() + 2, 18, 18);
}

bool QixChartWidget::handlePriceAlertLinePointerDown(const ChartPointerEvent& e)
{
    if (e.isMouse && !(e.buttons & Qt::LeftButton)) {
        m_paArmedIndex.reset();
        return false;
    }
    // The hovered alert's label: its remove button, then the label body as a drag grip.
    if (auto r = priceAlertRemoveRect(); r && r->contains(e.localPosition) && m_paHoverIndex) {
        if (m_p.onPriceAlertLineRemoveRequested) {
            handlePriceAlertLineRemoveRequested(*m_paHoverIndex);
            return true;
        }
    }
    std::optional<int> hit = findPriceAlertLineHitAt(e.localPosition);
    // The label is taller than the line's reach and can be pushed away from the line at the plot's
    // edge, so its box is tested as well.
    if (!hit && m_paHoverIndex)
        if (auto box = priceAlertLabelRect(); box && box->contains(e.localPosition))
            hit = m_paHoverIndex;
    if (!hit || !canDragPriceAlertLines()) {
        m_paArmedIndex.reset();
        return false;
    }
    m_paArmedIndex = hit;
    if (m_paHoverIndex != hit) {
        m_paHoverIndex = hit;
        m_plot->update();
    }
    return true;
}

bool QixChartWidget::handlePriceAlertLineScaleStart(const ChartScaleStartDetails& d)
{
    if (!canDragPriceAlertLines()) {
        m_paArmedIndex.reset();
        return false;
    }
    const std::optional<int> armed = m_paArmedIndex;
    m_paArmedIndex.reset();
    if (armed)
        return startPriceAlertLineDrag(*armed);
    // With no armed press the line is looked for under the gesture's focal point, which comes in
    // screen coordinates here.
    if (const std::optional<QPointF> local = globalToOverlayLocal(d.focalPoint))
        if (const std::optional<int> hit = findPriceAlertLineHitAt(*local))
            return startPriceAlertLineDrag(*hit);
    return false;
}

// Unlike a trade-line drag, this does not widen the price range, so the main layer is not marked
// dirty and updating the plot is enough.
bool QixChartWidget::startPriceAlertLineDrag(int index)
{
    if (!canDragPriceAlertLines() || index < 0 || index >= m_p.priceAlertLines.size()
        || !std::isfinite(m_p.priceAlertLines[index].price))
        return false;
    m_paDragIndex = index;
    m_paDragPrice = m_p.priceAlertLines[index].price;
    m_paDragOrigin = m_p.priceAlertLines[index];
    m_paHoverIndex = index;
    if (m_p.controller)
        m_p.controller->setCrosshairBlocked(true);
    m_plot->update();
    return true;
}

bool QixChartWidget::updatePriceAlertLineDrag(QPointF globalPosition)
{
    const std::optional<QPointF> local = globalToOverlayLocal(globalPosition);
    if (!local || !m_paDragIndex || !m_mapper || *m_paDragIndex >= m_p.priceAlertLines.size())
        return false;
    const QixPriceAlertLine current
        = m_p.priceAlertLines[*m_paDragIndex].copyWith(m_paDragPrice.value_or(m_p.priceAlertLines[*m_paDragIndex].price));
    // The price is not held back by other lines; it only has to be a finite number above zero.
    const double next = m_mapper->screenYToPriceUnclamped(local->y());
    if (!std::isfinite(next) || next <= 0 || std::fabs(next - current.price) < kMinStep)
        return true;
    m_paDragPrice = next;
    m_paHoverIndex = m_paDragIndex;
    m_plot->update();
    if (m_p.onPriceAlertLineChanged)
        m_p.onPriceAlertLineChanged({current.copyWith(next)});
    return true;
}

bool QixChartWidget::endPriceAlertLineDrag()
{
    if (!m_paDragIndex)
        return false;
    bool moved = false;
    if (m_paDragOrigin && m_paDragPrice) {
        const QixPriceAlertLine final = m_paDragOrigin->copyWith(*m_paDragPrice);
        // Decides both whether the change is reported and whether the hover is dropped. After a
        // press without movement the alert stays hovered and its label stays up.
        moved = std::fabs(final.price - m_paDragOrigin->price) >= kMinStep;
        if (moved && m_p.onPriceAlertLineChangeEnd)
            m_p.onPriceAlertLineChangeEnd({final});
    }
    m_paArmedIndex.reset();
    m_paDragIndex.reset();
    m_paDragPrice.reset();
    m_paDragOrigin.reset();
    if (moved)
        m_paHoverIndex.reset();
    if (m_p.controller)
        m_p.controller->setCrosshairBlocked(false);
    m_plot->update();
    return true;
}

void QixChartWidget::handlePriceAlertLineRemoveRequested(int index)
{
    if (index < 0 || index >= m_p.priceAlertLines.size())
        return;
    // The hover is dropped before the handler runs, since its index would name another alert once
    // this one is gone from the list.
    m_paHoverIndex.reset();
    m_plot->update();
    if (m_p.onPriceAlertLineRemoveRequested)
        m_p.onPriceAlertLineRemoveRequested({m_p.priceAlertLines[index]});
}

// ---- crosshair action button and menu ----

bool QixChartWidget::canShowCrosshairActionButton() const
{
    return m_p.showCrosshairActionButton && m_p.onCrosshairActionSelected && m_style.showPriceAxis
        && m_style.priceAxisAlignment == PriceAxisAlignment::right && m_p.pointerMode == ChartPointerMode::crosshair;
}

// Places the 18 pixel button left of the axis strip, level with the crosshair. In a widget 800
// wide with an axis of 60 and the crosshair at y 200, it sits at 722, 191.
std::optional<QRectF> QixChartWidget::crosshairActionButtonRect() const
{
    if (!canShowCrosshairActionButton() || !m_mapper || !m_p.controller || !m_p.controller->crosshairPosition())
        return std::nullopt;
    const QRectF main = m_mapper->mainRect();
    const QPointF c = *m_p.controller->crosshairPosition();
    if (c.y() < main.top() || c.y() > main.bottom())
        return std::nullopt;
    const double w = width();
    const double axis = m_style.showPriceAxis ? std::min(m_style.priceAxisWidth, w) : 0;
    const double left = std::clamp(std::max(0.0, w - axis) - 18, 0.0, std::max(0.0, w - 18));
    // Stays 2 pixels from the top and above the plot's lower edge, so close to an edge the button
    // is no longer centred on the crosshair. The inner maximum keeps the limits in order in a very
    // low widget.
    const double top = std::clamp(c.y() - 9, 2.0, std::max(2.0, std::min(double(height()), main.bottom()) - 18 - 2));
    return QRectF(left, top, 18, 18);
}

// Gives a time for bars beyond the data too, by continuing at the length of one bar.
qint64 QixChartWidget::crosshairTimestamp(int index) const
{
    const KLineList& d = m_p.data;
    if (d.isEmpty())
        return 0;
    if (index >= 0 && index < d.size())
        return d[index].timestamp;
    // The bar length comes from the last two entries, then from the first two if that gap is not
    // positive, and last from a fixed 60,000, which also serves a single entry.
    qint64 duration = 60'000;
    if (d.size() >= 2) {
        duration = d[d.size() - 1].timestamp - d[d.size() - 2].timestamp;
        if (duration <= 0)
            duration = d[1].timestamp - d[0].timestamp;
        if (duration <= 0)
            duration = 60'000;
    }
    // A negative index counts back from the first bar: -2 at a length of 60,000 gives the first
    // timestamp less 120,000.
    if (index < 0)
        return d.first().timestamp + index * duration;
    // The bar right after the last has an index equal to the size, hence the plus one. With 100
    // bars, index 102 lies 3 lengths after the last timestamp.
    return d.last().timestamp + duration * (index - qint64(d.size()) + 1);
}

std::optional<QixCrosshairActionDetails> QixChartWidget::crosshairActionDetails() const
{
    // Asking for the button's rectangle too means there are no details when the button itself
    // could not be shown.
    if (!canShowCrosshairActionButton() || !m_mapper || !m_p.controller || !m_p.controller->crosshairPosition()
        || !m_p.controller->crosshairIndex() || !crosshairActionButtonRect())
        return std::nullopt;
    QixCrosshairActionDetails d;
    d.priceDecimals = resolveTradeLineAxisDecimals();
    d.position = *m_p.controller->crosshairPosition();
    d.price = m_mapper->screenYToPrice(d.position.y());
    d.priceText = formatTradeLineAxisPrice(d.priceDecimals, d.price);
    d.index = *m_p.controller->crosshairIndex();
    d.timestamp = crosshairTimestamp(d.index);
    // A starting value; the menu replaces it with the action the user picks.
    d.action = QixCrosshairActionType::priceAlert;
    return d;
}

std::optional<QixCrosshairActionDetails> QixChartWidget::pointerActionDetails(QPointF local) const
{
    if (!m_mapper || m_p.data.isEmpty())
        return std::nullopt;
    const QRectF main = m_mapper->mainRect();
    if (local.x() < currentChartLeft() || local.x() > currentChartRight() || local.y() < main.top()
        || local.y() > main.bottom())
        return std::nullopt;
    // Index and position come from the resolved target, while the price is read at the pointer's
    // own height.
    const QixCrosshairTarget t = resolveCrosshairTarget(local);
    QixCrosshairActionDetails d;
    d.priceDecimals = resolveTradeLineAxisDecimals();
    d.price = m_mapper->screenYToPrice(local.y());
    d.priceText = formatTradeLineAxisPrice(d.priceDecimals, d.price);
    d.index = t.index;
    d.timestamp = crosshairTimestamp(t.index);
    d.position = t.position;
    return d;
}

QString QixChartWidget::crosshairActionSymbolLabel() const
{
    QString s = m_p.symbolName.trimmed();
    if (s.isEmpty())
        s = (m_p.symbolPrefix + m_p.symbolSuffix).trimmed();
    return s.isEmpty() ? QStringLiteral("symbol") : s;
}

QString QixChartWidget::crosshairActionMenuLabel(QixCrosshairActionType action,
    const QixCrosshairActionDetails& details) const
{
    const QString symbol = crosshairActionSymbolLabel();
    // Reuses the text made with the details, so the menu shows the same figures; it is formatted
    // anew only if that text is missing.
    const QString price = details.priceText.isEmpty() ? formatTradeLineAxisPrice(details.priceDecimals, details.price)
                                                      : details.priceText;
    const QixChartLocalizations& t = m_style.texts();
    switch (action) {
    case QixCrosshairActionType::priceAlert:
        return t.crosshairPriceAlertLabel(symbol, price);
    case QixCrosshairActionType::limitBuy:
        return t.crosshairLimitBuyLabel(symbol, price);
    case QixCrosshairActionType::limitSell:
        return t.crosshairLimitSellLabel(symbol, price);
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

// Stands in for the plot's own mouse handling while the action button covers it. Screen
// coordinates are used because the events arrive relative to the button. A point outside the plot
// leaves the crosshair as it was.
void QixChartWidget::syncCrosshairFromGlobalPosition(QPointF global)
{
    if (!canShowCrosshairActionButton() || !m_mapper || !m_p.controller)
        return;
    const std::optional<QPointF> local = globalToOverlayLocal(global);
    if (!local)
        return;
    const QRectF main = m_mapper->mainRect();
    if (!main.contains(*local))
        return;
    const QixCrosshairTarget t = m_mapper->resolveCrosshairTarget(*local, false);
    m_p.controller->showCrosshair(*local, t.index, int(m_p.data.size()));
}

// Tells whether the crosshair must stay although the pointer has left its usual ground. The
// button's place depends on the crosshair, so dropping it would take the button away just as the
// pointer reaches it.
bool QixChartWidget::shouldRetainCrosshairForActionOverlay(QPointF local) const
{
    if (m_crosshairMenu)
        return true;
    const std::optional<QRectF> r = crosshairActionButtonRect();
    // The 8 pixel margin covers the last stretch of the way to the button.
    return r && inflate(*r, 8).contains(local);
}

namespace {

// The black add button; it keeps the crosshair under the pointer while it covers the plot.
class CrosshairButtonHost final : public QObject
{
public:
    CrosshairButtonHost(QWidget* button, std::function<void(QPointF)> sync)
        : QObject(button)
        , m_sync(std::move(sync))
    {
        button->installEventFilter(this);
        // Without tracking, Qt sends moves only while a mouse button is held, and the crosshair
        // would stand still during a hover.
        button->setMouseTracking(true);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseMove || e->type() == QEvent::MouseButtonPress)
            m_sync(static_cast<QMouseEvent*>(e)->globalPosition());
        else if (e->type() == QEvent::Enter)
            m_sync(static_cast<QEnterEvent*>(e)->globalPosition());
        // Only watches: returning false passes the event on, so the button still gets its press
        // and tap.
        return false;
    }

private:
    std::function<void(QPointF)> m_sync;
};

class BlackBox final : public QWidget
{
public:
    BlackBox()
    {
        // Lets the mouse through to the button around it, which does the tap handling.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        // The conversion to QRectF comes first because the integer centre is rounded: for 18
        // pixels it gives 8, while here it is 9, so the icon starts at 3.5 and is truly centred.
        const QRectF icon(QRectF(rect()).center() - QPointF(5.5, 5.5), QSizeF(11, 11));
        ChartIcons::paint(p, icon, QStringLiteral("assets/svg/add_circle.svg"), 0xFFFFFFFF);
    }
};

} // namespace

// Brings the button in line with the crosshair: hidden when it has no place, created on first
// need, then reused and moved.
void QixChartWidget::placeCrosshairActionButton()
{
    const std::optional<QRectF> r = crosshairActionButtonRect();
    if (!r) {
        if (m_crosshairButton)
            m_crosshairButton->hide();
        return;
    }
    if (!m_crosshairButton) {
        ChartButtonParams p;
        p.type = ButtonWidgetType::child;
        p.child = new BlackBox;
        p.width = 18;
        p.height = 18;
        p.borderRadius = 0;
        // The callbacks belong to the button, so they hold a guarded pointer and do nothing once
        // the chart is gone.
        QPointer<QixChartWidget> self(this);
        p.onTap = [self] {
            if (!self)
                return;
            // Price and place are read at the time of the tap, since the crosshair has usually
            // moved since the button was created.
            const std::optional<QixCrosshairActionDetails> d = self->crosshairActionDetails();
            const std::optional<QRectF> br = self->crosshairActionButtonRect();
            if (d && br)
                self->showCrosshairActionMenu(*d, *br);
        };
        m_crosshairButton = new ChartButtonWidget(p, this);
        m_crosshairButton->setObjectName(QStringLiteral("crosshair-action-button"));
        new CrosshairButtonHost(m_crosshairButton, [self](QPointF g) {
            if (self)
                self->syncCrosshairFromGlobalPosition(g);
        });
    }
    m_crosshairButton->setGeometry(r->toRect());
    m_crosshairButton->show();
    // Puts the button above sibling widgets that may have been created or raised since the last
    // placement.
    m_crosshairButton->raise();
}

QWidget* QixChartWidget::crosshairActionMenu() const
{
    return m_crosshairMenu;
}

// Opens the menu just below the button with its right edge near the button's, moved as needed to
// stay inside the window. An open menu is replaced.
void QixChartWidget::showCrosshairActionMenu(const QixCrosshairActionDetails& details, QRectF buttonRect)
{
    hideCrosshairActionMenu();
    // The top-level window is the parent, so the menu can reach past the chart's own edges.
    QWidget* layer = window();
    if (!layer)
        return;
    const QPointF topLeft = mapTo(layer, buttonRect.topLeft().toPoint());
    const QPointF topRight = mapTo(layer, buttonRect.topRight().toPoint()) + QPointF(1, 0);
    // Keeps 8 pixels free on both sides. The inner maximum holds the upper limit at 8 or more when
    // the window is narrower than the menu, so it then starts at the left margin.
    const int left = int(std::clamp(topRight.x() - CrosshairActionMenu::kWidth, 8.0,
        std::max(8.0, double(layer->width() - CrosshairActionMenu::kWidth - 8))));
    const int top = int(std::clamp(topLeft.y() + buttonRect.height(), 8.0,
        std::max(8.0, double(layer->height() - CrosshairActionMenu::kHeightForPlacement - 8))));
    const QStringList labels = {crosshairActionMenuLabel(QixCrosshairActionType::priceAlert, details),
        crosshairActionMenuLabel(QixCrosshairActionType::limitBuy, details),
        crosshairActionMenuLabel(QixCrosshairActionType::limitSell, details)};
    QPointer<QixChartWidget> self(this);
    auto* menu = new CrosshairActionMenu(layer, labels, m_style.baseColor,
        [self, details](QixCrosshairActionType action) {
            if (!self)
                return;
            // The menu closes before the handler is called, so a handler that opens something of
            // its own does not find it in the way.
            self->hideCrosshairActionMenu();
            if (self->m_p.onCrosshairActionSelected)
                self->m_p.onCrosshairActionSelected(details.copyWith(action));
        },
        [self] {
            if (self)
                self->hideCrosshairActionMenu();
        });
    menu->placeMenu(QPoint(left, top));
    m_crosshairMenu = menu;
}

void QixChartWidget::hideCrosshairActionMenu()
{
    if (!m_crosshairMenu)
        return;
    QWidget* m = m_crosshairMenu;
    // Cleared before hiding, so a call that comes back here through the hide finds nothing left to
    // do.
    m_crosshairMenu = nullptr;
    m->hide();
    // Deletion is deferred because this is called from the menu's own callbacks; deleting at once
    // would destroy the menu while its code is still running.
    m->deleteLater();
}

} // namespace qix
