#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/database/database_models.h"
#include "common/services/market/trade_platform_router.h"
#include "global/clock.h"

namespace morvi {

// Checks every minute, and on demand, that the current account's API key still has the
// permissions trading needs, and records the outcome on the account.
class ApiKeyVerifyService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiKeyVerifyService)

public:
    static constexpr qint64 kCheckIntervalMs = 60'000;

    ApiKeyVerifyService() = default;
    static ApiKeyVerifyService& to();

    QCoro::Task<void> startStatusWatcher();
    QCoro::Task<void> checkCurrentAccount();
    QCoro::Task<void> checkAccountPermission(ApiAccount row);

    static QString pickPermissionMessage(const PermissionCheckResult& result);
    static bool isPermissionMessage(const QString& message);
    static bool containsAnyKeyword(const QString& text, const QStringList& keywords);

private:
    QCoro::Task<void> updateVerifyInfo(QString lastCheckedAt, std::optional<QString> message, QString name,
                                       QString platform, std::optional<int> status);

    ScopedTimer m_timer;
    bool m_checking = false;
};

} // namespace morvi
