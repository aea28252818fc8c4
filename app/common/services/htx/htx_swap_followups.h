#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_types.h"

namespace morvi {

class HtxAccountQueries;
class HtxContractMeta;
class HtxPositionHints;
class HtxService;
class HtxSwapTrading;
class HtxTpSlPoll;

// What follows an accepted HTX swap order: the local rows it shows at once and the pulls of the
// exchange's open orders that replace them.
class HtxSwapFollowups : public QObject
{
public:
    HtxSwapFollowups(HtxService& service, HtxSwapTrading& swap, HtxAccountQueries& queries, HtxContractMeta& meta,
                     HtxPositionHints& hints, HtxTpSlPoll& tpsl)
        : m_service(service), m_swap(swap), m_queries(queries), m_meta(meta), m_hints(hints), m_tpsl(tpsl)
    {
    }

    // The local trigger row, the pulls of the open orders (limit orders, with their TP/SL kept), the
    // positions' TP/SL and, where a pull did not find it, a refresh. Started without waiting.
    void startFuturesSubmitFollowups(OrderAccount account, OrderRequest request, OrderResult result);

private:
    void upsertOptimisticTriggerRow(const QString& accountKey, const OrderRequest& request, const OrderResult& result,
                                    const QString& orderId);
    // A position row for an opening market order while none of that side is held.
    void upsertOptimisticPositionRow(const QString& accountKey, const OrderRequest& request, const OrderResult& result);
    // One read of an open-order list: its rows, and whether the order named (any, when none is) is among them.
    struct Listed
    {
        QList<Json> rows;
        bool found = false;
    };
    // None when the service went meanwhile (at exit).
    using ListRead = QCoro::Task<std::optional<Listed>> (HtxSwapFollowups::*)(QString apiKey, QString apiSecret,
                                                                              QString orderId);
    // Up to three reads 250 ms apart, until the order is listed; none for an account or contract that is not
    // read, or when the service went meanwhile.
    QCoro::Task<std::optional<Listed>> pullUntilListed(ListRead read, OrderAccount account, OrderRequest request,
                                                       QString orderId);
    // The trigger open orders.
    QCoro::Task<std::optional<Listed>> readTriggerOpenOrders(QString apiKey, QString apiSecret, QString orderId);
    // The cross open orders.
    QCoro::Task<std::optional<Listed>> readCrossOpenOrders(QString apiKey, QString apiSecret, QString orderId);
    // The cross open orders, with their TP/SL; whether the order was listed.
    QCoro::Task<bool> pullNormalOpenOrdersAfterSubmit(OrderAccount account, OrderRequest request, QString orderId);
    // The trigger open orders, written only once the order is among them.
    QCoro::Task<bool> pullTriggerOpenOrdersAfterSubmit(OrderAccount account, OrderRequest request, QString orderId);

    HtxService& m_service;
    HtxSwapTrading& m_swap;
    HtxAccountQueries& m_queries;
    HtxContractMeta& m_meta;
    HtxPositionHints& m_hints;
    HtxTpSlPoll& m_tpsl;
};

} // namespace morvi
