#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_platform_adapter.h"
#include "common/services/web_socket_service.h"

namespace morvi {

// Base of adapters that place orders over an exchange's trading WebSocket: one connection per
// platform, market and account ("order_ws_<platform>_<market>_<accountKey>"), each request carries
// its own id and waits up to 8 s for the reply that echoes it. Replies may arrive in any order.
class OrderWsAdapterBase : public OrderPlatformAdapter
{
public:
    static constexpr qint64 kReplyTimeoutMs = 8000;
    static constexpr quint32 kRequestIdRandomBound = 1u << 20;

    // The exchange's built-in trading endpoint for this adapter's market.
    virtual QString defaultWsUrl() const = 0;
    // The catalogue's "spot_order_ws" / "futures_order_ws" of the platform, else defaultWsUrl().
    virtual QString resolveWsUrl(OrderMarketType marketType) const;
    // Settings the trading connection is opened with (keep-alive pings); none by default.
    virtual WsConnectOptions tradeSocketOptions() const { return {}; }
    virtual QString buildConnectionKey(const OrderAccount& account, const OrderRequest& request) const;
    // platform + "-" + epoch ms + "-" + a random number below 2^20.
    virtual QString buildRequestId() const;
    virtual Json buildOrderPayload(const OrderAccount& account, const OrderRequest& request,
                                   const QString& requestId) = 0;
    // The request id a decoded message answers; none for pushes and other traffic.
    virtual std::optional<QString> extractResponseId(const Json& message) const = 0;
    virtual bool isSuccess(const Json& reply) const = 0;
    // "msg" of a map reply, else the reply as text; the translated "unknown_error" without one.
    virtual QString extractMessage(const std::optional<Json>& reply) const;

    QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request) override;

    // Text: JSON, else the text itself. Bytes: strict UTF-8 JSON, else the bytes as a string value.
    static Json decodeWsPayload(const QByteArray& data, bool isText);

    static QString connectionKey(const QString& platform, OrderMarketType marketType, const QString& accountKey);

protected:
    // One request/reply exchange on a trading connection.
    struct WsExchange
    {
        // answered: a reply with our id came back; notSent: nothing was written; unknown: written, no reply.
        OrderDelivery delivery = OrderDelivery::notSent;
        std::optional<Json> reply;
        bool timedOut = false;
        bool streamMissing = false;
        QString error;
    };
    // Connects under key (reusing an open connection), sends payload and waits for the reply with requestId,
    // or for the first message alsoAnswers takes as the answer (a push naming the order, say). onSent runs
    // once the payload has been written.
    QCoro::Task<WsExchange> sendAndAwaitReply(QString connectionKey, QString url, Json payload, QString requestId,
                                              std::function<bool(const Json&)> alsoAnswers = {},
                                              std::function<void()> onSent = {});
};

} // namespace morvi
