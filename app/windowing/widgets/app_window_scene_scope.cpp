/*
 * Holds the entry of a secondary window at a point in the widget tree where descendants can look
 * it up by walking their parents. The scope owns one child, and replacing it disposes of the old
 * one.
 */
#include "windowing/widgets/app_window_scene_scope.h"

#include <stdexcept>

#include <QVBoxLayout>

namespace morvi {

AppWindowSceneScope::AppWindowSceneScope(AppWindowEntry entry, QWidget* parent)
    : QWidget(parent)
    , m_entry(std::move(entry))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void AppWindowSceneScope::setEntry(const AppWindowEntry& entry)
{
    // Compared before the overwrite. The new entry is stored even when no signal follows, so
    // entry() stays current.
    const bool differs = !AppWindowEntry::sameForScope(m_entry, entry);
    m_entry = entry;
    if (differs)
        emit entryChanged(m_entry);
}

void AppWindowSceneScope::setChild(QWidget* child)
{
    if (m_child) {
        layout()->removeWidget(m_child);
        m_child->deleteLater();
    }
    m_child = child;
    if (child) {
        child->setParent(this);
        layout()->addWidget(child);
    }
}

AppWindowSceneScope* AppWindowSceneScope::maybeOf(const QWidget* widget)
{
    // Starts at the widget itself, so a scope passed in finds itself.
    for (const QObject* o = widget; o; o = o->parent()) {
        if (auto* scope = qobject_cast<AppWindowSceneScope*>(const_cast<QObject*>(o)))
            return scope;
    }
    return nullptr;
}

const AppWindowEntry& AppWindowSceneScope::of(const QWidget* widget)
{
    if (AppWindowSceneScope* scope = maybeOf(widget))
        return scope->entry();
    throw std::logic_error("AppWindowSceneScope::of called outside a secondary window");
}

} // namespace morvi
