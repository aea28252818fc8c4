/*
 * Works out how open interest moved over its latest points and whether price moved with or against
 * it in the same span. Both inputs are first cleaned and put in time order, then the open-interest
 * window sets the time span and the prices in force at its two ends are looked up. Each side is
 * judged against its own noise-based threshold before the pair is named. If the data runs out on
 * the way, the same set of keys is returned with "ready" false and whatever was already worked
 * out.
 */
#include "blueprint_core/market/open_interest_analyzer.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace morvi {

namespace {

struct TimedValue
{
    qint64 timestamp = 0;
    double value = 0;
};

constexpr double kThresholdFloor = 1e-9;

// Pairs values with times by index, ignoring the tail of the longer list. The map sorts by time
// and keeps one value per timestamp, so for a repeated time the later entry in the input wins.
// Values that are zero, negative or not finite are dropped.
std::vector<TimedValue> normalizeTimedValues(const std::vector<double>& values, const std::vector<qint64>& times)
{
    std::map<qint64, double> byTime;
    const std::size_t n = std::min(values.size(), times.size());
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(values[i]) && values[i] > 0 && times[i] > 0)
            byTime[times[i]] = values[i];
    std::vector<TimedValue> out;
    out.reserve(byTime.size());
    for (const auto& [t, v] : byTime)
        out.push_back({t, v});
    return out;
}

JsonArray toArray(const std::vector<TimedValue>& points)
{
    JsonArray a;
    a.reserve(points.size());
    for (const TimedValue& p : points)
        a.emplace_back(p.value);
    return a;
}

JsonObject emptyResult(double openInterest = 0, JsonArray series = {}, double change = 0, double changePercent = 0,
                       bool oiIncreasing = false, bool oiDecreasing = false)
{
    // "unavailable" with "ready" false marks missing data, while a finished analysis without a
    // clear move reports "neutral" with "ready" true. The price fields are fixed here because
    // callers return this before any price change exists.
    return JsonObject{{"openInterest", openInterest},
                      {"series", std::move(series)},
                      {"change", change},
                      {"changePercent", changePercent},
                      {"priceChangePercent", 0.0},
                      {"oiIncreasing", oiIncreasing},
                      {"oiDecreasing", oiDecreasing},
                      {"priceUpOiUp", false},
                      {"priceUpOiDown", false},
                      {"priceDownOiUp", false},
                      {"priceDownOiDown", false},
                      {"state", "unavailable"},
                      {"ready", false}};
}

// Index of the last point whose time is not after t; -1 when none.
long lastNotAfter(const std::vector<TimedValue>& points, qint64 t)
{
    // upper_bound finds the first point later than t, and the one before it is the answer. With
    // times 10, 20 and 30, t = 20 gives index 1 and t = 5 gives -1.
    const auto it = std::upper_bound(points.begin(), points.end(), t,
                                     [](qint64 v, const TimedValue& p) { return v < p.timestamp; });
    return long(it - points.begin()) - 1;
}

} // namespace

namespace open_interest_detail {

double safePercentChange(double from, double to)
{
    if (!std::isfinite(from) || !std::isfinite(to) || from == 0)
        return 0;
    // Dividing by the absolute value keeps the sign tied to the direction of the move: 200 to 190
    // gives -5.
    return (to - from) / std::abs(from) * 100;
}

double adaptiveChangeThreshold(const std::vector<double>& values, double minimumPercent)
{
    const double floor = std::isfinite(minimumPercent) && minimumPercent > 0 ? minimumPercent : 0;
    if (values.size() < 4)
        return std::max(floor, kThresholdFloor);
    std::vector<double> steps;
    steps.reserve(values.size() - 1);
    for (std::size_t i = 1; i < values.size(); ++i)
        steps.push_back(std::abs(safePercentChange(values[i - 1], values[i])));
    std::sort(steps.begin(), steps.end());
    const std::size_t m = steps.size();
    const double median = m % 2 ? steps[m / 2] : (steps[m / 2 - 1] + steps[m / 2]) / 2;
    // The median keeps a single jump from raising the threshold much. For 100, 101, 102, 103, 104
    // the median step is about 0.985 percent, so the noise is 0.985 * 1.4826 * 2, about 2.92
    // percent, and the total move of 4 percent passes it.
    const double noise = median * 1.4826 * std::sqrt(double(values.size() - 1));
    return std::max({floor, noise, kThresholdFloor});
}

} // namespace open_interest_detail

JsonObject analyzeOpenInterest(const std::vector<double>& openInterest, const std::vector<qint64>& openInterestTimes,
                               const std::vector<double>& prices, const std::vector<qint64>& priceTimes,
                               int comparisonPoints, double minimumOiChangePercent, double minimumPriceChangePercent)
{
    using namespace open_interest_detail;
    const std::vector<TimedValue> oi = normalizeTimedValues(openInterest, openInterestTimes);
    if (oi.empty())
        return emptyResult();
    const std::size_t points = std::size_t(std::clamp(comparisonPoints, 2, 160));
    // With 200 cleaned points and comparisonPoints 12 the window starts at index 188. Only the
    // window is compared; the returned series still holds every cleaned point.
    const std::size_t start = oi.size() > points ? oi.size() - points : 0;
    const std::vector<TimedValue> window(oi.begin() + long(start), oi.end());
    if (window.size() < 2)
        return emptyResult(oi.back().value, toArray(oi));

    const double last = window.back().value;
    const double first = window.front().value;
    const double change = last - first;
    const double changePercent = safePercentChange(first, last);
    std::vector<double> windowValues;
    for (const TimedValue& p : window)
        windowValues.push_back(p.value);
    const double oiThreshold = adaptiveChangeThreshold(windowValues, minimumOiChangePercent);
    // The threshold is at least 1e-9, so up and down can't both hold and an unchanged value sets
    // neither.
    const bool up = changePercent >= oiThreshold;
    const bool down = changePercent <= -oiThreshold;

    const std::vector<TimedValue> price = normalizeTimedValues(prices, priceTimes);
    const long s = lastNotAfter(price, window.front().timestamp);
    const long e = lastNotAfter(price, window.back().timestamp);
    // A start price must exist at or before the window's first point, and a later price must have
    // arrived by its last point. Otherwise the open-interest change and its flags are still
    // returned, without a price comparison.
    if (s < 0 || e < 0 || s >= e)
        return emptyResult(last, toArray(oi), change, changePercent, up, down);

    std::vector<double> priceWindow;
    for (long i = s; i <= e; ++i)
        priceWindow.push_back(price[std::size_t(i)].value);
    const double priceChange = safePercentChange(priceWindow.front(), priceWindow.back());
    // The price threshold comes from the price points inside the span, whose number can differ
    // from the number of open-interest points.
    const double priceThreshold = adaptiveChangeThreshold(priceWindow, minimumPriceChangePercent);
    const bool priceUp = priceChange >= priceThreshold;
    const bool priceDown = priceChange <= -priceThreshold;

    const bool upUp = priceUp && up, upDown = priceUp && down, downUp = priceDown && up, downDown = priceDown && down;
    const char* state = upUp ? "priceUpOiUp" : upDown ? "priceUpOiDown" : downUp ? "priceDownOiUp"
                      : downDown ? "priceDownOiDown" : "neutral";
    return JsonObject{{"openInterest", last},
                      {"series", toArray(oi)},
                      {"change", change},
                      {"changePercent", changePercent},
                      {"priceChangePercent", priceChange},
                      {"oiIncreasing", up},
                      {"oiDecreasing", down},
                      {"priceUpOiUp", upUp},
                      {"priceUpOiDown", upDown},
                      {"priceDownOiUp", downUp},
                      {"priceDownOiDown", downDown},
                      {"state", state},
                      {"ready", true}};
}

} // namespace morvi
