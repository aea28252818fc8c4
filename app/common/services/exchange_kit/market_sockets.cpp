/*
 * Maps the four market links of an exchange onto the shared WebSocketService, where each link is
 * known by a text key. Connecting resolves the URL and the socket's options first and then hands
 * both to the service under that key. Streams, sends and closes look the same key up again, so the
 * key is the only tie between a connect and the later calls, and no socket is stored here.
 * Subscription messages and payload changes go through virtual hooks that an exchange overrides. A
 * payload sent before its socket exists is dropped.
 */
#include "common/services/exchange_kit/market_sockets.h"

#include "common/models/trade_platform.h"
#include "common/services/web_socket_service.h"
#include "global/service_registry.h"

namespace morvi::exchange_kit {

QString MarketSocketService::catalogueKey(Socket socket)
{
    switch (socket) {
    case Socket::Market:
        return QStringLiteral("spot_ws");
    case Socket::FuturesMarket:
        return QStringLiteral("futures_usdt_ws");
    case Socket::Kline:
        return QStringLiteral("spot_kline_ws");
    case Socket::FuturesKline:
        // Leaves the switch for the return below it, so a value is returned on every path, even
        // for a number outside the enum.
        break;
    }
    return QStringLiteral("futures_kline_usdt_ws");
}

QString MarketSocketService::marketSocketUrl(Socket socket) const
{
    return TradePlatform::getTradePlatformUrl(catalogueKey(socket));
}

SocketConnectedCallback MarketSocketService::tickerSubscription(bool)
{
    // An empty callback: nothing is subscribed on connection unless an exchange overrides this.
    return {};
}

WsConnectOptions MarketSocketService::klineSocketOptions() const
{
    return {};
}

QCoro::Task<void> MarketSocketService::sendKlinePayload(bool futures, Json payload)
{
    // Both kline payloads end in sendOn, so an override that only rewrites the payload can call
    // this one with the result and keep the choice of socket.
    co_await sendOn(socketKey(futures ? Socket::FuturesKline : Socket::Kline), std::move(payload));
}

QString MarketSocketService::socketKey(Socket socket) const
{
    switch (socket) {
    case Socket::Market:
        return QString::fromLatin1(m_keys.market);
    case Socket::FuturesMarket:
        return QString::fromLatin1(m_keys.futuresMarket);
    case Socket::Kline:
        return QString::fromLatin1(m_keys.kline);
    case Socket::FuturesKline:
        break;
    }
    return QString::fromLatin1(m_keys.futuresKline);
}

void MarketSocketService::closeMarketSockets()
{
    // Each key is closed separately, so a socket that was never opened does not keep the others
    // from being closed.
    for (Socket s : {Socket::Market, Socket::FuturesMarket, Socket::Kline, Socket::FuturesKline})
        closeSocket(socketKey(s));
}

QCoro::Task<void> MarketSocketService::connectSocket(QString key, QString url, SocketConnectedCallback onConnected)
{
    // The overload for a bare callback: all other options keep their defaults. Kline sockets use
    // the overload below, because they carry options of their own.
    WsConnectOptions options;
    options.onConnected = std::move(onConnected);
    co_await WebSocketService::to().connect(key, url, options);
}

QCoro::Task<void> MarketSocketService::connectSocket(QString key, QString url, WsConnectOptions options)
{
    co_await WebSocketService::to().connect(key, url, options);
}

QCoro::Task<void> MarketSocketService::sendOn(QString key, Json payload)
{
    auto& sockets = WebSocketService::to();
    // The stream pointer serves only as a test that the key has a socket. Without one the call
    // ends quietly, so a caller gets no error for a payload that was not sent.
    if (!sockets.stream(key))
        co_return;
    co_await sockets.send(key, payload);
}

void MarketSocketService::closeSocket(const QString& key)
{
    // Unlike the other calls here, closing looks the service up with tryFind and does nothing when
    // none is found, so a close does not depend on the service being there.
    if (auto* sockets = tryFind<WebSocketService>())
        sockets->disconnectFrom(key);
}

WebSocketMessageStream* MarketSocketService::socketStream(const QString& key)
{
    return WebSocketService::to().stream(key);
}

QCoro::Task<void> MarketSocketService::connectMarketWs()
{
    // The URL is resolved before the service is touched: when the catalogue has no value, the
    // error reaches whoever awaits this task and no connection is started.
    const QString url = marketSocketUrl(Socket::Market);
    co_await connectSocket(socketKey(Socket::Market), url, tickerSubscription(false));
}

QCoro::Task<void> MarketSocketService::connectFuturesWs()
{
    const QString url = marketSocketUrl(Socket::FuturesMarket);
    co_await connectSocket(socketKey(Socket::FuturesMarket), url, tickerSubscription(true));
}

QCoro::Task<void> MarketSocketService::connectKlineWs(SocketConnectedCallback onConnected)
{
    const QString url = marketSocketUrl(Socket::Kline);
    WsConnectOptions options = klineSocketOptions();
    // Set after klineSocketOptions, so the caller's callback replaces whatever onConnected an
    // override may have put there.
    options.onConnected = std::move(onConnected);
    co_await connectSocket(socketKey(Socket::Kline), url, std::move(options));
}

QCoro::Task<void> MarketSocketService::connectFuturesKlineWs(SocketConnectedCallback onConnected)
{
    const QString url = marketSocketUrl(Socket::FuturesKline);
    WsConnectOptions options = klineSocketOptions();
    options.onConnected = std::move(onConnected);
    co_await connectSocket(socketKey(Socket::FuturesKline), url, std::move(options));
}

WebSocketMessageStream* MarketSocketService::marketStream()
{
    return socketStream(socketKey(Socket::Market));
}

WebSocketMessageStream* MarketSocketService::futuresStream()
{
    return socketStream(socketKey(Socket::FuturesMarket));
}

WebSocketMessageStream* MarketSocketService::kLineStream()
{
    return socketStream(socketKey(Socket::Kline));
}

WebSocketMessageStream* MarketSocketService::futuresKlineStream()
{
    return socketStream(socketKey(Socket::FuturesKline));
}

QCoro::Task<void> MarketSocketService::sendKline(Json payload)
{
    // Passes through the virtual sendKlinePayload instead of sendOn, which gives an exchange the
    // chance to reshape the payload first.
    co_await sendKlinePayload(false, std::move(payload));
}

QCoro::Task<void> MarketSocketService::sendFuturesKline(Json payload)
{
    co_await sendKlinePayload(true, std::move(payload));
}

QCoro::Task<void> MarketSocketService::closeSpotWs()
{
    closeSocket(socketKey(Socket::Market));
    // Nothing is awaited here, so this co_return is what makes the function a coroutine and gives
    // the caller a task to await.
    co_return;
}

QCoro::Task<void> MarketSocketService::closeFuturesWs()
{
    closeSocket(socketKey(Socket::FuturesMarket));
    co_return;
}

QCoro::Task<void> MarketSocketService::closeKlineWs()
{
    closeSocket(socketKey(Socket::Kline));
    co_return;
}

QCoro::Task<void> MarketSocketService::closeFuturesKlineWs()
{
    closeSocket(socketKey(Socket::FuturesKline));
    co_return;
}

Json MarketSocketService::buildKlineSubscribe(const QString& interval, const QString& requestId, const QString& symbol)
{
    // One hook builds both directions and the flag tells them apart, so subscribe and unsubscribe
    // get the same interval, id and symbol in the same order.
    return klineSubscription(true, interval, requestId, symbol);
}

Json MarketSocketService::buildKlineUnsubscribe(const QString& interval, const QString& requestId,
                                                const QString& symbol)
{
    return klineSubscription(false, interval, requestId, symbol);
}

Json MarketSocketService::buildAggTradeSubscribe(const QString& requestId, const QString& symbol)
{
    return tradeSubscription(true, requestId, symbol);
}

Json MarketSocketService::buildAggTradeUnsubscribe(const QString& requestId, const QString& symbol)
{
    return tradeSubscription(false, requestId, symbol);
}

QCoro::Task<void> MarketSocketService::depthSubscribe(QString contractType, QString symbol, QString marketMode)
{
    // The texts are taken by value and moved on, so the coroutine owns them and does not depend on
    // the caller's strings while it is suspended.
    co_await sendDepth(true, std::move(contractType), std::move(symbol), std::move(marketMode));
}

QCoro::Task<void> MarketSocketService::depthUnsubscribe(QString contractType, QString symbol, QString marketMode)
{
    co_await sendDepth(false, std::move(contractType), std::move(symbol), std::move(marketMode));
}

} // namespace morvi::exchange_kit
