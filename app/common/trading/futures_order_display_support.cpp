/*
 * Turns futures rows whose fields vary by exchange into what the tables show: a PnL percentage, a
 * history row with a fixed set of keys, a status text and answers about take-profit and stop-loss
 * orders. Each function works from its arguments and keeps no state, so they can be called in any
 * order. The file-local helpers absorb missing and null fields, which lets the rules compare plain
 * values. Several rules match a label against translated text, so that text has to come from the
 * same language as the lookup here.
 */
#include "common/trading/futures_order_display_support.h"

#include <cmath>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

QString tr(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

// Missing, null and non-finite values all read as 0, so callers can test with > 0 or != 0 and
// divide without letting NaN reach a result.
double number(const JsonObject& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    if (!v || v->is_null())
        return 0;
    const double d = R::toDouble(*v);
    return std::isfinite(d) ? d : 0;
}

// A null counts as missing, but an empty string, 0 or false is a real value and is kept.
Json valueOr(const JsonObject& row, std::string_view key, Json fallback)
{
    const Json* v = row.if_contains(key);
    return v && !v->is_null() ? *v : fallback;
}

// Takes a flag as a bool, a number or a string, since rows differ in how they send one. Only
// "true", "1" and "yes" count as true in text, in any case and with blanks around them.
bool truthy(const JsonObject& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    if (!v || v->is_null())
        return false;
    if (v->is_bool())
        return v->get_bool();
    if (v->is_number())
        return R::toDouble(*v) != 0;
    const QString t = JsonRead::asStr(*v).trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes");
}

// A leg that closes a position, as the exchanges mark one: a stop order that opens or adds is no stop loss.
bool isPositionLeg(const JsonObject& row)
{
    for (std::string_view key : {"reduceOnly", "closePosition", "closeOnTrigger", "isTpSl"})
        if (truthy(row, key))
            return true;
    // Without a flag, the client id decides. protectiveOrder ends its ids in "_tp" or "_sl", so
    // changing either suffix there means changing it here too.
    for (std::string_view key : {"clientAlgoId", "clientOrderId", "orderLinkId"}) {
        const QString id = R::trimmed(row, key).toLower();
        if (id.endsWith(QLatin1String("_tp")) || id.endsWith(QLatin1String("_sl")))
            return true;
    }
    return false;
}

} // namespace

double FuturesOrderDisplaySupport::resolvePositionHistoryPnlRatio(const JsonObject& row)
{
    // A nonzero unrealized PnL wins; only when it is 0 or missing does the realized one count.
    const double unrealized = number(row, "unrealizedPnl");
    const double pnl = unrealized != 0 ? unrealized : number(row, "realizedPnl");
    const QString platform = R::platformOf(row);
    const double margin = number(row, "margin");
    // Binance rows are worked out from the margin before any ratio field is read: a PnL of 5 on a
    // margin of 50 gives 10. A zero PnL or a missing margin falls through to the fields below.
    if (platform == QLatin1String("BINANCE") && margin > 0 && pnl != 0)
        return pnl / margin * 100;
    const QString unit = R::firstNonEmptyTrimmed(row, {"pnlRatioUnit", "ratioUnit"}).toLower();
    // The order of the keys is their priority: the first with a usable value ends the search.
    // Blank text and "--" are placeholders, so they are passed over instead of being read as 0.
    for (std::string_view key : {"pnlRatio", "profitRate", "pnlRate", "returnRate", "roe", "roeRate", "yieldRate"}) {
        const Json* v = row.if_contains(key);
        if (!v || v->is_null())
            continue;
        const QString t = JsonRead::asStr(*v).trimmed();
        if (t.isEmpty() || t == QLatin1String("--"))
            continue;
        const double ratio = number(row, key);
        if (key == "pnlRatio")
            return ratio;
        // The unit the row states wins; the size guess is only for rows that state none.
        if (unit == QLatin1String("percent"))
            return ratio;
        if (unit == QLatin1String("fraction"))
            return ratio * 100;
        if (ratio == 0)
            return 0;
        // With no unit stated, a size up to and including 1 is read as a fraction: 0.25 becomes
        // 25, while 12.5 stays 12.5.
        return std::abs(ratio) <= 1 ? ratio * 100 : ratio;
    }
    // Last resort when no ratio field was usable: a PnL of 5 on an opening notional of 1000 gives
    // 0.5.
    const double notional = number(row, "openNotional");
    if (notional > 0 && pnl != 0)
        return pnl / notional * 100;
    return 0;
}

// Builds a new row from fixed key lists, so a field not named here is dropped and each named one
// is present in the result. A new table column needs its key added here.
JsonObject FuturesOrderDisplaySupport::normalizeHistoryOrderDisplayRow(const JsonObject& row)
{
    const bool binance = R::platformOf(row) == QLatin1String("BINANCE");
    JsonObject out;
    for (std::string_view key : {"platform", "account", "symbol", "marginCoin", "productType", "side", "type", "typeLabel"})
        out[key] = valueOr(row, key, Json(""));
    // Kept out of number() so that a missing average price stays null and can be told from a price
    // of 0.
    if (const Json* avg = row.if_contains("avgPrice"))
        out["avgPrice"] = *avg;
    else
        out["avgPrice"] = nullptr;
    out["price"] = number(row, "price");
    out["qty"] = number(row, "qty");
    out["executedQty"] = number(row, "executedQty");
    const double quoteQty = number(row, "quoteQty");
    // A bare quantity counts as a quote amount on Binance and as a base amount elsewhere. With
    // only qty = 100 in the row, Binance gets quoteQty 100 and baseQty 0, and the others get
    // quoteQty 0 and baseQty 100.
    out["quoteQty"] = quoteQty > 0 ? quoteQty : binance ? number(row, "qty") : 0.0;
    const double quoteExecuted = number(row, "quoteExecutedQty");
    out["quoteExecutedQty"] = quoteExecuted > 0 ? quoteExecuted : binance ? number(row, "executedQty") : 0.0;
    const double baseQty = number(row, "baseQty");
    out["baseQty"] = baseQty > 0 ? baseQty : binance ? 0.0 : number(row, "qty");
    for (std::string_view key : {"stopPrice", "takeProfitPrice", "stopLossPrice"})
        out[key] = number(row, key);
    for (std::string_view key : {"timeInForce", "status", "statusLabel", "time", "triggerType", "quoteAsset", "baseAsset"})
        out[key] = valueOr(row, key, Json(""));
    out["reduceOnly"] = valueOr(row, "reduceOnly", Json(false));
    for (std::string_view key : {"clientOrderId", "clientAlgoId", "algoId", "orderId"})
        out[key] = valueOr(row, key, Json(""));
    return out;
}

QString FuturesOrderDisplaySupport::resolveHistoryStatusText(const JsonObject& row, const QString& statusText)
{
    const QString platform = R::platformOf(row);
    // Compares displayed text, not a status code, so only a statusText equal to the current
    // translation is swapped.
    if ((platform == QLatin1String("OKX") || platform == QLatin1String("BYBIT")) && statusText == tr("canceled_label"))
        return tr("revoked_label");
    return statusText;
}

bool FuturesOrderDisplaySupport::isTpSlCombinedConditionalOrder(const JsonObject& row)
{
    const QString label = R::trimmed(row, "typeLabel");
    const QString combined = tr("take_profit_stop_loss");
    // The empty check matters because every string contains the empty string, so a blank
    // translation would otherwise match each label.
    if ((!combined.isEmpty() && label.contains(combined)) || label.toUpper().contains(QLatin1String("TPSL"))
        || R::upperTrimmed(row, "planType") == QLatin1String("PROFIT_LOSS"))
        return true;
    return number(row, "takeProfitPrice") > 0 && number(row, "stopLossPrice") > 0;
}

// Works in two steps: first decide whether the row is a take-profit or stop-loss order at all,
// then rule out those that execute as a limit order.
bool FuturesOrderDisplaySupport::isMarketTpSlConditionalOrder(const JsonObject& row)
{
    const QString platform = R::platformOf(row);
    const QString type = R::upperTrimmed(row, "type");
    const QString plan = R::upperTrimmed(row, "planType");
    const QString label = R::trimmed(row, "typeLabel");
    auto labelHas = [&label](const char* key) {
        const QString t = tr(key);
        return !t.isEmpty() && label.contains(t);
    };
    bool byType = false;
    // Other platforms skip this block and qualify only through the combined-order test below.
    if (platform == QLatin1String("BINANCE") || platform == QLatin1String("BYBIT")) {
        const bool stopMarked = type.startsWith(QLatin1String("STOP")) || plan.contains(QLatin1String("LOSS"))
            || labelHas("stop_loss_label");
        // A take-profit mark or a filled price is enough alone, but a stop mark also needs
        // isPositionLeg. A STOP_MARKET row with reduceOnly set passes; the same row without
        // closing marks or prices does not.
        byType = type.contains(QLatin1String("TAKE_PROFIT")) || plan.contains(QLatin1String("PROFIT"))
            || labelHas("take_profit_label") || (stopMarked && isPositionLeg(row))
            || number(row, "takeProfitPrice") > 0 || number(row, "stopLossPrice") > 0;
    }
    if (!byType && !isTpSlCombinedConditionalOrder(row))
        return false;
    // Comes last as a veto: TAKE_PROFIT_LIMIT passes the tests above and is turned away here.
    if (type.contains(QLatin1String("LIMIT")) || label.toUpper().contains(QLatin1String("LIMIT")) || labelHas("limit_keyword"))
        return false;
    return true;
}

bool FuturesOrderDisplaySupport::shouldDisableConditionalInlineTpSlEdit(const JsonObject& row)
{
    return R::platformOf(row) == QLatin1String("HTX");
}

} // namespace morvi
