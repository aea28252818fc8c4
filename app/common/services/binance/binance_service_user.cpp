#include <coroutine>
#include <memory>

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>
#include <QUrl>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/account/key_check_reason.h"
#include "common/services/binance/binance_service.h"
#include "common/services/binance/binance_time_sync.h"
#include "common/services/config_service.h"
#include "common/services/http_service.h"
#include "common/services/web_socket_service.h"
#include "common/utils/account_key_utils.h"
#include "global/service_registry.h"

namespace morvi {

using namespace binance;

namespace {

QString platform()
{
    return QString::fromLatin1(kPlatform);
}

// A catalogue value that may be absent; the built-in address then.
QString catalogueOr(const char* key, const char* fallback)
{
    try {
        return TradePlatform::getPlatformValue(QString::fromLatin1(key), platform());
    } catch (const std::exception&) {
        return QString::fromLatin1(fallback);
    }
}

bj::value jsonText(const QString& s)
{
    const QByteArray t = s.toUtf8();
    return bj::string(t.constData(), std::size_t(t.size()));
}

Json balanceRow(const QString& asset, double amount)
{
    bj::object row;
    row["asset"] = asset.toStdString();
    row["amount"] = amount;
    return row;
}

// An amount field: absent counts as 0; present but not a finite number makes `bad` true.
double amountOf(const bj::value* v, bool& bad)
{
    if (!v || v->is_null())
        return 0.0;
    const auto d = finiteNumber(v);
    if (!d) {
        bad = true;
        return 0.0;
    }
    return *d;
}

const bj::value* firstOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

bool isStableAsset(const QString& asset)
{
    return asset == QLatin1String("USDT") || asset == QLatin1String("USDC");
}

bool isValidListenKey(const QString& key)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9]{1,128}$"));
    return re.match(key).hasMatch();
}

QString errorText(const std::exception& e, const QStringList& secrets)
{
    if (const auto* h = dynamic_cast<const HttpRequestError*>(&e))
        return scrub(h->details(), secrets);
    return scrub(QString::fromUtf8(e.what()), secrets);
}

// Resumes a waiting coroutine once: on release() or when the time is up. The resumption is queued,
// so the socket whose frame released the wait is never closed from inside its own signal.
struct OnceWait
{
    std::coroutine_handle<> handle;
    bool released = false;
    void release()
    {
        if (released)
            return;
        released = true;
        if (auto h = std::exchange(handle, nullptr))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
};

struct OnceWaitAwaiter
{
    std::shared_ptr<OnceWait> wait;
    qint64 timeoutMs;
    ScopedTimer* timer;
    bool await_ready() const noexcept { return wait->released; }
    void await_suspend(std::coroutine_handle<> h)
    {
        wait->handle = h;
        *timer = Clock::singleShot(timeoutMs, nullptr, [w = wait] { w->release(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

// Built-in endpoints ----------------------------------------------------------------------------

QString BinanceService::futuresPrivateStreamBase()
{
    return catalogueOr("futures_user_stream_ws", "wss://fstream.binance.com");
}

QString BinanceService::spotUserStreamBase()
{
    return catalogueOr("spot_user_stream_ws", "wss://stream.binance.com:9443");
}

QString BinanceService::futuresWsApiUrl()
{
    return catalogueOr("futures_ws_api", "wss://ws-fapi.binance.com/ws-fapi/v1");
}

QString BinanceService::spotWsApiUrl()
{
    return QStringLiteral("wss://ws-api.binance.com:443/ws-api/v3");
}

QString BinanceService::resolveWsApiUrl(bool isFutures) const
{
    if (isFutures)
        return futuresWsApiUrl();
    const QString spot = catalogueOr("spot_user_ws", "");
    return spot.isEmpty() ? spotWsApiUrl() : spot;
}

// Balances --------------------------------------------------------------------------------------

QCoro::Task<BinanceBalances> BinanceService::fetchUserBalances(QString apiKey, QString apiSecret, bool isFutures)
{
    BinanceBalances out;
    BinanceSignedMap r;
    try {
        const QString baseKey = QString::fromLatin1(isFutures ? kFuturesUsdtHttp : kSpotHttp);
        const QString path = isFutures ? QStringLiteral("/fapi/v2/account") : QStringLiteral("/api/v3/account");
        r = co_await signedGetMap(apiKey, apiSecret, baseKey, path);
    } catch (const std::exception& e) {
        out.reason = errorText(e, {apiKey, apiSecret});
        co_return out;
    }
    if (r.isExchangeError()) {
        out.reason = resolveApiError(r.map);
        co_return out;
    }
    if (!r.replied) {
        out.reason = r.error.isEmpty() ? lookUpText(QStringLiteral("binance_api_request_failed")) : r.error;
        co_return out;
    }
    bool bad = false;
    if (isFutures) {
        const auto* assets = field(r.map, "assets");
        if (assets && assets->is_array()) {
            for (const bj::value& e : assets->get_array()) {
                const auto* o = e.if_object();
                if (!o)
                    continue;
                const QString asset = text(*o, "asset").toUpper();
                if (asset.isEmpty())
                    continue;
                const double amount = amountOf(field(*o, "walletBalance"), bad);
                if (amount > 0 || isStableAsset(asset))
                    out.rows.append(balanceRow(asset, amount));
            }
        }
    } else {
        const auto* balances = field(r.map, "balances");
        if (balances && balances->is_array()) {
            for (const bj::value& e : balances->get_array()) {
                const auto* o = e.if_object();
                if (!o)
                    continue;
                const QString asset = text(*o, "asset").toUpper();
                if (asset.isEmpty())
                    continue;
                const double amount = amountOf(field(*o, "free"), bad) + amountOf(field(*o, "locked"), bad);
                if (amount > 0)
                    out.rows.append(balanceRow(asset, amount));
            }
        }
        if (out.rows.isEmpty() && !bad)
            out.rows.append(balanceRow(QStringLiteral("USDT"), 0.0));
    }
    if (bad) {
        // A balance that is not a number is never shown or summed.
        out.rows.clear();
        out.reason = QStringLiteral("balance is not a number");
        qDebug().noquote() << "[Binance][balance][invalid] futures=" + QString::number(isFutures) + " reason=" + out.reason;
        co_return out;
    }
    out.ok = true;
    co_return out;
}

QCoro::Task<QList<Json>> BinanceService::fetchUserBalanceList(QString apiKey, QString, QString apiSecret,
                                                              bool isFutures)
{
    BinanceBalances r = co_await fetchUserBalances(apiKey, apiSecret, isFutures);
    co_return r.ok ? r.rows : QList<Json>{};
}

std::optional<QList<Json>> BinanceService::parseUserBalanceList(const QByteArray& frame, bool isText)
{
    const auto event = userEventPayload(decodeWsPayload(frame, isText));
    if (!event)
        return std::nullopt;
    const QString type = text(*event, "e");
    const bj::value* list = nullptr;
    const char* walletKey = nullptr;
    if (type == QLatin1String("outboundAccountPosition")) {
        list = field(*event, "B");
    } else if (type == QLatin1String("ACCOUNT_UPDATE")) {
        if (const auto* a = field(*event, "a"); a && a->is_object())
            list = field(a->get_object(), "B");
        walletKey = "wb";
    }
    if (!list || !list->is_array())
        return std::nullopt;
    QList<Json> rows;
    bool bad = false;
    for (const bj::value& e : list->get_array()) {
        const auto* o = e.if_object();
        if (!o)
            continue;
        const QString asset = text(*o, "a").toUpper();
        if (asset.isEmpty())
            continue;
        const double amount = walletKey ? amountOf(field(*o, walletKey), bad)
                                        : amountOf(field(*o, "f"), bad) + amountOf(field(*o, "l"), bad);
        rows.append(balanceRow(asset, amount));
    }
    if (bad) {
        qDebug().noquote() << "[Binance][balance][invalid] event=" + type + " reason=balance is not a number";
        return std::nullopt;
    }
    return rows;
}

QList<Json> BinanceService::parseWsApiBalance(const bj::value& reply)
{
    QList<Json> rows;
    const auto* o = reply.if_object();
    if (!o)
        return rows;
    const bj::value* candidates = nullptr;
    if (const auto* result = field(*o, "result")) {
        if (result->is_array())
            candidates = result;
        else if (const auto* m = result->if_object())
            candidates = firstOf(*m, {"balances", "assets", "B"});
    }
    if (!candidates || !candidates->is_array())
        return rows;
    bool bad = false;
    for (const bj::value& e : candidates->get_array()) {
        const auto* m = e.if_object();
        if (!m)
            continue;
        const QString asset = text(firstOf(*m, {"asset", "a", "coin", "currency"})).toUpper();
        if (asset.isEmpty())
            continue;
        const double free = amountOf(firstOf(*m, {"free", "f"}), bad);
        const double locked = amountOf(firstOf(*m, {"locked", "l"}), bad);
        const double wallet = amountOf(firstOf(*m, {"walletBalance", "wb", "balance"}), bad);
        const double amount = wallet > 0 ? wallet : free + locked;
        if (amount > 0 || isStableAsset(asset))
            rows.append(balanceRow(asset, amount));
    }
    if (bad)
        return {};
    return rows;
}

QString BinanceService::accountKeyOf(const Json& row)
{
    return AccountKeyUtils::resolve(row);
}

QString BinanceService::accountKeyFromWsKey(const QString& wsKey)
{
    for (const char* suffix : {"_spot_user", "_futures_user"})
        if (wsKey.endsWith(QLatin1String(suffix)))
            return wsKey.chopped(int(qstrlen(suffix)));
    return wsKey;
}

void BinanceService::updateBalanceListByWsKey(const QString& wsKey, const QList<Json>& balances)
{
    if (balances.isEmpty() || !m_accountRows.read || !m_accountRows.replace)
        return;
    const QString accountKey = accountKeyFromWsKey(wsKey);
    const QList<Json> rows = m_accountRows.read();
    for (int i = 0; i < rows.size(); ++i) {
        // A key written in the older "id:<id>" form names the same account.
        if (!rows[i].is_object() || !AccountKeyUtils::matchesAccount(rows[i], accountKey, platform()))
            continue;
        JsonObject copy = rows[i].get_object();
        JsonArray list;
        for (const Json& b : balances)
            list.push_back(b);
        copy["balance"] = std::move(list);
        eraseKey(copy, "balanceText");
        m_accountRows.replace(i, Json(std::move(copy)));
        return;
    }
}

QCoro::Task<void> BinanceService::requestUserBalance(QString apiKey, QString, QString apiSecret, bool isFutures,
                                                     QString wsKey)
{
    const QString socketKey = wsKey + QStringLiteral("_wsapi_balance");
    bool updated = false;
    bool restRan = false;
    QMetaObject::Connection listener;
    auto wait = std::make_shared<OnceWait>();
    ScopedTimer timer;
    std::optional<QString> failure;
    try {
        const QString url = resolveWsApiUrl(isFutures);
        SocketConnectedCallback none;
        co_await connectSocket(socketKey, url, none);
        const QString requestId = QStringLiteral("balance_") + QString::number(Clock::instance().epochMs());
        const QString baseKey = QString::fromLatin1(isFutures ? kFuturesUsdtHttp : kSpotHttp);
        const qint64 ts = co_await BinanceTimeSync::currentTimestampMs(baseKey);
        SignedParams params{{QStringLiteral("apiKey"), apiKey},
                            {QStringLiteral("timestamp"), QString::number(ts)},
                            {QStringLiteral("recvWindow"), QString::fromLatin1(kRecvWindow)}};
        const QString signature = signQuery(buildSortedQuery(params), apiSecret);
        auto* stream = WebSocketService::to().stream(socketKey);
        if (!stream)
            throw std::runtime_error("balance socket not open");
        listener = connect(stream, &WebSocketMessageStream::received, this,
                           [this, requestId, wsKey, wait, &updated](const QByteArray& data, bool isText) {
                               const bj::value v = decodeWsPayload(data, isText);
                               const auto* o = v.if_object();
                               if (!o || text(*o, "id") != requestId)
                                   return;
                               const QList<Json> rows = parseWsApiBalance(v);
                               if (!rows.isEmpty()) {
                                   updateBalanceListByWsKey(wsKey, rows);
                                   updated = true;
                               }
                               wait->release();
                           });
        bj::object p;
        p["apiKey"] = jsonText(apiKey);
        p["timestamp"] = jsonText(QString::number(ts));
        p["recvWindow"] = kRecvWindow;
        p["signature"] = jsonText(signature);
        bj::object msg;
        msg["id"] = jsonText(requestId);
        // The spot trading socket has no futures balance method: its account status carries the balances.
        msg["method"] = isFutures ? "v2/account.balance" : "account.status";
        msg["params"] = std::move(p);
        const Json message(std::move(msg));
        co_await sendOn(socketKey, message);
        OnceWaitAwaiter awaiter{wait, kWsApiBalanceWaitMs, &timer};
        co_await awaiter;
    } catch (const std::exception& e) {
        failure = errorText(e, {apiKey, apiSecret});
    }
    wait->release();
    timer.cancel();
    if (listener)
        disconnect(listener);
    closeSocket(socketKey);
    if (failure) {
        qDebug().noquote() << "[Binance][balance][wsapi][fallback] key=" + wsKey + " error=" + *failure;
        BinanceBalances rest = co_await fetchUserBalances(apiKey, apiSecret, isFutures);
        restRan = true;
        if (rest.ok && !rest.rows.isEmpty()) {
            updateBalanceListByWsKey(wsKey, rest.rows);
            updated = true;
        }
    }
    if (!updated && !restRan) {
        BinanceBalances rest = co_await fetchUserBalances(apiKey, apiSecret, isFutures);
        if (rest.ok && !rest.rows.isEmpty())
            updateBalanceListByWsKey(wsKey, rest.rows);
    }
}

// Listen keys and user sockets ------------------------------------------------------------------

QCoro::Task<std::optional<QString>> BinanceService::createUserListenKey(QString apiKey, bool isFutures)
{
    const char* label = isFutures ? "futures" : "spot";
    try {
        const QString url = isFutures ? TradePlatform::getPlatformValue(QString::fromLatin1(kFuturesUsdtHttp), platform())
                                            + QStringLiteral("/fapi/v1/listenKey")
                                      : TradePlatform::getPlatformValue(QString::fromLatin1(kSpotHttp), platform())
                                            + QStringLiteral("/api/v3/userDataStream");
        HttpRequestOptions options;
        options.headers = {{QString::fromLatin1(kApiKeyHeader), apiKey}};
        const HttpServiceResponse r = co_await HttpService::to().post(url, nullptr, options);
        if (r.statusCode == 0)
            throw std::runtime_error(r.error.value_or(QStringLiteral("no answer")).toStdString());
        const auto data = parse(r.body.toUtf8());
        if (!data || !data->is_object())
            throw std::runtime_error("the answer is not JSON");
        const QString key = text(data->get_object(), "listenKey");
        if (key.isEmpty() || !isValidListenKey(key))
            co_return std::nullopt;
        co_return key;
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Binance create %1 listenKey error: ").arg(QLatin1String(label))
                                  + errorText(e, {apiKey});
    }
    co_return std::nullopt;
}

QCoro::Task<bool> BinanceService::retryKeepAlive(std::function<QCoro::Task<void>()> action, QString label)
{
    for (int failures = 0;;) {
        int status = 0;
        QString error;
        try {
            co_await action();
            co_return true;
        } catch (const std::exception& e) {
            const auto* h = dynamic_cast<const HttpRequestError*>(&e);
            status = h && h->response ? h->response->statusCode : 0;
            error = errorText(e, {});
        }
        ++failures;
        if (status == 400 || status == 410 || failures >= 30) {
            qDebug().noquote() << "Binance keepAlive " + label + " listenKey error: " + error;
            co_return false;
        }
        co_await sleepFor(qint64(failures) * 300);
    }
}

QCoro::Task<bool> BinanceService::keepAliveOnce(QString apiKey, bool isFutures, QString listenKey)
{
    const QString url = isFutures ? TradePlatform::getPlatformValue(QString::fromLatin1(kFuturesUsdtHttp), platform())
                                        + QStringLiteral("/fapi/v1/listenKey")
                                  : TradePlatform::getPlatformValue(QString::fromLatin1(kSpotHttp), platform())
                                        + QStringLiteral("/api/v3/userDataStream");
    auto action = [url, apiKey, listenKey, isFutures]() -> QCoro::Task<void> {
        HttpRequestOptions options;
        options.headers = {{QString::fromLatin1(kApiKeyHeader), apiKey}};
        // The futures keep-alive takes no parameters: the API key names the stream.
        if (!isFutures)
            options.query = {{QStringLiteral("listenKey"), listenKey}};
        const HttpServiceResponse r = co_await HttpService::to().put(url, options);
        if (r.statusCode == 0)
            throw std::runtime_error(r.error.value_or(QStringLiteral("no answer")).toStdString());
    };
    const QString label = QString::fromLatin1(isFutures ? "futures" : "spot");
    std::function<QCoro::Task<void>()> run = action;
    co_return co_await retryKeepAlive(run, label);
}

QCoro::Task<void> BinanceService::keepAliveUserListenKey(QString apiKey, bool isFutures, QString listenKey)
{
    try {
        co_await keepAliveOnce(apiKey, isFutures, listenKey);
    } catch (const std::exception& e) {
        qDebug().noquote() << "Binance keepAlive listenKey error: " + errorText(e, {apiKey, listenKey});
    }
}

QString BinanceService::buildUserWsUrl(bool isFutures, const QString& listenKey)
{
    if (!isValidListenKey(listenKey))
        return {};
    return isFutures ? futuresPrivateStreamBase() + QStringLiteral("/private/ws/") + listenKey
                     : spotUserStreamBase() + QStringLiteral("/ws/") + listenKey;
}

QString BinanceService::buildUserWsKey(const QString& accountKey, bool isFutures)
{
    return accountKey + (isFutures ? QStringLiteral("_futures_user") : QStringLiteral("_spot_user"));
}

QCoro::Task<void> BinanceService::initUserWs(QString, QString, QString, bool, QString)
{
    // The listen key in the URL selects the stream; nothing to send.
    co_return;
}

void BinanceService::connectFuturesUserWs(const QString& listenKey)
{
    const QString key = QString::fromLatin1(kFuturesUserWsKey);
    WebSocketService::to().connectTo(key, QUrl(buildUserWsUrl(true, listenKey)));
    if (m_futuresUserSubscription)
        disconnect(m_futuresUserSubscription);
    if (auto* stream = WebSocketService::to().stream(key))
        m_futuresUserSubscription = connect(stream, &WebSocketMessageStream::received, this, [](const QByteArray&, bool) {});
}

void BinanceService::startFuturesListenKeyKeepAlive(const QString& apiKey)
{
    m_keepAlive.cancel();
    if (m_futuresListenKey.isEmpty())
        return;
    m_keepAlive = Clock::periodic(kListenKeyKeepAliveMs, this, [this, apiKey] {
        if (m_futuresListenKey.isEmpty())
            return;
        const QString listenKey = m_futuresListenKey;
        auto run = [](BinanceService* self, QString apiKey, QString listenKey) -> QCoro::Task<void> {
            const bool alive = co_await self->keepAliveOnce(apiKey, true, listenKey);
            // An expired key is replaced, and the user socket follows it.
            if (!alive && self->m_futuresListenKey == listenKey) {
                const auto fresh = co_await self->createUserListenKey(apiKey, true);
                if (fresh && self->m_futuresListenKey == listenKey) {
                    self->m_futuresListenKey = *fresh;
                    self->connectFuturesUserWs(*fresh);
                }
            }
        };
        QCoro::connect(run(this, apiKey, listenKey), this, [] {});
    });
}

QCoro::Task<bool> BinanceService::loginHandle(Json account)
{
    const QString apiKey = JsonRead::str(account, "apiKey").trimmed();
    const QString apiSecret = JsonRead::str(account, "apiSecret").trimmed();
    if (apiKey.isEmpty())
        co_return false;
    try {
        // The account may be saved only once the key itself has been accepted.
        const Json check = co_await verifyApiKey(apiKey, apiSecret);
        if (JsonRead::integer(check, "status", 1) != 0)
            co_return false;
        auto* config = tryFind<ConfigService>();
        if (!config || config->marketMode().value() != QLatin1String("Futures"))
            co_return true;
        const auto listenKey = co_await createUserListenKey(apiKey, true);
        if (!listenKey || listenKey->isEmpty())
            co_return false;
        m_futuresListenKey = *listenKey;
        connectFuturesUserWs(*listenKey);
        startFuturesListenKeyKeepAlive(apiKey);
        co_return true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Binance loginHandle error: " + errorText(e, {apiKey, apiSecret, m_futuresListenKey});
    }
    co_return false;
}

QCoro::Task<Json> BinanceService::verifyApiKey(QString apiKey, QString apiSecret, QString)
{
    bj::object out;
    try {
        const QString baseKey = QString::fromLatin1(kSpotHttp);
        const QString path = QStringLiteral("/sapi/v1/account/apiRestrictions");
        BinanceSignedMap r = co_await signedGetMap(apiKey, apiSecret, baseKey, path);
        if (r.isExchangeError()) {
            out = r.map;
            out["status"] = 1;
            out["message"] = jsonText(KeyCheckReason::fromReply(QStringLiteral("Binance"), r.map));
        } else if (r.replied && !r.map.empty()) {
            out = r.map;
            if (resolveBool(field(r.map, "enablePortfolioMarginTrading"))) {
                out["status"] = 1;
                out["message"] = jsonText(lookUpText(QStringLiteral("unsupported_unified_account")));
            } else {
                out["status"] = 0;
            }
        } else {
            out["status"] = 1;
            out["message"] = jsonText(lookUpText(QStringLiteral("verify_failed")));
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Binance apiRestrictions error: " + errorText(e, {apiKey, apiSecret});
        out = bj::object();
        out["status"] = 1;
        out["message"] = jsonText(lookUpText(QStringLiteral("verify_failed")));
    }
    co_return toAppJson(out);
}

QCoro::Task<Json> BinanceService::verifyApiPermissions(QString apiKey, QString apiSecret)
{
    const QString baseKey = QString::fromLatin1(kSpotHttp);
    const QString path = QStringLiteral("/sapi/v1/account/apiRestrictions");
    BinanceSignedMap r = co_await signedGetMap(apiKey, apiSecret, baseKey, path);
    bj::object out;
    if (r.isExchangeError()) {
        out["status"] = 1;
        out["message"] = jsonText(resolveApiError(r.map));
    } else if (!r.replied) {
        // No answer is not a permission report.
        out["status"] = 1;
        out["message"] = jsonText(r.error.isEmpty() ? lookUpText(QStringLiteral("verify_failed")) : r.error);
    } else {
        out = r.map;
    }
    co_return toAppJson(out);
}

QCoro::Task<Json> BinanceService::verifyApiPermissions(QString apiKey, QString, QString apiSecret)
{
    co_return co_await verifyApiPermissions(apiKey, apiSecret);
}

void BinanceService::handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures)
{
    if (const auto rows = parseUserBalanceList(frame, isText); rows && !rows->isEmpty())
        updateBalanceListByWsKey(accountKey, *rows);
    const auto event = userEventPayload(decodeWsPayload(frame, isText));
    // Rows are stamped with the one key form, whatever form the caller holds.
    if (event && !text(*event, "e").isEmpty())
        handleOrderUserEvent(AccountKeyUtils::canonical(accountKey, platform()), *event, isFutures);
}

} // namespace morvi
