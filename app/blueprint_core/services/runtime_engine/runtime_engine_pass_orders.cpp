// Order intents, order and risk nodes, order plots at fills.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <QDate>
#include <QDateTime>

#include "blueprint_core/models/order_view_keys.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_state_writes.h"

namespace morvi::blueprint_runtime {

namespace {

// Returns a reference into the node's own params, so the node has to outlive the use of the
// result. Callers treat null as "not set" and choose the default themselves, which is why one key
// can have different defaults, such as 1.0 and 100.0 for qty.
const Json& P(const BlueprintNodeInstance& node, std::string_view key)
{
    return field(node.params(), key);
}

// Null alone takes the fallback. Text that is present but empty stays empty, so a label param that
// was cleared does not bring the default label back.
QString textOr(const Json& v, const char* fallback)
{
    return v.is_null() ? QString::fromLatin1(fallback) : textOf(v);
}

// Hands out a copy: edits reach the source once the caller writes the map back, as the entry and
// exit blocks do with an intent's extra. Anything but an object gives nullopt, which callers turn
// into an empty map.
std::optional<JsonObject> toIntent(const Json& v)
{
    if (v.is_object())
        return v.get_object();
    return std::nullopt;
}

// textOf(v) == word, for an ASCII word, without making the text.
bool textIs(const Json& v, std::string_view word)
{
    if (v.is_string())
        return std::string_view(v.get_string()) == word;
    return textOf(v) == QLatin1String(word.data(), qsizetype(word.size()));
}

bool inList(const QString& id, std::initializer_list<const char*> ids)
{
    for (const char* i : ids)
        if (id == QLatin1String(i))
            return true;
    return false;
}

// The suffix brings its own dot: BTCUSDT with ".qty" gives position.BTCUSDT.qty.
QString posKey(const QString& symbol, const char* suffix)
{
    return QStringLiteral("position.") + symbol + QLatin1String(suffix);
}


// Turns whatever a side port carries into BUY, SELL or nothing: a flag is BUY when true, a number
// goes by its sign, a text is trimmed and compared in lower case. Zero, NaN and unknown words give
// an empty string, on which resolveOrderSide() goes on to the trend.
QString normalizeInputSide(const Json& v)
{
    if (v.is_bool())
        return v.get_bool() ? QStringLiteral("BUY") : QStringLiteral("SELL");
    if (v.is_int64() || v.is_uint64() || v.is_double()) {
        const double d = toDouble(v);
        return d > 0 ? QStringLiteral("BUY") : d < 0 ? QStringLiteral("SELL") : QString();
    }
    const QString t = textOf(v).trimmed().toLower();
    if (t == u"buy" || t == u"long" || t == QStringLiteral("多"))
        return QStringLiteral("BUY");
    if (t == u"sell" || t == u"short" || t == QStringLiteral("空"))
        return QStringLiteral("SELL");
    return {};
}

// The extra keys that a replay's order views keep (the compacted intent's), and those matching and the risk rules
// read.
bool readOnTheWayToOrderViews(std::string_view k)
{
    // A param or added key found in neither list is dropped from a lean intent. When matching, a
    // risk rule or an order view starts to read another such key, it has to be listed here, or a
    // lean build would lack it while a full one still has it.
    static constexpr std::string_view kRead[] = {"qtyMode",       "marketDataReady", "orderDirectionMode",
                                                 "originalSide",  "stopLossPct",     "takeProfitPct",
                                                 "backtestFillPriceOverride", "protectiveExit", "plotRefs"};
    const auto in = [k](const auto& keys) { return std::find(std::begin(keys), std::end(keys), k) != std::end(keys); };
    return in(kOrderViewExtraKeys) || in(kRead);
}

// The "extra" map of an intent, made an empty map when it is none (as a copy, edit and write-back would).
JsonObject& extraOf(JsonObject& intent)
{
    // Looked up first: an insert would make room in an intent that holds the key.
    if (Json* e = intent.if_contains("extra"); e && e->is_object())
        return e->get_object();
    // The lookup adds a null entry when the key is missing; that null, or another value that is no
    // map, is then replaced by an empty map. The returned reference holds until the intent map
    // itself grows.
    Json& e = intent["extra"];
    if (!e.is_object())
        e = JsonObject{};
    return e.get_object();
}

JsonArray extractOrderPlotRefs(const Json& v)
{
    // Copies the entries whose kind is order_plot and treats a single object as a list of one.
    // Other values, null included, yield an empty array, so an unconnected plot port adds nothing.
    JsonArray out;
    auto take = [&](const Json& e) {
        if (e.is_object() && textIs(field(e.get_object(), "kind"), "order_plot"))
            out.push_back(e);
    };
    if (v.is_array())
        for (const Json& e : v.get_array())
            take(e);
    else
        take(v);
    return out;
}

// Merges the references into extra.plotRefs, those already there first, without repeats. A second
// call with the same plot input leaves the list as it was. The result is the intent passed in, not
// a copy.
JsonObject& attachOrderPlotRefs(const Json& plot, JsonObject& intent)
{
    JsonArray incoming = extractOrderPlotRefs(plot);
    if (incoming.empty())
        return intent;
    // Every incoming entry is an order plot reference, so the merged list is never empty: the intent's extra map
    // (an empty one when it holds none) takes it in place.
    JsonObject& extra = extraOf(intent);
    const Json& existing = field(extra, "plotRefs");
    // A lone reference cannot repeat itself, so the duplicate check is skipped. Two or more go
    // through the merge even when nothing is there yet, since the incoming list may itself hold a
    // repeat.
    if (existing.is_null() && incoming.size() == 1) {  // nothing to merge with
        extra["plotRefs"] = std::move(incoming);
        return intent;
    }
    JsonArray merged;
    QSet<QString> seen;
    auto add = [&](const Json& ref) {
        if (!ref.is_object() || !textIs(field(ref.get_object(), "kind"), "order_plot"))
            return;
        const auto& o = ref.get_object();
        // Two references are the same when kind, nodeId and templateType agree, as in
        // order_plot|n7|exit; an absent part counts as the text null. Other fields are not
        // compared, so the first one added wins.
        auto part = [&](const char* k) { return o.contains(k) ? textOf(o.at(k)) : QStringLiteral("null"); };
        const QString key = part("kind") + u'|' + part("nodeId") + u'|' + part("templateType");
        if (seen.contains(key))
            return;
        seen.insert(key);
        merged.push_back(ref);
    };
    if (existing.is_array())
        for (const Json& e : existing.get_array())
            add(e);
    else if (!existing.is_null())
        add(existing);
    for (const Json& e : incoming)
        add(e);
    // Written after the loops because existing refers to this very entry: assigning earlier would
    // destroy the list while it is being read.
    extra["plotRefs"] = std::move(merged);
    return intent;
}

JsonObject& attachOrderPlotRefsToIntent(const JsonObject& inputs, JsonObject& intent)
{
    return attachOrderPlotRefs(field(inputs, "plot"), intent);
}

// The trigger an entry's intent records: the side it asked for, and the one it got when the mount turned it.
void applyTriggerKeys(JsonObject& intent, const QString& requested)
{
    const Json& s = field(intent, "side");
    // The side becomes a text of its own before extraOf() runs, since that call may add an entry
    // to the intent and so move the value s refers to. An intent without a side counts as having
    // got the requested one.
    const QString actual = (s.is_null() ? requested : textOf(s)).trimmed().toUpper();
    JsonObject& extra = extraOf(intent);
    // requested has to be BUY or SELL in capitals, as it is compared as it stands. When BUY was
    // asked for and the mount made it SELL, originalTrigger is long and trigger is short; without
    // a turn, originalTrigger is not written.
    if (actual != requested)
        extra["originalTrigger"] = requested == u"BUY" ? "long" : "short";
    extra["trigger"] = actual == u"SELL" ? "short" : "long";
}

// The attached risk rules that write into the intent they check.
bool writesIntent(const QString& riskSchemaId)
{
    // Has to name the rules of applyRiskRule() that edit the intent, and those rules must not
    // reject. evaluateStrategyOrder() relies on both to do without a copy: a writing rule missing
    // here would let its edits show in the intent kept after a rejection.
    return riskSchemaId == u"risk.stop_take_rule" || riskSchemaId == u"strategy.atr_stop_block";
}

// A node's outputs of its intent (or risk descriptor) and message, the map moved in: a braced list copies it.
JsonObject intentAndMessage(JsonObject&& intent, Json message)
{
    JsonObject out;
    out.reserve(2);
    out.emplace("intent", std::move(intent));
    out.emplace("_message", std::move(message));
    return out;
}

RiskOutcome riskPass()
{
    return {true, "blueprint_runtime_risk_passed"};
}

RiskOutcome riskReject(const char* key)
{
    return {false, key};
}

} // namespace

PassOrders::PassOrders(RuntimePass& pass)
    : pass(pass), deps(pass.deps), state(pass.state), nowMs(pass.nowMs), isBacktest(pass.isBacktest),
      snapshot(pass.snapshot), context(pass.context)
{
}

// ---- intents ----

double PassOrders::resolveOrderAvailableCapital(bool percentMode)
{
    // The result is what percent sizing takes its share of. percentMode matters for futures alone,
    // where it multiplies the leverage in; spot ignores it. In fixed mode buildOrderIntent()
    // merely records the figure as availableCapital.
    if (isBacktest) {
        if (isSpotRuntimeMarket(state)) {
            // Runs before the reads below, which take the spot cash from the state. The lower-case
            // key comes before the upper-case one; with neither, the initial capital or else 10000
            // stands in. A negative balance counts as 0.
            ensureBacktestSpotCashState(state);
            const Json& a = state.value(QStringLiteral("balance.usdt"));
            const Json& v = a.is_null() ? state.value(QStringLiteral("balance.USDT")) : a;
            const double cash = toDouble(v, toDouble(state.value(QStringLiteral("backtest.initialCapital")), 10000.0));
            return cash > 0 ? cash : 0;
        }
        thread_local HeldRead realized(QStringLiteral("stats.realizedPnl")), unrealized(QStringLiteral("stats.unrealizedPnl"));
        // Initial capital plus both profit figures: 10000 with -300 realized and 50 unrealized
        // gives 9750. With percentMode and a leverage of 5 the method then returns 48750.
        const double margin = resolveBacktestInitialCapital(state) + toDouble(realized(state)) + toDouble(unrealized(state));
        const bool liquidated = margin <= kEps;
        // A sizing call writes here: building a futures intent in a backtest refreshes these two
        // entries even when a risk rule turns the intent down afterwards.
        setScalar(state, QStringLiteral("stats.marginBalance"), margin);
        setScalar(state, QStringLiteral("stats.liquidated"), liquidated);
        // With nothing left, a percent-sized opening order ends up with a quantity of 0.
        if (liquidated)
            return 0;
        const double capital = std::max(margin, 0.0);
        return percentMode ? capital * resolveBacktestFuturesLeverage(state) : capital;
    }
    const JsonObject balance = toIntent(field(snapshot.account, "balance")).value_or(JsonObject{});
    auto first = [&](std::initializer_list<const char*> balanceKeys, std::initializer_list<const char*> stateKeys) -> Json {
        for (const char* k : balanceKeys)
            if (const Json* v = balance.if_contains(k); v && !v->is_null())
                return *v;
        for (const char* k : stateKeys)
            if (const Json& v = state.value(QString::fromLatin1(k)); !v.is_null())
                return v;
        return Json();
    };
    const double total = toDouble(first({"usdt", "USDT"}, {"balance.usdt", "balance.USDT"}), 10000.0);
    if (!isSpotRuntimeMarket(state) && percentMode) {
        // Percent sizing of futures goes by the available balance and falls back to the total when
        // there is none: 400 available of 1000, at a leverage of 10, gives 4000. A negative figure
        // is cut to 0 before the leverage is applied.
        const Json avail = first({"availableUsdt", "availableUSDT", "available"},
                                 {"balance.availableUsdt", "balance.availableUSDT"});
        return std::max(toDouble(avail, total), 0.0) * resolveRuntimeFuturesLeverage(state);
    }
    return total > 0 ? total : 0;
}

QString PassOrders::resolveAutoSideByTrend(const QString& symbol)
{
    const auto closes = stateSeries(state, QStringLiteral("backtest.series.") + symbol);
    if (closes->size() >= 2) {
        const qint64 n = qint64(closes->size());
        // Held within 1 and n - 1 so that both this close and the one before it lie inside the
        // series. A missing index means the last bar: with five closes, closes[4] is compared with
        // closes[3]. Equal closes decide nothing, and the market prices below are tried.
        const qint64 i = std::clamp<qint64>(toInt(state.value(QStringLiteral("backtest.index")), n - 1), 1, n - 1);
        if ((*closes)[std::size_t(i)] > (*closes)[std::size_t(i - 1)])
            return QStringLiteral("BUY");
        if ((*closes)[std::size_t(i)] < (*closes)[std::size_t(i - 1)])
            return QStringLiteral("SELL");
    }
    auto firstOf = [&](const QString& a, const QString& b) {
        const Json& v = state.value(a);
        return toDouble(v.is_null() ? state.value(b) : v, 0);
    };
    const double last = firstOf(QStringLiteral("market.") + symbol + QStringLiteral(".lastPrice"), QStringLiteral("price.") + symbol);
    const double prev = firstOf(QStringLiteral("market.") + symbol + QStringLiteral(".prevPrice"),
                                QStringLiteral("price.") + symbol + QStringLiteral(".prev"));
    // A missing price reads as 0, so a trend needs both. The empty result hands the choice back to
    // resolveOrderSide().
    if (last <= 0 || prev <= 0)
        return {};
    return last > prev ? QStringLiteral("BUY") : last < prev ? QStringLiteral("SELL") : QString();
}

QString PassOrders::resolveOrderSide(const QString& configuredSide, const JsonObject& inputs, const QString& orderKind,
                                      const QString& symbol, double qty)
{
    // A close goes against the position whatever the node or its inputs ask for: a short, with
    // negative qty, is bought back and a long is sold. A flat position gives SELL, with a quantity
    // of 0 in buildOrderIntent().
    if (orderKind == u"close_position")
        return qty < 0 ? QStringLiteral("BUY") : QStringLiteral("SELL");
    if (configuredSide == u"BUY" || configuredSide == u"SELL")
        return configuredSide;
    // The first of these keys that is present ends the search, usable or not: an empty sideInput
    // next to a side of buy leads to the trend, not to BUY.
    for (const char* k : {"sideInput", "side", "direction"})
        if (const Json* v = inputs.if_contains(k)) {
            const QString s = normalizeInputSide(*v);
            if (!s.isEmpty())
                return s;
            break;
        }
    const QString trend = resolveAutoSideByTrend(symbol);
    if (!trend.isEmpty())
        return trend;
    // The last resort, so that the result is never empty: BUY unless the position's view quantity
    // is negative.
    return toStrategyPositionViewQty(state, qty) < 0 ? QStringLiteral("SELL") : QStringLiteral("BUY");
}

// Gathers what the params and the schema settle in advance, so one setup can serve many builds;
// prices, position and capital are left to buildOrderIntent(). Fields for placing and for closing
// are both filled whatever the schema, and the build picks by kind.
OrderNodeSetup orderNodeSetup(const BlueprintNodeInstance& node, const BlueprintNodeSchema& schema)
{
    OrderNodeSetup s;
    Json sideParam = P(node, "side");
    // The schema's default stands in for a missing side, and auto when the schema has none.
    // Anything but BUY or SELL makes resolveOrderSide() look at the inputs, the trend and the
    // position.
    if (sideParam.is_null())
        if (const BlueprintParamSchema* p = schema.paramByKey(QStringLiteral("side")))
            sideParam = p->defaultValue;
    s.configuredSide = (sideParam.is_null() ? QStringLiteral("auto") : textOf(sideParam)).toUpper();
    s.configuredSideText = jstr(s.configuredSide);
    s.kind = schema.id;
    // order.place_market becomes place_market, the form buildOrderIntent() compares with. An id
    // without the prefix stays whole.
    if (s.kind.startsWith(u"order."))
        s.kind = s.kind.mid(6);
    s.kindText = jstr(s.kind);
    s.nodeIdText = jstr(node.id());
    s.intentPrefix = QStringLiteral("intent_") + node.id() + u'_';
    s.intentPrefixUtf8 = s.intentPrefix.toStdString();
    // The sign is dropped, as the direction comes from the side alone. Closes read the same param
    // again below, with a default of 100 instead of 1.
    s.baseValue = std::abs(toDouble(P(node, "qty"), 1.0));
    s.qtyMode = textOr(P(node, "qtyMode"), "fixed").toLower();
    s.qtyModeText = jstr(s.qtyMode);
    s.percent = s.qtyMode == u"percent" || s.qtyMode == u"percentage";
    s.limitOffset = toDouble(P(node, "priceOffsetPct"), 0.1);
    // Closes look at the general keys first (qty, qtyMode, priceOffsetPct) and then at the closing
    // ones (closeQty, closeMode, limitOffsetPct). The synthetic nodes built for strategy nodes use
    // the general keys.
    const Json& q = P(node, "qty").is_null() ? P(node, "closeQty") : P(node, "qty");
    s.closeValue = std::abs(toDouble(q, 100.0));
    const Json& modeJ = P(node, "qtyMode").is_null() ? P(node, "closeMode") : P(node, "qtyMode");
    // Kept in two forms: as written for the intent, and in lower case for the comparisons. The
    // default, all, closes the whole position.
    const QString closeModeRaw = modeJ.is_null() ? QStringLiteral("all") : textOf(modeJ);
    s.closeModeText = jstr(closeModeRaw);
    s.closeMode = closeModeRaw.toLower();
    s.limitClose = normalizeCloseOrderType(P(node, "orderType")) == u"limit";
    const Json& o = P(node, "priceOffsetPct").is_null() ? P(node, "limitOffsetPct") : P(node, "priceOffsetPct");
    s.closeOffset = toDouble(o, 0.1);
    for (const auto& kv : node.params()) {
        // Taken before the append, so the size is the index this param is about to get. Lean
        // builds walk these indexes instead of testing the keys again.
        if (readOnTheWayToOrderViews(kv.key()))
            s.readParams.push_back(s.params.size());
        s.params.emplace_back(std::string(kv.key()), kv.value());
    }
    return s;
}

JsonObject PassOrders::buildOrderIntent(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                         const BlueprintNodeSchema& schema)
{
    // Works the setup out anew on each call; a caller that holds a ready setup uses the overload
    // below for the same intent.
    return buildOrderIntent(inputs, orderNodeSetup(node, schema));
}

// The steps feed one another, so their order counts: the position and the price need the symbol,
// the limit offset needs the final side, and the quantity needs the offset price. In a futures
// backtest the capital step also writes to the state.
JsonObject PassOrders::buildOrderIntent(const JsonObject& inputs, const OrderNodeSetup& o)
{
    // Symbol: a mounted blueprint only trades its mount's symbol.
    thread_local HeldRead symbolKey(QStringLiteral("context.symbol")), mountIdKey(QStringLiteral("context.mountId"));
    const QString ctxSymbol = rememberedSymbolOf(symbolKey(state));
    // Without a mount, or with an empty context symbol, the node's symbol input comes first, then
    // the context's symbol, and BTCUSDT last.
    QString symbol;
    if (!textOf(mountIdKey(state)).trimmed().isEmpty() && !ctxSymbol.isEmpty())
        symbol = ctxSymbol;
    else if (const QString in = rememberedSymbolOf(field(inputs, "symbol")); !in.isEmpty())
        symbol = in;
    else
        symbol = ctxSymbol.isEmpty() ? QStringLiteral("BTCUSDT") : ctxSymbol;

    const QString& kind = o.kind;
    const double snapPrice = snapshot.lastPrices.value(symbol, 0.0);
    const Json& priceIn = field(inputs, "price");
    // A number (or a flag) given is the price whatever the fallback, which is then not looked up.
    const bool priceGiven = priceIn.is_number() || priceIn.is_bool();
    // For an input that is missing or a text, a snapshot price above 0 is preferred to the
    // backtest or mock price. The input still wins below when its text can be read as a number.
    const double fallbackPrice = priceGiven      ? 0.0
                                 : snapPrice > 0 ? snapPrice
                                                 : resolveBacktestOrMockPrice(nowMs, pass.mode, state, symbol);
    const double price = toDouble(priceIn, fallbackPrice);
    // NaN as the fallback tells a readable price from a text that is no number. Outside a
    // backtest, data counts as real when the symbol is not a mocked one and the price came from
    // the input or the snapshot.
    const bool priceFromInput = !std::isnan(toDouble(priceIn, std::nan(""))) && !priceIn.is_null();
    const bool realData = isBacktest || (!pass.mockDataSymbols.contains(symbol) && (priceFromInput || snapPrice > 0));

    const bool lean = readExtraKeysOnly;
    JsonObject extra;
    // The sizing keys, the params, and what strategy nodes, risk rules and matching add.
    extra.reserve(lean ? 24 : 32);
    // The position, which nothing below changes.
    const SymbolKeys& keys = symbolKeys(symbol);
    // Signed: above 0 is long, below 0 is short. The side of a close, the quantity to close and
    // the reducing test all rest on that sign.
    const double posQty = toDouble(state.value(keys.qty));
    QString side = resolveOrderSide(o.configuredSide, inputs, kind, symbol, posQty);
    // Each key up to the params' is new to the map: put in place, not written over.
    if (!lean)
        extra.emplace("configuredSide", o.configuredSideText);
    JsonObject marks;
    // The mount's direction applies to the two placing kinds; a close keeps the side that reduces
    // the position. This has to be settled before the limit price and the reducing test use the
    // side. Whatever lands in marks goes into extra below.
    if (kind == u"place_market" || kind == u"place_limit")
        side = resolveMountOrderDirectionSide(marks, kind, state, side);
    Json sideText = jstr(side);  // the intent's side too
    if (!lean)
        extra.emplace("resolvedSide", sideText);
    for (const auto& kv : marks)
        extra[kv.key()] = kv.value();

    const double baseValue = o.baseValue;
    const bool percent = o.percent;
    const double capital = resolveOrderAvailableCapital(percent);
    // True for an order against the position, such as SELL with 2 held. In percent mode it takes
    // its share from the position rather than from the capital.
    const bool reducing = (posQty > 0 && side == u"SELL") || (posQty < 0 && side == u"BUY");
    // In percent mode a share of the capital, the param held within 0 and 100: 25 of 9750 gives
    // 2437.5. Otherwise the param itself is the order's value, which is divided by the price
    // further down, not a quantity.
    auto openValue = [&] { return percent ? capital * std::clamp(baseValue, 0.0, 100.0) / 100 : baseValue; };

    double qty = 0;
    double mapPrice = price;
    if (kind == u"close_position") {
        const double p = std::abs(posQty);
        const double c = o.closeValue;
        const QString& closeMode = o.closeMode;
        // A quantity is capped by what is held: 2 asked for with 0.5 held closes 0.5. A percentage
        // is a share of the position, with 150 counting as 100. Other modes, all among them, close
        // everything.
        qty = closeMode == u"quantity"                              ? std::min(p, c)
              : closeMode == u"percent" || closeMode == u"percentage" ? p * std::clamp(c, 0.0, 100.0) / 100
                                                                    : p;
        if (o.limitClose) {
            const double off = o.closeOffset;
            // The offset moves the price in the order's favour: from 100 with an offset of 0.1, a
            // BUY goes to 99.9 and a SELL to 100.1.
            mapPrice = side == u"BUY" ? price * (1 - off / 100) : price * (1 + off / 100);
        }
        const double openPrice = toDouble(state.value(keys.avg));
        // Put in before the params, so a param with the same name replaces the value further down.
        extra.emplace("qtyMode", o.closeModeText);
        if (!lean)
            extra.emplace("baseValue", c);
        extra.emplace("openPrice", openPrice);
        extra.emplace("openAmount", qty * openPrice);
        extra.emplace("closePrice", mapPrice);
        extra.emplace("closeAmount", qty * mapPrice);
        extra.emplace("openTimeMs", toInt(state.value(keys.open)));
        extra.emplace("closeTimeMs", nowMs);
    } else {
        if (kind == u"place_limit") {
            const double off = o.limitOffset;
            // The same offset rule as for a limit close. The quantity changes with it, because the
            // value is divided by the offset price: a value of 99.9 at a price of 99.9 gives 1.
            mapPrice = side == u"BUY" ? price * (1 - off / 100) : price * (1 + off / 100);
        }
        double value = openValue();
        // With a long of 2, a SELL of 50 percent gives a quantity of 1, and the value is worked
        // back from it so that openAmount agrees. The kEps test keeps a remainder near zero from
        // counting as a position.
        if (percent && reducing && std::abs(posQty) > kEps) {
            qty = std::abs(posQty) * std::clamp(baseValue, 0.0, 100.0) / 100;
            value = qty * mapPrice;
        } else {
            // A value of 100 at a price of 50 gives a quantity of 2. A price of 0 or less gives 0
            // instead of a division by zero.
            qty = mapPrice > 0 ? std::abs(value / mapPrice) : 0;
        }
        extra.emplace("qtyMode", o.qtyModeText);
        if (!lean)
            extra.emplace("baseValue", baseValue);
        extra.emplace("openPrice", mapPrice);
        extra.emplace("openAmount", value);
        extra.emplace("closePrice", 0.0);
        extra.emplace("closeAmount", 0.0);
        extra.emplace("openTimeMs", qint64(0));
        extra.emplace("closeTimeMs", qint64(0));
    }
    if (!lean)
        extra.emplace("availableCapital", capital);
    // Both branches assign, so the params win over the keys put in above. A lean build takes just
    // those listed in readParams.
    if (lean) {
        for (const std::size_t k : o.readParams)
            extra[o.params[k].first] = o.params[k].second;
    } else {
        for (const auto& [key, value] : o.params)
            extra[key] = value;
    }
    // Matching writes the leverage it settles at over the intent's.
    if (!lean && !isSpotRuntimeMarket(state)) {
        // Has to follow the params: a leverage param of the node would otherwise replace the
        // runtime's figure.
        const double lev = resolveRuntimeFuturesLeverage(state);
        extra["runtimeLeverage"] = lev;
        extra["mountLeverage"] = lev;
        extra["leverage"] = lev;
        extra["lever"] = std::int64_t(std::llround(lev));
    }
    // Written just for the false case; with real data this step adds no key.
    if (!realData)
        extra["marketDataReady"] = false;

    JsonObject intent;
    intent.reserve(8);
    // A 64-bit integer takes at most 19 digits and a sign, so 24 bytes are enough. to_chars() adds
    // no terminator, which is why the end pointer bounds the append.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, std::int64_t(nowMs));
    std::string id;
    id.reserve(o.intentPrefixUtf8.size() + std::size_t(written.ptr - digits));
    // Node n7 at a pass time of 60000 gives intent_n7_60000. A node that builds twice at the same
    // time gets the same id twice, and collectOrderIntents() keeps one intent per id.
    id.append(o.intentPrefixUtf8).append(digits, written.ptr);
    intent.emplace("intentId", boost::json::string_view(id));
    intent.emplace("sourceNodeId", o.nodeIdText);
    intent.emplace("orderType", o.kindText);
    intent.emplace("symbol", jstr(symbol));
    intent.emplace("side", std::move(sideText));
    intent.emplace("qty", qty);
    intent.emplace("price", mapPrice);
    intent.emplace("extra", std::move(extra));
    attachOrderPlotRefsToIntent(inputs, intent);
    return intent;
}

// Lets a block node act as a plain order node: its values go into a synthetic node, which runs
// through the usual build. That node carries the block's own id, so intentId and sourceNodeId lead
// back to the block. A schema id the catalog does not know gives an empty map.
JsonObject PassOrders::buildStrategyOrderIntent(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                 const QString& orderType, const Json& priceOffsetPct, const Json& qty,
                                                 const QString& qtyMode, const QString& schemaId, const QString& side)
{
    const SchemaPtr schema = deps.catalog->schemaById(schemaId);
    if (!schema)
        return {};
    JsonObject params{{"qtyMode", jstr(qtyMode)}, {"qty", qty}, {"priceOffsetPct", priceOffsetPct}};
    // A close takes an order type and no side, as the side follows from the position. A placing
    // node takes the side, and its type lies in the schema id.
    if (schemaId == u"order.close_position")
        params["orderType"] = jstr(normalizeCloseOrderType(jstr(orderType)));
    else
        params["side"] = jstr(side.toLower());
    const BlueprintNodeInstance synthetic(node.id(), schemaId, node.position(), node.note(), params);
    JsonObject in;
    // An unusable symbol or price is left out, so the build falls back to the context's symbol and
    // the market price. The plot input is not handed on, which is why the blocks attach their
    // references afterwards.
    for (const char* k : {"symbol", "price"})
        if (const Json* v = inputs.if_contains(k); v && hasUsableInputValue(*v))
            in[k] = *v;
    if (!side.isEmpty())
        in["sideInput"] = jstr(side);
    return buildOrderIntent(in, synthetic, *schema);
}

// ---- risk ----

RiskOutcome PassOrders::applyRiskRule(const JsonObject& riskInputs, JsonObject& intent, const JsonObject& params,
                                       const QString& riskNodeId, const QString& schemaId)
{
    // The rules differ in what they touch: the rate and daily loss rules write counters to the
    // state even when they reject, the stop/take and ATR rules edit the intent, and the others
    // just read. An unknown schema id passes.
    auto prm = [&](const char* k) -> const Json& { return field(params, k); };
    if (schemaId == u"risk.max_order_rate") {
        const qint64 max = std::clamp<qint64>(toInt(prm("maxPerMinute"), 3), 1, 100);
        const QString prefix = QStringLiteral("risk.rate.") + riskNodeId + u'.';
        // One counter per risk node and clock minute: 125000 ms falls in minute 2. With
        // maxPerMinute at 3 the fourth check in a minute counts 4 and is rejected. Checks are
        // counted, rejected ones included, not fills.
        const QString key = prefix + QString::number(nowMs / 60000);
        const qint64 count = toInt(state.value(key), 0) + 1;
        state.set(key, count);
        return count > max ? riskReject("blueprint_runtime_risk_reject_order_rate_exceeded") : riskPass();
    }
    if (schemaId == u"risk.kill_switch")
        return toBool(prm("enabled"), false) ? riskReject("blueprint_runtime_risk_reject_kill_switch_enabled")
                                             : riskPass();
    if (schemaId == u"risk.order_validation") {
        const double min = toDouble(prm("minQty"), 0.001);
        const double qty = toDouble(field(intent, "qty"), 0);
        if (qty < min) {
            const JsonObject extra = toIntent(field(intent, "extra")).value_or(JsonObject{});
            // Lets a live market close of the whole position through with a quantity of 0, which
            // buildOrderIntent() gives when the state holds no position. All five conditions have
            // to hold; a quantity above 0 but below the minimum is still rejected.
            const bool bypass = qty <= 0
                                && textOf(state.value(QStringLiteral("context.runtimeMode"))).trimmed().toLower() == u"live"
                                && textOf(field(intent, "orderType")).trimmed().toLower() == u"close_position"
                                && textOr(field(extra, "qtyMode"), "all").trimmed().toLower() == u"all"
                                && normalizeCloseOrderType(field(extra, "orderType")) == u"market";
            if (!bypass)
                return riskReject("blueprint_runtime_risk_reject_qty_below_min");
        }
        return riskPass();
    }
    if (schemaId == u"risk.max_position_size") {
        const double max = toDouble(prm("maxPositionQty"), 1.0);
        if (toDouble(field(intent, "qty"), 0) <= max)
            return riskPass();
        return riskReject("blueprint_runtime_risk_reject_position_limit");
    }
    if (schemaId == u"risk.cooldown_after_loss") {
        const qint64 cooldown = std::clamp<qint64>(toInt(prm("cooldownSec"), 300), 1, 86400);
        const qint64 last = toInt(state.value(QStringLiteral("risk.lastLossMs")), 0);
        // A value below 1 means that no loss is on record. With 300 seconds, a loss at 1000000 ms
        // blocks orders up to 1299999 and lets them pass from 1300000 on.
        return last < 1 || nowMs - last >= cooldown * 1000 ? riskPass()
                                                            : riskReject("blueprint_runtime_risk_reject_loss_cooldown");
    }
    if (schemaId == u"risk.daily_consecutive_loss_cooldown") {
        const qint64 max = std::clamp<qint64>(toInt(prm("maxConsecutiveLosses"), 3), 1, 20);
        const qint64 cooldown = std::clamp<qint64>(toInt(prm("cooldownSec"), 21600), 1, 604800);
        const qint64 resetHour = std::clamp<qint64>(toInt(prm("resetHourUtc"), 0), 0, 23);
        const QString p = QStringLiteral("risk.dailyConsecutiveLoss.") + riskNodeId;
        // A day begins at the reset hour: with resetHourUtc at 8, 07:59 UTC still belongs to the
        // day before.
        const qint64 day = (nowMs - resetHour * 3600000) / 86400000;
        const qint64 wins = qint64(std::floor(toDouble(state.value(QStringLiteral("stats.winTrades")))));
        const qint64 losses = qint64(std::floor(toDouble(state.value(QStringLiteral("stats.lossTrades")))));
        // On the first check the defaults are the current day and totals, so wins and losses from
        // before the rule ran do not count towards the streak.
        qint64 storedDay = toInt(state.value(p + QStringLiteral(".dayKey")), day);
        qint64 prevWins = toInt(state.value(p + QStringLiteral(".prevWins")), wins);
        qint64 prevLosses = toInt(state.value(p + QStringLiteral(".prevLosses")), losses);
        qint64 streak = toInt(state.value(p + QStringLiteral(".streak")), 0);
        qint64 until = toInt(state.value(p + QStringLiteral(".cooldownUntilMs")), 0);
        // A new day, or a cooldown that has run out, starts over. The baselines move up to the
        // current totals, so the losses that led to the cooldown are not counted a second time.
        if (storedDay != day || (until > 0 && nowMs >= until)) {
            prevWins = wins;
            prevLosses = losses;
            streak = 0;
            until = 0;
        }
        // What was added since this node's previous check. A total that has gone down counts as no
        // change instead of a negative one.
        const qint64 newWins = std::clamp<qint64>(wins - prevWins, 0, 1048576);
        const qint64 newLosses = std::clamp<qint64>(losses - prevLosses, 0, 1048576);
        if (newWins > 0)
            streak = 0;
        // The totals do not tell in which order wins and losses came since the last check. From a
        // streak of 2, one loss makes 3, while one win and one loss make 1: after a win the new
        // losses alone count.
        if (newLosses > 0)
            streak = newWins > 0 ? newLosses : streak + newLosses;
        // The time test keeps a running cooldown from being prolonged. The wait is counted from
        // the last loss, not from this check: with 21600 seconds and a loss seven hours ago it is
        // already over, so the cooldown and the streak are cleared at once.
        if (streak >= max && nowMs >= until) {
            const qint64 lastLoss = toInt(state.value(QStringLiteral("risk.lastLossMs")), nowMs);
            until = (lastLoss < 1 ? nowMs : lastLoss) + cooldown * 1000;
            if (nowMs >= until) {
                until = 0;
                streak = 0;
            }
        }
        storedDay = day;
        // Stored whether the intent passes or not, because the next check measures from these
        // totals. With no cooldown running, until is 0 and the comparison below passes.
        state.set(p + QStringLiteral(".dayKey"), storedDay);
        state.set(p + QStringLiteral(".prevWins"), wins);
        state.set(p + QStringLiteral(".prevLosses"), losses);
        state.set(p + QStringLiteral(".streak"), streak);
        state.set(p + QStringLiteral(".cooldownUntilMs"), until);
        return nowMs < until ? riskReject("blueprint_runtime_risk_reject_daily_consecutive_loss_cooldown")
                             : riskPass();
    }
    if (schemaId == u"risk.stop_take_rule") {
        JsonObject& extra = extraOf(intent);
        // Replaces percentages that a strategy entry put into extra from its own params, since
        // attached rules run after those keys are added.
        extra["stopLossPct"] = toDouble(prm("stopLossPct"), 1.0);
        extra["takeProfitPct"] = toDouble(prm("takeProfitPct"), 2.0);
        return {true, "blueprint_runtime_risk_attach_tpsl_rule"};
    }
    if (schemaId == u"strategy.atr_stop_block") {
        const double atr = toDouble(field(riskInputs, "atr"), 0);
        // Written in the negative so that NaN is caught along with 0 and below. The intent goes on
        // without ATR values instead of being rejected, which keeps this rule one that passes
        // every intent, as writesIntent() needs.
        if (!(atr > 0))
            return {true, "blueprint_runtime_risk_atr_invalid_ignored"};
        const double stopAtr = toDouble(prm("stopAtr"), 2.0);
        const double trailAtr = toDouble(prm("trailAtr"), 1.0);
        const double trailOffsetAtr = toDouble(prm("trailOffsetAtr"), trailAtr);
        // Multiples of the ATR: an ATR of 50 with stopAtr 2 and trailAtr 1 gives a stopLossOffset
        // of 100 and trailPoints of 50. Without a trailOffsetAtr the offset follows trailAtr. The
        // multipliers are kept in extra beside the results.
        intent["stopLossOffset"] = atr * stopAtr;
        intent["trailPoints"] = trailAtr * atr;
        intent["trailOffset"] = atr * trailOffsetAtr;
        JsonObject& extra = extraOf(intent);
        extra["atr"] = atr;
        extra["stopAtr"] = stopAtr;
        extra["trailAtr"] = trailAtr;
        extra["trailOffsetAtr"] = trailOffsetAtr;
        return {true, "blueprint_runtime_risk_attach_atr_params"};
    }
    return riskPass();
}

JsonObject PassOrders::applyRiskRuleWithConfig(const JsonObject& riskInputs, const JsonObject& intent,
                                                const JsonObject& params, const QString& riskNodeId,
                                                const QString& schemaId)
{
    // The rule edits a copy, so the caller's intent stays as it was. Counters that the rule keeps
    // in the state change all the same.
    JsonObject next = intent;
    RiskOutcome r = applyRiskRule(riskInputs, next, params, riskNodeId, schemaId);
    JsonObject out;
    out.reserve(2);
    if (r.approved)
        out.emplace("intent", std::move(next));
    else
        out.emplace("intent", nullptr);
    out.emplace("message", jstr(tr(r.messageKey)));
    return out;
}

namespace {

// The risk descriptors among an order node's risk inputs (a list or one), in their order.
std::vector<const JsonObject*> riskDescriptors(const Json& raw)
{
    // The pointers lead into raw, which has to stay unchanged while they are in use. Entries
    // without the __riskDescriptor flag are passed over, so a plain value on the port adds no
    // rule.
    std::vector<const JsonObject*> descriptors;
    auto take = [&](const Json& e) {
        if (e.is_object() && toBool(field(e.get_object(), "__riskDescriptor"), false))
            descriptors.push_back(&e.get_object());
    };
    if (raw.is_array())
        for (const Json& e : raw.get_array())
            take(e);
    else
        take(raw);
    return descriptors;
}

} // namespace

RiskOutcome PassOrders::applyAttachedRiskRulesInPlace(const JsonObject& inputs, JsonObject& intent)
{
    return applyAttachedRiskRulesInPlace(field(inputs, "riskInputs"), intent);
}

RiskOutcome PassOrders::applyAttachedRiskRulesInPlace(const Json& riskInputs, JsonObject& intent)
{
    // Static because the lambda returns a reference, which would dangle if it led to a temporary.
    static const JsonObject none;
    auto objectOr = [](const Json& v) -> const JsonObject& { return v.is_object() ? v.get_object() : none; };
    // Stands as the result when no rule is attached. Rules run in list order and the first
    // rejection ends the run: later ones do not see the intent or advance their counters, and
    // edits made so far stay in it. On approval the message is that of the last rule.
    RiskOutcome last{true, "blueprint_runtime_risk_passed"};
    for (const JsonObject* d : riskDescriptors(riskInputs)) {
        const JsonObject& o = *d;
        last = applyRiskRule(objectOr(field(o, "inputs")), intent, objectOr(field(o, "params")),
                             textOf(field(o, "riskNodeId")), textOf(field(o, "riskSchemaId")));
        if (!last.approved)
            return last;
    }
    return last;
}

// Takes the intent by value: a caller moves its own in and gets it back inside the result, or null
// there after a rejection.
JsonObject PassOrders::applyAttachedRiskRules(const JsonObject& inputs, JsonObject intent)
{
    const RiskOutcome r = applyAttachedRiskRulesInPlace(inputs, intent);
    if (!r.approved)
        return JsonObject{{"intent", nullptr}, {"message", jstr(tr(r.messageKey))}};
    JsonObject out;
    out.reserve(2);
    out.emplace("intent", std::move(intent));
    out.emplace("message", jstr(tr(r.messageKey)));
    return out;
}

std::optional<JsonObject> PassOrders::evaluateRiskNode(const QString& id, const JsonObject& inputs,
                                                        const BlueprintNodeInstance& node)
{
    if (!isRiskRuleId(id))
        return std::nullopt;
    // The rule is not run here. The descriptor carries its params and present inputs, such as atr,
    // to the order node, where applyAttachedRiskRulesInPlace() runs it on the finished intent. It
    // leaves under the key intent, told apart from an order by its flag.
    JsonObject riskInputs;
    for (const auto& kv : inputs)
        if (kv.key() != "__connectedPorts" && kv.key() != "intent")
            riskInputs.emplace(kv.key(), kv.value());
    JsonObject descriptor{{"__riskDescriptor", true},
                          {"riskNodeId", jstr(node.id())},
                          {"riskSchemaId", jstr(id)},
                          {"params", node.params()},
                          {"inputs", std::move(riskInputs)}};
    return intentAndMessage(std::move(descriptor), jstr(tr("blueprint_runtime_risk_node_mounted")));
}

// ---- order and strategy nodes ----

std::optional<JsonObject> PassOrders::evaluateOrderNode(const QString& id, bool eventIn, const JsonObject& inputs,
                                                         const BlueprintNodeInstance& node,
                                                         const BlueprintNodeSchema& schema)
{
    // Runs the attached rules and splits the outcome: the intent when approved, nullopt when not,
    // and a message in either case.
    auto riskStep = [&](JsonObject intent) -> std::pair<std::optional<JsonObject>, QString> {
        JsonObject r = applyAttachedRiskRules(inputs, std::move(intent));
        const Json& m = field(r, "message");
        const QString msg = m.is_null() ? tr("blueprint_runtime_risk_rejected") : textOf(m);
        Json* approved = r.if_contains("intent");
        if (!approved || !approved->is_object())
            return {std::nullopt, msg};
        return {std::move(approved->get_object()), msg};
    };
    if (inList(id, {"order.place_market", "order.place_limit", "order.cancel_order", "order.close_position",
                    "order.set_tpsl"})) {
        // Checked before anything is built, so a node without an event advances no risk counter.
        // Cancel and TP/SL nodes go through the same build and sizing as the placing ones.
        if (!eventIn)
            return JsonObject{{"intent", nullptr}, {"_message", jstr(tr("blueprint_runtime_order_node_skipped_no_event"))}};
        auto [approved, msg] = riskStep(buildOrderIntent(inputs, node, schema));
        if (!approved)
            return JsonObject{{"intent", nullptr}, {"_message", jstr(msg)}};
        return intentAndMessage(std::move(*approved), jstr(tr("blueprint_runtime_order_intent_generated")));
    }
    const QString comment = textOf(P(node, "comment")).trimmed();
    auto triggerKeys = [](JsonObject& intent, const QString& requested) { applyTriggerKeys(intent, requested); };
    if (id == u"strategy.entry_block" || id == u"strategy.exit_block") {
        const bool entry = id == u"strategy.entry_block";
        const bool enabled = toBool(P(node, "enabled"), true);
        const bool on = enabled && eventIn;
        // Conditions count when the block is enabled and its event has come in. The message below
        // then tells a disabled block from one whose conditions did not hold.
        const bool isLong = on && toBool(field(inputs, "longCondition"), false);
        const bool isShort = on && toBool(field(inputs, "shortCondition"), false);
        const char* notTriggered = entry ? "blueprint_runtime_entry_block_condition_not_triggered"
                                         : "blueprint_runtime_exit_block_condition_not_triggered";
        const char* disabled = entry ? "blueprint_runtime_entry_block_disabled" : "blueprint_runtime_exit_block_disabled";
        if (!isLong && !isShort)
            return JsonObject{{"intent", nullptr}, {"_message", jstr(tr(enabled ? notTriggered : disabled))}};
        const QString orderType = textOf(P(node, "orderType"));
        // The conditional yields a value, not a reference to the param, and binding it to a const
        // reference keeps it alive to the end of the block.
        const Json& off = P(node, "limitOffsetPct").is_null() ? Json(0.1) : P(node, "limitOffsetPct");
        JsonObject intent;
        QString label;
        if (entry) {
            // When both conditions hold, preferLongWhenBoth decides, with long as its default.
            const QString side = isLong && isShort ? (toBool(P(node, "preferLongWhenBoth"), true) ? QStringLiteral("BUY")
                                                                                                  : QStringLiteral("SELL"))
                                 : isLong          ? QStringLiteral("BUY")
                                                   : QStringLiteral("SELL");
            label = side == u"BUY" ? textOr(P(node, "longLabel"), "Long") : textOr(P(node, "shortLabel"), "Short");
            const Json& qty = P(node, "qty").is_null() ? Json(1.0) : P(node, "qty");
            // An order type of exactly limit picks the limit schema; any other text means a market
            // order.
            intent = buildStrategyOrderIntent(inputs, node, orderType, off, qty, textOr(P(node, "qtyMode"), "fixed"),
                                              orderType == u"limit" ? QStringLiteral("order.place_limit")
                                                                    : QStringLiteral("order.place_market"),
                                              side);
            JsonObject extra = toIntent(field(intent, "extra")).value_or(JsonObject{});
            extra["label"] = jstr(label);
            intent["extra"] = std::move(extra);
            // Needs the finished intent, as it compares the side the mount left in it with the one
            // asked for.
            triggerKeys(intent, side);
        } else {
            label = isLong ? textOr(P(node, "longLabel"), "Exit Long") : textOr(P(node, "shortLabel"), "Exit Short");
            const Json& qty = P(node, "qty").is_null() ? Json(100.0) : P(node, "qty");
            // The side is passed empty: resolveOrderSide() settles a close by the sign of the
            // position. The label and trigger just record which condition fired, the long one when
            // both did.
            intent = buildStrategyOrderIntent(inputs, node, orderType, off, qty, textOr(P(node, "qtyMode"), "all"),
                                              QStringLiteral("order.close_position"), QString());
            JsonObject extra = toIntent(field(intent, "extra")).value_or(JsonObject{});
            extra["label"] = jstr(label);
            extra["trigger"] = isLong ? "exit_long" : "exit_short";
            intent["extra"] = std::move(extra);
        }
        // The inner build was given symbol, price and side but no plot, so the references come in
        // here, ahead of the risk rules.
        attachOrderPlotRefsToIntent(inputs, intent);
        auto [approved, msg] = riskStep(std::move(intent));
        if (!approved)
            return JsonObject{{"intent", nullptr}, {"_message", jstr(msg)}};
        return intentAndMessage(std::move(*approved), jstr(tr(entry ? "blueprint_runtime_entry_block_intent_generated"
                                                                    : "blueprint_runtime_exit_block_intent_generated")));
    }

    struct Texts
    {
        const char* fn;
        const char* generated;
        const char* notTriggered;
        const char* disabled;
    };
    static const std::pair<const char*, Texts> kFunctions[] = {
        {"strategy.entry", {"strategy.entry", "blueprint_runtime_strategy_entry_intent_generated",
                            "blueprint_runtime_strategy_entry_condition_not_triggered", "blueprint_runtime_strategy_entry_disabled"}},
        {"strategy.cancel", {"strategy.cancel", "blueprint_runtime_strategy_cancel_intent_generated",
                             "blueprint_runtime_strategy_cancel_condition_not_triggered", "blueprint_runtime_strategy_cancel_disabled"}},
        {"strategy.close", {"strategy.close", "blueprint_runtime_strategy_close_intent_generated",
                            "blueprint_runtime_strategy_close_condition_not_triggered", "blueprint_runtime_strategy_close_disabled"}},
        {"strategy.cancel_all", {"strategy.cancel_all", "blueprint_runtime_strategy_cancel_all_intent_generated",
                                 "blueprint_runtime_strategy_cancel_all_condition_not_triggered",
                                 "blueprint_runtime_strategy_cancel_all_disabled"}},
        {"strategy.close_all", {"strategy.close_all", "blueprint_runtime_strategy_close_all_intent_generated",
                                "blueprint_runtime_strategy_close_all_condition_not_triggered",
                                "blueprint_runtime_strategy_close_all_disabled"}},
        {"strategy.exit", {"strategy.exit", "blueprint_runtime_strategy_exit_intent_generated",
                           "blueprint_runtime_strategy_exit_condition_not_triggered", "blueprint_runtime_strategy_exit_disabled"}},
    };
    const Texts* texts = nullptr;
    for (const auto& [fid, t] : kFunctions)
        if (id == QLatin1String(fid))
            texts = &t;
    if (!texts)
        return std::nullopt;
    auto notFired = [&](const char* key) {
        // Fills the same five outputs as a node that fired, with eventOut and triggered false and
        // no intent to collect.
        return JsonObject{{"eventOut", false}, {"intent", nullptr}, {"triggered", false}, {"label", ""}, {"_message", jstr(tr(key))}};
    };
    const bool enabled = toBool(P(node, "enabled"), true);
    // An unconnected condition counts as met (its port default false is no condition).
    bool whenConnected = false;
    if (const Json& c = field(inputs, "__connectedPorts"); c.is_array())
        for (const Json& k : c.get_array())
            whenConnected = whenConnected || (k.is_string() && k.get_string() == "when");
    const bool when = !whenConnected || toBool(field(inputs, "when"), true);
    if (!(enabled && eventIn && when))
        return notFired(enabled ? texts->notTriggered : texts->disabled);

    // These three leave here, so the branches below deal with cancel, cancel_all and exit. The
    // closing else rests on that: a function added to the table without a branch of its own would
    // run as strategy.exit.
    if (id == u"strategy.entry" || id == u"strategy.close" || id == u"strategy.close_all")
        return evaluateStrategyOrder(strategyOrderSetup(id, node, *deps.catalog), inputs);

    JsonObject intent;
    QString label;
    JsonObject add;
    if (id == u"strategy.cancel") {
        const QString orderId = textOf(P(node, "orderId")).trimmed();
        label = !comment.isEmpty() ? comment : !orderId.isEmpty() ? QStringLiteral("Cancel ") + orderId : QStringLiteral("Cancel");
        const SchemaPtr cancel = deps.catalog->schemaById(QStringLiteral("order.cancel_order"));
        if (!cancel)
            return notFired("blueprint_runtime_cancel_order_schema_missing");
        const BlueprintNodeInstance synthetic(node.id(), QStringLiteral("order.cancel_order"), node.position(), node.note(),
                                              JsonObject{{"orderId", jstr(orderId)}});
        // Built with empty inputs, so the symbol is the context's, or BTCUSDT without one. The
        // order id travels as a param of the synthetic node.
        intent = buildOrderIntent({}, synthetic, *cancel);
        add["label"] = jstr(label);
        add["comment"] = jstr(comment);
        add["strategyFunction"] = "strategy.cancel";
    } else if (id == u"strategy.cancel_all") {
        label = !comment.isEmpty() ? comment : QStringLiteral("Cancel All");
        QString symbol = normalizeSymbolOf(state.value(QStringLiteral("context.symbol")));
        if (symbol.isEmpty())
            symbol = QStringLiteral("BTCUSDT");
        // Put together by hand instead of by buildOrderIntent(), so sizing, the mount's direction
        // and lean filtering do not apply. The id follows the same pattern of node id and pass
        // time.
        intent = JsonObject{{"intentId", jstr(QStringLiteral("intent_") + node.id() + u'_' + QString::number(nowMs))},
                            {"sourceNodeId", jstr(node.id())},
                            {"orderType", "cancel_all"},
                            {"symbol", jstr(symbol)},
                            {"side", "BUY"},
                            {"qty", 1.0},
                            {"price", resolveBacktestOrMockPrice(nowMs, pass.mode, state, symbol)},
                            {"extra", JsonObject{}}};
        add["label"] = jstr(label);
        add["comment"] = jstr(comment);
        add["strategyFunction"] = "strategy.cancel_all";
        // Added last, so a param named like one of the keys above replaces its value.
        for (const auto& kv : node.params())
            add[kv.key()] = kv.value();
    } else {  // strategy.exit
        label = !comment.isEmpty() ? comment : textOr(P(node, "exitId"), "Exit");
        // One value above 0 is enough; a missing, zero or negative one counts as not set. Without
        // a rule the node builds nothing and reports why.
        bool anyRule = false;
        for (const char* k : {"stop", "limit", "profit", "loss", "trailPoints", "trailOffset"})
            anyRule = anyRule || toDouble(P(node, k)) > 0;
        if (!anyRule)
            return notFired("blueprint_runtime_strategy_exit_no_rule_configured");
        QString symbol = normalizeSymbolOf(field(inputs, "symbol"));
        if (symbol.isEmpty())
            symbol = normalizeSymbolOf(state.value(QStringLiteral("context.symbol")));
        if (symbol.isEmpty())
            symbol = QStringLiteral("BTCUSDT");
        const double price = resolveMarketPrice(snapshot, symbol, resolveBacktestOrMockPrice(nowMs, pass.mode, state, symbol));
        intent = JsonObject{{"intentId", jstr(QStringLiteral("intent_") + node.id() + u'_' + QString::number(nowMs))},
                            {"sourceNodeId", jstr(node.id())},
                            {"orderType", "set_tpsl"},
                            {"symbol", jstr(symbol)},
                            {"side", "BUY"},
                            {"qty", 1.0},
                            {"price", price},
                            {"extra", JsonObject{}}};
        add["label"] = jstr(label);
        add["exitId"] = jstr(textOr(P(node, "exitId"), "Exit"));
        add["fromEntry"] = jstr(textOf(P(node, "fromEntry")));
        add["comment"] = jstr(comment);
        for (const char* k : {"stop", "limit", "profit", "loss", "trailPoints", "trailOffset"})
            add[k] = toDouble(P(node, k));
        add["strategyFunction"] = "strategy.exit";
        for (const auto& kv : node.params())
            add[kv.key()] = kv.value();
    }
    // Values are moved, as add is not used again. The keys and references go in before riskStep(),
    // so that the rules check and edit the complete intent.
    JsonObject& extra = extraOf(intent);
    for (auto& kv : add)
        extra[kv.key()] = std::move(kv.value());
    attachOrderPlotRefsToIntent(inputs, intent);
    auto [approved, msg] = riskStep(std::move(intent));
    if (!approved)
        return JsonObject{{"eventOut", false}, {"intent", nullptr}, {"triggered", false}, {"label", ""}, {"_message", jstr(msg)}};
    JsonObject out;
    out.reserve(5);
    out.emplace("eventOut", true);
    out.emplace("intent", std::move(*approved));
    out.emplace("triggered", true);
    out.emplace("label", jstr(label));
    out.emplace("_message", jstr(tr(texts->generated)));
    return out;
}

// ---- positions ----

const SymbolKeys& symbolKeys(const QString& symbol)
{
    struct Hash
    {
        std::size_t operator()(const QString& s) const { return qHash(s); }
    };
    // A full table is set aside rather than freed: keys handed out of it stay for their callers.
    thread_local std::unordered_map<QString, SymbolKeys, Hash> made, retired;
    if (const auto it = made.find(symbol); it != made.end())
        return it->second;
    if (made.size() >= 64) {
        // Moving a map keeps its entries where they are, so references handed out stay good
        // through this step. They end when the table fills up again and the retired one is
        // overwritten: use them soon, do not store them.
        retired = std::move(made);
        made.clear();
    }
    // The braces fill SymbolKeys by position, so the order of these keys has to match the order of
    // its fields.
    return made
        .emplace(symbol, SymbolKeys{posKey(symbol, ".qty"), posKey(symbol, ".avgPrice"), posKey(symbol, ".openTimeMs"),
                                    posKey(symbol, ".stopLossPrice"), posKey(symbol, ".takeProfitPrice"),
                                    QStringLiteral("backtest.series.") + symbol, QStringLiteral("backtest.open.") + symbol,
                                    QStringLiteral("backtest.high.") + symbol, QStringLiteral("backtest.low.") + symbol,
                                    QStringLiteral("backtest.time.") + symbol})
        .first->second;
}

// ---- strategy entries and closes ----

StrategyOrderSetup strategyOrderSetup(const QString& id, const BlueprintNodeInstance& node, BlueprintNodeCatalog& catalog)
{
    // Prepares what a strategy entry or close takes from its node alone: the setup of the order it
    // stands for, the keys to add to extra, and the lean part of those keys.
    // evaluateStrategyOrder() adds prices, position and risk rules in each pass.
    StrategyOrderSetup s;
    s.entry = id == u"strategy.entry";
    const bool all = id == u"strategy.close_all";
    const QString comment = textOf(P(node, "comment")).trimmed();
    const QString orderType = textOf(P(node, "orderType"));
    const Json off = P(node, "limitOffsetPct").is_null() ? Json(0.1) : P(node, "limitOffsetPct");
    QString label, qtyMode, schemaId;
    Json qty;
    if (s.entry) {
        label = !comment.isEmpty() ? comment : textOr(P(node, "entryId"), "Entry");
        // The word short, trimmed and in any case, sells. Any other direction, a missing one
        // included, buys.
        s.requestedSide = textOf(P(node, "direction")).trimmed().toLower() == u"short" ? QStringLiteral("SELL") : QStringLiteral("BUY");
        qty = P(node, "qty").is_null() ? Json(1.0) : P(node, "qty");
        qtyMode = textOr(P(node, "qtyMode"), "fixed");
        schemaId = orderType == u"limit" ? QStringLiteral("order.place_limit") : QStringLiteral("order.place_market");
        s.add["label"] = jstr(label);
        s.add["entryId"] = jstr(textOr(P(node, "entryId"), "Entry"));
        s.add["comment"] = jstr(comment);
        s.add["strategyFunction"] = "strategy.entry";
        // A percentage of 0 or below counts as not set, and its key is left out of s.add.
        for (const char* k : {"stopLossPct", "takeProfitPct"})
            if (const double v = toDouble(P(node, k)); v > 0)
                s.add[k] = v;
        s.generated = "blueprint_runtime_strategy_entry_intent_generated";
    } else {
        label = !comment.isEmpty() ? comment
                : all              ? QStringLiteral("Close All")
                                   : QStringLiteral("Close ") + textOr(P(node, "entryId"), "Entry");
        // For close_all the node's own qty and qtyMode are ignored: the mode all closes the whole
        // position, whatever the 100 says.
        qty = all ? Json(100.0) : (P(node, "qty").is_null() ? Json(100.0) : P(node, "qty"));
        qtyMode = all ? QStringLiteral("all") : textOr(P(node, "qtyMode"), "all");
        schemaId = QStringLiteral("order.close_position");
        s.add["label"] = jstr(label);
        if (!all)
            s.add["entryId"] = jstr(textOr(P(node, "entryId"), "Entry"));
        s.add["comment"] = jstr(comment);
        s.add["strategyFunction"] = all ? "strategy.close_all" : "strategy.close";
        s.add["trigger"] = all ? "close_all" : "close";
        s.generated = all ? "blueprint_runtime_strategy_close_all_intent_generated"
                          : "blueprint_runtime_strategy_close_intent_generated";
    }
    s.label = jstr(label);
    // The same filter as for node params, worked out once here so that lean builds need no test
    // per key.
    for (const auto& kv : s.add)
        if (readOnTheWayToOrderViews(kv.key()))
            s.readAdd[kv.key()] = kv.value();
    const SchemaPtr schema = catalog.schemaById(schemaId);
    // Without the schema s.order stays empty, and evaluateStrategyOrder() then skips the order
    // build.
    if (!schema)
        return s;
    JsonObject params{{"qtyMode", jstr(qtyMode)}, {"qty", qty}, {"priceOffsetPct", off}};
    if (schemaId == u"order.close_position")
        params["orderType"] = jstr(normalizeCloseOrderType(jstr(orderType)));
    else
        params["side"] = jstr(s.requestedSide.toLower());
    // Carries the strategy node's own id, so the intent names that node as its source.
    s.order = orderNodeSetup(BlueprintNodeInstance(node.id(), schemaId, node.position(), node.note(), std::move(params)),
                             *schema);
    return s;
}

JsonObject PassOrders::evaluateStrategyOrder(const StrategyOrderSetup& s, const JsonObject& inputs)
{
    // A missing key gives a null pointer, which the overload below reads as no value. The pointers
    // lead into inputs, which has to outlast the call.
    return evaluateStrategyOrder(s, StrategyOrderInputs{inputs.if_contains("symbol"), inputs.if_contains("price"),
                                                        inputs.if_contains("plot"), inputs.if_contains("riskInputs")});
}

JsonObject PassOrders::evaluateStrategyOrder(const StrategyOrderSetup& s, const StrategyOrderInputs& given)
{
    const Json& plot = given.plot ? *given.plot : nullJson();
    const Json& riskInputs = given.riskInputs ? *given.riskInputs : nullJson();
    JsonObject intent;
    if (s.order) {
        JsonObject in;
        // Unusable values are left out, so that buildOrderIntent() falls back to the context's
        // symbol and the market price.
        if (given.symbol && hasUsableInputValue(*given.symbol))
            in["symbol"] = *given.symbol;
        if (given.price && hasUsableInputValue(*given.price))
            in["price"] = *given.price;
        if (!s.requestedSide.isEmpty())
            in["sideInput"] = jstr(s.requestedSide);
        intent = buildOrderIntent(in, *s.order);
    }
    JsonObject& extra = extraOf(intent);
    const bool lean = readExtraKeysOnly;
    // Added after the build, so these keys win over params of the same name.
    for (const auto& kv : lean ? s.readAdd : s.add)
        extra[kv.key()] = kv.value();
    // An entry's trigger depends on the side the mount left in the intent, so it is worked out
    // here. A close has its fixed trigger among the added keys.
    if (s.entry && !lean)
        applyTriggerKeys(intent, s.requestedSide);
    if (!lean || deps.chart)  // the references lead to the templates a chart draws at the fills
        attachOrderPlotRefs(plot, intent);
    // An entry keeps the intent the rules turned down: a copy, unless no rule that writes into it comes before one
    // that may turn it down (the writing rules pass every intent).
    std::optional<JsonObject> before;
    if (s.entry) {
        bool written = false, mayRejectAfter = false;
        // With risk.stop_take_rule ahead of risk.kill_switch a copy is needed, as the first edits
        // what the second may reject. In the reverse order kill_switch decides before anything is
        // written, and no copy is made.
        for (const JsonObject* d : riskDescriptors(riskInputs)) {
            if (writesIntent(textOf(field(*d, "riskSchemaId"))))
                written = true;
            else
                mayRejectAfter = mayRejectAfter || written;
        }
        if (mayRejectAfter)
            before = intent;
    }
    const RiskOutcome r = applyAttachedRiskRulesInPlace(riskInputs, intent);
    if (!r.approved) {
        JsonObject out{{"eventOut", false}, {"intent", nullptr}, {"triggered", false}, {"label", ""},
                       {"_message", jstr(tr(r.messageKey))}};
        // The refused entry goes out under a key of its own while intent stays null, so
        // collectOrderIntents() does not pick it up as an order.
        if (s.entry)
            out["debugIntent"] = before ? std::move(*before) : std::move(intent);
        return out;
    }
    // Put in place, the intent moved rather than copied.
    JsonObject out;
    out.reserve(5);
    out.emplace("eventOut", true);
    out.emplace("intent", std::move(intent));
    out.emplace("triggered", true);
    out.emplace("label", s.label);
    out.emplace("_message", jstr(tr(s.generated)));
    return out;
}

// ---- collection ----

namespace {

// The plot templates (objects) of the order plot nodes that an intent's extra map references (a list or one), read
// where those nodes' outputs hold them.
template <typename F>
void forEachReferencedPlotTemplate(const RuntimePass& pass, const JsonObject& extra, F&& f)
{
    const auto one = [&](const Json& ref) {
        if (!ref.is_object() || !textIs(field(ref.get_object(), "kind"), "order_plot"))
            return;
        // The reference names its plot node, and the template comes from that node's outputs in
        // this pass. A node without outputs, or without a map as plotTemplate, is passed over. f
        // gets a reference into those outputs, good as long as they stay unchanged.
        const QString plotNode = textOf(field(ref.get_object(), "nodeId"));
        if (plotNode.isEmpty())
            return;
        if (const JsonObject* po = pass.outputsOf(plotNode))
            if (const Json& t = field(*po, "plotTemplate"); t.is_object())
                f(t);
    };
    if (const Json& refs = field(extra, "plotRefs"); refs.is_array())
        for (const Json& ref : refs.get_array())
            one(ref);
    else
        one(refs);
}

} // namespace

std::vector<BlueprintRuntimeOrderIntent> PassOrders::collectOrderIntents(bool takeExtras)
{
    std::vector<BlueprintRuntimeOrderIntent> out;
    const auto& schemas = pass.prepared->schemasByNodeId;
    // Walks from the back, so the result is in reverse order of schemasByNodeId, and of two
    // intents with the same id the one from the later node is kept.
    for (auto it = schemas.rbegin(); it != schemas.rend(); ++it) {
        const auto& [nodeId, schema] = *it;
        // Risk nodes put their descriptor under the key intent too, so the node's category, not
        // the key, has to tell what counts as an order.
        if (schema->category != BlueprintNodeCategory::order && schema->category != BlueprintNodeCategory::function)
            continue;
        const auto o = pass.outputs.constFind(nodeId);
        if (o == pass.outputs.cend())
            continue;
        const Json& intentValue = field(*o, "intent");
        if (!intentValue.is_object())
            continue;
        const JsonObject* intent = &intentValue.get_object();
        // Plot templates of the referenced chart nodes.
        JsonObject extra;
        if (const Json* e = intent->if_contains("extra"); e && e->is_object()) {
            // Moving leaves an empty map in the outputs, so a second collection in the same pass
            // would find no extras or plot references. Use takeExtras when nothing reads them from
            // there afterwards.
            if (takeExtras)
                extra = std::move(const_cast<Json*>(e)->get_object());  // the pass's own outputs
            else
                extra = e->get_object();
        }
        // A replay's fills find their templates by the references themselves (see renderAttachedOrderPlots()).
        if (!readExtraKeysOnly) {
            // Rebuilt from the references on each collection; without any template, a
            // plotTemplates entry the intent brought along is removed.
            JsonArray templates;
            forEachReferencedPlotTemplate(pass, extra, [&](const Json& t) { templates.push_back(t); });
            if (!templates.empty())
                extra["plotTemplates"] = std::move(templates);
            else
                eraseKey(extra, "plotTemplates");
        } else {
            eraseKey(extra, "plotTemplates");  // none but the references' are drawn
        }
        const Json& idJ = field(*intent, "intentId");
        // An intent without an id is named after its node alone, with no time in it.
        const QString id = idJ.is_null() ? QStringLiteral("intent_") + nodeId : textOf(idJ);
        // The ids taken so far are those of `out`, a few at most.
        if (std::any_of(out.begin(), out.end(), [&](const BlueprintRuntimeOrderIntent& r) { return r.intentId == id; }))
            continue;
        auto text = [&](const char* k, const char* fallback) {
            const Json& v = field(*intent, k);
            return v.is_null() ? QString::fromLatin1(fallback) : textOf(v);
        };
        // Missing fields get defaults: the node's id as source, BTCUSDT, BUY, market, and 0 for
        // quantity and price.
        BlueprintRuntimeOrderIntent r;
        r.intentId = id;
        r.sourceNodeId = field(*intent, "sourceNodeId").is_null() ? nodeId : textOf(field(*intent, "sourceNodeId"));
        r.symbol = text("symbol", "BTCUSDT");
        r.side = text("side", "BUY");
        r.qty = toDouble(field(*intent, "qty"), 0);
        r.requestedPrice = r.fillPrice = toDouble(field(*intent, "price"), 0);
        r.orderType = text("orderType", "market");
        r.status = QStringLiteral("INTENT");
        r.extra = std::move(extra);
        out.push_back(std::move(r));
    }
    return out;
}

QStringList connectedExitPlotNodeIds(const BlueprintDocument& document)
{
    QHash<QString, const BlueprintNodeInstance*> nodes;
    for (const auto& n : document.nodes())
        nodes.insert(n.id(), &n);
    QStringList ids;
    // Looks for data links from a plotRef port to a plot port that start at a chart.exit_plot
    // node, whatever node they lead to. An id is listed once, in the order of the connections,
    // even when it feeds several nodes.
    for (const auto& c : document.connections()) {
        if (c.flowKind() != BlueprintFlowKind::data || c.fromPortKey() != u"plotRef" || c.toPortKey() != u"plot")
            continue;
        const auto* n = nodes.value(c.fromNodeId());
        if (n && n->schemaId() == u"chart.exit_plot" && !ids.contains(c.fromNodeId()))
            ids.push_back(c.fromNodeId());
    }
    return ids;
}

std::vector<JsonObject> PassOrders::collectConnectedExitPlotTemplates() const
{
    std::vector<JsonObject> out;
    // The prepared context holds the ids of the document it was built from.
    const QStringList ids = pass.prepared ? pass.prepared->exitPlotNodeIds : connectedExitPlotNodeIds(*pass.document);
    for (const QString& id : ids) {
        const JsonObject* o = pass.outputsOf(id);
        if (!o)
            continue;
        // Just templates of the type exit are taken, and as copies, so they stay valid when the
        // outputs change later. A plot node without outputs in this pass was skipped above.
        const Json& t = field(*o, "plotTemplate");
        if (t.is_object() && textOf(field(t.get_object(), "templateType")) == u"exit")
            out.push_back(t.get_object());
    }
    return out;
}

void PassOrders::renderAttachedOrderPlots(qint64 timeMs, const BlueprintRuntimeOrderIntent& intent, double prevQty,
                                           double fillPrice)
{
    // A fill without a time or a price above 0 cannot be placed, and without a chart there is
    // nothing to draw on.
    if (timeMs <= 0 || fillPrice <= 0 || !deps.chart)
        return;
    const QString status = intent.status.trimmed().toUpper();
    // The prefix test also admits statuses that go on after FILLED, while the live one has to
    // match in full. An intent still at INTENT draws nothing.
    if (!status.startsWith(u"FILLED") && status != u"LIVE_ACCEPTED")
        return;
    // The order plot templates among the values (a list or one), read where they stand.
    const auto templatesIn = [](const Json& v) {
        std::vector<const JsonObject*> out;
        const auto take = [&](const Json& e) {
            if (e.is_object() && textIs(field(e.get_object(), "kind"), "order_plot_template"))
                out.push_back(&e.get_object());
        };
        if (v.is_array())
            for (const Json& e : v.get_array())
                take(e);
        else
            take(v);
        return out;
    };
    std::vector<const JsonObject*> templates;
    // In a full build the templates travel in the intent, put there by collectOrderIntents(). A
    // lean collection erases that key, so its intents take the other branch; templates set on an
    // intent by other means are used in both modes.
    if (const Json* given = intent.extra.if_contains("plotTemplates"); given || !readExtraKeysOnly) {
        templates = templatesIn(given ? *given : nullJson());
    } else {
        // A replay's intent holds its references: the templates are read where the plot nodes' outputs hold them.
        forEachReferencedPlotTemplate(pass, intent.extra, [&](const Json& t) {
            // The kind is tested again because the walk checks the kind of the reference, not that
            // of the template. The pointers lead into the pass's outputs, which have to stay
            // unchanged until the drawing loop is done.
            if (textIs(field(t.get_object(), "kind"), "order_plot_template"))
                templates.push_back(&t.get_object());
        });
    }
    if (templates.empty())
        return;
    // The chart reads the intent's id, source node and side (its label and node name); the templates are handed
    // over apart.
    JsonObject map;
    map.reserve(3);
    map.emplace("intentId", jstr(intent.intentId));
    map.emplace("sourceNodeId", jstr(intent.sourceNodeId));
    map.emplace("side", jstr(intent.side));
    // One call per template, so an intent that references two plot nodes is drawn with both.
    for (const JsonObject* t : templates)
        deps.chart->renderOrderPlotTemplate(timeMs, map, state, *t, prevQty, fillPrice);
}

} // namespace morvi::blueprint_runtime
