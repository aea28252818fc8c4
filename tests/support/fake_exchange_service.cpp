/*
 * Plays an exchange to code that talks through TradePlatformService, in one of two modes chosen by
 * the socket prefix. With a prefix, connects, sends and closes go to WebSocketService under keys
 * made from that prefix; without one, two streams owned by the object stand in for the sockets and
 * the push methods emit frames on them. Connect must come before a push in the second mode,
 * because the streams are created on first connect. Counters and the list of payloads record what
 * the caller did, for tests to read.
 */
#include "support/fake_exchange_service.h"

#include "common/models/trade_platform.h"

namespace morvi::test {

namespace {

// Wraps one stream name in a one-element params array. For symbol BTCUSDT, interval 1m and request
// id 7 the kline builder yields method SUBSCRIBE, params ["btcusdt@kline_1m"] and id "7"; the id
// goes out as text, not as a number.
Json message(const char* method, const QString& stream, const QString& requestId)
{
    return JsonObject{{"method", method}, {"params", JsonArray{Json(toStd(stream))}}, {"id", toStd(requestId)}};
}

} // namespace

FakeExchangeService::FakeExchangeService(QString platform, QString socketPrefix)
    : m_platform(std::move(platform))
    , m_prefix(std::move(socketPrefix))
{
}

FakeExchangeService::~FakeExchangeService() = default;

QCoro::Task<void> FakeExchangeService::connectMarketWs()
{
    ++marketConnects;
    if (m_prefix.isEmpty()) {
        // The stream is created once and kept on repeated connects, so listeners already attached
        // to the pointer stay attached. Replacing it would leave them holding a deleted object.
        if (!m_market)
            m_market = std::make_unique<WebSocketMessageStream>();
        co_return;
    }
    co_await WebSocketService::to().connect(key("_market"), TradePlatform::getPlatformValue("spot_ws", m_platform));
}

QCoro::Task<void> FakeExchangeService::connectFuturesWs()
{
    ++marketConnects;
    if (m_prefix.isEmpty()) {
        // Futures reuse the spot stream in this mode, so one pushed market frame reaches listeners
        // of either side.
        if (!m_market)
            m_market = std::make_unique<WebSocketMessageStream>();
        co_return;
    }
    co_await WebSocketService::to().connect(key("_futures_usdt"),
                                            TradePlatform::getPlatformValue("futures_usdt_ws", m_platform));
}

WebSocketMessageStream* FakeExchangeService::marketStream()
{
    return m_prefix.isEmpty() ? m_market.get() : WebSocketService::to().stream(key("_market"));
}

WebSocketMessageStream* FakeExchangeService::futuresStream()
{
    return m_prefix.isEmpty() ? m_market.get() : WebSocketService::to().stream(key("_futures_usdt"));
}

QCoro::Task<void> FakeExchangeService::connectKlineWs(SocketConnectedCallback onConnected)
{
    ++klineConnects;
    // Kept before anything is awaited, so that simulateKlineReconnect() can run it later in both
    // modes. Spot and futures share this one slot, and the latest connect wins.
    m_onConnected = onConnected;
    if (m_prefix.isEmpty()) {
        if (!m_kline)
            m_kline = std::make_unique<WebSocketMessageStream>();
        // No real socket will report a connection here, so the callback is run by hand. Awaiting
        // it means the connect finishes after the caller's subscriptions have been sent.
        if (onConnected)
            co_await onConnected();
        co_return;
    }
    WsConnectOptions o;
    o.onConnected = onConnected;
    co_await WebSocketService::to().connect(key("_kline"), TradePlatform::getPlatformValue("spot_kline_ws", m_platform),
                                            o);
}

QCoro::Task<void> FakeExchangeService::connectFuturesKlineWs(SocketConnectedCallback onConnected)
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

WebSocketMessageStream* FakeExchangeService::kLineStream()
{
    return m_prefix.isEmpty() ? m_kline.get() : WebSocketService::to().stream(key("_kline"));
}

WebSocketMessageStream* FakeExchangeService::futuresKlineStream()
{
    return m_prefix.isEmpty() ? m_kline.get() : WebSocketService::to().stream(key("_futures_kline_usdt"));
}

QCoro::Task<void> FakeExchangeService::sendKline(Json payload)
{
    // The throw comes before the recording, so a refused payload does not appear in the sent list.
    if (failSends)
        throw std::runtime_error("send failed");
    sent << payload;
    if (!m_prefix.isEmpty())
        co_await WebSocketService::to().send(key("_kline"), payload);
}

QCoro::Task<void> FakeExchangeService::sendFuturesKline(Json payload)
{
    if (failSends)
        throw std::runtime_error("send failed");
    sent << payload;
    if (!m_prefix.isEmpty())
        co_await WebSocketService::to().send(key("_futures_kline_usdt"), payload);
}

QCoro::Task<void> FakeExchangeService::closeSpotWs()
{
    ++marketCloses;
    if (m_prefix.isEmpty())
        m_market.reset();
    else
        co_await WebSocketService::to().close(key("_market"));
}

QCoro::Task<void> FakeExchangeService::closeFuturesWs()
{
    // Without a prefix this neither drops m_market nor counts a close: the stream is shared with
    // spot and lives until closeSpotWs().
    if (!m_prefix.isEmpty())
        co_await WebSocketService::to().close(key("_futures_usdt"));
}

QCoro::Task<void> FakeExchangeService::closeKlineWs()
{
    ++klineCloses;
    if (m_prefix.isEmpty()) {
        // The end is announced while the stream still exists; after the reset there would be
        // nothing to emit from. A second close finds a null pointer, emits nothing, and still
        // counts.
        if (m_kline)
            emit m_kline->ended();
        m_kline.reset();
    } else {
        co_await WebSocketService::to().close(key("_kline"));
    }
}

QCoro::Task<void> FakeExchangeService::closeFuturesKlineWs()
{
    if (!m_prefix.isEmpty())
        co_await WebSocketService::to().close(key("_futures_kline_usdt"));
}

Json FakeExchangeService::buildKlineSubscribe(const QString& interval, const QString& requestId, const QString& symbol)
{
    // The override touches subscribing alone; buildKlineUnsubscribe() keeps the standard shape
    // whatever the test has set.
    if (klineSubscribeBuilder)
        return klineSubscribeBuilder(interval, requestId, symbol);
    return message("SUBSCRIBE", symbol.toLower() + "@kline_" + interval, requestId);
}

Json FakeExchangeService::buildKlineUnsubscribe(const QString& interval, const QString& requestId,
                                                const QString& symbol)
{
    return message("UNSUBSCRIBE", symbol.toLower() + "@kline_" + interval, requestId);
}

Json FakeExchangeService::buildAggTradeSubscribe(const QString& requestId, const QString& symbol)
{
    return message("SUBSCRIBE", symbol.toLower() + "@aggTrade", requestId);
}

Json FakeExchangeService::buildAggTradeUnsubscribe(const QString& requestId, const QString& symbol)
{
    return message("UNSUBSCRIBE", symbol.toLower() + "@aggTrade", requestId);
}

QCoro::Task<QList<KLineEntity>> FakeExchangeService::fetchKline(QString, QString, int, QString, QString, KlineRange)
{
    ++fetchKlineCalls;
    // The arguments are ignored. The function is called anew for every fetch, so a test can return
    // different candles from one call to the next.
    co_return klines ? klines() : QList<KLineEntity>{};
}

void FakeExchangeService::pushKlineFrame(const QByteArray& frame, bool isText)
{
    // With a prefix the frame is emitted on the stream that WebSocketService holds. A null stream,
    // as before the first in-process connect or after a close, means the frame is dropped without
    // a word.
    if (WebSocketMessageStream* s = kLineStream())
        emit s->received(frame, isText);
}

void FakeExchangeService::pushMarketFrame(const QByteArray& frame, bool isText)
{
    if (WebSocketMessageStream* s = marketStream())
        emit s->received(frame, isText);
}

void FakeExchangeService::simulateKlineReconnect()
{
    // Runs the stored callback without touching klineConnects, so that counter shows explicit
    // connect calls and not simulated ones.
    if (m_onConnected)
        m_onConnected();
}

} // namespace morvi::test
