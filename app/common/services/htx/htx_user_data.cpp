// Keys, balances and the private sockets of an HTX account.
#include "common/services/htx/htx_user_data.h"

#include <memory>
#include <stdexcept>

#include <QCryptographicHash>
#include <QDebug>
#include <QPointer>
#include <QUrl>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/htx/htx_contract_meta.h"
#include "common/services/htx/htx_position_hints.h"
#include "common/services/htx/htx_service.h"
#include "common/services/htx/htx_spot_rows.h"
#include "common/services/htx/htx_swap_events.h"
#include "common/services/htx/htx_trade_socket.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/restored_order_pushes.h"
#include "common/services/order_service.h"
#include "common/services/web_socket_service.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

namespace {

using exchange_kit::jsonText;
using exchange_kit::keyCheckFailure;
using exchange_kit::permissionCheckResult;

// Spot socket messages are an "action" with a "ch"; the swap socket uses the "op", "topic" and
// "cid" of swapSubscribe. The two shapes are not interchangeable, so a message must be built by
// the helper of the socket it goes to.
Json actionMessage(const char* action, const QString& channel)
{
    bj::object msg;
    msg["action"] = action;
    msg["ch"] = jsonText(channel);
    return Json(std::move(msg));
}

// The client id is the clock in milliseconds followed by the suffix: at 1000 ms with "_account" it
// is "1000_account". A different suffix per topic keeps subscriptions apart even when two of them
// are built in the same millisecond.
Json swapSubscribe(const QString& topic, const char* suffix)
{
    bj::object msg;
    msg["op"] = "sub";
    msg["topic"] = jsonText(topic);
    msg["cid"] = jsonText(QString::number(Clock::instance().epochMs()) + QLatin1String(suffix));
    return Json(std::move(msg));
}

// Nothing is sent on a key that has no socket.
QCoro::Task<void> sendOn(QString key, Json payload)
{
    auto& sockets = WebSocketService::to();
    if (!sockets.stream(key))
        co_return;
    co_await sockets.send(key, payload);
}

} // namespace

// Keys and balances ------------------------------------------------------------------------------

QCoro::Task<Json> HtxUserData::verifyApiKey(QString apiKey, QString apiSecret, QString)
{
    // Listing the accounts serves as the key test, since it needs a valid signature and changes
    // nothing. An answer that refuses gives its own error text; no answer, or an exception, ends
    // in the general verify_failed text.
    try {
        const HtxReply r = co_await m_service.signedGet(apiKey, apiSecret, {}, QStringLiteral("/v1/account/accounts"));
        if (r.answered()) {
            if (isOkResponse(*r.body))
                co_return exchange_kit::keyCheckSuccess(*r.body);
            co_return keyCheckFailure(resolveApiError(*r.body));
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "HTX verifyApiKey error: " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
    }
    co_return keyCheckFailure(lookUpText(QStringLiteral("verify_failed")));
}

QCoro::Task<std::optional<QString>> HtxUserData::fetchUid(QString apiKey, QString apiSecret)
{
    // The uid is needed by verifyApiPermissions, which passes it along with the access key.
    const HtxReply r = co_await m_service.signedGet(apiKey, apiSecret, {}, QStringLiteral("/v2/user/uid"));
    if (!r.ok()) {
        // A reply that is not ok but has a status below 300 returns nothing without a log line.
        if (r.status >= 300)
            qDebug().noquote() << "HTX fetchUid error: " + scrub(r.error, {apiKey, apiSecret});
        co_return std::nullopt;
    }
    const auto* data = field(*r.body, "data");
    if (!data || data->is_null())
        co_return std::nullopt;
    // Two shapes of "data" are read: {"data":{"uid":123}} and {"data":123} both give "123".
    // Missing or null data has already returned nothing above.
    if (const auto* o = data->if_object()) {
        const auto* uid = field(*o, "uid");
        if (uid && !uid->is_null())
            co_return text(uid);
    }
    const QString t = text(data);
    co_return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

QCoro::Task<Json> HtxUserData::verifyApiPermissions(QString apiKey, QString, QString apiSecret)
{
    try {
        // The permissions are asked by uid and access key together, so the uid has to be fetched
        // first. Without it the check ends here with status 1 and both flags false.
        const std::optional<QString> uid = co_await fetchUid(apiKey, apiSecret);
        if (!uid || uid->isEmpty())
            co_return permissionCheckResult(1, lookUpText(QStringLiteral("fetch_uid_failed")), false, false);
        Params params;
        params[QStringLiteral("access-key")] = apiKey.trimmed();
        params[QStringLiteral("uid")] = *uid;
        const HtxReply r = co_await m_service.signedGet(apiKey, apiSecret, params, QStringLiteral("/v2/user/api-key"));
        if (r.answered()) {
            // A refusal must be caught before the permissions are read, or it would be reported as
            // a key that simply has no rights, with status 0.
            if (!isOkResponse(*r.body))
                co_return permissionCheckResult(1, resolveApiError(*r.body), false, false);
            const QStringList permissions = extractPermissions(*r.body);
            co_return permissionCheckResult(0, QString(), permissions.contains(QLatin1String("trade")),
                                       permissions.contains(QLatin1String("withdraw")));
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "HTX verifyApiPermissions error: "
                                  + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
    }
    co_return permissionCheckResult(1, lookUpText(QStringLiteral("verify_failed")), false, false);
}

QCoro::Task<std::optional<QString>> HtxUserData::fetchSpotAccountId(QString apiKey, QString apiSecret)
{
    const HtxReply r = co_await m_service.signedGet(apiKey, apiSecret, {}, QStringLiteral("/v1/account/accounts"));
    if (!r.ok())
        co_return std::nullopt;
    co_return spotAccountId(*r.body);
}

QCoro::Task<std::optional<QString>> HtxUserData::fetchSpotOrderAccountId(QString apiKey, QString apiSecret)
{
    // The trimmed key is the cache key, so the same access key pasted with and without spaces
    // shares one entry.
    const QString key = apiKey.trimmed();
    if (const auto it = m_spotOrderAccountIdCache.find(key); it != m_spotOrderAccountIdCache.end() && !it->second.isEmpty())
        co_return it->second;
    // The object may be destroyed while the reply is awaited. The guarded pointer turns null then,
    // and it is tested before the cache member is touched again.
    const QPointer<HtxUserData> alive(this);
    std::optional<QString> id;
    try {
        const HtxReply r = co_await m_service.signedGet(apiKey, apiSecret, {}, QStringLiteral("/v1/account/accounts"));
        if (r.ok())
            id = spotOrderAccountId(*r.body);
    } catch (const std::exception&) {
    }
    // A failed or empty lookup is not cached, so the next call asks HTX again instead of repeating
    // the failure.
    if (!alive || !id || id->isEmpty())
        co_return std::nullopt;
    m_spotOrderAccountIdCache[key] = *id;
    co_return id;
}

QCoro::Task<QList<Json>> HtxUserData::fetchUserBalanceList(QString apiKey, QString, QString apiSecret, bool isFutures)
{
    try {
        // Futures balances take one signed POST, valued in USDT. Spot takes two requests, because
        // the balance path contains the account id. Each failure gives an empty list, so a caller
        // cannot tell it from an account without balances.
        if (isFutures) {
            bj::object body;
            body["valuation_asset"] = "USDT";
            const HtxReply r = co_await m_service.signedPost(apiKey, apiSecret, HtxService::restBase(kSwapRestKey), Json(std::move(body)),
                                                   QStringLiteral("/linear-swap-api/v1/swap_balance_valuation"));
            if (!r.ok())
                co_return {};
            co_return swapBalanceRows(*r.body);
        }
        const std::optional<QString> id = co_await fetchSpotAccountId(apiKey, apiSecret);
        if (!id || id->isEmpty()) {
            qDebug().noquote() << "HTX fetch accountId error: no spot account";
            co_return {};
        }
        const HtxReply r = co_await m_service.signedGet(apiKey, apiSecret, {},
                                              QStringLiteral("/v1/account/accounts/") + *id + QStringLiteral("/balance"));
        if (!r.ok())
            co_return {};
        co_return spotBalanceRows(*r.body).value_or(QList<Json>());
    } catch (const std::exception& e) {
        qDebug().noquote() << QString::fromLatin1(isFutures ? "HTX fetch futures balance error: " : "HTX fetch balance error: ")
                                  + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
    }
    co_return {};
}

std::optional<QList<Json>> HtxUserData::parseUserBalanceList(const QByteArray& frame, bool isText)
{
    // An empty optional and an empty list are different results: the optional comes straight from
    // parseBalanceFrame and is passed on unchanged.
    return parseBalanceFrame(decodeWsPayload(frame, isText));
}

QCoro::Task<void> HtxUserData::requestUserBalance(QString, QString, QString, bool, QString)
{
    // Nothing is requested over the socket: balance pushes come from the channels that initUserWs
    // and initFuturesUserWs subscribe to.
    co_return;
}

QCoro::Task<bool> HtxUserData::loginHandle(Json account)
{
    const QString apiKey = JsonRead::str(account, "apiKey").trimmed();
    const QString apiSecret = JsonRead::str(account, "apiSecret").trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        co_return false;
    try {
        const bool futures = exchange_kit::isFuturesMarketMode();
        const Json permissions = co_await verifyApiPermissions(apiKey, QString(), apiSecret);
        // Status 0 means the permissions were read, and the flag of the current market mode then
        // decides. The default of 1 makes a result without a status count as a failure, not as a
        // success.
        if (JsonRead::integer(permissions, "status", 1) == 0)
            co_return JsonRead::boolean(permissions, futures ? "enableFutures" : "enableSpotAndMarginTrading");
        // The permissions could not be read, so the login falls back to the plain key test, where
        // a valid key is enough.
        const Json key = co_await verifyApiKey(apiKey, apiSecret);
        co_return JsonRead::integer(key, "status", 1) == 0;
    } catch (const std::exception& e) {
        qDebug().noquote() << "HTX loginHandle error: " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
    }
    co_return false;
}

// The private sockets ----------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> HtxUserData::createUserListenKey(QString, bool)
{
    // No listen key at HTX: any text lets the session go on.
    co_return QString::number(Clock::instance().epochMs());
}

QCoro::Task<void> HtxUserData::keepAliveUserListenKey(QString, bool, QString)
{
    co_return;
}

QString HtxUserData::resolveUserWsUrl()
{
    return exchange_kit::catalogueValueOr(QStringLiteral("spot_user_ws"), kPlatform, kSpotUserWsUrl);
}

QString HtxUserData::resolveFuturesUserWsUrl()
{
    return exchange_kit::catalogueValueOr(QStringLiteral("futures_user_ws"), kPlatform, kSwapUserWsUrl);
}

QString HtxUserData::buildUserWsUrl(bool isFutures, const QString&)
{
    // The listen key is not part of the address, as HTX identifies the account by the signed
    // message sent after connecting.
    return isFutures ? resolveFuturesUserWsUrl() : resolveUserWsUrl();
}

QString HtxUserData::buildUserWsKey(const QString& accountKey, bool isFutures)
{
    // The suffix gives one account two separate sockets: "abc" becomes "abc_htx_spot_user" or
    // "abc_htx_futures_user". The authentication flags and the remembered channels are stored
    // under this whole key.
    return accountKey + (isFutures ? QStringLiteral("_htx_futures_user") : QStringLiteral("_htx_spot_user"));
}

bool HtxUserData::isSpotUserWsAuthed(const QString& wsKey) const
{
    // A lookup with find adds no entry for an unknown key; such a key reads as not authenticated.
    auto it = m_spotUserWsAuthed.find(wsKey);
    return it != m_spotUserWsAuthed.end() && it->second;
}

QCoro::Task<bool> HtxUserData::ensureSpotUserWsAuthed(QString apiKey, QString apiSecret, QString wsKey)
{
    // A socket is authenticated once. The flag stays true until initUserWs resets it for the same
    // key.
    if (isSpotUserWsAuthed(wsKey))
        co_return true;
    // Another call is already authenticating this socket. This one waits for its outcome instead
    // of sending a second auth message, so calls that overlap share one answer.
    if (auto it = m_spotUserWsAuthWaiters.find(wsKey); it != m_spotUserWsAuthWaiters.end()) {
        // Both shared pointers are copied before the wait, because the call that does the work
        // erases the map entries before it wakes the waiters.
        const auto waiter = it->second;
        const auto result = m_spotUserWsAuthResults[wsKey];
        co_await waiter->wait();
        co_return *result;
    }
    const auto waiter = std::make_shared<AsyncCompleter>();
    // The result starts as false, so a path that never gets an answer counts as not authenticated.
    // It is shared, since waiters read it after the map entry is gone.
    const auto result = std::make_shared<bool>(false);
    m_spotUserWsAuthWaiters[wsKey] = waiter;
    m_spotUserWsAuthResults[wsKey] = result;
    try {
        // Signed over the spot REST host and "/ws/v2", as REST GET requests are.
        const QUrl rest(HtxService::restBase(kSpotRestKey));
        const Json message = spotWsAuthMessage(apiKey.trimmed(), apiSecret.trimmed(), rest.host(),
                                               formatTimestampUtc(Clock::instance().epochMs()));
        // The matcher picks the reply to this request out of the frames on the socket: the "req"
        // action on the "auth" channel. No verdict at all is taken as a refusal by
        // value_or(false).
        const auto answer = co_await m_trade.requestAnswer(wsKey, message, kWsAuthWaitMs, [](const bj::value& f) {
            return spotWsAnswer(f, "req", QStringLiteral("auth"));
        });
        *result = answer.value_or(false);
    } catch (const std::exception& e) {
        qDebug().noquote() << "HTX spot ws auth error: " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
        *result = false;
    }
    // A refusal is stored too, as false, so a later call tries again instead of returning early.
    m_spotUserWsAuthed[wsKey] = *result;
    // The entry is removed only if it is still the one made by this call. After close() has
    // cleared the maps, a newer call may have put its own waiter under the same key, and erasing
    // that would cut it off from later callers.
    if (auto it = m_spotUserWsAuthWaiters.find(wsKey); it != m_spotUserWsAuthWaiters.end() && it->second == waiter) {
        m_spotUserWsAuthWaiters.erase(it);
        m_spotUserWsAuthResults.erase(wsKey);
    }
    // Completion comes last: the waiters read the result as soon as they wake, so it has to be
    // final, and the flag has to be set, by then.
    waiter->complete();
    co_return *result;
}

QCoro::Task<void> HtxUserData::initUserWs(QString apiKey, QString, QString apiSecret, bool isFutures, QString wsKey)
{
    if (isFutures) {
        co_await initFuturesUserWs(apiKey, apiSecret, wsKey);
        co_return;
    }
    // The flag may still be true from an earlier socket under this key. Without the reset
    // ensureSpotUserWsAuthed would return at once, no auth message would be sent, and the
    // subscriptions would go out on a session that never logged in.
    m_spotUserWsAuthed[wsKey] = false;
    if (!co_await ensureSpotUserWsAuthed(apiKey, apiSecret, wsKey)) {
        qDebug().noquote() << "HTX spot ws auth failed: wsKey=" + wsKey;
        co_return;
    }
    // The remembered channels belong to the session before this one. If they stayed,
    // syncSpotChannels would find nothing missing and send no subscriptions here.
    m_subscribedSpotOrderChannels.erase(wsKey);
    m_subscribedSpotTradeClearingChannels.erase(wsKey);
    const QString balance = QStringLiteral("accounts.update#2");
    // The reply is waited for but its outcome is not used, so the order channels are subscribed
    // whether or not the balance channel was accepted.
    co_await m_trade.requestAnswer(wsKey, actionMessage("sub", balance), kWsAuthWaitMs,
                           [balance](const bj::value& f) { return spotWsAnswer(f, "sub", balance); });
    co_await sendOn(wsKey, actionMessage("sub", QStringLiteral("orders.update")));
    // The symbols are read anew for each sync, so a chart opened while the first sync awaits its
    // sends is seen by the second. Without a ConfigService the list is empty and no symbol channel
    // is wanted.
    auto chartSymbols = [] {
        auto* config = tryFind<ConfigService>();
        return config ? config->chartSymbols().value() : QStringList();
    };
    co_await syncSpotOrderSubscriptions(chartSymbols(), wsKey);
    co_await syncSpotTradeClearingSubscriptions(chartSymbols(), wsKey);
}

QCoro::Task<void> HtxUserData::initFuturesUserWs(QString apiKey, QString apiSecret, QString wsKey)
{
    qDebug().noquote() << "HTX futures ws init: wsKey=" + wsKey;
    const QUrl url(resolveFuturesUserWsUrl());
    // The host goes into the signature, so an address without one cannot be signed. This throws,
    // unlike a failed spot authentication, which is logged and returns; callers of initUserWs must
    // expect it for futures.
    if (!url.isValid() || url.host().isEmpty())
        throw std::runtime_error("HTX futures ws: no socket address");
    // The signature also covers the path, so an address configured without one falls back to the
    // standard path.
    const QString path = url.path().isEmpty() ? QString::fromLatin1(kSwapUserWsPath) : url.path();
    const Json message = swapWsAuthMessage(apiKey.trimmed(), apiSecret.trimmed(), url.host(), path,
                                           formatTimestampUtc(Clock::instance().epochMs()));
    // The answer to the authentication is not awaited: a short pause, then the subscriptions.
    co_await sendOn(wsKey, message);
    co_await sleepFor(200);
    // The wildcard topics are not bound to single contracts, so a change of charts needs no new
    // subscription here. The spot socket instead lists its symbols one by one through
    // syncSpotChannels.
    co_await sendOn(wsKey, swapSubscribe(QStringLiteral("accounts_unify.USDT"), "_account"));
    co_await sendOn(wsKey, swapSubscribe(QStringLiteral("trigger_order_cross.*"), "_trigger_order_cross"));
    co_await sendOn(wsKey, swapSubscribe(QStringLiteral("positions_cross.*"), "_positions_cross"));
    co_await sendOn(wsKey, swapSubscribe(QStringLiteral("orders_cross.*"), "_orders_cross"));
}

QCoro::Task<void> HtxUserData::syncSpotChannels(QStringList symbols, QString wsKey, bool clearing)
{
    wsKey = wsKey.trimmed();
    // Before authentication nothing is sent or remembered; initUserWs runs both syncs itself once
    // the login is through.
    if (wsKey.isEmpty() || !isSpotUserWsAuthed(wsKey))
        co_return;
    // A set, because several charts can show the same symbol and should give one channel.
    std::set<QString> wanted;
    for (const QString& chart : symbols) {
        const QString s = spotWsSymbolOf(chart).toLower();
        if (s.isEmpty())
            continue;
        // For "btcusdt" the channel is "orders#btcusdt", or "trade.clearing#btcusdt#1" for
        // clearing.
        wanted.insert(clearing ? QStringLiteral("trade.clearing#") + s + QStringLiteral("#1") : QStringLiteral("orders#") + s);
    }
    auto& remembered = clearing ? m_subscribedSpotTradeClearingChannels : m_subscribedSpotOrderChannels;
    // A copy, since the sends below suspend and the remembered set may be changed or cleared
    // meanwhile. Only the difference is sent: with btcusdt and ethusdt current, and ethusdt and
    // xrpusdt wanted, btcusdt is unsubscribed, xrpusdt subscribed and ethusdt left alone.
    const std::set<QString> current = remembered.count(wsKey) ? remembered[wsKey] : std::set<QString>();
    for (const QString& ch : current)
        if (!wanted.count(ch))
            co_await sendOn(wsKey, actionMessage("unsub", ch));
    for (const QString& ch : wanted)
        if (!current.count(ch))
            co_await sendOn(wsKey, actionMessage("sub", ch));
    // What is remembered is what was asked for; the replies to these messages are not awaited.
    remembered[wsKey] = wanted;
}

QCoro::Task<void> HtxUserData::syncSpotOrderSubscriptions(QStringList symbols, QString wsKey)
{
    co_await syncSpotChannels(std::move(symbols), std::move(wsKey), false);
}

QCoro::Task<void> HtxUserData::syncSpotTradeClearingSubscriptions(QStringList symbols, QString wsKey)
{
    co_await syncSpotChannels(std::move(symbols), std::move(wsKey), true);
}

void HtxUserData::clearSpotOrderSubscriptions(const QString& wsKey)
{
    // This sends no unsubscribe; it only forgets the channels, so the next sync subscribes the
    // wanted symbols from scratch.
    if (const QString k = wsKey.trimmed(); !k.isEmpty())
        m_subscribedSpotOrderChannels.erase(k);
}

void HtxUserData::close()
{
    // The account ids are dropped as well, so the next order lookup asks HTX again. Authentication
    // flags and remembered channels are kept. A call still authenticating holds its own waiter and
    // result, and finds its entry gone when it ends.
    m_spotOrderAccountIdCache.clear();
    m_spotUserWsAuthWaiters.clear();
    m_spotUserWsAuthResults.clear();
}

void HtxUserData::clearSpotTradeClearingSubscriptions(const QString& wsKey)
{
    if (const QString k = wsKey.trimmed(); !k.isEmpty())
        m_subscribedSpotTradeClearingChannels.erase(k);
}

namespace {

OrderRow decoratedRow(Json row, const QString& accountKey, const QString& label)
{
    // A row that is not an object becomes an empty one that carries just the account fields.
    OrderRow out = row.is_object() ? std::move(row.get_object()) : OrderRow();
    OrderRowRules::setAccountFields(out, accountKey, label, QStringLiteral("HTX"));
    return out;
}

// A spot order push as the order guard reads it: HTX ids are digits, its states a fixed set; a push
// without a state only updates an order shown.
WsOrderEventGuard::Event spotOrderEventOf(const QString& accountKey, const bj::object& item)
{
    static const QStringList states{"NEW", "SUBMITTED", "CREATED", "PARTIAL_FILLED", "PARTIALLY_FILLED", "OPEN",
                                    "UNTRIGGERED", "TRIGGERED", "FILLED", "CANCELED", "CANCELLED", "CANCELING",
                                    "PARTIAL_CANCELED", "PARTIAL_CANCELLED", "REJECTED", "FAILED", "EXPIRED",
                                    "DELETION", "DELETED"};
    // These end an order. "CANCELING" is missing here on purpose of the flow below: it is a known
    // state, but the order is still under way.
    static const QStringList terminal{"FILLED", "CANCELED", "CANCELLED", "PARTIAL_CANCELED", "PARTIAL_CANCELLED",
                                      "REJECTED", "FAILED", "EXPIRED", "DELETION", "DELETED"};
    WsOrderEventGuard::Event e;
    e.accountKey = accountKey;
    e.scope = QStringLiteral("spot");
    // The first spelling that is present and not null wins, and the loop stops there.
    for (std::string_view k : {"orderId", "order-id"})
        if (const bj::value* v = field(item, k); v && !v->is_null()) {
            e.orderId = WsOrderEventGuard::idText(v);
            break;
        }
    e.idWellFormed = WsOrderEventGuard::digitsOnly(e.orderId);
    e.status = spotWsStatus(item);
    // An empty status counts as known, or the guard would see a push that merely updates an order
    // as malformed. It is never terminal, since the terminal list holds no empty entry.
    e.statusKnown = e.status.isEmpty() || states.contains(e.status);
    e.terminal = terminal.contains(e.status);
    e.numbersFinite = WsOrderEventGuard::finiteNumbers(
        item, {"price", "orderPrice", "order-price", "amount", "orderSize", "order-size", "filledAmount", "filledSize",
               "filled-amount", "orderValue", "tradePrice", "tradeVolume", "tradeTurnover", "triggerPrice",
               "stopPrice"});
    // The times are tried from the latest event to the creation of the order, and values of 0 or
    // less are passed over. With lastActTime 0 and tradeTime 500 the event time is 500.
    for (std::string_view k : {"lastActTime", "tradeTime", "orderCreateTime"})
        if (const qint64 t = toInt(field(item, k)); t > 0) {
            e.eventTimeMs = t;
            break;
        }
    // A filled amount of 0 is accepted here, unlike a time of 0: an order without fills is a valid
    // state.
    for (std::string_view k : {"filledAmount", "filledSize", "filled-amount", "execAmt"})
        if (const bj::value* v = field(item, k); v && !v->is_null()) {
            e.executedQty = toDouble(v);
            break;
        }
    return e;
}

// Order and fill pushes of the spot private socket change the account's spot rows at once.
void applySpotUserEvent(OrderService& orders, const QString& accountKey, const bj::object& event)
{
    QString channel = text(event, "ch").trimmed();
    if (channel.isEmpty())
        channel = text(event, "topic").trimmed();
    channel = channel.toLower();
    // Other channels, such as "accounts.update#2", end here and change no order rows.
    if (channel.isEmpty() || (!channel.contains(QLatin1String("order")) && !channel.contains(QLatin1String("trade"))))
        return;
    const std::vector<bj::object> items = spotWsItems(event);
    if (items.empty())
        return;
    // "trade.clearing#btcusdt#1" counts as clearing, "orders#btcusdt" does not. Clearing items
    // skip the open order and history steps and add a fill row at most.
    const bool clearing = channel.contains(QLatin1String("trade"));
    const QString label = orders.wsResolveAccountLabel(accountKey);
    for (const bj::object& item : items) {
        if (!clearing) {
            const OrderRow row = decoratedRow(mapSpotOrderFromWs(item), accountKey, label);
            // The guard sees the event and the row before a table changes. A push it refuses is
            // skipped whole, including the fill it may report.
            if (!RestoredOrderPushes::of(orders).admit(orders, spotOrderEventOf(accountKey, item), QStringLiteral("HTX"),
                                                       orders.spotOpenOrders(), row))
                continue;
            const QString status = OrderRowRules::upperTrimmed(row, "status");
            // An active status keeps the order among the open ones. Another status that is not
            // empty moves it: it is removed from the open orders and put into the history, so it
            // does not appear in both.
            if (isActiveSpotWsStatus(status)) {
                orders.wsUpsertOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, row);
            } else if (status.isEmpty()) {
                // An item without a status ends nothing: it only updates an order already shown,
                // which keeps its status.
                if (orders.spotOpenOrders().findSameOrder(accountKey, row)) {
                    // The status keys are erased from a copy, so that the update does not
                    // overwrite the shown status with an empty one.
                    OrderRow update = row;
                    eraseKey(update, "status");
                    eraseKey(update, "statusLabel");
                    orders.wsUpsertOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, update);
                }
            } else {
                orders.wsRemoveOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, row);
                orders.wsUpsertOrderByAccount(orders.mutableSpotOrderHistory(), accountKey, row);
            }
        }
        // The fill an item reports, on the order channel and on the clearing channel alike: both
        // name the same order, so a fill seen on both is one trade row.
        const OrderRow trade = decoratedRow(mapSpotTradeFromWs(item), accountKey, label);
        // A push without a fill, such as a newly placed order, maps to a quantity of 0 and adds no
        // trade row.
        if (OrderRowRules::num(trade, "qty") > 0)
            orders.wsUpsertOrderByAccount(orders.mutableSpotTradeHistory(), accountKey, trade);
    }
}

} // namespace

namespace {

// The position maps of a push: its "data" list; a "data" map's own list ("positions", "list",
// "data", "rows") or the map itself; else the frame. A lone map counts when it names a position.
QList<const bj::object*> pushedPositions(const bj::object& frame)
{
    // The pointers lead into the frame itself, so the frame must outlive the returned list.
    QList<const bj::object*> out;
    const bj::value* data = field(frame, "data");
    // An array decides the matter even when it is empty: the result is then no positions, and the
    // frame itself is not tried.
    if (data && data->is_array()) {
        for (const bj::value& e : data->get_array())
            if (const auto* o = e.if_object())
                out << o;
        return out;
    }
    const bj::object* candidate = &frame;
    if (data && data->is_object()) {
        candidate = &data->get_object();
        for (const char* k : {"positions", "list", "data", "rows"})
            if (const bj::value* list = field(*candidate, k); list && list->is_array()) {
                for (const bj::value& e : list->get_array())
                    if (const auto* o = e.if_object())
                        out << o;
                return out;
            }
    }
    // This keeps a bare notice from being read as a position: a map with none of these keys gives
    // an empty list, and the push changes nothing.
    for (const char* k : {"contract_code", "symbol", "volume", "position", "pos"})
        if (candidate->contains(k))
            return {candidate};
    return out;
}

// Whether a push names a TP/SL of its positions (a price key present, or an order id).
bool namesTpSl(const QList<const bj::object*>& items)
{
    for (const bj::object* o : items) {
        // The presence of a price key is enough, whatever its value, so a null price counts as
        // well. An order id has to hold text.
        for (const char* k : {"tp_trigger_price", "tpTriggerPrice", "sl_trigger_price", "slTriggerPrice",
                              "take_profit_price", "takeProfitPrice", "stop_loss_price", "stopLossPrice"})
            if (o->contains(k))
                return true;
        if (!text(firstPresent(*o, {"tp_order_id", "tpOrderId"})).trimmed().isEmpty()
            || !text(firstPresent(*o, {"sl_order_id", "slOrderId"})).trimmed().isEmpty())
            return true;
    }
    return false;
}

// What the position tables show of an account's positions, in any row order.
QString positionsSignature(const OrderRows& rows)
{
    QStringList parts;
    for (const OrderRow& r : rows) {
        const QString id = swapPositionIdentity(r);
        if (id.isEmpty())
            continue;
        QString part = id;
        // Fixed decimals give equal numbers equal text: a quantity of 1.5 adds "|q:1.50000000". A
        // difference that vanishes at eight decimals does not count as a change.
        for (const auto& [tag, key] : {std::pair{"|q:", "qty"}, {"|e:", "openAvgPrice"}, {"|cp:", "currentPrice"},
                                       {"|lp:", "closePrice"}, {"|u:", "unrealizedPnl"}, {"|m:", "margin"},
                                       {"|n:", "notional"}, {"|tp:", "takeProfitPrice"}, {"|sl:", "stopLossPrice"}})
            part += QLatin1String(tag) + QString::number(OrderRowRules::num(r, key), 'f', 8);
        part += QStringLiteral("|tpa:") + OrderRowRules::text(r, "tpAlgoId") + QStringLiteral("|sla:")
            + OrderRowRules::text(r, "slAlgoId");
        parts << part;
    }
    // Sorting removes the row order from the comparison, so the same positions listed differently
    // give the same signature.
    parts.sort();
    return parts.join(QStringLiteral("||"));
}

} // namespace

void HtxUserData::applySwapPositionEvent(OrderService& orders, const QString& accountKey, const bj::object& frame)
{
    const QList<const bj::object*> items = pushedPositions(frame);
    if (items.isEmpty())
        return;
    const bool tpSlNamed = namesTpSl(items);
    // The rows shown before the push are copied, as they serve twice: as the base the push is
    // applied to, and as the left side of the comparison at the end.
    OrderRows before;
    for (const OrderRow& r : orders.futuresPositions().accountRows(accountKey))
        before.push_back(r);
    // The account's positions by identity, in order; the push changes the ones it names.
    OrderRows rows;
    auto find = [&rows](const QString& id) {
        return std::find_if(rows.begin(), rows.end(), [&](const OrderRow& r) { return swapPositionIdentity(r) == id; });
    };
    for (const OrderRow& r : before) {
        const QString id = swapPositionIdentity(r);
        if (id.isEmpty())
            continue;
        // Two shown rows with the same identity become one: the later row takes the place of the
        // earlier, so a push cannot update one and leave the other stale.
        if (auto held = find(id); held != rows.end())
            *held = r;
        else
            rows.push_back(r);
    }
    // Positions the push does not name stay as they are. With a BTC long and an ETH long shown, an
    // item with volume 0 for the BTC long removes that row and keeps the ETH one.
    for (const bj::object* item : items) {
        const QString code = firstPresentText(*item, {"contract_code", "symbol"});
        // "BTC-USDT" and "ETH-USDC" give true, "BTC-USD" gives false.
        const bool usdt = code.toUpper().contains(QLatin1String("USDT")) || code.toUpper().contains(QLatin1String("USDC"));
        OrderRow row = std::move(mapSwapPositionRow(*item, usdt, m_meta.cachedUsdt(code.toUpper())).as_object());
        m_hints.applyOpenTimeHint(accountKey, row);
        const QString id = swapPositionIdentity(row);
        // The lookup is repeated for each item, because push_back and erase make earlier iterators
        // into the rows invalid.
        auto held = find(id);
        if (OrderRowRules::num(row, "qty") != 0) {
            if (id.isEmpty())
                continue;
            if (held != rows.end())
                *held = std::move(row);
            else
                rows.push_back(std::move(row));
        } else {
            // The close is reported even if the position is not shown, and before the row is
            // erased.
            orders.markRecentFuturesPositionClose(accountKey, OrderRowRules::text(row, "positionSide"),
                                                  OrderRowRules::text(row, "side"), OrderRowRules::text(row, "symbol"));
            // The end iterator must be excluded: erasing it is undefined behaviour, and a position
            // that was not shown has no row to erase.
            if (!id.isEmpty() && held != rows.end())
                rows.erase(held);
        }
    }
    OrderRows after = orders.wsDecorateOrders(rows, accountKey, orders.wsResolveAccountLabel(accountKey),
                                              QStringLiteral("HTX"));
    // Pricing comes before the signatures are compared, so a changed price or profit counts as a
    // change.
    m_events.pricePositions(orders, accountKey, after);
    m_events.syncTpSlPollingByPositions(accountKey, after);
    // The update is marked even when the rows turn out equal, since a repeated push is still news
    // from the socket.
    orders.wsMarkPositionUpdated(accountKey);
    // A push that repeats what is shown rewrites nothing.
    if (positionsSignature(before) != positionsSignature(after)) {
        // The rows are moved out here, so they must not be read after this call.
        orders.wsReplaceByAccount(orders.mutableFuturesPositions(), accountKey, std::move(after));
        orders.wsSyncPositionsTpSl(accountKey, true);
    }
    // This does not depend on the comparison above: a TP/SL named in the push calls for a refresh
    // of the open orders even if the position rows stayed the same.
    if (tpSlNamed)
        orders.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
}

void HtxUserData::handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures)
{
    // Balance frames reach the balances through parseUserBalanceList.
    auto* orders = tryFind<OrderService>();
    if (!orders || accountKey.trimmed().isEmpty())
        return;
    // The decoded value owns the objects used below, and the position pointers lead into it, so it
    // has to live until the handlers return.
    const bj::value v = decodeWsPayload(frame, isText);
    const auto* o = v.if_object();
    if (!o)
        return;
    if (!isFutures) {
        applySpotUserEvent(*orders, accountKey, *o);
        return;
    }
    // Authentication and subscription answers change nothing.
    if (const bj::value* op = field(*o, "op"); op && !op->is_null() && text(op) != QLatin1String("notify"))
        return;
    // Lower case is needed because the prefixes below are lower case and the comparison is case
    // sensitive.
    const QString topic = text(*o, "topic").trimmed().toLower();
    // Both spellings are taken: "orders_cross.btc-usdt" matches "orders_" and "orders.btc-usdt"
    // matches "orders.". Comparing prefixes keeps a topic that merely contains "order" out of this
    // branch.
    if (topic.startsWith(QLatin1String("orders_")) || topic.startsWith(QLatin1String("orders."))
        || topic.startsWith(QLatin1String("trigger_order_")) || topic.startsWith(QLatin1String("trigger_order."))) {
        m_events.applySwapOrderEvent(*orders, accountKey, topic, *o);
    } else if (topic.startsWith(QLatin1String("positions_")) || topic.startsWith(QLatin1String("positions."))) {
        applySwapPositionEvent(*orders, accountKey, *o);
    } else if (topic.contains(QLatin1String("order"))) {
        // Other order topics are not read in detail; they schedule a refresh of the open orders. A
        // topic like "accounts_unify.usdt" matches no branch and changes nothing here.
        orders->refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
    }
}

} // namespace morvi
