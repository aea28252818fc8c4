#pragma once

#include <optional>

#include <QString>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_app/services/blueprint_mount_compilation.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"
#include "common/services/notification/app_notification_record.h"

namespace morvi {

// A close that found no position: the normal outcome of a close signal while flat, said nowhere.
bool shouldSilenceBlueprintOrderNotification(const BlueprintRuntimeOrderIntent& intent);
// The notification of one order intent of a pass; none for intents that are neither opens nor closes, or silenced.
std::optional<AppNotificationRequest> blueprintOrderNotificationRequest(const BlueprintTradeMount& mount,
                                                                        const BlueprintRuntimeOrderIntent& intent,
                                                                        qint64 timeMs,
                                                                        const BlueprintMountRuntimeBinding& binding);
// One notification per opening or closing intent of the pass, in intent order.
void publishBlueprintOrderNotifications(const BlueprintTradeMount& mount, const BlueprintRuntimeExecuteResult& result,
                                        const BlueprintMountRuntimeBinding& binding);
// 0 as "0"; two decimals from 1000 up, else eight; trailing zeros and point dropped.
QString blueprintCompactNumber(double value);

} // namespace morvi
