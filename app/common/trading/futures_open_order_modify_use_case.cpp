/*
 * Carries out one edit of price, TP or SL on an open futures order. readEdit gathers the row and
 * the wishes into an Edit, choosePath decides between a change in place and a cancel with a new
 * order, and execute checks, locks, sends and reports. Requests that a rebuild or a new Binance
 * leg needs are built before anything is sent, so a refusal there leaves the exchange untouched.
 * The callbacks keep the table's pending row in step, and a failure takes that row's pending state
 * back.
 */
#include <cmath>

#include <QDebug>

#include "common/services/order/order_row_rules.h"
#include "common/trading/futures_open_order_modify_support.h"
#include "common/trading/futures_trade_protection_support.h"
#include "common/trading/private/table_use_case_support.h"
#include "common/trading/table_order_use_cases.h"
#include "common/trading/trading_order_operations.h"
#include "global/clock.h"

namespace morvi {

namespace R = OrderRowRules;
using namespace table_use_case;
using Support = FuturesOpenOrderModifySupport;
using Protection = FuturesTradeProtectionSupport;

namespace {

// Price and quantity differences up to this size count as none.
constexpr double kTolerance = 1e-8;
// Marks client ids made here. The suffixes "_main", "_tp" and "_sl" tell the orders of a group
// apart, and the leg searches below rely on them.
constexpr auto kGroupPrefix = "qv_otsl_";

// The first four paths leave the main order standing at the exchange. rebuild cancels it and
// places a new one, so it loses the old order's identity and needs the strictest checks
// beforehand.
enum class ModifyPath { okxTpSl, okxPrice, bitgetTpSl, binanceLegs, rebuild };

bool isStopKind(OrderTypeKind k)
{
    return k == OrderTypeKind::limitStopLoss || k == OrderTypeKind::marketStopLoss;
}

bool isPricedKind(OrderTypeKind k)
{
    return k == OrderTypeKind::limit || k == OrderTypeKind::limitStopLoss;
}

bool reduceOnlyRow(const JsonObject& row)
{
    return R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition");
}

bool isProtectiveKind(const JsonObject& row, bool tp)
{
    return tp ? Protection::isBinanceTpAlgoOrder(row) : Protection::isBinanceSlAlgoOrder(row);
}

// The algo id comes first because protective legs get their group name as "clientAlgoId" in
// buildLegOrder.
QString clientIdOf(const JsonObject& row)
{
    const QString algo = R::trimmed(row, "clientAlgoId");
    return algo.isEmpty() ? R::trimmed(row, "clientOrderId") : algo;
}

std::vector<JsonObject> members(const JsonObject& row)
{
    std::vector<JsonObject> out;
    if (const Json* list = row.if_contains("groupedOrders"); list && list->is_array())
        for (const Json& e : list->as_array())
            if (e.is_object())
                out.push_back(e.as_object());
    return out;
}

// Working values of one edit, read once from the source row.
struct Edit
{
    JsonObject source;
    QString accountKey;
    QString symbol;
    QString platform;
    QString exchange;
    QString orderTypeText;
    QString side;
    QString positionSide;
    QString timeInForce;
    QString mode;
    QString tradeSide;
    bool conditional = false;
    OrderTypeKind kind = OrderTypeKind::limit;
    // Prices of 0 mean "none" throughout this struct, so a wanted value of 0 for TP or SL stands
    // for its removal.
    double oldPrice = 0;
    double currentTp = 0;
    double currentSl = 0;
    double rowTrigger = 0;
    // The whole size of the order, filled part included. It is used for the validity check and the
    // pending row, while new orders are sent with "remaining".
    double quantity = 0;
    double remaining = 0;
    // Base asset per unit of "remaining" (the contract size at HTX, else 1).
    double remainingToBase = 1;
    double nextPrice = 0;
    double nextTp = 0;
    double nextSl = 0;
    // These flags mark what the user changed, not what is set: an untouched TP keeps nextTp above
    // 0 with tpChanged false.
    bool priceChanged = false;
    bool tpChanged = false;
    bool slChanged = false;
    // Names legs added to a group that stays in place; a rebuild uses freshGroupKey instead.
    QString groupKey;
    // Orders placed again never reuse a client id the exchange has seen: a lost answer is looked up by that id.
    QString freshGroupKey = QLatin1String(kGroupPrefix) + QString::number(Clock::instance().epochMs());

    bool is(const char* name) const { return exchange == QLatin1String(name); }
    bool tpWanted() const { return nextTp > 0; }
    bool slWanted() const { return nextSl > 0; }
};

// The change flags and the next values are settled here once; the steps after it read the Edit and
// do not go back to the intent's prices.
Edit readEdit(const FuturesOpenOrderModifyIntent& intent, const FuturesOpenOrderModifyCallbacks& callbacks)
{
    Edit e;
    e.source = Support::resolveSourceRow(intent.row);
    const JsonObject& s = e.source;
    e.accountKey = R::text(s, "accountKey");
    e.symbol = R::text(s, "symbol");
    e.platform = R::trimmed(s, "platform");
    e.exchange = e.platform.toUpper();
    e.orderTypeText = R::text(s, "type").toUpper();
    e.side = R::text(s, "side").toUpper();
    e.positionSide = R::trimmed(s, "positionSide");
    e.timeInForce = R::present(s, "timeInForce") ? R::trimmed(s, "timeInForce") : QStringLiteral("GTC");
    e.mode = R::firstPresentText(s, {"productType", "mode"}).trimmed();
    e.tradeSide = R::upperTrimmed(s, "tradeSide");
    const int tab = callbacks.resolveOrderType ? callbacks.resolveOrderType(s) : 0;
    // A row counts as conditional on the word of the host's tab, of its own flags or of its type
    // text. One sign is enough, since rows do not carry them all.
    e.conditional = tab != 0 || R::isTrue(s, "isAlgo") || R::isTrue(s, "isPlan")
        || e.orderTypeText.contains(QLatin1String("STOP")) || e.orderTypeText.contains(QLatin1String("TAKE_PROFIT"));
    e.kind = Support::resolveOrderTypeKind(e.conditional, e.orderTypeText, s);
    e.oldPrice = Support::toDouble(s.if_contains("price"));
    e.currentTp = Support::resolveTakeProfitPrice(s);
    e.currentSl = Support::resolveStopLossPrice(s);
    // The explicit trigger comes before a TP or SL price standing in for one.
    const double explicitTrigger = Support::resolveExplicitTriggerPrice(s);
    e.rowTrigger = explicitTrigger > 0 ? explicitTrigger : Support::resolveTriggerPrice(s);
    const double baseQty = Support::toDouble(s.if_contains("baseQty"));
    const double qty = Support::toDouble(s.if_contains("qty"));
    e.quantity = baseQty > 0 ? baseQty : qty;
    double executed = Support::toDouble(s.if_contains("executedQty"));
    if (!(executed > 0))
        executed = Support::toDouble(s.if_contains("filledQty"));
    executed = std::max(0.0, executed);
    // The filled amount counts in the row's "qty" unit (contracts at OKX and HTX); what is left is
    // sent in the unit the new order is read in: contracts at HTX, the base asset elsewhere.
    if (e.is("HTX") && qty > 0) {
        // With qty 10 contracts, baseQty 0.1 and 4 contracts filled, HTX gets remaining 6 and
        // remainingToBase 0.01, while the other exchanges get 0.1 - 4 * 0.1 / 10 = 0.06. Without
        // both sizes, the filled amount is simply taken from whichever quantity is known.
        e.remaining = qty - executed;
        if (baseQty > 0)
            e.remainingToBase = baseQty / qty;
    }
    else if (baseQty > 0 && qty > 0)
        e.remaining = baseQty - executed * baseQty / qty;
    else
        e.remaining = e.quantity - executed;
    // A field that the intent leaves out keeps its present value, so a rebuild carries an
    // untouched TP or SL over to the new order. A clear flag wins over a price given with it.
    e.nextPrice = intent.price.value_or(e.oldPrice);
    e.nextTp = intent.clearTp ? 0 : intent.tp.value_or(e.currentTp);
    e.nextSl = intent.clearSl ? 0 : intent.sl.value_or(e.currentSl);
    e.priceChanged = intent.price && std::abs(e.nextPrice - e.oldPrice) > kTolerance;
    // Clearing counts as a change even if no TP was read from the row, as the row may not show a
    // leg that inPlaceLeg can still find.
    e.tpChanged = intent.clearTp || (intent.tp && std::abs(e.nextTp - e.currentTp) > kTolerance);
    e.slChanged = intent.clearSl || (intent.sl && std::abs(e.nextSl - e.currentSl) > kTolerance);
    // A group key without the prefix was not made here, so the legs get the fresh key.
    const QString group = R::trimmed(s, "groupKey");
    e.groupKey = group.startsWith(QLatin1String(kGroupPrefix)) ? group : e.freshGroupKey;
    return e;
}

// The in-place paths hold for narrow cases and are tested first; the rest falls through to a
// rebuild. An OKX edit of price and TP together, for example, matches neither OKX path and is
// rebuilt.
ModifyPath choosePath(const Edit& e)
{
    const bool tpsl = e.tpChanged || e.slChanged;
    if (e.is("OKX") && !e.priceChanged && tpsl)
        return ModifyPath::okxTpSl;
    if (e.is("OKX") && e.priceChanged && !tpsl && e.orderTypeText == QLatin1String("LIMIT"))
        return ModifyPath::okxPrice;
    if (e.is("BITGET") && !e.priceChanged && tpsl) {
        // A reduce-only plan row can itself be the protective order. Taking its TP or SL away is
        // not treated as an in-place update, so that case goes on to the rebuild.
        const bool planLike = R::isTrue(e.source, "isPlan") || R::isTrue(e.source, "isAlgo");
        const bool removes = (e.tpChanged && !(e.nextTp > 0)) || (e.slChanged && !(e.nextSl > 0));
        if (!(planLike && reduceOnlyRow(e.source) && removes))
            return ModifyPath::bitgetTpSl;
    }
    if (e.is("BINANCE") && isStopKind(e.kind) && !e.priceChanged && tpsl)
        return ModifyPath::binanceLegs;
    return ModifyPath::rebuild;
}

// Turns the various side fields into LONG or SHORT, from the most to the least direct: the
// position side, then "holdSide", then the order side. If none of them can be read, the original
// text is passed on unchanged.
QString bitgetPositionSide(const Edit& e)
{
    QString p = e.positionSide.toUpper();
    if (p == QLatin1String("BUY"))
        p = QStringLiteral("LONG");
    else if (p == QLatin1String("SELL"))
        p = QStringLiteral("SHORT");
    if (p == QLatin1String("LONG") || p == QLatin1String("SHORT"))
        return p;
    const QString hold = R::upperTrimmed(e.source, "holdSide");
    if (hold == QLatin1String("LONG") || hold == QLatin1String("SHORT"))
        return hold;
    if (e.side == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (e.side == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    return e.positionSide;
}

// Describes the order that takes the place of a cancelled one, carrying over what the edit did not
// touch.
OrderRequest buildMainRequest(const Edit& e)
{
    const bool binance = e.is("BINANCE");
    const QString positionSide = e.is("BITGET") ? bitgetPositionSide(e) : e.positionSide;
    JsonObject extra;
    if (!positionSide.isEmpty())
        extra["positionSide"] = positionSide.toStdString();
    // At Binance the TP and SL are orders of their own, built by buildLegOrder, so they stay out
    // of the main request; the other exchanges get them along with it.
    if (!binance && e.tpWanted())
        extra["tp_trigger_price"] = e.nextTp;
    if (!binance && e.slWanted())
        extra["sl_trigger_price"] = e.nextSl;
    if (isStopKind(e.kind))
        if (const QString algo = Support::resolveAlgoType(e.slWanted(), e.tpWanted(), binance, true, e.source);
            !algo.isEmpty())
            extra["algoOrderType"] = algo.toStdString();
    if (e.is("BITGET") && (e.tradeSide == QLatin1String("OPEN") || e.tradeSide == QLatin1String("CLOSE")))
        extra["tradeSide"] = e.tradeSide.toLower().toStdString();
    if (e.is("HTX")) {
        extra["htxQuantityInContract"] = true;
        if (e.tpChanged || e.slChanged)
            extra["htxSuppressOpenOrderTpSlRows"] = true;
    }
    if (e.is("BYBIT") && isStopKind(e.kind)) {
        // The direction is passed on only if it is exactly 1 or 2; a missing field reads as 0 and
        // is left out.
        const double direction = Support::toDouble(e.source.if_contains("triggerDirection"));
        if (direction == 1 || direction == 2)
            extra["bybitTriggerDirection"] = qint64(direction);
    }
    OrderRequest r;
    r.platform = e.platform;
    r.symbol = e.symbol;
    r.marketType = OrderMarketType::futures;
    r.side = e.side == QLatin1String("BUY") ? OrderSide::buy : OrderSide::sell;
    r.type = e.kind;
    // Just the unfilled part is ordered again. Sending the full quantity would repeat what has
    // already been filled.
    r.quantity = e.remaining;
    r.quantityUnit = OrderQuantityUnit::base;
    if (isStopKind(e.kind)) {
        const double reference = Support::resolveReferencePrice(e.source, e.nextPrice > 0 ? e.nextPrice : e.oldPrice);
        if (reference > 0)
            r.referencePrice = reference;
        // The trigger is the one the row had; an edit changes the price, TP and SL but not this
        // value.
        r.triggerPrice = e.rowTrigger;
    }
    if (isPricedKind(e.kind)) {
        r.price = e.nextPrice;
        r.timeInForce = e.timeInForce;
    }
    bool reduceOnly = R::isTrue(e.source, "reduceOnly");
    // At Bitget the trade side outranks the row's "reduceOnly" flag in both directions.
    if (e.is("BITGET") && e.tradeSide == QLatin1String("OPEN"))
        reduceOnly = false;
    if (e.is("BITGET") && e.tradeSide == QLatin1String("CLOSE"))
        reduceOnly = true;
    r.reduceOnly = reduceOnly;
    // The name ties the main order to its legs, which get the same fresh key with "_tp" and "_sl".
    // Without legs no client id is set here.
    if (binance && (e.tpWanted() || e.slWanted()))
        r.clientOrderId = e.freshGroupKey + QStringLiteral("_main");
    if (!e.mode.isEmpty())
        r.mode = e.mode;
    r.extra = std::move(extra);
    return r;
}

// The leg of a rebuilt group: among the members by suffix, else by kind, else the row itself.
std::optional<JsonObject> rebuildLeg(const JsonObject& source, bool tp)
{
    // The suffix is the surest sign of a leg and is checked over the whole list first; a
    // reduce-only member of the right kind is taken only when no name fits.
    const QLatin1String suffix(tp ? "_tp" : "_sl");
    const std::vector<JsonObject> list = members(source);
    for (const JsonObject& m : list)
        if (clientIdOf(m).toLower().endsWith(suffix))
            return m;
    for (const JsonObject& m : list)
        if (reduceOnlyRow(m) && isProtectiveKind(m, tp))
            return m;
    if (reduceOnlyRow(source) && isProtectiveKind(source, tp))
        return source;
    return std::nullopt;
}

// The leg edited in place: the table row's members, the account's open orders of the same group, the row.
std::optional<JsonObject> inPlaceLeg(const Edit& e, const JsonObject& tableRow, bool tp)
{
    const QLatin1String suffix(tp ? "_tp" : "_sl");
    const std::vector<JsonObject> list = members(tableRow);
    for (const JsonObject& m : list)
        if (clientIdOf(m).toLower().endsWith(suffix))
            return m;
    for (const JsonObject& m : list)
        if (reduceOnlyRow(m) && isProtectiveKind(m, tp))
            return m;
    // The table row may lack its members, so the account's open orders are searched next, limited
    // to the same account, symbol and platform.
    const QString symbol = e.symbol.trimmed().toUpper();
    const QString group = e.groupKey.toLower();
    for (const JsonObject& row : TradingOrderOperations::current().futuresOpenOrders(e.accountKey)) {
        if (R::trimmed(row, "accountKey") != e.accountKey.trimmed() || R::platformOf(row) != QLatin1String("BINANCE")
            || R::upperTrimmed(row, "symbol") != symbol)
            continue;
        const QString id = clientIdOf(row).toLower();
        // A leg with the prefix must belong to this very group, or another group's TP on the same
        // symbol could be edited. An id without the prefix passes on its suffix alone, provided
        // the kind fits as well.
        if (!id.endsWith(suffix) || (id.startsWith(QLatin1String(kGroupPrefix)) && !id.startsWith(group)))
            continue;
        if (isProtectiveKind(row, tp))
            return row;
    }
    if (reduceOnlyRow(tableRow) && isProtectiveKind(tableRow, tp))
        return tableRow;
    return std::nullopt;
}


// Holds either a request ready to send or the reason for refusing it; callers test the request
// first.
struct LegBuild
{
    std::optional<OrderRequest> request;
    QString error;
};

// A protective leg of a Binance group; refused when it would fire at once.
LegBuild buildLegOrder(const Edit& e, bool tp, double trigger, const std::optional<JsonObject>& leg,
                       const QString& clientAlgoId, bool rebuild)
{
    // An existing leg is the model for the new one. Without it the source row serves, from which
    // the closing side is worked out.
    const JsonObject& tmpl = leg ? *leg : e.source;
    const JsonObject* legPtr = leg ? &*leg : nullptr;
    const OrderSide closeSide = Support::resolveBinanceTpSlCloseSide(tmpl);
    QString positionSide = R::trimmed(tmpl, "positionSide");
    if (positionSide.isEmpty())
        positionSide = e.positionSide.trimmed();
    // The leg and the source row are passed separately, since a type read from the main order must
    // not be taken for that of a leg.
    const QString algoType = Support::resolveBinanceProtectiveAlgoType(legPtr, e.source, tp);
    const OrderTypeKind kind = Support::resolveOrderTypeKind(true, algoType, tmpl);
    const QString workingType = Support::resolveBinanceWorkingType(legPtr, e.source);
    const std::optional<bool> priceProtect = Support::resolveBinancePriceProtect(legPtr, e.source);
    const double reference = Support::resolveReferencePrice(tmpl, e.nextPrice > 0 ? e.nextPrice : e.oldPrice);
    if (const std::optional<QString> refusal =
            Support::validateBinanceProtectiveTrigger(algoType, tp, closeSide, reference, trigger))
        return {std::nullopt, *refusal};
    qDebug().noquote() << (rebuild ? "[Binance][inline-modify][group-rebuild][submit]" : "[Binance][inline-modify][tpsl][submit]")
                       << "symbol=" + e.symbol << "isTp=" + QString::number(tp) << "triggerPrice=" + QString::number(trigger, 'g', 15)
                       << "referencePrice=" + QString::number(reference, 'g', 15)
                       << "closeSide=" + QString::fromLatin1(closeSide == OrderSide::buy ? "BUY" : "SELL")
                       << "algoOrderType=" + algoType << "orderType=" + QString::fromLatin1(kind == OrderTypeKind::limitStopLoss ? "limitStopLoss" : "marketStopLoss")
                       << "workingType=" + workingType << "clientAlgoId=" + clientAlgoId << "positionSide=" + positionSide
                       << "priceProtect=" + (priceProtect ? QString::number(*priceProtect) : QStringLiteral("undecided"));
    OrderRequest r;
    r.platform = e.platform;
    r.symbol = e.symbol;
    r.marketType = OrderMarketType::futures;
    r.side = closeSide;
    r.type = kind;
    // The legs cover the part still open in the main order, in line with the size of the main
    // request.
    r.quantity = e.remaining;
    r.quantityUnit = OrderQuantityUnit::base;
    r.referencePrice = reference;
    r.triggerPrice = trigger;
    // A limit leg needs a price besides its trigger. It comes from the model row and not from
    // e.nextPrice, which belongs to the main order.
    if (kind == OrderTypeKind::limitStopLoss) {
        r.price = Support::toDouble(tmpl.if_contains("price"));
        QString tif = R::trimmed(tmpl, "timeInForce");
        if (tif.isEmpty())
            tif = e.timeInForce.trimmed();
        r.timeInForce = tif.isEmpty() ? QStringLiteral("GTC") : tif;
    }
    r.reduceOnly = true;
    if (!e.mode.isEmpty())
        r.mode = e.mode;
    r.extra["algoOrderType"] = algoType.toStdString();
    r.extra["clientAlgoId"] = clientAlgoId.toStdString();
    if (!positionSide.isEmpty())
        r.extra["positionSide"] = positionSide.toStdString();
    if (!workingType.isEmpty())
        r.extra["workingType"] = workingType.toStdString();
    // Left out if neither row states it, so that no choice is made on the trader's behalf.
    if (priceProtect)
        r.extra["priceProtect"] = *priceProtect;
    return {std::move(r), {}};
}

// An in-place leg step decided before anything is sent.
struct LegStep
{
    bool tp = false;
    std::optional<JsonObject> leg;
    // True when the wanted price is 0. Together with an empty leg this makes a step that sends
    // nothing.
    bool removal = false;
    double price = 0;
    // Filled only if a price is wanted and no existing leg was found; an existing leg is modified
    // or cleared instead.
    std::optional<OrderRequest> create;
};

// Gives the pending row the ids and sizes of the order just placed, so that it can be matched with
// the new order. 6 contracts at 0.01 each and a price of 50000 give baseQty 0.06, qty 6 and
// quoteQty 3000. Ids missing from the answer are left out and not written as blanks.
JsonObject htxPendingIdentity(const Edit& e, const OrderResult& result)
{
    JsonObject raw;
    if (result.raw && result.raw->is_object())
        raw = result.raw->as_object();
    JsonObject data;
    if (const Json* d = raw.if_contains("data"); d && d->is_object())
        data = d->as_object();
    JsonObject next;
    QString orderId = R::trimmed(data, "order_id");
    if (orderId.isEmpty())
        orderId = R::trimmed(data, "order_id_str");
    if (!orderId.isEmpty())
        next["orderId"] = orderId.toStdString();
    QString clientId = R::trimmed(data, "client_order_id");
    if (clientId.isEmpty())
        clientId = R::trimmed(raw, "clientOrderId");
    if (!clientId.isEmpty())
        next["clientOrderId"] = clientId.toStdString();
    next["price"] = e.nextPrice;
    const double base = e.remaining * e.remainingToBase;
    next["baseQty"] = base;
    next["qty"] = e.remaining;
    if (e.nextPrice > 0 && base > 0)
        next["quoteQty"] = e.nextPrice * base;
    next["takeProfitPrice"] = e.nextTp;
    next["stopLossPrice"] = e.nextSl;
    next["status"] = "SUBMITTED";
    next["statusLabel"] = tr("waiting_execution_label").toStdString();
    const qint64 now = Clock::instance().epochMs();
    next["time"] = now;
    next["updateTime"] = now;
    return next;
}

} // namespace

// Gives true when the edit went through or there was nothing to change, and false after a refusal
// or failure. The parameters are taken by value because they must outlive the caller's arguments
// across each co_await.
QCoro::Task<bool> FuturesOpenOrderModifyUseCase::execute(FuturesOpenOrderModifyIntent intent,
                                                         FuturesOpenOrderModifyCallbacks callbacks) const
{
    // For refusals before sending: no pending row has been set and no mask shown yet, so there is
    // nothing to undo.
    auto refuse = [&callbacks](QString message) -> QCoro::Task<bool> {
        if (callbacks.showError)
            co_await callbacks.showError(std::move(message), std::nullopt);
        co_return false;
    };
    const Edit e = readEdit(intent, callbacks);
    if (e.accountKey.isEmpty() || e.symbol.isEmpty() || e.platform.isEmpty())
        co_return co_await refuse(tr("missing_account_symbol_platform_cannot_modify_order"));
    if (!e.conditional && e.orderTypeText != QLatin1String("LIMIT"))
        co_return co_await refuse(tr("only_limit_orders_supported_modify"));
    // An edit that changes nothing ends as a success without sending a request.
    if (!e.priceChanged && !e.tpChanged && !e.slChanged)
        co_return true;
    const bool badPrice = isPricedKind(e.kind) && (!(e.nextPrice > 0) || !std::isfinite(e.nextPrice));
    // A TP or SL of 0 is allowed here because it means "none"; negative and non-finite values are
    // not.
    const bool badLegs = !std::isfinite(e.nextTp) || !std::isfinite(e.nextSl) || e.nextTp < 0 || e.nextSl < 0;
    if (!(e.quantity > 0) || !std::isfinite(e.quantity) || badPrice || badLegs)
        co_return co_await refuse(tr("invalid_price_or_quantity"));
    const ModifyPath path = choosePath(e);
    // The OKX price path sends just the new price, so it can do without a trigger.
    if (isStopKind(e.kind) && !(e.rowTrigger > 0) && path != ModifyPath::okxPrice)
        co_return co_await refuse(tr("missing_trigger_price_cannot_modify_conditional_order"));

    TradingOrderOperations& ops = TradingOrderOperations::current();
    // Built for whichever path was chosen, but sent only by the rebuild.
    const OrderRequest main = buildMainRequest(e);
    // Every check of a cancel and rebuild comes before the cancel.
    std::vector<OrderRequest> rebuiltLegs;
    std::vector<LegStep> legSteps;
    if (path == ModifyPath::rebuild) {
        if (!(e.remaining > kTolerance))
            co_return co_await refuse(tr("order_quantity_invalid_cannot_modify_order"));
        // The quantity check works in the base asset, while an HTX main request counts contracts:
        // 6 contracts of 0.01 are checked as 0.06. Reduce-only orders skip this check.
        OrderRequest inBase = main;
        inBase.quantity = e.remaining * e.remainingToBase;
        if (!main.isReduceOnly())
            if (const std::optional<QString> quantityRefusal = ops.checkFuturesQuantity(inBase))
                co_return co_await refuse(*quantityRefusal);
        if (e.is("BINANCE")) {
            for (const bool tp : {true, false}) {
                const double trigger = tp ? e.nextTp : e.nextSl;
                if (!(trigger > 0))
                    continue;
                const std::optional<JsonObject> leg = rebuildLeg(e.source, tp);
                // Both legs are built even if just one of them was edited, since the rebuild has
                // to place the untouched one again too.
                LegBuild built = buildLegOrder(e, tp, trigger, leg, e.freshGroupKey + QLatin1String(tp ? "_tp" : "_sl"), true);
                if (!built.request)
                    co_return co_await refuse(built.error);
                rebuiltLegs.push_back(std::move(*built.request));
            }
        }
    } else if (path == ModifyPath::binanceLegs) {
        for (const bool tp : {true, false}) {
            if (!(tp ? e.tpChanged : e.slChanged))
                continue;
            LegStep step;
            step.tp = tp;
            step.price = tp ? e.nextTp : e.nextSl;
            step.removal = !(step.price > 0);
            step.leg = inPlaceLeg(e, intent.row, tp);
            // The request for a missing leg is built now, so that a trigger which would fire at
            // once is refused before the other leg has been touched.
            if (!step.leg && !step.removal) {
                LegBuild built = buildLegOrder(e, tp, step.price, std::nullopt,
                                               e.groupKey + QLatin1String(tp ? "_tp" : "_sl"), false);
                if (!built.request)
                    co_return co_await refuse(built.error);
                step.create = std::move(built.request);
            }
            legSteps.push_back(std::move(step));
        }
    }
    // Taken after the checks and before the first request. As a local of the coroutine it lives
    // until execute ends, across the awaits in between, and so covers the cancel and the new
    // orders as one step.
    SharedLock lock(e.source);
    if (!lock.taken())
        co_return co_await refuse(tr("trade_line_order_busy"));

    // The pending row may take the same identity back only after an in-place change.
    auto setPending = [&](bool tpFlag, bool slFlag, bool allowSameIdentityApply) {
        if (callbacks.setPendingModify)
            callbacks.setPendingModify(e.source, e.nextPrice, e.quantity, e.nextTp, e.nextSl, tpFlag, slFlag,
                                       allowSameIdentityApply);
    };
    ops.showProgressMask();
    // The text is kept and shown after the try block, because C++ does not allow co_await inside a
    // catch handler.
    QString failure;
    bool cancelled = false;
    try {
        switch (path) {
        case ModifyPath::okxTpSl: {
            qDebug().noquote() << "[OKX][inline-open-order-tpsl][submit] accountKey=" + e.accountKey
                    << "symbol=" + e.symbol << "orderId=" + R::firstNonEmptyTrimmed(e.source, {"orderId", "ordId"})
                    << "clientOrderId=" + R::firstNonEmptyTrimmed(e.source, {"clientOrderId", "clOrdId"})
                    << "algoId=" + R::trimmed(e.source, "algoId")
                    << "clientAlgoId=" + R::firstNonEmptyTrimmed(e.source, {"clientAlgoId", "algoClOrdId"})
                    << "tpChanged=" + QString::number(e.tpChanged) << "slChanged=" + QString::number(e.slChanged)
                    << "nextTp=" + QString::number(e.nextTp, 'g', 15) << "nextSl=" + QString::number(e.nextSl, 'g', 15);
            // No value tells the update to leave that leg alone, while 0 stands for its removal;
            // passing 0 for an untouched leg would mix up the two.
            const std::optional<double> tp = e.tpChanged ? std::optional(e.nextTp) : std::nullopt;
            const std::optional<double> sl = e.slChanged ? std::optional(e.nextSl) : std::nullopt;
            const OrderResult r = co_await ops.updateOkxOpenOrderTpSlByAccountKey(e.accountKey, e.source, sl, e.symbol, tp);
            if (!r.success)
                throw TradingUseCaseError(messageOr(r, "modify_take_profit_stop_loss_failed"));
            // On the OKX paths the row becomes pending after the exchange has accepted. The
            // remaining paths set it before sending and depend on the clean-up at the end if they
            // fail.
            setPending(e.tpChanged, e.slChanged, true);
            break;
        }
        case ModifyPath::okxPrice: {
            qDebug().noquote() << "[OKX][inline-open-order-price][submit] accountKey=" + e.accountKey
                    << "symbol=" + e.symbol << "orderId=" + R::trimmed(e.source, "orderId")
                    << "clientOrderId=" + R::trimmed(e.source, "clientOrderId")
                    << "oldPrice=" + QString::number(e.oldPrice, 'g', 15)
                    << "nextPrice=" + QString::number(e.nextPrice, 'g', 15);
            const OrderResult r = co_await ops.modifyLimitOrderPrice(e.accountKey, true, e.source, e.nextPrice);
            if (!r.success)
                throw TradingUseCaseError(messageOr(r, "modify_failed"));
            setPending(false, false, true);
            break;
        }
        case ModifyPath::bitgetTpSl: {
            setPending(e.tpChanged, e.slChanged, true);
            const OrderResult r = co_await ops.updateBitgetOpenOrderTpSlByAccountKey(
                e.accountKey, e.source, e.symbol, e.slChanged, e.tpChanged, e.nextSl, e.nextTp);
            if (!r.success)
                throw TradingUseCaseError(messageOr(r, "modify_take_profit_stop_loss_failed"));
            break;
        }
        case ModifyPath::binanceLegs: {
            setPending(e.tpChanged, e.slChanged, false);
            // TP first, then SL; the first leg that does not go through ends the edit.
            for (LegStep& step : legSteps) {
                // Stays empty if a removal finds no leg: there is nothing to cancel, and the step
                // passes without error.
                std::optional<OrderResult> r;
                if (step.leg) {
                    if (step.removal)
                        r = co_await ops.clearTpSlPrice(true, false, step.tp, *step.leg);
                    else
                        r = co_await ops.modifyTpSlPrice(true, false, step.tp, *step.leg, step.price);
                } else if (step.create) {
                    r = co_await ops.submitOrderByAccountKey(e.accountKey, *step.create);
                    if (r->success)
                        ops.scheduleFuturesOpenOrdersRefresh(e.accountKey);
                }
                if (r && !r->success)
                    throw TradingUseCaseError(legFailure(*r, step.tp, "rebuild_tpsl_order_failed"));
            }
            break;
        }
        case ModifyPath::rebuild: {
            setPending(e.tpChanged, e.slChanged, false);
            JsonObject toCancel = e.source;
            // A Bybit cancel counts only once the exchange confirms the order's end.
            if (e.is("BYBIT"))
                toCancel["strictCancelVerify"] = true;
            const OrderResult c = co_await ops.cancelFuturesOrderByAccountKey(e.accountKey, toCancel);
            if (!c.success)
                throw TradingUseCaseError(messageOr(c, "cancel_original_order_failed"));
            // From here on the original order is gone, so a later failure must also refresh the
            // open orders; the row on screen would otherwise show an order that no longer exists.
            cancelled = true;
            const OrderResult placed = co_await ops.submitOrderByAccountKey(e.accountKey, main);
            // Without a verdict the new order may stand: it is looked up, and no leg is placed beside it.
            if (!placed.success && outcomeUnknown(placed))
                throw TradingUseCaseError(tr("order_outcome_unknown_looking_up"));
            if (!placed.success)
                throw TradingUseCaseError(messageOr(placed, "rebuild_main_order_failed"));
            // Goes before the legs, so that the row has its new identity even if a later step
            // fails.
            if (e.is("HTX") && callbacks.updatePendingModifyIdentity)
                callbacks.updatePendingModifyIdentity(intent.row, htxPendingIdentity(e, placed));
            // Each leg goes on its own: one refused or unanswered leg never leaves the other unplaced.
            QStringList problems;
            for (const OrderRequest& leg : rebuiltLegs) {
                const OrderResult r = co_await ops.submitOrderByAccountKey(e.accountKey, leg);
                if (r.success)
                    continue;
                // The suffix set in buildLegOrder is what tells TP from SL here, so that the
                // message names the right leg.
                const bool tpLeg = leg.extra.contains("clientAlgoId")
                    && JsonRead::asStr(leg.extra.at("clientAlgoId")).toLower().endsWith(QLatin1String("_tp"));
                problems << legFailure(r, tpLeg, "rebuild_tpsl_order_failed");
            }
            if (!problems.isEmpty())
                throw TradingUseCaseError(problems.join(QStringLiteral("；")));
            if (e.is("BYBIT") || e.is("BITGET"))
                ops.scheduleFuturesOpenOrdersRefresh(e.accountKey);
            // Applies when neither TP nor SL changed, so there is no new leg price to wait for;
            // the pending mark is taken off after a delay instead. The timer may run after this
            // coroutine has ended, so the lambda holds copies, and it asks whether the host is
            // closed before touching the row.
            if (e.conditional && !e.is("BYBIT") && !e.is("BITGET") && !e.tpChanged && !e.slChanged) {
                const JsonObject row = intent.row;
                auto isHostClosed = callbacks.isHostClosed;
                auto clear = callbacks.clearPendingModify;
                Clock::singleShot(kDelayedClearMs, nullptr, [row, isHostClosed, clear] {
                    if (isHostClosed && isHostClosed())
                        return;
                    if (clear)
                        clear(row);
                });
            }
            break;
        }
        }
    } catch (const TradingUseCaseError& error) {
        failure = failureText(error.message());
    } catch (const std::exception& error) {
        failure = QString::fromStdString(error.what());
    }
    if (failure.isEmpty()) {
        ops.playOpenPosition();
        ops.hideProgressMask();
        co_return true;
    }
    // A failure before the cancel left the original order as it was and needs no refresh here.
    if (cancelled)
        ops.scheduleFuturesOpenOrdersRefresh(e.accountKey);
    // Takes the intent's row and not e.source, whose ids may have been replaced by those of the
    // source order.
    if (callbacks.clearPendingModify)
        callbacks.clearPendingModify(intent.row);
    ops.playError();
    ops.hideProgressMask();
    if (callbacks.showError)
        co_await callbacks.showError(failure, tr("modify_failed"));
    co_return false;
}

} // namespace morvi
