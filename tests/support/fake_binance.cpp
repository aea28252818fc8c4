/*
 * Plays the Binance spot and futures REST API, market streams and private WebSocket API for client
 * tests. The addresses it reports depend on ports that exist once start() has run. Signed REST
 * queries and signed socket frames are checked against the same accounts and server time, and both
 * take balances from the account record. A timer drives tick(), which pushes updates for
 * subscribed topics and advances the order-book ids that the REST snapshot reports, so stream and
 * snapshot line up. Scripted failures wait in the HTTP server's reply queue, ahead of the
 * handlers.
 */
#include "support/fake_binance.h"
#include "support/fake_market_insight_routes.h"

#include <algorithm>
#include <cmath>

#include <QMessageAuthenticationCode>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <boost/json.hpp>

#include "global/clock.h"
#include "support/fake_private_sockets.h"
#include "support/fake_venue_support.h"

namespace morvi::test {

namespace {
// The update id of the first order-book snapshot.
constexpr qint64 kDepthBaseUpdateId = 1027024;
} // namespace

namespace bj = boost::json;

namespace {

// Built with the JSON serializer, so quotes or backslashes in msg come out escaped.
QByteArray errorBody(int code, const QString& msg)
{
    bj::object o;
    o["code"] = code;
    o["msg"] = msg.toStdString();
    return QByteArray::fromStdString(bj::serialize(o));
}

FakeHttpServer::Reply errorReply(int code, const QString& msg, int status = 400)
{
    return FakeHttpServer::Reply::json(errorBody(code, msg), status);
}

// Reads a field leniently: strings as they are, integers as decimal text (7 gives "7"). A missing
// key, null, boolean, fraction or nested value gives an empty string, which callers can't tell
// from an empty field.
QString str(const bj::object& o, const char* key)
{
    auto it = o.find(key);
    if (it == o.end())
        return {};
    if (it->value().is_string())
        return QString::fromStdString(std::string(it->value().get_string()));
    if (it->value().is_int64())
        return QString::number(it->value().get_int64());
    return {};
}

// Splits the text into a count and a one-letter unit: "15m" gives 15 * 60,000 = 900,000. Case
// matters, as "1m" is a minute and "1M" a flat 30 days, not a calendar month. Empty text or an
// unknown unit falls back to one minute.
qint64 intervalMs(const QString& interval)
{
    const qint64 n = interval.left(interval.size() - 1).toLongLong();
    switch (interval.isEmpty() ? u' ' : interval.back().unicode()) {
    case 's': return n * 1'000;
    case 'm': return n * 60'000;
    case 'h': return n * 3'600'000;
    case 'd': return n * 86'400'000;
    case 'w': return n * 7 * 86'400'000;
    case 'M': return n * 30 * 86'400'000LL;
    default: return 60'000;
    }
}

} // namespace

FakeBinance::FakeBinance(QObject* parent)
    : QObject(parent)
    , rest(market.http())
{
    connect(&m_ticker, &QTimer::timeout, this, &FakeBinance::tick);
}

// The ticker stops first so that no tick runs during teardown. m_ws is null if start() never got
// as far as the private sockets.
FakeBinance::~FakeBinance()
{
    m_ticker.stop();
    dropPrivateSockets();
    if (m_ws)
        m_ws->close();
}

// The market server comes first because the REST routes and the address overrides belong to it. If
// it can't start, no routes are installed and no private socket server is made.
bool FakeBinance::start(const QHostAddress& address)
{
    if (!market.start(address))
        return false;
    installRoutes();
    installMarketInsightRoutes(rest, FakeVenue::Binance, [this] { return serverTimeMs(); });
    m_ws = acceptPrivateSockets(this, QStringLiteral("fake-binance"), m_connections,
                                [this](const std::shared_ptr<Connection>& c, const QByteArray& frame) {
                                    onSocketFrame(c, frame);
                                });
    // Port 0 lets the system pick a free port, so several fakes can run side by side; wsUrl()
    // reports the one chosen.
    return m_ws->listen(address, 0);
}

QString FakeBinance::wsUrl() const
{
    return privateSocketsUrl(m_ws);
}

// Takes the market server's overrides first, then adds the private socket addresses, which replace
// an override of the same name. Call it after start(), when both servers have their ports.
QByteArray FakeBinance::endpointsJson() const
{
    bj::object b;
    for (const auto& [key, url] : market.endpointOverrides())
        b[key.toStdString()] = url.toStdString();
    auto set = [&b](const char* k, const QString& v) { b[k] = v.toStdString(); };
    set("spot_user_ws", wsUrl() + QStringLiteral("/ws-api/v3"));
    set("futures_ws_api", wsUrl() + QStringLiteral("/ws-fapi/v1"));
    set("futures_user_stream_ws", wsUrl());
    set("spot_user_stream_ws", wsUrl());
    set("spot_order_ws", wsUrl() + QStringLiteral("/ws-api/v3"));
    set("futures_order_ws", wsUrl() + QStringLiteral("/ws-fapi/v1"));
    bj::object root;
    root["Binance"] = std::move(b);
    return QByteArray::fromStdString(bj::serialize(root));
}

bool FakeBinance::installEndpoints(const QString& path) const
{
    return installEndpointsFile(path, endpointsJson());
}

// Gives a pointer to the stored account, so a change made through it shows in the next reply. Null
// for an unknown key.
FakeBinance::Account* FakeBinance::account(const QString& apiKey)
{
    auto it = m_accounts.find(apiKey);
    return it == m_accounts.end() ? nullptr : &it->second;
}

// Follows the global clock, so a manual clock moves the server too. The offset sets the two apart:
// at +6000, a request stamped with the plain clock looks 6 s old and fails the default 5000 ms
// window; at -6000 it looks 6 s ahead and is refused as well.
qint64 FakeBinance::serverTimeMs() const
{
    return Clock::instance().epochMs() + m_serverOffsetMs;
}

// The queued reply is sent in place of the route's handler, so signature and parameter checks
// don't run for that request.
void FakeBinance::failWithCode(const QString& path, int code, const QString& msg, int httpStatus)
{
    rest.enqueue(path, errorReply(code, msg, httpStatus));
}

void FakeBinance::failWithStatus(const QString& path, int httpStatus, const QByteArray& body)
{
    rest.enqueue(path, Reply::withStatus(httpStatus, body));
}

// Status 200 with an HTML body: the client can't spot this failure from the status and has to
// notice it when parsing.
void FakeBinance::answerNonJson(const QString& path)
{
    Reply r = Reply::withStatus(200, "<html>maintenance</html>");
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    rest.enqueue(path, r);
}

void FakeBinance::answerEmpty(const QString& path)
{
    rest.enqueue(path, Reply::withStatus(200));
}

void FakeBinance::goSilent(const QString& path)
{
    rest.enqueue(path, Reply::withFault(FakeHttpServer::Fault::silent));
}

void FakeBinance::dropAfterRead(const QString& path)
{
    rest.enqueue(path, Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer));
}

QStringList FakeBinance::liveListenKeys() const
{
    QStringList out;
    // A key whose expiry equals the present time counts as dead, matching the test in listenKey().
    for (const auto& [k, expiry] : m_listenKeys)
        if (expiry > serverTimeMs())
            out << k;
    return out;
}

// Leaves m_listenKeyOwner untouched, which is why the keep-alive lookup also checks that a key is
// still in m_listenKeys.
void FakeBinance::expireListenKeys()
{
    m_listenKeys.clear();
}

QStringList FakeBinance::privatePaths() const
{
    QStringList out;
    for (const auto& c : m_connections)
        out << c->path;
    return out;
}

// Reads the log shared by all private sockets, so frames from connections that have since closed
// are still found.
QList<QByteArray> FakeBinance::framesReceivedOn(const QString& path) const
{
    return framesOnPath(m_privateLog, path);
}

void FakeBinance::dropPrivateSockets()
{
    abortPrivateSockets(m_connections);
}

// One entry per connection, so two sockets on one path give two entries. Sorting makes the result
// independent of connection order.
QStringList FakeBinance::marketPaths() const
{
    QStringList out;
    for (const auto& [id, c] : market.connections())
        out << c.path;
    out.sort();
    return out;
}

QStringList FakeBinance::subscribedStreams() const
{
    QStringList out;
    for (const QString& t : market.activeTopics())
        out << t;
    out.sort();
    return out;
}

// The interval runs in real time on a QTimer and needs an event loop, while the pushed times come
// from serverTimeMs(). Under a manual clock that stands still, ticks go on but stay in the same
// candle.
void FakeBinance::startTicking(int ms)
{
    m_ticker.start(ms);
}

void FakeBinance::tick()
{
    ++m_tickCount;
    const qint64 now = serverTimeMs();
    for (const auto& [id, c] : market.connections()) {
        const bool futures = c.path.startsWith(QLatin1String("/market"));
        for (const QString& topic : c.topics) {
            // Splits "btcusdt@kline_1m" into BTCUSDT and kline_1m. Topics with no symbol before
            // the "@" are skipped, and kinds other than the three below push nothing here.
            const int at = int(topic.indexOf(u'@'));
            if (at <= 0)
                continue;
            const QString symbol = topic.left(at).toUpper();
            const QString kind = topic.mid(at + 1);
            if (kind.startsWith(QLatin1String("kline_"))) {
                const QString interval = kind.mid(6);
                const qint64 step = intervalMs(interval);
                FakeCandle candle;
                // Rounds down to the bar's opening: with a 60,000 step, 600,500 becomes 600,000.
                // The open price is taken at that time, so it stays put while the bar forms, and
                // the tick count nudges the close by 0 to 0.6 even if the clock stands still.
                candle.openTime = now - now % step;
                candle.open = madeUpPrice(symbol, candle.openTime);
                candle.close = madeUpPrice(symbol, now) + double(m_tickCount % 7) * 0.1;
                candle.high = std::max(candle.open, candle.close) + 1;
                candle.low = std::min(candle.open, candle.close) - 1;
                candle.volume = 12.5;
                market.pushKline(symbol, interval, candle, futures);
            } else if (kind == QLatin1String("aggTrade")) {
                market.pushTrades(symbol, {FakeTrade{m_tickCount, now, madeUpPrice(symbol, now), 0.5, false}}, futures);
            } else if (kind.startsWith(QLatin1String("depth"))) {
                // One update per tick that continues the REST snapshot's id sequence.
                qint64& seq = m_depthSeq[(futures ? QStringLiteral("F:") : QStringLiteral("S:")) + symbol];
                // A new map entry starts at 0, which stands for "no update yet". The first pushed
                // update is therefore 1027025, directly after the 1027024 of a snapshot taken
                // before any tick.
                if (seq == 0)
                    seq = kDepthBaseUpdateId;
                ++seq;
                const double mid = madeUpPrice(symbol, now);
                FakeDepth d;
                // Rounds to cents: 43000.456 becomes 43000.46. The sizes vary with the tick count,
                // so successive updates differ even at an unchanged price.
                d.bids = {{std::round((mid - 1) * 100) / 100, 1 + double(m_tickCount % 5)},
                          {std::round((mid - 3) * 100) / 100, 0.5}};
                d.asks = {{std::round((mid + 1) * 100) / 100, 2 + double(m_tickCount % 3)},
                          {std::round((mid + 3) * 100) / 100, 0.75}};
                d.firstUpdateId = seq;
                d.lastUpdateId = seq;
                market.pushDepth(symbol, d, futures);
            }
        }
    }
    // Built on each tick whatever the topics are, and pushed once for spot and once for futures.
    QList<FakeTicker> tickers;
    for (const char* sym : {"BTCUSDT", "ETHUSDT", "SOLUSDT", "XRPUSDT"}) {
        const double p = madeUpPrice(QString::fromLatin1(sym), now);
        tickers.append(FakeTicker{QString::fromLatin1(sym), p, p * 0.99, p * 1.02, p * 0.97, 1000, p * 1000});
    }
    market.pushTickers(tickers, false);
    market.pushTickers(tickers, true);
}

// Handles account queries on the two trading sockets itself and passes other methods there to
// onOrderWsFrame(). Frames on other paths, such as the user streams, are recorded but get no
// answer.
void FakeBinance::onSocketFrame(const std::shared_ptr<Connection>& c, const QByteArray& data)
{
    // Recorded before parsing, so malformed frames are logged too. One log belongs to the
    // connection, the other outlasts it.
    c->received.append(data);
    m_privateLog.append({c->path, data});
    const auto v = parseJsonBytes(data);
    if (!v || !v->is_object())
        return;
    const bj::object& o = v->get_object();
    const QString method = str(o, "method");
    const auto idIt = o.find("id");
    // Echoed in the reply so the client can pair it with its request; a frame without an id gets
    // null.
    const bj::value id = idIt == o.end() ? bj::value() : idIt->value();
    auto send = [c](const bj::object& reply) {
        c->socket->sendTextMessage(QString::fromStdString(bj::serialize(reply)));
    };
    if (c->path.startsWith(QLatin1String("/ws-api")) || c->path.startsWith(QLatin1String("/ws-fapi"))) {
        // Each trading socket has its own account method: futures "v2/account.balance", spot "account.status".
        const bool futuresSocket = c->path.startsWith(QLatin1String("/ws-fapi"));
        const QString accountMethod = futuresSocket ? QStringLiteral("v2/account.balance") : QStringLiteral("account.status");
        // Without this branch the futures method on a spot socket would go to the order handler
        // instead of being refused as unknown.
        if (method == QLatin1String("v2/account.balance") && !futuresSocket) {
            bj::object reply;
            reply["id"] = id;
            reply["status"] = 400;
            auto e = parseJsonBytes(errorBody(-1000, QStringLiteral("Unknown method.")));
            reply["error"] = e ? *e : bj::value();
            send(reply);
            return;
        }
        if (method != accountMethod) {
            onOrderWsFrame(c, data);
            return;
        }
        // The silent, drop and error modes affect account queries alone, since order frames have
        // already left above.
        if (wsApiMode == WsApiMode::silent)
            return;
        if (wsApiMode == WsApiMode::drop) {
            c->socket->abort();
            return;
        }
        bj::object reply;
        reply["id"] = id;
        QMap<QString, QString> params;
        QString signature;
        if (const auto p = o.find("params"); p != o.end() && p->value().is_object()) {
            // Collects the signed parameters without the signature, which can't cover itself.
            // Values that aren't strings are turned into their JSON text, so the number 5000 signs
            // as 5000. QMap keeps the keys sorted, and checkSignedParams() relies on that order.
            for (const auto& kv : p->value().get_object()) {
                const QString key = QString::fromStdString(std::string(kv.key()));
                const QString value = kv.value().is_string() ? QString::fromStdString(std::string(kv.value().get_string()))
                                                             : QString::fromStdString(bj::serialize(kv.value()));
                if (key == QLatin1String("signature"))
                    signature = value;
                else
                    params[key] = value;
            }
        }
        QString apiKey;
        // apiKey is empty here, so the frame has to carry its own key in params.
        const auto problem = checkSignedParams(params, signature, &apiKey);
        if (wsApiMode == WsApiMode::errorReply || problem) {
            reply["status"] = 400;
            // In error mode even a well-signed request is refused, with -1022; if the check found
            // a real problem, that one is reported instead. The body is parsed back so that it
            // nests as an object, not as a quoted string.
            auto err = parseJsonBytes(
                problem.value_or(errorBody(-1022, QStringLiteral("Signature for this request is not valid."))));
            reply["error"] = err ? *err : bj::value();
            send(reply);
            return;
        }
        reply["status"] = 200;
        // at() can't throw here, because the check above passed and so found this account.
        const Account& a = m_accounts.at(apiKey);
        if (c->path.startsWith(QLatin1String("/ws-fapi"))) {
            // Derives the socket's rows from the same data the REST account route sends:
            // {"asset":"USDT","walletBalance":"100"} becomes {"asset":"USDT","balance":"100"}.
            // Missing fields become "" and "0", entries that aren't objects are dropped, and text
            // that isn't an array gives an empty result.
            auto assets = parseJsonBytes(a.futuresAssets);
            bj::array rows;
            if (assets && assets->is_array())
                for (const auto& e : assets->get_array()) {
                    if (!e.is_object())
                        continue;
                    bj::object row;
                    row["asset"] = e.get_object().contains("asset") ? e.get_object().at("asset") : bj::value("");
                    row["balance"] = e.get_object().contains("walletBalance") ? e.get_object().at("walletBalance")
                                                                              : bj::value("0");
                    rows.push_back(std::move(row));
                }
            reply["result"] = std::move(rows);
        } else {
            auto balances = parseJsonBytes(a.spotBalances);
            bj::object result;
            // Account text that doesn't parse is answered with an empty balance list, not an
            // error.
            result["balances"] = balances ? *balances : bj::array();
            reply["result"] = std::move(result);
        }
        send(reply);
        return;
    }
}

// Checks the key, then the signature, then the time, so a badly signed request reports -1022 even
// when its timestamp is stale too. The caller's apiKey serves as the default when params has none,
// and it is overwritten on success alone.
std::optional<QByteArray> FakeBinance::checkSignedParams(const QMap<QString, QString>& params,
                                                         const QString& signature, QString* apiKey) const
{
    const QString key = params.value(QStringLiteral("apiKey"), *apiKey);
    auto it = m_accounts.find(key);
    if (key.isEmpty() || it == m_accounts.end())
        return errorBody(-2015, QStringLiteral("Invalid API-key, IP, or permissions for action."));
    QStringList parts;
    // Joins the parameters in key order, whatever order the client sent them in: timestamp 1 and
    // apiKey k are signed as "apiKey=k&timestamp=1".
    for (auto p = params.cbegin(); p != params.cend(); ++p)
        parts << p.key() + u'=' + p.value();
    const QByteArray expected = hmacSha256Hex(it->second.secret.toUtf8(), parts.join(u'&').toUtf8());
    if (signature.toLatin1() != expected)
        return errorBody(-1022, QStringLiteral("Signature for this request is not valid."));
    if (auto problem = timestampProblem(params))
        return problem;
    *apiKey = key;
    return std::nullopt;
}

// Accepts times from recvWindow before the server's to 1000 ms after it, both ends included. With
// the server at 1,000,000 and the default 5000, 995,000 and 1,001,000 pass, while 994,999 and
// 1,001,001 are refused. A missing or non-numeric timestamp gives -1102.
std::optional<QByteArray> FakeBinance::timestampProblem(const QMap<QString, QString>& params) const
{
    bool ok = false;
    const qint64 ts = params.value(QStringLiteral("timestamp")).toLongLong(&ok);
    if (!ok)
        return errorBody(-1102, QStringLiteral("Mandatory parameter 'timestamp' was not sent."));
    const qint64 window = params.value(QStringLiteral("recvWindow"), QStringLiteral("5000")).toLongLong();
    const qint64 server = serverTimeMs();
    if (ts > server + 1000)
        return errorBody(-1021, QStringLiteral("Timestamp for this request was 1000ms ahead of the server's time."));
    if (server - ts > window)
        return errorBody(-1021, QStringLiteral("Timestamp for this request is outside of the recvWindow."));
    return std::nullopt;
}

// The REST counterpart of checkSignedParams(): the key comes from a header and is written to
// apiKey even when the request is then refused. Just the query is read, so a POST must carry its
// signed parameters there as well.
std::optional<FakeHttpServer::Reply> FakeBinance::checkSigned(const Request& r, QString* apiKey) const
{
    *apiKey = QString::fromUtf8(r.header("X-MBX-APIKEY"));
    if (!m_accounts.count(*apiKey))
        return errorReply(-2015, QStringLiteral("Invalid API-key, IP, or permissions for action."), 401);
    // The signed text is the query as sent, up to the signature.
    QStringList parts;
    QString signature;
    QMap<QString, QString> params;
    // Unlike on the socket, the order sent is kept and the values stay percent-encoded, since the
    // client signed that exact text. Decoding or sorting before the hash would break valid
    // signatures; the decoded copy in params is for the time check.
    for (const auto& [k, v] : r.query.queryItems(QUrl::FullyEncoded)) {
        if (k == QLatin1String("signature")) {
            signature = v;
            continue;
        }
        parts << k + u'=' + v;
        params[k] = QUrl::fromPercentEncoding(v.toUtf8());
    }
    const QByteArray expected = hmacSha256Hex(m_accounts.at(*apiKey).secret.toUtf8(), parts.join(u'&').toUtf8());
    if (signature.toLatin1() != expected)
        return errorReply(-1022, QStringLiteral("Signature for this request is not valid."));
    if (auto problem = timestampProblem(params))
        return Reply::json(*problem, 400);
    return std::nullopt;
}

// Works out the first and last bar to send, then makes up a row for each. Without startTime the
// page ends at the newest allowed bar and counts back; with it, the page counts forward.
FakeHttpServer::Reply FakeBinance::klines(const Request& r) const
{
    const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
    const QString interval = r.query.queryItemValue(QStringLiteral("interval"));
    if (symbol.isEmpty() || interval.isEmpty())
        return errorReply(-1102, QStringLiteral("Mandatory parameter was not sent."));
    const int limit = r.query.queryItemValue(QStringLiteral("limit")).toInt();
    if (limit < 1 || limit > (r.path.startsWith(QLatin1String("/fapi")) ? 1500 : 1000))
        return errorReply(-1130, QStringLiteral("Invalid data sent for a parameter."));
    // Zero means fail, a positive value counts down, and a negative one never fails. With 2, two
    // requests succeed and later ones get 503. Requests refused above don't use up the count.
    if (klineRequestsBeforeFailure == 0)
        return Reply::json(R"({"code":-1001,"msg":"Service unavailable."})", 503);
    if (klineRequestsBeforeFailure > 0)
        --klineRequestsBeforeFailure;
    const qint64 step = intervalMs(interval);
    const qint64 now = serverTimeMs();
    // The newest bar a page may hold: the one forming now, or the one the end time falls in.
    qint64 upper = now - now % step;
    bool ok = false;
    if (const qint64 end = r.query.queryItemValue(QStringLiteral("endTime")).toLongLong(&ok); ok)
        upper = std::min(upper, end - end % step);
    qint64 last = upper;
    // With a 60,000 step, limit 3 and a last bar at 600,000, the page starts at 480,000 and holds
    // three bars.
    qint64 first = last - step * (limit - 1);
    if (const qint64 start = r.query.queryItemValue(QStringLiteral("startTime")).toLongLong(&ok); ok) {
        // Rounds up to the next bar opening: with a 60,000 step, 480,001 becomes 540,000. The
        // outer % keeps a start already on a boundary, such as 480,000, where it is.
        first = start + (step - start % step) % step;
        last = std::min(upper, first + step * (limit - 1));
    }
    if (const auto span = klineOpenTimes.find(interval); span != klineOpenTimes.end()) {
        // A page asked from before the first bar starts at it, as an exchange answers for a newly listed symbol.
        if (first < span->second.first) {
            first = span->second.first;
            // The end is worked out again so the page still holds up to limit bars after its start
            // has moved. If the end time lies before the first bar, the range is empty and the
            // reply is [].
            last = std::min(upper, first + step * (limit - 1));
        }
        last = std::min(last, span->second.second);
    }
    QStringList rows;
    for (qint64 t = first; t <= last; t += step) {
        // A missing bar leaves a gap and isn't made up for, so the page can hold fewer rows than
        // limit.
        if (klineBarMissing && klineBarMissing(symbol, t))
            continue;
        // A price given by time wins over one given by position, where 0 is the bar now forming:
        // at 600,000 now with a 60,000 step, the bar at 480,000 has position 2. With neither set,
        // the price is made up from symbol and time, as tick() does.
        const double o = klineBasePriceAt ? klineBasePriceAt(symbol, t)
                         : klineBasePrice ? klineBasePrice(symbol, int((now - now % step - t) / step))
                                          : madeUpPrice(symbol, t);
        rows << QStringLiteral("[%1,\"%2\",\"%3\",\"%4\",\"%5\",\"%6\",%7,\"0\",10,\"0\",\"0\",\"0\"]")
                    .arg(t)
                    .arg(o, 0, 'f', 2)
                    .arg(o + 2, 0, 'f', 2)
                    .arg(o - 1, 0, 'f', 2)
                    .arg(o + 0.5, 0, 'f', 2)
                    .arg(10.0 + double(t / step % 5), 0, 'f', 3)
                    .arg(t + step - 1);
    }
    Reply reply = Reply::json((u'[' + rows.join(u',') + u']').toUtf8());
    // Delays just the pages that name an end time, so a request for the latest bars can overtake
    // them.
    if (r.query.hasQueryItem(QStringLiteral("endTime")))
        reply.delayMs = olderKlinesDelayMs;
    return reply;
}

FakeHttpServer::Reply FakeBinance::depth(const Request& r) const
{
    const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
    if (symbol.isEmpty())
        return errorReply(-1102, QStringLiteral("Mandatory parameter 'symbol' was not sent."));
    const double mid = madeUpPrice(symbol, serverTimeMs());
    const auto seq = m_depthSeq.find((r.path.startsWith(QLatin1String("/api/")) ? QStringLiteral("S:") : QStringLiteral("F:"))
                                     + symbol.toUpper());
    // Before the first tick for this book the snapshot carries the base id; afterwards it carries
    // the last id pushed, so the next update is exactly one higher.
    const qint64 lastUpdateId = seq == m_depthSeq.end() ? kDepthBaseUpdateId : seq->second;
    // Levels deliberately out of order: the client sorts.
    return Reply::json(QStringLiteral("{\"lastUpdateId\":%5,\"bids\":[[\"%1\",\"1.5\"],[\"%2\",\"2\"]],"
                                      "\"asks\":[[\"%3\",\"3\"],[\"%4\",\"0.25\"]]}")
                           .arg(mid - 2, 0, 'f', 2)
                           .arg(mid - 1, 0, 'f', 2)
                           .arg(mid + 2, 0, 'f', 2)
                           .arg(mid + 1, 0, 'f', 2)
                           .arg(lastUpdateId)
                           .toUtf8());
}

// Serves both listen-key paths: POST creates a key, PUT extends it, and any other method deletes
// it. The API key has to belong to a known account, but no signature is needed.
FakeHttpServer::Reply FakeBinance::listenKey(const Request& r, bool futures)
{
    const QString apiKey = QString::fromUtf8(r.header("X-MBX-APIKEY"));
    if (!m_accounts.count(apiKey))
        return errorReply(-2015, QStringLiteral("Invalid API-key, IP, or permissions for action."), 401);
    if (r.method == "POST") {
        // The running number makes each POST yield a new key, padded to 60 characters: "lk1x" is
        // followed by 56 Qs.
        const QString key = QStringLiteral("lk%1x").arg(++m_listenKeySeq).leftJustified(60, u'Q');
        m_listenKeys[key] = serverTimeMs() + listenKeyLifetimeMs;
        m_listenKeyOwner[key] = apiKey;
        return Reply::json(QStringLiteral("{\"listenKey\":\"%1\"}").arg(key).toUtf8());
    }
    QString key = r.query.queryItemValue(QStringLiteral("listenKey"));
    if (futures && r.method == "PUT" && key.isEmpty()) {
        // The futures keep-alive extends the API key's stream, with or without the key named.
        for (const auto& [k, owner] : m_listenKeyOwner)
            if (owner == apiKey && m_listenKeys.count(k))
                key = k;
    }
    auto it = m_listenKeys.find(key);
    // Expiry is noticed when a key is used: a late keep-alive removes the key and gets -1125
    // instead of reviving it.
    if (it == m_listenKeys.end() || it->second <= serverTimeMs()) {
        m_listenKeys.erase(key);
        return errorReply(-1125, QStringLiteral("This listenKey does not exist."));
    }
    if (r.method == "PUT") {
        it->second = serverTimeMs() + listenKeyLifetimeMs;
        return Reply::json("{}");
    }
    m_listenKeys.erase(it);
    return Reply::json("{}");
}

void FakeBinance::installRoutes()
{
    auto time = [this](const Request&) {
        return Reply::json(QStringLiteral("{\"serverTime\":%1}").arg(serverTimeMs()).toUtf8());
    };
    rest.route(QStringLiteral("/api/v3/time"), time);
    rest.route(QStringLiteral("/fapi/v1/time"), time);
    for (const char* p : {"/api/v3/klines", "/fapi/v1/klines"})
        rest.route(QString::fromLatin1(p), [this](const Request& r) { return klines(r); });
    // The /dapi path shares the futures book's ids, as depth() treats everything outside /api/ as
    // futures.
    for (const char* p : {"/api/v3/depth", "/fapi/v1/depth", "/dapi/v1/depth"})
        rest.route(QString::fromLatin1(p), [this](const Request& r) { return depth(r); });
    rest.route(QStringLiteral("/api/v3/ticker/24hr"), [this](const Request&) {
        const double p = madeUpPrice(QStringLiteral("BTCUSDT"), serverTimeMs());
        return Reply::json(QStringLiteral("[{\"symbol\":\"BTCUSDT\",\"lastPrice\":\"%1\",\"priceChangePercent\":\"1.2\","
                                          "\"highPrice\":\"%2\",\"lowPrice\":\"%3\",\"volume\":\"100\",\"quoteVolume\":\"%4\"},"
                                          "{\"symbol\":\"ETHBTC\",\"lastPrice\":\"0.05\",\"priceChangePercent\":\"-0.4\","
                                          "\"highPrice\":\"0.06\",\"lowPrice\":\"0.04\",\"volume\":\"50\",\"quoteVolume\":\"2.5\"}]")
                               .arg(p)
                               .arg(p + 10)
                               .arg(p - 10)
                               .arg(p * 100)
                               .toUtf8());
    });
    // Fixed rows with awkward cases: a dated contract, a pair quoted in BTC, a lower-case symbol
    // padded with spaces, and rows that lack several fields.
    rest.route(QStringLiteral("/fapi/v1/ticker/24hr"), [](const Request&) {
        return Reply::json(R"([{"symbol":"BTCUSDT","lastPrice":"43000.5","priceChangePercent":"2.0","highPrice":"44000","lowPrice":"42000","volume":"10","quoteVolume":"430005"},)"
                           R"({"symbol":"BTCUSDT_250627","lastPrice":"43100","priceChangePercent":"2.1"},)"
                           R"({"symbol":"ETHBTC","lastPrice":"0.05"},)"
                           R"({"symbol":" ethusdc ","lastPrice":"2300","priceChangePercent":"-1.0"}])");
    });
    // The account's text is pasted in as raw JSON, so spotBalances must itself be a valid array
    // for the reply to parse. As on the other signed routes, checkSigned() must pass first, since
    // it sets the key that at() looks up.
    rest.route(QStringLiteral("/api/v3/account"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        return Reply::json("{\"canTrade\":true,\"balances\":" + m_accounts.at(key).spotBalances + "}");
    });
    rest.route(QStringLiteral("/fapi/v2/account"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        return Reply::json("{\"totalWalletBalance\":\"0\",\"assets\":" + m_accounts.at(key).futuresAssets + "}");
    });
    rest.route(QStringLiteral("/sapi/v1/account/apiRestrictions"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        // The account's restrictions text is the entire reply body, so a test controls each
        // permission flag through it.
        return Reply::json(m_accounts.at(key).restrictions);
    });
    rest.route(QStringLiteral("/fapi/v1/leverage"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        if (r.method != "POST")
            return errorReply(-1000, QStringLiteral("method"));
        const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
        const int leverage = r.query.queryItemValue(QStringLiteral("leverage")).toInt();
        ++leverageSets;
        // Leverage is remembered per API key and symbol, so accounts don't affect each other.
        // Positions already open are updated in the loop below to match the new setting.
        m_leverage[key + u'|' + symbol] = leverage;
        for (auto& p : m_positions)
            if (p.apiKey == key && p.symbol == symbol)
                p.leverage = leverage;
        return Reply::json(QStringLiteral("{\"leverage\":%1,\"maxNotionalValue\":\"1000000\",\"symbol\":\"%2\"}")
                               .arg(r.query.queryItemValue(QStringLiteral("leverage")),
                                    r.query.queryItemValue(QStringLiteral("symbol")))
                               .toUtf8());
    });
    rest.route(QStringLiteral("/fapi/v1/listenKey"), [this](const Request& r) { return listenKey(r, true); });
    rest.route(QStringLiteral("/api/v3/userDataStream"), [this](const Request& r) { return listenKey(r, false); });
    installOrderRoutes();
    installDerivativeRoutes();
}

} // namespace morvi::test
