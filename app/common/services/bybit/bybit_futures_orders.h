#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/bybit/bybit_rest.h"
#include "common/services/order/order_ws_adapter_base.h"
#include "global/json.h"

namespace morvi {

// Quantity and price grid of one Bybit contract; 0 where unknown.
struct BybitSymbolMeta
{
    double qtyStep = 0;
    double minQty = 0;
    double tickSize = 0;
    double contractValue = 0;
    double minOrderValue = 0;  // spot: the smallest order value in the quote currency
    bool usableForQuantity(const QString& category) const
    {
        return qtyStep > 0 || minQty > 0 || (category == QLatin1String("inverse") && contractValue > 0);
    }
};

namespace bybit {
// Floor and ceiling on a decimal grid: 0.3 on a step of 0.1 stays 0.3.
double floorToStep(double value, double step);
double ceilToStep(double value, double step);
// A plain decimal text, never an exponent ("0.0000001", "43250.1"); at most 12 decimals.
QString plainDecimal(double value);
// The grid of a request's extras: "qtyStep"/"minQty"/"tickSize" given directly, or a catalogue row
// under "symbolMeta" (its own keys or its "extra" filters).
BybitSymbolMeta symbolMetaFromExtra(const JsonObject& extra);
// The grid of a futures catalogue row (its "extra" filters, then "price_place" for the tick).
BybitSymbolMeta symbolMetaFromRow(const JsonObject& row);
// The grid of a spot catalogue row, with its minimum order value.
BybitSymbolMeta spotSymbolMetaFromRow(const JsonObject& row);
// The request with its quantity on the grid (ceiling for reduce-only, raised to the minimum for
// reduce-only, else 0 below it) and its prices floored to the tick.
struct Quantised
{
    double quantity = 0;
    std::optional<double> price;
    std::optional<double> triggerPrice;
};
Quantised quantise(const BybitSymbolMeta& meta, const QString& category, double quantity, bool quoteUnit,
                   double referencePrice, bool reduceOnly, std::optional<double> price, std::optional<double> trigger);
// A spot request on its symbol's grid: the quantity floored to the step (kept as it is when that gives
// 0), prices floored to the tick (4 decimals without one).
Quantised quantiseSpot(const BybitSymbolMeta& meta, double quantity, std::optional<double> price,
                       std::optional<double> trigger);
// 1 (rising) or 2 (falling) when a refusal names the direction the trigger must take.
std::optional<int> expectedTriggerDirection(const QString& message);
} // namespace bybit

// Bybit orders of one market over the v5 trade socket. A write that may have left is never sent
// again on any channel: a socket time-out or drop is an unknown outcome that the order service
// settles by looking the orderLinkId up; REST is used only when nothing was written to the socket
// (no address, no connection, a refused login).
class BybitOrderAdapter : public OrderWsAdapterBase
{
public:
    explicit BybitOrderAdapter(OrderMarketType market);

    static constexpr qint64 kAuthWaitMs = 3000;
    static constexpr int kCancelLookups = 4;
    // A strict cancel (row key strictCancelVerify) waits this long for the private socket to report
    // the order ended before it looks the order up.
    static constexpr qint64 kCancelUserWsWaitMs = 1200;
    static constexpr qint64 kCancelLookupGapMs = 200;
    static constexpr int kMaxLeverage = 125;
    static constexpr std::array<qint64, 4> kCloseRefreshDelaysMs{0, 120, 360, 900};

    QString platform() const override { return QStringLiteral("ByBit"); }
    QString defaultWsUrl() const override { return QStringLiteral("wss://stream.bybit.com/v5/trade"); }
    // Request ids carry a sequence: two in one millisecond never collide.
    QString buildRequestId() const override;
    Json buildOrderPayload(const OrderAccount& account, const OrderRequest& request, const QString& requestId) override;
    std::optional<QString> extractResponseId(const Json& message) const override;
    bool isSuccess(const Json& reply) const override;
    QString extractMessage(const std::optional<Json>& reply) const override;
    // Every write carries recv_window: past it the exchange refuses the write.
    std::optional<qint64> writeExpiryMs(const OrderRequest&) const override
    {
        return QString::fromLatin1(bybit::kRecvWindow).toLongLong();
    }

    QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request) override;
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount account, JsonObject row,
                                                 TradePlatformService* exchangeService) override;
    QCoro::Task<std::optional<QString>> warmupConnection(OrderAccount account, OrderMarketType marketType) override;
    // One trade socket per API key, shared by the futures and the spot adapter: "order_ws_ByBit_" and the
    // API key (the account key when it is blank). Where the two markets are configured with different
    // addresses the market is named too, so that neither socket replaces the other.
    QString buildConnectionKey(const OrderAccount& account, const OrderRequest& request) const override;
    QString tradeSocketKey(const OrderAccount& account, OrderMarketType marketType) const;
    // By orderLinkId: the live orders first, then the history.
    QCoro::Task<OrderLookupResult> lookupOrderByClientId(OrderAccount account, OrderMarketType marketType,
                                                         QString symbol, QString clientOrderId) override;
    // A spot conditional order is listed only under its order filter ("StopOrder", "tpslOrder"):
    // both are asked; "notFound" only when every list answered without it.
    QCoro::Task<OrderLookupResult> lookupOrderOf(OrderAccount account, OrderRequest request) override;
    // A spot conditional order is cancelled under the order filter of its kind.
    JsonObject kindFieldsOf(const OrderRequest& request) const override;
    // By orderLinkId, the lists narrowed to one order filter when one is given.
    QCoro::Task<OrderLookupResult> lookupByOrderLinkId(OrderAccount account, OrderMarketType marketType, QString symbol,
                                                       QString clientOrderId, QString orderFilter);

    static QString categoryOf(const OrderRequest& request);
    // The symbol's grid: the request's extras, else the catalogue, else the symbols table (kept per
    // category and symbol once usable).
    QCoro::Task<BybitSymbolMeta> resolveMeta(OrderRequest request);
    // The first symbols-table row of the symbol in the wanted mode, else its first row in another mode.
    static QCoro::Task<std::optional<JsonObject>> findSymbolRowInTable(bool futures, QString mode, QString symbol);
    // The contract's grid from the service backend's exchange information; none when it has no usable one.
    QCoro::Task<std::optional<BybitSymbolMeta>> fetchMetaFromExchangeInfo(QString category, QString symbol);
    // A spot market buy that spends the quote amount it was converted from; 0 when it is none.
    static double spotQuoteAmount(const OrderRequest& request);
    // The request's quantity on the grid; a percent-sized strategy order below the minimum is raised to
    // it when its capital allows (noted in its extras).
    static OrderRequest applyFuturesMeta(const BybitSymbolMeta& meta, const OrderRequest& request);
    QCoro::Task<void> preloadOrderContext(OrderAccount account, std::optional<double> leverage, OrderMarketType marketType,
                                          QString symbol) override;
    // Same symbol, and the order id or orderLinkId given (any order of the symbol when neither is).
    static bool isTargetOrder(const JsonObject& order, const QString& orderId, const QString& clientOrderId,
                              const QString& symbol);
    // A refused spot conditional order that another order filter or trigger direction may cure: a
    // reply with a code, whose text names a parameter or the trigger and not the balance or a limit.
    static bool isRetriableStopOrderFailure(const OrderResult& failed);
    // 1 (rising) when the trigger lies at or above the reference price, else 2; by the side without one.
    static std::optional<int> deriveTriggerDirection(const OrderRequest& request);
    // The (filter, direction) pairs tried after a refusal, in order, without repeats or the one refused.
    static QList<QPair<QString, std::optional<int>>> spotStopRetryCandidates(const OrderRequest& request,
                                                                           const QString& refusal);
    // The order's body for order.create and /v5/order/create; throws std::invalid_argument for a
    // request that cannot be sent (a limit without a price, a stop without a trigger).
    static JsonObject buildOrderBody(const OrderRequest& request);

private:
    // Opens (or reuses) the account's trade socket and authenticates it; false when nothing can be sent.
    QCoro::Task<bool> ensureTradeSocket(OrderAccount account, QString key, QString url);
    // One login per connection; callers that come while it is in flight share its answer.
    QCoro::Task<bool> authenticateTradeSocket(OrderAccount account, QString key);
    static QCoro::Task<void> loginAfterConnect(std::weak_ptr<bool> alive, BybitOrderAdapter* self, OrderAccount account,
                                               QString key);
    // None when the leverage is set (or already was); else the failure to return, and nothing is sent.
    QCoro::Task<std::optional<OrderResult>> ensureLeverage(OrderAccount account, QString category, OrderRequest request,
                                                           QString requestId);
    // `viaRest` (when given) tells whether REST carried the order.
    QCoro::Task<OrderResult> submitOnce(OrderAccount account, OrderRequest request, QString requestId,
                                        std::shared_ptr<bool> viaRest = {});
    // The refusal ladder of a spot conditional order: each candidate under requestId_retry<n>, up to
    // the first success or a refusal that no other form would cure.
    QCoro::Task<OrderResult> retrySpotStopOrder(OrderAccount account, OrderRequest request, QString requestId,
                                                OrderResult failed);
    QCoro::Task<OrderResult> submitByRest(OrderAccount account, OrderRequest request, QString requestId);
    QCoro::Task<JsonObject> cancelByRest(OrderAccount account, QString symbol, QString orderId, QString clientOrderId,
                                         QString category, bool strict);
    void scheduleCloseRefreshes(const OrderAccount& account, const OrderRequest& request) const;

    OrderMarketType m_market;
    mutable quint64 m_sequence = 0;
    struct PendingAuth;
    std::map<QString, quint64> m_authed;  // key -> identity of the connection that logged in
    std::map<QString, std::shared_ptr<PendingAuth>> m_pendingAuth;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QHash<QString, int> m_leverage;  // account|CATEGORY|SYMBOL -> leverage last set
    std::map<QString, BybitSymbolMeta> m_metaCache;  // category|SYMBOL -> grid
    mutable QString m_lastSpotId;
};

// Linear and inverse contracts.
class BybitFuturesAdapter final : public BybitOrderAdapter
{
public:
    BybitFuturesAdapter()
        : BybitOrderAdapter(OrderMarketType::futures)
    {
    }
};

class BybitSpotAdapter final : public BybitOrderAdapter
{
public:
    BybitSpotAdapter()
        : BybitOrderAdapter(OrderMarketType::spot)
    {
    }
};

} // namespace morvi
