#include "common/services/bitget/bitget_orders.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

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

JsonObject mapAt(const JsonObject& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = o.if_contains(k); v && !v->is_null())
            return v->is_object() ? v->get_object() : JsonObject();
    return {};
}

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
    const auto* e = row.if_contains("extra");
    const Json parsed = ConfigService::parseSymbolExtra(e ? *e : Json());
    m.extra = parsed.is_object() ? parsed.get_object() : JsonObject();
    m.lot = mapAt(m.extra, {"LOT_SIZE"});
    m.marketLot = mapAt(m.extra, {"MARKET_LOT_SIZE"});
    m.priceFilter = mapAt(m.extra, {"PRICE_FILTER", "priceFilter", "price_filter"});
    return m;
}

void deriveScales(BitgetSymbolMeta& m, bool sizeScaleRead)
{
    if (!sizeScaleRead)
        m.sizeScale = decimalsFromStep(m.sizeStep).value_or(-1);
    if (!(m.priceStep > 0) && m.priceScale >= 0)
        m.priceStep = 1.0 / std::pow(10.0, m.priceScale);
    if (m.priceScale < 0)
        m.priceScale = decimalsFromStep(m.priceStep).value_or(-1);
}

} // namespace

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
    m.priceScale = asInt(firstValue({{&s.row, "price_place"}, {x, "pricePlace"}, {x, "price_place"},
                                     {x, "pricePrecision"}, {x, "priceScale"}}))
                       .value_or(-1);
    deriveScales(m, sizeScale.has_value());
    return m;
}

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
    m.quoteScale = asInt(firstValue({{x, "quotePrecision"}, {x, "quoteScale"}, {x, "quotePlace"},
                                     {x, "amountPrecision"}, {&s.row, "price_place"}}))
                       .value_or(-1);
    m.minQty = asDouble(firstValue({{x, "minQty"}, {&s.lot, "minQty"}, {&s.marketLot, "minQty"}, {x, "minTradeNum"},
                                    {x, "minTradeQty"}}))
                   .value_or(0);
    deriveScales(m, sizeScale.has_value());
    return m;
}

BitgetSymbolMeta symbolMetaFromExtra(const JsonObject& extra, bool futures)
{
    const auto* row = extra.if_contains("symbolMeta");
    if (!row || !row->is_object())
        return {};
    return futures ? contractMetaFromRow(row->get_object()) : spotMetaFromRow(row->get_object());
}

BitgetSymbolMeta withPriceScaleHint(BitgetSymbolMeta meta, std::optional<int> hint)
{
    if (!hint || *hint < 0)
        return meta;
    meta.priceScale = std::max(*hint, meta.priceScale);
    if (!(meta.priceStep > 0))
        meta.priceStep = 1.0 / std::pow(10.0, meta.priceScale);
    return meta;
}

int resolveSizeScale(const BitgetSymbolMeta& meta)
{
    if (!meta.contract)
        return meta.sizeScale;
    const std::optional<int> fromStep = decimalsFromStep(meta.sizeStep);
    if (!fromStep)
        return meta.sizeScale;
    return std::max(*fromStep, meta.sizeScale);
}

double quantizeSize(const BitgetSymbolMeta& meta, double quantity, std::optional<int> forcedScale)
{
    if (!(quantity > 0))
        return quantity;
    double q = meta.sizeStep > 0 ? floorToStep(quantity, meta.sizeStep) : quantity;
    const int scale = forcedScale ? *forcedScale : resolveSizeScale(meta);
    if (scale >= 0)
        q = truncateToScale(q, scale);
    if (meta.minQty > 0 && q < meta.minQty)
        return 0;
    return q;
}

double quantizePrice(const BitgetSymbolMeta& meta, double price)
{
    if (!std::isfinite(price) || !(price > 0))
        return price;
    double p = meta.priceStep > 0 ? floorToStep(price, meta.priceStep) : price;
    if (meta.priceScale >= 0)
        p = truncateToScale(p, meta.priceScale);
    return p;
}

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

std::optional<int> checkScaleOf(const QString& message)
{
    static const QRegularExpression re(QStringLiteral("checkScale\\s*[=:]\\s*(\\d+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(message);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toInt();
}

QList<int> spotScaleLadder(std::optional<int> asked, const BitgetSymbolMeta& meta)
{
    QList<int> out;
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
    return (buy != r.isReduceOnly()) ? QStringLiteral("long") : QStringLiteral("short");
}

QString triggerByOf(const OrderRequest& r)
{
    const QString t = extraText(r, "triggerPriceType").toLower();
    return t == QLatin1String("mark") || t == QLatin1String("mark_price") ? QStringLiteral("mark") : QStringLiteral("market");
}

[[noreturn]] void refuse(const QString& text)
{
    throw std::invalid_argument(text.toStdString());
}

void addPresetTpSl(JsonObject& body, const OrderRequest& r, const BitgetSymbolMeta& meta, bool withMode)
{
    if (r.isReduceOnly() || tradeSideOf(r) == QLatin1String("close"))
        return;
    const double tp = extraNumber(r, "tp_trigger_price");
    const double sl = extraNumber(r, "sl_trigger_price");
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

// "profit" or "loss" of a whole-position TP/SL; none when neither its kind nor a reference price tells.
std::optional<bool> isTakeProfitLeg(const OrderRequest& r)
{
    const QString kind = extraText(r, "algoOrderType").toUpper();
    if (kind.contains(QLatin1String("TAKE_PROFIT")))
        return true;
    if (kind.contains(QLatin1String("STOP")))
        return false;
    const double ref = r.referencePrice.value_or(0);
    if (!(ref > 0) || !r.triggerPrice)
        return std::nullopt;
    // A sell closes a long: above the reference it takes profit. A buy closes a short: below.
    return r.side == OrderSide::sell ? *r.triggerPrice > ref : *r.triggerPrice < ref;
}

QString replyCode(const std::optional<Json>& raw)
{
    return raw && raw->is_object() ? text(raw->get_object(), "code") : QString();
}

OrderResult failure(const QString& message, const QString& requestId, std::optional<Json> raw = std::nullopt)
{
    return OrderResult::fail(message, QStringLiteral("Bitget"), requestId, std::move(raw));
}

QString userSocketKey(const OrderAccount& account, bool futures)
{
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
    return prefix + QString::number(Clock::instance().epochMs()) + u'-'
        + QString::number(QRandomGenerator::global()->bounded(1u << 20));
}

QString BitgetOrderAdapter::buildClientOid() const
{
    return QStringLiteral("mv") + QString::number(Clock::instance().epochMs()) + QString::number(++m_sequence)
        + QString::number(QRandomGenerator::system()->bounded(1u << 20));
}

bool BitgetOrderAdapter::isCloseAll(const OrderRequest& request)
{
    for (const char* key : {"closeAll", "bitgetUseClosePositionsApi"})
        if (const auto* v = request.extra.if_contains(key); v && v->is_bool() && v->get_bool())
            return request.isFutures() && request.isReduceOnly() && request.type == OrderTypeKind::market;
    return false;
}

BitgetRestOrder BitgetOrderAdapter::buildFuturesOrder(const OrderRequest& r, const BitgetSymbolMeta& meta,
                                                      const QString& holdMode, std::optional<int> forcedScale)
{
    const QString category = categoryOf(r.symbol, r.mode, true);
    const QString symbol = r.symbol.trimmed().toUpper();
    const bool hedge = holdMode == QLatin1String("hedge_mode");
    const QString clientOid = r.clientOrderId.value_or(QString()).trimmed();
    BitgetRestOrder out;
    JsonObject& b = out.body;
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
    if (isConditional(r) && r.isReduceOnly()) {
        if (!(r.triggerPrice.value_or(0) > 0))
            refuse(lookUpText(QStringLiteral("tp_sl_order_missing_valid_trigger_price")));
        const auto takeProfit = isTakeProfitLeg(r);
        if (!takeProfit)
            refuse(lookUpText(QStringLiteral("tp_sl_order_missing_valid_trigger_price")));
        if (limit && !(r.price.value_or(0) > 0))
            refuse(lookUpText(QStringLiteral("limit_order_missing_valid_price")));
        out.path = QStringLiteral("/api/v3/trade/place-strategy-order");
        b["category"] = jsonText(category);
        b["symbol"] = jsonText(symbol);
        b["type"] = "tpsl";
        b["tpslMode"] = "full";
        b["side"] = r.side == OrderSide::buy ? "buy" : "sell";
        b["posSide"] = jsonText(posSideOf(r));
        b["reduceOnly"] = "yes";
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
    const double qty = quantizeSize(meta, r.quantity, forcedScale);
    if (!(qty > 0))
        refuse(lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity")));
    if (isConditional(r)) {
        if (!(r.triggerPrice.value_or(0) > 0))
            refuse(lookUpText(QStringLiteral("tp_sl_order_missing_valid_trigger_price")));
        if (limit && !(r.price.value_or(0) > 0))
            refuse(lookUpText(QStringLiteral("limit_order_missing_valid_price")));
        out.path = QStringLiteral("/api/v3/trade/place-strategy-order");
        b["type"] = "trigger";
        b["symbol"] = jsonText(symbol);
        b["category"] = jsonText(category);
        b["qty"] = jsonText(plainDecimal(qty));
        b["triggerPrice"] = jsonText(plainDecimal(quantizePrice(meta, *r.triggerPrice)));
        b["triggerBy"] = jsonText(triggerByOf(r));
        b["side"] = r.side == OrderSide::buy ? "buy" : "sell";
        b["triggerOrderType"] = limit ? "limit" : "market";
        b["reduceOnly"] = "no";
        if (limit)
            b["triggerOrderPrice"] = jsonText(plainDecimal(quantizePrice(meta, *r.price)));
        if (hedge)
            b["posSide"] = jsonText(posSideOf(r));
        if (!clientOid.isEmpty())
            b["clientOid"] = jsonText(clientOid);
        addPresetTpSl(b, r, meta, true);
        return out;
    }
    if (limit && !(r.price.value_or(0) > 0))
        refuse(lookUpText(QStringLiteral("limit_order_missing_valid_price")));
    out.path = QStringLiteral("/api/v3/trade/place-order");
    b["symbol"] = jsonText(symbol);
    b["category"] = jsonText(category);
    b["qty"] = jsonText(plainDecimal(qty));
    b["side"] = r.side == OrderSide::buy ? "buy" : "sell";
    b["orderType"] = limit ? "limit" : "market";
    if (limit) {
        const QString tif = r.timeInForce.value_or(QStringLiteral("gtc")).toLower();
        b["timeInForce"] = jsonText(tif == QLatin1String("ioc") || tif == QLatin1String("fok") || tif == QLatin1String("post_only")
                                        ? tif
                                        : QStringLiteral("gtc"));
    }
    b["marginMode"] = extraText(r, "marginType").toUpper() == QLatin1String("ISOLATED") ? "isolated" : "crossed";
    if (hedge)
        b["posSide"] = jsonText(posSideOf(r));
    if (limit)
        b["price"] = jsonText(plainDecimal(quantizePrice(meta, *r.price)));
    if (!hedge)
        b["reduceOnly"] = r.isReduceOnly() ? "yes" : "no";
    if (!clientOid.isEmpty())
        b["clientOid"] = jsonText(clientOid);
    addPresetTpSl(b, r, meta, limit);
    return out;
}

BitgetRestOrder BitgetOrderAdapter::buildSpotOrder(const OrderRequest& r, const BitgetSymbolMeta& meta,
                                                   std::optional<int> forcedScale)
{
    const bool limit = isLimit(r);
    // A market buy spends a quote amount: the one the order service converted from, when it did.
    double quoteAmount = 0;
    if (!limit && r.side == OrderSide::buy) {
        if (const auto* f = r.extra.if_contains("normalizedFromQuote"); f && f->is_bool() && f->get_bool()) {
            quoteAmount = extraNumber(r, "normalizedOriginalQuantity");
            if (!(quoteAmount > 0))
                quoteAmount = extraNumber(r, "inputQuantity");
        } else if (r.quantityUnit == OrderQuantityUnit::quote) {
            quoteAmount = r.quantity;
        }
    }
    double qty = 0;
    if (quoteAmount > 0 && !isConditional(r)) {
        const int scale = forcedScale && *forcedScale >= 0 ? *forcedScale
            : meta.quoteScale >= 0                        ? meta.quoteScale
            : meta.priceScale >= 0                        ? meta.priceScale
                                                          : 8;
        qty = truncateToScale(quoteAmount, scale);
    } else {
        qty = quantizeSize(meta, r.quantity, forcedScale);
    }
    if (!(qty > 0) || !std::isfinite(qty))
        refuse(lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity")));
    if (limit && !(r.price.value_or(0) > 0))
        refuse(lookUpText(QStringLiteral("limit_order_missing_valid_price")));
    const QString clientOid = r.clientOrderId.value_or(QString()).trimmed();
    BitgetRestOrder out;
    JsonObject& b = out.body;
    // A limit order with a trigger price (or marked to trigger at its limit) is a plan order too.
    const bool limitAsTrigger = r.type == OrderTypeKind::limit
        && (r.triggerPrice.value_or(0) > 0 || extraText(r, "spotLimitAsTrigger") == QLatin1String("true"));
    if (isConditional(r) || limitAsTrigger) {
        const double trigger = r.triggerPrice.value_or(limitAsTrigger ? r.price.value_or(0) : 0);
        if (!(trigger > 0))
            refuse(lookUpText(QStringLiteral("tp_sl_order_missing_valid_trigger_price")));
        out.path = QStringLiteral("/api/v3/trade/place-strategy-order");
        b["category"] = "SPOT";
        b["symbol"] = jsonText(r.symbol.trimmed().toUpper());
        b["type"] = "trigger";
        b["qty"] = jsonText(plainDecimal(qty));
        b["triggerPrice"] = jsonText(plainDecimal(quantizePrice(meta, trigger)));
        b["triggerBy"] = jsonText(triggerByOf(r));
        b["side"] = r.side == OrderSide::buy ? "buy" : "sell";
        b["triggerOrderType"] = limit ? "limit" : "market";
        if (limit)
            b["triggerOrderPrice"] = jsonText(plainDecimal(quantizePrice(meta, *r.price)));
        // A plan order carries its preset TP/SL too.
        addPresetTpSl(b, r, meta, false);
        if (!clientOid.isEmpty())
            b["clientOid"] = jsonText(clientOid);
        return out;
    }
    out.path = QStringLiteral("/api/v3/trade/place-order");
    b["category"] = "SPOT";
    b["symbol"] = jsonText(r.symbol.trimmed().toUpper());
    b["qty"] = jsonText(plainDecimal(qty));
    b["side"] = r.side == OrderSide::buy ? "buy" : "sell";
    b["orderType"] = limit ? "limit" : "market";
    if (limit) {
        b["timeInForce"] = "gtc";
        b["price"] = jsonText(plainDecimal(quantizePrice(meta, *r.price)));
        // A spot limit order carries its preset TP/SL.
        addPresetTpSl(b, r, meta, false);
    }
    if (!clientOid.isEmpty())
        b["clientOid"] = jsonText(clientOid);
    return out;
}

QCoro::Task<BitgetTradeWsResult> BitgetOrderAdapter::executeOnSocket(OrderAccount account, bool futures, Json message,
                                                                     QString requestId)
{
    BitgetTradeWsResult out;
    const QString key = userSocketKey(account, futures);
    auto* sessions = tryFind<AccountUserWsService>();
    auto* sockets = tryFind<WebSocketService>();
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
    auto done = std::make_shared<AsyncCompleter>();
    auto reply = std::make_shared<std::optional<bj::value>>();
    auto lost = std::make_shared<bool>(false);
    QObject context;
    auto finish = [done, &context] {
        QMetaObject::invokeMethod(&context, [done] { done->complete(); }, Qt::QueuedConnection);
    };
    const auto listener = QObject::connect(stream, &WebSocketMessageStream::received, &context,
                                           [reply, requestId, finish](const QByteArray& data, bool isText) {
                                               if (*reply)
                                                   return;
                                               bj::value v = decodeWsPayload(data, isText);
                                               if (!v.is_object() || tradeResponseId(v) != requestId)
                                                   return;
                                               *reply = std::move(v);
                                               finish();
                                           });
    auto drop = [lost, finish] {
        *lost = true;
        finish();
    };
    QObject::connect(stream, &WebSocketMessageStream::dropped, &context, drop);
    QObject::connect(stream, &WebSocketMessageStream::ended, &context, drop);
    QObject::connect(stream, &WebSocketMessageStream::failed, &context, drop);
    ScopedTimer timer = Clock::singleShot(kTradeReplyTimeoutMs, &context, finish);
    // From here on the message may have left: its outcome is never taken as "not sent".
    out.sent = true;
    try {
        co_await sockets->send(key, message);
        co_await done->wait();
    } catch (const std::exception& e) {
        out.message = QString::fromUtf8(e.what());
    }
    QObject::disconnect(listener);
    if (*reply) {
        out.answered = true;
        const bj::object ack = normalizeTradeAck((*reply)->get_object());
        out.success = isTradeSuccess(ack);
        if (!out.success)
            out.message = tradeErrorMessage(ack);
        out.raw = Json(ack);
        co_return out;
    }
    if (out.message.isEmpty())
        out.message = *lost ? lookUpText(QStringLiteral("order_ws_stream_closed_before_reply"))
                            : QStringLiteral("Bitget trade WS response timeout");
    qDebug().noquote() << "[Bitget][trade-ws][timeout] requestId=" + requestId + " sent=true error=" + out.message;
    co_return out;
}

QCoro::Task<OrderResult> BitgetOrderAdapter::place(OrderAccount account, BitgetRestOrder order, QString category,
                                                   QString requestId, bool viaSocket)
{
    if (viaSocket && order.path == QLatin1String("/api/v3/trade/place-order")) {
        const Json payload = buildPlaceOrderPayload(order.body, category, requestId);
        const BitgetTradeWsResult ws =
            co_await executeOnSocket(account, m_market == OrderMarketType::futures, payload, requestId);
        if (ws.sent) {
            if (!ws.answered)
                // Sent, no verdict: never sent again; the order service looks the clientOid up.
                co_return failure(ws.message, requestId).withDelivery(OrderDelivery::unknown);
            if (!ws.success)
                co_return failure(ws.message, requestId, ws.raw);
            const QString orderId = JsonRead::str(JsonRead::field(*ws.raw, "data"), "orderId");
            co_return OrderResult::ok(platform(), ws.raw, orderId.isEmpty() ? requestId : orderId);
        }
        qDebug().noquote() << "[Bitget][order][fallback-rest] requestId=" + requestId + " reason=" + ws.message;
    }
    auto* service = tryFind<BitgetService>();
    if (!service)
        co_return failure(lookUpText(QStringLiteral("unknown_error")), requestId).withDelivery(OrderDelivery::notSent);
    const BitgetReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret,
                                                       order.body, order.path, true);
    if (r.skipped)
        co_return failure(r.error, requestId).withDelivery(OrderDelivery::notSent);
    // No answer, or a server error without a verdict: the order may stand.
    if (r.status == 0 || r.status >= 500 || !r.body)
        co_return failure(r.message(), requestId).withDelivery(OrderDelivery::unknown);
    const Json raw(*r.body);
    if (!r.ok())
        co_return failure(r.message(), requestId, raw);
    const QString orderId = JsonRead::str(JsonRead::field(raw, "data"), "orderId");
    co_return OrderResult::ok(platform(), raw, orderId.isEmpty() ? requestId : orderId);
}

JsonObject BitgetOrderAdapter::buildOptimisticOpenOrder(const OrderAccount& account, const OrderRequest& request,
                                                        const QString& orderId)
{
    const bool plan = isConditional(request) || request.extra.contains("spotLimitAsTrigger");
    JsonObject row;
    row["accountKey"] = jsonText(account.accountKey.trimmed());
    row["platform"] = "Bitget";
    row["symbol"] = jsonText(request.symbol.trimmed().toUpper());
    row["side"] = request.side == OrderSide::buy ? "BUY" : "SELL";
    row["type"] = isLimit(request) ? "LIMIT" : "MARKET";
    row["typeLabel"] = jsonText(resolveOrderTypeLabel(isLimit(request) ? QStringLiteral("limit") : QStringLiteral("market"),
                                                      plan, plan ? QStringLiteral("normal_plan") : QString()));
    row["price"] = request.price.value_or(0);
    row["qty"] = request.quantity;
    row["executedQty"] = 0;
    row["triggerPrice"] = request.triggerPrice.value_or(0);
    row["stopPrice"] = request.triggerPrice.value_or(0);
    row["isPlan"] = plan;
    row["status"] = "LIVE";
    row["statusLabel"] = jsonText(resolveOrderStatusLabel(QStringLiteral("LIVE")));
    row["time"] = Clock::instance().epochMs();
    row["orderId"] = jsonText(orderId);
    row["clientOrderId"] = jsonText(request.clientOrderId.value_or(QString()));
    return row;
}

void BitgetOrderAdapter::showAccepted(const OrderAccount& account, const OrderRequest& request,
                                      const OrderResult& result) const
{
    auto* orders = tryFind<OrderService>();
    const QString key = account.accountKey.trimmed();
    if (!orders || key.isEmpty() || !result.success)
        return;
    const bool futures = request.isFutures();
    // A spot limit rests on the book: shown until the exchange's own row (event or list) replaces it.
    if (!futures && isLimit(request)) {
        const JsonObject row = buildOptimisticOpenOrder(account, request, result.requestId.value_or(QString()));
        orders->wsUpsertOrderByAccount(orders->mutableSpotOpenOrders(), key, row);
    }
    const UserOrderAccount who{account.platform, account.apiKey, account.apiSecret, account.apiPassphrase, key};
    Clock::singleShot(kConvergeRefreshMs, nullptr, [who, futures] {
        if (auto* o = tryFind<OrderService>()) {
            if (futures)
                o->refresh().wsScheduleFuturesOpenOrdersRefresh(who.accountKey, true);
            else
                o->refreshOrdersForAccount(who, OrderRefreshRequest{.isFutures = false, .skipPositions = true});
        }
    });
}

QCoro::Task<OrderResult> BitgetOrderAdapter::submitOrder(OrderAccount account, OrderRequest request)
{
    const QString requestId = buildRequestId();
    if (request.marketType != m_market)
        co_return failure(lookUpTextWithParams(m_market == OrderMarketType::futures
                                                   ? QStringLiteral("platform_adapter_only_supports_futures_request")
                                                   : QStringLiteral("platform_adapter_only_supports_spot_request"),
                                               {{QStringLiteral("platform"), QStringLiteral("Bitget")}}),
                          requestId)
            .withDelivery(OrderDelivery::notSent);
    if (account.apiPassphrase.trimmed().isEmpty())
        co_return failure(lookUpText(QStringLiteral("missing_api_passphrase_for_order")), requestId)
            .withDelivery(OrderDelivery::notSent);
    for (auto v : {request.quantity, request.price.value_or(0), request.triggerPrice.value_or(0)})
        if (!std::isfinite(v))
            co_return failure(lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity")), requestId)
                .withDelivery(OrderDelivery::notSent);
    // One clientOid for the order, whichever path carries it.
    if (!request.clientOrderId || request.clientOrderId->trimmed().isEmpty())
        request.clientOrderId = buildClientOid();
    OrderResult result;
    if (m_market == OrderMarketType::futures)
        result = co_await submitFutures(account, request, requestId);
    else
        result = co_await submitSpot(account, request, requestId);
    showAccepted(account, request, result);
    co_return result;
}

QCoro::Task<OrderResult> BitgetOrderAdapter::submitFutures(OrderAccount account, OrderRequest request, QString requestId)
{
    const BitgetSymbolMeta meta = symbolMeta(request.symbol, categoryOf(request.symbol, request.mode, true), request.extra);
    QString holdMode = QStringLiteral("one_way_mode");
    if (auto* service = tryFind<BitgetService>())
        if (const auto mode = co_await service->fetchHoldMode(account.apiKey, account.apiPassphrase, account.apiSecret))
            holdMode = *mode;
    const QString category = categoryOf(request.symbol, request.mode, true);
    BitgetRestOrder order;
    try {
        order = buildFuturesOrder(request, meta, holdMode);
    } catch (const std::invalid_argument& e) {
        co_return failure(QString::fromUtf8(e.what()), requestId).withDelivery(OrderDelivery::notSent);
    }
    OrderResult result = co_await place(account, order, category, requestId, true);
    bool scaleTried = false;
    bool oneWayTried = false;
    // Refusals are verdicts: nothing was placed, so a corrected request may go out.
    while (!result.success && result.delivery == OrderDelivery::answered) {
        const QString code = replyCode(result.raw);
        std::optional<BitgetRestOrder> next;
        try {
            if (code == QLatin1String("40808") && !scaleTried) {
                scaleTried = true;
                if (const auto scale = checkScaleOf(result.message.value_or(QString())))
                    next = buildFuturesOrder(request, meta, holdMode, scale);
            } else if (code == QLatin1String("40774") && !oneWayTried && holdMode != QLatin1String("one_way_mode")) {
                // The account holds one-way positions after all: once more in that form.
                oneWayTried = true;
                holdMode = QStringLiteral("one_way_mode");
                next = buildFuturesOrder(request, meta, holdMode);
            }
        } catch (const std::invalid_argument& e) {
            co_return failure(QString::fromUtf8(e.what()), requestId, result.raw);
        }
        if (!next)
            break;
        qDebug().noquote() << "[Bitget][Futures][submit][retry] requestId=" + requestId + " code=" + code;
        result = co_await place(account, *next, category, requestId, true);
    }
    co_return result;
}

namespace {

QString replyMessage(const OrderResult& r)
{
    if (r.raw && r.raw->is_object()) {
        const auto& o = r.raw->get_object();
        const QString m = text(o, "msg");
        return (m.isEmpty() ? text(o, "message") : m).toLower();
    }
    return r.message.value_or(QString()).toLower();
}

// 40808 that names the size's precision.
bool isSizeScaleError(const OrderResult& r)
{
    if (replyCode(r.raw) != QLatin1String("40808"))
        return false;
    const QString m = replyMessage(r);
    return m.contains(QLatin1String("checkbdscale")) || m.contains(QLatin1String("checkscale="))
        || m.contains(QLatin1String("parameter verification exception")) || m.contains(QLatin1String("precision"));
}

// A limit price too far from the market: placed as a limit plan instead.
bool shouldRetryAsLimitPlan(const OrderRequest& r, const OrderResult& result)
{
    if (r.type != OrderTypeKind::limit || !(r.price.value_or(0) > 0) || extraText(r, "spotLimitAsTrigger") == QLatin1String("true"))
        return false;
    const QString code = replyCode(result.raw);
    const QString m = replyMessage(result);
    return code == QLatin1String("41118") || code == QLatin1String("41119") || m.contains(QLatin1String("cannot be higher"))
        || m.contains(QLatin1String("cannot be lower"));
}

} // namespace

QCoro::Task<OrderResult> BitgetOrderAdapter::submitSpot(OrderAccount account, OrderRequest request, QString requestId)
{
    const BitgetSymbolMeta meta = symbolMeta(request.symbol, QStringLiteral("SPOT"));
    BitgetRestOrder order;
    try {
        order = buildSpotOrder(request, meta);
    } catch (const std::invalid_argument& e) {
        co_return failure(QString::fromUtf8(e.what()), requestId).withDelivery(OrderDelivery::notSent);
    }
    OrderResult result = co_await place(account, order, QStringLiteral("SPOT"), requestId, true);
    int requests = 1;
    QList<int> ladder;
    qsizetype step = 0;
    // Every retry follows a refusal (a verdict: nothing was placed), within the request budget.
    while (!result.success && result.delivery == OrderDelivery::answered && requests < kMaxSpotRestRequests) {
        std::optional<BitgetRestOrder> next;
        if (isSizeScaleError(result)) {
            if (ladder.isEmpty())
                ladder = spotScaleLadder(checkScaleOf(result.message.value_or(QString())), meta);
            while (step < ladder.size() && !next) {
                try {
                    BitgetRestOrder candidate = buildSpotOrder(request, meta, ladder[step++]);
                    if (candidate.body != order.body)
                        next = std::move(candidate);
                } catch (const std::invalid_argument&) {
                    // This scale cuts the size to 0: the next one.
                }
            }
        } else if (shouldRetryAsLimitPlan(request, result)) {
            OrderRequest plan = request;
            plan.type = OrderTypeKind::limitStopLoss;
            plan.triggerPrice = request.triggerPrice.value_or(*request.price);
            plan.extra["spotLimitAsTrigger"] = true;
            request = plan;
            try {
                next = buildSpotOrder(plan, meta);
            } catch (const std::invalid_argument& e) {
                co_return failure(QString::fromUtf8(e.what()), requestId, result.raw);
            }
        }
        if (!next)
            break;
        order = *next;
        ++requests;
        qDebug().noquote() << "[Bitget][Spot][submit][retry] requestId=" + requestId + " path=" + order.path
                                  + " qty=" + JsonRead::str(Json(order.body), "qty");
        result = co_await place(account, order, QStringLiteral("SPOT"), requestId, true);
    }
    co_return result;
}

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
        const bj::value* row = d && d->is_object() ? d : nullptr;
        if (!row && d && d->is_array() && !d->get_array().empty() && d->get_array().front().is_object())
            row = &d->get_array().front();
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

QCoro::Task<OrderLookupResult> BitgetOrderAdapter::lookupOrderOf(OrderAccount account, OrderRequest request)
{
    const QString clientOid = request.clientOrderId.value_or(QString()).trimmed();
    OrderLookupResult out = co_await lookupOrderByClientId(account, m_market, request.symbol, clientOid);
    if (out.state == OrderLookupResult::State::found || clientOid.isEmpty())
        co_return out;
    // The order endpoint does not know strategy orders: a plan or TP/SL order (and a spot limit order
    // placed as a plan) is one of their lists.
    bool allAnswered = out.state == OrderLookupResult::State::notFound;
    const QString category = categoryOf(request.symbol, request.mode, request.isFutures());
    for (const char* planType : {"trigger", "tpsl"}) {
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

QCoro::Task<JsonObject> BitgetOrderAdapter::cancelByRest(OrderAccount account, QString path, JsonObject body)
{
    auto* service = tryFind<BitgetService>();
    if (!service)
        co_return cancelVerdict(false, lookUpText(QStringLiteral("unknown_error")));
    const BitgetReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret, body, path);
    if (r.skipped)
        co_return cancelVerdict(false, r.error);
    if (r.status == 0 || r.status >= 500 || !r.body)
        co_return cancelVerdict(false, r.message(), true);
    // Any other HTTP error, or a refusal, is a failure with the exchange's text; so is a success
    // envelope whose data lists the order among the failures.
    if (r.ok())
        if (const std::optional<QString> failure = cancelFailureMessage(r.data()))
            co_return cancelVerdict(false, *failure);
    co_return cancelVerdict(r.ok(), r.ok() ? QString() : r.message());
}

JsonObject BitgetOrderAdapter::kindFieldsOf(const OrderRequest& request) const
{
    JsonObject fields;
    if (isConditional(request))
        fields["isPlan"] = true;
    return fields;
}

QCoro::Task<JsonObject> BitgetOrderAdapter::cancelOrderByContext(OrderAccount account, JsonObject row,
                                                                 TradePlatformService* exchangeService)
{
    if (!dynamic_cast<BitgetService*>(exchangeService))
        co_return cancelVerdict(false, lookUpText(QStringLiteral("unknown_error")));
    const Json r(row);
    const QString symbol = JsonRead::str(r, "symbol").trimmed().toUpper();
    QString orderId = JsonRead::str(r, "orderId").trimmed();
    const QString clientOid = JsonRead::str(r, "clientOrderId").trimmed();
    // A row known only by its algo id is a strategy (plan) order.
    const QString algoId = JsonRead::str(r, "algoId").trimmed();
    const bool algoOnly = orderId.isEmpty() && !algoId.isEmpty();
    if (algoOnly)
        orderId = algoId;
    if (orderId.isEmpty() && clientOid.isEmpty())
        co_return cancelVerdict(false, lookUpText(QStringLiteral("order_cancel_not_confirmed")));
    const bool futures = m_market == OrderMarketType::futures;
    QString category = futures ? JsonRead::str(r, "productType").trimmed().toUpper() : QStringLiteral("SPOT");
    if (category.isEmpty())
        category = resolveProductType({}, symbol);
    const bool plan = algoOnly || JsonRead::boolean(r, "isPlan") || !JsonRead::str(r, "planType").trimmed().isEmpty();
    JsonObject args;
    if (!orderId.isEmpty())
        args["orderId"] = jsonText(orderId);
    else
        args["clientOid"] = jsonText(clientOid);
    JsonObject verdict;
    bool unknown = false;
    if (plan) {
        // A strategy row is cancelled as one; the order endpoint does not know it.
        JsonObject body = args;
        body["category"] = jsonText(category);
        verdict = co_await cancelByRest(account, QStringLiteral("/api/v3/trade/cancel-strategy-order"), body);
    } else {
        JsonObject socketArgs;
        socketArgs["symbol"] = jsonText(symbol);
        for (const auto& kv : args)
            socketArgs[kv.key()] = kv.value();
        const QString requestId = buildRequestId();
        const BitgetTradeWsResult ws = co_await executeOnSocket(account, futures,
                                                                buildCancelOrderPayload(socketArgs, category, requestId),
                                                                requestId);
        if (ws.sent && ws.answered) {
            verdict = cancelVerdict(ws.success, ws.success ? QString() : ws.message);
        } else if (ws.sent) {
            unknown = true;
        } else {
            JsonObject body;
            body["category"] = jsonText(category);
            // A contract is named by its category and id alone.
            if (!futures)
                body["symbol"] = jsonText(symbol);
            for (const auto& kv : args)
                body[kv.key()] = kv.value();
            verdict = co_await cancelByRest(account, QStringLiteral("/api/v3/trade/cancel-order"), body);
        }
    }
    if (verdict.contains("__delivery"))
        unknown = true;
    if (!unknown)
        co_return verdict;
    // Sent without a verdict: the order's own state decides. A plan order is a strategy record: the
    // order look-up does not know it, the plan-order history does.
    if (plan) {
        const OrderLookupResult ended = co_await lookupOpenPlanOrder(account, category, orderId, clientOid, true);
        if (ended.state == OrderLookupResult::State::found) {
            const QString status = text(ended.order, "orderStatus").toUpper();
            if (status.contains(QLatin1String("CANCEL")))
                co_return cancelVerdict(true, QString());
            if (status == QLatin1String("FILLED") || status == QLatin1String("EXECUTED"))
                co_return cancelVerdict(false, lookUpText(QStringLiteral("order_cancel_outcome_filled")));
        }
    } else if (!clientOid.isEmpty()) {
        const OrderLookupResult found = co_await lookupOrderByClientId(account, m_market, symbol, clientOid);
        if (found.state == OrderLookupResult::State::found) {
            const QString status = text(found.order, "orderStatus").toUpper();
            if (status.contains(QLatin1String("CANCEL")))
                co_return cancelVerdict(true, QString());
            if (status == QLatin1String("FILLED"))
                co_return cancelVerdict(false, lookUpText(QStringLiteral("order_cancel_outcome_filled")));
        }
    }
    co_return cancelVerdict(false,
                           lookUpTextWithParams(QStringLiteral("order_cancel_outcome_unknown"),
                                                {{QStringLiteral("platform"), QStringLiteral("Bitget")}}),
                           true);
}

} // namespace morvi

namespace morvi {

using namespace bitget;

BitgetSymbolMeta BitgetOrderAdapter::symbolMeta(const QString& symbol, const QString& category,
                                                const JsonObject& extra) const
{
    const bool futures = m_market == OrderMarketType::futures;
    const QString upper = symbol.trimmed().toUpper();
    if (upper.isEmpty())
        return {};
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
    if (!item.is_object())
        return {};
    const BitgetSymbolMeta meta = futures ? contractMetaFromRow(item.get_object()) : spotMetaFromRow(item.get_object());
    m_metaCache.insert(key, meta);
    return meta;
}

namespace {

OrderResult unknownOutcome(const QString& requestId)
{
    return OrderResult::fail(lookUpTextWithParams(QStringLiteral("order_modify_outcome_unknown"),
                                                  {{QStringLiteral("platform"), QStringLiteral("Bitget")}}),
                             QStringLiteral("Bitget"), requestId)
        .withDelivery(OrderDelivery::unknown);
}

void identify(JsonObject& b, const QString& orderId, const QString& clientOid)
{
    if (!orderId.trimmed().isEmpty())
        b["orderId"] = jsonText(orderId.trimmed());
    else
        b["clientOid"] = jsonText(clientOid.trimmed());
}

QString priceText(const BitgetSymbolMeta& meta, double price)
{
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
    const double sent = price > 0 ? quantizePrice(meta, price) : 0;
    b[takeProfit ? "takeProfit" : "stopLoss"] = jsonText(sent > 0 ? plainDecimal(sent) : QStringLiteral("0"));
    if (sent > 0) {
        b[std::string(p) + "TriggerBy"] = jsonText(basis);
        b[std::string(p) + "OrderType"] = "market";
    }
}

bool samePrice(double a, double b)
{
    return std::fabs(a - b) <= std::max(1e-8, std::max(std::fabs(a), std::fabs(b)) * 1e-9);
}

double firstPositiveOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (std::string_view k : keys)
        if (const double v = num(field(o, k)); v > 0)
            return v;
    return 0;
}

// Whether a plan order holds the trigger and TP/SL a modify body asks for ("0" asks for none).
bool holdsPlanChange(const bj::object& order, const JsonObject& body)
{
    const Json b(body);
    struct Check
    {
        const char* sent;
        std::initializer_list<std::string_view> held;
    };
    const Check checks[] = {{"triggerPrice", {"triggerPrice"}},
                            {"takeProfit", {"takeProfit", "takeProfitTriggerPrice", "stopSurplusTriggerPrice"}},
                            {"stopLoss", {"stopLoss", "stopLossTriggerPrice"}}};
    for (const Check& c : checks) {
        if (!body.contains(c.sent))
            continue;
        const double want = JsonRead::num(b, c.sent);
        const double held = firstPositiveOf(order, c.held);
        if (want > 0 ? !samePrice(held, want) : held > 0)
            return false;
    }
    return true;
}

} // namespace

JsonObject BitgetOrderAdapter::buildModifyOrderBody(const BitgetOrderChange& c)
{
    // A spot change names its pair first: without one that is what is said, whatever else is missing.
    const bool spot = c.category.trimmed().toUpper() == QLatin1String("SPOT");
    if (spot && c.symbol.trimmed().isEmpty())
        throw std::invalid_argument(lookUpText(QStringLiteral("missing_trading_pair")).toStdString());
    if (c.orderId.trimmed().isEmpty() && c.clientOid.trimmed().isEmpty())
        throw std::invalid_argument(lookUpText(QStringLiteral("missing_order_identifier")).toStdString());
    if (c.symbol.trimmed().isEmpty())
        throw std::invalid_argument(lookUpText(QStringLiteral("missing_trading_pair")).toStdString());
    JsonObject b;
    b["symbol"] = jsonText(c.symbol.trimmed().toUpper());
    b["category"] = jsonText(c.category);
    if (c.category.trimmed().toUpper() == QLatin1String("SPOT")) {
        // Spot: price and size first, then the order, and TP/SL legs without a trigger source.
        if (c.price || c.size) {
            const double price = c.price ? quantizePrice(c.meta, *c.price) : 0;
            const double size = c.size ? quantizeSize(c.meta, *c.size) : 0;
            if (!std::isfinite(price) || !(price > 0) || !(size > 0))
                throw std::invalid_argument(lookUpText(QStringLiteral("new_order_price_invalid")).toStdString());
            b["price"] = jsonText(plainDecimal(price));
            b["qty"] = jsonText(plainDecimal(size));
        } else if (!c.takeProfit && !c.stopLoss) {
            throw std::invalid_argument(lookUpText(QStringLiteral("modify_order_failed")).toStdString());
        }
        b["autoCancel"] = "no";
        identify(b, c.orderId, c.clientOid);
        for (const bool tp : {true, false}) {
            const std::optional<double>& leg = tp ? c.takeProfit : c.stopLoss;
            if (!leg)
                continue;
            const double sent = *leg > 0 ? quantizePrice(c.meta, *leg) : 0;
            b[tp ? "takeProfit" : "stopLoss"] = jsonText(sent > 0 ? plainDecimal(sent) : QStringLiteral("0"));
            if (sent > 0)
                b[tp ? "tpOrderType" : "slOrderType"] = "market";
        }
        return b;
    }
    identify(b, c.orderId, c.clientOid);
    if (c.price || c.size) {
        const double price = c.price ? quantizePrice(c.meta, *c.price) : 0;
        const double size = c.size ? quantizeSize(c.meta, *c.size) : 0;
        if (!std::isfinite(price) || !(price > 0) || !(size > 0))
            throw std::invalid_argument(lookUpText(QStringLiteral("new_order_price_invalid")).toStdString());
        b["price"] = jsonText(plainDecimal(price));
        b["qty"] = jsonText(plainDecimal(size));
    }
    b["autoCancel"] = "no";
    // The TP/SL of a plain order fire on the order's own price source, as a plan's do.
    if (c.takeProfit)
        addLeg(b, c.meta, true, *c.takeProfit, triggerBasis(c.triggerType));
    if (c.stopLoss)
        addLeg(b, c.meta, false, *c.stopLoss, triggerBasis(c.triggerType));
    if (!c.price && !c.size && !c.takeProfit && !c.stopLoss)
        throw std::invalid_argument(lookUpText(QStringLiteral("modify_order_failed")).toStdString());
    return b;
}

QCoro::Task<OrderResult> BitgetOrderAdapter::modifyOrder(OrderAccount account, BitgetOrderChange change)
{
    const QString requestId = buildRequestId();
    if (account.apiPassphrase.trimmed().isEmpty())
        co_return failure(lookUpText(QStringLiteral("missing_api_passphrase_for_order")), requestId)
            .withDelivery(OrderDelivery::notSent);
    JsonObject body;
    try {
        body = buildModifyOrderBody(change);
    } catch (const std::invalid_argument& e) {
        co_return failure(QString::fromUtf8(e.what()), requestId).withDelivery(OrderDelivery::notSent);
    }
    const double sentPrice = JsonRead::num(Json(body), "price");
    const double sentSize = JsonRead::num(Json(body), "qty");
    auto taken = [&](Json raw, const char* transport) {
        JsonObject o = raw.is_object() ? raw.get_object() : JsonObject();
        o["__localNewPrice"] = sentPrice;
        o["__localNewSize"] = sentSize;
        o["__localNewClientOid"] = jsonText(change.clientOid.trimmed());
        o["__localUtaModifyInPlace"] = true;
        o["__transport"] = transport;
        return OrderResult::ok(platform(), Json(std::move(o)), requestId);
    };
    bool unknown = false;
    // The preset TP/SL travel over REST with the price, so that the order keeps them.
    const bool socketFirst = !change.takeProfit && !change.stopLoss;
    bool restAllowed = true;
    if (socketFirst) {
        JsonObject args = body;
        const Json payload = buildTradePayload(args, change.category, false, requestId, QStringLiteral("modify-order"));
        const BitgetTradeWsResult ws =
            co_await executeOnSocket(account, m_market == OrderMarketType::futures, payload, requestId);
        if (ws.sent && ws.answered) {
            if (!ws.success)
                co_return failure(ws.message.isEmpty() ? lookUpText(QStringLiteral("modify_order_failed")) : ws.message,
                                  requestId, ws.raw);
            co_return taken(ws.raw.value_or(Json(JsonObject())), "ws");
        }
        if (ws.sent) {
            unknown = true;
            restAllowed = false;
        } else {
            qDebug().noquote() << "[Bitget][modify-order][fallback-rest] requestId=" + requestId + " reason=" + ws.message;
        }
    }
    if (restAllowed) {
        auto* service = tryFind<BitgetService>();
        if (!service)
            co_return failure(lookUpText(QStringLiteral("unknown_error")), requestId).withDelivery(OrderDelivery::notSent);
        const QString path = QStringLiteral("/api/v3/trade/modify-order");
        const BitgetReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret, body, path, true);
        if (r.skipped)
            co_return failure(r.error, requestId).withDelivery(OrderDelivery::notSent);
        if (r.status == 0 || r.status >= 500 || !r.body) {
            unknown = true;
        } else {
            const Json raw(*r.body);
            if (!r.ok())
                co_return failure(r.message(), requestId, raw);
            co_return taken(raw, "rest");
        }
    }
    if (!unknown)
        co_return unknownOutcome(requestId);
    // Sent without a verdict: what the order holds now decides; nothing is sent again.
    const QString clientOid = change.clientOid.trimmed();
    if (!clientOid.isEmpty() && sentPrice > 0) {
        const OrderLookupResult found = co_await lookupOrderByClientId(account, m_market, change.symbol, clientOid);
        if (found.state == OrderLookupResult::State::found) {
            const double held = JsonRead::num(Json(found.order), "price");
            qDebug().noquote() << "[Bitget][modify-order][lookup] clientOid=" + clientOid + " held=" + plainDecimal(held)
                                      + " sent=" + plainDecimal(sentPrice);
            // The price and every TP/SL leg the change named.
            if (held > 0 && samePrice(held, sentPrice) && holdsPlanChange(found.order, body))
                co_return taken(Json(JsonObject{{"data", found.order}}), "lookup");
            // Another price: the change may not have landed yet, so it is no answer either way.
        }
    }
    co_return unknownOutcome(requestId);
}

QCoro::Task<OrderResult> BitgetOrderAdapter::modifyPresetTpSl(OrderAccount account, BitgetOrderChange change)
{
    // A spot order names its price and size with them; a contract's preset TP/SL go alone.
    if (m_market == OrderMarketType::futures) {
        change.price.reset();
        change.size.reset();
    }
    if (!change.takeProfit && !change.stopLoss) {
        const QString requestId = buildRequestId();
        co_return failure(lookUpText(QStringLiteral("modify_take_profit_stop_loss_failed")), requestId)
            .withDelivery(OrderDelivery::notSent);
    }
    co_return co_await modifyOrder(account, change);
}

JsonObject BitgetOrderAdapter::buildPlanModifyBody(const QString& orderId, const QString& clientOid,
                                                   const BitgetSymbolMeta& meta, double size,
                                                   std::optional<double> triggerPrice, const QString& triggerType,
                                                   bool limitOrder, std::optional<double> limitPrice,
                                                   std::optional<double> takeProfit, std::optional<double> stopLoss)
{
    if (orderId.trimmed().isEmpty() && clientOid.trimmed().isEmpty())
        throw std::invalid_argument(lookUpText(QStringLiteral("missing_order_identifier")).toStdString());
    const double qty = quantizeSize(meta, size);
    if (!(qty > 0))
        throw std::invalid_argument(lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity")).toStdString());
    JsonObject b;
    identify(b, orderId, clientOid);
    b["qty"] = jsonText(plainDecimal(qty));
    if (triggerPrice) {
        const double t = quantizePrice(meta, *triggerPrice);
        if (!std::isfinite(t) || !(t > 0))
            throw std::invalid_argument(lookUpText(QStringLiteral("tp_sl_order_missing_valid_trigger_price")).toStdString());
        b["triggerPrice"] = jsonText(plainDecimal(t));
        b["triggerBy"] = jsonText(triggerBasis(triggerType));
        b["triggerOrderType"] = limitOrder ? "limit" : "market";
    }
    if (limitOrder && limitPrice && *limitPrice > 0)
        b["triggerOrderPrice"] = jsonText(plainDecimal(quantizePrice(meta, *limitPrice)));
    // The TP/SL a plan order carries fire on the plan's own price source.
    if (takeProfit)
        addLeg(b, meta, true, *takeProfit, triggerBasis(triggerType));
    if (stopLoss)
        addLeg(b, meta, false, *stopLoss, triggerBasis(triggerType));
    return b;
}

JsonObject BitgetOrderAdapter::buildTpSlModifyBody(const QString& orderId, const QString& clientOid,
                                                   const BitgetSymbolMeta& meta, bool isTakeProfit, double triggerPrice,
                                                   double executePrice, std::optional<double> size,
                                                   const QString& triggerType, double keptTakeProfit,
                                                   double keptStopLoss)
{
    if (orderId.trimmed().isEmpty() && clientOid.trimmed().isEmpty())
        throw std::invalid_argument(lookUpText(QStringLiteral("missing_order_identifier")).toStdString());
    if (!std::isfinite(triggerPrice) || triggerPrice < 0)
        throw std::invalid_argument(lookUpText(QStringLiteral("tp_sl_order_missing_valid_trigger_price")).toStdString());
    JsonObject b;
    identify(b, orderId, clientOid);
    if (size) {
        const double qty = quantizeSize(meta, *size);
        if (!(qty > 0))
            throw std::invalid_argument(
                lookUpText(QStringLiteral("quantity_precision_invalid_adjust_quantity")).toStdString());
        b["qty"] = jsonText(plainDecimal(qty));
    }
    const QString basis = triggerBasis(triggerType);
    auto leg = [&](bool tp, double price, bool changed) {
        const char* p = tp ? "tp" : "sl";
        if (!changed && !(price > 0))
            return;
        b[tp ? "takeProfit" : "stopLoss"] = jsonText(priceText(meta, price));
        if (!(price > 0))
            return;
        b[std::string(p) + "TriggerBy"] = jsonText(basis);
        const bool limit = changed && executePrice > 0;
        b[std::string(p) + "OrderType"] = limit ? "limit" : "market";
        if (limit)
            b[std::string(p) + "LimitPrice"] = jsonText(plainDecimal(quantizePrice(meta, executePrice)));
    };
    leg(true, isTakeProfit ? triggerPrice : keptTakeProfit, isTakeProfit);
    leg(false, isTakeProfit ? keptStopLoss : triggerPrice, !isTakeProfit);
    return b;
}

QCoro::Task<OrderResult> BitgetOrderAdapter::modifyStrategyOrder(OrderAccount account, JsonObject body)
{
    const QString requestId = buildRequestId();
    if (account.apiPassphrase.trimmed().isEmpty())
        co_return failure(lookUpText(QStringLiteral("missing_api_passphrase_for_order")), requestId)
            .withDelivery(OrderDelivery::notSent);
    auto* service = tryFind<BitgetService>();
    if (!service)
        co_return failure(lookUpText(QStringLiteral("unknown_error")), requestId).withDelivery(OrderDelivery::notSent);
    const QString path = QStringLiteral("/api/v3/trade/modify-strategy-order");
    const BitgetReply r = co_await service->signedPost(account.apiKey, account.apiPassphrase, account.apiSecret, body, path, true);
    if (r.skipped)
        co_return failure(r.error, requestId).withDelivery(OrderDelivery::notSent);
    if (r.status == 0 || r.status >= 500 || !r.body)
        co_return unknownOutcome(requestId);
    const Json raw(*r.body);
    if (!r.ok())
        co_return failure(r.message(), requestId, raw);
    JsonObject o = raw.is_object() ? raw.get_object() : JsonObject();
    o["__transport"] = "rest";
    co_return OrderResult::ok(platform(), Json(std::move(o)), requestId);
}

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
    query[QStringLiteral("type")] = planType.trimmed().isEmpty() ? QStringLiteral("trigger") : planType.trimmed();
    query[QStringLiteral("limit")] = QString::number(kStrategyPageSize);
    const QString path = ended ? QStringLiteral("/api/v3/trade/history-strategy-orders")
                               : QStringLiteral("/api/v3/trade/unfilled-strategy-orders");
    // Page by page (the cursor of each answer asks for the next): "not found" only once the list is
    // read to its end.
    for (int page = 0; page < kStrategyMaxPages; ++page) {
        const BitgetReply r = co_await service->signedGet(account.apiKey, account.apiPassphrase, account.apiSecret, path, query);
        const std::optional<bj::array> list = r.ok() ? extractList(*r.body) : std::nullopt;
        if (!list) {
            out.message = r.message();
            co_return out;
        }
        for (const bj::value& e : *list) {
            if (!e.is_object())
                continue;
            const bj::object& o = e.get_object();
            if ((!orderId.isEmpty() && text(o, "orderId") == orderId) || (!clientOid.isEmpty() && text(o, "clientOid") == clientOid)) {
                out.state = OrderLookupResult::State::found;
                out.order = o;
                co_return out;
            }
        }
        const auto* data = field(*r.body, "data");
        const QString cursor = data && data->is_object() ? text(data->get_object(), "cursor").trimmed() : QString();
        if (qsizetype(list->size()) < kStrategyPageSize) {
            out.state = OrderLookupResult::State::notFound;
            co_return out;
        }
        // A full page without a new cursor cannot be read further: no verdict.
        if (cursor.isEmpty() || cursor == query.value(QStringLiteral("cursor")))
            co_return out;
        query[QStringLiteral("cursor")] = cursor;
    }
    co_return out;
}

QCoro::Task<OrderResult> BitgetOrderAdapter::modifyPlanOrder(OrderAccount account, QString category, JsonObject body,
                                                             QString clientOid)
{
    const OrderResult sent = co_await modifyStrategyOrder(account, body);
    if (sent.success || sent.delivery != OrderDelivery::unknown)
        co_return sent;
    // Sent without a verdict: the plan order as the exchange holds it decides; nothing is sent again.
    const QString orderId = JsonRead::str(Json(body), "orderId");
    const OrderLookupResult found = co_await lookupOpenPlanOrder(account, category, orderId, clientOid);
    const QString requestId = sent.requestId.value_or(QString());
    qDebug().noquote() << "[Bitget][modify-plan-order][lookup] orderId=" + orderId + " clientOid=" + clientOid.trimmed()
            + " state=" + QString::number(int(found.state));
    // Not found, or found without the change (it may not have landed yet): still unknown.
    if (found.state != OrderLookupResult::State::found || !holdsPlanChange(found.order, body))
        co_return sent;
    co_return OrderResult::ok(platform(), Json(JsonObject{{"data", found.order}, {"__transport", "lookup"}}), requestId);
}

} // namespace morvi
