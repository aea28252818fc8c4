/*
 * Gives a request its id at construction and settles its title.
 */
#include "windowing/models/app_window_open_request.h"

#include "windowing/models/app_window_ids.h"

namespace morvi {

// A settings request gets "settings_" plus the number from makeAppWindowId.
AppWindowOpenRequest::AppWindowOpenRequest(AppWindowSceneType type, QString windowTitle)
    : id(makeAppWindowId(morvi::sceneId(type)))
    , sceneType(type)
    , title(std::move(windowTitle))
{
}

QString AppWindowOpenRequest::resolvedTitle() const
{
    const QString t = title.trimmed();
    return t.isEmpty() ? sceneDefaultTitle(sceneType) : t;
}

} // namespace morvi
