#pragma once

#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "windowing/models/app_window_entry.h"
#include "windowing/services/platform_window_toolkit.h"

namespace morvi {

// Texts of the window layer's debug lines; printed only in debug builds.
class WindowDebugLogger
{
public:
    static QString describeEntry(const AppWindowEntry& entry);
    static QString describeEntries(const std::vector<AppWindowEntry>& entries);
    static QString describeIds(QStringList ids);
    static QString describeViewIds(std::vector<qint64> viewIds);
    static QString describeMapping(std::vector<std::pair<qint64, QString>> mapping);
    static QString describeView(const PlatformView& view);
    static QString describeViews(const std::vector<PlatformView>& views);
    // (window id, container type name, view id)
    static QString describeManaged(std::vector<std::pair<QString, QString>> idAndDescription);

    static bool enabled();
    static void log(const QString& line);
};

} // namespace morvi
