/*
 * Declares a QObject that submits, looks up and cancels spot orders as coroutines which callers
 * await for their result. Accounts and requests go in by value, so a suspended coroutine works on
 * its own copies. The service, trade socket and user data are held by reference and not owned, so
 * they must outlive this object. Symbol precision is kept in a map shared by the methods until it
 * is cleared.
 */
#pragma once

#include <map>
#include <optional>

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/htx/htx_rest.h"
#include "common/services/htx/htx_spot_precision.h"
#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

class HtxService;
class HtxTradeSocket;
class HtxUserData;

// Spot orders of HTX over the trade socket:
// submission, the follow-ups of an accepted order, look-up by client id, cancellation.
class HtxSpotOrders : public QObject
{
public:
    HtxSpotOrders(HtxService& service, HtxTradeSocket& trade, HtxUserData& user)
        : m_service(service), m_trade(trade), m_user(user)
    {
    }

    QCoro::Task<OrderResult> submitSpotOrder(OrderAccount account, OrderRequest request);
    QCoro::Task<OrderLookupResult> lookupSpotOrderByClientId(OrderAccount account, QString clientOrderId);
    QCoro::Task<OrderLookupResult> lookupSpotConditionalByClientId(OrderAccount account, QString clientOrderId,
                                                                   QString symbol = {});
    QCoro::Task<OrderLookupResult> lookupSpotAlgoListed(OrderAccount account, QString symbol, QString clientOrderId);
    QCoro::Task<JsonObject> cancelSpotOrder(OrderAccount account, JsonObject row);
    // From the spot symbol catalogue; cached per symbol once found.
    std::optional<htx::SpotSymbolMeta> resolveSpotMeta(const QString& symbol);
    // Without this, precision already cached for a symbol stays in use after its catalogue row
    // changes.
    void clearSpotMetaCache() { m_spotSymbolMetaCache.clear(); }
    QString resolveSpotTriggerOperator(const OrderRequest& request, double trigger) const;
    // A plain function, not a coroutine: work that goes on after it returns needs its own copies
    // of these references.
    void startSpotSubmitFollowups(const OrderAccount& account, const OrderRequest& request, const QString& orderId,
                                  const QString& clientId, double price, double trigger);

private:
    HtxService& m_service;
    HtxTradeSocket& m_trade;
    HtxUserData& m_user;
    std::map<QString, htx::SpotSymbolMeta> m_spotSymbolMetaCache;
};

} // namespace morvi
