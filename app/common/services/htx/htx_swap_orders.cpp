/*
 * Turns the app's order requests into JSON bodies for HTX swap orders, and turns HTX replies,
 * order rows, positions and fills back into the app's own row format. On the way out, a catalogue
 * row yields a ContractMeta, checkOrderVolume converts the quantity into whole contracts with it,
 * and the normal, trigger or TP/SL builder fills the body from the resolve helpers. On the way
 * back, the reply helpers judge success and pull out ids and errors, extractHtxList finds the
 * rows, and the map functions reshape them. The order mappers share mapFuturesOrder. No state is
 * kept between calls apart from constant tables and patterns.
 */
#include "common/services/htx/htx_swap_orders.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/utils/general_utils.h"

namespace morvi::htx {

namespace {

using exchange_kit::jsonText;

// Gives 0 both when extra is no object and when no key is found, so callers treat 0 as "not
// given". Only the one value that firstPresent picks is read; unlike extraPositive, a zero there
// does not lead on to the next key.
double extraNumber(const Json& extra, std::initializer_list<const char*> keys)
{
    const auto* o = extra.if_object();
    if (!o)
        return 0;
    const bj::value* v = firstPresent(*o, keys);
    return v ? toDouble(v) : 0;
}

// Accepts nothing but a JSON boolean true. The number 1 or the text "true" reads as false, so
// flags such as closeAll or quantityInContract have to be stored as real booleans to take effect.
bool extraTrue(const JsonObject& extra, const char* key)
{
    const auto* v = field(extra, key);
    return v && v->is_bool() && v->get_bool();
}

QString extraText(const JsonObject& extra, const char* key)
{
    return text(field(extra, key)).trimmed();
}

// The first of the keys whose value reads above 0; a zero or unreadable value does not stop the search.
double extraPositive(const JsonObject& extra, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const double v = toDouble(field(extra, k)); v > 0)
            return v;
    return 0;
}

// A key holding blank text counts as absent and the search goes on, because extraText has already
// trimmed the value.
QString extraFirstText(const JsonObject& extra, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const QString t = extraText(extra, k); !t.isEmpty())
            return t;
    return {};
}

// "ISOLATED" when the raw row says so ("margin_mode", else "marginMode"), else "CROSS".
const char* marginTypeOf(const bj::object& raw)
{
    const bj::value* m = firstPresent(raw, {"margin_mode", "marginMode"});
    return m && text(m).trimmed().toUpper() == QLatin1String("ISOLATED") ? "ISOLATED" : "CROSS";
}

// Prints eight decimals and then strips the trailing zeros together with a bare point: 0.5 becomes
// "0.50000000" and then "0.5", while 10 becomes "10". The fixed decimals matter, since without the
// point the pattern would also eat the zeros of a whole number.
QString formatRaw(double v)
{
    return QString::number(v, 'f', 8).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

// Looks at the outer object first and inside "data" only when the outer one has no code. A text
// code that is not a plain integer gives nullopt, not 0, so callers cannot mistake a named error
// for success.
std::optional<int> codeOf(const bj::object& o)
{
    const bj::object empty;
    const auto* d = field(o, "data");
    const bj::object& data = d && d->is_object() ? d->get_object() : empty;
    const bj::value* c = firstPresent(o, {"err-code", "err_code", "code"});
    if (!c)
        c = firstPresent(data, {"err-code", "err_code", "code"});
    if (!c)
        return std::nullopt;
    if (c->is_string()) {
        bool ok = false;
        const int n = text(c).trimmed().toInt(&ok);
        return ok ? std::optional<int>(n) : std::nullopt;
    }
    return int(toInt(c));
}

// Follows the same path as codeOf: the outer object, then "data". An empty result means that there
// is no message to show, and callers test for that.
QString messageOf(const bj::object& o)
{
    const bj::object empty;
    const auto* d = field(o, "data");
    const bj::object& data = d && d->is_object() ? d->get_object() : empty;
    const bj::value* m = firstPresent(o, {"err-msg", "err_msg", "message", "msg"});
    if (!m)
        m = firstPresent(data, {"err-msg", "err_msg", "message", "msg"});
    return m ? text(m).trimmed() : QString();
}

} // namespace

// The contract size is required, the price tick is not: without a size there is no result, while a
// missing tick goes through three sources (the tick keys of extra, the tickSize of PRICE_FILTER,
// the decimals in price_place) before a default is used.
std::optional<ContractMeta> contractMetaFromCatalogueRow(const Json& row)
{
    if (!row.is_object())
        return std::nullopt;
    const Json extra = ConfigService::parseSymbolExtra(JsonRead::field(row, "extra"));
    ContractMeta meta;
    // Without a usable size there is none: a guessed 1 would size every order and row by a wrong factor.
    const double size = extraNumber(extra, {"contract_size", "contractSize", "ctVal", "sizeMultiplier"});
    if (!std::isfinite(size) || !(size > 0))
        return std::nullopt;
    meta.contractSize = size;
    double tick = extraNumber(extra, {"price_tick", "priceTick", "tickSize", "tickSz"});
    if (tick <= 0)
        if (const auto* f = extra.is_object() ? field(extra.get_object(), "PRICE_FILTER") : nullptr; f && f->is_object())
            tick = extraNumber(*f, {"tickSize"});
    // price_place counts decimals: 2 gives a tick of 0.01 and 0 gives 1. Null is ruled out first
    // so that it cannot pass for 0 places, and a count outside 0 to 12 is ignored.
    if (tick <= 0 && JsonRead::has(row, "price_place") && !JsonRead::field(row, "price_place").is_null()) {
        const qint64 places = toInt(&JsonRead::field(row, "price_place"));
        if (places >= 0 && places <= 12)
            tick = 1.0 / std::pow(10.0, double(places));
    }
    // Whatever the sources held, the meta leaves here with a positive, finite tick. The default of
    // 0.0001 makes normalizePrice round to four decimals.
    meta.priceTick = std::isfinite(tick) && tick > 0 ? tick : 0.0001;
    return meta;
}

// Allows a close-all that is smaller than one contract to go out as one contract. It needs the
// reduce-only flag, because the rounded-up part must not open a position, and a quantity in base
// units, because a quantity given in contracts is taken literally.
bool canPromoteCloseAllToMinVolume(bool inContracts, const OrderRequest& request)
{
    return !inContracts && request.isFutures() && request.isReduceOnly() && extraTrue(request.extra, "closeAll")
        && request.quantity > 0;
}

// Allows a percent-sized opening order of a blueprint to be raised to one contract when that
// contract is still affordable. With a contract size of 0.001 and a reference price of 60000 one
// contract is worth 60: a capital of 50 refuses it, a capital of 100 allows it unless
// riskMaxOrderValue is, say, 40.
bool canPromoteBlueprintPercentOrderToMinVolume(const ContractMeta& meta, bool inContracts, const OrderRequest& request)
{
    if (inContracts || !request.isFutures() || request.isReduceOnly())
        return false;
    const JsonObject& x = request.extra;
    if (extraText(x, "source").toLower() != QLatin1String("blueprint"))
        return false;
    const QString mode = extraText(x, "qtyMode").toLower();
    if (mode != QLatin1String("percent") && mode != QLatin1String("percentage"))
        return false;
    // Three marks can show that the amount was entered in the quote coin, and one is enough. An
    // amount entered in base units is an explicit size and is not raised.
    if (extraText(x, "submitQuantityUnit").toLower() != QLatin1String("quote")
        && extraText(x, "inputQuantityUnit").toLower() != QLatin1String("quote") && !extraTrue(x, "normalizedFromQuote"))
        return false;
    double reference = 0;
    // The first price that is set is the one used, even if it is zero or negative. The check below
    // then refuses the promotion; a later candidate is not tried.
    for (const auto& p : {request.referencePrice, request.price, request.triggerPrice})
        if (p) {
            reference = *p;
            break;
        }
    if (!(reference > 0) || !(meta.contractSize > 0))
        return false;
    const double capital = toDouble(field(x, "availableCapital"));
    const double oneContract = meta.contractSize * reference;
    if (!(capital > 0) || oneContract > capital)
        return false;
    const double riskMax = toDouble(field(x, "riskMaxOrderValue"));
    // A riskMaxOrderValue that is not above 0 means that no cap applies.
    return !(riskMax > 0) || oneContract <= riskMax;
}

// Converts the request's quantity into the whole number of contracts that the order bodies carry.
// A quantity of 0.0256 at a contract size of 0.001 is 25.6 contracts and goes out as 25 with
// adjusted set. When the result is not valid, message holds the text for the user and volume must
// not be used.
VolumeCheck checkOrderVolume(const std::optional<ContractMeta>& meta, const OrderRequest& request)
{
    VolumeCheck out;
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // quantities; infinity needs the second test.
    if (!(request.quantity > 0) || !std::isfinite(request.quantity)) {
        out.message = lookUpText(QStringLiteral("order_quantity_invalid"));
        return out;
    }
    // The contract size is demanded even when the quantity is already in contracts, so no order
    // passes this check without known contract data.
    if (!meta || !(meta->contractSize > 0)) {
        out.message = lookUpText(QStringLiteral("contract_face_value_fetch_failed"));
        return out;
    }
    // Either flag marks the quantity as contracts. Dividing such a quantity by the contract size
    // again would multiply an order of 5 contracts at size 0.001 to 5000.
    const bool inContracts = extraTrue(request.extra, "htxQuantityInContract") || extraTrue(request.extra, "quantityInContract");
    const double v = inContracts ? request.quantity : request.quantity / meta->contractSize;
    if (!(v > 0)) {
        out.message = lookUpText(QStringLiteral("order_quantity_too_small_cannot_form_valid_contracts"));
        return out;
    }
    // Decimal grid: a quotient a few ulps under a whole number is that number.
    const double nearest = std::round(v);
    // For example 0.3 / 0.1 yields 2.9999999999999996, and a plain floor would lose a whole
    // contract by sending 2. The tolerance grows with v, since the rounding error of a quotient
    // does too. Anything further away from a whole number is rounded down, never up.
    const double n = std::abs(v - nearest) <= std::max(1.0, v) * 1e-12 ? nearest : std::floor(v);
    if (n >= 1) {
        out.valid = true;
        out.volume = qint64(n);
        out.rawVolume = v;
        // Set when part of the quantity was dropped, as from 25.6 to 25. The tiny residue of
        // snapping 2.9999999999999996 to 3 stays under the limit and does not count as a change.
        out.adjusted = std::abs(v - n) > 1e-8;
        return out;
    }
    // Just under one contract (0.99999999 and above) floors to none: refused, never promoted.
    if (v < 0.99999999 && (canPromoteCloseAllToMinVolume(inContracts, request)
                           || canPromoteBlueprintPercentOrderToMinVolume(*meta, inContracts, request))) {
        // rawVolume keeps the fraction, for example 0.4, while volume is 1. Together with
        // promotedToMinVolume this lets a caller tell that the order has grown beyond what was
        // asked for.
        out.valid = true;
        out.volume = 1;
        out.rawVolume = v;
        out.adjusted = true;
        out.promotedToMinVolume = true;
        return out;
    }
    out.message = lookUpTextWithParams(QStringLiteral("order_quantity_too_small_approx_less_than_one_contract"),
                                       {{QStringLiteral("raw"), formatRaw(v)}});
    return out;
}

// Multiplies the tick by 10 until it is a whole number within 1e-8 and returns the number of
// steps: 0.05 goes through 0.5 to 5 and gives 2. The tolerance absorbs the binary error of the
// products. A tick that never gets there within 12 steps falls back to 8 decimals.
int tickDecimals(double tick)
{
    if (!(tick > 0))
        return 8;
    double scale = 1;
    for (int i = 0; i <= 12; ++i) {
        const double scaled = tick * scale;
        if (std::abs(scaled - std::round(scaled)) <= 1e-8)
            return i;
        scale *= 10;
    }
    return 8;
}

double normalizePrice(const std::optional<ContractMeta>& meta, double price)
{
    if (!(price > 0) || !std::isfinite(price))
        return 0;
    if (!meta || !(meta->priceTick > 0))
        return price;
    const double steps = std::round(price / meta->priceTick);
    // The detour through text removes the error of the product: 3 steps of 0.1 make
    // 0.30000000000000004, which is printed as "0.3" and read back as 0.3.
    return QString::number(steps * meta->priceTick, 'f', tickDecimals(meta->priceTick)).toDouble();
}

// Ids made of 1 to 18 digits pass through; any other text is replaced by a number derived from its
// hash. The mapping is fixed, so the same id gives the same number on each call and an order can
// be found again by its original id. An empty id stays empty, and the builders then send none.
QString normalizeClientOrderId(const QString& id)
{
    const QString t = id.trimmed();
    if (t.isEmpty())
        return {};
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (digits.match(t).hasMatch())
        return t;
    // 18 digits of the id's own hash, never starting with 0.
    const QByteArray h = QCryptographicHash::hash(t.toUtf8(), QCryptographicHash::Sha256);
    // The first eight hash bytes are packed into one number, highest byte first, so the result
    // does not depend on the byte order of the machine.
    quint64 n = 0;
    for (int i = 0; i < 8; ++i)
        n = (n << 8) | quint8(h[i]);
    // The remainder runs from 0 to 899999999999999999, so the sum lies between 100000000000000000
    // and 999999999999999999. That always has 18 digits and fits the signed 64-bit toLongLong used
    // by the order builders.
    const QString normalized = QString::number(100000000000000000ULL + n % 900000000000000000ULL);
    qDebug().noquote() << QString::fromUtf8("[HTX] client_order_id 格式不合法，已自动改写: raw=") + t + " -> normalized=" + normalized;
    return normalized;
}

QString resolveDirection(OrderSide side)
{
    return side == OrderSide::buy ? QStringLiteral("buy") : QStringLiteral("sell");
}

// The reduce-only flag wins over whatever extra says. Without it, only the text "close" closes; a
// missing or unknown value opens a position.
QString resolveOffset(const OrderRequest& request)
{
    if (request.isReduceOnly())
        return QStringLiteral("close");
    const bj::value* v = firstPresent(request.extra, {"offset", "tradeSide"});
    const QString t = v ? text(v).trimmed().toLower() : QString();
    return t == QLatin1String("close") ? QStringLiteral("close") : QStringLiteral("open");
}

// The default is used only when "lever" is no whole number, such as "10x" or a missing value. A
// readable 0 or negative number does not fall back to the default but is raised to 1.
int resolveLeverage(const OrderRequest& request, int defaultLeverage)
{
    bool ok = false;
    int lever = extraText(request.extra, "lever").toInt(&ok);
    if (!ok)
        lever = defaultLeverage;
    return lever < 1 ? 1 : lever;
}

// Only the two limit kinds look at the time in force; IOC and FOK have price types of their own,
// and any other value, including none, gives a plain "limit". The remaining order types get
// "opponent" and need no price in the body.
QString resolveOrderPriceType(const OrderRequest& request)
{
    if (request.type == OrderTypeKind::limit || request.type == OrderTypeKind::limitStopLoss) {
        const QString tif = request.timeInForce.value_or(QString()).trimmed().toUpper();
        if (tif == QLatin1String("IOC"))
            return QStringLiteral("ioc");
        if (tif == QLatin1String("FOK"))
            return QStringLiteral("fok");
        return QStringLiteral("limit");
    }
    return QStringLiteral("opponent");
}

// Decides whether the trigger waits for the price to rise to it ("ge") or fall to it ("le"). An
// explicit type wins, then the algo type together with the side, then the position of the trigger
// against the reference price. Callers must handle nullopt, which means that none of these settled
// it.
std::optional<QString> resolveTriggerType(const OrderRequest& request)
{
    const bj::value* v = firstPresent(request.extra, {"trigger_type", "triggerType"});
    const QString given = v ? text(v).trimmed().toLower() : QString();
    if (given == QLatin1String("ge") || given == QLatin1String("le"))
        return given;
    const QString algo = extraText(request.extra, "algoOrderType").toUpper();
    const bool sell = request.side == OrderSide::sell;
    // A sell that takes profit waits for a higher price and a buy for a lower one. The stop below
    // is the mirror image: a sell stop waits for a fall, a buy stop for a rise.
    if (algo.contains(QLatin1String("TAKE_PROFIT")))
        return sell ? QStringLiteral("ge") : QStringLiteral("le");
    // Compared whole, not by containment: a longer name such as "STOP_LOSS" is not covered here
    // and is decided by the prices below.
    if (algo == QLatin1String("STOP") || algo == QLatin1String("STOP_MARKET"))
        return sell ? QStringLiteral("le") : QStringLiteral("ge");
    const double reference = request.referencePrice.value_or(0);
    const double trigger = request.triggerPrice.value_or(0);
    // Without a reference price the direction is unknown: never guessed.
    if (!(reference > 0) || !(trigger > 0))
        return std::nullopt;
    // A trigger of 110 against a reference of 100 gives "ge", a trigger of 90 gives "le". Equal
    // prices count as "ge".
    return trigger >= reference ? QStringLiteral("ge") : QStringLiteral("le");
}

// A price type named in extra is passed on as it stands, without a check against known names.
// Otherwise the limit kind gets "limit" and every other type "optimal_20".
QString resolveTriggerOrderPriceType(const OrderRequest& request)
{
    const QString given = extraText(request.extra, "orderPriceType");
    if (!given.isEmpty())
        return given;
    return request.type == OrderTypeKind::limitStopLoss ? QStringLiteral("limit") : QStringLiteral("optimal_20");
}

// Expects its inputs to be settled: the volume from checkOrderVolume, the type from
// resolveTriggerType and the id from normalizeClientOrderId. The id goes out as a number, and
// toLongLong would turn one that is not numeric into 0. A missing trigger price is written as 0,
// so it has to be checked before the call.
JsonObject triggerOrderFields(const OrderRequest& request, const QString& contractCode, const ContractMeta& meta,
                              qint64 volume, int leverage, const QString& triggerType, const QString& clientOrderId)
{
    JsonObject body;
    body["contract_code"] = jsonText(contractCode);
    body["direction"] = jsonText(resolveDirection(request.side));
    body["volume"] = volume;
    body["offset"] = jsonText(resolveOffset(request));
    body["lever_rate"] = leverage;
    body["trigger_type"] = jsonText(triggerType);
    body["trigger_price"] = normalizePrice(meta, request.triggerPrice.value_or(0));
    body["order_price_type"] = jsonText(resolveTriggerOrderPriceType(request));
    if (request.type == OrderTypeKind::limitStopLoss)
        body["order_price"] = normalizePrice(meta, request.price.value_or(0));
    if (request.isReduceOnly())
        body["reduce_only"] = 1;
    if (!clientOrderId.isEmpty())
        body["client_order_id"] = clientOrderId.toLongLong();
    return body;
}

// Separates TP/SL orders from plain trigger orders; both arrive with the same two stop types.
// htxOrderKind decides outright when it holds a known name, then an explicit tp or sl leg, and
// last the algo type.
bool isTpSlOrderRequest(const OrderRequest& request)
{
    if (request.type != OrderTypeKind::marketStopLoss && request.type != OrderTypeKind::limitStopLoss)
        return false;
    const QString kind = extraText(request.extra, "htxOrderKind").toUpper();
    if (kind == QLatin1String("TRIGGER") || kind == QLatin1String("PLAN"))
        return false;
    if (kind == QLatin1String("TPSL"))
        return true;
    QString leg = extraText(request.extra, "tpsl_order_type").toLower();
    if (leg.isEmpty())
        leg = extraText(request.extra, "tpslOrderType").toLower();
    if (leg == QLatin1String("tp") || leg == QLatin1String("sl"))
        return true;
    // From here on only the algo type is left, and it speaks for TP/SL only on an order that
    // reduces a position. A stop that opens a position is a trigger order.
    if (!request.isReduceOnly())
        return false;
    const QString algo = extraText(request.extra, "algoOrderType").toUpper();
    return algo.contains(QLatin1String("TAKE_PROFIT")) || algo.contains(QLatin1String("STOP"))
        || algo.contains(QLatin1String("LOSS"));
}

// Gives "tp" or "sl" in the same order of trust as isTpSlOrderRequest: the explicit leg, then the
// algo type, then the trigger direction. A caller has to handle nullopt, since tpSlOrderFields
// reads any text other than "tp" as the stop-loss leg.
std::optional<QString> resolveTpSlOrderSide(const OrderRequest& request)
{
    QString leg = extraText(request.extra, "tpsl_order_type").toLower();
    if (leg.isEmpty())
        leg = extraText(request.extra, "tpslOrderType").toLower();
    if (leg == QLatin1String("tp") || leg == QLatin1String("sl"))
        return leg;
    const QString algo = extraText(request.extra, "algoOrderType").toUpper();
    // Tested before the looser STOP and LOSS, so a name that holds both counts as take-profit.
    if (algo.contains(QLatin1String("TAKE_PROFIT")))
        return QStringLiteral("tp");
    if (algo.contains(QLatin1String("STOP")) || algo.contains(QLatin1String("LOSS")))
        return QStringLiteral("sl");
    // From the trigger direction; without one the leg is not guessed.
    const std::optional<QString> direction = resolveTriggerType(request);
    if (!direction)
        return std::nullopt;
    const bool sell = request.side == OrderSide::sell;
    // A sell closes a long, so a trigger above the market is its profit side: selling at 110
    // against a reference of 100 gives "ge" and thus "tp". For a buy the two directions swap.
    return (sell ? *direction == QLatin1String("ge") : *direction == QLatin1String("le")) ? QStringLiteral("tp")
                                                                                          : QStringLiteral("sl");
}

// Builds the body for a single leg, whose fields all carry the prefix "tp_" or "sl_"; the other
// leg's fields are left out. Unlike the other two builders it writes no offset, leverage or client
// order id.
JsonObject tpSlOrderFields(const OrderRequest& request, const QString& contractCode, const ContractMeta& meta,
                           qint64 volume, const QString& leg)
{
    JsonObject body;
    body["contract_code"] = jsonText(contractCode);
    body["direction"] = jsonText(resolveDirection(request.side));
    body["volume"] = volume;
    const bool tp = leg == QLatin1String("tp");
    const std::string prefix = tp ? "tp_" : "sl_";
    body[prefix + "trigger_price"] = normalizePrice(meta, request.triggerPrice.value_or(0));
    // The take-profit leg always executes at market; the stop-loss leg at its resolved price type.
    body[prefix + "order_price_type"] = tp ? bj::string("market") : jsonText(resolveTriggerOrderPriceType(request));
    if (request.type == OrderTypeKind::limitStopLoss)
        body[prefix + "order_price"] = normalizePrice(meta, request.price.value_or(0));
    return body;
}

namespace {

// The order type's label: "limit" priced orders are limit orders, every other price type is market.
bj::string swapTypeLabel(const QString& priceType, bool algo, bool tpsl)
{
    const bool limit = priceType.trimmed().toLower() == QLatin1String("limit");
    // The tpsl flag is looked at only when algo is true. That holds for mapFuturesOrder, which
    // treats each TP/SL-like row as algo.
    const char* key = !algo ? (limit ? "limit_label" : "market_label")
                      : tpsl ? (limit ? "limit_take_profit_stop_loss_label" : "market_take_profit_stop_loss_label")
                             : (limit ? "conditional_limit_order_label" : "conditional_market_order_label");
    return jsonText(lookUpText(QString::fromLatin1(key)));
}


} // namespace

// Builds an ordinary order, with attached take-profit and stop-loss when extra asks for them. A
// price goes in for a limit order only; otherwise the order price type says how it is filled. As
// with triggerOrderFields, the client order id must already be normalized.
JsonObject normalOrderFields(const OrderRequest& request, const QString& contractCode, const ContractMeta& meta,
                             qint64 volume, const QString& clientOrderId, int leverage)
{
    JsonObject body;
    body["contract_code"] = jsonText(contractCode);
    body["direction"] = jsonText(resolveDirection(request.side));
    body["volume"] = volume;
    body["offset"] = jsonText(resolveOffset(request));
    body["lever_rate"] = leverage;
    body["order_price_type"] = jsonText(resolveOrderPriceType(request));
    if (request.type == OrderTypeKind::limit)
        body["price"] = normalizePrice(meta, request.price.value_or(0));
    appendAttachedTpSl(body, request, meta);
    if (request.isReduceOnly())
        body["reduce_only"] = 1;
    if (!clientOrderId.isEmpty())
        body["client_order_id"] = clientOrderId.toLongLong();
    return body;
}

// For the two stop types the result stays at its defaults: there the trigger price belongs to the
// order itself and is not an attachment to it.
AttachedTpSl attachedTpSlOf(const OrderRequest& request)
{
    AttachedTpSl a;
    if (request.type == OrderTypeKind::marketStopLoss || request.type == OrderTypeKind::limitStopLoss)
        return a;
    a.takeProfit = extraPositive(request.extra, {"tp_trigger_price", "tpTriggerPrice", "tpTriggerPx"});
    a.stopLoss = extraPositive(request.extra, {"sl_trigger_price", "slTriggerPrice", "slTriggerPx"});
    return a;
}

// Both legs run through the same steps, differing only in prefix and key names. A leg is added for
// a positive trigger alone; an order price or price type without one has no effect.
void appendAttachedTpSl(JsonObject& body, const OrderRequest& request, const ContractMeta& meta)
{
    const AttachedTpSl a = attachedTpSlOf(request);
    struct Leg
    {
        double trigger;
        const char* prefix;
        std::initializer_list<const char*> priceKeys;
        std::initializer_list<const char*> typeKeys;
    };
    for (const Leg& leg : {Leg{a.takeProfit, "tp_", {"tp_order_price", "tpOrderPrice", "tpOrderPx"}, {"tp_order_price_type", "tpOrderPriceType"}},
                           Leg{a.stopLoss, "sl_", {"sl_order_price", "slOrderPrice", "slOrderPx"}, {"sl_order_price_type", "slOrderPriceType"}}}) {
        // The trigger is tested after rounding, not before: 0.00001 with a tick of 0.0001 rounds
        // to 0, and the leg is then left out instead of being sent with a price of 0.
        const double trigger = normalizePrice(meta, leg.trigger);
        if (!(trigger > 0))
            continue;
        const std::string prefix = leg.prefix;
        body[prefix + "trigger_price"] = trigger;
        // The order price is optional and written only when positive. A leg without it still gets
        // a price type, "optimal_5" unless extra names one.
        if (const double price = normalizePrice(meta, extraPositive(request.extra, leg.priceKeys)); price > 0)
            body[prefix + "order_price"] = price;
        const QString type = extraFirstText(request.extra, leg.typeKeys);
        body[prefix + "order_price_type"] = jsonText(type.isEmpty() ? QStringLiteral("optimal_5") : type);
    }
}

// A readable code settles the matter alone: 0 and 200 are success, and a code of 500 is a failure
// even beside a status "ok". Only without such a code is the status read, from the outer object
// and then from "data".
bool isOrderWsSuccess(const bj::value& reply)
{
    const auto* o = reply.if_object();
    if (!o)
        return false;
    if (const auto code = codeOf(*o))
        return *code == 0 || *code == 200;
    const bj::object empty;
    const auto* d = field(*o, "data");
    const bj::value* s = firstPresent(*o, {"status"});
    if (!s && d && d->is_object())
        s = firstPresent(d->get_object(), {"status"});
    // Not trimmed: " ok" is no success.
    return s && s->is_string() && QString::fromUtf8(s->get_string().data(), qsizetype(s->get_string().size())).toLower() == QLatin1String("ok");
}

// Always yields something to show: the message with its code, as in "Order rejected (code=500)",
// else the message, else a translated text with the code, else a general one.
QString orderWsMessage(const bj::value& reply)
{
    const auto* o = reply.if_object();
    if (!o)
        return lookUpText(QStringLiteral("htx_ws_order_failed"));
    const QString m = messageOf(*o);
    const auto code = codeOf(*o);
    if (!m.isEmpty() && code)
        return m + QStringLiteral(" (code=") + QString::number(*code) + u')';
    if (!m.isEmpty())
        return m;
    if (code)
        return lookUpTextWithParams(QStringLiteral("htx_ws_order_failed_with_code"),
                                    {{QStringLiteral("code"), QString::number(*code)}});
    return lookUpText(QStringLiteral("htx_ws_order_failed"));
}

// Both the code and the text must match, so other replies with the same code are not taken for an
// unsupported operation. A reply without a code compares unequal, because an empty optional never
// equals a number.
bool isInvalidWsOp(const bj::value& reply)
{
    const auto* o = reply.if_object();
    return o && codeOf(*o) == 2001 && messageOf(*o).toLower().contains(QLatin1String("invalid.op/ch"));
}

// The id that ties a frame to the request it answers, as text even if it was sent as a number. The
// outer "cid" comes before the one in "data", and an empty one counts as none.
std::optional<QString> wsCid(const bj::value& frame)
{
    const auto* o = frame.if_object();
    if (!o)
        return std::nullopt;
    const bj::value* c = firstPresent(*o, {"cid"});
    if (!c)
        if (const auto* d = field(*o, "data"); d && d->is_object())
            c = firstPresent(d->get_object(), {"cid"});
    const QString t = c ? text(c) : QString();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

// Has three outcomes: nullopt for a frame that is no answer to authentication, true when the
// connection is authenticated, false when it was refused. Callers must keep nullopt apart from
// false, or unrelated frames would read as a failed login.
std::optional<bool> tradeWsAuthAnswer(const bj::value& frame)
{
    const auto* o = frame.if_object();
    if (!o || text(*o, "op") != QLatin1String("auth"))
        return std::nullopt;
    const auto code = codeOf(*o);
    const QString status = text(*o, "status").toLower();
    const QString message = messageOf(*o).toLower();
    // A matching code ends the check, but another one does not refuse by itself: the status and
    // the message below can still turn the answer into true. This differs from isOrderWsSuccess,
    // where the code is final.
    if (code && (*code == 0 || *code == 200 || *code == 2005))
        return true;
    if (status == QLatin1String("ok"))
        return true;
    // Being told that the connection is already authenticated is as good as a success, since the
    // session can be used.
    for (const char* w : {"repeat auth", "already authenticated", "connection has been authenticated"})
        if (message.contains(QLatin1String(w)))
            return true;
    return false;
}

// Takes the first id found in "data" itself, then in its tp_order, then in its sl_order. A TP/SL
// reply that placed two legs therefore yields the take-profit's id only. A "data" that is no
// object gives nullopt.
std::optional<QString> extractOrderId(const bj::object& reply)
{
    const auto* d = field(reply, "data");
    const auto* data = d ? d->if_object() : nullptr;
    if (!data)
        return std::nullopt;
    for (const bj::object* o : {data, field(*data, "tp_order") ? field(*data, "tp_order")->if_object() : nullptr,
                                field(*data, "sl_order") ? field(*data, "sl_order")->if_object() : nullptr}) {
        if (!o)
            continue;
        // The text form comes first because a long numeric id may lose digits when it is read as a
        // number.
        const bj::value* id = firstPresent(*o, {"order_id_str", "order_id", "orderId"});
        if (id && !text(id).isEmpty())
            return text(id);
    }
    return std::nullopt;
}

namespace {

// Gathers ids from any shape by recursion: arrays element by element, objects through a fixed list
// of keys, plain values as text. Results keep their order of discovery, and repeats are dropped,
// so a caller may feed in overlapping parts of a reply.
void collectCancelIds(const bj::value* v, QStringList& out)
{
    if (!v || v->is_null() || v->is_bool())
        return;
    if (v->is_array()) {
        for (const bj::value& e : v->get_array())
            collectCancelIds(&e, out);
        return;
    }
    if (const auto* o = v->if_object()) {
        // Only these keys are followed. An "errors" list beside them is not entered, so the ids of
        // failed cancels do not end up among the successes.
        for (const char* k : {"successes", "success", "order_id", "order_id_str", "orderId", "id", "tp_order_id",
                              "sl_order_id", "client_order_id"})
            collectCancelIds(field(*o, k), out);
        return;
    }
    // One text may hold several ids: "11,12 null" gives 11 and 12, because the word null stands
    // for no id.
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString& id : text(v).split(separators, Qt::SkipEmptyParts))
        if (id.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0 && !out.contains(id))
            out << id;
}

} // namespace

// Successes may sit at the top, inside "data", or be "data" itself as a list or a text. All of
// these places are read, and the shared list keeps an id found twice from being listed twice.
QStringList cancelSuccessIds(const bj::object& reply)
{
    QStringList out;
    collectCancelIds(field(reply, "successes"), out);
    if (const auto* d = field(reply, "data"); d && d->is_object())
        for (const char* k : {"successes", "success", "data"})
            collectCancelIds(field(d->get_object(), k), out);
    // Needed for a "data" that is no object, which the loop above skips. For an object it picks up
    // ids held directly in its fields.
    collectCancelIds(field(reply, "data"), out);
    return out;
}

// Reports one error only, the first of the list, looked up in "data" before the top level. nullopt
// means that no error was found, which by itself does not prove that an order was cancelled;
// cancelSuccessIds answers that.
std::optional<CancelError> firstCancelError(const bj::object& reply)
{
    const bj::value* list = nullptr;
    if (const auto* d = field(reply, "data"); d && d->is_object())
        list = field(d->get_object(), "errors") ? field(d->get_object(), "errors") : field(d->get_object(), "error");
    if (!list)
        list = field(reply, "errors") ? field(reply, "errors") : field(reply, "error");
    // The list may be an array or a single entry. An empty array means no error and must be caught
    // before front(), which is undefined on an empty array.
    const bj::value* entry = list && list->is_array() ? (list->get_array().empty() ? nullptr : &list->get_array().front()) : list;
    if (!entry || entry->is_null())
        return std::nullopt;
    CancelError e;
    // An object counts as an error even if it carries no message, whereas a plain entry needs some
    // text to count.
    if (const auto* o = entry->if_object()) {
        e.code = toInt(firstPresent(*o, {"err_code", "err-code", "code", "error_code"}));
        if (const bj::value* m = firstPresent(*o, {"err_msg", "err-msg", "message", "msg", "error_message"}))
            e.message = text(m).trimmed();
    } else {
        e.message = text(entry).trimmed();
        if (e.message.isEmpty())
            return std::nullopt;
    }
    return e;
}

// These are the codes of a normal order that is not finished yet: submitted (1 to 3), partly
// filled (4) and being cancelled (11). They match the normal table in resolveSwapOrderStatus;
// trigger and TP/SL orders number their states differently and must not be tested here.
bool isLiveSwapStatus(int status)
{
    return status == 1 || status == 2 || status == 3 || status == 4 || status == 11;
}

// Translates a status, sent as a name or a number, into the app's own names. The same number means
// different things by order kind and by list: for a trigger order 4 is FAILED in the live table
// but TRIGGERED in the history table. A text that matches nothing comes back in upper case, so an
// unknown state stays visible.
QString resolveSwapOrderStatus(const QString& statusText, SwapOrderKind kind, bool fromHistory)
{
    const QString name = statusText.trimmed().toUpper();
    static const std::pair<const char*, const char*> names[] = {
        {"NEW", "NEW"}, {"OPEN", "NEW"}, {"SUBMITTED", "NEW"}, {"PARTIAL", "PARTIALLY_FILLED"},
        {"PARTIALLY_FILLED", "PARTIALLY_FILLED"}, {"FILLED", "FILLED"}, {"MATCHED", "FILLED"},
        {"CANCELED", "CANCELED"}, {"CANCELLED", "CANCELED"}, {"FAILED", "FAILED"}, {"REJECTED", "FAILED"},
        {"TRIGGERED", "TRIGGERED"},
    };
    QString status = name;
    bool named = false;
    for (const auto& [from, to] : names)
        if (name == QLatin1String(from)) {
            status = QString::fromLatin1(to);
            named = true;
            break;
        }
    bool isCode = false;
    const int code = statusText.trimmed().toInt(&isCode);
    // HTX's codes of a normal order: 1-3 submitted, 4 partly filled, 5 partly filled then cancelled,
    // 6 filled, 7 cancelled, 11 cancelling.
    static const std::map<int, const char*> normal = {{1, "NEW"}, {2, "NEW"}, {3, "NEW"}, {4, "PARTIALLY_FILLED"},
                                                      {5, "PARTIALLY_CANCELED"}, {6, "FILLED"}, {7, "CANCELED"},
                                                      {11, "CANCELING"}};
    static const std::map<int, const char*> trigger = {{1, "NEW"}, {2, "TRIGGERED"}, {3, "CANCELED"}, {4, "FAILED"}};
    static const std::map<int, const char*> tpsl = {{1, "NEW"},       {2, "NEW"},       {3, "NEW"},
                                                    {4, "FAILED"},    {5, "CANCELED"},  {6, "FAILED"},
                                                    {7, "TRIGGERED"}, {8, "FAILED"},    {9, "CANCELED"},
                                                    {10, "CANCELED"}, {11, "PARTIALLY_FILLED"}, {12, "CANCELED"}};
    static const std::map<int, const char*> normalHistory = {
        {1, "PREPARING"}, {2, "PREPARING"}, {3, "SUBMITTED"}, {4, "PARTIALLY_FILLED"}, {5, "PARTIALLY_CANCELED"},
        {6, "FILLED"},    {7, "CANCELED"},  {11, "CANCELING"}};
    static const std::map<int, const char*> triggerHistory = {{2, "TRIGGERED"}, {3, "CANCELED"}, {4, "TRIGGERED"},
                                                              {5, "FAILED"},    {6, "CANCELED"}};
    static const std::map<int, const char*> tpslHistory = {{4, "TRIGGERED"}, {5, "FAILED"},   {6, "CANCELED"},
                                                           {7, "TRIGGERED"}, {10, "FAILED"}, {11, "CANCELED"}};
    if (!named && isCode) {
        const auto& table = kind == SwapOrderKind::tpsl ? tpsl : kind == SwapOrderKind::trigger ? trigger : normal;
        if (auto it = table.find(code); it != table.end())
            status = QString::fromLatin1(it->second);
    }
    // Runs after the live lookup and overrides it. A code that the history table lacks keeps the
    // live reading: a trigger order with code 1 stays NEW even in history.
    if (fromHistory && isCode) {
        const auto& table = kind == SwapOrderKind::tpsl ? tpslHistory : kind == SwapOrderKind::trigger ? triggerHistory
                                                                                                       : normalHistory;
        if (auto it = table.find(code); it != table.end())
            status = QString::fromLatin1(it->second);
    }
    return status;
}

// Expects the names that resolveSwapOrderStatus produces. A status without an entry is returned
// unchanged, so a new name there needs a line here to be translated.
QString swapStatusLabel(const QString& status)
{
    static const std::pair<const char*, const char*> labels[] = {
        {"PREPARING", "preparing_submit_label"},
        {"SUBMITTED", "submitted_label"},
        {"NEW", "pending_fill_label"},
        {"PARTIALLY_FILLED", "partially_filled_label"},
        {"PARTIALLY_CANCELED", "partially_filled_canceled_label"},
        {"FILLED", "filled_label"},
        {"CANCELED", "canceled_label"},
        {"CANCELING", "canceling_label"},
        {"FAILED", "failed_status_label"},
        {"TRIGGERED", "triggered_label"},
    };
    const QString upper = status.toUpper();
    for (const auto& [name, key] : labels)
        if (upper == QLatin1String(name))
            return lookUpText(QString::fromLatin1(key));
    return status;
}

namespace {

// True for true, a number whose whole part is 1, and the texts "1", "true" and "yes" (any case).
bool boolFlag(const bj::value* v)
{
    if (!v || v->is_null())
        return false;
    if (v->is_bool())
        return v->get_bool();
    if (v->is_number())
        return std::trunc(toDouble(v)) == 1;
    const QString t = text(v).trimmed().toLower();
    return t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes");
}

// Reads just the value that firstPresent picks, so a zero there is final. firstPositiveOf goes on
// to the next key instead.
double firstNumber(const bj::object& o, std::initializer_list<const char*> keys)
{
    return toDouble(firstPresent(o, keys));
}

} // namespace

namespace {

// One HTX swap order of any kind as an account row. `conditional`: from a trigger or TP/SL list or
// event; `tpslPath`: from a TP/SL list.
std::optional<Json> mapFuturesOrder(const bj::object& raw, const std::optional<ContractMeta>& meta, bool conditional, bool fromHistory,
                     bool tpslPath)
{
    // The text id first: a large numeric id read as a number may have lost digits.
    const QString orderId = firstPresentText(raw, {"order_id_str", "order_id", "orderId", "id", "tpsl_order_id"});
    const QString clientId = firstPresentText(raw, {"client_order_id", "clientOrderId", "client_oid"});
    // A row known by neither id cannot be shown, looked up or cancelled, and every push would add it again.
    if (orderId.isEmpty() && clientId.isEmpty())
        return std::nullopt;
    const QString code = firstPresentText(raw, {"contract_code", "contractCode", "contract", "symbol"});
    const QString side = firstPresentText(raw, {"direction", "side"}).toUpper();
    const QString offset = text(raw, "offset").trimmed().toUpper();
    const QString priceType = text(firstPresent(raw, {"order_price_type", "orderPriceType"})).toLower();
    // 0 stands for an unknown contract size. The row is still built, but the base amount and the
    // computed filled value are left out.
    const double size = meta ? meta->contractSize : 0;
    const double volume = firstNumber(raw, {"volume", "order_volume", "orderVolume"});
    const double filled = firstNumber(raw, {"trade_volume", "filled_volume", "tradeVolume", "trade_amount"});
    const double trigger = firstNumber(raw, {"trigger_price", "triggerPrice", "stop_price"});
    const QString triggerType = firstPresentText(raw, {"trigger_type", "triggerType"}).toLower();
    const QString tpslKind = text(field(raw, "tpsl_order_type")).trimmed().toLower();
    const double rawTp = firstNumber(raw, {"tp_trigger_price", "tpTriggerPrice", "take_profit_price", "takeProfitPrice"});
    const double rawSl = firstNumber(raw, {"sl_trigger_price", "slTriggerPrice", "stop_loss_price", "stopLossPrice"});
    const QString algoType = text(firstPresent(raw, {"algo_order_type", "algoOrderType", "order_type"})).toUpper();

    // With both optionals empty, the check reads the relation ids and the algo type from the raw
    // row itself.
    const bool tpSlLike = isRawTpSlOrderLike(raw, std::nullopt, std::nullopt, tpslPath);
    // Says whether the order carries an attached take-profit or stop-loss. An order that is itself
    // a TP/SL leg holds such prices too, so it is cleared for that case, unless the exchange's own
    // flag says otherwise.
    bool hasTpSl = rawTp > 0 || rawSl > 0;
    if (boolFlag(firstPresent(raw, {"is_tpsl", "isTpsl"})))
        hasTpSl = true;
    else if (tpSlLike)
        hasTpSl = false;
    // A TP/SL-like row counts as an algo order even when it came from the normal list. This also
    // selects the table that its status code is read with.
    const bool isAlgo = conditional || tpSlLike;
    QString status = resolveSwapOrderStatus(text(firstPresent(raw, {"status", "order_status", "state"})),
                                            tpSlLike ? SwapOrderKind::tpsl : isAlgo ? SwapOrderKind::trigger : SwapOrderKind::normal,
                                            fromHistory);
    // A cancellation time outweighs any status, so an order that carries one is shown as cancelled
    // whatever its code says.
    if (toInt(firstPresent(raw, {"canceled_at", "canceledAt"})) > 0)
        status = QStringLiteral("CANCELED");
    const bool reduceOnly = offset == QLatin1String("CLOSE") || text(raw, "reduce_only").trimmed() == QLatin1String("1")
        || text(raw, "close_position").trimmed() == QLatin1String("1") || tpSlLike;
    QString positionSide = firstPresentText(raw, {"position_side", "positionSide", "pos_side", "posSide"}).toUpper();
    // Derives the side of the position from the trade: an opening buy is LONG, and a buy that does
    // not open closes a SHORT. A missing offset counts as not opening. "BOTH" is handled like a
    // missing side because it names neither.
    if (positionSide.isEmpty() || positionSide == QLatin1String("BOTH")) {
        const bool open = offset == QLatin1String("OPEN");
        if (side == QLatin1String("BUY"))
            positionSide = open ? QStringLiteral("LONG") : QStringLiteral("SHORT");
        else if (side == QLatin1String("SELL"))
            positionSide = open ? QStringLiteral("SHORT") : QStringLiteral("LONG");
    }
    // The take-profit and stop-loss: the order's own, else its TP/SL leg's trigger, else (a TP/SL order
    // of neither leg) its trigger by the direction it waits for, else its algo type. A trigger order
    // keeps neither: priced, it would read as a TP/SL order and leave the open orders.
    double tp = rawTp > 0 ? rawTp : 0;
    double sl = rawSl > 0 ? rawSl : 0;
    if (tpslKind.contains(QLatin1String("tp")) && trigger > 0 && tp == 0)
        tp = trigger;
    else if (tpslKind.contains(QLatin1String("sl")) && trigger > 0 && sl == 0)
        sl = trigger;
    // Reached when the row names no leg. A sell that waits for a rise closes a long in profit, so
    // with "ge" and a trigger of 110 the take-profit becomes 110. A buy takes profit on a fall
    // instead.
    if (tpSlLike && trigger > 0 && reduceOnly && tp == 0 && sl == 0) {
        const QString t = text(firstPresent(raw, {"trigger_type", "triggerType"})).toLower();
        const bool rising = t == QLatin1String("ge") || t == QLatin1String("gte") || t == QLatin1String("greater_or_equal");
        const bool falling = t == QLatin1String("le") || t == QLatin1String("lte") || t == QLatin1String("less_or_equal");
        if (side == QLatin1String("SELL") || side == QLatin1String("BUY")) {
            if (side == QLatin1String("SELL") ? rising : falling)
                tp = trigger;
            else if (tp == 0)
                sl = trigger;
        }
    }
    // The block above settles every TP/SL row whose side is BUY or SELL, so this one is for rows
    // without a usable side, where only the algo type is left to tell the legs apart.
    if (tpSlLike && trigger > 0 && tp == 0 && sl == 0) {
        if (algoType.contains(QLatin1String("TAKE_PROFIT")) || algoType.contains(QLatin1String("TP")))
            tp = trigger;
        else if (algoType.contains(QLatin1String("STOP")) || algoType.contains(QLatin1String("SL")))
            sl = trigger;
    }

    bj::object row;
    row["symbol"] = jsonText(code);
    row["side"] = jsonText(side);
    row["positionSide"] = jsonText(positionSide);
    row["type"] = jsonText(priceType.toUpper());
    row["typeLabel"] = swapTypeLabel(priceType, isAlgo, tpSlLike);
    row["price"] = firstNumber(raw, {"price", "order_price", "orderPrice"});
    // Quantities stay in contracts, as qtyUnit and htxQuantityInContract state further down;
    // baseQty holds the converted amount. Readers must not take qty for base units.
    row["qty"] = volume;
    row["executedQty"] = filled;
    row["stopPrice"] = trigger;
    if (!triggerType.isEmpty())
        row["triggerType"] = jsonText(triggerType);
    row["takeProfitPrice"] = tp;
    row["stopLossPrice"] = sl;
    row["status"] = jsonText(status);
    row["statusLabel"] = jsonText(swapStatusLabel(status));
    row["time"] = toInt(firstPresent(raw, {"created_at", "create_time", "create_date", "createdAt", "ts", "update_time",
                                           "updateTime"}));
    row["updateTime"] = toInt(firstPresent(raw, {"update_time", "updateTime", "updated_at"}));
    row["orderId"] = jsonText(orderId);
    row["clientOrderId"] = jsonText(clientId);
    if (const QString related = firstPresentText(raw, {"relation_order_id", "relationOrderId", "relate_order_id", "source_order_id",
                                                "sourceOrderId", "parent_order_id", "parentOrderId", "main_order_id",
                                                "mainOrderId"});
        !related.isEmpty())
        row["relatedOrderId"] = jsonText(related);
    if (const QString related = firstPresentText(raw, {"relation_client_order_id", "relationClientOrderId", "source_client_order_id",
                                                "sourceClientOrderId", "parent_client_order_id", "parentClientOrderId",
                                                "main_client_order_id", "mainClientOrderId"});
        !related.isEmpty())
        row["relatedClientOrderId"] = jsonText(related);
    // Falls back to the client id so that an algo row always has an id to act on; the check at the
    // top ensured that one of the two exists. A normal order gets empty text here.
    row["algoId"] = isAlgo ? jsonText(orderId.isEmpty() ? clientId : orderId) : bj::string();
    row["clientAlgoId"] = isAlgo ? jsonText(clientId) : bj::string();
    row["algoSubType"] = tpSlLike ? "TPSL" : isAlgo ? "TRIGGER" : "";
    row["isTpSl"] = tpSlLike;
    // Marks live rows only. A TP/SL row from history goes without the key, so code that tests for
    // it will not find finished orders.
    if (tpSlLike && !fromHistory)
        row["htxInternalTpSlRow"] = true;
    row["htxHasTpSl"] = hasTpSl;
    row["is_tpsl"] = hasTpSl ? 1 : 0;
    row["reduceOnly"] = reduceOnly;
    row["isAlgo"] = isAlgo;
    row["isPlan"] = isAlgo;
    row["marginType"] = "CROSS";
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(code);
    // What the lists and tables read beside: the contracts in base units, the fill, the tab.
    row["productType"] = "SWAP";
    row["qtyUnit"] = "contract";
    row["htxQuantityInContract"] = true;
    // Left out, not written as 0, when the size is unknown, so a reader can tell a missing
    // conversion from an empty order.
    if (size > 0)
        row["baseQty"] = volume * size;
    if (trigger > 0)
        row["triggerPrice"] = trigger;
    if (tpslKind == QLatin1String("tp") || tpslKind == QLatin1String("sl"))
        row["tpslOrderType"] = jsonText(tpslKind);
    const double avg = toDouble(field(raw, "trade_avg_price"));
    row["avgPrice"] = avg;
    // The filled value in the quote coin: the exchange's turnover, else the filled contracts' base
    // amount at the average price; never contracts times the price.
    const double turnover = toDouble(field(raw, "trade_turnover"));
    // For example 5 filled contracts of size 0.001 make 0.005 base units, worth 300 at an average
    // price of 60000. With an unknown size this is 0, and the computed value is skipped.
    const double filledBase = filled * size;
    if (std::isfinite(turnover) && turnover > 0)
        row["quoteExecutedQty"] = turnover;
    else if (filledBase > 0 && avg > 0)
        row["quoteExecutedQty"] = filledBase * avg;
    row["leverage"] = toDouble(field(raw, "lever_rate"));
    // The tab that shows the row in the history: 0 for normal, 1 for TP/SL and 2 for trigger
    // orders.
    row["htxHistoryTypeTab"] = tpSlLike ? 1 : isAlgo ? 2 : 0;
    return Json(std::move(row));
}

} // namespace

// The row starts out as a normal order but can still come out as TP/SL when isRawTpSlOrderLike
// recognises it from its own fields.
std::optional<Json> mapSwapOrderRow(const bj::object& raw, const std::optional<ContractMeta>& meta, bool fromHistory)
{
    return mapFuturesOrder(raw, meta, false, fromHistory, false);
}

// For live trigger orders. The list holding the row does not force the kind: a row that carries a
// leg or a relation id is still marked as TP/SL.
std::optional<Json> mapSwapTriggerRow(const bj::object& raw, const std::optional<ContractMeta>& meta)
{
    return mapFuturesOrder(raw, meta, true, false, false);
}

// Reads the status through the history tables, and tpsl says which history list the row came from.
// A wrong flag would pick the wrong table: code 5 is FAILED in both, but code 10 exists for TP/SL
// only.
std::optional<Json> mapSwapTriggerHistoryRow(const bj::object& raw, const std::optional<ContractMeta>& meta, bool tpsl)
{
    return mapFuturesOrder(raw, meta, true, true, tpsl);
}

// Coming from the TP/SL list is proof enough, so each row is marked as TP/SL and reduce-only
// whatever its fields say.
std::optional<Json> mapSwapTpSlOpenRow(const bj::object& raw, const std::optional<ContractMeta>& meta)
{
    return mapFuturesOrder(raw, meta, true, false, true);
}

namespace {

// One known key is enough. The test is loose, so walkHtxList applies it only after the preferred
// keys have led nowhere.
bool looksLikeHtxListRow(const bj::object& o)
{
    for (const char* k : {"contract_code", "contractCode", "symbol", "order_id", "order_id_str", "id", "trigger_price",
                          "tpsl_order_type", "volume", "position"})
        if (o.contains(k))
            return true;
    return false;
}

// Searches a nested reply depth first and returns the first non-empty set of rows. For an object
// the order is: the keys in the order given, then the object itself as a single row, then each of
// its children. The order of the keys therefore decides which list wins when a reply holds
// several.
QList<bj::object> walkHtxList(const bj::value& node, const std::vector<std::string>& keys)
{
    QList<bj::object> out;
    if (const auto* list = node.if_array()) {
        for (const bj::value& e : *list)
            if (const auto* o = e.if_object())
                out << *o;
        // Objects directly inside an array are taken as rows without a look at their fields.
        // Nested arrays are entered only when there are none.
        if (!out.isEmpty())
            return out;
        for (const bj::value& e : *list)
            if (out = walkHtxList(e, keys); !out.isEmpty())
                return out;
        return out;
    }
    const auto* o = node.if_object();
    if (!o)
        return out;
    for (const std::string& k : keys)
        if (const bj::value* v = o->if_contains(k); v && !v->is_null())
            if (out = walkHtxList(*v, keys); !out.isEmpty())
                return out;
    // Must come before the scan of all children: otherwise a row holding a nested object or list
    // could be replaced by that part of itself.
    if (looksLikeHtxListRow(*o))
        return {*o};
    for (const auto& kv : *o)
        if (out = walkHtxList(kv.value(), keys); !out.isEmpty())
            return out;
    return out;
}

} // namespace

// The caller's keys go in front of the general ones, without repeats, so a reply holding both
// "orders" and "tpsl_orders" yields the list that was asked for.
QList<bj::object> extractHtxList(const bj::object& reply, std::initializer_list<const char*> preferred)
{
    std::vector<std::string> keys;
    for (const char* k : preferred)
        if (std::find(keys.begin(), keys.end(), k) == keys.end())
            keys.emplace_back(k);
    for (const char* k : {"orders", "trigger_orders", "triggerOrders", "tpsl_orders", "positions", "list", "rows", "data"})
        if (std::find(keys.begin(), keys.end(), k) == keys.end())
            keys.emplace_back(k);
    if (const bj::value* data = reply.if_contains("data"); data)
        if (QList<bj::object> rows = walkHtxList(*data, keys); !rows.isEmpty())
            return rows;
    // Tried when "data" is missing or holds no rows. It may return the reply itself as one row if
    // it carries a row key such as "id" at the top.
    return walkHtxList(bj::value(reply), keys);
}

// Joins several order lists without repeats. The caller has to pass the same seen set for all of
// them, and the first row with an id wins, so the more reliable list should be merged first. A row
// with neither id is appended each time, as there is nothing to compare it by.
void mergeOrderById(QList<Json>& rows, QSet<QString>& seen, Json row)
{
    QString id = JsonRead::str(row, "orderId");
    if (id.isEmpty())
        id = JsonRead::str(row, "clientOrderId");
    if (!id.isEmpty()) {
        if (seen.contains(id))
            return;
        seen.insert(id);
    }
    rows.append(std::move(row));
}

// Recognises a take-profit or stop-loss order by whichever evidence comes first: the list it came
// from, its leg, a link to another order, its algo type, or its prices together with a closing
// flag. A value passed for hasRelationId or algoType replaces what the row says.
bool isRawTpSlOrderLike(const bj::object& raw, std::optional<bool> hasRelationId, std::optional<QString> algoType,
                        bool isTpSlPath)
{
    if (isTpSlPath)
        return true;
    const QString kind = text(firstPresent(raw, {"tpsl_order_type", "tpslOrderType"})).trimmed().toLower();
    if (kind == QLatin1String("tp") || kind == QLatin1String("sl"))
        return true;
    // The result covers order ids, client ids and a TP/SL id in both spellings; any one that is
    // not blank counts as a link.
    if (!hasRelationId) {
        bool related = false;
        for (const auto& [snake, camel] : {std::pair{"relation_order_id", "relationOrderId"},
                                           {"relation_client_order_id", "relationClientOrderId"},
                                           {"source_order_id", "sourceOrderId"},
                                           {"source_client_order_id", "sourceClientOrderId"},
                                           {"tpsl_order_id", "tpslOrderId"}})
            related = related || !text(firstPresent(raw, {snake, camel})).trimmed().isEmpty();
        hasRelationId = related;
    }
    if (*hasRelationId)
        return true;
    const QString type =
        (algoType ? *algoType : text(firstPresent(raw, {"algo_order_type", "algoOrderType", "order_type"}))).trimmed().toUpper();
    // The short names are compared whole, since containment would match "TP" or "SL" inside other
    // words. A bare "STOP" is not enough, because a trigger order that opens a position may use
    // it.
    if (type.contains(QLatin1String("TAKE_PROFIT")) || type.contains(QLatin1String("STOP_LOSS")) || type == QLatin1String("TP")
        || type == QLatin1String("SL"))
        return true;
    bool priced = false;
    for (const auto& [snake, camel] : {std::pair{"tp_trigger_price", "tpTriggerPrice"}, {"sl_trigger_price", "slTriggerPrice"},
                                       {"take_profit_price", "takeProfitPrice"}, {"stop_loss_price", "stopLossPrice"}})
        priced = priced || toDouble(firstPresent(raw, {snake, camel})) > 0;
    // Prices alone prove nothing: an opening order with attached legs has them as well. Only an
    // order that also closes a position is a TP/SL order, hence the three closing signs below.
    if (!priced)
        return false;
    return text(raw, "offset").trimmed().toUpper() == QLatin1String("CLOSE")
        || boolFlag(firstPresent(raw, {"reduce_only", "reduceOnly"}))
        || boolFlag(firstPresent(raw, {"close_position", "closePosition"}));
}

// Joins contract and side into a key such as "BTC-USDT|LONG", in upper case so that differently
// written rows meet. If either part is missing the key is empty, and callers must not match on it,
// or unrelated positions would count as one.
QString swapPositionIdentity(const JsonObject& row)
{
    const QString symbol = text(field(row, "symbol")).trimmed().toUpper();
    QString side = text(field(row, "positionSide")).trimmed().toUpper();
    if (side.isEmpty())
        side = text(field(row, "side")).trimmed().toUpper();
    if (symbol.isEmpty() || side.isEmpty())
        return {};
    return symbol + u'|' + side;
}

// Works on rows already mapped by this code, not on raw ones. A row without a platform is
// accepted; one that names a platform other than HTX is refused.
bool isTpSlOpenOrderRow(const JsonObject& row)
{
    const QString platform = text(field(row, "platform")).trimmed().toUpper();
    if (!platform.isEmpty() && platform != QLatin1String("HTX"))
        return false;
    auto isTrue = [&row](const char* k) {
        const auto* v = field(row, k);
        return v && v->is_bool() && v->get_bool();
    };
    if (isTrue("isTpSl") || text(field(row, "algoSubType")).trimmed().toUpper() == QLatin1String("TPSL"))
        return true;
    // Covers rows that carry no TP/SL mark. The price has to come with a sign that the order is
    // conditional or closes a position, as an opening order may carry such prices too.
    const bool priced = toDouble(field(row, "takeProfitPrice")) > 0 || toDouble(field(row, "stopLossPrice")) > 0;
    return priced && (isTrue("isAlgo") || isTrue("isPlan") || isTrue("reduceOnly") || isTrue("closePosition"));
}

// Empty when the row has both prices or neither, since it then belongs to no single leg.
QString tpSlRowSide(const JsonObject& row)
{
    const bool tp = toDouble(field(row, "takeProfitPrice")) > 0;
    const bool sl = toDouble(field(row, "stopLossPrice")) > 0;
    return tp && !sl ? QStringLiteral("tp") : sl && !tp ? QStringLiteral("sl") : QString();
}

// Reads the take-profit and stop-loss linked to an order from the tpsl_order_info list. A failed
// reply and one without the list both give the defaults, so the result does not tell them apart.
// If a leg appears twice, the later entry wins.
AttachedTpSl relationTpSlFromReply(const bj::object& reply)
{
    AttachedTpSl out;
    const auto* data = field(reply, "data");
    const auto* info = data && data->is_object() ? field(data->get_object(), "tpsl_order_info") : nullptr;
    if (!isOkResponse(reply) || !info || !info->is_array())
        return out;
    for (const bj::value& e : info->get_array()) {
        const auto* o = e.if_object();
        if (!o)
            continue;
        const QString type = text(firstPresent(*o, {"tpsl_order_type", "tpslOrderType"})).trimmed().toLower();
        const double price = toDouble(firstPresent(*o, {"trigger_price", "triggerPrice"}));
        if (!(price > 0))
            continue;
        if (type.contains(QLatin1String("tp")))
            out.takeProfit = price;
        else if (type.contains(QLatin1String("sl")))
            out.stopLoss = price;
    }
    return out;
}

// Treats buy as long and sell as short, which fits a position but not a closing order. Anything
// else gives an empty text, which swapPositionIdentity in turn treats as no identity.
QString swapPositionSideOf(const bj::object& raw)
{
    const QString d = firstPresentText(raw, {"direction", "side", "position_side", "positionSide", "pos_side", "posSide"}).toUpper();
    if (d == QLatin1String("BUY") || d == QLatin1String("LONG"))
        return QStringLiteral("LONG");
    if (d == QLatin1String("SELL") || d == QLatin1String("SHORT"))
        return QStringLiteral("SHORT");
    return {};
}

// The sign is dropped, since a short may be given as a negative amount; the direction comes from
// swapPositionSideOf.
double swapPositionVolumeOf(const bj::object& raw)
{
    return std::abs(firstNumber(raw, {"volume", "position", "pos", "hold_volume", "holdVolume"})) + 0.0;
}

// Builds the account row of an open position. The usdt flag only sets the mode label and does not
// change any of the sums; without meta the row is complete except for the base amount and the
// contract value.
Json mapSwapPositionRow(const bj::object& raw, bool usdt, const std::optional<ContractMeta>& meta)
{
    const double volume = swapPositionVolumeOf(raw);
    const QString positionSide = swapPositionSideOf(raw);
    const QString code = firstPresentText(raw, {"contract_code", "symbol"}).trimmed();
    const double size = meta ? meta->contractSize : 0;
    const double last = toDouble(firstPresent(raw, {"mark_price", "markPrice", "last_price", "lastPrice", "price"}));
    const double open =
        toDouble(firstPresent(raw, {"cost_open", "cost_hold", "open_price", "openPrice", "avg_open_price", "avgOpenPrice"}));
    const double margin =
        toDouble(firstPresent(raw, {"position_margin", "margin", "margin_balance", "marginBalance", "positionMargin"}));
    const double upl = toDouble(firstPresent(raw, {"profit_unreal", "unrealized_pnl", "unrealizedPnl", "upl"}));
    bj::object row;
    row["symbol"] = jsonText(code);
    row["side"] = positionSide.isEmpty() ? "" : positionSide == QLatin1String("LONG") ? "BUY" : "SELL";
    row["positionSide"] = jsonText(positionSide);
    row["qty"] = volume;
    // HTX positions count whole contracts; a size below one is a base amount.
    const bool inContracts = volume >= 1;
    row["qtyUnit"] = inContracts ? "contract" : "base";
    row["quantityInContract"] = inContracts;
    row["htxQuantityInContract"] = inContracts;
    row["available"] = toDouble(field(raw, "available"));
    // Skipped for a base amount, because multiplying that by the contract size would shrink it a
    // second time.
    if (size > 0 && inContracts) {
        row["baseQty"] = volume * size;
        row["contractValue"] = size;
    }
    row["openAvgPrice"] = open;
    row["closePrice"] = toDouble(firstPresent(raw, {"liquidation_price", "liquidationPrice", "liq_price", "liqPrice"}));
    row["currentPrice"] = last;
    row["margin"] = margin;
    row["maintMargin"] =
        toDouble(firstPresent(raw, {"maintenance_margin", "maint_margin", "maintMargin", "keep_margin", "keepMargin"}));
    row["unrealizedPnl"] = upl;
    // A rate up to 1 in size is a fraction; a larger one is already a percentage. Without one (or
    // at 0), the PnL on the margin.
    if (const double rate = toDouble(firstPresent(raw, {"profit_rate", "profitRate", "pnl_ratio", "pnlRatio"})); rate != 0)
        row["pnlRatio"] = std::abs(rate) <= 1 ? rate * 100 : rate;
    else
        row["pnlRatio"] = margin > 0 ? upl / margin * 100 : 0.0;
    // The exchange's value, else the quantity at the mark (else the open) price; contracts are
    // counted by their size when it is known.
    const double value = toDouble(firstPresent(raw, {"position_value", "positionValue", "notional", "position_cost", "positionCost"}));
    const double at = last > 0 ? last : open;
    // With 3 contracts of size 0.01 at a mark price of 50000 the value is 1500. With a base amount
    // or an unknown size the factor is 1.
    row["notional"] = value > 0 ? value : volume * (size > 0 && inContracts ? size : 1.0) * at;
    row["leverage"] = toDouble(firstPresent(raw, {"lever_rate", "leverage"}));
    row["marginType"] = marginTypeOf(raw);
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(code);
    row["mode"] = usdt ? "USDT-M" : "COIN-M";
    row["takeProfitPrice"] =
        toDouble(firstPresent(raw, {"tp_trigger_price", "tpTriggerPrice", "take_profit_price", "takeProfitPrice"}));
    row["stopLossPrice"] =
        toDouble(firstPresent(raw, {"sl_trigger_price", "slTriggerPrice", "stop_loss_price", "stopLossPrice"}));
    // The id keys are written only when there is an id, so their presence tells that an order for
    // that leg exists.
    if (const QString id = text(firstPresent(raw, {"tp_order_id", "tpOrderId"})).trimmed(); !id.isEmpty())
        row["tpAlgoId"] = jsonText(id);
    if (const QString id = text(firstPresent(raw, {"sl_order_id", "slOrderId"})).trimmed(); !id.isEmpty())
        row["slAlgoId"] = jsonText(id);
    row["openTime"] = toInt(firstPresent(raw, {"create_date", "created_at", "createTime", "cTime", "openTime"}));
    // Prefers the last update and falls back to the creation time, so a position that was never
    // updated still has a time to sort by.
    row["time"] = toInt(firstPresent(raw, {"update_time", "updated_at", "updateTime", "uTime", "create_date", "created_at"}));
    return Json(std::move(row));
}

namespace {

// Goes past zero, negative and missing values to the next key, so a field filled with 0 does not
// hide a later one that holds the real figure.
double firstPositiveOf(const bj::object& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const double d = toDouble(field(o, k)); d > 0)
            return d;
    return 0.0;
}

// For signed figures such as a profit: a loss is a valid answer and must not be skipped, only a
// zero leads on to the next key.
double firstNonZeroOf(const bj::object& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const double d = toDouble(field(o, k)); d != 0)
            return d;
    return 0.0;
}

// Epoch ms from a number or text in seconds or milliseconds; 0 when none.
// Epoch milliseconds of a fill's time: a number in seconds or milliseconds, or a date and time
// text (local time when it names no zone); 0 when unreadable.
qint64 fillTimeOf(const bj::value* v)
{
    if (!v || v->is_null())
        return 0;
    double d = 0;
    if (v->is_number()) {
        d = toDouble(v);
    } else {
        const QString t = text(v).trimmed();
        if (t.isEmpty())
            return 0;
        bool ok = false;
        // Text is tried as a number first, since timestamps may come quoted; only when that fails
        // is it read as a date.
        d = t.toDouble(&ok);
        if (!ok) {
            QString iso = t;
            if (!iso.contains(u'T'))
                if (const qsizetype blank = iso.indexOf(u' '); blank >= 0)
                    iso[blank] = u'T';
            const QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
            return at.isValid() ? at.toMSecsSinceEpoch() : 0;
        }
    }
    if (!std::isfinite(d) || !(d >= 1))
        return 0;
    const qint64 t = qint64(d);
    // Anything from 100000000000 up is taken as milliseconds, which covers every time after early
    // 1973. Smaller values are seconds: 1700000000 becomes 1700000000000.
    return t >= 100'000'000'000LL ? t : t * 1000;
}

// A key whose time is missing or unreadable gives 0 and is passed over, so the order of the keys
// is an order of preference.
qint64 fillTime(const bj::object& o, std::initializer_list<const char*> keys)
{
    for (const char* k : keys)
        if (const qint64 t = fillTimeOf(field(o, k)); t >= 1)
            return t;
    return 0;
}

} // namespace

// Tells whether a fill opened or closed a position. The offset field decides when it is clear;
// otherwise the trade type does, by number (1 and 2 open, 3 to 6 close) or by the word it
// contains. Empty means unknown, and callers should not count it as a close.
QString swapFillOffset(const bj::object& o)
{
    const QString offset = text(o, "offset").trimmed().toUpper();
    if (offset == QLatin1String("OPEN") || offset == QLatin1String("CLOSE"))
        return offset;
    const bj::value* type = field(o, "trade_type") ? field(o, "trade_type") : field(o, "tradeType");
    const qint64 n = toInt(type);
    if (n == 1 || n == 2)
        return QStringLiteral("OPEN");
    if (n >= 3 && n <= 6)
        return QStringLiteral("CLOSE");
    const QString t = text(type).trimmed().toLower();
    if (t.contains(QLatin1String("close")))
        return QStringLiteral("CLOSE");
    if (t.contains(QLatin1String("open")))
        return QStringLiteral("OPEN");
    return {};
}

// Turns one fill into a row of the closed positions. It does not check that the fill closes
// anything, so callers have to select closing fills first, for which swapFillOffset gives the
// answer. Missing figures are derived step by step, and the order counts: prices, leverage, value,
// margin, then the ratio.
Json mapSwapClosingFill(const bj::object& fill, const std::optional<ContractMeta>& meta,
                    const QHash<QString, double>& leverageByCode, double defaultLeverage)
{
    const bj::object* o = &fill;
    const QString code = firstPresentText(*o, {"contract_code", "contract", "symbol"}).toUpper();
    QString positionSide;
    // The first key that is not null ends the search even if its text is neither LONG nor SHORT.
    // In that case the trade direction decides.
    for (const char* k : {"position_side", "positionSide", "pos_side", "posSide"})
        if (const auto* v = field(*o, k); v && !v->is_null()) {
            positionSide = text(v).trimmed().toUpper();
            break;
        }
    const QString direction = text(*o, field(*o, "direction") ? "direction" : "side").trimmed().toUpper();
    if (positionSide != QLatin1String("LONG") && positionSide != QLatin1String("SHORT"))
        // Selling closes a long.
        positionSide = direction == QLatin1String("SELL") ? QStringLiteral("LONG") : QStringLiteral("SHORT");
    const double volume = firstPositiveOf(*o, {"trade_volume", "tradeVolume", "trade_qty", "tradeQty", "match_volume",
                                               "matchVolume", "filled_volume", "filledVolume", "close_volume",
                                               "closeVolume", "closed_volume", "closedVolume", "volume", "qty",
                                               "amount"});
    const double tradePrice = firstPositiveOf(*o, {"trade_price", "tradePrice", "match_price", "matchPrice", "price"});
    double open = firstPositiveOf(*o, {"open_price", "openPrice", "open_price_avg", "openPriceAvg", "avg_open_price",
                                       "avgOpenPrice", "open_avg_px", "openAvgPx", "entry_price", "entryPrice",
                                       "cost_open", "order_price", "orderPrice"});
    // The open and close prices stand in for each other by way of the fill's own price, so one
    // known price is enough to fill both. They are 0 only when the fill carries no price at all.
    if (!(open > 0))
        open = tradePrice;
    double close = firstPositiveOf(*o, {"close_price", "closePrice", "close_price_avg", "closePriceAvg",
                                        "avg_close_price", "avgClosePrice", "close_avg_px", "closeAvgPx", "exit_price",
                                        "exitPrice", "trade_avg_price", "tradeAvgPrice"});
    if (!(close > 0))
        close = tradePrice;
    if (!(open > 0))
        open = close;
    if (!(close > 0))
        close = open;
    const double profit = firstNonZeroOf(*o, {"real_profit", "realProfit", "offset_profitloss", "offsetProfitLoss",
                                              "offset_profit_loss", "offsetProfitloss", "realized_pnl", "realizedPnl",
                                              "close_profit", "closeProfit", "profit", "pnl", "trade_profit",
                                              "tradeProfit", "closed_pnl", "closedPnl", "net_profit", "netProfit"});
    double leverage = firstPositiveOf(*o, {"lever_rate", "leverRate", "leverage", "lever"});
    // Looks the contract up as written and then without its dash, "BTC-USDT" and then "BTCUSDT",
    // so the map may use either form. The default comes last.
    if (!(leverage > 0))
        leverage = leverageByCode.value(code, leverageByCode.value(QString(code).remove(u'-')));
    if (!(leverage > 0))
        leverage = defaultLeverage;
    double notional = firstPositiveOf(*o, {"trade_turnover", "tradeTurnover", "turnover", "trade_amount",
                                           "tradeAmount", "close_amount", "closeAmount", "notional"});
    // The closed size in base units: contracts times the contract size.
    const double base = meta && meta->contractSize > 0 ? volume * meta->contractSize
                        : notional > 0 && close > 0  ? notional / close
                                                     : 0.0;
    // For 10 contracts of size 0.001 the base is 0.01, and at a close of 60000 the value is 600.
    // Base and value can each be derived from the other but not in a circle: base uses only a
    // value that was given, and this line runs only when none was.
    if (!(notional > 0) && base > 0 && close > 0)
        notional = base * close;
    double margin = firstPositiveOf(*o, {"margin", "position_margin", "positionMargin", "margin_balance",
                                         "marginBalance", "trade_margin", "tradeMargin", "close_margin",
                                         "closeMargin", "order_margin", "orderMargin"});
    // A value of 600 at a leverage of 10 gives a margin of 60; a profit of 6 is then a ratio of 10
    // percent.
    if (!(margin > 0))
        margin = leverage > 0 && notional > 0 ? notional / leverage : 0.0;
    double ratio = margin > 0 ? profit / margin * 100 : 0.0;
    if (ratio == 0) {
        const double given = firstNonZeroOf(*o, {"profit_rate", "profitRate", "pnl_ratio", "pnlRatio", "return_rate",
                                                 "returnRate", "yield_rate", "yieldRate", "roe"});
        // Reached when the margin is unknown or the profit reads 0. The exchange's rate is used
        // next, with the same rule as in mapSwapPositionRow: 0.1 becomes 10 and 12 stays 12. Last
        // comes the profit on the whole value, which ignores leverage.
        ratio = given != 0 ? (std::abs(given) <= 1 ? given * 100 : given)
                : notional > 0 ? profit / notional * 100
                               : 0.0;
    }
    qint64 openTime = fillTime(*o, {"open_time", "openTime", "open_date", "openDate", "created_at", "create_date",
                                    "createTime"});
    qint64 closeTime = fillTime(*o, {"close_time", "closeTime", "close_date", "closeDate", "trade_time", "tradeTime",
                                     "match_time", "matchTime", "finished_at", "finishedAt", "updated_at",
                                     "update_time", "updateTime"});
    // Each time stands in for the other, so a fill with a single timestamp shows the same moment
    // for opening and closing.
    if (openTime < 1)
        openTime = closeTime;
    if (closeTime < 1)
        closeTime = openTime;
    QString marginCoin;
    for (const char* k : {"margin_asset", "marginAsset", "margin_coin", "marginCoin", "settle_coin", "settleCoin"})
        if (const auto* v = field(*o, k); v && !v->is_null()) {
            marginCoin = text(v).trimmed().toUpper();
            break;
        }
    // Guessed from the contract code only when the fill names no coin. A code without USDC or USDT
    // leaves it empty, and that emptiness later keeps the amount out of the quote unit.
    if (marginCoin.isEmpty())
        marginCoin = code.contains(QLatin1String("USDC")) ? QStringLiteral("USDC")
                     : code.contains(QLatin1String("USDT")) ? QStringLiteral("USDT")
                                                            : QString();
    QString priceType = text(firstPresent(*o, {"order_price_type", "orderPriceType"})).toLower();
    if (!firstPresent(*o, {"order_price_type", "orderPriceType"}))
        priceType = QStringLiteral("market");
    const bool limit = priceType == QLatin1String("limit");
    bj::object row;
    row["symbol"] = bj::string(code.toStdString());
    row["side"] = positionSide == QLatin1String("LONG") ? "BUY" : "SELL";
    row["positionSide"] = bj::string(positionSide.toStdString());
    row["type"] = jsonText(priceType.toUpper());
    row["typeLabel"] = bj::string(lookUpText(limit ? QStringLiteral("limit_label") : QStringLiteral("market_label")).toStdString());
    // The base asset: the contract code's first part ("BTC" of "BTC-USDT").
    QString baseAsset = code.contains(u'-') ? code.section(u'-', 0, 0).trimmed() : code;
    for (const char* quote : {"USDT", "USDC", "USD"})
        if (!code.contains(u'-') && baseAsset.size() > qsizetype(qstrlen(quote)) && baseAsset.endsWith(QLatin1String(quote))) {
            // For codes without a dash, such as "BTCUSDT", the quote is cut off to leave "BTC".
            // The length test keeps at least one character, and the break prevents a second cut.
            baseAsset.chop(qsizetype(qstrlen(quote)));
            break;
        }
    // The closed amount in the margin coin when its value is known, else in base units (else contracts).
    const bool inQuote = notional > 0 && !marginCoin.isEmpty();
    // The amount and its unit below are chosen by the same tests and must change together: 600 is
    // a value in the margin coin, 0.01 a base amount and 10 a number of contracts.
    const double qty = inQuote ? notional : base > 0 ? base : volume;
    row["price"] = tradePrice;
    row["qty"] = qty;
    row["executedQty"] = qty;
    row["qtyUnit"] = inQuote ? "quote" : base > 0 ? "base" : "contract";
    row["contractQty"] = volume;
    if (base > 0)
        row["baseQty"] = base;
    // Names the coin that the amount is counted in, so for a quote amount it holds the margin coin
    // and not the traded asset.
    row["baseAsset"] = bj::string((inQuote ? marginCoin : baseAsset).toStdString());
    row["quantityUnit"] = inQuote ? "quote" : "base";
    row["quoteQty"] = notional;
    row["openAvgPrice"] = open;
    row["closePrice"] = close;
    // The same profit is written under both names, so readers of open and of closed positions find
    // it; for a closed one it is realized.
    row["unrealizedPnl"] = profit;
    row["realizedPnl"] = profit;
    row["pnlRatio"] = ratio;
    row["margin"] = margin;
    row["notional"] = notional;
    row["leverage"] = leverage;
    row["marginCoin"] = bj::string(marginCoin.toStdString());
    row["settleCoin"] = bj::string(marginCoin.toStdString());
    row["marginType"] = "CROSS";
    row["fee"] = toDouble(field(*o, "trade_fee"));
    // A finished close has no stop or target of its own. The zeros keep the row in the same shape
    // as order rows, where 0 also means not set.
    for (const char* k : {"stopPrice", "takeProfitPrice", "stopLossPrice"})
        row[k] = 0.0;
    row["status"] = "CLOSED";
    row["openTime"] = openTime;
    row["closeTime"] = closeTime;
    row["time"] = closeTime > 0 ? closeTime : openTime;
    const bj::value* id = field(*o, "order_id") ? field(*o, "order_id") : field(*o, "order_id_str");
    row["orderId"] = id ? bj::string(text(id).toStdString()) : bj::string();
    row["clientOrderId"] = bj::string(text(*o, "client_order_id").toStdString());
    row["tradeId"] = bj::string(text(*o, "id").toStdString());
    row["reduceOnly"] = true;
    row["isAlgo"] = false;
    row["isPlan"] = false;
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(code);
    row["statusLabel"] = bj::string(lookUpText(QStringLiteral("fully_closed_label")).toStdString());
    return Json(std::move(row));
}

} // namespace morvi::htx
