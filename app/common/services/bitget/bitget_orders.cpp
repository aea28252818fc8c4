/*
 * Turns the app's order requests into Bitget REST or trade-socket messages and the exchange's
 * answers back into results. A symbol's precision rules are read and cached first; prices and
 * sizes are then fitted to them, a body is built, and it goes out by socket or REST. The central
 * rule is that a message which may have arrived is never sent a second time: further attempts
 * follow only a refusal or a message that never left. Successful submits can put provisional rows
 * into the order service's lists. Look-ups, cancels and in-place changes share the same helpers.
 */
#include "common/services/bitget/bitget_orders.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <variant>

#include <QDebug>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "common/services/bitget/bitget_account_rows.h"
#include "common/services/bitget/bitget_rest.h"
#include "common/services/bitget/bitget_service.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
#include "common/services/user_data/account_user_ws_service.h"
#include "common/services/web_socket_service.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bitget;

namespace bitget {

namespace {

// A number, or a text that parses as one; none otherwise.
std::optional<double> asDouble(const bj::value* v)
{
    if (!v)
        return std::nullopt;
    // Infinity and NaN count as unreadable, so the callers fall back to 0, which the quantisers
    // take as "no step" or "no minimum".
    if (v->is_number()) {
        const auto d = exchange::parseDouble(v);
        return d && std::isfinite(*d) ? d : std::nullopt;
    }
    if (!v->is_string())
        return std::nullopt;
    bool ok = false;
    const double d = text(v).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? std::optional(d) : std::nullopt;
}

// An integer, a number cut toward zero, or a text that parses as an integer ("2.0" does not).
std::optional<int> asInt(const bj::value* v)
{
    if (!v)
        return std::nullopt;
    // JSON numbers are clamped to ±1000 before they are narrowed, because casting a huge 64-bit
    // value or double to int would give a meaningless scale. A double is cut toward zero: 2.7
    // gives 2, while the text "2.7" gives none.
    if (v->is_int64())
        return int(std::clamp<std::int64_t>(v->get_int64(), -1000, 1000));
    if (v->is_uint64())
        return int(std::min<std::uint64_t>(v->get_uint64(), 1000));
    if (v->is_double()) {
        const double d = v->get_double();
        return std::isfinite(d) ? std::optional(int(std::clamp(std::trunc(d), -1000.0, 1000.0))) : std::nullopt;
    }
    if (!v->is_string())
        return std::nullopt;
    bool ok = false;
    const int n = text(v).trimmed().toInt(&ok);
    return ok ? std::optional(n) : std::nullopt;
}

// The first key that is present and not null settles the answer. If its value is no object the
// result is empty, and later spellings are not tried.
JsonObject mapAt(const JsonObject& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = o.if_contains(k); v && !v->is_null())
            return v->is_object() ? v->get_object() : JsonObject();
    return {};
}

// One candidate place for a value: a map and the key to look under. The map is only borrowed, so
// the object it points to must outlive the look-up and any use of the value that firstValue
// returns.
struct KeyOf
{
    const JsonObject* map;
    std::string_view key;
};

// The first value that is present and not null; it decides even when it cannot be read.
const bj::value* firstValue(std::initializer_list<KeyOf> keys)
{
    for (const KeyOf& k : keys)
        if (const auto* v = k.map->if_contains(k.key); v && !v->is_null())
            return v;
    return nullptr;
}

// Holds its own copies of the row, its extra block and the filter blocks inside it. The KeyOf
// lists built from it point into these copies, so the struct has to stay alive while a meta is
// being read.
struct RowMaps
{
    JsonObject row;
    JsonObject extra;
    JsonObject lot;
    JsonObject marketLot;
    JsonObject priceFilter;
};

RowMaps mapsOf(const JsonObject& row)
{
    RowMaps m;
    m.row = row;
    // A row without "extra" hands a null value to the parser. Anything that does not parse to an
    // object leaves all the nested maps empty, and the readers then end at their fallbacks.
    const auto* e = row.if_contains("extra");
    const Json parsed = ConfigService::parseSymbolExtra(e ? *e : Json());
    m.extra = parsed.is_object() ? parsed.get_object() : JsonObject();
    m.lot = mapAt(m.extra, {"LOT_SIZE"});
    m.marketLot = mapAt(m.extra, {"MARKET_LOT_SIZE"});
    m.priceFilter = mapAt(m.extra, {"PRICE_FILTER", "priceFilter", "price_filter"});
    return m;
}

// Fills in what the row did not state, deriving a scale from a step or a step from a scale. With
// priceScale 2 and no price step, the step becomes 1 / 10^2 = 0.01. A value that stays unknown
// remains 0 for a step and -1 for a scale, and the quantisers skip that stage.
void deriveScales(BitgetSymbolMeta& m, bool sizeScaleRead)
{
    // The test is whether a scale was read, not whether it is negative, so a negative scale stated
    // by the row stays and is not replaced by one derived from the step.
    if (!sizeScaleRead)
        m.sizeScale = decimalsFromStep(m.sizeStep).value_or(-1);
    // The step comes first, while priceScale still holds only what was read. The scale is then
    // derived only if it is negative, so a stated scale is never overwritten by the step's
    // decimals.
    if (!(m.priceStep > 0) && m.priceScale >= 0)
        m.priceStep = 1.0 / std::pow(10.0, m.priceScale);
    if (m.priceScale < 0)
        m.priceScale = decimalsFromStep(m.priceStep).value_or(-1);
}

} // namespace

// Reads contract precision. The order of the keys in each list is the precedence: the extra
// block's own names come before the LOT_SIZE, MARKET_LOT_SIZE and price filter blocks. Since
// firstValue stops at the first non-null entry, an unreadable "sizeMultiplier" yields 0 even if
// "stepSize" holds a good number.
BitgetSymbolMeta contractMetaFromRow(const JsonObject& row)
{
    const RowMaps s = mapsOf(row);
    const JsonObject* x = &s.extra;
    BitgetSymbolMeta m;
    m.contract = true;
    m.sizeStep = asDouble(firstValue({{x, "sizeMultiplier"}, {x, "sizeMult"}, {x, "qtyStep"}, {&s.lot, "stepSize"},
                                      {&s.marketLot, "stepSize"}}))
                     .value_or(0);
    const auto sizeScale = asInt(firstValue({{x, "volumePlace"}, {x, "sizePlace"}, {x, "quantityPrecision"},
                                             {x, "qtyPrecision"}}));
    m.sizeScale = sizeScale.value_or(-1);
    m.minQty = asDouble(firstValue({{x, "minTradeNum"}, {x, "minTradeQty"}, {x, "minQty"}, {x, "minOrderQty"},
                                    {&s.lot, "minQty"}, {&s.marketLot, "minQty"}}))
                   .value_or(0);
    m.priceStep = asDouble(firstValue({{x, "priceStep"}, {x, "tickSize"}, {&s.priceFilter, "tickSize"},
                                       {&s.priceFilter, "priceStep"}}))
                      .value_or(0);
    // The row's own "price_place" outranks every spelling inside the extra block.
    m.priceScale = asInt(firstValue({{&s.row, "price_place"}, {x, "pricePlace"}, {x, "price_place"},
                                     {x, "pricePrecision"}, {x, "priceScale"}}))
                       .value_or(-1);
    deriveScales(m, sizeScale.has_value());
    return m;
}

// The spot counterpart differs in its key order and in having a quoteScale, the decimals allowed
// for an amount of quote currency. It leaves the contract flag alone, which makes resolveSizeScale
// use the stated size scale without comparing it with the step.
BitgetSymbolMeta spotMetaFromRow(const JsonObject& row)
{
    const RowMaps s = mapsOf(row);
    const JsonObject* x = &s.extra;
    BitgetSymbolMeta m;
    m.sizeStep = asDouble(firstValue({{x, "sizeMultiplier"}, {x, "qtyStep"}, {x, "sizeStep"}, {x, "stepSize"},
                                      {&s.lot, "stepSize"}, {&s.marketLot, "stepSize"}}))
                     .value_or(0);
    const auto sizeScale = asInt(firstValue({{x, "volumePlace"}, {x, "sizePlace"}, {x, "quantityPrecision"},
                                             {x, "qtyPrecision"}, {x, "basePrecision"}}));
    m.sizeScale = sizeScale.value_or(-1);
    m.priceStep = asDouble(firstValue({{x, "priceStep"}, {x, "tickSize"}, {&s.priceFilter, "tickSize"},
                                       {&s.priceFilter, "priceStep"}}))
                      .value_or(0);
    m.priceScale = asInt(firstValue({{&s.row, "price_place"}, {x, "pricePlace"}, {x, "price_place"},
                                     {x, "pricePrecision"}, {x, "priceScale"}}))
                       .value_or(-1);
    // Without a quote precision of its own, the pair's price_place serves as the quote scale.
    m.quoteScale = asInt(firstValue({{x, "quotePrecision"}, {x, "quoteScale"}, {x, "quotePlace"},
                                     {x, "amountPrecision"}, {&s.row, "price_place"}}))
                       .value_or(-1);
    m.minQty = asDouble(firstValue({{x, "minQty"}, {&s.lot, "minQty"}, {&s.marketLot, "minQty"}, {x, "minTradeNum"},
                                    {x, "minTradeQty"}}))
                   .value_or(0);
    deriveScales(m, sizeScale.has_value());
    return m;
}

// Reads the precision row a request can carry under "symbolMeta". Without such an object the
// result is a default meta.
BitgetSymbolMeta symbolMetaFromExtra(const JsonObject& extra, bool futures)
{
    const auto* row = extra.if_contains("symbolMeta");
    if (!row || !row->is_object())
        return {};
    return futures ? contractMetaFromRow(row->get_object()) : spotMetaFromRow(row->get_object());
}

// A hint can only add decimals. With a scale of 2, a hint of 4 gives 4 and a hint of 1 leaves 2.
// The step is derived only when there is none, so a known step still decides the grid in
// quantizePrice whatever the hint says.
BitgetSymbolMeta withPriceScaleHint(BitgetSymbolMeta meta, std::optional<int> hint)
{
    if (!hint || *hint < 0)
        return meta;
    meta.priceScale = std::max(*hint, meta.priceScale);
    if (!(meta.priceStep > 0))
        meta.priceStep = 1.0 / std::pow(10.0, meta.priceScale);
    return meta;
}

// For a contract the finer of the two sources wins, so that truncating to the scale cannot cut
// digits the step allows: a step with 3 decimals and a stated scale of 2 give 3. Spot uses the
// stated scale as it is. -1 means no limit is known.
int resolveSizeScale(const BitgetSymbolMeta& meta)
{
    if (!meta.contract)
        return meta.sizeScale;
    const std::optional<int> fromStep = decimalsFromStep(meta.sizeStep);
    if (!fromStep)
        return meta.sizeScale;
    return std::max(*fromStep, meta.sizeScale);
}

// Fits a size to the grid, always downwards, so an order never becomes larger than what was asked.
// With step 0.01, scale 2 and minimum 0.05, 0.1279 becomes 0.12, while 0.0479 becomes 0.04 and
// then 0 for being under the minimum. Callers must therefore test the result for > 0 before using
// it.
double quantizeSize(const BitgetSymbolMeta& meta, double quantity, std::optional<int> forcedScale)
{
    // Zero, negative and NaN input is handed back unchanged; written as !(quantity > 0), the test
    // catches NaN too. The callers' own > 0 test turns it away.
    if (!(quantity > 0))
        return quantity;
    double q = meta.sizeStep > 0 ? floorToStep(quantity, meta.sizeStep) : quantity;
    // A forced scale replaces the symbol's scale but not its step, which has already been applied.
    // So it can make the size coarser, never finer than the step. A negative one switches
    // truncation off.
    const int scale = forcedScale ? *forcedScale : resolveSizeScale(meta);
    if (scale >= 0)
        q = truncateToScale(q, scale);
    if (meta.minQty > 0 && q < meta.minQty)
        return 0;
    return q;
}

// Prices are floored for buys and sells alike. With step 0.5, 101.7 becomes 101.5, and 0.3 becomes
// 0, so a positive price can come back as 0 and callers that need a real price have to test for
// that. Non-finite and non-positive input passes through unchanged.
double quantizePrice(const BitgetSymbolMeta& meta, double price)
{
    if (!std::isfinite(price) || !(price > 0))
        return price;
    double p = meta.priceStep > 0 ? floorToStep(price, meta.priceStep) : price;
    if (meta.priceScale >= 0)
        p = truncateToScale(p, meta.priceScale);
    return p;
}

// Names the product line a request belongs to. The mode decides when it names a known line, and
// only otherwise does the symbol's ending count: without a mode BTCUSDC gives USDC-FUTURES, BTCUSD
// gives COIN-FUTURES and BTCUSDT falls through to USDT-FUTURES.
QString categoryOf(const QString& symbol, const std::optional<QString>& mode, bool futures)
{
    if (!futures)
        return QStringLiteral("SPOT");
    const QString m = mode.value_or(QString()).toUpper();
    if (m.contains(QLatin1String("USDC")))
        return QStringLiteral("USDC-FUTURES");
    if (m.contains(QLatin1String("COIN")))
        return QStringLiteral("COIN-FUTURES");
    if (m.contains(QLatin1String("USDT")))
        return QStringLiteral("USDT-FUTURES");
    const QString s = symbol.trimmed().toUpper();
    if (s.endsWith(QLatin1String("USDC")))
        return QStringLiteral("USDC-FUTURES");
    if (s.endsWith(QLatin1String("USD")))
        return QStringLiteral("COIN-FUTURES");
    return QStringLiteral("USDT-FUTURES");
}

// Pulls the number of decimals the exchange asks for out of its refusal text: "checkScale=2" and
// "checkscale : 2" both give 2. Text without that pattern gives none, and the caller then has no
// scale to try.
std::optional<int> checkScaleOf(const QString& message)
{
    static const QRegularExpression re(QStringLiteral("checkScale\\s*[=:]\\s*(\\d+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(message);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toInt();
}

// Lists the size scales to try, the likeliest first: the one the exchange named, the symbol's own,
// then a fixed series. With 2 asked, a sizeScale of 4 and a quoteScale of 2 the list begins 2, 4,
// 8, 6, 3.
QList<int> spotScaleLadder(std::optional<int> asked, const BitgetSymbolMeta& meta)
{
    QList<int> out;
    // Unknown scales (-1) and repeats are dropped, since repeating a scale would resend a body
    // that was already refused. The cap bounds how many orders one submit can send.
    auto add = [&out](int s) {
        if (s >= 0 && !out.contains(s) && out.size() < BitgetOrderAdapter::kMaxSpotScaleTries)
            out << s;
    };
    if (asked)
        add(*asked);
    add(meta.sizeScale);
    add(meta.quoteScale);
    for (int s : {8, 6, 4, 3, 2, 1, 0})
        add(s);
    return out;
}

} // namespace bitget

namespace {

using exchange_kit::cancelVerdict;
using exchange_kit::jsonText;

// Limit or market is one question and conditional or plain, below, another. The builders combine
// the two answers, so limitStopLoss is both limit and conditional.
bool isLimit(const OrderRequest& r)
{
    return r.type == OrderTypeKind::limit || r.type == OrderTypeKind::limitStopLoss;
}

bool isConditional(const OrderRequest& r)
{
    return r.type == OrderTypeKind::limitStopLoss || r.type == OrderTypeKind::marketStopLoss;
}

QString extraText(const OrderRequest& r, std::string_view key)
{
    const auto* v = r.extra.if_contains(key);
    return v ? text(v) : QString();
}

// An absent, unreadable or non-finite entry counts as 0, which the TP/SL code takes as "not set".
double extraNumber(const OrderRequest& r, std::string_view key)
{
    const auto* v = r.extra.if_contains(key);
    const auto d = v ? finite(v) : std::nullopt;
    return d.value_or(0);
}

QString normalizedPositionSide(const OrderRequest& r)
{
    const QString p = extraText(r, "positionSide").toUpper();
    if (p == QLatin1String("LONG") || p == QLatin1String("BUY"))
        return QStringLiteral("long");
    if (p == QLatin1String("SHORT") || p == QLatin1String("SELL"))
        return QStringLiteral("short");
    return {};
}

// An explicit open or close in the request wins over the reduce-only flag. Any other text is
// ignored and the flag decides.
QString tradeSideOf(const OrderRequest& r)
{
    QString t = extraText(r, "tradeSide").toLower();
    if (t.isEmpty())
        t = extraText(r, "bitgetTradeSide").toLower();
    if (t == QLatin1String("open") || t == QLatin1String("close"))
        return t;
    return r.isReduceOnly() ? QStringLiteral("close") : QStringLiteral("open");
}

QString posSideOf(const OrderRequest& r)
{
    if (const QString p = normalizedPositionSide(r); !p.isEmpty())
        return p;
    const bool buy = r.side == OrderSide::buy;
    // Without a stated position side it follows from direction and purpose: a buy that opens and a
    // sell that reduces concern the long; a sell that opens and a buy that reduces concern the
    // short.
    return (buy != r.isReduceOnly()) ? QStringLiteral("long") : QStringLiteral("short");
}

// Only the two mark spellings select the mark price. Everything else, "latest" and an empty text
// included, becomes "market".
QString triggerByOf(const OrderRequest& r)
{
    const QString t = extraText(r, "triggerPriceType").toLower();
    return t == QLatin1String("mark") || t == QLatin1String("mark_price") ? QStringLiteral("mark") : QStringLiteral("market");
}

QString timeInForceOf(const OrderRequest& r)
{
    const QString tif = r.timeInForce.value_or(QStringLiteral("gtc")).trimmed().toLower();
    // An unknown time in force is not refused but sent as "gtc", so an unrecognised spelling makes
    // an order that stays on the book.
    return tif == QLatin1String("ioc") || tif == QLatin1String("fok") || tif == QLatin1String("post_only")
        ? tif
        : QStringLiteral("gtc");
}

[[noreturn]] void refuse(const QString& text)
{
    // This is how the builders report a request they cannot express. The exception type matters:
    // the submit and modify paths catch std::invalid_argument and turn it into a failed result
    // before that body is sent.
    throw std::invalid_argument(text.toStdString());
}

void addPresetTpSl(JsonObject& body, const OrderRequest& r, const BitgetSymbolMeta& meta, bool withMode)
{
    // An order that closes a position carries no preset TP/SL, whether that shows in the
    // reduce-only flag or in the trade side.
    if (r.isReduceOnly() || tradeSideOf(r) == QLatin1String("close"))
        return;
    const double tp = extraNumber(r, "tp_trigger_price");
    const double sl = extraNumber(r, "sl_trigger_price");
    // The mode is written only when the order type asks for it and at least one leg is set, so an
    // order without legs has no stray tpslMode.
    if (withMode && (tp > 0 || sl > 0))
        body["tpslMode"] = "partial";
    if (tp > 0) {
        body["takeProfit"] = jsonText(plainDecimal(quantizePrice(meta, tp)));
        body["tpTriggerBy"] = jsonText(triggerByOf(r));
        body["tpOrderType"] = "market";
    }
    if (sl > 0) {
        body["stopLoss"] = jsonText(plainDecimal(quantizePrice(meta, sl)));
        body["slTriggerBy"] = jsonText(triggerByOf(r));
        body["slOrderType"] = "market";
    }
}

// Whether a whole-position TP/SL is the take-profit leg; the stop-loss leg when neither its kind nor a
// reference price tells.
std::optional<bool> isTakeProfitLeg(const OrderRequest& r)
{
    // The stated kind is tested first, with TAKE_PROFIT ahead of STOP so that a kind containing
    // both counts as take-profit. Every path returns a value, which buildFuturesOrder relies on
    // when it dereferences the result.
    const QString kind = extraText(r, "algoOrderType").trimmed().toUpper();
    if (kind.contains(QLatin1String("TAKE_PROFIT")))
        return true;
    if (kind.contains(QLatin1String("STOP")))
        return false;
    const double ref = r.referencePrice.value_or(0);
    // Without both prices there is nothing to compare, and the leg counts as stop-loss. With a
    // reference of 100, a sell triggered at 110 takes profit and a buy triggered at 110 stops a
    // loss; a trigger equal to the reference is a stop-loss as well.
    if (!(ref > 0) || !(r.triggerPrice.value_or(0) > 0))
        return false;
    // A sell closes a long: above the reference it takes profit. A buy closes a short: below.
    return r.side == OrderSide::sell ? *r.triggerPrice > ref : *r.triggerPrice < ref;
}

QString replyCode(const std::optional<Json>& raw)
{
    // Empty when there is no JSON object, so comparing it with an error code simply fails.
    return raw && raw->is_object() ? text(raw->get_object(), "code") : QString();
}

OrderResult failure(const QString& message, const QString& requestId, std::optional<Json> raw = std::nullopt)
{
    // The delivery is left as OrderResult::fail sets it. Callers add withDelivery when nothing was
    // sent or when the outcome is unknown, and the retry logic and the later look-up depend on
    // that distinction.
    return OrderResult::fail(message, QStringLiteral("Bitget"), requestId, std::move(raw));
}

// The text a request that cannot be expressed as a body is refused with.
QString builderRefusal(const std::exception& e)
{
    return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
}

QString userSocketKey(const OrderAccount& account, bool futures)
{
    // The key under which the account's user socket is found. Spot and futures have separate
    // sockets, so orders of one market never wait on the other's stream.
    return account.accountKey.trimmed() + (futures ? QStringLiteral("_bitget_futures_user") : QStringLiteral("_bitget_spot_user"));
}

} // namespace

BitgetOrderAdapter::BitgetOrderAdapter(OrderMarketType market)
    : m_market(market)
{
}

QString BitgetOrderAdapter::buildRequestId() const
{
    // Spot ids name the market; the random tail keeps two adapters of one millisecond apart.
    const QString prefix = m_market == OrderMarketType::spot ? QStringLiteral("Bitget-spot-") : QStringLiteral("Bitget-");
    // The id also goes out as the socket message id, and executeOnSocket recognises its reply by
    // it. Two requests under way at once must therefore not share one.
    return prefix + QString::number(Clock::instance().epochMs()) + u'-'
        + QString::number(QRandomGenerator::global()->bounded(1u << 20));
}

QString BitgetOrderAdapter::buildClientOid() const
{
    // Millisecond time followed by a random number below 2^20, without a separator: time
    // 1700000000000 and tail 42 give "qv170000000000042". Only letters and digits appear in it.
    return QStringLiteral("qv") + QString::number(Clock::instance().epochMs())
        + QString::number(QRandomGenerator::system()->bounded(1u << 20));
}

// True only for a boolean true under one of the two keys; a text "true" or a 1 does not count.
// Even then the request must be a reduce-only futures market order, so a stray flag on an opening
// order cannot close a position.
bool BitgetOrderAdapter::isCloseAll(const OrderRequest& request)
{
    for (const char* key : {"closeAll", "bitgetUseClosePositionsApi"})
        if (const auto* v = request.extra.if_contains(key); v && v->is_bool() && v->get_bool())
            return request.isFutures() && request.isReduceOnly() && request.type == OrderTypeKind::market;
    return false;
}

// Chooses one of four shapes by testing them in a fixed order: whole close, whole-position TP/SL,
// opening trigger order, plain order. The first two return before any size is worked out, since
// their bodies carry none. A request that fits no valid body throws through refuse. The hold mode
// decides between posSide and reduceOnly, and forcedScale serves only the resend after a precision
// refusal.
BitgetRestOrder BitgetOrderAdapter::buildFuturesOrder(const OrderRequest& r, const BitgetSymbolMeta& meta,
                                                      const QString& holdMode, std::optional<int> forcedScale)
{
    const QString category = categoryOf(r.symbol, r.mode, true);
    const QString symbol = r.symbol;
    const bool hedge = holdMode == QLatin1String("hedge_mode");
    const QString clientOid = r.clientOrderId.value_or(QString()).trimmed();
    BitgetRestOrder out;
    JsonObject& b = out.body;
    // The whole close is built without touching the meta and without any refusal, which is why
    // submitFutures can pass an empty meta and call this outside a try block. Its body holds no
    // clientOid, so lookupOrderOf judges the outcome by the position.
    if (isCloseAll(r)) {
        out.path = QStringLiteral("/api/v3/trade/close-positions");
        b["symbol"] = jsonText(symbol);
        b["category"] = jsonText(category);
        // A buy closes the short, a sell the long.
        const QString side = normalizedPositionSide(r);
        b["posSide"] = jsonText(!side.isEmpty() ? side : r.side == OrderSide::buy ? QStringLiteral("short") : QStringLiteral("long"));
        return out;
    }
    const bool limit = isLimit(r);
    // A reduce-only conditional order acts on the entire position (tpslMode "full"), so it names
    // no quantity. It must be handled ahead of the size check below, or a request with quantity 0
    // would be refused.
    if (isConditional(r) && r.isReduceOnly()) {
        if (!(r.triggerPrice.value_or(0) > 0))
            refuse(lookUpText(QStringLiteral("bitget_futures_tpsl_missing_trigger_price")));
        const auto takeProfit = isTakeProfitLeg(r);
        if (limit && !(r.price.value_or(0) > 0))
            refuse(lookUpText(QStringLiteral("bitget_futures_limit_tpsl_missing_price")));
        out.path = QStringLiteral("/api/v3/trade/place-strategy-order");
        b["category"] = jsonText(category);
        b["symbol"] = jsonText(symbol);
        b["type"] = "tpsl";
        b["tpslMode"] = "full";
        b["side"] = r.side == OrderSide::buy ? "buy" : "sell";
        b["posSide"] = jsonText(posSideOf(r));
        b["reduceOnly"] = "yes";
        // The chosen leg sets the prefix of its fields. A take-profit at 120 with a limit price of
        // 119 gives takeProfit "120", tpTriggerBy, tpOrderType "limit" and tpLimitPrice "119"; a
        // stop-loss uses the same pattern with sl.
        const char* p = *takeProfit ? "tp" : "sl";
        b[*takeProfit ? "takeProfit" : "stopLoss"] = jsonText(plainDecimal(quantizePrice(meta, *r.triggerPrice)));
        b[std::string(p) + "TriggerBy"] = jsonText(triggerByOf(r));
        b[std::string(p) + "OrderType"] = limit ? "limit" : "market";
        if (limit)
            b[std::string(p) + "LimitPrice"] = jsonText(plainDecimal(quantizePrice(meta, *r.price)));
        if (!clientOid.isEmpty())
            b["clientOid"] = jsonText(clientOid);
        return out;
    }
    // Tested ahead of the size so that a request lacking both is told about the trigger first.
    if (isConditional(r) && !(r.triggerPrice.value_or(0) > 0))
        refuse(lookUpText(QStringLiteral("bitget_futures_tpsl_missing_trigger_price")));
    // The size may come back as 0 after flooring or for being under the minimum. It is refused
    // here, before any path or field is set.
    const double qty = quantizeSize(meta, r.quantity, forcedScale);
    if (!(qty > 0))
        refuse(lookUpText(QStringLiteral("bitget_futures_quantity_invalid")));
    if (isConditional(r)) {
        if (!(r.triggerPrice.value_or(0) > 0))
            refuse(lookUpText(QStringLiteral("bitget_futures_tpsl_missing_trigger_price")));
        if (limit && !(r.price.value_or(0) > 0))
            refuse(lookUpText(QStringLiteral("bitget_futures_limit_tpsl_missing_price")));
        out.path = QStringLiteral("/api/v3/trade/place-strategy-order");
        b["type"] = "trigger";
        b["symbol"] = jsonText(symbol);
        b["category"] = jsonText(category);
        b["qty"] = jsonText(plainDecimal(qty));
        b["triggerPrice"] = jsonText(plainDecimal(quantizePrice(meta, *r.triggerPrice)));
        b["triggerBy"] = jsonText(triggerByOf(r));
        b["side"] = r.side == OrderSide::buy ? "buy" : "sell";
        b["triggerOrderType"] = limit ? "limit" : "market";
        // Reduce-only conditional orders have already returned above, so what gets here always
        // opens.
        b["reduceOnly"] = "no";
        if (limit)
            b["triggerOrderPrice"] = jsonText(plainDecimal(quantizePrice(meta, *r.price)));
        // In hedge mode an order must say which of the two positions it concerns. In one-way mode
        // there is only one, so the field stays out.
        if (hedge)
            b["posSide"] = jsonText(posSideOf(r));
        if (!clientOid.isEmpty())
            b["clientOid"] = jsonText(clientOid);
        addPresetTpSl(b, r, meta, true);
        return out;
    }
    if (limit && !(r.price.value_or(0) > 0))
        refuse(lookUpText(QStringLiteral("bitget_futures_limit_missing_price")));
    out.path = QStringLiteral("/api/v3/trade/place-order");
    b["symbol"] = jsonText(symbol);
    b["category"] = jsonText(category);
    b["qty"] = jsonText(plainDecimal(qty));
    b["side"] = r.side == OrderSide::buy ? "buy" : "sell";
    b["orderType"] = limit ? "limit" : "market";
    if (limit)
        b["timeInForce"] = jsonText(timeInForceOf(r));
    // Anything but ISOLATED, a missing margin type included, is sent as crossed.
    b["marginMode"] = extraText(r, "marginType").toUpper() == QLatin1String("ISOLATED") ? "isolated" : "crossed";
    if (hedge)
        b["posSide"] = jsonText(posSideOf(r));
    if (limit)
        b["price"] = jsonText(plainDecimal(quantizePrice(meta, *r.price)));
    // posSide and reduceOnly exclude each other here. In hedge mode a close is expressed by side
    // and posSide together (a sell on the long), in one-way mode by reduceOnly. submitFutures
    // depends on this when it rebuilds the order as one-way after code 40774.
    if (!hedge)
        b["reduceOnly"] = r.isReduceOnly() ? "yes" : "no";
    if (!clientOid.isEmpty())
        b["clientOid"] = jsonText(clientOid);
    // The last argument adds tpslMode for limit orders only; a market order carries its legs
    // without it.
    addPresetTpSl(b, r, meta, limit);
    return out;
}

namespace {

// The quote amount a spot market buy spends: the one the order service converted from, when it did.
double spotQuoteAmount(const OrderRequest& r)
{
    // Only a market buy can be sized by what it spends. For every other order the answer is 0,
    // which the callers take as "sized in base currency".
    if (r.type != OrderTypeKind::market && r.type != OrderTypeKind::marketStopLoss)
        return 0;
    if (r.side != OrderSide::buy)
        return 0;
    // The order service may already have turned a quote amount into base units. The original
    // amount is then taken back, so that a buy of 50 USDT is sent as 50 and not as a converted
    // figure that has been rounded. inputQuantity stands in when the original is absent.
    if (const auto* f = r.extra.if_contains("normalizedFromQuote"); f && f->is_bool() && f->get_bool()) {
        const double amount = extraNumber(r, "normalizedOriginalQuantity");
        return amount > 0 ? amount : extraNumber(r, "inputQuantity");
    }
    return r.quantityUnit == OrderQuantityUnit::quote ? r.quantity : 0;
}

// Fits a spot size in either currency. A base size goes through quantizeSize with its step and
// minimum. A quote amount is only truncated, as step and minimum quantity are in base units:
// 25.678 with a quote scale of 2 becomes 25.67.
double quantizeSpotSize(const BitgetSymbolMeta& meta, bool quoteSized, double size, std::optional<int> forcedScale)
{
    // A negative scale means "not known". Dropped here, it lets the symbol's own scales apply
    // instead of switching truncation off.
    if (forcedScale && *forcedScale < 0)
        forcedScale.reset();
    if (!std::isfinite(size) || !(size > 0))
        return 0;
    if (quoteSized) {
        // The scale is the first known of the forced one, the quote scale and the price scale,
        // with 8 decimals as the last resort.
        const int scale = forcedScale ? *forcedScale
                          : meta.quoteScale >= 0 ? meta.quoteScale
                          : meta.priceScale >= 0 ? meta.priceScale
                                                 : 8;
        return truncateToScale(size, scale);
    }
    return quantizeSize(meta, size, forcedScale);
}

// The preset TP/SL of a spot order; a price that quantises to 0 is left out.
void addSpotPresetTpSl(JsonObject& b, const OrderRequest& r, const BitgetSymbolMeta& meta, bool withTriggerBy)
{
    for (const bool tp : {true, false}) {
        const double v = extraNumber(r, tp ? "tp_trigger_price" : "sl_trigger_price");
        const double q = v > 0 ? quantizePrice(meta, v) : 0;
        if (!(q > 0))
            continue;
        const char* p = tp ? "tp" : "sl";
        b[tp ? "takeProfit" : "stopLoss"] = jsonText(plainDecimal(q));
        if (withTriggerBy)
            b[std::string(p) + "TriggerBy"] = jsonText(triggerByOf(r));
        b[std::string(p) + "OrderType"] = "market";
    }
}

bool isSpotLimitAsTrigger(const OrderRequest& r)
{
    if (r.type != OrderTypeKind::limit)
        return false;
    const auto* f = r.extra.if_contains("spotLimitAsTrigger");
    // Either the explicit flag or a positive trigger price turns a limit order into a plan.
    // toSpotLimitPlan sets the flag when a refused limit order is to be placed again this way.
    return (f && f->is_bool() && f->get_bool()) || r.triggerPrice.value_or(0) > 0;
}

bool isSpotPlan(const OrderRequest& r)
{
    // The spot builder, the optimistic row and its label all ask here, so an order is shown as the
    // same kind it was sent as.
    return isConditional(r) || isSpotLimitAsTrigger(r);
}

} // namespace

// Builds either a strategy order, when a trigger is involved, or a plain one. Every price and size
// is tested twice, once as given and once after fitting, because flooring can turn a small
// positive number into 0; each case has its own text. A refusal throws, and the half-filled body
// is discarded with it.
BitgetRestOrder BitgetOrderAdapter::buildSpotOrder(const OrderRequest& r, const BitgetSymbolMeta& meta,
                                                   std::optional<int> forcedScale)
{
    const bool limit = isLimit(r);
    const QString clientOid = r.clientOrderId.value_or(QString()).trimmed();
    BitgetRestOrder out;
    JsonObject& b = out.body;
    if (isSpotPlan(r)) {
        const double trigger = r.triggerPrice.value_or(0);
        if (!(trigger > 0))
            refuse(lookUpText(QStringLiteral("bitget_spot_tpsl_missing_trigger_price")));
        const double triggerQ = quantizePrice(meta, trigger);
        if (!(triggerQ > 0))
            refuse(lookUpText(QStringLiteral("bitget_spot_trigger_price_precision_invalid")));
        // A plan is sized from the request's quantity in base units, without the quote handling
        // used for plain market buys below.
        const double qty = quantizeSpotSize(meta, false, r.quantity, forcedScale);
        if (!(qty > 0))
            refuse(lookUpText(QStringLiteral("bitget_spot_quantity_invalid")));
        out.path = QStringLiteral("/api/v3/trade/place-strategy-order");
        b["category"] = "SPOT";
        b["symbol"] = jsonText(r.symbol);
        b["side"] = r.side == OrderSide::buy ? "buy" : "sell";
        b["type"] = "trigger";
        b["triggerPrice"] = jsonText(plainDecimal(triggerQ));
        b["triggerOrderType"] = limit ? "limit" : "market";
        b["qty"] = jsonText(plainDecimal(qty));
        b["triggerBy"] = jsonText(triggerByOf(r));
        if (limit) {
            if (!(r.price.value_or(0) > 0))
                refuse(lookUpText(QStringLiteral("bitget_spot_limit_tpsl_missing_price")));
            const double price = quantizePrice(meta, *r.price);
            if (!(price > 0))
                refuse(lookUpText(QStringLiteral("bitget_spot_limit_tpsl_price_precision_invalid")));
            b["triggerOrderPrice"] = jsonText(plainDecimal(price));
        }
        addSpotPresetTpSl(b, r, meta, true);
        if (!clientOid.isEmpty())
            b["clientOid"] = jsonText(clientOid);
        return out;
    }
    const double quote = spotQuoteAmount(r);
    // The same "qty" field holds quote currency for a market buy sized by amount and base currency
    // for everything else: a buy for 50 USDT sends "50", a sell of 0.01 BTC sends "0.01". The
    // first argument picks the matching scale.
    const double qty = quote > 0 ? quantizeSpotSize(meta, true, quote, forcedScale)
                                 : quantizeSpotSize(meta, false, r.quantity, forcedScale);
    if (!(qty > 0))
        refuse(lookUpText(QStringLiteral("bitget_spot_quantity_invalid")));
    out.path = QStringLiteral("/api/v3/trade/place-order");
    b["category"] = "SPOT";
    b["symbol"] = jsonText(r.symbol);
    b["side"] = r.side == OrderSide::buy ? "buy" : "sell";
    b["orderType"] = limit ? "limit" : "market";
    b["qty"] = jsonText(plainDecimal(qty));
    if (limit) {
        b["timeInForce"] = jsonText(timeInForceOf(r));
        if (!(r.price.value_or(0) > 0))
            refuse(lookUpText(QStringLiteral("bitget_spot_limit_missing_price")));
        const double price = quantizePrice(meta, *r.price);
        if (!(price > 0))
            refuse(lookUpText(QStringLiteral("bitget_spot_limit_price_precision_invalid")));
        b["price"] = jsonText(plainDecimal(price));
    }
    // A plain spot order gives its TP/SL legs no trigger source, whereas the plan above does.
    addSpotPresetTpSl(b, r, meta, false);
    if (!clientOid.isEmpty())
        b["clientOid"] = jsonText(clientOid);
    return out;
}

// Sends one message over the account's user socket and waits for the reply that carries requestId.
// The flags in the result tell the caller what it may do next: not sent allows another road, sent
// but not answered leaves the outcome open, and answered brings a verdict in success. The wait
// ends with the matching reply, a stream error, an exception or the time limit.
QCoro::Task<BitgetTradeWsResult> BitgetOrderAdapter::executeOnSocket(OrderAccount account, bool futures, Json message,
                                                                     QString requestId)
{
    BitgetTradeWsResult out;
    const QString key = userSocketKey(account, futures);
    auto* sessions = tryFind<AccountUserWsService>();
    auto* sockets = tryFind<WebSocketService>();
    // Both tests are needed: the session service says whether the account's login on the socket is
    // ready, the socket service whether the connection itself is up. Failing here leaves attempted
    // and sent false, so callers may turn to REST.
    if (!sessions || !sockets || !sessions->isUserWsReady(account.accountKey.trimmed()) || !sockets->isConnected(key)) {
        out.message = QStringLiteral("Bitget trade WS is not ready");
        co_return out;
    }
    WebSocketMessageStream* stream = sockets->stream(key);
    if (!stream) {
        out.message = QStringLiteral("Bitget trade WS stream is not available");
        co_return out;
    }
    out.attempted = true;
    // The completer and the reply are shared pointers because the signal handlers and the queued
    // call keep their own hold on them.
    auto done = std::make_shared<AsyncCompleter>();
    auto reply = std::make_shared<std::optional<bj::value>>();
    // Owner of the connections and of the timer callback. It lives in the coroutine frame, so when
    // the function ends Qt drops them all, and no handler can run later with the dangling pointer
    // that finish captures.
    QObject context;
    auto finish = [done, &context] {
        // The completion is queued rather than called directly. The waiting coroutine then resumes
        // from the event loop and not inside the signal's delivery, where it would destroy the
        // context while the stream is still calling its handlers.
        QMetaObject::invokeMethod(&context, [done] { done->complete(); }, Qt::QueuedConnection);
    };
    // Connected before the send, otherwise a quick reply could arrive with nobody listening.
    const auto listener = QObject::connect(stream, &WebSocketMessageStream::received, &context,
                                           [reply, requestId, finish](const QByteArray& data, bool isText) {
                                               // The first matching reply is kept, and a second one
                                               // with the same id cannot overwrite it.
                                               if (*reply)
                                                   return;
                                               bj::value v = decodeWsPayload(data, isText);
                                               // The stream also carries account pushes and answers
                                               // to other orders. Only the payload with this
                                               // request's id ends the wait.
                                               if (!v.is_object() || tradeResponseId(v) != requestId)
                                                   return;
                                               *reply = std::move(v);
                                               finish();
                                           });
    // A stream error ends the wait with its own text; a closed stream leaves it to the time limit.
    auto streamError = std::make_shared<QString>();
    QObject::connect(stream, &WebSocketMessageStream::failed, &context, [streamError, finish](const QString& error) {
        if (streamError->isEmpty())
            *streamError = error.isEmpty() ? QStringLiteral("Bitget trade WS stream error") : error;
        finish();
    });
    ScopedTimer timer = Clock::singleShot(kTradeReplyTimeoutMs, &context, finish);
    try {
        co_await sockets->send(key, message);
        // Set only after send has returned. An exception from send leaves it false, so the order
        // may still go by REST; one thrown during the wait finds it true, and the outcome then
        // stays open.
        out.sent = true;
        co_await done->wait();
    } catch (const std::exception& e) {
        out.message = QString::fromUtf8(e.what());
    }
    QObject::disconnect(listener);
    // A reply counts even if a stream error or the timer fired as well, because a verdict from the
    // exchange outranks a guess about the connection.
    if (*reply) {
        out.answered = true;
        const bj::object ack = normalizeTradeAck((*reply)->get_object());
        out.success = isTradeSuccess(ack);
        if (!out.success)
            out.message = tradeErrorMessage(ack);
        out.raw = Json(ack);
        co_return out;
    }
    // The reason is taken in this order: the exception's text, the stream's error, then the time
    // limit. An empty message at this point can only mean that the wait ran out, which is how
    // timedOut is told.
    if (out.message.isEmpty())
        out.message = *streamError;
    const bool timedOut = out.message.isEmpty();
    if (timedOut)
        out.message = QStringLiteral("Bitget trade WS response timeout");
    qDebug().noquote() << QStringLiteral("[Bitget][trade-ws][%1] requestId=").arg(timedOut ? "timeout" : "error") + requestId
                              + " sent=" + (out.sent ? "true" : "false") + " error=" + out.message;
    co_return out;
}

// Carries one built order to the exchange and sorts the outcome for the retry logic. correctable
// is set only for a refusal after which a changed body may follow; viaSocket tells which road gave
// the verdict. messageId identifies the socket message, while requestId is the one the result
// reports, so several attempts show up as one request.
QCoro::Task<BitgetOrderAdapter::Attempt> BitgetOrderAdapter::place(OrderAccount account, BitgetRestOrder order,
                                                                   QString category, QString messageId,
                                                                   QString requestId, Route route)
{
    Attempt out;
    // Only plain orders can use the socket. Strategy orders and whole closes go by REST whatever
    // route is asked for.
    if (route != Route::restOnly && order.path == QLatin1String("/api/v3/trade/place-order")) {
        const Json payload = buildPlaceOrderPayload(order.body, category, messageId);
        const BitgetTradeWsResult ws =
            co_await executeOnSocket(account, m_market == OrderMarketType::futures, payload, messageId);
        // Once the message has left, every branch returns. Falling through to REST here could
        // place the order twice.
        if (ws.sent) {
            out.viaSocket = true;
            if (!ws.answered) {
                // Sent, no verdict: never sent again; the order service looks the clientOid up.
                out.result = failure(ws.message, requestId).withDelivery(OrderDelivery::unknown);
                co_return out;
            }
            if (!ws.success) {
                const QString text = ws.message.isEmpty()
                    ? lookUpTextWithParams(QStringLiteral("platform_ws_order_failed"), {{QStringLiteral("platform"), QStringLiteral("Bitget")}})
                    : ws.message;
                out.result = failure(text, requestId, ws.raw);
                out.correctable = true;
                co_return out;
            }
            JsonObject raw = ws.raw && ws.raw->is_object() ? ws.raw->get_object() : JsonObject();
            // Marks the reply with the road it came by.
            raw["__transport"] = "ws";
            out.result = OrderResult::ok(platform(), Json(std::move(raw)), requestId);
            co_return out;
        }
        // Used for corrected bodies after a socket refusal: if the socket is gone by then, nothing
        // is sent, and the caller reports the earlier refusal.
        if (route == Route::socketOnly) {
            out.result = failure(ws.message, requestId).withDelivery(OrderDelivery::notSent);
            co_return out;
        }
        qDebug().noquote() << "[Bitget][order][fallback-rest] requestId=" + requestId + " reason=" + ws.message;
    }
    auto* service = tryFind<BitgetService>();
    if (!service) {
        out.result = failure(lookUpText(QStringLiteral("unknown_error")), requestId).withDelivery(OrderDelivery::notSent);
        co_return out;
    }
    const bool futures = m_market == OrderMarketType::futures;
    // Futures orders wait at most kRestReplyTimeoutMs for the answer, and the time-out text chosen
    // below for futures belongs to that limit.
    const BitgetReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret,
                                                       order.body, order.path, true,
                                                       futures ? int(kRestReplyTimeoutMs) : 0);
    // The service did not send the request at all, so the result can say so with certainty.
    if (r.skipped) {
        out.result = failure(r.error, requestId).withDelivery(OrderDelivery::notSent);
        co_return out;
    }
    // A refusal status without a JSON answer: its body's text, nothing placed.
    if (!r.body && r.status >= 300 && r.status < 500)
    {
        out.result = failure(r.text.trimmed().isEmpty() ? r.message() : r.text.trimmed(), requestId);
        co_return out;
    }
    // No answer, or a server error without a verdict: the order may stand.
    if (r.status == 0 || r.status >= 500 || !r.body) {
        QString text;
        // The three texts keep apart a wait that ran out, an answer that never came or could not
        // be read, and an error reported by the server. The delivery is unknown in each, so no
        // caller sends the order again.
        if (r.timedOut) {
            qDebug().noquote() << QStringLiteral("[Bitget]%1 订单 REST 响应超时: ").arg(futures ? "" : "[Spot]") + r.error;
            text = lookUpText(futures ? QStringLiteral("order_response_timeout_8s") : QStringLiteral("order_response_timeout"));
        } else if (r.status == 0 || !r.body) {
            text = lookUpTextWithParams(QStringLiteral("platform_rest_request_failed_check_network"),
                                        {{QStringLiteral("platform"), QStringLiteral("Bitget")}});
        } else {
            text = r.message();
        }
        out.result = failure(text, requestId).withDelivery(OrderDelivery::unknown);
        co_return out;
    }
    const Json raw(*r.body);
    if (!r.ok()) {
        out.result = failure(r.message(), requestId, raw);
        // Refused with an error status: reported as it is, never corrected and sent again.
        out.correctable = r.status >= 200 && r.status < 300;
        co_return out;
    }
    out.result = OrderResult::ok(platform(), raw, requestId);
    co_return out;
}

namespace {

// Unlike firstValue, a blank text does not decide: an empty "orderId" is skipped and the next key
// is tried.
QString firstText(const JsonObject& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = o.if_contains(k); v && !v->is_null()) {
            const QString t = text(v).trimmed();
            if (!t.isEmpty())
                return t;
        }
    return {};
}

// "profit_plan" or "loss_plan" of a whole-position TP/SL request.
QString tpslPlanTypeOf(const OrderRequest& r)
{
    return isTakeProfitLeg(r).value_or(false) ? QStringLiteral("profit_plan") : QStringLiteral("loss_plan");
}

QString upperPositionSide(const OrderRequest& r)
{
    const QString p = extraText(r, "positionSide").trimmed().toUpper();
    if (p == QLatin1String("LONG") || p == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (p == QLatin1String("SHORT") || p == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    // Text other than the four known words is returned in upper case as it stands, whereas
    // normalizedPositionSide gives an empty text for it. An absent side is empty here too, and the
    // callers derive one from the order's direction where they need it.
    return p;
}

QString rowPositionSide(const JsonObject& row)
{
    // Position rows name their side in either field. The BUY and SELL forms are mapped to LONG and
    // SHORT so that the result compares directly with upperPositionSide.
    QString p = text(row, "positionSide").trimmed().toUpper();
    if (p.isEmpty())
        p = text(row, "side").trimmed().toUpper();
    if (p == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (p == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    return p;
}

} // namespace

// Ids are looked for in the reply's "data", then at its top level. For the clientOid the request's
// own value is the last resort, so a reply without ids still gives a key for the provisional row.
// The orderId may remain empty.
QPair<QString, QString> BitgetOrderAdapter::replyIdsOf(const Json& reply, const OrderRequest& request)
{
    const JsonObject top = reply.is_object() ? reply.get_object() : JsonObject();
    const auto* d = top.if_contains("data");
    const JsonObject data = d && d->is_object() ? d->get_object() : JsonObject();
    QString orderId = firstText(data, {"orderId"});
    if (orderId.isEmpty())
        orderId = firstText(top, {"orderId"});
    QString clientOid = firstText(data, {"clientOid", "clientOrderId"});
    if (clientOid.isEmpty())
        clientOid = firstText(top, {"clientOid", "clientOrderId"});
    if (clientOid.isEmpty())
        clientOid = request.clientOrderId.value_or(QString()).trimmed();
    return {orderId, clientOid};
}

// USDC is settled by the mode or by the category derived from the symbol. Coin-margined contracts
// are paid in the base coin: with the mode COIN-FUTURES, BTCUSD gives BTC. Everything else is
// USDT.
QString BitgetOrderAdapter::marginCoinOf(const OrderRequest& request)
{
    const QString mode = request.mode.value_or(QString()).toUpper();
    if (mode.contains(QLatin1String("USDC")) || categoryOf(request.symbol, request.mode, true) == QLatin1String("USDC-FUTURES"))
        return QStringLiteral("USDC");
    if (mode.contains(QLatin1String("COIN"))) {
        QString s = request.symbol.trimmed().toUpper();
        if (s.endsWith(QLatin1String("USD")))
            return s.remove(QStringLiteral("USD"));
    }
    return QStringLiteral("USDT");
}

// Builds the row shown for a spot order until the exchange reports it. It goes through the same
// quantisers as the sent body, so its price and size look like what was placed. Unknown prices are
// written as 0, and nothing counts as filled yet.
JsonObject BitgetOrderAdapter::buildOptimisticOpenOrder(const OrderRequest& request, const BitgetSymbolMeta& meta,
                                                        const QString& orderId, const QString& clientOid, qint64 nowMs)
{
    const bool limit = isLimit(request);
    const bool plan = isSpotPlan(request);
    const double quote = plan ? 0 : spotQuoteAmount(request);
    // A quote-sized plan shows the amount it spends.
    const double planQuote = plan ? spotQuoteAmount(request) : 0;
    const bool quoteSized = quote > 0 || planQuote > 0;
    // At most one of the two quote amounts is non-zero, so the maximum picks whichever applies.
    // Without either the base quantity is used.
    const double size = quantizeSpotSize(meta, quoteSized, quoteSized ? std::max(quote, planQuote) : request.quantity,
                                         std::nullopt);
    const double price = limit ? quantizePrice(meta, request.price.value_or(0)) : 0;
    const double trigger = request.triggerPrice.value_or(0) > 0 ? quantizePrice(meta, *request.triggerPrice) : 0;
    const double tp = extraNumber(request, "tp_trigger_price");
    const double sl = extraNumber(request, "sl_trigger_price");
    const char* label = plan || trigger > 0 ? (limit ? "limit_conditional_order_label" : "market_conditional_order_label")
                                            : (limit ? "limit_label" : "market_label");
    JsonObject row;
    row["symbol"] = jsonText(request.symbol.trimmed().toUpper());
    row["side"] = request.side == OrderSide::buy ? "BUY" : "SELL";
    row["type"] = limit ? "LIMIT" : "MARKET";
    row["typeLabel"] = jsonText(lookUpText(QString::fromLatin1(label)));
    row["price"] = std::max(price, 0.0);
    row["qty"] = size;
    row["executedQty"] = 0;
    row["filledQty"] = 0;
    // A market order has no price here, so its value stays 0 instead of being a product with an
    // unknown price.
    if (price > 0 && size > 0)
        row["quoteQty"] = price * size;
    else
        row["quoteQty"] = 0;
    row["quoteExecutedQty"] = 0;
    row["triggerPrice"] = trigger;
    row["stopPrice"] = trigger;
    row["takeProfitPrice"] = tp > 0 ? quantizePrice(meta, tp) : 0.0;
    row["stopLossPrice"] = sl > 0 ? quantizePrice(meta, sl) : 0.0;
    row["status"] = "NEW";
    row["statusLabel"] = jsonText(lookUpText(QStringLiteral("new_label")));
    row["time"] = nowMs;
    row["orderId"] = jsonText(orderId);
    row["clientOrderId"] = jsonText(clientOid);
    // For a plan this tells the reader of the row what qty means: "total" for an amount in quote
    // currency, "amount" for base units.
    row["planType"] = plan ? (quoteSized ? "total" : "amount") : "";
    row["isPlan"] = plan;
    row["isAlgo"] = plan;
    // The marks by which a provisional row is recognised. The delayed check in
    // handleSpotSubmitSuccess looks for this flag to see whether the exchange's own row has
    // arrived.
    row["__localOptimisticSubmit"] = true;
    row["__localOptimisticSubmitAt"] = nowMs;
    return row;
}

// The futures counterpart is used for conditional orders only, so it marks every row as plan and
// algo, and those are the flags cancelOrderByContext reads. A reduce-only request becomes a profit
// or loss plan by the same leg test the sent body used; an opening one is a normal plan with the
// general label.
JsonObject BitgetOrderAdapter::buildOptimisticFuturesOpenOrder(const OrderRequest& request, const BitgetSymbolMeta& meta,
                                                               const QString& orderId, const QString& clientOid,
                                                               qint64 nowMs)
{
    const bool limit = isLimit(request);
    const QString planType = request.isReduceOnly() ? tpslPlanTypeOf(request) : QStringLiteral("normal_plan");
    const char* label = "tpsl_label";
    if (planType == QLatin1String("profit_plan"))
        label = limit ? "profit_plan_limit_label" : "profit_plan_market_label";
    else if (planType == QLatin1String("loss_plan"))
        label = limit ? "loss_plan_limit_label" : "loss_plan_market_label";
    const double price = limit ? quantizePrice(meta, request.price.value_or(0)) : 0;
    // The amount is made positive first, because quantizeSize hands a negative number back
    // unfitted.
    const double qty = quantizeSize(meta, std::abs(request.quantity));
    const double trigger = request.triggerPrice.value_or(0) > 0 ? quantizePrice(meta, *request.triggerPrice) : 0;
    const double tp = extraNumber(request, "tp_trigger_price");
    const double sl = extraNumber(request, "sl_trigger_price");
    const bool isolated = extraText(request, "marginType").trimmed().toUpper() == QLatin1String("ISOLATED");
    JsonObject row;
    row["symbol"] = jsonText(request.symbol.trimmed().toUpper());
    row["productType"] = jsonText(categoryOf(request.symbol, request.mode, true));
    row["marginCoin"] = jsonText(marginCoinOf(request));
    row["side"] = request.side == OrderSide::buy ? "BUY" : "SELL";
    row["positionSide"] = jsonText(upperPositionSide(request));
    row["tradeSide"] = jsonText(tradeSideOf(request));
    row["type"] = limit ? "LIMIT" : "MARKET";
    row["typeLabel"] = jsonText(lookUpText(QString::fromLatin1(label)));
    row["isAlgo"] = true;
    row["isPlan"] = true;
    row["planType"] = jsonText(planType);
    row["reduceOnly"] = request.isReduceOnly();
    row["closePosition"] = request.isReduceOnly();
    row["price"] = price > 0 ? price : 0.0;
    if (price > 0)
        row["avgPrice"] = price;
    else
        row["avgPrice"] = "--";
    row["qty"] = qty;
    row["baseQty"] = qty;
    row["stopPrice"] = trigger;
    row["triggerPrice"] = trigger;
    row["takeProfitPrice"] = tp > 0 ? quantizePrice(meta, tp) : 0.0;
    row["stopLossPrice"] = sl > 0 ? quantizePrice(meta, sl) : 0.0;
    row["status"] = "NEW";
    row["statusLabel"] = jsonText(lookUpText(QStringLiteral("new_label")));
    row["openTime"] = nowMs;
    row["time"] = nowMs;
    row["orderId"] = jsonText(orderId);
    row["clientOrderId"] = jsonText(clientOid);
    row["timeInForce"] = jsonText(timeInForceOf(request).toUpper());
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(request.symbol);
    row["leverage"] = extraNumber(request, "leverage");
    row["marginType"] = isolated ? "ISOLATED" : "CROSSED";
    row["__localOptimisticSubmit"] = true;
    row["__localOptimisticSubmitAt"] = nowMs;
    return row;
}

// Builds the position row shown right after a market order, before the exchange reports the fill.
// The entry is an estimate: the first of reference, limit and trigger price that the request
// holds. With a reference of 100 and a last price of 101 the row opens at 100 and stands at 101.
JsonObject BitgetOrderAdapter::buildOptimisticPosition(const OrderRequest& request, const BitgetSymbolMeta& meta,
                                                       std::optional<double> lastPrice, qint64 nowMs)
{
    QString positionSide = upperPositionSide(request);
    if (positionSide.isEmpty())
        positionSide = request.side == OrderSide::buy ? QStringLiteral("LONG") : QStringLiteral("SHORT");
    double entry = 0;
    for (const auto& p : {request.referencePrice, request.price, request.triggerPrice})
        if (p) {
            entry = quantizePrice(meta, *p);
            break;
        }
    // A missing or zero last price falls back to the entry. Further down the entry in turn falls
    // back to the current price, so one known price fills both.
    const double current = lastPrice && *lastPrice > 0 ? *lastPrice : entry;
    const double tp = extraNumber(request, "tp_trigger_price");
    const double sl = extraNumber(request, "sl_trigger_price");
    const bool isolated = extraText(request, "marginType").trimmed().toUpper() == QLatin1String("ISOLATED");
    JsonObject row;
    row["symbol"] = jsonText(request.symbol.trimmed().toUpper());
    row["productType"] = jsonText(categoryOf(request.symbol, request.mode, true));
    row["side"] = positionSide == QLatin1String("LONG") ? "BUY" : "SELL";
    row["positionSide"] = jsonText(positionSide);
    row["qty"] = quantizeSize(meta, std::abs(request.quantity));
    row["openAvgPrice"] = entry > 0 ? entry : current;
    row["currentPrice"] = current;
    row["marginType"] = isolated ? "ISOLATED" : "CROSS";
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(request.symbol);
    row["takeProfitPrice"] = tp > 0 ? quantizePrice(meta, tp) : 0.0;
    row["stopLossPrice"] = sl > 0 ? quantizePrice(meta, sl) : 0.0;
    row["openTime"] = nowMs;
    row["time"] = nowMs;
    return row;
}

// Updates the local lists after an accepted futures order, without waiting for the exchange's
// push. A conditional order gets an open-order row, a market order that opens gets a position row,
// and a plain limit order gets neither. A whole close reaches none of the code that uses meta, so
// submitFutures may pass an empty one.
void BitgetOrderAdapter::handleFuturesSubmitSuccess(const OrderAccount& account, const Json& reply,
                                                    const OrderRequest& request, const BitgetSymbolMeta& meta) const
{
    auto* orders = tryFind<OrderService>();
    const QString key = account.accountKey.trimmed();
    if (!orders || key.isEmpty())
        return;
    const bool opening = !request.isReduceOnly() && tradeSideOf(request) != QLatin1String("close");
    // The real position is fetched soon for any opening order, whether or not a provisional row is
    // written below.
    if (opening)
        orders->refresh().wsScheduleFuturesPositionFastRefresh(key);
    const QString symbol = request.symbol.trimmed().toUpper();
    const qint64 now = Clock::instance().epochMs();
    const QString label = orders->wsResolveAccountLabel(key);
    if (request.isFutures() && isConditional(request) && !symbol.isEmpty()) {
        const auto [orderId, clientOid] = replyIdsOf(reply, request);
        // A row without any id could never be matched with the exchange's own, so none is written.
        if (!orderId.isEmpty() || !clientOid.isEmpty()) {
            const JsonObject row = buildOptimisticFuturesOpenOrder(request, meta, orderId, clientOid, now);
            const OrderRows decorated = orders->wsDecorateOrders({row}, key, label, QStringLiteral("Bitget"));
            orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), key, decorated.front());
            qDebug().noquote() << "[Bitget][WS][open-order][optimistic-submit-upsert] accountKey=" + key + " symbol=" + symbol
                                      + " orderId=" + orderId + " clientOrderId=" + clientOid + " type="
                                      + text(row, "typeLabel") + " trigger=" + text(row, "triggerPrice")
                                      + " tp=" + text(row, "takeProfitPrice") + " sl=" + text(row, "stopLossPrice");
        }
    }
    if (!(request.isFutures() && request.type == OrderTypeKind::market && opening) || symbol.isEmpty())
        return;
    const double qty = quantizeSize(meta, std::abs(request.quantity));
    // A size that fits no step or lies below the minimum would show an empty position.
    if (!(qty > 0))
        return;
    QString side = upperPositionSide(request);
    if (side.isEmpty())
        side = request.side == OrderSide::buy ? QStringLiteral("LONG") : QStringLiteral("SHORT");
    // This is a copy of the account's rows, read and later written back as a whole. The new
    // position is appended to it, so the account's other positions survive the replacement.
    OrderRows rows = orders->lists().currentAccountOrders(orders->futuresPositions(), key);
    for (const OrderRow& held : rows)
        // The exchange's own row stands.
        if (text(held, "symbol").trimmed().toUpper() == symbol && rowPositionSide(held) == side
            && std::abs(num(held.if_contains("qty"))) > 0)
            return;
    const std::optional<double> last = orders->lastKlineClose(symbol);
    JsonObject row = buildOptimisticPosition(request, meta, last, now);
    orders->ensurePositionKlineSubscribed(QStringLiteral("Bitget"), symbol);
    // The price comes before the margin ratio, and both before push_back: the list receives a copy
    // of the row, so a value set afterwards would not be shown.
    if (last && *last > 0)
        orders->applyPriceToPosition(row, *last);
    orders->applyEquityMarginRatio(row, key);
    rows.push_back(row);
    orders->wsReplaceByAccount(orders->mutableFuturesPositions(), key,
                               orders->wsDecorateOrders(rows, key, label, QStringLiteral("Bitget")));
    qDebug().noquote() << "[Bitget][WS][position][optimistic-submit-upsert] accountKey=" + key + " symbol=" + symbol
                              + " side=" + side + " qty=" + text(row, "qty") + " openAvg=" + text(row, "openAvgPrice")
                              + " tp=" + text(row, "takeProfitPrice") + " sl=" + text(row, "stopLossPrice");
}

// Writes the provisional open-order row for a resting spot order and later checks that the
// exchange has confirmed it. Market orders are left out, since they do not stay on the book.
void BitgetOrderAdapter::handleSpotSubmitSuccess(const OrderAccount& account, const Json& reply,
                                                 const OrderRequest& request, const BitgetSymbolMeta& meta) const
{
    auto* orders = tryFind<OrderService>();
    const QString key = account.accountKey.trimmed();
    if (!orders || key.isEmpty() || request.isFutures() || request.type == OrderTypeKind::market)
        return;
    const auto [orderId, clientOid] = replyIdsOf(reply, request);
    if (orderId.isEmpty() && clientOid.isEmpty())
        return;
    const qint64 now = Clock::instance().epochMs();
    const JsonObject row = buildOptimisticOpenOrder(request, meta, orderId, clientOid, now);
    const OrderRows decorated =
        orders->wsDecorateOrders({row}, key, orders->wsResolveAccountLabel(key), QStringLiteral("Bitget"));
    orders->wsUpsertOrderByAccount(orders->mutableSpotOpenOrders(), key, decorated.front());
    qDebug().noquote() << "[Bitget][Spot][open-order][optimistic-submit-upsert] accountKey=" + key
                              + " symbol=" + text(row, "symbol") + " orderId=" + orderId + " clientOrderId=" + clientOid
                              + " type=" + text(row, "typeLabel") + " trigger=" + text(row, "triggerPrice")
                              + " tp=" + text(row, "takeProfitPrice") + " sl=" + text(row, "stopLossPrice");
    const OrderAccount who = account;
    const QString symbol = request.symbol;
    // The timer has no owner object, so it can fire after the adapter is gone. The lambda
    // therefore captures copies and never this, and it looks the order service up again.
    Clock::singleShot(kConvergeRefreshMs, nullptr, [who, key, orderId, clientOid, symbol] {
        auto* o = tryFind<OrderService>();
        if (!o)
            return;
        bool unconfirmed = false;
        for (const OrderRow& r : o->lists().currentAccountOrders(o->spotOpenOrders(), key)) {
            // Either id is enough, because a reply may have brought only one. Empty ids are ruled
            // out first, otherwise two rows without an id would match each other.
            const bool same = (!orderId.isEmpty() && text(r, "orderId").trimmed() == orderId)
                || (!clientOid.isEmpty() && text(r, "clientOrderId").trimmed() == clientOid);
            // A matching row that still has the local flag has not been replaced by the
            // exchange's. If none is left, the order was confirmed or has gone, and no refresh is
            // needed.
            if (same && JsonRead::boolean(Json(r), "__localOptimisticSubmit")) {
                unconfirmed = true;
                break;
            }
        }
        if (!unconfirmed)
            return;
        qDebug().noquote() << "[Bitget][Spot][open-order][optimistic-submit-refresh] accountKey=" + key
                                  + " symbol=" + symbol + " orderId=" + orderId + " clientOrderId=" + clientOid;
        OrderRefreshOptions options;
        options.bypassGlobalLimiter = true;
        (void)o->refreshOrdersForAccount(who, false, false, options);
    });
}

// Finds out whether the account holds one position per symbol or separate longs and shorts. The
// answer is cached per API key, so only the first order waits for the extra request. Every failure
// ends in hedge mode; if that is wrong and the exchange answers with code 40774, submitFutures
// tries the one-way form.
QCoro::Task<QString> BitgetOrderAdapter::resolveHoldMode(OrderAccount account)
{
    const QString key = account.apiKey.trimmed();
    if (const auto it = m_holdModes.find(key); it != m_holdModes.end() && !it->second.isEmpty())
        co_return it->second;
    auto* service = tryFind<BitgetService>();
    if (!service)
        co_return QStringLiteral("hedge_mode");
    const BitgetHoldModeAnswer answer = co_await service->fetchHoldMode(account.apiKey, account.apiPassphrase, account.apiSecret);
    if (!answer.error.isEmpty())
        qDebug().noquote() << "[Bitget][UTA][account-settings] 获取持仓模式失败: " + answer.error + u'\n';
    // Only the two known words are cached. Storing an empty or unknown answer would fix a guess
    // for all later orders of this key.
    if (answer.holdMode == QLatin1String("one_way_mode") || answer.holdMode == QLatin1String("hedge_mode")) {
        m_holdModes[key] = answer.holdMode;
        co_return answer.holdMode;
    }
    // Unknown: hedge for this order, asked again with the next.
    co_return QStringLiteral("hedge_mode");
}

BitgetSymbolMeta BitgetOrderAdapter::resolveMeta(const OrderRequest& request) const
{
    // The request's extra goes along because it may hold a "symbolMeta" row, which symbolMeta
    // prefers to the catalogue for futures.
    return symbolMeta(request.symbol, categoryOf(request.symbol, request.mode, request.isFutures()), request.extra);
}

QCoro::Task<void> BitgetOrderAdapter::preloadOrderContext(OrderAccount, std::optional<double>, OrderMarketType marketType,
                                                          QString symbol)
{
    symbol = symbol.trimmed().toUpper();
    if (marketType != m_market || symbol.isEmpty())
        co_return;
    // A minimal request that exists only to run resolveMeta and fill the meta cache, so the first
    // real order for the symbol finds its precision ready. It names no mode, so for futures the
    // entry lands under the category that the symbol's ending gives.
    OrderRequest probe;
    probe.platform = QStringLiteral("Bitget");
    probe.symbol = symbol;
    probe.marketType = marketType;
    probe.side = OrderSide::buy;
    probe.type = OrderTypeKind::limit;
    probe.quantity = 1;
    (void)resolveMeta(probe);
}

// Checks what needs no network, gives the order its clientOid and hands it to the market's own
// path. Each refusal here is marked notSent, so the caller knows that no order can exist.
QCoro::Task<OrderResult> BitgetOrderAdapter::submitOrder(OrderAccount account, OrderRequest request)
{
    const QString requestId = buildRequestId();
    if (request.marketType != m_market)
        co_return failure(lookUpText(m_market == OrderMarketType::futures ? QStringLiteral("bitget_futures_adapter_futures_only")
                                                                          : QStringLiteral("bitget_spot_adapter_spot_only")),
                          requestId)
            .withDelivery(OrderDelivery::notSent);
    if (account.apiPassphrase.trimmed().isEmpty())
        co_return failure(lookUpText(QStringLiteral("missing_api_passphrase_for_order")), requestId)
            .withDelivery(OrderDelivery::notSent);
    // NaN and infinity are turned away before any arithmetic. Absent prices count as 0 and pass,
    // as the builders decide which ones an order type needs.
    for (auto v : {request.quantity, request.price.value_or(0), request.triggerPrice.value_or(0)})
        if (!std::isfinite(v))
            co_return failure(lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity")), requestId)
                .withDelivery(OrderDelivery::notSent);
    // One clientOid for the order, whichever path carries it: an order without a verdict is looked up by it.
    if (!request.clientOrderId || request.clientOrderId->trimmed().isEmpty())
        request.clientOrderId = buildClientOid();
    if (m_market == OrderMarketType::futures)
        co_return co_await submitFutures(account, request, requestId);
    co_return co_await submitSpot(account, request, requestId);
}

// Places a futures order and, after a refusal that can be cured, sends a corrected body. The first
// attempt may use either road. A refusal that names a size scale leads to one resend with that
// scale, and code 40774 to one resend in the one-way form. Both keep the clientOid, so every
// attempt can be looked up as the same order.
QCoro::Task<OrderResult> BitgetOrderAdapter::submitFutures(OrderAccount account, OrderRequest request, QString requestId)
{
    const QString holdMode = co_await resolveHoldMode(account);
    const QString category = categoryOf(request.symbol, request.mode, true);
    if (isCloseAll(request)) {
        // A whole close goes by REST alone, never corrected and sent again.
        const BitgetRestOrder close = buildFuturesOrder(request, {}, holdMode);
        const Attempt a = co_await place(account, close, category, requestId, requestId, Route::restOnly);
        if (a.result.success)
            handleFuturesSubmitSuccess(account, *a.result.raw, request, {});
        co_return a.result;
    }
    const BitgetSymbolMeta meta = resolveMeta(request);
    auto build = [&](const QString& mode, std::optional<int> scale) { return buildFuturesOrder(request, meta, mode, scale); };
    BitgetRestOrder order;
    // The builder's refusals are caught here, while nothing has been sent, and become a result
    // instead of an exception leaving the coroutine.
    try {
        order = build(holdMode, std::nullopt);
    } catch (const std::invalid_argument& e) {
        co_return failure(builderRefusal(e), requestId).withDelivery(OrderDelivery::notSent);
    }
    const bool strategy = order.path == QLatin1String("/api/v3/trade/place-strategy-order");
    if (strategy)
        qDebug().noquote() << "[Bitget][strategy-tpsl][request] requestId=" + requestId + " positionMode=" + holdMode
                                  + " type=" + orderEnumName(request.type) + " rawTp=" + extraText(request, "tp_trigger_price")
                                  + " rawSl=" + extraText(request, "sl_trigger_price")
                                  + " json=" + QString::fromUtf8(writeJsonBytes(Json(order.body)));
    const Attempt first = co_await place(account, order, category, requestId, requestId, Route::socketFirst);
    if (strategy)
        qDebug().noquote() << "[Bitget][strategy-tpsl][response] requestId=" + requestId
                                  + " requestedTp=" + extraText(request, "tp_trigger_price")
                                  + " requestedSl=" + extraText(request, "sl_trigger_price") + " data="
                                  + (first.result.raw ? QString::fromUtf8(writeJsonBytes(*first.result.raw)) : QString());
    auto finish = [&](const Attempt& a) {
        if (a.result.success)
            handleFuturesSubmitSuccess(account, *a.result.raw, request, meta);
        return a.result;
    };
    if (first.result.success || !first.correctable)
        co_return finish(first);
    // Refusals are verdicts: nothing was placed, so a corrected body may follow (same clientOid).
    const Route route = first.viaSocket ? Route::socketOnly : Route::restOnly;
    // The socket result already holds the exchange's text. For REST the raw reply is read instead,
    // "msg" first and then "message". The raw value may be dereferenced because place attaches one
    // to every correctable REST refusal.
    const QString firstMessage = first.viaSocket ? first.result.message.value_or(QString())
                                                 : JsonRead::str(*first.result.raw, "msg").isEmpty()
                                                     ? JsonRead::str(*first.result.raw, "message")
                                                     : JsonRead::str(*first.result.raw, "msg");
    Attempt last = first;
    if (const auto scale = checkScaleOf(firstMessage)) {
        BitgetRestOrder next;
        try {
            // A coarser scale can truncate the size to nothing: 0.04 at scale 1 becomes 0, and the
            // builder refuses. The raw reply of the first attempt is then kept in the result, as
            // that is what the exchange really said.
            next = build(holdMode, scale);
        } catch (const std::invalid_argument& e) {
            co_return failure(builderRefusal(e), requestId, first.result.raw);
        }
        qDebug().noquote() << "[Bitget][Futures][submit][retry-scale] requestId=" + requestId + " scale=" + QString::number(*scale);
        const Attempt s = co_await place(account, next, category, requestId + QStringLiteral("-scale"), requestId, route);
        // The resend never left, so the first refusal remains the true state of the order.
        if (s.result.delivery == OrderDelivery::notSent)
            co_return first.result;
        // Over REST the scale attempt is the last one. Over the socket a further refusal goes on
        // to the 40774 test, which looks at the first reply's code.
        if (s.result.success || !s.correctable || !first.viaSocket)
            co_return finish(s);
        last = s;
    }
    if (replyCode(first.result.raw) == QLatin1String("40774")) {
        // Once more with the one-way form: no posSide, with reduceOnly.
        qDebug().noquote() << QStringLiteral("[Bitget] 命中 40774，改用单向参数重试一次");
        BitgetRestOrder next;
        try {
            next = build(QStringLiteral("one_way_mode"), std::nullopt);
        } catch (const std::invalid_argument& e) {
            co_return failure(builderRefusal(e), requestId, first.result.raw);
        }
        const Attempt m = co_await place(account, next, category, requestId + QStringLiteral("-mode"), requestId, route);
        if (m.result.delivery != OrderDelivery::notSent)
            co_return finish(m);
    }
    co_return last.result;
}

namespace {

// 40808 that names the size's precision.
bool isSizeScaleError(const OrderResult& r)
{
    // The code alone is too broad, so the text must also speak of a scale or precision. Only then
    // is it worth walking the scale ladder.
    if (replyCode(r.raw) != QLatin1String("40808") || !r.raw || !r.raw->is_object())
        return false;
    const auto& o = r.raw->get_object();
    QString m = text(o, "msg");
    if (m.isEmpty())
        m = text(o, "message");
    m = m.toLower();
    return m.contains(QLatin1String("checkbdscale")) || m.contains(QLatin1String("checkscale="))
        || m.contains(QLatin1String("parameter verification exception")) || m.contains(QLatin1String("precision"));
}

QString replyMessageOf(const OrderResult& r)
{
    if (!r.raw || !r.raw->is_object())
        return {};
    const auto& o = r.raw->get_object();
    const QString m = text(o, "msg");
    return m.isEmpty() ? text(o, "message") : m;
}

// A limit price too far from the market: placed as a limit plan instead.
bool shouldRetryAsLimitPlan(const OrderRequest& r, const OrderResult& result)
{
    // Only a plain spot limit order qualifies. One that already goes as a plan is excluded, so
    // this step cannot lead to itself.
    if (r.isFutures() || r.type != OrderTypeKind::limit || isSpotLimitAsTrigger(r) || !(r.price.value_or(0) > 0))
        return false;
    if (!result.raw || !result.raw->is_object())
        return false;
    const QString code = replyCode(result.raw);
    const QString m = replyMessageOf(result).toLower();
    return code == QLatin1String("41118") || code == QLatin1String("41119") || m.contains(QLatin1String("cannot be higher"))
        || m.contains(QLatin1String("cannot be lower"));
}

OrderRequest toSpotLimitPlan(const OrderRequest& r)
{
    OrderRequest plan = r;
    // Without a trigger of its own the order fires at its limit price: a limit of 90 becomes a
    // plan with trigger 90 and order price 90. "latest" is the default source, and triggerByOf
    // sends it as "market".
    const double trigger = r.triggerPrice.value_or(r.price.value_or(0));
    plan.extra["spotLimitAsTrigger"] = true;
    if (extraText(r, "triggerPriceType").trimmed().isEmpty())
        plan.extra["triggerPriceType"] = "latest";
    if (trigger > 0)
        plan.triggerPrice = trigger;
    return plan;
}

} // namespace

// Places a spot order with two possible corrections: a walk through size scales while the exchange
// objects to the precision, then a limit plan if the price is too far from the market. last always
// holds the newest refusal, so when the attempts run out the caller sees that one and not an older
// message.
QCoro::Task<OrderResult> BitgetOrderAdapter::submitSpot(OrderAccount account, OrderRequest request, QString requestId)
{
    const BitgetSymbolMeta meta = resolveMeta(request);
    BitgetRestOrder order;
    try {
        order = buildSpotOrder(request, meta);
    } catch (const std::invalid_argument& e) {
        co_return failure(builderRefusal(e), requestId).withDelivery(OrderDelivery::notSent);
    }
    auto finish = [&](const OrderResult& r, const OrderRequest& placed) {
        if (r.success)
            handleSpotSubmitSuccess(account, *r.raw, placed, meta);
        return r;
    };
    const Attempt first = co_await place(account, order, QStringLiteral("SPOT"), requestId, requestId, Route::socketFirst);
    if (first.result.success || !first.correctable)
        co_return finish(first.result, request);
    const Route route = first.viaSocket ? Route::socketOnly : Route::restOnly;
    Attempt last = first;
    // Every retry follows a refusal (a verdict: nothing was placed) and carries the same clientOid.
    if (isSizeScaleError(first.result)) {
        // Each rung rebuilds the body from the original request rather than from the previous
        // attempt, so truncations do not add up. With 0.1234, scale 3 gives 0.123 and scale 2 then
        // gives 0.12.
        for (const int scale : spotScaleLadder(checkScaleOf(replyMessageOf(first.result)), meta)) {
            BitgetRestOrder next;
            try {
                next = buildSpotOrder(request, meta, scale);
            } catch (const std::invalid_argument& e) {
                // The ladder ends when a scale leaves nothing to order, for instance 0.5 at scale
                // 0. The last reply of the exchange goes along with the refusal.
                co_return failure(builderRefusal(e), requestId, last.result.raw);
            }
            // Every socket attempt has its own message id, so a late reply to an earlier rung
            // cannot be taken for the answer to this one.
            const QString messageId = first.viaSocket ? requestId + QStringLiteral("-scale-") + QString::number(scale) : requestId;
            qDebug().noquote() << "[Bitget][Spot][submit][retry-scale] requestId=" + messageId + " qty="
                                      + JsonRead::str(Json(next.body), "qty");
            const Attempt a = co_await place(account, next, QStringLiteral("SPOT"), messageId, requestId, route);
            if (a.result.delivery == OrderDelivery::notSent)
                break;
            // Success ends the walk, and so does an outcome that is open or final. After an
            // unknown delivery another rung could place a second order.
            if (a.result.success || !a.correctable)
                co_return finish(a.result, request);
            last = a;
            // The precision is now accepted and something else is wrong. The new refusal is kept
            // in last, so the test for a limit plan below sees it.
            if (!isSizeScaleError(a.result))
                break;
        }
    }
    if (shouldRetryAsLimitPlan(request, last.result)) {
        const OrderRequest plan = toSpotLimitPlan(request);
        BitgetRestOrder next;
        try {
            next = buildSpotOrder(plan, meta);
        } catch (const std::invalid_argument& e) {
            co_return failure(builderRefusal(e), requestId, last.result.raw);
        }
        qDebug().noquote() << "[Bitget][Spot][submit][retry-limit-plan] requestId=" + requestId;
        // Strategy orders have no socket form, so this one goes by REST even when the earlier
        // attempts used the socket.
        Attempt a = co_await place(account, next, QStringLiteral("SPOT"), requestId, requestId, Route::restOnly);
        if (a.result.delivery != OrderDelivery::notSent) {
            if (a.result.success && first.viaSocket) {
                {
                    JsonObject raw = a.result.raw->get_object();
                    raw["__transport"] = "rest-strategy";
                    a.result.raw = Json(std::move(raw));
                }
            }
            // The plan, not the original request, is passed on, so that the provisional row is
            // shown as a conditional order with its trigger.
            co_return finish(a.result, plan);
        }
    }
    co_return last.result;
}

// Asks the exchange for an order by clientOid, to settle a submit that ended without a verdict.
// The three states must stay distinct: found and notFound are statements by the exchange, while
// failed means nobody knows. Reporting failed as notFound could make a caller place the order
// again.
QCoro::Task<OrderLookupResult> BitgetOrderAdapter::lookupOrderByClientId(OrderAccount account, OrderMarketType marketType,
                                                                         QString symbol, QString clientOrderId)
{
    OrderLookupResult out;
    out.state = OrderLookupResult::State::failed;
    auto* service = tryFind<BitgetService>();
    clientOrderId = clientOrderId.trimmed();
    if (!service || clientOrderId.isEmpty())
        co_return out;
    QueryParams query;
    query[QStringLiteral("clientOid")] = clientOrderId;
    const BitgetReply r = co_await service->signedGet(account.apiKey, account.apiPassphrase, account.apiSecret,
                                                      QStringLiteral("/api/v3/trade/order-info"), query);
    if (r.ok()) {
        const auto* d = r.data();
        // The answer may be a single record or a list. From a list only the first record is looked
        // at.
        const bj::value* row = d && d->is_object() ? d : nullptr;
        if (!row && d && d->is_array() && !d->get_array().empty() && d->get_array().front().is_object())
            row = &d->get_array().front();
        // The record must bear the very clientOid that was asked for, otherwise it does not count
        // as this order.
        if (row && text(row->get_object(), "clientOid") == clientOrderId) {
            out.state = OrderLookupResult::State::found;
            out.order = row->get_object();
            co_return out;
        }
        // An answer without a record or a list is no verdict.
        if (!d || !(d->is_object() || d->is_array()))
            co_return out;
        out.state = OrderLookupResult::State::notFound;
        co_return out;
    }
    // "The order does not exist": a verdict, not a failure of the look-up.
    if (r.code() == QLatin1String("40109") || r.code() == QLatin1String("43001") || r.code() == QLatin1String("25204")) {
        out.state = OrderLookupResult::State::notFound;
        co_return out;
    }
    Q_UNUSED(marketType);
    Q_UNUSED(symbol);
    out.message = r.message();
    co_return out;
}

// Settles an order of any kind. A whole close is judged by the position, everything else by its
// clientOid: first at the order endpoint, then in the strategy lists.
QCoro::Task<OrderLookupResult> BitgetOrderAdapter::lookupOrderOf(OrderAccount account, OrderRequest request)
{
    if (isCloseAll(request)) {
        // A whole close carries no clientOid: the position tells whether it went through.
        OrderLookupResult out;
        out.state = OrderLookupResult::State::failed;
        auto* service = tryFind<BitgetService>();
        if (!service)
            co_return out;
        const QString category = categoryOf(request.symbol, request.mode, true);
        QueryParams query;
        query[QStringLiteral("category")] = category;
        query[QStringLiteral("symbol")] = request.symbol.trimmed().toUpper();
        const BitgetReply r = co_await service->signedGet(account.apiKey, account.apiPassphrase, account.apiSecret,
                                                          QStringLiteral("/api/v3/position/current-position"), query);
        const auto* d = r.ok() ? r.data() : nullptr;
        // The positions may sit under "list" or be the data itself. Anything that is no array
        // gives no verdict, since an unreadable answer must not be taken as "no positions".
        const bj::value* list = d && d->is_object() ? field(d->get_object(), "list") : d;
        if (!list || !list->is_array()) {
            out.message = r.message();
            co_return out;
        }
        // The body is built again only to learn which side the close was sent for. The hold mode
        // passed here has no effect, as the whole close returns before it is used.
        const BitgetRestOrder close = buildFuturesOrder(request, {}, QStringLiteral("hedge_mode"));
        const QString side = text(close.body, "posSide").toUpper();
        for (const bj::value& item : list->get_array()) {
            if (!item.is_object())
                continue;
            const bj::object row = mapFuturesPosition(item.get_object(), category);
            if (text(row, "symbol").trimmed().toUpper() == request.symbol.trimmed().toUpper()
                && rowPositionSide(row) == side && std::abs(num(field(row, "qty"))) > 0) {
                // A position that is still there means the close did not go through, so the
                // "order" is not found. The loop running to its end, an empty list included, means
                // it did, and a small record stands in for the order.
                out.state = OrderLookupResult::State::notFound;
                co_return out;
            }
        }
        out.state = OrderLookupResult::State::found;
        out.order["symbol"] = jsonText(request.symbol.trimmed().toUpper());
        out.order["posSide"] = jsonText(side.toLower());
        out.order["status"] = "closed";
        co_return out;
    }
    const QString clientOid = request.clientOrderId.value_or(QString()).trimmed();
    OrderLookupResult out = co_await lookupOrderByClientId(account, m_market, request.symbol, clientOid);
    if (out.state == OrderLookupResult::State::found || clientOid.isEmpty())
        co_return out;
    // The order endpoint does not know strategy orders: a plan or TP/SL order (and a spot limit order
    // placed as a plan) is one of their lists.
    bool allAnswered = out.state == OrderLookupResult::State::notFound;
    const QString category = categoryOf(request.symbol, request.mode, request.isFutures());
    for (const char* planType : {"trigger", "tpsl"}) {
        // Open orders are read before ended ones, for both strategy types, so at most four list
        // look-ups follow.
        for (const bool ended : {false, true}) {
            const OrderLookupResult plan =
                co_await lookupOpenPlanOrder(account, category, QString(), clientOid, ended, QString::fromLatin1(planType));
            if (plan.state == OrderLookupResult::State::found)
                co_return plan;
            if (plan.state != OrderLookupResult::State::notFound) {
                allAnswered = false;
                out.message = plan.message;
            }
        }
    }
    out.state = allAnswered ? OrderLookupResult::State::notFound : OrderLookupResult::State::failed;
    co_return out;
}

// Posts a cancel and brings the different answers to one verdict object with a success flag. Spot
// returns the whole reply with the flag added, futures the reply's data. Callers test the flag and
// not the HTTP status.
QCoro::Task<JsonObject> BitgetOrderAdapter::cancelByRest(OrderAccount account, QString path, JsonObject body)
{
    auto* service = tryFind<BitgetService>();
    if (!service)
        co_return cancelVerdict(false, lookUpText(QStringLiteral("unknown_error")));
    const bool futures = m_market == OrderMarketType::futures;
    const bool plan = path == QLatin1String("/api/v3/trade/cancel-strategy-order");
    const BitgetReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret, body, path);
    if (r.skipped)
        co_return cancelVerdict(false, r.error);
    const auto platform = [] { return QList<QPair<QString, QString>>{{QStringLiteral("platform"), QStringLiteral("Bitget")}}; };
    if (!futures) {
        // Spot: the reply object itself, marked.
        if (r.status >= 200 && r.status < 300 && r.body) {
            JsonObject out = *r.body;
            out["success"] = r.ok();
            if (!r.ok())
                out["message"] = jsonText(r.message());
            co_return out;
        }
        if (r.status == 0 || (!r.body && r.status >= 200 && r.status < 300))
            co_return cancelVerdict(false, lookUpTextWithParams(QStringLiteral("platform_cancel_failed"), platform()));
        co_return cancelVerdict(false, r.message());
    }
    if (r.status == 0 || !r.body)
        co_return cancelVerdict(false, lookUpTextWithParams(plan ? QStringLiteral("platform_conditional_cancel_request_failed_check_network")
                                                                 : QStringLiteral("platform_cancel_request_failed_check_network"),
                                                            platform()));
    if (!r.ok()) {
        JsonObject out = cancelVerdict(false, r.message());
        out["raw"] = *r.body;
        co_return out;
    }
    const bj::value* data = r.data();
    if (data && data->is_object()) {
        if (!plan) {
            // A plain cancel can be accepted as a request and still report a failed order inside
            // its data, so success is declared only after that has been looked for. Strategy
            // cancels skip the test.
            if (const std::optional<QString> failure = cancelFailureMessage(data)) {
                JsonObject out = cancelVerdict(false, *failure);
                out["raw"] = *data;
                co_return out;
            }
        }
        JsonObject out = data->get_object();
        out["success"] = true;
        co_return out;
    }
    if (!plan && data && data->is_array()) {
        if (const std::optional<QString> failure = cancelFailureMessage(data)) {
            JsonObject out = cancelVerdict(false, *failure);
            out["raw"] = *data;
            co_return out;
        }
        JsonObject out = cancelVerdict(true, QString());
        out["successList"] = *data;
        co_return out;
    }
    JsonObject out = cancelVerdict(true, QString());
    out["raw"] = *r.body;
    co_return out;
}

// Tells the cancel code what kind of order this was when no row from the exchange is at hand:
// cancelOrderByContext treats isPlan as a strategy order.
JsonObject BitgetOrderAdapter::kindFieldsOf(const OrderRequest& request) const
{
    JsonObject fields;
    if (isConditional(request))
        fields["isPlan"] = true;
    return fields;
}

// Cancels the order a list row describes. The row decides between a plain and a strategy order,
// and that choice sets the endpoint and whether the socket may be used. The service pointer is
// used only to verify its type; the requests go through the registered BitgetService.
QCoro::Task<JsonObject> BitgetOrderAdapter::cancelOrderByContext(OrderAccount account, JsonObject row,
                                                                 TradePlatformService* exchangeService)
{
    if (!dynamic_cast<BitgetService*>(exchangeService))
        co_return cancelVerdict(false, lookUpTextWithParams(QStringLiteral("platform_service_type_mismatch"),
                                                            {{QStringLiteral("platform"), QStringLiteral("Bitget")}}));
    const Json r(row);
    const QString symbol = JsonRead::str(r, "symbol").trimmed().toUpper();
    const QString orderId = JsonRead::str(r, "orderId").trimmed();
    const QString clientOid = JsonRead::str(r, "clientOrderId").trimmed();
    const bool futures = m_market == OrderMarketType::futures;
    const QString algoId = JsonRead::str(r, "algoId").trimmed();
    auto isTrue = [&r](const char* k) {
        const Json* v = JsonRead::find(r, k);
        return v && v->is_bool() && v->get_bool();
    };
    auto positiveNumber = [&r](const char* k) {
        const Json* v = JsonRead::find(r, k);
        return v ? JsonRead::asNumOpt(*v).value_or(0) : 0.0;
    };
    const bool strategyFlag = isTrue("isAlgo") || isTrue("isPlan");
    // planLike is the wide test: any hint of a strategy order keeps the cancel off the socket.
    // strategyFlag is the narrow one that chooses the futures endpoint. A futures row with a
    // planType but neither flag thus goes by REST to the plain cancel endpoint.
    bool planLike = strategyFlag || !algoId.isEmpty() || !JsonRead::str(r, "planType").trimmed().isEmpty();
    if (!futures && !planLike) {
        const double trigger = positiveNumber("triggerPrice");
        planLike = (trigger > 0 ? trigger : positiveNumber("stopPrice")) > 0;
    }
    // Without an id there is nothing to cancel. Futures answers with an empty object and spot with
    // a failed verdict, so a caller serving both markets has to expect either.
    if (orderId.isEmpty() && clientOid.isEmpty()) {
        if (futures)
            co_return JsonObject();
        co_return cancelVerdict(false, lookUpText(QStringLiteral("missing_order_identifier")));
    }
    QString category = futures ? JsonRead::str(r, "productType").trimmed().toUpper() : QStringLiteral("SPOT");
    // Only a futures row can get here with an empty category, and the symbol then decides.
    if (category.isEmpty())
        category = resolveProductType({}, symbol);
    JsonObject args;
    if (!orderId.isEmpty())
        args["orderId"] = jsonText(orderId);
    else
        args["clientOid"] = jsonText(clientOid);
    // Futures: only a row flagged as a strategy order is one; spot: every plan-like row, its trigger read
    // leniently ("1,200") on the REST road.
    auto lenientNumber = [&r](const char* k) {
        QString t = JsonRead::str(r, k).trimmed();
        // Separators and percent signs are removed first, and failing that the first number in the
        // text is taken: "1,200" gives 1200 and "12.5 USDT" gives 12.5. Text without a number
        // gives 0, meaning no trigger.
        t.remove(u',').remove(u'%');
        bool ok = false;
        double d = t.toDouble(&ok);
        if (!ok) {
            static const QRegularExpression number(QStringLiteral("-?\\d+(\\.\\d+)?"));
            const auto m = number.match(t);
            d = m.hasMatch() ? m.captured(0).toDouble() : 0;
        }
        return std::isfinite(d) ? d : 0.0;
    };
    const bool spotRestPlan = planLike || lenientNumber("triggerPrice") > 0 || lenientNumber("stopPrice") > 0;
    const bool plan = futures ? strategyFlag : spotRestPlan;
    // Only a row with no sign of being a strategy order tries the socket. If the message did not
    // leave, control falls through to REST below.
    if (!planLike) {
        const QString requestId = buildRequestId();
        const BitgetTradeWsResult ws =
            co_await executeOnSocket(account, futures, buildCancelOrderPayload(args, category, requestId), requestId);
        if (ws.sent) {
            // Sent: the reply decides; a time-out is a failure with its text, never a second cancel.
            JsonObject verdict;
            if (ws.success) {
                verdict = cancelVerdict(true, QString());
                verdict["__transport"] = "ws";
            } else {
                verdict = cancelVerdict(false, ws.message.isEmpty()
                                                   ? lookUpTextWithParams(QStringLiteral("platform_ws_cancel_failed"),
                                                                          {{QStringLiteral("platform"), QStringLiteral("Bitget")}})
                                                   : ws.message);
            }
            if (ws.raw)
                verdict["raw"] = *ws.raw;
            co_return verdict;
        }
    }
    // The strategy endpoint gets the id alone; the plain one below also gets the category.
    if (plan)
        co_return co_await cancelByRest(account, QStringLiteral("/api/v3/trade/cancel-strategy-order"), args);
    JsonObject body;
    body["category"] = jsonText(category);
    for (const auto& kv : args)
        body[kv.key()] = kv.value();
    co_return co_await cancelByRest(account, QStringLiteral("/api/v3/trade/cancel-order"), body);
}

} // namespace morvi

namespace morvi {

using namespace bitget;

// Finds a symbol's precision, from the cache if it was read before. For futures a row carried by
// the request is preferred, and otherwise the catalogue of the config service is asked. The first
// row found stays in the cache, so a different row in a later request has no effect on this
// adapter.
BitgetSymbolMeta BitgetOrderAdapter::symbolMeta(const QString& symbol, const QString& category,
                                                const JsonObject& extra) const
{
    const bool futures = m_market == OrderMarketType::futures;
    const QString upper = symbol.trimmed().toUpper();
    if (upper.isEmpty())
        return {};
    // One contract symbol can exist in several product lines, so the futures key holds both, for
    // example "USDT-FUTURES|BTCUSDT". For spot the symbol is enough.
    const QString key = futures ? category.trimmed().toUpper() + u'|' + upper : upper;
    if (const auto it = m_metaCache.constFind(key); it != m_metaCache.constEnd())
        return *it;
    const auto* row = futures ? extra.if_contains("symbolMeta") : nullptr;
    const Json item = row && row->is_object()
        ? *row
        : [&] {
              auto* config = tryFind<ConfigService>();
              return config ? config->findSymbolCatalogItem(futures, QString::fromLatin1(kPlatform), upper,
                                                            futures ? category : QString())
                            : Json();
          }();
    // Not finding a row is not cached. A catalogue that is filled later is therefore picked up by
    // the next order.
    if (!item.is_object())
        return {};
    const BitgetSymbolMeta meta = futures ? contractMetaFromRow(item.get_object()) : spotMetaFromRow(item.get_object());
    m_metaCache.insert(key, meta);
    return meta;
}

namespace {

// A change's REST answer that is no success: the exchange's error for a JSON answer; no answer, or an
// unreadable one with a good status, is the network text (the change may have landed: delivery unknown);
// an error status without JSON gives its body's text, else the transport's.
OrderResult changeFailure(const BitgetReply& r, const QString& requestId)
{
    // A JSON answer counts as the exchange's own word, so the delivery is not marked unknown here,
    // whatever the HTTP status was.
    if (r.body)
        return failure(resolveApiError(*r.body), requestId, Json(*r.body));
    if (r.status == 0 || (r.status >= 200 && r.status < 300))
        return failure(lookUpTextWithParams(QStringLiteral("platform_rest_request_failed_check_network"),
                                            {{QStringLiteral("platform"), QStringLiteral("Bitget")}}),
                       requestId)
            .withDelivery(OrderDelivery::unknown);
    const QString body = r.text.trimmed();
    // With a server error the change may have been carried out before the failure, so its delivery
    // is unknown. Any other error status is an answer.
    return failure(body.isEmpty() ? r.error : body, requestId)
        .withDelivery(r.status >= 500 ? OrderDelivery::unknown : OrderDelivery::answered);
}

// The order adapters' own reading of a REST answer: taken when its code is "00000" or "0".
bool adapterAnswerOk(const BitgetReply& r)
{
    if (r.status == 0 || !r.body)
        return false;
    const QString code = text(*r.body, "code").trimmed();
    return code == QLatin1String("00000") || code == QLatin1String("0");
}

// The log lines of an order change: what is sent, and what the exchange answered.
void logChangeSent(const QString& tag, const JsonObject& body, const QString& extra = {})
{
    const Json b(body);
    qDebug().noquote() << tag + "[send] orderId=" + JsonRead::str(b, "orderId") + " clientOid="
            + JsonRead::str(b, "clientOid") + extra + " body=" + QString::fromStdString(writeJson(b));
}

void logChangeAnswer(const QString& tag, const JsonObject& body, bool success, const QString& message, const Json& reply)
{
    const Json b(body);
    qDebug().noquote() << tag + "[resp] success=" + (success ? "true" : "false") + " orderId="
            + JsonRead::str(b, "orderId") + " clientOid=" + JsonRead::str(b, "clientOid")
            + (success ? QString() : " message=" + message) + " reply=" + QString::fromStdString(writeJson(reply));
}

// Posts a change over REST and logs the answer: the exchange's reply when it took the change, else the result
// that ends it.
QCoro::Task<std::variant<Json, OrderResult>> postChange(OrderAccount account, JsonObject body, QString path,
                                                        QString tag, QString requestId)
{
    auto* service = tryFind<BitgetService>();
    if (!service)
        co_return failure(lookUpText(QStringLiteral("unknown_error")), requestId).withDelivery(OrderDelivery::notSent);
    const BitgetReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret, body, path, true);
    // Nothing went out, so this is reported ahead of any reading of the reply and without a log
    // line for an answer.
    if (r.skipped)
        co_return failure(r.error, requestId).withDelivery(OrderDelivery::notSent);
    const bool ok = adapterAnswerOk(r);
    if (r.body)
        logChangeAnswer(tag, body, ok, r.message(), Json(*r.body));
    if (ok)
        co_return Json(*r.body);
    co_return changeFailure(r, requestId);
}

void identify(JsonObject& b, const QString& orderId, const QString& clientOid)
{
    // The orderId wins and only one of the two is sent. The builders have already made sure that
    // at least one is there, as the second branch does not check.
    if (!orderId.trimmed().isEmpty())
        b["orderId"] = jsonText(orderId.trimmed());
    else
        b["clientOid"] = jsonText(clientOid.trimmed());
}

QString priceText(const BitgetSymbolMeta& meta, double price)
{
    // "0" is the text that clears a leg, so a price of 0 is sent on purpose and not left out.
    return price > 0 ? plainDecimal(quantizePrice(meta, price)) : QStringLiteral("0");
}

QString triggerBasis(const QString& type)
{
    const QString t = type.trimmed().toLower();
    return t == QLatin1String("mark") || t == QLatin1String("mark_price") ? QStringLiteral("mark") : QStringLiteral("market");
}

// A leg below one price step goes as "0" (cleared) without its trigger and order type.
void addLeg(JsonObject& b, const BitgetSymbolMeta& meta, bool takeProfit, double price, const QString& basis)
{
    const char* p = takeProfit ? "tp" : "sl";
    // The test runs on the fitted price: with step 0.1 a price of 0.05 floors to 0 and is sent as
    // "0", like a leg the user cleared.
    const double sent = price > 0 ? quantizePrice(meta, price) : 0;
    b[takeProfit ? "takeProfit" : "stopLoss"] = jsonText(sent > 0 ? plainDecimal(sent) : QStringLiteral("0"));
    if (sent > 0) {
        b[std::string(p) + "TriggerBy"] = jsonText(basis);
        b[std::string(p) + "OrderType"] = "market";
    }
}

} // namespace

// Builds the body of a change to a resting order; refusals throw as in the order builders. For the
// legs an absent value leaves the leg out of the body, while 0 sends "0" and clears it, so callers
// must not turn one into the other.
JsonObject BitgetOrderAdapter::buildModifyOrderBody(const BitgetOrderChange& c)
{
    // A spot change names its pair first: without one that is what is said, whatever else is missing.
    const bool spot = c.category.trimmed().toUpper() == QLatin1String("SPOT");
    if (spot && c.symbol.trimmed().isEmpty())
        refuse(lookUpText(QStringLiteral("bitget_spot_modify_symbol_missing")));
    if (c.orderId.trimmed().isEmpty() && c.clientOid.trimmed().isEmpty())
        refuse(lookUpText(spot                 ? QStringLiteral("bitget_spot_modify_order_id_missing")
                          : c.price || c.size ? QStringLiteral("bitget_modify_price_order_id_missing")
                                              : QStringLiteral("bitget_modify_tpsl_order_id_missing")));
    if (c.symbol.trimmed().isEmpty())
        refuse(lookUpText(QStringLiteral("missing_trading_pair")));
    JsonObject b;
    b["symbol"] = jsonText(c.symbol.trimmed().toUpper());
    b["category"] = jsonText(c.category);
    // Both on the grid: `invalid` said when either is not positive, `offGrid` when one no longer is once fitted.
    const auto putPriceAndSize = [&](const char* invalid, const char* offGrid) {
        // Price and size go together: a change that names only one of them is refused, so the
        // caller has to supply the unchanged one too.
        if (!(c.price.value_or(0) > 0) || !(c.size.value_or(0) > 0))
            refuse(lookUpText(QString::fromLatin1(invalid)));
        const double price = quantizePrice(c.meta, *c.price);
        const double size = quantizeSize(c.meta, *c.size);
        if (!std::isfinite(price) || !(price > 0) || !(size > 0))
            refuse(lookUpText(QString::fromLatin1(offGrid)));
        b["price"] = jsonText(plainDecimal(price));
        b["qty"] = jsonText(plainDecimal(size));
    };
    if (spot) {
        // Spot: price and size first, then the order, and TP/SL legs without a trigger source.
        putPriceAndSize("bitget_spot_open_order_price_or_qty_invalid", "bitget_spot_price_or_qty_precision_invalid");
        b["autoCancel"] = "no";
        identify(b, c.orderId, c.clientOid);
        for (const bool tp : {true, false}) {
            const std::optional<double>& leg = tp ? c.takeProfit : c.stopLoss;
            if (!leg)
                continue;
            const double sent = *leg > 0 ? quantizePrice(c.meta, *leg) : 0;
            // The limit price is fitted separately from the trigger. A leg at 120 with an execute
            // price of 119 becomes a limit leg; without an execute price, or with one that floors
            // to 0, it is a market leg.
            b[tp ? "takeProfit" : "stopLoss"] = jsonText(sent > 0 ? plainDecimal(sent) : QStringLiteral("0"));
            const std::optional<double>& execute = tp ? c.takeProfitExecute : c.stopLossExecute;
            const double limit = execute && *execute > 0 ? quantizePrice(c.meta, *execute) : 0;
            if (limit > 0)
                b[tp ? "tpLimitPrice" : "slLimitPrice"] = jsonText(plainDecimal(limit));
            if (sent > 0)
                b[tp ? "tpOrderType" : "slOrderType"] = limit > 0 ? "limit" : "market";
        }
        return b;
    }
    identify(b, c.orderId, c.clientOid);
    if (c.price || c.size)
        putPriceAndSize("bitget_new_price_or_qty_invalid", "bitget_limit_modify_normalize_failed");
    b["autoCancel"] = "no";
    // Each TP/SL leg of a plain order fires on its own price source, the last price when it names none.
    if (c.takeProfit)
        addLeg(b, c.meta, true, *c.takeProfit, triggerBasis(c.takeProfitTriggerType));
    if (c.stopLoss)
        addLeg(b, c.meta, false, *c.stopLoss, triggerBasis(c.stopLossTriggerType));
    // A contract change that names neither price, size nor a leg would be an empty request. Legs
    // of 0 do count as a change, since they clear something.
    if (!c.price && !c.size && !c.takeProfit && !c.stopLoss)
        refuse(lookUpText(QStringLiteral("bitget_modify_tpsl_prices_missing")));
    return b;
}

QCoro::Task<OrderResult> BitgetOrderAdapter::modifyOrder(OrderAccount account, BitgetOrderChange change)
{
    co_return co_await modifyInPlace(std::move(account), std::move(change), true);
}

// The common path of both kinds of change. socketFirst stands for a price or size change, which
// tries the socket and may fall back to REST; without it the change is about the preset TP/SL and
// goes by REST at once. As with placing, REST follows only if the socket message never left.
QCoro::Task<OrderResult> BitgetOrderAdapter::modifyInPlace(OrderAccount account, BitgetOrderChange change,
                                                           bool socketFirst)
{
    const QString requestId = buildRequestId();
    const bool spotChange = change.category.trimmed().toUpper() == QLatin1String("SPOT");
    if (!spotChange && account.apiPassphrase.trimmed().isEmpty())
        co_return failure(lookUpText(change.price || change.size ? QStringLiteral("bitget_modify_order_passphrase_missing")
                                                                 : QStringLiteral("bitget_modify_tpsl_passphrase_missing")),
                          requestId)
            .withDelivery(OrderDelivery::notSent);
    // Read before the reset below, which would wipe them. They serve the log line only.
    const bool preserveTp = change.takeProfit.value_or(0) > 0;
    const bool preserveSl = change.stopLoss.value_or(0) > 0;
    // A contract's price change names no TP/SL: the order keeps those it has.
    if (socketFirst && !spotChange) {
        change.takeProfit.reset();
        change.stopLoss.reset();
        change.takeProfitExecute.reset();
        change.stopLossExecute.reset();
    }
    JsonObject body;
    try {
        body = buildModifyOrderBody(change);
    } catch (const std::invalid_argument& e) {
        co_return failure(QString::fromUtf8(e.what()), requestId).withDelivery(OrderDelivery::notSent);
    }
    // Read back from the body, so these are the fitted numbers: with step 0.5 a price of 101.7 was
    // sent as 101.5, and that is what the lists should show.
    const double sentPrice = JsonRead::num(Json(body), "price");
    const double sentSize = JsonRead::num(Json(body), "qty");
    const QString tag = spotChange                     ? QStringLiteral("[Bitget][Spot][modify-order][preset-tpsl]")
                        : change.price || change.size ? QStringLiteral("[Bitget][modify-order][limit]")
                                                       : QStringLiteral("[Bitget][modify-order][preset-tpsl]");
    logChangeSent(tag, body,
                  QStringLiteral(" category=") + change.category
                      + " preserveTp=" + (preserveTp ? "true" : "false")
                      + " preserveSl=" + (preserveSl ? "true" : "false"));
    // Adds to the exchange's reply what it was asked to change to, so the receiver can update its
    // row without waiting for a push. The transport mark is set for the socket road only.
    auto taken = [&](Json raw, const char* transport) {
        JsonObject o = raw.is_object() ? raw.get_object() : JsonObject();
        o["__localNewPrice"] = sentPrice;
        o["__localNewSize"] = sentSize;
        o["__localNewClientOid"] = jsonText(change.clientOid.trimmed());
        o["__localUtaModifyInPlace"] = true;
        if (transport)
            o["__transport"] = transport;
        return OrderResult::ok(platform(), Json(std::move(o)), requestId);
    };
    // Over the socket only price and size; REST carries the whole body, TP/SL included.
    if (socketFirst) {
        // For a contract the legs were reset above, so the body holds only price, size and the
        // order's identity. For spot the body may still have legs, so the message is put together
        // anew without them.
        JsonObject args = body;
        if (spotChange) {
            // Spot: the order, then its price and size.
            args = JsonObject();
            args["symbol"] = body.at("symbol");
            identify(args, change.orderId, change.clientOid);
            for (const char* k : {"price", "qty", "autoCancel"})
                if (const auto* v = body.if_contains(k))
                    args[k] = *v;
        }
        const Json payload = buildTradePayload(args, change.category, false, requestId, QStringLiteral("modify-order"));
        const BitgetTradeWsResult ws =
            co_await executeOnSocket(account, m_market == OrderMarketType::futures, payload, requestId);
        if (ws.sent && ws.answered) {
            if (!ws.success)
                co_return failure(ws.message.isEmpty() ? lookUpText(QStringLiteral("bitget_ws_modify_failed")) : ws.message,
                                  requestId, ws.raw);
            co_return taken(ws.raw.value_or(Json(JsonObject())), "ws");
        }
        // Sent without a reply: the socket's text, and nothing goes over REST.
        if (ws.sent)
            co_return failure(ws.message, requestId).withDelivery(OrderDelivery::unknown);
        else {
            qDebug().noquote() << "[Bitget][modify-order][fallback-rest] requestId=" + requestId + " reason=" + ws.message;
        }
    }
    auto posted = co_await postChange(account, body, QStringLiteral("/api/v3/trade/modify-order"), tag, requestId);
    // postChange returns either the accepted reply, which is marked like a socket answer, or a
    // finished failure, which is passed on untouched.
    if (auto* reply = std::get_if<Json>(&posted))
        co_return taken(std::move(*reply), nullptr);
    co_return std::get<OrderResult>(std::move(posted));
}

QCoro::Task<OrderResult> BitgetOrderAdapter::modifyPresetTpSl(OrderAccount account, BitgetOrderChange change)
{
    // A spot order names its price and size with them; a contract's preset TP/SL go alone.
    if (m_market == OrderMarketType::futures) {
        change.price.reset();
        change.size.reset();
    }
    co_return co_await modifyInPlace(std::move(account), std::move(change), false);
}

// Builds a change to a trigger order. The quantity is always required, even if only a price
// changes, while trigger, limit price and legs are sent when given. An absent leg is left out and
// a leg of 0 is cleared.
JsonObject BitgetOrderAdapter::buildPlanModifyBody(const QString& orderId, const QString& clientOid,
                                                   const BitgetSymbolMeta& meta, double size,
                                                   std::optional<double> triggerPrice, const QString& triggerType,
                                                   bool limitOrder, std::optional<double> limitPrice,
                                                   std::optional<double> takeProfit, std::optional<double> stopLoss,
                                                   const QString& takeProfitTriggerType,
                                                   const QString& stopLossTriggerType)
{
    if (orderId.trimmed().isEmpty() && clientOid.trimmed().isEmpty())
        refuse(lookUpText(QStringLiteral("bitget_modify_plan_order_id_missing")));
    const double qty = quantizeSize(meta, size);
    if (!(qty > 0))
        refuse(lookUpText(QStringLiteral("bitget_uta_strategy_modify_qty_required")));
    JsonObject b;
    identify(b, orderId, clientOid);
    b["qty"] = jsonText(plainDecimal(qty));
    // The trigger's price, source and order type travel together. Without a new trigger price none
    // of the three is sent.
    if (triggerPrice) {
        const double t = quantizePrice(meta, *triggerPrice);
        if (!std::isfinite(t) || !(t > 0))
            refuse(lookUpText(QStringLiteral("tp_sl_order_missing_valid_trigger_price")));
        b["triggerPrice"] = jsonText(plainDecimal(t));
        b["triggerBy"] = jsonText(triggerBasis(triggerType));
        b["triggerOrderType"] = limitOrder ? "limit" : "market";
    }
    // The limit price is left out for a market plan and when it is not positive, so a value left
    // over in the request cannot reach a market order.
    if (limitOrder && limitPrice && *limitPrice > 0)
        b["triggerOrderPrice"] = jsonText(plainDecimal(quantizePrice(meta, *limitPrice)));
    // Each TP/SL leg a plan order carries fires on its own price source, else on the plan's.
    const auto legBasis = [&](const QString& own) { return triggerBasis(own.trimmed().isEmpty() ? triggerType : own); };
    if (takeProfit)
        addLeg(b, meta, true, *takeProfit, legBasis(takeProfitTriggerType));
    if (stopLoss)
        addLeg(b, meta, false, *stopLoss, legBasis(stopLossTriggerType));
    return b;
}

// Builds a change to a TP/SL order that may hold both legs. One leg is changed and the other is
// sent again as it was. Changing the take-profit to 120 with a kept stop-loss of 90 gives
// takeProfit "120" and stopLoss "90".
JsonObject BitgetOrderAdapter::buildTpSlModifyBody(const QString& orderId, const QString& clientOid,
                                                   const BitgetSymbolMeta& meta, bool isTakeProfit, double triggerPrice,
                                                   double executePrice, std::optional<double> size,
                                                   const QString& triggerType, double keptTakeProfit,
                                                   double keptStopLoss, const QString& keptTriggerType)
{
    if (orderId.trimmed().isEmpty() && clientOid.trimmed().isEmpty())
        refuse(lookUpText(QStringLiteral("bitget_modify_tpsl_order_order_id_missing")));
    // 0 is allowed on purpose: it clears the changed leg. Only negative and non-finite triggers
    // are refused.
    if (!std::isfinite(triggerPrice) || triggerPrice < 0)
        refuse(lookUpText(QStringLiteral("bitget_tpsl_trigger_price_invalid")));
    JsonObject b;
    identify(b, orderId, clientOid);
    // A size is given only for an order on part of a position. Without one no quantity is sent,
    // and nothing is required of it.
    if (size) {
        const double qty = quantizeSize(meta, *size);
        if (!(qty > 0))
            refuse(lookUpText(QStringLiteral("bitget_uta_partial_tpsl_modify_qty_required")));
        b["qty"] = jsonText(plainDecimal(qty));
    }
    // The kept leg stays on its own source; the changed one fires on the order's.
    const QString changedBasis = triggerBasis(triggerType);
    const QString keptBasis = keptTriggerType.trimmed().isEmpty() ? changedBasis : triggerBasis(keptTriggerType);
    auto leg = [&](bool tp, double price, bool changed) {
        const QString& basis = changed ? changedBasis : keptBasis;
        const char* p = tp ? "tp" : "sl";
        // The two legs treat 0 differently. A kept leg of 0 never existed and stays out, while a
        // changed leg of 0 is sent as "0" to remove it.
        if (!changed && !(price > 0))
            return;
        b[tp ? "takeProfit" : "stopLoss"] = jsonText(priceText(meta, price));
        if (!(price > 0))
            return;
        b[std::string(p) + "TriggerBy"] = jsonText(basis);
        // The execute price belongs to the changed leg alone, so the kept one is sent as a market
        // leg.
        const bool limit = changed && executePrice > 0;
        b[std::string(p) + "OrderType"] = limit ? "limit" : "market";
        if (limit)
            b[std::string(p) + "LimitPrice"] = jsonText(plainDecimal(quantizePrice(meta, executePrice)));
    };
    leg(true, isTakeProfit ? triggerPrice : keptTakeProfit, isTakeProfit);
    leg(false, isTakeProfit ? keptStopLoss : triggerPrice, !isTakeProfit);
    return b;
}

// Sends a prepared body for either kind of strategy order; plan only selects the texts and the log
// tag. There is no socket attempt, so the result is simply that of postChange.
QCoro::Task<OrderResult> BitgetOrderAdapter::modifyStrategyOrder(OrderAccount account, JsonObject body, bool plan)
{
    const QString requestId = buildRequestId();
    if (account.apiPassphrase.trimmed().isEmpty())
        co_return failure(lookUpText(plan ? QStringLiteral("bitget_modify_plan_passphrase_missing")
                                          : QStringLiteral("bitget_modify_tpsl_order_passphrase_missing")),
                          requestId)
            .withDelivery(OrderDelivery::notSent);
    const QString tag = plan ? QStringLiteral("[Bitget][modify-plan-order]") : QStringLiteral("[Bitget][modify-tpsl-order]");
    // postChange tests for the service too, but without this test the log would claim that a
    // change was sent when it was not.
    if (!tryFind<BitgetService>())
        co_return failure(lookUpText(QStringLiteral("unknown_error")), requestId).withDelivery(OrderDelivery::notSent);
    logChangeSent(tag, body);
    auto posted =
        co_await postChange(account, body, QStringLiteral("/api/v3/trade/modify-strategy-order"), tag, requestId);
    if (auto* reply = std::get_if<Json>(&posted))
        co_return OrderResult::ok(platform(), std::move(*reply), requestId);
    co_return std::get<OrderResult>(std::move(posted));
}

// Searches the open or the ended strategy orders page by page for one id. The state starts as
// failed and changes only on proof: found with a matching record, notFound once the list has been
// read to its end. Running out of pages, a failed request or an unreadable answer leaves it
// failed.
QCoro::Task<OrderLookupResult> BitgetOrderAdapter::lookupOpenPlanOrder(OrderAccount account, QString category,
                                                                      QString orderId, QString clientOid, bool ended,
                                                                      QString planType)
{
    OrderLookupResult out;
    out.state = OrderLookupResult::State::failed;
    orderId = orderId.trimmed();
    clientOid = clientOid.trimmed();
    auto* service = tryFind<BitgetService>();
    if (!service || (orderId.isEmpty() && clientOid.isEmpty()))
        co_return out;
    QueryParams query;
    query[QStringLiteral("category")] = category.trimmed().toUpper();
    // Without a type the trigger orders are searched. TP/SL orders are in a list of their own and
    // need "tpsl".
    query[QStringLiteral("type")] = planType.trimmed().isEmpty() ? QStringLiteral("trigger") : planType.trimmed();
    query[QStringLiteral("limit")] = QString::number(kStrategyPageSize);
    const QString path = ended ? QStringLiteral("/api/v3/trade/history-strategy-orders")
                               : QStringLiteral("/api/v3/trade/unfilled-strategy-orders");
    // Page by page (the cursor of each answer asks for the next): "not found" only once the list is
    // read to its end.
    for (int page = 0; page < kStrategyMaxPages; ++page) {
        const BitgetReply r = co_await service->signedGet(account.apiKey, account.apiPassphrase, account.apiSecret, path, query);
        // The list is read only from a successful reply, and its presence is what allows the body
        // to be dereferenced further down.
        const std::optional<bj::array> list = r.ok() ? extractList(*r.body) : std::nullopt;
        if (!list) {
            out.message = r.message();
            co_return out;
        }
        for (const bj::value& e : *list) {
            if (!e.is_object())
                continue;
            const bj::object& o = e.get_object();
            // Either id may match. The test for empty ids keeps a record without a clientOid from
            // matching a search that named none.
            if ((!orderId.isEmpty() && text(o, "orderId") == orderId) || (!clientOid.isEmpty() && text(o, "clientOid") == clientOid)) {
                out.state = OrderLookupResult::State::found;
                out.order = o;
                co_return out;
            }
        }
        const auto* data = field(*r.body, "data");
        const QString cursor = data && data->is_object() ? text(data->get_object(), "cursor").trimmed() : QString();
        // A page that is not full is the last one. With a page size of 100, for example, 37
        // records end the search, while exactly 100 call for the next page.
        if (qsizetype(list->size()) < kStrategyPageSize) {
            out.state = OrderLookupResult::State::notFound;
            co_return out;
        }
        // A full page without a new cursor cannot be read further: no verdict.
        if (cursor.isEmpty() || cursor == query.value(QStringLiteral("cursor")))
            co_return out;
        query[QStringLiteral("cursor")] = cursor;
    }
    // The page limit was reached with full pages all the way, so the order may lie further on and
    // the state stays failed.
    co_return out;
}

QCoro::Task<OrderResult> BitgetOrderAdapter::modifyPlanOrder(OrderAccount account, JsonObject body)
{
    co_return co_await modifyStrategyOrder(std::move(account), std::move(body), true);
}

} // namespace morvi
