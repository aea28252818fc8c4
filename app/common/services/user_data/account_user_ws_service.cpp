/*
 * Keeps a user-data socket for the logged-in exchange account and turns its messages into balance
 * writes, order events and refreshes. syncAccounts() makes the sessions follow the account;
 * connectOnce() gets a listen key, opens the socket, binds routeMessage(), logs in and starts the
 * follow-up tasks and timers. Coroutines share a reference-counted Session, and after a wait they
 * check alive() or the life flag before they go on. A failed connect goes to scheduleReconnect(),
 * and polling over REST bridges some cases where no socket is available.
 */
#include "common/services/user_data/account_user_ws_service.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include <QDateTime>
#include <QDebug>

#include <QCoro/QCoroSignal>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/trade_platform_service.h"
#include "common/services/market_data/market_message_decoder.h"
#include "common/services/web_socket_service.h"
#include "common/utils/account_key_utils.h"
#include "global/next_signal.h"
#include "global/service_registry.h"

namespace morvi {

UserDataAccountStore::~UserDataAccountStore() = default;
UserDataOrderSink::~UserDataOrderSink() = default;
UserBusinessSocketSupport::~UserBusinessSocketSupport() = default;
SpotSymbolSubscriptionSupport::~SpotSymbolSubscriptionSupport() = default;

namespace {

QString lower(const QString& s) { return s.trimmed().toLower(); }

// Runs a task without waiting for it; its failure is only logged.
void startDetached(QCoro::Task<void>&& task, const char* what)
{
    // The task and the name are parameters, not captures: the closure is a temporary that is gone
    // after the first suspension, while parameters live in the coroutine frame. The name is kept
    // as a bare pointer, so pass a string literal.
    [](QCoro::Task<void> t, const char* name) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            qDebug().noquote() << QStringLiteral("[AccountUserWs] %1 failed: %2")
                                      .arg(QLatin1String(name), QString::fromUtf8(e.what()));
        } catch (...) {
            qDebug().noquote() << QStringLiteral("[AccountUserWs] %1 failed").arg(QLatin1String(name));
        }
    }(std::move(task), what);
}

// A text that names no credential: API keys and listen keys are blanked out of it.
QString withoutSecrets(QString text, std::initializer_list<QString> secrets)
{
    // Replacing an empty string would put the stars between all characters, and a very short one
    // would tear up ordinary words, so texts under four characters are left alone. With "abcd12"
    // as a secret, "key=abcd12 refused" becomes "key=*** refused".
    for (const QString& s : secrets)
        if (s.size() >= 4)
            text.replace(s, QStringLiteral("***"));
    return text;
}

WsConnectOptions userSocketOptions(const QString& platform)
{
    WsConnectOptions o;
    const QString p = lower(platform);
    if (p == QLatin1String("bybit"))
        o.reconnectBaseDelayMs = 3000;
    // These two exchanges expect a plain text "ping" from the client and answer "pong". OKX drops
    // a connection after 30 seconds of silence, and a ping every 25 seconds stays below that.
    if (p == QLatin1String("okx") || p == QLatin1String("bitget")) {
        o.appPingMessage = QStringLiteral("ping");
        o.appPongMessage = QStringLiteral("pong");
        o.appPingIntervalMs = p == QLatin1String("okx") ? 25'000 : 30'000;
        o.appPongTimeoutMs = 40'000;
    }
    return o;
}

// Null is returned for a value that is no object, for an absent key and for a JSON null alike, so
// callers need only one test.
const Json* field(const Json& v, std::string_view key)
{
    const JsonObject* o = v.if_object();
    if (!o)
        return nullptr;
    const Json* f = o->if_contains(key);
    return f && !f->is_null() ? f : nullptr;
}

QString textOf(const Json* v) { return v ? JsonRead::asStr(*v).trimmed() : QString(); }

// The Binance event body: the message, or the map under "event".
const Json* binanceBody(const std::optional<Json>& decoded)
{
    // The result points into the decoded message and must not outlive it. Where "event" is a text
    // and not a map, the message itself is the body, which lets the expiry check read "event" as
    // the type.
    if (!decoded || !decoded->is_object())
        return nullptr;
    if (const Json* inner = field(*decoded, "event"); inner && inner->is_object())
        return inner;
    return &*decoded;
}

bool isBinanceSpotOrder(const Json* body)
{
    const QString e = body ? textOf(field(*body, "e")) : QString();
    return e == QLatin1String("executionReport") || e == QLatin1String("listStatus");
}

bool isBinanceBalanceAffecting(const Json* body, bool isFutures)
{
    if (!body)
        return false;
    // Order events count as well as balance events, because placing, filling or cancelling an
    // order changes what is locked or available.
    const QString e = textOf(field(*body, "e"));
    if (isFutures)
        return e == QLatin1String("ACCOUNT_UPDATE") || e == QLatin1String("ORDER_TRADE_UPDATE") ||
               e == QLatin1String("MARGIN_CALL");
    return e == QLatin1String("outboundAccountPosition") || e == QLatin1String("balanceUpdate") ||
           e == QLatin1String("executionReport") || e == QLatin1String("listStatus");
}

bool isBinanceListenKeyExpired(const Json* body, const std::optional<QString>& sessionListenKey)
{
    if (!body)
        return false;
    const Json* e = field(*body, "e");
    // The type stands under "e" or, failing that, under "event".
    const QString type = textOf(e ? e : field(*body, "event"));
    if (type != QLatin1String("listenKeyExpired") && type != QLatin1String("eventStreamTerminated"))
        return false;
    const Json* lk = field(*body, "listenKey");
    const QString theirs = textOf(lk ? lk : field(*body, "listen_key"));
    const QString ours = sessionListenKey.value_or(QString()).trimmed();
    // The notice is taken as ours unless both keys are known and differ. With our key "k2", a late
    // notice for "k1" is ignored and does not tear down the newer connection.
    return theirs.isEmpty() || ours.isEmpty() || theirs == ours;
}

bool isBitgetSpotOrder(const Json& m)
{
    const Json* arg = field(m, "arg");
    if (!arg)
        return false;
    const QString type = textOf(field(*arg, "instType")).toUpper();
    const QString channel = textOf(field(*arg, "channel")).toLower();
    const Json* data = field(m, "data");
    // A subscription acknowledgement names the same channel but carries no rows, so only a
    // non-empty list counts as an order push.
    return type == QLatin1String("SPOT") &&
           (channel == QLatin1String("orders") || channel == QLatin1String("orders-algo")) && data &&
           data->is_array() && !data->get_array().empty();
}

bool isOkxSpotOrder(const Json& m)
{
    const Json* arg = field(m, "arg");
    const QString channel = arg ? textOf(field(*arg, "channel")).toLower() : QString();
    const Json* data = field(m, "data");
    return (channel == QLatin1String("orders") || channel == QLatin1String("orders-algo")) && data &&
           data->is_array() && !data->get_array().empty();
}

bool isBybitSpotOrderOrExec(const Json& m)
{
    const QString topic = textOf(field(m, "topic")).toLower();
    // Prefixes are compared, so topics with a suffix such as "order.spot" match too.
    if (!topic.startsWith(QLatin1String("order")) && !topic.startsWith(QLatin1String("execution")))
        return false;
    JsonArray items;
    if (const Json* d = field(m, "data")) {
        if (d->is_array())
            items = d->get_array();
        else if (d->is_object())
            items.push_back(*d);
    }
    // In doubt the event counts as spot: a push without items, or an item without a category,
    // gives true. Items of "linear" and "spot" together give true, and "linear" alone gives false.
    if (items.empty())
        return true;
    for (const Json& item : items) {
        if (!item.is_object())
            continue;
        const QString category = textOf(field(item, "category")).toLower();
        if (category.isEmpty() || category == QLatin1String("spot"))
            return true;
    }
    return false;
}

bool isHtxSpotOrderOrTrade(const Json& m)
{
    const Json* ch = field(m, "ch");
    const QString channel = textOf(ch ? ch : field(m, "topic")).toLower();
    // The words are searched anywhere in the channel name, since HTX appends the symbol, as in
    // "orders#btcusdt". If none is found, an order or trade id in the body decides.
    for (const char* word : {"orders", "trade.clearing", "matchresults", "trade"})
        if (channel.contains(QLatin1String(word)))
            return true;
    const Json* body = field(m, "data");
    if (!body)
        body = field(m, "tick");
    if (!body)
        body = field(m, "detail");
    if (!body || !body->is_object())
        return false;
    for (std::string_view k : {"orderId", "order-id", "trade-id", "tradeId"})
        if (body->get_object().contains(k))
            return true;
    return false;
}

bool isBitgetOpenLike(const Json& row)
{
    const Json* s = field(row, "status");
    if (!s)
        s = field(row, "state");
    if (!s)
        s = field(row, "orderStatus");
    const QString status = textOf(s).toLower();
    // A row without a status counts as open, so that an unknown order leads to a refresh instead
    // of being passed over.
    if (status.isEmpty())
        return true;
    // Parts of words are matched, so "cancel" covers both "canceled" and "cancelled".
    for (const char* word : {"cancel", "filled", "fail", "reject", "expire", "closed", "done"})
        if (status.contains(QLatin1String(word)))
            return false;
    return true;
}

// Absent and unreadable numbers both become 0, which closeWhenBoth() takes as unknown.
double decimalOf(const Json* v)
{
    if (!v)
        return 0;
    return AccountBalance::parseAmount(*v).value_or(0);
}

QString firstText(const Json& row, std::initializer_list<std::string_view> keys)
{
    for (std::string_view k : keys)
        if (const QString t = textOf(field(row, k)); !t.isEmpty())
            return t;
    return {};
}

// An unknown text does not speak against a match: "BUY" and "" agree, "BUY" and "buy" agree, "BUY"
// and "SELL" do not.
bool sameWhenBoth(const QString& a, const QString& b) { return a.isEmpty() || b.isEmpty() || a.toUpper() == b.toUpper(); }
// Zero and negative numbers mean unknown and agree with anything; otherwise the two may differ by
// 1e-8 at most.
bool closeWhenBoth(double a, double b) { return a <= 0 || b <= 0 || std::abs(a - b) <= 1e-8; }

// Tells whether the order of a socket row is already in the list, so that routeMessage() asks for
// a refresh only for an order the list does not know. An equal order id or client id settles it.
// Otherwise the contents are compared, but only for a locally amended row or a socket row without
// ids.
bool hasBitgetRecord(const Json& socketRow, const QList<Json>& listRows, const QString& accountKey)
{
    const QString orderId = textOf(field(socketRow, "orderId"));
    const QString clientId = firstText(socketRow, {"clientOid", "clientOrderId"});
    const QString symbol = firstText(socketRow, {"instId", "symbol"});
    const QString side = textOf(field(socketRow, "side"));
    for (const Json& row : listRows) {
        // The list may hold orders of other accounts and exchanges, whose ids say nothing about
        // this one.
        if (textOf(field(row, "accountKey")) != accountKey || textOf(field(row, "platform")) != QLatin1String("BITGET"))
            continue;
        if ((!orderId.isEmpty() && orderId == textOf(field(row, "orderId"))) ||
            (!clientId.isEmpty() && clientId == textOf(field(row, "clientOrderId"))))
            return true;
        // A row marked as amended is compared by content even when both sides have ids and these
        // differ. The symbols must be equal; side, type, price and quantity may differ only where
        // one side does not give them.
        const bool amended = JsonRead::asBool(JsonRead::field(row, "__localOptimisticAmend"));
        if (amended) {
            if (symbol.isEmpty())
                continue;
            const QString listSymbol = firstText(row, {"rawSymbol", "symbol"});
            // The first positive price wins: with "price" 0 and "orderPrice" 101.5 the row counts
            // as priced at 101.5.
            const double listPrice = decimalOf(field(row, "price")) > 0   ? decimalOf(field(row, "price"))
                                     : decimalOf(field(row, "orderPrice")) > 0 ? decimalOf(field(row, "orderPrice"))
                                                                               : decimalOf(field(row, "px"));
            const Json* sp = field(socketRow, "price");
            if (!sp)
                sp = field(socketRow, "orderPrice");
            if (!sp)
                sp = field(socketRow, "executePrice");
            const Json* sq = field(socketRow, "newSize");
            if (!sq)
                sq = field(socketRow, "size");
            if (listSymbol.toUpper() == symbol.toUpper() && sameWhenBoth(textOf(field(row, "side")), side) &&
                sameWhenBoth(textOf(field(row, "type")), firstText(socketRow, {"orderType", "ordType"})) &&
                closeWhenBoth(listPrice, decimalOf(sp)) && closeWhenBoth(decimalOf(field(row, "qty")), decimalOf(sq)))
                return true;
        } else if (orderId.isEmpty() && clientId.isEmpty() && !symbol.isEmpty()) {
            // This comparison is reached only when the socket row has neither id; for a row with
            // an id, the failed id test above is final.
            if (textOf(field(row, "symbol")).toUpper() == symbol.toUpper() &&
                sameWhenBoth(textOf(field(row, "side")), side) &&
                sameWhenBoth(firstText(row, {"type", "rawType", "orderType"}),
                             firstText(socketRow, {"orderType", "type"})) &&
                closeWhenBoth(decimalOf(field(row, "price")), decimalOf(field(socketRow, "price"))))
                return true;
        }
    }
    return false;
}

} // namespace

// The state of one account's connection. The session list and the coroutines working on it share
// ownership, while timer and stream callbacks hold weak references, so a callback neither keeps an
// ended session alive nor uses it.
struct AccountUserWsService::Session
{
    QString accountKey;
    QString platform;
    QString apiKey;
    QString apiSecret;
    QString apiPassphrase;
    // Empty while no user socket is held. Delayed work compares it with the key it was started for
    // and stops when the socket has been replaced.
    QString wsKey;
    QString businessWsKey;
    QString orderWsKey;
    std::optional<QString> listenKey;
    ScopedTimer keepAliveTimer;
    ScopedTimer reconnectTimer;
    ScopedTimer balanceTimer;
    ScopedTimer orderPollTimer;
    std::vector<QMetaObject::Connection> userWsSubscription;
    std::vector<QMetaObject::Connection> businessWsSubscription;
    bool userWsReady = false;
    bool connecting = false;
    bool connectedFutures = false;
    int reconnectAttempts = 0;
    // Set once the session is ended; a coroutine resumed later reads it instead of the service.
    bool disposed = false;
    QString lastError;
    // A stamp of 0 means that no such refresh was asked for yet, which
    // scheduleOrderSnapshotRefresh() uses to recognise the first one.
    qint64 lastOrderRefreshAtMs = 0;
    qint64 lastHistoryRefreshAtMs = 0;
    // Holds the last start and the running flag of each kind of fast sync; an entry appears when
    // the kind is first requested.
    std::map<SyncKind, FastSync> syncs;
    qint64 bitgetBalanceRefreshAtMs = 0;
    bool bitgetBalanceRefreshInFlight = false;
    bool wsBalanceTickInFlight = false;
    // The first number is the ticket given out last, the second the highest ticket whose balance
    // was written; refreshBalanceOnce() compares them to drop late answers.
    quint64 balanceRefreshStarted = 0;
    quint64 balanceRefreshApplied = 0;
    std::unique_ptr<QObject> context = std::make_unique<QObject>();  // timers and listeners die with it

    QString lowerPlatform() const { return lower(platform); }
    void unbind()
    {
        for (const auto& c : userWsSubscription)
            QObject::disconnect(c);
        userWsSubscription.clear();
    }
    void unbindBusiness()
    {
        for (const auto& c : businessWsSubscription)
            QObject::disconnect(c);
        businessWsSubscription.clear();
    }
    // Text that goes to the log or to lastError passes through here, because an exchange's error
    // may quote a key or a listen key.
    QString safe(const QString& text) const { return withoutSecrets(text, {apiKey, apiSecret, apiPassphrase, listenKey.value_or(QString())}); }
};

AccountUserWsService::AccountUserWsService() = default;
AccountUserWsService::~AccountUserWsService() = default;

AccountUserWsService& AccountUserWsService::to()
{
    return ServiceRegistry::instance().find<AccountUserWsService>();
}

void AccountUserWsService::setAccountStore(UserDataAccountStore* store)
{
    // The old watch goes first, or a replaced store would go on triggering account syncs. With a
    // null store no new watch is set.
    QObject::disconnect(m_accountWatch);
    m_accountStore = store;
    if (store)
        m_accountWatch = connect(store, &UserDataAccountStore::accountsChanged, this, [this] { syncNow(); });
}

void AccountUserWsService::setMarketMode(Rx<QString>* mode)
{
    QObject::disconnect(m_modeWatch);
    m_marketMode = mode;
    if (mode)
        m_modeWatch = connect(mode->notifier(), &RxNotifier::changed, this,
                              [this] { startDetached(reconnectAllSessionsByMarketMode(), "market-mode reconnect"); });
}

void AccountUserWsService::setChartSymbols(Rx<QStringList>* symbols)
{
    QObject::disconnect(m_symbolsWatch);
    m_chartSymbols = symbols;
    if (symbols)
        m_symbolsWatch = connect(symbols->notifier(), &RxNotifier::changed, this,
                                 [this] { startDetached(syncSpotSymbolSubscriptions(), "spot symbol subscriptions"); });
}

QString AccountUserWsService::marketMode() const
{
    // A source given by setMarketMode() comes before the config service; with neither, the mode is
    // "Futures".
    if (m_marketMode)
        return m_marketMode->value();
    if (auto* config = ServiceRegistry::instance().tryFind<ConfigService>())
        return config->marketMode().value();
    return QStringLiteral("Futures");
}

TradePlatformService& AccountUserWsService::serviceFor(const QString& platform)
{
    // A lookup function, where one is set, takes the place of the router for every exchange.
    return m_serviceLookup ? m_serviceLookup(platform) : TradePlatformRouter::getService(platform);
}

bool AccountUserWsService::alive(const SessionPtr& s)
{
    return s && !s->disposed;
}

QCoro::Task<void> AccountUserWsService::init()
{
    if (auto* config = ServiceRegistry::instance().tryFind<ConfigService>()) {
        // Sources set before init() are kept; the config service fills in only those still unset.
        if (!m_marketMode)
            setMarketMode(&config->marketMode());
        if (!m_chartSymbols)
            setChartSymbols(&config->chartSymbols());
    }
    co_await syncNowAsync();
}

void AccountUserWsService::syncNow()
{
    startDetached(syncAccounts(), "account sync");
}

QCoro::Task<void> AccountUserWsService::syncNowAsync()
{
    co_await syncAccounts();
}

QString AccountUserWsService::accountKeyOf(const Json& record)
{
    return AccountKeyUtils::resolve(record);
}

bool AccountUserWsService::isOperational(const Json& record)
{
    bool ok = false;
    const int status = textOf(field(record, "status")).toInt(&ok);
    // Both conditions must hold: a status that reads as the number 1 and an empty message. Status
    // 1 with an error message is not operational, and neither is a status that is absent or no
    // whole number.
    return ok && status == 1 && textOf(field(record, "message")).isEmpty();
}

// Returns a copy of the record. The index is good only until the account list changes, so use it
// without a wait in between, as writeBalance() does.
std::optional<Json> AccountUserWsService::findRecord(const QString& key, int* index) const
{
    if (!accountStore())
        return std::nullopt;
    const QList<Json> list = accountStore()->accounts();
    for (int i = 0; i < list.size(); ++i)
        if (accountKeyOf(list[i]) == key) {
            if (index)
                *index = i;
            return list[i];
        }
    return std::nullopt;
}

bool AccountUserWsService::isAccountKeyOperational(const QString& key) const
{
    const auto record = findRecord(key);
    return record && isOperational(*record);
}

bool AccountUserWsService::isUserWsReady(const QString& accountKey) const
{
    const QString key = accountKey.trimmed();
    for (const auto& [k, s] : m_sessions)
        if (k == key)
            return !s->wsKey.trimmed().isEmpty() && s->userWsReady && !s->connecting &&
                   ServiceRegistry::instance().tryFind<WebSocketService>() &&
                   WebSocketService::to().isConnected(s->wsKey);
    return false;
}

QStringList AccountUserWsService::sessionKeys() const
{
    QStringList keys;
    for (const auto& e : m_sessions)
        keys << e.first;
    return keys;
}

std::optional<AccountUserWsService::SessionState> AccountUserWsService::sessionState(const QString& accountKey) const
{
    for (const auto& [k, s] : m_sessions)
        if (k == accountKey.trimmed())
            return SessionState{s->platform,
                                s->wsKey,
                                s->businessWsKey,
                                s->listenKey,
                                s->userWsReady,
                                s->connecting,
                                s->reconnectAttempts,
                                s->reconnectTimer.isActive(),
                                s->keepAliveTimer.isActive(),
                                s->balanceTimer.isActive(),
                                s->orderPollTimer.isActive(),
                                s->connectedFutures,
                                s->lastError};
    return std::nullopt;
}

// ---- session set ------------------------------------------------------------------------------------

QCoro::Task<void> AccountUserWsService::syncAccounts()
{
    // Holds one key at most, that of the logged-in account while it is operational. All other
    // sessions are dropped below, so an account that turns non-operational loses its session too.
    std::set<QString> keep;
    const std::optional<Json> current = accountStore() ? accountStore()->currentLoggedInAccount() : std::nullopt;
    if (current && isOperational(*current)) {
        const QString key = accountKeyOf(*current);
        keep.insert(key);
        // An account parked for lack of credentials gets another try as soon as its record shows
        // an API key.
        if (!JsonRead::str(*current, "apiKey").trimmed().isEmpty())
            m_parkedAccountKeys.erase(key);
        const auto found = std::find_if(m_sessions.begin(), m_sessions.end(), [&](auto& e) { return e.first == key; });
        const bool present = found != m_sessions.end();
        // A start still waiting for credentials counts as present: one session per key.
        if (!present && !m_starting.count(key) && !m_parkedAccountKeys.count(key)) {
            m_starting.insert(key);
            // The flag is shared, so this coroutine can still read it after the service has
            // closed. When it is false, m_starting must not be touched.
            const std::shared_ptr<bool> life = m_life;
            try {
                co_await startForAccount(*current, key);
            } catch (...) {
                if (*life)
                    m_starting.erase(key);
                throw;
            }
            if (!*life)
                co_return;
            m_starting.erase(key);
        }
    }
    // The keys are collected first, because disposeSession() erases from m_sessions and would
    // upset a loop over it.
    std::vector<QString> drop;
    for (const auto& e : m_sessions)
        if (!keep.count(e.first))
            drop.push_back(e.first);
    for (const QString& key : drop) {
        disposeSession(key);
        m_startupErrorShownKeys.erase(key);
        m_parkedAccountKeys.erase(key);
    }
}

QCoro::Task<void> AccountUserWsService::startForAccount(Json record, QString key)
{
    const std::shared_ptr<bool> life = m_life;
    if (accountStore()) {
        std::optional<Json> loaded = co_await accountStore()->ensureCurrentLoggedInCredentialsLoaded();
        if (!*life)
            co_return;
        if (loaded)
            record = *loaded;
    }
    // Loading the credentials may have taken a while, so both the loaded record and the one now in
    // the store must still be operational.
    if (!isOperational(record) || !isAccountKeyOperational(key))
        co_return;
    const QString platform = JsonRead::str(record, "platform").trimmed();
    const QString name = JsonRead::str(record, "name").trimmed();
    const QString apiKey = JsonRead::str(record, "apiKey").trimmed();
    if (platform.isEmpty() || apiKey.isEmpty()) {
        // Parked before the store is written below, so that an account change caused by that write
        // does not start the same account over again.
        m_parkedAccountKeys.insert(key);
        if (!platform.isEmpty() && !name.isEmpty()) {
            const QString message = lookUpText(QStringLiteral("current_logged_in_account_missing_valid_api_credentials"));
            if (accountStore())
                co_await accountStore()->updateAccountVerifyInfo(QDateTime::currentDateTime().toString(Qt::ISODate),
                                                                 message, name, platform);
            if (*life)
                showNoticeOnce(key, lookUpText(QStringLiteral("account_exception")), message);
        }
        co_return;
    }
    m_parkedAccountKeys.erase(key);
    m_startupErrorShownKeys.erase(key);
    // Looked up before the session is added, so an unknown exchange leaves no half-made session in
    // the list.
    TradePlatformService& service = serviceFor(platform);  // throws for an unknown exchange
    const bool isFutures = isFuturesMode();
    auto s = std::make_shared<Session>();
    s->accountKey = key;
    s->platform = platform;
    s->apiKey = apiKey;
    s->apiSecret = JsonRead::str(record, "apiSecret").trimmed();
    s->apiPassphrase = JsonRead::str(record, "apiPassphrase").trimmed();
    // Listed before the connect begins, so that a sync running meanwhile finds the session and
    // disposeSession() can end it during a wait.
    m_sessions.emplace_back(key, s);
    Q_UNUSED(service);
    const QString p = s->lowerPlatform();
    if (p == QLatin1String("htx") && isFutures)
        startDetached(warmupOrderWs(s, isFutures), "order socket warm-up");
    // Requested without waiting for the socket login, so the first orders do not depend on it.
    // History is included for spot only. The refresh that connectOnce() asks for later is not
    // forced and is skipped if it falls within the throttle time of this one.
    if (p == QLatin1String("bitget") || p == QLatin1String("bybit"))
        scheduleOrderSnapshotRefresh(s, !isFutures, isFutures, true);
    if (p == QLatin1String("bitget") || (p == QLatin1String("htx") && !isFutures))
        startDetached(refreshBalanceOnce(s, isFutures), "balance refresh");
    co_await connectSession(s);
}

void AccountUserWsService::showNoticeOnce(const QString& key, const QString& title, const QString& message)
{
    // A failed insert means that the notice was shown already. The key is removed once the account
    // starts with credentials or its session is dropped, after which a notice may appear again.
    if (!m_startupErrorShownKeys.insert(key).second)
        return;
    QPointer<AccountUserWsService> self(this);
    Clock::instance().afterFrame([self, title, message] {
        if (self && self->m_notice)
            self->m_notice(title, message);
    });
}

void AccountUserWsService::disposeSession(const QString& key)
{
    auto it = std::find_if(m_sessions.begin(), m_sessions.end(), [&](auto& e) { return e.first == key; });
    if (it == m_sessions.end())
        return;
    // This reference keeps the session alive through the rest of the method, since erasing the
    // list entry may release the last other one.
    SessionPtr s = it->second;
    m_sessions.erase(it);
    // Set before anything is torn down, so a coroutine that resumes during or after the teardown
    // sees an ended session.
    s->disposed = true;
    s->keepAliveTimer.cancel();
    s->reconnectTimer.cancel();
    s->balanceTimer.cancel();
    s->orderPollTimer.cancel();
    s->unbind();
    s->unbindBusiness();
    s->userWsReady = false;
    // Deleting the context disconnects what is still connected to it, so no late message or timer
    // reaches the session.
    s->context.reset();
    if (!s->wsKey.isEmpty())
        forgetSpotSubscriptions(s->platform, s->wsKey);
    if (auto* ws = ServiceRegistry::instance().tryFind<WebSocketService>()) {
        // The three sockets are closed without waiting; the keys are still in the session, which
        // this method holds.
        for (const QString& k : {s->wsKey, s->businessWsKey, s->orderWsKey})
            if (!k.isEmpty())
                startDetached(ws->close(k), "close user socket");
    }
}

// The life flag falls first, so coroutines that are still waiting stop at their next check. The
// watches go next, before the sessions are ended, so that no account or mode change starts new
// work in between.
void AccountUserWsService::onClose()
{
    *m_life = false;
    QObject::disconnect(m_accountWatch);
    QObject::disconnect(m_modeWatch);
    QObject::disconnect(m_symbolsWatch);
    std::vector<QString> keys;
    for (const auto& e : m_sessions)
        keys.push_back(e.first);
    for (const QString& k : keys)
        disposeSession(k);
}

QCoro::Task<void> AccountUserWsService::reconnectAllSessionsByMarketMode()
{
    if (m_reconnectRoundRunning) {
        // Share the round that runs.
        const int round = m_reconnectRound;
        const std::shared_ptr<bool> life = m_life;
        // The end of a round is announced by sessionConnected with an empty key; the signal of a
        // single session merely causes another look. The number tells rounds apart: if round 3
        // ends and round 4 begins before this waiter resumes, it still stops.
        while (*life && m_reconnectRoundRunning && m_reconnectRound == round)
            co_await nextSignal(this, &AccountUserWsService::sessionConnected);
        co_return;
    }
    m_reconnectRoundRunning = true;
    ++m_reconnectRound;
    // The list is copied because m_sessions may change while the connects are waiting.
    std::vector<SessionPtr> sessions;
    for (const auto& [k, s] : m_sessions)
        if (isAccountKeyOperational(k))
            sessions.push_back(s);
    const std::shared_ptr<bool> life = m_life;
    std::vector<QCoro::Task<void>> connects;
    for (const SessionPtr& s : sessions) {
        s->reconnectTimer.cancel();
        // A QCoro task runs as soon as it is created, so the sessions connect side by side. The
        // loop below only collects them, and one failure does not stop the others.
        connects.push_back(connectSession(s));
    }
    for (auto& t : connects) {
        try {
            co_await std::move(t);
        } catch (...) {
        }
    }
    if (!*life)
        co_return;
    // Cleared before the signal, or the waiters above would wake, see the round still running and
    // go on waiting.
    m_reconnectRoundRunning = false;
    emit sessionConnected(QString());
}

// ---- connect ------------------------------------------------------------------------------------

QCoro::Task<void> AccountUserWsService::connectSession(SessionPtr s)
{
    // One connect per session at a time. A caller turned away here loses nothing on a mode switch,
    // since the running call compares the modes again at its end.
    if (s->connecting)
        co_return;
    // A mode switch while a connect runs: connect again in the new mode once it is done.
    for (;;) {
        const bool isFutures = isFuturesMode();
        co_await connectOnce(s, isFutures);
        // With a start in Futures and a switch to Spot during the wait, the modes differ and the
        // loop connects again. If the mode is switched back in time, they agree and the connection
        // stays.
        if (!alive(s) || isFuturesMode() == isFutures || !isAccountKeyOperational(s->accountKey))
            break;
        // The pass just done may have planned a reconnect, which is not needed when the next pass
        // starts right away.
        s->reconnectTimer.cancel();
    }
}

QCoro::Task<void> AccountUserWsService::connectOnce(SessionPtr s, bool isFutures)
{
    // The flag blocks parallel connects and makes runReconnectHook() stand back. Stopping both
    // timers also ends any polling that an earlier failure left running.
    s->connecting = true;
    s->userWsReady = false;
    s->balanceTimer.cancel();
    s->orderPollTimer.cancel();
    const QString p = s->lowerPlatform();
    bool failed = false;
    try {
        TradePlatformService& svc = serviceFor(s->platform);
        const std::optional<QString> listenKey = co_await svc.createUserListenKey(s->apiKey, isFutures);
        if (!alive(s))
            co_return;
        s->listenKey = listenKey;
        if (!listenKey || listenKey->trimmed().isEmpty()) {
            // Binance spot goes on without a socket when it gets no listen key, while the other
            // cases plan another attempt.
            if (p == QLatin1String("binance") && !isFutures) {
                co_await enterRestFallback(s, isFutures);
                s->connecting = false;
                co_return;
            }
            scheduleReconnect(s);
            s->connecting = false;
            co_return;
        }
        const QString url = svc.buildUserWsUrl(isFutures, *listenKey).trimmed();
        if (url.isEmpty()) {
            qDebug().noquote() << QStringLiteral("[AccountUserWs] no user socket address platform=%1 futures=%2")
                                      .arg(s->platform)
                                      .arg(isFutures);
            s->connecting = false;
            co_return;
        }
        const QString wsKey = svc.buildUserWsKey(s->accountKey, isFutures);
        WebSocketService& ws = WebSocketService::to();
        // The old socket goes when the key has changed, as after a mode switch. For OKX it goes on
        // every connect, even with the same key, so the login runs on a fresh connection.
        if (!s->wsKey.isEmpty() && (s->wsKey != wsKey || p == QLatin1String("okx"))) {
            forgetSpotSubscriptions(s->platform, s->wsKey);
            // The listeners are removed before the close, so that closing our own socket is not
            // taken for a lost connection and does not plan a reconnect. The key is cleared before
            // the wait so that delayed work no longer matches it.
            s->unbind();
            const QString old = s->wsKey;
            s->wsKey.clear();
            co_await ws.close(old);
            if (!alive(s))
                co_return;
        }
        s->wsKey = wsKey;
        s->connectedFutures = isFutures;
        co_await ws.connect(wsKey, url, userSocketOptions(s->platform));
        if (!alive(s))
            co_return;
        // connect() returning does not prove that the socket is open. The exception leads to the
        // handler below, which notes the error and plans a reconnect.
        if (!ws.isConnected(wsKey))
            throw std::runtime_error("user socket did not open");
        // Bound before the login, so messages that arrive while the login is awaited already reach
        // routeMessage().
        bindUserWsStream(s, isFutures, wsKey);
        // Ready only once the exchange accepted the login and subscriptions.
        co_await svc.initUserWs(s->apiKey, s->apiPassphrase, s->apiSecret, isFutures, wsKey);
        if (!alive(s))
            co_return;
        s->userWsReady = true;
        s->lastError.clear();
        // Not forced, so a refresh asked for shortly before makes this one unnecessary. For Bybit
        // futures the positions are skipped.
        scheduleOrderSnapshotRefresh(s, !isFutures, isFutures, false, p == QLatin1String("bybit") && isFutures);
        // Start-up tasks, started in order and awaited together: a slow one holds up none of the others, and a
        // failing one stops neither the others nor the connect.
        std::vector<QCoro::Task<void>> startup;
        startup.push_back(runSessionStartupTask(syncSpotSymbolSubscriptionsFor(s, isFutures)));
        startup.push_back(runSessionStartupTask(warmupOrderWs(s, isFutures)));
        startup.push_back(runSessionStartupTask(
            svc.requestUserBalance(s->apiKey, s->apiPassphrase, s->apiSecret, isFutures, wsKey)));
        // Only an exchange whose service implements this interface has a second, business socket.
        if (dynamic_cast<UserBusinessSocketSupport*>(&svc)) {
            // The callback holds the session weakly, so it does nothing for a session that was
            // ended meanwhile.
            std::weak_ptr<Session> weak = s;
            startup.push_back(runSessionStartupTask(connectBusinessWs(s, isFutures), [this, weak](std::exception_ptr e) {
                SessionPtr s = weak.lock();
                if (!s || !alive(s))
                    return;
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& error) {
                    s->lastError = s->safe(QString::fromUtf8(error.what()));
                } catch (...) {
                }
                // A failed business socket does not undo the login of the user socket, which stays
                // ready until the planned reconnect replaces it.
                scheduleReconnect(s);
            }));
        }
        for (QCoro::Task<void>& task : startup)
            co_await std::move(task);
        if (!alive(s))
            co_return;
        startKeepAlive(s, isFutures);
        // OKX gets its first balance through the socket request among the start-up tasks; the
        // others fetch it over REST as well.
        if (p != QLatin1String("okx"))
            startDetached(refreshBalanceOnce(s, isFutures), "balance refresh");
        startWsBalanceRefreshTimer(s, isFutures, wsKey);
        // Bybit spot orders are also polled while the socket is up.
        if (p == QLatin1String("bybit") && !isFutures)
            startOrderPolling(s, isFutures);
        // The hook is added last, when the first login is done. Should it be called at once, it
        // returns because the session is still connecting. An error here is ignored, since the
        // socket already works.
        if (p != QLatin1String("binance")) {
            try {
                co_await installReconnectHook(s, isFutures, url, wsKey);
            } catch (...) {
            }
        }
        s->reconnectAttempts = 0;
    } catch (const std::exception& e) {
        failed = true;
        if (alive(s)) {
            s->userWsReady = false;
            s->lastError = s->safe(QString::fromUtf8(e.what()));
        }
    } catch (...) {
        failed = true;
        if (alive(s))
            s->lastError = QStringLiteral("unknown error");
    }
    // Cleared for success and failure alike, before the reconnect is planned or the signal sent,
    // so that a connect started from there is not turned away.
    s->connecting = false;
    if (!alive(s))
        co_return;
    if (failed) {
        qDebug().noquote() << QStringLiteral("[AccountUserWs] connect failed account=%1 platform=%2 error=%3")
                                  .arg(s->accountKey, s->platform, s->lastError);
        // The mode is read again, because it may have changed during the connect. For HTX spot,
        // balance and orders are polled until the next connectOnce(), which stops both timers at
        // its start.
        const bool nowFutures = isFuturesMode();
        if (p == QLatin1String("htx") && !nowFutures) {
            startDetached(refreshBalanceOnce(s, false), "balance refresh");
            startBalancePolling(s, false);
            startOrderPolling(s, false);
        }
        scheduleReconnect(s);
        co_return;
    }
    emit sessionConnected(s->accountKey);
}

QCoro::Task<void> AccountUserWsService::enterRestFallback(SessionPtr s, bool isFutures)
{
    // The keep-alive timer stops because there is no listen key left to extend, and the listeners
    // go before the socket is closed.
    s->keepAliveTimer.cancel();
    s->unbind();
    if (!s->wsKey.isEmpty()) {
        const QString old = s->wsKey;
        s->wsKey.clear();
        co_await WebSocketService::to().close(old);
        if (!alive(s))
            co_return;
    }
    s->listenKey.reset();
    s->connectedFutures = isFutures;
    co_await refreshBalanceOnce(s, isFutures);
    if (!alive(s))
        co_return;
    // For Binance spot this means a balance every 5 seconds and orders every 3 seconds. The timers
    // start only after the first balance refresh has finished and the session is still alive.
    startBalancePolling(s, isFutures);
    scheduleOrderSnapshotRefresh(s, true, isFutures, true);
    startOrderPolling(s, isFutures);
    emit sessionConnected(s->accountKey);
}

void AccountUserWsService::scheduleReconnect(const SessionPtr& s)
{
    // One planned reconnect at a time: a socket that reports both a failure and its end counts as
    // one attempt.
    if (!isAccountKeyOperational(s->accountKey) || s->reconnectTimer.isActive())
        return;
    const int n = ++s->reconnectAttempts;
    // The delay grows by 2 seconds per attempt: 2 s for the first, 6 s for the third, and 30 s
    // from the fifteenth on. A completed connect sets the counter back to 0.
    const qint64 delay = std::clamp<qint64>(2000LL * n, 2000, 30000);
    std::weak_ptr<Session> weak = s;
    s->reconnectTimer = Clock::singleShot(delay, s->context.get(), [this, weak] {
        SessionPtr s = weak.lock();
        if (!s || !alive(s))
            return;
        // Makes isActive() false, so that the connect started here can plan the next attempt if it
        // fails.
        s->reconnectTimer.cancel();
        if (isAccountKeyOperational(s->accountKey))
            startDetached(connectSession(s), "reconnect");
    });
}

void AccountUserWsService::startKeepAlive(const SessionPtr& s, bool isFutures)
{
    std::weak_ptr<Session> weak = s;
    s->keepAliveTimer = Clock::instance().schedule(kKeepAliveMs, kKeepAliveMs, s->context.get(), [this, weak, isFutures] {
        SessionPtr s = weak.lock();
        // An ended session or one without a listen key has nothing to extend. The mode captured
        // above is the one the key was created for, even if the market mode has changed since.
        if (!s || !s->listenKey)
            return;
        TradePlatformService& svc = serviceFor(s->platform);
        startDetached(svc.keepAliveUserListenKey(s->apiKey, isFutures, *s->listenKey), "listen key keep-alive");
    });
}

QCoro::Task<void> AccountUserWsService::runSessionStartupTask(QCoro::Task<void> task,
                                                             std::function<void(std::exception_ptr)> onError)
{
    try {
        // An exception ends here and goes to onError if one is given. Awaiting these wrapped tasks
        // therefore does not throw the inner task's error into connectOnce(), where it would count
        // as a failed connect.
        co_await std::move(task);
    } catch (...) {
        if (onError)
            onError(std::current_exception());
    }
}

QCoro::Task<void> AccountUserWsService::warmupOrderWs(SessionPtr s, bool isFutures)
{
    if (!m_orderSink)
        co_return;
    const QString previous = s->orderWsKey;
    const std::optional<QString> key = co_await m_orderSink->warmupOrderWs(orderAccount(*s), isFutures);
    if (!alive(s))
        co_return;
    // The former order socket is closed only if the sink named another one or none; closing it
    // under an unchanged key would cut the socket just prepared.
    if (!previous.isEmpty() && previous != key.value_or(QString()))
        co_await WebSocketService::to().close(previous);
    s->orderWsKey = key.value_or(QString());
}

QCoro::Task<void> AccountUserWsService::connectBusinessWs(SessionPtr s, bool isFutures)
{
    auto* business = dynamic_cast<UserBusinessSocketSupport*>(&serviceFor(s->platform));
    if (!business)
        co_return;
    WebSocketService& ws = WebSocketService::to();
    const QString key = business->buildUserBusinessWsKey(s->accountKey, isFutures);
    // Unlike the user socket, the business socket is closed on each connect even when its key is
    // the same, so that its login starts on a new connection.
    if (!s->businessWsKey.isEmpty()) {
        s->unbindBusiness();
        const QString old = s->businessWsKey;
        s->businessWsKey.clear();
        co_await ws.close(old);
        if (!alive(s))
            co_return;
    }
    // Stored before the connect, so that disposeSession() can close the socket even while it is
    // opening.
    s->businessWsKey = key;
    const QString url = business->userBusinessWsUrl(isFutures);
    WsConnectOptions options;
    options.reconnectBaseDelayMs = 3000;
    options.appPingMessage = QStringLiteral("ping");
    options.appPongMessage = QStringLiteral("pong");
    options.appPingIntervalMs = 25'000;
    options.appPongTimeoutMs = 40'000;
    co_await ws.connect(key, url, options);
    if (!alive(s))
        co_return;
    if (!ws.isConnected(key))
        throw std::runtime_error("business socket did not open");
    if (WebSocketMessageStream* stream = ws.stream(key)) {
        std::weak_ptr<Session> weak = s;
        s->businessWsSubscription.push_back(
            connect(stream, &WebSocketMessageStream::received, s->context.get(),
                    [this, weak, isFutures](const QByteArray& data, bool isText) {
                        SessionPtr s = weak.lock();
                        if (!s || !alive(s))
                            return;
                        // With an order sink the events go there, and the exchange service handles
                        // them only without one; routeMessage() follows the same rule.
                        if (m_orderSink)
                            m_orderSink->ingestUserWsEvent(s->accountKey, data, isText, isFutures, s->platform);
                        else
                            serviceFor(s->platform).handleUserWsEvent(s->accountKey, data, isText, isFutures);
                    }));
    }
    co_await business->initUserBusinessWs(s->apiKey, s->apiPassphrase, s->apiSecret, isFutures, key);
    if (!alive(s))
        co_return;
    // After a reopen by the connection manager the business socket logs in again.
    std::weak_ptr<Session> weak = s;
    QPointer<AccountUserWsService> self(this);
    // The key is compared too, so a hook left from a replaced socket does not log in again.
    options.onConnected = [self, weak, isFutures, key]() -> QCoro::Task<void> {
        SessionPtr s = weak.lock();
        if (!self || !s || !self->alive(s) || s->businessWsKey != key)
            co_return;
        if (auto* b = dynamic_cast<UserBusinessSocketSupport*>(&self->serviceFor(s->platform)))
            co_await b->initUserBusinessWs(s->apiKey, s->apiPassphrase, s->apiSecret, isFutures, key);
    };
    // By now the socket is open and logged in; an error while adding the hook is ignored and
    // leaves it so.
    try {
        co_await ws.connect(key, url, std::move(options));
    } catch (...) {
    }
}

QCoro::Task<void> AccountUserWsService::syncSpotSymbolSubscriptions()
{
    const bool isFutures = isFuturesMode();
    std::vector<QCoro::Task<void>> runs;
    // Worked on as a copy, since sessions may come and go while the subscriptions are awaited.
    // Each session is then synced on its own, and a failure in one does not stop the rest.
    std::vector<SessionPtr> sessions;
    for (const auto& e : m_sessions)
        sessions.push_back(e.second);
    for (const SessionPtr& s : sessions)
        runs.push_back(syncSpotSymbolSubscriptionsFor(s, isFutures));
    for (auto& t : runs) {
        try {
            co_await std::move(t);
        } catch (...) {
        }
    }
}

QCoro::Task<void> AccountUserWsService::syncSpotSymbolSubscriptionsFor(SessionPtr s, bool isFutures)
{
    // Only HTX spot subscribes per symbol here, and only with a socket to subscribe on; for all
    // else this does nothing.
    if (isFutures || s->lowerPlatform() != QLatin1String("htx") || s->wsKey.trimmed().isEmpty())
        co_return;
    auto* subs = dynamic_cast<SpotSymbolSubscriptionSupport*>(&serviceFor(s->platform));
    if (!subs)
        co_return;
    QStringList symbols;
    if (m_chartSymbols)
        symbols = m_chartSymbols->value();
    else if (auto* config = ServiceRegistry::instance().tryFind<ConfigService>())
        symbols = config->chartSymbols().value();
    // The session's key may change during the first wait, so the copy ensures that orders and
    // trade clearings are subscribed on the same socket.
    const QString wsKey = s->wsKey;
    co_await subs->syncSpotOrderSubscriptions(symbols, wsKey);
    if (!alive(s))
        co_return;
    co_await subs->syncSpotTradeClearingSubscriptions(symbols, wsKey);
}

void AccountUserWsService::forgetSpotSubscriptions(const QString& platform, const QString& wsKey)
{
    // serviceFor() throws for an unknown exchange. The exception is swallowed, because the callers
    // are in the middle of a teardown that must go on.
    try {
        if (auto* subs = dynamic_cast<SpotSymbolSubscriptionSupport*>(&serviceFor(platform))) {
            subs->clearSpotOrderSubscriptions(wsKey);
            subs->clearSpotTradeClearingSubscriptions(wsKey);
        }
    } catch (...) {
    }
}

QCoro::Task<void> AccountUserWsService::installReconnectHook(SessionPtr s, bool isFutures, QString url, QString wsKey)
{
    // connect() is given the same platform options as the first time, so the ping and delay
    // settings stay and only the hook is new.
    WsConnectOptions options = userSocketOptions(s->platform);
    std::weak_ptr<Session> weak = s;
    QPointer<AccountUserWsService> self(this);
    options.onConnected = [self, weak, isFutures, wsKey]() -> QCoro::Task<void> {
        if (self)
            co_await self->runReconnectHook(weak, isFutures, wsKey);
    };
    co_await WebSocketService::to().connect(wsKey, url, std::move(options));
}

QCoro::Task<void> AccountUserWsService::runReconnectHook(std::weak_ptr<Session> weak, bool isFutures, QString wsKey)
{
    SessionPtr s = weak.lock();
    // A hook may fire for a socket that was replaced, or during connectOnce(), which does its own
    // login; both are left alone.
    if (!s || !alive(s) || s->wsKey != wsKey || s->connecting)
        co_return;
    const QString p = s->lowerPlatform();
    TradePlatformService& svc = serviceFor(s->platform);
    // Every exchange logs in again after a reopen; the session is not ready until that succeeded.
    s->userWsReady = false;
    co_await svc.initUserWs(s->apiKey, s->apiPassphrase, s->apiSecret, isFutures, wsKey);
    // If the socket was replaced during the login, the session must not be marked ready on the
    // strength of the old one.
    if (!alive(s) || s->wsKey != wsKey)
        co_return;
    s->userWsReady = true;
    co_await svc.requestUserBalance(s->apiKey, s->apiPassphrase, s->apiSecret, isFutures, wsKey);
    // For Bybit the hook ends with the login and the balance request; no order snapshot or REST
    // balance follows.
    if (!alive(s) || p == QLatin1String("bybit"))
        co_return;
    if (p == QLatin1String("htx"))
        co_await syncSpotSymbolSubscriptionsFor(s, isFutures);
    if (!alive(s))
        co_return;
    // Forced, because events may have been lost while the socket was down and the throttle must
    // not hold the snapshot back.
    scheduleOrderSnapshotRefresh(s, false, isFutures, true);
    startDetached(refreshBalanceOnce(s, isFutures), "balance refresh");
}

// ---- events -------------------------------------------------------------------------------------

void AccountUserWsService::bindUserWsStream(const SessionPtr& s, bool isFutures, const QString& wsKey)
{
    // Without this, a reconnect under the same key would add a second listener and each message
    // would be handled twice.
    s->unbind();
    WebSocketMessageStream* stream = WebSocketService::to().stream(wsKey);
    if (!stream)
        return;
    std::weak_ptr<Session> weak = s;
    s->userWsSubscription.push_back(connect(stream, &WebSocketMessageStream::received, s->context.get(),
                                            [this, weak, isFutures](const QByteArray& data, bool isText) {
                                                if (SessionPtr s = weak.lock(); s && alive(s))
                                                    routeMessage(s, isFutures, data, isText);
                                            }));
    const QString p = s->lowerPlatform();
    // For these three the session plans a full reconnect of its own when the stream fails or ends.
    // For the others no such listener is set, and a reopen of the socket is dealt with by the hook
    // where one is installed.
    if (p == QLatin1String("bitget") || p == QLatin1String("bybit") || p == QLatin1String("htx")) {
        auto lost = [this, weak] {
            if (SessionPtr s = weak.lock(); s && alive(s)) {
                s->userWsReady = false;
                scheduleReconnect(s);
            }
        };
        s->userWsSubscription.push_back(connect(stream, &WebSocketMessageStream::failed, s->context.get(), lost));
        s->userWsSubscription.push_back(connect(stream, &WebSocketMessageStream::ended, s->context.get(), lost));
    }
}

bool AccountUserWsService::answerHtxPing(const SessionPtr& s, const Json& m)
{
    if (!m.is_object())
        return false;
    const qint64 now = Clock::instance().epochMs();
    JsonObject reply;
    // Three forms are answered in kind: {"ping": 5} with {"pong": 5}, {"op": "ping", "ts": 5} with
    // {"op": "pong", "ts": 5}, and {"action": "ping"} with an "action" of "pong" and the time
    // under "data". Where no time was sent, the current one is used.
    if (const Json* ping = field(m, "ping")) {
        reply["pong"] = *ping;
    } else if (textOf(field(m, "op")) == QLatin1String("ping")) {
        reply["op"] = "pong";
        const Json* ts = field(m, "ts");
        reply["ts"] = ts ? *ts : Json(now);
    } else if (textOf(field(m, "action")) == QLatin1String("ping")) {
        const Json* data = field(m, "data");
        const Json* ts = data ? field(*data, "ts") : nullptr;
        if (!ts)
            ts = field(m, "ts");
        reply["action"] = "pong";
        reply["data"] = JsonObject{{"ts", ts ? *ts : Json(now)}};
    } else {
        return false;
    }
    startDetached(WebSocketService::to().send(s->wsKey, Json(std::move(reply))), "htx pong");
    return true;
}

void AccountUserWsService::routeMessage(const SessionPtr& s, bool isFutures, const QByteArray& frame, bool isText)
{
    const QString p = s->lowerPlatform();
    if (!m_decoder)
        m_decoder = std::make_unique<MarketFrameDecoder>();
    // Decoded once for the checks in this method; the services and the sink still get the raw
    // frame.
    const std::optional<Json> decoded = m_decoder->decodeJson(frame, isText);
    // An answered ping carries no account data, so nothing further looks at it.
    if (p == QLatin1String("htx") && decoded && answerHtxPing(s, *decoded))
        return;
    if (decoded && decoded->is_object()) {
        // Spot order and trade events serve only as a trigger here: the new balance is fetched,
        // not worked out from the event.
        if (p == QLatin1String("htx") && !isFutures && isHtxSpotOrderOrTrade(*decoded))
            requestFastSync(s, SyncKind::HtxSpotBalance, isFutures);
        if (p == QLatin1String("bybit") && !isFutures && isBybitSpotOrderOrExec(*decoded))
            requestFastSync(s, SyncKind::BybitSpotBalance, isFutures);
        if (p == QLatin1String("okx") && !isFutures && isOkxSpotOrder(*decoded))
            requestFastSync(s, SyncKind::OkxSpotBalance, isFutures);
    }
    const Json* body = binanceBody(decoded);
    if (p == QLatin1String("binance")) {
        if (isBinanceBalanceAffecting(body, isFutures))
            requestFastSync(s, SyncKind::BinanceBalance, isFutures);
        // The stream has ended with its listen key, so the message goes no further; the planned
        // reconnect asks for a new key.
        if (isBinanceListenKeyExpired(body, s->listenKey)) {
            s->userWsReady = false;
            scheduleReconnect(s);
            return;
        }
    }
    if (p == QLatin1String("bitget") && !isFutures && decoded && isBitgetSpotOrder(*decoded)) {
        // The order list is read before this message reaches the sink below, so an order the
        // message itself introduces counts as unknown.
        const QList<Json> rows = m_orderSink ? m_orderSink->spotOpenOrderRows() : QList<Json>();
        // at() and as_array() throw on a wrong shape; isBitgetSpotOrder() has already made sure
        // that "data" is an array.
        for (const Json& row : decoded->as_object().at("data").as_array()) {
            if (row.is_object() && isBitgetOpenLike(row) && !hasBitgetRecord(row, rows, s->accountKey)) {
                // One unknown open order is enough, because the refresh covers the whole account
                // and a further request would be dropped anyway.
                requestFastSync(s, SyncKind::BitgetSpotOpenOrders, isFutures);
                break;
            }
        }
    }
    TradePlatformService& svc = serviceFor(s->platform);
    // Balances in the message are written before it is passed on, so the order handling finds the
    // new amounts in the store.
    if (const auto balances = svc.parseUserBalanceList(frame, isText); balances && !balances->isEmpty())
        mergeBalanceRows(s->accountKey, *balances);
    if (m_orderSink)
        m_orderSink->ingestUserWsEvent(s->accountKey, frame, isText, isFutures, s->platform);
    else
        svc.handleUserWsEvent(s->accountKey, frame, isText, isFutures);
    // Requested last, after the sink or service was handed the event, so that the refresh starts
    // from a list that had the chance to take it in.
    if (p == QLatin1String("binance") && !isFutures && isBinanceSpotOrder(body))
        requestFastSync(s, SyncKind::BinanceSpotOpenOrders, isFutures);
}

qint64 AccountUserWsService::windowOf(SyncKind kind) const
{
    return kind == SyncKind::BinanceSpotOpenOrders || kind == SyncKind::BitgetSpotOpenOrders ? kOpenOrderSyncWindowMs
                                                                                            : kBalanceSyncWindowMs;
}

void AccountUserWsService::requestFastSync(const SessionPtr& s, SyncKind kind, bool isFutures)
{
    FastSync& f = s->syncs[kind];
    const qint64 now = Clock::instance().epochMs();
    const qint64 window = windowOf(kind);
    // The window runs from the start of the last sync, not its end, and 0 means that there was
    // none. Each kind has its own entry, so a balance sync does not hold back an order sync.
    const bool throttled = f.lastStartMs > 0 && now - f.lastStartMs < window;
    // An event inside the window or during a run is dropped.
    if (f.inFlight || throttled)
        return;
    f.lastStartMs = now;
    f.inFlight = true;
    startDetached(runFastSync(s, kind, isFutures), "fast sync");
}

QCoro::Task<void> AccountUserWsService::runFastSync(SessionPtr s, SyncKind kind, bool isFutures)
{
    try {
        switch (kind) {
        case SyncKind::OkxSpotBalance:
            // OKX is asked twice, first through the socket and then over REST, and always for
            // spot, since only spot events request this kind.
            co_await serviceFor(s->platform)
                .requestUserBalance(s->apiKey, s->apiPassphrase, s->apiSecret, false, s->wsKey);
            if (alive(s))
                co_await refreshBalanceOnce(s, false);
            break;
        case SyncKind::HtxSpotBalance:
        case SyncKind::BybitSpotBalance:
        case SyncKind::BinanceBalance: co_await refreshBalanceOnce(s, isFutures); break;
        case SyncKind::BinanceSpotOpenOrders:
        case SyncKind::BitgetSpotOpenOrders:
            // The sink is not awaited, so the running flag falls almost at once and it is the
            // window that spaces these refreshes.
            if (m_orderSink) {
                OrderRefreshRequest r;
                r.includeHistory = false;
                r.isFutures = false;
                r.skipPositions = true;
                r.allowEmptyOpenOrders = false;
                r.bypassGlobalLimiter = true;
                m_orderSink->refreshOrdersForAccount(orderAccount(*s), r);
            }
            break;
        }
    } catch (...) {
    }
    if (!alive(s))
        co_return;
    // Reached after an error too, because the exceptions are caught above; a flag left standing
    // would block this kind for the rest of the session.
    s->syncs[kind].inFlight = false;
}

// ---- orders -------------------------------------------------------------------------------------

UserOrderAccount AccountUserWsService::orderAccount(const Session& s) const
{
    return {s.platform, s.apiKey, s.apiSecret, s.apiPassphrase, s.accountKey};
}

void AccountUserWsService::scheduleOrderSnapshotRefresh(const SessionPtr& s, bool includeHistory, bool isFutures,
                                                        bool force, bool skipPositions)
{
    if (!isAccountKeyOperational(s->accountKey))
        return;
    const qint64 now = Clock::instance().epochMs();
    if (!force) {
        // A refresh with history sets both stamps below and so holds back a later one without it.
        // One without history sets only the order stamp, so a request for history still gets
        // through.
        const qint64 stamp = includeHistory ? s->lastHistoryRefreshAtMs : s->lastOrderRefreshAtMs;
        if (stamp > 0 && now - stamp < kOrderRefreshThrottleMs)
            return;
    }
    // Must be read before the stamps are set, or no refresh would ever count as the first.
    const bool firstOrders = s->lastOrderRefreshAtMs == 0;
    const bool firstHistory = includeHistory && s->lastHistoryRefreshAtMs == 0;
    s->lastOrderRefreshAtMs = now;
    if (includeHistory)
        s->lastHistoryRefreshAtMs = now;
    if (!m_orderSink)
        return;
    OrderRefreshRequest r;
    r.includeHistory = includeHistory;
    r.isFutures = isFutures;
    r.skipPositions = skipPositions;
    // Only in futures mode does the first order or history refresh of a session pass the global
    // limiter; later ones queue up as usual.
    r.bypassGlobalLimiter = isFutures && (firstOrders || firstHistory);
    m_orderSink->refreshOrdersForAccount(orderAccount(*s), r);
}

void AccountUserWsService::startOrderPolling(const SessionPtr& s, bool isFutures)
{
    s->orderPollTimer.cancel();
    if (!isAccountKeyOperational(s->accountKey))
        return;
    const QString p = s->lowerPlatform();
    // Binance spot is polled every 3 seconds, Bybit spot every 5, and everything else every 10.
    const qint64 period = p == QLatin1String("binance") && !isFutures ? 3000
                          : p == QLatin1String("bybit") && !isFutures ? 5000
                                                                      : 10000;
    std::weak_ptr<Session> weak = s;
    s->orderPollTimer = Clock::instance().schedule(period, period, s->context.get(), [this, weak, isFutures] {
        SessionPtr s = weak.lock();
        if (!s || !alive(s))
            return;
        // An account can turn non-operational between two ticks; the timer then stops itself
        // instead of asking with keys that no longer work.
        if (!isAccountKeyOperational(s->accountKey)) {
            s->orderPollTimer.cancel();
            return;
        }
        // Forced, since the timer sets the pace and the throttle could otherwise swallow polls.
        scheduleOrderSnapshotRefresh(s, false, isFutures, true);
    });
}

// ---- balances -----------------------------------------------------------------------------------

QCoro::Task<void> AccountUserWsService::refreshBalanceOnce(SessionPtr s, bool isFutures)
{
    const bool bitget = s->lowerPlatform() == QLatin1String("bitget");
    const qint64 now = Clock::instance().epochMs();
    // For Bitget a call returns at once while another runs or when the last one started too
    // recently, so callers cannot rely on a fresh balance afterwards.
    if (bitget) {
        if (s->bitgetBalanceRefreshInFlight ||
            (s->bitgetBalanceRefreshAtMs > 0 && now - s->bitgetBalanceRefreshAtMs < kBitgetBalanceThrottleMs))
            co_return;
        s->bitgetBalanceRefreshAtMs = now;
        s->bitgetBalanceRefreshInFlight = true;
    }
    // If refreshes 1 and 2 overlap and 2 answers first, the applied number becomes 2 and the late
    // answer 1 is dropped, since 1 is not greater than 2. If 1 answers first, both are written in
    // turn.
    const quint64 ticket = ++s->balanceRefreshStarted;
    try {
        const QList<Json> rows = co_await serviceFor(s->platform)
                                     .fetchUserBalanceList(s->apiKey, s->apiPassphrase, s->apiSecret, isFutures);
        // Of overlapping refreshes the one started last wins: an older answer arriving late is dropped.
        if (alive(s) && !rows.isEmpty() && ticket > s->balanceRefreshApplied) {
            JsonArray list;
            for (const Json& r : rows)
                list.push_back(r);
            const AccountBalance::AmountMap read = AccountBalance::readRows(Json(std::move(list))).amounts;
            // Only an answer with rows moves this number. An empty or failed refresh leaves it, so
            // an older one still under way can be written.
            s->balanceRefreshApplied = ticket;
            // Looked up after the wait, so USDT or USDC carried over by keepPreferred() come from
            // the balance as it is now, including socket updates made meanwhile.
            const std::optional<Json> record = findRecord(s->accountKey);
            const Json* previous = record ? field(*record, "balance") : nullptr;
            writeBalance(s->accountKey,
                         AccountBalance::keepPreferred(previous ? AccountBalance::amountMap(*previous)
                                                                : AccountBalance::AmountMap{},
                                                       read));
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("[AccountUserWs] balance refresh failed account=%1 error=%2")
                                  .arg(s->accountKey, s->safe(QString::fromUtf8(e.what())));
    } catch (...) {
    }
    // Cleared after an error as well, or Bitget balances would not be fetched again in this
    // session.
    if (bitget)
        s->bitgetBalanceRefreshInFlight = false;
}

void AccountUserWsService::startBalancePolling(const SessionPtr& s, bool isFutures)
{
    // This polling and the socket balance tick share one timer, so starting one ends the other.
    s->balanceTimer.cancel();
    const qint64 period = s->lowerPlatform() == QLatin1String("binance") && !isFutures ? 5000 : 60000;
    std::weak_ptr<Session> weak = s;
    s->balanceTimer = Clock::instance().schedule(period, period, s->context.get(), [this, weak, isFutures] {
        if (SessionPtr s = weak.lock(); s && alive(s))
            startDetached(refreshBalanceOnce(s, isFutures), "balance polling");
    });
}

void AccountUserWsService::startWsBalanceRefreshTimer(const SessionPtr& s, bool isFutures, const QString& wsKey)
{
    s->balanceTimer.cancel();
    // A new connection starts with a clear flag, so a tick of the former one that is still waiting
    // cannot block its first tick.
    s->wsBalanceTickInFlight = false;
    std::weak_ptr<Session> weak = s;
    s->balanceTimer = Clock::instance().schedule(kWsBalanceRefreshMs, kWsBalanceRefreshMs, s->context.get(),
                                                 [this, weak, isFutures, wsKey] {
                                                     if (SessionPtr s = weak.lock(); s && alive(s))
                                                         startDetached(runWsBalanceTick(s, isFutures, wsKey),
                                                                       "balance tick");
                                                 });
}

QCoro::Task<void> AccountUserWsService::runWsBalanceTick(SessionPtr s, bool isFutures, QString wsKey)
{
    // A tick is skipped if the socket was replaced, is not logged in or belongs to the other
    // market mode, or if the previous tick is still running.
    if (s->wsKey != wsKey || !s->userWsReady || isFuturesMode() != isFutures || s->wsBalanceTickInFlight)
        co_return;
    s->wsBalanceTickInFlight = true;
    bool failed = false;
    try {
        co_await serviceFor(s->platform).requestUserBalance(s->apiKey, s->apiPassphrase, s->apiSecret, isFutures, wsKey);
    } catch (...) {
        failed = true;
    }
    // For Binance the socket request is enough when it succeeds, and REST is used only after a
    // failure. The other exchanges are also read over REST on each tick.
    if (alive(s) && (failed || s->lowerPlatform() != QLatin1String("binance")))
        co_await refreshBalanceOnce(s, isFutures);
    s->wsBalanceTickInFlight = false;
}

void AccountUserWsService::writeBalance(const QString& accountKey, const AccountBalance::AmountMap& amounts)
{
    int index = -1;
    const std::optional<Json> record = findRecord(accountKey, &index);
    if (!record || !accountStore())
        return;
    const Json* current = field(*record, "balance");
    // An unchanged balance is not written, which spares the store a replacement and its listeners
    // a needless notice.
    if (current && AccountBalance::equals(AccountBalance::amountMap(*current), amounts))
        return;
    // Only "balance" is replaced in the copy, so the other fields of the record stay. There is no
    // wait since findRecord(), so the index still fits.
    Json copy = *record;
    copy.as_object()["balance"] = AccountBalance::toList(amounts);
    accountStore()->replaceAccount(index, std::move(copy));
}

void AccountUserWsService::mergeBalanceRows(const QString& accountKey, const QList<Json>& rows)
{
    const std::optional<Json> record = findRecord(accountKey);
    if (!record)
        return;
    JsonArray list;
    for (const Json& r : rows)
        list.push_back(r);
    // Takes the last row of each asset, and merged() leaves unnamed assets as they are: USDT 10
    // and BTC 1 with an update of USDT 7 become USDT 7 and BTC 1. An asset reported as 0 stays in
    // the list with 0.
    const AccountBalance::AmountMap update = AccountBalance::updateRows(Json(std::move(list)));
    const Json* current = field(*record, "balance");
    writeBalance(accountKey, AccountBalance::merged(current ? AccountBalance::amountMap(*current)
                                                            : AccountBalance::AmountMap{},
                                                    update));
}

} // namespace morvi
