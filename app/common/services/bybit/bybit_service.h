#pragma once

#include <array>
#include <deque>
#include <map>
#include <optional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "common/services/bybit/bybit_rest.h"
#include "common/services/exchange_rest_call.h"
#include "common/services/exchange_kit/market_sockets.h"
#include "common/services/market/trade_platform_service.h"
#include "common/services/order/order_row_list.h"
#include "core/kline_entity.h"
#include "global/controller.h"
#include "global/json.h"

namespace morvi {

class OrderService;

// Outcome of one Bybit REST call. `status` 0: no answer came (nothing is known of a write).
// The call's status, body and transport error, and whether it was sent at all.
struct BybitReply : ExchangeRestAnswer
{
    bool skipped = false;  // no key or secret, or a refused input: nothing was sent

    bool ok() const { return status == 200 && body && bybit::retCode(*body) == 0; }
    std::optional<qint64> code() const { return body ? bybit::retCode(*body) : std::nullopt; }
    // The exchange's text when it answered, else the transport's.
    QString message() const;
    const bybit::bj::object& result() const;
};

// One futures order found by id: `failed` when a question went unanswered and no answer named it.
struct BybitOrderDetail
{
    enum class State { found, notFound, failed };
    State state = State::notFound;
    bybit::bj::object order;
};

// What look-ups after an accepted cancel saw: a final state (or the order gone), still live, or no answer.
enum class BybitCancelCheck { ended, live, unknown };

// Ticker rows of one category; `ok` false when the request failed (not "no tickers").
struct BybitTickers
{
    bool ok = false;
    QList<Json> rows;
};

// The program's one service for Bybit v5: signed REST, market data and sockets, keys, balances and
// the private socket. Credentials come with every call and are never kept.
class BybitService final : public Controller, public exchange_kit::MarketSocketService
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BybitService)
public:
    static constexpr const char* kMarketWsKey = "ByBit_market";
    static constexpr const char* kKlineWsKey = "ByBit_kline";
    static constexpr const char* kFuturesMarketWsKey = "ByBit_futures_usdt";
    static constexpr const char* kFuturesKlineWsKey = "ByBit_futures_kline_usdt";
    static constexpr int kSpotTickerBatch = 10;
    static constexpr int kTickerBatch = 50;
    static constexpr qint64 kTickerBatchGapMs = 80;
    static constexpr qint64 kAuthWaitMs = 3000;
    static constexpr std::array<qint64, 3> kPositionFallbackDelaysMs{80, 260, 800};

    BybitService();
    ~BybitService() override;

    static BybitService& to();
    QString platformName() const override { return QString::fromLatin1(bybit::kPlatform); }

    // The REST base of the catalogue, port included; throws the catalogue's error when missing.
    static QString restBase();

    // Signed REST. A GET may be sent again by the transport; a POST never is.
    QCoro::Task<BybitReply> signedGet(QString apiKey, QString apiSecret, QString path, bybit::QueryParams query);
    // The body goes out as exactly the JSON text that was signed, keys in the object's order.
    QCoro::Task<BybitReply> signedPost(QString apiKey, QString apiSecret, bybit::bj::object body, QString path);
    QCoro::Task<BybitReply> publicGet(QString path, bybit::QueryParams query);
    // Sets a contract's buy and sell leverage: {"success", "message", "noop" (nothing changed), "retCode"}.
    QCoro::Task<JsonObject> setFuturesLeverage(QString apiKey, QString apiSecret, QString symbol, double leverage,
                                               QString category = {});

    // Neutral subscription messages; an unknown interval or a blank symbol gives an empty map.
    Json klineSubscription(bool subscribe, const QString& interval, const QString& requestId,
                           const QString& symbol) override;
    Json tradeSubscription(bool subscribe, const QString& requestId, const QString& symbol) override;

    // Ticker subscriptions of a market socket, in batches 80 ms apart.
    QCoro::Task<void> subscribeSpotTickers();
    QCoro::Task<void> subscribeFuturesTickers();
    QCoro::Task<void> sendTopicBatches(QString wsKey, QStringList topics);
    QCoro::Task<QStringList> resolveSpotSymbols();
    QCoro::Task<QStringList> resolveFuturesSymbols();
    // Catalogue key of the futures public socket: the coin keys when every futures chart symbol is "COIN".
    QString resolveFuturesPublicWsKey(bool kline) const;
    QString marketSocketUrl(Socket socket) const override;

    // REST market data. Throws when the candles could not be read or the interval is unknown.
    QCoro::Task<QList<qix::KLineEntity>> fetchKline(QString symbol, QString interval, int limit, QString contractType,
                                                    QString marketMode, KlineRange range) override;
    QCoro::Task<std::shared_ptr<DepthBookModel>> getDepth(QString contractType, QString symbol,
                                                          QString marketMode) override;
    QCoro::Task<QList<Json>> getMarketPrice() override;
    QCoro::Task<BybitTickers> fetchTickerList(QString category);
    QString buildContractTag(const QString& symbol) override;
    std::optional<QString> getContractTagText(const QString& symbol) override;

    // Keys and balances.
    QCoro::Task<Json> verifyApiKey(QString apiKey, QString apiSecret, QString apiPassphrase = {}) override;
    QCoro::Task<Json> verifyApiPermissions(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    // Empty when the balances could not be read (the caller keeps what it shows).
    QCoro::Task<QList<Json>> fetchUserBalanceList(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                  bool isFutures) override;
    std::optional<QList<Json>> parseUserBalanceList(const QByteArray& frame, bool isText) override;
    QCoro::Task<void> requestUserBalance(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                         QString wsKey) override;

    // The private socket: no listen key, an auth message instead.
    QCoro::Task<std::optional<QString>> createUserListenKey(QString apiKey, bool isFutures) override;
    QCoro::Task<void> keepAliveUserListenKey(QString apiKey, bool isFutures, QString listenKey) override;
    QString buildUserWsUrl(bool isFutures, const QString& listenKey) override;
    QString buildUserWsKey(const QString& accountKey, bool isFutures) override;
    // Authenticates and subscribes the private topics; throws when the exchange did not accept the
    // login, so the session reconnects instead of counting a dead socket as ready.
    QCoro::Task<void> initUserWs(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                 QString wsKey) override;
    QCoro::Task<bool> loginHandle(Json account) override;
    void handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures) override;
    bool isUserWsAuthed(const QString& wsKey) const;
    // Sends the auth message on an open socket (the second form once on a "params" refusal) and
    // waits up to 3 s for its reply; true when the exchange accepted it.
    QCoro::Task<bool> authenticateSocket(QString wsKey, QString apiKey, QString apiSecret);
    // Sends an auth message on the open socket and waits up to 3 s for its reply, passing over one that
    // names another request id than `requestId` (when given). None when no reply came, the socket ended
    // or none is open. The wait ends through `context`: nothing resumes once it is gone.
    static QCoro::Task<std::optional<bybit::bj::object>> sendAuthAndWait(QObject* context, QString wsKey, Json message,
                                                                         QString requestId = {});
    // The open orders that remain once an ended order is taken out by its ids or, without them, by a
    // loose match (symbol, side, quantity, trigger, kind); a row with another order's id always stays.
    static OrderRows removeOpenOrderByFallback(const OrderRows& rows, const OrderRow& ended);
    bool isPositionFallbackRunning(const QString& accountKey) const { return m_positionFallbackAccounts.contains(accountKey); }
    static QString resolveUserWsUrl(bool isFutures);

    // Account queries: they throw when a request failed, so a failure never reads as an empty account.
    QCoro::Task<QList<Json>> fetchSpotOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchSpotOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchSpotTradeHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesPositions(QString apiKey, QString apiPassphrase, QString apiSecret) override;
    QCoro::Task<QList<Json>> fetchFuturesPositionHistory(QString apiKey, QString apiPassphrase,
                                                         QString apiSecret) override;

    // Amends a spot open order in place (POST /v5/order/amend): every price floored to the symbol's
    // tick; a take-profit or stop-loss of 0 clears it. The result carries the prices sent
    // (__effectivePrice, ...) on success, else success false and the text to show. Nothing is sent
    // without a symbol, an id, a price or a known tick.
    QCoro::Task<JsonObject> amendSpotOrderByMap(QString apiKey, QString apiSecret, JsonObject row,
                                                std::optional<double> price, std::optional<double> stopLoss,
                                                std::optional<double> takeProfit, std::optional<double> triggerPrice);
    double resolveSpotTickSize(const QString& symbol) const;

    // Futures order by id (orderId, else orderLinkId): the live orders, then the history, per category
    // (the one given, else linear USDT, linear USDC, inverse).
    QCoro::Task<BybitOrderDetail> fetchFuturesOrderDetail(QString apiKey, QString apiSecret, QString symbol,
                                                          QString orderId, QString clientOrderId, QString category = {});
    // Up to `attempts` look-ups `pauseMs` apart until the order is gone or ended: by isOrderTerminal
    // when `byFinalState`, else once its status is no longer an active one ("Created" is active).
    QCoro::Task<BybitCancelCheck> verifyFuturesOrderCanceled(QString apiKey, QString apiSecret, QString category,
                                                             QString clientOrderId, qint64 pauseMs, int attempts,
                                                             QString orderId, QString symbol, bool byFinalState = false);
    // REST cancel (POST /v5/order/cancel): {success, message, retCode, result}; "__delivery" "unknown"
    // when no verdict came. With strictVerify an accepted cancel counts only once look-ups (8, 250 ms
    // apart) see it ended ("verifiedBy" "rest_query"), else it fails with the pending-confirmation text.
    QCoro::Task<JsonObject> cancelFuturesOrder(QString apiKey, QString apiSecret, QString symbol, QString orderId,
                                               QString clientOrderId, QString category, bool strictVerify);
    static constexpr qint64 kCancelVerifyPauseMs = 250;
    static constexpr int kCancelVerifyAttempts = 8;
    // Not one of New, PartiallyFilled, Untriggered, Triggered, Active (nor empty).
    static bool isOrderTerminal(const QString& status);
    static QString resolveSpotTriggerByForAmend(const QString& value);

protected:
    void onClose() override;

private:
    QCoro::Task<BybitReply> send(bool post, QString url, QByteArray body, QList<QPair<QString, QString>> headers,
                                 QStringList secrets, QString label);
    SocketConnectedCallback tickerSubscription(bool futures) override;
    // Neutral messages go out as Bybit's {"op", "args", "req_id"}.
    QCoro::Task<void> sendKlinePayload(bool futures, Json payload) override;
    QCoro::Task<void> sendDepth(bool subscribe, QString contractType, QString symbol, QString marketMode) override;
    QCoro::Task<void> subscribePrivateTopics(bool isFutures, QString wsKey);

    void handleOrderEvent(OrderService& orders, const QString& accountKey, const bybit::bj::object& msg, bool isFutures);
    void handlePositionEvent(OrderService& orders, const QString& accountKey, const bybit::bj::object& msg,
                             const QString& topic);
    void handleExecutionEvent(const QString& accountKey, const bybit::bj::object& msg);
    // False for an order event already applied, or older than one applied (a repeated or late frame).
    bool acceptOrderEvent(OrderService& orders, const QString& accountKey, const bybit::bj::object& item,
                          const OrderRowList& open, const OrderRow& row);
    // A filled closing order shrinks or removes the position it closes; true when it did.
    bool applyOptimisticClosePosition(OrderService& orders, const QString& accountKey, const bybit::bj::object& raw);
    // A filled opening order adds its position when the account holds none of that key.
    void upsertOptimisticPosition(OrderService& orders, const QString& accountKey, const QString& category,
                                  const bybit::bj::object& raw);
    void writeOptimisticPositions(OrderService& orders, const QString& accountKey, OrderRows rows);
    void schedulePositionFallbackRefresh(const QString& accountKey);

    std::map<QString, bool> m_userWsAuthed;
    QHash<QString, qint64> m_lastPositionWsAtMs;
    QSet<QString> m_positionFallbackAccounts;
    struct SeenOrderEvent
    {
        qint64 updatedAt = 0;
        QString status;
        double executed = 0;
        bool ended = false;
    };
    static constexpr qsizetype kSeenOrderEventCap = 20000;
    QHash<QString, SeenOrderEvent> m_seenOrderEvents;  // account|order id -> last event applied
    std::deque<QString> m_seenOrderEventOrder;
};

} // namespace morvi
