/*
 * Signs and sends HTX REST requests, builds and sends market-data subscriptions, and hands
 * account, order and polling work to a set of part objects that the service owns. The parts hold
 * references to one another and to the service, so they share one trade socket, one contract
 * metadata object and one user-data object. Signed and public requests all meet in send(), which
 * logs a failure and returns the reply for the caller to judge. Live topics are validated, wrapped
 * by topicMessage() and sent on a keyed socket, while REST market data goes from routeFor()
 * through publicGet() to the row mappers. Klines report a failure by throwing; depth and tickers
 * report it with a null or empty result.
 */
#include "common/services/htx/htx_service.h"

#include <algorithm>
#include <stdexcept>

#include <QDebug>
#include <QUrl>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/candle_rows.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/exchange_rest_call.h"
#include "common/services/http_service.h"
#include "common/services/htx/htx_account_queries.h"
#include "common/services/htx/htx_contract_meta.h"
#include "common/services/htx/htx_position_hints.h"
#include "common/services/htx/htx_swap_events.h"
#include "common/services/htx/htx_swap_followups.h"
#include "common/services/htx/htx_swap_trading.h"
#include "common/services/htx/htx_tpsl_poll.h"
#include "common/services/htx/htx_trade_socket.h"
#include "common/services/htx/htx_user_data.h"
#include "common/services/market_data/depth_book_model.h"
#include "common/services/web_socket_service.h"
#include "common/utils/general_utils.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

// Starts a task that nobody awaits. A QCoro task runs as soon as it is created and goes on after
// its Task object is dropped, so the wrapper's result can be discarded here. Without the catch, a
// std::exception from the task would vanish unseen, since no caller is left to receive it.
void htx::runDetached(QCoro::Task<void>&& task, const char* what)
{
    // The lambda captures nothing on purpose: its closure is a temporary that dies at the end of
    // this statement, whereas the parameters are kept in the coroutine frame. The name is kept as
    // a bare pointer and read only after the task has failed, perhaps much later, so pass a string
    // literal or something that lives as long.
    [](QCoro::Task<void> t, const char* name) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            qDebug().noquote() << QStringLiteral("[HTX] %1 failed: %2").arg(QLatin1String(name), QString::fromUtf8(e.what()));
        }
    }(std::move(task), what);
}

// A parsed body wins over the transport error, because it can carry the exchange's own reason.
// Without a body the error text is used, and an empty error falls back to the general failure
// text, so that branch does not hand the log a blank reason by itself.
QString HtxReply::message() const
{
    if (body)
        return resolveApiError(*body);
    return error.isEmpty() ? lookUpText(QStringLiteral("htx_api_request_failed")) : error;
}

// C++ initialises members in the order they are declared in the class, not in the order of this
// list, so the declarations must keep each part after those it dereferences. For example, m_tpsl
// takes *m_meta, m_events takes both of them, and m_user takes *m_events. The service passed as
// *this is still under construction at that point, so a part's constructor must not call back into
// members that come later.
HtxService::HtxService()
    : MarketSocketService({kMarketWsKey, kFuturesMarketWsKey, kKlineWsKey, kFuturesKlineWsKey}),
      m_meta(std::make_unique<HtxContractMeta>(*this)),
      m_hints(std::make_unique<HtxPositionHints>(*this)),
      m_tpsl(std::make_unique<HtxTpSlPoll>(*this, *m_meta)),
      m_trade(std::make_unique<HtxTradeSocket>()),
      m_events(std::make_unique<HtxSwapOrderPushes>(*m_meta, *m_tpsl)),
      m_user(std::make_unique<HtxUserData>(*this, *m_trade, *m_events, *m_hints, *m_meta)),
      m_queries(std::make_unique<HtxAccountQueries>(*this, *m_user, *m_meta, *m_hints, *m_tpsl)),
      m_swap(std::make_unique<HtxSwapTrading>(*this, *m_trade, *m_meta, *m_queries)),
      m_followups(std::make_unique<HtxSwapFollowups>(*this, *m_swap, *m_queries, *m_meta, *m_hints, *m_tpsl)),
      m_spot(std::make_unique<HtxSpotOrders>(*this, *m_trade, *m_user))
{
}
// Defaulted in this source file, where the part types are complete, because unique_ptr needs the
// full type to delete its object. The parts are destroyed in reverse order of declaration, so a
// part goes before the ones it refers to.
HtxService::~HtxService() = default;

HtxService& HtxService::to()
{
    return find<HtxService>();
}

// Ends the running work and drops cached data, but keeps the part objects themselves: they live
// until the destructor, so the references they hold to one another stay valid after a close.
void HtxService::onClose()
{
    m_user->close();
    m_spot->clearSpotMetaCache();
    m_tpsl->stop();
    m_queries->clearCache();
}

QString HtxService::restBase(const char* key)
{
    return exchange_kit::restBaseOf(key, kPlatform);
}

// The single exit for REST calls of this class. It does not turn a failed reply into an exception:
// callers must test ok() before they read the body. Arguments are taken by value because a
// coroutine outlives the caller's full expression once it suspends, and references could dangle.
QCoro::Task<HtxReply> HtxService::send(bool post, QString url, QByteArray body, QStringList secrets, QString label)
{
    ExchangeRestAnswer answer = co_await callExchangeRest(post, std::move(url), std::move(body), {}, secrets,
                                                          lookUpText(QStringLiteral("htx_api_request_failed")));
    HtxReply out;
    // Only the base part of the reply is filled from the shared REST answer; the cast selects the
    // base class assignment, since the answer is not itself an HtxReply.
    static_cast<ExchangeRestAnswer&>(out) = std::move(answer);
    // The label holds the method and path, not the full URL, because a signed URL carries the key
    // and signature in its query. The error text may still echo them, so it is scrubbed with the
    // same list of secrets before it is written.
    if (!out.ok())
        qDebug().noquote() << "[HTX][rest] " + label + " status=" + QString::number(out.status)
                                  + " error=" + scrub(out.message(), secrets);
    co_return out;
}

namespace {

// The question mark is added only when there is a query. A base "B", path "/p" and query "a=1"
// give "B/p?a=1", and an empty query gives "B/p". publicGet() passes an empty path because its URL
// is already complete.
QString withQuery(const QString& base, const QString& path, const QByteArray& query)
{
    return base + path + (query.isEmpty() ? QString() : u'?' + QString::fromLatin1(query));
}

} // namespace

// The signature covers the method, host, path, timestamp and parameters, so the URL has to be
// built from the same base and path that were signed; changing either one afterwards would make
// the signature fail. The timestamp is taken per call, so a signed query is not meant to be kept
// and reused.
QCoro::Task<HtxReply> HtxService::signedGet(QString apiKey, QString apiSecret, Params params, QString path)
{
    // Pasted keys often bring spaces or a line break. They would become part of the signed text or
    // of the signing key and give a different signature, so both are trimmed before any use.
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    const QString base = restBase();
    QString signature;
    const QByteArray query = signedQuery(apiKey, formatTimestampUtc(Clock::instance().epochMs()), params, "GET",
                                         hostOf(base), path, apiSecret.toUtf8(), &signature);
    // Must come after signedQuery(), which fills the signature through its last argument. Listed
    // earlier, the signature would still be empty and could not be scrubbed from the log.
    const QStringList secrets{apiKey, apiSecret, signature};
    const QString url = withQuery(base, path, query);
    const QString label = QStringLiteral("GET ") + path;
    co_return co_await send(false, url, QByteArray(), secrets, label);
}

// Unlike signedGet(), the caller chooses the base URL, and the request data travels in the body.
// The signed query is built from empty parameters, so the body is not covered by the signature.
QCoro::Task<HtxReply> HtxService::signedPost(QString apiKey, QString apiSecret, QString baseUrl, Json body,
                                             QString path)
{
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    // The path is appended directly, so a base ending in "/" would give "//" in the URL while the
    // signature was made for the path with a single slash. The loop removes any number of trailing
    // slashes.
    while (baseUrl.endsWith(u'/'))
        baseUrl.chop(1);
    QString signature;
    const QByteArray query = signedQuery(apiKey, formatTimestampUtc(Clock::instance().epochMs()), Params(), "POST",
                                         hostOf(baseUrl), path, apiSecret.toUtf8(), &signature);
    // A null body is sent as an empty JSON object, so the request always has valid JSON content
    // instead of the word null.
    const QByteArray bodyText = body.is_null() ? QByteArray("{}") : writeJsonBytes(body);
    const QStringList secrets{apiKey, apiSecret, signature};
    const QString url = withQuery(baseUrl, path, query);
    const QString label = QStringLiteral("POST ") + path;
    co_return co_await send(true, url, bodyText, secrets, label);
}

// Needs no key, so there is nothing to scrub and the list of secrets is empty. The label keeps
// only the path of the URL, which leaves the query out of the failure log.
QCoro::Task<HtxReply> HtxService::publicGet(QString url, Params params)
{
    const QString full = withQuery(url, QString(), canonicalQuery(params));
    const QString label = QStringLiteral("GET ") + QUrl(url).path();
    co_return co_await send(false, full, QByteArray(), QStringList(), label);
}

// The parts ---------------------------------------------------------------------------------------

QCoro::Task<Json> HtxService::verifyApiKey(QString apiKey, QString apiSecret, QString apiPassphrase)
{
    // This method and the ones below that pass straight to a part are plain functions, not
    // coroutines. They return the part's own task, so awaiting it adds no second coroutine frame,
    // and an exception reaches the caller from the part directly.
    return m_user->verifyApiKey(std::move(apiKey), std::move(apiSecret), std::move(apiPassphrase));
}

// The order of arguments differs from verifyApiKey(): here the passphrase comes before the secret.
// All three are QString, so the compiler does not notice a swap.
QCoro::Task<Json> HtxService::verifyApiPermissions(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    return m_user->verifyApiPermissions(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret));
}

QCoro::Task<QList<Json>> HtxService::fetchUserBalanceList(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                          bool isFutures)
{
    return m_user->fetchUserBalanceList(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret), isFutures);
}

std::optional<QList<Json>> HtxService::parseUserBalanceList(const QByteArray& frame, bool isText)
{
    return m_user->parseUserBalanceList(frame, isText);
}

QCoro::Task<void> HtxService::requestUserBalance(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                 bool isFutures, QString wsKey)
{
    return m_user->requestUserBalance(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret), isFutures,
                                      std::move(wsKey));
}

QCoro::Task<std::optional<QString>> HtxService::fetchSpotAccountId(QString apiKey, QString apiSecret)
{
    return m_user->fetchSpotOrderAccountId(std::move(apiKey), std::move(apiSecret));
}

QCoro::Task<std::optional<QString>> HtxService::fetchUid(QString apiKey, QString apiSecret)
{
    return m_user->fetchUid(std::move(apiKey), std::move(apiSecret));
}

QCoro::Task<std::optional<QString>> HtxService::createUserListenKey(QString apiKey, bool isFutures)
{
    return m_user->createUserListenKey(std::move(apiKey), isFutures);
}

QCoro::Task<void> HtxService::keepAliveUserListenKey(QString apiKey, bool isFutures, QString listenKey)
{
    return m_user->keepAliveUserListenKey(std::move(apiKey), isFutures, std::move(listenKey));
}

QString HtxService::buildUserWsUrl(bool isFutures, const QString& listenKey)
{
    return m_user->buildUserWsUrl(isFutures, listenKey);
}

QString HtxService::buildUserWsKey(const QString& accountKey, bool isFutures)
{
    return m_user->buildUserWsKey(accountKey, isFutures);
}

QString HtxService::resolveUserWsUrl()
{
    return HtxUserData::resolveUserWsUrl();
}

QString HtxService::resolveFuturesUserWsUrl()
{
    return HtxUserData::resolveFuturesUserWsUrl();
}

QCoro::Task<void> HtxService::initUserWs(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                         QString wsKey)
{
    return m_user->initUserWs(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret), isFutures,
                              std::move(wsKey));
}

QCoro::Task<bool> HtxService::ensureSpotUserWsAuthed(QString apiKey, QString apiSecret, QString wsKey)
{
    return m_user->ensureSpotUserWsAuthed(std::move(apiKey), std::move(apiSecret), std::move(wsKey));
}

QCoro::Task<bool> HtxService::loginHandle(Json account)
{
    return m_user->loginHandle(std::move(account));
}

void HtxService::handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures)
{
    m_user->handleUserWsEvent(accountKey, frame, isText, isFutures);
}

QCoro::Task<void> HtxService::syncSpotOrderSubscriptions(QStringList symbols, QString wsKey)
{
    return m_user->syncSpotOrderSubscriptions(std::move(symbols), std::move(wsKey));
}

QCoro::Task<void> HtxService::syncSpotTradeClearingSubscriptions(QStringList symbols, QString wsKey)
{
    return m_user->syncSpotTradeClearingSubscriptions(std::move(symbols), std::move(wsKey));
}

void HtxService::clearSpotOrderSubscriptions(const QString& wsKey)
{
    m_user->clearSpotOrderSubscriptions(wsKey);
}

void HtxService::clearSpotTradeClearingSubscriptions(const QString& wsKey)
{
    m_user->clearSpotTradeClearingSubscriptions(wsKey);
}

bool HtxService::isSpotUserWsAuthed(const QString& wsKey) const
{
    return m_user->isSpotUserWsAuthed(wsKey);
}

QCoro::Task<QList<Json>> HtxService::fetchSpotOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    return m_queries->fetchSpotOpenOrders(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret));
}

QCoro::Task<QList<Json>> HtxService::fetchSpotOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    return m_queries->fetchSpotOrderHistory(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret));
}

QCoro::Task<QList<Json>> HtxService::fetchSpotTradeHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    return m_queries->fetchSpotTradeHistory(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret));
}

QCoro::Task<QList<Json>> HtxService::fetchFuturesOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    return m_queries->fetchFuturesOpenOrders(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret));
}

QCoro::Task<QList<Json>> HtxService::fetchFuturesOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    return m_queries->fetchFuturesOrderHistory(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret));
}

QCoro::Task<QList<Json>> HtxService::fetchFuturesPositions(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    return m_queries->fetchFuturesPositions(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret));
}

QCoro::Task<QHash<QString, double>> HtxService::crossLeverageByContract(QString apiKey, QString apiSecret,
                                                                        QStringList codes)
{
    return m_queries->crossLeverageByContract(std::move(apiKey), std::move(apiSecret), std::move(codes));
}

QCoro::Task<QList<Json>> HtxService::fetchFuturesPositionHistory(QString apiKey, QString apiPassphrase,
                                                                 QString apiSecret)
{
    return m_queries->fetchFuturesPositionHistory(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret));
}

// Returns no task, so the caller cannot wait for the follow-ups or catch a later failure of
// theirs. The arguments are taken by value and moved on, which leaves nothing tied to the caller's
// objects.
void HtxService::startFuturesSubmitFollowups(OrderAccount account, OrderRequest request, OrderResult result)
{
    m_followups->startFuturesSubmitFollowups(std::move(account), std::move(request), std::move(result));
}

QString HtxService::buildOrderWsKey(const OrderAccount& account, bool futures)
{
    return HtxTradeSocket::buildOrderWsKey(account, futures);
}

QString HtxService::resolveFuturesOrderWsUrl()
{
    return HtxTradeSocket::resolveFuturesOrderWsUrl();
}

// Works on the same socket object that m_user, m_swap and m_spot received in the constructor, so
// orders sent by those parts go through the object that was warmed up here.
QCoro::Task<std::optional<QString>> HtxService::warmupFuturesOrderWs(OrderAccount account)
{
    return m_trade->warmupFuturesOrderWs(std::move(account));
}

QCoro::Task<void> HtxService::preloadFuturesOrderContext(OrderAccount account, QString symbol)
{
    return m_swap->preloadFuturesOrderContext(std::move(account), std::move(symbol));
}

QCoro::Task<std::optional<htx::ContractMeta>> HtxService::resolveContractMeta(QString contractCode, bool usdt)
{
    return m_meta->resolveContractMeta(std::move(contractCode), usdt);
}

QCoro::Task<OrderResult> HtxService::submitFuturesOrder(OrderAccount account, OrderRequest request)
{
    return m_swap->submitFuturesOrder(std::move(account), std::move(request));
}

QCoro::Task<OrderLookupResult> HtxService::lookupFuturesOrderByClientId(OrderAccount account, QString symbol,
                                                                        QString clientOrderId)
{
    return m_swap->lookupFuturesOrderByClientId(std::move(account), std::move(symbol), std::move(clientOrderId));
}

QCoro::Task<OrderLookupResult> HtxService::lookupFuturesConditionalOrder(OrderAccount account, OrderRequest request)
{
    return m_swap->lookupFuturesConditionalOrder(std::move(account), std::move(request));
}

QCoro::Task<OrderLookupResult> HtxService::lookupSpotConditionalByClientId(OrderAccount account,
                                                                           QString clientOrderId, QString symbol)
{
    return m_spot->lookupSpotConditionalByClientId(std::move(account), std::move(clientOrderId), std::move(symbol));
}

// The symbol comes before the client order id here, while lookupSpotConditionalByClientId() takes
// them the other way round. Both are QString, so a swapped call compiles.
QCoro::Task<OrderLookupResult> HtxService::lookupSpotAlgoListed(OrderAccount account, QString symbol,
                                                                QString clientOrderId)
{
    return m_spot->lookupSpotAlgoListed(std::move(account), std::move(symbol), std::move(clientOrderId));
}

QString HtxService::resolveSpotOrderWsUrl()
{
    return HtxTradeSocket::resolveSpotOrderWsUrl();
}

QCoro::Task<std::optional<QString>> HtxService::warmupSpotOrderWs(OrderAccount account)
{
    return m_trade->warmupSpotOrderWs(std::move(account));
}

QCoro::Task<OrderResult> HtxService::submitSpotOrder(OrderAccount account, OrderRequest request)
{
    return m_spot->submitSpotOrder(std::move(account), std::move(request));
}

QCoro::Task<OrderLookupResult> HtxService::lookupSpotOrderByClientId(OrderAccount account, QString clientOrderId)
{
    return m_spot->lookupSpotOrderByClientId(std::move(account), std::move(clientOrderId));
}

QCoro::Task<JsonObject> HtxService::cancelSpotOrder(OrderAccount account, JsonObject row)
{
    return m_spot->cancelSpotOrder(std::move(account), std::move(row));
}

std::optional<htx::SpotSymbolMeta> HtxService::resolveSpotMeta(const QString& symbol)
{
    return m_spot->resolveSpotMeta(symbol);
}

QString HtxService::resolveSpotTriggerOperator(const OrderRequest& request, double trigger) const
{
    return m_spot->resolveSpotTriggerOperator(request, trigger);
}

void HtxService::startSpotSubmitFollowups(const OrderAccount& account, const OrderRequest& request,
                                          const QString& orderId, const QString& clientId, double price,
                                          double trigger)
{
    m_spot->startSpotSubmitFollowups(account, request, orderId, clientId, price, trigger);
}

QCoro::Task<JsonObject> HtxService::cancelFuturesOrder(OrderAccount account, JsonObject row)
{
    return m_swap->cancelFuturesOrder(std::move(account), std::move(row));
}

void HtxService::syncTpSlPollingByHasPosition(const QString& accountKey, bool hasPosition)
{
    m_tpsl->syncTpSlPollingByHasPosition(accountKey, hasPosition);
}

bool HtxService::isTpSlPolling(const QString& accountKey) const
{
    return m_tpsl->isTpSlPolling(accountKey);
}

bool HtxService::isTpSlPollTickRunning(const QString& accountKey) const
{
    return m_tpsl->isTpSlPollTickRunning(accountKey);
}

QCoro::Task<void> HtxService::runTpSlPollTick(QString accountKey)
{
    return m_tpsl->runTpSlPollTick(std::move(accountKey));
}

// Market data --------------------------------------------------------------------------------------

namespace {

using exchange_kit::jsonText;

// Subscribing and unsubscribing differ only in the key that holds the topic. For instance, topic
// "market.btcusdt.detail" with id "htx_market_0" gives {"sub": "market.btcusdt.detail", "id":
// "htx_market_0"}, and the same with "unsub" to end it.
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
    // The market mode is read at the moment of the call, not stored with the subscription. An
    // unsubscribe message therefore matches its subscribe message only if it is built while the
    // same mode is current.
    const QString s = resolveWsSymbol(symbol, exchange_kit::currentMarketMode() == QLatin1String("Futures"));
    if (!isValidTopicSymbol(s))
        return {};
    return QStringLiteral("market.") + s + u'.' + suffix;
}

// An interval without a period and a symbol unfit for a topic end the same way: an empty topic and
// then an empty object, which sendKlinePayload() drops. With period "1min" and a resolved symbol
// "btcusdt" the topic is "market.btcusdt.kline.1min".
Json klineMessage(bool subscribe, const QString& interval, const QString& id, const QString& symbol)
{
    const auto period = resolvePeriod(interval);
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
    // The callback only starts the subscription and returns, because sendTopics() pauses between
    // bursts and would otherwise hold up whoever awaits the connected callback. Both the callback
    // and the detached task use this service through its pointer, so the service has to outlive
    // them.
    if (futures)
        return [this]() -> QCoro::Task<void> {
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
    // An empty object is what the topic builders return when they refuse a symbol or interval.
    // Stopping here keeps such a message off the socket.
    if (!o || o->empty())
        co_return;
    // A payload is either one message or a wrapper with a list under "subs" or "unsubs". HTX takes
    // one topic per message, so a list is unpacked and its entries are sent one after another in
    // order; entries that are empty or not objects are skipped.
    for (const char* listKey : {"subs", "unsubs"}) {
        if (const auto* list = field(*o, listKey); list && list->is_array() && !list->get_array().empty()) {
            const bj::array items = list->get_array();
            for (const bj::value& item : items)
                if (const auto* msg = item.if_object(); msg && !msg->empty())
                    co_await sendOn(key, Json(*msg));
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

// The market comes from the mode argument here, not from the current market mode that liveTopic()
// reads, so depth can be subscribed or ended for a market that is not on screen. It shares the
// kline socket of that market. The id uses the symbol as given, in upper case: "btcusdt" becomes
// "depth_sub_BTCUSDT".
QCoro::Task<void> HtxService::sendDepth(bool subscribe, QString, QString symbol, QString mode)
{
    const bool swap = mode == QLatin1String("Futures");
    const QString s = resolveWsSymbol(symbol, swap);
    if (!isValidTopicSymbol(s))
        co_return;
    const QString id = (subscribe ? QStringLiteral("depth_sub_") : QStringLiteral("depth_unsub_")) + symbol.toUpper();
    // The same "step0" level is requested by getDepth(), so the pushed book and the one loaded
    // over REST have matching price steps.
    const Json msg = topicMessage(subscribe, QStringLiteral("market.") + s + QStringLiteral(".depth.step0"), id);
    if (swap)
        co_await sendFuturesKline(msg);
    else
        co_await sendKline(msg);
}

// Sends subscribe messages one at a time with a pause after each group of kTopicBurst, so a long
// symbol list does not hit the socket all at once. The test for i > 0 avoids a pause before the
// first topic; if the burst were 3, the pauses would fall before topics 3 and 6. The index also
// makes each id distinct within the call.
QCoro::Task<void> HtxService::sendTopics(QString wsKey, QString idPrefix, QStringList topics)
{
    for (qsizetype i = 0; i < topics.size(); ++i) {
        if (i > 0 && i % kTopicBurst == 0)
            co_await sleepFor(kTopicBurstGapMs);
        co_await sendOn(wsKey, topicMessage(true, topics[i], idPrefix + u'_' + QString::number(i)));
    }
}

QCoro::Task<void> HtxService::subscribeSpotDetails()
{
    QStringList topics;
    // Without a config service, or with an empty catalogue, the topic list stays empty and nothing
    // is sent.
    if (auto* config = tryFind<ConfigService>()) {
        QStringList seen;
        for (const Json& row : config->spotSymbolCatalog().items()) {
            // The symbol is brought to its final form before the duplicate check, so "BTCUSDT" and
            // " btcusdt" count as one and are subscribed once. Spot topics use lower case;
            // contract topics below use upper case.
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
            // The codes below are resolved as linear contracts and go to a single socket, so
            // coin-margined rows are left out before that step. A row whose mode is missing is
            // kept and treated as linear.
            if (JsonRead::str(row, "mode").trimmed().toUpper() == QLatin1String("COIN"))
                continue;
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

struct MarketRoute
{
    QString url;
    Params params;
};

// Base and path of a market request, with its symbol parameter.
MarketRoute routeFor(const char* spotPath, const char* linearPath, const char* inversePath, const QString& symbol,
                     const QString& contractType, const QString& mode)
{
    // Only the exact mode "Spot" takes the spot route; any other value is a contract request,
    // split into linear and inverse by the contract type and symbol. The host, path and form of
    // the contract code all follow that one choice, so they cannot disagree.
    MarketRoute r;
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
    // There are three outcomes to tell apart. A bad interval or symbol throws
    // std::invalid_argument before any request is made, a failed reply throws std::runtime_error,
    // and a good reply without a "data" array gives an empty list. As this is a coroutine, the
    // exceptions surface when the task is awaited.
    const auto period = resolvePeriod(interval);
    // An interval HTX does not have is refused, never fetched as another one.
    if (!period)
        throw std::invalid_argument(("HTX klines: unknown interval " + interval).toStdString());
    MarketRoute route = routeFor("/market/history/kline", "/linear-swap-ex/market/history/kline",
                                 "/swap-ex/market/history/kline", symbol, contractType, mode);
    // At this point the symbol is the only parameter, which is why first() finds it under either
    // name, "symbol" or "contract_code". The check has to stay ahead of the lines that add more
    // parameters.
    if (!isValidTopicSymbol(route.params.first()))
        throw std::invalid_argument(("HTX klines: unknown symbol " + symbol).toStdString());
    route.params[QStringLiteral("period")] = *period;
    // Zero or a negative limit means the default: 0 asks for 200 candles, while 500 is passed on
    // as 500.
    route.params[QStringLiteral("size")] = QString::number(limit > 0 ? limit : 200);
    exchange_kit::addKlineRange(route.params, range, "from", "to", 1000);
    const HtxReply r = co_await publicGet(route.url, route.params);
    if (!r.ok()) {
        qDebug().noquote() << "HTX fetch kline error: " + r.message();
        // A failure is never an empty chart: the caller retries.
        throw std::runtime_error(("HTX klines: " + r.message()).toStdString());
    }
    const auto* data = field(*r.body, "data");
    if (!data || !data->is_array())
        co_return QList<qix::KLineEntity>();
    co_return exchange_kit::candlesOf(data->get_array(), [](const bj::value& row) {
        const auto* o = row.if_object();
        return o ? mapKlineRow(*o) : std::nullopt;
    });
}

// Every failure here ends in a null pointer: a refused symbol, a failed reply, a reply without a
// "tick" object, or an exception, which is logged and not passed on. Callers must test the result
// before use.
QCoro::Task<std::shared_ptr<DepthBookModel>> HtxService::getDepth(QString contractType, QString symbol, QString mode)
{
    try {
        MarketRoute route =
            routeFor("/market/depth", "/linear-swap-ex/market/depth", "/swap-ex/market/depth", symbol, contractType, mode);
        if (!isValidTopicSymbol(route.params.first()))
            co_return std::shared_ptr<DepthBookModel>();
        route.params[QStringLiteral("type")] = QStringLiteral("step0");
        const HtxReply r = co_await publicGet(route.url, route.params);
        const auto* tick = r.ok() ? field(*r.body, "tick") : nullptr;
        if (!tick || !tick->is_object())
            co_return std::shared_ptr<DepthBookModel>();
        const bj::object& t = tick->get_object();
        // The time inside the tick is preferred as the one closest to the book itself; if it is
        // missing or null, the time of the whole reply takes its place. Both pointers refer into
        // the reply, which stays alive in this coroutine until the book is built.
        const auto* ts = field(t, "ts");
        if (!ts || ts->is_null())
            ts = field(*r.body, "ts");
        co_return exchange_kit::depthBookOf(symbol, field(t, "bids"), field(t, "asks"), "ts", ts, "HTX");
    } catch (const std::exception& e) {
        qDebug().noquote() << "HTX depth error: " + QString::fromUtf8(e.what());
    }
    co_return std::shared_ptr<DepthBookModel>();
}

// Loads all spot tickers in one request. A failed request gives an empty list, which the caller
// cannot tell from a reply without usable rows; rows that normalizeTicker() rejects are left out.
QCoro::Task<QList<Json>> HtxService::fetchSpotTickers()
{
    const QString url = restBase(kSpotRestKey) + QStringLiteral("/market/tickers");
    QList<Json> out;
    const HtxReply r = co_await publicGet(url, {});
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
    // The rows are looked for under "ticks" first and under "data" if that is missing or not an
    // array. If neither is an array, the result is an empty list.
    const auto* list = field(*r.body, "ticks");
    if (!list || !list->is_array())
        list = field(*r.body, "data");
    if (list && list->is_array())
        for (const bj::value& e : list->get_array())
            if (const auto* o = e.if_object())
                if (auto row = normalizeTicker(*o, true, linear))
                    out.append(*row);
    co_return out;
}

// In any mode but "Spot" the two contract markets are loaded one after the other, linear rows
// first. Since a failed request gives an empty list, the rows of one market are still returned
// when the other fails.
QCoro::Task<QList<Json>> HtxService::getMarketPrice()
{
    if (exchange_kit::currentMarketMode() == QLatin1String("Spot"))
        co_return co_await fetchSpotTickers();
    QList<Json> out = co_await fetchFuturesTickers(true);
    out += co_await fetchFuturesTickers(false);
    co_return out;
}

QString HtxService::buildContractTag(const QString& symbol)
{
    // Dated delivery contracts carry "_".
    return lookUpText(GeneralUtils::resolveIsPerpetual(symbol) ? QStringLiteral("perpetual") : QStringLiteral("delivery_label"));
}

// The optional result always holds a value here, because buildContractTag() picks one of two texts
// for any symbol.
std::optional<QString> HtxService::getContractTagText(const QString& symbol)
{
    return buildContractTag(symbol);
}

} // namespace morvi
