/*
 * Turns JSON objects from Bybit's REST replies and socket messages into flat rows for futures
 * orders, positions, closed positions, spot orders and spot trades. extractList takes the raw
 * items out of a reply, a mapper reads one item through small field helpers, and the label and
 * side resolvers derive the texts. The socket variants run the REST mapper first and then adjust
 * its row. The mappers keep no state between calls. Inverse contracts get extra fields, because
 * their size counts US dollars.
 */
#include "common/services/bybit/bybit_account_rows.h"

#include <array>
#include <cmath>

#include <QStringBuilder>

#include "common/i18n/translation.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"

namespace morvi::bybit {

namespace {

// The first field present and not null; that one value is read.
const bj::value* firstPresent(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    // An empty string counts as present. With avgPrice "" and entryPrice "5" the result is the
    // empty avgPrice and entryPrice is not read.
    for (auto k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

// Text of a value as received (untrimmed strings), empty when missing or null.
QString raw(const bj::value* v)
{
    if (!v || v->is_null())
        return {};
    if (v->is_string())
        return QString::fromUtf8(v->get_string().data(), qsizetype(v->get_string().size()));
    return text(v);
}

QString raw(const bj::object& o, std::string_view key)
{
    return raw(field(o, key));
}

// Copies the value with its JSON type, so an id sent as a number stays a number; a missing or null
// one becomes the empty string.
bj::value asReceived(const bj::value* v)
{
    return v && !v->is_null() ? *v : bj::value("");
}

bj::value asReceived(const bj::object& o, std::string_view key)
{
    return asReceived(field(o, key));
}

// Unlike asReceived, a missing field becomes JSON null, which keeps the key in the row.
bj::value orNull(const bj::object& o, std::string_view key)
{
    const bj::value* v = field(o, key);
    return v ? *v : bj::value(nullptr);
}

// The first value present and not null among `values`, in their order.
const bj::value* firstPresent(std::initializer_list<const bj::value*> values)
{
    for (const bj::value* v : values)
        if (v && !v->is_null())
            return v;
    return nullptr;
}

// The fields an order item is mapped from, found in one pass over its keys (an object holds each
// key once, so each slot is the value a look-up by that key gives).
class OrderFields
{
public:
    // Each enumerator is the index of its name in the table below, so both lists must keep the
    // same order: triggerPrice is 11 in each. keyCount has to stay last, as it sizes the table and
    // the slots. The enumerator orderState reads the key order_state.
    enum Key {
        symbol, side, orderType, orderStatus, status, orderState, stopOrderType, createType, price, qty,
        cumExecQty, triggerPrice, triggerDirection, takeProfit, stopLoss, reduceOnly, closeOnTrigger,
        positionIdx, createdTime, cTime, createTime, createdAt, transactTime, updatedTime, uTime, updateTime,
        updatedAt, orderId, orderLinkId, timeInForce, leverage, avgPrice, execPrice, keyCount
    };

    // Stores pointers into the object, so it must outlive this reader and stay unchanged while it
    // is used.
    explicit OrderFields(const bj::object& o)
    {
        static constexpr std::string_view names[keyCount] = {
            "symbol", "side", "orderType", "orderStatus", "status", "order_state", "stopOrderType", "createType",
            "price", "qty", "cumExecQty", "triggerPrice", "triggerDirection", "takeProfit", "stopLoss", "reduceOnly",
            "closeOnTrigger", "positionIdx", "createdTime", "cTime", "createTime", "createdAt", "transactTime",
            "updatedTime", "uTime", "updateTime", "updatedAt", "orderId", "orderLinkId", "timeInForce", "leverage",
            "avgPrice", "execPrice"};
        for (const auto& kv : o) {
            const std::string_view key(kv.key().data(), kv.key().size());
            for (int k = 0; k < keyCount; ++k)
                if (names[k] == key) {
                    if (!m_at[k])
                        m_at[k] = &kv.value();
                    break;
                }
        }
    }

    const bj::value* operator[](Key k) const { return m_at[k]; }

private:
    // Value-initialised to null pointers, so a key the item lacks reads as nullptr.
    std::array<const bj::value*, keyCount> m_at{};
};

// Flags can come as a boolean, a number or a text. Null, arrays, objects and other texts read
// false; "TRUE", "1" and "yes" read true.
bool truth(const bj::value* v)
{
    if (!v)
        return false;
    if (v->is_bool())
        return v->get_bool();
    if (v->is_number())
        return num(v) != 0;
    if (v->is_string()) {
        const QString t = text(v).toLower();
        return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes");
    }
    return false;
}

// Integers of a strict decimal text; fractions and other texts read 0.
qint64 toInt(const bj::value* v)
{
    if (!v)
        return 0;
    if (v->is_string()) {
        bool ok = false;
        // A text beyond the 64-bit range fails the conversion too and reads 0.
        const qint64 n = text(v).toLongLong(&ok);
        return ok ? n : 0;
    }
    return integer(v);
}

// Goes on past zero, negative and unreadable values, where firstPresent would stop at them: "0",
// missing, "1700000000000" gives 1700000000000.
qint64 firstPositiveInt(std::initializer_list<const bj::value*> values)
{
    for (const bj::value* v : values)
        if (const qint64 n = toInt(v); n > 0)
            return n;
    return 0;
}

QString label(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

bool isPerpetual(const QString& symbol)
{
    return GeneralUtils::resolveIsPerpetual(symbol);
}

} // namespace

// A position index of 0, 1 or 2 decides alone, and the order side is only a fallback for other
// values. Callers pass the index through toInt, which reads a missing field as 0, so such a row is
// BOTH. The side must already be upper case, since it is compared exactly.
QString resolvePositionSide(qint64 positionIdx, const QString& side)
{
    switch (positionIdx) {
    case 0: return QStringLiteral("BOTH");
    case 1: return QStringLiteral("LONG");
    case 2: return QStringLiteral("SHORT");
    default: break;
    }
    if (side == QLatin1String("BUY"))
        return QStringLiteral("LONG");
    if (side == QLatin1String("SELL"))
        return QStringLiteral("SHORT");
    return {};
}

// Weighs the evidence in turn: a single take-profit or stop-loss price, then the wording of the
// stop type, then the trigger direction read against the side. Returns "tp", "sl" or an empty
// string when nothing decides.
QString resolvePlanKind(const QString& positionSide, const QString& side, const QString& stopOrderType,
                        qint64 triggerDirection, double stopLossPrice, double takeProfitPrice)
{
    // With both prices set, or neither, the prices say nothing and the stop type is asked next.
    // The negated comparisons also count a NaN as not set.
    if (takeProfitPrice > 0 && !(stopLossPrice > 0))
        return QStringLiteral("tp");
    if (stopLossPrice > 0 && !(takeProfitPrice > 0))
        return QStringLiteral("sl");
    const QString type = stopOrderType.toUpper();
    // "TakeProfit" matches TAKE once upper-cased, and "StopLoss" matches LOSS below. A text naming
    // both counts as take profit, as this test comes first.
    if (type.contains(QLatin1String("TAKE")) || type.contains(QLatin1String("PROFIT")))
        return QStringLiteral("tp");
    if (type.contains(QLatin1String("STOP_LOSS")) || type.contains(QLatin1String("LOSS")))
        return QStringLiteral("sl");
    if (triggerDirection != 1 && triggerDirection != 2)
        return {};
    const QString ps = positionSide.toUpper();
    const QString s = side.toUpper();
    // A known position side wins. Otherwise, as with BOTH, the order is taken to close a position,
    // so SELL implies a long and BUY a short.
    const bool longLike = ps == QLatin1String("LONG") || (ps != QLatin1String("SHORT") && s == QLatin1String("SELL"));
    const bool shortLike = ps == QLatin1String("SHORT") || (ps != QLatin1String("LONG") && s == QLatin1String("BUY"));
    // Direction 1 is the take profit of a long and 2 its stop loss; for a short the two swap. For
    // example BOTH with SELL and direction 2 gives "sl".
    if (longLike)
        return triggerDirection == 1 ? QStringLiteral("tp") : QStringLiteral("sl");
    if (shortLike)
        return triggerDirection == 2 ? QStringLiteral("tp") : QStringLiteral("sl");
    return {};
}

// The order of the tests matters: PARTIALLYFILLED also contains FILLED, so it must be caught
// first. An empty or unrecognised status gets the new-order label.
QString resolveOrderStatusLabel(const QString& status)
{
    const QString s = status.toUpper();
    if (s.contains(QLatin1String("PARTIALLY")))
        return label("partially_filled_label");
    if (s.contains(QLatin1String("FILLED")))
        return label("fully_filled_label");
    if (s.contains(QLatin1String("DEACTIVATED")) || s.contains(QLatin1String("CANCEL")))
        return label("canceled_label");
    if (s.contains(QLatin1String("REJECT")))
        return label("rejected_label");
    if (s.contains(QLatin1String("EXPIRE")))
        return label("expired_label");
    if (s.contains(QLatin1String("TRIGGER")))
        return label("triggered_label");
    return label("new_label");
}

// The kind matters only for a plan order; one other than "tp" or "sl" gives the general plan
// label. A type text without "limit", an empty one included, is labelled as market.
QString resolveOrderTypeLabel(bool plan, const QString& orderType, const QString& kind)
{
    const bool limit = orderType.toLower().contains(QLatin1String("limit"));
    if (!plan)
        return label(limit ? "limit_entrust_label" : "market_entrust_label");
    const QString k = kind.toLower();
    if (k == QLatin1String("tp"))
        return label(limit ? "take_profit_limit_label" : "take_profit_market_label");
    if (k == QLatin1String("sl"))
        return label(limit ? "stop_loss_limit_label" : "stop_loss_market_label");
    return label(limit ? "plan_limit_label" : "plan_market_label");
}

bool isActiveOrderStatus(const QString& status)
{
    const QString s = status.toUpper();
    // Ended states are tested first, so PARTIALLYFILLEDCANCELED is inactive although it contains
    // PARTIALLY. An empty or unknown status counts as active.
    if (s.contains(QLatin1String("DEACTIVATED")) || s.contains(QLatin1String("CANCEL")) || s.contains(QLatin1String("REJECT"))
        || s.contains(QLatin1String("EXPIRE")))
        return false;
    // A partly filled order still has its rest on the book.
    if (s.contains(QLatin1String("PARTIALLY")))
        return true;
    return !s.contains(QLatin1String("FILLED"));
}

// Builds an order row for open orders and, with history set, for past ones. The order's kind is
// worked out twice, because a closing order's trigger price may first have to be filled in as its
// take-profit or stop-loss price.
bj::object mapFuturesOrder(const bj::object& o, const QString& category, bool history)
{
    using F = OrderFields;
    const OrderFields f(o);
    const QString symbol = raw(f[F::symbol]);
    const QString side = raw(f[F::side]).toUpper();
    const QString orderType = raw(f[F::orderType]);
    const bj::value* statusField = firstPresent({f[F::orderStatus], f[F::status], f[F::orderState]});
    const QString status = statusField ? text(statusField) : QString();
    const QString stopOrderType = raw(f[F::stopOrderType]);
    const double price = num(f[F::price]);
    const double qty = num(f[F::qty]);
    const double executed = num(f[F::cumExecQty]);
    const double trigger = num(f[F::triggerPrice]);
    const qint64 direction = toInt(f[F::triggerDirection]);
    double tp = num(f[F::takeProfit]);
    double sl = num(f[F::stopLoss]);
    const bool reduceOnly = truth(f[F::reduceOnly]);
    const bool closeOnTrigger = truth(f[F::closeOnTrigger]);
    const QString positionSide = resolvePositionSide(toInt(f[F::positionIdx]), side);
    const QString first = resolvePlanKind(positionSide, side, stopOrderType, direction, sl, tp);
    // A closing order with a trigger but neither price gets the trigger as the price of its kind.
    // With positionIdx 1, direction 2, reduceOnly and trigger 65000, an order without a stop type
    // reads as "sl", so stopLossPrice becomes 65000. Orders not marked as closing are left alone.
    if ((reduceOnly || closeOnTrigger) && trigger > 0 && !(tp > 0) && !(sl > 0)) {
        if (first == QLatin1String("tp"))
            tp = trigger;
        else if (first == QLatin1String("sl"))
            sl = trigger;
    }
    const QString kind = resolvePlanKind(positionSide, side, stopOrderType, direction, sl, tp);
    // A stop type alone marks a plan order, even with no trigger price; an empty type or UNKNOWN
    // does not.
    const bool plan = trigger > 0 || (!stopOrderType.isEmpty() && stopOrderType.toUpper() != QLatin1String("UNKNOWN"));
    // Stays 0 when the item has no creation time, while the row's time goes on to the update times
    // and at last to the local clock.
    const qint64 openTime = firstPositiveInt({f[F::createdTime], f[F::cTime], f[F::createTime], f[F::createdAt],
                                              f[F::transactTime]});
    qint64 time = openTime;
    if (time <= 0)
        time = firstPositiveInt({f[F::updatedTime], f[F::uTime], f[F::updateTime], f[F::updatedAt], f[F::createdTime],
                                 f[F::cTime]});
    if (time <= 0)
        time = Clock::instance().epochMs();
    const QString cat = category.toLower();
    // Reserves room for the up to 35 fields written here, so the object does not grow while it is
    // filled.
    bj::object r(36);
    r.emplace("symbol", jsonText(symbol));
    r.emplace("productType", jsonText(category.toUpper()));
    r.emplace("marginCoin", cat == QLatin1String("linear") ? "USDT" : "");
    r.emplace("side", jsonText(side));
    r.emplace("positionSide", jsonText(positionSide));
    r.emplace("type", jsonText(orderType.toUpper()));
    r.emplace("typeLabel", jsonText(resolveOrderTypeLabel(plan, orderType, kind)));
    r.emplace("isAlgo", plan);
    r.emplace("isPlan", plan);
    // A kind that could not be told leaves the exchange's own stop type in planType.
    r.emplace("planType", kind == QLatin1String("tp")   ? bj::value("take_profit")
                          : kind == QLatin1String("sl") ? bj::value("stop_loss")
                                                        : bj::value(jsonText(stopOrderType)));
    r.emplace("reduceOnly", reduceOnly);
    r.emplace("closePosition", closeOnTrigger || reduceOnly);
    r.emplace("price", price);
    r.emplace("qty", qty);
    r.emplace("executedQty", executed);
    r.emplace("triggerPrice", trigger);
    r.emplace("stopPrice", trigger);
    r.emplace("triggerDirection", direction);
    r.emplace("takeProfitPrice", tp);
    r.emplace("stopLossPrice", sl);
    r.emplace("status", jsonText(status.toUpper()));
    r.emplace("statusLabel", jsonText(resolveOrderStatusLabel(status)));
    r.emplace("openTime", openTime);
    r.emplace("time", time);
    r.emplace("orderId", asReceived(f[F::orderId]));
    r.emplace("clientOrderId", asReceived(f[F::orderLinkId]));
    r.emplace("timeInForce", asReceived(f[F::timeInForce]));
    r.emplace("isPerpetual", isPerpetual(symbol));
    r.emplace("leverage", num(f[F::leverage]));
    r.emplace("marginType", "");
    if (history)
        r.emplace("avgPrice", num(f[F::avgPrice]));
    if (cat == QLatin1String("inverse") && qty > 0) {
        // Inverse contracts are 1 USD each: the size is the order's value in USD, the coin amount
        // follows the order's price.
        r["quoteQty"] = qty;
        r["quoteExecutedQty"] = executed;
        r["contractQuoteValue"] = 1.0;
        // Only history rows may use the average price. A size of 1000 at price 50000 gives baseQty
        // 0.02; an open order with no price gets no baseQty at all.
        const double avg = history ? num(f[F::avgPrice]) : 0.0;
        if (const double at = price > 0 ? price : avg; at > 0)
            r["baseQty"] = qty / at;
    }
    return r;
}

bj::object mapFuturesPosition(const bj::object& o, const QString& category)
{
    const QString symbol = raw(o, "symbol");
    const QString side = raw(o, "side").toUpper();
    const double qty = std::abs(num(field(o, "size")));
    // A price, PnL or value the exchange did not give, or gave malformed, is left out (shown "--"), never 0.
    const std::optional<double> avgGiven = finite(firstPresent(o, {"avgPrice", "entryPrice"}));
    const std::optional<double> markGiven = finite(firstPresent(o, {"markPrice", "markPx", "lastPrice"}));
    const std::optional<double> upnlGiven = finite(firstPresent(o, {"unrealisedPnl", "unrealizedPnl"}));
    const std::optional<double> notionalGiven = finite(firstPresent(o, {"positionValue", "positionBalance"}));
    // The zero is for calculation; whether openAvgPrice is written depends on avgGiven, and the
    // mark price and unrealised PnL work the same way.
    const double avg = avgGiven.value_or(0);
    const double liq = num(firstPresent(o, {"liqPrice", "liquidationPrice"}));
    const double mark = markGiven.value_or(0);
    const double upnl = upnlGiven.value_or(0);
    const double im = num(firstPresent(o, {"positionIM", "positionIMByMp", "im"}));
    const double mm = num(firstPresent(o, {"positionMM", "positionMMByMp", "mm"}));
    const double notional = notionalGiven.value_or(0);
    const double leverage = num(firstPresent(o, {"leverage", "realLeverage"}));
    // tradeMode is looked at before marginMode, so marginMode counts only when tradeMode is
    // missing or null. Isolated is either the word or a tradeMode of 1; anything else is CROSS.
    const bj::value* modeField = firstPresent(o, {"tradeMode", "marginMode"});
    const bool isolated = (modeField && text(modeField).toLower() == QLatin1String("isolated"))
        || (field(o, "tradeMode") && !field(o, "tradeMode")->is_null() && toInt(field(o, "tradeMode")) == 1);
    const double margin = im > 0 ? im : 0;
    // Only an isolated position gets a balance of its own. Margin 100 with a PnL of -20 gives 80,
    // and a maintenance margin of 4 then gives marginRatio 0.05; for a cross position both fields
    // are 0.
    const double marginBalance = isolated ? margin + upnl : 0;
    bj::object r;
    r["symbol"] = jsonText(symbol);
    r["productType"] = jsonText(category.toUpper());
    r["marginCoin"] = category.toLower() == QLatin1String("linear") ? "USDT" : "";
    r["side"] = jsonText(side);
    r["positionSide"] = jsonText(resolvePositionSide(toInt(field(o, "positionIdx")), side));
    r["qty"] = qty;
    if (avgGiven)
        r["openAvgPrice"] = avg;
    // A liquidation price not given ("" for a position far from it) is none shown, never 0.
    if (liq > 0)
        r["closePrice"] = liq;
    if (markGiven) {
        r["markPrice"] = mark;
        r["currentPrice"] = mark;
    }
    if (upnlGiven) {
        r["unrealizedPnl"] = upnl;
        // A percentage, unlike marginRatio, which is a fraction: PnL 5 on margin 50 gives 10.
        // Without a margin it is 0.
        r["pnlRatio"] = margin > 0 ? upnl / margin * 100 : 0.0;
    }
    r["margin"] = margin;
    r["marginBalance"] = marginBalance;
    r["maintMargin"] = mm;
    r["initialMargin"] = im;
    if (notionalGiven)
        r["notional"] = notional;
    r["marginRatio"] = marginBalance > 0 ? mm / marginBalance : 0.0;
    r["leverage"] = leverage;
    r["marginType"] = isolated ? "ISOLATED" : "CROSS";
    r["isPerpetual"] = isPerpetual(symbol);
    r["takeProfitPrice"] = num(field(o, "takeProfit"));
    r["stopLossPrice"] = num(field(o, "stopLoss"));
    if (category.toLower() == QLatin1String("inverse") && qty > 0) {
        // Inverse contracts are 1 USD each: the size is their face value, the coin amount follows the
        // price, and the profit, margin and position value are in the coin.
        r["inverseFaceValue"] = qty;
        r["contractQuoteValue"] = 1.0;
        // Replaces the coin value written above by the US dollar face value; the coin value moves
        // to positionValueCoin.
        r["notional"] = qty;
        // The mark price is preferred, then the entry price: size 1000 at 50000 is 0.02 coin. With
        // neither, the position value stands in, as it is already in the coin.
        const double price = mark > 0 ? mark : avg;
        if (price > 0)
            r["baseQty"] = qty / price;
        else if (notional > 0)
            r["baseQty"] = notional;
        r["positionValueCoin"] = notional;
        // The coin is the symbol without its USD ending, so BTCUSD gives BTC; a symbol that ends
        // otherwise gives an empty coin.
        r["marginCoin"] = jsonText(symbol.toUpper().endsWith(QLatin1String("USD")) ? symbol.toUpper().chopped(3) : QString());
    }
    // The update time is used only when the chosen creation field is not a positive integer.
    r["openTime"] = firstPositiveInt({firstPresent(o, {"createdTime", "cTime", "openTime"}), firstPresent(o, {"updatedTime", "uTime"})});
    r["time"] = firstPositiveInt({firstPresent(o, {"updatedTime", "uTime", "createdTime", "cTime"})});
    return r;
}

// Builds a closed-position row. Values are first worked out as for a linear contract, then
// replaced for inverse ones, and at the end fields whose source was not usable are erased.
bj::object mapFuturesPositionHistory(const bj::object& o, const QString& category, const QString& querySettleCoin)
{
    const QString symbol = raw(o, "symbol");
    const QString side = raw(o, "side").toUpper();
    // The record's own coin, else the one its symbol names, else the query's: a list read once per
    // settle coin can hand the same record to each query, and a BTCUSDT record is never in USDC.
    const auto* own = field(o, "settleCoin");
    QString settle = own && !own->is_null() ? text(own).trimmed().toUpper() : QString();
    if (settle.isEmpty() && category.toLower() == QLatin1String("linear")) {
        const QString s = symbol.toUpper();
        settle = s.contains(QLatin1String("USDC")) ? QStringLiteral("USDC")
                 : s.contains(QLatin1String("USDT")) ? QStringLiteral("USDT")
                                                     : QString();
    }
    // Reached for a linear symbol that names neither coin, like BTCPERP, and for the other
    // categories when the record has no coin.
    if (settle.isEmpty())
        settle = querySettleCoin.trimmed().toUpper();
    const double qty = std::abs(num(firstPresent(o, {"closedSize", "qty", "size"})));
    const double entry = num(field(o, "avgEntryPrice"));
    const double pnl = num(field(o, "closedPnl"));
    // Without a reported entry value it is entry price times size: 50000 times 0.02 is 1000.
    // Leverage 10 then gives margin 100, and a profit of 25 a pnlRatio of 25; with no leverage the
    // ratio is taken on the entry value, 2.5.
    double notional = num(firstPresent(o, {"cumEntryValue", "entryValue", "openValue"}));
    if (!(notional > 0))
        notional = entry * qty;
    const double leverage = num(field(o, "leverage"));
    const double margin = leverage > 0 ? notional / leverage : 0;
    bj::object r;
    r["symbol"] = jsonText(symbol);
    r["productType"] = jsonText(category.toUpper());
    r["marginCoin"] = jsonText(settle);
    r["settleCoin"] = jsonText(settle);
    r["side"] = jsonText(side);
    r["positionSide"] = side == QLatin1String("BUY") ? "LONG" : "SHORT";
    r["qty"] = qty;
    r["openAvgPrice"] = entry;
    r["closePrice"] = num(field(o, "avgExitPrice"));
    r["unrealizedPnl"] = pnl;
    r["realizedPnl"] = pnl;
    r["notional"] = notional;
    r["margin"] = margin;
    r["pnlRatio"] = margin > 0 ? pnl / margin * 100 : notional > 0 ? pnl / notional * 100 : 0.0;
    r["statusLabel"] = jsonText(label("fully_closed_label"));
    r["openTime"] = toInt(field(o, "createdTime"));
    r["closeTime"] = toInt(field(o, "updatedTime"));
    r["orderId"] = asReceived(o, "orderId");
    r["isPerpetual"] = isPerpetual(symbol);
    r["leverage"] = leverage;
    if (category.toLower() == QLatin1String("inverse") && qty > 0) {
        // The closed size is in 1 USD contracts: shown as the coin amount at the entry price; the
        // entry value, margin and profit are in the coin.
        r["inverseFaceValue"] = qty;
        // Size 1000 at entry 50000 shows as 0.02 coin; null says the amount cannot be worked out
        // without an entry price.
        r["qty"] = entry > 0 ? bj::value(qty / entry) : bj::value(nullptr);
        r["notional"] = qty;
        // Read again rather than taken from notional, which may hold the entry price times size
        // fallback and would not be a coin amount. A value of 0.02 at leverage 10 gives margin
        // 0.002, so a profit of 0.0004 is 20 percent.
        const double coinValue = num(firstPresent(o, {"cumEntryValue", "entryValue", "openValue"}));
        const double coinMargin = leverage > 0 && coinValue > 0 ? coinValue / leverage : 0.0;
        r["margin"] = coinMargin;
        // Written again here, so the erasing of unusable profit fields has to stay after this
        // block or the ratio would come back.
        r["pnlRatio"] = coinMargin > 0 ? pnl / coinMargin * 100 : 0.0;
        r["marginCoin"] = jsonText(symbol.toUpper().endsWith(QLatin1String("USD")) ? symbol.toUpper().chopped(3) : QString());
    }
    // A profit or price the exchange did not give, or gave malformed, is none shown ("--"), never 0.
    if (!finite(field(o, "closedPnl")))
        for (const char* k : {"unrealizedPnl", "realizedPnl", "pnlRatio"})
            r.erase(k);
    if (!(entry > 0))
        r.erase("openAvgPrice");
    if (!(num(field(o, "avgExitPrice")) > 0))
        r.erase("closePrice");
    return r;
}

// Gives the spellings isActiveSpotStatus expects; "PartiallyFilled" becomes PARTIALLY_FILLED.
// Other texts are only upper-cased, and a missing status is empty.
QString normalizeSpotStatus(const bj::value* v)
{
    QString s = (v && !v->is_null() ? text(v) : QString()).toUpper();
    if (s == QLatin1String("PARTIALLYFILLED"))
        return QStringLiteral("PARTIALLY_FILLED");
    if (s == QLatin1String("CANCELLED"))
        return QStringLiteral("CANCELED");
    return s;
}

// Compares whole texts, so the status has to go through normalizeSpotStatus first. Here an unknown
// or empty status is inactive, the reverse of isActiveOrderStatus.
bool isActiveSpotStatus(const QString& status)
{
    return status == QLatin1String("NEW") || status == QLatin1String("PARTIALLY_FILLED")
        || status == QLatin1String("UNTRIGGERED") || status == QLatin1String("TRIGGERED");
}

// Expects the order type in upper case, as LIMIT is compared exactly and other non-blank texts
// count as market. The stop type is asked first and the order filter only when it names neither
// kind.
QString resolveSpotTypeLabel(const QString& orderFilter, const QString& orderType, const QString& stopOrderType)
{
    if (orderType.trimmed().isEmpty())
        return QStringLiteral("--");
    const bool limit = orderType == QLatin1String("LIMIT");
    const QString stop = stopOrderType.toUpper();
    const QString filter = orderFilter.trimmed().toUpper();
    if (stop.contains(QLatin1String("TAKE_PROFIT")) && stop.contains(QLatin1String("STOP_LOSS")))
        return label(limit ? "limit_take_profit_stop_loss_label" : "market_take_profit_stop_loss_label");
    if (stop.contains(QLatin1String("TAKE_PROFIT")))
        return label(limit ? "take_profit_limit_label" : "take_profit_market_label");
    if (stop.contains(QLatin1String("STOP_LOSS")))
        return label(limit ? "stop_loss_limit_label" : "stop_loss_market_label");
    if (filter == QLatin1String("TPSLORDER"))
        return label(limit ? "limit_take_profit_stop_loss_label" : "market_take_profit_stop_loss_label");
    if (filter == QLatin1String("STOPORDER"))
        return label(limit ? "conditional_limit_order_label" : "conditional_market_order_label");
    return label(limit ? "limit_label" : "market_label");
}

bj::object mapSpotOrder(const bj::object& o)
{
    const QString type = raw(o, "orderType").toUpper();
    const QString filter = raw(o, "orderFilter");
    const QString stopType = raw(o, "stopOrderType").toUpper();
    const double price = num(field(o, "price"));
    const double given = num(field(o, "qty"));
    const double executed = num(field(o, "cumExecQty"));
    const double trigger = num(firstPresent(o, {"triggerPrice", "stopPx"}));
    // A market order sized in the quote coin ("marketUnit" quoteCoin) gives its amount in "qty": the
    // base quantity is what it filled, else that amount at its average or limit price; none is known
    // otherwise.
    const bool quoteSized = type == QLatin1String("MARKET") && raw(o, "marketUnit").trimmed().toLower() == u"quotecoin";
    std::optional<double> qty = given;
    if (quoteSized) {
        const double at = num(field(o, "avgPrice")) > 0 ? num(field(o, "avgPrice")) : price;
        // Take an amount of 100 in the quote coin: with 0.5 filled the quantity is 0.5; with
        // nothing filled and a price of 50 it is 2; with no price it stays unset and the row has
        // no qty.
        qty = executed > 0 ? std::optional(executed) : at > 0 && given > 0 ? std::optional(given / at) : std::nullopt;
    }
    double orderValue = num(firstPresent(o, {"orderValue", "cumExecValue", "leavesValue"}));
    if (quoteSized && given > 0)
        orderValue = given;
    const double execValue = num(firstPresent(o, {"cumExecValue", "execValue"}));
    // The limit price, or else the trigger, prices the quantities when the exchange gives no
    // value: qty 2 at 50 gives quoteQty 100.
    const double ref = price > 0 ? price : trigger;
    const QString status = normalizeSpotStatus(field(o, "orderStatus"));
    const QString clientId = text(o, "orderLinkId");
    const QString parentId = text(o, "parentOrderId");
    const QString parentLinkId = text(o, "parentOrderLinkId");
    const QString createType = text(o, "createType");
    const QString upperFilter = filter.toUpper();
    const bool plan = trigger > 0 || (!stopType.isEmpty() && stopType != QLatin1String("UNKNOWN"))
        || upperFilter == QLatin1String("TPSLORDER") || upperFilter == QLatin1String("STOPORDER");
    const QString lowerId = clientId.toLower();
    // Marks an order attached to a parent or made as a take profit or stop loss, told by any one
    // of parent id, client id ending or creation type.
    const bool tpsl = !parentId.isEmpty() || !parentLinkId.isEmpty() || lowerId.endsWith(QLatin1String("_tp"))
        || lowerId.endsWith(QLatin1String("_sl")) || createType.toUpper().contains(QLatin1String("TAKEPROFIT"))
        || createType.toUpper().contains(QLatin1String("STOPLOSS"));
    bj::object r;
    r["symbol"] = asReceived(o, "symbol");
    r["side"] = jsonText(raw(o, "side").toUpper());
    r["type"] = jsonText(type);
    r["typeLabel"] = jsonText(resolveSpotTypeLabel(upperFilter, type, stopType));
    r["price"] = price;
    if (qty)
        r["qty"] = *qty;
    r["executedQty"] = executed;
    r["filledQty"] = executed;
    r["quoteQty"] = orderValue > 0 ? orderValue : (qty.value_or(0) > 0 && ref > 0 ? *qty * ref : 0.0);
    r["quoteExecutedQty"] = execValue > 0 ? execValue : (executed > 0 && ref > 0 ? executed * ref : 0.0);
    r["triggerPrice"] = trigger;
    r["stopPrice"] = trigger;
    r["takeProfitPrice"] = num(field(o, "takeProfit"));
    r["stopLossPrice"] = num(field(o, "stopLoss"));
    for (const char* k : {"tpOrderType", "slOrderType", "tpTriggerBy", "slTriggerBy", "triggerBy"})
        r[k] = asReceived(o, k);
    r["tpLimitPrice"] = num(field(o, "tpLimitPrice"));
    r["slLimitPrice"] = num(field(o, "slLimitPrice"));
    r["status"] = jsonText(status);
    r["statusLabel"] = jsonText(resolveOrderStatusLabel(status));
    r["time"] = toInt(firstPresent(o, {"updatedTime", "createdTime"}));
    r["orderId"] = asReceived(o, "orderId");
    r["clientOrderId"] = jsonText(clientId);
    r["orderFilter"] = asReceived(o, "orderFilter");
    r["triggerDirection"] = toInt(field(o, "triggerDirection"));
    r["planType"] = jsonText(stopType.isEmpty() ? upperFilter : stopType);
    r["isPlan"] = plan;
    r["isAlgo"] = plan;
    r["isTpSl"] = tpsl;
    r["parentOrderId"] = jsonText(parentId);
    r["parentOrderLinkId"] = jsonText(parentLinkId);
    r["createType"] = jsonText(createType);
    return r;
}

bj::object mapSpotTrade(const bj::object& o)
{
    const QString type = raw(o, "orderType").toUpper();
    const double price = num(field(o, "execPrice"));
    const double qty = num(firstPresent(o, {"execQty", "execSize"}));
    const double value = num(field(o, "execValue"));
    bj::object r;
    r["symbol"] = asReceived(o, "symbol");
    r["side"] = jsonText(raw(o, "side").toUpper());
    r["type"] = jsonText(type);
    // Without an order type the label is left out; mapSpotTradeFromWs puts "--" in its place.
    if (!type.isEmpty())
        r["typeLabel"] = jsonText(resolveSpotTypeLabel(raw(o, "orderFilter"), type, raw(o, "stopOrderType").toUpper()));
    r["price"] = price;
    r["qty"] = qty;
    r["quoteQty"] = value > 0 ? value : (qty > 0 && price > 0 ? qty * price : 0.0);
    // A fee that is missing or no number is none (shown "--"), never 0.
    if (const std::optional<double> fee = finite(firstPresent(o, {"execFee", "fee"})))
        r["fee"] = *fee;
    const bj::value* feeAsset = firstPresent(o, {"feeToken", "feeCurrency", "feeCoin", "feeCcy"});
    r["feeAsset"] = feeAsset ? *feeAsset : bj::value("");
    r["time"] = toInt(firstPresent(o, {"execTime", "createdTime"}));
    r["orderId"] = asReceived(o, "orderId");
    r["tradeId"] = asReceived(o, "execId");
    return r;
}

// Runs the REST mapping and then changes the fields where a socket message differs, so a change to
// mapSpotOrder reaches both.
bj::object mapSpotOrderFromWs(const bj::object& o)
{
    bj::object r = mapSpotOrder(o);
    // The socket gives no parent or creation fields: a merge keeps what the REST row read.
    for (const char* k : {"isTpSl", "parentOrderId", "parentOrderLinkId", "createType"})
        r.erase(k);
    // Takes the message's ts as a last source, which the REST mapping does not read.
    r["time"] = toInt(firstPresent(o, {"updatedTime", "createdTime", "ts"}));
    // The socket keeps a missing id or symbol as null.
    for (const auto& [key, from] : {std::pair{"symbol", "symbol"}, {"orderId", "orderId"}, {"clientOrderId", "orderLinkId"}})
        r[key] = orNull(o, from);
    const bj::value* stopType = firstPresent(o, {"stopOrderType"});
    const bj::value* filter = firstPresent(o, {"orderFilter"});
    r["planType"] = stopType ? *stopType : filter ? *filter : bj::value("");
    const QString stop = raw(stopType).trimmed().toUpper();
    const QString upperFilter = raw(filter).trimmed().toUpper();
    // Worked out afresh from trimmed texts, and an order type containing STOP also counts. The
    // trigger comes from the mapped row, so its stopPx fallback applies here too.
    const bool plan = num(field(r, "triggerPrice")) > 0 || (!stop.isEmpty() && stop != QLatin1String("UNKNOWN"))
        || upperFilter == QLatin1String("TPSLORDER") || upperFilter == QLatin1String("STOPORDER")
        || raw(o, "orderType").toUpper().contains(QLatin1String("STOP"));
    r["isPlan"] = plan;
    r["isAlgo"] = plan;
    return r;
}

bj::object mapSpotTradeFromWs(const bj::object& o)
{
    bj::object r = mapSpotTrade(o);
    if (!r.contains("typeLabel"))
        r["typeLabel"] = "--";
    r["time"] = toInt(firstPresent(o, {"execTime", "createdTime", "ts"}));
    for (const auto& [key, from] : {std::pair{"symbol", "symbol"}, {"orderId", "orderId"}, {"tradeId", "execId"}})
        r[key] = orNull(o, from);
    return r;
}

// A reply of another shape gives an empty array, so a caller cannot tell a malformed reply from
// one without rows.
bj::array extractList(const bj::object& reply)
{
    bj::array out;
    const auto* result = field(reply, "result");
    if (!result || !result->is_object())
        return out;
    // The data field is tried only when list is missing or null; an empty list stays the answer.
    const bj::value* list = field(result->get_object(), "list");
    if (!list || list->is_null())
        list = field(result->get_object(), "data");
    if (!list || !list->is_array())
        return out;
    for (const bj::value& e : list->get_array())
        if (e.is_object())
            out.push_back(e);
    return out;
}

// Gives the same key for a position known by its position side and one known only by its order
// side: for BTCUSDT, LONG and BOTH with Buy both give "BTCUSDT|BUY".
QString resolvePositionKey(const QString& positionSide, const QString& side, const QString& symbol)
{
    const QString ps = positionSide.toUpper();
    const QString sideKey = ps == QLatin1String("LONG")    ? QStringLiteral("BUY")
                            : ps == QLatin1String("SHORT") ? QStringLiteral("SELL")
                                                           : side.toUpper();
    return symbol.toUpper() % u'|' % sideKey;
}

// Whole texts are compared, in both spellings of the partial fill. NEW and CANCELED give false.
bool isPositionAffectingOrderStatus(const QString& status)
{
    const QString s = status.toUpper();
    return s == QLatin1String("FILLED") || s == QLatin1String("PARTIALLYFILLED") || s == QLatin1String("PARTIALLY_FILLED")
        || s == QLatin1String("TRIGGERED");
}

namespace {

// One sign is enough: a flag, or a creation or stop type that mentions a take profit or stop loss,
// as "CreateByStopLoss" does once upper-cased.
bool isClosing(const bj::value* reduceOnly, const bj::value* closeOnTrigger, const bj::value* createType,
               const bj::value* stopOrderType)
{
    if (truth(reduceOnly) || truth(closeOnTrigger))
        return true;
    for (const bj::value* v : {createType, stopOrderType}) {
        const QString t = raw(v).trimmed().toUpper();
        if (t.contains(QLatin1String("TAKEPROFIT")) || t.contains(QLatin1String("STOPLOSS")))
            return true;
    }
    return false;
}

} // namespace

bool isClosingOrder(const bj::object& o)
{
    return isClosing(field(o, "reduceOnly"), field(o, "closeOnTrigger"), field(o, "createType"), field(o, "stopOrderType"));
}

// Estimates the position row that a fill would open, using the order alone. Returns nothing for a
// closing order, a status that does not affect positions, a missing symbol, a side other than BUY
// or SELL, or no filled amount, as none of these shows a position being opened.
std::optional<bj::object> buildOptimisticPosition(const bj::object& o, const QString& category)
{
    using F = OrderFields;
    const OrderFields f(o);
    const QString symbol = raw(f[F::symbol]);
    const QString status = text(firstPresent({f[F::orderStatus], f[F::status]})).toUpper();
    const QString side = raw(f[F::side]).toUpper();
    // qty is used only when cumExecQty is missing or null. A TRIGGERED order with cumExecQty "0"
    // therefore gives no position.
    const double filled = std::abs(num(firstPresent({f[F::cumExecQty], f[F::qty]})));
    if (symbol.isEmpty() || !isPositionAffectingOrderStatus(status)
        || isClosing(f[F::reduceOnly], f[F::closeOnTrigger], f[F::createType], f[F::stopOrderType]) || !(filled > 0)
        || (side != QLatin1String("BUY") && side != QLatin1String("SELL")))
        return std::nullopt;
    const double price = num(firstPresent({f[F::avgPrice], f[F::execPrice], f[F::price]}));
    const double leverage = num(f[F::leverage]);
    const double notional = price > 0 ? price * filled : 0;
    // 0.1 filled at 50000 is 5000, and leverage 10 makes the margin 500. A price or leverage that
    // is not positive leaves the margin 0.
    const double margin = notional > 0 && leverage > 0 ? notional / leverage : 0;
    const qint64 openTime = firstPositiveInt({f[F::createdTime], f[F::updatedTime], f[F::cTime], f[F::uTime],
                                              f[F::transactTime]});
    const qint64 time = firstPositiveInt({f[F::updatedTime], f[F::createdTime], f[F::uTime], f[F::cTime],
                                          f[F::transactTime]});
    // Room for the account fields and the runtime event's market added later.
    bj::object r(32);
    r.emplace("symbol", jsonText(symbol));
    r.emplace("productType", jsonText(category.toUpper()));
    r.emplace("marginCoin", category.toLower() == QLatin1String("linear") ? "USDT" : "");
    r.emplace("side", jsonText(side));
    r.emplace("positionSide", jsonText(resolvePositionSide(toInt(f[F::positionIdx]), side)));
    r.emplace("qty", filled);
    r.emplace("openAvgPrice", price);
    // The liquidation price, profit and maintenance margin are not read from an order, so they
    // start at 0; the current price is set to the order's price, which matches a profit of 0.
    r.emplace("closePrice", 0.0);
    r.emplace("currentPrice", price);
    r.emplace("unrealizedPnl", 0.0);
    r.emplace("pnlRatio", 0.0);
    r.emplace("margin", margin);
    r.emplace("marginBalance", 0.0);
    r.emplace("maintMargin", 0.0);
    r.emplace("initialMargin", margin);
    r.emplace("notional", notional);
    r.emplace("marginRatio", 0.0);
    r.emplace("leverage", leverage);
    r.emplace("marginType", "");
    r.emplace("isPerpetual", isPerpetual(symbol));
    r.emplace("takeProfitPrice", num(f[F::takeProfit]));
    r.emplace("stopLossPrice", num(f[F::stopLoss]));
    r.emplace("openTime", openTime);
    r.emplace("time", time > 0 ? time : openTime);
    if (category.toLower() == QLatin1String("inverse")) {
        // 1 USD contracts: the face value is the size; the coin amount and the margin are in the coin.
        r["inverseFaceValue"] = filled;
        r["contractQuoteValue"] = 1.0;
        // Assignment through brackets replaces the linear value; emplace would keep the one
        // already there.
        r["notional"] = filled;
        r["baseQty"] = price > 0 ? bj::value(filled / price) : bj::value(nullptr);
        // 1000 contracts at 50000 are 0.02 coin, and leverage 10 makes the margin 0.002 coin.
        const double coinMargin = price > 0 && leverage > 0 ? filled / price / leverage : 0.0;
        r["margin"] = coinMargin;
        r["initialMargin"] = coinMargin;
        r["marginCoin"] = jsonText(symbol.toUpper().endsWith(QLatin1String("USD")) ? symbol.toUpper().chopped(3) : QString());
    }
    return r;
}

} // namespace morvi::bybit
