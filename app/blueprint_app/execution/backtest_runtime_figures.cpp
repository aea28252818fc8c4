/*
 * Turns the flat, dotted-key runtime state of a replay into trading figures. A delta is merged
 * into the state first; the figures are then computed anew from its keys at each call, so no
 * result is cached here. The price at the replay's current bar gives a symbol's open profit, the
 * symbols add up to the aggregate, and that plus the balance is the equity from which the summary
 * takes its net profit. Missing or unreadable values fall back to defaults instead of failing.
 */
#include "blueprint_app/execution/backtest_runtime_figures.h"

#include <cmath>

#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"

namespace morvi::backtest_figures {

namespace {

constexpr std::string_view kSceneKey = "chart.visual.scene";
constexpr std::string_view kScenePatchKey = "chart.visual.scene.patch";

const Json* at(const JsonObject& state, std::string_view key)
{
    return state.if_contains(key);
}

const Json* atKey(const JsonObject& state, const QString& key)
{
    const QByteArray k = key.toUtf8();
    return state.if_contains(std::string_view(k.constData(), std::size_t(k.size())));
}

// The caller must keep `i` inside the list. An element that is not a number reads as 0, which the
// profit code takes as "no price".
double numberAt(const JsonArray& list, std::size_t i)
{
    const Json& v = list[i];
    return v.is_number() ? v.to_number<double>() : 0;
}

// The pointer leads into the state and holds only until the state changes. The second prefix is
// tried when the first key is absent or not an array.
const JsonArray* closeSeries(const JsonObject& state, const QString& symbol)
{
    for (const QString& prefix : {QStringLiteral("backtest.close."), QStringLiteral("backtest.series.")})
        if (const Json* v = atKey(state, prefix + symbol); v && v->is_array())
            return &v->get_array();
    return nullptr;
}

} // namespace

// Text is trimmed before parsing, so " 12.5 " gives 12.5. NaN and infinity give the fallback,
// which keeps them out of the sums built on this.
double toDouble(const Json* value, double fallback)
{
    if (!value)
        return fallback;
    if (value->is_number()) {
        const double d = value->to_number<double>();
        return std::isfinite(d) ? d : fallback;
    }
    if (value->is_string()) {
        bool ok = false;
        const double d = fromJsonString(value->get_string()).trimmed().toDouble(&ok);
        return ok && std::isfinite(d) ? d : fallback;
    }
    return fallback;
}

// Numbers and text follow different rules: the number 2 is true, but the text "2" is false.
bool toBool(const Json* value)
{
    if (!value)
        return false;
    if (value->is_bool())
        return value->as_bool();
    if (value->is_number())
        return value->to_number<double>() != 0;
    if (value->is_string()) {
        const QString t = fromJsonString(value->get_string()).trimmed().toLower();
        return t == u"true" || t == u"1";
    }
    return false;
}

void mergeRuntimeState(JsonObject& state, JsonObject delta, replay_progress::SceneMergeIndex* index)
{
    replay_progress::holdInSceneStorage(state, index);
    // A position closed since the last message is no longer in the delta: it must not stay in the state.
    std::vector<std::string> stale;
    // The keys are gathered first because erasing inside this loop would disturb the iteration.
    for (const auto& kv : state)
        if (kv.key().starts_with("position.") && !delta.contains(kv.key()))
            stale.emplace_back(kv.key());
    for (const std::string& key : stale)
        eraseKey(state, key);
    // A malformed scene is taken out before the merge, so it cannot replace the scene already
    // held.
    if (Json* scene = delta.if_contains(kSceneKey); scene && !scene->is_object())
        eraseKey(delta, kSceneKey);
    if (Json* patch = delta.if_contains(kScenePatchKey); patch && !patch->is_object())
        eraseKey(delta, kScenePatchKey);
    // A full scene comes before a patch of the same message.
    if (Json* scene = delta.if_contains(kSceneKey)) {
        // The key leaves the delta after the move, otherwise the merge below would meet the
        // emptied value again.
        state[kSceneKey] = std::move(*scene);
        eraseKey(delta, kSceneKey);
        // What the index and its columns recorded belongs to the replaced scene, so both start
        // over before a patch is applied.
        if (index) {
            index->clear();
            if (replay_progress::SceneListColumns* columns = index->columns())
                columns->clear();
        }
    }
    replay_progress::applyReplayProgressDelta(state, std::move(delta), index);
}

double pnlBase(const JsonObject& state)
{
    return toDouble(at(state, "backtest.initialCapital"), 10000);
}

// Realized money only: 10000 of capital and 250 of realized profit give 10250. The default capital
// must equal the one in pnlBase, or an empty state would show a profit.
double balance(const JsonObject& state)
{
    return toDouble(at(state, "backtest.initialCapital"), 10000) + toDouble(at(state, "stats.realizedPnl"), 0);
}

double realtimeEquity(const JsonObject& state)
{
    return balance(state) + aggregateUnrealizedPnl(state);
}

double aggregateUnrealizedPnl(const JsonObject& state)
{
    double sum = 0;
    for (const auto& kv : state) {
        const std::string_view key = kv.key();
        if (!key.starts_with("position.") || !key.ends_with(".qty"))
            continue;
        // "position.BTCUSDT.qty" splits into three parts and the middle one is the symbol.
        // "position.qty" passes the test above as well, but has two parts and is skipped.
        const QStringList parts = QString::fromUtf8(key.data(), qsizetype(key.size())).split(u'.');
        if (parts.size() < 3)
            continue;
        sum += symbolUnrealizedPnl(state, parts[1]);
    }
    return sum;
}

// The sign of the quantity is the side. With an average of 100 and a price of 110, a quantity of 2
// gives 20 and a quantity of -2 gives -20. A near-zero quantity, or a missing average or price,
// counts as no profit.
double symbolUnrealizedPnl(const JsonObject& state, const QString& symbol)
{
    const double qty = toDouble(atKey(state, QStringLiteral("position.") + symbol + QStringLiteral(".qty")), 0);
    const double avg = toDouble(atKey(state, QStringLiteral("position.") + symbol + QStringLiteral(".avgPrice")), 0);
    const double price = currentPriceForSymbol(state, symbol);
    if (qty == 0 || std::abs(qty) <= 0.0000001 || avg <= 0 || price <= 0)
        return 0;
    return qty > 0 ? (price - avg) * std::abs(qty) : (avg - price) * std::abs(qty);
}

int closedTradeCount(const JsonObject& state)
{
    return int(std::llround(toDouble(at(state, "stats.winTrades"), 0) + toDouble(at(state, "stats.lossTrades"), 0)));
}

double currentPriceForSymbol(const JsonObject& state, const QString& symbol)
{
    const JsonArray* list = closeSeries(state, symbol);
    if (!list || list->empty())
        return 0;
    const Json* index = at(state, "backtest.index");
    // Without a readable index the last bar is used. An index outside the list is clamped: with 5
    // bars, 9 becomes 4 and -1 becomes 0.
    qint64 i = qint64(list->size()) - 1;
    if (index && (index->is_number() || index->is_string()))
        i = qint64(toDouble(index, double(i)));
    i = std::clamp<qint64>(i, 0, qint64(list->size()) - 1);
    return numberAt(*list, std::size_t(i));
}

// A negative index gives 0 here, unlike the price lookup, which clamps it to the first bar. An
// index past the end takes the last time.
qint64 timeMsForSymbol(const JsonObject& state, const QString& symbol, qint64 index)
{
    if (symbol.isEmpty() || index < 0)
        return 0;
    const Json* v = atKey(state, QStringLiteral("backtest.time.") + symbol);
    if (!v || !v->is_array() || v->get_array().empty())
        return 0;
    const JsonArray& list = v->get_array();
    const Json& e = list[std::size_t(std::clamp<qint64>(index, 0, qint64(list.size()) - 1))];
    return e.is_number() ? qint64(e.to_number<double>()) : JsonRead::asInt(e, 0);
}

BlueprintBacktestSummary summaryFromRuntimeState(const JsonObject& state)
{
    BlueprintBacktestSummary s;
    const double wins = toDouble(at(state, "stats.winTrades"), 0);
    const double losses = toDouble(at(state, "stats.lossTrades"), 0);
    // 3 wins and 1 loss give 75; without closed trades the division is skipped.
    s.winRatePct = wins + losses > 0 ? std::clamp(wins / (wins + losses) * 100, 0.0, 100.0) : 0;
    // The capital cancels out, leaving realized plus open profit.
    s.netProfit = realtimeEquity(state) - pnlBase(state);
    s.maxDrawdownPct = toDouble(at(state, "stats.maxDrawdownPct"), 0);
    s.closedTradeCount = closedTradeCount(state);
    s.totalFees = toDouble(at(state, "stats.totalFees"), 0);
    return s;
}

} // namespace morvi::backtest_figures
