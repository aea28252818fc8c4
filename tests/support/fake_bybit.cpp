/*
 * Answers Bybit-style v5 REST calls and private websocket frames on a local address, so client
 * code can be run against scripted or computed replies. REST requests go through routes set up in
 * start(): market data is generated from the clock and the symbol, while account routes first pass
 * checkSigned. Socket frames go through onSocketFrame, which logs them and hands them on for
 * login, trading or subscription. Both sides share the accounts map and the shifted server clock,
 * and a connection counts as logged in once its apiKey is set. Call start() before wsUrl() or
 * endpointsJson(), because the socket port is chosen there.
 */
#include "support/fake_bybit.h"
#include "support/fake_market_insight_routes.h"

#include <algorithm>

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <boost/json.hpp>

#include "global/clock.h"
#include "support/fake_private_sockets.h"
#include "support/fake_venue_support.h"

namespace morvi::test {

namespace bj = boost::json;

namespace {

// Numbers are accepted as well as strings, so a client may send a login expiry as 1700000000000 or
// "1700000000000" and both give the same text. Other kinds, such as booleans, doubles and null,
// become an empty string, which callers treat like a missing field.
QString str(const bj::value& v)
{
    if (v.is_string())
        return QString::fromStdString(std::string(v.get_string()));
    if (v.is_int64())
        return QString::number(v.get_int64());
    return {};
}

QString str(const bj::object& o, const char* key)
{
    auto it = o.find(key);
    return it == o.end() ? QString() : str(it->value());
}

// Codes that are not letters are minutes, so "240" gives 240 * 60,000 = 14,400,000 ms. A month is
// a flat 30 days. Zero marks an unknown or non-positive code, and klines must reject it before
// dividing by the step.
qint64 intervalMs(const QString& code)
{
    if (code == u"D")
        return 86'400'000;
    if (code == u"3D")
        return 3 * 86'400'000LL;
    if (code == u"W")
        return 7 * 86'400'000LL;
    if (code == u"M")
        return 30 * 86'400'000LL;
    bool ok = false;
    const qint64 minutes = code.toLongLong(&ok);
    return ok && minutes > 0 ? minutes * 60'000 : 0;
}

QString num(double v)
{
    // Eight decimals are always printed, so there is a decimal point to stop the trimming:
    // 43000.50000000 becomes 43000.5 and 100.00000000 becomes 100, with the zeros of the whole
    // part kept.
    return QString::number(v, 'f', 8).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

} // namespace

// The result is parsed and serialized again rather than spliced in as text, so the envelope stays
// valid JSON. Text that does not parse is replaced by an empty object without any error, which is
// worth remembering when a test's account JSON seems to vanish. The time field reads the clock
// directly and does not include the server offset.
QByteArray bybitEnvelope(int retCode, const QString& retMsg, const QByteArray& resultJson)
{
    bj::object o;
    o["retCode"] = retCode;
    o["retMsg"] = retMsg.toStdString();
    auto parsed = parseJsonBytes(resultJson);
    o["result"] = parsed ? *parsed : bj::object();
    o["retExtInfo"] = bj::object();
    o["time"] = Clock::instance().epochMs();
    return QByteArray::fromStdString(bj::serialize(o));
}

// rest is bound to the HTTP server that market owns, so market has to be constructed before it.
FakeBybit::FakeBybit(QObject* parent)
    : QObject(parent)
    , rest(market.http())
{
}

FakeBybit::~FakeBybit()
{
    dropPrivateSockets();
    // m_ws is only created in start(), after the market server is up, so it can still be null
    // here.
    if (m_ws)
        m_ws->close();
}

// Returns false if either server cannot listen. When the market server fails, no routes are
// installed and no socket server is created.
bool FakeBybit::start(const QHostAddress& address)
{
    if (!market.start(address))
        return false;
    installRoutes();
    installMarketInsightRoutes(rest, FakeVenue::ByBit, [this] { return serverTimeMs(); });
    m_ws = acceptPrivateSockets(this, QStringLiteral("fake-bybit"), m_connections,
                                [this](const std::shared_ptr<Connection>& c, const QByteArray& frame) {
                                    onSocketFrame(c, frame);
                                });
    // Port 0 lets the system pick a free port, so several fakes can run side by side; wsUrl()
    // reads the chosen one from m_ws.
    return m_ws->listen(address, 0);
}

QString FakeBybit::wsUrl() const
{
    return privateSocketsUrl(m_ws);
}

// The market's own addresses are copied first and the private ones added to them. Spot and futures
// share one socket server and differ from neither side by path; only /v5/private and /v5/trade are
// told apart.
QByteArray FakeBybit::endpointsJson() const
{
    bj::object b;
    for (const auto& [key, url] : market.endpointOverrides())
        b[key.toStdString()] = url.toStdString();
    b["spot_user_ws"] = (wsUrl() + QStringLiteral("/v5/private")).toStdString();
    b["futures_user_ws"] = (wsUrl() + QStringLiteral("/v5/private")).toStdString();
    b["spot_order_ws"] = (wsUrl() + QStringLiteral("/v5/trade")).toStdString();
    b["futures_order_ws"] = (wsUrl() + QStringLiteral("/v5/trade")).toStdString();
    bj::object root;
    root["ByBit"] = std::move(b);
    return QByteArray::fromStdString(bj::serialize(root));
}

bool FakeBybit::installEndpoints(const QString& path) const
{
    return installEndpointsFile(path, endpointsJson());
}

// Returns null for an unknown key. Otherwise the pointer leads to the stored account itself, so
// changes made through it show in later answers.
FakeBybit::Account* FakeBybit::account(const QString& apiKey)
{
    auto it = m_accounts.find(apiKey);
    return it == m_accounts.end() ? nullptr : &it->second;
}

// Signature windows, login expiry and candle times are all judged by this shifted clock, which
// lets a test simulate a client whose clock disagrees with the exchange.
qint64 FakeBybit::serverTimeMs() const
{
    return Clock::instance().epochMs() + m_serverOffsetMs;
}

// The return code and the HTTP status are independent, so an exchange error can arrive with HTTP
// 200. The reply is queued on the path ahead of the request it is meant for.
void FakeBybit::failWithCode(const QString& path, int retCode, const QString& retMsg, int httpStatus)
{
    rest.enqueue(path, Reply::json(bybitEnvelope(retCode, retMsg), httpStatus));
}

void FakeBybit::failWithStatus(const QString& path, int httpStatus, const QByteArray& body)
{
    rest.enqueue(path, Reply::withStatus(httpStatus, body));
}

void FakeBybit::answerNonJson(const QString& path)
{
    Reply r = Reply::withStatus(200, "<html>maintenance</html>");
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    rest.enqueue(path, r);
}

void FakeBybit::goSilent(const QString& path)
{
    rest.enqueue(path, Reply::withFault(FakeHttpServer::Fault::silent));
}

void FakeBybit::dropAfterRead(const QString& path)
{
    rest.enqueue(path, Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer));
}

// Returns the error reply to send, or nothing when the request passes. The key is written to
// apiKey even on failure, so callers must look at the result first. Checks run from key to headers
// to timestamp to signature, and the first failure decides the code.
std::optional<FakeHttpServer::Reply> FakeBybit::checkSigned(const Request& r, QString* apiKey) const
{
    *apiKey = QString::fromUtf8(r.header("X-BAPI-API-KEY"));
    auto it = m_accounts.find(*apiKey);
    if (apiKey->isEmpty() || it == m_accounts.end())
        return Reply::json(bybitEnvelope(10003, QStringLiteral("API key is invalid.")));
    if (r.header("X-BAPI-SIGN-TYPE") != "2" || r.header("Content-Type") != "application/json")
        return Reply::json(bybitEnvelope(10001, QStringLiteral("params error: sign type or content type")));
    const QByteArray ts = r.header("X-BAPI-TIMESTAMP");
    const QByteArray window = r.header("X-BAPI-RECV-WINDOW");
    bool ok = false;
    const qint64 t = ts.toLongLong(&ok);
    const qint64 recv = window.toLongLong();
    // A recv window that is not a number converts to 0, so it is refused here together with a
    // missing or negative one.
    if (!ok || window.isEmpty() || recv <= 0)
        return Reply::json(bybitEnvelope(10001, QStringLiteral("params error: timestamp or recv_window missing")));
    const qint64 server = serverTimeMs();
    // The lower bound is inclusive and the upper one exclusive. With the server at 1,000,000 and a
    // window of 5,000, timestamps from 995,000 to 1,000,999 pass, and 1,001,000 is refused however
    // large the window is.
    if (t < server - recv || t >= server + 1000)
        return Reply::json(bybitEnvelope(
            10002, QStringLiteral("invalid request, please check your server timestamp or recv_window param. "
                                  "req_timestamp[%1],server_timestamp[%2],recv_window[%3]")
                       .arg(t)
                       .arg(server)
                       .arg(recv)));
    // The signed payload is the query exactly as it arrived, or the body exactly as it arrived.
    QByteArray payload;
    if (r.method == "GET") {
        // The query is rebuilt from its encoded items in their original order. Decoding them would
        // turn %20 into a space, and the signature would no longer match what the client signed.
        QStringList parts;
        for (const auto& [k, v] : r.query.queryItems(QUrl::FullyEncoded))
            parts << k + u'=' + v;
        payload = parts.join(u'&').toUtf8();
    } else {
        payload = r.body;
    }
    // Timestamp and window are used as the raw header text, not as the parsed numbers, because the
    // client signed those exact bytes.
    const QByteArray expected = hmacSha256Hex(it->second.secret.toUtf8(), ts + apiKey->toUtf8() + window + payload);
    // The refusal repeats the string that was signed here, so a failing client can compare it with
    // its own.
    if (r.header("X-BAPI-SIGN") != expected)
        return Reply::json(bybitEnvelope(10004, QStringLiteral("error sign! origin_string[%1]")
                                                    .arg(QString::fromUtf8(ts + apiKey->toUtf8() + window + payload))));
    return std::nullopt;
}

// The reference price is used only when a callback is set and returns a positive value; otherwise
// the price is made up from the symbol and time.
double FakeBybit::candleOpen(const QString& symbol, qint64 t, qint64 step) const
{
    const double ref = referencePrice ? referencePrice(symbol) : 0.0;
    return ref > 0 ? swayedOpen(ref, t, step, serverTimeMs()) : madeUpPrice(symbol, t);
}

// Builds candles on demand from the requested range; nothing is stored. Category, symbol, a known
// interval and a limit from 1 to 1000 are required, and a missing limit reads as 0 and is refused.
FakeHttpServer::Reply FakeBybit::klines(const Request& r) const
{
    const QString category = r.query.queryItemValue(QStringLiteral("category"));
    const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
    const qint64 step = intervalMs(r.query.queryItemValue(QStringLiteral("interval")));
    if (category.isEmpty() || symbol.isEmpty() || step == 0)
        return Reply::json(bybitEnvelope(10001, QStringLiteral("params error")));
    const int limit = r.query.queryItemValue(QStringLiteral("limit")).toInt();
    if (limit < 1 || limit > 1000)
        return Reply::json(bybitEnvelope(10001, QStringLiteral("params error: limit")));
    QStringList rows;
    // A symbol listed here still gets a successful answer, but with an empty list.
    if (!symbolsWithoutCandles.contains(symbol)) {
        const qint64 now = serverTimeMs();
        // Rounds down to the candle that is still open: with a step of 60,000 and now at 150,000,
        // last is 120,000. An end parameter is rounded down the same way and can only move last
        // earlier.
        qint64 last = now - now % step;
        bool ok = false;
        if (const qint64 end = r.query.queryItemValue(QStringLiteral("end")).toLongLong(&ok); ok)
            last = std::min(last, end - end % step);
        // Both ends are included, hence limit - 1: a limit of 3 ending at 120,000 starts at 0 and
        // gives three rows.
        qint64 first = last - step * (limit - 1);
        // start is rounded up, so no candle opens before it: 70,000 becomes 120,000, while 60,000
        // is already aligned and stays because of the outer modulo. It can only shorten the range,
        // and a start beyond last leaves the list empty.
        if (const qint64 start = r.query.queryItemValue(QStringLiteral("start")).toLongLong(&ok); ok)
            first = std::max(first, start + (step - start % step) % step);
        // Newest first, as Bybit sends them.
        for (qint64 t = last; t >= first; t -= step) {
            const double o = candleOpen(symbol, t, step);
            // High, low and close are fixed ratios of the open, so an open of 100 gives 100.2,
            // 99.8 and 100.1, and the low and high always enclose the other two. Volume cycles
            // from 10 to 14 with the candle's index.
            rows << QStringLiteral(R"(["%1","%2","%3","%4","%5","%6","%7"])")
                        .arg(t)
                        .arg(num(o), num(o * 1.002), num(o * 0.998), num(o * 1.001))
                        .arg(num(10.0 + double(t / step % 5)), num(o * 10));
        }
    }
    const QByteArray result = QStringLiteral(R"({"category":"%1","symbol":"%2","list":[%3]})")
                                  .arg(category, symbol, rows.join(u','))
                                  .toUtf8();
    return Reply::json(bybitEnvelope(0, QStringLiteral("OK"), result));
}

FakeHttpServer::Reply FakeBybit::orderbook(const Request& r) const
{
    const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
    if (symbol.isEmpty() || r.query.queryItemValue(QStringLiteral("category")).isEmpty())
        return Reply::json(bybitEnvelope(10001, QStringLiteral("params error")));
    // With a mid of 100 the bids are 98 and 99 and the asks 102 and 101, so the best price on each
    // side comes second.
    const double mid = madeUpPrice(symbol, serverTimeMs());
    // Levels deliberately out of order: the client sorts.
    const QByteArray result = QStringLiteral(R"({"s":"%1","b":[["%2","1.5"],["%3","2"]],"a":[["%4","3"],["%5","0.25"]],"ts":%6,"u":18521288,"seq":7961638724})")
                                  .arg(symbol, num(mid - 2), num(mid - 1), num(mid + 2), num(mid + 1))
                                  .arg(serverTimeMs())
                                  .toUtf8();
    return Reply::json(bybitEnvelope(0, QStringLiteral("OK"), result));
}

// The whole list of the category is returned; a symbol in the query is not looked at. An unknown
// category is an error, whereas a known one without tickers gives an empty list.
FakeHttpServer::Reply FakeBybit::tickers(const Request& r) const
{
    const QString category = r.query.queryItemValue(QStringLiteral("category"));
    const QList<FakeTicker>* list = category == u"spot"      ? &spotTickers
                                    : category == u"linear"  ? &linearTickers
                                    : category == u"inverse" ? &inverseTickers
                                                             : nullptr;
    if (!list)
        return Reply::json(bybitEnvelope(10001, QStringLiteral("params error: category")));
    QStringList rows;
    // The 24 h change is a fraction, not a percentage: from 100 to 105 it is 0.05. An open of zero
    // gives 0 instead of a division by zero. The high fills two fields because %5 appears twice.
    for (const FakeTicker& t : *list)
        rows << QStringLiteral(R"({"symbol":"%1","lastPrice":"%2","prevPrice24h":"%3","price24hPcnt":"%4","highPrice24h":"%5","highPrice":"%5","lowPrice":"%6","volume24h":"%7","turnover24h":"%8"})")
                    .arg(t.symbol, num(t.last), num(t.open), num(t.open > 0 ? (t.last - t.open) / t.open : 0))
                    .arg(num(t.high), num(t.low), num(t.volume), num(t.quoteVolume));
    const QByteArray result =
        QStringLiteral(R"({"category":"%1","list":[%2]})").arg(category, rows.join(u',')).toUtf8();
    return Reply::json(bybitEnvelope(0, QStringLiteral("OK"), result));
}

// Signed routes start with checkSigned and send back its reply if there is one. After it passes,
// the key is known to exist, so m_accounts.at(key) cannot throw.
void FakeBybit::installRoutes()
{
    rest.route(QStringLiteral("/v5/market/time"), [this](const Request&) {
        const qint64 ms = serverTimeMs();
        return Reply::json(bybitEnvelope(0, QStringLiteral("OK"),
                                         QStringLiteral(R"({"timeSecond":"%1","timeNano":"%2"})")
                                             .arg(ms / 1000)
                                             .arg(ms * 1'000'000)
                                             .toUtf8()));
    });
    rest.route(QStringLiteral("/v5/market/kline"), [this](const Request& r) { return klines(r); });
    rest.route(QStringLiteral("/v5/market/orderbook"), [this](const Request& r) { return orderbook(r); });
    rest.route(QStringLiteral("/v5/market/tickers"), [this](const Request& r) { return tickers(r); });
    rest.route(QStringLiteral("/v5/user/query-api"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        return Reply::json(bybitEnvelope(0, QStringLiteral("OK"), m_accounts.at(key).apiInfo));
    });
    rest.route(QStringLiteral("/v5/account/wallet-balance"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        if (r.query.queryItemValue(QStringLiteral("accountType")) != u"UNIFIED")
            return Reply::json(bybitEnvelope(10001, QStringLiteral("accountType only support UNIFIED.")));
        return Reply::json(bybitEnvelope(
            0, QStringLiteral("OK"),
            R"({"list":[{"accountType":"UNIFIED","totalEquity":"0","coin":)" + m_accounts.at(key).coins + "}]}"));
    });
    rest.route(QStringLiteral("/v5/position/set-leverage"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        const auto body = parseJsonBytes(r.body);
        if (r.method != "POST" || !body || !body->is_object())
            return Reply::json(bybitEnvelope(10001, QStringLiteral("params error")));
        const bj::object& o = body->get_object();
        const QString symbol = str(o, "symbol");
        const QString buy = str(o, "buyLeverage");
        // Both sides must carry the same leverage, compared as text. Text that is not a number
        // converts to 0 and is refused with values below 1.
        if (symbol.isEmpty() || buy.isEmpty() || buy != str(o, "sellLeverage") || buy.toDouble() < 1)
            return Reply::json(bybitEnvelope(10001, QStringLiteral("params error: leverage")));
        // A first request finds an empty entry, which never equals the non-empty new value, so it
        // succeeds. Sending "10" a second time for the same key and symbol gets 110043.
        QString& current = m_leverage[key + u'/' + symbol];
        if (current == buy)
            return Reply::json(bybitEnvelope(110043, QStringLiteral("leverage not modified")));
        current = buy;
        return Reply::json(bybitEnvelope(0, QStringLiteral("OK")));
    });
    installAccountRoutes();
}

// Private sockets ---------------------------------------------------------------------------------

void FakeBybit::dropPrivateSockets()
{
    abortPrivateSockets(m_connections);
}

QList<QByteArray> FakeBybit::framesReceivedOn(const QString& path) const
{
    return framesOnPath(m_privateLog, path);
}

// An unknown key gives an empty coin list. The coins are appended after the placeholders are
// filled, so a percent sign in them is not taken for one.
QByteArray FakeBybit::walletMessage(const QString& apiKey) const
{
    auto it = m_accounts.find(apiKey);
    const QByteArray coins = it == m_accounts.end() ? QByteArray("[]") : it->second.coins;
    return QStringLiteral(R"({"id":"w%1","topic":"wallet","creationTime":%1,"data":[{"accountType":"UNIFIED","totalEquity":"0","coin":)")
               .arg(serverTimeMs())
               .toUtf8()
        + coins + "}]}";
}

void FakeBybit::pushPrivate(const QString& apiKey, const QString& topic, const QByteArray& dataJson)
{
    const QByteArray frame = QStringLiteral(R"({"id":"p%1","topic":"%2","creationTime":%1,"data":)")
                                 .arg(serverTimeMs())
                                 .arg(topic)
                                 .toUtf8()
        + dataJson + '}';
    // The key and the topic must both match, so a socket that logged in but did not subscribe gets
    // nothing.
    for (const auto& c : m_connections)
        if (c->apiKey == apiKey && c->topics.count(topic))
            c->socket->sendTextMessage(QString::fromUtf8(frame));
}

// Handles one login attempt. A queued fault is used up first, one per attempt, and replaces the
// real check; after that the number of arguments selects the signature form. Failing the real
// check leaves the connection's apiKey as it was.
void FakeBybit::answerAuth(const std::shared_ptr<Connection>& c, const QStringList& args, const QByteArray& reqId)
{
    auto reply = [&](bool success, const QString& msg) {
        bj::object o;
        o["success"] = success;
        o["ret_msg"] = msg.toStdString();
        o["op"] = "auth";
        o["conn_id"] = "fake-conn";
        if (!reqId.isEmpty())
            o["req_id"] = reqId.toStdString();
        c->socket->sendTextMessage(QString::fromStdString(bj::serialize(o)));
    };
    if (!m_authFaults.empty()) {
        const AuthFault f = m_authFaults.front();
        m_authFaults.pop_front();
        switch (f) {
        case AuthFault::refuse: reply(false, QStringLiteral("error:invalid api key")); return;
        case AuthFault::paramsError: reply(false, QStringLiteral("Params Error")); return;
        case AuthFault::silent: return;
        case AuthFault::repeatAuth:
            // The connection becomes logged in although the answer reports failure, and neither
            // key nor signature is checked. Later subscriptions on it therefore work, as on a
            // session that was already authenticated.
            c->apiKey = args.value(0);
            reply(false, QStringLiteral("Repeat auth"));
            return;
        }
    }
    const QString key = args.value(0);
    auto it = m_accounts.find(key);
    if (it == m_accounts.end()) {
        reply(false, QStringLiteral("error:invalid api key"));
        return;
    }
    const QByteArray secret = it->second.secret.toUtf8();
    bool valid = false;
    if (args.size() == 3) {
        // [key, expires, HMAC("GET/realtime" + expires)]
        const qint64 expires = args[1].toLongLong();
        // The expiry is in milliseconds and must lie strictly after the server time; text that is
        // not a number reads as 0 and counts as expired.
        if (expires <= serverTimeMs()) {
            reply(false, QStringLiteral("error:expires is expired"));
            return;
        }
        valid = hmacSha256Hex(secret, "GET/realtime" + args[1].toUtf8()) == args[2].toUtf8();
    } else if (args.size() == 4) {
        // [key, timestamp, window, HMAC(timestamp + key + window)]
        const qint64 ts = args[1].toLongLong();
        const qint64 window = args[2].toLongLong();
        // The same bounds as for signed REST requests apply: up to the window in the past, and
        // less than one second ahead.
        if (ts < serverTimeMs() - window || ts >= serverTimeMs() + 1000) {
            reply(false, QStringLiteral("error:timestamp outside recv_window"));
            return;
        }
        valid = hmacSha256Hex(secret, args[1].toUtf8() + key.toUtf8() + args[2].toUtf8()) == args[3].toUtf8();
    }
    // Any other number of arguments also ends here, since valid was never set.
    if (!valid) {
        reply(false, QStringLiteral("error:signature verification failed"));
        return;
    }
    // This is what marks the socket as logged in: subscribe tests it and pushPrivate selects
    // sockets by it.
    c->apiKey = key;
    reply(true, QString());
}

void FakeBybit::onSocketFrame(const std::shared_ptr<Connection>& c, const QByteArray& data)
{
    // Frames are recorded before parsing, so tests can also see malformed ones, which get no
    // answer.
    c->received.append(data);
    m_privateLog.append({c->path, data});
    emit privateFrame(c->path, data);
    const auto v = parseJsonBytes(data);
    if (!v || !v->is_object())
        return;
    const bj::object& o = v->get_object();
    const QString op = str(o, "op");
    const QByteArray reqId = str(o, "req_id").toUtf8();
    QStringList args;
    if (auto a = o.find("args"); a != o.end() && a->value().is_array())
        for (const bj::value& e : a->value().get_array())
            args << str(e);
    if (op == u"ping") {
        c->socket->sendTextMessage(QStringLiteral(R"({"success":true,"ret_msg":"pong","conn_id":"fake-conn","op":"ping"})"));
        return;
    }
    if (op == u"auth") {
        answerAuth(c, args, reqId);
        return;
    }
    // Trade operations are passed on as raw bytes, and no login is checked at this point.
    if (op.startsWith(u"order.")) {
        onTradeFrame(c, data);
        return;
    }
    if (op == u"subscribe") {
        if (c->apiKey.isEmpty()) {
            c->socket->sendTextMessage(
                QStringLiteral(R"({"success":false,"ret_msg":"Request not authorized","conn_id":"fake-conn","op":"subscribe"})"));
            return;
        }
        // Topics are stored without checking their names, and subscribing twice to one has no
        // further effect.
        for (const QString& t : args)
            c->topics.insert(t);
        c->socket->sendTextMessage(
            QStringLiteral(R"({"success":true,"ret_msg":"","conn_id":"fake-conn","op":"subscribe"})"));
        // The wallet snapshot follows the subscription's acknowledgement, so the client sees
        // success before the first data.
        if (walletOnSubscribe && args.contains(QStringLiteral("wallet")))
            c->socket->sendTextMessage(QString::fromUtf8(walletMessage(c->apiKey)));
    }
}

} // namespace morvi::test
