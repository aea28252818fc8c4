/*
 * Carries orders to OKX for one market, spot or swap, and reads back what became of them.
 * submitOrder runs prepare, which puts size and price on the instrument's steps, then builds the
 * payload, sets leverage where asked, and sends: spot over REST, swap over a logged-in trade
 * socket with REST when nothing was written. Amends, cancels and look-ups share the same
 * instrument ids, client ids and reply reading. Socket logins, position modes, instrument figures
 * and leverage are cached per adapter, and calls that overlap on one key share a run. Each outcome
 * states whether the order was refused, not sent or unknown, since only an order that was not sent
 * may go out again.
 */
#include "common/services/okx/okx_order_adapter.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <QDebug>
#include <QVariant>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/okx/okx_service.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
#include "common/services/user_data/account_user_ws_service.h"
#include "common/services/web_socket_service.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace okx {

namespace {

// The query of one order: its instrument and its exchange id, else its client id.
QueryParams oneOrderQuery(const QString& instId, const QString& orderId, const QString& clientOrderId)
{
    // Only one id goes into the query. The exchange id wins when both are given, and the client id
    // is used only without it.
    QueryParams query;
    query[QStringLiteral("instId")] = instId;
    if (!orderId.isEmpty())
        query[QStringLiteral("ordId")] = orderId;
    else
        query[QStringLiteral("clOrdId")] = clientOrderId;
    return query;
}

// A text of the translation table that names the exchange as @platform.
QString platformText(const char* key)
{
    return lookUpTextWithParams(QString::fromLatin1(key), {{QStringLiteral("platform"), QStringLiteral("OKX")}});
}

using exchange_kit::jsonText;

// Null becomes an empty text, so callers can treat a missing, null or blank value alike. Numbers
// and booleans are turned into text as well, because a reply may give a code as either.
QString textOf(const Json& v)
{
    if (v.is_string())
        return fromJsonString(v.get_string()).trimmed();
    if (v.is_null())
        return {};
    return JsonRead::asStr(v).trimmed();
}

QString textAt(const JsonObject& o, std::string_view key)
{
    const auto* v = o.if_contains(key);
    return v ? textOf(*v) : QString();
}

// Goes on past blank values until a key has some text. presentText further down differs: it stops
// at the first value that is not null, even a blank one.
QString firstText(const JsonObject& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (QString t = textAt(o, k); !t.isEmpty())
            return t;
    return {};
}

// A missing, unreadable, NaN or infinite value is 0. Callers test the result with "> 0", so 0
// stands for "not given".
double numberAt(const JsonObject& o, std::string_view key)
{
    const auto* v = o.if_contains(key);
    if (!v)
        return 0;
    const double d = JsonRead::asNumOpt(*v).value_or(0);
    return std::isfinite(d) ? d : 0;
}

// The catalogue's "extra" may be an object or a JSON text holding one. Text that does not parse,
// or parses to something else, gives an empty object, so the look-ups after it simply find
// nothing.
JsonObject objectOrParsed(const Json* v)
{
    if (!v)
        return {};
    if (v->is_object())
        return v->get_object();
    if (v->is_string()) {
        if (auto parsed = parseJson(std::string_view(v->get_string())); parsed && parsed->is_object())
            return parsed->get_object();
    }
    return {};
}

// Printed with 12 decimals and stripped of trailing zeros: 0.001 gives 3, 0.5 gives 1 and 10 gives
// 0. A step finer than twelve decimals reads as having none.
int decimalsOf(double step)
{
    QString t = QString::number(step, 'f', 12);
    while (t.endsWith(u'0'))
        t.chop(1);
    if (t.endsWith(u'.'))
        t.chop(1);
    const qsizetype dot = t.indexOf(u'.');
    return dot < 0 ? 0 : int(t.size() - dot - 1);
}

// Upper-cased so that the checks on order kinds work whatever case the caller used.
QString upperExtra(const OrderRequest& r, std::string_view key)
{
    return textAt(r.extra, key).toUpper();
}

// "positionSide" as given: blanks around "LONG" or "SHORT" make it no side.
QString wantedPositionSide(const OrderRequest& r)
{
    const auto* v = r.extra.if_contains("positionSide");
    if (!v || v->is_null())
        return {};
    return (v->is_string() ? fromJsonString(v->get_string()) : JsonRead::asStr(*v)).toUpper();
}

// Zero and negative entries do not end the search, so an unset "tp_trigger_price" of 0 still lets
// "tpTriggerPx" be found. The result 0 means that none was given.
double extraNumber(const OrderRequest& r, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const double d = numberAt(r.extra, k); d > 0)
            return d;
    return 0;
}

bool isTakeProfitAlgo(const OrderRequest& r)
{
    return upperExtra(r, "algoOrderType").contains(QLatin1String("TAKE_PROFIT"));
}

// The take-profit test comes in as an exclusion, so a type naming both counts as a take-profit and
// as nothing else.
bool isStopLossAlgo(const OrderRequest& r)
{
    const QString t = upperExtra(r, "algoOrderType");
    return t.contains(QLatin1String("STOP")) && !t.contains(QLatin1String("TAKE_PROFIT"));
}

// One-cancels-the-other: a take-profit and a stop-loss leg in one algo order.
bool useOco(const OrderRequest& r)
{
    return upperExtra(r, "okxOrderKind") == QLatin1String("OCO");
}

// Conditional (TP/SL) or trigger kind of a stop order.
bool useConditional(const OrderRequest& r)
{
    // An explicit kind decides before the guess below. OCO answers false here, so a caller that
    // wants to know whether an order closes a position has to ask useOco as well.
    const QString kind = upperExtra(r, "okxOrderKind");
    if (kind == QLatin1String("TRIGGER") || kind == QLatin1String("PLAN") || kind == QLatin1String("OCO"))
        return false;
    if (kind == QLatin1String("TPSL") || kind == QLatin1String("CONDITIONAL"))
        return true;
    // A swap stop that closes a position is a TP/SL order; one that opens a position is a trigger order.
    return r.isFutures() && r.isReduceOnly();
}

QString triggerPriceType(const OrderRequest& r)
{
    // Anything other than "mark" or "index", a blank included, becomes "last", so the field sent
    // has one of three values.
    const QString t = textAt(r.extra, "triggerPriceType").toLower();
    return t == QLatin1String("mark") || t == QLatin1String("index") ? t : QStringLiteral("last");
}

// The refusal's text form is that of a plain exception: "Exception: " and the message.
[[noreturn]] void refuse(const char* key)
{
    // submitOrder catches this exception type and reports the order as not sent, so it may be
    // thrown only before an order is written.
    throw std::invalid_argument((QStringLiteral("Exception: ") + lookUpText(QString::fromLatin1(key))).toStdString());
}

// The tick is placed in the extra fields by prepare. A request that did not go through it, or has
// no known tick, gets the unrounded number.
QString formatPrice(const OrderRequest& r, double value)
{
    const double tick = numberAt(r.extra, "okxTickSz");
    return tick > 0 ? formatByStep(value, tick) : plainNumber(value);
}

// The first present (not null) source read as a number; a value that does not read gives 0.
double presentNumber(std::initializer_list<std::pair<const JsonObject*, std::string_view>> sources)
{
    // The order of the list is the order of preference. A null is skipped, but a value that is
    // there and does not read as a number ends the search with 0: with "tickSz" as "abc", the
    // "tickSize" behind it is not used.
    for (const auto& [o, k] : sources) {
        const auto* v = o ? o->if_contains(k) : nullptr;
        if (!v || v->is_null())
            continue;
        const double d = v->is_string() ? fromJsonString(v->get_string()).trimmed().toDouble()
                                        : JsonRead::asNumOpt(*v).value_or(0);
        return std::isfinite(d) ? d : 0;
    }
    return 0;
}

// Same order of preference as presentNumber: the first value that is not null is taken, even when
// it is blank.
QString presentText(std::initializer_list<std::pair<const JsonObject*, std::string_view>> sources)
{
    for (const auto& [o, k] : sources) {
        const auto* v = o ? o->if_contains(k) : nullptr;
        if (v && !v->is_null())
            return textOf(*v);
    }
    return {};
}

// A row without a tick may give its price decimals instead.
void applyPricePlace(const JsonObject& row, double& tick)
{
    // A tick that is already known is left alone, so the decimals are only a last resort.
    if (tick > 0)
        return;
    const auto* places = row.if_contains("price_place");
    if (!places)
        return;
    std::optional<std::int64_t> n;
    if (places->is_string()) {
        bool ok = false;
        const double d = fromJsonString(places->get_string()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(d))
            n = std::int64_t(std::trunc(d));
    } else if (const auto d = JsonRead::asNumOpt(*places); d && std::isfinite(*d)) {
        n = std::int64_t(std::trunc(*d));
    }
    // Outside 0 to 18 the tick stays as it was. Within the range, "price_place" 2 makes p 100 and
    // the tick 0.01, and 0 makes the tick 1.
    if (!n || *n < 0 || *n > 18)
        return;
    double p = 1.0;
    for (std::int64_t i = 0; i < *n; ++i)
        p *= 10.0;
    tick = 1.0 / p;
}

} // namespace

// Reads the figures of a swap instrument from a catalogue row. What is absent stays at its
// default, and the caller checks complete() before it uses the result for sizing.
OkxSymbolMeta symbolMetaFromRow(const Json& rowValue)
{
    OkxSymbolMeta m;
    if (!rowValue.is_object())
        return m;
    const JsonObject& row = rowValue.get_object();
    const JsonObject extra = objectOrParsed(row.if_contains("extra"));
    // The three spellings of a filter are tried in turn. The first one that is not null is used,
    // and if that is no object the filter counts as empty.
    auto filter = [&extra](std::initializer_list<std::string_view> keys) {
        for (auto k : keys)
            if (const auto* v = extra.if_contains(k); v && !v->is_null())
                return v->is_object() ? v->get_object() : JsonObject();
        return JsonObject();
    };
    const JsonObject size = filter({"LOT_SIZE", "lot_size", "lotSize"});
    const JsonObject price = filter({"PRICE_FILTER", "price_filter", "priceFilter"});
    // The parsed "extra" is asked before the row itself, and the filter objects come last.
    // applyPricePlace then fills the gap if none of them gave a tick.
    m.tickSz = presentNumber({{&extra, "tickSz"}, {&extra, "tickSize"}, {&row, "tickSz"}, {&row, "tickSize"},
                              {&price, "tickSize"}, {&price, "tick_size"}});
    applyPricePlace(row, m.tickSz);
    m.instIdCode = presentText({{&extra, "instIdCode"}, {&extra, "instId_code"}, {&extra, "instIdcode"},
                                {&row, "inst_id_code"}, {&row, "instIdCode"}, {&row, "instIdcode"}});
    // "sizeMultiplier" stands at the end of the list, so it serves as the lot step only where no
    // real step is present.
    m.lotSz = presentNumber({{&extra, "lotSz"}, {&extra, "qtyStep"}, {&row, "lotSz"}, {&row, "qtyStep"},
                             {&size, "stepSize"}, {&size, "sizeMultiplier"}, {&extra, "sizeMultiplier"},
                             {&row, "sizeMultiplier"}});
    m.minSz = presentNumber({{&extra, "minSz"}, {&extra, "minTradeNum"}, {&row, "minSz"}, {&row, "minTradeNum"},
                             {&row, "min_trade"}});
    m.ctVal = presentNumber({{&extra, "ctVal"}, {&row, "ctVal"}, {&row, "contractVal"}, {&row, "contractValue"}});
    m.ctValCcy = presentText({{&extra, "ctValCcy"}, {&row, "ctValCcy"}});
    m.settleCcy = presentText({{&extra, "settleCcy"}, {&row, "settleCcy"}, {&row, "quote_asset"}});
    return m;
}

// The spot counterpart looks mostly into "extra" and its filters, and accepts a filter only under
// its upper-case name. A row that is no object gives a default result.
OkxSymbolMeta spotSymbolMetaFromRow(const Json& rowValue)
{
    OkxSymbolMeta m;
    if (!rowValue.is_object())
        return m;
    const JsonObject& row = rowValue.get_object();
    const JsonObject extra = objectOrParsed(row.if_contains("extra"));
    auto filter = [&extra](std::string_view key) {
        const auto* v = extra.if_contains(key);
        return v && v->is_object() ? v->get_object() : JsonObject();
    };
    const JsonObject size = filter("LOT_SIZE");
    const JsonObject price = filter("PRICE_FILTER");
    const JsonObject minNotional = filter("MIN_NOTIONAL");
    const JsonObject notional = filter("NOTIONAL");
    m.tickSz = presentNumber({{&extra, "tickSz"}, {&extra, "tickSize"}, {&price, "tickSize"}});
    applyPricePlace(row, m.tickSz);
    m.instIdCode = presentText({{&extra, "instIdCode"}, {&extra, "instId_code"}, {&extra, "instIdcode"},
                                {&row, "inst_id_code"}, {&row, "instIdCode"}});
    m.lotSz = presentNumber({{&extra, "lotSz"}, {&extra, "qtyStep"}, {&size, "stepSize"}, {&extra, "sizeMultiplier"}});
    m.minSz = presentNumber({{&extra, "minSz"}, {&extra, "minTradeNum"}, {&row, "min_trade"}});
    // "min_trade" is the last source both for the smallest size above and for the smallest order
    // amount here, so a row that has only this field limits both.
    m.minNotional = presentNumber({{&extra, "minNotional"}, {&minNotional, "minNotional"}, {&minNotional, "notional"},
                                   {&notional, "minNotional"}, {&row, "min_trade"}});
    // Spot sizes are already in the base asset, so one unit of size is one unit of base.
    m.ctVal = 1;
    return m;
}

// Only ASCII letters and digits survive, and of a longer id the last 32 are kept, because
// generated ids have their changing digits at the end. "ab-12_3" becomes "ab123". The result is
// empty when nothing usable was in the text, which callers must handle.
QString normalizeClientOrderId(const QString& id)
{
    QString out;
    out.reserve(id.size());
    for (QChar c : id)
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            out += c;
    return out.size() > 32 ? out.right(32) : out;
}

QString plainNumber(double value)
{
    // NaN and the infinities become "0", so no text arises that is not a number.
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // Whole numbers below 1e15 go through an integer, which prints them without a point or an
    // exponent.
    if (value == std::round(value) && std::abs(value) < 1e15)
        return QString::number(qint64(value));
    // Fifteen significant digits at most, so binary noise never shows.
    const int whole = std::abs(value) >= 1 ? int(std::floor(std::log10(std::abs(value)))) + 1 : 0;
    // The digits before the point are taken off the fifteen: 1234.5 has four, so eleven decimals
    // are printed and then stripped to "1234.5". A sum such as 0.30000000000000004 comes out as
    // "0.3". The clamp keeps the count from going negative for huge values.
    QString t = QString::number(value, 'f', std::clamp(15 - whole, 0, 16));
    // Runs only while a point is left. Once the point itself is chopped the loop stops, so the
    // zeros of a whole number are not eaten.
    while (t.contains(u'.') && (t.endsWith(u'0') || t.endsWith(u'.')))
        t.chop(1);
    // A tiny negative value is rounded to "-0" by the steps above, so the sign is removed here.
    return t == QLatin1String("-0") ? QStringLiteral("0") : t;
}

// Rounds down to a multiple of the step: 0.37 on 0.1 gives 0.3. Without a positive step, or for
// NaN or an infinity, the value comes back unchanged.
double floorToStep(double value, double step)
{
    if (!(step > 0) || !std::isfinite(value))
        return value;
    const double n = value / step;
    const double near = std::round(n);
    // A quotient that is a whole number but for binary noise is taken as that number. 0.3 / 0.1 is
    // just below 3, and plain flooring would lose a step and give 0.2. The second term widens the
    // tolerance for very large quotients.
    const double k = std::abs(n - near) <= 1e-9 + std::abs(n) * 1e-14 ? near : std::floor(n);
    const double scale = std::pow(10.0, decimalsOf(step));
    // Multiplying by the step brings noise back in, so the product is rounded to the step's own
    // number of decimals.
    return std::round(k * step * scale) / scale;
}

// The value is floored before it is printed, so the text does not exceed a positive value by
// rounding: 1.2567 on a step of 0.01 gives "1.25", and 1.2 gives "1.2". Without a step the plain
// form is used.
QString formatByStep(double value, double step)
{
    if (!(step > 0))
        return plainNumber(value);
    const double v = floorToStep(value, step);
    const int d = decimalsOf(step);
    QString t = QString::number(v, 'f', d);
    // Zeros are cut only behind a point. Without this check "100" would turn into "1".
    if (t.contains(u'.')) {
        while (t.endsWith(u'0'))
            t.chop(1);
        if (t.endsWith(u'.'))
            t.chop(1);
    }
    return t;
}

// Makes the instrument id from a symbol: "btcusdt" becomes "BTC-USDT" for spot and "BTC-USDT-SWAP"
// for a swap. A finished id comes back unchanged, so the many callers may apply it again to a
// symbol that was already resolved.
QString resolveOrderInstId(const QString& symbol, bool futures)
{
    QString s = symbol.trimmed().toUpper();
    if (s.isEmpty())
        return s;
    if (!s.contains(u'-')) {
        for (const char* quote : {"USDT", "USDC", "USD", "BTC", "ETH", "OKB"}) {
            const QLatin1String q(quote);
            // The length check leaves a symbol that consists of nothing but the quote name whole,
            // instead of giving an id with an empty base.
            if (s.endsWith(q) && s.size() > q.size()) {
                s = s.left(s.size() - q.size()) + u'-' + q;
                return futures ? s + QStringLiteral("-SWAP") : s;
            }
        }
        // No known quote at the end: the symbol is returned as typed, without the swap suffix,
        // because base and quote cannot be told apart.
        return s;
    }
    if (futures && !s.contains(QLatin1String("SWAP")) && !s.contains(QLatin1String("PERP")))
        return s + QStringLiteral("-SWAP");
    return s;
}

// The overall code and the code of the first entry must both agree. A reply can have "code" "0"
// while its entry was refused, so an "sCode" that is present has the last word.
bool isTradeReplySuccess(const Json& reply)
{
    if (!reply.is_object())
        return false;
    const QString c = textAt(reply.get_object(), "code");
    // A missing code does not fail yet, as the entry's "sCode" may still confirm the reply. With
    // neither present the last line answers false.
    if (!c.isEmpty() && c != QLatin1String("0"))
        return false;
    if (const auto* data = reply.get_object().if_contains("data");
        data && data->is_array() && !data->get_array().empty() && data->get_array().front().is_object()) {
        const QString s = textAt(data->get_array().front().get_object(), "sCode");
        if (!s.isEmpty())
            return s == QLatin1String("0");
    }
    return c == QLatin1String("0");
}

// The entry's "sMsg" says why this one order was refused, so it is preferred to the general
// message of the reply. The fallback is used only when all of them are blank.
QString tradeReplyMessage(const Json& reply, const QString& fallback)
{
    if (!reply.is_object())
        return fallback;
    const JsonObject& o = reply.get_object();
    if (const auto* data = o.if_contains("data");
        data && data->is_array() && !data->get_array().empty() && data->get_array().front().is_object()) {
        const JsonObject& first = data->get_array().front().get_object();
        if (QString m = textAt(first, "sMsg"); !m.isEmpty())
            return m;
    }
    if (QString m = firstText(o, {"msg", "message"}); !m.isEmpty())
        return m;
    return fallback;
}

// Picks the side to send for a swap order from the account's position mode. An empty result means
// that no side is sent.
QString resolvePosSide(const QString& posMode, const OrderRequest& r)
{
    if (!r.isFutures())
        return {};
    const QString wanted = wantedPositionSide(r);
    const bool given = wanted == QLatin1String("LONG") || wanted == QLatin1String("SHORT");
    if (posMode == QLatin1String("long_short_mode")) {
        if (given)
            return wanted;
        const bool buy = r.side == OrderSide::buy;
        // In the two-sided mode a buy opens LONG and a sell opens SHORT. With reduce-only the side
        // turns round: a buy that reduces works on SHORT, a sell that reduces on LONG.
        return (buy != r.isReduceOnly()) ? QStringLiteral("LONG") : QStringLiteral("SHORT");
    }
    if (posMode == QLatin1String("net_mode"))
        return {};
    // The mode is unknown here, so only a side the caller named is used and none is guessed.
    return given ? wanted : QString();
}

bool isStopRequest(const OrderRequest& r)
{
    return r.type == OrderTypeKind::marketStopLoss || r.type == OrderTypeKind::limitStopLoss;
}

// The quote amount as entered, before it was turned into a base quantity. The result is 0 when
// neither key has a positive number.
double spotQuoteAmount(const OrderRequest& r)
{
    return extraNumber(r, {"normalizedOriginalQuantity", "inputQuantity"});
}

bool isSpotQuoteSizedBuy(const OrderRequest& r)
{
    // The flag must be a real JSON true, put there when a quote amount was converted to base.
    // Limit orders are left out, as are sells and orders without a known amount.
    const Json* converted = r.extra.if_contains("normalizedFromQuote");
    return !r.isFutures() && r.type != OrderTypeKind::limit && r.type != OrderTypeKind::limitStopLoss
        && r.side == OrderSide::buy && converted && converted->is_bool() && converted->get_bool()
        && spotQuoteAmount(r) > 0;
}

// Stop orders answer false even with these prices set, because their legs belong to the algo order
// itself or are added to it separately.
bool hasAttachedTpSl(const OrderRequest& r)
{
    return !isStopRequest(r)
        && (extraNumber(r, {"tp_trigger_price", "tpTriggerPx"}) > 0 || extraNumber(r, {"sl_trigger_price", "slTriggerPx"}) > 0);
}

// With take-profit or stop-loss attached, the buy is sized in base units instead, so "sz" and
// "tgtCcy" both have to be decided by this function.
bool isSpotQuoteSized(const OrderRequest& r)
{
    return isSpotQuoteSizedBuy(r) && !hasAttachedTpSl(r);
}

// Returns the stop-loss first and the take-profit second, and callers unpack in that order. With
// only one price given there is nothing to compare and the pair is returned as it is.
std::pair<double, double> spotTpSlPair(const OrderRequest& r, double sl, double tp, bool closesPosition)
{
    if (!(sl > 0) || !(tp > 0))
        return {sl, tp};
    const double hi = std::max(sl, tp);
    const double lo = std::min(sl, tp);
    // Closing orders (OCO, conditional) take profit on the far side of a buy; opening orders protect
    // the position they open.
    const bool buy = r.side == OrderSide::buy;
    // An opening buy with a stop-loss of 110 and a take-profit of 90 comes back as 90 and 110. A
    // closing buy wants the opposite, with the stop above, and so does an opening sell.
    if (closesPosition == buy)
        return {hi, lo};
    return {lo, hi};
}

// Builds the order entry used by both the socket payload and the REST body. It is called more than
// once for the same order, so its result depends only on the request and requestId: a fresh id per
// call would break the matching of replies. It throws through refuse when a needed price is
// missing.
JsonObject buildOrderObject(const OrderRequest& r, const QString& requestId)
{
    const bool spot = !r.isFutures();
    const bool stop = isStopRequest(r);
    const bool limitPriced = r.type == OrderTypeKind::limit || r.type == OrderTypeKind::limitStopLoss;
    const bool oco = stop && useOco(r);
    const bool conditional = stop && !oco && useConditional(r);
    if (limitPriced && !(r.price.value_or(0) > 0 || (r.price && std::isnan(*r.price))))
        refuse("limit_order_missing_valid_price");
    double tp = extraNumber(r, {"tp_trigger_price", "tpTriggerPx"});
    double sl = extraNumber(r, {"sl_trigger_price", "slTriggerPx"});
    // Spot TP/SL entered on the wrong sides are swapped onto the sides they protect.
    if (spot)
        std::tie(sl, tp) = spotTpSlPair(r, sl, tp, oco || conditional);
    // A swap OCO order's triggers are its two legs; a spot one needs its own trigger too.
    if (stop && (spot || !oco) && !(r.triggerPrice.value_or(0) > 0 || (r.triggerPrice && std::isnan(*r.triggerPrice))))
        refuse("tp_sl_order_missing_valid_trigger_price");
    // An OCO order's triggers are its two legs; both are needed.
    if (oco && !(tp > 0 && sl > 0))
        refuse("okx_oco_missing_tp_sl");

    JsonObject o;
    o["instId"] = jsonText(resolveOrderInstId(r.symbol, r.isFutures()));
    // A margin mode given by the caller is kept. Otherwise swaps trade on cross margin and spot
    // orders as cash.
    const QString tdMode = textAt(r.extra, "tdMode");
    o["tdMode"] = jsonText(!tdMode.isEmpty() ? tdMode : r.isFutures() ? QStringLiteral("cross") : QStringLiteral("cash"));
    o["side"] = r.side == OrderSide::buy ? "buy" : "sell";
    // Tested from plain to special: limit and market first, then the stop kinds, where what is
    // neither OCO nor conditional is a trigger order.
    QString ordType = r.type == OrderTypeKind::limit    ? QStringLiteral("limit")
                      : r.type == OrderTypeKind::market ? QStringLiteral("market")
                      : oco                             ? QStringLiteral("oco")
                      : conditional                     ? QStringLiteral("conditional")
                                                        : QStringLiteral("trigger");
    if (!stop) {
        // Immediate-or-cancel and fill-or-kill are order types of their own for OKX, so they
        // replace "limit" or "market". Other values of the time in force leave the type as it is.
        const QString tif = r.timeInForce.value_or(QString()).trimmed().toLower();
        if (tif == QLatin1String("ioc") || tif == QLatin1String("fok"))
            ordType = tif;
    }
    o["ordType"] = jsonText(ordType);
    // A quote-sized spot market buy spends the amount entered, unrounded.
    const bool quoteSized = isSpotQuoteSized(r);
    const QString sz = textAt(r.extra, "okxFormattedSz");
    // The entered quote amount comes before the formatted size, since prepare formats the base
    // quantity. For other orders that formatted size is sent, and the raw quantity only when there
    // is none.
    o["sz"] = jsonText(quoteSized ? plainNumber(spotQuoteAmount(r)) : sz.isEmpty() ? plainNumber(r.quantity) : sz);
    if (const QString code = textAt(r.extra, "okxInstIdCode"); !code.isEmpty())
        o["instIdCode"] = jsonText(code);
    // For a swap the "ccy" that prepare adds stays in the extra fields and is not sent.
    // syncTpSlOrderToLocalState reads it from there as the margin coin.
    if (spot) {
        if (const QString ccy = textAt(r.extra, "ccy"); !ccy.isEmpty())
            o["ccy"] = jsonText(ccy);
    }
    const QString px = textAt(r.extra, "okxFormattedPx");
    // Worked out even when no limit price is sent, because the stop branches below use it as the
    // order price behind the trigger.
    const QString pxText = px.isEmpty() ? plainNumber(r.price.value_or(0)) : px;
    if (limitPriced)
        o["px"] = jsonText(pxText);
    // Tells the exchange whether "sz" counts the quote or the base asset, so it must follow the
    // same quoteSized flag that chose the size above.
    if (spot && r.side == OrderSide::buy && (r.type == OrderTypeKind::market || r.type == OrderTypeKind::marketStopLoss))
        o["tgtCcy"] = quoteSized ? "quote_ccy" : "base_ccy";

    const QString clientId = r.clientOrderId.value_or(QString()).trimmed();
    // The legs are collected for any order with a take-profit or stop-loss. They are put into the
    // result only for plain orders and for trigger orders, as OCO and conditional orders carry
    // their prices in fields of their own.
    JsonArray attached;
    if (tp > 0 || sl > 0) {
        JsonObject leg;
        if (tp > 0) {
            // On a swap limit order the take-profit is a resting limit order at the price, so it
            // has no trigger. In the other cases it waits for the trigger and then goes at market,
            // which the order price "-1" stands for.
            if (r.type == OrderTypeKind::limit && !spot) {
                leg["tpOrdPx"] = jsonText(formatPrice(r, tp));
                leg["tpOrdKind"] = "limit";
            } else {
                leg["tpTriggerPx"] = jsonText(formatPrice(r, tp));
                leg["tpOrdPx"] = "-1";
                if (spot)
                    leg["tpOrdKind"] = "condition";
                leg["tpTriggerPxType"] = jsonText(triggerPriceType(r));
            }
        }
        if (sl > 0) {
            leg["slTriggerPx"] = jsonText(formatPrice(r, sl));
            leg["slOrdPx"] = "-1";
            leg["slTriggerPxType"] = jsonText(triggerPriceType(r));
        }
        // Derived from the order's own id plus "att", so it differs from it and stays the same on
        // a rebuild: "abc1" gives "abc1att". The suffix survives the cut to 32 characters because
        // the end of the id is kept.
        const QString att = normalizeClientOrderId((clientId.isEmpty() ? requestId : clientId) + QStringLiteral("att"));
        if (!att.isEmpty())
            leg["attachAlgoClOrdId"] = jsonText(att);
        attached.push_back(std::move(leg));
    }
    if (!stop && !attached.empty())
        o["attachAlgoOrds"] = attached;
    // Once triggered, a market stop sends "-1" as its price and a limit stop the limit price.
    const QString ordPx = r.type == OrderTypeKind::marketStopLoss ? QStringLiteral("-1") : pxText;
    // Both legs of an OCO order share one order price, as the request has only one. The trigger
    // prices come from the take-profit and stop-loss values, not from triggerPrice.
    if (oco) {
        o["tpTriggerPx"] = jsonText(formatPrice(r, tp));
        o["tpOrdPx"] = jsonText(ordPx);
        o["tpTriggerPxType"] = jsonText(triggerPriceType(r));
        o["slTriggerPx"] = jsonText(formatPrice(r, sl));
        o["slOrdPx"] = jsonText(ordPx);
        o["slTriggerPxType"] = jsonText(triggerPriceType(r));
    } else if (stop) {
        const QString trig = textAt(r.extra, "okxFormattedTriggerPx");
        // The trigger text made by prepare lies on the tick. The plain number is the fallback when
        // no tick was known.
        const QString trigText = trig.isEmpty() ? plainNumber(r.triggerPrice.value_or(0)) : trig;
        if (conditional) {
            // A conditional order that is not a take-profit is a stop-loss.
            const char* prefix = isTakeProfitAlgo(r) ? "tp" : "sl";
            // The prefix turns one set of names into two, for example "slTriggerPx", "slOrdPx" and
            // "slTriggerPxType" for a stop-loss.
            o[std::string(prefix) + "TriggerPx"] = jsonText(trigText);
            o[std::string(prefix) + "OrdPx"] = jsonText(ordPx);
            o[std::string(prefix) + "TriggerPxType"] = jsonText(triggerPriceType(r));
        } else {
            // A trigger order uses other names than a conditional one, "orderPx" instead of
            // "ordPx" for instance. It may also carry attached legs, which protect the position it
            // opens.
            o["triggerPx"] = jsonText(trigText);
            o["orderPx"] = jsonText(ordPx);
            o["triggerPxType"] = jsonText(triggerPriceType(r));
            if (!attached.empty())
                o["attachAlgoOrds"] = attached;
        }
    }
    // Sent only when the caller set it at all, true or false. Spot orders go without the field.
    if (r.reduceOnly && !spot)
        o["reduceOnly"] = *r.reduceOnly;
    // prepare has replaced this with the side fitting the position mode. In net mode it is blank,
    // so the condition below leaves "posSide" out.
    const QString side = wantedPositionSide(r);
    if (r.isFutures() && (side == QLatin1String("LONG") || side == QLatin1String("SHORT")))
        o["posSide"] = jsonText(side.toLower());
    if (stop) {
        // Every stop order carries its own client id, so an unknown outcome can be looked up.
        QString id = textAt(r.extra, "clientAlgoId");
        if (id.isEmpty())
            id = textAt(r.extra, "algoClOrdId");
        if (id.isEmpty())
            id = clientId;
        // A request without an id of its own gets one made from the request id. The second try
        // covers an id that had characters but no letter or digit, since normalising leaves that
        // one empty.
        id = normalizeClientOrderId(id.isEmpty() ? QStringLiteral("qv") + requestId : id);
        if (id.isEmpty())
            id = normalizeClientOrderId(QStringLiteral("qv") + requestId);
        o["algoClOrdId"] = jsonText(id);
    } else {
        // As for stop orders, an id that normalises to nothing is replaced. submitOrder reads this
        // value back to recognise the order in pushes and in the local list.
        QString id = normalizeClientOrderId(clientId.isEmpty() ? QStringLiteral("qv") + requestId : clientId);
        if (id.isEmpty())
            id = normalizeClientOrderId(QStringLiteral("qv") + requestId);
        o["clOrdId"] = jsonText(id);
    }
    return o;
}

// Strips what the spot algo request over REST goes without: the instrument code, "tgtCcy", and
// null or blank values. The kept entries go into a new object, so nothing is erased from the one
// being walked.
JsonObject spotAlgoRestBody(JsonObject body)
{
    JsonObject out;
    for (const auto& e : body) {
        if (e.key() == "instIdCode" || e.key() == "tgtCcy" || e.value().is_null()
            || (e.value().is_string() && textOf(e.value()).isEmpty()))
            continue;
        out[e.key()] = e.value();
    }
    return out;
}

// Checks that take-profit and stop-loss lie on the right sides of the price and returns the text
// of the problem, or nothing. Spot prices are first swapped the way buildOrderObject does it, so
// an order that would be sent correctly is not reported.
std::optional<QString> tpSlSideProblem(const OrderRequest& r)
{
    const bool stop = isStopRequest(r);
    const bool oco = stop && useOco(r);
    const bool closes = oco || (stop && useConditional(r));
    double tp = extraNumber(r, {"tp_trigger_price", "tpTriggerPx"});
    double sl = extraNumber(r, {"sl_trigger_price", "slTriggerPx"});
    if (!r.isFutures())
        std::tie(sl, tp) = spotTpSlPair(r, sl, tp, closes);
    if (!(tp > 0) && !(sl > 0))
        return std::nullopt;
    // Compared with the order's own price if it has one, then with the trigger price, then with
    // the reference price. With none of them the two legs are still compared with each other
    // further down.
    const double ref = r.price.value_or(0) > 0          ? *r.price
                       : r.triggerPrice.value_or(0) > 0 ? *r.triggerPrice
                                                        : r.referencePrice.value_or(0);
    // An OCO order closes a position, so a buy takes profit below and stops above.
    const bool buy = (r.side == OrderSide::buy) != oco;
    // For a buy at 100 a take-profit of 95 is refused, and one equal to the price as well. The
    // next check does the same for a stop-loss at 100 or above.
    if (ref > 0 && tp > 0 && (buy ? tp <= ref : tp >= ref))
        return lookUpText(QStringLiteral("take_profit_wrong_side"));
    if (ref > 0 && sl > 0 && (buy ? sl >= ref : sl <= ref))
        return lookUpText(QStringLiteral("stop_loss_wrong_side"));
    if (tp > 0 && sl > 0 && (buy ? tp <= sl : tp >= sl))
        return lookUpText(QStringLiteral("take_profit_wrong_side"));
    return std::nullopt;
}

} // namespace okx

using namespace okx;

namespace {

// The shortest text that reads back as the same double; a whole value keeps ".0" (1.0).
QString shortestDouble(double value)
{
    // The shortest form of a double takes far fewer than 64 characters, so the conversion result
    // is not checked.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    QString t = QString::fromLatin1(buf, int(res.ptr - buf));
    // 2 becomes "2.0", while a text with an exponent such as "1e+30" stays as it is. The form is
    // used in traces, in the flight key of preloadOrderContext and in the minimum-size hint shown
    // to the user.
    if (std::isfinite(value) && !t.contains(u'.') && !t.contains(u'e'))
        t += QStringLiteral(".0");
    return t;
}

// One trace line of a swap submission: "[OKX][WS][order-trace][stage] {key: value, ...}".
void orderTrace(const char* stage, const std::vector<std::pair<const char*, QVariant>>& fields)
{
    QStringList parts;
    for (const auto& [k, v] : fields) {
        QString text;
        // An invalid variant stands for "no value" and prints as null. Callers use an empty
        // QVariant for an absent price or an unknown position mode.
        if (!v.isValid())
            text = QStringLiteral("null");
        else if (v.typeId() == QMetaType::Bool)
            text = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (v.typeId() == QMetaType::Double)
            text = shortestDouble(v.toDouble());
        else
            text = v.toString();
        parts << QString::fromLatin1(k) + QStringLiteral(": ") + text;
    }
    qDebug().noquote() << "[OKX][WS][order-trace][" + QString::fromLatin1(stage) + "] {" + parts.join(QStringLiteral(", ")) + u'}';
}

// Names the platform on each failure. How far the order got is not decided here: callers add it
// with withDelivery where the order was not sent or its fate is unknown.
OrderResult failure(const QString& message, const QString& requestId, std::optional<Json> raw = std::nullopt)
{
    return OrderResult::fail(message, QStringLiteral("OKX"), requestId, std::move(raw));
}

// The answer object for amends and cancels. "__delivery" is added only when the request may have
// reached the exchange without a readable answer, so its absence says nothing about an unknown
// outcome.
JsonObject verdict(bool success, const QString& message, bool unknown = false)
{
    JsonObject o;
    o["success"] = success;
    o["message"] = okx::bj::string(message.toUtf8().constData());
    if (unknown)
        o["__delivery"] = "unknown";
    return o;
}

// A refusal saying the attached TP/SL order the amend named does not exist.
bool isAttachedOrderMissing(const JsonObject& reply)
{
    // Looks for the exchange's code first and falls back to the wording of the message, for
    // answers whose code was not passed on. amendAttachedTpSl goes on to its next attempt only on
    // a true from here.
    const Json r(reply);
    if (JsonRead::str(r, "sCode").trimmed() == QLatin1String("51527"))
        return true;
    const QString m = JsonRead::str(r, "message").toLower();
    return m.contains(QLatin1String("attached tp/sl orders does not exist"))
        || m.contains(QLatin1String("attached order does not exist"));
}

// Null and blank values are skipped, so a row with "ordId" as "" still yields the id under its
// next name.
QString rowText(const JsonObject& row, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = row.if_contains(k); v && !v->is_null())
            if (QString t = JsonRead::asStr(*v).trimmed(); !t.isEmpty())
                return t;
    return {};
}

// The ids of an order row and whether it is cancelled as an algo order.
struct CancelIds
{
    // The exchange ids and client ids of both kinds are kept apart, because plain and algo orders
    // are cancelled at different addresses with different field names.
    QString symbol, orderId, clientOrderId, algoId, algoClientId;
    bool algo = false;
};

// A spot row that says it is an algo order: its flags, kind or label.
bool looksLikeSpotAlgo(const JsonObject& row)
{
    auto containsAny = [](const QString& text, std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (text.contains(QLatin1String(w)))
                return true;
        return false;
    };
    if (OrderRowRules::isAlgoOrPlan(row)
        || containsAny(rowText(row, {"planType"}).toLower(), {"trigger", "conditional", "oco", "move_order_stop"})
        || containsAny(rowText(row, {"type"}).toUpper(), {"TRIGGER", "OCO", "CONDITIONAL", "MOVE_ORDER_STOP"}))
        return true;
    // Last resort for rows whose fields say nothing: the visible label is searched for words of
    // the translation table.
    const QString label = rowText(row, {"typeLabel"});
    if (label.isEmpty())
        return false;
    // An empty translation is skipped, since every text contains the empty text and each labelled
    // row would then count as an algo order.
    for (const char* key : {"conditional_keyword", "trigger_keyword", "take_profit_label", "stop_loss_label",
                            "limit_take_profit_stop_loss_label", "market_take_profit_stop_loss_label"})
        if (const QString word = lookUpText(QString::fromLatin1(key)); !word.isEmpty() && label.contains(word))
            return true;
    return false;
}

// Swap: a row with a plain identity is a plain order whatever "isAlgo" says. Spot: a row that looks like
// an algo order is one when it has an algo id, any other only when it has algo ids alone.
CancelIds cancelIdsOf(const JsonObject& row, OrderMarketType market)
{
    const bool spot = market == OrderMarketType::spot;
    CancelIds ids;
    const QString ordId = rowText(row, {"ordId"});
    const QString clOrdId = rowText(row, {"clOrdId"});
    // Here either name will do, while ordId and clOrdId above hold only what stands under the
    // exchange's own names. Those two alone are enough to mark a plain order.
    ids.orderId = rowText(row, {"orderId", "ordId"});
    ids.clientOrderId = rowText(row, {"clientOrderId", "clOrdId"});
    ids.algoId = rowText(row, {"algoId"});
    ids.algoClientId = rowText(row, {"clientAlgoId", "algoClOrdId"});
    // Swap: an id differing from an empty algo id is plain too; spot compares with a non-empty one only.
    auto differs = [spot](const QString& id, const QString& algoId) {
        return !id.isEmpty() && (!spot || !algoId.isEmpty()) && id != algoId;
    };
    // A local swap row for a TP/SL order repeats its algo id under "orderId". With orderId and
    // algoId both "A1" the ids do not differ, so the row is not plain and is cancelled as an algo
    // order.
    const bool plainIdentity = !ordId.isEmpty() || !clOrdId.isEmpty() || differs(ids.orderId, ids.algoId)
        || differs(ids.clientOrderId, ids.algoClientId);
    const bool algoIdentity = !ids.algoId.isEmpty() || !ids.algoClientId.isEmpty();
    // A spot row that looks like an algo order but has no algo id is cancelled as a plain one,
    // because there would be nothing to name it by.
    if (spot)
        ids.algo = looksLikeSpotAlgo(row) ? algoIdentity : (algoIdentity && !plainIdentity);
    else
        ids.algo = !plainIdentity && (JsonRead::asBool(JsonRead::field(Json(row), "isAlgo")) || algoIdentity);
    // The keys are asked in a different order per kind of row, and resolveOrderInstId later turns
    // whichever symbol was found into an instrument id.
    ids.symbol = spot && !ids.algo ? rowText(row, {"instId", "rawSymbol", "symbol"})
                 : spot            ? rowText(row, {"symbol", "instId"})
                                   : rowText(row, {"symbol", "instId", "rawSymbol"});
    return ids;
}

// The account a cancel acts for: the row's own key, else the account's key, else its API key.
QString adoptRowAccountKey(OrderAccount& account, const JsonObject& row)
{
    // The key is also written into the account passed in. What follows builds its socket key from
    // that account, so this must run before the socket is chosen.
    QString key = rowText(row, {"accountKey"});
    if (key.isEmpty())
        key = account.accountKey.trimmed();
    if (key.isEmpty())
        key = account.apiKey.trimmed();
    account.accountKey = key;
    return key;
}

JsonArray single(JsonObject o)
{
    JsonArray a;
    a.push_back(std::move(o));
    return a;
}

// A push of the "orders" channel whose first order carries that (non-empty) client id.
bool isOrderChannelEventFor(const QString& clientOrderId, const Json& message)
{
    // The client id is required, so a stop order, which is sent without a "clOrdId", matches no
    // push here.
    if (clientOrderId.trimmed().isEmpty() || !message.is_object())
        return false;
    const Json& arg = JsonRead::field(message, "arg");
    if (!arg.is_object() || JsonRead::str(arg, "channel").trimmed() != QLatin1String("orders"))
        return false;
    const Json& data = JsonRead::field(message, "data");
    if (!data.is_array() || data.get_array().empty() || !data.get_array().front().is_object())
        return false;
    // Only the first order of the push is compared. An entry without an id does not match.
    const QString id = JsonRead::str(data.get_array().front(), "clOrdId").trimmed();
    return !id.isEmpty() && id == clientOrderId.trimmed();
}

// The pointer leads into the reply it was given, so that reply must stay alive and unchanged while
// the entry is used. Null stands for a list that is missing, empty or begins with something other
// than an object.
const JsonObject* firstEntry(const Json& reply)
{
    const Json& data = JsonRead::field(reply, "data");
    if (data.is_array() && !data.get_array().empty() && data.get_array().front().is_object())
        return &data.get_array().front().get_object();
    return nullptr;
}

QString entryText(const Json& reply, std::string_view key)
{
    const JsonObject* e = firstEntry(reply);
    if (!e)
        return {};
    const auto* v = e->if_contains(key);
    return v ? JsonRead::asStr(*v).trimmed() : QString();
}

} // namespace

OkxOrderAdapter::OkxOrderAdapter(OrderMarketType market)
    : m_market(market)
{
}

QString OkxOrderAdapter::defaultWsUrl() const
{
    return QString::fromLatin1(kPrivateWsUrl);
}

WsConnectOptions OkxOrderAdapter::tradeSocketOptions() const
{
    // OKX keeps the socket open through plain text messages, "ping" answered by "pong", and not
    // through the frames of the WebSocket protocol.
    WsConnectOptions o;
    o.appPingMessage = QStringLiteral("ping");
    o.appPongMessage = QStringLiteral("pong");
    o.appPingIntervalMs = kPingIntervalMs;
    o.appPongTimeoutMs = kPongTimeoutMs;
    return o;
}

// One trade socket per platform, market and account. The market is the request's, and submitOrder
// has already made sure that it is this adapter's own.
QString OkxOrderAdapter::buildConnectionKey(const OrderAccount& account, const OrderRequest& request) const
{
    return connectionKey(platform(), request.marketType, account.accountKey);
}

QString OkxOrderAdapter::buildRequestId() const
{
    // Clock time plus a running number keeps two ids of the same millisecond apart. The id has
    // letters and digits only, so normalizeClientOrderId does not thin it out when it becomes part
    // of a client id.
    return (m_market == OrderMarketType::spot ? QStringLiteral("okxs") : QStringLiteral("okx"))
        + QString::number(Clock::instance().epochMs()) + QString::number(++m_sequence);
}

Json OkxOrderAdapter::buildOrderPayload(const OrderAccount&, const OrderRequest& request, const QString& requestId)
{
    JsonObject msg;
    msg["id"] = jsonText(requestId);
    // Stop orders go out as a different operation, and only plain orders carry an expiry. After
    // that time the exchange discards the request, so a message held up on the way does not open a
    // late order.
    msg["op"] = isStopRequest(request) ? "order-algo" : "order";
    if (!isStopRequest(request))
        msg["expTime"] = jsonText(QString::number(Clock::instance().epochMs() + kWriteExpiryMs));
    JsonArray args;
    args.push_back(buildOrderObject(request, requestId));
    msg["args"] = std::move(args);
    return Json(std::move(msg));
}

std::optional<QString> OkxOrderAdapter::extractResponseId(const Json& message) const
{
    // A missing, null or blank id gives nothing, so pushes without an id are not mistaken for the
    // reply to a request.
    const Json* id = JsonRead::find(message, "id");
    if (!id || id->is_null())
        return std::nullopt;
    const QString t = JsonRead::asStr(*id).trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

bool OkxOrderAdapter::isSuccess(const Json& reply) const
{
    return isTradeReplySuccess(reply);
}

QString OkxOrderAdapter::extractMessage(const std::optional<Json>& reply) const
{
    // Spot uses the shared reading with a translated fallback, which skips blank messages. The
    // swap branch below also returns a blank "sMsg" as it stands.
    if (m_market == OrderMarketType::spot) {
        const QString fallback = lookUpText(QStringLiteral("okx_spot_trade_ws_request_failed"));
        return reply && reply->is_object() ? tradeReplyMessage(*reply, fallback) : fallback;
    }
    // Swap: the first entry's "sMsg" when it has one (also an empty one), else "msg", else "message".
    if (reply && reply->is_object()) {
        if (const JsonObject* entry = firstEntry(*reply))
            if (const auto* m = entry->if_contains("sMsg"))
                return JsonRead::asStr(*m);
        for (std::string_view k : {"msg", "message"})
            if (const auto* m = reply->get_object().if_contains(k))
                return JsonRead::asStr(*m);
    }
    return OrderWsAdapterBase::extractMessage(reply);
}

// Logs the trade socket in and notes the outcome in m_tradeAuthed, which tradeSocketReady
// consults. Failures are reported as false and not thrown, so callers need not guard the call.
// Without the service the note stays as it was.
QCoro::Task<bool> OkxOrderAdapter::loginTradeSocket(OrderAccount account, QString key)
{
    auto* service = tryFind<OkxService>();
    if (!service)
        co_return false;
    const bool futures = m_market == OrderMarketType::futures;
    const qint64 startedAt = Clock::instance().epochMs();
    auto elapsed = [startedAt] { return QVariant(double(Clock::instance().epochMs() - startedAt)); };
    OkxService::LoginOptions options;
    options.waitMs = kLoginWaitMs;
    // The swap adapter brings its own test of the login reply and traces the moment of sending.
    // Spot leaves both to the service's defaults.
    if (futures) {
        options.isSuccess = isTradeWsLoginSuccess;
        options.onSent = [key, elapsed] { orderTrace("trade_ws_login_sent", {{"wsKey", key}, {"elapsedMs", elapsed()}}); };
    }
    try {
        const Json reply = co_await service->loginWs(account.apiKey, account.apiPassphrase, account.apiSecret,
                                                     QStringLiteral("trade"), key, std::move(options));
        if (futures) {
            const QString shown = QString::fromUtf8(writeJsonBytes(reply));
            qDebug().noquote() << "[OKX][WS][login] " + shown;
            orderTrace("trade_ws_login_result",
                       {{"wsKey", key}, {"success", true}, {"elapsedMs", elapsed()}, {"response", shown}});
        }
        m_tradeAuthed[key] = true;
        co_return true;
    } catch (const okx::WsLoginRefused& e) {
        // A refusal is handled apart from other errors because it carries the exchange's reply,
        // which goes into the trace as it came.
        if (futures) {
            qDebug().noquote() << "[OKX][WS][login] " + e.reply;
            orderTrace("trade_ws_login_result",
                       {{"wsKey", key}, {"success", false}, {"elapsedMs", elapsed()}, {"response", e.reply}});
            qDebug().noquote() << "[OkxFuturesAdapter] WS 鉴权失败回包: " + e.reply;
        } else {
            qDebug().noquote() << "[OKX][Spot][WS][login] 鉴权异常: " + QString::fromUtf8(e.what());
        }
        // Set on each failing path, so an earlier successful login under the same key does not go
        // on counting.
        m_tradeAuthed[key] = false;
        co_return false;
    } catch (const std::exception& e) {
        const QString why = QString::fromUtf8(e.what());
        if (futures) {
            qDebug().noquote() << "[OkxFuturesAdapter] WS 鉴权异常: " + why;
            orderTrace("trade_ws_login_result",
                       {{"wsKey", key}, {"success", false}, {"elapsedMs", elapsed()}, {"response", why}});
        } else {
            qDebug().noquote() << "[OKX][Spot][WS][login] 鉴权异常: " + why;
        }
        m_tradeAuthed[key] = false;
        co_return false;
    }
}

QCoro::Task<void> OkxOrderAdapter::subscribeTradeOrders(QString key)
{
    WebSocketService& sockets = WebSocketService::to();
    // The identity belongs to one opened connection and not to the key. After a reconnect it
    // differs from the recorded one, and the subscription is sent again. Without a connection
    // there is nothing to subscribe.
    const std::optional<quint64> identity = sockets.connectionIdentity(key);
    if (!identity || (m_subscribed.count(key) && m_subscribed[key] == *identity))
        co_return;
    const qint64 startedAt = Clock::instance().epochMs();
    // Recorded before the send is awaited, so a second caller arriving meanwhile sees it and does
    // not subscribe twice.
    m_subscribed[key] = *identity;
    JsonObject arg;
    arg["channel"] = "orders";
    arg["instType"] = m_market == OrderMarketType::futures ? "SWAP" : "SPOT";
    JsonObject msg;
    msg["op"] = "subscribe";
    msg["args"] = single(arg);
    co_await sockets.send(key, Json(std::move(msg)));
    if (m_market == OrderMarketType::futures)
        orderTrace("trade_ws_subscribe_orders",
                   {{"wsKey", key}, {"marketType", QStringLiteral("futures")},
                    {"args", QString::fromUtf8(writeJsonBytes(Json(single(arg))))},
                    {"elapsedMs", double(Clock::instance().epochMs() - startedAt)}});
}

WsConnectOptions OkxOrderAdapter::tradeSocketOptions(const OrderAccount& account, const QString& key)
{
    WsConnectOptions o = tradeSocketOptions();
    // Every (re)opened socket logs in again and asks for its orders; nothing runs once the adapter is gone.
    std::weak_ptr<char> life = m_life;
    // The account and the key are captured by value because the handler runs again at each
    // reconnect, long after the caller has gone. The adapter itself is held only as a bare
    // pointer, hence the checks of life around the awaits.
    o.onConnected = [this, life, account, key]() -> QCoro::Task<void> {
        if (life.expired())
            co_return;
        const qint64 startedAt = Clock::instance().epochMs();
        // A fresh socket is not logged in and has no subscription, so both notes are cleared
        // before the login starts. Until it succeeds, tradeSocketReady answers false and orders go
        // over REST.
        m_tradeAuthed[key] = false;
        m_subscribed.erase(key);
        const bool authed = co_await loginTradeSocket(account, key);
        if (life.expired())
            co_return;
        co_await subscribeTradeOrders(key);
        if (m_market == OrderMarketType::futures && !life.expired())
            orderTrace("warmup_connection_ready", {{"wsKey", key}, {"marketType", QStringLiteral("futures")},
                                                   {"authed", authed},
                                                   {"elapsedMs", double(Clock::instance().epochMs() - startedAt)}});
    };
    return o;
}

// Opens the socket where it is this market's own, logs it in and subscribes to orders. False means
// that it cannot be used now, whether for a missing service, address or account key or for a
// failed step.
QCoro::Task<bool> OkxOrderAdapter::ensureTradeSocket(OrderAccount account, QString key)
{
    const QString url = resolveWsUrl(m_market).trimmed();
    if (!tryFind<OkxService>() || url.isEmpty() || account.accountKey.trimmed().isEmpty())
        co_return false;
    WebSocketService& sockets = WebSocketService::to();
    // Another market's socket (a swap operation on the spot one) is used as it is, never reopened here.
    const bool own = key == connectionKey(platform(), m_market, account.accountKey);
    if (own)
        co_await sockets.connect(key, url, tradeSocketOptions(account, key));
    // connect may come back without a connection, so its state is asked before a login is tried.
    if (!sockets.isConnected(key))
        co_return false;
    if (!co_await loginTradeSocket(account, key))
        co_return false;
    if (own)
        co_await subscribeTradeOrders(key);
    // The socket may have dropped during the login or the subscription, so the connection is
    // checked once more at the end.
    co_return sockets.isConnected(key);
}

bool OkxOrderAdapter::tradeSocketReady(const QString& key) const
{
    // Logged in by this adapter: another adapter's login on the same socket does not count.
    auto* service = tryFind<OkxService>();
    // Looked up with find, so that asking does not add an entry. The service's own login state is
    // needed too, as the adapter's note alone could be out of date.
    const auto authed = m_tradeAuthed.find(key);
    return service && authed != m_tradeAuthed.end() && authed->second && WebSocketService::to().isConnected(key)
        && service->isWsLoggedIn(key);
}

// Opens the trade socket ahead of the first order, since submitOrder does not open it. Nothing
// comes back for another market or an account without a key, while a failed attempt still gives
// the key.
QCoro::Task<std::optional<QString>> OkxOrderAdapter::warmupConnection(OrderAccount account, OrderMarketType marketType)
{
    if (marketType != m_market || account.accountKey.trimmed().isEmpty())
        co_return std::nullopt;
    const QString key = connectionKey(platform(), marketType, account.accountKey);
    const bool futures = m_market == OrderMarketType::futures;
    const qint64 startedAt = Clock::instance().epochMs();
    if (futures)
        orderTrace("warmup_connection_start",
                   {{"wsKey", key}, {"marketType", QStringLiteral("futures")}, {"url", resolveWsUrl(m_market)}});
    bool ok = false;
    // A failed warm-up is logged and not passed on, because orders can still go over REST.
    try {
        ok = co_await ensureTradeSocket(account, key);
    } catch (const std::exception& e) {
        qDebug().noquote() << (futures ? "[OKX][trade-ws] 预热失败: " : "[OKX][spot-trade-ws] 预热失败: ")
                + QString::fromUtf8(e.what()) + u'\n';
    }
    if (futures)
        orderTrace("warmup_connection_end", {{"wsKey", key}, {"marketType", QStringLiteral("futures")},
                                             {"connected", WebSocketService::to().isConnected(key)}, {"authed", ok},
                                             {"elapsedMs", double(Clock::instance().epochMs() - startedAt)}});
    // The key, opened or not: the connection manager keeps trying and the socket logs in once it opens.
    co_return key;
}

// Fills the caches an order will need before it is placed: the socket, the position mode for swaps
// and the instrument's figures. prepare then finds them without waiting for the exchange.
QCoro::Task<void> OkxOrderAdapter::preloadOrderContext(OrderAccount account, std::optional<double> leverage,
                                                       OrderMarketType marketType, QString symbol)
{
    symbol = symbol.trimmed().toUpper();
    if (marketType != m_market || symbol.isEmpty())
        co_return;
    // The leverage takes part in the key, so calls for the same symbol with different leverages
    // run separately. Without one the last part is empty.
    const QString flightKey = QStringList{account.accountKey, symbol, orderEnumName(marketType),
                                          leverage ? shortestDouble(*leverage) : QString()}
                                  .join(u'|');
    const bool futures = m_market == OrderMarketType::futures;
    // Callers with the same key share one run.
    if (auto it = m_contextFlights.find(flightKey); it != m_contextFlights.end()) {
        if (futures)
            orderTrace("warmup_context_reuse", {{"symbol", symbol}, {"marketType", orderEnumName(marketType)},
                                                {"accountKey", account.accountKey}});
        // Copied out of the map before the wait, because the run that finishes removes its entry
        // and the iterator would no longer be valid.
        const std::shared_ptr<AsyncCompleter> done = it->second;
        co_await done->wait();
        co_return;
    }
    const auto done = std::make_shared<AsyncCompleter>();
    // Put into the map before the first await, so a call that comes in while this one waits finds
    // it and joins.
    m_contextFlights[flightKey] = done;
    std::exception_ptr failure;
    try {
        const qint64 startedAt = Clock::instance().epochMs();
        if (futures)
            orderTrace("warmup_context_start", {{"symbol", symbol}, {"marketType", orderEnumName(marketType)},
                                                {"accountKey", account.accountKey}});
        (void)co_await warmupConnection(account, marketType);
        // Only swaps have a position side, so only they need the mode. Its value is not used here:
        // the call is made to fill m_posModes.
        if (futures) {
            const qint64 stepAt = Clock::instance().epochMs();
            (void)co_await positionMode(account);
            orderTrace("warmup_context_pos_mode_ready",
                       {{"symbol", symbol}, {"elapsedMs", double(Clock::instance().epochMs() - stepAt)}});
        }
        const QString instId = resolveOrderInstId(symbol, futures);
        (void)co_await symbolMeta(instId, {});
        if (futures)
            orderTrace("warmup_context_end", {{"symbol", symbol}, {"instId", instId}, {"marketType", orderEnumName(marketType)},
                                              {"elapsedMs", double(Clock::instance().epochMs() - startedAt)}});
    } catch (...) {
        // Kept instead of thrown at once, so that the entry is removed and the waiting callers are
        // told on this path as well.
        failure = std::current_exception();
    }
    // Removed only while it is still this run, so a newer run is never dropped.
    if (auto it = m_contextFlights.find(flightKey); it != m_contextFlights.end() && it->second == done)
        m_contextFlights.erase(it);
    if (failure) {
        // The waiting callers receive the same failure as the first one. Without this call they
        // would wait for ever.
        done->fail(failure);
        std::rethrow_exception(failure);
    }
    done->complete();
}

// Gives "long_short_mode", "net_mode" or whatever the exchange names, and an empty text when it
// could not be read. resolvePosSide treats the empty text as an unknown mode.
QCoro::Task<QString> OkxOrderAdapter::positionMode(OrderAccount account)
{
    // prepare builds the same key by hand to look into m_posModes, so the two must be changed
    // together.
    const QString cacheKey = account.apiKey.trimmed() + u':' + account.apiPassphrase;
    // Only modes that were read are stored, so an empty value means "not known yet" and a failed
    // request is tried again on the next call.
    if (const QString cached = m_posModes.value(cacheKey); !cached.isEmpty())
        co_return cached;
    // Callers at the same time share one request.
    if (auto it = m_posModeFlights.find(cacheKey); it != m_posModeFlights.end()) {
        const PosModeFlight flight = it->second;
        co_await flight.done->wait();
        co_return *flight.mode;
    }
    // The mode is a shared string beside the completer: the first caller writes it, and the others
    // read it from their own copy of the flight once the wait ends.
    const PosModeFlight flight{std::make_shared<AsyncCompleter>(), std::make_shared<QString>()};
    m_posModeFlights[cacheKey] = flight;
    // Any failure (no REST address in the catalogue included) reads as no mode, and the flight ends.
    try {
        if (auto* service = tryFind<OkxService>()) {
            const QString path = QStringLiteral("/api/v5/account/config");
            const QueryParams none;
            const OkxReply r = co_await service->signedGet(account.apiKey, account.apiPassphrase, account.apiSecret, path, none);
            if (r.ok() && !r.data().empty() && r.data().front().is_object())
                *flight.mode = text(r.data().front().get_object(), "posMode").trimmed();
            else
                qDebug().noquote() << "[OKX] 获取持仓模式失败: status=" + QString::number(r.status);
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "[OKX] 获取持仓模式失败: " + QString::fromUtf8(e.what());
    }
    if (!flight.mode->isEmpty())
        m_posModes[cacheKey] = *flight.mode;
    // Removed before complete() wakes the others. The comparison makes sure that only this run's
    // entry goes and not one put there later.
    if (auto it = m_posModeFlights.find(cacheKey); it != m_posModeFlights.end() && it->second.done == flight.done)
        m_posModeFlights.erase(it);
    const QString mode = *flight.mode;
    flight.done->complete();
    co_return mode;
}

// A coroutine only in form: the look-up itself does not wait for anything, and
// cancelOrderByContext and the amend methods call it directly.
QCoro::Task<std::optional<OkxSymbolMeta>> OkxOrderAdapter::symbolMeta(QString instId, JsonObject requestExtra)
{
    co_return lookupSymbolMeta(instId, requestExtra);
}

// Looks in three places: the row sent along with a swap request, then the cache, then the symbol
// catalogue. For swaps, incomplete figures are neither cached nor returned, since contract counts
// are computed from them. Spot accepts any catalogue row.
std::optional<OkxSymbolMeta> OkxOrderAdapter::lookupSymbolMeta(const QString& instId, const JsonObject& requestExtra)
{
    const bool futures = m_market == OrderMarketType::futures;
    const QString market = orderEnumName(m_market);
    const QString cacheKey = market + QStringLiteral("::") + instId;
    // The swap adapter traces each step of the look-up.
    auto trace = [&](const char* stage, const OkxSymbolMeta& m, std::initializer_list<std::pair<const char*, QVariant>> more) {
        if (!futures)
            return;
        // The fields special to a step stand between the instrument and the four figures common to
        // these traces. Spot has returned before this line, so only swaps are traced.
        std::vector<std::pair<const char*, QVariant>> fields{{"instId", instId}, {"marketType", market}};
        fields.insert(fields.end(), more);
        fields.insert(fields.end(), {{"tickSz", m.tickSz}, {"lotSz", m.lotSz}, {"minSz", m.minSz}, {"ctVal", m.ctVal}});
        orderTrace(stage, fields);
    };
    if (futures) {
        // The catalogue row the order service (or the caller) put beside the request.
        if (const auto* row = requestExtra.if_contains("symbolMeta"); row && row->is_object()) {
            const OkxSymbolMeta m = symbolMetaFromRow(*row);
            trace("meta_request_extra_ready", m, {{"instIdCode", m.instIdCode}, {"ctValCcy", m.ctValCcy}, {"settleCcy", m.settleCcy}});
            if (m.complete()) {
                // A complete row from the request replaces the cached figures, so a later look-up
                // without such a row gets the newer ones.
                m_metas[cacheKey] = m;
                return m;
            }
            trace("meta_request_extra_weak", m, {});
        }
    }
    if (auto it = m_metas.constFind(cacheKey); it != m_metas.constEnd()) {
        if (!futures || it->complete()) {
            trace("meta_cache_hit", *it, {{"instIdCode", it->instIdCode}});
            return *it;
        }
        // Traced before the removal, as the entry and its iterator are gone after it.
        trace("meta_cache_weak_removed", *it, {});
        m_metas.remove(cacheKey);
    }
    // Read from the in-memory symbol catalogue only; the exchange is never asked.
    const qint64 startedAt = Clock::instance().epochMs();
    auto elapsed = [startedAt] { return QVariant(double(Clock::instance().epochMs() - startedAt)); };
    auto* config = tryFind<ConfigService>();
    Json item;
    if (config) {
        const QString upper = instId.toUpper();
        // "-USDT" and "-USDC" are tested before "-USD" because they contain it. With the order
        // reversed, "BTC-USDT-SWAP" would be searched among the coin-margined instruments.
        const QString mode = !futures                                  ? QString()
                             : upper.contains(QLatin1String("-USDT")) ? QStringLiteral("USDT")
                             : upper.contains(QLatin1String("-USDC")) ? QStringLiteral("USDC")
                             : upper.contains(QLatin1String("-USD"))  ? QStringLiteral("COIN")
                                                                      : QString();
        // The catalogue may list the instrument under another spelling, so several are tried and
        // the first that gives an object is taken.
        for (const QString& candidate : ConfigService::buildSymbolLookupCandidates(instId)) {
            item = config->findSymbolCatalogItem(futures, QStringLiteral("OKX"), candidate, mode);
            if (item.is_object())
                break;
        }
    }
    if (!item.is_object()) {
        qDebug().noquote() << (futures ? "[OKX] 内存目录未找到精度配置: " : "[OKX][Spot] 内存目录未找到精度配置: ") + instId;
        if (futures)
            orderTrace("meta_catalog_miss", {{"instId", instId}, {"marketType", market}, {"elapsedMs", elapsed()}});
        return std::nullopt;
    }
    if (!futures) {
        const OkxSymbolMeta m = spotSymbolMetaFromRow(item);
        m_metas[cacheKey] = m;
        return m;
    }
    const OkxSymbolMeta m = symbolMetaFromRow(item);
    if (!m.complete()) {
        // An incomplete row counts as no figures at all. prepare then accepts only a whole number
        // of contracts instead of converting with a missing value.
        m_metas.remove(cacheKey);
        trace("meta_catalog_weak", m, {});
        return std::nullopt;
    }
    // A missing code is only logged. The order goes out without "instIdCode", which
    // buildOrderObject leaves out when it is blank.
    if (m.instIdCode.isEmpty())
        qDebug().noquote() << "[OKX] 本地目录缺少 instIdCode: " + instId;
    m_metas[cacheKey] = m;
    orderTrace("meta_ready", {{"instId", instId}, {"marketType", market}, {"source", QStringLiteral("catalog")},
                              {"instIdCode", m.instIdCode}, {"tickSz", m.tickSz}, {"lotSz", m.lotSz}, {"minSz", m.minSz},
                              {"ctVal", m.ctVal}, {"elapsedMs", elapsed()}});
    return m;
}

// Turns the request into what the exchange takes: instrument id, position side, size and prices on
// their steps. It returns the text of a refusal, or nothing after replacing the request. On a
// refusal the request is unchanged. As it is held by reference across awaits, the caller must keep
// it alive until the end.
QCoro::Task<std::optional<QString>> OkxOrderAdapter::prepare(OrderAccount account, OrderRequest& request,
                                                              QString requestId, qint64 submitStartedAt)
{
    const QString instId = resolveOrderInstId(request.symbol, request.isFutures());
    JsonObject extra = request.extra;
    if (request.isFutures()) {
        const qint64 stageStartedAt = Clock::instance().epochMs();
        auto since = [](qint64 at) { return QVariant(double(Clock::instance().epochMs() - at)); };
        // Stop orders and orders with attached TP/SL read the position mode only when it is cached, or
        // when the caller named a side; the others fetch it.
        const bool stop = isStopRequest(request);
        const bool attached = extraNumber(request, {"tp_trigger_price", "tpTriggerPx"}) > 0
            || extraNumber(request, {"sl_trigger_price", "slTriggerPx"}) > 0;
        // These orders should not wait for a request to the account settings, so they settle for
        // what is cached unless the caller named a side.
        const bool quick = stop || attached;
        const QString cached = m_posModes.value(account.apiKey.trimmed() + u':' + account.apiPassphrase);
        if (quick)
            orderTrace("submit_rest_fast_path", {{"requestId", requestId}, {"instId", instId}, {"isStop", stop},
                                                 {"hasAttachAlgoOrds", attached && !stop}, {"elapsedMs", since(submitStartedAt)}});
        // A cached two-sided mode costs no request, as positionMode answers from the cache. With
        // the mode unknown and no side named, "positionSide" is left as it came and the order goes
        // on at once.
        if (!quick || cached == QLatin1String("long_short_mode") || !textAt(request.extra, "positionSide").isEmpty()) {
            const QString mode = co_await positionMode(account);
            // Replaces the side the caller gave. In net mode that makes it blank, and
            // buildOrderObject then sends no "posSide".
            extra["positionSide"] = jsonText(resolvePosSide(mode, request));
        } else if (cached == QLatin1String("net_mode")) {
            extra["positionSide"] = "";
        }
        const QString posSide = textAt(extra, "positionSide");
        if (quick)
            orderTrace("submit_rest_pos_side_ready",
                       {{"requestId", requestId}, {"instId", instId},
                        {"cachedPosMode", cached.isEmpty() ? QVariant() : QVariant(cached)}, {"posSide", posSide},
                        {"elapsedMs", since(stageStartedAt)}, {"submitElapsedMs", since(submitStartedAt)}});
        else
            orderTrace("submit_pos_side_ready", {{"requestId", requestId}, {"instId", instId}, {"posSide", posSide},
                                                 {"elapsedMs", since(stageStartedAt)},
                                                 {"submitElapsedMs", since(submitStartedAt)}});
    }
    const std::optional<OkxSymbolMeta> meta = co_await symbolMeta(instId, request.extra);
    // Quantity and prices are worked on in copies, and the request takes them over only at the
    // end, after all checks have passed.
    double q = request.quantity;
    std::optional<double> price = request.price;
    std::optional<double> trigger = request.triggerPrice;
    if (request.isFutures()) {
        if (meta) {
            // A request marked as counting contracts already has its final unit. Dividing it again
            // by the contract value would give a wrong size.
            if (meta->ctVal > 0 && !JsonRead::asBool(JsonRead::field(Json(request.extra), "okxQuantityInContract"))) {
                const QStringList parts = instId.split(u'-');
                const QString quote = parts.size() >= 2 ? parts[1] : QString();
                // The price used for the conversion: the order's limit price first, then the
                // reference price, and the trigger price last.
                const double ref = request.price.value_or(0) > 0          ? *request.price
                                   : request.referencePrice.value_or(0) > 0 ? *request.referencePrice
                                                                            : request.triggerPrice.value_or(0);
                // A contract may be worth a fixed sum of the quote currency. With a value of 100
                // USD, 0.5 BTC at 60000 is 300 contracts. Where the value is in the base asset,
                // 0.5 BTC at 0.01 per contract is 50, with no price needed.
                if (!quote.isEmpty() && meta->ctValCcy.toUpper() == quote && ref > 0)
                    q = q * ref / meta->ctVal;
                else
                    q = q / meta->ctVal;
            }
            // Without a lot step or a minimum in the catalogue, one whole contract serves for
            // both.
            const double step = meta->lotSz > 0 ? meta->lotSz : 1;
            q = floorToStep(q, step);
            const double minimum = meta->minSz > 0 ? meta->minSz : 1;
            // Too small an order is turned into 0 and refused below instead of being raised to the
            // minimum, which would trade more than was asked. The small allowance keeps binary
            // noise from refusing exactly the minimum.
            if (q < minimum - 1e-12)
                q = 0;
            if (!(q > 0)) {
                if (meta->minSz > 0 && meta->ctVal > 0)
                    co_return lookUpTextWithParams(
                        QStringLiteral("okx_futures_min_contract_quantity_hint"),
                        {{QStringLiteral("minContract"), shortestDouble(meta->minSz)},
                         {QStringLiteral("minBase"), shortestDouble(meta->minSz * meta->ctVal)},
                         {QStringLiteral("asset"), meta->ctValCcy.isEmpty() ? QStringLiteral("base") : meta->ctValCcy}});
                co_return lookUpText(QStringLiteral("okx_futures_quantity_precision_invalid"));
            }
            extra["okxFormattedSz"] = jsonText(formatByStep(q, step));
            if (extra.if_contains("ccy") == nullptr || textAt(extra, "ccy").isEmpty()) {
                // The settlement currency is taken from the catalogue, else from the middle part
                // of the id, which is "USDT" in "BTC-USDT-SWAP". A currency the caller gave is
                // kept.
                const QString ccy = !meta->settleCcy.isEmpty() ? meta->settleCcy : instId.section(u'-', 1, 1);
                if (!ccy.isEmpty())
                    extra["ccy"] = jsonText(ccy);
            }
            qDebug().noquote() << "[OKX] 合约精度: instId=" + instId + " ctVal=" + plainNumber(meta->ctVal)
                    + " ctValCcy=" + meta->ctValCcy + " lotSz=" + plainNumber(meta->lotSz) + " minSz=" + plainNumber(meta->minSz)
                    + " tickSz=" + plainNumber(meta->tickSz) + " settleCcy=" + meta->settleCcy + " qty=" + plainNumber(q);
        } else {
            // Without figures the quantity cannot be converted, so it is taken as contracts and
            // must be a whole number of at least 1. NaN fails the first comparison.
            if (!(q >= 1) || q != std::floor(q))
                co_return lookUpText(QStringLiteral("okx_futures_quantity_must_be_whole_contracts"));
            extra["okxFormattedSz"] = jsonText(plainNumber(q));
        }
    } else if (meta) {
        // The base quantity on the size step; never raised to the minimum.
        if (meta->lotSz > 0)
            q = floorToStep(q, meta->lotSz);
        // As for swaps, a size under the minimum is refused and not raised.
        if (meta->minSz > 0 && q < meta->minSz)
            q = 0;
        if (!(q > 0))
            co_return lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity"));
        // The formatted size is the base quantity. For a buy sized in the quote asset
        // buildOrderObject passes over it and sends the entered amount.
        extra["okxFormattedSz"] = jsonText(meta->lotSz > 0 ? formatByStep(q, meta->lotSz) : plainNumber(q));
        // A market buy of a quote amount is held to the minimum order amount.
        if (isSpotQuoteSizedBuy(request) && meta->minNotional > 0) {
            const double amount = spotQuoteAmount(request);
            if (amount > 0 && amount < meta->minNotional)
                co_return lookUpTextWithParams(QStringLiteral("notional_below_min_current_value"),
                                               {{QStringLiteral("current"), plainNumber(amount)},
                                                {QStringLiteral("min"), plainNumber(meta->minNotional)}});
        }
    } else if (!(q > 0)) {
        co_return lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity"));
    }
    if (meta && meta->tickSz > 0) {
        // The exchange holds the price on its tick: the request carries that price, not the unrounded one.
        if (price && *price > 0) {
            // Both the number and its text are put on the tick, so that the local rows made after
            // the order show the price that was sent. Rounding is downward for buys and sells
            // alike: 1.2567 on a tick of 0.01 becomes 1.25.
            price = floorToStep(*price, meta->tickSz);
            extra["okxFormattedPx"] = jsonText(formatByStep(*price, meta->tickSz));
        }
        if (trigger && *trigger > 0) {
            trigger = floorToStep(*trigger, meta->tickSz);
            extra["okxFormattedTriggerPx"] = jsonText(formatByStep(*trigger, meta->tickSz));
        }
        // Kept for formatPrice, which puts the take-profit and stop-loss prices on the same tick
        // when the order object is built.
        extra["okxTickSz"] = meta->tickSz;
    }
    if (meta && !meta->instIdCode.isEmpty())
        extra["okxInstIdCode"] = jsonText(meta->instIdCode);
    // From here on the symbol is the instrument id. Resolving it again changes nothing, and
    // submitOrder finds the figures in m_metas under this very name.
    OrderRequest out = request.copyWith({.symbol = instId, .quantity = q, .extra = std::move(extra)});
    out.price = price;
    out.triggerPrice = trigger;
    request = std::move(out);
    co_return std::nullopt;
}

// Sets the leverage on the exchange before an opening swap order when the request names one.
// Nothing is returned when there is nothing to do or it worked. A result is a failure that ends
// the submission.
QCoro::Task<std::optional<OrderResult>> OkxOrderAdapter::ensureLeverage(OrderAccount account, OrderRequest request,
                                                                       QString requestId)
{
    if (!request.isFutures() || request.isReduceOnly())
        co_return std::nullopt;
    // "lever" is preferred and "leverage" used when it is missing or null. Without either the
    // account's present setting applies.
    const Json* lev = request.extra.if_contains("lever");
    if (!lev || lev->is_null())
        lev = request.extra.if_contains("leverage");
    if (!lev || lev->is_null())
        co_return std::nullopt;
    const std::optional<double> value = JsonRead::asNumOpt(*lev);
    // Fractions are cut off, so 10.7 becomes 10 and 0.9 is ignored. NaN fails the comparison and
    // is ignored too.
    if (!value || !(std::trunc(*value) >= 1))
        co_return std::nullopt;
    const int leverage = int(std::trunc(*value));
    const QString mgnMode = textAt(request.extra, "tdMode").toLower().isEmpty() ? QStringLiteral("cross")
                                                                                 : textAt(request.extra, "tdMode").toLower();
    // Cash trading has no leverage to set.
    if (mgnMode == QLatin1String("cash"))
        co_return std::nullopt;
    JsonObject body;
    body["instId"] = jsonText(request.symbol);
    body["mgnMode"] = jsonText(mgnMode);
    body["lever"] = jsonText(QString::number(leverage));
    const QString wantedSide = textAt(request.extra, "positionSide").toLower();
    // Only an isolated position's leverage is set per side.
    const QString posSide = mgnMode == QLatin1String("isolated")
            && (wantedSide == QLatin1String("long") || wantedSide == QLatin1String("short"))
        ? wantedSide
        : QString();
    if (!posSide.isEmpty())
        body["posSide"] = jsonText(posSide);
    // Leverage is remembered per account, instrument, margin mode and side. Modes set for both
    // sides together are stored under "net".
    const QString cacheKey = (account.accountKey.trimmed().isEmpty() ? account.apiKey.trimmed() : account.accountKey.trimmed())
        + u'|' + request.symbol + u'|' + mgnMode + u'|' + (posSide.isEmpty() ? QStringLiteral("net") : posSide);
    // An unknown key reads as 0, which no leverage from here equals since it is at least 1. A
    // leverage already set by this adapter is therefore not sent again.
    if (m_leverage.value(cacheKey) == leverage)
        co_return std::nullopt;
    auto* service = tryFind<OkxService>();
    if (!service)
        co_return failure(platformText("platform_set_leverage_failed"), requestId).withDelivery(OrderDelivery::notSent);
    qDebug().noquote() << "[OKX][Futures][leverage][set] instId=" + request.symbol + " mgnMode=" + mgnMode
                              + " posSide=" + posSide + " leverage=" + QString::number(leverage);
    Json leverageBody(std::move(body));
    const QString leveragePath = QStringLiteral("/api/v5/account/set-leverage");
    const OkxReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret,
                                                    leverageBody, leveragePath);
    orderTrace("set_leverage_done", {{"requestId", requestId}, {"instId", request.symbol}, {"mgnMode", mgnMode},
                                     {"posSide", posSide}, {"leverage", leverage}, {"statusCode", r.status},
                                     {"code", r.body ? okx::code(*r.body) : QString()}});
    // The order itself has not been written at this point, so each failure in this method is
    // reported as not sent and the caller may place the order again.
    if (r.status != 200 || !r.body)
        co_return failure(lookUpTextWithParams(QStringLiteral("platform_set_leverage_failed_http"),
                                               {{QStringLiteral("platform"), QStringLiteral("OKX")},
                                                {QStringLiteral("statusCode"), QString::number(r.status)}}),
                          requestId, r.body ? std::optional<Json>(Json(*r.body)) : std::nullopt)
            .withDelivery(OrderDelivery::notSent);
    const Json raw(*r.body);
    if (!isTradeReplySuccess(raw))
        co_return failure(tradeReplyMessage(raw, platformText("platform_set_leverage_failed")), requestId, raw)
            .withDelivery(OrderDelivery::notSent);
    qDebug().noquote() << "[OKX][Futures][leverage][ready] instId=" + request.symbol + " mgnMode=" + mgnMode
                              + " posSide=" + posSide + " leverage=" + QString::number(leverage);
    // Remembered only after the exchange confirmed it. A refused change is tried again with the
    // next order.
    m_leverage[cacheKey] = leverage;
    co_return std::nullopt;
}

// Takes an order from the raw request to a result. The steps must keep their order, as prepare
// changes the request from which the payload, the leverage and the socket key are made. The result
// tells a refusal from an order that was not sent and from one whose fate is unknown.
QCoro::Task<OrderResult> OkxOrderAdapter::submitOrder(OrderAccount account, OrderRequest request)
{
    const QString requestId = buildRequestId();
    // An adapter serves one market only. Its caches, socket and id prefix belong to that market,
    // so a request for the other one is turned away before anything is sent.
    if (request.marketType != m_market) {
        const QString key = m_market == OrderMarketType::futures ? QStringLiteral("platform_adapter_only_supports_futures_request")
                                                                 : QStringLiteral("platform_adapter_only_supports_spot_request");
        co_return failure(lookUpTextWithParams(key, {{QStringLiteral("platform"), QStringLiteral("OKX")}}), requestId)
            .withDelivery(OrderDelivery::notSent);
    }
    // Each account trades on a socket of its own.
    if (account.accountKey.trimmed().isEmpty())
        co_return failure(lookUpText(QStringLiteral("order_account_key_missing")), requestId)
            .withDelivery(OrderDelivery::notSent);
    const bool futures = m_market == OrderMarketType::futures;
    const qint64 startedAt = Clock::instance().epochMs();
    auto elapsed = [startedAt] { return QVariant(double(Clock::instance().epochMs() - startedAt)); };
    try {
        if (futures) {
            orderTrace("submit_start", {{"requestId", requestId}, {"symbol", request.symbol}, {"marketType", QStringLiteral("futures")},
                                        {"type", orderEnumName(request.type)}, {"side", orderEnumName(request.side)},
                                        {"quantity", request.quantity},
                                        {"price", request.price ? QVariant(*request.price) : QVariant()}});
            orderTrace("submit_instid_resolved", {{"requestId", requestId}, {"rawSymbol", request.symbol},
                                                  {"instId", resolveOrderInstId(request.symbol, true)}, {"elapsedMs", elapsed()}});
        }
        // A refusal comes back as text and nothing has been sent yet. On success the request now
        // holds the prepared values.
        if (std::optional<QString> refusal = co_await prepare(account, request, requestId, startedAt))
            co_return failure(*refusal, requestId).withDelivery(OrderDelivery::notSent);
        if (futures) {
            const OkxSymbolMeta meta = m_metas.value(QStringLiteral("futures::") + request.symbol);
            orderTrace("submit_meta_ready", {{"requestId", requestId}, {"instId", request.symbol}, {"tickSz", meta.tickSz},
                                             {"lotSz", meta.lotSz}, {"minSz", meta.minSz}, {"ctVal", meta.ctVal},
                                             {"settleCcy", meta.settleCcy}, {"instIdCode", meta.instIdCode},
                                             {"elapsedMs", elapsed()}, {"submitElapsedMs", elapsed()}});
        }
        // Built before the leverage is touched: a request that the builder refuses throws here,
        // and the account's leverage is not changed for an order that cannot go out.
        Json payload = buildOrderPayload(account, request, requestId);
        if (std::optional<OrderResult> problem = co_await ensureLeverage(account, request, requestId))
            co_return *problem;
        // Spot orders go over REST without trying the socket, so the payload built above served
        // them only as a check.
        if (m_market == OrderMarketType::spot)
            co_return co_await submitByRest(account, request, requestId);

        // Used for the traces only. Unlike hasAttachedTpSl it also counts the legs that a trigger
        // stop order takes along.
        const bool hasAttach = hasAttachedTpSl(request)
            || (isStopRequest(request) && !useConditional(request) && (extraNumber(request, {"tp_trigger_price", "tpTriggerPx"}) > 0
                                                                   || extraNumber(request, {"sl_trigger_price", "slTriggerPx"}) > 0));
        orderTrace("submit_ws_prepare_request",
                   {{"requestId", requestId}, {"instId", request.symbol}, {"isStop", isStopRequest(request)},
                    {"hasAttachAlgoOrds", hasAttach},
                    {"isLimitWithTpSl", hasAttach && (request.type == OrderTypeKind::limit || request.type == OrderTypeKind::limitStopLoss)},
                    {"elapsedMs", elapsed()}});
        // The socket is opened and logged in by the warm-up, never here.
        const QString key = buildConnectionKey(account, request);
        const bool connected = WebSocketService::to().isConnected(key);
        // Asks for more than a connection: this adapter must have logged the socket in. If not,
        // the order goes over REST at once instead of waiting for a login.
        const bool ready = tradeSocketReady(key);
        orderTrace("trade_ws_prepare", {{"requestId", requestId}, {"wsKey", key}, {"connected", connected},
                                        {"authed", ready}, {"ready", ready}, {"symbol", request.symbol},
                                        {"elapsedMs", elapsed()}});
        if (!ready) {
            if (isStopRequest(request))
                qDebug().noquote() << "[OKX][REST][order-algo][fallback] requestId=" + requestId;
            else if (request.type == OrderTypeKind::limit && buildOrderObject(request, requestId).contains("attachAlgoOrds"))
                qDebug().noquote() << "[OKX][REST][order][limit+tpsl][fallback] requestId=" + requestId;
            qDebug().noquote() << "[OKX][REST][order][fallback] requestId=" + requestId + " reason=no-logged-in-trade-socket";
            orderTrace("submit_rest_fallback", {{"requestId", requestId}, {"instId", request.symbol}, {"elapsedMs", elapsed()}});
            co_return co_await submitByRest(account, request, requestId);
        }
        // Does nothing when this connection is already subscribed. The subscription has to stand
        // before the order is sent, since a push about it may settle the order.
        co_await subscribeTradeOrders(key);
        orderTrace("trade_ws_orders_subscribed", {{"requestId", requestId}, {"wsKey", key},
                                                  {"marketType", QStringLiteral("futures")}, {"elapsedMs", elapsed()}});
        const QString wsUrl = resolveWsUrl(m_market);
        // The id is read back from the built order, because it may have been normalised or
        // generated. A stop order has no "clOrdId", so the text is empty and no push or local row
        // can be matched to it.
        const QString clientId = textAt(buildOrderObject(request, requestId), "clOrdId");
        orderTrace("trade_ws_payload_ready", {{"requestId", requestId}, {"wsKey", key}, {"clientOrderId", clientId},
                                              {"instId", request.symbol}, {"payload", QString::fromUtf8(writeJsonBytes(payload))},
                                              {"elapsedMs", elapsed()}});
        // The orders channel's push of the order settles it as well as the operation's reply does.
        auto pushNamesOrder = [clientId](const Json& message) { return isOrderChannelEventFor(clientId, message); };
        // Messages about this order (its reply, an error event, its orders push) are printed as they come.
        QMetaObject::Connection printer;
        // The listener only prints. It is tied to the stream and captures its values by copy, so
        // it holds nothing of this coroutine's frame.
        if (WebSocketMessageStream* stream = WebSocketService::to().stream(key))
            printer = QObject::connect(stream, &WebSocketMessageStream::received, stream,
                                       [key, requestId, clientId](const QByteArray& data, bool isText) {
                                           const Json m = OrderWsAdapterBase::decodeWsPayload(data, isText);
                                           if (!m.is_object())
                                               return;
                                           const bool ours = JsonRead::str(m, "id").trimmed() == requestId
                                               || JsonRead::str(m, "event").trimmed().toLower() == QLatin1String("error")
                                               || isOrderChannelEventFor(clientId, m);
                                           if (ours)
                                               qDebug().noquote() << "[OKX][WS][trade-recv][" + key + "] "
                                                       + QString::fromUtf8(writeJsonBytes(m));
                                       });
        // Called when the message goes out, which separates the time spent here from the time the
        // exchange takes.
        auto sent = [requestId, key, clientId, elapsed] {
            orderTrace("trade_ws_order_sent",
                       {{"requestId", requestId}, {"wsKey", key}, {"clientOrderId", clientId}, {"elapsedMs", elapsed()}});
        };
        // Ends with the reply to requestId, with the push that names the order, or with a state
        // telling whether the message was written at all.
        const WsExchange ws = co_await sendAndAwaitReply(key, wsUrl, std::move(payload), requestId, pushNamesOrder, sent);
        QObject::disconnect(printer);
        // A push has no result code that isSuccess could read, so it is recognised by its content.
        // The delivery is tested first because only an answered exchange is known to have a reply.
        const bool pushed = ws.delivery == OrderDelivery::answered && isOrderChannelEventFor(clientId, *ws.reply);
        if (ws.delivery == OrderDelivery::answered) {
            qDebug().noquote() << "[OKX][WS][trade-match][" + key + "] " + QString::fromUtf8(writeJsonBytes(*ws.reply));
            orderTrace("trade_ws_response_matched", {{"requestId", requestId}, {"wsKey", key}, {"clientOrderId", clientId},
                                                     {"matchedType", pushed ? QStringLiteral("orders_channel")
                                                                            : QStringLiteral("order_ack")},
                                                     {"elapsedMs", elapsed()}});
        }
        orderTrace("submit_ws_result", {{"requestId", requestId}, {"instId", request.symbol},
                                        {"success", ws.delivery == OrderDelivery::answered && (pushed || isSuccess(*ws.reply))},
                                        {"message", ws.delivery == OrderDelivery::answered ? (pushed ? QString() : extractMessage(ws.reply))
                                                    : ws.streamMissing ? lookUpText(QStringLiteral("okx_order_ws_stream_missing"))
                                                    : ws.timedOut      ? lookUpText(QStringLiteral("okx_order_ws_response_timeout"))
                                                                       : ws.error},
                                        {"elapsedMs", elapsed()}});
        qDebug().noquote() << "[OKX][WS][order][resp] requestId=" + requestId
                                  + " delivery=" + QString::number(int(ws.delivery))
                                  + " timedOut=" + (ws.timedOut ? "true" : "false");
        // Nothing was written to the socket, so sending the order over REST cannot place it twice.
        // For the other failures below this way is closed.
        if (ws.delivery == OrderDelivery::notSent) {
            orderTrace("submit_rest_fallback", {{"requestId", requestId}, {"instId", request.symbol}, {"elapsedMs", elapsed()}});
            co_return co_await submitByRest(account, request, requestId);
        }
        // The exchange has pushed the order itself, which confirms that it took it.
        if (pushed)
            co_return OrderResult::ok(platform(), ws.reply, requestId);
        // Written without an answer: the order service's open orders may show the order meanwhile. A
        // refusal stays final (a row with the same client id may be an older order's).
        if (ws.delivery == OrderDelivery::unknown) {
            // Named arguments: temporaries of an awaited initialisation are destroyed twice by GCC.
            const QString accountKey = account.accountKey.trimmed();
            // Stop orders do not appear under this id, so the empty text makes the wait below
            // return at once.
            const QString wanted = isStopRequest(request) ? QString() : clientId;
            const QString symbol = request.symbol;
            const qint64 waitMs = kLocalConfirmAfterTimeoutMs;
            const std::optional<JsonObject> row = co_await waitForLocalOpenOrder(accountKey, wanted, symbol, waitMs);
            // The order showed up in the local list under its client id, so it was accepted
            // although the reply is missing. The row takes the place of the reply in the result.
            if (row) {
                qDebug().noquote() << "[OKX][WS][trade-local-confirm][" + key + "] clientOrderId=" + clientId
                                          + " order=" + QString::fromUtf8(writeJsonBytes(Json(*row)));
                orderTrace("trade_ws_local_confirm", {{"requestId", requestId}, {"wsKey", key},
                                                      {"clientOrderId", clientId}, {"elapsedMs", elapsed()}});
                co_return OrderResult::ok(platform(), Json(*row), requestId);
            }
        }
        if (ws.delivery == OrderDelivery::unknown) {
            // Written without a verdict: never sent again; the client id is looked up instead.
            if (ws.timedOut)
                qDebug().noquote() << "[OKX][WS][trade-fallback][" + key + "] requestId=" + requestId
                        + " clientOrderId=" + clientId + " reason=timeout";
            else
                qDebug().noquote() << "[OKX][WS][order] 提交异常: " + ws.error + u'\n';
            // Reported as unknown so that the caller looks the order up before it tries anything
            // else.
            co_return failure(ws.timedOut ? lookUpText(QStringLiteral("okx_order_ws_response_timeout")) : ws.error,
                              requestId)
                .withDelivery(OrderDelivery::unknown);
        }
        if (!isSuccess(*ws.reply)) {
            qDebug().noquote() << "[OKX][WS][trade-fallback][" + key + "] requestId=" + requestId + " clientOrderId="
                    + clientId + " reason=non_success_response response=" + QString::fromUtf8(writeJsonBytes(*ws.reply));
            // A refusal by the exchange is final. It carries the reply and is not sent again over
            // REST.
            co_return failure(extractMessage(ws.reply), requestId, ws.reply);
        }
        co_return OrderResult::ok(platform(), ws.reply, requestId);
    } catch (const std::invalid_argument& e) {
        // Thrown by refuse when a price or a leg is missing, before the order is written. Other
        // exceptions are not caught here and reach the caller.
        const QString tag = futures                  ? QStringLiteral("[OKX][REST] 订单下单异常: ")
                            : isStopRequest(request) ? QStringLiteral("[OKX][Spot][REST][order-algo] 提交异常: ")
                                                     : QStringLiteral("[OKX][Spot][REST][order] 提交异常: ");
        qDebug().noquote() << tag + QString::fromUtf8(e.what()) + u'\n';
        co_return failure(QString::fromUtf8(e.what()), requestId).withDelivery(OrderDelivery::notSent);
    }
}

// Polls the local swap open orders until one carries the client id or the time runs out. It asks
// the exchange nothing and relies on other parts to fill the list while it sleeps.
QCoro::Task<std::optional<JsonObject>> OkxOrderAdapter::waitForLocalOpenOrder(QString accountKey, QString clientOrderId,
                                                                             QString symbol, qint64 timeoutMs)
{
    auto* orders = tryFind<OrderService>();
    clientOrderId = clientOrderId.trimmed();
    // Without an order service, an account key or a client id no row could match, so it answers at
    // once instead of waiting out the time.
    if (!orders || accountKey.isEmpty() || clientOrderId.isEmpty())
        co_return std::nullopt;
    const QString target = GeneralUtils::normalizeSymbolPair(symbol);
    const qint64 deadline = Clock::instance().epochMs() + timeoutMs;
    while (Clock::instance().epochMs() < deadline) {
        for (const OrderRow& row : orders->futuresOpenOrders().accountRows(accountKey)) {
            // The row's own account key is compared as well, and a row without one is passed over.
            if (textAt(row, "accountKey") != accountKey)
                continue;
            const QString rowSymbol = GeneralUtils::normalizeSymbolPair(firstText(row, {"symbol", "rawSymbol", "instId"}));
            // Symbols are compared in normalised form, so "BTC-USDT-SWAP" can meet another
            // spelling of the pair. A row without a symbol is not ruled out, as its id can still
            // match.
            if (!rowSymbol.isEmpty() && !target.isEmpty() && rowSymbol != target)
                continue;
            // The client id is looked for under the order id names too, since a local row may hold
            // it there until the exchange's id is known.
            for (auto k : {"clientOrderId", "clOrdId", "orderId", "ordId"})
                if (textAt(row, k) == clientOrderId)
                    co_return row;
        }
        co_await sleepFor(kLocalConfirmGapMs);
    }
    co_return std::nullopt;
}

// Sends the order over REST. It rebuilds the order object from the prepared request, so the client
// id is the same as the one the socket would have carried.
QCoro::Task<OrderResult> OkxOrderAdapter::submitByRest(OrderAccount account, OrderRequest request, QString requestId)
{
    auto* service = tryFind<OkxService>();
    if (!service)
        co_return failure(lookUpText(QStringLiteral("unknown_error")), requestId).withDelivery(OrderDelivery::notSent);
    const bool stop = isStopRequest(request);
    JsonObject body = buildOrderObject(request, requestId);
    // Only spot algo orders are stripped. Swap algo orders and plain orders keep the instrument
    // code and the blank-free body of the builder.
    if (stop && m_market == OrderMarketType::spot)
        body = spotAlgoRestBody(std::move(body));
    const QString path = stop ? QStringLiteral("/api/v5/trade/order-algo") : QStringLiteral("/api/v5/trade/order");
    // As on the socket, plain orders carry an expiry and stop orders do not.
    const std::optional<qint64> expTime =
        stop ? std::nullopt : std::optional<qint64>(Clock::instance().epochMs() + kWriteExpiryMs);
    const QString tag = stop ? QStringLiteral("[OKX][REST][order-algo][direct]") : QStringLiteral("[OKX][REST][order][direct]");
    const qint64 startedAt = Clock::instance().epochMs();
    const bool spotOrder = m_market == OrderMarketType::spot;
    const QString spotTag = stop ? QStringLiteral("[OKX][Spot][REST][order-algo]") : QStringLiteral("[OKX][Spot][REST][order]");
    if (spotOrder)
        qDebug().noquote() << spotTag + "[send] requestId=" + requestId + " body=" + QString::fromUtf8(writeJsonBytes(Json(body)));
    else
        qDebug().noquote() << tag + "[send] " + QString::fromUtf8(writeJsonBytes(Json(body)));
    const OkxReply r =
        co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret, Json(body), path, expTime);
    const QString replyText = r.body ? QString::fromUtf8(writeJsonBytes(Json(*r.body))) : QStringLiteral("null");
    if (spotOrder)
        qDebug().noquote() << spotTag + "[resp] requestId=" + requestId + " data=" + replyText;
    else
        qDebug().noquote() << tag + "[resp] " + replyText;
    if (!stop && m_market == OrderMarketType::futures)
        orderTrace("submit_rest_done", {{"requestId", requestId}, {"instId", request.symbol}, {"statusCode", r.status},
                                        {"code", r.body ? okx::code(*r.body) : QString()},
                                        {"elapsedMs", double(Clock::instance().epochMs() - startedAt)}});
    // The service did not send the request at all, so the caller may try again.
    if (r.skipped)
        co_return failure(r.error, requestId).withDelivery(OrderDelivery::notSent);
    const bool spot = m_market == OrderMarketType::spot;
    // No answer, a server error, or an answer without a code: no verdict; the order may stand.
    if (r.status == 0 || r.status >= 500 || !r.body || !r.body->contains("code")) {
        const char* key = spot ? (stop ? "okx_spot_algo_order_request_failed_http" : "okx_spot_order_request_failed_http")
                               : (stop ? "okx_algo_order_request_failed_http" : "okx_order_request_failed_http");
        // A status outside 200-299 is the HTTP client's error: its text says what came back.
        const QString message = r.status > 299 ? r.message()
                                               : lookUpTextWithParams(QString::fromLatin1(key),
                                                                      {{QStringLiteral("statusCode"), QString::number(r.status)}});
        // Marked unknown because the exchange may have taken the order before the answer was lost.
        // Sending it again could place it twice.
        co_return failure(message, requestId, r.body ? std::optional<Json>(Json(*r.body)) : std::nullopt)
            .withDelivery(OrderDelivery::unknown);
    }
    const Json raw(*r.body);
    // Here the exchange did answer with a code, so the refusal is final and needs no delivery
    // mark.
    if (!isTradeReplySuccess(raw))
        co_return failure(tradeReplyMessage(raw, lookUpText(QString::fromLatin1(
                                                     spot ? (stop ? "okx_spot_algo_order_submit_failed" : "okx_spot_normal_order_submit_failed")
                                                          : (stop ? "okx_algo_order_submit_failed" : "okx_normal_order_submit_failed")))),
                          requestId, raw);
    // Only conditional swap orders get a local row from here. OCO and trigger orders are left out,
    // because the row has one trigger that is either the take-profit or the stop-loss.
    if (stop && m_market == OrderMarketType::futures && useConditional(request) && !useOco(request))
        syncTpSlOrderToLocalState(account, raw, request);
    if (m_market == OrderMarketType::spot)
        registerOptimisticSpotRow(account, raw, request);
    co_return OrderResult::ok(platform(), raw, requestId);
}

namespace {

// The group of an optimistic spot row: the id without "group:", letters and digits, the last 32.
QString optimisticGroupKey(QString id)
{
    // "group:ab-1" becomes "ab1". The prefix must go first, or its letters would survive as part
    // of the id.
    id = id.trimmed();
    if (id.startsWith(QLatin1String("group:")))
        id = id.mid(6).trimmed();
    return normalizeClientOrderId(id);
}

} // namespace

// Makes the row that shows a spot order before the exchange's own row arrives. Ids come from the
// reply first and from the request after that. The same values are written under several names,
// because readers of open orders look for different ones.
OrderRow okx::buildOkxSpotOptimisticOpenOrder(const QString& accountKey, const OrderRequest& r, const Json& raw)
{
    const JsonObject* reply = firstEntry(raw);
    auto replyText = [reply](std::string_view k) { return reply ? textAt(*reply, k) : QString(); };
    const QString ordId = replyText("ordId");
    const QString algoId = replyText("algoId");
    QString clOrdId = replyText("clOrdId");
    if (clOrdId.isEmpty())
        clOrdId = r.clientOrderId.value_or(QString()).trimmed();
    QString algoClOrdId = replyText("algoClOrdId");
    if (algoClOrdId.isEmpty())
        algoClOrdId = textAt(r.extra, "clientAlgoId");
    if (algoClOrdId.isEmpty())
        algoClOrdId = textAt(r.extra, "algoClOrdId");
    // Without any id the row could later not be matched with the real one, so an empty row is
    // returned and the caller registers nothing.
    if (ordId.isEmpty() && algoId.isEmpty() && clOrdId.isEmpty() && algoClOrdId.isEmpty())
        return {};
    const bool algo = isStopRequest(r);
    const double price = r.price.value_or(0);
    const bool limitPriced = r.type == OrderTypeKind::limit || r.type == OrderTypeKind::limitStopLoss || price > 0;
    const double trigger = r.triggerPrice.value_or(0);
    const double tp = extraNumber(r, {"tp_trigger_price", "tpTriggerPx"});
    const double sl = extraNumber(r, {"sl_trigger_price", "slTriggerPx"});
    QString type = r.type == OrderTypeKind::limit ? QStringLiteral("LIMIT") : QStringLiteral("MARKET");
    if (algo) {
        // The caller's order kind is shown for an algo order, with "TRIGGER" when none was named.
        // In lower case it also becomes the "planType" further down.
        type = upperExtra(r, "okxOrderKind");
        if (type.isEmpty())
            type = QStringLiteral("TRIGGER");
    }
    // Three questions pick the label: is it an algo order, does it have take-profit or stop-loss
    // legs, and does it have a limit price.
    const char* label = !algo ? (r.type == OrderTypeKind::limit ? "limit_label" : "market_label")
                        : (tp > 0 || sl > 0)
                            ? (limitPriced ? "limit_take_profit_stop_loss_label" : "market_take_profit_stop_loss_label")
                            : (limitPriced ? "conditional_limit_order_label" : "conditional_market_order_label");
    const bool quoteSized = r.side == OrderSide::buy
        && (r.type == OrderTypeKind::market || r.type == OrderTypeKind::marketStopLoss)
        && (textAt(r.extra, "tgtCcy").toLower() == QLatin1String("quote_ccy") || r.quantityUnit == OrderQuantityUnit::quote);
    // The price used to value the order: its own price, else the trigger, else the reference
    // price, which is held at 0 if negative.
    const double ref = price > 0 ? price : trigger > 0 ? trigger : std::max(r.referencePrice.value_or(0), 0.0);
    // A quantity of 0.1 at 50000 is shown as 5000. Without a price or a quantity the value is 0.
    double quote = r.quantity > 0 && ref > 0 ? r.quantity * ref : 0;
    // A buy sized in the quote asset is worth the amount entered. If that amount is not in the
    // extra fields, the quantity itself is taken as the amount.
    if (quoteSized) {
        quote = spotQuoteAmount(r);
        if (!(quote > 0))
            quote = std::isfinite(r.quantity) ? r.quantity : 0;
    }
    const QString triggerType = r.extra.contains("triggerPriceType") ? textAt(r.extra, "triggerPriceType") : QStringLiteral("last");
    const qint64 now = Clock::instance().epochMs();
    const QString symbol = r.symbol.trimmed();
    OrderRow row;
    row["accountKey"] = jsonText(accountKey.trimmed());
    row["platform"] = "OKX";
    for (const char* k : {"symbol", "rawSymbol", "instId"})
        row[k] = jsonText(symbol);
    row["side"] = r.side == OrderSide::buy ? "BUY" : "SELL";
    row["type"] = jsonText(type);
    row["typeLabel"] = jsonText(lookUpText(QString::fromLatin1(label)));
    for (const char* k : {"price", "orderPrice", "orderPx", "ordPx", "px"}) {
        if (algo && !limitPriced)
            row[k] = 0;
        else
            row[k] = price;
    }
    for (const char* k : {"avgPrice", "avgPx", "entryPrice"})
        row[k] = 0;
    row["qty"] = r.quantity;
    for (const char* k : {"executedQty", "filledQty", "quoteExecutedQty"})
        row[k] = 0;
    row["quoteQty"] = quote;
    for (const char* k : {"triggerPrice", "stopPrice", "explicitTriggerPrice"})
        row[k] = trigger;
    for (const char* k : {"takeProfitPrice", "tp", "tpTriggerPx"})
        row[k] = tp;
    for (const char* k : {"stopLossPrice", "sl", "slTriggerPx"})
        row[k] = sl;
    // The order price behind a leg has three meanings here: a positive price is a limit, -1 is
    // market, and 0 says that there is no such leg. The stop-loss below follows the same rule.
    if (tp > 0 && limitPriced)
        row["tpOrdPx"] = price;
    else
        row["tpOrdPx"] = tp > 0 ? -1 : 0;
    row["tpOrdKind"] = tp > 0 ? "condition" : "";
    row["tpTriggerPxType"] = jsonText(triggerType);
    row["slTriggerPxType"] = jsonText(triggerType);
    if (sl > 0 && limitPriced)
        row["slOrdPx"] = price;
    else
        row["slOrdPx"] = sl > 0 ? -1 : 0;
    row["status"] = "LIVE";
    row["statusLabel"] = jsonText(algo ? lookUpText(QStringLiteral("waiting_trigger_label")) : QStringLiteral("新建"));
    row["time"] = now;
    row["updateTime"] = now;
    row["ordId"] = jsonText(ordId);
    row["clOrdId"] = jsonText(clOrdId);
    row["algoClOrdId"] = jsonText(algoClOrdId);
    // An algo order has no "ordId", so its algo id takes that place, and likewise for the client
    // ids. The separate algo fields let cancelIdsOf recognise what kind of id it is.
    row["orderId"] = jsonText(!ordId.isEmpty() ? ordId : algoId);
    row["clientOrderId"] = jsonText(!clOrdId.isEmpty() ? clOrdId : algoClOrdId);
    row["algoId"] = jsonText(algoId);
    row["clientAlgoId"] = jsonText(algoClOrdId);
    row["planType"] = jsonText(algo ? type.toLower() : QString());
    row["isPlan"] = algo;
    row["isAlgo"] = algo;
    // The algo client id comes first, so the rows belonging to one algo order fall into one group.
    // Without a usable id the key is left out.
    if (const QString group = optimisticGroupKey(!algoClOrdId.isEmpty() ? algoClOrdId : clOrdId); !group.isEmpty())
        row["groupKey"] = jsonText(group);
    // Marks the row as made locally, together with the time it was made, so it can be told from
    // rows of the exchange.
    row["__localOptimisticSubmit"] = true;
    row["__localOptimisticSubmitAt"] = now;
    return row;
}

void OkxOrderAdapter::registerOptimisticSpotRow(const OrderAccount& account, const Json& raw, const OrderRequest& r)
{
    // The accepted spot order shows at once, at the price the exchange holds (on its tick, as sent).
    auto* orders = tryFind<OrderService>();
    const QString key = account.accountKey.trimmed();
    // Without an account key the row could not be filed, so nothing is shown early. The order
    // itself is not affected.
    if (!orders || key.isEmpty())
        return;
    OrderRow row = buildOkxSpotOptimisticOpenOrder(key, r, raw);
    if (!row.empty())
        orders->lists().registerOptimisticSpotOpenOrderSubmit(key, row);
}

void OkxOrderAdapter::syncTpSlOrderToLocalState(const OrderAccount& account, const Json& raw, const OrderRequest& r)
{
    // An accepted TP/SL algo order shows at once; the exchange's own rows replace it later.
    auto* orders = tryFind<OrderService>();
    const QString key = account.accountKey.trimmed();
    const QString symbol = resolveOrderInstId(r.symbol, true).trimmed().toUpper();
    const double trigger = r.triggerPrice.value_or(0);
    // A TP/SL row is defined by its trigger price, so without a positive one no row is made.
    if (!orders || key.isEmpty() || symbol.isEmpty() || !(trigger > 0))
        return;
    // The ids in the reply are preferred, and the client ids of the request fill in. A later row
    // of the exchange has to carry one of them to take this row's place.
    const QString algoId = entryText(raw, "algoId").trimmed();
    QString clientId = entryText(raw, "algoClOrdId").trimmed();
    if (clientId.isEmpty())
        clientId = textAt(r.extra, "clientAlgoId").trimmed();
    if (clientId.isEmpty())
        clientId = r.clientOrderId.value_or(QString()).trimmed();
    const bool tp = isTakeProfitAlgo(r);
    const QString tdMode = textAt(r.extra, "tdMode");
    OrderRow row;
    row["symbol"] = jsonText(symbol);
    row["productType"] = "SWAP";
    row["marginCoin"] = jsonText(textAt(r.extra, "ccy").trimmed().toUpper());
    row["side"] = r.side == OrderSide::buy ? "BUY" : "SELL";
    row["positionSide"] = jsonText(upperExtra(r, "positionSide"));
    row["type"] = "CONDITIONAL";
    row["typeLabel"] = "止盈止损";
    row["isAlgo"] = true;
    row["isPlan"] = true;
    row["isTpSl"] = true;
    row["planType"] = "conditional";
    row["reduceOnly"] = r.isReduceOnly();
    row["closePosition"] = r.isReduceOnly();
    row["price"] = r.price.value_or(0.0);
    row["qty"] = r.quantity;
    row["executedQty"] = 0;
    row["stopPrice"] = 0;
    row["leverage"] = 0;
    row["avgPrice"] = 0;
    row["takeProfitPrice"] = tp ? trigger : 0.0;
    // The trigger is shown as a stop-loss unless the order is plainly a take-profit. That matches
    // buildOrderObject, which sends such an order with "sl" names.
    row["stopLossPrice"] = tp && !isStopLossAlgo(r) ? 0.0 : trigger;
    row["status"] = "LIVE";
    row["statusLabel"] = "进行中";
    const qint64 now = Clock::instance().epochMs();
    row["time"] = now;
    row["__localOptimisticSubmitAt"] = now;
    row["__localOptimisticSubmit"] = true;
    // Without an algo id the client id stands here too, so that the row has something to be known
    // by.
    row["orderId"] = jsonText(algoId.isEmpty() ? clientId : algoId);
    row["clientOrderId"] = jsonText(clientId);
    row["clientAlgoId"] = jsonText(clientId);
    row["algoId"] = jsonText(algoId);
    row["timeInForce"] = "";
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    row["marginType"] = jsonText((tdMode.isEmpty() ? QStringLiteral("cross") : tdMode).toUpper());
    const QString label = orders->wsResolveAccountLabel(key);
    // Decorating takes and returns a list. One row goes in, and the first of the result is the one
    // to store.
    OrderRow decorated = orders->wsDecorateOrders({row}, key, label, platform()).front();
    orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), key, decorated);
    // The positions show their take-profit and stop-loss from these orders, so they are brought up
    // to date after the order list has changed.
    orders->wsSyncPositionsTpSl(key, true);
}

namespace {

// An answer whose list is there and empty: the exchange holds no such order. One without its list
// (or with something else in its place) says nothing.
bool answeredEmptyList(const OkxReply& r)
{
    const auto* d = r.body ? field(*r.body, "data") : nullptr;
    return d && d->is_array() && d->get_array().empty();
}

} // namespace

// Asks the exchange for one plain order. The three outcomes differ in weight: "not found" is a
// statement of the exchange, while "failed" says nothing about the order and must not be read as
// its absence.
QCoro::Task<OrderLookupResult> OkxOrderAdapter::lookupOrderById(OrderAccount account, QString instId, QString orderId,
                                                                QString clientOrderId)
{
    OrderLookupResult out;
    // The state starts as failed, so each early return below is a failed look-up unless it sets
    // something else.
    out.state = OrderLookupResult::State::failed;
    auto* service = tryFind<OkxService>();
    if (!service || instId.isEmpty() || (orderId.isEmpty() && clientOrderId.isEmpty()))
        co_return out;
    const OkxReply r = co_await service->signedGet(account.apiKey, account.apiPassphrase, account.apiSecret,
                                                   QStringLiteral("/api/v5/trade/order"),
                                                   oneOrderQuery(instId, orderId, clientOrderId));
    // This test must come before the next one, which also catches an empty list but calls it a
    // failure. Code 51603 counts as not found whatever the HTTP status, an empty list only in a
    // successful answer.
    if (r.body && (code(*r.body) == QLatin1String("51603") || (r.ok() && answeredEmptyList(r)))) {
        out.state = OrderLookupResult::State::notFound;
        co_return out;
    }
    // An answer without its list (or with something else in it) is a failed look-up, never "found".
    if (!r.ok() || r.data().empty() || !r.data().front().is_object()) {
        out.message = r.message();
        co_return out;
    }
    out.state = OrderLookupResult::State::found;
    out.order = r.data().front().get_object();
    co_return out;
}

QCoro::Task<OrderLookupResult> OkxOrderAdapter::lookupOrderByClientId(OrderAccount account, OrderMarketType marketType,
                                                                      QString symbol, QString clientOrderId)
{
    // The client id is normalised just as it was when the order was sent. With its original
    // punctuation the exchange would not know it.
    co_return co_await lookupOrderById(account, resolveOrderInstId(symbol, marketType == OrderMarketType::futures),
                                       QString(), normalizeClientOrderId(clientOrderId.trimmed()));
}

QCoro::Task<OrderLookupResult> OkxOrderAdapter::lookupAlgoOrderByClientId(OrderAccount account, QString algoClientId)
{
    co_return co_await lookupAlgoOrder(std::move(account), QString(), std::move(algoClientId));
}

QCoro::Task<OrderLookupResult> OkxOrderAdapter::lookupAlgoOrder(OrderAccount account, QString algoId, QString algoClientId)
{
    OrderLookupResult out;
    out.state = OrderLookupResult::State::failed;
    auto* service = tryFind<OkxService>();
    // An algo order is looked up without its instrument, as the id alone names it. The algo id is
    // preferred, and the client id is used only when there is none.
    algoId = algoId.trimmed();
    algoClientId = normalizeClientOrderId(algoClientId.trimmed());
    if (!service || (algoId.isEmpty() && algoClientId.isEmpty()))
        co_return out;
    QueryParams query;
    if (!algoId.isEmpty())
        query[QStringLiteral("algoId")] = algoId;
    else
        query[QStringLiteral("algoClOrdId")] = algoClientId;
    const OkxReply r = co_await service->signedGet(account.apiKey, account.apiPassphrase, account.apiSecret,
                                                   QStringLiteral("/api/v5/trade/order-algo"), query);
    // The same rule as for plain orders: an empty list in a good answer is "not found", an
    // unreadable answer is a failure.
    if (r.body && (code(*r.body) == QLatin1String("51603") || (r.ok() && answeredEmptyList(r)))) {
        out.state = OrderLookupResult::State::notFound;
        co_return out;
    }
    // An answer without its list (or with something else in it) is a failed look-up, never "found".
    if (!r.ok() || r.data().empty() || !r.data().front().is_object()) {
        out.message = r.message();
        co_return out;
    }
    out.state = OrderLookupResult::State::found;
    out.order = r.data().front().get_object();
    co_return out;
}

QCoro::Task<OrderLookupResult> OkxOrderAdapter::lookupOrderOf(OrderAccount account, OrderRequest request)
{
    // Stop orders live under a different address of the exchange than plain ones, so asking for
    // them as plain orders would not find them.
    if (isStopRequest(request)) {
        QString id = textAt(request.extra, "clientAlgoId");
        if (id.isEmpty())
            id = request.clientOrderId.value_or(QString());
        co_return co_await lookupAlgoOrderByClientId(account, id);
    }
    co_return co_await lookupOrderByClientId(account, request.marketType, request.symbol,
                                             request.clientOrderId.value_or(QString()));
}

OrderMarketType OkxOrderAdapter::preferredSocketMarket(const QString& accountKey) const
{
    if (m_market != OrderMarketType::futures)
        return m_market;
    // A swap operation goes on the account's spot trade socket while only that one is up.
    WebSocketService& sockets = WebSocketService::to();
    // The spot socket is chosen only when the swap socket is down and the spot one is up. With
    // both down the swap key is returned, and the operation then reports that it is not ready.
    const bool spotOnly = !sockets.isConnected(connectionKey(platform(), m_market, accountKey))
        && sockets.isConnected(connectionKey(platform(), OrderMarketType::spot, accountKey));
    return spotOnly ? OrderMarketType::spot : m_market;
}

QString OkxOrderAdapter::preferredSocketKey(const QString& accountKey) const
{
    return connectionKey(platform(), preferredSocketMarket(accountKey), accountKey);
}

// Sends one cancel or amend over a trade socket and turns what comes back into an object with
// "success" and "message". It does not fall back to REST itself: that is left to the callers, some
// of which have no such way.
QCoro::Task<JsonObject> OkxOrderAdapter::tradeOperation(OrderAccount account, QString op, JsonObject arg,
                                                        QString requestId, QString key)
{
    const bool futures = m_market == OrderMarketType::futures;
    WebSocketService& sockets = WebSocketService::to();
    // Swap operations go only on a socket this adapter logged in; spot ones ready theirs first.
    bool ready = false;
    if (futures) {
        ready = tradeSocketReady(key);
    } else {
        // Spot opens and logs in its socket here if needed, so a cancel may take as long as a
        // login. Swap answers "not ready" at once, and its callers with a REST path use that.
        const bool opened = co_await ensureTradeSocket(account, key);
        ready = opened && sockets.isConnected(key);
    }
    if (!ready)
        co_return verdict(false, lookUpText(futures ? QStringLiteral("okx_trade_ws_not_ready")
                                                    : QStringLiteral("okx_spot_trade_ws_not_ready")));
    // Replies arrive through the stream, so nothing is sent when there is none to listen to.
    if (!sockets.stream(key))
        co_return verdict(false, lookUpText(futures ? QStringLiteral("okx_trade_ws_stream_missing")
                                                    : QStringLiteral("okx_spot_trade_ws_stream_missing")));
    JsonObject msg;
    msg["id"] = jsonText(requestId);
    msg["op"] = jsonText(op);
    msg["args"] = single(std::move(arg));
    // A reply without the id ends the wait too: an error event, or a frame of the same operation.
    const QString opName = op.toLower();
    auto answers = [opName](const Json& m) {
        return m.is_object()
            && (JsonRead::str(m, "event").toLower() == QLatin1String("error") || JsonRead::str(m, "op").toLower() == opName);
    };
    // The address must belong to the socket the key names, which for a swap operation may be the
    // account's spot socket.
    const OrderMarketType socketMarket =
        key == connectionKey(platform(), OrderMarketType::spot, account.accountKey) ? OrderMarketType::spot : m_market;
    const WsExchange ws = co_await sendAndAwaitReply(key, resolveWsUrl(socketMarket), Json(std::move(msg)), requestId, answers);
    if (ws.delivery == OrderDelivery::answered) {
        const Json& reply = *ws.reply;
        // A "data" that is not a list is no answer to read (swap: only in a reply that passed).
        const Json* data = reply.is_object() ? reply.get_object().if_contains("data") : nullptr;
        if (data && !data->is_array() && (!futures || isSuccess(reply))) {
            const QString why = lookUpText(QStringLiteral("okx_trade_ws_reply_data_not_list"));
            qDebug().noquote() << (futures ? "[OKX][WS][" : "[OKX][Spot][WS][") + op + "] 请求异常: " + why + u'\n';
            co_return verdict(false, why);
        }
        // The raw reply goes along with the refusal, so the caller can read codes that the message
        // does not show.
        if (!isSuccess(reply)) {
            JsonObject out = verdict(false, extractMessage(ws.reply));
            out["raw"] = reply;
            co_return out;
        }
        JsonObject out;
        out["success"] = true;
        out["id"] = jsonText(requestId);
        out["raw"] = reply;
        if (const JsonObject* entry = firstEntry(reply)) {
            // The first entry is passed on as the result, and its ids are lifted to the top where
            // callers look for them. The algo id is given for swaps only.
            out["result"] = *entry;
            if (const QString id = entryText(reply, "ordId"); !id.isEmpty())
                out["orderId"] = jsonText(id);
            if (const QString id = entryText(reply, "algoId"); futures && !id.isEmpty())
                out["algoId"] = jsonText(id);
        }
        co_return out;
    }
    if (ws.streamMissing)
        co_return verdict(false, lookUpText(futures ? QStringLiteral("okx_trade_ws_stream_missing")
                                                    : QStringLiteral("okx_spot_trade_ws_stream_missing")));
    if (ws.timedOut)
        co_return verdict(false, lookUpText(futures ? QStringLiteral("okx_trade_ws_response_timeout")
                                                    : QStringLiteral("okx_spot_trade_ws_response_timeout")));
    // The remaining case is a send error or a socket that closed before the reply. Where no error
    // text is known, the closed stream is named as the reason.
    const QString why = ws.error.isEmpty() ? lookUpText(QStringLiteral("order_ws_stream_closed_before_reply")) : ws.error;
    qDebug().noquote() << (futures ? "[OKX][WS][" : "[OKX][Spot][WS][") + op + "] 请求异常: " + why + u'\n';
    co_return verdict(false, why);
}

// Posts a body and reads the answer strictly: success needs both an accepted reply and an entry
// that confirms itself.
QCoro::Task<JsonObject> OkxOrderAdapter::restVerdict(OrderAccount account, Json body, QString path)
{
    auto* service = tryFind<OkxService>();
    if (!service)
        co_return verdict(false, lookUpText(QStringLiteral("unknown_error")));
    const OkxReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret,
                                                    std::move(body), path);
    if (r.skipped)
        co_return verdict(false, r.error);
    // No status, a server error or no readable body leaves open whether the request took effect,
    // so the verdict is marked as unknown.
    if (r.status == 0 || r.status >= 500 || !r.body)
        co_return verdict(false, r.message(), true);
    const Json raw(*r.body);
    // Confirmed only by an entry whose sCode is "0"; the answer is then that entry.
    const JsonObject* entry = firstEntry(raw);
    const bool ok = isTradeReplySuccess(raw) && entry && entryText(raw, "sCode") == QLatin1String("0");
    if (ok) {
        JsonObject out = *entry;
        out["success"] = true;
        co_return out;
    }
    // A reply that is good as a whole but has no confirming entry gets a message of its own, since
    // the exchange gave no reason that could be shown.
    JsonObject out = verdict(false, isTradeReplySuccess(raw) ? lookUpText(QStringLiteral("order_cancel_not_confirmed"))
                                                             : tradeReplyMessage(raw, r.message()));
    out["sCode"] = jsonText(entryText(raw, "sCode"));
    out["raw"] = raw;
    co_return out;
}

JsonObject OkxOrderAdapter::kindFieldsOf(const OrderRequest& request) const
{
    // A plain order needs no marks and gives an empty object. For a stop order the fields tell
    // whoever gets the row that it is an algo order and how to name it.
    if (!isStopRequest(request))
        return {};
    QString algoClientId = textAt(request.extra, "clientAlgoId").trimmed();
    if (algoClientId.isEmpty())
        algoClientId = normalizeClientOrderId(request.clientOrderId.value_or(QString()));
    JsonObject fields;
    fields["isAlgo"] = true;
    fields["clientAlgoId"] = jsonText(algoClientId);
    return fields;
}

// Cancels the order a row describes. Spot has its own path. Swap algo orders go straight to REST,
// and plain swap orders try the socket first, then check whether the order has gone already, and
// only then use REST.
QCoro::Task<JsonObject> OkxOrderAdapter::cancelOrderByContext(OrderAccount account, JsonObject row,
                                                              TradePlatformService* exchangeService)
{
    // The cast gives null for another platform's service and for a null pointer alike, so both are
    // refused here.
    if (!dynamic_cast<OkxService*>(exchangeService))
        co_return verdict(false, platformText("platform_service_type_mismatch"));
    if (m_market == OrderMarketType::spot)
        co_return co_await cancelSpot(std::move(account), std::move(row));
    const CancelIds ids = cancelIdsOf(row, m_market);
    const QString accountKey = adoptRowAccountKey(account, row);
    const QString instId = resolveOrderInstId(ids.symbol, true);
    const QString orderId = ids.algo ? QString() : ids.orderId;
    const QString clientOrderId = ids.algo ? QString() : ids.clientOrderId;

    if (ids.algo) {
        qDebug().noquote() << "[OKX][WS][cancel][algo-rest-only] accountKey=" + accountKey + " symbol=" + instId
                                  + " algoId=" + ids.algoId + " clientAlgoId=" + ids.algoClientId;
        // Only one id is sent, and the algo id is the one preferred.
        const QString algoClientId = ids.algoId.isEmpty() ? ids.algoClientId : QString();
        co_return co_await restCancelSwap(account, instId, ids.algoId, algoClientId, true);
    }

    const QString requestId = buildRequestId();
    const QString wsKey = preferredSocketKey(accountKey);
    JsonObject arg;
    arg["instId"] = jsonText(instId);
    // The instrument code is added when it is known and left out otherwise. The look-up works on
    // the caches and the catalogue, so the cancel does not wait for it.
    if (const std::optional<OkxSymbolMeta> meta = lookupSymbolMeta(instId, {}); meta && !meta->instIdCode.isEmpty())
        arg["instIdCode"] = jsonText(meta->instIdCode);
    if (!orderId.isEmpty())
        arg["ordId"] = jsonText(orderId);
    else if (!clientOrderId.isEmpty())
        arg["clOrdId"] = jsonText(clientOrderId);
    qDebug().noquote() << "[OKX][WS][cancel][send][" + wsKey + "] requestId=" + requestId
                              + " op=cancel-order args=" + QString::fromUtf8(writeJsonBytes(Json(single(arg))));
    // Messages about this cancel are printed as they come; the listener only logs.
    QMetaObject::Connection printer;
    if (WebSocketMessageStream* stream = WebSocketService::to().stream(wsKey))
        printer = QObject::connect(stream, &WebSocketMessageStream::received, stream,
                                   [wsKey, requestId](const QByteArray& data, bool isText) {
                                       const Json m = OrderWsAdapterBase::decodeWsPayload(data, isText);
                                       if (!m.is_object())
                                           return;
                                       if (JsonRead::str(m, "id").trimmed() == requestId
                                           || JsonRead::str(m, "event").trimmed().toLower() == QLatin1String("error")
                                           || JsonRead::str(m, "op").trimmed().toLower() == QLatin1String("cancel-order"))
                                           qDebug().noquote() << "[OKX][WS][cancel][recv][" + wsKey + "] "
                                                                     + QString::fromUtf8(writeJsonBytes(m));
                                   });
    // A socket that is not ready, a time-out and a refusal all come back as a failed verdict, and
    // all of them lead on to the checks below.
    const JsonObject ws = co_await tradeOperation(account, QStringLiteral("cancel-order"), arg, requestId, wsKey);
    QObject::disconnect(printer);
    const QString wsText = QString::fromUtf8(writeJsonBytes(Json(ws)));
    qDebug().noquote() << "[OKX][WS][cancel][match][" + wsKey + "] " + wsText;
    if (JsonRead::asBool(JsonRead::field(Json(ws), "success")))
        co_return ws;
    // Not cancelled on the socket: gone from the local open orders settles it, else REST cancels.
    const bool removed =
        co_await waitForLocalOpenOrderRemoval(accountKey, ids.algoId, ids.algoClientId, clientOrderId, orderId, instId);
    if (removed) {
        // Gone from the local list is no cancel by itself: the exchange's state of the order says what happened.
        const OrderLookupResult found = co_await lookupOrderById(account, instId, orderId, clientOrderId);
        // Empty when the look-up failed or did not find the order. Neither branch below applies
        // then, and REST gets the last word.
        const QString state = found.state == OrderLookupResult::State::found
            ? JsonRead::str(Json(found.order), "state").toLower()
            : QString();
        if (state == QLatin1String("canceled") || state == QLatin1String("mmp_canceled")) {
            qDebug().noquote() << "[OKX][WS][cancel][local-confirm][" + wsKey + "] order removed from local open orders";
            JsonObject local;
            local["success"] = true;
            local["id"] = jsonText(requestId);
            local["removedByLocalState"] = true;
            co_return local;
        }
        // A filled order has left the list too but can no longer be cancelled. Reporting that is
        // clearer than sending a cancel that must fail.
        if (state == QLatin1String("filled"))
            co_return verdict(false, lookUpText(QStringLiteral("order_cancel_outcome_filled")));
    }
    qDebug().noquote() << "[OKX][WS][cancel][fallback][" + wsKey + "] requestId=" + requestId + " reason=ws_failed wsResp=" + wsText;
    // The client id is passed only when there is no exchange id, which keeps to the rule of naming
    // an order once.
    const QString restClientId = orderId.isEmpty() ? clientOrderId : QString();
    co_return co_await restCancelSwap(account, instId, orderId, restClientId, false);
}

// Waits until none of the given ids is among the account's local swap orders. True means gone from
// that list, which the caller still checks with the exchange, and false means that it was still
// there when the time ran out.
QCoro::Task<bool> OkxOrderAdapter::waitForLocalOpenOrderRemoval(QString accountKey, QString algoId, QString algoClientId,
                                                                QString clientOrderId, QString orderId, QString symbol)
{
    accountKey = accountKey.trimmed();
    QStringList wanted;
    for (const QString& id : {orderId, clientOrderId, algoId, algoClientId})
        if (!id.trimmed().isEmpty())
            wanted << id.trimmed();
    auto* orders = tryFind<OrderService>();
    if (accountKey.isEmpty() || wanted.isEmpty())
        co_return false;
    // With no order service there is no list the order could be in, so it counts as gone and the
    // caller goes on to ask the exchange.
    if (!orders)
        co_return true;
    const QString target = GeneralUtils::normalizeSymbolPair(symbol);
    const qint64 deadline = Clock::instance().epochMs() + kLocalRemovalWaitMs;
    while (Clock::instance().epochMs() < deadline) {
        bool listed = false;
        for (const OrderRow& row : orders->futuresOpenOrders().accountRows(accountKey)) {
            if (textAt(row, "accountKey") != accountKey)
                continue;
            const QString rowSymbol = GeneralUtils::normalizeSymbolPair(firstText(row, {"symbol", "rawSymbol", "instId"}));
            if (!rowSymbol.isEmpty() && !target.isEmpty() && rowSymbol != target)
                continue;
            // Each id name of a row is compared with each wanted id, because a row made locally
            // may hold the client id or the algo id in the place of the order id. Blank ids are
            // not compared.
            for (auto k : {"orderId", "clientOrderId", "algoId", "clientAlgoId", "ordId", "clOrdId", "algoClOrdId"})
                if (const QString id = textAt(row, k); !id.isEmpty() && wanted.contains(id))
                    listed = true;
            // One match is enough to go on waiting. Only a full pass without a match ends the loop
            // with true.
            if (listed)
                break;
        }
        if (!listed)
            co_return true;
        co_await sleepFor(kLocalConfirmGapMs);
    }
    co_return false;
}

// Cancels a swap order over REST. Any failure gives an empty object without "success", whether
// something was missing, the request failed or the exchange refused.
QCoro::Task<JsonObject> OkxOrderAdapter::restCancelSwap(OrderAccount account, QString symbol, QString id,
                                                         QString clientId, bool algo)
{
    symbol = symbol.trimmed().toUpper();
    id = id.trimmed();
    clientId = clientId.trimmed();
    auto* service = tryFind<OkxService>();
    if (!service || symbol.isEmpty() || (id.isEmpty() && clientId.isEmpty()))
        co_return JsonObject{};
    JsonObject entry;
    entry["instId"] = jsonText(symbol);
    if (!id.isEmpty())
        entry[algo ? "algoId" : "ordId"] = jsonText(id);
    else
        entry[algo ? "algoClOrdId" : "clOrdId"] = jsonText(clientId);
    // The address for algo orders takes a list of orders, the one for plain orders a single
    // object.
    Json body = algo ? Json(single(std::move(entry))) : Json(std::move(entry));
    const QString path = algo ? QStringLiteral("/api/v5/trade/cancel-algos") : QStringLiteral("/api/v5/trade/cancel-order");
    const OkxReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret,
                                                    std::move(body), path);
    if (r.status != 200 || !r.body)
        co_return JsonObject{};
    const Json raw(*r.body);
    const JsonObject* first = firstEntry(raw);
    // Three things must hold: the reply's code is "0", there is an entry, and the entry's own code
    // is "0" as well.
    if (textAt(raw.get_object(), "code") != QLatin1String("0") || !first || entryText(raw, "sCode") != QLatin1String("0"))
        co_return JsonObject{};
    // The accepted entry; "success" is how the order service reads it.
    JsonObject out = *first;
    out["success"] = true;
    co_return out;
}

// Cancels a spot order: algo orders over REST, plain ones over the account's spot socket. In
// contrast to the swap path there is no second way if the first one fails.
QCoro::Task<JsonObject> OkxOrderAdapter::cancelSpot(OrderAccount account, JsonObject row)
{
    const CancelIds ids = cancelIdsOf(row, OrderMarketType::spot);
    auto* service = tryFind<OkxService>();
    if (ids.algo) {
        const QString instId = resolveOrderInstId(ids.symbol, false);
        // What is missing is reported by name, before any request is made.
        if (instId.isEmpty())
            co_return verdict(false, lookUpText(QStringLiteral("okx_spot_algo_cancel_missing_inst_id")));
        if (ids.algoId.isEmpty() && ids.algoClientId.isEmpty())
            co_return verdict(false, lookUpText(QStringLiteral("okx_spot_algo_cancel_missing_ids")));
        if (!service)
            co_return verdict(false, lookUpText(QStringLiteral("unknown_error")));
        JsonObject entry;
        entry["instId"] = jsonText(instId);
        if (!ids.algoId.isEmpty())
            entry["algoId"] = jsonText(ids.algoId);
        else
            entry["algoClOrdId"] = jsonText(ids.algoClientId);
        const JsonArray body = single(std::move(entry));
        qDebug().noquote() << "[OKX][Spot][REST][cancel-algos][send] body=" + QString::fromUtf8(writeJsonBytes(Json(body)));
        const OkxReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret,
                                                        Json(body), QStringLiteral("/api/v5/trade/cancel-algos"));
        qDebug().noquote() << "[OKX][Spot][REST][cancel-algos][resp] data="
                                  + (r.body ? QString::fromUtf8(writeJsonBytes(Json(*r.body))) : QStringLiteral("null"));
        // Request never sent, error status, and a status or body that cannot be used are told
        // apart in this order, so the message names the nearest cause.
        if (r.skipped)
            co_return verdict(false, r.error);
        if (r.status > 299)
            co_return verdict(false, r.message());
        if (r.status != 200 || !r.body) {
            JsonObject out = verdict(false, lookUpTextWithParams(QStringLiteral("okx_spot_algo_cancel_failed_http"),
                                                                 {{QStringLiteral("statusCode"), QString::number(r.status)}}));
            // If the body was not JSON, its plain text is kept as the raw answer.
            out["raw"] = r.body ? Json(*r.body) : Json(jsonText(r.text));
            co_return out;
        }
        const Json raw(*r.body);
        const QString fallback = lookUpText(QStringLiteral("okx_spot_normal_order_submit_failed"));
        const JsonObject* first = firstEntry(raw);
        const QString sCode = entryText(raw, "sCode");
        // An entry without an "sCode" passes, while one with a code other than "0" is a refusal
        // even though the reply's own code is "0".
        if (textAt(raw.get_object(), "code") != QLatin1String("0") || (first && !sCode.isEmpty() && sCode != QLatin1String("0"))) {
            JsonObject out = verdict(false, tradeReplyMessage(raw, fallback));
            out["raw"] = raw;
            co_return out;
        }
        if (!first) {
            JsonObject out = verdict(false, lookUpText(QStringLiteral("okx_spot_algo_cancel_empty_response")));
            out["raw"] = raw;
            co_return out;
        }
        JsonObject out = *first;
        out["success"] = true;
        co_return out;
    }
    // A plain order is cancelled on the account's spot trade socket only.
    const QString accountKey = adoptRowAccountKey(account, row);
    const QString requestId = buildRequestId();
    const QString instId = resolveOrderInstId(ids.symbol, false);
    JsonObject arg;
    arg["instId"] = jsonText(instId);
    if (const std::optional<OkxSymbolMeta> meta = lookupSymbolMeta(instId, {}); meta && !meta->instIdCode.isEmpty())
        arg["instIdCode"] = jsonText(meta->instIdCode);
    // The exchange id is preferred, and the client id is used when there is none.
    if (!ids.orderId.isEmpty())
        arg["ordId"] = jsonText(ids.orderId);
    else if (!ids.clientOrderId.isEmpty())
        arg["clOrdId"] = jsonText(ids.clientOrderId);
    // Built from the account key that adoptRowAccountKey has just settled, so the cancel goes out
    // on the socket of the account that owns the row.
    const QString key = connectionKey(platform(), OrderMarketType::spot, accountKey);
    co_return co_await tradeOperation(account, QStringLiteral("cancel-order"), arg, requestId, key);
}

namespace {

// "-1" is compared as text, because the test for a positive number would miss an order price that
// stands for market.
bool hasTpAttach(const JsonObject& e)
{
    return !textAt(e, "tpOrdKind").isEmpty() || numberAt(e, "tpTriggerPx") > 0 || numberAt(e, "tpOrdPx") > 0
        || textAt(e, "tpOrdPx") == QLatin1String("-1");
}

bool hasSlAttach(const JsonObject& e)
{
    // "amendPxOnTriggerType" belongs to the stop-loss leg, so its presence alone marks an entry as
    // holding one.
    return numberAt(e, "slTriggerPx") > 0 || numberAt(e, "slOrdPx") > 0 || textAt(e, "slOrdPx") == QLatin1String("-1")
        || !textAt(e, "amendPxOnTriggerType").isEmpty();
}

// The entry's value of a key, else the order's.
const JsonObject& entryElseOrder(const JsonObject& entry, const JsonObject& order, std::string_view key)
{
    // Returns the object to read from and not the value. An entry that has the key is chosen even
    // if the value is blank, so the order's own value does not cover up a blank of the entry.
    return entry.if_contains(key) ? entry : order;
}

bool isLimitTpAttach(const JsonObject& entry, const JsonObject& order)
{
    // A kind that is named decides. Without one, a take-profit with an order price and no trigger
    // is taken as a limit order, since a conditional one would need its trigger.
    const QString kind = textAt(entryElseOrder(entry, order, "tpOrdKind"), "tpOrdKind").toLower();
    if (kind == QLatin1String("limit"))
        return true;
    if (kind == QLatin1String("condition"))
        return false;
    return numberAt(entryElseOrder(entry, order, "tpOrdPx"), "tpOrdPx") > 0
        && !(numberAt(entryElseOrder(entry, order, "tpTriggerPx"), "tpTriggerPx") > 0);
}

QString tpSizeText(const JsonObject& entry)
{
    // A positive number is rewritten in plain form, any other text is passed through as it is, and
    // an empty text means that the entry has no size of its own.
    const QString t = textAt(entry, "sz");
    if (t.isEmpty())
        return {};
    const double v = numberAt(entry, "sz");
    return v > 0 ? plainNumber(v) : t;
}

QString textOrLast(const QString& t)
{
    return t.isEmpty() ? QStringLiteral("last") : t;
}

// The tick an order row carries ("okxTickSz", else "tickSz"); 0 without one.
double orderTick(const JsonObject& order)
{
    const double tick = numberAt(order, "okxTickSz");
    return tick > 0 ? tick : numberAt(order, "tickSz");
}

// The tick an order row carries, else the catalogue's; 0 without either.
double orderTickOr(const JsonObject& order, const std::optional<OkxSymbolMeta>& meta)
{
    const double tick = orderTick(order);
    return tick > 0 ? tick : meta ? meta->tickSz : 0;
}

// A price on the order's tick, as it is when the row carries none.
QString orderTickText(const JsonObject& order, double value)
{
    const double tick = orderTick(order);
    return tick > 0 ? formatByStep(value, tick) : plainNumber(value);
}

// Swap attach entries: one per changed leg, each keeping what the exchange holds for it.
JsonArray swapAttachAmendEntries(bool includeIdentity, const JsonObject& order, std::optional<double> sl,
                                 std::optional<double> tp)
{
    // Copies of the entries are kept here, and pick returns pointers into this vector. It must not
    // grow or shrink after this loop.
    std::vector<JsonObject> attaches;
    if (const auto* list = order.if_contains("attachAlgoOrds"); list && list->is_array())
        for (const Json& e : list->get_array())
            if (e.is_object())
                attaches.push_back(e.get_object());
    // Names the attached order by the exchange's id, else by its client id. The last attempt of
    // amendAttachedTpSl turns this off, so that the exchange applies the change to the order
    // without matching an id.
    auto identity = [includeIdentity](JsonObject& out, const JsonObject& from) {
        if (!includeIdentity)
            return;
        if (const QString id = textAt(from, "attachAlgoId"); !id.isEmpty())
            out["attachAlgoId"] = jsonText(id);
        else if (const QString cid = textAt(from, "attachAlgoClOrdId"); !cid.isEmpty())
            out["attachAlgoClOrdId"] = jsonText(cid);
    };
    auto attachPrice = [&order](const JsonObject& entry, double v) {
        // The entry's own tick comes first, then the tick of the order. Without either the price
        // is sent as given.
        const double tick = numberAt(entry, "tickSz");
        return tick > 0 ? formatByStep(v, tick) : orderTickText(order, v);
    };
    // Chooses the entry to amend for one leg, or null when no entry holds that leg.
    auto pick = [&attaches](bool takeProfit) -> const JsonObject* {
        std::vector<const JsonObject*> candidates;
        for (const JsonObject& e : attaches)
            if (takeProfit ? hasTpAttach(e) : hasSlAttach(e))
                candidates.push_back(&e);
        if (candidates.empty())
            return nullptr;
        // First choice is an entry with the mark of its leg: a size for a take-profit, the
        // break-even setting field "amendPxOnTriggerType" for a stop-loss.
        for (const JsonObject* e : candidates)
            if (takeProfit ? !tpSizeText(*e).isEmpty() : !textAt(*e, "amendPxOnTriggerType").isEmpty())
                return e;
        // Second choice is an entry that holds this leg alone, so the amend does not touch an
        // entry shared with the other leg. If there is none, the first candidate is taken.
        for (const JsonObject* e : candidates)
            if (takeProfit ? !hasSlAttach(*e) : !hasTpAttach(*e))
                return e;
        return candidates.front();
    };
    JsonArray out;
    if (!attaches.empty()) {
        if (tp) {
            if (const JsonObject* e = pick(true)) {
                JsonObject arg;
                identity(arg, *e);
                // A value of 0 or less means that the leg is to be removed, which is expressed by
                // "0" for both prices. A leg that was not given at all is not mentioned.
                if (*tp > 0) {
                    if (isLimitTpAttach(*e, order)) {
                        arg["newTpOrdKind"] = "limit";
                        arg["newTpOrdPx"] = jsonText(attachPrice(*e, *tp));
                        // The trigger is sent blank on purpose, as a limit take-profit rests in
                        // the book and waits for none.
                        arg["newTpTriggerPx"] = "";
                    } else {
                        arg["newTpOrdKind"] = "condition";
                        arg["newTpTriggerPx"] = jsonText(attachPrice(*e, *tp));
                        const JsonObject& src = entryElseOrder(*e, order, "tpOrdPx");
                        // The order price already held is kept when it is a real price. Otherwise
                        // the take-profit stays a market order with "-1".
                        const double held = numberAt(src, "tpOrdPx");
                        arg["newTpOrdPx"] = jsonText(held > 0 ? plainNumber(held) : QStringLiteral("-1"));
                        arg["newTpTriggerPxType"] =
                            jsonText(textOrLast(textAt(entryElseOrder(*e, order, "tpTriggerPxType"), "tpTriggerPxType")));
                    }
                    // The size is sent again with the new price, so a take-profit for part of the
                    // order keeps its part.
                    if (const QString size = tpSizeText(*e); !size.isEmpty())
                        arg["sz"] = jsonText(size);
                } else {
                    arg["newTpOrdPx"] = "0";
                    arg["newTpTriggerPx"] = "0";
                }
                out.push_back(std::move(arg));
            }
        }
        if (sl) {
            if (const JsonObject* e = pick(false)) {
                JsonObject arg;
                identity(arg, *e);
                if (*sl > 0) {
                    arg["newSlTriggerPx"] = jsonText(attachPrice(*e, *sl));
                    arg["newSlOrdPx"] = "-1";
                    arg["newSlTriggerPxType"] =
                        jsonText(textOrLast(textAt(entryElseOrder(*e, order, "slTriggerPxType"), "slTriggerPxType")));
                    // Passed on unchanged when the entry has it, so that the setting is not lost
                    // through the amend.
                    if (const QString keep = textAt(*e, "amendPxOnTriggerType"); !keep.isEmpty())
                        arg["amendPxOnTriggerType"] = jsonText(keep);
                } else {
                    arg["newSlTriggerPx"] = "0";
                    arg["newSlOrdPx"] = "0";
                }
                out.push_back(std::move(arg));
            }
        }
        // A leg no entry holds goes on the entry of the other leg, so no leg asked for is dropped.
        if (out.size() == 1) {
            // Exactly one entry means that one leg found its place, or that only one was asked
            // for. The two tests below tell which leg is already in it.
            JsonObject& only = out.front().as_object();
            const bool hasTp = only.contains("newTpOrdPx") || only.contains("newTpTriggerPx");
            const bool hasSl = only.contains("newSlTriggerPx");
            auto tickText = [&order](double v) { return orderTickText(order, v); };
            // Only a positive price is added here. A removal has nothing to remove when no entry
            // holds the leg.
            if (tp && *tp > 0 && !hasTp) {
                only["newTpOrdKind"] = "limit";
                only["newTpOrdPx"] = jsonText(tickText(*tp));
                only["newTpTriggerPx"] = "";
            }
            if (sl && *sl > 0 && !hasSl) {
                only["newSlTriggerPx"] = jsonText(tickText(*sl));
                only["newSlOrdPx"] = "-1";
                // There is no earlier setting to keep for a leg that is new, so the trigger
                // follows the last price.
                only["newSlTriggerPxType"] = "last";
            }
        }
        if (!out.empty())
            return out;
    }
    // No leg found among the entries: one entry; a new take-profit is a limit order.
    const JsonObject base = attaches.empty() ? JsonObject() : attaches.front();
    auto tickText = [&order](double v) { return orderTickText(order, v); };
    JsonObject entry;
    identity(entry, base);
    if (tp) {
        entry["newTpOrdKind"] = "limit";
        // 0 or less asks for removal and is written as "0" for price and trigger. A new limit
        // take-profit has its price and a blank trigger.
        entry["newTpOrdPx"] = jsonText(*tp > 0 ? tickText(*tp) : QStringLiteral("0"));
        entry["newTpTriggerPx"] = *tp > 0 ? "" : "0";
    }
    if (sl) {
        entry["newSlTriggerPx"] = jsonText(*sl > 0 ? tickText(*sl) : QStringLiteral("0"));
        entry["newSlOrdPx"] = *sl > 0 ? "-1" : "0";
        entry["newSlTriggerPxType"] = "last";
    }
    // Stays empty when neither leg was given and no id was found, and then no entry is sent at
    // all.
    if (!entry.empty())
        out.push_back(std::move(entry));
    return out;
}

QString spotTriggerType(const QString& value)
{
    const QString t = value.trimmed().toLower();
    if (t == QLatin1String("mark") || t == QLatin1String("index"))
        return t;
    return QStringLiteral("last");
}

// A kept order price: "-1" (market) unless a positive price is held.
QString spotKeptOrdPx(const JsonObject& from, std::string_view key, double tick)
{
    const QString t = textAt(from, key);
    // A blank or a zero says that no order price is held, so the leg goes on as a market order.
    if (t.isEmpty() || t == QLatin1String("0") || t == QLatin1String("0.0"))
        return QStringLiteral("-1");
    const double v = numberAt(from, key);
    return v > 0 ? (tick > 0 ? formatByStep(v, tick) : plainNumber(v)) : QStringLiteral("-1");
}

// All attach entries of a spot order in one: the first entry, its blank legs filled from the later ones.
JsonObject mergedSpotAttach(const JsonObject& order)
{
    JsonObject merged;
    bool first = true;
    if (const auto* list = order.if_contains("attachAlgoOrds"); list && list->is_array()) {
        for (const Json& e : list->get_array()) {
            if (!e.is_object())
                continue;
            // The first object is taken over whole, with its ids. These ids name the merged entry
            // in the amend.
            if (first) {
                merged = e.get_object();
                first = false;
                continue;
            }
            // Only blank fields are filled, so the earlier entry wins. An entry with a take-profit
            // followed by one with a stop-loss becomes a single entry with both, under the first
            // one's id.
            for (const char* k : {"tpTriggerPx", "tpOrdPx", "tpOrdKind", "tpTriggerPxType", "slTriggerPx", "slOrdPx",
                                  "slTriggerPxType", "tickSz"})
                if (textAt(merged, k).isEmpty() && !textAt(e.get_object(), k).isEmpty())
                    merged[k] = e.get_object().at(k);
        }
    }
    return merged;
}

QString amendHttpFailure(const char* op, int status)
{
    return lookUpTextWithParams(QStringLiteral("okx_amend_request_failed_http"),
                                {{QStringLiteral("op"), QString::fromLatin1(op)},
                                 {QStringLiteral("statusCode"), QString::number(status)}});
}

} // namespace

// Posts an amend and reads the answer in one of three ways, picked by the reading: swap algo
// orders return the exchange's entry, the other two a plain verdict. A refusal carries the raw
// reply where one was received.
QCoro::Task<JsonObject> OkxOrderAdapter::restAmend(OrderAccount account, Json body, QString path, const char* op,
                                                   QString tag, AmendReading reading)
{
    auto* service = tryFind<OkxService>();
    if (!service)
        co_return verdict(false, lookUpText(QStringLiteral("unknown_error")));
    const bool attached = reading == AmendReading::swapAttached;
    qDebug().noquote() << tag + (attached ? "[send] " : "[send] body=") + QString::fromStdString(writeJson(body));
    const OkxReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret,
                                                    std::move(body), path);
    const QString data = r.body ? QString::fromStdString(writeJson(Json(*r.body))) : QString();
    if (attached)
        qDebug().noquote() << tag + "[resp] " + data;
    else if (reading == AmendReading::swapAlgo)
        qDebug().noquote() << tag + "[resp] statusCode=" + QString::number(r.status) + " data=" + data;
    else
        qDebug().noquote() << tag + "[resp] data=" + data;
    // The request was not sent, and the service's own text says why.
    if (r.skipped)
        co_return verdict(false, r.error);
    // A status outside 200-299 is an error of the HTTP client: its text is the message.
    if (r.status > 299)
        co_return verdict(false, r.message());
    // What is left is a status without an error that still is not 200, or an answer whose body
    // could not be read.
    if (r.status != 200 || !r.body) {
        JsonObject out = verdict(false, reading == AmendReading::swapAlgo ? lookUpText(QStringLiteral("http_request_failed"))
                                                                          : amendHttpFailure(op, r.status));
        if (r.body)
            out["raw"] = Json(*r.body);
        co_return out;
    }
    const Json raw(*r.body);
    const QString code = textAt(raw.get_object(), "code");
    if (reading == AmendReading::swapAlgo) {
        // The first data entry is the answer; a reply without one is no confirmation.
        const JsonObject* entry = firstEntry(raw);
        JsonObject out;
        if (code == QLatin1String("0") && entry) {
            out = *entry;
            // An entry without an "sCode" of "0" is no success here, although the reply's own code
            // is "0".
            const bool ok = entryText(raw, "sCode") == QLatin1String("0");
            out["success"] = ok;
            QString message;
            if (!ok) {
                message = firstText(*entry, {"sMsg", "msg"});
                if (message.isEmpty())
                    message = platformText("platform_modify_take_profit_stop_loss_failed");
            }
            out["message"] = jsonText(message);
        } else if (code == QLatin1String("0")) {
            out = verdict(false, platformText("platform_modify_take_profit_stop_loss_empty_response"));
        } else {
            QString message = firstText(raw.get_object(), {"msg", "message"});
            if (message.isEmpty())
                message = platformText("platform_modify_take_profit_stop_loss_failed");
            // The exchange refused the request as a whole. Its code goes into the answer beside
            // the message.
            out = verdict(false, message);
            out["code"] = jsonText(code);
        }
        out["raw"] = raw;
        // The id is made after the fact and was not sent to the exchange. It only gives the answer
        // the same shape as one that came over the socket.
        if (JsonRead::asBool(JsonRead::field(Json(out), "success")))
            out["requestId"] = jsonText(buildRequestId());
        co_return out;
    }
    // The second condition adds something: isTradeReplySuccess accepts a reply without a code when
    // its entry is good, and here the code itself must be "0".
    const bool ok = isTradeReplySuccess(raw) && code == QLatin1String("0");
    const QString fallback = lookUpText(attached ? QStringLiteral("okx_normal_order_submit_failed")
                                                 : QStringLiteral("okx_spot_normal_order_submit_failed"));
    JsonObject out = verdict(ok, ok ? QString() : tradeReplyMessage(raw, fallback));
    out["raw"] = raw;
    // amendAttachedTpSl needs this code to see that the attached order no longer exists. Without
    // it only the wording of the message could start the next attempt.
    if (const QString sCode = entryText(raw, "sCode"); !ok && attached && !sCode.isEmpty())
        out["sCode"] = jsonText(sCode);
    if (ok)
        out["requestId"] = jsonText(buildRequestId());
    co_return out;
}

// Changes the price of a plain order over the trade socket. amendOrderPrice is the checked way in:
// it tests the ids and the price first.
QCoro::Task<JsonObject> OkxOrderAdapter::amendLimitPrice(OrderAccount account, QString instId, QString orderId,
                                                         QString clientOrderId, double newPrice)
{
    const bool futures = m_market == OrderMarketType::futures;
    instId = resolveOrderInstId(instId, futures);
    const std::optional<OkxSymbolMeta> meta = lookupSymbolMeta(instId, {});
    JsonObject arg;
    arg["instId"] = jsonText(instId);
    if (meta && !meta->instIdCode.isEmpty())
        arg["instIdCode"] = jsonText(meta->instIdCode);
    // One id is enough and the exchange id is preferred. If both are blank the request goes out
    // without any, so the caller has to check them.
    if (!orderId.trimmed().isEmpty())
        arg["ordId"] = jsonText(orderId.trimmed());
    else if (!clientOrderId.trimmed().isEmpty())
        arg["clOrdId"] = jsonText(clientOrderId.trimmed());
    // A spot price goes on its tick; a swap price as the caller gives it.
    arg["newPx"] = jsonText(!futures && meta && meta->tickSz > 0 ? formatByStep(newPrice, meta->tickSz) : plainNumber(newPrice));
    const QString requestId = buildRequestId();
    // For swaps this may be the account's spot socket when only that one is connected.
    const QString key = preferredSocketKey(account.accountKey);
    qDebug().noquote() << (futures ? "[OKX][WS][amend-limit][send][" : "[OKX][Spot][WS][amend-order][send][") + key
            + "] requestId=" + requestId + " arg=" + QString::fromStdString(writeJson(Json(arg)));
    // The trade socket is the only channel: not ready, a time-out or a refusal is the answer.
    JsonObject out = co_await tradeOperation(account, QStringLiteral("amend-order"), arg, requestId, key);
    const QString reply = QString::fromStdString(writeJson(Json(out)));
    if (futures)
        qDebug().noquote() << "[OKX][WS][amend-limit][match][" + key + "] " + reply;
    else
        qDebug().noquote() << "[OKX][Spot][WS][amend-order][resp][" + key + "] requestId=" + requestId + " wsResp=" + reply;
    co_return out;
}

// Changes the take-profit and stop-loss attached to an order that is not filled yet. For each leg
// no value leaves it alone, a positive value sets it, and 0 or less removes it. Spot makes one
// attempt, swap up to three, as the attached order it names may have been replaced meanwhile.
QCoro::Task<JsonObject> OkxOrderAdapter::amendAttachedTpSl(OrderAccount account, QString instId, QString orderId,
                                                           QString clientOrderId, JsonObject order,
                                                           std::optional<double> tp, std::optional<double> sl,
                                                           std::optional<double> newPrice)
{
    const bool futures = m_market == OrderMarketType::futures;
    orderId = orderId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    instId = resolveOrderInstId(instId, futures);
    if (instId.trimmed().isEmpty() || (orderId.isEmpty() && clientOrderId.isEmpty()))
        co_return verdict(false, lookUpText(futures ? QStringLiteral("missing_order_identifier")
                                                    : QStringLiteral("okx_spot_open_order_missing_identifiers_modify_tpsl")));
    const QString path = QStringLiteral("/api/v5/trade/amend-order");
    // A fresh body for each attempt, since the attached entries differ between them. Only one id
    // names the order.
    auto body = [&]() {
        JsonObject b;
        b["instId"] = jsonText(instId);
        if (!orderId.isEmpty())
            b["ordId"] = jsonText(orderId);
        else
            b["clOrdId"] = jsonText(clientOrderId);
        return b;
    };
    if (!futures) {
        // Spot: one entry from all the order's attach entries, in one attempt.
        const JsonObject merged = mergedSpotAttach(order);
        // Without an attached entry there is nothing to amend for spot, so the request is refused
        // here instead of attaching new legs.
        if (merged.empty())
            co_return verdict(false, lookUpText(QStringLiteral("okx_spot_order_missing_attach_tpsl_context")));
        // The tick is taken from the row and only then from the catalogue. Without both, prices
        // are sent unrounded.
        const double tick = orderTickOr(order, lookupSymbolMeta(instId, {}));
        auto priceText = [tick](double v) { return tick > 0 ? formatByStep(v, tick) : plainNumber(v); };
        JsonObject entry;
        // For spot the client id of the attached order is preferred and the exchange's id is the
        // substitute, the other way round than for swaps.
        if (const QString cid = textAt(merged, "attachAlgoClOrdId"); !cid.isEmpty())
            entry["attachAlgoClOrdId"] = jsonText(cid);
        else if (const QString id = textAt(merged, "attachAlgoId"); !id.isEmpty())
            entry["attachAlgoId"] = jsonText(id);
        if (tp) {
            // The merged entry alone decides whether this is a limit take-profit, as an empty
            // order is passed along and contributes nothing.
            if (*tp > 0 && isLimitTpAttach(merged, {})) {
                entry["newTpOrdKind"] = "limit";
                entry["newTpOrdPx"] = jsonText(priceText(*tp));
                entry["newTpTriggerPx"] = "";
            } else if (*tp > 0) {
                entry["newTpOrdKind"] = "condition";
                entry["newTpTriggerPx"] = jsonText(priceText(*tp));
                // The order price behind the trigger is kept if it is a real price, else "-1" is
                // sent. The trigger type is also taken over from the entry.
                entry["newTpOrdPx"] = jsonText(spotKeptOrdPx(merged, "tpOrdPx", numberAt(merged, "tickSz")));
                entry["newTpTriggerPxType"] = jsonText(spotTriggerType(textAt(merged, "tpTriggerPxType")));
            } else {
                entry["newTpOrdPx"] = "0";
                entry["newTpTriggerPx"] = "0";
            }
        }
        if (sl) {
            if (*sl > 0) {
                entry["newSlTriggerPx"] = jsonText(priceText(*sl));
                entry["newSlOrdPx"] = jsonText(spotKeptOrdPx(merged, "slOrdPx", tick));
                entry["newSlTriggerPxType"] = jsonText(spotTriggerType(textAt(merged, "slTriggerPxType")));
            } else {
                entry["newSlTriggerPx"] = "0";
                entry["newSlOrdPx"] = "0";
            }
        }
        JsonObject b = body();
        // A new limit price can go along in the same request, so that price and legs change
        // together.
        if (newPrice && *newPrice > 0)
            b["newPx"] = jsonText(priceText(*newPrice));
        b["attachAlgoOrds"] = single(std::move(entry));
        Json amendBody(std::move(b));
        JsonObject out = co_await restAmend(account, amendBody, path, "amend-order",
                                            QStringLiteral("[OKX][Spot][REST][amend-order]"), AmendReading::spot);
        // Handed back only after success, for the caller to update its local row. It is the price
        // asked for, before it was put on the tick.
        if (JsonRead::asBool(JsonRead::field(Json(out), "success")) && newPrice && *newPrice > 0)
            out["__localNewPrice"] = *newPrice;
        co_return out;
    }
    // This lambda is a coroutine that refers to the variables around it. Each call is awaited
    // before this method goes on, so they are still there when it resumes.
    auto send = [&](const JsonObject& source, bool includeIdentity, const char* tag) -> QCoro::Task<JsonObject> {
        JsonObject b = body();
        b["attachAlgoOrds"] = swapAttachAmendEntries(includeIdentity, source, sl, tp);
        Json amendBody(std::move(b));
        JsonObject out = co_await restAmend(account, amendBody, path, "amend-order",
                                            "[OKX][REST][amend-attach][" + QString::fromLatin1(tag) + "]",
                                            AmendReading::swapAttached);
        if (JsonRead::asBool(JsonRead::field(Json(out), "success"))) {
            out["orderId"] = jsonText(orderId);
            out["clientOrderId"] = jsonText(clientOrderId);
        }
        co_return out;
    };
    const JsonObject first = co_await send(order, true, "primary");
    // Only a missing attached order is worth another attempt. Success and every other refusal are
    // final and returned as they are.
    if (JsonRead::asBool(JsonRead::field(Json(first), "success")) || !isAttachedOrderMissing(first))
        co_return first;
    // The attached order the row named is gone (a fill or an amend renews it): the order's current
    // attached orders are named, then none.
    std::optional<JsonObject> latest;
    if (auto* service = tryFind<OkxService>()) {
        const OkxReply r = co_await service->signedGet(account.apiKey, account.apiPassphrase, account.apiSecret,
                                                       QStringLiteral("/api/v5/trade/order"),
                                                       oneOrderQuery(instId, orderId, clientOrderId));
        // A failed look-up is not the end: latest stays empty, the second attempt is skipped, and
        // the last one goes out without ids.
        if (r.status == 200 && r.body && code(*r.body) == QLatin1String("0")) {
            if (!r.data().empty() && r.data().front().is_object())
                latest = r.data().front().get_object();
        } else {
            qDebug().noquote() << "[OKX][REST][amend-attach][latest-order][failed] status=" + QString::number(r.status)
                    + " payload=" + (r.body ? QString::fromStdString(writeJson(Json(*r.body))) : r.text);
        }
    }
    // The exchange's fields are laid over the row's, so current values win while things only the
    // row knows, such as its tick, are kept.
    JsonObject source = order;
    if (latest) {
        for (const auto& e : *latest)
            source[e.key()] = e.value();
        const Json* attached = latest->if_contains("attachAlgoOrds");
        qDebug().noquote() << "[OKX][REST][amend-attach][latest-order] ordId=" + textAt(*latest, "ordId")
                + " attachAlgoOrds=" + (attached ? QString::fromStdString(writeJson(*attached)) : QString());
        const JsonObject second = co_await send(source, true, "retry_latest_identity");
        if (JsonRead::asBool(JsonRead::field(Json(second), "success")) || !isAttachedOrderMissing(second))
            co_return second;
    }
    qDebug().noquote() << "[OKX][REST][amend-attach][retry-without-identity] reason=" + JsonRead::str(Json(first), "message");
    // The last attempt leaves out the ids of the attached order, and its answer is returned
    // whatever it is.
    co_return co_await send(source, false, "retry_without_identity");
}

// Checks a new limit price, sends it and reports the price that was really used.
QCoro::Task<JsonObject> OkxOrderAdapter::amendOrderPrice(OrderAccount account, QString instId, QString orderId,
                                                         QString clientOrderId, double newPrice)
{
    const bool futures = m_market == OrderMarketType::futures;
    instId = resolveOrderInstId(instId, futures);
    if (instId.isEmpty() || (orderId.trimmed().isEmpty() && clientOrderId.trimmed().isEmpty()))
        co_return verdict(false, lookUpText(QStringLiteral("missing_order_identifier")));
    // A spot price goes down to its tick; a swap price is sent as it was dragged.
    std::optional<OkxSymbolMeta> meta;
    if (!futures) {
        std::optional<OkxSymbolMeta> spotMeta = co_await symbolMeta(instId, {});
        meta = std::move(spotMeta);
    }
    // For spot, 1.2567 on a tick of 0.01 goes out as 1.25.
    const double price = meta && meta->tickSz > 0 ? floorToStep(newPrice, meta->tickSz) : newPrice;
    // Checked after the rounding, because a price smaller than one tick has become 0 by now. NaN
    // and infinite prices are refused here too.
    if (!std::isfinite(price) || !(price > 0))
        co_return verdict(false, lookUpText(QStringLiteral("new_order_price_invalid")));
    JsonObject out = co_await amendLimitPrice(account, instId, orderId, clientOrderId, price);
    // The rounded price is returned, so the row shown afterwards agrees with what the exchange
    // holds.
    if (JsonRead::asBool(JsonRead::field(Json(out), "success")))
        out["price"] = price;
    co_return out;
}

// Changes the take-profit and stop-loss of an algo order. No value, a positive value and 0 or less
// mean keep, set and remove. The order row is read for spot only, where the legs not given are
// filled in from it.
QCoro::Task<JsonObject> OkxOrderAdapter::amendAlgo(OrderAccount account, QString instId, QString algoId,
                                                   QString algoClientId, std::optional<double> tp,
                                                   std::optional<double> sl, JsonObject order)
{
    const bool futures = m_market == OrderMarketType::futures;
    algoId = algoId.trimmed();
    algoClientId = algoClientId.trimmed();
    instId = resolveOrderInstId(instId, futures);
    if (!futures && (algoId.isEmpty() && algoClientId.isEmpty()))
        co_return verdict(false, lookUpText(QStringLiteral("okx_spot_algo_missing_identifiers_modify_tpsl")));
    // Names the order by its algo id, else by its client id, and adds nothing when both are blank.
    auto identify = [&](JsonObject& arg) {
        if (!algoId.isEmpty())
            arg["algoId"] = jsonText(algoId);
        else if (!algoClientId.isEmpty())
            arg["algoClOrdId"] = jsonText(algoClientId);
    };
    const QString path = QStringLiteral("/api/v5/trade/amend-algos");
    JsonObject out;
    if (!futures) {
        // Spot: REST only; a leg not given is sent again as the order holds it, with its order price and type.
        const double tick = orderTickOr(order, lookupSymbolMeta(instId, {}));
        // Finds the price a leg has now: first in the order's own fields, then in its attached
        // entries. 0 means that the order has no such leg.
        auto known = [&order](std::initializer_list<std::string_view> starts, std::string_view key) {
            for (auto k : starts)
                if (const double v = numberAt(order, k); v > 0)
                    return v;
            if (const auto* list = order.if_contains("attachAlgoOrds"); list && list->is_array())
                for (const Json& e : list->get_array())
                    if (e.is_object())
                        if (const double v = numberAt(e.get_object(), key); v > 0)
                            return v;
            return 0.0;
        };
        // A leg that exists but was not mentioned is sent with its present price. If the order has
        // none either, it stays unset and out of the body.
        if (!tp)
            if (const double v = known({"takeProfitPrice", "tpTriggerPx"}, "tpTriggerPx"); v > 0)
                tp = v;
        if (!sl)
            if (const double v = known({"stopLossPrice", "slTriggerPx"}, "slTriggerPx"); v > 0)
                sl = v;
        JsonObject body;
        body["instId"] = jsonText(instId);
        identify(body);
        auto leg = [&](std::optional<double> price, bool takeProfit) {
            if (!price)
                return;
            const char* trigger = takeProfit ? "newTpTriggerPx" : "newSlTriggerPx";
            const char* ordPx = takeProfit ? "newTpOrdPx" : "newSlOrdPx";
            if (*price > 0) {
                body[trigger] = jsonText(tick > 0 ? formatByStep(*price, tick) : plainNumber(*price));
                // Keeps a limit price behind the trigger if the order has one. Otherwise the leg
                // goes at market.
                body[ordPx] = jsonText(spotKeptOrdPx(order, takeProfit ? "tpOrdPx" : "slOrdPx", tick));
                body[takeProfit ? "newTpTriggerPxType" : "newSlTriggerPxType"] =
                    jsonText(spotTriggerType(textAt(order, takeProfit ? "tpTriggerPxType" : "slTriggerPxType")));
            } else {
                body[trigger] = "0";
                body[ordPx] = "0";
            }
        };
        leg(tp, true);
        leg(sl, false);
        Json amendBody(std::move(body));
        out = co_await restAmend(account, amendBody, path, "amend-algos",
                                 QStringLiteral("[OKX][Spot][REST][amend-algos]"), AmendReading::spot);
        if (JsonRead::asBool(JsonRead::field(Json(out), "success"))) {
            // What the legs are now, for the local row. A removal is reported as 0 even when a
            // negative number asked for it.
            if (tp)
                out["__localTakeProfitPrice"] = std::max(*tp, 0.0);
            if (sl)
                out["__localStopLossPrice"] = std::max(*sl, 0.0);
        }
    } else {
        // Swap: the trade socket first; any failure there is sent once more over REST. A leg of 0 is removed.
        const std::optional<OkxSymbolMeta> meta = lookupSymbolMeta(instId, {});
        const QString instIdCode = meta ? meta->instIdCode : QString();
        const QString requestId = buildRequestId();
        const QString key = preferredSocketKey(account.accountKey);
        auto price = [](std::optional<double> v) { return v ? plainNumber(*v) : QStringLiteral("null"); };
        qDebug().noquote() << "[OKX][amend-algos][prepare] accountKey=" + account.accountKey + " wsKey=" + key
                                  + " symbol=" + instId + " algoId=" + algoId + " clientAlgoId=" + algoClientId
                                  + " takeProfitPrice=" + price(tp) + " stopLossPrice=" + price(sl)
                                  + " triggerPxType=last instIdCode=" + instIdCode;
        JsonObject arg;
        arg["instId"] = jsonText(instId);
        if (!instIdCode.isEmpty())
            arg["instIdCode"] = jsonText(instIdCode);
        identify(arg);
        // Swap legs go at market and follow the last price. The same helper fills the socket
        // message and the REST body, so both attempts ask for the same change.
        auto leg = [](JsonObject& o, std::optional<double> price, const char* trigger, const char* ordPx, const char* type) {
            if (!price)
                return;
            o[trigger] = jsonText(*price > 0 ? plainNumber(*price) : QStringLiteral("0"));
            o[ordPx] = *price > 0 ? "-1" : "0";
            o[type] = "last";
        };
        leg(arg, tp, "newTpTriggerPx", "newTpOrdPx", "newTpTriggerPxType");
        leg(arg, sl, "newSlTriggerPx", "newSlOrdPx", "newSlTriggerPxType");
        qDebug().noquote() << "[OKX][WS][amend-algos][send][" + key + "] requestId=" + requestId + " arg="
                                  + QString::fromStdString(writeJson(Json(arg)));
        // The amend states the final prices and not a difference, so sending it once more over
        // REST after a time-out leads to the same legs.
        const JsonObject ws = co_await tradeOperation(account, QStringLiteral("amend-algos"), arg, requestId, key);
        qDebug().noquote() << "[OKX][WS][amend-algos][resp][" + key + "] requestId=" + requestId
                                  + " wsResp=" + QString::fromStdString(writeJson(Json(ws)));
        if (JsonRead::asBool(JsonRead::field(Json(ws), "success")))
            co_return ws;
        qDebug().noquote() << "[OKX][REST][amend-algos][fallback] requestId=" + requestId
                                  + " reason=" + JsonRead::str(Json(ws), "message");
        const QString restInstId = instId.trimmed().toUpper();
        // Nothing to change, or nothing to name: nothing is sent.
        if (restInstId.isEmpty() || (algoId.isEmpty() && algoClientId.isEmpty()) || (!tp && !sl))
            co_return JsonObject{};
        JsonObject body;
        // The REST body is built anew and does not carry the instrument code, which goes only into
        // the socket message.
        body["instId"] = jsonText(restInstId);
        identify(body);
        leg(body, tp, "newTpTriggerPx", "newTpOrdPx", "newTpTriggerPxType");
        leg(body, sl, "newSlTriggerPx", "newSlOrdPx", "newSlTriggerPxType");
        Json amendBody(std::move(body));
        out = co_await restAmend(account, amendBody, path, "amend-algos", QStringLiteral("[OKX][REST][amend-algos]"),
                                 AmendReading::swapAlgo);
    }
    co_return out;
}

} // namespace morvi

namespace morvi::okx {

// Gives callers outside the order service the adapter that service uses, so that they share its
// logged-in sockets and caches. Otherwise an adapter for the moment is made.
std::shared_ptr<OkxOrderAdapter> sharedOrderAdapter(OrderMarketType market)
{
    // The pointer returned for a registered adapter owns nothing: it is built on an empty owner,
    // so releasing it does not delete the adapter. It is valid only as long as the order service
    // keeps that adapter.
    if (auto* orders = tryFind<OrderService>())
        if (auto* a = dynamic_cast<OkxOrderAdapter*>(orders->adapterOf(QStringLiteral("OKX"), market)))
            return std::shared_ptr<OkxOrderAdapter>(std::shared_ptr<OkxOrderAdapter>(), a);
    // None registered: a new adapter for this call, with empty caches and no socket logins.
    if (market == OrderMarketType::futures)
        return std::make_shared<OkxFuturesAdapter>();
    return std::make_shared<OkxSpotAdapter>();
}

namespace {

std::shared_ptr<OkxOrderAdapter> sharedFuturesAdapter()
{
    return sharedOrderAdapter(OrderMarketType::futures);
}

// The account key is derived from the same record, so the socket keys made from it match those of
// the account's other services.
OrderAccount accountOfRecord(const Json& record)
{
    return OrderService::toOrderAccount(record, AccountUserWsService::accountKeyOf(record));
}

} // namespace

QCoro::Task<JsonObject> amendAlgoTpSl(Json record, std::optional<QString> algoId, std::optional<QString> clientAlgoId,
                                      TradePlatformService* exchange, std::optional<double> sl, QString symbol,
                                      std::optional<double> tp)
{
    // A missing service and one of another platform are refused before an adapter is fetched. The
    // name is compared without regard to case or blanks.
    if (!exchange || exchange->platformName().trimmed().toUpper() != QLatin1String("OKX"))
        co_return JsonObject{{"success", false}, {"message", "OKX 服务类型不匹配"}};
    // Held in a local variable for the whole await, because an adapter made just for this call
    // would otherwise be gone while its request is running.
    const std::shared_ptr<OkxOrderAdapter> adapter = sharedFuturesAdapter();
    co_return co_await adapter->amendAlgo(accountOfRecord(record), symbol, algoId.value_or(QString()),
                                          clientAlgoId.value_or(QString()), tp, sl);
}

QCoro::Task<JsonObject> amendOpenOrderTpSl(Json record, JsonObject row, std::optional<double> sl, QString symbol,
                                           std::optional<double> tp)
{
    const std::shared_ptr<OkxOrderAdapter> adapter = sharedFuturesAdapter();
    const OrderAccount account = accountOfRecord(record);
    const Json r(row);
    // The symbol given by the caller comes first, and the row's own is used when that is blank.
    const QString instId = symbol.trimmed().isEmpty() ? JsonRead::str(r, "symbol") : symbol;
    // A row marked as algo that already has an "ordId" is treated as a plain order with attached
    // legs. Only one without it is amended as an algo order.
    if (JsonRead::asBool(JsonRead::field(r, "isAlgo")) && JsonRead::str(r, "ordId").trimmed().isEmpty()) {
        QString algoClientId = JsonRead::str(r, "clientAlgoId").trimmed();
        if (algoClientId.isEmpty())
            algoClientId = JsonRead::str(r, "algoClOrdId").trimmed();
        co_return co_await adapter->amendAlgo(account, instId, JsonRead::str(r, "algoId").trimmed(), algoClientId, tp, sl, row);
    }
    // The exchange's own field names are read before the general ones, so a row that holds an algo
    // id under "orderId" is still named by its "ordId".
    QString orderId = JsonRead::str(r, "ordId").trimmed();
    if (orderId.isEmpty())
        orderId = JsonRead::str(r, "orderId").trimmed();
    QString clientId = JsonRead::str(r, "clOrdId").trimmed();
    if (clientId.isEmpty())
        clientId = JsonRead::str(r, "clientOrderId").trimmed();
    // The whole row goes along, since the attached entries to be amended and the tick are read
    // from it.
    co_return co_await adapter->amendAttachedTpSl(account, instId, orderId, clientId, row, tp, sl);
}

} // namespace morvi::okx
