/*
 * Wraps a child widget and turns key presses into commands for a set of shortcut scopes. The key
 * map built from those scopes is rebuilt whenever the shortcut service's change counter reports a
 * change. event() claims a bound combination first; the press then reaches keyPressEvent(), which
 * runs the command through handleKeyPress(). Unbound keys are ignored and travel on to the parent
 * widgets, where an enclosing host may bind them.
 */
#include "windowing/widgets/app_shortcut_host.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "common/shortcuts/command_service.h"
#include "global/service_registry.h"

namespace morvi {

AppShortcutHost::AppShortcutHost(QWidget* child, QList<ShortcutScope> scopes, QVariantMap commandArguments,
                                 bool autofocus, QWidget* parent)
    : QWidget(parent)
    , m_child(child ? child : new QWidget)
    , m_scopes(std::move(scopes))
    , m_arguments(std::move(commandArguments))
    , m_autofocus(autofocus)
{
    setObjectName(QStringLiteral("AppShortcutHost"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Adding the child to the layout makes this host its parent, so the host deletes it.
    layout->addWidget(m_child);

    auto& registry = ServiceRegistry::instance();
    auto* shortcuts = registry.tryFind<ShortcutService>();
    // Tested once, at construction: if either service is missing, the host stays a plain
    // container, even when the service is registered later.
    m_active = shortcuts && registry.tryFind<CommandService>();
    if (!m_active)
        return;
    // Clicking an empty part of the host puts the focus here, so its scopes apply.
    setFocusPolicy(Qt::ClickFocus);
    m_counterConnection = shortcuts->changeCounter().listen(this, [this](int) { rebuildKeyMap(); });
    rebuildKeyMap();
}

AppShortcutHost::~AppShortcutHost()
{
    // Must happen before the members are destroyed: the base class would drop the connection only
    // afterwards, and a change in between would rebuild a dead map.
    disconnect(m_counterConnection);
}

void AppShortcutHost::rebuildKeyMap()
{
    auto* shortcuts = ServiceRegistry::instance().tryFind<ShortcutService>();
    m_intentMap = shortcuts ? shortcuts->buildIntentMap(m_scopes) : ShortcutIntentMap();
}

bool AppShortcutHost::handleKeyPress(int key, Qt::KeyboardModifiers modifiers)
{
    if (!m_active)
        return false;
    const ShortcutIntent* intent = m_intentMap.find(ShortcutActivator::fromKeyPress(key, modifiers));
    if (!intent)
        return false;
    // Bound here: consumed even when the command cannot execute right now.
    if (auto* commands = ServiceRegistry::instance().tryFind<CommandService>())
        commands->executeCommand(intent->commandId, this, effectiveArguments());
    return true;
}

QVariantMap AppShortcutHost::effectiveArguments() const
{
    // Enclosing hosts first, so a nested host's own arguments win.
    QList<const AppShortcutHost*> chain;
    // parentWidget() also leads from a dialog to the window it belongs to, so hosts around that
    // parent contribute arguments too.
    for (const QWidget* w = this; w; w = w->parentWidget()) {
        if (auto* host = qobject_cast<const AppShortcutHost*>(w))
            chain.prepend(host);
    }
    QVariantMap merged;
    for (const AppShortcutHost* host : chain) {
        // insert() replaces an existing key: an outer host with a=1, b=2 and an inner one with b=3
        // give a=1, b=3.
        for (auto it = host->m_arguments.cbegin(); it != host->m_arguments.cend(); ++it)
            merged.insert(it.key(), it.value());
    }
    return merged;
}

void AppShortcutHost::keyPressEvent(QKeyEvent* event)
{
    if (handleKeyPress(event->key(), event->modifiers()))
        event->accept();
    else
        event->ignore();
}

bool AppShortcutHost::event(QEvent* event)
{
    // A bound combination wins over application-wide shortcuts while the focus is inside.
    if (event->type() == QEvent::ShortcutOverride && m_active) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_intentMap.find(ShortcutActivator::fromKeyPress(key->key(), key->modifiers()))) {
            // Accepting the override makes Qt deliver the combination as an ordinary key press;
            // the command does not run here.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void AppShortcutHost::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    // Set before the autofocus test, so only the first show can take the focus; hiding and showing
    // again leaves it alone.
    m_shown = true;
    if (!m_autofocus || !m_active)
        return;
    // Take the focus unless a control (not just an enclosing host) already holds it.
    QWidget* focused = window() ? window()->focusWidget() : nullptr;
    if (!focused || (qobject_cast<AppShortcutHost*>(focused) && focused->isAncestorOf(this)))
        setFocus(Qt::OtherFocusReason);
}

} // namespace morvi
