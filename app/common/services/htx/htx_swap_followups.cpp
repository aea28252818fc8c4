// What follows an accepted HTX swap order: the local rows it shows at once and the pulls of the
// exchange's open orders that replace them.
#include <QDebug>
#include <QPointer>

#include "common/i18n/translation.h"
#include "common/services/htx/htx_service.h"
#include "common/services/htx/htx_swap_orders.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

namespace {

bj::string jsonText(const QString& s)
{
    const QByteArray t = s.toUtf8();
    return bj::string(t.constData(), std::size_t(t.size()));
}

double extraPrice(const OrderRequest& r, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const double v = JsonRead::num(Json(r.extra), k); v > 0)
            return v;
    return 0;
}

const bj::value* firstPresentOf(const bj::object& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

bool isStop(const OrderRequest& r)
{
    return r.type == OrderTypeKind::marketStopLoss || r.type == OrderTypeKind::limitStopLoss;
}

QString orderIdOf(const OrderResult& result)
{
    if (result.raw && result.raw->is_object())
        if (const auto id = extractOrderId(result.raw->get_object()))
            return id->trimmed();
    return {};
}

} // namespace

void HtxService::startFuturesSubmitFollowups(OrderAccount account, OrderRequest request, OrderResult result)
{
    auto* orders = tryFind<OrderService>();
    const QString key = account.accountKey.trimmed();
    if (!result.success || !orders || key.isEmpty())
        return;
    const bool trigger = isStop(request);
    const bool tpsl = trigger && isTpSlOrderRequest(request);
    const QString orderId = orderIdOf(result);
    if (trigger && !tpsl)
        upsertOptimisticTriggerRow(key, request, result, orderId,
                                   isIsolatedMarginRequest(account, request, resolveContractCode(request.symbol, true)));
    if (!trigger && !orderId.isEmpty() && !request.isReduceOnly() && resolveOffset(request) == QLatin1String("open"))
        htx::runDetached(recordPositionOpenTime(account, request, orderId), "open-time");
    [](QPointer<HtxService> self, OrderAccount account, OrderRequest request, QString orderId, bool trigger,
       bool tpsl) -> QCoro::Task<void> {
        auto* orders = tryFind<OrderService>();
        if (!orders || !self)
            co_return;
        const QString key = account.accountKey.trimmed();
        const bool limit = request.type == OrderTypeKind::limit;
        bool pulled = false;
        try {
            if (!trigger && limit)
                pulled = co_await self->pullNormalOpenOrdersAfterSubmit(account, request, orderId);
        } catch (const std::exception& e) {
            qDebug().noquote() << "[HTX][submit][post-sync] pull failed: " + QString::fromUtf8(e.what());
        }
        orders = tryFind<OrderService>();
        if (!orders || !self)
            co_return;
        orders->wsSyncPositionsTpSl(key, false);
        // Where a pull did not find the order, the account's open orders are read again in full.
        const bool fallback = (!trigger && limit && !pulled) || (trigger && !tpsl) || tpsl;
        if (fallback) {
            qDebug().noquote() << "[HTX][submit][post-sync][fallback-refresh] accountKey=" + key + " symbol="
                                      + request.symbol;
            orders->refresh().wsScheduleFuturesOpenOrdersRefresh(key);
        } else {
            qDebug().noquote() << "[HTX][submit][post-sync][skip-redundant-refresh] accountKey=" + key
                                      + " symbol=" + request.symbol;
        }
    }(QPointer<HtxService>(this), std::move(account), std::move(request), orderId, trigger, tpsl);
}

void HtxService::upsertOptimisticTriggerRow(const QString& accountKey, const OrderRequest& request,
                                            const OrderResult& result, const QString& orderId, bool isolated)
{
    auto* orders = tryFind<OrderService>();
    const QString clientId = normalizeClientOrderId(request.clientOrderId.value_or(QString()));
    const QString code = resolveContractCode(request.symbol, true).toUpper();
    if (!orders || (orderId.isEmpty() && clientId.isEmpty()) || code.isEmpty())
        return;
    std::optional<ContractMeta> meta;
    if (auto it = m_contractMetaCache.find(QStringLiteral("USDT::") + code); it != m_contractMetaCache.end())
        meta = it->second;
    const bool buy = request.side == OrderSide::buy;
    const QString offset = resolveOffset(request).toUpper();
    const QString type = resolveTriggerOrderPriceType(request).toUpper();
    qint64 volume = 0;
    if (result.raw && result.raw->is_object())
        volume = JsonRead::integer(*result.raw, "htxSubmittedVolume");
    const qint64 now = Clock::instance().epochMs();
    OrderRow row;
    row["symbol"] = jsonText(code);
    row["side"] = buy ? "BUY" : "SELL";
    row["positionSide"] = offset == QLatin1String("OPEN")    ? (buy ? "LONG" : "SHORT")
                          : offset == QLatin1String("CLOSE") ? (buy ? "SHORT" : "LONG")
                                                             : "";
    row["type"] = jsonText(type);
    row["typeLabel"] = jsonText(lookUpText(type == QLatin1String("LIMIT") ? QStringLiteral("conditional_limit_order_label")
                                                                          : QStringLiteral("conditional_market_order_label")));
    row["price"] = normalizePrice(meta, request.price.value_or(0));
    row["qty"] = volume > 0 ? double(volume) : request.quantity;
    row["executedQty"] = 0;
    if (volume > 0) {
        row["qtyUnit"] = "contract";
        row["htxQuantityInContract"] = true;
        if (meta && meta->contractSize > 0) {
            row["baseQty"] = double(volume) * meta->contractSize;
            row["contractValue"] = meta->contractSize;
        }
    }
    row["stopPrice"] = normalizePrice(meta, request.triggerPrice.value_or(0));
    row["triggerType"] = jsonText(resolveTriggerType(request).value_or(QString()));
    row["takeProfitPrice"] = 0;
    row["stopLossPrice"] = 0;
    row["status"] = "NEW";
    row["statusLabel"] = jsonText(lookUpText(QStringLiteral("waiting_execution_label")));
    row["time"] = now;
    row["updateTime"] = now;
    if (!orderId.isEmpty()) {
        row["orderId"] = jsonText(orderId);
    }
    if (!clientId.isEmpty())
        row["clientOrderId"] = jsonText(clientId);
    if (!orderId.isEmpty())
        row["algoId"] = jsonText(orderId);
    if (!clientId.isEmpty())
        row["clientAlgoId"] = jsonText(clientId);
    row["algoSubType"] = "TRIGGER";
    row["isTpSl"] = false;
    row["htxHasTpSl"] = false;
    row["is_tpsl"] = 0;
    row["reduceOnly"] = request.isReduceOnly();
    row["isAlgo"] = true;
    row["isPlan"] = true;
    // Where it was written: its cancel takes that margin's path.
    row["marginType"] = isolated ? "ISOLATED" : "CROSS";
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(code);
    row["__localOptimisticSubmit"] = true;
    row["__localOptimisticSubmitAt"] = now;
    const QString label = orders->wsResolveAccountLabel(accountKey);
    orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), accountKey,
                                   orders->wsDecorateOrders({row}, accountKey, label, QStringLiteral("HTX")).front());
}

QString HtxService::positionHintKey(const QString& accountKey, const QString& side, const QString& symbol)
{
    const QString key = accountKey.trimmed();
    const QString sym = symbol.trimmed().toUpper();
    QString s = side.trimmed().toUpper();
    if (s == QLatin1String("BUY"))
        s = QStringLiteral("LONG");
    else if (s == QLatin1String("SELL"))
        s = QStringLiteral("SHORT");
    if (key.isEmpty() || sym.isEmpty() || s.isEmpty())
        return {};
    return key + u'|' + sym + u'|' + s;
}

void HtxService::applyOpenTimeHint(const QString& accountKey, JsonObject& row) const
{
    if (OrderRowRules::num(row, "openTime") >= 1)
        return;
    const QString side = OrderRowRules::trimmed(row, "positionSide").isEmpty() ? OrderRowRules::text(row, "side")
                                                                                 : OrderRowRules::text(row, "positionSide");
    const auto it = m_positionOpenTimeHints.find(positionHintKey(accountKey, side, OrderRowRules::text(row, "symbol")));
    if (it == m_positionOpenTimeHints.end() || it->second <= 0)
        return;
    row["openTime"] = it->second;
    if (OrderRowRules::num(row, "time") < 1)
        row["time"] = it->second;
}

// A position opened by this order shows the order's creation time as its open time; an order that
// adds to a position already held leaves its open time alone.
QCoro::Task<void> HtxService::recordPositionOpenTime(OrderAccount account, OrderRequest request, QString orderId)
{
    const QString key = account.accountKey.trimmed();
    const QString code = resolveContractCode(request.symbol.trimmed().toUpper(), true).toUpper();
    const QString side = request.side == OrderSide::buy ? QStringLiteral("LONG") : QStringLiteral("SHORT");
    const QString hint = positionHintKey(key, side, code);
    if (hint.isEmpty())
        co_return;
    auto held = [&key, &code, &side] {
        if (auto* orders = tryFind<OrderService>())
            for (const OrderRow& p : orders->futuresPositions().accountRows(key))
                if (OrderRowRules::trimmed(p, "symbol").toUpper() == code && OrderRowRules::upperTrimmed(p, "positionSide") == side
                    && OrderRowRules::num(p, "qty") > 0 && OrderRowRules::num(p, "openTime") >= 1)
                    return true;
        return false;
    };
    if (held())
        co_return;
    const QPointer<HtxService> alive(this);
    bj::object body;
    body["contract_code"] = jsonText(code);
    body["order_id"] = jsonText(orderId);
    const QString base = restBase(kSwapRestKey);
    const QString path = QStringLiteral("/linear-swap-api/v1/swap_cross_order_info");
    const HtxReply r = co_await signedPost(account.apiKey, account.apiSecret, base, Json(std::move(body)), path);
    if (!alive || !r.ok())
        co_return;
    qint64 createdAt = 0;
    if (const auto* data = field(*r.body, "data"); data && data->is_array())
        for (const bj::value& e : data->get_array())
            if (const auto* o = e.if_object(); o && text(*o, "order_id_str") == orderId)
                createdAt = toInt(firstPresentOf(*o, {"created_at", "create_date", "create_time"}));
    if (createdAt <= 0 || held())
        co_return;
    m_positionOpenTimeHints[hint] = createdAt;
    auto* orders = tryFind<OrderService>();
    if (!orders)
        co_return;
    OrderRows rows;
    bool changed = false;
    for (const OrderRow& p : orders->futuresPositions().accountRows(key)) {
        OrderRow copy = p;
        if (OrderRowRules::trimmed(p, "symbol").toUpper() == code && OrderRowRules::upperTrimmed(p, "positionSide") == side
            && OrderRowRules::num(p, "openTime") < 1) {
            applyOpenTimeHint(key, copy);
            changed = true;
        }
        rows.push_back(std::move(copy));
    }
    if (changed)
        orders->lists().replaceByAccount(orders->mutableFuturesPositions(), key, std::move(rows));
}

QCoro::Task<bool> HtxService::pullNormalOpenOrdersAfterSubmit(OrderAccount account, OrderRequest request, QString orderId)
{
    // Up to three reads 250 ms apart, until the order is listed. The service may go meanwhile (at exit).
    const QPointer<HtxService> alive(this);
    QList<Json> rows;
    bool found = orderId.isEmpty();
    for (int pass = 0; pass < 3; ++pass) {
        found = orderId.isEmpty();
        rows.clear();
        try {
            rows = co_await fetchFuturesOpenOrderRows(account.apiKey, account.apiSecret, true,
                                                   kRelationTpSlAfterSubmitMissTtlMs);
        } catch (const std::exception&) {
            rows.clear();
        }
        if (!alive)
            co_return false;
        for (const Json& row : rows)
            if (!orderId.isEmpty() && JsonRead::str(row, "orderId").trimmed() == orderId)
                found = true;
        if (!rows.isEmpty() && found)
            break;
        if (pass < 2) {
            co_await sleepFor(250);
            if (!alive)
                co_return false;
        }
    }
    auto* orders = tryFind<OrderService>();
    if (rows.isEmpty() || !orders)
        co_return false;
    const QString key = account.accountKey.trimmed();
    // The TP/SL the order was placed with stays on its row for two minutes, whatever a snapshot
    // taken meanwhile says.
    const double tp = extraPrice(request, {"tp_trigger_price", "tpTriggerPrice", "tpTriggerPx"});
    const double sl = extraPrice(request, {"sl_trigger_price", "slTriggerPrice", "slTriggerPx"});
    const QString clientId = normalizeClientOrderId(request.clientOrderId.value_or(QString()));
    const qint64 until = Clock::instance().epochMs() + kSubmitTpSlProtectMs;
    const QString label = orders->wsResolveAccountLabel(key);
    for (const Json& raw : rows) {
        OrderRow row = orders->wsDecorateOrders({raw.as_object()}, key, label, QStringLiteral("HTX")).front();
        const QString id = OrderRowRules::trimmed(row, "orderId");
        const bool mine = (!orderId.isEmpty() && id == orderId)
            || ((orderId.isEmpty() || id != orderId) && !clientId.isEmpty() && OrderRowRules::trimmed(row, "clientOrderId") == clientId);
        if (mine && tp > 0) {
            row["takeProfitPrice"] = tp;
            row["__localHtxPreserveTpUntil"] = until;
        }
        if (mine && sl > 0) {
            row["stopLossPrice"] = sl;
            row["__localHtxPreserveSlUntil"] = until;
        }
        if (mine && (tp > 0 || sl > 0))
            qDebug().noquote() << "[HTX][open-order-tpsl][submit-protect] accountKey=" + key + " orderId=" + id
                                      + " tp=" + QString::number(tp) + " sl=" + QString::number(sl);
        orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), key, row);
    }
    orders->wsSyncPositionsTpSl(key, true);
    co_return found;
}

} // namespace morvi
