// Simulated and live matching of a pass's order intents.

#include <algorithm>
#include <cmath>

#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_state_writes.h"

namespace morvi::blueprint_runtime {

namespace {

// The fallback stands in for a JSON null alone; a value that is present but empty keeps its own
// empty text.
QString textOr(const Json& v, const char* fallback)
{
    return v.is_null() ? QString::fromLatin1(fallback) : textOf(v);
}

// Hands back a copy of the object, or nothing for any other JSON kind, so a caller can put an
// empty object in place of a malformed setting.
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

// Builds the state key of one position field: BTCUSDT with ".qty" gives "position.BTCUSDT.qty".
// The suffix carries its own dot.
QString posKey(const QString& symbol, const char* suffix)
{
    return QStringLiteral("position.") + symbol + QLatin1String(suffix);
}

} // namespace

PassMatching::PassMatching(RuntimePass& pass, PassOrders& orders)
    : pass(pass), orders(orders), deps(pass.deps), state(pass.state), nowMs(pass.nowMs), isBacktest(pass.isBacktest),
      snapshot(pass.snapshot), context(pass.context)
{
}

// ---- simulated matching ----

ExecutionConfig resolveExecutionConfig(const JsonObject& metadata, const QString& mode)
{
    const bool backtest = mode == u"backtest";
    const JsonObject exec = toIntent(field(metadata, "execution")).value_or(JsonObject{});
    // The default of -1 marks a missing fee, so an explicit fee of 0 still counts as given and
    // sets both rates to zero.
    const double fee = toDouble(field(exec, "feeBps"), -1);
    double maker = backtest ? 1 : 2;
    double taker = backtest ? 2 : 4;
    if (fee >= 0)
        maker = taker = fee;
    ExecutionConfig c;
    // Each value falls back first and is clamped after, so a shared fee is bounded too: feeBps 100
    // with no separate rates gives maker 80 and taker 100. A separate makerFeeBps or takerFeeBps
    // wins over feeBps.
    c.slippageBps = std::clamp(toDouble(field(exec, "slippageBps"), backtest ? 3 : 5), 0.0, 150.0);
    c.makerFeeBps = std::clamp(toDouble(field(exec, "makerFeeBps"), maker), 0.0, 80.0);
    c.takerFeeBps = std::clamp(toDouble(field(exec, "takerFeeBps"), taker), 0.0, 120.0);
    return c;
}

// Compares the open position's stop and target with the range of the current bar and returns at
// most one closing intent for its full size. The result is empty when there is no position, no
// level, no usable bar or no touch.
std::vector<BlueprintRuntimeOrderIntent> PassMatching::buildBacktestProtectiveExitIntents(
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
    // Written as a negated comparison so that a NaN level counts as unset, just like zero or a
    // negative one.
    if (!(sl > 0) && !(tp > 0))
        return {};
    const auto open = stateSeries(state, QStringLiteral("backtest.open.") + s);
    const auto high = stateSeries(state, QStringLiteral("backtest.high.") + s);
    const auto low = stateSeries(state, QStringLiteral("backtest.low.") + s);
    // A missing index becomes -1, which the range check below turns into no exit. The three series
    // are checked one by one because their lengths may differ.
    const qint64 i = toInt(state.value(QStringLiteral("backtest.index")), -1);
    for (const auto& series : {open, high, low})
        if (i < 0 || i >= qint64(series->size()))
            return {};
    const double o = (*open)[std::size_t(i)], h = (*high)[std::size_t(i)], l = (*low)[std::size_t(i)];
    bool stop = false, target = false;
    if (q > 0) {
        // A long is stopped by the bar's low and reaches its target by the high; a short swaps the
        // two. Touching the level exactly is enough.
        stop = sl > 0 && l <= sl;
        target = tp > 0 && h >= tp;
    } else {
        stop = sl > 0 && h >= sl;
        target = tp > 0 && l <= tp;
    }
    if (!stop && !target)
        return {};
    // When one bar spans both levels the stop wins, since the bar does not tell which came first.
    // A long with stop 95 and target 110 on a bar from 94 to 111 leaves as a stop.
    const double trigger = stop ? sl : tp;
    // A bar that opens beyond the level fills at its open. For a long, stop 95 with open 93 gives
    // 93, and target 110 with open 112 gives 112. For a short, stop 105 with open 107 gives 107.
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
    // matchOrderIntents fills a market order at this price in place of the next bar's open. The
    // protectiveExit flag beside it lets the order fill without a next bar and stamps it with the
    // current bar's time.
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
    // The cache is kept per thread, so no lock is needed. Starting the count at -1 forces the
    // first call to build the text, and comparing the raw translation on every call picks up a
    // change of language.
    thread_local QString text, made;
    thread_local int count = -1;
    const QString now = tr("blueprint_runtime_matching_completed");
    if (filled != count || now != text) {
        made = trParams("blueprint_runtime_matching_completed", {{QStringLiteral("count"), QString::number(filled)}});
        text = now;
        count = filled;
    }
    return made;
}

} // namespace

// Works through the intents strictly in order, reading the position from the state and writing
// each fill back before the next one, so a later order sees what an earlier one did. Every intent
// leads to one settled entry in the result, unless a fill beyond finite amounts throws.
MatchResult PassMatching::matchOrderIntents(const ExecutionConfig& config, std::vector<BlueprintRuntimeOrderIntent> given,
                                           const std::vector<JsonObject>& exitPlotTemplates, bool exitsPossible)
{
    MatchResult result;
    const bool spot = isSpotRuntimeMarket(state);
    std::vector<QString> opened;  // the symbols an open filled on, a few at most
    std::vector<BlueprintRuntimeOrderIntent> exits;
    if (isBacktest && exitsPossible)
        exits = buildBacktestProtectiveExitIntents(exitPlotTemplates);
    // The list points into the two vectors, so neither may grow or shrink once it is filled.
    // Protective exits go in first: a strategy close that follows one then finds the position flat
    // and is skipped.
    std::vector<BlueprintRuntimeOrderIntent*> work;
    work.reserve(exits.size() + given.size());
    for (auto& e : exits)
        work.push_back(&e);
    for (auto& g : given)
        work.push_back(&g);

    for (BlueprintRuntimeOrderIntent* inPtr : work) {
        BlueprintRuntimeOrderIntent& in = *inPtr;
        // The symbol is resolved before extra is moved out below, while the intent is still whole.
        // From then on the local extra must be used, because in.extra has been emptied by the
        // move.
        const QString s = resolveMatchedRuntimeOrderSymbol(in, state);
        const double qty = std::abs(in.qty);
        const QString type = isLowerAscii(in.orderType) ? in.orderType : in.orderType.toLower();
        JsonObject extra = std::move(in.extra);  // each intent is matched once
        QString side = resolveMountOrderDirectionSide(extra, type, state, in.side);
        // The position's keys, made once for the reads and writes below.
        const SymbolKeys& keys = symbolKeys(s);
        const QString &kQty = keys.qty, &kAvg = keys.avg, &kOpen = keys.open;
        // Signed size before this order: positive is long, negative is short. It keeps the old
        // value after the fill, which the stop handling, statistics and plots further down rely
        // on.
        const double prevQty = toDouble(state.value(kQty));
        const double avgPrice = toDouble(state.value(kAvg));
        const qint64 openTime = toInt(state.value(kOpen), 0);
        if (type == u"close_position") {
            // A close never goes beyond the position it finds now, and always points against it.
            if (std::abs(prevQty) > kEps)
                side = prevQty > 0 ? QStringLiteral("SELL") : QStringLiteral("BUY");
            // Asking to close 1 of a 0.3 position closes 0.3. The three fields below describe the
            // position being closed, so openAmount is the average entry price times that capped
            // size.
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
                // With no index the last close is taken, and an index outside the series is pulled
                // to its nearest end. This price is kept only if the opens below offer nothing
                // better.
                fallback = (*closes)[std::size_t(std::clamp<qint64>(toInt(barIndex, n - 1), 0, n - 1))];
            } else {
                fallback = mockPrice(nowMs, s);
            }
            P = fallback;
            if (!opens->empty()) {
                const qint64 n = qint64(opens->size());
                const qint64 i = toInt(barIndex, n - 1);
                // A decision made on bar i is filled at the open of bar i + 1, so it cannot use a
                // price it already saw. With 10 opens and index 4, P is opens[5] and execIndex is
                // 5; with index 9 there is no next bar, and P is just the reference price
                // opens[9].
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
                // A protective exit was triggered inside the current bar, so it takes that bar's
                // time instead of the next one's.
                if (protective) {
                    T = (*times)[std::size_t(i)] > 0 ? (*times)[std::size_t(i)] : nowMs;
                } else if (i + 1 < n && (*times)[std::size_t(i + 1)] > 0) {
                    T = (*times)[std::size_t(i + 1)];
                } else {
                    const Json& bi = state.value(QStringLiteral("backtest.interval"));
                    const Json& ci = state.value(QStringLiteral("context.interval"));
                    // The length of a bar comes from backtest.interval, then context.interval,
                    // then one minute.
                    const qint64 L = intervalToMilliseconds(!bi.is_null() ? textOf(bi) : !ci.is_null() ? textOf(ci) : QStringLiteral("1m"));
                    const qint64 t = (*times)[std::size_t(i)];
                    // Past the last bar the time is worked out as one interval later: a last bar
                    // at 1200000 with an interval of 60000 gives 1260000. If either number is
                    // unusable, the pass time is taken when it is positive.
                    T = t < 1 || L < 1 ? (nowMs >= 1 ? nowMs : t) : t + L;
                }
            }
        } else {
            // Outside a backtest the snapshot's last price is used; a symbol missing from it, or
            // one priced at zero, gets the mock price.
            const double snap = snapshot.lastPrices.value(s, 0.0);
            P = snap > 0 ? snap : mockPrice(nowMs, s);
            T = nowMs;
        }

        // Call this last for an intent, after extra has been completed and the state updated. It
        // takes the accounting snapshot from the state as it stands at that moment and then moves
        // extra away.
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
        // Describes an opening order that is not being filled. positionOpenTimeMs keeps the open
        // time the state already holds for the position and takes T only when there is none.
        auto markOpen = [&](double price, double q) {
            extra["openPrice"] = price;
            extra["openAmount"] = q * price;
            extra["openTimeMs"] = T;
            extra["positionOpenTimeMs"] = toInt(state.value(kOpen), T);
        };

        // This check stands before the ones on type, so it covers cancels and set_tpsl as well.
        // The entry carries the requested price, not the market reference P.
        if (qty <= kEps) {
            settle("REJECTED", "blueprint_runtime_order_reason_qty_zero", qty, in.requestedPrice, in.requestedPrice, 0, 0);
            continue;
        }
        // These types trade nothing, so they are recorded with the requested price and with no fee
        // or profit.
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
        // One filled open per symbol is allowed in a call. An open that was rejected, skipped or
        // left unfilled is not in the list and does not block the next.
        if (isOpenOrderType(type) && std::find(opened.begin(), opened.end(), s) != opened.end()) {
            const double price = in.requestedPrice > 0 && (!isBacktest || type == u"place_limit") ? in.requestedPrice : P;
            markOpen(price, qty);
            settle("SKIPPED", "blueprint_runtime_order_reason_open_filled_same_bar", qty, price, price, 0, 0);
            continue;
        }
        // A close has its limit flag in extra.orderType, whereas an opening order shows it in its
        // own type.
        const bool isLimit = type == u"place_limit" || (type == u"close_position" && normalizeCloseOrderType(field(extra, "orderType")) == u"limit");
        const double override = toDouble(field(extra, "backtestFillPriceOverride"), 0);
        // In a backtest the requested price counts for limit orders alone. A market order
        // requested at 100 with a next open of 101 has R = 101. Outside a backtest a positive
        // requested price is used for either kind.
        const double R = isBacktest && !isLimit ? (override > 0 ? override : P) : (in.requestedPrice > 0 ? in.requestedPrice : P);

        // A backtest order that needs the next bar waits for one; on the last bar it stays unfilled.
        if (isBacktest && !protective && !hasExecutionBar && !closes->empty()) {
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
            if (isBacktest && execIndex >= 0 && execIndex < qint64(highs->size()) && execIndex < qint64(lows->size())) {
                // The execution bar's own range.
                lo = (*lows)[std::size_t(execIndex)];
                hi = (*highs)[std::size_t(execIndex)];
            } else if (P > 0) {
                // Without a bar to test against, a narrow band around P stands in for it. P = 100
                // gives 99.88 to 100.12; for P = 5 the minimum width of 0.01 applies and gives
                // 4.99 to 5.01.
                const double W = std::max(P * 0.0012, 0.01);
                lo = std::max(P - W, 0.0001);
                hi = P + W;
            } else {
                // With no positive price there is nothing to build a band from, so the mock bar
                // supplies the range.
                const MockBar b = mockBar(nowMs, s);
                lo = b.low;
                hi = b.high;
            }
            // A buy needs the range to reach down to its price, a sell needs it to reach up. On a
            // range of 95 to 105, a buy at 98 is touched and a sell at 106 is not.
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
                // An untouched limit leaves the position as it was. Its status does not begin with
                // FILLED, so the count at the end passes over it.
                settle(isBacktest ? "UNFILLED" : "PENDING", "blueprint_runtime_order_reason_limit_not_touched", qty, R, R, 0, 0);
                continue;
            }
            // The count of fills at the end goes by the FILLED prefix of the status, so a new
            // filled status must begin the same way.
            status = "FILLED_LIMIT";
            reason = "blueprint_runtime_order_reason_limit_touched_bar";
            rate = config.makerFeeBps;
            F = R;
        } else {
            // A backtest market order fills at the override or at P as it is. Otherwise slippage
            // works against the order: P = 100 with 5 basis points gives 100.05 for a buy and
            // 99.95 for a sell.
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
        // A close cannot turn the position round, so its size is capped here for the fill itself;
        // the cap above served just the recorded amounts.
        if (type == u"close_position")
            Q = std::min(qty, std::abs(prevQty));
        // A spot account cannot go short, so a plain sell is cut to what is held: selling 1 with
        // 0.4 held sells 0.4, and with nothing held the order is skipped.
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
            // The fee is part of the unit cost, so a purchase with all the cash still covers it.
            // Cash 1000 at price 100 and 4 basis points costs 100.04 a unit and allows about 9.996
            // units instead of 10.
            const double unitCost = F * (1 + rate / 10000);
            const double maxQty = cash > kEps && F > kEps && unitCost > kEps ? cash / unitCost : 0;
            if (maxQty <= kEps) {
                settle("REJECTED", "blueprint_runtime_order_reason_spot_insufficient_funds", qty, R, F, 0, 0);
                continue;
            }
            Q = std::min(Q, maxQty);
        }
        // Rates are in basis points of the traded amount: 2 units at 100 with a rate of 4 cost
        // 0.08. The fee uses the size after all caps.
        const double fee = Q * F * rate / 10000;
        // Sizes compounded past any finite range have no amount: the run ends here with what it held before.
        if (!std::isfinite(Q * F) || !std::isfinite(fee) || !std::isfinite(std::abs(prevQty) * avgPrice + Q * F))
            throw NodeEvaluationError(QStringLiteral("Node %1: the fill of %2 at %3 is beyond a finite amount")
                                          .arg(in.sourceNodeId, QString::number(Q, 'g', 17), QString::number(F, 'g', 17))
                                          .toStdString());
        // From here on the state holds the new position. The finite-amount check has to come
        // before this call, or an infinite size or average would already be stored when the error
        // is thrown.
        const double gross = applyFillToPosition(spot, T, state, side, kQty, kAvg, kOpen, fee, F, Q);
        const double newQty = toDouble(state.value(kQty));
        // Levels are set when a flat position becomes an open one, so adding to a position leaves
        // its earlier levels in place.
        if (std::abs(newQty) > kEps && std::abs(prevQty) <= kEps && type != u"close_position") {
            const double sl = toDouble(field(extra, "stopLossPct"));
            const double tp = toDouble(field(extra, "takeProfitPct"));
            // The percentages are measured from the fill price. A buy at 200 with stop 5 and
            // target 10 stores 190 and 220; a sell stores 210 and 180.
            if (sl > 0)
                setScalar(state, keys.stop, isBuy ? F * (1 - sl / 100) : F * (1 + sl / 100));
            if (tp > 0)
                setScalar(state, keys.take, isBuy ? F * (1 + tp / 100) : F * (1 - tp / 100));
        }
        // Once the position is flat its levels must go, or the next position in the symbol would
        // inherit them.
        if (std::abs(newQty) <= kEps) {
            state.remove(keys.stop);
            state.remove(keys.take);
        }
        // The statistics, the settled intent and pnlDelta all receive this figure after the fee,
        // so the three agree.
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
            // Read after the fill has been applied, so it reflects the position as it now stands;
            // T is used if the state holds no open time.
            extra["positionOpenTimeMs"] = toInt(state.value(kOpen), T);
        }
        settle(status, reason, Q, R, F, net, fee);
        // The plots take the entry just pushed, since extra was moved into it by settle, together
        // with the size before the fill.
        orders.renderAttachedOrderPlots(T, result.intents.back(), prevQty, F);
        if (isOpenOrderType(type) && std::find(opened.begin(), opened.end(), s) == opened.end())
            opened.push_back(s);
        result.pnlDelta += net;
    }
    int filled = 0;
    // UNFILLED contains the word but does not begin with it, so it is not counted.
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

// The order of the keys is their priority: the first one whose text is not blank wins, and that
// text is returned trimmed. An empty result means that none was given.
QString firstTextInMap(const JsonObject& map, std::initializer_list<const char*> keys)
{
    for (const char* k : keys) {
        const QString t = textOf(field(map, k)).trimmed();
        if (!t.isEmpty())
            return t;
    }
    return {};
}

// Takes pointers so that lookups which found nothing can be passed straight in as null; these are
// passed over, as are zero and negative values.
double firstPositiveDouble(std::initializer_list<const Json*> values)
{
    for (const Json* v : values) {
        const double d = v ? toDouble(*v, 0) : 0;
        if (d > 0)
            return d;
    }
    return 0;
}

// Gives one signed size whatever the form of the source. A positionAmt of -2 stays -2, while size
// 2 with side "short" becomes -2. An unrecognised or missing side leaves a positive size long.
double resolveLivePositionQty(const JsonObject& position)
{
    double q = 0;
    // The first field with a size that is not negligible is used, so a zero in one field does not
    // hide a real size in a later one.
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

// A negative size settles it; the side text is consulted for sizes that carry no sign.
bool isShortLivePosition(const JsonObject& position, double qty)
{
    if (qty < 0)
        return true;
    const QString side = firstTextInMap(position, {"side", "positionSide", "posSide"}).toLower();
    return side == u"short" || side == u"sell" || side == u"net_short";
}

// Prefers the position reported by the account and falls back to the one tracked in the state. An
// empty object means that no position is known, and begin() tests for exactly that.
JsonObject resolveLivePositionSnapshot(const BlueprintRuntimeMarketSnapshot& snapshot, const BlueprintRuntimeState& state,
                                       const QString& symbol)
{
    const Json& pos = field(snapshot.account, "position");
    if (pos.is_object()) {
        const JsonObject& p = pos.get_object();
        const Json& sJ = field(p, "symbol");
        const QString ps = normalizeSymbolOf(sJ.is_null() ? field(p, "rawSymbol") : sJ);
        // A reported position that names no symbol is taken as the one asked for; one that names
        // another symbol is ignored.
        if ((ps.isEmpty() || ps == symbol) && std::abs(resolveLivePositionQty(p)) > kEps)
            return p;
    }
    const double q = toDouble(state.value(posKey(symbol, ".qty")));
    if (std::abs(q) <= kEps)
        return {};
    // Built with the same field names as a reported position, so the size, side and entry helpers
    // read both forms alike.
    return JsonObject{{"symbol", jstr(symbol)},
                      {"qty", q},
                      {"entryPrice", state.value(posKey(symbol, ".avgPrice"))},
                      {"side", q >= 0 ? "long" : "short"}};
}

// Returns either an object with a reason, which begin() treats as a refusal, or one with the two
// prices and the position side. Without a position there is no direction to work from, so it
// refuses.
JsonObject resolveLiveTpSlRequest(const JsonObject& extra, const BlueprintRuntimeMarketSnapshot& snapshot,
                                  const BlueprintRuntimeState& state, const QString& symbol, double referencePrice)
{
    const JsonObject position = resolveLivePositionSnapshot(snapshot, state, symbol);
    const double qty = resolveLivePositionQty(position);
    if (std::abs(qty) <= kEps)
        return JsonObject{{"reason", "No open position to close."}};
    const bool isShort = isShortLivePosition(position, qty);
    // Held in a local so that the list below can point at it. The reference price comes last and
    // is used when neither the position nor the state gives a positive entry.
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
        // For each leg an explicit price comes first, then a distance in points, then a
        // percentage. A long from 200 with profitPoints 15 and takeProfitPct 10 gets 215, not 220.
        // A short mirrors the signs, so stopLossPct 5 from 200 gives 210.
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
        // A distance larger than the entry leads to no real price: a long from 10 with lossPoints
        // 12 would stop at -2, so that leg is dropped while the other may remain.
        if (tp && *tp <= 0)
            tp.reset();
        if (sl && *sl <= 0)
            sl.reset();
        // One leg is enough. The missing one is sent back as null, which begin() turns into an
        // empty optional.
        if (tp || sl)
            return JsonObject{{"takeProfitPrice", tp ? Json(*tp) : Json()},
                              {"stopLossPrice", sl ? Json(*sl) : Json()},
                              {"positionSide", jstr(firstTextInMap(position, {"positionSide", "posSide"}))}};
    }
    // Reached when there is no positive entry price or when both legs are missing.
    return JsonObject{{"reason", jstr(tr("runtime_gateway_missing_tpsl_price"))}};
}

struct CancelIds
{
    QString algoId, clientAlgoId, clientOrderId, orderId;
};

// Gathers the alternative names for each id into one field, empty when none is present. The values
// fill CancelIds by position, so this order must match the declaration; since they are all
// strings, a swap would still compile.
CancelIds cancelIdsOf(const JsonObject& extra)
{
    return {firstTextInMap(extra, {"algoId", "targetAlgoId"}),
            firstTextInMap(extra, {"clientAlgoId", "algoClOrdId", "clientAlgoOrderId"}),
            firstTextInMap(extra, {"clientOrderId", "clOrdId", "clientOid", "orderLinkId"}),
            firstTextInMap(extra, {"orderId", "ordId", "targetOrderId"})};
}

// Prefers the size the gateway reports over the size asked for, because the two can differ. A
// reply that is not an object, or has no positive size, gives the fallback.
double resolveLiveOrderResultQuantity(const Json& raw, double fallback)
{
    if (raw.is_object())
        for (const char* k : {"normalizedQuantity", "bybitAdjustedQty"})
            if (const double v = toDouble(field(raw.get_object(), k), 0); v > 0)
                return v;
    return fallback;
}

// These size modes make an opening order go out as an amount of quote currency. Closes and opens
// with another or no mode are sent in base units.
bool shouldSubmitLiveOpenOrderAsQuote(const JsonObject& extra, bool isOpen)
{
    if (!isOpen)
        return false;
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
    // An empty optional means that this leg was not given, which is different from a price of
    // zero.
    std::optional<double> stopLoss, takeProfit;
    // The unit is "quote" or "base" and tells what quantity below is counted in.
    QString orderType, unit, side, symbol, intentId;
    double ref = 0, quantity = 0;
    bool closeFlag = false;
    JsonObject extra;
};

// The context and the call are taken by value so that the coroutine's frame owns them while it is
// suspended. The gateway is a bare pointer and has to outlive the await.
QCoro::Task<BlueprintRuntimeLiveOrderResult> dispatchLiveCall(BlueprintRuntimeGateway* gw,
                                                              BlueprintRuntimeGatewayContext context, LiveCall call)
{
    BlueprintRuntimeLiveOrderResult r;
    switch (call.kind) {
    case LiveCall::cancel:
        // Each gateway method has its own argument order, and many of the arguments are strings,
        // so the compiler will not catch a swapped pair.
        r = co_await gw->cancelLiveOrder(call.ids.algoId, call.ids.clientAlgoId, call.ids.clientOrderId, context,
                                         call.intentId, call.ids.orderId, call.symbol);
        break;
    case LiveCall::cancelAll: r = co_await gw->cancelAllLiveOrders(context, call.intentId, call.symbol); break;
    case LiveCall::tpsl:
        r = co_await gw->updateLivePositionTpSl(context, call.positionSide, call.stopLoss, call.symbol, call.takeProfit);
        break;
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
    // Keeps references to the pass and its state, so both must outlive the matcher. For each
    // intent call begin(), and if it returns true make the gateway call and then complete(); call
    // finish() once at the end.
    explicit LiveMatcher(RuntimePass& pass) : p(pass), state(pass.state) {}

    MatchResult result;

    // False when the intent is settled without the gateway.
    bool begin(const BlueprintRuntimeOrderIntent& intent, LiveCall& call)
    {
        in = intent;
        // The members set from here on describe the current intent, and complete() reads them
        // after the await. A second begin() before that complete() would overwrite them.
        symbol = resolveMatchedRuntimeOrderSymbol(in, state);
        type = in.orderType.toLower();
        baseQty = std::abs(in.qty);
        extra = in.extra;
        side = resolveMountOrderDirectionSide(extra, type, state, in.side);
        ref = p.snapshot.lastPrices.value(normalizeSymbol(symbol), 0.0);
        // The reference price is taken in this order of strength: a positive requested price, the
        // snapshot's last price, then a mock value.
        if (!(ref > 0))
            ref = mockSeries(1, p.nowMs, symbol).front();
        if (in.requestedPrice > 0)
            ref = in.requestedPrice;
        isOpen = type.trimmed() == u"place_market" || type.trimmed() == u"place_limit";
        closeAll = false;
        plain = false;
        // Clears what the previous intent left behind, such as ids or protective prices.
        call = {};
        call.symbol = symbol;
        call.intentId = in.intentId;
        call.ref = ref;
        call.side = side;

        // When the state has no confirmation flag, a pass with a blank mountId counts as confirmed
        // and one with a mount does not. A mounted run therefore needs the flag to be set.
        const bool confirmed =
            toBool(state.value(QStringLiteral("runtime.liveConfirmed")), p.context.mountId.trimmed().isEmpty());
        if (!confirmed)
            return rejectByGuard(tr("blueprint_runtime_live_rejected_unconfirmed"));
        if (type == u"cancel_order" || type == u"cancel_all" || type == u"set_tpsl") {
            // Cancels and protective updates leave before the order value limit and the daily
            // count. The plain flag makes complete() take the shorter path for them.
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
            if (!reason.isEmpty()) {
                BlueprintRuntimeLiveOrderResult r;
                r.status = QStringLiteral("LIVE_REJECTED");
                r.reason = reason;
                // Goes through the same recording as a gateway answer, so the refusal shows up in
                // the results although no call was made.
                completePlain(r);
                return false;
            }
            // Keeps a missing leg apart from a price of zero on its way to the gateway.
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
            // Puts the worked-out prices back into extra, so the recorded intent shows actual
            // prices even if it was given in points or percentages.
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
        // A limit that is zero or missing turns the check off. With a limit of 1000, an order of
        // 0.5 at 3000 is worth 1500 and is refused; one worth exactly 1000 passes.
        const double limit = toDouble(state.value(QStringLiteral("risk.maxOrderValue")));
        const double notional = baseQty * ref;
        if (limit > 0 && notional > limit)
            return rejectByGuard(trParams("blueprint_runtime_live_rejected_order_value_limit",
                                          {{QStringLiteral("value"), QString::number(notional, 'f', 2)},
                                           {QStringLiteral("limit"), QString::number(limit, 'f', 2)}}));
        if (limit > 0)
            extra["riskMaxOrderValue"] = limit;
        // The day is a local calendar day, so the count starts afresh at local midnight.
        const QDate d = QDateTime::fromMSecsSinceEpoch(p.nowMs).toLocalTime().date();
        const QString day = QStringLiteral("%1-%2-%3")
                                .arg(d.year())
                                .arg(d.month(), 2, 10, QLatin1Char('0'))
                                .arg(d.day(), 2, 10, QLatin1Char('0'));
        // The reset has to come before the limit check, or the previous day's count would refuse
        // the first order of a new day.
        if (textOf(state.value(QStringLiteral("live.orderCount.day"))) != day) {
            state.set(QStringLiteral("live.orderCount.day"), jstr(day));
            state.set(QStringLiteral("live.orderCount.value"), std::int64_t(0));
        }
        // The stored count covers earlier orders, so a limit of 3 lets three through and refuses
        // the fourth. Zero or a missing value means no limit.
        const qint64 maxDaily = toInt(state.value(QStringLiteral("risk.maxDailyOrders")));
        if (maxDaily >= 1 && toInt(state.value(QStringLiteral("live.orderCount.value"))) >= maxDaily)
            return rejectByGuard(trParams("blueprint_runtime_live_rejected_daily_order_limit",
                                          {{QStringLiteral("limit"), QString::number(maxDaily)}}));
        // The opened set is filled by complete(), so a second open of a symbol is skipped once the
        // first was accepted or its outcome is unknown; a refused first open does not block it.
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
        // A close without a qtyMode counts as "all". A limit close never takes this path, because
        // it has to be submitted with its own price and size.
        closeAll = type == u"close_position" && !limitClose && textOr(field(extra, "qtyMode"), "all").toLower() == u"all";
        if (closeAll) {
            // A known position clears the old marker and the close goes out. With no known
            // position, a marker left by an earlier close drops this one without recording an
            // intent. With neither, the close is still sent and the gateway decides.
            if (!resolveLivePositionSnapshot(p.snapshot, state, symbol).empty())
                state.remove(kNoPosition + symbol);
            else if (toBool(state.value(kNoPosition + symbol), false))
                return false;
        }
        const bool asQuote = shouldSubmitLiveOpenOrderAsQuote(extra, isOpen);
        double amount = 0;
        if (asQuote) {
            // An explicit openAmount is preferred; otherwise the amount is the base size times the
            // reference price, so 0.5 at 3000 is sent as 1500 in quote units.
            amount = toDouble(field(extra, "openAmount"));
            if (!(amount > 0))
                amount = ref > 0 ? baseQty * ref : 0;
        }
        const bool quote = asQuote && amount > 0;
        const double sendQty = quote ? amount : baseQty;
        // Closing everything passes no quantity to the gateway, so there is none to record.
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
        // Copied after the submit fields have been added, so the gateway sees them too. The
        // matcher keeps its own extra for complete() to extend.
        call.extra = extra;
        // A close is submitted as an ordinary market or limit order; closeFlag is what still marks
        // it as a close.
        call.orderType = type == u"close_position" ? (limitClose ? QStringLiteral("place_limit") : QStringLiteral("place_market"))
                                                   : type;
        call.unit = quote ? QStringLiteral("quote") : QStringLiteral("base");
        call.quantity = sendQty;
        call.closeFlag = type == u"close_position";
        return true;
    }

    // Writes the gateway's answer for the intent last passed to begin(): first the counters and
    // markers, then the recorded fields and the tracked position, and last the entry and its
    // plots.
    void complete(const BlueprintRuntimeLiveOrderResult& r)
    {
        if (plain) {
            completePlain(r);
            return;
        }
        if (r.accepted || isUnknownOutcome(r)) {
            // An order whose outcome is unknown may be on the exchange: it counts against the day's limit and
            // blocks a second open of its symbol in this pass, but is neither accepted nor refused.
            state.set(QStringLiteral("live.orderCount.value"), toInt(state.value(QStringLiteral("live.orderCount.value"))) + 1);
            accepted += r.accepted ? 1 : 0;
            if (isOpen) {
                opened.insert(symbol);
                // A position may exist again after this open, so the marker that would suppress a
                // full close has to go.
                state.remove(kNoPosition + symbol);
            }
        } else {
            ++rejected;
            const QString reason = r.reason.trimmed();
            const QString lower = reason.toLower();
            const QString status = r.status.trimmed().toUpper();
            // The lack of a position is recognised by the text of the answer. The reason is
            // compared both as a raw key and as its translation, since either may arrive.
            const bool noPosition = lower.contains(u"insufficient open positions") || lower.contains(u"code=1048")
                                    || lower.contains(u"\"code\":1048")
                                    || (status.contains(u"SKIPPED")
                                        && (reason == u"No open position to close."
                                            || reason == u"runtime_gateway_no_position_to_close"
                                            || reason == tr("runtime_gateway_no_position_to_close")));
            // Remembered for full closes alone: later ones are dropped in begin() until a position
            // is seen again or an open goes through.
            if (closeAll && noPosition)
                state.set(kNoPosition + symbol, true);
        }
        // The request id is stored under the intent's id, which lets the answer be traced from the
        // state as well as from the recorded intent.
        if (!r.requestId.trimmed().isEmpty()) {
            state.set(QStringLiteral("live.request.") + in.intentId, jstr(r.requestId.trimmed()));
            extra["liveRequestId"] = jstr(r.requestId.trimmed());
        }
        if (!r.raw.is_null())
            extra["liveRaw"] = jsonSafeTradingValue(r.raw);
        const double effective = resolveLiveOrderResultQuantity(r.raw, baseQty);
        // A tiny tolerance keeps rounding noise from being reported as a change. If 0.0123 was
        // asked for and the gateway reports 0.012, gatewayAdjustedQty is 0.012.
        if (std::abs(effective - baseQty) > 1e-10)
            extra["gatewayAdjustedQty"] = effective;
        // Prices and amounts here are worked out from the reference price, with the size the
        // gateway reported if there is one.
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
        // Read before the position is zeroed below, because the plots need the size that was there
        // before the order.
        const double before = toDouble(state.value(posKey(symbol, ".qty")));
        // An accepted full close empties the tracked position at once, without waiting for a new
        // snapshot, and sets the marker so that repeated closes are not sent.
        if (r.accepted && closeAll) {
            state.set(posKey(symbol, ".qty"), 0.0);
            state.set(posKey(symbol, ".avgPrice"), 0.0);
            state.set(posKey(symbol, ".openTimeMs"), std::int64_t(0));
            state.set(kNoPosition + symbol, true);
        }
        // Taken after the position has been updated, so the snapshot of a full close already shows
        // it as flat.
        attachOrderAccountingSnapshot(extra, state);
        result.intents.push_back(outcome(r.status, r.reason, effective));
        p.orders.renderAttachedOrderPlots(p.nowMs, result.intents.back(), before, ref);
    }

    // Guard refusals and gateway refusals share one count. Orders with an unknown outcome appear
    // in neither message.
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
    // Copies extra instead of moving it, so the matcher's fields stay usable after the entry is
    // made. With no separate fill price at hand, the reference price fills both price fields.
    BlueprintRuntimeOrderIntent outcome(const QString& status, const QString& reason, double q) const
    {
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
    // Records the refusal and returns false, so begin() can return it directly and the gateway is
    // not called.
    bool rejectByGuard(const QString& reason)
    {
        attachOrderAccountingSnapshot(extra, state);
        result.intents.push_back(outcome(QStringLiteral("LIVE_REJECTED"), reason, baseQty));
        ++rejected;
        return false;
    }
    // A pending order that was not accepted is neither a success nor a refusal; complete() and
    // completePlain() both depend on this distinction.
    static bool isUnknownOutcome(const BlueprintRuntimeLiveOrderResult& r)
    {
        return !r.accepted && r.status.trimmed().toUpper() == u"LIVE_PENDING";
    }
    // The path for cancels and protective updates: it records the answer and the request id but
    // leaves the daily count, the tracked position and the plots alone.
    void completePlain(const BlueprintRuntimeLiveOrderResult& r)
    {
        if (!isUnknownOutcome(r))
            (r.accepted ? accepted : rejected) += 1;
        if (!r.requestId.trimmed().isEmpty())
            state.set(QStringLiteral("live.request.") + in.intentId, jstr(r.requestId.trimmed()));
        attachOrderAccountingSnapshot(extra, state);
        result.intents.push_back(outcome(r.status, r.reason, baseQty));
    }

    // Prefix of the per-symbol marker for a position known to be absent; the symbol is appended to
    // it. It lives in the state and so can outlast this matcher.
    const QString kNoPosition = QStringLiteral("live.closeNoPosition.");
    RuntimePass& p;
    BlueprintRuntimeState& state;
    int accepted = 0;
    int rejected = 0;
    // Symbols with an open accepted or pending. The set lasts as long as the matcher, which serves
    // one call of matchOrderIntentsLive.
    QSet<QString> opened;
    BlueprintRuntimeOrderIntent in;
    QString symbol, type, side;
    double baseQty = 0, ref = 0;
    JsonObject extra;
    bool isOpen = false, closeAll = false, plain = false;
};

} // namespace

// Takes the intents by value so that they live in the coroutine's frame across every await.
QCoro::Task<MatchResult> PassMatching::matchOrderIntentsLive(std::vector<BlueprintRuntimeOrderIntent> intents)
{
    // With no gateway configured, the calls go to this default object instead of through a null
    // pointer.
    static BlueprintRuntimeGateway none;
    BlueprintRuntimeGateway* gw = deps.gateway ? deps.gateway : &none;
    auto matcher = std::make_unique<LiveMatcher>(pass);
    // Each call is awaited and completed before the next intent begins, because begin() checks the
    // daily count, the opened symbols and the markers that complete() has just written. Sending
    // them in parallel would let orders past those limits.
    for (std::size_t i = 0; i < intents.size(); ++i) {
        LiveCall call;
        if (!matcher->begin(intents[i], call))
            continue;
        const BlueprintRuntimeLiveOrderResult r = co_await dispatchLiveCall(gw, context, call);
        matcher->complete(r);
    }
    matcher->finish();
    MatchResult out = std::move(matcher->result);
    co_return out;
}

} // namespace morvi::blueprint_runtime
