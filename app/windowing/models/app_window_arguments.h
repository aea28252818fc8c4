#pragma once

#include <memory>

#include <QVariantMap>

#include "global/json.h"

namespace morvi {

// A window's scene parameters. Windows live in one process, so values may be live
// objects and callbacks (QVariant::fromValue of a std::function, a QObject*, ...).
using AppWindowArguments = QVariantMap;

// Read-only, shared arguments of an entry; each entry copy holds its own map object.
using AppWindowArgumentsRef = std::shared_ptr<const AppWindowArguments>;

// The arguments as JSON for display; values JSON cannot hold are shown by their type name.
Json appWindowArgumentsToJson(const AppWindowArguments& arguments);

} // namespace morvi
