/*
 * Feeds live market data from the active exchange to the rest of the program over two sockets, one
 * for tickers and one for candles, trades and depth. Candle streams are reference counted under a
 * text key of symbol and interval, and that key links the subscription, timing, repair and buffer
 * maps. Incoming tickers, candles and depth are gathered in buffers and handed on by short timers
 * to the ticker list, the chart windows and signal listeners, while trades are published at once.
 * A watchdog compares packet times, resubscribes stalled streams and escalates to a full
 * reconnect. Subscriptions made before the candle socket is live wait in a pending list, so
 * connecting and sending may happen in either order.
 */
#include "common/services/market/web_socket_stream_service.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QThread>

#include "common/models/trade_platform.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/market/realtime_chart_window.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/trade_platform_service.h"
#include "common/services/market_data/candle_rule.h"
#include "common/services/market_data/depth_book_model.h"
#include "common/services/market_data/market_bar_time.h"
#include "common/services/web_socket_service.h"
#include "common/utils/chart_interval_key.h"
#include "common/utils/general_utils.h"
#include "core/candle_edits.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// Times of the hub are epoch milliseconds on the one clock; 0 means nothing was recorded.
qint64 now()
{
    return Clock::instance().epochMs();
}

// Upper case is the form used for the close cache and for matching chart windows, while the stream
// keys use lower case. Mixing the two forms would make lookups miss without any error.
QString normalizedUpper(const QString& symbol)
{
    return GeneralUtils::normalizeSymbolPair(symbol).toUpper();
}

// Undoes buildKlineStream: "btcusdt@kline_15m" gives "btcusdt" and "15m". A key that does not
// split into exactly two parts gives two empty strings, which callers detect by testing the symbol
// part.
std::pair<QString, QString> splitKey(const QString& key)
{
    const QStringList parts = key.split(QStringLiteral("@kline_"));
    if (parts.size() != 2)
        return {};
    return {parts[0], parts[1]};
}

// A missing field reads as an empty string, so callers test one condition for both an absent and a
// blank value.
QString textOf(const Json& msg, std::string_view key)
{
    const Json* v = JsonRead::find(msg, key);
    return v ? JsonRead::asStr(*v).trimmed() : QString();
}

// A missing field or one that is not an array reads as an empty list, which lets callers join or
// test lists without checking the type first.
JsonArray listOf(const Json& msg, std::string_view key)
{
    const Json* v = JsonRead::find(msg, key);
    return v && v->is_array() ? v->get_array() : JsonArray();
}

// Merges one optional field: a fresh value wins, and an absent one leaves the earlier value in
// place.
template <class T>
std::optional<T> pick(const std::optional<T>& fresh, const std::optional<T>& old)
{
    return fresh ? fresh : old;
}

} // namespace

WebSocketStreamService::WebSocketStreamService() = default;

WebSocketStreamService::~WebSocketStreamService()
{
    // A QThread must not be destroyed while it runs, so its end is awaited before the delete.
    if (m_backgroundWorker) {
        m_backgroundWorker->wait();
        delete m_backgroundWorker;
    }
}

WebSocketStreamService& WebSocketStreamService::to()
{
    return find<WebSocketStreamService>();
}

// --- shared helpers --------------------------------------------------------------------

QString WebSocketStreamService::buildKlineStream(const QString& symbol, const QString& interval)
{
    // Symbol and interval are both normalised, so subscribers with different spellings of the same
    // stream share one key and one reference count.
    return GeneralUtils::normalizeSymbolPair(symbol).toLower() + QStringLiteral("@kline_")
        + ChartIntervalKey::normalize(interval);
}

QString WebSocketStreamService::buildAggTradeStream(const QString& symbol)
{
    return GeneralUtils::normalizeSymbolPair(symbol).toLower() + QStringLiteral("@aggTrade");
}

// Spares the normalising work for each incoming candle. The memo is emptied once it holds more
// than 4096 entries, which bounds its memory. The returned reference points into the memo and may
// not outlive a later call that inserts or clears, so bufferKline takes a copy.
const QString& WebSocketStreamService::klineKeyOf(const QString& symbol, const QString& interval)
{
    if (m_klineKeyMemo.size() > 4096)
        m_klineKeyMemo.clear();
    auto it = m_klineKeyMemo.find(std::pair(symbol, interval));
    if (it == m_klineKeyMemo.end())
        it = m_klineKeyMemo.insert(std::pair(symbol, interval), buildKlineStream(symbol, interval));
    return *it;
}

// Works like klineKeyOf, with the same size limit and the same short life of the returned
// reference.
const QString& WebSocketStreamService::normalizedSymbolOf(const QString& symbol)
{
    if (m_symbolMemo.size() > 4096)
        m_symbolMemo.clear();
    auto it = m_symbolMemo.find(symbol);
    if (it == m_symbolMemo.end())
        it = m_symbolMemo.insert(symbol, normalizedUpper(symbol));
    return *it;
}

// The text has to equal that of buildAggTradeStream, because unsubscribeKline removes the recorded
// trade time under that key and checkKlineStale looks it up by the symbol part plus the same
// suffix.
const QString& WebSocketStreamService::aggTradeKeyOf(const QString& symbol)
{
    if (m_aggTradeKeyMemo.size() > 4096)
        m_aggTradeKeyMemo.clear();
    auto it = m_aggTradeKeyMemo.find(symbol);
    if (it == m_aggTradeKeyMemo.end())
        it = m_aggTradeKeyMemo.insert(symbol, normalizedSymbolOf(symbol).toLower() + QStringLiteral("@aggTrade"));
    return *it;
}

MarketDecodeContext WebSocketStreamService::decodeContext() const
{
    auto* config = tryFind<ConfigService>();
    return MarketDecodeContext{config ? config->marketMode().value() : QStringLiteral("Futures")};
}

bool WebSocketStreamService::isFutures() const
{
    // Without a config service the answer is false, so connecting and sending take the spot path.
    auto* config = tryFind<ConfigService>();
    return config && config->marketMode().value() == u"Futures";
}

QString WebSocketStreamService::dataSource() const
{
    auto* config = tryFind<ConfigService>();
    return config ? config->defaultDataSource().value() : QStringLiteral("Binance");
}

// Turns a failed lookup into null. The callers that need a source to connect or send then raise
// their own error, so the lookup's exception does not spread from here.
TradePlatformService* WebSocketStreamService::activeService() const
{
    try {
        return &TradePlatform::getTradePlatformService();
    } catch (const std::exception& e) {
        qDebug().noquote() << "[WebSocketStreamService][source][error] " + QString::fromUtf8(e.what());
        return nullptr;
    }
}

// Builds a sample subscribe message without sending it and judges its shape. A "method" or "op"
// together with a non-empty "params" or "args" counts as support, and so does a non-empty "sub".
// For example, {"op": "subscribe", "args": [...]} passes through the second names, while an empty
// object fails. A builder that throws counts as no support.
bool WebSocketStreamService::supportsSpotKlineWs(TradePlatformService& service)
{
    try {
        const Json msg = service.buildKlineSubscribe(QStringLiteral("15m"), QStringLiteral("probe"),
                                                     QStringLiteral("BTCUSDT"));
        QString method = textOf(msg, "method");
        if (method.isEmpty())
            method = textOf(msg, "op");
        JsonArray params = listOf(msg, "params");
        if (params.empty())
            params = listOf(msg, "args");
        return (!method.isEmpty() && !params.empty()) || !textOf(msg, "sub").isEmpty();
    } catch (...) {
        return false;
    }
}

TradePlatformService* WebSocketStreamService::resolveSpotKlineService() const
{
    // The active source's own kline socket carries its subscriptions. When it cannot take them, no other
    // exchange's socket is used in its place: a chart of one exchange never shows another's candles.
    TradePlatformService* service = activeService();
    // Lack of support is logged and nothing more: the same service is returned either way, and
    // null passes through when there is no active source.
    if (service && !supportsSpotKlineWs(*service))
        qDebug().noquote() << "[WebSocketStreamService][kline] no spot kline socket for " + service->platformName();
    return service;
}

// Gathers the services of every listed exchange that is available, not just the active one. The
// disconnect methods need this after a change of source: the config already names the new exchange
// by then, and the sockets of the previous one must still be closed.
QList<TradePlatformService*> WebSocketStreamService::registeredServices() const
{
    QList<TradePlatformService*> out;
    for (const char* name : {"Binance", "ByBit", "Bitget", "OKX", "HTX"}) {
        const QString platform = QString::fromLatin1(name);
        if (TradePlatformRouter::isServiceAvailable(platform))
            out << &TradePlatformRouter::getService(platform);
    }
    return out;
}

QString WebSocketStreamService::nextRequestId()
{
    // One sequence for the whole process, never reset.
    static qint64 next = 1;
    return QString::number(next++);
}

// Joins the candle and trade requests into one message. Two platforms get both requests whole,
// side by side in a wrapper list. The others get a single request whose params are concatenated:
// ["btcusdt@kline_1m"] and ["btcusdt@aggTrade"] become one list of two entries, sent under the
// given request id.
Json WebSocketStreamService::mergeWsPayloads(const QString& platform, const Json& kline, const Json& trade,
                                             const QString& requestId, bool subscribe)
{
    if (platform == u"OKX")
        return JsonObject{{"okxRequests", JsonArray{kline, trade}}};
    if (platform == u"HTX")
        return JsonObject{{subscribe ? "subs" : "unsubs", JsonArray{kline, trade}}};
    QString method = textOf(kline, "method");
    // The candle request names the method, then the trade request, and the plain word for the
    // direction is the last resort.
    if (method.isEmpty())
        method = textOf(trade, "method");
    if (method.isEmpty())
        method = subscribe ? QStringLiteral("SUBSCRIBE") : QStringLiteral("UNSUBSCRIBE");
    JsonArray params = listOf(kline, "params");
    for (const Json& p : listOf(trade, "params"))
        params.push_back(p);
    return JsonObject{{"method", toStd(method)}, {"params", std::move(params)}, {"id", toStd(requestId)}};
}

// Without trades the service's own candle request goes out unchanged; the merge is used when both
// are wanted.
Json WebSocketStreamService::buildPayload(bool subscribe, bool includeTrades, const QString& interval,
                                          const QString& requestId, TradePlatformService& service,
                                          const QString& symbol)
{
    const Json kline = subscribe ? service.buildKlineSubscribe(interval, requestId, symbol)
                                 : service.buildKlineUnsubscribe(interval, requestId, symbol);
    if (!includeTrades)
        return kline;
    const Json trade = subscribe ? service.buildAggTradeSubscribe(requestId, symbol)
                                 : service.buildAggTradeUnsubscribe(requestId, symbol);
    return mergeWsPayloads(service.platformName(), kline, trade, requestId, subscribe);
}

// The strings are taken by value because the coroutine can be suspended while the socket sends,
// and references to a caller's temporaries would dangle. Throws when there is no source, so
// callers must either catch or pass the failure on.
QCoro::Task<void> WebSocketStreamService::sendPayload(bool subscribe, bool includeTrades, QString interval,
                                                      QString symbol, QString requestId)
{
    // The mode is read once, so the service chosen, the payload built and the send call agree even
    // if the setting changes during the wait.
    const bool futures = isFutures();
    TradePlatformService* service = futures ? activeService() : resolveSpotKlineService();
    if (!service)
        throw std::runtime_error("no market data source");
    const Json payload = buildPayload(subscribe, includeTrades, interval, requestId, *service, symbol);
    if (futures)
        co_await service->sendFuturesKline(payload);
    else
        co_await service->sendKline(payload);
}

// --- start-up, switching, shutdown ----------------------------------------------------------

QCoro::Task<void> WebSocketStreamService::initInBackground()
{
    // The worker pointer doubles as the mark that start-up has run, so a second call does nothing.
    if (m_backgroundWorker || m_closed)
        co_return;
    auto& config = find<ConfigService>();
    if (!m_watchersInstalled) {
        m_watchersInstalled = true;
        // The ticker socket is tried again when the symbol list becomes ready, and a change of
        // exchange or market mode rebuilds both sockets.
        m_watchers = {config.symbolListReady().listen(this,
                                                      [this](bool ready) {
                                                          if (ready)
                                                              connectMarketWsIfNeeded();
                                                      }),
                      config.defaultDataSource().listen(this, [this](const QString&) { handleSourceChanged(); }),
                      config.marketMode().listen(this, [this](const QString&) { handleSourceChanged(); })};
    }
    // Neither connect is awaited, so start-up does not wait for the network. Each sets its started
    // flag before it first suspends, so a watcher firing in the meantime does not open a second
    // connection.
    connectMarketWsIfNeeded();
    connectKlineWsIfNeeded();
    // The hub's worker answers once when the symbol list was ready at its start and does nothing else.
    const bool ready = config.symbolListReady().value();
    QPointer<WebSocketStreamService> self(this);
    m_backgroundWorker = QThread::create([self, ready] {
        if (ready)
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    m_backgroundWorker->setObjectName(QStringLiteral("websocket_stream_isolate"));
    m_backgroundWorker->start();
    co_return;
}

// Rebuilds everything for a new exchange or market mode. No unsubscribe messages are sent, since
// the sockets are closed outright. The reference counts are dropped as well, so streams come back
// when their holders subscribe again; a late release of an old subscription finds a count of zero
// and is ignored.
QCoro::Task<void> WebSocketStreamService::handleSourceChanged()
{
    if (m_closed)
        co_return;
    resetKlineSubscriptionState();
    m_klineCloseCache.clear();
    // Tickers of the previous source must not reach the new source's list.
    m_tickerBuffer.clear();
    m_tickerOrder.clear();
    m_tickerFlushTimer.cancel();
    co_await disconnectMarketWs();
    co_await disconnectKlineWs();
    co_await connectMarketWsIfNeeded();
    co_await connectKlineWsIfNeeded();
    if (auto* bridge = tryFind<HomePresentationBridgeService>())
        bridge->resetChartsForMode();
    // Raised last, after the sockets and charts were reset, so listeners that react by subscribing
    // meet the new connections. A counter makes two resets in a row distinguishable, which a flag
    // would not.
    m_streamResetVersion.set(m_streamResetVersion.value() + 1);
}

// Reopens the sockets but keeps the reference counts, unlike handleSourceChanged, so held streams
// can be restored once the candle socket reports its connection. The ticker socket waits for the
// symbol list, the candle socket does not.
QCoro::Task<void> WebSocketStreamService::switchMarketModeWs()
{
    co_await disconnectMarketWs();
    co_await disconnectKlineWs();
    auto* config = tryFind<ConfigService>();
    if (config && config->symbolListReady().value())
        co_await connectMarketWsIfNeeded();
    co_await connectKlineWsIfNeeded();
}

// Forgets who holds which stream along with all timing and repair state. The candles still
// buffered are left to disconnectKlineWs, which callers run afterwards.
void WebSocketStreamService::resetKlineSubscriptionState()
{
    m_klineRefCounts.clear();
    m_klineOrder.clear();
    m_pendingKlineStreams.clear();
    m_aggTradeRefCounts.clear();
    m_lastAggTradeAt.clear();
    m_lastKlinePacketAt.clear();
    m_klineSubscribedAt.clear();
    m_firstPacketRetried.clear();
    m_staleResubscribeCounts.clear();
    m_windowUiEmittedAt.clear();
    m_chartRepairAt.clear();
    m_chartRepairsInFlight.clear();
    m_lastKlineSocketMessageAt = 0;
    m_lastHardReconnectAt = 0;
    m_klineCloseCache.clear();
    m_lastKlineByStream.clear();
    m_lastKlineFromTrades.clear();
    // Has to come after the counts are cleared: the watchdog is stopped when no stream is held,
    // and with counts still present this call would return at once.
    stopKlineWatchdogIfIdle();
}

void WebSocketStreamService::onClose()
{
    // Set before the teardown so that connect and reconnect calls arriving from here on return
    // without opening anything.
    m_closed = true;
    stopBinanceFuturesFallbackTimers();
    for (const auto& c : m_watchers)
        QObject::disconnect(c);
    m_watchers.clear();
    // The four listener lists are detached here, so frames no longer reach the handlers. The
    // sockets themselves are not closed by this method.
    for (auto* slot : {&m_spotMarketSubscription, &m_futuresMarketSubscription, &m_spotKlineSubscription,
                       &m_futuresKlineSubscription}) {
        for (const auto& c : *slot)
            QObject::disconnect(c);
        slot->clear();
    }
    m_klineStreamLive = false;
    m_tickerFlushTimer.cancel();
    m_klineReconnectTimer.cancel();
    m_klineFlushTimer.cancel();
    m_depthFlushTimer.cancel();
    for (auto& [k, t] : m_windowTrailingTimers)
        t.cancel();
    m_windowTrailingTimers.clear();
    m_windowTrailing.clear();
    m_klineBuffer.clear();
    m_klineBufferOrder.clear();
    m_windowUiEmittedAt.clear();
    m_lastKlineByStream.clear();
    m_lastKlineFromTrades.clear();
    m_klineWatchdogTimer.cancel();
    m_lastKlinePacketAt.clear();
    m_klineSubscribedAt.clear();
    m_staleResubscribeCounts.clear();
    m_chartRepairAt.clear();
    m_chartRepairsInFlight.clear();
    m_lastKlineSocketMessageAt = 0;
    m_lastTickerAt = 0;
    m_lastHardReconnectAt = 0;
    // Listeners see the streams end; nothing is published after this.
    emit streamsClosed();
    // Must follow the signal above, since it cuts every listener off from this object's signals.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

// --- market socket ---------------------------------------------------------------------------

bool WebSocketStreamService::isBinanceFuturesActive() const
{
    return isFutures() && dataSource() == u"Binance";
}

QCoro::Task<void> WebSocketStreamService::connectMarketWsIfNeeded()
{
    if (m_marketWsStarted || m_closed)
        co_return;
    // Set before the first wait, so a second call during a pending connect returns early. A
    // failure clears it again, which allows a later retry.
    m_marketWsStarted = true;
    // Started ahead of the connect, so that REST polling can fill the ticker list while the socket
    // is still opening or after it failed to open.
    ensureBinanceFuturesFallbackTimers();
    try {
        TradePlatformService* service = activeService();
        if (!service)
            throw std::runtime_error("no market data source");
        if (isFutures()) {
            co_await service->connectFuturesWs();
            attachMarketListener(service->futuresStream(), m_futuresMarketSubscription);
        } else {
            co_await service->connectMarketWs();
            attachMarketListener(service->marketStream(), m_spotMarketSubscription);
        }
    } catch (const std::exception& e) {
        m_marketWsStarted = false;
        qDebug().noquote() << "[WebSocketStreamService][market][connect-failed] " + QString::fromUtf8(e.what());
    }
}

void WebSocketStreamService::attachMarketListener(WebSocketMessageStream* stream, QList<QMetaObject::Connection>& slot)
{
    // Old connections go first, otherwise a reconnect to the same stream would deliver every frame
    // twice. With a null stream the list is left empty.
    for (const auto& c : slot)
        QObject::disconnect(c);
    slot.clear();
    if (!stream)
        return;
    slot << QObject::connect(stream, &WebSocketMessageStream::received, this,
                             [this](const QByteArray& d, bool text) { handleTickerMessage(d, text); });
}

// A frame without tickers may carry trades, which are published straight away. They do not update
// the ticker time, so they do not hold back the REST fallback.
void WebSocketStreamService::handleTickerMessage(const QByteArray& data, bool isText)
{
    MarketFrameDecoder::MarketSocketMessage msg = m_decoder.decodeMarketSocketFrame(data, isText, decodeContext());
    if (msg.tickers.empty()) {
        for (const AggTradePayload& t : msg.trades)
            publishAggTrade(t);
        return;
    }
    m_lastTickerAt = now();
    bufferTickers(msg.tickers);
    // The timer is armed by the first ticker of a batch and not restarted by later ones. Under
    // constant traffic a restarting timer would keep postponing the flush.
    if (!m_tickerFlushTimer.isActive())
        m_tickerFlushTimer = Clock::singleShot(kTickerFlushMs, this, [this] { flushTickers(); });
}

// Keeps one entry per symbol and merges later updates field by field, because a ticker may carry
// just some of the values. With price 100 and volume 5 buffered, an update holding price 101 alone
// leaves price 101 and volume 5. The order list remembers first arrival, as the hash has no order
// of its own.
void WebSocketStreamService::bufferTickers(const std::vector<SymbolTickerPayload>& tickers)
{
    for (const SymbolTickerPayload& t : tickers) {
        auto it = m_tickerBuffer.find(t.symbol);
        if (it == m_tickerBuffer.end()) {
            m_tickerOrder << t.symbol;
            m_tickerBuffer.insert(t.symbol, t);
            continue;
        }
        SymbolTickerPayload merged;
        merged.symbol = t.symbol;
        merged.mode = pick(t.mode, it->mode);
        merged.priceChangePercent = pick(t.priceChangePercent, it->priceChangePercent);
        merged.highPrice = pick(t.highPrice, it->highPrice);
        merged.lowPrice = pick(t.lowPrice, it->lowPrice);
        merged.volume = pick(t.volume, it->volume);
        merged.quoteVolume = pick(t.quoteVolume, it->quoteVolume);
        merged.lastPrice = pick(t.lastPrice, it->lastPrice);
        *it = merged;
    }
}

void WebSocketStreamService::flushTickers()
{
    if (m_tickerBuffer.isEmpty())
        return;
    std::vector<SymbolTickerPayload> list;
    list.reserve(std::size_t(m_tickerOrder.size()));
    for (const QString& s : std::as_const(m_tickerOrder))
        list.push_back(m_tickerBuffer.value(s));
    // Emptied before the batch is handed over, so tickers that arrive during the hand-over start a
    // new batch. Without a stream service the batch is discarded.
    m_tickerBuffer.clear();
    m_tickerOrder.clear();
    if (auto* list_ = tryFind<StreamService>())
        list_->upsertMarketTickers(list);
}

QCoro::Task<void> WebSocketStreamService::disconnectMarketWs()
{
    // Listeners are detached before the closes are awaited, so frames that still arrive while the
    // sockets shut down are not buffered.
    for (auto* slot : {&m_spotMarketSubscription, &m_futuresMarketSubscription}) {
        for (const auto& c : *slot)
            QObject::disconnect(c);
        slot->clear();
    }
    m_marketWsStarted = false;
    m_lastTickerAt = 0;
    stopBinanceFuturesFallbackTimers();
    for (TradePlatformService* s : registeredServices()) {
        co_await s->closeSpotWs();
        co_await s->closeFuturesWs();
    }
}

// Can be called repeatedly: running timers are left alone, and in a mode other than Binance
// futures both are stopped. Both connect methods call it, so either one brings the fallbacks up.
void WebSocketStreamService::ensureBinanceFuturesFallbackTimers()
{
    if (!isBinanceFuturesActive()) {
        stopBinanceFuturesFallbackTimers();
        return;
    }
    if (!m_marketFallbackTimer.isActive())
        m_marketFallbackTimer = Clock::periodic(2000, this, [this] { tickBinanceFuturesMarketFallback(); });
    if (!m_klineFallbackTimer.isActive())
        m_klineFallbackTimer = Clock::periodic(3000, this, [this] { tickBinanceFuturesKlineFallback(); });
}

void WebSocketStreamService::stopBinanceFuturesFallbackTimers()
{
    m_marketFallbackTimer.cancel();
    m_klineFallbackTimer.cancel();
    // The busy marks are cleared with the timers, so that timers started later do not skip their
    // ticks because of an earlier request.
    m_marketFallbackBusy = false;
    m_klineFallbackBusy = false;
}

QCoro::Task<void> WebSocketStreamService::tickBinanceFuturesMarketFallback()
{
    // A request can outlast the two seconds between ticks; the busy mark prevents a second one
    // from overlapping it.
    if (m_marketFallbackBusy || !isBinanceFuturesActive())
        co_return;
    // REST is polled while the socket has been silent for five seconds or has not delivered at
    // all. A ticker 4900 ms old skips this tick, one 5000 ms old does not. Polled rows leave the
    // ticker time untouched, so polling goes on with each tick until the socket speaks again.
    if (m_lastTickerAt > 0 && now() - m_lastTickerAt < 5000)
        co_return;
    if (!TradePlatformRouter::isServiceAvailable(QStringLiteral("Binance")))
        co_return;
    m_marketFallbackBusy = true;
    try {
        const QList<Json> rows = co_await TradePlatformRouter::getService(QStringLiteral("Binance")).getMarketPrice();
        // The REST rows are Binance tickers: mapped as the socket's Binance tickers are.
        JsonArray list;
        for (const Json& r : rows)
            list.push_back(r);
        const std::vector<SymbolTickerPayload> tickers = m_decoder.mapBinanceTickerRows(writeJsonBytes(Json(std::move(list))));
        if (!tickers.empty())
            if (auto* list = tryFind<StreamService>())
                list->upsertMarketTickers(tickers);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[WebSocketStreamService][market-fallback][error] " + QString::fromUtf8(e.what());
    }
    // Reached after a failed request too, because the error is caught above; a mark left set would
    // end the polling.
    m_marketFallbackBusy = false;
}

QCoro::Task<void> WebSocketStreamService::tickBinanceFuturesKlineFallback()
{
    if (m_klineFallbackBusy || !isBinanceFuturesActive())
        co_return;
    // The candle fallback measures any message on the candle socket, not just candles, and allows
    // eight seconds of silence before it reloads the futures charts over REST.
    if (m_lastKlineSocketMessageAt > 0 && now() - m_lastKlineSocketMessageAt < 8000)
        co_return;
    auto* bridge = tryFind<HomePresentationBridgeService>();
    if (!bridge)
        co_return;
    std::vector<ChartWindowModelRef> windows;
    for (ChartWindowModelRef w : bridge->chartWindowsSnapshot())
        if (w && w->marketType() == u"Futures")
            windows.push_back(w);
    if (windows.empty())
        co_return;
    m_klineFallbackBusy = true;
    try {
        for (ChartWindowModelRef w : windows)
            co_await bridge->refreshChartData(w, false, true);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[WebSocketStreamService][kline-fallback][error] " + QString::fromUtf8(e.what());
    }
    m_klineFallbackBusy = false;
}

// --- kline and trade subscriptions -----------------------------------------------------------

QCoro::Task<void> WebSocketStreamService::subscribeKline(QString symbol, QString interval)
{
    // The first holder of a key sends the subscription; later holders raise the count and cause
    // traffic just when the stream has gone stale. Connecting comes first, and if the stream is
    // still not live the key waits in the pending list.
    co_await connectKlineWsIfNeeded();
    const QString key = buildKlineStream(symbol, interval);
    const int old = m_klineRefCounts.value(key);
    if (old < 1) {
        // Removing before adding keeps the key in the order list once, at the end.
        m_klineOrder.removeAll(key);
        m_klineOrder << key;
    }
    m_klineRefCounts.insert(key, old + 1);
    startKlineWatchdog();
    if (old < 1) {
        m_firstPacketRetried.insert(key, false);
        const QString tradeKey = buildAggTradeStream(symbol);
        const int oldTrade = m_aggTradeRefCounts.value(tradeKey);
        // Trades are counted once per held candle key, not per subscriber. With 1m and 5m of one
        // symbol open the trade count is 2, and the trade request went out with the first of them,
        // where the old count was 0.
        m_aggTradeRefCounts.insert(tradeKey, oldTrade + 1);
        if (!m_klineStreamLive) {
            if (!m_pendingKlineStreams.contains(key))
                m_pendingKlineStreams << key;
            co_return;
        }
        // A failed send reaches the caller with the counts already changed: its later release balances them.
        co_await sendPayload(true, oldTrade == 0, interval, symbol, nextRequestId());
        // Stamped after the send has succeeded, this starts the wait for the first packet.
        m_klineSubscribedAt.insert(key, now());
        co_return;
    }
    const qint64 lastPacket = m_lastKlinePacketAt.value(key);
    const qint64 subscribedAt = m_klineSubscribedAt.value(key);
    // Two ways to be stale: candles did arrive but the last is older than kSpotStaleMs, or none
    // has arrived within kFirstPacketMs of the subscription. A stream that is neither needs
    // nothing more than the higher count.
    const bool stale = (lastPacket > 0 && now() - lastPacket >= kSpotStaleMs)
        || (lastPacket == 0 && subscribedAt > 0 && now() - subscribedAt >= kFirstPacketMs);
    if (!stale)
        co_return;
    if (m_klineStreamLive) {
        if (co_await resubscribeKlineStream(key)) {
            markKlineStaleResubscribe(key, QStringLiteral("reuse stale recover"));
            scheduleChartSnapshotRepair(interval, symbol);
        }
    } else if (!m_pendingKlineStreams.contains(key)) {
        m_pendingKlineStreams << key;
    }
}

QCoro::Task<void> WebSocketStreamService::unsubscribeKline(QString interval, QString symbol)
{
    const QString key = buildKlineStream(symbol, interval);
    const int count = m_klineRefCounts.value(key);
    // A release without a matching subscription, for instance after the counts were reset, ends
    // here and sends nothing.
    if (count <= 0)
        co_return;
    if (count > 1) {
        m_klineRefCounts.insert(key, count - 1);
        co_return;
    }
    // The key is released before the send is awaited. If the send throws, the caller gets the
    // error with the counts already lowered.
    m_klineRefCounts.remove(key);
    m_klineOrder.removeAll(key);
    m_firstPacketRetried.remove(key);
    m_staleResubscribeCounts.remove(key);
    m_chartRepairAt.remove(key);
    m_chartRepairsInFlight.remove(key);
    const QString tradeKey = buildAggTradeStream(symbol);
    const int trades = m_aggTradeRefCounts.value(tradeKey);
    bool includeTrades = false;
    // The trade stream is shared by all intervals of a symbol. With 1m and 5m held, releasing 1m
    // sends a candle unsubscribe alone, and releasing 5m afterwards takes the trades with it.
    if (trades > 1) {
        m_aggTradeRefCounts.insert(tradeKey, trades - 1);
    } else {
        m_aggTradeRefCounts.remove(tradeKey);
        m_lastAggTradeAt.remove(tradeKey);
        includeTrades = true;
    }
    co_await sendPayload(false, includeTrades, interval, symbol, nextRequestId());
    m_lastKlinePacketAt.remove(key);
    m_klineSubscribedAt.remove(key);
    // Relies on the key having left m_klineOrder above, otherwise the symbol would still look held
    // and its close would stay cached.
    pruneLastKlineClose(symbol);
    stopKlineWatchdogIfIdle();
}

QCoro::Task<void> WebSocketStreamService::connectKlineWsIfNeeded()
{
    if (m_klineWsStarted || m_closed)
        co_return;
    // Same guard as for the ticker socket: set before waiting, cleared on failure.
    m_klineWsStarted = true;
    ensureBinanceFuturesFallbackTimers();
    try {
        // Handed to the service before connecting, so the held streams can be queued again when
        // the service reports a connection, even if no listener is attached yet.
        SocketConnectedCallback onConnected = [this] { return handleKlineSocketConnected(); };
        if (isFutures()) {
            TradePlatformService* service = activeService();
            if (!service)
                throw std::runtime_error("no market data source");
            co_await service->connectFuturesKlineWs(onConnected);
            subscribeFuturesKlineStream();
        } else {
            TradePlatformService* service = resolveSpotKlineService();
            if (!service)
                throw std::runtime_error("no market data source");
            co_await service->connectKlineWs(onConnected);
            subscribeKlineStream(*service);
        }
    } catch (const std::exception& e) {
        m_klineWsStarted = false;
        qDebug().noquote() << "[WebSocketStreamService][kline][connect-failed] " + QString::fromUtf8(e.what());
    }
}

// Expects a non-null stream and a list the caller has already emptied. Failure and end both lead
// to a reconnect, whose timer absorbs repeated signals.
void WebSocketStreamService::attachKlineListener(WebSocketMessageStream* stream, QList<QMetaObject::Connection>& slot)
{
    slot << QObject::connect(stream, &WebSocketMessageStream::received, this,
                             [this](const QByteArray& d, bool text) { handleKlineMessage(d, text); });
    slot << QObject::connect(stream, &WebSocketMessageStream::failed, this,
                             [this](const QString&) { scheduleKlineReconnect(); });
    slot << QObject::connect(stream, &WebSocketMessageStream::ended, this, [this] {
        // Set here as well because scheduleKlineReconnect returns early while its timer is
        // running, and new subscriptions must go to the pending list instead of a finished stream.
        m_klineStreamLive = false;
        scheduleKlineReconnect();
    });
}

void WebSocketStreamService::subscribeKlineStream(TradePlatformService& service)
{
    for (const auto& c : m_spotKlineSubscription)
        QObject::disconnect(c);
    m_spotKlineSubscription.clear();
    WebSocketMessageStream* stream = service.kLineStream();
    if (!stream) {
        m_klineStreamLive = false;
        // An exchange without its service has no socket to wait for: the next subscription or a
        // change of source tries again instead of a reconnect loop.
        if (!TradePlatformRouter::isServiceAvailable(service.platformName())) {
            m_klineWsStarted = false;
            return;
        }
        // The exchange is available but has no stream object yet, so the reconnect timer tries
        // again.
        scheduleKlineReconnect();
        return;
    }
    attachKlineListener(stream, m_spotKlineSubscription);
    m_klineStreamLive = true;
    // Attaching counts as traffic, so both the silence check and the REST fallback measure from
    // this moment.
    m_lastKlineSocketMessageAt = now();
    flushKlinePending();
}

// The futures counterpart of subscribeKlineStream: replaces the listeners, marks the stream live
// and then sends what was queued while it was down. The live flag must be set before the flush,
// which otherwise returns at once.
void WebSocketStreamService::subscribeFuturesKlineStream()
{
    for (const auto& c : m_futuresKlineSubscription)
        QObject::disconnect(c);
    m_futuresKlineSubscription.clear();
    TradePlatformService* service = activeService();
    if (WebSocketMessageStream* stream = service ? service->futuresKlineStream() : nullptr)
        attachKlineListener(stream, m_futuresKlineSubscription);
    m_klineStreamLive = true;
    m_lastKlineSocketMessageAt = now();
    flushKlinePending();
}

QCoro::Task<void> WebSocketStreamService::flushKlinePending()
{
    if (!m_klineStreamLive || m_pendingKlineStreams.isEmpty())
        co_return;
    // The whole list is taken in one step. Streams queued while a send is awaited then land in a
    // fresh list for the next flush and do not disturb this loop.
    const QStringList keys = std::exchange(m_pendingKlineStreams, {});
    QSet<QString> tradesInBatch;
    for (const QString& key : keys) {
        const auto [symbolPart, intervalPart] = splitKey(key);
        // A key released while it waited is skipped, as is one that cannot be split.
        if (symbolPart.isEmpty() || m_klineRefCounts.value(key) <= 0)
            continue;
        m_firstPacketRetried.insert(key, false);
        const QString requestId = nextRequestId();
        const QString tradeKey = buildAggTradeStream(symbolPart);
        // Trades are asked for once per symbol and flush. If btcusdt is queued for 1m and 5m, the
        // first request carries the trade stream and the second is for candles alone.
        const bool includeTrades = m_aggTradeRefCounts.value(tradeKey) > 0 && !tradesInBatch.contains(tradeKey);
        if (includeTrades)
            tradesInBatch.insert(tradeKey);
        try {
            co_await sendPayload(true, includeTrades, intervalPart, symbolPart, requestId);
        } catch (const std::exception& e) {
            qDebug().noquote() << "[WebSocketStreamService][kline][pending-send-failed] " + QString::fromUtf8(e.what());
        }
        // Stamped even when the send failed. For a stream that has not delivered yet, the watchdog
        // then sees the first packet overdue and asks again; without a stamp it would pass the
        // stream over.
        m_klineSubscribedAt.insert(key, now());
    }
}

void WebSocketStreamService::restoreKlineSubscriptions()
{
    // Queues the held streams in their order of subscription. Keys already waiting are skipped, so
    // the reconnect timer and the connection callback can both call this without sending
    // duplicates.
    for (const QString& key : std::as_const(m_klineOrder))
        if (m_klineRefCounts.value(key) > 0 && !m_pendingKlineStreams.contains(key))
            m_pendingKlineStreams << key;
}

QCoro::Task<bool> WebSocketStreamService::resubscribeKlineStream(QString key)
{
    // Asks for a held stream anew by an unsubscribe followed by a subscribe. Returns false for a
    // released key or a failed send, so that callers count and repair after completed attempts
    // alone.
    const auto [symbolPart, intervalPart] = splitKey(key);
    if (symbolPart.isEmpty() || m_klineRefCounts.value(key) <= 0)
        co_return false;
    try {
        const QString unsubscribeId = nextRequestId();
        const QString subscribeId = nextRequestId();
        const bool includeTrades = m_aggTradeRefCounts.value(buildAggTradeStream(symbolPart)) > 0;
        // Trades are left out of the unsubscribe because other intervals of the symbol may share
        // that stream. The subscribe that follows includes them again while they are held.
        co_await sendPayload(false, false, intervalPart, symbolPart, unsubscribeId);
        co_await sendPayload(true, includeTrades, intervalPart, symbolPart, subscribeId);
        m_klineSubscribedAt.insert(key, now());
        co_return true;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> WebSocketStreamService::handleKlineSocketConnected()
{
    m_lastKlineSocketMessageAt = now();
    // With no stream held there is nothing to restore, and listeners are not told of a reset.
    if (m_klineRefCounts.isEmpty())
        co_return;
    m_streamResetVersion.set(m_streamResetVersion.value() + 1);
    m_klineReconnectVersion.set(m_klineReconnectVersion.value() + 1);
    restoreKlineSubscriptions();
    // When the connection is reported before the listener is attached, the keys stay queued;
    // attaching marks the stream live and flushes them.
    if (!m_klineStreamLive)
        co_return;
    try {
        co_await flushKlinePending();
        // Candles may have passed while the socket was down, so the charts of the held streams are
        // reloaded as well.
        scheduleActiveChartSnapshotRepair();
    } catch (...) {
    }
}

// Drops listeners, buffered candles and timing, but keeps the reference counts and the pending
// list. The reconnect timer depends on this: it queues the held streams before this method runs
// and expects them to be sent after the next connect.
QCoro::Task<void> WebSocketStreamService::disconnectKlineWs()
{
    for (auto* slot : {&m_spotKlineSubscription, &m_futuresKlineSubscription}) {
        for (const auto& c : *slot)
            QObject::disconnect(c);
        slot->clear();
    }
    m_klineReconnectTimer.cancel();
    m_klineFlushTimer.cancel();
    m_klineBuffer.clear();
    m_klineBufferOrder.clear();
    m_windowUiEmittedAt.clear();
    m_chartRepairAt.clear();
    m_chartRepairsInFlight.clear();
    m_lastKlineByStream.clear();
    m_lastKlineFromTrades.clear();
    m_lastKlineSocketMessageAt = 0;
    m_klineWsStarted = false;
    m_klineStreamLive = false;
    stopBinanceFuturesFallbackTimers();
    for (TradePlatformService* s : registeredServices()) {
        co_await s->closeKlineWs();
        co_await s->closeFuturesKlineWs();
    }
}

// --- watchdog ----------------------------------------------------------------------------------

void WebSocketStreamService::startKlineWatchdog()
{
    if (!m_klineWatchdogTimer.isActive())
        m_klineWatchdogTimer = Clock::periodic(kWatchdogMs, this, [this] { checkKlineStale(); });
}

// Does nothing while any stream is held. Once the last is gone the timer stops and the per-stream
// times are cleared, so a later subscription does not inherit old ages.
void WebSocketStreamService::stopKlineWatchdogIfIdle()
{
    if (!m_klineRefCounts.isEmpty())
        return;
    m_klineWatchdogTimer.cancel();
    m_lastKlinePacketAt.clear();
    m_klineSubscribedAt.clear();
    m_firstPacketRetried.clear();
    m_staleResubscribeCounts.clear();
    m_lastAggTradeAt.clear();
    m_lastKlineSocketMessageAt = 0;
    m_chartRepairAt.clear();
    m_chartRepairsInFlight.clear();
    m_klineCloseCache.clear();
}

QCoro::Task<void> WebSocketStreamService::checkKlineStale()
{
    // A reconnect that is already waiting will restore all held streams, so single streams are not
    // judged in the meantime.
    if (m_klineRefCounts.isEmpty() || !m_klineStreamLive || m_klineReconnectTimer.isActive())
        co_return;
    // Silence means something only if data has flowed before. A socket that has been attached but
    // has not delivered a candle or trade yet is left to the first-packet check below.
    bool flowed = false;
    for (auto it = m_lastKlinePacketAt.cbegin(); it != m_lastKlinePacketAt.cend() && !flowed; ++it)
        flowed = it.value() > 0 && m_klineRefCounts.contains(it.key());
    for (auto it = m_lastAggTradeAt.cbegin(); it != m_lastAggTradeAt.cend() && !flowed; ++it)
        flowed = it.value() > 0;
    if (m_lastKlineSocketMessageAt > 0 && flowed && now() - m_lastKlineSocketMessageAt >= kGlobalSilenceMs) {
        triggerKlineHardReconnect(QStringLiteral("global silence"));
        co_return;
    }
    // The held streams may change while a resubscribe is awaited: walk a copy.
    const QStringList keys = m_klineOrder;
    for (const QString& key : keys) {
        // The key may have been released while an earlier one was being resubscribed.
        if (m_klineRefCounts.value(key) <= 0)
            continue;
        const auto [symbolPart, intervalPart] = splitKey(key);
        if (symbolPart.isEmpty())
            continue;
        const qint64 lastPacket = m_lastKlinePacketAt.value(key);
        const qint64 subscribedAt = m_klineSubscribedAt.value(key);
        // A stream that never spoke is asked once more per subscription.
        if (!m_firstPacketRetried.value(key) && lastPacket == 0 && subscribedAt > 0
            && now() - subscribedAt >= kFirstPacketMs) {
            // Marked before the wait, so a watchdog tick that fires during it does not ask a
            // second time.
            m_firstPacketRetried.insert(key, true);
            if (co_await resubscribeKlineStream(key))
                markKlineStaleResubscribe(key, QStringLiteral("first packet timeout"));
            continue;
        }
        // A fresh subscription gets kResubscribeQuietMs to settle before it is judged again.
        // Streams without any candle were handled above and have no age to measure.
        if (!(subscribedAt == 0 || now() - subscribedAt >= kResubscribeQuietMs) || lastPacket <= 0)
            continue;
        const qint64 age = now() - lastPacket;
        const qint64 tradeAt = m_lastAggTradeAt.value(symbolPart + QStringLiteral("@aggTrade"));
        // Recent trades show that the market is moving, so a candle stream that lags behind them
        // has stalled. Without trades an old candle may just mean a quiet market, and in futures
        // it is left alone.
        const bool tradesFresh = tradeAt > 0 && now() - tradeAt <= kStaleCandleMs;
        // On spot, age alone is enough once it reaches kSpotStaleMs, whether or not trades are
        // seen. The charts are then reloaded too, to fill what was missed.
        const bool spotRule = !isFutures() && age >= kSpotStaleMs;
        if (!((age >= kStaleCandleMs && tradesFresh) || spotRule))
            continue;
        if (co_await resubscribeKlineStream(key)) {
            markKlineStaleResubscribe(key, spotRule ? QStringLiteral("spot stale fallback timeout")
                                                    : QStringLiteral("kline update timeout"));
            if (spotRule)
                scheduleChartSnapshotRepair(intervalPart, symbolPart);
        }
    }
}

// Counts resubscribes that brought no candle in between, since bufferKline removes the entry with
// each accepted one. The third in a row means that asking again does not help, and the whole
// socket is reopened.
void WebSocketStreamService::markKlineStaleResubscribe(const QString& key, const QString& reason)
{
    const int count = m_staleResubscribeCounts.value(key) + 1;
    m_staleResubscribeCounts.insert(key, count);
    if (count >= 3)
        triggerKlineHardReconnect(reason + QStringLiteral(" -> ") + key);
}

void WebSocketStreamService::triggerKlineHardReconnect(const QString& reason)
{
    // Hard reconnects keep a minimum distance. A request that comes too early returns before the
    // counts are cleared, so the next fruitless resubscribe makes the request again.
    if (m_lastHardReconnectAt > 0 && now() - m_lastHardReconnectAt < kHardReconnectGapMs)
        return;
    qDebug().noquote() << "[WebSocketStreamService][kline][hard-reconnect] reason=" + reason;
    m_lastHardReconnectAt = now();
    m_staleResubscribeCounts.clear();
    scheduleKlineReconnect();
}

void WebSocketStreamService::scheduleKlineReconnect()
{
    // Several streams or signals can fail together; the first one arms the timer and the rest are
    // covered by it.
    if (m_klineReconnectTimer.isActive() || m_closed)
        return;
    // Clearing both flags lets the later connect proceed and sends new subscriptions to the
    // pending list until then. The held streams join them there.
    m_klineWsStarted = false;
    m_klineStreamLive = false;
    restoreKlineSubscriptions();
    m_klineReconnectTimer = Clock::singleShot(kReconnectDelayMs, this, [this]() {
        // The object is passed as a parameter because parameters are copied into the coroutine's
        // own frame. A capture would live in the temporary lambda, which is gone by the time the
        // coroutine resumes.
        [](WebSocketStreamService* self) -> QCoro::Task<void> {
            co_await self->disconnectKlineWs();
            co_await self->connectKlineWsIfNeeded();
        }(this);
    });
}

// Pairs each realtime window with the bridge's key for it; windows of another type are left out.
QList<QPair<QString, RealtimeChartWindow*>> WebSocketStreamService::chartWindows() const
{
    QList<QPair<QString, RealtimeChartWindow*>> out;
    auto* bridge = tryFind<HomePresentationBridgeService>();
    if (!bridge)
        return out;
    for (ChartWindowModelRef ref : bridge->chartWindowsSnapshot())
        if (auto* w = dynamic_cast<RealtimeChartWindow*>(ref))
            out.append({bridge->chartWindowKey(ref), w});
    return out;
}

// Reloads the open charts of one stream, subject to limits, because stalled streams and flushes
// into unloaded charts can ask for it many times a second. Windows count when market type, symbol
// and interval all match.
void WebSocketStreamService::scheduleChartSnapshotRepair(const QString& interval, const QString& symbol)
{
    auto* bridge = tryFind<HomePresentationBridgeService>();
    if (!bridge)
        return;
    auto* config = tryFind<ConfigService>();
    const bool futures = config && config->marketMode().value().trimmed().toUpper() == u"FUTURES";
    const QString wanted = normalizedUpper(symbol);
    QList<RealtimeChartWindow*> kept;
    bool urgent = false;
    for (ChartWindowModelRef ref : bridge->chartWindowsSnapshot()) {
        auto* w = dynamic_cast<RealtimeChartWindow*>(ref);
        if (!w || (ref->marketType().trimmed().toUpper() == u"FUTURES") != futures)
            continue;
        if (normalizedUpper(ref->symbol()) != wanted || !ChartIntervalKey::equals(w->interval(), interval))
            continue;
        kept << w;
        // A window with neither history nor candles shows nothing at all, so it shortens the
        // waiting time for the whole group.
        urgent = urgent || (!w->isHistoryLoaded() && w->candles().isEmpty());
    }
    if (kept.isEmpty())
        return;
    const QString key = buildKlineStream(symbol, interval);
    if (m_chartRepairsInFlight.contains(key))
        return;
    const qint64 last = m_chartRepairAt.value(key);
    // An urgent repair may repeat after 3 seconds, others after 60. If the last one began 10
    // seconds ago, an empty chart is reloaded now and a filled one is not.
    if (last >= 1 && now() - last < (urgent ? 3000 : 60'000))
        return;
    // Time and mark are set before the coroutine starts, because it runs at once and removes the
    // mark when it finishes. Setting the mark afterwards could leave it behind and block later
    // repairs.
    m_chartRepairAt.insert(key, now());
    m_chartRepairsInFlight.insert(key);
    repairChartSnapshots(key, kept);
}

QCoro::Task<void> WebSocketStreamService::repairChartSnapshots(QString key, QList<RealtimeChartWindow*> windows)
{
    auto* bridge = tryFind<HomePresentationBridgeService>();
    try {
        // The stored pointers are used for comparison by address alone, since a window may be gone
        // after a wait. The reload goes through the reference found in the current snapshot.
        for (RealtimeChartWindow* w : windows) {
            // The window may have closed meanwhile: reload only those still open.
            ChartWindowModelRef ref = nullptr;
            for (ChartWindowModelRef r : bridge ? bridge->chartWindowsSnapshot() : std::vector<ChartWindowModelRef>{})
                if (dynamic_cast<RealtimeChartWindow*>(r) == w)
                    ref = r;
            if (ref)
                co_await bridge->refreshChartData(ref, false, true);
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "[WebSocketStreamService][chart-repair][error] " + QString::fromUtf8(e.what());
    }
    // Also reached after a caught error, so a failed repair does not block the key.
    m_chartRepairsInFlight.remove(key);
}

void WebSocketStreamService::scheduleActiveChartSnapshotRepair()
{
    // Each held stream goes through the usual limits, so charts repaired shortly before are not
    // loaded again.
    for (const QString& key : QStringList(m_klineOrder)) {
        const auto [symbolPart, intervalPart] = splitKey(key);
        if (symbolPart.isEmpty())
            continue;
        scheduleChartSnapshotRepair(intervalPart, symbolPart);
    }
}

// --- delivery --------------------------------------------------------------------------------

void WebSocketStreamService::handleKlineMessage(const QByteArray& data, bool isText)
{
    // Any frame counts as a sign of life, even one that decodes to nothing. Of the decoded content
    // candles come first, then trades, then depth.
    m_lastKlineSocketMessageAt = now();
    MarketFrameDecoder::KlineSocketMessage msg = m_decoder.decodeKlineSocketFrame(data, isText, decodeContext());
    // Every candle and every trade of a batched frame counts, not only the last.
    if (!msg.klines.empty()) {
        for (const ParsedKlinePayload& k : msg.klines)
            bufferKline(k);
        return;
    }
    if (!msg.trades.empty()) {
        for (const AggTradePayload& t : msg.trades)
            publishAggTrade(t);
        return;
    }
    if (msg.depth)
        bufferDepth(*msg.depth);
}

// The single entry for candles, both those from the socket and those built from trades. An
// accepted candle updates the buffer, the last known bar, the close cache and the packet time
// together.
void WebSocketStreamService::bufferKline(const ParsedKlinePayload& payload, bool fromTrades)
{
    // A candle dated ahead of the exchange's clock would become the live price and freeze it.
    auto* config = tryFind<ConfigService>();
    const QString platform = config ? config->resolveActiveExchangePlatform() : QString();
    if (CandleRule::isFuture(payload.kline.timestamp, payload.interval, CandleRule::serverNowMs(platform, isFutures()))) {
        MarketDropLog::note(fromTrades ? "trades" : "socket", CandleFault::Future,
                            payload.symbol + u' ' + payload.interval + u'@' + QString::number(payload.kline.timestamp));
        // Leaves before any state is touched, so a rejected candle neither moves the price nor
        // makes the stream look alive.
        return;
    }
    const QString key = klineKeyOf(payload.symbol, payload.interval);
    auto bufferIt = m_klineBuffer.find(key);
    if (bufferIt == m_klineBuffer.end()) {
        m_klineBufferOrder << key;
        bufferIt = m_klineBuffer.insert(key, {});
    }
    auto& bars = *bufferIt;
    // Stored by open time, so a later update of a bar replaces the earlier one while different
    // bars stay side by side in ascending order. Over the limit, the oldest bars go first.
    bars[payload.kline.timestamp] = payload;
    while (int(bars.size()) > kMaxBufferedBarsPerStream)
        bars.erase(bars.begin());
    // Newest by open time, not by arrival. If the 12:00 and 12:01 bars are buffered and a late
    // update for 12:00 comes in, the live close stays that of 12:01.
    const KLineEntity& newest = bars.rbegin()->second.kline;
    m_lastKlineByStream.insert(key, newest);
    // Tells applyAggTradeToRealtimeKline whether the last bar came from the exchange or was built
    // from trades.
    m_lastKlineFromTrades.insert(key, fromTrades);
    m_klineCloseCache.insert(normalizedSymbolOf(payload.symbol), newest.close);
    m_lastKlinePacketAt.insert(key, now());
    // A candle has arrived, so the row of fruitless resubscribes is broken.
    m_staleResubscribeCounts.remove(key);
    if (!m_klineFlushTimer.isActive())
        m_klineFlushTimer = Clock::singleShot(kKlineFlushMs, this, [this] { flushKlineBuffer(); });
}

void WebSocketStreamService::flushKlineBuffer()
{
    if (m_klineBuffer.isEmpty())
        return;
    // Both containers are swapped out before delivery. Candles buffered by code that reacts to the
    // signals below wait for the next flush instead of changing the data being walked.
    const QStringList order = std::exchange(m_klineBufferOrder, {});
    const auto buffer = std::exchange(m_klineBuffer, {});
    for (const QString& key : order) {
        const auto found = buffer.constFind(key);
        if (found == buffer.cend() || found->empty())
            continue;
        const auto& bars = *found;
        // Each bar's last update, oldest bar first; a window takes them together.
        QList<KLineEntity> candles;
        for (const auto& [openTime, p] : bars) {
            emit klinePayload(KlinePayload(p));
            candles << p.kline;
        }
        const ParsedKlinePayload& newest = bars.rbegin()->second;
        m_klineCloseCache.insert(normalizedSymbolOf(newest.symbol), newest.kline.close);
        // Signal listeners receive each bar on its own, while the windows get the bars of one
        // stream in a single merge and so refresh once.
        mergeIntoWindows(newest.symbol, newest.interval, candles);
        if (auto* orders = tryFind<OrderPriceSink>())
            orders->updatePositionPrice(newest.symbol, newest.kline.close);
    }
}

qint64 WebSocketStreamService::resolveWindowUiInterval(RealtimeChartWindow* window) const
{
    // Gives the minimum time in milliseconds between updates of a window: 500 when minimised, 240
    // when another window is the active one, 60 otherwise. If no window is marked active, all
    // visible ones get 60.
    if (window->isMinimized())
        return 500;
    auto* bridge = tryFind<HomePresentationBridgeService>();
    if (bridge && !bridge->activeChartWindowKey().isEmpty()) {
        for (ChartWindowModelRef ref : bridge->chartWindowsSnapshot())
            if (dynamic_cast<RealtimeChartWindow*>(ref) == window && !bridge->isChartWindowActive(ref))
                return 240;
    }
    return 60;
}

void WebSocketStreamService::mergeIntoWindows(const QString& symbol, const QString& interval,
                                              const QList<KLineEntity>& flushed)
{
    const QString wanted = normalizedSymbolOf(symbol);
    auto* bridge = tryFind<HomePresentationBridgeService>();
    if (!bridge)
        return;
    for (ChartWindowModelRef ref : bridge->chartWindowsSnapshot()) {
        auto* w = dynamic_cast<RealtimeChartWindow*>(ref);
        if (!w || normalizedSymbolOf(ref->symbol()) != wanted || !ChartIntervalKey::equals(w->interval(), interval))
            continue;
        // Without history there is no list to merge into. The candles wait in the window until
        // flushPendingRealtimeKlinesForWindow takes them, and a reload is requested.
        if (!w->isHistoryLoaded()) {
            scheduleChartSnapshotRepair(interval, symbol);
            for (const KLineEntity& c : flushed)
                w->putPendingRealtimeKline(c);
            continue;
        }
        const qint64 uiInterval = resolveWindowUiInterval(w);
        w->setDataRefreshMinInterval(std::max<qint64>(uiInterval, 0));
        const QString windowKey = bridge->chartWindowKey(ref);
        const auto emitted = m_windowUiEmittedAt.constFind(windowKey);
        if (uiInterval > 0 && emitted != m_windowUiEmittedAt.cend() && now() - *emitted < uiInterval) {
            // Throttled: keep the candle and merge the last update of each bar when the window is due.
            for (const KLineEntity& c : flushed)
                m_windowTrailing[windowKey][c.timestamp] = c;
            // One timer per window, set for the rest of the interval. With the last update at
            // 1000, an interval of 240 and the clock at 1100, it fires in 140 ms. Further flushes
            // until then add to the waiting bars.
            auto& timer = m_windowTrailingTimers[windowKey];
            if (!timer.isActive())
                timer = Clock::singleShot(*emitted + uiInterval - now(), this,
                                          [this, windowKey] { flushTrailing(windowKey); });
            continue;
        }
        m_windowUiEmittedAt.insert(windowKey, now());
        std::map<qint64, KLineEntity> due;
        // Bars still waiting are taken along and then overwritten by the fresh ones of the same
        // open time, so the latest update wins. A trailing timer that is still running finds
        // nothing left and returns.
        if (auto pending = m_windowTrailing.find(windowKey); pending != m_windowTrailing.end()) {
            due = std::move(*pending);
            m_windowTrailing.erase(pending);
        }
        for (const KLineEntity& c : flushed)
            due[c.timestamp] = c;
        QList<KLineEntity> candles;
        for (const auto& [t, c] : due)
            candles << c;
        applyToWindow(w, candles);
    }
}

void WebSocketStreamService::flushTrailing(const QString& windowKey)
{
    // The spent timer's entry is removed, so the next throttled flush sets up a new one.
    m_windowTrailingTimers.erase(windowKey);
    auto pending = m_windowTrailing.find(windowKey);
    if (pending == m_windowTrailing.end())
        return;
    QList<KLineEntity> candles;
    for (const auto& [t, c] : *pending)
        candles << c;
    m_windowTrailing.erase(pending);
    // The window is looked up again by its key because it may have closed since the candles were
    // set aside; in that case they are dropped.
    for (const auto& [key, w] : chartWindows()) {
        if (key != windowKey || !w->isHistoryLoaded())
            continue;
        m_windowUiEmittedAt.insert(windowKey, now());
        applyToWindow(w, candles);
    }
}

// Expects a list in ascending order of time and keeps it so. With bars at 10, 20 and 30, a candle
// at 40 is appended, one at 30 replaces the last, one at 20 is found by binary search and
// replaced, and one at 25 is dropped because bars are not inserted into the middle.
WebSocketStreamService::MergeResult WebSocketStreamService::mergeKline(QList<KLineEntity>& list,
                                                                       const KLineEntity& candle)
{
    // Through the candle edits, so the charts' indicator caches know which candles changed.
    if (list.isEmpty() || candle.timestamp > list.constLast().timestamp) {
        qix::editCandles(list, list.size(), [&](QList<KLineEntity>& l) { l.append(candle); });
        return MergeResult::Appended;
    }
    if (list.constLast().timestamp == candle.timestamp) {
        qix::editCandles(list, list.size() - 1, [&](QList<KLineEntity>& l) { l.last() = candle; });
        return MergeResult::Replaced;
    }
    auto it = std::lower_bound(list.cbegin(), list.cend(), candle.timestamp,
                               [](const KLineEntity& k, qint64 t) { return k.timestamp < t; });
    if (it != list.cend() && it->timestamp == candle.timestamp) {
        const qsizetype index = it - list.cbegin();
        qix::editCandles(list, index, [&](QList<KLineEntity>& l) { l[index] = candle; });
        return MergeResult::Replaced;
    }
    return MergeResult::Dropped;
}

// Merges candles into a window's list and notifies the window once at the end, however many bars
// were changed.
void WebSocketStreamService::applyToWindow(RealtimeChartWindow* w, const QList<KLineEntity>& candles)
{
    QList<KLineEntity>& list = w->candles();
    qsizetype appendedCount = 0;
    bool changed = false;
    for (const KLineEntity& c : candles) {
        const MergeResult r = mergeKline(list, c);
        appendedCount += r == MergeResult::Appended ? 1 : 0;
        changed = changed || r != MergeResult::Dropped;
    }
    const bool appended = appendedCount > 0;
    // Only new bars push old ones out, and never below the history the chart loaded.
    const qsizetype cap = std::max<qsizetype>(kMaxWindowCandles, list.size() - appendedCount);
    bool trimmed = false;
    if (list.size() > cap) {
        list.remove(0, list.size() - cap);
        trimmed = true;
    }
    // When all candles were dropped the window is not disturbed. Past this point the list holds at
    // least one candle, which the access to its last element needs.
    if (!changed && !trimmed)
        return;
    w->notifyCandlesChanged();
    if (w->isLoading() && !list.isEmpty())
        w->setLoading(false);
    const double close = list.last().close;
    // A price that is not finite counts as unset and is always replaced; otherwise the window is
    // told about real changes alone.
    if (!std::isfinite(w->lastPrice()) || w->lastPrice() != close)
        w->setLastPrice(close);
    w->requestDataRefresh(true);
    if ((appended || trimmed) && w->isNearEnd(int(list.size())))
        w->setInitialDataLength(int(list.size()));
}

void WebSocketStreamService::flushPendingRealtimeKlinesForWindow(RealtimeChartWindow* window)
{
    auto* bridge = tryFind<HomePresentationBridgeService>();
    // Before the history is loaded the candles stay stored in the window, so an early call loses
    // nothing.
    if (!bridge || !window || !window->isHistoryLoaded())
        return;
    const QList<KLineEntity> pending = window->takePendingRealtimeKlines();
    if (pending.isEmpty())
        return;
    window->setDataRefreshMinInterval(resolveWindowUiInterval(window));
    // Records this update as the window's latest, so that the next flush is throttled from here.
    for (const auto& [key, w] : chartWindows())
        if (w == window)
            m_windowUiEmittedAt.insert(key, now());
    applyToWindow(window, pending);
}

void WebSocketStreamService::publishAggTrade(const AggTradePayload& trade)
{
    // This time lets the watchdog tell a stalled candle stream from a quiet market. It is recorded
    // for each trade, before the candle update and the signal.
    m_lastAggTradeAt.insert(aggTradeKeyOf(trade.symbol), now());
    applyAggTradeToRealtimeKline(trade);
    emit aggTrade(trade);
}

// Builds live bars from trades for one platform and returns for the rest. Each held interval of
// the trade's symbol gets its own bar, which then passes through bufferKline like a candle from
// the socket.
void WebSocketStreamService::applyAggTradeToRealtimeKline(const AggTradePayload& trade)
{
    auto* config = tryFind<ConfigService>();
    const QString platform = config ? config->resolveActiveExchangePlatform() : QString();
    if (platform.trimmed().toLower() != u"bitget")
        return;
    // A bad price or quantity is stopped here, before it could enter a bar's high, low or volume
    // and be carried on by later trades.
    if (!CandleRule::isPrice(trade.price) || !CandleRule::isQuantity(trade.quantity)) {
        MarketDropLog::note("trades", std::isfinite(trade.price) ? CandleFault::OutOfRange : CandleFault::NotFinite,
                            trade.symbol);
        return;
    }
    const QString symbol = GeneralUtils::normalizeSymbolPair(trade.symbol);
    if (symbol.isEmpty())
        return;
    const QString prefix = symbol.toLower() + QStringLiteral("@kline_");
    for (const QString& key : QStringList(m_klineOrder)) {
        if (!key.startsWith(prefix) || m_klineRefCounts.value(key) <= 0)
            continue;
        const QString interval = key.mid(prefix.size());
        // Bars open on the exchange's own boundaries (weeks on Monday, long bars on its time zone).
        const std::optional<qint64> openTime = alignedBarOpenTime(platform, interval, trade.tradeTime);
        if (!openTime)
            continue;
        const auto last = m_lastKlineByStream.constFind(key);
        const bool hasLast = last != m_lastKlineByStream.cend();
        const qint64 packetAt = m_lastKlinePacketAt.value(key);
        // A candle from the exchange for this same bar, at most 3 seconds old, takes precedence.
        // Adding the trade on top could count its volume twice. A bar last built from trades does
        // not block further trades.
        if (hasLast && last->timestamp == *openTime && !m_lastKlineFromTrades.value(key) && packetAt >= 1
            && now() - packetAt <= 3000)
            continue;
        KLineEntity k;
        k.timestamp = *openTime;
        if (!hasLast || last->timestamp != *openTime) {
            // A new bar opens at the last known close, so it joins the previous one without a gap,
            // and at the trade price when no close is known. With a last close of 100 and a trade
            // at 103 the bar has open 100, high 103, low 100 and close 103.
            const double open = hasLast ? last->close : m_klineCloseCache.value(symbol.toUpper(), trade.price);
            k.open = open;
            k.high = std::max(open, trade.price);
            k.low = std::min(open, trade.price);
            k.close = trade.price;
            k.volume = trade.quantity;
        } else {
            // Within the same bar the open stays and the range widens. High 105, low 99 and volume
            // 7 with a trade of 2 at 106 become high 106, low 99, close 106 and volume 9.
            k.open = last->open;
            k.high = std::max(last->high, trade.price);
            k.low = std::min(last->low, trade.price);
            k.close = trade.price;
            k.volume = last->volume + trade.quantity;
        }
        if (const CandleFault fault = CandleRule::check(k, platform, interval); fault != CandleFault::None) {
            MarketDropLog::note("trades", fault, symbol + u' ' + interval);
            continue;
        }
        ParsedKlinePayload p;
        p.symbol = symbol;
        p.interval = interval;
        p.kline = k;
        // Marked as built from trades, so that the next trade may extend this bar instead of
        // giving way to it.
        bufferKline(p, true);
    }
}

void WebSocketStreamService::bufferDepth(const DepthPayload& payload)
{
    // Updates of one symbol within a flush are folded together, never reduced to the last one.
    auto it = m_depthBuffer.find(payload.symbol);
    if (it == m_depthBuffer.end()) {
        m_depthOrder << payload.symbol;
        m_depthBuffer.insert(payload.symbol, payload);
    } else {
        *it = mergeDepthPayloads(*it, payload);
    }
    // As with tickers and candles, the first update of a batch arms the timer and later ones leave
    // it running.
    if (!m_depthFlushTimer.isActive())
        m_depthFlushTimer = Clock::singleShot(kDepthFlushMs, this, [this] { flushDepthBuffer(); });
}

void WebSocketStreamService::flushDepthBuffer()
{
    if (m_depthBuffer.isEmpty())
        return;
    // Swapped out before the signals go out, so depth that arrives during them belongs to the next
    // batch.
    const QStringList order = std::exchange(m_depthOrder, {});
    const auto buffer = std::exchange(m_depthBuffer, {});
    for (const QString& s : order)
        emit depth(buffer.value(s));
}

// Gives the latest cached close in any held interval of the symbol. The result is empty before the
// first candle, after a reset, and once the last stream of the symbol has been released.
std::optional<double> WebSocketStreamService::getLastKlineClose(const QString& symbol) const
{
    const auto it = m_klineCloseCache.constFind(normalizedUpper(symbol));
    if (it == m_klineCloseCache.cend())
        return std::nullopt;
    return *it;
}

void WebSocketStreamService::pruneLastKlineClose(const QString& symbol)
{
    // The cached close is shared by all intervals of a symbol, so it stays while any of them is
    // still in the order list. The caller must have removed its own key from that list first.
    const QString prefix = GeneralUtils::normalizeSymbolPair(symbol).toLower() + QStringLiteral("@kline_");
    for (const QString& key : std::as_const(m_klineOrder))
        if (key.startsWith(prefix))
            return;
    m_klineCloseCache.remove(normalizedUpper(symbol));
}

} // namespace morvi
