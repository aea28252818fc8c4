#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "global/json.h"

namespace morvi {

// One candle as the steppers read it. The single-series indicators read close (the value on their
// "series" input, volumes for the volume node).
struct IndicatorBar
{
    double open = 0, high = 0, low = 0, close = 0, volume = 0;
    static IndicatorBar ofValue(double v) { return {v, v, v, v, 0}; }
};

// An indicator node stepped bar by bar, as a backtest replays it: after step(bar) the outputs are
// those the registry's evaluator gives for the window of the last `window` bars ending at that bar
// (every bar so far when window is 0), with the state a per-bar evaluation carries (stochastics,
// SAR, OBV) advanced once per step. No JSON is read or built on the way, except by the few OHLC
// indicators that are stepped through their evaluator.
class BlueprintIndicatorStepper
{
public:
    virtual ~BlueprintIndicatorStepper() = default;

    // nullptr when the id is no indicator of the registry.
    static std::unique_ptr<BlueprintIndicatorStepper> create(const QString& schemaId, const JsonObject& params,
                                                             std::size_t window);

    virtual void step(const IndicatorBar& bar) = 0;
    void step(double value) { step(IndicatorBar::ofValue(value)); }

    // The scalar outputs, in the order of outputNames(): a port's number, or the "value" of a port
    // that carries {"value", "series"}; bools as 1 and 0.
    const std::vector<std::string>& outputNames() const { return m_names; }
    const double* values() const { return m_values.data(); }
    // NaN for a name that is no output.
    double value(std::string_view name) const;
    int indexOf(std::string_view name) const;
    std::size_t window() const { return m_window; }
    // Whether a step costs O(1) or a fixed lookback (Supertrend: until two runs meet) rather than a
    // pass over the window.
    virtual bool incremental() const { return true; }

protected:
    BlueprintIndicatorStepper(std::size_t window, std::vector<std::string> names);
    double* out() { return m_values.data(); }
    void setNames(std::vector<std::string> names);

private:
    std::size_t m_window;
    std::vector<std::string> m_names;
    std::vector<double> m_values;
};

} // namespace morvi
