/*
 * Translates style options to and from their text names, derives changed copies of a style, and
 * produces the price, time and label texts a chart shows. The name tables are indexed by enum
 * value and serve both directions, so a name written by one function is read back by its
 * counterpart. The text functions prefer what the style itself carries, such as its formatters,
 * precision and localizations, and fall back to shared helpers. sameLook() tells whether two
 * styles can be treated as equal for display.
 */
#include "core/qix_chart_style.h"

#include <array>

#include <QHash>

#include "core/time_utils.h"
#include "utils/math_utils.h"

namespace qix {

namespace {

// Searches the table and turns the matching position into the enum value: "hollowCandles" sits at
// position 2 and gives E(2). The match is exact and case-sensitive, and an unknown or empty name
// gives no value.
template <typename E, size_t N>
std::optional<E> fromName(const std::array<const char*, N>& names, const QString& name)
{
    for (size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return E(i);
    }
    return std::nullopt;
}

// The order here must equal the order of the enumerators, whose values count up from 0. Inserting
// a name in only one of the two places would shift each later name onto the wrong value.
constexpr std::array<const char*, 16> kStyleNames = {"bars", "candles", "hollowCandles", "volumeCandles", "line",
    "lineWithMarkers", "stepLine", "area", "hlcArea", "baseline", "columns", "highLow", "heikinAshi", "renko",
    "lineBreak", "kagi"};
constexpr std::array<const char*, 3> kAlignmentNames = {"left", "right", "none"};
constexpr std::array<const char*, 3> kModeNames = {"stretch", "tile", "original"};
// Listed row by row from the top, left to right, so "center" is position 4.
constexpr std::array<const char*, 9> kPositionNames = {"topLeft", "topCenter", "topRight", "centerLeft", "center",
    "centerRight", "bottomLeft", "bottomCenter", "bottomRight"};

} // namespace

// The value is used as an index without a range check, so it has to be one of the declared
// enumerators; the other name functions work the same way.
QString chartStyleName(ChartStyle style) { return QLatin1String(kStyleNames[size_t(style)]); }
std::optional<ChartStyle> chartStyleFromName(const QString& name) { return fromName<ChartStyle>(kStyleNames, name); }
QString priceAxisAlignmentName(PriceAxisAlignment a) { return QLatin1String(kAlignmentNames[size_t(a)]); }
std::optional<PriceAxisAlignment> priceAxisAlignmentFromName(const QString& name)
{
    return fromName<PriceAxisAlignment>(kAlignmentNames, name);
}
QString backgroundImageModeName(ChartBackgroundImageMode m) { return QLatin1String(kModeNames[size_t(m)]); }
std::optional<ChartBackgroundImageMode> backgroundImageModeFromName(const QString& name)
{
    return fromName<ChartBackgroundImageMode>(kModeNames, name);
}
QString backgroundImagePositionName(ChartBackgroundImagePosition p) { return QLatin1String(kPositionNames[size_t(p)]); }
std::optional<ChartBackgroundImagePosition> backgroundImagePositionFromName(const QString& name)
{
    return fromName<ChartBackgroundImagePosition>(kPositionNames, name);
}

// Both patterns enter the hash in order, so formats that differ in only one of them normally land
// on different values.
size_t qHash(const QixTimeFormat& format, size_t seed)
{
    return qHashMulti(seed, format.primaryPattern, format.secondaryPattern);
}

// Uses the machine's local time zone, so the same timestamp can read differently on two computers.
QString defaultTimeFormatter(qint64 timestampMs)
{
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(timestampMs, Qt::LocalTime);
    return TimeUtils::twoDigits(dt.time().hour()) + ':' + TimeUtils::twoDigits(dt.time().minute());
}

// Starts from a full copy and overwrites only the fields present in the changes. Presence is what
// counts, not the value: a given showGrid of false switches the grid off, while an absent one
// keeps the current setting. Whatever is not tested here, formatters included, carries over from
// this style.
QixChartStyle QixChartStyle::copyWith(const Changes& c) const
{
    QixChartStyle s = *this;
    if (c.backgroundColor)
        s.backgroundColor = *c.backgroundColor;
    if (c.chartStyle)
        s.chartStyle = *c.chartStyle;
    if (c.priceAxisWidth)
        s.priceAxisWidth = *c.priceAxisWidth;
    if (c.pricePrecision)
        s.pricePrecision = *c.pricePrecision;
    if (c.showGrid)
        s.showGrid = *c.showGrid;
    if (c.showKlineCountdown)
        s.showKlineCountdown = *c.showKlineCountdown;
    return s;
}

QString QixChartStyle::formatPrice(double value, std::optional<int> precision, bool fixedPrecision) const
{
    // An explicit precision wins even when it is 0; the style's own precision applies only when
    // none is passed.
    const int p = precision.value_or(pricePrecision);
    return fixedPrecision ? MathUtils::groupedDecimal(p, value) : MathUtils::formatPrice(p, value);
}

// An unknown key comes back unchanged, so callers can pass a label that has no translation and
// still get text to show.
QString QixChartStyle::translatedLabel(const QString& key) const
{
    const QixChartLocalizations& t = texts();
    if (key == QLatin1String("volume"))
        return t.volume();
    if (key == QLatin1String("open"))
        return t.open();
    if (key == QLatin1String("high"))
        return t.high();
    if (key == QLatin1String("low"))
        return t.low();
    if (key == QLatin1String("close"))
        return t.close();
    return key;
}

// Unlike translatedLabel(), an unknown key is not echoed: whatever is not open, high or low is
// labelled as the close price.
QString QixChartStyle::priceSourceLabel(const QString& key) const
{
    const QixChartLocalizations& t = texts();
    if (key == QLatin1String("open"))
        return t.priceSourceOpen();
    if (key == QLatin1String("high"))
        return t.priceSourceHigh();
    if (key == QLatin1String("low"))
        return t.priceSourceLow();
    return t.priceSourceClose();
}

// The most specific formatter wins. The axis formatter receives the whole context, the general one
// only the timestamp, and the localized default is used when neither is set.
QString QixChartStyle::formatTimeAxisLabel(const QixTimeLabelContext& context) const
{
    if (timeAxisLabelFormatter)
        return timeAxisLabelFormatter(context);
    if (timeFormatter)
        return timeFormatter(context.timestamp);
    return TimeUtils::defaultAxisLabel(context, texts());
}

// The general timeFormatter is not consulted here, so setting it changes the axis labels but
// leaves the crosshair label on its default.
QString QixChartStyle::formatCrosshairTimeLabel(const QixTimeLabelContext& context) const
{
    if (crosshairTimeFormatter)
        return crosshairTimeFormatter(context);
    return TimeUtils::defaultCrosshairLabel(context.timestamp, context.intervalMs);
}

// Compares field by field, so a new field that affects drawing has to be added here, or styles
// differing only in it would count as the same. Formatters are compared only by whether one is
// set: adding or removing one counts as a change, while swapping one function for another does
// not.
bool sameLook(const QixChartStyle& a, const QixChartStyle& b)
{
    return a.baseColor == b.baseColor && a.backgroundColor == b.backgroundColor
        && a.chartBackgroundImagePath == b.chartBackgroundImagePath
        && a.chartBackgroundImageOpacity == b.chartBackgroundImageOpacity
        && a.chartBackgroundImageMode == b.chartBackgroundImageMode
        && a.chartBackgroundImagePosition == b.chartBackgroundImagePosition && a.upColor == b.upColor
        && a.downColor == b.downColor && a.gridColor == b.gridColor && a.axisTextColor == b.axisTextColor
        && a.entryTradeLineColor == b.entryTradeLineColor && a.takeProfitTradeLineColor == b.takeProfitTradeLineColor
        && a.stopLossTradeLineColor == b.stopLossTradeLineColor
        && a.limitOrderTradeLineColor == b.limitOrderTradeLineColor && a.showPriceAxis == b.showPriceAxis
        && a.priceAxisAlignment == b.priceAxisAlignment && a.priceAxisWidth == b.priceAxisWidth
        && a.pricePrecision == b.pricePrecision && a.showTimeAxis == b.showTimeAxis
        && a.showKlineCountdown == b.showKlineCountdown && a.chartStyle == b.chartStyle && a.showGrid == b.showGrid
        && a.showCurrentPrice == b.showCurrentPrice && a.localizations == b.localizations
        && bool(a.timeFormatter) == bool(b.timeFormatter)
        && bool(a.timeAxisLabelFormatter) == bool(b.timeAxisLabelFormatter)
        && bool(a.crosshairTimeFormatter) == bool(b.crosshairTimeFormatter);
}

} // namespace qix
