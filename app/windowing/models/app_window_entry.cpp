/*
 * Builds window records from an open request, for the main window and for idle views, and derives
 * changed copies from them. The arguments map sits behind a shared pointer, so a plain copy of an
 * entry shares it, while copyWith makes a new map object; sameForScope relies on that difference.
 */
#include "windowing/models/app_window_entry.h"

#include "common/i18n/translation.h"
#include "global/clock.h"

namespace morvi {

AppWindowEntry::AppWindowEntry(Fields f)
    : m_id(std::move(f.id))
    , m_sceneType(f.sceneType)
    , m_title(std::move(f.title))
    , m_arguments(std::make_shared<const AppWindowArguments>(std::move(f.arguments)))
    , m_singletonKey(std::move(f.singletonKey))
    , m_parentWindowId(std::move(f.parentWindowId))
    , m_viewId(f.viewId)
    , m_lifecycleState(f.lifecycleState)
    , m_preferredSize(f.preferredSize)
    , m_minSize(f.minSize)
    , m_containerType(f.containerType)
    , m_chrome(std::move(f.chrome))
    , m_createdAt(f.createdAt ? *f.createdAt : QDateTime::fromMSecsSinceEpoch(Clock::instance().epochMs()))
{
}

AppWindowEntry AppWindowEntry::fromRequest(const AppWindowOpenRequest& r)
{
    Fields f;
    f.id = r.id;
    f.sceneType = r.sceneType;
    f.title = r.resolvedTitle();
    f.arguments = r.arguments;
    // A key of only spaces becomes an empty string, not an absent key. The trimmed form matters
    // because singleton lookup compares keys exactly.
    if (r.singletonKey)
        f.singletonKey = r.singletonKey->trimmed();
    f.parentWindowId = r.parentWindowId;
    f.preferredSize = r.preferredSize;
    f.minSize = r.minSize;
    f.containerType = r.containerType;
    f.chrome = r.chrome;
    f.lifecycleState = AppWindowLifecycleState::pending;
    return AppWindowEntry(std::move(f));
}

AppWindowEntry AppWindowEntry::mainWindow(qint64 viewId)
{
    Fields f;
    f.id = kMainWindowId;
    f.sceneType = AppWindowSceneType::main;
    f.title = QStringLiteral("Morvi Direzi");
    f.viewId = viewId;
    f.lifecycleState = AppWindowLifecycleState::attached;
    f.chrome = AppWindowChromeConfig::allFlagsOff();
    return AppWindowEntry(std::move(f));
}

AppWindowEntry AppWindowEntry::placeholder(qint64 viewId)
{
    Fields f;
    // View 7 gets the id "placeholder_7", so asking again for the same view yields the same id.
    f.id = kPlaceholderWindowIdPrefix + QString::number(viewId);
    f.sceneType = AppWindowSceneType::placeholder;
    f.title = lookUpText(QStringLiteral("idle_window"));
    f.viewId = viewId;
    f.lifecycleState = AppWindowLifecycleState::attached;
    return AppWindowEntry(std::move(f));
}

AppWindowEntry AppWindowEntry::copyWith(const Changes& c) const
{
    AppWindowEntry copy = *this;
    // The map is cloned even when c.arguments is absent, so a copy never compares equal to its
    // source in sameForScope, even if nothing else changed.
    copy.m_arguments = std::make_shared<const AppWindowArguments>(c.arguments ? *c.arguments : *m_arguments);
    if (c.lifecycleState)
        copy.m_lifecycleState = *c.lifecycleState;
    if (c.title)
        copy.m_title = *c.title;
    // Testing the outer optional lets a caller clear the view: an outer value holding an empty
    // inner one sets m_viewId to none.
    if (c.viewId)
        copy.m_viewId = *c.viewId;
    return copy;
}

bool AppWindowEntry::canReuseAsPlaceholder() const
{
    return m_sceneType == AppWindowSceneType::placeholder && m_lifecycleState == AppWindowLifecycleState::attached;
}

bool AppWindowEntry::sameForScope(const AppWindowEntry& a, const AppWindowEntry& b)
{
    // Arguments compare by pointer, so equal contents in two map objects count as different. View
    // id, sizes and parent are ignored.
    return a.m_id == b.m_id && a.m_sceneType == b.m_sceneType && a.m_title == b.m_title
        && a.m_arguments == b.m_arguments && a.m_containerType == b.m_containerType && a.m_chrome == b.m_chrome
        && a.m_lifecycleState == b.m_lifecycleState;
}

} // namespace morvi
