#pragma once

#include <map>
#include <optional>

#include <QHash>
#include <QPair>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_platform_adapter.h"
#include "global/json.h"

namespace morvi {

// Size and price grid of one Bitget symbol; 0 (or -1 for scales) where unknown.
struct BitgetSymbolMeta
{
    double sizeStep = 0;
    double minQty = 0;
    double priceStep = 0;
    int sizeScale = -1;
    int priceScale = -1;
    int quoteScale = -1;
    // A contract cuts sizes to the larger of sizeScale and the step's decimals; spot to sizeScale.
    bool contract = false;
};

// One request of the trade API: its path and its body, every value a text.
struct BitgetRestOrder
{
    QString path;
    JsonObject body;
};

// The outcome of one operation on the account's private socket.
struct BitgetTradeWsResult
{
    bool attempted = false;  // the socket was ready and a send was tried
    bool sent = false;       // the message left (its outcome may be unknown)
    bool answered = false;   // a reply with our id came back
    bool success = false;
    QString message;
    std::optional<Json> raw;
};

// A change of a live order in place: its price and size and the TP/SL preset on it. A leg of 0
// clears it; a leg that is not given is not sent.
struct BitgetOrderChange
{
    QString symbol;
    QString category;  // "USDT-FUTURES", ... or "SPOT"
    QString orderId;
    QString clientOid;
    std::optional<double> price;
    std::optional<double> size;
    std::optional<double> takeProfit;
    std::optional<double> stopLoss;
    BitgetSymbolMeta meta;
    // The price each TP/SL leg fires on: "mark" (or "mark_price"), else the last price.
    QString takeProfitTriggerType;
    // Spot: the limit prices the TP/SL legs execute at; none or 0 executes at market.
    std::optional<double> takeProfitExecute;
    std::optional<double> stopLossExecute;
    QString stopLossTriggerType;
};

namespace bitget {
// The grid of a contract's catalogue row: its "extra" keys ("sizeMultiplier", "volumePlace",
// "minTradeNum", "priceStep", ...), the LOT_SIZE, MARKET_LOT_SIZE and price filters, and "price_place".
BitgetSymbolMeta contractMetaFromRow(const JsonObject& row);
// The same for a spot symbol's row, with its quote scale.
BitgetSymbolMeta spotMetaFromRow(const JsonObject& row);
// The grid of a request's "symbolMeta" row; empty without one.
BitgetSymbolMeta symbolMetaFromExtra(const JsonObject& extra, bool futures = true);
// A spot grid whose price scale is at least the hint: the step stays when positive, else follows the scale.
BitgetSymbolMeta withPriceScaleHint(BitgetSymbolMeta meta, std::optional<int> hint);
// The decimals a size is cut to; -1 for none.
int resolveSizeScale(const BitgetSymbolMeta& meta);
double quantizeSize(const BitgetSymbolMeta& meta, double quantity, std::optional<int> forcedScale = std::nullopt);
double quantizePrice(const BitgetSymbolMeta& meta, double price);
// "USDT-FUTURES", "USDC-FUTURES" or "COIN-FUTURES" of a futures request; "SPOT" for spot.
QString categoryOf(const QString& symbol, const std::optional<QString>& mode, bool futures);
// The scale a 40808 refusal asks for ("checkScale=2"); none when it names none.
std::optional<int> checkScaleOf(const QString& message);
// Scales tried on 40808 for a spot order: the asked one, the size and quote scales, then 8,6,4,3,2,1,0;
// no repeats, at most 10.
QList<int> spotScaleLadder(std::optional<int> asked, const BitgetSymbolMeta& meta);
} // namespace bitget

// Bitget orders of one market. Normal orders go over the account's logged-in private socket;
// REST carries them only when nothing was written to it. Every order carries one clientOid, the
// same on both paths. A write that may have left is never sent again: a socket time-out or a
// REST answer without a verdict is an unknown outcome that the order service settles by looking
// the clientOid up.
class BitgetOrderAdapter : public OrderPlatformAdapter
{
public:
    // A strategy-order list is read this many records a page, at most this many pages.
    static constexpr int kStrategyPageSize = 100;
    static constexpr int kStrategyMaxPages = 50;
    explicit BitgetOrderAdapter(OrderMarketType market);

    static constexpr qint64 kTradeReplyTimeoutMs = 8000;
    // A futures order write over REST waits this long for its answer.
    static constexpr qint64 kRestReplyTimeoutMs = 8000;
    static constexpr int kMaxSpotRestRequests = 12;
    static constexpr int kMaxSpotScaleTries = 10;

    QString platform() const override { return QStringLiteral("Bitget"); }
    // The grid of a symbol: for a contract the request's "symbolMeta" row, else the catalogue's row in
    // its category; for spot the catalogue's row. Built once per category and symbol and kept for the
    // adapter's life; empty (and not kept) when neither is known.
    BitgetSymbolMeta symbolMeta(const QString& symbol, const QString& category, const JsonObject& extra = {}) const;
    // "Bitget-<ms>-<random below 2^20>" ("Bitget-spot-..." for spot).
    QString buildRequestId() const;
    // A clientOid of letters and digits.
    QString buildClientOid() const;

    QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request) override;
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount account, JsonObject row,
                                                 TradePlatformService* exchangeService) override;
    // By clientOid: the order's own record.
    QCoro::Task<OrderLookupResult> lookupOrderByClientId(OrderAccount account, OrderMarketType marketType,
                                                         QString symbol, QString clientOrderId) override;
    // A request's order wherever it may live: its own record, else among the plan and TP/SL
    // (strategy) orders, open or ended. "notFound" only when every list answered without it.
    QCoro::Task<OrderLookupResult> lookupOrderOf(OrderAccount account, OrderRequest request) override;
    // A conditional order is a plan (strategy) order, cancelled as one.
    JsonObject kindFieldsOf(const OrderRequest& request) const override;

    // The body of a request; throws std::invalid_argument with the text to show for a request that
    // cannot be sent (a size cut to 0, a limit without a price, a TP/SL without a trigger).
    static BitgetRestOrder buildFuturesOrder(const OrderRequest& request, const BitgetSymbolMeta& meta,
                                             const QString& holdMode, std::optional<int> forcedScale = std::nullopt);
    static BitgetRestOrder buildSpotOrder(const OrderRequest& request, const BitgetSymbolMeta& meta,
                                          std::optional<int> forcedScale = std::nullopt);
    // A close of the whole position: only when the request asks for one ("closeAll" or
    // "bitgetUseClosePositionsApi" true in its extras), never for any reduce-only market order.
    static bool isCloseAll(const OrderRequest& request);

    static constexpr qint64 kConvergeRefreshMs = 1200;
    // The spot row shown for an order the exchange accepted, until its own row replaces it.
    static JsonObject buildOptimisticOpenOrder(const OrderRequest& request, const BitgetSymbolMeta& meta,
                                               const QString& orderId, const QString& clientOid, qint64 nowMs);
    // The futures open-order row of an accepted conditional order (plan or TP/SL).
    static JsonObject buildOptimisticFuturesOpenOrder(const OrderRequest& request, const BitgetSymbolMeta& meta,
                                                      const QString& orderId, const QString& clientOid, qint64 nowMs);
    // The futures position row of an accepted market opening order, priced at `lastPrice` when known.
    static JsonObject buildOptimisticPosition(const OrderRequest& request, const BitgetSymbolMeta& meta,
                                              std::optional<double> lastPrice, qint64 nowMs);
    // "USDT", "USDC" or the base coin of a coin-margined contract.
    static QString marginCoinOf(const OrderRequest& request);
    // The order ids of a successful reply (its "data", else itself), the request's clientOid last.
    static QPair<QString, QString> replyIdsOf(const Json& reply, const OrderRequest& request);

    // One trade operation on the account's private socket, matched by "id" (or "reqId").
    static QCoro::Task<BitgetTradeWsResult> executeOnSocket(OrderAccount account, bool futures, Json message,
                                                            QString requestId);

    // The modify-order body of a change (every value a text, prices and size on the grid); throws
    // std::invalid_argument with the text to show when it cannot be sent.
    static JsonObject buildModifyOrderBody(const BitgetOrderChange& change);
    // Price and size of a live order: on the private socket first (price and size only), REST only when
    // nothing was written there; a spot order's REST body also carries the TP/SL given, a contract's
    // none. A change sent on the socket without a reply fails with the socket's text and is not sent
    // again. On success the raw reply carries "__localNewPrice" and "__localNewSize" (what was sent),
    // and "__transport" "ws" when the socket took it.
    QCoro::Task<OrderResult> modifyOrder(OrderAccount account, BitgetOrderChange change);
    // The TP/SL preset on a live order, over REST modify-order; a spot order's change carries its price and size.
    QCoro::Task<OrderResult> modifyPresetTpSl(OrderAccount account, BitgetOrderChange change);
    // The modify-strategy-order body of a plan (trigger) order: its trigger, limit price, size and the
    // TP/SL it carries. `limitOrder` says whether the triggered order is a limit order.
    // Each TP/SL leg fires on its own source (`takeProfitTriggerType`, `stopLossTriggerType`), on the
    // plan's when it names none.
    static JsonObject buildPlanModifyBody(const QString& orderId, const QString& clientOid, const BitgetSymbolMeta& meta,
                                          double size, std::optional<double> triggerPrice, const QString& triggerType,
                                          bool limitOrder, std::optional<double> limitPrice,
                                          std::optional<double> takeProfit, std::optional<double> stopLoss,
                                          const QString& takeProfitTriggerType = {},
                                          const QString& stopLossTriggerType = {});
    // The modify-strategy-order body of one leg of a TP/SL order: the changed leg at its new trigger (0
    // removes it), the other leg at its kept price and on its own source (`keptTriggerType`; the changed
    // leg's when blank). A partial order names its size.
    static JsonObject buildTpSlModifyBody(const QString& orderId, const QString& clientOid, const BitgetSymbolMeta& meta,
                                          bool isTakeProfit, double triggerPrice, double executePrice,
                                          std::optional<double> size, const QString& triggerType,
                                          double keptTakeProfit, double keptStopLoss,
                                          const QString& keptTriggerType = {});
    // A strategy order's change over REST; a change without an answer fails with the network text.
    // `plan`: a plan order's change (else a TP/SL order's), as the log and a refusal name it.
    QCoro::Task<OrderResult> modifyStrategyOrder(OrderAccount account, JsonObject body, bool plan = false);
    // A plan order's change over REST.
    QCoro::Task<OrderResult> modifyPlanOrder(OrderAccount account, JsonObject body);
    // The open plan (trigger) order of a category with that orderId or clientOid; with `ended`, the one in
    // the plan-order history (cancelled, executed or failed).
    // `planType` is the strategy list ("trigger" or "tpsl").
    QCoro::Task<OrderLookupResult> lookupOpenPlanOrder(OrderAccount account, QString category, QString orderId,
                                                       QString clientOid, bool ended = false,
                                                       QString planType = QStringLiteral("trigger"));

    // "one_way_mode" or "hedge_mode" of the account; hedge when the settings do not tell (not kept).
    QCoro::Task<QString> resolveHoldMode(OrderAccount account);
    // The grid of a request's symbol, by its category (see symbolMeta).
    BitgetSymbolMeta resolveMeta(const OrderRequest& request) const;
    // Warms the contract grid of a futures symbol.
    QCoro::Task<void> preloadOrderContext(OrderAccount account, std::optional<double> leverage, OrderMarketType marketType,
                                          QString symbol) override;

    // How one write went out: over the socket only, REST only, or the socket first and REST when
    // nothing was written to it.
    enum class Route { socketFirst, socketOnly, restOnly };
    struct Attempt
    {
        OrderResult result;
        bool viaSocket = false;
        // A refusal a corrected body may follow (a socket refusal, or a REST refusal with a 2xx status).
        bool correctable = false;
    };

private:
    QCoro::Task<OrderResult> modifyInPlace(OrderAccount account, BitgetOrderChange change, bool socketFirst);
    QCoro::Task<OrderResult> submitFutures(OrderAccount account, OrderRequest request, QString requestId);
    QCoro::Task<OrderResult> submitSpot(OrderAccount account, OrderRequest request, QString requestId);
    QCoro::Task<Attempt> place(OrderAccount account, BitgetRestOrder order, QString category, QString messageId,
                               QString requestId, Route route);
    QCoro::Task<JsonObject> cancelByRest(OrderAccount account, QString path, JsonObject body);
    // Fast position refresh and the local rows of an accepted futures order.
    void handleFuturesSubmitSuccess(const OrderAccount& account, const Json& reply, const OrderRequest& request,
                                    const BitgetSymbolMeta& meta) const;
    // The local row of an accepted spot limit or conditional order, and its converge refresh.
    void handleSpotSubmitSuccess(const OrderAccount& account, const Json& reply, const OrderRequest& request,
                                 const BitgetSymbolMeta& meta) const;

    OrderMarketType m_market;
    mutable quint64 m_sequence = 0;
    std::map<QString, QString> m_holdModes; // api key -> hold mode
    mutable QHash<QString, BitgetSymbolMeta> m_metaCache;
};

class BitgetFuturesAdapter final : public BitgetOrderAdapter
{
public:
    BitgetFuturesAdapter()
        : BitgetOrderAdapter(OrderMarketType::futures)
    {
    }
};

class BitgetSpotAdapter final : public BitgetOrderAdapter
{
public:
    BitgetSpotAdapter()
        : BitgetOrderAdapter(OrderMarketType::spot)
    {
    }
};

} // namespace morvi
