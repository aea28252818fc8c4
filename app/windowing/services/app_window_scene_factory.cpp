/*
 * Maps each scene type to a builder and falls back to a placeholder page when none is usable.
 * onInit() fills the types that have no builder, registerSceneBuilder() replaces them, and
 * buildScene() looks the builder up for each entry. The placeholder maker and the start-up
 * registrar are static, shared by all factories, and can be set before a factory exists.
 */
#include "windowing/services/app_window_scene_factory.h"

#include "windowing/models/app_window_scene_type.h"

namespace morvi {

namespace {

AppWindowSceneFactory::SceneBuilder& placeholderMaker()
{
    static AppWindowSceneFactory::SceneBuilder maker;
    return maker;
}

std::function<void(AppWindowSceneFactory&)>& startupRegistrar()
{
    static std::function<void(AppWindowSceneFactory&)> registrar;
    return registrar;
}

QObject* buildPlaceholder(const AppWindowSceneBuildContext& context, const AppWindowEntry& entry)
{
    const auto& maker = placeholderMaker();
    // The maker is read at build time, so it may be installed after the default builders are
    // registered; without one the result is null.
    return maker ? maker(context, entry) : nullptr;
}

} // namespace

AppWindowSceneFactory::AppWindowSceneFactory(QObject* parent)
    : Controller(parent)
{
}

void AppWindowSceneFactory::onInit()
{
    registerDefaultBuilders();
}

void AppWindowSceneFactory::registerDefaultBuilders()
{
    for (AppWindowSceneType type : allSceneTypes()) {
        // Builders registered before onInit() are kept.
        if (m_builders.count(type))
            continue;
        m_builders[type] = &buildPlaceholder;
        m_isDefault[type] = true;
    }
}

void AppWindowSceneFactory::registerSceneBuilder(AppWindowSceneType type, SceneBuilder builder)
{
    m_builders[type] = std::move(builder);
    m_isDefault[type] = false;
}

bool AppWindowSceneFactory::usesPlaceholderBuilder(AppWindowSceneType type) const
{
    auto it = m_isDefault.find(type);
    // A type with no record counts as using the placeholder.
    return it == m_isDefault.end() || it->second;
}

QObject* AppWindowSceneFactory::buildScene(const AppWindowSceneBuildContext& context, const AppWindowEntry& entry) const
{
    auto it = m_builders.find(entry.sceneType());
    // An empty builder can be registered, so it is treated like a missing one: first the
    // placeholder type's builder is tried, then the built-in function.
    if (it == m_builders.end() || !it->second)
        it = m_builders.find(AppWindowSceneType::placeholder);
    if (it == m_builders.end() || !it->second)
        return buildPlaceholder(context, entry);
    return it->second(context, entry);
}

void AppWindowSceneFactory::setPlaceholderPageMaker(SceneBuilder maker)
{
    placeholderMaker() = std::move(maker);
}

void AppWindowSceneFactory::setStartupBuilderRegistrar(std::function<void(AppWindowSceneFactory&)> registrar)
{
    startupRegistrar() = std::move(registrar);
}

void AppWindowSceneFactory::registerStartupBuilders()
{
    if (const auto& r = startupRegistrar())
        r(*this);
}

} // namespace morvi
