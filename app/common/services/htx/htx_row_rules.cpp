#include "common/services/htx/htx_row_rules.h"

#include "common/services/order/trade_line_modify_rules.h"

namespace morvi {

namespace R = OrderRowRules;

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

std::optional<OrderRowExchange::TpSlChildLegs> HtxRowRules::listedTpSlChild(const Row& row) const
{
    if (!R::isExplicitHtxTpSlChildOrder(row))
        return std::nullopt;
    return TpSlChildLegs{R::isHtxTpSlChildTakeProfit(row), R::isHtxTpSlChildStopLoss(row)};
}

} // namespace morvi
