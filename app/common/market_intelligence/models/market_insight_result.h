/*
 * Holds the value types that an analysis produces, from a single price zone up to the full
 * snapshot, with their JSON conversion and comparison. InsightMap carries the named numbers, texts
 * and series of a module result; a snapshot collects the module results in a plain list, searched
 * by findResult, along with the signals.
 */
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "common/market_intelligence/models/market_insight_types.h"
#include "global/json.h"

namespace morvi {

// A small text-keyed map that keeps insertion order (the writers keep the engines' key order).
template <class V>
class InsightMap
{
public:
    using Item = std::pair<QString, V>;

    InsightMap() = default;
    // Goes through set, so a repeated key collapses: {a,1}, {b,2}, {a,3} becomes a=3, b=2.
    InsightMap(std::initializer_list<Item> items)
    {
        for (const Item& i : items)
            set(i.first, i.second);
    }

    // Linear scan, meant for few keys. The pointer can dangle once set adds a new key, because the
    // vector may then move its items.
    const V* find(const QString& key) const
    {
        for (const Item& i : m_items)
            if (i.first == key)
                return &i.second;
        return nullptr;
    }
    bool contains(const QString& key) const { return find(key) != nullptr; }
    // Returns a copy, so the result stays valid whatever later happens to the map.
    V value(const QString& key, const V& fallback = V()) const
    {
        const V* v = find(key);
        return v ? *v : fallback;
    }
    // An existing key gets the new value but keeps its position; only a new key goes to the end.
    void set(const QString& key, V value)
    {
        for (Item& i : m_items)
            if (i.first == key) {
                i.second = std::move(value);
                return;
            }
        m_items.emplace_back(key, std::move(value));
    }
    bool empty() const { return m_items.empty(); }
    std::size_t size() const { return m_items.size(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    // Compares the item vectors, so two maps with the same entries in a different order are not
    // equal.
    bool operator==(const InsightMap&) const = default;

private:
    std::vector<Item> m_items;
};

using InsightMetrics = InsightMap<double>;
using InsightLabels = InsightMap<QString>;
using InsightSeries = InsightMap<std::vector<double>>;

struct MarketInsightPriceZone
{
    QString kind;  // "buySideLiquidity" or "sellSideLiquidity"
    double lower = 0;
    double upper = 0;
    double strength = 0;  // 0..100

    JsonObject toMap() const;
    static MarketInsightPriceZone fromMap(const JsonObject& map);
    bool operator==(const MarketInsightPriceZone&) const = default;
};

// What one engine produced.
struct MarketInsightModuleResult
{
    MarketInsightModule module = MarketInsightModule::overview;
    // Starts as failed, so a result that nobody filled in does not pass isReady.
    MarketInsightModuleStatus status = MarketInsightModuleStatus::failed;
    QString summary;
    double confidence = 0;
    qint64 calculatedAt = 0;
    InsightMetrics metrics;
    InsightLabels labels;
    InsightSeries series;
    std::vector<MarketInsightPriceZone> zones;
    // Reason for a result that is not ready; the ready factory leaves it empty.
    QString message;

    bool isReady() const { return status == MarketInsightModuleStatus::ready; }

    static MarketInsightModuleResult insufficient(MarketInsightModule module, const QString& message, qint64 at);
    // Derivatives in spot mode.
    static MarketInsightModuleResult unsupported(qint64 at);
    static MarketInsightModuleResult failed(MarketInsightModule module, const QString& message, qint64 at);
    static MarketInsightModuleResult ready(MarketInsightModule module, const QString& summary, double confidence,
                                           qint64 at);

    JsonObject toMap() const;
    // Throws std::runtime_error when a map or list field holds another kind.
    static MarketInsightModuleResult fromMap(const JsonObject& map);
    // Compares doubles exactly, without a tolerance, and includes calculatedAt, so the same
    // findings at another time are not equal.
    bool operator==(const MarketInsightModuleResult&) const = default;
};

struct MarketInsightSignal
{
    QString id;
    QString type;
    MarketInsightModule source = MarketInsightModule::overview;
    MarketInsightSignalDirection direction = MarketInsightSignalDirection::neutral;
    MarketInsightSignalStrength strength = MarketInsightSignalStrength::weak;
    double score = 0;
    QString reason;
    qint64 triggeredAt = 0;
    qint64 expiresAt = 0;

    JsonObject toMap() const;
    static MarketInsightSignal fromMap(const JsonObject& map);
    bool operator==(const MarketInsightSignal&) const = default;
};

using MarketInsightModuleResults = std::vector<std::pair<MarketInsightModule, MarketInsightModuleResult>>;

// The output of one analysis.
struct MarketInsightSnapshot
{
    QString symbol;
    QString timeframe;
    MarketInsightMarketMode marketMode = MarketInsightMarketMode::spot;
    qint64 generatedAt = 0;
    MarketInsightModuleResults modules;  // in engine order
    // The trailing underscore avoids the signals macro that Qt defines by default.
    std::vector<MarketInsightSignal> signals_;  // best score first

    // Returns nullptr when the module has no result. The pointer refers into modules, so it must
    // not outlive the snapshot or a change to that list.
    const MarketInsightModuleResult* module(MarketInsightModule m) const;

    JsonObject toMap() const;
    // Also throws when modules, one of its entries or signals holds the wrong kind, since the
    // nested results are read in the same strict way.
    static MarketInsightSnapshot fromMap(const JsonObject& map);
    bool operator==(const MarketInsightSnapshot&) const = default;
};

// Looks a module up in a results list.
const MarketInsightModuleResult* findResult(const MarketInsightModuleResults& results, MarketInsightModule m);

} // namespace morvi
