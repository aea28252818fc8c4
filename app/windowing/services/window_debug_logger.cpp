/*
 * Builds one-line texts for window entries, views and id mappings, and prints lines only in builds
 * without NDEBUG. The list methods format their items and end in bracket(), which gives "[]" for
 * an empty list. Ids, view ids, mappings and managed windows are sorted in the method's own copy
 * first, while entries and views keep the order given. Only log() checks enabled(), so the
 * describe methods do their work in release builds too unless the caller tests it first.
 */
#include "windowing/services/window_debug_logger.h"

#include <algorithm>
#include <cmath>

#include <QDebug>

namespace morvi {

namespace {
QString bracket(const QStringList& items)
{
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}
} // namespace

QString WindowDebugLogger::describeEntry(const AppWindowEntry& e)
{
    QStringList keys = e.arguments().keys();
    // QVariantMap keys are sorted; keep the first six.
    if (keys.size() > 6)
        keys = keys.mid(0, 6);
    // Argument names are printed but not their values. Without a view id, title or arguments the
    // text ends in "view=-,title=,args=-}".
    return e.id() + QStringLiteral("{scene=") + sceneId(e.sceneType()) + QStringLiteral(",state=")
        + lifecycleStateName(e.lifecycleState()) + QStringLiteral(",view=")
        + (e.viewId() ? QString::number(*e.viewId()) : QStringLiteral("-")) + QStringLiteral(",title=") + e.title()
        + QStringLiteral(",args=") + (keys.isEmpty() ? QStringLiteral("-") : keys.join(u'|')) + u'}';
}

QString WindowDebugLogger::describeEntries(const std::vector<AppWindowEntry>& entries)
{
    QStringList items;
    for (const auto& e : entries)
        items << describeEntry(e);
    return bracket(items);
}

QString WindowDebugLogger::describeIds(QStringList ids)
{
    ids.sort();
    return bracket(ids);
}

QString WindowDebugLogger::describeViewIds(std::vector<qint64> viewIds)
{
    std::sort(viewIds.begin(), viewIds.end());
    QStringList items;
    for (qint64 v : viewIds)
        items << QString::number(v);
    return bracket(items);
}

QString WindowDebugLogger::describeMapping(std::vector<std::pair<qint64, QString>> mapping)
{
    std::sort(mapping.begin(), mapping.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList items;
    for (const auto& [view, id] : mapping)
        items << QString::number(view) + QStringLiteral("->") + id;
    return bracket(items);
}

QString WindowDebugLogger::describeView(const PlatformView& v)
{
    // Sizes are rounded to whole device pixels: view 3 at 1279.6 by 800 reads "3(1280x800)".
    return QString::number(v.viewId) + u'(' + QString::number(std::lround(v.physicalSize.width())) + u'x'
        + QString::number(std::lround(v.physicalSize.height())) + u')';
}

QString WindowDebugLogger::describeViews(const std::vector<PlatformView>& views)
{
    QStringList items;
    for (const auto& v : views)
        items << describeView(v);
    return bracket(items);
}

QString WindowDebugLogger::describeManaged(std::vector<std::pair<QString, QString>> items)
{
    std::sort(items.begin(), items.end());
    QStringList out;
    // The two parts are joined without a separator, so the description has to bring its own.
    for (const auto& [id, d] : items)
        out << id + d;
    return bracket(out);
}

bool WindowDebugLogger::enabled()
{
#ifdef NDEBUG
    return false;
#else
    return true;
#endif
}

void WindowDebugLogger::log(const QString& line)
{
    if (enabled())
        qDebug().noquote() << line;
}

} // namespace morvi
