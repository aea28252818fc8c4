#pragma once

#include <QWidget>

#include "windowing/models/app_window_entry.h"
#include "windowing/services/app_window_scene_factory.h"

namespace morvi {

// Registers one page type for a scene: the page is built from the window's entry.
template <class Page>
void registerScenePage(AppWindowSceneFactory& factory, AppWindowSceneType type)
{
    factory.registerSceneBuilder(type, [](const AppWindowSceneBuildContext&, const AppWindowEntry& entry) -> QObject* {
        return new Page(entry);
    });
}

// The scene builders of the window pages, in their start-up order. Installed as the
// scene factory's start-up registrar by installWindowSceneBuilders().
void registerWindowSceneBuilders(AppWindowSceneFactory& factory);
void installWindowSceneBuilders();

} // namespace morvi
