// Order intents, order and risk nodes, simulated and live matching, order plots at fills.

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

// The reference points into the node's own params, so it is good for as long as the node is.
// Callers test the result with is_null() to find an absent param and then pick a second key or a
// default.
const Json& P(const BlueprintNodeInstance& node, std::string_view key)
{
    return field(node.params(), key);
}

// Null alone takes the fallback: a param that holds an empty string stays empty, so a label the
// user cleared is not replaced by "Long" or "Exit".
QString textOr(const Json& v, const char* fallback)
{
    return v.is_null() ? QString::fromLatin1(fallback) : textOf(v);
}

// The object comes back as a copy. Edits to it do not reach the source, which is why callers that
// add keys this way write the map back afterwards.
std::optional<JsonObject> toIntent(const Json& v)
{
    if (v.is_object())
        return v.get_object();
    return std::nullopt;
}

// Whether s is ASCII with no capital letters (toLower() gives it back as it is).
bool isLowerAscii(const QString& s)
{
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x80 && !(c >= u'A' && c <= u'Z'); });
}

// textOf(v) == word, for an ASCII word, without making the text.
bool textIs(const Json& v, std::string_view word)
{
    // A JSON string is compared byte for byte where it stands, with its case and blanks as they
    // are: "Order_Plot" does not match "order_plot". Other kinds go through textOf(), so the
    // answer agrees with the slow form.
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

// Builds the state key of one position field: symbol "BTCUSDT" with suffix ".qty" gives
// "position.BTCUSDT.qty". The suffix brings its own dot.
QString posKey(const QString& symbol, const char* suffix)
{
    return QStringLiteral("position.") + symbol + QLatin1String(suffix);
}


// Sizing keys computed by the intent builder; a node param of the same name never replaces them.
bool isComputedSizingKey(std::string_view k)
{
    // orderNodeSetup() leaves these keys out when it copies a node's params. A key that
    // buildOrderIntent() computes but that is not listed here can be replaced, as happens with
    // "qtyMode", where the node's own text wins over the lower-cased one.
    return k == "openAmount" || k == "openPrice" || k == "availableCapital" || k == "baseValue"
           || k == "runtimeLeverage" || k == "mountLeverage" || k == "leverage" || k == "lever";
}

// Turns a side given as a flag, a number or a word into BUY or SELL, and returns an empty string
// when it says neither. Callers read the empty string as "no side given" and go on to their next
// source.
QString normalizeInputSide(const Json& v)
{
    if (v.is_bool())
        return v.get_bool() ? QStringLiteral("BUY") : QStringLiteral("SELL");
    if (v.is_int64() || v.is_uint64() || v.is_double()) {
        // The sign decides and the size does not matter: 0.2 is BUY, -3 is SELL. Zero gives no
        // side, and neither does NaN, since both comparisons fail for it.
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
    // With readExtraKeysOnly set, params and strategy keys found in neither list are not carried
    // into the intent. A key that matching or a risk rule newly reads from extra therefore has to
    // be added here, or that kind of pass would act as if it were unset.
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
    // The index operator inserts a null for a missing key, and a value of another kind is thrown
    // away for an empty map. The returned reference points into the intent, so it must not be used
    // after keys are added to the intent itself, which may move its entries.
    Json& e = intent["extra"];
    if (!e.is_object())
        e = JsonObject{};
    return e.get_object();
}

// Takes one reference or a list of them and keeps the objects whose kind is "order_plot", in their
// order. Null or anything else gives an empty list, which attachOrderPlotRefs() takes as nothing
// to do.
JsonArray extractOrderPlotRefs(const Json& v)
{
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

// Merges plot references into the intent's extra map, those already there first and the incoming
// ones after. The same intent is returned, edited in place, so calling it again with the same plot
// input leaves the list unchanged.
JsonObject& attachOrderPlotRefs(const Json& plot, JsonObject& intent)
{
    JsonArray incoming = extractOrderPlotRefs(plot);
    if (incoming.empty())
        return intent;
    // Every incoming entry is an order plot reference, so the merged list is never empty: the intent's extra map
    // (an empty one when it holds none) takes it in place.
    JsonObject& extra = extraOf(intent);
    const Json& existing = field(extra, "plotRefs");
    // The shortcut is for a single entry, since two incoming references may repeat each other and
    // still need the check below.
    if (existing.is_null() && incoming.size() == 1) {  // nothing to merge with
        extra["plotRefs"] = std::move(incoming);
        return intent;
    }
    // The merged list is built apart because `existing` refers into the very entry that is
    // overwritten at the end.
    JsonArray merged;
    QSet<QString> seen;
    auto add = [&](const Json& ref) {
        if (!ref.is_object() || !textIs(field(ref.get_object(), "kind"), "order_plot"))
            return;
        const auto& o = ref.get_object();
        // A missing part is written as the word null, so references lacking the same part still
        // compare equal. A reference to node n1 without a template type gets the key
        // "order_plot|n1|null", and a second one like it is dropped.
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
    // A missing side counts as the requested one, so no turn is recorded for it.
    const Json& s = field(intent, "side");
    const QString actual = (s.is_null() ? requested : textOf(s)).trimmed().toUpper();
    JsonObject& extra = extraOf(intent);
    // The original is kept only when the side changed: asked BUY and turned to SELL, the map gets
    // originalTrigger "long" and trigger "short". With both BUY it gets trigger "long" alone.
    if (actual != requested)
        extra["originalTrigger"] = requested == u"BUY" ? "long" : "short";
    extra["trigger"] = actual == u"SELL" ? "short" : "long";
}

// The attached risk rules that write into the intent they check.
bool writesIntent(const QString& riskSchemaId)
{
    // This list has to match the branches of applyRiskRule() that edit the intent.
    // evaluateStrategyOrder() relies on it to decide whether the intent must be copied before the
    // rules run, and relies too on these rules approving whatever they are given.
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

// An outcome carries a message key, not text. The callers translate it with tr() when they build
// their output.
RiskOutcome riskPass()
{
    return {true, "blueprint_runtime_risk_passed"};
}

RiskOutcome riskReject(const char* key)
{
    return {false, key};
}

} // namespace

// ---- intents ----

double RuntimePass::resolveOrderAvailableCapital(bool percentMode)
{
    // A backtest works from the state and other modes from the account snapshot, with the state
    // behind it. In a futures backtest this is more than a read: it also stores the margin balance
    // and the liquidated flag, so the call has an effect even for an order whose size does not
    // depend on capital.
    if (isBacktest) {
        if (isSpotRuntimeMarket(state)) {
            ensureBacktestSpotCashState(state);
            // The lower-case key is looked at first, then the upper-case one, then the initial
            // capital, then 10000. Spot cash is returned without leverage, whatever percentMode
            // says.
            const Json& a = state.value(QStringLiteral("balance.usdt"));
            const Json& v = a.is_null() ? state.value(QStringLiteral("balance.USDT")) : a;
            const double cash = toDouble(v, toDouble(state.value(QStringLiteral("backtest.initialCapital")), 10000.0));
            return cash > 0 ? cash : 0;
        }
        thread_local HeldRead realized(QStringLiteral("stats.realizedPnl")), unrealized(QStringLiteral("stats.unrealizedPnl"));
        // Equity is the starting capital plus realized and unrealized profit: 10000 - 300 + 200
        // gives 9900. In percent mode at leverage 5 that makes 49500 of buying power, and in other
        // modes 9900.
        const double margin = resolveBacktestInitialCapital(state) + toDouble(realized(state)) + toDouble(unrealized(state));
        const bool liquidated = margin <= kEps;
        setScalar(state, QStringLiteral("stats.marginBalance"), margin);
        setScalar(state, QStringLiteral("stats.liquidated"), liquidated);
        // A liquidated account has no capital, so an opening order sized in percent comes out with
        // quantity 0, which matching rejects. A percent order that reduces a position is sized
        // from the position and not from this value.
        if (liquidated)
            return 0;
        const double capital = std::max(margin, 0.0);
        return percentMode ? capital * resolveBacktestFuturesLeverage(state) : capital;
    }
    const JsonObject balance = toIntent(field(snapshot.account, "balance")).value_or(JsonObject{});
    // Returns the first value that is not null, with the account's own balance keys ahead of the
    // state keys. A balance of 0 is a value and ends the search.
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
    // Leverage enters for percent sizing on futures and nowhere else in this branch. That case
    // starts from the available balance and uses the total when no available figure is given.
    if (!isSpotRuntimeMarket(state) && percentMode) {
        const Json avail = first({"availableUsdt", "availableUSDT", "available"},
                                 {"balance.availableUsdt", "balance.availableUSDT"});
        return std::max(toDouble(avail, total), 0.0) * resolveRuntimeFuturesLeverage(state);
    }
    return total > 0 ? total : 0;
}

QString RuntimePass::resolveAutoSideByTrend(const QString& symbol)
{
    // The side follows the last price move: BUY after a rise, SELL after a fall. The close series
    // is asked first. With fewer than two closes, or two equal ones, the last and previous prices
    // in the state decide, and an empty string means no trend was found.
    const auto closes = stateSeries(state, QStringLiteral("backtest.series.") + symbol);
    if (closes->size() >= 2) {
        const qint64 n = qint64(closes->size());
        // The index is held within 1 and n - 1 so that the bar before it exists. With 5 closes,
        // index 0 is read as 1 and compares closes 1 and 0, and index 9 is read as 4.
        const qint64 i = std::clamp<qint64>(toInt(state.value(QStringLiteral("backtest.index")), n - 1), 1, n - 1);
        if ((*closes)[std::size_t(i)] > (*closes)[std::size_t(i - 1)])
            return QStringLiteral("BUY");
        if ((*closes)[std::size_t(i)] < (*closes)[std::size_t(i - 1)])
            return QStringLiteral("SELL");
    }
    // The second key is read only when the first is null. A stored 0 under the first key is taken
    // as it is and then fails the test for positive prices.
    auto firstOf = [&](const QString& a, const QString& b) {
        const Json& v = state.value(a);
        return toDouble(v.is_null() ? state.value(b) : v, 0);
    };
    const double last = firstOf(QStringLiteral("market.") + symbol + QStringLiteral(".lastPrice"), QStringLiteral("price.") + symbol);
    const double prev = firstOf(QStringLiteral("market.") + symbol + QStringLiteral(".prevPrice"),
                                QStringLiteral("price.") + symbol + QStringLiteral(".prev"));
    if (last <= 0 || prev <= 0)
        return {};
    return last > prev ? QStringLiteral("BUY") : last < prev ? QStringLiteral("SELL") : QString();
}

QString RuntimePass::resolveOrderSide(const QString& configuredSide, const JsonObject& inputs, const QString& orderKind,
                                      const QString& symbol, double qty)
{
    // A close points against the position: a short (negative quantity) is bought back, and a long
    // is sold. A flat position gives SELL here, and backtest or paper matching then skips the
    // order for want of a position.
    if (orderKind == u"close_position")
        return qty < 0 ? QStringLiteral("BUY") : QStringLiteral("SELL");
    if (configuredSide == u"BUY" || configuredSide == u"SELL")
        return configuredSide;
    // The first of these keys that is present ends the search even if its value names no side.
    // With sideInput 0 and side "buy", the zero gives nothing, "buy" is not looked at, and the
    // trend decides.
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
    // The last resort keeps to the direction of the position as the strategy sees it, and a flat
    // one gives BUY, so a side always comes out.
    return toStrategyPositionViewQty(state, qty) < 0 ? QStringLiteral("SELL") : QStringLiteral("BUY");
}

OrderNodeSetup orderNodeSetup(const BlueprintNodeInstance& node, const BlueprintNodeSchema& schema)
{
    // Gathers whatever depends on the node and its schema alone, so that one setup can serve many
    // intents while state, inputs and time are read at each build. The fields for opening and for
    // closing are both filled whatever the kind, and buildOrderIntent() picks the ones it needs.
    OrderNodeSetup s;
    // The node's param comes first, then the schema's default, then "auto". After upper-casing, a
    // value other than BUY or SELL sends resolveOrderSide() on to the inputs and the trend.
    Json sideParam = P(node, "side");
    if (sideParam.is_null())
        if (const BlueprintParamSchema* p = schema.paramByKey(QStringLiteral("side")))
            sideParam = p->defaultValue;
    s.configuredSide = (sideParam.is_null() ? QStringLiteral("auto") : textOf(sideParam)).toUpper();
    s.configuredSideText = jstr(s.configuredSide);
    s.kind = schema.id;
    // Six is the length of "order.", so "order.place_limit" becomes "place_limit". This short form
    // is the intent's orderType, which the matchers compare against.
    if (s.kind.startsWith(u"order."))
        s.kind = s.kind.mid(6);
    s.kindText = jstr(s.kind);
    s.nodeIdText = jstr(node.id());
    s.intentPrefix = QStringLiteral("intent_") + node.id() + u'_';
    s.intentPrefixUtf8 = s.intentPrefix.toStdString();
    // The sign of the quantity is dropped, since direction is carried by the side. A missing
    // quantity counts as 1.
    s.baseValue = std::abs(toDouble(P(node, "qty"), 1.0));
    s.qtyMode = textOr(P(node, "qtyMode"), "fixed").toLower();
    s.qtyModeText = jstr(s.qtyMode);
    s.percent = s.qtyMode == u"percent" || s.qtyMode == u"percentage";
    s.limitOffset = toDouble(P(node, "priceOffsetPct"), 0.1);
    // Closing nodes may name their size qty or closeQty, with qty first. The default is 100, which
    // closes the whole position in percent mode. The same pairing serves qtyMode with closeMode
    // and priceOffsetPct with limitOffsetPct below.
    const Json& q = P(node, "qty").is_null() ? P(node, "closeQty") : P(node, "qty");
    s.closeValue = std::abs(toDouble(q, 100.0));
    const Json& modeJ = P(node, "qtyMode").is_null() ? P(node, "closeMode") : P(node, "qtyMode");
    const QString closeModeRaw = modeJ.is_null() ? QStringLiteral("all") : textOf(modeJ);
    s.closeModeText = jstr(closeModeRaw);
    s.closeMode = closeModeRaw.toLower();
    s.limitClose = normalizeCloseOrderType(P(node, "orderType")) == u"limit";
    const Json& o = P(node, "priceOffsetPct").is_null() ? P(node, "limitOffsetPct") : P(node, "priceOffsetPct");
    s.closeOffset = toDouble(o, 0.1);
    for (const auto& kv : node.params())
        if (!isComputedSizingKey(kv.key())) {
            // readParams holds positions in params, so the index is taken before the pair is
            // added: with three params stored, the next one is number 3. Swapping the two steps
            // would make each index point one entry too far.
            if (readOnTheWayToOrderViews(kv.key()))
                s.readParams.push_back(s.params.size());
            s.params.emplace_back(std::string(kv.key()), kv.value());
        }
    return s;
}

// Makes the setup afresh at each call, for nodes whose setup is not kept. The work is in the
// overload below.
JsonObject RuntimePass::buildOrderIntent(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                         const BlueprintNodeSchema& schema)
{
    return buildOrderIntent(inputs, orderNodeSetup(node, schema));
}

JsonObject RuntimePass::buildOrderIntent(const JsonObject& inputs, const OrderNodeSetup& o)
{
    // Symbol: a mounted blueprint only trades its mount's symbol.
    thread_local HeldRead symbolKey(QStringLiteral("context.symbol")), mountIdKey(QStringLiteral("context.mountId"));
    // On a mount with a context symbol, the symbol input is ignored. Otherwise the input comes
    // first, then the context symbol, then BTCUSDT.
    const QString ctxSymbol = rememberedSymbolOf(symbolKey(state));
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
    const double fallbackPrice = priceGiven      ? 0.0
                                 : snapPrice > 0 ? snapPrice
                                                 : resolveBacktestOrMockPrice(nowMs, mode, state, symbol);
    const double price = toDouble(priceIn, fallbackPrice);
    const bool priceFromInput = !std::isnan(toDouble(priceIn, std::nan(""))) && !priceIn.is_null();
    // Outside a backtest a price counts as real when the symbol is not on the mock list and the
    // price came from the input or the snapshot. A false value puts marketDataReady = false into
    // extra further down, on which both matchers turn the order away.
    const bool realData = isBacktest || (!mockDataSymbols.contains(symbol) && (priceFromInput || snapPrice > 0));

    // In this mode extra keeps what is read later and leaves out keys such as configuredSide,
    // baseValue and the leverage figures. Sizes, prices and times are still put in.
    const bool lean = readExtraKeysOnly;
    JsonObject extra;
    // The sizing keys, the params, and what strategy nodes, risk rules and matching add.
    extra.reserve(lean ? 24 : 32);
    // The position, which nothing below changes.
    const SymbolKeys& keys = symbolKeys(symbol);
    // Read ahead of the side, because the side of a close depends on the sign of the position.
    const double posQty = toDouble(state.value(keys.qty));
    QString side = resolveOrderSide(o.configuredSide, inputs, kind, symbol, posQty);
    // Each key up to the params' is new to the map: put in place, not written over.
    if (!lean)
        extra.emplace("configuredSide", o.configuredSideText);
    // The mount may turn the side of an opening order, and it notes what it did in marks. Closing
    // orders skip this step, since their side already follows the position. The marks are copied
    // over after configuredSide so that both stay visible.
    JsonObject marks;
    if (kind == u"place_market" || kind == u"place_limit")
        side = resolveMountOrderDirectionSide(marks, kind, state, side);
    // Made after the mount has had its say, so extra and the intent show the side that is really
    // ordered.
    Json sideText = jstr(side);  // the intent's side too
    if (!lean)
        extra.emplace("resolvedSide", sideText);
    for (const auto& kv : marks)
        extra[kv.key()] = kv.value();

    const double baseValue = o.baseValue;
    const bool percent = o.percent;
    const double capital = resolveOrderAvailableCapital(percent);
    // True when the order works against the position, as with a SELL on a long of 2. It matters
    // for percent sizing only.
    const bool reducing = (posQty > 0 && side == u"SELL") || (posQty < 0 && side == u"BUY");
    // The value is in quote currency. In percent mode, 25 on a capital of 10000 gives 2500, and a
    // figure above 100 counts as 100. In other modes the node's quantity is itself the amount, so
    // 100 at a price of 50 buys 2 units.
    auto openValue = [&] { return percent ? capital * std::clamp(baseValue, 0.0, 100.0) / 100 : baseValue; };

    double qty = 0;
    double mapPrice = price;
    if (kind == u"close_position") {
        const double p = std::abs(posQty);
        const double c = o.closeValue;
        const QString& closeMode = o.closeMode;
        // With a position of 4, percent 25 closes 1, and quantity 10 closes 4 because a close is
        // capped at the position. A mode that is none of these closes it whole.
        qty = closeMode == u"quantity"                              ? std::min(p, c)
              : closeMode == u"percent" || closeMode == u"percentage" ? p * std::clamp(c, 0.0, 100.0) / 100
                                                                    : p;
        // A limit close is placed on the favourable side of the price: at 200 with an offset of 1
        // percent, a BUY rests at 198 and a SELL at 202. A market close keeps the reference price.
        if (o.limitClose) {
            const double off = o.closeOffset;
            mapPrice = side == u"BUY" ? price * (1 - off / 100) : price * (1 + off / 100);
        }
        const double openPrice = toDouble(state.value(keys.avg));
        extra.emplace("qtyMode", o.closeModeText);
        if (!lean)
            extra.emplace("baseValue", c);
        extra.emplace("openPrice", openPrice);
        extra.emplace("openAmount", qty * openPrice);
        extra.emplace("closePrice", mapPrice);
        extra.emplace("closeAmount", qty * mapPrice);
        // The closing record takes its opening time from the position. An opening order has no
        // times yet and puts zeros below, which matching overwrites at the fill.
        extra.emplace("openTimeMs", toInt(state.value(keys.open)));
        extra.emplace("closeTimeMs", nowMs);
    } else {
        if (kind == u"place_limit") {
            const double off = o.limitOffset;
            mapPrice = side == u"BUY" ? price * (1 - off / 100) : price * (1 + off / 100);
        }
        double value = openValue();
        // A percent order that reduces is measured against the position and not the capital: 50
        // percent of a position of 2 is 1 unit. The value is then worked out from that quantity so
        // that openAmount agrees with qty.
        if (percent && reducing && std::abs(posQty) > kEps) {
            qty = std::abs(posQty) * std::clamp(baseValue, 0.0, 100.0) / 100;
            value = qty * mapPrice;
        } else {
            // A price of zero or less gives quantity 0 instead of a division by zero, and backtest
            // or paper matching rejects the order for it.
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
    // The params are written with the index operator, so they replace keys of the same name put in
    // above. The sizing figures stay as computed because orderNodeSetup() has already left those
    // names out.
    if (lean) {
        for (const std::size_t k : o.readParams)
            extra[o.params[k].first] = o.params[k].second;
    } else {
        for (const auto& [key, value] : o.params)
            extra[key] = value;
    }
    // Matching writes the leverage it settles at over the intent's.
    if (!lean && !isSpotRuntimeMarket(state)) {
        // Set after the params so that the resolved leverage stands. `lever` is the same figure as
        // a whole number, rounded half away from zero: 2.5 becomes 3.
        const double lev = resolveRuntimeFuturesLeverage(state);
        extra["runtimeLeverage"] = lev;
        extra["mountLeverage"] = lev;
        extra["leverage"] = lev;
        extra["lever"] = std::int64_t(std::llround(lev));
    }
    // Written last so that no param can hide it. The key is not written when the data is real, so
    // its absence means nothing stands in the way.
    if (!realData)
        extra["marketDataReady"] = false;

    JsonObject intent;
    intent.reserve(8);
    // The longest 64-bit integer takes 20 characters with its sign, so the buffer cannot overflow
    // and the result code needs no check.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, std::int64_t(nowMs));
    // The id is "intent_", the node id and the time of the pass. Two intents of one node in the
    // same pass share it, and collectOrderIntents() keeps one intent per id.
    std::string id;
    id.reserve(o.intentPrefixUtf8.size() + std::size_t(written.ptr - digits));
    id.append(o.intentPrefixUtf8).append(digits, written.ptr);
    intent.emplace("intentId", boost::json::string_view(id));
    intent.emplace("sourceNodeId", o.nodeIdText);
    intent.emplace("orderType", o.kindText);
    intent.emplace("symbol", jstr(symbol));
    intent.emplace("side", std::move(sideText));
    intent.emplace("qty", qty);
    intent.emplace("price", mapPrice);
    intent.emplace("extra", std::move(extra));
    // The references go in after the extra map was moved into the intent, because the merge edits
    // the intent's own map. The local `extra` is not used after the move.
    attachOrderPlotRefsToIntent(inputs, intent);
    return intent;
}

JsonObject RuntimePass::buildStrategyOrderIntent(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                 const QString& orderType, const Json& priceOffsetPct, const Json& qty,
                                                 const QString& qtyMode, const QString& schemaId, const QString& side)
{
    // Builds a strategy intent by way of an order node that exists only for this call. It carries
    // the strategy node's id, so the intent names the strategy node as its source. An unknown
    // schema gives an empty map, to which the callers still add their keys.
    const SchemaPtr schema = deps.catalog->schemaById(schemaId);
    if (!schema)
        return {};
    JsonObject params{{"qtyMode", jstr(qtyMode)}, {"qty", qty}, {"priceOffsetPct", priceOffsetPct}};
    // A closing order is told market or limit, and its side comes from the position. An opening
    // order is told its side, and market or limit is already settled by the schema. Both pass
    // through the params, so the close's orderType ends up in extra, where the matchers read it.
    if (schemaId == u"order.close_position")
        params["orderType"] = jstr(normalizeCloseOrderType(jstr(orderType)));
    else
        params["side"] = jstr(side.toLower());
    const BlueprintNodeInstance synthetic(node.id(), schemaId, node.position(), node.note(), params);
    // Only a usable symbol and price are passed on. The other inputs are held back, among them the
    // plot, which is why the caller attaches plot references from its own inputs afterwards.
    JsonObject in;
    for (const char* k : {"symbol", "price"})
        if (const Json* v = inputs.if_contains(k); v && hasUsableInputValue(*v))
            in[k] = *v;
    if (!side.isEmpty())
        in["sideInput"] = jstr(side);
    return buildOrderIntent(in, synthetic, *schema);
}

// ---- risk ----

RiskOutcome RuntimePass::applyRiskRule(const JsonObject& riskInputs, JsonObject& intent, const JsonObject& params,
                                       const QString& riskNodeId, const QString& schemaId)
{
    // The rule is chosen by schema id, and an id that matches none of the branches passes. Rules
    // may write into the intent and may keep counters in the state, so running one twice for the
    // same order is not harmless.
    auto prm = [&](const char* k) -> const Json& { return field(params, k); };
    if (schemaId == u"risk.max_order_rate") {
        const qint64 max = std::clamp<qint64>(toInt(prm("maxPerMinute"), 3), 1, 100);
        // The counter's key holds the risk node's id and the number of the minute since the epoch:
        // nowMs 125000 falls in minute 2. Two rate rules therefore count apart, and a new minute
        // starts at zero.
        const QString prefix = QStringLiteral("risk.rate.") + riskNodeId + u'.';
        const QString key = prefix + QString::number(nowMs / 60000);
        // Counters of past minutes are dropped.
        for (const QString& k : state.keysStartingWith(prefix))
            if (k != key)
                state.remove(k);
        // The attempt is counted before the verdict, and refused attempts count too. With a
        // maximum of 3, the fourth try in a minute makes the count 4 and is refused, as are the
        // ones after it in that minute.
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
            // A live market close of the whole position may go out with quantity 0, since the
            // state can be flat while the account still holds something, and the live matcher
            // sends such a close without a quantity. The bypass needs all five conditions: a close
            // of 0.0005 under a minimum of 0.001 is still refused.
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
        // The position the order leads to is limited; an order that only reduces passes.
        const double max = toDouble(prm("maxPositionQty"), 1.0);
        const double qty = std::abs(toDouble(field(intent, "qty"), 0));
        const QString symbol = normalizeSymbolOf(field(intent, "symbol"));
        const QString type = textOf(field(intent, "orderType")).trimmed().toLower();
        const double pos = toDouble(state.value(posKey(symbol, ".qty")));
        const bool buy = textOf(field(intent, "side")).trimmed().toUpper() == u"BUY";
        if (type == u"close_position" || !isOpenOrderType(type))
            return riskPass();
        // The position after the order, signed: a long of 2 with a SELL of 3 gives -1.
        const double next = pos + (buy ? qty : -qty);
        // To count as reducing, the position must shrink without changing sides. From 2, a SELL of
        // 1 leads to 1 and passes whatever the limit, while a SELL of 3 leads to -1, which is
        // smaller but on the other side, so it is held to the limit.
        const bool reduces = std::abs(next) <= std::abs(pos) + kEps && (std::abs(next) <= kEps || (next > 0) == (pos > 0));
        if (reduces || std::abs(next) <= max)
            return riskPass();
        return riskReject("blueprint_runtime_risk_reject_position_limit");
    }
    if (schemaId == u"risk.cooldown_after_loss") {
        const qint64 cooldown = std::clamp<qint64>(toInt(prm("cooldownSec"), 300), 1, 86400);
        const qint64 last = toInt(state.value(QStringLiteral("risk.lastLossMs")), 0);
        // A last loss time below 1 means none was recorded. The order passes again at the exact
        // moment the cooldown has run out.
        return last < 1 || nowMs - last >= cooldown * 1000 ? riskPass()
                                                            : riskReject("blueprint_runtime_risk_reject_loss_cooldown");
    }
    if (schemaId == u"risk.daily_consecutive_loss_cooldown") {
        const qint64 max = std::clamp<qint64>(toInt(prm("maxConsecutiveLosses"), 3), 1, 20);
        const qint64 cooldown = std::clamp<qint64>(toInt(prm("cooldownSec"), 21600), 1, 604800);
        const qint64 resetHour = std::clamp<qint64>(toInt(prm("resetHourUtc"), 0), 0, 23);
        // The streak is kept under the risk node's id, so two such nodes each run their own count
        // and cooldown.
        const QString p = QStringLiteral("risk.dailyConsecutiveLoss.") + riskNodeId;
        // The day number starts at the reset hour and not at midnight. With a reset at 8, 07:59
        // UTC still belongs to the day before and 08:00 begins the next.
        const qint64 day = (nowMs - resetHour * 3600000) / 86400000;
        // Wins and losses are running totals of the account. The rule learns of new trades from
        // the difference to the totals it stored at its previous run, not from the trades
        // themselves.
        const qint64 wins = qint64(std::floor(toDouble(state.value(QStringLiteral("stats.winTrades")))));
        const qint64 losses = qint64(std::floor(toDouble(state.value(QStringLiteral("stats.lossTrades")))));
        // Missing entries default to the present day and totals, so the first run sees no new
        // trades and starts with a streak of 0, however many losses came before.
        qint64 storedDay = toInt(state.value(p + QStringLiteral(".dayKey")), day);
        qint64 prevWins = toInt(state.value(p + QStringLiteral(".prevWins")), wins);
        qint64 prevLosses = toInt(state.value(p + QStringLiteral(".prevLosses")), losses);
        qint64 streak = toInt(state.value(p + QStringLiteral(".streak")), 0);
        qint64 until = toInt(state.value(p + QStringLiteral(".cooldownUntilMs")), 0);
        // A new day, or a cooldown that has run its time, starts over from the present totals.
        // Without moving the baselines too, the old losses would be counted again at once. A
        // change of day also ends a cooldown still running.
        if (storedDay != day || (until > 0 && nowMs >= until)) {
            prevWins = wins;
            prevLosses = losses;
            streak = 0;
            until = 0;
        }
        // A total that went down, as after a reset of the statistics, would give a negative
        // difference. The clamp turns it into no new trades.
        const qint64 newWins = std::clamp<qint64>(wins - prevWins, 0, 1048576);
        const qint64 newLosses = std::clamp<qint64>(losses - prevLosses, 0, 1048576);
        if (newWins > 0)
            streak = 0;
        // When wins and losses arrived together their order is unknown, and the losses are taken
        // as coming after the win: a streak of 2 followed by one win and one loss becomes 1. With
        // losses alone it would become 3.
        if (newLosses > 0)
            streak = newWins > 0 ? newLosses : streak + newLosses;
        // The test against `until` keeps a running cooldown from being started anew at each
        // evaluation.
        if (streak >= max && nowMs >= until) {
            const qint64 lastLoss = toInt(state.value(QStringLiteral("risk.lastLossMs")), nowMs);
            // The pause runs from the time of the last loss and not from this evaluation, so
            // noticing the loss late does not lengthen it. If it is already over by now, the
            // streak is cleared and the order passes.
            until = (lastLoss < 1 ? nowMs : lastLoss) + cooldown * 1000;
            if (nowMs >= until) {
                until = 0;
                streak = 0;
            }
        }
        storedDay = day;
        // The present totals become the next run's baseline even when the order is refused, so
        // each trade enters the streak once.
        state.set(p + QStringLiteral(".dayKey"), storedDay);
        state.set(p + QStringLiteral(".prevWins"), wins);
        state.set(p + QStringLiteral(".prevLosses"), losses);
        state.set(p + QStringLiteral(".streak"), streak);
        state.set(p + QStringLiteral(".cooldownUntilMs"), until);
        return nowMs < until ? riskReject("blueprint_runtime_risk_reject_daily_consecutive_loss_cooldown")
                             : riskPass();
    }
    if (schemaId == u"risk.stop_take_rule") {
        // The rule refuses nothing. It writes percentages, replacing values that came from the
        // node, and matchOrderIntents() turns them into prices when the order opens a position.
        JsonObject& extra = extraOf(intent);
        extra["stopLossPct"] = toDouble(prm("stopLossPct"), 1.0);
        extra["takeProfitPct"] = toDouble(prm("takeProfitPct"), 2.0);
        return {true, "blueprint_runtime_risk_attach_tpsl_rule"};
    }
    if (schemaId == u"strategy.atr_stop_block") {
        const double atr = toDouble(field(riskInputs, "atr"), 0);
        // Written as a negation so that NaN is caught along with zero and negative values. The
        // intent then passes without any ATR figures.
        if (!(atr > 0))
            return {true, "blueprint_runtime_risk_atr_invalid_ignored"};
        const double stopAtr = toDouble(prm("stopAtr"), 2.0);
        const double trailAtr = toDouble(prm("trailAtr"), 1.0);
        // Without an offset of its own, the trail uses the trail multiple. With an ATR of 50,
        // stopAtr 2 and trailAtr 1, the stop offset is 100 and both trail figures are 50, all
        // distances in price and not prices.
        const double trailOffsetAtr = toDouble(prm("trailOffsetAtr"), trailAtr);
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

JsonObject RuntimePass::applyRiskRuleWithConfig(const JsonObject& riskInputs, const JsonObject& intent,
                                                const JsonObject& params, const QString& riskNodeId,
                                                const QString& schemaId)
{
    // The rule works on a copy, so the caller's intent is untouched whatever the outcome. On
    // refusal the copy is dropped and the output holds a null intent with the reason.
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
    // The pointers lead into `raw`, so that value has to stay unchanged while the list is in use.
    // Entries without the __riskDescriptor flag are passed over, so other values wired to the port
    // do no harm.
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

RiskOutcome RuntimePass::applyAttachedRiskRulesInPlace(const JsonObject& inputs, JsonObject& intent)
{
    return applyAttachedRiskRulesInPlace(field(inputs, "riskInputs"), intent);
}

RiskOutcome RuntimePass::applyAttachedRiskRulesInPlace(const Json& riskInputs, JsonObject& intent)
{
    static const JsonObject none;
    auto objectOr = [](const Json& v) -> const JsonObject& { return v.is_object() ? v.get_object() : none; };
    // With no descriptors the intent passes with this message. Otherwise the rules run in their
    // order on the one intent, so a later rule sees what an earlier one wrote, and the message of
    // the last rule run is returned.
    RiskOutcome last{true, "blueprint_runtime_risk_passed"};
    for (const JsonObject* d : riskDescriptors(riskInputs)) {
        const JsonObject& o = *d;
        last = applyRiskRule(objectOr(field(o, "inputs")), intent, objectOr(field(o, "params")),
                             textOf(field(o, "riskNodeId")), textOf(field(o, "riskSchemaId")));
        // The first refusal ends the run. Rules after it neither check nor count, so an order
        // stopped early uses up no place in a later rate rule. What earlier rules wrote stays in
        // the intent.
        if (!last.approved)
            return last;
    }
    return last;
}

JsonObject RuntimePass::applyAttachedRiskRules(const JsonObject& inputs, JsonObject intent)
{
    // The intent is taken by value, so callers can move theirs in and get the edited one back.
    // After a refusal it is gone, and the output holds null with the reason.
    const RiskOutcome r = applyAttachedRiskRulesInPlace(inputs, intent);
    if (!r.approved)
        return JsonObject{{"intent", nullptr}, {"message", jstr(tr(r.messageKey))}};
    JsonObject out;
    out.reserve(2);
    out.emplace("intent", std::move(intent));
    out.emplace("message", jstr(tr(r.messageKey)));
    return out;
}

std::optional<JsonObject> RuntimePass::evaluateRiskNode(const QString& id, const JsonObject& inputs,
                                                        const BlueprintNodeInstance& node)
{
    // No value means the id is not a risk rule and the caller may try other kinds of node.
    if (!isRiskRuleId(id))
        return std::nullopt;
    // The rule is not run here. Its id, params and inputs are packed into a descriptor, and the
    // order node it is wired to runs it later against its own intent. The node's own intent and
    // port list are left out of the packed inputs.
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

std::optional<JsonObject> RuntimePass::evaluateOrderNode(const QString& id, bool eventIn, const JsonObject& inputs,
                                                         const BlueprintNodeInstance& node,
                                                         const BlueprintNodeSchema& schema)
{
    // Runs the attached rules on an intent and returns it with a message, or no intent when a rule
    // refused. The intent is moved through, so the caller's variable is spent.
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
        // Without an event nothing is built, so neither the state nor the counters of the risk
        // rules are touched.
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
        // Both conditions read as false when the block is disabled or no event came in. The one
        // test below covers those cases, and the message then tells a disabled block from one that
        // was not triggered.
        const bool on = enabled && eventIn;
        const bool isLong = on && toBool(field(inputs, "longCondition"), false);
        const bool isShort = on && toBool(field(inputs, "shortCondition"), false);
        const char* notTriggered = entry ? "blueprint_runtime_entry_block_condition_not_triggered"
                                         : "blueprint_runtime_exit_block_condition_not_triggered";
        const char* disabled = entry ? "blueprint_runtime_entry_block_disabled" : "blueprint_runtime_exit_block_disabled";
        if (!isLong && !isShort)
            return JsonObject{{"intent", nullptr}, {"_message", jstr(tr(enabled ? notTriggered : disabled))}};
        const QString orderType = textOf(P(node, "orderType"));
        // The choice yields a value of its own, and binding it to the reference keeps it alive to
        // the end of the block.
        const Json& off = P(node, "limitOffsetPct").is_null() ? Json(0.1) : P(node, "limitOffsetPct");
        JsonObject intent;
        QString label;
        if (entry) {
            // When both conditions hold, preferLongWhenBoth decides, and an absent param means
            // long.
            const QString side = isLong && isShort ? (toBool(P(node, "preferLongWhenBoth"), true) ? QStringLiteral("BUY")
                                                                                                  : QStringLiteral("SELL"))
                                 : isLong          ? QStringLiteral("BUY")
                                                   : QStringLiteral("SELL");
            label = side == u"BUY" ? textOr(P(node, "longLabel"), "Long") : textOr(P(node, "shortLabel"), "Short");
            const Json& qty = P(node, "qty").is_null() ? Json(1.0) : P(node, "qty");
            intent = buildStrategyOrderIntent(inputs, node, orderType, off, qty, textOr(P(node, "qtyMode"), "fixed"),
                                              orderType == u"limit" ? QStringLiteral("order.place_limit")
                                                                    : QStringLiteral("order.place_market"),
                                              side);
            // extra is copied, edited and written back, which also gives an empty intent its map
            // when the schema was not found. applyTriggerKeys() comes after it, since it edits the
            // stored map.
            JsonObject extra = toIntent(field(intent, "extra")).value_or(JsonObject{});
            extra["label"] = jstr(label);
            intent["extra"] = std::move(extra);
            triggerKeys(intent, side);
        } else {
            // When both conditions hold, the long label and trigger are used. They are texts only:
            // the empty side handed on below leaves the real side to the position.
            label = isLong ? textOr(P(node, "longLabel"), "Exit Long") : textOr(P(node, "shortLabel"), "Exit Short");
            const Json& qty = P(node, "qty").is_null() ? Json(100.0) : P(node, "qty");
            intent = buildStrategyOrderIntent(inputs, node, orderType, off, qty, textOr(P(node, "qtyMode"), "all"),
                                              QStringLiteral("order.close_position"), QString());
            JsonObject extra = toIntent(field(intent, "extra")).value_or(JsonObject{});
            extra["label"] = jstr(label);
            extra["trigger"] = isLong ? "exit_long" : "exit_short";
            intent["extra"] = std::move(extra);
        }
        // The references are taken from the block's full inputs here, since building the strategy
        // intent passed on symbol and price alone. It is done before the rules, because riskStep
        // takes the intent away.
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
    // Maps a strategy function to its three message keys. An id missing here makes the method
    // return no value, even if a branch further down would handle it.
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
    // The output of a function that did not fire has the same keys as one that did, so nodes wired
    // to them find a value either way.
    auto notFired = [&](const char* key) {
        return JsonObject{{"eventOut", false}, {"intent", nullptr}, {"triggered", false}, {"label", ""}, {"_message", jstr(tr(key))}};
    };
    const bool enabled = toBool(P(node, "enabled"), true);
    // An unconnected condition counts as met (its port default false is no condition).
    bool whenConnected = false;
    // The list of connected ports is what tells an unwired condition from one that is wired and
    // false, since both can show up as false in the inputs.
    if (const Json& c = field(inputs, "__connectedPorts"); c.is_array())
        for (const Json& k : c.get_array())
            whenConnected = whenConnected || (k.is_string() && k.get_string() == "when");
    const bool when = !whenConnected || toBool(field(inputs, "when"), true);
    if (!(enabled && eventIn && when))
        return notFired(enabled ? texts->notTriggered : texts->disabled);

    // These three go through a setup that does not depend on the pass, shared with the other
    // callers of evaluateStrategyOrder(). The switches and the condition were tested above,
    // because that method does not test them.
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
        // The order id travels as a param of a stand-alone cancel node, from the params into
        // extra, where cancelIdsOf() looks for it in a live run. The inputs are empty, so symbol
        // and price come from the context.
        const BlueprintNodeInstance synthetic(node.id(), QStringLiteral("order.cancel_order"), node.position(), node.note(),
                                              JsonObject{{"orderId", jstr(orderId)}});
        intent = buildOrderIntent({}, synthetic, *cancel);
        add["label"] = jstr(label);
        add["comment"] = jstr(comment);
        add["strategyFunction"] = "strategy.cancel";
    } else if (id == u"strategy.cancel_all") {
        label = !comment.isEmpty() ? comment : QStringLiteral("Cancel All");
        QString symbol = normalizeSymbolOf(state.value(QStringLiteral("context.symbol")));
        if (symbol.isEmpty())
            symbol = QStringLiteral("BTCUSDT");
        // The intent is written out by hand, as no order node matches "cancel_all". The quantity
        // of 1 is there because matching rejects a zero quantity before it looks at the type, and
        // no trade comes of it.
        intent = JsonObject{{"intentId", jstr(QStringLiteral("intent_") + node.id() + u'_' + QString::number(nowMs))},
                            {"sourceNodeId", jstr(node.id())},
                            {"orderType", "cancel_all"},
                            {"symbol", jstr(symbol)},
                            {"side", "BUY"},
                            {"qty", 1.0},
                            {"price", resolveBacktestOrMockPrice(nowMs, mode, state, symbol)},
                            {"extra", JsonObject{}}};
        add["label"] = jstr(label);
        add["comment"] = jstr(comment);
        add["strategyFunction"] = "strategy.cancel_all";
        // The params are added last and replace the keys set above when the names agree, so a
        // node's own comment goes in as it was typed rather than trimmed.
        for (const auto& kv : node.params())
            add[kv.key()] = kv.value();
    } else {  // strategy.exit
        label = !comment.isEmpty() ? comment : textOr(P(node, "exitId"), "Exit");
        // At least one rule must be greater than zero. Text, null and negative values count as not
        // set.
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
        // The snapshot's price is used when there is one. The second argument is worked out first
        // in either case.
        const double price = resolveMarketPrice(snapshot, symbol, resolveBacktestOrMockPrice(nowMs, mode, state, symbol));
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
        // The rule values go in as numbers, then the node's params overwrite those it holds. Of
        // these, the live matcher reads stop, limit, profit and loss when it works out the
        // protective prices.
        for (const char* k : {"stop", "limit", "profit", "loss", "trailPoints", "trailOffset"})
            add[k] = toDouble(P(node, k));
        add["strategyFunction"] = "strategy.exit";
        for (const auto& kv : node.params())
            add[kv.key()] = kv.value();
    }
    // The collected keys are merged over the intent's own map, so they win over params that came
    // in with the synthetic node.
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
    // std::unordered_map needs a hash for QString, and this hands the work to Qt's own.
    struct Hash
    {
        std::size_t operator()(const QString& s) const { return qHash(s); }
    };
    // A full table is set aside rather than freed: keys handed out of it stay for their callers.
    thread_local std::unordered_map<QString, SymbolKeys, Hash> made, retired;
    if (const auto it = made.find(symbol); it != made.end())
        return it->second;
    // Moving the table keeps its entries where they are, so a reference handed out before stays
    // good after one change of tables. The change after that frees them, so callers may hold a
    // reference for the work at hand and not store it.
    if (made.size() >= 64) {
        retired = std::move(made);
        // A moved-from map may hold anything, so it is cleared before new entries go in.
        made.clear();
    }
    // The keys are given by position: quantity, average price, open time, stop, target, then
    // closes, opens, highs, lows and times. A field added to SymbolKeys has to be placed to match.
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
    // Does the part of a strategy entry or close that stays the same from pass to pass: label,
    // added keys, message and the setup of the order node behind it. evaluateStrategyOrder() then
    // needs the inputs and the state alone.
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
        // Only the word "short", trimmed and in any case, makes a SELL. A missing or unknown
        // direction is a long entry.
        s.requestedSide = textOf(P(node, "direction")).trimmed().toLower() == u"short" ? QStringLiteral("SELL") : QStringLiteral("BUY");
        qty = P(node, "qty").is_null() ? Json(1.0) : P(node, "qty");
        qtyMode = textOr(P(node, "qtyMode"), "fixed");
        schemaId = orderType == u"limit" ? QStringLiteral("order.place_limit") : QStringLiteral("order.place_market");
        s.add["label"] = jstr(label);
        s.add["entryId"] = jstr(textOr(P(node, "entryId"), "Entry"));
        s.add["comment"] = jstr(comment);
        s.add["strategyFunction"] = "strategy.entry";
        // The synthetic order node does not get the strategy node's params, so the two percentages
        // are carried over here. Matching reads them when the entry opens a position. Values of
        // zero or less mean not set.
        for (const char* k : {"stopLossPct", "takeProfitPct"})
            if (const double v = toDouble(P(node, k)); v > 0)
                s.add[k] = v;
        s.generated = "blueprint_runtime_strategy_entry_intent_generated";
    } else {
        label = !comment.isEmpty() ? comment
                : all              ? QStringLiteral("Close All")
                                   : QStringLiteral("Close ") + textOr(P(node, "entryId"), "Entry");
        // Closing all takes the whole position whatever quantity and mode the node holds, while a
        // plain close uses the node's own and falls back to 100 and "all".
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
    // The shorter set is picked once here, so a pass that keeps only the keys read later need not
    // sort them at each evaluation.
    for (const auto& kv : s.add)
        if (readOnTheWayToOrderViews(kv.key()))
            s.readAdd[kv.key()] = kv.value();
    // With an unknown schema, `order` stays unset. evaluateStrategyOrder() then skips the building
    // and returns an intent that holds its extra map alone.
    const SchemaPtr schema = catalog.schemaById(schemaId);
    if (!schema)
        return s;
    JsonObject params{{"qtyMode", jstr(qtyMode)}, {"qty", qty}, {"priceOffsetPct", off}};
    if (schemaId == u"order.close_position")
        params["orderType"] = jstr(normalizeCloseOrderType(jstr(orderType)));
    else
        params["side"] = jstr(s.requestedSide.toLower());
    s.order = orderNodeSetup(BlueprintNodeInstance(node.id(), schemaId, node.position(), node.note(), std::move(params)),
                             *schema);
    return s;
}

JsonObject RuntimePass::evaluateStrategyOrder(const StrategyOrderSetup& s, const JsonObject& inputs)
{
    // The pointers lead into `inputs` and are null for absent keys. They are used during the call
    // only.
    return evaluateStrategyOrder(s, StrategyOrderInputs{inputs.if_contains("symbol"), inputs.if_contains("price"),
                                                        inputs.if_contains("plot"), inputs.if_contains("riskInputs")});
}

JsonObject RuntimePass::evaluateStrategyOrder(const StrategyOrderSetup& s, const StrategyOrderInputs& given)
{
    const Json& plot = given.plot ? *given.plot : nullJson();
    const Json& riskInputs = given.riskInputs ? *given.riskInputs : nullJson();
    JsonObject intent;
    if (s.order) {
        // A symbol or price that holds nothing usable is left out rather than passed on, so
        // buildOrderIntent() falls back to the context and the market price.
        JsonObject in;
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
    // Added after the intent is built, so these keys replace params of the same name.
    // applyTriggerKeys() follows because it compares the requested side with the one the mount
    // settled on.
    for (const auto& kv : lean ? s.readAdd : s.add)
        extra[kv.key()] = kv.value();
    if (s.entry && !lean)
        applyTriggerKeys(intent, s.requestedSide);
    if (!lean || deps.chart)  // the references lead to the templates a chart draws at the fills
        attachOrderPlotRefs(plot, intent);
    // An entry keeps the intent the rules turned down: a copy, unless no rule that writes into it comes before one
    // that may turn it down (the writing rules pass every intent).
    std::optional<JsonObject> before;
    if (s.entry) {
        // The order of the rules decides. A stop and target rule ahead of a quantity check calls
        // for a copy, since the check may refuse an intent already written to. The other way
        // round, a refusal comes before any writing and the intent itself can be shown.
        bool written = false, mayRejectAfter = false;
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
        // Where no copy was made, nothing was written before the refusal, so the intent can be
        // moved out as it stands. Closes return no debugIntent.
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
    // A reference leads to its template by node id. A node with no outputs in this pass, or with
    // outputs that hold no template object, is passed over. The callback gets the stored value
    // itself, so it must copy what it wants to keep.
    const auto one = [&](const Json& ref) {
        if (!ref.is_object() || !textIs(field(ref.get_object(), "kind"), "order_plot"))
            return;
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

// Turns the outputs of the evaluated nodes into typed intents for matching. With takeExtras the
// extra maps are moved out of those outputs, so they are no longer whole afterwards and the method
// must not be run again on the same pass.
std::vector<BlueprintRuntimeOrderIntent> RuntimePass::collectOrderIntents(bool takeExtras)
{
    std::vector<BlueprintRuntimeOrderIntent> out;
    const auto& schemas = prepared->schemasByNodeId;
    // The nodes are walked from the last to the first and the first intent with a given id is
    // kept, so of two that share an id the later node's wins. The results come out in that
    // reversed order too.
    for (auto it = schemas.rbegin(); it != schemas.rend(); ++it) {
        const auto& [nodeId, schema] = *it;
        if (schema->category != BlueprintNodeCategory::order && schema->category != BlueprintNodeCategory::function)
            continue;
        const auto o = outputs.constFind(nodeId);
        if (o == outputs.cend())
            continue;
        const Json& intentValue = field(*o, "intent");
        if (!intentValue.is_object())
            continue;
        const JsonObject* intent = &intentValue.get_object();
        // Plot templates of the referenced chart nodes.
        JsonObject extra;
        if (const Json* e = intent->if_contains("extra"); e && e->is_object()) {
            // The map is moved before the check for repeated ids, so an intent dropped as a repeat
            // has given up its map as well.
            if (takeExtras)
                extra = std::move(const_cast<Json*>(e)->get_object());  // the pass's own outputs
            else
                extra = e->get_object();
        }
        // A replay's fills find their templates by the references themselves (see renderAttachedOrderPlots()).
        if (!readExtraKeysOnly) {
            // Templates are collected afresh from the referenced nodes. When there are none, the
            // key is erased, so a plotTemplates entry that came in by some other way does not get
            // drawn.
            JsonArray templates;
            forEachReferencedPlotTemplate(*this, extra, [&](const Json& t) { templates.push_back(t); });
            if (!templates.empty())
                extra["plotTemplates"] = std::move(templates);
            else
                eraseKey(extra, "plotTemplates");
        } else {
            eraseKey(extra, "plotTemplates");  // none but the references' are drawn
        }
        const Json& idJ = field(*intent, "intentId");
        const QString id = idJ.is_null() ? QStringLiteral("intent_") + nodeId : textOf(idJ);
        // The ids taken so far are those of `out`, a few at most.
        if (std::any_of(out.begin(), out.end(), [&](const BlueprintRuntimeOrderIntent& r) { return r.intentId == id; }))
            continue;
        auto text = [&](const char* k, const char* fallback) {
            const Json& v = field(*intent, k);
            return v.is_null() ? QString::fromLatin1(fallback) : textOf(v);
        };
        BlueprintRuntimeOrderIntent r;
        r.intentId = id;
        r.sourceNodeId = field(*intent, "sourceNodeId").is_null() ? nodeId : textOf(field(*intent, "sourceNodeId"));
        r.symbol = text("symbol", "BTCUSDT");
        r.side = text("side", "BUY");
        r.qty = toDouble(field(*intent, "qty"), 0);
        // Both prices start out as the intent's price. Matching builds a new record in which the
        // fill price is its own.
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
    for (const auto& c : document.connections()) {
        // Only a data link from a plotRef port to a plot port counts. A node wired to several
        // orders is listed once, at the place of its first connection.
        if (c.flowKind() != BlueprintFlowKind::data || c.fromPortKey() != u"plotRef" || c.toPortKey() != u"plot")
            continue;
        const auto* n = nodes.value(c.fromNodeId());
        if (n && n->schemaId() == u"chart.exit_plot" && !ids.contains(c.fromNodeId()))
            ids.push_back(c.fromNodeId());
    }
    return ids;
}

const JsonObject* RuntimePass::outputsOf(const QString& nodeId) const
{
    // Constant outputs are looked at first, then those of this pass, and null means the node has
    // produced nothing. The pointer leads into the stored map, so it should not be kept while
    // outputs are still being added.
    if (constOutputs)
        if (const auto c = constOutputs->constFind(nodeId); c != constOutputs->cend())
            return c->get();
    const auto o = outputs.constFind(nodeId);
    return o == outputs.cend() ? nullptr : &*o;
}

std::vector<JsonObject> RuntimePass::collectConnectedExitPlotTemplates() const
{
    std::vector<JsonObject> out;
    // The prepared context holds the ids of the document it was built from.
    const QStringList ids = prepared ? prepared->exitPlotNodeIds : connectedExitPlotNodeIds(*document);
    for (const QString& id : ids) {
        const JsonObject* o = outputsOf(id);
        if (!o)
            continue;
        const Json& t = field(*o, "plotTemplate");
        // The type is checked as well, since the node's output decides what it is. The templates
        // are copied, as they go on to protective exits that outlive this look-up.
        if (t.is_object() && textOf(field(t.get_object(), "templateType")) == u"exit")
            out.push_back(t.get_object());
    }
    return out;
}

void RuntimePass::renderAttachedOrderPlots(qint64 timeMs, const BlueprintRuntimeOrderIntent& intent, double prevQty,
                                           double fillPrice)
{
    // Called after each fill and after each live order. It draws nothing without a chart, a time
    // or a price, and the status test below lets through statuses starting with FILLED, and
    // LIVE_ACCEPTED.
    if (timeMs <= 0 || fillPrice <= 0 || !deps.chart)
        return;
    const QString status = intent.status.trimmed().toUpper();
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
    // In a replay, collectOrderIntents() has erased this key, so finding it there means the intent
    // is a protective exit that brought its templates along. Other replay intents are served by
    // their references.
    if (const Json* given = intent.extra.if_contains("plotTemplates"); given || !readExtraKeysOnly) {
        templates = templatesIn(given ? *given : nullJson());
    } else {
        // A replay's intent holds its references: the templates are read where the plot nodes' outputs hold them.
        forEachReferencedPlotTemplate(*this, intent.extra, [&](const Json& t) {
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
    for (const JsonObject* t : templates)
        deps.chart->renderOrderPlotTemplate(timeMs, map, state, *t, prevQty, fillPrice);
}

// ---- simulated matching ----

ExecutionConfig resolveExecutionConfig(const JsonObject& metadata, const QString& mode)
{
    // Rates are in basis points, a hundredth of a percent. Backtests start from lower costs than
    // other modes.
    const bool backtest = mode == u"backtest";
    const JsonObject exec = toIntent(field(metadata, "execution")).value_or(JsonObject{});
    const double fee = toDouble(field(exec, "feeBps"), -1);
    double maker = backtest ? 1 : 2;
    double taker = backtest ? 2 : 4;
    // feeBps sets both fees, and a fee given by its own name still wins: feeBps 10 with
    // takerFeeBps 6 gives maker 10 and taker 6. A missing or negative feeBps leaves the defaults.
    if (fee >= 0)
        maker = taker = fee;
    ExecutionConfig c;
    c.slippageBps = std::clamp(toDouble(field(exec, "slippageBps"), backtest ? 3 : 5), 0.0, 150.0);
    c.makerFeeBps = std::clamp(toDouble(field(exec, "makerFeeBps"), maker), 0.0, 80.0);
    c.takerFeeBps = std::clamp(toDouble(field(exec, "takerFeeBps"), taker), 0.0, 120.0);
    return c;
}

// Checks whether the current bar reached the stored stop or target of the position and returns at
// most one closing intent. The checks before it return nothing for a flat position, for one
// without protection, or for missing bar data.
std::vector<BlueprintRuntimeOrderIntent> RuntimePass::buildBacktestProtectiveExitIntents(
    const std::vector<JsonObject>& exitPlotTemplates)
{
    QString s = normalizeSymbolOf(state.value(QStringLiteral("context.symbol")));
    if (s.isEmpty())
        s = normalizeSymbolOf(state.value(QStringLiteral("backtest.primarySymbol")));
    if (s.isEmpty())
        s = QStringLiteral("BTCUSDT");
    const double q = toDouble(state.value(posKey(s, ".qty")));
    if (std::abs(q) <= kEps)
        return {};
    const double sl = toDouble(state.value(posKey(s, ".stopLossPrice")));
    const double tp = toDouble(state.value(posKey(s, ".takeProfitPrice")));
    if (!(sl > 0) && !(tp > 0))
        return {};
    const auto open = stateSeries(state, QStringLiteral("backtest.open.") + s);
    const auto high = stateSeries(state, QStringLiteral("backtest.high.") + s);
    const auto low = stateSeries(state, QStringLiteral("backtest.low.") + s);
    // A missing index becomes -1 and fails the range test below, so no exit is made without a
    // known bar. Each of the three series must reach the index.
    const qint64 i = toInt(state.value(QStringLiteral("backtest.index")), -1);
    for (const auto& series : {open, high, low})
        if (i < 0 || i >= qint64(series->size()))
            return {};
    const double o = (*open)[std::size_t(i)], h = (*high)[std::size_t(i)], l = (*low)[std::size_t(i)];
    bool stop = false, target = false;
    // A long is stopped when the low touches the stop and takes profit when the high touches the
    // target. For a short the two swap.
    if (q > 0) {
        stop = sl > 0 && l <= sl;
        target = tp > 0 && h >= tp;
    } else {
        stop = sl > 0 && h >= sl;
        target = tp > 0 && l <= tp;
    }
    if (!stop && !target)
        return {};
    // When one bar reaches both prices, the stop is taken, the worse of the two. Which came first
    // within the bar cannot be told from its range.
    const double trigger = stop ? sl : tp;
    // A bar that opens beyond the trigger fills at its open. A long with its stop at 95 exits at
    // 92 if the bar opens there, and one with its target at 110 exits at 115 on an open of 115.
    // Otherwise the trigger price holds.
    const double price = q > 0 ? (stop ? std::min(trigger, o) : std::max(trigger, o))
                               : (stop ? std::max(trigger, o) : std::min(trigger, o));
    const QString kind = stop ? QStringLiteral("protective_stop") : QStringLiteral("profit_target");
    BlueprintRuntimeOrderIntent r;
    r.intentId = QStringLiteral("intent_runtime_") + kind + u'_' + QString::number(nowMs);
    r.sourceNodeId = QStringLiteral("runtime_") + kind;
    r.symbol = s;
    r.side = q > 0 ? QStringLiteral("SELL") : QStringLiteral("BUY");
    r.qty = std::abs(q);
    r.requestedPrice = r.fillPrice = price;
    r.orderType = QStringLiteral("close_position");
    r.status = QStringLiteral("CREATED");
    r.reason = kind;
    r.extra["label"] = stop ? "Protective Stop" : "Profit Target";
    // The override makes the matcher fill at this price rather than at the next open, and the
    // protectiveExit flag gives the fill the current bar's time and lets it go through on the last
    // bar.
    r.extra["backtestFillPriceOverride"] = price;
    r.extra["protectiveExit"] = true;
    r.extra["triggerPrice"] = trigger;
    if (!exitPlotTemplates.empty()) {
        JsonArray a;
        for (const auto& t : exitPlotTemplates)
            a.push_back(t);
        r.extra["plotTemplates"] = std::move(a);
    }
    return {r};
}

namespace {

// The matching summary for a count of fills, filled in again only when the count or the text changes.
QString matchingCompletedText(int filled)
{
    thread_local QString text, made;
    thread_local int count = -1;
    // The translated text is compared as well as the count, so a change of language is noticed
    // even when the number of fills stays the same.
    const QString now = tr("blueprint_runtime_matching_completed");
    if (filled != count || now != text) {
        made = trParams("blueprint_runtime_matching_completed", {{QStringLiteral("count"), QString::number(filled)}});
        text = now;
        count = filled;
    }
    return made;
}

} // namespace

MatchResult RuntimePass::matchOrderIntents(const ExecutionConfig& config, std::vector<BlueprintRuntimeOrderIntent> given,
                                           const std::vector<JsonObject>& exitPlotTemplates, bool exitsPossible)
{
    // Each intent is matched in turn against the state as the ones before it left it, and ends in
    // one settled record with a status. The checks that need no price range come first, then the
    // fill is priced, cut to what can be traded, put into the position and drawn.
    MatchResult result;
    const bool spot = isSpotRuntimeMarket(state);
    std::vector<QString> opened;  // the symbols an open filled on, a few at most
    std::vector<BlueprintRuntimeOrderIntent> exits;
    // Protective exits go ahead of the new orders, so an order in the same pass finds the position
    // already closed.
    if (isBacktest && exitsPossible)
        exits = buildBacktestProtectiveExitIntents(exitPlotTemplates);
    // The pointers lead into the two vectors, neither of which grows or shrinks from here on.
    std::vector<BlueprintRuntimeOrderIntent*> work;
    work.reserve(exits.size() + given.size());
    for (auto& e : exits)
        work.push_back(&e);
    for (auto& g : given)
        work.push_back(&g);

    for (BlueprintRuntimeOrderIntent* inPtr : work) {
        BlueprintRuntimeOrderIntent& in = *inPtr;
        const QString s = resolveMatchedRuntimeOrderSymbol(in, state);
        const double qty = std::abs(in.qty);
        const QString type = isLowerAscii(in.orderType) ? in.orderType : in.orderType.toLower();
        JsonObject extra = std::move(in.extra);  // each intent is matched once
        QString side = resolveMountOrderDirectionSide(extra, type, state, in.side);
        // The position's keys, made once for the reads and writes below.
        const SymbolKeys& keys = symbolKeys(s);
        // References into the key table, good for this turn of the loop.
        const QString &kQty = keys.qty, &kAvg = keys.avg, &kOpen = keys.open;
        const double prevQty = toDouble(state.value(kQty));
        const double avgPrice = toDouble(state.value(kAvg));
        const qint64 openTime = toInt(state.value(kOpen), 0);
        if (type == u"close_position") {
            // A close never goes beyond the position it finds now, and always points against it.
            if (std::abs(prevQty) > kEps)
                side = prevQty > 0 ? QStringLiteral("SELL") : QStringLiteral("BUY");
            // The opening figures are taken from the position again and replace those worked out
            // when the intent was built, since an earlier fill in this call may have changed it.
            const double closeQty = std::min(std::abs(prevQty), qty);
            extra["openPrice"] = avgPrice;
            extra["openAmount"] = avgPrice * closeQty;
            extra["openTimeMs"] = openTime;
        }
        const bool isBuy = side == u"BUY";

        // Reference price and fill time.
        const auto closes = stateSeries(state, keys.closes);
        const auto opens = stateSeries(state, keys.opens);
        const auto times = stateIntSeries(state, keys.times);
        // P is the price an order would trade at and T the time given to the fill. In a backtest a
        // signal on bar i trades at the open of bar i + 1, because bar i is already complete when
        // the signal is known.
        double P;
        qint64 T;
        const bool protective = isBacktest && toBool(field(extra, "protectiveExit"), false);
        bool hasExecutionBar = true;
        qint64 execIndex = -1;
        if (isBacktest) {
            thread_local HeldRead indexKey(QStringLiteral("backtest.index"));
            const Json& barIndex = indexKey(state);  // nothing below writes the state
            double fallback;
            if (!closes->empty()) {
                const qint64 n = qint64(closes->size());
                fallback = (*closes)[std::size_t(std::clamp<qint64>(toInt(barIndex, n - 1), 0, n - 1))];
            } else {
                fallback = mockPrice(nowMs, s);
            }
            P = fallback;
            if (!opens->empty()) {
                const qint64 n = qint64(opens->size());
                // With 100 bars and index 98, the price is the open of bar 99. With index 99 there
                // is no next bar: the open of bar 99 is kept for the record and hasExecutionBar
                // turns false, on which the order is left unfilled below.
                const qint64 i = toInt(barIndex, n - 1);
                if (i + 1 >= 0 && i + 1 < n && (*opens)[std::size_t(i + 1)] > 0) {
                    P = (*opens)[std::size_t(i + 1)];
                    execIndex = i + 1;
                } else {
                    hasExecutionBar = false;
                    if (i >= 0 && i < n && (*opens)[std::size_t(i)] > 0)
                        P = (*opens)[std::size_t(i)];
                }
            } else {
                hasExecutionBar = false;
            }
            if (times->empty()) {
                T = nowMs;
            } else {
                const qint64 n = qint64(times->size());
                const qint64 i = std::clamp<qint64>(toInt(barIndex, n - 1), 0, n - 1);
                // A protective exit happened within the current bar, so it bears that bar's time
                // and not the next one's.
                if (protective) {
                    T = (*times)[std::size_t(i)] > 0 ? (*times)[std::size_t(i)] : nowMs;
                } else if (i + 1 < n && (*times)[std::size_t(i + 1)] > 0) {
                    T = (*times)[std::size_t(i + 1)];
                } else {
                    // Past the last bar, the time is the current bar's plus one interval: a bar at
                    // 600000 with a one-minute interval gives 660000. The backtest's interval
                    // comes first, then the context's, then one minute.
                    const Json& bi = state.value(QStringLiteral("backtest.interval"));
                    const Json& ci = state.value(QStringLiteral("context.interval"));
                    const qint64 L = intervalToMilliseconds(!bi.is_null() ? textOf(bi) : !ci.is_null() ? textOf(ci) : QStringLiteral("1m"));
                    const qint64 t = (*times)[std::size_t(i)];
                    T = t < 1 || L < 1 ? (nowMs >= 1 ? nowMs : t) : t + L;
                }
            }
        } else {
            const double snap = snapshot.lastPrices.value(s, 0.0);
            P = snap > 0 ? snap : mockPrice(nowMs, s);
            T = nowMs;
        }

        // Ends the matching of one intent by writing its record. It moves `extra` away, so keys
        // must be added before the call and nothing may read the map after it. The accounting
        // snapshot is taken here, so on a fill it shows the state after the trade.
        auto settle = [&](const char* status, const char* reasonKey, double q, double req, double fill, double pnl, double fee) {
            attachOrderAccountingSnapshot(extra, state);
            BlueprintRuntimeOrderIntent r;
            r.intentId = in.intentId;
            r.sourceNodeId = in.sourceNodeId;
            r.symbol = s;
            r.side = side;
            r.qty = q;
            r.requestedPrice = req;
            r.fillPrice = fill;
            r.orderType = type;
            r.status = QString::fromLatin1(status);
            r.reason = tr(reasonKey);
            r.realizedPnl = pnl;
            r.fee = fee;
            r.extra = std::move(extra);  // each settle ends the intent's matching
            result.intents.push_back(std::move(r));
        };
        auto markOpen = [&](double price, double q) {
            extra["openPrice"] = price;
            extra["openAmount"] = q * price;
            extra["openTimeMs"] = T;
            // The position's own opening time when there is one, else the time of this order. On a
            // fill the same key is set again after the position was updated.
            extra["positionOpenTimeMs"] = toInt(state.value(kOpen), T);
        };

        // This test comes before the one for cancels, so they too need a quantity above zero,
        // which the hand-written intents meet with 1.
        if (qty <= kEps) {
            settle("REJECTED", "blueprint_runtime_order_reason_qty_zero", qty, in.requestedPrice, in.requestedPrice, 0, 0);
            continue;
        }
        // These types change no position in a simulated run. They are recorded with their status
        // and the price they asked for.
        if (type == u"cancel_order" || type == u"cancel_all" || type == u"set_tpsl") {
            settle(type == u"set_tpsl" ? "TPSL_SET" : "CANCELLED",
                 type == u"set_tpsl"       ? "blueprint_runtime_order_reason_tpsl_updated"
                 : type == u"cancel_order" ? "blueprint_runtime_order_reason_cancel_recorded"
                                           : "blueprint_runtime_order_reason_cancel_all_recorded",
                 qty, in.requestedPrice, in.requestedPrice, 0, 0);
            continue;
        }
        if (type == u"close_position" && std::abs(prevQty) <= kEps) {
            settle("SKIPPED", "blueprint_runtime_order_reason_no_position_to_close", qty, P, P, 0, 0);
            continue;
        }
        // Paper runs never trade on made-up prices or candles.
        if (!isBacktest && field(extra, "marketDataReady").is_bool() && !field(extra, "marketDataReady").get_bool()) {
            settle("REJECTED", "blueprint_runtime_order_reason_market_data_not_ready", qty, in.requestedPrice,
                 in.requestedPrice, 0, 0);
            continue;
        }
        // One opening order is filled for each symbol in a call. A symbol is listed once an open
        // has filled, so an entry that was rejected or not touched does not stand in the way of
        // the next one.
        if (isOpenOrderType(type) && std::find(opened.begin(), opened.end(), s) != opened.end()) {
            const double price = in.requestedPrice > 0 && (!isBacktest || type == u"place_limit") ? in.requestedPrice : P;
            markOpen(price, qty);
            settle("SKIPPED", "blueprint_runtime_order_reason_open_filled_same_bar", qty, price, price, 0, 0);
            continue;
        }
        const bool isLimit = type == u"place_limit" || (type == u"close_position" && normalizeCloseOrderType(field(extra, "orderType")) == u"limit");
        const double override = toDouble(field(extra, "backtestFillPriceOverride"), 0);
        // R is the price the record shows as requested. For a limit order it is also the price the
        // market must touch and the one it fills at, while a market order outside a backtest fills
        // at P with slippage.
        const double R = isBacktest && !isLimit ? (override > 0 ? override : P) : (in.requestedPrice > 0 ? in.requestedPrice : P);

        // A backtest order that needs the next bar waits for one; on the last bar it stays unfilled.
        if (isBacktest && !protective && !hasExecutionBar && !closes->empty()) {
            // The record still gets the figures the trade would have had, with fee and profit 0,
            // and the position stays as it was.
            if (type == u"close_position") {
                extra["closePrice"] = R;
                extra["closeAmount"] = std::min(std::abs(prevQty), qty) * R;
                extra["closeTimeMs"] = T;
                extra["positionOpenTimeMs"] = openTime;
            } else {
                markOpen(R, qty);
            }
            settle("UNFILLED", "blueprint_runtime_order_reason_no_execution_bar", qty, R, R, 0, 0);
            continue;
        }

        const char* status;
        const char* reason;
        double rate;
        double F;
        if (isLimit) {
            double lo, hi;
            const auto highs = stateSeries(state, keys.highs);
            const auto lows = stateSeries(state, keys.lows);
            // A limit order is tested against the bar it would trade on, not the bar that gave the
            // signal. Without such a bar, a band around the price stands in for it.
            if (isBacktest && execIndex >= 0 && execIndex < qint64(highs->size()) && execIndex < qint64(lows->size())) {
                // The execution bar's own range.
                lo = (*lows)[std::size_t(execIndex)];
                hi = (*highs)[std::size_t(execIndex)];
            } else if (P > 0) {
                // The band is 0.12 percent of the price to each side, and at least 0.01: at 50000
                // it runs from 49940 to 50060. Its lower end is kept above zero.
                const double W = std::max(P * 0.0012, 0.01);
                lo = std::max(P - W, 0.0001);
                hi = P + W;
            } else {
                const MockBar b = mockBar(nowMs, s);
                lo = b.low;
                hi = b.high;
            }
            // A BUY is touched when the market came down to the limit, a SELL when it went up to
            // it. With a low of 99, a BUY at 100 fills and one at 98 does not.
            const bool touched = isBuy ? R >= lo : R <= hi;
            if (!touched) {
                if (type == u"close_position") {
                    extra["closePrice"] = R;
                    extra["closeAmount"] = std::min(std::abs(prevQty), qty) * R;
                    extra["closeTimeMs"] = T;
                    extra["positionOpenTimeMs"] = openTime;
                } else {
                    markOpen(R, qty);
                }
                settle(isBacktest ? "UNFILLED" : "PENDING", "blueprint_runtime_order_reason_limit_not_touched", qty, R, R, 0, 0);
                continue;
            }
            status = "FILLED_LIMIT";
            reason = "blueprint_runtime_order_reason_limit_touched_bar";
            rate = config.makerFeeBps;
            // A limit order fills at its own price, with the maker fee and no slippage, even when
            // the market opened at a better one.
            F = R;
        } else {
            // A backtest fills at the override or the next open without slippage. Elsewhere
            // slippage works against the trader: at 10000 with 5 basis points a BUY pays 10005 and
            // a SELL gets 9995.
            if (isBacktest)
                F = override > 0 ? override : P;
            else
                F = P * (1 + (isBuy ? 1 : -1) * config.slippageBps / 10000);
            status = "FILLED_MARKET";
            reason = isBacktest ? "blueprint_runtime_order_reason_backtest_open_fill"
                                : "blueprint_runtime_order_reason_market_slippage_fill";
            rate = config.takerFeeBps;
        }

        double Q = qty;
        if (type == u"close_position")
            Q = std::min(qty, std::abs(prevQty));
        // A spot account cannot go short, so a SELL is cut to what is held, and with nothing held
        // it is skipped. Closes were already capped above.
        if (spot && !isBuy && type != u"close_position") {
            const double held = std::max(prevQty, 0.0);
            if (held <= kEps) {
                settle("SKIPPED", "blueprint_runtime_order_reason_spot_no_position_sell", qty, R, F, 0, 0);
                continue;
            }
            Q = std::min(qty, held);
        }
        if (spot && isBuy) {
            const double cash = resolveSpotCashBalance(state);
            // The fee is part of the unit cost, so the purchase and its fee together fit the cash.
            // With 1000 in cash, a price of 100 and 2 basis points, a unit costs 100.02 and about
            // 9.998 can be bought. A larger order is cut down to that rather than refused.
            const double unitCost = F * (1 + rate / 10000);
            const double maxQty = cash > kEps && F > kEps && unitCost > kEps ? cash / unitCost : 0;
            if (maxQty <= kEps) {
                settle("REJECTED", "blueprint_runtime_order_reason_spot_insufficient_funds", qty, R, F, 0, 0);
                continue;
            }
            Q = std::min(Q, maxQty);
        }
        // In quote currency and for the quantity really traded: 2 units at 100 with 4 basis points
        // cost 0.08.
        const double fee = Q * F * rate / 10000;
        // This writes the position into the state, so the new quantity has to be read after it.
        // prevQty, read before, still holds the old one, and the pair tells an open from a change
        // or a close.
        const double gross = applyFillToPosition(spot, T, state, side, kQty, kAvg, kOpen, fee, F, Q);
        const double newQty = toDouble(state.value(kQty));
        // Stop and target prices are set when a flat position is opened, from the fill price: a
        // BUY at 200 with 1 and 2 percent gets 198 and 204, a SELL 202 and 196. Adding to a
        // position leaves the stored prices as they are.
        if (std::abs(newQty) > kEps && std::abs(prevQty) <= kEps && type != u"close_position") {
            const double sl = toDouble(field(extra, "stopLossPct"));
            const double tp = toDouble(field(extra, "takeProfitPct"));
            if (sl > 0)
                setScalar(state, keys.stop, isBuy ? F * (1 - sl / 100) : F * (1 + sl / 100));
            if (tp > 0)
                setScalar(state, keys.take, isBuy ? F * (1 + tp / 100) : F * (1 - tp / 100));
        }
        // Once the position is flat its stop and target go, or the next position in this symbol
        // could be closed by prices that belonged to this one.
        if (std::abs(newQty) <= kEps) {
            state.remove(keys.stop);
            state.remove(keys.take);
        }
        const double net = gross - fee;
        accumulatePerformanceStats(T, state, s, fee, net, newQty, prevQty);
        if (type == u"close_position") {
            extra["closePrice"] = F;
            extra["closeAmount"] = std::min(std::abs(prevQty), Q) * F;
            extra["closeTimeMs"] = T;
            extra["positionOpenTimeMs"] = openTime;
        } else {
            extra["openPrice"] = F;
            extra["openAmount"] = Q * F;
            extra["openTimeMs"] = T;
            extra["positionOpenTimeMs"] = toInt(state.value(kOpen), T);
        }
        settle(status, reason, Q, R, F, net, fee);
        // Drawn after settling, because the references and templates sit in the extra map that was
        // moved into the record. The quantity before the fill is passed along with the fill price.
        renderAttachedOrderPlots(T, result.intents.back(), prevQty, F);
        if (isOpenOrderType(type) && std::find(opened.begin(), opened.end(), s) == opened.end())
            opened.push_back(s);
        result.pnlDelta += net;
    }
    int filled = 0;
    // Both kinds of fill start with FILLED. Skipped, rejected and unfilled records are not
    // counted, and with no fills there is no message.
    for (const auto& r : result.intents)
        filled += r.status.startsWith(u"FILLED") ? 1 : 0;
    if (filled > 0)
        result.diagnostics.push_back(
            {QStringLiteral("INFO"),
             matchingCompletedText(filled)});
    return result;
}

// ---- live matching ----

namespace {

QString firstTextInMap(const JsonObject& map, std::initializer_list<const char*> keys)
{
    for (const char* k : keys) {
        const QString t = textOf(field(map, k)).trimmed();
        if (!t.isEmpty())
            return t;
    }
    return {};
}

double firstPositiveDouble(std::initializer_list<const Json*> values)
{
    // Null pointers are allowed and are passed over like zero, negative and unreadable values, so
    // callers can list if_contains() results directly.
    for (const Json* v : values) {
        const double d = v ? toDouble(*v, 0) : 0;
        if (d > 0)
            return d;
    }
    return 0;
}

double resolveLivePositionQty(const JsonObject& position)
{
    // Accounts name the size of a position in different ways, so the first of these keys with a
    // size above the threshold is taken. The result is signed: a negative size stays, and a
    // positive one is turned when the side says short, so size 3 with posSide "short" gives -3.
    double q = 0;
    for (const char* k : {"qty", "size", "positionAmt", "contracts"}) {
        const double d = toDouble(field(position, k), 0);
        if (std::abs(d) > kEps) {
            q = d;
            break;
        }
    }
    if (q == 0)
        return 0;
    if (q < 0)
        return q;
    const QString side = firstTextInMap(position, {"side", "positionSide", "posSide"}).toLower();
    return side == u"short" || side == u"sell" || side == u"net_short" ? -q : q;
}

bool isShortLivePosition(const JsonObject& position, double qty)
{
    // A negative size settles it. For a positive one the side text decides.
    if (qty < 0)
        return true;
    const QString side = firstTextInMap(position, {"side", "positionSide", "posSide"}).toLower();
    return side == u"short" || side == u"sell" || side == u"net_short";
}

JsonObject resolveLivePositionSnapshot(const BlueprintRuntimeMarketSnapshot& snapshot, const BlueprintRuntimeState& state,
                                       const QString& symbol)
{
    // The account's own position comes first, and one that names no symbol is taken as belonging
    // to the one asked for. If it is for another symbol or is empty, the position kept in the
    // state is used. An empty map means there is none.
    const Json& pos = field(snapshot.account, "position");
    if (pos.is_object()) {
        const JsonObject& p = pos.get_object();
        const Json& sJ = field(p, "symbol");
        const QString ps = normalizeSymbolOf(sJ.is_null() ? field(p, "rawSymbol") : sJ);
        if ((ps.isEmpty() || ps == symbol) && std::abs(resolveLivePositionQty(p)) > kEps)
            return p;
    }
    const double q = toDouble(state.value(posKey(symbol, ".qty")));
    if (std::abs(q) <= kEps)
        return {};
    return JsonObject{{"symbol", jstr(symbol)},
                      {"qty", q},
                      {"entryPrice", state.value(posKey(symbol, ".avgPrice"))},
                      {"side", q >= 0 ? "long" : "short"}};
}

JsonObject resolveLiveTpSlRequest(const JsonObject& extra, const BlueprintRuntimeMarketSnapshot& snapshot,
                                  const BlueprintRuntimeState& state, const QString& symbol, double referencePrice)
{
    // Works out the protective prices to send. The result holds either a "reason", which means
    // nothing should be sent, or the two prices with a null for one that is not set.
    const JsonObject position = resolveLivePositionSnapshot(snapshot, state, symbol);
    const double qty = resolveLivePositionQty(position);
    if (std::abs(qty) <= kEps)
        return JsonObject{{"reason", "No open position to close."}};
    const bool isShort = isShortLivePosition(position, qty);
    // The helper takes pointers, so the reference price needs a JSON value that lives through the
    // call. It is the last choice after the account's entry price and the one in the state.
    const Json ref(referencePrice);
    const Json& stateAvg = state.value(posKey(symbol, ".avgPrice"));
    const double entry = firstPositiveDouble({position.if_contains("entryPrice"), position.if_contains("openAvgPrice"),
                                              position.if_contains("avgPrice"), &stateAvg, &ref});
    if (entry > 0) {
        auto ex = [&](std::initializer_list<const char*> keys) {
            for (const char* k : keys) {
                const double d = toDouble(field(extra, k), 0);
                if (d > 0)
                    return d;
            }
            return 0.0;
        };
        // Stop and target are found apart, each from a price first, then from points, then from a
        // percentage. For a long entered at 100, a profit of 5 gives a target of 105, and a
        // percentage given beside it is not used. For a short the distances go the other way.
        std::optional<double> tp, sl;
        if (const double v = ex({"takeProfitPrice", "takeProfit", "tpPrice", "tp", "limit"}); v > 0)
            tp = v;
        if (const double v = ex({"stopLossPrice", "stopLoss", "slPrice", "sl", "stop"}); v > 0)
            sl = v;
        if (const double p = ex({"profitPoints", "profit"}); !tp && p > 0)
            tp = isShort ? entry - p : entry + p;
        if (const double l = ex({"lossPoints", "loss"}); !sl && l > 0)
            sl = isShort ? entry + l : entry - l;
        if (const double pct = ex({"takeProfitPct", "tpPct"}); !tp && pct > 0)
            tp = isShort ? entry * (1 - pct / 100) : entry * (1 + pct / 100);
        if (const double pct = ex({"stopLossPct", "slPct"}); !sl && pct > 0)
            sl = isShort ? entry * (1 + pct / 100) : entry * (1 - pct / 100);
        // A distance larger than the entry leads to a price at or below zero: a long from 100 with
        // a loss of 150 points gives -50. Such a price counts as not set.
        if (tp && *tp <= 0)
            tp.reset();
        if (sl && *sl <= 0)
            sl.reset();
        if (tp || sl)
            return JsonObject{{"takeProfitPrice", tp ? Json(*tp) : Json()},
                              {"stopLossPrice", sl ? Json(*sl) : Json()},
                              {"positionSide", jstr(firstTextInMap(position, {"positionSide", "posSide"}))}};
    }
    return JsonObject{{"reason", jstr(tr("runtime_gateway_missing_tpsl_price"))}};
}

struct CancelIds
{
    QString algoId, clientAlgoId, clientOrderId, orderId;
};

CancelIds cancelIdsOf(const JsonObject& extra)
{
    // Each id goes by several names, and the first one that is not blank is taken. Ids that were
    // not given stay empty and are passed to the gateway that way.
    return {firstTextInMap(extra, {"algoId", "targetAlgoId"}),
            firstTextInMap(extra, {"clientAlgoId", "algoClOrdId", "clientAlgoOrderId"}),
            firstTextInMap(extra, {"clientOrderId", "clOrdId", "clientOid", "orderLinkId"}),
            firstTextInMap(extra, {"orderId", "ordId", "targetOrderId"})};
}

double resolveLiveOrderResultQuantity(const Json& raw, double fallback)
{
    // The gateway may have changed the quantity to fit the market's steps. The first positive
    // figure found in the raw reply is used, else the quantity that was asked for.
    if (raw.is_object())
        for (const char* k : {"normalizedQuantity", "bybitAdjustedQty"})
            if (const double v = toDouble(field(raw.get_object(), k), 0); v > 0)
                return v;
    return fallback;
}

bool shouldSubmitLiveOpenOrderAsQuote(const JsonObject& extra, bool isOpen)
{
    if (!isOpen)
        return false;
    // Opening orders in these modes are sent as an amount in quote currency, in line with how
    // buildOrderIntent() sizes them. Closes, and opening orders with no mode, are sent in base
    // units.
    const QString m = textOf(field(extra, "qtyMode")).trimmed().toLower();
    return m == u"fixed" || m == u"amount" || m == u"quantity" || m == u"percent" || m == u"percentage";
}

Json jsonSafeTradingValue(const Json& v)
{
    return jsonSafeValue(v);
}

} // namespace

namespace {

// One gateway call of the live matcher, with every argument held by value.
struct LiveCall
{
    enum Kind { cancel, cancelAll, tpsl, close, submit } kind = submit;
    CancelIds ids;
    QString positionSide;
    // An empty value means that side of the protection was not worked out. Both are used by the
    // tpsl call alone.
    std::optional<double> stopLoss, takeProfit;
    QString orderType, unit, side, symbol, intentId;
    double ref = 0, quantity = 0;
    bool closeFlag = false;
    JsonObject extra;
};

QCoro::Task<BlueprintRuntimeLiveOrderResult> dispatchLiveCall(BlueprintRuntimeGateway* gw,
                                                              BlueprintRuntimeGatewayContext context, LiveCall call)
{
    // The arguments are taken by value and so live in the coroutine's own frame while it waits.
    // The gateway is held by pointer and must outlive the wait.
    BlueprintRuntimeLiveOrderResult r;
    switch (call.kind) {
    case LiveCall::cancel:
        r = co_await gw->cancelLiveOrder(call.ids.algoId, call.ids.clientAlgoId, call.ids.clientOrderId, context,
                                         call.intentId, call.ids.orderId, call.symbol);
        break;
    case LiveCall::cancelAll: r = co_await gw->cancelAllLiveOrders(context, call.intentId, call.symbol); break;
    case LiveCall::tpsl:
        r = co_await gw->updateLivePositionTpSl(context, call.positionSide, call.stopLoss, call.symbol, call.takeProfit);
        break;
    // No quantity is passed for this call. Partial and limit closes go through submitLiveOrder
    // with the close flag instead.
    case LiveCall::close: r = co_await gw->closeLivePosition(call.side, context, call.intentId, call.symbol, call.ref); break;
    case LiveCall::submit:
        r = co_await gw->submitLiveOrder(context, call.extra, call.intentId, call.orderType, call.unit, call.ref,
                                         call.quantity, call.closeFlag, call.side, call.symbol);
        break;
    }
    co_return r;
}

// The live guards and write-back around each gateway call; plain code, the coroutine only awaits.
class LiveMatcher
{
public:
    // Keeps references to the pass and its state, so it must not outlive them. For each intent
    // begin() fills the members, the gateway is called if it returned true, and complete() reads
    // the same members. The next begin() overwrites them, so one intent has to be finished before
    // another is started.
    explicit LiveMatcher(RuntimePass& pass) : p(pass), state(pass.state) {}

    MatchResult result;

    // False when the intent is settled without the gateway.
    bool begin(const BlueprintRuntimeOrderIntent& intent, LiveCall& call)
    {
        in = intent;
        symbol = resolveMatchedRuntimeOrderSymbol(in, state);
        type = in.orderType.toLower();
        baseQty = std::abs(in.qty);
        extra = in.extra;
        side = resolveMountOrderDirectionSide(extra, type, state, in.side);
        ref = p.snapshot.lastPrices.value(normalizeSymbol(symbol), 0.0);
        // Without a last price a made-up one stands in, and a price in the request replaces
        // either. Opening or closing on made-up data is stopped further down by the
        // marketDataReady flag.
        if (!(ref > 0))
            ref = mockSeries(1, p.nowMs, symbol).front();
        if (in.requestedPrice > 0)
            ref = in.requestedPrice;
        isOpen = type.trimmed() == u"place_market" || type.trimmed() == u"place_limit";
        closeAll = false;
        plain = false;
        // The call is cleared first, so nothing set for an earlier intent can go out with this
        // one.
        call = {};
        call.symbol = symbol;
        call.intentId = in.intentId;
        call.ref = ref;
        call.side = side;

        // When the state holds no answer, a run without a mount counts as confirmed and a mounted
        // one does not, so a mounted blueprint sends no live orders until the flag is set.
        const bool confirmed =
            toBool(state.value(QStringLiteral("runtime.liveConfirmed")), p.context.mountId.trimmed().isEmpty());
        if (!confirmed)
            return rejectByGuard(tr("blueprint_runtime_live_rejected_unconfirmed"));
        // Cancels and protective prices need the confirmation but skip the checks below on data,
        // order value and daily count. They open no exposure and should not be held up by limits
        // on new orders.
        if (type == u"cancel_order" || type == u"cancel_all" || type == u"set_tpsl") {
            plain = true;
            if (type == u"cancel_order") {
                call.kind = LiveCall::cancel;
                call.ids = cancelIdsOf(extra);
                return true;
            }
            if (type == u"cancel_all") {
                call.kind = LiveCall::cancelAll;
                return true;
            }
            const JsonObject req = resolveLiveTpSlRequest(extra, p.snapshot, state, symbol, ref);
            const QString reason = textOf(field(req, "reason"));
            // A reason means no price could be worked out. The intent is then recorded as
            // rejected, in the same way as if the gateway had turned it down.
            if (!reason.isEmpty()) {
                BlueprintRuntimeLiveOrderResult r;
                r.status = QStringLiteral("LIVE_REJECTED");
                r.reason = reason;
                completePlain(r);
                return false;
            }
            auto price = [&](const char* k) -> std::optional<double> {
                const Json& v = field(req, k);
                if (v.is_null())
                    return std::nullopt;
                return toDouble(v);
            };
            call.kind = LiveCall::tpsl;
            call.positionSide = textOf(field(req, "positionSide"));
            call.stopLoss = price("stopLossPrice");
            call.takeProfit = price("takeProfitPrice");
            // The prices worked out are written back into extra, so the record shows what was sent
            // even when the node gave points or percentages.
            if (!field(req, "takeProfitPrice").is_null())
                extra["takeProfitPrice"] = field(req, "takeProfitPrice");
            if (!field(req, "stopLossPrice").is_null())
                extra["stopLossPrice"] = field(req, "stopLossPrice");
            if (!textOf(field(req, "positionSide")).trimmed().isEmpty())
                extra["positionSide"] = field(req, "positionSide");
            return true;
        }
        // Live runs never trade on made-up prices or candles.
        if (field(extra, "marketDataReady").is_bool() && !field(extra, "marketDataReady").get_bool())
            return rejectByGuard(tr("blueprint_runtime_order_reason_market_data_not_ready"));
        // A limit that is missing or not above zero switches the check off. The order's value is
        // its base quantity times the reference price, so 0.5 at 3000 is 1500, and closes are held
        // to the limit too.
        const double limit = toDouble(state.value(QStringLiteral("risk.maxOrderValue")));
        const double notional = baseQty * ref;
        if (limit > 0 && notional > limit)
            return rejectByGuard(trParams("blueprint_runtime_live_rejected_order_value_limit",
                                          {{QStringLiteral("value"), QString::number(notional, 'f', 2)},
                                           {QStringLiteral("limit"), QString::number(limit, 'f', 2)}}));
        if (limit > 0)
            extra["riskMaxOrderValue"] = limit;
        // The count follows the local calendar day, so it starts over at local midnight and not at
        // midnight UTC. Month and day are padded to two digits to keep the text the same in length
        // and form.
        const QDate d = QDateTime::fromMSecsSinceEpoch(p.nowMs).toLocalTime().date();
        const QString day = QStringLiteral("%1-%2-%3")
                                .arg(d.year())
                                .arg(d.month(), 2, 10, QLatin1Char('0'))
                                .arg(d.day(), 2, 10, QLatin1Char('0'));
        // The first order that gets this far on a new day resets the count, before the limit is
        // looked at.
        if (textOf(state.value(QStringLiteral("live.orderCount.day"))) != day) {
            state.set(QStringLiteral("live.orderCount.day"), jstr(day));
            state.set(QStringLiteral("live.orderCount.value"), std::int64_t(0));
        }
        // A maximum below 1 means no limit. The count goes up in complete() once the gateway
        // accepts, so refused orders do not use it up.
        const qint64 maxDaily = toInt(state.value(QStringLiteral("risk.maxDailyOrders")));
        if (maxDaily >= 1 && toInt(state.value(QStringLiteral("live.orderCount.value"))) >= maxDaily)
            return rejectByGuard(trParams("blueprint_runtime_live_rejected_daily_order_limit",
                                          {{QStringLiteral("limit"), QString::number(maxDaily)}}));
        // After an accepted opening order, further ones for the symbol in the same call are
        // recorded as skipped and not sent.
        if (isOpen && opened.contains(symbol)) {
            extra["openPrice"] = ref;
            extra["openAmount"] = notional;
            extra["openTimeMs"] = p.nowMs;
            extra["positionOpenTimeMs"] = toInt(state.value(posKey(symbol, ".openTimeMs")), p.nowMs);
            attachOrderAccountingSnapshot(extra, state);
            result.intents.push_back(outcome(QStringLiteral("LIVE_SKIPPED"),
                                             tr("blueprint_runtime_live_reason_open_requested_same_bar"), baseQty));
            return false;
        }
        const bool limitClose = normalizeCloseOrderType(field(extra, "orderType")) == u"limit";
        // True for a market close of the whole position, and a missing mode counts as whole. It
        // takes its own way to the gateway, without a quantity.
        closeAll = type == u"close_position" && !limitClose && textOr(field(extra, "qtyMode"), "all").toLower() == u"all";
        if (closeAll) {
            // The marker is set when a close found nothing to close or closed everything. While it
            // stands and no position is seen, another close of this kind is dropped without a
            // record, so a close signal repeated at each pass does not call the gateway each time.
            // A position that shows up clears it.
            if (!resolveLivePositionSnapshot(p.snapshot, state, symbol).empty())
                state.remove(kNoPosition + symbol);
            else if (toBool(state.value(kNoPosition + symbol), false))
                return false;
        }
        const bool asQuote = shouldSubmitLiveOpenOrderAsQuote(extra, isOpen);
        double amount = 0;
        // The amount worked out with the intent is used, else the quantity times the price. If
        // that gives nothing, the order goes out in base units instead.
        if (asQuote) {
            amount = toDouble(field(extra, "openAmount"));
            if (!(amount > 0))
                amount = ref > 0 ? baseQty * ref : 0;
        }
        const bool quote = asQuote && amount > 0;
        const double sendQty = quote ? amount : baseQty;
        // The quantity sent, its unit and the price behind it are recorded. A full close sends no
        // quantity, so there is nothing to note for it.
        if (!closeAll) {
            extra["submitQuantity"] = sendQty;
            extra["submitQuantityUnit"] = quote ? "quote" : "base";
            extra["submitReferencePrice"] = ref;
        }
        if (closeAll) {
            call.kind = LiveCall::close;
            return true;
        }
        call.kind = LiveCall::submit;
        // Copied after the keys above were added, so the gateway sees them as well. The member
        // keeps its own map for complete().
        call.extra = extra;
        // The gateway is given a close as a plain limit or market order, and closeFlag tells it
        // apart from an open.
        call.orderType = type == u"close_position" ? (limitClose ? QStringLiteral("place_limit") : QStringLiteral("place_market"))
                                                   : type;
        call.unit = quote ? QStringLiteral("quote") : QStringLiteral("base");
        call.quantity = sendQty;
        call.closeFlag = type == u"close_position";
        return true;
    }

    void complete(const BlueprintRuntimeLiveOrderResult& r)
    {
        if (plain) {
            completePlain(r);
            return;
        }
        if (r.accepted) {
            // Counted here and not in begin(), so the daily limit measures accepted orders.
            // Cancels and protective price updates took the other way and are not counted.
            state.set(QStringLiteral("live.orderCount.value"), toInt(state.value(QStringLiteral("live.orderCount.value"))) + 1);
            ++accepted;
            if (isOpen) {
                opened.insert(symbol);
                // An accepted open may lead to a position, so the next full close must be allowed
                // to reach the gateway again.
                state.remove(kNoPosition + symbol);
            }
        } else {
            ++rejected;
            const QString reason = r.reason.trimmed();
            const QString lower = reason.toLower();
            const QString status = r.status.trimmed().toUpper();
            // That there was no position is recognised from the wording and codes in the reason,
            // with the text compared in plain, key and translated form. If that wording changes,
            // the marker is no longer set and full closes are sent at each signal.
            const bool noPosition = lower.contains(u"insufficient open positions") || lower.contains(u"code=1048")
                                    || lower.contains(u"\"code\":1048")
                                    || (status.contains(u"SKIPPED")
                                        && (reason == u"No open position to close."
                                            || reason == u"runtime_gateway_no_position_to_close"
                                            || reason == tr("runtime_gateway_no_position_to_close")));
            if (closeAll && noPosition)
                state.set(kNoPosition + symbol, true);
        }
        if (!r.requestId.trimmed().isEmpty()) {
            state.set(QStringLiteral("live.request.") + in.intentId, jstr(r.requestId.trimmed()));
            extra["liveRequestId"] = jstr(r.requestId.trimmed());
        }
        if (!r.raw.is_null())
            extra["liveRaw"] = jsonSafeTradingValue(r.raw);
        const double effective = resolveLiveOrderResultQuantity(r.raw, baseQty);
        // The adjusted quantity is noted when it really differs: 1.234 asked and 1.23 taken gives
        // gatewayAdjustedQty 1.23. The amounts below use the adjusted figure.
        if (std::abs(effective - baseQty) > 1e-10)
            extra["gatewayAdjustedQty"] = effective;
        if (type == u"close_position") {
            extra["closePrice"] = ref;
            extra["closeAmount"] = effective * ref;
            extra["closeTimeMs"] = p.nowMs;
            extra["positionOpenTimeMs"] = toInt(state.value(posKey(symbol, ".openTimeMs")));
        } else {
            extra["openPrice"] = ref;
            extra["openAmount"] = effective * ref;
            extra["openTimeMs"] = p.nowMs;
            extra["positionOpenTimeMs"] = toInt(state.value(posKey(symbol, ".openTimeMs")), p.nowMs);
        }
        // Read before the position is cleared, so the plot is given the quantity that was held
        // when the close was sent.
        const double before = toDouble(state.value(posKey(symbol, ".qty")));
        // An accepted full close sets the stored position to flat at once and leaves the marker,
        // without waiting for the next account snapshot. Other accepted orders leave the stored
        // position as it is.
        if (r.accepted && closeAll) {
            state.set(posKey(symbol, ".qty"), 0.0);
            state.set(posKey(symbol, ".avgPrice"), 0.0);
            state.set(posKey(symbol, ".openTimeMs"), std::int64_t(0));
            state.set(kNoPosition + symbol, true);
        }
        // Taken after the state was changed, so the record's accounting shows the flat position.
        attachOrderAccountingSnapshot(extra, state);
        result.intents.push_back(outcome(r.status, r.reason, effective));
        // Called for refused orders too, and the status test inside draws nothing for them.
        p.renderAttachedOrderPlots(p.nowMs, result.intents.back(), before, ref);
    }

    void finish()
    {
        if (accepted > 0)
            result.diagnostics.push_back(
                {QStringLiteral("INFO"), QStringLiteral("Live gateway accepted %1 order(s)").arg(accepted)});
        if (rejected > 0)
            result.diagnostics.push_back(
                {QStringLiteral("WARN"), QStringLiteral("Live gateway rejected/skipped %1 order(s)").arg(rejected)});
    }

private:
    BlueprintRuntimeOrderIntent outcome(const QString& status, const QString& reason, double q) const
    {
        // The extra map is copied and not moved, so the member can still be used after a record
        // has been made.
        BlueprintRuntimeOrderIntent r;
        r.intentId = in.intentId;
        r.sourceNodeId = in.sourceNodeId;
        r.symbol = symbol;
        r.side = side;
        r.qty = q;
        r.requestedPrice = r.fillPrice = ref;
        r.orderType = type;
        r.status = status;
        r.reason = reason;
        r.extra = extra;
        return r;
    }
    bool rejectByGuard(const QString& reason)
    {
        // Returns false so that begin() can hand the refusal straight on and the gateway is not
        // called. The refusal is recorded and counts towards the warning in finish().
        attachOrderAccountingSnapshot(extra, state);
        result.intents.push_back(outcome(QStringLiteral("LIVE_REJECTED"), reason, baseQty));
        ++rejected;
        return false;
    }
    void completePlain(const BlueprintRuntimeLiveOrderResult& r)
    {
        (r.accepted ? accepted : rejected) += 1;
        // The request id is kept in the state under the intent's id. Unlike complete(), this
        // touches neither the daily count nor the position.
        if (!r.requestId.trimmed().isEmpty())
            state.set(QStringLiteral("live.request.") + in.intentId, jstr(r.requestId.trimmed()));
        attachOrderAccountingSnapshot(extra, state);
        result.intents.push_back(outcome(r.status, r.reason, baseQty));
    }

    const QString kNoPosition = QStringLiteral("live.closeNoPosition.");
    RuntimePass& p;
    BlueprintRuntimeState& state;
    int accepted = 0;
    int rejected = 0;
    // Lives as long as the matcher, that is for one call of matchOrderIntentsLive(), and starts
    // empty at the next.
    QSet<QString> opened;
    BlueprintRuntimeOrderIntent in;
    QString symbol, type, side;
    double baseQty = 0, ref = 0;
    JsonObject extra;
    bool isOpen = false, closeAll = false, plain = false;
};

} // namespace

QCoro::Task<MatchResult> RuntimePass::matchOrderIntentsLive(std::vector<BlueprintRuntimeOrderIntent> intents)
{
    // Used when no gateway was set, so the loop needs no null check and the orders get whatever
    // answer the plain base class gives.
    static BlueprintRuntimeGateway none;
    BlueprintRuntimeGateway* gw = deps.gateway ? deps.gateway : &none;
    auto matcher = std::make_unique<LiveMatcher>(*this);
    // The calls are awaited one after another. The guards for the next intent thus see the daily
    // count, the opened symbols and the position as the previous answer left them, which sending
    // them together would break.
    for (std::size_t i = 0; i < intents.size(); ++i) {
        LiveCall call;
        // The intent was settled or dropped without the gateway, so complete() must not run for
        // it.
        if (!matcher->begin(intents[i], call))
            continue;
        const BlueprintRuntimeLiveOrderResult r = co_await dispatchLiveCall(gw, context, call);
        matcher->complete(r);
    }
    matcher->finish();
    MatchResult out = std::move(matcher->result);
    co_return out;
}

bool isMarketDataReal(const RuntimePass& pass, const QString& symbol)
{
    // Backtest data always counts as real. In other modes a symbol is real unless it is on the
    // pass's mock list.
    return pass.isBacktest || !pass.mockDataSymbols.contains(symbol);
}

} // namespace morvi::blueprint_runtime
