#pragma once

#include <functional>
#include <memory>

#include "common/models/mounted_blueprint_scene_source.h"

namespace morvi {

class BlueprintLiveRuntimeManager;
class BlueprintTradeMountService;

// The trade mounts and their running scenes as the charts read them; a scene map is turned into the chart's
// visual model by the builder the app gives.
class LiveMountedBlueprintSceneSource final : public MountedBlueprintSceneSource
{
public:
    using SceneBuilder = std::function<qix::QixVisualScene(const Json& scene, const qix::KLineList& klines,
                                                           ChartVisualSceneBuildCache& cache, bool preferIndexAnchors)>;
    LiveMountedBlueprintSceneSource(BlueprintLiveRuntimeManager* manager, BlueprintTradeMountService* mounts,
                                    SceneBuilder builder = {});
    ~LiveMountedBlueprintSceneSource() override;

    QList<ChartMountRecord> mounts() const override;
    std::optional<ChartMountRuntimeSnapshot> runtimeSnapshot(const QString& mountId) const override;
    RxNotifier* changes() const override { return m_changes.get(); }
    qix::QixVisualScene buildScene(const Json& scene, const qix::KLineList& klines, ChartVisualSceneBuildCache& cache,
                                   bool preferIndexAnchors) override;
    QString currentAccountKey() const override;

private:
    BlueprintLiveRuntimeManager* m_manager = nullptr;
    BlueprintTradeMountService* m_mounts = nullptr;
    std::unique_ptr<RxNotifier> m_changes;
    SceneBuilder m_builder;
};

} // namespace morvi
