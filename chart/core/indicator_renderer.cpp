/*
 * Supplies the shared base of the indicators: data signatures, badge and crosshair text, and the
 * controller that owns the instance list. fromRenderer wraps a renderer in an instance whose id
 * the controller later uses to find it. Callers hold copies of instances, so the controller's
 * toggles and height changes update both the copy passed in and the stored entry with the same id.
 * They then emit changed through notify.
 */
#include "core/indicator_renderer.h"

#include "core/chart_clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace qix {

namespace {

// The result depends on the order of the values, so the same numbers fed in another order give
// another hash. Unsigned arithmetic wraps, so overflow is well defined.
quint64 mix(quint64 h, quint64 v)
{
    // splitmix64 step over the running hash.
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h += 0x9E3779B97F4A7C15ULL;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ULL;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBULL;
    return h ^ (h >> 31);
}

quint64 bits(double v)
{
    if (v == 0)
        v = 0; // +0 and -0 hash alike
    quint64 out;
    // Copies the bit pattern, since reading a double through an integer pointer would be undefined
    // behaviour.
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// Volume is left out, so a tick that moves only the volume keeps indicatorDataSignature equal;
// indicatorVolumeSignature adds it for the last candle.
quint64 mixCandle(quint64 h, const KLineEntity& c)
{
    h = mix(h, quint64(c.timestamp));
    h = mix(h, bits(c.open));
    h = mix(h, bits(c.high));
    h = mix(h, bits(c.low));
    return mix(h, bits(c.close));
}

// The first candle is part of it too: a load-more under the candle cap can keep count and last candle.
quint64 baseSignature(const KLineList& candles)
{
    // first() and last() need a non-empty list, which both public signature functions check before
    // calling.
    quint64 h = mix(0, quint64(candles.size()));
    h = mixCandle(h, candles.last());
    return mixCandle(h, candles.first());
}

// Two instances made within one microsecond still get different ids.
qint64 uniqueMicros()
{
    static std::atomic<qint64> last{0};
    const qint64 now = ChartClock::instance().epochMicros();
    qint64 prev = last.load();
    qint64 next;
    do {
        // At least one above the last value handed out: two calls at 1000 give 1000 and 1001, and
        // a clock set back still yields rising ids. If another thread got in between, the failed
        // exchange reloads prev and the loop computes next again.
        next = std::max(now, prev + 1);
    } while (!last.compare_exchange_weak(prev, next));
    return next;
}

} // namespace

QString indicatorKindName(IndicatorRendererType type)
{
    using T = IndicatorRendererType;
    switch (type) {
    case T::generic: return QStringLiteral("Indicator");
    case T::volume: return QStringLiteral("Volume");
    case T::volumeProfile: return QStringLiteral("VolumeProfile");
    case T::marketProfile: return QStringLiteral("MarketProfile");
    case T::ma: return QStringLiteral("MA");
    case T::ema: return QStringLiteral("EMA");
    case T::wma: return QStringLiteral("WMA");
    case T::boll: return QStringLiteral("Boll");
    case T::donchian: return QStringLiteral("DonChian");
    case T::vwap: return QStringLiteral("VWAP");
    case T::sar: return QStringLiteral("SAR");
    case T::superTrend: return QStringLiteral("SuperTrend");
    case T::marketStructure: return QStringLiteral("MarketStructure");
    case T::rsi: return QStringLiteral("RSI");
    case T::obv: return QStringLiteral("OBV");
    case T::mfi: return QStringLiteral("MFI");
    case T::macd: return QStringLiteral("MACD");
    case T::kdj: return QStringLiteral("KDJ");
    case T::cci: return QStringLiteral("CCI");
    case T::atr: return QStringLiteral("ATR");
    }
    // Reached only by a value outside the listed kinds.
    return QStringLiteral("Indicator");
}

quint64 indicatorDataSignature(const KLineList& candles)
{
    return candles.isEmpty() ? 0 : baseSignature(candles);
}

quint64 indicatorVolumeSignature(const KLineList& candles)
{
    return candles.isEmpty() ? 0 : mix(baseSignature(candles), bits(candles.last().volume));
}

IndicatorRenderer::IndicatorRenderer(bool isMainChart, std::optional<QString> name, std::optional<QString> fullName)
    : m_isMainChart(isMainChart)
    , m_paneHeight(isMainChart ? 0 : 80)
    , m_name(std::move(name))
    , m_fullName(std::move(fullName))
{
}

QList<IndicatorBadgeValue> IndicatorRenderer::mainBadges(const KLineList&, int, bool, int)
{
    return {};
}

QList<IndicatorBadgeValue> IndicatorRenderer::paneBadges(const KLineList&, int, bool, int)
{
    return {};
}

std::optional<IndicatorCrosshairValue> IndicatorRenderer::crosshairValue(int, const QixBounds&, const QRectF&, double)
{
    return std::nullopt;
}

std::optional<IndicatorCrosshairValue> IndicatorRenderer::valueAtHeight(int decimals, const QixBounds& bounds,
    const QRectF& rect, double y)
{
    // Written as a negated comparison so that a NaN height is refused along with zero and negative
    // ones.
    if (!(rect.height() > 0) || !std::isfinite(bounds.max) || !std::isfinite(bounds.min) || !std::isfinite(y))
        return std::nullopt;
    // The top of the rect stands for the maximum, and heights outside it are held to its edges.
    // Bounds 20 to 80 and a point a quarter of the way down give 80 - 0.25 * 60 = 65.
    const double ratio = std::clamp((y - rect.top()) / rect.height(), 0.0, 1.0);
    const double value = bounds.max - ratio * (bounds.max - bounds.min);
    return IndicatorCrosshairValue{QString::number(value, 'f', std::clamp(decimals, 0, 12))};
}

QColor IndicatorRenderer::badgeColor(QColor line, bool visible)
{
    line.setAlphaF(visible ? 1.0f : 0.45f);
    return line;
}

QString IndicatorRenderer::badgeText(const QString& label, std::optional<double> value, int decimals)
{
    // A missing or non-finite value keeps its label and shows dashes; otherwise "RSI" with 61.237
    // and two decimals gives "RSI 61.24".
    if (!value || !std::isfinite(*value))
        return label + QStringLiteral(" --");
    return label + QLatin1Char(' ') + QString::number(*value, 'f', std::clamp(decimals, 0, 12));
}

IndicatorInstance IndicatorInstance::fromRenderer(IndicatorRendererPtr renderer, std::optional<QString> name,
    std::optional<QString> badge)
{
    IndicatorInstance instance;
    // An explicit name wins over the renderer's own, and the kind name is the last resort, also
    // when there is no renderer.
    if (name)
        instance.name = *name;
    else if (renderer && renderer->name())
        instance.name = *renderer->name();
    else
        instance.name = indicatorKindName(renderer ? renderer->type() : IndicatorRendererType::generic);
    instance.id = instance.name + QLatin1Char('_') + QString::number(uniqueMicros());
    instance.badge = std::move(badge);
    instance.mainChart = renderer && renderer->isMainChart();
    instance.paneHeight = renderer ? renderer->paneHeight() : 0;
    // Moved last because the lines above still read from renderer.
    instance.renderer = std::move(renderer);
    return instance;
}

IndicatorController::IndicatorController(QList<IndicatorInstance> instances, QObject* parent)
    : QObject(parent)
    , m_items(std::move(instances))
{
}

std::unique_ptr<IndicatorController> IndicatorController::fromRenderers(const QList<IndicatorRendererPtr>& renderers)
{
    QList<IndicatorInstance> list;
    list.reserve(renderers.size());
    for (const IndicatorRendererPtr& r : renderers)
        list.push_back(IndicatorInstance::fromRenderer(r));
    return std::make_unique<IndicatorController>(std::move(list));
}

QList<IndicatorInstance> IndicatorController::mainIndicators() const
{
    QList<IndicatorInstance> out;
    for (const IndicatorInstance& i : m_items) {
        if (i.mainChart)
            out.push_back(i);
    }
    return out;
}

QList<IndicatorInstance> IndicatorController::paneIndicators() const
{
    QList<IndicatorInstance> out;
    for (const IndicatorInstance& i : m_items) {
        if (!i.mainChart)
            out.push_back(i);
    }
    return out;
}

std::optional<IndicatorInstance> IndicatorController::find(const QString& id) const
{
    const int i = indexOf(id);
    // Returns a copy, so a change to it reaches the list only through the controller's methods.
    return i < 0 ? std::nullopt : std::optional<IndicatorInstance>(m_items[i]);
}

int IndicatorController::indexOf(const QString& id) const
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id == id)
            return i;
    }
    return -1;
}

void IndicatorController::notify()
{
    if (!m_disposed)
        emit changed();
}

void IndicatorController::toggleVisible(IndicatorInstance& instance)
{
    // The caller's copy decides the new state and the stored entry follows it, even if the two
    // differed before. An unknown id changes only the copy, yet the signal is still sent.
    instance.visible = !instance.visible;
    const int i = indexOf(instance.id);
    if (i >= 0)
        m_items[i].visible = instance.visible;
    notify();
}

void IndicatorController::toggleMaximized(IndicatorInstance& instance)
{
    if (instance.mainChart)
        return;
    const int at = indexOf(instance.id);
    // The stored state is preferred because the caller's copy may be stale, and it must be read
    // before the loop clears the flags. Clearing all panes first leaves at most one maximized;
    // toggling that one again leaves none.
    const bool was = at >= 0 ? m_items[at].maximized : instance.maximized;
    for (IndicatorInstance& i : m_items) {
        if (!i.mainChart)
            i.maximized = false;
    }
    instance.maximized = !was;
    if (at >= 0)
        m_items[at].maximized = instance.maximized;
    notify();
}

void IndicatorController::moveUp(const IndicatorInstance& instance)
{
    if (instance.mainChart)
        return;
    const int i = indexOf(instance.id);
    if (i <= 0)
        return;
    // Main chart entries share the list but have no pane, so they are skipped to reach the next
    // pane above. In A, main, B, moving B up gives B, A, main.
    int j = i - 1;
    while (j >= 0 && m_items[j].mainChart)
        --j;
    if (j < 0)
        return;
    m_items.move(i, j);
    notify();
}

void IndicatorController::remove(const IndicatorInstance& instance)
{
    // The argument may refer to an element of the list, so it is not read again after the removal.
    const int i = indexOf(instance.id);
    if (i >= 0)
        m_items.removeAt(i);
    notify();
}

void IndicatorController::adjustPaneHeight(IndicatorInstance& instance, double change)
{
    if (instance.mainChart || !std::isfinite(change))
        return;
    const int at = indexOf(instance.id);
    const double old = at >= 0 ? m_items[at].paneHeight : instance.paneHeight;
    // A stored height that is not finite starts from the minimum, so the pane can be resized
    // again.
    const double base = std::isfinite(old) ? old : kMinPaneHeight;
    const double next = std::clamp(base + change, kMinPaneHeight, kMaxPaneHeight);
    // Dragging on past a limit changes nothing and sends no signal.
    if (next == old)
        return;
    instance.paneHeight = next;
    if (at >= 0)
        m_items[at].paneHeight = next;
    notify();
}

} // namespace qix
