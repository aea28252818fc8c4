// User-data events of a Binance account turned into account rows of the order service.
#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/binance/binance_account_queries.h"
#include "common/services/binance/binance_service.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"

namespace morvi {

using namespace binance;

namespace {

// Boost.JSON strings hold UTF-8, which toStdString produces. An empty QString becomes an empty
// JSON string, not null.
bj::value jt(const QString& s)
{
    return bj::string(s.toStdString());
}

double asDouble(const bj::object& o, std::string_view key)
{
    // Absent, unparsable, NaN and infinite values all become 0, so callers cannot tell "missing"
    // from a real 0. That is why the fallbacks below test for > 0.
    const auto d = parseDouble(field(o, key));
    return d && std::isfinite(*d) ? *d : 0;
}

// The first key present (not absent, not null).
const bj::value* firstOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    // Key order is priority: with X null and status "NEW", {"X", "status"} yields "NEW". An empty
    // string still counts as present. The pointer leads into `o` and is valid only while `o` lives
    // unchanged.
    for (auto k : keys)
        if (const bj::value* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

QString textOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    return text(firstOf(o, keys));
}

double numberOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    // The key is chosen by presence, not by value: if the first one present does not parse, the
    // result is 0 and later keys are not tried.
    const bj::value* v = firstOf(o, keys);
    const auto d = v ? parseDouble(v) : std::nullopt;
    return d && std::isfinite(*d) ? *d : 0;
}

bj::value asReceived(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    // Copies the value with its JSON type, so a numeric id stays a number; a missing key gives
    // null.
    const bj::value* v = firstOf(o, keys);
    return v ? *v : bj::value();
}

qint64 timeOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    // Unlike firstOf, this passes over a key whose time parses to 0, so T = 0 with a valid E
    // yields E.
    for (auto k : keys)
        if (const qint64 t = parseTimeToInt(field(o, k)); t != 0)
            return t;
    return 0;
}

bool protective(const bj::object& o)
{
    // Short stream names and long names are both accepted, and one true flag is enough.
    for (auto k : {"R", "cp", "reduceOnly", "closePosition"})
        if (resolveBool(field(o, k)))
            return true;
    return false;
}

void putTpSl(bj::object& row, const bj::object& o, const QString& type, double stop, double price)
{
    const bool prot = protective(o);
    // The trigger price wins over the limit price. A reduce-only STOP_MARKET with stop 95 and
    // price 0 gives stopLossPrice 95 and takeProfitPrice 0. A stop order that opens a position
    // gets 0 in both fields, and so does TRAILING_STOP_MARKET, which does not start with STOP.
    // `type` must already be upper case.
    const double v = stop > 0 ? stop : price;
    row["takeProfitPrice"] = (prot && type.contains(QLatin1String("TAKE_PROFIT"))) ? v : 0.0;
    row["stopLossPrice"] = (prot && type.startsWith(QLatin1String("STOP"))) ? v : 0.0;
}

QString positionKey(const QString& positionSide, const QString& side, const QString& symbol)
{
    QString token = positionSide.trimmed().toUpper();
    // One-way reports name no direction, so the row's side stands in. BOTH with "buy" on "btcusdt"
    // gives "BTCUSDT|BUY", the same key as a hedge-mode LONG, while a hedge-mode SHORT on that
    // symbol gets its own key.
    if (token.isEmpty() || token == QLatin1String("BOTH") || token == QLatin1String("NET"))
        token = side.trimmed().toUpper();
    if (token == QLatin1String("LONG"))
        token = QStringLiteral("BUY");
    else if (token == QLatin1String("SHORT"))
        token = QStringLiteral("SELL");
    return symbol.toUpper() + u'|' + token;
}

bool activeFutures(const QString& status)
{
    // A status not listed here, an empty one included, counts as ended, and the handler then moves
    // the row from the open orders to the history.
    static const QStringList active{"NEW", "PARTIALLY_FILLED", "PENDING_NEW", "PENDING_CANCEL", "PENDING_REPLACE"};
    return active.contains(status.toUpper());
}

bool activeSpot(const QString& status)
{
    static const QStringList active{"NEW", "PARTIALLY_FILLED", "PENDING_CANCEL", "PENDING_NEW"};
    return active.contains(status.toUpper());
}

// The event as the order guard reads it: Binance ids are digits, its statuses a fixed set.
WsOrderEventGuard::Event orderEventOf(const QString& accountKey, const bj::object& ev, const bj::object& o,
                                      bool futures, bool algo)
{
    // These sets are matched against the status as received, case included, while activeSpot and
    // activeFutures upper-case it first.
    static const QStringList spot{"NEW", "PARTIALLY_FILLED", "FILLED", "CANCELED", "PENDING_CANCEL", "PENDING_NEW",
                                  "REJECTED", "EXPIRED", "EXPIRED_IN_MATCH"};
    static const QStringList contract{"NEW", "PARTIALLY_FILLED", "FILLED", "CANCELED", "EXPIRED", "EXPIRED_IN_MATCH",
                                      "REJECTED", "NEW_INSURANCE", "NEW_ADL", "PENDING_NEW", "PENDING_CANCEL"};
    static const QStringList algos{"NEW", "CANCELED", "TRIGGERING", "TRIGGERED", "FINISHED", "REJECTED", "EXPIRED"};
    WsOrderEventGuard::Event e;
    e.accountKey = accountKey;
    // Algo is tested first because the handler passes `futures` as true for algo events too.
    e.scope = algo ? QStringLiteral("algo") : futures ? QStringLiteral("futures") : QStringLiteral("spot");
    e.orderId = WsOrderEventGuard::idText(algo ? firstOf(o, {"aid", "algoId"}) : field(o, "i"));
    e.idWellFormed = WsOrderEventGuard::digitsOnly(e.orderId);
    e.status = textOf(o, algo ? std::initializer_list<std::string_view>{"X", "status"}
                              : std::initializer_list<std::string_view>{"X"});
    e.statusKnown = (algo ? algos : futures ? contract : spot).contains(e.status);
    // One key list serves the three event shapes: P, Q, Z and Y are read by the spot branch, sp by
    // the futures mapper and tp by the algo mapper. Keys are case-sensitive, so p and P are
    // different values.
    e.numbersFinite = WsOrderEventGuard::finiteNumbers(o, {"p", "q", "z", "sp", "ap", "L", "l", "n", "rp", "P", "Q",
                                                           "Z", "tp", "Y"});
    // A futures stop order expires when it triggers and goes on under the same id.
    static const QStringList terminal{"FILLED", "CANCELED", "REJECTED", "EXPIRED_IN_MATCH", "FINISHED"};
    // Algo events also arrive with `futures` true, so their EXPIRED is not terminal here; a spot
    // EXPIRED is.
    e.terminal = terminal.contains(e.status) || (!futures && e.status == QLatin1String("EXPIRED"));
    // The envelope's event time is preferred. For spot, `ev` and `o` are the same object, so the
    // fallback adds just T.
    e.eventTimeMs = timeOf(ev, {"E"});
    if (e.eventTimeMs <= 0)
        e.eventTimeMs = timeOf(o, {"T", "E"});
    e.executedQty = numberOf(o, {"z", "executedQty"});
    return e;
}

bool tpSlLike(const OrderRow& row)
{
    // Reads the mapped row, not the raw event, and is wider than `protective`: a stop or
    // take-profit type is enough even without a reduce-only or close-position flag.
    if (resolveBool(field(row, "reduceOnly")) || resolveBool(field(row, "closePosition")))
        return true;
    if (asDouble(row, "takeProfitPrice") > 0 || asDouble(row, "stopLossPrice") > 0)
        return true;
    const QString type = text(row, "type").toUpper();
    return type.contains(QLatin1String("TAKE_PROFIT")) || type.startsWith(QLatin1String("STOP"));
}

} // namespace

namespace binance {

bj::object mapFuturesOrderFromWs(const bj::object& o)
{
    const QString symbol = textOf(o, {"s"});
    const QString type = textOf(o, {"o"}).toUpper();
    const QString status = textOf(o, {"X"});
    const double price = asDouble(o, "p");
    const double stop = asDouble(o, "sp");
    bj::object r;
    r["symbol"] = jt(symbol);
    r["side"] = jt(textOf(o, {"S"}));
    r["type"] = jt(type);
    r["typeLabel"] = jt(resolveFuturesOrderTypeLabel(type));
    r["price"] = price;
    r["qty"] = asDouble(o, "q");
    r["baseQty"] = asDouble(o, "q");
    r["executedQty"] = asDouble(o, "z");
    r["filledQty"] = asDouble(o, "z");
    r["status"] = jt(status);
    r["statusLabel"] = jt(resolveOrderStatusLabel(status));
    r["timeInForce"] = jt(textOf(o, {"f"}));
    r["stopPrice"] = stop;
    putTpSl(r, o, type, stop, price);
    // T comes first; E and O are used only when the earlier keys are missing or zero.
    r["time"] = timeOf(o, {"T", "E", "O"});
    // Ids keep their JSON type here, so a numeric id stays a number, whereas the algo mapper below
    // writes a non-empty id as a string.
    r["orderId"] = asReceived(o, {"i"});
    r["clientOrderId"] = asReceived(o, {"c"});
    r["reduceOnly"] = asReceived(o, {"R"});
    r["closePosition"] = asReceived(o, {"cp"});
    r["positionSide"] = asReceived(o, {"ps"});
    r["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    // Leverage and margin type are filled with neutral values, not read from the event; do not
    // take this 0 for the position's leverage.
    r["leverage"] = 0;
    r["marginType"] = "";
    return r;
}

bj::object mapFuturesAlgoFromWs(const bj::object& o)
{
    const QString symbol = textOf(o, {"s"});
    const QString type = textOf(o, {"o", "type"}).toUpper();
    const QString status = textOf(o, {"X", "status"});
    const double price = numberOf(o, {"p", "price"});
    // Presence decides here as well: a tp of 0 yields 0 even if triggerPrice holds a value.
    const double trigger = numberOf(o, {"tp", "sp", "triggerPrice"});
    bj::object r;
    r["symbol"] = jt(symbol);
    r["side"] = jt(textOf(o, {"S"}));
    r["type"] = jt(type);
    r["typeLabel"] = jt(resolveFuturesOrderTypeLabel(type));
    r["price"] = price;
    r["qty"] = numberOf(o, {"q", "quantity"});
    r["baseQty"] = numberOf(o, {"q", "quantity"});
    r["executedQty"] = numberOf(o, {"z", "executedQty"});
    r["filledQty"] = numberOf(o, {"z", "executedQty"});
    r["status"] = jt(status);
    r["statusLabel"] = jt(resolveOrderStatusLabel(status));
    r["timeInForce"] = jt(textOf(o, {"f", "timeInForce"}));
    r["workingType"] = asReceived(o, {"wt", "workingType"});
    r["priceProtect"] = asReceived(o, {"pP", "priceProtect"});
    r["stopPrice"] = trigger;
    putTpSl(r, o, type, trigger, price);
    r["time"] = timeOf(o, {"T", "E", "createTime", "updateTime"});
    const QString algoId = textOf(o, {"aid", "algoId", "i"});
    r["algoId"] = jt(algoId);
    // orderId repeats the algo id, so code that reads just orderId still finds one. With aid ""
    // and i 7, algoId stays empty and orderId becomes 7, because the fallback starts from i.
    r["orderId"] = algoId.isEmpty() ? asReceived(o, {"i", "algoId"}) : jt(algoId);
    const QString clientAlgoId = textOf(o, {"caid", "clientAlgoId", "c", "clientOrderId"});
    r["clientAlgoId"] = jt(clientAlgoId);
    // Same pattern as orderId: the algo client id fills both fields, and the plain client id steps
    // in when that text is empty.
    r["clientOrderId"] = clientAlgoId.isEmpty() ? asReceived(o, {"c", "clientOrderId"}) : jt(clientAlgoId);
    r["strategySubId"] = asReceived(o, {"strategySubId", "sid"});
    r["firstDrivenId"] = asReceived(o, {"firstDrivenId", "fid"});
    r["secondDrivenId"] = asReceived(o, {"secondDrivenId", "sdid"});
    r["reduceOnly"] = asReceived(o, {"R", "reduceOnly"});
    r["closePosition"] = asReceived(o, {"cp", "closePosition"});
    r["positionSide"] = asReceived(o, {"ps", "positionSide"});
    r["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    r["leverage"] = 0;
    r["marginType"] = "";
    // Tells algo rows from ordinary ones; mapFuturesOrderFromWs does not set this field.
    r["isAlgo"] = true;
    return r;
}

bj::object mapFuturesPositionFromWs(const bj::object& e, const bj::object* existing, qint64 updateTime)
{
    const bj::object none;
    // Without a held row, look-ups go to an empty object and give 0 or empty text, so the
    // fallbacks need no null checks. The result is a fresh row: a field of `existing` that is not
    // written below does not carry over.
    const bj::object& ex = existing ? *existing : none;
    const QString symbol = textOf(e, {"s"});
    const double amount = asDouble(e, "pa");
    const double qty = std::abs(amount);
    const double mark = asDouble(e, "mp");
    const double entry = asDouble(e, "ep");
    // The size is taken without its sign: pa -0.5 at mark 40000 gives 20000. The entry price is
    // used when the event has no mark price.
    const double notional = qty * (mark > 0 ? mark : entry);
    const double iw = asDouble(e, "iw");
    double leverage = asDouble(ex, "leverage");
    // A stored leverage wins; otherwise it is derived from the margin. Notional 20000 with iw 1000
    // gives 20. This has to come before the margin step, which may divide by it.
    if (leverage <= 0 && notional > 0) {
        if (iw > 0)
            leverage = notional / iw;
        else if (asDouble(ex, "margin") > 0)
            leverage = notional / asDouble(ex, "margin");
        else if (asDouble(ex, "initialMargin") > 0)
            leverage = notional / asDouble(ex, "initialMargin");
    }
    // The floor of 1 keeps the division below defined; a margin derived from it then equals the
    // full notional.
    if (leverage <= 0)
        leverage = 1;
    double margin = 0;
    // The event's isolated margin comes first, then notional / leverage (20000 / 20 = 1000), so
    // the margin follows a changed size. The stored margin is used only when there is no notional.
    if (iw > 0)
        margin = iw;
    else if (notional > 0 && leverage > 0)
        margin = notional / leverage;
    else if (asDouble(ex, "margin") > 0)
        margin = asDouble(ex, "margin");
    else
        margin = asDouble(ex, "initialMargin");
    const double maint = asDouble(e, "ma") > 0 ? asDouble(e, "ma") : asDouble(ex, "maintMargin");
    // marginRatio is a fraction: maintenance margin 80 on notional 20000 gives 0.004. A result of
    // 0, as when no maintenance margin is known, falls back to the stored ratio.
    double ratio = notional != 0 ? maint / notional : asDouble(ex, "marginRatio");
    if (ratio <= 0)
        ratio = asDouble(ex, "marginRatio");
    const double up = asDouble(e, "up");
    // pnlRatio is in percent, unlike marginRatio: a profit of 50 on margin 1000 gives 5.
    double pnlRatio = margin != 0 ? up / std::abs(margin) * 100 : asDouble(ex, "pnlRatio");
    // Dividing by a very small margin can overflow to infinity; the stored ratio is kept in that
    // case.
    if (!std::isfinite(pnlRatio))
        pnlRatio = asDouble(ex, "pnlRatio");
    QString marginType = resolveMarginType(field(e, "mt"));
    if (marginType.isEmpty())
        marginType = text(ex, "marginType");
    QString marginLabel;
    if (marginType == QLatin1String("ISOLATED"))
        marginLabel = lookUpText(QStringLiteral("isolated_margin"));
    else if (marginType == QLatin1String("CROSS"))
        marginLabel = lookUpText(QStringLiteral("cross_margin"));
    // When neither the event nor the held row names a margin type, the old label is kept. A type
    // other than ISOLATED or CROSS leaves the label empty.
    if (marginType.isEmpty())
        marginLabel = text(ex, "marginTypeLabel");
    QString positionSide = textOf(e, {"ps"});
    if (positionSide.isEmpty())
        positionSide = text(ex, "positionSide");
    // The stored opening time survives later updates; a position seen for the first time gets the
    // time of this event.
    qint64 openTime = parseTimeToInt(field(ex, "openTime"));
    if (openTime == 0)
        openTime = parseTimeToInt(field(ex, "time"));
    if (openTime < 1 && updateTime > 0)
        openTime = updateTime;
    bj::object r;
    r["symbol"] = asReceived(e, {"s"});
    // An amount of 0 would read as SELL; the handler calls this mapper for non-zero amounts only.
    r["side"] = amount > 0 ? "BUY" : "SELL";
    r["positionSide"] = jt(positionSide);
    r["qty"] = qty;
    r["openAvgPrice"] = entry;
    r["closePrice"] = asDouble(ex, "closePrice");
    r["currentPrice"] = mark > 0 ? mark : asDouble(ex, "currentPrice");
    r["notional"] = notional;
    r["leverage"] = leverage;
    r["margin"] = margin;
    r["maintMargin"] = maint;
    r["marginRatio"] = ratio;
    r["pnlRatio"] = pnlRatio;
    r["marginType"] = jt(marginType);
    r["marginTypeLabel"] = jt(marginLabel);
    r["unrealizedPnl"] = up;
    r["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    // A key that is present overrides the stored price, so a 0 clears the take profit, while a
    // missing key keeps it. The stop loss below follows the same rule.
    const bj::value* tp = firstOf(e, {"tp", "takeProfit", "takeProfitPrice"});
    r["takeProfitPrice"] = tp ? parseDouble(tp).value_or(0) : asDouble(ex, "takeProfitPrice");
    const bj::value* sl = firstOf(e, {"sl", "stopLoss", "stopLossPrice"});
    r["stopLossPrice"] = sl ? parseDouble(sl).value_or(0) : asDouble(ex, "stopLossPrice");
    r["openTime"] = openTime;
    r["time"] = updateTime >= 1 ? updateTime : parseTimeToInt(field(ex, "openTime"));
    return r;
}

} // namespace binance

void BinanceService::handleOrderUserEvent(const QString& accountKey, const bj::object& ev, bool isFutures)
{
    auto* orders = tryFind<OrderService>();
    // Events are dropped without an order service or an account key, since the rows below are
    // stored per account.
    if (!orders || accountKey.trimmed().isEmpty())
        return;
    const QString type = text(ev, "e");
    const QString label = orders->wsResolveAccountLabel(accountKey);
    const QString platform = QStringLiteral("Binance");
    // Wraps a single row for the batch decorator; front() relies on one row coming back for the
    // one passed in.
    auto decorate = [&](const bj::object& row) {
        return orders->wsDecorateOrders({row}, accountKey, label, platform).front();
    };
    if (!isFutures) {
        if (type != QLatin1String("executionReport"))
            return;
        // A spot report is flat, so it serves as both envelope and order. A verdict other than
        // `apply` drops the event before a list is touched.
        if (orders->wsOrderEvents().check(orderEventOf(accountKey, ev, ev, false, false), platform)
            != WsOrderEventGuard::Verdict::apply)
            return;
        const QString otype = text(ev, "o").toUpper();
        const QString status = text(ev, "X").toUpper();
        const double price = asDouble(ev, "p");
        const double qty = asDouble(ev, "q");
        // In spot reports P is the stop price and p the limit price; the futures mapper reads its
        // stop from sp.
        const double stop = asDouble(ev, "P");
        bj::object r;
        r["symbol"] = asReceived(ev, {"s"});
        r["side"] = jt(text(ev, "S").toUpper());
        r["type"] = jt(otype);
        r["typeLabel"] = jt(resolveSpotOrderTypeLabel(otype));
        r["price"] = price;
        r["qty"] = qty;
        r["executedQty"] = asDouble(ev, "z");
        r["filledQty"] = asDouble(ev, "z");
        // Without a quote quantity it is worked out as qty * price: 2 at 50 gives 100. A market
        // order without a price ends up with 0.
        r["quoteQty"] = asDouble(ev, "Q") > 0 ? asDouble(ev, "Q") : ((qty > 0 && price > 0) ? qty * price : 0.0);
        r["quoteExecutedQty"] = asDouble(ev, "Z");
        r["stopPrice"] = stop;
        r["triggerPrice"] = stop;
        const bool tp = otype.contains(QLatin1String("TAKE_PROFIT"));
        // Take profit is tested first, so at most one of the two prices is set. Unlike putTpSl
        // there is no reduce-only condition: the order type alone decides.
        const bool sl = !tp && (otype.startsWith(QLatin1String("STOP")) || otype.contains(QLatin1String("STOP_LOSS")));
        r["takeProfitPrice"] = tp ? (stop > 0 ? stop : price) : 0.0;
        r["stopLossPrice"] = sl ? (stop > 0 ? stop : price) : 0.0;
        r["status"] = jt(status);
        r["statusLabel"] = jt(resolveOrderStatusLabel(status));
        r["time"] = timeOf(ev, {"T", "E", "O"});
        r["orderId"] = asReceived(ev, {"i"});
        r["clientOrderId"] = asReceived(ev, {"c"});
        r["isPlan"] = otype.contains(QLatin1String("STOP")) || otype.contains(QLatin1String("TAKE_PROFIT"));
        r["planType"] = jt(otype);
        const OrderRow row = decorate(r);
        // An order still working just refreshes its open row. An ended one leaves the open orders
        // and enters the history, so it is not shown in both.
        if (activeSpot(status)) {
            orders->wsUpsertOrderByAccount(orders->mutableSpotOpenOrders(), accountKey, row);
        } else {
            orders->wsRemoveOrderByAccount(orders->mutableSpotOpenOrders(), accountKey, row);
            orders->wsUpsertOrderByAccount(orders->mutableSpotOrderHistory(), accountKey, row);
        }
        // x is the kind of execution and X the order status. A partial fill therefore updates the
        // open order above and adds a trade here. l and L are the quantity and price of this fill,
        // while z is the running total.
        if (text(ev, "x").toUpper() == QLatin1String("TRADE") && asDouble(ev, "l") > 0) {
            bj::object t;
            t["symbol"] = asReceived(ev, {"s"});
            t["side"] = jt(text(ev, "S").toUpper());
            t["type"] = jt(otype);
            t["typeLabel"] = jt(resolveSpotOrderTypeLabel(otype));
            t["price"] = asDouble(ev, "L") > 0 ? asDouble(ev, "L") : price;
            t["qty"] = asDouble(ev, "l");
            // Falls back to this fill's own numbers: 0.2 at 100 gives 20.
            t["quoteQty"] = asDouble(ev, "Y") > 0 ? asDouble(ev, "Y") : asDouble(ev, "l") * asDouble(ev, "L");
            t["fee"] = asDouble(ev, "n");
            t["feeAsset"] = asReceived(ev, {"N"});
            t["time"] = timeOf(ev, {"T", "E"});
            t["orderId"] = asReceived(ev, {"i"});
            t["tradeId"] = asReceived(ev, {"t"});
            orders->wsUpsertOrderByAccount(orders->mutableSpotTradeHistory(), accountKey, decorate(t));
        }
        return;
    }
    if (type == QLatin1String("ACCOUNT_UPDATE")) {
        const bj::value* a = field(ev, "a");
        if (!a || !a->is_object())
            return;
        const bj::value* list = field(a->get_object(), "P");
        if (!list || !list->is_array())
            return;
        const qint64 updateTime = timeOf(ev, {"T", "E", "updateTime", "uTime"});
        // The event lists changed positions only, so the account's held rows are the starting
        // point and changes are applied on top. `order` remembers the row sequence, which the map
        // would otherwise sort by key.
        std::map<QString, OrderRow> working;
        QStringList order;
        for (const OrderRow& row : orders->futuresPositions()) {
            if (text(row, "accountKey") != accountKey)
                continue;
            const QString key = positionKey(text(row, "positionSide"), text(row, "side"), text(row, "symbol"));
            if (!working.count(key))
                order << key;
            working[key] = row;
        }
        for (const auto& entryValue : list->get_array()) {
            if (!entryValue.is_object())
                continue;
            const bj::object& e = entryValue.get_object();
            const double amount = asDouble(e, "pa");
            const QString symbol = text(e, "s");
            const QString ps = text(e, "ps");
            QString key = positionKey(ps, amount > 0 ? QStringLiteral("BUY") : QStringLiteral("SELL"), symbol);
            if (amount == 0) {
                // A one-way zero report carries no side: it ends whichever row the symbol holds.
                const QString token = ps.trimmed().toUpper();
                if (token.isEmpty() || token == QLatin1String("BOTH") || token == QLatin1String("NET")) {
                    // If neither side is held, `key` keeps the SELL form built above and
                    // `existing` ends up null.
                    for (const QString& side : {QStringLiteral("BUY"), QStringLiteral("SELL")}) {
                        const QString k = positionKey(ps, side, symbol);
                        if (working.count(k)) {
                            key = k;
                            break;
                        }
                    }
                }
            }
            auto held = working.find(key);
            const OrderRow* existing = held == working.end() ? nullptr : &held->second;
            if (amount != 0) {
                // `existing` points into the map, and the assignment below overwrites that same
                // row, so the old state has to be copied first.
                std::optional<OrderRow> previous;
                if (existing)
                    previous = *existing;
                OrderRow row = mapFuturesPositionFromWs(e, existing, updateTime);
                if (!working.count(key))
                    order << key;
                working[key] = row;
                // Called while the stored positions still hold the old rows; they are replaced at
                // the end of this branch. An empty `previous` means no row was held under this
                // key.
                orders->lists().wsHandleBinanceFuturesTriggeredTpSlPositionDelta(accountKey, row, previous);
                continue;
            }
            // Skipping the erase keeps the held row in `working`, so it is written back with the
            // others instead of vanishing on this zero report.
            if (orders->wsShouldPreserveRecentOptimisticFuturesPositionOnZero(accountKey, existing)) {
                qDebug().noquote() << "[Binance][WS][position][keep-optimistic-on-zero] accountKey=" + accountKey
                                          + " symbol=" + symbol + " positionSide=" + ps;
                continue;
            }
            const QString exPs = existing ? text(*existing, "positionSide") : QString();
            const QString exSide = existing ? text(*existing, "side") : QString();
            // Has to precede the erase, which destroys the row behind `existing`. Without a held
            // row, the side comes from the key: "BTCUSDT|SELL" gives SELL.
            orders->markRecentFuturesPositionClose(accountKey, exPs.isEmpty() ? ps : exPs,
                                                   exSide.isEmpty() ? key.section(u'|', 1) : exSide, symbol);
            working.erase(key);
        }
        OrderRows rows;
        bool needsRefresh = false;
        // Closed keys are still in `order`, so each one is looked up again and skipped if its row
        // was erased.
        for (const QString& key : order) {
            auto it = working.find(key);
            if (it == working.end())
                continue;
            OrderRow row = it->second;
            const QString symbol = text(row, "symbol");
            if (!symbol.isEmpty()) {
                orders->ensurePositionKlineSubscribed(platform, symbol);
                // A positive last candle close is applied to the row, so held positions missing
                // from the event are repriced too.
                if (const auto close = orders->lastKlineClose(symbol); close && *close > 0)
                    orders->applyPriceToPosition(row, *close);
                orders->applyEquityMarginRatio(row, accountKey);
            }
            for (auto k : {"closePrice", "leverage", "margin"}) {
                const auto d = parseDouble(field(row, k));
                // NaN needs its own test because NaN <= 0 is false. One missing or non-positive
                // value in one row is enough to request a snapshot.
                if (!d || std::isnan(*d) || *d <= 0)
                    needsRefresh = true;
            }
            rows.push_back(std::move(row));
        }
        // Swaps the account's whole set of positions, which is why unchanged rows had to be
        // carried along. If no row is left, the account ends up with none.
        orders->wsReplaceByAccount(orders->mutableFuturesPositions(), accountKey,
                                   orders->wsDecorateOrders(rows, accountKey, label, platform));
        if (needsRefresh)
            orders->refresh().wsScheduleFuturesSnapshotRefresh(accountKey);
        return;
    }
    const bool algo = type == QLatin1String("ALGO_UPDATE");
    if (!algo && type != QLatin1String("ORDER_TRADE_UPDATE"))
        return;
    const bj::value* o = field(ev, "o");
    if (!o || !o->is_object())
        return;
    // Logged ahead of the guard, so events it turns down appear in the log as well.
    qDebug().noquote() << "[WS][" + type + "] " + toQString(ev);
    if (orders->wsOrderEvents().check(orderEventOf(accountKey, ev, o->get_object(), true, algo), platform)
        != WsOrderEventGuard::Verdict::apply)
        return;
    // A copy, because `ev` is const and the algo branch adds keys to the body.
    bj::object body = o->get_object();
    OrderRow row;
    if (algo) {
        orders->lists().wsHandleBinanceFuturesTriggeredTpSlAlgoUpdate(accountKey, body);
        // The envelope's times are copied in after the handler above has seen the body as
        // received. They replace E and T in the body, from which mapFuturesAlgoFromWs takes the
        // row time.
        for (auto k : {"E", "T"})
            if (const bj::value* v = field(ev, k))
                body[k] = *v;
        row = decorate(mapFuturesAlgoFromWs(body));
    } else {
        orders->lists().wsHandleBinanceFuturesPendingTpSlMainOrderUpdate(accountKey, body);
        row = decorate(mapFuturesOrderFromWs(body));
    }
    // Runs before the order lists change; its answer is needed below to tell an order applied to a
    // position from one that merely ended.
    const bool applied = orders->wsApplyFuturesCloseOrderToPositions(accountKey, row, platform);
    // One status list serves ordinary and algo orders, so algo states such as TRIGGERING,
    // TRIGGERED and FINISHED leave the open orders here.
    const bool active = activeFutures(text(row, "status"));
    if (active) {
        orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), accountKey, row);
    } else {
        orders->wsRemoveOrderByAccount(orders->mutableFuturesOpenOrders(), accountKey, row);
        orders->wsUpsertOrderByAccount(orders->mutableFuturesOrderHistory(), accountKey, row);
        // An ended futures order also requests a fresh snapshot, which the spot branch does not
        // do.
        orders->refresh().wsScheduleFuturesSnapshotRefresh(accountKey);
    }
    // A cancelled STOP_MARKET that was not applied to a position makes this true, so the sync
    // below receives false. An active order, or one already applied, passes true.
    const bool protectiveEnded = !active && !applied && tpSlLike(row);
    orders->wsSyncPositionsTpSl(accountKey, !protectiveEnded);
}

} // namespace morvi
