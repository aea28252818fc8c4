/*
 * Turns command bindings into display text by asking the shortcut service for a label. The free
 * functions at the end each fix one scope, so a binding the same command has in another scope is
 * not reported.
 */
#include "common/shortcuts/shortcut_hint_service.h"

#include "common/i18n/translation.h"
#include "global/service_registry.h"

namespace morvi {

std::optional<QString> ShortcutHintService::commandLabel(const QString& commandId,
                                                         const std::optional<QList<ShortcutScope>>& scopes)
{
    auto* shortcuts = ServiceRegistry::instance().tryFind<ShortcutService>();
    if (!shortcuts)
        return std::nullopt;
    return shortcuts->shortcutLabelForCommand(commandId, scopes);
}

QString ShortcutHintService::commandTooltip(const QString& labelKey, const QString& commandId,
                                            const std::optional<QList<ShortcutScope>>& scopes)
{
    const std::optional<QString> binding = commandLabel(commandId, scopes);
    // The key comes back untranslated here, while the bound case below runs it through lookUpText.
    if (!binding || binding->isEmpty())
        return labelKey;
    // A label translated as "Save" with the binding Ctrl+S gives "Save (Ctrl+S)".
    return lookUpText(labelKey) + QStringLiteral(" (") + *binding + u')';
}

std::optional<QString> marketPriceShortcutLabel(const QString& commandId)
{
    return ShortcutHintService::commandLabel(commandId, QList<ShortcutScope>{ShortcutScopes::marketPrice()});
}

std::optional<QString> myBlueprintShortcutLabel(const QString& commandId)
{
    return ShortcutHintService::commandLabel(commandId, QList<ShortcutScope>{ShortcutScopes::myBlueprint()});
}

std::optional<QString> futuresPositionShortcutLabel(const QString& commandId)
{
    // Futures position commands are looked up in the general page scope, as none of the seven
    // scopes is theirs alone.
    return ShortcutHintService::commandLabel(commandId, QList<ShortcutScope>{ShortcutScopes::page()});
}

std::optional<QString> resourceManagementShortcutLabel(const QString& commandId)
{
    return ShortcutHintService::commandLabel(commandId,
                                             QList<ShortcutScope>{ShortcutScopes::resourceManagement()});
}

} // namespace morvi
