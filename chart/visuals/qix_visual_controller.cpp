/*
 * Holds a scene of layered visual nodes and answers queries on it: nodes in drawing order, pane
 * count, value bounds and bar styles. setScene swaps the whole scene and rebuilds the flat sorted
 * list m_order, while applyPatch edits single nodes and keeps that list in step without sorting
 * anew. Both then raise m_revision and emit changed. The queries walk m_order rather than the
 * scene, so an edit that left it stale would give wrong answers. Caches of indexed lists are keyed
 * by the list's address and dropped when their list leaves the scene.
 */
#include "visuals/qix_visual_controller.h"

#include <cmath>
#include <limits>
#include <unordered_set>


namespace qix {

namespace {

// The index is optional: two unset indexes are equal, but an unset one differs from 0.
bool samePane(const QixVisualPaneTarget& a, const QixVisualPaneTarget& b)
{
    return a.kind == b.kind && a.index == b.index;
}

const QixVisualAnchor& textShapeAnchor(const QixVisualTextShapeItem& i) { return i.anchor; }
const QixVisualAnchor& fillAnchor(const QixVisualFillPoint& i) { return i.anchor; }
const QixVisualAnchor& valueAnchor(const QixVisualValuePoint& i) { return i.anchor; }
const QixVisualAnchor& barColorAnchor(const QixVisualBarColorPoint& i) { return i.anchor; }

// Widens lo and hi to hold v. NaN and infinities are skipped, since one infinite value would
// stretch the bounds without limit; any tells the caller whether a finite value came at all.
void take(double v, double& lo, double& hi, bool& any)
{
    if (!std::isfinite(v))
        return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    any = true;
}

} // namespace

QixVisualController::QixVisualController(QObject* parent)
    : QObject(parent)
{
}

QixVisualController::~QixVisualController() = default;

// Candles matter only when the list has time anchors; then the candle buffer, its size and its
// first and last timestamps must all be as they were. Only the ends are compared, so the cost does
// not grow with the number of candles.
bool QixVisualController::Cache::matches(const KLineList& candles, size_t count) const
{
    if (sourceCount != count)
        return false;
    if (!hasTimeAnchors)
        return true;
    if (candlesData != candles.constData() || candleCount != candles.size())
        return false;
    const std::optional<qint64> f = candles.isEmpty() ? std::nullopt : std::optional<qint64>(candles.first().timestamp);
    const std::optional<qint64> l = candles.isEmpty() ? std::nullopt : std::optional<qint64>(candles.last().timestamp);
    return f == firstTime && l == lastTime;
}

void QixVisualController::setScene(QixVisualScene scene, bool preserveIndexedCaches)
{
    m_scene = std::move(scene);
    if (!preserveIndexedCaches) {
        m_caches.clear();
    } else {
        std::unordered_set<const void*> keep;
        for (const QixVisualLayer& layer : m_scene.layers) {
            for (const QixVisualNodePtr& node : layer.nodes) {
                if (!node)
                    continue;
                switch (node->kind()) {
                case QixVisualNodeKind::textShape:
                    keep.insert(static_cast<const QixVisualTextShapeNode&>(*node).items.get());
                    break;
                case QixVisualNodeKind::fill:
                    keep.insert(static_cast<const QixVisualFillNode&>(*node).points.get());
                    break;
                case QixVisualNodeKind::barColor:
                    keep.insert(static_cast<const QixVisualBarColorNode&>(*node).points.get());
                    break;
                case QixVisualNodeKind::plot:
                    keep.insert(static_cast<const QixVisualPlotNode&>(*node).points.get());
                    break;
                default:
                    break;
                }
            }
        }
        for (auto it = m_caches.begin(); it != m_caches.end();) {
            // An address alone does not prove that the list is the same one, because a freed
            // list's address can be given to a new list. The expired source reveals that case, so
            // such an entry goes too.
            if (!keep.count(it->first) || it->second.source.expired())
                it = m_caches.erase(it);
            else
                ++it;
        }
    }
    // The order and revision are updated before the signal, so a directly connected slot already
    // reads the new state.
    rebuildDerived();
    ++m_revision;
    emit changed();
}

void QixVisualController::clear()
{
    // A scene without layers stays as it is: no new revision and no signal.
    if (m_scene.layers.empty())
        return;
    setScene({});
}

void QixVisualController::rebuildDerived()
{
    // Nodes of hidden layers get no entry. A hidden node in a visible layer does get one, so
    // sortedVisibleNodes and tables test visible themselves. The layer and node positions are
    // stored so that a patch can find the entry again.
    m_order.clear();
    m_canvasNodeCount = 0;
    for (std::size_t li = 0; li < m_scene.layers.size(); ++li) {
        const QixVisualLayer& layer = m_scene.layers[li];
        if (!layer.visible)
            continue;
        for (std::size_t ni = 0; ni < layer.nodes.size(); ++ni) {
            const QixVisualNodePtr& node = layer.nodes[ni];
            if (!node)
                continue;
            m_order.push_back({layer.zIndex, node->zIndex, int(li), int(ni), node});
            m_canvasNodeCount += isCanvasNode(*node);
        }
    }
    std::sort(m_order.begin(), m_order.end());
}

// Entries at or behind this index in the same layer must have been shifted first, or two entries
// would carry the same position.
void QixVisualController::orderInsert(int layer, int index, const QixVisualNodePtr& node)
{
    const QixVisualLayer& l = m_scene.layers[std::size_t(layer)];
    if (!node || !l.visible)
        return;
    Ordered o{l.zIndex, node->zIndex, layer, index, node};
    // std::move is only a cast here, so upper_bound reads o intact whichever argument is evaluated
    // first.
    m_order.insert(std::upper_bound(m_order.begin(), m_order.end(), o), std::move(o));
    m_canvasNodeCount += isCanvasNode(*node);
}

// Searches by the keys the entry was inserted with, so it needs the old node, not its replacement:
// another zIndex would lead to the wrong place.
void QixVisualController::orderErase(int layer, int index, const QixVisualNodePtr& node)
{
    const QixVisualLayer& l = m_scene.layers[std::size_t(layer)];
    if (!node || !l.visible)
        return;
    const Ordered o{l.zIndex, node->zIndex, layer, index, nullptr};
    const auto it = std::lower_bound(m_order.begin(), m_order.end(), o);
    // lower_bound gives the first entry not below the probe, which may belong to another node, so
    // position is checked before erasing.
    if (it == m_order.end() || it->layer != layer || it->index != index)
        return;
    m_order.erase(it);
    m_canvasNodeCount -= isCanvasNode(*node);
}

// The affected entries all move by the same step, which leaves their order within the layer
// unchanged, so no new sort follows.
void QixVisualController::shiftIndexes(int layer, int from, int by)
{
    if (!m_scene.layers[std::size_t(layer)].visible)
        return;
    for (Ordered& o : m_order)
        if (o.layer == layer && o.index >= from)
            o.index += by;
}

namespace {

// The kinds listed here and in setScene's switch must agree: one missing there loses its cache on
// a preserving setScene, one missing here keeps its cache after a patch drops the node.
const void* indexedListOf(const QixVisualNode* node)
{
    if (!node)
        return nullptr;
    switch (node->kind()) {
    case QixVisualNodeKind::textShape:
        return static_cast<const QixVisualTextShapeNode&>(*node).items.get();
    case QixVisualNodeKind::fill:
        return static_cast<const QixVisualFillNode&>(*node).points.get();
    case QixVisualNodeKind::barColor:
        return static_cast<const QixVisualBarColorNode&>(*node).points.get();
    case QixVisualNodeKind::plot:
        return static_cast<const QixVisualPlotNode&>(*node).points.get();
    default:
        return nullptr;
    }
}

} // namespace

// A replacement that shares the old node's list keeps the cache. On removal next is null, so the
// list's cache goes.
void QixVisualController::dropCacheOf(const QixVisualNodePtr& old, const QixVisualNodePtr& next)
{
    const void* list = indexedListOf(old.get());
    if (list && list != indexedListOf(next.get()))
        m_caches.erase(list);
}

// Changes apply in turn, and each index refers to the nodes as the changes before it left them:
// removing nodes 2 and 3 takes index 2 twice.
void QixVisualController::applyPatch(const QixVisualScenePatch& patch)
{
    bool any = false;
    for (const QixVisualSceneChange& c : patch) {
        if (c.layer < 0 || std::size_t(c.layer) >= m_scene.layers.size())
            continue;
        std::vector<QixVisualNodePtr>& nodes = m_scene.layers[std::size_t(c.layer)].nodes;
        const int size = int(nodes.size());
        switch (c.kind) {
        case QixVisualSceneChange::Kind::replace: {
            // continue goes on to the next change of the patch, so a change with a bad index does
            // not set any.
            if (c.index < 0 || c.index >= size)
                continue;
            QixVisualNodePtr& slot = nodes[std::size_t(c.index)];
            // The old node must leave m_order and the caches before the slot is overwritten, since
            // both are looked up through it.
            orderErase(c.layer, c.index, slot);
            dropCacheOf(slot, c.node);
            slot = c.node;
            orderInsert(c.layer, c.index, slot);
            break;
        }
        case QixVisualSceneChange::Kind::insert:
            if (c.index < 0 || c.index > size)
                continue;
            // With nodes 0 to 3, an insert at 1 first moves entries 1 to 3 up to 2 to 4, then adds
            // the new one as 1. An index equal to size appends.
            if (c.index < size)
                shiftIndexes(c.layer, c.index, 1);
            nodes.insert(nodes.begin() + c.index, c.node);
            orderInsert(c.layer, c.index, c.node);
            break;
        case QixVisualSceneChange::Kind::remove: {
            if (c.index < 0 || c.index >= size)
                continue;
            const QixVisualNodePtr old = nodes[std::size_t(c.index)];
            orderErase(c.layer, c.index, old);
            dropCacheOf(old, nullptr);
            nodes.erase(nodes.begin() + c.index);
            // Removing node 1 of 0 to 3 moves entries 2 and 3 down to 1 and 2.
            if (c.index < size - 1)
                shiftIndexes(c.layer, c.index + 1, -1);
            break;
        }
        }
        any = true;
    }
    if (!any)
        return;
    ++m_revision;
    emit changed();
}

QList<QixVisualNodePtr> QixVisualController::sortedVisibleNodes(QixVisualRenderLayer layer) const
{
    QList<QixVisualNodePtr> out;
    for (const Ordered& o : m_order) {
        if (o.node->visible && o.node->layer == layer)
            out.push_back(o.node);
    }
    return out;
}

// Counts up to the highest index used, gaps included: nodes on panes 0 and 2 need 3 panes. An
// index past the limit counts as the last allowed pane, and no indicator node gives 0.
int QixVisualController::requiredIndicatorPaneCount() const
{
    int highest = -1;
    for (const Ordered& o : m_order) {
        const QixVisualNodePtr& n = o.node;
        if (!isCanvasNode(*n))
            continue;
        if (n->pane.kind == QixVisualPaneKind::indicator && n->pane.index && *n->pane.index >= 0)
            highest = std::max(highest, std::min(*n->pane.index, kMaxIndicatorPanes - 1));
    }
    return highest + 1;
}

QList<std::shared_ptr<const QixVisualTableNode>> QixVisualController::tables() const
{
    QList<std::shared_ptr<const QixVisualTableNode>> out;
    for (const Ordered& o : m_order) {
        const QixVisualNodePtr& n = o.node;
        // The kind test makes the static cast valid. The result shares ownership, so a table stays
        // alive while the caller holds it, even after a scene change.
        if (n->visible && n->kind() == QixVisualNodeKind::table)
            out.push_back(std::static_pointer_cast<const QixVisualTableNode>(n));
    }
    return out;
}

// Visible bars are first up to but not including end. Apart from text shapes, items with
// affectsBounds set count when auxiliary is false and the others when it is true, so each item
// feeds one of the two passes.
void QixVisualController::walkBounds(const KLineList& candles, qint64 first, qint64 end,
    const QixVisualPaneTarget& pane, bool auxiliary, double& lo, double& hi, bool& any)
{
    // Takes a and b in either order, both inclusive. For bars 100 to 199 (end 200), a span 90 to
    // 100 overlaps and 200 to 210 does not.
    const auto overlaps = [&](qint64 a, qint64 b) { return std::max(a, b) >= first && std::min(a, b) < end; };
    for (const Ordered& o : m_order) {
        const QixVisualNodePtr& node = o.node;
        if (!isCanvasNode(*node) || !samePane(node->pane, pane))
            continue;
        switch (node->kind()) {
        case QixVisualNodeKind::textShape: {
            const auto& n = static_cast<const QixVisualTextShapeNode&>(*node);
            // Text shapes never feed the auxiliary pass.
            if (auxiliary || !n.affectsBounds)
                break;
            auto slice = visibleIndexedItems<QixVisualTextShapeItem>(n.items, candles, textShapeAnchor, first, end);
            for (size_t i = 0; i < slice.size(); ++i)
                take(slice.item(i).value, lo, hi, any);
            break;
        }
        case QixVisualNodeKind::box: {
            const auto& n = static_cast<const QixVisualBoxNode&>(*node);
            if (n.affectsBounds == auxiliary)
                break;
            for (const QixVisualBoxItem& b : n.boxes) {
                auto l = b.left.resolveIndex(candles);
                auto r = b.right.resolveIndex(candles);
                if (!l || !r || !overlaps(*l, *r))
                    continue;
                take(b.top, lo, hi, any);
                take(b.bottom, lo, hi, any);
            }
            break;
        }
        case QixVisualNodeKind::line: {
            const auto& n = static_cast<const QixVisualLineNode&>(*node);
            if (n.affectsBounds == auxiliary)
                break;
            for (const QixVisualLineSegment& s : n.lines) {
                auto a = s.start.resolveIndex(candles);
                auto b = s.end.resolveIndex(candles);
                if (!a || !b || !overlaps(*a, *b))
                    continue;
                const double sa = double(*a);
                const double sb = double(*b);
                // Value of the segment at bar x, held at its ends outside them. From 10 at bar 0
                // to 20 at bar 100, with bars 50 to 150 visible, the two calls give 15 and 20.
                const auto valueAt = [&](double x) {
                    x = std::clamp(x, std::min(sa, sb), std::max(sa, sb));
                    // With both ends on one bar the division below would be 0 / 0, a NaN that take
                    // drops.
                    if (std::fabs(sb - sa) < 1e-9)
                        return s.endValue;
                    return s.startValue + (s.endValue - s.startValue) * (x - sa) / (sb - sa);
                };
                // A straight segment has its extremes at its ends, so the first and last visible
                // bars are enough.
                take(valueAt(double(first)), lo, hi, any);
                take(valueAt(double(end - 1)), lo, hi, any);
            }
            break;
        }
        case QixVisualNodeKind::level: {
            const auto& n = static_cast<const QixVisualLevelNode&>(*node);
            for (const QixVisualLevelLine& l : n.levels) {
                // Here the flag belongs to the single level, so one node can feed both passes.
                if (l.affectsBounds == auxiliary)
                    continue;
                if (l.fullWidth) {
                    take(l.value, lo, hi, any);
                    continue;
                }
                std::optional<qint64> s = l.start ? l.start->resolveIndex(candles) : std::nullopt;
                std::optional<qint64> e = l.end ? l.end->resolveIndex(candles) : std::nullopt;
                if (overlaps(s.value_or(first), e.value_or(end - 1)))
                    take(l.value, lo, hi, any);
            }
            break;
        }
        case QixVisualNodeKind::fill: {
            const auto& n = static_cast<const QixVisualFillNode&>(*node);
            if (n.affectsBounds == auxiliary)
                break;
            auto slice = visibleIndexedItems<QixVisualFillPoint>(n.points, candles, fillAnchor, first, end);
            for (size_t i = 0; i < slice.size(); ++i) {
                take(slice.item(i).upper, lo, hi, any);
                take(slice.item(i).lower, lo, hi, any);
            }
            break;
        }
        case QixVisualNodeKind::plot: {
            const auto& n = static_cast<const QixVisualPlotNode&>(*node);
            if (n.affectsBounds == auxiliary)
                break;
            auto slice = visibleIndexedItems<QixVisualValuePoint>(n.points, candles, valueAnchor, first, end);
            for (size_t i = 0; i < slice.size(); ++i)
                take(slice.item(i).value, lo, hi, any);
            break;
        }
        default:
            break;
        }
    }
}

std::optional<QixBounds> QixVisualController::priceBoundsForVisibleRange(const KLineList& candles, qint64 first,
    qint64 end)
{
    // samePane compares the index too, so only nodes whose main pane target has no index count
    // here.
    return boundsForVisibleRange(candles, first, end, QixVisualPaneTarget{QixVisualPaneKind::main, std::nullopt});
}

std::optional<QixBounds> QixVisualController::boundsForVisibleRange(const KLineList& candles, qint64 first, qint64 end,
    const QixVisualPaneTarget& pane)
{
    // Reversed infinities make the first finite value replace both ends.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool any = false;
    walkBounds(candles, first, end, pane, false, lo, hi, any);
    if (!any)
        return std::nullopt;
    return QixBounds{hi, lo};
}

std::optional<QixBounds> QixVisualController::auxiliaryBoundsForPane(const KLineList& candles, qint64 first,
    qint64 end, const QixVisualPaneTarget& pane)
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool any = false;
    walkBounds(candles, first, end, pane, true, lo, hi, any);
    if (!any)
        return std::nullopt;
    // Padding is 8 % of the span on each side: values 100 to 200 give 92 to 208.
    const double span = std::fabs(hi - lo);
    if (span >= 1e-9)
        return QixBounds{hi + span * 0.08, lo - span * 0.08};
    // A flat range has no span to scale, so the padding comes from the value, at least 1: 50 gives
    // 46 to 54, and 0 gives -1 to 1.
    const double pad = std::max(std::fabs(hi) * 0.08, 1.0);
    return QixBounds{hi + pad, lo - pad};
}

std::map<qint64, QixVisualBarStyle> QixVisualController::buildMainBarStyleMap(const KLineList& candles, qint64 first,
    qint64 end)
{
    std::map<qint64, QixVisualBarStyle> out;
    for (const Ordered& o : m_order) {
        const QixVisualNodePtr& node = o.node;
        if (node->kind() != QixVisualNodeKind::barColor || !node->visible || node->pane.kind != QixVisualPaneKind::main)
            continue;
        const auto& n = static_cast<const QixVisualBarColorNode&>(*node);
        auto slice = visibleIndexedItems<QixVisualBarColorPoint>(n.points, candles, barColorAnchor, first, end);
        for (size_t i = 0; i < slice.size(); ++i) {
            // try_emplace keeps a style already there, so nodes colouring the same bar are merged
            // one after another in m_order's order.
            auto [it, inserted] = out.try_emplace(slice.at(i).barIndex, QixVisualBarStyle{});
            it->second = it->second.merge(slice.item(i).style);
        }
    }
    return out;
}

} // namespace qix
