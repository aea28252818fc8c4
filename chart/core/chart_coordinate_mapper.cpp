/*
 * Turns a chart size, a candle list and the controller's scroll and zoom into pixel geometry. The
 * constructor fixes the pane layout once, while scroll offset, candle width and price scale are
 * read from the controller at each call. Price conversion goes through getVisiblePriceBounds,
 * which scales and widens the base bounds found by scanning the visible bars. That scan is cached,
 * and updateCandles makes the cached result stale without touching the layout. Without a
 * controller the mapper works with offset 0, width 8 and scale 1.
 */
#include "core/chart_coordinate_mapper.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QHash>

#include "core/qix_chart_controller.h"
#include "visuals/qix_visual_controller.h"

namespace qix {

namespace {
constexpr double kHeader = 4.0;
constexpr double kScenePaneHeight = 140.0;

double roundHalfAway(double v)
{
    return std::round(v);
}
} // namespace

// Reads only the count and a few fields of the end bars, so a change in a middle bar leaves the
// hash equal. The bounds cache therefore also compares m_dataGeneration.
size_t candleDataSignature(const KLineList& candles)
{
    if (candles.isEmpty())
        return 0;
    const KLineEntity& f = candles.first();
    const KLineEntity& l = candles.last();
    return qHashMulti(0, candles.size(), f.timestamp, f.low, f.high, l.timestamp, l.close);
}

// Gives the panes their wanted heights plus a header each and leaves the rest to the main chart,
// which keeps at least 80 if the area has that much. Panes shrink in proportion when they don't
// fit. Height 220 with a time axis leaves 200; two panes of 80 want 168, so main gets 80, the
// factor is (120 - 8) / 160 = 0.7 and each slot is 4 + 56 = 60.
QixPaneLayout QixPaneLayout::compute(double width, double height, bool showTimeAxis,
    const QList<IndicatorInstance>& paneIndicators, int scenePaneCount)
{
    QixPaneLayout out;
    width = std::isfinite(width) ? std::max(0.0, width) : 0.0;
    const double contentHeight = std::isfinite(height) ? (showTimeAxis ? height - 20 : height) : 0.0;
    const double E = std::max(0.0, contentHeight);
    out.chartHeight = E;
    const int paneInstances = int(paneIndicators.size());
    // Indicators and scene share panes from index 0, so the larger count wins rather than the sum.
    const int n = std::max(paneInstances, std::clamp(scenePaneCount, 0, QixVisualController::kMaxIndicatorPanes));

    QList<double> heights;
    heights.reserve(n);
    for (int i = 0; i < n; ++i) {
        if (i < paneInstances) {
            const IndicatorInstance& inst = paneIndicators[i];
            // A hidden pane or one with a non-finite height gets no body but still takes up its
            // header.
            const double h = inst.visible && std::isfinite(inst.paneHeight) ? std::max(0.0, inst.paneHeight) : 0.0;
            heights.push_back(h);
            // If several are flagged, the first one wins.
            if (inst.maximized && !out.maximizedPane)
                out.maximizedPane = i;
        } else {
            heights.push_back(kScenePaneHeight);
        }
    }

    // With a maximized pane the main rect keeps the full height, and that pane is laid over it
    // from y = 0 while the others get empty slots.
    double mainHeight = E;
    if (!out.maximizedPane) {
        double total = 0;
        for (double h : heights)
            total += kHeader + h;
        mainHeight = std::min(std::max(E - total, 80.0), E);
    }
    out.mainRect = QRectF(0, 0, width, mainHeight);

    const double R = std::clamp(E - mainHeight, 0.0, E);
    const double T = std::clamp(R - kHeader * n, 0.0, R);
    double P = 0;
    for (double h : heights)
        P += h;
    // Panes are only shrunk, never stretched; the P > 0 test also avoids dividing by zero when all
    // bodies are empty.
    const double f = P > 0 && P > T ? T / P : 1.0;

    double y = out.maximizedPane ? 0.0 : mainHeight;
    for (int i = 0; i < n; ++i) {
        double slot;
        if (out.maximizedPane)
            slot = (i == *out.maximizedPane) ? E : 0.0;
        else
            slot = std::clamp(kHeader + heights[i] * f, 0.0, R);
        // Keeps a slot from passing the chart bottom, for instance through rounding in the summed
        // heights.
        slot = std::clamp(slot, 0.0, std::max(0.0, E - y));
        const double header = std::min(slot, kHeader);
        const double body = std::max(0.0, slot - header);
        const bool volume = i < paneInstances && paneIndicators[i].isVolume();
        // Panes other than volume keep a tenth of the body free above and below: a body of 80
        // gives a drawing area of 64 that starts 8 under the header. Volume uses the whole body.
        const double v = volume ? 0.0 : 0.1;
        out.slotRects.push_back(QRectF(0, y, width, slot));
        out.paneHeaderRects.push_back(QRectF(0, y, width, header));
        const double inner = (1 - 2 * v) * body;
        if (inner > 0)
            out.paneRects.push_back(QRectF(0, y + header + v * body, width, inner));
        else
            out.paneRects.push_back(QRectF(0, y + header, width, 0));
        out.paneInstance.push_back(i < paneInstances ? i : -1);
        y += slot;
    }
    // Stays at the main rect's bottom when there are no pane indicators, even if the scene asked
    // for panes.
    out.chartRectBottom = paneInstances > 0 ? y : out.mainRect.bottom();
    return out;
}

ChartCoordinateMapper::ChartCoordinateMapper(QSizeF size, QixChartController* controller, KLineList candles,
    QList<IndicatorInstance> indicatorInstances, QList<std::shared_ptr<IndicatorRenderer>> indicatorRenderers,
    std::optional<QixBounds> priceBoundsOverride, QixChartStylePtr style, QixVisualController* visualController)
    : m_size(size)
    , m_controller(controller)
    , m_candles(std::move(candles))
    , m_instances(std::move(indicatorInstances))
    , m_override(priceBoundsOverride)
    , m_style(style ? std::move(style) : std::make_shared<const QixChartStyle>())
    , m_visual(visualController)
{
    // The bare renderers count only when no instances were passed; each is then wrapped in a new
    // instance with its own id.
    if (m_instances.isEmpty()) {
        for (auto& r : indicatorRenderers)
            m_instances.push_back(IndicatorInstance::fromRenderer(r));
    }
    // An instance without a renderer gets no pane, so indexes in paneInstance refer to this
    // filtered list and not to m_instances.
    for (const IndicatorInstance& inst : m_instances) {
        if (inst.renderer && !inst.isMainChart())
            m_paneInstances.push_back(inst);
    }
    m_contentWidth = size.width();
    m_contentHeight = m_style->showTimeAxis ? size.height() - 20 : size.height();
    m_layout = QixPaneLayout::compute(m_contentWidth, size.height(), m_style->showTimeAxis, m_paneInstances,
        m_visual ? m_visual->requiredIndicatorPaneCount() : 0);
}

void ChartCoordinateMapper::updateCandles(KLineList candles)
{
    // The new generation voids the cached bounds even where the signature of the new list is
    // equal.
    m_candles = std::move(candles);
    ++m_dataGeneration;
}

double ChartCoordinateMapper::leftAxisInset() const
{
    if (m_style->showPriceAxis && m_style->priceAxisAlignment == PriceAxisAlignment::left)
        return std::max(0.0, std::min(m_style->priceAxisWidth, m_contentWidth));
    return 0;
}

double ChartCoordinateMapper::indexToScreenX(double index) const
{
    // The offset is counted in candles and a whole index is the left edge of its bar: with offset
    // 100, width 8 and no left axis, index 103 lies at x = 24 and its centre at 28.
    const double s = m_controller ? m_controller->scrollOffset() : 0;
    const double w = m_controller ? m_controller->candleWidth() : 8;
    return (index - s) * w + leftAxisInset();
}

double ChartCoordinateMapper::screenXToIndex(double x) const
{
    const double s = m_controller ? m_controller->scrollOffset() : 0;
    const double w = m_controller ? m_controller->candleWidth() : 8;
    return s + (x - leftAxisInset()) / w;
}

double ChartCoordinateMapper::candleCenterX(double index) const
{
    const double w = m_controller ? m_controller->candleWidth() : 8;
    return indexToScreenX(index) + 0.5 * w;
}

double ChartCoordinateMapper::priceToScreenY(double price) const
{
    const QixBounds b = getVisiblePriceBounds();
    // A zero span is replaced to avoid a division by zero. Prices outside the bounds are not
    // clamped and land outside the main rect. With bounds 100 to 110 and a rect 400 high, 105 lies
    // 200 below the top.
    double span = b.max - b.min;
    if (span == 0)
        span = 1e-9;
    const QRectF r = mainRect();
    return r.top() + (b.max - price) / span * r.height();
}

double ChartCoordinateMapper::screenYToPrice(double y) const
{
    const QRectF r = mainRect();
    return screenYToPriceUnclamped(std::clamp(y, r.top(), std::max(r.top(), r.bottom())));
}

double ChartCoordinateMapper::screenYToPriceUnclamped(double y) const
{
    const QixBounds b = getVisiblePriceBounds();
    double span = b.max - b.min;
    if (span == 0)
        span = 1e-9;
    const QRectF r = mainRect();
    const double h = r.height() > 0 ? r.height() : 1;
    return b.max - (y - r.top()) / h * span;
}

QPointF ChartCoordinateMapper::dataToScreen(double index, double price) const
{
    return QPointF(indexToScreenX(index), priceToScreenY(price));
}

QPointF ChartCoordinateMapper::localToData(QPointF point) const
{
    // The price is clamped to the main rect, but the index may lie before the first or past the
    // last candle.
    return QPointF(screenXToIndex(point.x()), screenYToPrice(point.y()));
}

QixCrosshairTarget ChartCoordinateMapper::resolveCrosshairTarget(QPointF pointer, bool snapToCandle) const
{
    if (m_candles.isEmpty())
        return {-1, pointer, false};
    // Half a bar is taken off because a whole index marks a left edge, so rounding picks the
    // nearest centre: 103.7 becomes 103.2 and gives bar 103.
    const double raw = roundHalfAway(screenXToIndex(pointer.x()) - 0.5);
    // Past the last candle too: the time label there is extrapolated.
    const double limited = std::clamp(std::isfinite(raw) ? raw : 0.0, 0.0, double(std::numeric_limits<int>::max() / 2));
    const int index = int(limited);
    if (snapToCandle)
        return {index, QPointF(candleCenterX(index), pointer.y()), true};
    return {index, pointer, false};
}

// Bars cut by either edge count as visible, so the start is rounded down and the end up. Width 80,
// bar width 8 and offset 100.5 give 100 to 111, the end excluded.
QixVisibleRange ChartCoordinateMapper::visibleRangeFor(qint64 n, double width, double s, double candleWidth)
{
    // A zero, negative or NaN width fails this test too and becomes 1.
    const double w = candleWidth > 1e-6 ? candleWidth : 1;
    if (!std::isfinite(s))
        s = 0;
    const double dn = double(n);
    qint64 start = qint64(std::clamp(std::floor(s), 0.0, dn));
    const double endRaw = std::isfinite(width) ? std::ceil(width / w + s) : dn;
    qint64 end = qint64(std::clamp(endRaw, 0.0, dn));
    // Keeps two bars in range where the list has them. At the end of the list the range grows
    // backwards: 499 to 500 of 500 becomes 498 to 500.
    if (end - start < 2) {
        end = std::min(n, start + 2);
        start = std::max<qint64>(0, end - 2);
    }
    // Scrolled past the end, the last two bars stay in range, so the price bounds still have data.
    if (s > dn - 2) {
        end = n;
        start = std::max<qint64>(0, n - 2);
    }
    return {start, end};
}

QixVisibleRange ChartCoordinateMapper::calculateVisibleRange(double width) const
{
    return visibleRangeFor(m_candles.size(), width, m_controller ? m_controller->scrollOffset() : 0,
        m_controller ? m_controller->candleWidth() : 8);
}

QixBounds ChartCoordinateMapper::getBaseVisiblePriceBounds() const
{
    if (m_candles.isEmpty())
        return {1, 0};
    const double s = m_controller ? m_controller->scrollOffset() : 0;
    const double w = m_controller ? m_controller->candleWidth() : 8;
    const size_t sig = candleDataSignature(m_candles);
    const int revision = m_visual ? m_visual->revision() : 0;
    // Each input that can change after construction is compared; the content width is left out
    // because it is fixed there. The NaN defaults equal nothing, so an empty cache cannot match.
    if (m_cache.result && m_cache.scrollOffset == s && m_cache.candleWidth == w && m_cache.signature == sig
        && m_cache.generation == m_dataGeneration && m_cache.revision == revision)
        return *m_cache.result;

    const QixVisibleRange range = calculateVisibleRange(m_contentWidth);
    if (range.start >= range.end)
        return {1, 0};
    // Beyond 1e15 a double no longer tells one cent from the next: such a value is no price the scale
    // can place, and letting it in would squeeze every real candle into a line.
    constexpr double kMaxPlaceable = 1e15;
    auto placeable = [](double v) { return std::isfinite(v) && std::fabs(v) <= kMaxPlaceable; };
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (qint64 i = range.start; i < range.end; ++i) {
        const KLineEntity& c = m_candles[i];
        if (placeable(c.low))
            lo = std::min(lo, c.low);
        if (placeable(c.high))
            hi = std::max(hi, c.high);
    }
    // The scene's values can widen the range of the candles but not narrow it.
    if (m_visual) {
        if (auto v = m_visual->priceBoundsForVisibleRange(m_candles, range.start, range.end)) {
            if (placeable(v->min))
                lo = std::min(lo, v->min);
            if (placeable(v->max))
                hi = std::max(hi, v->max);
        }
    }
    QixBounds result{1, 0};
    if (std::isfinite(lo) && std::isfinite(hi) && hi >= lo) {
        // 8% of the range goes on each side, so 100 to 110 becomes 99.2 to 110.8. A flat range
        // gets 2% of its price instead, at least 0.02: a constant 50 becomes 49 to 51, which keeps
        // the span above zero.
        double pad = (hi - lo) * 0.08;
        if (pad == 0)
            pad = std::max(std::fabs(hi), 1.0) * 0.02;
        if (std::isfinite(hi + pad) && std::isfinite(lo - pad))
            result = {hi + pad, lo - pad};
    }
    m_cache = {s, w, sig, m_dataGeneration, revision, result};
    return result;
}

QixBounds ChartCoordinateMapper::getVisiblePriceBounds() const
{
    QixBounds b = getBaseVisiblePriceBounds();
    const double k = m_controller ? m_controller->priceAxisScale() : 1;
    // Scales about the middle price: a scale of 2 turns 100 to 110 into 102.5 to 107.5. A scale
    // that is not finite or not positive changes nothing.
    if (b.max - b.min > 0 && std::isfinite(k) && k > 0) {
        const double mid = (b.max + b.min) / 2;
        const double half = (b.max - b.min) / k / 2;
        b = {mid + half, mid - half};
    }
    // Applied after the scale, so zooming in cannot push the override's range out of view.
    if (m_override) {
        b.max = std::max(b.max, m_override->max);
        b.min = std::min(b.min, m_override->min);
    }
    return b;
}

qint64 ChartCoordinateMapper::getDurationForIndexCount(qint64 n) const
{
    if (m_candles.size() < 2)
        return 0;
    // Takes the gap between the first two bars as the spacing of the whole list.
    return n * (m_candles[1].timestamp - m_candles[0].timestamp);
}

} // namespace qix
