// The trade sockets of HTX accounts: connection, authentication, pongs and one request awaiting its answer.
#include "common/services/htx/htx_trade_socket.h"

#include <stdexcept>

#include <QCryptographicHash>
#include <QDebug>
#include <QUrl>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/htx/htx_service.h"
#include "common/services/htx/htx_spot_trade.h"
#include "common/services/web_socket_service.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

namespace {

// Fallback addresses: the resolve functions below return these when the platform table gives an
// empty value or throws. kSwapTradeWsPath also stands in as the path of the auth message when a
// configured swap URL has none.
constexpr const char* kSwapTradeWsUrl = "wss://api.hbdm.com/linear-swap-trade";
constexpr const char* kSwapTradeWsPath = "/linear-swap-trade";
constexpr const char* kSpotTradeWsUrl = "wss://api.huobi.pro/ws/trade";

QString htxName()
{
    return QString::fromLatin1(kPlatform);
}

} // namespace

// The string built here keys the socket and every map of this class: guards, authentication and
// pending counts. The same account must therefore give the same key each time, which is why both
// accountKey and apiKey are trimmed first. An account "A1" gives "order_ws_HTX_futures_A1"; one
// whose accountKey is blank gives "order_ws_HTX_futures_key_" followed by 16 hex digits of the
// hash.
QString HtxTradeSocket::buildOrderWsKey(const OrderAccount& account, bool futures)
{
    QString owner = account.accountKey.trimmed();
    if (owner.isEmpty()) {
        // One socket per account, never shared by accounts without a key; never the key itself.
        owner = QStringLiteral("key_")
            + QString::fromLatin1(QCryptographicHash::hash(account.apiKey.trimmed().toUtf8(), QCryptographicHash::Sha256)
                                      .toHex()
                                      .left(16));
    }
    return QStringLiteral("order_ws_") + htxName() + (futures ? QStringLiteral("_futures_") : QStringLiteral("_spot_"))
        + owner;
}

// A configured address wins after trimming. A blank value or a std::exception from the lookup
// falls through to the constant, so callers get a non-empty URL either way.
QString HtxTradeSocket::resolveFuturesOrderWsUrl()
{
    try {
        const QString url = TradePlatform::getPlatformValue(QStringLiteral("futures_order_ws"), htxName()).trimmed();
        if (!url.isEmpty())
            return url;
    } catch (const std::exception&) {
    }
    return QString::fromLatin1(kSwapTradeWsUrl);
}

QString HtxTradeSocket::resolveSpotOrderWsUrl()
{
    try {
        const QString url = TradePlatform::getPlatformValue(QStringLiteral("spot_order_ws"), htxName()).trimmed();
        if (!url.isEmpty())
            return url;
    } catch (const std::exception&) {
    }
    return QString::fromLatin1(kSpotTradeWsUrl);
}

// Trade socket ----------------------------------------------------------------------------------

void HtxTradeSocket::ensureTradeWsGuard(const QString& key)
{
    // One guard per key: ensureTradeWs calls this both from its connect callback and after
    // connecting, and a second listener would send a second pong for each ping.
    if (m_orderWsGuards.count(key))
        return;
    // Without a stream nothing is recorded, so a later call can still attach the guard.
    auto* stream = WebSocketService::to().stream(key);
    if (!stream)
        return;
    // Answers the exchange's pings; forgets the authentication when the socket ends.
    m_orderWsGuards[key] = connect(stream, &WebSocketMessageStream::received, this, [this, key](const QByteArray& data, bool isText) {
        const bj::value v = decodeWsPayload(data, isText);
        const auto* o = v.if_object();
        if (!o)
            return;
        // Three ping forms are told apart in this order, and each is answered in its own shape:
        // {"ping":5} gives {"pong":5}, {"op":"ping","ts":5} gives {"op":"pong","ts":5}, and an
        // "action" ping carries its "ts" inside "data". The exchange's value is echoed as
        // received; for the last two, the local clock fills in when "ts" is missing or null.
        bj::object pong;
        if (const auto* ping = field(*o, "ping"); ping && !ping->is_null()) {
            pong["pong"] = *ping;
        } else if (text(*o, "op") == QLatin1String("ping")) {
            pong["op"] = "pong";
            const auto* ts = field(*o, "ts");
            pong["ts"] = ts && !ts->is_null() ? *ts : bj::value(Clock::instance().epochMs());
        } else if (text(*o, "action").trimmed().toLower() == QLatin1String("ping")) {
            // The spot trade socket's form.
            const auto* d = field(*o, "data");
            const auto* ts = d && d->is_object() ? field(d->get_object(), "ts") : nullptr;
            bj::object data;
            data["ts"] = ts && !ts->is_null() ? *ts : bj::value(Clock::instance().epochMs());
            pong["action"] = "pong";
            pong["data"] = std::move(data);
        } else {
            // Any other frame is left to the listeners that requestAnswer and tradeRequest attach
            // to the same signal.
            return;
        }
        // A slot cannot await, so the pong is sent as a detached task.
        runDetached(WebSocketService::to().send(key, Json(std::move(pong))), "htx trade pong");
    });
    connect(stream, &WebSocketMessageStream::ended, this, [this, key] {
        // The entry must go along with the connection: if it stayed, ensureTradeWsGuard would
        // return early on the next socket under this key and its pings would go unanswered.
        if (auto it = m_orderWsGuards.find(key); it != m_orderWsGuards.end()) {
            disconnect(it->second);
            m_orderWsGuards.erase(it);
        }
        m_orderWsAuthedSocket.erase(key);
    });
}

// Authenticates the connection now open under `key`, at most one handshake at a time per key. A
// connection already authenticated returns true at once, a caller arriving during a handshake
// shares its result, and otherwise this call runs the handshake itself. Errors derived from
// std::exception during the handshake become false rather than reaching the caller.
QCoro::Task<bool> HtxTradeSocket::authTradeWs(QString apiKey, QString apiSecret, QString key, QString url, bool spot)
{
    auto& sockets = WebSocketService::to();
    // The identity stands for this one connection. Comparing it, and not just the key, keeps a
    // reconnected socket from inheriting the login of the one before it.
    const auto identity = sockets.connectionIdentity(key);
    if (!identity || !sockets.isConnected(key))
        co_return false;
    if (auto it = m_orderWsAuthedSocket.find(key); it != m_orderWsAuthedSocket.end() && it->second == *identity)
        co_return true;
    if (auto it = m_orderWsAuthWaiters.find(key); it != m_orderWsAuthWaiters.end()) {
        // Both pointers are copied before waiting because the call running the handshake erases
        // the map entries before it completes the waiter.
        const auto waiter = it->second;
        const auto result = m_orderWsAuthResults[key];
        co_await waiter->wait();
        co_return *result;
    }
    const auto waiter = std::make_shared<AsyncCompleter>();
    const auto result = std::make_shared<bool>(false);
    // Registered before the first co_await of this path, so no other call can slip in between the
    // lookup above and this entry and start a second handshake.
    m_orderWsAuthWaiters[key] = waiter;
    m_orderWsAuthResults[key] = result;
    try {
        const QUrl u(url);
        QString path = u.path().isEmpty() ? QString::fromLatin1(spot ? kSpotTradeWsPath : kSwapTradeWsPath) : u.path();
        // The path becomes part of the auth message, so "/linear-swap-trade/" is reduced to
        // "/linear-swap-trade". A lone "/" is kept, since chopping it would leave an empty path.
        if (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        const QString timestamp = formatTimestampUtc(Clock::instance().epochMs());
        // Spot: version 2.1 over the socket's host and path; swap: version 2.
        const Json message = spot ? spotWsAuthMessage(apiKey, apiSecret, u.host(), path, timestamp)
                                  : swapWsAuthMessage(apiKey, apiSecret, u.host(), path, timestamp);
        // `decide` has three outcomes: nothing for a frame that is not the auth answer, so waiting
        // goes on, and true or false for acceptance or refusal.
        std::function<std::optional<bool>(const bj::value&)> decide = tradeWsAuthAnswer;
        if (spot)
            decide = [](const bj::value& f) {
                const auto a = spotWsAnswer(f, "req", QStringLiteral("auth"));
                if (a && !*a)
                    qDebug().noquote() << "[HTX][WS][spot-order][auth][fail] " + QString::fromStdString(bj::serialize(f));
                return a;
            };
        // No answer in time, or a socket that ended, counts as not authenticated.
        const auto answer = co_await requestAnswer(key, message, kWsAuthWaitMs, decide);
        *result = answer.value_or(false);
        // The connection may have been replaced during the wait. The login is remembered only if
        // the one that was authenticated is still current.
        if (*result && sockets.connectionIdentity(key) == identity)
            m_orderWsAuthedSocket[key] = *identity;
    } catch (const std::exception& e) {
        qDebug().noquote() << QString::fromUtf8(spot ? "[HTX][WS][spot-order][auth] 鉴权异常: " : "[HTX][WS][order][auth] ")
                + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
        *result = false;
    }
    // Entries are removed before the waiter completes, so a call arriving afterwards starts from
    // the recorded identity or a new handshake instead of joining a finished one. The pointer
    // comparison leaves an entry belonging to another handshake alone.
    if (auto it = m_orderWsAuthWaiters.find(key); it != m_orderWsAuthWaiters.end() && it->second == waiter) {
        m_orderWsAuthWaiters.erase(it);
        m_orderWsAuthResults.erase(key);
    }
    // Completed last, once *result is final, because the calls waiting above read it as soon as
    // they resume.
    waiter->complete();
    co_return *result;
}

// Connects, attaches the pong guard and authenticates. The callback and the lines after connect do
// the same work on purpose: if the callback has already logged this connection in, the second
// authTradeWs returns true from the stored identity, and if its handshake is still running, the
// second call joins it.
QCoro::Task<bool> HtxTradeSocket::ensureTradeWs(QString apiKey, QString apiSecret, QString key, QString url, bool spot)
{
    WsConnectOptions options;
    options.onConnected = [this, apiKey, apiSecret, key, url, spot]() -> QCoro::Task<void> {
        ensureTradeWsGuard(key);
        co_await authTradeWs(apiKey, apiSecret, key, url, spot);
    };
    co_await WebSocketService::to().connect(key, url, options);
    ensureTradeWsGuard(key);
    co_return co_await authTradeWs(apiKey, apiSecret, key, url, spot);
}

// The delivery field tells the caller how far the request got: notSent when there was no connected
// socket, unknown once sending has begun, answered when a matching reply came. With unknown the
// order may have reached the exchange, so an error text alone does not mean it was not placed.
QCoro::Task<HtxTradeSocket::TradeExchange> HtxTradeSocket::tradeRequest(QString key, Json message, QString cid, QString op,
                                                                bool spot)
{
    TradeExchange out;
    auto& sockets = WebSocketService::to();
    auto* stream = sockets.stream(key);
    if (!stream || !sockets.isConnected(key)) {
        out.error = lookUpText(spot ? QStringLiteral("htx_spot_trade_ws_stream_not_established")
                                    : QStringLiteral("htx_futures_order_ws_stream_not_established"));
        co_return out;
    }
    // Shared ownership, because the slots and the queued completion capture these by value: a
    // completion still in the event queue when this coroutine has returned then finds a live
    // object.
    auto done = std::make_shared<AsyncCompleter>();
    auto reply = std::make_shared<std::optional<bj::value>>();
    auto lost = std::make_shared<bool>(false);
    auto finish = [this, done] { QMetaObject::invokeMethod(this, [done] { done->complete(); }, Qt::QueuedConnection); };
    // Marks a lost connection so that it can be told from a time-out; the timer below uses plain
    // `finish` and leaves the mark false.
    auto finishLost = [finish, lost] {
        *lost = true;
        finish();
    };
    const auto listener = connect(stream, &WebSocketMessageStream::received, this,
                                  [this, key, reply, finish, cid, op, spot](const QByteArray& data, bool isText) {
                                      // The first matching reply wins; later frames must not
                                      // overwrite it before the coroutine resumes.
                                      if (*reply)
                                          return;
                                      bj::value v = decodeWsPayload(data, isText);
                                      if (spot)
                                          qDebug().noquote() << "[HTX][WS][spot-order][raw] " + QString::fromStdString(bj::serialize(v));
                                      const auto* o = v.if_object();
                                      // Pings are answered by the guard and can never be the reply
                                      // to a request.
                                      if (!o || field(*o, "ping") || text(*o, "op") == QLatin1String("ping")
                                          || text(*o, "action").trimmed().toLower() == QLatin1String("ping"))
                                          return;
                                      if (spot) {
                                          if (!isSpotOrderWsAck(v, op, cid))
                                              return;
                                          // Without a cid a reply can only be told apart while it is alone.
                                          if (!hasSpotCid(v) && m_pendingTradeRequests[key] != 1)
                                              return;
                                      } else if (const auto frameCid = wsCid(v)) {
                                          // A reply naming another cid belongs to another request
                                          // waiting on the same socket, whose own listener takes
                                          // it.
                                          if (*frameCid != cid)
                                              return;
                                      } else {
                                          // Without a cid a reply can only be told apart while it is alone.
                                          const bool carriesStatus = o->contains("status") || o->contains("code")
                                              || o->contains("err-code") || o->contains("err_code");
                                          // A swap reply without a cid must carry a status or code
                                          // field, and its "op", if present, must be this
                                          // request's. With two requests pending the count is 2,
                                          // so both listeners pass over such a reply and each
                                          // waits on for its own cid or the timer.
                                          const QString frameOp = text(*o, "op");
                                          if (!carriesStatus || (!frameOp.isEmpty() && frameOp != op)
                                              || m_pendingTradeRequests[key] != 1)
                                              return;
                                      }
                                      *reply = std::move(v);
                                      finish();
                                  });
    const auto dropped = connect(stream, &WebSocketMessageStream::dropped, this, finishLost);
    const auto ended = connect(stream, &WebSocketMessageStream::ended, this, finishLost);
    // Started before the send, so time spent sending counts towards the wait.
    ScopedTimer timer = Clock::singleShot(HtxService::kTradeAckWaitMs, this, finish);
    // Counted before the send, so a reply arriving while the send is still in progress already
    // sees this request.
    ++m_pendingTradeRequests[key];
    // From here a byte of the write may have left.
    out.delivery = OrderDelivery::unknown;
    co_await sockets.send(key, message);
    co_await done->wait();
    --m_pendingTradeRequests[key];
    // The connections are bound to this long-lived object, not to the coroutine, so they must be
    // cut here or every request would leave its listeners on the stream.
    disconnect(listener);
    disconnect(dropped);
    disconnect(ended);
    // A reply counts even if the connection was lost right after it. Without one, only the spot
    // socket reports a disconnect separately; the swap socket uses the time-out text for both, and
    // delivery stays unknown.
    if (*reply) {
        out.delivery = OrderDelivery::answered;
        out.reply = std::move(*reply);
    } else {
        out.error = lookUpText(spot && *lost ? QStringLiteral("htx_spot_trade_ws_disconnected")
                                             : QStringLiteral("htx_ws_order_ack_timeout"));
    }
    co_return out;
}

// Opens the futures trade socket ahead of use and returns its key. Blank credentials give nullopt
// without connecting, and so does a std::exception while connecting. A returned key means the
// connect step finished; the outcome of the authentication is not part of it.
QCoro::Task<std::optional<QString>> HtxTradeSocket::warmupFuturesOrderWs(OrderAccount account)
{
    const QString apiKey = account.apiKey.trimmed();
    const QString apiSecret = account.apiSecret.trimmed();
    const QString url = resolveFuturesOrderWsUrl();
    if (apiKey.isEmpty() || apiSecret.isEmpty() || url.isEmpty())
        co_return std::nullopt;
    const QString key = buildOrderWsKey(account);
    try {
        co_await ensureTradeWs(apiKey, apiSecret, key, url);
        co_return key;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[HTX][WS][order][warmup] 预热失败: " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> HtxTradeSocket::warmupSpotOrderWs(OrderAccount account)
{
    const QString apiKey = account.apiKey.trimmed();
    const QString apiSecret = account.apiSecret.trimmed();
    const QString url = resolveSpotOrderWsUrl();
    if (apiKey.isEmpty() || apiSecret.isEmpty() || url.isEmpty())
        co_return std::nullopt;
    // The false selects the "_spot_" key, which keeps this socket's guard, login and pending count
    // apart from the futures socket of the same account.
    const QString key = buildOrderWsKey(account, false);
    try {
        co_await ensureTradeWs(apiKey, apiSecret, key, url, true);
        co_return key;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[HTX][WS][spot-order][warmup] 预热失败: " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
    }
    co_return std::nullopt;
}

// Sends one message and returns the first verdict `decide` gives. An empty result covers a missing
// stream, a time-out and a lost connection alike. authTradeWs uses it for its handshake.
QCoro::Task<std::optional<bool>> HtxTradeSocket::requestAnswer(QString wsKey, Json message, qint64 waitMs,
                                                           std::function<std::optional<bool>(const bj::value&)> decide)
{
    auto* stream = WebSocketService::to().stream(wsKey);
    if (!stream)
        co_return std::nullopt;
    auto done = std::make_shared<AsyncCompleter>();
    auto answer = std::make_shared<std::optional<bool>>();
    // Resumed from the event loop, never from inside the socket's own signal.
    auto finish = [this, done] { QMetaObject::invokeMethod(this, [done] { done->complete(); }, Qt::QueuedConnection); };
    // Listening before the message leaves, so a fast answer is not missed.
    const auto listener = connect(stream, &WebSocketMessageStream::received, this,
                                  [answer, finish, decide](const QByteArray& data, bool isText) {
                                      // Tests whether an answer exists, not its value: a stored
                                      // false also stops later frames from being examined.
                                      if (*answer)
                                          return;
                                      // `decide` sees every frame until it gives a verdict, pings
                                      // included, so it must return nothing for those that are not
                                      // its answer.
                                      if (auto a = decide(decodeWsPayload(data, isText))) {
                                          *answer = *a;
                                          finish();
                                      }
                                  });
    const auto ended = connect(stream, &WebSocketMessageStream::ended, this, finish);
    const auto dropped = connect(stream, &WebSocketMessageStream::dropped, this, finish);
    // The time-out leaves `answer` empty, as do the two signals above. The clock starts before the
    // send, so a slow send shortens the time left for the answer.
    ScopedTimer timer = Clock::singleShot(waitMs, this, finish);
    co_await WebSocketService::to().send(wsKey, message);
    co_await done->wait();
    disconnect(listener);
    disconnect(ended);
    disconnect(dropped);
    co_return *answer;
}

} // namespace morvi
