#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "core/kline_entity.h"
#include "global/json.h"

namespace morvi {

class WebSocketMessageStream;
struct DepthBookModel;

using KLineEntity = qix::KLineEntity;

// Run after every successful connection and reconnection of a kline socket.
using SocketConnectedCallback = std::function<QCoro::Task<void>()>;

// What the rest of the program needs of one exchange. Credentials always come in the order
// apiKey, apiPassphrase, apiSecret; market mode is "Spot" or "Futures", contract type "USDT" or "COIN".
// Frames are the raw socket messages of WebSocketService. Failures are results (empty lists, none,
// status codes), never crashes.
class TradePlatformService
{
public:
    virtual ~TradePlatformService() = default;

    // The catalogue name of the exchange ("Binance", "ByBit", "OKX", "Bitget", "HTX").
    virtual QString platformName() const = 0;

    // Market sockets.
    virtual QCoro::Task<void> connectMarketWs() = 0;
    virtual QCoro::Task<void> connectFuturesWs() = 0;
    virtual WebSocketMessageStream* marketStream() = 0;
    virtual WebSocketMessageStream* futuresStream() = 0;
    virtual QCoro::Task<void> connectKlineWs(SocketConnectedCallback onConnected) = 0;
    virtual QCoro::Task<void> connectFuturesKlineWs(SocketConnectedCallback onConnected) = 0;
    virtual WebSocketMessageStream* kLineStream() = 0;
    virtual WebSocketMessageStream* futuresKlineStream() = 0;
    virtual QCoro::Task<void> sendKline(Json payload) = 0;
    virtual QCoro::Task<void> sendFuturesKline(Json payload) = 0;
    virtual QCoro::Task<void> closeSpotWs() = 0;
    virtual QCoro::Task<void> closeFuturesWs() = 0;
    virtual QCoro::Task<void> closeKlineWs() = 0;
    virtual QCoro::Task<void> closeFuturesKlineWs() = 0;

    // Subscription messages.
    virtual Json buildKlineSubscribe(const QString& interval, const QString& requestId, const QString& symbol) = 0;
    virtual Json buildKlineUnsubscribe(const QString& interval, const QString& requestId, const QString& symbol) = 0;
    virtual Json buildAggTradeSubscribe(const QString& requestId, const QString& symbol) = 0;
    virtual Json buildAggTradeUnsubscribe(const QString& requestId, const QString& symbol) = 0;
    virtual QCoro::Task<void> depthSubscribe(QString contractType, QString symbol, QString marketMode) = 0;
    virtual QCoro::Task<void> depthUnsubscribe(QString contractType, QString symbol, QString marketMode) = 0;

    // REST market data.
    struct KlineRange
    {
        std::optional<qint64> startTime;
        std::optional<qint64> endTime;
    };
    // Ascending by time; empty when there is nothing. May throw; callers retry or catch.
    virtual QCoro::Task<QList<KLineEntity>> fetchKline(QString symbol, QString interval, int limit,
                                                       QString contractType, QString marketMode,
                                                       KlineRange range) = 0;
    // None on any failure.
    virtual QCoro::Task<std::shared_ptr<DepthBookModel>> getDepth(QString contractType, QString symbol,
                                                                  QString marketMode) = 0;
    // Ticker maps of the current market mode ("symbol", "mode", "priceChangePercent", "highPrice", "lowPrice",
    // "volume", "quoteVolume", "lastPrice"); empty on failure.
    virtual QCoro::Task<QList<Json>> getMarketPrice() = 0;
    virtual QString buildContractTag(const QString& symbol) = 0;
    virtual std::optional<QString> getContractTagText(const QString& symbol) = 0;

    // Account queries: lists of account rows.
    virtual QCoro::Task<QList<Json>> fetchSpotOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret) = 0;
    virtual QCoro::Task<QList<Json>> fetchSpotOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret) = 0;
    virtual QCoro::Task<QList<Json>> fetchSpotTradeHistory(QString apiKey, QString apiPassphrase, QString apiSecret) = 0;
    virtual QCoro::Task<QList<Json>> fetchFuturesOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret) = 0;
    virtual QCoro::Task<QList<Json>> fetchFuturesOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret) = 0;
    virtual QCoro::Task<QList<Json>> fetchFuturesPositions(QString apiKey, QString apiPassphrase, QString apiSecret) = 0;
    virtual QCoro::Task<QList<Json>> fetchFuturesPositionHistory(QString apiKey, QString apiPassphrase,
                                                                 QString apiSecret) = 0;
    enum class AccountQuery
    {
        spotOpenOrders,
        spotOrderHistory,
        spotTradeHistory,
        futuresOpenOrders,
        futuresOrderHistory,
        futuresPositions,
        futuresPositionHistory,
    };
    // The reasons of the lists that failed in the last query of that kind for the key while the query
    // still answered (with those lists' rows kept from before). Empty where a failed list fails the query.
    virtual QStringList keptListFailures(const QString& apiKey, AccountQuery query) const
    {
        Q_UNUSED(apiKey);
        Q_UNUSED(query);
        return {};
    }

    // Balances and the user-data socket.
    virtual QCoro::Task<QList<Json>> fetchUserBalanceList(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                          bool isFutures) = 0;
    // None when the frame carries no balance.
    virtual std::optional<QList<Json>> parseUserBalanceList(const QByteArray& frame, bool isText) = 0;
    virtual QCoro::Task<void> requestUserBalance(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                 bool isFutures, QString wsKey) = 0;
    // A non-empty text lets the session go on.
    virtual QCoro::Task<std::optional<QString>> createUserListenKey(QString apiKey, bool isFutures) = 0;
    virtual QCoro::Task<void> keepAliveUserListenKey(QString apiKey, bool isFutures, QString listenKey) = 0;
    // Empty: no socket can be opened.
    virtual QString buildUserWsUrl(bool isFutures, const QString& listenKey) = 0;
    virtual QString buildUserWsKey(const QString& accountKey, bool isFutures) = 0;
    // Throws when the login fails.
    virtual QCoro::Task<void> initUserWs(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                         QString wsKey) = 0;
    virtual void handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText,
                                   bool isFutures) = 0;
    // account: "platform", "name", "apiKey", "apiSecret", "apiPassphrase".
    virtual QCoro::Task<bool> loginHandle(Json account) = 0;

    // Credentials: "status" 0 when valid, else a translated "message".
    virtual QCoro::Task<Json> verifyApiKey(QString apiKey, QString apiSecret, QString apiPassphrase) = 0;
    // "status", "message", "enableSpotAndMarginTrading", "enableFutures", "enableWithdrawals".
    virtual QCoro::Task<Json> verifyApiPermissions(QString apiKey, QString apiPassphrase, QString apiSecret) = 0;
};

} // namespace morvi
