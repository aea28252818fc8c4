/*
 * Defines the scopes, describes key combinations and resolves which command a combination raises.
 * Definitions go into a table with an order list; buildIntentMap filters them by scope and
 * override and keys the survivors by the text formatActivator gives. Looking up an activator
 * formats it the same way, so that text is both the matching key and the label shown to the user,
 * and changing its format affects both.
 */
#include "common/shortcuts/shortcut_service.h"

#include <algorithm>

#include <QKeySequence>
#include <QSet>
#include <QStringList>

#include "global/service_registry.h"

namespace morvi {

namespace ShortcutScopes {
// Each scope is a function-local static, built on first call, so other static initialisers can use
// it and the returned reference stays valid. Priority 0 makes this scope yield to the others,
// which have 20, when both bind the same combination.
const ShortcutScope& global()
{
    static const ShortcutScope s{QStringLiteral("global"), QStringLiteral("全局"), 0};
    return s;
}
const ShortcutScope& chart()
{
    static const ShortcutScope s{QStringLiteral("chart"), QStringLiteral("图表"), 20};
    return s;
}
const ShortcutScope& resourceManagement()
{
    static const ShortcutScope s{QStringLiteral("resource_management"), QStringLiteral("资源管理"), 20};
    return s;
}
const ShortcutScope& page()
{
    static const ShortcutScope s{QStringLiteral("page"), QStringLiteral("页面"), 20};
    return s;
}
const ShortcutScope& myBlueprint()
{
    static const ShortcutScope s{QStringLiteral("my_blueprint"), QStringLiteral("我的蓝图"), 20};
    return s;
}
const ShortcutScope& marketPrice()
{
    static const ShortcutScope s{QStringLiteral("market_price"), QStringLiteral("市场报价"), 20};
    return s;
}
const ShortcutScope& blueprintToolbar()
{
    static const ShortcutScope s{QStringLiteral("blueprint_toolbar"), QStringLiteral("蓝图工具栏"), 20};
    return s;
}
const QList<ShortcutScope>& all()
{
    static const QList<ShortcutScope> scopes{global(),      chart(),       resourceManagement(), page(),
                                             myBlueprint(), marketPrice(), blueprintToolbar()};
    return scopes;
}
} // namespace ShortcutScopes

QString toString(AppShortcutPlatform platform)
{
    switch (platform) {
    case AppShortcutPlatform::macos:
        return QStringLiteral("AppShortcutPlatform.macos");
    case AppShortcutPlatform::windows:
        return QStringLiteral("AppShortcutPlatform.windows");
    case AppShortcutPlatform::linux:
        return QStringLiteral("AppShortcutPlatform.linux");
    }
    // Reached only for a value outside the enum, which gives an empty string.
    return {};
}

ShortcutActivator ShortcutActivator::single(int key, bool control, bool shift, bool alt, bool meta)
{
    ShortcutActivator a;
    a.kind = Kind::single;
    a.key = key;
    a.control = control;
    a.shift = shift;
    a.alt = alt;
    a.meta = meta;
    return a;
}

// The single-key fields keep their defaults; formatActivator reads only the list for this kind,
// modifiers included.
ShortcutActivator ShortcutActivator::keySet(QList<int> keys)
{
    ShortcutActivator a;
    a.kind = Kind::keySet;
    a.keys = std::move(keys);
    return a;
}

ShortcutActivator ShortcutActivator::fromKeyPress(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_Enter)
        key = Qt::Key_Return;
    return single(key, modifiers.testFlag(Qt::ControlModifier), modifiers.testFlag(Qt::ShiftModifier),
                  modifiers.testFlag(Qt::AltModifier), modifiers.testFlag(Qt::MetaModifier));
}

ShortcutDefinition ShortcutDefinition::primary(const QString& commandId, const QString& id, int trigger, bool shift,
                                               bool alt, const ShortcutScope& scope)
{
    ShortcutDefinition def;
    def.id = id;
    def.commandId = commandId;
    def.scope = scope;
    def.enabled = true;
    // Shift and alt apply on all three platforms; only the choice between the meta and the control
    // flag differs.
    def.activators[AppShortcutPlatform::macos] = ShortcutActivator::single(trigger, false, shift, alt, true);
    def.activators[AppShortcutPlatform::windows] = ShortcutActivator::single(trigger, true, shift, alt, false);
    def.activators[AppShortcutPlatform::linux] = ShortcutActivator::single(trigger, true, shift, alt, false);
    return def;
}

const ShortcutActivator* ShortcutDefinition::activatorFor(AppShortcutPlatform platform) const
{
    auto it = activators.find(platform);
    return it == activators.end() ? nullptr : &it->second;
}

const ShortcutIntent* ShortcutIntentMap::find(const QString& combination) const
{
    auto it = m_entries.constFind(combination);
    return it == m_entries.constEnd() ? nullptr : &it->intent;
}

const ShortcutIntent* ShortcutIntentMap::find(const ShortcutActivator& activator) const
{
    // Matching goes by text, so activators that format alike are one combination: a key set of
    // Control and S finds an entry stored for the single key S with control, as both give
    // "Ctrl+S".
    return find(ShortcutService::formatActivator(activator));
}

ShortcutService& ShortcutService::to()
{
    return morvi::find<ShortcutService>();
}

void ShortcutService::registerShortcuts(const std::vector<ShortcutDefinition>& shortcuts)
{
    for (const ShortcutDefinition& def : shortcuts) {
        // A replaced definition keeps its original place in the order, which decides ties in
        // buildIntentMap and the label chosen for a command.
        if (!m_shortcuts.count(def.id))
            m_order.append(def.id);
        m_shortcuts[def.id] = def;
    }
    // One step for the whole batch, after the table is complete, so an observer never sees it half
    // filled.
    m_changeCounter.set(m_changeCounter.value() + 1);
}

const ShortcutDefinition* ShortcutService::shortcut(const QString& id) const
{
    auto it = m_shortcuts.find(id);
    return it == m_shortcuts.end() ? nullptr : &it->second;
}

bool ShortcutService::isDisabled(const QString& shortcutId) const
{
    auto it = m_enabledOverrides.constFind(shortcutId);
    // Only an override stored as false disables a shortcut; no entry, or one stored as true,
    // leaves it active.
    return it != m_enabledOverrides.constEnd() && !it.value();
}

ShortcutIntentMap ShortcutService::buildIntentMap(const QList<ShortcutScope>& scopes) const
{
    // The scopes act as a set: their order in the argument has no influence on which binding wins.
    QSet<QString> scopeIds;
    for (const ShortcutScope& s : scopes)
        scopeIds.insert(s.id);

    ShortcutIntentMap map;
    QHash<QString, int> takenPriority;
    for (const QString& id : m_order) {
        const ShortcutDefinition& def = m_shortcuts.at(id);
        if (isDisabled(def.id) || !scopeIds.contains(def.scope.id))
            continue;
        // shortcutLabelForCommand reads the same platform's activator, so the label shown and the
        // combination matched agree. A definition without one is left out of both.
        const ShortcutActivator* activator = def.activatorFor(AppShortcutPlatform::windows);
        if (!activator)
            continue;
        const QString combination = formatActivator(*activator);
        auto taken = takenPriority.constFind(combination);
        // Strictly greater, so on equal priority the definition later in the order replaces the
        // earlier one. If global (0) and chart (20) both bind Ctrl+K, chart wins in either order;
        // if chart and page (both 20) do, the later one wins.
        if (taken != takenPriority.constEnd() && taken.value() > def.scope.priority)
            continue;
        // The priority is recorded together with the entry, since the next definition with this
        // combination is compared against the current holder.
        takenPriority[combination] = def.scope.priority;
        map.insert(combination, {*activator, ShortcutIntent{def.id, def.commandId}});
    }
    return map;
}

QString ShortcutService::keyLabel(int key)
{
    switch (key) {
    case Qt::Key_Escape:
        return QStringLiteral("Esc");
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("Enter");
    case Qt::Key_Tab:
        return QStringLiteral("Tab");
    case Qt::Key_Space:
        return QStringLiteral("Space");
    case Qt::Key_Backspace:
        return QStringLiteral("Backspace");
    case Qt::Key_Delete:
        return QStringLiteral("Delete");
    case Qt::Key_Up:
        return QStringLiteral("↑");
    case Qt::Key_Down:
        return QStringLiteral("↓");
    case Qt::Key_Left:
        return QStringLiteral("←");
    case Qt::Key_Right:
        return QStringLiteral("→");
    default:
        break;
    }
    const QString label = QKeySequence(key).toString(QKeySequence::PortableText);
    // Keys without a text form fall back to their code in hexadecimal, so the label is never
    // empty.
    if (label.isEmpty())
        return QString::number(uint(key), 16);
    // Upper case applies only to names from QKeySequence: "Home" becomes "HOME", while the names
    // in the switch keep their spelling.
    return label.toUpper();
}

// Modifiers come first in the fixed order Ctrl, Alt, Shift, Meta, whatever the kind, because the
// result serves as a lookup key. Key S with shift and control gives "Ctrl+Shift+S".
QString ShortcutService::formatActivator(const ShortcutActivator& activator)
{
    QStringList parts;
    if (activator.kind == ShortcutActivator::Kind::single) {
        if (activator.control)
            parts << QStringLiteral("Ctrl");
        if (activator.alt)
            parts << QStringLiteral("Alt");
        if (activator.shift)
            parts << QStringLiteral("Shift");
        if (activator.meta)
            parts << QStringLiteral("Meta");
        parts << keyLabel(activator.key);
        return parts.join(u'+');
    }
    const auto anyOf = [&](int modifierKey) {
        return std::any_of(activator.keys.begin(), activator.keys.end(),
                           [&](int k) { return k == modifierKey; });
    };
    if (anyOf(Qt::Key_Control))
        parts << QStringLiteral("Ctrl");
    if (anyOf(Qt::Key_Alt))
        parts << QStringLiteral("Alt");
    if (anyOf(Qt::Key_Shift))
        parts << QStringLiteral("Shift");
    if (anyOf(Qt::Key_Meta))
        parts << QStringLiteral("Meta");
    // The remaining keys keep their list order, so it matters: {A, Control, B} gives "Ctrl+A+B"
    // but {B, Control, A} gives "Ctrl+B+A", a different combination.
    for (int k : activator.keys) {
        if (k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Shift || k == Qt::Key_Meta)
            continue;
        parts << keyLabel(k);
    }
    return parts.join(u'+');
}

std::optional<QString> ShortcutService::shortcutLabelForCommand(const QString& commandId,
                                                                const std::optional<QList<ShortcutScope>>& scopes) const
{
    // The first usable definition in registration order supplies the label; scope priority plays
    // no part here, unlike in buildIntentMap.
    for (const QString& id : m_order) {
        const ShortcutDefinition& def = m_shortcuts.at(id);
        if (def.commandId != commandId || isDisabled(def.id))
            continue;
        // No scope list means that a binding in any scope will do, whereas an empty list matches
        // nothing. Scopes compare by id alone.
        if (scopes && !scopes->contains(def.scope))
            continue;
        const ShortcutActivator* activator = def.activatorFor(AppShortcutPlatform::windows);
        if (!activator)
            continue;
        return formatActivator(*activator);
    }
    return std::nullopt;
}

} // namespace morvi
