#pragma once

#include <map>
#include <optional>

#include <QList>
#include <QStringList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/htx/htx_swap_orders.h"
#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

class HtxAccountQueries;
class HtxContractMeta;
class HtxService;
class HtxTradeSocket;

// Swap orders of HTX over the trade socket: submission (REST only when nothing was written to the socket
// or it refused the operation's name), look-up of an unknown outcome, and cancellation (REST when the
// socket's cancel did not succeed).
class HtxSwapTrading : public QObject
{
public:
    HtxSwapTrading(HtxService& service, HtxTradeSocket& trade, HtxContractMeta& meta, HtxAccountQueries& queries)
        : m_service(service), m_trade(trade), m_meta(meta), m_queries(queries)
    {
    }

    QCoro::Task<void> preloadFuturesOrderContext(OrderAccount account, QString symbol);
    QCoro::Task<OrderResult> submitFuturesOrder(OrderAccount account, OrderRequest request);
    QCoro::Task<OrderLookupResult> lookupFuturesOrderByClientId(OrderAccount account, QString symbol,
                                                                QString clientOrderId);
    QCoro::Task<OrderLookupResult> lookupFuturesConditionalOrder(OrderAccount account, OrderRequest request);
    // What a swap open-order row says of its order for a cancel.
    struct CancelTarget
    {
        QString symbol;
        QString orderId;
        QString clientOrderId;
        QString algoSubType;
        bool trigger = false;
        bool tpsl = false;
        bool usdt = true;
        QString contractCode;
    };
    // Socket first (the op of the order's kind), REST over the three cancel paths when that fails.
    QCoro::Task<JsonObject> cancelFuturesOrder(OrderAccount account, JsonObject row);
    // The REST paths of a cancel in the order they are tried for its kind.
    static QStringList buildCancelPaths(bool tpsl, bool trigger, bool usdt);
    static QString cancelWsOp(bool tpsl, bool trigger);
    // {"op", "cid", "data": {"contract_code", then "order_id" or else "client_order_id"}}.
    static JsonObject buildCancelWsPayload(const QString& clientOrderId, const QString& contractCode, const QString& op,
                                           const QString& orderId, const QString& requestId);

private:
    QCoro::Task<JsonObject> cancelFuturesOrderByWs(OrderAccount account, JsonObject row);
    QCoro::Task<JsonObject> cancelFuturesOrderByRest(OrderAccount account, JsonObject row);
    // Whether the open orders still list the order under one of the ids (true when they cannot be read).
    QCoro::Task<bool> isCancelTargetStillOpen(QString apiKey, QString apiSecret, QString clientOrderId, QString orderId,
                                              QString symbol);
    QCoro::Task<OrderResult> submitFuturesByRest(OrderAccount account, bool trigger, JsonObject body,
                                                 QString requestId, htx::VolumeCheck volume, bool tpsl = false);
    // The swap order info by the normalised client id.
    QCoro::Task<OrderLookupResult> readSwapOrderByClientId(OrderAccount account, QString contractCode, bool usdt,
                                                           QString clientId);
    // Whether the order is live; `status` receives HTX's status code when it was found.
    QCoro::Task<std::optional<bool>> isFuturesOrderOpen(OrderAccount account, QString contractCode, QString orderId,
                                                        int* status = nullptr);
    // The status a trigger or TP/SL order ended with, from that kind's history (0: not listed there);
    // none when the history could not be read.
    QCoro::Task<std::optional<int>> endedConditionalStatus(OrderAccount account, QString contractCode, QString orderId,
                                                           bool tpsl);
    static QString conditionalShapeKey(const QString& contractCode, const QString& direction, qint64 volume,
                                       double trigger, const QString& leg, bool tpsl);

    HtxService& m_service;
    HtxTradeSocket& m_trade;
    HtxContractMeta& m_meta;
    HtxAccountQueries& m_queries;
    std::map<QString, qint64> m_orderWsCancelUnavailableUntil;
    // When each write of a swap trigger or TP/SL order of one shape (contract, direction, volume,
    // trigger, leg) started, epoch ms: a look-up by those attributes takes only an order created
    // before the next write of the same shape.
    std::map<QString, QList<qint64>> m_conditionalWriteStarts;
};

} // namespace morvi
