#pragma once

#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QString>

#include "core/kline_entity.h"
#include "global/json.h"
#include "global/rx.h"
#include "visuals/qix_visual_scene.h"

namespace morvi {

enum class ChartMountStatus { stopped, running, paused, error };
enum class ChartMountMarketType { spot, futures };

// What a chart reads of one trade mount (a blueprint mounted on an account and a market).
struct ChartMountRecord
{
    QString id;
    QString accountKey;
    QString accountPlatform;
    QString symbol;
    ChartMountMarketType marketType = ChartMountMarketType::futures;
    ChartMountStatus status = ChartMountStatus::stopped;
    qint64 updatedAtMs = 0;
};

// A mount's scene, shared read-only: copying it copies no scene.
class ChartMountScene
{
public:
    ChartMountScene() = default;
    ChartMountScene(Json scene) : m_scene(std::make_shared<const Json>(std::move(scene))) {}
    ChartMountScene(std::shared_ptr<const Json> scene) : m_scene(std::move(scene)) {}

    // An empty map when none.
    const Json& get() const
    {
        static const Json empty = JsonObject();
        return m_scene ? *m_scene : empty;
    }
    operator const Json&() const { return get(); }
    const std::shared_ptr<const Json>& shared() const { return m_scene; }

private:
    std::shared_ptr<const Json> m_scene;
};

// What a chart reads of a mount's live runtime; updatedAtMs is the scene's version.
struct ChartMountRuntimeSnapshot
{
    ChartMountStatus status = ChartMountStatus::stopped;
    qint64 updatedAtMs = 0;
    QString interval;
    // A map with a list under "layers"; empty or missing: no scene.
    ChartMountScene chartVisualScene;
};

// Memo of built scene nodes keyed by their content, kept between incremental rebuilds.
struct ChartVisualSceneBuildCache
{
    QHash<QString, std::shared_ptr<void>> nodes;
    void clear() { nodes.clear(); }
    bool isEmpty() const { return nodes.isEmpty(); }
};

// The blueprint runtime as charts see it; the runtime registers one in the service registry.
// Without one, charts show no mounted scene.
class MountedBlueprintSceneSource
{
public:
    virtual ~MountedBlueprintSceneSource() = default;

    virtual QList<ChartMountRecord> mounts() const = 0;
    virtual std::optional<ChartMountRuntimeSnapshot> runtimeSnapshot(const QString& mountId) const = 0;
    // Notifies on every change of the mount list, the runtime snapshots or the accounts.
    virtual RxNotifier* changes() const = 0;
    virtual qix::QixVisualScene buildScene(const Json& scene, const qix::KLineList& klines,
                                           ChartVisualSceneBuildCache& cache, bool preferIndexAnchors) = 0;
    // Account key of the chart's current account (empty: none).
    virtual QString currentAccountKey() const = 0;

    static MountedBlueprintSceneSource* registered();
};

} // namespace morvi
