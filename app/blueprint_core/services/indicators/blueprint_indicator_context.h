#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <QString>

#include "blueprint_core/services/indicators/indicator_utils.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"
#include "global/json.h"

namespace morvi {

// A series input handed over as numbers in place: read as its list of those numbers would be.
struct IndicatorSeriesView
{
    std::string_view key;
    const double* data = nullptr;
    std::size_t size = 0;
};

// What one indicator evaluation reads: the node's id, parameters and inputs, and the pass's
// runtime state, which evaluators that keep series change in place.
struct BlueprintIndicatorContext
{
    QString nodeId;
    const JsonObject& params;
    const JsonObject& inputs;
    BlueprintRuntimeState& runtimeState;
    // Inputs given as numbers instead of lists (their keys are then missing from inputs); only the series
    // readers below see them.
    std::span<const IndicatorSeriesView> typedSeries = {};

    const Json& param(std::string_view key) const;
    const Json& input(std::string_view key) const;

    // NaN passes the bounds unchanged.
    double doubleParam(std::string_view key, double fallback, double lower, double upper) const;
    int intParam(std::string_view key, int fallback, int lower, int upper) const;
    // Absent or unreadable values count as true.
    bool boolParam(std::string_view key) const;
    QString textParam(std::string_view key, const QString& fallback) const;
    indicator_utils::Series seriesInput(const indicator_utils::Series& fallback = indicator_utils::defaultSeries()) const;
    // The same without a copy of a list handed over as numbers; another list is parsed into scratch.
    std::span<const double> seriesInputView(std::span<const double> fallback, indicator_utils::Series& scratch) const;
    // The input under name, or "series" when that is missing or null (one candle map feeds all four).
    indicator_utils::Series ohlcInput(const char* name, const indicator_utils::Series& fallback) const;
    // The same without a copy of a list handed over as numbers; another list is parsed into scratch.
    std::span<const double> ohlcInputView(const char* name, std::span<const double> fallback,
                                          indicator_utils::Series& scratch) const;

    indicator_utils::Series stateSeries(const QString& key) const;
    // Appends, keeps the newest 400 values, stores the list back and returns it. With replaceLast the
    // newest value is replaced instead (the same bar evaluated again).
    indicator_utils::Series appendStateValue(const QString& key, double value, bool replaceLast = false) const;

    // The open time of the bar the inputs end at: the "time" list of a candle map on the series
    // input, the replay's bar index, or the candles of the pass's own symbol and interval.
    std::optional<std::int64_t> barKey() const;
    // Records the bar of this evaluation under key; true when the previous evaluation stepped the
    // same bar (its step is then redone from the state before it).
    bool repeatsBar(const QString& key) const;
};

} // namespace morvi
