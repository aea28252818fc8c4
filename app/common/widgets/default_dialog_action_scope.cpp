/*
 * Turns a plain Enter press into a dialog's default action. Scope widgets join a shared list on
 * construction, and one application-wide event filter offers key presses to them in list order
 * until a scope consumes the press. Owners register callbacks with a priority; the scope that
 * holds the focus, or else the last visible one in the list, picks the winner and runs it. Mouse
 * presses inside a scope move it to the end, so list order doubles as activation order.
 */
#include "common/widgets/default_dialog_action_scope.h"

#include "common/widgets/popup_overlay.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QVBoxLayout>

namespace morvi {

namespace {

// Holds plain pointers without owning them: the constructor appends, the destructor removes, and
// the last entry counts as the topmost.
QList<DefaultDialogActionScope*>& scopes()
{
    static QList<DefaultDialogActionScope*> list;
    return list;
}

// The process-wide keyboard handler: sees key and press events before focus dispatch.
class ScopeEventFilter final : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease) {
            // Forgetting the press here lets the next one through even if its event object lands
            // at the same address.
            m_lastKey = nullptr;
        } else if (event->type() == QEvent::KeyPress) {
            // The press handed on to parents is the same object until its release.
            if (event == m_lastKey)
                return false;
            m_lastKey = event;
            const auto* key = static_cast<QKeyEvent*>(event);
            const QList<DefaultDialogActionScope*> copy = scopes();
            for (DefaultDialogActionScope* s : copy) {
                if (s->handleKeyEvent(key))
                    return true;
            }
        } else if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            if (!isNewPress(static_cast<QMouseEvent*>(event), m_lastPress))
                return false;
            // Outermost scopes come first, so the innermost is raised last: a press inside B
            // nested in A leaves the list ending in A, B.
            QList<DefaultDialogActionScope*> chain;
            for (auto* w = static_cast<QWidget*>(watched); w; w = w->parentWidget()) {
                if (auto* s = qobject_cast<DefaultDialogActionScope*>(w))
                    chain.prepend(s);
            }
            for (DefaultDialogActionScope* s : chain)
                s->bringToFront();
        }
        return false;
    }

private:
    const QEvent* m_lastKey = nullptr;
    PressKey m_lastPress;
};

// The static initialiser runs once, so later scopes share the one filter; qApp must already exist
// when the first scope is built.
void ensureFilter()
{
    static ScopeEventFilter* filter = [] {
        auto* f = new ScopeEventFilter;
        qApp->installEventFilter(f);
        return f;
    }();
    Q_UNUSED(filter);
}

bool isPlainEnter(const QKeyEvent* e)
{
    if (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter)
        return false;
    const Qt::KeyboardModifiers mods = e->modifiers();
    return !(mods & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier));
}

// The nearest text editor at or above the focus decides. Multi-line editors keep Enter unless
// morviReadOnlyEnter is true; a line edit keeps it only for the three actions listed, so without
// that property Enter goes to the default action.
bool shouldKeepEditableTextBehavior(const QWidget* focus)
{
    for (const QWidget* w = focus; w; w = w->parentWidget()) {
        if (qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w))
            return !static_cast<const QAbstractScrollArea*>(w)->property("morviReadOnlyEnter").toBool();
        if (qobject_cast<const QLineEdit*>(w)) {
            const QString action = w->property("morviTextInputAction").toString();
            return action == QLatin1String("next") || action == QLatin1String("previous")
                || action == QLatin1String("newline");
        }
    }
    return false;
}

} // namespace

DefaultDialogActionScope::DefaultDialogActionScope(QWidget* parent)
    : QWidget(parent)
{
    ensureFilter();
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    scopes().append(this);
}

DefaultDialogActionScope::~DefaultDialogActionScope()
{
    // Children unregister from this scope as they go: delete them while it is still whole,
    // not later in ~QWidget, when its members are gone.
    while (QWidget* child = findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    m_guardTimer.cancel();
    scopes().removeAll(this);
    m_registrations.clear();
}

void DefaultDialogActionScope::setChild(QWidget* child)
{
    layout()->addWidget(child);
}

DefaultDialogActionScope* DefaultDialogActionScope::maybeOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* s = qobject_cast<DefaultDialogActionScope*>(const_cast<QWidget*>(w)))
            return s;
    }
    return nullptr;
}

const QList<DefaultDialogActionScope*>& DefaultDialogActionScope::activeScopes()
{
    return scopes();
}

void DefaultDialogActionScope::registerDefaultAction(const void* owner, bool enabled, std::function<void()> onInvoke,
                                                     int priority)
{
    // One entry per owner: registering again replaces the old entry and takes a fresh order, which
    // also makes it win ties.
    unregisterDefaultAction(owner);
    m_registrations.push_back({owner, std::move(onInvoke), priority, enabled, m_nextOrder++});
}

void DefaultDialogActionScope::unregisterDefaultAction(const void* owner)
{
    std::erase_if(m_registrations, [owner](const Registration& r) { return r.owner == owner; });
}

bool DefaultDialogActionScope::hasRegistration(const void* owner) const
{
    return std::any_of(m_registrations.begin(), m_registrations.end(),
                       [owner](const Registration& r) { return r.owner == owner; });
}

int DefaultDialogActionScope::registrationPriority(const void* owner) const
{
    for (const Registration& r : m_registrations) {
        if (r.owner == owner)
            return r.priority;
    }
    // A registration may itself use -1, so only hasRegistration() tells the two cases apart.
    return -1;
}

const DefaultDialogActionScope::Registration* DefaultDialogActionScope::resolveCurrentAction() const
{
    const Registration* best = nullptr;
    for (const Registration& r : m_registrations) {
        if (!r.enabled)
            continue;
        // Highest priority wins, and the later registration breaks a tie: with (priority, order)
        // of (1, 0), (2, 1) and (2, 2), the last is chosen.
        if (!best || r.priority > best->priority || (r.priority == best->priority && r.order > best->order))
            best = &r;
    }
    return best;
}

bool DefaultDialogActionScope::isActiveScopeForCurrentFocus() const
{
    const QWidget* focus = QApplication::focusWidget();
    if (focus) {
        // Focus inside a scope settles it, even if that scope has no enabled action; the list is
        // consulted only when the focus is outside all scopes or nowhere.
        if (DefaultDialogActionScope* focused = maybeOf(focus))
            return focused == this;
    }
    // A scope whose window is hidden is not on screen: the top scope is the last one shown.
    for (auto it = scopes().crbegin(); it != scopes().crend(); ++it)
        if ((*it)->isVisible())
            return *it == this;
    return false;
}

bool DefaultDialogActionScope::handleKeyEvent(const QKeyEvent* event)
{
    if (!isVisible() || !isActiveScopeForCurrentFocus() || event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return false;
    if (!isPlainEnter(event))
        return false;
    if (shouldKeepEditableTextBehavior(QApplication::focusWidget()))
        return false;
    const Registration* action = resolveCurrentAction();
    if (!action || !action->enabled)
        return false;
    // A repeat within kGuardMs is swallowed rather than passed on: with presses at 0, 100 and 200
    // ms, the first and third run the action.
    if (m_guard)
        return true;
    m_guard = true;
    // Run a copy: the callback may unregister its owner, which would destroy the stored function
    // and leave `action` dangling. No member is touched after the call, as the callback may also
    // delete this scope.
    const std::function<void()> invoke = action->onInvoke;
    m_guardTimer = Clock::singleShot(kGuardMs, this, [this] {
        m_guard = false;
        m_guardTimer.cancel();
    });
    if (invoke)
        invoke();
    return true;
}

void DefaultDialogActionScope::bringToFront()
{
    QList<DefaultDialogActionScope*>& list = scopes();
    list.removeAll(this);
    list.append(this);
}

} // namespace morvi
