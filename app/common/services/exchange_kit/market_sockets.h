#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/market/trade_platform_service.h"
#include "global/json.h"

namespace morvi {
struct WsConnectOptions;
}

namespace morvi::exchange_kit {

// The socket service keys of an exchange's four market sockets.
struct MarketSocketKeys
{
    const char* market;
    const char* futuresMarket;
    const char* kline;
    const char* futuresKline;
};

// The four market sockets of one exchange on the program's socket service. That service connects,
// keeps each link alive (the protocol ping, and the application ping/pong a socket's options name),
// reconnects with back-off and runs the socket's onConnected after every reconnection, so that what
// is subscribed there comes back by itself. An exchange configures the URLs, the ticker subscription,
// the kline sockets' options, its subscription messages and what its kline payloads become on the wire.
class MarketSocketService : public TradePlatformService
{
public:
    QCoro::Task<void> connectMarketWs() override;
    QCoro::Task<void> connectFuturesWs() override;
    WebSocketMessageStream* marketStream() override;
    WebSocketMessageStream* futuresStream() override;
    QCoro::Task<void> connectKlineWs(SocketConnectedCallback onConnected) override;
    QCoro::Task<void> connectFuturesKlineWs(SocketConnectedCallback onConnected) override;
    WebSocketMessageStream* kLineStream() override;
    WebSocketMessageStream* futuresKlineStream() override;
    QCoro::Task<void> sendKline(Json payload) override;
    QCoro::Task<void> sendFuturesKline(Json payload) override;
    QCoro::Task<void> closeSpotWs() override;
    QCoro::Task<void> closeFuturesWs() override;
    QCoro::Task<void> closeKlineWs() override;
    QCoro::Task<void> closeFuturesKlineWs() override;

    Json buildKlineSubscribe(const QString& interval, const QString& requestId, const QString& symbol) override;
    Json buildKlineUnsubscribe(const QString& interval, const QString& requestId, const QString& symbol) override;
    Json buildAggTradeSubscribe(const QString& requestId, const QString& symbol) override;
    Json buildAggTradeUnsubscribe(const QString& requestId, const QString& symbol) override;
    QCoro::Task<void> depthSubscribe(QString contractType, QString symbol, QString marketMode) override;
    QCoro::Task<void> depthUnsubscribe(QString contractType, QString symbol, QString marketMode) override;

protected:
    enum class Socket
    {
        Market,
        FuturesMarket,
        Kline,
        FuturesKline,
    };

    explicit MarketSocketService(MarketSocketKeys keys) : m_keys(keys) {}

    // The catalogue key of a socket's URL: "spot_ws", "futures_usdt_ws", "spot_kline_ws", "futures_kline_usdt_ws".
    static QString catalogueKey(Socket socket);
    // A socket's URL; by default the catalogue's value of catalogueKey. Throws the catalogue's error when missing.
    virtual QString marketSocketUrl(Socket socket) const;
    // Run after every (re)connection of a ticker socket; none by default.
    virtual SocketConnectedCallback tickerSubscription(bool futures);
    // The options of a kline socket but its onConnected; plain by default.
    virtual WsConnectOptions klineSocketOptions() const;
    // What sendKline and sendFuturesKline send on the kline socket; the payload as it is by default.
    virtual QCoro::Task<void> sendKlinePayload(bool futures, Json payload);

    // The exchange's subscription messages: an empty map for what cannot be subscribed.
    virtual Json klineSubscription(bool subscribe, const QString& interval, const QString& requestId,
                                   const QString& symbol) = 0;
    virtual Json tradeSubscription(bool subscribe, const QString& requestId, const QString& symbol) = 0;
    // Sends a book subscription on the kline socket of the market mode.
    virtual QCoro::Task<void> sendDepth(bool subscribe, QString contractType, QString symbol, QString marketMode) = 0;

    QString socketKey(Socket socket) const;
    void closeMarketSockets();

    static QCoro::Task<void> connectSocket(QString key, QString url, SocketConnectedCallback onConnected);
    static QCoro::Task<void> connectSocket(QString key, QString url, WsConnectOptions options);
    // Nothing is sent on a key that has no socket.
    static QCoro::Task<void> sendOn(QString key, Json payload);
    static void closeSocket(const QString& key);
    static WebSocketMessageStream* socketStream(const QString& key);

private:
    MarketSocketKeys m_keys;
};

} // namespace morvi::exchange_kit
