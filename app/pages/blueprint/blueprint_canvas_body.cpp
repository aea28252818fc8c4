/*
 * Keeps one layer of the canvas as a list of items in drawing order, each with its look and the
 * rectangles it reaches, and paints only those that touch a given area. A new layer is filled by
 * add, item by item, against the previous layer, and finish then turns the differences into the
 * areas to repaint. Finish uses up what add collected, so it comes once, after the last add.
 */
#include "pages/blueprint/blueprint_canvas_body.h"

#include <algorithm>
#include <limits>

namespace morvi {

namespace canvas_look {

// The pulse enters the look only of a line with a compile error. Other lines keep an equal look
// when it toggles, so add can keep them.
LineLook lineLook(const BlueprintCanvasBodyCache::Line& line, bool pulseOn)
{
    return {line.from, line.to, line.color.rgba(), line.compileError, line.highlighted, line.dimmed, line.dashed, line.compileError && pulseOn};
}

void paintLine(QPainter& p, const BlueprintCanvasBodyCache::Line& line, const QPainterPath& path, double phase, bool pulseOn)
{
    // A line that is not animated is painted at phase 0, whatever the running phase.
    paintLine(p, lineLook(line, pulseOn), path, line.animated ? phase : 0);
}

} // namespace canvas_look

void BlueprintCanvasPictureLayer::add(const QString& key, const QRectF& bounds, std::shared_ptr<const BlueprintCanvasItemLook> look,
                                      const BlueprintCanvasPictureLayer* previous)
{
    Item item{key, bounds, std::move(look), {}, {}};
    const int at = previous ? previous->m_index.value(key, -1) : -1;
    const Item* before = at >= 0 ? &previous->m_items[std::size_t(at)] : nullptr;
    // An unchanged item shares the previous layer's look and takes over its reach, which saves
    // working it out again. Its old position is noted for the order check in finish.
    if (before && before->bounds == bounds && before->look && item.look && *before->look == *item.look) {
        item.look = before->look;
        item.reach = before->reach;
        item.reachBounds = before->reachBounds;
        m_keptFrom.push_back(at);
    } else {
        ++m_recorded;
        if (item.look)
            item.reach = item.look->reach();
        for (const QRectF& r : item.reach)
            item.reachBounds = item.reachBounds.united(r);
        // Both the new and the old reach need painting: an item moved from x 0 to x 50 must appear
        // at one place and vanish from the other.
        m_changed.insert(m_changed.end(), item.reach.begin(), item.reach.end());
        if (before)
            m_changed.insert(m_changed.end(), before->reach.begin(), before->reach.end());
    }
    // The index holds the position the item is about to take, so it is set before the push.
    m_index.insert(key, int(m_items.size()));
    m_items.push_back(std::move(item));
}

bool BlueprintCanvasPictureLayer::othersReach(const QString& key, const QRectF& area) const
{
    // The joint bounds are a cheap first test; the single parts decide, since the bounds may span
    // gaps that the item does not reach.
    for (const Item& item : m_items)
        if (item.key != key && item.reachBounds.intersects(area)
            && std::any_of(item.reach.begin(), item.reach.end(), [&](const QRectF& part) { return part.intersects(area); }))
            return true;
    return false;
}

const BlueprintCanvasItemLook* BlueprintCanvasPictureLayer::lookOf(const QString& key) const
{
    // The layer keeps its share of the look, so the pointer must not outlive the layer unless the
    // caller holds a share too.
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? nullptr : m_items[std::size_t(*it)].look.get();
}

// No value means that the change cannot be narrowed to areas, while an empty list means that
// nothing changed. Added or removed items do not upset the order check: kept positions 0, 2 pass,
// but 2, 0 do not.
std::optional<std::vector<QRectF>> BlueprintCanvasPictureLayer::finish(const BlueprintCanvasPictureLayer* previous)
{
    if (!previous)
        return std::nullopt;
    // Kept items drawn in another order may cover each other differently anywhere.
    if (!std::is_sorted(m_keptFrom.begin(), m_keptFrom.end()))
        return std::nullopt;
    std::vector<QRectF> changed = std::move(m_changed);
    // Items that are gone were never passed to add, so their old reach is collected here.
    for (const Item& old : previous->m_items)
        if (!m_index.contains(old.key))
            changed.insert(changed.end(), old.reach.begin(), old.reach.end());
    m_keptFrom.clear();
    m_keptFrom.shrink_to_fit();
    return changed;
}

QRegion BlueprintCanvasPictureLayer::reachInView(double zoom, QPointF offset, const QRect& clip) const
{
    std::vector<QRegion> parts;
    for (const Item& item : m_items) {
        // Canvas to view: at zoom 2 and offset 10, a reach from x 5 with width 20 starts at 20 and
        // is 40 wide.
        const QRectF v(item.reachBounds.topLeft() * zoom + offset, item.reachBounds.size() * zoom);
        if (v.intersects(clip))
            parts.emplace_back(v.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(clip));
    }
    return canvas_look::unitedRects(std::move(parts));
}

int BlueprintCanvasPictureLayer::draw(QPainter& p, const std::vector<QRectF>& rects, const std::function<void(QPainter&)>& beforeWires) const
{
    // An empty function counts as already called. Otherwise it runs exactly once, before the first
    // line item even if that line is not painted, or after all items when the layer has no line.
    bool wiresReached = !beforeWires;
    const auto reachWires = [&] {
        if (wiresReached)
            return;
        wiresReached = true;
        p.save();
        beforeWires(p);
        p.restore();
    };
    p.setRenderHint(QPainter::Antialiasing);
    int drawn = 0;
    // The rectangles by their top, with the lowest bottom reached so far: an item looks only at those that can
    // share its rows.
    std::vector<QRectF> sorted(rects);
    std::sort(sorted.begin(), sorted.end(), [](const QRectF& a, const QRectF& b) { return a.top() < b.top(); });
    std::vector<double> lowest(sorted.size());
    double reached = -std::numeric_limits<double>::infinity();
    // The running maximum never falls, so it can be searched by halves although the bottoms
    // themselves are unordered. For rows 0–100, 10–20 and 50–60 it is 100 throughout; an item on
    // rows 30–40 then tests the first two, and the second fails the exact test.
    for (std::size_t i = 0; i < sorted.size(); ++i)
        lowest[i] = reached = std::max(reached, sorted[i].bottom());
    for (const Item& item : m_items) {
        if (std::holds_alternative<canvas_look::LineLook>(item.look->look))
            reachWires();
        const auto into = [&](const QRectF& r) {
            return item.reachBounds.intersects(r)
                   && std::any_of(item.reach.begin(), item.reach.end(), [&](const QRectF& part) { return part.intersects(r); });
        };
        const auto from = std::size_t(std::lower_bound(lowest.begin(), lowest.end(), item.reachBounds.top()) - lowest.begin());
        const auto to = std::size_t(std::upper_bound(sorted.begin(), sorted.end(), item.reachBounds.bottom(),
                                                     [](double y, const QRectF& r) { return y < r.top(); })
                                    - sorted.begin());
        // An item reached by several rectangles is still painted once, with the union of its
        // shares.
        QRectF visible;
        for (std::size_t i = from; i < to; ++i)
            if (into(sorted[i]))
                visible = visible.united(sorted[i].intersected(item.reachBounds));
        if (!visible.isNull()) {
            item.look->paint(p, visible);
            ++drawn;
        }
    }
    reachWires();
    return drawn;
}

int BlueprintCanvasPictureLayer::drawRange(QPainter& p, int from, int to, const QRectF& area) const
{
    p.setRenderHint(QPainter::Antialiasing);
    int drawn = 0;
    // The end is exclusive and both limits are clamped: with five items, -1 to 9 covers 0 to 4.
    for (std::size_t i = std::size_t(std::max(from, 0)); i < std::min(m_items.size(), std::size_t(std::max(to, 0))); ++i) {
        const Item& item = m_items[i];
        if (!item.reachBounds.intersects(area)
            || std::none_of(item.reach.begin(), item.reach.end(), [&](const QRectF& part) { return part.intersects(area); }))
            continue;
        item.look->paint(p, item.reachBounds.intersected(area));
        ++drawn;
    }
    return drawn;
}

} // namespace morvi
