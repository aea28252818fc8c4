/*
 * Implements the scene types' non-trivial behavior: enum names for text output, the search that
 * turns an anchor into a candle index, the merging of bar styles and the shared default look. The
 * toString overloads all go through one table lookup keyed by the enumerator's value. Anchor
 * resolution and merging are const and return new values, leaving their inputs untouched.
 */
#include "visuals/qix_visual_scene.h"

#include <array>

namespace qix {

namespace {
// N is deduced from the name table. The value must lie in 0 to N-1, because std::array's
// operator[] does no range check.
template <size_t N>
QString enumText(const char* type, const std::array<const char*, N>& names, int v)
{
    return QLatin1String(type) + '.' + QLatin1String(names[size_t(v)]);
}
} // namespace

QString toString(QixVisualPaneKind v)
{
    // The names follow the declaration order of the enum: volume has value 2, so names[2] gives
    // "QixVisualPaneKind.volume".
    return enumText("QixVisualPaneKind", std::array{"chart", "main", "volume", "indicator"}, int(v));
}
QString toString(QixVisualAnchorSnap v)
{
    return enumText("QixVisualAnchorSnap", std::array{"left", "right", "nearest", "exact"}, int(v));
}
QString toString(QixVisualRenderLayer v)
{
    return enumText("QixVisualRenderLayer", std::array{"background", "underlay", "overlay", "annotation"}, int(v));
}
QString toString(QixVisualStrokeStyle v)
{
    return enumText("QixVisualStrokeStyle", std::array{"solid", "dashed", "dotted"}, int(v));
}
QString toString(QixVisualPlotStyle v)
{
    return enumText("QixVisualPlotStyle",
        std::array{"line", "lineBreak", "stepLine", "area", "columns", "histogram", "circles", "cross"}, int(v));
}
QString toString(QixVisualBarColorMode v)
{
    return enumText("QixVisualBarColorMode", std::array{"single", "theme", "trend"}, int(v));
}
QString toString(QixVisualTextShape v)
{
    return enumText("QixVisualTextShape",
        std::array{"icon", "circle", "square", "diamond", "triangleUp", "triangleDown", "arrowUp", "arrowDown",
            "labelUp", "labelDown", "flag", "text"},
        int(v));
}
QString toString(QixVisualTablePlacement v)
{
    return enumText("QixVisualTablePlacement",
        std::array{"topLeft", "topRight", "bottomLeft", "bottomRight", "paneHeaderStart", "paneHeaderEnd"}, int(v));
}
QString toString(QixVisualTextAlign v)
{
    return enumText("QixVisualTextAlign", std::array{"start", "center", "end"}, int(v));
}

// Binary search by time, so candles must be sorted by ascending timestamp. An empty result means
// there is nothing to place: no index or time, no candles, or an exact snap without a match.
std::optional<qint64> QixVisualAnchor::resolveIndex(const KLineList& candles) const
{
    // An explicit index is returned as it is, without a look at the candles, so it may be negative
    // or past the end and callers must check the range before indexing.
    if (index)
        return *index;
    if (!timestamp || candles.isEmpty())
        return std::nullopt;
    const qint64 t = *timestamp;
    qint64 low = 0;
    qint64 high = candles.size() - 1;
    while (low <= high) {
        const qint64 mid = low + (high - low) / 2;
        const qint64 ts = candles[mid].timestamp;
        // An exact hit ends the search whatever the snap mode is.
        if (ts == t)
            return mid;
        if (ts < t)
            low = mid + 1;
        else
            high = mid - 1;
    }
    // The loop ends with low == high + 1, so the two values enclose the missing time. With
    // timestamps 100, 200, 300 and t = 240, before is 1 and after is 2.
    const qint64 before = high; // last earlier, may be -1
    const qint64 after = low; // first later, may be count
    const qint64 last = candles.size() - 1;
    switch (snap) {
    case QixVisualAnchorSnap::left:
        // A time earlier than the first candle has no left neighbor and lands on index 0; the
        // right snap mirrors this at the last candle.
        return before < 0 ? 0 : before;
    case QixVisualAnchorSnap::right:
        return after > last ? last : after;
    case QixVisualAnchorSnap::nearest: {
        // Clamping keeps both indices valid; beyond either end a and b become the same candle.
        const qint64 a = std::min(after, last);
        const qint64 b = std::max<qint64>(before, 0);
        const double da = std::abs(double(candles[a].timestamp) - double(t));
        const double db = std::abs(double(t) - double(candles[b].timestamp));
        // For t = 240 the distances are 60 and 40, giving index 1. The strict comparison sends a
        // tie, such as t = 250, to the earlier candle.
        return da < db ? a : b;
    }
    case QixVisualAnchorSnap::exact:
        return std::nullopt;
    }
    return std::nullopt;
}

QixVisualBarStyle QixVisualBarStyle::merge(const QixVisualBarStyle& other) const
{
    // Colors are combined only when both styles are single. Otherwise other replaces this style
    // whole, and colors set only here are lost, even if other leaves them empty.
    if (colorMode != QixVisualBarColorMode::single || other.colorMode != QixVisualBarColorMode::single)
        return other;
    // The mode stays at its default, single, which both inputs have at this point.
    QixVisualBarStyle out;
    out.bodyColor = other.bodyColor ? other.bodyColor : bodyColor;
    out.wickColor = other.wickColor ? other.wickColor : wickColor;
    out.borderColor = other.borderColor ? other.borderColor : borderColor;
    out.upColor = other.upColor ? other.upColor : upColor;
    out.downColor = other.downColor ? other.downColor : downColor;
    return out;
}

// The local static is built on the first call, thread-safely, and every caller gets the same
// read-only object.
const QixVisualStyle& QixVisualStyle::instance()
{
    static const QixVisualStyle style;
    return style;
}

} // namespace qix
