/*
 * Checks a futures order quantity against the step, minimum and contract-size rules in a symbol's
 * catalogue row. validateFuturesOrderQuantity converts the quantity to base units, unpacks the
 * nested rule maps and hands over to the check for the platform. Rule values are read through
 * firstPresent, whose key order sets which source wins, and are then compared by a step or
 * contract check. A result without an error kind is a pass, so most missing rules let the quantity
 * through. The code keeps no state between calls. A separate helper recognises exchange error
 * texts about quantity.
 */
#include "common/trading/futures_quantity_validation.h"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace morvi {

namespace {

using Kind = FuturesQuantityValidationErrorKind;

JsonObject toStringDynamicMap(const Json& value)
{
    return value.is_object() ? value.get_object() : JsonObject();
}

// The extra data may arrive as an object or as JSON text holding one. Anything else, including
// text that does not parse, becomes an empty map, so later lookups simply find no rule.
JsonObject parseSymbolExtra(const Json& value)
{
    if (value.is_object())
        return value.get_object();
    if (value.is_string()) {
        const std::string_view text = view(value.get_string());
        if (std::optional<Json> parsed = parseJson(QByteArray(text.data(), qsizetype(text.size())).trimmed()))
            if (parsed->is_object())
                return parsed->get_object();
    }
    return {};
}

// Booleans, nulls, arrays, objects and unreadable text all give nullopt. Integers are tested in
// both signed and unsigned form because the JSON value keeps them as separate kinds from double.
std::optional<double> readNumber(const Json& v)
{
    if (v.is_int64())
        return double(v.get_int64());
    if (v.is_uint64())
        return double(v.get_uint64());
    if (v.is_double())
        return v.get_double();
    if (v.is_string()) {
        const std::optional<double> d = numberFromText(view(v.get_string()));
        if (d)
            return *d;
    }
    return std::nullopt;
}

// First present (non-null) value among (map, key) pairs, read as a number; a non-number there is absent.
std::optional<double> firstPresent(std::initializer_list<std::pair<const JsonObject*, const char*>> keys)
{
    // The order of the pairs is the order of precedence. The first non-null value ends the search
    // even if it is 0 or unreadable text, so a step of 0 in the first map hides a usable step in a
    // later one.
    for (const auto& [map, key] : keys) {
        const Json* v = map->if_contains(key);
        if (v && !v->is_null())
            return readNumber(*v);
    }
    return std::nullopt;
}

// floor(quantity / step) * step; a quotient within a hair of the next whole step counts as that step,
// so 0.3 with step 0.1 stays 0.3 instead of sliding to 0.2 through binary rounding.
double floorToStep(double quantity, double step)
{
    const double q = quantity / step;
    double n = std::floor(q);
    // For 0.3 and 0.1 the quotient is 2.9999999999999996 and floor gives 2. The difference exceeds
    // 1 - 1e-9, so n becomes 3.
    if (q - n > 1.0 - 1e-9)
        n += 1;
    return n * step;
}

FuturesQuantityValidationResult fail(Kind kind)
{
    FuturesQuantityValidationResult r;
    r.errorKind = kind;
    return r;
}

FuturesQuantityValidationResult validateBaseQuantityByStep(std::optional<double> minimumIn,
                                                           std::optional<double> stepIn, double quantity)
{
    const double step = stepIn.value_or(0);
    const double minimum = minimumIn.value_or(0);
    // A missing, zero or negative step means no rounding, which also keeps floorToStep from
    // dividing by zero.
    const double floored = step > 0 ? floorToStep(quantity, step) : quantity;
    if (floored <= 0)
        return fail(Kind::quantityPrecisionInvalid);
    // A missing or non-positive minimum sets no lower limit. The 1e-12 absorbs binary error in n *
    // step, so a quantity exactly at the minimum is not refused.
    if (!(minimum > 0) || floored + 1e-12 >= minimum)
        return {};
    FuturesQuantityValidationResult r = fail(Kind::quantityBelowMinBase);
    r.minBaseQuantity = minimum;
    return r;
}

// Any one of three signs is enough: the mode, the symbol's ending or the quote asset. BTCUSD
// counts as inverse by its ending, while BTCUSDT does not because it ends in USDT.
bool isBybitInverseSymbol(const JsonObject& meta, const QString& quoteAsset)
{
    const QString mode = JsonRead::str(meta, "mode").trimmed().toUpper();
    if (mode.contains(QLatin1String("COIN")) || mode.contains(QLatin1String("INVERSE")))
        return true;
    if (JsonRead::str(meta, "symbol").trimmed().toUpper().endsWith(QLatin1String("USD")))
        return true;
    return quoteAsset.trimmed().toUpper() == QLatin1String("USD");
}

FuturesQuantityValidationResult validateHtxContracts(const JsonObject& extra, double baseQuantity)
{
    const std::optional<double> size = firstPresent(
        {{&extra, "contract_size"}, {&extra, "contractSize"}, {&extra, "ctVal"}, {&extra, "sizeMultiplier"}});
    // Without a size no contract count can be worked out, so this fails, unlike the OKX check,
    // which passes when ctVal is missing.
    if (!size || *size <= 0)
        return fail(Kind::contractSizeUnavailable);
    const double contracts = baseQuantity / *size;
    if (contracts <= 0)
        return fail(Kind::cannotFormValidContracts);
    // With a contract size of 0.01, a base quantity of 0.005 gives 0.5 contracts, which is
    // returned in approxContracts for the caller to show.
    if (contracts < 0.99999999) {
        FuturesQuantityValidationResult r = fail(Kind::lessThanOneContractApprox);
        r.approxContracts = contracts;
        return r;
    }
    if (std::floor(contracts) >= 1)
        return {};
    return fail(Kind::cannotFormValidContracts);
}

// Converts the base quantity to contracts, rounds down to the lot step and compares with the
// minimum count. With ctVal 0.01, 0.005 base is 0.5 contracts, which rounds to 0 at step 1 and
// fails with okxMinContract.
FuturesQuantityValidationResult validateOkxContracts(const JsonObject& extra, const JsonObject& lotSize,
                                                     const QString& baseAsset, const QString& quoteAsset,
                                                     const JsonObject& meta, double baseQuantity,
                                                     double referencePrice)
{
    const std::optional<double> ctVal = firstPresent({{&extra, "ctVal"}});
    if (!ctVal || *ctVal <= 0)
        return {};
    std::optional<double> step = firstPresent(
        {{&extra, "lotSz"}, {&extra, "qtyStep"}, {&lotSize, "stepSize"}, {&extra, "sizeMultiplier"}});
    // Step and minimum both fall back to one whole contract when absent or not positive, so
    // floorToStep gets a usable divisor.
    if (!step || *step <= 0)
        step = 1;
    std::optional<double> minimum = firstPresent({{&extra, "minSz"}, {&extra, "minTradeNum"}, {&meta, "min_trade"}});
    if (!minimum || *minimum <= 0)
        minimum = 1;
    const QString valueCcy = JsonRead::str(extra, "ctValCcy").trimmed().toUpper();
    QString quote = quoteAsset.trimmed().toUpper();
    if (quote.isEmpty()) {
        quote = JsonRead::str(meta, "quote_asset").trimmed().toUpper();
        if (quote.isEmpty())
            quote = JsonRead::str(extra, "settleCcy").trimmed().toUpper();
    }
    double contracts = 0;
    // When the contract value is stated in the quote currency, the base quantity must be priced
    // first: 0.001 at 50000 is 50, which is 0.5 of a contract worth 100. Without a price that
    // cannot be done, and the quantity passes.
    if (!valueCcy.isEmpty() && !quote.isEmpty() && valueCcy == quote) {
        if (referencePrice <= 0)
            return {};
        contracts = baseQuantity * referencePrice / *ctVal;
    } else {
        contracts = baseQuantity / *ctVal;
    }
    contracts = floorToStep(contracts, *step);
    if (contracts > 0 && contracts + 1e-12 >= *minimum)
        return {};
    FuturesQuantityValidationResult r = fail(Kind::okxMinContract);
    r.minContracts = *minimum;
    // This amount is in the currency of ctVal, so it may be a quote amount. The asset set below
    // names that currency and falls back to the base asset when ctValCcy is empty.
    r.minContractsBase = *ctVal * *minimum;
    r.asset = valueCcy.isEmpty() ? baseAsset.trimmed().toUpper() : valueCcy;
    return r;
}

} // namespace

QString futuresQuantityValidationErrorKindName(FuturesQuantityValidationErrorKind kind)
{
    // The switch has no default, so compilers can warn when a new kind lacks a name. A value
    // outside the enum gives an empty string.
    switch (kind) {
    case Kind::quantityPrecisionInvalid:
        return QStringLiteral("quantityPrecisionInvalid");
    case Kind::quantityBelowMinBase:
        return QStringLiteral("quantityBelowMinBase");
    case Kind::contractSizeUnavailable:
        return QStringLiteral("contractSizeUnavailable");
    case Kind::cannotFormValidContracts:
        return QStringLiteral("cannotFormValidContracts");
    case Kind::lessThanOneContractApprox:
        return QStringLiteral("lessThanOneContractApprox");
    case Kind::okxMinContract:
        return QStringLiteral("okxMinContract");
    }
    return {};
}

FuturesQuantityValidationResult validateFuturesOrderQuantity(OrderTypeKind orderType, const QString& platform,
                                                             const QString& baseAsset, OrderQuantityUnit unit,
                                                             const QString& quoteAsset, const Json& symbolMeta,
                                                             double quantity, double referencePrice)
{
    // Written as a negated comparison so that NaN is caught along with zero and negatives. Such
    // input passes here; this function reports no error for it.
    if (!(quantity > 0))
        return {};
    double baseQuantity = quantity;
    // A quote amount of 100 at price 50000 becomes 0.002 base. Without a price it becomes 0 and
    // fails just below, even when the symbol has no rules. Any other unit is taken as base.
    if (unit == OrderQuantityUnit::quote)
        baseQuantity = referencePrice > 0 ? quantity / referencePrice : 0;
    if (!(baseQuantity > 0))
        return fail(Kind::quantityPrecisionInvalid);
    if (!symbolMeta.is_object() || symbolMeta.get_object().empty())
        return {};
    const JsonObject& meta = symbolMeta.get_object();
    const JsonObject extra = parseSymbolExtra(meta.contains("extra") ? meta.at("extra") : Json());
    const JsonObject lot = toStringDynamicMap(extra.contains("LOT_SIZE") ? extra.at("LOT_SIZE") : Json());
    const JsonObject marketLot =
        toStringDynamicMap(extra.contains("MARKET_LOT_SIZE") ? extra.at("MARKET_LOT_SIZE") : Json());
    const JsonObject lotFilter = toStringDynamicMap(extra.contains("lotSizeFilter") ? extra.at("lotSizeFilter") : Json());
    const QString key = platform.trimmed().toUpper();
    const bool isMarket = orderType == OrderTypeKind::market || orderType == OrderTypeKind::marketStopLoss;

    if (key == QLatin1String("OKX"))
        return validateOkxContracts(extra, lot, baseAsset, quoteAsset, meta, baseQuantity, referencePrice);
    if (key == QLatin1String("HTX"))
        return validateHtxContracts(extra, baseQuantity);
    if (key == QLatin1String("BINANCE")) {
        // Market orders look in MARKET_LOT_SIZE first and other orders in LOT_SIZE first, each
        // using the other as fallback. Minimum and step are looked up separately, so they may come
        // from different filters.
        if (isMarket) {
            return validateBaseQuantityByStep(
                firstPresent({{&marketLot, "minQty"}, {&lot, "minQty"}}),
                firstPresent({{&marketLot, "stepSize"}, {&marketLot, "qtyStep"}, {&lot, "stepSize"}, {&lot, "qtyStep"},
                              {&extra, "marketStepSize"}, {&extra, "lotStepSize"}}),
                baseQuantity);
        }
        return validateBaseQuantityByStep(
            firstPresent({{&lot, "minQty"}, {&marketLot, "minQty"}}),
            firstPresent({{&lot, "stepSize"}, {&lot, "qtyStep"}, {&marketLot, "stepSize"}, {&marketLot, "qtyStep"},
                          {&extra, "lotStepSize"}, {&extra, "marketStepSize"}}),
            baseQuantity);
    }
    if (key == QLatin1String("BYBIT")) {
        const std::optional<double> step =
            firstPresent({{&lotFilter, "qtyStep"}, {&lotFilter, "step"}, {&lot, "stepSize"}, {&marketLot, "stepSize"},
                          {&extra, "qtyStep"}, {&extra, "lotStepSize"}});
        const std::optional<double> minimum = firstPresent(
            {{&lotFilter, "minOrderQty"}, {&lotFilter, "minQty"}, {&extra, "minOrderQty"}, {&extra, "minQty"}});
        // Inverse symbols are checked in contracts, not base units: 0.002 base at 50000 with size
        // 1 is 100 contracts. A quote quantity is divided by the size directly. The minimum and
        // step are compared with that count, so a minimum reported from here is in contracts too.
        if (isBybitInverseSymbol(meta, quoteAsset)) {
            std::optional<double> size = firstPresent({{&extra, "contractSize"}, {&extra, "contract_size"},
                                                       {&extra, "ctVal"}, {&extra, "sizeMultiplier"},
                                                       {&extra, "contractValue"}});
            if (!size || *size <= 0)
                size = 1;
            double contracts = 0;
            if (unit == OrderQuantityUnit::quote)
                contracts = quantity / *size;
            else if (referencePrice > 0)
                contracts = quantity * referencePrice / *size;
            else
                return {};
            return validateBaseQuantityByStep(minimum, step, contracts);
        }
        return validateBaseQuantityByStep(minimum, step, baseQuantity);
    }
    if (key == QLatin1String("BITGET")) {
        // sizeMultiplier is read as a quantity step here, whereas the HTX and Bybit inverse
        // lookups read the same key as a contract size.
        return validateBaseQuantityByStep(
            firstPresent({{&extra, "minTradeNum"}, {&extra, "minTradeQty"}, {&extra, "minQty"}, {&extra, "minOrderQty"},
                          {&lot, "minQty"}, {&marketLot, "minQty"}}),
            firstPresent({{&extra, "sizeMultiplier"}, {&extra, "sizeMult"}, {&extra, "qtyStep"}, {&lot, "stepSize"},
                          {&marketLot, "stepSize"}}),
            baseQuantity);
    }
    // Platforms without a branch of their own use the common lot keys, with the catalogue row's
    // min_trade as the last source for the minimum.
    return validateBaseQuantityByStep(
        firstPresent({{&lot, "minQty"}, {&marketLot, "minQty"}, {&extra, "minTradeNum"}, {&meta, "min_trade"}}),
        firstPresent({{&extra, "qtyStep"}, {&lot, "stepSize"}, {&marketLot, "stepSize"}}), baseQuantity);
}

bool looksLikeFuturesQuantityInvalidMessage(const QString& message)
{
    const QString m = message.trimmed().toLower();
    if (m.isEmpty())
        return false;
    // Phrases must be lower case, because the message is lowered before the substring search.
    static const char* const kPhrases[] = {
        "qty invalid",     "quantity invalid", "orderqty will be truncated to zero", "truncated to zero",
        "quantity precision", "volume decimal too long", "parameter sz", "sz error", "size error",
        "size invalid",    "qty error",
    };
    for (const char* p : kPhrases)
        if (m.contains(QLatin1String(p)))
            return true;
    return false;
}

} // namespace morvi
