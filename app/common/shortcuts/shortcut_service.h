#pragma once

#include <map>
#include <optional>
#include <vector>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "common/shortcuts/shortcut_definition.h"
#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

// The key bindings of the program: scopes, key maps for hosts and display texts.
class ShortcutService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShortcutService)
public:
    ShortcutService() = default;

    static ShortcutService& to();

    // Stores each under its id (a later one replaces an earlier one), then bumps the counter once.
    void registerShortcuts(const std::vector<ShortcutDefinition>& shortcuts);

    // The Windows binding of each command is used on every platform.
    ShortcutIntentMap buildIntentMap(const QList<ShortcutScope>& scopes) const;
    static QString formatActivator(const ShortcutActivator& activator);
    static QString keyLabel(int key);
    // The display text of the command's first usable binding in the scopes (any scope when absent).
    std::optional<QString> shortcutLabelForCommand(const QString& commandId,
                                                   const std::optional<QList<ShortcutScope>>& scopes = {}) const;

    const ShortcutDefinition* shortcut(const QString& id) const;
    QStringList shortcutIds() const { return m_order; }
    int shortcutCount() const { return int(m_shortcuts.size()); }

    // Binding id -> enabled; an entry that is present and false disables the binding.
    void setEnabledOverride(const QString& shortcutId, bool enabled) { m_enabledOverrides[shortcutId] = enabled; }

    const Rx<int>& changeCounter() const { return m_changeCounter; }

private:
    bool isDisabled(const QString& shortcutId) const;

    std::map<QString, ShortcutDefinition> m_shortcuts;
    QStringList m_order;
    QHash<QString, bool> m_enabledOverrides;
    Rx<int> m_changeCounter{0};
};

} // namespace morvi
