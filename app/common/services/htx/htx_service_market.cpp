// Public market data of HTX: candles, book, tickers and the four market sockets.
#include <algorithm>
#include <stdexcept>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/candle_rows.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/htx/htx_service.h"
#include "common/services/market_data/depth_book_model.h"
#include "common/services/web_socket_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

namespace {

using exchange_kit::jsonText;

// Builds one subscription frame: the topic sits under "sub" or "unsub", and "id" carries the
// request id. With subscribe true, topic market.btcusdt.detail and id htx_market_0 it gives
// {"sub":"market.btcusdt.detail","id":"htx_market_0"}.
Json topicMessage(bool subscribe, const QString& topic, const QString& id)
{
    bj::object msg;
    msg[subscribe ? "sub" : "unsub"] = jsonText(topic);
    msg["id"] = jsonText(id);
    return Json(std::move(msg));
}

// "market.<symbol>.<suffix>" of the current market mode; empty when the symbol cannot go into a topic.
QString liveTopic(const QString& symbol, const QString& suffix)
{
    // The mode is read when the message is built, not passed in, so the topic belongs to the
    // market selected at that moment.
    const QString s = resolveWsSymbol(symbol, exchange_kit::currentMarketMode() == QLatin1String("Futures"));
    if (!isValidTopicSymbol(s))
        return {};
    return QStringLiteral("market.") + s + u'.' + suffix;
}

Json klineMessage(bool subscribe, const QString& interval, const QString& id, const QString& symbol)
{
    const auto period = resolvePeriod(interval);
    // The period is dereferenced only when the interval was recognised. An unknown interval leaves
    // the topic empty and so takes the same exit as an unusable symbol.
    const QString topic = period ? liveTopic(symbol, QStringLiteral("kline.") + *period) : QString();
    if (topic.isEmpty())
        return JsonObject();
    return topicMessage(subscribe, topic, id);
}

Json tradeMessage(bool subscribe, const QString& id, const QString& symbol)
{
    const QString topic = liveTopic(symbol, QStringLiteral("trade.detail"));
    if (topic.isEmpty())
        return JsonObject();
    return topicMessage(subscribe, topic, id);
}

} // namespace

// Sockets ----------------------------------------------------------------------------------------

SocketConnectedCallback HtxService::tickerSubscription(bool futures)
{
    if (futures)
        return [this]() -> QCoro::Task<void> {
            // The subscription pauses between bursts, so it runs detached and the connected
            // callback returns without waiting for the last topic. The captured this lives in the
            // closure, not in the coroutine frame; an await added before this use would make it
            // depend on the closure's lifetime.
            runDetached(subscribeFuturesDetails(), "htx futures details");
            co_return;
        };
    return [this]() -> QCoro::Task<void> {
        runDetached(subscribeSpotDetails(), "htx spot details");
        co_return;
    };
}

QCoro::Task<void> HtxService::sendKlinePayload(bool futures, Json payload)
{
    const QString key = socketKey(futures ? Socket::FuturesKline : Socket::Kline);
    const auto* o = payload.if_object();
    // An empty object is what the message builders return for an unknown interval or symbol, so it
    // ends here and nothing is sent.
    if (!o || o->empty())
        co_return;
    for (const char* listKey : {"subs", "unsubs"}) {
        // Only the first non-empty list is used: a payload with two messages under "subs" and one
        // under "unsubs" sends the two. An empty or non-array list is passed over.
        if (const auto* list = field(*o, listKey); list && list->is_array() && !list->get_array().empty()) {
            // The loop suspends at each send, so it walks its own copy of the array.
            const bj::array items = list->get_array();
            for (const bj::value& item : items)
                if (const auto* msg = item.if_object(); msg && !msg->empty())
                    co_await sendOn(key, Json(*msg));
            // Leaving here keeps the wrapping map itself from being sent after its elements.
            co_return;
        }
    }
    co_await sendOn(key, payload);
}

// Topic messages ---------------------------------------------------------------------------------

Json HtxService::klineSubscription(bool subscribe, const QString& interval, const QString& requestId,
                                   const QString& symbol)
{
    return klineMessage(subscribe, interval, requestId, symbol);
}

Json HtxService::tradeSubscription(bool subscribe, const QString& requestId, const QString& symbol)
{
    return tradeMessage(subscribe, requestId, symbol);
}

QCoro::Task<void> HtxService::sendDepth(bool subscribe, QString, QString symbol, QString mode)
{
    // The market comes from the argument, not from the current mode as in liveTopic. An
    // unsubscribe must be given the mode of its subscribe, since the mode decides both the topic
    // and the socket.
    const bool swap = mode == QLatin1String("Futures");
    const QString s = resolveWsSymbol(symbol, swap);
    if (!isValidTopicSymbol(s))
        co_return;
    // The id keeps the caller's symbol in upper case, not the resolved one: subscribing ethusdt
    // gives depth_sub_ETHUSDT.
    const QString id = (subscribe ? QStringLiteral("depth_sub_") : QStringLiteral("depth_unsub_")) + symbol.toUpper();
    const Json msg = topicMessage(subscribe, QStringLiteral("market.") + s + QStringLiteral(".depth.step0"), id);
    // The book travels through the kline senders of its market, not over the ticker sockets.
    if (swap)
        co_await sendFuturesKline(msg);
    else
        co_await sendKline(msg);
}

QCoro::Task<void> HtxService::sendTopics(QString wsKey, QString idPrefix, QStringList topics)
{
    for (qsizetype i = 0; i < topics.size(); ++i) {
        // The pause comes before a new burst, never before the first or after the last. With
        // bursts of 40, 100 topics wait twice: before index 40 and before index 80.
        if (i > 0 && i % kTopicBurst == 0)
            co_await sleepFor(kTopicBurstGapMs);
        // The index makes the ids distinct within one call: htx_market_0, htx_market_1 and so on.
        co_await sendOn(wsKey, topicMessage(true, topics[i], idPrefix + u'_' + QString::number(i)));
    }
}

QCoro::Task<void> HtxService::subscribeSpotDetails()
{
    QStringList topics;
    // Without the config service, or with no usable row in the catalogue, the topic list stays
    // empty and nothing is sent.
    if (auto* config = tryFind<ConfigService>()) {
        QStringList seen;
        for (const Json& row : config->spotSymbolCatalog().items()) {
            // Trimming and lower-casing come before the duplicate check, so "BTCUSDT" and "
            // btcusdt" end as one topic.
            const QString s = JsonRead::str(row, "symbol").trimmed().toLower();
            if (!isValidTopicSymbol(s) || seen.contains(s))
                continue;
            seen << s;
            topics << QStringLiteral("market.") + s + QStringLiteral(".detail");
        }
    }
    if (!topics.isEmpty())
        co_await sendTopics(QString::fromLatin1(kMarketWsKey), QStringLiteral("htx_market"), topics);
}

QCoro::Task<void> HtxService::subscribeFuturesDetails()
{
    QStringList topics;
    if (auto* config = tryFind<ConfigService>()) {
        QStringList seen;
        for (const Json& row : config->futuresSymbolCatalog().items()) {
            // Only rows marked COIN are left out, because the topics go to the USDT socket. A row
            // with an empty or different mode is taken as USDT-margined.
            if (JsonRead::str(row, "mode").trimmed().toUpper() == QLatin1String("COIN"))
                continue;
            // The code is put in upper case before it is checked and compared, so spellings that
            // differ only in case give one topic.
            const QString code = resolveContractCode(JsonRead::str(row, "symbol"), true).toUpper();
            if (!isValidTopicSymbol(code) || seen.contains(code))
                continue;
            seen << code;
            topics << QStringLiteral("market.") + code + QStringLiteral(".detail");
        }
    }
    if (!topics.isEmpty())
        co_await sendTopics(QString::fromLatin1(kFuturesMarketWsKey), QStringLiteral("htx_futures_market"), topics);
}

// REST market data -------------------------------------------------------------------------------

namespace {

// A request under construction. routeFor leaves exactly one parameter in it, the symbol, under a
// key that depends on the market.
struct MarketRoute
{
    QString url;
    Params params;
};

// Base and path of a market request, with its symbol parameter.
MarketRoute routeFor(const char* spotPath, const char* linearPath, const char* inversePath, const QString& symbol,
                     const QString& contractType, const QString& mode)
{
    MarketRoute r;
    // Any mode other than "Spot", an empty one included, is treated as a swap; the contract type
    // and symbol then choose between the USDT and the coin-margined path. restBase may throw, and
    // that passes through to the caller.
    if (mode == QLatin1String("Spot")) {
        r.url = HtxService::restBase(kSpotRestKey) + QLatin1String(spotPath);
        r.params[QStringLiteral("symbol")] = symbol.trimmed().toLower();
        return r;
    }
    const bool linear = isLinearRequest(contractType, symbol);
    r.url = HtxService::restBase(linear ? kSwapRestKey : kCoinRestKey) + QLatin1String(linear ? linearPath : inversePath);
    r.params[QStringLiteral("contract_code")] = resolveContractCode(symbol, linear);
    return r;
}

} // namespace

QCoro::Task<QList<qix::KLineEntity>> HtxService::fetchKline(QString symbol, QString interval, int limit,
                                                            QString contractType, QString mode, KlineRange range)
{
    const auto period = resolvePeriod(interval);
    // An interval HTX does not have is refused, never fetched as another one.
    if (!period)
        throw std::invalid_argument(("HTX klines: unknown interval " + interval).toStdString());
    MarketRoute route = routeFor("/market/history/kline", "/linear-swap-ex/market/history/kline",
                                 "/swap-ex/market/history/kline", symbol, contractType, mode);
    // first() is the symbol only while it is the sole parameter, so this check has to stay ahead
    // of the period, size and range.
    if (!isValidTopicSymbol(route.params.first()))
        throw std::invalid_argument(("HTX klines: unknown symbol " + symbol).toStdString());
    route.params[QStringLiteral("period")] = *period;
    // A zero or negative limit asks for 200 candles; a positive one is passed on unchanged.
    route.params[QStringLiteral("size")] = QString::number(limit > 0 ? limit : 200);
    exchange_kit::addKlineRange(route.params, range, "from", "to", 1000);
    const HtxReply r = co_await publicGet(route.url, route.params);
    if (!r.ok()) {
        qDebug().noquote() << "HTX fetch kline error: " + r.message();
        // A failure is never an empty chart: the caller retries.
        throw std::runtime_error(("HTX klines: " + r.message()).toStdString());
    }
    const auto* data = field(*r.body, "data");
    // An accepted answer without a data array gives an empty list, unlike a failed request, which
    // throws.
    if (!data || !data->is_array())
        co_return QList<qix::KLineEntity>();
    // A row that is not an object yields nullopt instead of a candle.
    co_return exchange_kit::candlesOf(data->get_array(), [](const bj::value& row) {
        const auto* o = row.if_object();
        return o ? mapKlineRow(*o) : std::nullopt;
    });
}

QCoro::Task<std::shared_ptr<DepthBookModel>> HtxService::getDepth(QString contractType, QString symbol, QString mode)
{
    // Unlike fetchKline, failures end in a null pointer: an unusable symbol, a refused request, an
    // answer without a tick, or an exception such as a missing REST base. Callers must test the
    // result.
    try {
        MarketRoute route =
            routeFor("/market/depth", "/linear-swap-ex/market/depth", "/swap-ex/market/depth", symbol, contractType, mode);
        if (!isValidTopicSymbol(route.params.first()))
            co_return std::shared_ptr<DepthBookModel>();
        route.params[QStringLiteral("type")] = QStringLiteral("step0");
        const HtxReply r = co_await publicGet(route.url, route.params);
        // The body is read only after ok(), which guarantees that it is present.
        const auto* tick = r.ok() ? field(*r.body, "tick") : nullptr;
        if (!tick || !tick->is_object())
            co_return std::shared_ptr<DepthBookModel>();
        const bj::object& t = tick->get_object();
        const auto* ts = field(t, "ts");
        // The book's own time is preferred; when it is absent or null, the time of the whole
        // answer stands in.
        if (!ts || ts->is_null())
            ts = field(*r.body, "ts");
        co_return exchange_kit::depthBookOf(symbol, field(t, "bids"), field(t, "asks"), "ts", ts, "HTX");
    } catch (const std::exception& e) {
        qDebug().noquote() << "HTX depth error: " + QString::fromUtf8(e.what());
    }
    co_return std::shared_ptr<DepthBookModel>();
}

QCoro::Task<QList<Json>> HtxService::fetchSpotTickers()
{
    const QString url = restBase(kSpotRestKey) + QStringLiteral("/market/tickers");
    QList<Json> out;
    const HtxReply r = co_await publicGet(url, {});
    // A failed request is logged and gives an empty list, so the caller cannot tell it from an
    // answer without tickers. A missing REST base still throws, from restBase above.
    if (!r.ok()) {
        qDebug().noquote() << "HTX fetch spot tickers error: " + r.message();
        co_return out;
    }
    if (const auto* data = field(*r.body, "data"); data && data->is_array())
        for (const bj::value& e : data->get_array())
            if (const auto* o = e.if_object())
                if (auto row = normalizeTicker(*o, false, false))
                    out.append(*row);
    co_return out;
}

QCoro::Task<QList<Json>> HtxService::fetchFuturesTickers(bool linear)
{
    const QString url = linear ? restBase(kSwapRestKey) + QStringLiteral("/linear-swap-ex/market/detail/batch_merged")
                               : restBase(kCoinRestKey) + QStringLiteral("/swap-ex/market/detail/batch_merged");
    QList<Json> out;
    const HtxReply r = co_await publicGet(url, {});
    if (!r.ok()) {
        qDebug().noquote() << "HTX fetch futures tickers error(" + QString::fromLatin1(linear ? "USDT" : "COIN")
                                  + "): " + r.message();
        co_return out;
    }
    const auto* list = field(*r.body, "ticks");
    // The rows are looked for under "ticks" first and under "data" only when that is not an array.
    if (!list || !list->is_array())
        list = field(*r.body, "data");
    if (list && list->is_array())
        for (const bj::value& e : list->get_array())
            if (const auto* o = e.if_object())
                if (auto row = normalizeTicker(*o, true, linear))
                    out.append(*row);
    co_return out;
}

QCoro::Task<QList<Json>> HtxService::getMarketPrice()
{
    if (exchange_kit::currentMarketMode() == QLatin1String("Spot"))
        co_return co_await fetchSpotTickers();
    // The two requests run one after the other, USDT rows first. If one is refused, the list still
    // holds the rows of the other.
    QList<Json> out = co_await fetchFuturesTickers(true);
    out += co_await fetchFuturesTickers(false);
    co_return out;
}

QString HtxService::buildContractTag(const QString&)
{
    // The label is the same for every symbol, so the argument is unused.
    return lookUpText(QStringLiteral("perpetual_contract_label"));
}

std::optional<QString> HtxService::getContractTagText(const QString& symbol)
{
    // Always holds a value, despite the optional return type.
    return buildContractTag(symbol);
}

} // namespace morvi
