// Keys, account mode, balances and the private socket of a Bitget account.
#include <memory>
#include <stdexcept>

#include <QCryptographicHash>
#include <QDebug>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/bitget/bitget_service.h"
#include "common/services/bitget/bitget_time_sync.h"
#include "common/services/config_service.h"
#include "common/services/web_socket_service.h"
#include "common/services/account/key_check_reason.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bitget;

namespace {

// Converts through UTF-8 and passes the byte count along, so text with accents or an embedded zero
// byte reaches the JSON string whole instead of being cut at the first zero.
bj::string jsonText(const QString& s)
{
    const QByteArray t = s.toUtf8();
    return bj::string(t.constData(), std::size_t(t.size()));
}

// Without a registered ConfigService the answer is futures. With one, the mode must match
// "Futures" exactly, case included; other values count as spot.
bool futuresMode()
{
    auto* config = tryFind<ConfigService>();
    return !config || config->marketMode().value() == QLatin1String("Futures");
}

// The Json results built here share one convention: status 0 is success and status 1 is failure.
// Callers read it with a default of 1, so a result that lacks the field counts as failed.
Json failure(const QString& message)
{
    bj::object out;
    out["status"] = 1;
    out["message"] = jsonText(message);
    return Json(std::move(out));
}

// Same shape as failure(), with the three rights set to false as well, so a caller that reads just
// the flags and skips the status still sees nothing granted.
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

// Picks the most telling text: the exchange's own body when there is one, then the transport
// error, then the general "verify_failed" text. A body wins even when an error text is set too.
QString replyError(const BitgetReply& r)
{
    if (r.body)
        return KeyCheckReason::fromReply(QStringLiteral("Bitget"), *r.body);
    return r.error.isEmpty() ? lookUpText(QStringLiteral("verify_failed")) : r.error;
}

} // namespace

// Account mode -------------------------------------------------------------------------------------

QCoro::Task<Json> BitgetService::detectAccountMode(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    // Two probes decide the mode. A key whose v3 account info is accepted counts as unified; only
    // after that fails is the v2 spot info tried, and its success means classic. When both fail
    // the result has status 1 and mode "unknown".
    const BitgetReply info = co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v3/account/info"), {});
    // A status of 0 counts as no answer even if a body is present, and a body counts only when
    // isOkResponse accepts it, since an HTTP answer can still carry an exchange error.
    if (info.status != 0 && info.body && isOkResponse(*info.body)) {
        // "unified" stands unless the settings name something more exact. A failed settings
        // request, or one without an accountMode, does not undo the detection: it just leaves this
        // default in place. A named mode is lower-cased, so "Unified" is reported as "unified".
        QString mode = QStringLiteral("unified");
        const BitgetReply settings =
            co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v3/account/settings"), {});
        if (settings.ok())
            if (const auto* d = settings.data(); d && d->is_object())
                if (const QString m = text(d->get_object(), "accountMode").toLower(); !m.isEmpty())
                    mode = m;
        bj::object out;
        out["status"] = 0;
        out["mode"] = jsonText(mode);
        out["isUnified"] = true;
        // The whole accepted body travels with the result, because verifyApiPermissions reads the
        // key's rights from this field and sends no request of its own.
        out["data"] = *info.body;
        co_return Json(std::move(out));
    }
    const BitgetReply classic =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v2/spot/account/info"), {});
    if (classic.status != 0 && classic.body && isOkResponse(*classic.body)) {
        bj::object out;
        out["status"] = 0;
        out["mode"] = "classic";
        out["isUnified"] = false;
        out["data"] = *classic.body;
        co_return Json(std::move(out));
    }
    bj::object out;
    out["status"] = 1;
    out["mode"] = "unknown";
    out["isUnified"] = false;
    // The message comes from the classic probe, the last one tried. The answer of the first probe
    // is not kept once it has been turned down.
    out["message"] = jsonText(replyError(classic));
    co_return Json(std::move(out));
}

// Reads how far the upgrade to a unified account has come. A failed request gives status 1; an
// accepted answer that names no state gives status 0. Both report upgradeStatus "unknown", so
// status is the field that tells them apart.
QCoro::Task<Json> BitgetService::getUnifiedAccountUpgradeStatus(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    const BitgetReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v2/spot/account/upgrade-status"), {});
    bj::object out;
    if (r.status == 0 || !r.body || !isOkResponse(*r.body)) {
        out["status"] = 1;
        out["upgradeStatus"] = "unknown";
        // The exchange's error is resolved only when an answer with a body came back; a request
        // without one shows the general text.
        out["message"] = jsonText(r.status != 0 && r.body ? resolveApiError(*r.body) : lookUpText(QStringLiteral("verify_failed")));
        co_return Json(std::move(out));
    }
    const auto* d = r.data();
    // An accepted answer whose data is missing or not an object is read as an empty object, so the
    // lookups below find empty texts.
    const bj::object data = d && d->is_object() ? d->get_object() : bj::object();
    const QString status = text(data, "status").toLower();
    out["status"] = 0;
    out["upgradeStatus"] = jsonText(status.isEmpty() ? QStringLiteral("unknown") : status);
    out["reason"] = jsonText(text(data, "reason"));
    out["data"] = *r.body;
    co_return Json(std::move(out));
}

// Posts an empty JSON object, since the keys alone identify the account. Success hands back the
// raw answer and says no more than that the request was accepted; the progress is read through
// getUnifiedAccountUpgradeStatus.
QCoro::Task<Json> BitgetService::requestUnifiedAccountUpgrade(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    const BitgetReply r =
        co_await signedPost(apiKey, apiPassphrase, apiSecret, JsonObject(), QStringLiteral("/api/v2/spot/account/upgrade"));
    if (r.status != 0 && r.body && isOkResponse(*r.body)) {
        bj::object out;
        out["status"] = 0;
        out["data"] = *r.body;
        co_return Json(std::move(out));
    }
    co_return failure(r.status != 0 && r.body ? resolveApiError(*r.body) : lookUpText(QStringLiteral("verify_failed")));
}

// nullopt means the mode could not be read, which is different from one-way mode. Callers have to
// handle it apart, or a failed request would pass for a real setting.
QCoro::Task<std::optional<QString>> BitgetService::fetchHoldMode(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    const BitgetReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v3/account/settings"), {});
    if (!r.ok())
        co_return std::nullopt;
    const auto* d = r.data();
    if (!d || !d->is_object())
        co_return std::nullopt;
    const QString mode = text(d->get_object(), "holdMode").toLower();
    // Once the settings are readable there are just two results: "hedge_mode" in whatever letter
    // case, and "one_way_mode" for the rest, a missing holdMode included.
    co_return mode == QLatin1String("hedge_mode") ? QStringLiteral("hedge_mode") : QStringLiteral("one_way_mode");
}

// Keys and balances ------------------------------------------------------------------------------

QCoro::Task<Json> BitgetService::verifyApiKey(QString apiKey, QString apiSecret, QString apiPassphrase)
{
    // The parameters here run key, secret, passphrase, while detectAccountMode takes key,
    // passphrase, secret. They are all QString, so a swapped pair compiles without a warning;
    // compare the order at each call. A blank passphrase is refused before a request goes out.
    if (apiPassphrase.trimmed().isEmpty())
        co_return failure(lookUpText(QStringLiteral("missing_api_passphrase")));
    const Json mode = co_await detectAccountMode(apiKey, apiPassphrase, apiSecret);
    // The failed detection result is returned as it is, so besides status and message it also
    // holds mode and isUnified.
    if (JsonRead::integer(mode, "status", 1) != 0)
        co_return mode;
    // A classic account has working keys but is still turned down with status 1. The added
    // accountMode "classic" lets the caller tell this case from bad keys and offer the upgrade.
    if (!JsonRead::boolean(mode, "isUnified")) {
        Json out = failure(lookUpText(QStringLiteral("bitget_classic_account_upgrade_required")));
        out.as_object()["accountMode"] = "classic";
        co_return out;
    }
    bj::object out;
    out["status"] = 0;
    out["message"] = "";
    out["accountMode"] = JsonRead::field(mode, "mode");
    out["data"] = JsonRead::field(mode, "data");
    co_return Json(std::move(out));
}

// Runs the same detection as verifyApiKey and then judges the rights. Refusals made here go
// through permissionFailure, so the three flags are present in them; the final verdict on an
// accepted account comes from resolveUtaPermissionInfo.
QCoro::Task<Json> BitgetService::verifyApiPermissions(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    if (apiPassphrase.trimmed().isEmpty())
        co_return permissionFailure(lookUpText(QStringLiteral("missing_api_passphrase")));
    const Json mode = co_await detectAccountMode(apiKey, apiPassphrase, apiSecret);
    if (JsonRead::integer(mode, "status", 1) != 0) {
        // An empty message is replaced by the general text, so the user is not shown a blank
        // error.
        const QString m = JsonRead::str(mode, "message");
        co_return permissionFailure(m.isEmpty() ? lookUpText(QStringLiteral("verify_failed")) : m);
    }
    if (!JsonRead::boolean(mode, "isUnified"))
        co_return permissionFailure(lookUpText(QStringLiteral("bitget_classic_account_upgrade_required")));
    const Json& info = JsonRead::field(mode, "data");
    if (!info.is_object())
        co_return permissionFailure(lookUpText(QStringLiteral("permission_check_invalid_result")));
    if (!isOkResponse(info.get_object()))
        co_return permissionFailure(resolveApiError(info.get_object()));
    const auto* d = field(info.get_object(), "data");
    // Account info without a data object is judged as an empty one rather than as an error of its
    // own.
    co_return resolveUtaPermissionInfo(d && d->is_object() ? d->get_object() : bj::object(),
                                       lookUpText(QStringLiteral("bitget_uta_trading_permission_required")));
}

// Sends at most two requests. An empty list can mean a failed request as well as an account
// without rows, so a caller cannot read it as proof of a zero balance.
QCoro::Task<QList<Json>> BitgetService::fetchUserBalanceList(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                             bool)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const BitgetReply r =
            co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v3/account/assets"), {});
        // Only a 429 on the first attempt is waited out. A second 429 has attempt 1, misses this
        // branch and ends in the error branch below.
        if (r.status == 429 && attempt == 0) {
            co_await sleepFor(kBalanceRetryWaitMs);
            continue;
        }
        // HTTP 200 alone is not enough: the body must also carry the code "00000", because the
        // exchange reports its own errors in the body.
        if (r.status != 200 || !r.body || text(*r.body, "code") != QLatin1String("00000")) {
            qDebug().noquote() << "Bitget fetch balance error: " + r.message();
            co_return {};
        }
        co_return balanceReplyRows(*r.body);
    }
    co_return {};
}

// Takes the raw frame through the same decoding as the login answer; nullopt is passed on
// unchanged from parseBalanceFrame.
std::optional<QList<Json>> BitgetService::parseUserBalanceList(const QByteArray& frame, bool isText)
{
    return parseBalanceFrame(decodeWsPayload(frame, isText));
}

// The credentials go unused because the socket behind wsKey is authenticated by loginWs, which
// must have succeeded first. This just sends the subscription; the balances are not returned here.
QCoro::Task<void> BitgetService::requestUserBalance(QString, QString, QString, bool, QString wsKey)
{
    co_await sendOn(wsKey, buildBalanceSubscribe());
}

// The private socket -------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> BitgetService::createUserListenKey(QString, bool)
{
    // No listen key at Bitget: any text lets the session go on.
    co_return QString::number(Clock::instance().epochMs());
}

// There is no listen key to prolong, so this finishes at once.
QCoro::Task<void> BitgetService::keepAliveUserListenKey(QString, bool, QString)
{
    co_return;
}

// A configured address wins. A blank one, or a lookup that throws a std::exception, falls back to
// the built-in address, so a faulty setting does not stop the socket from being opened.
QString BitgetService::resolveUserWsUrl()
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

// Both parameters are ignored: one address serves spot and futures, and the listen key is not part
// of it.
QString BitgetService::buildUserWsUrl(bool, const QString&)
{
    return resolveUserWsUrl();
}

// The market is part of the key, so one account can hold a spot and a futures socket side by side.
// An account key "main" gives "main_bitget_futures_user" or "main_bitget_spot_user".
QString BitgetService::buildUserWsKey(const QString& accountKey, bool isFutures)
{
    return accountKey + (isFutures ? QStringLiteral("_bitget_futures_user") : QStringLiteral("_bitget_spot_user"));
}

// Logs in on a socket that is already open and returns normally only after the exchange has
// confirmed it; other outcomes throw. Four things can end the wait: a login event, a stream
// failure, the end of the stream and the timer.
QCoro::Task<void> BitgetService::loginWs(QString apiKey, QString apiPassphrase, QString apiSecret, QString wsKey)
{
    // The login is signed with the exchange-aligned time, not the bare local clock. Getting it can
    // take a network request, so the stream is looked up afterwards rather than held across that
    // wait.
    const qint64 ts = co_await BitgetTimeSync::currentTimestampMs(restBase());
    auto* stream = WebSocketService::to().stream(wsKey);
    if (!stream)
        throw std::runtime_error("Bitget private WS stream is not available");
    // The three objects are shared by the handlers and this coroutine. A queued finish can still
    // run after the coroutine has ended, and its copy of the pointer keeps the completer alive for
    // it.
    auto done = std::make_shared<AsyncCompleter>();
    auto event = std::make_shared<std::optional<bj::value>>();
    auto error = std::make_shared<QString>();
    // Resumed from the event loop, never from inside the socket's own signal.
    auto finish = [this, done] { QMetaObject::invokeMethod(this, [done] { done->complete(); }, Qt::QueuedConnection); };
    // Listening before the message leaves, so a fast answer is not missed.
    const auto listener = connect(stream, &WebSocketMessageStream::received, this,
                                  [event, error, finish](const QByteArray& data, bool isText) {
                                      // The first outcome wins: once an event or an error is
                                      // stored, later frames are dropped and cannot overwrite it.
                                      if (*event || !error->isEmpty())
                                          return;
                                      bj::value v = decodeWsPayload(data, isText);
                                      // Other traffic on the socket, such as a pong, is passed
                                      // over and the wait goes on.
                                      if (!isWsLoginEvent(v))
                                          return;
                                      *event = std::move(v);
                                      finish();
                                  });
    // An empty error text is replaced, because the code below takes an empty `error` to mean that
    // no failure occurred.
    const auto failed = connect(stream, &WebSocketMessageStream::failed, this, [event, error, finish](const QString& e) {
        if (*event || !error->isEmpty())
            return;
        *error = e.isEmpty() ? QStringLiteral("Bitget private WS error") : e;
        finish();
    });
    // The end of the stream and the timer store neither an event nor an error. Both therefore wake
    // the coroutine and arrive at the "timed out" branch below.
    const auto ended = connect(stream, &WebSocketMessageStream::ended, this, finish);
    ScopedTimer timer = Clock::singleShot(kWsLoginWaitMs, this, finish);
    std::exception_ptr sendFailure;
    try {
        co_await sendOn(wsKey, buildWsLoginMessage(apiKey, apiPassphrase, apiSecret, QString::number(ts)));
        co_await done->wait();
    } catch (...) {
        // The exception is held instead of leaving at once, so that the three disconnects below
        // run on this path too. Without them each failed login would leave handlers attached to
        // the stream.
        sendFailure = std::current_exception();
    }
    disconnect(listener);
    disconnect(failed);
    disconnect(ended);
    if (sendFailure)
        std::rethrow_exception(sendFailure);
    // Error texts can repeat what was sent, and loginHandle writes them to the log, so the
    // credentials are scrubbed from them before they are thrown.
    const QStringList secrets{apiKey, apiSecret, apiPassphrase};
    if (!error->isEmpty())
        throw std::runtime_error(scrub(*error, secrets).toStdString());
    if (!*event)
        throw std::runtime_error("Bitget private WS login timed out");
    // An event can also be a refusal; receiving one ends the wait but does not yet mean that the
    // login succeeded.
    if (!isWsLoginSuccess(**event))
        throw std::runtime_error(scrub(wsLoginFailure(**event), secrets).toStdString());
}

// The order is fixed: private topics need a logged-in socket. loginWs throws on failure, so no
// subscription goes out after a refused login.
QCoro::Task<void> BitgetService::initUserWs(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                            QString wsKey)
{
    co_await loginWs(apiKey, apiPassphrase, apiSecret, wsKey);
    co_await sendOn(wsKey, buildPrivateSubscribe(isFutures));
    qDebug().noquote() << "[Bitget][UserWS][subscribe] isFutures=" + QString::fromLatin1(isFutures ? "true" : "false");
}

// Tries an account for real: true means that a private socket opened, the login was confirmed and
// the subscription was sent. Missing credentials return false without touching the network.
QCoro::Task<bool> BitgetService::loginHandle(Json account)
{
    const QString apiKey = JsonRead::str(account, "apiKey").trimmed();
    const QString apiSecret = JsonRead::str(account, "apiSecret").trimmed();
    const QString apiPassphrase = JsonRead::str(account, "apiPassphrase").trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty() || apiPassphrase.isEmpty())
        co_return false;
    // The market mode selects the topics and the socket key of the check. The balance request that
    // follows has its result discarded, so it does not decide the outcome.
    const bool isFutures = futuresMode();
    (void)co_await fetchUserBalanceList(apiKey, apiPassphrase, apiSecret, isFutures);
    const QString platform = JsonRead::str(account, "platform", QString::fromLatin1(kPlatform)).trimmed();
    // A check socket of its own per key, never an account's live socket nor one shared by all checks;
    // the key's digest, not the key, names it.
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(apiKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    // The name has the form platform::..._check_ plus twelve hex digits, to which buildUserWsKey
    // adds the market suffix. Two checks of the same key in the same market therefore get the same
    // name.
    const QString accountKey = (platform.isEmpty() ? QString::fromLatin1(kPlatform) : platform) + QStringLiteral("::")
        + QString::fromLatin1(kPlatform) + QStringLiteral("_check_") + tag;
    const auto listenKey = co_await createUserListenKey(apiKey, isFutures);
    const QString url = resolveUserWsUrl();
    if (!listenKey || listenKey->isEmpty() || url.isEmpty())
        co_return false;
    const QString wsKey = buildUserWsKey(accountKey, isFutures);
    bool ok = false;
    try {
        WsConnectOptions options;
        options.appPingMessage = QStringLiteral("ping");
        options.appPongMessage = QStringLiteral("pong");
        options.appPingIntervalMs = 30'000;
        options.appPongTimeoutMs = 40'000;
        co_await WebSocketService::to().connect(wsKey, url, options);
        // The return of connect is not taken as proof of an open socket. Throwing here leads into
        // the catch below, so this case is logged and closed like the others.
        if (!WebSocketService::to().isConnected(wsKey))
            throw std::runtime_error("private socket did not open");
        co_await initUserWs(apiKey, apiPassphrase, apiSecret, isFutures, wsKey);
        // Set after the subscription has left. Its answer is not awaited, so the check proves the
        // login and not the topics.
        ok = true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Bitget loginHandle error: "
                                  + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret, apiPassphrase});
    }
    // The check socket is the check's own: closed whatever the outcome.
    closeSocket(wsKey);
    co_return ok;
}

// This type keeps no state: its three methods hand their arguments, in the same order, to the one
// BitgetService.
QCoro::Task<Json> BitgetAccountModeForwarder::detectAccountMode(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    co_return co_await BitgetService::to().detectAccountMode(apiKey, apiPassphrase, apiSecret);
}

QCoro::Task<Json> BitgetAccountModeForwarder::requestUnifiedAccountUpgrade(QString apiKey, QString apiPassphrase,
                                                                          QString apiSecret)
{
    co_return co_await BitgetService::to().requestUnifiedAccountUpgrade(apiKey, apiPassphrase, apiSecret);
}

QCoro::Task<Json> BitgetAccountModeForwarder::getUnifiedAccountUpgradeStatus(QString apiKey, QString apiPassphrase,
                                                                            QString apiSecret)
{
    co_return co_await BitgetService::to().getUnifiedAccountUpgradeStatus(apiKey, apiPassphrase, apiSecret);
}

} // namespace morvi
