#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/htx/htx_rest.h"
#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

class AsyncCompleter;

// The trade sockets of HTX accounts ("order_ws_HTX_futures_<account>", "order_ws_HTX_spot_<account>"):
// connection, authentication, pongs and one request at a time awaiting its answer.
class HtxTradeSocket : public QObject
{
public:
    struct TradeExchange
    {
        OrderDelivery delivery = OrderDelivery::notSent;
        std::optional<htx::bj::value> reply;
        QString error;
    };

    static QString buildOrderWsKey(const OrderAccount& account, bool futures = true);
    static QString resolveFuturesOrderWsUrl();
    static QString resolveSpotOrderWsUrl();
    QCoro::Task<std::optional<QString>> warmupFuturesOrderWs(OrderAccount account);
    QCoro::Task<std::optional<QString>> warmupSpotOrderWs(OrderAccount account);
    // `spot`: the spot trade socket (version 2.1 auth, "ch" requests) instead of the swap one.
    QCoro::Task<bool> ensureTradeWs(QString apiKey, QString apiSecret, QString key, QString url, bool spot = false);
    // Sends one request and waits for its answer: by "cid"; a reply without one only while it is
    // the only request waiting on that socket.
    QCoro::Task<TradeExchange> tradeRequest(QString key, Json message, QString cid, QString op, bool spot = false);
    // Sends `message` on any socket and waits (bounded) for the first frame `decide` answers; none on
    // time-out or end.
    QCoro::Task<std::optional<bool>> requestAnswer(QString wsKey, Json message, qint64 waitMs,
                                                   std::function<std::optional<bool>(const htx::bj::value&)> decide);

private:
    QCoro::Task<bool> authTradeWs(QString apiKey, QString apiSecret, QString key, QString url, bool spot = false);
    void ensureTradeWsGuard(const QString& key);

    std::map<QString, quint64> m_orderWsAuthedSocket;
    std::map<QString, std::shared_ptr<AsyncCompleter>> m_orderWsAuthWaiters;
    std::map<QString, std::shared_ptr<bool>> m_orderWsAuthResults;
    std::map<QString, QMetaObject::Connection> m_orderWsGuards;
    std::map<QString, int> m_pendingTradeRequests;
};

} // namespace morvi
