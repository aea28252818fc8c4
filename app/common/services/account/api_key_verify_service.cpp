#include "common/services/account/api_key_verify_service.h"

#include <QDateTime>
#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/account/api_account_service.h"
#include "common/services/database_service.h"
#include "global/service_registry.h"

namespace morvi {

ApiKeyVerifyService& ApiKeyVerifyService::to()
{
    return find<ApiKeyVerifyService>();
}

QCoro::Task<void> ApiKeyVerifyService::startStatusWatcher()
{
    m_timer = Clock::periodic(kCheckIntervalMs, this, [this] { checkCurrentAccount(); });
    co_await checkCurrentAccount();
}

QCoro::Task<void> ApiKeyVerifyService::checkCurrentAccount()
{
    if (m_checking)
        co_return;
    m_checking = true;
    struct Clear
    {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_checking};
    const std::optional<ApiAccount> row = co_await find<ApiAccountService>().getCurrentLoggedInAccountRecord();
    if (!row)
        co_return;
    co_await checkAccountPermission(*row);
}

QCoro::Task<void> ApiKeyVerifyService::checkAccountPermission(ApiAccount row)
{
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODate);
    bool recorded = false;
    try {
        const ApiAccountService::PlainCredentialBundle c =
            co_await find<ApiAccountService>().resolveRowCredentials(row);
        const PermissionCheckResult result = co_await TradePlatformRouter::verifyPermissionSteps(
            c.apiKey, c.apiPassphrase, c.apiSecret, row.platform);
        const QString picked = pickPermissionMessage(result);
        std::optional<QString> message = picked;
        std::optional<int> status;
        if (result.fullyVerified()) {
            message = QString();
            status = 1;
        } else if (isPermissionMessage(picked)) {
            status = 0;
        }
        co_await updateVerifyInfo(now, message, row.name, row.platform, status);
        recorded = true;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[account][key-check-failed] id=" << row.id << "platform=" << row.platform
                             << "name=" << row.name << "error=" << e.what();
    }
    if (recorded)
        co_return;
    try {
        const std::optional<QString> keepMessage;
        const std::optional<int> keepStatus;
        co_await updateVerifyInfo(now, keepMessage, row.name, row.platform, keepStatus);
    } catch (const std::exception& e) {
        qWarning().noquote() << "[account][key-check-record-failed] id=" << row.id << "error=" << e.what();
    }
}

QCoro::Task<void> ApiKeyVerifyService::updateVerifyInfo(QString lastCheckedAt, std::optional<QString> message,
                                                        QString name, QString platform, std::optional<int> status)
{
    co_await find<DatabaseService>().updateApiAccountVerifyInfo(platform, name, lastCheckedAt, message, status);
    find<ApiAccountService>().recordVerifyInfoInCache(lastCheckedAt, message, status, name, platform);
}

QString ApiKeyVerifyService::pickPermissionMessage(const PermissionCheckResult& result)
{
    for (const QString& m : {result.spotMessage, result.futuresMessage, result.withdrawalMessage})
        if (!m.trimmed().isEmpty())
            return m.trimmed();
    return {};
}

bool ApiKeyVerifyService::containsAnyKeyword(const QString& text, const QStringList& keywords)
{
    if (text.trimmed().isEmpty())
        return false;
    for (const QString& k : keywords) {
        const QString t = k.trimmed();
        if (!t.isEmpty() && text.contains(t))
            return true;
    }
    return false;
}

bool ApiKeyVerifyService::isPermissionMessage(const QString& message)
{
    if (message.trimmed().isEmpty())
        return false;
    const QString lower = message.toLower();
    auto translated = [](std::initializer_list<const char*> keys) {
        QStringList out;
        for (const char* k : keys)
            out << lookUpText(QString::fromLatin1(k));
        return out;
    };
    const QStringList connection = translated({"network_keyword", "timeout_keyword", "connection_failed_keyword"})
        + QStringList{QStringLiteral("网络"), QStringLiteral("超时"), QStringLiteral("连接失败")};
    if (containsAnyKeyword(message, connection))
        return false;
    for (const char* k : {"network", "timeout", "timed out", "connection", "socket", "dns", "unreachable"})
        if (lower.contains(QLatin1String(k)))
            return false;
    const QStringList permission = translated({"permission_keyword", "no_permission_keyword", "not_enabled_keyword"})
        + QStringList{QStringLiteral("权限"), QStringLiteral("无权限"), QStringLiteral("未开启")};
    if (containsAnyKeyword(message, permission))
        return true;
    for (const char* k : {"permission", "not permitted", "no permission", "access denied"})
        if (lower.contains(QLatin1String(k)))
            return true;
    return false;
}

} // namespace morvi
