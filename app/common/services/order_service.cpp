/*
 * Connects order callers to per-exchange adapters and to helper objects that each hold one area of
 * the work and receive a reference to this service. An account key is resolved to a record and
 * then to credentials before an adapter is asked anything. Runtime events are completed with
 * account, market and mount data, then delivered in batches from the event loop. Prices arriving
 * by symbol are remembered, written into matching futures positions and read back later as
 * reference prices. The forwarding methods dereference their helpers unchecked, so they need a
 * fully constructed service.
 */
#include "common/services/order_service.h"

#include <cmath>
#include <exception>

#include <QRegularExpression>
#include <QStringBuilder>

#include <QDebug>
#include <QMetaObject>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/order/order_positions.h"
#include "common/services/order/order_row_exchange.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/order_socket_ingest.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/fifo_limiter.h"
#include "global/service_registry.h"

namespace morvi {

// --- Runtime event stream ---

void OrderRuntimeEventStream::publish(OrderServiceRuntimeEvent event)
{
    // Queues the event and posts at most one delivery for it and its followers: three publishes in
    // one turn of the event loop lead to one deliver call and three signals, in publish order. The
    // queue is not locked here, so calls belong on this object's thread.
    m_queue.push_back(std::move(event));
    if (m_scheduled)
        return;
    m_scheduled = true;
    // Queued even on the same thread: listeners run from the event loop and not inside publish, so
    // code that publishes halfway through a change is not re-entered by a listener.
    QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
}

void OrderRuntimeEventStream::deliver()
{
    // The flag is cleared and the queue emptied before any signal goes out. A slot that publishes
    // again then fills a fresh queue and schedules its own delivery, while the loop below keeps
    // iterating over an untouched batch.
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
    // Registration lets the event type travel through queued signal connections, which have to
    // store a copy of the argument.
    qRegisterMetaType<OrderServiceRuntimeEvent>();
    // Open orders carry the keys the suppression memories are written under.
    m_spotOpenOrders.setOpenOrderList(true, &OrderRowRules::resolveOpenOrderLifecycleKeys);
    m_futuresOpenOrders.setOpenOrderList(false, &OrderRowRules::resolveOpenOrderLifecycleKeys);
    // The helpers receive the service while it is still being built. A helper's constructor must
    // not reach for one created further down, because that pointer is still null.
    m_outcomes = std::make_unique<OrderOutcomes>(*this);
    m_cancels = std::make_unique<OrderCancels>(*this);
    m_refresh = std::make_unique<OrderRefresh>(*this);
    m_tradeLines = std::make_unique<TradeLineChanges>(*this);
    m_submission = std::make_unique<OrderSubmission>(*this);
    m_tpSlRows = std::make_unique<OrderTpSlRows>(*this);
    m_lists = std::make_unique<OrderLists>(*this);
    m_positions = std::make_unique<OrderPositions>(*this);
    m_socketIngest = std::make_unique<OrderSocketIngest>(*this);
    // Has to follow the creation of m_tradeLines, since registerTradeLineExchange forwards to that
    // object.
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

// The one clock for event times, price times and the freshness check, so that the ages computed
// from them are comparable.
qint64 OrderService::epochNowMs() const
{
    return Clock::instance().epochMs();
}

// Stores one adapter per platform and market type. Registering the same pair again replaces the
// earlier adapter, and a null adapter is ignored.
void OrderService::registerAdapter(std::shared_ptr<OrderPlatformAdapter> adapter, OrderMarketType marketType)
{
    if (!adapter)
        return;
    // std::move is just a cast here; the pointer is emptied inside the assignment, after
    // platform() has been read from it. The key is normalized the same way as in adapterOf,
    // otherwise lookups would miss.
    m_adapters[normalizePlatformKey(adapter->platform())][marketType] = std::move(adapter);
}

// Returns a borrowed pointer, or null when the platform or the market type has no entry. The map
// keeps ownership, so the pointer is good for as long as that entry is not replaced.
OrderPlatformAdapter* OrderService::adapterOf(const QString& platform, OrderMarketType marketType) const
{
    const auto it = m_adapters.constFind(normalizePlatformKey(platform));
    if (it == m_adapters.constEnd())
        return nullptr;
    const auto found = it->find(marketType);
    return found == it->end() ? nullptr : found->second.get();
}

// An account on a platform without an adapter yields an empty result and not an error, so callers
// can warm up accounts without checking for support first.
QCoro::Task<std::optional<QString>> OrderService::warmupOrderWs(OrderAccount account, OrderMarketType marketType)
{
    OrderPlatformAdapter* adapter = adapterOf(account.platform, marketType);
    if (!adapter)
        co_return std::nullopt;
    co_return co_await adapter->warmupConnection(std::move(account), marketType);
}

// Does nothing when no adapter serves the account's platform and market. The arguments are taken
// by value because a coroutine can outlive the caller's variables.
QCoro::Task<void> OrderService::preloadOrderContext(OrderAccount account, std::optional<double> leverage,
                                                    OrderMarketType marketType, QString symbol)
{
    OrderPlatformAdapter* adapter = adapterOf(account.platform, marketType);
    if (!adapter)
        co_return;
    co_await adapter->preloadOrderContext(std::move(account), leverage, marketType, std::move(symbol));
}

// Asks the account source for the logged-in record and turns it into an account key. An empty
// result means that no record was found or that its key is blank.
std::optional<QString> OrderService::resolveCurrentLoginAccountKey() const
{
    std::optional<Json> record;
    if (m_accountSource.currentLoggedIn)
        record = m_accountSource.currentLoggedIn();
    // Fallback when the source names no logged-in account: the first record with status "1" or
    // isDefault "1" wins, in list order. A default account listed before an active one is
    // therefore chosen.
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
    // A blank key ends the search here; the record list is not tried again for a better candidate.
    const QString key = AccountKeyUtils::legacy(*record).trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return key;
}

// Finds the first record that AccountKeyUtils accepts for this key. The record is returned as a
// copy, so changing it leaves the source alone. A blank key is refused before any comparison, so
// it cannot match by accident.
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

// Trims the platform and the credentials, but keeps accountKey exactly as the caller spelled it
// instead of deriving it from the record. Results thus stay filed under the key the caller asked
// with.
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

// Finds the record first and then lets the source fill in the credentials, which may need waiting
// for. An unknown key gives an empty result without asking for credentials.
QCoro::Task<std::optional<Json>> OrderService::resolveAccountRecordWithCredentials(QString accountKey)
{
    std::optional<Json> record = findAccount(accountKey);
    if (!record)
        co_return std::nullopt;
    if (m_accountSource.withCredentials) {
        std::optional<Json> full = co_await m_accountSource.withCredentials(*record);
        // When the source returns nothing, the plain record is kept, so a result from this method
        // does not prove that credentials are present.
        if (full)
            record = std::move(full);
    }
    co_return record;
}

// Turns an account key into credentials and asks the adapter for the order. The adapter is picked
// by the request's platform and market type, not by the account's platform. An unknown account or
// a missing adapter gives the failed state with no message.
QCoro::Task<OrderLookupResult> OrderService::lookupOrderByAccountKey(QString accountKey, OrderRequest request)
{
    OrderLookupResult failed;
    failed.state = OrderLookupResult::State::failed;
    const std::optional<OrderAccount> account = co_await resolveOrderAccount(accountKey);
    OrderPlatformAdapter* adapter = account ? adapterOf(request.platform, request.marketType) : nullptr;
    if (!adapter)
        co_return failed;
    // Covers the adapter call alone: an exception thrown while the account is being resolved above
    // still reaches the caller.
    try {
        co_return co_await adapter->lookupOrderOf(*account, std::move(request));
    } catch (const std::exception& e) {
        // An exchange error may quote the request, so the text is passed through the redaction
        // with this account's data before it is put in the result.
        failed.message = redactOrderSecrets(QString::fromUtf8(e.what()), *account);
        co_return failed;
    }
}

// An empty result means the account key is unknown; blank credentials are not checked for here.
QCoro::Task<std::optional<OrderAccount>> OrderService::resolveOrderAccount(QString accountKey)
{
    std::optional<Json> record = co_await resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return std::nullopt;
    co_return toOrderAccount(*record, accountKey);
}

// --- Shared readers ---

namespace {

// Treats a missing key and a JSON null alike, as an empty string. Callers can then chain fallbacks
// with a single isEmpty test.
QString rowText(const JsonObject& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    if (!v || v->is_null())
        return {};
    return JsonRead::asStr(*v);
}

// Gives 0 for a missing key, which is why the valuation code below tests values with "> 0" instead
// of testing for presence.
double rowNumber(const JsonObject& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    return v ? OrderRowRules::toDouble(*v) : 0.0;
}

// The 13 identity keys a payload is searched for.
constexpr std::string_view kIdentityKeys[] = {
    "orderId",      "ordId",        "clientOrderId",          "clOrdId",
    "clientOid",    "orderLinkId",  "algoId",                 "clientAlgoId",
    "algoClOrdId",  "relationClientOrderId", "sourceClientOrderId", "parentClientOrderId",
    "mainClientOrderId",
};

// Reads the mount id an object states about itself: its own two keys first, then the same two
// inside "extra". Text of blanks counts as absent, so {"mountId": " ", "extra": {"mountId": "m7"}}
// gives "m7".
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

// Declared ahead because the two overloads call each other: objects hand their values to this one,
// and this one hands objects back.
QString searchMountId(const Json& value, const QHash<QString, QString>& byOrderKey, int depth);

// Searches depth first for a mount id. At each object a stated id wins over one remembered for an
// order id, and both win over anything nested deeper.
QString searchMountId(const JsonObject& map, const QHash<QString, QString>& byOrderKey, int depth)
{
    // Bounds the recursion. The payload itself is depth 0 and each nested object or array adds
    // one, so depths 0 to 5 are examined.
    if (depth >= 6)
        return {};
    if (QString own = mountIdOf(map); !own.isEmpty())
        return own;
    // With nothing remembered yet no identity key could match, so the lookups are skipped for each
    // object visited.
    if (!byOrderKey.isEmpty())
        for (std::string_view key : kIdentityKeys) {
            const QString id = rowText(map, key).trimmed();
            if (id.isEmpty())
                continue;
            // Ids are compared in trimmed form, matching how rememberBlueprintOrderAttribution
            // stores them. An id that was not remembered yields an empty string and the next key
            // is tried.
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

// An object keeps the depth it was reached at, while array elements go one deeper. Scalars and
// nulls end the branch with an empty string.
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
    // The explicit copy is a temporary, which selects the moving overload below. Passing payload
    // directly would call this same function again without end.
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
    // A mount id the caller supplied is left as it is. Otherwise the payload is searched, so an
    // order update that carries just a known order id still gets attributed to its mount.
    if (mountIdOf(e.payload).isEmpty()) {
        const QString mount = searchMountId(e.payload, m_blueprintMountIdByOrderKey, 0);
        if (!mount.isEmpty()) {
            e.payload.reserve(e.payload.size() + 2);
            e.payload["mountId"] = toStd(mount);
            // The other fields of an existing "extra" object are kept. An "extra" of another kind,
            // such as a string, is replaced by an object holding the mount id.
            JsonObject extra;
            if (const Json* old = e.payload.if_contains("extra"); old && old->is_object())
                extra = old->get_object();
            extra["mountId"] = toStd(mount);
            e.payload["extra"] = std::move(extra);
        }
    }
    // Stamped here and not at delivery, so time spent in the queue does not shift it.
    e.eventTimeMs = epochNowMs();
    m_runtimeEventController->publish(std::move(e));
}

// Makes an object out of whatever value a caller holds. Objects pass unchanged; anything else goes
// under "raw" as text: null becomes "", a string stays unquoted, and the array [1,2] becomes its
// JSON text.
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

// Records which mount an order belongs to under each id it is known by, for searchMountId to use
// later. Suppose mount "m7" sends client id "c1" and the reply has orderId "88": both ids then map
// to "m7", and an update carrying only ordId "88" finds it. Requests without a mount id leave the
// memory unchanged.
void OrderService::rememberBlueprintOrderAttribution(const OrderRequest& request,
                                                     const std::optional<OrderResult>& result)
{
    QString mount = rowText(request.extra, "mountId").trimmed();
    if (mount.isEmpty())
        mount = rowText(request.extra, "blueprintMountId").trimmed();
    if (mount.isEmpty())
        return;
    QStringList ids;
    // Can add an empty string; blank ids are filtered in the loop at the end.
    ids << request.clientOrderId.value_or(QString());
    if (result) {
        ids << result->requestId.value_or(QString());
        if (result->raw && result->raw->is_object()) {
            const JsonObject& raw = result->raw->get_object();
            // Takes the first non-blank value among several spellings of one id. Each call below
            // covers one kind of id, so an order id and an algo id are both remembered when the
            // reply has both.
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
    // Inserting an id that is already known replaces its mount with the latest one.
    for (const QString& id : ids) {
        const QString key = id.trimmed();
        if (!key.isEmpty())
            m_blueprintMountIdByOrderKey.insert(key, mount);
    }
}

// --- Submission (order/order_submission.cpp) ---

void OrderService::startRefreshAfterOrderAction(const OrderAccount& account, bool isFutures, bool allowEmptyPositions)
{
    m_refresh->refreshAfterOrderAction(account, isFutures, allowEmptyPositions);
}

// Looks up the account and passes it on still optional, so the submission is also what answers for
// an unknown key.
QCoro::Task<OrderResult> OrderService::submitOrderByAccountKey(QString accountKey, OrderRequest request)
{
    // The account comes from the records held here; everything after is the submission's.
    QCoro::Task<std::optional<OrderAccount>> lookUp = resolveOrderAccount(accountKey);
    std::optional<OrderAccount> account = co_await std::move(lookUp);
    // accountKey is moved only now, after the lookup has taken its own copy.
    QCoro::Task<OrderResult> submit =
        m_submission->submitOrderByAccountKey(std::move(accountKey), std::move(account), std::move(request));
    co_return co_await std::move(submit);
}

// Takes an account that is already resolved, so no record lookup happens on this path.
QCoro::Task<OrderResult> OrderService::submitOrder(OrderAccount account, OrderRequest request)
{
    return m_submission->submitOrder(std::move(account), std::move(request));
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
    // Hands over the task of the helper directly instead of awaiting it; results and exceptions
    // reach the caller as the helper produced them.
    return m_positions->closeFuturesPositionByAccountKey(std::move(accountKey), closeAll, std::move(mode),
                                                         std::move(positionSide), quantityInContracts, quantity,
                                                         std::move(side), std::move(symbol), std::move(clientOrderId),
                                                         std::move(extra));
}

void OrderService::markRecentFuturesPositionClose(const QString& accountKey,
                                                  const std::optional<QString>& positionSide,
                                                  const std::optional<QString>& side, const QString& symbol)
{
    return m_positions->markRecentFuturesPositionClose(accountKey, positionSide, side, symbol);
}

void OrderService::clearRecentFuturesPositionClose(const QString& accountKey,
                                                   const std::optional<QString>& positionSide, const QString& side,
                                                   const QString& symbol)
{
    return m_positions->clearRecentFuturesPositionClose(accountKey, positionSide, side, symbol);
}

// The two prices are optional doubles with the same type, and the stop loss comes before the take
// profit. A swapped pair would compile without complaint.
QCoro::Task<OrderResult> OrderService::updateFuturesPositionTpSlByAccountKey(QString accountKey, OrderRow positionRow,
                                                                             QString positionSide,
                                                                             std::optional<double> stopLossPrice,
                                                                             QString symbol,
                                                                             std::optional<double> takeProfitPrice,
                                                                             std::optional<QString> category)
{
    return m_positions->updateFuturesPositionTpSlByAccountKey(std::move(accountKey), std::move(positionRow),
                                                              std::move(positionSide), std::move(stopLossPrice),
                                                              std::move(symbol), std::move(takeProfitPrice),
                                                              std::move(category));
}

void OrderService::registerPendingFuturesPositionTpSlProtection(const QString& accountKey, const OrderRow& positionRow,
                                                                std::optional<double> stopLossPrice,
                                                                std::optional<double> takeProfitPrice)
{
    return m_positions->registerPendingFuturesPositionTpSlProtection(accountKey, positionRow, std::move(stopLossPrice),
                                                                     std::move(takeProfitPrice));
}

// Calls a static function of OrderPositions, so it needs no helper object and reads no state of
// the service.
QString OrderService::resolveWsFuturesCloseTargetSideFromOrderSide(const QString& orderSide)
{
    return OrderPositions::resolveWsFuturesCloseTargetSideFromOrderSide(orderSide);
}

// --- Optimistic futures position after an opening order ---

bool OrderService::isSameFuturesPositionRow(const OrderRow& row, const QString& positionSide, const QString& side,
                                            const QString& symbol)
{
    // The comparison lives in OrderPositions, giving callers outside that class the same notion of
    // "same position" that it defines.
    return OrderPositions::isSameFuturesPositionRow(row, positionSide, side, symbol);
}

void OrderService::clearRecentFuturesPositionCloseAfterOpeningOrderIfNeeded(const OrderAccount& account,
                                                                            const OrderRequest& request)
{
    return m_positions->clearRecentFuturesPositionCloseAfterOpeningOrderIfNeeded(account, request);
}

bool OrderService::upsertOptimisticFuturesPositionAfterOpeningOrderIfNeeded(const OrderAccount& account,
                                                                            const OrderRequest& request,
                                                                            qint64 sentAtMs)
{
    return m_positions->upsertOptimisticFuturesPositionAfterOpeningOrderIfNeeded(account, request, sentAtMs);
}

bool OrderService::hasPositiveFuturesPositionRows(const OrderRows& rows)
{
    return OrderPositions::hasPositiveFuturesPositionRows(rows);
}

QString OrderService::resolveComparablePositionSide(const QString& positionSide, const QString& side)
{
    return OrderPositions::resolveComparablePositionSide(positionSide, side);
}

bool OrderService::isOpeningFuturesOrder(const OrderRequest& request)
{
    return OrderPositions::isOpeningFuturesOrder(request);
}

bool OrderService::isTruthyOrderExtraFlag(const Json& value)
{
    return OrderPositions::isTruthyOrderExtraFlag(value);
}

double OrderService::firstPositiveOrderNumber(const std::vector<Json>& values)
{
    return OrderPositions::firstPositiveOrderNumber(values);
}

// --- User socket ingestion ---

void OrderService::ingestUserWsEvent(const QString& accountKey, const Json& raw, bool isFutures,
                                     const QString& platform)
{
    // Entry for messages that are already parsed; the overload below takes the raw frame and says
    // whether it is text or binary.
    return m_socketIngest->ingestUserWsEvent(accountKey, raw, isFutures, platform);
}

void OrderService::ingestUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures,
                                     const QString& platform)
{
    return m_socketIngest->ingestUserWsEvent(accountKey, frame, isText, isFutures, platform);
}

// The rows are handed over by move, so the caller's container should not be used afterwards.
void OrderService::wsReplaceByAccount(OrderRowList& list, const QString& accountKey, OrderRows rows)
{
    return m_socketIngest->wsReplaceByAccount(list, accountKey, std::move(rows));
}

void OrderService::wsUpsertOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    return m_socketIngest->wsUpsertOrderByAccount(list, accountKey, row);
}

// Chosen for temporaries and moved rows; a row the caller still needs goes to the const overload
// above.
void OrderService::wsUpsertOrderByAccount(OrderRowList& list, const QString& accountKey, OrderRow&& row)
{
    return m_socketIngest->wsUpsertOrderByAccount(list, accountKey, std::move(row));
}

void OrderService::wsRemoveOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    return m_socketIngest->wsRemoveOrderByAccount(list, accountKey, row);
}

void OrderService::wsMarkPositionUpdated(const QString& accountKey)
{
    return m_socketIngest->wsMarkPositionUpdated(accountKey);
}

void OrderService::wsSyncPositionsTpSl(const QString& accountKey, bool preserveExistingWhenMissing)
{
    return m_socketIngest->wsSyncPositionsTpSl(accountKey, preserveExistingWhenMissing);
}

OrderRows OrderService::wsDecorateOrders(const OrderRows& rows, const QString& accountKey,
                                         const QString& accountLabel, const QString& platform) const
{
    return m_socketIngest->wsDecorateOrders(rows, accountKey, accountLabel, platform);
}

QString OrderService::wsResolveAccountLabel(const QString& accountKey) const
{
    return m_socketIngest->wsResolveAccountLabel(accountKey);
}

bool OrderService::wsShouldPreserveRecentOptimisticFuturesPositionOnZero(const QString& accountKey,
                                                                         const OrderRow* held)
{
    return m_socketIngest->wsShouldPreserveRecentOptimisticFuturesPositionOnZero(accountKey, held);
}

// The returned flag comes straight from the ingest helper, which also does the work on the
// positions.
bool OrderService::wsApplyFuturesCloseOrderToPositions(const QString& accountKeyIn, const OrderRow& order,
                                                       const QString& platform)
{
    return m_socketIngest->wsApplyFuturesCloseOrderToPositions(accountKeyIn, order, platform);
}

// --- UserDataOrderSink ---

void OrderService::refreshOrdersForAccount(const UserOrderAccount& account, const OrderRefreshRequest& request)
{
    // Brace initialization is positional: platform, key, secret, passphrase, account key. All five
    // come from the same kind of source, so a changed member order in OrderAccount has to be
    // followed here and in the warm-up below.
    OrderAccount a{account.platform, account.apiKey, account.apiSecret, account.apiPassphrase, account.accountKey};
    // Options that the request does not carry keep the defaults of OrderRefreshOptions.
    OrderRefreshOptions options;
    options.skipPositions = request.skipPositions;
    options.allowEmptyOpenOrders = request.allowEmptyOpenOrders;
    options.bypassGlobalLimiter = request.bypassGlobalLimiter;
    // The options argument selects the overload that returns a task. That task is not awaited, so
    // the caller of this one learns neither when the refresh ends nor whether it failed.
    refreshOrdersForAccount(std::move(a), request.includeHistory, request.isFutures, options);
}

// Same warm-up for callers that know a futures flag instead of a market type; the account is
// repacked and passed to the overload above.
QCoro::Task<std::optional<QString>> OrderService::warmupOrderWs(UserOrderAccount account, bool isFutures)
{
    OrderAccount a{account.platform, account.apiKey, account.apiSecret, account.apiPassphrase, account.accountKey};
    co_return co_await warmupOrderWs(std::move(a), isFutures ? OrderMarketType::futures : OrderMarketType::spot);
}

// Builds a separate list of the rows as they are now; later changes to the open orders do not show
// up in it.
QList<Json> OrderService::spotOpenOrderRows() const
{
    QList<Json> out;
    out.reserve(qsizetype(m_spotOpenOrders.size()));
    for (const OrderRow& r : m_spotOpenOrders)
        out.push_back(r);
    return out;
}

// --- Live position valuation ---

void OrderService::updatePositionPrice(const QString& symbolIn, double price)
{
    // Takes a new price for a symbol, remembers it and revalues the futures positions that hold
    // the symbol. The test is written as !(price > 0) so that NaN is turned away together with
    // zero and negative prices.
    const QString symbol = symbolIn.toUpper();
    if (symbol.trimmed().isEmpty() || !(price > 0))
        return;
    // Price and time are stored together, because freshLastPrice uses the time to decide whether
    // the price may still be used.
    m_lastPriceBySymbol[symbol] = price;
    m_lastPriceAtMsBySymbol[symbol] = epochNowMs();
    // Picks the rows to revalue. An exchange whose rules decline live prices keeps its own
    // figures, while a row without exchange rules is priced here.
    auto priced = [&symbol](const OrderRow& row) {
        const OrderRowExchange* rules = orderRowExchangeOf(row);
        return (!rules || rules->appliesLivePricesToPositions()) && rowText(row, "symbol").toUpper() == symbol;
    };
    // Rows of other symbols are neither copied nor announced.
    m_futuresPositions.updateRows(priced, [&](OrderRow& row) {
        // The order matters: the margin ratio reads the unrealized profit that the price step has
        // just written.
        applyPriceToPosition(row, price);
        applyEquityMarginRatio(row, rowText(row, "accountKey"));
    });
}

// Prefers the close known to the stream service and falls back to the last price passed to
// updatePositionPrice. The fallback has no age limit; freshLastPrice is the variant that has one.
// With neither source the result is empty.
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

// Rewrites the derived figures of one position row for a new price. Figures that cannot be
// computed from the row are left as they were, so an exchange's own value survives. Nothing is
// announced from here; that is up to the caller.
void OrderService::applyPriceToPosition(OrderRow& row, double price) const
{
    // An inverse (coin-margined) contract: its face value in USD is fixed and its profit is in the coin.
    if (const double face = rowNumber(row, "inverseFaceValue"); face > 0 && price > 0) {
        // Worked example: a long of face value 1000 opened at 50000, now at 62500, earns 1000 *
        // (1/50000 - 1/62500) = 0.004 coin. At leverage 10 without a stated margin the base is
        // 1000 / 50000 / 10 = 0.002 coin, which makes a ratio of 200 percent.
        const double open = rowNumber(row, "openAvgPrice");
        row["currentPrice"] = price;
        // Sized in USD contracts the notional is their face value; sized in the coin it follows the price.
        const double coinQty = rowNumber(row, "baseQty");
        row["notional"] = !(rowNumber(row, "contractQuoteValue") > 0) && coinQty > 0 ? coinQty * price : face;
        // With a fixed USD size the coin amount shrinks as the price rises: 1000 at 62500 is 0.016
        // coin.
        if (rowNumber(row, "contractQuoteValue") > 0)
            row["baseQty"] = face / price;
        // Without an open price there is no profit to compute, and 1 / open would divide by zero.
        // The price and notional set above remain.
        if (!(open > 0))
            return;
        // Any side other than SELL counts as long, including an empty one.
        const double sign = rowText(row, "side").toUpper() == QLatin1String("SELL") ? -1.0 : 1.0;
        const double pnl = sign * face * (1 / open - 1 / price);
        row["unrealizedPnl"] = pnl;
        const double margin = rowNumber(row, "margin");
        // A missing leverage reads as 0 and is raised to 1, so the division is defined and the
        // full opening value serves as the base.
        const double base = margin > 0 ? margin : face / open / std::max(1.0, rowNumber(row, "leverage"));
        row["pnlRatio"] = base > 0 ? pnl / base * 100 : 0.0;
        return;
    }
    // A size in contracts is priced by its base quantity.
    double qty = rowNumber(row, "qty");
    // Five contracts with a contractValue of 0.01 are a quantity of 0.05. In any other unit qty is
    // taken as the base quantity already.
    if (rowText(row, "qtyUnit").trimmed().toLower() == QLatin1String("contract") && qty > 0) {
        const double perContract = rowNumber(row, "contractValue");
        if (perContract > 0) {
            qty *= perContract;
            row["baseQty"] = qty;
        } else if (rowNumber(row, "baseQty") > 0) {
            // Used when the contract size is unknown but the row states its base quantity; that
            // quantity is then taken over unchanged.
            qty = rowNumber(row, "baseQty");
        } else {
            // Contracts of an unknown size: no figure is made from them.
            row["currentPrice"] = price;
            return;
        }
    }
    const double open = rowNumber(row, "openAvgPrice");
    // An empty position has a notional of zero. Its profit fields are not touched.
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
    // A short of 0.05 opened at 60000 and now at 61000 gives (61000 - 60000) * 0.05 * -1 = -50,
    // with a notional of 3050.
    const double pnl = (price - open) * qty * sign;
    row["currentPrice"] = price;
    row["unrealizedPnl"] = pnl;
    row["notional"] = qty * price;
    // The opening value is the base unless the row has a margin. For the short above that is 3000,
    // giving about -1.67 percent; with a margin of 300 the same loss is about -16.67 percent.
    double base = open > 0 ? open * qty : 0;
    const double margin = rowNumber(row, "margin");
    if (margin > 0)
        base = margin;
    row["pnlRatio"] = base > 0 ? pnl / base * 100 : 0.0;
}

// Derives the margin ratio from the account's balance. With a balance of 1000, an unrealized loss
// of 200 and a maintenance margin of 40 it is 40 / 800 = 0.05, a fraction, whereas pnlRatio is in
// percent. Each early return leaves the ratio already in the row.
void OrderService::applyEquityMarginRatio(OrderRow& row, const QString& accountKey) const
{
    const double balance = resolveAccountBalance(accountKey);
    if (!(balance > 0))
        return;
    // The maintenance margin is preferred; the position's margin stands in when that is missing or
    // zero.
    double used = rowNumber(row, "maintMargin");
    if (!(used > 0))
        used = rowNumber(row, "margin");
    if (!(used > 0))
        return;
    // Just this row's profit is added to the balance; other positions of the account do not enter.
    // An equity of zero or less would give a meaningless ratio, so none is written.
    const double equity = balance + rowNumber(row, "unrealizedPnl");
    if (!(equity > 0))
        return;
    row["marginRatio"] = used / equity;
}

// Returns the balance used for the margin ratio, with 0 meaning unknown. applyEquityMarginRatio
// relies on that and skips the row.
double OrderService::resolveAccountBalance(const QString& accountKey) const
{
    if (accountKey.trimmed().isEmpty())
        return 0;
    std::optional<Json> balance;
    // The balance source goes first, and the account record is read only when it returns nothing.
    // A balance that is returned but holds no usable amount does not lead back to the record.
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
    // USDT is asked for first; if that gives no positive amount, the balance is read once more
    // without a preferred asset.
    const std::optional<double> preferred = resolveBalanceAmount(*balance, QStringLiteral("USDT"));
    if (preferred && *preferred > 0)
        return *preferred;
    return resolveBalanceAmount(*balance).value_or(0);
}

// Reads an amount out of the shapes a balance can have: a plain number or text, one object, or a
// list of assets. The preferred asset matters only for a list. Objects and lists give positive
// amounts or nothing, while a plain number is returned as it is, even zero or negative.
std::optional<double> OrderService::resolveBalanceAmount(const Json& balance,
                                                         const std::optional<QString>& preferredAsset)
{
    if (balance.is_null())
        return std::nullopt;
    if (balance.is_number() || balance.is_string())
        return parseNumeric(balance);
    // The first key with a parsable value decides, even when that value is 0: {"amount": 0,
    // "balance": 5} gives 0, and the object then counts as having no amount.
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
            // An entry without a positive amount is passed over even if it is the preferred asset,
            // so an empty USDT entry does not hide another holding.
            if (!(amount > 0))
                continue;
            // For the list BTC 0.5, USDT 300 and the preference "usdt" the result is 300. Had no
            // entry matched, it would be 0.5, the first positive amount in the list. The
            // comparison ignores case.
            if (preferredAsset && asset.toUpper() == preferredAsset->toUpper())
                return amount;
            if (!first)
                first = amount;
        }
        return first;
    }
    return std::nullopt;
}

// Turns a JSON value into a double, or nothing when it holds no number. Unlike rowNumber it keeps
// "absent" and "zero" apart, which the key search above depends on.
std::optional<double> OrderService::parseNumeric(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    // JSON numbers are stored as signed, unsigned or floating values, and each kind has its own
    // accessor, so the three are tested separately.
    if (value.is_int64())
        return double(value.get_int64());
    if (value.is_uint64())
        return double(value.get_uint64());
    if (value.is_double())
        return value.get_double();
    const QString text = JsonRead::asStr(value).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Takes the first run of digits, with an optional sign and decimal point, wherever it stands:
    // "12.5 USDT" gives 12.5 and ".5" gives 0.5. Text without a digit gives nothing. The pattern
    // is static so that it is compiled once.
    static const QRegularExpression run(QStringLiteral("[+-]?\\d*\\.?\\d+"));
    const QRegularExpressionMatch m = run.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double d = m.captured(0).toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

// Asks the stream service for a symbol's klines at most once. Without that service it returns
// before anything is recorded, so a later call can still subscribe.
void OrderService::ensurePositionKlineSubscribed(const QString& platform, const QString& symbolIn)
{
    WebSocketStreamService* hub = tryFind<WebSocketStreamService>();
    if (!hub)
        return;
    // updatePositionPrice would pass over the rows of such an exchange anyway. A platform without
    // registered rules goes on to the subscription.
    if (const OrderRowExchange* rules = orderRowExchange(normalizePlatformKey(platform));
        rules && !rules->appliesLivePricesToPositions())
        return;
    const QString symbol = symbolIn.trimmed().toUpper();
    // Accepts plain symbols such as BTCUSDT; one with a separator, such as BTC-USDT, is not
    // subscribed.
    static const QRegularExpression plain(QStringLiteral("^[A-Z0-9]+$"));
    if (symbol.isEmpty() || !plain.match(symbol).hasMatch())
        return;
    if (m_positionKlineSubscriptions.contains(symbol))
        return;
    // Recorded by symbol alone, so two platforms holding the same symbol share one subscription.
    m_positionKlineSubscriptions.insert(symbol);
    hub->subscribeKline(symbol);
}

// --- the parts' operations the callers use by name ---

QCoro::Task<OrderResult> OrderService::cancelFuturesOrderByAccountKey(QString accountKey, OrderRow row)
{
    return m_cancels->cancelFuturesOrderByAccountKey(std::move(accountKey), std::move(row));
}

// The caller supplies the account record here, so this path does not look it up through the
// service.
QCoro::Task<OrderResult> OrderService::cancelSingleFuturesOrderByAccountKey(Json accountRecord, QString accountKey, OrderRow row, bool scheduleSnapshotRefresh)
{
    return m_cancels->cancelSingleFuturesOrderByAccountKey(std::move(accountRecord), std::move(accountKey),
                                                           std::move(row), scheduleSnapshotRefresh);
}

QCoro::Task<OrderResult> OrderService::cancelSpotOrderByAccountKey(QString accountKey, OrderRow row)
{
    return m_cancels->cancelSpotOrderByAccountKey(std::move(accountKey), std::move(row));
}

void OrderService::setPendingOutcomeStorePath(const QString& path)
{
    return m_outcomes->setPendingOutcomeStorePath(path);
}

QCoro::Task<void> OrderService::refreshOrdersForAccount(OrderAccount account, bool includeHistory, bool isFutures, OrderRefreshOptions options)
{
    return m_refresh->refreshOrdersForAccount(std::move(account), includeHistory, isFutures, std::move(options));
}

// Forwards to a static function, which lets callers form the same key that OrderRefresh defines
// without holding that helper.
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

// The three flags are neighbouring bools, so a changed order would still compile. They have to
// stay in the sequence futures, position, take profit, both here and in the clearing variant
// below.
QCoro::Task<OrderResult> OrderService::modifyTpSlPriceByAccountKeyImpl(QString accountKey, bool isFutures, bool isPosition, bool isTakeProfit, OrderRow row, double newPrice)
{
    return m_tradeLines->modifyTpSlPriceByAccountKeyImpl(std::move(accountKey), isFutures, isPosition, isTakeProfit,
                                                         std::move(row), newPrice);
}

QCoro::Task<OrderResult> OrderService::clearTpSlPriceByAccountKeyImpl(QString accountKey, bool isFutures, bool isPosition, bool isTakeProfit, OrderRow row)
{
    return m_tradeLines->clearTpSlPriceByAccountKeyImpl(std::move(accountKey), isFutures, isPosition, isTakeProfit,
                                                        std::move(row));
}

QCoro::Task<OrderResult> OrderService::modifyLimitOrderPriceByAccountKeyImpl(QString accountKey, bool isFutures, OrderRow row, double newPrice)
{
    return m_tradeLines->modifyLimitOrderPriceByAccountKeyImpl(std::move(accountKey), isFutures, std::move(row),
                                                               newPrice);
}

// The returned pointer is borrowed; registerTradeLineExchange takes the exchange objects over as
// unique pointers.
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
    // Gives the last stored price if it is recent enough to act as a reference. The symbol is
    // trimmed and upper-cased before the lookup, so " btcusdt" finds the entry BTCUSDT.
    const QString key = symbol.trimmed().toUpper();
    const auto at = m_lastPriceAtMsBySymbol.constFind(key);
    // A price exactly as old as the limit still counts as fresh; one millisecond more makes the
    // result empty.
    if (at == m_lastPriceAtMsBySymbol.constEnd() || epochNowMs() - *at > kReferencePriceFreshMs)
        return std::nullopt;
    // A missing entry reads as 0 and is refused by the next test.
    const double price = m_lastPriceBySymbol.value(key);
    if (!(price > 0))
        return std::nullopt;
    return price;
}

void OrderService::noteOrderMemoryIds(const OrderRow& row)
{
    m_tpSlRows->noteOrderMemoryIds(row);
}

void OrderService::rememberRecentAmendedOpenOrderPrice(const QString& accountKey, const OrderRow& row, double price)
{
    m_tpSlRows->rememberRecentAmendedOpenOrderPrice(accountKey, row, price);
}

void OrderService::clearRecentAmendedOpenOrderPriceCue(const QString& accountKey, const OrderRow& row)
{
    m_tpSlRows->clearRecentAmendedOpenOrderPriceCue(accountKey, row);
}

// The stop loss precedes the take profit in this and the two methods below. Both are optional
// doubles, so the compiler would not notice an exchange of the two.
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
