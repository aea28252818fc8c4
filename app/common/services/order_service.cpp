#include "common/services/order_service.h"

#include <cmath>

#include <QDebug>
#include <QMetaObject>

#include "common/services/account/account_key_utils.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/fifo_limiter.h"
#include "global/service_registry.h"

namespace morvi {

// --- Runtime event stream ---

void OrderRuntimeEventStream::publish(OrderServiceRuntimeEvent event)
{
    m_queue.push_back(std::move(event));
    if (m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
}

void OrderRuntimeEventStream::deliver()
{
    m_scheduled = false;
    std::vector<OrderServiceRuntimeEvent> batch;
    batch.swap(m_queue);
    for (const OrderServiceRuntimeEvent& e : batch)
        emit event(e);
}

// --- Service ---

OrderService::OrderService()
    : m_runtimeEventController(std::make_unique<OrderRuntimeEventStream>())
    , m_refreshLimiter(std::make_unique<FifoLimiter>(kRefreshConcurrency))
{
    qRegisterMetaType<OrderServiceRuntimeEvent>();
}

OrderService::~OrderService() = default;

OrderService& OrderService::to()
{
    return find<OrderService>();
}

void OrderService::onInit()
{
    Controller::onInit();
}

qint64 OrderService::epochNowMs() const
{
    return Clock::instance().epochMs();
}

QString OrderService::normalizePlatformKey(const QString& platform)
{
    return platform.trimmed().toUpper();
}

void OrderService::registerAdapter(std::shared_ptr<OrderPlatformAdapter> adapter, OrderMarketType marketType)
{
    if (!adapter)
        return;
    m_adapters[normalizePlatformKey(adapter->platform())][marketType] = std::move(adapter);
}

OrderPlatformAdapter* OrderService::adapterOf(const QString& platform, OrderMarketType marketType) const
{
    const auto it = m_adapters.constFind(normalizePlatformKey(platform));
    if (it == m_adapters.constEnd())
        return nullptr;
    const auto found = it->find(marketType);
    return found == it->end() ? nullptr : found->second.get();
}

QCoro::Task<std::optional<QString>> OrderService::warmupOrderWs(OrderAccount account, OrderMarketType marketType)
{
    OrderPlatformAdapter* adapter = adapterOf(account.platform, marketType);
    if (!adapter)
        co_return std::nullopt;
    co_return co_await adapter->warmupConnection(std::move(account), marketType);
}

QCoro::Task<void> OrderService::preloadOrderContext(OrderAccount account, std::optional<double> leverage,
                                                    OrderMarketType marketType, QString symbol)
{
    OrderPlatformAdapter* adapter = adapterOf(account.platform, marketType);
    if (!adapter)
        co_return;
    co_await adapter->preloadOrderContext(std::move(account), leverage, marketType, std::move(symbol));
}

std::optional<QString> OrderService::resolveCurrentLoginAccountKey() const
{
    std::optional<Json> record;
    if (m_accountSource.currentLoggedIn)
        record = m_accountSource.currentLoggedIn();
    if (!record && m_accountSource.records) {
        for (const Json& r : m_accountSource.records()) {
            if (JsonRead::str(r, "status").trimmed() == QLatin1String("1")
                || JsonRead::str(r, "isDefault").trimmed() == QLatin1String("1")) {
                record = r;
                break;
            }
        }
    }
    if (!record)
        return std::nullopt;
    const QString key = AccountKeyUtils::legacy(*record).trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

std::optional<Json> OrderService::findAccount(const QString& accountKey) const
{
    if (!m_accountSource.records || accountKey.trimmed().isEmpty())
        return std::nullopt;
    for (const Json& r : m_accountSource.records()) {
        if (AccountKeyUtils::matchesAccount(r, accountKey))
            return r;
    }
    return std::nullopt;
}

OrderAccount OrderService::toOrderAccount(const Json& record, const QString& accountKey)
{
    OrderAccount a;
    a.platform = JsonRead::str(record, "platform").trimmed();
    a.apiKey = JsonRead::str(record, "apiKey").trimmed();
    a.apiSecret = JsonRead::str(record, "apiSecret").trimmed();
    a.apiPassphrase = JsonRead::str(record, "apiPassphrase").trimmed();
    a.accountKey = accountKey;
    return a;
}

QCoro::Task<std::optional<OrderAccount>> OrderService::resolveOrderAccount(QString accountKey)
{
    std::optional<Json> record = findAccount(accountKey);
    if (!record)
        co_return std::nullopt;
    if (m_accountSource.withCredentials) {
        std::optional<Json> full = co_await m_accountSource.withCredentials(*record);
        if (full)
            record = std::move(full);
    }
    co_return toOrderAccount(*record, accountKey);
}

// --- Runtime events ---

void OrderService::emitRuntimeEvent(const QString& accountKey, OrderServiceRuntimeEventKind kind,
                                    OrderMarketType marketType, const JsonObject& payload, const QString& platform)
{
    OrderServiceRuntimeEvent e;
    e.kind = kind;
    e.platform = platform;
    e.accountKey = accountKey;
    e.marketType = marketType;
    e.payload = payload;
    if (!e.payload.contains("platform"))
        e.payload["platform"] = toStd(platform);
    if (!e.payload.contains("accountKey"))
        e.payload["accountKey"] = toStd(accountKey);
    if (!e.payload.contains("marketType"))
        e.payload["marketType"] = toStd(orderEnumName(marketType));
    e.eventTimeMs = epochNowMs();
    m_runtimeEventController->publish(std::move(e));
}

JsonObject OrderService::runtimePayloadFromDynamic(const Json& value)
{
    if (value.is_object())
        return value.get_object();
    JsonObject out;
    if (value.is_null())
        out["raw"] = "";
    else if (value.is_string())
        out["raw"] = value.get_string();
    else
        out["raw"] = writeJson(value);
    return out;
}

void OrderService::rememberBlueprintOrderAttribution(const OrderRequest&, const std::optional<OrderResult>&)
{
}

// --- Submission ---

QCoro::Task<OrderResult> OrderService::submitOrderByAccountKey(QString accountKey, OrderRequest request)
{
    std::optional<OrderAccount> account = co_await resolveOrderAccount(accountKey);
    if (!account) {
        co_return OrderResult::fail(QStringLiteral("Account not found: ") + accountKey, request.platform,
                                    QString::fromLatin1(OrderReason::accountNotFound));
    }
    co_return co_await submitOrder(std::move(*account), std::move(request));
}

QCoro::Task<OrderResult> OrderService::submitOrder(OrderAccount account, OrderRequest request)
{
    OrderPlatformAdapter* adapter = adapterOf(account.platform, request.marketType);
    if (!adapter)
        co_return OrderResult::fail(QString(), request.platform, QString::fromLatin1(OrderReason::adapterMissing));
    co_return co_await adapter->submitOrder(std::move(account), std::move(request));
}

// --- Futures position commands ---

QCoro::Task<OrderResult> OrderService::closeFuturesPositionByAccountKey(QString, bool, std::optional<QString>,
                                                                        std::optional<QString>, bool, double, QString,
                                                                        QString, std::optional<QString>, JsonObject)
{
    co_return OrderResult::fail(QString(), QString(), QString::fromLatin1(OrderReason::orderException));
}

void OrderService::markRecentFuturesPositionClose(const QString&, const std::optional<QString>&,
                                                  const std::optional<QString>&, const QString&)
{
}

void OrderService::clearRecentFuturesPositionClose(const QString&, const std::optional<QString>&, const QString&,
                                                   const QString&)
{
}

QCoro::Task<OrderResult> OrderService::updateFuturesPositionTpSlByAccountKey(QString, OrderRow, QString,
                                                                             std::optional<double>, QString,
                                                                             std::optional<double>,
                                                                             std::optional<QString>)
{
    co_return OrderResult::fail(QString(), QString(), QString::fromLatin1(OrderReason::tpslUpdateFailed));
}

QCoro::Task<OrderResult> OrderService::amendOkxFuturesAlgoOrderByAccountKey(QString, std::optional<QString>,
                                                                            std::optional<QString>,
                                                                            std::optional<double>, QString,
                                                                            std::optional<double>)
{
    co_return OrderResult::fail(QString(), QStringLiteral("OKX"), QString::fromLatin1(OrderReason::amendFailed));
}

QCoro::Task<OrderResult> OrderService::updateOkxOpenOrderTpSlByAccountKey(QString, OrderRow, std::optional<double>,
                                                                          QString, std::optional<double>)
{
    co_return OrderResult::fail(QString(), QStringLiteral("OKX"),
                                QString::fromLatin1(OrderReason::okxOpenOrderTpSlAmendFailed));
}

void OrderService::registerPendingFuturesPositionTpSlProtection(const QString&, const OrderRow&,
                                                                std::optional<double>, std::optional<double>)
{
}

QString OrderService::resolveWsFuturesCloseTargetSideFromOrderSide(const QString& orderSide)
{
    const QString side = orderSide.trimmed().toUpper();
    if (side == QLatin1String("SELL"))
        return QStringLiteral("LONG");
    if (side == QLatin1String("BUY"))
        return QStringLiteral("SHORT");
    return {};
}

// --- Optimistic futures position ---

bool OrderService::upsertOptimisticFuturesPositionAfterOpeningOrderIfNeeded(const OrderAccount&, const OrderRequest&)
{
    return false;
}

void OrderService::clearRecentFuturesPositionCloseAfterOpeningOrderIfNeeded(const OrderAccount&, const OrderRequest&)
{
}

bool OrderService::hasPositiveFuturesPositionRows(const OrderRows& rows)
{
    for (const OrderRow& r : rows) {
        const Json* q = r.if_contains("qty");
        if (q && std::abs(toDouble(*q)) > 0)
            return true;
    }
    return false;
}

bool OrderService::isSameFuturesPositionRow(const OrderRow&, const QString&, const QString&, const QString&)
{
    return false;
}

QString OrderService::resolveComparablePositionSide(const QString& positionSide, const QString& side)
{
    const QString ps = positionSide.trimmed().toUpper();
    if (ps == QLatin1String("LONG") || ps == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (ps == QLatin1String("SHORT") || ps == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    const QString s = side.trimmed().toUpper();
    if (s == QLatin1String("BUY") || s == QLatin1String("LONG"))
        return QStringLiteral("LONG");
    if (s == QLatin1String("SELL") || s == QLatin1String("SHORT"))
        return QStringLiteral("SHORT");
    return ps;
}

bool OrderService::isOpeningFuturesOrder(const OrderRequest& request)
{
    if (!request.isFutures() || request.type != OrderTypeKind::market || request.isReduceOnly())
        return false;
    if (const Json* cp = request.extra.if_contains("closePosition"); cp && isTruthyOrderExtraFlag(*cp))
        return false;
    if (const Json* ts = request.extra.if_contains("tradeSide");
        ts && JsonRead::asStr(*ts).trimmed().toUpper() == QLatin1String("CLOSE"))
        return false;
    return true;
}

bool OrderService::isTruthyOrderExtraFlag(const Json& value)
{
    if (value.is_bool())
        return value.get_bool();
    if (value.is_int64())
        return value.get_int64() != 0;
    if (value.is_uint64())
        return value.get_uint64() != 0;
    if (value.is_double())
        return value.get_double() != 0;
    if (value.is_string()) {
        const QString t = fromJsonString(value.get_string()).trimmed().toUpper();
        return t == QLatin1String("TRUE") || t == QLatin1String("1") || t == QLatin1String("YES");
    }
    return false;
}

double OrderService::firstPositiveOrderNumber(const std::vector<Json>& values)
{
    for (const Json& v : values) {
        const std::optional<double> n = parseNumeric(v);
        if (n && std::isfinite(*n) && *n > 0)
            return *n;
    }
    return 0;
}

// --- User socket ingestion ---

void OrderService::ingestUserWsEvent(const QString&, const Json&, bool, const QString&) {}

void OrderService::wsReplaceByAccount(OrderRowList& list, const QString& accountKey, OrderRows rows)
{
    replaceByAccount(list, accountKey, std::move(rows));
}

void OrderService::wsUpsertOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    upsertOrderByAccount(list, accountKey, row);
}

void OrderService::wsRemoveOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    rememberRecentWsRemovedOpenOrder(accountKey, row);
    removeOrderByAccount(list, accountKey, row);
}

void OrderService::wsMarkPositionUpdated(const QString& accountKey)
{
    const QString key = accountKey.trimmed();
    if (!key.isEmpty())
        m_lastWsPositionWriteAtMs[key] = epochNowMs();
}

void OrderService::wsSyncPositionsTpSl(const QString& accountKey, bool preserveExistingWhenMissing)
{
    syncPositionsTpSl(accountKey, preserveExistingWhenMissing);
}

OrderRows OrderService::wsDecorateOrders(const OrderRows& rows, const QString& accountKey,
                                         const QString& accountLabel, const QString& platform) const
{
    return decorateOrders(rows, accountKey, accountLabel, platform);
}

QString OrderService::wsResolveAccountLabel(const QString& accountKey) const
{
    return resolveAccountLabel(accountKey);
}

bool OrderService::wsShouldPreserveRecentOptimisticFuturesPositionOnZero(const QString&, const OrderRow*)
{
    return false;
}

bool OrderService::wsApplyFuturesCloseOrderToPositions(const QString&, const OrderRow&, const QString&)
{
    return false;
}

// --- UserDataOrderSink ---

void OrderService::ingestUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures,
                                     const QString& platform)
{
    Json raw;
    if (std::optional<Json> parsed = isText ? parseJson(frame) : std::nullopt)
        raw = std::move(*parsed);
    else
        raw = boost::json::string(frame.constData(), std::size_t(frame.size()));
    ingestUserWsEvent(accountKey, raw, isFutures, platform);
}

void OrderService::refreshOrdersForAccount(const UserOrderAccount& account, const OrderRefreshRequest& request)
{
    OrderAccount a{account.platform, account.apiKey, account.apiSecret, account.apiPassphrase, account.accountKey};
    OrderRefreshOptions options;
    options.skipPositions = request.skipPositions;
    options.allowEmptyOpenOrders = request.allowEmptyOpenOrders;
    options.bypassGlobalLimiter = request.bypassGlobalLimiter;
    refreshOrdersForAccount(std::move(a), request.includeHistory, request.isFutures, options);
}

QCoro::Task<std::optional<QString>> OrderService::warmupOrderWs(UserOrderAccount account, bool isFutures)
{
    OrderAccount a{account.platform, account.apiKey, account.apiSecret, account.apiPassphrase, account.accountKey};
    co_return co_await warmupOrderWs(std::move(a), isFutures ? OrderMarketType::futures : OrderMarketType::spot);
}

QList<Json> OrderService::spotOpenOrderRows() const
{
    QList<Json> out;
    out.reserve(qsizetype(spotOpenOrders.size()));
    for (const OrderRow& r : spotOpenOrders)
        out.push_back(r);
    return out;
}

// --- Live position valuation ---

void OrderService::updatePositionPrice(const QString&, double) {}

std::optional<double> OrderService::lastKlineClose(const QString& symbol) const
{
    const auto it = m_lastPriceBySymbol.constFind(symbol.trimmed().toUpper());
    if (it == m_lastPriceBySymbol.constEnd())
        return std::nullopt;
    return *it;
}

void OrderService::applyPriceToPosition(OrderRow&, double) const {}

void OrderService::applyEquityMarginRatio(OrderRow&, const QString&) const {}

double OrderService::resolveAccountBalance(const QString&) const
{
    return 0;
}

std::optional<double> OrderService::resolveBalanceAmount(const Json&, const std::optional<QString>&)
{
    return std::nullopt;
}

std::optional<double> OrderService::parseNumeric(const Json& value)
{
    if (value.is_int64())
        return double(value.get_int64());
    if (value.is_uint64())
        return double(value.get_uint64());
    if (value.is_double())
        return value.get_double();
    if (value.is_string()) {
        bool ok = false;
        const double d = fromJsonString(value.get_string()).trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    return std::nullopt;
}

void OrderService::ensurePositionKlineSubscribed(const QString&, const QString&) {}

} // namespace morvi
