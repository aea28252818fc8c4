/*
 * Measures the round trip to the selected exchange, with a ping on its kline web socket or an HTTP
 * call for HTX, and publishes it in latencyMs. init() starts a periodic timer whose ticks call
 * sendPing(), and one ping at most is pending at a time. A matching answer, a timeout, a send
 * error or a lost stream ends a socket ping through clearPending(). A change of exchange or market
 * mode runs reset(), which drops the reading and the stream and pings again at once. The static
 * helpers hold the rules per exchange: socket key, payload and what counts as an answer.
 */
#include "common/services/kline_ping_service.h"

#include <QDebug>
#include <QStringDecoder>

#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/http_service.h"
#include "common/services/web_socket_service.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// The cap handed to gunzipCapped() for one binary frame, 4,194,304 bytes.
constexpr qsizetype kMaxInflatedBytes = 4 * 1024 * 1024;

// Whether a text frame can hold the answer at all: `word` in its bytes (letters in any case), or a \u escape that
// could spell it. Market data goes by without being parsed.
bool mayHold(QByteArrayView data, QByteArrayView word)
{
    // An empty word counts as found, which also keeps word.front() below from reading an empty
    // view.
    if (word.isEmpty() || data.contains("\\u"))
        return true;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
    const char first = lower(word.front());
    // With data shorter than the word the loop body never runs: 3 bytes against "pong" gives 0 + 4
    // <= 3, which is false. Comparing the first letter first spares the slice comparison at other
    // positions.
    for (qsizetype i = 0; i + word.size() <= data.size(); ++i)
        if (lower(data[i]) == first
            && data.sliced(i, word.size()).compare(word, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

KlinePingService::KlinePingService() = default;
KlinePingService::~KlinePingService() = default;

KlinePingService& KlinePingService::to()
{
    return find<KlinePingService>();
}

QString KlinePingService::activeExchange() const
{
    auto* c = tryFind<ConfigService>();
    return c ? c->defaultDataSource().value() : QStringLiteral("Binance");
}

QString KlinePingService::activeMarketMode() const
{
    auto* c = tryFind<ConfigService>();
    return c ? c->marketMode().value() : QStringLiteral("Futures");
}

// The names are compared exactly, case included, and any other name falls through to binanceList.
// sendPing() handles HTX before it gets here.
PingMode KlinePingService::resolvePingMode(const QString& exchange)
{
    if (exchange == QLatin1String("Bitget"))
        return PingMode::bitgetText;
    if (exchange == QLatin1String("OKX"))
        return PingMode::okxText;
    if (exchange == QLatin1String("ByBit"))
        return PingMode::bybitJson;
    return PingMode::binanceList;
}

QString KlinePingService::pingModeName(PingMode mode)
{
    switch (mode) {
    case PingMode::binanceList: return QStringLiteral("_PingMode.binanceList");
    case PingMode::bitgetText: return QStringLiteral("_PingMode.bitgetText");
    case PingMode::okxText: return QStringLiteral("_PingMode.okxText");
    case PingMode::bybitJson: return QStringLiteral("_PingMode.bybitJson");
    }
    return {};
}

// Builds the key of the kline socket that carries the ping. " okx " with "Spot" gives "OKX_kline",
// and "Binance" with "Futures" gives "binance_futures_kline_usdt". An exchange outside the four
// has no key, and sendPing() then shows no latency.
std::optional<QString> KlinePingService::resolveKlineWsKey(const QString& exchange, const QString& marketMode)
{
    const QString e = exchange.trimmed().toLower();
    const bool futures = marketMode == QLatin1String("Futures");
    QString prefix;
    if (e == QLatin1String("binance"))
        prefix = QStringLiteral("binance");
    else if (e == QLatin1String("bybit"))
        prefix = QStringLiteral("ByBit");
    else if (e == QLatin1String("okx"))
        prefix = QStringLiteral("OKX");
    else if (e == QLatin1String("bitget"))
        prefix = QStringLiteral("Bitget");
    else
        return std::nullopt;
    return prefix + (futures ? QStringLiteral("_futures_kline_usdt") : QStringLiteral("_kline"));
}

// The two text modes carry no id, so matchPong() can only recognise their answer by its text. The
// other two send the id and compare it on return.
Json KlinePingService::buildPingPayload(PingMode mode, const QString& id)
{
    switch (mode) {
    case PingMode::binanceList: return Json{{"id", id.toStdString()}, {"method", "LIST_SUBSCRIPTIONS"}};
    case PingMode::bybitJson: return Json{{"op", "ping"}, {"req_id", id.toStdString()}};
    case PingMode::bitgetText:
    case PingMode::okxText: return Json("ping");
    }
    return Json("ping");
}

std::optional<Json> KlinePingService::decodeToMap(const QByteArray& data, bool isText)
{
    std::optional<Json> parsed;
    if (isText) {
        parsed = parseJson(data);
    } else {
        if (auto inflated = gunzipCapped(data, kMaxInflatedBytes))
            parsed = parseJson(*inflated);
        // This second try runs when the bytes do not unpack and also when they unpack to something
        // other than a JSON object.
        if (!parsed || !parsed->is_object()) {
            // Strict UTF-8 without decompression.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = decoder(data);
            // The conversion to QString above is what runs the decoder, so hasError() has to be
            // read after it. Bytes that are not valid UTF-8 are given up rather than parsed with
            // replacement characters.
            parsed = decoder.hasError() ? std::nullopt : parseJson(text.toUtf8());
        }
    }
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

bool KlinePingService::matchPong(PingMode mode, const QString& pendingId, const QByteArray& data, bool isText)
{
    // Binary frames skip this quick scan because their bytes may be compressed and would not show
    // the word.
    if (isText && !mayHold(data, mode == PingMode::binanceList ? "\"id\"" : "pong"))
        return false;
    switch (mode) {
    case PingMode::bitgetText:
    case PingMode::okxText:
        // Market data that merely mentions the word is no answer.
        return isText && QString::fromUtf8(data).trimmed().compare(QLatin1String("pong"), Qt::CaseInsensitive) == 0;
    case PingMode::binanceList: {
        const auto map = decodeToMap(data, isText);
        // An object without an id, as a market event may be, is no answer, and an id of another
        // request is none either.
        return map && JsonRead::has(*map, "id") && JsonRead::str(*map, "id") == pendingId;
    }
    case PingMode::bybitJson: {
        const auto map = decodeToMap(data, isText);
        if (!map)
            return false;
        // Either field may carry the word: an answer with op "ping" and ret_msg "pong" counts.
        const bool pong = JsonRead::str(*map, "op").toLower() == QLatin1String("pong")
            || JsonRead::str(*map, "ret_msg").toLower() == QLatin1String("pong");
        if (!pong)
            return false;
        // An answer without req_id is accepted as it stands. One that has it must name the pending
        // ping, so a late answer to an earlier ping is not timed against the current one.
        return !JsonRead::has(*map, "req_id") || JsonRead::str(*map, "req_id") == pendingId;
    }
    }
    return false;
}

QCoro::Task<void> KlinePingService::init()
{
    // Connecting only while the list is empty keeps a repeated init() from running reset() twice
    // for each change. The timer is restarted either way.
    if (m_watchers.isEmpty()) {
        if (auto* c = tryFind<ConfigService>()) {
            m_watchers.append(QObject::connect(c->defaultDataSource().notifier(), &RxNotifier::changed, this, [this] { reset(); }));
            m_watchers.append(QObject::connect(c->marketMode().notifier(), &RxNotifier::changed, this, [this] { reset(); }));
        }
    }
    startTimer();
    co_return;
}

void KlinePingService::onClose()
{
    m_timeout.cancel();
    m_periodic.cancel();
    for (const auto& c : m_watchers)
        QObject::disconnect(c);
    // Emptying the list lets a later init() connect the watchers again.
    m_watchers.clear();
    disposeStream();
}

void KlinePingService::startTimer()
{
    m_periodic.cancel();
    // The first reading does not wait for the first interval of 3000 ms to pass.
    sendPing();
    m_periodic = Clock::periodic(kIntervalMs, this, [this] { sendPing(); });
}

void KlinePingService::reset()
{
    latencyMs.set(std::nullopt);
    // This has to come before startTimer(), because sendPing() returns early while an id is
    // pending and the new exchange would wait for a later tick.
    clearPending();
    disposeStream();
    startTimer();
}

void KlinePingService::clearPending()
{
    m_timeout.cancel();
    m_pendingId.reset();
    // Tells a running HTX probe that it has been overtaken. The id could not do that, since each
    // HTX probe uses the same one.
    ++m_pendingSeq;
}

// Cuts this service's connections and forgets the stream without deleting it. With the key empty,
// the next ensureStreamSubscribed() connects afresh.
void KlinePingService::disposeStream()
{
    for (const auto& c : m_streamConnections)
        QObject::disconnect(c);
    m_streamConnections.clear();
    m_stream = nullptr;
    m_streamKey.clear();
    m_streamMarketMode.clear();
}

bool KlinePingService::ensureStreamSubscribed(const QString& key, const QString& marketMode)
{
    auto* ws = tryFind<WebSocketService>();
    WebSocketMessageStream* stream = ws ? ws->stream(key) : nullptr;
    if (!stream) {
        disposeStream();
        return false;
    }
    // Without this shortcut each ping would drop its connections and make them again.
    if (m_stream == stream && m_streamKey == key && m_streamMarketMode == marketMode)
        return true;
    disposeStream();
    m_stream = stream;
    m_streamKey = key;
    m_streamMarketMode = marketMode;
    m_streamConnections.append(QObject::connect(stream, &WebSocketMessageStream::received, this,
                                                [this](const QByteArray& d, bool text) { handleWsMessage(d, text); }));
    // Failure and end are treated alike. The next sendPing() asks for the stream again, so no
    // retry is started here.
    auto lost = [this] {
        latencyMs.set(std::nullopt);
        clearPending();
        disposeStream();
    };
    m_streamConnections.append(QObject::connect(stream, &WebSocketMessageStream::failed, this, lost));
    m_streamConnections.append(QObject::connect(stream, &WebSocketMessageStream::ended, this, lost));
    return true;
}

void KlinePingService::sendPing()
{
    const QString exchange = activeExchange();
    if (exchange == QLatin1String("HTX")) {
        sendHtxHttpPing();
        return;
    }
    // An unanswered ping outlives a tick: sent at 0 ms, it makes the tick at 3000 ms return here,
    // times out at 5000 ms, and the tick at 6000 ms sends the next one.
    if (m_pendingId)
        return;
    const QString mode = activeMarketMode();
    const std::optional<QString> key = resolveKlineWsKey(exchange, mode);
    if (!key) {
        latencyMs.set(std::nullopt);
        return;
    }
    if (!ensureStreamSubscribed(*key, mode)) {
        latencyMs.set(std::nullopt);
        return;
    }
    // find() can be used here because ensureStreamSubscribed() returns true only after tryFind()
    // has found the service.
    auto& ws = find<WebSocketService>();
    if (!ws.isConnected(*key)) {
        latencyMs.set(std::nullopt);
        return;
    }
    // The socket's own id sequence: a subscribe answer never passes for the ping's.
    const QString id = ws.nextRequestId(*key);
    ++m_nextPingId;
    // Kept with the ping so that its answer is judged by the exchange it was sent to.
    m_pendingMode = resolvePingMode(exchange);
    m_pendingId = id;
    m_pendingStartedMs = Clock::instance().nowMs();
    m_timeout = Clock::singleShot(kTimeoutMs, this, [this, id] {
        // The id check keeps a timeout from clearing any ping but its own.
        if (m_pendingId == id) {
            latencyMs.set(std::nullopt);
            clearPending();
        }
    });
    const Json payload = buildPingPayload(m_pendingMode, id);
    // The values are passed as parameters because a coroutine copies those into its frame, while
    // captures would vanish with the temporary lambda at the end of this statement. The task is
    // not awaited, so sendPing() returns while the send may still be running.
    [](KlinePingService* self, QString k, Json p, QString pingId) -> QCoro::Task<void> {
        try {
            co_await find<WebSocketService>().send(k, p);
        } catch (...) {
            // After a reset or a timeout the id is another one or none, and a late send error then
            // changes nothing.
            if (self->m_pendingId == pingId) {
                self->latencyMs.set(std::nullopt);
                self->clearPending();
            }
        }
    }(this, *key, payload, id);
}

void KlinePingService::handleWsMessage(const QByteArray& data, bool isText)
{
    // An answer that arrives after the timeout ends here, so it cannot turn into a reading.
    if (!m_pendingId)
        return;
    if (!matchPong(m_pendingMode, *m_pendingId, data, isText))
        return;
    latencyMs.set(Clock::instance().nowMs() - m_pendingStartedMs);
    clearPending();
}

QCoro::Task<void> KlinePingService::sendHtxHttpPing()
{
    if (m_pendingId)
        co_return;
    // This fixed marker fills the same slot as a socket ping's id, so a tick during the call
    // starts no second probe.
    m_pendingId = QStringLiteral("htx-http");
    const quint64 seq = m_pendingSeq;
    const qint64 started = Clock::instance().nowMs();
    // Stays empty on an exception or an unsuccessful status, and the footer then shows no latency
    // instead of the previous one.
    std::optional<qint64> measured;
    try {
        const QString url = TradePlatform::getPlatformValue(QStringLiteral("spot_http"), QStringLiteral("HTX"))
            + QStringLiteral("/v1/common/timestamp");
        const HttpServiceResponse r = co_await HttpService::to().get(url);
        // Only an answer from the exchange measures the route to it.
        if (r.isSuccess())
            measured = Clock::instance().nowMs() - started;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[KlinePingService][htx-http][error]" << QString::fromUtf8(e.what());
    }
    // A reset while the call ran made this probe stale: the new ping owns the state now.
    if (seq != m_pendingSeq)
        co_return;
    latencyMs.set(measured);
    clearPending();
}

} // namespace morvi
