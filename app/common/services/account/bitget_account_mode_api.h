#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include "global/json.h"

namespace morvi {

// What the key verification needs of the Bitget service: the account mode and the upgrade to a
// unified trading account. Every answer is a map with "status" (0 = success) and "message".
class BitgetAccountModeApi
{
public:
    virtual ~BitgetAccountModeApi() = default;
    // "mode" and "isUnified".
    virtual QCoro::Task<Json> detectAccountMode(QString apiKey, QString apiPassphrase, QString apiSecret) = 0;
    virtual QCoro::Task<Json> requestUnifiedAccountUpgrade(QString apiKey, QString apiPassphrase, QString apiSecret) = 0;
    // "upgradeStatus" and, on failure, "reason".
    virtual QCoro::Task<Json> getUnifiedAccountUpgradeStatus(QString apiKey, QString apiPassphrase,
                                                             QString apiSecret) = 0;
};

} // namespace morvi
