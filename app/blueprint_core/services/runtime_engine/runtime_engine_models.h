#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "global/json.h"

namespace morvi {

// A list of numbers kept typed in the state: doubles or integers, read as the JSON list of its
// values, which is made on the first such read (or is the list the values were read from) and shared by every
// state holding the list.
class BlueprintRuntimeSeries
{
public:
    explicit BlueprintRuntimeSeries(std::shared_ptr<const std::vector<double>> values, std::shared_ptr<const Json> read = nullptr);
    explicit BlueprintRuntimeSeries(std::shared_ptr<const std::vector<qint64>> values, std::shared_ptr<const Json> read = nullptr);

    const std::shared_ptr<const std::vector<double>>& doubles() const { return m_doubles; }  // null for integers
    const std::shared_ptr<const std::vector<qint64>>& ints() const { return m_ints; }        // null for doubles
    // Every value one a series reader keeps: no NaN among doubles, no negative integer.
    bool kept() const { return m_kept; }
    const std::shared_ptr<const Json>& json() const;

private:
    std::shared_ptr<const std::vector<double>> m_doubles;
    std::shared_ptr<const std::vector<qint64>> m_ints;
    bool m_kept = true;
    mutable std::once_flag m_once;
    mutable std::shared_ptr<const Json> m_json;
};

// The runtime state a strategy run carries from pass to pass: one map with dotted keys.
// Values are immutable and shared between copies, so a copy is cheap and a pass that fails
// leaves its caller's map exactly as it was (queues and series included). A value may be a typed
// list of numbers, which reads as its JSON list. Beside the values it holds in-memory caches of
// the engine (parsed backtest series), which are never written out.
class BlueprintRuntimeState
{
public:
    BlueprintRuntimeState() = default;

    const Json* find(const QString& key) const;
    // The value under key, or null.
    const Json& value(const QString& key) const;
    // A place value() found for a key: given again with the same key, the value is read with no look-up while no
    // key came or went in this state's map and the map stayed its own (a key of a typed list is looked up each time).
    struct ReadPlace
    {
        const std::shared_ptr<const Json>* slot = nullptr;  // null: the key was not there
        quint64 generation = 0;
    };
    const Json& value(const QString& key, ReadPlace& place) const
    {
        if (place.generation != 0 && place.generation == m_generation.value && m_values.isDetached())
            return place.slot && *place.slot ? **place.slot : noValue();
        return valueFound(key, place);
    }
    bool contains(const QString& key) const { return m_values.contains(key) || m_series.contains(key); }
    void set(const QString& key, Json v);
    // set(), except that a JSON value held under key alike stays as it is (readers holding it see it unchanged).
    void setUnlessHeld(const QString& key, Json v);
    // setUnlessHeld() of the text as a JSON string, the held text compared before a value is made.
    void setUnlessHeld(const QString& key, const QString& text);
    // setShared(), except that a JSON value held under key alike (or that very value) stays as it is.
    void setSharedUnlessHeld(const QString& key, std::shared_ptr<const Json> v);
    void setShared(const QString& key, std::shared_ptr<const Json> v);
    std::shared_ptr<const Json> shared(const QString& key) const;
    // The stored pointer of the JSON value under key, to read or replace in place (one look-up);
    // null when key holds a typed list or nothing. Makes this state's map its own.
    std::shared_ptr<const Json>* sharedSlot(const QString& key);
    // A place sharedSlot found for a key: given again with the same key, it is used with no look-up while no key
    // came or went in this state's map, the map stayed its own and the state was not copied.
    struct Place
    {
        std::shared_ptr<const Json>* slot = nullptr;
        quint64 generation = 0;
    };
    std::shared_ptr<const Json>* sharedSlot(const QString& key, Place& place)
    {
        if (place.slot && place.generation == m_generation.value && m_values.isDetached()) {
            logChange(key);
            return place.slot;
        }
        return sharedSlotFound(key, place);
    }
    // Renewed by every write (a slot handed out counts as one); copies keep it: states of one stamp other than 0
    // hold the same values, save the chart scene, into which typed points and items are written in place (stateIs,
    // which compares states by their stamps, leaves the scene out).
    quint64 stamp() const { return m_stamp.value; }
    // Gives back a stamp this state had: the caller undid every write since, so it holds the same values again.
    void restoreStamp(quint64 stamp) { m_stamp.value = stamp; }
    // Whether this state's map is its own (no copy shares it): a value only the map holds is then this state's alone.
    bool ownsValues() const { return m_values.isDetached(); }
    // A typed list under key (several keys may hold the same list).
    void setSeries(const QString& key, std::shared_ptr<const BlueprintRuntimeSeries> v);
    // The typed list under key, or null when the key holds a JSON value or nothing.
    std::shared_ptr<const BlueprintRuntimeSeries> series(const QString& key) const
    {
        return m_series.isEmpty() ? nullptr : m_series.value(key);
    }
    // False, and nothing written, when key holds nothing.
    bool remove(const QString& key);
    qsizetype size() const { return m_values.size() + m_series.size(); }
    QStringList keys() const;  // sorted
    QStringList keysStartingWith(const QString& prefix) const;  // in no order
    // visit(key, json, series) for each value, one of json and series null, in the order keysStartingWith() lists
    // them; stops at the first false, which it returns.
    template <class Visit>
    bool visitValues(Visit&& visit) const
    {
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
            if (!visit(it.key(), it.value().get(), static_cast<const BlueprintRuntimeSeries*>(nullptr)))
                return false;
        for (auto it = m_series.cbegin(); it != m_series.cend(); ++it)
            if (!visit(it.key(), static_cast<const Json*>(nullptr), it.value().get()))
                return false;
        return true;
    }
    // The keys starting with "position.", sorted (kept as keys come and go).
    const QStringList& positionKeys() const { return m_positionKeys; }
    // The keys starting with "event.bar", sorted alike.
    const QStringList& eventBarKeys() const { return m_eventBarKeys; }

    // Engine caches keyed like state keys; kept with the map, left out of JSON.
    std::shared_ptr<void> object(const QString& key) const { return m_objects.value(key); }
    void setObject(const QString& key, std::shared_ptr<void> v) { m_objects.insert(key, std::move(v)); }
    void removeObject(const QString& key) { m_objects.remove(key); }

    // Keys written from now on are logged (up to a bound), for a reader holding values it read before; the log is
    // kept in the room of spare (a log taken before, handed back).
    void startChangeLog(QStringList spare = {});
    // The keys written since startChangeLog(), the log then stopped; nullopt when none ran or more were written.
    std::optional<QStringList> takeChangeLog();

    // Sorted keys; caches left out.
    JsonObject toJson() const;
    static BlueprintRuntimeState fromJson(const JsonObject& json);

    bool operator==(const BlueprintRuntimeState& o) const;

private:
    bool dropSeries(const QString& key);
    void insertValue(const QString& key, std::shared_ptr<const Json> v);
    void notePositionKey(const QString& key);
    void dropPositionKey(const QString& key);
    void logChange(const QString& key)
    {
        m_stamp.value = Generation::next();
        if (m_logging)
            logChangeSlow(key);
    }
    void logChangeSlow(const QString& key);
    std::shared_ptr<const Json>* sharedSlotFound(const QString& key, Place& place);
    const Json& valueFound(const QString& key, ReadPlace& place) const;
    static const Json& noValue();
    void keysChanged() { m_generation.value = Generation::next(); }

    // Renewed whenever a key comes or goes in m_values or the map is copied for this state, and in every copy of the
    // state: places found before then are not used. An empty state has none yet (it holds no place to find).
    struct Generation
    {
        static quint64 next();
        quint64 value = 0;
        Generation() = default;
        Generation(const Generation&) : value(next()) {}
        Generation& operator=(const Generation&)
        {
            value = next();
            return *this;
        }
    };

    QHash<QString, std::shared_ptr<const Json>> m_values;
    QHash<QString, std::shared_ptr<const BlueprintRuntimeSeries>> m_series;  // keys apart from m_values'
    QHash<QString, std::shared_ptr<void>> m_objects;
    QStringList m_positionKeys;
    QStringList m_eventBarKeys;
    bool m_logging = false;
    bool m_logOverflowed = false;
    QStringList m_changeLog;
    Generation m_generation;
    // Copied with the values; a state moved from holds none and no stamp.
    struct Stamp
    {
        quint64 value = 0;
        Stamp() = default;
        Stamp(const Stamp&) = default;
        Stamp& operator=(const Stamp&) = default;
        Stamp(Stamp&& o) noexcept : value(std::exchange(o.value, 0)) {}
        Stamp& operator=(Stamp&& o) noexcept
        {
            value = std::exchange(o.value, 0);
            return *this;
        }
    };
    Stamp m_stamp;
};

// The candles of one symbol as a backtest reads them: backtest.open/high/low/close/volume/time.<symbol>
// and backtest.series.<symbol> (the closes), each a typed list.
struct BlueprintBacktestCandles
{
    std::vector<double> open, high, low, close, volume;
    std::vector<qint64> time;
};
void setBacktestCandles(BlueprintRuntimeState& state, const QString& symbol, BlueprintBacktestCandles candles);
// The candle lists of every symbol (the keys setBacktestCandles writes) held as JSON made typed: a list of
// doubles only, or of integers only for the times; any other list stays as it is. They read as before.
void typeBacktestCandles(BlueprintRuntimeState& state);

struct BlueprintRuntimeOrderIntent
{
    QString intentId;
    QString sourceNodeId;
    QString symbol;
    QString side;
    double qty = 0;
    double requestedPrice = 0;
    double fillPrice = 0;
    QString orderType;
    QString status;
    QString reason;
    double realizedPnl = 0;
    double fee = 0;
    JsonObject extra;

    JsonObject toJson() const;
    // A number field or "extra" of the wrong kind gives nullopt and sets error.
    static std::optional<BlueprintRuntimeOrderIntent> fromJson(const JsonObject& json, QString* error = nullptr);
    bool operator==(const BlueprintRuntimeOrderIntent&) const = default;
};

struct BlueprintRuntimeDiagnostic
{
    QString level;
    QString message;

    JsonObject toJson() const;
    static BlueprintRuntimeDiagnostic fromJson(const JsonObject& json);
    bool operator==(const BlueprintRuntimeDiagnostic&) const = default;
};

struct BlueprintRuntimeNodeTrace
{
    QString nodeId;
    QString nodeName;
    QString schemaId;
    QString category;
    QString phase;
    bool eventActive = false;
    qint64 elapsedUs = 0;
    std::optional<bool> conditionMatched;
    bool emittedIntent = false;
    bool sideEffectTriggered = false;
    JsonObject inputs;
    JsonObject outputs;

    JsonObject toJson() const;
    static std::optional<BlueprintRuntimeNodeTrace> fromJson(const JsonObject& json, QString* error = nullptr);
    bool operator==(const BlueprintRuntimeNodeTrace&) const = default;
};

struct BlueprintRuntimeExecuteResult
{
    qint64 timeMs = 0;
    qint64 barIndex = -1;
    QString trigger;
    std::vector<BlueprintRuntimeOrderIntent> orderIntents;
    double estimatedPnlDelta = 0;
    double estimatedDrawdown = 0;
    double estimatedWinRate = 0;
    std::vector<BlueprintRuntimeDiagnostic> diagnostics;
    std::vector<BlueprintRuntimeNodeTrace> nodeTraces;
    BlueprintRuntimeState nextRuntimeState;

    JsonObject toJson(bool includeRuntimeState = true) const;
    // A present value of the wrong kind gives nullopt and sets error.
    static std::optional<BlueprintRuntimeExecuteResult> fromJson(const JsonObject& json, QString* error = nullptr);
};

// Execution context of one pass.
struct BlueprintRuntimeGatewayContext
{
    QString runtimeMode;
    QString accountKey;
    QString platform;
    QString marketType = QStringLiteral("futures");  // "spot" or "futures"
    std::optional<QString> contractMode;
    QString backtestInterval = QStringLiteral("15m");
    double leverage = 1.0;
    QString mountId;

    bool hasAccount() const { return !accountKey.trimmed().isEmpty(); }
};

// Values by key in the order first set, each read-only: a gateway may hand the same candles to every pass that
// asks for them instead of copying them.
class BlueprintRuntimeSharedValues
{
public:
    struct Entry
    {
        std::string key;
        std::shared_ptr<const Json> value;
    };

    const Json* if_contains(std::string_view key) const
    {
        for (const Entry& e : m_entries)
            if (e.key == key)
                return e.value.get();
        return nullptr;
    }
    std::shared_ptr<const Json> shared(std::string_view key) const
    {
        for (const Entry& e : m_entries)
            if (e.key == key)
                return e.value;
        return nullptr;
    }
    // Replaces the value of a key already set, in its place.
    void share(std::string key, std::shared_ptr<const Json> value)
    {
        for (Entry& e : m_entries)
            if (e.key == key) {
                e.value = std::move(value);
                return;
            }
        m_entries.push_back({std::move(key), std::move(value)});
    }
    void set(std::string key, Json value) { share(std::move(key), std::make_shared<const Json>(std::move(value))); }
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    std::vector<Entry>::const_iterator begin() const { return m_entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return m_entries.end(); }

private:
    std::vector<Entry> m_entries;
};

// Market data of one live or paper pass; empty in backtests.
struct BlueprintRuntimeMarketSnapshot
{
    QHash<QString, double> lastPrices;          // normalised symbol -> price above 0
    BlueprintRuntimeSharedValues closeSeries;   // OHLCV key -> list of doubles
    BlueprintRuntimeSharedValues ohlcvPayloads; // OHLCV key -> {"open", "high", "low", "close", "volume", "time"}
    JsonObject openInterestPayloads;    // OHLCV key -> {"series", "time", "sourceTimeframe"}
    JsonObject account;                 // {"balance": {...}, "position": {...}} or empty

    static QString ohlcvKey(const QString& symbol, const QString& interval, qint64 limit);
};

struct BlueprintRuntimeLiveOrderResult
{
    bool accepted = false;
    QString status;
    QString reason;
    QString requestId;
    Json raw;
};

} // namespace morvi
