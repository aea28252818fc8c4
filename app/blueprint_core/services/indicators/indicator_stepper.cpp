#include "blueprint_core/services/indicators/indicator_stepper.h"

#include <algorithm>
#include <bit>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "blueprint_core/services/indicators/blueprint_indicator_context.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/indicators/indicator_evaluators.h"

namespace morvi {

using namespace indicator_utils;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Names = std::vector<std::string>;

// The values of the last `cap` pushes (every push when cap is 0), oldest first and contiguous.
// With keep > 0 only the newest keep of them stay stored, which is all the tail readers look at.
class Window
{
public:
    explicit Window(std::size_t cap = 0, std::size_t keep = 0) : m_cap(cap), m_keep(cap && keep >= cap ? 0 : keep) {}

    // True when the oldest value fell out of the window (see dropped()).
    bool push(double v)
    {
        m_buf.push_back(v);
        ++m_count;
        bool slid = false;
        if (m_cap && m_count > m_cap) {
            --m_count;
            slid = true;
            if (!m_keep) {
                m_dropped = m_buf[m_begin];
                ++m_begin;
            }
        }
        if (m_keep && m_buf.size() - m_begin > m_keep)
            ++m_begin;
        if (m_begin > 1024 && m_begin > m_buf.size() - m_begin) {
            m_buf.erase(m_buf.begin(), m_buf.begin() + std::ptrdiff_t(m_begin));
            m_begin = 0;
        }
        return slid;
    }
    // The window's length, and the stored newest values (all of the window when keep is 0).
    std::size_t count() const { return m_count; }
    std::size_t stored() const { return m_buf.size() - m_begin; }
    const double* data() const { return m_buf.data() + m_begin; }
    double back() const { return m_buf.back(); }
    double at(std::size_t fromEnd) const { return m_buf[m_buf.size() - 1 - fromEnd]; }
    // With keep 0: the value the last sliding push dropped, and the window's first value.
    double dropped() const { return m_dropped; }
    double front() const { return m_buf[m_begin]; }
    Series series() const { return Series(data(), data() + stored()); }

private:
    std::size_t m_cap, m_keep;
    std::vector<double> m_buf;
    std::size_t m_begin = 0, m_count = 0;
    double m_dropped = 0;
};

// The highest (or lowest) of the newest `period` pushes, as highestOf gives it: among equal values
// the earliest (or, with latestTies, the newest, as the Aroon scan takes it); a NaN never wins
// but one first in the window is the result. Monotonic queue, O(1) per push amortised.
template<bool high, bool latestTies = false>
class RollingExtreme
{
public:
    // period: the tail length once enough values came (the lesser of the period and the window).
    explicit RollingExtreme(std::size_t period) : m_period(std::max<std::size_t>(period, 1)), m_ring(m_period) {}

    void push(double v)
    {
        const std::size_t index = m_pushed++;
        if (m_size && m_ring[m_head].index + m_period <= index)
            m_head = next(m_head), --m_size;
        if (std::isnan(v))
            return;
        while (m_size && beats(v, m_ring[at(m_size - 1)].value))
            --m_size;
        m_ring[at(m_size)] = {index, v};
        ++m_size;
    }
    std::size_t length() const { return std::min(m_period, m_pushed); }
    // first: the tail's oldest value (a NaN there is the result).
    double value(double first) const { return std::isnan(first) || !m_size ? first : m_ring[m_head].value; }
    // The extreme's place in the tail, 0 its oldest value.
    std::size_t position(double first) const
    {
        return std::isnan(first) || !m_size ? 0 : m_ring[m_head].index - (m_pushed - length());
    }

private:
    static bool beats(double v, double held)
    {
        if constexpr (latestTies)
            return high ? v >= held : v <= held;
        else
            return high ? v > held : v < held;
    }
    std::size_t next(std::size_t i) const { return i + 1 == m_ring.size() ? 0 : i + 1; }
    std::size_t at(std::size_t k) const
    {
        const std::size_t i = m_head + k;
        return i >= m_ring.size() ? i - m_ring.size() : i;
    }
    struct Entry
    {
        std::size_t index = 0;
        double value = 0;
    };
    std::size_t m_period;
    std::vector<Entry> m_ring;
    std::size_t m_head = 0, m_size = 0, m_pushed = 0;
};

// The lesser of a period and the window (0: no window).
std::size_t effective(std::size_t period, std::size_t window)
{
    return window ? std::min(period, window) : period;
}

// The highest and lowest of the newest `period` values of a window.
class Channel
{
public:
    Channel(std::size_t period, std::size_t window)
        : m_x(window, std::max<std::size_t>(period, 1)), m_high(effective(std::max<std::size_t>(period, 1), window)),
          m_low(effective(std::max<std::size_t>(period, 1), window))
    {
    }
    void push(double v)
    {
        m_x.push(v);
        m_high.push(v);
        m_low.push(v);
    }
    double first() const { return m_x.data()[m_x.stored() - m_high.length()]; }
    double high() const { return m_high.value(first()); }
    double low() const { return m_low.value(first()); }
    const Window& values() const { return m_x; }

private:
    Window m_x;
    RollingExtreme<true> m_high;
    RollingExtreme<false> m_low;
};

template<typename F>
class ChannelStepper final : public BlueprintIndicatorStepper
{
public:
    ChannelStepper(std::size_t window, std::size_t period, Names names, F f)
        : BlueprintIndicatorStepper(window, std::move(names)), m_c(period, window), m_f(std::move(f))
    {
    }
    void step(const IndicatorBar& bar) override
    {
        m_c.push(bar.close);
        m_f(m_c, out());
    }

private:
    Channel m_c;
    F m_f;
};

template<typename F>
std::unique_ptr<BlueprintIndicatorStepper> channel(std::size_t window, std::size_t period, Names names, F f)
{
    return std::make_unique<ChannelStepper<F>>(window, period, std::move(names), std::move(f));
}

// Linear recursions z' = M z + b x started at z = u x on the window's first value. When the window
// slides, the start moves one value on: z(s+1, t) = z(s, t) + M^(W-1) (u - b) x[s+1] - M^W u x[s].
template<std::size_t N>
struct SlideTerms
{
    using Vec = std::array<double, N>;
    using Mat = std::array<Vec, N>;
    Vec next{}, dropped{};

    static Vec apply(const Mat& m, const Vec& v)
    {
        Vec r{};
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t j = 0; j < N; ++j)
                r[i] += m[i][j] * v[j];
        return r;
    }

    SlideTerms(const Mat& m, const Vec& b, const Vec& u, std::size_t window)
    {
        if (window == 0)
            return;
        Vec p{};
        for (std::size_t i = 0; i < N; ++i)
            p[i] = u[i] - b[i];
        for (std::size_t k = 0; k + 1 < window; ++k)
            p = apply(m, p);
        next = p;
        Vec q = u;
        for (std::size_t k = 0; k < window; ++k)
            q = apply(m, q);
        dropped = q;
    }
};

// emaSeries' last value over a sliding window. A slid value differs from the evaluator's by
// rounding only; the bound on that difference is carried along, and a value within it of zero is
// recomputed over the window, so its sign is always the evaluator's.
class WindowEma
{
public:
    WindowEma(std::int64_t period, std::size_t window)
        : m_a(emaAlpha(period)), m_in(window, window ? 0 : 1), m_slide({{{1 - m_a}}}, {m_a}, {1.0}, window),
          m_slideError(double(window + 8) * std::numeric_limits<double>::epsilon())
    {
    }
    double push(double x)
    {
        if (m_in.count() == 0) {
            m_in.push(x);
            return m_e = x;
        }
        m_e = emaStep(m_e, x, m_a);
        if (!m_in.push(x)) {
            m_error = m_error * (1 - m_a) + kRounding * (std::abs(x) + std::abs(m_e));
        } else {
            const double in = m_slide.next[0] * m_in.front(), out = m_slide.dropped[0] * m_in.dropped();
            m_e += in - out;
            m_error = m_error * (1 - m_a) + kRounding * (std::abs(x) + 2 * std::abs(m_e))
                      + m_slideError * (std::abs(in) + std::abs(out));
        }
        // A value that is no number (nor its bound) once the window holds one stays so when slid.
        if (!std::isfinite(m_e) || !std::isfinite(m_error) || (m_error > 0 && !(std::abs(m_e) > m_error))) {
            m_e = emaOf(m_in.data(), m_in.stored(), m_a);
            m_error = 0;
        }
        return m_e;
    }
    double value() const { return m_e; }

private:
    static constexpr double kRounding = 4 * std::numeric_limits<double>::epsilon();

    static double emaOf(const double* x, std::size_t n, double a)
    {
        double e = x[0];
        for (std::size_t i = 1; i < n; ++i)
            e = emaStep(e, x[i], a);
        return e;
    }

    double m_a;
    Window m_in;
    SlideTerms<1> m_slide;
    double m_slideError;
    double m_e = 0, m_error = 0;
};

struct Params
{
    const JsonObject& params;
    JsonObject none;
    BlueprintRuntimeState state;
    BlueprintIndicatorContext c{QString(), params, none, state};
    explicit Params(const JsonObject& p) : params(p) {}
};


// ---- single-series steppers reading a fixed tail ----

template<typename F>
class TailStepper final : public BlueprintIndicatorStepper
{
public:
    TailStepper(std::size_t window, std::size_t keep, Names names, F f)
        : BlueprintIndicatorStepper(window, std::move(names)), m_x(window, keep), m_f(std::move(f))
    {
    }
    void step(const IndicatorBar& bar) override
    {
        m_x.push(bar.close);
        m_f(m_x, out());
    }

private:
    Window m_x;
    F m_f;
};

template<typename F>
std::unique_ptr<BlueprintIndicatorStepper> tail(std::size_t window, std::size_t keep, Names names, F f)
{
    return std::make_unique<TailStepper<F>>(window, keep, std::move(names), std::move(f));
}

// The stored tail of x as the evaluators' pointer readers take it.
struct View
{
    const double* p;
    std::size_t n;
    explicit View(const Window& w) : p(w.data()), n(w.stored()) {}
    double last() const { return p[n - 1]; }
    // tailWindow(x, period): pointer to its first value and its length.
    std::size_t tailLength(std::int64_t period) const
    {
        return std::size_t(std::clamp<std::int64_t>(period, 1, std::int64_t(n)));
    }
};

// %K and %D of the stochastics: the means of the newest raw and %K values (state series of 400).
class Smoothing
{
public:
    Smoothing(int smoothK, int smoothD)
        : m_smoothK(smoothK), m_smoothD(smoothD), m_raw(kStateSeriesCap, std::size_t(smoothK)),
          m_k(kStateSeriesCap, std::size_t(smoothD))
    {
    }
    void push(double raw, double* out)
    {
        m_raw.push(raw);
        const double k = std::clamp(mean(m_raw), 0.0, 100.0);
        m_k.push(k);
        out[0] = k;
        out[1] = std::clamp(mean(m_k), 0.0, 100.0);
    }
    // smaOf over the stored tail (all of the mean's values), times the count's reciprocal.
    static double mean(const Window& w)
    {
        const double* x = w.data();
        const std::size_t n = w.stored();
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += x[i];
        return sum * (1.0 / double(n));
    }

private:
    int m_smoothK, m_smoothD;
    Window m_raw, m_k;
};

class StochStepper final : public BlueprintIndicatorStepper
{
public:
    StochStepper(std::size_t window, int period, int smoothK, int smoothD, bool ofRsi)
        : BlueprintIndicatorStepper(window, {"k", "d"}), m_period(std::size_t(period)), m_ofRsi(ofRsi),
          m_gain(0, m_period), m_loss(0, m_period),
          m_channel(std::size_t(period), ofRsi ? kStateSeriesCap : window), m_smoothing(smoothK, smoothD)
    {
    }
    void step(const IndicatorBar& bar) override
    {
        double v = bar.close;
        if (m_ofRsi)
            v = rsi(bar.close);
        m_channel.push(v);
        const double hi = m_channel.high(), lo = m_channel.low();
        const double raw = !(std::abs(hi - lo) > kEpsilon) ? 50 : std::clamp((v - lo) / (hi - lo) * 100, 0.0, 100.0);
        m_smoothing.push(raw, out());
    }

private:
    // rsiOf over the window's newest period + 1 closes, from the gains and losses kept per bar,
    // summed in the same order. The sums of all but the newest term are taken a step ahead, so
    // their chain of additions is off the path of the step that needs them.
    double rsi(double close)
    {
        const std::size_t cap = window() ? std::min(window(), m_period + 1) : m_period + 1;
        const std::size_t n = std::min(++m_count, cap);
        if (m_count > 1) {
            const double d = close - m_prev;
            m_gain.push(d >= 0 ? d : 0.0);
            m_loss.push(d < 0 ? -d : 0.0);
        }
        m_prev = close;
        double value = 50;
        if (n >= 2) {
            const double gain = m_gainAhead + m_gain.back(), loss = m_lossAhead + m_loss.back();
            value = rsiOfSums(gain, loss, std::min(m_period, n - 1));
        }
        // The next step sums k' terms, k' - 1 of them stored now.
        const std::size_t next = std::min(m_count + 1, cap);
        const std::size_t k = next >= 2 ? std::min(m_period, next - 1) - 1 : 0;
        const double* g = m_gain.data() + m_gain.stored() - k;
        const double* l = m_loss.data() + m_loss.stored() - k;
        double gain = 0, loss = 0;
        for (std::size_t i = 0; i < k; ++i) {
            gain += g[i];
            loss += l[i];
        }
        m_gainAhead = gain, m_lossAhead = loss;
        return value;
    }

    std::size_t m_period;
    bool m_ofRsi;
    Window m_gain, m_loss;
    double m_prev = 0, m_gainAhead = 0, m_lossAhead = 0;
    std::size_t m_count = 0;
    Channel m_channel;
    Smoothing m_smoothing;
};

class IchimokuStepper final : public BlueprintIndicatorStepper
{
public:
    IchimokuStepper(std::size_t window, int conversion, int base, int spanB, std::size_t displacement, std::size_t keep)
        : BlueprintIndicatorStepper(window, {"conversion", "base", "spanA", "spanB", "lagging"}), m_x(window, keep),
          m_displacement(displacement)
    {
        for (const int p : {conversion, base, spanB})
            m_ranges.push_back({RollingExtreme<true>(effective(std::size_t(p), window)),
                                RollingExtreme<false>(effective(std::size_t(p), window))});
    }
    void step(const IndicatorBar& bar) override
    {
        m_x.push(bar.close);
        double mid[3];
        for (std::size_t i = 0; i < 3; ++i) {
            Range& r = m_ranges[i];
            r.high.push(bar.close), r.low.push(bar.close);
            const double first = m_x.data()[m_x.stored() - r.high.length()];
            mid[i] = (r.high.value(first) + r.low.value(first)) / 2;
        }
        double* o = out();
        o[0] = mid[0], o[1] = mid[1], o[2] = (mid[0] + mid[1]) / 2, o[3] = mid[2];
        o[4] = m_displacement < m_x.count() ? m_x.at(m_displacement) : m_x.data()[0];
    }

private:
    struct Range
    {
        RollingExtreme<true> high;
        RollingExtreme<false> low;
    };
    Window m_x;
    std::vector<Range> m_ranges;
    std::size_t m_displacement;
};

// The newest highest and lowest places of the period (ties to the newest).
class AroonStepper final : public BlueprintIndicatorStepper
{
public:
    AroonStepper(std::size_t window, std::size_t period)
        : BlueprintIndicatorStepper(window, {"up", "down", "oscillator"}), m_x(window, period),
          m_high(effective(period, window)), m_low(effective(period, window))
    {
    }
    void step(const IndicatorBar& bar) override
    {
        m_x.push(bar.close);
        m_high.push(bar.close), m_low.push(bar.close);
        const std::size_t k = m_high.length();
        const double first = m_x.data()[m_x.stored() - k];
        const double up = std::clamp(100.0 * double(m_high.position(first) + 1) / double(k), 0.0, 100.0);
        const double down = std::clamp(100.0 * double(m_low.position(first) + 1) / double(k), 0.0, 100.0);
        double* o = out();
        o[0] = up, o[1] = down, o[2] = up - down;
    }

private:
    Window m_x;
    RollingExtreme<true, true> m_high;
    RollingExtreme<false, true> m_low;
};

// Close location in the range of the newest period + 1 closes, weighted by each change plus one.
class CmfStepper final : public BlueprintIndicatorStepper
{
public:
    CmfStepper(std::size_t window, std::size_t length) : BlueprintIndicatorStepper(window, {"value"}), m_c(length, window)
    {
    }
    void step(const IndicatorBar& bar) override
    {
        m_c.push(bar.close);
        const Window& w = m_c.values();
        const std::size_t k = std::min(w.count(), w.stored());
        if (k < 2) {
            out()[0] = 0;
            return;
        }
        const double* t = w.data() + w.stored() - k;
        const double H = m_c.high(), L = m_c.low();
        // One division for the window (a rounding apart from dividing each term).
        const double inverse = std::abs(H - L) > kEpsilon ? 1 / (H - L) : 0.0;
        // Two running sums each (odd and even terms): half the chain of dependent additions.
        double w0 = 0, w1 = 0, p0 = 0, p1 = 0;
        auto term = [&](std::size_t i, double& w, double& p) {
            const double weight = std::abs(t[i] - t[i - 1]) + 1;
            const double multiplier = std::clamp(((t[i] - L) - (H - t[i])) * inverse, -1.0, 1.0);
            w += weight;
            p += multiplier * weight;
        };
        std::size_t i = 1;
        for (; i + 1 < k; i += 2) {
            term(i, w1, p1);
            term(i + 1, w0, p0);
        }
        if (i < k)
            term(i, w1, p1);
        out()[0] = safeDivide(p1 + p0, w1 + w0);
    }

private:
    Channel m_c;
};

class ParabolicSarStepper final : public BlueprintIndicatorStepper
{
public:
    ParabolicSarStepper(std::size_t window, double afStart, double afStep, double afMax)
        : BlueprintIndicatorStepper(window, {"value", "trend"}), m_afStart(afStart), m_afStep(afStep), m_afMax(afMax)
    {
    }
    void step(const IndicatorBar& bar) override
    {
        const double cur = bar.close;
        const double prev = m_count >= 1 && window() != 1 ? m_prev : cur;
        ++m_count;
        m_prev = cur;
        if (!m_started) {
            m_t = cur >= prev ? 1 : -1;
            m_sar = prev;
            m_ep = m_t < 0 ? std::min(cur, prev) : std::max(cur, prev);
            m_af = m_afStart;
            m_started = true;
        }
        double s = m_sar + (m_ep - m_sar) * m_af;
        if (m_t < 0) {
            s = std::max(s, prev);
            if (cur > s) {
                m_t = 1, m_sar = m_ep, m_ep = cur, m_af = m_afStart;
            } else {
                m_sar = s;
                if (cur < m_ep)
                    m_ep = cur, m_af = std::min(m_af + m_afStep, m_afMax);
            }
        } else {
            s = std::min(s, prev);
            if (cur < s) {
                m_t = -1, m_sar = m_ep, m_ep = cur, m_af = m_afStart;
            } else {
                m_sar = s;
                if (cur > m_ep)
                    m_ep = cur, m_af = std::min(m_af + m_afStep, m_afMax);
            }
        }
        out()[0] = m_sar;
        out()[1] = double(m_t);
    }

private:
    double m_afStart, m_afStep, m_afMax;
    double m_sar = 0, m_ep = 0, m_af = 0, m_prev = 0;
    std::int64_t m_t = 1;
    std::size_t m_count = 0;
    bool m_started = false;
};

class ObvStepper final : public BlueprintIndicatorStepper
{
public:
    explicit ObvStepper(std::size_t window) : BlueprintIndicatorStepper(window, {"value"}) {}
    void step(const IndicatorBar& bar) override
    {
        if (m_count++ >= 1 && window() != 1) {
            const double d = bar.close - m_prev;
            const double step = std::abs(d) > kEpsilon ? std::abs(d) : 1;
            if (d > 0)
                m_v += step;
            else if (d < 0)
                m_v -= step;
        }
        m_prev = bar.close;
        out()[0] = m_v;
    }

private:
    double m_v = 0, m_prev = 0;
    std::size_t m_count = 0;
};

class EmaStepper final : public BlueprintIndicatorStepper
{
public:
    EmaStepper(std::size_t window, int period) : BlueprintIndicatorStepper(window, {"value"}), m_ema(period, window) {}
    void step(const IndicatorBar& bar) override { out()[0] = m_ema.push(bar.close); }

private:
    WindowEma m_ema;
};

// Fast and slow EMAs of the window and the EMA of their difference, slid as one linear system.
class MacdStepper final : public BlueprintIndicatorStepper
{
public:
    MacdStepper(std::size_t window, int fast, int slow, int signal)
        : BlueprintIndicatorStepper(window, {"macd", "signal", "hist"}), m_af(emaAlpha(fast)), m_as(emaAlpha(slow)),
          m_ag(emaAlpha(signal)), m_in(window, window ? 0 : 1),
          m_slide({{{1 - m_af, 0, 0}, {0, 1 - m_as, 0}, {m_ag * (1 - m_af), -m_ag * (1 - m_as), 1 - m_ag}}},
                  {m_af, m_as, m_ag * (m_af - m_as)}, {1, 1, 0}, window)
    {
    }
    void step(const IndicatorBar& bar) override
    {
        const double x = bar.close;
        if (m_in.count() == 0) {
            m_in.push(x);
            m_f = m_s = x;
            m_g = 0;
        } else {
            m_f = emaStep(m_f, x, m_af);
            m_s = emaStep(m_s, x, m_as);
            m_g = emaStep(m_g, m_f - m_s, m_ag);
            if (m_in.push(x)) {
                const double next = m_in.front(), gone = m_in.dropped();
                m_f += m_slide.next[0] * next - m_slide.dropped[0] * gone;
                m_s += m_slide.next[1] * next - m_slide.dropped[1] * gone;
                m_g += m_slide.next[2] * next - m_slide.dropped[2] * gone;
                if (!std::isfinite(gone))
                    restep();
            }
        }
        const double macd = m_f - m_s;
        out()[0] = macd;
        out()[1] = m_g;
        out()[2] = macd - m_g;
    }

private:
    // A value that is no number (or infinite) left the window: stepped again over it.
    [[gnu::noinline, gnu::cold]] void restep()
    {
        const double* w = m_in.data();
        m_f = m_s = w[0], m_g = 0;
        for (std::size_t i = 1; i < m_in.stored(); ++i) {
            m_f = emaStep(m_f, w[i], m_af);
            m_s = emaStep(m_s, w[i], m_as);
            m_g = emaStep(m_g, m_f - m_s, m_ag);
        }
    }

    double m_af, m_as, m_ag;
    Window m_in;
    SlideTerms<3> m_slide;
    double m_f = 0, m_s = 0, m_g = 0;
};

class KeltnerStepper final : public BlueprintIndicatorStepper
{
public:
    KeltnerStepper(std::size_t window, int emaPeriod, int atrPeriod, double multiplier)
        : BlueprintIndicatorStepper(window, {"upper", "middle", "lower"}), m_ema(emaPeriod, window),
          m_x(window, std::size_t(atrPeriod) + 1), m_atrPeriod(atrPeriod), m_multiplier(multiplier)
    {
    }
    void step(const IndicatorBar& bar) override
    {
        const double middle = m_ema.push(bar.close);
        m_x.push(bar.close);
        const double band = atrOf(m_x.data(), m_x.stored(), m_atrPeriod);
        out()[0] = middle + m_multiplier * band;
        out()[1] = middle;
        out()[2] = middle - m_multiplier * band;
    }

private:
    WindowEma m_ema;
    Window m_x;
    int m_atrPeriod;
    double m_multiplier;
};

// The EMA of the period's differences x[i] - x[i - period] inside the window.
class SmoothedMomentumStepper final : public BlueprintIndicatorStepper
{
public:
    SmoothedMomentumStepper(std::size_t window, std::size_t period, int smooth)
        : BlueprintIndicatorStepper(window, {"momentum", "value", "bull", "bear"}), m_period(period),
          m_x(window, period + 1), m_ema(smooth, window ? (window > period ? window - period : 1) : 0)
    {
    }
    void step(const IndicatorBar& bar) override
    {
        m_x.push(bar.close);
        double* o = out();
        if (m_x.count() <= m_period) {
            o[0] = o[1] = o[2] = o[3] = 0;
            return;
        }
        const double m = m_x.back() - m_x.at(m_period);
        const double value = m_ema.push(m);
        o[0] = m;
        o[1] = value;
        o[2] = value > 0;
        o[3] = value < 0;
    }

private:
    std::size_t m_period;
    Window m_x;
    WindowEma m_ema;
};

// The volume against the mean of the period before it; the stepped value is the volume.
class VolumeStepper final : public BlueprintIndicatorStepper
{
public:
    VolumeStepper(std::size_t window, std::size_t period, double spike, std::size_t compression, double threshold)
        : BlueprintIndicatorStepper(window, {"value", "average", "relative", "spike", "compression"}),
          m_v(window, period + compression + 1), m_p(period), m_q(compression), m_spike(spike), m_threshold(threshold)
    {
    }
    void step(const IndicatorBar& bar) override
    {
        const double volume = bar.close;
        m_v.push(!std::isfinite(volume) || volume < 0 ? 0 : volume);
        const double* v = m_v.data();
        // Positions are counted from the newest stored value, as the evaluator counts from its last.
        const std::size_t e = m_v.stored(), n = m_v.count();
        auto mean = [v](std::size_t from, std::size_t to) {
            double sum = 0;
            for (std::size_t i = from; i < to; ++i)
                sum += v[i];
            return to > from ? sum / double(to - from) : 0;
        };
        const double value = v[e - 1];
        const bool enough = n >= m_p + 1;
        const double average = enough ? mean(e - m_p - 1, e - 1) : 0;
        const double relative = average > 0 ? value / average : 0;
        bool compression = false;
        if (n >= m_p + m_q) {
            const double recent = mean(e - m_q, e);
            const double base = mean(e - m_q - m_p, e - m_q);
            compression = base > 0 && recent <= base * m_threshold;
        }
        double* o = out();
        o[0] = value, o[1] = average, o[2] = relative;
        o[3] = enough && average > 0 && relative >= m_spike;
        o[4] = compression;
    }

private:
    Window m_v;
    std::size_t m_p, m_q;
    double m_spike, m_threshold;
};

// Affine maps v -> a v + b in a sliding queue (two stacks), composed oldest first: the pushes
// since the front's, in O(1) amortised per push and pop.
class AffineQueue
{
public:
    struct Map
    {
        double a = 1, b = 0;
        // this after m
        Map after(const Map& m) const { return {a * m.a, a * m.b + b}; }
        double operator()(double v) const { return a * v + b; }
    };
    void push(const Map& m)
    {
        m_back.push_back(m);
        m_backAll = m.after(m_backAll);
    }
    void pop()
    {
        if (m_front.empty()) {
            // The back's maps, newest first, each with the composition of it and all after it.
            Map acc;
            m_front.resize(m_back.size());
            for (std::size_t i = m_back.size(); i-- > 0;)
                m_front[m_back.size() - 1 - i] = acc = acc.after(m_back[i]);
            m_back.clear();
            m_backAll = Map();
        }
        m_front.pop_back();
    }
    std::size_t size() const { return m_front.size() + m_back.size(); }
    Map all() const { return m_front.empty() ? m_backAll : m_backAll.after(m_front.back()); }

private:
    std::vector<Map> m_front;  // top (back of the vector) is the oldest
    std::vector<Map> m_back;
    Map m_backAll;
};

// KAMA over the window: its first erPeriod values depend on where the window starts and are
// recomputed each step; every later step is an affine map of the value before it that only that
// bar and the erPeriod before it fix, kept in a queue up to the bar `slopeLookback` back and
// composed after it. Composed maps round apart from the step-by-step values; a slope
// that close to the trend threshold is recomputed over the window.
class KamaStepper final : public BlueprintIndicatorStepper
{
public:
    KamaStepper(std::size_t window, int er, int fast, int slow, int lookback)
        : BlueprintIndicatorStepper(window, {"value", "previous", "slope", "trend"}), m_x(window), m_d(window),
          m_maps(window), m_er(std::size_t(std::max(er, 1))), m_lookback(std::size_t(lookback)),
          m_efficiency(er), m_fastPeriod(fast), m_slowPeriod(slow)
    {
        const std::int64_t f = std::max<std::int64_t>(fast, 1);
        m_fast = 2.0 / double(f + 1);
        m_slow = 2.0 / double(std::max<std::int64_t>(f + 1, slow) + 1);
        // A full window whose previous value is one of its first er needs their whole run.
        m_aheadRun = !window || window < m_er + m_lookback + 1;
    }
    void step(const IndicatorBar& bar) override
    {
        if (m_x.size())
            m_d.push(std::abs(bar.close - m_x.back()));
        const bool slid = m_x.push(bar.close);
        const double* x = m_x.data();
        const std::size_t L = m_x.size();
        // d[i - 1]: the change into position i.
        const double* d = m_d.data() + m_d.size() - (L - 1);
        // The steady map of the new bar (its efficiency window lies inside the window).
        Map m;
        if (L - 1 >= m_er)
            m = steadyMap(x, d, L - 1);
        m_maps.push(m);  // one per bar, so positions line up with the window
        if (slid && m_previous.size())
            m_previous.pop();
        // The previous value's bar: position L - 1 - lookback.
        if (L >= m_lookback + 1 && L - 1 - m_lookback >= m_er)
            m_previous.push(mapAt(L - 1 - m_lookback));
        // The first er values of the window, step by step as the evaluator takes them: kept while
        // the window grows past them, taken from the run made a step ahead when it slides.
        const std::size_t warm = std::min(L, m_er);
        double start;
        if (slid && m_aheadReady) {
            if (m_aheadRun)
                std::swap(m_warm, m_ahead);
            start = m_aheadEnd;
        } else {
            if (slid || m_warm.size() != warm)
                warmRun(x, d, warm, m_warm);
            start = m_warm[warm - 1];
        }
        m_aheadReady = false;
        // The previous value (the queue's maps of the bars up to it), then the newest bars' maps.
        const bool steadyPrevious = L >= m_lookback + 1 && L - 1 - m_lookback >= m_er;
        Map newest;  // composed apart from the value it is applied to, off that value's chain
        for (const Map* p = m_maps.data() + (steadyPrevious ? L - m_lookback : m_er); p < m_maps.data() + L; ++p)
            newest = p->after(newest);
        const double held = steadyPrevious ? m_previous.all()(start) : start;
        const double last = newest(held);
        double previous = last;
        if (L >= m_lookback + 1)
            previous = steadyPrevious ? held : m_warm[L - 1 - m_lookback];
        double slope = last - previous;
        const double bound = 1e-12 * (std::abs(last) + std::abs(previous));
        double lastValue = last;
        if (L > m_er && (std::abs(std::abs(slope) - kEpsilon) <= bound))
            recompute(lastValue, previous, slope);
        double* o = out();
        o[0] = lastValue, o[1] = previous, o[2] = slope;
        o[3] = slope > kEpsilon ? 1.0 : slope < -kEpsilon ? -1.0 : 0.0;
        // A full window slides on the next step: its first er values are then these from position 1.
        // Only the last of them is read when the previous value lies past them.
        if (window() && L == window() && m_er < L) {
            if (m_aheadRun) {
                warmRun(x + 1, d + 1, m_er, m_ahead);
                m_aheadEnd = m_ahead.back();
            } else {
                m_aheadEnd = warmEnd(x + 1, d + 1);
            }
            m_aheadReady = true;
        }
        // The newest er - 1 changes: the next steady map's sum but its newest term.
        const std::size_t k = std::min(m_d.size(), m_er - 1);
        double volatility = 0;
        for (const double* p = m_d.data() + m_d.size() - k; p < m_d.data() + m_d.size(); ++p)
            volatility += *p;
        m_volatilityAhead = volatility;
    }

private:
    using Map = AffineQueue::Map;

    [[gnu::noinline, gnu::cold]] void recompute(double& lastValue, double& previous, double& slope) const
    {
        const Series x(m_x.data(), m_x.data() + m_x.size());
        const Series k = kamaSeries(x, m_efficiency, m_fastPeriod, m_slowPeriod);
        lastValue = k.back();
        const std::ptrdiff_t at = std::ptrdiff_t(k.size()) - std::ptrdiff_t(m_lookback) - 1;
        previous = at >= 0 ? k[std::size_t(at)] : lastValue;
        slope = lastValue - previous;
    }

    void warmRun(const double* x, const double* d, std::size_t warm, std::vector<double>& out) const
    {
        out.resize(warm);
        double value = x[0];
        out[0] = value;
        double volatility = 0;
        for (std::size_t i = 1; i < warm; ++i) {
            volatility += d[i - 1];
            const double change = std::abs(x[i] - x[0]);
            const double ratio = !(volatility <= kEpsilon) ? change / volatility : 0;
            const double sc = ratio * (m_fast - m_slow) + m_slow;
            value = value + sc * sc * (x[i] - value);
            out[i] = value;
        }
    }

    // The last of the first er values of a window starting at x[0], as warmRun's but with the
    // steps composed two at a time as maps (so that each pair costs the value one product and one sum).
    double warmEnd(const double* x, const double* d) const
    {
        const double x0 = x[0], span = m_fast - m_slow, slow = m_slow;
        double value = x0, volatility = 0;
        auto weight = [&](std::size_t i) __attribute__((always_inline)) {
            volatility += d[i - 1];
            const double change = std::abs(x[i] - x0);
            const double ratio = !(volatility <= kEpsilon) ? change / volatility : 0;
            const double sc = ratio * span + slow;
            return sc * sc;
        };
        std::size_t i = 1;
        for (; i + 1 < m_er; i += 2) {
            const double c1 = weight(i), c2 = weight(i + 1);
            const Map first{1 - c1, c1 * x[i]}, second{1 - c2, c2 * x[i + 1]};
            value = second.after(first)(value);
        }
        if (i < m_er) {
            const double c = weight(i);
            value = value + c * (x[i] - value);
        }
        return value;
    }

    // value + c (x - value) as a map of value, c from the er changes before bar i.
    Map steadyMap(const double* x, const double* d, std::size_t i) const
    {
        const std::size_t from = i - m_er;
        const double change = std::abs(x[i] - x[from]);
        // kamaSeries' sum of the er changes, all but the newest summed on the step before.
        const double volatility = m_volatilityAhead + d[i - 1];
        const double ratio = !(volatility <= kEpsilon) ? change / volatility : 0;
        const double sc = ratio * (m_fast - m_slow) + m_slow;
        const double c = sc * sc;
        return {1 - c, c * x[i]};
    }
    // One map per bar, so positions line up with the window.
    Map mapAt(std::size_t position) const { return m_maps.data()[position]; }

    // The newest `cap` values (all when cap is 0), oldest first and contiguous.
    template<typename T>
    class Tail
    {
    public:
        explicit Tail(std::size_t cap) : m_cap(cap) {}
        // True when the oldest value fell out.
        [[gnu::always_inline]] bool push(const T& v)
        {
            m_buf.push_back(v);
            const bool slid = m_cap && m_buf.size() - m_begin > m_cap;
            if (slid && ++m_begin > 1024 && m_begin > m_buf.size() - m_begin)
                compact();
            return slid;
        }
        std::size_t size() const { return m_buf.size() - m_begin; }
        const T* data() const { return m_buf.data() + m_begin; }
        const T& back() const { return m_buf.back(); }

    private:
        [[gnu::noinline]] void compact()
        {
            m_buf.erase(m_buf.begin(), m_buf.begin() + std::ptrdiff_t(m_begin));
            m_begin = 0;
        }
        std::size_t m_cap;
        std::vector<T> m_buf;
        std::size_t m_begin = 0;
    };

    Tail<double> m_x;
    Tail<double> m_d;  // the absolute changes of the window's closes
    Tail<Map> m_maps;  // the steady maps by bar
    AffineQueue m_previous;
    std::vector<double> m_warm, m_ahead;
    double m_aheadEnd = 0;
    bool m_aheadReady = false, m_aheadRun = true;
    std::size_t m_er, m_lookback;
    int m_efficiency, m_fastPeriod, m_slowPeriod;
    double m_fast = 0, m_slow = 0, m_volatilityAhead = 0;
};

// Supertrend over the window. Its bands ratchet from the window's first bar, so each start gives
// its own run; but once two runs are past their first `period` bars (whose ATR depends on the
// start) and their bands and trend agree at a bar, they are the same bit for bit from there on.
// So a run is started at every bar and stepped along with the others until it agrees with the
// run started before it, when it is dropped: the run of any start is then the newest one kept
// that started no later, and each step advances only the runs that have not met yet. The runs in
// their first bars sit in a ring by start bar (none of them is dropped); each moves on to the
// steady runs when its ATR becomes the common one.
class SupertrendStepper final : public BlueprintIndicatorStepper
{
public:
    SupertrendStepper(std::size_t window, int period, double multiplier)
        : BlueprintIndicatorStepper(window, {"value", "trend"}), m_period(std::size_t(period)), m_m(multiplier),
          m_d(0, m_period), m_warm(ringSize())
    {
        // Only a window longer than the first bars keeps runs past them: a shorter one starts in the ring.
        m_keepSteady = !window || window > m_period;
    }
    void step(const IndicatorBar& bar) override
    {
        const double x = bar.close;
        const std::size_t index = m_bars++;
        const std::size_t slot = m_slot;  // index modulo the period
        m_slot = slot + 1 == m_period ? 0 : slot + 1;
        if (index > 0) {
            const double change = std::abs(x - m_prev);
            m_d.push(change);
            // The run started `period` bars ago leaves the ring (its slot is the new run's).
            if (index >= m_period && m_keepSteady && (window() || index == m_period))
                m_steady.append(m_warm, slot, index - m_period);
            // The ATR of a bar `period` or more from its run's start: atrOf's sum, all but its newest
            // term summed a step ahead.
            const double steady = index >= m_period ? (m_ahead + change) / double(m_period) : 0.0;
            advanceSteady(x, m_prev, steady);
            advanceWarm(x, m_prev, change);
            const double* d = m_d.data() + m_d.stored() - std::min(m_d.stored(), m_period - 1);
            double sum = 0;
            for (; d < m_d.data() + m_d.stored(); ++d)
                sum += *d;
            m_ahead = sum;
        }
        // A new run from this bar, when the window will start here (every bar but the first of a
        // window that keeps them all). The ATR of a first bar is 0, so its bands are the close.
        if (index == 0 || window())
            m_warm.u[slot] = x, m_warm.l[slot] = x, m_warm.t[slot] = 1, m_warm.w[slot] = 0, m_warm.n[slot] = 0;
        m_prev = x;
        const std::size_t first = window() && m_bars > window() ? m_bars - window() : 0;
        if (!m_keepSteady) {
            // The window starts at a run still in its first bars.
            const std::size_t at = first % m_period;
            out()[0] = m_warm.t[at] == -1 ? m_warm.u[at] : m_warm.l[at];
            out()[1] = m_warm.t[at];
            return;
        }
        // Drop each steady run that agrees with the one before it.
        Runs& s = m_steady;
        std::size_t kept = m_head + 1, i = kept;
        for (; i < s.size && !s.same(i, kept - 1); ++i)
            ++kept;
        for (; i < s.size; ++i)
            if (!s.same(i, kept - 1))
                s.move(i, kept++);
        if (s.size)
            s.size = kept;
        // The window's run: the newest kept that started at or before the window's first bar. The
        // runs before it are left behind the head, and cleared away now and then.
        while (m_head + 1 < s.size && s.start[m_head + 1] <= first)
            ++m_head;
        if (m_head > 256 && m_head > s.size - m_head) {
            for (std::size_t i = m_head; i < s.size; ++i)
                s.move(i, i - m_head);
            s.size -= m_head;
            m_head = 0;
        }
        // Before the first run leaves the ring it is the window's.
        const bool ring = !s.size;
        const double t = ring ? m_warm.t[0] : s.t[m_head];
        out()[0] = t == -1 ? (ring ? m_warm.u[0] : s.u[m_head]) : (ring ? m_warm.l[0] : s.l[m_head]);
        out()[1] = t;
    }

private:
    typedef double V2 __attribute__((vector_size(16)));
    typedef double V4 __attribute__((vector_size(32)));
    static constexpr std::size_t kLanes = 4;  // the widest vector

    // Runs side by side: bands, trend, and for those in the ring the changes summed from the start
    // and their count; for the steady ones the start bar.
    struct Runs
    {
        explicit Runs(std::size_t cap = 0) { reserve(cap); }
        std::vector<double> u, l, t, w, n;
        std::vector<std::size_t> start;
        std::size_t size = 0;
        void reserve(std::size_t cap)
        {
            u.resize(cap), l.resize(cap), t.resize(cap), w.resize(cap), n.resize(cap), start.resize(cap);
        }
        void append(const Runs& from, std::size_t slot, std::size_t bar)
        {
            if (size + kLanes > u.size())
                reserve(2 * size + 16);
            u[size] = from.u[slot], l[size] = from.l[slot], t[size] = from.t[slot], start[size] = bar;
            ++size;
        }
        bool same(std::size_t a, std::size_t b) const
        {
            return std::bit_cast<std::uint64_t>(u[a]) == std::bit_cast<std::uint64_t>(u[b])
                   && std::bit_cast<std::uint64_t>(l[a]) == std::bit_cast<std::uint64_t>(l[b]) && t[a] == t[b];
        }
        void move(std::size_t from, std::size_t to)
        {
            u[to] = u[from], l[to] = l[from], t[to] = t[from], start[to] = start[from];
        }
    };
    // The ring has room for the last vector's lanes past its slots.
    std::size_t ringSize() const { return m_period + kLanes; }

    // One bar of a run, as supertrendOf steps it: lane by lane the same operations for pairs of runs.
    template<typename T>
    [[gnu::always_inline]] static void bands(T& upper, T& lower, T& trend, double x, double q, const T& atr, double m)
    {
        const T bu = x + atr * m, bl = x - atr * m;
        const T fu = q <= upper ? (upper < bu ? upper : bu) : bu;  // std::min(bu, upper)
        const T fl = q >= lower ? (bl < lower ? lower : bl) : bl;  // std::max(bl, lower)
        trend = x > fu ? T{} + 1 : (x < fl ? T{} - 1 : trend);
        upper = fu, lower = fl;
    }
    template<typename V>
    [[gnu::always_inline]] static void load(V& v, const double* p)
    {
        std::memcpy(&v, p, sizeof(V));
    }
    template<typename V>
    [[gnu::always_inline]] static void store(double* p, const V& v)
    {
        std::memcpy(p, &v, sizeof(V));
    }

    void advanceSteady(double x, double q, double atr)
    {
        Runs& s = m_steady;
        m_advance.steady(s.u.data(), s.l.data(), s.t.data(), m_head, s.size, x, q, atr, m_m);
    }
    // The ring's runs at the changes since their start over their count; the slot of the run that
    // left it is stepped along with them and set afresh after.
    void advanceWarm(double x, double q, double change)
    {
        Runs& r = m_warm;
        m_advance.warm(r.u.data(), r.l.data(), r.t.data(), r.w.data(), r.n.data(), m_period, x, q, change, m_m);
    }

    // The runs [k, end) at one ATR, and those of the ring, a vector of lanes at a time (the arrays
    // have room for a vector past their last run).
    template<typename V>
    [[gnu::always_inline]] static void steadyRuns(double* u, double* l, double* t, std::size_t k, std::size_t end,
                                                  double x, double q, double atr, double m)
    {
        constexpr std::size_t N = sizeof(V) / sizeof(double);
        const V A = V{} + atr;
        for (; k < end; k += N) {
            V U, L, T;
            load(U, u + k), load(L, l + k), load(T, t + k);
            bands(U, L, T, x, q, A, m);
            store(u + k, U), store(l + k, L), store(t + k, T);
        }
    }
    template<typename V>
    [[gnu::always_inline]] static void warmRuns(double* u, double* l, double* t, double* w, double* n, std::size_t end,
                                                double x, double q, double change, double m)
    {
        constexpr std::size_t N = sizeof(V) / sizeof(double);
        for (std::size_t k = 0; k < end; k += N) {
            V W, C, U, L, T;
            load(W, w + k), load(C, n + k), load(U, u + k), load(L, l + k), load(T, t + k);
            W += change, C += 1;
            store(w + k, W), store(n + k, C);
            const V A = W / C;
            bands(U, L, T, x, q, A, m);
            store(u + k, U), store(l + k, L), store(t + k, T);
        }
    }
    struct Advance
    {
        void (*steady)(double*, double*, double*, std::size_t, std::size_t, double, double, double, double);
        void (*warm)(double*, double*, double*, double*, double*, std::size_t, double, double, double, double);
    };
    // Four lanes where the CPU has AVX2 (no FMA: the products are rounded apart from the sums, as
    // supertrendOf's are), else two.
    static Advance pickAdvance()
    {
#if defined(__x86_64__) || defined(__i386__)
        if (__builtin_cpu_supports("avx2"))
            return {steadyRuns4, warmRuns4};
#endif
        return {steadyRuns2, warmRuns2};
    }
    static void steadyRuns2(double* u, double* l, double* t, std::size_t k, std::size_t end, double x, double q,
                            double atr, double m)
    {
        steadyRuns<V2>(u, l, t, k, end, x, q, atr, m);
    }
    static void warmRuns2(double* u, double* l, double* t, double* w, double* n, std::size_t end, double x, double q,
                          double change, double m)
    {
        warmRuns<V2>(u, l, t, w, n, end, x, q, change, m);
    }
#if defined(__x86_64__) || defined(__i386__)
    [[gnu::target("avx2")]] static void steadyRuns4(double* u, double* l, double* t, std::size_t k, std::size_t end,
                                                    double x, double q, double atr, double m)
    {
        steadyRuns<V4>(u, l, t, k, end, x, q, atr, m);
    }
    [[gnu::target("avx2")]] static void warmRuns4(double* u, double* l, double* t, double* w, double* n,
                                                  std::size_t end, double x, double q, double change, double m)
    {
        warmRuns<V4>(u, l, t, w, n, end, x, q, change, m);
    }
#endif

    std::size_t m_period;
    double m_m;
    Window m_d;  // the newest `period` changes
    double m_prev = 0, m_ahead = 0;
    std::size_t m_bars = 0, m_head = 0, m_slot = 0;
    bool m_keepSteady = true;
    Advance m_advance = pickAdvance();
    Runs m_warm;    // by start bar modulo the period
    Runs m_steady;  // from m_head on, oldest first
};

// WaveTrend over a sliding window. Its EMA chain runs once from the first bar stepped (the kept
// run), while the evaluator's starts afresh at the window's first bar; the two differ by less
// than a bound worked out from the kept run. The price EMA and the deviation EMA forget their
// start by (1 - a1) a bar; the channel index, never beyond 1 / (0.015 a1) in size, is off by at
// most twice that while the fresh deviation may still be far from the kept one, and by a
// multiple of the two EMA differences once it is within half the window's least deviation; its
// EMA forgets by (1 - a2) a bar. Unless that bound lies far below the outputs' precision and
// clear of every comparison, the window is recomputed.
class WaveTrendStepper final : public BlueprintIndicatorStepper
{
public:
    WaveTrendStepper(std::size_t window, int channel, int average, std::size_t ma)
        : BlueprintIndicatorStepper(window, {"wt1", "wt2", "bull", "bear", "crossOver", "crossUnder"}),
          m_channel(channel), m_average(average), m_ma(std::max<std::size_t>(ma, 1)), m_a1(emaAlpha(channel)),
          m_a2(emaAlpha(average)), m_c(2 / (kScale * m_a1) * (1 + 1e-9)), m_inverseMa(1 / double(m_ma)),
          m_tci(0, m_ma + 1),
          m_ring(window), m_deMin(window ? window : 1), m_ciMax(window ? window : 1)
    {
        if (!window)
            return;
        const double r1 = 1 - m_a1, r2 = 1 - m_a2;
        m_r1.assign(window + 1, 1), m_r2.assign(window + 1, 1), m_s0.assign(window + 1, 0), m_s1.assign(window + 1, 0);
        for (std::size_t k = 1; k <= window; ++k) {
            m_r1[k] = m_r1[k - 1] * r1, m_r2[k] = m_r2[k - 1] * r2;
            m_s0[k] = r2 * m_s0[k - 1] + m_r1[k];
            m_s1[k] = r2 * m_s1[k - 1] + double(k) * m_r1[k];
        }
    }
    void step(const IndicatorBar& bar) override
    {
        advance(bar.close);
        ++m_steps;
        const std::size_t n = window() ? std::min(m_steps, window()) : m_steps;
        // The kept run is the window's own while it started at the window's first bar.
        if (m_sinceStart != n && !std::isfinite(m_t))
            restart();
        const double* t = m_tci.data() + m_tci.stored();
        WaveTrendLast r;
        r.wt1 = t[-1];
        r.previousWt1 = n >= 2 ? t[-2] : r.wt1;
        if (m_sinceStart == n) {
            r.wt2 = mean(t, std::min(m_ma, n));
            r.previousWt2 = n >= 2 ? mean(t - 1, std::min(m_ma, n - 1)) : r.wt2;
        } else {
            // Only a window of more than maLength + 2 bars has a bound: a rounding apart is within it.
            r.wt2 = sum(t, std::min(m_ma, n)) * m_inverseMa;
            r.previousWt2 = sum(t - 1, std::min(m_ma, n - 1)) * m_inverseMa;
            // The bound against the least of the outputs, a rounding allowance on top for the comparisons.
            const double beta = bound(n);
            const double least = std::min({std::abs(r.wt1), std::abs(r.wt2), std::abs(r.previousWt1),
                                           std::abs(r.previousWt2)});
            const double margin = 2 * (beta + 1e-12 * (1 + std::abs(r.wt1) + std::abs(r.wt2)));
            if (!(beta <= kTolerance * std::max(1.0, least) && std::abs(r.wt1 - r.wt2) > margin
                  && std::abs(r.previousWt1 - r.previousWt2) > margin))
                r = waveTrendOf(closes(), m_channel, m_average, m_ma);
        }
        double* o = out();
        o[0] = r.wt1, o[1] = r.wt2, o[2] = r.wt1 > r.wt2, o[3] = r.wt1 < r.wt2;
        o[4] = r.previousWt1 <= r.previousWt2 && r.wt1 > r.wt2;
        o[5] = r.previousWt1 >= r.previousWt2 && r.wt1 < r.wt2;
    }
private:
    static constexpr double kTolerance = 1e-10;
    static constexpr double kScale = 0.015;

    // One bar of the kept run, as waveTrendOf steps it.
    void advance(double x)
    {
        const bool first = m_sinceStart++ == 0;
        m_esaValue = first ? x : emaStep(m_esaValue, x, m_a1);
        const double d = std::abs(x - m_esaValue);
        m_deValue = first ? d : emaStep(m_deValue, d, m_a1);
        const double scale = kScale * m_deValue;
        const double ci = std::abs(scale) > kEpsilon ? (x - m_esaValue) / scale : 0.0;
        m_t = first ? ci : emaStep(m_t, ci, m_a2);
        m_tci.push(m_t);
        if (!m_ring.empty()) {
            m_ring[m_next] = {x, m_esaValue, m_deValue, m_t};
            m_next = m_next + 1 == m_ring.size() ? 0 : m_next + 1;
        }
        m_deMin.push(m_deValue), m_ciMax.push(std::abs(ci));
    }
    // The kept run started again at the window's first bar (after a value that is no number).
    void restart()
    {
        const Series x = closes();
        const std::size_t w = window();
        m_tci = Window(0, m_ma + 1);
        m_deMin = RollingExtreme<false>(w), m_ciMax = RollingExtreme<true>(w);
        m_sinceStart = 0, m_next = 0;
        for (const double v : x)
            advance(v);
    }
    // The window's closes, oldest first (the ring is full once they are read).
    Series closes() const
    {
        Series x(m_ring.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = m_ring[(m_next + i) % m_ring.size()].x;
        return x;
    }
    // wt2: the mean of the newest k tci values ending just before end, summed oldest first.
    static double sum(const double* end, std::size_t k)
    {
        double sum = 0;
        for (const double* p = end - k; p < end; ++p)
            sum += *p;
        return sum;
    }
    static double mean(const double* end, std::size_t k) { return sum(end, k) / double(k); }
    // The most the window's own tci can differ from the kept one at any of the bars the outputs
    // read; infinity when no bound is found.
    double bound(std::size_t n) const
    {
        constexpr double kInf = std::numeric_limits<double>::infinity();
        const Kept& start = m_ring[m_next];  // the oldest of a full ring: the window's first bar
        const double e0 = std::abs(start.esa - start.x), f0 = start.de, t0 = std::abs(start.tci);
        const double dmin = m_deMin.value(start.de);
        const double cmax = m_ciMax.value(0.0);
        // The fresh deviation stays within half of dmin once r1^J (f0 + (J a1 + 1) e0) is.
        const double half = dmin / 2;
        if (!(kScale * half > kEpsilon) || !std::isfinite(cmax) || n <= m_ma + 2)
            return kInf;
        const std::size_t from = n - 2 - m_ma;  // the oldest bar read, from the window's start
        // The least such J, searched from the last one (it moves little from bar to bar).
        auto within = [&](std::size_t j) { return m_r1[j] * (f0 + (double(j) * m_a1 + 1) * e0) <= half; };
        std::size_t J = std::clamp<std::size_t>(m_lastJ, 1, from);
        if (within(J)) {
            while (J > 1 && within(J - 1))
                --J;
        } else {
            while (J < from && !within(J))
                ++J;
            if (J >= from)
                return kInf;
        }
        m_lastJ = J;
        const double C = m_c, G = 1 / half;
        const double A = cmax * f0 + e0 / kScale, B = cmax * m_a1 * e0;
        double beta = 0;
        for (std::size_t k = from; k < n; ++k) {
            const std::size_t m = k - J;
            const double b = m_r2[k] * t0 + C * m_r2[m]
                             + m_a2 * G * m_r1[J] * ((A + double(J) * B) * m_s0[m] + B * m_s1[m]);
            beta = std::max(beta, b);
        }
        return beta;
    }

    int m_channel, m_average;
    std::size_t m_ma;
    double m_a1, m_a2, m_c, m_inverseMa;
    // The kept run: its newest tci values, and per bar of the window (a ring, m_next its oldest
    // once full) the close, the price EMA, the deviation EMA and tci.
    Window m_tci;
    struct Kept
    {
        double x = 0, esa = 0, de = 0, tci = 0;
    };
    std::vector<Kept> m_ring;
    std::size_t m_next = 0;
    RollingExtreme<false> m_deMin;
    RollingExtreme<true> m_ciMax;
    double m_esaValue = 0, m_deValue = 0, m_t = 0;
    std::size_t m_sinceStart = 0, m_steps = 0;
    mutable std::size_t m_lastJ = 1;
    std::vector<double> m_r1, m_r2, m_s0, m_s1;
};

// ---- steppers that recompute over the window ----

template<typename F>
class WindowStepper final : public BlueprintIndicatorStepper
{
public:
    WindowStepper(std::size_t window, Names names, F f)
        : BlueprintIndicatorStepper(window, std::move(names)), m_x(window), m_f(std::move(f))
    {
    }
    void step(const IndicatorBar& bar) override
    {
        m_x.push(bar.close);
        m_f(m_x, out());
    }
    bool incremental() const override { return false; }

private:
    Window m_x;
    F m_f;
};

template<typename F>
std::unique_ptr<BlueprintIndicatorStepper> whole(std::size_t window, Names names, F f)
{
    return std::make_unique<WindowStepper<F>>(window, std::move(names), std::move(f));
}

// The candle readers that step through their evaluator: each list of the window on its own port,
// the runtime state carried from step to step.
class EvaluatorStepper final : public BlueprintIndicatorStepper
{
public:
    EvaluatorStepper(std::size_t window, BlueprintIndicatorRegistry::Evaluator f, const JsonObject& params)
        : BlueprintIndicatorStepper(window, {}), m_f(f), m_params(params)
    {
        for (auto& w : m_w)
            w = Window(window);
    }
    void step(const IndicatorBar& bar) override
    {
        const double v[5] = {bar.open, bar.high, bar.low, bar.close, bar.volume};
        static const char* const fields[5] = {"open", "high", "low", "close", "volume"};
        // Each list on its own port, which these evaluators read before a candle map on "series".
        JsonObject inputs;
        inputs.reserve(5);
        for (int i = 0; i < 5; ++i) {
            m_w[i].push(v[i]);
            inputs.emplace(fields[i], JsonArray(m_w[i].data(), m_w[i].data() + m_w[i].stored()));
        }
        m_state.set(QStringLiteral("backtest.index"), std::int64_t(m_bar++));
        const BlueprintIndicatorContext c{QStringLiteral("stepper"), m_params, inputs, m_state};
        const JsonObject result = m_f(c);
        std::vector<std::string> names = outputNames();
        std::vector<double> values(this->values(), this->values() + names.size());
        for (const auto& [key, value] : result) {
            const Json* v = &value;
            if (v->is_object())
                v = v->get_object().if_contains("value");
            if (!v || !(v->is_number() || v->is_bool()))
                continue;
            const double d = v->is_bool() ? double(v->get_bool()) : v->to_number<double>();
            const std::string name(key);
            const auto at = std::find(names.begin(), names.end(), name);
            if (at == names.end()) {
                names.push_back(name);
                values.push_back(d);
            } else {
                values[std::size_t(at - names.begin())] = d;
            }
        }
        if (names.size() != outputNames().size())
            setNames(names);
        std::copy(values.begin(), values.end(), out());
    }
    bool incremental() const override { return false; }

private:
    BlueprintIndicatorRegistry::Evaluator m_f;
    JsonObject m_params;
    BlueprintRuntimeState m_state;
    std::array<Window, 5> m_w;
    std::int64_t m_bar = 0;
};

// CHOP over the newest candles of the window.
template<typename F>
class CandleStepper final : public BlueprintIndicatorStepper
{
public:
    CandleStepper(std::size_t window, std::size_t keep, F f)
        : BlueprintIndicatorStepper(window, {"value"}), m_close(window, keep), m_high(window, keep),
          m_low(window, keep), m_f(std::move(f))
    {
    }
    void step(const IndicatorBar& bar) override
    {
        m_close.push(bar.close);
        m_high.push(bar.high);
        m_low.push(bar.low);
        out()[0] = m_f(m_close.series(), m_high.series(), m_low.series());
    }

private:
    Window m_close, m_high, m_low;
    F m_f;
};

template<typename F>
std::unique_ptr<BlueprintIndicatorStepper> candles(std::size_t window, std::size_t keep, F f)
{
    return std::make_unique<CandleStepper<F>>(window, keep, std::move(f));
}

// One bar's move into ADX runs past their first period moves: each run's Wilder sums of true range and directional
// moves and its DX ratio |+DM - -DM| / (+DM + -DM) (adxDx over 100) added to its ratio sum. That sum is period times
// the run's DX average: past the first period ratios it is shrunk by (period - 1) / period before each is added, so
// no division but the ratio's. Four runs at a time, in the wide registers where the processor has them.
struct AdxMove
{
    double c, tr, plus, minus;  // c: (period - 1) / period
};

// The scalar form of the ratio, 0 where adxDx gives 0. The moves are not negative, so neither are their sums, and
// |+DM - -DM| is at most their sum: the ratio needs no cap at 1.
inline double adxRatio(double tr, double plus, double minus)
{
    const double sum = plus + minus;
    return (tr > kEpsilon) & (100 * sum > kEpsilon * tr) ? std::abs(plus - minus) / sum : 0;
}

// The runs [0, averaged) shrink their ratio sum before the ratio joins it, those [averaged, count) only add it, and
// those [count, size), still in their first period moves, only sum the moves.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
[[gnu::target_clones("arch=x86-64-v3", "default")]]
#endif
void wilderRuns(double* __restrict tr, double* __restrict p, double* __restrict m, double* __restrict a,
                std::size_t averaged, std::size_t count, std::size_t size, AdxMove mv)
{
    using V = double __attribute__((vector_size(32)));
    using I = std::int64_t __attribute__((vector_size(32)));
    const V zero = {}, hundred = zero + 100, eps = zero + kEpsilon, c = zero + mv.c;
    const I magnitude = I{} + std::numeric_limits<std::int64_t>::max();
    // Runs i to i + 3, their ratio sums multiplied by shrink first.
    const auto four = [&](std::size_t i, const V& shrink) __attribute__((always_inline)) {
        V t, P, M, A;
        std::memcpy(&t, tr + i, sizeof t), std::memcpy(&P, p + i, sizeof P), std::memcpy(&M, m + i, sizeof M);
        std::memcpy(&A, a + i, sizeof A);
        t = t * c + mv.tr, P = P * c + mv.plus, M = M * c + mv.minus;
        const V sum = P + M, d = (V)((I)(P - M) & magnitude) / sum;
        A = A * shrink + (V)((I)d & ((t > eps) & (hundred * sum > eps * t)));
        std::memcpy(tr + i, &t, sizeof t), std::memcpy(p + i, &P, sizeof P), std::memcpy(m + i, &M, sizeof M);
        std::memcpy(a + i, &A, sizeof A);
    };
    std::size_t i = 0;
#pragma GCC unroll 2
    for (; i + 4 <= averaged; i += 4)
        four(i, c);
    if (i < averaged && i + 4 <= count) {
        const I lane = I{0, 1, 2, 3} + std::int64_t(i);
        four(i, lane < std::int64_t(averaged) ? c : zero + 1);
        i += 4;
    }
    for (; i + 4 <= count; i += 4)
        four(i, zero + 1);
    for (; i < count; ++i) {
        tr[i] = tr[i] * mv.c + mv.tr, p[i] = p[i] * mv.c + mv.plus, m[i] = m[i] * mv.c + mv.minus;
        a[i] = (i < averaged ? a[i] * mv.c : a[i]) + adxRatio(tr[i], p[i], m[i]);
    }
    for (; i + 4 <= size; i += 4) {
        V t, P, M;
        std::memcpy(&t, tr + i, sizeof t), std::memcpy(&P, p + i, sizeof P), std::memcpy(&M, m + i, sizeof M);
        t += mv.tr, P += mv.plus, M += mv.minus;
        std::memcpy(tr + i, &t, sizeof t), std::memcpy(p + i, &P, sizeof P), std::memcpy(m + i, &M, sizeof M);
    }
    for (; i < size; ++i)
        tr[i] += mv.tr, p[i] += mv.plus, m[i] += mv.minus;
}

// ADX over the window's candles. The evaluator starts its Wilder sums afresh at the window's first bar, and the start's
// share in them shrinks by (period - 1) / period a bar: at period 14 it is still about 1e-6 of them after the 200 bars
// of a usual window, far above the values' precision, and nothing in the ratio of the sums lets one start's run be had
// from another's. So a run is kept for each start still to come (one a bar, the window's length of them; with no window
// only the first) and each bar's move is fed to all of them in one pass over flat arrays; the oldest run is the
// window's. A window with a move that is no finite number is handed to the evaluator's pass, and one too short for the
// sums to the evaluator's close-only estimate.
class AdxStepper final : public BlueprintIndicatorStepper
{
public:
    AdxStepper(std::size_t window, std::size_t period)
        : BlueprintIndicatorStepper(window, {"value"}), m_n(period), m_c(double(period - 1) / double(period)),
          m_scale(100 / double(period)), m_close(window), m_high(window), m_low(window),
          m_runs(window ? window : 1)
    {
    }
    // A pass over the runs, one a bar of the window, each step.
    bool incremental() const override { return false; }
    void step(const IndicatorBar& bar) override
    {
        const std::int64_t T = m_bars++;
        if (T > 0) {
            // The evaluator's move from the bar before.
            const double ph = m_high.back(), pl = m_low.back(), pc = m_close.back();
            const double up = bar.high - ph, down = pl - bar.low;
            const double plus = up > down && up > 0 ? up : 0, minus = down > up && down > 0 ? down : 0;
            const double tr = std::max(bar.high - bar.low, std::max(std::abs(bar.high - pc), std::abs(bar.low - pc)));
            if (!std::isfinite(tr) || !std::isfinite(plus) || !std::isfinite(minus))
                m_lastUnsound = T;
            feed(T, tr, plus, minus);
        }
        m_close.push(bar.close);
        m_high.push(bar.high);
        m_low.push(bar.low);
        const std::size_t m = m_close.count();
        const std::int64_t first = T + 1 - std::int64_t(m);
        // Each start's run is read once, when the window begins there; with no window only the first is.
        if (T == 0 || (window() && window() > m_n))
            m_runs.push(T);
        while (m_runs.size() && m_runs.first() < first)
            m_runs.pop();
        double& o = out()[0];
        const std::size_t count = m - 1;
        if (m <= 2)
            o = 0;
        else if (count < m_n)
            o = adxApproxOf(m_close.data(), m, std::int64_t(m_n));
        else if (m_lastUnsound > first)  // a move into a bar of the window after its first
            o = adx(m_close.series(), m_high.series(), m_low.series(), std::int64_t(m_n));
        else {
            const std::size_t j = count - m_n;  // the window's newest DX, 0 the first
            const double a = m_runs.ratioSum();
            o = j + 1 < m_n ? 100 * a / double(j + 1) : std::clamp(a * m_scale, 0.0, 100.0);
        }
    }

private:
    // The runs oldest first, each its Wilder sums of true range and moves and its DX ratio sum, in four arrays of one
    // capacity: twice the most runs alive, so the runs are moved back to the arrays' start once in as many pushes.
    struct Runs
    {
        explicit Runs(std::size_t most) : cap(2 * most + 4), buf(4 * cap) {}
        std::size_t cap;
        std::vector<double> buf;
        std::size_t begin = 0, end = 0;
        std::int64_t firstStart = 0;
        std::size_t size() const { return end - begin; }
        std::int64_t first() const { return firstStart; }
        void push(std::int64_t start)
        {
            if (begin == end)
                begin = end = 0, firstStart = start;
            if (end == cap) {
                for (std::size_t k = 0; k < 4; ++k)
                    std::memmove(buf.data() + k * cap, buf.data() + k * cap + begin, size() * sizeof(double));
                end -= begin, begin = 0;
            }
            for (std::size_t k = 0; k < 4; ++k)
                buf[k * cap + end] = 0;
            ++end;
        }
        void pop() { ++begin, ++firstStart; }
        double* array(std::size_t k) { return buf.data() + k * cap + begin; }
        double ratioSum() const { return buf[3 * cap + begin]; }
    };

    // Bar T's move into every run that started before it.
    void feed(std::int64_t T, double x, double plus, double minus)
    {
        const std::int64_t n = std::int64_t(m_n), size = std::int64_t(m_runs.size());
        double *tr = m_runs.array(0), *p = m_runs.array(1), *m = m_runs.array(2), *a = m_runs.array(3);
        // Run i has started at firstStart + i and holds k = T - firstStart - i moves with this one.
        const std::int64_t k0 = T - m_runs.first();
        auto index = [&](std::int64_t k) { return std::clamp<std::int64_t>(k0 - k, 0, size); };
        // Past the first period ratios, Wilder sums and a shrinking ratio sum; among them, Wilder sums and the ratio
        // sum, period times the average at the last of them.
        const std::int64_t averaged = index(2 * n - 1), summed = index(n);
        wilderRuns(tr, p, m, a, std::size_t(averaged), std::size_t(summed), std::size_t(size), {m_c, x, plus, minus});
        // The last of the first period moves gives the first ratio.
        if (const std::int64_t i = k0 - n; i >= 0 && i < size)
            a[i] = adxRatio(tr[i], p[i], m[i]);
    }

    std::size_t m_n;
    double m_c, m_scale;  // m_scale: 100 / period, from the ratio sum to ADX
    Window m_close, m_high, m_low;
    Runs m_runs;
    std::int64_t m_bars = 0, m_lastUnsound = -1;  // the bar of the last move that is no finite number
};

// Candle streaks on the candles of the window, with the evaluator's steps: the streak walked back from the
// newest bar while it lasts, the ATR of the newest period bars.
class CandleStreakStepper final : public BlueprintIndicatorStepper
{
public:
    CandleStreakStepper(std::size_t window, std::size_t atrPeriod, double minBody)
        : BlueprintIndicatorStepper(window, {"bullStreak", "bearStreak", "bullMoveAtr", "bearMoveAtr", "bodyAtr", "direction"}),
          m_open(window), m_high(window), m_low(window), m_close(window), m_atrPeriod(atrPeriod), m_minBody(minBody)
    {
    }
    void step(const IndicatorBar& bar) override
    {
        m_open.push(bar.open);
        m_high.push(bar.high);
        m_low.push(bar.low);
        m_close.push(bar.close);
        const double *o = m_open.data(), *h = m_high.data(), *l = m_low.data(), *c = m_close.data();
        const std::size_t m = m_close.stored();
        // The mean true range of the newest period bars; the window's first bar has no close before it.
        auto trueRange = [&](std::size_t i) {
            if (i == 0)
                return std::abs(h[i] - l[i]);
            return qix::series::trueRangeOfAbsRange(h[i], l[i], c[i - 1]);
        };
        const std::size_t from = m > m_atrPeriod ? m - m_atrPeriod : 0;
        double sum = 0;
        for (std::size_t i = from; i < m; ++i)
            sum += trueRange(i);
        const double atr = sum / double(m - from);
        const double divisor = atr > 0 ? atr : 1;
        int bull = 0, bear = 0;
        double bullMove = 0, bearMove = 0;
        for (std::size_t i = m; i-- > 0;) {
            const double body = c[i] - o[i];
            const double threshold = std::abs(c[i]) * m_minBody;
            if (body > threshold && bear == 0) {
                ++bull;
                bullMove += body;
            } else if (body < -threshold && bull == 0) {
                ++bear;
                bearMove += std::abs(body);
            } else {
                break;
            }
        }
        double* v = out();
        v[0] = bull;
        v[1] = bear;
        v[2] = bullMove / divisor;
        v[3] = bearMove / divisor;
        v[4] = std::abs(c[m - 1] - o[m - 1]) / divisor;
        v[5] = bull >= 1 ? 1 : bear > 0 ? -1 : 0;
    }

private:
    Window m_open, m_high, m_low, m_close;
    std::size_t m_atrPeriod;
    double m_minBody;
};

// The newest values pushed, at most cap (at least 1) of them, in a ring.
class Ring
{
public:
    explicit Ring(std::size_t cap) : m_buf(std::max<std::size_t>(cap, 1)) {}
    // True when the oldest value fell out to make room, into dropped.
    bool push(double v, double& dropped)
    {
        const std::size_t cap = m_buf.size();
        if (m_size < cap) {
            m_buf[m_size++] = v;
            return false;
        }
        dropped = m_buf[m_head];
        m_buf[m_head] = v;
        m_head = m_head + 1 == cap ? 0 : m_head + 1;
        return true;
    }

private:
    std::vector<double> m_buf;
    std::size_t m_head = 0, m_size = 0;
};

// Values kept in order for their median as they come and go: a change is one shift of the values between the place of
// the value going and that of the value coming, found by searches that do not branch on the values.
class SortedValues
{
public:
    explicit SortedValues(std::size_t most) { m_v.reserve(most); }
    // Takes out a value equal to gone (with hasGone) and puts come in (with hasCome).
    void change(bool hasGone, double gone, bool hasCome, double come)
    {
        double* v = m_v.data();
        if (hasGone && hasCome) {
            const std::size_t i = place<false>(gone), j = place<true>(come);
            if (i < j) {
                std::copy(v + i + 1, v + j, v + i);
                v[j - 1] = come;
            } else {
                std::copy_backward(v + j, v + i, v + i + 1);
                v[j] = come;
            }
        } else if (hasCome) {
            const std::size_t j = place<true>(come);
            m_v.push_back(come);
            v = m_v.data();
            std::copy_backward(v + j, v + m_v.size() - 1, v + m_v.size());
            v[j] = come;
        } else if (hasGone) {
            const std::size_t i = place<false>(gone);
            std::copy(v + i + 1, v + m_v.size(), v + i);
            m_v.pop_back();
        }
    }
    // 0 when empty.
    double median() const
    {
        const std::size_t k = m_v.size();
        return !k ? 0 : k % 2 ? m_v[k / 2] : (m_v[k / 2 - 1] + m_v[k / 2]) / 2;
    }

private:
    // The first place whose value is above x (upper) or not below it.
    template<bool upper>
    std::size_t place(double x) const
    {
        const double* base = m_v.data();
        std::size_t n = m_v.size();
        if (!n)
            return 0;
        while (n > 1) {
            const std::size_t half = n / 2;
            base += (upper ? base[half - 1] <= x : base[half - 1] < x) ? half : 0;
            n -= half;
        }
        return std::size_t(base - m_v.data()) + (upper ? *base <= x : *base < x);
    }
    std::vector<double> m_v;
};

// A sum that values can be taken out of again: the rounding error of each addition is kept beside it (Knuth's
// two-sum), so a large value that comes and goes leaves no error behind on the small ones.
struct CompensatedSum
{
    double sum = 0, error = 0;
    void add(double x)
    {
        const double t = sum + x, z = t - sum;
        error += (sum - (t - z)) + (x - z);
        sum = t;
    }
    double value() const { return sum + error; }
};

// Bar quality over the window's candles. Its ATR starts afresh at the window's first bar (whose true range is its
// high-low): the mean of the first period true ranges, shrunk by (period - 1) / period for each later bar, plus the
// later true ranges each shrunk so from its own bar on. The second part is kept from bar to bar, the true range that
// joins the first period on a slide taken out of it, and worked out again over the window every window's length of
// steps, or when it has fallen below a thousandth of its peak since (the error of the taking out stays below about
// 1e-11 of it); with no window nothing is taken out. The first period's sum slides with the window, its rounding kept
// aside. The ranges of the bars before the last are kept in order for their median, and their volumes summed; the last
// bar with unsound prices is kept, to tell whether the window holds one.
class BarQualityStepper final : public BlueprintIndicatorStepper
{
public:
    BarQualityStepper(std::size_t window, BarQualityParams params)
        : BlueprintIndicatorStepper(window, {"qualityScore", "trendScore", "rejectionScore", "direction", "bodyRatio",
                                             "upperWickRatio", "lowerWickRatio", "closeLocation", "rangeAtr",
                                             "relativeVolume", "overlapRatio", "highQuality", "bullishQuality",
                                             "bearishQuality", "trendBar", "rejectionBar", "indecision", "ready"}),
          m_params(std::move(params)), m_p(m_params.atrPeriod), m_c(double(m_p - 1) / double(m_p)),
          m_inv(1.0 / double(m_p)), m_hl(window), m_tr(window),
          m_ranges(lookback(window, m_params.rangeLookback)), m_sorted(lookback(window, m_params.rangeLookback)),
          m_volumes(m_params.useVolume ? lookback(window, m_params.volumeLookback) : 1)
    {
    }
    void step(const IndicatorBar& bar) override
    {
        const double o = bar.open, h = bar.high, l = bar.low, c = bar.close;
        const bool first = !m_bars++;
        const double hl = std::abs(h - l);
        const double tr = first ? hl : qix::series::trueRangeOf(hl, h, l, m_last.close);
        const IndicatorBar previous = m_last;
        m_last = bar;
        m_hl.push(hl);
        const bool slid = m_tr.push(tr);
        const bool unsound = !std::isfinite(o) || !std::isfinite(h) || !std::isfinite(l) || !std::isfinite(c) || h < l
                             || h < std::max(o, c) || l > std::min(o, c);
        if (unsound)
            m_lastUnsound = std::int64_t(m_bars) - 1;
        const std::size_t m = m_tr.count();
        if (!first)
            stepLookbacks(previous);
        const bool sound = m_lastUnsound < std::int64_t(m_bars - m);  // before the window's first bar
        stepAtr(m, slid, sound);
        BarQuality q;
        if (m >= 2 && sound) {
            BarQualityBars b;
            b.open = o, b.high = h, b.low = l, b.close = c;
            b.previousHigh = previous.high, b.previousLow = previous.low, b.previousClose = previous.close;
            b.atr = atr(m);
            b.rangeMedian = m_sorted.median();
            if (m_params.useVolume) {
                b.volume = bar.volume;
                b.volumeMean = m_positiveVolumes ? m_volumeSum.value() / double(m_volumeCount) : 0;
            }
            q = barQualityOf(b, m_params);
        }
        double* x = out();
        x[0] = q.qualityScore, x[1] = q.trendScore, x[2] = q.rejectionScore, x[3] = q.direction;
        x[4] = q.bodyRatio, x[5] = q.upperWickRatio, x[6] = q.lowerWickRatio, x[7] = q.closeLocation;
        x[8] = q.rangeAtr, x[9] = q.relativeVolume, x[10] = q.overlapRatio, x[11] = q.highQuality;
        x[12] = q.bullishQuality, x[13] = q.bearishQuality, x[14] = q.trendBar, x[15] = q.rejectionBar;
        x[16] = q.indecision, x[17] = q.ready;
    }

private:
    // The bars before the last that a lookback reads: as many as it, and as the window holds.
    static std::size_t lookback(std::size_t window, std::size_t bars)
    {
        return window ? std::min(bars, window - 1) : bars;
    }
    // The bar before the last joins the lookbacks, and their oldest leaves once they are full. Its range counts when
    // it is a positive number, its volume when it is a number not below 0.
    void stepLookbacks(const IndicatorBar& previous)
    {
        const auto positive = [](double r) { return std::isfinite(r) && r > 0; };
        const double r = previous.high - previous.low;
        double gone = 0;
        const bool dropped = m_ranges.push(r, gone);
        m_sorted.change(dropped && positive(gone), gone, positive(r), r);
        if (!m_params.useVolume)
            return;
        const auto counted = [](double v) { return std::isfinite(v) && v >= 0; };
        const double v = previous.volume;
        if (m_volumes.push(v, gone) && counted(gone)) {
            m_volumeSum.add(-gone);
            --m_volumeCount;
            m_positiveVolumes -= gone > 0;
        }
        if (counted(v)) {
            m_volumeSum.add(v);
            ++m_volumeCount;
            m_positiveVolumes += v > 0;
        }
    }
    // The later true ranges' part of the ATR, for a window of m bars.
    void stepAtr(std::size_t m, bool slid, bool sound)
    {
        // The first period's true ranges after the window's first bar: on a slide the second bar's goes, as the
        // first, and the period's last joins.
        if (m < m_p || !sound)
            m_seedValid = false;
        else if (m_seedValid && slid)
            m_seed.add(-m_tr.data()[0]), m_seed.add(m_tr.data()[m_p - 1]);
        if (m < m_p || !sound || !m_tailValid) {
            m_tailValid = false;
            return;
        }
        const double* tr = m_tr.data();
        if (m == m_p) {
            m_tail = 0;
        } else {
            m_tail = m_tail * m_c + tr[m - 1] * m_inv;
            if (slid)
                m_tail -= m_seedWeight * (tr[m_p - 1] * m_inv);  // now the last of the first period
        }
        // Only a sliding window takes values out.
        m_peak = std::max(m_peak, m_tail);
        if (window() && (++m_sinceRebuild >= window() || m_tail < m_peak * 1e-3))
            m_tailValid = false;
    }
    double atr(std::size_t m)
    {
        const double *hl = m_hl.data(), *tr = m_tr.data();
        if (m < m_p) {
            double sum = 0;
            for (std::size_t i = 0; i < m; ++i)
                sum += i == 0 ? hl[0] : tr[i];
            return sum / double(m);
        }
        // c^(m - period) weighs the seed: fixed once the window slides.
        for (; m_weighedM < m; ++m_weighedM)
            m_seedWeight = m_weighedM < m_p ? 1 : m_seedWeight * m_c;
        if (!m_tailValid) {
            m_tail = 0;
            for (std::size_t i = m_p; i < m; ++i)
                m_tail = m_tail * m_c + tr[i] * m_inv;
            m_peak = m_tail;
            m_sinceRebuild = 0;
            m_tailValid = true;
        }
        if (!m_seedValid) {
            m_seed = {};
            for (std::size_t i = 1; i < m_p; ++i)
                m_seed.add(tr[i]);
            m_seedValid = true;
        }
        return m_seedWeight * ((hl[0] + m_seed.value()) * m_inv) + m_tail;
    }

    BarQualityParams m_params;
    std::size_t m_p;
    double m_c, m_inv;
    Window m_hl, m_tr;
    IndicatorBar m_last;
    Ring m_ranges;
    SortedValues m_sorted;
    Ring m_volumes;
    CompensatedSum m_volumeSum;  // the counted volumes of the lookback
    std::size_t m_volumeCount = 0, m_positiveVolumes = 0;
    std::size_t m_bars = 0, m_weighedM = 0, m_sinceRebuild = 0;
    std::int64_t m_lastUnsound = -1;  // the last bar with unsound prices
    CompensatedSum m_seed;  // the true ranges of the window's bars 1 to period - 1
    double m_seedWeight = 1, m_tail = 0, m_peak = 0;
    bool m_tailValid = false, m_seedValid = false;
};

// The Wilder ATR of the window and the median of its newest values. The ATR starts afresh at the window's first
// bar (whose true range is its high-low), so when the window slides every value of the run moves: by the change
// of its seed, shrunk by (period - 1) / period for each bar after it. So the newest values are kept and moved so
// on each slide, a new one taken from the last as the run takes it; the seed is the mean of the first period
// true ranges. A value that is no number sends it back to the evaluator's pass over the window.
class AtrMedianStepper final : public BlueprintIndicatorStepper
{
public:
    AtrMedianStepper(std::size_t window, std::size_t period, std::size_t medianPeriod)
        : BlueprintIndicatorStepper(window, {"atr", "median"}), m_p(period), m_k(medianPeriod), m_hl(window),
          m_tr(window), m_close(window, 1)
    {
        const double c = double(period - 1) / double(period);
        m_pow.assign(window + 1, 1.0);
        for (std::size_t k = 1; k < m_pow.size(); ++k)
            m_pow[k] = m_pow[k - 1] * c;
    }
    void step(const IndicatorBar& bar) override
    {
        const double hl = std::abs(bar.high - bar.low);
        double tr = hl;
        if (m_close.stored())
            tr = qix::series::trueRangeOf(hl, bar.high, bar.low, m_close.back());
        m_close.push(bar.close);
        m_hl.push(hl);
        const bool slid = m_tr.push(tr);
        ++m_bars;
        const std::size_t m = m_tr.count();
        double* o = out();
        if (m < m_p) {
            double sum = 0;
            for (std::size_t i = 0; i < m; ++i)
                sum += i == 0 ? m_hl.data()[0] : m_tr.data()[i];
            o[0] = o[1] = sum / double(m);
            m_valid = false;
            return;
        }
        if (m_valid) {
            const double last = m_kept.back();
            m_kept.push_back(qix::series::wilderStep(last, tr, double(m_p - 1), double(m_p)));
            trim(m - m_p + 1);  // the old seed leaves the run
            if (slid) {
                // The run from the old first bar at the new seed's bar, against the new seed.
                const double old = qix::series::wilderStep(m_seed, m_tr.data()[m_p - 1], double(m_p - 1), double(m_p));
                const double seed = seedOf();
                const double d = seed - old;
                // The newest value sits m - p bars after the new seed.
                const std::size_t n = m_kept.size();
                for (std::size_t i = 0; i < n; ++i)
                    m_kept[i] += m_pow[m - m_p - (n - 1 - i)] * d;
                m_seed = seed;
            }
            if (!std::isfinite(m_kept.back()) || !std::isfinite(m_seed))
                m_valid = false;
        }
        if (!m_valid)
            rebuild(m);
        o[0] = m_kept.back();
        o[1] = median();
    }

private:
    double seedOf() const
    {
        double a = 0;
        for (std::size_t i = 0; i < m_p; ++i)
            a += i == 0 ? m_hl.data()[0] : m_tr.data()[i];
        return a / double(m_p);
    }
    // The run over the window as the evaluator works it out, its newest values kept.
    void rebuild(std::size_t m)
    {
        m_kept.clear();
        m_sortedNewest = -1;
        double a = seedOf();
        m_seed = a;
        m_kept.push_back(a);
        for (std::size_t j = m_p; j < m; ++j)
            m_kept.push_back(a = qix::series::wilderStep(a, m_tr.data()[j], double(m_p - 1), double(m_p)));
        trim(m - m_p + 1);
        m_valid = std::isfinite(a) && std::isfinite(m_seed);
    }
    void trim(std::size_t runLength)
    {
        const std::size_t keep = std::min(m_k, runLength);
        if (m_kept.size() > keep)
            m_kept.erase(m_kept.begin(), m_kept.end() - std::ptrdiff_t(keep));
    }
    // The kept values' bars in the order of their values, which a slide hardly changes: the bars that left taken
    // out, the new ones put at the end, and an insertion sort.
    double median()
    {
        const std::int64_t newest = m_bars - 1;
        const std::int64_t first = newest - std::int64_t(m_kept.size()) + 1;
        if (m_sortedNewest < first - 1) {
            m_sorted.clear();
            m_sortedNewest = first - 1;
        }
        std::erase_if(m_sorted, [&](std::int64_t b) { return b < first; });
        for (std::int64_t b = m_sortedNewest + 1; b <= newest; ++b)
            m_sorted.push_back(b);
        m_sortedNewest = newest;
        const auto v = [&](std::int64_t b) { return m_kept[std::size_t(b - first)]; };
        for (std::size_t i = 1; i < m_sorted.size(); ++i) {
            const std::int64_t b = m_sorted[i];
            const double x = v(b);
            std::size_t j = i;
            for (; j > 0 && v(m_sorted[j - 1]) > x; --j)
                m_sorted[j] = m_sorted[j - 1];
            m_sorted[j] = b;
        }
        const std::size_t m = m_sorted.size();
        if (m % 2)
            return v(m_sorted[m / 2]);
        return (v(m_sorted[m / 2 - 1]) + v(m_sorted[m / 2])) / 2;
    }

    std::size_t m_p, m_k;
    Window m_hl, m_tr, m_close;
    std::vector<double> m_pow, m_kept;
    std::vector<std::int64_t> m_sorted;
    std::int64_t m_bars = 0, m_sortedNewest = -1;
    double m_seed = 0;
    bool m_valid = false;
};

// Market structure over the window. The evaluator replays it from the window's first bar, so each start gives its
// own run; two runs past their first 2 * swingLength bars (before which none sees a swing) that agree in their
// swings, breaks, trend and flags at a bar go on the same from there. So a run starts at every bar and is dropped
// when it agrees with the one started before it: the run of a start is the newest kept that started no later.
// The swings confirmed at a bar are the same for every run that sees them, so they are found once per step.
class PriceActionStructureStepper final : public BlueprintIndicatorStepper
{
public:
    PriceActionStructureStepper(std::size_t window, std::size_t swingLength, bool confirmByClose)
        : BlueprintIndicatorStepper(window, {"trend", "swingHigh", "swingLow", "higherHigh", "higherLow", "lowerHigh",
                                             "lowerLow", "bullishBos", "bearishBos", "bullishChoch", "bearishChoch"}),
          m_l(swingLength), m_byClose(confirmByClose), m_high(0, 2 * swingLength + 1), m_low(0, 2 * swingLength + 1)
    {
    }
    void step(const IndicatorBar& bar) override
    {
        const std::int64_t now = m_bars++;
        m_high.push(bar.high);
        m_low.push(bar.low);
        if (now == 0 || window())
            m_runs.push_back(Run{now});
        // The swing `length` bars back, confirmed by the bars on both of its sides.
        const std::size_t L = m_l;
        bool swingHigh = false, swingLow = false;
        double pHigh = 0, pLow = 0;
        if (now >= std::int64_t(2 * L)) {
            const double* h = m_high.data() + m_high.stored() - (2 * L + 1);
            const double* l = m_low.data() + m_low.stored() - (2 * L + 1);
            swingHigh = swingLow = true;
            for (std::size_t j = 1; j <= L; ++j) {
                if (!(h[L] > h[L - j]) || !(h[L] >= h[L + j]))
                    swingHigh = false;
                if (!(l[L] < l[L - j]) || !(l[L] <= l[L + j]))
                    swingLow = false;
            }
            pHigh = h[L], pLow = l[L];
        }
        const std::int64_t p = now - std::int64_t(L);
        for (Run& r : m_runs) {
            r.higherHigh = r.lowerHigh = r.higherLow = r.lowerLow = false;
            if (now - r.start >= std::int64_t(2 * L)) {
                if (swingHigh) {
                    r.higherHigh = r.highIndex < 0 || pHigh > r.swingHigh;
                    r.lowerHigh = !r.higherHigh;
                    r.swingHigh = pHigh;
                    r.highIndex = p;
                }
                if (swingLow) {
                    r.higherLow = r.lowIndex < 0 || pLow > r.swingLow;
                    r.lowerLow = !r.higherLow;
                    r.swingLow = pLow;
                    r.lowIndex = p;
                }
            }
            bool bull = r.highIndex >= 0 && r.highIndex != r.brokenHigh && (m_byClose ? bar.close : bar.high) > r.swingHigh;
            bool bear = r.lowIndex >= 0 && r.lowIndex != r.brokenLow && (m_byClose ? bar.close : bar.low) < r.swingLow;
            if (bull && bear) {
                if (bar.close >= bar.open)
                    bear = false;
                else
                    bull = false;
            }
            r.bullishBos = r.bearishBos = r.bullishChoch = r.bearishChoch = false;
            if (bull) {
                r.bullishChoch = r.trend == -1;
                r.bullishBos = !r.bullishChoch;
                r.brokenHigh = r.highIndex;
                r.trend = 1;
            } else if (bear) {
                r.bearishChoch = r.trend == 1;
                r.bearishBos = !r.bearishChoch;
                r.brokenLow = r.lowIndex;
                r.trend = -1;
            }
        }
        // Drop each run that agrees with the one kept before it, once it sees the swings too.
        std::size_t kept = 1;
        for (std::size_t i = 1; i < m_runs.size(); ++i)
            if (!(now - m_runs[i].start >= std::int64_t(2 * L) && m_runs[i].same(m_runs[kept - 1])))
                m_runs[kept++] = m_runs[i];
        m_runs.resize(kept);
        // The window's run; those before it are left.
        const std::int64_t first = window() && m_bars > std::int64_t(window()) ? m_bars - std::int64_t(window()) : 0;
        std::size_t head = 0;
        while (head + 1 < m_runs.size() && m_runs[head + 1].start <= first)
            ++head;
        if (head)
            m_runs.erase(m_runs.begin(), m_runs.begin() + std::ptrdiff_t(head));
        const Run& r = m_runs.front();
        double* o = out();
        o[0] = r.trend, o[1] = r.swingHigh, o[2] = r.swingLow;
        o[3] = r.higherHigh, o[4] = r.higherLow, o[5] = r.lowerHigh, o[6] = r.lowerLow;
        o[7] = r.bullishBos, o[8] = r.bearishBos, o[9] = r.bullishChoch, o[10] = r.bearishChoch;
    }

private:
    struct Run
    {
        std::int64_t start = 0;
        std::int64_t highIndex = -1, lowIndex = -1, brokenHigh = -1, brokenLow = -1;  // -1: none
        double swingHigh = 0, swingLow = 0;
        int trend = 0;
        bool higherHigh = false, lowerHigh = false, higherLow = false, lowerLow = false;
        bool bullishBos = false, bearishBos = false, bullishChoch = false, bearishChoch = false;
        bool same(const Run& o) const
        {
            return highIndex == o.highIndex && lowIndex == o.lowIndex && brokenHigh == o.brokenHigh
                   && brokenLow == o.brokenLow && std::bit_cast<std::uint64_t>(swingHigh) == std::bit_cast<std::uint64_t>(o.swingHigh)
                   && std::bit_cast<std::uint64_t>(swingLow) == std::bit_cast<std::uint64_t>(o.swingLow) && trend == o.trend
                   && higherHigh == o.higherHigh && lowerHigh == o.lowerHigh && higherLow == o.higherLow
                   && lowerLow == o.lowerLow && bullishBos == o.bullishBos && bearishBos == o.bearishBos
                   && bullishChoch == o.bullishChoch && bearishChoch == o.bearishChoch;
        }
    };
    std::size_t m_l;
    bool m_byClose;
    Window m_high, m_low;
    std::vector<Run> m_runs;
    std::int64_t m_bars = 0;
};

} // namespace

BlueprintIndicatorStepper::BlueprintIndicatorStepper(std::size_t window, std::vector<std::string> names)
    : m_window(window)
{
    setNames(std::move(names));
}

void BlueprintIndicatorStepper::setNames(std::vector<std::string> names)
{
    m_names = std::move(names);
    m_values.resize(m_names.size(), 0);
}

int BlueprintIndicatorStepper::indexOf(std::string_view name) const
{
    for (std::size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == name)
            return int(i);
    return -1;
}

double BlueprintIndicatorStepper::value(std::string_view name) const
{
    const int i = indexOf(name);
    return i < 0 ? kNaN : m_values[std::size_t(i)];
}

std::unique_ptr<BlueprintIndicatorStepper> BlueprintIndicatorStepper::create(const QString& schemaId,
                                                                             const JsonObject& params,
                                                                             std::size_t window)
{
    const BlueprintIndicatorRegistry::Evaluator evaluator = BlueprintIndicatorRegistry::find(schemaId);
    if (!evaluator)
        return nullptr;
    const Params p(params);
    const BlueprintIndicatorContext& c = p.c;
    const std::string id = schemaId.mid(int(std::strlen("indicator."))).toStdString();
    const std::size_t W = window;
    auto keep = [&](std::int64_t lookback) { return std::size_t(std::max<std::int64_t>(lookback, 1)); };

    if (id == "sma") {
        const int period = c.intParam("period", 20, 2, 500);
        return tail(W, keep(period), {"value"}, [period](const Window& w, double* o) {
            o[0] = smaOf(w.data(), w.stored(), period);
        });
    }
    if (id == "ema")
        return std::make_unique<EmaStepper>(W, c.intParam("period", 21, 2, 500));
    if (id == "vwap") {
        const int period = c.intParam("period", 20, 2, 500);
        return tail(W, keep(period), {"value"}, [period](const Window& w, double* o) {
            o[0] = vwapApproxOf(w.data(), w.stored(), period);
        });
    }
    if (id == "rsi") {
        const int period = c.intParam("period", 14, 2, 300);
        return tail(W, keep(period + 1), {"value"}, [period](const Window& w, double* o) {
            o[0] = rsiOf(w.data(), w.stored(), period);
        });
    }
    if (id == "kama")
        return std::make_unique<KamaStepper>(W, c.intParam("erPeriod", 10, 2, 200), c.intParam("fastPeriod", 2, 1, 50),
                                             c.intParam("slowPeriod", 30, 2, 300), c.intParam("slopeLookback", 5, 1, 50));
    if (id == "macd")
        return std::make_unique<MacdStepper>(W, c.intParam("fastPeriod", 12, 2, 300), c.intParam("slowPeriod", 26, 2, 300),
                                             c.intParam("signalPeriod", 9, 2, 200));
    if (id == "cci") {
        const int period = c.intParam("period", 20, 2, 300);
        return tail(W, keep(period), {"value"}, [period](const Window& w, double* o) {
            const View x(w);
            const std::size_t k = x.tailLength(period);
            const double* t = x.p + x.n - k;
            const double m = smaOf(t, k, std::int64_t(k));
            double sum = 0;
            for (std::size_t i = 0; i < k; ++i)
                sum += std::abs(t[i] - m);
            const double d = 0.015 * (sum / double(k));
            o[0] = d > kEpsilon ? (x.last() - m) / d : 0.0;
        });
    }
    if (id == "williams_r") {
        const int period = c.intParam("period", 14, 2, 300);
        return channel(W, std::size_t(period), {"value"}, [](const Channel& c, double* o) {
            const double hi = c.high(), lo = c.low();
            o[0] = std::clamp(-100 * safeDivide(hi - c.values().back(), hi - lo), -100.0, 0.0);
        });
    }
    if (id == "momentum" || id == "roc") {
        const bool roc = id == "roc";
        const std::size_t period = std::size_t(c.intParam("period", roc ? 12 : 10, 1, 500));
        return tail(W, period + 1, {"value"}, [period, roc](const Window& w, double* o) {
            if (w.count() <= period) {
                o[0] = 0;
                return;
            }
            const double base = w.at(period);
            o[0] = roc ? 100 * safeDivide(w.back() - base, base) : w.back() - base;
        });
    }
    if (id == "smoothed_momentum")
        return std::make_unique<SmoothedMomentumStepper>(W, std::size_t(c.intParam("period", 10, 1, 500)),
                                                         c.intParam("smooth", 3, 1, 200));
    if (id == "aroon")
        return std::make_unique<AroonStepper>(W, std::size_t(c.intParam("period", 25, 2, 500)));
    if (id == "wavetrend")
        return std::make_unique<WaveTrendStepper>(W, c.intParam("channelLength", 9, 1, 300),
                                                  c.intParam("averageLength", 12, 1, 300),
                                                  std::size_t(c.intParam("maLength", 3, 1, 100)));
    if (id == "stoch" || id == "stoch_rsi")
        return std::make_unique<StochStepper>(W, c.intParam("period", 14, 2, 300), c.intParam("smoothK", 3, 1, 100),
                                              c.intParam("smoothD", 3, 1, 100), id == "stoch_rsi");
    if (id == "parabolic_sar")
        return std::make_unique<ParabolicSarStepper>(W, c.doubleParam("afStart", 0.02, 0.001, 1),
                                                     c.doubleParam("afStep", 0.02, 0.001, 1),
                                                     c.doubleParam("afMax", 0.2, 0.01, 2));
    if (id == "supertrend")
        return std::make_unique<SupertrendStepper>(W, c.intParam("period", 10, 2, 300),
                                                   c.doubleParam("multiplier", 3.0, 0.1, 20));
    if (id == "obv")
        return std::make_unique<ObvStepper>(W);
    if (id == "bb") {
        const int period = c.intParam("period", 20, 2, 300);
        return tail(W, keep(period), {"upper", "middle", "lower"}, [period](const Window& w, double* o) {
            double mean = 0;
            const double sd = stddevOf(w.data(), w.stored(), period, &mean);
            o[0] = mean + 2 * sd, o[1] = mean, o[2] = mean - 2 * sd;
        });
    }
    if (id == "donchian") {
        const int period = c.intParam("period", 20, 2, 500);
        return channel(W, std::size_t(period), {"upper", "middle", "lower"}, [](const Channel& c, double* o) {
            const double u = c.high(), l = c.low();
            o[0] = u, o[1] = (u + l) / 2, o[2] = l;
        });
    }
    if (id == "keltner")
        return std::make_unique<KeltnerStepper>(W, c.intParam("emaPeriod", 20, 2, 300), c.intParam("atrPeriod", 10, 2, 300),
                                                c.doubleParam("multiplier", 2.0, 0.1, 20));
    if (id == "highest" || id == "lowest") {
        const int period = c.intParam("period", 20, 1, 500);
        const bool high = id == "highest";
        return channel(W, std::size_t(period), {"value"}, [high](const Channel& c, double* o) {
            o[0] = high ? c.high() : c.low();
        });
    }
    if (id == "fibonacci") {
        const int period = c.intParam("period", 100, 5, 1000);
        return channel(W, std::size_t(period),
                       {"level0", "level236", "level382", "level500", "level618", "level786", "level100"},
                       [](const Channel& c, double* o) {
                        const double lo = c.low(), hi = c.high();
                        const double r = hi - lo;
                        o[0] = lo, o[1] = lo + 0.236 * r, o[2] = lo + 0.382 * r, o[3] = lo + 0.5 * r;
                        o[4] = lo + 0.618 * r, o[5] = lo + 0.786 * r, o[6] = hi;
                    });
    }
    if (id == "pivot_points") {
        const int period = c.intParam("period", 20, 2, 500);
        return channel(W, std::size_t(period), {"pp", "r1", "r2", "r3", "s1", "s2", "s3"}, [](const Channel& c, double* o) {
            const double h = c.high(), l = c.low();
            const double pp = (h + l + c.values().back()) / 3;
            o[0] = pp, o[1] = 2 * pp - l, o[2] = pp + (h - l), o[3] = 2 * (pp - l) + h;
            o[4] = 2 * pp - h, o[5] = pp - (h - l), o[6] = l - 2 * (h - pp);
        });
    }
    if (id == "ichimoku") {
        const int conversion = c.intParam("conversionPeriod", 9, 2, 300), base = c.intParam("basePeriod", 26, 2, 500),
                  spanB = c.intParam("spanBPeriod", 52, 2, 500);
        const std::size_t displacement = std::size_t(c.intParam("displacement", 26, 1, 200));
        const std::size_t k = std::size_t(std::max({conversion, base, spanB})) + displacement + 1;
        return std::make_unique<IchimokuStepper>(W, conversion, base, spanB, displacement, k);
    }
    if (id == "atr") {
        const int period = c.intParam("period", 14, 2, 300);
        return tail(W, keep(period + 1), {"value"}, [period](const Window& w, double* o) {
            o[0] = atrOf(w.data(), w.stored(), period);
        });
    }
    if (id == "mfi") {
        const std::size_t P = std::size_t(c.intParam("period", 14, 2, 300));
        return tail(W, P + 1, {"value"}, [P](const Window& w, double* o) {
            o[0] = mfiOf(w.data(), w.stored(), P);
        });
    }
    if (id == "cmf")
        return std::make_unique<CmfStepper>(W, std::size_t(c.intParam("period", 20, 2, 300)) + 1);
    if (id == "volume")
        return std::make_unique<VolumeStepper>(W, std::size_t(c.intParam("period", 20, 2, 300)),
                                               c.doubleParam("spikeMultiplier", 2.0, 1, 20),
                                               std::size_t(c.intParam("compressionPeriod", 3, 1, 50)),
                                               c.doubleParam("compressionThreshold", 0.6, 0.05, 1));
    if (id == "candle_streak")
        return std::make_unique<CandleStreakStepper>(W, std::size_t(c.intParam("atrPeriod", 14, 2, 300)),
                                                     c.doubleParam("minBodyPct", 0.00005, 0, 0.05));
    if (id == "chop") {
        const int period = c.intParam("period", 14, 2, 300);
        return candles(W, keep(period + 1), [period](const Series& close, const Series& high, const Series& low) {
            return chop(close, high, low, period);
        });
    }
    if (id == "adx")
        return std::make_unique<AdxStepper>(W, std::size_t(c.intParam("period", 14, 2, 300)));
    if (id == "bar_quality")
        return std::make_unique<BarQualityStepper>(W, BarQualityParams::of(c));
    if (id == "atr_median")
        return std::make_unique<AtrMedianStepper>(W, std::size_t(c.intParam("atrPeriod", 14, 2, 300)),
                                                  std::size_t(c.intParam("medianPeriod", 50, 5, 500)));
    if (id == "price_action_structure")
        return std::make_unique<PriceActionStructureStepper>(W, std::size_t(c.intParam("swingLength", 3, 1, 50)),
                                                             c.boolParam("confirmByClose"));
    return std::make_unique<EvaluatorStepper>(W, evaluator, params);
}

} // namespace morvi
