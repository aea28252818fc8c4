/*
 * Sends an order as one JSON frame over a trading WebSocket and suspends the coroutine until an
 * answer, the stream's end or a time-out. submitOrder prepares the id, connection key, URL and
 * payload; sendAndAwaitReply connects, arms a ReplyWait and writes the frame; the WsExchange it
 * returns is then turned into an OrderResult. Derived adapters supply the payload, the reading of
 * reply ids and the test for success. Replies are matched by request id, not by arrival order, so
 * requests can share one connection. The delivery value carried through these steps tells the
 * caller whether the order may have reached the exchange.
 */
#include "common/services/order/order_ws_adapter_base.h"

#include <coroutine>
#include <exception>
#include <memory>

#include <QDebug>
#include <QPointer>
#include <QStringDecoder>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/web_socket_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// Waits for the first frame whose decoded form answers requestId, the stream's end or the time-out.
class ReplyWait : public std::enable_shared_from_this<ReplyWait>
{
public:
    // One of these three is set before the waiting coroutine is resumed, and it tells which
    // outcome came first.
    std::optional<Json> reply;
    bool timedOut = false;
    bool ended = false;

    // The object must already be owned by a shared_ptr, or weak_from_this() is empty and every
    // handler returns at once. The adapter is held as a plain pointer, so it has to outlive the
    // wait.
    void start(WebSocketMessageStream* stream, const OrderWsAdapterBase* adapter, QString requestId, qint64 timeoutMs,
               std::function<bool(const Json&)> alsoAnswers)
    {
        std::weak_ptr<ReplyWait> weak = weak_from_this();
        m_received = QObject::connect(stream, &WebSocketMessageStream::received, stream,
                                      [weak, adapter, requestId, alsoAnswers](const QByteArray& data, bool isText) {
                                          auto self = weak.lock();
                                          // The first outcome wins: a signal that still arrives
                                          // after finish() changes nothing.
                                          if (!self || self->m_done)
                                              return;
                                          Json decoded = OrderWsAdapterBase::decodeWsPayload(data, isText);
                                          const std::optional<QString> id = adapter->extractResponseId(decoded);
                                          // A frame with another id, or with none, still gets its
                                          // chance with alsoAnswers. While waiting for "X-1-7", a
                                          // reply to "X-1-9" leaves the wait running unless
                                          // alsoAnswers accepts it.
                                          if ((!id || *id != requestId) && !(alsoAnswers && alsoAnswers(decoded)))
                                              return;
                                          self->reply = std::move(decoded);
                                          self->finish();
                                      });
        auto onEnd = [weak] {
            auto self = weak.lock();
            if (!self || self->m_done)
                return;
            self->ended = true;
            self->finish();
        };
        m_ended = QObject::connect(stream, &WebSocketMessageStream::ended, stream, onEnd);
        // A socket that drops fails every request in flight on it at once.
        m_dropped = QObject::connect(stream, &WebSocketMessageStream::dropped, stream, onEnd);
        // Without this a stream deleted during the wait would be noticed only when the timer
        // fires.
        m_destroyed = QObject::connect(stream, &QObject::destroyed, onEnd);
        m_timer = Clock::singleShot(timeoutMs, nullptr, [weak] {
            auto self = weak.lock();
            if (!self || self->m_done)
                return;
            self->timedOut = true;
            self->finish();
        });
    }

    // The reply may come while the send is still being awaited. The wait is then done before
    // anyone awaits it, and the coroutine must go on without suspending, as no later signal would
    // wake it.
    bool await_ready() const noexcept { return m_done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { m_handle = h; }
    void await_resume() const noexcept {}

private:
    // Resuming comes last because the coroutine may run to its end and drop its reference to this
    // object; the handler's local shared_ptr keeps it alive until finish() returns.
    void finish()
    {
        m_done = true;
        QObject::disconnect(m_received);
        QObject::disconnect(m_ended);
        QObject::disconnect(m_dropped);
        QObject::disconnect(m_destroyed);
        m_timer.cancel();
        // Taking the handle out means it is resumed at most once. It is null when the outcome came
        // before the coroutine suspended.
        auto h = std::exchange(m_handle, {});
        // During teardown the coroutine stays suspended, so none of its remaining code touches the
        // services.
        if (h && !ServiceRegistry::instance().isTearingDown())
            h.resume();
    }

    bool m_done = false;
    std::coroutine_handle<> m_handle;
    QMetaObject::Connection m_received;
    QMetaObject::Connection m_ended;
    QMetaObject::Connection m_dropped;
    QMetaObject::Connection m_destroyed;
    TimerHandle m_timer;
};

// Keeps the wait alive while the coroutine is suspended, since the signal and timer handlers hold
// weak references only.
struct ReplyWaitAwaiter
{
    std::shared_ptr<ReplyWait> wait;
    bool await_ready() const noexcept { return wait->await_ready(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { wait->await_suspend(h); }
    void await_resume() const noexcept {}
};

} // namespace

QString OrderWsAdapterBase::resolveWsUrl(OrderMarketType marketType) const
{
    const QString key = marketType == OrderMarketType::futures ? QStringLiteral("futures_order_ws")
                                                                : QStringLiteral("spot_order_ws");
    try {
        return TradePlatform::getPlatformValue(key, platform());
    } catch (const std::exception&) {
        // Only an exception selects the built-in endpoint. An empty catalogue value is returned as
        // it is, and submitOrder then refuses the order.
        return defaultWsUrl();
    }
}

QString OrderWsAdapterBase::connectionKey(const QString& platform, OrderMarketType marketType,
                                          const QString& accountKey)
{
    // Trimming lets " a1 " and "a1" share one socket: platform "X" on futures gives
    // "order_ws_X_futures_a1" for both.
    return QStringLiteral("order_ws_") + platform + u'_' + orderEnumName(marketType) + u'_' + accountKey.trimmed();
}

QString OrderWsAdapterBase::buildConnectionKey(const OrderAccount& account, const OrderRequest& request) const
{
    return connectionKey(platform(), request.marketType, account.accountKey);
}

QString OrderWsAdapterBase::buildRequestId() const
{
    // The remainder lies in 0..1048575: a draw of 1048577 at 1700000000000 ms on platform "X"
    // gives "X-1700000000000-1".
    const quint32 random = Clock::instance().randomU32() % kRequestIdRandomBound;
    return platform() + u'-' + QString::number(Clock::instance().epochMs()) + u'-' + QString::number(random);
}

QString OrderWsAdapterBase::extractMessage(const std::optional<Json>& reply) const
{
    if (!reply || reply->is_null())
        return lookUpText(QStringLiteral("unknown_error"));
    if (reply->is_object()) {
        // A "msg" that is not a string is written as JSON, so 5 becomes "5"; a missing or null one
        // falls through to the text of the whole reply.
        const Json* msg = JsonRead::find(*reply, "msg");
        if (msg && !msg->is_null())
            return msg->is_string() ? fromJsonString(msg->get_string()) : fromStd(writeJson(*msg));
    }
    if (reply->is_string())
        return fromJsonString(reply->get_string());
    return fromStd(writeJson(*reply));
}

// Never reports a failure: a frame such as "pong" comes back as a string value, so
// extractResponseId must cope with values that are not objects.
Json OrderWsAdapterBase::decodeWsPayload(const QByteArray& data, bool isText)
{
    if (isText) {
        if (std::optional<Json> parsed = parseJson(data))
            return std::move(*parsed);
        return Json(boost::json::string(data.constData(), std::size_t(data.size())));
    }
    // With the Stateless flag a sequence cut off at the end of the frame is an error too, so
    // hasError() covers the whole frame.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(data);
    if (!decoder.hasError()) {
        if (std::optional<Json> parsed = parseJson(text.toUtf8()))
            return std::move(*parsed);
    }
    return Json(boost::json::string(data.constData(), std::size_t(data.size())));
}

// The arguments are taken by value because the coroutine outlives the call that started it.
// Delivery moves from notSent to unknown just before the write, and to answered only with a reply.
QCoro::Task<OrderWsAdapterBase::WsExchange> OrderWsAdapterBase::sendAndAwaitReply(QString connectionKey, QString url,
                                                                                  Json payload, QString requestId,
                                                                                  std::function<bool(const Json&)> alsoAnswers,
                                                                                  std::function<void()> onSent)
{
    WsExchange out;
    WebSocketService& sockets = WebSocketService::to();
    co_await sockets.connect(connectionKey, url, tradeSocketOptions());
    WebSocketMessageStream* stream = sockets.stream(connectionKey);
    if (!sockets.isConnected(connectionKey)) {
        // Nothing was written: the caller may use another path.
        out.delivery = OrderDelivery::notSent;
        out.streamMissing = stream == nullptr;
        out.error = lookUpText(QStringLiteral("order_ws_connect_failed"));
        co_return out;
    }
    if (!stream) {
        out.delivery = OrderDelivery::notSent;
        out.streamMissing = true;
        co_return out;
    }
    // Listen before the frame leaves, so a fast reply is not missed.
    auto wait = std::make_shared<ReplyWait>();
    wait->start(stream, this, requestId, kReplyTimeoutMs, std::move(alsoAnswers));
    // Set before the send, since from here on the frame may have left; a time-out or a closed
    // stream keeps this value.
    out.delivery = OrderDelivery::unknown;
    co_await sockets.send(connectionKey, std::move(payload));
    if (onSent)
        onSent();
    co_await ReplyWaitAwaiter{wait};
    if (wait->reply) {
        out.delivery = OrderDelivery::answered;
        out.reply = std::move(wait->reply);
    } else if (wait->timedOut) {
        out.timedOut = true;
    } else {
        out.error = lookUpText(QStringLiteral("order_ws_stream_closed_before_reply"));
    }
    co_return out;
}

QCoro::Task<OrderResult> OrderWsAdapterBase::submitOrder(OrderAccount account, OrderRequest request)
{
    const QString name = platform();
    const QString requestId = buildRequestId();
    const QString key = buildConnectionKey(account, request);
    const QString url = resolveWsUrl(request.marketType).trimmed();
    // Nothing has been written yet, so the caller may take another path without placing the order
    // twice.
    if (url.isEmpty()) {
        const TextParams params{{QStringLiteral("marketType"), orderEnumName(request.marketType)}};
        co_return OrderResult::fail(
                   lookUpTextWithParams(QStringLiteral("order_ws_url_not_configured_with_market_type"), params), name,
                   requestId)
            .withDelivery(OrderDelivery::notSent);
    }
    try {
        Json payload = buildOrderPayload(account, request, requestId);
        WsExchange exchange = co_await sendAndAwaitReply(key, url, std::move(payload), requestId);
        if (exchange.delivery == OrderDelivery::answered) {
            const Json& reply = *exchange.reply;
            if (isSuccess(reply))
                co_return OrderResult::ok(name, reply, requestId);
            co_return OrderResult::fail(extractMessage(reply), name, requestId, reply);
        }
        // Tested before the error text, which is empty when the connection is up but has no
        // stream.
        if (exchange.streamMissing) {
            co_return OrderResult::fail(lookUpText(QStringLiteral("order_ws_stream_not_established")), name,
                                        requestId)
                .withDelivery(exchange.delivery);
        }
        if (exchange.timedOut) {
            // This 8 is kReplyTimeoutMs in seconds, written out by hand; change the two together.
            const TextParams params{{QStringLiteral("seconds"), QStringLiteral("8")}};
            const QString text = lookUpTextWithParams(QStringLiteral("order_response_timeout_seconds"), params);
            qDebug().noquote() << "[" + name + "] 订单 WS 响应超时: " + text;
            co_return OrderResult::fail(text, name, requestId).withDelivery(OrderDelivery::unknown);
        }
        qDebug().noquote() << "[" + name + "] 订单 WS 下单异常: " + exchange.error;
        co_return OrderResult::fail(exchange.error, name, requestId).withDelivery(exchange.delivery);
    } catch (const std::exception& e) {
        // Exception text can quote a signed URL or a credential, so it is redacted before it
        // reaches the log or the result.
        const QString text = redactOrderSecrets(QString::fromUtf8(e.what()), account);
        qDebug().noquote() << "[" + name + "] 订单 WS 下单异常: " + text + u'\n';
        // An exception does not tell how far the attempt got, so the outcome is given as unknown
        // rather than notSent.
        co_return OrderResult::fail(text, name, requestId).withDelivery(OrderDelivery::unknown);
    }
}

} // namespace morvi
