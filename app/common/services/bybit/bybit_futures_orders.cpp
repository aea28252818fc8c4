/*
 * Turns generic order requests into Bybit v5 orders and carries them to the exchange, looks them
 * up and cancels them. The free functions put quantities and prices on a symbol's grid from
 * metadata read out of catalogue rows; the adapter finds that metadata, checks the order, sets
 * leverage and builds the body. Orders travel over an authenticated trade socket, and futures fall
 * back to signed REST when nothing was written to that socket. How far a request got (notSent,
 * answered, unknown) steers each later step, because an order with an unknown outcome must not be
 * sent again. Logins, metadata and leverage are cached in the adapter, so coroutines that run at
 * the same time share them.
 */
#include "common/services/bybit/bybit_futures_orders.h"

#include <cmath>
#include <stdexcept>

#include <QCoreApplication>
#include <QDebug>
#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/bybit/bybit_account_rows.h"
#include "common/services/bybit/bybit_rest.h"
#include "common/services/bybit/bybit_service.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/http_service.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/order_service.h"
#include "common/services/web_socket_service.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace bybit {

namespace {

// Counts the decimals a step needs by printing it with 12 places and cutting the tail. A step of
// 0.001 prints as 0.001000000000, shrinks to 0.001 and gives 3; a step of 10 gives 0.
int decimalsOf(double step)
{
    // The dot stops this loop, so the zeros of a whole step such as 10 survive: 10.000000000000 is
    // cut to "10." and no further.
    QString t = QString::number(step, 'f', 12);
    while (t.endsWith(u'0'))
        t.chop(1);
    if (t.endsWith(u'.'))
        t.chop(1);
    const qsizetype dot = t.indexOf(u'.');
    return dot < 0 ? 0 : int(t.size() - dot - 1);
}

// Divides by the step, picks a whole number of steps k and multiplies back. With step 0.05, the
// value 1.27 is 25.4 steps: rounding down gives 25 steps or 1.25, rounding up gives 26 steps or
// 1.3.
double onGrid(double value, double step, bool up)
{
    // The negated test also catches a NaN step. Without a usable step, or with a value that is not
    // finite, the value passes through unchanged, so callers that need some grid must supply a
    // default step.
    if (!(step > 0) || !std::isfinite(value))
        return value;
    const double n = value / step;
    // A value already on the grid stays there despite binary noise (0.3 / 0.1 = 2.9999999999999996); the
    // noise allowed is a few units in the last place, never a real fraction of a step.
    const double near = std::round(n);
    // The tolerance has a fixed part and a part that grows with n, since the gaps between doubles
    // widen as numbers get larger. Without it, 0.3 on a 0.1 step would be floored to 2 steps and
    // come out as 0.2.
    const double k = std::abs(n - near) <= 1e-9 + std::abs(n) * 1e-14 ? near : (up ? std::ceil(n) : std::floor(n));
    // The product k * step carries binary noise of its own, so the result is rounded once more to
    // the decimals of the step: for step 0.1 the scale is 10, and 3 steps give round(3) / 10 =
    // 0.3.
    const double scale = std::pow(10.0, decimalsOf(step));
    return std::round(k * step * scale) / scale;
}

} // namespace

// Rounds down to a multiple of the step. Opening quantities and prices use this direction, so an
// order does not grow beyond what was asked.
double floorToStep(double value, double step)
{
    return onGrid(value, step, false);
}

// Rounds up to a multiple of the step. Reduce-only quantities and raised minimums use it, where
// rounding down would leave a remainder open or fall below the minimum.
double ceilToStep(double value, double step)
{
    return onGrid(value, step, true);
}

// Writes a number for a request body without an exponent and without trailing zeros, as Bybit
// takes its amounts as decimal text. Values that are not finite become "0".
QString plainDecimal(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // Fifteen significant digits at most, so binary noise never shows ("43250.1", not "43250.099999999999").
    const int whole = std::abs(value) >= 1 ? int(std::floor(std::log10(std::abs(value)))) + 1 : 0;
    // The digits before the dot use up part of the fifteen: 43250.1 has 5, so it is printed with
    // 10 decimals and then trimmed. Below 1 nothing is used up and the cap of 12 decimals applies,
    // so a positive value under half of 1e-12 ends as "0".
    QString t = QString::number(value, 'f', std::clamp(15 - whole, 0, 12));
    // The dot test must come first: without it a whole number printed without decimals would lose
    // real zeros, turning 1200 into 12.
    while (t.contains(u'.') && (t.endsWith(u'0') || t.endsWith(u'.')))
        t.chop(1);
    // A tiny negative value prints as -0.000000000000 and is trimmed to "-0", which is turned into
    // a plain zero.
    return t == QLatin1String("-0") ? QStringLiteral("0") : t;
}

// Reads instrument data that travels with an order instead of coming from the catalogue. An empty
// object gives default metadata, which callers test with usableForQuantity before they rely on it.
BybitSymbolMeta symbolMetaFromExtra(const JsonObject& extra)
{
    if (extra.empty())
        return {};
    // A catalogue row handed over whole, else the extras as a row's instrument data.
    if (const auto* row = extra.if_contains("symbolMeta"); row && row->is_object())
        return symbolMetaFromRow(row->get_object());
    // Wrapping the extras under "extra" lets symbolMetaFromRow serve both shapes. The wrapper has
    // no price_place of its own, so the tick size can come only from the filter and tick fields
    // here.
    JsonObject wrapped;
    wrapped["extra"] = extra;
    return symbolMetaFromRow(wrapped);
}

Quantised quantise(const BybitSymbolMeta& meta, const QString& category, double quantity, bool quoteUnit,
                   double referencePrice, bool reduceOnly, std::optional<double> price, std::optional<double> trigger)
{
    Quantised out;
    double q = quantity;
    // Inverse quantities are counted in contracts of a fixed quote value. With a contract value of
    // 100, a base quantity of 0.5 at a price of 40000 is worth 20000 and becomes 200 contracts; a
    // quote quantity of 20000 gives the same 200 without needing a price.
    if (q > 0 && category == QLatin1String("inverse")) {
        const double c = meta.contractValue > 0 ? meta.contractValue : 1;
        // Without a reference price a base quantity cannot be converted and goes on as it is.
        q = quoteUnit ? q / c : (referencePrice > 0 ? q * referencePrice / c : q);
    }
    // An opening order rounds down and a reduce-only order rounds up. When the step is unknown,
    // both fall back to rounding down at four decimals.
    if (q > 0)
        q = meta.qtyStep > 0 ? (reduceOnly ? ceilToStep(q, meta.qtyStep) : floorToStep(q, meta.qtyStep))
                             : floorToStep(q, 0.0001);
    // The smallest quantity allowed is the larger of the minimum and one step when both are known,
    // so minimum 0.001 with step 0.01 counts as 0.01. With neither known it is 0 and the check
    // below is skipped.
    const double minimum = meta.minQty > 0 && meta.qtyStep > 0 ? std::max(meta.minQty, meta.qtyStep)
                           : meta.minQty > 0                  ? meta.minQty
                                                              : meta.qtyStep;
    // A reduce-only order is lifted to the minimum so that a small remainder can still be closed.
    // An opening order becomes 0 instead, which applyFuturesMeta may promote and submitOrder
    // otherwise refuses.
    if (minimum > 0 && q < minimum)
        q = reduceOnly ? (meta.qtyStep > 0 ? ceilToStep(minimum, meta.qtyStep) : minimum) : 0;
    out.quantity = q;
    // Prices are rounded down for buys and sells alike: with tick 0.5, 100.74 becomes 100.5. An
    // absent price stays absent, and a price under one tick becomes 0, which buildOrderBody
    // refuses where it needs a price.
    auto onTick = [&meta](std::optional<double> p) -> std::optional<double> {
        if (!p || !(*p > 0))
            return p;
        return meta.tickSize > 0 ? floorToStep(*p, meta.tickSize) : floorToStep(*p, 0.0001);
    };
    out.price = onTick(price);
    out.triggerPrice = onTick(trigger);
    return out;
}

namespace {

// Returns a copy of the object under the first key that is present and not null. A value there
// that is not an object ends the search with an empty object, so later spellings are not tried.
JsonObject mapAt(const JsonObject& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = o.if_contains(k); v && !v->is_null())
            return v->is_object() ? v->get_object() : JsonObject();
    return {};
}

// The first present candidate, read as a number; a present one that does not read ends the search.
double firstPresentNumber(std::initializer_list<std::pair<const JsonObject*, std::string_view>> candidates)
{
    // The order of the list is the order of preference. A field that is present but holds 0 or
    // unreadable text wins with 0 and hides the later ones; only absent and null fields are passed
    // over.
    for (const auto& [o, k] : candidates)
        if (const auto* v = o->if_contains(k); v && !v->is_null()) {
            // Infinity and NaN are turned into 0, which the callers treat as "not known".
            const double d = JsonRead::asNumOpt(*v).value_or(0);
            return std::isfinite(d) ? d : 0;
        }
    return 0;
}

// The instrument data of a catalogue row, as parseSymbolExtra reads it. A row without "extra", or
// one that does not parse to an object, gives an empty object, so the lookups built on it simply
// find nothing.
JsonObject rowExtra(const JsonObject& row)
{
    const auto* e = row.if_contains("extra");
    if (!e)
        return {};
    const Json parsed = ConfigService::parseSymbolExtra(*e);
    return parsed.is_object() ? parsed.get_object() : JsonObject();
}

// Derives a tick size from a count of decimals: price_place 2 gives 0.01 and 0 gives 1. Null,
// unreadable or out-of-range input gives 0, meaning unknown.
double tickFromPlaces(const JsonObject& row)
{
    const auto* v = row.if_contains("price_place");
    if (!v || v->is_null())
        return 0;
    // The default of -1 passed for numbers makes an unreadable one fail the range test below,
    // instead of passing for zero decimals.
    std::optional<qint64> n;
    if (v->is_number())
        n = qint64(JsonRead::asNum(*v, -1));
    else if (v->is_string()) {
        bool ok = false;
        const qint64 p = fromJsonString(v->get_string()).trimmed().toLongLong(&ok);
        if (ok)
            n = p;
    }
    return n && *n >= 0 && *n <= 12 ? 1.0 / std::pow(10.0, double(*n)) : 0;
}

} // namespace

// Reads a contract's steps and limits from the many spellings a row can carry. The filter objects
// are local copies, and the candidate lists hold pointers to them, so they must outlive the calls
// below. minOrderValue is not filled here; the spot reader does that.
BybitSymbolMeta symbolMetaFromRow(const JsonObject& row)
{
    const JsonObject e = rowExtra(row);
    const JsonObject l = mapAt(e, {"lotSizeFilter"});
    const JsonObject p = mapAt(e, {"priceFilter"});
    const JsonObject l2 = mapAt(e, {"lot_size_filter", "lotFilter"});
    const JsonObject p2 = mapAt(e, {"price_filter"});
    const JsonObject ls = mapAt(e, {"LOT_SIZE"});
    const JsonObject mls = mapAt(e, {"MARKET_LOT_SIZE"});
    const JsonObject pf = mapAt(e, {"PRICE_FILTER"});
    BybitSymbolMeta m;
    // The lot filter is asked first and the looser spellings after it, with top-level fields in
    // between and at the end. Moving an entry changes which value wins for rows that carry more
    // than one.
    m.qtyStep = firstPresentNumber({{&l, "qtyStep"}, {&l, "basePrecision"}, {&l, "qtyPrecision"}, {&l2, "qtyStep"},
                                    {&l2, "basePrecision"}, {&l2, "qtyPrecision"}, {&l, "step"}, {&e, "basePrecision"},
                                    {&e, "qtyPrecision"}, {&ls, "stepSize"}, {&mls, "stepSize"}, {&e, "qtyStep"},
                                    {&e, "lotStepSize"}});
    m.minQty = firstPresentNumber({{&l, "minOrderQty"}, {&l, "minQty"}, {&l2, "minOrderQty"}, {&l2, "minQty"},
                                   {&e, "minOrderQty"}, {&e, "minQty"}});
    m.contractValue = firstPresentNumber({{&e, "contractSize"}, {&e, "contract_size"}, {&e, "ctVal"},
                                          {&e, "sizeMultiplier"}, {&e, "contractValue"}});
    m.tickSize = firstPresentNumber({{&p, "tickSize"}, {&p2, "tickSize"}, {&pf, "tickSize"}, {&p, "priceStep"},
                                     {&p2, "priceStep"}, {&e, "tickSize"}, {&e, "tickSz"}});
    // The decimals count is the last resort: it can only express powers of ten, so a tick such as
    // 0.5 has to come from one of the filter fields above.
    if (!(m.tickSize > 0))
        m.tickSize = tickFromPlaces(row);
    return m;
}

// The spot counterpart, which also reads the minimum order value that submitOrder checks. The
// spellings of a filter share one mapAt call here, so the first one present is the only one read.
// The contract value is left at its default.
BybitSymbolMeta spotSymbolMetaFromRow(const JsonObject& row)
{
    const JsonObject e = rowExtra(row);
    const JsonObject l = mapAt(e, {"lotSizeFilter", "lot_size_filter", "lotFilter"});
    const JsonObject p = mapAt(e, {"priceFilter", "price_filter"});
    const JsonObject ls = mapAt(e, {"LOT_SIZE"});
    const JsonObject pf = mapAt(e, {"PRICE_FILTER"});
    BybitSymbolMeta m;
    m.qtyStep = firstPresentNumber({{&l, "qtyStep"}, {&l, "basePrecision"}, {&e, "basePrecision"}, {&l, "step"},
                                    {&e, "qtyStep"}, {&e, "lotStepSize"}, {&ls, "stepSize"}});
    m.minQty = firstPresentNumber({{&l, "minOrderQty"}, {&l, "minQty"}, {&e, "minTradeNum"}});
    // The last candidate is read from the row itself and not from its extra data, so a row without
    // any filter can still supply a minimum value.
    m.minOrderValue = firstPresentNumber({{&l, "minOrderAmt"}, {&l, "min_order_amt"}, {&l, "minNotional"},
                                          {&l, "min_notional"}, {&l, "minOrderValue"}, {&l, "min_order_value"},
                                          {&e, "minOrderAmt"}, {&e, "min_order_amt"}, {&e, "minNotional"},
                                          {&e, "min_notional"}, {&e, "minOrderValue"}, {&e, "min_order_value"},
                                          {&row, "min_trade"}});
    m.tickSize = firstPresentNumber({{&p, "tickSize"}, {&pf, "tickSize"}, {&p, "priceStep"}, {&e, "tickSize"},
                                     {&e, "tickSz"}});
    if (!(m.tickSize > 0))
        m.tickSize = tickFromPlaces(row);
    return m;
}

// Rounds a spot quantity down to its step and the prices down to their tick. The minimum quantity
// is not applied here; submitOrder checks the order's value instead.
Quantised quantiseSpot(const BybitSymbolMeta& meta, double quantity, std::optional<double> price,
                       std::optional<double> trigger)
{
    Quantised out;
    out.quantity = quantity;
    // A quantity smaller than one step keeps its original value: with step 0.01, 0.017 becomes
    // 0.01 but 0.004 stays 0.004. A positive input therefore stays positive, and the later zero
    // check catches only input that was not positive.
    if (quantity > 0 && meta.qtyStep > 0)
        if (const double q = floorToStep(quantity, meta.qtyStep); q > 0)
            out.quantity = q;
    auto onTick = [&meta](std::optional<double> p) -> std::optional<double> {
        if (!p || !(*p > 0))
            return p;
        return meta.tickSize > 0 ? floorToStep(*p, meta.tickSize) : floorToStep(*p, 0.0001);
    };
    out.price = onTick(price);
    out.triggerPrice = onTick(trigger);
    return out;
}

// Reads from a refusal text which way the exchange wants the price to move to the trigger: 1 for
// rising, 2 for falling, none when the text says neither. The retries for refused stop orders
// depend on this wording.
std::optional<int> expectedTriggerDirection(const QString& message)
{
    const QString m = message.toLower();
    if (m.contains(QLatin1String("expect rising")))
        return 1;
    if (m.contains(QLatin1String("expect falling")))
        return 2;
    return std::nullopt;
}

} // namespace bybit

using namespace bybit;

namespace {

using exchange_kit::cancelVerdict;

// Goes by the order type alone. kindFieldsOf and lookupOrderOf are wider and also count an order
// that merely carries a trigger price.
bool isStop(const OrderRequest& r)
{
    return r.type == OrderTypeKind::marketStopLoss || r.type == OrderTypeKind::limitStopLoss;
}

// 1 or 2 from extra bybitTriggerDirection (a number or a decimal text); none otherwise.
std::optional<int> directionOverride(const OrderRequest& r)
{
    const auto* d = r.extra.if_contains("bybitTriggerDirection");
    if (!d)
        return std::nullopt;
    std::optional<qint64> v;
    if (d->is_number())
        v = qint64(JsonRead::asNum(*d, 0));
    else if (d->is_string()) {
        bool ok = false;
        const qint64 n = fromJsonString(d->get_string()).trimmed().toLongLong(&ok);
        if (ok)
            v = n;
    }
    // Comparing an empty optional with a number is false, so a missing or unreadable value falls
    // through to none, as does a number other than 1 or 2.
    if (v == 1 || v == 2)
        return int(*v);
    return std::nullopt;
}

// The price a trigger fires on: the mark price when the request chose "mark", else the last price.
QString bybitTriggerBy(const OrderRequest& r)
{
    const auto* v = r.extra.if_contains("triggerPriceType");
    const QString t = v && !v->is_null() ? JsonRead::asStr(*v).toLower() : QString();
    return t == QLatin1String("mark") ? QStringLiteral("MarkPrice") : QStringLiteral("LastPrice");
}

// "tpslOrder" when chosen so, else "StopOrder".
QString spotStopOrderFilter(const OrderRequest& r)
{
    const auto* f = r.extra.if_contains("bybitSpotOrderFilter");
    const QString t = f && f->is_string() ? fromJsonString(f->get_string()).trimmed().toLower() : QString();
    return t == QLatin1String("tpslorder") ? QStringLiteral("tpslOrder") : QStringLiteral("StopOrder");  // "stoporder" and the rest
}

// The numeric code of a reply, from "retCode" or, when that is absent or null, from "code", as a
// number or as decimal text. None means that no code could be read, which is different from code
// 0.
std::optional<qint64> replyCode(const std::optional<Json>& reply)
{
    if (!reply || !reply->is_object())
        return std::nullopt;
    const JsonObject& o = reply->get_object();
    const auto* v = o.if_contains("retCode");
    if (!v || v->is_null())
        v = o.if_contains("code");
    if (!v)
        return std::nullopt;
    if (v->is_number())
        return qint64(JsonRead::asNum(*v, 0));
    if (v->is_string()) {
        bool ok = false;
        const qint64 n = fromJsonString(v->get_string()).trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

// Builds a failed result under this platform's name. It sets no delivery state itself: a caller
// that knows the order was not sent, or does not know its fate, must add that with withDelivery.
OrderResult failure(const QString& message, const QString& requestId, std::optional<Json> raw = std::nullopt)
{
    return OrderResult::fail(message, QStringLiteral("ByBit"), requestId, std::move(raw));
}

// A trade socket request: {"reqId", "header": {timestamp, recv window}, "op", "args"}.
Json tradeSocketMessage(const char* op, const QString& requestId, JsonArray args)
{
    JsonObject header;
    // The clock is read while the message is built, so a message that is held back before sending
    // ages against the receive window given next to it.
    header["X-BAPI-TIMESTAMP"] = jsonText(QString::number(Clock::instance().epochMs()));
    header["X-BAPI-RECV-WINDOW"] = kRecvWindow;
    JsonObject msg;
    msg["reqId"] = jsonText(requestId);
    msg["header"] = std::move(header);
    msg["op"] = op;
    msg["args"] = std::move(args);
    return Json(std::move(msg));
}

} // namespace

// Makes the id by which a reply is matched to its request. Futures ids join platform, milliseconds
// and a running number; spot ids repeat the last milliseconds, so 1700000000123 gives
// bybits1700000000123123. submitOrder also uses this method for the orderLinkId, so two calls
// within one millisecond must differ.
QString BybitOrderAdapter::buildRequestId() const
{
    const qint64 now = Clock::instance().epochMs();
    if (m_market == OrderMarketType::spot) {
        QString id = QStringLiteral("bybits") + QString::number(now) + QString::number(now % 1000);
        // Replies are matched by id: a second id within one millisecond gets a tail of its own.
        if (m_lastSpotId.startsWith(id))
            id += u'_' + QString::number(++m_sequence);
        else
            m_lastSpotId = id;
        return id;
    }
    return platform() + u'-' + QString::number(now) + u'-' + QString::number(++m_sequence);
}

// An adapter serves one market, fixed here. The market decides the id format, the socket address,
// the error texts and whether REST may stand in for the socket; submitOrder refuses requests of
// the other market.
BybitOrderAdapter::BybitOrderAdapter(OrderMarketType market)
    : m_market(market)
{
}

// Spot has a category of its own. A futures request is inverse when its mode contains COIN in
// either letter case, and linear otherwise, also when it has no mode at all.
QString BybitOrderAdapter::categoryOf(const OrderRequest& request)
{
    if (!request.isFutures())
        return QStringLiteral("spot");
    return request.mode.value_or(QString()).toUpper().contains(QLatin1String("COIN")) ? QStringLiteral("inverse")
                                                                                       : QStringLiteral("linear");
}

// The amount in quote currency for a market buy that was entered that way, or 0 when the quantity
// counts in the base currency. With normalizedFromQuote true and an original quantity of 50, the
// result is 50 and the order is sent as 50 of the quote coin.
double BybitOrderAdapter::spotQuoteAmount(const OrderRequest& request)
{
    if (request.isFutures() || request.type != OrderTypeKind::market || request.side != OrderSide::buy)
        return 0;
    const auto* f = request.extra.if_contains("normalizedFromQuote");
    if (!f || !f->is_bool() || !f->get_bool())
        return 0;
    // The first key that is present and not null decides. If it cannot be read as a positive
    // number the result is 0, and the order falls back to its base quantity.
    for (const char* key : {"normalizedOriginalQuantity", "inputQuantity"})
        if (const auto* v = request.extra.if_contains(key); v && !v->is_null()) {
            const double d = JsonRead::asNumOpt(*v).value_or(0);
            return std::isfinite(d) && d > 0 ? d : 0;
        }
    return 0;
}

// Builds the order object shared by the socket and REST paths, with one half for spot and one for
// futures. It throws std::invalid_argument when a limit order has no positive price or a stop
// order no positive trigger, so submitOrder builds it once as a check before anything leaves.
// Quantity and prices are expected to be on the grid already.
JsonObject BybitOrderAdapter::buildOrderBody(const OrderRequest& request)
{
    const bool limit = request.type == OrderTypeKind::limit || request.type == OrderTypeKind::limitStopLoss;
    const bool spot = !request.isFutures();
    // Missing, unreadable and infinite values all read as 0, and 0 means that no take-profit or
    // stop-loss is set.
    auto number = [](const char* key, const OrderRequest& r) {
        const auto* v = r.extra.if_contains(key);
        const double d = v && !v->is_null() ? JsonRead::asNumOpt(*v).value_or(0) : 0;
        return std::isfinite(d) ? d : 0;
    };
    const double tp = number("tp_trigger_price", request);
    const double sl = number("sl_trigger_price", request);
    const QString clientId = request.clientOrderId.value_or(QString()).trimmed();
    const QString tif = request.timeInForce.value_or(QString()).trimmed();
    JsonObject body;
    if (spot) {
        const double quote = spotQuoteAmount(request);
        body["category"] = "spot";
        body["symbol"] = jsonText(request.symbol);
        body["side"] = request.side == OrderSide::buy ? "Buy" : "Sell";
        body["orderType"] = limit ? "Limit" : "Market";
        body["qty"] = jsonText(plainDecimal(quote > 0 ? quote : request.quantity));
        if (limit) {
            if (!(request.price.value_or(0) > 0))
                throw std::invalid_argument(lookUpText(QStringLiteral("bybit_spot_limit_missing_price")).toStdString());
            body["price"] = jsonText(plainDecimal(*request.price));
        } else {
            // This names the unit of the quantity written above and must be chosen by the same
            // condition; a mismatch would read an amount of 50 quote coins as 50 base coins.
            body["marketUnit"] = quote > 0 ? "quoteCoin" : "baseCoin";
        }
        // Only an order that is not itself a stop carries an attached take-profit and stop-loss;
        // for a spot stop order those extras are left out and the trigger fields are written
        // instead.
        if (!isStop(request)) {
            // The take-profit and stop-loss an ordinary order carries.
            auto orderType = [&request](const char* key) {
                const auto* v = request.extra.if_contains(key);
                const QString t = v && !v->is_null() ? JsonRead::asStr(*v) : QString();
                return t.isEmpty() ? QStringLiteral("Market") : t;
            };
            if (tp > 0) {
                body["takeProfit"] = jsonText(plainDecimal(tp));
                body["tpOrderType"] = jsonText(orderType("tp_order_type"));
            }
            if (sl > 0) {
                body["stopLoss"] = jsonText(plainDecimal(sl));
                body["slOrderType"] = jsonText(orderType("sl_order_type"));
            }
        } else {
            if (!(request.triggerPrice.value_or(0) > 0))
                throw std::invalid_argument(lookUpText(QStringLiteral("bybit_spot_tpsl_missing_trigger_price")).toStdString());
            body["orderFilter"] = jsonText(spotStopOrderFilter(request));
            body["triggerPrice"] = jsonText(plainDecimal(*request.triggerPrice));
            // No direction is sent unless the extras name one. retrySpotStopOrder sets that extra
            // when the exchange refuses the first form.
            if (const auto direction = directionOverride(request))
                body["triggerDirection"] = *direction;
        }
        // For spot the time in force goes only with limit orders, while the futures half below
        // passes it on for market orders as well.
        if (limit && !tif.isEmpty())
            body["timeInForce"] = jsonText(tif);
        if (!clientId.isEmpty())
            body["orderLinkId"] = jsonText(clientId);
        return body;
    }
    body["category"] = jsonText(categoryOf(request));
    body["symbol"] = jsonText(request.symbol);
    body["side"] = request.side == OrderSide::buy ? "Buy" : "Sell";
    body["orderType"] = limit ? "Limit" : "Market";
    body["qty"] = jsonText(plainDecimal(request.quantity));
    if (limit) {
        if (!(request.price.value_or(0) > 0))
            throw std::invalid_argument(lookUpText(QStringLiteral("bybit_limit_missing_price")).toStdString());
        body["price"] = jsonText(plainDecimal(*request.price));
    }
    // One trigger price source serves the order's own trigger and the attached take-profit and
    // stop-loss, so they react to the same price.
    const QString triggerBy = bybitTriggerBy(request);
    if (isStop(request)) {
        if (!(request.triggerPrice.value_or(0) > 0))
            throw std::invalid_argument(lookUpText(QStringLiteral("bybit_tpsl_missing_trigger_price")).toStdString());
        body["triggerPrice"] = jsonText(plainDecimal(*request.triggerPrice));
        // An explicit direction wins. Otherwise the trigger is compared with the reference price:
        // trigger 105 against 100 gives 1, 95 against 100 gives 2, and equal prices give 1.
        // Without a reference the side decides, 1 for a buy and 2 for a sell.
        int direction = directionOverride(request).value_or(0);
        if (direction != 1 && direction != 2) {
            // Rising to the trigger from below, falling to it from above.
            const double ref = request.referencePrice.value_or(0);
            direction = ref > 0 ? (*request.triggerPrice >= ref ? 1 : 2) : (request.side == OrderSide::buy ? 1 : 2);
        }
        body["triggerDirection"] = direction;
        body["triggerBy"] = jsonText(triggerBy);
    }
    // The take-profit and stop-loss the order carries, set on the position when it fills.
    if (tp > 0 || sl > 0)
        body["tpslMode"] = "Full";
    if (tp > 0) {
        body["takeProfit"] = jsonText(plainDecimal(tp));
        body["tpTriggerBy"] = jsonText(triggerBy);
    }
    if (sl > 0) {
        body["stopLoss"] = jsonText(plainDecimal(sl));
        body["slTriggerBy"] = jsonText(triggerBy);
    }
    if (!tif.isEmpty())
        body["timeInForce"] = jsonText(tif);
    // The flag is optional: an explicit false is sent as false, and an unset one is left out of
    // the body.
    if (request.reduceOnly)
        body["reduceOnly"] = *request.reduceOnly;
    // Names the position side for an account in hedge mode: LONG is 1, SHORT is 2 and other text
    // is 0, the index of one-way mode. Without the extra, or with a blank one, the field is not
    // sent.
    if (const auto* ps = request.extra.if_contains("positionSide"); ps && !ps->is_null()) {
        const QString side = JsonRead::asStr(*ps).trimmed().toUpper();
        if (!side.isEmpty())
            body["positionIdx"] = side == QLatin1String("LONG") ? 1 : side == QLatin1String("SHORT") ? 2 : 0;
    }
    if (!clientId.isEmpty())
        body["orderLinkId"] = jsonText(clientId);
    return body;
}

// The account is not needed, because the socket was logged in before the order is written to it.
// Exceptions from buildOrderBody pass through to the caller.
Json BybitOrderAdapter::buildOrderPayload(const OrderAccount&, const OrderRequest& request, const QString& requestId)
{
    JsonArray args;
    args.push_back(buildOrderBody(request));
    return tradeSocketMessage("order.create", requestId, std::move(args));
}

// Gives the id that ties an incoming message to a waiting request, or none if the message answers
// no order. "reqId" is preferred and "id" is used when that is absent or null.
std::optional<QString> BybitOrderAdapter::extractResponseId(const Json& message) const
{
    if (!message.is_object())
        return std::nullopt;
    const Json* id = JsonRead::find(message, "reqId");
    if (!id || id->is_null())
        id = JsonRead::find(message, "id");
    if (!id || id->is_null())
        return std::nullopt;
    const QString op = JsonRead::str(message, "op");
    // Login replies carry a reqId too, but BybitService::sendAuthAndWait waits for those; here
    // they and the heartbeat are kept out of the order replies.
    if (op == QLatin1String("auth") || op == QLatin1String("ping") || op == QLatin1String("pong"))
        return std::nullopt;
    return JsonRead::asStr(*id);
}

// Code 0 means that the exchange accepted the request, not that an order has been filled or a
// cancel has finished. The strict cancel path below therefore checks further.
bool BybitOrderAdapter::isSuccess(const Json& reply) const
{
    return reply.is_object() && retCode(reply.get_object()) == 0;
}

// Picks the text shown to the user. Futures use the exchange's message as it is, since submitOrder
// searches it for the expected trigger direction; spot wraps code and message in one sentence,
// which still contains the words the retry check looks for.
QString BybitOrderAdapter::extractMessage(const std::optional<Json>& reply) const
{
    if (!reply || !reply->is_object())
        return OrderWsAdapterBase::extractMessage(reply);
    const JsonObject& o = reply->get_object();
    QString message;
    // The first field that is present ends the search even if it is blank after trimming, and a
    // blank message then leads to the fallback texts below.
    for (const char* k : {"retMsg", "msg", "message"})
        if (const auto* v = o.if_contains(k); v && !v->is_null()) {
            message = JsonRead::asStr(*v).trimmed();
            break;
        }
    if (m_market == OrderMarketType::futures)
        return message.isEmpty() ? OrderWsAdapterBase::extractMessage(reply) : message;
    const auto* c = o.if_contains("retCode");
    const QString code = c && !c->is_null() ? JsonRead::asStr(*c).trimmed() : QString();
    if (code.isEmpty() && message.isEmpty())
        return lookUpText(QStringLiteral("bybit_spot_order_failed"));
    // Each part brings its own space only when it is not empty, so a reply with just a code or
    // just a message leaves no gap from the missing part; the final trim removes what remains at
    // the ends.
    return lookUpTextWithParams(QStringLiteral("platform_error_with_code_message"),
                                {{QStringLiteral("platform"), QStringLiteral("Bybit")},
                                 {QStringLiteral("code"), code.isEmpty() ? code : code + u' '},
                                 {QStringLiteral("message"), message.isEmpty() ? message : u' ' + message}})
        .trimmed();
}

// The state that several callers share while one login for a socket key is under way. The result
// must be written before the completer is completed, because the waiters read it as soon as they
// resume.
struct BybitOrderAdapter::PendingAuth
{
    std::shared_ptr<AsyncCompleter> done = std::make_shared<AsyncCompleter>();
    bool result = false;
};

// Runs when a socket has connected. The weak pointer is tested before self is touched, since the
// socket can outlive the adapter and call this later.
QCoro::Task<void> BybitOrderAdapter::loginAfterConnect(std::weak_ptr<bool> alive, BybitOrderAdapter* self,
                                                       OrderAccount account, QString key)
{
    // A new connection is never logged in: log in at once, before the next order needs it.
    if (alive.expired())
        co_return;
    // Dropping the login mark first makes authenticateTradeSocket log in afresh or join a login
    // already in progress.
    self->m_authed.erase(key);
    if (self->m_market == OrderMarketType::futures)
        qDebug().noquote() << "[BybitFuturesAdapter] trade WS 已连接: " + key;
    (void)co_await self->authenticateTradeSocket(std::move(account), std::move(key));
}

// Gives true only if the socket is both connected and logged in. The connect hook may already have
// started the login; the call at the end then finds it done or joins it, so the same connection is
// not logged in twice side by side.
QCoro::Task<bool> BybitOrderAdapter::ensureTradeSocket(OrderAccount account, QString key, QString url)
{
    WebSocketService& sockets = WebSocketService::to();
    WsConnectOptions options;
    options.onConnected = [alive = std::weak_ptr<bool>(m_alive), self = this, account, key] {
        return loginAfterConnect(alive, self, account, key);
    };
    co_await sockets.connect(key, url, std::move(options));
    // A failed connection must not leave an old login mark behind, or a later socket could be
    // taken for one that is logged in.
    if (!sockets.isConnected(key)) {
        m_authed.erase(key);
        co_return false;
    }
    co_return co_await authenticateTradeSocket(std::move(account), std::move(key));
}

// Logs a socket in, with three ways through: already logged in on this very connection, wait for a
// login that another caller started, or send one. The key is registered in m_pendingAuth before
// the first suspension of the sending path, so callers that arrive meanwhile find it.
QCoro::Task<bool> BybitOrderAdapter::authenticateTradeSocket(OrderAccount account, QString key)
{
    WebSocketService& sockets = WebSocketService::to();
    // A login holds for the connection it was made on; a reconnected socket logs in again.
    const std::optional<quint64> identity = sockets.connectionIdentity(key);
    if (identity && m_authed.count(key) && m_authed[key] == *identity)
        co_return true;
    // The shared state is copied out of the map before the wait, because the caller that runs the
    // login erases the map entry before it wakes the waiters.
    if (const auto it = m_pendingAuth.find(key); it != m_pendingAuth.end()) {
        const std::shared_ptr<PendingAuth> pending = it->second;
        co_await pending->done->wait();
        co_return pending->result;
    }
    auto pending = std::make_shared<PendingAuth>();
    m_pendingAuth[key] = pending;
    bool ok = false;
    const QString tag = m_market == OrderMarketType::futures ? QStringLiteral("[BybitFuturesAdapter] WS 鉴权")
                                                             : QStringLiteral("[Bybit][Spot][WS][auth]");
    const QString apiKey = account.apiKey;
    const QString apiSecret = account.apiSecret.trimmed();
    // Replaces the API key and the secret with *** in text that goes to the log. Blank values are
    // skipped, since replacing an empty string would put the mask between all the characters.
    auto scrubbed = [&](QString text) {
        for (const QString& secret : {apiKey.trimmed(), apiSecret})
            if (!secret.isEmpty())
                text.replace(secret, QStringLiteral("***"));
        return text;
    };
    // Without a message stream nothing is sent and ok stays false, but the code after this block
    // still runs, so the mark is cleared and waiters are woken with a failure.
    if (sockets.stream(key)) {
        const QString requestId = QStringLiteral("auth_") + QString::number(Clock::instance().epochMs());
        // The signature covers this expiry, so the same text must go into the message and into
        // signWsAuth.
        const QString expiry = QString::number(Clock::instance().epochMs() + kWsAuthExpiryMs);
        JsonObject message;
        message["reqId"] = jsonText(requestId);
        message["op"] = "auth";
        message["args"] = JsonArray{jsonText(apiKey), jsonText(expiry), jsonText(signWsAuth(expiry, apiSecret))};
        // Taken before the wait, because members of the adapter may not be read afterwards until
        // this pointer shows that it still exists.
        const std::weak_ptr<bool> alive = m_alive;
        std::optional<JsonObject> reply;
        QString failure = QStringLiteral("no auth reply within 3 s");
        try {
            reply = co_await BybitService::sendAuthAndWait(QCoreApplication::instance(), key, Json(std::move(message)),
                                                           requestId);
        } catch (const std::exception& e) {
            failure = scrubbed(QString::fromUtf8(e.what()));
        }
        // The adapter may be gone by now (the program is closing): nothing of it is touched.
        if (alive.expired())
            co_return false;
        if (!reply) {
            qDebug().noquote() << tag + (m_market == OrderMarketType::futures ? QStringLiteral("异常: ") : QStringLiteral("[error] "))
                                      + failure;
        } else {
            ok = isWsAuthSuccess(&*reply);
            if (!ok)
                qDebug().noquote() << tag + (m_market == OrderMarketType::futures ? QStringLiteral("失败回包: ") : QStringLiteral("[fail] "))
                                          + scrubbed(QString::fromUtf8(writeJsonBytes(Json(*reply))));
        }
    }
    // The login is recorded with the identity of the connection, not as a plain yes, so that after
    // a reconnect the comparison at the top fails and the socket is logged in again.
    const std::optional<quint64> now = sockets.connectionIdentity(key);
    if (ok && now)
        m_authed[key] = *now;
    else
        m_authed.erase(key);
    // The entry goes first, then the result is set, then the waiters are woken. A waiter may run
    // at once and call this method again; it must find the login mark and no finished entry left
    // in the map.
    m_pendingAuth.erase(key);
    pending->result = ok;
    pending->done->complete();
    co_return ok;
}

// Chooses which requests share a socket. If spot and futures resolve to the same address, the key
// leaves the market out and both use one connection per owner; with different addresses each
// market gets its own key. The owner is the API key, or the account key when that is blank.
QString BybitOrderAdapter::tradeSocketKey(const OrderAccount& account, OrderMarketType marketType) const
{
    const QString apiKey = account.apiKey.trimmed();
    const QString owner = apiKey.isEmpty() ? account.accountKey.trimmed() : apiKey;
    const auto address = [this](OrderMarketType m) { return resolveWsUrl(m).trimmed(); };
    if (address(OrderMarketType::spot) != address(OrderMarketType::futures))
        return connectionKey(platform(), marketType, owner);
    return QStringLiteral("order_ws_") + platform() + u'_' + owner;
}

QString BybitOrderAdapter::buildConnectionKey(const OrderAccount& account, const OrderRequest&) const
{
    return tradeSocketKey(account, m_market);
}

// Opens and logs in the socket ahead of the first order. A request for the other market gives
// none, and errors are only logged, since the first order tries again through ensureTradeSocket.
QCoro::Task<std::optional<QString>> BybitOrderAdapter::warmupConnection(OrderAccount account, OrderMarketType marketType)
{
    if (marketType != m_market)
        co_return std::nullopt;
    const QString key = tradeSocketKey(account, marketType);
    const QString url = resolveWsUrl(marketType);
    // The key is returned whether or not the socket opened and logged in.
    if (!url.trimmed().isEmpty()) {
        try {
            co_await ensureTradeSocket(account, key, url);
        } catch (const std::exception& e) {
            qDebug().noquote() << (m_market == OrderMarketType::futures ? QStringLiteral("[BybitFuturesAdapter] 预连接失败: ")
                                                                        : QStringLiteral("[Bybit][Spot][WS][warmup][error] "))
                    + QString::fromUtf8(e.what());
        }
    }
    co_return key;
}

namespace {

// "USDT", "USDC", "COIN" or the cleaned mode text.
QString modeLookupKey(QString mode)
{
    mode = mode.trimmed().toUpper();
    mode.remove(QRegularExpression(QStringLiteral("[^A-Z0-9]")));
    if (mode.contains(QLatin1String("USDT")))
        return QStringLiteral("USDT");
    if (mode.contains(QLatin1String("USDC")))
        return QStringLiteral("USDC");
    if (mode.contains(QLatin1String("COIN")) || mode.contains(QLatin1String("INVERSE")))
        return QStringLiteral("COIN");
    return mode;
}

// Accepts equality or containment in either direction. An empty wanted key matches any row, and an
// empty row key matches too, since every string contains the empty one; a row without a mode
// therefore counts as a match.
bool modeMatches(const QString& rowKey, const QString& wantedKey)
{
    return wantedKey.isEmpty() || rowKey == wantedKey || rowKey.contains(wantedKey) || wantedKey.contains(rowKey);
}

// Infers the catalogue mode from the category and, for the rest, from the symbol's ending: BTCUSDC
// gives USDC, and BTCUSDT or a symbol with another ending gives USDT.
QString lookupModeOf(const QString& category, const QString& symbol)
{
    if (category == QLatin1String("inverse"))
        return QStringLiteral("COIN");
    if (category == QLatin1String("option"))
        return QStringLiteral("OPTION");
    return symbol.toUpper().endsWith(QLatin1String("USDC")) ? QStringLiteral("USDC") : QStringLiteral("USDT");
}

QString metaText(const QString& symbol, const QString& mode, const BybitSymbolMeta& m)
{
    return " symbol=" + symbol + " mode=" + mode + " qtyStep=" + QString::number(m.qtyStep)
        + " minQty=" + QString::number(m.minQty) + " tickSize=" + QString::number(m.tickSize)
        + " contractValue=" + QString::number(m.contractValue);
}

} // namespace

// Searches the symbols table for one instrument. The SQL narrows by platform and type, and the
// symbol is matched in code because its spelling varies. The first row of the right mode wins,
// else the first row of another mode; none is returned if there is no database, the query fails or
// no symbol matches.
QCoro::Task<std::optional<JsonObject>> BybitOrderAdapter::findSymbolRowInTable(bool futures, QString mode, QString symbol)
{
    const QStringList wanted = ConfigService::buildSymbolLookupCandidates(symbol);
    auto* database = tryFind<DatabaseService>();
    if (wanted.isEmpty() || !database)
        co_return std::nullopt;
    // The order by id fixes which row comes first when several match, so repeated lookups choose
    // the same one.
    const QString sql = QStringLiteral("SELECT * FROM symbols WHERE platform IN (?, ?, ?) AND type = ? ORDER BY id");
    const QVariantList binds{QStringLiteral("ByBit"), QStringLiteral("Bybit"), QStringLiteral("BYBIT"),
                             futures ? QStringLiteral("Futures") : QStringLiteral("Spot")};
    DbResult r;
    try {
        r = co_await database->execute(sql, binds);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Bybit][Futures][meta][db-error] symbol=" + symbol + " error=" + QString::fromUtf8(e.what());
        co_return std::nullopt;
    }
    const QString wantedKey = modeLookupKey(mode);
    std::optional<JsonObject> otherMode;
    for (const DbRow& dbRow : r.rows) {
        bool counts = false;
        // Both sides are expanded to their possible spellings and one common spelling is enough,
        // so differently written names of the same instrument still meet.
        for (const QString& c : ConfigService::buildSymbolLookupCandidates(dbRow.value(QStringLiteral("symbol")).toString()))
            counts = counts || wanted.contains(c);
        if (!counts)
            continue;
        const Json row = ConfigService::symbolRowFromDb(dbRow);
        if (modeMatches(modeLookupKey(JsonRead::str(row, "mode")), wantedKey))
            co_return row.get_object();
        if (!otherMode)
            otherMode = row.get_object();
    }
    co_return otherMode;
}

// Looks for metadata from the nearest source outwards: data sent with the order, the cache, the
// in-memory catalogue and the table. For futures only an entry that passes usableForQuantity is
// cached; a weaker one is returned uncached, so submitOrder can ask the backend and a later call
// searches again.
QCoro::Task<BybitSymbolMeta> BybitOrderAdapter::resolveMeta(OrderRequest request)
{
    const QString category = categoryOf(request);
    const QString symbol = request.symbol.trimmed().toUpper();
    const bool spot = !request.isFutures();
    if (!spot) {
        // Data that comes with a futures order takes precedence over the cache and is not stored,
        // so it affects that order alone. Spot orders do not take this path.
        const BybitSymbolMeta given = symbolMetaFromExtra(request.extra);
        if (given.usableForQuantity(category))
            co_return given;
    }
    // The category is part of the key, since the same symbol text can have different steps in
    // different markets. fetchMetaFromExchangeInfo writes to the same map and must build its key
    // the same way.
    const QString key = category + u'|' + symbol;
    if (const auto it = m_metaCache.find(key); it != m_metaCache.end())
        co_return it->second;
    auto* config = tryFind<ConfigService>();
    if (spot) {
        if (!config || symbol.isEmpty())
            co_return BybitSymbolMeta();
        const Json row = config->findSymbolCatalogItem(false, QStringLiteral("ByBit"), request.symbol);
        if (!row.is_object())
            co_return BybitSymbolMeta();
        const BybitSymbolMeta meta = spotSymbolMetaFromRow(row.get_object());
        // A spot row is cached however little it contains, and there is no further source for
        // spot; missing values stay 0 and switch off the rounding or check that needs them.
        m_metaCache[key] = meta;
        co_return meta;
    }
    if (symbol.isEmpty())
        co_return symbolMetaFromExtra(request.extra);
    const QString mode = lookupModeOf(category, symbol);
    std::optional<BybitSymbolMeta> fromCatalogue;
    if (config) {
        for (const QString& candidate : ConfigService::buildSymbolLookupCandidates(symbol)) {
            const Json row = config->findSymbolCatalogItem(true, QStringLiteral("ByBit"), candidate, mode);
            if (!row.is_object())
                continue;
            fromCatalogue = symbolMetaFromRow(row.get_object());
            if (fromCatalogue->usableForQuantity(category)) {
                m_metaCache[key] = *fromCatalogue;
                co_return *fromCatalogue;
            }
            // The first spelling that finds a row ends the search, even if the row is not usable;
            // it is kept in fromCatalogue as a candidate for the weak result.
            break;
        }
    }
    // The in-memory catalogue holds the active exchange's rows only; the table keeps every exchange's.
    const std::optional<JsonObject> tableRow = co_await findSymbolRowInTable(true, mode, symbol);
    std::optional<BybitSymbolMeta> fromTable;
    if (tableRow) {
        fromTable = symbolMetaFromRow(*tableRow);
        if (fromTable->usableForQuantity(category)) {
            // The table query suspends this coroutine, so another call may have stored an entry in
            // the meantime. try_emplace leaves that entry in place.
            m_metaCache.try_emplace(key, *fromTable);
            qDebug().noquote() << "[Bybit][Futures][meta][db-hit]" + metaText(symbol, mode, *fromTable);
            co_return *fromTable;
        }
    }
    // A weak row from the table is preferred to a weak one from memory. It still carries whatever
    // fields it has, although the quantity step or contract data did not pass the test.
    if (const std::optional<BybitSymbolMeta> weak = fromTable ? fromTable : fromCatalogue) {
        qDebug().noquote() << "[Bybit][Futures][meta][weak-hit]" + metaText(symbol, mode, *weak);
        co_return *weak;
    }
    qDebug().noquote() << "[Bybit][Futures][meta][miss] symbol=" + symbol + " mode=" + mode + " category=" + category;
    co_return symbolMetaFromExtra(request.extra);
}

// Asks the service backend for the exchange's instrument list when the local sources are not
// enough. A usable row is cached and returned; a missing list, no usable row or an exception gives
// none, which submitOrder turns into empty metadata.
QCoro::Task<std::optional<BybitSymbolMeta>> BybitOrderAdapter::fetchMetaFromExchangeInfo(QString category, QString symbol)
{
    symbol = symbol.trimmed().toUpper();
    try {
        HttpRequestOptions options;
        options.query = {{QStringLiteral("platform"), QStringLiteral("ByBit")}};
        const HttpServiceResponse r =
            co_await HttpService::to().get(HttpService::backendBaseUrl() + QStringLiteral("/exchangeInfo"), options);
        const JsonObject body = r.data && r.data->is_object() ? r.data->get_object() : JsonObject();
        const auto* d = body.if_contains("data");
        const JsonObject data = d && d->is_object() ? d->get_object() : JsonObject();
        const auto* list = data.if_contains(category == QLatin1String("spot") ? "spot" : "futures");
        if (!list || !list->is_array()) {
            qDebug().noquote() << "[Bybit][Futures][meta][exchange-info-miss] symbol=" + symbol + " category=" + category
                                      + " reason=no-list";
            co_return std::nullopt;
        }
        const QStringList wanted = ConfigService::buildSymbolLookupCandidates(symbol);
        const QString wantedKey = modeLookupKey(lookupModeOf(category, symbol));
        std::optional<JsonObject> fallback;
        // The first row that fits both symbol and mode and is usable ends the search. The first
        // row with the symbol that fails one of those tests is kept as a fallback, for example one
        // listed under another mode.
        for (const Json& item : list->get_array()) {
            if (!item.is_object())
                continue;
            const JsonObject& row = item.get_object();
            bool counts = false;
            for (const QString& c : ConfigService::buildSymbolLookupCandidates(JsonRead::str(item, "symbol")))
                counts = counts || wanted.contains(c);
            if (!counts)
                continue;
            const QString key = modeLookupKey(JsonRead::str(item, "mode"));
            const BybitSymbolMeta meta = symbolMetaFromRow(row);
            if (modeMatches(key, wantedKey) && meta.usableForQuantity(category)) {
                m_metaCache[category + u'|' + symbol] = meta;
                qDebug().noquote() << "[Bybit][Futures][meta][exchange-info-hit]" + metaText(symbol, key, meta);
                co_return meta;
            }
            if (!fallback)
                fallback = row;
        }
        // The fallback is accepted only if its data is usable, so an incomplete row does not reach
        // the cache.
        if (fallback)
            if (const BybitSymbolMeta meta = symbolMetaFromRow(*fallback); meta.usableForQuantity(category)) {
                m_metaCache[category + u'|' + symbol] = meta;
                qDebug().noquote() << "[Bybit][Futures][meta][exchange-info-weak-hit] symbol=" + symbol;
                co_return meta;
            }
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Bybit][Futures][meta][exchange-info-error] symbol=" + symbol + " category=" + category
                                  + " error=" + QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

// Prepares the first order of a symbol: the socket is opened and logged in, then the metadata
// lookup fills the cache. The capital argument is unused, and a call for the other market does
// nothing.
QCoro::Task<void> BybitOrderAdapter::preloadOrderContext(OrderAccount account, std::optional<double>,
                                                         OrderMarketType marketType, QString symbol)
{
    if (marketType == m_market)
        (void)co_await warmupConnection(account, marketType);
    symbol = symbol.trimmed().toUpper();
    if (marketType != m_market || symbol.isEmpty())
        co_return;
    OrderRequest probe;
    probe.platform = platform();
    probe.symbol = symbol;
    probe.marketType = marketType;
    probe.side = OrderSide::buy;
    probe.type = OrderTypeKind::limit;
    probe.quantity = 1;
    // A contract not settled in USDT or USDC is coin-margined.
    if (marketType == OrderMarketType::futures && !symbol.endsWith(QLatin1String("USDT")) && !symbol.endsWith(QLatin1String("USDC")))
        probe.mode = QStringLiteral("COIN");
    try {
        (void)co_await resolveMeta(probe);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("[BybitFuturesAdapter] 预热交易对上下文失败: ") + QString::fromUtf8(e.what());
    }
}

// Puts a futures request on the grid and, in one narrow case, lifts it to the exchange's minimum.
// The returned copy is what gets sent, and the caller's request stays unchanged. A quantity of 0
// in the copy means that the order is too small, and submitOrder refuses it.
OrderRequest BybitOrderAdapter::applyFuturesMeta(const BybitSymbolMeta& meta, const OrderRequest& request)
{
    const QString category = categoryOf(request);
    // The price used for conversion and for the minimum's value: the reference price, else the
    // limit price, else the trigger, else 0 for unknown.
    const double reference = request.referencePrice.value_or(request.price.value_or(request.triggerPrice.value_or(0)));
    const bool reduceOnly = request.isReduceOnly();
    // The quantity in the exchange's unit, before the grid.
    double q0 = request.quantity;
    // Repeats the inverse conversion of quantise so that q0 holds the quantity before rounding.
    // Both places must stay the same, or the original quantity reported after a promotion would be
    // in another unit.
    if (q0 > 0 && category == QLatin1String("inverse")) {
        const double c = meta.contractValue > 0 ? meta.contractValue : 1;
        q0 = request.quantityUnit == OrderQuantityUnit::quote ? q0 / c : (reference > 0 ? q0 * reference / c : q0);
    }
    Quantised q = quantise(meta, category, request.quantity, request.quantityUnit == OrderQuantityUnit::quote, reference,
                           reduceOnly, request.price, request.triggerPrice);
    JsonObject extra = request.extra;
    // The same rule as in quantise: a different minimum here would promote an order to a size that
    // quantise itself turns down.
    const double minimum = meta.minQty > 0 && meta.qtyStep > 0 ? std::max(meta.minQty, meta.qtyStep)
                           : meta.minQty > 0                  ? meta.minQty
                                                              : meta.qtyStep;
    // Reached only when a positive opening quantity was rounded away to 0. Reduce-only orders were
    // already lifted by quantise.
    if (!reduceOnly && minimum > 0 && !(q.quantity > 0) && q0 > 0) {
        auto text = [&extra](const char* k) {
            const auto* v = extra.if_contains(k);
            return v && !v->is_null() ? JsonRead::asStr(*v).trimmed().toLower() : QString();
        };
        auto number = [&extra](const char* k) {
            const auto* v = extra.if_contains(k);
            return v && !v->is_null() ? JsonRead::asNumOpt(*v).value_or(0) : 0.0;
        };
        const auto* fromQuote = extra.if_contains("normalizedFromQuote");
        // Three extras can say that the order was sized in quote currency; one of them is enough.
        const bool quoteSized = text("submitQuantityUnit") == QLatin1String("quote")
            || text("inputQuantityUnit") == QLatin1String("quote") || (fromQuote && fromQuote->is_bool() && fromQuote->get_bool());
        const double capital = number("availableCapital");
        const double maxValue = number("riskMaxOrderValue");
        const double notional = minimum * reference;
        // Promotion needs all of these: a blueprint order sized as a percentage in quote currency,
        // a known price and capital, and a minimum order that fits both the capital and the risk
        // limit, if one is set. With minimum 0.001 at 60000 the value is 60: capital 200 lets
        // 0.0008 grow to 0.001, while capital 50 leaves it at 0.
        const bool promote = request.isFutures() && text("source") == QLatin1String("blueprint")
            && (text("qtyMode") == QLatin1String("percent") || text("qtyMode") == QLatin1String("percentage")) && quoteSized
            && reference > 0 && capital > 0 && notional <= capital && (!(maxValue > 0) || notional <= maxValue);
        if (promote) {
            q.quantity = meta.qtyStep > 0 ? ceilToStep(minimum, meta.qtyStep) : minimum;
            // These marks travel in the extras so that submitOrder can copy them into the raw
            // reply and the caller can see that the order became larger than asked.
            extra["bybitPromotedToMinQty"] = true;
            extra["bybitOriginalBaseQty"] = q0;
            extra["bybitMinQty"] = minimum;
            extra["bybitAdjustedQty"] = q.quantity;
            if (reference > 0)
                extra["bybitAdjustedNotional"] = reference * q.quantity;
        }
    }
    OrderRequest sent = request.copyWith({.quantity = q.quantity, .price = q.price, .triggerPrice = q.triggerPrice,
                                          .extra = std::move(extra)});
    // An order that came without a price must also leave without one, or a market order could be
    // taken for one with a price. The trigger price below follows the same rule.
    if (sent.price && !request.price)
        sent.price.reset();
    if (sent.triggerPrice && !request.triggerPrice)
        sent.triggerPrice.reset();
    return sent;
}

// Runs an order from request to result: metadata, rounding, value checks, a trial build of the
// body, leverage, sending and, for stop orders, a retry. Refusals before sending are marked
// notSent, so the caller knows that no order exists. The steps that change something on the
// exchange come after the checks that need no request.
QCoro::Task<OrderResult> BybitOrderAdapter::submitOrder(OrderAccount account, OrderRequest request)
{
    const QString requestId = buildRequestId();
    if (request.marketType != m_market)
        co_return failure(lookUpTextWithParams(m_market == OrderMarketType::futures
                                                   ? QStringLiteral("platform_adapter_only_supports_futures_request")
                                                   : QStringLiteral("platform_adapter_only_supports_spot_request"),
                                               {{QStringLiteral("platform"), QStringLiteral("Bybit")}}),
                          requestId)
            .withDelivery(OrderDelivery::notSent);
    const QString category = categoryOf(request);
    // For spot this is the only source, so missing metadata there means that rounding and minimum
    // checks are skipped. Futures get a second chance below.
    BybitSymbolMeta meta = co_await resolveMeta(request);
    // A contract the catalogue does not describe well enough: the service backend's exchange information.
    if (request.isFutures() && !meta.usableForQuantity(category))
        meta = (co_await fetchMetaFromExchangeInfo(category, request.symbol)).value_or(BybitSymbolMeta());
    OrderRequest sent;
    if (request.isFutures()) {
        sent = applyFuturesMeta(meta, request);
    } else {
        const Quantised q = quantiseSpot(meta, request.quantity, request.price, request.triggerPrice);
        sent = request.copyWith({.quantity = q.quantity, .price = q.price, .triggerPrice = q.triggerPrice});
        if (sent.price && !request.price)
            sent.price.reset();
        if (sent.triggerPrice && !request.triggerPrice)
            sent.triggerPrice.reset();
        // The order's value against the symbol's minimum.
        const double quote = spotQuoteAmount(sent);
        // Concerns market buys sized in quote currency. The amount comes from the extras, so
        // rounding the base quantity did not alter it.
        if (quote > 0 && meta.minOrderValue > 0 && quote < meta.minOrderValue)
            co_return failure(lookUpTextWithParams(QStringLiteral("notional_below_min_current_value"),
                                                   {{QStringLiteral("min"), plainDecimal(meta.minOrderValue)},
                                                    {QStringLiteral("current"), plainDecimal(quote)}}),
                              requestId)
                .withDelivery(OrderDelivery::notSent);
        // The remaining spot orders are valued at the first positive of limit price, trigger price
        // and reference price. A quantity of 0.001 at 3000 is worth 3 and is refused if the
        // minimum is 5. With no price known the value stays 0 and the check is skipped.
        if (meta.minOrderValue > 0) {
            double value = quote;
            if (!(value > 0) && sent.quantity > 0)
                for (const auto& p : {sent.price, sent.triggerPrice, sent.referencePrice})
                    if (p && *p > 0) {
                        value = sent.quantity * *p;
                        break;
                    }
            if (value > 0 && value < meta.minOrderValue)
                co_return failure(lookUpTextWithParams(QStringLiteral("order_value_below_min_current_value"),
                                                       {{QStringLiteral("min"), plainDecimal(meta.minOrderValue)},
                                                        {QStringLiteral("current"), plainDecimal(value)}}),
                                  requestId)
                    .withDelivery(OrderDelivery::notSent);
        }
    }
    qDebug().noquote() << "[Bybit][" + QString(request.isFutures() ? "Futures" : "Spot") + "][submit][meta] symbol="
                              + request.symbol + " category=" + category + " inputQty=" + plainDecimal(request.quantity)
                              + " normalizedQty=" + plainDecimal(sent.quantity) + " qtyStep=" + plainDecimal(meta.qtyStep)
                              + " minQty=" + plainDecimal(meta.minQty) + " tickSize=" + plainDecimal(meta.tickSize);
    // The negated comparison refuses NaN as well as 0 and negative quantities. For futures this is
    // where an order below the minimum ends.
    if (!(sent.quantity > 0)) {
        if (!sent.isFutures()) {
            qDebug().noquote() << "[Bybit][Spot] 数量校验失败: symbol=" + request.symbol + " inputQty=" + plainDecimal(request.quantity)
                                      + " normalizedQty=" + plainDecimal(sent.quantity) + " qtyStep=" + plainDecimal(meta.qtyStep)
                                      + " minQty=" + plainDecimal(meta.minQty);
            co_return failure(lookUpText(QStringLiteral("bybit_spot_quantity_invalid")), requestId)
                .withDelivery(OrderDelivery::notSent);
        }
        co_return failure(lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity")), requestId)
            .withDelivery(OrderDelivery::notSent);
    }
    // One orderLinkId for the order on every channel: an order without a verdict is looked up by it.
    if (!sent.clientOrderId || sent.clientOrderId->trimmed().isEmpty())
        sent.clientOrderId = buildRequestId().remove(u'-');
    // A trial run whose result is dropped. It finds a missing price or trigger before
    // ensureLeverage changes the account and before a socket is opened; the same body is built
    // again for the actual send.
    try {
        (void)buildOrderBody(sent);
    } catch (const std::invalid_argument& e) {
        co_return failure(QStringLiteral("Exception: ") + QString::fromUtf8(e.what()), requestId)
            .withDelivery(OrderDelivery::notSent);
    }
    // Leverage first: an opening order is never sent when the asked leverage could not be set.
    if (sent.isFutures() && !sent.isReduceOnly()) {
        if (std::optional<OrderResult> problem = co_await ensureLeverage(account, category, sent, requestId))
            co_return std::move(*problem);
    }
    // Shared with submitOnce, which sets it when the order goes by REST; it is read afterwards for
    // the log line about the channel.
    auto viaRest = std::make_shared<bool>(false);
    bool directionRetry = false;
    OrderResult result = co_await submitOnce(account, sent, requestId, viaRest);
    // Only an order that the exchange has answered with a refusal may be tried again. After an
    // unknown outcome a second send could place the order twice.
    if (!result.success && result.delivery == OrderDelivery::answered && isStop(sent)) {
        if (!sent.isFutures()) {
            // The futures branch below retries once, and only if the direction the exchange names
            // differs from the one already forced through the extras; otherwise the same request
            // would be repeated.
            result = co_await retrySpotStopOrder(account, sent, requestId, std::move(result));
        } else if (const std::optional<int> wanted = expectedTriggerDirection(result.message.value_or(QString()));
                   wanted && directionOverride(sent) != wanted) {
            // The exchange refused the trigger direction: once more with the direction it names.
            JsonObject extra = sent.extra;
            extra["bybitTriggerDirection"] = *wanted;
            sent = sent.copyWith({.extra = std::move(extra)});
            qDebug().noquote() << "[Bybit][Futures][submit][retry-direction] requestId=" + requestId
                                      + " symbol=" + sent.symbol + " direction=" + QString::number(*wanted);
            *viaRest = false;
            directionRetry = true;
            result = co_await submitOnce(account, sent, requestId, viaRest);
        }
    }
    if (sent.isFutures())
        qDebug().noquote() << "[Bybit][Futures][submit][channel] channel="
                                  + QString::fromLatin1(*viaRest ? (directionRetry ? "rest-fallback-retry-direction" : "rest-fallback")
                                                                 : (directionRetry ? "ws-retry-direction" : "ws"))
                                  + " requestId=" + requestId + " symbol=" + sent.symbol + " type=" + orderEnumName(sent.type)
                                  + " side=" + orderEnumName(sent.side) + " success=" + (result.success ? "true" : "false")
                                  + " message=" + result.message.value_or(QString());
    if (result.success && sent.isFutures()) {
        // The raw reply names what was sent.
        JsonObject raw = result.raw && result.raw->is_object() ? result.raw->get_object() : JsonObject();
        // A reply that is not an object is kept under "raw", so that adding the fields below does
        // not lose it.
        if (result.raw && !result.raw->is_object())
            raw["raw"] = *result.raw;
        raw["normalizedQuantity"] = sent.quantity;
        raw["normalizedQuantityUnit"] = sent.quantityUnit == OrderQuantityUnit::quote ? "quote" : "base";
        if (const auto* p = sent.extra.if_contains("bybitPromotedToMinQty"); p && p->is_bool() && p->get_bool()) {
            raw["bybitPromotedToMinQty"] = true;
            for (const char* k : {"bybitOriginalBaseQty", "bybitMinQty", "bybitAdjustedQty", "bybitAdjustedNotional"}) {
                const auto* v = sent.extra.if_contains(k);
                // For a promoted order all four fields are present, with null for one that was not
                // recorded, so a reader can rely on the keys.
                raw[k] = v ? *v : Json(nullptr);
            }
        }
        result.raw = Json(std::move(raw));
        // Starts a refresh of the account's orders without waiting for it, so the result is
        // returned at once. Positions are left out of this refresh.
        if (!account.accountKey.trimmed().isEmpty())
            if (auto* orders = tryFind<OrderService>()) {
                OrderRefreshOptions options;
                options.skipPositions = true;
                (void)orders->refreshOrdersForAccount(account, false, true, options);
            }
    }
    co_return result;
}

// Decides whether another form of a refused spot stop order is worth trying. It needs an answered
// failure with a readable code other than 0, then goes by the words in the message, and last by
// two codes.
bool BybitOrderAdapter::isRetriableStopOrderFailure(const OrderResult& failed)
{
    if (failed.success || failed.delivery != OrderDelivery::answered)
        return false;
    const std::optional<qint64> code = replyCode(failed.raw);
    if (!code || *code == 0)
        return false;
    const QString message = failed.message.value_or(QString()).toLower();
    // These words are tested first and win: "invalid order, insufficient balance" is not retried
    // although it contains "invalid", since another filter or direction does not change the
    // balance.
    for (const char* word : {"insufficient", "balance", "lower limit", "minimum", "not enough", "risk", "too large", "too small"})
        if (message.contains(QLatin1String(word)))
            return false;
    // Plain substring matches on lower-case text, so "param" also covers "parameter". They point
    // to the form of the request, which the retries vary.
    for (const char* word : {"param", "invalid", "unsupported", "trigger", "orderfilter", "marketunit", "timeinforce",
                             "expect rising", "expect falling"})
        if (message.contains(QLatin1String(word)))
            return true;
    return *code == 10001 || *code == 10002;
}

// Works out which way the price has to move to reach the trigger: 1 if the trigger is at or above
// the reference, 2 if below. The live price from the extras comes first, then the request's
// reference; without either, a buy gives 1 and a sell 2. Without a positive trigger there is no
// direction.
std::optional<int> BybitOrderAdapter::deriveTriggerDirection(const OrderRequest& request)
{
    const double trigger = request.triggerPrice.value_or(0);
    if (!(trigger > 0))
        return std::nullopt;
    double reference = 0;
    if (const auto* live = request.extra.if_contains("liveReferencePrice"))
        reference = JsonRead::asNumOpt(*live).value_or(0);
    if (!(reference > 0))
        reference = request.referencePrice.value_or(0);
    if (reference > 0)
        return trigger >= reference ? 1 : 2;
    return request.side == OrderSide::buy ? 1 : 2;
}

// Lists the pairs of order filter and direction to try after a refusal. A refused StopOrder
// without direction whose reply says "expect rising" gives tpslOrder without direction, StopOrder
// with 1 and tpslOrder with 1, so at most three tries follow.
QList<QPair<QString, std::optional<int>>> BybitOrderAdapter::spotStopRetryCandidates(const OrderRequest& request,
                                                                                    const QString& refusal)
{
    const QString filter = spotStopOrderFilter(request);
    const std::optional<int> given = directionOverride(request);
    // The direction named in the refusal is preferred to the one derived from prices, since the
    // exchange judges by its own current price.
    std::optional<int> expected = expectedTriggerDirection(refusal);
    if (!expected)
        expected = deriveTriggerDirection(request);
    const QString other = filter == QLatin1String("tpslOrder") ? QStringLiteral("StopOrder") : QStringLiteral("tpslOrder");
    QList<QPair<QString, std::optional<int>>> all{{other, given}};
    if (expected)
        all << qMakePair(filter, expected) << qMakePair(QStringLiteral("StopOrder"), expected)
            << qMakePair(QStringLiteral("tpslOrder"), expected);
    QList<QPair<QString, std::optional<int>>> out;
    // The pair that was just refused is left out, and so are duplicates; the fixed list above
    // always repeats one of them when a direction is known.
    for (const auto& c : all)
        if (!(c.first == filter && c.second == given) && !out.contains(c))
            out << c;
    return out;
}

// Tries the candidates one after the other and stops at the first success or at a failure that is
// not worth repeating. A timeout counts as such a failure, because the order may then exist. If
// all are refused, the last refusal is returned.
QCoro::Task<OrderResult> BybitOrderAdapter::retrySpotStopOrder(OrderAccount account, OrderRequest request,
                                                                QString requestId, OrderResult failed)
{
    if (!isRetriableStopOrderFailure(failed))
        co_return failed;
    const auto candidates = spotStopRetryCandidates(request, failed.message.value_or(QString()));
    OrderResult last = std::move(failed);
    int n = 0;
    for (const auto& [filter, direction] : candidates) {
        // Each try starts from the request's own extras, so the filter and direction of an earlier
        // try do not carry over.
        JsonObject extra = request.extra;
        extra["bybitSpotOrderFilter"] = jsonText(filter);
        if (direction)
            extra["bybitTriggerDirection"] = *direction;
        else
            extra.erase("bybitTriggerDirection");
        // The same orderLinkId: a refused order holds none, and an unknown outcome is looked up by it.
        const OrderRequest retry = request.copyWith({.extra = std::move(extra)});
        // Each try has a request id of its own, such as one ending in _retry1, so that a late
        // reply to an earlier try is not taken for this one.
        const QString retryId = requestId + QStringLiteral("_retry") + QString::number(++n);
        qDebug().noquote() << "[Bybit][Spot][WS][order.create][retry] requestId=" + retryId + " orderFilter=" + filter
                                  + " triggerDirection=" + (direction ? QString::number(*direction) : QStringLiteral("none"));
        last = co_await submitOnce(account, retry, retryId);
        if (last.success || !isRetriableStopOrderFailure(last))
            co_return last;
    }
    co_return last;
}

// Sets the leverage asked for with the order. None means that the order may go on, either because
// nothing had to be done or because it worked; a result is a failure that submitOrder returns in
// place of sending the order.
QCoro::Task<std::optional<OrderResult>> BybitOrderAdapter::ensureLeverage(OrderAccount account, QString category,
                                                                            OrderRequest request, QString requestId)
{
    // The leverage chosen for the order: an integer, a number cut to one, or an integer text.
    int leverage = 0;
    if (const auto* v = request.extra.if_contains("lever"); v && !v->is_null()) {
        // A numeric 10.7 is cut to 10 and the text "10" reads as 10, but the text "10.5" is no
        // integer and reads as 0, which counts as no leverage chosen.
        if (v->is_number())
            leverage = int(JsonRead::asNum(*v, 0));
        else if (v->is_string())
            leverage = fromJsonString(v->get_string()).trimmed().toInt();
    }
    if (!(leverage > 0))
        co_return std::nullopt;
    const QString owner = account.accountKey.trimmed().isEmpty() ? account.apiKey.trimmed() : account.accountKey.trimmed();
    const QString symbol = request.symbol.trimmed().toUpper();
    // The cache is kept per owner, category and symbol and holds the last value this adapter set,
    // so repeated orders with the same leverage cost no extra request.
    const QString cacheKey = owner + u'|' + category.toUpper() + u'|' + symbol;
    if (m_leverage.contains(cacheKey) && m_leverage.value(cacheKey) == leverage)
        co_return std::nullopt;
    auto* service = tryFind<BybitService>();
    if (!service)
        co_return failure(lookUpTextWithParams(QStringLiteral("platform_service_type_mismatch"),
                                               {{QStringLiteral("platform"), QStringLiteral("Bybit")}}),
                          requestId)
            .withDelivery(OrderDelivery::notSent);
    qDebug().noquote() << "[Bybit][Futures][leverage][set] symbol=" + symbol + " category=" + category
                              + " leverage=" + QString::number(leverage);
    const JsonObject r = co_await service->setFuturesLeverage(account.apiKey, account.apiSecret, symbol, leverage, category);
    const auto* ok = r.if_contains("success");
    if (!ok || !ok->is_bool() || !ok->get_bool()) {
        QString text = JsonRead::str(Json(r), "message");
        if (text.isEmpty())
            text = lookUpTextWithParams(QStringLiteral("platform_set_leverage_failed"), {{QStringLiteral("platform"), QStringLiteral("Bybit")}});
        // The leverage call's own answer stays with the failure.
        co_return failure(text, requestId, Json(r)).withDelivery(OrderDelivery::notSent);
    }
    // Stored only after a success, so that the next order tries again when the call failed.
    m_leverage[cacheKey] = leverage;
    qDebug().noquote() << "[Bybit][Futures][leverage][ready] symbol=" + symbol + " category=" + category
                              + " leverage=" + QString::number(leverage)
                              + " noop=" + (JsonRead::boolean(Json(r), "noop") ? "true" : "false");
    co_return std::nullopt;
}

// Makes one attempt to place the order and classifies the outcome. The socket comes first. REST is
// used for futures alone, and only when nothing was written to the socket; this rule keeps an
// order from being placed twice. viaRest is optional and merely reports the channel.
QCoro::Task<OrderResult> BybitOrderAdapter::submitOnce(OrderAccount account, OrderRequest request, QString requestId,
                                                       std::shared_ptr<bool> viaRest)
{
    const QString tag = request.isFutures() ? QStringLiteral("[Bybit][Futures][WS][order.create]")
                                            : QStringLiteral("[Bybit][Spot][WS][order.create]");
    // Captures locals by reference, which holds because it is called and awaited only inside this
    // coroutine; submitByRest takes its arguments by value.
    const auto byRest = [&] {
        if (viaRest)
            *viaRest = true;
        return submitByRest(account, request, requestId);
    };
    const QString url = resolveWsUrl(m_market);
    const QString key = buildConnectionKey(account, request);
    bool ready = false;
    if (!url.trimmed().isEmpty())
        ready = co_await ensureTradeSocket(account, key, url);
    if (!ready) {
        if (!request.isFutures())
            // Spot orders go by the trade socket alone.
            co_return failure(lookUpText(url.trimmed().isEmpty() ? QStringLiteral("bybit_spot_order_ws_url_not_configured")
                                                                 : QStringLiteral("bybit_spot_trade_ws_auth_failed")),
                              requestId, Json(JsonObject()))
                .withDelivery(OrderDelivery::notSent);
        // Nothing of this order was written to the socket: REST carries it instead.
        qDebug().noquote() << "[Bybit][Futures][WS][submit][fallback-rest] requestId=" + requestId + " symbol="
                                  + request.symbol + " type=" + orderEnumName(request.type)
                                  + " side=" + orderEnumName(request.side) + " reason=no-authenticated-socket";
        co_return co_await byRest();
    }
    const Json payload = buildOrderPayload(account, request, requestId);
    const auto shown = [](const std::optional<double>& v) { return v ? plainDecimal(*v) : QString(); };
    qDebug().noquote() << tag + "[send] requestId=" + requestId + " symbol=" + request.symbol
                              + " type=" + orderEnumName(request.type) + " side=" + orderEnumName(request.side)
                              + " qty=" + plainDecimal(request.quantity) + " price=" + shown(request.price)
                              + " triggerPrice=" + shown(request.triggerPrice);
    // The wait ends with an answer, with nothing sent, or with an unknown outcome after a timeout
    // or socket error. The three cases are handled separately below, since they differ in whether
    // the order may exist.
    const WsExchange ws = co_await sendAndAwaitReply(key, url, payload, requestId);
    if (ws.delivery == OrderDelivery::answered)
        qDebug().noquote() << tag + "[resp] requestId=" + requestId + " resp=" + QString::fromStdString(writeJson(*ws.reply));
    else if (ws.timedOut)
        qDebug().noquote() << tag + "[timeout] requestId=" + requestId + " error=" + lookUpText(QStringLiteral("order_response_timeout_8s"));
    else
        qDebug().noquote() << tag + "[error] requestId=" + requestId + " error=" + ws.error;
    // The message did not leave, so a second channel cannot double the order. Spot has no such
    // channel and reports a failure that is marked notSent.
    if (ws.delivery == OrderDelivery::notSent) {
        if (!request.isFutures())
            co_return failure(ws.streamMissing || ws.error.isEmpty() ? lookUpText(QStringLiteral("order_ws_no_message_stream"))
                                                                     : ws.error,
                              requestId, Json(JsonObject()))
                .withDelivery(OrderDelivery::notSent);
        qDebug().noquote() << "[Bybit][Futures][WS][submit][fallback-rest] requestId=" + requestId + " symbol="
                                  + request.symbol + " type=" + orderEnumName(request.type)
                                  + " side=" + orderEnumName(request.side);
        co_return co_await byRest();
    }
    if (ws.delivery == OrderDelivery::unknown) {
        // Sent, no verdict: never sent again; the order service looks the orderLinkId up.
        QString text = ws.error;
        if (ws.timedOut)
            text = lookUpText(QStringLiteral("order_response_timeout_8s"));
        co_return failure(text, requestId).withDelivery(OrderDelivery::unknown);
    }
    if (!isSuccess(*ws.reply))
        co_return failure(extractMessage(ws.reply), requestId, ws.reply);
    // Reached only after the exchange accepted the order; a refused order changes no position.
    scheduleCloseRefreshes(account, request);
    co_return OrderResult::ok(platform(), ws.reply, requestId);
}

// Asks for quick position refreshes at several delays after a close, as the rows may take a moment
// to change. Other orders and accounts without a key are ignored.
void BybitOrderAdapter::scheduleCloseRefreshes(const OrderAccount& account, const OrderRequest& request) const
{
    // A reduce-only market order changes the position at once: its rows follow quickly.
    if (!request.isFutures() || !request.isReduceOnly() || request.type != OrderTypeKind::market
        || account.accountKey.trimmed().isEmpty())
        return;
    // The timers capture this copy and not the adapter, so they may fire after it is gone; the
    // order service is looked up anew each time for the same reason.
    const QString key = account.accountKey;
    for (qint64 delay : kCloseRefreshDelaysMs)
        Clock::singleShot(delay, nullptr, [key] {
            if (auto* orders = tryFind<OrderService>())
                orders->refresh().wsScheduleFuturesPositionFastRefresh(key, true);
        });
}

// Places a futures order by signed REST and sorts the answer by what it says about the order. Not
// sent at all gives notSent, a status of 502 or an empty 200 gives unknown, and a 403 with plain
// text is a refusal that shows this text.
QCoro::Task<OrderResult> BybitOrderAdapter::submitByRest(OrderAccount account, OrderRequest request, QString requestId)
{
    auto* service = tryFind<BybitService>();
    if (!service)
        co_return failure(lookUpText(QStringLiteral("unknown_error")), requestId).withDelivery(OrderDelivery::notSent);
    const BybitReply r = co_await service->signedPost(account.apiKey, account.apiSecret, buildOrderBody(request),
                                                      QStringLiteral("/v5/order/create"));
    // Tested before the status, because a request that was skipped has no status either and would
    // otherwise count as unknown and start a lookup for nothing.
    if (r.skipped)
        co_return failure(r.error, requestId).withDelivery(OrderDelivery::notSent);
    // No answer, or a server error without a verdict: the order may stand.
    if (r.status == 0 || r.status >= 500 || (!r.body && r.status < 300))
        co_return failure(r.message(), requestId).withDelivery(OrderDelivery::unknown);
    // A refusal status without a JSON answer: its body's text.
    if (!r.body)
        co_return failure(r.text.trimmed().isEmpty() ? r.message() : r.text.trimmed(), requestId, Json(JsonObject()));
    const Json raw(*r.body);
    // The exchange can refuse an order in a JSON body, so the body's verdict is read and not only
    // the HTTP status.
    if (!r.ok())
        co_return failure(extractMessage(raw), requestId, raw);
    scheduleCloseRefreshes(account, request);
    co_return OrderResult::ok(platform(), raw, requestId);
}

// Looks up an order by its client id alone. The empty filter keeps orderFilter out of the query;
// lookupOrderOf is the variant that knows the request and searches conditional spot orders under
// their filters.
QCoro::Task<OrderLookupResult> BybitOrderAdapter::lookupOrderByClientId(OrderAccount account, OrderMarketType marketType,
                                                                          QString symbol, QString clientOrderId)
{
    co_return co_await lookupByOrderLinkId(std::move(account), marketType, std::move(symbol), std::move(clientOrderId),
                                           QString());
}

// Extra fields that mark a spot order as conditional, and an empty object for other orders.
// cancelOrderByContext reads the same two names from a row, so an order placed here can later be
// cancelled under the right filter.
JsonObject BybitOrderAdapter::kindFieldsOf(const OrderRequest& request) const
{
    const bool conditional = request.type == OrderTypeKind::marketStopLoss || request.type == OrderTypeKind::limitStopLoss
        || request.triggerPrice.value_or(0) > 0;
    if (request.marketType != OrderMarketType::spot || !conditional)
        return {};
    JsonObject fields;
    fields["isAlgo"] = true;
    fields["orderFilter"] = jsonText(spotStopOrderFilter(request));
    return fields;
}

// Finds out whether an order exists after its outcome was unknown. Conditional spot orders are
// searched under their own filter, then the other stop filter, then as plain orders, because a
// retry may have changed the filter under the same orderLinkId.
QCoro::Task<OrderLookupResult> BybitOrderAdapter::lookupOrderOf(OrderAccount account, OrderRequest request)
{
    const QString clientId = request.clientOrderId.value_or(QString());
    const bool conditional = request.type == OrderTypeKind::marketStopLoss || request.type == OrderTypeKind::limitStopLoss
        || request.triggerPrice.value_or(0) > 0;
    if (request.marketType != OrderMarketType::spot || !conditional)
        co_return co_await lookupByOrderLinkId(account, request.marketType, request.symbol, clientId, QString());
    const QString first = spotStopOrderFilter(request);
    const QString second = first == QLatin1String("tpslOrder") ? QStringLiteral("StopOrder") : QStringLiteral("tpslOrder");
    OrderLookupResult out;
    bool allAnswered = true;
    for (const QString& filter : {first, second, QStringLiteral("Order")}) {
        out = co_await lookupByOrderLinkId(account, request.marketType, request.symbol, clientId, filter);
        if (out.state == OrderLookupResult::State::found)
            co_return out;
        // Not found is reported only if all three searches were answered that way. A single failed
        // search makes the whole result failed, since the order could have been in the part that
        // did not answer.
        allAnswered = allAnswered && out.state == OrderLookupResult::State::notFound;
    }
    out.state = allAnswered ? OrderLookupResult::State::notFound : OrderLookupResult::State::failed;
    co_return out;
}

// Searches the open orders and then the history for an exact orderLinkId. The state starts as
// failed and becomes notFound only after both lists were read, so an error is not mistaken for a
// missing order.
QCoro::Task<OrderLookupResult> BybitOrderAdapter::lookupByOrderLinkId(OrderAccount account, OrderMarketType marketType,
                                                                        QString symbol, QString clientOrderId,
                                                                        QString orderFilter)
{
    OrderLookupResult out;
    out.state = OrderLookupResult::State::failed;
    auto* service = tryFind<BybitService>();
    clientOrderId = clientOrderId.trimmed();
    if (!service || clientOrderId.isEmpty())
        co_return out;
    QueryParams query;
    query[QStringLiteral("category")] = marketType == OrderMarketType::spot ? QStringLiteral("spot") : QStringLiteral("linear");
    // A symbol ending in USD is taken as inverse: BTCUSD is looked up there, while BTCUSDT stays
    // linear.
    if (marketType == OrderMarketType::futures && symbol.trimmed().toUpper().endsWith(QLatin1String("USD")))
        query[QStringLiteral("category")] = QStringLiteral("inverse");
    if (!symbol.trimmed().isEmpty())
        query[QStringLiteral("symbol")] = symbol.trimmed().toUpper();
    query[QStringLiteral("orderLinkId")] = clientOrderId;
    if (!orderFilter.isEmpty())
        query[QStringLiteral("orderFilter")] = orderFilter;
    // The history follows because an order that was filled or cancelled meanwhile may no longer be
    // among the live ones. An error in either request ends the lookup as failed.
    for (const char* path : {"/v5/order/realtime", "/v5/order/history"}) {
        const BybitReply r = co_await service->signedGet(account.apiKey, account.apiSecret, QString::fromLatin1(path), query);
        if (!r.ok()) {
            out.message = r.message();
            co_return out;
        }
        // An answer without its list is no verdict.
        const auto* result = field(*r.body, "result");
        const auto* list = result && result->is_object() ? field(result->get_object(), "list") : nullptr;
        if (!list || !list->is_array()) {
            out.message = r.message();
            co_return out;
        }
        for (const bj::value& item : extractList(*r.body)) {
            // The id in the reply is compared again instead of relying on the query, so a list
            // with other orders does not produce a false hit.
            if (text(item.get_object(), "orderLinkId") == clientOrderId) {
                out.state = OrderLookupResult::State::found;
                out.order = item.get_object();
                co_return out;
            }
        }
    }
    out.state = OrderLookupResult::State::notFound;
    co_return out;
}

// Passes a cancel on to the service's REST call and returns its verdict unchanged. Without the
// service it gives a failed verdict, so callers handle a single kind of result.
QCoro::Task<JsonObject> BybitOrderAdapter::cancelByRest(OrderAccount account, QString symbol, QString orderId,
                                                         QString clientOrderId, QString category, bool strict)
{
    auto* service = tryFind<BybitService>();
    if (!service)
        co_return cancelVerdict(false, lookUpText(QStringLiteral("unknown_error")));
    co_return co_await service->cancelFuturesOrder(account.apiKey, account.apiSecret, symbol, orderId, clientOrderId,
                                                   category, strict);
}

namespace {

// Waits, from before a cancel leaves, for the account's private socket to report the order ended.
class TerminalEventWait : public std::enable_shared_from_this<TerminalEventWait>
{
public:
    // True only after a matching end event. A timeout, a closed stream or an early finish() leave
    // it false, which means "not known" and not "still open".
    bool seen = false;

    // Called once, on an object held by a shared_ptr, as weak_from_this needs one. The callbacks
    // keep weak pointers, so they do not hold the object alive and do nothing after it is gone.
    void start(WebSocketMessageStream* stream, QString orderId, QString clientOrderId, QString symbol, qint64 timeoutMs)
    {
        std::weak_ptr<TerminalEventWait> weak = weak_from_this();
        m_received = QObject::connect(stream, &WebSocketMessageStream::received, stream,
                                      [weak, orderId, clientOrderId, symbol](const QByteArray& data, bool isText) {
                                          auto self = weak.lock();
                                          if (!self || self->m_done)
                                              return;
                                          const bj::value v = decodeWsPayload(data, isText);
                                          const auto* frame = v.if_object();
                                          if (!frame || !text(*frame, "topic").toLower().startsWith(QLatin1String("order")))
                                              return;
                                          const auto* d = field(*frame, "data");
                                          bj::array items;
                                          // The socket may deliver a list of orders or a single
                                          // object; both become one list, and other data leaves it
                                          // empty.
                                          if (d && d->is_array())
                                              items = d->get_array();
                                          else if (d && d->is_object())
                                              items.push_back(*d);
                                          for (const bj::value& item : items) {
                                              if (!item.is_object())
                                                  continue;
                                              const bj::object& o = item.get_object();
                                              // "orderStatus" is read first and "status" only when
                                              // the former is absent. Both tests are needed: the
                                              // event must concern this order, and its status must
                                              // be a final one.
                                              const auto* st = field(o, "orderStatus");
                                              if (BybitOrderAdapter::isTargetOrder(o, orderId, clientOrderId, symbol)
                                                  && BybitService::isOrderTerminal(text(st ? st : field(o, "status")))) {
                                                  // Set before finish(), because finish() may resume
                                                  // the waiting coroutine at once, and that reads this
                                                  // flag.
                                                  self->seen = true;
                                                  self->finish();
                                                  return;
                                              }
                                          }
                                      });
        // If the stream disappears no event can arrive any more, so the wait ends right away
        // instead of running into the timeout.
        m_destroyed = QObject::connect(stream, &QObject::destroyed, [weak] {
            if (auto self = weak.lock())
                self->finish();
        });
        // The time runs from this point, before the cancel is sent, so the time spent on the
        // cancel's reply is part of it.
        m_timer = Clock::singleShot(timeoutMs, nullptr, [weak] {
            if (auto self = weak.lock())
                self->finish();
        });
    }
    // Ends the wait for whichever reason comes first; further calls have no effect. It cuts both
    // connections and the timer, then resumes the waiting coroutine if there is one.
    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        QObject::disconnect(m_received);
        QObject::disconnect(m_destroyed);
        m_timer.cancel();
        // The handle is taken out before it is used, so it is resumed at most once. While the
        // services are being torn down it is not resumed, since the coroutine would go on to use
        // them.
        auto h = std::exchange(m_handle, {});
        if (h && !ServiceRegistry::instance().isTearingDown())
            h.resume();
    }
    // If the event came in before the coroutine got to waiting, it does not suspend and reads the
    // result at once.
    bool await_ready() const noexcept { return m_done; }
    // There is room for one handle, so one coroutine at a time may wait on an object.
    void await_suspend(std::coroutine_handle<> h) noexcept { m_handle = h; }
    void await_resume() const noexcept {}

private:
    bool m_done = false;
    std::coroutine_handle<> m_handle;
    QMetaObject::Connection m_received;
    QMetaObject::Connection m_destroyed;
    TimerHandle m_timer;
};

// Holds a shared pointer to the wait while a coroutine is suspended on it, which keeps the object
// alive for the callbacks, and hands back whether the end event was seen.
struct TerminalEventAwaiter
{
    std::shared_ptr<TerminalEventWait> wait;
    bool await_ready() const noexcept { return wait->await_ready(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { wait->await_suspend(h); }
    bool await_resume() const noexcept { return wait->seen; }
};

} // namespace

// Matches an order event against a cancel: the symbol must agree in any letter case, and then one
// of the two ids is enough. If neither id is given, the symbol alone matches.
bool BybitOrderAdapter::isTargetOrder(const bj::object& order, const QString& orderId, const QString& clientOrderId,
                                      const QString& symbol)
{
    if (text(order, "symbol").toUpper() != symbol.toUpper())
        return false;
    if (!orderId.isEmpty() && text(order, "orderId").trimmed() == orderId)
        return true;
    if (!clientOrderId.isEmpty() && text(order, "orderLinkId").trimmed() == clientOrderId)
        return true;
    return orderId.isEmpty() && clientOrderId.isEmpty();
}

// Cancels the order described by a row and returns a verdict object. Spot relies on the trade
// socket alone, while futures go over to REST when the socket is not ready, sends nothing or
// leaves the outcome open. With strict set, a futures cancel counts as done only when the order is
// known to have ended.
QCoro::Task<JsonObject> BybitOrderAdapter::cancelOrderByContext(OrderAccount account, JsonObject row,
                                                                  TradePlatformService* exchangeService)
{
    // A null pointer and a service of another type both give null here and end in the same failed
    // verdict.
    auto* service = dynamic_cast<BybitService*>(exchangeService);
    if (!service)
        co_return cancelVerdict(false, lookUpTextWithParams(QStringLiteral("platform_service_type_mismatch"),
                                                           {{QStringLiteral("platform"), QStringLiteral("Bybit")}}));
    const Json r(row);
    const QString symbol = JsonRead::str(r, "symbol").trimmed().toUpper();
    const QString orderId = JsonRead::str(r, "orderId").trimmed();
    const QString clientOrderId = JsonRead::str(r, "clientOrderId").trimmed();
    QString productType = JsonRead::str(r, "productType").trimmed().toLower();
    if (productType.isEmpty())
        productType = JsonRead::str(r, "category").trimmed().toLower();
    // The adapter's market decides first, so a row's product type matters for futures only.
    // "coin-futures" gives inverse, and an empty or unfamiliar type gives linear.
    const QString category = m_market == OrderMarketType::spot ? QStringLiteral("spot")
                             : productType.contains(QLatin1String("inverse")) || productType.contains(QLatin1String("coin"))
                                 ? QStringLiteral("inverse")
                             : productType.contains(QLatin1String("option")) ? QStringLiteral("option")
                                                                              : QStringLiteral("linear");
    // Takes effect for futures and only with a true boolean; text such as "true" does not switch
    // it on.
    const auto* strictField = row.if_contains("strictCancelVerify");
    const bool strict = m_market == OrderMarketType::futures && strictField && strictField->is_bool() && strictField->get_bool();
    const bool spot = m_market == OrderMarketType::spot;
    if (spot && symbol.isEmpty())
        co_return cancelVerdict(false, lookUpText(QStringLiteral("missing_trading_pair")));
    if (spot && orderId.isEmpty() && clientOrderId.isEmpty())
        co_return cancelVerdict(false, lookUpText(QStringLiteral("missing_order_identifier")));
    if (symbol.isEmpty() || (orderId.isEmpty() && clientOrderId.isEmpty()))
        co_return cancelVerdict(false, lookUpTextWithParams(QStringLiteral("cancel_missing_required_params"),
                                                           {{QStringLiteral("platform"), QStringLiteral("Bybit")}}));
    JsonObject body;
    body["category"] = jsonText(category);
    body["symbol"] = jsonText(symbol);
    // One id is enough and the exchange's own is preferred. The checks above guarantee that one of
    // the two is not empty.
    if (!orderId.isEmpty())
        body["orderId"] = jsonText(orderId);
    else
        body["orderLinkId"] = jsonText(clientOrderId);
    if (m_market == OrderMarketType::spot) {
        // A conditional spot order is cancelled under its own filter.
        const bool conditional = JsonRead::asBool(JsonRead::field(r, "isAlgo"), false)
            || JsonRead::asBool(JsonRead::field(r, "isPlan"), false) || !JsonRead::str(r, "planType").trimmed().isEmpty();
        if (conditional) {
            // The row's own filter wins. Without it the kind is read from the plan type or the
            // label: a take-profit or stop-loss means tpslOrder, other conditional orders mean
            // StopOrder.
            QString filter = JsonRead::str(r, "orderFilter").trimmed();
            const QString plan = JsonRead::str(r, "planType").toUpper();
            const QString label = JsonRead::str(r, "typeLabel");
            if (filter.isEmpty())
                filter = plan.contains(QLatin1String("TAKE_PROFIT")) || plan.contains(QLatin1String("STOP_LOSS"))
                        || label.contains(QStringLiteral("止盈")) || label.contains(QStringLiteral("止损"))
                    ? QStringLiteral("tpslOrder")
                    : QStringLiteral("StopOrder");
            body["orderFilter"] = jsonText(filter);
        }
    }

    const QString requestId = buildRequestId();
    const QString url = resolveWsUrl(m_market);
    const QString key = tradeSocketKey(account, m_market);
    const QString tag = spot ? QStringLiteral("[Bybit][Spot][WS][order.cancel]") : QStringLiteral("[Bybit][Futures][WS][order.cancel]");
    // Captures by reference and is awaited inside this coroutine, so the captured values are still
    // there; cancelByRest takes its own copies.
    const auto fallbackToRest = [&](const char* reason) {
        qDebug().noquote() << "[Bybit][Futures][WS][cancel][fallback-rest] reason=" + QString::fromLatin1(reason)
                                  + " symbol=" + symbol + " orderId=" + orderId + " clientOrderId=" + clientOrderId;
        return cancelByRest(account, symbol, orderId, clientOrderId, category, strict);
    };
    bool ready = false;
    if (!url.trimmed().isEmpty())
        ready = co_await ensureTradeSocket(account, key, url);
    if (ready) {
        // Listening starts before the cancel leaves, so a fast event is not missed.
        std::shared_ptr<TerminalEventWait> userWait;
        // If the account's private socket has no stream, userWait stays empty and the strict check
        // relies on the look-ups alone.
        if (strict) {
            if (auto* stream = WebSocketService::to().stream(service->buildUserWsKey(account.accountKey.trimmed(), true))) {
                userWait = std::make_shared<TerminalEventWait>();
                userWait->start(stream, orderId, clientOrderId, symbol, kCancelUserWsWaitMs);
            }
        }
        Json msg = tradeSocketMessage("order.cancel", requestId, JsonArray{body});
        qDebug().noquote() << tag + "[send] requestId=" + requestId + " wsKey=" + key
                                  + " args=" + QString::fromStdString(writeJson(Json(body)));
        const WsExchange ws = co_await sendAndAwaitReply(key, url, std::move(msg), requestId);
        if (ws.delivery == OrderDelivery::answered)
            qDebug().noquote() << tag + "[resp] requestId=" + requestId + " resp=" + QString::fromStdString(writeJson(*ws.reply));
        else if (ws.timedOut)
            qDebug().noquote() << tag + "[timeout] requestId=" + requestId + " error=" + lookUpTextWithParams(
                                      QStringLiteral("order_response_timeout_seconds"), {{QStringLiteral("seconds"), QStringLiteral("8")}});
        else if (ws.delivery == OrderDelivery::unknown)
            qDebug().noquote() << tag + "[error] requestId=" + requestId + " error=" + ws.error;
        // For spot the exchange's acceptance is the final verdict: the reply itself is returned
        // with success added, or a refusal with the reply under "raw".
        if (ws.delivery == OrderDelivery::answered && spot) {
            if (isSuccess(*ws.reply)) {
                JsonObject accepted = ws.reply->is_object() ? ws.reply->get_object() : JsonObject();
                accepted["success"] = true;
                co_return accepted;
            }
            JsonObject refused = cancelVerdict(false, extractMessage(ws.reply));
            refused["raw"] = *ws.reply;
            co_return refused;
        }
        if (ws.delivery == OrderDelivery::answered) {
            if (!isSuccess(*ws.reply)) {
                // A refusal is the exchange's verdict: no REST after it.
                JsonObject refused = cancelVerdict(false, extractMessage(ws.reply));
                refused["raw"] = *ws.reply;
                co_return refused;
            }
            JsonObject verdict = cancelVerdict(true, QString());
            verdict["raw"] = *ws.reply;
            const Json data = JsonRead::field(*ws.reply, "data");
            const QString gotId = JsonRead::str(data, "orderId");
            const QString gotLink = JsonRead::str(data, "orderLinkId");
            // Ids named in the reply take precedence; otherwise the ones from the row are
            // returned, so the verdict names the order in both cases.
            verdict["orderId"] = jsonText(gotId.isEmpty() ? orderId : gotId);
            verdict["orderLinkId"] = jsonText(gotLink.isEmpty() ? clientOrderId : gotLink);
            if (!strict)
                co_return verdict;
            // Accepted is not yet ended: the private socket first, then look-ups.
            bool seen = false;
            if (userWait) {
                // Returns at once if the event came together with the reply. Otherwise it waits
                // for what is left of the time that began before sending.
                TerminalEventAwaiter awaiter{userWait};
                seen = co_await awaiter;
            }
            if (seen) {
                verdict["verifiedBy"] = "user_ws";
                co_return verdict;
            }
            // Asks by REST a limited number of times with a pause in between, because the private
            // socket may be missing or may not have delivered the event.
            const BybitCancelCheck check = co_await service->verifyFuturesOrderCanceled(
                account.apiKey, account.apiSecret, category, clientOrderId, kCancelLookupGapMs, kCancelLookups, orderId, symbol, true);
            if (check == BybitCancelCheck::ended) {
                verdict["verifiedBy"] = "rest_query";
                co_return verdict;
            }
            // The cancel was accepted but its end could not be confirmed, so the verdict is not a
            // success and asks to try again later. The reply is attached, so the acceptance is not
            // lost.
            JsonObject pending = cancelVerdict(false, lookUpTextWithParams(QStringLiteral("cancel_pending_confirmation_retry_later"),
                                                                          {{QStringLiteral("platform"), QStringLiteral("Bybit")}}));
            pending["raw"] = *ws.reply;
            co_return pending;
        }
        // No accepted reply came, so listening ends here and the connections and the timer are
        // released before a REST cancel begins.
        if (userWait)
            userWait->finish();
        if (ws.delivery == OrderDelivery::unknown) {
            if (!spot) {
                // No reply in time, or the socket failed: REST carries the cancel (a second cancel places nothing).
                co_return co_await cancelByRest(account, symbol, orderId, clientOrderId, category, strict);
            }
            // Spot has no second channel, so a missing answer is reported as a failure, with a
            // text of its own for the timeout.
            if (ws.timedOut)
                co_return cancelVerdict(false, lookUpTextWithParams(QStringLiteral("order_response_timeout_seconds"),
                                                                   {{QStringLiteral("seconds"), QStringLiteral("8")}}));
            co_return cancelVerdict(false, ws.error);
        }
        // From here on nothing was sent. Spot reports the error or a general text, and futures
        // pass the cancel to REST.
        if (spot)
            co_return cancelVerdict(false, ws.error.isEmpty() ? lookUpText(QStringLiteral("order_ws_stream_not_established")) : ws.error);
        co_return co_await fallbackToRest("no_stream");
    }
    if (spot) {
        // Spot cancels go by the trade socket alone.
        if (url.trimmed().isEmpty())
            co_return cancelVerdict(false, lookUpTextWithParams(QStringLiteral("order_ws_url_not_configured_with_market_type"),
                                                               {{QStringLiteral("platform"), QStringLiteral("Bybit")},
                                                                {QStringLiteral("marketType"), lookUpText(QStringLiteral("spot_label"))}}));
        co_return cancelVerdict(false, lookUpTextWithParams(QStringLiteral("platform_trade_ws_auth_failed"),
                                                           {{QStringLiteral("platform"), QStringLiteral("Bybit")}}));
    }
    // Nothing was written to the socket: REST carries the cancel.
    co_return co_await fallbackToRest(url.trimmed().isEmpty() ? "ws_url_missing" : "auth_failed");
}

} // namespace morvi
