// What follows an accepted HTX swap order: the local rows it shows at once and the pulls of the
// exchange's open orders that replace them.
#include "common/services/htx/htx_swap_followups.h"

#include <cmath>

#include <QDebug>
#include <QSet>
#include <QPointer>

#include "common/i18n/translation.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/htx/htx_account_queries.h"
#include "common/services/htx/htx_contract_meta.h"
#include "common/services/htx/htx_position_hints.h"
#include "common/services/htx/htx_service.h"
#include "common/services/htx/htx_swap_orders.h"
#include "common/services/htx/htx_swap_trading.h"
#include "common/services/htx/htx_tpsl_poll.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_config_service.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

namespace {

using exchange_kit::jsonText;

// Keys are tried in list order and the first with a number above 0 wins, so a zero under one
// spelling does not hide a price under another. With tp_trigger_price at 0 and tpTriggerPx at
// 101.5 the result is 101.5. The result 0 means that no price was given, and callers test for > 0.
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

// One leg is enough: a take profit of 0 with a stop loss of 95 still counts as attached.
bool hasAttachedTpSl(const OrderRequest& r)
{
    const AttachedTpSl a = attachedTpSlOf(r);
    return a.takeProfit > 0 || a.stopLoss > 0;
}

// Handed to resolveLeverage as the value to fall back on. The configured leverage is used while an
// OrderConfigService is registered, 10 otherwise.
int defaultLeverage()
{
    if (auto* orders = tryFind<OrderConfigService>())
        return int(orders->lever().value());
    return 10;
}

// Empty when the result carries no JSON object or no id can be extracted from it. An empty id is a
// valid state further on: the readers then accept whatever the list holds, and the local trigger
// row relies on the client order id.
QString orderIdOf(const OrderResult& result)
{
    if (result.raw && result.raw->is_object())
        if (const auto id = extractOrderId(result.raw->get_object()))
            return id->trimmed();
    return {};
}

} // namespace

// Works in two stages. The local rows are written synchronously, before this returns; the pulls
// then run in a detached coroutine that corrects them with the exchange's lists. A result without
// success leaves before either stage.
void HtxSwapFollowups::startFuturesSubmitFollowups(OrderAccount account, OrderRequest request, OrderResult result)
{
    auto* orders = tryFind<OrderService>();
    const QString key = account.accountKey.trimmed();
    if (!result.success)
        return;
    // Stops split in two: TP/SL orders (tpsl) and plain trigger orders (trigger && !tpsl). The two
    // kinds take different pulls below, and only the plain ones get a local row.
    const bool trigger = isStop(request);
    const bool tpsl = trigger && isTpSlOrderRequest(request);
    const QString orderId = orderIdOf(result);
    // Placed ahead of the check for the order service and the account key, since recording the
    // open time needs neither pointer nor key here. Reduce-only and closing orders are left out
    // because they open no position.
    if (!orderId.isEmpty() && !request.isReduceOnly() && resolveOffset(request) == QLatin1String("open"))
        htx::runDetached(m_hints.recordPositionOpenTime(account, request, orderId), "open-time");
    if (!orders || key.isEmpty())
        return;
    // Only a non-stop order can carry attached legs; for a stop order the flag stays false
    // whatever prices it holds.
    const bool attached = !trigger && hasAttachedTpSl(request);
    if (trigger && !tpsl)
        upsertOptimisticTriggerRow(key, request, result, orderId);
    // Only a market order is taken as filled at once. A limit order may rest in the book, so it
    // gets no position row here.
    if (!trigger && request.type == OrderTypeKind::market && resolveOffset(request) == QLatin1String("open")
        && !request.isReduceOnly())
        upsertOptimisticPositionRow(key, request, result);
    // The lambda captures nothing and takes everything by value: parameters are kept in the
    // coroutine's frame, while captures would live in a temporary closure that is gone after this
    // statement. The QPointer turns null if this object is destroyed during a suspension, so self
    // must be tested after each co_await before it is used again.
    [](QPointer<HtxSwapFollowups> self, OrderAccount account, OrderRequest request, QString orderId, bool trigger,
       bool tpsl, bool attached) -> QCoro::Task<void> {
        auto* orders = tryFind<OrderService>();
        if (!orders || !self)
            co_return;
        const QString key = account.accountKey.trimmed();
        const bool limit = !trigger && (request.type == OrderTypeKind::limit || request.type == OrderTypeKind::limitStopLoss);
        // Counts only as a JSON boolean true; a string "true" or a number 1 leaves the TP/SL rows
        // enabled.
        const auto* suppress = field(request.extra, "htxSuppressOpenOrderTpSlRows");
        const bool suppressTpSl = suppress && suppress->is_bool() && suppress->get_bool();
        // Both start false so that an exception thrown by a pull reads as "not pulled" after the
        // catch and leads to the fallback refresh. At most one can become true, since limit
        // requires an order that is no trigger.
        bool pulledNormal = false;
        bool pulledTrigger = false;
        try {
            if (limit)
                pulledNormal = co_await self->pullNormalOpenOrdersAfterSubmit(account, request, orderId);
            if (!self)
                co_return;
            if (trigger && !tpsl)
                pulledTrigger = co_await self->pullTriggerOpenOrdersAfterSubmit(account, request, orderId);
            if (!self)
                co_return;
            // The side chosen before the await: a conditional of strings inside an awaited call is destroyed twice by GCC.
            QString side;
            if (tpsl)
                side = resolveTpSlOrderSide(request).value_or(QString());
            // Covers stand-alone TP/SL orders and legs attached to another order; side is filled
            // only for the former and stays empty for attached legs.
            if ((tpsl || attached) && !suppressTpSl)
                co_await self->m_tpsl.pullAndApplyCrossTpSlOpenOrdersNow(account, key, tpsl, side, request);
            // Looked up again because the service found before the awaits may have been
            // unregistered while the coroutine was suspended.
            orders = tryFind<OrderService>();
            if (!orders || !self)
                co_return;
            // Comes after the pulls, so it works on the open orders they have just written.
            orders->wsSyncPositionsTpSl(key, false);
            if ((limit && !pulledNormal) || (trigger && !tpsl && !pulledTrigger))
                orders->refresh().wsScheduleFuturesOpenOrdersRefresh(key);
        } catch (const std::exception& e) {
            // The error ends here and control goes on to the fallback decision below, so a failed
            // pull still ends in a refresh.
            qDebug().noquote() << "[HTX][submit][post-sync] " + QString::fromUtf8(e.what());
        }
        orders = tryFind<OrderService>();
        if (!orders || !self)
            co_return;
        const bool normalLimitNeedsFallback = limit && !pulledNormal;
        const bool triggerNeedsFallback = trigger && !tpsl && !pulledTrigger;
        auto flag = [](bool b) { return QString::fromLatin1(b ? "true" : "false"); };
        // A stand-alone TP/SL order refreshes even after its own pull, because that pull reports
        // nothing about whether the order was found. A limit order listed on the second read has
        // pulledNormal true and skips the refresh, as does a market order, which is neither limit
        // nor trigger.
        if (normalLimitNeedsFallback || triggerNeedsFallback || tpsl) {
            qDebug().noquote() << "[HTX][submit][post-sync][fallback-refresh] accountKey=" + key + " symbol=" + request.symbol
                                      + " normalLimitNeedsFallback=" + flag(normalLimitNeedsFallback)
                                      + " triggerNeedsFallback=" + flag(triggerNeedsFallback)
                                      + " standaloneTpSlNeedsFallback=" + flag(tpsl) + " hasAttachedTpSl=" + flag(attached);
            orders->refresh().wsScheduleFuturesOpenOrdersRefresh(key);
        } else {
            qDebug().noquote() << "[HTX][submit][post-sync][skip-redundant-refresh] accountKey=" + key + " symbol="
                                      + request.symbol + " pulledNormal=" + flag(pulledNormal) + " pulledTrigger="
                                      + flag(pulledTrigger) + " hasAttachedTpSl=" + flag(attached);
        }
    }(QPointer<HtxSwapFollowups>(this), std::move(account), std::move(request), orderId, trigger, tpsl, attached);
}

// Copies the account's position rows, appends one built from the request and hands the full list
// back. Any early return leaves the stored rows untouched.
void HtxSwapFollowups::upsertOptimisticPositionRow(const QString& accountKey, const OrderRequest& request,
                                                   const OrderResult& result)
{
    auto* orders = tryFind<OrderService>();
    const QString code = resolveContractCode(request.symbol.trimmed().toUpper(), true).toUpper();
    // The side must be exactly buy or sell, because everything below treats "not buy" as SHORT.
    if (!orders || code.isEmpty() || (request.side != OrderSide::buy && request.side != OrderSide::sell))
        return;
    const bool buy = request.side == OrderSide::buy;
    const QString side = buy ? QStringLiteral("LONG") : QStringLiteral("SHORT");
    OrderRows rows;
    // Copied rather than referenced: the write at the end passes a complete list for the account,
    // so a row missing from this copy would be missing there too.
    for (const OrderRow& p : orders->futuresPositions().accountRows(accountKey))
        rows.push_back(p);
    for (const OrderRow& p : rows) {
        // positionSide decides and side is only the fallback. A row with an empty positionSide and
        // side "buy" is read as BUY and then as LONG.
        QString held = OrderRowRules::trimmed(p, "positionSide").toUpper();
        if (held.isEmpty())
            held = OrderRowRules::trimmed(p, "side").toUpper();
        held = held == QLatin1String("BUY") ? QStringLiteral("LONG") : held == QLatin1String("SELL") ? QStringLiteral("SHORT") : held;
        // A row of quantity 0 does not count as held, and the absolute value lets a negative short
        // quantity count. A LONG on the same contract does not stop a new SHORT from getting its
        // row.
        if (OrderRowRules::trimmed(p, "symbol").toUpper() == code && held == side && std::abs(OrderRowRules::num(p, "qty")) > 0)
            return;  // a position is already held
    }
    const std::optional<ContractMeta> meta = m_meta.cachedUsdt(code);
    // The volume reported with the accepted order comes first; the volume recomputed from the
    // request is used only when that is absent or not positive and the contract's data is cached.
    qint64 volume = 0;
    if (result.raw && result.raw->is_object())
        volume = JsonRead::integer(*result.raw, "htxSubmittedVolume");
    if (!(volume > 0) && meta)
        if (const VolumeCheck v = checkOrderVolume(meta, request); v.valid)
            volume = v.volume;
    const double qty = volume > 0 ? double(volume) : std::abs(request.quantity);
    // Written as a negation so that NaN is turned away along with 0.
    if (!(qty > 0))
        return;
    const double reference = normalizePrice(meta, request.referencePrice.value_or(0));
    double current = 0;
    // The contract code is tried before the symbol as the request spells it, and the first close
    // above 0 is taken.
    for (const QString& s : {code, request.symbol})
        if (const double last = orders->lastKlineClose(s).value_or(0); last > 0) {
            current = last;
            break;
        }
    if (!(current > 0))
        current = reference;
    // The two prices back each other up. With a reference of 100 and a last close of 101 the row
    // opens at 100 and shows 101; without a reference both are 101, without a close both are 100.
    const double openAvg = reference > 0 ? reference : current;
    // Read once, so openTime, time and the local marker's timestamp are identical.
    const qint64 now = Clock::instance().epochMs();
    const double tp = normalizePrice(meta, extraPrice(request, {"tp_trigger_price", "tpTriggerPrice", "tpTriggerPx"}));
    const double sl = normalizePrice(meta, extraPrice(request, {"sl_trigger_price", "slTriggerPrice", "slTriggerPx"}));
    OrderRow row;
    row["symbol"] = jsonText(code);
    row["side"] = buy ? "BUY" : "SELL";
    row["positionSide"] = jsonText(side);
    row["qty"] = qty;
    row["qtyUnit"] = "contract";
    row["quantityInContract"] = true;
    row["htxQuantityInContract"] = true;
    // Left out when unknown instead of being written as 0, so a reader can tell a missing size
    // from a real one.
    if (meta && meta->contractSize > 0) {
        row["contractSize"] = meta->contractSize;
        row["htxContractSize"] = meta->contractSize;
    }
    row["openAvgPrice"] = openAvg;
    row["currentPrice"] = current;
    row["leverage"] = double(resolveLeverage(request, defaultLeverage()));
    row["marginType"] = "CROSS";
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(code);
    row["mode"] = "USDT-M";
    row["takeProfitPrice"] = tp;
    row["stopLossPrice"] = sl;
    row["openTime"] = now;
    row["time"] = now;
    // Local until the exchange's row replaces it.
    row["__optimisticPosition"] = true;
    row["__optimisticPositionAt"] = now;
    rows.push_back(std::move(row));
    orders->clearRecentFuturesPositionClose(accountKey, side, buy ? QStringLiteral("BUY") : QStringLiteral("SELL"), code);
    orders->wsReplaceByAccount(orders->mutableFuturesPositions(), accountKey,
                               orders->wsDecorateOrders(rows, accountKey, orders->wsResolveAccountLabel(accountKey),
                                                        QStringLiteral("HTX")));
    orders->wsSyncPositionsTpSl(accountKey, true);
    qDebug().noquote() << "[HTX][WS][position][optimistic-submit-upsert] accountKey=" + accountKey + " symbol=" + code
                              + " side=" + side + " qty=" + QString::number(qty) + " openAvg=" + QString::number(openAvg)
                              + " tp=" + QString::number(tp) + " sl=" + QString::number(sl);
}

// The member pointer lets one retry loop serve both the trigger and the cross list. None means
// that nothing could be read or the object is gone; a value with found false means that the reads
// ran out without the order, and it holds the last read's rows.
QCoro::Task<std::optional<HtxSwapFollowups::Listed>> HtxSwapFollowups::pullUntilListed(ListRead read, OrderAccount account,
                                                                                       OrderRequest request, QString orderId)
{
    const QPointer<HtxSwapFollowups> alive(this);
    const QString apiKey = account.apiKey.trimmed();
    const QString apiSecret = account.apiSecret.trimmed();
    // Checked before any request is sent, so an account without keys or a contract that is not
    // USDT costs no network call.
    if (apiKey.isEmpty() || apiSecret.isEmpty() || !tryFind<OrderService>() || !HtxTpSlPoll::isUsdtContract(request))
        co_return std::nullopt;
    orderId = orderId.trimmed();
    Listed listed;
    for (int pass = 0; pass < 3; ++pass) {
        std::optional<Listed> once = co_await (this->*read)(apiKey, apiSecret, orderId);
        // A read that returns none ends the loop without another try.
        if (!once || !alive)
            co_return std::nullopt;
        // Each pass replaces the previous result; rows are not accumulated over passes.
        listed = std::move(*once);
        // Both tests are needed. Without an order id the readers report found from the start, so
        // an empty list would otherwise end the loop on the first pass.
        if (!listed.rows.isEmpty() && listed.found)
            break;
        // No wait after the third read, so the pauses add up to 500 ms at most.
        if (pass < 2) {
            co_await sleepFor(250);
            if (!alive)
                co_return std::nullopt;
        }
    }
    co_return listed;
}

// Merges two lists into one result; found becomes true when either of them holds the order.
QCoro::Task<std::optional<HtxSwapFollowups::Listed>> HtxSwapFollowups::readTriggerOpenOrders(QString apiKey, QString apiSecret,
                                                                                             QString orderId)
{
    const QPointer<HtxSwapFollowups> alive(this);
    const QString base = HtxService::restBase(kSwapRestKey);
    Listed out;
    out.found = orderId.isEmpty();
    // Declared outside the loop so that ids seen in the cross list are still known while the
    // isolated one is merged.
    QSet<QString> seen;
    // The cross list, then the isolated-margin one; a list that fails adds nothing.
    for (const QString& path : {QStringLiteral("/linear-swap-api/v1/swap_cross_trigger_openorders"),
                                QStringLiteral("/linear-swap-api/v1/swap_trigger_openorders")}) {
        HtxReply r;
        try {
            r = co_await m_service.signedPost(apiKey, apiSecret, base, Json(bj::object()), path);
        } catch (const std::exception&) {
        }
        // Stands after the catch so that it covers a failed request too; m_meta must not be
        // touched once the object is gone.
        if (!alive)
            co_return std::nullopt;
        if (!r.ok())
            continue;
        for (const bj::object& o : extractHtxList(*r.body,
                                                  {"orders", "trigger_orders", "triggerOrders", "list", "data", "rows"})) {
            auto row = mapSwapTriggerRow(o, m_meta.cachedUsdt(text(o, "contract_code").toUpper()));
            if (!row)
                continue;
            // Compared before the merge, because the merge moves the row away.
            if (!orderId.isEmpty() && JsonRead::str(*row, "orderId").trimmed() == orderId)
                out.found = true;
            mergeOrderById(out.rows, seen, std::move(*row));
        }
    }
    co_return out;
}

// A result of false leaves the local trigger row in place and makes the caller schedule a refresh.
QCoro::Task<bool> HtxSwapFollowups::pullTriggerOpenOrdersAfterSubmit(OrderAccount account, OrderRequest request,
                                                                   QString orderId)
{
    const std::optional<Listed> listed =
        co_await pullUntilListed(&HtxSwapFollowups::readTriggerOpenOrders, account, request, orderId);
    auto* orders = tryFind<OrderService>();
    if (!listed || listed->rows.isEmpty() || !listed->found || !orders)
        co_return false;
    const QString key = account.accountKey.trimmed();
    const QString label = orders->wsResolveAccountLabel(key);
    // The list holds trigger orders only, so its rows are upserted one by one instead of being
    // passed as the account's complete set of open orders.
    for (const Json& raw : listed->rows)
        orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), key,
                                       orders->wsDecorateOrders({raw.as_object()}, key, label, QStringLiteral("HTX")).front());
    orders->wsSyncPositionsTpSl(key, true);
    co_return true;
}

// Builds the row from the request and the submitted volume alone, with no network call, so that it
// can be shown before the first pull.
void HtxSwapFollowups::upsertOptimisticTriggerRow(const QString& accountKey, const OrderRequest& request,
                                            const OrderResult& result, const QString& orderId)
{
    auto* orders = tryFind<OrderService>();
    const QString clientId = normalizeClientOrderId(request.clientOrderId.value_or(QString()));
    const QString code = resolveContractCode(request.symbol, true).toUpper();
    // At least one id is required: with neither, nothing could tie this row to the exchange's own
    // row later.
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
    // An opening buy is LONG, but a closing buy reduces a SHORT, so the sides swap for CLOSE. Any
    // other offset leaves the position side empty.
    row["positionSide"] = offset == QLatin1String("OPEN")    ? (buy ? "LONG" : "SHORT")
                          : offset == QLatin1String("CLOSE") ? (buy ? "SHORT" : "LONG")
                                                             : "";
    row["type"] = jsonText(type);
    row["typeLabel"] = jsonText(lookUpText(type == QLatin1String("LIMIT") ? QStringLiteral("conditional_limit_order_label")
                                                                          : QStringLiteral("conditional_market_order_label")));
    row["price"] = normalizePrice(meta, request.price.value_or(0));
    row["qty"] = volume > 0 ? double(volume) : request.quantity;
    row["executedQty"] = 0;
    // The contract fields are written only when the volume is known, since the request's own
    // quantity is not marked as contracts. A volume of 5 with a contract size of 0.01 gives qty 5
    // and baseQty 0.05.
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
    // The same id goes into orderId and algoId, and the client id likewise into two fields; an
    // unknown id is left out rather than written empty.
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
    // These flags match the caller's condition, which sends only plain triggers here and no TP/SL
    // orders.
    row["isTpSl"] = false;
    row["htxHasTpSl"] = false;
    row["is_tpsl"] = 0;
    row["reduceOnly"] = request.isReduceOnly();
    row["isAlgo"] = true;
    row["isPlan"] = true;
    // Where it was written: its cancel takes that margin's path.
    row["marginType"] = "CROSS";
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(code);
    row["__localOptimisticSubmit"] = true;
    row["__localOptimisticSubmitAt"] = now;
    const QString label = orders->wsResolveAccountLabel(accountKey);
    orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), accountKey,
                                   orders->wsDecorateOrders({row}, accountKey, label, QStringLiteral("HTX")).front());
}

// A failed request yields a result without rows, not none, so the retry loop reads again; none is
// kept for the object being gone.
QCoro::Task<std::optional<HtxSwapFollowups::Listed>> HtxSwapFollowups::readCrossOpenOrders(QString apiKey, QString apiSecret,
                                                                                           QString orderId)
{
    const QPointer<HtxSwapFollowups> alive(this);
    Listed out;
    out.found = orderId.isEmpty();
    QSet<QString> seen;
    try {
        const HtxReply r = co_await m_service.signedPost(apiKey, apiSecret, HtxService::restBase(kSwapRestKey),
                                                         Json(bj::object()),
                                                         QStringLiteral("/linear-swap-api/v1/swap_cross_openorders"));
        // Tested inside the try as well as after it: this one protects m_meta in the loop, the
        // later one covers the path through the catch.
        if (!alive)
            co_return std::nullopt;
        if (r.ok())
            for (const bj::object& o : extractHtxList(*r.body, {"orders", "list", "data", "rows"})) {
                std::optional<Json> row = mapSwapOrderRow(o, m_meta.cachedUsdt(text(o, "contract_code").toUpper()));
                if (!row)
                    continue;
                if (!orderId.isEmpty() && JsonRead::str(*row, "orderId").trimmed() == orderId)
                    out.found = true;
                mergeOrderById(out.rows, seen, std::move(*row));
            }
    } catch (const std::exception&) {
    }
    if (!alive)
        co_return std::nullopt;
    co_return out;
}

QCoro::Task<bool> HtxSwapFollowups::pullNormalOpenOrdersAfterSubmit(OrderAccount account, OrderRequest request, QString orderId)
{
    // The service may go meanwhile (at exit).
    const QPointer<HtxSwapFollowups> alive(this);
    std::optional<Listed> listed = co_await pullUntilListed(&HtxSwapFollowups::readCrossOpenOrders, account, request, orderId);
    if (!listed)
        co_return false;
    orderId = orderId.trimmed();
    // A reference into the local result, so the TP/SL added below lands in the rows that are
    // written afterwards.
    QList<Json>& rows = listed->rows;
    if (!rows.isEmpty()) {
        try {
            // Done once on the final rows, after the retries, rather than on every pass. A failure
            // is swallowed and the rows are still written, without the added prices.
            co_await m_queries.attachRelationTpSl(account.apiKey.trimmed(), account.apiSecret.trimmed(), rows, true,
                                                  HtxService::kRelationTpSlAfterSubmitMissTtlMs);
        } catch (const std::exception&) {
        }
        if (!alive)
            co_return false;
    }
    auto* orders = tryFind<OrderService>();
    // Unlike the trigger pull, this one writes its rows even when the submitted order is not among
    // them; the return value then still tells the caller to refresh.
    if (rows.isEmpty() || !orders)
        co_return false;
    const QString key = account.accountKey.trimmed();
    // The TP/SL the order was placed with stays on its row for two minutes, whatever a snapshot
    // taken meanwhile says.
    const double tp = extraPrice(request, {"tp_trigger_price", "tpTriggerPrice", "tpTriggerPx"});
    const double sl = extraPrice(request, {"sl_trigger_price", "slTriggerPrice", "slTriggerPx"});
    const QString clientId = normalizeClientOrderId(request.clientOrderId.value_or(QString()));
    // One deadline for the whole batch, shared by both legs.
    const qint64 until = Clock::instance().epochMs() + HtxService::kSubmitTpSlProtectMs;
    const QString label = orders->wsResolveAccountLabel(key);
    for (const Json& raw : rows) {
        OrderRow row = orders->wsDecorateOrders({raw.as_object()}, key, label, QStringLiteral("HTX")).front();
        const QString id = OrderRowRules::trimmed(row, "orderId");
        // The order id is matched first; the client order id covers a reply that carried no order
        // id or a row listed under another one. Rows of other orders pass through unprotected.
        const bool mine = (!orderId.isEmpty() && id == orderId)
            || ((orderId.isEmpty() || id != orderId) && !clientId.isEmpty() && OrderRowRules::trimmed(row, "clientOrderId") == clientId);
        // Set after decoration, so the submitted price overrides what the snapshot gave. Each leg
        // is protected on its own: with a take profit of 110 and no stop loss, only the take
        // profit gets a deadline.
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
                                      + " clientOrderId=" + clientId + " tp=" + QString::number(tp) + " sl="
                                      + QString::number(sl) + " preserveUntil=" + QString::number(until);
        orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), key, row);
    }
    // Runs once after the loop, when every row of the batch is in place.
    orders->wsSyncPositionsTpSl(key, true);
    // Says whether the order was listed, not whether rows were written.
    co_return listed->found;
}

} // namespace morvi
