#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "common/shortcuts/shortcut_service.h"

namespace morvi {

// Display texts of command bindings for tooltips and menus.
class ShortcutHintService
{
public:
    // None when the shortcut service is not registered or the command has no binding there.
    static std::optional<QString> commandLabel(const QString& commandId,
                                               const std::optional<QList<ShortcutScope>>& scopes = {});
    // "<translated label> (<binding>)", or the label key itself when there is no binding.
    static QString commandTooltip(const QString& labelKey, const QString& commandId,
                                  const std::optional<QList<ShortcutScope>>& scopes = {});
};

std::optional<QString> marketPriceShortcutLabel(const QString& commandId);
std::optional<QString> myBlueprintShortcutLabel(const QString& commandId);
std::optional<QString> futuresPositionShortcutLabel(const QString& commandId);
std::optional<QString> resourceManagementShortcutLabel(const QString& commandId);

} // namespace morvi
