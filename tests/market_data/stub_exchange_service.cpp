/*
 * Stands in for an exchange service in market-data tests and works in one of two modes, chosen by
 * whether the socket prefix is empty. Without a prefix it owns one local market stream and one
 * local kline stream, which tests feed by hand through the push methods. With a prefix the same
 * calls go to keyed sockets in WebSocketService, which then supplies the streams. Counters and the
 * list of sent payloads record what the tested code did. Local streams exist only between a
 * connect and the matching close, and a push without a stream does nothing.
 */
#include "stub_exchange_service.h"

#include "common/models/trade_platform.h"

namespace morvi::test {

namespace {

// The id goes out as a string, not a number: SUBSCRIBE with stream btcusdt@kline_1m and id 7 gives
// {"method":"SUBSCRIBE","params":["btcusdt@kline_1m"],"id":"7"}.
Json message(const char* method, const QString& stream, const QString& requestId)
{
    return JsonObject{{"method", method}, {"params", JsonArray{Json(toStd(stream))}}, {"id", toStd(requestId)}};
}

} // namespace

StubExchangeService::StubExchangeService(QString platform, QString socketPrefix)
    : m_platform(std::move(platform))
    , m_prefix(std::move(socketPrefix))
{
}

StubExchangeService::~StubExchangeService() = default;

QCoro::Task<void> StubExchangeService::connectMarketWs()
{
    ++marketConnects;
    if (m_prefix.isEmpty()) {
        // A repeated connect keeps the existing stream, so pointers and signal connections already
        // held by the tested code stay valid.
        if (!m_market)
            m_market = std::make_unique<WebSocketMessageStream>();
        co_return;
    }
    co_await WebSocketService::to().connect(key("_market"), TradePlatform::getPlatformValue("spot_ws", m_platform));
}

QCoro::Task<void> StubExchangeService::connectFuturesWs()
{
    // Spot and futures connects raise the same counter, and without a prefix they also share one
    // stream.
    ++marketConnects;
    if (m_prefix.isEmpty()) {
        if (!m_market)
            m_market = std::make_unique<WebSocketMessageStream>();
        co_return;
    }
    co_await WebSocketService::to().connect(key("_futures_usdt"),
                                            TradePlatform::getPlatformValue("futures_usdt_ws", m_platform));
}

WebSocketMessageStream* StubExchangeService::marketStream()
{
    return m_prefix.isEmpty() ? m_market.get() : WebSocketService::to().stream(key("_market"));
}

WebSocketMessageStream* StubExchangeService::futuresStream()
{
    return m_prefix.isEmpty() ? m_market.get() : WebSocketService::to().stream(key("_futures_usdt"));
}

QCoro::Task<void> StubExchangeService::connectKlineWs(SocketConnectedCallback onConnected)
{
    ++klineConnects;
    // Kept in both modes for simulateKlineReconnect(). A later spot or futures kline connect
    // overwrites it, even with an empty callback.
    m_onConnected = onConnected;
    if (m_prefix.isEmpty()) {
        if (!m_kline)
            m_kline = std::make_unique<WebSocketMessageStream>();
        // The stream is created first, so a callback that calls kLineStream() finds it. The
        // connect completes only after the callback has.
        if (onConnected)
            co_await onConnected();
        co_return;
    }
    WsConnectOptions o;
    o.onConnected = onConnected;
    co_await WebSocketService::to().connect(key("_kline"), TradePlatform::getPlatformValue("spot_kline_ws", m_platform),
                                            o);
}

QCoro::Task<void> StubExchangeService::connectFuturesKlineWs(SocketConnectedCallback onConnected)
{
    ++klineConnects;
    m_onConnected = onConnected;
    if (m_prefix.isEmpty()) {
        if (!m_kline)
            m_kline = std::make_unique<WebSocketMessageStream>();
        if (onConnected)
            co_await onConnected();
        co_return;
    }
    WsConnectOptions o;
    o.onConnected = onConnected;
    co_await WebSocketService::to().connect(key("_futures_kline_usdt"),
                                            TradePlatform::getPlatformValue("futures_kline_usdt_ws", m_platform), o);
}

WebSocketMessageStream* StubExchangeService::kLineStream()
{
    return m_prefix.isEmpty() ? m_kline.get() : WebSocketService::to().stream(key("_kline"));
}

WebSocketMessageStream* StubExchangeService::futuresKlineStream()
{
    return m_prefix.isEmpty() ? m_kline.get() : WebSocketService::to().stream(key("_futures_kline_usdt"));
}

QCoro::Task<void> StubExchangeService::sendKline(Json payload)
{
    // Throws before recording, so a failed send leaves no entry in the sent list. As this is a
    // coroutine, the exception reaches the caller when it awaits the task.
    if (failSends)
        throw std::runtime_error("send failed");
    sent << payload;
    if (!m_prefix.isEmpty())
        co_await WebSocketService::to().send(key("_kline"), payload);
}

QCoro::Task<void> StubExchangeService::sendFuturesKline(Json payload)
{
    if (failSends)
        throw std::runtime_error("send failed");
    sent << payload;
    if (!m_prefix.isEmpty())
        co_await WebSocketService::to().send(key("_futures_kline_usdt"), payload);
}

QCoro::Task<void> StubExchangeService::closeSpotWs()
{
    ++marketCloses;
    if (m_prefix.isEmpty())
        m_market.reset();
    else
        co_await WebSocketService::to().close(key("_market"));
}

QCoro::Task<void> StubExchangeService::closeFuturesWs()
{
    // Without a prefix this leaves the shared market stream in place; closeSpotWs() is the call
    // that frees it.
    if (!m_prefix.isEmpty())
        co_await WebSocketService::to().close(key("_futures_usdt"));
}

QCoro::Task<void> StubExchangeService::closeKlineWs()
{
    ++klineCloses;
    if (m_prefix.isEmpty()) {
        // The signal has to go out while the stream still exists, because reset() destroys it. A
        // second close finds no stream and emits nothing, though the counter still rises.
        if (m_kline)
            emit m_kline->ended();
        m_kline.reset();
    } else {
        co_await WebSocketService::to().close(key("_kline"));
    }
}

QCoro::Task<void> StubExchangeService::closeFuturesKlineWs()
{
    if (!m_prefix.isEmpty())
        co_await WebSocketService::to().close(key("_futures_kline_usdt"));
}

Json StubExchangeService::buildKlineSubscribe(const QString& interval, const QString& requestId, const QString& symbol)
{
    // Tests can swap in their own subscribe message; the unsubscribe builder has no such hook. The
    // default lowercases the symbol and keeps the interval as given, so BTCUSDT with 1m becomes
    // btcusdt@kline_1m.
    if (klineSubscribeBuilder)
        return klineSubscribeBuilder(interval, requestId, symbol);
    return message("SUBSCRIBE", symbol.toLower() + "@kline_" + interval, requestId);
}

Json StubExchangeService::buildKlineUnsubscribe(const QString& interval, const QString& requestId,
                                                const QString& symbol)
{
    return message("UNSUBSCRIBE", symbol.toLower() + "@kline_" + interval, requestId);
}

Json StubExchangeService::buildAggTradeSubscribe(const QString& requestId, const QString& symbol)
{
    return message("SUBSCRIBE", symbol.toLower() + "@aggTrade", requestId);
}

Json StubExchangeService::buildAggTradeUnsubscribe(const QString& requestId, const QString& symbol)
{
    return message("UNSUBSCRIBE", symbol.toLower() + "@aggTrade", requestId);
}

QCoro::Task<QList<KLineEntity>> StubExchangeService::fetchKline(QString, QString, int, QString, QString, KlineRange)
{
    // The arguments are ignored: the klines function alone decides the result, and when it is
    // unset the caller gets an empty list.
    ++fetchKlineCalls;
    co_return klines ? klines() : QList<KLineEntity>{};
}

void StubExchangeService::pushKlineFrame(const QByteArray& frame, bool isText)
{
    // This goes through the spot kline accessor, so with a prefix the frame does not reach the
    // futures kline stream.
    if (WebSocketMessageStream* s = kLineStream())
        emit s->received(frame, isText);
}

void StubExchangeService::pushMarketFrame(const QByteArray& frame, bool isText)
{
    if (WebSocketMessageStream* s = marketStream())
        emit s->received(frame, isText);
}

void StubExchangeService::simulateKlineReconnect()
{
    // The returned task is not awaited, so a callback that suspends may still be unfinished when
    // this returns. The stream stays the same object, as after a real reconnect on one client.
    if (m_onConnected)
        m_onConnected();
}

} // namespace morvi::test
