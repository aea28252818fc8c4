#pragma once

#include <map>
#include <memory>
#include <optional>

#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_ws_adapter_base.h"
#include "global/json.h"

namespace morvi {

class AsyncCompleter;
class OkxService;

namespace okx {

// The grid of one instrument; 0 (or empty) where the source had nothing.
struct OkxSymbolMeta
{
    QString instIdCode;
    double tickSz = 0;
    double lotSz = 0;
    double minSz = 0;
    double ctVal = 0;
    QString ctValCcy;
    QString settleCcy;
    double minNotional = 0;
    bool complete() const { return tickSz > 0 && lotSz > 0 && minSz > 0 && ctVal > 0; }
};

// A catalogue or public-instruments row ("extra" may be an object or JSON text).
OkxSymbolMeta symbolMetaFromRow(const Json& row);
// A spot catalogue row: its own sources, the exchange filters and min_trade; ctVal 1.
OkxSymbolMeta spotSymbolMetaFromRow(const Json& row);
// Letters and digits only, the last 32 when longer.
QString normalizeClientOrderId(const QString& id);
// A plain decimal text, never an exponent: 65000, 0.0125, 0.0000001.
QString plainNumber(double value);
// Floor on a decimal grid; a value already on it stays (0.29 at 0.01 is 0.29, not 0.28).
double floorToStep(double value, double step);
// Floored to the step and written with the step's decimals, trailing zeros dropped.
QString formatByStep(double value, double step);
// "BTC-USDT-SWAP" (futures) or "BTC-USDT" (spot) of BTCUSDT, btc-usdt; a dashed spot text stays as it is.
QString resolveOrderInstId(const QString& symbol, bool futures);
// "code" "0" and, when the first data entry says so, "sCode" "0".
bool isTradeReplySuccess(const Json& reply);
// The first data entry's "sMsg", else "msg", else "message", else the fallback.
QString tradeReplyMessage(const Json& reply, const QString& fallback);
// "LONG", "SHORT" or empty for a futures request in the account's position mode.
QString resolvePosSide(const QString& posMode, const OrderRequest& request);
// The order object of /api/v5/trade/order, order-algo and the socket's "order" / "order-algo"; throws
// std::invalid_argument for an order that cannot be sent (a limit without a price, a stop without a
// trigger, an OCO order without both legs).
JsonObject buildOrderObject(const OrderRequest& request, const QString& requestId);
// The body of a spot order-algo write: no instIdCode, no tgtCcy, nothing null or blank.
JsonObject spotAlgoRestBody(JsonObject body);
// A TP or SL on the wrong side of the order's price; checked before an order is cancelled to be placed again.
std::optional<QString> tpSlSideProblem(const OrderRequest& request);
bool isStopRequest(const OrderRequest& request);
// The local open-order row of an accepted spot order ("data"[0] of the reply); empty without any id.
JsonObject buildOkxSpotOptimisticOpenOrder(const QString& accountKey, const OrderRequest& request, const Json& reply);
// A spot market buy converted from a quote amount, without attached TP/SL: sent as that amount.
bool isSpotQuoteSized(const OrderRequest& request);
// The quote amount entered: "normalizedOriginalQuantity", else "inputQuantity".
double spotQuoteAmount(const OrderRequest& request);

} // namespace okx

// OKX orders of one market. A write that may have left is never sent again on any channel: a socket
// time-out or drop, and a REST call without an answer, are unknown outcomes that the order service
// settles by looking the clOrdId / algoClOrdId up. REST carries an order only when nothing of it was
// written to the trade socket. A refusal is final.
class OkxOrderAdapter : public OrderWsAdapterBase
{
public:
    explicit OkxOrderAdapter(OrderMarketType market);

    static constexpr qint64 kLoginWaitMs = 3000;
    static constexpr qint64 kPingIntervalMs = 25000;
    static constexpr qint64 kPongTimeoutMs = 40000;
    // A swap order written without an answer is looked for in the open orders this long, every 120 ms.
    static constexpr qint64 kLocalConfirmAfterTimeoutMs = 2000;
    static constexpr qint64 kLocalConfirmGapMs = 120;
    // A swap cancel the socket did not confirm waits this long for the order to leave the open orders.
    static constexpr qint64 kLocalRemovalWaitMs = 1800;
    // A plain order write carries expTime this far ahead: past it the exchange refuses the write.
    // Algo writes take none.
    static constexpr qint64 kWriteExpiryMs = 30'000;

    QString platform() const override { return QStringLiteral("OKX"); }
    std::optional<qint64> writeExpiryMs(const OrderRequest& request) const override
    {
        return okx::isStopRequest(request) ? std::nullopt : std::optional<qint64>(kWriteExpiryMs);
    }
    QString defaultWsUrl() const override;
    // "ping" every 25 s, "pong" within 40 s.
    WsConnectOptions tradeSocketOptions() const override;
    QString buildConnectionKey(const OrderAccount& account, const OrderRequest& request) const override;
    // "okx" (swap) or "okxs" (spot) + epoch ms + a sequence: two in one millisecond never collide.
    QString buildRequestId() const override;
    Json buildOrderPayload(const OrderAccount& account, const OrderRequest& request, const QString& requestId) override;
    std::optional<QString> extractResponseId(const Json& message) const override;
    bool isSuccess(const Json& reply) const override;
    QString extractMessage(const std::optional<Json>& reply) const override;

    QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request) override;
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount account, JsonObject row,
                                                 TradePlatformService* exchangeService) override;
    QCoro::Task<std::optional<QString>> warmupConnection(OrderAccount account, OrderMarketType marketType) override;
    // Opens the trade socket and reads the position mode and the instrument's grid ahead of the first order.
    QCoro::Task<void> preloadOrderContext(OrderAccount account, std::optional<double> leverage,
                                          OrderMarketType marketType, QString symbol) override;
    // By clOrdId through /api/v5/trade/order (instId needed), or by algoClOrdId through order-algo.
    QCoro::Task<OrderLookupResult> lookupOrderByClientId(OrderAccount account, OrderMarketType marketType,
                                                         QString symbol, QString clientOrderId) override;
    QCoro::Task<OrderLookupResult> lookupOrderOf(OrderAccount account, OrderRequest request) override;
    // A stop request is an algo order, cancelled by its algo client id.
    JsonObject kindFieldsOf(const OrderRequest& request) const override;
    QCoro::Task<OrderLookupResult> lookupAlgoOrderByClientId(OrderAccount account, QString algoClientId);
    // By algoId when given, else by algoClOrdId.
    QCoro::Task<OrderLookupResult> lookupAlgoOrder(OrderAccount account, QString algoId, QString algoClientId);

    // A live order's new price, on the trade socket only (a spot price on its tick). {"success", "message",
    // "id", "raw"}; "__delivery" "unknown" when written without an answer.
    QCoro::Task<JsonObject> amendLimitPrice(OrderAccount account, QString instId, QString orderId,
                                            QString clientOrderId, double newPrice);
    // An open order's attached TP/SL over REST (none keeps a leg, 0 removes it). Swap: one entry per changed
    // leg, each keeping what the exchange holds for it; when the exchange says the attached order is gone
    // (51527) the order's current one is named, then none. Spot: the order's entries in one, one attempt.
    QCoro::Task<JsonObject> amendAttachedTpSl(OrderAccount account, QString instId, QString orderId,
                                              QString clientOrderId, JsonObject order, std::optional<double> tp,
                                              std::optional<double> sl, std::optional<double> newPrice = std::nullopt);
    // A live order's new price, on the instrument's tick. An amend whose outcome is unknown is settled by
    // reading the order back, never by sending it again: {"success", "message", "price" (the price the
    // exchange holds, when known), "__delivery" "unknown" when still unknown}.
    QCoro::Task<JsonObject> amendOrderPrice(OrderAccount account, QString instId, QString orderId,
                                            QString clientOrderId, double newPrice);
    // An algo order's TP/SL triggers (none keeps a leg, 0 removes it). Swap: the trade socket, REST when
    // nothing was written. Spot: REST only, the leg not given sent again as the order row holds it.
    QCoro::Task<JsonObject> amendAlgo(OrderAccount account, QString instId, QString algoId, QString algoClientId,
                                      std::optional<double> tp, std::optional<double> sl, JsonObject order = {});

    // The account's position mode (cached once read); empty when it could not be read.
    QCoro::Task<QString> positionMode(OrderAccount account);
    // The instrument's grid from the symbol catalogue (a swap request's own row first); cached per instrument.
    QCoro::Task<std::optional<okx::OkxSymbolMeta>> symbolMeta(QString instId, JsonObject requestExtra);
    std::optional<okx::OkxSymbolMeta> lookupSymbolMeta(const QString& instId, const JsonObject& requestExtra);

protected:
    // Opens (or reuses) the account's trade socket, logs it in and subscribes its orders.
    QCoro::Task<bool> ensureTradeSocket(OrderAccount account, QString key);
    // The login of a trade socket, shared by callers on the same socket; false when refused or unanswered.
    QCoro::Task<bool> loginTradeSocket(OrderAccount account, QString key);
    // The "orders" channel, asked once per connection.
    QCoro::Task<void> subscribeTradeOrders(QString key);
    // Connected and logged in on its current connection.
    bool tradeSocketReady(const QString& key) const;
    // The trade socket's settings with its on-connect login.
    WsConnectOptions tradeSocketOptions(const OrderAccount& account, const QString& key);
    QCoro::Task<std::optional<OrderResult>> ensureLeverage(OrderAccount account, OrderRequest request, QString requestId);
    QCoro::Task<OrderResult> submitByRest(OrderAccount account, OrderRequest request, QString requestId);
    // The account's futures open-order row with that client id (and symbol), once it shows; none after timeoutMs.
    QCoro::Task<std::optional<JsonObject>> waitForLocalOpenOrder(QString accountKey, QString clientOrderId,
                                                                 QString symbol, qint64 timeoutMs);
    // The open-order row of a TP/SL algo order the exchange took over REST, until its own rows come.
    void syncTpSlOrderToLocalState(const OrderAccount& account, const Json& reply, const OrderRequest& request);
    // The spot open-order row of an accepted spot order, at the price and trigger sent (on the tick).
    void registerOptimisticSpotRow(const OrderAccount& account, const Json& reply, const OrderRequest& request);
    // The market whose trade socket operations go on: its own, or for swaps the spot one while only it is up.
    OrderMarketType preferredSocketMarket(const QString& accountKey) const;
    QString preferredSocketKey(const QString& accountKey) const;
    // One trade-socket operation on the socket under key: {"success" true, "id", "raw", "result", "orderId",
    // "algoId" (swap)} or {"success" false, "message", "raw" when answered}. Never throws.
    QCoro::Task<JsonObject> tradeOperation(OrderAccount account, QString op, JsonObject arg, QString requestId,
                                           QString key);
    // Swap: true once none of the wanted ids shows among the account's futures open orders (within 1800 ms).
    QCoro::Task<bool> waitForLocalOpenOrderRemoval(QString accountKey, QString algoId, QString algoClientId,
                                                   QString clientOrderId, QString orderId, QString symbol);
    // Swap REST cancel of a plain (cancel-order) or algo (cancel-algos) order: the accepted entry, else empty.
    QCoro::Task<JsonObject> restCancelSwap(OrderAccount account, QString symbol, QString id, QString clientId, bool algo);
    QCoro::Task<JsonObject> cancelSpot(OrderAccount account, JsonObject row);
    QCoro::Task<JsonObject> restVerdict(OrderAccount account, Json body, QString path);
    // How an amend reply is read: a swap order's attached TP/SL (a failure carries "sCode"), any spot
    // amend, or a swap algo order's (its first data entry is the answer).
    enum class AmendReading { swapAttached, spot, swapAlgo };
    // An amend over REST: {"success", "message", "raw", "requestId" on success}; the log lines begin with tag.
    QCoro::Task<JsonObject> restAmend(OrderAccount account, Json body, QString path, const char* op, QString tag,
                                      AmendReading reading);
    QCoro::Task<OrderLookupResult> lookupOrderById(OrderAccount account, QString instId, QString orderId,
                                                   QString clientOrderId);
    // Prepares a request: instId, contracts and grid texts; a refusal text when it cannot be sent.
    // requestId and submitStartedAt only go into the trace lines.
    QCoro::Task<std::optional<QString>> prepare(OrderAccount account, OrderRequest& request, QString requestId = {},
                                                qint64 submitStartedAt = 0);

    OrderMarketType m_market;
    mutable quint64 m_sequence = 0;
    std::map<QString, quint64> m_subscribed;  // connection key -> socket identity the orders channel was asked on
    std::map<QString, bool> m_tradeAuthed;    // connection key -> logged in by this adapter on its current connection
    QHash<QString, QString> m_posModes;       // apiKey:passphrase -> position mode
    struct PosModeFlight
    {
        std::shared_ptr<AsyncCompleter> done;
        std::shared_ptr<QString> mode;
    };
    std::map<QString, PosModeFlight> m_posModeFlights;  // apiKey:passphrase -> the read in flight
    QHash<QString, int> m_leverage;           // account|instId|mgnMode|posSide -> leverage set
    QHash<QString, okx::OkxSymbolMeta> m_metas;
    // account|SYMBOL|market|leverage -> the order-context warm-up in flight
    std::map<QString, std::shared_ptr<AsyncCompleter>> m_contextFlights;
    // Held by the adapter alone: a socket's on-connect callback does nothing once it has gone.
    std::shared_ptr<char> m_life = std::make_shared<char>(0);
};

class OkxFuturesAdapter final : public OkxOrderAdapter
{
public:
    OkxFuturesAdapter()
        : OkxOrderAdapter(OrderMarketType::futures)
    {
    }
};

class OkxSpotAdapter final : public OkxOrderAdapter
{
public:
    OkxSpotAdapter()
        : OkxOrderAdapter(OrderMarketType::spot)
    {
    }
};

} // namespace morvi

namespace morvi::okx {

// The order service's OKX adapter of that market, else a new one (its caches empty) for the caller.
std::shared_ptr<OkxOrderAdapter> sharedOrderAdapter(OrderMarketType market);

// The order service's TP/SL hooks for OKX: an algo order's triggers, and an open order's attached
// TP/SL (an algo row goes to its algo order). The account comes as its stored record.
QCoro::Task<JsonObject> amendAlgoTpSl(Json record, std::optional<QString> algoId, std::optional<QString> clientAlgoId,
                                      TradePlatformService* exchange, std::optional<double> sl, QString symbol,
                                      std::optional<double> tp);
QCoro::Task<JsonObject> amendOpenOrderTpSl(Json record, JsonObject row, std::optional<double> sl, QString symbol,
                                           std::optional<double> tp);

} // namespace morvi::okx
