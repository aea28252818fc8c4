// Public market data of OKX: candles, book, tickers and the four market sockets.
#include <algorithm>
#include <stdexcept>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/candle_rows.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/market_data/depth_book_model.h"
#include "common/services/okx/okx_service.h"
#include "common/services/web_socket_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace okx;

namespace {

using exchange_kit::jsonText;

// Both lookups are checked before bar is dereferenced, and a failure in either gives an empty
// object instead of an exception. That empty object is the signal for "nothing to subscribe":
// sendKlinePayload drops it without touching a socket.
Json candleMessage(bool subscribe, const QString& interval, const QString& symbol)
{
    const QString id = OkxService::resolveInstIdForRealtime(symbol);
    const auto bar = resolveBar(interval);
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

// One argument on the trades channel is enough to classify the whole message, since a message is
// sent to one socket as a unit. Entries that are not objects are passed over, and a message
// without an args array counts as not trades.
bool isTradesMessage(const bj::object& msg)
{
    const auto* args = field(msg, "args");
    if (!args || !args->is_array())
        return false;
    for (const bj::value& a : args->get_array())
        if (const auto* o = a.if_object(); o && text(*o, "channel") == QLatin1String("trades"))
            return true;
    return false;
}

} // namespace

// Sockets ----------------------------------------------------------------------------------------

SocketConnectedCallback OkxService::tickerSubscription(bool futures)
{
    // The callback holds only this, so the service must outlive it. The instrument list is
    // resolved when the callback runs, not when it is built, so a later run picks up the list of
    // that moment.
    if (futures)
        return [this]() -> QCoro::Task<void> { co_await subscribeFuturesTickers(); };
    return [this]() -> QCoro::Task<void> { co_await subscribeSpotTickers(); };
}

QCoro::Task<void> OkxService::sendKlinePayload(bool futures, Json payload)
{
    const QString klineKey = socketKey(futures ? Socket::FuturesKline : Socket::Kline);
    const QString tickerKey = socketKey(futures ? Socket::FuturesMarket : Socket::Market);
    // This pointer looks into payload, which is taken by value and so stays alive in the coroutine
    // across the awaits below.
    const auto* o = payload.if_object();
    if (!o || o->empty())
        co_return;
    // The list form lets one payload feed two sockets: with a candle message and a trades message
    // in it, the first goes out under klineKey and the second under tickerKey. Each send is
    // awaited before the next begins, which keeps the list's order.
    if (const auto* list = field(*o, "okxRequests"); list && list->is_array()) {
        const bj::array items = list->get_array();
        for (const bj::value& item : items) {
            const auto* msg = item.if_object();
            // An empty entry, such as the one candleMessage gives for an unknown interval, is
            // skipped without stopping the rest.
            if (!msg || msg->empty())
                continue;
            const QString& key = isTradesMessage(*msg) ? tickerKey : klineKey;
            co_await sendOn(key, Json(*msg));
        }
        co_return;
    }
    // Without the list the payload is itself one message and goes to the kline socket; its channel
    // is not looked at here.
    co_await sendOn(klineKey, payload);
}

// Channel messages -------------------------------------------------------------------------------

QString OkxService::resolveInstIdForRealtime(const QString& symbol)
{
    // Any mode other than "Futures" is resolved as spot.
    if (exchange_kit::currentMarketMode() == QLatin1String("Futures")) {
        // The contract type is read off the end of the symbol, ignoring case and outer spaces:
        // "btcusd " becomes "BTCUSD" and gives COIN, while "BTCUSDT" ends in USDT, not USD, and
        // gives USDT.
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

// Contract type and mode come from the caller here, not from the current market mode that candle
// and trade messages use. An instrument id that fails the check sends nothing and raises no error.
QCoro::Task<void> OkxService::sendDepth(bool subscribe, QString contractType, QString symbol, QString mode)
{
    const QString id = resolveMarketInstId(symbol, contractType, mode);
    if (!exchange_kit::isMarketSymbol(id))
        co_return;
    const Json msg = channelMessage(subscribe, QStringLiteral("books"), id);
    if (mode == QLatin1String("Futures"))
        co_await sendFuturesKline(msg);
    else
        co_await sendKline(msg);
}

QCoro::Task<void> OkxService::sendTickerBatches(QStringList instIds, QString wsKey)
{
    const QList<QStringList> slices = batches(instIds, kTickerBatch);
    for (qsizetype i = 0; i < slices.size(); ++i) {
        // The pause comes before each batch but the first, so nothing waits after the last one.
        // With batches of 20, 45 instruments go out as 20, 20 and 5 with two pauses between them.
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

// Keeps the order of the rows and the first occurrence of an id, so two rows that resolve to the
// same instrument lead to one subscription.
QStringList tickerInstIds(const QList<Json>& rows, const QString& mode)
{
    QStringList out;
    for (const Json& row : rows) {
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

QCoro::Task<QStringList> OkxService::resolveSpotInstIds()
{
    // The configured catalogue is preferred because it needs no request. The ticker list is
    // fetched only when the config service is absent or no valid id is left after filtering.
    if (auto* config = tryFind<ConfigService>()) {
        const QStringList listed =
            validOnly(catalogueInstIds(config->spotSymbolCatalog().items(), QStringLiteral("SPOT"), QStringLiteral("Spot")));
        if (!listed.isEmpty())
            co_return listed;
    }
    // fetchTickerList turns a failed request into an empty list, so an empty result here can also
    // mean that the request failed.
    co_return tickerInstIds(co_await fetchTickerList(QStringLiteral("SPOT")), QStringLiteral("Spot"));
}

QCoro::Task<QStringList> OkxService::resolveFuturesInstIds()
{
    if (auto* config = tryFind<ConfigService>()) {
        const QStringList listed = validOnly(
            catalogueInstIds(config->futuresSymbolCatalog().items(), QStringLiteral("FUTURES"), QStringLiteral("Futures")));
        if (!listed.isEmpty())
            co_return listed;
    }
    // The fallback asks for SWAP, OKX's type for perpetual contracts, so dated futures do not come
    // in by this path.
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
    // Tested ahead of the throw below, so a symbol that resolves to nothing gives an empty list,
    // while a malformed id or an unknown interval raises an exception.
    if (instId.isEmpty())
        co_return {};
    const auto bar = resolveBar(interval);
    // An interval OKX does not have is refused, never fetched as another one.
    if (!bar || !exchange_kit::isMarketSymbol(instId))
        throw std::invalid_argument(("OKX klines: unknown symbol or interval " + interval).toStdString());
    QueryParams query;
    query[QStringLiteral("instId")] = instId;
    query[QStringLiteral("bar")] = *bar;
    // A limit of 50 is sent as "50"; zero or a negative one becomes "200". No upper bound is
    // applied here.
    query[QStringLiteral("limit")] = limit > 0 ? QString::number(limit) : QStringLiteral("200");
    // On OKX "before" selects records newer than its value and "after" older ones, so the order of
    // these two names matters.
    exchange_kit::addKlineRange(query, range, "before", "after");
    const OkxReply r = co_await publicGet(QStringLiteral("/api/v5/market/history-candles"), query);
    // ok() also needs the exchange's own code to be "0", so an HTTP 200 that carries an OKX error
    // ends up here too.
    if (!r.ok()) {
        qDebug().noquote() << "OKX fetch kline error: " + r.message();
        // A failure is never an empty chart: the caller retries.
        throw std::runtime_error(("OKX klines: " + r.message()).toStdString());
    }
    co_return exchange_kit::candlesOf(r.data(), mapCandleRow);
}

// Unlike fetchKline this does not throw on a bad id, a failed request or an empty answer: it
// returns a null pointer, which callers have to check.
QCoro::Task<std::shared_ptr<DepthBookModel>> OkxService::getDepth(QString contractType, QString symbol, QString mode)
{
    const QString instId = resolveMarketInstId(symbol, contractType, mode);
    if (!exchange_kit::isMarketSymbol(instId))
        co_return std::shared_ptr<DepthBookModel>();
    QueryParams query;
    query[QStringLiteral("instId")] = instId;
    query[QStringLiteral("sz")] = QStringLiteral("100");
    const OkxReply r = co_await publicGet(QStringLiteral("/api/v5/market/books"), query);
    // The order of the tests matters: front() may only be called once the array is known to hold
    // something.
    if (!r.ok() || r.data().empty() || !r.data().front().is_object()) {
        if (!r.ok())
            qDebug().noquote() << "OKX depth error: " + r.message();
        co_return std::shared_ptr<DepthBookModel>();
    }
    // This refers into r, so r has to stay alive until the book is built. The book is given the
    // caller's symbol, not the resolved instrument id.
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
    if (!r.ok()) {
        qDebug().noquote() << "OKX fetch tickers error(" + instType + "): " + r.message();
        co_return out;
    }
    // Entries that are not objects, or that normalizeTicker gives no row for, are left out, so the
    // result can be shorter than the exchange's list.
    for (const bj::value& e : r.data())
        if (const auto* o = e.if_object())
            if (auto row = normalizeTicker(*o, instType))
                out.append(*row);
    co_return out;
}

QCoro::Task<QList<Json>> OkxService::getMarketPrice()
{
    // Every mode other than "Spot" reads the SWAP tickers.
    const bool spot = exchange_kit::currentMarketMode() == QLatin1String("Spot");
    const QString instType = spot ? QStringLiteral("SPOT") : QStringLiteral("SWAP");
    co_return co_await fetchTickerList(instType);
}

QString OkxService::buildContractTag(const QString&)
{
    return lookUpText(QStringLiteral("perpetual_contract_label"));
}

// The optional always holds a value here, and the text is the same for every symbol because
// buildContractTag ignores its argument.
std::optional<QString> OkxService::getContractTagText(const QString& symbol)
{
    return buildContractTag(symbol);
}

} // namespace morvi
