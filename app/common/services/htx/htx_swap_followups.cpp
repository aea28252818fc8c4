// What follows an accepted HTX swap order: the local rows it shows at once and the pulls of the
// exchange's open orders that replace them.
#include "common/services/htx/htx_swap_followups.h"

#include <QDebug>
#include <QPointer>

#include "common/i18n/translation.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/htx/htx_account_queries.h"
#include "common/services/htx/htx_contract_meta.h"
#include "common/services/htx/htx_position_hints.h"
#include "common/services/htx/htx_service.h"
#include "common/services/htx/htx_swap_orders.h"
#include "common/services/htx/htx_swap_trading.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

namespace {

using exchange_kit::jsonText;

double extraPrice(const OrderRequest& r, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const double v = JsonRead::num(Json(r.extra), k); v > 0)
            return v;
    return 0;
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

void HtxSwapFollowups::startFuturesSubmitFollowups(OrderAccount account, OrderRequest request, OrderResult result)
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
                                   m_swap.isIsolatedMarginRequest(account, request, resolveContractCode(request.symbol, true)));
    if (!trigger && !orderId.isEmpty() && !request.isReduceOnly() && resolveOffset(request) == QLatin1String("open"))
        htx::runDetached(m_hints.recordPositionOpenTime(account, request, orderId), "open-time");
    [](QPointer<HtxSwapFollowups> self, OrderAccount account, OrderRequest request, QString orderId, bool trigger,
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
    }(QPointer<HtxSwapFollowups>(this), std::move(account), std::move(request), orderId, trigger, tpsl);
}

void HtxSwapFollowups::upsertOptimisticTriggerRow(const QString& accountKey, const OrderRequest& request,
                                            const OrderResult& result, const QString& orderId, bool isolated)
{
    auto* orders = tryFind<OrderService>();
    const QString clientId = normalizeClientOrderId(request.clientOrderId.value_or(QString()));
    const QString code = resolveContractCode(request.symbol, true).toUpper();
    if (!orders || (orderId.isEmpty() && clientId.isEmpty()) || code.isEmpty())
        return;
    const std::optional<ContractMeta> meta = m_meta.cachedUsdt(code);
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

QCoro::Task<bool> HtxSwapFollowups::pullNormalOpenOrdersAfterSubmit(OrderAccount account, OrderRequest request, QString orderId)
{
    // Up to three reads 250 ms apart, until the order is listed. The service may go meanwhile (at exit).
    const QPointer<HtxSwapFollowups> alive(this);
    QList<Json> rows;
    bool found = orderId.isEmpty();
    for (int pass = 0; pass < 3; ++pass) {
        found = orderId.isEmpty();
        rows.clear();
        try {
            rows = co_await m_queries.fetchFuturesOpenOrderRows(account.apiKey, account.apiSecret, true,
                                                   HtxService::kRelationTpSlAfterSubmitMissTtlMs);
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
    const qint64 until = Clock::instance().epochMs() + HtxService::kSubmitTpSlProtectMs;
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
