/*
 * Keeps runtime state values in typed cells during a backtest and moves them to and from the
 * shared state map. A cell is loaded when its key is first asked for, and a dirty flag marks a
 * value the map does not have yet. materialize and flush carry dirty cells to the map, while
 * absorb and absorbBetweenBars read the map back, so pending values must be written before a read
 * back replaces them. The bar index and the two event queues are held apart from the cells and
 * have their own write paths.
 */
#include "blueprint_core/services/runtime_engine/blueprint_backtest_cells.h"

#include <algorithm>

#include <boost/json/monotonic_resource.hpp>

#include "blueprint_core/services/runtime_engine/runtime_engine_state_writes.h"

namespace morvi::backtest_runner {

using namespace blueprint_runtime;

int BacktestCells::slotFor(const QString& key)
{
    if (const auto it = slotIndex.constFind(key); it != slotIndex.cend())
        return *it;
    Slot s;
    s.key = key;
    s.v = fromShared(state.shared(key), statePool);
    cells.push_back(std::move(s));
    slotIndex.insert(key, int(cells.size()) - 1);
    return int(cells.size()) - 1;
}

// Saves value and dirty flag as they stand, so it must run before the cell is changed. It does not
// test journaled itself.
void BacktestCells::journalCell(int slot)
{
    Slot& s = cells[std::size_t(slot)];
    s.journaled = true;
    saved.push_back({slot, {s.v, s.dirty}});
}

void BacktestCells::rollback()
{
    // Newest first, so if a cell was saved twice its oldest value is the one left standing. The
    // dirty flag comes back too: a cell that flush had written is dirty again and will be written
    // anew. The map itself is not touched.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        Slot& s = cells[std::size_t(it->first)];
        s.v = std::move(it->second.first);
        s.dirty = it->second.second;
        s.journaled = false;
    }
    saved.clear();
}

JsonObject BacktestCells::ohlcvMap(const OhlcvSource& src, qint64 v)
{
    const BacktestOhlcvBundle& b = *src.bundle;
    // The window ends at bar v and holds at most limit bars: v = 9 with limit 4 gives bars 6 to 9,
    // while v = 1 gives just bars 0 and 1.
    const qint64 from = std::max<qint64>(0, v - src.limit + 1);
    const qint64 to = v + 1;
    auto arr = [&](const std::vector<double>& s) {
        JsonArray a;
        a.reserve(std::size_t(to - from));
        // Stops at the end of the series, so a short one gives a shorter array. The loop for time,
        // hlc3 and ohlc4 has no such stop and needs prices and open times up to bar v.
        for (qint64 x = from; x < std::min<qint64>(to, qint64(s.size())); ++x)
            a.emplace_back(s[std::size_t(x)]);
        return a;
    };
    JsonArray t, hlc3, ohlc4;
    hlc3.reserve(std::size_t(to - from));
    ohlc4.reserve(std::size_t(to - from));
    for (qint64 x = from; x < to; ++x) {
        const std::size_t k = std::size_t(x);
        t.emplace_back(std::int64_t(b.openTimes[k]));
        hlc3.emplace_back((b.high[k] + b.low[k] + b.close[k]) / 3);
        ohlc4.emplace_back((b.open[k] + b.high[k] + b.low[k] + b.close[k]) / 4);
    }
    return JsonObject{{"open", arr(b.open)},   {"high", arr(b.high)},   {"low", arr(b.low)},
                      {"close", arr(b.close)}, {"hlc3", std::move(hlc3)}, {"ohlc4", std::move(ohlc4)},
                      {"volume", arr(b.volume)}, {"time", std::move(t)}};
}

void BacktestCells::setIndex(qint64 index)
{
    const QString& key = indexKey();
    noteWrite(key);
    // Two owners means this object and the map, so the number can be changed in place without a
    // look-up. With a third owner, that holder would see its value change, so a new value is made
    // instead.
    if (indexHeld && indexValue.use_count() == 2 && state.ownsValues()) {
        *indexValue = std::int64_t(index);
        return;
    }
    std::shared_ptr<const Json>* slot = state.sharedSlot(key);
    indexHeld = true;
    if (slot && indexValue && slot->get() == indexValue.get() && indexValue.use_count() == 2) {
        *indexValue = std::int64_t(index);
        return;
    }
    indexValue = std::make_shared<Json>(std::int64_t(index));
    if (slot)
        *slot = indexValue;
    else
        state.setShared(key, indexValue);
}

// Writes to these keys set marketWritten, which lets absorbBetweenBars skip readMarketFlags when
// none of them changed.
bool BacktestCells::readByMarketFlags(const QString& key)
{
    return key.startsWith(u"context.") || key.startsWith(u"risk.");
}

void BacktestCells::markBetweenCells()
{
    // betweenCells runs parallel to cells, so only cells added since the last call are tested:
    // with 5 cells and 3 marks, the loop runs twice. Earlier marks are kept, which relies on the
    // prefixes staying the same.
    while (betweenCells.size() < cells.size()) {
        const QString& key = cells[betweenCells.size()].key;
        const bool read = std::any_of(betweenPrefixes.cbegin(), betweenPrefixes.cend(),
                                      [&](const QString& p) { return key.startsWith(p); });
        if (read)
            betweenList.push_back(betweenCells.size());
        betweenCells.push_back(read);
    }
}

bool BacktestCells::readBetweenBars(std::size_t cell)
{
    // Returns before marking, since with no prefixes every new cell would be recorded as not read.
    if (betweenPrefixes.isEmpty())
        return true;
    markBetweenCells();
    return betweenCells[cell] != 0;
}

// With held set, everything pending is written, including bar windows and event queues. Without
// it, windows still standing as a bar index and both queues stay pending.
void BacktestCells::materialize(bool held)
{
    if (held)
        unknownWrites();
    // Between bars with prefixes given only the cells they mark are written.
    const bool listed = !held && !betweenPrefixes.isEmpty();
    if (listed)
        markBetweenCells();
    const std::size_t count = listed ? betweenList.size() : cells.size();
    for (std::size_t at = 0; at < count; ++at) {
        const std::size_t x = listed ? betweenList[at] : at;
        Slot& s = cells[x];
        if (!s.dirty)
            continue;
        // An integer in such a cell is a bar index standing for a window not built yet. It stays
        // dirty, which also keeps absorbBetweenBars and absorb(true) from reading over it.
        if (!held && s.ohlcv && s.v.k == FValue::K::integer)
            continue;
        if (!held && !readBetweenBars(x))
            continue;
        s.dirty = false;
        noteWrite(s.key);
        marketWritten = marketWritten || readByMarketFlags(s.key);
        if (s.key == indexKey())
            indexMayHaveChanged();
        if (s.ohlcv && s.v.k == FValue::K::integer) {
            auto p = std::make_shared<const Json>(ohlcvMap(*s.ohlcv, s.v.i));
            state.setShared(s.key, p);
            s.v = fromShared(p, statePool);
        } else if (s.v.k == FValue::K::absent) {
            state.remove(s.key);
        } else if (!held) {
            // Most cells a bar writes hold again what the map holds: those keep the map's value.
            std::shared_ptr<const Json>* stored = state.sharedSlot(s.key, s.place);
            if (stored && *stored && holdsScalar(**stored, s.v)) {
                if (s.v.k == FValue::K::text)
                    s.v = fromShared(*stored, statePool);
                continue;
            }
            auto p = std::make_shared<const Json>(toJsonValue(s.v));
            if (stored)
                *stored = p;
            else
                state.setShared(s.key, p);
            // Read back from the stored JSON, so cell and map refer to the same value.
            s.v = fromShared(p, statePool);
        } else {
            state.set(s.key, toJsonValue(s.v));
        }
    }
    // Done after the cells, so lastIndex wins over a dirty cell that has the index key.
    if (indexDirty) {
        setIndex(lastIndex);
        indexDirty = false;
        if (!held) {
            // The number of cells serves as the stamp of this cached look-up: a new cell could be
            // the index cell, so a changed count repeats the search. -1 means there is none.
            if (indexCellFor != cells.size()) {
                const auto it = slotIndex.constFind(indexKey());
                indexCell = it != slotIndex.cend() ? *it : -1;
                indexCellFor = cells.size();
            }
            // The cell holds the index just set (the map's value is the one held), no look-up needed.
            if (indexCell >= 0) {
                Slot& s = cells[std::size_t(indexCell)];
                s.v = fromShared(indexValue, statePool);
                s.dirty = false;
            }
        }
    }
    for (HeldQueue* q : {&orderQueue, &positionQueue}) {
        if (!q->dirty || !held)
            continue;
        // Payloads are built on the list's own storage, so push_back can move them in. Boost.JSON
        // copies when the storages differ.
        JsonArray list(boost::json::make_shared_resource<boost::json::monotonic_resource>());
        list.reserve(q->entries.size());
        for (const auto& e : q->entries) {
            if (const auto* json = std::get_if<std::shared_ptr<const Json>>(&e.value)) {
                list.push_back(**json);
                continue;
            }
            const auto* order = std::get_if<OrderEventFacts>(&e.value);
            JsonObject o = order ? eventPayload(*order, list.storage()) : eventPayload(std::get<PositionEventFacts>(e.value), list.storage());
            o["_seq"] = e.seq;
            list.push_back(std::move(o));
        }
        state.set(q->key, std::move(list));
        state.set(eventQueueSeqKey(q->key), q->seq);
        q->dirty = false;
    }
}

// Writes dirty cells and then the index, leaving bar windows and event queues alone. With journal
// on, each cell is saved before its first write so that rollback can restore it.
void BacktestCells::flush(qint64 index)
{
    for (std::size_t x = 0; x < cells.size(); ++x) {
        Slot& s = cells[x];
        if (!s.dirty || s.ohlcv)
            continue;
        if (journal && !s.journaled) {
            s.journaled = true;
            saved.push_back({int(x), {s.v, s.dirty}});
        }
        if (s.key == indexKey())
            indexMayHaveChanged();
        if (s.v.k == FValue::K::absent) {
            state.remove(s.key);
        } else if (std::shared_ptr<const Json>* slot = state.sharedSlot(s.key, s.place)) {
            // A JSON value held (one look-up): kept where it is this value and no one else holds it, else
            // replaced as set() would.
            if (!*slot || !holdsScalar(**slot, s.v) || slot->use_count() != 1)
                *slot = std::make_shared<const Json>(toJsonValue(s.v));
        } else {
            state.set(s.key, toJsonValue(s.v));
        }
        s.dirty = false;
    }
    // Last, so the given index replaces whatever a cell with the index key has just written.
    setIndex(index);
}

template <typename Facts>
void BacktestCells::push(HeldQueue& q, Facts&& facts)
{
    // The first push takes over the queue stored in the map. If that gives no sequence number, the
    // event goes straight to the map and the queue stays unloaded, so the next push tries again.
    if (!q.loaded) {
        const auto seq = numberedEventQueueSeq(state, q.key);
        if (!seq) {
            JsonObject payload = eventPayload(facts);
            pushEventPayload(payload, q.key, state);  // renumbered by the engine first
            return;
        }
        q.entries.clear();
        if (const Json& raw = state.value(q.key); raw.is_array())
            for (const Json& e : raw.get_array())
                q.entries.push_back({std::make_shared<const Json>(e)});
        q.seq = *seq;
        q.loaded = true;
    }
    // The counter is raised before use: after a stored 7 the new event gets 8, and materialize
    // later stores 8 as the counter. Dropping old entries does not lower it.
    q.entries.push_back({std::forward<Facts>(facts), ++q.seq});
    while (q.entries.size() > std::size_t(kMaxQueueEntries))
        q.entries.pop_front();
    q.dirty = true;
}

void BacktestCells::pushEvents(qint64 nowMs, const std::vector<BlueprintRuntimeOrderIntent>& intents)
{
    if (intents.empty())
        return;
    for (const auto& i : intents)
        push(orderQueue, orderEventFacts(i, nowMs));
    // Position facts are worked out from the state map, not the cells, so a value still pending in
    // a cell is not seen.
    for (PositionEventFacts& f : positionEventFacts(nowMs, intents, state))
        push(positionQueue, std::move(f));
}

void BacktestCells::readBack(Slot& s)
{
    s.v = fromShared(state.shared(s.key), statePool);
    s.dirty = false;
}

// The reference returned holds until the next call, which may clear, erase or grow the list.
const BacktestCells::KnownKey& BacktestCells::knownKey(const QString& key)
{
    constexpr std::size_t kKnown = 32;
    // A new cell may belong to a key remembered as having none (-1), so the list is dropped when
    // the count changes.
    if (knownKeysFor != cells.size()) {
        knownKeys.clear();
        knownKeysFor = cells.size();
    }
    for (const KnownKey& k : knownKeys)
        if (k.key.constData() == key.constData() && k.key.size() == key.size())
            return k;
    const auto it = slotIndex.constFind(key);
    KnownKey k{key, it != slotIndex.cend() ? *it : -1, readByMarketFlags(key)};
    if (knownKeys.size() == kKnown)
        knownKeys.erase(knownKeys.begin());
    knownKeys.push_back(std::move(k));
    return knownKeys.back();
}

void BacktestCells::absorbBetweenBars()
{
    constexpr std::size_t kPooled = 256;
    std::optional<QStringList> changed = state.takeChangeLog();
    // Values read in here add to the pool, and absorb is what clears it. 200 texts and 57 jsons
    // make 257, which forces the full read.
    if (!changed || statePool.texts.size() + statePool.jsons.size() > kPooled) {
        // Every cell is read back: those the caller was not given first go to the map.
        const QStringList given = std::exchange(betweenPrefixes, {});
        materialize(false);
        betweenPrefixes = given;
        absorb(true);
        return;
    }
    for (const QString& key : *changed) {
        if (key == indexKey())
            indexMayHaveChanged();
        const KnownKey& k = knownKey(key);
        marketWritten = marketWritten || k.market;
        if (k.cell >= 0) {
            Slot& s = cells[std::size_t(k.cell)];
            if (s.ohlcv && s.dirty)
                continue;
            // Read where the key last stood while the map is this state's own (the log is stopped: no write
            // is logged).
            if (std::shared_ptr<const Json>* slot = state.ownsValues() ? state.sharedSlot(key, s.place) : nullptr) {
                s.v = fromShared(*slot, statePool);
                s.dirty = false;
            } else {
                readBack(s);
            }
        }
    }
    spareLog = std::move(*changed);
    // Counts writes made by materialize as well as those in the log, so it is reset only after the
    // flags are read.
    if (followMarket && marketWritten)
        readMarketFlags();
    marketWritten = false;
}

void BacktestCells::absorb(bool afterTrading)
{
    indexMayHaveChanged();
    // Pooled values go first, so the loop below has to reload the cells. The ones it skips are
    // pending windows.
    statePool.clear();
    // Each key read where it last stood while the map is this state's own (no log runs within a step).
    const bool own = state.ownsValues();
    for (Slot& s : cells) {
        if (afterTrading && s.ohlcv && s.dirty)
            continue;
        if (std::shared_ptr<const Json>* slot = own ? state.sharedSlot(s.key, s.place) : nullptr)
            s.v = fromShared(*slot, statePool);
        else
            s.v = fromShared(state.shared(s.key), statePool);
        s.dirty = false;
    }
    if (!afterTrading)
        for (HeldQueue* q : {&orderQueue, &positionQueue}) {
            // Drops queued events that were not written. The next push loads the queue from the
            // map again.
            q->loaded = q->dirty = false;
            q->entries.clear();
        }
    if (followMarket)
        readMarketFlags();
    marketWritten = false;
}

} // namespace morvi::backtest_runner
