#pragma once

#include <optional>

#include <QSizeF>
#include <QString>

#include "common/models/app_window_chrome_config.h"
#include "windowing/models/app_window_arguments.h"
#include "windowing/models/app_window_scene_type.h"

namespace morvi {

// A request to open a secondary window; its id is made when it is built.
struct AppWindowOpenRequest
{
    explicit AppWindowOpenRequest(AppWindowSceneType type, QString windowTitle = {});

    QString id;
    AppWindowSceneType sceneType;
    QString title;
    // The text key the title was looked up from: a language change retitles the open window with it.
    std::optional<QString> titleKey;
    AppWindowArguments arguments;
    std::optional<QString> singletonKey;
    std::optional<QString> parentWindowId;
    std::optional<QSizeF> minSize;        // logical pixels
    std::optional<QSizeF> preferredSize;  // logical pixels
    AppWindowContainerType containerType = AppWindowContainerType::regular;
    AppWindowChromeConfig chrome;

    // The trimmed title, or the scene's default title when blank.
    QString resolvedTitle() const;
};

} // namespace morvi
