#include "common/services/market/trade_platform_router.h"

#include <map>
#include <memory>
#include <set>

#include <QDebug>

#include "common/i18n/translation.h"

namespace morvi {

namespace {

// The map is built on first use, so a binding made during another file's static initialisation
// does not depend on initialisation order.
std::map<QString, TradePlatformRouter::ServiceLookup>& lookups()
{
    static std::map<QString, TradePlatformRouter::ServiceLookup> map;
    return map;
}

// Answers for an exchange whose service is not built or not registered: every call is "not available".
class UnavailableTradePlatformService final : public TradePlatformService
{
public:
    explicit UnavailableTradePlatformService(QString platform)
        : m_platform(std::move(platform))
    {
    }

    QString platformName() const override { return m_platform; }

    QCoro::Task<void> connectMarketWs() override { return noop("connectMarketWs"); }
    QCoro::Task<void> connectFuturesWs() override { return noop("connectFuturesWs"); }
    // The stream getters return null here, so callers must test the pointer before they connect to
    // it.
    WebSocketMessageStream* marketStream() override { return nullptr; }
    WebSocketMessageStream* futuresStream() override { return nullptr; }
    // The callback is dropped without being run, because it belongs to a successful connection and
    // none is made. The task still completes normally, so completion alone does not mean that a
    // socket is open.
    QCoro::Task<void> connectKlineWs(SocketConnectedCallback) override { return noop("connectKlineWs"); }
    QCoro::Task<void> connectFuturesKlineWs(SocketConnectedCallback) override { return noop("connectFuturesKlineWs"); }
    WebSocketMessageStream* kLineStream() override { return nullptr; }
    WebSocketMessageStream* futuresKlineStream() override { return nullptr; }
    QCoro::Task<void> sendKline(Json) override { return noop("sendKline"); }
    QCoro::Task<void> sendFuturesKline(Json) override { return noop("sendFuturesKline"); }
    QCoro::Task<void> closeSpotWs() override { co_return; }
    QCoro::Task<void> closeFuturesWs() override { co_return; }
    QCoro::Task<void> closeKlineWs() override { co_return; }
    QCoro::Task<void> closeFuturesKlineWs() override { co_return; }

    Json buildKlineSubscribe(const QString&, const QString&, const QString&) override { return Json(JsonObject()); }
    Json buildKlineUnsubscribe(const QString&, const QString&, const QString&) override { return Json(JsonObject()); }
    Json buildAggTradeSubscribe(const QString&, const QString&) override { return Json(JsonObject()); }
    Json buildAggTradeUnsubscribe(const QString&, const QString&) override { return Json(JsonObject()); }
    QCoro::Task<void> depthSubscribe(QString, QString, QString) override { return noop("depthSubscribe"); }
    QCoro::Task<void> depthUnsubscribe(QString, QString, QString) override { co_return; }

    QCoro::Task<QList<KLineEntity>> fetchKline(QString, QString, int, QString, QString, KlineRange) override
    {
        note("fetchKline");
        co_return QList<KLineEntity>{};
    }
    QCoro::Task<std::shared_ptr<DepthBookModel>> getDepth(QString, QString, QString) override
    {
        note("getDepth");
        // A null pointer is the interface's "none"; test it before dereferencing.
        co_return std::shared_ptr<DepthBookModel>();
    }
    QCoro::Task<QList<Json>> getMarketPrice() override { return emptyRows("getMarketPrice"); }
    QString buildContractTag(const QString&) override { return {}; }
    std::optional<QString> getContractTagText(const QString&) override { return std::nullopt; }

    // The five order and trade queries share the label "orders", so note() prints one line for the
    // whole group, whichever is called first. The two position queries share "positions" in the
    // same way.
    QCoro::Task<QList<Json>> fetchSpotOpenOrders(QString, QString, QString) override { return emptyRows("orders"); }
    QCoro::Task<QList<Json>> fetchSpotOrderHistory(QString, QString, QString) override { return emptyRows("orders"); }
    QCoro::Task<QList<Json>> fetchSpotTradeHistory(QString, QString, QString) override { return emptyRows("orders"); }
    QCoro::Task<QList<Json>> fetchFuturesOpenOrders(QString, QString, QString) override { return emptyRows("orders"); }
    QCoro::Task<QList<Json>> fetchFuturesOrderHistory(QString, QString, QString) override { return emptyRows("orders"); }
    QCoro::Task<QList<Json>> fetchFuturesPositions(QString, QString, QString) override { return emptyRows("positions"); }
    QCoro::Task<QList<Json>> fetchFuturesPositionHistory(QString, QString, QString) override
    {
        return emptyRows("positions");
    }

    QCoro::Task<QList<Json>> fetchUserBalanceList(QString, QString, QString, bool) override
    {
        return emptyRows("balances");
    }
    // No value means that the frame carries no balance, which differs from a balance list with no
    // rows.
    std::optional<QList<Json>> parseUserBalanceList(const QByteArray&, bool) override { return std::nullopt; }
    QCoro::Task<void> requestUserBalance(QString, QString, QString, bool, QString) override
    {
        return noop("requestUserBalance");
    }
    QCoro::Task<std::optional<QString>> createUserListenKey(QString, bool) override
    {
        note("createUserListenKey");
        co_return std::nullopt;
    }
    QCoro::Task<void> keepAliveUserListenKey(QString, bool, QString) override { co_return; }
    QString buildUserWsUrl(bool, const QString&) override { return {}; }
    QString buildUserWsKey(const QString&, bool) override { return {}; }
    QCoro::Task<void> initUserWs(QString, QString, QString, bool, QString) override
    {
        // This operation fails by exception instead of an empty result, because the interface
        // reports a failed login that way.
        throw std::runtime_error(message().toStdString());
        // Never reached, but its presence makes the function a coroutine. Without it the exception
        // would leave the call itself instead of being stored in the task and rethrown at
        // co_await.
        co_return;
    }
    void handleUserWsEvent(const QString&, const QByteArray&, bool, bool) override {}
    QCoro::Task<bool> loginHandle(Json) override
    {
        note("loginHandle");
        co_return false;
    }
    QCoro::Task<Json> verifyApiKey(QString, QString, QString) override { return failure(); }
    QCoro::Task<Json> verifyApiPermissions(QString, QString, QString) override { return failure(); }

private:
    QString message() const
    {
        return lookUpTextWithParams(QStringLiteral("exchange_service_not_available"),
                                    {{QStringLiteral("platform"), m_platform}});
    }
    // One debug line per operation, so a polling caller does not flood the console.
    void note(const char* op)
    {
        if (m_noted.insert(op).second)
            qDebug().noquote() << "[TradePlatformRouter][not_available] platform=" + m_platform + " op=" + op;
    }
    QCoro::Task<void> noop(const char* op)
    {
        note(op);
        co_return;
    }
    QCoro::Task<QList<Json>> emptyRows(const char* op)
    {
        note(op);
        co_return QList<Json>{};
    }
    QCoro::Task<Json> failure()
    {
        // The non-zero status sends resolvePermissionResult to its last branch, which copies this
        // text into all three messages and marks nothing as checked.
        JsonObject out;
        out["status"] = -1;
        out["message"] = toStd(message());
        co_return Json(std::move(out));
    }

    QString m_platform;
    std::set<std::string> m_noted;
};

UnavailableTradePlatformService& unavailable(const QString& platform)
{
    static std::map<QString, std::unique_ptr<UnavailableTradePlatformService>> map;
    // operator[] creates an empty slot for a new name, filled just below. getService checks the
    // name first, so the map holds five entries at most.
    auto& slot = map[platform];
    if (!slot)
        slot = std::make_unique<UnavailableTradePlatformService>(platform);
    // Entries are never removed, so the reference stays valid until static destruction at exit.
    return *slot;
}

std::optional<std::int64_t> statusOf(const Json& payload)
{
    const Json& v = JsonRead::field(payload, "status");
    if (v.is_null())
        return std::nullopt;
    return JsonRead::asIntOpt(v);
}

bool flagOf(const Json& payload, std::string_view key)
{
    static const QStringList truthy{QStringLiteral("true"), QStringLiteral("1"), QStringLiteral("yes")};
    return JsonRead::asBool(JsonRead::field(payload, key), false, truthy);
}

PermissionCheckResult unchecked(const QString& message)
{
    // The result is supported but the three checked flags stay false, so fullyVerified() is false.
    // The same message fills all three fields because the failure concerns the whole check.
    PermissionCheckResult r;
    r.supported = true;
    r.spotMessage = r.futuresMessage = r.withdrawalMessage = message;
    return r;
}

} // namespace

namespace TradePlatformRouter {

const QStringList& platformNames()
{
    static const QStringList names{QStringLiteral("Binance"), QStringLiteral("ByBit"), QStringLiteral("OKX"),
                                   QStringLiteral("Bitget"), QStringLiteral("HTX")};
    return names;
}

void bindService(const QString& platform, ServiceLookup lookup)
{
    // Binding a name again replaces its earlier lookup.
    lookups()[platform] = std::move(lookup);
}

void unbindService(const QString& platform)
{
    lookups().erase(platform);
}

TradePlatformService& getService(const QString& platform)
{
    // The name is tested before the map, so binding a name outside the list does not make it
    // acceptable here.
    if (!platformNames().contains(platform)) {
        throw UnsupportedPlatformError(
            QStringLiteral("unsupported_platform"),
            lookUpTextWithParams(QStringLiteral("unsupported_platform"), {{QStringLiteral("platform"), platform}}));
    }
    auto it = lookups().find(platform);
    if (it != lookups().end() && it->second) {
        if (TradePlatformService* s = it->second())
            return *s;
    }
    return unavailable(platform);
}

bool isServiceAvailable(const QString& platform)
{
    auto it = lookups().find(platform);
    // Unlike getService this does not throw: an unbound or unknown name simply gives false.
    return it != lookups().end() && it->second && it->second() != nullptr;
}

QCoro::Task<Json> verifyApiKey(QString apiKey, QString apiPassphrase, QString apiSecret, QString platform)
{
    TradePlatformService& s = getService(platform);
    // The service takes the secret before the passphrase, the reverse of this function's
    // parameters. All are QString, so the compiler would not notice a swap.
    co_return co_await s.verifyApiKey(apiKey, apiSecret, apiPassphrase);
}

PermissionCheckResult resolvePermissionResult(const Json& payload, const QString& spotText, const QString& futuresText)
{
    const QString message = JsonRead::str(payload, "message").trimmed();
    const std::optional<std::int64_t> status = statusOf(payload);
    // One non-null flag is enough to treat the payload as a real permission answer.
    const bool hasFlags = !JsonRead::field(payload, "enableSpotAndMarginTrading").is_null()
        || !JsonRead::field(payload, "enableFutures").is_null()
        || !JsonRead::field(payload, "enableWithdrawals").is_null();
    if (status.value_or(0) == 0 && hasFlags) {
        // For example, status 0 with spot true, futures false, withdrawals true and no message
        // gives spot enabled, futuresMessage set to futuresText, and withdrawalDisabled false with
        // its own text. All three count as checked, yet fullyVerified() is false.
        PermissionCheckResult r;
        r.supported = r.spotChecked = r.futuresChecked = r.withdrawalChecked = true;
        r.spotTradingEnabled = flagOf(payload, "enableSpotAndMarginTrading");
        r.futuresTradingEnabled = flagOf(payload, "enableFutures");
        r.withdrawalDisabled = !flagOf(payload, "enableWithdrawals");
        if (!r.spotTradingEnabled)
            r.spotMessage = message.isEmpty() ? spotText : message;
        if (!r.futuresTradingEnabled)
            r.futuresMessage = message.isEmpty() ? futuresText : message;
        if (!r.withdrawalDisabled)
            r.withdrawalMessage = lookUpText(QStringLiteral("disable_withdrawal_permission_required"));
        return r;
    }
    // A zero or absent status without flags, such as {"status": 0}, proves nothing about the key,
    // so it is reported as an invalid result and not as missing permissions.
    if (status.value_or(0) == 0)
        return unchecked(message.isEmpty() ? lookUpText(QStringLiteral("permission_check_invalid_result")) : message);
    return unchecked(message.isEmpty() ? lookUpText(QStringLiteral("permission_check_failed")) : message);
}

QCoro::Task<PermissionCheckResult> verifyPermissionSteps(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                         QString platform)
{
    // The key selects the wording for a missing spot permission and also marks the platform as
    // known. A name that matches no branch leaves it empty and returns below with supported false,
    // before getService could throw.
    QString spotKey;
    if (platform == u"Binance" || platform == u"HTX")
        spotKey = QStringLiteral("spot_margin_trading_permission_not_enabled");
    else if (platform == u"Bitget")
        spotKey = QStringLiteral("spot_trading_not_enabled_short");
    else if (platform == u"ByBit" || platform == u"OKX")
        spotKey = QStringLiteral("spot_trading_permission_not_enabled");
    if (spotKey.isEmpty()) {
        PermissionCheckResult r;
        r.spotMessage = r.futuresMessage = r.withdrawalMessage =
            lookUpText(QStringLiteral("platform_permission_verification_not_supported"));
        co_return r;
    }
    const QString spotText = lookUpText(spotKey);
    const QString futuresText = lookUpText(QStringLiteral("futures_trading_permission_not_enabled"));
    TradePlatformService& s = getService(platform);
    // Here the passphrase comes before the secret, unlike in the service's verifyApiKey.
    const Json payload = co_await s.verifyApiPermissions(apiKey, apiPassphrase, apiSecret);
    co_return resolvePermissionResult(payload, spotText, futuresText);
}

} // namespace TradePlatformRouter

} // namespace morvi
