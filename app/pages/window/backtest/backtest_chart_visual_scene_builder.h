#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QRgb>
#include <QString>

#include "blueprint_app/execution/scene_list_columns.h"
#include "global/json.h"
#include "visuals/qix_visual_scene.h"

namespace morvi {

// Growing item lists of a node that playback cuts: the key of a list is layer id, "::", node id, "." and the
// list's scene key.
QString backtestSceneListKey(const QString& layerId, const QString& nodeId, std::string_view listKey);

// Converted item lists kept between builds, so a list that only grows converts only its new entries. An entry
// is checked against the raw list by its converted length and the signature of its last converted entry (the
// raw lists live in a map that is rewritten in place, so their addresses say nothing).
class BackTestChartVisualSceneBuildCache
{
public:
    struct Entry
    {
        int typeTag = -1;
        std::size_t converted = 0;
        QString lastSignature;
        std::shared_ptr<void> items; // QixVisualList<T> of the entry's type
        // A cut shorter than what is converted (playback behind the run): its prefix, grown in place while
        // the cut moves forward, and the raw entries it covers.
        std::shared_ptr<void> front;
        std::size_t frontRaw = 0;
    };

    void clear() { m_entries.clear(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    int size() const { return int(m_entries.size()); }
    Entry* find(const QString& key, int typeTag);
    Entry& reset(const QString& key, int typeTag);

private:
    QHash<QString, Entry> m_entries;
};

// How much of each growing list a build takes (by list key; absent: all of it), and where a growing list
// is read when the node map given to the build does not carry it (a frame keeps the scene without them).
struct BackTestSceneBuildInput
{
    const QHash<QString, std::size_t>* caps = nullptr;
    std::function<replay_progress::SceneListView(const QString& listKey)> liveList;
    // What holds the scene's lists kept typed (a node's list may be a mark of one of them); null: all plain.
    const replay_progress::SceneListColumns* columns = nullptr;
    // The entries of a growing list a build takes, by position in it (none given: as the cap says).
    std::function<const std::vector<std::size_t>*(const QString& listKey)> picks;
};

// Moves markers of different nodes on one bar slot apart (5 px between nodes), keeping what it laid out
// between calls: a call lays out again only the slots of markers that came, went or were rebuilt.
class BackTestTextShapeStacker
{
public:
    BackTestTextShapeStacker();
    ~BackTestTextShapeStacker();
    BackTestTextShapeStacker(const BackTestTextShapeStacker&) = delete;
    BackTestTextShapeStacker& operator=(const BackTestTextShapeStacker&) = delete;

    void clear();
    // The scene's text-shape nodes in scene order; the stacked node for each (the node itself when none of its
    // markers moved). A node is known by its address: a changed node must be a new one. `tags` (one per marker)
    // are what update() reports the markers by.
    std::vector<qix::QixVisualNodePtr> stack(const std::vector<qix::QixVisualNodePtr>& markers,
                                             const qix::KLineList& candles, const std::vector<int>* tags = nullptr);

    // Markers that came (no `from`), went (no `to`) or were rebuilt since the last call, each with the caller's
    // tag.
    struct Change
    {
        int tag = 0;
        qix::QixVisualNodePtr from;
        qix::QixVisualNodePtr to;
    };
    // The tag and stacked node of every marker whose stacked node is another one now (a marker that came
    // included). None when the candles changed in a way that lays everything out again: stack() is then called
    // with the whole list.
    std::optional<std::vector<std::pair<int, qix::QixVisualNodePtr>>> update(const std::vector<Change>& changes,
                                                                             const qix::KLineList& candles);
    // Slots laid out by the last call.
    int lastRestackedSlots() const { return m_lastRestacked; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    int m_lastRestacked = 0;
};

// The strategy's scene map ("chart.visual.scene") as the chart's visual model.
class BackTestChartVisualSceneBuilder
{
public:
    static qix::QixVisualScene build(const Json& scene, const qix::KLineList& candles,
                                     BackTestChartVisualSceneBuildCache* cache = nullptr,
                                     bool preferIndexAnchors = false, const BackTestSceneBuildInput& input = {});

    static qix::QixVisualScene buildFrom(const JsonObject& scene, const qix::KLineList& candles,
                                         BackTestChartVisualSceneBuildCache* cache, bool preferIndexAnchors,
                                         const BackTestSceneBuildInput& input);

    // One node map of a layer (nothing for a kind outside the format).
    static qix::QixVisualNodePtr buildSingleNode(const JsonObject& node, const QString& layerId,
                                                 const qix::KLineList& candles, BackTestChartVisualSceneBuildCache* cache,
                                                 bool preferIndexAnchors, const BackTestSceneBuildInput& input);

    // "#AARRGGBB", "AARRGGBB", "#RRGGBB", "0x..." in any case with blanks around; else none.
    static std::optional<QRgb> parseColor(const Json& value);
    // Moves markers of different nodes on one bar slot apart (5 px between nodes).
    static std::vector<qix::QixVisualLayer> normalizeTextShapeScene(std::vector<qix::QixVisualLayer> layers,
                                                                    const qix::KLineList& candles);
    static QString visualValueSignature(const Json& value);
    static double estimateTextShapeHalfExtentPx(const qix::QixVisualTextShapeItem& item);

    // Lenient readers shared with the playback code.
    static qint64 toInt(const Json& v, qint64 fallback = 0);
    static double toDouble(const Json& v, double fallback = 0);
    static bool toBool(const Json& v, bool fallback);
    static QString textForm(const Json& v);
};

} // namespace morvi
