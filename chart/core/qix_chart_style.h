/*
 * Describes how one chart looks and turns times, prices and label keys into the text it shows. A
 * QixChartStyle carries plain values plus optional parts that are resolved on each use: an empty
 * timeFormatter falls back to defaultTimeFormatter, and a null localizations to English. A
 * different look is made as a new object through copyWith, so a style held by several owners
 * through QixChartStylePtr stays constant for them all. The enum members are turned into names and
 * back by the free functions, while sameLook decides whether two styles count as equal.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QString>

#include "core/qix_time_label_context.h"
#include "localization/qix_chart_localizations.h"

namespace qix {

enum class ChartStyle {
    bars,
    candles,
    hollowCandles,
    volumeCandles,
    line,
    lineWithMarkers,
    stepLine,
    area,
    hlcArea,
    baseline,
    columns,
    highLow,
    heikinAshi,
    renko,
    lineBreak,
    kagi
};
enum class PriceAxisAlignment { left, right, none };
enum class ChartBackgroundImageMode { stretch, tile, original };
enum class ChartBackgroundImagePosition {
    topLeft,
    topCenter,
    topRight,
    centerLeft,
    center,
    centerRight,
    bottomLeft,
    bottomCenter,
    bottomRight
};

// Member names as stored in the settings file.
QString chartStyleName(ChartStyle style);
// The optional result leaves room for text that names no member, so test it before use.
std::optional<ChartStyle> chartStyleFromName(const QString& name);
QString priceAxisAlignmentName(PriceAxisAlignment alignment);
std::optional<PriceAxisAlignment> priceAxisAlignmentFromName(const QString& name);
QString backgroundImageModeName(ChartBackgroundImageMode mode);
std::optional<ChartBackgroundImageMode> backgroundImageModeFromName(const QString& name);
QString backgroundImagePositionName(ChartBackgroundImagePosition position);
std::optional<ChartBackgroundImagePosition> backgroundImagePositionFromName(const QString& name);

// A date format: in every use both patterns hold the same text.
struct QixTimeFormat
{
    QString primaryPattern;
    QString secondaryPattern;
    bool operator==(const QixTimeFormat&) const = default;
};
// Hash containers need equal formats to hash alike, so hash only fields that operator== also
// compares.
size_t qHash(const QixTimeFormat& format, size_t seed = 0);

using QixTimeFormatter = std::function<QString(qint64)>;
using QixTimeLabelFormatter = std::function<QString(const QixTimeLabelContext&)>;

// Hour and minute of the instant in local time ("09:05").
QString defaultTimeFormatter(qint64 timestampMs);

// How one chart looks. Built by name (designated initialisers); never changed after construction.
struct QixChartStyle
{
    // Colours are 0xAARRGGBB with alpha first: this one is opaque, while 0x00000000 below is fully
    // transparent.
    QRgb baseColor = 0xFFFF5714;
    QRgb backgroundColor = 0x00000000;
    QString chartBackgroundImagePath;
    double chartBackgroundImageOpacity = 0.2;
    ChartBackgroundImageMode chartBackgroundImageMode = ChartBackgroundImageMode::stretch;
    ChartBackgroundImagePosition chartBackgroundImagePosition = ChartBackgroundImagePosition::center;
    QRgb upColor = 0xFF34CE81;
    QRgb downColor = 0xFFE02D2D;
    QRgb gridColor = 0xFF5F5C5C;
    // Alpha 0x6A is 106 of 255, so this is white at about 42 % opacity.
    QRgb axisTextColor = 0x6AFFFFFF;
    QRgb entryTradeLineColor = 0xFF38BDF8;
    QRgb takeProfitTradeLineColor = 0xFF22C55E;
    QRgb stopLossTradeLineColor = 0xFFEF4444;
    QRgb limitOrderTradeLineColor = 0xFFF59E0B;
    bool showPriceAxis = true;
    PriceAxisAlignment priceAxisAlignment = PriceAxisAlignment::right;
    double priceAxisWidth = 60;
    int pricePrecision = 2;
    bool showTimeAxis = true;
    bool showKlineCountdown = true;
    ChartStyle chartStyle = ChartStyle::candles;
    // Empty means the default formatter (defaultTimeFormatter), which counts as no custom formatter.
    QixTimeFormatter timeFormatter;
    // These two receive the whole context instead of a bare timestamp, so the text can depend on
    // the tick unit, on isMajor and on the zone.
    QixTimeLabelFormatter timeAxisLabelFormatter;
    QixTimeLabelFormatter crosshairTimeFormatter;
    bool showGrid = true;
    bool showCurrentPrice = true;
    // Not owned: the object must outlive this style and each copy, because copying a style copies
    // only the pointer.
    const QixChartLocalizations* localizations = nullptr; // none: English

    // An empty optional differs from false, 0 or a transparent colour, so a change to one of those
    // values can still be expressed.
    struct Changes
    {
        std::optional<QRgb> backgroundColor;
        std::optional<ChartStyle> chartStyle;
        std::optional<double> priceAxisWidth;
        std::optional<int> pricePrecision;
        std::optional<bool> showGrid;
        std::optional<bool> showKlineCountdown;
    };
    QixChartStyle copyWith(const Changes& changes) const;

    // The result is a reference into the object pointed to, so don't keep it longer than that
    // object lives.
    const QixChartLocalizations& texts() const { return localizations ? *localizations : QixChartLocalizations::english(); }
    // The test must come first, since calling an empty std::function throws
    // std::bad_function_call.
    QString formatTime(qint64 timestampMs) const { return timeFormatter ? timeFormatter(timestampMs) : defaultTimeFormatter(timestampMs); }
    // Tells only whether a formatter is set; two std::function objects can't be compared with each
    // other.
    bool hasCustomTimeFormatter() const { return bool(timeFormatter); }

    QString formatPrice(double value, std::optional<int> precision = std::nullopt, bool fixedPrecision = false) const;
    QString translatedLabel(const QString& key) const;
    QString priceSourceLabel(const QString& key) const;
    QString formatTimeAxisLabel(const QixTimeLabelContext& context) const;
    QString formatCrosshairTimeLabel(const QixTimeLabelContext& context) const;
    // True when the price axis is shown on the left.
    bool priceAxisOnLeft() const { return showPriceAxis && priceAxisAlignment == PriceAxisAlignment::left; }
};

using QixChartStylePtr = std::shared_ptr<const QixChartStyle>;

// Whether a and b draw alike: every field, the formatters by whether there is one.
bool sameLook(const QixChartStyle& a, const QixChartStyle& b);

} // namespace qix
