/*
 * Supplies the number, axis and line work behind chart painting: choosing decimal counts, spacing
 * axis labels and grid lines, formatting volumes and countdowns, and cutting lines into dashes.
 * Two caches in the unnamed namespace outlive a single painter: one remembers the decimal count
 * per controller, the other keeps dash paths keyed by rounded lengths. Axis layout picks a step
 * first, derives decimals from it, passes them through the controller cache, and measures texts
 * after that. Dashed lines are trimmed to a window near the origin, then go to the pen's own
 * dashing or to a cached path. Countdown text depends on an interval taken from candle spacing,
 * with the interval label as fallback.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include <QHash>
#include <QRegularExpression>
#include <QVarLengthArray>

#include "core/chart_clock.h"
#include "core/qix_chart_controller.h"
#include "renderer/chart_text.h"
#include "renderer/painter.h"
#include "utils/math_utils.h"

namespace qix {

namespace {

struct DecimalsEntry
{
    // Turns null when the controller is destroyed, so a later controller allocated at the same
    // address does not inherit the old count.
    QPointer<QixChartController> owner;
    int decimals = 0;
    // Value of g_decimalsClock at the last lookup; the smallest one marks the entry to evict.
    quint64 touched = 0;
};

// The map is built on first use and shared by the painters in the process, so a count survives the
// painter that stored it.
std::unordered_map<const QixChartController*, DecimalsEntry>& decimalsCache()
{
    static std::unordered_map<const QixChartController*, DecimalsEntry> cache;
    return cache;
}

// A counter of lookups, not a time: it goes up by one per successful cache access, which gives
// entries a strict order of use.
quint64 g_decimalsClock = 0;

// Lengths in tenths of a unit. Integers make equality exact, which raw doubles from layout
// arithmetic would not.
struct DashKey
{
    qint64 length;
    qint64 dash;
    qint64 gap;
    bool operator==(const DashKey&) const = default;
};

// Must cover the same fields as operator==, since equal keys have to hash alike. QHash finds it by
// argument-dependent lookup.
size_t qHash(const DashKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.length, k.dash, k.gap);
}

QHash<DashKey, QPainterPath>& dashCache()
{
    static QHash<DashKey, QPainterPath> cache;
    return cache;
}

} // namespace

// The clip stays set on the canvas after the call, so later drawing is confined to the region
// until the caller changes or restores it.
void Painter::clipAndFill(QPainter& canvas, const QRegion& region, const QColor& color)
{
    canvas.setClipRegion(region);
    // Source mode overwrites the pixels, alpha included, so a translucent colour replaces what was
    // there instead of blending with it.
    canvas.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : region)
        canvas.fillRect(r, color);
    // Goes back to SourceOver whatever mode was set before the call.
    canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Forgetting the entry is how a controller's count can shrink again: the next lookup starts from
// the count requested then.
void Painter::clearAxisDecimalsCache(const QixChartController* controller)
{
    decimalsCache().erase(controller);
}

int Painter::axisDecimalsCacheSize()
{
    return int(decimalsCache().size());
}

int Painter::dashPathCacheSize()
{
    return int(dashCache().size());
}

// Counts the characters after the point in the shortest text of the price: 1234.5 gives 1,
// 0.00012345 gives 8, and a whole number such as 100 gives 1. Zero, NaN and infinity give 0.
int Painter::getPriceDecimals(double price)
{
    if (price == 0 || !std::isfinite(price))
        return 0;
    // The shortest text that reads back as the same double, with exponent form outside [1e-6, 1e21).
    const double mag = std::fabs(price);
    // Fixed form has at most 21 integer digits, or about 17 significant digits behind a few zeros
    // near 1e-6, so 64 characters leave room to spare.
    char buf[64];
    std::to_chars_result r;
    if (mag < 1e-6 || mag >= 1e21)
        r = std::to_chars(buf, buf + sizeof buf, price, std::chars_format::scientific);
    else
        r = std::to_chars(buf, buf + sizeof buf, price, std::chars_format::fixed);
    std::string text(buf, r.ptr);
    const auto e = text.find('e');
    if (e != std::string::npos) {
        // Exponent written without leading zeros ("1.5e-7", "1e+21").
        size_t digits = e + 2;
        // Stops while one exponent digit is left, so the exponent cannot become empty.
        while (digits + 1 < text.size() && text[digits] == '0')
            text.erase(digits, 1);
    }
    if (mag >= 1e-6 && mag < 1e21 && text.find('.') == std::string::npos)
        return 1; // integral doubles are written with ".0"
    const auto dot = text.find('.');
    if (dot == std::string::npos) {
        // exponent form without fraction, e.g. "1e-07"
        return 0;
    }
    return int(text.size() - dot - 1);
}

int Painter::resolvePriceDecimals(int minimum, double price, int maxDecimals)
{
    const int d = std::max(getPriceDecimals(price), minimum);
    return std::clamp(d, minimum, std::max(minimum, maxDecimals));
}

// Returns the largest count requested so far for this controller, so labels do not change width
// back and forth as prices move. Requests of 2, 5 and 3 return 2, 5 and 5. Without a controller
// the clamped request is returned and nothing is remembered.
int Painter::getStableAxisDecimals(int d) const
{
    d = std::clamp(d, 2, 12);
    const QixChartController* c = m_in.controller;
    if (!c)
        return d;
    auto& cache = decimalsCache();
    auto it = cache.find(c);
    // A null owner means the key is a stale address; the entry is dropped so that the new
    // controller starts afresh.
    if (it != cache.end() && !it->second.owner) {
        cache.erase(it);
        it = cache.end();
    }
    if (it == cache.end()) {
        if (int(cache.size()) >= kMaxAxisDecimalsEntries) {
            // Entries of destroyed controllers go first, since removing them costs no live chart
            // its count.
            for (auto i = cache.begin(); i != cache.end();) {
                if (!i->second.owner)
                    i = cache.erase(i);
                else
                    ++i;
            }
            while (int(cache.size()) >= kMaxAxisDecimalsEntries) {
                // If live entries still fill the map, the least recently used goes. That
                // controller starts again from its next request.
                auto oldest = std::min_element(cache.begin(), cache.end(),
                    [](const auto& a, const auto& b) { return a.second.touched < b.second.touched; });
                cache.erase(oldest);
            }
        }
        // The const_cast is there because QPointer holds a non-const pointer; the controller is
        // not modified through it.
        it = cache.emplace(c, DecimalsEntry{const_cast<QixChartController*>(c), d, 0}).first;
    }
    it->second.decimals = std::max(it->second.decimals, d);
    it->second.touched = ++g_decimalsClock;
    return it->second.decimals;
}

// Picks enough decimals to tell quarter-span steps apart. A span of 0.02 has a quarter of 0.005,
// -log10 of that is about 2.3, and rounding up gives 3. A zero, negative or non-finite span falls
// back to the style's precision, at least 2.
int Painter::resolveMainAxisDecimals(const QixBounds& bounds) const
{
    const int base = std::max(m_in.style->pricePrecision, 2);
    const double span = bounds.max - bounds.min;
    int candidate = base;
    if (std::isfinite(span) && span > 0) {
        const double quarter = span / 4;
        const double d = std::clamp(std::ceil(-std::log10(quarter)), 0.0, 12.0);
        candidate = std::max(int(d), base);
    }
    return getStableAxisDecimals(candidate);
}

// Negative volumes miss the suffix thresholds and come out as plain rounded integers; 1234567
// becomes 1.23M and NaN or infinity becomes 0.
QString Painter::formatVolume(double v)
{
    if (!std::isfinite(v))
        return QStringLiteral("0");
    if (v >= 1e9)
        return QString::number(v / 1e9, 'f', 2) + 'B';
    if (v >= 1e6)
        return QString::number(v / 1e6, 'f', 2) + 'M';
    if (v >= 1e3)
        return QString::number(v / 1e3, 'f', 2) + 'K';
    if (v == 0)
        return QStringLiteral("0");
    return QString::number(v, 'f', 0);
}

QString Painter::formatAxisPrice(int decimals, double price)
{
    // A price that would round to zero is set to exactly zero, so a small negative does not carry
    // its sign into the text. With 2 decimals the limit is 0.005, so -0.004 is passed on as 0.
    if (std::fabs(price) < 0.5 * std::pow(10.0, -decimals))
        price = 0;
    return MathUtils::groupedDecimal(decimals, price);
}

// Rounds down to 1, 2, 2.5 or 5 times a power of ten: 30 splits into 3 times 10 and gives 25.
// Rounding down yields at least as many ticks as were asked for. Unusable input gives 1, so
// callers can divide by the result.
double Painter::niceStepFloor(double raw)
{
    if (!(raw > 0) || !std::isfinite(raw))
        return 1;
    const double e = std::floor(std::log10(raw));
    const double p = std::pow(10.0, e);
    const double c = raw / p;
    double m;
    // The cases below 1 and from 10 up catch rounding in log10 and pow, which can put the quotient
    // just outside the expected range.
    if (c < 1)
        m = 0.5;
    else if (c < 2)
        m = 1;
    else if (c < 2.5)
        m = 2;
    else if (c < 5)
        m = 2.5;
    else if (c < 10)
        m = 5;
    else
        m = 10;
    // If rounding leaves the product just above raw, a halved multiplier keeps the result from
    // exceeding it.
    return raw < m * p ? m / 2 * p : m * p;
}

// Counts the tenfold scalings that bring the step up to 1: 0.05 becomes 0.5, then 5, so the result
// is 2. Steps of 1 or more give 0.
int Painter::decimalsForStep(double step)
{
    if (step == 0 || !std::isfinite(step))
        return 0;
    double s = std::fabs(step);
    int n = 0;
    // The tolerance stops a product that lands a hair under 1 from costing an extra digit; the cap
    // of 12 matches the upper limit in getStableAxisDecimals.
    while (s < 1 - 1e-12 && n < 12) {
        s *= 10;
        ++n;
    }
    return n;
}

// Lays dashes along the x axis from 0, as one moveTo and lineTo pair per dash, which
// drawDashedLine relies on when it reads elements two at a time. Length 23 with dash 6 and gap 4
// gives 0-6, 10-16 and a shortened 20-23.
QPainterPath Painter::buildDashPath(double length, double dash, double gap)
{
    QPainterPath path;
    if (!(length > 0) || !std::isfinite(length) || !(dash > 0))
        return path;
    // A negative gap counts as zero, so the advance is at least one dash and the loop moves
    // forward.
    const double advance = dash + std::max(gap, 0.0);
    for (double s = 0; s < length; s += advance) {
        const double d = std::min(dash, length - s);
        path.moveTo(s, 0);
        path.lineTo(s + d, 0);
    }
    return path;
}

QPainterPath Painter::dashPathFor(double length, double dash, double gap)
{
    if (!(length > 0) || !std::isfinite(length))
        return {};
    // Lengths that round to the same tenth share a path: 100.04 and 99.96 both become 1000, and
    // whichever was asked for first supplies the geometry.
    const DashKey key{qint64(std::llround(length * 10)), qint64(std::llround(dash * 10)), qint64(std::llround(gap * 10))};
    auto& cache = dashCache();
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    // The whole cache is emptied at the limit, which needs no usage tracking. Paths returned
    // earlier stay valid because they were returned by value.
    if (cache.size() >= kMaxDashPaths)
        cache.clear();
    QPainterPath path = buildDashPath(length, dash, gap);
    cache.insert(key, path);
    return path;
}

// Returns without drawing for a zero or non-finite length or a non-positive dash. The canvas state
// is saved after the checks and restored on both drawing paths.
void Painter::drawDashedLine(QPainter& canvas, QPointF from, QPointF to, QPen pen, double dashLength, double gapLength)
{
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    double length = std::hypot(dx, dy);
    if (!(length > 0) || !std::isfinite(length) || !(dashLength > 0))
        return;
    // Only the part inside the device is dashed; the pattern keeps its phase from `from`.
    double startOffset = 0;
    if (canvas.device()) {
        const double reach = 2.0 * (canvas.device()->width() + canvas.device()->height()) + 10;
        const double fromDist = std::hypot(from.x(), from.y());
        // Lines near the device keep their full length. For an 800 by 600 device reach is 2810, so
        // a line from x = -5000 to 5000 at y = 100 is trimmed to the part from -2810 to 2810.
        if (length > reach || fromDist > reach) {
            const double period = dashLength + gapLength;
            const double ux = dx / length;
            const double uy = dy / length;
            // Project the origin onto the line and keep a window of `reach` around it.
            const double t0 = -(from.x() * ux + from.y() * uy);
            const double lo = std::max(0.0, t0 - reach);
            const double hi = std::min(length, t0 + reach);
            // The line's extent does not meet the window at all.
            if (hi <= lo)
                return;
            // Rounding down to a whole period makes the trimmed line begin at the start of a dash,
            // as the full pattern would there. The dashes therefore do not shift with the trim.
            startOffset = std::floor(lo / period) * period;
            from = QPointF(from.x() + ux * startOffset, from.y() + uy * startOffset);
            length = hi - startOffset;
        }
    }
    canvas.save();
    canvas.setBrush(Qt::NoBrush);
    if (pen.widthF() <= 1 && !canvas.testRenderHint(QPainter::Antialiasing) && gapLength > 0) {
        // Without antialiasing a pen up to 1 px wide covers one pixel row: the rasteriser dashes it in one pass,
        // with the same pattern and phase as the dash path.
        pen.setWidth(0);
        // Qt measures dash patterns in pen widths. A zero-width pen counts as one pixel, so the
        // lengths apply unscaled; a 0.8 pen would shrink them.
        pen.setDashPattern({dashLength, gapLength});
        pen.setDashOffset(0);
        canvas.setPen(pen);
        // length may have been trimmed by now, so the direction is worked out from dx and dy,
        // which still describe the full line.
        canvas.drawLine(QLineF(from, QPointF(from.x() + dx / std::hypot(dx, dy) * length, from.y() + dy / std::hypot(dx, dy) * length)));
        canvas.restore();
        return;
    }
    canvas.setPen(pen);
    if (dx == 0 || dy == 0) {
        // Axis-aligned lines (grid, trade lines, price line, crosshair) are drawn as one batch of segments.
        const QPainterPath path = dashPathFor(length, dashLength, gapLength);
        const double sx = dx == 0 ? 0 : (dx > 0 ? 1 : -1);
        const double sy = dy == 0 ? 0 : (dy > 0 ? 1 : -1);
        QVarLengthArray<QLineF, 512> lines;
        // Two elements make one dash. Their x values are distances along the line, and sx and sy
        // turn them into offsets, negative for lines running left or up.
        for (int i = 0; i + 1 < path.elementCount(); i += 2) {
            const double a = path.elementAt(i).x;
            const double b = path.elementAt(i + 1).x;
            lines.append(QLineF(from.x() + sx * a, from.y() + sy * a, from.x() + sx * b, from.y() + sy * b));
        }
        canvas.drawLines(lines.constData(), int(lines.size()));
    } else {
        // Translating before rotating makes `from` the pivot, so the path's x axis falls along the
        // line.
        canvas.translate(from);
        canvas.rotate(std::atan2(dy, dx) * 180.0 / M_PI);
        canvas.drawPath(dashPathFor(length, dashLength, gapLength));
    }
    canvas.restore();
}

// While a line is dragged it yields two states: the original, faded to 0.22, and then a copy at
// the preview price, which is therefore painted later. Dragging counts as active when index,
// preview price and origin are set together.
QList<TradeLinePaintState> Painter::activeTradeLines() const
{
    QList<TradeLinePaintState> out;
    const bool dragging =
        m_in.draggingTradeLineIndex && m_in.draggingTradeLinePreviewPrice && m_in.draggingTradeLineOrigin;
    for (int i = 0; i < m_in.tradeLines.size(); ++i) {
        const QixTradeLine& line = m_in.tradeLines[i];
        if (dragging && *m_in.draggingTradeLineIndex == i) {
            out.push_back({*m_in.draggingTradeLineOrigin, 0.22, true, false});
            out.push_back({line.copyWith(*m_in.draggingTradeLinePreviewPrice), 1.0, false, true});
        } else {
            out.push_back({line, 1.0, false, false});
        }
    }
    // Filtering comes last so that it covers the drag origin and preview too.
    out.removeIf([](const TradeLinePaintState& s) { return !s.line.visible || !std::isfinite(s.line.price); });
    return out;
}

// Returns dash and gap lengths. Styles other than dotted share the 6 and 4 pattern; drawTradeLines
// handles solid lines before asking.
std::pair<double, double> Painter::tradeLineDashPattern(QixTradeLineStrokeStyle style)
{
    return style == QixTradeLineStrokeStyle::dotted ? std::pair{1.4, 4.0} : std::pair{6.0, 4.0};
}

// Scales the colour's own alpha: 200 with factor 0.22 gives 44. fromRgba is needed because the
// plain QColor constructor ignores the alpha in a QRgb.
QColor Painter::applyOpacity(QRgb color, double factor)
{
    QColor c = QColor::fromRgba(color);
    // std::clamp would pass NaN through to lround, whose result is then unspecified.
    if (std::isnan(factor))
        return c;
    c.setAlpha(std::clamp(int(std::lround(c.alpha() * std::clamp(factor, 0.0, 1.0))), 0, 255));
    return c;
}

std::optional<qint64> Painter::intervalUnitToMilliseconds(qint64 count, const QString& unit, bool unitFirst)
{
    // Case matters when the number comes first: "1M" is a 30-day month and "1m" a minute. With the
    // unit first, "M15" falls through to minutes and gives 900000.
    if (!unitFirst && unit == QLatin1String("M"))
        return count * 2'592'000'000LL;
    const QString u = unit.toLower();
    qint64 per = 0;
    if (u == "s" || u == "sec" || u == "second" || u == "seconds")
        per = 1000;
    else if (u == "m" || u == "min" || u == "minute" || u == "minutes")
        per = 60'000;
    else if (u == "h" || u == "hour" || u == "hours")
        per = 3'600'000;
    else if (u == "d" || u == "day" || u == "days")
        per = 86'400'000;
    else if (u == "w" || u == "week" || u == "weeks")
        per = 604'800'000;
    else if (u == "mon" || u == "month" || u == "months")
        per = 2'592'000'000LL;
    else
        return std::nullopt;
    return count * per;
}

// Whitespace is stripped first, so "15 min" reads like "15min". Labels that are not one number and
// one unit give nullopt.
std::optional<qint64> Painter::parseKlineIntervalMilliseconds(const QString& label)
{
    QString s = label.trimmed();
    static const QRegularExpression space(QStringLiteral("\\s+"));
    s.remove(space);
    if (s.isEmpty())
        return std::nullopt;
    static const QRegularExpression numberFirst(QStringLiteral("^(\\d+)([a-zA-Z]+)$"));
    static const QRegularExpression unitFirst(QStringLiteral("^([a-zA-Z]+)(\\d+)$"));
    const auto parseCount = [](const QString& digits) {
        bool ok = false;
        const qint64 n = digits.toLongLong(&ok);
        // A digit run too long for 64 bits counts as 1, and zero is raised to 1. The upper limit
        // keeps the product with the longest unit at 2.592e15, well inside qint64.
        return std::clamp<qint64>(ok ? n : 1, 1, 1'000'000);
    };
    auto m = numberFirst.match(s);
    if (m.hasMatch())
        return intervalUnitToMilliseconds(parseCount(m.captured(1)), m.captured(2), false);
    m = unitFirst.match(s);
    if (m.hasMatch())
        return intervalUnitToMilliseconds(parseCount(m.captured(2)), m.captured(1), true);
    return std::nullopt;
}

// Drops partial seconds and treats negative durations as zero. 90061000 ms reads "1d 01:01:01",
// 3599999 ms reads "59:59", and hours show from one hour up.
QString Painter::formatKlineCountdown(qint64 durationMs)
{
    const qint64 S = std::max<qint64>(durationMs / 1000, 0);
    const qint64 days = S / 86400;
    const int hours = int((S % 86400) / 3600);
    const int minutes = int((S % 3600) / 60);
    const int seconds = int(S % 60);
    const auto two = [](int n) { return QString::number(n).rightJustified(2, '0'); };
    if (days > 0)
        return QString::number(days) + "d " + two(hours) + ':' + two(minutes) + ':' + two(seconds);
    if (hours < 1)
        return two(minutes) + ':' + two(seconds);
    return two(hours) + ':' + two(minutes) + ':' + two(seconds);
}

// Uses the newest pair of candles with a positive gap, so repeated or out-of-order timestamps at
// the end are passed over. The label serves when no pair qualifies, for example with a single
// candle.
std::optional<qint64> Painter::resolveKlineIntervalMilliseconds() const
{
    const KLineList& c = m_in.candles;
    for (qsizetype i = c.size() - 1; i >= 1; --i) {
        const qint64 d = c[i].timestamp - c[i - 1].timestamp;
        if (d > 0)
            return d;
    }
    auto parsed = parseKlineIntervalMilliseconds(m_in.intervalLabel);
    if (parsed && *parsed > 0)
        return parsed;
    return std::nullopt;
}

std::optional<QString> Painter::resolveKlineCountdownText() const
{
    if (!m_in.style->showKlineCountdown || m_in.candles.isEmpty())
        return std::nullopt;
    const auto interval = resolveKlineIntervalMilliseconds();
    if (!interval || *interval <= 0)
        return std::nullopt;
    const qint64 I = *interval;
    const qint64 now = ChartClock::instance().epochMillis();
    const qint64 open = m_in.candles.last().timestamp;
    qint64 close = open + I;
    // When the last candle is overdue, the close moves to the next interval boundary counted from
    // its open. With open 0, interval 60000 and now 130000, the close becomes 180000 and 50
    // seconds remain.
    if (now >= close)
        close = open + I * (std::max<qint64>(now - open, 0) / I + 1);
    return formatKlineCountdown(std::max<qint64>(close - now, 0));
}

// Works from step to decimals to texts to width, in that order, since each stage needs the one
// before. Unusable bounds or height return an empty label list with the style's axis width.
PriceAxisLayout Painter::layoutYAxisLabels(const QRectF& rect, const QixBounds& bounds) const
{
    const QixChartStyle& style = *m_in.style;
    PriceAxisLayout out;
    out.width = style.priceAxisWidth;
    // Written as negated comparisons so that NaN is rejected as well.
    if (!(bounds.max - bounds.min > 0) || !(rect.height() > 0) || !std::isfinite(bounds.max - bounds.min))
        return out;
    // Axis mapping: the main pane starts at 0, so the mapping keeps rect and bounds.
    QRectF axis = rect;
    QixBounds ab = bounds;
    if (rect.top() > 0) {
        // Extends the axis up to y = 0 at an unchanged price scale. For a pane from 100 to 500
        // with bounds 10 to 50, f is 0.2 and the new maximum is 60, so price 50 still lands at y =
        // 100. The 0.9 cap keeps the divisor away from zero.
        const double f = std::clamp(rect.top() / (rect.bottom()), 0.0, 0.9);
        axis = QRectF(rect.left(), 0, rect.width(), rect.bottom());
        ab.max = (bounds.max - bounds.min * f) / (1 - f);
    }
    const double span = ab.max - ab.min;
    if (!(span > 0) || !(axis.height() > 0))
        return out;
    const double h = ChartText::measure(MathUtils::groupedDecimal(style.pricePrecision, ab.max), 11).height();
    const double r = std::max(0.0, (axis.bottom() - 10 - h / 2) - (axis.top() + 10 + h / 2));
    // Aims for one interval per 46 pixels of usable height, with at least two ticks so that k - 1
    // is not zero. A usable height of 466 gives k = 12.
    const int k = r == 0 ? 2 : std::max(int(std::ceil(r / 46)) + 1, 2);
    const double step = niceStepFloor(span / (k - 1));
    out.step = step;
    out.decimals = getStableAxisDecimals(std::max(decimalsForStep(step), style.pricePrecision));

    QList<double> values;
    // Half a step of slack keeps the bottom tick when repeated subtraction drifts. With minimum
    // 10.3 and step 2.5 the limit is 8.75, so 10 is included.
    const double lowest = std::floor(ab.min / step) * step - step / 2;
    for (double v = std::ceil(ab.max / step) * step; v >= lowest && values.size() < 201; v -= step) {
        values.push_back(v);
        if (v - step == v)
            break; // a step below the value's resolution
    }
    QList<QString> texts;
    double widest = 0;
    for (double v : values) {
        texts.push_back(MathUtils::groupedDecimal(out.decimals, v));
        widest = std::max(widest, ChartText::measure(texts.back(), 11).width());
    }
    // The 20 is 10 pixels of padding on either side of the widest text; x below uses the left one.
    out.width = std::max(style.priceAxisWidth, widest + 20);
    const double x = style.priceAxisAlignment == PriceAxisAlignment::left ? rect.left() - out.width + 10 : m_in.width + 10;
    std::optional<double> lastTop;
    for (int i = 0; i < values.size(); ++i) {
        const double y = (ab.max - values[i]) / span * axis.height() + axis.top();
        if (y < axis.top() - h || y > axis.bottom() + h)
            continue;
        // Keeps label centres at least 10 pixels inside the axis ends.
        if (y < axis.top() + 10 || y > axis.bottom() - 10)
            continue;
        const double top = y - h / 2;
        // The first and last generated values skip the overlap test; those between need 2 pixels
        // of clearance from the last label kept.
        const bool inner = i != 0 && i != values.size() - 1;
        if (inner && lastTop && std::fabs(top - *lastTop) < h + 2)
            continue;
        out.labels.push_back({values[i], texts[i], QPointF(x, top)});
        lastTop = top;
    }
    return out;
}

// ratios needs an entry for each text, with 0 at the top of the rect and 1 at the bottom.
QList<ValueAxisLabel> Painter::layoutValueAxis(const QRectF& rect, const QList<QString>& texts,
    const QList<double>& ratios, double labelHeight)
{
    QList<ValueAxisLabel> out;
    std::optional<double> lastTop;
    for (int i = 0; i < texts.size(); ++i) {
        // Labels are kept inside the rect: with top 100, height 80 and label height 14, ratio 1
        // gives 173, clamped to 166. If the rect is shorter than a label, the inner max pins it to
        // the top.
        const double top = std::clamp(ratios[i] * rect.height() + rect.top() - labelHeight / 2, rect.top(),
            std::max(rect.top(), rect.top() + rect.height() - labelHeight));
        const bool inner = i != 0 && i != texts.size() - 1;
        if (inner && lastTop && std::fabs(top - *lastTop) < labelHeight + 2)
            continue;
        out.push_back({texts[i], top});
        lastTop = top;
    }
    return out;
}

std::pair<QList<double>, QList<double>> Painter::gridLines(double width, double chartHeight, double scrollOffset,
    double candleWidth)
{
    QList<double> ys;
    QList<double> xs;
    for (double y = 50; y < chartHeight && ys.size() < 1000; y += 50)
        ys.push_back(y);
    // Vertical lines travel with the candles. An offset of 10.5 bars at width 8 is 84 pixels,
    // leaving shift 34, so the first line is at x = 16.
    double shift = std::fmod(scrollOffset * candleWidth, 50.0);
    if (!std::isfinite(shift))
        shift = 0;
    // fmod keeps the sign of its first argument, so a negative scroll has to be brought back into
    // the 0 to 50 range.
    if (shift < 0)
        shift += 50;
    const double b = shift == 0 ? 0 : 50 - shift;
    for (double x = b; x < width && xs.size() < 1000; x += 50)
        xs.push_back(x);
    return {ys, xs};
}

} // namespace qix
