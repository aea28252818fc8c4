/*
 * Finds which drawing items of a chart scene fall on a range of bars, and holds the scene, its
 * draw order and the index caches that make this quick. visibleIndexedItems resolves each item's
 * anchor to a bar, sorts the pairs into an index, stores it under the list's address and answers a
 * range with two binary searches. An index is reused while its stamp matches the candles and the
 * list size, extended when the list has grown and no item is placed by time alone, and rebuilt
 * otherwise. The returned slice shares ownership of the index and the list, so it stays readable
 * after the cache entry is replaced.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <QObject>

#include "core/qix_bounds.h"
#include "visuals/qix_visual_scene.h"

namespace qix {

struct QixVisualIndexedItem
{
    // The bar is a position in the candle list; sourceIndex is the position in the item list,
    // needed because sorting by bar loses the original order.
    qint64 barIndex = 0;
    int sourceIndex = 0;
};

// Items of one source list whose bars lie in a range, sorted by bar then source position.
template <typename T>
struct QixVisualIndexedSlice
{
    // Shared with the cache entry, which swaps in a new vector instead of editing this one, so a
    // slice in use never sees its items move.
    std::shared_ptr<const std::vector<QixVisualIndexedItem>> items;
    QixVisualList<T> source;
    // Half-open range into items, not into source: start 1 and end 3 give two entries, items[1]
    // and items[2].
    size_t start = 0;
    size_t end = 0;

    static QixVisualIndexedSlice empty() { return {}; }
    size_t size() const { return end - start; }
    bool isEmpty() const { return end <= start; }
    // The index is relative to start and unchecked, so callers must keep i below size(); an empty
    // slice has no items vector to read.
    const QixVisualIndexedItem& at(size_t i) const { return (*items)[start + i]; }
    const T& item(size_t i) const { return (*source)[size_t(at(i).sourceIndex)]; }
};

// The visual scene of one chart and the per-list index caches that map items to bars.
class QixVisualController final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QixVisualController)

public:
    // A scene may ask for at most this many indicator panes; nodes on later panes are not drawn.
    static constexpr int kMaxIndicatorPanes = 32;

    explicit QixVisualController(QObject* parent = nullptr);
    ~QixVisualController() override;

    const QixVisualScene& scene() const { return m_scene; }
    int revision() const { return m_revision; }

    void setScene(QixVisualScene scene, bool preserveIndexedCaches = false);
    // The scene changed node by node: the draw order is kept up to date without sorting the scene again, and
    // the index caches of the lists the changed nodes no longer hold are dropped. Changes outside the scene
    // are skipped.
    void applyPatch(const QixVisualScenePatch& patch);
    void clear();

    QList<QixVisualNodePtr> sortedVisibleNodes(QixVisualRenderLayer layer) const;
    bool hasCanvasContent() const { return m_canvasNodeCount > 0; }
    int requiredIndicatorPaneCount() const;
    QList<std::shared_ptr<const QixVisualTableNode>> tables() const;
    bool hasTables() const { return !tables().isEmpty(); }

    std::optional<QixBounds> priceBoundsForVisibleRange(const KLineList& candles, qint64 first, qint64 end);
    std::optional<QixBounds> boundsForVisibleRange(const KLineList& candles, qint64 first, qint64 end,
        const QixVisualPaneTarget& pane);
    std::optional<QixBounds> auxiliaryBoundsForPane(const KLineList& candles, qint64 first, qint64 end,
        const QixVisualPaneTarget& pane);
    std::map<qint64, QixVisualBarStyle> buildMainBarStyleMap(const KLineList& candles, qint64 first, qint64 end);

    template <typename T>
    QixVisualIndexedSlice<T> visibleIndexedItems(const QixVisualList<T>& list, const KLineList& candles,
        const std::function<const QixVisualAnchor&(const T&)>& anchorOf, qint64 first, qint64 end);

    // Number of cached item lists (for tests).
    int indexCacheCount() const { return int(m_caches.size()); }

signals:
    void changed();

private:
    struct Cache
    {
        // Weak, so caching an index does not keep a dropped list alive. It also shows when the key
        // address no longer belongs to the list that was indexed.
        std::weak_ptr<const void> source;
        std::shared_ptr<const std::vector<QixVisualIndexedItem>> items;
        // From here to lastTime the fields form a stamp of the inputs the index was built from,
        // written together by the stamp lambda in visibleIndexedItems.
        const void* candlesData = nullptr;
        qint64 candleCount = 0;
        size_t sourceCount = 0;
        std::optional<qint64> firstTime;
        std::optional<qint64> lastTime;
        // Set when at least one item has a timestamp but no index. The bar of such an item depends
        // on the candles, so the old entries cannot be carried over when the list grows.
        bool hasTimeAnchors = false;
        bool matches(const KLineList& candles, size_t count) const;
    };

    // A node of a shown layer in draw order: by layer z, node z, layer position and place in the layer.
    struct Ordered
    {
        int layerZ = 0;
        int nodeZ = 0;
        int layer = 0;
        int index = 0;
        QixVisualNodePtr node;
        // Compares field by field, the first difference deciding: layerZ 0 with nodeZ 9 sorts
        // before layerZ 1 with nodeZ 0. The last two fields separate nodes with equal z values.
        bool operator<(const Ordered& o) const
        {
            return std::tie(layerZ, nodeZ, layer, index) < std::tie(o.layerZ, o.nodeZ, o.layer, o.index);
        }
    };
    static bool isCanvasNode(const QixVisualNode& n) { return n.visible && n.kind() != QixVisualNodeKind::table; }

    void rebuildDerived();
    void orderInsert(int layer, int index, const QixVisualNodePtr& node);
    void orderErase(int layer, int index, const QixVisualNodePtr& node);
    void shiftIndexes(int layer, int from, int by);
    void dropCacheOf(const QixVisualNodePtr& old, const QixVisualNodePtr& next);
    void walkBounds(const KLineList& candles, qint64 first, qint64 end, const QixVisualPaneTarget& pane,
        bool auxiliary, double& lo, double& hi, bool& any);

    QixVisualScene m_scene;
    int m_revision = 0;
    std::vector<Ordered> m_order;
    int m_canvasNodeCount = 0;
    // Keyed by the address of the item list, so two lists with equal contents get separate
    // entries.
    std::unordered_map<const void*, Cache> m_caches;
};

template <typename T>
QixVisualIndexedSlice<T> QixVisualController::visibleIndexedItems(const QixVisualList<T>& list,
    const KLineList& candles, const std::function<const QixVisualAnchor&(const T&)>& anchorOf, qint64 first, qint64 end)
{
    if (!list || list->empty() || first >= end)
        return {};
    const void* key = list.get();
    auto it = m_caches.find(key);
    // A new list can be allocated at the address of a freed one. The stale entry is erased and
    // treated as a miss, otherwise its bars could be reported for unrelated items.
    if (it != m_caches.end() && it->second.source.expired())
        it = (m_caches.erase(it), m_caches.end());
    const size_t count = list->size();
    const auto stamp = [&](Cache& c) {
        c.source = std::static_pointer_cast<const void>(std::shared_ptr<const std::vector<T>>(list));
        c.candlesData = candles.constData();
        c.candleCount = candles.size();
        c.sourceCount = count;
        c.firstTime = candles.isEmpty() ? std::nullopt : std::optional<qint64>(candles.first().timestamp);
        c.lastTime = candles.isEmpty() ? std::nullopt : std::optional<qint64>(candles.last().timestamp);
    };
    if (it == m_caches.end() || !it->second.matches(candles, count)) {
        bool appended = false;
        // Growth path: the existing entries are copied and just the items past the old count are
        // resolved, which avoids resolving a long list again for each appended item.
        if (it != m_caches.end() && !it->second.hasTimeAnchors && count > it->second.sourceCount) {
            auto items = std::make_shared<std::vector<QixVisualIndexedItem>>(*it->second.items);
            bool needSort = false;
            bool ok = true;
            for (size_t i = it->second.sourceCount; i < count; ++i) {
                const QixVisualAnchor& a = anchorOf((*list)[i]);
                // A time-only anchor among the new items abandons the copy and falls through to
                // the full rebuild, which also records the flag.
                if (a.timestamp && !a.index) {
                    ok = false;
                    break;
                }
                if (auto bar = a.resolveIndex(candles)) {
                    // Appending normally keeps the order. A new item at bar 9 after a last entry
                    // at bar 12 breaks it, and the binary searches below need sorted bars.
                    if (!items->empty()
                        && (*bar < items->back().barIndex
                            || (*bar == items->back().barIndex && int(i) < items->back().sourceIndex)))
                        needSort = true;
                    items->push_back({*bar, int(i)});
                }
            }
            if (ok) {
                if (needSort)
                    std::sort(items->begin(), items->end(), [](const auto& a, const auto& b) {
                        return a.barIndex != b.barIndex ? a.barIndex < b.barIndex : a.sourceIndex < b.sourceIndex;
                    });
                Cache c;
                c.items = std::move(items);
                c.hasTimeAnchors = false;
                stamp(c);
                it = m_caches.insert_or_assign(key, std::move(c)).first;
                appended = true;
            }
        }
        if (!appended) {
            auto items = std::make_shared<std::vector<QixVisualIndexedItem>>();
            items->reserve(count);
            bool timeAnchors = false;
            for (size_t i = 0; i < count; ++i) {
                const QixVisualAnchor& a = anchorOf((*list)[i]);
                if (a.timestamp && !a.index)
                    timeAnchors = true;
                // Items whose anchor resolves to no bar are left out, so the index may be shorter
                // than the list.
                if (auto bar = a.resolveIndex(candles))
                    items->push_back({*bar, int(i)});
            }
            std::stable_sort(items->begin(), items->end(), [](const auto& a, const auto& b) {
                return a.barIndex != b.barIndex ? a.barIndex < b.barIndex : a.sourceIndex < b.sourceIndex;
            });
            Cache c;
            c.items = std::move(items);
            c.hasTimeAnchors = timeAnchors;
            stamp(c);
            it = m_caches.insert_or_assign(key, std::move(c)).first;
        }
    }
    const auto& items = *it->second.items;
    // Finds the first entry at or after a bar. For entries on bars 3, 5, 5, 8 and the range 5 to
    // 8, s is 1 and e is 3, so both items on bar 5 are returned and the one on bar 8 is not.
    const auto lower = [&](size_t from, qint64 v) {
        return size_t(std::lower_bound(items.begin() + qsizetype(from), items.end(), v,
                          [](const QixVisualIndexedItem& e, qint64 x) { return e.barIndex < x; })
            - items.begin());
    };
    const size_t s = lower(0, std::max<qint64>(first, 0));
    // Starts at s because the end of the range cannot lie before its start.
    const size_t e = lower(s, end);
    if (e <= s)
        return {};
    return {it->second.items, list, s, e};
}

} // namespace qix
