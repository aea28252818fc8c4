/*
 * Turns OKX futures position records, open and closed, into the row objects the app works with.
 * Each value is taken from the first non-null of several alternative keys, so records with
 * different field names go through the same mapping. The open-position mapper works out side,
 * margin and notional from one record, then fills its gaps from the previous row when the caller
 * passes one. The history mapper takes no earlier row and estimates notional and margin where the
 * record has none. Neither keeps state between calls.
 */
#include "common/services/okx/okx_positions.h"

#include <cmath>

#include "common/i18n/translation.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/utils/general_utils.h"

namespace morvi::okx {

namespace {

using exchange_kit::jsonText;

// A null counts as absent and the next key is tried, but an empty string is a value and ends the
// search. The order of the keys is therefore their priority. The pointer returned points into the
// record, so the record must outlive it.
const bj::value* firstOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

QString textOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    return text(firstOf(o, keys));
}

double numOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    return toDouble(firstOf(o, keys));
}

bj::value orNull(std::optional<double> v)
{
    return v ? bj::value(*v) : bj::value(nullptr);
}

// Zero, missing and null all count as "not sent" here, so a row key that was never written is
// filled in too. A zero the exchange really reported is replaced as well.
void mergeIfZero(bj::object& row, const bj::object& previous, std::string_view key)
{
    const auto* prev = field(previous, key);
    if (prev && toDouble(field(row, key)) == 0)
        row[key] = *prev;
}

void mergeIfEmpty(bj::object& row, const bj::object& previous, std::string_view key)
{
    const auto* prev = field(previous, key);
    if (prev && text(field(row, key)).isEmpty())
        row[key] = *prev;
}

// The first source that decides wins: an explicit BUY or SELL, then the position side, then the
// sign of "pos", then a direction text. With no side, a position side of "net" and pos -3 the
// result is SELL. Empty when nothing decides.
QString historySide(const bj::object& r, const QString& posSide)
{
    const QString side = textOf(r, {"side", "tradeSide", "closeDirection"}).toUpper();
    if (side == QLatin1String("BUY") || side == QLatin1String("SELL"))
        return side;
    const QString ps = posSide.toUpper();
    if (ps == QLatin1String("LONG"))
        return QStringLiteral("BUY");
    if (ps == QLatin1String("SHORT"))
        return QStringLiteral("SELL");
    const double p = toDouble(field(r, "pos"));
    if (p < 0)
        return QStringLiteral("SELL");
    if (p > 0)
        return QStringLiteral("BUY");
    // Net-mode records name their direction.
    const QString dir = textOf(r, {"direction", "dir"}).toUpper();
    if (dir.contains(QLatin1String("SELL")) || dir.contains(QLatin1String("SHORT")))
        return QStringLiteral("SELL");
    if (dir.contains(QLatin1String("BUY")) || dir.contains(QLatin1String("LONG")))
        return QStringLiteral("BUY");
    return {};
}

} // namespace

// Integers are read directly and not through a double, which would lose digits above 2^53. An
// unsigned value too large is capped at the qint64 maximum, a fraction is cut (1.9 gives 1), and
// text that is not a whole number, such as "12.5", gives 0.
qint64 toInt(const bj::value* v)
{
    if (!v || v->is_null())
        return 0;
    if (v->is_int64())
        return v->get_int64();
    if (v->is_uint64())
        return qint64(std::min<quint64>(v->get_uint64(), quint64(std::numeric_limits<qint64>::max())));
    if (v->is_double())
        return std::isfinite(v->get_double()) ? qint64(v->get_double()) : 0;
    bool ok = false;
    const qint64 n = text(v).toLongLong(&ok);
    return ok ? n : 0;
}

// Missing and unreadable both become 0. Where that must differ from a real zero, the mappers call
// finite() themselves and write null.
double toDouble(const bj::value* v)
{
    return finite(v).value_or(0.0);
}

// The sign of the size is only the last resort: "net" with size -2 gives SELL, while LONG gives
// BUY whatever the sign. A zero size with no other hint gives an empty side.
QString resolveSideFromPos(const QString& posSide, const QString& side, double signedSize)
{
    const QString s = side.toUpper();
    if (s == QLatin1String("BUY") || s == QLatin1String("SELL"))
        return s;
    const QString ps = posSide.toUpper();
    if (ps == QLatin1String("LONG"))
        return QStringLiteral("BUY");
    if (ps == QLatin1String("SHORT"))
        return QStringLiteral("SELL");
    if (signedSize < 0)
        return QStringLiteral("SELL");
    if (signedSize > 0)
        return QStringLiteral("BUY");
    return {};
}

// The side is compared in upper case only, as resolveSideFromPos returns it. A "net" position side
// falls through to it, so a net SELL becomes SHORT.
QString resolvePositionSide(const QString& posSide, const QString& side)
{
    const QString ps = posSide.toUpper();
    if (ps == QLatin1String("LONG") || ps == QLatin1String("SHORT"))
        return ps;
    if (side == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (side == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    return {};
}

Json mapFuturesPosition(const bj::object& r, const Json* previous)
{
    const QString symbol = textOf(r, {"instId", "symbol"});
    const double size = numOf(r, {"pos", "size", "qty"});
    const QString posSide = textOf(r, {"posSide", "positionSide"});
    const QString side = resolveSideFromPos(posSide, text(r, "side"), size);
    // The sign is dropped only after the side has been resolved from it.
    const double qty = std::abs(size);
    // A price or profit the exchange did not send, or sent malformed, is none (shown "--"), never 0.
    const std::optional<double> mark = finite(firstOf(r, {"markPx", "markPrice"}));
    const std::optional<double> given = finite(firstOf(r, {"upl", "unrealizedPnl"}));
    const double current = mark.value_or(0);
    const double upl = given.value_or(0);
    const double initial = numOf(r, {"imr", "initialMargin"});
    const double margin = initial > 0 ? initial : numOf(r, {"margin", "posMargin"});
    const QString marginType = textOf(r, {"mgnMode", "marginMode"}).toUpper();
    // Only an isolated position has a margin balance of its own; for others it stays 0, which also
    // makes marginRatio 0 below.
    const double balance = marginType == QLatin1String("ISOLATED") ? margin + upl : 0;
    const double maint = numOf(r, {"mmr", "maintMargin"});
    double notional = numOf(r, {"notionalUsd", "notional"});
    // A swap size counts contracts: its notional waits for the contract value.
    const bool contracts = symbol.trimmed().toUpper().endsWith(QLatin1String("-SWAP"));
    if (!(notional > 0) && !contracts)
        notional = current * qty;
    bj::object row;
    row["symbol"] = jsonText(symbol);
    row["productType"] = "SWAP";
    row["marginCoin"] = jsonText(text(r, "ccy"));
    row["side"] = jsonText(side);
    row["positionSide"] = jsonText(resolvePositionSide(posSide, side));
    row["qty"] = qty;
    row["openAvgPrice"] = orNull(finite(firstOf(r, {"avgPx", "avgEntryPx"})));
    // No liquidation price given (a cross position far from it): none shown, never 0.
    if (const double liq = numOf(r, {"liqPx", "liqPrice"}); liq > 0)
        row["closePrice"] = liq;
    row["currentPrice"] = orNull(mark);
    row["unrealizedPnl"] = orNull(given);
    // A percentage: a profit of 5 on a margin of 50 gives 10. Null without a reported profit or a
    // positive margin, which also avoids dividing by zero.
    row["pnlRatio"] = given && margin > 0 ? bj::value(upl / margin * 100) : bj::value(nullptr);
    row["margin"] = margin;
    row["marginBalance"] = balance;
    row["maintMargin"] = maint;
    row["initialMargin"] = initial;
    if (notional > 0 || !contracts)
        row["notional"] = notional;
    row["marginRatio"] = balance > 0 ? maint / balance : 0.0;
    row["leverage"] = numOf(r, {"lever", "leverage"});
    row["marginType"] = jsonText(marginType);
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    row["takeProfitPrice"] = numOf(r, {"tpTriggerPx", "tpOrdPx", "takeProfit"});
    row["stopLossPrice"] = toDouble(field(r, "slTriggerPx"));
    row["openTime"] = toInt(firstOf(r, {"cTime", "openTime", "createdTime"}));
    row["time"] = toInt(firstOf(r, {"uTime", "updateTime", "cTime", "openTime", "createdTime"}));
    // Must come after the row is built, since it looks for what is still zero or absent, a skipped
    // closePrice included. Mark price and unrealized profit are not carried over, so an old value
    // never passes for a current one.
    if (previous && previous->is_object()) {
        const bj::object& prev = previous->get_object();
        for (auto key : {"openAvgPrice", "closePrice", "leverage", "margin", "maintMargin", "initialMargin", "notional",
                         "openTime", "time", "takeProfitPrice", "stopLossPrice"})
            mergeIfZero(row, prev, key);
        // The algo ids are not read from the record at all; without this step they would be lost
        // on every update.
        for (auto key : {"tpAlgoId", "tpClientAlgoId", "slAlgoId", "slClientAlgoId", "marginType"})
            mergeIfEmpty(row, prev, key);
    }
    return Json(std::move(row));
}

QString resolveHistoryMarginCoin(const bj::object& r, const QString& symbol)
{
    const QString coin = textOf(r, {"ccy", "settleCcy", "settleCoin"}).trimmed().toUpper();
    if (!coin.isEmpty())
        return coin;
    const QString s = symbol.trimmed().toUpper();
    // USD comes last because "USDT" contains it: tried first, BTC-USDT-SWAP would give USD.
    for (const char* q : {"USDC", "USDT", "USD"})
        if (s.contains(QLatin1String(q)))
            return QString::fromLatin1(q);
    return {};
}

Json mapFuturesPositionHistory(const bj::object& r)
{
    const QString symbol = textOf(r, {"instId", "symbol"});
    const QString posSide = text(r, "posSide");
    const QString side = historySide(r, posSide);
    const double qty = std::abs(numOf(r, {"closeTotalPos", "closePos", "closeSz", "sz", "qty", "size", "pos"}));
    const double open = numOf(r, {"openAvgPx", "avgEntryPx"});
    const double close = numOf(r, {"closeAvgPx", "avgExitPx"});
    const double pnl = numOf(r, {"realizedPnl", "pnl", "closedPnl"});
    const double leverage = numOf(r, {"lever", "leverage"});
    // A swap's closed size counts contracts: a notional, margin and return made from it wait for the
    // contract value (none is shown until then).
    const bool contracts = symbol.trimmed().toUpper().endsWith(QLatin1String("-SWAP"));
    double notional = numOf(r, {"notionalUsd", "notional", "closeNotional", "closeValue", "closeTotalPosUsd"});
    const bool notionalGiven = notional > 0;
    if (!notionalGiven && !contracts)
        notional = (close > 0 ? close : open) * qty;
    double margin = numOf(r, {"imr", "initialMargin", "margin", "posMargin"});
    const bool marginGiven = margin > 0;
    // Estimated from the leverage: a notional of 200 at 10x gives a margin of 20.
    if (!marginGiven)
        margin = notional > 0 && leverage > 0 ? notional / leverage : 0;
    const bool waits = contracts && !notionalGiven && !marginGiven;
    // Return on margin, or on notional when no margin is known: a profit of 4 gives 20 on a margin
    // of 20, but 2 on a notional of 200.
    const double ratio = margin > 0 ? pnl / margin * 100 : notional > 0 ? pnl / notional * 100 : 0;
    const QString coin = resolveHistoryMarginCoin(r, symbol);
    bj::object row;
    row["symbol"] = jsonText(symbol);
    row["side"] = jsonText(side);
    row["positionSide"] = jsonText(resolvePositionSide(posSide, side));
    row["qty"] = qty;
    row["openAvgPrice"] = open;
    row["closePrice"] = close;
    row["unrealizedPnl"] = pnl;
    row["realizedPnl"] = pnl;
    // The keys are left out rather than written as 0, so a return not yet known can be told from a
    // real zero.
    if (!waits) {
        row["pnlRatio"] = ratio;
        row["margin"] = margin;
    }
    if (notional > 0 || !contracts)
        row["notional"] = notional;
    row["marginCoin"] = jsonText(coin);
    row["settleCoin"] = jsonText(coin);
    row["marginType"] = jsonText(textOf(r, {"mgnMode", "marginMode"}).toUpper());
    row["statusLabel"] = jsonText(lookUpText(QStringLiteral("fully_closed_label")));
    row["openTime"] = toInt(firstOf(r, {"cTime", "openTime", "createdTime"}));
    row["closeTime"] = toInt(firstOf(r, {"uTime", "closeTime", "updatedTime"}));
    const bj::value* id = firstOf(r, {"ordId", "orderId", "posId"});
    // The id keeps the JSON type it came with; a record without one gets an empty string.
    row["orderId"] = id ? *id : bj::value("");
    row["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    row["leverage"] = leverage;
    return Json(std::move(row));
}

} // namespace morvi::okx
