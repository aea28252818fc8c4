#pragma once

#include <functional>
#include <stdexcept>

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/market/trade_platform_service.h"
#include "global/service_registry.h"

namespace morvi {

// Outcome of the permission check of an API key.
struct PermissionCheckResult
{
    bool supported = false;
    bool spotTradingEnabled = false;
    bool futuresTradingEnabled = false;
    bool withdrawalDisabled = false;
    bool spotChecked = false;
    bool futuresChecked = false;
    bool withdrawalChecked = false;
    QString spotMessage;
    QString futuresMessage;
    QString withdrawalMessage;

    bool fullyVerified() const
    {
        return supported && spotTradingEnabled && futuresTradingEnabled && withdrawalDisabled && spotChecked
            && futuresChecked && withdrawalChecked;
    }
};

// A platform name outside the five; what() is the translated text.
class UnsupportedPlatformError : public std::runtime_error
{
public:
    UnsupportedPlatformError(const QString& textKey, const QString& message)
        : std::runtime_error(message.toStdString())
        , textKey(textKey)
    {
    }
    QString textKey;
};

// The exchange service of an account's platform.
namespace TradePlatformRouter {

// The five platform names, exactly as account records store them.
const QStringList& platformNames();

// Binds a platform name to the registered service of type S (looked up at call time).
using ServiceLookup = std::function<TradePlatformService*()>;
void bindService(const QString& platform, ServiceLookup lookup);
template <class S>
void bindService(const QString& platform)
{
    bindService(platform, [] { return static_cast<TradePlatformService*>(tryFind<S>()); });
}
void unbindService(const QString& platform);

// Exact, case-sensitive name. A known exchange whose service is not registered gets a stand-in
// that answers every call with "not available" (never another exchange's data). Throws
// UnsupportedPlatformError ("unsupported_platform") for any other name.
TradePlatformService& getService(const QString& platform);
// True when a real service answers for the platform.
bool isServiceAvailable(const QString& platform);

QCoro::Task<Json> verifyApiKey(QString apiKey, QString apiPassphrase, QString apiSecret, QString platform);
QCoro::Task<PermissionCheckResult> verifyPermissionSteps(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                         QString platform);
// The permission payload of verifyApiPermissions turned into a result (spot/futures failure texts given).
PermissionCheckResult resolvePermissionResult(const Json& payload, const QString& spotText, const QString& futuresText);

} // namespace TradePlatformRouter

} // namespace morvi
