/*
 * Simulates the HTX exchange for tests: signed REST calls, private WebSocket feeds and order entry
 * for spot and swaps. A REST request passes the signature check, reaches its handler with the
 * caller's API key, and reads or changes an in-memory ledger; order messages on the trade sockets
 * run the same placing and cancelling code, so both ways in share one state. Spot orders and swap
 * orders sit in separate ledgers but draw ids from one counter. Queued faults let a test refuse,
 * delay or drop an answer before or after the order takes effect. Accounts have to be added before
 * their keys pass a check, and the socket addresses depend on start() having run.
 */
#include "support/fake_htx.h"
#include "support/fake_market_insight_routes.h"
#include "support/fake_private_sockets.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QDateTime>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <boost/json.hpp>

#include "global/clock.h"
#include "support/fake_venue_support.h"

namespace morvi::test {

namespace bj = boost::json;

namespace {

// Allowed clock difference in either direction. The comparison is strict, so a timestamp exactly
// 60000 ms off still passes.
constexpr qint64 kTimestampWindowMs = 60'000;

// Reads a field as text whether it came as a string or an integer, since clients may send ids
// either way. A missing field, null, a fraction or a boolean gives an empty string, so callers
// treat all of those as absent.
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

// A number field given as a number or as text; 0 when it is missing.
double numberIn(const bj::object& o, const char* key)
{
    auto it = o.find(key);
    if (it == o.end())
        return 0.0;
    if (it->value().is_double())
        return it->value().get_double();
    if (it->value().is_int64())
        return double(it->value().get_int64());
    return str(o, key).toDouble();
}

QString num(double v)
{
    // Writes eight decimals and then strips trailing zeros, with the point when nothing follows
    // it: 0.1 becomes 0.10000000 and then 0.1, and 100 becomes 100.00000000 and then 100. The
    // fixed format also keeps exponents out of the JSON.
    return QString::number(v, 'f', 8).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

qint64 periodMs(const QString& period)
{
    // A month counts as 30 days. Unknown names give 0, which candles() has to reject before it
    // uses the step as a divisor.
    static const std::map<QString, qint64> periods{
        {"1min", 60'000},       {"3min", 180'000},       {"5min", 300'000},     {"15min", 900'000},
        {"30min", 1'800'000},   {"60min", 3'600'000},    {"2hour", 7'200'000},  {"4hour", 14'400'000},
        {"6hour", 21'600'000},  {"12hour", 43'200'000},  {"1day", 86'400'000},  {"3day", 259'200'000},
        {"1week", 604'800'000}, {"1mon", 2'592'000'000LL},
    };
    auto it = periods.find(period);
    return it == periods.end() ? 0 : it->second;
}

// The parameters of a raw query as HTX reads them: "+" is a space, then percent-decoding.
QMap<QString, QString> decodeQuery(const QString& raw)
{
    QMap<QString, QString> out;
    for (const QString& pair : raw.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        auto decode = [](QString s) {
            // The plus sign must be replaced before percent-decoding. "a+b%2Bc" then becomes "a
            // b+c"; the other way round, the encoded plus would turn into a space and change a
            // base64 signature.
            s.replace(u'+', u' ');
            return QUrl::fromPercentEncoding(s.toUtf8());
        };
        // Splits at the first equals sign, so padding at the end of a value survives. A name
        // without one maps to an empty string, and a repeated name keeps its last value.
        out[decode(pair.left(eq < 0 ? pair.size() : eq))] = eq < 0 ? QString() : decode(pair.mid(eq + 1));
    }
    return out;
}

QByteArray swapError(int code, const QString& msg)
{
    // The swap form of a refusal: a numeric code and underscore names. The message is placed in
    // the JSON as it stands, so it must not contain quotes or percent markers. The time comes from
    // the clock without the server offset.
    return QStringLiteral(R"({"status":"error","err_code":%1,"err_msg":"%2","ts":%3})")
        .arg(code)
        .arg(msg)
        .arg(Clock::instance().epochMs())
        .toUtf8();
}

QByteArray ok(const QByteArray& dataJson)
{
    // The argument must already be JSON text; a plain order id has to bring its own quotes.
    return R"({"status":"ok","data":)" + dataJson + '}';
}

QString hostOnly(const QByteArray& hostHeader)
{
    const QString h = QString::fromLatin1(hostHeader);
    const qsizetype colon = h.lastIndexOf(u':');
    return colon < 0 ? h : h.left(colon);
}

} // namespace

QByteArray htxError(const QString& errCode, const QString& errMsg)
{
    // The spot form of a refusal: text codes, hyphens in the names and an explicit null for data.
    // Building it through boost::json escapes quotes in the message.
    bj::object o;
    o["status"] = "error";
    o["err-code"] = errCode.toStdString();
    o["err-msg"] = errMsg.toStdString();
    o["data"] = nullptr;
    return QByteArray::fromStdString(bj::serialize(o));
}

QByteArray htxSignatureText(const QByteArray& method, const QString& host, const QString& path,
                            const QMap<QString, QString>& params)
{
    // The text covered by the signature has four lines: method, host, path, and the parameters
    // joined by "&". With AccessKeyId k and Timestamp 2024-01-01T00:00:00 the last line reads
    // AccessKeyId=k&Timestamp=2024-01-01T00%3A00%3A00. REST and socket checks both use it, so a
    // change here moves them together.
    QStringList keys = params.keys();
    // Order is by character code, with capitals before small letters. Client and server must agree
    // on it, because a different order gives a different hash.
    std::sort(keys.begin(), keys.end());
    QByteArrayList pairs;
    for (const QString& k : keys) {
        // Percent-encoding of everything outside the unreserved set; a space as "+".
        auto enc = [](const QString& s) { return QUrl::toPercentEncoding(s).replace("%20", "+"); };
        // Encoded again from decoded values, so the check does not depend on how the client
        // spelled its escapes.
        pairs << enc(k) + '=' + enc(params.value(k));
    }
    return method + '\n' + host.toUtf8() + '\n' + path.toUtf8() + '\n' + pairs.join('&');
}

// rest refers to the HTTP server inside market, so routes and scripted replies added through it
// are served at the address market listens on.
FakeHtx::FakeHtx(QObject* parent)
    : QObject(parent)
    , rest(market.http())
{
}

FakeHtx::~FakeHtx()
{
    // Connections are aborted first, while the members their handlers use still exist.
    dropPrivateSockets();
    if (m_ws)
        m_ws->close();
}

bool FakeHtx::start(const QHostAddress& address)
{
    // If the HTTP side can't listen, no socket server is made and the routes are not installed.
    if (!market.start(address))
        return false;
    installRoutes();
    // Installed after the local routes. Routes are stored by path, so a path registered in both
    // places ends up with the later handler.
    installMarketInsightRoutes(rest, FakeVenue::HTX, [this] { return serverTimeMs(); });
    // The two handlers differ in the flag alone, which tells onSocketFrame() whether a frame came
    // as text or as bytes.
    m_ws = acceptPrivateSockets(this, QStringLiteral("fake-htx"), m_connections,
                                [this](const std::shared_ptr<Connection>& c, const QByteArray& frame) {
                                    onSocketFrame(c, frame, true);
                                },
                                [this](const std::shared_ptr<Connection>& c, const QByteArray& frame) {
                                    onSocketFrame(c, frame, false);
                                });
    // Port 0 lets the system choose, so several instances can run side by side; wsUrl() gives the
    // result.
    return m_ws->listen(address, 0);
}

QString FakeHtx::wsUrl() const
{
    return privateSocketsUrl(m_ws);
}

QByteArray FakeHtx::endpointsJson() const
{
    bj::object b;
    // The market's own overrides go in first and the private addresses after them, so these win if
    // a key occurs twice.
    for (const auto& [key, url] : market.endpointOverrides())
        b[key.toStdString()] = url.toStdString();
    b["spot_user_ws"] = (wsUrl() + QStringLiteral("/ws/v2")).toStdString();
    b["futures_user_ws"] = (wsUrl() + QStringLiteral("/linear-swap-notification")).toStdString();
    // tradeSocketsAt redirects the two order sockets alone, so a test can make order entry
    // unreachable while the user feeds stay connected here.
    const QString trade = tradeSocketsAt.isEmpty() ? wsUrl() : tradeSocketsAt;
    b["spot_order_ws"] = (trade + QStringLiteral("/ws/trade")).toStdString();
    b["futures_order_ws"] = (trade + QStringLiteral("/linear-swap-trade")).toStdString();
    bj::object root;
    root["HTX"] = std::move(b);
    return QByteArray::fromStdString(bj::serialize(root));
}

bool FakeHtx::installEndpoints(const QString& path) const
{
    return installEndpointsFile(path, endpointsJson());
}

void FakeHtx::addAccount(const QString& apiKey, Account account)
{
    // Copied before the account is moved into the map, because the route below still needs it.
    const QString id = account.spotAccountId;
    m_accounts[apiKey] = std::move(account);
    const QString path = QStringLiteral("/v1/account/accounts/") + id + QStringLiteral("/balance");
    // The path contains the account id, so each account gets its own route. Handlers look the
    // account up at request time and so see later edits made through account(). Adding a key again
    // with another spot id leaves the old route in place, where that key is then refused.
    routeSigned(path, [this, id](const Request&, const QString& key) {
        // at() finds the key because routeSigned() calls the handler only after checkSigned() has
        // found the account.
        const Account& a = m_accounts.at(key);
        // Another account's balances are refused, as HTX does.
        if (a.spotAccountId != id)
            return Reply::json(htxError(QStringLiteral("account-frozen-account-inexistent-error"),
                                        QStringLiteral("account for id `") + id + QStringLiteral("` not found")));
        return Reply::json(ok(QStringLiteral(R"({"id":%1,"type":"spot","state":"working","list":)").arg(id).toUtf8()
                              + a.spotBalances + '}'));
    });
}

// Returns the stored account itself, so a test can change balances or scripted lists between
// requests; null for an unknown key.
FakeHtx::Account* FakeHtx::account(const QString& apiKey)
{
    auto it = m_accounts.find(apiKey);
    return it == m_accounts.end() ? nullptr : &it->second;
}

qint64 FakeHtx::serverTimeMs() const
{
    // The offset makes the server's clock differ from the client's. Signature checks, candles and
    // order times all use this value, so a large offset causes expired timestamps until the client
    // adjusts.
    return Clock::instance().epochMs() + m_serverOffsetMs;
}

void FakeHtx::failWithErrCode(const QString& path, const QString& errCode, const QString& errMsg, int httpStatus)
{
    // Queued on the HTTP server, where scripted replies go before routes: it answers one request
    // and skips the signature check and the handler, so no order is placed or changed.
    rest.enqueue(path, Reply::json(htxError(errCode, errMsg), httpStatus));
}

void FakeHtx::failWithStatus(const QString& path, int httpStatus, const QByteArray& body)
{
    // Like failWithErrCode(), but with a raw body, for answers that are not in the exchange's JSON
    // form.
    rest.enqueue(path, Reply::withStatus(httpStatus, body));
}

void FakeHtx::goSilent(const QString& path)
{
    // Uses up one request and leaves the client waiting on an open connection, which exercises its
    // timeout.
    rest.enqueue(path, Reply::withFault(FakeHttpServer::Fault::silent));
}

std::optional<FakeHttpServer::Reply> FakeHtx::checkSigned(const Request& r, QString* apiKey, bool swap) const
{
    // One rule, two error shapes: swap paths get the number, spot paths the text code. Both must
    // be given at each call, since the same check guards both kinds of route.
    auto refuse = [swap](const char* errCode, int swapCode, const QString& msg) {
        return Reply::json(swap ? swapError(swapCode, msg) : htxError(QString::fromLatin1(errCode), msg));
    };
    // Taken fully encoded, so that decodeQuery() does all the decoding. A query decoded beforehand
    // would no longer show whether a plus was sent bare or as %2B.
    QMap<QString, QString> params = decodeQuery(r.query.query(QUrl::FullyEncoded));
    *apiKey = params.value(QStringLiteral("AccessKeyId"));
    if (apiKey->isEmpty())
        return refuse("missing-parameter", 1006, QStringLiteral("AccessKeyId is missing"));
    // The key is checked before the signature, because the secret needed to compute the hash
    // belongs to the account.
    auto it = m_accounts.find(*apiKey);
    if (it == m_accounts.end())
        return refuse("api-signature-not-valid", 1004, QStringLiteral("Signature not valid: Incorrect Access key [Access key错误]"));
    if (params.value(QStringLiteral("SignatureMethod")) != u"HmacSHA256"
        || params.value(QStringLiteral("SignatureVersion")) != u"2")
        return refuse("api-signature-not-valid", 1004, QStringLiteral("Signature not valid: Incorrect signature method or version"));
    const QString ts = params.value(QStringLiteral("Timestamp"));
    // Demands the exact form with no fraction and no zone suffix: 2024-01-01T00:00:00 passes, the
    // same with a Z at the end does not.
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$)"));
    QDateTime t = QDateTime::fromString(ts, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // Relabels the parsed time as UTC without shifting it. Read as local time, it would miss the
    // window by the machine's zone offset.
    t.setTimeSpec(Qt::UTC);
    if (!form.match(ts).hasMatch() || !t.isValid())
        return refuse("invalid-parameter", 1004, QStringLiteral("invalid timestamp"));
    if (std::abs(t.toMSecsSinceEpoch() - serverTimeMs()) > kTimestampWindowMs)
        return refuse("api-signature-not-valid", 1004, QStringLiteral("Signature not valid: Timestamp expired [时间戳过期]"));
    // take() also removes the signature from the map. It can't be part of the text it signs, and
    // the remaining parameters are all included.
    const QString signature = params.take(QStringLiteral("Signature"));
    const QByteArray text = htxSignatureText(r.method, hostOnly(r.header("Host")), r.path, params);
    // HMAC-SHA256 under the account's secret, in base64, compared as text with what the client
    // sent.
    const QByteArray expected =
        QMessageAuthenticationCode::hash(text, it->second.secret.toUtf8(), QCryptographicHash::Sha256).toBase64();
    if (signature.toLatin1() != expected)
        return refuse("api-signature-not-valid", 1004, QStringLiteral("Signature not valid: Verification failure [校验失败]"));
    return std::nullopt;
}

void FakeHtx::routeSigned(const QString& path, std::function<Reply(const Request&, const QString&)> handler, bool swap)
{
    // Wraps a handler so that it runs for correctly signed requests alone and receives the key
    // that signed them. The swap flag chooses the error shape and nothing else. Captures are
    // copies, because the route outlives this call.
    rest.route(path, [this, handler, swap](const Request& r) {
        QString key;
        if (auto bad = checkSigned(r, &key, swap))
            return *bad;
        Reply reply = handler(r, key);
        // The replacement body is applied after the handler, so an order is already in the ledger
        // when the client gets an unreadable answer. Each entry serves one request on that path.
        if (auto it = m_garbled.find(r.path); it != m_garbled.end() && !it->second.empty()) {
            reply = Reply::withStatus(200, it->second.front());
            it->second.pop_front();
        }
        return reply;
    });
}

FakeHttpServer::Reply FakeHtx::candles(const Request& r, bool swap) const
{
    // Swap requests name the market in contract_code, spot requests in symbol; the rest of the
    // method is shared.
    const QString symbol = r.query.queryItemValue(swap ? QStringLiteral("contract_code") : QStringLiteral("symbol"));
    const QString period = r.query.queryItemValue(QStringLiteral("period"));
    const qint64 step = periodMs(period);
    // Refused here because a step of 0 would be a division by zero a few lines below.
    if (symbol.isEmpty() || step == 0)
        return Reply::json(swap ? swapError(1014, QStringLiteral("period is invalid"))
                                : htxError(QStringLiteral("invalid-parameter"), QStringLiteral("invalid period")));
    bool good = false;
    const int size = r.query.queryItemValue(QStringLiteral("size")).toInt(&good);
    if (!good || size < 1 || size > 2000)
        return Reply::json(swap ? swapError(1014, QStringLiteral("size is invalid"))
                                : htxError(QStringLiteral("invalid-parameter"), QStringLiteral("invalid size, valid range: [1, 2000]")));
    const qint64 now = serverTimeMs();
    // Rounds down to the start of the candle still forming. With now at 1000000 ms and a 60000 ms
    // step the remainder is 40000, so last is 960000.
    qint64 last = now - now % step;
    // The bound is in seconds and applies when the parameter parses. With a one-minute step,
    // to=930 becomes 930000 and rounds down to 900000; a bound in the future changes nothing.
    if (const qint64 to = r.query.queryItemValue(QStringLiteral("to")).toLongLong(&good); good)
        last = std::min(last, to * 1000 - (to * 1000) % step);
    // Both ends are included, hence size - 1. Three one-minute candles ending at 960000 begin at
    // 840000 and get the ids 960, 900 and 840.
    qint64 first = last - step * (size - 1);
    // Rounds up, so no candle starts before the bound: from=850 gives 850000, remainder 10000, and
    // so 900000. The outer modulo keeps a bound that is already aligned. A start after the last
    // candle leaves the list empty.
    if (const qint64 from = r.query.queryItemValue(QStringLiteral("from")).toLongLong(&good); good)
        first = std::max(first, from * 1000 + (step - (from * 1000) % step) % step);
    const double ref = referencePrice ? referencePrice(symbol) : 0.0;
    QStringList rows;
    // Newest first, times in seconds.
    for (qint64 t = last; t >= first; t -= step) {
        // With a reference price the candles sway around it; without one the price comes from the
        // symbol and the time. High, low and close are fixed ratios of the open, 1.002, 0.998 and
        // 1.001, so low <= open <= close <= high holds.
        const double o = ref > 0 ? swayedOpen(ref, t, step, now) : madeUpPrice(symbol, t);
        rows << QStringLiteral(R"({"id":%1,"open":%2,"high":%3,"low":%4,"close":%5,"amount":%6,"vol":%7,"count":12})")
                    .arg(t / 1000)
                    .arg(num(o), num(o * 1.002), num(o * 0.998), num(o * 1.001))
                    .arg(num(10.0 + double(t / step % 5)), num(o * 10));
    }
    return Reply::json(QStringLiteral(R"({"ch":"market.%1.kline.%2","status":"ok","ts":%3,"data":[%4]})")
                           .arg(symbol, period)
                           .arg(now)
                           .arg(rows.join(u','))
                           .toUtf8());
}

FakeHttpServer::Reply FakeHtx::depth(const Request& r, bool swap) const
{
    const QString symbol = r.query.queryItemValue(swap ? QStringLiteral("contract_code") : QStringLiteral("symbol"));
    // Step0 is the one depth type served; others are refused, not approximated.
    if (symbol.isEmpty() || r.query.queryItemValue(QStringLiteral("type")) != u"step0")
        return Reply::json(htxError(QStringLiteral("invalid-parameter"), QStringLiteral("invalid symbol or type")));
    // The book is built around one middle price. At 100 the bids are 98 then 99 and the asks 102
    // then 101, so the best level comes last on both sides.
    const double mid = referencePrice && referencePrice(symbol) > 0 ? referencePrice(symbol) : madeUpPrice(symbol, serverTimeMs());
    // Levels deliberately out of order: the client sorts.
    return Reply::json(QStringLiteral(R"({"ch":"market.%1.depth.step0","status":"ok","ts":%2,"tick":{"bids":[[%3,1.5],[%4,2]],"asks":[[%5,3],[%6,0.25]],"version":9,"ts":%2}})")
                           .arg(symbol)
                           .arg(serverTimeMs())
                           .arg(num(mid - 2), num(mid - 1), num(mid + 2), num(mid + 1))
                           .toUtf8());
}

FakeHttpServer::Reply FakeHtx::tickers(bool swap, bool linear) const
{
    QStringList rows;
    // Spot ignores the linear flag. Swaps use it to choose between contracts quoted in USDT and
    // those quoted in USD.
    const QList<FakeTicker>& list = !swap ? spotTickers : linear ? swapTickers : coinTickers;
    for (const FakeTicker& t : list) {
        if (!swap) {
            // Spot rows carry lower-case symbols and bare numbers, while swap rows carry quoted
            // numbers, so a client has to accept both.
            rows << QStringLiteral(R"({"symbol":"%1","open":%2,"high":%3,"low":%4,"close":%5,"amount":%6,"vol":%7,"count":1})")
                        .arg(t.symbol.toLower(), num(t.open), num(t.high), num(t.low), num(t.last), num(t.volume),
                             num(t.quoteVolume));
        } else {
            // Rebuilds the contract code from a joined symbol by cutting the quote currency:
            // BTCUSDT loses 4 characters and becomes BTC-USDT, BTCUSD loses 3 and becomes BTC-USD.
            // Symbols in the two lists must end that way.
            const QString code = linear ? t.symbol.left(t.symbol.size() - 4) + QStringLiteral("-USDT")
                                        : t.symbol.left(t.symbol.size() - 3) + QStringLiteral("-USD");
            // amount: base coin; vol: contracts; trade_turnover: quote.
            rows << QStringLiteral(R"({"contract_code":"%1","open":"%2","high":"%3","low":"%4","close":"%5","amount":"%6","vol":"%7","trade_turnover":"%8","count":1})")
                        .arg(code, num(t.open), num(t.high), num(t.low), num(t.last), num(t.volume),
                             num(t.volume * 1000), num(t.quoteVolume));
        }
    }
    const QString listKey = swap ? QStringLiteral("ticks") : QStringLiteral("data");
    return Reply::json(QStringLiteral(R"({"status":"ok","ts":%1,"%2":[%3]})")
                           .arg(serverTimeMs())
                           .arg(listKey, rows.join(u','))
                           .toUtf8());
}

void FakeHtx::installRoutes()
{
    // Unsigned, so a client whose clock is off can learn the server's time before it signs
    // anything.
    rest.route(QStringLiteral("/v1/common/timestamp"), [this](const Request&) {
        return Reply::json(QStringLiteral(R"({"status":"ok","data":%1})").arg(serverTimeMs()).toUtf8());
    });
    rest.route(QStringLiteral("/market/history/kline"), [this](const Request& r) { return candles(r, false); });
    // Linear and coin contracts share the candle and depth code; the flag says swap, and the
    // contract code comes from the request.
    rest.route(QStringLiteral("/linear-swap-ex/market/history/kline"), [this](const Request& r) { return candles(r, true); });
    rest.route(QStringLiteral("/swap-ex/market/history/kline"), [this](const Request& r) { return candles(r, true); });
    rest.route(QStringLiteral("/market/depth"), [this](const Request& r) { return depth(r, false); });
    rest.route(QStringLiteral("/linear-swap-ex/market/depth"), [this](const Request& r) { return depth(r, true); });
    rest.route(QStringLiteral("/swap-ex/market/depth"), [this](const Request& r) { return depth(r, true); });
    rest.route(QStringLiteral("/market/tickers"), [this](const Request&) { return tickers(false, false); });
    rest.route(QStringLiteral("/linear-swap-ex/market/detail/batch_merged"), [this](const Request&) { return tickers(true, true); });
    rest.route(QStringLiteral("/swap-ex/market/detail/batch_merged"), [this](const Request&) { return tickers(true, false); });

    rest.route(QStringLiteral("/linear-swap-api/v1/swap_contract_info"), [this](const Request& r) {
        const QString wanted = r.query.queryItemValue(QStringLiteral("contract_code"));
        QStringList rows;
        // contractSizes is both the published contract list and, in the placing methods, the test
        // of whether a contract exists. The symbol is the part before the dash: BTC for BTC-USDT.
        for (const auto& [code, size] : contractSizes)
            if (wanted.isEmpty() || wanted == code)
                rows << QStringLiteral(R"({"symbol":"%1","contract_code":"%2","contract_size":%3,"price_tick":0.1,"contract_status":1})")
                            .arg(code.section(u'-', 0, 0), code, num(size));
        return Reply::json(QStringLiteral(R"({"status":"ok","data":[%1],"ts":%2})").arg(rows.join(u',')).arg(serverTimeMs()).toUtf8());
    });
    // Success envelope for v1 swap answers; data must be JSON text. Later handlers capture this
    // helper by copy, because they run long after installRoutes() has returned.
    auto swapOk = [this](const QByteArray& data) {
        return Reply::json(QStringLiteral(R"({"status":"ok","data":%1,"ts":%2})")
                               .arg(QString::fromUtf8(data))
                               .arg(serverTimeMs())
                               .toUtf8());
    };
    // One page of a conditional-order list as HTX gives it: newest first (rows come oldest first),
    // "page_index" from 1 and "page_size" (20 unless asked, at most 50).
    auto paged = [swapOk](QStringList rows, const Request& r) {
        const auto body = parseJsonBytes(r.body);
        // A missing or malformed body is read as an empty object, so such a request gets the first
        // page at the default size and no error.
        const bj::object empty;
        const bj::object& b = body && body->is_object() ? body->get_object() : empty;
        // Accepts the value as an integer or as text; a missing field takes the fallback.
        auto intOf = [&b](const char* k, qint64 fallback) {
            auto it = b.find(k);
            if (it == b.end())
                return fallback;
            return it->value().is_int64() ? it->value().get_int64() : str(b, k).toLongLong();
        };
        const qint64 page = std::max<qint64>(1, intOf("page_index", 1));
        const qint64 size = std::clamp<qint64>(intOf("page_size", 20), 1, 50);
        // The ledger grows at its end, so reversing the rows puts the newest first. Scripted rows
        // that a caller adds last therefore come out at the top.
        std::reverse(rows.begin(), rows.end());
        const qint64 total = rows.size();
        // Rounds up: 45 rows at 20 a page give (45 + 19) / 20 = 3 pages. An empty list still
        // reports one page.
        const qint64 pages = std::max<qint64>(1, (total + size - 1) / size);
        // Page 3 of those 45 starts at row 40 and holds 5. A page past the end is empty and no
        // error.
        const QStringList slice = rows.mid(qsizetype((page - 1) * size), qsizetype(size));
        return swapOk(QStringLiteral(R"({"orders":[%1],"total_page":%2,"current_page":%3,"total_size":%4})")
                          .arg(slice.join(u','))
                          .arg(pages)
                          .arg(page)
                          .arg(total)
                          .toUtf8());
    };
    // The contract a list request names, empty for all.
    auto contractOf = [](const Request& r) {
        const auto body = parseJsonBytes(r.body);
        return body && body->is_object() ? str(body->get_object(), "contract_code") : QString();
    };
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_cross_order"),
        [this](const Request& r, const QString& key) {
            // Order entry over REST shares placeOrder() with the trade socket; "rest" is stored on
            // the order so a test can tell which way it came in. The null pointer says that no
            // copy of the order is wanted.
            return Reply::json(placeOrder(key, r.body, QStringLiteral("rest"), nullptr));
        },
        true);
    // The isolated-margin paths of normal orders.
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_order"),
        [this](const Request& r, const QString& key) {
            // The last argument marks the order as isolated margin, which decides which lists show
            // it, which cancel path accepts it and which position map it changes.
            return Reply::json(placeOrder(key, r.body, QStringLiteral("rest"), nullptr, true));
        },
        true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_cancel"),
        [this](const Request& r, const QString& key) { return Reply::json(cancelOrder(key, r.body, false, false, true)); }, true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_trigger_cancel"),
        [this](const Request& r, const QString& key) { return Reply::json(cancelOrder(key, r.body, true, false, true)); }, true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_cross_trigger_order"),
        [this](const Request& r, const QString& key) { return Reply::json(placeTrigger(key, r.body, QStringLiteral("rest"))); },
        true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_trigger_order"),
        [this](const Request& r, const QString& key) { return Reply::json(placeTrigger(key, r.body, QStringLiteral("rest"), true)); },
        true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_cross_tpsl_order"),
        [this](const Request& r, const QString& key) { return Reply::json(placeTpSl(key, r.body, QStringLiteral("rest"))); },
        true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_cross_trigger_cancel"),
        [this](const Request& r, const QString& key) { return Reply::json(cancelOrder(key, r.body, true)); }, true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_cross_tpsl_cancel"),
        [this](const Request& r, const QString& key) { return Reply::json(cancelOrder(key, r.body, true, true)); }, true);
    // TP/SL orders the account holds, cross or isolated; the isolated list adds its scripted rows.
    for (const bool isolated : {false, true}) {
        // Both variants are registered from one loop. The flag is captured by value, so each
        // handler keeps its own.
        routeSigned(
            isolated ? QStringLiteral("/linear-swap-api/v1/swap_tpsl_openorders") : QStringLiteral("/linear-swap-api/v1/swap_cross_tpsl_openorders"),
            [this, paged, contractOf, isolated](const Request& r, const QString& key) {
                const auto body = parseJsonBytes(r.body);
                // The field has to be present, but its value is not looked at.
                if (!body || !body->is_object() || !body->get_object().contains("trade_type"))
                    return Reply::json(swapError(1014, QStringLiteral("trade_type is required")));
                const QString code = contractOf(r);
                QStringList rows;
                // Status 2 marks a TP/SL order that is still held. The trigger side is worked out
                // from the leg and the direction: a selling take-profit waits for the price to
                // rise (ge), a selling stop-loss for it to fall (le), and buying orders are the
                // mirror image.
                for (const Order& o : m_ledger)
                    if (o.apiKey == key && !o.tpslLeg.isEmpty() && o.status == 2 && o.isolated == isolated
                        && (code.isEmpty() || o.contractCode == code))
                        rows << QStringLiteral(R"({"contract_code":"%1","margin_mode":"%11","volume":%2,"tpsl_order_type":"%3","direction":"%4","order_id":%5,"order_id_str":"%5","trigger_type":"%6","trigger_price":%7,"order_price":%8,"order_price_type":"%9","status":2,"created_at":%10,"source_order_id":null})")
                                    .arg(o.contractCode)
                                    .arg(o.volume)
                                    .arg(o.tpslLeg, o.direction, o.orderId,
                                         o.tpslLeg == u"tp" ? (o.direction == u"sell" ? "ge" : "le") : (o.direction == u"sell" ? "le" : "ge"),
                                         num(o.triggerPrice), num(o.price), o.priceType)
                                    .arg(o.createdAt)
                                    .arg(isolated ? QStringLiteral("isolated") : QStringLiteral("cross"));
                // Scripted rows go in after the ledger's, so paged() treats them as the newest.
                // They are not filtered by contract or account.
                if (isolated)
                    for (const QByteArray& item : isolatedTpSlOpen)
                        rows << QString::fromUtf8(item);
                return paged(rows, r);
            },
            true);
    }
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_trigger_openorders"),
        [this, swapOk](const Request&, const QString& key) {
            QStringList rows;
            // Plain triggers are live at status 1, where TP/SL orders use 2. Rows come in ledger
            // order on a single page, because this list does not go through paged().
            for (const Order& o : m_ledger)
                if (o.apiKey == key && o.trigger && o.tpslLeg.isEmpty() && o.status == 1 && o.isolated)
                    rows << QStringLiteral(R"({"contract_code":"%1","trigger_type":"%2","volume":%3,"order_type":1,"direction":"%4","offset":"%5","lever_rate":%6,"order_id":%7,"order_id_str":"%7","order_price":%8,"trigger_price":%9,"created_at":%10,"order_price_type":"%11","status":1,"margin_mode":"isolated"})")
                                .arg(o.contractCode, o.triggerType)
                                .arg(o.volume)
                                .arg(o.direction, o.offset)
                                .arg(o.leverage)
                                .arg(o.orderId, num(o.price), num(o.triggerPrice))
                                .arg(o.createdAt)
                                .arg(o.priceType);
            for (const QByteArray& item : isolatedTriggerOpen)
                rows << QString::fromUtf8(item);
            return swapOk(QStringLiteral(R"({"orders":[%1],"total_page":1,"current_page":1,"total_size":%2})")
                              .arg(rows.join(u','))
                              .arg(rows.size())
                              .toUtf8());
        },
        true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_tpsl_order"),
        [this](const Request& r, const QString& key) { return Reply::json(placeTpSl(key, r.body, QStringLiteral("rest"), true)); },
        true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_tpsl_cancel"),
        [this](const Request& r, const QString& key) { return Reply::json(cancelOrder(key, r.body, true, true, true)); }, true);
    // The TP/SL a normal order was placed with, as its relation orders.
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_cross_relation_tpsl_order"),
        [this, swapOk](const Request& r, const QString& key) {
            const auto body = parseJsonBytes(r.body);
            const bj::object empty;
            const bj::object& b = body && body->is_object() ? body->get_object() : empty;
            // The id may arrive as a number or as text; both end up as the text form that order()
            // compares with.
            auto it = b.find("order_id");
            const QString id = it == b.end() ? QString() : it->value().is_int64() ? QString::number(it->value().get_int64()) : str(b, "order_id");
            if (id.isEmpty() || str(b, "contract_code").isEmpty())
                return Reply::json(swapError(1014, QStringLiteral("order_id and contract_code are required")));
            const Order* o = order(id);
            // Another account's order and a trigger order get the same answer as an unknown id, so
            // the reply does not show which case applied.
            if (!o || o->apiKey != key || o->trigger)
                return Reply::json(swapError(1061, QStringLiteral("This order doesnt exist.")));
            QStringList legs;
            // Builds a leg for each attached price above zero. Leg ids are the order's id with a
            // digit added, 1 for tp and 2 for sl: order 700 has legs 7001 and 7002. These rows are
            // made up for the reply and are not in the ledger, and their direction is opposite to
            // the order's.
            for (const auto& [leg, price] : {std::pair{QStringLiteral("tp"), o->attachedTp}, std::pair{QStringLiteral("sl"), o->attachedSl}})
                if (price > 0)
                    legs << QStringLiteral(R"({"volume":%1,"tpsl_order_type":"%2","direction":"%3","order_id":%4,"order_id_str":"%4","trigger_type":"ge","trigger_price":%5,"order_price":0,"order_price_type":"optimal_5","status":1})")
                                .arg(o->volume)
                                .arg(leg, o->direction == u"buy" ? QStringLiteral("sell") : QStringLiteral("buy"))
                                .arg(o->orderId + (leg == u"tp" ? QStringLiteral("1") : QStringLiteral("2")), num(price));
            return swapOk(QStringLiteral(R"({"contract_code":"%1","order_id":%2,"order_id_str":"%2","tpsl_order_info":[%3]})")
                              .arg(o->contractCode, o->orderId, legs.join(u','))
                              .toUtf8());
        },
        true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_cross_trigger_openorders"),
        [this, paged, contractOf](const Request& r, const QString& key) {
            const QString code = contractOf(r);
            QStringList rows;
            // Needs no test for TP/SL legs: those are held at status 2 and so fail the test for 1.
            for (const Order& o : m_ledger)
                if (o.apiKey == key && o.trigger && o.status == 1 && !o.isolated && (code.isEmpty() || o.contractCode == code))
                    rows << QStringLiteral(R"({"contract_code":"%1","trigger_type":"%2","volume":%3,"order_type":1,"direction":"%4","offset":"%5","lever_rate":%6,"order_id":%7,"order_id_str":"%7","order_price":%8,"trigger_price":%9,"created_at":%10,"order_price_type":"%11","status":1,"margin_mode":"cross"})")
                                .arg(o.contractCode, o.triggerType)
                                .arg(o.volume)
                                .arg(o.direction, o.offset)
                                .arg(o.leverage)
                                .arg(o.orderId, num(o.price), num(o.triggerPrice))
                                .arg(o.createdAt)
                                .arg(o.priceType);
            return paged(rows, r);
        },
        true);
    // Ended trigger orders, and the scripted TP/SL history, of one contract.
    auto historyOf = [this, paged](const Request& r, const QString& key, bool tpsl, bool isolated) {
        const auto body = parseJsonBytes(r.body);
        const QString code = body && body->is_object() ? str(body->get_object(), "contract_code") : QString();
        // The history can't be asked for all contracts at once, unlike the open lists, where an
        // empty code means every contract.
        if (code.isEmpty())
            return Reply::json(swapError(1014, QStringLiteral("contract_code is required")));
        QStringList rows;
        if (tpsl && !isolated) {
            // Each scripted item is parsed just to compare its contract; the row goes out in its
            // original text. Going in before the ledger's rows, these come out as the older ones
            // after paged() has reversed the list.
            for (const QByteArray& item : tpslHistory)
                if (const auto v = parseJsonBytes(item); v && v->is_object() && str(v->get_object(), "contract_code") == code)
                    rows << QString::fromUtf8(item);
        }
        if (tpsl) {
            // Ended TP/SL orders of the ledger: 4 fired, 6 cancelled.
            for (const Order& o : m_ledger)
                if (o.apiKey == key && !o.tpslLeg.isEmpty() && o.status != 2 && o.contractCode == code && o.isolated == isolated)
                    rows << QStringLiteral(R"({"contract_code":"%1","volume":%2,"tpsl_order_type":"%3","direction":"%4","order_id":%5,"order_id_str":"%5","trigger_type":"ge","trigger_price":%6,"order_price":%7,"order_price_type":"%8","status":%9,"created_at":%10})")
                                .arg(o.contractCode)
                                .arg(o.volume)
                                .arg(o.tpslLeg, o.direction, o.orderId, num(o.triggerPrice), num(o.price), o.priceType)
                                .arg(o.status == 7 ? 6 : o.status)
                                .arg(o.createdAt);
        } else {
            // Plain triggers leave the open list once their status is no longer 1 and appear here
            // instead, so an order is in one of the two lists at a time.
            for (const Order& o : m_ledger)
                if (o.apiKey == key && o.trigger && o.tpslLeg.isEmpty() && o.status != 1 && o.contractCode == code
                    && o.isolated == isolated)
                    rows << QStringLiteral(R"({"contract_code":"%1","trigger_type":"%2","volume":%3,"order_type":1,"direction":"%4","offset":"%5","lever_rate":%6,"order_id":%7,"order_id_str":"%7","order_price":%8,"trigger_price":%9,"created_at":%10,"order_price_type":"%11","status":%12,"margin_mode":"%13"})")
                                .arg(o.contractCode, o.triggerType)
                                .arg(o.volume)
                                .arg(o.direction, o.offset)
                                .arg(o.leverage)
                                .arg(o.orderId, num(o.price), num(o.triggerPrice))
                                .arg(o.createdAt)
                                .arg(o.priceType)
                                // The ledger marks every cancel 7; trigger histories write a cancelled order 6.
                                .arg(o.status == 7 ? 6 : o.status)
                                .arg(isolated ? QStringLiteral("isolated") : QStringLiteral("cross"));
        }
        return paged(rows, r);
    };
    for (const bool isolated : {false, true}) {
        // With the two endings below this gives four paths, for example
        // swap_cross_trigger_hisorders and swap_tpsl_hisorders.
        const QString margin = isolated ? QStringLiteral("swap_") : QStringLiteral("swap_cross_");
        routeSigned(
            QStringLiteral("/linear-swap-api/v1/") + margin + QStringLiteral("trigger_hisorders"),
            [historyOf, isolated](const Request& r, const QString& key) { return historyOf(r, key, false, isolated); }, true);
        routeSigned(
            QStringLiteral("/linear-swap-api/v1/") + margin + QStringLiteral("tpsl_hisorders"),
            [historyOf, isolated](const Request& r, const QString& key) { return historyOf(r, key, true, isolated); }, true);
    }
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_cross_cancel"),
        [this](const Request& r, const QString& key) { return Reply::json(cancelOrder(key, r.body)); }, true);
    // One order's record by id or client id, cross or isolated.
    for (const bool isolated : {false, true})
        routeSigned(
            isolated ? QStringLiteral("/linear-swap-api/v1/swap_order_info") : QStringLiteral("/linear-swap-api/v1/swap_cross_order_info"),
            [this, swapOk, isolated](const Request& r, const QString& key) {
                const auto body = parseJsonBytes(r.body);
                if (!body || !body->is_object())
                    return Reply::json(swapError(1014, QStringLiteral("request body is invalid")));
                const bj::object& b = body->get_object();
                // One request can name several ids: "12,13" is split into two. A bare integer
                // works as well, since str() turns it into text.
                const QStringList ids = str(b, "order_id").split(u',', Qt::SkipEmptyParts);
                auto it = b.find("client_order_id");
                const QString client = it == b.end() ? QString()
                    : it->value().is_int64() ? QString::number(it->value().get_int64())
                                             : str(b, "client_order_id");
                if (ids.isEmpty() && client.isEmpty())
                    return Reply::json(swapError(1014, QStringLiteral("order_id or client_order_id required")));
                QStringList rows;
                // A row matches by exchange id or by client id. Ids that match nothing are left
                // out, so the answer can be shorter than the request or empty.
                for (const Order& o : m_ledger)
                    if (o.apiKey == key && o.isolated == isolated && (ids.contains(o.orderId) || (!client.isEmpty() && o.clientOrderId == client)))
                        rows << QString::fromUtf8(orderJson(o));
                return swapOk('[' + rows.join(u',').toUtf8() + ']');
            },
            true);
    // Resting normal orders, cross or isolated; the isolated list adds its scripted rows.
    for (const bool isolated : {false, true})
        routeSigned(
            isolated ? QStringLiteral("/linear-swap-api/v1/swap_openorders") : QStringLiteral("/linear-swap-api/v1/swap_cross_openorders"),
            [this, swapOk, isolated](const Request&, const QString& key) {
                QStringList rows;
                // Statuses 3 and 4 count as resting, and the order history leaves out the same
                // two, so a normal order is either open or history.
                for (const Order& o : m_ledger)
                    if (o.apiKey == key && !o.trigger && o.isolated == isolated && (o.status == 3 || o.status == 4))
                        rows << QString::fromUtf8(orderJson(o));
                if (isolated)
                    for (const QByteArray& item : isolatedOpen)
                        rows << QString::fromUtf8(item);
                return swapOk(QStringLiteral(R"({"orders":[%1],"total_page":1,"current_page":1,"total_size":%2})")
                                  .arg(rows.join(u','))
                                  .arg(rows.size())
                                  .toUtf8());
            },
            true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v3/swap_cross_hisorders"),
        [this](const Request& r, const QString& key) {
            const auto body = parseJsonBytes(r.body);
            // The three fields must be present; beyond that their values do not narrow the result.
            if (!body || !body->is_object() || !body->get_object().contains("trade_type")
                || !body->get_object().contains("type") || !body->get_object().contains("status"))
                return Reply::json(swapError(1014, QStringLiteral("trade_type, type and status are required")));
            // One contract when "contract" names it.
            const QString contract = str(body->get_object(), "contract");
            QStringList rows;
            // A normal order gets here by filling (6) or by being cancelled (7). The v3 envelope
            // has a numeric code and no status field, so it is written out and does not use
            // swapOk().
            for (const Order& o : m_ledger)
                if (o.apiKey == key && !o.trigger && o.status != 3 && o.status != 4 && (contract.isEmpty() || o.contractCode == contract))
                    rows << QString::fromUtf8(orderJson(o));
            return Reply::json(QStringLiteral(R"({"code":200,"msg":"","data":[%1],"ts":%2})")
                                   .arg(rows.join(u','))
                                   .arg(serverTimeMs())
                                   .toUtf8());
        },
        true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_cross_account_info"),
        [this](const Request&, const QString&) {
            return Reply::json(QStringLiteral(R"({"status":"ok","data":%1,"ts":%2})")
                                   .arg(QString::fromUtf8(crossAccountInfo))
                                   .arg(serverTimeMs())
                                   .toUtf8());
        },
        true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v3/swap_cross_matchresults"),
        [this](const Request& r, const QString& key) {
            const auto body = parseJsonBytes(r.body);
            if (!body || !body->is_object() || !body->get_object().contains("trade_type"))
                return Reply::json(swapError(1014, QStringLiteral("trade_type is required")));
            // Filled orders as one fill each (of the contract asked for).
            const auto* asked = body->get_object().if_contains("contract");
            // A contract that is absent or not a string means no filter.
            const QString contract = asked && asked->is_string() ? QString::fromUtf8(asked->get_string().data(), qsizetype(asked->get_string().size())) : QString();
            QStringList rows;
            // Status 6 is a filled order, reported as one fill for the whole volume with the id
            // made from the order id and "-1": order 700 gives 700-1. Closing orders show a fixed
            // profit of 1.5 and opening ones 0.
            for (const Order& o : m_ledger)
                if (o.apiKey == key && o.status == 6 && (contract.isEmpty() || contract == o.contractCode))
                    rows << QStringLiteral(R"({"id":"%1-1","contract_code":"%2","direction":"%3","offset":"%4","trade_volume":%5,"trade_price":%6,"trade_fee":-0.01,"real_profit":%7,"create_date":%8,"order_id":%1,"order_id_str":"%1"})")
                                .arg(o.orderId, o.contractCode, o.direction, o.offset)
                                .arg(o.volume)
                                .arg(num(o.price), o.offset == u"close" ? QStringLiteral("1.5") : QStringLiteral("0"))
                                .arg(o.createdAt);
            return Reply::json(QStringLiteral(R"({"code":200,"msg":"","data":[%1],"ts":%2})")
                                   .arg(rows.join(u','))
                                   .arg(serverTimeMs())
                                   .toUtf8());
        },
        true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_cross_position_info"),
        [this, swapOk](const Request&, const QString& key) {
            QStringList rows;
            // Keys have the form apiKey|contract|side, for example k|BTC-USDT|buy, as placeOrder()
            // writes them. The three sections are taken apart again here.
            for (const auto& [k, volume] : positions) {
                // A position that has been closed stays in the map with volume 0 and is skipped,
                // so the client sees it disappear.
                if (volume <= 0 || k.section(u'|', 0, 0) != key)
                    continue;
                const QString code = k.section(u'|', 1, 1);
                const double price = referencePrice && referencePrice(code) > 0 ? referencePrice(code) : madeUpPrice(code, serverTimeMs());
                const auto open = crossOpenPrices.find(code);
                // Without a scripted open price the cost equals the current price and the profit
                // is 0.
                const double cost = open != crossOpenPrices.end() ? open->second : price;
                const bool buy = k.section(u'|', 2, 2) == u"buy";
                // With cost 100, price 102, 5 contracts and a contract size of 0.1 the profit is 2
                // * 5 * 0.1 = 1, or -1 for a short. The margin at leverage 10 is 100 * 5 * 0.1 /
                // 10 = 5, which makes the rate 0.2.
                const double profit = (price - cost) * double(volume) * contractSizes[code] * (buy ? 1 : -1);
                const double margin = cost * double(volume) * contractSizes[code] / 10;
                // The exchange's rate is the profit on the margin, as a fraction.
                rows << QStringLiteral(R"({"contract_code":"%1","margin_mode":"cross","margin_asset":"USDT","volume":%2,"available":%2,"frozen":0,"cost_open":%3,"cost_hold":%3,"profit_unreal":%6,"profit_rate":%8,"lever_rate":10,"position_margin":%4,"direction":"%5","last_price":%7})")
                            .arg(code)
                            .arg(volume)
                            .arg(num(cost), num(margin), k.section(u'|', 2, 2), num(profit), num(price),
                                 num(margin > 0 ? profit / margin : 0));
            }
            return swapOk('[' + rows.join(u',').toUtf8() + ']');
        },
        true);
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_position_info"),
        [this, swapOk](const Request&, const QString& key) {
            QStringList rows;
            for (const auto& [k, volume] : isolatedPositions) {
                if (volume <= 0 || k.section(u'|', 0, 0) != key)
                    continue;
                const QString code = k.section(u'|', 1, 1);
                const double price = referencePrice && referencePrice(code) > 0 ? referencePrice(code) : madeUpPrice(code, serverTimeMs());
                // Isolated positions have no scripted open price: cost and last price are equal
                // and the profit is a constant 0. Leverage is 5, so 5 contracts of size 0.1 at 100
                // need a margin of 10.
                rows << QStringLiteral(R"({"contract_code":"%1","margin_mode":"isolated","margin_asset":"USDT","volume":%2,"available":%2,"frozen":0,"cost_open":%3,"cost_hold":%3,"profit_unreal":0,"profit_rate":0,"lever_rate":5,"position_margin":%4,"direction":"%5","last_price":%3})")
                            .arg(code)
                            .arg(volume)
                            .arg(num(price), num(price * double(volume) * contractSizes[code] / 5), k.section(u'|', 2, 2));
            }
            return swapOk('[' + rows.join(u',').toUtf8() + ']');
        },
        true);
    routeSigned(QStringLiteral("/v1/account/accounts"), [this](const Request&, const QString& key) {
        const Account& a = m_accounts.at(key);
        QByteArray list = "[";
        // Other accounts are listed first, so a client that takes the first entry without looking
        // at its type picks the wrong one. The text must be JSON objects joined by commas, without
        // brackets.
        if (!a.otherAccounts.isEmpty())
            list += a.otherAccounts + ',';
        list += QStringLiteral(R"({"id":%1,"type":"spot","subtype":"","state":"working"}])").arg(a.spotAccountId).toUtf8();
        return Reply::json(ok(list));
    });
    rest.route(QStringLiteral("/v1/settings/common/market-symbols"), [this](const Request&) {
        // A fixed pair of symbols; pp and ap differ between requests' symbols just in ap, 6
        // against 4. The time is sent as text here.
        return Reply::json(QStringLiteral(R"({"status":"ok","data":[{"sc":"btcusdt","bc":"btc","qc":"usdt","state":"online","pp":2,"ap":6,"vp":8},{"sc":"ethusdt","bc":"eth","qc":"usdt","state":"online","pp":2,"ap":4,"vp":8}],"ts":"%1"})")
                               .arg(serverTimeMs())
                               .toUtf8());
    });
    routeSigned(QStringLiteral("/v1/order/orders/place"), [this](const Request& r, const QString& key) {
        const auto body = parseJsonBytes(r.body);
        // The method is tested as well as the body, since routes are chosen by path alone.
        if (r.method != "POST" || !body || !body->is_object())
            return Reply::json(htxError(QStringLiteral("invalid-parameter"), QStringLiteral("invalid body")));
        QString id;
        // placeSpot() holds the rules for both ways in; a refusal comes back as a code and a
        // message, and the spot REST form carries both.
        if (const auto refusal = placeSpot(key, body->get_object(), QStringLiteral("rest"), &id))
            return Reply::json(htxError(refusal->first, refusal->second));
        // Reached after the order is in the ledger, so the client loses the answer to an order
        // that exists. The switch turns itself off and hits one placement; a refused order does
        // not use it up.
        if (dropNextSpotPlaceAfterPlacing) {
            dropNextSpotPlaceAfterPlacing = false;
            return Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer);
        }
        return Reply::json(ok('"' + id.toUtf8() + '"'));
    });
    routeSigned(QStringLiteral("/v1/order/orders/submitCancelClientOrder"), [this](const Request& r, const QString& key) {
        const auto body = parseJsonBytes(r.body);
        const QString client = body && body->is_object() ? str(body->get_object(), "client-order-id") : QString();
        // Walks the account's orders for the client id. An empty id matches nothing, although
        // orders placed without one are stored with an empty id.
        for (SpotOrder& listed : m_spotLedger)
            if (listed.apiKey == key && !client.isEmpty() && listed.clientOrderId == client) {
                // Orders already filled or cancelled give a state error, which a client can tell
                // apart from an unknown id.
                if (listed.state != u"submitted" && listed.state != u"partial-filled")
                    return Reply::json(htxError(QStringLiteral("order-orderstate-error"), QStringLiteral("the order state is error")));
                listed.state = QStringLiteral("canceled");
                return Reply::json(ok("10"));
            }
        return Reply::json(htxError(QStringLiteral("base-record-invalid"), QStringLiteral("record invalid")));
    });
    routeSigned(QStringLiteral("/v1/order/orders/getClientOrder"), [this](const Request& r, const QString& key) {
        const QString client = r.query.queryItemValue(QStringLiteral("clientOrderId"));
        // With spotStopsOnlyAsAlgo on, an order with a stop price is reported as unknown here, and
        // the client has to look among the algo orders.
        for (const SpotOrder& o : m_spotLedger)
            if (o.apiKey == key && o.clientOrderId == client && !(spotStopsOnlyAsAlgo && !o.stopPrice.isEmpty()))
                return Reply::json(ok(QStringLiteral(R"({"id":%1,"client-order-id":"%2","symbol":"%3","type":"%4","amount":"%5","price":"%6","state":"%7","created-at":%8})")
                                          .arg(o.orderId, o.clientOrderId, o.symbol, o.type, o.amount, o.price, o.state)
                                          .arg(serverTimeMs())
                                          .toUtf8()));
        return Reply::json(htxError(QStringLiteral("base-record-invalid"), QStringLiteral("record invalid")));
    });
    // Conditional orders by client id, as algo orders (v2 envelope); "data" null when none.
    routeSigned(QStringLiteral("/v2/algo-orders/specific"), [this](const Request& r, const QString& key) {
        // Switched off, the path answers as if it did not exist, with a real 404 status and not an
        // error inside a 200.
        if (!algoOrdersServed)
            return Reply::json(QByteArrayLiteral(R"({"status":404,"error":"Not Found"})"), 404);
        // Valid JSON of the wrong shape, an array where an object belongs, for testing a client
        // that checks the envelope alone.
        if (algoOrdersGarbage)
            return Reply::json(QByteArrayLiteral(R"({"code":200,"data":[1,2,3]})"));
        const QString client = r.query.queryItemValue(QStringLiteral("clientOrderId"));
        // Finds orders with a stop price and nothing else. algoSpecificBlind makes this lookup
        // report none while the lists below still show the order. The status is reported as
        // created whatever the ledger says.
        for (const SpotOrder& o : m_spotLedger)
            if (o.apiKey == key && o.clientOrderId == client && !o.stopPrice.isEmpty() && !algoSpecificBlind)
                return Reply::json(QStringLiteral(R"({"code":200,"data":{"clientOrderId":"%1","symbol":"%2","orderPrice":"%3","stopPrice":"%4","orderStatus":"created"}})")
                                       .arg(o.clientOrderId, o.symbol, o.price, o.stopPrice)
                                       .toUtf8());
        return Reply::json(QByteArrayLiteral(R"({"code":200,"data":null})"));
    });
    // The algo-order lists of one symbol: open, or ended in one state; newest first, "size" a page,
    // "nextId" naming where the next page starts while more remain.
    for (const bool open : {true, false})
        routeSigned(open ? QStringLiteral("/v2/algo-orders/opening") : QStringLiteral("/v2/algo-orders/history"),
                    [this, open](const Request& r, const QString& key) {
                        if (!algoOrdersServed)
                            return Reply::json(QByteArrayLiteral(R"({"status":404,"error":"Not Found"})"), 404);
                        const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
                        const QString status = r.query.queryItemValue(QStringLiteral("orderStatus"));
                        // The account id must belong to the signing key; a mismatch and a missing
                        // symbol get the same refusal.
                        if (symbol.isEmpty() || r.query.queryItemValue(QStringLiteral("accountId")) != m_accounts.at(key).spotAccountId)
                            return Reply::json(QByteArrayLiteral(R"({"code":2002,"message":"invalid.field.value"})"));
                        if (!open && status.isEmpty())
                            return Reply::json(QByteArrayLiteral(R"({"code":2002,"message":"required orderStatus"})"));
                        // A missing or unreadable size parses as 0 and is raised to 1, so pages
                        // are then a single row long.
                        const int size = std::clamp(r.query.queryItemValue(QStringLiteral("size")).toInt(), 1, 500);
                        const QString from = r.query.queryItemValue(QStringLiteral("fromId"));
                        QList<const SpotOrder*> rows;
                        // Walks the ledger backwards, which gives the newest first because ids
                        // rise as orders are added.
                        for (auto it = m_spotLedger.crbegin(); it != m_spotLedger.crend(); ++it) {
                            const SpotOrder& o = *it;
                            // An order counts as open in the submitted state alone. Other states
                            // except canceled are reported as triggered.
                            const bool live = o.state == u"submitted";
                            const QString ended = o.state == u"canceled" ? QStringLiteral("canceled") : QStringLiteral("triggered");
                            if (o.apiKey != key || o.stopPrice.isEmpty() || o.symbol != symbol || live != open
                                || (!open && ended != status))
                                continue;
                            // The starting id is included: rows with a greater id were on earlier
                            // pages. It must work together with nextId below, which names the
                            // first row not yet shown.
                            if (!from.isEmpty() && o.orderId.toLongLong() > from.toLongLong())
                                continue;
                            rows << &o;
                        }
                        QStringList page;
                        for (qsizetype i = 0; i < rows.size() && i < size; ++i)
                            page << QStringLiteral(R"({"clientOrderId":"%1","symbol":"%2","orderPrice":"%3","stopPrice":"%4","orderStatus":"%5","orderId":"%6"})")
                                        .arg(rows[i]->clientOrderId, rows[i]->symbol, rows[i]->price, rows[i]->stopPrice,
                                             open ? QStringLiteral("created") : status, rows[i]->orderId);
                        // With ids 5 to 1 and a size of 2 the first page is 5 and 4 with nextId 3.
                        // Asking from 3 gives 3 and 2 with nextId 1, and asking from 1 gives the
                        // last row with no nextId, which ends the paging.
                        const QString next = rows.size() > size ? QStringLiteral(R"(,"nextId":%1)").arg(rows[size]->orderId) : QString();
                        return Reply::json(QStringLiteral(R"({"code":200,"data":[%1]%2})").arg(page.join(u','), next).toUtf8());
                    });
    routeSigned(QStringLiteral("/v1/order/openOrders"), [this](const Request& r, const QString& key) {
        const Account& a = m_accounts.at(key);
        // An account can list its own orders alone, even though the request itself is correctly
        // signed.
        if (r.query.queryItemValue(QStringLiteral("account-id")) != a.spotAccountId)
            return Reply::json(htxError(QStringLiteral("account-get-accounts-inexistent-error"), QStringLiteral("account for id not found")));
        // Too large a size is refused and not cut down. A missing size parses as 0 and passes.
        if (r.query.queryItemValue(QStringLiteral("size")).toInt() > 500)
            return Reply::json(htxError(QStringLiteral("invalid-parameter"), QStringLiteral("invalid size")));
        // By default of this switch's off state the answer is the scripted text alone, and orders
        // placed during the test do not show up in it.
        if (!listSpotLedger)
            return Reply::json(ok(a.spotOpenOrders));
        QByteArray rows = a.spotOpenOrders.trimmed();
        // Drops the closing bracket so that ledger rows can be added, and the bracket goes back on
        // at the end. The scripted text must therefore be a JSON array: "[]" becomes "[".
        rows.chop(1);
        for (const SpotOrder& o : m_spotLedger) {
            if (o.apiKey != key || (o.state != u"submitted" && o.state != u"partial-filled"))
                continue;
            // More than one character means that a scripted or earlier row is already there, so a
            // comma is due.
            if (rows.size() > 1)
                rows += ',';
            rows += QStringLiteral(R"({"id":%1,"client-order-id":"%2","symbol":"%3","type":"%4","amount":"%5","price":"%6","stop-price":"%7","operator":"%8","state":"%9","filled-amount":"0","created-at":%10,"source":"spot-api"})")
                        .arg(o.orderId, o.clientOrderId, o.symbol, o.type, o.amount, o.price, o.stopPrice, o.op, o.state)
                        .arg(serverTimeMs())
                        .toUtf8();
        }
        return Reply::json(ok(rows + ']'));
    });
    // Orders of one symbol in the given states, as HTX lists them (a symbol is required).
    routeSigned(QStringLiteral("/v1/order/orders"), [this](const Request& r, const QString& key) {
        const Account& a = m_accounts.at(key);
        const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
        if (symbol.isEmpty())
            return Reply::json(htxError(QStringLiteral("require-symbol"), QStringLiteral("Parameter `symbol` is required")));
        if (r.query.queryItemValue(QStringLiteral("account-id")) != a.spotAccountId)
            return Reply::json(htxError(QStringLiteral("account-get-accounts-inexistent-error"), QStringLiteral("account for id not found")));
        // Decoded fully so that a list whose commas were sent as %2C still splits into states.
        const QStringList states = r.query.queryItemValue(QStringLiteral("states"), QUrl::FullyDecoded).split(u',', Qt::SkipEmptyParts);
        const auto all = parseJsonBytes(a.spotHistory);
        QStringList rows;
        // Filters the scripted history, not the ledger. If that text is not an array the reply is
        // an empty list.
        if (all && all->is_array())
            for (const bj::value& e : all->get_array())
                if (e.is_object() && str(e.get_object(), "symbol") == symbol && states.contains(str(e.get_object(), "state")))
                    rows << QString::fromStdString(bj::serialize(e));
        return Reply::json(ok(QByteArray("[") + rows.join(u',').toUtf8() + ']'));
    });
    routeSigned(QStringLiteral("/v1/order/history"), [this](const Request& r, const QString& key) {
        // The limit here is 1000, where the open-order list stops at 500.
        if (r.query.queryItemValue(QStringLiteral("size")).toInt() > 1000)
            return Reply::json(htxError(QStringLiteral("invalid-parameter"), QStringLiteral("invalid size")));
        return Reply::json(ok(m_accounts.at(key).spotHistory));
    });
    routeSigned(QStringLiteral("/v1/order/matchresults"), [this](const Request& r, const QString& key) {
        const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
        if (symbol.isEmpty())
            return Reply::json(htxError(QStringLiteral("invalid-parameter"), QStringLiteral("symbol is required")));
        const Account& a = m_accounts.at(key);
        // Fills are scripted by symbol; a symbol without an entry gets an empty list and no error.
        auto it = a.spotMatches.find(symbol);
        return Reply::json(ok(it == a.spotMatches.end() ? QByteArray("[]") : it->second));
    });
    routeSigned(QStringLiteral("/v2/user/uid"), [this](const Request&, const QString& key) {
        // The uid is written without quotes, so it has to consist of digits for the reply to be
        // valid JSON.
        return Reply::json(QStringLiteral(R"({"code":200,"data":%1})").arg(m_accounts.at(key).uid).toUtf8());
    });
    routeSigned(QStringLiteral("/v2/user/api-key"), [this](const Request& r, const QString& key) {
        const Account& a = m_accounts.at(key);
        // A key can ask about itself alone: the access key in the query must be the one that
        // signed, and the uid must be its owner's.
        if (r.query.queryItemValue(QStringLiteral("uid")) != a.uid
            || r.query.queryItemValue(QStringLiteral("access-key")) != key)
            return Reply::json(QByteArray(R"({"code":2002,"message":"invalid uid or access key","data":null})"));
        return Reply::json(QStringLiteral(R"({"code":200,"message":"success","data":[{"accessKey":"%1","status":"normal","permission":"%2"}]})")
                               .arg(key, a.permissions.join(u','))
                               .toUtf8());
    });
    routeSigned(
        QStringLiteral("/linear-swap-api/v1/swap_balance_valuation"),
        [this](const Request& r, const QString& key) {
            const auto body = parseJsonBytes(r.body);
            // The body must be a JSON object, but its fields are not looked at; the valuation is
            // the account's scripted text.
            if (r.method != "POST" || !body || !body->is_object())
                return Reply::json(swapError(1014, QStringLiteral("request body is invalid")));
            return Reply::json(QStringLiteral(R"({"status":"ok","data":%1,"ts":%2})")
                                   .arg(QString::fromUtf8(m_accounts.at(key).swapValuation))
                                   .arg(serverTimeMs())
                                   .toUtf8());
        },
        true);
}

// Private sockets ----------------------------------------------------------------------------------

void FakeHtx::dropPrivateSockets()
{
    // Works on a copy, so a connection that leaves m_connections while its socket is being aborted
    // can't upset the loop. The shared pointers in the copy also keep each connection alive until
    // the end.
    const auto list = m_connections;
    for (const auto& c : list)
        c->socket->abort();
}

QList<QByteArray> FakeHtx::framesReceivedOn(const QString& path) const
{
    QList<QByteArray> out;
    // Reads the common log rather than the open connections, so frames from a connection that has
    // since dropped are still found, in order of arrival.
    for (const auto& [p, frame] : m_privateLog)
        if (p == path)
            out += frame;
    return out;
}

void FakeHtx::sendTo(const std::shared_ptr<Connection>& c, const QByteArray& json)
{
    // The spot sockets speak plain text; the swap sockets gzip every frame.
    if (c->path == u"/ws/v2" || c->path == u"/ws/trade")
        c->socket->sendTextMessage(QString::fromUtf8(json));
    else
        c->socket->sendBinaryMessage(FakeFrames::gzip(json));
}

void FakeHtx::pushPrivate(const QString& apiKey, const QString& channel, const QByteArray& frameJson)
{
    // A frame goes to the connections that logged in with this key and subscribed to this channel.
    // With none, nothing is sent and nothing is kept for later.
    for (const auto& c : m_connections)
        if (c->apiKey == apiKey && c->channels.count(channel))
            sendTo(c, frameJson);
}

void FakeHtx::pingPrivate(qint64 ts)
{
    // Each socket family has its own ping: spot sends the time as a number inside data, swap as
    // text beside op. The answers are counted per connection in pongs.
    for (const auto& c : m_connections) {
        if (c->path == u"/ws/v2" || c->path == u"/ws/trade")
            sendTo(c, QStringLiteral(R"({"action":"ping","data":{"ts":%1}})").arg(ts).toUtf8());
        else
            sendTo(c, QStringLiteral(R"({"op":"ping","ts":"%1"})").arg(ts).toUtf8());
    }
}

std::optional<FakeHtx::AuthFault> FakeHtx::nextAuthFault()
{
    // One fault is used per login attempt, and spot and swap logins take from the same queue. An
    // empty queue means a normal login.
    if (m_authFaults.empty())
        return std::nullopt;
    const AuthFault f = m_authFaults.front();
    m_authFaults.pop_front();
    return f;
}

QString FakeHtx::checkSocketSignature(const QString& apiKey, const QString& host, const QString& path,
                                      const QMap<QString, QString>& params, const QString& signature,
                                      const QString& timestamp) const
{
    // Returns an empty string for success and otherwise the reason to send back. The caller passes
    // the parameters without the signature.
    auto it = m_accounts.find(apiKey);
    if (it == m_accounts.end())
        return QStringLiteral("invalid access key");
    QDateTime t = QDateTime::fromString(timestamp, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    t.setTimeSpec(Qt::UTC);
    if (!t.isValid() || std::abs(t.toMSecsSinceEpoch() - serverTimeMs()) > kTimestampWindowMs)
        return QStringLiteral("timestamp expired");
    // The upgrade to a WebSocket is a GET, so that is the method signed, together with the host
    // without its port and the socket's path.
    const QByteArray expected = QMessageAuthenticationCode::hash(htxSignatureText("GET", host, path, params),
                                                                 it->second.secret.toUtf8(), QCryptographicHash::Sha256)
                                    .toBase64();
    if (signature.toLatin1() != expected)
        return QStringLiteral("signature not valid");
    return {};
}

void FakeHtx::answerSpotAuth(const std::shared_ptr<Connection>& c, const QByteArray& paramsJson)
{
    // Counted before anything is checked, so refused and unanswered logins are included.
    ++m_auths;
    auto refuse = [&](const QString& msg) {
        sendTo(c, QStringLiteral(R"({"action":"req","code":2002,"ch":"auth","message":"%1"})").arg(msg).toUtf8());
    };
    if (auto f = nextAuthFault()) {
        // Returning without a reply leaves apiKey empty, so subscriptions sent afterwards are
        // refused as well.
        if (*f == AuthFault::silent)
            return;
        if (*f == AuthFault::refuse) {
            refuse(QStringLiteral("auth.fail"));
            return;
        }
    }
    const auto v = parseJsonBytes(paramsJson);
    if (!v || !v->is_object()) {
        refuse(QStringLiteral("invalid params"));
        return;
    }
    const bj::object& p = v->get_object();
    // Version 2.1 is required on the spot sockets, where REST and the swap sockets ask for 2.
    if (str(p, "authType") != u"api" || str(p, "signatureMethod") != u"HmacSHA256"
        || str(p, "signatureVersion") != u"2.1") {
        refuse(QStringLiteral("invalid signature method or version"));
        return;
    }
    QMap<QString, QString> signedParams;
    // Just these four are covered by the signature, under the names used in the message. authType
    // and the signature itself stay out.
    for (const char* k : {"accessKey", "signatureMethod", "signatureVersion", "timestamp"})
        signedParams[QString::fromLatin1(k)] = str(p, k);
    const QString error =
        checkSocketSignature(str(p, "accessKey"), c->socket->requestUrl().host(), c->path, signedParams,
                             str(p, "signature"), str(p, "timestamp"));
    if (!error.isEmpty()) {
        refuse(error);
        return;
    }
    // Set after every check has passed. A non-empty key is what the other handlers take as proof
    // of a login.
    c->apiKey = str(p, "accessKey");
    sendTo(c, QByteArray(R"({"action":"req","code":200,"ch":"auth","data":{}})"));
}

void FakeHtx::answerSwapAuth(const std::shared_ptr<Connection>& c, const QByteArray& messageJson)
{
    ++m_auths;
    auto refuse = [&](int code, const QString& msg) {
        sendTo(c, QStringLiteral(R"({"op":"auth","type":"api","err-code":%1,"err-msg":"%2","ts":%3})")
                      .arg(code)
                      .arg(msg)
                      .arg(serverTimeMs())
                      .toUtf8());
    };
    // Remembered for later: this fault does not replace the check, it changes the reply after a
    // login that succeeded.
    bool already = false;
    if (auto f = nextAuthFault()) {
        if (*f == AuthFault::silent)
            return;
        if (*f == AuthFault::refuse) {
            refuse(2002, QStringLiteral("authentication failed"));
            return;
        }
        already = *f == AuthFault::alreadyAuthenticated;
    }
    const auto v = parseJsonBytes(messageJson);
    // Needs no test of its own: onSocketFrame() has already parsed the same bytes and found an
    // object.
    const bj::object& m = v->get_object();
    if (str(m, "type") != u"api" || str(m, "SignatureMethod") != u"HmacSHA256" || str(m, "SignatureVersion") != u"2") {
        refuse(2002, QStringLiteral("invalid signature method or version"));
        return;
    }
    QMap<QString, QString> signedParams;
    for (const char* k : {"AccessKeyId", "SignatureMethod", "SignatureVersion", "Timestamp"})
        signedParams[QString::fromLatin1(k)] = str(m, k);
    const QString error = checkSocketSignature(str(m, "AccessKeyId"), c->socket->requestUrl().host(), c->path,
                                               signedParams, str(m, "Signature"), str(m, "Timestamp"));
    if (!error.isEmpty()) {
        refuse(2002, error);
        return;
    }
    c->apiKey = str(m, "AccessKeyId");
    // The key is stored by now, so the connection works although the reply carries error 2005. A
    // client has to treat this code as being logged in.
    if (already) {
        refuse(2005, QStringLiteral("Connection has been authenticated"));
        return;
    }
    sendTo(c, QStringLiteral(R"({"op":"auth","type":"api","err-code":0,"ts":%1,"data":{"user-id":"%2"}})")
                  .arg(serverTimeMs())
                  .arg(m_accounts.at(c->apiKey).uid)
                  .toUtf8());
}

void FakeHtx::onSocketFrame(const std::shared_ptr<Connection>& c, const QByteArray& raw, bool isText)
{
    QByteArray data = raw;
    if (!isText)
        data = raw;  // clients send text; bytes are taken as they come
    // Recorded and announced before parsing, so malformed frames can be inspected too. They then
    // get no reply.
    c->received.append(data);
    m_privateLog.append({c->path, data});
    emit privateFrame(c->path, data);
    const auto v = parseJsonBytes(data);
    if (!v || !v->is_object())
        return;
    const bj::object& o = v->get_object();
    // After pong and auth everything on this path goes to answerSpotTrade(), which makes its own
    // login check because its refusal has a different shape.
    if (c->path == u"/ws/trade") {
        const QString action = str(o, "action");
        if (action == u"pong") {
            ++c->pongs;
            return;
        }
        if (action == u"req" && str(o, "ch") == u"auth") {
            auto p = o.find("params");
            // The parameters are turned back into text because answerSpotAuth() takes JSON bytes.
            answerSpotAuth(c, p == o.end() ? QByteArray() : QByteArray::fromStdString(bj::serialize(p->value())));
            return;
        }
        answerSpotTrade(c, o);
        return;
    }
    if (c->path == u"/ws/v2") {
        const QString action = str(o, "action");
        const QString ch = str(o, "ch");
        if (action == u"pong") {
            ++c->pongs;
            return;
        }
        if (action == u"req" && ch == u"auth") {
            auto p = o.find("params");
            answerSpotAuth(c, p == o.end() ? QByteArray() : QByteArray::fromStdString(bj::serialize(p->value())));
            return;
        }
        // The subscription set changes after the login check alone, and pushPrivate() reads it.
        // Unsubscribing from a channel that was not subscribed is confirmed like any other.
        if (action == u"sub" || action == u"unsub") {
            if (c->apiKey.isEmpty()) {
                sendTo(c, QStringLiteral(R"({"action":"%1","code":2002,"ch":"%2","message":"unauthorized"})")
                              .arg(action, ch)
                              .toUtf8());
                return;
            }
            if (action == u"sub")
                c->channels.insert(ch);
            else
                c->channels.erase(ch);
            sendTo(c, QStringLiteral(R"({"action":"%1","code":200,"ch":"%2","data":{}})").arg(action, ch).toUtf8());
        }
        // Other actions on this path are ignored without an error.
        return;
    }
    // Swap notification and trade sockets.
    const QString op = str(o, "op");
    // Pong and auth are handled before the path is looked at, since both swap sockets treat them
    // alike.
    if (op == u"pong") {
        ++c->pongs;
        return;
    }
    if (op == u"auth") {
        answerSwapAuth(c, data);
        return;
    }
    // The trade socket takes no subscriptions, so the rest of its messages are order operations.
    if (c->path == u"/linear-swap-trade") {
        answerTrade(c, data);
        return;
    }
    if (op == u"sub" || op == u"unsub") {
        const QString topic = str(o, "topic");
        // The refusal repeats cid and topic, so a client with several requests under way can match
        // it to the right one.
        if (c->apiKey.isEmpty()) {
            sendTo(c, QStringLiteral(R"({"op":"%1","cid":"%2","topic":"%3","err-code":2011,"err-msg":"not authenticated","ts":%4})")
                          .arg(op, str(o, "cid"), topic)
                          .arg(serverTimeMs())
                          .toUtf8());
            return;
        }
        if (op == u"sub")
            c->channels.insert(topic);
        else
            c->channels.erase(topic);
        sendTo(c, QStringLiteral(R"({"op":"%1","cid":"%2","topic":"%3","err-code":0,"ts":%4})")
                      .arg(op, str(o, "cid"), topic)
                      .arg(serverTimeMs())
                      .toUtf8());
    }
}

FakeHtx::Order* FakeHtx::order(const QString& orderId)
{
    // The search covers all accounts and kinds, so callers have to check the owner and the kind.
    // The pointer leads into the ledger, and adding an order may invalidate it.
    for (Order& o : m_ledger)
        if (o.orderId == orderId)
            return &o;
    return nullptr;
}

QString FakeHtx::addSpotOrder(SpotOrder o)
{
    // Any id the caller set is overwritten. None of placeSpot()'s checks run and no submission is
    // counted, so a test can plant an order in any state; it has to set apiKey itself for the
    // order to belong to someone.
    o.orderId = QString::number(m_nextOrderId++);
    m_spotLedger.append(o);
    addSpotCancelRoute(o.orderId);
    return o.orderId;
}

// Returns nothing on success and a code with a message on refusal. The order id is written on
// success alone, so callers must look at the result first.
std::optional<std::pair<QString, QString>> FakeHtx::placeSpot(const QString& key, const bj::object& b, const QString& via,
                                                             QString* orderId)
{
    SpotOrder o;
    o.apiKey = key;
    o.via = via;
    o.clientOrderId = str(b, "client-order-id");
    o.symbol = str(b, "symbol");
    o.type = str(b, "type");
    o.amount = str(b, "amount");
    o.price = str(b, "price");
    o.stopPrice = str(b, "stop-price");
    o.op = str(b, "operator");
    // Counted before validation, so repeats and refused attempts add up. That is how a test finds
    // out whether a client sent the same order twice.
    if (!o.clientOrderId.isEmpty())
        ++m_spotSubmissions[o.clientOrderId];
    // The client id must be 1 to 18 digits: 12345 passes, a12345 does not. An order without one is
    // accepted.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (!o.clientOrderId.isEmpty() && !digits.match(o.clientOrderId).hasMatch())
        return std::pair{QStringLiteral("invalid-client-order-id"), QStringLiteral("client order id is invalid")};
    // Either field makes the order conditional, and then both are needed. A buy-limit with a stop
    // price but no operator is refused; a buy-stop-limit with a stop price and gte passes.
    const bool conditional = !o.stopPrice.isEmpty() || !o.op.isEmpty();
    if ((o.type.contains(QLatin1String("stop")) || conditional) && (o.stopPrice.isEmpty() || (o.op != u"gte" && o.op != u"lte")))
        return std::pair{QStringLiteral("invalid-parameter"), QStringLiteral("stop-price and operator are required")};
    // Conditional market orders are accepted on the socket alone, so the same order can succeed
    // there and fail over REST.
    if (o.type.contains(QLatin1String("market")) && conditional && via != u"ws")
        return std::pair{QStringLiteral("invalid-parameter"), QStringLiteral("stop-market orders are not supported")};
    if (str(b, "account-id") != m_accounts.at(key).spotAccountId)
        return std::pair{QStringLiteral("account-frozen-account-inexistent-error"), QStringLiteral("account not found")};
    // Plain decimals in text: 1 and 0.5 pass, while .5, 1e3 and -1 do not. The price is checked
    // for limit types, as a market order needs none.
    static const QRegularExpression decimal(QStringLiteral(R"(^\d+(\.\d+)?$)"));
    if (!decimal.match(o.amount).hasMatch() || (o.type.contains(QLatin1String("limit")) && !decimal.match(o.price).hasMatch()))
        return std::pair{QStringLiteral("invalid-amount"), QStringLiteral("Paramemter `amount` is invalid.")};
    // Looks at every order of the account, finished ones included, so a client id can't be used
    // again after a cancel. Other accounts may use the same id.
    for (const SpotOrder& listed : m_spotLedger)
        if (listed.apiKey == key && !o.clientOrderId.isEmpty() && listed.clientOrderId == o.clientOrderId)
            return std::pair{QStringLiteral("order-duplicate-client-order-id"), QStringLiteral("duplicate client order id")};
    o.orderId = QString::number(m_nextOrderId++);
    // A plain market order counts as filled on arrival. A conditional one stays as it was created,
    // because its price has not been reached.
    if (o.type.endsWith(QLatin1String("market")) && !conditional)
        o.state = QStringLiteral("filled");
    m_spotLedger.append(o);
    // The cancel path contains the order's id, so the route can be added only once the id is
    // known.
    addSpotCancelRoute(o.orderId);
    *orderId = o.orderId;
    return std::nullopt;
}

void FakeHtx::addSpotCancelRoute(const QString& id)
{
    routeSigned(QStringLiteral("/v1/order/orders/") + id + QStringLiteral("/submitcancel"), [this, id](const Request&, const QString& k) {
        // The order is looked up again at request time, since its state and the ledger may have
        // changed since the route was added. Both id and account must match, so a foreign key is
        // told that the record is invalid.
        for (SpotOrder& listed : m_spotLedger)
            if (listed.orderId == id && listed.apiKey == k) {
                if (listed.state != u"submitted" && listed.state != u"partial-filled")
                    return Reply::json(htxError(QStringLiteral("order-orderstate-error"), QStringLiteral("the order state is error")));
                listed.state = QStringLiteral("canceled");
                return Reply::json(ok('"' + id.toUtf8() + '"'));
            }
        return Reply::json(htxError(QStringLiteral("base-record-invalid"), QStringLiteral("record invalid")));
    });
}

void FakeHtx::releaseSpotReplies()
{
    // Emptied before the first reply is sent, so each held reply goes out at most once. A
    // connection that has closed in the meantime is skipped through its weak pointer, and its
    // reply is lost.
    const auto held = std::exchange(m_heldSpotReplies, {});
    for (const auto& [weak, reply] : held)
        if (auto c = weak.lock(); c && c->socket->isValid())
            sendTo(c, reply);
}

void FakeHtx::answerSpotTrade(const std::shared_ptr<Connection>& c, const bj::object& m)
{
    const QString ch = str(m, "ch");
    const QString cid = str(m, "cid");
    // Builds the envelope for one reply. Leaving cid out makes an answer the client can't match to
    // its request; a message appears when there is one.
    auto reply = [&](int code, const QString& message, const bj::value& data, bool withCid = true) {
        bj::object out;
        if (withCid)
            out["cid"] = cid.toStdString();
        out["ch"] = ch.toStdString();
        out["code"] = code;
        if (!message.isEmpty())
            out["message"] = message.toStdString();
        out["data"] = data;
        return QByteArray::fromStdString(bj::serialize(out));
    };
    // Checked before the operation is looked at, so even an unknown ch is answered as unauthorized
    // until the login is done.
    if (c->apiKey.isEmpty()) {
        sendTo(c, reply(2002, QStringLiteral("unauthorized"), nullptr));
        return;
    }
    const bj::object empty;
    const auto* p = m.if_contains("params");
    const bj::object& params = p && p->is_object() ? p->get_object() : empty;
    if (ch == u"create-order") {
        // Counts attempts, not orders: it goes up even when a fault or a rule keeps the order from
        // being placed.
        ++m_spotSocketCreates;
        std::optional<SpotTradeFault> fault;
        // One fault is used per create-order message; cancels leave the queue alone.
        if (!m_spotTradeFaults.empty()) {
            fault = m_spotTradeFaults.front();
            m_spotTradeFaults.pop_front();
        }
        // This fault and the two refusals below end before placeSpot(), so the ledger stays as it
        // was and a retry creates the first order.
        if (fault == SpotTradeFault::dropUnplaced) {
            c->socket->abort();
            return;
        }
        if (fault == SpotTradeFault::refuse) {
            sendTo(c, reply(2003, QStringLiteral("account balance insufficient"), nullptr));
            return;
        }
        if (fault == SpotTradeFault::amountScale) {
            sendTo(c, reply(2003, QStringLiteral("order amount precision error, scale: `2`"), nullptr));
            return;
        }
        QString id;
        // From here on a successful order is in the ledger, whatever becomes of its answer. The
        // faults below differ just in what the client gets to see.
        if (const auto refusal = placeSpot(c->apiKey, params, QStringLiteral("ws"), &id)) {
            sendTo(c, reply(2003, refusal->second, nullptr));
            return;
        }
        bj::object data;
        data["order-id"] = id.toStdString();
        const QByteArray answer = reply(200, {}, data, fault != SpotTradeFault::noCid && fault != SpotTradeFault::slowNoCid);
        // The order exists but its confirmation is lost. A client that sends it again under the
        // same client id gets the duplicate refusal.
        if (fault == SpotTradeFault::closeBeforeAck) {
            c->socket->abort();
            return;
        }
        if (fault == SpotTradeFault::slow || fault == SpotTradeFault::slowNoCid) {
            // Kept until releaseSpotReplies(), so the test decides when the late answer comes
            // without waiting on a timer.
            m_heldSpotReplies.append({c, answer});
            return;
        }
        sendTo(c, answer);
        // close() and not abort(), so that the confirmation just sent goes out before the
        // connection ends.
        if (fault == SpotTradeFault::closeAfterAck)
            c->socket->close();
        return;
    }
    if (ch == u"cancel") {
        bj::array success;
        bj::array failed;
        auto ids = [&](const char* k) {
            QStringList out;
            // Elements that are not strings are skipped, so an id sent as a number appears in
            // neither result list.
            if (const auto* v = params.if_contains(k); v && v->is_array())
                for (const bj::value& e : v->get_array())
                    if (e.is_string())
                        out << QString::fromStdString(std::string(e.get_string()));
            return out;
        };
        // When both lists are present the client ids are used and the exchange ids ignored.
        const bool byClient = params.contains("client-order-ids");
        for (const QString& id : ids(byClient ? "client-order-ids" : "order-ids")) {
            SpotOrder* hit = nullptr;
            for (SpotOrder& o : m_spotLedger)
                if (o.apiKey == c->apiKey && (byClient ? o.clientOrderId : o.orderId) == id)
                    hit = &o;
            // Each id is judged alone, so one request can succeed in part. An open order moves to
            // success, a finished one fails with a state error and an unknown one with an invalid
            // record.
            if (hit && (hit->state == u"submitted" || hit->state == u"partial-filled")) {
                hit->state = QStringLiteral("canceled");
                success.emplace_back(id.toStdString());
            } else {
                bj::object f;
                f[byClient ? "client-order-id" : "order-id"] = id.toStdString();
                f["err-code"] = hit ? "order-orderstate-error" : "base-record-invalid";
                f["err-msg"] = hit ? "the order state is error" : "record invalid";
                failed.emplace_back(std::move(f));
            }
        }
        // Runs after the orders have been cancelled: the client loses the answer but the cancel
        // has taken effect. The switch works once.
        if (dropNextSpotCancelAfterCancelling) {
            dropNextSpotCancelAfterCancelling = false;
            c->socket->abort();
            return;
        }
        bj::object data;
        data["success"] = std::move(success);
        data["failed"] = std::move(failed);
        sendTo(c, reply(200, {}, data));
        return;
    }
    sendTo(c, reply(2002, QStringLiteral("invalid ch"), nullptr));
}

int FakeHtx::spotSubmissionsOf(const QString& clientOrderId) const
{
    // Includes attempts that were refused, because placeSpot() counts before it checks. An id not
    // seen yet gives 0.
    auto it = m_spotSubmissions.find(clientOrderId);
    return it == m_spotSubmissions.end() ? 0 : it->second;
}

int FakeHtx::submissionsOf(const QString& clientOrderId) const
{
    // The swap counterpart, filled by placeOrder(). Trigger and TP/SL orders are not counted here.
    auto it = m_submissions.find(clientOrderId);
    return it == m_submissions.end() ? 0 : it->second;
}

QByteArray FakeHtx::orderJson(const Order& o) const
{
    // One record format for the order-info, open and history answers. A filled order (status 6)
    // reports its whole volume and its price as traded; others report 0 and null. The client id
    // goes in without quotes, so it has to be numeric. is_tpsl is 1 when either attached price is
    // set.
    return QStringLiteral(R"({"contract_code":"%1","symbol":"%2","volume":%3,"price":%4,"order_price_type":"%5","direction":"%6","offset":"%7","lever_rate":%8,"order_id":%9,"order_id_str":"%9","client_order_id":%10,"created_at":%11,"trade_volume":%12,"trade_avg_price":%13,"status":%14,"order_type":1,"margin_mode":"%16","margin_account":"USDT","is_tpsl":%15})")
        .arg(o.contractCode, o.contractCode.section(u'-', 0, 0))
        .arg(o.volume)
        .arg(num(o.price), o.priceType, o.direction, o.offset)
        .arg(o.leverage)
        .arg(o.orderId, o.clientOrderId.isEmpty() ? QStringLiteral("null") : o.clientOrderId)
        .arg(o.createdAt)
        .arg(o.status == 6 ? o.volume : 0)
        .arg(o.status == 6 ? num(o.price) : QStringLiteral("null"))
        .arg(o.status)
        .arg(o.attachedTp > 0 || o.attachedSl > 0 ? 1 : 0)
        .arg(o.isolated ? QStringLiteral("isolated") : QStringLiteral("cross"))
        .toUtf8();
}

QByteArray FakeHtx::placeOrder(const QString& apiKey, const QByteArray& dataJson, const QString& via, Order* placed,
                              bool isolated)
{
    // The same method serves REST and the socket. Its result is always a complete REST-shaped
    // answer, which answerTrade() rewrites for the socket.
    const auto v = parseJsonBytes(dataJson);
    if (!v || !v->is_object())
        return swapError(1014, QStringLiteral("request body is invalid"));
    const bj::object& d = v->get_object();
    Order o;
    o.apiKey = apiKey;
    o.contractCode = str(d, "contract_code");
    o.direction = str(d, "direction");
    o.offset = str(d, "offset");
    o.priceType = str(d, "order_price_type");
    auto numberOf = [&](const char* k) { return numberIn(d, k); };
    o.price = numberOf("price");
    // Kept as a fraction beside the whole number, so that the check further down can see whether
    // anything was cut off.
    const double volume = numberOf("volume");
    o.volume = qint64(volume);
    o.leverage = int(numberOf("lever_rate"));
    o.attachedTp = numberOf("tp_trigger_price");
    o.attachedSl = numberOf("sl_trigger_price");
    // An integer or text is accepted. When the field is missing the id stays empty and is answered
    // as null.
    if (auto it = d.find("client_order_id"); it != d.end() && it->value().is_int64())
        o.clientOrderId = QString::number(it->value().get_int64());
    else if (it != d.end())
        o.clientOrderId = str(d, "client_order_id");
    // Before the checks, so submissionsOf() includes orders refused below.
    if (!o.clientOrderId.isEmpty())
        ++m_submissions[o.clientOrderId];
    if (!contractSizes.count(o.contractCode))
        return swapError(1014, QStringLiteral("This contract doesnt exist."));
    // Contracts come in whole numbers: 1.5 is cut to 1, which differs from 1.5, and is refused;
    // 0.5 fails in the same way.
    if (double(o.volume) != volume || o.volume < 1)
        return swapError(1067, QStringLiteral("Invalid volume"));
    if ((o.direction != u"buy" && o.direction != u"sell") || (o.offset != u"open" && o.offset != u"close"))
        return swapError(1014, QStringLiteral("Invalid direction or offset"));
    static const QStringList types{"limit", "opponent", "optimal_5", "optimal_20", "ioc", "fok"};
    // A limit order needs a positive price. The test is written as not greater than zero, so a
    // missing price, read as 0, is refused too.
    if (!types.contains(o.priceType) || (o.priceType == u"limit" && !(o.price > 0)))
        return swapError(1014, QStringLiteral("Invalid order price type or price"));
    if (!o.clientOrderId.isEmpty())
        for (const Order& listed : m_ledger)
            if (listed.apiKey == apiKey && listed.clientOrderId == o.clientOrderId)
                return swapError(1050, QStringLiteral("Customers order number is repeated."));
    o.orderId = QString::number(m_nextOrderId++);
    o.createdAt = serverTimeMs();
    o.via = via;
    o.isolated = isolated;
    // Limit orders skip this block and rest without touching a position; nothing here fills them
    // later.
    if (o.priceType != u"limit") {
        // Market-like orders fill at once at the reference price.
        o.status = 6;
        o.price = referencePrice && referencePrice(o.contractCode) > 0 ? referencePrice(o.contractCode)
                                                                        : madeUpPrice(o.contractCode, serverTimeMs());
        // Finds the side of the position that is affected. Opening uses the order's own direction;
        // closing with a sell reduces a long, so the side is buy.
        const QString side = o.offset == u"open" ? o.direction : (o.direction == u"buy" ? QStringLiteral("sell") : QStringLiteral("buy"));
        qint64& held = (isolated ? isolatedPositions : positions)[apiKey + u'|' + o.contractCode + u'|' + side];
        // With 5 held, closing 3 leaves 2. Closing 9 leaves 0 and not a negative volume, so an
        // oversized close does not open the other side.
        held = std::max<qint64>(0, held + (o.offset == u"open" ? o.volume : -o.volume));
    }
    m_ledger.append(o);
    // The copy is made after all fields are set; a refused order returns earlier and leaves the
    // target untouched.
    if (placed)
        *placed = o;
    return QStringLiteral(R"({"status":"ok","data":{"order_id":%1,"order_id_str":"%1","client_order_id":%2},"ts":%3})")
        .arg(o.orderId, o.clientOrderId.isEmpty() ? QStringLiteral("null") : o.clientOrderId)
        .arg(serverTimeMs())
        .toUtf8();
}

QString FakeHtx::addLimitOrder(const QString& apiKey, const QString& contractCode, const QString& direction,
                               const QString& offset, double price, qint64 volume)
{
    // Plants a cross-margin order as if placed by hand on the exchange's site. Validation and
    // submission counting are skipped, there is no client id, and the status stays at the type's
    // default.
    Order o;
    o.apiKey = apiKey;
    o.contractCode = contractCode;
    o.direction = direction;
    o.offset = offset;
    o.priceType = QStringLiteral("limit");
    o.price = price;
    o.volume = volume;
    o.leverage = 10;
    o.orderId = QString::number(m_nextOrderId++);
    o.createdAt = serverTimeMs();
    o.via = QStringLiteral("site");
    m_ledger.append(o);
    return o.orderId;
}

QString FakeHtx::addTpSlOrder(const QString& apiKey, const QString& contractCode, const QString& leg, double triggerPrice,
                              qint64 volume, const QString& direction)
{
    Order o;
    o.apiKey = apiKey;
    // TP/SL orders are triggers with a leg set. The lists and cancelOrder() tell the kinds apart
    // by these two fields, so both must be filled in.
    o.trigger = true;
    o.contractCode = contractCode;
    o.direction = direction;
    o.volume = volume;
    o.tpslLeg = leg;
    o.triggerPrice = triggerPrice;
    o.priceType = QStringLiteral("optimal_5");
    o.offset = QStringLiteral("close");
    o.reduceOnly = true;
    o.orderId = QString::number(m_nextOrderId++);
    o.createdAt = serverTimeMs();
    o.via = QStringLiteral("site");
    // Status 2 is what the TP/SL open list looks for; a plain trigger uses 1.
    o.status = 2;
    m_ledger.append(o);
    return o.orderId;
}

QString FakeHtx::addTriggerOrder(const QString& apiKey, const QString& contractCode, const QString& direction,
                                 double triggerPrice, qint64 volume)
{
    Order o;
    o.apiKey = apiKey;
    o.trigger = true;
    o.contractCode = contractCode;
    o.direction = direction;
    o.offset = QStringLiteral("open");
    o.volume = volume;
    o.leverage = 20;
    o.triggerPrice = triggerPrice;
    // A buy waits for the price to rise to the trigger, a sell for it to fall, so no trigger type
    // has to be passed in.
    o.triggerType = direction == u"buy" ? QStringLiteral("ge") : QStringLiteral("le");
    o.priceType = QStringLiteral("optimal_5");
    o.orderId = QString::number(m_nextOrderId++);
    o.createdAt = serverTimeMs();
    o.via = QStringLiteral("site");
    // Status 1 puts it in the open-trigger list, and tpslLeg stays empty to keep it out of the
    // TP/SL lists.
    o.status = 1;
    m_ledger.append(o);
    return o.orderId;
}

QByteArray FakeHtx::placeTpSl(const QString& apiKey, const QByteArray& dataJson, const QString& via, bool isolated)
{
    const auto v = parseJsonBytes(dataJson);
    if (!v || !v->is_object())
        return swapError(1014, QStringLiteral("request body is invalid"));
    const bj::object& d = v->get_object();
    auto numberOf = [&](const char* k) { return numberIn(d, k); };
    Order o;
    o.apiKey = apiKey;
    o.trigger = true;
    o.contractCode = str(d, "contract_code");
    o.direction = str(d, "direction");
    o.volume = qint64(numberOf("volume"));
    // One request makes one order: a take-profit when tp_trigger_price is positive, otherwise a
    // stop-loss.
    o.tpslLeg = numberOf("tp_trigger_price") > 0 ? QStringLiteral("tp") : QStringLiteral("sl");
    // The leg's name starts its field names, so tp reads tp_trigger_price, tp_order_price and
    // tp_order_price_type, and sl the same with its own prefix.
    const QString prefix = o.tpslLeg + u'_';
    o.triggerPrice = numberOf((prefix + QStringLiteral("trigger_price")).toLatin1().constData());
    o.price = numberOf((prefix + QStringLiteral("order_price")).toLatin1().constData());
    o.priceType = str(d, (prefix + QStringLiteral("order_price_type")).toLatin1().constData());
    // The request carries no offset. These orders exist to leave a position, so closing and
    // reduce-only are filled in here.
    o.offset = QStringLiteral("close");
    o.reduceOnly = true;
    o.isolated = isolated;
    // Runs after the leg is chosen, so a request with neither trigger price is taken as a
    // stop-loss with price 0 and refused.
    if (!contractSizes.count(o.contractCode) || o.volume < 1 || !(o.triggerPrice > 0) || o.priceType.isEmpty())
        return swapError(1014, QStringLiteral("Invalid contract, volume or trigger price"));
    o.orderId = QString::number(m_nextOrderId++);
    o.createdAt = serverTimeMs();
    o.via = via;
    o.status = 2;
    m_ledger.append(o);
    const QString leg = QStringLiteral(R"({"order_id":%1,"order_id_str":"%1"})").arg(o.orderId);
    // Both legs are named in the reply, the one not placed as null, so a client has to check which
    // of them holds an id.
    return QStringLiteral(R"({"status":"ok","data":{"tp_order":%1,"sl_order":%2},"ts":%3})")
        .arg(o.tpslLeg == u"tp" ? leg : QStringLiteral("null"), o.tpslLeg == u"sl" ? leg : QStringLiteral("null"))
        .arg(serverTimeMs())
        .toUtf8();
}

QByteArray FakeHtx::placeTrigger(const QString& apiKey, const QByteArray& dataJson, const QString& via, bool isolated)
{
    const auto v = parseJsonBytes(dataJson);
    if (!v || !v->is_object())
        return swapError(1014, QStringLiteral("request body is invalid"));
    const bj::object& d = v->get_object();
    auto numberOf = [&](const char* k) { return numberIn(d, k); };
    Order o;
    o.apiKey = apiKey;
    o.trigger = true;
    o.contractCode = str(d, "contract_code");
    o.direction = str(d, "direction");
    o.offset = str(d, "offset");
    o.priceType = str(d, "order_price_type");
    o.triggerType = str(d, "trigger_type");
    o.triggerPrice = numberOf("trigger_price");
    o.price = numberOf("order_price");
    o.volume = qint64(numberOf("volume"));
    o.leverage = int(numberOf("lever_rate"));
    // Reduce-only is sent as 1 or 0; anything but 1, or no field at all, leaves it off.
    o.reduceOnly = numberOf("reduce_only") == 1;
    if (auto it = d.find("client_order_id"); it != d.end() && it->value().is_int64())
        o.clientOrderId = QString::number(it->value().get_int64());
    else if (it != d.end())
        o.clientOrderId = str(d, "client_order_id");
    if (!contractSizes.count(o.contractCode) || o.volume < 1)
        return swapError(1014, QStringLiteral("Invalid contract or volume"));
    // The trigger type must agree with the words used in the lists, ge or le. Whether the trigger
    // price is above or below the market is not checked.
    if ((o.triggerType != u"ge" && o.triggerType != u"le") || !(o.triggerPrice > 0))
        return swapError(1014, QStringLiteral("Invalid trigger_type or trigger_price"));
    // Only a limit order needs its own price; the other price types are accepted with 0.
    if (o.priceType == u"limit" && !(o.price > 0))
        return swapError(1014, QStringLiteral("Invalid order_price"));
    o.orderId = QString::number(m_nextOrderId++);
    o.createdAt = serverTimeMs();
    o.via = via;
    // Recorded as waiting. Placing a trigger changes no position, and nothing in this method makes
    // it fire.
    o.status = 1;
    o.isolated = isolated;
    m_ledger.append(o);
    return QStringLiteral(R"({"status":"ok","data":{"order_id":%1,"order_id_str":"%1"},"ts":%2})").arg(o.orderId).arg(serverTimeMs()).toUtf8();
}

QByteArray FakeHtx::cancelOrder(const QString& apiKey, const QByteArray& dataJson, bool trigger, bool tpsl, bool isolated)
{
    const auto v = parseJsonBytes(dataJson);
    if (!v || !v->is_object())
        return swapError(1014, QStringLiteral("request body is invalid"));
    QStringList errors;
    QStringList successes;
    // By the exchange's ids, else by the client's: the reply names the ids asked for.
    const bool byClient = str(v->get_object(), "order_id").isEmpty();
    // Exchange ids are preferred when both fields are given. Either field may hold several ids
    // joined by commas.
    const QString ids = byClient ? str(v->get_object(), "client_order_id") : str(v->get_object(), "order_id");
    for (const QString& id : ids.split(u',', Qt::SkipEmptyParts)) {
        Order* o = byClient ? nullptr : order(id);
        // Goes on to the end, so the newest order wins if a client id occurs more than once. The
        // account is part of the match here, while a lookup by exchange id has its owner checked
        // below.
        if (byClient)
            for (Order& listed : m_ledger)
                if (listed.clientOrderId == id && listed.apiKey == apiKey)
                    o = &listed;
        // An order of another kind or margin mode is treated as not found. The middle test is true
        // on a mismatch: an empty leg on a TP/SL cancel, or a leg present on any other cancel.
        if (o && (o->trigger != trigger || o->tpslLeg.isEmpty() == tpsl || o->isolated != isolated))
            o = nullptr;
        // A trigger that fired or failed is no longer held as one.
        const bool ended = o && (o->status == 6 || (o->trigger && o->status != 1 && o->status != 2 && o->status != 7));
        // Each id ends in one of three ways: unknown or finished gives 1061, already cancelled
        // gives 1071, and the rest are cancelled. The outer status is ok even if every id failed,
        // so a client has to read the errors list.
        if (!o || o->apiKey != apiKey || ended)
            errors << QStringLiteral(R"({"order_id":"%1","err_code":1061,"err_msg":"This order doesnt exist."})").arg(id);
        else if (o->status == 7)
            errors << QStringLiteral(R"({"order_id":"%1","err_code":1071,"err_msg":"Repeated withdraw."})").arg(id);
        else {
            // 7 is the ledger's mark for a cancelled order of any kind, and a second cancel is
            // recognised by it.
            o->status = 7;
            successes << id;
        }
        Q_UNUSED(trigger);
    }
    return QStringLiteral(R"({"status":"ok","data":{"errors":[%1],"successes":"%2"},"ts":%3})")
        .arg(errors.join(u','), successes.join(u','))
        .arg(serverTimeMs())
        .toUtf8();
}

void FakeHtx::answerTrade(const std::shared_ptr<Connection>& c, const QByteArray& messageJson)
{
    const auto v = parseJsonBytes(messageJson);
    // Relies on onSocketFrame() having parsed the same bytes as an object.
    const bj::object& m = v->get_object();
    const QString op = str(m, "op");
    const QString cid = str(m, "cid");
    auto answer = [&](QByteArray reply, bool withCid = true) {
        // The reply envelope: op and cid around the REST-shaped answer.
        auto parsed = parseJsonBytes(reply);
        bj::object o = parsed && parsed->is_object() ? parsed->get_object() : bj::object();
        bj::object out;
        out["op"] = op.toStdString();
        if (withCid)
            out["cid"] = cid.toStdString();
        // Placing and cancelling return REST answers, whose error fields use underscores; the
        // socket form uses hyphens. Renaming them here lets both ways in share the same code.
        for (const auto& kv : o) {
            if (kv.key() == "err_code")
                out["err-code"] = kv.value();
            else if (kv.key() == "err_msg")
                out["err-msg"] = kv.value();
            else
                out[kv.key()] = kv.value();
        }
        sendTo(c, QByteArray::fromStdString(bj::serialize(out)));
    };
    if (c->apiKey.isEmpty()) {
        answer(swapError(2011, QStringLiteral("not authenticated")));
        return;
    }
    auto d = m.find("data");
    // The order's fields sit under data. They are turned back into bytes because the placing
    // methods take the body of a request.
    const QByteArray data = d == m.end() ? QByteArray() : QByteArray::fromStdString(bj::serialize(d->value()));
    // The queued fault applies to the next order of any kind (plain, trigger or TP/SL).
    auto placeWithFault = [&](const std::function<QByteArray()>& place) {
        // A fault is taken when an order is about to be placed. Cancels and operations that are
        // switched off do not use one up.
        std::optional<TradeFault> fault;
        if (!m_tradeFaults.empty()) {
            fault = m_tradeFaults.front();
            m_tradeFaults.pop_front();
        }
        // This fault and the two refusals after it return before place() runs, so no order exists
        // and trying again is the right reaction.
        if (fault == TradeFault::dropUnplaced) {
            c->socket->abort();
            return;
        }
        if (fault == TradeFault::invalidOp) {
            answer(swapError(2001, QStringLiteral("invalid.op/ch")));
            return;
        }
        if (fault == TradeFault::refuse) {
            answer(swapError(1047, QStringLiteral("Insufficient margin available.")));
            return;
        }
        // The order is placed from here on. A dropped connection, silence or a missing cid then
        // leaves the client unsure about an order that is in the ledger, and it has to ask before
        // it sends again.
        const QByteArray reply = place();
        if (fault == TradeFault::closeBeforeAck) {
            c->socket->abort();
            return;
        }
        if (fault == TradeFault::silent)
            return;
        answer(reply, fault != TradeFault::noCid);
    };
    if (op == u"create_cross_order") {
        placeWithFault([&] { return placeOrder(c->apiKey, data, QStringLiteral("ws"), nullptr); });
        return;
    }
    if (op == u"create_cross_trigger_order" || op == u"create_trigger_order") {
        // Lets a test play an exchange that does not know this operation on the socket; the client
        // then has to go over REST or use the other name.
        if (op == u"create_cross_trigger_order" && !crossTriggerOpOnSocket) {
            answer(swapError(2001, QStringLiteral("invalid.op/ch")));
            return;
        }
        placeWithFault([&] { return placeTrigger(c->apiKey, data, QStringLiteral("ws")); });
        return;
    }
    if (op == u"create_cross_tpsl_order" || op == u"create_tpsl_order") {
        // The same switch for TP/SL orders, separate from the trigger one so that a test can turn
        // off just one of them.
        if (op == u"create_cross_tpsl_order" && !crossTpSlOpOnSocket) {
            answer(swapError(2001, QStringLiteral("invalid.op/ch")));
            return;
        }
        placeWithFault([&] { return placeTpSl(c->apiKey, data, QStringLiteral("ws")); });
        return;
    }
    if (op == u"cancel_cross_order" || op == u"cancel_cross_trigger_order" || op == u"cancel_cross_tpsl_order") {
        // The flags follow from the operation's name: a plain cancel passes false and false, a
        // trigger cancel true and false, a TP/SL cancel true and true, since a TP/SL order is also
        // a trigger.
        answer(cancelOrder(c->apiKey, data, op != u"cancel_cross_order", op == u"cancel_cross_tpsl_order"));
        return;
    }
    // An unknown operation is answered and not ignored, so a waiting client does not run into its
    // timeout.
    answer(swapError(2001, QStringLiteral("invalid.op/ch")));
}

} // namespace morvi::test
