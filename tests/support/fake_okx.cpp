/*
 * Imitates the OKX exchange for tests: public market data, signed account endpoints and the
 * private WebSocket channels. start() brings up the market server, adds the REST routes to it and
 * then opens a second server for the sockets. Signed REST calls pass through checkSigned() and
 * socket logins through answerLogin(); both check against m_accounts and the same shifted clock.
 * After a login the connection remembers its API key and channels, which decide where
 * pushPrivate() sends a frame. Faults for a REST path are queued through rest, and those for
 * logins in m_loginFaults.
 */
#include "support/fake_okx.h"
#include "support/fake_market_insight_routes.h"
#include "support/fake_private_sockets.h"
#include "support/fake_venue_support.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <boost/json.hpp>

#include "global/clock.h"

namespace morvi::test {

namespace bj = boost::json;

namespace {

// Applies in both directions and to both kinds of signature: a difference of exactly 30,000 ms is
// accepted and 30,001 is refused.
constexpr qint64 kTimestampWindowMs = 30'000;

// Mind the order: this helper takes the key first, while Qt's hash() takes the message first. The
// 32-byte digest becomes 44 Base64 characters.
QByteArray hmacBase64(const QByteArray& key, const QByteArray& data)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256).toBase64();
}

// The error-code form of parse() is used so that malformed or empty input gives nullopt and not an
// exception, as the text may come straight from a client's frame.
std::optional<bj::value> parseJson(const QByteArray& b)
{
    boost::system::error_code ec;
    bj::value v = bj::parse(bj::string_view(b.constData(), std::size_t(b.size())), ec);
    if (ec)
        return std::nullopt;
    return v;
}

// Reads a field as text whether the client sent "id":"7" or "id":7. A missing field and other
// types, such as booleans and fractions, give an empty string, so callers can't tell these apart.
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

// The lookup is case-sensitive because "1m" is a minute and "1M" a month, taken as 30 days. An
// unknown bar gives 0, which candles() must catch before it divides by the step.
qint64 barMs(const QString& bar)
{
    static const std::map<QString, qint64> bars{
        {"1m", 60'000},          {"3m", 180'000},         {"5m", 300'000},        {"15m", 900'000},
        {"30m", 1'800'000},      {"1H", 3'600'000},       {"2H", 7'200'000},      {"4H", 14'400'000},
        {"6H", 21'600'000},      {"12H", 43'200'000},     {"1D", 86'400'000},     {"3D", 259'200'000},
        {"1W", 604'800'000},     {"1M", 2'592'000'000LL},
    };
    auto it = bars.find(bar);
    return it == bars.end() ? 0 : it->second;
}

// The instrument's hash fixes a base between 100 and 50,099, and the minute adds 0 to 48 in steps
// of 0.5, repeating after 97 minutes. Minute 100 has the remainder 3 and so adds 1.5.
double priceAt(const QString& instId, qint64 t)
{
    const double base = 100.0 + double(qHash(instId) % 50000);
    return base + double((t / 60'000) % 97) * 0.5;
}

// Eight fixed decimals ensure that there is a point, so trailing zeros can be cut without harming
// whole numbers: 100.5 gives "100.5" and 100 gives "100", not "1".
QString num(double v)
{
    return QString::number(v, 'f', 8).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

QString instIdOf(const QString& symbol, bool swap)
{
    return FakeFrames::venueSymbol(FakeVenue::OKX, symbol, swap);
}

FakeHttpServer::Reply authError(const char* code, const char* msg)
{
    return FakeHttpServer::Reply::json(okxEnvelope(QString::fromLatin1(code), QString::fromLatin1(msg)), 401);
}

} // namespace

// The data text is parsed and written again, so it must be one complete JSON value. Empty or
// malformed text becomes an empty array, which is how the error answers get their "data":[].
QByteArray okxEnvelope(const QString& code, const QString& msg, const QByteArray& dataJson)
{
    bj::object o;
    o["code"] = code.toStdString();
    o["msg"] = msg.toStdString();
    auto parsed = parseJson(dataJson);
    o["data"] = parsed ? *parsed : bj::array();
    return QByteArray::fromStdString(bj::serialize(o));
}

// rest comes from the market's HTTP server, so the account routes share host and port with the
// market data, and market must be constructed first.
FakeOkx::FakeOkx(QObject* parent)
    : QObject(parent)
    , rest(market.http())
{
}

// Open connections are cut before the listener closes, while the members their handlers use still
// exist.
FakeOkx::~FakeOkx()
{
    dropPrivateSockets();
    if (m_ws)
        m_ws->close();
}

// Returns false before adding a route if the market server can't start. The socket server listens
// on port 0, so the system picks a free port and wsUrl() is useful only after a successful start.
bool FakeOkx::start(const QHostAddress& address)
{
    if (!market.start(address))
        return false;
    installRoutes();
    // Passing serverTimeMs() and not the plain clock makes the history rows follow the server
    // offset as well.
    installMarketInsightRoutes(rest, FakeVenue::OKX, [this] { return serverTimeMs(); });
    installOrderRoutes();
    m_ws = acceptPrivateSockets(this, QStringLiteral("fake-okx"), m_connections,
                                [this](const std::shared_ptr<Connection>& c, const QByteArray& frame) {
                                    onSocketFrame(c, frame);
                                });
    return m_ws->listen(address, 0);
}

QString FakeOkx::wsUrl() const
{
    return privateSocketsUrl(m_ws);
}

QByteArray FakeOkx::endpointsJson() const
{
    bj::object b;
    // The market's own addresses are copied first, so the private entries set afterwards win where
    // a key occurs in both.
    for (const auto& [key, url] : market.endpointOverrides())
        b[key.toStdString()] = url.toStdString();
    // The private and business addresses lead to the same socket server and differ in their path,
    // which is logged with the frames and can be asked for in framesReceivedOn().
    b["spot_user_ws"] = (wsUrl() + QStringLiteral("/ws/v5/private")).toStdString();
    b["futures_user_ws"] = (wsUrl() + QStringLiteral("/ws/v5/private")).toStdString();
    b["user_business_ws"] = (wsUrl() + QStringLiteral("/ws/v5/business")).toStdString();
    b["futures_order_ws"] = (wsUrl() + QStringLiteral("/ws/v5/private")).toStdString();
    b["spot_order_ws"] = (wsUrl() + QStringLiteral("/ws/v5/private")).toStdString();
    bj::object root;
    root["OKX"] = std::move(b);
    return QByteArray::fromStdString(bj::serialize(root));
}

bool FakeOkx::installEndpoints(const QString& path) const
{
    return installEndpointsFile(path, endpointsJson());
}

// Looks the size up in the instrument list that the fake publishes, so positions use the same
// contract value a client reads. An unknown instrument gives 0, and with it a zero profit and
// margin. The list must be a valid JSON array, as parse() and as_array() throw otherwise.
double FakeOkx::contractValue(const QString& instId) const
{
    const auto list = boost::json::parse(std::string_view(swapInstruments.constData(), std::size_t(swapInstruments.size())));
    for (const auto& e : list.as_array())
        if (const auto* o = e.if_object(); o && o->contains("instId") && o->at("instId").as_string() == instId.toStdString())
            return QString::fromStdString(std::string(o->at("ctVal").as_string())).toDouble();
    return 0;
}

FakeOkx::Account* FakeOkx::account(const QString& apiKey)
{
    auto it = m_accounts.find(apiKey);
    return it == m_accounts.end() ? nullptr : &it->second;
}

// The offset lets a test move the exchange's clock away from the client's. At more than 30
// seconds, requests stamped with the local clock are refused.
qint64 FakeOkx::serverTimeMs() const
{
    return Clock::instance().epochMs() + m_serverOffsetMs;
}

// The exchange code and the HTTP status are independent, so an OKX error can also be delivered
// with status 200. failWithStatus() sends a raw body without the envelope, as a proxy in between
// might.
void FakeOkx::failWithCode(const QString& path, const QString& code, const QString& msg, int httpStatus)
{
    rest.enqueue(path, Reply::json(okxEnvelope(code, msg), httpStatus));
}

void FakeOkx::failWithStatus(const QString& path, int httpStatus, const QByteArray& body)
{
    rest.enqueue(path, Reply::withStatus(httpStatus, body));
}

void FakeOkx::goSilent(const QString& path)
{
    rest.enqueue(path, Reply::withFault(FakeHttpServer::Fault::silent));
}

// Returns the refusal to send, or nullopt if the request may go on. The checks run from the key
// over passphrase, content type and timestamp to the signature, so a request with several mistakes
// gets the code of the first. After nullopt the key is known to be in m_accounts, and handlers
// rely on this when they call at().
std::optional<FakeHttpServer::Reply> FakeOkx::checkSigned(const Request& r, QString* apiKey) const
{
    *apiKey = QString::fromUtf8(r.header("OK-ACCESS-KEY"));
    auto it = m_accounts.find(*apiKey);
    if (apiKey->isEmpty())
        return authError("50103", "Request header \"OK-ACCESS-KEY\" cannot be empty.");
    if (it == m_accounts.end())
        return authError("50111", "Invalid OK-ACCESS-KEY.");
    const QByteArray passphrase = r.header("OK-ACCESS-PASSPHRASE");
    if (passphrase.isEmpty())
        return authError("50104", "Request header \"OK-ACCESS-PASSPHRASE\" cannot be empty.");
    if (QString::fromUtf8(passphrase) != it->second.passphrase)
        return authError("50105", "Request header \"OK-ACCESS-PASSPHRASE\" incorrect.");
    if (r.header("Content-Type") != "application/json")
        return Reply::json(okxEnvelope(QStringLiteral("50014"), QStringLiteral("Content-Type must be application/json")), 400);
    const QByteArray ts = r.header("OK-ACCESS-TIMESTAMP");
    // Qt also reads ISO times without milliseconds or with a zone offset, so the pattern demands
    // the exact form ending in "Z". The isValid() test then catches well-formed nonsense such as
    // month 13.
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)"));
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(ts), Qt::ISODateWithMs);
    if (!form.match(QString::fromLatin1(ts)).hasMatch() || !t.isValid())
        return authError("50107", "Invalid OK-ACCESS-TIMESTAMP.");
    if (std::abs(t.toMSecsSinceEpoch() - serverTimeMs()) > kTimestampWindowMs)
        return authError("50102", "Timestamp request expired.");
    // The prehash uses the path with the query exactly as it arrived, or the body exactly as it arrived.
    QByteArray requestPath = r.path.toUtf8();
    const QString query = r.query.query(QUrl::FullyEncoded);
    if (r.method == "GET" && !query.isEmpty())
        requestPath += '?' + query.toUtf8();
    // A GET is signed over timestamp, "GET" and a path such as
    // /api/v5/account/positions?instType=SWAP, with nothing for the body. Other methods add the
    // body bytes, so a body serialised again after signing would no longer match.
    const QByteArray body = r.method == "GET" ? QByteArray() : r.body;
    const QByteArray expected = hmacBase64(it->second.secret.toUtf8(), ts + r.method + requestPath + body);
    if (r.header("OK-ACCESS-SIGN") != expected)
        return authError("50113", "Invalid Sign");
    return std::nullopt;
}

FakeHttpServer::Reply FakeOkx::candles(const Request& r) const
{
    const QString instId = r.query.queryItemValue(QStringLiteral("instId"));
    const qint64 step = barMs(r.query.queryItemValue(QStringLiteral("bar")));
    // Must come before the time arithmetic, since an unknown bar has a step of 0 and would be
    // divided by.
    if (instId.isEmpty() || step == 0)
        return Reply::json(okxEnvelope(QStringLiteral("51000"), QStringLiteral("Parameter bar error")));
    bool ok = false;
    const int limit = r.query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
    if (!ok || limit < 1)
        return Reply::json(okxEnvelope(QStringLiteral("51000"), QStringLiteral("Parameter limit error")));
    // A larger limit is cut to 300 without an error, so a client that wants more has to page with
    // "after".
    const int rowsWanted = std::min(limit, 300);
    const qint64 now = serverTimeMs();
    // "after": rows older than it; "before": rows newer than it. Newest first, as OKX sends them.
    qint64 last = now - now % step;
    // Subtracting 1 first makes the bound exclusive. With a step of 60,000 and after = 600,000,
    // 599,999 rounds down to 540,000, so the bar at 600,000 isn't sent twice while paging back.
    if (const qint64 after = r.query.queryItemValue(QStringLiteral("after")).toLongLong(&ok); ok)
        last = std::min(last, (after - 1) - (after - 1) % step);
    // Both ends count, hence the minus 1: three rows of 60,000 ending at 540,000 begin at 420,000.
    qint64 first = last - step * (rowsWanted - 1);
    // Rounds up to the first bar later than "before": 480,000 gives 540,000 and 479,999 gives
    // 480,000. The outer modulo keeps a value already on a boundary from moving a full step
    // further. If first passes last, the loop doesn't run and the data is an empty array.
    if (const qint64 before = r.query.queryItemValue(QStringLiteral("before")).toLongLong(&ok); ok)
        first = std::max(first, before + 1 + (step - (before + 1) % step) % step);
    // The price callback is optional. Without it, or when it gives nothing above 0, the made-up
    // price from priceAt() is used.
    const double ref = referencePrice ? referencePrice(instId) : 0.0;
    QStringList rows;
    for (qint64 t = last; t >= first; t -= step) {
        const double o = ref > 0 ? swayedOpen(ref, t, step, now) : priceAt(instId, t);
        // High, low and close are fixed ratios of the open: 1.002, 0.998 and 1.001. The close
        // therefore stays between low and high. The volume cycles from 10 to 14 with the bar's
        // number.
        rows << QStringLiteral(R"(["%1","%2","%3","%4","%5","%6","%7","%8","1"])")
                    .arg(t)
                    .arg(num(o), num(o * 1.002), num(o * 0.998), num(o * 1.001))
                    .arg(num(10.0 + double(t / step % 5)), num(o * 10), num(o * 10));
    }
    return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), '[' + rows.join(u',').toUtf8() + ']'));
}

FakeHttpServer::Reply FakeOkx::books(const Request& r) const
{
    const QString instId = r.query.queryItemValue(QStringLiteral("instId"));
    if (instId.isEmpty())
        return Reply::json(okxEnvelope(QStringLiteral("51000"), QStringLiteral("Parameter instId error")));
    // For a mid of 100 the asks are 102 and 101 and the bids 98 and 99, so the best price is
    // second on both sides.
    const double mid = referencePrice && referencePrice(instId) > 0 ? referencePrice(instId) : priceAt(instId, serverTimeMs());
    // Levels deliberately out of order: the client sorts.
    const QByteArray data = QStringLiteral(R"([{"asks":[["%1","3","0","2"],["%2","0.25","0","1"]],"bids":[["%3","1.5","0","3"],["%4","2","0","1"]],"ts":"%5"}])")
                                .arg(num(mid + 2), num(mid + 1), num(mid - 2), num(mid - 1))
                                .arg(serverTimeMs())
                                .toUtf8();
    return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), data));
}

FakeHttpServer::Reply FakeOkx::tickers(const Request& r) const
{
    const QString type = r.query.queryItemValue(QStringLiteral("instType"));
    const bool swap = type == u"SWAP";
    if (!swap && type != u"SPOT")
        return Reply::json(okxEnvelope(QStringLiteral("51000"), QStringLiteral("Parameter instType error")));
    QStringList rows;
    // A ticker with volume 5 and quote volume 500 goes out as vol24h 500 and volCcy24h 5 for a
    // swap, but as 5 and 500 for spot. Reading one as the other is off by a factor of 100.
    for (const FakeTicker& t : swap ? swapTickers : spotTickers) {
        const QString id = instIdOf(t.symbol, swap);
        // Swap volumes: vol24h in contracts, volCcy24h in the base coin; spot: base and quote.
        rows << QStringLiteral(R"({"instType":"%1","instId":"%2","last":"%3","open24h":"%4","high24h":"%5","low24h":"%6","vol24h":"%7","volCcy24h":"%8","ts":"%9"})")
                    .arg(type, id, num(t.last), num(t.open), num(t.high), num(t.low))
                    .arg(num(swap ? t.volume * 100 : t.volume), num(swap ? t.volume : t.quoteVolume))
                    .arg(serverTimeMs());
    }
    return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), '[' + rows.join(u',').toUtf8() + ']'));
}

// Account handlers call checkSigned() before they look at any parameter, so a badly signed request
// gets the signature error even if its parameters are wrong too.
void FakeOkx::installRoutes()
{
    rest.route(QStringLiteral("/api/v5/public/time"), [this](const Request&) {
        return Reply::json(okxEnvelope(QStringLiteral("0"), QString(),
                                       QStringLiteral(R"([{"ts":"%1"}])").arg(serverTimeMs()).toUtf8()));
    });
    rest.route(QStringLiteral("/api/v5/market/history-candles"), [this](const Request& r) { return candles(r); });
    rest.route(QStringLiteral("/api/v5/market/books"), [this](const Request& r) { return books(r); });
    rest.route(QStringLiteral("/api/v5/market/tickers"), [this](const Request& r) { return tickers(r); });
    rest.route(QStringLiteral("/api/v5/account/balance"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        // The stored details are spliced in after arg() has run, so percent signs in them are left
        // alone. They must be valid JSON: the envelope parses the whole text and would otherwise
        // send empty data.
        return Reply::json(okxEnvelope(QStringLiteral("0"), QString(),
                                       QStringLiteral(R"([{"totalEq":"0","uTime":"%1","details":)")
                                               .arg(serverTimeMs())
                                               .toUtf8()
                                           + m_accounts.at(key).details + "}]"));
    });
    rest.route(QStringLiteral("/api/v5/account/max-avail-size"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), '[' + m_accounts.at(key).maxAvail + ']'));
    });
    rest.route(QStringLiteral("/api/v5/account/positions"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        if (r.query.queryItemValue(QStringLiteral("instType")) != u"SWAP")
            return Reply::json(okxEnvelope(QStringLiteral("51000"), QStringLiteral("Parameter instType error")));
        const Account& a = m_accounts.at(key);
        // There are two sources: the positions text a test has set, or net positions kept from
        // fills, from which the rows below are calculated.
        if (!a.positionsFromFills)
            return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), a.positions));
        QStringList rows;
        for (const auto& [instId, held] : a.netPositions) {
            // A position that has been closed stays in the map with a size of 0 and is left out of
            // the answer.
            if (held.first == 0)
                continue;
            // Without a price callback the mark equals the average entry price, so the unrealised
            // profit is 0.
            const double mark = referencePrice ? referencePrice(instId) : held.second;
            // Turns signed contracts into base coin, negative for a short. For -3 contracts of
            // 0.01, entered at 50,000 and marked at 49,000, base is -0.03, the profit -0.03 *
            // -1000 = 30 and the margin 0.03 * 49,000 / 10 = 147.
            const double base = held.first * contractValue(instId);
            rows << QStringLiteral(R"({"instType":"SWAP","instId":"%1","posSide":"net","pos":"%2","avgPx":"%3","markPx":"%4",)"
                                   R"("upl":"%5","lever":"10","mgnMode":"cross","imr":"%6","ccy":"USDT","cTime":"%7","uTime":"%7"})")
                        .arg(instId, QString::number(held.first, 'g', 12), QString::number(held.second, 'g', 12),
                             QString::number(mark, 'g', 12), QString::number(base * (mark - held.second), 'g', 12),
                             QString::number(std::abs(base) * mark / 10, 'g', 12))
                        .arg(serverTimeMs());
        }
        return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), '[' + rows.join(u',').toUtf8() + ']'));
    });
    rest.route(QStringLiteral("/api/v5/account/positions-history"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        if (r.query.queryItemValue(QStringLiteral("limit")).toInt() > 100)
            return Reply::json(okxEnvelope(QStringLiteral("51000"), QStringLiteral("Parameter limit error")));
        return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), m_accounts.at(key).positionsHistory));
    });
    // Shares the signature and parameter checks between the order lists; the records function
    // supplies the JSON. The route keeps its own copy of that function, since this helper is gone
    // once installRoutes() returns.
    auto list = [this](const QString& path, std::function<QByteArray(const Account&, const Request&)> records) {
        rest.route(path, [this, records](const Request& r) {
            QString key;
            if (auto bad = checkSigned(r, &key))
                return *bad;
            const QString instType = r.query.queryItemValue(QStringLiteral("instType"));
            if ((instType != u"SWAP" && instType != u"SPOT") || r.query.queryItemValue(QStringLiteral("limit")).toInt() > 100)
                return Reply::json(okxEnvelope(QStringLiteral("51000"), QStringLiteral("Parameter error")));
            const QByteArray data = records(m_accounts.at(key), r);
            // A null array means a missing parameter, whereas "[]" means no records. Account
            // fields returned through this helper therefore need "[]" when there is nothing to
            // list.
            if (data.isNull())
                return Reply::json(okxEnvelope(QStringLiteral("51000"), QStringLiteral("Parameter ordType error")));
            return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), data));
        });
    };
    // Not registered through the helper above because it is looser: any non-empty instType passes
    // and the limit isn't checked.
    rest.route(QStringLiteral("/api/v5/trade/fills-history"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        if (r.query.queryItemValue(QStringLiteral("instType")).isEmpty())
            return Reply::json(okxEnvelope(QStringLiteral("51000"), QStringLiteral("Parameter instType error")));
        return Reply::json(okxEnvelope(QStringLiteral("0"), QString(), m_accounts.at(key).fills));
    });
    list(QStringLiteral("/api/v5/trade/orders-pending"), [](const Account& a, const Request&) { return a.ordersPending; });
    list(QStringLiteral("/api/v5/trade/orders-history"), [](const Account& a, const Request&) { return a.ordersHistory; });
    list(QStringLiteral("/api/v5/trade/orders-algo-pending"), [](const Account& a, const Request& r) {
        const QString kind = r.query.queryItemValue(QStringLiteral("ordType"));
        if (kind.isEmpty())
            return QByteArray();
        // A kind the test hasn't filled is a valid question with an empty answer, unlike the
        // missing kind above.
        auto it = a.algoPending.find(kind);
        return it == a.algoPending.end() ? QByteArray("[]") : it->second;
    });
    list(QStringLiteral("/api/v5/trade/orders-algo-history"), [](const Account& a, const Request& r) {
        // Full decoding turns an escaped comma, %2C, back into a plain one, so the value can match
        // a key written as ordinary text.
        const QString kind = r.query.queryItemValue(QStringLiteral("ordType"), QUrl::FullyDecoded);
        const QString state = r.query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        if (kind.isEmpty() || state.isEmpty())
            return QByteArray();
        // Records are stored under kind and state joined by a bar, for example
        // "conditional|effective", and both parts must match exactly.
        auto it = a.algoHistory.find(kind + u'|' + state);
        return it == a.algoHistory.end() ? QByteArray("[]") : it->second;
    });
    rest.route(QStringLiteral("/api/v5/asset/withdrawal"), [this](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key))
            return *bad;
        // No withdrawal is carried out in either case. The code tells a client whether the key has
        // the permission: 50120 means it doesn't, and 58350 means the request got past that point.
        if (!m_accounts.at(key).canWithdraw)
            return Reply::json(okxEnvelope(QStringLiteral("50120"), QStringLiteral("API key doesn't have permission to withdraw")));
        return Reply::json(okxEnvelope(QStringLiteral("58350"), QStringLiteral("Insufficient balance.")));
    });
}

// Private and business sockets ---------------------------------------------------------------------

void FakeOkx::dropPrivateSockets()
{
    // Works on a copy of the list, because abort() can run a disconnect handler at once, and
    // removing a connection from the list being walked would break the loop.
    const auto list = m_connections;
    for (const auto& c : list)
        c->socket->abort();
}

// Reads the log shared by the connections, so frames from sockets that have since closed are
// included, in order of arrival.
QList<QByteArray> FakeOkx::framesReceivedOn(const QString& path) const
{
    QList<QByteArray> out;
    for (const auto& [p, frame] : m_privateLog)
        if (p == path)
            out += frame;
    return out;
}

// For an unknown key the details are an empty array, so the frame is still valid JSON.
QByteArray FakeOkx::accountFrame(const QString& apiKey) const
{
    auto it = m_accounts.find(apiKey);
    const QByteArray details = it == m_accounts.end() ? QByteArray("[]") : it->second.details;
    return QStringLiteral(R"({"arg":{"channel":"account","uid":"77"},"data":[{"uTime":"%1","totalEq":"0","details":)")
               .arg(serverTimeMs())
               .toUtf8()
        + details + "}]}";
}

void FakeOkx::pushPrivate(const QString& apiKey, const QString& channel, const QByteArray& dataJson)
{
    const QByteArray frame = QStringLiteral(R"({"arg":{"channel":"%1","uid":"77"},"data":)").arg(channel).toUtf8()
        + dataJson + '}';
    // Reaches connections logged in with this key that have subscribed to this channel. Others get
    // nothing, and the frame isn't kept for them, so a test has to wait for the subscription
    // before it pushes.
    for (const auto& c : m_connections)
        if (c->apiKey == apiKey && c->channels.count(channel))
            c->socket->sendTextMessage(QString::fromUtf8(frame));
}

void FakeOkx::answerLogin(const std::shared_ptr<Connection>& c, const QByteArray& argJson)
{
    // Counted before any check, so refused and unanswered attempts are included.
    ++m_logins;
    auto error = [&](const char* code, const char* msg) {
        c->socket->sendTextMessage(
            QStringLiteral(R"({"event":"error","code":"%1","msg":"%2","connId":"fake"})").arg(code, msg));
    };
    // A queued fault uses up one login attempt and applies whatever the frame holds, so a correct
    // login can be refused once and succeed on the next try. The two refusals share a code, but
    // the second has an empty message, so a client can't depend on the text.
    if (!m_loginFaults.empty()) {
        const LoginFault f = m_loginFaults.front();
        m_loginFaults.pop_front();
        switch (f) {
        case LoginFault::refuse: error("60009", "Login failed."); return;
        case LoginFault::refuseCodeOnly: error("60009", ""); return;
        case LoginFault::silent: return;
        }
    }
    const auto v = parseJson(argJson);
    if (!v || !v->is_object()) {
        error("60012", "Invalid request");
        return;
    }
    const bj::object& a = v->get_object();
    const QString key = str(a, "apiKey");
    auto it = m_accounts.find(key);
    if (it == m_accounts.end()) {
        error("60005", "Invalid apiKey");
        return;
    }
    if (str(a, "passphrase") != it->second.passphrase) {
        error("60024", "Wrong passphrase");
        return;
    }
    const QString ts = str(a, "timestamp");
    bool ok = false;
    const qint64 seconds = ts.toLongLong(&ok);
    // The socket login sends its time in whole seconds, unlike the ISO text of the REST header,
    // hence the factor of 1000 before the comparison in milliseconds.
    if (!ok || std::abs(seconds * 1000 - serverTimeMs()) > kTimestampWindowMs) {
        error("60006", "Timestamp request expired");
        return;
    }
    // The signed text is the timestamp exactly as sent, followed by a fixed method and path, so a
    // number reformatted after signing would fail here.
    if (hmacBase64(it->second.secret.toUtf8(), ts.toUtf8() + "GET/users/self/verify") != str(a, "sign").toUtf8()) {
        error("60007", "Invalid sign");
        return;
    }
    // Set only after the checks have passed. This key is what marks the connection as logged in
    // for subscriptions and pushes.
    c->apiKey = key;
    c->socket->sendTextMessage(QStringLiteral(R"({"event":"login","code":"0","msg":"","connId":"fake"})"));
}

void FakeOkx::onSocketFrame(const std::shared_ptr<Connection>& c, const QByteArray& data)
{
    // Logged before the frame is interpreted, so pings and malformed frames show up in the log as
    // well.
    c->received.append(data);
    m_privateLog.append({c->path, data});
    emit privateFrame(c->path, data);
    // The heartbeat is bare text and not JSON, so it must be answered before parsing, which would
    // reject it as an invalid request.
    if (data == "ping") {
        c->socket->sendTextMessage(QStringLiteral("pong"));
        return;
    }
    const auto v = parseJson(data);
    if (!v || !v->is_object()) {
        c->socket->sendTextMessage(QStringLiteral(R"({"event":"error","code":"60012","msg":"Invalid request","connId":"fake"})"));
        return;
    }
    const bj::object& o = v->get_object();
    const QString op = str(o, "op");
    // Points into the parsed value v above and is valid as long as that lives. It stays null if
    // "args" is missing or isn't an array.
    const bj::array* args = nullptr;
    if (auto a = o.find("args"); a != o.end() && a->value().is_array())
        args = &a->value().get_array();
    if (op == u"login") {
        // Without arguments an empty text is passed on; it fails to parse in answerLogin() and
        // gets the invalid-request error.
        answerLogin(c, args && !args->empty() ? QByteArray::fromStdString(bj::serialize(args->front())) : QByteArray());
        return;
    }
    if (op == u"order" || op == u"order-algo" || op == u"cancel-order" || op == u"amend-order" || op == u"amend-algos") {
        // expTime stands beside "op" in the frame, not inside the arguments. An order without it
        // adds an empty string, so the list has one item per order frame and the positions line
        // up.
        if (op == u"order")
            orderExpTimes << str(o, "expTime");
        // Just the first argument is handed on, so a frame counts as a single order however many
        // it lists.
        onTradeOp(c, op, str(o, "id"),
                  args && !args->empty() ? QByteArray::fromStdString(bj::serialize(args->front())) : QByteArray());
        return;
    }
    if (op == u"subscribe" && args) {
        // One error refuses the whole request and no channel is recorded, so the client has to
        // subscribe again after logging in.
        if (c->apiKey.isEmpty()) {
            c->socket->sendTextMessage(QStringLiteral(R"({"event":"error","code":"60011","msg":"Please log in","connId":"fake"})"));
            return;
        }
        for (const bj::value& a : *args) {
            if (!a.is_object())
                continue;
            const QString ch = str(a.get_object(), "channel");
            // Only the channel name is kept; filters such as an instrument type are echoed in the
            // confirmation but don't narrow what pushPrivate() sends.
            c->channels.insert(ch);
            c->socket->sendTextMessage(QStringLiteral(R"({"event":"subscribe","arg":%1,"connId":"fake"})")
                                           .arg(QString::fromStdString(bj::serialize(a))));
            // The account channel sends the current balances at once.
            if (ch == u"account")
                c->socket->sendTextMessage(QString::fromUtf8(accountFrame(c->apiKey)));
        }
    }
}

} // namespace morvi::test
