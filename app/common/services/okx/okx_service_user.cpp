// Keys, balances and the private and business sockets of an OKX account.
#include <memory>
#include <stdexcept>

#include <QCryptographicHash>
#include <QDebug>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/okx/okx_contract_values.h"
#include "common/services/okx/okx_positions.h"
#include "common/services/okx/okx_service.h"
#include "common/services/okx/okx_spot_rows.h"
#include "common/services/okx/okx_swap_orders.h"
#include "common/services/web_socket_service.h"
#include "common/services/account/key_check_reason.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace okx;

namespace {

bj::string jsonText(const QString& s)
{
    const QByteArray t = s.toUtf8();
    return bj::string(t.constData(), std::size_t(t.size()));
}

bool futuresMode()
{
    auto* config = tryFind<ConfigService>();
    return !config || config->marketMode().value() == QLatin1String("Futures");
}

Json keyFailure(const QString& message)
{
    bj::object out;
    out["status"] = 1;
    out["message"] = jsonText(message);
    return Json(std::move(out));
}

Json permissionResult(int status, const QString& message, bool trading, bool withdrawals)
{
    bj::object out;
    out["status"] = status;
    out["message"] = jsonText(message);
    out["enableSpotAndMarginTrading"] = trading;
    out["enableFutures"] = trading;
    out["enableWithdrawals"] = withdrawals;
    return Json(std::move(out));
}

bj::object channel(const char* name, const char* instType = nullptr)
{
    bj::object o;
    o["channel"] = name;
    if (instType)
        o["instType"] = instType;
    return o;
}

Json subscribeMessage(bj::array args)
{
    bj::object msg;
    msg["op"] = "subscribe";
    msg["args"] = std::move(args);
    return Json(std::move(msg));
}

// How a probe's refusal reads: whether the permission is there, and the reason to report, if any.
struct ProbeReading
{
    bool permitted = false;
    std::optional<QString> reason;
};

ProbeReading readProbe(const OkxReply& r)
{
    if (r.status == 0 || (r.status == 200 && !r.body))
        return {false, lookUpText(QStringLiteral("verify_failed"))};
    if (r.status < 200 || r.status > 299)
        return {false, std::nullopt};
    if (r.status != 200)
        return {false, lookUpText(QStringLiteral("verify_failed"))};
    const bj::object& body = *r.body;
    const QString c = code(body);
    if (c == QLatin1String("0"))
        return {true, std::nullopt};
    if (c == QLatin1String("1")) {
        for (const bj::value& item : r.data())
            if (const auto* o = item.if_object(); o && text(*o, "sCode") == QLatin1String("51000"))
                return {true, std::nullopt};
    }
    const QString error = resolveApiError(body);
    if (c == QLatin1String("50120") || isPermissionDenied(error))
        return {false, error};
    return {true, std::nullopt};
}

} // namespace

// Keys and balances ------------------------------------------------------------------------------

QCoro::Task<Json> OkxService::verifyApiKey(QString apiKey, QString apiSecret, QString apiPassphrase)
{
    if (apiPassphrase.trimmed().isEmpty())
        co_return keyFailure(lookUpText(QStringLiteral("missing_api_passphrase")));
    const OkxReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/account/balance"), {});
    if (r.ok()) {
        bj::object out;
        out["status"] = 0;
        out["message"] = "";
        out["data"] = *r.body;
        co_return Json(std::move(out));
    }
    if (r.status != 0 && r.body)
        co_return keyFailure(KeyCheckReason::fromReply(QStringLiteral("OKX"), *r.body));
    co_return keyFailure(lookUpText(QStringLiteral("verify_failed")));
}

QCoro::Task<Json> OkxService::verifyApiPermissions(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    if (apiPassphrase.trimmed().isEmpty())
        co_return permissionResult(1, lookUpText(QStringLiteral("missing_api_passphrase")), false, false);
    QString reason;
    // Requests the exchange refuses: a market buy of size 0 and a withdrawal of 0.
    bj::object order;
    order["instId"] = "BTC-USDT";
    order["tdMode"] = "cash";
    order["side"] = "buy";
    order["ordType"] = "market";
    order["sz"] = "0";
    const OkxReply trade = co_await signedPost(apiKey, apiPassphrase, apiSecret, Json(std::move(order)),
                                               QStringLiteral("/api/v5/trade/order"));
    const ProbeReading trading = readProbe(trade);
    if (trading.reason)
        reason = *trading.reason;
    bj::object withdrawal;
    withdrawal["ccy"] = "USDT";
    withdrawal["amt"] = "0";
    withdrawal["dest"] = "4";
    const OkxReply draw = co_await signedPost(apiKey, apiPassphrase, apiSecret, Json(std::move(withdrawal)),
                                              QStringLiteral("/api/v5/asset/withdrawal"));
    const ProbeReading withdraw = readProbe(draw);
    if (withdraw.reason)
        reason = *withdraw.reason;
    co_return permissionResult(trading.permitted ? 0 : 1, reason, trading.permitted, withdraw.permitted);
}

QCoro::Task<QList<Json>> OkxService::fetchUserBalanceList(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                          bool)
{
    const OkxReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/account/balance"), {});
    if (!r.ok())
        co_return {};
    const auto rows = balanceReplyRows(*r.body);
    if (!rows) {
        qDebug().noquote() << "OKX fetch balance error: no details";
        co_return {};
    }
    co_return *rows;
}

std::optional<QList<Json>> OkxService::parseUserBalanceList(const QByteArray& frame, bool isText)
{
    return parseBalanceFrame(decodeWsPayload(frame, isText));
}

QCoro::Task<void> OkxService::requestUserBalance(QString, QString, QString, bool, QString wsKey)
{
    bj::array args;
    args.emplace_back(channel("account"));
    args.emplace_back(channel("balance_and_position"));
    co_await sendOn(wsKey, subscribeMessage(std::move(args)));
}

QCoro::Task<std::optional<double>> OkxService::fetchSpotMaxAvailSize(QString apiKey, QString apiPassphrase,
                                                                     QString apiSecret, QString instId, bool buy)
{
    QueryParams query;
    query[QStringLiteral("instId")] = instId.trimmed().toUpper();
    query[QStringLiteral("tdMode")] = QStringLiteral("cash");
    const OkxReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/account/max-avail-size"), query);
    if (!r.ok() || r.data().empty() || !r.data().front().is_object())
        co_return std::nullopt;
    const QString value = text(r.data().front().get_object(), buy ? "availBuy" : "availSell");
    if (value.isEmpty())
        co_return std::nullopt;
    bool ok = false;
    const double d = value.toDouble(&ok);
    co_return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// The private and business sockets ---------------------------------------------------------------

QCoro::Task<std::optional<QString>> OkxService::createUserListenKey(QString, bool)
{
    // No listen key at OKX: any text lets the session go on.
    co_return QString::number(Clock::instance().epochMs());
}

QCoro::Task<void> OkxService::keepAliveUserListenKey(QString, bool, QString)
{
    co_return;
}

QString OkxService::resolveUserWsUrl()
{
    try {
        const QString url =
            TradePlatform::getPlatformValue(QStringLiteral("spot_user_ws"), QString::fromLatin1(kPlatform)).trimmed();
        if (!url.isEmpty())
            return url;
    } catch (const std::exception&) {
    }
    return QString::fromLatin1(kPrivateWsUrl);
}

QString OkxService::buildUserWsUrl(bool, const QString&)
{
    return resolveUserWsUrl();
}

QString OkxService::userBusinessWsUrl(bool)
{
    try {
        const QString url =
            TradePlatform::getPlatformValue(QStringLiteral("user_business_ws"), QString::fromLatin1(kPlatform)).trimmed();
        if (!url.isEmpty())
            return url;
    } catch (const std::exception&) {
    }
    return QString::fromLatin1(kBusinessWsUrl);
}

QString OkxService::buildUserWsKey(const QString& accountKey, bool isFutures)
{
    return accountKey + (isFutures ? QStringLiteral("_okx_futures_user") : QStringLiteral("_okx_spot_user"));
}

QString OkxService::buildUserBusinessWsKey(const QString& accountKey, bool isFutures)
{
    return accountKey + (isFutures ? QStringLiteral("_okx_futures_business") : QStringLiteral("_okx_spot_business"));
}

QCoro::Task<Json> OkxService::performWsLogin(QString apiKey, QString apiPassphrase, QString apiSecret, QString wsKey,
                                             qint64 waitMs)
{
    auto* stream = WebSocketService::to().stream(wsKey);
    if (!stream)
        throw std::runtime_error("OKX WS stream ended");
    auto done = std::make_shared<AsyncCompleter>();
    auto event = std::make_shared<std::optional<bj::value>>();
    // Resumed from the event loop, never from inside the socket's own signal.
    auto finish = [this, done] { QMetaObject::invokeMethod(this, [done] { done->complete(); }, Qt::QueuedConnection); };
    // Listening before the message leaves, so a fast answer is not missed.
    const auto listener = connect(stream, &WebSocketMessageStream::received, this,
                                  [event, finish](const QByteArray& data, bool isText) {
                                      if (*event)
                                          return;
                                      bj::value v = decodeWsPayload(data, isText);
                                      if (!isWsLoginEvent(v))
                                          return;
                                      *event = std::move(v);
                                      finish();
                                  });
    const auto ended = connect(stream, &WebSocketMessageStream::ended, this, finish);
    ScopedTimer timer = Clock::singleShot(waitMs, this, finish);
    const Json message =
        buildWsLoginMessage(apiKey, apiPassphrase, apiSecret, formatWsTimestamp(Clock::instance().epochMs()));
    co_await sendOn(wsKey, message);
    co_await done->wait();
    disconnect(listener);
    disconnect(ended);
    if (!*event)
        throw std::runtime_error("OKX WS login timed out");
    if (!isWsLoginSuccess(**event)) {
        const QString why = scrub(resolveWsEventMessage(**event), {apiKey, apiSecret, apiPassphrase});
        throw std::runtime_error(why.toStdString());
    }
    co_return Json(**event);
}

QCoro::Task<Json> OkxService::loginWs(QString apiKey, QString apiPassphrase, QString apiSecret, QString label,
                                      QString wsKey, qint64 waitMs)
{
    auto& sockets = WebSocketService::to();
    if (!sockets.stream(wsKey))
        throw std::runtime_error(lookUpTextWithParams(QStringLiteral("platform_ws_stream_not_established"),
                                                      {{QStringLiteral("platform"), QStringLiteral("OKX")},
                                                       {QStringLiteral("label"), label}})
                                     .toStdString());
    const auto identity = sockets.connectionIdentity(wsKey);
    if (!identity)
        throw std::runtime_error(lookUpTextWithParams(QStringLiteral("platform_ws_not_connected"),
                                                      {{QStringLiteral("platform"), QStringLiteral("OKX")},
                                                       {QStringLiteral("label"), label}})
                                     .toStdString());
    if (auto it = m_wsLoginSockets.find(wsKey); it != m_wsLoginSockets.end() && it->second == *identity) {
        bj::object reused;
        reused["event"] = "login";
        reused["code"] = "0";
        reused["reused"] = true;
        co_return Json(std::move(reused));
    }
    if (auto it = m_wsLoginFlights.find(wsKey); it != m_wsLoginFlights.end() && it->second.socket == *identity) {
        const LoginFlight flight = it->second;
        co_await flight.done->wait();
        co_return *flight.event;
    }
    LoginFlight flight{*identity, std::make_shared<AsyncCompleter>(), std::make_shared<Json>()};
    m_wsLoginFlights[wsKey] = flight;
    std::exception_ptr failure;
    try {
        *flight.event = co_await performWsLogin(apiKey, apiPassphrase, apiSecret, wsKey, waitMs);
        if (sockets.connectionIdentity(wsKey) == identity)
            m_wsLoginSockets[wsKey] = *identity;
    } catch (...) {
        failure = std::current_exception();
    }
    if (auto it = m_wsLoginFlights.find(wsKey); it != m_wsLoginFlights.end() && it->second.done == flight.done)
        m_wsLoginFlights.erase(it);
    if (failure) {
        flight.done->fail(failure);
        std::rethrow_exception(failure);
    }
    flight.done->complete();
    co_return *flight.event;
}

namespace {

QString argsText(const bj::array& args)
{
    return QString::fromUtf8(writeJsonBytes(Json(args)));
}

} // namespace

QCoro::Task<void> OkxService::initUserWs(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                         QString wsKey)
{
    co_await loginWs(apiKey, apiPassphrase, apiSecret, QStringLiteral("user"), wsKey);
    bj::array args;
    args.emplace_back(channel("account"));
    args.emplace_back(channel("balance_and_position"));
    if (isFutures) {
        args.emplace_back(channel("positions", "SWAP"));
        args.emplace_back(channel("orders", "SWAP"));
    } else {
        args.emplace_back(channel("orders", "ANY"));
    }
    const QString shown = argsText(args);
    co_await sendOn(wsKey, subscribeMessage(std::move(args)));
    qDebug().noquote() << "[OKX][UserWS][subscribe] isFutures=" + QString::fromLatin1(isFutures ? "true" : "false")
                              + " args=" + shown;
}

QCoro::Task<void> OkxService::initUserBusinessWs(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                 bool isFutures, QString wsKey)
{
    co_await loginWs(apiKey, apiPassphrase, apiSecret, QStringLiteral("business"), wsKey);
    bj::array args;
    args.emplace_back(channel("orders-algo", "ANY"));
    const QString shown = argsText(args);
    co_await sendOn(wsKey, subscribeMessage(std::move(args)));
    qDebug().noquote() << "[OKX][UserWS][business subscribe] isFutures="
                              + QString::fromLatin1(isFutures ? "true" : "false") + " args=" + shown;
}

QCoro::Task<bool> OkxService::loginHandle(Json account)
{
    const QString apiKey = JsonRead::str(account, "apiKey").trimmed();
    const QString apiSecret = JsonRead::str(account, "apiSecret").trimmed();
    const QString apiPassphrase = JsonRead::str(account, "apiPassphrase").trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty() || apiPassphrase.isEmpty())
        co_return false;
    const bool isFutures = futuresMode();
    const QString platform = JsonRead::str(account, "platform", QString::fromLatin1(kPlatform)).trimmed();
    // A check socket of its own per key, never an account's live socket nor one shared by all checks.
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(apiKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    const QString accountKey = (platform.isEmpty() ? QString::fromLatin1(kPlatform) : platform) + QStringLiteral("::")
        + QString::fromLatin1(kPlatform) + QStringLiteral("_check_") + tag;
    const auto listenKey = co_await createUserListenKey(apiKey, isFutures);
    if (!listenKey || listenKey->isEmpty())
        co_return false;
    const QString url = resolveUserWsUrl();
    if (url.isEmpty())
        co_return false;
    const QString wsKey = buildUserWsKey(accountKey, isFutures);
    bool ok = false;
    try {
        co_await WebSocketService::to().connect(wsKey, url);
        if (!WebSocketService::to().isConnected(wsKey))
            throw std::runtime_error("private socket did not open");
        co_await initUserWs(apiKey, apiPassphrase, apiSecret, isFutures, wsKey);
        co_await requestUserBalance(apiKey, apiPassphrase, apiSecret, isFutures, wsKey);
        ok = true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "OKX loginHandle error: "
                                  + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret, apiPassphrase});
    }
    closeSocket(wsKey);
    m_wsLoginSockets.erase(wsKey);
    co_return ok;
}


// Account queries ----------------------------------------------------------------------------------

namespace {

constexpr const char* kPositionsWhat = "fetch positions";
constexpr const char* kPositionHistoryWhat = "fetch position history";

// The records of a query reply. A failed request is an error, never "no rows": the caller keeps
// what it shows.
QList<bj::object> recordsOf(const OkxReply& r, const char* what)
{
    if (!r.ok()) {
        qDebug().noquote() << QStringLiteral("OKX %1 error: ").arg(QLatin1String(what)) + r.message();
        throw std::runtime_error(std::string("OKX ") + what + ": " + r.message().toStdString());
    }
    QList<bj::object> out;
    const auto* data = field(*r.body, "data");
    if (!data || data->is_null())
        return out;
    if (!data->is_array())
        throw std::runtime_error(std::string("OKX ") + what + ": data is not a list");
    for (const bj::value& e : data->get_array())
        if (const auto* o = e.if_object())
            out.append(*o);
    return out;
}

} // namespace

QCoro::Task<QList<Json>> OkxService::fetchFuturesPositions(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QueryParams query;
    query[QStringLiteral("instType")] = QStringLiteral("SWAP");
    const OkxReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/account/positions"), query);
    const QList<bj::object> records = recordsOf(r, kPositionsWhat);
    QList<Json> rows;
    for (const bj::object& record : records) {
        Json row = mapFuturesPosition(record);
        if (JsonRead::num(row, "qty") != 0)
            rows.append(std::move(row));
    }
    // Sizes are contracts: each row carries its contract value and base quantity.
    co_await applyContractValues(*this, rows, true);
    co_return rows;
}

QCoro::Task<QList<Json>> OkxService::fetchFuturesPositionHistory(QString apiKey, QString apiPassphrase,
                                                                 QString apiSecret)
{
    QueryParams query;
    query[QStringLiteral("instType")] = QStringLiteral("SWAP");
    query[QStringLiteral("limit")] = QStringLiteral("100");
    const OkxReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/account/positions-history"), query);
    const QList<bj::object> records = recordsOf(r, kPositionHistoryWhat);
    QList<Json> rows;
    for (const bj::object& record : records)
        rows.append(mapFuturesPositionHistory(record));
    co_await applyContractValues(*this, rows, true, true);
    co_return rows;
}

// Swap orders ------------------------------------------------------------------------------------

namespace {

constexpr const char* kOpenAlgoKinds[] = {"conditional", "trigger", "oco", "move_order_stop"};
struct HistoryKind
{
    const char* kind;
    int tab;
};
constexpr HistoryKind kHistoryAlgoKinds[] = {{"trigger", 2}, {"conditional,oco", 1}};
constexpr const char* kHistoryAlgoStates[] = {"effective", "canceled", "order_failed"};
constexpr const char* kOpenOrdersWhat = "fetch open orders";
constexpr const char* kAlgoOrdersWhat = "fetch algo orders";
constexpr const char* kOrderHistoryWhat = "fetch order history";
constexpr const char* kAlgoHistoryWhat = "fetch algo history";

QueryParams swapQuery(const char* ordType = nullptr, const char* state = nullptr)
{
    QueryParams q;
    q[QStringLiteral("instType")] = QStringLiteral("SWAP");
    q[QStringLiteral("limit")] = QStringLiteral("100");
    if (ordType)
        q[QStringLiteral("ordType")] = QString::fromLatin1(ordType);
    if (state)
        q[QStringLiteral("state")] = QString::fromLatin1(state);
    return q;
}

// Still working on the exchange; a triggered ("effective") algo order is finished and stays in history.
bool isStillOpen(const Json& row)
{
    const QString status = JsonRead::str(row, "status").toUpper();
    return status.contains(QLatin1String("LIVE")) || status.contains(QLatin1String("NEW"))
        || status.contains(QLatin1String("PARTIALLY"));
}

} // namespace

QCoro::Task<QList<Json>> OkxService::fetchFuturesOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    // Every request must answer: a snapshot missing one list would read as orders that are gone.
    QList<Json> rows;
    const OkxReply pending =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/trade/orders-pending"), swapQuery());
    const QList<bj::object> records = recordsOf(pending, kOpenOrdersWhat);
    for (const bj::object& record : records)
        rows.append(mapFuturesOrder(record, false, false));
    for (const char* kind : kOpenAlgoKinds) {
        const OkxReply r = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                              QStringLiteral("/api/v5/trade/orders-algo-pending"), swapQuery(kind));
        const QList<bj::object> algo = recordsOf(r, kAlgoOrdersWhat);
        const auto tab = resolveOpenOrderTypeTab(QString::fromLatin1(kind));
        for (const bj::object& record : algo) {
            Json row = mapFuturesOrder(record, true, true);
            if (tab)
                row.as_object()["okxOpenOrderTypeTab"] = *tab;
            mergeAlgoRow(rows, std::move(row));
        }
    }
    co_await applyContractValues(*this, rows, false);
    co_return rows;
}

QCoro::Task<QList<Json>> OkxService::fetchFuturesOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QList<Json> rows;
    const OkxReply history =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/trade/orders-history"), swapQuery());
    const QList<bj::object> records = recordsOf(history, kOrderHistoryWhat);
    for (const bj::object& record : records) {
        Json row = mapFuturesOrder(record, false, false, true);
        row.as_object()["okxHistoryTypeTab"] = 0;
        rows.append(std::move(row));
    }
    for (const HistoryKind& k : kHistoryAlgoKinds) {
        for (const char* state : kHistoryAlgoStates) {
            const OkxReply r = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                                  QStringLiteral("/api/v5/trade/orders-algo-history"),
                                                  swapQuery(k.kind, state));
            const QList<bj::object> algo = recordsOf(r, kAlgoHistoryWhat);
            for (const bj::object& record : algo) {
                Json row = mapFuturesOrder(record, true, true, true);
                row.as_object()["okxHistoryTypeTab"] = k.tab;
                mergeAlgoRow(rows, std::move(row));
            }
        }
    }
    QList<Json> finished;
    for (const Json& row : rows)
        if (!isStillOpen(row))
            finished.append(row);
    co_await applyContractValues(*this, finished, false);
    co_return finished;
}

// Spot fills -------------------------------------------------------------------------------------

namespace {

constexpr const char* kSpotTradesWhat = "fetch spot trade history";

} // namespace

QCoro::Task<QList<Json>> OkxService::fetchSpotTradeHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QueryParams query;
    query[QStringLiteral("instType")] = QStringLiteral("SPOT");
    query[QStringLiteral("limit")] = QStringLiteral("100");
    const OkxReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/trade/fills-history"), query);
    const QList<bj::object> records = recordsOf(r, kSpotTradesWhat);
    QList<Json> rows;
    for (const bj::object& record : records)
        rows.append(mapSpotTrade(record));
    co_return rows;
}

// Spot orders -------------------------------------------------------------------------------------

namespace {

constexpr const char* kSpotOpenAlgoKinds[] = {"conditional", "trigger", "oco", "move_order_stop"};
constexpr HistoryKind kSpotHistoryAlgoKinds[] = {{"trigger", 2}, {"move_order_stop", 2}, {"conditional,oco", 1}};

QueryParams spotQuery(const char* ordType = nullptr, const char* state = nullptr)
{
    QueryParams q;
    q[QStringLiteral("instType")] = QStringLiteral("SPOT");
    q[QStringLiteral("limit")] = QStringLiteral("100");
    if (ordType)
        q[QStringLiteral("ordType")] = QString::fromLatin1(ordType);
    if (state)
        q[QStringLiteral("state")] = QString::fromLatin1(state);
    return q;
}

// Appends rows not seen yet (an ordinary record that names an algo order stands for it).
void appendUnique(QList<Json>& rows, QSet<QString>& seen, Json row)
{
    const QString key = spotOrderUniqueKey(row);
    if (!key.isEmpty() && seen.contains(key))
        return;
    if (!key.isEmpty())
        seen.insert(key);
    rows.append(std::move(row));
}

} // namespace

QCoro::Task<QList<Json>> OkxService::fetchSpotOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QList<Json> rows;
    QSet<QString> seen;
    const OkxReply pending = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                                QStringLiteral("/api/v5/trade/orders-pending"), spotQuery());
    for (const bj::object& record : recordsOf(pending, kOpenOrdersWhat))
        appendUnique(rows, seen, mapSpotOrder(record, false));
    for (const char* kind : kSpotOpenAlgoKinds) {
        const OkxReply r = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                              QStringLiteral("/api/v5/trade/orders-algo-pending"), spotQuery(kind));
        for (const bj::object& record : recordsOf(r, kAlgoOrdersWhat))
            appendUnique(rows, seen, mapSpotOrder(record, true));
    }
    QList<Json> active;
    for (Json& row : rows)
        if (isActiveSpotOrderStatus(JsonRead::str(row, "status")))
            active.append(std::move(row));
    co_return active;
}

QCoro::Task<QList<Json>> OkxService::fetchSpotOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QList<Json> rows;
    QSet<QString> seen;
    const OkxReply plain = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                              QStringLiteral("/api/v5/trade/orders-history"),
                                              spotQuery("limit,market"));
    for (const bj::object& record : recordsOf(plain, kOrderHistoryWhat))
        appendUnique(rows, seen, mapSpotOrder(record, false, 0, true));
    for (const HistoryKind& k : kSpotHistoryAlgoKinds) {
        for (const char* state : kHistoryAlgoStates) {
            const OkxReply r = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                                  QStringLiteral("/api/v5/trade/orders-algo-history"),
                                                  spotQuery(k.kind, state));
            for (const bj::object& record : recordsOf(r, kAlgoHistoryWhat))
                appendUnique(rows, seen, mapSpotOrder(record, true, k.tab, true));
        }
    }
    // A triggered ("effective") algo order is history too.
    QList<Json> done;
    for (Json& row : rows) {
        const QString status = JsonRead::str(row, "status");
        if (!isActiveSpotOrderStatus(status) || status == QLatin1String("EFFECTIVE"))
            done.append(std::move(row));
    }
    co_return done;
}

} // namespace morvi
