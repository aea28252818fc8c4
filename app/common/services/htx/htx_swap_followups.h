#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_types.h"

namespace morvi {

class HtxAccountQueries;
class HtxContractMeta;
class HtxPositionHints;
class HtxSwapTrading;

// What follows an accepted HTX swap order: the local rows it shows at once and the pulls of the
// exchange's open orders that replace them.
class HtxSwapFollowups : public QObject
{
public:
    HtxSwapFollowups(HtxSwapTrading& swap, HtxAccountQueries& queries, HtxContractMeta& meta, HtxPositionHints& hints)
        : m_swap(swap), m_queries(queries), m_meta(meta), m_hints(hints)
    {
    }

    // The local trigger row, the pulls of the open orders (limit orders, with their TP/SL kept), the
    // positions' TP/SL and, where a pull did not find it, a refresh. Started without waiting.
    void startFuturesSubmitFollowups(OrderAccount account, OrderRequest request, OrderResult result);

private:
    void upsertOptimisticTriggerRow(const QString& accountKey, const OrderRequest& request, const OrderResult& result,
                                    const QString& orderId, bool isolated);
    // Whether the order was listed.
    QCoro::Task<bool> pullNormalOpenOrdersAfterSubmit(OrderAccount account, OrderRequest request, QString orderId);

    HtxSwapTrading& m_swap;
    HtxAccountQueries& m_queries;
    HtxContractMeta& m_meta;
    HtxPositionHints& m_hints;
};

} // namespace morvi
