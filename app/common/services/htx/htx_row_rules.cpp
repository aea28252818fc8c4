#include "common/services/htx/htx_row_rules.h"

#include "common/services/order/trade_line_modify_rules.h"

namespace morvi {

namespace R = OrderRowRules;

namespace htx {

namespace {

QString childKind(const JsonObject& row)
{
    return R::firstPresentText(row, {"tpsl_order_type", "tpslOrderType", "algoOrderType", "type"}).trimmed().toUpper();
}

} // namespace

bool isTpSlChildTakeProfit(const JsonObject& row)
{
    const QString kind = childKind(row);
    if (kind.contains(QLatin1String("TAKE_PROFIT")) || kind == QLatin1String("TP"))
        return true;
    return R::resolveInlineTakeProfitPrice(row) > 0 && !(R::resolveInlineStopLossPrice(row) > 0);
}

bool isTpSlChildStopLoss(const JsonObject& row)
{
    const QString kind = childKind(row);
    if (kind.contains(QLatin1String("STOP")) || kind == QLatin1String("SL"))
        return true;
    return R::resolveInlineStopLossPrice(row) > 0 && !(R::resolveInlineTakeProfitPrice(row) > 0);
}

bool isTpSlOrderRow(const JsonObject& row)
{
    if (R::isTrue(row, "isTpSl") || R::upperTrimmed(row, "algoSubType") == QLatin1String("TPSL"))
        return true;
    const bool tp = R::num(row, "takeProfitPrice") > 0;
    const bool sl = R::num(row, "stopLossPrice") > 0;
    return tp != sl && (R::isTrue(row, "reduceOnly") || R::isTrue(row, "isAlgo"));
}

} // namespace htx

bool OrderRowRules::isHtxTpSlChildTakeProfit(const Row& row)
{
    return htx::isTpSlChildTakeProfit(row);
}

bool OrderRowRules::isHtxTpSlChildStopLoss(const Row& row)
{
    return htx::isTpSlChildStopLoss(row);
}

std::span<const OrderRowExchange::IdentityTest> HtxRowRules::identityTests() const
{
    static constexpr IdentityTest tests[] = {R::isSameHtxOrderIdentity, R::isSameHtxOrderByWeakSignature};
    return tests;
}


// A cross and an isolated position of one contract and side are two.
QString HtxRowRules::positionSlotSuffix(const Row& row) const
{
    if (R::upperTrimmed(row, "marginType") != QLatin1String("ISOLATED"))
        return {};
    return QStringLiteral("|ISOLATED");
}

bool HtxRowRules::isLocallyHeldOpenOrder(const Row& row, std::int64_t now) const
{
    const Json* tp = R::get(row, "__localHtxPreserveTpUntil");
    const Json* sl = R::get(row, "__localHtxPreserveSlUntil");
    return (tp && R::parseTimeToInt(*tp) >= now) || (sl && R::parseTimeToInt(*sl) >= now);
}

bool HtxRowRules::cancelsSpotOrderByTrigger(const Row& row, const SpotCancelFacts& f) const
{
    const bool cond = R::isAlgoOrPlan(row) || f.labelHas({"conditional_keyword", "take_profit_label", "stop_loss_label"});
    return f.noMode && cond && !f.type.contains(QLatin1String("LIMIT")) && !f.limitText && !f.priced;
}

void HtxRowRules::addLimitModifyExtra(bool isFutures, const Row& row, JsonObject& out,
                                      const std::function<void()>& attachTpSl) const
{
    if (isFutures) {
        out["htxQuantityInContract"] = true;
        attachTpSl();
        return;
    }
    if (isHtxSpotTriggerMainOrder(row)) {
        const QString op = resolveHtxSpotTriggerOperator(row);
        if (!op.isEmpty())
            R::setText(out, "htxOperator", op);
    }
}
bool isHtxSpotTriggerMainOrder(const JsonObject& row)
{
    return R::platformOf(row) == QLatin1String("HTX") && R::trimmed(row, "productType").isEmpty()
        && R::trimmed(row, "mode").isEmpty() && TradeLineModifyRules::resolveSpotExplicitTriggerPrice(row) > 0;
}

QString resolveHtxSpotTriggerOperator(const JsonObject& row)
{
    const QString op = R::firstPresentText(row, {"operator", "htxOperator", "triggerOperator"}).trimmed().toLower();
    if (op == QLatin1String("gte") || op == QLatin1String("lte"))
        return op;
    const QString type = R::firstPresentText(row, {"triggerType", "trigger_type"}).trimmed().toLower();
    return type == QLatin1String("ge") ? QStringLiteral("gte") : type == QLatin1String("le") ? QStringLiteral("lte") : QString();
}

} // namespace morvi
