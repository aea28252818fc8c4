// HTX swap orders: submission, look-up by client id, cancellation.
#include "common/services/htx/htx_swap_trading.h"

#include <limits>
#include <stdexcept>

#include <QCryptographicHash>
#include <QDebug>
#include <QUrl>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/htx/htx_account_queries.h"
#include "common/services/htx/htx_contract_meta.h"
#include "common/services/htx/htx_service.h"
#include "common/services/htx/htx_spot_trade.h"
#include "common/services/htx/htx_trade_socket.h"
#include "common/services/order_config_service.h"
#include "common/services/order_service.h"
#include "common/services/web_socket_service.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

namespace {

using exchange_kit::jsonText;

QString htxName()
{
    return QString::fromLatin1(kPlatform);
}

OrderResult refused(const QString& text, const QString& requestId)
{
    return OrderResult::fail(text, htxName(), requestId).withDelivery(OrderDelivery::notSent);
}

QString newRequestId()
{
    const qint64 us = Clock::instance().epochUs();
    const qint64 ms = us >= 0 ? us / 1000 : (us - 999) / 1000;
    qint64 rest = us % 1'000'000;
    if (rest < 0)
        rest += 1'000'000;
    return QStringLiteral("htx-") + QString::number(ms) + u'-' + QString::number(rest);
}

int defaultLeverage()
{
    if (auto* orders = tryFind<OrderConfigService>())
        return int(orders->lever().value());
    return 10;
}

Json withVolume(const bj::value& reply, const VolumeCheck& volume, const ContractMeta& meta)
{
    bj::object out = reply.is_object() ? reply.get_object() : bj::object{{"raw", reply}};
    out["htxSubmittedVolume"] = volume.volume;
    out["htxRawVolume"] = volume.rawVolume;
    if (volume.promotedToMinVolume)
        out["htxPromotedToMinVolume"] = true;
    if (meta.contractSize > 0) {
        out["normalizedQuantity"] = double(volume.volume) * meta.contractSize;
        out["normalizedQuantityUnit"] = "base";
    }
    return Json(std::move(out));
}

JsonObject cancelMap(bool success, const QString& message)
{
    JsonObject m;
    m["success"] = success;
    m["message"] = jsonText(message);
    return m;
}

// What a cancel reply says of one order: cancelled, gone (1061/1071), refused, or nothing.
// none: the answer names neither a cancelled order nor a refusal.
enum class CancelReading { cancelled, gone, refused, none };

CancelReading readCancel(const bj::value& reply, const QString& orderId, int* code, QString* message)
{
    *code = 0;
    const auto* o = reply.if_object();
    if (!o) {
        *message = lookUpText(QStringLiteral("htx_cancel_failed"));
        return CancelReading::refused;
    }
    // Only an accepted reply names cancelled orders; a refusal may carry the order's id too.
    const bool accepted = isOkResponse(*o) || isOrderWsSuccess(reply);
    const QStringList successes = accepted ? cancelSuccessIds(*o) : QStringList();
    if (successes.contains(orderId))
        return CancelReading::cancelled;
    if (const auto error = firstCancelError(*o); error && (accepted || error->code == 1061 || error->code == 1071)) {
        *code = int(error->code);
        *message = error->message;
        if (*code == 1061 || *code == 1071)
            return CancelReading::gone;
        return CancelReading::refused;
    }
    for (const char* k : {"err_code", "err-code"})
        if (const qint64 c = toInt(field(*o, k)); c == 1061 || c == 1071) {
            *code = int(c);
            return CancelReading::gone;
        }
    // Accepted without naming any order: the order's own state decides.
    if (accepted && successes.isEmpty())
        return CancelReading::gone;
    if (!accepted && !answerNamesRefusal(reply))
        return CancelReading::none;
    *message = accepted ? lookUpText(QStringLiteral("htx_cancel_response_miss_target_order")) : orderWsMessage(reply);
    return CancelReading::refused;
}

} // namespace

QCoro::Task<void> HtxSwapTrading::preloadFuturesOrderContext(OrderAccount account, QString symbol)
{
    co_await m_trade.warmupFuturesOrderWs(account);
    symbol = symbol.trimmed().toUpper();
    const bool usdt = isUsdtSymbol(symbol);
    const QString code = resolveContractCode(symbol, usdt);
    if (code.isEmpty())
        co_return;
    try {
        co_await m_meta.resolveContractMeta(code, usdt);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[HTX][preload][futures-order-context] " + QString::fromUtf8(e.what());
    }
}

// Submission ------------------------------------------------------------------------------------

QCoro::Task<OrderResult> HtxSwapTrading::submitFuturesOrder(OrderAccount account, OrderRequest request)
{
    const QString requestId = newRequestId();
    const QString apiKey = account.apiKey.trimmed();
    const QString apiSecret = account.apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        co_return refused(lookUpText(QStringLiteral("htx_api_key_secret_required")), requestId);
    const bool usdt = isUsdtSymbol(request.symbol) || !request.symbol.toUpper().endsWith(QLatin1String("USD"));
    const QString code = resolveContractCode(request.symbol, usdt);
    if (code.isEmpty() || !isValidTopicSymbol(code))
        co_return refused(lookUpText(QStringLiteral("htx_contract_code_resolve_failed")), requestId);
    std::optional<ContractMeta> meta;
    try {
        meta = co_await m_meta.resolveContractMeta(code, usdt);
    } catch (const std::exception&) {
    }
    const VolumeCheck volume = checkOrderVolume(meta, request);
    if (!volume.valid)
        co_return refused(volume.message, requestId);
    if (volume.adjusted)
        qDebug().noquote() << "HTX 合约张数已按整数张数校验：raw=" + QString::number(volume.rawVolume, 'g', 12)
                                  + " -> volume=" + QString::number(volume.volume);
    const bool trigger = request.type == OrderTypeKind::marketStopLoss || request.type == OrderTypeKind::limitStopLoss;
    const bool tpsl = trigger && isTpSlOrderRequest(request);
    std::optional<QString> triggerType;
    std::optional<QString> leg;
    if (trigger) {
        if (!(normalizePrice(meta, request.triggerPrice.value_or(0)) > 0))
            co_return refused(lookUpText(QStringLiteral("tp_sl_order_missing_valid_trigger_price")), requestId);
        if (request.type == OrderTypeKind::limitStopLoss && !(normalizePrice(meta, request.price.value_or(0)) > 0))
            co_return refused(lookUpText(QStringLiteral("limit_tp_sl_order_missing_valid_price")), requestId);
        if (tpsl)
            leg = resolveTpSlOrderSide(request);
        else
            triggerType = resolveTriggerType(request);
        if (!triggerType && !leg)
            co_return refused(lookUpText(QStringLiteral("htx_futures_trigger_missing_valid_trigger_direction")), requestId);
    } else if (request.type == OrderTypeKind::limit && !(normalizePrice(meta, request.price.value_or(0)) > 0)) {
        co_return refused(lookUpText(QStringLiteral("limit_order_missing_valid_price")), requestId);
    }
    // One client id for the whole order: the socket, REST and the look-up all carry it.
    const QString clientId = normalizeClientOrderId(request.clientOrderId.value_or(QString()));
    const int leverage = resolveLeverage(request, defaultLeverage());
    const JsonObject fields = tpsl    ? tpSlOrderFields(request, code, *meta, volume.volume, *leg)
                              : trigger ? triggerOrderFields(request, code, *meta, volume.volume, leverage, *triggerType)
                                        : normalOrderFields(request, code, *meta, volume.volume, clientId, leverage);

    if (trigger) {
        const QString shape = conditionalShapeKey(code, resolveDirection(request.side), volume.volume,
                                                  normalizePrice(meta, request.triggerPrice.value_or(0)),
                                                  leg.value_or(QString()), tpsl);
        QList<qint64>& starts = m_conditionalWriteStarts[shape];
        starts.append(Clock::instance().epochMs());
        while (starts.size() > 20)
            starts.removeFirst();
    }
    // An order on an isolated-margin position (its TP/SL, a trigger or a close) goes to the isolated
    // REST paths; the trade socket is the cross account's.
    if (isIsolatedMarginRequest(account, request, code)) {
        qDebug().noquote() << "[HTX][submit][isolated] kind=" + QString::fromLatin1(tpsl ? "tpsl" : trigger ? "trigger" : "normal")
                                  + " symbol=" + code;
        co_return co_await submitFuturesByRest(account, trigger, fields, requestId, volume, tpsl, true);
    }
    const QString url = HtxTradeSocket::resolveFuturesOrderWsUrl();
    const QString key = HtxTradeSocket::buildOrderWsKey(account);
    bool socketReady = false;
    try {
        socketReady = !url.isEmpty() && co_await m_trade.ensureTradeWs(apiKey, apiSecret, key, url);
    } catch (const std::exception& e) {
        qDebug().noquote() << "HTX futures WS order error: " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
    }
    const QStringList ops = tpsl      ? QStringList{QStringLiteral("create_cross_tpsl_order"), QStringLiteral("create_tpsl_order")}
                            : trigger ? QStringList{QStringLiteral("create_cross_trigger_order"), QStringLiteral("create_trigger_order")}
                                      : QStringList{QStringLiteral("create_cross_order")};
    for (qsizetype i = 0; socketReady && i < ops.size(); ++i) {
        const QString cid = i == 0 ? requestId : requestId + u'_' + QString::number(i);
        bj::object message;
        message["op"] = jsonText(ops[i]);
        message["cid"] = jsonText(cid);
        message["data"] = fields;
        const HtxTradeSocket::TradeExchange ex = co_await m_trade.tradeRequest(key, Json(std::move(message)), cid, ops[i]);
        if (ex.delivery == OrderDelivery::answered) {
            if (isOrderWsSuccess(*ex.reply)) {
                const auto* o = ex.reply->if_object();
                const auto id = o ? extractOrderId(*o) : std::nullopt;
                co_return OrderResult::ok(htxName(), withVolume(*ex.reply, volume, *meta), id.value_or(clientId.isEmpty() ? requestId : clientId));
            }
            if (!answerNamesRefusal(*ex.reply)) {
                qDebug().noquote() << "HTX futures WS order answer without a verdict: clientOrderId=" + clientId;
                co_return OrderResult::fail(lookUpText(QStringLiteral("htx_ws_order_ack_timeout")), htxName(), requestId,
                                            Json(*ex.reply))
                    .withDelivery(OrderDelivery::unknown);
            }
            if (!isInvalidWsOp(*ex.reply))
                co_return OrderResult::fail(orderWsMessage(*ex.reply), htxName(), requestId, Json(*ex.reply));
            qDebug().noquote() << "[HTX][WS][order] op fallback: " + ops[i] + " -> "
                                      + (i + 1 < ops.size() ? ops[i + 1] : QStringLiteral("rest")) + " symbol=" + request.symbol;
            continue;
        }
        if (ex.delivery == OrderDelivery::unknown) {
            // Written without an answer: never sent again; the order service looks it up by client id.
            qDebug().noquote() << "HTX futures WS order timeout: clientOrderId=" + clientId;
            co_return OrderResult::fail(lookUpText(QStringLiteral("htx_ws_order_ack_timeout")), htxName(), requestId)
                .withDelivery(OrderDelivery::unknown);
        }
        qDebug().noquote() << "[HTX][WS][submit][fallback-rest] kind="
                                  + QString::fromLatin1(tpsl ? "tpsl" : trigger ? "trigger" : "normal")
                                  + " symbol=" + request.symbol + " message=" + ex.error;
        break;
    }
    co_return co_await submitFuturesByRest(account, trigger, fields, requestId, volume, tpsl);
}

std::optional<bool> HtxSwapTrading::namedMarginIsolated(const OrderRequest& request)
{
    for (const char* k : {"marginType", "marginMode", "tdMode", "margin_mode"}) {
        const QString t = text(field(request.extra, k)).trimmed().toUpper();
        if (t == QLatin1String("ISOLATED"))
            return true;
        if (t == QLatin1String("CROSS") || t == QLatin1String("CROSSED"))
            return false;
    }
    return std::nullopt;
}

bool HtxSwapTrading::isIsolatedMarginRequest(const OrderAccount& account, const OrderRequest& request,
                                         const QString& contractCode) const
{
    if (const auto named = namedMarginIsolated(request))
        return *named;
    // Said by nothing: an order closing a position goes where the position is held.
    const bool tpsl = (request.type == OrderTypeKind::marketStopLoss || request.type == OrderTypeKind::limitStopLoss)
        && isTpSlOrderRequest(request);
    auto* orders = tryFind<OrderService>();
    if (!orders || !(request.isReduceOnly() || tpsl) || account.accountKey.trimmed().isEmpty())
        return false;
    QString side = text(field(request.extra, "positionSide")).trimmed().toUpper();
    if (side != QLatin1String("LONG") && side != QLatin1String("SHORT"))
        side = request.side == OrderSide::sell ? QStringLiteral("LONG") : QStringLiteral("SHORT");
    bool isolated = false;
    for (const OrderRow& p : orders->futuresPositions().accountRows(account.accountKey.trimmed())) {
        if (text(p, "symbol").trimmed().toUpper() != contractCode.toUpper()
            || text(p, "positionSide").trimmed().toUpper() != side)
            continue;
        if (text(p, "marginType").trimmed().toUpper() != QLatin1String("ISOLATED"))
            return false;  // a cross position of that side is the one the order closes
        isolated = true;
    }
    return isolated;
}

QCoro::Task<OrderResult> HtxSwapTrading::submitFuturesByRest(OrderAccount account, bool trigger, JsonObject body,
                                                         QString requestId, VolumeCheck volume, bool tpsl, bool isolated)
{
    const bool usdt = text(body, "contract_code").endsWith(QLatin1String("-USDT"))
        || text(body, "contract_code").endsWith(QLatin1String("-USDC")) || !text(body, "contract_code").contains(u'-');
    const QString path = (usdt ? QStringLiteral("/linear-swap-api/v1") : QStringLiteral("/swap-api/v1"))
        + (tpsl      ? (isolated ? QStringLiteral("/swap_tpsl_order") : QStringLiteral("/swap_cross_tpsl_order"))
           : trigger ? (isolated ? QStringLiteral("/swap_trigger_order") : QStringLiteral("/swap_cross_trigger_order"))
                     : (isolated ? QStringLiteral("/swap_order") : QStringLiteral("/swap_cross_order")));
    const QString failedKey = trigger ? QStringLiteral("htx_trigger_order_request_failed_http") : QStringLiteral("htx_order_request_failed_http");
    const QString base = HtxService::restBase(usdt ? kSwapRestKey : kCoinRestKey);
    const QString clientId = text(body, "client_order_id");
    const auto meta = co_await m_meta.resolveContractMeta(text(body, "contract_code"), usdt);
    const HtxReply r = co_await m_service.signedPost(account.apiKey, account.apiSecret, base, Json(body), path);
    if (r.answered() && isOkResponse(*r.body))
        if (const auto id = extractOrderId(*r.body))
            co_return OrderResult::ok(htxName(), withVolume(*r.body, volume, meta.value_or(ContractMeta{})), *id);
    const bool refusal = r.body && r.status > 0 && r.status < 500 && namesRefusal(*r.body);
    // No answer, a server error, or a 200 naming neither an order nor a refusal: the order may be
    // live; never sent again.
    if (!refusal && (r.status == 0 || r.status >= 500 || r.status == 200)) {
        co_return OrderResult::fail(lookUpTextWithParams(failedKey, {{QStringLiteral("statusCode"), QString::number(r.status)}}),
                                    htxName(), requestId, r.body ? std::optional<Json>(Json(*r.body)) : std::nullopt)
            .withDelivery(OrderDelivery::unknown);
    }
    co_return OrderResult::fail(r.body ? resolveApiError(*r.body)
                                       : lookUpTextWithParams(failedKey, {{QStringLiteral("statusCode"), QString::number(r.status)}}),
                                htxName(), requestId, r.body ? std::optional<Json>(Json(*r.body)) : std::nullopt);
}

QCoro::Task<OrderLookupResult> HtxSwapTrading::lookupFuturesOrderByClientId(OrderAccount account, QString symbol,
                                                                        QString clientOrderId)
{
    OrderLookupResult out;
    out.state = OrderLookupResult::State::failed;
    const bool usdt = isUsdtSymbol(symbol) || !symbol.toUpper().endsWith(QLatin1String("USD"));
    const QString code = resolveContractCode(symbol, usdt);
    const QString clientId = normalizeClientOrderId(clientOrderId);
    if (code.isEmpty() || clientId.isEmpty()) {
        out.message = lookUpText(QStringLiteral("missing_order_identifier"));
        co_return out;
    }
    // The cross account's orders, then the isolated-margin ones: not found only when both lists say so.
    bool bothAnswered = true;
    for (const bool isolated : {false, true}) {
        OrderLookupResult one = co_await readSwapOrderByClientId(account, code, usdt, clientId, isolated);
        if (one.state == OrderLookupResult::State::found) {
            one.order["clientOrderId"] = jsonText(clientOrderId.trimmed());
            co_return one;
        }
        if (one.state != OrderLookupResult::State::notFound) {
            bothAnswered = false;
            out.message = one.message;
        }
    }
    if (bothAnswered)
        out.state = OrderLookupResult::State::notFound;
    co_return out;
}

QCoro::Task<OrderLookupResult> HtxSwapTrading::readSwapOrderByClientId(OrderAccount account, QString contractCode, bool usdt,
                                                                   QString clientId, bool isolated)
{
    OrderLookupResult out;
    out.state = OrderLookupResult::State::failed;
    bj::object body;
    body["contract_code"] = jsonText(contractCode);
    body["client_order_id"] = clientId.toLongLong();
    // The path chosen before the await: a conditional of strings inside an awaited call is destroyed twice by GCC.
    const QString infoPath = (usdt ? QStringLiteral("/linear-swap-api/v1") : QStringLiteral("/swap-api/v1"))
        + (isolated ? QStringLiteral("/swap_order_info") : QStringLiteral("/swap_cross_order_info"));
    const HtxReply r = co_await m_service.signedPost(account.apiKey, account.apiSecret, HtxService::restBase(usdt ? kSwapRestKey : kCoinRestKey),
                                           Json(std::move(body)), infoPath);
    if (!r.answered()) {
        out.message = r.message();
        co_return out;
    }
    if (!isOkResponse(*r.body)) {
        // 1071 (no such order by that client id) is "not found"; anything else is unknown.
        const auto* c = field(*r.body, "err_code");
        if (c && (toInt(c) == 1071 || toInt(c) == 1061))
            out.state = OrderLookupResult::State::notFound;
        out.message = resolveApiError(*r.body);
        co_return out;
    }
    const auto* data = field(*r.body, "data");
    if (!data || !data->is_array()) {
        // An answer without its list is no verdict.
        out.message = resolveApiError(*r.body);
        co_return out;
    }
    out.state = OrderLookupResult::State::notFound;
    const auto meta = co_await m_meta.resolveContractMeta(contractCode, usdt);
    for (const bj::value& e : data->get_array()) {
        const auto* o = e.if_object();
        if (!o || text(*o, "client_order_id") != clientId)
            continue;
        if (auto row = mapSwapOrderRow(*o, meta)) {
            out.state = OrderLookupResult::State::found;
            out.order = row->as_object();
            if (isolated)
                out.order["marginType"] = "ISOLATED";
            co_return out;
        }
    }
    co_return out;
}

QCoro::Task<std::optional<int>> HtxSwapTrading::endedConditionalStatus(OrderAccount account, QString contractCode,
                                                                 QString orderId, bool tpsl, bool isolated)
{
    const bool usdt = !contractCode.endsWith(QLatin1String("-USD"));
    const qint64 now = Clock::instance().epochMs();
    bj::object body;
    body["contract_code"] = jsonText(contractCode);
    if (!tpsl)
        body["trade_type"] = 0;
    body["status"] = "0";
    body["create_date"] = 90;
    body["start_time"] = now - qint64(90) * 86'400'000;
    body["end_time"] = now;
    const QString path = (usdt ? QStringLiteral("/linear-swap-api/v1/") : QStringLiteral("/swap-api/v1/"))
        + (isolated ? QStringLiteral("swap_") : QStringLiteral("swap_cross_"))
        + (tpsl ? QStringLiteral("tpsl_hisorders") : QStringLiteral("trigger_hisorders"));
    const HtxReply r = co_await m_service.signedPost(account.apiKey, account.apiSecret, HtxService::restBase(usdt ? kSwapRestKey : kCoinRestKey),
                                           Json(std::move(body)), path);
    const auto* data = r.ok() ? field(*r.body, "data") : nullptr;
    const bj::value* list = data && data->is_object()
        ? (field(data->get_object(), "orders") ? field(data->get_object(), "orders")
                                               : field(data->get_object(), tpsl ? "tpsl_orders" : "trigger_orders"))
        : nullptr;
    if (!list || !list->is_array())
        co_return std::nullopt;
    for (const bj::value& e : list->get_array())
        if (const auto* o = e.if_object(); o && (text(*o, "order_id_str") == orderId || text(*o, "order_id") == orderId))
            co_return int(toInt(field(*o, "status")));
    co_return 0;
}

QString HtxSwapTrading::conditionalShapeKey(const QString& contractCode, const QString& direction, qint64 volume,
                                       double trigger, const QString& leg, bool tpsl)
{
    return contractCode.toUpper() + u'|' + direction.toLower() + u'|' + QString::number(volume) + u'|'
        + QString::number(trigger, 'g', 15) + u'|' + leg.toLower() + (tpsl ? QStringLiteral("|tpsl") : QStringLiteral("|trigger"));
}

QCoro::Task<OrderLookupResult> HtxSwapTrading::lookupFuturesConditionalOrder(OrderAccount account, OrderRequest request)
{
    OrderLookupResult out;
    out.state = OrderLookupResult::State::failed;
    const bool usdt = isUsdtSymbol(request.symbol) || !request.symbol.toUpper().endsWith(QLatin1String("USD"));
    const QString code = resolveContractCode(request.symbol, usdt);
    if (code.isEmpty()) {
        out.message = lookUpText(QStringLiteral("missing_order_identifier"));
        co_return out;
    }
    std::optional<ContractMeta> meta;
    try {
        meta = co_await m_meta.resolveContractMeta(code, usdt);
    } catch (const std::exception&) {
    }
    if (!meta)
        co_return out;
    const bool tpsl = isTpSlOrderRequest(request);
    // The margin the write went to; when its extras do not name it (it was told from a position that may
    // be gone by now), the other margin's lists are read after it.
    const bool isolatedFirst = isIsolatedMarginRequest(account, request, code);
    QList<bool> margins{isolatedFirst};
    if (!namedMarginIsolated(request))
        margins.append(!isolatedFirst);
    const qint64 volume = checkOrderVolume(meta, request).volume;
    const double trigger = normalizePrice(meta, request.triggerPrice.value_or(0));
    const QString direction = resolveDirection(request.side);
    const QString leg = tpsl ? resolveTpSlOrderSide(request).value_or(QString()) : QString();
    const qint64 writeStart = qint64(JsonRead::num(Json(request.extra), "outcomeSinceMs"));
    const qint64 since = writeStart - 5000;
    // An order of the same shape written after this one is that write's: it bounds the search.
    qint64 until = std::numeric_limits<qint64>::max();
    if (const auto w = m_conditionalWriteStarts.find(conditionalShapeKey(code, direction, volume, trigger, leg, tpsl));
        w != m_conditionalWriteStarts.end())
        for (const qint64 t : w->second)
            if (t > writeStart)
                until = std::min(until, t);
    const qint64 now = Clock::instance().epochMs();
    const QString prefix = usdt ? QStringLiteral("/linear-swap-api/v1/") : QStringLiteral("/swap-api/v1/");
    const QString kind = tpsl ? QStringLiteral("tpsl") : QStringLiteral("trigger");
    constexpr int kPageSize = 50;
    constexpr int kMaxPages = 40;
    bool allAnswered = true;
    QList<bj::object> candidates;
    for (const bool isolated : margins) {
        for (const bool ended : {false, true}) {
            const QString margin = isolated ? QStringLiteral("swap_") : QStringLiteral("swap_cross_");
            // The contract's list, page by page (newest first) until the write's time is passed.
            for (int page = 1; page <= kMaxPages; ++page) {
                bj::object body;
                body["contract_code"] = jsonText(code);
                body["trade_type"] = 0;
                body["page_index"] = page;
                body["page_size"] = kPageSize;
                if (ended) {
                    if (tpsl)
                        body.erase("trade_type");
                    body["status"] = "0";
                    body["create_date"] = 90;
                    body["start_time"] = std::max<qint64>(0, since);
                    body["end_time"] = now;
                }
                const QString path = prefix + margin + kind + (ended ? QStringLiteral("_hisorders") : QStringLiteral("_openorders"));
                const HtxReply r = co_await m_service.signedPost(account.apiKey, account.apiSecret,
                                                       HtxService::restBase(usdt ? kSwapRestKey : kCoinRestKey), Json(std::move(body)), path);
                const auto* data = r.ok() ? field(*r.body, "data") : nullptr;
                const bj::value* list = data && data->is_object()
                    ? (field(data->get_object(), "orders") ? field(data->get_object(), "orders")
                                                           : field(data->get_object(), tpsl ? "tpsl_orders" : "trigger_orders"))
                    : nullptr;
                if (!list || !list->is_array()) {
                    // No answer, a refusal or an answer without its list: no verdict.
                    allAnswered = false;
                    out.message = r.answered() ? resolveApiError(*r.body) : r.message();
                    break;
                }
                bool older = false;
                for (const bj::value& e : list->get_array()) {
                    const auto* o = e.if_object();
                    if (!o)
                        continue;
                    const qint64 created = toInt(field(*o, "created_at"));
                    older = older || created < since;
                    if (text(*o, "contract_code").toUpper() != code.toUpper() || text(*o, "direction").toLower() != direction
                        || toInt(field(*o, "volume")) != volume || std::abs(toDouble(field(*o, "trigger_price")) - trigger) > 1e-9
                        || created < since || created >= until)
                        continue;
                    if (tpsl && !leg.isEmpty() && text(*o, "tpsl_order_type").toLower() != leg.toLower())
                        continue;
                    bj::object found = *o;
                    found["ended"] = ended;
                    if (isolated)
                        found["marginType"] = "ISOLATED";
                    candidates.append(std::move(found));
                }
                const qint64 totalPages = toInt(field(data->get_object(), "total_page"));
                if (older || list->get_array().empty() || page >= totalPages)
                    break;
                if (page == kMaxPages)
                    allAnswered = false;  // not read to its end
            }
        }
        if (!candidates.isEmpty())
            break;  // found where the write went
    }
    if (candidates.size() == 1) {
        // The exchange's own record, with where it was found.
        out.state = OrderLookupResult::State::found;
        out.order = candidates.front();
        out.order["clientOrderId"] = jsonText(request.clientOrderId.value_or(QString()).trimmed());
        qDebug().noquote() << "[HTX][lookup][conditional] found kind=" + kind + " code=" + code
                                  + " ended=" + (out.order.at("ended").as_bool() ? "true" : "false")
                                  + " orderId=" + text(out.order, "order_id_str");
        co_return out;
    }
    if (candidates.size() > 1) {
        // More than one order fits: which is this write's cannot be told; it stays unknown.
        qDebug().noquote() << "[HTX][lookup][conditional] ambiguous kind=" + kind + " code=" + code
                                  + " candidates=" + QString::number(candidates.size());
        co_return out;
    }
    if (allAnswered)
        out.state = OrderLookupResult::State::notFound;
    co_return out;
}

// Cancellation ----------------------------------------------------------------------------------

QCoro::Task<std::optional<bool>> HtxSwapTrading::isFuturesOrderOpen(OrderAccount account, QString contractCode, QString orderId,
                                                                 int* status, bool isolated)
{
    if (status)
        *status = 0;
    const bool usdt = !contractCode.endsWith(QLatin1String("-USD"));
    bj::object body;
    body["contract_code"] = jsonText(contractCode);
    body["order_id"] = jsonText(orderId);
    // The path chosen before the await: a conditional of strings inside an awaited call is destroyed twice by GCC.
    const QString infoPath = (usdt ? QStringLiteral("/linear-swap-api/v1") : QStringLiteral("/swap-api/v1"))
        + (isolated ? QStringLiteral("/swap_order_info") : QStringLiteral("/swap_cross_order_info"));
    const HtxReply r = co_await m_service.signedPost(account.apiKey, account.apiSecret, HtxService::restBase(usdt ? kSwapRestKey : kCoinRestKey),
                                           Json(std::move(body)), infoPath);
    if (!r.ok())
        co_return std::nullopt;
    const auto* data = field(*r.body, "data");
    if (!data || !data->is_array())
        co_return std::nullopt;
    for (const bj::value& e : data->get_array())
        if (const auto* o = e.if_object(); o && text(*o, "order_id_str") == orderId) {
            const int code = int(toInt(field(*o, "status")));
            if (status)
                *status = code;
            co_return isLiveSwapStatus(code);
        }
    co_return false;
}

QCoro::Task<JsonObject> HtxSwapTrading::cancelFuturesOrder(OrderAccount account, JsonObject row)
{
    const QString apiKey = account.apiKey.trimmed();
    const QString apiSecret = account.apiSecret.trimmed();
    const QString orderId = text(row, "orderId").trimmed();
    const QString symbol = text(row, "symbol").trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty() || symbol.isEmpty())
        co_return cancelMap(false, lookUpText(QStringLiteral("htx_cancel_missing_api_credentials_symbol")));
    if (orderId.isEmpty())
        co_return cancelMap(false, lookUpText(QStringLiteral("missing_order_identifier")));
    const bool usdt = isUsdtSymbol(symbol) || !symbol.toUpper().endsWith(QLatin1String("USD"));
    const QString code = resolveContractCode(symbol, usdt);
    bj::object fields;
    fields["contract_code"] = jsonText(code);
    fields["order_id"] = jsonText(orderId);
    const Json rowJson(row);
    const bool tpsl = JsonRead::boolean(rowJson, "isTpSl")
        || JsonRead::str(rowJson, "algoSubType").trimmed().toUpper() == QLatin1String("TPSL");
    if (tpsl || JsonRead::integer(rowJson, "htxHistoryTypeTab") == 2 || JsonRead::boolean(rowJson, "isPlan")) {
        // Trigger and TP/SL orders: their own REST cancel (cross or isolated), confirmed by the open lists.
        const bool isolated = JsonRead::str(rowJson, "marginType").trimmed().toUpper() == QLatin1String("ISOLATED");
        const QString prefix = usdt ? QStringLiteral("/linear-swap-api/v1") : QStringLiteral("/swap-api/v1");
        const QString triggerCancelPath = prefix
            + (tpsl ? (isolated ? QStringLiteral("/swap_tpsl_cancel") : QStringLiteral("/swap_cross_tpsl_cancel"))
                    : (isolated ? QStringLiteral("/swap_trigger_cancel") : QStringLiteral("/swap_cross_trigger_cancel")));
        const HtxReply r = co_await m_service.signedPost(apiKey, apiSecret, HtxService::restBase(usdt ? kSwapRestKey : kCoinRestKey), Json(fields),
                                               triggerCancelPath);
        int triggerCode = 0;
        QString triggerMessage;
        if (r.answered()) {
            const CancelReading reading = readCancel(bj::value(*r.body), orderId, &triggerCode, &triggerMessage);
            if (reading == CancelReading::cancelled)
                co_return cancelMap(true, QString());
            if (reading == CancelReading::refused)
                co_return cancelMap(false, triggerMessage);
        }
        bool listed = true;
        try {
            const QList<Json> open = co_await m_queries.fetchFuturesOpenOrders(apiKey, QString(), apiSecret);
            listed = false;
            for (const Json& o : open)
                if (JsonRead::str(o, "orderId") == orderId)
                    co_return cancelMap(false, lookUpText(QStringLiteral("htx_cancel_failed")));
        } catch (const std::exception&) {
        }
        // Gone from the open list: its history says whether it was cancelled or fired.
        if (!listed) {
            const std::optional<int> ended = co_await endedConditionalStatus(account, code, orderId, tpsl, isolated);
            qDebug().noquote() << "[HTX][cancel][conditional][history] orderId=" + orderId
                                      + " status=" + (ended ? QString::number(*ended) : QStringLiteral("unread"));
            if (ended && *ended == 6)
                co_return cancelMap(true, QString());
            if (ended && (*ended == 3 || *ended == 4)) {
                JsonObject fired = cancelMap(false, lookUpText(QStringLiteral("order_cancel_outcome_triggered")));
                fired["triggered"] = true;
                co_return fired;
            }
            if (ended && *ended == 5)
                co_return cancelMap(true, QString());
        }
        JsonObject unknown = cancelMap(false, lookUpTextWithParams(QStringLiteral("order_cancel_outcome_unknown"),
                                                                   {{QStringLiteral("platform"), htxName()}}));
        unknown["outcomeUnknown"] = true;
        co_return unknown;
    }

    std::optional<bj::value> reply;
    bool written = false;
    const qint64 now = Clock::instance().epochMs();
    const QString url = HtxTradeSocket::resolveFuturesOrderWsUrl();
    // An isolated-margin order is cancelled on its own REST path.
    const bool isolated = JsonRead::str(rowJson, "marginType").trimmed().toUpper() == QLatin1String("ISOLATED");
    if (!isolated && m_orderWsCancelUnavailableUntil[apiKey] <= now && !url.isEmpty()) {
        const QString key = HtxTradeSocket::buildOrderWsKey(account);
        bool ready = false;
        try {
            ready = co_await m_trade.ensureTradeWs(apiKey, apiSecret, key, url);
        } catch (const std::exception&) {
        }
        if (ready) {
            const QString cid = newRequestId();
            bj::object message;
            message["op"] = "cancel_cross_order";
            message["cid"] = jsonText(cid);
            message["data"] = fields;
            const HtxTradeSocket::TradeExchange ex = co_await m_trade.tradeRequest(key, Json(std::move(message)), cid, QStringLiteral("cancel_cross_order"));
            if (ex.delivery == OrderDelivery::answered && isInvalidWsOp(*ex.reply)) {
                m_orderWsCancelUnavailableUntil[apiKey] = now + HtxService::kCancelWsCooldownMs;
            } else if (ex.delivery == OrderDelivery::answered) {
                reply = *ex.reply;
            } else if (ex.delivery == OrderDelivery::unknown) {
                written = true;
            }
        }
    }
    if (!reply && !written) {
        const QString cancelPath = (usdt ? QStringLiteral("/linear-swap-api/v1") : QStringLiteral("/swap-api/v1"))
            + (isolated ? QStringLiteral("/swap_cancel") : QStringLiteral("/swap_cross_cancel"));
        const HtxReply r = co_await m_service.signedPost(apiKey, apiSecret, HtxService::restBase(usdt ? kSwapRestKey : kCoinRestKey), Json(fields),
                                               cancelPath);
        if (r.answered())
            reply = bj::value(*r.body);
        else if (r.body && r.status >= 400 && r.status < 500)
            co_return cancelMap(false, resolveApiError(*r.body));
    }
    int code1 = 0;
    QString message;
    if (reply) {
        const CancelReading reading = readCancel(*reply, orderId, &code1, &message);
        if (reading == CancelReading::cancelled)
            co_return cancelMap(true, QString());
        if (reading == CancelReading::refused)
            co_return cancelMap(false, code1 ? lookUpTextWithParams(QStringLiteral("htx_cancel_failed_with_message_code"),
                                                                    {{QStringLiteral("message"), message},
                                                                     {QStringLiteral("code"), QString::number(code1)}})
                                             : message);
        if (reading == CancelReading::none)
            reply.reset();
    }
    // Gone already, or no answer: the order's own state decides; a check that fails is unknown. A
    // filled order was not cancelled: whoever asked must not place it again.
    int status = 0;
    const auto open = co_await isFuturesOrderOpen(account, code, orderId, &status, isolated);
    if (open && !*open && status == 6)
        co_return cancelMap(false, lookUpText(QStringLiteral("order_cancel_outcome_filled")));
    if (open && !*open)
        co_return cancelMap(true, QString());
    // Open while the cancel went unanswered: it may still be taken, and the row needs the refresh
    // an unknown outcome gets.
    if (open && *open && reply)
        co_return cancelMap(false, lookUpText(QStringLiteral("htx_cancel_failed")));
    JsonObject unknown = cancelMap(false, lookUpTextWithParams(QStringLiteral("order_cancel_outcome_unknown"),
                                                               {{QStringLiteral("platform"), htxName()}}));
    unknown["outcomeUnknown"] = true;
    co_return unknown;
}

} // namespace morvi
