#include "common/services/order_service.h"

#include <cmath>
#include <exception>

#include <QRegularExpression>
#include <QStringBuilder>

#include <QDebug>
#include <QMetaObject>

#include "common/services/account/account_key_utils.h"
#include "common/services/binance/binance_trade_lines.h"
#include "common/services/bitget/bitget_trade_lines.h"
#include "common/services/bybit/bybit_trade_lines.h"
#include "common/services/okx/okx_trade_lines.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/fifo_limiter.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/utils/general_utils.h"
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
{
    qRegisterMetaType<OrderServiceRuntimeEvent>();
    // Open orders carry the keys the suppression memories are written under.
    spotOpenOrders.setOpenOrderList(true, &OrderRowRules::resolveOpenOrderLifecycleKeys);
    futuresOpenOrders.setOpenOrderList(false, &OrderRowRules::resolveOpenOrderLifecycleKeys);
    m_outcomes = std::make_unique<OrderOutcomes>(*this);
    m_cancels = std::make_unique<OrderCancels>(*this);
    m_refresh = std::make_unique<OrderRefresh>(*this);
    m_tradeLines = std::make_unique<TradeLineChanges>(*this);
    m_submission = std::make_unique<OrderSubmission>(*this);
    m_tpSlRows = std::make_unique<OrderTpSlRows>(*this);
    registerTradeLineExchanges(*this);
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

QCoro::Task<std::optional<Json>> OrderService::resolveAccountRecordWithCredentials(QString accountKey)
{
    std::optional<Json> record = findAccount(accountKey);
    if (!record)
        co_return std::nullopt;
    if (m_accountSource.withCredentials) {
        std::optional<Json> full = co_await m_accountSource.withCredentials(*record);
        if (full)
            record = std::move(full);
    }
    co_return record;
}

QCoro::Task<std::optional<OrderAccount>> OrderService::resolveOrderAccount(QString accountKey)
{
    std::optional<Json> record = co_await resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return std::nullopt;
    co_return toOrderAccount(*record, accountKey);
}


// --- Shared readers ---

namespace {

OrderResult accountNotFoundResult()
{
    return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), QString(),
                             QString::fromLatin1(OrderReason::accountNotFound));
}

// A TP/SL command that names neither price.
OrderResult missingTpSlResult(const QString& platform, const char* reason)
{
    return OrderResult::fail(lookUpText(QStringLiteral("missing_take_profit_stop_loss_params")), platform,
                             QString::fromLatin1(reason));
}

QString rowText(const JsonObject& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    if (!v || v->is_null())
        return {};
    return JsonRead::asStr(*v);
}

QString firstNonEmptyText(const JsonObject& row, std::initializer_list<std::string_view> keys)
{
    for (std::string_view k : keys) {
        const QString t = rowText(row, k).trimmed();
        if (!t.isEmpty())
            return t.toUpper();
    }
    return {};
}

double rowNumber(const JsonObject& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    return v ? OrderService::toDouble(*v) : 0.0;
}

QString normalizedSymbol(const QString& symbol)
{
    return GeneralUtils::normalizeSymbolPair(symbol.trimmed()).toUpper();
}

QString rowSymbol(const JsonObject& row)
{
    QString s = rowText(row, "symbol");
    if (s.trimmed().isEmpty())
        s = rowText(row, "rawSymbol");
    return normalizedSymbol(s);
}

// The 13 identity keys a payload is searched for.
constexpr std::string_view kIdentityKeys[] = {
    "orderId",      "ordId",        "clientOrderId",          "clOrdId",
    "clientOid",    "orderLinkId",  "algoId",                 "clientAlgoId",
    "algoClOrdId",  "relationClientOrderId", "sourceClientOrderId", "parentClientOrderId",
    "mainClientOrderId",
};

QString mountIdOf(const JsonObject& map)
{
    QString id = rowText(map, "mountId").trimmed();
    if (id.isEmpty())
        id = rowText(map, "blueprintMountId").trimmed();
    if (id.isEmpty()) {
        if (const Json* extra = map.if_contains("extra"); extra && extra->is_object()) {
            id = rowText(extra->get_object(), "mountId").trimmed();
            if (id.isEmpty())
                id = rowText(extra->get_object(), "blueprintMountId").trimmed();
        }
    }
    return id;
}

QString searchMountId(const Json& value, const QHash<QString, QString>& byOrderKey, int depth);

QString searchMountId(const JsonObject& map, const QHash<QString, QString>& byOrderKey, int depth)
{
    if (depth >= 6)
        return {};
    if (QString own = mountIdOf(map); !own.isEmpty())
        return own;
    if (!byOrderKey.isEmpty())
        for (std::string_view key : kIdentityKeys) {
            const QString id = rowText(map, key).trimmed();
            if (id.isEmpty())
                continue;
            const QString mount = byOrderKey.value(id);
            if (!mount.isEmpty())
                return mount;
        }
    for (const auto& kv : map) {
        QString found = searchMountId(kv.value(), byOrderKey, depth + 1);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QString searchMountId(const Json& value, const QHash<QString, QString>& byOrderKey, int depth)
{
    if (depth >= 6)
        return {};
    if (value.is_object())
        return searchMountId(value.get_object(), byOrderKey, depth);
    if (value.is_array()) {
        for (const Json& element : value.get_array()) {
            QString found = searchMountId(element, byOrderKey, depth + 1);
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

} // namespace

// --- Runtime events and strategy attribution ---

void OrderService::emitRuntimeEvent(const QString& accountKey, OrderServiceRuntimeEventKind kind,
                                    OrderMarketType marketType, const JsonObject& payload, const QString& platform)
{
    emitRuntimeEvent(accountKey, kind, marketType, JsonObject(payload), platform);
}

void OrderService::emitRuntimeEvent(const QString& accountKey, OrderServiceRuntimeEventKind kind,
                                    OrderMarketType marketType, JsonObject&& payload, const QString& platform)
{
    OrderServiceRuntimeEvent e;
    e.kind = kind;
    e.platform = platform;
    e.accountKey = accountKey;
    e.marketType = marketType;
    e.payload = std::move(payload);
    // Room for the keys added below, so the object grows at most once (not at all when it has the room).
    const bool addPlatform = !e.payload.contains("platform");
    const bool addAccount = !e.payload.contains("accountKey");
    const bool addMarket = !e.payload.contains("marketType");
    e.payload.reserve(e.payload.size() + addPlatform + addAccount + addMarket);
    if (addPlatform)
        e.payload["platform"] = toStd(platform);
    if (addAccount)
        e.payload["accountKey"] = toStd(accountKey);
    if (addMarket)
        e.payload["marketType"] = toStd(orderEnumName(marketType));
    if (mountIdOf(e.payload).isEmpty()) {
        const QString mount = searchMountId(e.payload, m_blueprintMountIdByOrderKey, 0);
        if (!mount.isEmpty()) {
            e.payload.reserve(e.payload.size() + 2);
            e.payload["mountId"] = toStd(mount);
            JsonObject extra;
            if (const Json* old = e.payload.if_contains("extra"); old && old->is_object())
                extra = old->get_object();
            extra["mountId"] = toStd(mount);
            e.payload["extra"] = std::move(extra);
        }
    }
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

void OrderService::rememberBlueprintOrderAttribution(const OrderRequest& request,
                                                     const std::optional<OrderResult>& result)
{
    QString mount = rowText(request.extra, "mountId").trimmed();
    if (mount.isEmpty())
        mount = rowText(request.extra, "blueprintMountId").trimmed();
    if (mount.isEmpty())
        return;
    QStringList ids;
    ids << request.clientOrderId.value_or(QString());
    if (result) {
        ids << result->requestId.value_or(QString());
        if (result->raw && result->raw->is_object()) {
            const JsonObject& raw = result->raw->get_object();
            auto first = [&raw](std::initializer_list<std::string_view> keys) {
                for (std::string_view k : keys) {
                    const QString t = rowText(raw, k);
                    if (!t.trimmed().isEmpty())
                        return t;
                }
                return QString();
            };
            ids << first({"orderId", "ordId"}) << first({"clientOrderId", "clOrdId", "clientOid"})
                << first({"algoId"}) << first({"clientAlgoId", "algoClOrdId"});
        }
    }
    for (const QString& id : ids) {
        const QString key = id.trimmed();
        if (!key.isEmpty())
            m_blueprintMountIdByOrderKey.insert(key, mount);
    }
}

// --- Submission (order/order_submission.cpp) ---

void OrderService::startRefreshAfterOrderAction(const OrderAccount& account, bool isFutures, bool allowEmptyPositions)
{
    OrderRefreshOptions options;
    options.allowEmptyPositions = allowEmptyPositions;
    options.bypassGlobalLimiter = true;
    // Not awaited: the caller has its result before the lists are refreshed.
    refreshOrdersForAccount(account, isFutures, isFutures, options);
}

QCoro::Task<OrderResult> OrderService::submitOrderByAccountKey(QString accountKey, OrderRequest request)
{
    return m_submission->submitOrderByAccountKey(std::move(accountKey), std::move(request));
}

QCoro::Task<OrderResult> OrderService::submitOrder(OrderAccount account, OrderRequest request)
{
    return m_submission->submitOrder(std::move(account), std::move(request));
}

std::optional<JsonObject> OrderService::resolveFuturesSymbolMeta(const OrderRequest& request) const
{
    return m_submission->resolveFuturesSymbolMeta(request);
}

// --- Futures position commands ---

QCoro::Task<OrderResult> OrderService::closeFuturesPositionByAccountKey(QString accountKey, bool closeAll,
                                                                        std::optional<QString> mode,
                                                                        std::optional<QString> positionSide,
                                                                        bool quantityInContracts, double quantity,
                                                                        QString side, QString symbol,
                                                                        std::optional<QString> clientOrderId,
                                                                        JsonObject extra)
{
    const OrderSide orderSide = side.trimmed().toUpper() == QLatin1String("BUY") ? OrderSide::sell : OrderSide::buy;
    const std::optional<Json> record = findAccount(accountKey);
    const QString platform = record ? JsonRead::str(*record, "platform").trimmed() : QString();
    const QString key = platform.toUpper();
    JsonObject options = extra;
    options["closeAll"] = closeAll;
    if (positionSide && !positionSide->trimmed().isEmpty())
        options["positionSide"] = toStd(*positionSide);
    if (quantityInContracts && key == QLatin1String("OKX"))
        options["okxQuantityInContract"] = true;
    if (quantityInContracts && key == QLatin1String("HTX"))
        options["htxQuantityInContract"] = true;
    if (key == QLatin1String("BITGET"))
        options["bitgetUseClosePositionsApi"] = closeAll;

    OrderRequest request;
    request.platform = platform;
    request.symbol = symbol;
    request.marketType = OrderMarketType::futures;
    request.side = orderSide;
    request.type = OrderTypeKind::market;
    request.quantity = quantity;
    request.quantityUnit = OrderQuantityUnit::base;
    request.reduceOnly = true;
    request.clientOrderId = clientOrderId;
    request.mode = mode;
    request.extra = std::move(options);
    OrderResult result = co_await submitOrderByAccountKey(accountKey, std::move(request));
    if (result.success && closeAll) {
        markRecentFuturesPositionClose(accountKey, positionSide, side, symbol);
        removeClosedFuturesPositionLocally(accountKey, positionSide, side, symbol);
        if (key == QLatin1String("BITGET"))
            removeClosedBitgetPositionTpSlLocally(accountKey, positionSide, side, symbol);
    }
    co_return result;
}

void OrderService::markRecentFuturesPositionClose(const QString& accountKey,
                                                  const std::optional<QString>& positionSide,
                                                  const std::optional<QString>& side, const QString& symbol)
{
    const QString key = resolveRecentFuturesPositionCloseKey(accountKey, positionSide.value_or(QString()),
                                                             side.value_or(QString()), symbol);
    if (key.isEmpty())
        return;
    cleanupExpiredRecentFuturesPositionCloseMarks();
    m_recentFuturesPositionCloseMarks[key] = epochNowMs();
    const QString line = u"[OrderService][futures-close][mark-recent] accountKey=" % accountKey % u" symbol=" % symbol
                         % u" sideKey=" % QStringView(key).mid(key.lastIndexOf(u'|') + 1);
    qDebug("%ls", qUtf16Printable(line));
}

void OrderService::clearRecentFuturesPositionClose(const QString& accountKey,
                                                   const std::optional<QString>& positionSide, const QString& side,
                                                   const QString& symbol)
{
    const QString key =
        resolveRecentFuturesPositionCloseKey(accountKey, positionSide.value_or(QString()), side, symbol);
    if (!key.isEmpty())
        m_recentFuturesPositionCloseMarks.remove(key);
}

bool OrderService::removeClosedFuturesPositionLocally(const QString& accountKey,
                                                      const std::optional<QString>& positionSide,
                                                      const QString& side, const QString& symbol)
{
    const QString key =
        resolveRecentFuturesPositionCloseKey(accountKey, positionSide.value_or(QString()), side, symbol);
    if (key.isEmpty())
        return false;
    std::vector<OrderRowList::RowId> closed;
    const auto held = futuresPositions.accountRows(accountKey);
    for (auto it = held.begin(); it != held.end(); ++it) {
        QString rowSym = rowText(*it, "symbol");
        if (rowSym.isEmpty())
            rowSym = rowText(*it, "rawSymbol");
        if (resolveRecentFuturesPositionCloseKey(accountKey, rowText(*it, "positionSide"), rowText(*it, "side"), rowSym) == key)
            closed.push_back(it.id());
    }
    if (closed.empty())
        return false;
    futuresPositions.remove(accountKey, closed);
    qDebug().noquote() << "[OrderService][futures-close][remove-local] accountKey=" + accountKey + " symbol=" + symbol
                              + " sideKey=" + key.section(u'|', -1);
    return true;
}

int OrderService::removeClosedBitgetPositionTpSlLocally(const QString& accountKey,
                                                        const std::optional<QString>& positionSide,
                                                        const QString& side, const QString& symbol)
{
    const QString s = normalizedSymbol(symbol);
    const QString sideKey = resolveRecentFuturesPositionSideKey(positionSide.value_or(QString()), side);
    if (accountKey.trimmed().isEmpty() || s.isEmpty() || sideKey.isEmpty())
        return 0;
    OrderRows targets;
    for (const OrderRow& row : futuresOpenOrders) {
        if (rowText(row, "accountKey").trimmed() != accountKey.trimmed())
            continue;
        if (normalizePlatformKey(rowText(row, "platform")) != QLatin1String("BITGET") || rowSymbol(row) != s)
            continue;
        if (rowText(row, "strategyType").trimmed().toLower() != QLatin1String("tpsl"))
            continue;
        QString clientId = rowText(row, "clientOrderId");
        if (clientId.trimmed().isEmpty())
            clientId = rowText(row, "clientOid");
        const bool full = rowText(row, "tpslMode").trimmed().toLower() == QLatin1String("full");
        if (!full && !clientId.trimmed().toLower().startsWith(QLatin1String("qvtpsl")))
            continue;
        QString ps = rowText(row, "positionSide");
        if (ps.trimmed().isEmpty())
            ps = rowText(row, "holdSide");
        if (ps.trimmed().isEmpty())
            ps = rowText(row, "posSide");
        QString protective = resolveRecentFuturesPositionSideKey(ps);
        if (protective.isEmpty()) {
            const QString rs = rowText(row, "side").trimmed().toUpper();
            protective = rs == QLatin1String("SELL") ? QStringLiteral("LONG")
                : rs == QLatin1String("BUY")         ? QStringLiteral("SHORT")
                                                     : QString();
        }
        if (protective == sideKey)
            targets.push_back(row);
    }
    for (const OrderRow& row : targets) {
        rememberRecentCanceledTradeLineOverrides(accountKey, true, row);
        clearPendingOrderTpSlCue(accountKey, true, row);
        clearPendingOrderTpSlCue(accountKey, false, row);
        wsRemoveOrderByAccount(futuresOpenOrders, accountKey, row);
    }
    OrderRow position;
    position["symbol"] = toStd(symbol);
    if (positionSide)
        position["positionSide"] = toStd(*positionSide);
    position["side"] = toStd(side);
    for (bool tp : {true, false}) {
        const QString cueKey = resolvePendingPositionTpSlCueKey(accountKey, tp, position);
        if (cueKey.isEmpty())
            continue;
        m_pendingTpSlCuePrice.remove(cueKey);
        m_pendingTpSlCueAtMs.remove(cueKey);
        m_recentProtectedPositionTpSlPrice.remove(cueKey);
        m_recentProtectedPositionTpSlAtMs.remove(cueKey);
    }
    if (targets.empty())
        return 0;
    syncPositionsTpSl(accountKey, false);
    wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    qDebug().noquote() << "[Bitget][close-position][clear-tpsl-local] accountKey=" + accountKey + " symbol=" + s
                              + " positionSide=" + sideKey + " removed=" + QString::number(targets.size());
    return int(targets.size());
}

QCoro::Task<OrderResult> OrderService::updateFuturesPositionTpSlByAccountKey(QString accountKey, OrderRow positionRow,
                                                                             QString positionSide,
                                                                             std::optional<double> stopLossPrice,
                                                                             QString symbol,
                                                                             std::optional<double> takeProfitPrice,
                                                                             std::optional<QString> category)
{
    const std::optional<Json> record = co_await resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return accountNotFoundResult();
    const QString platform = JsonRead::str(*record, "platform").trimmed();
    if (!stopLossPrice && !takeProfitPrice)
        co_return missingTpSlResult(platform, OrderReason::tpslEmpty);
    TradePlatformService& exchange = TradePlatformRouter::getService(platform);
    std::optional<double> tp = takeProfitPrice;
    std::optional<double> sl = stopLossPrice;
    const bool bybit = normalizePlatformKey(platform) == QLatin1String("BYBIT");
    if (bybit) {
        auto firstPositive = [&positionRow](std::initializer_list<std::string_view> keys) -> std::optional<double> {
            for (std::string_view k : keys) {
                if (const Json* v = positionRow.if_contains(k); v && !v->is_null()) {
                    const double d = toDouble(*v);
                    return d > 0 ? std::optional<double>(d) : std::nullopt;
                }
            }
            return std::nullopt;
        };
        if (!tp)
            tp = firstPositive({"takeProfitPrice", "tpOrdPx", "tpTriggerPx"});
        if (!sl)
            sl = firstPositive({"stopLossPrice", "slTriggerPx", "slOrdPx"});
        if (m_positionTpSlOps.checkDirection) {
            if (const std::optional<QString> problem = m_positionTpSlOps.checkDirection(positionRow, tp, sl)) {
                co_return OrderResult::fail(*problem, platform, QString::fromLatin1(OrderReason::tpslDirectionInvalid));
            }
        }
    }
    JsonObject reply;
    if (m_positionTpSlOps.setTradingStop) {
        reply = co_await m_positionTpSlOps.setTradingStop(*record, category, positionSide, &exchange, sl, symbol, tp);
    }
    const bool accepted = !reply.empty() && !(reply.contains("success") && reply.at("success").is_bool()
                                              && !reply.at("success").get_bool());
    if (!accepted) {
        QString message = rowText(reply, "message");
        if (message.isEmpty())
            message = lookUpTextWithParams(QStringLiteral("platform_modify_take_profit_stop_loss_failed"),
                                           {{QStringLiteral("platform"), QStringLiteral("Bybit")}});
        co_return OrderResult::fail(message, platform, QString::fromLatin1(OrderReason::tpslUpdateFailed), Json(reply));
    }
    if (bybit) {
        if (takeProfitPrice && *takeProfitPrice >= 0)
            rememberPendingPositionTpSlCue(accountKey, true, positionRow, *takeProfitPrice);
        if (stopLossPrice && *stopLossPrice >= 0)
            rememberPendingPositionTpSlCue(accountKey, false, positionRow, *stopLossPrice);
        optimisticallyUpdateFuturesPositionTpSl(accountKey, positionRow, stopLossPrice, takeProfitPrice);
    }
    startRefreshAfterOrderAction(toOrderAccount(*record, accountKey), true, true);
    wsScheduleFuturesSnapshotRefresh(accountKey);
    wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    QString requestId = rowText(reply, "requestId");
    if (requestId.isEmpty())
        requestId = QString::fromLatin1(OrderReason::bybitPositionTradingStop);
    co_return OrderResult::ok(platform, Json(reply), requestId);
}

QCoro::Task<OrderResult> OrderService::amendOkxFuturesAlgoOrderByAccountKey(QString accountKey,
                                                                            std::optional<QString> algoId,
                                                                            std::optional<QString> clientAlgoId,
                                                                            std::optional<double> stopLossPrice,
                                                                            QString symbol,
                                                                            std::optional<double> takeProfitPrice)
{
    const std::optional<Json> record = co_await resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return accountNotFoundResult();
    const QString platform = JsonRead::str(*record, "platform").trimmed();
    if (!stopLossPrice && !takeProfitPrice)
        co_return missingTpSlResult(platform, OrderReason::amendEmpty);
    TradePlatformService& exchange = TradePlatformRouter::getService(platform);
    qDebug().noquote() << "[TradeLine][modify-tpsl][okx-amend-algo][request] accountKey=" + accountKey + " symbol="
                              + symbol + " algoId=" + algoId.value_or(QString()) + " clientAlgoId="
                              + clientAlgoId.value_or(QString())
                              + " takeProfitPrice=" + (takeProfitPrice ? QString::number(*takeProfitPrice) : QString())
                              + " stopLossPrice=" + (stopLossPrice ? QString::number(*stopLossPrice) : QString())
                              + " triggerPriceType=last";
    JsonObject reply;
    if (m_positionTpSlOps.amendOkxAlgo)
        reply = co_await m_positionTpSlOps.amendOkxAlgo(*record, algoId, clientAlgoId, &exchange, stopLossPrice, symbol,
                                                        takeProfitPrice);
    qDebug().noquote() << "[TradeLine][modify-tpsl][okx-amend-algo][response] accountKey=" + accountKey + " symbol="
                              + symbol + " resp=" + fromStd(writeJson(Json(reply)));
    const bool accepted = !reply.empty() && !(reply.contains("success") && reply.at("success").is_bool()
                                              && !reply.at("success").get_bool());
    if (!accepted) {
        QString message = rowText(reply, "message");
        if (message.isEmpty())
            message = lookUpTextWithParams(QStringLiteral("platform_modify_take_profit_stop_loss_failed"),
                                           {{QStringLiteral("platform"), QStringLiteral("OKX")}});
        co_return OrderResult::fail(message, platform, QString::fromLatin1(OrderReason::amendFailed), Json(reply));
    }
    startRefreshAfterOrderAction(toOrderAccount(*record, accountKey), true, true);
    wsScheduleFuturesOpenOrdersRefresh(accountKey);
    QString id = rowText(reply, "algoId");
    if (id.isEmpty())
        id = rowText(reply, "algoClOrdId");
    co_return OrderResult::ok(platform, Json(reply), id);
}

QCoro::Task<OrderResult> OrderService::updateOkxOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                          std::optional<double> stopLossPrice,
                                                                          QString symbol,
                                                                          std::optional<double> takeProfitPrice)
{
    const std::optional<Json> record = co_await resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return accountNotFoundResult();
    const QString platform = JsonRead::str(*record, "platform").trimmed();
    if (!stopLossPrice && !takeProfitPrice)
        co_return missingTpSlResult(platform, OrderReason::amendEmpty);
    auto firstText = [&row](std::initializer_list<std::string_view> keys) {
        for (std::string_view k : keys) {
            const QString t = rowText(row, k).trimmed();
            if (!t.isEmpty())
                return t;
        }
        return QString();
    };
    const QString orderId = firstText({"orderId", "ordId"});
    const QString clientOrderId = firstText({"clientOrderId", "clOrdId"});
    const QString algoId = firstText({"algoId"});
    const QString clientAlgoId = firstText({"clientAlgoId", "algoClOrdId"});
    const bool normal = (!orderId.isEmpty() && orderId != algoId) || (!clientOrderId.isEmpty() && clientOrderId != clientAlgoId);
    const bool algo = !algoId.isEmpty() || !clientAlgoId.isEmpty();
    if (!normal && !algo) {
        co_return OrderResult::fail(lookUpText(QStringLiteral("missing_order_identifier")), platform,
                                    QString::fromLatin1(OrderReason::okxOpenOrderTpSlMissingIdentity), Json(row));
    }
    // A trigger order is placed again with its new TP/SL.
    if (isOkxFuturesTriggerOrder(row))
        co_return co_await replaceOkxFuturesTriggerOrderWithTpSlByAccountKey(*record, accountKey, row, stopLossPrice,
                                                                             symbol, takeProfitPrice);
    // Without the OKX exchange service the amend cannot be routed.
    JsonObject reply;
    if (m_positionTpSlOps.amendOkxOpenOrder)
        reply = co_await m_positionTpSlOps.amendOkxOpenOrder(*record, row, stopLossPrice, symbol, takeProfitPrice);
    const bool accepted = !reply.empty() && !(reply.contains("success") && reply.at("success").is_bool()
                                              && !reply.at("success").get_bool());
    if (!accepted) {
        QString message = rowText(reply, "message");
        if (message.isEmpty())
            message = lookUpTextWithParams(QStringLiteral("platform_modify_take_profit_stop_loss_failed"),
                                           {{QStringLiteral("platform"), QStringLiteral("OKX")}});
        co_return OrderResult::fail(message, platform, QString::fromLatin1(OrderReason::okxOpenOrderTpSlAmendFailed),
                                    Json(reply));
    }
    if (takeProfitPrice)
        rememberPendingOrderTpSlCue(accountKey, true, row, *takeProfitPrice);
    if (stopLossPrice)
        rememberPendingOrderTpSlCue(accountKey, false, row, *stopLossPrice);
    optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, row, stopLossPrice, takeProfitPrice);
    syncPositionsTpSl(accountKey, true);
    wsScheduleFuturesOpenOrdersRefresh(accountKey);
    QString id = rowText(reply, "requestId");
    if (id.isEmpty())
        id = rowText(reply, "orderId");
    if (id.isEmpty())
        id = rowText(reply, "algoId");
    if (id.isEmpty())
        id = QString::fromLatin1(OrderReason::okxOpenOrderTpSlAmend);
    co_return OrderResult::ok(platform, Json(reply), id);
}

void OrderService::registerPendingFuturesPositionTpSlProtection(const QString& accountKey, const OrderRow& positionRow,
                                                                std::optional<double> stopLossPrice,
                                                                std::optional<double> takeProfitPrice)
{
    if (accountKey.trimmed().isEmpty() || (!stopLossPrice && !takeProfitPrice))
        return;
    if (takeProfitPrice && *takeProfitPrice >= 0)
        rememberPendingPositionTpSlCue(accountKey, true, positionRow, *takeProfitPrice);
    if (stopLossPrice && *stopLossPrice >= 0)
        rememberPendingPositionTpSlCue(accountKey, false, positionRow, *stopLossPrice);
    optimisticallyUpdateFuturesPositionTpSl(accountKey, positionRow, stopLossPrice, takeProfitPrice);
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

// --- Optimistic futures position after an opening order ---

bool OrderService::isSameFuturesPositionRow(const OrderRow& row, const QString& positionSide, const QString& side,
                                            const QString& symbol)
{
    if (rowSymbol(row) != normalizedSymbol(symbol))
        return false;
    return resolveComparablePositionSide(rowText(row, "positionSide"), rowText(row, "side"))
        == resolveComparablePositionSide(positionSide, side);
}

void OrderService::clearRecentFuturesPositionCloseAfterOpeningOrderIfNeeded(const OrderAccount& account,
                                                                            const OrderRequest& request)
{
    if (!isOpeningFuturesOrder(request) || account.accountKey.trimmed().isEmpty())
        return;
    std::optional<QString> positionSide;
    if (const Json* ps = request.extra.if_contains("positionSide"); ps && !ps->is_null())
        positionSide = JsonRead::asStr(*ps);
    clearRecentFuturesPositionClose(account.accountKey, positionSide, orderSideWire(request.side), request.symbol);
}

bool OrderService::upsertOptimisticFuturesPositionAfterOpeningOrderIfNeeded(const OrderAccount& account,
                                                                            const OrderRequest& request,
                                                                            qint64 sentAtMs)
{
    if (!isOpeningFuturesOrder(request))
        return false;
    const QString k = normalizePlatformKey(account.platform);
    // Bybit's own order events correct its positions (they may already hold this fill).
    if (k == QLatin1String("BITGET") || k == QLatin1String("BYBIT"))
        return false;
    const QString accountKey = account.accountKey.trimmed();
    const QString symbol = request.symbol.trimmed().toUpper();
    if (accountKey.isEmpty() || symbol.isEmpty())
        return false;
    // The exchange reported the account's positions after the order left: they hold its fill, and an
    // estimate on top would count it twice.
    if (sentAtMs > 0 && m_lastExchangePositionWriteAtMs.value(accountKey, 0) >= sentAtMs) {
        qDebug().noquote() << "[OrderService][futures-position][optimistic-skip-reported] accountKey=" + accountKey
                                  + " symbol=" + symbol;
        return false;
    }
    const QString sideText = orderSideWire(request.side);
    QString positionSide = rowText(request.extra, "positionSide").trimmed().toUpper();
    if (positionSide.isEmpty())
        positionSide = k == QLatin1String("BINANCE") ? QStringLiteral("BOTH")
            : request.side == OrderSide::buy         ? QStringLiteral("LONG")
                                                     : QStringLiteral("SHORT");
    const double q = std::abs(request.quantity);
    if (!std::isfinite(q) || !(q > 0))
        return false;

    OrderRows rows = currentAccountOrders(futuresPositions, accountKey);
    int target = -1;
    bool sameSymbol = false;
    for (int i = 0; i < int(rows.size()); ++i) {
        if (isSameFuturesPositionRow(rows[std::size_t(i)], positionSide, sideText, symbol)) {
            target = i;
            break;
        }
        if (rowSymbol(rows[std::size_t(i)]) == normalizedSymbol(symbol))
            sameSymbol = true;
    }
    if (target < 0 && sameSymbol)
        return false;

    const std::optional<double> lastClose = lastKlineClose(symbol);
    std::vector<Json> priceCandidates;
    for (const std::optional<double>& p : {request.referencePrice, request.price, request.triggerPrice, lastClose})
        priceCandidates.push_back(p ? Json(*p) : Json());
    const double orderPrice = firstPositiveOrderNumber(priceCandidates);
    double currentPrice = lastClose && *lastClose > 0 ? *lastClose : orderPrice;
    auto extraValue = [&request](const char* key) {
        const Json* v = request.extra.if_contains(key);
        return v ? *v : Json();
    };
    const double leverageValue = firstPositiveOrderNumber({extraValue("leverage"), extraValue("lever"),
                                                           extraValue("runtimeLeverage"), extraValue("mountLeverage"),
                                                           extraValue("contextLeverage"), Json(1)});
    const double tp = firstPositiveOrderNumber(
        {extraValue("tp_trigger_price"), extraValue("tpTriggerPrice"), extraValue("takeProfitPrice")});
    const double sl = firstPositiveOrderNumber(
        {extraValue("sl_trigger_price"), extraValue("slTriggerPrice"), extraValue("stopLossPrice")});

    OrderRow row = target >= 0 ? rows[std::size_t(target)] : OrderRow();
    const double q0 = std::abs(rowNumber(row, "qty"));
    const double a0 = rowNumber(row, "openAvgPrice");
    double entry = a0;
    if (q0 > 0 && a0 > 0 && orderPrice > 0)
        entry = (a0 * q0 + q * orderPrice) / (q0 + q);
    else if (orderPrice > 0)
        entry = orderPrice;
    if (!(currentPrice > 0))
        currentPrice = entry > 0 ? entry : orderPrice;
    const double newQty = q0 + q;
    const qint64 now = epochNowMs();

    row["symbol"] = toStd(symbol);
    row["side"] = toStd(sideText);
    row["positionSide"] = toStd(positionSide);
    row["qty"] = newQty;
    if (entry > 0)
        row["openAvgPrice"] = entry;
    if (currentPrice > 0)
        row["currentPrice"] = currentPrice;
    const double notional = currentPrice * newQty;
    if (notional > 0)
        row["notional"] = notional;
    const double margin = notional / leverageValue;
    if (margin > 0)
        row["margin"] = margin;
    row["leverage"] = std::max(1.0, leverageValue);
    for (const char* key : {"unrealizedPnl", "pnlRatio", "marginRatio"})
        row[key] = rowNumber(row, key);
    QString marginType;
    for (const Json& candidate : {extraValue("marginType"), extraValue("marginMode"), extraValue("tdMode"),
                                  row.contains("marginType") ? row.at("marginType") : Json()}) {
        const QString t = JsonRead::asStr(candidate).trimmed().toUpper();
        if (t == QLatin1String("CROSS") || t == QLatin1String("CROSSED")) {
            marginType = QStringLiteral("CROSS");
            break;
        }
        if (t == QLatin1String("ISOLATED")) {
            marginType = QStringLiteral("ISOLATED");
            break;
        }
    }
    if (!marginType.isEmpty())
        row["marginType"] = toStd(marginType);
    const bool wasPerpetual = row.contains("isPerpetual") && row.at("isPerpetual").is_bool()
        && row.at("isPerpetual").get_bool();
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol) || wasPerpetual;
    if (tp > 0)
        row["takeProfitPrice"] = tp;
    if (sl > 0)
        row["stopLossPrice"] = sl;
    if (!(rowNumber(row, "openTime") > 0))
        row["openTime"] = now;
    row["time"] = now;
    row["__optimisticPosition"] = true;
    row["__optimisticPositionAt"] = now;

    ensurePositionKlineSubscribed(account.platform, symbol);
    if (currentPrice > 0)
        applyPriceToPosition(row, currentPrice);
    applyEquityMarginRatio(row, accountKey);

    if (target >= 0)
        rows[std::size_t(target)] = row;
    else
        rows.push_back(row);
    m_writingOptimisticPosition = true;
    wsReplaceByAccount(futuresPositions, accountKey,
                       decorateOrders(rows, accountKey, resolveAccountLabel(accountKey), account.platform));
    m_writingOptimisticPosition = false;
    qDebug().noquote() << "[OrderService][futures-position][optimistic-open] platform=" + k + " accountKey="
                              + accountKey + " symbol=" + symbol + " side=" + sideText + " positionSide="
                              + positionSide + " qty=" + QString::number(newQty) + " avg="
                              + (row.contains("openAvgPrice") ? QString::number(rowNumber(row, "openAvgPrice"))
                                                              : QString());
    return true;
}

bool OrderService::hasPositiveFuturesPositionRows(const OrderRows& rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const OrderRow& r) { return std::abs(rowNumber(r, "qty")) > 0; });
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
        if (v.is_null() || v.is_bool() || v.is_object() || v.is_array())
            continue;
        std::optional<double> n;
        if (v.is_number()) {
            n = v.to_number<double>();
        } else {
            const std::optional<double> d = numberFromText(view(v.get_string()));
            if (d)
                n = *d;
        }
        if (n && std::isfinite(*n) && *n > 0)
            return *n;
    }
    return 0;
}

// --- User socket ingestion ---

void OrderService::ingestUserWsEvent(const QString& accountKey, const Json& raw, bool isFutures,
                                     const QString& platform)
{
    try {
        TradePlatformService& exchange = TradePlatformRouter::getService(platform);
        QByteArray frame;
        if (raw.is_string())
            frame = QByteArray(raw.get_string().data(), qsizetype(raw.get_string().size()));
        else
            frame = writeJsonBytes(raw);
        exchange.handleUserWsEvent(accountKey, frame, true, isFutures);
        emitRuntimeEvent(accountKey, OrderServiceRuntimeEventKind::rawUserWs,
                         isFutures ? OrderMarketType::futures : OrderMarketType::spot, runtimePayloadFromDynamic(raw),
                         platform);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[OrderService] 处理用户 WS 事件失败: " + QString::fromUtf8(e.what()) + u'\n';
    }
}

void OrderService::ingestUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures,
                                     const QString& platform)
{
    try {
        TradePlatformService& exchange = TradePlatformRouter::getService(platform);
        exchange.handleUserWsEvent(accountKey, frame, isText, isFutures);
        Json raw;
        if (std::optional<Json> parsed = isText ? parseJson(frame) : std::nullopt) {
            raw = std::move(*parsed);
        } else {
            if (isText)
                m_wsOrderEvents.noteUnreadableFrame(accountKey, platform, frame);
            raw = boost::json::string(frame.constData(), std::size_t(frame.size()));
        }
        emitRuntimeEvent(accountKey, OrderServiceRuntimeEventKind::rawUserWs,
                         isFutures ? OrderMarketType::futures : OrderMarketType::spot, runtimePayloadFromDynamic(raw),
                         platform);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[OrderService] 处理用户 WS 事件失败: " + QString::fromUtf8(e.what()) + u'\n';
    }
}

void OrderService::wsReplaceByAccount(OrderRowList& list, const QString& accountKey, OrderRows rows)
{
    if (&list == &futuresPositions && !accountKey.trimmed().isEmpty()) {
        const qint64 now = epochNowMs();
        if (shouldSkipTransientEmptyFuturesPositionWrite(accountKey, QStringLiteral("WS"), rows, now)) {
            m_lastWsPositionWriteAtMs[accountKey] = now;
            return;
        }
        m_lastWsPositionWriteAtMs[accountKey] = now;
        if (!m_writingOptimisticPosition)
            m_lastExchangePositionWriteAtMs[accountKey] = now;
        if (hasPositiveFuturesPositionRows(rows))
            m_recentOptimisticPositionAtMs[accountKey] = now;
    }
    // The list takes copies; the rows as handed in are moved into their events below.
    replaceByAccount(list, accountKey, OrderRows(rows));
    std::optional<OrderServiceRuntimeEventKind> kind;
    OrderMarketType market = OrderMarketType::futures;
    if (&list == &futuresPositions) {
        kind = OrderServiceRuntimeEventKind::positionUpdate;
    } else if (&list == &futuresOpenOrders || &list == &futuresOrderHistory) {
        kind = OrderServiceRuntimeEventKind::orderSnapshot;
    } else if (&list == &spotOpenOrders || &list == &spotOrderHistory) {
        kind = OrderServiceRuntimeEventKind::orderSnapshot;
        market = OrderMarketType::spot;
    } else if (&list == &spotTradeHistory) {
        kind = OrderServiceRuntimeEventKind::tradeUpdate;
        market = OrderMarketType::spot;
    }
    if (!kind)
        return;
    for (OrderRow& row : rows) {
        const QString platform = rowText(row, "platform");
        emitRuntimeEvent(accountKey, *kind, market, std::move(row), platform);
    }
}

void OrderService::wsUpsertOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    if (&list == &futuresOpenOrders || &list == &spotOpenOrders)
        m_lastWsOrderWriteAtMs[accountKey] = epochNowMs();
    upsertOrderByAccount(list, accountKey, row);
}

void OrderService::wsUpsertOrderByAccount(OrderRowList& list, const QString& accountKey, OrderRow&& row)
{
    if (&list == &futuresOpenOrders || &list == &spotOpenOrders)
        m_lastWsOrderWriteAtMs[accountKey] = epochNowMs();
    upsertOrderByAccount(list, accountKey, std::move(row));
}

void OrderService::wsRemoveOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    if (&list == &futuresOpenOrders || &list == &spotOpenOrders) {
        m_lastWsOrderWriteAtMs[accountKey] = epochNowMs();
        rememberRecentWsRemovedOpenOrder(accountKey, row);
    }
    removeOrderByAccount(list, accountKey, row);
}

void OrderService::wsMarkPositionUpdated(const QString& accountKey)
{
    if (!accountKey.isEmpty()) {
        m_lastWsPositionWriteAtMs[accountKey] = epochNowMs();
        m_lastExchangePositionWriteAtMs[accountKey] = m_lastWsPositionWriteAtMs[accountKey];
    }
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

bool OrderService::wsShouldPreserveRecentOptimisticFuturesPositionOnZero(const QString& accountKey,
                                                                         const OrderRow* held)
{
    if (!held)
        return false;
    if (!(std::abs(rowNumber(*held, "qty")) > 0))
        return false;
    if (shouldSuppressRecentClosedFuturesPosition(accountKey, *held))
        return false;
    const qint64 now = epochNowMs();
    const qint64 lastNonEmpty = m_recentOptimisticPositionAtMs.value(accountKey, 0);
    if (lastNonEmpty > 0 && now - lastNonEmpty < kSocketConfirmedPositionWindowMs)
        return true;
    const Json* flag = held->if_contains("__optimisticPosition");
    if (flag && flag->is_bool() && flag->get_bool()) {
        qint64 at = 0;
        if (const Json* v = held->if_contains("__optimisticPositionAt"))
            at = parseTimeToInt(*v);
        if (!(at > 0))
            at = resolveTimeValue(*held);
        if (at > 0 && now - at < kOptimisticRowWindowMs)
            return true;
    }
    return false;
}

namespace {

QString normalizeWsFuturesOrderStatus(const QString& status)
{
    static const QRegularExpression runs(QStringLiteral("[\\s\\-]+"));
    return status.trimmed().toUpper().replace(runs, QStringLiteral("_"));
}

bool isWsFuturesTerminalFilledStatus(const QString& normalized)
{
    const QString s = QString(normalized).remove(u'_');
    return s == QLatin1String("FILLED") || s == QLatin1String("FULLYFILLED") || s == QLatin1String("FULLFILLED")
        || s == QLatin1String("DONE");
}

bool isWsFuturesPartiallyFilledStatus(const QString& normalized)
{
    const QString s = QString(normalized).remove(u'_');
    return s == QLatin1String("PARTIALLYFILLED") || s == QLatin1String("PARTFILLED")
        || s == QLatin1String("PARTIALFILL") || s == QLatin1String("PARTIALFILLED");
}

QString normalizeWsFuturesTargetPositionSide(const QString& side)
{
    return OrderRowRules::resolveLongShort(side);
}

QString normalizeWsFuturesPositionSide(const OrderRow& row)
{
    QString side = rowText(row, "positionSide");
    if (side.trimmed().isEmpty())
        side = rowText(row, "side");
    return normalizeWsFuturesTargetPositionSide(OrderService::resolveComparablePositionSide(side, QString()));
}

bool isWsFuturesOppositeCloseAction(const QString& orderSide, const QString& positionSide)
{
    return (orderSide == QLatin1String("SELL") && positionSide == QLatin1String("LONG"))
        || (orderSide == QLatin1String("BUY") && positionSide == QLatin1String("SHORT"));
}

} // namespace

void OrderService::cleanupWsAppliedFuturesCloseOrderQtyMarks(qint64 now)
{
    for (auto it = m_wsAppliedCloseOrderQtyAtMs.begin(); it != m_wsAppliedCloseOrderQtyAtMs.end();) {
        if (now - it.value() > kAppliedCloseQtyWindowMs) {
            m_wsAppliedCloseOrderQty.remove(it.key());
            it = m_wsAppliedCloseOrderQtyAtMs.erase(it);
        } else {
            ++it;
        }
    }
}

bool OrderService::wsApplyFuturesCloseOrderToPositions(const QString& accountKeyIn, const OrderRow& order,
                                                       const QString& platform)
{
    const QString accountKey = accountKeyIn.trimmed();
    const QString symbol = rowSymbol(order);
    if (accountKey.isEmpty() || symbol.isEmpty())
        return false;
    OrderRows positions = currentAccountOrders(futuresPositions, accountKey);
    if (positions.empty())
        return false;
    const QString status = normalizeWsFuturesOrderStatus(rowText(order, "status"));
    const bool terminal = isWsFuturesTerminalFilledStatus(status);
    const bool filledStatus = terminal || isWsFuturesPartiallyFilledStatus(status);
    std::vector<Json> fillCandidates;
    for (const char* key : {"filledQty", "executedQty", "baseExecutedQty", "actualQty", "fillSz", "accFillSz",
                            "cumExecQty", "cumQty"})
        fillCandidates.push_back(order.contains(key) ? order.at(key) : Json());
    if (filledStatus)
        for (const char* key : {"baseQty", "qty"})
            fillCandidates.push_back(order.contains(key) ? order.at(key) : Json());
    const double filled = firstPositiveOrderNumber(fillCandidates);
    const bool closePosition = order.contains("closePosition") && isTruthyOrderExtraFlag(order.at("closePosition"));
    const bool reduceOnly = order.contains("reduceOnly") && isTruthyOrderExtraFlag(order.at("reduceOnly"));
    const QString tradeSide = firstNonEmptyText(order, {"tradeSide", "offset", "execType"});
    const QString orderSide = firstNonEmptyText(order, {"side", "closeSide", "S"});
    if (!filledStatus && !(filled > 0))
        return false;
    if (!(filled > 0) && !closePosition)
        return false;
    bool isClose = reduceOnly || closePosition || tradeSide == QLatin1String("CLOSE")
        || tradeSide == QLatin1String("CLOSE_LONG") || tradeSide == QLatin1String("CLOSE_SHORT");
    QString explicitSource = rowText(order, "positionSide");
    if (explicitSource.trimmed().isEmpty())
        explicitSource = rowText(order, "holdSide");
    const QString explicitSide =
        normalizeWsFuturesTargetPositionSide(resolveComparablePositionSide(explicitSource, QString()));
    const QString targetSide =
        explicitSide.isEmpty() ? resolveWsFuturesCloseTargetSideFromOrderSide(orderSide) : explicitSide;
    std::vector<int> matches;
    for (int i = 0; i < int(positions.size()); ++i)
        if (rowSymbol(positions[std::size_t(i)]) == symbol)
            matches.push_back(i);
    if (matches.empty())
        return false;
    int chosen = -1;
    if (!targetSide.isEmpty()) {
        for (int i : matches) {
            if (normalizeWsFuturesPositionSide(positions[std::size_t(i)]) == targetSide) {
                chosen = i;
                break;
            }
        }
    }
    if (chosen < 0 && isClose && matches.size() == 1)
        chosen = matches.front();
    if (!isClose) {
        if (chosen >= 0
            && isWsFuturesOppositeCloseAction(orderSide, normalizeWsFuturesPositionSide(positions[std::size_t(chosen)]))
            && (!explicitSide.isEmpty() || matches.size() == 1)) {
            isClose = true;
        } else if (matches.size() == 1
                   && isWsFuturesOppositeCloseAction(orderSide,
                                                     normalizeWsFuturesPositionSide(positions[std::size_t(matches[0])]))) {
            chosen = matches.front();
            isClose = true;
        }
    }
    if (!isClose || chosen < 0)
        return false;

    QString applyId = firstNonEmptyText(order, {"orderId", "ordId", "algoId", "clientOrderId", "clOrdId",
                                                "clientAlgoId", "clientOid"});
    const QString applyKey = applyId.isEmpty()
        ? QString()
        : QStringList{accountKey, normalizePlatformKey(platform), symbol, applyId}.join(u'|');
    const double applied = applyKey.isEmpty() ? 0 : m_wsAppliedCloseOrderQty.value(applyKey, 0);
    double closeQty = filled > 0 ? std::max(filled - applied, 0.0) : 0;
    if (filled > 0 && !(closeQty > 1e-10))
        return false;
    OrderRow& row = positions[std::size_t(chosen)];
    const double beforeQty = std::abs(rowNumber(row, "qty"));
    if (!(beforeQty > 0))
        return false;
    if (!(closeQty > 0) && closePosition && terminal)
        closeQty = beforeQty;
    if (!(closeQty > 0))
        return false;
    const bool full = (closePosition && terminal) || beforeQty <= closeQty + 1e-8;
    const qint64 now = epochNowMs();
    double afterQty = 0;
    if (full) {
        markRecentFuturesPositionClose(accountKey, rowText(row, "positionSide"), rowText(row, "side"), symbol);
        positions.erase(positions.begin() + chosen);
    } else {
        const double remaining = std::max(beforeQty - closeQty, 0.0);
        const double ratio = remaining / beforeQty;
        OrderRow copy = row;
        copy["qty"] = remaining;
        copy["time"] = now;
        for (const char* key : {"notional", "margin", "marginBalance", "maintMargin", "initialMargin", "unrealizedPnl"}) {
            const Json* v = copy.if_contains(key);
            if (!v)
                continue;
            const double d = toDouble(*v);
            if (d != 0)
                copy[key] = d * ratio;
        }
        row = std::move(copy);
        afterQty = remaining;
    }
    if (!applyKey.isEmpty() && filled > 0) {
        cleanupWsAppliedFuturesCloseOrderQtyMarks(now);
        m_wsAppliedCloseOrderQty[applyKey] = filled;
        m_wsAppliedCloseOrderQtyAtMs[applyKey] = now;
    }
    wsReplaceByAccount(futuresPositions, accountKey,
                       decorateOrders(positions, accountKey, resolveAccountLabel(accountKey), platform));
    syncPositionsTpSl(accountKey, true);
    qDebug().noquote() << "[OrderService][WS][position][optimistic-close] platform=" + platform + " accountKey="
                              + accountKey + " symbol=" + symbol + " orderSide=" + orderSide + " targetSide="
                              + targetSide + " closeQty=" + QString::number(closeQty) + " beforeQty="
                              + QString::number(beforeQty) + " afterQty=" + QString::number(afterQty);
    return true;
}

// --- UserDataOrderSink ---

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

void OrderService::updatePositionPrice(const QString& symbolIn, double price)
{
    const QString symbol = symbolIn.toUpper();
    if (symbol.trimmed().isEmpty() || !(price > 0))
        return;
    m_lastPriceBySymbol[symbol] = price;
    m_lastPriceAtMsBySymbol[symbol] = epochNowMs();
    auto priced = [&symbol](const OrderRow& row) {
        return normalizePlatformKey(rowText(row, "platform")) != QLatin1String("HTX")
            && rowText(row, "symbol").toUpper() == symbol;
    };
    // Rows of other symbols are neither copied nor announced.
    futuresPositions.updateRows(priced, [&](OrderRow& row) {
        applyPriceToPosition(row, price);
        applyEquityMarginRatio(row, rowText(row, "accountKey"));
    });
}

std::optional<double> OrderService::lastKlineClose(const QString& symbol) const
{
    if (WebSocketStreamService* hub = tryFind<WebSocketStreamService>()) {
        if (std::optional<double> close = hub->getLastKlineClose(symbol))
            return close;
    }
    const auto it = m_lastPriceBySymbol.constFind(symbol.trimmed().toUpper());
    if (it == m_lastPriceBySymbol.constEnd())
        return std::nullopt;
    return *it;
}

void OrderService::applyPriceToPosition(OrderRow& row, double price) const
{
    // An inverse (coin-margined) contract: its face value in USD is fixed and its profit is in the coin.
    if (const double face = rowNumber(row, "inverseFaceValue"); face > 0 && price > 0) {
        const double open = rowNumber(row, "openAvgPrice");
        row["currentPrice"] = price;
        row["notional"] = face;
        if (rowNumber(row, "contractQuoteValue") > 0)
            row["baseQty"] = face / price;
        if (!(open > 0))
            return;
        const double sign = rowText(row, "side").toUpper() == QLatin1String("SELL") ? -1.0 : 1.0;
        const double pnl = sign * face * (1 / open - 1 / price);
        row["unrealizedPnl"] = pnl;
        const double margin = rowNumber(row, "margin");
        const double base = margin > 0 ? margin : face / open / std::max(1.0, rowNumber(row, "leverage"));
        row["pnlRatio"] = base > 0 ? pnl / base * 100 : 0.0;
        return;
    }
    // A size in contracts is priced by its base quantity.
    double qty = rowNumber(row, "qty");
    if (rowText(row, "qtyUnit").trimmed().toLower() == QLatin1String("contract") && qty > 0) {
        const double perContract = rowNumber(row, "contractValue");
        if (perContract > 0) {
            qty *= perContract;
            row["baseQty"] = qty;
        } else if (rowNumber(row, "baseQty") > 0) {
            qty = rowNumber(row, "baseQty");
        } else {
            // Contracts of an unknown size: no figure is made from them.
            row["currentPrice"] = price;
            return;
        }
    }
    const double open = rowNumber(row, "openAvgPrice");
    if (!(qty > 0)) {
        row["currentPrice"] = price;
        row["notional"] = 0.0;
        return;
    }
    if (!(open > 0)) {
        // Without its open price the profit is not known: the exchange's own figure stays.
        row["currentPrice"] = price;
        row["notional"] = qty * price;
        return;
    }
    const double sign = rowText(row, "side").toUpper() == QLatin1String("SELL") ? -1.0 : 1.0;
    const double pnl = (price - open) * qty * sign;
    row["currentPrice"] = price;
    row["unrealizedPnl"] = pnl;
    row["notional"] = qty * price;
    double base = open > 0 ? open * qty : 0;
    const double margin = rowNumber(row, "margin");
    if (margin > 0)
        base = margin;
    row["pnlRatio"] = base > 0 ? pnl / base * 100 : 0.0;
}

void OrderService::applyEquityMarginRatio(OrderRow& row, const QString& accountKey) const
{
    const double balance = resolveAccountBalance(accountKey);
    if (!(balance > 0))
        return;
    double used = rowNumber(row, "maintMargin");
    if (!(used > 0))
        used = rowNumber(row, "margin");
    if (!(used > 0))
        return;
    const double equity = balance + rowNumber(row, "unrealizedPnl");
    if (!(equity > 0))
        return;
    row["marginRatio"] = used / equity;
}

double OrderService::resolveAccountBalance(const QString& accountKey) const
{
    if (accountKey.trimmed().isEmpty())
        return 0;
    std::optional<Json> balance;
    if (m_balanceSource)
        balance = m_balanceSource(accountKey);
    if (!balance) {
        const std::optional<Json> record = findAccount(accountKey);
        if (!record)
            return 0;
        if (const Json* b = JsonRead::find(*record, "balance"))
            balance = *b;
    }
    if (!balance)
        return 0;
    const std::optional<double> preferred = resolveBalanceAmount(*balance, QStringLiteral("USDT"));
    if (preferred && *preferred > 0)
        return *preferred;
    return resolveBalanceAmount(*balance).value_or(0);
}

std::optional<double> OrderService::resolveBalanceAmount(const Json& balance,
                                                         const std::optional<QString>& preferredAsset)
{
    if (balance.is_null())
        return std::nullopt;
    if (balance.is_number() || balance.is_string())
        return parseNumeric(balance);
    auto amountOf = [](const JsonObject& map, std::initializer_list<std::string_view> keys) {
        for (std::string_view k : keys) {
            if (const Json* v = map.if_contains(k))
                if (std::optional<double> d = parseNumeric(*v))
                    return *d;
        }
        return 0.0;
    };
    if (balance.is_object()) {
        const double amount = amountOf(balance.get_object(), {"amount", "balance"});
        return amount > 0 ? std::optional<double>(amount) : std::nullopt;
    }
    if (balance.is_array()) {
        std::optional<double> first;
        for (const Json& element : balance.get_array()) {
            if (!element.is_object())
                continue;
            const JsonObject& map = element.get_object();
            QString asset = rowText(map, "asset");
            if (asset.isEmpty())
                asset = rowText(map, "symbol");
            if (asset.isEmpty())
                asset = rowText(map, "currency");
            const double amount = amountOf(map, {"amount", "balance", "total"});
            if (!(amount > 0))
                continue;
            if (preferredAsset && asset.toUpper() == preferredAsset->toUpper())
                return amount;
            if (!first)
                first = amount;
        }
        return first;
    }
    return std::nullopt;
}

std::optional<double> OrderService::parseNumeric(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_int64())
        return double(value.get_int64());
    if (value.is_uint64())
        return double(value.get_uint64());
    if (value.is_double())
        return value.get_double();
    const QString text = JsonRead::asStr(value).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    static const QRegularExpression run(QStringLiteral("[+-]?\\d*\\.?\\d+"));
    const QRegularExpressionMatch m = run.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double d = m.captured(0).toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

void OrderService::ensurePositionKlineSubscribed(const QString& platform, const QString& symbolIn)
{
    WebSocketStreamService* hub = tryFind<WebSocketStreamService>();
    if (!hub || normalizePlatformKey(platform) == QLatin1String("HTX"))
        return;
    const QString symbol = symbolIn.trimmed().toUpper();
    static const QRegularExpression plain(QStringLiteral("^[A-Z0-9]+$"));
    if (symbol.isEmpty() || !plain.match(symbol).hasMatch())
        return;
    if (m_positionKlineSubscriptions.contains(symbol))
        return;
    m_positionKlineSubscriptions.insert(symbol);
    hub->subscribeKline(symbol);
}

// --- exchange operations called by name: each forwards to its exchange's trade-line half ---

OrderRow OrderService::resolveBinanceSpotMainOrderForModify(const QString& accountKey, const OrderRow& row,
                                                            const QString& symbol) const
{
    return tradeLines<BinanceTradeLines>().resolveBinanceSpotMainOrderForModify(accountKey, row, symbol);
}

QCoro::Task<OrderResult> OrderService::updateBinanceSpotOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                                  QString symbol, double stopLossPrice,
                                                                                  double takeProfitPrice)
{
    return tradeLines<BinanceTradeLines>().updateBinanceSpotOpenOrderTpSlByAccountKey(
        std::move(accountKey), std::move(row), std::move(symbol), stopLossPrice, takeProfitPrice);
}

OrderRow OrderService::applyBinanceTpSlReplacementOrderLocal(const QString& accountKey, const QString& clientId,
                                                             OrderSide closeSide, bool isTakeProfit,
                                                             const QString& positionSide, double newPrice,
                                                             double quantity, const OrderRow& oldOrder,
                                                             const OrderResult& submit, const QString& symbol)
{
    return tradeLines<BinanceTradeLines>().applyBinanceTpSlReplacementOrderLocal(
        accountKey, clientId, closeSide, isTakeProfit, positionSide, newPrice, quantity, oldOrder, submit, symbol);
}

std::vector<std::size_t> OrderService::resolveBinanceSpotTriggerCollapseLosers(const QString& accountKey,
                                                                               const OrderRow& newRow,
                                                                               const QSet<QString>& tokens,
                                                                               const QString& symbol) const
{
    return tradeLines<BinanceTradeLines>().resolveBinanceSpotTriggerCollapseLosers(accountKey, newRow, tokens, symbol);
}

QCoro::Task<OrderResult> OrderService::updateBybitSpotOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                                QString symbol, double stopLossPrice,
                                                                                double takeProfitPrice)
{
    return tradeLines<BybitTradeLines>().updateBybitSpotOpenOrderTpSlByAccountKey(
        std::move(accountKey), std::move(row), std::move(symbol), stopLossPrice, takeProfitPrice);
}

bool OrderService::isOkxTradeLineAmendableOrder(const OrderRow& row)
{
    return OkxTradeLines::isOkxTradeLineAmendableOrder(row);
}

bool OrderService::isOkxFuturesTriggerOrder(const OrderRow& row)
{
    return OkxTradeLines::isOkxFuturesTriggerOrder(row);
}

QCoro::Task<OrderResult> OrderService::replaceOkxFuturesTriggerOrderWithTpSlByAccountKey(
    Json account, QString accountKey, OrderRow row, std::optional<double> sl, QString symbol, std::optional<double> tp)
{
    return tradeLines<OkxTradeLines>().replaceOkxFuturesTriggerOrderWithTpSlByAccountKey(
        std::move(account), std::move(accountKey), std::move(row), sl, std::move(symbol), tp);
}

QCoro::Task<OrderResult> OrderService::updateOkxSpotOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                              QString symbol,
                                                                              std::optional<double> takeProfitPrice,
                                                                              std::optional<double> stopLossPrice)
{
    return tradeLines<OkxTradeLines>().updateOkxSpotOpenOrderTpSlByAccountKey(
        std::move(accountKey), std::move(row), std::move(symbol), takeProfitPrice, stopLossPrice);
}

QCoro::Task<OrderResult> OrderService::replaceOkxSpotTriggerMainOrderPriceByAccountKey(QString accountKey,
                                                                                       OrderRow row, QString symbol,
                                                                                       double newTriggerPrice)
{
    return tradeLines<OkxTradeLines>().replaceOkxSpotTriggerMainOrderPriceByAccountKey(
        std::move(accountKey), std::move(row), std::move(symbol), newTriggerPrice);
}

bool OrderService::isBitgetTriggerMainOrderRow(const OrderRow& row)
{
    return BitgetTradeLines::isBitgetTriggerMainOrderRow(row);
}

QCoro::Task<OrderResult> OrderService::updateBitgetOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                             QString symbol, bool isTakeProfit,
                                                                             double newPrice)
{
    return tradeLines<BitgetTradeLines>().updateBitgetOpenOrderTpSlByAccountKey(
        std::move(accountKey), std::move(row), std::move(symbol), isTakeProfit, newPrice);
}

QCoro::Task<OrderResult> OrderService::updateBitgetOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                             QString symbol, bool stopLossChanged,
                                                                             bool takeProfitChanged,
                                                                             double stopLossPrice,
                                                                             double takeProfitPrice)
{
    return tradeLines<BitgetTradeLines>().updateBitgetOpenOrderTpSlByAccountKey(
        std::move(accountKey), std::move(row), std::move(symbol), stopLossChanged, takeProfitChanged, stopLossPrice,
        takeProfitPrice);
}

QCoro::Task<OrderResult> OrderService::updateBitgetSpotOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                                 QString symbol, double stopLossPrice,
                                                                                 double takeProfitPrice)
{
    return tradeLines<BitgetTradeLines>().updateBitgetSpotOpenOrderTpSlByAccountKey(
        std::move(accountKey), std::move(row), std::move(symbol), stopLossPrice, takeProfitPrice);
}

// --- the parts' operations the callers use by name ---

QCoro::Task<OrderResult> OrderService::cancelFuturesOrderByAccountKey(QString accountKey, OrderRow row)
{
    return m_cancels->cancelFuturesOrderByAccountKey(std::move(accountKey), std::move(row));
}

QCoro::Task<OrderResult> OrderService::cancelSingleFuturesOrderByAccountKey(Json accountRecord, QString accountKey, OrderRow row, bool scheduleSnapshotRefresh)
{
    return m_cancels->cancelSingleFuturesOrderByAccountKey(std::move(accountRecord), std::move(accountKey), std::move(row), scheduleSnapshotRefresh);
}

QCoro::Task<OrderResult> OrderService::cancelSpotOrderByAccountKey(QString accountKey, OrderRow row)
{
    return m_cancels->cancelSpotOrderByAccountKey(std::move(accountKey), std::move(row));
}

void OrderService::setPendingOutcomeStorePath(const QString& path)
{
    return m_outcomes->setPendingOutcomeStorePath(path);
}

OrderRows OrderService::buildDecoratedFuturesPositions(const OrderRows& fetched, const QString& accountKey, const QString& accountLabel, const QString& platform, bool applyLivePrices)
{
    return m_refresh->buildDecoratedFuturesPositions(fetched, accountKey, accountLabel, platform, applyLivePrices);
}

QCoro::Task<void> OrderService::enqueueAccountRefresh(OrderAccount account, AccountRefreshDemand demand)
{
    return m_refresh->enqueueAccountRefresh(std::move(account), std::move(demand));
}

OrderRows OrderService::filterRecentSuppressedOpenOrdersSnapshot(const QString& accountKey, const QString& scope, const OrderRows& decorated, const OrderRowList& current, qint64 startedAtMs)
{
    return m_refresh->filterRecentSuppressedOpenOrdersSnapshot(accountKey, scope, decorated, current, startedAtMs);
}

bool OrderService::isRefreshAccountOperational(const OrderAccount& account) const
{
    return m_refresh->isRefreshAccountOperational(account);
}

QCoro::Task<void> OrderService::refreshFuturesPositionsOnlyFast(OrderAccount account, bool allowEmptyPositions)
{
    return m_refresh->refreshFuturesPositionsOnlyFast(std::move(account), allowEmptyPositions);
}

QCoro::Task<void> OrderService::refreshOrdersForAccount(OrderAccount account, bool includeHistory, bool isFutures, OrderRefreshOptions options)
{
    return m_refresh->refreshOrdersForAccount(std::move(account), includeHistory, isFutures, std::move(options));
}

QCoro::Task<void> OrderService::refreshOrdersForAccountDirect(OrderAccount account, AccountRefreshDemand demand)
{
    return m_refresh->refreshOrdersForAccountDirect(std::move(account), std::move(demand));
}

QString OrderService::resolveRefreshTaskKey(const OrderAccount& account, bool isFutures)
{
    return OrderRefresh::resolveRefreshTaskKey(account, isFutures);
}

QString OrderService::resolveSpotOpenOrderSnapshotGuardKey(const QString& accountKey)
{
    return OrderRefresh::resolveSpotOpenOrderSnapshotGuardKey(accountKey);
}

int OrderService::runningRefreshes() const
{
    return m_refresh->runningRefreshes();
}

QCoro::Task<CurrentSnapshotFetchResult> OrderService::safeFetchCurrentSnapshotList(RowFetch fetch, QString guardKey)
{
    return m_refresh->safeFetchCurrentSnapshotList(std::move(fetch), std::move(guardKey));
}

QCoro::Task<std::optional<OrderRows>> OrderService::safeFetchOrderList(RowFetch fetch, QString guardKey)
{
    return m_refresh->safeFetchOrderList(std::move(fetch), std::move(guardKey));
}

void OrderService::scheduleFuturesPositionFastRefresh(const QString& accountKey, bool allowEmptyPositions)
{
    return m_refresh->scheduleFuturesPositionFastRefresh(accountKey, allowEmptyPositions);
}

void OrderService::scheduleFuturesSnapshotRefresh(const QString& accountKey, bool skipPositions, bool allowEmptyPositions)
{
    return m_refresh->scheduleFuturesSnapshotRefresh(accountKey, skipPositions, allowEmptyPositions);
}

bool OrderService::shouldKeepBybitSpotOpenOrdersOnTransientEmpty(const QString& accountKey, bool allowEmptyOpenOrders, const OrderRows& snapshot)
{
    return m_refresh->shouldKeepBybitSpotOpenOrdersOnTransientEmpty(accountKey, allowEmptyOpenOrders, snapshot);
}

bool OrderService::shouldSkipRecentFuturesPositionRestWrite(const QString& accountKey, bool allowEmptyPositions, const QString& source, const OrderRows& decorated, qint64 startedAtMs) const
{
    return m_refresh->shouldSkipRecentFuturesPositionRestWrite(accountKey, allowEmptyPositions, source, decorated, startedAtMs);
}

void OrderService::wsScheduleFuturesOpenOrdersRefresh(const QString& accountKey, bool allowEmptyOpenOrders)
{
    return m_refresh->wsScheduleFuturesOpenOrdersRefresh(accountKey, allowEmptyOpenOrders);
}

void OrderService::wsScheduleFuturesPositionFastRefresh(const QString& accountKey, bool allowEmptyPositions)
{
    return m_refresh->wsScheduleFuturesPositionFastRefresh(accountKey, allowEmptyPositions);
}

void OrderService::wsScheduleFuturesSnapshotRefresh(const QString& accountKey, bool skipPositions)
{
    return m_refresh->wsScheduleFuturesSnapshotRefresh(accountKey, skipPositions);
}

QString OrderService::takeTradeLineChangeSlot(const QString& accountKey, const OrderRow& row, bool isPosition)
{
    return m_tradeLines->takeTradeLineChangeSlot(accountKey, row, isPosition);
}

QCoro::Task<OrderResult> OrderService::modifyTpSlPriceByAccountKeyImpl(QString accountKey, bool isFutures, bool isPosition, bool isTakeProfit, OrderRow row, double newPrice)
{
    return m_tradeLines->modifyTpSlPriceByAccountKeyImpl(std::move(accountKey), isFutures, isPosition, isTakeProfit, std::move(row), newPrice);
}

QCoro::Task<OrderResult> OrderService::clearTpSlPriceByAccountKeyImpl(QString accountKey, bool isFutures, bool isPosition, bool isTakeProfit, OrderRow row)
{
    return m_tradeLines->clearTpSlPriceByAccountKeyImpl(std::move(accountKey), isFutures, isPosition, isTakeProfit, std::move(row));
}

QCoro::Task<OrderResult> OrderService::modifyLimitOrderPriceByAccountKeyImpl(QString accountKey, bool isFutures, OrderRow row, double newPrice)
{
    return m_tradeLines->modifyLimitOrderPriceByAccountKeyImpl(std::move(accountKey), isFutures, std::move(row), newPrice);
}

QCoro::Task<OrderResult> OrderService::modifyTradeLineLimitOrderByResubmit(TradeLineLimitModifyContext context, bool retryOnce)
{
    return m_tradeLines->modifyTradeLineLimitOrderByResubmit(std::move(context), retryOnce);
}

QCoro::Task<std::optional<double>> OrderService::quantityLeftAfterCancel(TradeLineLimitModifyContext context, OrderResult cancel)
{
    return m_tradeLines->quantityLeftAfterCancel(std::move(context), std::move(cancel));
}

TradeLineExchange* OrderService::tradeLineExchange(const QString& platformKey) const
{
    return m_tradeLines->tradeLineExchange(platformKey);
}

void OrderService::registerTradeLineExchange(std::unique_ptr<TradeLineExchange> exchange)
{
    return m_tradeLines->registerTradeLineExchange(std::move(exchange));
}

// --- Optimistic TP/SL rows and amend memories (order/order_tpsl_rows.cpp) ---

std::optional<double> OrderService::freshLastPrice(const QString& symbol) const
{
    return m_tpSlRows->freshLastPrice(symbol);
}

void OrderService::noteOrderMemoryIds(const OrderRow& row)
{
    m_tpSlRows->noteOrderMemoryIds(row);
}

bool OrderService::orderMemoryTouches(const OrderRow& row) const
{
    return m_tpSlRows->orderMemoryTouches(row);
}

void OrderService::rememberRecentAmendedOpenOrderPrice(const QString& accountKey, const OrderRow& row, double price)
{
    m_tpSlRows->rememberRecentAmendedOpenOrderPrice(accountKey, row, price);
}

void OrderService::clearRecentAmendedOpenOrderPriceCue(const QString& accountKey, const OrderRow& row)
{
    m_tpSlRows->clearRecentAmendedOpenOrderPriceCue(accountKey, row);
}

void OrderService::optimisticallyUpdateFuturesPositionTpSl(const QString& accountKey, const OrderRow& positionRow,
                                                           std::optional<double> stopLossPrice,
                                                           std::optional<double> takeProfitPrice)
{
    m_tpSlRows->optimisticallyUpdateFuturesPositionTpSl(accountKey, positionRow, stopLossPrice, takeProfitPrice);
}

void OrderService::optimisticallyUpdateFuturesOpenOrderTpSl(const QString& accountKey, const OrderRow& openOrderRow,
                                                            std::optional<double> stopLossPrice,
                                                            std::optional<double> takeProfitPrice)
{
    m_tpSlRows->optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, openOrderRow, stopLossPrice, takeProfitPrice);
}

void OrderService::optimisticallyUpdateSpotOpenOrderTpSl(const QString& accountKey, const OrderRow& openOrderRow,
                                                         std::optional<double> stopLossPrice,
                                                         std::optional<double> takeProfitPrice)
{
    m_tpSlRows->optimisticallyUpdateSpotOpenOrderTpSl(accountKey, openOrderRow, stopLossPrice, takeProfitPrice);
}

} // namespace morvi
