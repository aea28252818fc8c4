/*
 * Plays the Bitget exchange in tests, over a local HTTP server and a local private WebSocket. A
 * REST request passes checkSigned() and a socket frame passes onSocketFrame(); both end in
 * placeOrder(), cancelOrder() or modifyOrder(), which change the shared m_orders map and return an
 * Outcome without announcing anything. The caller then announces the change, through
 * pushOrderEvent() or recordFills(), which is how tests can delay, reorder or lose the answer.
 * Fills are derived from an order's state by recordFills(), which remembers how much it has
 * reported for each clientOid. Accounts, orders and fills are tied together by the API key, and
 * start() has to run before the endpoint URLs are read.
 */
#include "support/fake_bitget.h"
#include "support/fake_market_insight_routes.h"
#include "support/fake_private_sockets.h"

#include <algorithm>

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <boost/json.hpp>

#include "global/clock.h"
#include "support/fake_venue_support.h"

namespace morvi::test {

namespace bj = boost::json;

namespace {

// Applies in both directions, to REST headers and to the socket login: a timestamp exactly 30 000
// ms off the server time passes, one 30 001 ms off is refused.
constexpr qint64 kTimestampWindowMs = 30'000;

// The key comes first here but second in Qt's hash(), so the arguments swap places below.
QByteArray hmacBase64(const QByteArray& key, const QByteArray& data)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256).toBase64();
}

// Reads a field as text whether the client sent a string or a number, so "5" and 5 both give "5".
// A missing key, a null, a boolean or a nested value gives an empty string, so callers cannot tell
// absent from empty.
QString str(const bj::object& o, const char* key)
{
    auto it = o.find(key);
    if (it == o.end())
        return {};
    if (it->value().is_string())
        return QString::fromStdString(std::string(it->value().get_string()));
    if (it->value().is_int64())
        return QString::number(it->value().get_int64());
    // 17 significant digits keep the double exact, at the price of text such as
    // 0.10000000000000001 for 0.1.
    if (it->value().is_double())
        return QString::number(it->value().get_double(), 'g', 17);
    return {};
}

// Length of a candle interval. Case matters: "1m" is one minute and "1M" is a flat 30 days. An
// unknown interval gives 0, which candles() must refuse before it divides by the step.
qint64 granularityMs(const QString& g)
{
    static const std::map<QString, qint64> table{
        {"1m", 60'000},      {"3m", 180'000},     {"5m", 300'000},    {"15m", 900'000},   {"30m", 1'800'000},
        {"1H", 3'600'000},   {"2H", 7'200'000},   {"4H", 14'400'000}, {"6H", 21'600'000}, {"12H", 43'200'000},
        {"1D", 86'400'000},  {"3D", 259'200'000}, {"1W", 604'800'000}, {"1M", 2'592'000'000LL},
    };
    auto it = table.find(g);
    return it == table.end() ? 0 : it->second;
}

// Prints eight decimals, then strips the trailing zeros and a bare point: 1.5 becomes "1.50000000"
// and then "1.5", 100 becomes "100". Because the decimals are printed first, the zeros of a whole
// number are not stripped. Amounts that round to nothing at eight decimals come out as zero.
QString num(double v)
{
    return QString::number(v, 'f', 8).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

// The default status is 400; checkSigned() passes 401 when the key or the passphrase is the
// problem.
FakeHttpServer::Reply authError(const char* code, const char* msg, int status = 400)
{
    return FakeHttpServer::Reply::json(bitgetEnvelope(QString::fromLatin1(code), QString::fromLatin1(msg)), status);
}

// Gives the text as a JSON string literal, quotes and escapes included. Templates that use it must
// leave their placeholder unquoted.
QByteArray quoted(const QString& s)
{
    return QByteArray::fromStdString(bj::serialize(bj::value(s.toStdString())));
}

// Still working: it can fill further, be changed or cancelled.
bool isOpen(const FakeBitget::Order& o)
{
    return o.status == u"live" || o.status == u"partially_filled";
}

// The account's order a change or a cancel names, by its orderId or else its clientOid; none when there is none.
FakeBitget::Order* namedOrder(std::map<QString, FakeBitget::Order>& orders, const QString& apiKey, const bj::object& body)
{
    // The orderId wins when both are named, and the clientOid is then not compared. With neither,
    // an empty clientOid is searched for, which matches no order stored by placeOrder() or
    // seedOrder(), since both fill one in.
    const QString orderId = str(body, "orderId");
    const QString clientOid = str(body, "clientOid");
    // The map is keyed by clientOid alone, so the search walks it to check the account as well.
    // Map nodes stay put when others are inserted, so the returned pointer remains good while the
    // order is in the map.
    for (auto& [key, o] : orders)
        if (o.apiKey == apiKey && (orderId.isEmpty() ? o.clientOid == clientOid : o.orderId == orderId))
            return &o;
    return nullptr;
}

// A spot market buy is sized in the quote coin.
bool quoteSized(const FakeBitget::Order& o)
{
    // For such an order a qty of 100 means 100 of the quote coin, so at a price of 50 it buys 2 of
    // the base. Strategy orders are left out, whatever their side.
    return o.category == u"SPOT" && o.orderType == u"market" && o.side == u"buy" && !o.strategy;
}

// The base quantity an order has filled.
double baseFilled(const FakeBitget::Order& o)
{
    // An explicit filledQty wins over the status, so a partly filled order that was then cancelled
    // still reports what it filled.
    if (!o.filledQty.isEmpty())
        return o.filledQty.toDouble();
    if (o.status != u"filled")
        return 0;
    // Converts the quote amount to base: 1000 spent at 50 is 20. Without a known price the result
    // is 0 rather than a division by zero.
    if (quoteSized(o)) {
        const double price = o.avgPrice.toDouble();
        return price > 0 ? o.qty.toDouble() / price : 0;
    }
    return o.qty.toDouble();
}

} // namespace

// Wraps a payload in the code, msg, requestTime and data shape that the REST answers share.
QByteArray bitgetEnvelope(const QString& code, const QString& msg, const QByteArray& dataJson)
{
    bj::object o;
    o["code"] = code.toStdString();
    o["msg"] = msg.toStdString();
    o["requestTime"] = Clock::instance().epochMs();
    // The payload is parsed and serialized again rather than pasted in, so text that does not
    // parse turns into a null "data" and the answer as a whole stays valid JSON.
    auto parsed = parseJsonBytes(dataJson);
    o["data"] = parsed ? *parsed : bj::value(nullptr);
    return QByteArray::fromStdString(bj::serialize(o));
}

// rest is initialised from market, so market has to be declared before it in the class: members
// are built in declaration order, not in the order of this list.
FakeBitget::FakeBitget(QObject* parent)
    : QObject(parent)
    , rest(market.http())
{
}

FakeBitget::~FakeBitget()
{
    // The sockets are aborted here, in the destructor body, while the connection list and the
    // other members still exist.
    dropPrivateSockets();
    // m_ws is set only once start() has got past the market server, so it can be null here.
    if (m_ws)
        m_ws->close();
}

// Brings up the HTTP side first, then the private socket. False means that one of the two could
// not start; if it was the HTTP side, no routes are installed and no socket is created.
bool FakeBitget::start(const QHostAddress& address)
{
    if (!market.start(address))
        return false;
    installRoutes();
    // The time is handed over as a callable, so a change of the server offset made later in a test
    // reaches these routes too.
    installMarketInsightRoutes(rest, FakeVenue::Bitget, [this] { return serverTimeMs(); });
    m_ws = acceptPrivateSockets(this, QStringLiteral("fake-bitget"), m_connections,
                                [this](const std::shared_ptr<Connection>& c, const QByteArray& frame) {
                                    onSocketFrame(c, frame);
                                });
    // Port 0 lets the system choose a free port, so several fakes can run side by side. The
    // address is therefore known only after this call.
    return m_ws->listen(address, 0);
}

QString FakeBitget::wsUrl() const
{
    return privateSocketsUrl(m_ws);
}

// Builds the endpoint overrides that point a client at this fake. It needs the ports chosen in
// start(), so it must not be called earlier.
QByteArray FakeBitget::endpointsJson() const
{
    bj::object b;
    // The market endpoints go in first; the two user socket entries are written after them and
    // replace entries with the same keys.
    for (const auto& [key, url] : market.endpointOverrides())
        b[key.toStdString()] = url.toStdString();
    // Spot and futures share one private socket, so orders of both kinds arrive on the same set of
    // connections.
    b["spot_user_ws"] = (wsUrl() + QStringLiteral("/v3/ws/private")).toStdString();
    b["futures_user_ws"] = (wsUrl() + QStringLiteral("/v3/ws/private")).toStdString();
    bj::object root;
    root["Bitget"] = std::move(b);
    return QByteArray::fromStdString(bj::serialize(root));
}

bool FakeBitget::installEndpoints(const QString& path) const
{
    return installEndpointsFile(path, endpointsJson());
}

// Gives the stored account itself, so a test can change its balances or modes between requests. An
// unknown key gives null and creates no account.
FakeBitget::Account* FakeBitget::account(const QString& apiKey)
{
    auto it = m_accounts.find(apiKey);
    return it == m_accounts.end() ? nullptr : &it->second;
}

// The clock the signature checks, candles and pushed events go by. With an offset of 40 000 ms, a
// client that stamps requests with the plain clock falls outside the 30 000 ms window and is
// refused as expired.
qint64 FakeBitget::serverTimeMs() const
{
    return Clock::instance().epochMs() + m_serverOffsetMs;
}

// Queues a refusal in Bitget's envelope for the path. The code and the HTTP status are set
// separately, because a client may act on either.
void FakeBitget::failWithCode(const QString& path, const QString& code, const QString& msg, int httpStatus)
{
    rest.enqueue(path, Reply::json(bitgetEnvelope(code, msg), httpStatus));
}

// The body goes out as given, without an envelope, which suits answers that do not come from the
// API itself, such as a gateway's error page.
void FakeBitget::failWithStatus(const QString& path, int httpStatus, const QByteArray& body)
{
    rest.enqueue(path, Reply::withStatus(httpStatus, body));
}

void FakeBitget::closeWithoutAnswer(const QString& path)
{
    rest.enqueue(path, Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer));
}

void FakeBitget::goSilent(const QString& path)
{
    rest.enqueue(path, Reply::withFault(FakeHttpServer::Fault::silent));
}

// Returns the refusal to send, or nothing when the request passes. The checks run from identity to
// headers, timestamp and signature, and the first failure decides the code. apiKey is filled in
// even when the request is refused, so callers must look at the result first.
std::optional<FakeHttpServer::Reply> FakeBitget::checkSigned(const Request& r, QString* apiKey) const
{
    *apiKey = QString::fromUtf8(r.header("ACCESS-KEY"));
    auto it = m_accounts.find(*apiKey);
    if (apiKey->isEmpty())
        return authError("40001", "ACCESS_KEY cannot be empty", 401);
    if (it == m_accounts.end())
        return authError("40006", "Invalid ACCESS_KEY", 401);
    const QByteArray passphrase = r.header("ACCESS-PASSPHRASE");
    if (passphrase.isEmpty())
        return authError("40011", "ACCESS_PASSPHRASE cannot be empty", 401);
    if (QString::fromUtf8(passphrase) != it->second.passphrase)
        return authError("40012", "apikey/password is incorrect", 401);
    // Both headers are compared whole, so "application/json; charset=utf-8" is refused as well.
    if (r.header("Content-Type") != "application/json" || r.header("locale") != "en-US")
        return authError("40017", "Parameter verification failed: headers");
    const QByteArray ts = r.header("ACCESS-TIMESTAMP");
    bool ok = false;
    const qint64 t = ts.toLongLong(&ok);
    // Thirteen digits means milliseconds. A ten-digit timestamp in seconds is turned down here as
    // malformed, not below as expired.
    if (!ok || ts.size() != 13)
        return authError("40005", "Invalid ACCESS_TIMESTAMP");
    if (std::abs(t - serverTimeMs()) > kTimestampWindowMs)
        return authError("40008", "Request timestamp expired");
    // The prehash uses the path with the query exactly as it arrived, or the body exactly as it arrived.
    QByteArray requestPath = r.path.toUtf8();
    // The fully encoded form keeps percent escapes as the client signed them; a decoded query
    // would give a different hash.
    const QString query = r.query.query(QUrl::FullyEncoded);
    // The question mark is added only along with a query, so a bare path is signed as the bare
    // path.
    if (!query.isEmpty())
        requestPath += '?' + query.toUtf8();
    // The signed text is timestamp, method, path and body with nothing between them, for example
    // 1700000000000GET/api/v3/trade/fills?category=SPOT with an empty body.
    const QByteArray expected = hmacBase64(it->second.secret.toUtf8(), ts + r.method + requestPath + r.body);
    if (r.header("ACCESS-SIGN") != expected)
        return authError("40009", "sign signature error");
    return std::nullopt;
}

// Makes up candles on request instead of storing them. Symbol, interval, category and a limit of 1
// to 1000 are required; endTime is optional.
FakeHttpServer::Reply FakeBitget::candles(const Request& r) const
{
    const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
    const qint64 step = granularityMs(r.query.queryItemValue(QStringLiteral("interval")));
    const QString category = r.query.queryItemValue(QStringLiteral("category"));
    if (symbol.isEmpty() || step == 0 || category.isEmpty())
        return Reply::json(bitgetEnvelope(QStringLiteral("40034"), QStringLiteral("Parameter does not exist")), 400);
    bool ok = false;
    const int limit = r.query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
    if (!ok || limit < 1 || limit > 1000)
        return Reply::json(bitgetEnvelope(QStringLiteral("40034"), QStringLiteral("Parameter limit error")), 400);
    const qint64 now = serverTimeMs();
    // Rounds down to the start of the running interval: at 125 000 with a step of 60 000 the last
    // candle opens at 120 000.
    qint64 last = now - now % step;
    // An endTime is rounded down the same way, and the smaller value wins, so a request reaching
    // into the future gets no candles from there. A missing endTime fails to parse and leaves the
    // running candle as the last.
    if (const qint64 end = r.query.queryItemValue(QStringLiteral("endTime")).toLongLong(&ok); ok)
        last = std::min(last, end - end % step);
    // A test can pin the price of a symbol through referencePrice; with no callback, or a result
    // of zero or less, the prices are made up from the symbol and the time.
    const double ref = referencePrice ? referencePrice(symbol) : 0.0;
    QStringList rows;
    // Counts down so that rows go from oldest to newest: limit 3 with last at 120 000 and a step
    // of 60 000 gives 0, 60 000 and 120 000.
    for (int i = limit - 1; i >= 0; --i) {
        const qint64 t = last - step * i;
        const double o = ref > 0 ? swayedOpen(ref, t, step, now) : madeUpPrice(symbol, t);
        // Each row holds time, open, high, low, close, volume and turnover. An open of 100 gives
        // 100.2, 99.8 and 100.1, so the high and low enclose the open and close. The volume cycles
        // from 10 to 14 with the interval's index, so the same candle has the same volume whenever
        // it is asked for.
        rows << QStringLiteral(R"(["%1","%2","%3","%4","%5","%6","%7"])")
                    .arg(t)
                    .arg(num(o), num(o * 1.002), num(o * 0.998), num(o * 1.001))
                    .arg(num(10.0 + double(t / step % 5)), num(o * 10));
    }
    return Reply::json(bitgetEnvelope(QStringLiteral("00000"), QStringLiteral("success"), '[' + rows.join(u',').toUtf8() + ']'));
}

FakeHttpServer::Reply FakeBitget::orderbook(const Request& r) const
{
    const QString symbol = r.query.queryItemValue(QStringLiteral("symbol"));
    if (symbol.isEmpty())
        return Reply::json(bitgetEnvelope(QStringLiteral("40034"), QStringLiteral("Parameter symbol error")), 400);
    // The book is built around this middle price. At 100 the best ask is 101 with a size of 0.25
    // and the best bid is 99 with a size of 2.
    const double mid = referencePrice && referencePrice(symbol) > 0 ? referencePrice(symbol) : madeUpPrice(symbol, serverTimeMs());
    // Levels deliberately out of order: the client sorts.
    const QByteArray data = QStringLiteral(R"({"a":[["%1","3"],["%2","0.25"]],"b":[["%3","1.5"],["%4","2"]],"ts":"%5"})")
                                .arg(num(mid + 2), num(mid + 1), num(mid - 2), num(mid - 1))
                                .arg(serverTimeMs())
                                .toUtf8();
    return Reply::json(bitgetEnvelope(QStringLiteral("00000"), QStringLiteral("success"), data));
}

FakeHttpServer::Reply FakeBitget::tickers(const Request& r) const
{
    const QString category = r.query.queryItemValue(QStringLiteral("category"));
    // Each category has its own list for tests to fill. An empty list is answered with an empty
    // array, while an unknown category is an error.
    const QList<FakeTicker>* list = category == u"SPOT"           ? &spotTickers
                                    : category == u"USDT-FUTURES" ? &usdtTickers
                                    : category == u"USDC-FUTURES" ? &usdcTickers
                                    : category == u"COIN-FUTURES" ? &coinTickers
                                                                  : nullptr;
    if (!list)
        return Reply::json(bitgetEnvelope(QStringLiteral("40034"), QStringLiteral("Parameter category error")), 400);
    QStringList rows;
    for (const FakeTicker& t : *list) {
        // A fraction, not a percentage: from 100 to 105 is 0.05. An open of zero gives no change
        // instead of a division by zero.
        const double change = t.open > 0 ? (t.last - t.open) / t.open : 0;
        rows << QStringLiteral(R"({"category":"%1","symbol":"%2","lastPrice":"%3","openPrice24h":"%4","highPrice24h":"%5","lowPrice24h":"%6","volume24h":"%7","turnover24h":"%8","change24h":"%9"})")
                    .arg(category, t.symbol, num(t.last), num(t.open), num(t.high), num(t.low), num(t.volume),
                         num(t.quoteVolume), num(change));
    }
    return Reply::json(bitgetEnvelope(QStringLiteral("00000"), QStringLiteral("success"), '[' + rows.join(u',').toUtf8() + ']'));
}

// Writes an order the way lists, order-info and socket events all show it, so a change here
// reaches all three.
QByteArray FakeBitget::orderRecord(const Order& o) const
{
    const double filled = baseFilled(o);
    // Each arg() call fills the lowest placeholders still left: nine texts, then %10 and %11, then
    // the time for both uses of %12. Both times are the moment the record is built, so they say
    // nothing about when the order was placed.
    QByteArray record = QStringLiteral(R"({"orderId":"%1","clientOid":"%2","category":"%3","symbol":"%4","side":"%5","orderType":"%6","qty":"%7","price":"%8","orderStatus":"%9","cumExecQty":"%10","triggerPrice":"%11","createdTime":"%12","updatedTime":"%12")")
                            .arg(o.orderId, o.clientOid, o.category, o.symbol, o.side, o.orderType, o.qty, o.price, o.status)
                            .arg(num(filled), o.triggerPrice)
                            .arg(serverTimeMs())
                            .toUtf8();
    // The average price and value appear once something has filled at a known price; 3 filled at
    // 50 gives a cumExecValue of 150.
    if (filled > 0 && o.avgPrice.toDouble() > 0)
        record += QStringLiteral(R"(,"avgPrice":"%1","cumExecValue":"%2")")
                      .arg(o.avgPrice, num(filled * o.avgPrice.toDouble()))
                      .toUtf8();
    // From here on, fields are left out when unset rather than sent empty, so a client sees their
    // absence.
    if (!o.takeProfit.isEmpty())
        record += QStringLiteral(R"(,"takeProfit":"%1")").arg(o.takeProfit).toUtf8();
    if (!o.stopLoss.isEmpty())
        record += QStringLiteral(R"(,"stopLoss":"%1")").arg(o.stopLoss).toUtf8();
    if (o.strategy)
        record += QStringLiteral(R"(,"strategyType":"%1")").arg(o.strategyType).toUtf8();
    if (!o.planType.isEmpty())
        record += QStringLiteral(R"(,"planType":"%1")").arg(o.planType).toUtf8();
    if (!o.posSide.isEmpty())
        record += QStringLiteral(R"(,"posSide":"%1")").arg(o.posSide).toUtf8();
    if (o.reduceOnly)
        record += R"(,"reduceOnly":"YES")";
    // The object stays open until this brace, so a new field has to be appended above it.
    return record + '}';
}

// Puts an order in place as if it had existed before the test began. The orderId is replaced by
// the next number of the counter placeOrder() also uses, so ids keep rising across both. Set the
// apiKey beforehand, since every lookup goes by account. The returned clientOid is the handle to
// pass to fill().
QString FakeBitget::seedOrder(Order o)
{
    o.orderId = QString::number(m_nextOrderId++);
    if (o.clientOid.isEmpty())
        o.clientOid = QStringLiteral("seed") + o.orderId;
    if (o.via.isEmpty())
        o.via = QStringLiteral("rest");
    // An order that starts with a fill needs a price, or recordFills() would skip it. A price
    // given by the test is kept.
    if ((o.status == u"filled" || !o.filledQty.isEmpty()) && o.avgPrice.isEmpty() && !o.strategy)
        o.avgPrice = num(fillPriceOf(o));
    m_orders[o.clientOid] = o;
    // The fill is listed over REST but not pushed, as for a trade from before the client
    // connected.
    recordFills(o, false);
    return o.clientOid;
}

// Changes an open order in place; orderId and clientOid stay the same. On success the code and
// message keep the defaults of Outcome, and placed carries a copy for the caller to announce.
FakeBitget::Outcome FakeBitget::modifyOrder(const QString& apiKey, const QByteArray& bodyJson, bool strategy)
{
    Outcome out;
    const auto v = parseJsonBytes(bodyJson);
    // A body that is not an object is treated as an empty one, which names no order and so ends in
    // the refusal below.
    const bj::object b = v && v->is_object() ? v->get_object() : bj::object();
    FakeBitget::Order* found = namedOrder(m_orders, apiKey, b);
    // The kind has to match the route: a plan order cannot be changed as a plain one, nor the
    // reverse. Filled and cancelled orders count as nonexistent.
    if (!found || found->strategy != strategy || !isOpen(*found)) {
        out.code = strategy ? QStringLiteral("43025") : QStringLiteral("43001");
        out.msg = strategy ? QStringLiteral("Plan order does not exist") : QStringLiteral("The order does not exist");
        return out;
    }
    // The check below comes before the first write, so a refused change leaves the order as it
    // was. An absent number reads as 0, so a plain order sent a price without a qty is refused,
    // while one sent just a takeProfit passes.
    Order& o = *found;
    // A plan order's change names its size; a limit order's names a price and a size together.
    if ((strategy && o.strategyType == u"trigger" && str(b, "qty").toDouble() <= 0)
        || (!strategy && (b.contains("price") || b.contains("qty"))
            && (str(b, "price").toDouble() <= 0 || str(b, "qty").toDouble() <= 0))) {
        out.code = QStringLiteral("40017");
        out.msg = QStringLiteral("Parameter verification failed");
        return out;
    }
    // An absent key keeps the field, "0" clears it and anything else replaces it. A takeProfit of
    // "0" thus removes the take profit, and it drops out of later records.
    auto set = [&b](QString& field, const char* key) {
        if (b.contains(key))
            field = str(b, key) == u"0" ? QString() : str(b, key);
    };
    set(o.price, "price");
    set(o.qty, "qty");
    set(o.takeProfit, "takeProfit");
    set(o.stopLoss, "stopLoss");
    set(o.triggerPrice, "triggerPrice");
    // Written after "price", so it wins when a body holds both.
    if (b.contains("triggerOrderPrice"))
        set(o.price, "triggerOrderPrice");
    ++o.modifies;
    // The copy is taken after the changes, so the event shows the new values.
    out.placed = o;
    out.data = QStringLiteral(R"({"orderId":"%1","clientOid":"%2"})").arg(o.orderId, o.clientOid).toUtf8();
    return out;
}

// The record is joined with + instead of going through arg(), so a percent sign inside it cannot
// be taken for a placeholder.
QByteArray FakeBitget::orderEventFrame(const Order& o) const
{
    return QStringLiteral(R"({"action":"snapshot","arg":{"instType":"UTA","topic":"%1"},"data":[)")
               .arg(o.strategy ? QStringLiteral("strategy-order") : QStringLiteral("order"))
               .toUtf8()
        + orderRecord(o) + QStringLiteral(R"(],"ts":%1})").arg(serverTimeMs()).toUtf8();
}

// Sends the order's present state to the sockets that are logged in with its key and subscribed to
// its topic; plain and strategy orders have separate topics.
void FakeBitget::pushOrderEvent(const Order& o)
{
    const QByteArray frame = orderEventFrame(o);
    const QString topic = o.strategy ? QStringLiteral("strategy-order") : QStringLiteral("order");
    for (const auto& c : m_connections)
        if (c->apiKey == o.apiKey && c->topics.count(topic))
            c->socket->sendTextMessage(QString::fromUtf8(frame));
    // Runs after the order frame, so a client sees the order change before its fill. It runs even
    // with no subscriber, which keeps the REST list of fills in step.
    recordFills(o, true);
}

// Finds a price in steps: the order's own, then the test's reference price, then the last price of
// the matching ticker. A result of 0 means none is known, and recordFills() then records nothing.
double FakeBitget::fillPriceOf(const Order& o) const
{
    if (o.price.toDouble() > 0)
        return o.price.toDouble();
    if (referencePrice)
        if (const double p = referencePrice(o.symbol); p > 0)
            return p;
    // USDT futures are the fallback, so a category not named here is looked up in that list.
    const QList<FakeTicker>& list = o.category == u"SPOT"           ? spotTickers
                                    : o.category == u"USDC-FUTURES" ? usdcTickers
                                    : o.category == u"COIN-FUTURES" ? coinTickers
                                                                    : usdtTickers;
    for (const FakeTicker& t : list)
        if (t.symbol == o.symbol)
            return t.last;
    return 0;
}

// Turns the growth of an order's filled quantity into one execution record. It can be called after
// any change, since a call with nothing new adds nothing. Strategy orders produce no fills.
void FakeBitget::recordFills(const Order& o, bool push)
{
    if (o.strategy)
        return;
    const double filled = baseFilled(o);
    // A first lookup creates the entry at zero. If an order of 3 was reported at 1 and is now
    // full, the part recorded is 2.
    double& reported = m_filledReported[o.clientOid];
    const double part = filled - reported;
    const double price = o.avgPrice.toDouble();
    // The small tolerance absorbs rounding noise, and the negated tests also turn away values that
    // are not numbers. Leaving before reported moves means that a quantity without a price is not
    // lost: it is recorded once a price is known.
    if (!(part > 1e-12) || !(price > 0))
        return;
    reported = filled;
    // A buy of spot pays its fee in the coin bought, everything else in the quote coin.
    const bool spotBuy = o.category == u"SPOT" && o.side == u"buy";
    // BTCUSDT gives BTC; a symbol with another ending is used whole as the coin name.
    const QString base = o.symbol.endsWith(u"USDT") ? o.symbol.chopped(4) : o.symbol;
    const double value = part * price;
    // The fee is 0.1 percent and is written as a negative amount. A spot buy of 2 BTC at 50 pays
    // 0.002 BTC, while selling the same pays 0.1 USDT on a value of 100.
    const QByteArray record =
        QStringLiteral(R"({"category":"%1","orderId":"%2","clientOid":"%3","execId":"%4","symbol":"%5","orderType":"%6","side":"%7","execPrice":"%8","execQty":"%9","execValue":"%10","tradeScope":"taker","feeDetail":[{"feeCoin":"%11","fee":"-%12"}],"execPnl":"0","createdTime":"%13","updatedTime":"%13"})")
            .arg(o.category, o.orderId, o.clientOid, QString::number(m_nextExecId++), o.symbol, o.orderType, o.side,
                 o.avgPrice, num(part))
            .arg(num(value), spotBuy ? base : QStringLiteral("USDT"), num((spotBuy ? part : value) * 0.001))
            .arg(serverTimeMs())
            .toUtf8();
    // Stored oldest first whether or not it is pushed; the fills route reverses the list.
    m_fills[o.apiKey].append(record);
    if (push)
        pushPrivate(o.apiKey, QStringLiteral("fill"), '[' + record + ']');
}

QList<QByteArray> FakeBitget::fillsOf(const QString& apiKey) const
{
    auto it = m_fills.find(apiKey);
    return it == m_fills.end() ? QList<QByteArray>() : it->second;
}

// Takes an order from REST or from the socket and stores it. The caller sends events and fills,
// since their timing against the reply is what some tests vary.
FakeBitget::Outcome FakeBitget::placeOrder(const QString& apiKey, const QString& category, const QByteArray& bodyJson,
                                           const QString& via, bool strategy)
{
    Outcome out;
    // Counts attempts, including those refused below.
    ++m_placements;
    const auto v = parseJsonBytes(bodyJson);
    if (!v || !v->is_object()) {
        out.code = QStringLiteral("40017");
        out.msg = QStringLiteral("Parameter verification failed");
        return out;
    }
    const bj::object& b = v->get_object();
    const QString clientOid = str(b, "clientOid");
    if (!clientOid.isEmpty()) {
        // The clientOid is unique across all accounts, as it is the map key. A repeat leaves the
        // stored order alone but counts on it, so a test can see that the client sent it twice.
        // This comes before the queued refusals, so a repeat does not use one up.
        if (auto it = m_orders.find(clientOid); it != m_orders.end()) {
            ++it->second.placements;
            out.code = QStringLiteral("40786");
            out.msg = QStringLiteral("Duplicate clientOid");
            return out;
        }
    }
    // Each queued refusal is spent on one placement, first in first out, and no order is stored.
    if (!m_placementRefusals.empty()) {
        const Refusal refusal = m_placementRefusals.front();
        m_placementRefusals.pop_front();
        out.code = refusal.code;
        out.msg = refusal.msg;
        out.httpStatus = refusal.httpStatus;
        return out;
    }
    const QString qty = str(b, "qty");
    // Strategy bodies may name the type under triggerOrderType instead.
    const QString type = str(b, "orderType").isEmpty() ? str(b, "triggerOrderType") : str(b, "orderType");
    // Plain orders need a positive size, and limit orders a positive price as well; a market order
    // needs no price. Strategy orders skip this check.
    if (!strategy && (qty.toDouble() <= 0 || (type == u"limit" && str(b, "price").toDouble() <= 0))) {
        out.code = QStringLiteral("40017");
        out.msg = QStringLiteral("Parameter verification failed");
        return out;
    }
    Order o;
    o.orderId = QString::number(m_nextOrderId++);
    // An order without a clientOid gets a generated one such as "auto17", because the map needs a
    // key.
    o.clientOid = clientOid.isEmpty() ? QStringLiteral("auto") + o.orderId : clientOid;
    o.apiKey = apiKey;
    // The socket passes the category beside the body, REST inside it. Upper case makes "spot"
    // match the comparisons with "SPOT" elsewhere.
    o.category = (category.isEmpty() ? str(b, "category") : category).toUpper();
    o.symbol = str(b, "symbol");
    o.side = str(b, "side");
    o.orderType = type;
    o.qty = qty;
    o.price = str(b, "price").isEmpty() ? str(b, "triggerOrderPrice") : str(b, "price");
    o.via = via;
    o.strategy = strategy;
    o.strategyType = strategy ? str(b, "type") : QString();
    o.triggerPrice = str(b, "triggerPrice");
    o.takeProfit = str(b, "takeProfit");
    o.stopLoss = str(b, "stopLoss");
    // A market order fills at once.
    if (type == u"market" && !strategy) {
        // The price lookup reads the category, symbol and price, so those fields have to be set by
        // now.
        o.status = QStringLiteral("filled");
        o.avgPrice = num(fillPriceOf(o));
    }
    m_orders[o.clientOid] = o;
    // Set on success alone, so callers take its presence as the sign that something was applied.
    out.placed = o;
    out.data = QStringLiteral(R"({"orderId":"%1","clientOid":"%2"})").arg(o.orderId, o.clientOid).toUtf8();
    return out;
}

// Finds the order by the same rules as modifyOrder(), but answers plain and strategy orders with
// the same code. A quantity already filled stays on the cancelled order.
FakeBitget::Outcome FakeBitget::cancelOrder(const QString& apiKey, const QByteArray& bodyJson, bool strategy)
{
    Outcome out;
    const auto v = parseJsonBytes(bodyJson);
    const bj::object b = v && v->is_object() ? v->get_object() : bj::object();
    FakeBitget::Order* found = namedOrder(m_orders, apiKey, b);
    if (!found || found->strategy != strategy || !isOpen(*found)) {
        out.code = QStringLiteral("43001");
        out.msg = QStringLiteral("The order does not exist");
        return out;
    }
    found->status = QStringLiteral("cancelled");
    out.placed = *found;
    out.data = QStringLiteral(R"({"orderId":"%1","clientOid":"%2"})").arg(found->orderId, found->clientOid).toUtf8();
    return out;
}

// Tells whether the reply for this path should be lost although the request took effect. One
// matching entry is used up per call, so queuing a path twice drops two replies.
bool FakeBitget::takeDropAfterApplying(const QString& path)
{
    for (auto it = m_dropAfterApplying.begin(); it != m_dropAfterApplying.end(); ++it)
        if (*it == path) {
            // Erasing invalidates the iterator, so the loop must not go on after it.
            m_dropAfterApplying.erase(it);
            return true;
        }
    return false;
}

// Returns copies ordered by clientOid, not by age; changing one has no effect on the stored order.
QList<FakeBitget::Order> FakeBitget::liveOrders(const QString& apiKey) const
{
    QList<Order> out;
    for (const auto& [key, o] : m_orders)
        if (o.apiKey == apiKey && isOpen(o))
            out << o;
    return out;
}

// Fills part of an order, or the rest of it when qty is empty, and announces the result. An
// unknown clientOid is ignored.
void FakeBitget::fill(const QString& clientOid, const QString& qty)
{
    auto it = m_orders.find(clientOid);
    if (it == m_orders.end())
        return;
    Order& o = it->second;
    // The price is fixed at the first fill, and later fills reuse it even if the reference price
    // has moved.
    if (o.avgPrice.isEmpty() && !o.strategy)
        o.avgPrice = num(fillPriceOf(o));
    const double total = o.qty.toDouble();
    // With a size of 5 and 2 filled, another 1 gives 3 and a partial fill, while another 3 gives 5
    // and completes it.
    const double after = baseFilled(o) + qty.toDouble();
    // A quote-sized order fills whole, as its qty cannot be compared with a base quantity. The
    // tolerance lets 0.7 plus 0.1, slightly under 0.8 in binary, complete an order of 0.8.
    if (qty.isEmpty() || quoteSized(o) || after >= total - 1e-12) {
        o.status = QStringLiteral("filled");
        // With no explicit quantity left, baseFilled() works out the full amount from qty.
        o.filledQty.clear();
    } else {
        o.status = QStringLiteral("partially_filled");
        o.filledQty = num(after);
    }
    pushOrderEvent(o);
}

// Registers the REST paths. The helper lambdas are captured by value throughout, because the
// handlers run long after this function has returned.
void FakeBitget::installRoutes()
{
    auto ok = [](const QByteArray& data) {
        return Reply::json(bitgetEnvelope(QStringLiteral("00000"), QStringLiteral("success"), data));
    };
    rest.route(QStringLiteral("/api/v2/public/time"), [this, ok](const Request&) {
        return ok(QStringLiteral(R"({"serverTime":"%1"})").arg(serverTimeMs()).toUtf8());
    });
    rest.route(QStringLiteral("/api/v3/market/candles"), [this](const Request& r) { return candles(r); });
    rest.route(QStringLiteral("/api/v3/market/orderbook"), [this](const Request& r) { return orderbook(r); });
    rest.route(QStringLiteral("/api/v3/market/tickers"), [this](const Request& r) { return tickers(r); });
    // Puts the signature check in front of a handler, which then receives the key and the account
    // behind it. The account is a live reference, so a handler can change it, as set-leverage
    // does.
    auto signedRoute = [this](const QString& path, std::function<Reply(const QString&, Account&, const Request&)> fn) {
        rest.route(path, [this, fn](const Request& r) {
            QString key;
            if (auto bad = checkSigned(r, &key))
                return *bad;
            // checkSigned() has just found the key, so at() does not throw here.
            return fn(key, m_accounts.at(key), r);
        });
    };
    // The assets are pasted in as raw JSON and have to be a valid value; otherwise the envelope's
    // data becomes null.
    signedRoute(QStringLiteral("/api/v3/account/assets"), [ok](const QString&, Account& a, const Request&) {
        return ok(R"({"accountEquity":"0","usdtEquity":"0","assets":)" + a.assets + '}');
    });
    signedRoute(QStringLiteral("/api/v3/account/info"), [ok](const QString&, Account& a, const Request&) {
        // A classic account is told apart by this code, so a client can be tested against both
        // account modes.
        if (!a.unified)
            return Reply::json(bitgetEnvelope(QStringLiteral("40084"), QStringLiteral("You are in Classic Account mode")));
        return ok(R"({"uid":"77","permType":"read_write","permissions":)" + a.permissions + '}');
    });
    signedRoute(QStringLiteral("/api/v3/account/settings"), [ok](const QString&, Account& a, const Request&) {
        QByteArray data = QStringLiteral(R"({"accountMode":"unified","holdMode":"%1")").arg(a.holdMode).toUtf8();
        if (!a.symbolConfigList.isEmpty())
            data += ",\"symbolConfigList\":" + a.symbolConfigList;
        return ok(data + '}');
    });
    signedRoute(QStringLiteral("/api/v3/account/set-leverage"), [ok](const QString&, Account& a, const Request& r) {
        const auto v = parseJsonBytes(r.body);
        const bj::object b = v && v->is_object() ? v->get_object() : bj::object();
        const QString symbol = str(b, "symbol");
        const QString category = str(b, "category");
        const QString leverage = str(b, "leverage");
        // A refusal set by the test comes before the check of the parameters.
        if (!a.refuseLeverageCode.isEmpty())
            return Reply::json(bitgetEnvelope(a.refuseLeverageCode, QStringLiteral("The leverage is out of range")));
        // toInt() gives 0 for text that is not a whole number, so "2.5" is refused along with an
        // empty leverage.
        if (r.method != "POST" || symbol.isEmpty() || category.isEmpty() || leverage.toInt() < 1)
            return Reply::json(bitgetEnvelope(QStringLiteral("40019"), QStringLiteral("Parameter cannot be empty")));
        // Stored under a key such as "USDT-FUTURES|BTCUSDT" for the test to read back.
        a.leverage.insert(category + u'|' + symbol, leverage);
        return ok(QByteArray("{}"));
    });
    signedRoute(QStringLiteral("/api/v2/spot/account/info"), [ok](const QString&, Account&, const Request&) {
        return ok(R"({"userId":"77","authorities":["coor"]})");
    });
    auto placeRoute = [this, signedRoute](const QString& path, bool strategy) {
        signedRoute(path, [this, strategy, path](const QString& key, Account&, const Request& r) {
            const Outcome o = placeOrder(key, QString(), r.body, QStringLiteral("rest"), strategy);
            // A REST placement pushes the fill of a market order but no order event.
            if (o.placed)
                recordFills(*o.placed, true);
            // Asked only after the order is stored, so the client loses the connection without
            // knowing that its order went through and has to look it up.
            if (takeDropAfterApplying(path))
                return Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer);
            // A queued refusal can set its own HTTP status; 0 means choose by the code.
            return Reply::json(bitgetEnvelope(o.code, o.msg, o.data),
                               o.httpStatus != 0 ? o.httpStatus : o.code == u"00000" ? 200 : 400);
        });
    };
    placeRoute(QStringLiteral("/api/v3/trade/place-order"), false);
    placeRoute(QStringLiteral("/api/v3/trade/place-strategy-order"), true);
    auto cancelRoute = [this, signedRoute](const QString& path, bool strategy) {
        signedRoute(path, [this, strategy, path](const QString& key, Account&, const Request& r) {
            const Outcome o = cancelOrder(key, r.body, strategy);
            // The event leaves before the REST reply is returned, so a client has to cope with
            // hearing of the cancel on the socket first.
            if (o.placed)
                pushOrderEvent(*o.placed);
            if (takeDropAfterApplying(path))
                return Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer);
            return Reply::json(bitgetEnvelope(o.code, o.msg, o.data), o.code == u"00000" ? 200 : 400);
        });
    };
    auto modifyRoute = [this, signedRoute](const QString& path, bool strategy) {
        signedRoute(path, [this, strategy, path](const QString& key, Account&, const Request& r) {
            const Outcome o = modifyOrder(key, r.body, strategy);
            // As with a cancel, the event goes out ahead of the reply.
            if (o.placed)
                pushOrderEvent(*o.placed);
            if (takeDropAfterApplying(path))
                return Reply::withFault(FakeHttpServer::Fault::closeWithoutAnswer);
            return Reply::json(bitgetEnvelope(o.code, o.msg, o.data), o.code == u"00000" ? 200 : 400);
        });
    };
    modifyRoute(QStringLiteral("/api/v3/trade/modify-order"), false);
    modifyRoute(QStringLiteral("/api/v3/trade/modify-strategy-order"), true);
    cancelRoute(QStringLiteral("/api/v3/trade/cancel-order"), false);
    cancelRoute(QStringLiteral("/api/v3/trade/cancel-strategy-order"), true);
    // Answers with an empty list and leaves the positions and orders as they are.
    signedRoute(QStringLiteral("/api/v3/trade/close-positions"), [ok](const QString&, Account&, const Request&) {
        return ok(R"({"list":[]})");
    });
    // Serves four lists from one map. live picks the open orders, and its opposite, the history,
    // is everything that is no longer open.
    auto listRoute = [this, signedRoute](const QString& path, bool strategy, bool live) {
        signedRoute(path, [this, strategy, live](const QString& key, Account&, const Request& r) {
            const QString category = r.query.queryItemValue(QStringLiteral("category"));
            const QString type = r.query.queryItemValue(QStringLiteral("type"));
            if (strategy && type != u"trigger" && type != u"tpsl")
                return Reply::json(bitgetEnvelope(QStringLiteral("40034"), QStringLiteral("Parameter type error")), 400);
            // A missing limit reads as 0 and passes; more than 100 is refused.
            if (category.isEmpty() || r.query.queryItemValue(QStringLiteral("limit")).toInt() > 100)
                return Reply::json(bitgetEnvelope(QStringLiteral("40034"), QStringLiteral("Parameter error")), 400);
            // Points into m_orders rather than copying, which holds because the map does not
            // change while the handler runs.
            QList<const Order*> matching;
            for (const auto& [id, o] : m_orders)
                if (o.apiKey == key && o.category == category && o.strategy == strategy && isOpen(o) == live
                    && (!strategy || o.strategyType == type))
                    matching << &o;
            QList<QByteArray> rows;
            // Plain lists are returned whole in clientOid order, without a cursor.
            if (!strategy) {
                for (const Order* o : matching)
                    rows << orderRecord(*o);
                return Reply::json(bitgetEnvelope(QStringLiteral("00000"), QStringLiteral("success"),
                                                  "{\"list\":[" + rows.join(',') + "]}"));
            }
            // Strategy lists come newest first, "limit" records a page; "cursor" (the last order id of a
            // page) asks for the records after it.
            std::sort(matching.begin(), matching.end(),
                      [](const Order* a, const Order* b) { return a->orderId.toLongLong() > b->orderId.toLongLong(); });
            // The sort above compares ids as numbers, since as text "10" would come before "9". A
            // missing limit gives pages of one record.
            const int limit = std::max(1, r.query.queryItemValue(QStringLiteral("limit")).toInt());
            const QString cursor = r.query.queryItemValue(QStringLiteral("cursor"));
            QString last;
            for (const Order* o : matching) {
                // The cursor itself is excluded. With ids 9, 8 and 7 and a limit of 2, the first
                // page holds 9 and 8 with cursor 8, and the next one starts at 7. A page without
                // records has an empty cursor.
                if (!cursor.isEmpty() && o->orderId.toLongLong() >= cursor.toLongLong())
                    continue;
                if (rows.size() == limit)
                    break;
                rows << orderRecord(*o);
                last = o->orderId;
            }
            return Reply::json(bitgetEnvelope(QStringLiteral("00000"), QStringLiteral("success"),
                                              "{\"list\":[" + rows.join(',') + "],\"cursor\":\"" + last.toUtf8() + "\"}"));
        });
    };
    listRoute(QStringLiteral("/api/v3/trade/unfilled-orders"), false, true);
    listRoute(QStringLiteral("/api/v3/trade/unfilled-strategy-orders"), true, true);
    listRoute(QStringLiteral("/api/v3/trade/history-orders"), false, false);
    listRoute(QStringLiteral("/api/v3/trade/history-strategy-orders"), true, false);
    // Either id is enough to match. An absent one is skipped, so it cannot match by being empty.
    signedRoute(QStringLiteral("/api/v3/trade/order-info"), [this, ok](const QString& key, Account&, const Request& r) {
        const QString clientOid = r.query.queryItemValue(QStringLiteral("clientOid"));
        const QString orderId = r.query.queryItemValue(QStringLiteral("orderId"));
        // Plan and TP/SL orders are strategy records: this endpoint does not know them.
        for (const auto& [id, o] : m_orders)
            if (o.apiKey == key && !o.strategy
                && ((!clientOid.isEmpty() && o.clientOid == clientOid) || (!orderId.isEmpty() && o.orderId == orderId)))
                return ok(orderRecord(o));
        return Reply::json(bitgetEnvelope(QStringLiteral("40109"), QStringLiteral("The data of the order cannot be found")), 400);
    });
    // Filters the account's positions by category. Text that is not a JSON array yields an empty
    // list, not an error.
    signedRoute(QStringLiteral("/api/v3/position/current-position"), [ok](const QString&, Account& a, const Request& r) {
        const QString category = r.query.queryItemValue(QStringLiteral("category"));
        const auto all = parseJsonBytes(a.positions);
        bj::array kept;
        if (all && all->is_array())
            for (const bj::value& p : all->get_array())
                if (p.is_object() && str(p.get_object(), "category") == category)
                    kept.push_back(p);
        return ok("{\"list\":" + QByteArray::fromStdString(bj::serialize(kept)) + '}');
    });
    // Works like current-position, on the account's separate history text.
    signedRoute(QStringLiteral("/api/v3/position/history-position"), [ok](const QString&, Account& a, const Request& r) {
        const QString category = r.query.queryItemValue(QStringLiteral("category"));
        const auto all = parseJsonBytes(a.positionHistory);
        bj::array kept;
        if (all && all->is_array())
            for (const bj::value& p : all->get_array())
                if (p.is_object() && str(p.get_object(), "category") == category)
                    kept.push_back(p);
        return ok("{\"list\":" + QByteArray::fromStdString(bj::serialize(kept)) + '}');
    });
    // The category is optional here: without it, fills of every category are listed.
    signedRoute(QStringLiteral("/api/v3/trade/fills"), [this, ok](const QString& key, Account&, const Request& r) {
        const QString category = r.query.queryItemValue(QStringLiteral("category"));
        QList<QByteArray> rows;
        for (const QByteArray& f : fillsOf(key)) {
            const auto v = parseJsonBytes(f);
            if (category.isEmpty() || str(v->get_object(), "category") == category)
                rows << f;
        }
        // Newest first, as the exchange lists them.
        std::reverse(rows.begin(), rows.end());
        return ok("{\"list\":[" + rows.join(',') + "]}");
    });
}

// The private socket ---------------------------------------------------------------------------------

void FakeBitget::dropPrivateSockets()
{
    // Loops over a copy, because aborting a socket can take its connection out of m_connections in
    // the middle of the loop.
    const auto list = m_connections;
    for (const auto& c : list)
        c->socket->abort();
}

// Holds the frames of all connections in order of arrival, pings and malformed ones included.
QList<QByteArray> FakeBitget::privateFramesReceived() const
{
    return m_privateLog;
}

// The same balances that REST lists as "assets" appear under "coin" here. An unknown account gets
// an empty list.
QByteArray FakeBitget::accountFrame(const QString& apiKey) const
{
    auto it = m_accounts.find(apiKey);
    const QByteArray assets = it == m_accounts.end() ? QByteArray("[]") : it->second.assets;
    return QStringLiteral(R"({"action":"snapshot","arg":{"instType":"UTA","topic":"account"},"data":[{"accountEquity":"0","coin":)")
               .toUtf8()
        + assets + QStringLiteral(R"(}],"ts":%1})").arg(serverTimeMs()).toUtf8();
}

// dataJson goes in as it is, so it must already be a JSON array; recordFills() adds the brackets
// itself. Sockets that are not logged in with the key or not subscribed to the topic get nothing.
void FakeBitget::pushPrivate(const QString& apiKey, const QString& topic, const QByteArray& dataJson)
{
    const QByteArray frame = QStringLiteral(R"({"action":"snapshot","arg":{"instType":"UTA","topic":"%1"},"data":)")
                                 .arg(topic)
                                 .toUtf8()
        + dataJson + QStringLiteral(R"(,"ts":%1})").arg(serverTimeMs()).toUtf8();
    for (const auto& c : m_connections)
        if (c->apiKey == apiKey && c->topics.count(topic))
            c->socket->sendTextMessage(QString::fromUtf8(frame));
}

// Checks a login much as checkSigned() checks a request, against the same accounts and time
// window.
void FakeBitget::answerLogin(const std::shared_ptr<Connection>& c, const QByteArray& argJson)
{
    ++m_logins;
    // A failed login sends two frames with the same code, an error event and then a login event,
    // so a client must not take the second for a new failure.
    auto error = [&](const char* code, const char* msg) {
        c->socket->sendTextMessage(QStringLiteral(R"({"event":"error","code":"%1","msg":"%2"})").arg(code, msg));
        c->socket->sendTextMessage(QStringLiteral(R"({"event":"login","code":"%1","msg":"%2"})").arg(code, msg));
    };
    // Each queued fault is spent on one login before the credentials are looked at. A silent one
    // leaves the client to its own timeout.
    if (!m_loginFaults.empty()) {
        const LoginFault f = m_loginFaults.front();
        m_loginFaults.pop_front();
        if (f == LoginFault::silent)
            return;
        error("30005", "Login failed");
        return;
    }
    const auto v = parseJsonBytes(argJson);
    if (!v || !v->is_object()) {
        error("30001", "Invalid request");
        return;
    }
    const bj::object& a = v->get_object();
    const QString key = str(a, "apiKey");
    auto it = m_accounts.find(key);
    if (it == m_accounts.end()) {
        error("30011", "Invalid ACCESS_KEY");
        return;
    }
    if (str(a, "passphrase") != it->second.passphrase) {
        error("30012", "Invalid ACCESS_PASSPHRASE");
        return;
    }
    const QString ts = str(a, "timestamp");
    bool ok = false;
    const qint64 ms = ts.toLongLong(&ok);
    if (!ok || std::abs(ms - serverTimeMs()) > kTimestampWindowMs) {
        error("30014", "Request timestamp expired");
        return;
    }
    // The signed text is fixed apart from the timestamp, for example 1700000000000GET/user/verify.
    if (hmacBase64(it->second.secret.toUtf8(), ts.toUtf8() + "GET/user/verify") != str(a, "sign").toUtf8()) {
        error("30015", "Invalid sign");
        return;
    }
    // Set only after all checks have passed. An empty apiKey is what marks a connection as not
    // logged in elsewhere.
    c->apiKey = key;
    // Bitget writes the code as a number here.
    c->socket->sendTextMessage(QStringLiteral(R"({"event":"login","code":0,"msg":""})"));
}

// Handles an order sent over the socket. The queued faults decide whether the client sees the
// reply, the event, both or neither, and in which order.
void FakeBitget::answerTrade(const std::shared_ptr<Connection>& c, const QByteArray& frame)
{
    // onSocketFrame() has already made sure that the frame is a JSON object, so the result is used
    // unchecked.
    const auto v = parseJsonBytes(frame);
    const bj::object& m = v->get_object();
    const QString id = str(m, "id");
    const QString topic = str(m, "topic");
    const QString category = str(m, "category");
    const bj::value* args = m.if_contains("args");
    // Without arguments the order functions get an empty object, which they refuse. Only the first
    // element of args is read.
    QByteArray arg = "{}";
    if (args && args->is_array() && !args->get_array().empty())
        arg = QByteArray::fromStdString(bj::serialize(args->get_array().front()));
    std::optional<TradeFault> fault;
    if (!m_tradeFaults.empty()) {
        fault = m_tradeFaults.front();
        m_tradeFaults.pop_front();
    }
    // The connection goes before anything is applied, so no order exists afterwards. closeAfterAck
    // below looks the same to the client, but there the order was applied.
    if (fault == TradeFault::closeBeforeAck) {
        c->socket->abort();
        return;
    }
    if (c->apiKey.isEmpty()) {
        c->socket->sendTextMessage(QStringLiteral(R"({"event":"error","id":%1,"code":"30004","msg":"User not logged in"})")
                                       .arg(QString::fromUtf8(quoted(id))));
        return;
    }
    Outcome o;
    if (topic == u"place-order") {
        // The socket form of the body: the fake reads it back into the REST shape.
        o = placeOrder(c->apiKey, category, arg, QStringLiteral("ws"), false);
    } else if (topic == u"cancel-order") {
        o = cancelOrder(c->apiKey, arg, false);
    } else if (topic == u"modify-order") {
        o = modifyOrder(c->apiKey, arg, false);
    } else {
        o.code = QStringLiteral("40034");
        o.msg = QStringLiteral("Unknown topic");
    }
    // The order functions use the REST code "00000", while the socket reports success as "0".
    const bool okCode = o.code == u"00000";
    const QByteArray reply = QStringLiteral(R"({"event":"trade","id":%1,"category":%2,"topic":%3,"args":[%4],"code":"%5","msg":%6,"ts":%7})")
                                 .arg(QString::fromUtf8(quoted(id)), QString::fromUtf8(quoted(category)),
                                      QString::fromUtf8(quoted(topic)), QString::fromUtf8(okCode ? o.data : QByteArray("{}")),
                                      okCode ? QStringLiteral("0") : o.code, QString::fromUtf8(quoted(o.msg)))
                                 .arg(serverTimeMs())
                                 .toUtf8();
    // The change is in m_orders, but neither reply nor event is sent, so the client has to find
    // out over REST.
    if (fault == TradeFault::closeAfterAck) {
        c->socket->abort();
        return;
    }
    // Applied as well, but the connection stays open and the client is left waiting.
    if (fault == TradeFault::silent)
        return;
    // The event overtakes the reply here; otherwise the reply goes first. A refused request has no
    // placed order and so no event.
    if (fault == TradeFault::reorderEvents && o.placed)
        pushOrderEvent(*o.placed);
    c->socket->sendTextMessage(QString::fromUtf8(reply));
    if (o.placed && fault != TradeFault::reorderEvents)
        pushOrderEvent(*o.placed);
    // The order event is repeated but the fill is not, since recordFills() finds nothing new the
    // second time.
    if (fault == TradeFault::duplicateEvents && o.placed)
        pushOrderEvent(*o.placed);
}

// Entry point for each frame from a client. Only an object with a known op goes further; other ops
// get no answer.
void FakeBitget::onSocketFrame(const std::shared_ptr<Connection>& c, const QByteArray& data)
{
    // Logged before parsing, so tests can also see pings and malformed frames.
    c->received.append(data);
    m_privateLog.append(data);
    emit privateFrame(data);
    // The heartbeat is bare text, not JSON, so it has to be caught before the parser.
    if (data == "ping") {
        c->socket->sendTextMessage(QStringLiteral("pong"));
        return;
    }
    const auto v = parseJsonBytes(data);
    if (!v || !v->is_object()) {
        c->socket->sendTextMessage(QStringLiteral(R"({"event":"error","code":"30001","msg":"Invalid request"})"));
        return;
    }
    const bj::object& o = v->get_object();
    const QString op = str(o, "op");
    const bj::array* args = nullptr;
    if (auto a = o.find("args"); a != o.end() && a->value().is_array())
        args = &a->value().get_array();
    if (op == u"login") {
        // A login without arguments passes on empty bytes, which answerLogin() refuses as an
        // invalid request.
        answerLogin(c, args && !args->empty() ? QByteArray::fromStdString(bj::serialize(args->front())) : QByteArray());
        return;
    }
    if (op == u"trade") {
        answerTrade(c, data);
        return;
    }
    if (op == u"subscribe" && args) {
        // Subscribing needs a login first, because events are picked by the connection's key.
        if (c->apiKey.isEmpty()) {
            c->socket->sendTextMessage(QStringLiteral(R"({"event":"error","code":"30004","msg":"User not logged in"})"));
            return;
        }
        for (const bj::value& a : *args) {
            if (!a.is_object())
                continue;
            const QString topic = str(a.get_object(), "topic");
            c->topics.insert(topic);
            // The confirmation repeats the argument as sent, so the client can match it to its
            // request, and it precedes the first account data.
            c->socket->sendTextMessage(QStringLiteral(R"({"event":"subscribe","arg":%1})")
                                           .arg(QString::fromStdString(bj::serialize(a))));
            // The account topic sends the current balances at once.
            if (topic == u"account")
                c->socket->sendTextMessage(QString::fromUtf8(accountFrame(c->apiKey)));
        }
    }
}

} // namespace morvi::test
