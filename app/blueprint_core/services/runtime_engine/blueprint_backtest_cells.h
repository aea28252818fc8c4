#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "blueprint_core/services/runtime_engine/blueprint_backtest_values.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"

namespace morvi::backtest_runner {

using blueprint_runtime::BacktestOhlcvBundle;
using blueprint_runtime::IntSeries;
using blueprint_runtime::OrderEventFacts;
using blueprint_runtime::PositionEventFacts;

struct OhlcvSource
{
    std::shared_ptr<const BacktestOhlcvBundle> bundle;
    std::vector<double> hlc3, ohlc4;  // worked out over the whole bundle only when a typed reader takes them
    IntSeries timeline;
    bool sameTimeframe = true;
    qint64 baseMs = 0;
    qint64 limit = 200;
    QString timeframe;
};

struct Slot
{
    QString key;
    FValue v;
    bool dirty = false;
    bool journaled = false;
    std::shared_ptr<OhlcvSource> ohlcv;  // a Get OHLCV map, kept as its visible index until written out
    BlueprintRuntimeState::Place place;  // where the state's map holds the key
};

// An event queue held outside the state map between its readers: the pass only appends to it.
// Entries the typed bars add stay typed until the queue is written out.
struct HeldQueue
{
    struct Entry
    {
        std::variant<std::shared_ptr<const Json>, OrderEventFacts, PositionEventFacts> value;
        qint64 seq = 0;
    };
    QString key;
    bool loaded = false;  // entries and seq hold the queue (the state's copy may be behind)
    bool dirty = false;   // the state's copy is behind
    qint64 seq = 0;
    std::deque<Entry> entries;
};


// The backtest's state map and the typed cells of the keys the prepared pass reads and writes: each cell holds the
// value of its key, written into the map only when someone reads the map (a bar the engine runs, a trading bar's
// engine steps, the caller between bars). A typed bar's writes are journaled while it can still go back. Holds
// the order and position event queues outside the map between their readers, and the market and order-direction
// flags read from the map.
class BacktestCells
{
public:
    explicit BacktestCells(BlueprintRuntimeState st) : state(std::move(st)) {}
    BacktestCells(const BacktestCells&) = delete;
    BacktestCells& operator=(const BacktestCells&) = delete;

    BlueprintRuntimeState state;
    ValuePool statePool;  // values read from the state, renewed after each engine bar
    std::vector<Slot> cells;
    // Typed writes are journaled only while a bar can still leave the typed pass halfway.
    bool journal = true;
    // The bar index a typed bar that does not trade leaves to write under "backtest.index" when the map is read.
    bool indexDirty = false;
    qint64 lastIndex = -1;
    // The keys written into the state since the step began, while each write is known (a typed bar that neither
    // trades nor draws writes only through materialize).
    bool writesKnown = false;
    QStringList writes;
    // The cells whose keys a caller between bars reads (all while `betweenPrefixes` is empty).
    QStringList betweenPrefixes;
    std::vector<char> betweenCells;
    std::vector<std::size_t> betweenList;  // the cells betweenCells marks, in their order
    QStringList spareLog;  // a change log read, its room handed to the next one
    // The market and order-direction flags of the state, read again whenever a value they read may have changed
    // while followMarket is set.
    bool spot = false;
    bool mirror = false;
    bool followMarket = false;

    // The cell of the key, made from the state's value when new.
    int slotFor(const QString& key);
    __attribute__((always_inline)) void write(int slot, FValue v)
    {
        Slot& s = cells[std::size_t(slot)];
        if (journal && !s.journaled)
            journalCell(slot);
        s.v = v;
        s.dirty = true;
    }
    void commit()
    {
        for (const auto& entry : saved)
            cells[std::size_t(entry.first)].journaled = false;
        saved.clear();
    }
    void rollback();
    void unknownWrites()
    {
        writesKnown = false;
        writes.clear();
    }

    static JsonObject ohlcvMap(const OhlcvSource& src, qint64 v);
    static const QString& indexKey()
    {
        static const QString key = QStringLiteral("backtest.index");
        return key;
    }
    void setIndex(qint64 index);
    // A write the runner does not follow key by key may have reached "backtest.index".
    void indexMayHaveChanged() { indexHeld = false; }
    void readMarketFlags()
    {
        spot = blueprint_runtime::isSpotRuntimeMarket(state);
        mirror = blueprint_runtime::shouldMirrorStrategyPositionView(state);
    }

    // Writes the cells the typed bars changed into the state map; without held the Get OHLCV maps and the
    // event queues the runner holds stay unwritten, and so do the cells no caller between bars reads; each cell
    // written holds what it reads back from the map (the next bar then reads again only what the caller changed).
    void materialize(bool held = true);
    // Writes the changed cells into the state map before the engine's steps read it, the Get OHLCV
    // maps left for later; each cell written is journaled so a failed bar can still go back.
    void flush(qint64 index);
    // The order and position updates of a trading bar's intents (as appendOrderAndPositionEvents).
    void pushEvents(qint64 nowMs, const std::vector<BlueprintRuntimeOrderIntent>& intents);
    // After the caller had the state between bars: reads back the cells it wrote, or every cell when the state
    // cannot tell which (or the values read since the last full read fill the pool).
    void absorbBetweenBars();
    // Reads every slot back after the engine ran a bar, or after a trading bar's engine steps
    // (the Get OHLCV maps not yet written stay as they are, the held queues stay held).
    void absorb(bool afterTrading = false);

private:
    // The keys the caller wrote between bars lately, with their cells (-1: none) and whether the market flags read
    // them. A key is known by its text's buffer, held here so that no other text takes its place; the cells are
    // looked up again once cells were added.
    struct KnownKey
    {
        QString key;
        int cell;
        bool market;
    };

    __attribute__((noinline)) void journalCell(int slot);
    void noteWrite(const QString& key)
    {
        if (writesKnown)
            writes.push_back(key);
    }
    static bool readByMarketFlags(const QString& key);
    void markBetweenCells();
    bool readBetweenBars(std::size_t cell);
    template <typename Facts>
    void push(HeldQueue& q, Facts&& facts);
    void readBack(Slot& s);
    const KnownKey& knownKey(const QString& key);

    QHash<QString, int> slotIndex;
    std::vector<std::pair<int, std::pair<FValue, bool>>> saved;
    HeldQueue orderQueue{blueprint_runtime::kOrderQueue}, positionQueue{blueprint_runtime::kPositionQueue};
    // The value this runner last wrote under "backtest.index": written over in place while only the state holds it.
    std::shared_ptr<Json> indexValue;
    // The state still holds indexValue under that key: nothing wrote the key since, nor replaced the state (checked
    // with no look-up).
    bool indexHeld = false;
    // A value the market and order-direction flags read was written since they were read.
    bool marketWritten = false;
    // The cell of "backtest.index" (-1: none), looked up again once cells were added.
    int indexCell = -1;
    std::size_t indexCellFor = std::size_t(-1);
    std::vector<KnownKey> knownKeys;
    std::size_t knownKeysFor = 0;
};

} // namespace morvi::backtest_runner
