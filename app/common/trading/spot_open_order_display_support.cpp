/*
 * Works out what a spot open order shows from its JSON row alone: status text and colour, quantity
 * and asset, trigger price, and whether TP/SL can be edited. No state is kept between calls, and
 * the rules feed each other: the colour starts from the resolved status text, quantity and asset
 * both branch on the quote-sized test, and the Bitget edit rule asks for the trigger price. Status
 * labels are compared with translated texts as well as exchange codes, so a result can depend on
 * the current language.
 */
#include "common/trading/spot_open_order_display_support.h"

#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "common/trading/trade_line_rule_support.h"
#include "common/models/trade_platform.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

QString tr(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

QString upperTr(const char* key)
{
    return tr(key).toUpper();
}

// The order of the keys is their priority. A result of 0 also stands for no key present, so
// callers test for a value above 0.
double firstPresentNumber(const JsonObject& row, R::Keys keys)
{
    const Json* v = R::firstPresent(row, keys);
    return v ? R::toDouble(*v) : 0;
}

bool nonEmptyList(const JsonObject& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    return v && v->is_array() && !v->as_array().empty();
}

bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (text.contains(QLatin1String(w)))
            return true;
    return false;
}

bool containsAnyText(const QString& text, std::initializer_list<const char*> keys)
{
    for (const char* k : keys) {
        const QString t = upperTr(k);
        // A key whose text is empty is skipped, because contains() is true for an empty string and
        // would match every status.
        if (!t.isEmpty() && text.contains(t))
            return true;
    }
    return false;
}

} // namespace

QString SpotOpenOrderDisplaySupport::resolveStatusText(const JsonObject& row)
{
    const QString label = R::firstPresentText(row, {"statusLabel", "status"}).trimmed();
    const QString status = R::upperTrimmed(row, "status");
    // Codes are compared trimmed and in upper case, so " live " matches LIVE.
    static const QStringList waiting{QStringLiteral("NEW"), QStringLiteral("PENDING_NEW"), QStringLiteral("LIVE"),
                                     QStringLiteral("SUBMITTED"), QStringLiteral("PRE_SUBMITTED"),
                                     QStringLiteral("CREATED"), QStringLiteral("EFFECTIVE"), QStringLiteral("ORDERING")};
    // The labels are matched in the current language. A label worded differently still resolves
    // through its status code: LIVE with the label "Open" gives the waiting text.
    if (label == tr("new_status_label") || label == tr("unfilled_label") || label == tr("pending_fill_label")
        || waiting.contains(status))
        return tr("waiting_match_label");
    if (label.isEmpty())
        return QStringLiteral("--");
    const QString platform = R::platformOf(row);
    // Only Bybit rows show a triggered or untriggered order as waiting for a match; on other
    // platforms the label passes through unchanged.
    if (platform == QLatin1String("BYBIT")
        && (label == tr("triggered_label") || status == QLatin1String("TRIGGERED")
            || status == QLatin1String("UNTRIGGERED")))
        return tr("waiting_match_label");
    if ((platform == QLatin1String("OKX") || platform == QLatin1String("BYBIT")) && label == tr("canceled_label"))
        return tr("revoked_label");
    return label;
}

quint32 SpotOpenOrderDisplaySupport::resolveStatusColor(const JsonObject& row)
{
    const QString s = R::text(row, "status").toUpper();
    const QString l = resolveStatusText(row).toUpper();
    const QString c = s + u' ' + l;
    // The shown text is tested before the codes. A Bybit row with status TRIGGERED shows the
    // waiting text and turns blue here; without this test the "TRIGGER" match below would make it
    // green.
    if (l.contains(upperTr("waiting_match_label")))
        return kWaitingBlue;
    if (s == QLatin1String("NEW") || s == QLatin1String("PENDING_NEW"))
        return kWaitingBlue;
    if (containsAny(c, {"FILLED", "COMPLETE", "TRIGGER"}) || containsAnyText(c, {"filled_keyword", "triggered_label"}))
        return kDoneGreen;
    if (c.contains(QLatin1String("PARTIAL")) || containsAnyText(l, {"partial_keyword"}))
        return kWaitingBlue;
    // The English words are searched in the status code and the shown text together, the
    // translated words in the shown text only.
    if (containsAny(c, {"CANCEL", "REJECT", "FAIL", "EXPIRE", "ERROR"})
        || containsAnyText(l, {"revoked_label", "canceled_label", "rejected_keyword", "failed_keyword"}))
        return kFailedRed;
    return kNeutralGrey;
}

double SpotOpenOrderDisplaySupport::resolveExplicitTriggerPrice(const JsonObject& row)
{
    return firstPresentNumber(row, {"explicitTriggerPrice", "triggerPrice", "stopPrice", "triggerPx"});
}

// Explicit marks on the row win. Without them only a buy can be quote-sized, and only if its trade
// quote currency equals its quote asset and it has no price: BUY with USDT in both fields and no
// price is quote-sized, the same row at price 50000 is not.
bool SpotOpenOrderDisplaySupport::isQuoteSizedOrder(const JsonObject& row)
{
    if (R::trimmed(row, "quantityUnit").toLower() == QLatin1String("quote"))
        return true;
    if (R::trimmed(row, "tgtCcy").toLower() == QLatin1String("quote_ccy"))
        return true;
    const QString side = R::upperTrimmed(row, "side");
    if (side != QLatin1String("BUY") && !TradeLineRuleSupport::isLongSideTag(side))
        return false;
    const QString tradeQuote = R::upperTrimmed(row, "tradeQuoteCcy");
    const QString quote = R::upperTrimmed(row, "quoteAsset");
    if (tradeQuote.isEmpty() || quote.isEmpty() || tradeQuote != quote)
        return false;
    // Written as a negated comparison so that NaN counts as no price, just like 0.
    return !(firstPresentNumber(row, {"orderPrice", "price", "ordPx", "orderPx"}) > 0);
}

double SpotOpenOrderDisplaySupport::resolveDisplayOrderQuantity(const JsonObject& row)
{
    if (isQuoteSizedOrder(row)) {
        // A quote-sized order prefers a known base amount: size 100 with baseQty 0.002 gives
        // 0.002. If no base amount is above 0, the plain quantity fields below are used.
        const double base = firstPresentNumber(row, {"baseQty", "resolvedBaseQty", "convertedBaseQty"});
        if (base > 0)
            return base;
    }
    return firstPresentNumber(row, {"qty", "origQty", "size", "orderQty", "orderSize"});
}

QString SpotOpenOrderDisplaySupport::resolveDisplayOrderQuantityAsset(const JsonObject& row)
{
    const QString base = R::trimmed(row, "baseAsset");
    const QString quote = R::trimmed(row, "quoteAsset");
    if (!isQuoteSizedOrder(row))
        return base;
    if (!base.isEmpty())
        return base;
    if (!quote.isEmpty())
        return quote;
    return R::trimmed(row, "tradeQuoteCcy");
}

// Each platform has its own rule, and a platform not named here, HTX included, gets false. The
// modify use case falls back to this test when its caller supplies none.
bool SpotOpenOrderDisplaySupport::canModifyTpSl(const JsonObject& row)
{
    const QString platform = R::platformOf(row);
    const bool hasTpSl = R::num(row, "takeProfitPrice") > 0 || R::num(row, "stopLossPrice") > 0;
    // For OKX one identifier of the order or of its algo order is enough, even if no TP/SL price
    // is set yet.
    if (platform == QLatin1String("OKX"))
        return nonEmptyList(row, "attachAlgoOrds") || !R::trimmed(row, "algoId").isEmpty()
            || !R::firstPresentText(row, {"clientAlgoId", "algoClOrdId"}).trimmed().isEmpty() || hasTpSl
            || !R::firstPresentText(row, {"orderId", "ordId"}).trimmed().isEmpty()
            || !R::firstPresentText(row, {"clientOrderId", "clOrdId"}).trimmed().isEmpty();
    if (platform == QLatin1String("BYBIT")) {
        const QString clientId = R::firstPresentText(row, {"clientOrderId", "orderLinkId"}).trimmed().toLower();
        // A TP/SL row counts as a leg if it names a parent order or its client id ends in _tp or
        // _sl. The id is lower-cased first, so "_TP" matches too.
        const bool leg = R::isTrue(row, "isTpSl")
            && (!R::trimmed(row, "parentOrderId").isEmpty() || !R::trimmed(row, "parentOrderLinkId").isEmpty()
                || clientId.endsWith(QLatin1String("_tp")) || clientId.endsWith(QLatin1String("_sl")));
        // A leg alone is not editable; it needs the list of its grouped orders.
        return hasTpSl && (!leg || nonEmptyList(row, "groupedOrders"));
    }
    // Binance needs both a TP or SL price and a link to an order list or to grouped orders.
    if (platform == QLatin1String("BINANCE"))
        return hasTpSl
            && (!R::trimmed(row, "orderListId").isEmpty() || !R::trimmed(row, "listClientOrderId").isEmpty()
                || nonEmptyList(row, "groupedOrders"));
    // Bitget needs no existing TP/SL price, but plan, algo and trigger orders are excluded.
    if (platform == QLatin1String("BITGET"))
        return !R::isTrue(row, "isPlan") && !R::isTrue(row, "isAlgo") && !(resolveExplicitTriggerPrice(row) > 0);
    return false;
}

QString SpotOpenOrderDisplaySupport::resolveTpSlUnsupportedMessage(const JsonObject& row)
{
    const QString platform = R::platformOf(row);
    QString name;
    if (platform == QLatin1String("BITGET"))
        name = QStringLiteral("Bitget");
    else if (platform == QLatin1String("BYBIT"))
        name = QStringLiteral("Bybit");
    else if (platform == QLatin1String("BINANCE"))
        name = QStringLiteral("Binance");
    else if (platform == QLatin1String("OKX") || platform == QLatin1String("HTX"))
        name = platform;
    // A platform without a name here gets the general message, which takes no platform parameter.
    if (name.isEmpty())
        return tr("current_platform_spot_open_order_tpsl_modify_unsupported");
    return lookUpTextWithParams(QStringLiteral("spot_open_order_tpsl_modify_unsupported"),
                                {{QStringLiteral("platform"), TradePlatform::displayName(name)}});
}

} // namespace morvi
