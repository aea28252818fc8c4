/*
 * Carries the traffic with OKX: signed and public REST calls, the market and account sockets, and
 * the pushes that arrive on them. REST methods send through signedGet, signedPost or publicGet and
 * get an OkxReply, which the okx mappers turn into rows. An account socket has to be connected,
 * then logged in through loginWs, then subscribed; its frames reach handleUserWsEvent, which
 * updates the order service's lists. Logins are remembered per socket key together with the
 * connection's identity, so a reconnect needs a new login. Order and position queries throw on
 * failure, while balances, tickers and the book come back empty.
 */
#include "common/services/okx/okx_service.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include <QCryptographicHash>
#include <QDebug>
#include <QPointer>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/candle_rows.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/exchange_rest_call.h"
#include "common/services/http_service.h"
#include "common/services/market_data/depth_book_model.h"
#include "common/services/okx/okx_contract_values.h"
#include "common/services/okx/okx_positions.h"
#include "common/services/okx/okx_spot_rows.h"
#include "common/services/okx/okx_swap_orders.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/restored_order_pushes.h"
#include "common/services/order_service.h"
#include "common/services/web_socket_service.h"
#include "common/utils/general_utils.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace okx;

QString OkxReply::message() const
{
    // resolveApiError answers with a generic text when neither field exists, which would hide the
    // transport error; so it is asked only when one of them is there. An empty message falls
    // through to error as well, and the translated text is the last resort.
    if (body && (body->contains("msg") || body->contains("message"))) {
        const QString m = resolveApiError(*body);
        if (!m.isEmpty())
            return m;
    }
    return error.isEmpty() ? lookUpText(QStringLiteral("okx_api_error")) : error;
}

const bj::array& OkxReply::data() const
{
    // The result refers into the reply's own body or to this shared empty array, so it is valid
    // only while the reply lives; callers keep the reply in a named variable.
    static const bj::array empty;
    if (!body)
        return empty;
    const auto* d = field(*body, "data");
    return d && d->is_array() ? d->get_array() : empty;
}

OkxService::OkxService()
    : MarketSocketService({kMarketWsKey, kFuturesMarketWsKey, kKlineWsKey, kFuturesKlineWsKey})
{
}
OkxService::~OkxService() = default;

OkxService& OkxService::to()
{
    return find<OkxService>();
}

void OkxService::onClose()
{
    closeMarketSockets();
}

QString OkxService::restBase()
{
    return exchange_kit::restBaseOf(kRestBaseKey, kPlatform);
}

// signedGet, signedPost and publicGet all end here. The arguments are taken by value because the
// coroutine may outlive the caller's temporaries while it is suspended.
QCoro::Task<OkxReply> OkxService::send(bool post, QString url, QByteArray body, QList<QPair<QString, QString>> headers,
                                       QStringList secrets, QString label)
{
    // secrets is handed over without a move, because the log line below needs it again to scrub
    // the keys and the signature.
    ExchangeRestAnswer answer = co_await callExchangeRest(post, std::move(url), std::move(body), std::move(headers), secrets,
                                                          lookUpText(QStringLiteral("okx_api_error")));
    OkxReply out;
    static_cast<ExchangeRestAnswer&>(out) = std::move(answer);
    if (!out.ok())
        qDebug().noquote() << "[OKX][rest] " + label + " status=" + QString::number(out.status)
                                  + " code=" + (out.body ? code(*out.body) : QStringLiteral("-"))
                                  + " error=" + scrub(out.message(), secrets);
    co_return out;
}

namespace {

QList<QPair<QString, QString>> signedHeaders(const QString& apiKey, const QString& passphrase, const QString& signature,
                                             const QString& timestamp)
{
    return {{QStringLiteral("OK-ACCESS-KEY"), apiKey},
            {QStringLiteral("OK-ACCESS-SIGN"), signature},
            {QStringLiteral("OK-ACCESS-TIMESTAMP"), timestamp},
            {QStringLiteral("OK-ACCESS-PASSPHRASE"), passphrase},
            {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

// Stands for a request that was not sent because a credential is blank; the skipped flag lets a
// caller tell it from an answer by the exchange.
OkxReply skippedReply()
{
    OkxReply skipped;
    skipped.skipped = true;
    skipped.error = lookUpText(QStringLiteral("account_exception"));
    return skipped;
}

QString sign(const QByteArray& timestamp, const char* method, const QByteArray& path, const QByteArray& body,
             const QString& secret)
{
    char sig[44];
    signRequestUtf8(timestamp, method, path, body, secret.toUtf8(), sig);
    return QString::fromLatin1(sig, 44);
}

} // namespace

QCoro::Task<OkxReply> OkxService::signedGet(QString apiKey, QString apiPassphrase, QString apiSecret, QString path,
                                            QueryParams query)
{
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    // Checked before any work, so blank credentials cost no network call. The passphrase is
    // trimmed for this test only and goes out as it was given.
    if (apiKey.isEmpty() || apiSecret.isEmpty() || apiPassphrase.trimmed().isEmpty())
        co_return skippedReply();
    const QString base = restBase();
    const QString queryText = buildSortedQueryString(query);
    // This one string is both signed and sent. The parameter instType=SWAP on
    // /api/v5/account/positions gives "/api/v5/account/positions?instType=SWAP"; encoding or
    // ordering the query a second time for the URL could differ from what was signed, and the
    // exchange would refuse the call.
    const QString requestPath = path + (queryText.isEmpty() ? QString() : u'?' + queryText);
    const QString timestamp = formatTimestamp(Clock::instance().epochMs());
    const QString signature = sign(timestamp.toLatin1(), "GET", requestPath.toUtf8(), QByteArray(), apiSecret);
    // The signature joins the credentials here, so send scrubs it from the log too.
    const QStringList secrets{apiKey, apiSecret, apiPassphrase, signature};
    co_return co_await send(false, base + requestPath, QByteArray(),
                            signedHeaders(apiKey, apiPassphrase, signature, timestamp), secrets,
                            QStringLiteral("GET ") + path);
}

QCoro::Task<OkxReply> OkxService::signedPost(QString apiKey, QString apiPassphrase, QString apiSecret, Json body,
                                             QString path, std::optional<qint64> expTimeMs)
{
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty() || apiPassphrase.trimmed().isEmpty())
        co_return skippedReply();
    const QString base = restBase();
    // One encoding for what is signed and what is sent.
    const QByteArray bodyText = writeJsonBytes(body);
    const QString timestamp = formatTimestamp(Clock::instance().epochMs());
    const QString signature = sign(timestamp.toLatin1(), "POST", path.toUtf8(), bodyText, apiSecret);
    const QStringList secrets{apiKey, apiSecret, apiPassphrase, signature};
    QList<QPair<QString, QString>> headers = signedHeaders(apiKey, apiPassphrase, signature, timestamp);
    // Sent as a header only: the signature covers timestamp, method, path and body, so expTime
    // does not change it.
    if (expTimeMs)
        headers.append({QStringLiteral("expTime"), QString::number(*expTimeMs)});
    co_return co_await send(true, base + path, bodyText, std::move(headers), secrets, QStringLiteral("POST ") + path);
}

QCoro::Task<OkxReply> OkxService::publicGet(QString path, QueryParams query)
{
    const QString base = restBase();
    const QString queryText = buildSortedQueryString(query);
    const QString url = base + path + (queryText.isEmpty() ? QString() : u'?' + queryText);
    co_return co_await send(false, url, QByteArray(), QList<QPair<QString, QString>>(), QStringList(),
                            QStringLiteral("GET ") + path);
}

} // namespace morvi

// Public market data of OKX: candles, book, tickers and the four market sockets.
namespace morvi {

using namespace okx;

namespace {

using exchange_kit::jsonText;

Json candleMessage(bool subscribe, const QString& interval, const QString& symbol)
{
    const QString id = OkxService::resolveInstIdForRealtime(symbol);
    const auto bar = resolveBar(interval);
    // An empty object means "nothing to send": sendKlinePayload drops it, so a bad symbol or an
    // interval OKX does not offer goes no further than that.
    if (!exchange_kit::isMarketSymbol(id) || !bar)
        return JsonObject();
    return channelMessage(subscribe, QStringLiteral("candle") + *bar, id);
}

Json tradeMessage(bool subscribe, const QString& symbol)
{
    const QString id = OkxService::resolveInstIdForRealtime(symbol);
    if (!exchange_kit::isMarketSymbol(id))
        return JsonObject();
    return channelMessage(subscribe, QStringLiteral("trades"), id);
}

bool isTradesMessage(const bj::object& msg)
{
    const auto* args = field(msg, "args");
    if (!args || !args->is_array())
        return false;
    // One "trades" entry is enough to send the whole message to the ticker socket, so channels
    // meant for different sockets should not share a message.
    for (const bj::value& a : args->get_array())
        if (const auto* o = a.if_object(); o && text(*o, "channel") == QLatin1String("trades"))
            return true;
    return false;
}

} // namespace

// Sockets ----------------------------------------------------------------------------------------

SocketConnectedCallback OkxService::tickerSubscription(bool futures)
{
    // The returned closure holds this, and its coroutine reads it through the closure; both the
    // service and the stored callback have to live until the subscription has finished.
    if (futures)
        return [this]() -> QCoro::Task<void> { co_await subscribeFuturesTickers(); };
    return [this]() -> QCoro::Task<void> { co_await subscribeSpotTickers(); };
}

QCoro::Task<void> OkxService::sendKlinePayload(bool futures, Json payload)
{
    // The payload is either one message or a bundle. An object with an "okxRequests" array is
    // unpacked and each message goes to its own socket, trades to the ticker socket and the rest
    // to the kline socket; an object without one goes to the kline socket whole.
    const QString klineKey = socketKey(futures ? Socket::FuturesKline : Socket::Kline);
    const QString tickerKey = socketKey(futures ? Socket::FuturesMarket : Socket::Market);
    const auto* o = payload.if_object();
    if (!o || o->empty())
        co_return;
    if (const auto* list = field(*o, "okxRequests"); list && list->is_array()) {
        const bj::array items = list->get_array();
        for (const bj::value& item : items) {
            const auto* msg = item.if_object();
            if (!msg || msg->empty())
                continue;
            const QString& key = isTradesMessage(*msg) ? tickerKey : klineKey;
            co_await sendOn(key, Json(*msg));
        }
        co_return;
    }
    co_await sendOn(klineKey, payload);
}

// Channel messages -------------------------------------------------------------------------------

QString OkxService::resolveInstIdForRealtime(const QString& symbol)
{
    // The market mode is read at the moment of the call and is not a parameter: "BTCUSDT" gives
    // "BTC-USDT-SWAP" while the mode is Futures and "BTC-USDT" otherwise.
    if (exchange_kit::currentMarketMode() == QLatin1String("Futures")) {
        const QString type = symbol.trimmed().toUpper().endsWith(QLatin1String("USD")) ? QStringLiteral("COIN")
                                                                                        : QStringLiteral("USDT");
        return resolveMarketInstId(symbol, type, QStringLiteral("Futures"));
    }
    return resolveMarketInstId(symbol, {}, QStringLiteral("Spot"));
}

Json OkxService::klineSubscription(bool subscribe, const QString& interval, const QString&, const QString& symbol)
{
    return candleMessage(subscribe, interval, symbol);
}

Json OkxService::tradeSubscription(bool subscribe, const QString&, const QString& symbol)
{
    return tradeMessage(subscribe, symbol);
}

QCoro::Task<void> OkxService::sendDepth(bool subscribe, QString contractType, QString symbol, QString mode)
{
    const QString id = resolveMarketInstId(symbol, contractType, mode);
    if (!exchange_kit::isMarketSymbol(id))
        co_return;
    // The book shares the kline sockets. Unlike candles and trades, the instrument and the socket
    // both follow the mode given by the caller and not the current one.
    const Json msg = channelMessage(subscribe, QStringLiteral("books"), id);
    if (mode == QLatin1String("Futures"))
        co_await sendFuturesKline(msg);
    else
        co_await sendKline(msg);
}

QCoro::Task<void> OkxService::sendTickerBatches(QStringList instIds, QString wsKey)
{
    // With 45 ids and a batch of 20 there are three messages of 20, 20 and 5 ids, with a pause of
    // 100 ms before the second and the third.
    const QList<QStringList> slices = batches(instIds, kTickerBatch);
    for (qsizetype i = 0; i < slices.size(); ++i) {
        if (i > 0)
            co_await sleepFor(kTickerBatchGapMs);
        bj::object msg;
        msg["op"] = "subscribe";
        bj::array args;
        for (const QString& id : slices[i]) {
            bj::object a;
            a["channel"] = "tickers";
            a["instId"] = jsonText(id);
            args.emplace_back(std::move(a));
        }
        msg["args"] = std::move(args);
        co_await sendOn(wsKey, Json(std::move(msg)));
    }
}

namespace {

QStringList tickerInstIds(const QList<Json>& rows, const QString& mode)
{
    QStringList out;
    for (const Json& row : rows) {
        // Ticker rows carry the unified symbol and not OKX's id, so the id is rebuilt from it. Ids
        // that are not market symbols and repeats are dropped, with the order of the rows kept.
        const QString id = resolveMarketInstId(JsonRead::str(row, "symbol"), JsonRead::str(row, "mode"), mode);
        if (exchange_kit::isMarketSymbol(id) && !out.contains(id))
            out << id;
    }
    return out;
}

QStringList validOnly(QStringList ids)
{
    ids.removeIf([](const QString& id) { return !exchange_kit::isMarketSymbol(id); });
    return ids;
}

} // namespace

// Prefers the local catalogue, which needs no request. A missing config service and a catalogue
// without usable OKX rows both lead to the REST ticker list, and a failure there gives no ids.
QCoro::Task<QStringList> OkxService::resolveSpotInstIds()
{
    if (auto* config = tryFind<ConfigService>()) {
        const QStringList listed =
            validOnly(catalogueInstIds(config->spotSymbolCatalog().items(), QStringLiteral("SPOT"), QStringLiteral("Spot")));
        if (!listed.isEmpty())
            co_return listed;
    }
    co_return tickerInstIds(co_await fetchTickerList(QStringLiteral("SPOT")), QStringLiteral("Spot"));
}

QCoro::Task<QStringList> OkxService::resolveFuturesInstIds()
{
    if (auto* config = tryFind<ConfigService>()) {
        // The two sources name the type differently: the catalogue says "FUTURES", the REST list
        // below is asked for "SWAP".
        const QStringList listed = validOnly(
            catalogueInstIds(config->futuresSymbolCatalog().items(), QStringLiteral("FUTURES"), QStringLiteral("Futures")));
        if (!listed.isEmpty())
            co_return listed;
    }
    co_return tickerInstIds(co_await fetchTickerList(QStringLiteral("SWAP")), QStringLiteral("Futures"));
}

QCoro::Task<void> OkxService::subscribeSpotTickers()
{
    co_await sendTickerBatches(co_await resolveSpotInstIds(), QString::fromLatin1(kMarketWsKey));
}

QCoro::Task<void> OkxService::subscribeFuturesTickers()
{
    co_await sendTickerBatches(co_await resolveFuturesInstIds(), QString::fromLatin1(kFuturesMarketWsKey));
}

// REST market data -------------------------------------------------------------------------------

QCoro::Task<QList<qix::KLineEntity>> OkxService::fetchKline(QString symbol, QString interval, int limit,
                                                            QString contractType, QString mode, KlineRange range)
{
    const QString instId = resolveMarketInstId(symbol, contractType, mode);
    // A blank symbol gives an empty chart, while an unusable interval or symbol below is an error:
    // the first has nothing to ask for, the second is a wrong request.
    if (instId.isEmpty())
        co_return {};
    const auto bar = resolveBar(interval);
    // An interval OKX does not have is refused, never fetched as another one.
    if (!bar || !exchange_kit::isMarketSymbol(instId))
        throw std::invalid_argument(("OKX klines: unknown symbol or interval " + interval).toStdString());
    QueryParams query;
    query[QStringLiteral("instId")] = instId;
    query[QStringLiteral("bar")] = *bar;
    query[QStringLiteral("limit")] = limit > 0 ? QString::number(limit) : QStringLiteral("200");
    exchange_kit::addKlineRange(query, range, "before", "after");
    const OkxReply r = co_await publicGet(QStringLiteral("/api/v5/market/history-candles"), query);
    if (!r.ok()) {
        qDebug().noquote() << "OKX fetch kline error: " + r.message();
        // A failure is never an empty chart: the caller retries.
        throw std::runtime_error(("OKX klines: " + r.message()).toStdString());
    }
    co_return exchange_kit::candlesOf(r.data(), mapCandleRow);
}

QCoro::Task<std::shared_ptr<DepthBookModel>> OkxService::getDepth(QString contractType, QString symbol, QString mode)
{
    const QString instId = resolveMarketInstId(symbol, contractType, mode);
    // A null pointer is the answer for a bad symbol, a failed request and a reply without a first
    // record alike; callers have to test for it.
    if (!exchange_kit::isMarketSymbol(instId))
        co_return std::shared_ptr<DepthBookModel>();
    QueryParams query;
    query[QStringLiteral("instId")] = instId;
    query[QStringLiteral("sz")] = QStringLiteral("100");
    const OkxReply r = co_await publicGet(QStringLiteral("/api/v5/market/books"), query);
    if (!r.ok() || r.data().empty() || !r.data().front().is_object()) {
        if (!r.ok())
            qDebug().noquote() << "OKX depth error: " + r.message();
        co_return std::shared_ptr<DepthBookModel>();
    }
    const bj::object& first = r.data().front().get_object();
    co_return exchange_kit::depthBookOf(symbol, field(first, "bids"), field(first, "asks"), "ts", field(first, "ts"),
                                        "OKX");
}

QCoro::Task<QList<Json>> OkxService::fetchTickerList(QString instType)
{
    QList<Json> out;
    QueryParams query;
    query[QStringLiteral("instType")] = instType;
    const OkxReply r = co_await publicGet(QStringLiteral("/api/v5/market/tickers"), query);
    // A failure is logged and gives an empty list, in contrast to fetchKline, which throws; the
    // callers here simply get no rows.
    if (!r.ok()) {
        qDebug().noquote() << "OKX fetch tickers error(" + instType + "): " + r.message();
        co_return out;
    }
    for (const bj::value& e : r.data())
        if (const auto* o = e.if_object())
            if (auto row = normalizeTicker(*o, instType))
                out.append(*row);
    co_return out;
}

QCoro::Task<QList<Json>> OkxService::getMarketPrice()
{
    const bool spot = exchange_kit::currentMarketMode() == QLatin1String("Spot");
    const QString instType = spot ? QStringLiteral("SPOT") : QStringLiteral("SWAP");
    co_return co_await fetchTickerList(instType);
}

QString OkxService::buildContractTag(const QString& symbol)
{
    return lookUpText(GeneralUtils::resolveIsPerpetual(symbol) ? QStringLiteral("perpetual")
                                                               : QStringLiteral("delivery_label"));
}

std::optional<QString> OkxService::getContractTagText(const QString& symbol)
{
    return buildContractTag(symbol);
}

} // namespace morvi

// Keys, balances and the private and business sockets of an OKX account.
namespace morvi {

using namespace okx;

namespace {

using exchange_kit::keyCheckFailure;
using exchange_kit::permissionCheckResult;

bj::object channel(const char* name, const char* instType = nullptr)
{
    bj::object o;
    o["channel"] = name;
    if (instType)
        o["instType"] = instType;
    return o;
}

Json subscribeMessage(bj::array args)
{
    bj::object msg;
    msg["op"] = "subscribe";
    msg["args"] = std::move(args);
    return Json(std::move(msg));
}

// How a probe's refusal reads: whether the permission is there, and the reason to report, if any.
struct ProbeReading
{
    bool permitted = false;
    std::optional<QString> reason;
};

ProbeReading readProbe(const OkxReply& r)
{
    // Status 0 is handled as no answer at all, and a 200 without a readable body says nothing
    // about permissions. Past this test and the two below, the body is there to be dereferenced.
    if (r.status == 0 || (r.status == 200 && !r.body))
        return {false, lookUpText(QStringLiteral("verify_failed"))};
    // An HTTP refusal means no permission but gives no reason of its own, so the caller keeps
    // whatever reason it already had.
    if (r.status < 200 || r.status > 299)
        return {false, std::nullopt};
    if (r.status != 200)
        return {false, lookUpText(QStringLiteral("verify_failed"))};
    const bj::object& body = *r.body;
    const QString c = code(body);
    if (c == QLatin1String("0"))
        return {true, std::nullopt};
    // With code "1" the items of data are looked at too, and one with sCode "51000" is enough to
    // count the permission as present.
    if (c == QLatin1String("1")) {
        for (const bj::value& item : r.data())
            if (const auto* o = item.if_object(); o && text(*o, "sCode") == QLatin1String("51000"))
                return {true, std::nullopt};
    }
    const QString error = resolveApiError(body);
    if (c == QLatin1String("50120") || isPermissionDenied(error))
        return {false, error};
    // The probes are built to be refused, so a refusal that does not speak of permissions is the
    // expected sign that the key may do this.
    return {true, std::nullopt};
}

} // namespace

// Keys and balances ------------------------------------------------------------------------------

QCoro::Task<Json> OkxService::verifyApiKey(QString apiKey, QString apiSecret, QString apiPassphrase)
{
    if (apiPassphrase.trimmed().isEmpty())
        co_return keyCheckFailure(lookUpText(QStringLiteral("missing_api_passphrase")));
    // Reading the balance is the test: it needs a valid signature and changes nothing. The
    // branches below sort the failures by how much of an answer came back.
    const OkxReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/account/balance"), {});
    if (r.ok()) {
        co_return exchange_kit::keyCheckSuccess(*r.body);
    }
    if (r.status == 200 && r.body)
        co_return keyCheckFailure(resolveApiError(*r.body));
    if (r.status != 0 && (r.status < 200 || r.status > 299)) {
        // A refused request: the exchange's text, else the body as it came.
        const QString shown = r.body ? resolveApiError(*r.body) : r.text;
        qDebug().noquote() << "OKX verifyApiKey error response: "
                                  + scrub(r.body ? QString::fromUtf8(writeJsonBytes(Json(*r.body))) : r.text,
                                          {apiKey, apiSecret, apiPassphrase});
        co_return keyCheckFailure(shown);
    }
    // What is left has no text worth showing: no answer, a 200 without a body, or another 2xx
    // status.
    co_return keyCheckFailure(lookUpText(QStringLiteral("verify_failed")));
}

QCoro::Task<Json> OkxService::verifyApiPermissions(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    if (apiPassphrase.trimmed().isEmpty())
        co_return permissionCheckResult(1, lookUpText(QStringLiteral("missing_api_passphrase")), false, false);
    QString reason;
    // Requests the exchange refuses: a market buy of size 0 and a withdrawal of 0.
    bj::object order;
    order["instId"] = "BTC-USDT";
    order["tdMode"] = "cash";
    order["side"] = "buy";
    order["ordType"] = "market";
    order["sz"] = "0";
    // The probe goes through the real order endpoint, so the zero size is what keeps it from
    // becoming an order; it must not be changed to a valid amount.
    const OkxReply trade = co_await signedPost(apiKey, apiPassphrase, apiSecret, Json(std::move(order)),
                                               QStringLiteral("/api/v5/trade/order"));
    if (trade.status != 0 && (trade.status < 200 || trade.status > 299))
        qDebug().noquote() << "OKX verifySpotTradePermissions error: HTTP " + QString::number(trade.status) + u'\n'
                + scrub(trade.message(), {apiKey, apiSecret, apiPassphrase});
    const ProbeReading trading = readProbe(trade);
    // Both probes write to the same variable and the withdrawal comes second, so its reason
    // replaces the one from trading when both give one.
    if (trading.reason)
        reason = *trading.reason;
    bj::object withdrawal;
    withdrawal["ccy"] = "USDT";
    withdrawal["amt"] = "0";
    withdrawal["dest"] = "4";
    const OkxReply draw = co_await signedPost(apiKey, apiPassphrase, apiSecret, Json(std::move(withdrawal)),
                                              QStringLiteral("/api/v5/asset/withdrawal"));
    const ProbeReading withdraw = readProbe(draw);
    if (withdraw.reason)
        reason = *withdraw.reason;
    // The result code follows trading alone: a key that may trade but not withdraw gets code 0
    // with the withdrawal flag false.
    co_return permissionCheckResult(trading.permitted ? 0 : 1, reason, trading.permitted, withdraw.permitted);
}

QCoro::Task<QList<Json>> OkxService::fetchUserBalanceList(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                          bool)
{
    const OkxReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/account/balance"), {});
    if (!r.ok())
        co_return {};
    const auto rows = balanceReplyRows(*r.body);
    if (!rows) {
        qDebug().noquote() << "OKX fetch balance error: no details";
        co_return {};
    }
    co_return *rows;
}

std::optional<QList<Json>> OkxService::parseUserBalanceList(const QByteArray& frame, bool isText)
{
    return parseBalanceFrame(decodeWsPayload(frame, isText));
}

QCoro::Task<void> OkxService::requestUserBalance(QString, QString, QString, bool, QString wsKey)
{
    // Subscribing is the request here: the credentials are not used, so the socket behind wsKey
    // must be logged in already, and the balances arrive as frames for parseUserBalanceList.
    bj::array args;
    args.emplace_back(channel("account"));
    args.emplace_back(channel("balance_and_position"));
    co_await sendOn(wsKey, subscribeMessage(std::move(args)));
}

QCoro::Task<std::optional<double>> OkxService::fetchSpotMaxAvailSize(QString apiKey, QString apiPassphrase,
                                                                     QString apiSecret, QString instId, bool buy)
{
    QueryParams query;
    query[QStringLiteral("instId")] = instId.trimmed().toUpper();
    query[QStringLiteral("tdMode")] = QStringLiteral("cash");
    const OkxReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/account/max-avail-size"), query);
    // None means that the size is unknown, for a failed request, a missing record or an unreadable
    // text; a real "0" comes back as 0.0, so callers can tell "nothing available" from "no
    // answer".
    if (!r.ok() || r.data().empty() || !r.data().front().is_object())
        co_return std::nullopt;
    const QString value = text(r.data().front().get_object(), buy ? "availBuy" : "availSell");
    if (value.isEmpty())
        co_return std::nullopt;
    bool ok = false;
    const double d = value.toDouble(&ok);
    co_return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// The private and business sockets ---------------------------------------------------------------

QCoro::Task<std::optional<QString>> OkxService::createUserListenKey(QString, bool)
{
    // No listen key at OKX: any text lets the session go on.
    co_return QString::number(Clock::instance().epochMs());
}

QCoro::Task<void> OkxService::keepAliveUserListenKey(QString, bool, QString)
{
    co_return;
}

QString OkxService::resolveUserWsUrl()
{
    return exchange_kit::catalogueValueOr(QStringLiteral("spot_user_ws"), kPlatform, kPrivateWsUrl);
}

QString OkxService::buildUserWsUrl(bool, const QString&)
{
    return resolveUserWsUrl();
}

QString OkxService::userBusinessWsUrl(bool)
{
    return exchange_kit::catalogueValueOr(QStringLiteral("user_business_ws"), kPlatform, kBusinessWsUrl);
}

// The suffix keeps the sockets of one account apart although the address is the same for both
// markets: account key "A" gives "A_okx_futures_user" and "A_okx_spot_user". Login records and
// flights are stored under this key, so two sockets under one key would share a login state.
QString OkxService::buildUserWsKey(const QString& accountKey, bool isFutures)
{
    return accountKey + (isFutures ? QStringLiteral("_okx_futures_user") : QStringLiteral("_okx_spot_user"));
}

QString OkxService::buildUserBusinessWsKey(const QString& accountKey, bool isFutures)
{
    return accountKey + (isFutures ? QStringLiteral("_okx_futures_business") : QStringLiteral("_okx_spot_business"));
}

QCoro::Task<Json> OkxService::performWsLogin(QString apiKey, QString apiPassphrase, QString apiSecret, QString wsKey,
                                             LoginOptions options)
{
    // Without a stream there is no way to hear the answer, so the login stops before anything is
    // sent.
    auto* stream = WebSocketService::to().stream(wsKey);
    if (!stream)
        throw std::runtime_error("OKX WS stream ended");
    // Shared ownership, because the callbacks below and a queued completion can still run after
    // this coroutine has returned or thrown.
    auto done = std::make_shared<AsyncCompleter>();
    auto event = std::make_shared<std::optional<bj::value>>();
    // Resumed from the event loop, never from inside the socket's own signal.
    auto finish = [this, done] { QMetaObject::invokeMethod(this, [done] { done->complete(); }, Qt::QueuedConnection); };
    // Listening before the message leaves, so a fast answer is not missed.
    const auto listener = connect(stream, &WebSocketMessageStream::received, this,
                                  [event, finish](const QByteArray& data, bool isText) {
                                      // The first login answer is kept and later ones are ignored,
                                      // so a second frame cannot replace the event after the
                                      // waiter has been woken.
                                      if (*event)
                                          return;
                                      bj::value v = decodeWsPayload(data, isText);
                                      if (!isWsLoginEvent(v))
                                          return;
                                      *event = std::move(v);
                                      finish();
                                  });
    // The answer, the end of the stream and the timer all call finish; which of them came is told
    // afterwards only by whether event holds a value.
    const auto ended = connect(stream, &WebSocketMessageStream::ended, this, finish);
    ScopedTimer timer = Clock::singleShot(options.waitMs, this, finish);
    // The clock is read just before sending, since the exchange accepts a login only for a short
    // time after its timestamp.
    const Json message =
        buildWsLoginMessage(apiKey, apiPassphrase, apiSecret, formatWsTimestamp(Clock::instance().epochMs()));
    co_await sendOn(wsKey, message);
    if (options.onSent)
        options.onSent();
    co_await done->wait();
    // Taken off before the result is judged, so neither a return nor a throw below leaves a
    // listener on the stream.
    disconnect(listener);
    disconnect(ended);
    // An empty event covers both the timer and a stream that ended early.
    if (!*event)
        throw std::runtime_error("OKX WS login timed out");
    // The test comes with the options, because sockets judge an answer differently:
    // isWsLoginSuccess and isTradeWsLoginSuccess disagree on an "error" event with code 60031 and
    // on a missing code.
    if (!options.isSuccess(**event)) {
        // Both texts come from the exchange and may quote the login, so each is scrubbed before it
        // goes into the exception.
        const QString why = scrub(resolveWsEventMessage(**event), {apiKey, apiSecret, apiPassphrase});
        throw okx::WsLoginRefused(why, scrub(QString::fromStdString(bj::serialize(**event)), {apiKey, apiSecret, apiPassphrase}));
    }
    co_return Json(**event);
}

bool OkxService::isWsLoggedIn(const QString& wsKey) const
{
    const auto it = m_wsLoginSockets.find(wsKey);
    const std::optional<quint64> identity = WebSocketService::to().connectionIdentity(wsKey);
    // A record counts only for the connection it was made on: if the login was stored for identity
    // 7 and the socket has since reconnected as 8, the answer is false and a new login is due.
    return it != m_wsLoginSockets.end() && identity && it->second == *identity;
}

// Logs a connection in once, however many callers ask. A stored login for the same connection is
// answered at once, a login under way is waited for, and only otherwise is a new one performed.
// Between the flight lookup and its registration there is no suspension, so on one thread two
// callers cannot both start.
QCoro::Task<Json> OkxService::loginWs(QString apiKey, QString apiPassphrase, QString apiSecret, QString label,
                                      QString wsKey, LoginOptions options)
{
    auto& sockets = WebSocketService::to();
    if (!sockets.stream(wsKey))
        throw std::runtime_error((QStringLiteral("OKX ") + label + QStringLiteral(" WS 未建立消息流")).toStdString());
    const auto identity = sockets.connectionIdentity(wsKey);
    if (!identity)
        throw std::runtime_error((QStringLiteral("OKX ") + label + QStringLiteral(" WS 尚未建立连接")).toStdString());
    if (auto it = m_wsLoginSockets.find(wsKey); it != m_wsLoginSockets.end() && it->second == *identity) {
        bj::object reused;
        reused["event"] = "login";
        reused["code"] = "0";
        reused["reused"] = true;
        co_return Json(std::move(reused));
    }
    if (auto it = m_wsLoginFlights.find(wsKey); it != m_wsLoginFlights.end() && it->second.socket == *identity) {
        // A copy, because the starter erases the map entry before it wakes the waiters; the shared
        // pointers inside keep the completer and the event alive.
        const LoginFlight flight = it->second;
        co_await flight.done->wait();
        co_return *flight.event;
    }
    LoginFlight flight{*identity, std::make_shared<AsyncCompleter>(), std::make_shared<Json>()};
    // Registered before the login is awaited, which is what lets later callers find it. A flight
    // left from an earlier connection is simply replaced.
    m_wsLoginFlights[wsKey] = flight;
    // The exception is held back so that the clean-up below runs for success and failure alike.
    std::exception_ptr failure;
    try {
        *flight.event = co_await performWsLogin(apiKey, apiPassphrase, apiSecret, wsKey, std::move(options));
        // The socket may have reconnected while the login was pending; then the login belonged to
        // the old connection and must not be recorded for the new one.
        if (sockets.connectionIdentity(wsKey) == identity)
            m_wsLoginSockets[wsKey] = *identity;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only this call's own flight is removed: after a reconnect the entry may already belong to a
    // newer login, which the completer pointer shows. It goes before the waiters are woken, so one
    // that asks again does not find a finished flight.
    if (auto it = m_wsLoginFlights.find(wsKey); it != m_wsLoginFlights.end() && it->second.done == flight.done)
        m_wsLoginFlights.erase(it);
    if (failure) {
        flight.done->fail(failure);
        std::rethrow_exception(failure);
    }
    flight.done->complete();
    co_return *flight.event;
}

namespace {

QString argsText(const bj::array& args)
{
    return QString::fromUtf8(writeJsonBytes(Json(args)));
}

} // namespace

QCoro::Task<void> OkxService::initUserWs(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                         QString wsKey)
{
    // Private channels are refused until the login has succeeded, so it is awaited first; its
    // failure leaves as an exception and nothing is subscribed.
    co_await loginWs(apiKey, apiPassphrase, apiSecret, QStringLiteral("user"), wsKey);
    bj::array args;
    args.emplace_back(channel("account"));
    args.emplace_back(channel("balance_and_position"));
    if (isFutures) {
        args.emplace_back(channel("positions", "SWAP"));
        args.emplace_back(channel("orders", "SWAP"));
    } else {
        args.emplace_back(channel("orders", "ANY"));
    }
    // Taken now, because args is moved into the message on the next line.
    const QString shown = argsText(args);
    co_await sendOn(wsKey, subscribeMessage(std::move(args)));
    qDebug().noquote() << "[OKX][UserWS][subscribe] isFutures=" + QString::fromLatin1(isFutures ? "true" : "false")
                              + " args=" + shown;
}

QCoro::Task<void> OkxService::initUserBusinessWs(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                 bool isFutures, QString wsKey)
{
    co_await loginWs(apiKey, apiPassphrase, apiSecret, QStringLiteral("business"), wsKey);
    bj::array args;
    // Algo orders come over the business socket, for every instrument type and the same in both
    // market modes; isFutures only goes into the log.
    args.emplace_back(channel("orders-algo", "ANY"));
    const QString shown = argsText(args);
    co_await sendOn(wsKey, subscribeMessage(std::move(args)));
    qDebug().noquote() << "[OKX][UserWS][business subscribe] isFutures="
                              + QString::fromLatin1(isFutures ? "true" : "false") + " args=" + shown;
}

// Checks an account by running the real session start on a throwaway socket: connect, login,
// subscribe, request balances. A std::exception on the way turns into false, and the socket is
// closed in that case too.
QCoro::Task<bool> OkxService::loginHandle(Json account)
{
    const QString apiKey = JsonRead::str(account, "apiKey").trimmed();
    const QString apiSecret = JsonRead::str(account, "apiSecret").trimmed();
    const QString apiPassphrase = JsonRead::str(account, "apiPassphrase").trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty() || apiPassphrase.isEmpty())
        co_return false;
    const bool isFutures = exchange_kit::isFuturesMarketMode();
    const QString platform = JsonRead::str(account, "platform", QString::fromLatin1(kPlatform)).trimmed();
    // A check socket of its own per key, never an account's live socket nor one shared by all checks.
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(apiKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    // For the platform "OKX" this gives "OKX::OKX_check_" and twelve hex digits of the key's hash,
    // so the key itself is not part of the name.
    const QString accountKey = (platform.isEmpty() ? QString::fromLatin1(kPlatform) : platform) + QStringLiteral("::")
        + QString::fromLatin1(kPlatform) + QStringLiteral("_check_") + tag;
    const auto listenKey = co_await createUserListenKey(apiKey, isFutures);
    if (!listenKey || listenKey->isEmpty())
        co_return false;
    const QString url = resolveUserWsUrl();
    if (url.isEmpty())
        co_return false;
    const QString wsKey = buildUserWsKey(accountKey, isFutures);
    bool ok = false;
    try {
        co_await WebSocketService::to().connect(wsKey, url);
        // The return of connect is not taken as proof of an open socket, so the state is checked
        // before a login is tried on it.
        if (!WebSocketService::to().isConnected(wsKey))
            throw std::runtime_error("private socket did not open");
        co_await initUserWs(apiKey, apiPassphrase, apiSecret, isFutures, wsKey);
        co_await requestUserBalance(apiKey, apiPassphrase, apiSecret, isFutures, wsKey);
        ok = true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "OKX loginHandle error: "
                                  + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret, apiPassphrase});
    }
    closeSocket(wsKey);
    // The login record goes with the socket; it would otherwise stay in the map under a key that
    // is not in use any more.
    m_wsLoginSockets.erase(wsKey);
    co_return ok;
}


// Account queries ----------------------------------------------------------------------------------

namespace {

constexpr const char* kPositionsWhat = "fetch positions";
constexpr const char* kPositionHistoryWhat = "fetch position history";

// A reply's "data" as JSON text for the log; "null" when it has none.
QString dataText(const OkxReply& r)
{
    // Dereferences the body, so it may be called only after recordsOf has accepted the same reply.
    const auto* data = field(*r.body, "data");
    return QString::fromUtf8(writeJsonBytes(data ? *data : Json()));
}

// The records of a query reply. A failed request is an error, never "no rows": the caller keeps
// what it shows.
QList<bj::object> recordsOf(const OkxReply& r, const char* what)
{
    if (!r.ok()) {
        qDebug().noquote() << QStringLiteral("OKX %1 error: ").arg(QLatin1String(what)) + r.message();
        throw std::runtime_error(std::string("OKX ") + what + ": " + r.message().toStdString());
    }
    QList<bj::object> out;
    // A missing or null data means no records, while data of another type is an error, because
    // reading it as empty could clear what the caller shows. Elements that are not objects are
    // passed over.
    const auto* data = field(*r.body, "data");
    if (!data || data->is_null())
        return out;
    if (!data->is_array())
        throw std::runtime_error(std::string("OKX ") + what + ": data is not a list");
    for (const bj::value& e : data->get_array())
        if (const auto* o = e.if_object())
            out.append(*o);
    return out;
}

} // namespace

QCoro::Task<QList<Json>> OkxService::fetchFuturesPositions(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QueryParams query;
    query[QStringLiteral("instType")] = QStringLiteral("SWAP");
    const OkxReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/account/positions"), query);
    const QList<bj::object> records = recordsOf(r, kPositionsWhat);
    QList<Json> rows;
    for (const bj::object& record : records) {
        // No stored row is passed, so each row is built from the record alone. A row with qty 0 is
        // a position that is no longer held and is left out.
        Json row = mapFuturesPosition(record);
        if (JsonRead::num(row, "qty") != 0)
            rows.append(std::move(row));
    }
    // Sizes are contracts: each row carries its contract value and base quantity.
    co_await applyContractValues(*this, rows, true);
    co_return rows;
}

QCoro::Task<QList<Json>> OkxService::fetchFuturesPositionHistory(QString apiKey, QString apiPassphrase,
                                                                 QString apiSecret)
{
    QueryParams query;
    query[QStringLiteral("instType")] = QStringLiteral("SWAP");
    query[QStringLiteral("limit")] = QStringLiteral("100");
    const OkxReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/account/positions-history"), query);
    const QList<bj::object> records = recordsOf(r, kPositionHistoryWhat);
    QList<Json> rows;
    for (const bj::object& record : records)
        rows.append(mapFuturesPositionHistory(record));
    co_await applyContractValues(*this, rows, true, true);
    co_return rows;
}

// Swap orders ------------------------------------------------------------------------------------

namespace {

// Each kind takes a request of its own, so with the ordinary orders the open list costs five
// signed calls.
constexpr const char* kOpenAlgoKinds[] = {"conditional", "trigger", "oco", "move_order_stop"};
// One algo query of the history: kind goes out as ordType and may name several types with commas,
// tab is stored with the rows it yields.
struct HistoryKind
{
    const char* kind;
    int tab;
};
// Two kinds times three states make six requests, besides the one for ordinary orders.
constexpr HistoryKind kHistoryAlgoKinds[] = {{"trigger", 2}, {"conditional,oco", 1}};
constexpr const char* kHistoryAlgoStates[] = {"effective", "canceled", "order_failed"};
constexpr const char* kOpenOrdersWhat = "fetch open orders";
constexpr const char* kAlgoOrdersWhat = "fetch algo orders";
constexpr const char* kOrderHistoryWhat = "fetch order history";
constexpr const char* kAlgoHistoryWhat = "fetch algo history";

// Null arguments leave their parameter out, which is how the ordinary orders are asked for without
// ordType or state.
QueryParams swapQuery(const char* ordType = nullptr, const char* state = nullptr)
{
    QueryParams q;
    q[QStringLiteral("instType")] = QStringLiteral("SWAP");
    q[QStringLiteral("limit")] = QStringLiteral("100");
    if (ordType)
        q[QStringLiteral("ordType")] = QString::fromLatin1(ordType);
    if (state)
        q[QStringLiteral("state")] = QString::fromLatin1(state);
    return q;
}

// An active status: live, new, partly filled, or an algo order that is effective.
bool isStillOpen(const Json& row)
{
    const QString status = JsonRead::str(row, "status").toUpper();
    return status.contains(QLatin1String("LIVE")) || status.contains(QLatin1String("NEW"))
        || status.contains(QLatin1String("EFFECTIVE")) || status.contains(QLatin1String("PARTIALLY"));
}

} // namespace

QCoro::Task<QList<Json>> OkxService::fetchFuturesOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    // Every request must answer: a snapshot missing one list would read as orders that are gone.
    QList<Json> rows;
    // Ordinary orders are read first, so that mergeAlgoRow below finds them in rows when an algo
    // record arrives.
    const OkxReply pending =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/trade/orders-pending"), swapQuery());
    const QList<bj::object> records = recordsOf(pending, kOpenOrdersWhat);
    qDebug().noquote() << "[OKX][REST][open-orders][orders-pending][data] count=" + QString::number(records.size())
                              + " data=" + dataText(pending);
    for (const bj::object& record : records)
        rows.append(mapFuturesOrder(record, false, false));
    for (const char* kind : kOpenAlgoKinds) {
        const OkxReply r = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                              QStringLiteral("/api/v5/trade/orders-algo-pending"), swapQuery(kind));
        const QList<bj::object> algo = recordsOf(r, kAlgoOrdersWhat);
        qDebug().noquote() << "[OKX][REST][open-orders][orders-algo-pending][data] ordType=" + QString::fromLatin1(kind)
                                  + " count=" + QString::number(algo.size()) + " data=" + dataText(r);
        // The tab depends on the kind that was asked for and not on the record; a kind without one
        // leaves the field unset.
        const auto tab = resolveOpenOrderTypeTab(QString::fromLatin1(kind));
        for (const bj::object& record : algo) {
            Json row = mapFuturesOrder(record, true, true);
            if (tab)
                row.as_object()["okxOpenOrderTypeTab"] = *tab;
            // Merged and not appended, because one order can turn up in more than one of the
            // lists.
            mergeAlgoRow(rows, std::move(row));
        }
    }
    co_await applyContractValues(*this, rows, false);
    co_return rows;
}

QCoro::Task<QList<Json>> OkxService::fetchFuturesOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QList<Json> rows;
    const OkxReply history =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/trade/orders-history"), swapQuery());
    const QList<bj::object> records = recordsOf(history, kOrderHistoryWhat);
    for (const bj::object& record : records) {
        Json row = mapFuturesOrder(record, false, false, true);
        // Tab 0 marks the ordinary orders; the algo rows below take theirs from the query that
        // found them.
        row.as_object()["okxHistoryTypeTab"] = 0;
        rows.append(std::move(row));
    }
    for (const HistoryKind& k : kHistoryAlgoKinds) {
        for (const char* state : kHistoryAlgoStates) {
            const OkxReply r = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                                  QStringLiteral("/api/v5/trade/orders-algo-history"),
                                                  swapQuery(k.kind, state));
            const QList<bj::object> algo = recordsOf(r, kAlgoHistoryWhat);
            for (const bj::object& record : algo) {
                Json row = mapFuturesOrder(record, true, true, true);
                row.as_object()["okxHistoryTypeTab"] = k.tab;
                mergeAlgoRow(rows, std::move(row));
            }
        }
    }
    // Rows still active after merging are left out, and the contract values are then applied to
    // the finished rows only.
    QList<Json> finished;
    for (const Json& row : rows)
        if (!isStillOpen(row))
            finished.append(row);
    co_await applyContractValues(*this, finished, false);
    co_return finished;
}

// Spot fills -------------------------------------------------------------------------------------

namespace {

constexpr const char* kSpotTradesWhat = "fetch spot trade history";

} // namespace

QCoro::Task<QList<Json>> OkxService::fetchSpotTradeHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QueryParams query;
    query[QStringLiteral("instType")] = QStringLiteral("SPOT");
    query[QStringLiteral("limit")] = QStringLiteral("100");
    const OkxReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v5/trade/fills-history"), query);
    const QList<bj::object> records = recordsOf(r, kSpotTradesWhat);
    QList<Json> rows;
    for (const bj::object& record : records)
        rows.append(mapSpotTrade(record));
    co_return rows;
}

// Spot orders -------------------------------------------------------------------------------------

namespace {

constexpr const char* kSpotOpenAlgoKinds[] = {"conditional", "trigger", "oco", "move_order_stop"};
constexpr HistoryKind kSpotHistoryAlgoKinds[] = {{"trigger", 2}, {"move_order_stop", 2}, {"conditional,oco", 1}};

QueryParams spotQuery(const char* ordType = nullptr, const char* state = nullptr)
{
    QueryParams q;
    q[QStringLiteral("instType")] = QStringLiteral("SPOT");
    q[QStringLiteral("limit")] = QStringLiteral("100");
    if (ordType)
        q[QStringLiteral("ordType")] = QString::fromLatin1(ordType);
    if (state)
        q[QStringLiteral("state")] = QString::fromLatin1(state);
    return q;
}

// Appends rows not seen yet (an ordinary record that names an algo order stands for it).
void appendUnique(QList<Json>& rows, QSet<QString>& seen, Json row)
{
    // The first row of a key wins, which is why ordinary orders are read before algo orders. A row
    // without a key cannot be compared and is always appended.
    const QString key = spotOrderUniqueKey(row);
    if (!key.isEmpty() && seen.contains(key))
        return;
    if (!key.isEmpty())
        seen.insert(key);
    rows.append(std::move(row));
}

} // namespace

QCoro::Task<QList<Json>> OkxService::fetchSpotOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    // seen spans all requests of this call, so an order found in one list is not added again from
    // another. A failed request throws out of recordsOf, so a partial snapshot is not returned.
    QList<Json> rows;
    QSet<QString> seen;
    const OkxReply pending = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                                QStringLiteral("/api/v5/trade/orders-pending"), spotQuery());
    for (const bj::object& record : recordsOf(pending, kOpenOrdersWhat))
        appendUnique(rows, seen, mapSpotOrder(record, false));
    for (const char* kind : kSpotOpenAlgoKinds) {
        const OkxReply r = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                              QStringLiteral("/api/v5/trade/orders-algo-pending"), spotQuery(kind));
        for (const bj::object& record : recordsOf(r, kAlgoOrdersWhat))
            appendUnique(rows, seen, mapSpotOrder(record, true));
    }
    // The filter runs after duplicates are settled, so the row that won decides whether the order
    // is active. rows is not read again, which allows the moves.
    QList<Json> active;
    for (Json& row : rows)
        if (isActiveSpotOrderStatus(JsonRead::str(row, "status")))
            active.append(std::move(row));
    co_return active;
}

QCoro::Task<QList<Json>> OkxService::fetchSpotOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QList<Json> rows;
    QSet<QString> seen;
    const OkxReply plain = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                              QStringLiteral("/api/v5/trade/orders-history"),
                                              spotQuery("limit,market"));
    for (const bj::object& record : recordsOf(plain, kOrderHistoryWhat))
        appendUnique(rows, seen, mapSpotOrder(record, false, 0, true));
    for (const HistoryKind& k : kSpotHistoryAlgoKinds) {
        for (const char* state : kHistoryAlgoStates) {
            const OkxReply r = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                                  QStringLiteral("/api/v5/trade/orders-algo-history"),
                                                  spotQuery(k.kind, state));
            for (const bj::object& record : recordsOf(r, kAlgoHistoryWhat))
                appendUnique(rows, seen, mapSpotOrder(record, true, k.tab, true));
        }
    }
    // The exact opposite of the test in fetchSpotOpenOrders, so a given status belongs to one list
    // and not to both.
    QList<Json> done;
    for (Json& row : rows)
        if (!isActiveSpotOrderStatus(JsonRead::str(row, "status")))
            done.append(std::move(row));
    co_return done;
}

} // namespace morvi

// Private-socket pushes of an OKX account turned into the order service's rows.
namespace morvi {

using namespace okx;

namespace {

QString upper(const bj::object& o, std::string_view key)
{
    return text(o, key).toUpper();
}

// A position is keyed by symbol and side, with positionSide before side: "BTC-USDT-SWAP" held long
// gives "BTC-USDT-SWAP::LONG". A long and a short position in one symbol therefore stay separate;
// without either side the symbol alone is the key.
QString positionKey(const QString& positionSide, const QString& side, const QString& symbol)
{
    const QString ps = positionSide.toUpper();
    const QString s = side.toUpper();
    if (ps.isEmpty() && s.isEmpty())
        return symbol.toUpper();
    return symbol.toUpper() + QStringLiteral("::") + (ps.isEmpty() ? s : ps);
}

bool isOpenSwapStatus(const QString& status)
{
    for (const char* s : {"LIVE", "NEW", "EFFECTIVE", "PARTIALLY"})
        if (status.contains(QLatin1String(s)))
            return true;
    return false;
}

// The row with the account's fields, as the order service decorates rows (without copying it).
OrderRow decorated(OrderService& orders, const QString& accountKey, Json row)
{
    OrderRow out = row.is_object() ? std::move(row.get_object()) : OrderRow();
    const QString label = orders.wsResolveAccountLabel(accountKey);
    OrderRowRules::setAccountFields(out, accountKey, label, QString::fromLatin1(kPlatform));
    return out;
}

// Lays a batch of pushed positions over the account's stored ones and writes the whole list back.
// A record with a size updates or adds its row, a record with size zero removes the rows it names,
// and stored rows that no record mentions stay.
void applyPositions(OrderService& orders, const QString& accountKey, const std::vector<bj::object>& entries)
{
    OrderRows stored;
    // Copied, because the loop below may change the order service while these rows are still being
    // compared.
    for (const OrderRow& r : orders.futuresPositions().accountRows(accountKey))
        stored.push_back(r);
    // Key -> row in first-seen order; a later stored row of a key replaces the earlier one in place.
    std::vector<std::pair<QString, OrderRow>> base;
    auto at = [](std::vector<std::pair<QString, OrderRow>>& m, const QString& k) {
        return std::find_if(m.begin(), m.end(), [&k](const auto& p) { return p.first == k; });
    };
    for (const OrderRow& r : stored) {
        const QString k = positionKey(text(r, "positionSide"), text(r, "side"), text(r, "symbol"));
        if (k.isEmpty())
            continue;
        if (auto it = at(base, k); it != base.end())
            it->second = r;
        else
            base.emplace_back(k, r);
    }
    // Changes go into merged while base stays as stored, so two records of one key in a batch are
    // both filled from the stored row and not from each other.
    auto merged = base;
    for (const bj::object& entry : entries) {
        QString symbol = text(entry, "instId");
        if (symbol.isEmpty())
            symbol = text(entry, "symbol");
        const bj::value* qtyValue = field(entry, "pos");
        if (!qtyValue)
            qtyValue = field(entry, "size");
        if (!qtyValue)
            qtyValue = field(entry, "qty");
        const double signedQty = toDouble(qtyValue);
        // The sign matters here: with neither posSide nor side usable, resolveSideFromPos takes
        // the direction from it, and the key depends on that direction.
        const QString side = resolveSideFromPos(text(entry, "posSide"), text(entry, "side"), signedQty);
        const QString positionSide = resolvePositionSide(text(entry, "posSide"), side);
        const QString key = positionKey(positionSide, side, symbol);
        auto previous = at(base, key);
        const Json prev = previous != base.end() ? Json(previous->second) : Json();
        Json row = mapFuturesPosition(entry, previous != base.end() ? &prev : nullptr);
        // This function is not a coroutine, so the contract value comes from what is already
        // known; the REST path awaits applyContractValues instead.
        if (row.is_object())
            applyKnownContractValue(row.get_object(), symbol, true);
        const double qty = row.is_object() ? toDouble(field(row.get_object(), "qty")) : 0;
        // A size that is NaN is kept as an open position; only zero goes on to the removal below.
        if (qty != 0 || std::isnan(qty)) {
            if (auto it = at(merged, key); it != merged.end())
                it->second = row.get_object();
            else
                merged.emplace_back(key, row.get_object());
            continue;
        }
        // A closed position: the stored rows it names.
        const QString wantedSymbol = GeneralUtils::normalizeSymbolPair(symbol).toUpper();
        const QString ps = positionSide.trimmed().toUpper();
        const QString sd = side.trimmed().toUpper();
        std::vector<OrderRow> candidates;
        for (const OrderRow& r : stored) {
            if (GeneralUtils::normalizeSymbolPair(text(r, "symbol")).toUpper() != wantedSymbol)
                continue;
            // One matching side is enough, and a record without any side names every stored row of
            // the symbol.
            if (!ps.isEmpty() || !sd.isEmpty()) {
                const bool sameSide = (!ps.isEmpty() && text(r, "positionSide").trimmed().toUpper() == ps)
                    || (!sd.isEmpty() && text(r, "side").trimmed().toUpper() == sd);
                if (!sameSide)
                    continue;
            }
            candidates.push_back(r);
        }
        // One candidate that the order service wants kept is enough to ignore the whole record,
        // and its rows stay in merged. The |= still asks about every candidate instead of stopping
        // at the first yes.
        bool preserve = false;
        for (const OrderRow& c : candidates)
            preserve |= orders.wsShouldPreserveRecentOptimisticFuturesPositionOnZero(accountKey, &c);
        if (preserve)
            continue;
        // The close is reported with the sides of the stored rows where there are some, since
        // those may be written differently from the record; otherwise the record's own sides are
        // used.
        if (candidates.empty()) {
            orders.markRecentFuturesPositionClose(accountKey, positionSide, side, symbol);
        } else {
            for (const OrderRow& c : candidates) {
                const QString cs = text(c, "symbol").isEmpty() ? symbol : text(c, "symbol");
                orders.markRecentFuturesPositionClose(accountKey, text(c, "positionSide"), text(c, "side"), cs);
            }
        }
        const QString sym = symbol.toUpper();
        // The key must be the symbol itself or start with it and "::", so closing "BTC-USDT" does
        // not touch "BTC-USDT-SWAP::LONG". Within the symbol a row goes when either side matches
        // or its key is the record's; a record without sides clears all of them.
        std::erase_if(merged, [&](const auto& p) {
            const QString k = p.first.toUpper();
            if (k != sym && !k.startsWith(sym + QStringLiteral("::")))
                return false;
            return (positionSide.isEmpty() && side.isEmpty())
                || (!positionSide.isEmpty() && text(p.second, "positionSide").toUpper() == positionSide.toUpper())
                || (!side.isEmpty() && text(p.second, "side").toUpper() == side.toUpper()) || k == key.toUpper();
        });
    }
    OrderRows rows;
    for (auto& [k, r] : merged)
        rows.push_back(std::move(r));
    const QString label = orders.wsResolveAccountLabel(accountKey);
    // The full list is replaced, so rows that were not carried over in merged disappear; the sync
    // after it has to see the new list.
    orders.wsReplaceByAccount(orders.mutableFuturesPositions(), accountKey,
                              orders.wsDecorateOrders(rows, accountKey, label, QString::fromLatin1(kPlatform)));
    orders.wsSyncPositionsTpSl(accountKey, true);
}

// An order push as the order guard reads it: OKX ids are digits, its states a fixed set.
bool acceptOrderPush(OrderService& orders, const QString& accountKey, const bj::object& entry, bool algo,
                     const OrderRowList& open, const OrderRow& row)
{
    // terminal below lists the final states; every one of them is also in states, and
    // partially_filled is not among them because more fills can follow.
    static const QStringList states{"live", "new", "ordering", "partially_filled", "filled", "canceled",
                                    "mmp_canceled", "effective", "order_failed", "partially_effective",
                                    "partially_failed", "pause"};
    static const QStringList terminal{"filled", "canceled", "mmp_canceled", "order_failed", "partially_failed"};
    WsOrderEventGuard::Event e;
    e.accountKey = accountKey;
    e.scope = algo ? QStringLiteral("algo") : QStringLiteral("order");
    // The id comes from the field that fits the channel, algoId for algo orders and ordId
    // otherwise; scope above records the same choice.
    e.orderId = WsOrderEventGuard::idText(field(entry, algo ? "algoId" : "ordId"));
    e.idWellFormed = WsOrderEventGuard::digitsOnly(e.orderId);
    e.status = text(entry, "state").trimmed().toLower();
    e.statusKnown = states.contains(e.status);
    e.terminal = terminal.contains(e.status);
    e.numbersFinite = WsOrderEventGuard::finiteNumbers(
        entry, {"px", "sz", "accFillSz", "avgPx", "fillPx", "fillSz", "fee", "lever", "tpTriggerPx", "slTriggerPx",
                "tpOrdPx", "slOrdPx", "triggerPx", "ordPx"});
    e.eventTimeMs = integer(field(entry, "uTime"));
    e.executedQty = toDouble(field(entry, "accFillSz"));
    // The verdict is left to admit, which gets the event, the current open list and the mapped
    // row; false makes the callers skip the record without touching a list.
    return RestoredOrderPushes::of(orders).admit(orders, e, QString::fromLatin1(kPlatform), open, row);
}

void applySpot(OrderService& orders, const QString& accountKey, const QString& channel, const bj::array& data)
{
    if ((channel != QLatin1String("orders") && channel != QLatin1String("orders-algo")) || data.empty())
        return;
    const bool algo = channel == QLatin1String("orders-algo");
    for (const bj::value& v : data) {
        const auto* entry = v.if_object();
        if (!entry)
            continue;
        OrderRow row = decorated(orders, accountKey, mapSpotOrderFromWs(*entry, algo));
        if (!acceptOrderPush(orders, accountKey, *entry, algo, orders.spotOpenOrders(), row))
            continue;
        const QString status = text(row, "status").toUpper();
        if (isActiveSpotOrderStatus(status)) {
            orders.wsUpsertOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, std::move(row));
        } else {
            // Removed first, while row is still whole; the next call moves it into the history.
            orders.wsRemoveOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, row);
            orders.wsUpsertOrderByAccount(orders.mutableSpotOrderHistory(), accountKey, std::move(row));
        }
        // A push can carry a fill besides the order's state. Both size and price must be above 0,
        // and the trade row is mapped anew from the record because row has been moved away by now.
        if (toDouble(field(*entry, "fillSz")) > 0 && toDouble(field(*entry, "fillPx")) > 0)
            orders.wsUpsertOrderByAccount(orders.mutableSpotTradeHistory(), accountKey,
                                          decorated(orders, accountKey, mapSpotTradeFromWs(*entry, algo)));
    }
}

} // namespace

void OkxService::handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures)
{
    // Checked before decoding, so frames cost no parsing when there is no order service or no
    // account to file them under.
    if (!tryFind<OrderService>() || accountKey.trimmed().isEmpty())
        return;
    bj::value decoded = decodeWsPayload(frame, isText);
    if (!decoded.is_object())
        return;
    applyUserWsFrame(accountKey, decoded, isFutures);
}

// Picks the lists to update by the frame's channel. Spot sessions hand the whole data to
// applySpot; swap sessions handle positions, orders and algo orders here.
void OkxService::applyUserWsFrame(const QString& accountKey, const bj::value& decoded, bool isFutures)
{
    auto* orders = tryFind<OrderService>();
    if (!orders)
        return;
    const auto* msg = decoded.if_object();
    if (!msg)
        return;
    const auto* arg = field(*msg, "arg");
    if (!arg || !arg->is_object())
        return;
    const QString channel = text(arg->get_object(), "channel");
    if (channel.isEmpty())
        return;
    const auto* dataValue = field(*msg, "data");
    static const bj::array none;
    const bj::array& data = dataValue && dataValue->is_array() ? dataValue->get_array() : none;
    if (!isFutures) {
        applySpot(*orders, accountKey, channel, data);
        return;
    }
    if (channel == QLatin1String("balance_and_position")) {
        std::vector<bj::object> posData;
        for (const bj::value& v : data)
            if (const auto* o = v.if_object())
                if (const auto* p = field(*o, "posData"); p && p->is_array())
                    for (const bj::value& e : p->get_array())
                        if (e.is_object())
                            posData.push_back(e.get_object());
        // An empty posData leaves the stored positions alone: the channel also reports balance
        // changes that say nothing of positions.
        if (!posData.empty())
            applyPositions(*orders, accountKey, posData);
        return;
    }
    // An empty positions list means that the account holds none, so the stored ones are cleared.
    // The test has to come before the general return on empty data below, which would swallow it.
    if (channel == QLatin1String("positions") && dataValue && data.empty()) {
        orders->wsReplaceByAccount(orders->mutableFuturesPositions(), accountKey, {});
        orders->wsSyncPositionsTpSl(accountKey, true);
        return;
    }
    if (data.empty())
        return;
    if (channel == QLatin1String("positions")) {
        std::vector<bj::object> entries;
        for (const bj::value& v : data)
            if (v.is_object())
                entries.push_back(v.get_object());
        applyPositions(*orders, accountKey, entries);
        return;
    }
    if (channel != QLatin1String("orders") && channel != QLatin1String("orders-algo"))
        return;
    const bool algo = channel == QLatin1String("orders-algo");
    for (const bj::value& v : data) {
        const auto* entry = v.if_object();
        if (!entry)
            continue;
        // A spot order pushed on the account's swap socket belongs to the spot lists.
        if (upper(*entry, "instType") == QLatin1String("SPOT")) {
            bj::array one;
            one.push_back(v);
            applySpot(*orders, accountKey, channel, one);
            continue;
        }
        Json mapped = mapFuturesOrder(*entry, algo, algo, false);
        if (mapped.is_object())
            applyKnownContractValue(mapped.get_object(), text(*entry, "instId"), false);
        OrderRow row = decorated(*orders, accountKey, std::move(mapped));
        if (!acceptOrderPush(*orders, accountKey, *entry, algo, orders->futuresOpenOrders(), row))
            continue;
        const QString status = text(row, "status").toUpper();
        // Runs while row is whole, before the branches below move it into a list.
        orders->wsApplyFuturesCloseOrderToPositions(accountKey, row, QString::fromLatin1(kPlatform));
        if (isOpenSwapStatus(status)) {
            orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), accountKey, std::move(row));
        } else {
            orders->wsRemoveOrderByAccount(orders->mutableFuturesOpenOrders(), accountKey, row);
            orders->wsUpsertOrderByAccount(orders->mutableFuturesOrderHistory(), accountKey, std::move(row));
        }
    }
    // Runs once after the batch, so the positions take their take-profit and stop-loss from the
    // final order lists and not from a half-applied push.
    orders->wsSyncPositionsTpSl(accountKey, true);
}

} // namespace morvi
