#include "blueprint_core/services/indicators/indicator_utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace morvi::indicator_utils {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string_view trimmed(std::string_view s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<double> decimalOf(std::string_view text)
{
    std::string_view s = trimmed(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    if (equalsNoCase(s, "nan"))
        return kNaN;
    if (equalsNoCase(s, "infinity") || equalsNoCase(s, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (!(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.'))
        return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return negative ? -v : v;
}

std::optional<std::int64_t> integerOf(std::string_view text)
{
    std::string_view s = trimmed(text);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::size_t windowOf(std::int64_t period, std::size_t n)
{
    return std::size_t(std::clamp<std::int64_t>(period, 1, std::int64_t(n)));
}

bool isDoubleSeries(const JsonArray& a)
{
    return std::all_of(a.begin(), a.end(), [](const Json& v) { return v.is_double(); });
}

Series numbersOf(const JsonArray& a)
{
    Series out;
    out.reserve(a.size());
    for (const Json& v : a)
        out.push_back(v.is_double() ? v.get_double() : v.is_int64() ? double(v.get_int64()) : double(v.get_uint64()));
    return out;
}

// Every element as a double in one pass; nullopt when one of them is no number.
std::optional<Series> numbersOnly(const JsonArray& a)
{
    Series out(a.size());
    double* o = out.data();
    for (const Json& v : a) {
        switch (v.kind()) {
        case boost::json::kind::double_: *o++ = v.get_double(); break;
        case boost::json::kind::int64: *o++ = double(v.get_int64()); break;
        case boost::json::kind::uint64: *o++ = double(v.get_uint64()); break;
        default: return std::nullopt;
        }
    }
    return out;
}

Series parsedValuesOf(const JsonArray& a)
{
    Series out;
    out.reserve(a.size());
    for (const Json& v : a)
        if (const double d = parseDouble(v, kNaN); !std::isnan(d))
            out.push_back(d);
    return out;
}

template<typename Pick>
double extremeOf(const double* x, std::size_t n, std::int64_t period, Pick better)
{
    if (n == 0)
        return 0;
    const std::size_t k = windowOf(period, n);
    double best = x[n - k];
    for (std::size_t i = n - k + 1; i < n; ++i)
        if (better(x[i], best))
            best = x[i];
    return best;
}

template<typename F>
Series prefixSeries(const Series& x, std::int64_t period, F f)
{
    Series out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = f(x.data(), i + 1, period);
    return out;
}

// prefixSeries of extremeOf in one pass: the window's candidates by index, each kept while no later value of the
// window is better, so the first is the first of the window's best values (as extremeOf picks it). A NaN, which
// extremeOf keeps when first and skips after, takes the plain way.
template<typename Pick>
Series extremeSeries(const Series& x, std::int64_t period, Pick better)
{
    if (std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); }))
        return prefixSeries(x, period, [&](const double* v, std::size_t n, std::int64_t p) { return extremeOf(v, n, p, better); });
    const std::size_t k = std::size_t(std::max<std::int64_t>(period, 1));
    Series out(x.size());
    std::vector<std::size_t> candidates(x.size());
    std::size_t head = 0, tail = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        while (tail > head && better(x[i], x[candidates[tail - 1]]))
            --tail;
        candidates[tail++] = i;
        while (candidates[head] + k <= i)
            ++head;
        out[i] = x[candidates[head]];
    }
    return out;
}

} // namespace

Series defaultSeries()
{
    return {100.0, 101.0, 102.0};
}

double parseDouble(const Json& value, double fallback)
{
    if (value.is_double())
        return value.get_double();
    if (value.is_int64())
        return double(value.get_int64());
    if (value.is_uint64())
        return double(value.get_uint64());
    if (value.is_string())
        return decimalOf(view(value.get_string())).value_or(fallback);
    if (value.is_bool())
        return value.get_bool() ? 1.0 : 0.0;
    return fallback;
}

std::int64_t parseInt(const Json& value, std::int64_t fallback)
{
    if (value.is_int64())
        return value.get_int64();
    if (value.is_uint64())
        return value.get_uint64() > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : std::int64_t(value.get_uint64());
    if (value.is_double()) {
        const double d = value.get_double();
        if (!std::isfinite(d) || std::abs(d) >= 9.2e18)
            return fallback;
        return std::int64_t(std::trunc(d));
    }
    if (value.is_string())
        return integerOf(view(value.get_string())).value_or(fallback);
    if (value.is_bool())
        return value.get_bool() ? 1 : 0;
    return fallback;
}

Series parseSeries(const Json& value, const Series& fallback, std::string_view source)
{
    if (value.is_object()) {
        const JsonObject& map = value.get_object();
        std::string lower(trimmed(source));
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        for (std::string_view key : {std::string_view(lower), source, std::string_view("close"), std::string_view("series"),
                                     std::string_view("closes")}) {
            if (const Json* entry = map.if_contains(key)) {
                Series s = parseSeries(*entry, {}, source);
                if (!s.empty())
                    return s;
                break;
            }
        }
        return fallback;
    }
    if (!value.is_array())
        return fallback;
    const JsonArray& a = value.get_array();
    if (a.empty())
        return fallback;
    if (std::optional<Series> numbers = numbersOnly(a))
        return std::move(*numbers);
    Series s = parsedValuesOf(a);
    return s.empty() ? fallback : s;
}

Series readStateSeries(BlueprintRuntimeState& state, const QString& key)
{
    // A typed list of doubles reads as its JSON list would, without making it.
    if (const auto typed = state.series(key); typed && typed->doubles())
        return *typed->doubles();
    const Json* v = state.find(key);
    if (!v || !v->is_array())
        return {};
    const JsonArray& a = v->get_array();
    if (isDoubleSeries(a))
        return numbersOf(a);
    std::optional<Series> numbers = numbersOnly(a);
    Series s = numbers ? std::move(*numbers) : parsedValuesOf(a);
    state.set(key, toJsonArray(s));
    return s;
}

double lastValue(const Series& x, double fallback)
{
    return x.empty() ? fallback : x.back();
}

JsonObject indicatorSeriesValue(const Series& x, double fallback)
{
    JsonObject o;
    o.reserve(2);
    o.emplace("value", lastValue(x, fallback));
    o.emplace("series", toJsonArray(x));
    return o;
}

Series tailWindow(const Series& x, std::int64_t period)
{
    if (x.empty())
        return {};
    const std::size_t k = windowOf(period, x.size());
    return Series(x.end() - std::ptrdiff_t(k), x.end());
}

double highestOf(const double* x, std::size_t n, std::int64_t period)
{
    return extremeOf(x, n, period, [](double v, double best) { return v > best; });
}

double lowestOf(const double* x, std::size_t n, std::int64_t period)
{
    return extremeOf(x, n, period, [](double v, double best) { return v < best; });
}

double highestValue(const Series& x, std::int64_t period)
{
    return highestOf(x.data(), x.size(), period);
}

double lowestValue(const Series& x, std::int64_t period)
{
    return lowestOf(x.data(), x.size(), period);
}

// The series math a stepper calls on every bar starts on a cache line, so that its short loops
// keep their place in the lines whatever code is linked before this file (a loop split across
// two lines ran up to a tenth slower).
[[gnu::aligned(64)]] double smaOf(const double* x, std::size_t n, std::int64_t period)
{
    if (n == 0)
        return 0;
    const std::size_t k = windowOf(period, n);
    return qix::series::mean(x + (n - k), k);
}

double sma(const Series& x, std::int64_t period)
{
    return smaOf(x.data(), x.size(), period);
}

double ema(const Series& x, std::int64_t period)
{
    if (x.empty())
        return 0;
    const double a = emaAlpha(period);
    double e = x[0];
    for (std::size_t i = 1; i < x.size(); ++i)
        e = emaStep(e, x[i], a);
    return e;
}

Series emaSeries(const Series& x, std::int64_t period)
{
    Series out(x.size());
    if (x.empty())
        return out;
    qix::series::emaFromFirst(x.data(), 0, x.size(), emaAlpha(period), 0, out.data(), qix::series::Gaps::carry);
    return out;
}

[[gnu::aligned(64)]] double mfiOf(const double* x, std::size_t n, std::size_t P)
{
    double value = 50.0;
    if (n >= 2) {
        double positive = 0, negative = 0;
        for (std::size_t b = std::max<std::size_t>(n > P ? n - P : 0, 1); b < n; ++b) {
            const double flow = (std::abs(x[b] - x[b - 1]) + 1) * x[b];
            if (x[b] >= x[b - 1])
                positive += flow;
            else
                negative += flow;
        }
        if (negative > kEpsilon)
            value = std::clamp(100 - 100 / (positive / negative + 1), 0.0, 100.0);
        else
            value = positive > kEpsilon ? 100.0 : 50.0;
    }
    return value;
}

[[gnu::aligned(64)]] double rsiOf(const double* x, std::size_t n, std::int64_t period)
{
    if (n < 2)
        return 50;
    const std::size_t k = windowOf(period, n - 1);
    double gain = 0, loss = 0;
    for (std::size_t i = n - k; i < n; ++i) {
        const double d = x[i] - x[i - 1];
        // Branch-free; adding 0 leaves a sum unchanged, and a NaN change adds to neither.
        gain += d >= 0 ? d : 0.0;
        loss += d < 0 ? -d : 0.0;
    }
    return rsiOfSums(gain, loss, k);
}

double rsi(const Series& x, std::int64_t period)
{
    return rsiOf(x.data(), x.size(), period);
}

[[gnu::aligned(64)]] double atrOf(const double* x, std::size_t n, std::int64_t period)
{
    if (n < 2)
        return 0;
    const std::size_t k = windowOf(period, n - 1);
    double sum = 0;
    for (std::size_t i = n - k; i < n; ++i)
        sum += std::abs(x[i] - x[i - 1]);
    return sum / double(k);
}

double atr(const Series& x, std::int64_t period)
{
    return atrOf(x.data(), x.size(), period);
}

[[gnu::aligned(64)]] double stddevOf(const double* x, std::size_t n, std::int64_t period, double* mean)
{
    if (n == 0) {
        if (mean)
            *mean = 0;
        return 0;
    }
    const std::size_t k = windowOf(period, n);
    double sum = 0;
    for (std::size_t i = n - k; i < n; ++i)
        sum += x[i];
    const double m = sum / double(k);
    if (mean)
        *mean = m;
    double sq = 0;
    for (std::size_t i = n - k; i < n; ++i)
        sq += (x[i] - m) * (x[i] - m);
    return std::sqrt(sq / double(k));
}

void stddevWindowsOf(const double* x, std::size_t len, std::size_t count, double* mean, double* deviation)
{
    // Eight windows side by side, each lane adding its own window's values in stddevOf's order.
    typedef double V2 __attribute__((vector_size(16)));
    const auto load = [](const double* at) {
        V2 v;
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    constexpr std::size_t kLanes = 8;
    const V2 k = {double(len), double(len)};
    std::size_t w = 0;
    for (; len > 0 && w + kLanes <= count; w += kLanes) {
        const double* at = x + w;
        V2 sum[4] = {}, sq[4] = {}, m[4];
        for (std::size_t j = 0; j < len; ++j)
            _Pragma("GCC unroll 4") for (std::size_t r = 0; r < 4; ++r) sum[r] += load(at + 2 * r + j);
        _Pragma("GCC unroll 4") for (std::size_t r = 0; r < 4; ++r) m[r] = sum[r] / k;
        for (std::size_t j = 0; j < len; ++j)
            _Pragma("GCC unroll 4") for (std::size_t r = 0; r < 4; ++r) {
                const V2 d = load(at + 2 * r + j) - m[r];
                sq[r] += d * d;
            }
        for (std::size_t r = 0; r < 4; ++r) {
            const V2 v = sq[r] / k;
            for (std::size_t l = 0; l < 2; ++l) {
                mean[w + 2 * r + l] = m[r][l];
                deviation[w + 2 * r + l] = std::sqrt(v[l]);
            }
        }
    }
    for (; w < count; ++w)
        deviation[w] = stddevOf(x + w, len, std::int64_t(len), &mean[w]);
}

double stddev(const Series& x, std::int64_t period)
{
    return stddevOf(x.data(), x.size(), period);
}

double meanAbsoluteDeviation(const Series& x, double mean)
{
    if (x.empty())
        return 0;
    double sum = 0;
    for (double v : x)
        sum += std::abs(v - mean);
    return sum / double(x.size());
}

[[gnu::aligned(64)]] double vwapApproxOf(const double* x, std::size_t n, std::int64_t period)
{
    if (n == 0)
        return 0;
    const std::size_t k = windowOf(period, n);
    double sum = 0, weights = 0;
    for (std::size_t j = 0; j < k; ++j) {
        const double w = double(j + 1);
        sum += w * x[n - k + j];
        weights += w;
    }
    return sum / weights;
}

double vwapApprox(const Series& x, std::int64_t period)
{
    return vwapApproxOf(x.data(), x.size(), period);
}

Series kamaSeries(const Series& x, std::int64_t efficiencyPeriod, std::int64_t fastPeriod, std::int64_t slowPeriod)
{
    Series out(x.size());
    if (x.empty())
        return out;
    const std::int64_t f = std::max<std::int64_t>(fastPeriod, 1);
    const double fast = 2.0 / double(f + 1);
    const double slow = 2.0 / double(std::max(f + 1, slowPeriod) + 1);
    const std::int64_t er = std::max<std::int64_t>(efficiencyPeriod, 1);
    double value = x[0];
    out[0] = value;
    for (std::size_t i = 1; i < x.size(); ++i) {
        const std::size_t start = std::size_t(std::max<std::int64_t>(std::int64_t(i) - er, 0));
        const double change = std::abs(x[i] - x[start]);
        double volatility = 0;
        for (std::size_t j = start + 1; j <= i; ++j)
            volatility += std::abs(x[j] - x[j - 1]);
        const double ratio = !(volatility <= kEpsilon) ? change / volatility : 0;
        const double s = ratio * (fast - slow) + slow;
        value = value + s * s * (x[i] - value);
        out[i] = value;
    }
    return out;
}

double chop(const Series& close, const Series& high, const Series& low, std::int64_t period)
{
    const std::size_t n = close.size();
    if (n <= 1)
        return 50;
    const std::size_t k = std::size_t(std::clamp<std::int64_t>(period, 2, std::int64_t(n)));
    double hh = 0, ll = 0, sum = 0;
    bool first = true;
    for (std::size_t i = n - k; i < n; ++i) {
        const double h = i < high.size() ? high[i] : close[i];
        const double l = i < low.size() ? low[i] : close[i];
        const double p = close[i == 0 ? 0 : i - 1];
        if (first) {
            hh = h;
            ll = l;
            first = false;
        } else {
            hh = std::isnan(hh) || std::isnan(h) ? std::numeric_limits<double>::quiet_NaN() : std::max(hh, h);
            ll = std::isnan(ll) || std::isnan(l) ? std::numeric_limits<double>::quiet_NaN() : std::min(ll, l);
        }
        sum += std::max(h - l, std::max(std::abs(h - p), std::abs(l - p)));
    }
    if (hh - ll <= kEpsilon || sum <= kEpsilon)
        return 100;
    const double v = 100 * (std::log(sum / (hh - ll)) / 2.302585092994046) / (std::log(double(k)) / 2.302585092994046);
    return std::clamp(v, 0.0, 100.0);
}

double adxApprox(const Series& x, std::int64_t period) { return adxApproxOf(x.data(), x.size(), period); }

double adxApproxOf(const double* x, std::size_t n, std::int64_t period)
{
    if (n <= 2)
        return 0;
    const std::size_t k = std::size_t(std::min<std::int64_t>(std::max<std::int64_t>(period, 2), std::int64_t(n - 1)));
    double up = 0, down = 0, all = 0;
    for (std::size_t i = n - k; i < n; ++i) {
        const double d = x[i] - x[i - 1];
        if (d > 0)
            up += d;
        else
            down += std::abs(d);
        all += std::abs(d);
    }
    if (all <= kEpsilon)
        return 0;
    const double u = 100 * up / all, w = 100 * down / all;
    if (u + w <= kEpsilon)
        return 0;
    return std::clamp(std::abs(u - w) * 100 / (u + w), 0.0, 100.0);
}

namespace {

// The move of bar i from the bar before: true range and directional moves, as ADX takes them.
struct AdxMoves
{
    double tr, plus, minus;
};

inline AdxMoves adxMovesAt(const double* close, const double* high, const double* low, std::size_t i)
{
    const double up = high[i] - high[i - 1];
    const double down = low[i - 1] - low[i];
    return {std::max(high[i] - low[i], std::max(std::abs(high[i] - close[i - 1]), std::abs(low[i] - close[i - 1]))),
            (up > down) & (up > 0) ? up : 0, (down > up) & (down > 0) ? down : 0};
}

// The evaluator's pass in its own arithmetic, for lists whose moves are not all finite numbers (how a value that is
// no number or infinite goes through its comparisons and ratios is kept as it was). The first m values of each list
// are read; the close-only estimate of a short history reads all closeSize closes.
double adxOfAnyValues(const double* close, std::size_t closeSize, const double* high, const double* low, std::size_t m,
                      std::int64_t period)
{
    if (m <= 2)
        return 0;
    // One pass over the bars after the first: true range and directional moves, their Wilder sums, the DX of each
    // bar from the period's end on and its average, in the order of the sums over the whole lists.
    const std::size_t count = m - 1;
    const std::size_t N = std::size_t(std::clamp<std::int64_t>(period, 2, 300));
    if (count < N)
        return adxApproxOf(close, closeSize, std::int64_t(N));
    double tr = 0, plus = 0, minus = 0;
    const auto moves = [&](std::size_t j) {
        const std::size_t i = j + 1;
        const double up = high[i] - high[i - 1];
        const double down = low[i - 1] - low[i];
        plus = up > down && up > 0 ? up : 0;
        minus = down > up && down > 0 ? down : 0;
        tr = std::max(high[i] - low[i], std::max(std::abs(high[i] - close[i - 1]), std::abs(low[i] - close[i - 1])));
    };
    double sTr = 0, sPlus = 0, sMinus = 0;
    for (std::size_t j = 0; j < N; ++j) {
        moves(j);
        sTr += tr, sPlus += plus, sMinus += minus;
    }
    const std::size_t dxCount = count - N + 1;
    const double n = double(N);
    double s = 0, a = 0;
    for (std::size_t j = N - 1, k = 0; j < count; ++j, ++k) {
        if (j > N - 1) {
            moves(j);
            sTr = sTr - sTr / n + tr;
            sPlus = sPlus - sPlus / n + plus;
            sMinus = sMinus - sMinus / n + minus;
        }
        double value = 0;
        if (!(sTr <= kEpsilon)) {
            const double pdi = 100 * sPlus / sTr, mdi = 100 * sMinus / sTr;
            if (!(pdi + mdi <= kEpsilon))
                value = std::clamp(std::abs(pdi - mdi) * 100 / (pdi + mdi), 0.0, 100.0);
        }
        if (dxCount < N) {
            s += value;
        } else if (k < N) {
            a += value;
            if (k + 1 == N)
                a /= n;
        } else {
            a = (a * (n - 1) + value) / n;
        }
    }
    if (dxCount < N)
        return s / double(dxCount);
    return std::clamp(a, 0.0, 100.0);
}

} // namespace

namespace {
// ADX from the Wilder sums at each of its D DX values: their mean while fewer than the period, else the Wilder
// average of them, written out as a sum: the mean of the first period shrunk by c for each later one, plus each
// later one over the period, shrunk by c for each after it. Four at a time, in the wide registers where the
// processor has them.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
[[gnu::target_clones("arch=x86-64-v3", "default")]]
#endif
double adxOfSums(const double* tr, const double* p, const double* m, std::size_t D, std::size_t N, double c)
{
    using V = double __attribute__((vector_size(32)));
    const V zero = {}, hundred = zero + 100, eps = zero + kEpsilon;
    // DX k weighs w[k]: 1 for the first period (or all), c^(D - 1 - k) after it.
    const std::size_t first = std::min(D, N);
    double firstSum = 0, later = 0, w = 1;  // w: the weight of the next one back
    V sum4 = zero;
    std::size_t k = D;
    const V step4 = zero + c * c * c * c;
    V w4 = {c * c * c, c * c, c, 1};
    for (; k >= first + 4; k -= 4) {
        V t, P, M;
        std::memcpy(&t, tr + k - 4, sizeof t), std::memcpy(&P, p + k - 4, sizeof P);
        std::memcpy(&M, m + k - 4, sizeof M);
        const V s = P + M, diff = P - M;
        V d = hundred * (diff < zero ? -diff : diff) / s;
        d = d > hundred ? hundred : d;
        d = (t > eps) & (hundred * s > eps * t) ? d : zero;
        sum4 += d * w4;
        w4 *= step4;
    }
    w = w4[3];
    later = (sum4[0] + sum4[1]) + (sum4[2] + sum4[3]);
    for (; k > first; --k) {
        later += adxDx(tr[k - 1], p[k - 1], m[k - 1]) * w;
        w *= c;
    }
    for (std::size_t i = 0; i < first; ++i)
        firstSum += adxDx(tr[i], p[i], m[i]);
    if (D < N)
        return firstSum / double(D);
    const double inv = 1 / double(N);
    return std::clamp(w * (firstSum * inv) + later * inv, 0.0, 100.0);
}

// adxOfSums for eight windows at once, sums[24 * k + 8 * q + l] Wilder sum q (true range, plus, minus) k of window
// l: each window's DX values and their weighted sum in adxOfSums' order and arithmetic, each window in a lane.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
[[gnu::target_clones("arch=x86-64-v3", "default")]]
#endif
void adxOfSumsLanes(const double* sums, std::size_t D, std::size_t N, double c, double* out)
{
    using V = double __attribute__((vector_size(32)));
    const V zero = {}, hundred = zero + 100, eps = zero + kEpsilon;
    const std::size_t first = std::min(D, N);
    const double step4 = c * c * c * c;
    const double inv = 1 / double(N);
    for (std::size_t h = 0; h < 8; h += 4) {
        const double* at = sums + h;
        // The DX k of the four windows, in adxOfSums' wide form.
        const auto dx = [&](std::size_t k, V& d) __attribute__((always_inline)) {
            V t, P, M;
            std::memcpy(&t, at + 24 * k, sizeof t), std::memcpy(&P, at + 24 * k + 8, sizeof P);
            std::memcpy(&M, at + 24 * k + 16, sizeof M);
            const V s = P + M, diff = P - M;
            d = hundred * (diff < zero ? -diff : diff) / s;
            d = d > hundred ? hundred : d;
            d = (t > eps) & (hundred * s > eps * t) ? d : zero;
        };
        // The same by adxDx, as adxOfSums takes the DX values outside the groups of four.
        const auto scalarDx = [&](std::size_t k, V& d) __attribute__((always_inline)) {
            _Pragma("GCC unroll 4") for (std::size_t l = 0; l < 4; ++l)
                d[l] = adxDx(at[24 * k + l], at[24 * k + 8 + l], at[24 * k + 16 + l]);
        };
        V sum4[4] = {}, d;
        double w4[4] = {c * c * c, c * c, c, 1};
        std::size_t k = D;
        for (; k >= first + 4; k -= 4) {
            _Pragma("GCC unroll 4") for (std::size_t j = 0; j < 4; ++j) {
                dx(k - 4 + j, d);
                sum4[j] += d * w4[j];
            }
            _Pragma("GCC unroll 4") for (std::size_t j = 0; j < 4; ++j) w4[j] *= step4;
        }
        double w = w4[3];
        V later = (sum4[0] + sum4[1]) + (sum4[2] + sum4[3]);
        for (; k > first; --k) {
            scalarDx(k - 1, d);
            later += d * w;
            w *= c;
        }
        V firstSum = {};
        for (std::size_t i = 0; i < first; ++i) {
            scalarDx(i, d);
            firstSum += d;
        }
        for (std::size_t l = 0; l < 4; ++l)
            out[h + l] = D < N ? firstSum[l] / double(D) : std::clamp(w * (firstSum[l] * inv) + later[l] * inv, 0.0, 100.0);
    }
}

} // namespace

double adxOf(const double* close, std::size_t closeSize, const double* high, const double* low, std::size_t m,
             std::int64_t period)
{
    if (m <= 2)
        return 0;
    // One pass over the bars after the first for the true range and directional moves and their Wilder sums, kept
    // at each bar from the period's end on; then the DX of each and their average, which need not wait on each
    // other. The smoothing multiplies by (period - 1) / period.
    const std::size_t count = m - 1;
    const std::size_t N = std::size_t(std::clamp<std::int64_t>(period, 2, 300));
    if (count < N)
        return adxApproxOf(close, closeSize, std::int64_t(N));
    const double n = double(N), c = (n - 1) / n;
    const std::size_t D = count - N + 1;
    thread_local std::vector<double> sums;
    sums.resize(3 * D);
    double *trs = sums.data(), *ps = trs + D, *ms = ps + D;
    double sTr = 0, sPlus = 0, sMinus = 0;
    for (std::size_t j = 0; j < N; ++j) {
        const AdxMoves mv = adxMovesAt(close, high, low, j + 1);
        sTr += mv.tr, sPlus += mv.plus, sMinus += mv.minus;
    }
    trs[0] = sTr, ps[0] = sPlus, ms[0] = sMinus;
    for (std::size_t j = N, k = 1; j < count; ++j, ++k) {
        const AdxMoves mv = adxMovesAt(close, high, low, j + 1);
        trs[k] = sTr = sTr * c + mv.tr, ps[k] = sPlus = sPlus * c + mv.plus, ms[k] = sMinus = sMinus * c + mv.minus;
    }
    // A sum that took a move of no finite number stays so.
    if (!std::isfinite(sTr) || !std::isfinite(sPlus) || !std::isfinite(sMinus))
        return adxOfAnyValues(close, closeSize, high, low, m, period);
    return adxOfSums(trs, ps, ms, D, N, c);
}

double adx(const Series& close, const Series& high, const Series& low, std::int64_t period)
{
    return adxOf(close.data(), close.size(), high.data(), low.data(), std::min({close.size(), high.size(), low.size()}),
                 period);
}

// The wide registers without fused products, where the processor has them: each sum a product, then a sum.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
[[gnu::target_clones("avx", "default")]]
#endif
void adxWindowsOf(const double* close, const double* high, const double* low, std::size_t len, std::size_t count,
                  std::int64_t period, double* out)
{
    const std::size_t N = std::size_t(std::clamp<std::int64_t>(period, 2, 300));
    constexpr std::size_t kLanes = 8;
    if (len <= 2 || len - 1 < N || count < kLanes) {
        for (std::size_t w = 0; w < count; ++w)
            out[w] = adxOf(close + w, len, high + w, low + w, len, period);
        return;
    }
    const std::size_t moves = len - 1, D = moves - N + 1, span = len + count - 1;
    const double n = double(N), c = (n - 1) / n;
    // The move of each bar of the span but the first, the same in every window holding it and the bar before.
    thread_local std::vector<double> buffer;
    buffer.resize(3 * span + 3 * kLanes * D);
    double *tr = buffer.data(), *plus = tr + span, *minus = plus + span, *sums = minus + span;
    for (std::size_t i = 1; i < span; ++i) {
        const AdxMoves mv = adxMovesAt(close, high, low, i);
        tr[i] = mv.tr, plus[i] = mv.plus, minus[i] = mv.minus;
    }
    // Eight windows side by side, each lane its own window's Wilder sums in adxOf's steps (a product, then a sum),
    // written out lane by lane for adxOfSumsLanes.
    typedef double V4 __attribute__((vector_size(32)));
    const V4 cv = {c, c, c, c};
    std::size_t w = 0;
    for (; w + kLanes <= count; w += kLanes) {
        V4 t[2] = {}, p[2] = {}, m[2] = {}, x;
        const auto add = [&](V4& to, const double* at) __attribute__((always_inline)) {
            std::memcpy(&x, at, sizeof x);
            to += x;
        };
        const auto step = [&](V4& to, const double* at) __attribute__((always_inline)) {
            std::memcpy(&x, at, sizeof x);
            to = to * cv + x;
        };
        const auto keep = [&](std::size_t k) __attribute__((always_inline)) {
            double* at = sums + 3 * kLanes * k;
            _Pragma("GCC unroll 2") for (std::size_t r = 0; r < 2; ++r) {
                std::memcpy(at + 4 * r, &t[r], sizeof t[r]);
                std::memcpy(at + kLanes + 4 * r, &p[r], sizeof p[r]);
                std::memcpy(at + 2 * kLanes + 4 * r, &m[r], sizeof m[r]);
            }
        };
        for (std::size_t j = 0; j < N; ++j)
            _Pragma("GCC unroll 2") for (std::size_t r = 0; r < 2; ++r) {
                const std::size_t at = w + 4 * r + j + 1;
                add(t[r], tr + at), add(p[r], plus + at), add(m[r], minus + at);
            }
        keep(0);
        for (std::size_t j = N, k = 1; j < moves; ++j, ++k) {
            _Pragma("GCC unroll 2") for (std::size_t r = 0; r < 2; ++r) {
                const std::size_t at = w + 4 * r + j + 1;
                step(t[r], tr + at), step(p[r], plus + at), step(m[r], minus + at);
            }
            keep(k);
        }
        adxOfSumsLanes(sums, D, N, c, out + w);
        // A window whose sums took a move of no finite number goes adxOf's way.
        _Pragma("GCC unroll 2") for (std::size_t r = 0; r < 2; ++r)
            _Pragma("GCC unroll 4") for (std::size_t l = 0; l < 4; ++l)
                if (!std::isfinite(t[r][l]) || !std::isfinite(p[r][l]) || !std::isfinite(m[r][l])) {
                    const std::size_t at = w + 4 * r + l;
                    out[at] = adxOfAnyValues(close + at, len, high + at, low + at, len, period);
                }
    }
    for (; w < count; ++w)
        out[w] = adxOf(close + w, len, high + w, low + w, len, period);
}

double safeDivide(double a, double b)
{
    if (std::isnan(b))
        return b;
    return std::abs(b) > kEpsilon ? a / b : 0;
}

Series smaSeries(const Series& x, std::int64_t period) { return prefixSeries(x, period, smaOf); }
Series rsiSeries(const Series& x, std::int64_t period) { return prefixSeries(x, period, rsiOf); }
Series atrSeries(const Series& x, std::int64_t period) { return prefixSeries(x, period, atrOf); }
Series highestSeries(const Series& x, std::int64_t period)
{
    return extremeSeries(x, period, [](double v, double best) { return v > best; });
}
Series lowestSeries(const Series& x, std::int64_t period)
{
    return extremeSeries(x, period, [](double v, double best) { return v < best; });
}
Series rollingStddevSeries(const Series& x, std::int64_t period)
{
    return prefixSeries(x, period, [](const double* v, std::size_t n, std::int64_t p) { return stddevOf(v, n, p); });
}
Series vwapApproxSeries(const Series& x, std::int64_t period) { return prefixSeries(x, period, vwapApproxOf); }

JsonArray toJsonArray(const Series& x)
{
    return JsonArray(x.begin(), x.end());
}

} // namespace morvi::indicator_utils
