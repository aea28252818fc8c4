#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QHash>
#include <QString>

#include "global/json.h"
#include "pages/window/backtest/backtest_chart_visual_scene_builder.h"
#include "visuals/qix_visual_scene.h"

namespace morvi {

// The strategy's scene as it stood at each captured frame of a run. A capture keeps a node's own values only
// when they changed and the length of each growing list only when it moved, so memory grows with what changed,
// not with frames times nodes. The growing lists themselves are read from the live scene, which only appends
// to them during a run.
class BacktestSceneTimeline
{
public:
    // Records the live scene; the number identifies this capture. A capture that is not `whole` reads only the
    // nodes that changed in the last captures and those the layers gained since the last one: a change to a node
    // that has long stood still is recorded at the next whole capture, and a node gone only then.
    // The scene's lists may stand as marks of `columns` (see SceneListView; null: all plain), for this call.
    int capture(const JsonObject& liveScene, bool whole = true, const replay_progress::SceneListColumns* columns = nullptr);
    static constexpr int kHotCaptures = 64;
    void clear();
    int lastSerial() const { return m_serial; }
    int nodeCount() const { return int(m_nodes.size()); }

    // The chart's model of the scene at a capture, cut at a playback bar. Nodes whose own values and cut lists
    // did not change since the last call are handed on as they were built. Forward within a run, and while the
    // chart holds what the last call gave, only the changes to that are handed on (`patched`): the nodes a
    // later capture changed and those whose cut may still grow are the only ones looked at.
    struct Shown
    {
        qix::QixVisualScene scene;
        quint64 signature = 0;
        bool patched = false;
        qix::QixVisualScenePatch patch;
    };
    Shown build(int serial, const JsonObject& liveScene, qint64 barIndex, qint64 barTimeMs, const qix::KLineList& candles,
                BackTestChartVisualSceneBuildCache& cache, const replay_progress::SceneListColumns* columns = nullptr);
    // Forgets the built nodes and the scan positions (the candles or the cache were replaced, or the chart was
    // given another scene).
    void dropBuilt();

private:
    struct Growing
    {
        std::string key;
        // serial, length and the signature of the last entry then
        std::vector<std::pair<int, std::pair<std::size_t, quint64>>> lengths;
        std::size_t hint = 0;
        qint64 hintBar = -1;
        // The last entry at the last capture and where it stood.
        Json last;
        const Json* lastAt = nullptr;
    };
    struct Node
    {
        int layer = 0;
        QString id;
        std::string idUtf8;
        int created = 0;
        // serial, own values (growing lists left out; none: the node is gone), their signature
        std::vector<std::tuple<int, std::shared_ptr<const JsonObject>, quint64>> contents;
        std::vector<Growing> growing;
        int liveLayerIndex = -1;
        int liveNodeIndex = -1;
        // How it stood at the last capture.
        quint64 standing = 0;
        bool hasStanding = false;
        // Read at every capture up to this one (it changed lately).
        int hotUntil = 0;
        bool hot = false;
        // The last build: its key and its result.
        quint64 builtKey = 0;
        bool hasBuilt = false;
        // Its cut may still grow at a later bar of the same capture.
        bool pending = true;
        qix::QixVisualNodePtr built;
        bool builtIsMarker = false;
        // Its place in its layer's creation order, what the chart holds for it (none: not shown) and the
        // marker the stacker holds for it.
        int rank = 0;
        qix::QixVisualNodePtr shown;
        qix::QixVisualNodePtr stacked;
    };
    struct Layer
    {
        QString id;
        int created = 0;
        std::vector<std::tuple<int, std::shared_ptr<const JsonObject>, quint64>> attrs;
        std::vector<int> nodes; // in creation order
        // The node at each position of the live layer at the last capture, and how many there were.
        std::vector<int> liveOrder;
        std::size_t walked = 0;
        // Its place among the chart's layers (-1: not shown), the values it was shown with and the ranks of
        // its shown nodes.
        int shownAt = -1;
        const JsonObject* shownAttrs = nullptr;
        std::vector<int> shownRanks;
    };

    replay_progress::SceneListView liveList(const JsonObject& liveScene, Node& node, std::string_view key);
    Shown buildAll(int serial, const JsonObject& liveScene, qint64 barIndex, qint64 barTimeMs,
                   const qix::KLineList& candles, BackTestChartVisualSceneBuildCache& cache);
    // The shown layers at a capture are those the chart holds.
    bool sameShownLayers(int serial) const;
    void forgetShown();
    void buildNode(Node& node, int nodeIndex, const Layer& layer, int serial, const JsonObject& liveScene, qint64 barIndex,
                   qint64 barTimeMs, const qix::KLineList& candles, BackTestChartVisualSceneBuildCache& cache);

    int m_serial = 0;
    // What holds the typed lists of the scene read by the running capture() or build(); and the nodes a build
    // read out of a layer's typed nodes, by node, held while it lasts.
    const replay_progress::SceneListColumns* m_columns = nullptr;
    std::unordered_map<int, Json> m_decoded;
    std::vector<Layer> m_layers;
    std::vector<Node> m_nodes;
    QHash<QString, int> m_layerIndex;
    QHash<QString, int> m_nodeIndex; // layer id + "::" + node id
    // The nodes that changed in the last captures.
    std::vector<int> m_hot;
    // The nodes each capture changed (serial, node), in capture order.
    std::vector<std::pair<int, int>> m_changes;
    int m_builtSerial = 0;
    qint64 m_builtBar = -1;
    // The chart holds what the last build gave.
    bool m_shownValid = false;
    std::vector<int> m_shownLayers;
    // Nodes whose cut may still grow at a later bar.
    std::vector<int> m_pending;
    std::vector<quint32> m_visitStamp;
    quint32 m_stamp = 0;
    // The markers' stacking, laid out again only where markers came, went or were rebuilt.
    BackTestTextShapeStacker m_stacker;
};

} // namespace morvi
