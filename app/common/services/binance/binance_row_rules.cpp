/*
 * Decides what a Binance account row means from its fields: whether it protects a position, waits
 * for a spot trigger or belongs to an order list, and which position side a TP/SL order binds to.
 * The free functions in the inner namespace hold the tests, and the BinanceRowRules overrides
 * forward to them, some with a check of their own in front. The code keeps no state between calls,
 * so a row can be judged at any time and in any order.
 */
#include "common/services/binance/binance_row_rules.h"

#include <cmath>

#include <QRegularExpression>

#include "common/services/order/trade_line_modify_rules.h"

namespace morvi {

namespace R = OrderRowRules;

namespace binance {

namespace {

QString protectiveClientId(const JsonObject& row)
{
    // A present clientAlgoId wins over clientOrderId. Lower case lets the suffix tests match "_TP"
    // as well as "_tp".
    const Json* v = R::firstPresent(row, {"clientAlgoId"});
    return (v ? JsonRead::asStr(*v) : R::text(row, "clientOrderId")).toLower();
}

} // namespace

bool isTpProtectiveOrder(const JsonObject& row)
{
    // An opening order may carry inline take-profit and stop-loss prices too, so without a closing
    // flag it is not protective, whatever its type or id says.
    if (!R::isTrue(row, "reduceOnly") && !R::isTrue(row, "closePosition"))
        return false;
    if (R::text(row, "type").toUpper().contains(QLatin1String("TAKE_PROFIT")))
        return true;
    if (protectiveClientId(row).endsWith(QLatin1String("_tp")))
        return true;
    // Inline prices decide only when one of them stands alone. A row with take profit 110 and stop
    // loss 90 matches neither this test nor its twin in isSlProtectiveOrder.
    return R::resolveInlineTakeProfitPrice(row) > 0 && !(R::resolveInlineStopLossPrice(row) > 0);
}

bool isSlProtectiveOrder(const JsonObject& row)
{
    if (!R::isTrue(row, "reduceOnly") && !R::isTrue(row, "closePosition"))
        return false;
    const QString type = R::text(row, "type").toUpper();
    if (type.startsWith(QLatin1String("STOP")) || type.contains(QLatin1String("STOP_LOSS")))
        return true;
    if (protectiveClientId(row).endsWith(QLatin1String("_sl")))
        return true;
    return R::resolveInlineStopLossPrice(row) > 0 && !(R::resolveInlineTakeProfitPrice(row) > 0);
}

bool isSpotTriggerType(const QString& type)
{
    static const QStringList types = {QStringLiteral("STOP_MARKET"),     QStringLiteral("TAKE_PROFIT_MARKET"),
                                      QStringLiteral("STOP_LOSS"),       QStringLiteral("TAKE_PROFIT"),
                                      QStringLiteral("STOP_LOSS_LIMIT"), QStringLiteral("TAKE_PROFIT_LIMIT")};
    return types.contains(type);
}

bool isSpotTriggerTradeLineRow(const JsonObject& row)
{
    if (R::isTrue(row, "binanceSpotOrderList"))
        return false;
    if (isSpotTriggerType(R::typeOrOrderType(row)))
        return true;
    // The type is no trigger type here, so the row needs both a trigger price and the algo or plan
    // mark to count.
    return R::resolveTradeLineOpenOrderTriggerPriceForModify(row) > 0 && R::isAlgoOrPlan(row);
}

bool isSpotTriggerMainOrder(const JsonObject& row)
{
    static const QStringList triggerTypes = {QStringLiteral("STOP_LOSS"),       QStringLiteral("TAKE_PROFIT"),
                                             QStringLiteral("STOP_LOSS_LIMIT"), QStringLiteral("TAKE_PROFIT_LIMIT"),
                                             QStringLiteral("STOP_MARKET"),     QStringLiteral("TAKE_PROFIT_MARKET")};
    const QString platform = R::platformOf(row);
    if (!platform.isEmpty() && platform != QLatin1String("BINANCE"))
        return false;
    // A row that names a product type or a mode is not taken as a spot row.
    if (!R::trimmed(row, "productType").isEmpty() || !R::trimmed(row, "mode").isEmpty())
        return false;
    if (R::isTrue(row, "binanceSpotOrderList"))
        return false;
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
    const QString listId = R::trimmed(row, "orderListId");
    // A list id of "57" marks a list member and ends the test. "-1" does not match the digits and
    // "0" is let through, so neither excludes the row.
    if (digits.match(listId).hasMatch() && listId != QLatin1String("0"))
        return false;
    if (!R::trimmed(row, "listClientOrderId").isEmpty())
        return false;
    if (const Json* g = R::get(row, "groupedOrders"); g && g->is_array() && !g->get_array().empty())
        return false;
    if (!triggerTypes.contains(R::firstPresentText(row, {"type", "orderType"}).trimmed().toUpper()))
        return false;
    return TradeLineModifyRules::resolveSpotExplicitTriggerPrice(row) > 0;
}

QString tpSlBindingSideKey(const JsonObject& row)
{
    const bool closing = R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition");
    const QString byPosition = R::resolvePositionKeySide(R::text(row, "positionSide"), QString());
    if (!byPosition.isEmpty())
        return byPosition;
    // A closing order sells a long and buys back a short, so its side is turned round. Without
    // this step the last line would bind a closing SELL by its own side.
    if (R::platformOf(row) == QLatin1String("BINANCE") && closing) {
        const QString side = R::upperTrimmed(row, "side");
        if (side == QLatin1String("SELL"))
            return QStringLiteral("LONG");
        if (side == QLatin1String("BUY"))
            return QStringLiteral("SHORT");
    }
    return R::resolvePositionKeySide(R::text(row, "positionSide"), R::text(row, "side"));
}

bool isSpotUnknownOrderCancelFailure(const OrderResult& cancel)
{
    // The code or wording may stand in the message or only in the raw reply, so both are joined
    // and searched in lower case.
    QString joined = cancel.message.value_or(QString()).toLower();
    joined += QLatin1Char(' ');
    if (cancel.raw)
        joined += QString::fromStdString(writeJson(*cancel.raw)).toLower();
    return joined.contains(QLatin1String("-2011")) || joined.contains(QLatin1String("unknown order"));
}

bool isSpotTriggerRetryPriceNear(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return false;
    // The tolerance grows with the price: about 0.05 at 50000. At 0.00001 the relative part is
    // just 1e-11, and the fixed 1e-8 sets the limit.
    return std::fabs(a - b) <= std::fabs(a) * 1e-6 + 1e-8;
}

bool isSpotOrderListMember(const JsonObject& row)
{
    if (!R::trimmed(row, "orderListId").isEmpty() && R::trimmed(row, "orderListId") != QLatin1String("-1"))
        return true;
    if (!R::trimmed(row, "listClientOrderId").isEmpty())
        return true;
    const Json* g = R::get(row, "groupedOrders");
    return g && g->is_array() && !g->get_array().empty();
}

} // namespace binance

bool BinanceRowRules::keysTriggerOrderBySlot(const Row& row) const
{
    return binance::isSpotTriggerTradeLineRow(row);
}

bool BinanceRowRules::showsTriggerAsOpenOrderPrice(const Row& row) const
{
    if (!R::text(row, "productType").isEmpty() || !R::text(row, "mode").isEmpty())
        return false;
    return binance::isSpotTriggerType(R::typeOrOrderType(row));
}

bool BinanceRowRules::cancelsSpotOrderByTrigger(const Row&, const SpotCancelFacts& f) const
{
    return binance::isSpotTriggerType(f.type);
}


void BinanceRowRules::addLimitModifyExtra(bool isFutures, const Row& row, JsonObject& out,
                                          const std::function<void()>&) const
{
    // Futures rows and spot rows that are not a single trigger order get no extra fields at all.
    if (isFutures || !binance::isSpotTriggerMainOrder(row))
        return;
    const QString algo = R::firstPresentText(row, {"algoOrderType", "type"}).trimmed().toUpper();
    if (!algo.isEmpty())
        R::setText(out, "algoOrderType", algo);
    const QString group = TradeLineModifyRules::resolveBinanceSpotTriggerMainGroupKey(row);
    if (!group.isEmpty())
        R::setText(out, "preserveTradeLineGroupKey", group);
    // The flag is set for each row that passed the guard, even when neither text above could be
    // resolved.
    out["skipOptimisticOpenOrderSubmit"] = true;
}

bool BinanceRowRules::isSpotTriggerTradeLineRow(const Row& row) const
{
    return binance::isSpotTriggerTradeLineRow(row);
}

bool BinanceRowRules::awaitsTriggeredTpSlLegs(const Row& row) const
{
    // A protective order is itself a take-profit or stop-loss leg, so it has no legs to wait for.
    return !binance::isTpProtectiveOrder(row) && !binance::isSlProtectiveOrder(row);
}

} // namespace morvi
