#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/htx/htx_rest.h"
#include "common/services/htx/htx_spot_orders.h"
#include "common/services/exchange_rest_call.h"
#include "common/services/htx/htx_swap_orders.h"
#include "common/services/order/order_types.h"
#include "common/services/exchange_kit/market_sockets.h"
#include "common/services/market/trade_platform_service.h"
#include "common/services/user_data/user_data_interfaces.h"
#include "core/kline_entity.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/json.h"

namespace morvi {

class HtxAccountQueries;
class OrderService;
class HtxContractMeta;
class HtxPositionHints;
class HtxSwapOrderPushes;
class HtxSwapFollowups;
class HtxSwapTrading;
class HtxTpSlPoll;
class HtxTradeSocket;
class HtxUserData;

namespace htx {
// Runs a task without waiting for it; its failure is only logged.
void runDetached(QCoro::Task<void>&& task, const char* what);
} // namespace htx

// Outcome of one HTX REST call. `status` 0: no answer came (nothing is known of a write).
// The call's status, body and transport error, and whether it was sent at all.
struct HtxReply : ExchangeRestAnswer
{
    bool answered() const { return status == 200 && body.has_value(); }
    bool ok() const { return answered() && htx::isOkResponse(*body); }
    // The exchange's text when it answered, else the transport's.
    QString message() const;
};

// The program's one service for HTX (spot and USDT-margined swaps): signed REST (signature version
// 2), market data and sockets, keys, balances and the private sockets. Credentials come with every
// call and are never kept.
class HtxService final : public Controller,
                         public exchange_kit::MarketSocketService,
                         public SpotSymbolSubscriptionSupport
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HtxService)
public:
    static constexpr const char* kMarketWsKey = "HTX_market";
    static constexpr const char* kKlineWsKey = "HTX_kline";
    static constexpr const char* kFuturesMarketWsKey = "HTX_futures_usdt";
    static constexpr const char* kFuturesKlineWsKey = "HTX_futures_kline_usdt";

    HtxService();
    ~HtxService() override;

    static HtxService& to();
    QString platformName() const override { return QString::fromLatin1(htx::kPlatform); }

    // A catalogue REST base of HTX, port included; throws the catalogue's error when missing.
    static QString restBase(const char* key = htx::kSpotRestKey);

    // Signed REST. GET signs every parameter and sends the query exactly as signed; POST signs the
    // four authentication parameters only and sends the JSON body unsigned.
    QCoro::Task<HtxReply> signedGet(QString apiKey, QString apiSecret, htx::Params params, QString path);
    QCoro::Task<HtxReply> signedPost(QString apiKey, QString apiSecret, QString baseUrl, Json body, QString path);
    QCoro::Task<HtxReply> publicGet(QString url, htx::Params params);

    // Topic messages; an unknown interval or an unusable symbol gives an empty map.
    Json klineSubscription(bool subscribe, const QString& interval, const QString& requestId,
                           const QString& symbol) override;
    Json tradeSubscription(bool subscribe, const QString& requestId, const QString& symbol) override;

    // The 24-hour detail topics of the catalogue, 40 a burst, 80 ms between bursts.
    QCoro::Task<void> subscribeSpotDetails();
    QCoro::Task<void> subscribeFuturesDetails();
    QCoro::Task<void> sendTopics(QString wsKey, QString idPrefix, QStringList topics);

    // REST market data. fetchKline throws when the candles could not be read or the interval is unknown.
    QCoro::Task<QList<qix::KLineEntity>> fetchKline(QString symbol, QString interval, int limit, QString contractType,
                                                    QString marketMode, KlineRange range) override;
    QCoro::Task<std::shared_ptr<DepthBookModel>> getDepth(QString contractType, QString symbol,
                                                          QString marketMode) override;
    QCoro::Task<QList<Json>> getMarketPrice() override;
    QCoro::Task<QList<Json>> fetchSpotTickers();
    QCoro::Task<QList<Json>> fetchFuturesTickers(bool linear);
    QString buildContractTag(const QString& symbol) override;
    std::optional<QString> getContractTagText(const QString& symbol) override;

    // Keys and balances.
    QCoro::Task<Json> verifyApiKey(QString apiKey, QString apiSecret, QString apiPassphrase = {}) override;
    QCoro::Task<Json> verifyApiPermissions(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchUserBalanceList(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                  bool isFutures) override;
    std::optional<QList<Json>> parseUserBalanceList(const QByteArray& frame, bool isText) override;
    QCoro::Task<void> requestUserBalance(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                         QString wsKey) override;
    QCoro::Task<std::optional<QString>> fetchSpotAccountId(QString apiKey, QString apiSecret);
    QCoro::Task<std::optional<QString>> fetchUid(QString apiKey, QString apiSecret);

    // The private sockets: no listen key; a signed auth message instead.
    QCoro::Task<std::optional<QString>> createUserListenKey(QString apiKey, bool isFutures) override;
    QCoro::Task<void> keepAliveUserListenKey(QString apiKey, bool isFutures, QString listenKey) override;
    QString buildUserWsUrl(bool isFutures, const QString& listenKey) override;
    QString buildUserWsKey(const QString& accountKey, bool isFutures) override;
    static QString resolveUserWsUrl();
    static QString resolveFuturesUserWsUrl();
    // Spot: authenticates (5 s) and subscribes; swap: authenticates, awaits the answer, subscribes.
    // Throws when a swap authentication is refused or unanswered.
    QCoro::Task<void> initUserWs(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                 QString wsKey) override;
    QCoro::Task<bool> ensureSpotUserWsAuthed(QString apiKey, QString apiSecret, QString wsKey);
    QCoro::Task<bool> loginHandle(Json account) override;
    void handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures) override;

    QCoro::Task<void> syncSpotOrderSubscriptions(QStringList symbols, QString wsKey) override;
    QCoro::Task<void> syncSpotTradeClearingSubscriptions(QStringList symbols, QString wsKey) override;
    void clearSpotOrderSubscriptions(const QString& wsKey) override;
    void clearSpotTradeClearingSubscriptions(const QString& wsKey) override;
    bool isSpotUserWsAuthed(const QString& wsKey) const;

    // Account queries: they throw when a request failed, so a failure never reads as an empty account.
    QCoro::Task<QList<Json>> fetchSpotOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchSpotOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchSpotTradeHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesPositions(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    // The leverage of each contract of the cross account (code with and without dashes); empty on failure.
    QCoro::Task<QHash<QString, double>> crossLeverageByContract(QString apiKey, QString apiSecret, QStringList codes);
    QCoro::Task<QList<Json>> fetchFuturesPositionHistory(QString apiKey, QString apiPassphrase,
                                                         QString apiSecret) override;

    // Swap orders over the trade socket ("order_ws_HTX_futures_<account>"), REST only when nothing
    // was written to the socket or the socket refused the operation's name. A write whose answer
    // did not come is an unknown outcome (delivery unknown), settled by lookupFuturesOrderByClientId.
    // Cancels go to the socket with the operation of the order's kind, then to the REST cancels.
    static constexpr qint64 kTradeAckWaitMs = 8000;
    static constexpr qint64 kCancelWsCooldownMs = 300000;
    // How long the TP/SL an order was placed with stays on its open-order row.
    static constexpr qint64 kSubmitTpSlProtectMs = 120000;
    // After an accepted swap order: the local trigger row, the pulls of the open orders (limit
    // orders, with their TP/SL kept), the positions' TP/SL and, where a pull did not find it, a
    // refresh. Started without waiting.
    void startFuturesSubmitFollowups(OrderAccount account, OrderRequest request, OrderResult result);
    static QString buildOrderWsKey(const OrderAccount& account, bool futures = true);
    static QString resolveFuturesOrderWsUrl();
    QCoro::Task<std::optional<QString>> warmupFuturesOrderWs(OrderAccount account);
    QCoro::Task<void> preloadFuturesOrderContext(OrderAccount account, QString symbol);
    // The catalogue's contract size and tick, else swap_contract_info; cached once found.
    QCoro::Task<std::optional<htx::ContractMeta>> resolveContractMeta(QString contractCode, bool usdt);
    QCoro::Task<OrderResult> submitFuturesOrder(OrderAccount account, OrderRequest request);
    QCoro::Task<OrderLookupResult> lookupFuturesOrderByClientId(OrderAccount account, QString symbol,
                                                                QString clientOrderId);
    // A TP/SL order takes no client id and the trigger lists show none: such an order is looked for
    // among that kind's open and ended orders of the contract placed since the request's
    // "outcomeSinceMs", by direction, volume, trigger and leg. "notFound" only when both lists
    // answered without it.
    QCoro::Task<OrderLookupResult> lookupFuturesConditionalOrder(OrderAccount account, OrderRequest request);
    // A conditional spot order: its order record by client id, else the algo order of that client id.
    QCoro::Task<OrderLookupResult> lookupSpotConditionalByClientId(OrderAccount account, QString clientOrderId,
                                                                   QString symbol = {});
    // A spot conditional order by client id in the algo-order lists of its symbol (open, then the
    // cancelled, rejected and triggered history), page by page; "unsupported" when they are not served.
    QCoro::Task<OrderLookupResult> lookupSpotAlgoListed(OrderAccount account, QString symbol, QString clientOrderId);
    // Spot orders over the trade socket ("order_ws_HTX_spot_<account>", version 2.1 auth, 8 s for
    // the reply of each request by its cid), never over REST. Each carries its client id (1 to 18 digits); a write
    // without an answer is an unknown outcome settled by lookupSpotOrderByClientId
    // (getClientOrder), never sent again. Amounts and prices on the symbol's precision.
    static QString resolveSpotOrderWsUrl();
    QCoro::Task<std::optional<QString>> warmupSpotOrderWs(OrderAccount account);
    QCoro::Task<OrderResult> submitSpotOrder(OrderAccount account, OrderRequest request);
    QCoro::Task<OrderLookupResult> lookupSpotOrderByClientId(OrderAccount account, QString clientOrderId);
    // Over the trade socket by one id (the order id, else the client id), never over REST. A cancel
    // written without an answer is never reported as done.
    QCoro::Task<JsonObject> cancelSpotOrder(OrderAccount account, JsonObject row);
    // Steps and decimals of a spot symbol's amounts, values and prices from the symbol catalogue; cached.
    std::optional<htx::SpotSymbolMeta> resolveSpotMeta(const QString& symbol);
    // A spot trigger's direction: the extras' "htxOperator"/"operator", else the trigger against the
    // reference, the last candle or the price ("gte" at or above); "" when nothing tells.
    QString resolveSpotTriggerOperator(const OrderRequest& request, double trigger) const;
    // After an accepted spot limit or conditional order: a local row at once and one look 1200 ms later.
    static constexpr qint64 kSpotConvergeMs = 1200;
    void startSpotSubmitFollowups(const OrderAccount& account, const OrderRequest& request, const QString& orderId,
                                  const QString& clientId, double price, double trigger);
    // {"success", "message"}: success only once the order is seen cancelled (or gone from the open
    // orders); a check that failed is an unknown outcome, never a success.
    QCoro::Task<JsonObject> cancelFuturesOrder(OrderAccount account, JsonObject row);

    // The relation TP/SL of an order placed with one: a found answer is kept 60 s, an empty one 10 s
    // (1.5 s, and asked again, by the read that follows a submission).
    static constexpr qint64 kRelationTpSlFoundTtlMs = 60000;
    static constexpr qint64 kRelationTpSlMissTtlMs = 10000;
    static constexpr qint64 kRelationTpSlAfterSubmitMissTtlMs = 1500;
    // While an account holds a swap position its TP/SL orders are read every 3 s.
    static constexpr qint64 kTpSlPollPeriodMs = 3000;
    // Switches the account's TP/SL polling on (a first read at once) or off (its TP/SL rows cleared).
    void syncTpSlPollingByHasPosition(const QString& accountKey, bool hasPosition);
    bool isTpSlPolling(const QString& accountKey) const;
    bool isTpSlPollTickRunning(const QString& accountKey) const;
    QCoro::Task<void> runTpSlPollTick(QString accountKey);

protected:
    void onClose() override;

private:
    QCoro::Task<HtxReply> send(bool post, QString url, QByteArray body, QStringList secrets, QString label);
    SocketConnectedCallback tickerSubscription(bool futures) override;
    // A map with a "subs" (or "unsubs") list sends each element in turn, else the map itself.
    QCoro::Task<void> sendKlinePayload(bool futures, Json payload) override;
    QCoro::Task<void> sendDepth(bool subscribe, QString contractType, QString symbol, QString marketMode) override;

    // The parts, each a user of those declared before it (destroyed in reverse).
    std::unique_ptr<HtxContractMeta> m_meta;
    std::unique_ptr<HtxPositionHints> m_hints;
    std::unique_ptr<HtxTpSlPoll> m_tpsl;
    std::unique_ptr<HtxTradeSocket> m_trade;
    std::unique_ptr<HtxSwapOrderPushes> m_events;
    std::unique_ptr<HtxUserData> m_user;
    std::unique_ptr<HtxAccountQueries> m_queries;
    std::unique_ptr<HtxSwapTrading> m_swap;
    std::unique_ptr<HtxSwapFollowups> m_followups;
    std::unique_ptr<HtxSpotOrders> m_spot;
};

} // namespace morvi
