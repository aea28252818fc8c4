// Keys, balances and the private socket of a Bybit account.
#include <memory>
#include <stdexcept>

#include <QDebug>
#include <QPointer>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/bybit/bybit_service.h"
#include "common/services/config_service.h"
#include "common/services/web_socket_service.h"
#include "common/services/account/key_check_reason.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bybit;

namespace {

// Checks keys, reads balances and logs in on the private socket. REST replies are turned into
// small status objects or balance rows. On the socket side initUserWs marks the socket key as not
// logged in, logs in through authenticateSocket, sets the flag and then subscribes;
// requestUserBalance sends only while that flag is set. loginHandle runs the same path on a socket
// of its own to test an account, then closes it. The flags in m_userWsAuthed are shared by these
// methods and looked up by socket key.
bool futuresMode()
{
    auto* config = tryFind<ConfigService>();
    // Without a config service the mode counts as futures.
    return !config || config->marketMode().value() == QLatin1String("Futures");
}

// Status 1 marks a failure, against the 0 that verifyApiKey sets on success.
Json failure(const QString& message)
{
    bj::object out;
    out["status"] = 1;
    out["message"] = jsonText(message);
    return Json(std::move(out));
}

// Writes the three permission flags as false, so a failed check reads as no permission instead of
// as missing fields.
Json permissionFailure(const QString& message)
{
    bj::object out;
    out["status"] = 1;
    out["message"] = jsonText(message);
    out["enableSpotAndMarginTrading"] = false;
    out["enableFutures"] = false;
    out["enableWithdrawals"] = false;
    return Json(std::move(out));
}

const QueryParams& unifiedAccount()
{
    static const QueryParams p{{QStringLiteral("accountType"), QStringLiteral("UNIFIED")}};
    return p;
}

Json subscribeMessage(const QString& topic)
{
    bj::object msg;
    msg["op"] = "subscribe";
    bj::array args;
    args.emplace_back(jsonText(topic));
    msg["args"] = std::move(args);
    return Json(std::move(msg));
}

bj::array authArgs(const QStringList& parts)
{
    bj::array out;
    for (const QString& p : parts)
        out.emplace_back(jsonText(p));
    return out;
}

} // namespace

// Keys and balances ------------------------------------------------------------------------------

QCoro::Task<Json> BybitService::verifyApiKey(QString apiKey, QString apiSecret, QString)
{
    // The secret is the second argument of this method, but the third of verifyApiPermissions and
    // fetchUserBalanceList; both are plain texts, so a mix-up would compile.
    const BybitReply r = co_await signedGet(apiKey, apiSecret, QStringLiteral("/v5/user/query-api"), unifiedAccount());
    if (r.ok()) {
        bj::object out;
        out["status"] = 0;
        out["message"] = "";
        out["data"] = *r.body;
        co_return Json(std::move(out));
    }
    // A refusal may come with any HTTP status; its body says why.
    if (r.status != 0 && r.body)
        co_return failure(KeyCheckReason::fromReply(QStringLiteral("Bybit"), *r.body));
    // Reached with status 0 or without a body, when there is no reason from the exchange to show.
    co_return failure(lookUpText(QStringLiteral("verify_failed")));
}

QCoro::Task<Json> BybitService::verifyApiPermissions(QString apiKey, QString, QString apiSecret)
{
    const BybitReply r = co_await signedGet(apiKey, apiSecret, QStringLiteral("/v5/user/query-api"), unifiedAccount());
    if (r.ok())
        co_return permissionResult(*r.body);
    // Narrower than verifyApiKey: the body's own error is used with HTTP 200 alone, so a 401 with
    // a body gets the general text below.
    if (r.status == 200 && r.body)
        co_return permissionFailure(resolveApiError(*r.body));
    co_return permissionFailure(lookUpText(QStringLiteral("verify_failed")));
}

QCoro::Task<QList<Json>> BybitService::fetchUserBalanceList(QString apiKey, QString, QString apiSecret, bool)
{
    const BybitReply r =
        co_await signedGet(apiKey, apiSecret, QStringLiteral("/v5/account/wallet-balance"), unifiedAccount());
    // A failed read is logged and returned as an empty list; it does not throw as the order
    // queries do.
    if (!r.ok()) {
        qDebug().noquote() << "Bybit fetch balance error: " + r.message();
        co_return {};
    }
    co_return walletBalanceRows(*r.body);
}

std::optional<QList<Json>> BybitService::parseUserBalanceList(const QByteArray& frame, bool isText)
{
    return parseWalletFrame(decodeWsPayload(frame, isText));
}

QCoro::Task<void> BybitService::requestUserBalance(QString, QString, QString, bool, QString wsKey)
{
    // Before the login is accepted this returns without sending; subscribePrivateTopics asks for
    // the wallet topic itself once it is.
    if (!isUserWsAuthed(wsKey))
        co_return;
    co_await sendOn(wsKey, subscribeMessage(QStringLiteral("wallet")));
}

// The private socket -----------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> BybitService::createUserListenKey(QString, bool)
{
    // No listen key at Bybit: any text lets the session go on.
    co_return QString::number(Clock::instance().epochMs());
}

QCoro::Task<void> BybitService::keepAliveUserListenKey(QString, bool, QString)
{
    co_return;
}

QString BybitService::resolveUserWsUrl(bool isFutures)
{
    // The configured address wins. A blank value or an exception falls through to the built-in
    // one, which is the same for futures and spot.
    try {
        const QString url = TradePlatform::getPlatformValue(
            isFutures ? QStringLiteral("futures_user_ws") : QStringLiteral("spot_user_ws"), QString::fromLatin1(kPlatform));
        if (!url.trimmed().isEmpty())
            return url.trimmed();
    } catch (const std::exception&) {
    }
    return QString::fromLatin1(kPrivateStreamUrl);
}

QString BybitService::buildUserWsUrl(bool isFutures, const QString&)
{
    return resolveUserWsUrl(isFutures);
}

QString BybitService::buildUserWsKey(const QString& accountKey, bool isFutures)
{
    // The suffix lets one account hold both sockets: "acc" gives "acc_bybit_futures_user" or
    // "acc_bybit_spot_user".
    return accountKey + (isFutures ? QStringLiteral("_bybit_futures_user") : QStringLiteral("_bybit_spot_user"));
}

bool BybitService::isUserWsAuthed(const QString& wsKey) const
{
    // A lookup with find leaves the map unchanged; an unknown socket key reads as not logged in.
    auto it = m_userWsAuthed.find(wsKey);
    return it != m_userWsAuthed.end() && it->second;
}

QCoro::Task<std::optional<bj::object>> BybitService::sendAuthAndWait(QString wsKey, Json message)
{
    auto* stream = WebSocketService::to().stream(wsKey);
    if (!stream)
        co_return std::nullopt;
    // Shared ownership, because a queued completion can still run after this coroutine has
    // returned.
    auto done = std::make_shared<AsyncCompleter>();
    auto reply = std::make_shared<std::optional<bj::object>>();
    // Resumed from the event loop, never from inside the socket's own signal.
    auto finish = [this, done] {
        QMetaObject::invokeMethod(this, [done] { done->complete(); }, Qt::QueuedConnection);
    };
    // Listening before the message leaves, so a fast reply is not missed.
    const auto listener = connect(stream, &WebSocketMessageStream::received, this,
                                  [reply, finish](const QByteArray& data, bool isText) {
                                      if (*reply)
                                          return;
                                      const bj::value v = decodeWsPayload(data, isText);
                                      const auto* o = v.if_object();
                                      // Frames with another op, or that are not objects, are
                                      // passed over and the wait goes on.
                                      if (!o || text(*o, "op") != QLatin1String("auth"))
                                          return;
                                      *reply = *o;
                                      finish();
                                  });
    // The wait ends on the login reply, on the end of the stream or on the timer; the last two
    // leave the result empty unless a reply was already stored.
    const auto ended = connect(stream, &WebSocketMessageStream::ended, this, finish);
    ScopedTimer timer = Clock::singleShot(kAuthWaitMs, this, finish);
    co_await sendOn(wsKey, message);
    co_await done->wait();
    // Both handlers go before returning, so a second attempt on the same stream does not run
    // beside the first one's listener.
    disconnect(listener);
    disconnect(ended);
    co_return *reply;
}

QCoro::Task<void> BybitService::subscribePrivateTopics(bool isFutures, QString wsKey)
{
    QStringList topics{QStringLiteral("wallet"), QStringLiteral("order")};
    if (isFutures)
        topics << QStringLiteral("position");
    topics << QStringLiteral("execution");
    for (const QString& t : topics)
        co_await sendOn(wsKey, subscribeMessage(t));
}

QCoro::Task<bool> BybitService::authenticateSocket(QString wsKey, QString apiKey, QString apiSecret)
{
    // The same expiry text is sent and signed; building it twice could give two different times
    // and a signature that does not match.
    const QString expiry = QString::number(Clock::instance().epochMs() + kWsAuthExpiryMs);
    bj::object first;
    first["op"] = "auth";
    first["args"] = authArgs({apiKey, expiry, signWsAuth(expiry, apiSecret)});
    std::optional<bj::object> reply = co_await sendAuthAndWait(wsKey, Json(std::move(first)));
    // The second form is tried for a parameter error alone; another kind of refusal goes straight
    // to the failure below.
    if (!isWsAuthSuccess(reply ? &*reply : nullptr) && isWsAuthParamsError(reply ? &*reply : nullptr)) {
        // The second form, once: timestamp, window and the REST signature over the key alone.
        const QString ts = QString::number(Clock::instance().epochMs());
        bj::object second;
        second["op"] = "auth";
        second["args"] = authArgs({apiKey, ts, QString::fromLatin1(kRecvWindow), signRequest(apiKey, {}, apiSecret, ts)});
        reply = co_await sendAuthAndWait(wsKey, Json(std::move(second)));
    }
    if (isWsAuthSuccess(reply ? &*reply : nullptr))
        co_return true;
    const QString shown = reply ? scrub(QString::fromUtf8(writeJsonBytes(Json(*reply))), {apiKey, apiSecret}) : QString();
    qDebug().noquote() << "[Bybit] WS 鉴权失败: " + shown;
    co_return false;
}

QCoro::Task<void> BybitService::initUserWs(QString apiKey, QString, QString apiSecret, bool isFutures, QString wsKey)
{
    // Reset before the credential check and the login, so a reconnect under the same key does not
    // keep the flag of the earlier connection.
    m_userWsAuthed[wsKey] = false;
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        throw std::runtime_error("Bybit private socket: no credentials");
    // A refused login fails the connection: the session reconnects.
    const bool accepted = co_await authenticateSocket(wsKey, apiKey, apiSecret);
    if (!accepted)
        throw std::runtime_error("Bybit private socket login refused");
    // Set after the login and before the topics are sent, so requestUserBalance can send from this
    // point on.
    m_userWsAuthed[wsKey] = true;
    co_await subscribePrivateTopics(isFutures, wsKey);
}

QCoro::Task<bool> BybitService::loginHandle(Json account)
{
    const QString apiKey = JsonRead::str(account, "apiKey").trimmed();
    const QString apiSecret = JsonRead::str(account, "apiSecret").trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        co_return false;
    const bool isFutures = futuresMode();
    const QString platform = JsonRead::str(account, "platform", QString::fromLatin1(kPlatform)).trimmed();
    // One login socket per account, named by the account.
    const QString name = JsonRead::str(account, "name").trimmed();
    // Platform "bybit" with the name "main" gives "bybit::main"; without a name the first six
    // characters of the key take its place. A blank platform gives the default platform alone.
    QString accountKey = platform.isEmpty() ? QString::fromLatin1(kPlatform) : platform + QStringLiteral("::")
                                                                                  + (name.isEmpty() ? apiKey.left(6) : name);
    const QString url = resolveUserWsUrl(isFutures);
    if (url.isEmpty())
        co_return false;
    // The "_login" part keeps the test socket's key apart from one built from the plain account
    // key, so closing it below leaves that one open.
    const QString wsKey = buildUserWsKey(accountKey + QStringLiteral("_login"), isFutures);
    bool ok = false;
    // Failures to connect or log in end as false; the exception does not reach the caller, and the
    // clean-up below runs either way.
    try {
        co_await WebSocketService::to().connect(wsKey, url);
        if (!WebSocketService::to().isConnected(wsKey))
            throw std::runtime_error("private socket did not open");
        co_await initUserWs(apiKey, {}, apiSecret, isFutures, wsKey);
        ok = true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Bybit loginHandle error: " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
    }
    // The check leaves no socket behind; the account's session opens its own.
    closeSocket(wsKey);
    m_userWsAuthed.erase(wsKey);
    co_return ok;
}

} // namespace morvi
