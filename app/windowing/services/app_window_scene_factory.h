#pragma once

#include <functional>
#include <map>

#include <QObject>

#include "global/controller.h"
#include "windowing/models/app_window_entry.h"

namespace morvi {

// Where a scene is built: the view element (a widget in the UI) that will hold the page.
struct AppWindowSceneBuildContext
{
    QObject* host = nullptr;
};

// Turns a window's entry into the page it shows, by scene type. Pages are widgets of the
// UI library; this service only passes them through as QObjects.
class AppWindowSceneFactory final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppWindowSceneFactory)
public:
    // Reads the entry's title and arguments; returns the page, or nullptr for none.
    using SceneBuilder = std::function<QObject*(const AppWindowSceneBuildContext&, const AppWindowEntry&)>;

    explicit AppWindowSceneFactory(QObject* parent = nullptr);

    void registerSceneBuilder(AppWindowSceneType type, SceneBuilder builder);
    QObject* buildScene(const AppWindowSceneBuildContext& context, const AppWindowEntry& entry) const;
    bool hasBuilder(AppWindowSceneType type) const { return m_builders.count(type) > 0; }
    // Whether the type still has the built-in placeholder builder.
    bool usesPlaceholderBuilder(AppWindowSceneType type) const;

    // Makes the placeholder page; installed by the UI (the window collection host).
    static void setPlaceholderPageMaker(SceneBuilder maker);
    // Registers the scene builders of the pages at start-up; installed by the UI before start-up.
    static void setStartupBuilderRegistrar(std::function<void(AppWindowSceneFactory&)> registrar);
    // Runs the registrar installed above, if any.
    void registerStartupBuilders();

protected:
    void onInit() override;

private:
    void registerDefaultBuilders();

    std::map<AppWindowSceneType, SceneBuilder> m_builders;
    std::map<AppWindowSceneType, bool> m_isDefault;
};

} // namespace morvi
